// The warm start of a helper search: what the owner hands the helper's
// copy when it creates it (its root basis, its cuts, its root LP
// iterations and cut levels), and the set-up of the helper's root from
// them inside the helper's own search.
#pragma once

struct HelperSearch;
struct MipNode;
struct MipSearch;
struct NodeRelaxation;

// Owner's side, on the owner's thread before the helper's thread starts:
// the owner's root LP iterations and cut levels, and for the kinds that
// start from the owner's root (1 to 7) a copy of the root node's basis
// and the owner's cuts as imported rows of the copy (the stored pool, LP
// cuts first, for kind 3; the cuts in the LP for the others), which the
// helper's search loads into its LP.  0 or 10001.
int helper_warm_start_prepare(HelperSearch *h, MipSearch *search);

// Helper's side, in the root re-solve of a helper's search before the
// root is solved, while the root node has no basis of its own.  With the
// owner's basis at hand: when the search's model has fewer columns than
// the copy or the relaxation fewer rows than the basis covers, the
// owner's root does not fit and *ended is set (the helper stops its
// search as interrupted); with equal columns the basis becomes the root
// node's (rows beyond it basic) and *owner_iterations the owner's root LP
// iterations, which the caller makes the search's after the solve (-1
// otherwise); kinds 1, 4, 5 and 6 take the owner's cut levels without the
// implied, GUB cover, MIP separation, mod-k, lift-and-project and master
// knapsack classes and cut lifting.  The basis copy is freed.  Nothing
// outside a helper's search.  0 or 10001.
int helper_root_setup(MipSearch *search, MipNode *node, const NodeRelaxation *relaxation,
                      double *owner_iterations, int *ended);

// After the first root solve of a helper that started from its owner's
// basis: the owner's root LP iterations (owner_iterations, as
// helper_root_setup gave them) become the search's; own_iterations are
// the solve's own.
void helper_root_solved(MipSearch *search, double owner_iterations, double own_iterations);

// Frees the basis copy of h when the helper's thread did not (after the
// join).
void helper_warm_start_free(HelperSearch *h);
