// The warm start of an LP solve.  A solve can start from a basis (given by
// the user through VBasis/CBasis, carried over by a model update, or the
// simplex workspace of an earlier solve) or from start vectors (PStart and
// DStart).  The decision of which to use is logged, the unused data are
// dropped, and start vectors are prepared for the model that is solved.
// A warm-started LP solve does not go through presolve (the LP driver
// solves such a model as given), so start vectors are prepared for the
// model itself; the continuous driver crushes its own starts.
#include "optimize/lp_warmstart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "model/model_class.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "simplex/basis_status.h"
#include "simplex/lp_access.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_work.h"

namespace {

// Frees the workspace, undoing an in-place scaling of the model data first.
void drop_workspace(Model *model) {
    model_unscale(model, 0);
    simplex_work_free(&model->simplex);
}

// Right-hand sides at or beyond this magnitude make a row free in effect.
constexpr double LP_WARM_HUGE_RHS = 1e20;

bool model_has_pwl(const Model *model) {
    return model->data != nullptr && model->data->num_pwl_obj_vars > 0;
}

// Start vectors given but not yet examined by a model update.
bool starts_pending(const Model *model) {
    return basis_record_has_start(model) && model->basis->start_state == START_STATE_GIVEN;
}

// The three discard lines, by what is held.
void log_discard(Env *env, bool basis, bool starts) {
    if (basis && starts)
        log_printf(env, "LP warm-start: discard basis and start vectors\n");
    else if (basis)
        log_printf(env, "LP warm-start: discard basis\n");
    else if (starts)
        log_printf(env, "LP warm-start: discard start vectors\n");
}

// 1 when a row whose slack the stored basis makes nonbasic has an infinite
// right-hand side: such a basis cannot be factorized into a finite point.
bool basis_has_nonbasic_infinite_row(const Model *model) {
    const ModelData *d = model->data;
    const BasisRecord *rec = model->basis;
    if (d == nullptr || rec == nullptr || rec->status == nullptr) return false;
    const int32_t n = d->num_vars;
    for (int32_t i = 0; i < d->num_constrs; i++) {
        if (rec->status[n + i] >= 0) continue;
        double rhs = d->lin.rhs[i];
        if (d->scaling.row_scale != nullptr && d->scaling.row_scale[i] > 0.0)
            rhs /= d->scaling.row_scale[i];
        if (std::fabs(rhs) >= LP_WARM_HUGE_RHS) return true;
    }
    return false;
}

}  // namespace

int lp_warmstart_pick_mode(Env *env, const Model *model) {
    if (env == nullptr || model == nullptr) return LP_WARM_NONE;
    const auto &pv = env->pv;
    if (pv.LPWarmStart == 0) return LP_WARM_NONE;
    const bool plain_lp = model_is_qp(model) == 0 && !model_has_pwl(model);
    bool basis = basis_record_usable(model) || model->simplex != nullptr;
    if (basis) basis = pv.Method != 2 || (plain_lp && pv.LPWarmStart == 2);
    bool starts = false;
    if (plain_lp && warm_start_ready(model)) {
        const int32_t state = model->basis->start_state;
        if (state == START_STATE_COMPLETE) {
            starts = true;
        } else if (pv.KEST_PAR_SPXSTARTUSE > 0) {
            starts = (state == START_STATE_PRIMAL && pv.Method == 0) ||
                     (state == START_STATE_DUAL && pv.Method == 1);
        }
    }
    if (!starts) return basis ? LP_WARM_BASIS : LP_WARM_NONE;
    if (!basis || pv.LPWarmStart == 2 || pv.Method == 6) return LP_WARM_STARTS;
    if (pv.Method == 2 || pv.KEST_PAR_SPXSTARTUSE == 2) return LP_WARM_BOTH;
    return LP_WARM_BASIS;
}

int lp_warmstart_decide(Model *model, int solve_method, LpWarmStartPlan *plan) {
    if (model == nullptr || plan == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    auto &pv = env->pv;
    *plan = LpWarmStartPlan{};
    const bool B = basis_record_usable(model) != 0;
    const bool S = warm_start_ready(model) != 0;
    const bool P = starts_pending(model);

    if (pv.LPWarmStart == 0) {
        log_discard(env, B, S || P);
        drop_workspace(model);
        basis_record_free(model);
        return 0;
    }
    int mode = lp_warmstart_pick_mode(env, model);
    switch (mode) {
    case LP_WARM_NONE:
        log_discard(env, B, S || P);
        basis_record_free(model);
        break;
    case LP_WARM_BASIS:
        if (S) {
            log_printf(env, "LP warm-start: discard start vectors, use basis\n");
            model->basis->start_state = START_STATE_NONE;
        } else if (B) {
            log_printf(env, "LP warm-start: use basis\n");
        }
        break;
    case LP_WARM_STARTS:
        if (B) {
            log_printf(env, "LP warm-start: discard basis, use start vectors\n");
            model->basis->basis_state = BASIS_STATE_NONE;
        } else if (S) {
            log_printf(env, "LP warm-start: use start vectors\n");
        } else if (P) {
            log_printf(env, "Warning, invalid warm-start solution discarded\n");
        }
        drop_workspace(model);
        break;
    default: break;
    }

    // One kind of start vector for a simplex that reads only one kind.
    if ((mode == LP_WARM_STARTS || mode == LP_WARM_BOTH) && pv.KEST_PAR_SPXSTARTUSE > 0 &&
        model->basis != nullptr) {
        BasisRecord *rec = model->basis;
        if (solve_method == 0) {
            if (rec->start_state == START_STATE_COMPLETE)
                log_printf(env, "Primal warm-start: use primal start, discard dual start\n");
            rec->start_state = START_STATE_PRIMAL;
        } else if (solve_method == 1 && rec->start_state == START_STATE_COMPLETE) {
            log_printf(env, "Dual warm-start: use dual start, discard primal start\n");
            rec->start_state = START_STATE_DUAL;
        }
    }

    if (pv.LPWarmStart == 2 && mode != LP_WARM_NONE) plan->force_precrush = 1;
    if (mode == LP_WARM_STARTS) {
        if (pv.LPWarmStart == 1) plan->skip_presolve = 1;
        if (warm_start_full(model) && solve_method != 6) plan->crossover_starts = 1;
    }

    if (mode == LP_WARM_BASIS || mode == LP_WARM_BOTH) {
        if (solve_method <= 1 && model->simplex == nullptr) model_unscale(model, 0);
        if ((solve_method == 6 || solve_method == 7) && mode == LP_WARM_BASIS && pv.LPWarmStart < 2) {
            plan->skip_presolve = 1;
        } else if (solve_method > 1) {
            drop_workspace(model);
        } else if (pv.LPWarmStart <= 1) {
            if (model->simplex != nullptr) {
                plan->skip_presolve = 1;
            } else if (env->context.sub_solve_level <= 1 && model->data != nullptr &&
                       model->data->num_constrs > 0 && B) {
                if (basis_has_nonbasic_infinite_row(model)) {
                    log_printf(env, "\n");
                    log_printf(env,
                               "Warning: nonbasic slack with infinite rhs, warm-start basis "
                               "discarded\n");
                    log_printf(env, "\n");
                    model->basis->basis_state = BASIS_STATE_NONE;
                    mode &= ~LP_WARM_BASIS;
                } else {
                    plan->skip_presolve = 1;
                }
            }
        }
    }
    plan->mode = mode;
    return 0;
}

int lp_warmstart_basis_from_starts(Model *model, int *vbasis, int *cbasis) {
    if (model == nullptr || vbasis == nullptr || cbasis == nullptr) return ERR_NULL_ARGUMENT;
    const ModelData *d = model->data;
    if (d == nullptr || !warm_start_ready(model)) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const int32_t state = model->basis->start_state;
    const bool have_x = state == START_STATE_COMPLETE || state == START_STATE_PRIMAL;
    const bool have_pi = state == START_STATE_COMPLETE || state == START_STATE_DUAL;
    const double *xs = model->basis->start;
    const double *pis = model->basis->start + n;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double ptol = 10.0 * env->pv.FeasibilityTol;
    const double dtol = 10.0 * env->pv.OptimalityTol;
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;

    // User-space data: bounds, costs, right-hand sides; per-entry factors
    // undo the stored form of the matrix.
    const size_t nn = size_t(n > 0 ? n : 1);
    const size_t mm = size_t(m > 0 ? m : 1);
    EnvArray<double> values;
    EnvArray<int8_t> priorities;
    KSM_TRY(values.reserve(env, int64_t(3 * nn + 2 * mm)));
    KSM_TRY(priorities.reserve_zeroed(env, int64_t(nn + mm)));
    double *lb = values.data();
    int8_t *prio = priorities.data();
    double *ub = lb + nn;
    double *cost = ub + nn;
    double *rhs = cost + nn;
    double *slack = rhs + mm;  // rhs - a x of the primal start
    model_user_lb(model, 0, n, nullptr, lb);
    model_user_ub(model, 0, n, nullptr, ub);
    model_user_obj(model, 0, n, nullptr, cost);
    model_user_rhs(model, 0, m, nullptr, rhs);
    auto x_of = [&](int32_t j) {
        const double v = xs[j];
        if (v < MODEL_INFINITY) return v;
        return lb[j] > -inf ? lb[j] : (ub[j] < inf ? ub[j] : 0.0);
    };
    auto pi_of = [&](int32_t i) { return pis[i] < MODEL_INFINITY ? pis[i] : 0.0; };
    auto coef = [&](int32_t j, int64_t k) {
        const int32_t i = d->matrix.row_ind[k];
        double a = d->matrix.coef[k];
        if (model_row_negated(d, i)) a = -a;
        if (d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
            d->lin.inf_flags[j] == INF_FLAG_LOWER)
            a = -a;
        if (d->scaling.col_scale != nullptr && d->scaling.row_scale != nullptr)
            a /= d->scaling.col_scale[j] * d->scaling.row_scale[i];
        return a;
    };

    for (int32_t i = 0; i < m; i++) slack[i] = rhs[i];
    for (int32_t j = 0; j < n; j++) {
        const double x = x_of(j);
        double dj = cost[j];
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
             k++) {
            const double a = coef(j, k);
            slack[d->matrix.row_ind[k]] -= a * x;
            dj -= a * pi_of(d->matrix.row_ind[k]);
        }
        const bool free_col = lb[j] <= -inf && ub[j] >= inf;
        const bool interior = have_x && (free_col || (x > lb[j] + ptol && x < ub[j] - ptol));
        const bool dzero = have_pi && std::fabs(dj) <= dtol;
        prio[j] = int8_t(interior && dzero ? 3 : interior ? 2 : dzero ? 1 : 0);
        // Nonbasic position: the bound the start value is nearer to, or the
        // bound the reduced cost favours.
        int32_t st;
        if (free_col) {
            st = -3;
        } else if (lb[j] <= -inf) {
            st = -2;
        } else if (ub[j] >= inf) {
            st = -1;
        } else if (have_x) {
            st = x - lb[j] <= ub[j] - x ? -1 : -2;
        } else {
            st = sense * dj >= 0.0 ? -1 : -2;
        }
        vbasis[j] = st;
    }
    for (int32_t i = 0; i < m; i++) {
        const char sn = d->lin.sense[i];
        const bool inactive =
            have_x && ((sn == '<' && slack[i] > ptol) || (sn == '>' && slack[i] < -ptol));
        const bool pzero = have_pi && std::fabs(pi_of(i)) <= dtol;
        prio[n + i] = int8_t(inactive && pzero ? 3 : inactive ? 2 : pzero ? 1 : 0);
        cbasis[i] = -1;
    }

    // m basic variables: the strongest candidates first, then the
    // remaining slacks.  With primal values, slacks go before columns of the
    // same strength (a basic slack never makes the basis singular); with
    // duals alone, columns of vanishing reduced cost go first, since a
    // nonbasic slack with a zero dual keeps the basis dual feasible.
    int32_t basic = 0;
    auto take_rows = [&](int level) {
        for (int32_t i = 0; i < m && basic < m; i++)
            if (prio[n + i] == level && cbasis[i] < 0) {
                cbasis[i] = 0;
                basic++;
            }
    };
    auto take_cols = [&](int level) {
        for (int32_t j = 0; j < n && basic < m; j++)
            if (prio[j] == level && vbasis[j] < 0) {
                vbasis[j] = 0;
                basic++;
            }
    };
    for (int level = 3; level >= 1 && basic < m; level--) {
        if (have_x) {
            take_rows(level);
            take_cols(level);
        } else {
            take_cols(level);
            take_rows(level);
        }
    }
    // The remaining slacks: the rows whose slack does the least harm as a
    // basic variable first (the smallest dual; inequalities before
    // equalities, whose basic slack is stuck at zero).
    if (basic < m) {
        auto *order = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * mm));
        if (order == nullptr) return ERR_OUT_OF_MEMORY;
        int32_t left = 0;
        for (int32_t i = 0; i < m; i++)
            if (cbasis[i] < 0) order[left++] = i;
        auto key = [&](int32_t i) {
            const double equality = d->lin.sense[i] == '=' ? 1.0 : 0.0;
            return have_pi ? std::fabs(pi_of(i)) + 1e-12 * equality : equality;
        };
        std::stable_sort(order, order + left,
                         [&](int32_t a, int32_t b) { return key(a) < key(b); });
        for (int32_t k = 0; k < left && basic < m; k++) {
            cbasis[order[k]] = 0;
            basic++;
        }
        env_free(env, order);
    }
    return 0;
}

void lp_warmstart_discard(Model *model) {
    Env *env = model->env;
    if (basis_record_usable(model)) {
        log_printf(env, warm_start_ready(model) ? "LP warm-start: discard basis and start vectors\n"
                                                : "LP warm-start: discard basis\n");
    } else if (warm_start_ready(model) || warm_start_pending(model)) {
        log_printf(env, "LP warm-start: discard start vectors\n");
    }
    simplex_work_free(&model->simplex);
    basis_record_free(model);
}
