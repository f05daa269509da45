'use strict';
// The JavaScript side of the binding: options in JavaScript's spelling turned into what the
// addon takes (integers as BigInts, lists as arrays of lines), wrong types refused with a
// TypeError, and the core's errors given their codes. Whether the options can make a run is
// the core's check, not this file's.

const fs = require('node:fs');
const util = require('node:util');

const UINT64_MAX = (1n << 64n) - 1n;

// Every option the core takes, by its JavaScript name, with what it must be.
const CORE_OPTIONS = {
  seed: 'uint64',
  names: 'lines',
  domains: 'lines',
  reservedDomains: 'boolean',
  ascii: 'boolean',
  minLength: 'uint64',
  maxLength: 'uint64',
  exclude: 'lines',
  nameModel: 'string',
  fast: 'boolean',
  wordlistPercent: 'uint8',
  cachePercent: 'uint8',
  markovPercent: 'uint8',
  capacity: 'uint64',
  fpr: 'number',
  threads: 'uint64',
  memory: 'uint64',
  shard: 'shard',
  distinct: 'string',
  format: 'string',
  table: 'string',
  sqlDialect: 'string',
};

function typeName(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  return typeof value === 'object' ? `an instance of ${value.constructor?.name ?? 'Object'}` : `type ${typeof value}`;
}

function typeError(name, expected, value) {
  const error = new TypeError(`The "${name}" option must be ${expected}. Received ${typeName(value)}`);
  error.code = 'ERR_INVALID_ARG_TYPE';
  return error;
}

function rangeError(name, expected, value) {
  const error = new RangeError(`The "${name}" option must be ${expected}. Received ${String(value)}`);
  error.code = 'ERR_OUT_OF_RANGE';
  return error;
}

// A number or a BigInt as a BigInt in 0 .. max.
function integer(name, value, max = UINT64_MAX) {
  let n;
  if (typeof value === 'bigint') {
    n = value;
  } else if (typeof value === 'number') {
    if (!Number.isInteger(value)) throw rangeError(name, 'an integer', value);
    if (!Number.isSafeInteger(value)) throw rangeError(name, 'a safe integer (or a BigInt)', value);
    n = BigInt(value);
  } else {
    throw typeError(name, 'a number or a BigInt', value);
  }
  if (n < 0n || n > max) throw rangeError(name, `>= 0 and <= ${max}`, value);
  return n;
}

// A path (a string, or a URL of a file) or an array of lines.
function lines(name, value) {
  if (typeof value === 'string' || value instanceof URL) return { path: value };
  if (!Array.isArray(value)) throw typeError(name, 'a path or an array of strings', value);
  for (const line of value) {
    if (typeof line !== 'string') throw typeError(`${name}[]`, 'of type string', line);
  }
  return { lines: value };
}

function filePath(name, value) {
  if (value instanceof URL) {
    if (value.protocol !== 'file:') throw typeError(name, 'a path or a file: URL', value);
    return require('node:url').fileURLToPath(value);
  }
  return value;
}

// What the addon takes for `options`; `known` names the options of the caller's own
// function (rows, signal, ...), which pass through untouched.
function coreOptions(options, known = []) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') throw typeError('options', 'an object', options);
  const out = {};
  for (const [name, value] of Object.entries(options)) {
    if (value === undefined || known.includes(name)) continue;
    const kind = CORE_OPTIONS[name];
    if (kind === undefined) {
      const error = new TypeError(`Unknown option "${name}"`);
      error.code = 'ERR_INVALID_ARG_VALUE';
      throw error;
    }
    switch (kind) {
      case 'uint64':
        out[name] = integer(name, value);
        break;
      case 'uint8':
        out[name] = Number(integer(name, value, 255n));
        break;
      case 'boolean':
        if (typeof value !== 'boolean') throw typeError(name, 'of type boolean', value);
        out[name] = value;
        break;
      case 'string':
        if (typeof value !== 'string') throw typeError(name, 'of type string', value);
        out[name] = value;
        break;
      case 'number':
        if (typeof value !== 'number') throw typeError(name, 'of type number', value);
        out[name] = value;
        break;
      case 'shard':
        if (!Array.isArray(value) || value.length !== 2) {
          throw typeError(name, 'an array [index, count]', value);
        }
        out.shardIndex = integer('shard[0]', value[0]);
        out.shardCount = integer('shard[1]', value[1]);
        break;
      case 'lines': {
        const list = lines(name, value);
        if (list.lines) {
          out[name] = list.lines;
        } else if (name === 'exclude') {
          // Read as --exclude reads its file: one address a line; a line that is not one is
          // skipped by the core.
          out.exclude = fs.readFileSync(filePath(name, list.path), 'utf8').split(/\r?\n/);
        } else {
          out[`${name}File`] = filePath(name, list.path);
        }
        break;
      }
      default:
        throw new Error(`corvane: no conversion for ${kind}`);
    }
  }
  return out;
}

function count(value) {
  return integer('count', value);
}

// The codes of the core's errors, by their kind; a system error takes its errno's name.
const CODES = {
  InvalidArgument: 'ERR_INVALID_ARGUMENT',
  NotFound: 'ERR_NOT_FOUND',
  OutOfMemory: 'ERR_OUT_OF_MEMORY',
  Stopped: 'ABORT_ERR',
  Io: 'ERR_IO',
  Database: 'ERR_DATABASE',
  Other: 'ERR_CORVANE',
};

// An error from the addon, given its code in place (its stack stays); others pass as they are.
function coded(error) {
  if (error === null || typeof error !== 'object' || !('corvaneKind' in error)) return error;
  const kind = error.corvaneKind;
  delete error.corvaneKind;
  if (error.systemCode !== undefined) {
    error.errno = -error.systemCode;
    error.code = util.getSystemErrorName(-error.systemCode);
    delete error.systemCode;
  } else {
    error.code = CODES[kind] ?? CODES.Other;
  }
  return error;
}

class AbortError extends Error {
  constructor(message = 'The operation was aborted', options = undefined) {
    super(message, options);
    this.code = 'ABORT_ERR';
    this.name = 'AbortError';
  }
}

function checkSignal(signal) {
  if (signal === undefined) return;
  if (signal === null || typeof signal !== 'object' || typeof signal.aborted !== 'boolean') {
    throw typeError('signal', 'an instance of AbortSignal', signal);
  }
}

function aborted(signal) {
  return new AbortError(undefined, { cause: signal.reason });
}

module.exports = { coreOptions, count, coded, AbortError, checkSignal, aborted, typeError };
