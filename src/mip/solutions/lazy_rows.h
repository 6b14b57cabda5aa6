// The test of a candidate point against the lazy constraints that the
// search still keeps outside its relaxation.
#pragma once

struct MipSearch;

// Moves the lazy rows that x violates into the cut manager's new-cut pool
// and sets *found to 1 when it found a violated one.  The search keeps no
// lazy pool (models with lazy constraints are not searched), so nothing
// is ever found.  Always 0.
int activate_violated_lazy_rows(MipSearch *search, const double *x, int hold_level2, int force,
                                int *found);
