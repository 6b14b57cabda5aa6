// Nonbasic strong branching and implicit equalities on a search's LP
// relaxation (see the header).
#include "mip/branching/nonbasic_strong_branch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "kestrum_c.h"
#include "mip/branching/strong_branch_snapshot.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/relaxation_run.h"
#include "mip/search/mip_search.h"
#include "model/change_elements.h"
#include "model/element_copy.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/pending.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/sort.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// Status of an internal stop of the simplex, whose dual bound is valid.
constexpr int SIMPLEX_STATUS_INTERNAL_STOP = -1000;
// Distance below which a value sits at a bound, and a slack is tight.
constexpr double AT_BOUND_TOL = 1e-10;
// The band the auxiliary LP may move each listed entry inside.
constexpr double MOVE_BAND = 0.001;
// Parent solves tried before the tests give up.
constexpr int PARENT_SOLVES = 5;
// Probes in a row without a fixing after which the probing ends.
constexpr int32_t MAX_STALL = 4;

// Overwrites every column bound of the model with lb and ub and applies
// the update.
int set_column_bounds(Model *lp, int32_t n, const double *lb, const double *ub) {
    if (n == 0) return model_update_apply(lp);
    Env *env = lp->env;
    EnvArray<int> ind;
    EnvArray<char> kinds;
    KSM_TRY(ind.reserve(env, n));
    KSM_TRY(kinds.reserve(env, n));
    for (int32_t j = 0; j < n; j++) ind[j] = j;
    std::fill(kinds.data(), kinds.data() + n, '>');
    KSM_TRY(pending_bounds_change(lp, n, ind.data(), lb, kinds.data()));
    std::fill(kinds.data(), kinds.data() + n, '<');
    KSM_TRY(pending_bounds_change(lp, n, ind.data(), ub, kinds.data()));
    return model_update_apply(lp);
}

// One pending bound change of column j: sense '>' the lower bound, '<'
// the upper bound.
int change_one_bound(Model *lp, int32_t j, char sense, double value) {
    int ind = j;
    char kind = sense;
    return pending_bounds_change(lp, 1, &ind, &value, &kind);
}

// The parent solve: the dual simplex until its optimum comes with a dual
// pricing record of the member's build and a factor without updates.
// *ready is 1 then; any other status, or five solves without that state,
// leave it 0.
template <typename Real>
int solve_parent(Model *lp, int *ready, WorkCounter *work) {
    *ready = 0;
    for (int attempt = 0; attempt < PARENT_SOLVES; attempt++) {
        KSM_TRY(simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, work,
                              nullptr));
        if (lp->status != KSM_OPTIMAL) return 0;
        const SimplexWork *w = lp->simplex;
        if (w == nullptr || simplex_arrays<Real>(w)->dual_pricing == nullptr) continue;
        if (factor_update_count(w) != 0) continue;
        *ready = 1;
        return 0;
    }
    return 0;
}

// The implication store that receives the conditional bounds, or null.
ImplicationStore *conditional_store(MipSearch *search) {
    if (search == nullptr || search->parts.implications == nullptr) return nullptr;
    return search->parts.implications->store;
}

// The dual bound the workspace's run reached, or -1e100 without one.
double workspace_dual_bound(const Model *lp) {
    return lp->simplex != nullptr ? lp->simplex->run.obj_bound : -1e100;
}

// What nonbasic_strong_branch is asked: the tests, the relaxation with
// its bounds (fixed in place), the cutoff and the work limit.
struct NonbasicCall {
    int implicit;
    MipSearch *search;
    Model *lp;
    double cutoff;
    const char *types;
    double *lb;
    double *ub;
    double limit;
};

// The parent's optimum the probes start from: its reduced costs, column
// statuses and objective, and its state in the snapshot.
struct ParentOptimum {
    const double *rc;
    const int *vbasis;
    double z0;
    SimplexWork *snapshot;
    const LuCopy *lu;
};

// The probes of nonbasic strong branching, in order of decreasing
// absolute reduced cost, from the parent's optimum.
int run_probes(const NonbasicCall *c, const ParentOptimum *parent, int32_t *fixed,
               const Timer *timer, WorkCounter *work) {
    MipSearch *search = c->search;
    Model *lp = c->lp;
    const double cutoff = c->cutoff;
    const char *types = c->types;
    double *lb = c->lb;
    double *ub = c->ub;
    const double *rc = parent->rc;
    const int *vbasis = parent->vbasis;
    const double z0 = parent->z0;
    Env *env = lp->env;
    const int32_t n = lp->data->num_vars;
    EnvArray<double> keys;
    EnvArray<int32_t> cand;
    KSM_TRY(keys.reserve(env, n));
    KSM_TRY(cand.reserve(env, n));
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (vbasis[j] != -1 && vbasis[j] != -2) continue;
        if (ub[j] - lb[j] < 1.0 || types[j] == 'C') continue;
        keys[count] = std::fabs(rc[j]);
        cand[count++] = j;
    }
    sort_dbl_desc_int(count, keys.data(), cand.data());
    ImplicationStore *store = conditional_store(search);
    Env *poll_env = search != nullptr && search->header.model != nullptr
                        ? search->header.model->env
                        : env;
    int32_t stall = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = cand[k];
        const bool at_lower = vbasis[j] == -1;
        const char sense = at_lower ? '>' : '<';
        const double old_value = at_lower ? lb[j] : ub[j];
        const double pushed = at_lower ? lb[j] + 1.0 : ub[j] - 1.0;
        KSM_TRY(change_one_bound(lp, j, sense, pushed));
        KSM_TRY(model_update_apply(lp));
        // The bound goes back with the next update whatever the solve
        // does, so that an error leaves the model with its bounds.
        const int solve_rc = simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, work, nullptr);
        KSM_TRY(change_one_bound(lp, j, sense, old_value));
        KSM_TRY(solve_rc);
        const int status = lp->status;
        double objective = z0;
        if (status == KSM_OPTIMAL) KSM_TRY(KSMgetdblattr(lp, "ObjVal", &objective));
        int unexpected = 0;
        const double f =
            nonbasic_probe_objective(status, objective, z0, workspace_dual_bound(lp), &unexpected);
        if (unexpected != 0) log_printf(env, "Strong branch result: %d\n", status);
        if (f >= cutoff) {
            if (at_lower) {
                ub[j] = lb[j];
            } else {
                lb[j] = ub[j];
            }
            (*fixed)++;
            stall = 0;
        } else {
            if (store != nullptr) {
                record_branch_objective_bound(store, f, j, at_lower ? '<' : '>', old_value,
                                              nullptr);
            }
            stall++;
        }
        KSM_TRY(strong_branch_workspace_reset(lp));
        strong_branch_snapshot_copy(parent->snapshot, lp->simplex, parent->lu, 1, work);
        if (stall > MAX_STALL || timer_limit_reached(timer, work) ||
            check_limits(env, work) != 0)
            break;
        poll_user_callback(poll_env, nullptr);
    }
    return 0;
}

// The body of nonbasic_strong_branch inside the settings it holds for the
// call (entry_endfac the end factorization it was called with); the
// snapshot (null until taken) is left to the caller.  Real is the member's
// build: every solve of the call is held in it (Quad 0 for double, 1 for
// long double), so that the snapshot and every restore are of one build.
template <typename Real>
int tests_body(const NonbasicCall *c, int32_t entry_endfac, int32_t *fixed,
               SimplexWork **snapshot, LuCopy **lu, WorkCounter *work) {
    MipSearch *search = c->search;
    Model *lp = c->lp;
    double *lb = c->lb;
    double *ub = c->ub;
    const double limit = c->limit;
    Env *env = lp->env;
    const int32_t n = lp->data->num_vars;
    if (env->pv.KEST_PAR_RCFIX > 0) {
        RunSettings capped = run_settings_keep();
        capped.lp.rc_fix = 1;
        run_settings_apply(env, &capped, nullptr);
    }
    Timer timer;
    timer_init_start(&timer, work, 0);
    timer_set_limit(&timer, limit);
    EnvArray<double> x;
    EnvArray<double> rc;
    EnvArray<int> vbasis;
    KSM_TRY(x.reserve(env, n));
    KSM_TRY(rc.reserve(env, n));
    KSM_TRY(vbasis.reserve(env, n));

    // A clean model in the user's space with the caller's bounds.
    model_hooks()->simplex.workspace_free(&lp->simplex);
    model_data_free(env, &lp->workspace_data);
    pending_update_free(env, &lp->pending);
    model_unscale(lp, 0);
    KSM_TRY(set_column_bounds(lp, n, lb, ub));

    // The parent's solves refactor at their end; the probes from its
    // snapshot do not (unless asked to always), and keep the dual simplex.
    RunSettings parent_solves = run_settings_keep();
    parent_solves.lp.simplex_end_fac = 1;
    parent_solves.lp.quad = std::is_same_v<Real, long double> ? 1 : 0;
    run_settings_apply(env, &parent_solves, nullptr);
    env_set_work_deadline(env, limit, work);
    int ready = 0;
    KSM_TRY(solve_parent<Real>(lp, &ready, work));
    if (ready == 0) return 0;
    RunSettings probes = run_settings_keep();
    if (entry_endfac != 2) probes.lp.simplex_end_fac = 0;
    probes.lp.prim_dual_switch = 0;
    run_settings_apply(env, &probes, nullptr);
    KSM_TRY(strong_branch_snapshot_create(lp->simplex, snapshot, lu));
    strong_branch_snapshot_copy(lp->simplex, *snapshot, *lu, 0, work);
    strong_branch_snapshot_share(lp->simplex, *snapshot);

    double z0 = 0.0;
    KSM_TRY(lp_solution_primal(lp, x.data(), nullptr));
    KSM_TRY(KSMgetdblattr(lp, "ObjVal", &z0));
    if (n > 0) {
        KSM_TRY(KSMgetintattrarray(lp, "VBasis", 0, n, vbasis.data()));
        KSM_TRY(KSMgetdblattrarray(lp, "RC", 0, n, rc.data()));
    }
    if (c->implicit != 0) {
        Model *search_model = search != nullptr ? search->header.model : nullptr;
        int32_t found = 0;
        KSM_TRY(implicit_equality_fix(search, search_model, lp, lb, ub, x.data(), vbasis.data(),
                                      &found, work, &timer));
        *fixed += found;
    }
    if (timer_limit_reached(&timer, work) || c->cutoff >= NONBASIC_SB_NO_CUTOFF) return 0;
    const ParentOptimum parent{rc.data(), vbasis.data(), z0, *snapshot, *lu};
    return run_probes(c, &parent, fixed, &timer, work);
}

}  // namespace

double nonbasic_probe_objective(int status, double objective, double z0, double dual_bound,
                                int *unexpected) {
    *unexpected = 0;
    switch (status) {
    case KSM_OPTIMAL:
        return objective;
    case KSM_INFEASIBLE:
    case KSM_CUTOFF:
        return 1e100;
    case KSM_ITERATION_LIMIT:
    case KSM_INTERRUPTED:
    case SIMPLEX_STATUS_INTERNAL_STOP:
        return std::max(z0, dual_bound);
    default:
        // Nothing is known of the child beyond what its parent's LP
        // proves; taking it as infeasible would fix the column and could
        // cut off the optimum.
        *unexpected = 1;
        return z0;
    }
}

namespace {

// One entry of the auxiliary LP's list: a column of the LP at a bound or
// the slack column added to a tight row.
struct MoveEntry {
    int32_t aux_col;  // column of the auxiliary model
    int32_t row;      // the tight row of a slack column, -1 for a column
    int32_t at_upper; // a column counted at its upper bound
};

// The auxiliary model of implicit_equality_fix with its list.
struct MoveLp {
    Model *aux = nullptr;
    int32_t n = 0;
    EnvArray<MoveEntry> list;
    int32_t count = 0;
    EnvArray<int> ind;
    EnvArray<double> val;
    EnvArray<double> val2;
    EnvArray<double> sol;
    ~MoveLp() { model_destroy(&aux); }
};

// The objective and the bands of the list, and s0, the objective of the
// LP's own point; applies the update.
int set_bands(MoveLp *mv, const double *lb, const double *ub, double *s0) {
    double sum = 0.0;
    int *ind = mv->ind.data();
    for (int32_t k = 0; k < mv->count; k++) ind[k] = mv->list[k].aux_col;
    // Objective.
    for (int32_t k = 0; k < mv->count; k++) {
        const MoveEntry &e = mv->list[k];
        mv->val[k] = e.row >= 0 ? -1.0 : (e.at_upper != 0 ? 1.0 : -1.0);
    }
    KSM_TRY(KSMsetdblattrlist(mv->aux, "Obj", mv->count, ind, mv->val.data()));
    // Upper and lower bounds.
    for (int32_t k = 0; k < mv->count; k++) {
        const MoveEntry &e = mv->list[k];
        if (e.row >= 0) {
            mv->val[k] = MOVE_BAND;
            mv->val2[k] = 0.0;
        } else if (e.at_upper != 0) {
            const int32_t j = e.aux_col;
            mv->val[k] = ub[j];
            mv->val2[k] = std::max(lb[j], ub[j] - MOVE_BAND);
            sum += ub[j];
        } else {
            const int32_t j = e.aux_col;
            mv->val[k] = std::min(ub[j], lb[j] + MOVE_BAND);
            mv->val2[k] = lb[j];
            sum -= lb[j];
        }
    }
    KSM_TRY(KSMsetdblattrlist(mv->aux, "UB", mv->count, ind, mv->val.data()));
    KSM_TRY(KSMsetdblattrlist(mv->aux, "LB", mv->count, ind, mv->val2.data()));
    *s0 = sum;
    return KSMupdatemodel(mv->aux);
}

// Clears the objective of the list and gives its entries their full
// ranges back (slack columns [0, 1e100)); applies the update.
int clear_bands(MoveLp *mv, const double *lb, const double *ub) {
    int *ind = mv->ind.data();
    for (int32_t k = 0; k < mv->count; k++) {
        ind[k] = mv->list[k].aux_col;
        mv->val[k] = 0.0;
    }
    KSM_TRY(KSMsetdblattrlist(mv->aux, "Obj", mv->count, ind, mv->val.data()));
    for (int32_t k = 0; k < mv->count; k++) {
        const MoveEntry &e = mv->list[k];
        mv->val[k] = e.row >= 0 ? 1e100 : ub[e.aux_col];
        mv->val2[k] = e.row >= 0 ? 0.0 : lb[e.aux_col];
    }
    KSM_TRY(KSMsetdblattrlist(mv->aux, "UB", mv->count, ind, mv->val.data()));
    KSM_TRY(KSMsetdblattrlist(mv->aux, "LB", mv->count, ind, mv->val2.data()));
    return KSMupdatemodel(mv->aux);
}

// Loads the auxiliary model: the LP's rows, senses, right-hand sides and
// matrix in the user's space with bounds lb and ub, no objective,
// minimized, and one slack column of coefficient 1 per tight row, whose
// row becomes an equality.
int load_move_lp(Model *lp, const double *lb, const double *ub, const int32_t *tight,
                 int32_t t, MoveLp *mv) {
    Env *env = lp->env;
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    ModelColumns cols;
    KSM_TRY(model_columns_read(lp, &cols));
    EnvArray<double> rhs;
    EnvArray<char> sense;
    KSM_TRY(rhs.reserve(env, m + 1));
    KSM_TRY(sense.reserve(env, m + 1));
    if (m > 0) {
        KSM_TRY(KSMgetdblattrarray(lp, "RHS", 0, m, rhs.data()));
        KSM_TRY(KSMgetcharattrarray(lp, "Sense", 0, m, sense.data()));
    }
    KSM_TRY(model_load_forward(env, &mv->aux, 1, 1, "implicit", n, m, 1, 0.0, nullptr,
                               sense.data(), rhs.data(), cols.beg.data(), cols.len.data(),
                               cols.ind.data(), cols.val.data(), lb, ub, nullptr, 0, nullptr,
                               nullptr, nullptr, nullptr, nullptr, 0));
    RunSettings aux = run_settings_keep();
    aux.limit.cutoff = 1e100;
    aux.job.dump = 0;
    run_settings_apply(mv->aux->env, &aux, nullptr);
    mv->n = n;
    if (t > 0) {
        EnvArray<int> sbeg;
        EnvArray<int> srow;
        EnvArray<double> sval;
        EnvArray<char> equal;
        KSM_TRY(sbeg.reserve(env, t));
        KSM_TRY(srow.reserve(env, t));
        KSM_TRY(sval.reserve(env, t));
        KSM_TRY(equal.reserve(env, t));
        for (int32_t k = 0; k < t; k++) {
            sbeg[k] = k;
            srow[k] = tight[k];
            sval[k] = 1.0;
            equal[k] = '=';
        }
        KSM_TRY(KSMaddvars(mv->aux, t, t, sbeg.data(), srow.data(), sval.data(), nullptr,
                           nullptr, nullptr, nullptr, nullptr));
        KSM_TRY(KSMsetcharattrlist(mv->aux, "Sense", t, srow.data(), equal.data()));
    }
    return KSMupdatemodel(mv->aux);
}

}  // namespace

int implicit_equality_fix(MipSearch *search, Model *search_model, Model *lp, double *lb,
                          double *ub, const double *x, const int *vbasis, int32_t *fixed,
                          WorkCounter *work, Timer *timer) {
    *fixed = 0;
    Env *env = lp->env;
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    const int32_t r =
        search_model != nullptr ? std::min(search_model->data->num_constrs, m) : 0;
    EnvArray<double> slack;
    EnvArray<int32_t> tight;
    KSM_TRY(slack.reserve(env, m + 1));
    KSM_TRY(tight.reserve(env, m + 1));
    KSM_TRY(lp_solution_primal(lp, nullptr, slack.data()));
    // The product-term rows of a search are relaxations whose slack says
    // nothing about the rows they stand for; no map of them is readable
    // here, so a search that holds one has no tight rows.
    const bool product_rows = search != nullptr && search->parts.product_term_map != nullptr;
    int32_t t = 0;
    // Only '<' rows: the slack column below loosens a row by lowering its
    // activity, which is the loosening direction of a '<' row alone.  A
    // row whose slack is already held at 0 is an equality already.
    for (int32_t i = 0; i < r && !product_rows; i++) {
        if (lp->data->lin.sense[i] != '<' || ub[n + i] <= AT_BOUND_TOL) continue;
        if (slack[i] < AT_BOUND_TOL) tight[t++] = i;
    }
    int32_t a = 0;
    for (int32_t j = 0; j < n; j++) {
        if (ub[j] - lb[j] <= AT_BOUND_TOL) continue;
        if (x[j] <= lb[j] + AT_BOUND_TOL || x[j] >= ub[j] - AT_BOUND_TOL) a++;
    }
    work_counter_charge(work, static_cast<double>(n) + m);
    if (t == 0 && a == 0) return 0;
    EnvArray<int> cbasis;
    KSM_TRY(cbasis.reserve(env, m + 1));
    if (m > 0) {
        const int brc = KSMgetintattrarray(lp, "CBasis", 0, m, cbasis.data());
        if (brc == ERR_DATA_NOT_AVAILABLE) return 0;
        KSM_TRY(brc);
    }
    // The start basis of the auxiliary model: the columns' statuses, one
    // per slack column, then the rows'.  A basic tight row hands its
    // status to its slack column and becomes nonbasic.
    EnvArray<int> abasis;
    KSM_TRY(abasis.reserve(env, static_cast<int64_t>(n) + t + m + 1));
    for (int32_t j = 0; j < n; j++) abasis[j] = vbasis[j];
    for (int32_t i = 0; i < m; i++) abasis[n + t + i] = cbasis[i];
    for (int32_t k = 0; k < t; k++) {
        const int32_t i = tight[k];
        if (cbasis[i] == 0) {
            abasis[n + k] = 0;
            abasis[n + t + i] = -1;
        } else {
            abasis[n + k] = -1;
        }
    }

    MoveLp mv;
    KSM_TRY(load_move_lp(lp, lb, ub, tight.data(), t, &mv));
    const int64_t cap = static_cast<int64_t>(a) + t + 1;
    KSM_TRY(mv.list.reserve(env, cap));
    KSM_TRY(mv.ind.reserve(env, cap));
    KSM_TRY(mv.val.reserve(env, cap));
    KSM_TRY(mv.val2.reserve(env, cap));
    KSM_TRY(mv.sol.reserve(env, static_cast<int64_t>(n) + t + 1));
    for (int32_t j = 0; j < n; j++) {
        if (ub[j] - lb[j] <= AT_BOUND_TOL) continue;
        if (x[j] <= lb[j] + AT_BOUND_TOL) {
            mv.list[mv.count++] = MoveEntry{j, -1, 0};
        } else if (x[j] >= ub[j] - AT_BOUND_TOL) {
            mv.list[mv.count++] = MoveEntry{j, -1, 1};
        }
    }
    for (int32_t k = 0; k < t; k++) mv.list[mv.count++] = MoveEntry{n + k, tight[k], 0};
    double s0 = 0.0;
    KSM_TRY(set_bands(&mv, lb, ub, &s0));

    Env *aenv = mv.aux->env;
    const Env *penv = search_model != nullptr ? search_model->env : env;
    const int32_t implicit_eq = penv->pv.KEST_PAR_IMPLICITEQ;
    const int32_t rounds = implicit_eq > 0 ? 2 * implicit_eq + 10 : 10;
    RunSettings tols = run_settings_keep();
    tols.limit.feasibility_tol = std::min(aenv->pv.FeasibilityTol, 1e-7);
    tols.limit.optimality_tol = std::min(aenv->pv.OptimalityTol, 1e-7);
    run_settings_apply(aenv, &tols, nullptr);
    Env *poll_env = search_model != nullptr ? search_model->env : env;
    const int32_t total = n + t;
    for (int32_t round = 1;; round++) {
        KSM_TRY(simplex_solve(mv.aux, -1, abasis.data(), abasis.data() + total, nullptr,
                              nullptr, nullptr, nullptr, work, nullptr));
        if (mv.aux->status != KSM_OPTIMAL) return 0;
        double h = 0.0;
        KSM_TRY(KSMgetdblattr(mv.aux, "ObjVal", &h));
        if (h > s0 - 1e-8) {
            // Nothing on the list can move off where it sits.
            KSM_TRY(KSMgetdblattrarray(mv.aux, "X", 0, total, mv.sol.data()));
            for (int32_t k = 0; k < mv.count; k++) {
                const MoveEntry &e = mv.list[k];
                if (e.row >= 0) {
                    ub[n + e.row] = 0.0;
                    continue;
                }
                const int32_t j = e.aux_col;
                if (mv.sol[j] < lb[j] + 1e-8) {
                    ub[j] = lb[j];
                } else {
                    lb[j] = ub[j];
                }
            }
            *fixed += mv.count;
            return 0;
        }
        if (implicit_eq > 0) {
            if (h > s0 - 1e-6) {
                tols.limit.feasibility_tol = std::max(aenv->pv.FeasibilityTol * 0.01, 1e-9);
                tols.limit.optimality_tol = std::max(aenv->pv.OptimalityTol * 0.01, 1e-9);
                run_settings_apply(aenv, &tols, nullptr);
            }
        } else if (timer != nullptr && timer_limit_reached(timer, work)) {
            return 0;
        }
        poll_user_callback(poll_env, nullptr);
        KSM_TRY(KSMgetdblattrarray(mv.aux, "X", 0, total, mv.sol.data()));
        KSM_TRY(clear_bands(&mv, lb, ub));
        // Keep the entries that did not move.
        int32_t kept = 0;
        for (int32_t k = 0; k < mv.count; k++) {
            MoveEntry e = mv.list[k];
            const double v = mv.sol[e.aux_col];
            if (e.row >= 0) {
                if (v >= AT_BOUND_TOL) continue;
            } else if (std::fabs(v - lb[e.aux_col]) <= AT_BOUND_TOL) {
                e.at_upper = 0;
            } else if (std::fabs(v - ub[e.aux_col]) <= AT_BOUND_TOL) {
                e.at_upper = 1;
            } else {
                continue;
            }
            mv.list[kept++] = e;
        }
        work_counter_charge(work, static_cast<double>(mv.count));
        mv.count = kept;
        if (kept == 0 || round >= rounds) return 0;
        KSM_TRY(set_bands(&mv, lb, ub, &s0));
    }
}

namespace {

template <typename Real>
int nonbasic_member(int implicit, MipSearch *search, Model *lp, double cutoff,
                    const char *types, double *lb, double *ub, int32_t *fixed, double limit,
                    WorkCounter *work) {
    *fixed = 0;
    if (lp->data->num_constrs == 0) return model_update_apply(lp);
    Env *env = lp->env;
    const ParamValues &pv = env->pv;
    // The end factorization, Quad, the primal-dual switch, the reduced-cost
    // fixing and the work deadline the tests set are held for the call.
    RunSettings held = run_settings_keep();
    held.lp.simplex_end_fac = pv.KEST_PAR_SIMPLEXENDFAC;
    held.lp.quad = pv.Quad;
    held.lp.prim_dual_switch = pv.KEST_PAR_PRIMDUALSWITCH;
    held.lp.rc_fix = pv.KEST_PAR_RCFIX;
    held.limit.vtime_limit = pv.KEST_PAR_VTIMELIMIT;
    SimplexWork *snapshot = nullptr;
    LuCopy *lu = nullptr;
    const int rc = relaxation_run(env, &held, RELAXATION_RESTORE_EXACT, [&] {
        const NonbasicCall call{implicit, search, lp, cutoff, types, lb, ub, limit};
        const int body_rc =
            tests_body<Real>(&call, held.lp.simplex_end_fac, fixed, &snapshot, &lu, work);
        const int update_rc = model_update_apply(lp);
        return body_rc != 0 ? body_rc : update_rc;
    });
    strong_branch_snapshot_release(lp->simplex, &snapshot, &lu);
    return rc;
}

}  // namespace

int nonbasic_strong_branch(int implicit, MipSearch *search, Model *lp, double cutoff,
                           const char *types, double *lb, double *ub, int32_t *fixed,
                           double limit, WorkCounter *work) {
    return nonbasic_member<double>(implicit, search, lp, cutoff, types, lb, ub, fixed, limit,
                                   work);
}

int nonbasic_strong_branch_ext(int implicit, MipSearch *search, Model *lp, double cutoff,
                               const char *types, double *lb, double *ub, int32_t *fixed,
                               double limit, WorkCounter *work) {
    return nonbasic_member<long double>(implicit, search, lp, cutoff, types, lb, ub, fixed,
                                        limit, work);
}

// Quad 1 on the LP's environment chooses the extended member even for a
// double workspace (or none): the member's solves load the LP in the
// extended build.  Otherwise the workspace's build decides.
int nonbasic_strong_branch_dispatch(int implicit, MipSearch *search, Model *lp, double cutoff,
                                    const char *types, double *lb, double *ub, int32_t *fixed,
                                    double limit, WorkCounter *work) {
    const bool extended =
        lp->env->pv.Quad == 1 || (lp->simplex != nullptr && lp->simplex->extended != 0);
    if (extended)
        return nonbasic_strong_branch_ext(implicit, search, lp, cutoff, types, lb, ub, fixed,
                                          limit, work);
    return nonbasic_strong_branch(implicit, search, lp, cutoff, types, lb, ub, fixed, limit,
                                  work);
}
