// The MIP-based IIS: the IIS of a model of any kind the library solves as a
// feasibility problem (integers, SOS, semi-continuous columns, general and
// quadratic constraints), found by testing sub-models that keep part of the
// model's elements.  The driver refuses the model kinds it cannot handle,
// builds the candidate and forced sets from the model and its IIS force
// attributes, reuses a stored result that is still valid, makes sure the
// model is infeasible, seeds the set (IIS presolve, then the IIS of the
// continuous relaxation), prunes it, hands it to the deletion passes and
// reports the result.
#include <algorithm>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/genconstr_store.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/nl_store.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "optimize/iis/iis_continuous.h"
#include "optimize/iis/iis_driver.h"
#include "optimize/iis/iis_presolve.h"
#include "optimize/iis/iis_work.h"
#include "optimize/optimize.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"

namespace {

// The offset of the random stream of the computation: every random choice
// depends only on Seed.
constexpr int IIS_SEED_OFFSET = 233;
// The largest variable count the element numbering takes (the excluded
// element index runs to 2n + the constraints).
constexpr int64_t IIS_MAX_VARS = 1073741823;
constexpr double IIS_INF_BOUND = 1e30;

// What the computation changes on the model and its environment for its
// duration, put back on every way out.
struct IisMipSaved {
    int seed_offset = 0;
    int32_t multiobj_flag = 0;
    int32_t num_obj = 0;
    int32_t num_scenarios = 0;
    UserCallbackFn captured_callback = nullptr;
    Model *captured_model = nullptr;
    void *captured_data = nullptr;
};

IisMipSaved save_state(Model *model) {
    IisMipSaved s;
    const ModelData *d = model->data;
    s.multiobj_flag = d->multiobj_flag;
    s.num_obj = d->num_obj;
    s.num_scenarios = d->num_scenarios;
    const EnvCallbacks &cb = model->env->callbacks;
    s.captured_callback = cb.captured_callback;
    s.captured_model = cb.captured_model;
    s.captured_data = cb.captured_callback_data;
    return s;
}

void restore_state(Model *model, const IisMipSaved &s) {
    model_set_seed(model, s.seed_offset, nullptr);
    ModelData *d = model->data;
    if (d != nullptr) {
        d->multiobj_flag = s.multiobj_flag;
        d->num_obj = s.num_obj;
        d->num_scenarios = s.num_scenarios;
    }
    EnvCallbacks &cb = model->env->callbacks;
    cb.captured_callback = s.captured_callback;
    cb.captured_model = s.captured_model;
    cb.captured_callback_data = s.captured_data;
}

// The model kinds the sub-model tests cannot handle, in this order.
int refuse_model_kind(Model *model) {
    const ModelData *d = model->data;
    const char *message = nullptr;
    if (d->num_bilinear > 0) message = "IIS for model with bilinear constraints not supported";
    else if (d->num_nlfunc > 0) message = "IIS for model with nonlinear constraints not supported";
    else if (d->num_cones > 0) message = "IIS for model with cone constraints not supported";
    else if (model_is_multi_scenario(model)) message = "IIS for multi-scenario model not supported";
    if (message == nullptr) return 0;
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "%s", message);
    return ERR_NOT_SUPPORTED;
}

// The force kind of the constraint at element position p (p >= n) and its
// index within its kind.
void constraint_kind(const IisElementCounts &c, int64_t p, int *kind, int64_t *index) {
    int64_t k = p - c.n;
    const int64_t sizes[5] = {c.m, c.s, c.q, c.g, c.l};
    for (int i = 0; i < 5; i++) {
        if (k < sizes[i] || i == 4) {
            *kind = IIS_FORCE_CONSTR + i;
            *index = k;
            return;
        }
        k -= sizes[i];
    }
}

// The first general constraint that is a function constraint approximated
// by pieces makes the result unreliable: one warning.
void warn_pwl_functions(Model *model) {
    const ModelData *d = model->data;
    if (d->nl.gen_constrs == nullptr) return;
    for (int32_t k = 0; k < d->num_gen_constrs; k++) {
        const GenConstr *gc = d->nl.gen_constrs[k];
        if (gc == nullptr || !genconstr_is_function(gc->type)) continue;
        if (genconstr_func_is_nonlinear(model->env, gc)) continue;
        log_printf(model->env,
                   "\nWarning: PWL approximation of function constraints may cause unreliable IIS "
                   "result!\n");
        return;
    }
}

// The candidate and forced sets.  A bound is a candidate when it restricts
// the column: the bounds 0 and 1 of a binary belong to its type.  Force 0
// drops a candidate (an exclusion), force 1 forces it; a bound of a column
// of a nonlinear constraint is forced unless the user said otherwise.
int build_candidates(IisWork *w, int32_t *exclusions) {
    Model *model = w->model;
    const ModelData *d = model->data;
    const IisElementCounts &c = w->counts;
    const double ft = w->env->pv.FeasibilityTol;
    int32_t *cand = w->arrays.candidate.data();
    int32_t *forced = w->arrays.forced.data();
    const int32_t *marks = w->arrays.nl_marks.data();
    *exclusions = 0;
    const int32_t n = int32_t(c.n);
    if (n > 0) {
        EnvArray<double> lb, ub;
        KSM_TRY(lb.reserve(w->env, n));
        KSM_TRY(ub.reserve(w->env, n));
        KSM_TRY(KSMgetdblattrarray(model, "LB", 0, n, lb.data()));
        KSM_TRY(KSMgetdblattrarray(model, "UB", 0, n, ub.data()));
        for (int32_t j = 0; j < n; j++) {
            const bool binary = d->lin.vtype != nullptr && d->lin.vtype[j] == 'B';
            int32_t bits = 0;
            if (lb[j] > ft || (!binary && lb[j] > -IIS_INF_BOUND)) bits |= 1;
            if (ub[j] < 1.0 - ft || (!binary && ub[j] < IIS_INF_BOUND)) bits |= 2;
            const bool nonlinear = marks != nullptr && (marks[j] & NL_MARK_CONSTR) != 0;
            for (int side = 0; side < 2; side++) {
                const int32_t bit = 1 << side;
                if ((bits & bit) == 0) continue;
                const int kind = side == 0 ? IIS_FORCE_LB : IIS_FORCE_UB;
                const int32_t force = iis_model_force(model, kind, j);
                if (force == 0) {
                    bits &= ~bit;
                    *exclusions = 1;
                } else if (force == 1 || nonlinear) {
                    forced[j] |= bit;
                }
            }
            cand[j] = bits;
        }
    }
    for (int64_t p = c.n; p < c.total; p++) {
        int kind = 0;
        int64_t index = 0;
        constraint_kind(c, p, &kind, &index);
        const int32_t force = iis_model_force(model, kind, index);
        cand[p] = force == 0 ? 0 : 1;
        if (force == 0) *exclusions = 1;
        if (force == 1) forced[p] = 1;
    }
    return 0;
}

// A stored set that holds an element which is no longer a candidate.
bool holds_non_candidate(const IisWork *w, const IisResult *r) {
    const int32_t *cand = w->arrays.candidate.data();
    for (int64_t p = 0; p < w->counts.total; p++) {
        const int32_t entry = r->membership[p];
        if (p < w->counts.n ? (entry & 3 & ~cand[p]) != 0 : entry != 0 && cand[p] == 0)
            return true;
    }
    return false;
}

void set_infeasible(Model *model) {
    model->status = KSM_INFEASIBLE;
    if (model->mip_result != nullptr) model->mip_result->status = KSM_INFEASIBLE;
}

// How the initial status settles the computation.
enum InitialVerdict { INITIAL_INFEASIBLE, INITIAL_STOP };

// The status of the model: kept when it is known infeasible and nothing is
// excluded, else solved on the candidate set.  INITIAL_STOP ends the call
// with *rc (0 after a limit or an undecided solve).
int initial_status(IisWork *w, int32_t exclusions, InitialVerdict *verdict) {
    Model *model = w->model;
    Env *env = w->env;
    *verdict = INITIAL_STOP;
    int status = 0;
    KSM_TRY(KSMgetintattr(model, "Status", &status));
    if (!exclusions && status == KSM_INFEASIBLE) {
        double nodes = 0.0;
        if (KSMgetdblattr(model, "NodeCount", &nodes) != 0) nodes = 0.0;
        w->nodes_initial = nodes;
        *verdict = INITIAL_INFEASIBLE;
        return 0;
    }
    IisResult *kept = model->iis_result;
    model->iis_result = nullptr;
    const int reset_rc = model_reset(model, 0);
    model->iis_result = kept;
    KSM_TRY(reset_rc);
    // The reset restarts the random stream: the computation keeps its own.
    model_set_seed(model, IIS_SEED_OFFSET, nullptr);
    log_printf(env, "IIS computation: initial model status unknown, solving to determine model "
                    "status\n");
    IisSubsetTest t{w->arrays.candidate.data(), -1, 1, 0, 1e100, 1, nullptr};
    IisSubsetOutcome o;
    KSM_TRY(iis_test_subset(w, &t, &o));
    w->nodes_initial = o.nodes;
    if (check_limits(env, w->counter) != 0) return 0;
    if (o.status == KSM_OPTIMAL) {
        if (o.nonconvex == ERR_QCP_EQUALITY_CONSTRAINT) {
            set_model_error(model, ERR_QCP_EQUALITY_CONSTRAINT, 0,
                            "Quadratic equality constraints are non-convex.");
            return ERR_QCP_EQUALITY_CONSTRAINT;
        }
        if (o.nonconvex == ERR_Q_NOT_PSD) {
            set_model_error(model, ERR_Q_NOT_PSD, 0,
                            "Q matrix is not positive semi-definite (PSD).");
            return ERR_Q_NOT_PSD;
        }
        set_model_error(model, ERR_IIS_NOT_INFEASIBLE, 0, "Cannot compute IIS on a feasible model");
        return ERR_IIS_NOT_INFEASIBLE;
    }
    if (o.status == KSM_INFEASIBLE) {
        set_infeasible(model);
        *verdict = INITIAL_INFEASIBLE;
        return 0;
    }
    if (!exclusions) model->status = o.status;
    return 0;
}

bool any_forced(const IisWork *w) {
    const int32_t *forced = w->arrays.forced.data();
    for (int64_t p = 0; p < w->counts.total; p++)
        if (forced[p] != 0) return true;
    return false;
}

// The starting set from the candidates when presolve found no conflict:
// a constraint that presolve marked as never part of an IIS is left out
// unless it is forced.
void start_from_candidates(IisWork *w) {
    int32_t *set = iis_current_set(w);
    const int32_t *cand = w->arrays.candidate.data();
    const int32_t *forced = w->arrays.forced.data();
    for (int64_t p = 0; p < w->counts.total; p++) {
        if (p >= w->counts.n && set[p] == -1 && forced[p] == 0) set[p] = 0;
        else set[p] = cand[p];
    }
}

// The bounds 0 and 1 of a binary in a set from the relaxation are its
// type, not elements.
int drop_binary_bounds(IisWork *w) {
    Model *model = w->model;
    const ModelData *d = model->data;
    const int32_t n = int32_t(w->counts.n);
    if (d->lin.vtype == nullptr || n == 0) return 0;
    EnvArray<double> lb, ub;
    KSM_TRY(lb.reserve(w->env, n));
    KSM_TRY(ub.reserve(w->env, n));
    KSM_TRY(KSMgetdblattrarray(model, "LB", 0, n, lb.data()));
    KSM_TRY(KSMgetdblattrarray(model, "UB", 0, n, ub.data()));
    const double ft = w->env->pv.FeasibilityTol;
    int32_t *set = iis_current_set(w);
    for (int32_t j = 0; j < n; j++) {
        if (d->lin.vtype[j] != 'B') continue;
        if (ft >= lb[j]) set[j] &= ~1;
        if (ub[j] >= 1.0 - ft) set[j] &= ~2;
    }
    return 0;
}

// The closing lines: the counts of the set against the confirmed
// elements; minimal when every member is confirmed.
void report(IisWork *w) {
    int64_t constraints[2], bounds[2];
    iis_count_members(w->model, w->arrays.confirmed.data(), constraints, bounds);
    IisResult *r = w->model->iis_result;
    log_printf(w->env, "\n");
    if (constraints[0] == constraints[1] && bounds[0] == bounds[1]) {
        r->minimal = 1;
        log_printf(w->env, "IIS computed: %d constraints, %d bounds\n", int(constraints[1]),
                   int(bounds[1]));
    } else {
        r->minimal = 0;
        log_printf(w->env, "Non-minimal IIS computed: %d constraints, %d bounds\n",
                   int(constraints[1]), int(bounds[1]));
    }
}

// Every member of the current set counts as settled.
void settle_current_set(IisWork *w) {
    const int64_t N = w->counts.total;
    if (N == 0) return;
    const size_t bytes = size_t(N) * sizeof(int32_t);
    std::memcpy(w->arrays.confirmed.data(), iis_current_set(w), bytes);
}

// The copy of the relaxation: a zero objective, no quadratic or nonlinear
// parts, silent, no callbacks, solved as the continuous model it is.
int prepare_relaxation(Model *copy) {
    const int32_t n = copy->data->num_vars;
    if (n > 0) {
        EnvArray<double> zero;
        KSM_TRY(zero.reserve_zeroed(copy->env, n));
        KSM_TRY(KSMsetdblattrarray(copy, "Obj", 0, n, zero.data()));
    }
    KSM_TRY(KSMdelq(copy));
    KSM_TRY(KSMdelnlobj(copy));
    const int32_t q = copy->data->num_qconstrs;
    if (q > 0) {
        EnvArray<int> all;
        KSM_TRY(all.reserve(copy->env, q));
        for (int32_t i = 0; i < q; i++) all[i] = i;
        KSM_TRY(KSMdelqconstrs(copy, q, all.data()));
    }
    if (get_num_nl_constrs(copy) > 0) KSM_TRY(KSMdelnlconstrs(copy, -1, nullptr));
    KSM_TRY(model_update_apply(copy));
    RunSettings run = run_settings_keep();
    run.job.output_flag = -1;
    run.mip.force_mip = 0;
    run_settings_apply(copy->env, &run, nullptr);
    return install_callback(copy->env, copy, nullptr, nullptr, nullptr, 0, 0);
}

struct RelaxedCopy {
    Model *copy = nullptr;
    ~RelaxedCopy() { model_destroy(&copy); }
};

}  // namespace

int iis_relaxation_phase(IisWork *w, int32_t exclusions, int32_t *found) {
    *found = 0;
    Model *model = w->model;
    const int method = w->env->pv.IISMethod;
    if (method == 1 || method == 2) return 0;
    RelaxedCopy relaxed;
    KSM_TRY(model_copy_relaxed(model, &relaxed.copy));
    Model *copy = relaxed.copy;
    KSM_TRY(prepare_relaxation(copy));
    KSM_TRY(optimize_internal(copy, w->counter));
    if (copy->status != KSM_INFEASIBLE && copy->status != KSM_INF_OR_UNBD) return 0;
    const int rc = iis_continuous(copy, w->counter);
    if (rc == ERR_NUMERIC || rc == ERR_IIS_NOT_INFEASIBLE) return 0;
    KSM_TRY(rc);
    const IisResult *r = copy->iis_result;
    const int64_t n_m = w->counts.n + w->counts.m;
    if (copy->status != KSM_INFEASIBLE || r == nullptr || r->membership == nullptr ||
        r->num_members != n_m)
        return 0;
    int32_t *set = iis_current_set(w);
    if (exclusions) {
        for (int64_t p = 0; p < n_m; p++) {
            const int32_t entry = r->membership[p];
            if (p < w->counts.n ? (entry & 3 & ~set[p]) != 0 : entry != 0 && set[p] == 0) return 0;
        }
    }
    for (int64_t p = 0; p < w->counts.total; p++) set[p] = p < n_m ? r->membership[p] : 0;
    *found = 1;
    return 0;
}

namespace {

// The computation after the set-up of iis_mip_based; *reported tells
// whether the result was reported (and is kept).
int mip_based_run(IisWork *w, int32_t *reported) {
    Model *model = w->model;
    Env *env = w->env;
    const IisElementCounts &c = w->counts;
    const int64_t N = c.total;

    // A stored result still valid for the forces is reported again.
    IisResult *stored = model->iis_result;
    if (stored != nullptr && stored->num_members == N && iis_result_reusable(model)) {
        settle_current_set(w);
        report(w);
        *reported = 1;
        return 0;
    }

    warn_pwl_functions(model);
    model->data->multiobj_flag = 0;
    model->data->num_obj = 0;

    int32_t *marks = w->arrays.nl_marks.data();
    if (marks != nullptr) nlconstrs_mark_vars(model, nullptr, marks);
    int32_t exclusions = 0;
    KSM_TRY(build_candidates(w, &exclusions));
    // A stored set of another size belongs to other data; one holding an
    // element now excluded cannot be the start.
    stored = model->iis_result;
    if (stored != nullptr &&
        (stored->num_members != N || (exclusions && holds_non_candidate(w, stored))))
        iis_result_free(env, &model->iis_result);

    InitialVerdict verdict = INITIAL_STOP;
    KSM_TRY(initial_status(w, exclusions, &verdict));
    if (verdict == INITIAL_STOP) return 0;
    w->nodes_seen = w->nodes_initial;

    const bool fresh = model->iis_result == nullptr;
    if (fresh) KSM_TRY(iis_result_make(env, N, &model->iis_result));
    KSM_TRY(iis_save_model_forces(model));
    int32_t *set = iis_current_set(w);
    const size_t bytes = size_t(N) * sizeof(int32_t);
    if (N > 0) std::memcpy(w->arrays.confirmed.data(), w->arrays.forced.data(), bytes);

    bool seeded = !fresh;
    if (fresh && set != nullptr) {
        int bounds = 0, constrs = 0;
        KSM_TRY(iis_presolve(env, model, 1, set, exclusions ? w->arrays.candidate.data() : nullptr,
                             &bounds, &constrs));
        if (bounds + constrs > 0) {
            int all_forced = 1;
            if (any_forced(w)) iis_merge_forced(model, w->arrays.forced.data(), &all_forced);
            if (all_forced) {
                settle_current_set(w);
                std::memcpy(w->arrays.forced.data(), set, bytes);
                set_infeasible(model);
                report(w);
                *reported = 1;
                return 0;
            }
            seeded = true;
        } else {
            start_from_candidates(w);
        }
    }

    KSM_TRY(iis_log_progress(w, 0));

    int32_t found = 0;
    if (!seeded && env->pv.KEST_PAR_IISRELAXATION != 0)
        KSM_TRY(iis_relaxation_phase(w, exclusions, &found));
    if (found) KSM_TRY(drop_binary_bounds(w));
    iis_merge_forced(model, w->arrays.forced.data(), nullptr);
    if (found && env->pv.IISMethod == 3) {
        set_infeasible(model);
        report(w);
        *reported = 1;
        return 0;
    }

    if (c.m > 0 && model->data->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    KSM_TRY(iis_log_progress(w, 0));
    if (w->check_level > 0 && N > 0)
        std::memcpy(w->arrays.backup.data(), set, bytes);

    KSM_TRY(iis_prune_by_propagation(w, 0));
    KSM_TRY(iis_prune_by_propagation(w, 1));
    KSM_TRY(iis_deletion_passes(w));
    set_infeasible(model);
    report(w);
    *reported = 1;
    return 0;
}

// The refusals, the size test, and the computation on its working state.
int checked_run(Model *model, WorkCounter *counter, int32_t *reported) {
    KSM_TRY(refuse_model_kind(model));
    const IisElementCounts c = iis_element_counts(model);
    if (c.total > INT32_MAX || c.n > IIS_MAX_VARS) return ERR_EXCEED_2B_NONZEROS;
    callback_capture(model);
    IisWork w{};
    KSM_TRY(iis_work_make(model, counter, &w));
    const int rc = mip_based_run(&w, reported);
    iis_report_times(&w);
    return rc;
}

}  // namespace

int iis_mip_based(Model *model, WorkCounter *counter) {
    Env *env = model->env;
    IisMipSaved saved = save_state(model);
    model_set_seed(model, IIS_SEED_OFFSET, &saved.seed_offset);
    int32_t reported = 0;
    const int rc = checked_run(model, counter, &reported);
    if (rc != 0 || !reported) iis_result_free(env, &model->iis_result);
    restore_state(model, saved);
    return rc;
}
