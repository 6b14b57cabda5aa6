// Bound tightening of the main presolve loop: column bounds moved onto the
// bounds that the pending rows' activities imply (linked form).
#pragma once

struct Env;
struct PresolveModel;

// Walks the pending rows of the current list set in list order.  For every
// live entry of a row whose coefficient is not too small for the row's
// activity range, the bounds the row implies for the entry's column are
// rounded (integer columns to integers) and taken when they gain enough;
// the row activities follow each change at once, so later entries and
// rows see it.  A column whose bounds meet is fixed there and removed.  With NumericFocus at least 1 a singleton row that forces
// its column to a bound is removed and the column fixed there.
// Semi-continuous columns keep their bounds (their domain is not the
// interval the rows see).  0; 3 infeasible (infeas.row for a row that
// cannot reach its right-hand side, infeas.col for crossed bounds); the
// non-zero result of a fixing, of the progress line or of the stop test.
// Bounds changed before a return stay changed.
int presolve_bound_tightening(PresolveModel *pm, Env *env);
