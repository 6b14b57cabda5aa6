// The reductions of this build in the table of the LP presolve loop
// (presolve_lp_passes.h): the loader of the working model, the change
// tracker's pending-list sets, the kernel's primitives (row activities,
// fixing and dual fixing of a column), the row and column passes, implied
// and dual bounds, the dual arguments on single columns, the two-row
// reductions, derived bounds, the aggregation step, parallel rows and
// columns, dependent rows and free columns, and the homogeneous equality
// chains of quadratically constrained models, sparsification, and the
// positive-semidefiniteness test of a presolved quadratic objective, and
// the Q factor substitution of presolved quadratic constraints, and the
// symmetry detection, which tells the loop whether the LP has symmetry
// (it merges nothing here).
//
// The build of the presolved model hands the result over on the model's
// link (presolved_model_build, presolved_model_get).  A large pure network
// the loader hands to the network simplex is marked for the LP driver's
// network simplex (network_simplex_handover); sifting is not part of this
// build: an LP the loader would hand to it stays with the simplex and is
// presolved.
#include "presolve/driver/presolve_lp_passes.h"

#include "model/model.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/dependent/dependent_rows.h"
#include "presolve/lp/derived_bounds.h"
#include "presolve/kernel/dual_fixing.h"
#include "presolve/lp/lp_aggregate.h"
#include "presolve/lp/lp_col_passes.h"
#include "presolve/lp/lp_dual_bounds.h"
#include "presolve/lp/lp_implied_bounds.h"
#include "presolve/lp/lp_row_passes.h"
#include "presolve/lp/lp_single_col_duals.h"
#include "presolve/lp/lp_two_rows.h"
#include "presolve/parallel/parallel_objects.h"
#include "presolve/load/presolve_load.h"
#include "presolve/quadratic/presolve_psd_tests.h"
#include "presolve/symmetry/presolve_symmetry.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/quadratic/q_factor_work.h"
#include "presolve/quadratic/qcp_chain.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/sparsify/sparsify.h"

namespace {

// The loop works on the array form unless the model kept only the linked
// one (an LP with SOS constraints); each primitive goes to its twin of the
// form that is current.
bool arrays_current(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.col_start != nullptr;
}

int row_activity(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows) {
    if (arrays_current(pm))
        presolve_refresh_row_activity(pm, env, n, rows);
    else
        presolve_compute_row_activity(pm, env, n, rows);
    return 0;
}

int fix_col(Env *env, PresolveModel *pm, int32_t j, double value, double inf, int mode) {
    return arrays_current(pm) ? presolve_fix_col(env, pm, j, value, inf, mode)
                              : presolve_fix_col_with_q(env, pm, j, value, inf, mode);
}

int col_dual_fix(Env *env, PresolveModel *pm, int32_t j, double inf, double opt_tol) {
    return arrays_current(pm) ? presolve_lp_dual_fix_col(env, pm, j, inf, opt_tol)
                              : presolve_dual_fix_col(env, pm, j, inf, opt_tol);
}

// The symmetry detection of the LP loop: the result code goes to *count.
// A stop on the presolve's work budget leaves the pass limit at -1 for the
// loop to see; it is no error.
int lp_symmetry(PresolveModel *pm, Env *env, double factor, int passes, double work_limit,
                int32_t *count) {
    const int rc = presolve_symmetry(env, pm, factor, passes, work_limit, 0, count);
    return rc == -1 ? 0 : rc;
}

// A large pure network goes to the network simplex of the LP driver: the
// model's data is marked as a network and presolve stops, so that the
// driver hands the model as it is to the network simplex.
int network_simplex_handover(Model *model, WorkCounter *) {
    model->data->structure_code = 8;
    return 0;
}

constexpr LpPresolvePasses build_passes() {
    LpPresolvePasses p{};
    p.load = presolve_model_load;
    p.build = presolved_model_build;
    p.presolved_get = presolved_model_get;
    p.network_simplex = network_simplex_handover;
    p.fix_small_range_cols = presolve_lp_small_range_cols;
    p.row_activity_arrays = row_activity;
    p.drop_empty_free_rows = presolve_lp_empty_free_rows;
    p.singleton_rows = presolve_lp_singleton_rows;
    p.forcing_rows = presolve_lp_forcing_rows;
    p.redundant_rows_tiny = presolve_lp_redundant_rows;
    p.col_pass = presolve_lp_cols;
    p.empty_cols = presolve_lp_empty_cols;
    p.fix_col = fix_col;
    p.col_dual_fix = col_dual_fix;
    p.col_bound_pass = presolve_lp_dual_bounds;
    p.worklist_select_set = presolve_worklist_set_current;
    p.worklist_get_set = presolve_worklist_current_set;
    p.reset_pending = presolve_reset_pending;
    p.take_pending_rows = presolve_take_pending_rows;
    p.pending_cols = presolve_pending_cols;
    p.redundant_rows = presolve_lp_implied_redundant_rows;
    p.bound_tightening_pass = presolve_lp_propagate_bounds;
    p.row_singleton_cols = presolve_lp_dominated_singletons;
    p.lp_dual_pass = [](PresolveModel *pm, Env *env) { return presolve_lp_implied_dual(env, pm); };
    p.dual_fix_cols = presolve_lp_rows_to_equalities;
    p.lp_aggregate = presolve_lp_aggregate;
    p.two_row_pass = presolve_lp_two_rows;
    p.parallel_objects = presolve_parallel_objects;
    p.derived_bounds = presolve_derived_bounds;
    p.find_dependent_rows = presolve_dependent_rows;
    p.square_free_system = presolve_qcp_chain_substitution;
    p.sparsify = presolve_sparsify;
    // The presolved model's quadratic constraints into cones (check only
    // when Method is 7).
    p.q_factor_substitute = presolve_q_factor_substitute;
    p.q_psd_check = presolve_lp_q_psd_check;
    p.lp_symmetry = lp_symmetry;
    return p;
}

constexpr LpPresolvePasses kPasses = build_passes();

}  // namespace

const LpPresolvePasses *lp_presolve_passes(void) { return &kPasses; }
