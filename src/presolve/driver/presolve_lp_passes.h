// The table of the reductions and services that the LP presolve loop
// (presolve_lp_loop.cpp) runs.  The loop reaches every reduction of the
// kernel, of the two reduction groups and of the reformulation, and the
// few services of the solvers it asks, through one slot of this table; a
// null slot is a reduction this build does not have, which the loop skips
// (it neither counts nor times it).  The reductions take the working model
// and return 0, an error code (10001 when memory runs out) or a status
// that ends presolve (3 infeasible, 4 infeasible or unbounded, 5
// unbounded).
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct Model;
struct PresolveModel;
struct PresolveWorklist;
struct Timer;
struct WorkCounter;

struct LpPresolvePasses {
    // The working model and the presolved model: the loader (load.mip_presolve 0
    // for the LP loop), the build from what the passes left, with the
    // number of passes run, and the access that refreshes the presolved
    // model's links.  Without a loader presolve does not run; without a
    // build it runs and hands nothing over (presolve_lp then reports
    // PRESOLVE_OUTCOME_NOT_RUN).
    int (*load)(Model *model, MipSearch *search, int mip_presolve, WorkCounter *counter,
                PresolveModel **out);
    int (*build)(Model *model, PresolveModel *pm, MipSearch *search, int32_t pass_count);
    Model *(*presolved_get)(Model *model);

    // The special simplex methods that can take the whole LP over when the
    // loader asks for them (PresolveModel::special_method): the network
    // simplex for a large pure network, sifting for a very wide LP under
    // the dual simplex.  A present slot solves the model in place of
    // presolve and the simplex, and presolve_lp then reports
    // PRESOLVE_OUTCOME_STOOD_ASIDE.  Null: the method is not part of this
    // build; the LP stays with the simplex and is presolved.
    int (*network_simplex)(Model *model, WorkCounter *counter);
    int (*sifting)(Model *model, WorkCounter *counter);

    // Kernel: rows and columns.
    int (*drop_empty_free_rows)(PresolveModel *pm, Env *env);
    int (*fix_small_range_cols)(PresolveModel *pm, Env *env);
    // Recomputes the activity data of the listed rows (all rows for a null
    // list) from the array form.
    int (*row_activity_arrays)(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows);
    int (*row_singleton_cols)(PresolveModel *pm, Env *env);
    int (*redundant_rows)(PresolveModel *pm, Env *env);
    // drop_coefs 1 also drops entries too small to matter.
    int (*redundant_rows_tiny)(PresolveModel *pm, Env *env, int drop_coefs);
    int (*col_pass)(PresolveModel *pm, Env *env);
    int (*singleton_rows)(PresolveModel *pm, Env *env);
    int (*forcing_rows)(PresolveModel *pm, Env *env);
    int (*empty_cols)(PresolveModel *pm, Env *env);
    int (*col_bound_pass)(PresolveModel *pm, Env *env);
    int (*lp_dual_pass)(PresolveModel *pm, Env *env);
    int (*dual_fix_cols)(PresolveModel *pm, Env *env);
    int (*square_free_system)(PresolveModel *pm, Env *env);
    int (*lp_aggregate)(PresolveModel *pm, Env *env);
    int (*derived_bounds)(PresolveModel *pm, Env *env);
    int (*two_row_pass)(PresolveModel *pm, Env *env, int level);
    int (*bound_tightening_pass)(PresolveModel *pm, Env *env);
    // mode 1 after the first round's passes, 2 for the equality search.
    int (*find_dependent_rows)(PresolveModel *pm, Env *env, Timer *timer, int mode,
                               WorkCounter *counter);
    // Fixes column j at value: moves its entries into the right-hand sides
    // and the objective constant, removes it and writes its record.
    int (*fix_col)(Env *env, PresolveModel *pm, int32_t j, double value, double inf, int mode);
    // Fixes column j at the bound its cost prefers when its rows allow.
    int (*col_dual_fix)(Env *env, PresolveModel *pm, int32_t j, double inf, double opt_tol);

    // Kernel: the change tracker's pending lists.
    void (*worklist_select_set)(PresolveWorklist *worklist, int set);
    int (*worklist_get_set)(const PresolveWorklist *worklist);
    void (*reset_pending)(PresolveWorklist *worklist, const PresolveModel *pm);
    // The pending rows of the current set, compacted.
    void (*take_pending_rows)(PresolveWorklist *worklist, const PresolveModel *pm, int32_t *n,
                              int32_t **rows);

    // First group.
    int (*parallel_objects)(PresolveModel *pm, Env *env, Timer *timer, int mode, int flag,
                            int restarts);
    int (*sparsify)(PresolveModel *pm, Env *env, Timer *timer, int a, int b);

    // Second group.
    int (*q_empty_cols)(Env *env, PresolveModel *pm);
    // A round of quick reductions; lower and upper, when given, are column
    // bounds tightened alongside the working model's.
    int (*reduction_round)(Env *env, PresolveModel *pm, double *lower, double *upper, int flag,
                           int restarts);

    // Symmetry of LPs: the detection's result code goes to *count (positive:
    // the LP has symmetry); nothing is merged.
    int (*lp_symmetry)(PresolveModel *pm, Env *env, double factor, int passes,
                       double work_limit, int32_t *count);

    // The pending columns of the current set.
    void (*pending_cols)(PresolveWorklist *worklist, int32_t *n, int32_t **cols);

    // A copy of the presolved model whose piecewise-linear objective is
    // replaced by linear pieces in added columns; *out null when it has none.
    int (*expand_pwl_objective)(Model *presolved, Model **out);

    // Reformulation and the quadratic checks on the presolved model.
    int (*q_factor_substitute)(Model *presolved, int flag, int keep_basis, WorkCounter *counter);
    // The positive-semidefiniteness test of the objective; the needed
    // diagonal adjustment goes to *adjustment when it is given.
    int (*q_psd_check)(Model *presolved, int objective, double *adjustment,
                       WorkCounter *counter);
};

// The table of this build: the reductions that exist in their slots, null
// for the others.
const LpPresolvePasses *lp_presolve_passes(void);
