// Bound tightening through rows whose other columns are singletons.
//
// In a row r with one column p that appears elsewhere (the pivot) and
// otherwise columns of no other row, written in '<' form with its slack,
//     x_p = rhs / a_p + sum_k s_k x_k,   s_k = -a_k / a_p,
// moving x_p by delta moves the contributions s_k x_k by delta in total.
// By the LP duals, every unit of contribution k costs at least its ratio
// d_k / s_k of objective, so the cheapest way to move x_p takes the
// entries in ratio order (a fractional knapsack); every other term of the
// Lagrangian bound is nonnegative.  Any solution better than the incumbent
// keeps that cost below the gap, which bounds x_p.
#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/reduced_cost_fixing.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double kInfinite = 1e30;

// A column that can serve as a singleton: unfixed and not free in the
// search domain, with one matrix entry.
bool eligible(const ModelData *data, const double *lb, const double *ub, int32_t j) {
    if (!(ub[j] > lb[j] + 1e-13)) return false;
    if (ub[j] >= kInfinite && lb[j] <= -kInfinite) return false;
    return data->matrix.col_len[j] == 1;
}

// The sort keys, order and row copy of one row while the table is built.
struct RowScratch {
    EnvArray<double> keys;
    EnvArray<int32_t> order;
    EnvArray<int32_t> cols_scratch;
    EnvArray<double> coefs_scratch;
};

// The table's arrays for rows rows of entries entries in all, and the
// scratch for rows of up to width entries.
int reserve_table(Env *env, SingletonRowTable *table, int32_t rows, int64_t entries,
                  int32_t width, RowScratch *s) {
    KSM_TRY(table->begin.reserve(env, rows + 1));
    KSM_TRY(table->coef.reserve(env, entries));
    KSM_TRY(table->col.reserve(env, entries));
    KSM_TRY(table->row.reserve(env, rows));
    KSM_TRY(table->sign.reserve(env, rows));
    KSM_TRY(s->keys.reserve(env, width));
    KSM_TRY(s->order.reserve(env, width));
    KSM_TRY(s->cols_scratch.reserve(env, width));
    return s->coefs_scratch.reserve(env, width);
}

}  // namespace

void singleton_row_table_free(Env *env, SingletonRowTable **table) {
    if (table == nullptr || *table == nullptr) return;
    env_delete(env, *table);
    *table = nullptr;
}

int build_singleton_row_table(MipSearch *search, WorkCounter *work) {
    Env *env = search->header.env;
    singleton_row_table_free(env, &search->parts.singleton_rows);
    Model *model = search->header.model;
    const ModelData *data = model->data;
    if (data->num_qnzs > 0 || data->num_qconstrs > 0 || data->num_pwl_obj_vars > 0 ||
        data->num_bilinear > 0)
        return 0;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (lb == nullptr || ub == nullptr || n == 0 || m == 0) return 0;

    // Candidate rows: the rows of the singleton columns, in order of
    // discovery.
    EnvArray<int32_t> seen;
    EnvArray<int32_t> candidates;
    KSM_TRY(seen.reserve(env, m));
    KSM_TRY(candidates.reserve(env, m));
    for (int32_t i = 0; i < m; i++) seen[i] = 0;
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!eligible(data, lb, ub, j)) continue;
        const int32_t r = data->matrix.row_ind[data->matrix.col_beg[j]];
        if (seen[r] != 0) continue;
        seen[r] = 1;
        candidates[count++] = r;
    }
    work_counter_charge(work, 5.0 * n + 1.0 * m + 2.0 * count);
    if (count == 0) return 0;
    if (data->matrix.row_beg == nullptr) {
        KSM_TRY(build_row_matrix(model));
        work_counter_charge(work, 2.0 * static_cast<double>(data->num_nzs));
    }
    const LinearMatrix &mat = data->matrix;

    // Accepted rows: coefficients within [1e-4, 1e4], exactly one unfixed
    // column that is no singleton (the pivot).
    EnvArray<int32_t> accepted;
    EnvArray<int32_t> pivots;
    KSM_TRY(accepted.reserve(env, count));
    KSM_TRY(pivots.reserve(env, count));
    int32_t rows = 0;
    int64_t entries = 0;
    int32_t widest = 0;
    for (int32_t c = 0; c < count; c++) {
        const int32_t r = candidates[c];
        int32_t pivot = -1;
        bool refused = false;
        for (int64_t k = mat.row_beg[r]; k < mat.row_end[r] && !refused; k++) {
            const double a = std::fabs(mat.row_coef[k]);
            const int32_t j = mat.row_col[k];
            if (a < 1e-4 || a > 1e4) refused = true;
            else if (ub[j] - lb[j] <= 1e-13 || eligible(data, lb, ub, j)) continue;
            else if (pivot >= 0) refused = true;
            else pivot = j;
        }
        const int64_t len = mat.row_end[r] - mat.row_beg[r];
        work_counter_charge(work, 4.0 * static_cast<double>(len) + 4.0);
        if (refused || pivot < 0) continue;
        accepted[rows] = r;
        pivots[rows] = pivot;
        rows++;
        const int64_t e = len + (data->lin.sense[r] != '=' ? 1 : 0);
        entries += e;
        widest = std::max<int32_t>(widest, static_cast<int32_t>(e));
        work_counter_charge(work, 3.0);
    }
    if (rows == 0) return 0;

    SingletonRowTable *table = env_new<SingletonRowTable>(env);
    if (table == nullptr) return ERR_OUT_OF_MEMORY;
    RowScratch scratch;
    const int rc = reserve_table(env, table, rows, entries, std::max(widest, 1), &scratch);
    if (rc != 0) {
        singleton_row_table_free(env, &table);
        return rc;
    }
    EnvArray<double> &keys = scratch.keys;
    EnvArray<int32_t> &order = scratch.order;
    EnvArray<int32_t> &cols_scratch = scratch.cols_scratch;
    EnvArray<double> &coefs_scratch = scratch.coefs_scratch;
    const double *obj = data->lin.obj;
    int64_t at = 0;
    for (int32_t t = 0; t < rows; t++) {
        const int32_t r = accepted[t];
        const int32_t p = pivots[t];
        const double sign = model_row_le_sign(data, r);
        double ap = 0.0;
        for (int64_t k = mat.row_beg[r]; k < mat.row_end[r]; k++)
            if (mat.row_col[k] == p) ap = sign * mat.row_coef[k];
        table->begin[t] = at;
        table->row[t] = r;
        table->sign[t] = sign;
        table->col[at] = p;
        table->coef[at] = sign * data->lin.rhs[r] / ap;
        // The other entries with their ratios, sorted ascending: keys and
        // the entries' places in the row (the slack after the columns).
        int32_t e = 0;
        for (int64_t k = mat.row_beg[r]; k < mat.row_end[r]; k++) {
            const int32_t j = mat.row_col[k];
            if (j == p) continue;
            const double s = -sign * mat.row_coef[k] / ap;
            table->col[at + 1 + e] = j;
            table->coef[at + 1 + e] = s;
            keys[e] = obj[j] / s;
            order[e] = e;
            e++;
        }
        if (data->lin.sense[r] != '=') {
            table->col[at + 1 + e] = -1;
            table->coef[at + 1 + e] = -1.0 / ap;
            keys[e] = 0.0;
            order[e] = e;
            e++;
        }
        sort_dbl_asc_int(e, keys.data(), order.data());
        for (int32_t q = 0; q < e; q++) {
            cols_scratch[q] = table->col[at + 1 + order[q]];
            coefs_scratch[q] = table->coef[at + 1 + order[q]];
        }
        for (int32_t q = 0; q < e; q++) {
            table->col[at + 1 + q] = cols_scratch[q];
            table->coef[at + 1 + q] = coefs_scratch[q];
        }
        at += 1 + e;
        work_counter_charge(work, 6.0 + 11.0 * e);
    }
    table->begin[rows] = at;
    table->nrows = rows;
    table->nentries = static_cast<int32_t>(at);
    table->max_entries = widest;
    table->model_rows = m;
    table->model_cols = n;
    table->model_nnz = data->num_nzs;
    search->parts.singleton_rows = table;
    return 0;
}

namespace {

// One entry of a table row at the node.
struct Piece {
    double value;  // the contribution s * x at the LP point
    double lo;     // its range over the node bounds
    double hi;
    double ratio;  // reduced cost over s
    bool fixed;
};

// The walk of one direction over count pieces (in the order given): each
// absorbs up to its room at its rate; the new bound of the pivot when the
// gap runs out first.  Returns false when nothing is derived.
bool walk(int32_t count, const double *room, const double *rates, double gap,
          double *distance) {
    double cost = 0.0;
    double moved = 0.0;
    for (int32_t q = 0; q < count; q++) {
        const double width = room[q];
        const double rate = rates[q];
        const bool unlimited = width >= kInfinite;
        if (unlimited || cost + width * rate >= gap) {
            if (!(rate > 1e-6)) return false;
            *distance = moved + (gap - cost) / rate;
            return true;
        }
        cost += width * rate;
        moved += width;
    }
    return false;
}

// Two summaries of the cost curve of a walk (convex, the rates rising):
// the cost of its first unit of movement, and the supporting line
// offset + slope * d of the piece whose line is highest at d = 1 (each
// piece's line runs through the cost before it with its rate).
void curve_summaries(int32_t count, const double *room, const double *rates, double *cost1,
                     double *offset, double *slope) {
    double cost = 0.0;
    double moved = 0.0;
    *cost1 = 0.0;
    *offset = 0.0;
    *slope = count > 0 ? rates[0] : 0.0;
    double best = count > 0 ? rates[0] : -1e100;
    for (int32_t q = 0; q < count; q++) {
        const double o = cost - rates[q] * moved;
        if (o + rates[q] > best) {
            best = o + rates[q];
            *offset = o;
            *slope = rates[q];
        }
        if (moved < 1.0) *cost1 += std::min(room[q], 1.0 - moved) * rates[q];
        if (room[q] >= kInfinite) break;
        cost += room[q] * rates[q];
        moved += room[q];
    }
}

// At the root, the conditional objective bounds and rates of a pivot that
// sits at a bound of the search domain: what moving it off costs.  The
// rates are measured from that bound, which may be tighter than the
// global bound the records are later applied over.
void record_pivot_move(ImplicationStore *store, int32_t p, bool up, bool integral, bool binary,
                       double zn, double bound, int32_t count, const double *room,
                       const double *rates) {
    double cost1 = 0.0, offset = 0.0, slope = 0.0;
    curve_summaries(count, room, rates, &cost1, &offset, &slope);
    if (!integral) {
        if (slope > 4.9999999999999996e-06)
            record_column_objective_rate(store, p, bound, up ? '<' : '>', zn + offset,
                                         slope + 1e-6, nullptr);
        return;
    }
    if (!(cost1 > 1e-6)) return;
    record_branch_objective_bound(store, zn + cost1, p, up ? '<' : '>', bound, nullptr);
    if (!binary)
        record_column_objective_rate(store, p, bound, up ? '<' : '>', zn, cost1 + 1e-6, nullptr);
}

// One call of tighten_from_singleton_rows: the node with its LP, the
// search's domain, types and implication store, whether bounds are derived
// (an incumbent above the node's objective, Y the gap) and the scratch of
// one table row.
struct SingletonPass {
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    BoundChangeList **list = nullptr;
    const MipNodeRecord *rec = nullptr;
    const NodeLpData *lp = nullptr;
    const ModelData *data = nullptr;
    const ModelData *lp_data = nullptr;
    const SingletonRowTable *table = nullptr;
    const double *lbD = nullptr;
    const double *ubD = nullptr;
    const char *types = nullptr;
    ImplicationStore *store = nullptr;
    int32_t n = 0;
    bool root = false;
    bool bounds = false;
    double Y = 1e100;
    double zn = 0.0;
    double feas = 0.0;
    double int_tol = 0.0;
    double factor = 0.0;
    double ms = 1.0;
    int32_t *count_out = nullptr;
    bool applied_direct = false;
    // The node's bounds of the row's pivot as the row's step began.
    double pivot_lb = 0.0;
    double pivot_ub = 0.0;
    EnvArray<Piece> pieces;
    EnvArray<double> room;
    EnvArray<double> rates;
};

// The pieces of table row t (pivot p) at the node into c->pieces; false
// when the row gives nothing: an entry that is no singleton column, free,
// of no reduced cost or coefficient, unfixed pieces not in rising ratio
// order, or a row out of balance at the LP point.
bool gather_pieces(SingletonPass *c, int32_t t, int32_t *count_out, WorkCounter *work) {
    const SingletonRowTable *table = c->table;
    const MipNodeRecord *rec = c->rec;
    const NodeLpData *lp = c->lp;
    const ModelData *data = c->data;
    const ModelData *lp_data = c->lp_data;
    const LinearMatrix &mat = data->matrix;
    const int32_t n = c->n;
    const int64_t b = table->begin[t];
    const int64_t e = table->begin[t + 1];
    const int32_t p = table->col[b];
    const int32_t r = table->row[t];
    const double sign = table->sign[t];
    // A product-term relaxation row's dual belongs to the LP's form of it.
    if (reduced_cost_row_reshaped(c->search, r)) {
        *count_out = 0;
        return false;
    }
    // The row's dual in '<' form and its slack at the LP point.
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    double s_sign = 1.0, rhs = 0.0, y = 0.0;
    char sense = '<';
    reduced_cost_lp_row(c->search, c->node, r, &len, &ind, &val, &s_sign, &rhs, &sense, &y);
    double slack = rhs;
    for (int64_t k = mat.row_beg[r]; k < mat.row_end[r]; k++)
        slack -= sign * mat.row_coef[k] * lp->x[mat.row_col[k]];
    double slack_lo = 0.0, slack_hi = kInfinite;
    if (c->lbD != nullptr && c->ubD != nullptr) {
        slack_lo = sign > 0 ? c->lbD[n + r] : -c->ubD[n + r];
        slack_hi = sign > 0 ? c->ubD[n + r] : -c->lbD[n + r];
        slack_lo = std::max(slack_lo, 0.0);
    }
    int32_t count = 0;
    bool skip = false;
    double balance = table->coef[b] - lp->x[p];
    double previous = -1e100;
    bool any_unfixed = false;
    for (int64_t q = b + 1; q < e && !skip; q++) {
        const int32_t j = table->col[q];
        const double s = table->coef[q];
        double lo, hi, v, d;
        if (j < 0) {
            lo = slack_lo;
            hi = slack_hi;
            v = slack;
            d = y;
        } else {
            lo = rec->lower[j];
            hi = rec->upper[j];
            v = lp->x[j];
            d = c->ms * lp->reduced_costs[j];
            const bool lp_single = lp_data == nullptr || j >= lp_data->num_vars ||
                                   lp_data->matrix.col_len == nullptr ||
                                   lp_data->matrix.col_len[j] == 1;
            if (data->matrix.col_len[j] != 1 || !lp_single) skip = true;
        }
        if (lo <= -kInfinite && hi >= kInfinite) skip = true;
        if (std::fabs(d) < 1e-9 || std::fabs(s) <= 1e-10) skip = true;
        if (skip) break;
        Piece piece;
        piece.fixed = hi - lo < 1e-10;
        piece.ratio = d / s;
        piece.value = s * v;
        const double a = lo <= -kInfinite ? (s > 0 ? -kInfinite : kInfinite) : s * lo;
        const double cc = hi >= kInfinite ? (s > 0 ? kInfinite : -kInfinite) : s * hi;
        piece.lo = std::min(a, cc);
        piece.hi = std::max(a, cc);
        balance += piece.value;
        if (!piece.fixed) {
            if (any_unfixed && !(piece.ratio >= previous + 1e-6)) skip = true;
            previous = piece.ratio;
            any_unfixed = true;
        }
        c->pieces[count++] = piece;
    }
    work_counter_charge(work, 8.0 * count);
    *count_out = count;
    return !(skip || !(std::fabs(balance) <= 1e-8));
}

// The breakpoint of the pieces: the first unfixed piece away from its
// favoured end, all later ones at theirs; without one, the last unfixed
// piece whose ratio is not positive.  -1 when there is none, or when two
// pieces are away from their ends.
int32_t breakpoint_of(const SingletonPass *c, int32_t count) {
    const Piece *pieces = c->pieces.data();
    int32_t brk = -1;
    for (int32_t q = 0; q < count; q++) {
        const Piece &pc = pieces[q];
        if (pc.fixed) continue;
        double away;
        if (pc.ratio > 1e-10)
            away = pc.value - pc.lo;
        else if (pc.ratio < -1e-10)
            away = pc.hi - pc.value;
        else
            away = std::min(pc.value - pc.lo, pc.hi - pc.value);
        if (away > c->feas) {
            if (brk < 0)
                brk = q;
            else
                return -1;
        }
    }
    if (brk < 0) {
        for (int32_t q = 0; q < count; q++)
            if (!pieces[q].fixed && pieces[q].ratio < 1e-10) brk = q;
    }
    return brk;
}

// The new bound v of pivot p in sense s ('<' an upper bound): into the
// list, else straight into the store.
int take_pivot_bound(SingletonPass *c, int32_t p, double v, char s, WorkCounter *work) {
    if (c->list != nullptr) {
        KSM_TRY(bound_change_list_add(c->node, c->list, 1, &p, &v, &s, 0, work));
    } else if (c->store != nullptr) {
        change_node_bound(c->store, p, s, v, BOUND_CHANGE_GLOBAL, work);
        c->applied_direct = true;
    }
    ++*c->count_out;
    return 0;
}

// Upward: every unfixed piece in rising ratio order with its room up (the
// breakpoint from its value, the pieces after it over their whole range,
// those before it from their value, which sits at their maximum unless
// their ratio is positive), so that the cost is the least the duals allow.
int walk_up(SingletonPass *c, int32_t p, int32_t count, int32_t brk, WorkCounter *work) {
    const Piece *pieces = c->pieces.data();
    double *room = c->room.data();
    double *rates = c->rates.data();
    const double Lp = c->pivot_lb;
    const double Up = c->pivot_ub;
    const bool integral = c->types != nullptr && c->types[p] != 'C';
    const bool binary = integral && c->types[p] == 'B';
    const double x = c->lp->x[p];
    int32_t walked = 0;
    for (int32_t q = 0; q < count; q++) {
        const Piece &pc = pieces[q];
        if (pc.fixed) continue;
        double width;
        if (q > brk)
            width = pc.hi - pc.lo;
        else
            width = std::min(pc.hi - pc.value + c->feas, pc.hi - pc.lo);
        room[walked] = pc.hi >= kInfinite ? kInfinite : std::max(width - 1e-10, 0.0);
        rates[walked] = pc.ratio >= 0.0 && pc.ratio <= 1e-6 ? 0.0 : pc.ratio - 1e-6;
        walked++;
    }
    work_counter_charge(work, 5.0 * walked);
    if (c->root && c->store != nullptr && c->lbD != nullptr && std::fabs(x - c->lbD[p]) <= 1e-10)
        record_pivot_move(c->store, p, true, integral, binary, c->zn, c->lbD[p], walked, room,
                          rates);
    double dist = 0.0;
    if (!(c->bounds && walk(walked, room, rates, c->Y, &dist))) return 0;
    double v = x + dist;
    if (integral) v = std::floor(v + c->int_tol);
    if (v < Up - 1e-6 && std::fabs(v) < 1e6 && (v - Lp) / (Up - Lp) <= c->factor)
        KSM_TRY(take_pivot_bound(c, p, v, '<', work));
    return 0;
}

// Downward: the same in falling ratio order with the room down.
int walk_down(SingletonPass *c, int32_t p, int32_t count, int32_t brk, WorkCounter *work) {
    const Piece *pieces = c->pieces.data();
    double *room = c->room.data();
    double *rates = c->rates.data();
    const double Lp = c->pivot_lb;
    const double Up = c->pivot_ub;
    const bool integral = c->types != nullptr && c->types[p] != 'C';
    const bool binary = integral && c->types[p] == 'B';
    const double x = c->lp->x[p];
    int32_t walked = 0;
    for (int32_t q = count - 1; q >= 0; q--) {
        const Piece &pc = pieces[q];
        if (pc.fixed) continue;
        double width;
        if (q < brk)
            width = pc.hi - pc.lo;
        else
            width = std::min(pc.value - pc.lo + c->feas, pc.hi - pc.lo);
        room[walked] = pc.lo <= -kInfinite ? kInfinite : std::max(width - 1e-10, 0.0);
        const double neg = -pc.ratio;
        rates[walked] = neg >= 0.0 && neg <= 1e-6 ? 0.0 : neg - 1e-6;
        walked++;
    }
    work_counter_charge(work, 5.0 * walked);
    if (c->root && c->store != nullptr && c->ubD != nullptr && std::fabs(x - c->ubD[p]) <= 1e-10)
        record_pivot_move(c->store, p, false, integral, binary, c->zn, c->ubD[p], walked, room,
                          rates);
    double dist = 0.0;
    if (!(c->bounds && walk(walked, room, rates, c->Y, &dist))) return 0;
    double v = x - dist;
    if (integral) v = std::ceil(v - c->int_tol);
    if (v > Lp + 1e-6 && std::fabs(v) < 1e6 && (Up - v) / (Up - Lp) <= c->factor)
        KSM_TRY(take_pivot_bound(c, p, v, '>', work));
    return 0;
}

}  // namespace

int tighten_from_singleton_rows(MipSearch *search, MipNode *node, BoundChangeList **list,
                                NodeRelaxation *relaxation, int32_t *count_out,
                                WorkCounter *work) {
    *count_out = 0;
    const SingletonRowTable *table = search->parts.singleton_rows;
    MipNodeRecord *rec = node->record;
    const NodeLpData *lp = rec->lp_data;
    const ModelData *data = search->header.model->data;
    if (table == nullptr || table->nrows == 0 || lp == nullptr || lp->reduced_costs == nullptr ||
        lp->x == nullptr || rec->lower == nullptr)
        return 0;
    if (table->model_rows != data->num_constrs || table->model_cols != data->num_vars ||
        table->model_nnz != data->num_nzs)
        return 0;
    const bool root = search->root.root_node == node;
    const double U = mip_incumbent_obj(search);
    if (!(U < 1e100) && !root) return 0;
    // Bounds need an incumbent; the root's records do not.
    const bool bounds = U < 1e100 && U - rec->lp_objective > 0.0;
    if (!bounds && !root) return 0;
    if (data->matrix.row_beg == nullptr) return 0;
    const Env *env = search->header.env;
    SingletonPass c;
    c.search = search;
    c.node = node;
    c.list = list;
    c.rec = rec;
    c.lp = lp;
    c.data = data;
    c.lp_data = relaxation != nullptr && relaxation->lp_model != nullptr
                    ? relaxation->lp_model->data
                    : nullptr;
    c.table = table;
    c.lbD = mip_domain_lb(search);
    c.ubD = mip_domain_ub(search);
    c.types = !search->copies.var_types.empty() ? search->copies.var_types.data() : nullptr;
    c.store = search->parts.implications != nullptr ? search->parts.implications->store : nullptr;
    c.n = data->num_vars;
    c.root = root;
    c.bounds = bounds;
    c.Y = bounds ? U - rec->lp_objective : 1e100;
    c.zn = rec->lp_objective;
    c.feas = env->pv.FeasibilityTol;
    c.int_tol = env->pv.IntFeasTol;
    c.factor = rec->depth < 3 ? 0.9999 : (rec->depth == 3 ? 0.99 : 0.5);
    c.ms = data->model_sense < 0 ? -1.0 : 1.0;
    c.count_out = count_out;

    const int32_t widest = std::max(table->max_entries, 1);
    KSM_TRY(c.pieces.reserve(search->header.env, widest));
    KSM_TRY(c.room.reserve(search->header.env, widest));
    KSM_TRY(c.rates.reserve(search->header.env, widest));
    for (int32_t t = 0; t < table->nrows; t++) {
        const int32_t p = table->col[table->begin[t]];
        c.pivot_lb = rec->lower[p];
        c.pivot_ub = rec->upper[p];
        work_counter_charge(work, 7.0);
        if (c.pivot_ub - c.pivot_lb < 1e-10) continue;
        int32_t count = 0;
        if (!gather_pieces(&c, t, &count, work)) continue;
        const int32_t brk = breakpoint_of(&c, count);
        if (brk < 0) continue;
        const double ratio = c.pieces[brk].ratio;
        if (ratio >= -1e-10) KSM_TRY(walk_up(&c, p, count, brk, work));
        if (ratio <= 1e-10) KSM_TRY(walk_down(&c, p, count, brk, work));
    }
    if (c.applied_direct && c.store != nullptr) flush_node_bound_changes(c.store, work);
    return 0;
}
