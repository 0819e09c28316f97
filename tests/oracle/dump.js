// Prints tables of a Jet file as tab-separated lines, header first, rows in storage order,
// NULL as \N and \\ \t \n \r escaped: the form our engine's cross-check compares against.
// Read with the npm package mdb-reader, an implementation independent of ours.
//   node dump.js FILE TABLE...
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

function escape(text) {
  return text.replace(/[\\\t\n\r]/g, (c) => ({ "\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r" })[c]);
}

function cell(value) {
  if (value === null || value === undefined) return "\\N";
  if (typeof value === "number" || typeof value === "bigint") return String(value);
  if (typeof value === "boolean") return value ? "true" : "false";
  return escape(String(value));
}

const [file, ...tables] = process.argv.slice(2);
if (!file || tables.length === 0) {
  process.stderr.write("usage: node dump.js FILE TABLE...\n");
  process.exit(2);
}
const reader = new MDBReader(readFileSync(file));
const out = [];
for (const name of tables) {
  const table = reader.getTable(name);
  const columns = table.getColumnNames();
  out.push(columns.map(escape).join("\t"));
  for (const row of table.getData()) out.push(columns.map((c) => cell(row[c])).join("\t"));
}
process.stdout.write(out.join("\n") + "\n");
