// The DuckDB side of bench/compare: loads raw little-endian columns into tables, runs set-up SQL,
// then times one statement over a number of repeats on a given thread count and prints
// {"median_s": ..., "min_s": ..., "version": ...} on one line. Only the statement is timed: loading
// is not the work compared.
//
// Usage: node run.mjs JOB.json, where the job is
//   {"threads": 15, "repeats": 5,
//    "tables": [{"name": "t", "columns": [{"name": "x", "type": "DOUBLE", "file": "x.f64"}]}],
//    "setup": ["CREATE TABLE u AS ..."], "statement": "COPY u TO 'out.csv' ...",
//    "after": ["..."]}
// Column types: DOUBLE (file of float64) or BIGINT (file of int64).

import { readFileSync } from 'node:fs';
import { DuckDBInstance, DuckDBDataChunk, DOUBLE, BIGINT } from '@duckdb/node-api';

const job = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const instance = await DuckDBInstance.create(':memory:', { threads: String(job.threads) });
const connection = await instance.connect();

const kTypes = { DOUBLE: [DOUBLE, Float64Array], BIGINT: [BIGINT, BigInt64Array] };
const kChunkRows = 2048;

async function load(table) {
  const columns = table.columns.map((column) => {
    const [type, ArrayType] = kTypes[column.type];
    const bytes = readFileSync(column.file);
    const values = new ArrayType(bytes.buffer, bytes.byteOffset, bytes.byteLength / 8);
    return { name: column.name, sqlType: column.type, type, values };
  });
  const definition = columns.map((c) => `"${c.name}" ${c.sqlType}`).join(', ');
  await connection.run(`CREATE OR REPLACE TABLE "${table.name}" (${definition})`);
  const appender = await connection.createAppender(table.name);
  const rows = columns.length ? columns[0].values.length : 0;
  for (let start = 0; start < rows; start += kChunkRows) {
    const end = Math.min(rows, start + kChunkRows);
    const chunk = DuckDBDataChunk.create(columns.map((c) => c.type));
    chunk.setColumns(columns.map((c) => Array.from(c.values.subarray(start, end))));
    appender.appendDataChunk(chunk);
  }
  appender.closeSync();
}

for (const table of job.tables ?? []) await load(table);
for (const sql of job.setup ?? []) await connection.run(sql);
const seconds = [];
for (let i = 0; i < Math.max(1, job.repeats ?? 1); ++i) {
  const start = process.hrtime.bigint();
  await connection.run(job.statement);
  seconds.push(Number(process.hrtime.bigint() - start) / 1e9);
}
for (const sql of job.after ?? []) await connection.run(sql);
const version = (await (await connection.runAndReadAll('SELECT version()')).getRows())[0][0];
seconds.sort((a, b) => a - b);
console.log(JSON.stringify({
  median_s: seconds[Math.floor(seconds.length / 2)],
  min_s: seconds[0],
  version,
}));
connection.closeSync();
instance.closeSync();
