// The pass table of this build (presolve_passes.h): the rows of the
// passes that exist, with their exec functions, and the services of the
// working model, the presolved model and the solvers the loops ask for.
// The rows of the passes not built yet (the nonlinear passes, most
// quadratic passes and the rest) have no exec, and the loops run without
// them; so do the slots of the services not built
// (sifting and most services on the presolved model).
//
// The build of the presolved model hands the result over on the model's
// link (presolved_model_build, presolved_model_get).  A large pure network
// the loader hands to the network simplex is marked for the LP driver's
// network simplex (network_simplex_handover).
#include "model/derived_models.h"
#include "model/model.h"
#include "model/linearized_model.h"
#include "model/model_hooks.h"
#include "model/nlfunc.h"
#include "presolve/aggregation/aggregator.h"
#include "presolve/aggregation/equality_aggregation.h"
#include "presolve/aggregation/equation_aggregator.h"
#include "presolve/aggregation/modular_substitution.h"
#include "presolve/cliques/clause_covers.h"
#include "presolve/cliques/clique_disaggregation.h"
#include "presolve/cliques/clique_extension.h"
#include "presolve/cliques/clique_merge.h"
#include "presolve/cliques/clique_rows.h"
#include "presolve/cliques/clique_subsumption.h"
#include "presolve/cliques/transitive_reduction.h"
#include "presolve/dependent/dependent_rows.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/driver/presolve_search_support.h"
#include "presolve/genconstr/genconstr_translate.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/dual_fixing.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolve_load.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/nldisagg/nl_disaggregate.h"
#include "presolve/lp/derived_bounds.h"
#include "presolve/lp/lp_aggregate.h"
#include "presolve/lp/lp_col_passes.h"
#include "presolve/lp/lp_dual_bounds.h"
#include "presolve/lp/lp_implied_bounds.h"
#include "presolve/lp/lp_row_passes.h"
#include "presolve/lp/lp_single_col_duals.h"
#include "presolve/lp/lp_two_rows.h"
#include "presolve/mip/bound_tightening.h"
#include "presolve/mip/bound_to_binary.h"
#include "presolve/mip/coef_tightening.h"
#include "presolve/mip/column_projection.h"
#include "presolve/mip/connected_components.h"
#include "presolve/mip/dominated_cols.h"
#include "presolve/mip/dual_redundant_rows.h"
#include "presolve/mip/dual_slack.h"
#include "presolve/mip/implied_integers.h"
#include "presolve/mip/integer_equalities.h"
#include "presolve/mip/main_dual_bounds.h"
#include "presolve/mip/main_small_passes.h"
#include "presolve/nlforms/nl_presolve_step.h"
#include "presolve/nlforms/nl_reform.h"
#include "presolve/nlforms/nl_store_funcs.h"
#include "presolve/mip/mod_k_reduction.h"
#include "presolve/mip/one_row_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/mip/parity_rows.h"
#include "presolve/mip/pendant_blocks.h"
#include "presolve/mip/pwl_objective.h"
#include "presolve/mip/repair_cost_fixing.h"
#include "presolve/mip/singleton_cols.h"
#include "presolve/mip/singleton_dual_reductions.h"
#include "presolve/mip/small_model_enum.h"
#include "presolve/mip/sos_reformulate.h"
#include "presolve/mip/sos_semicont.h"
#include "presolve/mip/stored_solution_proof.h"
#include "presolve/mip/subsumed_rows.h"
#include "presolve/mip/two_row_implied.h"
#include "presolve/mip/two_rows.h"
#include "presolve/mip/vub_lift.h"
#include "presolve/mip/vub_merge.h"
#include "presolve/parallel/parallel_objects.h"
#include "presolve/probing/binary_probing.h"
#include "presolve/probing/presolve_aux.h"
#include "presolve/probing/probe_driver.h"
#include "presolve/quadratic/presolve_psd_tests.h"
#include "presolve/quadratic/q_factor_record.h"
#include "presolve/quadratic/q_factor_work.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve/quadratic/qc_product_subst.h"
#include "presolve/quadratic/qc_reduction_round.h"
#include "presolve/quadratic/qcp_chain.h"
#include "presolve/quadratic/qobj_expand_integers.h"
#include "presolve/quadratic/qobj_reductions.h"
#include "presolve/quadratic/reform_driver.h"
#include "presolve/sparsify/common_sums.h"
#include "presolve/sparsify/equality_subtraction.h"
#include "presolve/sparsify/nonzero_cancel.h"
#include "presolve/sparsify/row_patterns.h"
#include "presolve/sparsify/sparsify.h"
#include "presolve/symmetry/complement_binaries.h"
#include "presolve/symmetry/presolve_symmetry.h"
#include "presolve/symmetry/symmetric_merge.h"
#include "runtime/errors.h"

namespace {

// ---- The services ----

// The LP loop works on the array form unless the model kept only the
// linked one (an LP with SOS constraints); each primitive goes to its twin
// of the form that is current.
bool arrays_current(const PresolveModel *pm) {
    // The array form counts as current when its mode is nonzero and both start arrays exist; if
    // one of the three fails, the services below use the linked twin. The test is made at each
    // call, so a change of form between two calls takes effect at once.
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.col_start != nullptr;
}

// Both twins get the same row list, so a caller need not know which form is current. The return
// value is 0 in either case: whatever a twin may report does not reach the caller through this
// slot.
int row_activity(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows) {
    if (arrays_current(pm))
        presolve_refresh_row_activity(pm, env, n, rows);
    else
        presolve_compute_row_activity(pm, env, n, rows);
    return 0;
}

// The twins take the same arguments in the same order and the chosen one's code is handed back
// unchanged. A change to one twin's meaning of mode or of the return code has to be made in the
// other as well, since the caller cannot tell which one ran.
int fix_col(Env *env, PresolveModel *pm, int32_t j, double value, double inf, int mode) {
    return arrays_current(pm) ? presolve_fix_col(env, pm, j, value, inf, mode)
                              : presolve_fix_col_with_q(env, pm, j, value, inf, mode);
}

int col_dual_fix(Env *env, PresolveModel *pm, int32_t j, double inf, double opt_tol) {
    return arrays_current(pm) ? presolve_lp_dual_fix_col(env, pm, j, inf, opt_tol)
                              : presolve_dual_fix_col(env, pm, j, inf, opt_tol);
}

// A large pure network goes to the network simplex of the LP driver: the
// model's data is marked as a network and presolve stops, so that the
// driver hands the model as it is to the network simplex.
int network_simplex_handover(Model *model, WorkCounter *) {
    // The mark goes on the model's own data, not on the working model. Nothing is solved here and
    // no work is charged, as the counter is unused; the 0 says just that the handover raised no
    // error.
    model->data->structure_code = 8;
    return 0;
}

// The linearized model of the presolved model's quadratic objective; the
// convexity test's factor is not handed on.
int q_linearize_service(Model *presolved, Model **out, int mode, WorkCounter *counter) {
    // The two null arguments are the outputs this slot has no place for. The wrapper exists to fit
    // qp_linearize to the slot's four parameters, and the code and *out come straight from it.
    return qp_linearize(presolved, out, nullptr, nullptr, mode, counter);
}

// Slots that are not assigned here stay null, so a caller has to test a slot before using it, as
// presolve_qconstrs_linearizable_with does. Being constexpr, the function can store just constants
// such as function addresses. A choice that depends on the model therefore belongs inside a
// wrapper like fix_col or row_activity, which makes it when called.
constexpr PresolveServices build_services() {
    PresolveServices s{};
    s.load = presolve_model_load;
    s.alloc_aux = presolve_alloc_aux;
    s.build = presolved_model_build;
    s.presolved_get = presolved_model_get;
    // A presolved model with a piecewise-linear objective gets its pieces as
    // columns and rows (binaries where the function is not convex) for the
    // solvers that read linear costs only: always after the main presolve,
    // after the LP presolve for the barrier, PDHG and the NL barrier.
    s.expand_pwl_objective = model_convert_pwl_objective;
    s.rank_probe_cols = presolve_rank_probe_cols;
    s.copy_root_vectors = presolve_copy_root_vectors;
    s.rescale_encoding_rows = presolve_rescale_encoding_rows;
    s.export_tightened_bounds = presolve_export_tightened_bounds;
    s.network_simplex = network_simplex_handover;
    // Two slots serve row activities. This one goes straight to the computation on the linked
    // form, while row_activity_arrays goes through the wrapper above that checks which form is
    // current. Code that may be working on the array form needs the second.
    s.row_activity = presolve_compute_row_activity;
    s.row_activity_arrays = row_activity;
    s.purge_deleted = presolve_purge_deleted_nonzeros;
    s.compact_nodes = presolve_compact_nodes;
    s.fix_col = fix_col;
    s.col_dual_fix = col_dual_fix;
    s.worklist_select_set = presolve_worklist_set_current;
    s.worklist_get_set = presolve_worklist_current_set;
    s.reset_pending = presolve_reset_pending;
    s.take_pending_rows = presolve_take_pending_rows;
    s.pending_cols = presolve_pending_cols;
    s.probing_wanted = presolve_probing_wanted;
    s.snap_rhs_integral = presolve_snap_rhs;
    s.snap_cols_integral = presolve_snap_col_data;
    s.q_psd_factor = presolve_q_psd_factor;
    s.q_linearize_model = q_linearize_service;
    s.q_psd_check = presolve_q_psd_check;
    s.lp_q_psd_check = presolve_lp_q_psd_check;
    s.q_factor_substitute = presolve_q_factor_substitute;
    s.q_diag_adjust = presolve_qobj_expand_integers;
    s.q_factor_record = presolve_q_factor_record;
    s.qc_linearizable_one = qconstr_eq_nonlinearizable;
    s.qc_reformulate = presolve_reformulate_presolved;
    s.q_split_objective = qobj_split;
    s.model_has_nlfunc_exprs = model_has_nlfunc_exprs;
    s.nl_disaggregate_model = nl_disaggregate_model;
    return s;
}

// ---- The passes ----

// The exec of a pass that takes the working model and the environment
// (in either order), and of one that also watches its group's timer.
template <int (*F)(PresolveModel *, Env *)>
int exec_pm_env(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // Each exec in this table ends in presolve_pass_report. Its return value is therefore 0 or an
    // error code, and a status that ends presolve, such as infeasible, travels in the outcome. A
    // new exec that returned the raw status would make presolve_pass_run treat an infeasible model
    // as an error. F is a template argument, so every pass gets its own plain function whose
    // address can stand in the constexpr table.
    return presolve_pass_report(F(c->pm, c->env), o);
}

template <int (*F)(Env *, PresolveModel *)>
int exec_env_pm(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The twin of exec_pm_env for passes that take the environment first. Choosing the wrong one
    // of the two does not compile, because the parameter types of F are part of the template.
    return presolve_pass_report(F(c->env, c->pm), o);
}

template <int (*F)(PresolveModel *, Env *, Timer *)>
int exec_pm_env_timer(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The timer comes from the call, and presolve_pass_call does not set it. The loop has to store
    // its group's timer there before it runs a pass through this template or the next one.
    return presolve_pass_report(F(c->pm, c->env, c->timer), o);
}

template <int (*F)(Env *, PresolveModel *, Timer *)>
int exec_env_pm_timer(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(F(c->env, c->pm, c->timer), o);
}

// Every general constraint rewritten into columns, rows, SOS and quadratic
// constraints, or handed on as a function constraint.
int exec_genconstr_translate(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The model is read from the working model, not from c->model. presolve_pass_call sets both to
    // the same pointer, so they differ only if a caller replaces c->model afterwards.
    return presolve_pass_report(presolve_translate_genconstrs(c->env, c->pm->model, c->pm), o);
}

// The nonlinear store's constraints and objective as function
// constraints, after the repair of their columns' domains.
int nl_store_steps(const PresolvePassCall *c) {
    // The repair comes first because the rewrite reads the columns' domains as the repair leaves
    // them. If KSM_TRY leaves here with a code, the rewrite is not run. The raw code goes to
    // exec_nl_store, which passes it through presolve_pass_report; that is why the two steps sit
    // in a function of their own rather than in the exec, where KSM_TRY would bypass the report.
    KSM_TRY(presolve_nl_domain_repair(c->env, c->pm, c->counter));
    return presolve_nl_to_funcs(c->env, c->pm, c->counter);
}

int exec_nl_store(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(nl_store_steps(c), o);
}

// The function constraints that are linear, quadratic or (flag 1)
// univariate in those forms.
int exec_nl_reform(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(nl_reform_presolved(c->env, c->pm, c->flag, c->counter), o);
}

// The nonlinear step: the graph passes, the propagation through the
// function constraints (flag 1) and the rewrites of their list.
int exec_nl_passes(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The values since and found are handed on as the loop set them; nothing in this file fills
    // them, so they keep the defaults of presolve_pass_call unless the caller stores its own.
    return presolve_pass_report(
        presolve_nl_passes(c->env, c->pm, c->since, c->found, c->flag, c->counter), o);
}

int exec_nl_graph_build(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(nl_graph_build(c->env, c->pm, c->counter), o);
}

int exec_nl_graph_to_funcs(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(nl_graph_to_funcs(c->env, c->pm, c->counter), o);
}

// The congruences modulo mode (2, 3 or 5); flag 1 without a MIP search.
int exec_mod_k(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // Here flag goes before mode, while exec_parallel_objects and exec_sparsify pass mode first.
    // Both are plain numbers, so a swap would compile and run the reduction with the flag as its
    // modulus.
    return presolve_pass_report(
        presolve_mod_k_reduction(c->env, c->pm, c->flag, c->mode, c->counter), o);
}

int exec_empty_free_rows(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The twin is chosen by the calling loop, not by the form of the matrix as in fix_col. Any
    // loop value other than PRESOLVE_LOOP_LP takes the linked version, so a call must name the one
    // loop it comes from; PRESOLVE_LOOP_BOTH is meant for the table rows and would land in the
    // linked branch.
    return presolve_pass_report(c->loop == PRESOLVE_LOOP_LP
                                    ? presolve_lp_empty_free_rows(c->pm, c->env)
                                    : presolve_drop_empty_free_rows_linked(c->pm, c->env),
                                o);
}

int exec_redundant_rows(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(c->loop == PRESOLVE_LOOP_LP
                                    ? presolve_lp_implied_redundant_rows(c->pm, c->env)
                                    : presolve_redundant_rows_linked(c->pm, c->env),
                                o);
}

int exec_singleton_rows(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The row list and the removed count belong to the linked version. In the LP loop c->n and
    // c->rows are ignored and o->removed keeps what the caller had in it, so an LP caller must not
    // read it as the pass's result.
    return presolve_pass_report(
        c->loop == PRESOLVE_LOOP_LP
            ? presolve_lp_singleton_rows(c->pm, c->env)
            : presolve_singleton_rows_linked(c->pm, c->env, c->n, c->rows, &o->removed),
        o);
}

int exec_dual_bounds(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(c->loop == PRESOLVE_LOOP_LP ? presolve_lp_dual_bounds(c->pm, c->env)
                                                            : presolve_dual_bounds(c->pm, c->env),
                                o);
}

int exec_dependent_rows(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The mode decides which of the two uses is meant, inside the cycles or after them, and the
    // group's timer bounds the work. Both loops share this one function, unlike the row passes
    // above that have a twin for each loop.
    return presolve_pass_report(
        presolve_dependent_rows(c->pm, c->env, c->timer, c->mode, c->counter), o);
}

int exec_parallel_objects(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(
        presolve_parallel_objects(c->pm, c->env, c->timer, c->mode, c->flag, c->restarts), o);
}

int exec_sparsify(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The pass's two plain numbers travel in mode and flag, in this order; they fill the places
    // that the slot type sparsify calls a and b.
    return presolve_pass_report(presolve_sparsify(c->pm, c->env, c->timer, c->mode, c->flag), o);
}

int exec_symmetry(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // A detection that stops because the presolve's work budget is used
    // up has left the stop state set (the pass limit -1), from which the
    // loop goes to its finish as after any pass that met the budget; it is
    // no error of the presolve.  Only the main loop merges the cells.
    const int rc =
        presolve_symmetry(c->env, c->pm, c->factor, c->limit, c->work_limit, c->flag, &o->count);
    // Without this mapping -1 would count as a status, since it lies below ERR_OUT_OF_MEMORY, and
    // presolve_pass_report would turn it into PRESOLVE_PASS_STOPPED. As 0 it leaves the result to
    // the comparison of the counts, so merges made before the stop are still seen as a reduction.
    // Other codes pass unchanged.
    return presolve_pass_report(rc == -1 ? 0 : rc, o);
}

// The round over the quadratic constraints: the bound copies, the
// linearizing switch (flag) and the aggregation count (restarts).
int exec_reduction_round(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(
        presolve_reduction_round(c->env, c->pm, c->lower, c->upper, c->flag, c->restarts), o);
}

// The product substitution that runs just before the presolved model is
// built.
int exec_qconstr_product_subst(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The work is charged to the working model's own counter instead of c->counter. The two are
    // the same pointer when the call was made by presolve_pass_call and the caller has not
    // replaced it.
    return presolve_pass_report(presolve_qconstr_product_subst(c->env, c->pm, c->pm->work), o);
}

int exec_tiny_entries(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The call's mode selects the variant of the pass. Rows and tiny entries are handled by the
    // one function, so this row of the table stands for both reductions.
    return presolve_pass_report(presolve_lp_redundant_rows(c->pm, c->env, c->mode), o);
}

// work_limit: the value limit (capacity times items); time_limit: the
// work limit of the knapsack tables.
int exec_one_row_model(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(
        presolve_solve_one_row(c->env, c->pm, c->work_limit, c->time_limit), o);
}

// The larger models are tried after enough nodes of the root search, whose
// count the search's view gives; the search follows the enumeration
// through its status tests, node lines and bounds.  A system that no relaxation solves
// switches the search's solution-based reductions off.
int exec_enumerate_small(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // Without a search, or without the hook that shows its state, the node count stays 0. The
    // enumeration then sees a search that has explored nothing and judges the model's size on that
    // basis.
    double explored = 0.0;
    if (c->search != nullptr && model_hooks()->mip.presolve_view != nullptr) {
        MipPresolveView view{};
        model_hooks()->mip.presolve_view(c->search, &view);
        explored = view.explored_nodes;
    }
    int32_t no_solution = 0;
    const int rc =
        presolve_enumerate_small_model(c->env, c->pm, c->search, explored, &no_solution, c->counter);
    // The switch needs a run that ended with 0: after an error or a status that ends presolve, the
    // search is left as it was. It acts on the search and not on the working model, so the counts
    // do not show it and the pass may still be reported as having found nothing.
    if (rc == 0 && no_solution != 0 && c->search != nullptr &&
        model_hooks()->mip.presolve_solution_reduction_off != nullptr)
        model_hooks()->mip.presolve_solution_reduction_off(c->search);
    return presolve_pass_report(rc, o);
}

int exec_lp_two_rows(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_lp_two_rows(c->pm, c->env, c->mode), o);
}

int exec_aggregate(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_aggregate(c->pm, c->env, c->search), o);
}

int exec_aggregate_equalities(const PresolvePassCall *c, PresolvePassOutcome *o) {
    int aggregated = 0;
    const int rc = presolve_aggregate_equalities(c->pm, c->env, &aggregated);
    // The count holds the flag that aggregate_equalities sets, not a number of rows. It is stored
    // before the report, so the caller gets it also when the pass returns an error or ends
    // presolve.
    o->count = aggregated;
    return presolve_pass_report(rc, o);
}

int exec_cancel_rows(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_cancel_rows(c->pm, c->env, c->mode, c->timer), o);
}

int exec_cancel_cols(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_cancel_cols(c->pm, c->env, c->mode, c->timer), o);
}

int exec_clique_extend(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_clique_extend(c->pm, c->env, c->timer, c->mode), o);
}

int exec_dual_to_binary(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_dual_to_binary(c->pm, c->env, c->counter), o);
}

int exec_infinite_bounds(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // Both limits come from the environment's parameters at the time of the call, so the loop
    // passes nothing for them. The same infinity parameter is handed to the semi-continuous and
    // the SOS pass below; the three have to agree on which bounds count as infinite.
    return presolve_pass_report(presolve_tighten_from_implied_bounds(
                                    c->pm, c->env->pv.KEST_PAR_INFBOUND, c->env->pv.FeasibilityTol),
                                o);
}

int exec_two_rows(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_two_rows(c->pm, c->env, c->timer, c->mode), o);
}

int exec_aggregate_qsubst(const PresolvePassCall *c, PresolvePassOutcome *o) {
    int out = 0;
    const int rc = presolve_aggregate_equation_map(c->pm, c->env, c->flag, c->n, c->rows, &out);
    // For the two aggregators with an out argument, count carries a result and not a number of
    // reductions: a nonzero value ends presolve. presolve_pass_run does not look at it, so the
    // loop has to test count itself after the run, even when the outcome says that the pass
    // reduced the model.
    o->count = out;
    return presolve_pass_report(rc, o);
}

int exec_aggregate_quick(const PresolvePassCall *c, PresolvePassOutcome *o) {
    int out = 0;
    // Works on the pending equality rows by itself, so c->n and c->rows are not used here, in
    // contrast to exec_aggregate_qsubst, which takes its rows from the call.
    const int rc = presolve_aggregate_pending_equalities(c->pm, c->env, c->flag, &out);
    o->count = out;
    return presolve_pass_report(rc, o);
}

int exec_merge_symmetric_cols(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The caller must supply the symmetry record in the call, as presolve_pass_call does not set
    // it. The flag says whether the row activities are kept up to date during the merge. The pass
    // writes the number of columns substituted directly into the outcome's count.
    return presolve_pass_report(
        presolve_merge_symmetric_cols(c->pm, c->env, c->symmetry, c->flag, &o->count), o);
}

int exec_connected_components(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_connected_components(c->pm, c->env, c->timer, &o->count),
                                o);
}

int exec_semicont(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(
        presolve_semicont_presolve(c->env, c->pm, c->env->pv.KEST_PAR_INFBOUND), o);
}

int exec_sos(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_sos_presolve(c->env, c->pm, c->env->pv.KEST_PAR_INFBOUND),
                                o);
}

int exec_coef_tighten_quick(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The rows it examined are of no use to the loop.
    presolve_tighten_coefs(c->pm, c->env);
    return presolve_pass_report(0, o);
}

// The SOS reformulation; flag 1 after a restart of the tree search.
int exec_sos_reformulate(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_sos_reformulate(c->env, c->pm, c->flag, c->counter), o);
}

int exec_bigm_rows_to_sos1(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_bigm_rows_to_sos1(c->env, c->pm, c->counter), o);
}

int exec_sos1_bound_rows(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_sos1_bound_rows(c->env, c->pm, c->counter), o);
}

int exec_qobj_binarize_free_cols(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_qobj_binarize_free_cols(c->env, c->pm, c->counter), o);
}

int exec_lift_vubs(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(presolve_lift_vubs(c->pm, c->env, c->counter), o);
}

int exec_probe_implications(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The call's mode is the probing level here; the pass has no mode of its own. exec_probing
    // below uses the field in the same way.
    return presolve_pass_report(presolve_probe_binaries(c->pm, c->env, c->timer, c->mode), o);
}

int exec_probing(const PresolvePassCall *c, PresolvePassOutcome *o) {
    // The four options are handed on by position and mean nothing to this file. They, the search
    // and the timer have to be set by the caller, while model, working model and environment come
    // from presolve_pass_call.
    return presolve_pass_report(
        presolve_probe_pass(c->model, c->search, c->pm, c->env, c->timer, c->mode, c->options[0],
                            c->options[1], c->options[2], c->options[3]),
        o);
}

// Stores one row at the index given by its id, so the order of the calls in build_table has no
// effect on the table. Two calls with one id would leave the second row without any message. An id
// for which no call is made keeps an entry with a null exec. Since the table is evaluated as a
// constant, an index beyond the array stops the build instead of writing past its end.
constexpr void row(PresolvePassTable &t, PresolvePassId id, const char *name,
                   PresolvePassFrequency frequency, uint32_t loops, PresolvePassExec exec) {
    // The id is the row's place in the table.
    t.passes[id] = PresolvePass{name, int32_t(id), frequency, loops, exec};
}

constexpr PresolvePassTable build_table() {
    // Starts from an empty table, so an id without a row below has neither name nor exec. To add a
    // pass, give it an id, an exec that reports through presolve_pass_report, and a row here. The
    // frequency is a note for the loops: presolve_pass_run keeps no record of earlier runs, so a
    // pass marked PRESOLVE_FREQ_ONCE runs again whenever a loop calls it again.
    PresolvePassTable t{};
    t.services = build_services();
    row(t, PRESOLVE_PASS_EMPTY_FREE_ROWS, "empty and free rows", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_BOTH, exec_empty_free_rows);
    row(t, PRESOLVE_PASS_REDUNDANT_ROWS, "redundant rows", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_BOTH, exec_redundant_rows);
    row(t, PRESOLVE_PASS_SINGLETON_ROWS, "singleton rows", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_BOTH, exec_singleton_rows);
    row(t, PRESOLVE_PASS_DUAL_BOUNDS, "dual bounds", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_BOTH,
        exec_dual_bounds);
    // Dependent rows and symmetry run at the start of each outer cycle of
    // the main loop, and dependent rows once more among its finishing passes.
    row(t, PRESOLVE_PASS_DEPENDENT_ROWS, "dependent rows", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_BOTH, exec_dependent_rows);
    row(t, PRESOLVE_PASS_PARALLEL_OBJECTS, "parallel rows and columns", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_BOTH, exec_parallel_objects);
    row(t, PRESOLVE_PASS_SPARSIFY, "sparsify", PRESOLVE_FREQ_ONCE, PRESOLVE_LOOP_BOTH,
        exec_sparsify);
    // The exec is shared by both loops without a twin, so the function behind it has to cope with
    // the working model of either one.
    row(t, PRESOLVE_PASS_Q_EMPTY_COLS, "quadratic empty columns", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_BOTH, exec_env_pm<presolve_qobj_fix_separable_cols>);
    row(t, PRESOLVE_PASS_REDUCTION_ROUND, "quick reduction round", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_BOTH, exec_reduction_round);
    row(t, PRESOLVE_PASS_SYMMETRY, "symmetry", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_BOTH,
        exec_symmetry);
    // From here to the bound propagation the rows belong to the LP loop alone, and those after it
    // to the main loop alone. A call that names the other loop is turned away by
    // presolve_pass_present and ends as PRESOLVE_PASS_DID_NOT_RUN.
    row(t, PRESOLVE_PASS_SMALL_RANGE_COLS, "columns of tiny range", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_LP, exec_pm_env<presolve_lp_small_range_cols>);
    row(t, PRESOLVE_PASS_DOMINATED_SINGLETONS, "dominated singleton columns",
        PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_LP, exec_pm_env<presolve_lp_dominated_singletons>);
    row(t, PRESOLVE_PASS_TINY_ENTRIES, "redundant rows and tiny entries", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_LP, exec_tiny_entries);
    row(t, PRESOLVE_PASS_LP_COLS, "column pass", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_LP,
        exec_pm_env<presolve_lp_cols>);
    row(t, PRESOLVE_PASS_FORCING_ROWS, "forcing rows", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_LP,
        exec_pm_env<presolve_lp_forcing_rows>);
    row(t, PRESOLVE_PASS_EMPTY_COLS, "empty columns", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_LP,
        exec_pm_env<presolve_lp_empty_cols>);
    row(t, PRESOLVE_PASS_IMPLIED_DUAL, "implied dual bounds", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_LP, exec_env_pm<presolve_lp_implied_dual>);
    row(t, PRESOLVE_PASS_LP_ROWS_TO_EQUALITIES, "LP rows to equalities", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_LP, exec_pm_env<presolve_lp_rows_to_equalities>);
    // The id and the function have different names; the row's text and the exec tell what runs,
    // which is the chain substitution over homogeneous equalities.
    row(t, PRESOLVE_PASS_SQUARE_FREE_SYSTEM, "homogeneous equality chains",
        PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_LP, exec_pm_env<presolve_qcp_chain_substitution>);
    row(t, PRESOLVE_PASS_LP_AGGREGATE, "aggregation", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_LP,
        exec_pm_env<presolve_lp_aggregate>);
    row(t, PRESOLVE_PASS_DERIVED_BOUNDS, "derived bounds", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_LP, exec_pm_env<presolve_derived_bounds>);
    row(t, PRESOLVE_PASS_LP_TWO_ROWS, "two-row redundancy", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_LP, exec_lp_two_rows);
    row(t, PRESOLVE_PASS_BOUND_PROPAGATION, "bound propagation", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_LP, exec_pm_env<presolve_lp_propagate_bounds>);
    row(t, PRESOLVE_PASS_SINGLETON_COLS, "singleton columns", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_singleton_cols>);
    row(t, PRESOLVE_PASS_TIGHTEN_BOUNDS, "bound tightening", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_bound_tightening>);
    row(t, PRESOLVE_PASS_AGGREGATE, "aggregator", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP,
        exec_aggregate);
    row(t, PRESOLVE_PASS_AGGREGATE_EQUALITIES, "equality aggregation", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_aggregate_equalities);
    row(t, PRESOLVE_PASS_CANCEL_ROWS, "row cancellation", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_cancel_rows);
    row(t, PRESOLVE_PASS_CANCEL_COLS, "column cancellation", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_cancel_cols);
    row(t, PRESOLVE_PASS_CLIQUE_SUBSUMPTION, "clique subsumption", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env_timer<presolve_clique_subsumption>);
    row(t, PRESOLVE_PASS_SUBSUMED_ROWS, "subsumed rows", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env_timer<presolve_subsumed_rows>);
    row(t, PRESOLVE_PASS_CLIQUE_ROWS, "clique rows", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP,
        exec_pm_env_timer<presolve_clique_rows>);
    row(t, PRESOLVE_PASS_CLIQUE_EXTEND, "clique extension", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_clique_extend);
    row(t, PRESOLVE_PASS_CLAUSE_COVERS, "clause covers", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env_timer<presolve_clause_covers>);
    row(t, PRESOLVE_PASS_DOMINATED_COLS, "dominated columns", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env_timer<presolve_dominated_cols>);
    row(t, PRESOLVE_PASS_DUAL_SLACK, "dual slack", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP,
        exec_pm_env<presolve_dual_slack>);
    row(t, PRESOLVE_PASS_DUAL_TO_BINARY, "columns at a bound to binaries",
        PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP, exec_dual_to_binary);
    row(t, PRESOLVE_PASS_ENUMERATE_SMALL, "small-model enumeration", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_enumerate_small);
    row(t, PRESOLVE_PASS_ROWS_TO_EQUALITIES, "rows made equalities", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_rows_to_equalities_pass>);
    row(t, PRESOLVE_PASS_IMPLIED_INTEGERS, "implied integers", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_implied_int_scaling>);
    row(t, PRESOLVE_PASS_INFINITE_BOUNDS, "bounds from implied bounds", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_infinite_bounds);
    row(t, PRESOLVE_PASS_ONE_ROW_MODEL, "one-row model", PRESOLVE_FREQ_ONCE, PRESOLVE_LOOP_MIP,
        exec_one_row_model);
    row(t, PRESOLVE_PASS_PARTIAL_OBJECTIVE, "partial objective", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_partial_objective>);
    row(t, PRESOLVE_PASS_TWO_ROWS, "two-row reductions", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_two_rows);
    row(t, PRESOLVE_PASS_XOR_ROWS, "parity rows", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP,
        exec_env_pm<presolve_xor_rows>);
    row(t, PRESOLVE_PASS_SWITCHED_ROWS, "switched rows", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_switched_rows>);
    row(t, PRESOLVE_PASS_AGGREGATE_QSUBST, "aggregation into quadratic terms",
        PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP, exec_aggregate_qsubst);
    row(t, PRESOLVE_PASS_AGGREGATE_QUICK, "quick aggregation", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_aggregate_quick);
    // A row with a null exec keeps its id, name and loop, but running it gives
    // PRESOLVE_PASS_DID_NOT_RUN and takes no snapshot. The loop can thus call every id in the same
    // way. The same holds for the other rows below that end in nullptr.
    row(t, PRESOLVE_PASS_AGGREGATE_SEARCH, "aggregation of the search's candidates",
        PRESOLVE_FREQ_ONCE, PRESOLVE_LOOP_MIP, nullptr);
    row(t, PRESOLVE_PASS_SUBSTITUTE, "substitution of the search's columns", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, nullptr);
    row(t, PRESOLVE_PASS_MERGE_SYMMETRIC_COLS, "symmetric columns merged", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_merge_symmetric_cols);
    row(t, PRESOLVE_PASS_PENDANT_BLOCKS, "pendant blocks", PRESOLVE_FREQ_ONCE, PRESOLVE_LOOP_MIP,
        exec_pm_env_timer<presolve_biconnected_blocks>);
    row(t, PRESOLVE_PASS_CONNECTED_COMPONENTS, "connected components", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_connected_components);
    row(t, PRESOLVE_PASS_SEMICONT, "semi-continuous columns", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_semicont);
    row(t, PRESOLVE_PASS_SOS, "SOS constraints", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP,
        exec_sos);
    row(t, PRESOLVE_PASS_CLIQUE_MERGE, "clique merge", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP,
        exec_pm_env_timer<presolve_clique_merge_rows>);
    // Two rows tighten coefficients. This quick one reports 0 whatever it examined, while the row
    // strengthening that follows returns its own code and so can end presolve.
    row(t, PRESOLVE_PASS_COEF_TIGHTEN_QUICK, "quick coefficient tightening",
        PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP, exec_coef_tighten_quick);
    row(t, PRESOLVE_PASS_STRENGTHEN_ROWS, "row strengthening", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_strengthen_rows>);
    row(t, PRESOLVE_PASS_INTEGER_EQUALITIES, "integer equality rows", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_integer_equalities>);
    row(t, PRESOLVE_PASS_STUFF_SINGLETON_COLS, "singleton column stuffing",
        PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP, exec_pm_env<presolve_stuff_singleton_cols>);
    row(t, PRESOLVE_PASS_SINGLETON_CONGRUENCE, "singleton congruences", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_singleton_congruence>);
    row(t, PRESOLVE_PASS_TWO_ROW_IMPLIED, "rows implied by two rows", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_two_row_implied_rows>);
    row(t, PRESOLVE_PASS_DUAL_REDUNDANT_ROWS, "dual redundant rows", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_dual_redundant_rows>);
    row(t, PRESOLVE_PASS_REPAIR_COST_FIXING, "repair cost fixing", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_dual_fix_by_row_costs>);
    row(t, PRESOLVE_PASS_PROJECT_OUT_COLS, "column projection", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_project_out_cols>);
    row(t, PRESOLVE_PASS_COLS_TO_NOGOODS, "no-good rows", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_cols_to_nogoods>);
    row(t, PRESOLVE_PASS_MERGE_VUBS, "variable bound merging", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_env_pm_timer<presolve_merge_vubs>);
    row(t, PRESOLVE_PASS_LIFT_VUBS, "variable bound lifting", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_lift_vubs);
    row(t, PRESOLVE_PASS_NL_PASSES, "nonlinear passes", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_nl_passes);
    row(t, PRESOLVE_PASS_PROBE_IMPLICATIONS, "probing with implications", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_probe_implications);
    row(t, PRESOLVE_PASS_PWL_OBJECTIVE, "piecewise-linear objective", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_pwl_obj_reduce>);
    // The name speaks of substitution, but the exec is the dual fixing over the quadratic
    // objective. Look for its code under that function and not under the id.
    row(t, PRESOLVE_PASS_Q_SUBSTITUTE, "quadratic substitution", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_env_pm<presolve_qobj_dual_fix>);
    row(t, PRESOLVE_PASS_Q_OBJ_PROBE, "quadratic objective probing", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_env_pm<presolve_qobj_probe>);
    row(t, PRESOLVE_PASS_Q_LINEARIZE, "quadratic linearization", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_env_pm<presolve_qc_subst_for_linearize>);
    row(t, PRESOLVE_PASS_SCALE_ROWS_INTEGRAL, "integral row scaling", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, nullptr);
    row(t, PRESOLVE_PASS_INTEGER_CONGRUENCES, "integer congruences", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_integer_equality_congruences>);
    row(t, PRESOLVE_PASS_COMMON_SUMS, "common sums", PRESOLVE_FREQ_ONCE, PRESOLVE_LOOP_MIP,
        exec_env_pm_timer<presolve_extract_common_sums>);
    row(t, PRESOLVE_PASS_CLIQUE_DISAGGREGATE, "clique disaggregation", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_clique_disaggregate>);
    // The exec passes the call's counter, which the templates do not, hence a function of its own
    // rather than exec_env_pm. The id again differs from the name of the function that runs.
    row(t, PRESOLVE_PASS_SHIFT_BOUNDED_COLS, "bounded column shift", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_qobj_binarize_free_cols);
    row(t, PRESOLVE_PASS_SOLUTION_REDUCTION, "solution-based reduction", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_env_pm<presolve_stored_solution_proof>);
    row(t, PRESOLVE_PASS_SOS_BIGM, "SOS big-M rows", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP,
        exec_sos_reformulate);
    // This id runs the pass on SOS1 bound rows, and the next one turns big-M rows into SOS1 sets.
    // The names of the ids do not tell the two apart, so check this pairing before changing either
    // function.
    row(t, PRESOLVE_PASS_SOS1_BIGM_SMALL, "small SOS1 big-M rows", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_sos1_bound_rows);
    row(t, PRESOLVE_PASS_SOS1_BIGM_LIMIT, "SOS1 big-M limit", PRESOLVE_FREQ_ONCE, PRESOLVE_LOOP_MIP,
        exec_bigm_rows_to_sos1);
    row(t, PRESOLVE_PASS_COMPLEMENT_BINARIES, "complemented binaries", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_env_pm<presolve_complement_binaries>);
    row(t, PRESOLVE_PASS_ROW_PATTERNS, "row patterns", PRESOLVE_FREQ_ONCE, PRESOLVE_LOOP_MIP,
        exec_env_pm_timer<presolve_extract_row_patterns>);
    row(t, PRESOLVE_PASS_SPARSIFY_EQUALITIES, "equality subtraction", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_env_pm_timer<presolve_sparsify_equalities>);
    row(t, PRESOLVE_PASS_TRANSITIVE_REDUCTION, "transitive reduction", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_pm_env<presolve_transitive_reduction>);
    row(t, PRESOLVE_PASS_MOD_K, "mod-k reduction", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_mod_k);
    row(t, PRESOLVE_PASS_QC_PRESOLVE, "quadratic constraints", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_qconstr_product_subst);
    row(t, PRESOLVE_PASS_GENCONSTR_BOUNDS, "general-constraint bounds", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, nullptr);
    row(t, PRESOLVE_PASS_GENCONSTR_TRANSLATE, "general-constraint translation",
        PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP, exec_genconstr_translate);
    row(t, PRESOLVE_PASS_NL_BOUNDS, "nonlinear bounds", PRESOLVE_FREQ_ONCE, PRESOLVE_LOOP_MIP,
        nullptr);
    row(t, PRESOLVE_PASS_NL_STORE, "nonlinear store", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP,
        exec_nl_store);
    row(t, PRESOLVE_PASS_NL_REFORM, "nonlinear reformulation", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_nl_reform);
    row(t, PRESOLVE_PASS_NL_GRAPH_BUILD, "expression graph", PRESOLVE_FREQ_EVERY_ROUND,
        PRESOLVE_LOOP_MIP, exec_nl_graph_build);
    row(t, PRESOLVE_PASS_NL_GRAPH_TO_FUNCS, "expression graph to functions", PRESOLVE_FREQ_ONCE,
        PRESOLVE_LOOP_MIP, exec_nl_graph_to_funcs);
    // This is the one row whose exec needs nearly everything the call can carry: model, search,
    // timer, level and the four options.
    row(t, PRESOLVE_PASS_PROBING, "probing", PRESOLVE_FREQ_EVERY_ROUND, PRESOLVE_LOOP_MIP,
        exec_probing);
    return t;
}

// Evaluated by the compiler, so the table exists before any code runs and does not depend on the
// order in which static objects are set up. It is constant and shared by all callers, which makes
// its address valid for the whole run. A caller that wants a different set of passes has to work
// on its own copy.
constexpr PresolvePassTable kTable = build_table();

// Whether the working model changed between two snapshots of its counts.
bool counts_moved(const PresolveProgress &a, const PresolveProgress &b) {
    // A pass counts as a reduction only through these fields, so one that changes the model
    // without moving any of them is reported as having found nothing. Sizes and running totals are
    // both needed: a pass that removes one column and adds another leaves num_cols at 100, but
    // cols_removed goes from 7 to 8. A new kind of change needs its count in PresolveProgress and
    // in this comparison.
    return a.num_cols != b.num_cols || a.num_rows != b.num_rows || a.num_sos != b.num_sos ||
           a.num_qconstrs != b.num_qconstrs || a.cols_removed != b.cols_removed ||
           a.rows_removed != b.rows_removed || a.ineqs_to_eqs != b.ineqs_to_eqs ||
           a.coef_changes != b.coef_changes || a.bound_changes != b.bound_changes ||
           a.col_transforms != b.col_transforms || a.sos_removed != b.sos_removed ||
           a.sos_changes != b.sos_changes || a.qconstrs_removed != b.qconstrs_removed ||
           a.qobj_changes != b.qobj_changes || a.pwl_changes != b.pwl_changes ||
           a.genconstrs_removed != b.genconstrs_removed || a.nl_removed != b.nl_removed;
}

}  // namespace

const PresolvePassTable *presolve_pass_table(void) { return &kTable; }

int presolve_pass_report(int code, PresolvePassOutcome *outcome) {
    // Error codes start at ERR_OUT_OF_MEMORY, so 10001 and 10020 go back to the caller at once and
    // the outcome is left as it was. Everything below, negative values included, is a status: it
    // is stored and the function returns 0.
    if (code >= ERR_OUT_OF_MEMORY) return code;
    outcome->status = code;
    switch (code) {
        // A 0 leaves the result alone, because whether the pass reduced anything is not known
        // here. presolve_pass_run has set it to PRESOLVE_PASS_FOUND_NOTHING beforehand and
        // corrects it from the counts afterwards.
        case 0: break;
        case KSM_INFEASIBLE: outcome->result = PRESOLVE_PASS_INFEASIBLE; break;
        case KSM_INF_OR_UNBD: outcome->result = PRESOLVE_PASS_INF_OR_UNBD; break;
        case KSM_UNBOUNDED: outcome->result = PRESOLVE_PASS_UNBOUNDED; break;
        // Any other nonzero status ends presolve without a verdict on the model. The exact code
        // stays readable in outcome->status.
        default: outcome->result = PRESOLVE_PASS_STOPPED; break;
    }
    return 0;
}

// Runs one pass and sorts what happened into the outcome. If a pass tightens three bounds and
// returns 0, bound_changes goes from 10 to 13 and the result is PRESOLVE_PASS_REDUCED. If it finds
// the model infeasible, the result says so and the function still returns 0. If memory runs out,
// the error code is returned and the result is not to be used. A caller therefore checks the
// return value first and the outcome second.
int presolve_pass_run(const PresolvePassTable *table, PresolvePassId id,
                      const PresolvePassCall *call, PresolvePassOutcome *outcome) {
    // count and removed are the caller's until the pass reports them.
    outcome->result = PRESOLVE_PASS_DID_NOT_RUN;
    outcome->status = 0;
    // This is the one test before exec is called through its pointer, and several rows hold null
    // there. It comes ahead of the snapshot, so a pass that is not present costs next to nothing.
    if (!presolve_pass_present(table, id, call->loop)) return 0;
    PresolveProgress before{};
    presolve_progress_snapshot(call->pm, &before);
    // Has to be set before the exec runs: presolve_pass_report leaves the result untouched on 0,
    // and the test below relies on finding this value.
    outcome->result = PRESOLVE_PASS_FOUND_NOTHING;
    KSM_TRY(table->passes[id].exec(call, outcome));
    // A result that ends presolve is kept as it is, even if the pass also changed the model before
    // it stopped. Just a plain 0 leads to the second snapshot.
    if (outcome->result == PRESOLVE_PASS_FOUND_NOTHING) {
        PresolveProgress after{};
        presolve_progress_snapshot(call->pm, &after);
        if (counts_moved(before, after)) outcome->result = PRESOLVE_PASS_REDUCED;
    }
    return 0;
}

PresolvePassCall presolve_pass_call(Env *env, PresolveModel *pm, uint32_t loop) {
    // Fills the fields that every pass shares and leaves the rest at their defaults. The caller
    // adds what its pass reads, such as timer, search, mode, flag or the row list. A null working
    // model gives a null model and counter, which is enough to build the call but not to run a
    // pass, as the snapshot and the execs read the working model.
    PresolvePassCall c{};
    c.env = env;
    c.pm = pm;
    c.model = pm != nullptr ? pm->model : nullptr;
    c.counter = pm != nullptr ? pm->work : nullptr;
    c.loop = loop;
    return c;
}

int presolve_pass_run_code(const PresolvePassTable *table, PresolvePassId id,
                           const PresolvePassCall *call) {
    // The outcome is local, so count and removed are lost on return. Passes that report through
    // them, such as the aggregators with their result in count, need presolve_pass_run with the
    // caller's own outcome. This form suits callers that want one number, in which
    // presolve_pass_code joins the error code and the outcome.
    PresolvePassOutcome outcome{};
    const int rc = presolve_pass_run(table, id, call, &outcome);
    return presolve_pass_code(rc, outcome);
}
