// The main presolve loop up to the end of its cycles: the pass protocol,
// the set-up sequence, and the four nested cycle loops (outer cycles,
// i-cycles, j-cycles, quick loops) with their progress rules.  Every
// pass is a row of the run's PresolvePassTable.
#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/solution.h"
#include "presolve/driver/presolve_main_internal.h"
#include "presolve/driver/presolve_main_support.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/errors.h"
#include "runtime/limits.h"

namespace {

// Set-up and cycles pass a MainFlow upwards: MAIN_ON carries on, MAIN_LEAVE ends a loop early,
// MAIN_TO_BUILD ends the reductions once the step limit is reached, and MAIN_STOP ends the run
// with its reason in R->code. All state lives in the MainPresolveRun, and main_setup has to come
// before main_cycles because it sets the j-cycle limit and the pass budgets. The cycles measure
// themselves against four snapshots (quick, j, tail, outer), and each loop ends when the progress
// since its snapshot gets too small. The pending lists follow the loops: the quick loop works on
// set 2, the steps after it mostly on set 1, the j-cycle passes and the tail on set 0.
constexpr int32_t NO_LIMIT = 2000000000;

// The column bounds of the working model, for the passes that take them.
double *lower(MainPresolveRun *R) { return R->pm->col_lb; }
double *upper(MainPresolveRun *R) { return R->pm->col_ub; }
bool has_q_objective(const MainPresolveRun *R) { return R->pm->qobj.diag != nullptr; }
// Either sign is enough: a graph without function constraints still makes the nonlinear passes
// run.
bool has_nl_funcs(const MainPresolveRun *R) {
    return R->pm->nl.num_funcs > 0 || R->pm->nl.graph != nullptr;
}
bool has_live_sos(const PresolveModel *pm) { return pm->sos.count > pm->counts.sos_removed; }
// Removal leaves num_cols as the index range, so loops still run over it and skip columns of
// negative col_len; ratios use this difference. With 1000 columns and 300 removed, loops go to
// 1000 but shares are taken of 700.
int32_t live_cols(const PresolveModel *pm) { return pm->num_cols - pm->counts.cols_removed; }
int32_t live_rows(const PresolveModel *pm) { return pm->num_rows - pm->counts.rows_removed; }

// Recomputes the activities of all rows (null list) and books the time on the purge group. The
// refresh is not counted as a step. Without the service it returns before the timer and the log,
// even when logged is true.
MainFlow row_activities(MainPresolveRun *R, bool logged) {
    const PresolvePassTable *P = R->passes;
    if (P->services.row_activity == nullptr) return MAIN_ON;
    timer_start(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
    P->services.row_activity(R->pm, R->env, R->pm->num_rows, nullptr);
    timer_stop(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
    return logged ? main_log(R) : MAIN_ON;
}

// Gives no flow back, so a purge can't end a loop. Callers pass full 1 only after the singleton
// rows removed a great many entries, and 0 for the routine purge at the end of a quick iteration
// and within a j-cycle.
void purge(MainPresolveRun *R, int32_t full) {
    const PresolvePassTable *P = R->passes;
    if (P->services.purge_deleted == nullptr) return;
    timer_start(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
    P->services.purge_deleted(R->pm, full);
    timer_stop(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
}

// Works on whichever pending set is current, so callers select it first: set 2 in the quick loop,
// set 0 for the clean-up after general constraints are translated.
MainFlow singleton_cols(MainPresolveRun *R, MainStopTest stop = MAIN_NO_STOP_TEST) {
    return main_pass(
        R, PRESOLVE_GROUP_SINGLETONS, main_has(R, PRESOLVE_PASS_SINGLETON_COLS),
        [&] { return main_exec(R, PRESOLVE_PASS_SINGLETON_COLS); }, true, true, stop);
}

MainFlow redundant_rows(MainPresolveRun *R) {
    return main_pass(R, PRESOLVE_GROUP_SINGLETONS, main_has(R, PRESOLVE_PASS_REDUNDANT_ROWS),
                     [&] { return main_exec(R, PRESOLVE_PASS_REDUNDANT_ROWS); });
}

// Callers that pass MAIN_NO_STOP_TEST follow up with a flag test of their own, so that one test
// covers both this pass and the one before it. Only the call just ahead of the aggregator runs
// unlogged.
MainFlow tighten_bounds(MainPresolveRun *R, bool logged, MainStopTest stop) {
    return main_pass(
        R, PRESOLVE_GROUP_BOUNDS, main_has(R, PRESOLVE_PASS_TIGHTEN_BOUNDS),
        [&] { return main_exec(R, PRESOLVE_PASS_TIGHTEN_BOUNDS); }, true, logged, stop);
}

// One pass serves several modes that share a group timer. The set-up uses mode 0; a j-cycle uses
// 3, 1, 0 and, with quadratic constraints, 4 and 5. Modes 3 and 1 are run only when dual
// reductions are on.
MainFlow parallel_objects(MainPresolveRun *R, int mode, int flag, MainStopTest stop) {
    Timer *timer = main_timer(R, PRESOLVE_GROUP_PARALLEL);
    return main_pass(
        R, PRESOLVE_GROUP_PARALLEL, main_has(R, PRESOLVE_PASS_PARALLEL_OBJECTS),
        [&] {
            return main_exec(R, PRESOLVE_PASS_PARALLEL_OBJECTS, main_call(R, timer, mode, flag));
        },
        true, true, stop);
}

// The flag tells the pass where it is called from: 0 in the set-up, 1 in the j-cycles.
MainFlow nl_passes(MainPresolveRun *R, int flag) {
    return main_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_NL_PASSES), [&] {
        return main_exec(R, PRESOLVE_PASS_NL_PASSES, main_call(R, nullptr, 0, flag));
    });
}

// A pass whose stop test reads the early-stop flag.
template <typename Call>
MainFlow flagged(MainPresolveRun *R, int group, bool present, Call &&call) {
    // The cast forwards the callable with its own value category, as std::forward would. The flag
    // test is what lets such a pass answer MAIN_LEAVE; the plain stop test can't.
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
    // The divisions are integer ones: with n = 20000 the binaries must number from 402 to 3999.
    // Both the run's level and the parameter must be 1, so an explicitly chosen other level is
    // left alone.
    if (!(n > 10000 && pm->load.num_binary < n / 5 && pm->load.num_binary > n / 50 + 1 &&
          R->probe_level == 1 && pv.KEST_PAR_PREPROBE == 1))
        return;
    double sum = 0.0;
    int32_t with_obj = 0, long_with_obj = 0, scanned = 0;
    // Turns false when a column that is not binary carries cost. The scan then stops, since the
    // rule only applies to objectives that sit entirely on binaries.
    bool reached_end = true;
    for (int32_t j = 0; j < n; j++) {
        scanned++;
        // Costs of size 1e-10 or less count as zero.
        const bool objective = std::fabs(pm->col_obj[j]) > 1e-10;
        if (pm->col_type[j] != 'B') {
            if (objective) {
                reached_end = false;
                break;
            }
            continue;
        }
        // A removed column has a negative length; the clamp keeps it from lowering the sum.
        sum += double(std::max(0, pm->col_len[j]));
        if (objective) {
            with_obj++;
            if (pm->col_len[j] > 20) long_with_obj++;
        }
    }
    // Charges the columns looked at, not all n, because the scan may have stopped at the first
    // cost on a column that is not binary.
    work_counter_charge(R->counter, 3.0 * double(scanned));
    if (!reached_end || long_with_obj >= 20 || with_obj >= 50) return;
    // The share of the nonzeros that the binaries' columns must exceed. With n = 20000 and 3000
    // binaries it is 5 * 3000 / 20000 = 0.75; with 1500 it would be 0.375, so the floor of 0.5
    // applies. As the binaries are fewer than a fifth of the columns, the share stays below 1 and
    // the test can be met.
    const double share = std::max(0.5, 5.0 * double(pm->load.num_binary) / double(n));
    if (double(pm->num_nonzeros) * share < sum) R->probe_level = 3;
}

// The equality-dense test of the set-up sequence.
void equality_dense_test(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    // Charged before the early return, so the rows are paid for even when they are not scanned.
    work_counter_charge(R->counter, double(pm->num_rows));
    // With 1000 columns the test goes on only for at least 990 binaries and more than 1200 rows,
    // and only outside a search.
    if (R->search != nullptr || double(pm->load.num_binary) < 0.99 * double(pm->num_cols) ||
        double(pm->num_rows) <= 1.2 * double(pm->num_cols))
        return;
    int64_t equalities = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) equalities += pm->row_sense[r] == '=';
    // Dense means more than one equality per thousand rows: 5000 rows need 6, since 5 gives 5000 <
    // 5000. Without equalities the test fails. The 64-bit count keeps the product from
    // overflowing.
    if (int64_t(pm->num_rows) < 1000 * equalities) pm->load.eq_dense = 1;
}

// The solution-based reduction is armed by a stored MIP result whose
// solution store's best point has objective 4 (minimisation form, the
// value the reduction proves as a bound).
bool solution_reduction_armed(const MainPresolveRun *R) {
    // Both counts and the pointer are checked before store_objs[0] is read, so a result without
    // stored points simply leaves the reduction unarmed.
    const MipResult *r = R->model->mip_result;
    return r != nullptr && r->sol_count >= 1 && r->store_count >= 1 && r->store_objs != nullptr &&
           std::fabs(r->store_objs[0] - 4.0) <= 1e-10;
}

// Does nothing outside a search. Both services get the run's view, and the second is called only
// when the first gave 0. The closing main_after neither counts nor logs nor tests for a stop; it
// only turns a nonzero code into MAIN_STOP.
MainFlow setup_search(MainPresolveRun *R) {
    const PresolvePassTable *P = R->passes;
    if (R->search == nullptr) return MAIN_ON;
    int rc = 0;
    if (P->services.rank_probe_cols != nullptr)
        rc = P->services.rank_probe_cols(R->pm, R->env, &R->view);
    if (rc == 0 && P->services.copy_root_vectors != nullptr)
        rc = P->services.copy_root_vectors(R->pm, R->view.num_cols, R->env, &R->view);
    return main_after(R, rc, false, false, MAIN_NO_STOP_TEST);
}

// Applies what the search's view holds, in a fixed order: merging of symmetric columns, the
// search's aggregation, then the substitution list. Aggregate 0 switches off the first two but not
// the list.
MainFlow setup_substitutions(MainPresolveRun *R) {
    Env *env = R->env;
    if (R->search == nullptr) return MAIN_ON;
    MipSymmetryData *sym = R->view.symmetry_data;
    if (sym != nullptr && sym->num_lead_entries < sym->num_sym_entries &&
        env->pv.KEST_PAR_DISTRIBUTED <= 1 && env->pv.Aggregate != 0)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_MERGE_SYMMETRIC_COLS), [&] {
            int32_t count = 0;
            return main_exec(R, PRESOLVE_PASS_MERGE_SYMMETRIC_COLS, main_symmetry_call(R, sym, 0),
                             &count);
        }));
    // The number of substitutions is kept in R->search_substituted, because setup_passes uses it
    // to decide whether an early parallel pass is worthwhile.
    if (R->view.unused_candidate_substs != 0 && env->pv.Aggregate != 0)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_AGGREGATE_SEARCH), [&] {
            return main_exec(R, PRESOLVE_PASS_AGGREGATE_SEARCH, main_call(R, nullptr, 0, 0),
                             &R->search_substituted);
        }));
    if (R->view.has_subst_list != 0)
        MAIN_FLOW(main_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SUBSTITUTE),
            [&] {
                int32_t count = 0;
                // The search hears of the substitutions through the hook only when the pass
                // succeeded, and it gets the count the pass reported.
                const int rc =
                    main_exec(R, PRESOLVE_PASS_SUBSTITUTE, main_call(R, nullptr, -1), &count);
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
    // An explicit PrePasses beats everything below, the search included. With 0 the j-loop body is
    // never entered, so neither quick loops nor j-cycle passes run, while the passes of the cycle
    // tail still do.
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
    const bool dr = main_dual_on(R);
    // Only after the search substituted at least a fifth of the columns, for example 200 of 1000,
    // do parallel rows and columns get looked for this early.
    if (R->search_substituted >= 0.2 * pm->num_cols && pv.KEST_PAR_PREPARALLEL != 0 &&
        main_budget(R, PRESOLVE_GROUP_PARALLEL))
        MAIN_FLOW(parallel_objects(R, 0, 0, MAIN_STOP_TEST));
    // The mark is taken once: it is read into armed and cleared at once, even if the conditions
    // below then keep the reduction from running.
    const bool armed = pm->load.structure_code == 11;
    pm->load.structure_code = 0;
    if (armed && dr && pm->load.num_scenario_selectors == 0 && pv.KEST_PAR_SOLREDUCTION > 0 &&
        solution_reduction_armed(R))
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SOLUTION_REDUCTION),
                            [&] { return main_exec(R, PRESOLVE_PASS_SOLUTION_REDUCTION); }));
    if (dr && pm->load.num_scenario_selectors == 0 && R->search != nullptr &&
        R->view.solution_reduction > 0) {
        // Counted whether or not the model has the size they want.
        const bool one_row = pm->num_rows == 1;
        MAIN_FLOW(main_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_ONE_ROW_MODEL),
            [&] {
                // Another worker of a concurrent run may lower the limit.
                const double limit = std::min(env_vtime_limit(R->env), 5e9);
                return one_row ? main_exec(R, PRESOLVE_PASS_ONE_ROW_MODEL,
                                           main_limits_call(R, 5e8, limit))
                               : 0;
            },
            true, false));
        // Only once the root search has restarted after exploring tree
        // nodes.
        if (R->view.tree_restarts > 0) {
            // One row is the case of the pass above; two rows, or more than seven, are left to the
            // ordinary passes.
            const bool small = pm->num_rows >= 3 && pm->num_rows <= 7;
            MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_ENUMERATE_SMALL), [&] {
                return small ? main_exec(R, PRESOLVE_PASS_ENUMERATE_SMALL) : 0;
            }));
        }
    }
    if (pv.KEST_PAR_PREBOUND != 0 && dr)
        MAIN_FLOW(main_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_STUFF_SINGLETON_COLS),
            [&] { return main_exec(R, PRESOLVE_PASS_STUFF_SINGLETON_COLS); }, true, true,
            MAIN_STOP_TEST));
    // The empty columns of the quadratic objective go first, so the substitution that follows
    // works on what they left. The substitution also needs presolve to be on, not just the dual
    // reductions.
    if (has_q_objective(R) && dr) {
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_Q_EMPTY_COLS),
                            [&] { return main_exec(R, PRESOLVE_PASS_Q_EMPTY_COLS); }));
        if (main_presolve_on(R))
            MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_Q_SUBSTITUTE),
                                [&] { return main_exec(R, PRESOLVE_PASS_Q_SUBSTITUTE); }));
    }
    // Flag 0 marks the call of the set-up; the j-cycles call the same round with flag 1.
    if (pm->qc.count > 0)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_REDUCTION_ROUND), [&] {
            return main_exec(R, PRESOLVE_PASS_REDUCTION_ROUND, main_call(R, nullptr, 0, 0));
        }));
    // The reformulation comes before nl_passes, which then sees its result. after_quick_loop
    // repeats it whenever expression functions are present.
    if (pm->nl.has_expr_func != 0)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_NL_REFORM), [&] {
            return main_exec(R, PRESOLVE_PASS_NL_REFORM, main_call(R, nullptr, 0, 0));
        }));
    if (has_nl_funcs(R)) MAIN_FLOW(nl_passes(R, 0));
    // The plain test ends the set-up only with a code; it never answers MAIN_LEAVE.
    return main_stop_test(R, MAIN_STOP_TEST);
}

// ---- The quick loop and the j-cycles ----

MainFlow quick_iteration(MainPresolveRun *R, double *progress) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    // This snapshot outlives the quick loop. j_loop and i_loop also measure against it, so their
    // progress runs from the start of the last quick iteration and includes everything after it.
    presolve_progress_snapshot(pm, &R->quick_snap);
    // The set is chosen before the reset, as both the reset and the passes below work on the
    // worklist as it is then set.
    main_select_set(R, 2);
    main_reset_pending(R);
    MAIN_FLOW(main_log(R));
    MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST));
    MAIN_FLOW(main_log(R));
    MAIN_FLOW(singleton_cols(R));
    MAIN_FLOW(redundant_rows(R));
    if (pv.KEST_PAR_PREBOUND != 0) MAIN_FLOW(tighten_bounds(R, true, MAIN_STOP_TEST));
    double removed = 0.0;
    MAIN_FLOW(
        main_pass(R, PRESOLVE_GROUP_SINGLETONS, main_has(R, PRESOLVE_PASS_SINGLETON_ROWS), [&] {
            return main_exec(R, PRESOLVE_PASS_SINGLETON_ROWS, main_rows_call(R, -1, nullptr),
                             nullptr, &removed);
        }));
    // Only more than a million removed entries pay for the extra purge and the second redundancy
    // test; below that the purge at the end of the iteration is enough.
    if (removed > 1e6) {
        // Many entries went: unlink them before the redundancy test walks
        // the rows again.
        purge(R, 1);
        MAIN_FLOW(main_pass(
            R, PRESOLVE_GROUP_SINGLETONS, main_has(R, PRESOLVE_PASS_REDUNDANT_ROWS),
            [&] { return main_exec(R, PRESOLVE_PASS_REDUNDANT_ROWS); }, true, false));
        MAIN_FLOW(main_log(R));
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST));
        removed = 0.0;
    }
    // The conversion can't fail, so it reports 0 and counts as an ordinary step. Models without
    // column types skip it.
    MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, pm->col_type != nullptr, [&] {
        presolve_int_to_binary(pm);
        return 0;
    }));
    if (pv.KEST_PAR_PRECOEFFICIENT != 0)
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_COEFFICIENTS,
                            main_has(R, PRESOLVE_PASS_COEF_TIGHTEN_QUICK), [&] {
                                main_exec(R, PRESOLVE_PASS_COEF_TIGHTEN_QUICK);
                                return 0;
                            }));
    MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST));
    if (pv.Aggregate != 0)
        MAIN_FLOW(main_pass(
            R, PRESOLVE_GROUP_QUICK_AGGREGATE, main_has(R, PRESOLVE_PASS_AGGREGATE_QUICK), [&] {
                // The pass reports in two ways. Its return code comes first; when that is 0, out
                // is taken as the code, so a nonzero out ends presolve as well.
                int out = 0;
                const int rc =
                    main_exec(R, PRESOLVE_PASS_AGGREGATE_QUICK, main_call(R, nullptr, 0, 0), &out);
                return rc != 0 ? rc : out;
            }));
    purge(R, 0);
    *progress = presolve_progress_since(pm, &R->quick_snap);
    return main_log(R);
}

MainFlow quick_loop(MainPresolveRun *R) {
    // The bar rises with the number of iterations. Up to k = 5 it is 0, so any progress at all
    // earns another iteration; at k = 15 it is 0.01 and at k = 25 it is 0.02. Long runs of tiny
    // reductions thus end by themselves.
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
    main_select_set(R, 1);
    if (pm->nl.store != nullptr && main_has(R, PRESOLVE_PASS_NL_STORE))
        MAIN_FLOW(
            main_after(R, main_exec(R, PRESOLVE_PASS_NL_STORE), false, false, MAIN_NO_STOP_TEST));
    // Translating general constraints changes the working model, so the pass budgets are computed
    // afresh from it. The two clean-up passes then run on set 0, and set 1 is restored for the
    // steps that follow.
    if (pm->gencon.count > 0) {
        if (main_has(R, PRESOLVE_PASS_GENCONSTR_TRANSLATE))
            MAIN_FLOW(main_after(R, main_exec(R, PRESOLVE_PASS_GENCONSTR_TRANSLATE), false, false,
                                 MAIN_NO_STOP_TEST));
        presolve_set_pass_budgets(env, R->model->data, R->search, pm, R->timers, R->probe_level);
        main_select_set(R, 0);
        MAIN_FLOW(singleton_cols(R));
        MAIN_FLOW(redundant_rows(R));
        main_select_set(R, 1);
    }
    // The reformulation needs set 0 for the time it runs. The graph is built only afterwards, and
    // only if function constraints exist at that point; set 1 is selected again at the end.
    if (pm->nl.has_expr_func != 0) {
        main_select_set(R, 0);
        MAIN_FLOW(main_pass(
            R, PRESOLVE_GROUP_SINGLETONS, main_has(R, PRESOLVE_PASS_NL_REFORM),
            [&] { return main_exec(R, PRESOLVE_PASS_NL_REFORM, main_call(R, nullptr, 0, 0)); },
            true, false));
        if (pm->nl.num_funcs > 0 && main_has(R, PRESOLVE_PASS_NL_GRAPH_BUILD))
            MAIN_FLOW(main_after(R, main_exec(R, PRESOLVE_PASS_NL_GRAPH_BUILD), false, false,
                                 MAIN_NO_STOP_TEST));
        main_select_set(R, 1);
    }
    // These are the index ranges, not the live counts: the test catches a model without any
    // columns or rows.
    if (pm->num_cols == 0 || pm->num_rows == 0) return MAIN_LEAVE;
    MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    // The first j-cycle has no j_snap to compare with. Later the bar is 0 for j_total 1 and 2,
    // then grows by 0.001 per cycle, reaching 0.01 at j_total 12. The progress covers the last
    // j-cycle's passes and the quick loop after them.
    if (R->j_total > 0) {
        const double p = presolve_progress_since(pm, &R->j_snap);
        MAIN_FLOW(main_log(R));
        if (p <= 0.001 * double(std::max(0, R->j_total - 2))) return MAIN_LEAVE;
    }
    // Taken only after the comparison above, which needs the previous cycle's snapshot.
    presolve_progress_snapshot(pm, &R->j_snap);
    main_reset_pending(R);
    // The j-cycle passes and the cycle tail work on list set 0.
    main_select_set(R, 0);
    return MAIN_ON;
}

// The cancellation mode: the parameter minus one, or the run's default
// for -1.
int cancel_mode(const MainPresolveRun *R, int param) {
    // A parameter of 1 gives mode 0 and 3 gives mode 2; the automatic -1 gives 2, or 3 after a
    // restart whose presolve reduced the model. The callers skip the pass for 0, so mode -1 does
    // not arise.
    if (param == -1) return R->restarts_found > 0 ? 3 : 2;
    return param - 1;
}

// The j-cycle passes, in their order.  MAIN_LEAVE leaves the j-loop.
MainFlow j_cycle_passes(MainPresolveRun *R, int32_t i, int32_t j) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const PresolvePassTable *P = R->passes;
    const bool dr = main_dual_on(R);
    const bool q_parts = has_q_objective(R) || pm->qc.count > 0;
    // 1-6: SOS, semi-continuous, piecewise-linear, quadratic and nonlinear
    // parts.
    if (has_live_sos(pm))
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SOS),
                          [&] { return main_exec(R, PRESOLVE_PASS_SOS); }));
    if (pm->semicont.count > 0)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SEMICONT),
                          [&] { return main_exec(R, PRESOLVE_PASS_SEMICONT); }));
    if (pm->pwl.num_cols > 0)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_PWL_OBJECTIVE),
                          [&] { return main_exec(R, PRESOLVE_PASS_PWL_OBJECTIVE); }));
    if (has_q_objective(R) && dr)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_Q_EMPTY_COLS),
                          [&] { return main_exec(R, PRESOLVE_PASS_Q_EMPTY_COLS); }));
    // The round may change what the rows imply, so bounds are tightened right behind it. Neither
    // call does a flag test; the single test that follows stands for both. The nonlinear passes
    // below use the same pattern.
    if (pm->qc.count > 0 && main_has(R, PRESOLVE_PASS_REDUCTION_ROUND)) {
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, true, [&] {
            return main_exec(R, PRESOLVE_PASS_REDUCTION_ROUND, main_call(R, nullptr, 0, 1));
        }));
        if (pv.KEST_PAR_PREBOUND != 0) MAIN_FLOW(tighten_bounds(R, true, MAIN_NO_STOP_TEST));
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    }
    if (has_nl_funcs(R) && main_has(R, PRESOLVE_PASS_NL_PASSES)) {
        MAIN_FLOW(nl_passes(R, 1));
        if (pv.KEST_PAR_PREBOUND != 0) MAIN_FLOW(tighten_bounds(R, true, MAIN_NO_STOP_TEST));
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    }
    // 7: the aggregator that substitutes into quadratic terms.
    if (pv.Aggregate != 0 && pv.KEST_PAR_PREQSUBST != 0 && q_parts &&
        main_has(R, PRESOLVE_PASS_AGGREGATE_QSUBST)) {
        // A second result code beside the pass's own. The rows the aggregator emptied are dropped
        // before it is judged, and a nonzero value then ends presolve through main_after.
        int out = 0;
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_QUICK_AGGREGATE, true, [&] {
            return main_exec(R, PRESOLVE_PASS_AGGREGATE_QSUBST,
                             main_rows_call(R, pm->num_rows, nullptr, 1), &out);
        }));
        MAIN_FLOW(main_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_EMPTY_FREE_ROWS),
            [&] { return main_exec(R, PRESOLVE_PASS_EMPTY_FREE_ROWS); }, true, false));
        if (out != 0) return main_after(R, out, false, false, MAIN_NO_STOP_TEST);
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    }
    // 8-17: XOR rows, parallel objects, coefficients, partial objective,
    // dual slack.
    if (pv.KEST_PAR_PREXORRED != 0 && pv.PreCrush == 0)
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_XOR, main_has(R, PRESOLVE_PASS_XOR_ROWS),
                            [&] { return main_exec(R, PRESOLVE_PASS_XOR_ROWS); }));
    // Mode 3 needs PreCrush 0; modes 1 and 0 further down also run under PreCrush. The budget is
    // asked anew before each call, because all the modes draw on one group timer.
    if (pv.KEST_PAR_PREPARALLEL != 0 && pv.PreCrush == 0 && dr &&
        main_budget(R, PRESOLVE_GROUP_PARALLEL))
        MAIN_FLOW(parallel_objects(R, 3, 0, MAIN_STOP_TEST_FLAG));
    if (pv.KEST_PAR_PRECOEFFICIENT != 0) {
        // The integer equality rows first: the row strengthening then works
        // on what they left.
        MAIN_FLOW(main_pass(R, PRESOLVE_GROUP_COEFFICIENTS,
                            main_has(R, PRESOLVE_PASS_INTEGER_EQUALITIES),
                            [&] { return main_exec(R, PRESOLVE_PASS_INTEGER_EQUALITIES); }));
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_COEFFICIENTS,
                          main_has(R, PRESOLVE_PASS_STRENGTHEN_ROWS),
                          [&] { return main_exec(R, PRESOLVE_PASS_STRENGTHEN_ROWS); }));
    }
    if (pv.KEST_PAR_PREPARTOBJ != 0)
        MAIN_FLOW(main_pass_unused(
            R, PRESOLVE_GROUP_COEFFICIENTS, main_has(R, PRESOLVE_PASS_PARTIAL_OBJECTIVE),
            [&] { return main_exec(R, PRESOLVE_PASS_PARTIAL_OBJECTIVE); }, MAIN_STOP_TEST_FLAG));
    // j_total counts the completed cycles over the whole run, so this pass runs only while it is
    // 0, 1 or 2, not in the first three cycles of every i-cycle.
    if (dr && R->j_total < 3 && main_budget(R, PRESOLVE_GROUP_DUAL))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, main_has(R, PRESOLVE_PASS_DUAL_BOUNDS),
                          [&] { return main_exec(R, PRESOLVE_PASS_DUAL_BOUNDS); }));
    if (pv.KEST_PAR_PREDUALSLACK != 0 && dr)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, main_has(R, PRESOLVE_PASS_DUAL_SLACK),
                          [&] { return main_exec(R, PRESOLVE_PASS_DUAL_SLACK); }));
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
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_TRANSITIVE,
                          main_has(R, PRESOLVE_PASS_TRANSITIVE_REDUCTION),
                          [&] { return main_exec(R, PRESOLVE_PASS_TRANSITIVE_REDUCTION); }));
    if (dr && pv.KEST_PAR_PREDOMINATE != 0 && main_budget(R, PRESOLVE_GROUP_DOMINATED))
        MAIN_FLOW(
            flagged(R, PRESOLVE_GROUP_DOMINATED, main_has(R, PRESOLVE_PASS_DOMINATED_COLS), [&] {
                return main_exec(R, PRESOLVE_PASS_DOMINATED_COLS,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_DOMINATED)));
            }));
    if (pv.KEST_PAR_PRECANCEL != 0 && main_budget(R, PRESOLVE_GROUP_CANCEL_ROWS))
        MAIN_FLOW(
            flagged(R, PRESOLVE_GROUP_CANCEL_ROWS, main_has(R, PRESOLVE_PASS_CANCEL_ROWS), [&] {
                return main_exec(R, PRESOLVE_PASS_CANCEL_ROWS,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_CANCEL_ROWS),
                                           cancel_mode(R, pv.KEST_PAR_PRECANCEL)));
            }));
    // Once per i-cycle, in its first j-cycle. The clique subsumption below runs in every j-cycle
    // and shares this group's budget, so time spent here is missing there.
    if (j == 0 && pv.KEST_PAR_PRESUBSUME != 0 && main_budget(R, PRESOLVE_GROUP_SUBSUMED))
        MAIN_FLOW(
            flagged(R, PRESOLVE_GROUP_SUBSUMED, main_has(R, PRESOLVE_PASS_SUBSUMED_ROWS), [&] {
                return main_exec(R, PRESOLVE_PASS_SUBSUMED_ROWS,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_SUBSUMED)));
            }));
    if (pv.KEST_PAR_PRECLIQSUB != 0 && main_budget(R, PRESOLVE_GROUP_SUBSUMED))
        MAIN_FLOW(
            flagged(R, PRESOLVE_GROUP_SUBSUMED, main_has(R, PRESOLVE_PASS_CLIQUE_SUBSUMPTION), [&] {
                return main_exec(R, PRESOLVE_PASS_CLIQUE_SUBSUMPTION,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_SUBSUMED)));
            }));
    // 24: compaction of the node storage.
    purge(R, 0);
    // The timer is stopped before the code is judged, so an error return doesn't leave it running.
    // With or without the service, the j-cycle makes its flag test at this point.
    if (P->services.compact_nodes != nullptr) {
        timer_start(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
        const int rc = P->services.compact_nodes(env, pm);
        timer_stop(main_timer(R, PRESOLVE_GROUP_PURGES), R->counter);
        MAIN_FLOW(main_after(R, rc, false, false, MAIN_STOP_TEST_FLAG));
    } else {
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    }
    // 25-26: fixing, bound tightening and the aggregator.
    if (dr)
        MAIN_FLOW(main_pass_unused(
            R, PRESOLVE_GROUP_DUAL, main_has(R, PRESOLVE_PASS_ROWS_TO_EQUALITIES),
            [&] { return main_exec(R, PRESOLVE_PASS_ROWS_TO_EQUALITIES); }, MAIN_STOP_TEST_FLAG));
    // Bounds are tightened just before the aggregator, so it starts from the newest ones. Both
    // depend on the aggregator's own budget: once that is spent, this extra tightening is skipped
    // too.
    if (pv.Aggregate != 0 && main_budget(R, PRESOLVE_GROUP_AGGREGATE)) {
        if (pv.KEST_PAR_PREBOUND != 0) MAIN_FLOW(tighten_bounds(R, false, MAIN_STOP_TEST));
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_AGGREGATE, main_has(R, PRESOLVE_PASS_AGGREGATE),
                          [&] { return main_exec(R, PRESOLVE_PASS_AGGREGATE); }));
    }
    // 27: row activities.
    MAIN_FLOW(row_activities(R, false));
    MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    // 28-32: column cancellation, equality aggregation, infinite bounds,
    // affine substitution, conversion to binaries.
    if (pv.KEST_PAR_PRECANCELCOL != 0 && main_budget(R, PRESOLVE_GROUP_CANCEL_COLS))
        MAIN_FLOW(
            flagged(R, PRESOLVE_GROUP_CANCEL_COLS, main_has(R, PRESOLVE_PASS_CANCEL_COLS), [&] {
                return main_exec(R, PRESOLVE_PASS_CANCEL_COLS,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_CANCEL_COLS),
                                           cancel_mode(R, pv.KEST_PAR_PRECANCELCOL)));
            }));
    // Needs a positive KEST_PAR_AGEQ, so an automatic -1 does not turn it on. presolve_with_retry
    // changes the parameter for the duration of a call, which is why it is read from the Env here.
    if (pv.KEST_PAR_AGEQ > 0 && main_submip_level(R) == 0 && pv.Aggregate != 0 &&
        main_budget(R, PRESOLVE_GROUP_AGGREGATE) &&
        main_has(R, PRESOLVE_PASS_AGGREGATE_EQUALITIES)) {
        MAIN_FLOW(main_pass(
            R, PRESOLVE_GROUP_AGGREGATE, true,
            [&] {
                int aggregated = 0;
                const int rc =
                    main_exec(R, PRESOLVE_PASS_AGGREGATE_EQUALITIES, main_call(R), &aggregated);
                // The mark is only ever set here, never cleared: a later call that aggregates
                // nothing leaves it standing for the rest of the run.
                if (aggregated != 0) R->eq_aggregated = 1;
                return rc;
            },
            false, true));
        // Aggregating equalities changes the rows, so their activities are recomputed before the
        // infinite-bound and switched-row passes come to them.
        MAIN_FLOW(row_activities(R, false));
        MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    }
    if (pv.KEST_PAR_PREBOUND != 0 && dr)
        MAIN_FLOW(main_pass_unused(
            R, PRESOLVE_GROUP_DUAL, main_has(R, PRESOLVE_PASS_INFINITE_BOUNDS),
            [&] { return main_exec(R, PRESOLVE_PASS_INFINITE_BOUNDS); }, MAIN_STOP_TEST_FLAG));
    if (pv.Aggregate != 0 && dr)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, main_has(R, PRESOLVE_PASS_SWITCHED_ROWS),
                          [&] { return main_exec(R, PRESOLVE_PASS_SWITCHED_ROWS); }));
    if (pv.Aggregate != 0 && dr && pm->settings.global_target != 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, main_has(R, PRESOLVE_PASS_DUAL_TO_BINARY),
                          [&] { return main_exec(R, PRESOLVE_PASS_DUAL_TO_BINARY); }));
    // 33-35: cliques.
    if (pv.KEST_PAR_PRECLIQUE != 0) {
        // The three clique passes have a budget group each, so one that has used up its budget
        // does not keep the others from running.
        if (main_budget(R, PRESOLVE_GROUP_CLIQUES))
            MAIN_FLOW(
                flagged(R, PRESOLVE_GROUP_CLIQUES, main_has(R, PRESOLVE_PASS_CLIQUE_ROWS), [&] {
                    return main_exec(R, PRESOLVE_PASS_CLIQUE_ROWS,
                                     main_call(R, main_timer(R, PRESOLVE_GROUP_CLIQUES)));
                }));
        if (main_budget(R, PRESOLVE_GROUP_CLIQUE_BLOCK))
            MAIN_FLOW(flagged(
                R, PRESOLVE_GROUP_CLIQUE_BLOCK, main_has(R, PRESOLVE_PASS_CLIQUE_MERGE), [&] {
                    return main_exec(R, PRESOLVE_PASS_CLIQUE_MERGE,
                                     main_call(R, main_timer(R, PRESOLVE_GROUP_CLIQUE_BLOCK)));
                }));
        if (main_budget(R, PRESOLVE_GROUP_CLIQUE_MERGE)) {
            // A search or Presolve 2 asks for mode 2 outright. Otherwise the parameter decides: -1
            // and 1 give mode 1, and 2 gives mode 2. A value of 0 does not get this far.
            const int mode = R->search != nullptr || pv.Presolve > 1 ? 2
                             : pv.KEST_PAR_PRECLIQUE < 2             ? 1
                                                                      : 2;
            MAIN_FLOW(flagged(
                R, PRESOLVE_GROUP_CLIQUE_MERGE, main_has(R, PRESOLVE_PASS_CLIQUE_EXTEND), [&] {
                    return main_exec(
                        R, PRESOLVE_PASS_CLIQUE_EXTEND,
                        main_call(R, main_timer(R, PRESOLVE_GROUP_CLIQUE_MERGE), mode));
                }));
        }
    }
    MAIN_FLOW(main_stop_test(R, MAIN_STOP_TEST_FLAG));
    // 37-39: variable upper bounds, two rows, dependent rows.
    if (pv.KEST_PAR_PREMERGEVUBS != 0 && main_budget(R, PRESOLVE_GROUP_VUBS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_VUBS, main_has(R, PRESOLVE_PASS_MERGE_VUBS), [&] {
            return main_exec(R, PRESOLVE_PASS_MERGE_VUBS,
                             main_call(R, main_timer(R, PRESOLVE_GROUP_VUBS)));
        }));
    // The level is the size of the parameter, so the automatic -1 runs as level 1. Presolve 1
    // switches the pass off whatever the parameter says.
    if (pv.KEST_PAR_PRETWOROWS != 0 && pv.Presolve != 1 && main_budget(R, PRESOLVE_GROUP_TWO_ROWS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_TWO_ROWS, main_has(R, PRESOLVE_PASS_TWO_ROWS), [&] {
            return main_exec(R, PRESOLVE_PASS_TWO_ROWS,
                             main_call(R, main_timer(R, PRESOLVE_GROUP_TWO_ROWS),
                                       std::abs(pv.KEST_PAR_PRETWOROWS)));
        }));
    // Only in the first j-cycle of an i-cycle. R->predeprow is the run's own setting, so it is
    // tested in place of the parameter.
    if (j == 0 && R->predeprow != 0 && dr && main_budget(R, PRESOLVE_GROUP_DEPENDENT_ROWS))
        MAIN_FLOW(flagged(
            R, PRESOLVE_GROUP_DEPENDENT_ROWS, main_has(R, PRESOLVE_PASS_DEPENDENT_ROWS), [&] {
                return main_exec(R, PRESOLVE_PASS_DEPENDENT_ROWS,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_DEPENDENT_ROWS), 2));
            }));
    return MAIN_ON;
}

// The j-loop of one i-cycle.  MAIN_ON when it ended by its rules.
MainFlow j_loop(MainPresolveRun *R, int32_t i) {
    PresolveModel *pm = R->pm;
    // The cycles left when this i-cycle starts. With a limit of 20 and 15 cycles done it is 5, and
    // the loop ends after j = 4 with j_total at 20. j_total is not reset between i-cycles or outer
    // cycles, so the limit holds for the whole run.
    const int32_t allowance = R->j_limit - R->j_total;
    for (int32_t j = 0; R->j_total < R->j_limit; j++) {
        MainFlow flow = quick_loop(R);
        if (flow == MAIN_ON) flow = after_quick_loop(R);
        if (flow == MAIN_ON) flow = j_cycle_passes(R, i, j);
        // MAIN_LEAVE ends just this loop and is turned into MAIN_ON, because it may only mean too
        // little progress. i_loop makes its own flag test right after, which tells an early stop
        // apart from that.
        if (flow == MAIN_LEAVE) return MAIN_ON;
        if (flow != MAIN_ON) return flow;
        MAIN_FLOW(main_log(R));
        // A finished j-cycle is a step of its own on top of the steps its passes counted, so it
        // too can reach the pass limit.
        MAIN_FLOW(main_count(R));
        flow = main_stop_test(R, MAIN_STOP_TEST_FLAG);
        if (flow == MAIN_LEAVE) return MAIN_ON;
        if (flow != MAIN_ON) return flow;
        const double p = presolve_progress_since(pm, &R->quick_snap);
        MAIN_FLOW(main_log(R));
        // A cycle that ends here is not added to j_total, so it uses up nothing of the limit for
        // the next i-cycle.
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
    // Once eq_dense is set there is nothing left to find, whether the set-up or an earlier recheck
    // set it. Runs at probe level 3 or above, sub-MIPs and searches are left out as well.
    if (R->probe_level >= 3 || pm->load.eq_dense != 0 || main_submip_level(R) != 0 ||
        !main_presolve_on(R) || R->search != nullptr || pm->col_type == nullptr)
        return;
    const double rows = live_rows(pm), cols = live_cols(pm);
    if (rows <= 1.2 * cols) return;
    int64_t binaries = 0;
    // Only live columns count, as the share below is taken of the live columns; the same holds for
    // the equalities among the live rows.
    for (int32_t j = 0; j < pm->num_cols; j++)
        binaries += pm->col_len[j] >= 0 && pm->col_type[j] == 'B';
    work_counter_charge(R->counter, 2.0 * double(pm->num_cols));
    if (double(binaries) < 0.99 * cols) return;
    int64_t equalities = 0;
    for (int32_t r = 0; r < pm->num_rows; r++)
        equalities += pm->row_len[r] >= 0 && pm->row_sense[r] == '=';
    work_counter_charge(R->counter, 2.0 * double(pm->num_rows));
    // More than one live equality per thousand live rows is needed: with 3000 rows, 3 are too few
    // and 4 are enough.
    if (rows >= 1000.0 * double(equalities)) return;
    pm->load.eq_dense = 1;
    // The denser model gets twice the probing budget. A limit of 0 stays 0, which
    // symmetry_work_limit reads as no limit. Setting eq_dense just before keeps a further recheck
    // from doubling again.
    for (const int g : {PRESOLVE_GROUP_PROBE_CYCLES, PRESOLVE_GROUP_PROBE_TAIL,
                        PRESOLVE_GROUP_PROBE_IMPLICATIONS})
        timer_set_limit(&R->timers[g], 2.0 * R->timers[g].limit);
}

// The work limit of the symmetry pass: what is left of its group's
// budget (ten times that under Symmetry 2 and above), or none.
double symmetry_work_limit(const MainPresolveRun *R) {
    const Timer *t = &R->timers[PRESOLVE_GROUP_SYMMETRY];
    // A limit of 0 stands for no budget at all, so it must not be taken as a budget that is spent.
    if (t->limit == 0.0) return 1e100;
    // With a limit of 100 and 30 used, 70 remain; Symmetry 2 makes that 700. The factor applies to
    // the remainder, not to the group's limit.
    double limit = t->limit - timer_elapsed(t, R->counter);
    if (R->env->pv.Symmetry >= 2 && limit < 1e100) limit *= 10.0;
    return limit;
}

// The passes of the cycle tail.  MAIN_LEAVE ends all cycle loops.
MainFlow tail_passes(MainPresolveRun *R, int32_t i) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const bool dr = main_dual_on(R);
    // True in the first i-cycle of either outer cycle, as long as the search has not restarted.
    // Passes meant for the first outer cycle alone, like the common sums, test outer_cycle as
    // well.
    const bool first_run = main_submip_level(R) == 0 && i == 0 && R->restarts_since == 0 &&
                           R->restarts_found == 0;
    if (pv.Aggregate != 0 && dr && pm->settings.global_target != 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, main_has(R, PRESOLVE_PASS_SHIFT_BOUNDED_COLS),
                          [&] { return main_exec(R, PRESOLVE_PASS_SHIFT_BOUNDED_COLS); }));
    if (has_live_sos(pm) && (pv.PreSOS1BigM != 0 || pv.PreSOS2BigM != 0))
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SOS),
                          [&] { return main_exec(R, PRESOLVE_PASS_SOS); }));
    // The live SOS constraints are asked for again because the pass before may have removed the
    // last of them. This step is logged but doesn't count towards the pass limit.
    if (has_live_sos(pm) && (pv.PreSOS1BigM != 0 || pv.PreSOS2BigM != 0))
        MAIN_FLOW(main_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SOS_BIGM),
            [&] {
                return main_exec(R, PRESOLVE_PASS_SOS_BIGM,
                                 main_call(R, nullptr, 0, R->view.tree_restarts > 0 ? 1 : 0));
            },
            false, true, MAIN_STOP_TEST_FLAG));
    // Runs at most once per outer cycle, in its first i-cycle. Its count stays in
    // R->symmetry_count beyond this pass; main_exec also hands the old value in.
    if (i == 0 && pv.Symmetry != 0 && dr && main_submip_level(R) == 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_SYMMETRY, main_has(R, PRESOLVE_PASS_SYMMETRY), [&] {
            return main_exec(R, PRESOLVE_PASS_SYMMETRY,
                             main_detection_call(R, 1.01, pv.Symmetry >= 2 ? 50000 : 20000,
                                                 symmetry_work_limit(R), 1),
                             &R->symmetry_count);
        }));
    if (pv.KEST_PAR_PREBOUND != 0 && dr) {
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_STUFF_SINGLETON_COLS),
                          [&] { return main_exec(R, PRESOLVE_PASS_STUFF_SINGLETON_COLS); }));
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SINGLETON_CONGRUENCE),
                          [&] { return main_exec(R, PRESOLVE_PASS_SINGLETON_CONGRUENCE); }));
    }
    if (pv.KEST_PAR_PREVUBLIFT != 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_VUBS, main_has(R, PRESOLVE_PASS_LIFT_VUBS),
                          [&] { return main_exec(R, PRESOLVE_PASS_LIFT_VUBS); }));
    if (pv.PreSparsify != 0 && R->stop_flag == 0)
        MAIN_FLOW(main_pass(
            R, PRESOLVE_GROUP_SPARSIFY, main_has(R, PRESOLVE_PASS_SPARSIFY_EQUALITIES), [&] {
                return main_exec(R, PRESOLVE_PASS_SPARSIFY_EQUALITIES,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_SPARSIFY)));
            }));
    if (first_run && pv.PreSparsify != 0)
        MAIN_FLOW(
            main_pass(R, PRESOLVE_GROUP_SPARSIFY, main_has(R, PRESOLVE_PASS_ROW_PATTERNS), [&] {
                return main_exec(R, PRESOLVE_PASS_ROW_PATTERNS,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_SPARSIFY)));
            }));
    if (first_run && R->outer_cycle == 0 && pv.KEST_PAR_PRESS2MIP != 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_SPARSIFY, main_has(R, PRESOLVE_PASS_COMMON_SUMS), [&] {
            return main_exec(R, PRESOLVE_PASS_COMMON_SUMS,
                             main_call(R, main_timer(R, PRESOLVE_GROUP_SPARSIFY)));
        }));
    if (pv.KEST_PAR_PREPROBE0 != 0 && main_budget(R, PRESOLVE_GROUP_PROBE_IMPLICATIONS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_PROBE_IMPLICATIONS,
                          main_has(R, PRESOLVE_PASS_PROBE_IMPLICATIONS), [&] {
                              return main_exec(
                                  R, PRESOLVE_PASS_PROBE_IMPLICATIONS,
                                  main_call(R, main_timer(R, PRESOLVE_GROUP_PROBE_IMPLICATIONS),
                                            R->probe_level));
                          }));
    if (main_submip_level(R) == 0 && pv.KEST_PAR_PRECOVERS != 0 &&
        main_budget(R, PRESOLVE_GROUP_COVERS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_COVERS, main_has(R, PRESOLVE_PASS_CLAUSE_COVERS), [&] {
            return main_exec(R, PRESOLVE_PASS_CLAUSE_COVERS,
                             main_call(R, main_timer(R, PRESOLVE_GROUP_COVERS)));
        }));
    if (dr && pv.KEST_PAR_PREDUALREDUNDANT != 0 && pv.PreCrush == 0)
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_DUAL, main_has(R, PRESOLVE_PASS_DUAL_REDUNDANT_ROWS),
                          [&] { return main_exec(R, PRESOLVE_PASS_DUAL_REDUNDANT_ROWS); }));
    if (dr && pv.KEST_PAR_PREDERIVED != 0 && pv.PreCrush == 0) {
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_PROJECT_OUT_COLS),
                            [&] { return main_exec(R, PRESOLVE_PASS_PROJECT_OUT_COLS); }));
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_COLS_TO_NOGOODS),
                          [&] { return main_exec(R, PRESOLVE_PASS_COLS_TO_NOGOODS); }));
    }
    if (dr && pv.KEST_PAR_PREDUALREDUNDANT != 0)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_REPAIR_COST_FIXING),
                          [&] { return main_exec(R, PRESOLVE_PASS_REPAIR_COST_FIXING); }));
    // One call for each kind, with flag 1 only outside a search. Every call makes its own flag
    // test, so an early stop can fall between two kinds.
    for (const int kind : {2, 3, 5})
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_MOD_K), [&] {
            return main_exec(R, PRESOLVE_PASS_MOD_K,
                             main_call(R, nullptr, kind, R->search == nullptr ? 1 : 0));
        }));
    MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_INTEGER_CONGRUENCES),
                      [&] { return main_exec(R, PRESOLVE_PASS_INTEGER_CONGRUENCES); }));
    MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SCALE_ROWS_INTEGRAL),
                      [&] { return main_exec(R, PRESOLVE_PASS_SCALE_ROWS_INTEGRAL); }));
    // Level 0 turns probing off, while level 1 is lifted to 2 here and 3 stays 3. The zero options
    // set this call apart from the one between the outer cycles, which also has its own budget
    // group.
    if (R->probe_level != 0 && main_budget(R, PRESOLVE_GROUP_PROBE_TAIL))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_PROBE_TAIL, main_has(R, PRESOLVE_PASS_PROBING), [&] {
            return main_exec(R, PRESOLVE_PASS_PROBING,
                             main_probing_call(R, main_timer(R, PRESOLVE_GROUP_PROBE_TAIL),
                                               std::max(2, R->probe_level), 0, 0, 0, 0));
        }));
    // The subsumption of the j-cycles once more, now on what probing left, as far as the shared
    // budget reaches.
    if (pv.KEST_PAR_PRECLIQSUB != 0 && main_budget(R, PRESOLVE_GROUP_SUBSUMED))
        MAIN_FLOW(
            flagged(R, PRESOLVE_GROUP_SUBSUMED, main_has(R, PRESOLVE_PASS_CLIQUE_SUBSUMPTION), [&] {
                return main_exec(R, PRESOLVE_PASS_CLIQUE_SUBSUMPTION,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_SUBSUMED)));
            }));
    if (pv.KEST_PAR_PRESMARTDISAGG > 1)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_CLIQUE_DISAGGREGATE),
                          [&] { return main_exec(R, PRESOLVE_PASS_CLIQUE_DISAGGREGATE); }));
    // Only after a restart whose presolve reduced the model.
    if (pv.KEST_PAR_PREDOMINATE != 0 && R->restarts_found > 0)
        MAIN_FLOW(flagged(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_TWO_ROW_IMPLIED),
                          [&] { return main_exec(R, PRESOLVE_PASS_TWO_ROW_IMPLIED); }));
    const int two_rows = pv.KEST_PAR_PRETWOROWS;
    // Value 2 always brings the pass into the tail; -1 does so only after a restart that reduced
    // the model and not under Presolve 1; 1 never does. The level is 2 in either case.
    if ((two_rows == 2 || (R->restarts_found >= 1 && two_rows == -1 && pv.Presolve != 1)) &&
        main_budget(R, PRESOLVE_GROUP_TWO_ROWS))
        MAIN_FLOW(flagged(R, PRESOLVE_GROUP_TWO_ROWS, main_has(R, PRESOLVE_PASS_TWO_ROWS), [&] {
            return main_exec(R, PRESOLVE_PASS_TWO_ROWS,
                             main_call(R, main_timer(R, PRESOLVE_GROUP_TWO_ROWS), 2));
        }));
    return MAIN_ON;
}

// The threshold of progress below which the i-loop ends.
double tail_threshold(const MainPresolveRun *R, int32_t i, bool second_cycle) {
    // The second outer cycle must show more than 5 percent. In the first, i = 1 needs more than 1
    // percent; from i = 2 on it is 5 percent again, unless the probe level or Presolve is at least
    // 2.
    if (second_cycle) return 0.05;
    if (i > 1 && R->probe_level < 2 && R->env->pv.Presolve < 2) return 0.05;
    return 0.01;
}

// Probing between the outer cycles.  MAIN_LEAVE leaves the outer loop.
MainFlow outer_probing(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    const PresolvePassTable *P = R->passes;
    int mode = R->probe_level;
    int second_kind = 0;
    // Level 1 probes between the cycles only for models with a fair share of continuous columns,
    // and then as mode 2 with second_kind 1. Sub-MIPs and models without column types are left
    // out.
    if (mode == 1) {
        if (main_submip_level(R) != 0 || pm->col_type == nullptr) return MAIN_ON;
        int64_t continuous = 0;
        bool all_integer = true;
        for (int32_t j = 0; j < pm->num_cols; j++) {
            if (pm->col_type[j] == 'C') {
                // Removed continuous columns clear the flag too, but only live ones are counted,
                // so the share test below still rejects a model whose continuous columns are all
                // gone. With 1000 live columns it takes at least 51 continuous ones to go on.
                all_integer = false;
                continuous += pm->col_len[j] >= 0;
            }
        }
        if (all_integer || double(continuous) <= 0.05 * double(live_cols(pm))) return MAIN_ON;
        mode = 2;
        second_kind = 1;
    }
    if (mode < 2) return MAIN_ON;
    if (!main_budget(R, PRESOLVE_GROUP_PROBE_CYCLES) || !main_has(R, PRESOLVE_PASS_PROBING))
        return MAIN_ON;
    const int wanted = P->services.probing_wanted != nullptr
                           ? P->services.probing_wanted(R->env, pm, R->search, mode, second_kind)
                           : 0;
    // At level 1 the service must ask for probing, and a table without it counts as a no. From
    // level 2 on probing runs regardless, and the answer is only passed along as an option.
    if (R->probe_level <= 1 && wanted == 0) return MAIN_ON;
    return flagged(R, PRESOLVE_GROUP_PROBE_CYCLES, true, [&] {
        return main_exec(R, PRESOLVE_PASS_PROBING,
                         main_probing_call(R, main_timer(R, PRESOLVE_GROUP_PROBE_CYCLES), mode, 1,
                                           1, wanted, 1));
    });
}

// One i-loop.  *leave_all is set when the early-stop flag ended all cycle
// loops.
MainFlow i_loop(MainPresolveRun *R, bool second_cycle, bool *leave_all) {
    PresolveModel *pm = R->pm;
    for (int32_t i = 0; i < 5; i++) {
        MAIN_FLOW(j_loop(R, i));
        // The j-loop can end while set 1 is still selected, for example when after_quick_loop
        // finds too little progress. The tail needs set 0.
        main_select_set(R, 0);
        MainFlow flow = main_stop_test(R, MAIN_STOP_TEST_FLAG);
        // The early stop is reported through leave_all and not as a flow, since MAIN_ON is also
        // what an ordinary end gives. main_cycles turns it back into MAIN_LEAVE.
        if (flow == MAIN_LEAVE) {
            *leave_all = true;
            return MAIN_ON;
        }
        if (flow != MAIN_ON) return flow;
        // In the very first i-cycle tail_snap has not been taken yet, so the tail runs unjudged.
        // The second outer cycle can be judged at i = 0 already, against the snapshot left by the
        // first.
        if (i > 0 || second_cycle) {
            const double p = presolve_progress_since(pm, &R->tail_snap);
            MAIN_FLOW(main_log(R));
            if (p <= tail_threshold(R, i, second_cycle)) return MAIN_ON;
        }
        equality_dense_recheck(R);
        // Taken before the tail, so the next comparison covers the tail's own reductions plus
        // those of the j-loop that follows.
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
        // Measured from the start of the last quick iteration, tail included. If almost nothing
        // happened since then, another i-cycle would find the same model.
        const double p = presolve_progress_since(pm, &R->quick_snap);
        MAIN_FLOW(main_log(R));
        if (p <= 0.0001) return MAIN_ON;
    }
    return MAIN_ON;
}

}  // namespace

// Only the flag kind hands over the address of stop_flag, so a plain test can answer just MAIN_ON
// or MAIN_STOP.
MainFlow main_stop_test(MainPresolveRun *R, MainStopTest kind) {
    if (kind == MAIN_NO_STOP_TEST) return MAIN_ON;
    const int code =
        presolve_check_stop(R->env, R->pm, kind == MAIN_STOP_TEST_FLAG ? &R->stop_flag : nullptr);
    if (code != 0) {
        R->code = code;
        return MAIN_STOP;
    }
    // A code has precedence: an early stop is reported only when the check itself gave 0. The
    // caller decides which loop MAIN_LEAVE ends.
    return kind == MAIN_STOP_TEST_FLAG && R->stop_flag != 0 ? MAIN_LEAVE : MAIN_ON;
}

// Logging can end the run too: a nonzero code from it is kept in R->code and becomes MAIN_STOP
// like the code of a pass.
MainFlow main_log(MainPresolveRun *R) {
    const int code = presolve_log_progress(R->env, R->pm);
    if (code != 0) {
        R->code = code;
        return MAIN_STOP;
    }
    return MAIN_ON;
}

// Reaching the limit is no error: the reductions made so far go on to the build. With a pass_limit
// of 3, the third counted step answers MAIN_TO_BUILD.
MainFlow main_count(MainPresolveRun *R) {
    R->steps++;
    return R->steps >= R->pm->settings.pass_limit ? MAIN_TO_BUILD : MAIN_ON;
}

// The order matters: a failing pass is neither counted nor logged, and a step that reaches the
// pass limit goes to the build before the log and the stop test.
MainFlow main_after(MainPresolveRun *R, int code, bool counted, bool logged, MainStopTest stop) {
    if (code != 0) {
        R->code = code;
        return MAIN_STOP;
    }
    if (counted) MAIN_FLOW(main_count(R));
    if (logged) MAIN_FLOW(main_log(R));
    return main_stop_test(R, stop);
}

// The base of all the call builders below. The call starts zeroed, so fields a builder does not
// set are null or 0. The three restart counters go in separately: restarts takes restarts_stopped,
// while since and found have their own.
PresolvePassCall main_call(const MainPresolveRun *R, Timer *timer, int32_t mode, int32_t flag) {
    PresolvePassCall c{};
    c.env = R->env;
    c.pm = R->pm;
    c.model = R->model;
    c.search = R->search;
    c.counter = R->counter;
    c.loop = PRESOLVE_LOOP_MIP;
    c.timer = timer;
    c.mode = mode;
    c.flag = flag;
    c.restarts = R->restarts_stopped;
    c.since = R->restarts_since;
    c.found = R->restarts_found;
    return c;
}

// The list is passed by pointer and not copied, so it must stay alive until the pass has run.
PresolvePassCall main_rows_call(const MainPresolveRun *R, int32_t n, const int32_t *rows,
                                int32_t flag) {
    PresolvePassCall c = main_call(R, nullptr, 0, flag);
    c.n = n;
    c.rows = rows;
    return c;
}

// main_setup hands over the working model's own bound arrays, so bounds a pass writes there take
// effect in the model directly.
PresolvePassCall main_bounds_call(const MainPresolveRun *R, double *lower, double *upper) {
    PresolvePassCall c = main_call(R);
    c.lower = lower;
    c.upper = upper;
    return c;
}

PresolvePassCall main_limits_call(const MainPresolveRun *R, double work_limit, double time_limit) {
    PresolvePassCall c = main_call(R);
    c.work_limit = work_limit;
    c.time_limit = time_limit;
    return c;
}

PresolvePassCall main_detection_call(const MainPresolveRun *R, double factor, int32_t limit,
                                     double work_limit, int32_t flag) {
    PresolvePassCall c = main_call(R, nullptr, 0, flag);
    c.factor = factor;
    c.limit = limit;
    c.work_limit = work_limit;
    return c;
}

// keep_activity has no field of its own; it travels in the call's flag.
PresolvePassCall main_symmetry_call(const MainPresolveRun *R, MipSymmetryData *symmetry,
                                    int32_t keep_activity) {
    PresolvePassCall c = main_call(R, nullptr, 0, keep_activity);
    c.symmetry = symmetry;
    return c;
}

// The level goes in as the mode, and a to d fill the options in that order.
PresolvePassCall main_probing_call(const MainPresolveRun *R, Timer *timer, int32_t level, int a,
                                   int b, int c, int d) {
    PresolvePassCall call = main_call(R, timer, level);
    call.options[0] = a;
    call.options[1] = b;
    call.options[2] = c;
    call.options[3] = d;
    return call;
}

// count and removed go both ways: the pass starts from the caller's values, so they have to be
// initialised, and they are written back even when the pass fails. The result joins the pass's
// return code with what its outcome says.
int main_exec(MainPresolveRun *R, PresolvePassId id, const PresolvePassCall &call, int32_t *count,
              double *removed) {
    PresolvePassOutcome outcome{};
    if (count != nullptr) outcome.count = *count;
    if (removed != nullptr) outcome.removed = *removed;
    const int rc = presolve_pass_run(R->passes, id, &call, &outcome);
    if (count != nullptr) *count = outcome.count;
    if (removed != nullptr) *removed = outcome.removed;
    return presolve_pass_code(rc, outcome);
}

// Without a worklist or the service this does nothing, so callers need not check for either.
void main_select_set(MainPresolveRun *R, int set) {
    if (R->passes->services.worklist_select_set != nullptr && R->pm->worklist != nullptr)
        R->passes->services.worklist_select_set(R->pm->worklist, set);
}

void main_reset_pending(MainPresolveRun *R) {
    if (R->passes->services.reset_pending != nullptr && R->pm->worklist != nullptr)
        R->passes->services.reset_pending(R->pm->worklist, R->pm);
}

MainFlow main_setup(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const PresolvePassTable *P = R->passes;
    MAIN_FLOW(setup_search(R));
    // Such a run goes straight to the build after the search's set-up, before the j-cycle limit
    // and the budgets are set; the cycles must not be entered then.
    if (pv.KEST_PAR_DISTRIBUTED > 1) return MAIN_TO_BUILD;
    MAIN_FLOW(setup_substitutions(R));
    R->j_limit = j_cycle_limit(R);
    if (pm->col_type != nullptr)
        MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, true, [&] {
            return presolve_check_col_types(pm, pm->num_cols, pm->col_lb, pm->col_ub, pm->col_type);
        }, true, false));
    if (main_presolve_on(R) && main_submip_level(R) == 0 && R->search != nullptr &&
        R->view.solution_reduction > 0 && R->restarts_found == 1)
        MAIN_FLOW(main_pass(
            R, MAIN_NO_GROUP, P->services.rescale_encoding_rows != nullptr,
            [&] {
                int32_t count = 0;
                return P->services.rescale_encoding_rows(env, pm, &count);
            },
            true, false));
    // These two tests may set eq_dense and raise the probe level, so they have to come before the
    // budgets below, which are computed from both the model and the level.
    if (main_submip_level(R) == 0 && main_presolve_on(R) && pm->col_type != nullptr) {
        equality_dense_test(R);
        auto_probe_level(R);
    }
    presolve_set_pass_budgets(env, R->model->data, R->search, pm, R->timers, R->probe_level);
    MAIN_FLOW(main_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_EMPTY_FREE_ROWS),
                        [&] { return main_exec(R, PRESOLVE_PASS_EMPTY_FREE_ROWS); }));
    if (pm->gencon.count > 0)
        MAIN_FLOW(main_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_GENCONSTR_BOUNDS),
            [&] {
                return main_exec(R, PRESOLVE_PASS_GENCONSTR_BOUNDS,
                                 main_bounds_call(R, lower(R), upper(R)));
            },
            true, false));
    if (P->services.num_nl_constrs != nullptr && P->services.num_nl_constrs(pm) > 0)
        MAIN_FLOW(main_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_NL_BOUNDS),
            [&] {
                return main_exec(R, PRESOLVE_PASS_NL_BOUNDS,
                                 main_bounds_call(R, lower(R), upper(R)));
            },
            true, false));
    // The nonlinear objective and constraints become function constraints,
    // rows and quadratic constraints before any reduction: a reduction
    // that sees the columns of a constant objective term or constraint as
    // unused would otherwise decide the model without them.
    if (pm->nl.store != nullptr && main_has(R, PRESOLVE_PASS_NL_STORE))
        MAIN_FLOW(main_after(R, main_exec(R, PRESOLVE_PASS_NL_STORE), false, false,
                             MAIN_NO_STOP_TEST));
    // Comes after the steps that may add or change rows, so that the activities match the model
    // the passes start from.
    MAIN_FLOW(row_activities(R, true));
    // With Presolve 0 the steps above have still run: the column check, the translation of the
    // nonlinear store and the row activities. Only the reductions of setup_passes and the cycles
    // are left out.
    if (pv.Presolve == 0) return MAIN_TO_BUILD;
    return setup_passes(R);
}

MainFlow main_cycles(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    bool second_cycle = false;
    for (;;) {
        bool leave_all = false;
        // Passes that should run once per presolve look at this number, since i and j start again
        // from 0 in the second outer cycle.
        R->outer_cycle = second_cycle ? 1 : 0;
        MAIN_FLOW(i_loop(R, second_cycle, &leave_all));
        if (leave_all) return MAIN_LEAVE;
        main_select_set(R, 0);
        const MainFlow flow = main_stop_test(R, MAIN_STOP_TEST_FLAG);
        if (flow == MAIN_LEAVE) return MAIN_LEAVE;
        if (flow != MAIN_ON) return flow;
        // There are at most two outer cycles, and probing happens only between them.
        if (second_cycle) return MAIN_ON;
        presolve_progress_snapshot(pm, &R->outer_snap);
        const MainFlow probed = outer_probing(R);
        if (probed == MAIN_LEAVE) return MAIN_LEAVE;
        if (probed != MAIN_ON) return probed;
        second_cycle = true;
        // The second cycle has to be earned by probing: if it was skipped or changed next to
        // nothing since outer_snap, the cycles end here.
        if (presolve_progress_since(pm, &R->outer_snap) <= 0.0001) return MAIN_ON;
    }
}
