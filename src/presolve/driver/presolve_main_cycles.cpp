// The main presolve loop up to the end of its cycles: the pass protocol,
// the set-up sequence, and the four nested cycle loops (outer cycles,
// i-cycles, j-cycles, quick loops) with their progress rules.  Every
// reduction is reached through the slots of the run's MainPresolvePasses.
#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/solution.h"
#include "presolve/driver/presolve_main_internal.h"
#include "presolve/driver/presolve_main_support.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/errors.h"

namespace {

constexpr int32_t NO_LIMIT = 2000000000;

// The column bounds of the working model, for the passes that take them.
double *lower(MainPresolveRun *R) { return R->pm->col_lb; }
double *upper(MainPresolveRun *R) { return R->pm->col_ub; }
bool has_q_objective(const MainPresolveRun *R) { return R->pm->qobj.diag != nullptr; }
bool has_nl_funcs(const MainPresolveRun *R) {
    return R->pm->nl.num_funcs > 0 || R->pm->nl.graph != nullptr;
}
bool has_live_sos(const PresolveModel *pm) { return pm->sos.count > pm->counts.sos_removed; }
int32_t live_cols(const PresolveModel *pm) { return pm->num_cols - pm->counts.cols_removed; }
int32_t live_rows(const PresolveModel *pm) { return pm->num_rows - pm->counts.rows_removed; }

MainFlow row_activities(MainPresolveRun *R, bool logged) {
    const MainPresolvePasses *P = R->passes;
    if (P->row_activity == nullptr) return MAIN_ON;
    timer_start(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
    P->row_activity(R->pm, R->env, R->pm->num_rows, nullptr);
    timer_stop(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
    return logged ? main_log(R) : MAIN_ON;
}

void purge(MainPresolveRun *R, int32_t full) {
    const MainPresolvePasses *P = R->passes;
    if (P->purge_deleted == nullptr) return;
    timer_start(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
    P->purge_deleted(R->pm, full);
    timer_stop(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
}

MainFlow singleton_cols(MainPresolveRun *R, MainStopTest stop = MAIN_NO_STOP_TEST) {
    const MainPresolvePasses *P = R->passes;
    return main_pass(R, PRESOLVE_GROUP_SINGLETONS, P->singleton_cols != nullptr,
                     [&] { return P->singleton_cols(R->pm, R->env); }, true, true, stop);
}

MainFlow redundant_rows(MainPresolveRun *R) {
    const MainPresolvePasses *P = R->passes;
    return main_pass(R, PRESOLVE_GROUP_SINGLETONS, P->redundant_rows != nullptr,
                     [&] { return P->redundant_rows(R->pm, R->env); });
}

MainFlow tighten_bounds(MainPresolveRun *R, bool logged, MainStopTest stop) {
    const MainPresolvePasses *P = R->passes;
    return main_pass(R, PRESOLVE_GROUP_BOUNDS, P->tighten_bounds != nullptr,
                     [&] { return P->tighten_bounds(R->pm, R->env); }, true, logged, stop);
}

MainFlow parallel_objects(MainPresolveRun *R, int mode, int flag, MainStopTest stop) {
    const MainPresolvePasses *P = R->passes;
    Timer *timer = main_timer(R, PRESOLVE_GROUP_PARALLEL);
    return main_pass(
        R, PRESOLVE_GROUP_PARALLEL, P->parallel_objects != nullptr,
        [&] { return P->parallel_objects(R->pm, R->env, timer, mode, flag, R->restarts_stopped); },
        true, true, stop);
}

MainFlow nl_passes(MainPresolveRun *R, int flag) {
    const MainPresolvePasses *P = R->passes;
    return main_pass(R, MAIN_NO_GROUP, P->nl_passes != nullptr, [&] {
        return P->nl_passes(R->env, R->pm, R->restarts_since, R->restarts_found, flag);
    });
}

// A pass whose stop test reads the early-stop flag.
template <typename Call>
MainFlow flagged(MainPresolveRun *R, int group, bool present, Call &&call) {
    return main_pass(R, group, present, static_cast<Call &&>(call), true, true,
                     MAIN_STOP_TEST_FLAG);
}

// The automatic probe level: on large models with a moderate share of
// binaries whose objective sits on few and short binary columns, probing
// goes deeper when the binaries' columns are long against the matrix.
void auto_probe_level(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    const ParamValues &pv = R->env->pv;
    const int32_t n = pm->num_cols;
    if (!(n > 10000 && pm->load.num_binary < n / 5 && pm->load.num_binary > n / 50 + 1 &&
          R->probe_level == 1 && pv.KEST_PAR_PREPROBE == 1))
        return;
    double sum = 0.0;
    int32_t with_obj = 0, long_with_obj = 0, scanned = 0;
    bool reached_end = true;
    for (int32_t j = 0; j < n; j++) {
        scanned++;
        const bool objective = std::fabs(pm->col_obj[j]) > 1e-10;
        if (pm->col_type[j] != 'B') {
            if (objective) {
                reached_end = false;
                break;
            }
            continue;
        }
        sum += double(std::max(0, pm->col_len[j]));
        if (objective) {
            with_obj++;
            if (pm->col_len[j] > 20) long_with_obj++;
        }
    }
    work_counter_charge(R->counter, 3.0 * double(scanned));
    if (!reached_end || long_with_obj >= 20 || with_obj >= 50) return;
    const double share = std::max(0.5, 5.0 * double(pm->load.num_binary) / double(n));
    if (double(pm->num_nonzeros) * share < sum) R->probe_level = 3;
}

// The equality-dense test of the set-up sequence.
void equality_dense_test(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    work_counter_charge(R->counter, double(pm->num_rows));
    if (R->search != nullptr || double(pm->load.num_binary) < 0.99 * double(pm->num_cols) ||
        double(pm->num_rows) <= 1.2 * double(pm->num_cols))
        return;
    int64_t equalities = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) equalities += pm->row_sense[r] == '=';
    if (int64_t(pm->num_rows) < 1000 * equalities) pm->load.eq_dense = 1;
}

// The solution-based reduction is armed by a stored MIP result whose best
// objective is 4.
bool solution_reduction_armed(const MainPresolveRun *R) {
    const MipResult *r = R->model->mip_result;
    return r != nullptr && r->sol_count >= 1 && std::fabs(r->obj_val - 4.0) <= 1e-10;
}

MainFlow setup_search(MainPresolveRun *R) {
    const MainPresolvePasses *P = R->passes;
    if (R->search == nullptr) return MAIN_ON;
    int rc = 0;
    if (P->rank_probe_cols != nullptr) rc = P->rank_probe_cols(R->pm, R->env, &R->view);
    if (rc == 0 && P->copy_root_vectors != nullptr)
        rc = P->copy_root_vectors(R->pm, R->view.num_cols, R->env, &R->view);
    return main_after(R, rc, false, false, MAIN_NO_STOP_TEST);
}

MainFlow setup_substitutions(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const MainPresolvePasses *P = R->passes;
    if (R->search == nullptr) return MAIN_ON;
    MipSymmetryData *sym = R->view.symmetry_data;
    if (sym != nullptr && sym->num_lead_entries < sym->num_sym_entries &&
        env->pv.KEST_PAR_DISTRIBUTED <= 1 && env->pv.Aggregate != 0)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->merge_symmetric_cols != nullptr, [&] {
            int32_t count = 0;
            return P->merge_symmetric_cols(pm, env, sym, 0, &count);
        }));
    if (R->view.unused_candidate_substs != 0 && env->pv.Aggregate != 0)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->aggregate_search != nullptr, [&] {
            return P->aggregate_search(pm, env, R->search, 0, &R->search_substituted);
        }));
    if (R->view.has_subst_list != 0)
        MAIN_FLOW(main_pass(
            R, MAIN_NO_GROUP, P->substitute != nullptr,
            [&] {
                int32_t count = 0;
                const int rc = P->substitute(pm, env, R->search, -1, &count);
                if (rc == 0 && model_hooks()->mip.presolve_substituted != nullptr)
                    model_hooks()->mip.presolve_substituted(R->search, count);
                return rc;
            },
            true, true, MAIN_STOP_TEST));
    return MAIN_ON;
}

// The j-cycle limit L.
int32_t j_cycle_limit(const MainPresolveRun *R) {
    const ParamValues &pv = R->env->pv;
    if (pv.PrePasses >= 0) return pv.PrePasses;
    if (R->search != nullptr) return NO_LIMIT;
    if (pv.Presolve == 2) return NO_LIMIT;
    if (pv.Presolve == 1) return 20;
    return 100;
}

// The passes of the set-up sequence after the column check.
MainFlow setup_passes(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const MainPresolvePasses *P = R->passes;
    const bool dr = main_dual_on(R);
    if (R->search_substituted >= 0.2 * pm->num_cols && pv.KEST_PAR_PREPARALLEL != 0 &&
        main_budget(R, PRESOLVE_GROUP_PARALLEL))
        MAIN_FLOW(parallel_objects(R, 0, 0, MAIN_STOP_TEST));
    const bool armed = pm->load.structure_code == 11;
    pm->load.structure_code = 0;
    if (armed && dr && pm->load.num_scenario_selectors == 0 && pv.KEST_PAR_SOLREDUCTION > 0 &&
        solution_reduction_armed(R))
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->solution_reduction != nullptr,
                            [&] { return P->solution_reduction(env, pm); }));
    if (dr && pm->load.num_scenario_selectors == 0 && R->search != nullptr &&
        R->view.solution_reduction > 0) {
        // Counted whether or not the model has the size they want.
        const bool one_row = pm->num_rows == 1;
        MAIN_FLOW(main_pass(
            R, MAIN_NO_GROUP, P->one_row_model != nullptr,
            [&] {
                const double limit = std::min(pv.KEST_PAR_VTIMELIMIT, 5e9);
                return one_row ? P->one_row_model(env, pm, 5e8, limit) : 0;
            },
            true, false));
        if (R->restarts_found > 0) {
            const bool small = pm->num_rows >= 3 && pm->num_rows <= 7;
            MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->enumerate_small != nullptr, [&] {
                return small ? P->enumerate_small(R->search, pm, R->counter) : 0;
            }));
        }
    }
    if (pv.KEST_PAR_PREBOUND != 0 && dr)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->stuff_singleton_cols != nullptr,
                            [&] { return P->stuff_singleton_cols(pm, env); }, true, true,
                            MAIN_STOP_TEST));
    if (has_q_objective(R) && dr) {
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->q_empty_cols != nullptr,
                            [&] { return P->q_empty_cols(env, pm); }));
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->q_substitute != nullptr,
                            [&] { return P->q_substitute(env, pm); }));
    }
    if (pm->qc.count > 0)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->reduction_round != nullptr, [&] {
            return P->reduction_round(env, pm, nullptr, nullptr, 0, R->restarts_stopped);
        }));
    if (pm->nl.has_expr_func != 0)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->nl_reform_presolved != nullptr,
                            [&] { return P->nl_reform_presolved(env, pm, 0, R->counter); }));
    if (has_nl_funcs(R)) MAIN_FLOW(nl_passes(R, 0));
    return main_stop_test(R, MAIN_STOP_TEST);
}

// ---- The quick loop and the j-cycles ----

MainFlow quick_iteration(MainPresolveRun *R, double *progress) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const MainPresolvePasses *P = R->passes;
    presolve_progress_snapshot(pm, &R->quick_snap);
    main_select_set(R, 2);
    main_reset_pending(R);
    MAIN_FLOW(main_log(R));
    MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST));
    MAIN_FLOW(main_log(R));
    MAIN_FLOW(singleton_cols(R));
    MAIN_FLOW(redundant_rows(R));
    if (pv.KEST_PAR_PREBOUND != 0) MAIN_FLOW(tighten_bounds(R, true, MAIN_STOP_TEST));
    double removed = 0.0;
    MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_SINGLETONS, P->singleton_rows != nullptr,
                        [&] { return P->singleton_rows(pm, env, -1, nullptr, &removed); }));
    if (removed > 1e6) {
        // Many entries went: unlink them before the redundancy test walks
        // the rows again.
        purge(R, 1);
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_SINGLETONS, P->redundant_rows != nullptr,
                            [&] { return P->redundant_rows(pm, env); }, true, false));
        MAIN_FLOW(main_log(R));
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST));
        removed = 0.0;
    }
    MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, pm->col_type != nullptr, [&] {
        presolve_int_to_binary(pm);
        return 0;
    }));
    if (pv.KEST_PAR_PRECOEFFICIENT != 0)
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_COEFFICIENTS, P->coef_tighten_quick != nullptr, [&] {
            P->coef_tighten_quick(pm, env);
            return 0;
        }));
    MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST));
    if (pv.Aggregate != 0)
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_QUICK_AGGREGATE, P->aggregate_quick != nullptr, [&] {
            int out = 0;
            const int rc = P->aggregate_quick(pm, env, 0, &out);
            return rc != 0 ? rc : out;
        }));
    purge(R, 0);
    *progress = presolve_progress_since(pm, &R->quick_snap);
    return main_log(R);
}

MainFlow quick_loop(MainPresolveRun *R) {
    for (int32_t k = 0;; k++) {
        double p = 0.0;
        MAIN_FLOW(quick_iteration(R, &p));
        if (p <= 0.001 * double(std::max(0, k - 5))) return MAIN_ON;
    }
}

// Between the quick loop and the j-cycle passes (list set 1): the
// general-constraint and nonlinear steps.  MAIN_LEAVE leaves the j-loop.
MainFlow after_quick_loop(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const MainPresolvePasses *P = R->passes;
    main_select_set(R, 1);
    if (pm->nl.store != nullptr && P->nl_store_pass != nullptr)
        MAIN_FLOW(main_after(R, P->nl_store_pass(env, pm, R->counter), false, false,
                             MAIN_NO_STOP_TEST));
    if (pm->gencon.count > 0) {
        if (P->genconstr_translate != nullptr)
            MAIN_FLOW(main_after(R, P->genconstr_translate(env, R->model, pm), false, false,
                                 MAIN_NO_STOP_TEST));
        presolve_set_pass_budgets(env, R->model->data, R->search, pm, R->timers, R->probe_level);
        main_select_set(R, 0);
        MAIN_FLOW(singleton_cols(R));
        MAIN_FLOW(redundant_rows(R));
        main_select_set(R, 1);
    }
    if (pm->nl.has_expr_func != 0) {
        main_select_set(R, 0);
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_SINGLETONS, P->nl_reform_presolved != nullptr,
                            [&] { return P->nl_reform_presolved(env, pm, 0, R->counter); },
                            true, false));
        if (pm->nl.num_funcs > 0 && P->nl_graph_build != nullptr)
            MAIN_FLOW(main_after(R, P->nl_graph_build(env, pm, R->counter), false, false,
                                 MAIN_NO_STOP_TEST));
        main_select_set(R, 1);
    }
    if (pm->num_cols == 0 || pm->num_rows == 0) return MAIN_LEAVE;
    MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    if (R->j_total > 0) {
        const double p = presolve_progress_since(pm, &R->j_snap);
        MAIN_FLOW(main_log(R));
        if (p <= 0.001 * double(std::max(0, R->j_total - 2))) return MAIN_LEAVE;
    }
    presolve_progress_snapshot(pm, &R->j_snap);
    main_reset_pending(R);
    // The j-cycle passes and the cycle tail work on list set 0.
    main_select_set(R, 0);
    return MAIN_ON;
}

// The cancellation mode: the parameter minus one, or the run's default
// for -1.
int cancel_mode(const MainPresolveRun *R, int param) {
    if (param == -1) return R->restarts_found > 0 ? 3 : 2;
    return param - 1;
}

// The j-cycle passes, in their order.  MAIN_LEAVE leaves the j-loop.
MainFlow j_cycle_passes(MainPresolveRun *R, int32_t i, int32_t j) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const MainPresolvePasses *P = R->passes;
    const bool dr = main_dual_on(R);
    const double inf = pv.KEST_PAR_INFBOUND;
    const int32_t S = R->restarts_stopped;
    const bool q_parts = has_q_objective(R) || pm->qc.count > 0;
    // 1-6: SOS, semi-continuous, piecewise-linear, quadratic and nonlinear
    // parts.
    if (has_live_sos(pm))
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->sos_presolve != nullptr,
                          [&] { return P->sos_presolve(env, pm, inf); }));
    if (pm->semicont.count > 0)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->semicont_presolve != nullptr,
                          [&] { return P->semicont_presolve(env, pm, inf); }));
    if (pm->pwl.num_cols > 0)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->pwl_objective != nullptr,
                          [&] { return P->pwl_objective(pm, env); }));
    if (has_q_objective(R) && dr)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->q_empty_cols != nullptr,
                          [&] { return P->q_empty_cols(env, pm); }));
    if (pm->qc.count > 0 && P->reduction_round != nullptr) {
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, true, [&] {
            return P->reduction_round(env, pm, nullptr, nullptr, 1, S);
        }));
        if (pv.KEST_PAR_PREBOUND != 0) MAIN_FLOW(tighten_bounds(R, true, MAIN_NO_STOP_TEST));
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    }
    if (has_nl_funcs(R) && P->nl_passes != nullptr) {
        MAIN_FLOW(nl_passes(R, 1));
        if (pv.KEST_PAR_PREBOUND != 0) MAIN_FLOW(tighten_bounds(R, true, MAIN_NO_STOP_TEST));
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    }
    // 7: the aggregator that substitutes into quadratic terms.
    if (pv.Aggregate != 0 && pv.KEST_PAR_PREQSUBST != 0 && q_parts &&
        P->aggregate_qsubst != nullptr) {
        int out = 0;
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_QUICK_AGGREGATE, true, [&] {
            return P->aggregate_qsubst(pm, env, 1, pm->num_rows, nullptr, &out);
        }));
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->drop_empty_free_rows != nullptr,
                            [&] { return P->drop_empty_free_rows(pm, env); }, true, false));
        if (out != 0) return main_after(R, out, false, false, MAIN_NO_STOP_TEST);
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    }
    // 8-17: XOR rows, parallel objects, coefficients, partial objective,
    // dual slack.
    if (pv.KEST_PAR_PREXORRED != 0 && pv.PreCrush == 0)
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_XOR, P->xor_rows != nullptr,
                            [&] { return P->xor_rows(env, pm); }));
    if (pv.KEST_PAR_PREPARALLEL != 0 && pv.PreCrush == 0 && dr &&
        main_budget(R, PRESOLVE_GROUP_PARALLEL))
        MAIN_FLOW(parallel_objects(R, 3, 0, MAIN_STOP_TEST_FLAG));
    if (pv.KEST_PAR_PRECOEFFICIENT != 0) {
        // The integer equality rows first: the row strengthening then works
        // on what they left.
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_COEFFICIENTS, P->integer_equalities != nullptr,
                            [&] { return P->integer_equalities(pm, env); }));
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_COEFFICIENTS, P->coef_tighten != nullptr,
                          [&] { return P->coef_tighten(pm, env); }));
    }
    if (pv.KEST_PAR_PREPARTOBJ != 0)
        MAIN_FLOW(main_pass_unused(R, PRESOLVE_GROUP_COEFFICIENTS,
                                   P->partial_objective != nullptr,
                                   [&] { return P->partial_objective(pm, env); },
                                   MAIN_STOP_TEST_FLAG));
    if (dr && R->j_total < 3 && main_budget(R, PRESOLVE_GROUP_DUAL))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, P->dual_bounds != nullptr,
                          [&] { return P->dual_bounds(pm, env); }));
    if (pv.KEST_PAR_PREDUALSLACK != 0 && dr)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, P->dual_slack != nullptr,
                          [&] { return P->dual_slack(pm, env); }));
    if (pv.KEST_PAR_PREPARALLEL != 0) {
        if (dr && main_budget(R, PRESOLVE_GROUP_PARALLEL))
            MAIN_FLOW(parallel_objects(R, 1, 1, MAIN_STOP_TEST_FLAG));
        if (main_budget(R, PRESOLVE_GROUP_PARALLEL))
            MAIN_FLOW(parallel_objects(R, 0, 1, MAIN_STOP_TEST_FLAG));
        if (pm->qc.count > 0 && main_budget(R, PRESOLVE_GROUP_PARALLEL))
            MAIN_FLOW(parallel_objects(R, 4, 0, MAIN_STOP_TEST_FLAG));
        if (pm->qc.count > 0 && main_budget(R, PRESOLVE_GROUP_PARALLEL))
            MAIN_FLOW(parallel_objects(R, 5, 0, MAIN_STOP_TEST_FLAG));
    }
    MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    // 19-23: transitive reduction (once per presolve: the first j-cycle of
    // the first outer cycle), dominated columns, cancellation, subsumption.
    if (i == 0 && j == 0 && R->outer_cycle == 0 && main_submip_level(R) == 0 &&
        pv.KEST_PAR_PRETRANSRED != 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_TRANSITIVE, P->transitive_reduction != nullptr,
                          [&] { return P->transitive_reduction(pm, env); }));
    if (dr && pv.KEST_PAR_PREDOMINATE != 0 && main_budget(R, PRESOLVE_GROUP_DOMINATED))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DOMINATED, P->dominated_cols != nullptr, [&] {
            return P->dominated_cols(pm, env, main_timer(R, PRESOLVE_GROUP_DOMINATED));
        }));
    if (pv.KEST_PAR_PRECANCEL != 0 && main_budget(R, PRESOLVE_GROUP_CANCEL_ROWS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_CANCEL_ROWS, P->cancel_rows != nullptr, [&] {
            return P->cancel_rows(pm, env, cancel_mode(R, pv.KEST_PAR_PRECANCEL),
                                  main_timer(R, PRESOLVE_GROUP_CANCEL_ROWS));
        }));
    if (j == 0 && pv.KEST_PAR_PRESUBSUME != 0 && main_budget(R, PRESOLVE_GROUP_SUBSUMED))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_SUBSUMED, P->subsumed_rows != nullptr, [&] {
            return P->subsumed_rows(pm, env, main_timer(R, PRESOLVE_GROUP_SUBSUMED));
        }));
    if (pv.KEST_PAR_PRECLIQSUB != 0 && main_budget(R, PRESOLVE_GROUP_SUBSUMED))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_SUBSUMED, P->clique_subsumption != nullptr, [&] {
            return P->clique_subsumption(pm, env, main_timer(R, PRESOLVE_GROUP_SUBSUMED));
        }));
    // 24: compaction of the node storage.
    purge(R, 0);
    if (P->compact_nodes != nullptr) {
        timer_start(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
        const int rc = P->compact_nodes(env, pm);
        timer_stop(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
        MAIN_FLOW(main_after(R, rc, false, false, MAIN_STOP_TEST_FLAG));
    } else {
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    }
    // 25-26: fixing, bound tightening and the aggregator.
    if (dr)
        MAIN_FLOW(main_pass_unused(R, PRESOLVE_GROUP_DUAL, P->rows_to_equalities != nullptr,
                                   [&] { return P->rows_to_equalities(pm, env); }, MAIN_STOP_TEST_FLAG));
    if (pv.Aggregate != 0 && main_budget(R, PRESOLVE_GROUP_AGGREGATE)) {
        if (pv.KEST_PAR_PREBOUND != 0) MAIN_FLOW(tighten_bounds(R, false, MAIN_STOP_TEST));
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_AGGREGATE, P->aggregate != nullptr,
                          [&] { return P->aggregate(pm, env, R->search); }));
    }
    // 27: row activities.
    MAIN_FLOW(row_activities(R, false));
    MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    // 28-32: column cancellation, equality aggregation, infinite bounds,
    // affine substitution, conversion to binaries.
    if (pv.KEST_PAR_PRECANCELCOL != 0 && main_budget(R, PRESOLVE_GROUP_CANCEL_COLS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_CANCEL_COLS, P->cancel_cols != nullptr, [&] {
            return P->cancel_cols(pm, env, cancel_mode(R, pv.KEST_PAR_PRECANCELCOL),
                                  main_timer(R, PRESOLVE_GROUP_CANCEL_COLS));
        }));
    if (pv.KEST_PAR_AGEQ > 0 && main_submip_level(R) == 0 && pv.Aggregate != 0 &&
        main_budget(R, PRESOLVE_GROUP_AGGREGATE) && P->aggregate_equalities != nullptr) {
        MAIN_FLOW(main_pass(
            R, PRESOLVE_GROUP_AGGREGATE, true,
            [&] {
                int aggregated = 0;
                const int rc = P->aggregate_equalities(pm, env, &aggregated);
                if (aggregated != 0) R->eq_aggregated = 1;
                return rc;
            },
            false, true));
        MAIN_FLOW(row_activities(R, false));
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    }
    if (pv.KEST_PAR_PREBOUND != 0 && dr)
        MAIN_FLOW(main_pass_unused(R, PRESOLVE_GROUP_DUAL, P->infinite_bounds != nullptr,
                                   [&] { return P->infinite_bounds(pm, inf, pv.FeasibilityTol); },
                                   MAIN_STOP_TEST_FLAG));
    if (pv.Aggregate != 0 && dr)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, P->affine_col_subst != nullptr,
                          [&] { return P->affine_col_subst(pm, env); }));
    if (pv.Aggregate != 0 && dr && pm->settings.global_target != 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, P->dual_to_binary != nullptr,
                          [&] { return P->dual_to_binary(pm, env, R->counter); }));
    // 33-35: cliques.
    if (pv.KEST_PAR_PRECLIQUE != 0) {
        if (main_budget(R, PRESOLVE_GROUP_CLIQUES))
            MAIN_FLOW(flagged(R, PRESOLVE_GROUP_CLIQUES, P->cliques != nullptr, [&] {
                return P->cliques(pm, env, main_timer(R, PRESOLVE_GROUP_CLIQUES));
            }));
        if (main_budget(R, PRESOLVE_GROUP_CLIQUE_BLOCK))
            MAIN_FLOW(flagged(R, PRESOLVE_GROUP_CLIQUE_BLOCK, P->clique_pair_merge != nullptr, [&] {
                return P->clique_pair_merge(pm, env, main_timer(R, PRESOLVE_GROUP_CLIQUE_BLOCK));
            }));
        if (main_budget(R, PRESOLVE_GROUP_CLIQUE_MERGE)) {
            const int mode = R->search != nullptr || pv.Presolve > 1 ? 2
                             : pv.KEST_PAR_PRECLIQUE < 2             ? 1
                                                                      : 2;
            MAIN_FLOW(flagged(R, PRESOLVE_GROUP_CLIQUE_MERGE, P->clique_extend != nullptr, [&] {
                return P->clique_extend(pm, env, main_timer(R, PRESOLVE_GROUP_CLIQUE_MERGE), mode);
            }));
        }
    }
    MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    // 37-39: variable upper bounds, two rows, dependent rows.
    if (pv.KEST_PAR_PREMERGEVUBS != 0 && main_budget(R, PRESOLVE_GROUP_VUBS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_VUBS, P->merge_vubs != nullptr, [&] {
            return P->merge_vubs(env, pm, main_timer(R, PRESOLVE_GROUP_VUBS));
        }));
    if (pv.KEST_PAR_PRETWOROWS != 0 && pv.Presolve != 1 && main_budget(R, PRESOLVE_GROUP_TWO_ROWS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_TWO_ROWS, P->two_rows != nullptr, [&] {
            return P->two_rows(pm, env, main_timer(R, PRESOLVE_GROUP_TWO_ROWS),
                               std::abs(pv.KEST_PAR_PRETWOROWS));
        }));
    if (j == 0 && R->predeprow != 0 && dr && main_budget(R, PRESOLVE_GROUP_DEPENDENT_ROWS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DEPENDENT_ROWS, P->find_dependent_rows != nullptr, [&] {
            return P->find_dependent_rows(pm, env, main_timer(R, PRESOLVE_GROUP_DEPENDENT_ROWS), 2,
                                          R->counter);
        }));
    return MAIN_ON;
}

// The j-loop of one i-cycle.  MAIN_ON when it ended by its rules.
MainFlow j_loop(MainPresolveRun *R, int32_t i) {
    PresolveModel *pm = R->pm;
    const int32_t allowance = R->j_limit - R->j_total;
    for (int32_t j = 0; R->j_total < R->j_limit; j++) {
        MainFlow flow = quick_loop(R);
        if (flow == MAIN_ON) flow = after_quick_loop(R);
        if (flow == MAIN_ON) flow = j_cycle_passes(R, i, j);
        if (flow == MAIN_LEAVE) return MAIN_ON;
        if (flow != MAIN_ON) return flow;
        MAIN_FLOW(main_log(R));
        MAIN_FLOW(main_count(R));
        flow = main_stop_test(R, MAIN_STOP_TEST_FLAG);
        if (flow == MAIN_LEAVE) return MAIN_ON;
        if (flow != MAIN_ON) return flow;
        const double p = presolve_progress_since(pm, &R->quick_snap);
        MAIN_FLOW(main_log(R));
        if (p <= 0.0001) return MAIN_ON;
        R->j_total++;
        if (j + 1 >= allowance) {
            R->j_total = std::max(R->j_limit, R->j_total);
            return MAIN_ON;
        }
    }
    return MAIN_ON;
}

// ---- The cycle tail ----

// The equality-dense recheck of the cycle tail on the live part of the
// model.
void equality_dense_recheck(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    if (R->probe_level >= 3 || pm->load.eq_dense != 0 || main_submip_level(R) != 0 ||
        !main_presolve_on(R) || R->search != nullptr || pm->col_type == nullptr)
        return;
    const double rows = live_rows(pm), cols = live_cols(pm);
    if (rows <= 1.2 * cols) return;
    int64_t binaries = 0;
    for (int32_t j = 0; j < pm->num_cols; j++)
        binaries += pm->col_len[j] >= 0 && pm->col_type[j] == 'B';
    work_counter_charge(R->counter, 2.0 * double(pm->num_cols));
    if (double(binaries) < 0.99 * cols) return;
    int64_t equalities = 0;
    for (int32_t r = 0; r < pm->num_rows; r++)
        equalities += pm->row_len[r] >= 0 && pm->row_sense[r] == '=';
    work_counter_charge(R->counter, 2.0 * double(pm->num_rows));
    if (rows >= 1000.0 * double(equalities)) return;
    pm->load.eq_dense = 1;
    for (const int g : {PRESOLVE_GROUP_PROBE_CYCLES, PRESOLVE_GROUP_PROBE_TAIL,
                        PRESOLVE_GROUP_PROBE_IMPLICATIONS})
        timer_set_limit(&R->timers[g], 2.0 * R->timers[g].limit);
}

// The work limit of the symmetry pass: what is left of its group's
// budget (ten times that under Symmetry 2 and above), or none.
double symmetry_work_limit(const MainPresolveRun *R) {
    const Timer *t = &R->timers[PRESOLVE_GROUP_SYMMETRY];
    if (t->limit == 0.0) return 1e100;
    double limit = t->limit - timer_elapsed(t, R->counter);
    if (R->env->pv.Symmetry >= 2 && limit < 1e100) limit *= 10.0;
    return limit;
}

// The passes of the cycle tail.  MAIN_LEAVE ends all cycle loops.
MainFlow tail_passes(MainPresolveRun *R, int32_t i) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const MainPresolvePasses *P = R->passes;
    const bool dr = main_dual_on(R);
    const double inf = pv.KEST_PAR_INFBOUND;
    const bool first_run = main_submip_level(R) == 0 && i == 0 && R->restarts_since == 0 &&
                           R->restarts_found == 0;
    if (pv.Aggregate != 0 && dr && pm->settings.global_target != 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, P->shift_bounded_cols != nullptr,
                          [&] { return P->shift_bounded_cols(env, pm, R->counter); }));
    if (has_live_sos(pm) && (pv.PreSOS1BigM != 0 || pv.PreSOS2BigM != 0))
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->sos_presolve != nullptr,
                          [&] { return P->sos_presolve(env, pm, inf); }));
    if (has_live_sos(pm) && (pv.PreSOS1BigM != 0 || pv.PreSOS2BigM != 0))
        MAIN_FLOW(main_pass(
            R, MAIN_NO_GROUP, P->sos_bigm != nullptr,
            [&] { return P->sos_bigm(env, pm, R->restarts_found > 0 ? 1 : 0, R->counter); },
            false, true, MAIN_STOP_TEST_FLAG));
    if (i == 0 && pv.Symmetry != 0 && dr && main_submip_level(R) == 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_SYMMETRY, P->symmetry != nullptr, [&] {
            return P->symmetry(env, pm, 1.01, pv.Symmetry >= 2 ? 50000 : 20000,
                               symmetry_work_limit(R), 1, &R->symmetry_count);
        }));
    if (pv.KEST_PAR_PREBOUND != 0 && dr) {
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->stuff_singleton_cols != nullptr,
                          [&] { return P->stuff_singleton_cols(pm, env); }));
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->singleton_congruence != nullptr,
                          [&] { return P->singleton_congruence(pm, env); }));
    }
    if (pv.KEST_PAR_PREVUBLIFT != 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_VUBS, P->lift_vubs != nullptr,
                          [&] { return P->lift_vubs(pm, env, R->counter); }));
    if (pv.PreSparsify != 0 && R->stop_flag == 0)
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_SPARSIFY, P->sparsify_equalities != nullptr, [&] {
            return P->sparsify_equalities(env, pm, main_timer(R, PRESOLVE_GROUP_SPARSIFY));
        }));
    if (first_run && pv.PreSparsify != 0)
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_SPARSIFY, P->row_patterns != nullptr, [&] {
            return P->row_patterns(env, pm, main_timer(R, PRESOLVE_GROUP_SPARSIFY));
        }));
    if (first_run && R->outer_cycle == 0 && pv.KEST_PAR_PRESS2MIP != 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_SPARSIFY, P->extract_common_sums != nullptr, [&] {
            return P->extract_common_sums(env, pm, main_timer(R, PRESOLVE_GROUP_SPARSIFY));
        }));
    if (pv.KEST_PAR_PREPROBE0 != 0 && main_budget(R, PRESOLVE_GROUP_PROBE_IMPLICATIONS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_PROBE_IMPLICATIONS, P->probe_implications != nullptr,
                          [&] {
                              return P->probe_implications(
                                  pm, env, main_timer(R, PRESOLVE_GROUP_PROBE_IMPLICATIONS),
                                  R->probe_level);
                          }));
    if (main_submip_level(R) == 0 && pv.KEST_PAR_PRECOVERS != 0 &&
        main_budget(R, PRESOLVE_GROUP_COVERS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_COVERS, P->covers != nullptr, [&] {
            return P->covers(pm, env, main_timer(R, PRESOLVE_GROUP_COVERS));
        }));
    if (dr && pv.KEST_PAR_PREDUALREDUNDANT != 0 && pv.PreCrush == 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, P->dual_redundant_rows != nullptr,
                          [&] { return P->dual_redundant_rows(pm, env); }));
    if (dr && pv.KEST_PAR_PREDERIVED != 0 && pv.PreCrush == 0) {
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->project_out_cols != nullptr,
                            [&] { return P->project_out_cols(pm, env); }));
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->cols_to_nogoods != nullptr,
                          [&] { return P->cols_to_nogoods(pm, env); }));
    }
    if (dr && pv.KEST_PAR_PREDUALREDUNDANT != 0)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->repair_cost_fixing != nullptr,
                          [&] { return P->repair_cost_fixing(pm, env); }));
    for (const int kind : {2, 3, 5})
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->cut_passes != nullptr, [&] {
            return P->cut_passes(env, pm, R->search == nullptr ? 1 : 0, kind, R->counter);
        }));
    MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->integer_congruences != nullptr,
                      [&] { return P->integer_congruences(pm, env); }));
    MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->scale_rows_integral != nullptr,
                      [&] { return P->scale_rows_integral(pm, env); }));
    if (R->probe_level != 0 && main_budget(R, PRESOLVE_GROUP_PROBE_TAIL))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_PROBE_TAIL, P->probing != nullptr, [&] {
            return P->probing(R->model, R->search, pm, env,
                              main_timer(R, PRESOLVE_GROUP_PROBE_TAIL),
                              std::max(2, R->probe_level), 0, 0, 0, 0);
        }));
    if (pv.KEST_PAR_PRECLIQSUB != 0 && main_budget(R, PRESOLVE_GROUP_SUBSUMED))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_SUBSUMED, P->clique_subsumption != nullptr, [&] {
            return P->clique_subsumption(pm, env, main_timer(R, PRESOLVE_GROUP_SUBSUMED));
        }));
    if (pv.KEST_PAR_PRESMARTDISAGG > 1)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->clique_disaggregate != nullptr,
                          [&] { return P->clique_disaggregate(pm, env); }));
    // Only after a restart of the search (restarts_found stands for the
    // search's tree restarts, which it does not count apart).
    if (pv.KEST_PAR_PREDOMINATE != 0 && R->restarts_found > 0)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, P->two_row_implied_rows != nullptr,
                          [&] { return P->two_row_implied_rows(pm, env); }));
    const int two_rows = pv.KEST_PAR_PRETWOROWS;
    if ((two_rows == 2 || (R->restarts_found >= 1 && two_rows == -1 && pv.Presolve != 1)) &&
        main_budget(R, PRESOLVE_GROUP_TWO_ROWS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_TWO_ROWS, P->two_rows != nullptr, [&] {
            return P->two_rows(pm, env, main_timer(R, PRESOLVE_GROUP_TWO_ROWS), 2);
        }));
    return MAIN_ON;
}

// The threshold of progress below which the i-loop ends.
double tail_threshold(const MainPresolveRun *R, int32_t i, bool second_cycle) {
    if (second_cycle) return 0.05;
    if (i > 1 && R->probe_level < 2 && R->env->pv.Presolve < 2) return 0.05;
    return 0.01;
}

// Probing between the outer cycles.  MAIN_LEAVE leaves the outer loop.
MainFlow outer_probing(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    const MainPresolvePasses *P = R->passes;
    int mode = R->probe_level;
    int second_kind = 0;
    if (mode == 1) {
        if (main_submip_level(R) != 0 || pm->col_type == nullptr) return MAIN_ON;
        int64_t continuous = 0;
        bool all_integer = true;
        for (int32_t j = 0; j < pm->num_cols; j++) {
            if (pm->col_type[j] == 'C') {
                all_integer = false;
                continuous += pm->col_len[j] >= 0;
            }
        }
        if (all_integer || double(continuous) <= 0.05 * double(live_cols(pm))) return MAIN_ON;
        mode = 2;
        second_kind = 1;
    }
    if (mode < 2) return MAIN_ON;
    if (!main_budget(R, PRESOLVE_GROUP_PROBE_CYCLES) || P->probing == nullptr) return MAIN_ON;
    const int wanted = P->probing_wanted != nullptr
                           ? P->probing_wanted(R->env, pm, R->search, mode, second_kind)
                           : 0;
    if (R->probe_level <= 1 && wanted == 0) return MAIN_ON;
    return flagged(R, PRESOLVE_GROUP_PROBE_CYCLES, true, [&] {
        return P->probing(R->model, R->search, pm, R->env,
                          main_timer(R, PRESOLVE_GROUP_PROBE_CYCLES), mode, 1, 1, wanted, 1);
    });
}

// One i-loop.  *leave_all is set when the early-stop flag ended all cycle
// loops.
MainFlow i_loop(MainPresolveRun *R, bool second_cycle, bool *leave_all) {
    PresolveModel *pm = R->pm;
    for (int32_t i = 0; i < 5; i++) {
        MAIN_FLOW(j_loop(R, i));
        main_select_set(R, 0);
        MainFlow flow = main_stop_test(R, MAIN_STOP_TEST_FLAG);
        if (flow == MAIN_LEAVE) {
            *leave_all = true;
            return MAIN_ON;
        }
        if (flow != MAIN_ON) return flow;
        if (i > 0 || second_cycle) {
            const double p = presolve_progress_since(pm, &R->tail_snap);
            MAIN_FLOW(main_log(R));
            if (p <= tail_threshold(R, i, second_cycle)) return MAIN_ON;
        }
        equality_dense_recheck(R);
        presolve_progress_snapshot(pm, &R->tail_snap);
        main_reset_pending(R);
        flow = tail_passes(R, i);
        if (flow == MAIN_LEAVE) {
            *leave_all = true;
            return MAIN_ON;
        }
        if (flow != MAIN_ON) return flow;
        flow = main_stop_test(R, MAIN_STOP_TEST_FLAG);
        if (flow == MAIN_LEAVE) {
            *leave_all = true;
            return MAIN_ON;
        }
        if (flow != MAIN_ON) return flow;
        const double p = presolve_progress_since(pm, &R->quick_snap);
        MAIN_FLOW(main_log(R));
        if (p <= 0.0001) return MAIN_ON;
    }
    return MAIN_ON;
}

}  // namespace

MainFlow main_stop_test(MainPresolveRun *R, MainStopTest kind) {
    if (kind == MAIN_NO_STOP_TEST) return MAIN_ON;
    const int code =
        presolve_check_stop(R->env, R->pm, kind == MAIN_STOP_TEST_FLAG ? &R->stop_flag : nullptr);
    if (code != 0) {
        R->code = code;
        return MAIN_STOP;
    }
    return kind == MAIN_STOP_TEST_FLAG && R->stop_flag != 0 ? MAIN_LEAVE : MAIN_ON;
}

MainFlow main_log(MainPresolveRun *R) {
    const int code = presolve_log_progress(R->env, R->pm);
    if (code != 0) {
        R->code = code;
        return MAIN_STOP;
    }
    return MAIN_ON;
}

MainFlow main_count(MainPresolveRun *R) {
    R->steps++;
    return R->steps >= R->pm->settings.pass_limit ? MAIN_TO_BUILD : MAIN_ON;
}

MainFlow main_after(MainPresolveRun *R, int code, bool counted, bool logged, MainStopTest stop) {
    if (code != 0) {
        R->code = code;
        return MAIN_STOP;
    }
    if (counted) MAIN_FLOW(main_count(R));
    if (logged) MAIN_FLOW(main_log(R));
    return main_stop_test(R, stop);
}

void main_select_set(MainPresolveRun *R, int set) {
    if (R->passes->worklist_select_set != nullptr && R->pm->worklist != nullptr)
        R->passes->worklist_select_set(R->pm->worklist, set);
}

void main_reset_pending(MainPresolveRun *R) {
    if (R->passes->reset_pending != nullptr && R->pm->worklist != nullptr)
        R->passes->reset_pending(R->pm->worklist, R->pm);
}

MainFlow main_setup(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const MainPresolvePasses *P = R->passes;
    MAIN_FLOW(setup_search(R));
    if (pv.KEST_PAR_DISTRIBUTED > 1) return MAIN_TO_BUILD;
    MAIN_FLOW(setup_substitutions(R));
    R->j_limit = j_cycle_limit(R);
    if (pm->col_type != nullptr)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, true, [&] {
            return presolve_check_col_types(pm, pm->num_cols, pm->col_lb, pm->col_ub, pm->col_type);
        }, true, false));
    if (main_presolve_on(R) && main_submip_level(R) == 0 && R->search != nullptr &&
        R->view.solution_reduction > 0 && R->restarts_found == 1)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->rescale_encoding_rows != nullptr, [&] {
            int32_t count = 0;
            return P->rescale_encoding_rows(env, pm, &count);
        }, true, false));
    if (main_submip_level(R) == 0 && main_presolve_on(R) && pm->col_type != nullptr) {
        equality_dense_test(R);
        auto_probe_level(R);
    }
    presolve_set_pass_budgets(env, R->model->data, R->search, pm, R->timers, R->probe_level);
    MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->drop_empty_free_rows != nullptr,
                        [&] { return P->drop_empty_free_rows(pm, env); }));
    if (pm->gencon.count > 0)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->genconstr_bounds != nullptr,
                            [&] { return P->genconstr_bounds(pm, lower(R), upper(R)); }, true,
                            false));
    if (P->num_nl_constrs != nullptr && P->num_nl_constrs(pm) > 0)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, P->nl_bounds != nullptr,
                            [&] { return P->nl_bounds(pm, lower(R), upper(R)); }, true, false));
    MAIN_FLOW(row_activities(R, true));
    if (pv.Presolve == 0) return MAIN_TO_BUILD;
    return setup_passes(R);
}

MainFlow main_cycles(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    bool second_cycle = false;
    for (;;) {
        bool leave_all = false;
        R->outer_cycle = second_cycle ? 1 : 0;
        MAIN_FLOW(i_loop(R, second_cycle, &leave_all));
        if (leave_all) return MAIN_LEAVE;
        main_select_set(R, 0);
        const MainFlow flow = main_stop_test(R, MAIN_STOP_TEST_FLAG);
        if (flow == MAIN_LEAVE) return MAIN_LEAVE;
        if (flow != MAIN_ON) return flow;
        if (second_cycle) return MAIN_ON;
        presolve_progress_snapshot(pm, &R->outer_snap);
        const MainFlow probed = outer_probing(R);
        if (probed == MAIN_LEAVE) return MAIN_LEAVE;
        if (probed != MAIN_ON) return probed;
        second_cycle = true;
        if (presolve_progress_since(pm, &R->outer_snap) <= 0.0001) return MAIN_ON;
    }
}
