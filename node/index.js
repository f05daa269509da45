'use strict';
// corvane for Node.js: large numbers of unique e-mail addresses and person records, made on all
// cores by the C++ core the command line uses. The same seed and options give the same
// addresses and records as the command line (`corvane --seed ...`), in the same order.
//
// A run goes on a thread of its own; the main thread only turns each block into strings and
// arrays, one block at a time, and lets the event loop run between blocks.

const { Readable } = require('node:stream');
const native = require('./build/Release/corvane.node');
const { coreOptions, count: toCount, coded, checkSignal, aborted, typeError, AbortError } =
  require('./options');

const BLOCK_NAME = native.BLOCK_NAME;

function immediate() {
  return new Promise((resolve) => setImmediate(resolve));
}

// One run of the core, taken block by block.
class Blocks {
  constructor(count, options, names, own) {
    const signal = options?.signal;
    checkSignal(signal);
    const core = coreOptions(options, own);
    if (signal?.aborted) throw aborted(signal);
    try {
      this.run = new native.Run(toCount(count), core, names);
    } catch (error) {
      throw coded(error);
    }
    this.names = []; // the run's table of first and last names
    this.signal = signal;
    this.wake = null;
    this.ahead = false; // the last block was there without a wait
    this.closed = false;
    if (signal) {
      this.onAbort = () => {
        this.run.stop();
        this.wake?.();
      };
      signal.addEventListener('abort', this.onAbort, { once: true });
    }
  }

  // The next block from the addon, or null at the end.
  async next() {
    // Blocks that are there at once would otherwise be taken without the event loop running.
    if (this.ahead) await immediate();
    for (;;) {
      if (this.signal?.aborted) {
        this.close();
        throw aborted(this.signal);
      }
      let block;
      try {
        block = this.run.take();
      } catch (error) {
        this.close();
        throw coded(error);
      }
      if (block === null) {
        this.close();
        if (this.signal?.aborted) throw aborted(this.signal);
        return null;
      }
      if (block !== undefined) {
        const added = block[4];
        if (added !== undefined) for (let i = 0; i < added.length; i++) this.names.push(added[i]);
        return block;
      }
      await new Promise((resolve) => {
        this.wake = resolve;
        if (this.run.wait(resolve)) resolve();
      });
      this.wake = null;
      this.ahead = false;
    }
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this.run.stop();
    if (this.onAbort) this.signal.removeEventListener('abort', this.onAbort);
  }
}

function emailsOf(block) {
  return block[1] === 0 ? [] : block[0].split('\n');
}

function namesOf(codes, table, own) {
  const out = [];
  for (let i = 0; i < codes.length; i++) {
    const code = codes[i];
    out.push(code < BLOCK_NAME ? table[code] : own[code - BLOCK_NAME]);
  }
  return out;
}

function columnsOf(block, table) {
  return {
    email: emailsOf(block),
    firstName: namesOf(block[2], table, block[5]),
    lastName: namesOf(block[3], table, block[5]),
  };
}

function rowsOf(columns) {
  const { email, firstName, lastName } = columns;
  const out = [];
  for (let i = 0; i < email.length; i++) {
    out.push({ email: email[i], firstName: firstName[i], lastName: lastName[i] });
  }
  return out;
}

// The arrays one after another, as one array.
function joined(arrays) {
  if (arrays.length === 1) return arrays[0];
  let out = [];
  for (let i = 0; i < arrays.length; i += 4096) out = out.concat(...arrays.slice(i, i + 4096));
  return out;
}

function rowsOption(options) {
  const rows = options?.rows ?? false;
  if (typeof rows !== 'boolean') throw typeError('rows', 'of type boolean', rows);
  return rows;
}

// `count` unique addresses as an array of strings.
async function emails(count, options) {
  const blocks = new Blocks(count, options, false, ['signal']);
  const parts = [];
  for (let block; (block = await blocks.next()) !== null; ) parts.push(emailsOf(block));
  return joined(parts);
}

// `count` records: columns {email, firstName, lastName}, or with {rows: true} an array of
// {email, firstName, lastName} objects.
async function records(count, options) {
  const rows = rowsOption(options);
  const blocks = new Blocks(count, options, true, ['rows', 'signal']);
  const email = [];
  const firstName = [];
  const lastName = [];
  const all = [];
  for (let block; (block = await blocks.next()) !== null; ) {
    const columns = columnsOf(block, blocks.names);
    if (rows) {
      all.push(rowsOf(columns));
    } else {
      email.push(columns.email);
      firstName.push(columns.firstName);
      lastName.push(columns.lastName);
    }
  }
  if (rows) return joined(all);
  return { email: joined(email), firstName: joined(firstName), lastName: joined(lastName) };
}

// The records of records() in the core's blocks, as they are made: an async iterable, and a
// Readable in object mode through readable(). Leaving the loop early stops the run.
class RecordStream {
  #blocks;
  #rows;
  #iterator = null;

  constructor(blocks, rows) {
    this.#blocks = blocks;
    this.#rows = rows;
  }

  async *#generate() {
    try {
      for (let block; (block = await this.#blocks.next()) !== null; ) {
        const columns = columnsOf(block, this.#blocks.names);
        yield this.#rows ? rowsOf(columns) : columns;
      }
    } finally {
      this.#blocks.close();
    }
  }

  [Symbol.asyncIterator]() {
    this.#iterator ??= this.#generate();
    return this.#iterator;
  }

  // The blocks as a Readable in object mode, one block a chunk.
  readable(options = {}) {
    return Readable.from(this[Symbol.asyncIterator](), { highWaterMark: 1, ...options, objectMode: true });
  }

  // Stops the run; the iteration ends.
  close() {
    this.#blocks.close();
  }
}

function stream(count, options) {
  const rows = rowsOption(options);
  return new RecordStream(new Blocks(count, options, true, ['rows', 'signal']), rows);
}

// Writes `count` addresses, or records by `format` ('text', 'csv', 'jsonl', 'sql', ...), to
// the file at `path` through the core's writer: the file holds all of them or, after an error
// or an abort, is left as it was.
async function write(path, count, options) {
  if (typeof path !== 'string' && !(path instanceof URL)) {
    throw typeError('path', 'of type string or an instance of URL', path);
  }
  if (path instanceof URL) path = require('node:url').fileURLToPath(path);
  const signal = options?.signal;
  checkSignal(signal);
  const core = coreOptions(options, ['signal']);
  if (signal?.aborted) throw aborted(signal);
  let promise;
  let stop;
  try {
    [promise, stop] = native.write(path, toCount(count), core);
  } catch (error) {
    throw coded(error);
  }
  const onAbort = () => stop();
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    await promise;
  } catch (error) {
    if (signal?.aborted && error?.corvaneKind === 'Stopped') throw aborted(signal);
    throw coded(error);
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}

module.exports = {
  emails,
  records,
  stream,
  write,
  AbortError,
  version: native.version,
  // For corvane/faker.
  _internal: { native, coreOptions, toCount, coded, emailsOf },
};
