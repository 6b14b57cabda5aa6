#!/usr/bin/env node
// Solves one MIP with HiGHS's branch and bound from the npm package `highs`
// (a WebAssembly build, single-threaded, installed in bench/highs-js/ with
// `npm ci` there), as the HiGHS peer of bench/genconstr_compare.py:
//
//     node bench/highs_mip.mjs MODEL.mps [--time-limit 300] [--gap 1e-4] [--log] [--option NAME=VALUE ...]
//
// The file is read as MPS unless its name ends in ".lp" (uncompressed only).
// --gap sets HiGHS's relative MIP gap (mip_rel_gap; its own default when not
// given).  --log shows HiGHS's own log (on stdout, before the lines below:
// the root bound after cuts, the node count and time as the run goes).
// --option sets any other HiGHS option (a number when VALUE reads as one,
// true/false as a flag, else text), e.g. objective_bound=-42.5 or
// mip_max_nodes=20000.  Prints, one per line,
//
//     status: Optimal            (HiGHS's model status text)
//     objective: VALUE
//     bound: VALUE               (mip_dual_bound)
//     nodes: N                   (mip_node_count)
//     read: SECONDS              (parsing the model file)
//     solve: SECONDS             (the run, measured here around model.run())
//     cpu: SECONDS               (the process's CPU seconds over the read and the run)
//
// The exit status is nonzero when the model could not be read or the run
// failed with an error.

import { STATUS, loadHighs, readModelFile } from "./highs_common.mjs";

function usage(message) {
  if (message) console.error(message);
  console.error(
    "usage: node bench/highs_mip.mjs MODEL.mps|MODEL.lp [--time-limit S] [--gap G] [--log] [--option NAME=VALUE ...]",
  );
  process.exit(2);
}

let file = null;
let timeLimit = null;
let gap = null;
let log = false;
const extra = [];
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === "--option") {
    const kv = args[++i] ?? "";
    const eq = kv.indexOf("=");
    if (eq <= 0) usage("--option needs NAME=VALUE");
    const name = kv.slice(0, eq);
    const text = kv.slice(eq + 1);
    const value =
      text === "true" ? true : text === "false" ? false : text !== "" && !isNaN(Number(text)) ? Number(text) : text;
    extra.push([name, value]);
  } else if (a === "--time-limit" || a === "--gap") {
    const v = Number(args[++i]);
    if (!(v >= 0) || (a === "--time-limit" && v === 0)) usage(`${a} needs a positive number`);
    if (a === "--time-limit") timeLimit = v;
    else gap = v;
  } else if (a === "--log") {
    log = true;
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
const highs = await loadHighs(log ? { print: (m) => console.log(m) } : {});
const model = highs.createModel();
let code = 0;
try {
  model.options.set({ output_flag: log });
  if (timeLimit !== null) model.options.set("time_limit", timeLimit);
  if (gap !== null) model.options.set("mip_rel_gap", gap);
  for (const [name, value] of extra) model.options.set(name, value);
  const cpu0 = process.cpuUsage();
  let t0 = process.hrtime.bigint();
  model.readModel({ format, data });
  const read = Number(process.hrtime.bigint() - t0) / 1e9;
  t0 = process.hrtime.bigint();
  model.run();
  const solve = Number(process.hrtime.bigint() - t0) / 1e9;
  const cpu = process.cpuUsage(cpu0);
  const status = model.getModelStatus();
  console.log(`status: ${STATUS[status] ?? `code ${status}`}`);
  console.log(`objective: ${model.getObjectiveValue()}`);
  console.log(`bound: ${model.info.get("mip_dual_bound")}`);
  console.log(`nodes: ${model.info.get("mip_node_count")}`);
  console.log(`read: ${read.toFixed(3)}`);
  console.log(`solve: ${solve.toFixed(3)}`);
  console.log(`cpu: ${((cpu.user + cpu.system) / 1e6).toFixed(3)}`);
} catch (e) {
  console.log(`error: ${e && e.message ? e.message : e}`);
  code = 1;
} finally {
  model.dispose();
}
process.exit(code);
