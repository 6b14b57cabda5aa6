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
    const char *types = column_types(search);
    const double ms = data->model_sense < 0 ? -1.0 : 1.0;
    const double z = rec->lp_objective;
    const double gap = std::max(mip_incumbent_obj(search) - z, 1e-6);
    const double tolI = std::fabs(z) * 1e-6 + 1e-6;

    // The reduced costs and duals of the minimization in '<' form.
    EnvArray<double> dy;
    KSM_TRY(dy.reserve(env, std::max<int64_t>(total, 1)));
    for (int32_t j = 0; j < n; j++) dy[j] = ms * lp->reduced_costs[j];
    for (int32_t r = 0; r < m; r++) {
        int32_t len = 0;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        double sign = 1.0, b = 0.0, y = 0.0;
        char sense = '<';
        reduced_cost_lp_row(search, node, r, &len, &ind, &val, &sign, &b, &sense, &y);
        dy[n + r] = y;
    }
    for (int64_t k = 0; k < total; k++) D[k] = dy[k];
    work_counter_charge(work, 2.0 * total);

    RoundState s;
    s.n = n;
    s.m = m;
    s.x = lp->x;
    s.lb = rec->lower;
    s.ub = rec->upper;
    s.d = dy.data();
    s.y = dy.data() + n;
    double *own_lb = nullptr;
    double *own_ub = nullptr;

    EnvArray<int32_t> counts;
    EnvArray<int32_t> markers;
    EnvArray<int32_t> winners;
    int32_t winner_count = 0;

    for (int32_t round = 0; round < R; round++) {
        const bool bookkeeping = round < R - 1;
        if (bookkeeping) {
            if (counts.empty()) {
                KSM_TRY(counts.resize(env, std::max(n, 1)));
                KSM_TRY(markers.resize(env, std::max(n, 1)));
                KSM_TRY(winners.resize(env, std::max(n, 1)));
            }
            for (int32_t j = 0; j < n; j++) {
                counts[j] = 0;
                markers[j] = 0;
            }
            winner_count = 0;
        } else {
            counts.reset();
            markers.reset();
            winners.reset();
            winner_count = 0;
        }
        bool push_wanted = false;

        // The dual objective of the current duals over the node's bounds.
        double I = data->lin.obj_con;
        for (int32_t r = 0; r < m; r++) {
            int32_t len = 0;
            const int32_t *ind = nullptr;
            const double *val = nullptr;
            double sign = 1.0, b = 0.0, y = 0.0;
            char sense = '<';
            reduced_cost_lp_row(search, node, r, &len, &ind, &val, &sign, &b, &sense, &y);
            I -= s.y[r] * b;
        }
        for (int32_t j = 0; j < n; j++) {
            const double dj = s.d[j];
            if (s.ub[j] - s.lb[j] <= 1e-10) {
                I += s.lb[j] * dj;
            } else if (s.x[j] - s.lb[j] <= 1e-6 && dj >= -1e-6) {
                I += dj * s.lb[j];
            } else if (s.x[j] - s.ub[j] >= -1e-6 && dj <= 1e-6) {
                I += dj * s.ub[j];
            } else if (std::fabs(dj) >= 1e-6) {
                return 0;  // the duals do not fit the bounds
            }
        }
        work_counter_charge(work, 2.0 * m + 4.0 * n);
        if (std::fabs(I - z) > tolI) return 0;

        // The row pass.
        for (int32_t r = 0; r < m; r++) {
            int32_t len = 0;
            const int32_t *ind = nullptr;
            const double *val = nullptr;
            double sign = 1.0, b = 0.0, y0 = 0.0;
            char sense = '<';
            reduced_cost_lp_row(search, node, r, &len, &ind, &val, &sign, &b, &sense, &y0);
            const double y = s.y[r];
            double P = -b;
            bool skip = false;
            for (int32_t k = 0; k < len; k++) {
                const int32_t j = ind[k];
                const double a = sign * val[k];
                if (fixed(s, j) || at_lower(s, j)) {
                    P += a * s.lb[j];
                } else if (at_upper(s, j)) {
                    P += a * s.ub[j];
                } else {
                    skip = true;
                    work_counter_charge(work, 6.0 * (k + 1));
                    break;
                }
            }
            if (skip) continue;
            work_counter_charge(work, 6.0 * len);
            const DualStepLimits limits = ratio_test(s, len, ind, val, sign, sense, y, work);
            double O = limits.O, N = limits.N;
            int32_t o_col = limits.o_col, n_col = limits.n_col;
            if (bookkeeping) {
                for (const int32_t w : {o_col, n_col}) {
                    if (w < 0) continue;
                    if (counts[w] == 0) winners[winner_count++] = w;
                    counts[w] += 1;
                    if (markers[w] != 0) push_wanted = true;
                }
            }
            const double S = std::max(N, 0.0);
            const double A = std::min(O, 0.0);
            if (S - A > kBelow1e4) {
                const bool tight = std::fabs(P) <= 1e-10;
                for (const int32_t direction : {-1, 1}) {
                    const double U = direction < 0 ? A : S;
                    if (!(std::fabs(U) >= kBelow1e4 && std::fabs(U) <= 1e6)) continue;
                    for (int32_t k = 0; k < len; k++) {
                        const int32_t j = ind[k];
                        const bool continuous = types == nullptr || types[j] == 'C';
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
                        if (flags != nullptr) flags[j] = tight ? 0 : 1;
                        if (bookkeeping && tight) {
                            markers[j] = direction * (r + 1);
                            if (counts[j] > 0) push_wanted = true;
                        }
                        if (!continuous && std::fabs(W) > gap) {
                            const bool up = s.x[j] - s.lb[j] <= 1e-10 && W > 0.0;
                            const bool down = !up && s.x[j] - s.ub[j] >= -1e-10 && W < 0.0;
                            if (up || down) {
                                if (own_lb == nullptr) {
                                    KSM_TRY(s.own_bounds.reserve(env, 2 * static_cast<int64_t>(n)));
                                    own_lb = s.own_bounds.data();
                                    own_ub = own_lb + n;
                                    for (int32_t q = 0; q < n; q++) {
                                        own_lb[q] = s.lb[q];
                                        own_ub[q] = s.ub[q];
                                    }
                                    s.lb = own_lb;
                                    s.ub = own_ub;
                                }
                                if (up)
                                    own_ub[j] = own_lb[j];
                                else
                                    own_lb[j] = own_ub[j];
                            }
                        }
                    }
                    work_counter_charge(work, 6.0 * len);
                }
            }
            if (sense == '<' && P + 1.0 > kBelow1e4 && S > 1e-6)
                D[n + r] = std::max(D[n + r], S * (P + 1.0) + (I - z) + y);
        }
        work_counter_charge(work, 8.0 * m);
        if (!push_wanted) return 0;

        // The winners by count, most first (ties by column).
        std::stable_sort(winners.data(), winners.data() + winner_count,
                         [&](int32_t p, int32_t q) { return counts[p] > counts[q]; });

        // The push pass.
        int32_t pushes = 0;
        int32_t fixed_winners = 0;
        for (int32_t w = 0; w < winner_count; w++) {
            const int32_t j = winners[w];
            work_counter_charge(work, 3.0);
            if (markers[j] == 0) continue;
            if (fixed(s, j)) {
                fixed_winners++;
                continue;
            }
            if (s.own_duals.empty()) {
                KSM_TRY(s.own_duals.reserve(env, std::max<int64_t>(total, 1)));
                for (int64_t k = 0; k < total; k++) s.own_duals[k] = dy[k];
                s.d = s.own_duals.data();
                s.y = s.own_duals.data() + n;
                work_counter_charge(work, 2.0 * total);
            }
            double *dd = s.own_duals.data();
            double *yy = dd + n;
            const int32_t r = markers[j] > 0 ? markers[j] - 1 : -markers[j] - 1;
            int32_t len = 0;
            const int32_t *ind = nullptr;
            const double *val = nullptr;
            double sign = 1.0, b = 0.0, y0 = 0.0;
            char sense = '<';
            reduced_cost_lp_row(search, node, r, &len, &ind, &val, &sign, &b, &sense, &y0);
            const DualStepLimits limits = ratio_test(s, len, ind, val, sign, sense, yy[r], work);
            double O = limits.O, N = limits.N;
            double step = 0.0;
            bool use = false;
            if (markers[j] < 0) {
                step = std::min(O, 0.0);
                use = step > -1e6 && step < -kBelow1e4;
            } else {
                step = std::max(N, 0.0);
                use = step > kBelow1e4 && step < 1e6;
            }
            if (!use) continue;
            for (int32_t k = 0; k < len; k++) dd[ind[k]] += sign * val[k] * step;
            yy[r] += step;
            pushes++;
            work_counter_charge(work, 3.0 * len);
        }
        if (pushes == 0 && fixed_winners == 0) return 0;
    }
    return 0;
}
