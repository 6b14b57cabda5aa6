#!/usr/bin/env node
// The IIS of one infeasible MPS model by HiGHS from the npm package `highs`
// (installed in bench/highs-js/, npm ci there first), for bench/iis_compare.py:
//
//     node bench/highs_iis.mjs MODEL.mps [--time-limit SECONDS] [--strategy S] [--no-run]
//
// Runs the model, then getIis() with iis_strategy S (default 6: from the LP,
// made irreducible; bench/iis_compare.py --mip gives 22: also the relaxation
// of a MIP).  With --no-run getIis() is called without a solve before it: on
// a MIP the solve would be a whole branch and bound, which the IIS does not
// use.  Prints
//
//     status: MODEL_STATUS
//     iis: SECONDS  rows: R  bounds: B
//     members: {"rows": [[NAME, CODE, INDEX], ...], "cols": [[NAME, CODE, INDEX], ...]}
//
// where SECONDS is the time of run() (when made) and getIis() together, R the rows and
// B the column bounds in the IIS, CODE the bound code of each member
// (1 free, 2 lower, 3 upper, 4 both) and INDEX its position in the file.  The exit status is nonzero on an
// error.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "highs-js", "package.json"));
const highsLoader = (await import(require.resolve("highs"))).default;

const args = process.argv.slice(2);
const file = args[0];
let limit = 60;
let strategy = 6;
let solveFirst = true;
for (let i = 1; i < args.length; i++) {
  if (args[i] === "--time-limit") limit = Number(args[++i]);
  else if (args[i] === "--strategy") strategy = Number(args[++i]);
  else if (args[i] === "--no-run") solveFirst = false;
}
const highs = await highsLoader();
const model = highs.createModel();
let code = 0;
try {
  model.options.set({ output_flag: false, time_limit: limit, iis_strategy: strategy });
  model.readModel({ format: "mps", data: new Uint8Array(readFileSync(file)) });
  const t0 = process.hrtime.bigint();
  if (solveFirst) model.run();
  const iis = model.getIis();
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  let bounds = 0;
  for (const b of iis.colBound) bounds += b === 4 ? 2 : b === 2 || b === 3 ? 1 : 0;
  const rows = Array.from(iis.rowIndex, (r, k) => [model.getRowName(r), iis.rowBound[k], r]);
  const cols = Array.from(iis.colIndex, (c, k) => [model.getColName(c), iis.colBound[k], c]);
  console.log(`status: ${model.getModelStatus()}`);
  console.log(`iis: ${seconds.toFixed(4)}  rows: ${iis.rowIndex.length}  bounds: ${bounds}`);
  console.log(`members: ${JSON.stringify({ rows, cols })}`);
} catch (e) {
  console.log(`error: ${e && e.message ? e.message : e}`);
  code = 1;
} finally {
  model.dispose();
}
// Not process.exit(): that would cut a long line still being written to a pipe.
process.exitCode = code;
