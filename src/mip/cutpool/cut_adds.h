// Adding cuts: building a PoolCut from a separator's row, adding it to a
// cut pool, handing a buffered cut to the search's cut manager, and the
// activation of stored cuts that the relaxation violates.
#pragma once

#include <cstdint>

struct CutPool;
struct Env;
struct MipSearch;
struct PoolCut;
struct WorkCounter;

// A new cut of len entries (ind, val), sense, rhs and type.  0 or 10001
// (*out null).
int pool_cut_build(Env *env, int32_t len, const int32_t *ind, const double *val, char sense,
                   double rhs, int32_t type, PoolCut **out);
// Adds the cut to a plain pool (a node's buffered cuts, the cut manager's
// pools before it indexes them), which then owns it: no normalisation,
// no index; an exact copy of a held cut is freed instead (*added 0).
// 0 or 10001 (the cut freed).  cut_pool_add (cut_pool.h) is the indexed
// form with the duplicate test.
int cut_pool_take(Env *env, CutPool *pool, PoolCut *cut, int *added);
// Offers a row to the search's cut manager, which refuses, strengthens,
// tests and files it in the right pool; the caller keeps its arrays (the
// manager copies them).  *nchanged (may be null) receives the number of
// bound changes the row's propagation made.  0 or an error code; a
// refused row is not an error.
int add_cut_with_strengthening(MipSearch *search, int32_t len, const int32_t *ind,
                               const double *val, char sense, double rhs, int32_t type,
                               int32_t rank, int32_t readd, int32_t lazy, int32_t direct,
                               int32_t lazy_level, int32_t *nchanged, WorkCounter *work);
// Activates the stored cuts at the listed positions (list null: all)
// that the current relaxation point violates; *activated counts them.
int cut_manager_activate_violated(MipSearch *search, const int32_t *list, int32_t count,
                                  int32_t *activated, WorkCounter *work);
