// The barrier's iteration history and best iterate.
//
// Every iteration stores its objective values, residual norms and
// complementarity at entry iter of the eight history arrays of the work
// record (hist.pobj, hist.pres, hist.pres_raw, hist.dobj, hist.dres,
// hist.dres_raw, hist.mu of mu_tau, hist.complementarity of mu), keeps the running
// minima of the residual norms and of the complementarity, and saves the
// iterate as the best one when it beats the saved best.  The termination
// tests and the restart test read the histories; when a run ends without a
// clean optimum the main loop falls back to the saved best iterate.
#pragma once

#include <cstdint>

struct BarrierWork;
struct Env;

// Records iteration iter of work (iter >= 0):
//  - grows the eight history arrays by 100 entries (contents kept) when
//    iter has reached hist.cap, as often as needed;
//  - stores pobj, pres, pres_raw, dobj, dres, dres_raw, mu_tau and mu at
//    entry iter and lowers the running minima with them;
//  - when force is set, or barrier_is_better_iterate of kind 0 answers yes,
//    saves the iterate divided by tau into best.xs (columns, lower bounds
//    above -1e30 added back on the columns from cone_vars on, which run
//    shifted to a zero lower bound; then the row slacks), best.y, best.z
//    (columns and row slacks) and best.w (upper-bound duals), and sets
//    best.iter = iter;
//  - when barrier_is_better_iterate of kind 1 answers yes, sets
//    best.iter2 = iter.
// 0; 10001 when the history cannot grow (nothing recorded: hist.cap, the
// stored entries and the minima as they were); 10002 for a null record;
// 10003 for iter < 0.
int barrier_record_iteration(Env *env, BarrierWork *work, int force);

// Whether iteration iter beats the saved best: kind 0 compares with
// best.iter on the scaled residual histories (hist.pres, hist.dres,
// min_pres, min_dres) and hist.mu; kind 1 with best.iter2 on the raw
// residuals (hist.pres_raw, hist.dres_raw, min_pres_raw, min_dres_raw) and
// hist.complementarity.  Entry iter must be recorded.  1 when there is no best yet,
// when the larger of its relative residual and scaled complementarity
// exceeds the current one's by more than 1e-10, or when the current
// complementarity is far below the best's (a tenth with the residual within
// ten times the smallest seen, or a hundredth with it within a hundred
// times); 0 otherwise, also when a current value is not a number.
int barrier_is_better_iterate(const BarrierWork *work, int kind);
