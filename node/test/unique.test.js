'use strict';
// No address twice, ignoring case (and accents with distinct: 'accents'), in every face of the
// package, and the faker-js helper beside @faker-js/faker.

const test = require('node:test');
const assert = require('node:assert/strict');
const { faker } = require('@faker-js/faker');
const corvane = require('..');
const { uniqueEmail } = require('../faker');
const { cliLines, data } = require('./helpers');

function assertDistinct(emails, fold = (e) => e.toLowerCase()) {
  const seen = new Set();
  for (const email of emails) {
    const key = fold(email);
    assert.equal(seen.has(key), false, `${email} twice`);
    seen.add(key);
  }
}

test('no address twice, ignoring case, from the built-in lists up to where they run out', async () => {
  assertDistinct(await corvane.emails(1_500_000));
  assertDistinct((await corvane.records(300_000, { shard: [2, 5] })).email);
});

test('no address twice ignoring accents with distinct: accents', async () => {
  const fold = (e) => e.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
  assertDistinct(await corvane.emails(200_000, { names: data('names-intl.txt'), distinct: 'accents' }), fold);
});

test('uniqueEmail hands out the seeded run\'s addresses beside faker-js, never one twice', () => {
  faker.seed(42);
  const email = uniqueEmail({ seed: 42, count: 50_000 });
  const users = Array.from({ length: 50_000 }, () => ({ name: faker.person.fullName(), email: email() }));
  assert.deepEqual(users.map((u) => u.email), cliLines('-c', '50000', '--seed', '42'));
  assertDistinct(users.map((u) => u.email));
  assert.throws(() => email(), { name: 'RangeError', code: 'ERR_OUT_OF_RANGE' });
  email.close();
});

test('uniqueEmail takes a seed alone, and options; two instances of a seed agree', () => {
  const a = uniqueEmail(5);
  const b = uniqueEmail({ seed: 5n, reservedDomains: true });
  const c = uniqueEmail(5);
  const fromA = Array.from({ length: 10 }, a);
  assert.deepEqual(Array.from({ length: 10 }, c), fromA);
  const fromB = Array.from({ length: 10 }, b);
  assert.ok(fromB.every((e) => /@(.+\.)?example(\.(com|net|org))?$/.test(e)), fromB.join());
  assert.throws(() => uniqueEmail({ seed: 'x' }), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => uniqueEmail({ threads: 0 })(), { code: 'ERR_INVALID_ARGUMENT' });
  for (const f of [a, b, c]) f.close();
});
