// Adding cuts: building a PoolCut from a separator's row, adding it to a
// plain pool, the insertion path of the cut manager (refusal,
// strengthening, tests and filing), and the activation of stored cuts
// that the relaxation violates.
#pragma once

#include <cstdint>

#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_row_utils.h"  // drop_tiny_coefficients

struct CutPool;
struct Env;
struct MipNode;
struct MipSearch;
struct PoolCut;
struct WorkCounter;

// A new cut of len entries (ind, val), sense, rhs and type.  0 or 10001
// (*out null).
int pool_cut_build(Env *env, int32_t len, const int32_t *ind, const double *val, char sense,
                   double rhs, int32_t type, PoolCut **out);
// Adds the cut to a plain pool (a node's buffered cuts), which then owns
// it: no normalisation, no index; an exact copy of a held cut is freed
// instead (*added 0).  0 or 10001 (the cut freed).  cut_pool_add
// (cut_pool.h) is the indexed form with the duplicate test.
int cut_pool_take(Env *env, CutPool *pool, PoolCut *cut, int *added);

// The offer of a stored cut's row as it is held (its scale not applied),
// with the cut's type, rank and flags.
CutOffer cut_offer_of(const PoolCut *cut);

// Offers a row valid in the whole tree of the search to its cut manager,
// which refuses, strengthens over the search domain's bounds, tests and
// files it in the right pool.  *nchanged (may be null) receives the number
// of bound changes the row's propagation made.  0 or an error code; a
// refused row is not an error.
int add_cut_with_strengthening(MipSearch *search, const CutOffer *offer, int32_t *nchanged,
                               WorkCounter *work);
// The same for a row that holds in the subtree of node only (derived from
// the node's bounds or from rows valid there).  The strengthening steps use
// the node's bounds; the cut is stored local to the node, so it never
// tightens the search domain, never raises the search's bound, and enters
// the LP only at nodes of that subtree.  A null node, or the search's root
// node, makes this add_cut_with_strengthening.  A lazy row (lazy set, or of
// type CUT_LAZY or CUT_MODEL_LAZY) holds in the whole tree by its meaning:
// offered local to a node below the root it is refused with 10003
// (invalid argument) and nothing is stored.
int add_local_cut_with_strengthening(MipSearch *search, MipNode *node, const CutOffer *offer,
                                     int32_t *nchanged, WorkCounter *work);

// Offers a cut of the node's deferred buffer (its scale applied) to the
// search's cut manager: a global one through add_cut_with_strengthening,
// a local one as a cut of the node on the buffer node's path whose number
// it carries (dropped when the path has no such node).
int add_buffered_cut(MipSearch *search, MipNode *node, const PoolCut *cut, WorkCounter *work);

// Picks stored cuts that the node's LP point violates (the root's when the
// node has none) and appends them to the active pool; stored positions on
// the ascending skip list (nskip entries) stay out.  A local cut is taken
// only at nodes of its subtree.  *added (may be null) counts the cuts
// taken and *maxoaviol (may be null) receives the largest violation among
// the outer-approximation cuts taken.  0 or 10001.
int cut_manager_activate_violated(MipNode *node, int32_t nskip, const int32_t *skip,
                                  int32_t *added, double *maxoaviol, WorkCounter *work);
// The rule of a selection of violated cuts.
struct CutSelectRule {
    // The parallelism tolerance (0: pairs with a measure above 1.5 are
    // parallel) and the density factor (0: the default).
    double orth = 0.0;
    double dense = 0.0;
    int32_t mincount = 0;  // violated findings a cut needs before it is taken
    int32_t rootpass = 0;  // the root pass counter
    // The limits of the walk (-1 each: the defaults).
    int64_t maxrows = -1;
    int64_t maxnnz = -1;
    int64_t maxcount = -1;
    int64_t maxtotalnnz = -1;
    // Stored positions that stay out, ascending (nskip entries).
    int32_t nskip = 0;
    const int32_t *skip = nullptr;
};

// The selection itself, from any source pool into any target pool, at the
// point x (xinc the incumbent's, may be null) by the rule.  0 or 10001;
// nothing is transferred on failure.
int cut_pool_select_violated(MipNode *node, CutPool *source, CutPool *target, const double *x,
                             const double *xinc, const CutSelectRule *rule, int32_t *added,
                             double *maxoaviol, WorkCounter *work);
