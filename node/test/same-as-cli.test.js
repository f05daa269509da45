'use strict';
// The same seed and options give the addresses and records of the command line, in its order.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const corvane = require('..');
const { cliLines, data } = require('./helpers');

const namesEn = data('names-en.txt');
const domains = data('domains.txt');

// The options in JavaScript and the command line's arguments for them.
const CASES = [
  [{ seed: 7 }, ['--seed', '7']],
  [{ seed: 1, names: namesEn, domains }, ['--seed', '1', '-n', namesEn, '-d', domains]],
  [{ seed: 18446744073709551615n, reservedDomains: true }, ['--seed', '18446744073709551615', '--reserved-domains']],
  [{ seed: 3, names: data('names-intl.txt'), ascii: true }, ['--seed', '3', '-n', data('names-intl.txt'), '--ascii']],
  [{ seed: 3, names: data('names-intl.txt'), distinct: 'accents' }, ['--seed', '3', '-n', data('names-intl.txt'), '--distinct', 'accents']],
  [{ seed: 5, minLength: 8, maxLength: 12 }, ['--seed', '5', '--min-length', '8', '--max-length', '12']],
  [{ seed: 9, shard: [1, 3] }, ['--seed', '9', '--shard', '1/3']],
  [{ seed: 11, nameModel: 'letters', markovPercent: 50 }, ['--seed', '11', '--name-model', 'letters', '--markov-percent', '50']],
  [{ seed: 13, fast: true, memory: 1 << 26 }, ['--seed', '13', '--fast', '--memory', '64M']],
];

for (const [options, args] of CASES) {
  test(`emails(3000, ${JSON.stringify(options, (k, v) => (typeof v === 'bigint' ? `${v}n` : v))}) is the command line's`, async () => {
    const expected = cliLines('-c', '3000', ...args);
    assert.deepEqual(await corvane.emails(3000, options), expected);
  });
}

test('records are the command line\'s --format jsonl records, as columns and as rows', async () => {
  const expected = cliLines('-c', '5000', '--seed', '21', '-n', data('names-intl.txt'), '--format', 'jsonl')
    .map((line) => JSON.parse(line))
    .map((r) => ({ email: r.email, firstName: r.first_name, lastName: r.last_name }));
  const options = { seed: 21, names: data('names-intl.txt') };
  const columns = await corvane.records(5000, options);
  assert.deepEqual(columns, {
    email: expected.map((r) => r.email),
    firstName: expected.map((r) => r.firstName),
    lastName: expected.map((r) => r.lastName),
  });
  assert.deepEqual(await corvane.records(5000, { ...options, rows: true }), expected);
});

test('records past the name table (new names spelt by letters) keep their names', async () => {
  const args = ['-c', '300000', '--seed', '4', '--name-model', 'letters', '--markov-percent', '100', '--format', 'jsonl'];
  const expected = cliLines(...args).map((line) => JSON.parse(line));
  const columns = await corvane.records(300000, { seed: 4, nameModel: 'letters', markovPercent: 100 });
  assert.equal(new Set(columns.firstName).size + new Set(columns.lastName).size > 1 << 16, true,
    'the run should hold more distinct names than the table keeps');
  assert.deepEqual(columns.email, expected.map((r) => r.email));
  assert.deepEqual(columns.firstName, expected.map((r) => r.first_name));
  assert.deepEqual(columns.lastName, expected.map((r) => r.last_name));
});

test('names and domains as arrays of lines are the files they were read from', async () => {
  const names = fs.readFileSync(namesEn, 'utf8').split('\n');
  const domainLines = fs.readFileSync(domains, 'utf8').split('\n');
  assert.deepEqual(await corvane.emails(2000, { seed: 2, names, domains: domainLines }),
    await corvane.emails(2000, { seed: 2, names: namesEn, domains: new URL(`file://${domains}`) }));
});

test('exclude, as a list or a file, leaves those addresses out as --exclude does', async (t) => {
  const first = await corvane.emails(100, { seed: 6 });
  const file = require('node:path').join(require('./helpers').tempDir(t), 'excluded.txt');
  fs.writeFileSync(file, first.slice(0, 50).join('\r\n'));
  const expected = cliLines('-c', '100', '--seed', '6', '--exclude', file);
  assert.deepEqual(await corvane.emails(100, { seed: 6, exclude: file }), expected);
  assert.deepEqual(await corvane.emails(100, { seed: 6, exclude: first.slice(0, 50) }), expected);
  for (const email of first.slice(0, 50)) assert.equal(expected.includes(email), false);
});

test('a count of zero gives nothing', async () => {
  assert.deepEqual(await corvane.emails(0), []);
  assert.deepEqual(await corvane.records(0), { email: [], firstName: [], lastName: [] });
});
