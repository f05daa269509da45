'use strict';
// One call for bench/run, timed from outside as a whole process (start-up included):
//   node node/bench/run.js emails COUNT NAMES     emails(COUNT, {names: NAMES}) into an array
//   node node/bench/run.js records COUNT NAMES    records(COUNT, {names: NAMES}) as columns
const corvane = require('..');

const [what, count, names] = process.argv.slice(2);
const n = Number(count);
corvane[what](n, { names }).then((out) => {
  const length = what === 'emails' ? out.length : out.email.length;
  if (length !== n) throw new Error(`${length} made, not ${n}`);
});
