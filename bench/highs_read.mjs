#!/usr/bin/env node
// Reads one model file with HiGHS from the npm package `highs` (installed in
// bench/highs-js/, as for bench/highs_pdlp.mjs) and prints the time of the
// read, the reference of bench/nl_store_bench.cpp:
//
//     node bench/highs_read.mjs MODEL.mps|MODEL.lp [--repeat N]
//
// The file is read as LP when its name ends in ".lp", else as MPS
// (uncompressed only).  The file's bytes are loaded first; the time is that
// of readModel alone, the best of N reads (3 by default).  Prints
//
//     read: SECONDS
//     rows: M  columns: N  nonzeros: NZ
//
// The exit status is nonzero when the file could not be read.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "highs-js", "package.json"));
const highsLoader = (await import(require.resolve("highs"))).default;

const args = process.argv.slice(2);
let file = null;
let repeat = 3;
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--repeat") {
    repeat = Number(args[++i]);
    if (!(repeat >= 1)) {
      console.error("--repeat needs a positive count");
      process.exit(2);
    }
  } else if (file === null) {
    file = args[i];
  } else {
    console.error("usage: node bench/highs_read.mjs MODEL.mps|MODEL.lp [--repeat N]");
    process.exit(2);
  }
}
if (file === null) {
  console.error("usage: node bench/highs_read.mjs MODEL.mps|MODEL.lp [--repeat N]");
  process.exit(2);
}

const format = file.toLowerCase().endsWith(".lp") ? "lp" : "mps";
let data;
try {
  data = format === "lp" ? readFileSync(file, "utf8") : new Uint8Array(readFileSync(file));
} catch (e) {
  console.log(`error: cannot read ${file}: ${e.message}`);
  process.exit(1);
}
const highs = await highsLoader();
let best = Infinity;
let code = 0;
for (let k = 0; k < repeat && code === 0; k++) {
  const model = highs.createModel();
  try {
    model.options.set({ output_flag: false });
    const t0 = process.hrtime.bigint();
    model.readModel({ format, data });
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    if (seconds < best) best = seconds;
    if (k === repeat - 1) {
      const d = model.getDimensions();
      console.log(`read: ${best.toFixed(4)}`);
      console.log(`rows: ${d.numRows}  columns: ${d.numCols}  nonzeros: ${d.numNonzeros}`);
    }
  } catch (e) {
    console.log(`error: ${e && e.message ? e.message : e}`);
    code = 1;
  } finally {
    model.dispose();
  }
}
process.exit(code);
