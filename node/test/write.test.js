'use strict';
// write() writes every format through the core's writer: the command line's bytes, the whole
// file or none of it.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const corvane = require('..');
const { binary, tempDir, data } = require('./helpers');
const { execFileSync } = require('node:child_process');

const FORMATS = [
  [{}, []],
  [{ format: 'text' }, ['--format', 'text']],
  [{ format: 'csv' }, ['--format', 'csv']],
  [{ format: 'jsonl' }, ['--format', 'jsonl']],
  [{ format: 'sql' }, ['--format', 'sql']],
  [{ format: 'sql', table: 'users', sqlDialect: 'mysql' }, ['--format', 'sql', '--table', 'users', '--sql-dialect', 'mysql']],
];

for (const [options, args] of FORMATS) {
  test(`write(path, 20000, ${JSON.stringify(options)}) writes the command line's file`, async (t) => {
    const dir = tempDir(t);
    const ours = path.join(dir, 'ours');
    const theirs = path.join(dir, 'theirs');
    const common = { seed: 12, names: data('names-intl.txt') };
    await corvane.write(ours, 20000, { ...common, ...options });
    execFileSync(binary, ['-q', '-c', '20000', '--seed', '12', '-n', data('names-intl.txt'), ...args, '-o', theirs]);
    assert.ok(fs.readFileSync(ours).equals(fs.readFileSync(theirs)));
  });
}

test('a file URL is a path', async (t) => {
  const file = path.join(tempDir(t), 'out.txt');
  await corvane.write(new URL(`file://${file}`), 10, { seed: 1 });
  assert.equal(fs.readFileSync(file, 'utf8'), (await corvane.emails(10, { seed: 1 })).join('\n') + '\n');
});

test('a write that fails or is aborted leaves the file as it was', async (t) => {
  const dir = tempDir(t);
  await assert.rejects(corvane.write(path.join(dir, 'missing', 'out.txt'), 10), (error) => {
    assert.equal(error.code, 'ENOENT');
    return true;
  });
  await assert.rejects(corvane.write(path.join(dir, 'x'), 10, { format: 'xml' }), { code: 'ERR_INVALID_ARGUMENT' });
  await assert.rejects(corvane.write(7, 10), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
  const file = path.join(dir, 'kept.txt');
  fs.writeFileSync(file, 'as it was\n');
  const controller = new AbortController();
  const writing = corvane.write(file, 200_000_000, { signal: controller.signal, format: 'csv' });
  setTimeout(() => controller.abort(), 200);
  await assert.rejects(writing, { name: 'AbortError', code: 'ABORT_ERR' });
  assert.equal(fs.readFileSync(file, 'utf8'), 'as it was\n');
  assert.deepEqual(fs.readdirSync(dir).sort(), ['kept.txt']);
});
