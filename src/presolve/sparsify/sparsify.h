// Sparsification of the presolve working model: multiples of equality rows
// are added to other rows wherever one addition cancels clearly more
// entries of the target row than it creates.
//
// Inequality rows of 10 or more entries may first receive a slack column of
// their own (a x + s = b, s >= 0), so that they can serve as equality
// pivots; a slack that no combination spread into another row is taken out
// again at the end.  The feasible set, the objective and the values of the
// model's own columns do not change.  Each combination of an LP presolve
// that carries duals back writes a REDREC_SPARSIFY record (pivot, target,
// multiplier): the dual postsolve adds multiplier times the target row's
// dual to the pivot row's.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct Timer;

// The pass.  root_restarts and tree_restarts are the root MIP search's
// restart counters (restarts before any node since the last restart after a
// tree search, restarts after nodes were processed; 0 outside a restart).
// With PreSparsify -1 the pass first decides by shape tests and a trial run
// whether it is worth doing.  timer is the pass's own timer, running while
// the pass runs.  A model held in the array form is switched to the linked
// form for the pass and back before it returns.  0, 10001, or the code of
// the progress line, the stop test or a switch between the two forms.
int presolve_sparsify(PresolveModel *pm, Env *env, Timer *timer, int root_restarts,
                      int tree_restarts);

// The trial run on a private copy of the rows: every row of 10 or more
// entries acts as a pivot (an inequality row as if it had a slack).
// *removed receives the entries the pass would remove.  0; 1 when the
// copy's fill would pass 1.3 times nonzeros (*removed 0); 10001 or the code
// of the progress line or the stop test (*removed 0).  nonzeros is the
// caller's count of live entries.  The working model is not changed.
int presolve_sparsify_trial(PresolveModel *pm, Env *env, Timer *timer, int64_t nonzeros,
                            int64_t *removed);
