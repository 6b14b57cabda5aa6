// The reductions of this build in the table of the main presolve loop
// (presolve_main_passes.h): the loader and the build of the presolved
// model, what a presolve inside a MIP search carries over from it, the
// row utilities of the linked form, the purge and the compaction of the
// node storage, the change tracker's list sets, and the reductions of the
// first and second groups that are built (build_passes lists them).  The
// positive-semidefiniteness tests of the presolved objective are filled
// too, and the symmetry merge; the slots of the reductions not built yet
// (the general-constraint and nonlinear passes, the other quadratic services on
// the presolved model and the rest) stay null, and the loop runs without them.
#include "presolve/driver/presolve_main_passes.h"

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
#include "presolve/driver/presolve_search_support.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolve_load.h"
#include "presolve/load/presolved_model_build.h"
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
#include "presolve/mip/parity_rows.h"
#include "presolve/mip/pendant_blocks.h"
#include "presolve/mip/repair_cost_fixing.h"
#include "presolve/mip/singleton_cols.h"
#include "presolve/mip/singleton_dual_reductions.h"
#include "presolve/mip/sos_semicont.h"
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
#include "presolve/sparsify/common_sums.h"
#include "presolve/sparsify/equality_subtraction.h"
#include "presolve/sparsify/nonzero_cancel.h"
#include "presolve/sparsify/row_patterns.h"
#include "presolve/sparsify/sparsify.h"
#include "presolve/symmetry/complement_binaries.h"
#include "presolve/symmetry/presolve_symmetry.h"
#include "presolve/symmetry/symmetric_merge.h"

namespace {

// The symmetry merge of the cycle tail.  A detection that stops because
// the presolve's work budget is used up has left the stop state set (the
// pass limit -1), from which the loop goes to its finish as after any
// pass that met the budget; it is no error of the presolve.
int symmetry_pass(Env *env, PresolveModel *pm, double factor, int limit, double work_limit,
                  int flag, int32_t *count) {
    const int rc = presolve_symmetry(env, pm, factor, limit, work_limit, flag, count);
    return rc == -1 ? 0 : rc;
}

constexpr MainPresolvePasses build_passes() {
    MainPresolvePasses p{};
    p.load = presolve_model_load;
    p.alloc_aux = presolve_alloc_aux;
    p.build = presolved_model_build;
    p.presolved_get = presolved_model_get;
    p.rank_probe_cols = presolve_rank_probe_cols;
    p.copy_root_vectors = presolve_copy_root_vectors;
    p.rescale_encoding_rows = presolve_rescale_encoding_rows;
    p.export_tightened_bounds = presolve_export_tightened_bounds;
    p.drop_empty_free_rows = presolve_drop_empty_free_rows_linked;
    p.row_activity = presolve_compute_row_activity;
    p.redundant_rows = presolve_redundant_rows_linked;
    p.singleton_rows = presolve_singleton_rows_linked;
    p.purge_deleted = presolve_purge_deleted_nonzeros;
    p.compact_nodes = presolve_compact_nodes;
    p.find_dependent_rows = presolve_dependent_rows;
    p.probing = presolve_probe_pass;
    p.probe_implications = presolve_probe_binaries;
    p.worklist_select_set = presolve_worklist_set_current;
    p.reset_pending = presolve_reset_pending;
    p.aggregate = presolve_aggregate;
    p.cancel_rows = presolve_cancel_rows;
    p.cancel_cols = presolve_cancel_cols;
    p.dominated_cols = presolve_dominated_cols;
    p.aggregate_equalities = presolve_aggregate_equalities;
    p.aggregate_quick = presolve_aggregate_pending_equalities;
    p.aggregate_qsubst = presolve_aggregate_equation_map;
    p.subsumed_rows = presolve_subsumed_rows;
    p.covers = presolve_clause_covers;
    p.clique_subsumption = presolve_clique_subsumption;
    p.cliques = presolve_clique_rows;
    p.clique_pair_merge = presolve_clique_merge_rows;
    p.clique_extend = presolve_clique_extend;
    p.tighten_bounds = presolve_bound_tightening;
    p.parallel_objects = presolve_parallel_objects;
    p.partial_objective = presolve_partial_objective;
    p.dual_bounds = presolve_dual_bounds;
    p.rows_to_equalities = presolve_rows_to_equalities_pass;
    p.singleton_cols = presolve_singleton_cols;
    p.infinite_bounds = presolve_tighten_from_implied_bounds;
    p.probing_wanted = presolve_probing_wanted;
    p.snap_rhs_integral = presolve_snap_rhs;
    p.snap_cols_integral = presolve_snap_col_data;
    p.xor_rows = presolve_xor_rows;
    p.implied_integers = presolve_implied_int_scaling;
    p.dual_slack = presolve_dual_slack;
    p.dual_redundant_rows = presolve_dual_redundant_rows;
    p.repair_cost_fixing = presolve_dual_fix_by_row_costs;
    p.project_out_cols = presolve_project_out_cols;
    p.cols_to_nogoods = presolve_cols_to_nogoods;
    p.affine_col_subst = presolve_switched_rows;
    p.dual_to_binary = presolve_dual_to_binary;
    p.transitive_reduction = presolve_transitive_reduction;
    p.connected_components = presolve_connected_components;
    p.pendant_blocks = presolve_biconnected_blocks;
    p.coef_tighten_quick = presolve_tighten_coefs;
    p.coef_tighten = presolve_strengthen_rows;
    p.two_rows = presolve_two_rows;
    p.merge_vubs = presolve_merge_vubs;
    p.lift_vubs = presolve_lift_vubs;
    p.sparsify = presolve_sparsify;
    p.extract_common_sums = presolve_extract_common_sums;
    p.complement_binaries = presolve_complement_binaries;
    p.integer_equalities = presolve_integer_equalities;
    p.integer_congruences = presolve_integer_equality_congruences;
    p.stuff_singleton_cols = presolve_stuff_singleton_cols;
    p.singleton_congruence = presolve_singleton_congruence;
    p.sos_presolve = presolve_sos_presolve;
    p.semicont_presolve = presolve_semicont_presolve;
    p.merge_symmetric_cols = presolve_merge_symmetric_cols;
    p.symmetry = symmetry_pass;
    p.sparsify_equalities = presolve_sparsify_equalities;
    p.row_patterns = presolve_extract_row_patterns;
    p.clique_disaggregate = presolve_clique_disaggregate;
    p.two_row_implied_rows = presolve_two_row_implied_rows;
    p.q_psd_factor = presolve_q_psd_factor;
    p.q_psd_check = presolve_q_psd_check;
    return p;
}

constexpr MainPresolvePasses kPasses = build_passes();

}  // namespace

const MainPresolvePasses *main_presolve_passes(void) { return &kPasses; }
