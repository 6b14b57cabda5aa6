// Fixed-charge row cuts.
//
// Validity.  A pair (x, y) of fixed_charge_pairs has y of positive cost,
// in no equation and with its one negative coefficient in the row
// d x - a y <= 0: lowering y to 0 where x = 0 keeps every row and lowers
// the cost, so no optimal solution has y = 1 with x = 0.  Each pass reads
// a row, with columns replaced by their implied variable bounds in the
// direction that keeps it valid, and finds an integer set H whose move to
// the high-activity bounds uses up the row's whole slack G = (minimum
// activity) - w.  With H there, x (coefficient > 0, lower bound 0) must be
// 0, so y = 0 in an optimal solution; otherwise the integer distances of
// H from those bounds add up to at least 1 >= y.  The bounds are the
// node's, so below the root the cut holds in the node's subtree only.
#include "cuts/fixed_charge_row_cuts.h"

#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/lazy_constraints.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double CONTINUOUS_KEY = 1e100;

struct FixedChargeRowState {
    // The compact column-wise and row-wise copies fixed_charge_pairs reads.
    EnvArray<int64_t> col_beg;
    EnvArray<int32_t> col_row;
    EnvArray<double> col_coef;
    EnvArray<int64_t> row_beg;
    EnvArray<int32_t> row_col;
    EnvArray<double> row_coef;
    EnvArray<int32_t> pair;      // per column: its binary, -1 none
    EnvArray<int32_t> position;  // per column: place in the row, -1 between rows
    EnvArray<int32_t> ind;       // the substituted row
    EnvArray<double> val;
    EnvArray<double> key;
    EnvArray<int32_t> order;
    EnvArray<int32_t> sorted_ind;
    EnvArray<double> sorted_val;
    EnvArray<int32_t> cut_ind;
    EnvArray<double> cut_val;
};

int build_view(FixedChargeRowState *s, Env *env, const ModelData *d, FixedChargeView *view) {
    const LinearMatrix &a = d->matrix;
    const int32_t n = d->num_vars, m = d->num_constrs;
    int64_t nz = 0;
    for (int32_t j = 0; j < n; j++) nz += a.col_len[j];
    const int64_t nzs = std::max<int64_t>(nz, 1);
    KSM_TRY(s->col_beg.reserve(env, int64_t(n) + 1));
    KSM_TRY(s->col_row.reserve(env, nzs));
    KSM_TRY(s->col_coef.reserve(env, nzs));
    KSM_TRY(s->row_beg.reserve_zeroed(env, int64_t(m) + 1));
    KSM_TRY(s->row_col.reserve(env, nzs));
    KSM_TRY(s->row_coef.reserve(env, nzs));
    int64_t at = 0;
    s->col_beg[0] = 0;
    for (int32_t j = 0; j < n; j++) {
        for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++, at++) {
            s->col_row[at] = a.row_ind[p];
            s->col_coef[at] = a.coef[p];
            s->row_beg[a.row_ind[p] + 1]++;
        }
        s->col_beg[j + 1] = at;
    }
    for (int32_t r = 0; r < m; r++) s->row_beg[r + 1] += s->row_beg[r];
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = s->col_beg[j]; p < s->col_beg[j + 1]; p++) {
            const int32_t r = s->col_row[p];
            const int64_t q = s->row_beg[r]++;
            s->row_col[q] = j;
            s->row_coef[q] = s->col_coef[p];
        }
    for (int32_t r = m; r > 0; r--) s->row_beg[r] = s->row_beg[r - 1];
    s->row_beg[0] = 0;
    view->col_beg = s->col_beg.data();
    view->col_row = s->col_row.data();
    view->col_coef = s->col_coef.data();
    view->row_beg = s->row_beg.data();
    view->row_col = s->row_col.data();
    view->row_coef = s->row_coef.data();
    view->row_sense = d->lin.sense;
    view->rhs = d->lin.rhs;
    view->objective = d->lin.obj;
    return 0;
}

// What every row pass of one separator call reads: the node, the model,
// the column types, the node's bounds, the point and the point's best
// implications.
struct RowPassInputs {
    MipNode *node;
    const ModelData *d;
    const char *types;
    const double *lb;
    const double *ub;
    const double *x;
    const ImplicationStore *store;
    const int32_t *best_lower;
    const int32_t *best_upper;
};

// One pass over row k times h.  *added counts the cuts it added.
int row_pass(FixedChargeRowState *s, const RowPassInputs &in, int32_t k, double h,
             int32_t *added, WorkCounter *work) {
    MipNode *node = in.node;
    const ModelData *d = in.d;
    const char *types = in.types;
    const double *lb = in.lb;
    const double *ub = in.ub;
    const double *x = in.x;
    const ImplicationStore *store = in.store;
    const int32_t *best_lower = in.best_lower;
    const int32_t *best_upper = in.best_upper;
    const LinearMatrix &mat = d->matrix;
    const int32_t n = d->num_vars;
    const int64_t beg = mat.row_beg[k], end = mat.row_end[k];
    const int32_t *pair = s->pair.data();
    // Entry test: a paired column of positive coefficient.
    int64_t scanned = 0;
    bool any = false;
    for (int64_t q = beg; q < end && !any; q++) {
        scanned++;
        any = h * mat.row_coef[q] > 0.0 && pair[mat.row_col[q]] >= 0;
    }
    work_counter_charge(work, 5.0 * double(scanned));
    if (!any) return 0;
    // Substitution of implied variable bounds, equal columns merged.
    int32_t *pos = s->position.data();
    int32_t *ind = s->ind.data();
    double *val = s->val.data();
    int32_t len = 0;
    double w = h * d->lin.rhs[k];
    for (int64_t q = beg; q < end; q++) {
        int32_t c = mat.row_col[q];
        double a = h * mat.row_coef[q];
        if (types[c] != 'B' && store != nullptr) {
            const int32_t *best = a > 0.0 ? best_lower : best_upper;
            int32_t z = -1;
            double slope = 0.0, constant = 0.0;
            if (best != nullptr && implication_query(store, best[c], &z, &slope, &constant) >= 0 &&
                z < n) {
                w -= a * constant;
                a *= slope;
                c = z;
            }
        }
        if (pos[c] < 0) {
            pos[c] = len;
            ind[len] = c;
            val[len++] = a;
        } else {
            val[pos[c]] += a;
        }
    }
    work_counter_charge(work, 10.0 * double(end - beg));
    for (int32_t e = 0; e < len; e++) pos[ind[e]] = -1;
    // Clean-up and keys: the distance from the high-activity bound,
    // continuous columns last.
    int32_t kept = 0;
    for (int32_t e = 0; e < len; e++) {
        const int32_t c = ind[e];
        const double a = val[e];
        if (std::fabs(a) < 1e-10) continue;
        if (ub[c] - lb[c] <= 1e-10) {
            w -= a * lb[c];
            continue;
        }
        double key;
        if (types[c] == 'C') key = CONTINUOUS_KEY;
        else key = a > 0.0 ? ub[c] - x[c] : x[c] - lb[c];
        s->key[kept] = key;
        s->order[kept] = kept;
        s->sorted_ind[kept] = c;
        s->sorted_val[kept++] = a;
    }
    if (kept == 0) return 0;
    sort_dbl_asc_int(kept, s->key.data(), s->order.data());
    for (int32_t e = 0; e < kept; e++) {
        ind[e] = s->sorted_ind[s->order[e]];
        val[e] = s->sorted_val[s->order[e]];
    }
    double G = row_min_activity(kept, ind, val, lb, ub, 1.0, work) - w;
    if (!(G >= -1e8 && G <= -1e-6)) return 0;
    // The cover H.
    int32_t cl = 0, e = 0;
    double rhs = 0.0, distance = 0.0;
    bool complete = false;
    for (; e < kept && types[ind[e]] != 'C'; e++) {
        const int32_t c = ind[e];
        const double a = val[e];
        if (lb[c] <= -10000.0 || ub[c] >= 10000.0) return 0;
        work_counter_charge(work, 6.0);
        s->cut_ind[cl] = c;
        if (a > 0.0) {
            s->cut_val[cl++] = 1.0;
            rhs += ub[c];
            distance += ub[c] - x[c];
        } else {
            s->cut_val[cl++] = -1.0;
            rhs -= lb[c];
            distance += x[c] - lb[c];
        }
        G += std::fabs(a) * (ub[c] - lb[c]);
        if (G >= -1e-6) {
            complete = true;
            e++;
            break;
        }
    }
    if (!complete || std::fabs(G) > 1e-6) return 0;
    // The cuts of the continuous columns it forces to 0.
    const double threshold = 0.05 + distance;
    for (; e < kept; e++) {
        const int32_t c = ind[e];
        if (types[c] != 'C') continue;
        work_counter_charge(work, 8.0);
        const int32_t y = pair[c];
        if (y < 0 || !(val[e] > 0.0) || lb[c] > 1e-10 || !(x[y] > threshold)) continue;
        bool in_h = false;
        for (int32_t t = 0; t < cl && !in_h; t++) in_h = s->cut_ind[t] == y;
        if (in_h) continue;
        s->cut_ind[cl] = y;
        s->cut_val[cl] = 1.0;
        if (node->record != nullptr && node->record->depth > 0)
            KSM_TRY(add_local_cut_to_pool(node, node, cl + 1, s->cut_ind.data(),
                                          s->cut_val.data(), '<', rhs, CUT_NETWORK, work));
        else
            KSM_TRY(add_cut_to_pool(node, cl + 1, s->cut_ind.data(), s->cut_val.data(), '<', rhs,
                                    CUT_NETWORK, work));
        (*added)++;
    }
    return 0;
}

}  // namespace

int separate_fixed_charge_row_cuts(MipNode *node, MipSearch *search, const double *x,
                                   const int32_t *best_lower, const int32_t *best_upper,
                                   int32_t *cut_count, WorkCounter *work) {
    if (node == nullptr || search == nullptr || x == nullptr) return 0;
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (n == 0 || model_has_quadratic_parts(model)) return 0;
    // Only linear rows show every use of y: a binary in an SOS, general,
    // function or nonlinear constraint may be held at 1 by it.
    if (d->num_sos > 0 || d->num_gen_constrs > 0 || d->num_func_constrs > 0 ||
        d->num_nl_constrs > 0)
        return 0;
    if (m == 0 || d->matrix.row_beg == nullptr || d->matrix.row_end == nullptr) return 0;
    // The cuts argue from optimality: not where every solution counts or
    // where rows the search does not see could need y = 1.
    if (!mip_dual_arguments_allowed(search)) return 0;
    const ImplicationTable *table = search->parts.implications;
    const ImplicationStore *store = table != nullptr ? table->store : nullptr;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_working_types(search);
    if (store == nullptr || lb == nullptr || ub == nullptr || types == nullptr) return 0;
    Env *env = search->header.env;

    FixedChargeRowState s;
    FixedChargeView view;
    KSM_TRY(build_view(&s, env, d, &view));
    const int64_t cols = std::max(n, 1);
    KSM_TRY(s.pair.reserve(env, cols));
    fixed_charge_pairs(store, &view, s.pair.data(), work);
    int32_t pairs = 0;
    for (int32_t j = 0; j < n; j++) {
        const int32_t y = s.pair[j];
        if (y < 0) continue;
        if (ub[j] - lb[j] < 1e-10 || x[y] < 0.05) s.pair[j] = -1;
        else pairs++;
    }
    if (pairs == 0) return 0;
    for (EnvArray<int32_t> *a : {&s.position, &s.ind, &s.order, &s.sorted_ind, &s.cut_ind})
        KSM_TRY(a->reserve(env, cols + 1));
    for (EnvArray<double> *a : {&s.val, &s.key, &s.sorted_val, &s.cut_val})
        KSM_TRY(a->reserve(env, cols + 1));
    for (int32_t j = 0; j < n; j++) s.position[j] = -1;

    int32_t added = 0;
    const RowPassInputs in{node, d, types, lb, ub, x, store, best_lower, best_upper};
    for (int32_t k = 0; k < m; k++) {
        if (d->matrix.row_end[k] <= d->matrix.row_beg[k]) continue;
        if (d->lin.sense[k] == '=') {
            KSM_TRY(row_pass(&s, in, k, -1.0, &added, work));
            KSM_TRY(row_pass(&s, in, k, 1.0, &added, work));
        } else {
            // A '>' row reads negated, unless the model stores it negated
            // already.
            const double h = model_row_le_sign(d, k);
            KSM_TRY(row_pass(&s, in, k, h, &added, work));
        }
    }
    if (cut_count != nullptr) *cut_count += added;
    return 0;
}
