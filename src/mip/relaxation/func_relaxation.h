// Function constraints in the MIP search: the node refresh of their
// relaxation blocks (entries of kind PRODUCT_ENTRY_FUNCTION of the
// product-term map) and the linearization cuts at a point, tangents of f
// at the graph point nearest to the point on a piece of the bounds where
// the tangent is valid (cut type CUT_OA_ROW).
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct ProductRelaxation;
struct ProductTermEntry;
struct ProductTermMap;
struct WorkCounter;

// Queues the coefficients of entry e (a function entry) for the bounds
// lb/ub and sets its loose and changed flags (dlb/dub: the search
// domain); the work of the rows goes to work.  0 or 10001.
int func_relax_refresh_entry(Env *env, const ProductTermMap *map, ProductRelaxation *relax,
                             const ProductTermEntry *entry, int32_t e, const MipSearch *search,
                             const double *lb, const double *ub, const double *dlb,
                             const double *dub, WorkCounter *work);

// The univariate function constraints of the search's model that the LP
// point x violates by more than FeasibilityTol and whose argument is not
// fixed by lower/upper, into NodeLpData::violated_nlfunc
// (violated_nlfunc_count), and their argument columns after the `listed`
// candidates (nlfunc_candidate_count), for spatial branching.  0 or 10001.
struct NodeLpData;
int nlfunc_rows_list_violated(const MipSearch *search, const double *x, const double *lower,
                              const double *upper, NodeLpData *data, int32_t listed,
                              WorkCounter *work);

// The cut a x + b y <= rhs of function constraint c of the search's model
// at point, over the search domain's bounds of its argument; rhs 1e101
// (and a, b 1e101) when there is none.  force: skip the violation test.
void nlfunc_cut_at_point(Env *env, int32_t c, const MipSearch *search, const double *point,
                         double *a, double *b, double *rhs, int force, WorkCounter *work);

// For every function constraint of the search's model the cut at point,
// scaled so that its larger coefficient has magnitude 1, added when it is
// violated by more than min_violation (always with force 1) and both
// scaled coefficients exceed 1e-6: to dest's deferred buffer, or without
// dest to the search's cut manager (force 1: into the next LP).  Force 2
// takes the cut of every constraint, also one the point meets within
// FeasibilityTol, and keeps only those violated by more than
// min_violation.  *count grows by the
// cuts added, also on failure.  0 or the error of a cut addition.
int nlfunc_separate_cuts(Env *env, MipNode *dest, MipSearch *search, const double *point,
                         int force, double min_violation, int32_t *count, WorkCounter *work);
