// What a node's processing hands to the shared search state through the
// node's deferred buffer, and the merge that applies a buffer in one fixed
// order when the node is retired.  While the search runs a deterministic
// parallel phase, solutions, global bound changes, implications, cliques
// and substitutions found at a node are queued on it; outside a phase they
// act at once.  Cuts of separators and solutions posted by user callbacks
// always go through the buffer.
#pragma once

#include <cstdint>

struct CutOffer;
struct MipNode;
struct MipSearch;
struct Model;
struct WorkCounter;

// The smaller of the root pool's best objective and the objective of the
// node's last queued solution (the best it queued).
double node_best_known_obj(MipNode *node);
// Sets the buffer's cuts_held flag when the node has a buffer.
void node_deferred_buffer_hold_cuts(MipNode *node, int flag);

// A user callback's partial point of model's columns: completed under the
// root pool's cutoff and, when the completion is below it, queued on the
// node with *objective_out its objective in the model's sense; otherwise
// dropped with *objective_out 1e101.  0 or the first error.
int submit_callback_solution(MipNode *node, Model *model, const double *partial,
                             double *objective_out, WorkCounter *work);

// A separator's cut into the node buffer's pool; an exact copy of a cut
// held there is dropped.  The node must have a buffer (10002 otherwise).
int add_cut_to_pool(MipNode *node, int32_t len, const int32_t *ind, const double *val,
                    char sense, double rhs, int32_t type, WorkCounter *work);
// The same for a row that holds only in the subtree of owner, the node
// itself or a node on its path to the root: the held cut carries owner's
// number, and the merge files it local to that subtree.  A null owner or
// the search's root node makes this add_cut_to_pool.  A lazy type
// (CUT_LAZY, CUT_MODEL_LAZY) or an owner off the path is refused with
// 10003 and nothing held.
int add_local_cut_to_pool(MipNode *node, MipNode *owner, int32_t len, const int32_t *ind,
                          const double *val, char sense, double rhs, int32_t type,
                          WorkCounter *work);
// Either of the two for the offered row (its len, ind, val, sense, rhs,
// type and rank are read; model rows are rank 0, a cut derived from one
// row or cut one more than that row's): owner null files it like
// add_cut_to_pool, otherwise like add_local_cut_to_pool.  *added (may be
// null) is 1 when the buffer kept the cut, 0 when it dropped it as a copy
// of one it holds.
int add_ranked_cut_to_pool(MipNode *node, MipNode *owner, const CutOffer *offer, int *added,
                           WorkCounter *work);

// A global bound change (sense '<' upper, '>' lower): applied at once
// outside a phase, queued on the node inside one.  0, 10001 or the error
// of the domain.
int submit_global_bound_change(MipNode *node, int32_t column, char sense, double value);

// The implication "binary column at value implies bound on the bounded
// column": nothing unless it tightens the bounded column's current
// bounds; added to the implication table at once outside a phase, queued
// on the node inside one.
int submit_implication(MipNode *node, int32_t binary_column, char value, int32_t bounded_column,
                       char sense, double bound);

// A clique: added to the search's clique table at once outside a phase;
// inside one copied onto the node's buffer (nothing without a node).
int submit_clique(MipNode *node, MipSearch *search, int32_t size, const int32_t *literals);

// A substitution target = scale * column + offset, ignored unless
// 1 / KEST_PAR_AGGMULTLIMIT <= |scale| <= KEST_PAR_AGGMULTLIMIT: recorded in
// the search at once outside a phase; inside one queued on the node's
// buffer unless a substitution of the same target is queued already.
// *recorded is 1 when it was recorded or queued.
int submit_substitution(MipNode *node, int32_t column, int32_t target, double scale,
                        double offset, int *recorded);

// The merge of the node's buffer, in this order: queued solutions (each
// still below the root cutoff is checked), cuts (unless held), the
// activation of stored cuts, callback solutions, bound changes in list
// order, implications, cliques, substitutions, point signatures.  Every
// list ends empty; the first error stops the merge with the entries
// applied so far kept.  *activated and *cuts_added count what the cut
// manager activated and took.
int apply_node_deferred_buffer(MipNode *node, int32_t *activated, int32_t *cuts_added,
                               int32_t activation, WorkCounter *work);
// The callback-solution step of the merge: each posted point below the
// root cutoff in the original model is offered to the user's MIPSOL
// callback and, when accepted, stored in the original model's solution
// store and offered to the search.
int apply_callback_solutions(MipNode *node, WorkCounter *work);
