// Fills the hook tables of the lower layers (runtime/layer_hooks.h,
// model/model_hooks.h) with the routines of the layers above them, and the
// plugin tables of the MIP search core (mip/search/plugin_tables.h) with
// the separators, heuristics and branching rules above it.  The tables are
// installed by a static initializer, so they are in place when the library
// is loaded, before any environment exists.
#include "barrier/factor_service.h"
#include "barrier/ordering_min_degree.h"
#include "barrier/q_psd.h"
#include "cuts/oa_cuts.h"
#include "cuts/separator_rows.h"
#include "files/file_formats.h"
#include "heuristics/heuristic_rows.h"
#include "heuristics/heuristic_services.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/propagation/quadratic_propagation.h"
#include "mip/search/mip_callback_answers.h"
#include "mip/search/mip_model_state.h"
#include "mip/solutions/model_solution_store.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_upper_services.h"
#include "mip/search/plugin_tables.h"
#include "model/attr_table.h"
#include "model/callbacks.h"
#include "model/model_hooks.h"
#include "branching/branch_rules.h"
#include "optimize/concurrent.h"
#include "remote/remote_tune.h"
#include "optimize/concurrent_mip.h"
#include "optimize/continuous_services.h"
#include "optimize/interior_crossover.h"
#include "optimize/lp_final_resolve.h"
#include "optimize/lp_symmetry_step.h"
#include "optimize/optimize.h"
#include "optimize/multiobj_presolve.h"
#include "optimize/pdhg_driver.h"
#include "optimize/presolved_model.h"
#include "optimize/solver_entries.h"
#include "pdhg/lp_symmetry.h"
#include "pdhg/gpu.h"
#include "pdhg/pdhg_evaluate.h"
#include "pdhg/pdhg_work.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "remote/remote.h"
#include "remote/remote_cache.h"
#include "remote/remote_derived.h"
#include "remote/remote_model.h"
#include "remote/remote_ops.h"
#include "remote/remote_optimize.h"
#include "remote/remote_run.h"
#include "remote/remote_update.h"
#include "replay/record.h"
#include "replay/record_model.h"
#include "runtime/layer_hooks.h"
#include "simplex/lp_solution.h"
#include "simplex/network_model_test.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_work.h"
#include "simplex/workspace_results.h"
#include "simplex/workspace_update.h"

namespace {

// Gathers routines of the upper layers into two constant tables of function pointers,
// RUNTIME_HOOKS and MODEL_HOOKS, and hands them to the layers below, which can then call upward
// through a table entry. Control enters at the bottom: initializing layer_hooks_installed runs
// install_layer_hooks, which registers the two tables, then the plugin rows collected by
// mip_plugin_rows, then a patched copy of the heuristics' service table. The installers get
// addresses, not values, so each object passed has static storage and stays valid until the
// program ends. Both hook tables are built from constants and are complete before code in any
// static initializer runs.
constexpr RuntimeHooks RUNTIME_HOOKS = {
    .callbacks =
        {
            .invoke = invoke_user_callback,
            .install = install_callback,
            .context_free = callback_context_free,
            .is_set = callback_is_set,
            .refuse_in_callback = callback_refuse_in_callback,
            .refuse_busy_model = callback_refuse_busy_model,
            .worker_may_poll = mip_worker_may_poll,
        },
    .attrs =
        {
            .name_table_build = attr_name_table_build,
        },
    .remote =
        {
            .start_cloud = remote_start_cloud,
            .start_compute_server = remote_start_compute_server,
            .start_manager = remote_start_manager,
            .env_close = remote_env_close,
            .keepalive_stop = remote_keepalive_stop,
            .job_stop = remote_job_stop,
            .busy = remote_busy,
            .run_stop = remote_run_stop,
            .async_state_free = async_state_free,
            .set_param = remote_set_param,
            .reset_params = remote_reset_params,
            .child_env = remote_child_env,
            .log_vmessage = remote_log_vmessage,
            .send_line = remote_send_line,
            .connection_job_id = remote_connection_job_id,
            .connection_server = remote_connection_server,
            .forwards_log = remote_forwards_log,
            .tune_param_settings = remote_tune_param_settings,
        },
    .record =
        {
            .open = recording_open,
            .close = recording_close,
            .env_create = record_env_create,
            .env_free = record_env_free,
            .set_param = record_set_param,
            .reset_params = record_reset_params,
            .call = record_call,
        },
    .device =
        {
            .pdhg_work_scale = pdhg_work_scale,
            .gpu_work_scale = gpu_work_scale,
            .gpu_env_info_clear = gpu_env_info_clear,
            .gpu_build_check = gpu_build_check,
            .gpu_supported_check = gpu_supported_check,
        },
};

// Entries are grouped by the layer or service that answers them, and the same field name may occur
// in several groups with different targets: load_model is remote_load_model under .remote but
// record_load_model under .record. Designated initializers must follow the order in which the
// struct declares its fields, so a new hook goes at the matching place in its group. A field left
// out still compiles and, unless the struct gives it a default, becomes a null pointer, so a
// missing entry shows up only when the hook is used. The same holds for RUNTIME_HOOKS.
constexpr ModelHooks MODEL_HOOKS = {
    .remote =
        {
            .load_model = remote_load_model,
            .reset_model = remote_reset,
            .free_model = remote_free_model,
            .send_pending_updates = remote_send_pending_updates,
            .convert_to_fixed = remote_convert_to_fixed,
            .record_update = remote_update_record,
            .core_counts = remote_get_core_counts,
        },
    .remote_ops =
        {
            .run_progress = remote_run_progress,
            .attr_get_scalar = remote_attr_read_scalar,
            .attr_get_array = remote_attr_read_array,
            .attr_available = remote_attr_available,
            .get_coeff = remote_get_coeff,
            .xget = remote_xget,
            .get_q = remote_get_q,
            .index_by_name = remote_index_by_name,
            .get_pwl_obj = remote_get_pwl_obj,
            .get_sos = remote_get_sos,
            .get_nl = remote_get_nl,
            .get_qconstr = remote_get_qconstr,
            .get_genconstr = remote_get_genconstr,
            .attr_cache_free = attr_cache_free,
            .derived_model = remote_derived_model,
            .feasrelax = remote_feasrelax,
        },
    .remote_callbacks =
        {
            .cb_get = remote_cb_get,
            .cb_solution = remote_cb_solution,
            .cb_lazy = remote_cb_lazy,
            .cb_proceed = remote_cb_proceed,
            .cb_stop_one_multiobj = remote_cb_stop_one_multiobj,
            .terminate = remote_terminate,
        },
    .record =
        {
            .load_model = record_load_model,
            .update_model = record_update_model,
            .reset_model = record_reset_model,
            .free_model = record_free_model,
            .model_counts = record_model_counts,
            .derived_model = record_derived_model,
            .feasrelax = record_feasrelax,
        },
    .files =
        {
            .sol_lines_write = sol_lines_write,
        },
    .simplex =
        {
            .solution_available = lp_solution_available,
            .solution_basis = lp_solution_basis,
            .solution_x = lp_solution_x,
            .solution_pi = lp_solution_pi,
            .solution_rc = lp_solution_rc,
            .solution_slack = lp_solution_slack,
            .solution_primal = lp_solution_primal,
            .solution_cbasis = lp_solution_cbasis,
            .workspace_free = simplex_work_free,
            .workspace_x = simplex_get_x_dispatch,
            .workspace_pi = simplex_get_pi_dispatch,
            .workspace_rc = simplex_get_rc_dispatch,
            .workspace_slack = simplex_get_slack_dispatch,
            .workspace_vbasis = simplex_get_vbasis_dispatch,
            .workspace_norms_kind = simplex_norms_kind,
            .workspace_norms = simplex_get_norms_dispatch,
            .workspace_status = simplex_workspace_status,
            .workspace_state = simplex_workspace_state,
            .workspace_progress = simplex_workspace_progress,
            .workspace_objective = simplex_workspace_objective,
            .final_point_objective = simplex_final_point_objective,
            .basis_kappa = basis_kappa_dispatch,
            .basis_kappa_exact = basis_kappa_exact_dispatch,
            .basis_n2kappa = basis_n2kappa_dispatch,
            .sensitivity_obj = sensitivity_obj_ranges,
            .sensitivity_bound = sensitivity_bound_ranges,
            .sensitivity_rhs = sensitivity_rhs_ranges,
            .farkas_proof = simplex_farkas_proof,
            .farkas_dual = simplex_farkas_dual,
            .unbounded_ray = simplex_unbounded_ray_dense,
            .warm_start_ready = warm_start_ready,
            .lp_warmstart_mode = lp_warmstart_mode,
            .network_model_test = network_model_test,
            .postsolve_state = simplex_postsolve_state,
        },
    .workspace =
        {
            .run_status = workspace_run_status,
            .published_statuses = workspace_published_statuses,
            .dual_norms = workspace_dual_norms,
            .start_values = workspace_start_values,
            .num_cols = workspace_num_cols,
            .move_kept_bound = workspace_move_kept_bound,
            .copy_bounds = workspace_copy_bounds,
            .set_obj_con = workspace_set_obj_con,
            .end_continuation = workspace_end_continuation,
        },
    .mip =
        {
            .free_search = mip_free_search,
            .solution_store_clear = model_solution_store_clear,
            .node_domain_free = node_domain_record_free,
            .incumbent_obj = mip_incumbent_obj,
            .branch_priority = mip_search_branch_priority,
            .presolve_view = mip_presolve_view,
            .presolve_substituted = mip_presolve_substituted,
            .presolve_symmetry_state = mip_presolve_symmetry_state,
            .presolve_solution_reduction_off = mip_presolve_solution_reduction_off,
            .presolve_enum_status = mip_presolve_enum_status,
            .presolve_enum_line = mip_presolve_enum_line,
            .presolve_enum_bound = mip_presolve_enum_bound,
            .has_bound_changes = mip_has_bound_changes,
            .push_bound_change = mip_push_bound_change,
            .pool_point_for_number = mip_pool_point_for_number,
            .callback_mip_values = mip_callback_values,
            .callback_node_values = mip_callback_node_values,
            .callback_phase = mip_callback_phase,
            .callback_node_point = mip_callback_node_point,
            .callback_user_point = mip_callback_user_point,
            .callback_point_objective = mip_callback_point_objective,
            .callback_node_branch_col = mip_callback_node_branch_col,
            .callback_cuts_added = mip_callback_cuts_added,
            .callback_add_row = mip_callback_add_row,
            .callback_submit_solution = mip_callback_submit_solution,
            .callback_restart_trigger = mip_callback_restart_trigger,
        },
    .driver =
        {
            .optimize_run = optimize_run,
            .version_banner = print_version_banner,
            .optimize_internal = optimize_internal,
            .lp_final_resolve = lp_final_resolve,
            .presolved_model = presolved_model_build,
            .lp_symmetry_reduce = lp_symmetry_reduce,
            .lp_symmetry_map_back = lp_symmetry_map_back,
            .lp_symmetry_presolve_reduced = lp_symmetry_presolve_reduced,
            .lp_optimize = lp_optimize,
            .concurrent_is_instance = concurrent_mip_is_instance,
            .concurrent_shared_bounds = concurrent_mip_shared_bounds,
            .concurrent_publish_search = concurrent_mip_publish_search,
            .concurrent_thread_rule = concurrent_thread_rule,
            .qcp_duals = barrier_qcp_duals,
            .multiobj_point_out = multiobj_presolve_point_out,
            .multiobj_point_in = multiobj_presolve_point_in,
            .multiobj_row_in = multiobj_presolve_row_in,
        },
    .presolve =
        {
            .log_free = reduction_log_release,
            .var_pre_stat = crush_col_index_map,
            .pre_fix_val = crush_col_values_known,
        },
    .barrier =
        {
            .ordering_min_degree = ordering_min_degree,
            .q_psd_check = q_psd_check,
            .q_triplets_psd_factor = q_triplets_psd_factor,
            .free_work_and_factor = barrier_free_work_and_factor,
            .q_factor_triplets = q_factor_triplets,
            .q_factor_column = q_factor_column_vars,
            .q_factor_trim = q_factor_trim,
            .q_triplets_adjust = q_triplets_adjust,
            .q_triplets_largest_adjustment = q_triplets_largest_adjustment,
        },
    .node_propagation =
        {
            .propagate_quadratic_row = propagate_quadratic_row,
            .propagate_quadratic_row_grouped = propagate_quadratic_row_grouped,
            .propagate_qconstr_row = propagate_qconstr_row,
            .qconstr_max_var_range = qconstr_max_var_range,
        },
    .cuts =
        {
            .derive_cut_from_row = derive_cut_from_row,
        },
    .pdhg =
        {
            .callback_query = pdhg_callback_query,
            .crossover_optimize = crossover_optimize,
            .crossover_will_run = crossover_will_run,
            .take_crossover_result = crossover_take_copy_result,
            .warmstart_symmetry_aggregate = lp_warmstart_symmetry_aggregate,
            .warmstart_crush_start_vectors = lp_warmstart_crush_start_vectors,
        },
};

// The plugins the MIP search core runs (mip/search/plugin_tables.h): the
// separators' rows come from cuts/separator_rows.cpp, the heuristics' from
// heuristics/heuristic_rows.cpp, the branching rules' from
// branching/branch_rule_rows.cpp.
MipPluginRows mip_plugin_rows() {
    // The empty braces zero the pointers and counts first. A plugin group added to MipPluginRows
    // but not yet filled below therefore starts as a null pointer with count 0, not as
    // indeterminate values.
    MipPluginRows rows{};
    // The rows come back as the return value and their number through the pointer argument, so one
    // call fills two fields. If the callee writes 3, separator_count is 3 and separators refers to
    // those 3 rows. Take both from the same call: a count paired with another group's rows would
    // make a reader stop early or run past the end.
    rows.separators = cut_separator_rows(&rows.separator_count);
    // Same contract as for the separators, with its own count field. The three calls fill separate
    // fields and use nothing from one another here.
    rows.heuristics = heuristic_rows(&rows.heuristic_count);
    rows.branching = branch_rule_rows(&rows.branching_count);
    // Returning by value copies the pointers and counts but not the rows they refer to. The row
    // arrays must therefore outlive this call, since the caller keeps the result for the rest of
    // the program.
    return rows;
}

// Runs once, from the initializer at the end of the file, and does all registration in one pass.
// It executes while static objects are still being initialized, and C++ does not fix that order
// between source files. The functions called from here should therefore not rely on another file's
// object that needs run-time initialization, and a static initializer elsewhere can't count on the
// hooks being in place yet.
int install_layer_hooks() {
    // The table is passed by address. It is constexpr at namespace scope, so the pointer remains
    // valid whether the receiver keeps it or copies from it, and its entries can't be changed
    // afterwards through this object.
    runtime_hooks_install(&RUNTIME_HOOKS);
    model_hooks_install(&MODEL_HOOKS);
    // Static, because the next line passes its address on: an automatic variable would be gone
    // once this function returns, and a kept pointer would dangle. Unlike the hook tables, it is
    // filled by function calls at run time, so it is built here, on the first pass through this
    // line, and must come before the install call.
    static const MipPluginRows rows = mip_plugin_rows();
    mip_plugins_install(&rows);
    // The lambda lets a table that needs a modification after copying still be const once built.
    // It is called immediately and its result initializes the static object, which outlives this
    // function for the same reason as the plugin rows.
    static const MipUpperServices upper = [] {
        // Copies the whole table, so the change below stays in the copy and the table owned by the
        // heuristics is left as it was. The pointer is dereferenced without a test, so
        // heuristic_upper_services must return a valid table even this early. Later changes to
        // that table would not reach the copy.
        MipUpperServices t = *heuristic_upper_services();
        // The single entry set in this file; it replaces whatever the copied table held there. All
        // other services stay as the heuristics supplied them.
        t.oa_candidate_cuts = oa_candidate_cuts;
        return t;
    }();
    // Comes after the copy is patched, so the receiver is never given a table without the entry
    // set above.
    mip_upper_services_set_library(&upper);
    // A constant, not an error code: results of the install calls are not looked at. It exists so
    // that the function can serve as an initializer.
    return 0;
}

// Defining this constant is what triggers the installation; its value carries no information. The
// initializer has side effects, so the compiler must keep it even if nothing reads the variable.
// Everything in this file has internal linkage, so no other file can refer to it by symbol. A
// linker that takes objects from a static archive only on demand would therefore leave it out, and
// the hooks would not be installed; the object has to be linked in explicitly.
const int layer_hooks_installed = install_layer_hooks();

}  // namespace
