// Helpers shared by the files of the optimize entry points.
#pragma once

struct Env;
struct Model;

// Logs the "Kestrum Optimizer version ..." line alone (the batch entry
// prints it without the rest of the banner).
void optimize_print_version_line(Env *env);

// A probe for tests, called by optimize_run just before the internal
// optimize with the model as the algorithms see it (updates applied, Cutoff
// loosened, the objective limits of a maximization negated).  It returns
// OPTIMIZE_PROBE_CONTINUE to let the run go on, or the code the run ends
// with in place of the internal optimize.  Null outside tests.
constexpr int OPTIMIZE_PROBE_CONTINUE = -1;
typedef int (*OptimizeRunProbe)(Model *model);
extern OptimizeRunProbe optimize_run_probe;
