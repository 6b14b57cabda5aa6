// The entry of the continuous-model driver (continuous_optimize) and the
// pieces its stages share: the captured settings, the outcome report of a
// presolve, the carrying of warm starts to a presolved model and the move
// of a result between SolutionVectors and MipResult.
#include "optimize/continuous_driver.h"

#include <algorithm>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/nlfunc.h"
#include "model/presolve_link.h"
#include "model/simplex_codes.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "model/warm_start.h"
#include "optimize/continuous_services.h"
#include "optimize/driver_reports.h"
#include "optimize/lp_warmstart.h"
#include "optimize/optimize.h"
#include "optimize/pdhg_driver.h"
#include "optimize/solver_entries.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/basis_status.h"
#include "simplex/lp_solution.h"

namespace {

// SolutionTarget that a local solve runs with.
constexpr int SOLUTION_TARGET_LOCAL = 2;
// Bits of lp_warmstart_mode.
constexpr int LP_WARM_BASIS_BIT = 1;
constexpr int LP_WARM_STARTS_BIT = 2;

// The LP warm-start decisions of continuous_optimize.
int continuous_warm_start(Model *model, int local, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    if (pv.LPWarmStart == -1)
        pv.LPWarmStart = pv.Method == METHOD_PDHG || pv.Method == METHOD_NL_BARRIER ? 2 : 1;
    if (pv.LPWarmStart == 0) {
        lp_warmstart_discard(model);
        return 0;
    }
    const int full_start = basis_record_has_start(model);
    if (warm_start_pending(model) && (!full_start || pv.Method != METHOD_NL_BARRIER))
        log_printf(env, "Warning, invalid warm-start solution discarded\n");
    const int w = full_start && pv.Method == METHOD_NL_BARRIER ? LP_WARM_STARTS_BIT
                                                               : lp_warmstart_mode(env, model);
    if (w == 0) return 0;
    if (pv.LPWarmStart == 1 && !local) pv.Presolve = 0;
    if (pv.Presolve != 0) {
        pv.PreCrush = 1;
        pv.PreDual = 0;
    }
    if (pv.Method == METHOD_PDHG && w == LP_WARM_BASIS_BIT)
        return pdhg_start_vectors_from_basis(model, counter);
    if (!crossover_will_run(model) && pv.SolutionTarget < 1)
        log_printf(env, "LP warm-start: use start vectors\n");
    return 0;
}

// The already-solved shortcut, after the warm-start decisions: 1 when the
// model's result stands.
int continuous_already_solved(Model *model, const WorkCounter *counter) {
    Env *env = model->env;
    SolutionVectors *sv = model->solution_vectors;
    const int s = model->status;
    if (sv == nullptr || sv->status != s) return 0;
    const bool local_status =
        (s == KSM_LOCALLY_OPTIMAL || s == KSM_LOCALLY_INFEASIBLE) && env->pv.OptimalityTarget == 1;
    if (!(s >= KSM_OPTIMAL && s <= KSM_UNBOUNDED) && !local_status) return 0;
    basis_record_free(model);
    sv->bar_iter_count = 0;
    sv->pdhg_iter_count = 0.0;
    if (model->solution_info != nullptr) {
        model->solution_info->iter_count = 0.0;
        model->solution_info->bar_iter_count = 0;
        model->solution_info->pdhg_iter_count = 0.0;
    }
    const char *name = continuous_method_name(env->pv.Method);
    log_zero_iterations(model, name, s == KSM_OPTIMAL || s == KSM_LOCALLY_OPTIMAL, counter);
    if (s == KSM_LOCALLY_OPTIMAL)
        log_printf(env, "First-order optimal objective %.8e\n", sv->obj_val);
    else if (s == KSM_LOCALLY_INFEASIBLE)
        log_printf(env, "Model is first-order infeasible\n");
    else
        log_result_line(env, s, sv->obj_val);
    return 1;
}

// The body of continuous_optimize: the trivial-model shortcut, the local
// solve settings, the warm start, the already-solved shortcut and the solve
// chain.
int continuous_optimize_body(Model *model, const RunSettings *settings,
                             WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    const ModelData *d = model->data;
    const int m = pv.Method;
    const int local = use_local_nl_solve(model);
    const int qp = model_is_qp(model), qcp = model_is_pure_qcp(model);

    // Trivial models go to the dual simplex.
    if (!local && !qp && !qcp &&
        (d->num_constrs == 0 || d->num_vars == 0 || (m == METHOD_PDHG && d->num_nzs == 0))) {
        RunSettings dual = run_settings_keep();
        dual.lp.method = METHOD_DUAL;
        run_settings_apply(env, &dual, nullptr);
        int rc = lp_optimize(model, counter);
        if (rc == 0) attr_bind_solution_info(model);
        return rc;
    }

    // The solve's own settings: a local solve has no crossover and a local
    // solution target, and crossover is off where none will run.
    RunSettings run = run_settings_keep();
    if (local) {
        run.lp.crossover = 0;
        if (pv.SolutionTarget < 1) {
            if (pv.SolutionTarget == 0)
                log_printf(env,
                           "Warning: No basic solution available for local optimal solutions.\n");
            run.mip.solution_target = SOLUTION_TARGET_LOCAL;
        }
    } else if (!crossover_will_run(model) || qp || qcp) {
        run.lp.crossover = 0;
    }
    run_settings_apply(env, &run, nullptr);

    KSM_TRY(continuous_warm_start(model, local, counter));

    if (continuous_already_solved(model, counter)) return 0;

    ContinuousTrail trail{};
    int done = 0;
    double barrier_work = 0.0;
    int rc = 0;
    KSM_TRY(continuous_solve(model, settings, &trail, &done, &barrier_work, counter));
    if (counter->work < barrier_work)
        counter->work += (barrier_work - counter->work) * counter->rate;
    if (pv.KEST_PAR_PDHGINSTALLSTART != 0 && pv.Method == METHOD_PDHG && pv.SolutionTarget < 1 &&
        model->optimize.active != 0 && model->simplex == nullptr) {
        KSM_TRY(pdhg_install_start(model));
    }
    SolutionVectors *sv = model->solution_vectors;
    if (sv != nullptr && model->solution_info != nullptr)
        model->solution_info->bar_iter_count = sv->bar_iter_count;
    if (pv.KEST_PAR_QCPCLEAN != 0 && sv != nullptr && sv->status == KSM_OPTIMAL &&
        model_is_pure_qcp(model))
        rc = cleanup_qcp_solution(model, sv->x, counter);
    return rc;
}

// Crushes a start vector of the original model into the presolved model's
// start vectors of the kind (1 primal, one value per variable; 2 dual, one
// per constraint).  The crush writes one value per presolved column or row
// of the log; the vector holds room for that many and for the presolved
// model's own count, which steps after the build may have changed, and
// entries that the crush does not reach stay undetermined.
int crush_start_vector(Env *env, const ModelData *data, ReductionLog *log, Model *pre, int kind,
                       const double *start) {
    // Without a log there is nothing to map the start through.
    if (log == nullptr) return 0;
    const int32_t size = kind == 1 ? pre->data->num_vars : pre->data->num_constrs;
    const int32_t crushed = kind == 1 ? log->presolved_num_cols : log->presolved_num_constrs;
    EnvArray<double> out;
    KSM_TRY(out.reserve(env, std::max<int64_t>({size, crushed, 1})));
    for (int64_t k = 0; k < out.capacity(); k++) out[k] = CRUSH_UNKNOWN;
    KSM_TRY(kind == 1 ? crush_primal_start(env, log, start, out.data())
                      : crush_dual_start(env, log, data, start, out.data()));
    return start_vectors_set(pre, kind, 0, -1, nullptr, out.data());
}

}  // namespace

const char *continuous_method_name(int method) {
    switch (method) {
    case METHOD_BARRIER: return "Barrier";
    case METHOD_PDHG: return "PDHG";
    case METHOD_NL_BARRIER: return "NL barrier";
    default: return "Kestrum";
    }
}

int continuous_trail_has(const ContinuousTrail *trail, int code) {
    for (int i = 0; i < trail->count; i++)
        if (trail->codes[i] == code) return 1;
    return 0;
}

RunSettings continuous_settings_capture(const Env *env) {
    const ParamValues &pv = env->pv;
    RunSettings s = run_settings_keep();
    s.pre.symmetry = pv.Symmetry;
    s.pre.presolve = pv.Presolve;
    s.pre.dual_reductions = pv.DualReductions;
    s.lp.method = pv.Method;
    s.pre.pre_dual = pv.PreDual;
    s.pre.pre_crush = pv.PreCrush;
    s.pre.presymm_passes = pv.KEST_PAR_PRESYMMPASSES;
    s.lp.qcp_dual = pv.QCPDual;
    s.lp.crossover = pv.Crossover;
    s.lp.lp_warm_start = pv.LPWarmStart;
    s.limit.cutoff = pv.Cutoff;
    s.lp.non_convex = pv.NonConvex;
    return s;
}

int continuous_finish_code(Model *model, int rc) {
    if (rc != SIMPLEX_CODE_OVERFLOW) return rc;
    model_set_result_status(model, KSM_NUMERIC);
    return 0;
}

int continuous_optimize(Model *model, int method, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "Model has no data to optimize");
        return ERR_DATA_NOT_AVAILABLE;
    }
    Env *env = model->env;
    const ModelData *d = model->data;
    DriverWork dw;
    counter = driver_work_enter(env, d, counter, &dw);
    const RunSettings settings = continuous_settings_capture(env);
    const int solution_target = env->pv.SolutionTarget;
    // The method the dispatcher chose for this solve; every value the
    // solve changes on the model's environment, this one included, is
    // visible to a callback until the caller's settings and SolutionTarget
    // are put back below.
    RunSettings run = run_settings_keep();
    if (method != METHOD_AUTO) run.lp.method = method;
    run_settings_apply(env, &run, nullptr);

    int rc = continuous_optimize_body(model, &settings, counter);
    rc = continuous_finish_code(model, rc);
    // The LP's dual form served this solve only: left on the model, it would
    // stand for the model's data when the solution is evaluated later.
    model_data_free(env, &model->dual_data);

    RunSettings restore = settings;
    restore.mip.solution_target = solution_target;
    run_settings_apply(env, &restore, nullptr);
    driver_work_leave(counter, &dw);
    return rc;
}

int presolve_outcome_report(Model *model, int s, WorkCounter *counter) {
    Env *env = model->env;
    const char *label =
        env->context.root_relaxation_sense != 0 ? "Root relaxation presolve" : "Presolve";
    const char *name = continuous_method_name(env->pv.Method);
    SolutionVectors *sv = model->solution_vectors;
    const double sense = model->data != nullptr && model->data->model_sense == -1 ? -1.0 : 1.0;
    if (s == 0) {
        if (model->presolve_link.presolved != nullptr) {
            print_presolved_stats(model);
            return 0;
        }
        log_printf(env, "%s: All rows and columns removed\n", label);
        log_printf(env, "\n");
        log_zero_iterations(model, name, true, counter);
        double v = reduction_log_obj_constant(model->presolve_link.log);
        if (model->dual_data != nullptr) v = -v;
        if (v <= env->pv.Cutoff) {
            double shown = sense * v;
            if (env->context.root_relaxation_sense == -1) shown = -shown;
            log_printf(env, "Optimal objective %.8e\n", shown);
            model_set_result_status(model, KSM_OPTIMAL);
            if (sv != nullptr) {
                sv->is_convex = 1;
                sv->obj_val = sense * v;
                sv->obj_bound = sense * v;
            }
        } else {
            log_printf(env, "Objective cutoff exceeded\n");
            model_set_result_status(model, KSM_CUTOFF);
            if (sv != nullptr) {
                sv->obj_val = sense * v;
                sv->obj_bound = sense * v;
            }
        }
        return 1;
    }
    model_set_result_status(model, s);
    switch (s) {
    case KSM_INFEASIBLE:
    case KSM_INF_OR_UNBD:
    case KSM_UNBOUNDED:
        if (sv != nullptr) sv->is_convex = 1;
        if (model->mip_result != nullptr) model->mip_result->is_convex = 1;
        log_printf(env, "\n");
        log_zero_iterations(model, name, true, counter);
        log_result_line(env, s, 0.0);
        break;
    case KSM_TIME_LIMIT:
    case KSM_WORK_LIMIT:
    case KSM_MEM_LIMIT:
        log_printf(env, "\n");
        log_printf(env, s == KSM_TIME_LIMIT   ? "Time limit reached\n"
                        : s == KSM_WORK_LIMIT ? "Work limit reached\n"
                                              : "Memory limit reached\n");
        break;
    case KSM_INTERRUPTED: break;
    default:
        log_printf(env, "\n");
        log_zero_iterations(model, name, true, counter);
        break;
    }
    return 1;
}

int lp_crush_warm_start(Model *model) {
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr || !warm_start_full(model)) return 0;
    Env *env = model->env;
    const int use = env->pv.KEST_PAR_SPXSTARTUSE;
    const int m = env->pv.Method;
    const double *primal = nullptr, *dual = nullptr;
    int rc = 0;
    KSM_TRY(basis_record_start_vectors(model, &primal, &dual));
    ReductionLog *log = model->presolve_link.log;
    // A log of the dual form maps the dual form's columns and rows, not the
    // model's: the model's start vectors cannot go through it.
    if (model->dual_data != nullptr) log = nullptr;
    const bool interior = m == METHOD_BARRIER || m == METHOD_PDHG || m == METHOD_NL_BARRIER;
    if (primal != nullptr && (use == 0 || interior || (use > 0 && m == METHOD_PRIMAL))) {
        KSM_TRY(crush_start_vector(env, model->data, log, pre, 1, primal));
    }
    if (dual != nullptr && (use == 0 || m == METHOD_PDHG || (use > 0 && m == METHOD_DUAL))) {
        KSM_TRY(crush_start_vector(env, model->data, log, pre, 2, dual));
    }
    if (pre->basis != nullptr) {
        log_printf(env, "LP warm-start: crush start vectors\n");
        pre->basis->start_state = model->basis->start_state;
        rc = model_update_apply(pre);
    }
    return rc;
}

int nl_crush_warm_start(Model *model, WorkCounter *counter) {
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr || !basis_record_has_start(model)) return 0;
    Env *env = model->env;
    const int64_t n = pre->data->num_vars > 0 ? pre->data->num_vars : 1;
    EnvArray<double> out;
    KSM_TRY(out.reserve(env, n));
    KSM_TRY(nl_start_crush(model, model->basis->start, out.data(), counter));
    KSM_TRY(start_vectors_set(pre, 1, 0, -1, nullptr, out.data()));
    out.reset();
    if (pre->basis != nullptr) pre->basis->start_state = model->basis->start_state;
    return model_update_apply(pre);
}

int mip_result_from_solution_vectors(Model *model) {
    KSM_TRY(mip_result_set(model, nullptr));
    SolutionVectors *sv = model->solution_vectors;
    if (sv == nullptr) return 0;
    MipResult *r = model->mip_result;
    r->status = sv->status;
    r->nl_bar_iter_count = sv->bar_iter_count;
    r->is_convex = sv->is_convex;
    r->obj_val = sv->obj_val;
    r->obj_bound = sv->obj_bound;
    r->sol_count = 1;
    r->x = sv->x;
    sv->x = nullptr;
    solution_vectors_free(model);
    return 0;
}

int solution_vectors_from_mip_result(Model *model) {
    Env *env = model->env;
    ModelData *d = model->data;
    solution_vectors_free(model);
    auto *sv = solution_vectors_new(env);
    if (sv == nullptr) return ERR_OUT_OF_MEMORY;
    model->solution_vectors = sv;
    sv->kind = METHOD_NL_BARRIER;
    MipResult *r = model->mip_result;
    if (r != nullptr) {
        sv->status = r->status;
        sv->bar_iter_count = r->nl_bar_iter_count;
        sv->is_convex = r->is_convex;
        sv->obj_val = r->obj_val;
        sv->obj_bound = r->obj_bound;
        sv->x = r->x;
        r->x = nullptr;
    }
    if (sv->x != nullptr && d != nullptr) {
        // Slacks of the linear, quadratic and bilinear constraints, in
        // that order.
        const int32_t rows = d->num_constrs + d->num_qconstrs + d->num_bilinear;
        sv->slack = static_cast<double *>(
            env_malloc(env, sizeof(double) * size_t(rows > 0 ? rows : 1)));
        if (sv->slack == nullptr) return ERR_OUT_OF_MEMORY;
        solution_row_slacks(model, sv->x, sv->slack, 1);
        if (d->num_qconstrs > 0) solution_qconstr_slacks(model, sv->x, sv->slack + d->num_constrs);
        for (int32_t i = 0; i < d->num_bilinear; i++)
            sv->slack[d->num_constrs + d->num_qconstrs + i] =
                solution_bilinear_slack(model, sv->x, i);
    }
    mip_result_free(model);
    attr_bind_solution_vectors(model);
    return 0;
}
