// Clique presolve of rows: the rows that changed since the last run are
// looked at through the cliques of the model (clique_extraction.h).  Under
// the rule that at most one member of each covering clique leaves its base
// bound, a row's minimum and maximum activity are tighter than the plain
// ones; with them the pass proves rows infeasible, removes redundant
// less-or-equal rows, tightens column bounds (a clique member that cannot
// be the one that moves stays at its base) and tightens the coefficients
// and right-hand sides of less-or-equal rows over columns of range 1.
// Bounds found are collected during the pass and applied at its end.
#pragma once

#include "runtime/work.h"

struct Env;
struct PresolveModel;

// Treats the pending rows of the current list set and their columns' rows
// (linked form; the activity data of those rows are refreshed first).
// Stops early, applying what it found, at the timer's limit (timer may be
// null) or when a stop is asked.  0; 3 when the model is infeasible
// (infeas.col or infeas.row names the culprit); 10001; or the code of
// the progress callback, the stop test or a fixing.
int presolve_clique_rows(PresolveModel *pm, Env *env, Timer *timer);
