// Making a MIP search over the presolved model of a model: the record at
// its initial values, its links into the chain of searches, its settings
// and Timers, the copies of the model's types and senses, the components
// of its subsystems (node queue, clique tables, search domain with its
// implication store, cut store, solution pool, pseudocost tables,
// workers), the working types with the type copies beside them, the root
// implications and cliques, what it takes over from the model or its
// parent, and finally its root node, processed and queued.  A failure at
// any step leaves nothing of the search and the chain as it was.
#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_exchange.h"
#include "mip/cutpool/fixed_charge_cliques.h"
#include "mip/propagation/fixed_charge_arcs.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/gub_table.h"
#include "mip/cutpool/lazy_constraints.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/cutpool/literal_graph.h"
#include "mip/cutpool/row_pair_aggregation.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/root_implications.h"
#include "mip/propagation/root_structure.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_scenarios.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_settings.h"
#include "mip/search/mip_takeovers.h"
#include "mip/search/mip_upper_services.h"
#include "mip/search/root_driver.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_stats.h"
#include "model/row_matrix.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// What the failure path has to undo besides freeing the record.
struct CreateUndo {
    int32_t root_node_made = 0;
    MipSearch *previous_active = nullptr;  // the chain's active search before the change
    int32_t active_changed = 0;
    int32_t listed = 0;  // appended to the root's nested list
};

int32_t column_count(const MipSearch *search) { return search->header.model->data->num_vars; }

// A node the queue drops is discarded with everything it holds.  The
// node routines give the queue its operations; this one stands in while
// they give none.
void queue_discard_node(void *context, MipNode *node) {
    auto *search = static_cast<MipSearch *>(context);
    mip_node_set_lifecycle(search->header.env, node, nullptr, NODE_LEVEL_DISCARDED);
}

// The links into the chain of searches.
void link_into_chain(MipSearch *search, MipSearch *parent) {
    MipSearchLinks &links = search->links;
    if (parent != nullptr) {
        links.parent = parent;
        links.root = parent->links.root;
        search->stats[MIP_STAT_PRIMAL_RESIDUAL_MAX] = parent->stats[MIP_STAT_PRIMAL_RESIDUAL_MAX];
        search->stats[MIP_STAT_DUAL_RESIDUAL_MAX] = parent->stats[MIP_STAT_DUAL_RESIDUAL_MAX];
        for (int32_t k = MIP_STAT_RESIDUAL_FIRST; k <= MIP_STAT_RESIDUAL_LAST; k++)
            search->stats[k] = parent->stats[k];
    } else {
        links.root = search;
    }
    links.active = search;
}

// The root's stopwatch, running against work and credited with
// what passed since the counter started (the start of the optimization).
void start_run_timer(MipSearch *search, WorkCounter *work) {
    Timer &run = search->timing.run_timer;
    timer_init_start(&run, work, 1);
    if (work != nullptr) {
        run.value += work->work;
        if (work->start_time >= 0.0) run.seconds += wall_clock() - work->start_time;
    }
    run.active = 1;
}

// The restart limit and the Timers of presolve and creation.
void start_timers(MipSearch *search, const Model *creating, WorkCounter *work) {
    const Model *model = search->header.model;
    const bool special = model_is_qp(model) || model_has_q_or_nl_constraints(model) ||
                         model->data->num_sos > 0;
    search->restarts.restart_limit = special ? 10 : 50;
    MipSearchTimerGroup &timers = search->timing.timers;
    if (search->links.parent == nullptr) {
        Timer &presolve = timers.phase[MIP_TIMER_PRESOLVE];
        presolve.value += creating->last_presolve.work;
        presolve.seconds += creating->last_presolve.seconds;
        mip_timer_refresh_total(search);
    }
    timer_start(&timers.phase[MIP_TIMER_CREATE], work);
}

// The work array, the senses, the depth offset and the quick-dive mark.
int copy_rows_and_marks(MipSearch *search) {
    Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    if (n + m > 0) KSM_TRY(search->parts.row_col_work.reserve(env, static_cast<int64_t>(n) + m));
    if (m > 0) {
        KSM_TRY(search->copies.row_senses.reserve(env, m));
        for (int32_t r = 0; r < m; r++) search->copies.row_senses[r] = data->lin.sense[r];
    }
    const MipSearch *parent = search->links.parent;
    const MipSearch *root = search->links.root;
    if (parent != nullptr &&
        root->nodes.explored_nodes > root->restarts.nodes_at_requested_restart) {
        uint64_t state = static_cast<uint64_t>(search->header.model->run.seed);
        search->links.depth_offset = parent->links.depth_offset + 9 + random_int(&state) % 7;
    }
    if (root->restarts.tree_restarts == 0)
        search->heuristics.quick_dive = search->header.model->env->pv.KEST_PAR_QUICKDIVE;
    return 0;
}

// The types and the senses of the nonlinear rows.
int copy_types(MipSearch *search) {
    Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    MipModelCopies &copies = search->copies;
    if (n > 0) {
        KSM_TRY(copies.col_types.reserve(env, n));
        for (int32_t j = 0; j < n; j++) copies.col_types[j] = data->lin.vtype[j];
    }
    if (n + m > 0) {
        KSM_TRY(copies.var_types.reserve(env, static_cast<int64_t>(n) + m));
        KSM_TRY(copies.var_types_copy.reserve(env, static_cast<int64_t>(n) + m));
        for (int32_t j = 0; j < n; j++) copies.var_types[j] = data->lin.vtype[j];
        for (int32_t r = 0; r < m; r++) copies.var_types[n + r] = 'C';
        for (int32_t p = 0; p < n + m; p++) copies.var_types_copy[p] = copies.var_types[p];
    }
    const int32_t q = data->num_qconstrs;
    const int32_t b = data->num_bilinear;
    if (q > 0 && b > 0) {
        KSM_TRY(copies.nl_row_senses_own.reserve(env, static_cast<int64_t>(q) + b));
        for (int32_t k = 0; k < q; k++) copies.nl_row_senses_own[k] = data->quad.qc_sense[k];
        for (int32_t k = 0; k < b; k++) copies.nl_row_senses_own[q + k] = data->quad.bl_sense[k];
        copies.nl_row_senses = copies.nl_row_senses_own.data();
        copies.owns_nl_senses = 1;
    } else {
        copies.nl_row_senses = q > 0 ? data->quad.qc_sense : data->quad.bl_sense;
    }
    return 0;
}

// The root's node queue, its bound starting at what the column bounds
// alone prove.
int create_node_queue(MipSearch *search) {
    const ModelData *data = search->header.model->data;
    const Env *env = search->header.model->env;
    const double trivial = node_queue_trivial_bound(
        data->num_vars, data->lin.obj, data->lin.lb, data->lin.ub, data->lin.obj_con,
        data->num_qnzs, data->quad.q_row, data->quad.q_col, data->quad.q_val,
        env->pv.KEST_PAR_INFBOUND);
    NodeQueueNodeOps ops;
    mip_node_queue_ops(search, &ops);
    if (ops.release == nullptr) {
        ops.release = queue_discard_node;
        ops.context = search;
    }
    // One bound per scenario of the original model (the root's numbering).
    const Model *original = search->header.model->links.original;
    int32_t count = search->scenarios.scenario_count;
    if (count > 0 && original != nullptr && original->data != nullptr)
        count = std::max(count, original->data->scen.sel_count);
    const uint32_t scenarios = count > 0 ? static_cast<uint32_t>(count) : 0u;
    KSM_TRY(node_queue_create(search->header.env, trivial, scenarios, &ops,
                              &search->parts.node_queue));
    search->parts.node_queue->owner = search;
    return 0;
}

// The value ranges of the node relaxations.
int create_ranges(MipSearch *search) {
    Env *env = search->header.env;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    MipRelaxationRanges &ranges = search->ranges;
    if (n > 0) {
        KSM_TRY(ranges.lp_value_min.reserve(env, n));
        KSM_TRY(ranges.lp_value_max.reserve(env, n));
        for (int32_t j = 0; j < n; j++) {
            ranges.lp_value_min[j] = 1e30;
            ranges.lp_value_max[j] = -1e30;
        }
    }
    if (m > 0) {
        KSM_TRY(ranges.lp_slack_min.reserve(env, m));
        for (int32_t r = 0; r < m; r++) ranges.lp_slack_min[r] = 1e30;
    }
    if (data->num_bilinear > 0) KSM_TRY(ranges.product_violation_max.reserve_zeroed(env, data->num_bilinear));
    return 0;
}


// The two clique tables: the search table (parts.cliques[0]) for the
// cliques found during the search and the row table (parts.cliques[1])
// for those of the model's rows.
int create_clique_tables(MipSearch *search) {
    const ModelData *data = search->header.model->data;
    const int32_t rows = data->num_constrs;
    const int64_t nonzeros = data->num_nzs;
    KSM_TRY(clique_table_create(&search->parts.cliques[0], search, rows, nonzeros / 5 + 10000));
    KSM_TRY(clique_table_create(&search->parts.cliques[1], search, rows, nonzeros + 10000));
    return 0;
}

// The derived row store (column coefficients and ids kept) and the cutoff
// row store (ids only), over the columns of the search's model; both start
// empty and are filled from bound proofs.
int create_learned_row_stores(MipSearch *search) {
    Env *env = search->header.env;
    const int32_t n = column_count(search);
    KSM_TRY(learned_rows_create(env, &search->parts.learned_rows[0], n, 1, 1));
    return learned_rows_create(env, &search->parts.learned_rows[1], n, 0, 1);
}

// The integer types the root finds: continuous columns and row slacks
// that are integral once the integer columns are become integer in the
// working types, their global bounds rounded inward; then, under
// KEST_PAR_NETIMPLIED, the continuous columns of network row sets are
// typed integer in the network-implied types, their bounds snapped to
// their integers.  The search domain takes the global bounds after each
// pass that changed them.
int detect_integer_types(MipSearch *search, ImplicationStore *store, WorkCounter *work) {
    Env *env = search->header.env;
    const RootStructureSettings settings = root_structure_settings(search);
    double *lower = store->global_lower.data();
    double *upper = store->global_upper.data();
    const char *types_before = search->copies.var_types.data();
    KSM_TRY(detect_implied_integers(search, &settings, lower, upper, work));
    // The store and the domain read the working types in place.
    const char *types = search->copies.var_types.data();
    store->sources.types = types;
    if (store->domain->view.types == types_before) store->domain->view.types = types;
    KSM_TRY(domain_reset_bounds(env, store->domain, nullptr, lower, upper, work));
    if (env->pv.KEST_PAR_NETIMPLIED == 0) return 0;
    const char *network_before = search->copies.network_implied_types.data();
    KSM_TRY(detect_network_integers(search, lower, upper, work));
    // A new copy (made while the older one was still held, so at another
    // address) means columns were typed and their bounds may have moved.
    if (search->copies.network_implied_types.data() == network_before) return 0;
    return domain_reset_bounds(env, store->domain, nullptr, lower, upper, work);
}

// The working types of the root and the type copies beside them: the
// integer types (KEST_PAR_IMPLIEDINT), the equation-relaxed types, always,
// and the slack-relaxed types when KEST_PAR_DUALIMPLBRANCH and dual
// reductions are on.
int detect_root_types(MipSearch *search, WorkCounter *work) {
    const Env *env = search->header.env;
    ImplicationStore *store = search->parts.implications->store;
    if (store->ncols == 0) return 0;
    if (env->pv.KEST_PAR_IMPLIEDINT != 0) KSM_TRY(detect_integer_types(search, store, work));
    KSM_TRY(equation_relaxed_types(search));
    if (env->pv.KEST_PAR_DUALIMPLBRANCH != 0 && search->settings.strategy.dual_reductions != 0)
        KSM_TRY(slack_relaxed_types(search));
    return 0;
}

// The implications of the root: those of the rows over the search
// domain's bounds (the global bounds as propagated) and, under dual
// reductions, those of the singleton columns; then the cliques of the
// model's rows into the row table, and what pairs of rows combined give
// (bounds, cliques of the search table, learned cuts).
int root_implications_and_cliques(MipSearch *search, WorkCounter *work) {
    const Env *env = search->header.env;
    const ImplicationStore *store = search->parts.implications->store;
    // A model without columns has neither implications nor cliques.
    if (store->ncols == 0) return 0;
    KSM_TRY(root_row_implications(search, work));
    if (search->settings.strategy.dual_reductions != 0)
        KSM_TRY(singleton_column_implications(search, work));
    KSM_TRY(clique_table_extract_from_rows(search->parts.cliques[1], search, work));
    KSM_TRY(clique_opposite_fixed_charge(search, work));
    // The pairs of rows; skipped only for huge models when cuts are off.
    if (env->pv.Cuts == 0 && search->header.model->data->num_nzs > 2000000000) return 0;
    return aggregate_row_pairs(search, work);
}

// What the objective alone tells about each binary: the least objective
// over the box of the root bounds with the binary at 0 and at 1, raised by
// its implications and the cliques of the model's rows, becomes the
// conditional objective bound of the opposite change.  Only for an
// objective that is linear and has terms: the box bound reads lin.obj.
int root_conditional_bounds(MipSearch *search, WorkCounter *work) {
    ImplicationStore *store = search->parts.implications->store;
    const Model *model = search->header.model;
    if (store == nullptr || store->ncols == 0 || model_has_q_objective(model) != 0 ||
        model_has_nl_objective(model) != 0 || model_is_multi_scenario(model) != 0 ||
        search->objective.objective_step == -1e100)
        return 0;
    const ModelData *d = model->data;
    return derive_root_conditional_bounds(store, d->lin.obj, d->lin.obj_con,
                                          search->parts.cliques[1], mip_incumbent_obj(search),
                                          work);
}

// The literal graph of the rows with two or three entries, read over the
// search domain's bounds; it needs the row-wise copy, which is made for it
// when missing and goes again afterwards, as the analyses leave the model.
int build_literal_graph(MipSearch *search, WorkCounter *work) {
    Model *model = search->header.model;
    const bool had_rows = model->data->matrix.row_beg != nullptr;
    if (!had_rows) KSM_TRY(build_row_matrix(model));
    const int rc = literal_graph_setup(search, work);
    if (!had_rows) free_row_matrix(model);
    return rc;
}

// The fixed-charge preparation and the columns fixed at the start.
int prepare_domain_figures(MipSearch *search, WorkCounter *work) {
    if (search->heuristics.fixed_charge != 0) {
        if (search->header.env->context.sub_solve_level != 0)
            search->heuristics.fixed_charge = 0;
        else
            KSM_TRY(mip_upper_services()->fixed_charge_prepare(search, work));
    }
    search->analysis.fixed_at_start = domain_fixed_count(search->parts.implications->domain);
    return 0;
}

// Three pseudocost tables.  With cuts taken over from a parent
// through a reduction log, the first starts from the parent's first table:
// entry k of the map names the parent column of search column k, and a -1
// ends the map where the log keeps fewer columns.
int create_pseudocosts(MipSearch *search, int take_cuts) {
    PseudocostTable **tables = search->parts.pseudocosts;
    const MipSearch *parent = search->links.parent;
    ReductionLog *log = search->header.presolve_link;
    if (parent != nullptr && take_cuts != 0 && log != nullptr &&
        parent->parts.pseudocosts[0] != nullptr) {
        Env *env = search->header.env;
        const int32_t *kept = nullptr;
        int32_t kept_count = 0;
        KSM_TRY(reduction_log_inverse_col_map(env, log, &kept, &kept_count));
        const int32_t n = column_count(search);
        EnvArray<int32_t> map;
        KSM_TRY(map.reserve(env, static_cast<int64_t>(n) + 1));
        const int32_t mapped = std::min(n, kept_count);
        for (int32_t k = 0; k < mapped; k++) map[k] = kept[k];
        map[mapped] = -1;
        KSM_TRY(pseudocost_table_create(search, parent->parts.pseudocosts[0], map.data(),
                                        &tables[0]));
    } else {
        KSM_TRY(pseudocost_table_create(search, nullptr, nullptr, &tables[0]));
    }
    for (int32_t k = 1; k < 3; k++)
        KSM_TRY(pseudocost_table_create(search, nullptr, nullptr, &tables[k]));
    return 0;
}

// The workers of a root search, one record per slot.
int create_workers(MipSearch *search, WorkCounter *work) {
    MipSearchHeader &header = search->header;
    if (search->links.parent != nullptr || header.workers_in_use < 1) return 0;
    KSM_TRY(header.workers.create(header.env, header.worker_slots));
    for (int32_t i = 0; i < header.worker_slots; i++)
        KSM_TRY(mip_worker_create(search, i, &header.workers[i], work));
    return 0;
}

// Restart requests at creation.  Nothing is recorded yet, but
// the figures that would ask for one are measured.
void request_restarts(MipSearch *search) {
    const Env *env = search->header.env;
    if (mip_large_reductions(env, search)) mip_request_restart(search, 1);
    if (env->pv.KEST_PAR_ROOTREPRE != 0 && search->links.parent == nullptr)
        mip_request_restart(search, 1);
}

// The record and its components, up to the root node.
int build_search(Model *creating, MipSearch *search, int take_cuts, WorkCounter *work) {
    Env *env = search->header.env;
    const bool is_root = search->links.parent == nullptr;
    if (is_root) start_run_timer(search, work);
    KSM_TRY(mutex_create(&search->parts.node_lock));
    KSM_TRY(scenario_map_create(search));
    Env *root_env = search->links.root->header.env;
    mip_settings_apply(search, root_env, env->context.sub_solve_level != 0 ? 1 : 0);
    // Lazy rows leave the search's model for its pools: the rows left no
    // longer show every constraint, so no reduction of this search, nor of
    // one nested in it, may rest on dual arguments or on the symmetry of
    // those rows.  The user's DualReductions stays as it was set.
    if (model_has_lazy_rows(creating) != 0) {
        search->settings.strategy.dual_reductions = 0;
        search->settings.strategy.symmetry = 0;
    }
    // A quadratic objective that presolve, here or for a search further
    // out (whose settings a nested search takes), made PSD is not the
    // user's: objectives are evaluated again in the original model.
    const ReductionLog *log = search->header.presolve_link;
    if (log != nullptr && log->q_adjusted != 0) search->settings.relaxation.q_adjusted = 1;
    if (!is_root) {
        search->header.workers_in_use = 0;
        search->header.worker_slots = 0;
    }
    start_timers(search, creating, work);
    KSM_TRY(copy_rows_and_marks(search));
    KSM_TRY(copy_types(search));
    const ModelData *d = search->header.model->data;
    KSM_TRY(mip_quadratic_objective(search, d->lin.lb, d->lin.ub));
    if (is_root) KSM_TRY(create_node_queue(search));
    KSM_TRY(create_clique_tables(search));
    KSM_TRY(create_learned_row_stores(search));
    KSM_TRY(implication_table_create(search, work));
    // The cut manager first: the lazy rows leave the model for its pool
    // before anything else reads the model's rows.
    KSM_TRY(cut_manager_create(search));
    if (creating != nullptr && creating->elem_attrs.lazy != nullptr)
        KSM_TRY(mip_extract_lazy_rows(search, creating, work));
    KSM_TRY(create_ranges(search));
    KSM_TRY(mip_nonlinear_row_senses(env, search, work));
    KSM_TRY(prepare_domain_figures(search, work));
    KSM_TRY(gub_cover_setup_level(search));
    KSM_TRY(solution_pool_create_for_search(search));
    KSM_TRY(create_pseudocosts(search, take_cuts));
    const int32_t n = column_count(search);
    if (n > 0) KSM_TRY(search->ranges.col_separation_values.reserve(env, n));
    search->ranges.separation_threshold = 1e100;
    if (is_root) mip_root_relaxation_warnings(search->header.model->env, search->header.model);
    KSM_TRY(create_workers(search, work));
    KSM_TRY(detect_fixed_charge_arcs(search, work));
    KSM_TRY(detect_root_types(search, work));
    KSM_TRY(root_implications_and_cliques(search, work));
    NodeDomain *domain = search->parts.implications->domain;
    KSM_TRY(mip_model_analyses(search, domain_lower_bounds(domain), domain_upper_bounds(domain),
                               work));
    KSM_TRY(build_literal_graph(search, work));
    KSM_TRY(root_conditional_bounds(search, work));
    scenario_queue_init(search);
    // The pool was made before the analyses found the objective's step:
    // its cutoffs round to that step from here on.
    search->parts.solution_pool->settings.objective_step = search->objective.objective_step;
    return 0;
}

// What the search takes over, the messages and checks of a root search,
// the restart requests and the end of the creation Timer.
int finish_search(Model *creating, MipSearch *search, int take_cuts, WorkCounter *work) {
    Env *env = search->header.env;
    const bool is_root = search->links.parent == nullptr;
    MipSearch *parent = search->links.parent;
    if (parent != nullptr && take_cuts != 0 && search->header.presolve_link != nullptr) {
        KSM_TRY(mip_inherit_cuts(search, parent->parts.cut_manager, work));
        KSM_TRY(mip_inherit_cuts(search, parent->parts.cut_manager_b, work));
        if (search->settings.relaxation.miqcp_method == 0)
            KSM_TRY(cut_manager_drop_oa_cuts(search, work));
    }
    if (parent != nullptr && parent->parts.implications != nullptr &&
        search->header.presolve_link != nullptr && creating != nullptr &&
        creating->data != nullptr)
        KSM_TRY(mip_inherit_objective_bounds(search, creating->data->lin.vtype,
                                             parent->parts.implications));
    // Rows handed to the model by another search of it start this one.
    if (is_root && creating != nullptr && creating->imported_cuts.count > 0)
        KSM_TRY(mip_load_imported_cuts(creating, search, work));
    KSM_TRY(mip_inherit_branch_priorities(creating, search));
    KSM_TRY(mip_inherit_hints(creating, search));
    KSM_TRY(mip_inherit_partition(creating, search));
    KSM_TRY(mip_inherit_obbt_marks(search));
    KSM_TRY(mip_inherit_points(creating, search, work));
    KSM_TRY(mip_inherit_start_point(creating, search));
    KSM_TRY(mip_inherit_root_start(creating, search));
    if (env->context.sub_solve_level == 0 && is_root &&
        search->restarts.restart_count == search->restarts.marked_restart_count)
        KSM_TRY(print_variable_types(search->header.model));
    if (is_root) KSM_TRY(mip_pdhgmip_checks(env, creating, &search->settings));
    request_restarts(search);
    timer_stop(&search->timing.timers.phase[MIP_TIMER_CREATE], work);
    mip_timer_refresh_total(search);
    return 0;
}

// The root node, marked for the cut loop.
int make_root_node(MipSearch *search, CreateUndo *undo) {
    KSM_TRY(mip_node_create(nullptr, search, &search->root.root_node));
    MipNode *root = search->root.root_node;
    if (root == nullptr) return 0;
    undo->root_node_made = 1;
    if (root->record != nullptr) root->record->cut_flag = 1;
    return 0;
}

// The processed root node becomes an open node of the tree, in the root
// search's queue.
int queue_root_node(MipSearch *search) {
    MipNode *root = search->root.root_node;
    if (root == nullptr) return 0;
    mip_node_set_state(root, NODE_PENDING);
    root->flags |= NODE_FLAG_WORKER_MASK;
    root->stamp = 0.0;
    return node_queue_push(search->links.root->parts.node_queue, root);
}

// The new search becomes the active one of the whole chain.
void make_active(MipSearch *search, CreateUndo *undo) {
    MipSearch *parent = search->links.parent;
    if (parent == nullptr) return;
    undo->previous_active = parent->links.active;
    undo->active_changed = 1;
    for (MipSearch *s = search; s != nullptr; s = s->links.parent) s->links.active = search;
}

// A nested search joins the root's list of nested searches.
int register_nested(MipSearch *search, CreateUndo *undo) {
    if (search->links.parent == nullptr) return 0;
    MipSearch *root = search->links.root;
    MipSearchLinks &links = root->links;
    KSM_TRY(links.nested.grow(root->header.env, links.nested_count + 1));
    search->header.nested_index = links.nested_count;
    links.nested[links.nested_count++] = search;
    undo->listed = 1;
    return 0;
}

// The failure path: the chain as it was before, then the partial search.
void undo_creation(Env *env, MipSearch **search, const CreateUndo *undo) {
    MipSearch *s = *search;
    if (undo->root_node_made != 0 && s->root.root_node != nullptr)
        mip_node_set_lifecycle(env, s->root.root_node, s->links.root->parts.node_queue,
                               NODE_LEVEL_DISCARDED);
    if (undo->listed != 0) {
        MipSearchLinks &links = s->links.root->links;
        links.nested[--links.nested_count] = nullptr;
        s->header.nested_index = -1;
    }
    if (undo->active_changed != 0)
        for (MipSearch *p = s->links.parent; p != nullptr; p = p->links.parent)
            p->links.active = undo->previous_active;
    mip_free_search(env, search);
}

}  // namespace

int mip_create_search_with(Model *model, MipSearch *parent, int take_cuts, int take_link,
                           const MipCreateOptions *options, MipSearch **out, WorkCounter *work) {
    *out = nullptr;
    if (model == nullptr || work == nullptr) return ERR_NULL_ARGUMENT;
    Model *presolved = model->presolve_link.presolved;
    if (presolved == nullptr || presolved->data == nullptr) return ERR_NULL_ARGUMENT;
    const MipCreateOptions defaults;
    if (options == nullptr) options = &defaults;
    Env *env = model->env;
    MipSearch *search = nullptr;
    KSM_TRY(mip_search_new(env, &search));
    search->header.model = presolved;
    search->header.presolve_link = model->presolve_link.log;
    link_into_chain(search, parent);
    CreateUndo undo;
    int rc = 0;
    KSM_TRY_GOTO(build_search(model, search, take_cuts, work));
    KSM_TRY_GOTO(make_root_node(search, &undo));
    make_active(search, &undo);
    KSM_TRY_GOTO(finish_search(model, search, take_cuts, work));
    if (options->skip_root_processing == 0) {
        KSM_TRY_GOTO(root_node_driver(&search->root.root_node, work));
        search->header.may_poll = 1;
    }
    {
        MipSearch *root = search->links.root;
        if (root != search && root->root.root_lp_first == -1e100) {
            root->root.root_lp_first = search->root.root_lp_first;
            root->root.root_lp_last = search->root.root_lp_last;
        }
    }
    KSM_TRY_GOTO(register_nested(search, &undo));
    KSM_TRY_GOTO(queue_root_node(search));
    if (take_link != 0) {
        model->presolve_link.presolved = nullptr;
        model->presolve_link.log = nullptr;
        search->header.owns_model = 1;
    }
    *out = search;
    return 0;
cleanup:
    undo_creation(env, &search, &undo);
    return rc;
}

int mip_create_search(Model *model, MipSearch *parent, int take_cuts, int take_link,
                      MipSearch **out, WorkCounter *work) {
    return mip_create_search_with(model, parent, take_cuts, take_link, nullptr, out, work);
}

int mip_restart_root_node(MipSearch *search, WorkCounter *work) {
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    MipSearchHeader &header = root->header;
    for (int32_t i = 0; i < header.worker_slots && i < header.workers.count(); i++)
        KSM_TRY(worker_requeue_all_nodes(&header.workers[i]));
    KSM_TRY(prune_open_nodes(root, -1e100));
    KSM_TRY(mip_node_create(nullptr, search, &search->root.root_node));
    MipNode *node = search->root.root_node;
    if (node != nullptr && node->record != nullptr) node->record->cut_flag = 1;
    KSM_TRY(root_node_driver(&search->root.root_node, work));
    if (search->root.root_node == nullptr || root->parts.node_queue == nullptr) return 0;
    return node_queue_push(root->parts.node_queue, search->root.root_node);
}
