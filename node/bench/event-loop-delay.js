'use strict';
// The longest the event loop waits while emails(10M) and records(10M) are made (a run goes
// on its own thread; the main thread only makes each block's strings and arrays):
//   node node/bench/event-loop-delay.js [COUNT]
const path = require('node:path');
const { monitorEventLoopDelay, performance } = require('node:perf_hooks');
const corvane = require('..');

const names = path.join(__dirname, '..', '..', 'data', 'names-en.txt');
const count = Number(process.argv[2] ?? 10_000_000);

async function measure(label, call) {
  const histogram = monitorEventLoopDelay({ resolution: 1 });
  histogram.enable();
  const start = performance.now();
  await call();
  const seconds = (performance.now() - start) / 1000;
  histogram.disable();
  const ms = (ns) => (ns / 1e6).toFixed(1);
  console.log(`${label}: ${seconds.toFixed(2)} s; event-loop delay max ${ms(histogram.max)} ms, ` +
    `p99 ${ms(histogram.percentile(99))} ms, mean ${ms(histogram.mean)} ms`);
}

(async () => {
  const n = count.toLocaleString('en');
  await measure(`emails(${n}, {names: names-en})`, () => corvane.emails(count, { names }));
  await measure(`records(${n}, {names: names-en}) as columns`, () => corvane.records(count, { names }));
  await measure(`records(${n}, {names: names-en, rows: true})`, () => corvane.records(count, { names, rows: true }));
})();
