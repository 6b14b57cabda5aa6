// Cuts of the boolean quadric polytope on the products of two columns
// that the search knows: the product relations of the root
// (mip/propagation/product_relations.h), x * y (sense) W with W linear,
// and the products of binaries that the clique tables imply (x + y <= 1:
// product 0; x <= y: product x; x + y >= 1: product x + y - 1).  Every
// column is a node of a graph, every known product an edge; triangles of
// the graph whose clique inequality (with complemented variables) is
// violated at the LP point, once every product is replaced by its linear
// expression, give cuts of type CUT_BQP.  When the PSD class is on the
// same graph feeds the moment-matrix cuts of psd_cuts.h.
//
// The cuts are scaled by the node's bounds: below the root they go local
// to the node's subtree.
#pragma once

#include <cstdint>

#include "mip/cutpool/cut_pool.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

struct Env;
struct MipNode;
struct MipSearch;
struct ProductRelationStore;
struct CutAskCall;
struct SeparatorCall;
struct SeparatorPlugin;
enum PluginOutcome : int32_t;

// Pair entries of a node set: an edge index (0 or more), the negated
// clique relation code (-1 product 0, -2 product of the earlier node, -3
// product of the later node, -4 sum minus one) or BQP_PAIR_UNKNOWN.  The
// pair (a, b), a < b, of a set sits at position a + b (b - 1) / 2.
constexpr int32_t BQP_PAIR_UNKNOWN = -5;
constexpr int32_t BQP_MAX_SET = 10;
constexpr int32_t BQP_MAX_PAIRS = BQP_MAX_SET * (BQP_MAX_SET - 1) / 2;

// The product graph of one call.  Nodes are the columns numbered by
// decreasing fractionality; edges are stored in blocks by their lower
// node, sorted by the higher node.
struct BqpGraph {
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    Env *env = nullptr;
    const ProductRelationStore *relations = nullptr;
    const double *x = nullptr;   // the point (columns first)
    const double *lb = nullptr;  // the node's bounds
    const double *ub = nullptr;
    const char *types = nullptr;
    int32_t ncols = 0;
    int32_t bqp_on = 0;
    int32_t psd_on = 0;
    // 2: triangles are grown into larger sets; 1: only violated ones while
    // the budget is less than half spent; 0: never.
    int32_t extend = 0;
    EnvArray<int32_t> column_to_node;
    EnvArray<int32_t> node_to_column;
    EnvArray<double> scaled_value;  // per node
    int32_t edge_count = 0;
    EnvArray<int32_t> edge_start;  // per node plus one
    EnvArray<int32_t> edge_second;
    EnvArray<char> edge_sense;
    EnvArray<double> edge_value;      // scaled product value
    EnvArray<double> edge_violation;
    EnvArray<int32_t> edge_product;   // relation of the store
    EnvArray<int32_t> edge_alive;     // 0 once removed
    // Work arrays over the columns: index list, coefficients (dense, zero
    // between uses) and a mark.
    EnvArray<int32_t> scratch_index;
    EnvArray<double> dense;
    EnvArray<double> out_coef;
    EnvArray<int32_t> in_list;
    // The cuts found in this call, before the selection.
    CutPool pool;
    Timer budget;
    WorkCounter *work = nullptr;
};

// Adds c to the dense entry of column col, appending col to indices
// (*count their number) on its first touch; an entry that becomes exactly
// 0 is kept as 1e-100 so that the list and the vector stay in step.
void bqp_dense_add(BqpGraph *g, int32_t *count, int32_t *indices, double *dense, int32_t col,
                   double c);
// The linear expression of relation r (x * y (sense) W) times multiplier
// added to the dense vector over columns (new columns appended to
// indices, *count their number), its constant to *constant.  A
// coefficient that becomes exactly 0 is kept as 1e-100 so that the list
// and the vector stay in step.
void bqp_add_product_expression(BqpGraph *g, int32_t *count, int32_t *indices, double *dense,
                                double *constant, int32_t r, double multiplier);
// W of relation r at the point.
double bqp_product_value(const BqpGraph *g, int32_t r);
// Turns the dense row (indices, count entries) into the cut
// sum c x <= rhs: columns of magnitude at most 1e-13 are dropped, fixed
// columns moved into rhs at their lower bound, the dense entries reset to
// 0; a cut violated by 1e-4 or more at the point goes into the graph's
// pool with the given type and rank 1.  0 or the pool's error.
int bqp_add_local_cut(BqpGraph *g, int32_t count, int32_t *indices, double *dense, double rhs,
                      int32_t type);

// For a set of n nodes with scaled values s and per pair a lower and an
// upper bound [L, U] of the scaled product (pair order as above), the
// clique inequality alpha sum x~ - sum X~ <= alpha (alpha + 1) / 2 of
// largest violation among the masks searched: *mask bit v for node v
// complemented, *alpha, and the violation (returned).  all_binary lets
// alpha grow past 1.
double bqp_best_clique_inequality(int32_t n, const double *s, const double *lower,
                                  const double *upper, int all_binary, int32_t *mask,
                                  int32_t *alpha);

// Examines the triangle (i, j, k) of nodes: e_ij its edge, e_ik and e_jk
// edges or -1, code_ik and code_jk clique relation codes 1 to 4 or 0.
// Adds the best clique inequality as a cut or, when none is violated
// enough and the PSD class is on, tries the moment-matrix cut of the set.
int bqp_extend_and_cut(BqpGraph *g, int32_t e_ij, int32_t e_ik, int32_t e_jk, int32_t code_ik,
                       int32_t code_jk, int32_t i, int32_t j, int32_t k);

// Separates BQP (bqp_on) and PSD (psd_on) cuts at x (columns, then row
// slacks) and adds the selected ones to the node's deferred buffer; *count
// rises by the cuts added.  0, 10001 or the error of adding a cut; a limit
// ends the search quietly and what was found is still added.
int separate_bqp_cuts(MipNode *node, const double *x, int32_t bqp_on, int32_t psd_on,
                      int32_t *count, WorkCounter *work);

// The exec of the separator row (CUT_BQP): the round's variant bit 0
// switches the BQP cuts, bit 1 the PSD cuts.
int bqp_separator_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                       WorkCounter *work);
// The row's test in the cut loop: BQP and PSD in one call, asked while
// either is on, with the variant bit of each switch.
int bqp_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask);
