import type { Options } from './index.js';

export interface UniqueEmailOptions extends Omit<Options, 'signal'> {
  /** How many addresses the instance can hand out; 100,000 by default. */
  count?: number | bigint;
}

export interface UniqueEmail {
  /** The next address; never one handed out before by this function. */
  (): string;
  /** Stops the run behind it. */
  close(): void;
}

/** A function handing out unique addresses, seeded by `seed` (or the options' seed). */
export function uniqueEmail(seed?: number | bigint | UniqueEmailOptions): UniqueEmail;
