'use strict';
// What the tests share: the command line binary to compare with, and the repository's lists.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');

// The command line of the same tree: CORVANE_BINARY (the test command sets it), or a build.
function findBinary() {
  const candidates = [process.env.CORVANE_BINARY,
    path.join(root, 'build', 'release', 'corvane'), path.join(root, 'build', 'program', 'corvane')];
  for (const candidate of candidates) {
    if (candidate && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('no corvane binary: set CORVANE_BINARY or build build/release (scripts/build release)');
}

const binary = findBinary();

// The command line's standard output for these arguments.
function cli(...args) {
  return execFileSync(binary, ['-q', ...args], { maxBuffer: 1 << 30 }).toString('utf8');
}

function cliLines(...args) {
  const out = cli(...args);
  return out === '' ? [] : out.replace(/\n$/, '').split('\n');
}

const data = (name) => path.join(root, 'data', name);

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-node-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

module.exports = { binary, cli, cliLines, data, tempDir };
