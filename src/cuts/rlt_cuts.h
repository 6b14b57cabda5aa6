// The RLT separator (CUT_RLT): a linear row a x (s) b of the search's
// model, read in its '<' or '=' form, is multiplied by a bound factor
// alpha x_g + beta >= 0 of a column g (x_g - l_g >= 0 or u_g - x_g >= 0,
// scaled), and every product x_k x_g that arises is replaced by a linear
// expression that bounds it from the safe side: an identity of binaries
// (x_g^2 = x_g, the clique tables), a product relation (a single-product
// quadratic row, a product-term row, or an entry of root probing's
// product relations), a tangent or secant of a square, or a McCormick
// estimator over the node's bounds.  The rows worth multiplying are found
// from the product relations of g whose value the node's LP point
// violates.
//
// Senses.  Every row is read through its own sense: a '>' linear row is
// multiplied as -a x <= -b, and a '>' quadratic or product-term row gives
// the product relation of the opposite direction to its '<' twin.
//
// Validity.  The estimators, the reduced rows and the conditional
// strengthening read the node's bounds; a cut of a node below the root
// (or of a node whose bounds differ from the global ones) is filed local
// to that node and never reaches a global pool.
#pragma once

#include <cstdint>

#include "mip/cutpool/cut_pool.h"
#include "mip/search/plugin_tables.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

struct Env;
struct MipNode;
struct MipSearch;
struct NodeDomain;
struct ProductRelationStore;
struct WorkCounter;

// A product relation x * y (sense) sum coefs[k] x[cols[k]] + constant,
// written into arrays of the record (valid until the next relation).
struct RltRelation {
    int32_t x = -1;
    int32_t y = -1;
    char sense = '=';
    int32_t len = 0;
    const int32_t *cols = nullptr;
    const double *coefs = nullptr;
    double constant = 0.0;
};

// The state of the columns: last factor marks, clique pair states and the
// cache of the best relation per direction (0 '<', 1 '>').
struct RltColumnState {
    EnvArray<int32_t> factor_mark;  // g + 1 lower factor, -(g + 1) upper factor, 0 none
    EnvArray<int32_t> pair_state;   // 0 not looked up, -1 none, else 1 + 2 v + 4 w
    EnvArray<int32_t> pair_listed;  // columns with a pair state, to reset
    int32_t pair_listed_count = 0;
    EnvArray<int32_t> cache_partner[2];  // -1 empty
    EnvArray<int32_t> cache_id[2];       // relation identifier or -1
    EnvArray<double> cache_value[2];
};

// The reduced rows: per linear row and orientation (0 the row as read,
// 1 an equality row's negated reading) the entries that can move in the
// orientation's favour at the point, with the others at their bounds.
struct RltReducedRows {
    EnvArray<int64_t> begin[2];
    EnvArray<int32_t> length[2];
    EnvArray<double> rhs[2];
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    EnvArray<int32_t> candidate;  // per row: 1 while on the candidate list
    EnvArray<int32_t> cut_count;  // per row: cuts collected from it
    EnvArray<int32_t> list;       // the candidate rows in the order found
    int32_t list_count = 0;
};

// The conditional strengthening's domain (made on first use).
struct RltStrengthening {
    NodeDomain *domain = nullptr;
    int32_t fixed_column = -1;
    char fixed_sense = 0;  // '>' fixed to 1, '<' fixed to 0
    int32_t dead = 0;      // the domain proved infeasible: no more strengthening
};

struct RltWork {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    const double *lb = nullptr;  // the node's bounds over columns and row slacks
    const double *ub = nullptr;
    const double *x = nullptr;  // the point, columns then row slacks
    const char *types = nullptr;
    const ProductRelationStore *relations = nullptr;
    int32_t n = 0;
    int32_t m = 0;
    int32_t mq = 0;     // quadratic rows
    int32_t mp = 0;     // product-term rows
    int32_t level = 0;  // the class level
    RltColumnState columns;
    RltReducedRows rows;
    RltStrengthening strengthen;
    // Clique marks of the factor column in the search's two tables.
    EnvArray<int32_t> clique_marks[2];
    int32_t marks_set = 0;
    // Dense accumulator over the columns (0 untouched, 1e-200 a sum that
    // landed on 0) with its touched list.
    EnvArray<double> acc;
    EnvArray<int32_t> touched;
    int32_t touched_count = 0;
    // Scratch rows of n + 1 entries and the relation arrays.
    EnvArray<int32_t> row_cols;
    EnvArray<double> row_vals;
    EnvArray<int32_t> cut_cols;
    EnvArray<double> cut_vals;
    EnvArray<int32_t> rel_cols;
    EnvArray<double> rel_vals;
    CutPool pool;  // the collected cuts
};

// Separates at x (columns, then the slacks of the model rows) at node.
// *added grows by the number of cuts added to the node's buffer.  0,
// 10001, or an error of the cut store; a search limit ends the call with 0
// and nothing added.
int separate_rlt_cuts(MipNode *node, const double *x, int32_t *added, WorkCounter *work);

// Makes the record of one call over the search's model at x (a zeroed
// record with every array of the call).  0 or 10001 (*out null).
int rlt_work_new(MipSearch *search, MipNode *node, const double *x, RltWork **out);
// Frees the record, its pool, its domain and every array, and clears the
// pointer; a null record is ignored.
void rlt_work_free(Env *env, RltWork **record);

// The relation of an identifier: 0 .. mq - 1 the quadratic rows with one
// product term, mq .. mq + mp - 1 the product-term rows, from mq + mp on
// the entries of the product relations.  A '>' row reads as its negation.
// 0, or 10003 for an identifier that names no single-product relation.
int rlt_product_relation(RltWork *w, int32_t id, RltRelation *out, WorkCounter *work);

// The relation of the product x_i x_j that is tightest at the point in
// direction '<' (smallest upper value) or '>' (largest lower value), its
// value in *value; -1 (and +-1e100) when there is none.  Cached per column
// and direction.
int32_t rlt_best_product_relation(RltWork *w, int32_t i, int32_t j, char direction,
                                  double *value, WorkCounter *work);

// Offers the relation of x_k x_g for the factor alpha x_g + beta: when the
// point violates it, the linear rows of k that may give a violated cut
// join the candidate list.
void rlt_collect_candidate_rows(RltWork *w, int32_t k, int32_t g, const RltRelation *rel,
                                double alpha, double beta, WorkCounter *work);

// The factor alpha x_g + beta a row is multiplied by.
struct RltFactor {
    int32_t g = -1;
    double alpha = 0.0;
    double beta = 0.0;
};

// A row read for a product: sum vals[k] x[cols[k]] (sense) b over len
// entries, times mu; row is the model row (-1 none).
struct RltRowRead {
    int32_t row = -1;
    int32_t len = 0;
    const int32_t *cols = nullptr;
    const double *vals = nullptr;
    char sense = '<';
    double b = 0.0;
    double mu = 1.0;
};

// The cut of the row times the factor.  With found (test mode) *found
// becomes 1 when the cut is violated and nothing is added; without it the
// cut goes to the record's pool (row's cut count raised when row >= 0).
// strengthen first rewrites the row under the fixing of a binary g that
// the factor leaves (x_g = 1 for a lower factor, 0 for an upper one).  0,
// 10001, or an error of the row derivation or of the pool.
int rlt_row_times_factor(RltWork *w, const RltFactor *factor, const RltRowRead *source,
                         int strengthen, int *found, WorkCounter *work);

// The plugin row's exec: separate_rlt_cuts on the cut round's node at its
// LP point.
int rlt_separator_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                       WorkCounter *work);
