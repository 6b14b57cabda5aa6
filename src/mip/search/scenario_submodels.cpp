// The sub-model slots of a combined scenario model's search (see
// scenario_submodels.h).
#include "mip/search/scenario_submodels.h"

#include <algorithm>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_scenarios.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/solution_pool.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "model/warm_start.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/run_settings.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// The least work a run gets, in counter units.
constexpr double kSliceMin = 1e8;
// A scenario whose sub-model ran this often is not assigned again.
constexpr int32_t kMostRuns = 3;

bool selector_open(MipSearch *search, int32_t k) {
    const double *ub = mip_domain_ub(search);
    const int32_t first = scenario_first_selector(search);
    return ub != nullptr && first >= 0 && ub[first + k] > 0.5;
}

int32_t vars_of(const MipSearch *search) { return search->header.model->data->num_vars; }

// The sub-model's objective (minimisation form), 1e100 without a point.
int submodel_obj(Model *sub, double *out) {
    *out = 1e100;
    int count = 0, sense = 1;
    KSM_TRY(KSMgetintattr(sub, "SolCount", &count));
    if (count <= 0) return 0;
    KSM_TRY(KSMgetintattr(sub, "ModelSense", &sense));
    double obj = 0.0;
    KSM_TRY(KSMgetdblattr(sub, "ObjVal", &obj));
    *out = obj * sense;
    return 0;
}

int submodel_status(Model *sub, int *status) {
    *status = 0;
    return KSMgetintattr(sub, "Status", status);
}

// The arrays of the slots, one slot per worker of the root search.
int slots_ensure(MipSearch *search) {
    MipScenarioState &sc = search->scenarios;
    if (sc.slot_count > 0) return 0;
    Env *env = search->header.env;
    const int64_t slots = std::max<int64_t>(mip_root_search(search)->header.workers.count(), 1);
    const int64_t n = vars_of(search);
    KSM_TRY(sc.scenario_models.reserve_zeroed(env, slots));
    KSM_TRY(sc.slot_scenarios.reserve(env, slots));
    KSM_TRY(sc.slot_pending.reserve(env, std::max<int64_t>(slots * n, 1)));
    KSM_TRY(sc.slot_has_pending.reserve_zeroed(env, slots));
    KSM_TRY(sc.slot_obj.reserve(env, slots));
    KSM_TRY(sc.slot_start_obj.reserve(env, slots));
    KSM_TRY(sc.slot_counters.reserve(env, slots));
    KSM_TRY(sc.slot_work.reserve_zeroed(env, slots));
    KSM_TRY(sc.slot_allowance.reserve_zeroed(env, slots));
    KSM_TRY(sc.scenario_runs.reserve_zeroed(env, sc.scenario_count));
    for (int64_t t = 0; t < slots; t++) {
        sc.slot_scenarios[t] = -1;
        sc.slot_obj[t] = 1e100;
        sc.slot_start_obj[t] = 1e100;
        work_counter_init(&sc.slot_counters[t], 1);
    }
    sc.slot_count = static_cast<int32_t>(slots);
    return 0;
}

// A point of the root pool in the search's space into x: its vector of
// the root search's model (mapped down for a nested search), or its
// original-space vector mapped down.  *have is 0 when neither gives one
// (the mapping cannot represent the point).
int pool_point(MipSearch *search, const PoolSolution *sol, double *x, int *have,
               WorkCounter *work) {
    *have = 0;
    if (sol == nullptr) return 0;
    MipSearch *root = mip_root_search(search);
    const int32_t root_n = vars_of(root);
    const double *root_x = sol->x;
    EnvArray<double> dense;
    if (sol->storage == 1) {
        KSM_TRY(dense.reserve(search->header.env, std::max(root_n, 1)));
        std::fill(dense.data(), dense.data() + root_n, 0.0);
        for (int32_t e = 0; e < sol->nnz; e++) dense[sol->indices[e]] = sol->values[e];
        root_x = dense.data();
    }
    int incomplete = 0;
    if (root_x != nullptr) {
        if (root == search) {
            std::copy(root_x, root_x + root_n, x);
            *have = 1;
            return 0;
        }
        const int rc = mip_crush_root_point(search, root_x, root_n, x, &incomplete, work);
        if (rc == 20000) return 0;
        KSM_TRY(rc);
    } else if (sol->x_orig != nullptr) {
        const int rc = mip_crush_from_root(search, sol->x_orig, nullptr, x, &incomplete, work);
        if (rc == 20000) return 0;
        KSM_TRY(rc);
    } else {
        return 0;
    }
    *have = incomplete == 0 ? 1 : 0;
    return 0;
}

// The objective of the point first_start would take for scenario k, read
// from the pool without mapping it; 1e100 without one.
double first_start_obj(MipSearch *search, int32_t k) {
    const SolutionPool *pool = mip_root_search(search)->parts.solution_pool;
    if (pool == nullptr) return 1e100;
    const int32_t entry = mip_scenario_root_entry(search, k);
    if (entry >= 0 && entry < pool->scenario_count && pool->scenario_entries != nullptr &&
        pool->scenario_entries[entry].obj < 1e100)
        return pool->scenario_entries[entry].obj;
    return pool->count > 0 ? pool->entries[0].obj : 1e100;
}

// The first start of the sub-model of scenario k into x with its
// objective: the scenario's best point, or else the pool's best point
// moved to the scenario.  *have 0: none.
int first_start(MipSearch *search, int32_t k, double *x, double *obj, int *have,
                WorkCounter *work) {
    *have = 0;
    *obj = 1e100;
    const SolutionPool *pool = mip_root_search(search)->parts.solution_pool;
    if (pool == nullptr) return 0;
    const int32_t entry = mip_scenario_root_entry(search, k);
    if (entry >= 0 && entry < pool->scenario_count && pool->scenario_entries != nullptr &&
        pool->scenario_entries[entry].obj < 1e100) {
        KSM_TRY(pool_point(search, pool->scenario_entries[entry].solution, x, have, work));
        if (*have != 0) *obj = pool->scenario_entries[entry].obj;
    }
    if (*have == 0 && pool->count > 0 && pool->entries[0].obj < 1e100) {
        KSM_TRY(pool_point(search, pool->entries[0].solution, x, have, work));
        if (*have != 0) {
            scenario_adapt_point(search->header.model->data, x, scenario_first_selector(search),
                                 search->scenarios.scenario_count, k);
            *obj = pool->entries[0].obj;
        }
    }
    return 0;
}

// The second start: the first MIP start of the model the search was
// presolved from, mapped into the search's space and moved to scenario k,
// with its objective in the search's model (1e100 while values are left
// to the sub-model's completion).  *have 0: none.
int second_start(MipSearch *search, int32_t k, double *x, double *obj, int *have,
                 WorkCounter *work) {
    *have = 0;
    *obj = 1e100;
    const Model *user = mip_root_search(search)->header.model->links.original;
    if (user == nullptr || user->mip_starts.count <= 0 || user->mip_starts.x == nullptr ||
        user->mip_starts.x[0] == nullptr)
        return 0;
    int incomplete = 0;
    const int rc =
        mip_crush_from_root(search, user->mip_starts.x[0], nullptr, x, &incomplete, work);
    if (rc == 20000) return 0;
    KSM_TRY(rc);
    Model *model = search->header.model;
    scenario_adapt_point(model->data, x, scenario_first_selector(search),
                         search->scenarios.scenario_count, k);
    *have = 1;
    const int32_t n = vars_of(search);
    bool whole = true;
    for (int32_t j = 0; j < n && whole; j++) whole = x[j] < MODEL_UNDEFINED;
    if (whole) KSM_TRY(solution_objective_value(model, x, obj));
    return 0;
}

// The sub-model's starts for scenario k: the first and second starts
// above, the better one first, and *start_obj the better objective.  No
// start without either (*start_obj as it was).
int set_starts(MipSearch *search, Model *sub, int32_t k, double *start_obj, WorkCounter *work) {
    const int32_t n = vars_of(search);
    EnvArray<double> x[2];
    double obj[2] = {1e100, 1e100};
    int have[2] = {0, 0};
    // A crush writes every presolved column of its log, which may be more
    // than the search's model holds.
    const ReductionLog *log = search->header.presolve_link;
    const int64_t width =
        std::max<int64_t>({n, log != nullptr ? log->presolved_num_cols : 0, 1});
    for (EnvArray<double> &v : x) KSM_TRY(v.reserve(search->header.env, width));
    KSM_TRY(first_start(search, k, x[0].data(), &obj[0], &have[0], work));
    KSM_TRY(second_start(search, k, x[1].data(), &obj[1], &have[1], work));
    const int starts = have[0] + have[1];
    if (starts == 0) return 0;
    *start_obj = std::min(obj[0], obj[1]);
    // The better (lower by more than 1e-10) of two goes first.
    int order[2] = {have[0] != 0 ? 0 : 1, 1};
    if (starts == 2 && obj[1] < obj[0] - 1e-10) {
        order[0] = 1;
        order[1] = 0;
    }
    KSM_TRY(KSMsetintattr(sub, "NumStart", starts));
    // Each start is written by its number: the sub-model's StartNumber is
    // not moved.
    for (int i = 0; i < starts; i++)
        KSM_TRY(mip_start_set_at(sub, i, 0, n, nullptr, x[order[i]].data(), 0));
    return KSMupdatemodel(sub);
}

// A quiet one-thread copy of the search's model without selector marks, on
// a sub-MIP environment of the search's that runs as a search of its own:
// a plain MIP once a selector is fixed.
int slot_make(MipSearch *search, int32_t slot) {
    MipScenarioState &sc = search->scenarios;
    const Env *parent = search->header.env;
    Model *sub = nullptr;
    KSM_TRY(copy_model_own_env(search->header.model, &sub));
    sc.scenario_models[slot] = sub;
    Env *env = sub->env;
    env->callbacks.callback = nullptr;
    env->callbacks.active_callback = nullptr;
    env->callbacks.captured_callback = nullptr;
    sub->data->scen.sel_first = 0;
    sub->data->scen.sel_count = 0;
    KSM_TRY(setup_submip_env(env, parent, 0, 1e100, 1e100, 1e100, nullptr));
    env->context.sub_solve_level = 0;
    const double nodes = mip_root_search(search)->nodes.explored_nodes;
    const double seed = static_cast<double>(parent->pv.Seed) + 13465.0 * nodes;
    RunSettings run = run_settings_keep();
    run.pre.pre_probe = 1;
    run.mip.inf_proof = -1;
    run.limit.mip_gap = parent->pv.MIPGap;
    run.job.seed = static_cast<int>(
        seed - 2000000001.0 * static_cast<double>(static_cast<int64_t>(seed / 2000000001.0)));
    // The sub-model runs no dual degenerate moves and, being one scenario,
    // no sub-models of its own.
    run.sub.dual_degen_moves = -1;
    run.sub.single_scenario = 0.0;
    run_settings_apply(env, &run, nullptr);
    // Slot 0 runs on the main thread: its solves poll the user's callback,
    // so that an interrupt reaches them too.
    if (slot == 0) KSM_TRY(callback_forward_polling(search->header.model, sub));
    return KSMupdatemodel(sub);
}

// Frees slot t: its sub-model goes back to the search's model (results
// dropped, selector free again) for the next scenario.
int slot_release(MipSearch *search, int32_t t) {
    MipScenarioState &sc = search->scenarios;
    const int32_t k = sc.slot_scenarios[t];
    sc.slot_scenarios[t] = -1;
    sc.slot_obj[t] = 1e100;
    sc.slot_has_pending[t] = 0;
    Model *sub = sc.scenario_models[t];
    if (sub == nullptr || k < 0) return 0;
    KSM_TRY(model_reset(sub, 1));
    KSM_TRY(KSMsetdblattrelement(sub, "LB", scenario_first_selector(search) + k, 0.0));
    return KSMupdatemodel(sub);
}

// The next scenario from the cursor on that is available; -1 none.
int32_t next_scenario(MipSearch *search, const char *unavailable) {
    MipScenarioState &sc = search->scenarios;
    const int32_t count = sc.scenario_count;
    for (int32_t step = 0; step < count; step++) {
        const int32_t k = (sc.slot_cursor + step) % count;
        if (unavailable[k] != 0) continue;
        sc.slot_cursor = (k + 1) % count;
        return k;
    }
    return -1;
}

// The share of the search's work the sub-models get: the parameter's, or,
// for a negative one, a share that grows as the sub-models finish
// scenarios cheaply against the work of the rest of the search.
double sub_share(MipSearch *search, const WorkCounter *work) {
    const double param = search->header.env->pv.KEST_PAR_SINGLESCENARIO;
    if (param >= 0.0) return param;
    MipSearch *root = mip_root_search(search);
    mip_timer_refresh_total(root);
    const double total = mip_timer_sum(root, -1, work);
    const double sub = mip_timer_sum(root, MIP_TIMER_SCENARIO_SUBMODELS, work);
    const double finished = mip_statistic_sum(root, MIP_STAT_SCENARIOS_BY_SUBMODEL);
    const double S = search->scenarios.scenario_count;
    const double r = (sub + 1e9) * S / ((finished + 0.1) * std::max(total - sub, 1.0));
    return 0.1 + 0.8 * std::min(1.0 / (r + 0.1), 1.0);
}

}  // namespace

void scenario_adapt_point(const ModelData *d, double *x, int32_t first, int32_t count,
                          int32_t s) {
    if (d == nullptr || first < 0 || s < 0 || s >= count) return;
    for (int32_t k = 0; k < count; k++) x[first + k] = 0.0;
    const int32_t y = first + s;
    x[y] = 1.0;
    const LinearMatrix &a = d->matrix;
    if (a.row_beg == nullptr || a.row_end == nullptr) return;
    for (int64_t e = a.col_beg[y]; e < a.col_beg[y] + a.col_len[y]; e++) {
        const int32_t r = a.row_ind[e];
        if (a.row_end[r] - a.row_beg[r] != 2) continue;
        const int64_t f = a.row_beg[r];
        const int64_t v_at = a.row_col[f] == y ? f + 1 : f;
        const int32_t v = a.row_col[v_at];
        const double av = a.row_coef[v_at];
        const double ay = a.row_coef[v_at == f ? f + 1 : f];
        if (v == y || av == 0.0) continue;
        const double bound = (d->lin.rhs[r] - ay) / av;
        const char sense = model_row_stored_sense(d, r);
        // av * v <= rhs - ay for a '<' row: an upper bound when av > 0.
        const bool upper = sense == '=' || (sense == '<' && av > 0.0) || (sense == '>' && av < 0.0);
        const bool lower = sense == '=' || (sense == '<' && av < 0.0) || (sense == '>' && av > 0.0);
        if (upper) x[v] = std::min(x[v], bound);
        if (lower) x[v] = std::max(x[v], bound);
    }
}

int scenario_submodels_update(MipSearch *search, int32_t workers, WorkCounter *work) {
    MipScenarioState &sc = search->scenarios;
    if (sc.scenario_count < 2 || sc.open_scenarios < 2 || work == nullptr)
        return 0;
    if (search->header.env->pv.KEST_PAR_SINGLESCENARIO == 0.0) {
        sc.sub_share = 0.0;
        return 0;
    }
    KSM_TRY(slots_ensure(search));
    // Only the slots of the workers of this phase run: a slot beyond them
    // gives its scenario back, which would otherwise wait there unsolved.
    const int32_t running = std::clamp(workers, 1, sc.slot_count);
    bool free_slot = false;
    for (int32_t t = 0; t < sc.slot_count; t++) {
        const int32_t k = sc.slot_scenarios[t];
        if (k >= 0 && (t >= running || !selector_open(search, k)))
            KSM_TRY(slot_release(search, t));
        if (t < running && sc.slot_scenarios[t] < 0) free_slot = true;
    }
    if (free_slot && sc.all_solved == 0) {
        EnvArray<char> unavailable;
        KSM_TRY(unavailable.reserve_zeroed(search->header.env, sc.scenario_count));
        for (int32_t k = 0; k < sc.scenario_count; k++)
            unavailable[k] = !selector_open(search, k) || sc.scenario_runs[k] >= kMostRuns;
        for (int32_t t = 0; t < sc.slot_count; t++)
            if (sc.slot_scenarios[t] >= 0) unavailable[sc.slot_scenarios[t]] = 1;
        for (int32_t t = 0; t < running; t++) {
            if (sc.slot_scenarios[t] >= 0) continue;
            const int32_t k = next_scenario(search, unavailable.data());
            if (k < 0) break;
            if (sc.scenario_models[t] == nullptr) KSM_TRY(slot_make(search, t));
            Model *sub = sc.scenario_models[t];
            KSM_TRY(KSMsetdblattrelement(sub, "LB", scenario_first_selector(search) + k, 1.0));
            KSM_TRY(KSMupdatemodel(sub));
            sc.slot_start_obj[t] = 1e100;
            KSM_TRY(set_starts(search, sub, k, &sc.slot_start_obj[t], work));
            sc.slot_scenarios[t] = k;
            sc.slot_obj[t] = 1e100;
            unavailable[k] = 1;
        }
    }
    // A sub-model that has not run yet takes the better point the search
    // found for its scenario since its starts were set.
    for (int32_t t = 0; t < sc.slot_count; t++) {
        const int32_t k = sc.slot_scenarios[t];
        if (k < 0) continue;
        int status = 0;
        KSM_TRY(submodel_status(sc.scenario_models[t], &status));
        if (status == KSM_LOADED && first_start_obj(search, k) < sc.slot_start_obj[t] - 1e-10)
            KSM_TRY(set_starts(search, sc.scenario_models[t], k, &sc.slot_start_obj[t], work));
    }
    MipSearch *root = mip_root_search(search);
    sc.slice_min = kSliceMin;
    for (int32_t t = 0; t < sc.slot_count; t++) {
        if (sc.slot_scenarios[t] < 0) continue;
        int status = 0;
        KSM_TRY(submodel_status(sc.scenario_models[t], &status));
        if (status == KSM_LOADED) {
            sc.slice_min = kSliceMin + 0.2 * root->root.total_work_copy;
            break;
        }
    }
    sc.sub_share = sub_share(search, work);
    for (int32_t t = 0; t < sc.slot_count; t++)
        sc.slot_allowance[t] = sc.sub_share * work->work - sc.slot_work[t];
    return 0;
}

int scenario_submodel_resolve(MipSearch *search, int32_t slot, int submit, Timer *phase_timer,
                              WorkCounter *work) {
    MipScenarioState &sc = search->scenarios;
    if (slot < 0 || slot >= sc.slot_count || sc.slot_scenarios[slot] < 0 || work == nullptr)
        return 0;
    Model *sub = sc.scenario_models[slot];
    int status = 0;
    KSM_TRY(submodel_status(sub, &status));
    if (status != KSM_LOADED && status != KSM_TIME_LIMIT) return 0;
    const double allowance = sc.slot_allowance[slot];
    if (sc.slice_min > allowance) return 0;
    WorkCounter &own = sc.slot_counters[slot];
    RunSettings slice = run_settings_keep();
    slice.limit.vtime_soft_limit = own.work + allowance;
    run_settings_apply(sub->env, &slice, nullptr);
    double before_obj = 1e100;
    KSM_TRY(submodel_obj(sub, &before_obj));
    if (phase_timer != nullptr) timer_start(phase_timer, work);
    const double before = own.work;
    const int rc = model_hooks()->driver.optimize_internal(sub, &own);
    const double used = std::max(own.work - before, 0.0);
    sc.slot_work[slot] += used;
    work_counter_raise(work, work->work + used);
    if (phase_timer != nullptr) timer_stop(phase_timer, work);
    KSM_TRY(rc);
    double obj = 1e100;
    KSM_TRY(submodel_obj(sub, &obj));
    if (!(obj < before_obj - 1e-10)) return 0;
    sc.slot_obj[slot] = obj;
    const int32_t n = vars_of(search);
    double *x = sc.slot_pending.data() + static_cast<int64_t>(slot) * n;
    KSM_TRY(KSMgetdblattrarray(sub, "X", 0, n, x));
    if (submit == 0) {
        sc.slot_has_pending[slot] = 1;
        return 0;
    }
    int taken = 0;
    return check_candidate_solution(search, nullptr, x, 0, SOL_SRC_SCENARIO_SUBMODEL, 1, &taken,
                                    work);
}

int scenario_submodels_harvest(MipSearch *search, WorkCounter *work) {
    MipScenarioState &sc = search->scenarios;
    if (sc.slot_count <= 0) return 0;
    const int32_t n = vars_of(search);
    for (int32_t t = 0; t < sc.slot_count; t++) {
        if (sc.slot_has_pending[t] == 0) continue;
        sc.slot_has_pending[t] = 0;
        int taken = 0;
        KSM_TRY(check_candidate_solution(search, nullptr,
                                         sc.slot_pending.data() + static_cast<int64_t>(t) * n, 0,
                                         SOL_SRC_SCENARIO_SUBMODEL, 1, &taken, work));
    }
    const Env *env = search->header.env;
    for (int32_t t = 0; t < sc.slot_count; t++) {
        const int32_t k = sc.slot_scenarios[t];
        if (k < 0) continue;
        Model *sub = sc.scenario_models[t];
        int status = 0;
        KSM_TRY(submodel_status(sub, &status));
        if (status == KSM_LOADED) continue;
        if (status == KSM_OPTIMAL || status == KSM_INFEASIBLE || status == KSM_UNBOUNDED ||
            status == KSM_TIME_LIMIT) {
            const double a = mip_scenario_incumbent_obj(search, k);
            double c = 1e100;
            KSM_TRY(submodel_obj(sub, &c));
            if (a <= c) {
                // The scenario's optimum is not below the sub-model's bound.
                double d = 1e100;
                if (status != KSM_INFEASIBLE) {
                    int sense = 1;
                    KSM_TRY(KSMgetintattr(sub, "ModelSense", &sense));
                    d = -1e100;
                    if (KSMgetdblattr(sub, "ObjBound", &d) == 0) d *= sense;
                }
                mip_raise_scenario_bound(search, k, d);
                if (a <= d || mip_gap_reached(env, c, d) != 0)
                    search->stats[MIP_STAT_SCENARIOS_BY_SUBMODEL] += 1.0;
            }
        }
        if (status == KSM_TIME_LIMIT && selector_open(search, k)) continue;
        sc.scenario_runs[k]++;
        KSM_TRY(slot_release(search, t));
    }
    return 0;
}
