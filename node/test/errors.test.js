'use strict';
// Wrong JavaScript types are TypeErrors of the package; what the core refuses comes with its
// code and the command line's words.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const corvane = require('..');
const { binary } = require('./helpers');

const TYPE_ERRORS = [
  [{ minLength: '5' }, TypeError, 'ERR_INVALID_ARG_TYPE', /"minLength" option must be a number or a BigInt/],
  [{ seed: 1.5 }, RangeError, 'ERR_OUT_OF_RANGE', /"seed" option must be an integer/],
  [{ seed: -1 }, RangeError, 'ERR_OUT_OF_RANGE', /"seed" option must be >= 0/],
  [{ seed: 1n << 64n }, RangeError, 'ERR_OUT_OF_RANGE', /"seed" option must be >= 0 and <= 18446744073709551615/],
  [{ seed: 2 ** 60 }, RangeError, 'ERR_OUT_OF_RANGE', /a safe integer \(or a BigInt\)/],
  [{ ascii: 1 }, TypeError, 'ERR_INVALID_ARG_TYPE', /"ascii" option must be of type boolean/],
  [{ names: 5 }, TypeError, 'ERR_INVALID_ARG_TYPE', /"names" option must be a path or an array of strings/],
  [{ names: ['Ann Lee', 7] }, TypeError, 'ERR_INVALID_ARG_TYPE', /"names\[\]" option must be of type string/],
  [{ shard: 3 }, TypeError, 'ERR_INVALID_ARG_TYPE', /"shard" option must be an array \[index, count\]/],
  [{ markovPercent: 300 }, RangeError, 'ERR_OUT_OF_RANGE', /"markovPercent" option must be >= 0 and <= 255/],
  [{ signal: {} }, TypeError, 'ERR_INVALID_ARG_TYPE', /"signal" option must be an instance of AbortSignal/],
  [{ minLenght: 3 }, TypeError, 'ERR_INVALID_ARG_VALUE', /Unknown option "minLenght"/],
];

for (const [options, type, code, message] of TYPE_ERRORS) {
  test(`emails(10, ${JSON.stringify(options, (k, v) => (typeof v === 'bigint' ? `${v}n` : v))}) is refused: ${code}`, async () => {
    await assert.rejects(corvane.emails(10, options), (error) => {
      assert.ok(error instanceof type, `${error.name}: ${error.message}`);
      assert.equal(error.code, code);
      assert.match(error.message, message);
      return true;
    });
  });
}

test('a count that is not a count is refused', async () => {
  await assert.rejects(corvane.emails('10'), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
  await assert.rejects(corvane.records(-1), { name: 'RangeError', code: 'ERR_OUT_OF_RANGE' });
  assert.throws(() => corvane.stream(1, { rows: 'yes' }), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
});

// Options the core refuses, with the command line's arguments for the same.
const CORE_ERRORS = [
  [{ threads: 0 }, ['--threads', '0']],
  [{ fpr: 2 }, ['--fpr', '2']],
  [{ capacity: 0 }, ['--capacity', '0']],
  [{ nameModel: 'syllables' }, ['--name-model', 'syllables']],
  [{ distinct: 'nothing' }, ['--distinct', 'nothing']],
  [{ shard: [3, 3] }, ['--shard', '3/3']],
  [{ format: 'xml' }, ['--format', 'xml']],
];

for (const [options, args] of CORE_ERRORS) {
  test(`${JSON.stringify(options)} is refused by the core in the command line's words`, async () => {
    const cli = spawnSync(binary, ['-q', '-c', '10', ...args, '-o', '/dev/null'], { encoding: 'utf8' });
    assert.notEqual(cli.status, 0);
    await assert.rejects(corvane.emails(10, options), (error) => {
      assert.equal(error.code, 'ERR_INVALID_ARGUMENT');
      assert.ok(cli.stderr.includes(error.message), `${JSON.stringify(error.message)} not in ${JSON.stringify(cli.stderr)}`);
      return true;
    });
    // Refused at once, before any thread starts: stream() throws, write() rejects.
    assert.throws(() => corvane.stream(10, options), { code: 'ERR_INVALID_ARGUMENT', message: /./ });
  });
}

test('a names or domains file that cannot be read is ENOENT with its path', async () => {
  for (const options of [{ names: '/nonexistent/names.txt' }, { domains: '/nonexistent/names.txt' }]) {
    await assert.rejects(corvane.emails(10, options), (error) => {
      assert.equal(error.code, 'ENOENT');
      assert.equal(error.errno, -2);
      assert.equal(error.path, '/nonexistent/names.txt');
      return true;
    });
  }
  await assert.rejects(corvane.emails(10, { exclude: '/nonexistent/excluded.txt' }), { code: 'ENOENT' });
});

test('a run that cannot be made within its memory budget is ERR_OUT_OF_MEMORY', async () => {
  await assert.rejects(corvane.records(1000, { memory: 1 }), (error) => {
    assert.equal(error.code, 'ERR_OUT_OF_MEMORY');
    assert.match(error.message, /memory budget/);
    assert.equal(error.corvaneKind, undefined);
    return true;
  });
});
