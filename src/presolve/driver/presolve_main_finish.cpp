// The main presolve loop (presolve_main, presolve/presolve_main.h): the
// start of a run, the finishing passes after the cycle loops, the clean-up
// and the build of the presolved model, the follow-up on the presolved
// model's quadratic parts, the summary lines and the mapping of the run's
// outcome to the result, the status and the two retry flags.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/coef_stats.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/nlfunc.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/driver/presolve_main_internal.h"
#include "presolve/driver/presolve_main_support.h"
#include "presolve/kernel/row_entry_order.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/func_relax_rows.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"

namespace {

// The test is on the diagonal array alone, so an objective counts as quadratic in the working
// model once that array exists, whatever its entries are. finish_parts uses it to decide whether
// the quadratic column passes are worth entering.
bool has_q_objective(const PresolveModel *pm) { return pm->qobj.diag != nullptr; }
// Nonlinear content can sit in the working model either as a list of functions or as an expression
// graph, and cleanup_steps moves it from one form to the other. Both have to be tested, or a model
// holding just the graph would skip the nonlinear passes.
bool has_nl_funcs(const PresolveModel *pm) {
    return pm->nl.num_funcs > 0 || pm->nl.graph != nullptr;
}
// sos.count keeps counting sets that were removed, so the live ones are the difference: with 5
// sets and 5 removed the answer is false, with 5 and 4 it is true. Testing sos.count alone would
// run the SOS passes on a model that has no set left.
bool has_live_sos(const PresolveModel *pm) { return pm->sos.count > pm->counts.sos_removed; }
// Looks for a first column that still has entries in the index/count arrays; the scan ends there.
// Without those arrays the objective has no such entries and the answer is false, which also ends
// the substitute-and-probe loop in finish_parts.
bool q_off_diagonal(const PresolveModel *pm) {
    if (pm->qobj.index == nullptr || pm->qobj.count == nullptr) return false;
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (pm->qobj.count[j] > 0) return true;
    return false;
}

// In the finishing passes a set early-stop flag only gates the later
// passes: it leaves nothing.
MainFlow go_on(MainFlow flow) { return flow == MAIN_LEAVE ? MAIN_ON : flow; }

// go_on is applied before MAIN_FLOW sees the value, so a pass that asks to leave the list is read
// as "go on" here, while the other flows keep their meaning. A caller that wants to end early on
// the stop flag has to test R->stop_flag itself, as finish_parts does after its passes.
#define FIN(call) MAIN_FLOW(go_on(call))

// Wraps main_pass for the finishing lists, with the same MAIN_LEAVE to MAIN_ON mapping as FIN. By
// default the stop test is MAIN_STOP_TEST_FLAG; many callers hand in MAIN_NO_STOP_TEST and leave
// the test to the main_stop_test calls in finishing_passes.
template <typename Call>
MainFlow fin_pass(MainPresolveRun *R, int group, bool present, Call &&call, bool counted = true,
                  MainStopTest stop = MAIN_STOP_TEST_FLAG) {
    return go_on(main_pass(R, group, present, static_cast<Call &&>(call), counted, true, stop));
}

// Reached twice in a normal run, after the build in cleanup_steps and again in main_outcome. The
// flag makes the second call do nothing, so the saved kind and factor are put back exactly once,
// also when the run ends before the build.
void restore_work_kind(MainPresolveRun *R) {
    if (!R->kind_switched) return;
    work_counter_restore_kind(R->counter, &R->saved_kind, &R->saved_factor);
    R->kind_switched = 0;
}

// The saved value is written to the Env's parameters, which outlive the run, so every exit must
// pass here. The flag is cleared so that after_build can restore early and then, for a suspect
// model, save and override the parameter a second time.
void restore_nonconvex(MainPresolveRun *R) {
    if (!R->nonconvex_saved) return;
    R->env->pv.NonConvex = R->saved_nonconvex;
    R->nonconvex_saved = 0;
}

// The start of a run: the settings read once, the timers, the model's
// earlier solution discarded, the work kind, the load.
int main_start(MainPresolveRun *R) {
    Model *model = R->model;
    Env *env = R->env;
    ParamValues &pv = env->pv;
    const PresolvePassTable *P = R->passes;
    // Without a search, or without the hook, the view stays as env_calloc left it, all zero. Later
    // code relies on that: restarts_found is then 0 and R->view.tree_restarts can be read in
    // finishing_passes with no test for a search.
    if (R->search != nullptr && model_hooks()->mip.presolve_view != nullptr) {
        model_hooks()->mip.presolve_view(R->search, &R->view);
        R->restarts_found = R->view.restarts_found;
        R->restarts_since = R->view.restarts_since;
        R->restarts_stopped = R->view.restarts_stopped;
        R->steps = R->view.step_count;
    }
    // A copy in the run, which finishing_passes tests in place of the parameter itself.
    R->predeprow = pv.PreDepRow;
    R->qobj_to_constr = R->search != nullptr ? R->view.qobj_to_constr : pv.KEST_PAR_QOBJTOCONSTR;
    R->saved_factor = 1e101;
    R->saved_kind = -1;
    // Taken before the load so that pm->clock.work_start, set further down, also charges the work
    // of loading the model to this presolve run.
    R->entry_work = R->counter->work;
    timer_init_start(&R->overall, R->counter, 1);
    for (Timer &t : R->timers) timer_init(&t, 0);
    solution_info_free(model);
    solution_vectors_free(model);
    // The link holds the results of this run only: a run that ends before
    // its build leaves no earlier log or presolved model behind.
    reduction_log_free(env, &model->presolve_link);
    model_destroy(&model->presolve_link.presolved);
    // The save must come before the next change. A caller's 0 becomes -1 while the reductions run,
    // and restore_nonconvex brings the 0 back in after_build, before the quadratic parts of the
    // presolved model are judged. Saving after the change would lose the caller's setting for
    // good.
    R->saved_nonconvex = pv.NonConvex;
    R->nonconvex_saved = 1;
    if (pv.NonConvex == 0) pv.NonConvex = -1;
    const ModelData *d = model->data;
    work_counter_set_kind(env, R->counter, WORK_KIND_PRESOLVE, d->num_vars, d->num_constrs,
                          d->num_nzs, &R->saved_kind, &R->saved_factor);
    R->kind_switched = 1;
    // Load and build are the two services a run cannot do without; the others in the table are
    // tested for null where they are used, and their step is skipped. The test is made before any
    // working model exists.
    if (P->services.load == nullptr || P->services.build == nullptr) return ERR_NOT_SUPPORTED;
    if (d->multiobj_flag != 0) {
        // The working model and the build carry one objective: the
        // presolved model of a model with several would lose the others.
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "A presolved model with multiple objectives is not available in this "
                        "build");
        return ERR_NOT_SUPPORTED;
    }
    // From here R->pm owns the working model and main_outcome frees it, so the failures below need
    // no clean-up of their own. A load that reports success but yields no model is treated as out
    // of memory.
    KSM_TRY(P->services.load(model, R->search, 1, R->counter, &R->pm));
    if (R->pm == nullptr) return ERR_OUT_OF_MEMORY;
    PresolveModel *pm = R->pm;
    KSM_TRY(presolve_clique_table_create(env, &pm->clique_table));
    if (P->services.alloc_aux != nullptr) KSM_TRY(P->services.alloc_aux(env, &pm->scratch.aux));
    pm->clock.work_start = R->entry_work;
    presolve_callback_attach(env, &R->callback);
    KSM_TRY(presolve_log_progress(env, pm));
    return presolve_check_stop(env, pm, nullptr);
}

// The re-tightening after a component split, and the sparsification.
MainFlow finish_components(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const bool dr = main_dual_on(R);
    // Counts the rows still alive: with num_rows 500 and 499 rows removed, the model is down to
    // one row and the one-row pass applies. The test needs dual reductions to be allowed as well.
    // The time limit handed over is the Env's own, capped at 1e6.
    if (pv.KEST_PAR_SOLREDUCTION > 0 && dr && pm->num_rows - pm->counts.rows_removed == 1)
        FIN(fin_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_ONE_ROW_MODEL),
            [&] {
                return main_exec(R, PRESOLVE_PASS_ONE_ROW_MODEL,
                                 main_limits_call(R, 1e6, std::min(env_vtime_limit(env), 1e6)));
            },
            true, MAIN_NO_STOP_TEST));
    if (pm->pwl.num_cols > 0)
        FIN(fin_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_PWL_OBJECTIVE),
                     [&] { return main_exec(R, PRESOLVE_PASS_PWL_OBJECTIVE); }));
    // Stays 0 when the component pass is absent, barred or finds nothing, and the follow-up
    // further down is then skipped. The lambda fills it by address, so it has to be declared
    // outside the pass.
    int32_t components = 0;
    if (pm->settings.global_target != 0 && pv.KEST_PAR_PRECONNECTED != 0 && dr &&
        (R->search == nullptr || R->view.components_off == 0))
        FIN(fin_pass(
            R, PRESOLVE_GROUP_COMPONENTS, main_has(R, PRESOLVE_PASS_CONNECTED_COMPONENTS),
            [&] {
                return main_exec(R, PRESOLVE_PASS_CONNECTED_COMPONENTS,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_COMPONENTS)),
                                 &components);
            },
            true, MAIN_NO_STOP_TEST));
    if (pv.KEST_PAR_PREBICONNECTED != 0 && dr)
        FIN(fin_pass(
            R, PRESOLVE_GROUP_BICONNECTED, main_has(R, PRESOLVE_PASS_PENDANT_BLOCKS),
            [&] {
                return main_exec(R, PRESOLVE_PASS_PENDANT_BLOCKS,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_BICONNECTED)));
            },
            true, MAIN_NO_STOP_TEST));
    // After a split the SOS, quadratic and nonlinear parts are gone over once more, each just when
    // the model has such a part and the table has its pass. ran records whether any of them was
    // started, and the singleton column pass follows in that case alone, to pick up what they may
    // have left.
    if (components > 0 && R->stop_flag == 0) {
        bool ran = false;
        if (has_live_sos(pm) && main_has(R, PRESOLVE_PASS_SOS)) {
            ran = true;
            FIN(fin_pass(
                R, MAIN_NO_GROUP, true, [&] { return main_exec(R, PRESOLVE_PASS_SOS); }, true,
                MAIN_NO_STOP_TEST));
        }
        if (pm->qc.count > 0 && main_has(R, PRESOLVE_PASS_REDUCTION_ROUND)) {
            ran = true;
            FIN(fin_pass(
                R, MAIN_NO_GROUP, true,
                [&] {
                    return main_exec(R, PRESOLVE_PASS_REDUCTION_ROUND, main_call(R, nullptr, 0, 1));
                },
                true, MAIN_NO_STOP_TEST));
        }
        if (has_nl_funcs(pm) && main_has(R, PRESOLVE_PASS_NL_PASSES)) {
            ran = true;
            FIN(fin_pass(
                R, MAIN_NO_GROUP, true,
                [&] { return main_exec(R, PRESOLVE_PASS_NL_PASSES, main_call(R, nullptr, 0, 1)); },
                true, MAIN_NO_STOP_TEST));
        }
        if (ran)
            FIN(fin_pass(
                R, PRESOLVE_GROUP_SINGLETONS, main_has(R, PRESOLVE_PASS_SINGLETON_COLS),
                [&] { return main_exec(R, PRESOLVE_PASS_SINGLETON_COLS); }, true,
                MAIN_NO_STOP_TEST));
    }
    // The automatic choice leaves a search that holds symmetry information
    // alone: combining rows would hide the symmetry its record describes.
    if (R->stop_flag == 0 && main_submip_level(R) == 0 && main_presolve_on(R) &&
        pv.PreSparsify != 0 &&
        (pv.PreSparsify > 0 || R->search == nullptr || R->view.symmetry_entries == 0) &&
        main_budget(R, PRESOLVE_GROUP_SPARSIFY))
        FIN(fin_pass(
            R, PRESOLVE_GROUP_SPARSIFY, main_has(R, PRESOLVE_PASS_SPARSIFY),
            [&] {
                return main_exec(R, PRESOLVE_PASS_SPARSIFY,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_SPARSIFY),
                                           R->restarts_since, R->restarts_found));
            },
            true, MAIN_NO_STOP_TEST));
    return MAIN_ON;
}

// The passes over the quadratic, nonlinear and SOS parts once the model
// has settled; each ends the list when it sets the early-stop flag.
MainFlow finish_parts(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    // A lambda and not a stored value, because the passes change R->stop_flag while this function
    // runs. It returns MAIN_ON when stopped, since finishing_passes still has its final sweep to
    // do.
    const auto stopped = [&] { return R->stop_flag != 0; };
    if (pm->pwl.num_cols > 0) {
        FIN(fin_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_PWL_OBJECTIVE),
                     [&] { return main_exec(R, PRESOLVE_PASS_PWL_OBJECTIVE); }));
        if (stopped()) return MAIN_ON;
    }
    if (has_q_objective(pm) && main_dual_on(R) && main_presolve_on(R)) {
        FIN(fin_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_Q_EMPTY_COLS),
                     [&] { return main_exec(R, PRESOLVE_PASS_Q_EMPTY_COLS); }));
        if (stopped()) return MAIN_ON;
        // Substitution and probing feed each other, so they alternate while probing pays. The
        // count is read after the substitution: if that left cols_removed at 10 and the probe
        // raises it to 12, another round follows; if it is still 10, the loop ends. Columns
        // removed by the substitution alone do not earn a round. As a repeat needs at least one
        // more removed column, the loop is finite.
        for (;;) {
            FIN(fin_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_Q_SUBSTITUTE),
                         [&] { return main_exec(R, PRESOLVE_PASS_Q_SUBSTITUTE); }));
            if (stopped()) return MAIN_ON;
            const int32_t removed = pm->counts.cols_removed;
            if (pv.KEST_PAR_PREQOBJPROBE == 0 || !q_off_diagonal(pm) ||
                !main_has(R, PRESOLVE_PASS_Q_OBJ_PROBE))
                break;
            FIN(fin_pass(R, MAIN_NO_GROUP, true,
                         [&] { return main_exec(R, PRESOLVE_PASS_Q_OBJ_PROBE); }));
            if (stopped()) return MAIN_ON;
            if (pm->counts.cols_removed <= removed) break;
        }
    }
    if (pm->qc.count > 0) {
        FIN(fin_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_REDUCTION_ROUND), [&] {
            return main_exec(R, PRESOLVE_PASS_REDUCTION_ROUND, main_call(R, nullptr, 0, 1));
        }));
        if (stopped()) return MAIN_ON;
        if (pv.PreQLinearize > 0) {
            FIN(fin_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_Q_LINEARIZE),
                         [&] { return main_exec(R, PRESOLVE_PASS_Q_LINEARIZE); }));
            if (stopped()) return MAIN_ON;
        }
    }
    if (has_nl_funcs(pm)) {
        FIN(fin_pass(R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_NL_PASSES), [&] {
            return main_exec(R, PRESOLVE_PASS_NL_PASSES, main_call(R, nullptr, 0, 1));
        }));
        if (stopped()) return MAIN_ON;
    }
    if (pv.KEST_PAR_PREBIGMSOS1 < 1e100) {
        FIN(fin_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SOS1_BIGM_LIMIT),
            [&] { return main_exec(R, PRESOLVE_PASS_SOS1_BIGM_LIMIT); }, false));
        if (stopped()) return MAIN_ON;
    }
    if (has_live_sos(pm))
        FIN(fin_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SOS1_BIGM_SMALL),
            [&] { return main_exec(R, PRESOLVE_PASS_SOS1_BIGM_SMALL); }, false));
    return MAIN_ON;
}

// The symmetry transformation, and what the search learns of it.
MainFlow finish_symmetry(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    if (R->stop_flag != 0 || pv.Symmetry == 0 || !main_dual_on(R) || main_submip_level(R) != 0 ||
        pv.KEST_PAR_SYMMTRANS == 0 || !main_has(R, PRESOLVE_PASS_COMPLEMENT_BINARIES))
        return MAIN_ON;
    if ((pv.KEST_PAR_SYMMTRANS == 1 || pv.KEST_PAR_SYMMTRANS == -1) &&
        !(R->restarts_found >= 1 && R->search != nullptr &&
          R->view.symmetry_transform_state != -1))
        return MAIN_ON;
    FIN(fin_pass(
        R, MAIN_NO_GROUP, true, [&] { return main_exec(R, PRESOLVE_PASS_COMPLEMENT_BINARIES); },
        true, MAIN_NO_STOP_TEST));
    // The search is told the outcome in both cases: (1, 1) if the load record shows a symmetry
    // result, (-1, 0) if not. A state of -1 in the search's view is what the test above turns
    // away, so the negative answer matters as much as the positive one.
    if (R->search != nullptr && model_hooks()->mip.presolve_symmetry_state != nullptr) {
        if (pm->load.symmetry_result != 0)
            model_hooks()->mip.presolve_symmetry_state(R->search, 1, 1);
        else
            model_hooks()->mip.presolve_symmetry_state(R->search, -1, 0);
    }
    return MAIN_ON;
}

// The order is dependent rows, components and sparsification, SOS and semicontinuous parts, the
// quadratic and nonlinear parts, the final sweep, implied integers and symmetry. The stop flag is
// tested again for each step that respects it, because any earlier pass may have set it.
MainFlow finishing_passes(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const auto stopped = [&] { return R->stop_flag != 0; };
    if (R->predeprow > 0 && main_budget(R, PRESOLVE_GROUP_DEPENDENT_ROWS))
        FIN(fin_pass(
            R, PRESOLVE_GROUP_DEPENDENT_ROWS, main_has(R, PRESOLVE_PASS_DEPENDENT_ROWS), [&] {
                return main_exec(R, PRESOLVE_PASS_DEPENDENT_ROWS,
                                 main_call(R, main_timer(R, PRESOLVE_GROUP_DEPENDENT_ROWS), 1));
            }));
    if (!stopped()) FIN(finish_components(R));
    FIN(main_stop_test(R, MAIN_STOP_TEST));
    if (!stopped() && has_live_sos(pm))
        FIN(fin_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SOS),
            [&] { return main_exec(R, PRESOLVE_PASS_SOS); }, true, MAIN_NO_STOP_TEST));
    // Unlike the SOS pass just above, this translation and the semicontinuous one below do not
    // look at the stop flag: they are tried on an early stop too. The last argument tells the pass
    // whether the search has restarted its tree.
    if (has_live_sos(pm) && (pv.PreSOS1BigM != 0 || pv.PreSOS2BigM != 0))
        FIN(fin_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SOS_BIGM),
            [&] {
                return main_exec(R, PRESOLVE_PASS_SOS_BIGM,
                                 main_call(R, nullptr, 0, R->view.tree_restarts > 0 ? 1 : 0));
            },
            false, MAIN_NO_STOP_TEST));
    if (pm->semicont.count > 0)
        FIN(fin_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_SEMICONT),
            [&] { return main_exec(R, PRESOLVE_PASS_SEMICONT); }, true, MAIN_NO_STOP_TEST));
    if (!stopped()) FIN(finish_parts(R));
    // The final sweep: redundant rows and singleton columns while the
    // latter remove columns.
    for (;;) {
        FIN(fin_pass(
            R, PRESOLVE_GROUP_SINGLETONS, main_has(R, PRESOLVE_PASS_REDUNDANT_ROWS),
            [&] { return main_exec(R, PRESOLVE_PASS_REDUNDANT_ROWS); }, true, MAIN_NO_STOP_TEST));
        if (!main_has(R, PRESOLVE_PASS_SINGLETON_COLS)) break;
        const int32_t removed = pm->counts.cols_removed;
        FIN(fin_pass(
            R, PRESOLVE_GROUP_SINGLETONS, true,
            [&] { return main_exec(R, PRESOLVE_PASS_SINGLETON_COLS); }, true, MAIN_NO_STOP_TEST));
        if (pm->counts.cols_removed <= removed) break;
    }
    if (!stopped() && main_submip_level(R) == 0 && pv.KEST_PAR_IMPLIEDINT != 0 &&
        main_presolve_on(R))
        FIN(fin_pass(
            R, MAIN_NO_GROUP, main_has(R, PRESOLVE_PASS_IMPLIED_INTEGERS),
            [&] { return main_exec(R, PRESOLVE_PASS_IMPLIED_INTEGERS); }, true, MAIN_NO_STOP_TEST));
    FIN(main_stop_test(R, MAIN_STOP_TEST));
    return finish_symmetry(R);
}

// A step of the clean-up: its non-zero result takes the error path.
int cleanup_steps(MainPresolveRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const PresolvePassTable *P = R->passes;
    const bool stopped = R->stop_flag != 0;
    if (pm->nl.store != nullptr && main_has(R, PRESOLVE_PASS_NL_STORE))
        KSM_TRY(main_exec(R, PRESOLVE_PASS_NL_STORE));
    // The build carries no general constraint into the presolved model:
    // those the main loop did not reach are translated here.
    if (pm->gencon.count > 0) KSM_TRY(main_exec(R, PRESOLVE_PASS_GENCONSTR_TRANSLATE));
    if (pm->nl.has_expr_func != 0) {
        if (main_has(R, PRESOLVE_PASS_NL_REFORM)) {
            timer_start(main_timer(R, PRESOLVE_GROUP_SINGLETONS), R->counter);
            // The result is kept in rc so that the timer is stopped before KSM_TRY can return;
            // testing the call directly would leave the timer running on an error.
            const int rc = main_exec(R, PRESOLVE_PASS_NL_REFORM, main_call(R, nullptr, 0, 0));
            timer_stop(main_timer(R, PRESOLVE_GROUP_SINGLETONS), R->counter);
            KSM_TRY(rc);
        }
        if (pm->nl.num_funcs > 0 && main_has(R, PRESOLVE_PASS_NL_GRAPH_BUILD))
            KSM_TRY(main_exec(R, PRESOLVE_PASS_NL_GRAPH_BUILD));
    }
    // Tested after the graph build above, so a graph made there is turned back into functions in
    // the same clean-up, and those functions are reformulated in turn.
    if (pm->nl.graph != nullptr && main_has(R, PRESOLVE_PASS_NL_GRAPH_TO_FUNCS)) {
        // The reformulation may append quadratic constraints. The count from before tells whether
        // any are new: 2 before and 5 after gives one more reduction round, 2 and 2 gives none.
        // The SOS count below serves the same purpose for sets that this round adds.
        const int32_t qconstrs = pm->qc.count;
        KSM_TRY(main_exec(R, PRESOLVE_PASS_NL_GRAPH_TO_FUNCS));
        if (pm->nl.num_funcs > 0 && main_has(R, PRESOLVE_PASS_NL_REFORM))
            KSM_TRY(main_exec(R, PRESOLVE_PASS_NL_REFORM, main_call(R, nullptr, 0, 1)));
        if (!stopped && main_presolve_on(R) && pm->qc.count > qconstrs &&
            main_has(R, PRESOLVE_PASS_REDUCTION_ROUND)) {
            const int32_t sos = pm->sos.count;
            KSM_TRY(main_exec(R, PRESOLVE_PASS_REDUCTION_ROUND, main_call(R, nullptr, 0, 1)));
            if (pm->sos.count > sos && main_has(R, PRESOLVE_PASS_SOS))
                KSM_TRY(main_exec(R, PRESOLVE_PASS_SOS));
        }
    }
    // The snapping steps change the working model, so they belong before the build, which reads
    // its data from there. Moved below it, they would no longer reach the presolved model.
    if (P->services.snap_rhs_integral != nullptr && pm->worklist != nullptr)
        P->services.snap_rhs_integral(pm->row_rhs, pm->worklist, R->counter);
    if (P->services.snap_cols_integral != nullptr) P->services.snap_cols_integral(pm, R->counter);
    if (main_has(R, PRESOLVE_PASS_EMPTY_FREE_ROWS))
        KSM_TRY(main_exec(R, PRESOLVE_PASS_EMPTY_FREE_ROWS));
    if (!stopped && pv.OptimalityTarget == 1 && main_presolve_on(R) && pm->qc.count >= 1 &&
        pv.PreCrush == 0 && main_has(R, PRESOLVE_PASS_QC_PRESOLVE))
        KSM_TRY(main_exec(R, PRESOLVE_PASS_QC_PRESOLVE));
    // The result is held back until the work kind is restored, so the original kind applies again
    // to the steps in after_build, whether or not the build succeeded.
    const int rc = P->services.build(R->model, pm, R->search, R->steps);
    restore_work_kind(R);
    return rc;
}

// The presolved model of the link becomes fresh: it takes the old one's
// place, gets the link's refresh, its row-wise copy with sorted rows, and
// shares the input model's Env.
int replace_presolved(MainPresolveRun *R, Model *fresh) {
    Model *model = R->model;
    // The new presolved model keeps the working copy of the one it replaces.
    Model *old = model->presolve_link.presolved;
    // The copy is moved, not shared. The slot of the fresh model is emptied first so that its own
    // copy does not leak, and the old slot is set to null so that destroying the old model below
    // does not free the copy that was just handed on.
    if (old != nullptr && old->links.working_copy != nullptr) {
        model_destroy(&fresh->links.working_copy);
        fresh->links.working_copy = old->links.working_copy;
        old->links.working_copy = nullptr;
    }
    model_destroy(&model->presolve_link.presolved);
    model->presolve_link.presolved = fresh;
    if (R->passes->services.presolved_get != nullptr) R->passes->services.presolved_get(model);
    // An Env of its own is released before the pointer is overwritten, as nothing else here would
    // reach it afterwards. Clearing owns_env then keeps a later destruction of the presolved model
    // from releasing the input model's Env.
    if (fresh->env != model->env) {
        if (fresh->owns_env) env_release(&fresh->env);
        fresh->env = model->env;
    }
    fresh->owns_env = 0;
    KSM_TRY(build_row_matrix(fresh));
    return model_rowwise_sort_entries(fresh, fresh->data->lin.vtype, R->counter);
}

// A quadratic objective, no constraints of any kind, every column binary
// or integral within [0, 1].
bool presolved_is_qubo(const Model *pre) {
    const ModelData *d = pre->data;
    if (d == nullptr || d->num_qnzs <= 0 || d->num_constrs > 0 || d->num_qconstrs > 0 ||
        d->num_bilinear > 0 || d->num_sos > 0 || d->num_gen_constrs > 0 || d->num_nlfunc > 0 ||
        d->num_cones > 0 || d->lin.vtype == nullptr)
        return false;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const char t = d->lin.vtype[j];
        if (t != 'B' && !(t == 'I' && d->lin.lb[j] >= 0.0 && d->lin.ub[j] <= 1.0)) return false;
    }
    return true;
}

// The PSD test of the presolved model's objective: the factor test under
// KEST_PAR_QPSDADJUST 0, else the check that may adjust the diagonal.
int psd_test(MainPresolveRun *R, Model *pre) {
    const PresolvePassTable *P = R->passes;
    ReductionLog *log = R->model->presolve_link.log;
    if (R->env->pv.KEST_PAR_QPSDADJUST == 0) {
        if (P->services.q_psd_factor == nullptr) return 0;
        return P->services.q_psd_factor(pre, R->counter);
    }
    if (P->services.q_psd_check == nullptr) return 0;
    int adjusted = 0;
    KSM_TRY(P->services.q_psd_check(pre, &adjusted, R->counter));
    if (adjusted != 0) {
        if (log != nullptr) {
            log->replaced_model = 1;
            log->q_adjusted = 1;
        }
        KSM_TRY(model_rowwise_sort_entries(pre, pre->data->lin.vtype, R->counter));
    }
    return 0;
}

// The follow-up on the presolved model's quadratic parts: reformulation of
// quadratic constraints, or linearization and the PSD test of a quadratic
// objective.
int quadratic_followup(MainPresolveRun *R) {
    Model *model = R->model;
    const ParamValues &pv = R->env->pv;
    const PresolvePassTable *P = R->passes;
    ReductionLog *log = model->presolve_link.log;
    Model *pre = model->presolve_link.presolved;
    // Reads the presolved model from the link at the time of the call instead of using pre, so it
    // also works on a model that replace_presolved has put there in the meantime.
    const auto reformulate = [&] {
        if (P->services.qc_reformulate == nullptr) return 0;
        return P->services.qc_reformulate(model->presolve_link.presolved, R->restarts_since,
                                          R->restarts_found, R->qobj_to_constr, R->counter);
    };
    if (pre->data->num_qconstrs > 0) return reformulate();
    if (pre->data->num_qnzs <= 0) return 0;
    // Kept from before any linearization for the log entry at the end: with 100 columns here and
    // 130 in the final presolved model, num_qlin_cols becomes 30, the number of trailing columns
    // that linearization added.
    const int32_t cols_before = pre->data->num_vars;
    bool linearized = false;
    if (P->services.q_linearize_model != nullptr) {
        Model *fresh = nullptr;
        KSM_TRY(P->services.q_linearize_model(pre, &fresh, pv.PreQLinearize, R->counter));
        if (fresh != nullptr) {
            KSM_TRY(replace_presolved(R, fresh));
            if (log != nullptr) log->replaced_model = 1;
            linearized = true;
            pre = fresh;
        }
    }
    // A model solved locally has been found non-convex already: it needs
    // no PSD verdict, and one would refuse it.
    const bool local = use_local_nl_solve(model) != 0;
    // If linearization removed every quadratic term there is nothing to test and rc is 0.
    int rc = pre->data->num_qnzs > 0 && !local ? psd_test(R, pre) : 0;
    if (rc == ERR_Q_NOT_PSD) {
        Model *fresh = nullptr;
        // A second try, made when the first linearization produced no model and PreQLinearize does
        // not forbid it. It passes -2 as the mode in place of the parameter. fresh stays null if
        // the service declines, and the code then falls through to the diagonal adjustment.
        if (pv.PreQLinearize != 0 && !linearized && P->services.q_linearize_model != nullptr)
            KSM_TRY(P->services.q_linearize_model(pre, &fresh, -2, R->counter));
        if (fresh != nullptr) {
            // The candidate is tested before it takes the place of the presolved model. If it
            // fails it is destroyed and pre stays in the link untouched, ready for the next
            // remedy; an error other than the PSD verdict ends the function.
            rc = fresh->data->num_qnzs > 0 ? psd_test(R, fresh) : 0;
            if (rc == 0) {
                KSM_TRY(replace_presolved(R, fresh));
                if (log != nullptr) log->replaced_model = 1;
                linearized = true;
            } else {
                model_destroy(&fresh);
                if (rc != ERR_Q_NOT_PSD) return rc;
            }
        }
        if (rc == ERR_Q_NOT_PSD) {
            rc = ERR_Q_NOT_PSD;
            if (pv.KEST_PAR_QPSDADJUST != 0 && pv.PreQLinearize != 0 &&
                P->services.q_diag_adjust != nullptr) {
                int added = 0;
                rc = P->services.q_diag_adjust(pre, &added, R->counter);
                // The appended binaries are dropped again by postsolve.
                if (rc == 0 && log != nullptr) {
                    log->q_adjusted = 1;
                    log->num_qlin_cols += added;
                }
            }
            // Without a reformulation the verdict stands.
            if (rc == ERR_Q_NOT_PSD && P->services.qc_reformulate != nullptr)
                rc = reformulate();
        }
    }
    KSM_TRY(rc);
    if (linearized && log != nullptr)
        log->num_qlin_cols = model->presolve_link.presolved->data->num_vars - cols_before;
    return 0;
}

// Whether substitutions into quadratic terms may have made the presolved
// model's quadratic parts fail their test.
bool q_substitution_suspect(MainPresolveRun *R) {
    const ParamValues &pv = R->env->pv;
    const PresolveModel *pm = R->pm;
    return pv.KEST_PAR_PREQSUBST == -1 && pv.NonConvex <= 1 &&
           (pm->counts.q_subst_obj != 0 || pm->counts.q_subst_qc != 0) &&
           presolve_qconstrs_linearizable_with(R->env, R->pm, R->passes) == 0 &&
           pm->nl.num_funcs == 0 && pm->nl.graph == nullptr && pv.OptimalityTarget != 1;
}

// The working copy of a nonlinear presolved model: a plain copy in the
// presolved model's copy slot, built from the same original and with its
// row-wise matrix.
int make_working_copy(Model *model, Model *pre) {
    Model *copy = nullptr;
    KSM_TRY(copy_model_simple(pre, nullptr, &copy));
    copy->links.original = model;
    const int rc = build_row_matrix(copy);
    if (rc != 0) {
        model_destroy(&copy);
        return rc;
    }
    model_destroy(&pre->links.working_copy);
    pre->links.working_copy = copy;
    return 0;
}

// What follows a successful build.
int after_build(MainPresolveRun *R) {
    Model *model = R->model;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    const PresolvePassTable *P = R->passes;
    PresolveModel *pm = R->pm;
    ReductionLog *log = model->presolve_link.log;
    const MipHooks &mip = model_hooks()->mip;
    if (log != nullptr && mip.has_bound_changes != nullptr && mip.has_bound_changes(model) &&
        P->services.export_tightened_bounds != nullptr) {
        const int32_t *map = nullptr;
        int32_t count = 0;
        KSM_TRY(reduction_log_inverse_col_map(env, log, &map, &count));
        KSM_TRY(reduction_log_col_chains(env, log));
        KSM_TRY(P->services.export_tightened_bounds(env, model, model->data->num_vars, pm->col_lb,
                                                    pm->col_ub, R->counter));
    }
    if (log != nullptr) log->early_stop = R->stop_flag;
    Model *pre = model->presolve_link.presolved;
    if (pre != nullptr) {
        pre->last_presolve.symmetry_count = R->symmetry_count;
        // The presolved model takes its piecewise-linear objective as
        // columns and rows through the pass table's service.  A table
        // without it still expands a model the MIP search will take: the
        // search reads only linear costs (its objective bounds, fixings and
        // pruning miss the pieces).
        int (*expand)(Model *, Model **) = P->services.expand_pwl_objective;
        if (expand == nullptr && model_is_mip_like(pre)) expand = model_convert_pwl_objective;
        if (pre->data->num_pwl_obj_vars > 0 && expand != nullptr) {
            Model *fresh = nullptr;
            KSM_TRY(expand(pre, &fresh));
            if (fresh != nullptr) {
                // The column difference has to be taken before replace_presolved, which destroys
                // pre. Expanding 50 columns to 58 logs 8.
                if (log != nullptr)
                    log->num_pwl_expansion_cols = fresh->data->num_vars - pre->data->num_vars;
                KSM_TRY(replace_presolved(R, fresh));
            }
        }
    }
    pre = model->presolve_link.presolved;
    // Taken before the disaggregation and the quadratic follow-up, so the copy shows the model
    // without their changes. If the follow-up replaces the presolved model, replace_presolved
    // carries the copy over.
    if (pre != nullptr && model_is_nonlinear(pre)) KSM_TRY(make_working_copy(model, pre));
    restore_nonconvex(R);
    pre = model->presolve_link.presolved;
    if (pre != nullptr && P->services.model_has_nlfunc_exprs != nullptr &&
        P->services.model_has_nlfunc_exprs(pre) && P->services.nl_disaggregate_model != nullptr) {
        // The node columns go to the log; without one the model is
        // disaggregated all the same.
        int32_t count = 0;
        int32_t *map = nullptr;
        KSM_TRY(P->services.nl_disaggregate_model(model, pm->nl.reform_count, pm->nl.reform_a,
                                                  pm->nl.reform_b, &count, &map, R->counter));
        // The map belongs to whoever ends up holding it: the log takes it, after its earlier map
        // is freed, and without a log it is freed here.
        if (log != nullptr) {
            env_free(env, log->disagg);
            log->num_disagg = count;
            log->disagg = map;
        } else {
            env_free(env, map);
        }
    }
    if (pre != nullptr && pv.Presolve != 0 && main_dual_on(R) && pv.Symmetry != 0 &&
        P->services.q_factor_record != nullptr && presolved_is_qubo(pre))
        KSM_TRY(P->services.q_factor_record(pre, log, R->counter));
    if (pre != nullptr && pre->data->num_qnzs > 0 && pv.Presolve != 0 &&
        pv.KEST_PAR_QOBJSPLIT != 0 && P->services.q_split_objective != nullptr)
        KSM_TRY(P->services.q_split_objective(pre, log, R->counter));
    // Must follow restore_nonconvex. A suspect model with the automatic -1 is given NonConvex 1
    // for the steps below, and saving -1 again lets main_outcome put it back. A caller's own 0 or
    // 1 is left as it is.
    R->q_suspect = q_substitution_suspect(R) ? 1 : 0;
    if (R->q_suspect && pv.NonConvex == -1) {
        // Until the end of the run.
        R->saved_nonconvex = -1;
        R->nonconvex_saved = 1;
        env->pv.NonConvex = 1;
    }
    if (pre != nullptr) {
        // Marks the stretch in which a failed quadratic test may lead to a retry. An error inside
        // it returns through KSM_TRY before the code is set back to 0, and main_outcome reads the
        // 1 that is left. An error raised after the reset is not a reason to retry.
        R->q_followup_code = 1;
        KSM_TRY(quadratic_followup(R));
        pre = model->presolve_link.presolved;
        if (model_is_qp(pre) && R->qobj_to_constr >= 1 && P->services.qc_reformulate != nullptr)
            KSM_TRY(P->services.qc_reformulate(pre, R->restarts_since, R->restarts_found,
                                               R->qobj_to_constr, R->counter));
        R->q_followup_code = 0;
        pre = model->presolve_link.presolved;
        if (pre->data->num_nlfunc > 0 && P->services.nl_presolved_prepare != nullptr)
            KSM_TRY(P->services.nl_presolved_prepare(pre, R->counter));
        // The envelope rows of the function constraints, beside the
        // McCormick blocks of the reformulation (none for a local solve).
        if (pre->data->num_nlfunc > 0) KSM_TRY(nlfunc_add_relax_rows(pre, R->counter));
        // Recorded after the steps that can still add columns through linearization or
        // reformulation, so that the log agrees with the model that is handed on.
        if (log != nullptr) log->presolved_num_cols = pre->data->num_vars;
        if (R->keep_as_mip && !model_is_mip_like(pre)) pre->data->as_mip = 1;
    }
    return presolve_log_progress(env, pm);
}

// The numerical-issues test after equality aggregation.
int numeric_issues(Model *pre, int *flag) {
    KSM_TRY(presolve_coef_stats(pre));
    const CoefStats *s = pre->coef_stats;
    if (s == nullptr) return 0;
    // The smallest matrix magnitude counts stored zeros; the range test
    // reads nonzero ones only.
    const bool wide = s->min_coef > 0.0 && s->max_coef > 1e12 * s->min_coef;
    *flag = wide || s->max_coef > 1e8 || s->max_bound > 1e9 || s->max_rhs > 1e9 ||
            s->max_obj > 1e9;
    return 0;
}

// Reports the net change, rows added minus rows removed. From 100 original rows, 120 in the
// working model and 50 removed, dr is 20 - 50 = -30, printed as 30 rows removed. If rows shrink
// while columns grow, both lines appear, each with 0 for the part that went the other way.
void log_summary(MainPresolveRun *R) {
    const PresolveModel *pm = R->pm;
    Env *env = R->env;
    const int64_t dr = int64_t(std::max(0, pm->num_rows - pm->load.orig_rows)) - pm->counts.rows_removed;
    const int64_t dc = int64_t(std::max(0, pm->num_cols - pm->load.orig_cols)) - pm->counts.cols_removed;
    if (dr > 0 || dc > 0)
        log_printf(env, "Presolve added %lld rows and %lld columns\n",
                   static_cast<long long>(std::max<int64_t>(0, dr)),
                   static_cast<long long>(std::max<int64_t>(0, dc)));
    if (dr < 0 || dc < 0)
        log_printf(env, "Presolve removed %lld rows and %lld columns\n",
                   static_cast<long long>(std::max<int64_t>(0, -dr)),
                   static_cast<long long>(std::max<int64_t>(0, -dc)));
    // The counts of tightened bounds, modified coefficients and rows made
    // equalities belong to the debug channel, which this build does not
    // write.
    log_printf(env, "Presolve time: %.2fs\n", timer_seconds(&R->overall, R->counter));
}

// The verdict of the reductions as the model's status: a proof of
// infeasibility that used dual arguments holds only with a bounded
// objective, an unbounded verdict only for a model feasible by its bounds.
int map_verdict(const MainPresolveRun *R, int r) {
    const Model *model = R->model;
    const ParamValues &pv = R->env->pv;
    const auto bounded = [&] {
        const double inf = std::min(pv.KEST_PAR_PREINFBND, pv.KEST_PAR_INFBOUND);
        return presolve_objective_bounded(model, inf) ? KSM_INFEASIBLE : KSM_INF_OR_UNBD;
    };
    if (r == KSM_INF_OR_UNBD || (r == KSM_INFEASIBLE && main_dual_on(R))) return bounded();
    if (r == KSM_UNBOUNDED)
        return presolve_model_trivially_feasible(model) ? KSM_UNBOUNDED : bounded();
    return r;
}

// Separates outcomes from errors: these codes leave main_outcome through *status with a return
// value of 0, any other nonzero code is returned as an error with *status 0.
bool is_status(int r) {
    return r == KSM_INFEASIBLE || r == KSM_INF_OR_UNBD || r == KSM_UNBOUNDED ||
           r == KSM_TIME_LIMIT || r == KSM_INTERRUPTED || r == KSM_WORK_LIMIT ||
           r == KSM_MEM_LIMIT;
}

// Every path ends here.
int main_outcome(MainPresolveRun *R, int *status, int *q_retry, int *numeric_retry) {
    Model *model = R->model;
    Env *env = R->env;
    int r = R->code;
    restore_work_kind(R);
    timer_stop(&R->overall, R->counter);
    ReductionLog *log = model->presolve_link.log;
    if (log != nullptr) log->status = r;
    restore_nonconvex(R);
    if ((r == ERR_Q_NOT_PSD || r == ERR_QCP_EQUALITY_CONSTRAINT) &&
        R->q_followup_code && R->q_suspect)
        *q_retry = 1;
    Model *pre = model->presolve_link.presolved;
    // Made just for a successful run that aggregated equalities. If the statistics cannot be
    // computed, the error becomes the run's result and the presolved model is dropped below.
    if (r == 0 && pre != nullptr && R->eq_aggregated) r = numeric_issues(pre, numeric_retry);
    if (R->pm != nullptr) {
        if (env->pv.Presolve != 0) log_summary(R);
        model->last_presolve.work = timer_elapsed(&R->overall, R->counter);
        model->last_presolve.seconds = timer_seconds(&R->overall, R->counter);
    }
    presolve_callback_detach(env, &R->callback);
    presolve_model_free(env, &R->pm);
    // A run with a nonzero result hands on no presolved model. The reduction log stays in the link
    // and carries the status.
    if (r != 0) {
        model_destroy(&model->presolve_link.presolved);
        r = map_verdict(R, r);
    }
    if (is_status(r)) {
        *status = r;
        return 0;
    }
    *status = 0;
    return r;
}

}  // namespace

// Allocates the run record zeroed, runs the phases and always closes with main_outcome once the
// record exists. Null output pointers are replaced by local dummies, so the code below writes
// through them without tests; the three outputs are 0 even when an argument is refused.
int presolve_main_with(Model *model, int probe_level, MipSearch *search, int keep_as_mip,
                       WorkCounter *counter, int *status, int *q_retry, int *numeric_retry,
                       const PresolvePassTable *passes) {
    int ignored_status = 0, ignored_q = 0, ignored_numeric = 0;
    if (status == nullptr) status = &ignored_status;
    if (q_retry == nullptr) q_retry = &ignored_q;
    if (numeric_retry == nullptr) numeric_retry = &ignored_numeric;
    *status = 0;
    *q_retry = 0;
    *numeric_retry = 0;
    if (model == nullptr || model->env == nullptr || passes == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    WorkCounter local;
    MainPresolveRun *R = static_cast<MainPresolveRun *>(
        env_calloc(model->env, 1, sizeof(MainPresolveRun)));
    if (R == nullptr) return ERR_OUT_OF_MEMORY;
    R->model = model;
    R->env = model->env;
    R->search = search;
    R->counter = work_counter_or_local(counter, &local);
    R->passes = passes;
    R->keep_as_mip = keep_as_mip;
    R->probe_level = probe_level;
    R->code = main_start(R);
    if (R->code == 0) {
        // MAIN_LEAVE from main_setup skips the cycles and the finishing passes but still goes on
        // to the clean-up and the build. After main_cycles both MAIN_ON and MAIN_LEAVE lead into
        // the finishing passes. MAIN_STOP skips the build, and main_outcome works from the code
        // held in R->code.
        MainFlow flow = main_setup(R);
        if (flow == MAIN_ON) {
            flow = main_cycles(R);
            if (flow == MAIN_ON || flow == MAIN_LEAVE) flow = finishing_passes(R);
        }
        if (flow != MAIN_STOP) {
            R->code = cleanup_steps(R);
            if (R->code == 0) R->code = after_build(R);
        }
    }
    const int rc = main_outcome(R, status, q_retry, numeric_retry);
    env_free(model->env, R);
    return rc;
}

// Runs with the default pass table; presolve_main_with takes any other one, and its null checks
// cover both entries.
int presolve_main(Model *model, int probe_level, MipSearch *search, int keep_as_mip,
                  WorkCounter *counter, int *status, int *q_retry, int *numeric_retry) {
    return presolve_main_with(model, probe_level, search, keep_as_mip, counter, status, q_retry,
                              numeric_retry, presolve_pass_table());
}
