// Stronger reduced costs of an optimal node LP by ratio tests on one row
// dual at a time.
//
// With all columns of a row r at bounds, shifting the row's dual by t
// keeps the reduced costs d_j + a_j t of the row's columns dual feasible
// for t in [O, N] (the ratio test of one dual simplex step restricted to
// the row).  For every point x of the node,
//     c x >= I + t P + sum_j (d_j + a_j t)(x_j - bound_j),
// where P is the row's activity at the bound values minus its right-hand
// side.  Moving one column j a unit off its bound then costs at least
// d_j + (I - z) + t (P + a_j) (at its lower bound) over the LP objective
// z, which for the extreme steps t = O and t = N can exceed d_j.  Between
// rounds the duals of the rows that decided the most ratio tests are
// pushed by their step, and the row pass is repeated on the moved duals.
#include <algorithm>
#include <cmath>

#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/reduced_cost_fixing.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The largest double below 1e-4 (the nearest double lies above 1e-4).
constexpr double kBelow1e4 = 9.999999999999999e-05;

// The working types over columns: 'C' continuous, 'B' binary, else
// integer.
const char *column_types(const MipSearch *search) {
    if (!search->copies.var_types_override.empty()) return search->copies.var_types_override.data();
    if (!search->copies.var_types.empty()) return search->copies.var_types.data();
    if (!search->copies.col_types.empty()) return search->copies.col_types.data();
    return nullptr;
}

// What one round needs of the node: bounds (the node's, or the private
// copy once the routine fixed a column), reduced costs and duals (the
// LP's, or the private copy once a dual was pushed).
struct RoundState {
    int32_t n = 0;
    int32_t m = 0;
    const double *x = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const double *d = nullptr;  // n reduced costs of the minimization
    const double *y = nullptr;  // m duals of the '<' forms
    EnvArray<double> own_bounds;  // 2n, made at the first fixing
    EnvArray<double> own_duals;   // n + m, made at the first push
};

bool at_lower(const RoundState &s, int32_t j) {
    return std::fabs(s.x[j] - s.lb[j]) < 1e-6 && s.d[j] > -1e-6;
}
bool at_upper(const RoundState &s, int32_t j) {
    return std::fabs(s.x[j] - s.ub[j]) < 1e-6 && s.d[j] < 1e-6;
}
bool fixed(const RoundState &s, int32_t j) { return s.ub[j] - s.lb[j] <= 1e-10; }

// The limits of a row's dual step: the largest lower limit O and the
// smallest upper limit N, with their winning columns (-1: none, or the
// slack for O).
struct DualStepLimits {
    double O = -1e100;
    int32_t o_col = -1;
    double N = 1e100;
    int32_t n_col = -1;
};

// The ratio test of one row.  Work 4 per entry.
DualStepLimits ratio_test(const RoundState &s, int32_t len, const int32_t *ind,
                          const double *val, double sign, char sense, double y,
                          WorkCounter *work) {
    DualStepLimits limits;
    double *O = &limits.O;
    double *N = &limits.N;
    int32_t *o_col = &limits.o_col;
    int32_t *n_col = &limits.n_col;
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = ind[k];
        if (fixed(s, j)) continue;
        const double a = sign * val[k];
        if (a == 0.0) continue;
        double v;
        bool upper_side;  // a candidate for O
        if (at_lower(s, j)) {
            v = -std::max(s.d[j], 0.0) / a;
            upper_side = a > 0.0;
        } else {
            v = -std::min(s.d[j], 0.0) / a;
            upper_side = a < 0.0;
        }
        if (upper_side) {
            if (v > *O) {
                *O = v;
                *o_col = j;
            }
        } else if (v < *N) {
            *N = v;
            *n_col = j;
        }
    }
    if (sense == '<' && -y > *O) {
        *O = -y;
        *o_col = -1;
    }
    work_counter_charge(work, 4.0 * len);
    return limits;
}

}  // namespace

int32_t reduced_cost_lp_rows(const MipNode *node) {
    const MipNodeRecord *rec = node->record;
    const MipSearch *search = rec->search;
    int32_t m = search->header.model->data->num_constrs;
    const CutManager *cm = search->parts.cut_manager;
    if (cm != nullptr) m += cm->active.list.count;
    const NodeLpData *lp = rec->lp_data;
    if (lp != nullptr && lp->row_count < m) m = lp->row_count;
    return std::max(m, 0);
}

void reduced_cost_lp_row(MipSearch *search, const MipNode *node, int32_t r, int32_t *length,
                         const int32_t **ind, const double **val, double *sign, double *rhs,
                         char *sense, double *dual) {
    const ModelData *data = search->header.model->data;
    const NodeLpData *lp = node->record->lp_data;
    char s = '<';
    double b = 0.0;
    mip_get_lp_row(search, r, length, ind, val, &b, &s, nullptr);
    // The sense and the sign of the stored row as the relaxation holds it.
    char given = s;
    double to_le = 1.0;
    if (r < data->num_constrs) {
        given = data->lin.sense[r];
        to_le = model_row_le_sign(data, r);
    } else if (s == '>') {
        to_le = -1.0;
    }
    // The dual of the '<' form: minus the minimization's Pi, negated for a
    // row given as '>'.
    const double ms = node->record->search->header.model->data->model_sense < 0 ? -1.0 : 1.0;
    const double pi = lp != nullptr && lp->duals != nullptr ? ms * lp->duals[r] : 0.0;
    *dual = given == '>' ? pi : -pi;
    *sign = to_le;
    *rhs = to_le * b;
    // The row's own sense: an inequality keeps the sign condition on its
    // dual even where the search domain leaves its slack no room.
    *sense = given == '=' ? '=' : '<';
}

bool reduced_cost_row_reshaped(const MipSearch *search, int32_t r) {
    const ProductTermMap *map = search->parts.product_term_map;
    return map != nullptr && r >= 0 && r < search->header.model->data->num_constrs &&
           product_map_has_row(map, r) != 0;
}

namespace {

// One call of node_improved_reduced_costs: the node, what it writes, the
// reduced costs and duals it starts from, the round state, and the
// bookkeeping of the rows that decided the ratio tests.
struct ImprovedCosts {
    MipNode *node = nullptr;
    MipSearch *search = nullptr;
    Env *env = nullptr;
    const ModelData *data = nullptr;
    int32_t n = 0;
    int32_t m = 0;
    int64_t total = 0;
    const char *types = nullptr;
    double z = 0.0;    // the LP objective
    double gap = 0.0;  // the incumbent's distance from z, at least 1e-6
    double *D = nullptr;
    int32_t *flags = nullptr;
    EnvArray<double> dy;  // the reduced costs and duals of the minimization in '<' form
    RoundState s;
    double *own_lb = nullptr;
    double *own_ub = nullptr;
    EnvArray<int32_t> counts;
    EnvArray<int32_t> markers;
    EnvArray<int32_t> winners;
    int32_t winner_count = 0;
};

// Row r of the LP as reduced_cost_lp_row gives it.
struct CostRow {
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    double sign = 1.0;
    double b = 0.0;
    double y = 0.0;
    char sense = '<';
};

CostRow cost_row(const ImprovedCosts *c, int32_t r) {
    CostRow row;
    reduced_cost_lp_row(c->search, c->node, r, &row.len, &row.ind, &row.val, &row.sign, &row.b,
                        &row.sense, &row.y);
    return row;
}

// The counts, markers and winners of a round: cleared for a round that
// keeps them (all but the last), released for the last.
int reset_bookkeeping(ImprovedCosts *c, bool bookkeeping) {
    Env *env = c->env;
    const int32_t n = c->n;
    if (bookkeeping) {
        if (c->counts.empty()) {
            KSM_TRY(c->counts.resize(env, std::max(n, 1)));
            KSM_TRY(c->markers.resize(env, std::max(n, 1)));
            KSM_TRY(c->winners.resize(env, std::max(n, 1)));
        }
        for (int32_t j = 0; j < n; j++) {
            c->counts[j] = 0;
            c->markers[j] = 0;
        }
        c->winner_count = 0;
    } else {
        c->counts.reset();
        c->markers.reset();
        c->winners.reset();
        c->winner_count = 0;
    }
    return 0;
}

// The dual objective *I of the current duals over the node's bounds; false
// when the duals do not fit the bounds.
bool dual_objective(const ImprovedCosts *c, double *I, WorkCounter *work) {
    const RoundState &s = c->s;
    const int32_t n = c->n;
    const int32_t m = c->m;
    *I = c->data->lin.obj_con;
    for (int32_t r = 0; r < m; r++) {
        const CostRow row = cost_row(c, r);
        *I -= s.y[r] * row.b;
    }
    for (int32_t j = 0; j < n; j++) {
        const double dj = s.d[j];
        if (s.ub[j] - s.lb[j] <= 1e-10) {
            *I += s.lb[j] * dj;
        } else if (s.x[j] - s.lb[j] <= 1e-6 && dj >= -1e-6) {
            *I += dj * s.lb[j];
        } else if (s.x[j] - s.ub[j] >= -1e-6 && dj <= 1e-6) {
            *I += dj * s.ub[j];
        } else if (std::fabs(dj) >= 1e-6) {
            return false;
        }
    }
    work_counter_charge(work, 2.0 * m + 4.0 * n);
    return true;
}

// Fixes integer column j at the bound it sits at (up: at its lower bound)
// in the round state's own copy of the bounds, made at the first fixing.
int fix_at_bound(ImprovedCosts *c, int32_t j, bool up) {
    RoundState &s = c->s;
    const int32_t n = c->n;
    if (c->own_lb == nullptr) {
        KSM_TRY(s.own_bounds.reserve(c->env, 2 * static_cast<int64_t>(n)));
        c->own_lb = s.own_bounds.data();
        c->own_ub = c->own_lb + n;
        for (int32_t q = 0; q < n; q++) {
            c->own_lb[q] = s.lb[q];
            c->own_ub[q] = s.ub[q];
        }
        s.lb = c->own_lb;
        s.ub = c->own_ub;
    }
    if (up)
        c->own_ub[j] = c->own_lb[j];
    else
        c->own_lb[j] = c->own_ub[j];
    return 0;
}

// The improvements of row r's columns from its extreme dual steps A (down)
// and S (up); P is the row's activity at the bound values minus its
// right-hand side.
int improve_from_row(ImprovedCosts *c, int32_t r, const CostRow &row, double P, double A, double S,
                     double I, bool bookkeeping, bool *push_wanted, WorkCounter *work) {
    const RoundState &s = c->s;
    double *D = c->D;
    const int32_t len = row.len;
    const int32_t *ind = row.ind;
    const double *val = row.val;
    const double sign = row.sign;
    const double z = c->z;
    const bool tight = std::fabs(P) <= 1e-10;
    for (const int32_t direction : {-1, 1}) {
        const double U = direction < 0 ? A : S;
        if (!(std::fabs(U) >= kBelow1e4 && std::fabs(U) <= 1e6)) continue;
        for (int32_t k = 0; k < len; k++) {
            const int32_t j = ind[k];
            const bool continuous = c->types == nullptr || c->types[j] == 'C';
            if (continuous && !tight) continue;
            if (s.lb[j] == s.ub[j]) continue;
            const double a = sign * val[k];
            double W;
            bool improves;
            if (at_lower(s, j) && std::fabs(a + P) > kBelow1e4) {
                W = s.d[j] + (I - z) + (a + P) * U;
                improves = W > D[j];
            } else if (at_upper(s, j) && std::fabs(P - a) > kBelow1e4) {
                W = s.d[j] + z - ((P - a) * U + I);
                improves = W < D[j];
            } else {
                continue;
            }
            if (!improves) continue;
            D[j] = W;
            if (c->flags != nullptr) c->flags[j] = tight ? 0 : 1;
            if (bookkeeping && tight) {
                c->markers[j] = direction * (r + 1);
                if (c->counts[j] > 0) *push_wanted = true;
            }
            if (!continuous && std::fabs(W) > c->gap) {
                const bool up = s.x[j] - s.lb[j] <= 1e-10 && W > 0.0;
                const bool down = !up && s.x[j] - s.ub[j] >= -1e-10 && W < 0.0;
                if (up || down) KSM_TRY(fix_at_bound(c, j, up));
            }
        }
        work_counter_charge(work, 6.0 * len);
    }
    return 0;
}

// Row r of the row pass: with all its columns at bounds, its ratio test,
// the count of the columns that decided it, and the improvements of its
// columns and its slack.
int row_pass_row(ImprovedCosts *c, int32_t r, double I, bool bookkeeping, bool *push_wanted,
                 WorkCounter *work) {
    const RoundState &s = c->s;
    const CostRow row = cost_row(c, r);
    const int32_t len = row.len;
    const int32_t *ind = row.ind;
    const double *val = row.val;
    const double sign = row.sign;
    const double y = s.y[r];
    double P = -row.b;
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = ind[k];
        const double a = sign * val[k];
        if (fixed(s, j) || at_lower(s, j)) {
            P += a * s.lb[j];
        } else if (at_upper(s, j)) {
            P += a * s.ub[j];
        } else {
            work_counter_charge(work, 6.0 * (k + 1));
            return 0;
        }
    }
    work_counter_charge(work, 6.0 * len);
    const DualStepLimits limits = ratio_test(s, len, ind, val, sign, row.sense, y, work);
    if (bookkeeping) {
        for (const int32_t w : {limits.o_col, limits.n_col}) {
            if (w < 0) continue;
            if (c->counts[w] == 0) c->winners[c->winner_count++] = w;
            c->counts[w] += 1;
            if (c->markers[w] != 0) *push_wanted = true;
        }
    }
    const double S = std::max(limits.N, 0.0);
    const double A = std::min(limits.O, 0.0);
    if (S - A > kBelow1e4)
        KSM_TRY(improve_from_row(c, r, row, P, A, S, I, bookkeeping, push_wanted, work));
    if (row.sense == '<' && P + 1.0 > kBelow1e4 && S > 1e-6) {
        const int32_t slack = c->n + r;
        c->D[slack] = std::max(c->D[slack], S * (P + 1.0) + (I - c->z) + y);
    }
    return 0;
}

// The push pass: the duals of the rows the winners' markers name, in the
// winners' order, pushed by their step in the round state's own copy of
// the duals (made at the first push).
int push_pass(ImprovedCosts *c, int32_t *pushes, int32_t *fixed_winners, WorkCounter *work) {
    RoundState &s = c->s;
    const int32_t n = c->n;
    const int64_t total = c->total;
    *pushes = 0;
    *fixed_winners = 0;
    for (int32_t w = 0; w < c->winner_count; w++) {
        const int32_t j = c->winners[w];
        work_counter_charge(work, 3.0);
        const int32_t marker = c->markers[j];
        if (marker == 0) continue;
        if (fixed(s, j)) {
            (*fixed_winners)++;
            continue;
        }
        if (s.own_duals.empty()) {
            KSM_TRY(s.own_duals.reserve(c->env, std::max<int64_t>(total, 1)));
            for (int64_t k = 0; k < total; k++) s.own_duals[k] = c->dy[k];
            s.d = s.own_duals.data();
            s.y = s.own_duals.data() + n;
            work_counter_charge(work, 2.0 * total);
        }
        double *dd = s.own_duals.data();
        double *yy = dd + n;
        const int32_t r = marker > 0 ? marker - 1 : -marker - 1;
        const CostRow row = cost_row(c, r);
        const DualStepLimits limits =
            ratio_test(s, row.len, row.ind, row.val, row.sign, row.sense, yy[r], work);
        double step = 0.0;
        bool use = false;
        if (marker < 0) {
            step = std::min(limits.O, 0.0);
            use = step > -1e6 && step < -kBelow1e4;
        } else {
            step = std::max(limits.N, 0.0);
            use = step > kBelow1e4 && step < 1e6;
        }
        if (!use) continue;
        for (int32_t k = 0; k < row.len; k++) dd[row.ind[k]] += row.sign * row.val[k] * step;
        yy[r] += step;
        (*pushes)++;
        work_counter_charge(work, 3.0 * row.len);
    }
    return 0;
}

}  // namespace

int node_improved_reduced_costs(MipNode *node, NodeRelaxation *relaxation, double *D,
                                int32_t *flags, WorkCounter *work) {
    (void)relaxation;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    const int32_t m = reduced_cost_lp_rows(node);
    const NodeLpData *lp = rec->lp_data;
    const int64_t total = static_cast<int64_t>(n) + m;
    int32_t R = env->pv.KEST_PAR_PIPUSH;
    if (R == -1) R = 1;
    for (int64_t k = 0; k < total; k++) D[k] = 0.0;
    if (flags != nullptr)
        for (int32_t j = 0; j < n; j++) flags[j] = 0;
    if (lp == nullptr || lp->reduced_costs == nullptr || lp->x == nullptr ||
        (m > 0 && lp->duals == nullptr) || R <= 0 || rec->lower == nullptr)
        return 0;
    // The ratio tests and the dual objective they start from read every row
    // in the search model's form, which product-term relaxation rows do not
    // keep in the LP.
    if (product_map_count(search->parts.product_term_map) > 0) return 0;
    ImprovedCosts c;
    c.node = node;
    c.search = search;
    c.env = env;
    c.data = data;
    c.n = n;
    c.m = m;
    c.total = total;
    c.types = column_types(search);
    const double ms = data->model_sense < 0 ? -1.0 : 1.0;
    c.z = rec->lp_objective;
    c.gap = std::max(mip_incumbent_obj(search) - c.z, 1e-6);
    const double tolI = std::fabs(c.z) * 1e-6 + 1e-6;
    c.D = D;
    c.flags = flags;

    // The reduced costs and duals of the minimization in '<' form.
    KSM_TRY(c.dy.reserve(env, std::max<int64_t>(total, 1)));
    for (int32_t j = 0; j < n; j++) c.dy[j] = ms * lp->reduced_costs[j];
    for (int32_t r = 0; r < m; r++) c.dy[n + r] = cost_row(&c, r).y;
    for (int64_t k = 0; k < total; k++) D[k] = c.dy[k];
    work_counter_charge(work, 2.0 * total);

    c.s.n = n;
    c.s.m = m;
    c.s.x = lp->x;
    c.s.lb = rec->lower;
    c.s.ub = rec->upper;
    c.s.d = c.dy.data();
    c.s.y = c.dy.data() + n;

    for (int32_t round = 0; round < R; round++) {
        const bool bookkeeping = round < R - 1;
        KSM_TRY(reset_bookkeeping(&c, bookkeeping));
        bool push_wanted = false;
        double I = 0.0;
        if (!dual_objective(&c, &I, work)) return 0;
        if (std::fabs(I - c.z) > tolI) return 0;
        for (int32_t r = 0; r < m; r++)
            KSM_TRY(row_pass_row(&c, r, I, bookkeeping, &push_wanted, work));
        work_counter_charge(work, 8.0 * m);
        if (!push_wanted) return 0;

        // The winners by count, most first (ties by column).
        const int32_t *counts = c.counts.data();
        std::stable_sort(c.winners.data(), c.winners.data() + c.winner_count,
                         [&](int32_t p, int32_t q) { return counts[p] > counts[q]; });
        int32_t pushes = 0;
        int32_t fixed_winners = 0;
        KSM_TRY(push_pass(&c, &pushes, &fixed_winners, work));
        if (pushes == 0 && fixed_winners == 0) return 0;
    }
    return 0;
}
