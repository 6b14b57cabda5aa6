// The table of the reductions and services that the main presolve loop
// (presolve_main.h) runs on mixed-integer, quadratic and nonlinear models.
// The loop reaches every reduction of the presolve kernel, of the two
// reduction groups, of the reformulation, of the general-constraint and
// nonlinear passes, and the few services of the solvers it asks, through
// one slot of this table.  A null slot is a reduction this build does not
// have: the loop skips it (it neither counts it as a step, nor times, logs
// or stop-tests it).
//
// Unless a slot says otherwise a pass takes the working model and returns
// 0, an error code (10001 when memory runs out) or a status that ends
// presolve (3 infeasible, 4 infeasible or unbounded, 5 unbounded).
#pragma once

#include <cstdint>

struct Env;
struct MipPresolveView;
struct MipSearch;
struct MipSymmetryData;
struct Model;
struct PresolveModel;
struct PresolveWorklist;
struct ReductionLog;
struct Timer;
struct WorkCounter;

struct MainPresolvePasses {
    // The working model and the presolved model: the loader (load.mip_presolve
    // 1 for this loop), the auxiliary record of the probing and
    // cancellation passes, the build from what the passes left with the
    // number of steps run, and the access that refreshes the presolved
    // model's links.  Without a loader or a build presolve cannot run.
    int (*load)(Model *model, MipSearch *search, int mip_presolve, WorkCounter *counter,
                PresolveModel **out);
    int (*alloc_aux)(Env *env, void **slot);
    int (*build)(Model *model, PresolveModel *pm, MipSearch *search, int32_t step_count);
    Model *(*presolved_get)(Model *model);

    // What a presolve inside a MIP search carries over from it: a probing
    // order of the binary columns, the root vectors, the rewrite of
    // ordering rows over one-hot encodings (*count rows rewritten), and the
    // export of the final bounds to a helper search's bound-change list.
    int (*rank_probe_cols)(PresolveModel *pm, Env *env, const MipPresolveView *view);
    int (*copy_root_vectors)(PresolveModel *pm, int32_t num_cols, Env *search_env,
                             const MipPresolveView *view);
    int (*rescale_encoding_rows)(Env *env, PresolveModel *pm, int32_t *count);
    int (*export_tightened_bounds)(Env *env, Model *model, int32_t num_cols, const double *lower,
                                   const double *upper, WorkCounter *counter);

    // Kernel: rows, activities and the linked form's upkeep.
    int (*drop_empty_free_rows)(PresolveModel *pm, Env *env);
    // Recomputes the activity data of the n listed rows (all rows for a
    // null list).
    void (*row_activity)(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows);
    int (*redundant_rows)(PresolveModel *pm, Env *env);
    // Rows of one entry become column bounds (n -1: the pending rows);
    // *removed receives the number of nonzeros removed.
    int (*singleton_rows)(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows,
                          double *removed);
    // full 1: every list; 0: the pending lists.  Returns the rows walked.
    int64_t (*purge_deleted)(PresolveModel *pm, int32_t full);
    int (*compact_nodes)(Env *env, PresolveModel *pm);
    // mode 2 inside the cycles, 1 after them.
    int (*find_dependent_rows)(PresolveModel *pm, Env *env, Timer *timer, int mode,
                               WorkCounter *counter);
    int (*probing)(Model *model, MipSearch *search, PresolveModel *pm, Env *env, Timer *timer,
                   int level, int a, int b, int c, int d);

    // Kernel: the change tracker's list sets (0, 1 or 2) and pending lists.
    void (*worklist_select_set)(PresolveWorklist *worklist, int set);
    void (*reset_pending)(PresolveWorklist *worklist, const PresolveModel *pm);

    // First group.
    int (*aggregate)(PresolveModel *pm, Env *env, MipSearch *search);
    // *aggregated is set when equality rows were aggregated.
    int (*aggregate_equalities)(PresolveModel *pm, Env *env, int *aggregated);
    int (*cancel_rows)(PresolveModel *pm, Env *env, int mode, Timer *timer);
    int (*cancel_cols)(PresolveModel *pm, Env *env, int mode, Timer *timer);
    int (*clique_subsumption)(PresolveModel *pm, Env *env, Timer *timer);
    int (*subsumed_rows)(PresolveModel *pm, Env *env, Timer *timer);
    int (*cliques)(PresolveModel *pm, Env *env, Timer *timer);
    int (*clique_extend)(PresolveModel *pm, Env *env, Timer *timer, int mode);
    int (*covers)(PresolveModel *pm, Env *env, Timer *timer);
    int (*dominated_cols)(PresolveModel *pm, Env *env, Timer *timer);
    int (*dual_slack)(PresolveModel *pm, Env *env);
    int (*dual_to_binary)(PresolveModel *pm, Env *env, WorkCounter *counter);
    int (*enumerate_small)(MipSearch *search, PresolveModel *pm, WorkCounter *counter);
    // Reports nothing but errors.
    int (*rows_to_equalities)(PresolveModel *pm, Env *env);
    int (*implied_integers)(PresolveModel *pm, Env *env);
    // Reports nothing but errors.
    int (*infinite_bounds)(PresolveModel *pm, double inf, double feasibility_tol);
    int (*one_row_model)(Env *env, PresolveModel *pm, double work_limit, double limit);
    int (*parallel_objects)(PresolveModel *pm, Env *env, Timer *timer, int mode, int flag,
                            int restarts);
    int (*dual_bounds)(PresolveModel *pm, Env *env);
    // Reports nothing but errors.
    int (*partial_objective)(PresolveModel *pm, Env *env);
    // Whether probing between the outer cycles is worth running (0 or 1).
    int (*probing_wanted)(Env *env, PresolveModel *pm, MipSearch *search, int mode,
                          int second_kind);
    int (*singleton_cols)(PresolveModel *pm, Env *env);
    void (*snap_cols_integral)(PresolveModel *pm, WorkCounter *counter);
    void (*snap_rhs_integral)(double *rhs, PresolveWorklist *worklist, WorkCounter *counter);
    int (*sparsify)(PresolveModel *pm, Env *env, Timer *timer, int a, int b);
    int (*tighten_bounds)(PresolveModel *pm, Env *env);
    int (*two_rows)(PresolveModel *pm, Env *env, Timer *timer, int mode);
    int (*xor_rows)(Env *env, PresolveModel *pm);
    int (*affine_col_subst)(PresolveModel *pm, Env *env);

    // Second group.  The aggregators' *out, when non-zero, ends presolve as
    // its result.
    int (*aggregate_qsubst)(PresolveModel *pm, Env *env, int flag, int32_t count,
                            const int32_t *rows, int *out);
    int (*aggregate_quick)(PresolveModel *pm, Env *env, int flag, int *out);
    // Driven by the search's candidate list; *count the columns substituted.
    int (*aggregate_search)(PresolveModel *pm, Env *env, MipSearch *search, int flag,
                            int32_t *count);
    // Substitutes the columns the search lists (row -1: all their rows);
    // *count the substitutions made.
    int (*substitute)(PresolveModel *pm, Env *env, MipSearch *search, int32_t row,
                      int32_t *count);
    // Columns merged through the search's symmetry record; *count the
    // columns substituted.
    int (*merge_symmetric_cols)(PresolveModel *pm, Env *env, MipSymmetryData *sym,
                                int keep_activity, int32_t *count);
    // Blocks hanging on one two-valued column, solved for both its values.
    int (*pendant_blocks)(PresolveModel *pm, Env *env, Timer *timer);
    // Independent parts solved as sub-models; *components receives the
    // number of columns fixed.
    int (*connected_components)(PresolveModel *pm, Env *env, Timer *timer, int32_t *components);
    // Semi-continuous columns that their bounds resolve, and the SOS sets
    // simplified by their fixed and forced members.
    int (*semicont_presolve)(Env *env, PresolveModel *pm, double inf);
    int (*sos_presolve)(Env *env, PresolveModel *pm, double inf);
    int (*clique_pair_merge)(PresolveModel *pm, Env *env, Timer *timer);
    // The coefficient tightening of the quick loop; returns the rows it
    // examined, which the loop does not use.
    int32_t (*coef_tighten_quick)(PresolveModel *pm, Env *env);
    // The row strengthening by the cut derivation, which each j-cycle runs
    // right after the integer equality rows (integer_equalities).
    int (*coef_tighten)(PresolveModel *pm, Env *env);
    int (*integer_equalities)(PresolveModel *pm, Env *env);
    // Dual reductions on singleton columns: the less profitable ones of a
    // row fixed where the others fill its slack, and integer ones moved to
    // the residue class of their preferred bound.
    int (*stuff_singleton_cols)(PresolveModel *pm, Env *env);
    int (*singleton_congruence)(PresolveModel *pm, Env *env);
    // Inequality rows implied by a combination of two other rows.
    int (*two_row_implied_rows)(PresolveModel *pm, Env *env);
    // Rows made redundant by a column's objective direction, and integer
    // columns fixed where other columns repair their relieved rows.
    int (*dual_redundant_rows)(PresolveModel *pm, Env *env);
    int (*repair_cost_fixing)(PresolveModel *pm, Env *env);
    // Columns removed with their rows where those rows never restrict the
    // other columns, and columns whose rows over binaries become no-good
    // rows.
    int (*project_out_cols)(PresolveModel *pm, Env *env);
    int (*cols_to_nogoods)(PresolveModel *pm, Env *env);
    // Variable bound rows on one binary combined and longer rows of its
    // forced columns rewritten; switch rows of one column merged into
    // bounds and lifted into one row where their binaries share a row.
    int (*merge_vubs)(Env *env, PresolveModel *pm, Timer *timer);
    int (*lift_vubs)(PresolveModel *pm, Env *env, WorkCounter *counter);
    int (*nl_passes)(Env *env, PresolveModel *pm, int32_t since, int32_t found, int flag);
    int (*probe_implications)(PresolveModel *pm, Env *env, Timer *timer, int level);
    int (*pwl_objective)(PresolveModel *pm, Env *env);
    int (*q_empty_cols)(Env *env, PresolveModel *pm);
    int (*q_substitute)(Env *env, PresolveModel *pm);
    int (*q_obj_probe)(Env *env, PresolveModel *pm);
    int (*q_linearize)(Env *env, PresolveModel *pm);
    // A round of quick reductions; lower and upper, when given, are column
    // bounds tightened alongside the working model's.
    int (*reduction_round)(Env *env, PresolveModel *pm, double *lower, double *upper, int flag,
                           int restarts);
    int (*scale_rows_integral)(PresolveModel *pm, Env *env);
    // Congruences of all-integer equality rows (after the cut passes).
    int (*integer_congruences)(PresolveModel *pm, Env *env);
    // Repeated signed sums of long rows replaced by new columns, once per
    // presolve (presolve_extract_common_sums).
    int (*extract_common_sums)(Env *env, PresolveModel *pm, Timer *timer);
    // Switch rows disaggregated through a clique row of their switches.
    int (*clique_disaggregate)(PresolveModel *pm, Env *env);
    int (*shift_bounded_cols)(Env *env, PresolveModel *pm, WorkCounter *counter);
    int (*solution_reduction)(Env *env, PresolveModel *pm);
    int (*sos_bigm)(Env *env, PresolveModel *pm, int flag, WorkCounter *counter);
    int (*sos1_bigm_small)(Env *env, PresolveModel *pm, WorkCounter *counter);
    int (*sos1_bigm_limit)(Env *env, PresolveModel *pm, WorkCounter *counter);
    // Binary columns complemented or split so that columns equal up to
    // complementation share one orientation (presolve_complement_binaries).
    int (*complement_binaries)(Env *env, PresolveModel *pm);
    // Repeated blocks of long rows replaced by new columns, each defined by
    // a new equality row (presolve_extract_row_patterns).
    int (*row_patterns)(Env *env, PresolveModel *pm, Timer *timer);
    // Equality rows made sparser by subtracting other equality rows.
    int (*sparsify_equalities)(Env *env, PresolveModel *pm, Timer *timer);
    int (*transitive_reduction)(PresolveModel *pm, Env *env);
    // On the presolved model: 0, 10001 or 10020.
    int (*q_diag_adjust)(Model *presolved, WorkCounter *counter);
    int (*q_factor_record)(Model *presolved, ReductionLog *log, WorkCounter *counter);

    // Symmetry: the cells of interchangeable columns merged (flag 1);
    // *count receives the detection's result code.
    int (*symmetry)(Env *env, PresolveModel *pm, double factor, int limit, double work_limit,
                    int flag, int32_t *count);
    // Cut-derived row strengthening of the given kind (2, 3 or 5).
    int (*cut_passes)(Env *env, PresolveModel *pm, int no_search, int kind,
                      WorkCounter *counter);

    // Reformulation.  qc_linearizable_one tells whether the quadratic terms
    // of one quadratic constraint can be linearized (0 or 1).
    int (*qc_linearizable_one)(Env *env, int32_t n, const int32_t *cols1, const int32_t *cols2,
                               const double *values, const char *types, const double *lower,
                               const double *upper, char sense);
    int (*qc_presolve)(Env *env, PresolveModel *pm, WorkCounter *counter);
    // On the presolved model: 0, 10001 or 10020.
    int (*qc_reformulate)(Model *presolved, int32_t since, int32_t found, int qobj_to_constr,
                          WorkCounter *counter);
    int (*q_split_objective)(Model *presolved, ReductionLog *log, WorkCounter *counter);

    // General constraints and nonlinear parts.
    int (*genconstr_bounds)(PresolveModel *pm, double *lower, double *upper);
    int (*genconstr_translate)(Env *env, Model *model, PresolveModel *pm);
    int (*nl_bounds)(PresolveModel *pm, double *lower, double *upper);
    int (*nl_store_pass)(Env *env, PresolveModel *pm, WorkCounter *counter);
    int (*num_nl_constrs)(const PresolveModel *pm);
    int (*nl_reform_presolved)(Env *env, PresolveModel *pm, int flag, WorkCounter *counter);
    int (*nl_graph_build)(Env *env, PresolveModel *pm, WorkCounter *counter);
    int (*nl_graph_to_funcs)(Env *env, PresolveModel *pm, WorkCounter *counter);
    // Adds columns to disaggregate the presolved model's expressions; on
    // success *count and an owned *array of n entries go to the log.
    int (*nl_disaggregate_model)(Model *model, int32_t n, const double *a, const double *b,
                                 int32_t *count, int32_t **array, WorkCounter *counter);
    int (*model_has_nlfunc_exprs)(const Model *model);
    int (*nl_presolved_prepare)(Model *presolved, WorkCounter *counter);

    // Services on the presolved model.  expand_pwl_objective and
    // q_linearize_model set *out null when they make no new model.  The
    // PSD tests answer 0 or 10020 (not PSD); q_psd_check sets *adjusted
    // when it adjusted the diagonal.
    int (*expand_pwl_objective)(Model *presolved, Model **out);
    int (*q_linearize_model)(Model *presolved, Model **out, int mode, WorkCounter *counter);
    int (*q_psd_factor)(Model *presolved, WorkCounter *counter);
    int (*q_psd_check)(Model *presolved, int *adjusted, WorkCounter *counter);
};

// The table of this build: the reductions that exist in their slots, null
// for the others.
const MainPresolvePasses *main_presolve_passes(void);
