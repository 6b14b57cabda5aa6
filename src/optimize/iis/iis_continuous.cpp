// The continuous IIS.  When the dual simplex ends infeasible, the row r of
// its basis whose ratio test found no entering column is a Farkas proof:
// the tableau row  sum_j alpha_j x_j = beta  over the variables and the
// slacks (a_i x + s_i = b_i) has no solution within their bounds, and the
// bounds and rows it uses, those with a nonzero alpha on the violated
// side, form an irreducible inconsistent subsystem.  alpha is row r of
// B^-1 [A I]; its slack part is row r of B^-1, so beta = sum_i alpha_{n+i} b_i.
#include "optimize/iis/iis_continuous.h"

#include <cmath>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "optimize/iis/iis_filter.h"
#include "optimize/iis/iis_presolve.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "simplex/lp_analysis.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// Solves of one call: a proof row that an updated factor spoils is solved
// for again from the final basis, with a fresh factor.
constexpr int IIS_MAX_SOLVES = 5;
constexpr double INF_BOUND = 1e30;

}  // namespace

namespace {

// The dual simplex's proof row is read off a fresh factor only: updates
// since the last factorization spoil it.
bool dual_proof_row_usable(const SimplexWork *w) {
    return simplex_has_factor(w) && factor_update_count(w) == 0 && w->infeasible_row >= 0;
}

}  // namespace

bool iis_proof_usable(const Model *holder) {
    const SimplexWork *w = holder->simplex;
    return holder->status == KSM_INFEASIBLE && w != nullptr &&
           w->lp.num_cols == holder->data->num_vars && w->lp.num_rows == holder->data->num_constrs;
}

int iis_make_solve_copy(Model *model, Model **lp) {
    KSM_TRY(copy_model_no_objective(model, lp));
    Env *env = (*lp)->env;
    const int rc = aux_env_make(env, AUX_ENV_QUIET_COPY);
    if (rc != 0) {
        model_destroy(lp);
        return rc;
    }
    RunSettings s = run_settings_keep();
    s.lp.prim_dual_switch = 0;
    s.lp.simplex_end_fac = 1;
    s.lp.sifting = 0;
    s.limit.cutoff = 1e100;
    // The proofs may read the Farkas multipliers, which have no extended
    // build: the copy's solves stay double unless Quad asks for it.
    if (env->pv.Quad == -1) s.lp.quad = 0;
    run_settings_apply(env, &s, nullptr);
    return 0;
}

int iis_solve_once(Model *lp, WorkCounter *counter) {
    const EnvTestHooks *hooks = env_test_hooks(lp->env);
    if (hooks->iis_solve != nullptr) return hooks->iis_solve(lp, counter);
    return simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, counter,
                         nullptr);
}

void iis_log_limit_stop(Env *env, int status) {
    const char *what = nullptr;
    switch (status) {
    case KSM_ITERATION_LIMIT: what = "hitting iteration limit"; break;
    case KSM_TIME_LIMIT: what = "hitting time limit"; break;
    case KSM_WORK_LIMIT: what = "hitting work limit"; break;
    case KSM_MEM_LIMIT: what = "hitting memory limit"; break;
    case KSM_INTERRUPTED: what = "interrupted"; break;
    default: return;
    }
    log_printf(env, "\n");
    log_printf(env, "IIS computation: ");
    log_printf(env, "%s\n", what);
}

bool iis_limit_status(int status) {
    return status == KSM_ITERATION_LIMIT || status == KSM_TIME_LIMIT ||
           status == KSM_WORK_LIMIT || status == KSM_MEM_LIMIT || status == KSM_INTERRUPTED;
}

namespace {

// The bounds and right-hand sides of the holder in the user's form.
struct ProofData {
    EnvArray<int> ind;
    EnvArray<double> val;
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<double> rhs;
    EnvArray<char> sense;
};

int read_proof_data(Model *holder, int32_t n, int32_t m, ProofData *p) {
    Env *env = holder->env;
    KSM_TRY(p->ind.reserve(env, int64_t(n) + m + 1));
    KSM_TRY(p->val.reserve(env, int64_t(n) + m + 1));
    KSM_TRY(p->lb.reserve(env, n + 1));
    KSM_TRY(p->ub.reserve(env, n + 1));
    KSM_TRY(p->rhs.reserve(env, m + 1));
    KSM_TRY(p->sense.reserve(env, m + 1));
    if (n > 0) {
        KSM_TRY(KSMgetdblattrarray(holder, "LB", 0, n, p->lb.data()));
        KSM_TRY(KSMgetdblattrarray(holder, "UB", 0, n, p->ub.data()));
    }
    if (m > 0) {
        KSM_TRY(KSMgetdblattrarray(holder, "RHS", 0, m, p->rhs.data()));
        KSM_TRY(KSMgetcharattrarray(holder, "Sense", 0, m, p->sense.data()));
    }
    return 0;
}

// The bounds of slack i: a '<' row has s >= 0, a '>' row s <= 0, an '='
// row s = 0.
void slack_bounds(char sense, double *lo, double *up) {
    *lo = sense == '>' ? -INF_BOUND : 0.0;
    *up = sense == '<' ? INF_BOUND : 0.0;
}

// Clears the rounding noise in the structural entries of a proof row.  An
// entry alpha_j = sum_i y_i a_ij (y the row's multipliers) that is 0 in
// exact arithmetic comes out of the sum as rounding error of the size of
// the terms summed, s_j = sum_i |y_i| |a_ij|: a proof with multipliers of
// 1e6 shows entries of 1e-10 where there are none.  An entry within
// zero_tol of s_j is therefore 0.  The multipliers themselves are left to
// the absolute test of the extraction.
int clear_rounding_noise(Model *holder, KSMsvec *row, double zero_tol) {
    Env *env = holder->env;
    const int32_t n = holder->data->num_vars;
    const int32_t m = holder->data->num_constrs;
    if (n == 0 || m == 0) return 0;
    int nz = 0;
    KSM_TRY(KSMgetvars(holder, &nz, nullptr, nullptr, nullptr, 0, n));
    EnvArray<int> beg, ind;
    EnvArray<double> val, y;
    KSM_TRY(beg.reserve(env, n + 1));
    KSM_TRY(ind.reserve(env, nz + 1));
    KSM_TRY(val.reserve(env, nz + 1));
    KSM_TRY(y.reserve_zeroed(env, m));
    KSM_TRY(KSMgetvars(holder, &nz, beg.data(), ind.data(), val.data(), 0, n));
    beg[n] = nz;
    for (int k = 0; k < row->count; k++)
        if (row->index[k] >= n) y[row->index[k] - n] = std::fabs(row->value[k]);
    for (int k = 0; k < row->count; k++) {
        const int32_t j = row->index[k];
        if (j >= n) continue;
        double terms = 0.0;
        for (int e = beg[j]; e < beg[j + 1]; e++) terms += y[ind[e]] * std::fabs(val[e]);
        if (std::fabs(row->value[k]) <= zero_tol * terms) row->value[k] = 0.0;
    }
    return 0;
}

// The side of the proof: +1 when the least value of the row over the
// bounds exceeds beta (lower bounds of positive entries, upper bounds of
// negative ones), -1 when its greatest value stays below beta.  Entries
// within tol of zero are rounding noise and left out, as the extraction
// leaves them out.  A row violated on neither side (a proof spoilt by
// rounding) takes the side of the smaller shortfall.
double proof_side(const ProofData &p, const KSMsvec &row, int32_t n, double tol) {
    double beta = 0.0;
    double least = 0.0;
    double greatest = 0.0;
    bool least_inf = false;
    bool greatest_inf = false;
    for (int k = 0; k < row.count; k++) {
        const int32_t j = row.index[k];
        const double a = row.value[k];
        if (std::fabs(a) <= tol) continue;
        double lo = 0.0;
        double up = 0.0;
        if (j < n) {
            lo = p.lb[j];
            up = p.ub[j];
        } else {
            slack_bounds(p.sense[j - n], &lo, &up);
            beta += a * p.rhs[j - n];
        }
        const double for_least = a > 0 ? lo : up;
        const double for_greatest = a > 0 ? up : lo;
        if (std::fabs(for_least) >= INF_BOUND) least_inf = true;
        else least += a * for_least;
        if (std::fabs(for_greatest) >= INF_BOUND) greatest_inf = true;
        else greatest += a * for_greatest;
    }
    if (least_inf) return -1.0;
    if (greatest_inf) return 1.0;
    return least - beta >= beta - greatest ? 1.0 : -1.0;
}

}  // namespace

namespace {

// The proof row  lambda^T [A I]  of the Farkas multipliers lambda of the
// rows: structural entries lambda^T A_j, then lambda_i on slack i.
int farkas_proof_row(Model *holder, WorkCounter *counter, KSMsvec *row) {
    Env *env = holder->env;
    const int32_t n = holder->data->num_vars;
    const int32_t m = holder->data->num_constrs;
    // The certificates are built on the double-precision factor.
    if (holder->simplex->extended != 0) return ERR_DATA_NOT_AVAILABLE;
    EnvArray<double> lambda;
    KSM_TRY(lambda.reserve_zeroed(env, int64_t(m) + 1));
    int source = -1;
    double proof = 0.0;
    KSM_TRY(lp_farkas(holder, &source, lambda.data(), &proof, counter));
    // Crossed bounds of one column are the IIS presolve's to find.
    if (source >= 0) return ERR_DATA_NOT_AVAILABLE;
    int nz = 0;
    KSM_TRY(KSMgetvars(holder, &nz, nullptr, nullptr, nullptr, 0, n));
    EnvArray<int> beg, ind;
    EnvArray<double> val;
    KSM_TRY(beg.reserve(env, n + 1));
    KSM_TRY(ind.reserve(env, nz + 1));
    KSM_TRY(val.reserve(env, nz + 1));
    if (n > 0) KSM_TRY(KSMgetvars(holder, &nz, beg.data(), ind.data(), val.data(), 0, n));
    beg[n] = nz;
    row->count = 0;
    for (int32_t j = 0; j < n; j++) {
        double a = 0.0;
        for (int e = beg[j]; e < beg[j + 1]; e++) a += lambda[ind[e]] * val[e];
        if (a == 0.0) continue;
        row->index[row->count] = j;
        row->value[row->count++] = a;
    }
    for (int32_t i = 0; i < m; i++) {
        if (lambda[i] == 0.0) continue;
        row->index[row->count] = n + i;
        row->value[row->count++] = lambda[i];
    }
    return 0;
}

}  // namespace

int iis_proof_members(Model *holder, double zero_tol, int32_t *set, WorkCounter *counter,
                      int *bounds, int *constrs) {
    const int32_t n = holder->data->num_vars;
    const int32_t m = holder->data->num_constrs;
    ProofData p;
    KSM_TRY(read_proof_data(holder, n, m, &p));
    KSMsvec row{0, p.ind.data(), p.val.data()};
    if (dual_proof_row_usable(holder->simplex)) {
        int structural = 0;
        KSM_TRY(binv_row_i_a_dispatch(holder, holder->simplex->infeasible_row, &row,
                                      &structural, counter));
    } else {
        // Infeasibility that the primal simplex found (after a numerical
        // recovery of the dual, say) leaves no proof row: the Farkas
        // multipliers of the final basis make one.
        KSM_TRY(farkas_proof_row(holder, counter, &row));
    }
    KSM_TRY(clear_rounding_noise(holder, &row, zero_tol));
    const double tol = zero_tol;
    const double s = proof_side(p, row, n, tol);
    *bounds = 0;
    *constrs = 0;
    for (int k = 0; k < row.count; k++) {
        const int32_t j = row.index[k];
        const double a = s * row.value[k];
        if (j < n) {
            if (a > tol && p.lb[j] > -INF_BOUND) set[j] = 1;
            else if (a < -tol && p.ub[j] < INF_BOUND) set[j] = 2;
            if (set[j] != 0) ++*bounds;
        } else if (std::fabs(a) > tol && set[j] == 0) {
            set[j] = 1;
            ++*constrs;
        }
    }
    return 0;
}

namespace {

int feasible_model(Model *model) {
    set_model_error(model, ERR_IIS_NOT_INFEASIBLE, 0, "Cannot compute IIS on a feasible model");
    return ERR_IIS_NOT_INFEASIBLE;
}

int numeric_trouble(Model *model) {
    set_model_error(model, ERR_NUMERIC, 0, "Numerical error encountered");
    return ERR_NUMERIC;
}

// The solves.  The outcome examined first is the model's own: an
// infeasible model whose workspace holds a usable proof needs no solve,
// and an optimal one is feasible.  Every solve's outcome is examined, the
// last one's too: the call never succeeds with an empty set.
int solve_for_proof(Model *model, WorkCounter *counter, int *bounds, int *constrs,
                    bool *from_proof) {
    Model *lp = nullptr;
    Model *current = model;
    int solves = 0;
    int rc = 0;
    for (;;) {
        const int status = current->status;
        if (status == KSM_INFEASIBLE && iis_proof_usable(current) &&
            current->data->num_vars == model->data->num_vars &&
            current->data->num_constrs == model->data->num_constrs) {
            rc = iis_proof_members(current, model->env->pv.KEST_PAR_IISTOL,
                                   model->iis_result->membership, counter, bounds, constrs);
            // No certificate from this basis: it is solved again below.
            const bool again = rc == ERR_DATA_NOT_AVAILABLE && solves < IIS_MAX_SOLVES;
            if (!again) {
                if (rc == ERR_DATA_NOT_AVAILABLE) rc = numeric_trouble(model);
                if (rc == 0) *from_proof = true;
                // A row that names nothing proves nothing.
                if (rc == 0 && *bounds + *constrs == 0) rc = numeric_trouble(model);
                if (rc == 0) model->status = KSM_INFEASIBLE;
                break;
            }
            rc = 0;
        } else if (status == KSM_OPTIMAL) {
            rc = feasible_model(model);
            break;
        } else if (solves > 0 && status != KSM_INFEASIBLE) {
            if (iis_limit_status(status)) {
                iis_log_limit_stop(model->env, status);
                model->status = status;
            } else {
                rc = numeric_trouble(model);
            }
            break;
        }
        if (solves == IIS_MAX_SOLVES) {
            rc = numeric_trouble(model);
            break;
        }
        if (lp == nullptr) {
            rc = iis_make_solve_copy(model, &lp);
            if (rc != 0) break;
        }
        rc = iis_solve_once(lp, counter);
        if (rc != 0) break;
        solves++;
        current = lp;
    }
    model_destroy(&lp);
    return rc;
}

}  // namespace

int iis_continuous(Model *model, WorkCounter *counter) {
    Env *env = model->env;
    const ModelData *d = model->data;
    iis_result_free(env, &model->iis_result);
    KSM_TRY(iis_result_make(env, int64_t(d->num_vars) + d->num_constrs, &model->iis_result));
    int bounds = 0;
    int constrs = 0;
    int rc = 0;
    if (env->pv.KEST_PAR_IISPRESOLVE != 0 && model->iis_result->membership != nullptr) {
        rc = iis_presolve(env, model, 0, model->iis_result->membership, nullptr, &bounds,
                          &constrs);
        if (rc == 0 && bounds + constrs > 0) model->iis_result->minimal = 1;
    }
    // A set read off a proof row is a circuit in exact arithmetic, hence
    // irreducible; in floating point it is made so and verified by the
    // filter, which marks it minimal when every test was decided.
    bool from_proof = false;
    if (rc == 0 && bounds + constrs == 0)
        rc = solve_for_proof(model, counter, &bounds, &constrs, &from_proof);
    if (rc == 0 && from_proof) rc = iis_filter_irreducible(model, counter, &bounds, &constrs);
    if (rc != 0) {
        iis_result_free(env, &model->iis_result);
        return rc;
    }
    if (bounds + constrs > 0) {
        log_printf(env, "\n");
        log_printf(env, "IIS computed: %d constraints and %d bounds\n", constrs, bounds);
    }
    return 0;
}
