// The test of a candidate point against the lazy constraints of a search:
// the model rows that still wait outside its relaxation (the model-lazy
// pool) and the lazy cuts (the lazy pool: activated rows and rows from
// callbacks, which every accepted solution must satisfy as well); and the
// same rows against an unbounded direction of the relaxation.
#pragma once

struct MipSearch;

// Walks the waiting rows of the model-lazy pool in order.  A row that x
// violates by more than 1e-6 (in the scale it was added in) is moved at
// once when its level is 3 or more, or 2 with hold_level2 0; when the walk
// moved none but saw a violated row, the most violated one (the first on
// a tie) is moved.  Moving sets *found to 1; unless force is set or the
// search's root relaxation has been solved, the row stays where it is.
// Otherwise a copy of type CUT_LAZY joins the lazy pool, from which the
// next merge puts it into the relaxation, and the row is marked moved
// (lazy level -1).  A null x finds nothing.  0 or 10001.
int activate_violated_lazy_rows(MipSearch *search, const double *x, int hold_level2, int force,
                                int *found);

// 1 when a cut of the search's lazy pool that holds in the whole tree
// (with outside_lp_only, only one that is not a row of the relaxation) is
// violated at x by more than tol in the scale it was added in, else 0.
int lazy_cuts_violated(const MipSearch *search, const double *x, int outside_lp_only, double tol);

// 1 when a point of the search must also satisfy lazy constraints that its
// relaxation may lack: LazyConstraints is set (a callback states them), or
// rows wait in the model-lazy pool or were taken into the lazy pool.
int lazy_constraints_in_use(const MipSearch *search);

// The lazy rows of the search outside its relaxation that the direction
// ray leaves (ray holds the search's column count of entries, scaled to a
// largest magnitude of 1): a waiting row of the model-lazy pool, or a cut
// of the lazy pool that holds in the whole tree and is not a row of the
// relaxation, along which ray moves the row's activity to its wrong side
// by more than 1e-9 times the row's largest coefficient.  Such a waiting
// row is moved into the lazy pool at once (the relaxation was solved), for
// the next merge to put into the relaxation.  *left counts the rows the
// ray leaves, moved now or already in the lazy pool.  0 or 10001.
int take_lazy_rows_left_by_ray(MipSearch *search, const double *ray, int *left);
