// Reads corvane's Parquet files back with two readers that share no code with it or with each
// other, DuckDB (@duckdb/node-api) and hyparquet, and compares them with the CSV of the same
// seed and options. Run as: node check_files.mjs PATH_TO_CORVANE SOURCE_DIR. Each case prints
// "ok NAME" or the difference; the exit status is 1 if any case failed.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';
import { asyncBufferFromFile, parquetMetadataAsync, parquetReadObjects } from 'hyparquet';

const [corvane, source] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'corvane-parquet-'));
const hostile = join(source, 'tests/cli/hostile/record-names.txt');
const namesEn = join(source, 'data/names-en.txt');
const db = await (await DuckDBInstance.create(':memory:')).connect();
let failures = 0;

function run(args, options = {}) {
  const result = spawnSync(corvane, args, { maxBuffer: 1 << 30, ...options });
  return { status: result.status, signal: result.signal, out: result.stdout,
           err: result.stderr ? result.stderr.toString() : '' };
}

function mustRun(args) {
  const result = run(args);
  if (result.status !== 0) throw new Error(`corvane ${args.join(' ')}: ${result.status} ${result.err}`);
  return result;
}

// RFC 4180, as corvane writes it: quoted fields with doubled quotes.
function parseCsv(text) {
  const rows = [];
  let row = [], field = '', quoted = false, i = 0;
  while (i < text.length) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i += 2; continue; }
      if (c === '"') { quoted = false; i++; continue; }
      field += c; i++; continue;
    }
    if (c === '"') { quoted = true; i++; }
    else if (c === ',') { row.push(field); field = ''; i++; }
    else if (c === '\n') { row.push(field); rows.push(row); row = []; field = ''; i++; }
    else { field += c; i++; }
  }
  const [header, ...records] = rows;
  if (header.join(',') !== 'email,first_name,last_name') throw new Error(`CSV header ${header}`);
  return records;
}

function sameRows(what, got, want) {
  if (got.length !== want.length) throw new Error(`${what}: ${got.length} rows for ${want.length}`);
  for (let r = 0; r < want.length; r++) {
    for (let f = 0; f < 3; f++) {
      if (got[r][f] !== want[r][f]) {
        throw new Error(`${what}: row ${r} field ${f} is ${JSON.stringify(got[r][f])}, ` +
                        `not ${JSON.stringify(want[r][f])}`);
      }
    }
  }
}

async function query(sql) {
  return (await db.runAndReadAll(sql)).getRowObjectsJS();
}

const quoted = (path) => `'${path.replaceAll("'", "''")}'`;

async function duckdbRows(path) {
  const rows = await query(`SELECT email, first_name, last_name FROM read_parquet(${quoted(path)},
      file_row_number = true) ORDER BY file_row_number`);
  return rows.map((r) => [r.email, r.first_name, r.last_name]);
}

async function hyparquetRows(path) {
  const file = await asyncBufferFromFile(path);
  const rows = await parquetReadObjects({ file });
  return rows.map((r) => [r.email, r.first_name, r.last_name]);
}

// The least and greatest of `values` by their UTF-8 bytes, as the statistics must hold them.
function byteRange(values) {
  let min = null, max = null;
  for (const v of values) {
    const b = Buffer.from(v);
    if (min === null || Buffer.compare(b, min) < 0) min = b;
    if (max === null || Buffer.compare(b, max) > 0) max = b;
  }
  return [min.toString(), max.toString()];
}

// The footer as DuckDB reads it: schema, codec, encodings, statistics, row groups.
async function checkMetadata(path, csvRows, codec, { rowGroups, fallback = [] } = {}) {
  const schema = await query(`SELECT name, type, converted_type, logical_type, repetition_type
      FROM parquet_schema(${quoted(path)}) WHERE type IS NOT NULL`);
  const names = ['email', 'first_name', 'last_name'];
  if (schema.map((s) => s.name).join() !== names.join()) throw new Error(`columns ${schema.map((s) => s.name)}`);
  for (const s of schema) {
    if (s.type !== 'BYTE_ARRAY' || s.converted_type !== 'UTF8' || s.repetition_type !== 'REQUIRED' ||
        !String(s.logical_type).startsWith('StringType')) {
      throw new Error(`column ${s.name}: ${JSON.stringify(s)}`);
    }
  }
  const file = (await query(`SELECT created_by, num_rows, num_row_groups
      FROM parquet_file_metadata(${quoted(path)})`))[0];
  const version = readFileSync(join(source, 'CMakeLists.txt'), 'utf8').match(/project\(corvane VERSION (\S+)/)[1];
  if (file.created_by !== `corvane ${version}`) throw new Error(`created_by ${file.created_by}`);
  if (Number(file.num_rows) !== csvRows.length) throw new Error(`num_rows ${file.num_rows}`);
  const chunks = await query(`SELECT row_group_id, row_group_num_rows, path_in_schema, type,
      stats_min_value, stats_max_value, stats_null_count, compression, encodings, num_values
      FROM parquet_metadata(${quoted(path)}) ORDER BY row_group_id, column_id`);
  const groups = Number(file.num_row_groups);
  if (rowGroups !== undefined && groups !== rowGroups) throw new Error(`${groups} row groups`);
  let first = 0;
  for (let g = 0; g < groups; g++) {
    const inGroup = chunks.filter((c) => Number(c.row_group_id) === g);
    const rows = Number(inGroup[0].row_group_num_rows);
    if (rows > 1000000 || (g + 1 < groups && rows !== 1000000)) throw new Error(`row group ${g} of ${rows} rows`);
    for (let f = 0; f < 3; f++) {
      const c = inGroup[f];
      const [min, max] = byteRange(csvRows.slice(first, first + rows).map((r) => r[f]));
      if (c.stats_min_value !== min || c.stats_max_value !== max) {
        throw new Error(`group ${g} ${c.path_in_schema}: range ${c.stats_min_value}..${c.stats_max_value}, not ${min}..${max}`);
      }
      if (Number(c.stats_null_count) !== 0 || Number(c.num_values) !== rows) throw new Error(`group ${g} ${c.path_in_schema}: ${JSON.stringify(c)}`);
      if (c.compression !== codec) throw new Error(`compression ${c.compression}`);
      const encodings = c.encodings.split(', ').sort().join();
      const want = f === 0 ? 'PLAIN' : 'PLAIN,RLE_DICTIONARY';
      if (encodings !== want) throw new Error(`${c.path_in_schema}: encodings ${c.encodings}`);
    }
    first += rows;
  }
  // The pages of each name chunk by kind, as hyparquet reads the footer's encoding_stats.
  const meta = await parquetMetadataAsync(await asyncBufferFromFile(path));
  for (const group of meta.row_groups) {
    for (const column of group.columns.slice(1)) {
      const kinds = column.meta_data.encoding_stats.map((s) => `${s.page_type}/${s.encoding}`).sort().join();
      const want = fallback.includes(column.meta_data.path_in_schema[0]) ? 'DATA_PAGE/PLAIN,DATA_PAGE/RLE_DICTIONARY,DICTIONARY_PAGE/PLAIN'
                            : 'DATA_PAGE/RLE_DICTIONARY,DICTIONARY_PAGE/PLAIN';
      if (kinds !== want) throw new Error(`${column.meta_data.path_in_schema}: pages ${kinds}`);
    }
  }
}

// One run's Parquet file against its CSV: every reader, every row, the metadata.
async function compareWithCsv(name, args, { codec = 'SNAPPY', hyparquet = true, ...meta } = {}) {
  const csv = join(work, `${name}.csv`), parquet = join(work, `${name}.parquet`);
  const made = mustRun([...args, '--format', 'csv', '-o', csv]);
  const compression = codec === 'UNCOMPRESSED' ? ['--compression', 'none']
                    : codec === 'ZSTD' ? ['--compression', 'zstd'] : [];
  mustRun([...args, '--format', 'parquet', ...compression, '-o', parquet]);
  const want = parseCsv(readFileSync(csv, 'utf8'));
  sameRows('DuckDB', await duckdbRows(parquet), want);
  // hyparquet reads uncompressed and snappy pages without its compressors package.
  if (hyparquet && codec !== 'ZSTD') sameRows('hyparquet', await hyparquetRows(parquet), want);
  await checkMetadata(parquet, want, codec, meta);
  return { parquet, want, err: made.err };
}

const cases = {
  async 'names-en, snappy, seeded'() {
    await compareWithCsv('en', ['-q', '--seed', '7', '-c', '20000', '-n', namesEn]);
  },
  async 'hostile names, each codec'() {
    for (const codec of ['SNAPPY', 'ZSTD', 'UNCOMPRESSED']) {
      await compareWithCsv(`hostile-${codec}`, ['-q', '--seed', '3', '-c', '3000', '-n', hostile], { codec });
    }
  },
  async 'names of 300 letters, ASCII and letter models'() {
    const long = join(work, 'long-names.txt');
    const lines = [];
    for (let i = 0; i < 50; i++) lines.push(`${'Ab'.repeat(150)}${i} ${'Çé'.repeat(150)}${i}`);
    writeFileSync(long, lines.join('\n') + '\n');
    await compareWithCsv('long', ['-q', '--seed', '5', '-c', '2000', '-n', long, '--max-length', '700']);
    await compareWithCsv('letters', ['-q', '--seed', '5', '-c', '20000', '-n', hostile, '--name-model', 'letters', '--ascii']);
  },
  async 'two row groups'() {
    await compareWithCsv('groups', ['-q', '--seed', '11', '-c', '1200000', '-n', namesEn], { rowGroups: 2 });
  },
  async 'a dictionary past its bound goes over to PLAIN'() {
    // 60,000 distinct first names of 30 letters: about 2 MiB, twice the dictionary's bound.
    const many = join(work, 'many-names.txt');
    const lines = [];
    for (let i = 0; i < 60000; i++) lines.push(`Firstname${String(i).padStart(21, 'q')} Last${i % 97}`);
    writeFileSync(many, lines.join('\n') + '\n');
    await compareWithCsv('fallback', ['-q', '--seed', '2', '-c', '200000', '-n', many, '--max-length', '64'],
                         { fallback: ['first_name'] });
  },
  async 'parts, --exclude and --distinct accents'() {
    const exclude = join(work, 'exclude.txt');
    const first = parseCsv(mustRun(['-q', '--seed', '9', '-c', '500', '--format', 'csv']).out.toString());
    writeFileSync(exclude, first.map((r) => r[0]).join('\n') + '\n');
    const { want } = await compareWithCsv('parts', ['--seed', '9', '-c', '300000', '-n', namesEn,
        '--memory', '12M', '--exclude', exclude, '--distinct', 'accents', '--stats']);
    const shown = run(['--seed', '9', '-c', '300000', '-n', namesEn, '--memory', '12M', '--exclude', exclude,
                       '--distinct', 'accents', '--stats', '--format', 'parquet', '-o', join(work, 'p.parquet')]).err;
    if (!/Generating in \d+ parts/.test(shown) || !/Emails generated: 300000/.test(shown)) {
      throw new Error(`no parts, progress or statistics: ${shown}`);
    }
    const excluded = new Set(first.map((r) => r[0]));
    if (want.some((r) => excluded.has(r[0]))) throw new Error('an excluded address was written');
  },
  async 'shards read as a glob hold the count and no repeat'() {
    for (let k = 0; k < 3; k++) {
      mustRun(['-q', '--seed', '4', '-c', '30000', '-n', namesEn, '--shard', `${k}/3`,
               '--format', 'parquet', '-o', join(work, `people-${k}.parquet`)]);
    }
    const [r] = await query(`SELECT count(*) AS n, count(DISTINCT lower(email)) AS d
        FROM ${quoted(join(work, 'people-*.parquet'))}`);
    if (Number(r.n) !== 30000 || Number(r.d) !== 30000) throw new Error(`${r.n} rows, ${r.d} distinct`);
  },
  async 'a file of no records has the three columns and no rows'() {
    const empty = join(work, 'empty.parquet');
    mustRun(['-q', '-c', '0', '--format', 'parquet', '-o', empty]);
    const [r] = await query(`SELECT count(*) AS n FROM ${quoted(empty)}`);
    const columns = await query(`DESCRIBE SELECT * FROM ${quoted(empty)}`);
    if (Number(r.n) !== 0 || columns.map((c) => `${c.column_name}:${c.column_type}`).join() !==
        'email:VARCHAR,first_name:VARCHAR,last_name:VARCHAR') {
      throw new Error(`${r.n} rows, columns ${JSON.stringify(columns)}`);
    }
    const meta = await parquetMetadataAsync(await asyncBufferFromFile(empty));
    if (Number(meta.num_rows) !== 0 || meta.schema.length !== 4) throw new Error(`hyparquet: ${meta.num_rows} rows`);
  },
  async 'standard output and any thread count give the same bytes'() {
    const args = ['-q', '--seed', '6', '-c', '50000', '-n', namesEn, '--format', 'parquet'];
    const piped = mustRun(args).out;
    const file = join(work, 'threads.parquet');
    mustRun([...args, '--threads', '1', '-o', file]);
    if (!piped.equals(readFileSync(file))) throw new Error('standard output and one thread differ from the file');
  },
};

for (const [name, test] of Object.entries(cases)) {
  try {
    await test();
    console.log(`ok ${name}`);
  } catch (error) {
    failures++;
    console.log(`FAILED ${name}: ${error.message}`);
  }
}
rmSync(work, { recursive: true, force: true });
process.exit(failures === 0 ? 0 : 1);
