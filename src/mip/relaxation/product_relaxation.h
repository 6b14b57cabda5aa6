// The rows of the search's LPs whose coefficients depend on column bounds
// (McCormick rows of bilinear constraints, linearization rows of function
// constraints, adaptive big-M rows of a binary and a continuous column),
// the map that lists them per search, and the per-relaxation state that
// recomputes them for every node's bounds.  Also the search's tests on its
// bilinear constraints and the tightened senses of its quadratic and
// bilinear constraints.
//
// The map belongs to one MipSearch: it is built during root processing
// (product_map_build before the root NodeRelaxation exists, the adaptive
// rows after) and only read afterwards.  A ProductRelaxation belongs to one
// NodeRelaxation and is used by the thread working with it.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"


struct Env;
struct IndexSet;
struct MipSearch;
struct MipWorker;
struct Model;
struct ModelData;
struct NodeRelaxation;
struct WorkCounter;

enum : int32_t {
    PRODUCT_ENTRY_ADAPTIVE = 0,  // one row x <= bound switched by a binary
    PRODUCT_ENTRY_BILINEAR = 1,  // the McCormick rows of a bilinear constraint
    PRODUCT_ENTRY_FUNCTION = 2,  // the linearization rows of a function constraint
};

// One row group; its rows are consecutive from first_row.
struct ProductTermEntry {
    int32_t kind;
    int32_t first_row;
    // Adaptive: the binary column; bilinear: the constraint; function: the
    // function constraint (indices of the search's model).
    int32_t index;
    // Bilinear: the factors' coefficients inside the linear part.
    double x_lin_coef;
    double y_lin_coef;
    // Adaptive: the continuous column, whether the scaled binary
    // coefficient is positive, '<' (bounds it from above) or '>'.
    int32_t column;
    int32_t positive;
    char sense;
    double tight_bound;  // the bound in the binary's restricting state
    double build_lb;     // search-domain bounds of the column when made
    double build_ub;
    double orig_binary_coef;
    double orig_rhs;
    double cont_coef_abs;
};

struct ProductTermMap {
    int32_t column_count = 0;
    int32_t entry_count = 0;
    int32_t entry_capacity = 0;
    int32_t row_map_length = 0;
    int32_t *row_map = nullptr;  // per LP row: its entry, -1 none
    ProductTermEntry *entries = nullptr;
    // Entries grouped by column; absent until built, released by appends.
    int64_t *column_starts = nullptr;  // column_count + 1
    int32_t *column_entries = nullptr;
    // The search model's own column bounds, against which an entry's
    // coefficients count as changed.
    double *model_lb = nullptr;
    double *model_ub = nullptr;
    int32_t blocks_listed = 0;     // the bilinear and function entries are in
    int32_t adaptive_scanned = 0;  // the adaptive rows were looked for
    // The rows of the search's model in which the relaxation slack column
    // has a nonzero (its coefficient and the row's right-hand side), with
    // their other terms in slack_beg/slack_cols/slack_vals: what the slack
    // value of a point needs, read once at the root.
    int32_t slack_row_count = 0;
    double *slack_coef = nullptr;
    double *slack_rhs = nullptr;
    int64_t *slack_beg = nullptr;
    int32_t *slack_cols = nullptr;
    double *slack_vals = nullptr;
    // Per column, how much an error in it grows on its way into the
    // model's other columns: the largest |a_c| / max |a_k| (k != c) over
    // the linear rows holding c, at least 1.  An auxiliary column that a
    // row scales up (y - 1000 z = 0) carries the error of its product or
    // function relation into y 1000-fold, so that relation is held to the
    // tolerance divided by this.  Absent until the map is built.
    double *error_growth = nullptr;
};

// Queued changes of the LP model.
struct ProductRelaxQueue {
    int32_t coef_count = 0;
    int32_t coef_capacity = 0;
    int32_t *coef_rows = nullptr;
    int32_t *coef_columns = nullptr;
    double *coef_values = nullptr;
    int32_t rhs_count = 0;
    int32_t rhs_capacity = 0;
    int32_t *rhs_rows = nullptr;
    double *rhs_values = nullptr;
};

struct ProductRelaxation {
    int32_t entry_count = 0;
    // loose: the entry's coefficients rest on bounds tighter than the
    // search domain's (they hold in the current subtree only); changed:
    // they differ from those of the search's model.
    uint8_t *loose = nullptr;
    uint8_t *changed = nullptr;
    IndexSet *dirty = nullptr;  // entries to recompute
    double *seen_lb = nullptr;  // per column, the bounds last marked at
    double *seen_ub = nullptr;
    ProductRelaxQueue queue;
};

// Map.
int product_map_create(Env *env, ProductTermMap **map, int32_t column_count);
void product_map_free(Env *env, ProductTermMap **map);
int product_map_grow_rows(Env *env, ProductTermMap *map, int32_t n);
int product_map_build(Env *env, MipSearch *search, WorkCounter *work);
int product_map_add_adaptive_rows(Env *env, NodeRelaxation *relaxation, MipSearch *search,
                                  WorkCounter *work);
int product_map_append(Env *env, ProductTermMap *map, const ProductTermEntry *entry);
int product_map_add_product(Env *env, ProductTermMap *map, const MipSearch *search,
                            int32_t first_row, int32_t end_row, int32_t i);
int product_map_add_function(Env *env, ProductTermMap *map, int32_t first_row, int32_t end_row,
                             int32_t j);
int product_map_add_adaptive(Env *env, ProductTermMap *map, const MipSearch *search, int32_t row,
                             double binary_coef, double rhs, double cont_coef_abs, int32_t binary,
                             int32_t column, int32_t positive, char sense, double tight_bound);
int product_map_build_column_index(Env *env, ProductTermMap *map, const MipSearch *search,
                                   WorkCounter *work);

// Raises x[slack] (the search model's relaxation slack column) so that
// every row of the search's model with a slack nonzero holds at x, as
// relax_slack_col_value does, from the rows the map read at the root.
void product_map_slack_value(const ProductTermMap *map, const MipSearch *search, double *x);
// The tolerance to which a product or function relation defining column c
// must hold: tol over the column's error growth (tol itself on a null map
// or an unknown column).
double product_map_relation_tol(const ProductTermMap *map, int32_t c, double tol);
// The tolerance of bilinear constraint k of the model: that of the
// tightest column of its linear part.
double product_map_bilinear_tol(const ProductTermMap *map, const ModelData *d, int32_t k,
                                double tol);

// Queries (all safe on a null map).
int32_t product_map_count(const ProductTermMap *map);
int32_t product_map_entry_kind(const ProductTermMap *map, int32_t e);
void product_map_entry_info(const ProductTermMap *map, int32_t e, int32_t *first_row,
                            int32_t *index, int32_t *column, double *value);
int32_t product_map_entry_index(const ProductTermMap *map, int32_t e);
const int64_t *product_map_column_starts(const ProductTermMap *map);
int product_map_has_row(const ProductTermMap *map, int32_t row);
int product_row_relax_loose(const ProductTermMap *map, const NodeRelaxation *relaxation,
                            int32_t row);
int product_row_relax_changed(const ProductTermMap *map, const NodeRelaxation *relaxation,
                              int32_t row);

// Relaxation.
int product_relax_create(Env *env, ProductRelaxation **relax, const MipSearch *search,
                         WorkCounter *work);
int product_relax_create_empty(Env *env, ProductRelaxation **relax, int32_t n);
void product_relax_free(Env *env, ProductRelaxation **relax);
// Put the entries of the columns whose bounds moved by more than 1e-10
// since they were last marked into dirty.
void product_relax_mark_bounds(ProductRelaxation *relax, const ProductTermMap *map,
                               const double *lb, const double *ub, WorkCounter *work);
// The same for a list of bound changes: sense '<' an upper bound, '>' a
// lower bound, anything else both.
void product_relax_mark_changes(ProductRelaxation *relax, const ProductTermMap *map, int32_t n,
                                const int32_t *columns, const char *senses,
                                const double *values, WorkCounter *work);
// Recomputes the dirty entries for lb/ub and hands the changes to the
// relaxation's LP model: the coefficients in one KSMXchgcoeffs call, then
// the right-hand sides; they take effect at the LP model's next update.
int product_relax_refresh(Env *env, const ProductTermMap *map, ProductRelaxation *relax,
                          NodeRelaxation *relaxation, const MipSearch *search, const double *lb,
                          const double *ub, WorkCounter *work);
int product_relax_queue_coef(Env *env, ProductRelaxation *relax, int32_t row, int32_t column,
                             double value);
int product_relax_queue_rhs(Env *env, ProductRelaxation *relax, int32_t row, double value);
int product_relax_flush(Env *env, ProductRelaxation *relax, Model *model, WorkCounter *work);

// Marks and refreshes the relaxation's rows for the bounds its LP model
// now holds (columns of the search's model), before the LP is solved.
// Nothing without a ProductRelaxation.
int product_relax_node_refresh(NodeRelaxation *relaxation, const double *lb, const double *ub,
                               WorkCounter *work);
// The same after a list of bound changes (as product_relax_mark_changes)
// was applied to the LP model.
int product_relax_changes_refresh(NodeRelaxation *relaxation, int32_t count,
                                  const int32_t *columns, const char *senses,
                                  const double *values, WorkCounter *work);

// The first m rows of a model as a host states them (unscaled, '>' rows
// as they are): compressed rows beg/ind/val (beg[m] the nonzero count),
// senses and right-hand sides.
struct ProductModelRows {
    EnvArray<int> beg;
    EnvArray<int> ind;
    EnvArray<double> val;
    EnvArray<char> sense;
    EnvArray<double> rhs;
};
int product_read_rows(Model *model, int32_t m, ProductModelRows *rows);

// The range of d*x*y (a square when x = y) over the box lb/ub, bounds of
// magnitude 1e30 or more infinite; *min_inf / *max_inf mark an unbounded
// side.  A factor fixed at 0 makes the term 0.
void product_term_range(double d, int32_t x, int32_t y, const double *lb, const double *ub,
                        double *min, double *max, bool *min_inf, bool *max_inf);

// Tests on the bilinear constraints of a model (bounds over its columns).
int product_row_redundant(const Model *model, int32_t i, const double *lb, const double *ub,
                          WorkCounter *work);
int product_row_factor_fixed(const Model *model, int32_t i, const double *lb, const double *ub);
// Raises viol[i] to the violation at x of the McCormick rows of the side
// that a bilinear constraint's own sense leaves out but its tightened
// sense '=' adds, at the worker's node bounds.
int product_rows_relax_violation(Env *env, MipWorker *worker, const double *x, double *viol,
                                 WorkCounter *work);
// The number of map entries with a row of lp violated at x by more than
// tolerance.  0 or 10001.
int product_map_count_violated(Model *lp, const MipSearch *search, const double *x,
                               int32_t *count, double tolerance);

// The bilinear constraints of the search's model violated at the LP point
// x by more than the feasibility tolerance, listed into the node's LP data:
// NodeLpData::violated_bilinear (indices, violated_bilinear_count of them)
// and, after the fractional and SOS candidates, the factor columns of those
// rows that are not fixed by lower/upper (bilinear_candidate_count).
// Spatial branching reads these.  0 or 10001.
struct NodeLpData;
int product_rows_list_violated(const MipSearch *search, const double *x, const double *lower,
                               const double *upper, NodeLpData *data, int32_t listed,
                               WorkCounter *work);
// Makes room for n + 1 branching candidates in the node's LP data and marks
// in *seen (n entries) the columns among its first `listed` candidates, so
// that a listing of violated rows appends each factor column once.  0 or
// 10001.
int node_candidates_mark_listed(Env *env, NodeLpData *data, int32_t n, int32_t listed,
                                EnvArray<uint8_t> *seen);

// Tightened senses: one char per quadratic constraint, then one per
// bilinear constraint, '=' where dual arguments make the row tight at
// some optimum.
int mip_nonlinear_row_senses(Env *env, MipSearch *search, WorkCounter *work);
void add_product_term_locks(int32_t n, const int32_t *first, const int32_t *second,
                            const double *coefs, double sign, const double *lb, const double *ub,
                            int32_t *down, int32_t *up, WorkCounter *work);
// The row sum g*x + sum v*x_o*x_r <= rhs (linear: count, columns, values;
// products: count, first, second, values).
int nonlinear_row_forced_tight(int32_t num_linear, const int32_t *lin_cols,
                               const double *lin_vals, int32_t num_products,
                               const int32_t *prod_first, const int32_t *prod_second,
                               const double *prod_vals, double rhs, const double *lb,
                               const double *ub, const char *types, const int32_t *down,
                               const int32_t *up, WorkCounter *work);
