'use strict';
// A helper for tests written with @faker-js/faker, which has no unique e-mail of its own:
//
//     const { faker } = require('@faker-js/faker');
//     const { uniqueEmail } = require('corvane/faker');
//     const email = uniqueEmail({ seed: 42 });
//     const user = { name: faker.person.fullName(), email: email() };
//
// Each function uniqueEmail() returns hands out addresses that never repeat within it (nor
// differ only in case), the same ones in the same order for the same seed and options: those
// of `corvane --seed 42 --count N`. It is synchronous, as faker's own functions are: the first
// call waits for the first block of addresses, later ones mostly take from a block at hand.

const { _internal } = require('./index.js');

const { native, coreOptions, toCount, coded, emailsOf } = _internal;

// How many addresses an instance can hand out unless told otherwise.
const DEFAULT_COUNT = 100_000;

function uniqueEmail(options = {}) {
  if (typeof options === 'number' || typeof options === 'bigint') options = { seed: options };
  const { count = DEFAULT_COUNT, ...rest } = options ?? {};
  const total = toCount(count);
  const core = coreOptions(rest);
  let run = null;
  let block = [];
  let at = 0;
  let handed = 0n;
  function next() {
    if (at === block.length) {
      try {
        if (run === null) run = new native.Run(total, core, false);
        const taken = run.takeWaiting();
        if (taken === null) {
          const error = new RangeError(
            `uniqueEmail: all ${handed} addresses of this instance have been handed out; give a larger count`);
          error.code = 'ERR_OUT_OF_RANGE';
          throw error;
        }
        block = emailsOf(taken);
        at = 0;
      } catch (error) {
        throw coded(error);
      }
    }
    handed++;
    return block[at++];
  }
  // Stops the run behind it (otherwise it stops when the process ends).
  next.close = () => run?.stop();
  return next;
}

module.exports = { uniqueEmail };
