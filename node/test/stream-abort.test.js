'use strict';
// Streams hand out the records of records() block by block; an AbortSignal or leaving early
// stops a run.

const test = require('node:test');
const assert = require('node:assert/strict');
const { pipeline } = require('node:stream/promises');
const { Writable } = require('node:stream');
const corvane = require('..');

test('the stream\'s blocks together are records(), as columns and as rows', async () => {
  const options = { seed: 8 };
  const whole = await corvane.records(120000, options);
  const columns = { email: [], firstName: [], lastName: [] };
  let blocks = 0;
  for await (const block of corvane.stream(120000, options)) {
    blocks++;
    for (const key of Object.keys(columns)) columns[key].push(...block[key]);
  }
  assert.ok(blocks > 1, 'more than one block');
  assert.deepEqual(columns, whole);
  const rows = [];
  for await (const block of corvane.stream(120000, { ...options, rows: true })) rows.push(...block);
  assert.deepEqual(rows, await corvane.records(120000, { ...options, rows: true }));
});

test('readable() is a Readable in object mode of the same blocks', async () => {
  const rows = [];
  await pipeline(corvane.stream(50000, { seed: 8, rows: true }).readable(),
    new Writable({ objectMode: true, write(block, _, done) { rows.push(...block); done(); } }));
  assert.deepEqual(rows, await corvane.records(50000, { seed: 8, rows: true }));
});

test('leaving a stream early stops its run, and later runs go on', async () => {
  let seen = 0;
  for await (const block of corvane.stream(50_000_000, { seed: 1 })) {
    seen += block.email.length;
    if (seen > 0) break;
  }
  assert.ok(seen > 0);
  const s = corvane.stream(1000, { seed: 1 });
  s.close();
  for await (const block of s) assert.fail(`a closed stream gave ${block.email.length} records`);
  assert.equal((await corvane.emails(10, { seed: 1 })).length, 10);
});

test('an aborted signal refuses the call before any run', async () => {
  const signal = AbortSignal.abort('no');
  await assert.rejects(corvane.emails(10, { signal }), { name: 'AbortError', code: 'ABORT_ERR', cause: 'no' });
  await assert.rejects(corvane.write('/nonexistent/x.txt', 10, { signal }), { code: 'ABORT_ERR' });
});

test('aborting stops a run under way with ABORT_ERR', async () => {
  for (const call of [
    (signal) => corvane.emails(200_000_000, { signal }),
    (signal) => corvane.records(200_000_000, { signal, memory: 1 << 30 }),
    async (signal) => { for await (const block of corvane.stream(200_000_000, { signal })) assert.ok(block); },
  ]) {
    const controller = new AbortController();
    const started = Date.now();
    const run = call(controller.signal);
    setTimeout(() => controller.abort(new Error('enough')), 200);
    await assert.rejects(run, (error) => {
      assert.equal(error.name, 'AbortError');
      assert.equal(error.code, 'ABORT_ERR');
      assert.equal(error.cause.message, 'enough');
      return true;
    });
    // Not a timing bound: only that the run did not go on to its end (minutes).
    assert.ok(Date.now() - started < 60_000);
  }
});

test('the event loop runs while a run is made', async () => {
  let ticks = 0;
  const timer = setInterval(() => ticks++, 1);
  await corvane.records(3_000_000, { seed: 2 });
  clearInterval(timer);
  assert.ok(ticks > 1, `timers ran ${ticks} times`);
});
