// Merging of variable bound rows.
//
// A variable bound row ties a column t to a binary y through a two-entry
// '<' row a t + w y <= rhs in which one value of y pushes t to one of its
// bounds and the other leaves t its whole range.  With Q = rhs / a and
// v = ub_t - lb_t, the row is one when |w / a| = v and (within 1e-13):
//   code 1: a < 0, w > 0, Q = lb_t (t >= lb_t + v y): y = 1 forces t to ub_t;
//   code 2: a < 0, w < 0, Q = ub_t (t >= ub_t - v y): y = 0 forces t to ub_t;
//   code 3: a > 0, w > 0, Q = ub_t (t <= ub_t - v y): y = 1 forces t to lb_t;
//   code 4: a > 0, w < 0, Q = lb_t (t <= lb_t + v y): y = 0 forces t to lb_t.
//
// The pass looks at the pending binaries one by one.  Two rows on the same
// pair (t, y) are combined: a duplicate goes, t or y is fixed, or t is an
// affine function of y and is queued for substitution.  When one value k
// of y forces two or more columns, each longer '<' row made of y and those
// columns alone (each at the side where its forced bound gives its least
// contribution) is rewritten so that y = k forces the row to its least
// activity, while y = 1 - k leaves it as it was; the bound rows the
// rewritten row implies, also in the linear relaxation, are dropped, and a
// row the bound rows imply is dropped itself.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct PresolveModel;
struct Timer;

// The code (1 to 4, see above) of the row a t + w y <= rhs for the current
// bounds of t; 0 when it is no variable bound row.
int presolve_vub_code(const PresolveModel *pm, int32_t t, double a, double w, double rhs);

// The substitutions the pass queues: x_t = offset[t] + mult[t] * x_map[t]
// for the count columns in cols.  The arrays (num_cols entries each, map
// -1 for a column not queued) are made on the first queued substitution.
struct VubSubstList {
    int32_t count;
    EnvArray<int32_t> cols;
    EnvArray<int32_t> map;
    EnvArray<double> mult;
    EnvArray<double> offset;
};

// Queues x_t = constant + multiplier * x_y unless t is queued already.
// 0, or 10001 when the arrays cannot be made (nothing queued).
int presolve_vub_queue_subst(Env *env, int32_t num_cols, VubSubstList *list, int32_t t,
                             int32_t y, double multiplier, double constant);

// The pass over the pending columns of the current list set (widened by
// two steps).  timer may be null (no limit).  The substitutions queued are
// applied at the end, also when the timer, a stop request or a spent
// presolve budget ended the scan early.  0; 3 when a fixing proves the
// model infeasible; 10001 when memory runs out (what was changed before
// stays, and is valid); or the code of presolve_log_progress or
// presolve_check_stop (after the queued substitutions were applied).
int presolve_merge_vubs(Env *env, PresolveModel *pm, Timer *timer);
