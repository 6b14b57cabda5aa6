#!/usr/bin/env node
// Solves one LP with HiGHS's dual simplex from the npm package `highs` (a
// WebAssembly build, installed in bench/highs-js/), the third column of
// bench/dual_compare.py:
//
//     node bench/highs_simplex.mjs MODEL.mps [--time-limit 600] [--repeat 2]
//
// The file is read as MPS unless its name ends in ".lp" (uncompressed only).
// Presolve is off, the dual simplex (simplex_strategy 1); the build is
// single-threaded.  The model is read and solved --repeat times (2 by
// default), each time into a fresh model object, and the fastest solve is
// reported: the first run of a process also pays for the WebAssembly
// compilation tiers, which is not the solver's time.
// Prints, one per line,
//
//     status: Optimal            (HiGHS's model status text)
//     iterations: N              (simplex_iteration_count)
//     objective: VALUE
//     read: SECONDS              (parsing the model file)
//     solve: SECONDS             (the fastest run, measured here around model.run())
//
// The exit status is nonzero when the model could not be read or the run
// failed with an error.

import { STATUS, loadHighs, readModelFile } from "./highs_common.mjs";

function usage(message) {
  if (message) console.error(message);
  console.error("usage: node bench/highs_simplex.mjs MODEL.mps|MODEL.lp [--time-limit S] [--repeat N]");
  process.exit(2);
}

let file = null;
let timeLimit = null;
let repeat = 2;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === "--time-limit" || a === "--repeat") {
    const v = Number(args[++i]);
    if (!(v > 0)) usage(`${a} needs a positive number`);
    if (a === "--repeat") repeat = Math.floor(v);
    else timeLimit = v;
  } else if (a.startsWith("--")) {
    usage(`unknown option ${a}`);
  } else if (file === null) {
    file = a;
  } else {
    usage("only one model file may be given");
  }
}
if (file === null) usage();

const { format, data } = readModelFile(file);
const highs = await loadHighs();
let code = 0;
let best = null;
for (let k = 0; k < repeat && code === 0; k++) {
  const model = highs.createModel();
  try {
    model.options.set({
      output_flag: false,
      solver: "simplex",
      simplex_strategy: 1,
      presolve: "off",
    });
    if (timeLimit !== null) model.options.set("time_limit", timeLimit);
    let t0 = process.hrtime.bigint();
    model.readModel({ format, data });
    const read = Number(process.hrtime.bigint() - t0) / 1e9;
    t0 = process.hrtime.bigint();
    model.run();
    const solve = Number(process.hrtime.bigint() - t0) / 1e9;
    if (best === null || solve < best.solve) {
      best = {
        solve, read,
        status: model.getModelStatus(),
        iterations: model.info.get("simplex_iteration_count"),
        objective: model.getObjectiveValue(),
      };
    }
    // A run that hit the time limit is not repeated.
    if (best.status === 13) break;
  } catch (e) {
    console.log(`error: ${e && e.message ? e.message : e}`);
    code = 1;
  } finally {
    model.dispose();
  }
}
if (best !== null) {
  console.log(`status: ${STATUS[best.status] ?? `code ${best.status}`}`);
  console.log(`iterations: ${best.iterations}`);
  console.log(`objective: ${best.objective}`);
  console.log(`read: ${best.read.toFixed(3)}`);
  console.log(`solve: ${best.solve.toFixed(4)}`);
}
process.exit(code);
