// Construction of the probing workspace from the selected rows of the
// PresolveModel and the GUB pieces, its initial activity bounds, the size
// estimate, the worker copies and the piece bounds.
//
// The rows are built in one counting pass and one filling pass over the
// selected rows, so that the entry arrays are allocated once at their exact
// size and nothing can fail while the PresolveModel's zeroed scratch
// (scratch.dim_zero_f64) holds a scattered row.
#include "presolve/probing/probe_build.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "model/model_hooks.h"
#include "model/row_matrix.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_entry_order.h"
#include "presolve/probing/probe_propagate.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sparse_transpose_rows.h"

// A worker copy starts as a flat copy of the main workspace's record.
static_assert(std::is_trivially_copyable_v<ProbeWorkspace>,
              "worker copies are made by copying the record");

namespace {

// A bound at or beyond this magnitude is infinite for activities.
constexpr double BOUND_INF = 1e30;
// The activity range of an entry with an infinite bound.
constexpr double RANGE_INF = 1e100;
// A row coefficient that a piece entry stands for must match the piece's
// multiple of it within this relative tolerance (else the row keeps its
// plain entries).
constexpr double PIECE_MATCH_TOL = 1e-9;

// Work charged by the construction (per row, entry or piece).
constexpr double WORK_PM_ROW = 1.0;
constexpr double WORK_SEL_ROW = 5.0;
constexpr double WORK_PLAIN_ENTRY = 5.0;
constexpr double WORK_GUB_SCATTER = 3.0;
constexpr double WORK_GUB_PIECE_ENTRY = 2.0;
constexpr double WORK_GUB_REF = 5.0;
constexpr double WORK_GUB_REST = 6.0;
constexpr double WORK_SEL_ROW_DONE = 6.0;
constexpr double WORK_PIECE_MEMBER = 5.0;
constexpr double WORK_PIECE_ROW = 7.0;
constexpr double WORK_PIECE_BOUNDS = 2.0;
constexpr double WORK_ORDER_ROW = 1.0;
constexpr double WORK_ACT_ENTRY = 4.0;
constexpr double WORK_ACT_ROW = 9.0;
constexpr double WORK_PIECE_SCAN = 4.0;
constexpr double WORK_QROW_LIN = 4.0;
constexpr double WORK_QROW_QUAD = 5.0;

// A negative code stands for the complement of column ~code: the shift then gives all ones and the
// xor flips the bits, so code -4 gives column 3 while code 3 stays 3. Column 0 has a complement
// code too, -1.
inline int32_t lit_col(int32_t code) { return code ^ (code >> 31); }

// The GUB index of PresolveModel row r, or -1.
inline int32_t gub_of_row(const ProbeGubPieces *gub, int32_t r) {
    if (gub == nullptr || gub->n_pieces <= 0 || gub->row_gub == nullptr || r >= gub->n_rows)
        return -1;
    return gub->row_gub[r];
}

// The live entries of row r in the order of its list.
int32_t live_len(const PresolveModel *pm, int32_t r) {
    return pm->row_len[r] > 0 ? pm->row_len[r] : 0;
}

// Where the entries of one selected row go: null outputs only count.
struct RowSink {
    // Both pointers are set or both are null, since put tests only col. The count n advances
    // either way, so one fill routine serves as the counter of the first pass and as the writer of
    // the second, where n is the next free position.
    int32_t *col;
    double *val;
    int64_t n;
    void put(int32_t j, double a) {
        if (col != nullptr) {
            col[n] = j;
            val[n] = a;
        }
        n++;
    }
};

// The entries of GUB row r (GUB index g): for each referenced piece the
// piece column with the multiplier of the member of largest |coefficient|,
// then the row's other entries.  A piece whose members do not all occur in
// the row with the piece's proportions is not used (its members stay plain
// entries).  sv is zero on entry and on return.
void fill_gub_row(const PresolveModel *pm, const ProbeGubPieces *gub, int32_t r, int32_t g,
                  int32_t n_cols, double *sv, RowSink *sink, WorkCounter *counter) {
    int64_t scattered = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        // Adding instead of assigning merges several nodes of one column into a single
        // coefficient. The sums depend on the row alone, so the counting and the filling pass put
        // the same number of entries.
        sv[e->column] += e->value;
        scattered++;
    }
    int64_t piece_entries = 0;
    for (int64_t q = gub->ref_start[g]; q < gub->ref_start[g + 1]; q++) {
        const int32_t k = gub->ref[q];
        const int64_t beg = gub->piece_start[k], end = gub->piece_start[k + 1];
        piece_entries += end - beg;
        int64_t best = -1;
        double best_abs = 0.0;
        for (int64_t p = beg; p < end; p++) {
            const double a = std::fabs(sv[lit_col(gub->pool_lit[p])]);
            if (a > best_abs) {
                best_abs = a;
                best = p;
            }
        }
        // With no member in the row there is nothing to replace, and a zero piece coefficient
        // would be the divisor on the next line. In both cases the members stay in sv for the loop
        // over the rest.
        if (best < 0 || gub->pool_val[best] == 0.0) continue;
        // For a row with 6x + 4y and a piece 3x + 2y, x is the largest member and m = 6 / 3 = 2. y
        // fits as well, since 4 - 2 * 2 = 0, and the two entries become one with coefficient 2 on
        // the piece column.
        const double m = sv[lit_col(gub->pool_lit[best])] / gub->pool_val[best];
        bool matches = true;
        for (int64_t p = beg; p < end && matches; p++) {
            const double a = sv[lit_col(gub->pool_lit[p])];
            // A zero fails even where the tolerance would accept it. It marks a member that the
            // row lacks or that an earlier piece of this row has taken, so no column is counted in
            // two pieces.
            matches = a != 0.0 && std::fabs(a - m * gub->pool_val[p]) <=
                                      PIECE_MATCH_TOL * std::max(1.0, std::fabs(a));
        }
        if (!matches) continue;
        // The piece row sets the piece column equal to the sum of its members, so m times that
        // column stands for the terms cleared here. Left in sv, they would be put a second time by
        // the loop below.
        for (int64_t p = beg; p < end; p++) sv[lit_col(gub->pool_lit[p])] = 0.0;
        sink->put(n_cols + k, m);
    }
    const int64_t refs = gub->ref_start[g + 1] - gub->ref_start[g];
    int64_t rest = 0;
    // Walks the list again to put what no piece took. Zeroing each value once it is put makes a
    // repeated column appear once and leaves sv all zero, which the scatter of the next GUB row
    // relies on.
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0 || sv[e->column] == 0.0) continue;
        sink->put(e->column, sv[e->column]);
        sv[e->column] = 0.0;
        rest++;
    }
    // A column whose entries cancelled leaves a scattered zero: nothing to
    // clear.
    if (sink->col != nullptr)
        work_counter_charge(counter, WORK_GUB_SCATTER * double(scattered) +
                                         WORK_GUB_PIECE_ENTRY * double(piece_entries) +
                                         WORK_GUB_REF * double(refs) +
                                         WORK_GUB_REST * double(rest));
}

// Copies nodes one for one, without merging repeated columns as GUB rows do. The counting pass
// reserves row_len entries for such a row, so its list must hold exactly that many nodes with a
// column >= 0, or the entry arrays would not fit.
void fill_plain_row(const PresolveModel *pm, int32_t r, RowSink *sink) {
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) sink->put(e->column, e->value);
}

// The piece row of piece k from position `at`: the piece column with -1,
// then the members (column, coefficient, complement flag), the members
// ordered by increasing signed coefficient.
void fill_piece_row(ProbeWorkspace *ws, const ProbeGubPieces *gub, int32_t k, int32_t at,
                    int32_t first_piece_entry, WorkCounter *counter) {
    uint8_t *neg = ws->piece_lit_neg + (at - first_piece_entry);
    ws->row_col[at] = ws->n_cols + k;
    ws->row_val[at] = -1.0;
    // The piece column has no complement, so its flag slot carries the piece's sense character
    // instead; presolve_probe_piece_bounds reads it back from there.
    neg[0] = static_cast<uint8_t>(gub->piece_sense[k]);
    double constant = 0.0;
    int32_t n = 0;
    for (int64_t p = gub->piece_start[k]; p < gub->piece_start[k + 1]; p++, n++) {
        const int32_t code = gub->pool_lit[p];
        ws->row_col[at + 1 + n] = lit_col(code);
        ws->row_val[at + 1 + n] = gub->pool_val[p];
        neg[1 + n] = code < 0 ? 1 : 0;
        // The constant is the piece's value when no literal is true: a complemented member then
        // sits at 1 and a plain one at 0. With coefficient 3 on x and 5 on the complement of y, x
        // = 0 and y = 1 give 5.
        if (code < 0) constant += gub->pool_val[p];
    }
    ws->piece_const[k] = constant;
    // The flags move along with the members, while the piece column stays in front.
    // presolve_probe_piece_bounds needs this order to find the extreme values by scanning from
    // both ends.
    row_sort_entries_binary_last_flags(n, ws->row_col + at + 1, ws->row_val + at + 1, neg + 1,
                                       ws->col_type, counter);
    work_counter_charge(counter, WORK_PIECE_MEMBER * double(n) + WORK_PIECE_ROW);
}

// Arrays of at least one element, zeroed; null on failure (rc set).
template <typename T>
T *alloc_n(Env *env, int64_t count, int *rc) {
    // A failure stays in rc and turns the later calls into no-ops that return null, so a run of
    // allocations needs only one check at its end.
    if (*rc != 0) return nullptr;
    T *p = env_calloc_n<T>(env, count);
    if (p == nullptr) *rc = ERR_OUT_OF_MEMORY;
    return p;
}

// Whether the quadratic-row propagation of node propagation is there to
// run quadratic rows.
bool qrow_hooks_ready() {
    const ModelHooks *hooks = model_hooks();
    return hooks != nullptr && hooks->node_propagation.propagate_quadratic_row != nullptr &&
           hooks->node_propagation.propagate_quadratic_row_grouped != nullptr &&
           hooks->node_propagation.qconstr_max_var_range != nullptr;
}

// The per-column work arrays and derived-bound lists of quadratic
// propagation; out_len is the room the longest quadratic row needs.
void alloc_qrow_work(Env *env, ProbeWorkspace *ws, int64_t n, int64_t out_len, int *rc) {
    QuadRowWork &w = ws->quad.work;
    w.var_list = alloc_n<int32_t>(env, n, rc);
    w.var_pos = alloc_n<int32_t>(env, n, rc);
    w.inf_count = alloc_n<int32_t>(env, n, rc);
    w.sq_coef = alloc_n<double>(env, n, rc);
    w.coef_lo = alloc_n<double>(env, n, rc);
    w.coef_hi = alloc_n<double>(env, n, rc);
    w.min_part = alloc_n<double>(env, n, rc);
    ws->quad.out_col = alloc_n<int32_t>(env, out_len, rc);
    ws->quad.out_lb = alloc_n<double>(env, out_len, rc);
    ws->quad.out_ub = alloc_n<double>(env, out_len, rc);
}

void free_qrow_work(Env *env, ProbeWorkspace *ws) {
    QuadRowWork &w = ws->quad.work;
    env_free_clear(env, w.var_list);
    env_free_clear(env, w.var_pos);
    env_free_clear(env, w.inf_count);
    env_free_clear(env, w.sq_coef);
    env_free_clear(env, w.coef_lo);
    env_free_clear(env, w.coef_hi);
    env_free_clear(env, w.min_part);
    env_free_clear(env, ws->quad.out_col);
    env_free_clear(env, ws->quad.out_lb);
    env_free_clear(env, ws->quad.out_ub);
}

// The room the derived-bound lists need: one entry per linear and two per
// product term of the longest quadratic row (at least one).
int64_t qrow_out_len(const PresolveModel *pm, int32_t n_qrows) {
    int64_t longest = 1;
    for (int32_t q = 0; q < n_qrows; q++) {
        // A product can yield bounds for both of its columns, hence the factor 2: 3 linear terms
        // and 2 products need 3 + 2 * 2 = 7 entries.
        const int64_t len = int64_t(pm->qc.lin_end[q] - pm->qc.lin_begin[q]) +
                            2 * int64_t(pm->qc.quad_end[q] - pm->qc.quad_begin[q]);
        longest = std::max(longest, len);
    }
    return longest;
}

// The quadratic rows' data: the per-column term lists, the row kinds, the
// work arrays and the initial activities with their largest column ranges.
int build_qrows(Env *env, PresolveModel *pm, ProbeWorkspace *ws, WorkCounter *counter) {
    const int32_t nq = ws->n_qrows, n_sel = ws->n_sel_rows;
    KSM_TRY(build_var_qconstr_lists(env, ws->n_cols, nq, pm->qc.lin_begin, pm->qc.lin_end,
                                    pm->qc.lin_col, pm->qc.lin_val, pm->qc.quad_begin,
                                    pm->qc.quad_end, pm->qc.quad_col1, pm->qc.quad_col2,
                                    pm->qc.quad_val, 0, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &ws->quad.col_start, &ws->quad.col_row,
                                    &ws->quad.col_partner, &ws->quad.col_coef));
    int rc = 0;
    ws->quad.row_kind = alloc_n<int32_t>(env, nq, &rc);
    alloc_qrow_work(env, ws, ws->n_cols, qrow_out_len(pm, nq), &rc);
    KSM_TRY(rc);

    // Row kinds: 1 when no column occurs in two terms; var_pos serves as
    // the marks and is cleared again at the row's columns.
    int32_t *mark = ws->quad.work.var_pos;
    for (int32_t q = 0; q < nq; q++) {
        int32_t kind = 1;
        const int32_t lb = pm->qc.lin_begin[q], le = pm->qc.lin_end[q];
        const int32_t qb = pm->qc.quad_begin[q], qe = pm->qc.quad_end[q];
        for (int32_t p = lb; p < le; p++) {
            if (mark[pm->qc.lin_col[p]] != 0) kind = 0;
            mark[pm->qc.lin_col[p]] = 1;
        }
        for (int32_t p = qb; p < qe; p++) {
            const int32_t i = pm->qc.quad_col1[p], k = pm->qc.quad_col2[p];
            // Both marks are tested before either is set, so a square counts as one occurrence of
            // its column: x + y * y has kind 1, while x + x * y has kind 0.
            if (mark[i] != 0 || mark[k] != 0) kind = 0;
            mark[i] = mark[k] = 1;
        }
        // Resetting only the row's own columns costs the row's length instead of n_cols. The next
        // row reads these marks, and the same work arrays go to the hook below.
        for (int32_t p = lb; p < le; p++) mark[pm->qc.lin_col[p]] = 0;
        for (int32_t p = qb; p < qe; p++) mark[pm->qc.quad_col1[p]] = mark[pm->qc.quad_col2[p]] = 0;
        ws->quad.row_kind[q] = kind;
        work_counter_charge(counter, 2.0 * (le - lb) + 4.0 * (qe - qb));
    }

    const NodePropagationHooks &hooks = model_hooks()->node_propagation;
    const QuadRowDomain dom{ws->lb, ws->ub, ws->col_type, BOUND_INF, ws->int_tol};
    for (int32_t q = 0; q < nq; q++) {
        // Slot n_sel + q of minact, maxact and row_max_range belongs to quadratic row q, although
        // index n_sel + k of row_start or row_sense is piece row k. Piece rows have no activity
        // slot, so the two numberings must not be mixed.
        const int32_t a = n_sel + q;
        presolve_probe_qrow_activity(ws, q, ws->lb, ws->ub, &ws->minact[a], &ws->maxact[a],
                                     nullptr);
        const QuadRowTerms terms{pm->qc.lin_end[q] - pm->qc.lin_begin[q],
                                 pm->qc.lin_col + pm->qc.lin_begin[q],
                                 pm->qc.lin_val + pm->qc.lin_begin[q],
                                 pm->qc.quad_end[q] - pm->qc.quad_begin[q],
                                 pm->qc.quad_col1 + pm->qc.quad_begin[q],
                                 pm->qc.quad_col2 + pm->qc.quad_begin[q],
                                 pm->qc.quad_val + pm->qc.quad_begin[q],
                                 pm->qc.rhs[q]};
        const double range = hooks.qconstr_max_var_range(&dom, &terms, &ws->quad.work, counter);
        const bool inf_side = std::fabs(ws->minact[a]) >= PROBE_INF_UNIT ||
                              std::fabs(ws->maxact[a]) >= PROBE_INF_UNIT;
        ws->row_max_range[a] = range >= RANGE_INF || inf_side ? PROBE_INF_RANGE : range;
        work_counter_charge(counter, WORK_QROW_LIN * terms.n_lin + WORK_QROW_QUAD * terms.n_prod);
    }
    return 0;
}

// The steps depend on each other. Column types come before the piece rows, which are sorted by
// type; piece bounds need the filled piece rows; the row order and the activities need the piece
// bounds, because a GUB row may hold piece columns. An error return leaves the arrays obtained so
// far in ws for the caller to free.
int build_into(Env *env, PresolveModel *pm, const ProbeBuildArgs *args, int32_t n_sel,
               const int32_t *sel_rows, const ProbeGubPieces *gub, ProbeWorkspace *ws) {
    WorkCounter *counter = pm->work;
    const int32_t n_pieces = gub != nullptr && gub->n_pieces > 0 ? gub->n_pieces : 0;
    const int32_t n_cols = pm->num_cols;
    const int64_t n_rows_total = int64_t(n_sel) + n_pieces;
    const int64_t n_cols_total = int64_t(n_cols) + n_pieces;
    // Rows, columns and, further below, entries are indexed with int32_t. The totals are therefore
    // formed in 64 bits, and one that does not fit is refused before the workspace's arrays are
    // allocated.
    if (n_rows_total >= INT32_MAX || n_cols_total >= INT32_MAX) return ERR_OUT_OF_MEMORY;

    ws->model = pm->model;
    ws->pm = pm;
    ws->env = env;
    ws->n_rows_total = int32_t(n_rows_total);
    ws->n_sel_rows = n_sel;
    ws->n_cols_total = int32_t(n_cols_total);
    ws->n_cols = n_cols;
    // Quadratic rows take part when the driver asks for them (probing a
    // subset of the constraints is a relaxation, so leaving them out only
    // loses implications).
    ws->n_qrows = args->n_qrows > 0 && pm->qc.count > 0 && n_cols > 0 && qrow_hooks_ready()
                      ? pm->qc.count
                      : 0;
    const int64_t n_act = int64_t(n_sel) + ws->n_qrows;
    ws->cols_removed0 = pm->counts.cols_removed;
    ws->int_tol = args->int_tol;
    ws->budget = args->budget;
    ws->budget_factor = 1.0;
    ws->keep_order = args->keep_order;
    ws->fixings.record = args->record_lits;
    ws->impl.record = args->record_impl;
    ws->fixings.limit = 2000000000;
    ws->search.cliques = pm->clique_table;

    KSM_TRY(presolve_reserve_dim_scratch(env, pm, std::max<int64_t>(n_cols, pm->num_rows)));
    double *sv = pm->scratch.dim_zero_f64;

    // Counting pass: entries of every selected row.
    int64_t total = 0;
    for (int32_t i = 0; i < n_sel; i++) {
        const int32_t r = sel_rows[i];
        const int32_t g = gub_of_row(gub, r);
        if (g >= 0) {
            // The size of a GUB row is known only from a trial run, because a piece that does not
            // match leaves its members plain. The null counter keeps the row's work from being
            // charged twice.
            RowSink count{nullptr, nullptr, 0};
            fill_gub_row(pm, gub, r, g, n_cols, sv, &count, nullptr);
            total += count.n;
        } else {
            total += live_len(pm, r);
        }
    }
    const int64_t first_piece_entry = total;
    // A piece row holds its members and one entry for the piece column, so a piece of 3 members
    // takes 4 entries.
    for (int32_t k = 0; k < n_pieces; k++) total += gub->piece_start[k + 1] - gub->piece_start[k] + 1;
    if (total >= INT32_MAX) return ERR_OUT_OF_MEMORY;

    int rc = 0;
    ws->row_start = alloc_n<int32_t>(env, n_rows_total + 1, &rc);
    ws->row_bin_start = alloc_n<int32_t>(env, n_rows_total, &rc);
    ws->row_col = alloc_n<int32_t>(env, total, &rc);
    ws->row_val = alloc_n<double>(env, total, &rc);
    ws->piece_lit_neg = alloc_n<uint8_t>(env, total - first_piece_entry, &rc);
    ws->piece_const = alloc_n<double>(env, n_pieces, &rc);
    ws->row_rhs = alloc_n<double>(env, n_rows_total, &rc);
    ws->row_sense = alloc_n<char>(env, n_rows_total, &rc);
    ws->col_type = alloc_n<char>(env, n_cols_total, &rc);
    ws->lb = alloc_n<double>(env, n_cols_total, &rc);
    ws->ub = alloc_n<double>(env, n_cols_total, &rc);
    ws->lb0 = alloc_n<double>(env, n_cols_total, &rc);
    ws->ub0 = alloc_n<double>(env, n_cols_total, &rc);
    ws->links.col = alloc_n<int32_t>(env, n_cols_total, &rc);
    ws->links.slope = alloc_n<double>(env, n_cols_total, &rc);
    ws->links.offset = alloc_n<double>(env, n_cols_total, &rc);
    ws->n_down = alloc_n<int32_t>(env, n_cols_total, &rc);
    ws->n_up = alloc_n<int32_t>(env, n_cols_total, &rc);
    ws->piece_range = alloc_n<int32_t>(env, 2 * int64_t(n_pieces), &rc);
    ws->minact = alloc_n<double>(env, n_act, &rc);
    ws->maxact = alloc_n<double>(env, n_act, &rc);
    ws->row_max_range = alloc_n<double>(env, n_act, &rc);
    ws->col_start = alloc_n<int32_t>(env, n_cols_total + 1, &rc);
    ws->col_row = alloc_n<int32_t>(env, total, &rc);
    ws->col_val = alloc_n<double>(env, total, &rc);
    KSM_TRY(rc);

    // Column data first: the piece rows are ordered by column type.
    for (int32_t j = 0; j < n_cols; j++) {
        ws->col_type[j] = pm->col_type != nullptr ? pm->col_type[j] : 'C';
        ws->lb[j] = pm->col_lb[j];
        ws->ub[j] = pm->col_ub[j];
    }
    // Piece columns start unbounded so that the first presolve_probe_piece_bounds call yields what
    // the members alone allow: it takes the maximum with -1e30 and the minimum with 1e30.
    for (int64_t j = n_cols; j < n_cols_total; j++) {
        ws->col_type[j] = 'C';
        ws->lb[j] = -BOUND_INF;
        ws->ub[j] = BOUND_INF;
    }
    for (int64_t j = 0; j < n_cols_total; j++) ws->links.col[j] = -1;

    // Selected rows.
    work_counter_charge(counter, WORK_PM_ROW * double(pm->num_rows) + WORK_SEL_ROW * double(n_sel));
    RowSink sink{ws->row_col, ws->row_val, 0};
    for (int32_t i = 0; i < n_sel; i++) {
        const int32_t r = sel_rows[i];
        ws->row_start[i] = int32_t(sink.n);
        ws->row_sense[i] = pm->row_sense[r];
        ws->row_rhs[i] = pm->row_rhs[r];
        const int32_t g = gub_of_row(gub, r);
        if (g >= 0) {
            fill_gub_row(pm, gub, r, g, n_cols, sv, &sink, counter);
        } else {
            const int64_t before = sink.n;
            fill_plain_row(pm, r, &sink);
            work_counter_charge(counter, WORK_PLAIN_ENTRY * double(sink.n - before));
        }
    }
    work_counter_charge(counter, WORK_SEL_ROW_DONE * double(n_sel));

    // Piece rows.
    for (int32_t k = 0; k < n_pieces; k++) {
        const int64_t i = int64_t(n_sel) + k;
        ws->row_start[i] = int32_t(sink.n);
        ws->row_bin_start[i] = int32_t(sink.n) + 1;
        ws->row_sense[i] = '=';
        ws->row_rhs[i] = 0.0;
        fill_piece_row(ws, gub, k, int32_t(sink.n), int32_t(first_piece_entry), counter);
        sink.n += gub->piece_start[k + 1] - gub->piece_start[k] + 1;
    }
    ws->row_start[n_rows_total] = int32_t(sink.n);

    // Piece bounds from the members' bounds, then the bounds at the start.
    for (int32_t k = 0; k < n_pieces; k++) {
        const int32_t w = n_cols + k;
        double lo = 0.0, hi = 0.0;
        presolve_probe_piece_bounds(ws, n_sel + k, ws->lb, ws->ub, ws->piece_range, &lo, &hi,
                                    nullptr, nullptr, counter);
        ws->lb[w] = lo;
        ws->ub[w] = hi;
    }
    work_counter_charge(counter, WORK_PIECE_BOUNDS * double(n_pieces));
    // Taken before the piece bounds were set, these copies would hold -1e30 and 1e30 for the piece
    // columns.
    std::memcpy(ws->lb0, ws->lb, size_t(n_cols_total) * sizeof(double));
    std::memcpy(ws->ub0, ws->ub, size_t(n_cols_total) * sizeof(double));

    // The order the search reads: general entries by decreasing activity
    // range, then binaries by decreasing |a|.
    {
        int64_t longest = 0;
        for (int32_t i = 0; i < n_sel; i++)
            longest = std::max<int64_t>(longest, ws->row_start[i + 1] - ws->row_start[i]);
        EnvArray<double> keys;
        KSM_TRY(keys.reserve(env, longest));
        for (int32_t i = 0; i < n_sel; i++) {
            const int32_t beg = ws->row_start[i];
            int64_t general = 0;
            row_sort_entries_binary_last(ws->row_start[i + 1] - beg, ws->row_col + beg,
                                         ws->row_val + beg, ws->col_type, ws->lb, ws->ub,
                                         keys.data(), &general, counter);
            // Entries before row_bin_start are general, the rest binary: a row that starts at 10
            // with 3 general entries gets 13, and a purely binary row gets its own start.
            ws->row_bin_start[i] = beg + int32_t(general);
        }
        work_counter_charge(counter, WORK_ORDER_ROW * double(n_sel));
    }

    // Piece rows and piece columns are included, so a member's column leads to its piece row and
    // the piece column leads on to the selected rows that use it. col_val is a copy, so row_val
    // must be final by now.
    sparse_transpose_rows(ws->n_cols_total, ws->n_rows_total, ws->row_start, ws->row_col,
                          ws->row_val, ws->col_start, ws->col_row, ws->col_val, counter);

    if (pm->sos.count > 0)
        KSM_TRY(invert_incidence_lists(env, ws->n_cols_total, pm->sos.count, pm->sos.type,
                                       pm->sos.begin, pm->sos.end, pm->sos.member,
                                       &ws->col_sos_start, &ws->col_sos));

    // Piece rows are left out. A sum over independent members would ignore that at most one
    // literal is true, so presolve_probe_piece_bounds handles them instead.
    for (int32_t i = 0; i < n_sel; i++)
        probe_row_activity(ws, i, ws->lb, ws->ub, &ws->minact[i], &ws->maxact[i],
                           &ws->row_max_range[i], counter);
    if (ws->n_qrows > 0) KSM_TRY(build_qrows(env, pm, ws, counter));
    return 0;
}

// The arrays a worker copy owns.
void free_owned(Env *env, ProbeWorkspace *ws) {
    // This list has to match the pointers that probe_workspace_copy clears after copying the
    // record. An array freed here but not cleared there would be released by a failing or finished
    // copy while the main workspace still uses it.
    env_free_clear(env, ws->lb);
    env_free_clear(env, ws->ub);
    env_free_clear(env, ws->row_sense);
    env_free_clear(env, ws->minact);
    env_free_clear(env, ws->maxact);
    env_free_clear(env, ws->piece_range);
    env_free_clear(env, ws->links.col);
    env_free_clear(env, ws->links.slope);
    env_free_clear(env, ws->links.offset);
    free_qrow_work(env, ws);
    env_free_clear(env, ws->fixings.ofs);
    env_free_clear(env, ws->fixings.lits);
    env_free_clear(env, ws->deferred);
    env_free_clear(env, ws->impl.head);
    env_free_clear(env, ws->impl.next);
    env_free_clear(env, ws->impl.code);
    env_free_clear(env, ws->impl.val);
}

}  // namespace

void probe_row_activity(const ProbeWorkspace *ws, int32_t i, const double *lb, const double *ub,
                        double *minact, double *maxact, double *range, WorkCounter *counter) {
    // The encoded activities are those the propagation maintains (one
    // computation, with outward-rounded products and sums); the build
    // charges its own rate for them.
    presolve_probe_row_activity(ws, i, lb, ub, minact, maxact, nullptr);
    double widest = 0.0;
    const int32_t beg = ws->row_start[i], end = ws->row_start[i + 1];
    for (int32_t e = beg; e < end && widest < RANGE_INF; e++) {
        const int32_t j = ws->row_col[e];
        const bool unbounded = lb[j] <= -BOUND_INF || ub[j] >= BOUND_INF;
        // A coefficient of -3 on a column in [0, 4] can move the activity by 3 * 4 = 12, and the
        // row keeps the largest such value. An empty row keeps 0, and the first unbounded entry
        // ends the loop, as nothing can exceed it.
        widest = unbounded ? RANGE_INF : std::max(widest, std::fabs(ws->row_val[e]) * (ub[j] - lb[j]));
    }
    *range = widest >= RANGE_INF ? PROBE_INF_RANGE : widest;
    work_counter_charge(counter, WORK_ACT_ENTRY * double(end - beg) + WORK_ACT_ROW);
}

int probe_workspace_build(Env *env, PresolveModel *pm, const ProbeBuildArgs *args,
                          int32_t n_sel_rows, const int32_t *sel_rows,
                          const ProbeGubPieces *gub, ProbeWorkspace **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (env == nullptr || pm == nullptr || args == nullptr) return ERR_NULL_ARGUMENT;
    if (n_sel_rows < 0 || (n_sel_rows > 0 && sel_rows == nullptr)) return ERR_INVALID_ARGUMENT;
    // The strict order rules out duplicates too: rows 2, 5, 5 are rejected at the third entry. An
    // empty selection is accepted and gives a workspace of pieces alone.
    for (int32_t i = 0; i < n_sel_rows; i++) {
        const int32_t r = sel_rows[i];
        if (r < 0 || r >= pm->num_rows || (i > 0 && r <= sel_rows[i - 1]))
            return ERR_INVALID_ARGUMENT;
    }
    // Zeroing leaves is_copy at 0 and the pointers null until they are allocated, so the failure
    // path below can release a half-built workspace with the ordinary routine.
    ProbeWorkspace *ws = env_calloc_n<ProbeWorkspace>(env, 1);
    if (ws == nullptr) return ERR_OUT_OF_MEMORY;
    const int rc = build_into(env, pm, args, n_sel_rows, sel_rows, gub, ws);
    if (rc != 0) {
        probe_workspace_free(env, &ws);
        return rc;
    }
    *out = ws;
    return 0;
}

int64_t probe_workspace_estimate(const PresolveModel *pm, int32_t n_sel_rows,
                                 const int32_t *sel_rows, const ProbeGubPieces *gub) {
    int64_t total = 0;
    for (int32_t i = 0; i < n_sel_rows; i++) {
        const int32_t r = sel_rows[i];
        total += live_len(pm, r);
        const int32_t g = gub_of_row(gub, r);
        if (g < 0) continue;
        for (int64_t q = gub->ref_start[g]; q < gub->ref_start[g + 1]; q++) {
            const int32_t k = gub->ref[q];
            // Each referenced piece is taken as used: a row of 10 entries with pieces of 4 and 3
            // members counts as 10 - 7 + 2 = 5. The build can come out larger, since a piece whose
            // proportions do not match leaves its members plain.
            total -= gub->piece_start[k + 1] - gub->piece_start[k];
            total += 1;
        }
    }
    if (gub != nullptr && gub->n_pieces > 0)
        total += gub->n_pieces + gub->piece_start[gub->n_pieces];
    return total;
}

int probe_workspace_alloc_lits(Env *env, ProbeWorkspace *ws, int32_t n_candidates,
                               int64_t lit_capacity) {
    if (env == nullptr || ws == nullptr) return ERR_NULL_ARGUMENT;
    if (n_candidates < 0 || lit_capacity < 0) return ERR_INVALID_ARGUMENT;
    const int64_t n_deferred =
        int64_t(ws->pm != nullptr ? ws->pm->sos.count : 0) + ws->n_qrows + 2 * int64_t(ws->n_rows_total);
    int rc = 0;
    // The offsets delimit two literal lists per candidate, plus the end of the last one, so 3
    // candidates need 7 elements.
    int64_t *ofs = alloc_n<int64_t>(env, 2 * int64_t(n_candidates) + 1, &rc);
    int32_t *lits = alloc_n<int32_t>(env, lit_capacity, &rc);
    int32_t *deferred = alloc_n<int32_t>(env, n_deferred, &rc);
    if (rc != 0) {
        env_free(env, ofs);
        env_free(env, lits);
        env_free(env, deferred);
        return rc;
    }
    // The earlier arrays are released only once all three new ones exist, so a failure leaves the
    // workspace as it was. Recorded literals are not carried over; the counts restart at 0.
    env_free(env, ws->fixings.ofs);
    env_free(env, ws->fixings.lits);
    env_free(env, ws->deferred);
    ws->fixings.ofs = ofs;
    ws->fixings.lits = lits;
    ws->deferred = deferred;
    ws->fixings.cap = lit_capacity;
    ws->fixings.count = 0;
    ws->fixings.n_probed = 0;
    return 0;
}

int probe_workspace_copy(Env *env, const ProbeWorkspace *main_ws, int32_t worker,
                         int32_t n_candidates, int64_t lit_capacity, ProbeWorkspace **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (env == nullptr || main_ws == nullptr) return ERR_NULL_ARGUMENT;
    // A copy keeps pointing to the main workspace's matrix, right-hand sides, column types and
    // other arrays not cleared below. The main workspace therefore has to outlive its copies, and
    // a copy is refused as a source.
    if (main_ws->is_copy) return ERR_INVALID_ARGUMENT;
    ProbeWorkspace *ws = env_calloc_n<ProbeWorkspace>(env, 1);
    if (ws == nullptr) return ERR_OUT_OF_MEMORY;
    // The record whole (the search's own state is empty between search
    // calls); then the pointers of every array the copy owns are cleared
    // before anything can fail, so that a failed copy frees only its own.
    std::memcpy(static_cast<void *>(ws), main_ws, sizeof(ProbeWorkspace));
    ws->lb = ws->ub = nullptr;
    ws->row_sense = nullptr;
    ws->minact = ws->maxact = nullptr;
    ws->piece_range = nullptr;
    ws->links.col = nullptr;
    ws->links.slope = ws->links.offset = nullptr;
    ws->quad.work = QuadRowWork{};
    ws->quad.out_col = nullptr;
    ws->quad.out_lb = ws->quad.out_ub = nullptr;
    ws->fixings.ofs = nullptr;
    ws->fixings.lits = nullptr;
    ws->deferred = nullptr;
    ws->fixings.cap = ws->fixings.count = 0;
    ws->impl.head = ws->impl.next = nullptr;
    ws->impl.code = nullptr;
    ws->impl.val = nullptr;
    ws->impl.cap = ws->impl.count = 0;
    // Must be set before the first array allocation below: the failure path calls
    // probe_workspace_free, which would otherwise release the shared arrays as well.
    ws->is_copy = 1;
    ws->worker = worker;

    const int64_t ncols = main_ws->n_cols_total, nrows = main_ws->n_rows_total;
    const int64_t nact = int64_t(main_ws->n_sel_rows) + main_ws->n_qrows;
    const int64_t nranges = 2 * (int64_t(main_ws->n_cols_total) - main_ws->n_cols);
    int rc = 0;
    ws->lb = alloc_n<double>(env, ncols, &rc);
    ws->ub = alloc_n<double>(env, ncols, &rc);
    ws->row_sense = alloc_n<char>(env, nrows, &rc);
    ws->minact = alloc_n<double>(env, nact, &rc);
    ws->maxact = alloc_n<double>(env, nact, &rc);
    ws->piece_range = alloc_n<int32_t>(env, nranges, &rc);
    ws->links.col = alloc_n<int32_t>(env, ncols, &rc);
    ws->links.slope = alloc_n<double>(env, ncols, &rc);
    ws->links.offset = alloc_n<double>(env, ncols, &rc);
    if (main_ws->n_qrows > 0)
        alloc_qrow_work(env, ws, main_ws->n_cols, qrow_out_len(main_ws->pm, main_ws->n_qrows),
                        &rc);
    if (rc == 0 && main_ws->fixings.record)
        rc = probe_workspace_alloc_lits(env, ws, n_candidates, lit_capacity);
    if (rc != 0) {
        probe_workspace_free(env, &ws);
        return rc;
    }
    // Takes the current bounds, not lb0 and ub0. The activities copied below belong to these
    // bounds, so the two have to be copied from the same state.
    std::memcpy(ws->lb, main_ws->lb, size_t(ncols) * sizeof(double));
    std::memcpy(ws->ub, main_ws->ub, size_t(ncols) * sizeof(double));
    std::memcpy(ws->row_sense, main_ws->row_sense, size_t(nrows));
    std::memcpy(ws->minact, main_ws->minact, size_t(nact) * sizeof(double));
    std::memcpy(ws->maxact, main_ws->maxact, size_t(nact) * sizeof(double));
    if (nranges > 0)
        std::memcpy(ws->piece_range, main_ws->piece_range, size_t(nranges) * sizeof(int32_t));
    std::memcpy(ws->links.col, main_ws->links.col, size_t(ncols) * sizeof(int32_t));
    *out = ws;
    return 0;
}

void probe_workspace_free(Env *env, ProbeWorkspace **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    ProbeWorkspace *ws = *handle;
    free_owned(env, ws);
    if (!ws->is_copy) {
        env_free(env, ws->col_start);
        env_free(env, ws->col_row);
        env_free(env, ws->col_val);
        env_free(env, ws->row_start);
        env_free(env, ws->row_bin_start);
        env_free(env, ws->row_col);
        env_free(env, ws->row_val);
        env_free(env, ws->piece_lit_neg);
        env_free(env, ws->piece_const);
        env_free(env, ws->row_rhs);
        env_free(env, ws->row_max_range);
        env_free(env, ws->quad.row_kind);
        env_free(env, ws->col_type);
        env_free(env, ws->col_sos_start);
        env_free(env, ws->col_sos);
        env_free(env, ws->quad.col_start);
        env_free(env, ws->quad.col_row);
        env_free(env, ws->quad.col_partner);
        env_free(env, ws->quad.col_coef);
        env_free(env, ws->lb0);
        env_free(env, ws->ub0);
        env_free(env, ws->n_down);
        env_free(env, ws->n_up);
    }
    env_free(env, ws);
    *handle = nullptr;
}

// Bounds a piece column by the values its members can still take together. At most one literal is
// true, so the piece's value is C plus the signed coefficient of that literal, or C when none is
// true. With the members in increasing order of that coefficient, the first and the last literal
// that can still be true give the two bounds. lb and ub are only read; the caller decides where
// the results go.
int32_t presolve_probe_piece_bounds(const ProbeWorkspace *ws, int32_t row, const double *lb,
                                    const double *ub, int32_t *piece_range, double *new_lb,
                                    double *new_ub, int32_t *pos_lo, int32_t *pos_hi,
                                    WorkCounter *counter) {
    const int32_t k = row - ws->n_sel_rows;
    const int32_t w = ws->n_cols + k;
    const int32_t head = ws->row_start[row];
    const int32_t first = head + 1, end = ws->row_start[row + 1];
    // Shifts the flag pointer so that it takes positions of the whole entry array, as row_col
    // does; piece_lit_neg itself starts at the first piece row.
    const uint8_t *neg = ws->piece_lit_neg - ws->row_start[ws->n_sel_rows];
    const char sense = static_cast<char>(neg[head]);
    const double C = ws->piece_const[k];
    const double L = lb[w], U = ub[w];

    auto is_fixed = [&](int32_t e) {
        const int32_t j = ws->row_col[e];
        // Members are binary, so their bounds lie 0 or 1 apart and 0.5 separates fixed from free
        // with room for rounding.
        return ub[j] - lb[j] < 0.5;
    };
    auto is_true = [&](int32_t e) {
        const int32_t j = ws->row_col[e];
        // Meaningful for fixed members only. A plain literal is true at 1, a complemented one at
        // 0, where ub is below 0.5.
        return (neg[e] != 0) == (ub[j] < 0.5);
    };
    // Making a complemented literal true moves its column from 1 to 0 and takes its coefficient
    // out of C: if C = 5 comes from one such member, the value drops to 5 - 5 = 0.
    auto signed_coef = [&](int32_t e) { return neg[e] != 0 ? -ws->row_val[e] : ws->row_val[e]; };

    // Values >= 0 are entry positions, and -2 means that no literal is true. The initial -1
    // remains when all literals are false and either the sense does not allow that or C lies
    // outside [L, U].
    int32_t lo_pos = -1, hi_pos = -1;
    double lo_val = 0.0, hi_val = 0.0;
    int64_t examined = 0;

    int32_t f = first;
    while (f < end && is_fixed(f) && !is_true(f)) f++;
    examined += (f < end ? f + 1 : end) - first;
    int32_t t = -1, b = -1;
    if (f < end) {
        if (is_fixed(f)) {
            t = f;
        } else {
            // This scan stops at f at the latest, which is free, so b is set even when f is the
            // only candidate. A true literal between two free ones is not looked for; its
            // coefficient lies between theirs, so the bounds still hold but are wider.
            int32_t e = end - 1;
            while (e > f && is_fixed(e) && !is_true(e)) e--;
            examined += end - e;
            if (is_fixed(e) && is_true(e)) t = e;
            else b = e;
        }
    }

    if (t >= 0) {
        lo_pos = hi_pos = t;
        lo_val = hi_val = signed_coef(t);
    } else if (f >= end) {
        // Every literal is false.
        if (sense == '<' && L <= C + 1e-6 && U >= C - 1e-6) lo_pos = hi_pos = -2;
    } else {
        lo_pos = f;
        hi_pos = b;
        lo_val = signed_coef(f);
        hi_val = signed_coef(b);
        // Under sense '<' no literal has to be true, so C itself is a possible value. For C = 0
        // and coefficients 2 and 5 the range is [0, 5] instead of [2, 5]. If L is already 1, the
        // value 0 is ruled out and the lower bound becomes 2.
        if (sense == '<') {
            if (lo_val > 0.0 && L <= C + 1e-6) {
                lo_pos = -2;
                lo_val = 0.0;
            } else if (hi_val < 0.0 && U >= C - 1e-6) {
                hi_pos = -2;
                hi_val = 0.0;
            }
        }
    }

    // The results are never looser than the bounds passed in. They may cross when the members
    // contradict those bounds; no test for that is made here.
    if (new_lb != nullptr) *new_lb = std::max(L, C + lo_val);
    if (new_ub != nullptr) *new_ub = std::min(U, C + hi_val);
    if (pos_lo != nullptr) *pos_lo = lo_pos;
    if (pos_hi != nullptr) *pos_hi = hi_pos;
    // Stores columns instead of entry positions, with -1 and -2 passed through. The pair is
    // written on each call, even when the optional outputs are null.
    piece_range[2 * k] = lo_pos >= 0 ? ws->row_col[lo_pos] : lo_pos;
    piece_range[2 * k + 1] = hi_pos >= 0 ? ws->row_col[hi_pos] : hi_pos;
    work_counter_charge(counter, WORK_PIECE_SCAN * double(examined));
    return 2 * k;
}
