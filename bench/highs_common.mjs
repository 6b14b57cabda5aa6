// What the HiGHS drivers of bench/ share: the npm package `highs` (a
// WebAssembly build, installed in bench/highs-js/ with `npm ci` there), the
// names of its model status codes, and the reading of a model file.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// The package lives in bench/highs-js/node_modules, not beside the scripts.
const require = createRequire(join(here, "highs-js", "package.json"));
const highsLoader = (await import(require.resolve("highs"))).default;

// A loaded instance of the solver; `options` go to the package's loader
// (e.g. `print` to receive the solver's log).
export async function loadHighs(options = {}) {
  return highsLoader(options);
}

export const STATUS = {
  0: "Not set", 1: "Load error", 2: "Model error", 3: "Presolve error", 4: "Solve error",
  5: "Postsolve error", 6: "Empty", 7: "Optimal", 8: "Infeasible",
  9: "Primal infeasible or unbounded", 10: "Unbounded", 11: "Bound on objective reached",
  12: "Target for objective reached", 13: "Time limit reached", 14: "Iteration limit reached",
  15: "Unknown", 16: "Solution limit reached", 17: "Interrupted by user",
};

// The model file's format ("lp" by its extension, else "mps") and its
// contents as readModel takes them; prints "error: ..." and exits with 1
// when the file cannot be read.
export function readModelFile(file) {
  const format = file.toLowerCase().endsWith(".lp") ? "lp" : "mps";
  try {
    const data = format === "lp" ? readFileSync(file, "utf8") : new Uint8Array(readFileSync(file));
    return { format, data };
  } catch (e) {
    console.log(`error: cannot read ${file}: ${e.message}`);
    process.exit(1);
  }
}
