// Clique rows that another row implies, and the plain row deletion of the
// linked form.
//
// A clique row is a '<' row over binary columns that allows at most one of
// its literals to be 1 (the literal of a column with a positive coefficient
// is x_j, with a negative one 1 - x_j).  When another row holds every one
// of these literals with a coefficient of the same sign and is so tight
// that any two of them at 1 would violate it, the clique row is redundant
// and goes.  No reduction record is written: the remaining rows imply the
// removed one, so a primal postsolve needs nothing; the working model's
// counts.rows_implied_removed flag says that it happened.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct Timer;

// Removes the clique rows implied by other rows, over the pending rows of
// the current list set (widened by two steps).  timer may be null (no
// limit).  0, 10001 when memory runs out, or the code of
// presolve_log_progress or presolve_check_stop, unchanged.
int presolve_clique_subsumption(PresolveModel *pm, Env *env, Timer *timer);

// Deletes row r from the linked form: every live entry is deleted (its
// column loses one entry), the row length becomes -2 and counts.rows_removed
// grows by one.  Neither the worklist, the activity data, the right-hand
// side nor the reduction log are touched.  Returns r.
int32_t presolve_remove_row_linked(PresolveModel *pm, int32_t r);
