// corvane for Node.js: unique e-mail addresses and person records from corvane's C++ core.

import type { Readable, ReadableOptions } from 'node:stream';

/** The options of every call, in the command line's meaning (`--min-length` is `minLength`). */
export interface Options {
  /** The same seed, options and lists give the same output as `corvane --seed`. */
  seed?: number | bigint;
  /** A names file ("First Last", one a line) or its lines; the built-in list if absent. */
  names?: string | URL | readonly string[];
  /** A domains file or its lines; the built-in list if absent. */
  domains?: string | URL | readonly string[];
  /** The domains reserved for testing (example.com, ...) instead of the built-in ones. */
  reservedDomains?: boolean;
  /** Plain ASCII addresses: names transliterated, domains in their xn-- form. */
  ascii?: boolean;
  /** Bytes of the user part (the numbered fallback forms aside); 5 and 30 by default. */
  minLength?: number | bigint;
  maxLength?: number | bigint;
  /** Addresses never to make: their list, or a file of one a line (as --exclude reads it). */
  exclude?: string | URL | readonly string[];
  /** 'words' (default) or 'letters' (new names spelt letter by letter like the list's). */
  nameModel?: 'words' | 'letters' | (string & {});
  fast?: boolean;
  wordlistPercent?: number;
  cachePercent?: number;
  markovPercent?: number;
  /** The Bloom filter of the top-up. */
  capacity?: number | bigint;
  fpr?: number;
  /** Worker threads (one per logical processor by default); the setting holds for later calls. */
  threads?: number | bigint;
  /** Bytes of addresses held at once; a larger run is made in parts (as --memory). */
  memory?: number | bigint;
  /** [index, count]: only that shard; shards never share an address. */
  shard?: readonly [number | bigint, number | bigint];
  /** 'case' (default) or 'accents': what makes two addresses the same. */
  distinct?: 'case' | 'accents' | (string & {});
  /** Stops the run; the call then rejects with an AbortError (code 'ABORT_ERR'). */
  signal?: AbortSignal;
}

export interface RecordOptions extends Options {
  /** An array of record objects instead of columns. */
  rows?: boolean;
}

export interface WriteOptions extends Options {
  /** 'text' (default), 'csv', 'jsonl', 'sql', or any other format the command line writes. */
  format?: string;
  /** The table of format 'sql'; 'people' by default. */
  table?: string;
  /** 'standard' (default) or 'mysql'. */
  sqlDialect?: 'standard' | 'mysql' | (string & {});
}

export interface PersonRecord {
  email: string;
  firstName: string;
  lastName: string;
}

export interface Columns {
  email: string[];
  firstName: string[];
  lastName: string[];
}

/**
 * The errors of the core: `code` is 'ERR_INVALID_ARGUMENT', 'ERR_OUT_OF_MEMORY', 'ERR_IO',
 * 'ERR_DATABASE', 'ERR_NOT_FOUND', 'ERR_CORVANE' or the system's ('ENOENT', with `path` and
 * `errno`); wrong types are TypeErrors ('ERR_INVALID_ARG_TYPE').
 */
export interface CorvaneError extends Error {
  code: string;
  errno?: number;
  path?: string;
}

export class AbortError extends Error {
  code: 'ABORT_ERR';
  name: 'AbortError';
}

/** `count` unique addresses. */
export function emails(count: number | bigint, options?: Options): Promise<string[]>;

/** `count` records, as columns, or with `{ rows: true }` as objects. */
export function records(count: number | bigint, options: RecordOptions & { rows: true }): Promise<PersonRecord[]>;
export function records(count: number | bigint, options?: RecordOptions & { rows?: false }): Promise<Columns>;
export function records(count: number | bigint, options?: RecordOptions): Promise<Columns | PersonRecord[]>;

export interface RecordStream<Block> extends AsyncIterable<Block> {
  [Symbol.asyncIterator](): AsyncIterator<Block>;
  /** The blocks as a Readable in object mode, one block a chunk. */
  readable(options?: ReadableOptions): Readable;
  /** Stops the run; the iteration ends. */
  close(): void;
}

/** The records in blocks, as they are made; bad options throw here. */
export function stream(count: number | bigint, options: RecordOptions & { rows: true }): RecordStream<PersonRecord[]>;
export function stream(count: number | bigint, options?: RecordOptions & { rows?: false }): RecordStream<Columns>;
export function stream(count: number | bigint, options?: RecordOptions): RecordStream<Columns | PersonRecord[]>;

/** Writes `count` addresses or records to `path`, whole, or leaves it as it was. */
export function write(path: string | URL, count: number | bigint, options?: WriteOptions): Promise<void>;

/** The core's version. */
export const version: string;
