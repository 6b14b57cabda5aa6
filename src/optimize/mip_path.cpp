// The MIP branch of the algorithm dispatch (see mip_path.h).  One run:
// a fresh MipResult, the early exits (limits, a solution limit already
// met, a known solution whose gap against the bound of the column bounds
// is closed), presolve, the search on the presolved model, and the result
// mapped back through the reduction log.  The final block of the log is
// in mip_final_log.cpp.
#include "optimize/mip_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "barrier/factor_service.h"
#include "barrier/q_psd.h"
#include "heuristics/initial_heuristics.h"
#include "mip/propagation/objective_bound.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_optimize.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/plugin_tables.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/mip_starts.h"
#include "mip/solutions/model_solution_store.h"
#include "mip/solutions/solution_pool.h"
#include "model/attr_bind.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/nlfunc.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "nonlinear/nl_local_driver.h"
#include "optimize/optimize.h"
#include "optimize/solution_cleanup.h"
#include "optimize/solver_entries.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/quadratic/func_relax_rows.h"
#include "presolve/quadratic/product_relax_rows.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/threads.h"

namespace {

// Statuses of the branch (include/kestrum_c.h).
constexpr int ST_OPTIMAL = 2;
constexpr int ST_INFEASIBLE = 3;
constexpr int ST_INF_OR_UNBD = 4;
constexpr int ST_UNBOUNDED = 5;
constexpr int ST_CUTOFF = 6;
constexpr int ST_SOLUTION_LIMIT = 10;
constexpr int ST_NUMERIC = 12;
constexpr int ST_SUBOPTIMAL = 13;

double sense_of(const Model *model) {
    return model->data != nullptr && model->data->model_sense == -1 ? -1.0 : 1.0;
}

// One run of the branch.
struct MipPathRun {
    Model *model;
    Env *env;
    WorkCounter *counter;
    MipResult *result;  // the model's
    double sense;
    int32_t n;  // the model's columns
    int s;      // the outcome decided before any search, 0 none
    int solver_rc;
};

// The best known objective in minimization form, 1e100 when none.
double best_known_objective(const MipPathRun *run) {
    return run->sense * run->result->obj_val;
}

// The objective the gap before the search is measured with: the best
// known one, or for a pool search, which is to fill its PoolSolutions
// places, the objective of the PoolSolutions-th stored solution (1e100
// while fewer are stored), as the search's own termination test does.
double gap_objective(const MipPathRun *run) {
    const Env *env = run->env;
    if (env->pv.PoolSearchMode <= 0) return best_known_objective(run);
    const int32_t wanted = env->pv.PoolSolutions;
    if (wanted < 1 || model_solution_store_count(run->model) < wanted) return 1e100;
    return std::max(best_known_objective(run),
                    model_solution_store_objective(run->model, wanted - 1));
}

void set_bounds(MipResult *result, double value) {
    result->obj_bound = value;
    result->obj_bound_c = value;
    result->pool_obj_bound = value;
}

// A copy of x (n values) through env; null when out of memory.
double *copy_point(Env *env, const double *x, int32_t n) {
    double *copy =
        static_cast<double *>(env_malloc(env, size_t(std::max<int32_t>(n, 1)) * sizeof(double)));
    if (copy != nullptr && n > 0) std::memcpy(copy, x, size_t(n) * sizeof(double));
    return copy;
}

// X := a copy of the first stored solution, ObjVal its objective.
int take_first_stored(MipPathRun *run) {
    const double *first = model_solution_store_point(run->model, 0);
    if (first == nullptr) return 0;
    double *x = copy_point(run->env, first, run->n);
    if (x == nullptr) return ERR_OUT_OF_MEMORY;
    env_free(run->env, run->result->x);
    run->result->x = x;
    double v = 0.0;
    KSM_TRY(solution_objective_value(run->model, x, &v));
    run->result->obj_val = run->sense * v;
    return 0;
}

// The objective has a part the bound of the column bounds does not cover.
bool objective_beyond_linear(const ModelData *d) {
    return d->num_qnzs > 0 || d->nl.obj_size > 0 || d->num_pwl_obj_vars > 0;
}

// MIPFocus: parameters at their defaults take the values of the focus,
// one record of settings for the run.
RunSettings mip_focus_settings(const ParamValues &pv) {
    RunSettings f = run_settings_keep();
    switch (pv.MIPFocus) {
    case 1:
        if (pv.Cuts == -1) f.mip.cuts = 1;
        if (pv.CutPasses == -1) f.mip.cut_passes = 5;
        if (pv.VarBranch == -1) f.mip.var_branch = 1;
        if (pv.Heuristics == 0.05) f.mip.heuristics = 0.2;
        if (pv.KEST_PAR_DYNAMICHEURFAC == 1.0) f.mip.dynamic_heur_fac = 2.0;
        if (pv.RINS == -1) f.mip.rins = 100;
        if (pv.NoRelTreeHeur == -1) f.mip.no_rel_tree_heur = 3;
        if (pv.KEST_PAR_CUTORTHTOL == 0.0) f.mip.cut_orth_tol = 0.6;
        if (pv.KEST_PAR_ROOTQCCUTTHR == 0.01) f.mip.root_qc_cut_thr = 1e100;
        if (pv.KEST_PAR_FEASJUMP == -1) f.mip.feas_jump = 1;
        break;
    case 2:
        if (pv.Cuts == -1) f.mip.cuts = 2;
        if (pv.Presolve == -1) f.pre.presolve = 2;
        if (pv.KEST_PAR_CUTORTHTOL == 0.0) f.mip.cut_orth_tol = 0.99;
        break;
    case 3:
        if (pv.Cuts == -1) f.mip.cuts = 3;
        if (pv.CutAggPasses == -1) f.mip.cut_agg_passes = 8;
        if (pv.Presolve == -1) f.pre.presolve = 2;
        if (pv.KEST_PAR_ASPIRE == 1.0) f.mip.aspire = 0.2;
        if (pv.KEST_PAR_CUTORTHTOL == 0.0) f.mip.cut_orth_tol = 0.99;
        break;
    case 4:  // the improvement phase
        f.mip.heuristics = 0.5;
        f.mip.rins = 10;
        break;
    default:
        if (pv.Cuts > 1 && pv.KEST_PAR_CUTORTHTOL == 0.0) f.mip.cut_orth_tol = 0.99;
        break;
    }
    return f;
}

// Steps before presolve: the result record, the limits, the MIP starts,
// the initial heuristics and the early outcomes.  0 or an error that ends
// the branch; run->s the outcome found.
int prepare_result(MipPathRun *run) {
    Model *model = run->model;
    solution_info_free(model);
    solution_vectors_free(model);
    KSM_TRY(mip_result_set(model, nullptr));
    run->result = model->mip_result;
    run->result->thread_count = get_thread_count(run->env);
    run->result->sol_count = model_solution_store_count(model);
    return 0;
}

int before_presolve(MipPathRun *run, int resumed, int force_start) {
    Model *model = run->model;
    Env *env = run->env;
    MipResult *result = run->result;
    run->s = check_limits(env, run->counter);
    if (run->s != 0) return 0;
    if (env->pv.OptimalityTarget == 1 && env->context.sub_solve_level == 0) return 0;
    if (!resumed) {
        KSM_TRY(process_mip_starts(model, force_start, run->counter));
        run->s = check_limits(env, run->counter);
        if (run->s != 0) return 0;
    }
    // A kept search that continues holds its incumbent in its pool: the
    // heuristics before presolve run only before a new search.
    if (!resumed && model_solution_store_count(model) == 0) {
        const int preheur = env->pv.KEST_PAR_PREPREHEUR;
        if (preheur == 1 || (preheur != 0 && env->context.sub_solve_level == 0))
            KSM_TRY(run_initial_heuristics(model, run->counter));
    }
    if (model_solution_store_count(model) > 0 && result->x == nullptr)
        KSM_TRY(take_first_stored(run));
    if (result->sol_count >= env->pv.SolutionLimit) {
        run->s = ST_SOLUTION_LIMIT;
        return 0;
    }
    const ModelData *d = model->data;
    if (gap_objective(run) < 1e100 && !objective_beyond_linear(d)) {
        const double b = objective_bound_from_bounds(model, d->lin.lb, d->lin.ub, d->lin.vtype, 1.0);
        if (mip_gap_reached(env, gap_objective(run), b)) {
            set_bounds(result, run->sense * b);
            run->s = ST_OPTIMAL;
        }
    }
    return 0;
}

// Solves copy (the model without its objective) and reads the verdict into
// *status: a point makes it unbounded, a proof of none infeasible.
int solve_without_objective(MipPathRun *run, Model *copy, int *status) {
    KSM_TRY(optimize_internal(copy, run->counter));
    int copy_status = 0, count = 0;
    KSM_TRY(KSMgetintattr(copy, "Status", &copy_status));
    if (KSMgetintattr(copy, "SolCount", &count) != 0) count = 0;
    if (count > 0)
        *status = ST_UNBOUNDED;
    else if (copy_status == ST_INFEASIBLE)
        *status = ST_INFEASIBLE;
    return 0;
}

// Presolve found the model infeasible or unbounded (or unbounded) while
// no solution is known.  Unbounded is only sound with an integer-feasible
// point, so the model with its objective removed is solved as a MIP of its
// own: a point makes it unbounded, a proof of none infeasible, and a limit
// leaves the verdict open.  *status is the outcome.
int settle_unbounded_verdict(MipPathRun *run, int *status) {
    *status = ST_INF_OR_UNBD;
    Model *copy = nullptr;
    KSM_TRY(copy_model_no_objective(run->model, &copy));
    Env *env = copy->env;
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = 0;
    quiet.limit.cutoff = 1e100;
    run_settings_apply(env, &quiet, nullptr);
    env->context.lp_cutoff = 1e100;
    env->context.sub_solve_level = run->env->context.sub_solve_level + 1;
    int rc = solve_without_objective(run, copy, status);
    // A kind the optimize path cannot solve leaves the verdict open.
    if (rc == ERR_NOT_SUPPORTED) rc = 0;
    model_destroy(&copy);
    return rc;
}

// An outcome decided before any search (limits, presolve's verdict).
int outcome_without_search(MipPathRun *run) {
    MipResult *result = run->result;
    int s = run->s;
    if (s == ST_INF_OR_UNBD && result->sol_count >= 1) s = ST_UNBOUNDED;
    if ((s == ST_INF_OR_UNBD || s == ST_UNBOUNDED) && result->sol_count == 0)
        KSM_TRY(settle_unbounded_verdict(run, &s));
    // With a finite Cutoff, presolve reduces against the cutoff too: its
    // infeasible verdict then only says that no point beats the cutoff.
    if (s == ST_INFEASIBLE && result->sol_count == 0 && run->env->pv.Cutoff < 1e100) {
        result->status = ST_CUTOFF;
        set_bounds(result, run->sense * run->env->pv.Cutoff);
        return 0;
    }
    result->status = s;
    if (result->sol_count >= 1 && model_solution_store_count(run->model) > 0) {
        KSM_TRY(take_first_stored(run));
        if (s == ST_INFEASIBLE) {
            result->status = ST_OPTIMAL;
            set_bounds(result, result->obj_val);
        }
    }
    return 0;
}

// The presolved point px (null: the empty point of a model presolve
// removed whole) mapped back to the model, in *out (the caller frees it),
// and its objective value there.
int uncrush_with_objective(MipPathRun *run, const double *px, double **out, double *objective) {
    *out = nullptr;
    Env *env = run->env;
    double *x = static_cast<double *>(
        env_calloc(env, size_t(std::max<int32_t>(run->n, 1)), sizeof(double)));
    if (x == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    KSM_TRY_GOTO(uncrush_primal(env, run->model->presolve_link.log, px, x, run->n));
    KSM_TRY_GOTO(solution_objective_value(run->model, x, objective));
    *out = x;
    return 0;
cleanup:
    env_free(env, x);
    return rc;
}

// Presolve removed every row and column: the empty solution, mapped back,
// is the only candidate.
int all_removed(MipPathRun *run) {
    Model *model = run->model;
    Env *env = run->env;
    MipResult *result = run->result;
    double *x = nullptr;
    double v = 0.0;
    KSM_TRY(uncrush_with_objective(run, nullptr, &x, &v));
    if (v >= env->pv.Cutoff) {
        env_free(env, x);
        result->status = ST_CUTOFF;
        set_bounds(result, run->sense * env->pv.Cutoff);
        return 0;
    }
    if (v < best_known_objective(run)) {
        result->status = ST_OPTIMAL;
        env_free(env, result->x);
        result->x = x;
        KSM_TRY(invoke_mipsol_callback(env, nullptr, nullptr, x, 0, run->counter));
        if (result->status != ST_OPTIMAL) {
            env_free_clear(env, result->x);
            return 0;
        }
        // A lazy constraint the host added in the call rejects X.  Presolve
        // fixed every column, so no other point is left: the outcome is
        // that of an infeasible presolved model (a known solution stays
        // the answer).
        if (callback_added_rows(env)) {
            env_free_clear(env, result->x);
            run->s = ST_INFEASIBLE;
            return outcome_without_search(run);
        }
        const int rc = model_solution_store_add(model, x, nullptr);
        if (rc == ERR_OUT_OF_MEMORY) {
            log_printf(env, "Warning: Out of memory, could not store solution.\n");
            return rc;
        }
        KSM_TRY(rc);
        // X is a solution whether or not the store keeps a copy of it.
        result->sol_count = std::max(result->sol_count, 1);
        result->obj_val = run->sense * v;
        set_bounds(result, run->sense * v);
        return 0;
    }
    env_free(env, x);
    if (v > best_known_objective(run)) KSM_TRY(take_first_stored(run));
    result->status = ST_OPTIMAL;
    set_bounds(result, result->obj_val);
    return 0;
}

// The presolved model without variables settles by its objective constant
// against the cutoff.
void settle_without_variables(Model *pre) {
    MipResult *r = pre->mip_result;
    const double constant = pre->data->lin.obj_con;
    if (constant >= pre->env->pv.Cutoff) {
        r->status = ST_CUTOFF;
        set_bounds(r, sense_of(pre) * pre->env->pv.Cutoff);
        return;
    }
    r->status = ST_OPTIMAL;
    r->sol_count = 1;
    r->obj_val = sense_of(pre) * constant;
    set_bounds(r, r->obj_val);
}

// The search on the presolved model.  0 or an error that ends the branch;
// the search's own code goes to run->solver_rc.
int search_presolved(MipPathRun *run) {
    Model *model = run->model;
    Env *env = run->env;
    Model *pre = model->presolve_link.presolved;
    if (pre->mip_result == nullptr) KSM_TRY(mip_result_set(pre, nullptr));
    solution_info_free(model);
    solution_vectors_free(model);
    if (pre->data->num_vars == 0) {
        settle_without_variables(pre);
        return 0;
    }
    if (env->pv.Presolve != 0) mip_print_presolved_stats(env, model);
    if (env->pv.OptimalityTarget == 1) {
        KSM_TRY(presolved_local_mark(pre));
        run->solver_rc = nl_local_solve_presolved(model, run->counter);
        return 0;
    }
    run->solver_rc = mip_refuse_missing_kinds(model, pre);
    if (run->solver_rc != 0) {
        // A refused nonlinear model keeps no point: one that the
        // heuristics before presolve found is not the answer of a solve.
        if (model_nonlinear_part(model) != nullptr) {
            model_solution_store_clear(model);
            env_free_clear(env, run->result->x);
            run->result->sol_count = 0;
        }
        return 0;
    }
    mip_params_adapt_to_structure(env, pre->data, pre->env);
    // The search relaxes product-term rows by their McCormick rows, which
    // presolve's reformulation appends; a presolved model that reached
    // here without them gets them now.
    KSM_TRY(product_rows_add_relaxation(pre, run->counter));
    KSM_TRY(nlfunc_add_relax_rows(pre, run->counter));
    run->solver_rc = mip_optimize(model, run->counter);
    // Bit 0 of PartitionPlace runs the partition heuristic once more after
    // the search, on the root node the search still holds.
    MipSearch *search = pre->mip_search;
    if (run->solver_rc == 0 && (env->pv.PartitionPlace & 1) != 0 && search != nullptr &&
        search->root.root_node != nullptr) {
        const HeuristicCall call =
            heuristic_call_at(search, nullptr, search->root.root_node, HEUR_POINT_AFTER_SEARCH);
        PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
        run->solver_rc = mip_run_heuristics(&search->plugins, &call, &outcome, run->counter);
    }
    if (run->solver_rc == 0 && pre->mip_result != nullptr &&
        pre->mip_result->status == MIP_IMPROVE_START)
        run->solver_rc = mip_optimize_improve(model, run->counter);
    return 0;
}

// The smallest of the candidates for X when the presolved search kept no
// incumbent of its own: the first stored solution, the first of the
// search's pool (in the presolved model's columns, or in the model's own)
// and the current X.
int choose_incumbent(MipPathRun *run, const Model *pre) {
    MipResult *result = run->result;
    const SolutionPool *pool =
        pre->mip_search != nullptr ? pre->mip_search->parts.solution_pool : nullptr;
    if (pool == nullptr) result->sol_count = std::max(1, model_solution_store_count(run->model));
    // The current X at its own objective: the result's objective is the
    // search's by now, which X need not have.
    double best = 1e100;
    if (result->x != nullptr) KSM_TRY(solution_objective_value(run->model, result->x, &best));
    const double *chosen = nullptr;
    bool from_pool = false;
    const double stored_obj = model_solution_store_objective(run->model, 0);
    const double *stored = model_solution_store_point(run->model, 0);
    if (stored != nullptr && stored_obj < best) {
        best = stored_obj;
        chosen = stored;
    }
    double *pool_x = nullptr;
    if (pool != nullptr && pool->count > 0 && pool->entries[0].obj <= best &&
        (chosen != nullptr || pool->entries[0].obj < best)) {
        pool_x = static_cast<double *>(
            env_calloc(run->env, size_t(std::max<int32_t>(pre->data->num_vars, 1)), sizeof(double)));
        if (pool_x == nullptr) return ERR_OUT_OF_MEMORY;
        int found = 0;
        solution_pool_get_x(pool, pre->data->num_vars, 0, pool_x, &found);
        if (found) {
            best = pool->entries[0].obj;
            from_pool = true;
        } else {
            // The pool's best point held only in the model's own columns
            // (its objective there was below the one of the presolved
            // point it came from) is taken as it stands.
            const double *point = nullptr;
            int kept = 0;
            const int prc = mip_pool_point_for_number(run->model, 0, &point, &kept);
            if (prc != 0 && prc != ERR_DATA_NOT_AVAILABLE) {
                env_free(run->env, pool_x);
                return prc;
            }
            if (prc == 0 && point != nullptr) {
                best = pool->entries[0].obj;
                chosen = point;
            }
        }
    }
    int rc = 0;
    if (from_pool) {
        double *x = static_cast<double *>(
            env_calloc(run->env, size_t(std::max<int32_t>(run->n, 1)), sizeof(double)));
        rc = x == nullptr ? ERR_OUT_OF_MEMORY
                          : uncrush_primal(run->env, run->model->presolve_link.log, pool_x, x, run->n);
        if (rc == 0) {
            env_free(run->env, result->x);
            result->x = x;
        } else {
            env_free(run->env, x);
        }
    } else if (chosen != nullptr) {
        double *x = copy_point(run->env, chosen, run->n);
        if (x == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
        } else {
            env_free(run->env, result->x);
            result->x = x;
        }
    }
    env_free(run->env, pool_x);
    KSM_TRY(rc);
    if (result->x == nullptr) {
        result->sol_count = 0;
        result->obj_val = run->sense * 1e100;
        return 0;
    }
    double v = 0.0;
    KSM_TRY(solution_objective_value(run->model, result->x, &v));
    result->obj_val = run->sense * v;
    return 0;
}

// The presolved incumbent mapped back to the model; its objective is
// recomputed there.
int uncrush_incumbent(MipPathRun *run, const Model *pre) {
    Model *model = run->model;
    Env *env = run->env;
    MipResult *result = run->result;
    const MipResult *pr = pre->mip_result;
    double *x = nullptr;
    double v = 0.0;
    KSM_TRY(uncrush_with_objective(run, pr->x, &x, &v));
    env_free(env, result->x);
    result->x = x;
    const double before = pr->obj_val;
    result->obj_val = run->sense * v;
    if (std::fabs(result->obj_val - before) > 1e-4 * std::fabs(before) + 1e-4) {
        char old_text[MIP_LOG_FIELD], new_text[MIP_LOG_FIELD];
        format_objective(old_text, before, 12);
        format_objective(new_text, result->obj_val, 12);
        log_printf(env, "Warning: uncrushing solution %s objective value from %s to %s\n",
                   run->sense * before < run->sense * result->obj_val ? "degraded" : "improved",
                   old_text, new_text);
    }
    if (pre->mip_search == nullptr) {
        KSM_TRY(model_solution_store_add(model, x, nullptr));
        KSM_TRY(take_first_stored(run));
        result->sol_count = std::max(result->sol_count, 1);
    }
    return 0;
}

// The presolved model's result, mapped to the model.
int transfer_result(MipPathRun *run) {
    Model *model = run->model;
    Env *env = run->env;
    MipResult *result = run->result;
    const Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->mip_result == nullptr) return 0;
    const MipResult *pr = pre->mip_result;
    int status = pr->status;
    if (status == ST_INFEASIBLE && result->sol_count >= 1) status = ST_OPTIMAL;
    if (env->pv.Presolve != 0 && env->pv.DualReductions != 0 &&
        (status == ST_INF_OR_UNBD || status == ST_UNBOUNDED)) {
        const double inf = std::min(env->pv.KEST_PAR_INFBOUND, env->pv.KEST_PAR_PREINFBND);
        if (objective_bounded_by_var_bounds(model, inf))
            status = result->sol_count >= 1 || pr->sol_count > 0 ? ST_SUBOPTIMAL : ST_INFEASIBLE;
        else
            status = ST_INF_OR_UNBD;
    }
    result->status = status;
    result->node_count = pr->node_count;
    result->open_node_count = pr->open_node_count;
    result->t_open = pr->t_open;
    result->iter_count = pr->iter_count;
    result->iter_count0 = pr->iter_count0;
    result->bar_iter_count = pr->bar_iter_count;
    result->nl_bar_iter_count = pr->nl_bar_iter_count;
    result->pdhg_iter_count = pr->pdhg_iter_count;
    result->obj_val = pr->obj_val;
    result->obj_bound = pr->obj_bound;
    result->obj_bound_c = pr->obj_bound_c;
    result->pool_obj_bound = pr->pool_obj_bound;
    result->sol_count = pr->sol_count;
    result->thread_count = pr->thread_count > 0 ? pr->thread_count : result->thread_count;
    result->worker_slots = pr->worker_slots;
    result->concurrent_mip_jobs = pr->concurrent_mip_jobs;
    result->distributed_mip_jobs = pr->distributed_mip_jobs;
    result->is_convex = pr->is_convex;
    const bool no_vars = pre->data->num_vars == 0;
    if (pr->x != nullptr || (no_vars && result->sol_count >= 1)) {
        KSM_TRY(uncrush_incumbent(run, pre));
    } else if (!no_vars && result->sol_count >= 1) {
        KSM_TRY(choose_incumbent(run, pre));
    }
    if (result->status == ST_SUBOPTIMAL && result->sol_count == 0) result->status = ST_NUMERIC;
    return 0;
}

// Steps of the branch from the MipResult on.  0 or the error that ended
// it; the search's code in run->solver_rc.
int path_body(MipPathRun *run, int force_start) {
    Model *model = run->model;
    Env *env = run->env;
    ParamValues &pv = env->pv;
    // The LPs of the search: a deterministic crossover, never split into
    // pieces (on the model's environment, for the run).
    RunSettings lps = run_settings_keep();
    lps.lp.crossover_deterministic = 1;
    lps.lp.lp_disconnected = 0;
    run_settings_apply(env, &lps, nullptr);
    const int probe_level = pv.KEST_PAR_PREPROBE == 1 && pv.Presolve == 2 ? 3 : pv.KEST_PAR_PREPROBE;
    // The focus's values stand on the model's environment for the run (a
    // callback reads them; the caller's are back when the run ends).
    const RunSettings focus = mip_focus_settings(pv);
    run_settings_apply(env, &focus, nullptr);
    KSM_TRY(prepare_result(run));
    const Model *pre = model->presolve_link.presolved;
    const int resumed = pre != nullptr && pre->mip_search != nullptr;
    KSM_TRY(before_presolve(run, resumed, force_start));
    if (run->s == 0 && !resumed) {
        KSM_TRY(mip_path_presolve(model, probe_level, run->result->sol_count, run->counter, &run->s));
        pre = model->presolve_link.presolved;
        if (run->s != 0) {
            if (pre == nullptr && run->s >= 2 && run->s <= 6) run->result->is_convex = 1;
        } else if (pre == nullptr) {
            log_printf(env, "Presolve: All rows and columns removed\n");
            return all_removed(run);
        }
    }
    if (run->s != 0 && !resumed) return outcome_without_search(run);
    KSM_TRY(search_presolved(run));
    return transfer_result(run);
}

// The model's copy of the final incumbent x: NumVars values, then 1e101
// up to the column capacity.  0, or 10001 with no copy left (an older
// incumbent is not kept in its place).
int keep_final_solution(Model *model, const double *x) {
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int32_t length = std::max({d->cap.cols, n, 1});
    const int rc = env_array_resize(model->env, model->final_solution, length);
    if (rc != 0) {
        env_free_clear(model->env, model->final_solution);
        return rc;
    }
    if (n > 0) std::memcpy(model->final_solution, x, size_t(n) * sizeof(double));
    for (int32_t j = n; j < length; j++) model->final_solution[j] = 1e101;
    return 0;
}

// The bounds a result reports never lie beyond the objective of the
// solution it holds (in minimisation form: ObjBound <= ObjVal).  The
// search's bound is capped by its best objective, but the clean-up of the
// final point may improve that point past it, and a bound of a node solved
// to a tolerance may lie a little above the node's optimum.  PoolObjBound
// is ObjBound unless a search for the best PoolSolutions points runs
// (PoolSearchMode 2), whose bound for the points it has not found may lie
// beyond ObjVal.
void clip_bounds_by_solution(Model *model) {
    MipResult *r = model->mip_result;
    if (r->x == nullptr || r->sol_count < 1) return;
    const double sense = sense_of(model);
    const double v = sense * r->obj_val;
    if (!(std::fabs(v) < 1e100)) return;
    if (sense * r->obj_bound > v) r->obj_bound = r->obj_val;
    if (sense * r->obj_bound_c > v) r->obj_bound_c = r->obj_val;
    if (model->env->pv.PoolSearchMode <= 1 && sense * r->pool_obj_bound > v)
        r->pool_obj_bound = r->obj_val;
}

}  // namespace

void mip_print_start_messages(Model *model) {
    if (model == nullptr || model->data == nullptr) return;
    Env *env = model->env;
    const ModelData *d = model->data;
    const ElementAttrs &a = model->elem_attrs;
    if (a.var_hint_val != nullptr) {
        bool any = false;
        for (int32_t j = 0; j < d->num_vars && !any; j++) any = a.var_hint_val[j] != 1e101;
        if (any)
            log_printf(env, env->pv.KEST_PAR_IGNOREHINTS != 0 ? "Ignoring variable hints.\n"
                                                              : "Using variable hints.\n");
    }
    if (a.branch_priority != nullptr) {
        bool any = false;
        for (int32_t j = 0; j < d->num_vars && !any; j++) any = a.branch_priority[j] != 0;
        if (env->pv.KEST_PAR_IGNOREPRIORITIES != 0)
            log_printf(env, "Ignoring branch priorities.\n");
        else
            log_printf(env, any ? "Using branch priorities.\n" : "Using branch priorities (all 0).\n");
    }
    if (a.partition != nullptr) {
        bool any = false;
        for (int32_t j = 0; j < d->num_vars && !any; j++) any = a.partition[j] > 0;
        if (any)
            log_printf(env, env->pv.PartitionPlace != 0 ? "Using partitions.\n"
                                                        : "Ignoring partitions.\n");
    }
}

namespace {

// Quadratic rows whose matrix this test factors densely; a longer row goes
// to the sparse factorization.
constexpr int32_t CONVEX_TEST_MAX_COLUMNS = 400;
constexpr double CONVEX_TEST_TOL = 1e-9;

// Whether the symmetric matrix h (k by k, row-major, overwritten) is
// positive semidefinite: a symmetric elimination whose pivots stay above
// -tol, a pivot within tol having a column within tol.
bool dense_psd(double *h, int32_t k) {
    double scale = 0.0;
    for (int64_t p = 0; p < int64_t(k) * k; p++) scale = std::max(scale, std::fabs(h[p]));
    const double tol = CONVEX_TEST_TOL * std::max(1.0, scale);
    for (int32_t c = 0; c < k; c++) {
        const double d = h[int64_t(c) * k + c];
        if (d < -tol) return false;
        if (d <= tol) {
            for (int32_t r = c + 1; r < k; r++)
                if (std::fabs(h[int64_t(r) * k + c]) > std::sqrt(tol * std::max(tol, 1.0)))
                    return false;
            continue;
        }
        for (int32_t r = c + 1; r < k; r++) {
            const double f = h[int64_t(r) * k + c] / d;
            if (f == 0.0) continue;
            for (int32_t t = c + 1; t <= r; t++) h[int64_t(r) * k + t] -= f * h[int64_t(t) * k + c];
        }
    }
    return true;
}

// Whether row r of d, read as <= (a '>' row negated), is a second-order
// cone sum a_k x_k^2 - c t^2 <= b or a rotated cone sum a_k x_k^2 - c y z
// <= b over heads at or above 0 in lb: b <= 0, no linear entries, every
// other term a positive square of a column that is no head.
bool cone_row(const ModelData *d, int32_t r, double sign, const double *lb) {
    const QuadraticParts &q = d->quad;
    if (q.qc_lbeg[r + 1] > q.qc_lbeg[r]) {
        for (int32_t p = q.qc_lbeg[r]; p < q.qc_lbeg[r + 1]; p++)
            if (q.qc_lval[p] != 0.0) return false;
    }
    if (sign * q.qc_rhs[r] > 0.0) return false;
    int32_t head_a = -1, head_b = -1, negative = 0;
    for (int32_t p = q.qc_qbeg[r]; p < q.qc_qbeg[r + 1]; p++) {
        const double v = sign * q.qc_qval[p];
        if (v < 0.0) {
            negative++;
            head_a = q.qc_qrow[p];
            head_b = q.qc_qcol[p];
        }
    }
    if (negative != 1 || lb[head_a] < 0.0 || lb[head_b] < 0.0) return false;
    for (int32_t p = q.qc_qbeg[r]; p < q.qc_qbeg[r + 1]; p++) {
        const double v = sign * q.qc_qval[p];
        if (v < 0.0 || v == 0.0) continue;
        const int32_t i = q.qc_qrow[p], j = q.qc_qcol[p];
        if (i != j || i == head_a || i == head_b) return false;
    }
    return true;
}

// Whether the matrix of quadratic row r, read as <= (sign -1 for a '>'
// row), is positive semidefinite by the sparse factorization with
// adjustments within PSDTol, for rows too long for the dense test.  A
// factorization stopped by a limit shows nothing.
int long_row_psd(Model *model, int32_t r, double sign, bool *psd) {
    *psd = false;
    Env *env = model->env;
    const QuadraticParts &q = model->data->quad;
    const int32_t qb = q.qc_qbeg[r], count = q.qc_qbeg[r + 1] - qb;
    EnvArray<double> vals;
    KSM_TRY(vals.reserve(env, std::max(count, 1)));
    for (int32_t p = 0; p < count; p++) vals[p] = sign * q.qc_qval[qb + p];
    FactorServiceWork *work = nullptr;
    CholeskyFactor *factor = nullptr;
    int32_t dim = 0, zeros = 0;
    WorkCounter counter{};
    const int rc = q_triplets_psd_factor(model, 0, 0, count, q.qc_qrow + qb, q.qc_qcol + qb,
                                         vals.data(), &dim, &zeros, &work, &factor, &counter);
    const bool made = factor != nullptr;
    KSM_TRY(barrier_free_work_and_factor(env, work, factor));
    if (rc == ERR_Q_NOT_PSD) return 0;
    KSM_TRY(rc);
    *psd = made;
    return 0;
}

// Whether every quadratic row of the model is convex read as <= : its
// matrix positive semidefinite, or a cone over nonnegative heads; an '='
// row with quadratic terms is not.  The cone-form rows that presolve
// wrote are cones by construction.
int quadratic_rows_convex(Model *model, bool *convex) {
    *convex = true;
    const ModelData *d = model->data;
    if (d->num_qconstrs == 0 || d->quad.qc_cone_form != 0) return 0;
    Env *env = model->env;
    const QuadraticParts &q = d->quad;
    const int32_t n = d->num_vars;
    EnvArray<int32_t> local;
    KSM_TRY(local.reserve(env, std::max<int32_t>(n, 1)));
    for (int32_t j = 0; j < n; j++) local[j] = -1;
    EnvArray<int32_t> cols;
    KSM_TRY(cols.reserve(env, CONVEX_TEST_MAX_COLUMNS));
    EnvArray<double> h;
    for (int32_t r = 0; r < d->num_qconstrs && *convex; r++) {
        const int32_t qb = q.qc_qbeg[r], qe = q.qc_qbeg[r + 1];
        bool any = false;
        for (int32_t p = qb; p < qe; p++) any = any || q.qc_qval[p] != 0.0;
        if (!any) continue;
        if (q.qc_sense[r] == '=') {
            *convex = false;
            break;
        }
        const double sign = q.qc_sense[r] == '>' ? -1.0 : 1.0;
        int32_t k = 0;
        bool too_long = false;
        for (int32_t p = qb; p < qe && !too_long; p++) {
            for (int32_t c : {q.qc_qrow[p], q.qc_qcol[p]}) {
                if (local[c] >= 0) continue;
                if (k == CONVEX_TEST_MAX_COLUMNS) {
                    too_long = true;
                    break;
                }
                local[c] = k;
                cols[k++] = c;
            }
        }
        bool psd = false;
        if (!too_long) {
            KSM_TRY(h.reserve(env, std::max<int64_t>(int64_t(k) * k, 1)));
            std::fill(h.data(), h.data() + int64_t(k) * k, 0.0);
            for (int32_t p = qb; p < qe; p++) {
                const int32_t a = local[q.qc_qrow[p]], b = local[q.qc_qcol[p]];
                const double v = sign * q.qc_qval[p];
                if (a == b) {
                    h[int64_t(a) * k + a] += 2.0 * v;
                } else {
                    h[int64_t(std::max(a, b)) * k + std::min(a, b)] += v;
                }
            }
            psd = dense_psd(h.data(), k);
        } else {
            KSM_TRY(long_row_psd(model, r, sign, &psd));
        }
        for (int32_t t = 0; t < k; t++) local[cols[t]] = -1;
        if (!psd && !cone_row(d, r, sign, d->lin.lb)) *convex = false;
    }
    return 0;
}

}  // namespace

int presolved_local_mark(Model *pre) {
    ModelData *d = pre->data;
    if (d == nullptr || d->nonconvex_flag != 0 || model_has_nl_constraints(pre) ||
        d->nl.obj_size > 0 || d->num_bilinear > 0 || !model_has_quadratic_parts(pre))
        return 0;
    bool convex = true;
    KSM_TRY(quadratic_rows_convex(pre, &convex));
    if (convex && d->num_qnzs > 0) {
        // The objective in minimization form, by the factor test.
        FactorServiceWork *work = nullptr;
        CholeskyFactor *factor = nullptr;
        int32_t dim = 0, zeros = 0;
        WorkCounter counter{};
        const int rc = q_triplets_psd_factor(pre, 1, 0, d->num_qnzs, d->quad.q_row, d->quad.q_col,
                                             d->quad.q_val, &dim, &zeros, &work, &factor,
                                             &counter);
        const bool made = factor != nullptr;
        KSM_TRY(barrier_free_work_and_factor(pre->env, work, factor));
        if (rc != 0 && rc != ERR_Q_NOT_PSD) return rc;
        convex = rc == 0 && made;
    }
    if (!convex) d->nonconvex_flag = 1;
    return 0;
}

int mip_refuse_missing_kinds(Model *model, const Model *pre) {
    const ModelData *d = pre != nullptr ? pre->data : nullptr;
    const char *what = nullptr;
    // Product-term rows are searched over their McCormick relaxations and
    // univariate function constraints over their envelope rows; the
    // nonconvex quadratic rows presolve keeps under NonConvex 2 are
    // product-term rows by then, and NonConvex 0 and 1 refuse them in
    // presolve.  Presolve disaggregates every expression of a global solve
    // into those forms: a presolved model that still holds an expression
    // (or the nonlinear store itself) has parts no relaxation of the search
    // covers.
    if (d != nullptr && (d->num_cones > 0 || d->num_norm2_constrs > 0))
        what = "quadratic constraints";
    else if (d != nullptr && (d->num_nl_constrs > 0 || d->nl.obj_size > 0 ||
                              model_has_nlfunc_exprs(pre)))
        what = "nonlinear constraints";
    else if (d != nullptr && d->num_scenarios > 0)
        what = "multiple scenarios";
    if (what == nullptr) return 0;
    // What presolve made of a nonlinear part of the model is refused as
    // that part.
    if (const char *part = model_nonlinear_part(model)) {
        set_model_error(model, ERR_NOT_SUPPORTED, 1,
                        "Optimization of models with %s is not available in this build", part);
        return ERR_NOT_SUPPORTED;
    }
    set_model_error(model, ERR_NOT_SUPPORTED, 0, "MIP search of models with %s is not available in this build",
                    what);
    return ERR_NOT_SUPPORTED;
}

void mip_params_adapt_to_structure(Env *env, ModelData *data, Env *penv) {
    if (env == nullptr || data == nullptr) return;
    if (penv == nullptr) penv = env;
    const int32_t n = data->num_vars, m = data->num_constrs;
    if (m <= 1 || n <= 1 || data->num_int_vars != data->num_bin_vars || data->num_bilinear > 0 ||
        data->num_nl_constrs > 0 || data->num_nlfunc > 0 || data->num_nzs >= 2000000000LL)
        return;
    const int32_t bins = data->num_bin_vars;
    Env *both[2] = {env, penv};
    const int count = penv == env ? 1 : 2;
    // The settings of the structure stand on each environment for the
    // run, one record each (on the model's environment a callback reads
    // them; the caller's are back when the run ends).
    if (n >= 5000 && bins <= 10) {
        for (int k = 0; k < count; k++) {
            const ParamValues &pv = both[k]->pv;
            RunSettings few_binaries = run_settings_keep();
            if (pv.Cuts == -1) few_binaries.mip.cuts = 0;
            if (pv.Heuristics == 0.05) few_binaries.mip.heuristics = 0.0;
            if (pv.DegenMoves == -1) few_binaries.mip.degen_moves = 0;
            if (pv.VarBranch == -1) few_binaries.mip.var_branch = 1;
            run_settings_apply(both[k], &few_binaries, nullptr);
        }
        return;
    }
    if (n >= 5000 && bins >= 11 && bins <= 199 && env->pv.Cuts == -1) {
        bool zero = true;
        for (int32_t j = 0; j < n && zero; j++) zero = data->lin.obj[j] == 0.0;
        RunSettings no_cuts = run_settings_keep();
        no_cuts.mip.cuts = 0;
        if (zero)
            for (int k = 0; k < count; k++) run_settings_apply(both[k], &no_cuts, nullptr);
        return;
    }
    if (bins != n || m >= n / 10) return;
    int32_t unit_rhs = 0;
    for (int32_t i = 0; i < m; i++)
        if (std::fabs(data->lin.rhs[i] - 1.0) <= 1e-10) unit_rhs++;
    if (unit_rhs < 0.95 * m) return;
    // Rows with a unit right-hand side whose coefficients are all 1, read
    // through the columns.
    EnvArray<uint8_t> other;
    if (other.reserve(env, m) != 0) return;
    for (int32_t i = 0; i < m; i++) other[i] = std::fabs(data->lin.rhs[i] - 1.0) > 1e-10;
    const LinearMatrix &a = data->matrix;
    for (int32_t j = 0; j < n; j++)
        for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++)
            if (std::fabs(a.coef[k] - 1.0) > 1e-10) other[a.row_ind[k]] = 1;
    int32_t unit_rows = 0;
    for (int32_t i = 0; i < m; i++) unit_rows += other[i] == 0;
    if (unit_rows < 0.95 * m) return;
    data->structure_code = 9;
    if (unit_rows == m && m < std::min(40, n / 100)) {
        for (int k = 0; k < count; k++) {
            const ParamValues &pv = both[k]->pv;
            RunSettings set_partition = run_settings_keep();
            if (pv.Cuts == -1) set_partition.mip.cuts = 0;
            if (pv.RINS == -1) set_partition.mip.rins = 0;
            set_partition.mip.root_probe = 0;
            // The node probing goes on the first environment only.
            if (k == 0) set_partition.mip.node_probe = 0;
            run_settings_apply(both[k], &set_partition, nullptr);
        }
    }
}

namespace {

// Presolve once more after a verdict that may rest on what the first run
// assumed: the second run reports the time and work of both.  It starts
// from zero so that a run that stops before it measures anything does not
// count the first one twice.  *setting is changed to value for the run and
// restored after it.
template <typename T>
int presolve_again(Model *model, int probe_level, T *setting, T value, WorkCounter *counter,
                   int *status) {
    const LastPresolve first = model->last_presolve;
    model->last_presolve.work = 0.0;
    model->last_presolve.seconds = 0.0;
    const T saved = *setting;
    *setting = value;
    const int rc = presolve_run(model, probe_level, nullptr, counter, status);
    *setting = saved;
    model->last_presolve.work += first.work;
    model->last_presolve.seconds += first.seconds;
    return rc;
}

}  // namespace

int mip_path_presolve(Model *model, int probe_level, int known_solutions, WorkCounter *counter,
                      int *status) {
    Env *env = model->env;
    KSM_TRY(presolve_run(model, probe_level, nullptr, counter, status));
    if (env->pv.DualReductions == 0) return 0;
    if ((*status == ST_INFEASIBLE || *status == ST_INF_OR_UNBD) && known_solutions > 0)
        return presolve_again(model, 0, &env->pv.DualReductions, 0, counter, status);
    // Presolve reduces against a finite Cutoff as well, so that its
    // infeasible-or-unbounded verdict may only say that no point beats the
    // Cutoff: without the Cutoff it tells an unbounded model, and a model
    // it presolves goes to the search, which applies the Cutoff.
    if (*status == ST_INF_OR_UNBD && known_solutions <= 0 && env->pv.Cutoff < 1e100)
        return presolve_again(model, probe_level, &env->pv.Cutoff, 1e100, counter, status);
    return 0;
}

int mip_optimize_path(Model *model, WorkCounter *counter, int force_start) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    if (env->pv.DistributedMIPJobs > 0) {
        const int rc = distributed_mip_optimize(model, counter);
        const int finish = mip_result_finish(model, counter);
        return rc != 0 ? rc : finish;
    }
    MipPathRun run{};
    run.model = model;
    run.env = env;
    run.counter = counter;
    run.sense = sense_of(model);
    run.n = model->data->num_vars;
    KSM_TRY(path_body(&run, force_start));
    if (run.result != nullptr) run.result->solver_code = run.solver_rc;
    KSM_TRY(mip_result_finish(model, counter));
    MipResult *result = model->mip_result;
    if (result != nullptr && result->status == ST_INF_OR_UNBD && result->sol_count >= 1)
        result->status = ST_UNBOUNDED;
    return run.solver_rc;
}

int mip_result_finish(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->mip_result == nullptr) return 0;
    MipResult *result = model->mip_result;
    const ModelData *d = model->data;
    if (result->x != nullptr) {
        const Model *pre = model->presolve_link.presolved;
        if (pre != nullptr && pre->mip_search != nullptr && pre->data != nullptr &&
            (pre->data->num_bilinear > 0 || pre->data->num_nl_constrs > 0 ||
             pre->data->num_nlfunc > 0))
            KSM_TRY(cleanup_nl_solution(model, counter));
        KSM_TRY(cleanup_mip_solution(model, counter));
    }
    clip_bounds_by_solution(model);
    if (result->x != nullptr && d != nullptr) KSM_TRY(keep_final_solution(model, result->x));
    if (result->x != nullptr && d != nullptr) {
        env_free_clear(model->env, result->slack);
        const int32_t rows = d->num_constrs + d->num_qconstrs + d->num_bilinear + d->num_nl_constrs;
        if (rows > 0) {
            result->slack = static_cast<double *>(env_calloc(model->env, size_t(rows), sizeof(double)));
            if (result->slack == nullptr) return ERR_OUT_OF_MEMORY;
            KSM_TRY(solution_row_slacks(model, result->x, result->slack, 1));
            if (d->num_qconstrs > 0)
                KSM_TRY(solution_qconstr_slacks(model, result->x, result->slack + d->num_constrs));
            if (d->num_bilinear > 0)
                KSM_TRY(solution_bilinear_slacks(model, result->x,
                                                 result->slack + d->num_constrs + d->num_qconstrs));
        }
    }
    attr_bind_mip_result(model);
    return 0;
}
