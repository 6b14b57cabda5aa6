#!/usr/bin/env node
// Solves one model with HiGHS's first-order solver (PDLP) from the npm
// package `highs` (a WebAssembly build, installed in bench/highs-js/), as the
// third run of bench/pdhg_compare.py:
//
//     node bench/highs_pdlp.mjs MODEL.mps [--tol 1e-6] [--time-limit 120]
//     node bench/highs_pdlp.mjs MODEL.lp
//
// The file is read as MPS unless its name ends in ".lp" (uncompressed only).
//
// Presolve and crossover are off; the PDLP tolerance (primal and dual
// feasibility and the relative gap) is --tol.  Prints, one per line,
//
//     status: Optimal            (HiGHS's model status text)
//     iterations: N              (pdlp_iteration_count)
//     objective: VALUE
//     read: SECONDS              (parsing the model file)
//     solve: SECONDS             (the run, measured here around model.run())
//
// The exit status is nonzero when the model could not be read or the run
// failed with an error.

import { STATUS, loadHighs, readModelFile } from "./highs_common.mjs";

function usage(message) {
  if (message) console.error(message);
  console.error("usage: node bench/highs_pdlp.mjs MODEL.mps|MODEL.lp [--tol T] [--time-limit S]");
  process.exit(2);
}

let file = null;
let tol = 1e-6;
let timeLimit = null; // HiGHS's own default (none) unless given
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === "--tol" || a === "--time-limit") {
    const v = Number(args[++i]);
    if (!(v > 0)) usage(`${a} needs a positive number`);
    if (a === "--tol") tol = v;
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
const model = highs.createModel();
let code = 0;
try {
  model.options.set({
    output_flag: false,
    solver: "pdlp",
    presolve: "off",
    run_crossover: "off",
    pdlp_optimality_tolerance: tol,
  });
  if (timeLimit !== null) model.options.set("time_limit", timeLimit);
  let t0 = process.hrtime.bigint();
  model.readModel({ format, data });
  const read = Number(process.hrtime.bigint() - t0) / 1e9;
  t0 = process.hrtime.bigint();
  model.run();
  const solve = Number(process.hrtime.bigint() - t0) / 1e9;
  const status = model.getModelStatus();
  console.log(`status: ${STATUS[status] ?? `code ${status}`}`);
  console.log(`iterations: ${model.info.get("pdlp_iteration_count")}`);
  console.log(`objective: ${model.getObjectiveValue()}`);
  console.log(`read: ${read.toFixed(3)}`);
  console.log(`solve: ${solve.toFixed(3)}`);
} catch (e) {
  console.log(`error: ${e && e.message ? e.message : e}`);
  code = 1;
} finally {
  model.dispose();
}
process.exit(code);
