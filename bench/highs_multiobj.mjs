#!/usr/bin/env node
// Lexicographic optimization with HiGHS from the npm package `highs`
// (bench/highs-js, `npm ci` there), the HiGHS peer of
// bench/multiobj_compare.py:
//
//     node bench/highs_multiobj.mjs MODEL.lp OBJECTIVES.json [--time-limit S]
//
// MODEL.lp holds the rows, bounds and integrality (its own objective is
// replaced); OBJECTIVES.json is a list of {coefficients, priority,
// relativeTolerance, absoluteTolerance}, each minimized, with distinct
// priorities (the highest first).  Prints, one per line,
//
//     status: Optimal
//     x: V0 V1 ...            (the final point)
//     nodes: N                (mip_node_count of the last run, 0 for an LP)
//     solve: SECONDS          (measured here around model.run())

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "highs-js", "package.json"));
const highsLoader = (await import(require.resolve("highs"))).default;

const args = process.argv.slice(2);
let timeLimit = null;
const files = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--time-limit") timeLimit = Number(args[++i]);
  else files.push(args[i]);
}
if (files.length !== 2) {
  console.error("usage: node bench/highs_multiobj.mjs MODEL.lp OBJECTIVES.json [--time-limit S]");
  process.exit(2);
}
const lp = readFileSync(files[0], "utf8");
const objectives = JSON.parse(readFileSync(files[1], "utf8"));
const highs = await highsLoader();
const model = highs.createModel();
let code = 0;
try {
  // HiGHS blends the objectives by weight unless told otherwise.
  model.options.set({ output_flag: false, blend_multi_objectives: false });
  if (timeLimit !== null) model.options.set("time_limit", timeLimit);
  model.readModel({ format: "lp", data: lp });
  for (const o of objectives) {
    model.addLinearObjective({
      weight: 1,
      offset: 0,
      coefficients: Float64Array.from(o.coefficients),
      absoluteTolerance: o.absoluteTolerance,
      relativeTolerance: o.relativeTolerance,
      priority: o.priority,
    });
  }
  const t0 = process.hrtime.bigint();
  const result = model.run();
  const solve = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(`status: ${result.modelStatus === 7 ? "Optimal" : `code ${result.modelStatus}`}`);
  const x = model.getSolution().colValue;
  console.log(`x: ${Array.from(x).join(" ")}`);
  let nodes = 0;
  try {
    nodes = model.info.get("mip_node_count");
  } catch (e) {
    nodes = 0;
  }
  console.log(`nodes: ${nodes}`);
  console.log(`solve: ${solve.toFixed(3)}`);
} catch (e) {
  console.log(`error: ${e && e.message ? e.message : e}`);
  code = 1;
} finally {
  model.dispose();
}
process.exit(code);
