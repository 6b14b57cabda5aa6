// The big-M phase of LP-based bound tightening.  A big-M row
// rest + c y <= b, with one binary y that relaxes the row at one value,
// gets one LP on the LP copy: maximise rest with y at its relaxing value.
// When rest can reach clearly less than the relaxed right-hand side allows,
// the binary's coefficient shrinks so that the relaxed side allows exactly
// that value plus 0.01; when the LP is infeasible, y never takes its
// relaxing value and is fixed.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/cutpool/bound_proof_rows.h"
#include "mip/propagation/lp_bound_tightening.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

void charge(WorkCounter *work, double counts) { work_counter_charge(work, counts); }

// 1 when the copy's last solution is outside its feasibility or
// optimality tolerance (a measure the model cannot give counts as within).
int solution_out_of_tolerance(Model *lp) {
    const Env *env = lp->env;
    double bound_vio = 0.0, constr_vio = 0.0, dual_vio = 0.0;
    if (KSMgetdblattr(lp, "BoundVio", &bound_vio) != 0) bound_vio = 0.0;
    if (KSMgetdblattr(lp, "ConstrVio", &constr_vio) != 0) constr_vio = 0.0;
    if (KSMgetdblattr(lp, "DualVio", &dual_vio) != 0) dual_vio = 0.0;
    return std::max(bound_vio, constr_vio) > env->pv.FeasibilityTol ||
                   dual_vio > env->pv.OptimalityTol
               ? 1
               : 0;
}

// Objective coefficients of the row's other terms back to 0.
int clear_objective(Model *lp, const ObbtRowSnapshot &rs, int32_t r, int32_t binary,
                    WorkCounter *work) {
    for (int64_t k = rs.begin[r]; k < rs.end[r]; k++)
        if (rs.ind[k] != binary) KSM_TRY(KSMsetdblattrelement(lp, "Obj", rs.ind[k], 0.0));
    charge(work, static_cast<double>(rs.end[r] - rs.begin[r]));
    return 0;
}

}  // namespace

ObbtBigmRewrite obbt_bigm_rewrite(double b, double c, double big_m, double m) {
    ObbtBigmRewrite out;
    m = std::min(big_m, m);
    bool capped = false;
    if (big_m > 1e-10) {
        out.gain = (big_m - m) / big_m;
    } else {
        out.gain = big_m - m;
        if (out.gain >= 1.0) {
            out.gain = 1.0;
            capped = true;
        }
    }
    if (out.gain > 1.0) {
        out.gain = 1.0;
        capped = true;
    }
    if (!(out.gain > 0.05 || capped)) return out;
    out.rewrite = 1;
    const double u = m + 0.01;
    if (c > 0.0) {
        // y relaxes the row at 0: rest + w y <= U with w = U - (b - c).
        const double r = b - c;
        out.w = std::fabs(u - r) <= 1e-10 ? 0.0 : u - r;
        out.rhs = u;
    } else {
        // y relaxes the row at 1: rest + w y <= b with w = b - U.
        const double r = b;
        out.w = std::fabs(r - u) <= 1e-10 ? 0.0 : r - u;
        out.rhs = b;
    }
    return out;
}

int obbt_tighten_bigm_rows(const double *x, ObbtState *state, int32_t *n_rows, int32_t *rows,
                           int32_t *n_tightened, int32_t *n_cut, int32_t *n_handled,
                           int32_t *status, ProductRelaxation *queue, WorkCounter *work) {
    MipSearch *search = state->search;
    Env *env = search->header.env;
    Model *lp = state->lp_copy->lp_model;
    ProductRelaxation *pending = mip_root_search(search)->parts.product_relaxation;
    const char *types = mip_column_types(search);
    const ObbtRowSnapshot &rs = state->rows;
    const double g = state->min_gain;
    const int32_t window = state->row_hist.window;
    const int32_t fruitless_cap = static_cast<int32_t>(std::ceil(0.6 * window));
    int32_t tightened = 0, cut = 0, handled = 0, fruitless = 0;
    int32_t result = OBBT_STATUS_EXHAUSTED;
    int32_t at = 0;
    for (; at < *n_rows; at++) {
        const int32_t r = rows[at];
        const double *lb = mip_domain_lb(search);
        const double *ub = mip_domain_ub(search);
        const double b = rs.rhs[r];
        int32_t y = -1;
        double c = 0.0, big_m = 0.0, p = 0.0;
        bool skip = false;
        for (int64_t k = rs.begin[r]; k < rs.end[r] && !skip; k++) {
            const int32_t col = rs.ind[k];
            const double a = rs.val[k];
            if (types[col] == 'B') {
                if (ub[col] - lb[col] <= 1e-5) {
                    skip = true;
                    break;
                }
                y = col;
                c = a;
                KSM_TRY(KSMsetdblattrelement(lp, c > 0.0 ? "UB" : "LB", y, c > 0.0 ? 0.0 : 1.0));
            } else {
                KSM_TRY(KSMsetdblattrelement(lp, "Obj", col, -a));
                big_m += a * (a > 0.0 ? ub[col] : lb[col]);
                if (x != nullptr) p += a * x[col];
            }
        }
        charge(work, 4.0 * static_cast<double>(rs.end[r] - rs.begin[r]));
        if (skip || y < 0) {
            // No binary, or a fixed one: the row leaves no trace on the copy.
            if (y >= 0) KSM_TRY(KSMsetdblattrelement(lp, c > 0.0 ? "UB" : "LB", y, c > 0.0 ? 1.0 : 0.0));
            KSM_TRY(clear_objective(lp, rs, r, -1, work));
            continue;
        }
        int32_t lp_status = 0;
        KSM_TRY(obbt_solve_copy(state, &lp_status, work));
        if (lp_status == KSM_OPTIMAL && solution_out_of_tolerance(lp)) lp_status = KSM_NUMERIC;
        double gain = 0.0;
        bool fixed = false;
        if (lp_status == KSM_INFEASIBLE) {
            int32_t applied = 0;
            double ignored = 0.0;
            const double v = c > 0.0 ? 1.0 : 0.0;
            KSM_TRY(bound_tightening_apply_bound(state->node, y, c > 0.0 ? '>' : '<', v, types[y],
                                                 &applied, &ignored, work));
            KSM_TRY(KSMsetdblattrelement(lp, "LB", y, v));
            KSM_TRY(KSMsetdblattrelement(lp, "UB", y, v));
            fixed = true;
            cut++;
        } else if (lp_status == KSM_OPTIMAL) {
            double obj = 0.0;
            KSM_TRY(KSMgetdblattr(lp, "ObjVal", &obj));
            const ObbtBigmRewrite rw = obbt_bigm_rewrite(b, c, big_m, -obj);
            gain = rw.gain;
            if (rw.rewrite != 0) {
                KSM_TRY(product_relax_queue_coef(env, queue, r, y, rw.w));
                if (pending != nullptr) KSM_TRY(product_relax_queue_coef(env, pending, r, y, rw.w));
                if (c > 0.0) KSM_TRY(product_relax_queue_rhs(env, queue, r, rw.rhs));
                if (pending != nullptr) {
                    KSM_TRY(product_relax_queue_rhs(env, pending, r, rw.rhs));
                    // The pending queue holds the whole row.
                    for (int64_t k = rs.begin[r]; k < rs.end[r]; k++)
                        if (rs.ind[k] != y)
                            KSM_TRY(product_relax_queue_coef(env, pending, r, rs.ind[k],
                                                             rs.val[k]));
                }
                tightened++;
                if (x != nullptr && p + rw.w * x[y] > rw.rhs + 0.01) cut++;
            }
        }
        if (!fixed) KSM_TRY(KSMsetdblattrelement(lp, c > 0.0 ? "UB" : "LB", y, c > 0.0 ? 1.0 : 0.0));
        KSM_TRY(clear_objective(lp, rs, r, y, work));
        obbt_ring_push(&state->row_hist, gain);
        if (gain == 0.0) fruitless++;
        const double e = timer_elapsed(&state->timer, work);
        const int32_t before = handled;
        handled++;
        if (state->level <= 2 && e > state->early_work &&
            (fruitless >= fruitless_cap || before >= env->pv.SubMIPNodes) &&
            obbt_ring_mean(&state->row_hist, std::min(window, before)) < 1.5 * g) {
            result = OBBT_STATUS_NOT_PAYING;
        } else if (timer_limit_reached(&state->timer, work)) {
            result = OBBT_STATUS_BUDGET;
        } else if (before >= window && e > state->early_work &&
                   (obbt_ring_mean(&state->row_hist, -1) < g || tightened == 0)) {
            result = OBBT_STATUS_NOT_PAYING;
        }
        poll_user_callback(env, state->worker);
        if (check_limits(env, work) != 0) {
            *status = OBBT_STATUS_LIMIT;
            return 0;
        }
        if (result != OBBT_STATUS_EXHAUSTED) {
            at++;
            break;
        }
    }
    charge(work, handled);
    // The handled rows leave the front of the list.
    const int32_t left = *n_rows - at;
    for (int32_t k = 0; k < left; k++) rows[k] = rows[at + k];
    *n_rows = left;
    *n_tightened = tightened;
    *n_cut = cut;
    *n_handled = handled;
    *status = result;
    return 0;
}
