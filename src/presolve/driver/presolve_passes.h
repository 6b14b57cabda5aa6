// The pass table of the presolve loops: one row per presolve pass, for the
// LP presolve loop (presolve_lp_loop.cpp) and the main presolve loop of
// mixed-integer, quadratic and nonlinear models (presolve_main.h), and the
// services of the working model, the presolved model and the solvers that
// the loops ask for around the passes.
//
// A row names its pass, gives its place in the loops' order (priority:
// the loops run the passes at fixed places, in the order of the step
// numbers their comments give), how often a loop runs it (frequency), the
// loops that run it (PRESOLVE_LOOP_LP, PRESOLVE_LOOP_MIP) and its exec
// function.  A pass that both loops run has one row; its exec sees which
// loop calls it.  A row without exec is a pass this build does not have:
// the loops skip it (they neither count it as a step, nor time, log or
// stop-test it), and so does a loop for a row that is not flagged for it.
//
// exec returns 0 or an error code (10001 when memory runs out) and
// reports how the pass ended apart, in its outcome: found nothing,
// reduced the working model, or proved a status that ends presolve (3
// infeasible, 4 infeasible or unbounded, 5 unbounded, a limit, a callback's
// code or one of presolve's own outcomes, presolve_outcomes.h).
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

// The loops a pass runs in.
enum : uint32_t {
    PRESOLVE_LOOP_LP = 0x1,
    PRESOLVE_LOOP_MIP = 0x2,
    PRESOLVE_LOOP_BOTH = PRESOLVE_LOOP_LP | PRESOLVE_LOOP_MIP,
};

// How often a loop runs a pass.
enum PresolvePassFrequency : int32_t {
    PRESOLVE_FREQ_EVERY_ROUND = 0,  // at its place in every round it is allowed in
    PRESOLVE_FREQ_ONCE = 1,         // once per presolve, before or after the rounds
};

// How a run of a pass ended, apart from its error code.
enum PresolvePassResult : int32_t {
    PRESOLVE_PASS_DID_NOT_RUN = 0,  // the row has no exec, or the loop does not run it
    PRESOLVE_PASS_FOUND_NOTHING,    // the working model's counts did not move
    PRESOLVE_PASS_REDUCED,          // the working model changed
    PRESOLVE_PASS_INFEASIBLE,       // status 3 ends presolve
    PRESOLVE_PASS_INF_OR_UNBD,      // status 4
    PRESOLVE_PASS_UNBOUNDED,        // status 5
    PRESOLVE_PASS_STOPPED,          // another status ends presolve (in status)
};

struct PresolvePassOutcome {
    PresolvePassResult result;
    int32_t status;  // the status that ends presolve; 0 when none does
    // What some passes report beside: the columns substituted or fixed,
    // the symmetry detection's result code, the rows rewritten, whether
    // equality rows were aggregated, or the status an aggregator asks
    // presolve to end with (see the rows).
    int32_t count;
    double removed;  // the nonzeros the singleton rows removed
};

// One call of a pass: the working model, where it runs, and what the loop
// chooses for this call.  Unused fields are zero.
struct PresolvePassCall {
    Env *env;
    PresolveModel *pm;
    Model *model;
    MipSearch *search;  // null outside a MIP search
    WorkCounter *counter;
    uint32_t loop;  // PRESOLVE_LOOP_LP or PRESOLVE_LOOP_MIP
    Timer *timer;   // the pass group's timer, for passes that watch it
    int32_t mode;   // the pass's mode or level
    int32_t flag;
    int32_t restarts;  // the search's restart count S (parallel objects, rounds)
    // The rows to work on (n -1: the pending rows); a count of rows.
    int32_t n;
    const int32_t *rows;
    // Column bounds tightened alongside the working model's.
    double *lower;
    double *upper;
    // The symmetry detection's reduction factor, pass limit and work limit;
    // the work limits of a sub-model solve.
    double factor;
    int32_t limit;
    double work_limit;
    double time_limit;
    MipSymmetryData *symmetry;
    int32_t options[4];  // the probing's switches
    int32_t since;       // restarts since the last presolve (nonlinear passes)
    int32_t found;       // restarts found (nonlinear passes)
};

typedef int (*PresolvePassExec)(const PresolvePassCall *call, PresolvePassOutcome *outcome);

// The loops call the rows by id at their own places (the LP loop and the
// main loop order the shared passes differently), so that priority and
// frequency describe a pass; they do not schedule it.
struct PresolvePass {
    const char *name;
    int32_t priority;  // the row's place in the table
    PresolvePassFrequency frequency;
    uint32_t loops;
    PresolvePassExec exec;
};

// The passes, in the order of the rows.
enum PresolvePassId : int32_t {
    // Both loops.
    PRESOLVE_PASS_EMPTY_FREE_ROWS,
    PRESOLVE_PASS_REDUNDANT_ROWS,
    PRESOLVE_PASS_SINGLETON_ROWS,  // n, rows (MIP); removed
    PRESOLVE_PASS_DUAL_BOUNDS,
    PRESOLVE_PASS_DEPENDENT_ROWS,    // timer, mode 1 or 2
    PRESOLVE_PASS_PARALLEL_OBJECTS,  // timer, mode, flag, restarts
    PRESOLVE_PASS_SPARSIFY,          // timer, mode and flag: the two switches
    PRESOLVE_PASS_Q_EMPTY_COLS,
    PRESOLVE_PASS_REDUCTION_ROUND,  // lower, upper, flag, restarts
    PRESOLVE_PASS_SYMMETRY,  // factor, limit, work_limit, flag 1 merges; count the result code
    // The LP loop.
    PRESOLVE_PASS_SMALL_RANGE_COLS,
    PRESOLVE_PASS_DOMINATED_SINGLETONS,
    PRESOLVE_PASS_TINY_ENTRIES,  // mode 1 also drops entries too small to matter
    PRESOLVE_PASS_LP_COLS,
    PRESOLVE_PASS_FORCING_ROWS,
    PRESOLVE_PASS_EMPTY_COLS,
    PRESOLVE_PASS_IMPLIED_DUAL,
    PRESOLVE_PASS_LP_ROWS_TO_EQUALITIES,
    PRESOLVE_PASS_SQUARE_FREE_SYSTEM,
    PRESOLVE_PASS_LP_AGGREGATE,
    PRESOLVE_PASS_DERIVED_BOUNDS,
    PRESOLVE_PASS_LP_TWO_ROWS,  // mode: the level
    PRESOLVE_PASS_BOUND_PROPAGATION,
    // The main loop.
    PRESOLVE_PASS_SINGLETON_COLS,
    PRESOLVE_PASS_TIGHTEN_BOUNDS,
    PRESOLVE_PASS_AGGREGATE,
    PRESOLVE_PASS_AGGREGATE_EQUALITIES,  // count: 1 when equality rows were aggregated
    PRESOLVE_PASS_CANCEL_ROWS,           // timer, mode
    PRESOLVE_PASS_CANCEL_COLS,           // timer, mode
    PRESOLVE_PASS_CLIQUE_SUBSUMPTION,    // timer
    PRESOLVE_PASS_SUBSUMED_ROWS,         // timer
    PRESOLVE_PASS_CLIQUE_ROWS,           // timer
    PRESOLVE_PASS_CLIQUE_EXTEND,         // timer, mode
    PRESOLVE_PASS_CLAUSE_COVERS,         // timer
    PRESOLVE_PASS_DOMINATED_COLS,        // timer
    PRESOLVE_PASS_DUAL_SLACK,
    PRESOLVE_PASS_DUAL_TO_BINARY,
    PRESOLVE_PASS_ENUMERATE_SMALL,
    PRESOLVE_PASS_ROWS_TO_EQUALITIES,
    PRESOLVE_PASS_IMPLIED_INTEGERS,
    PRESOLVE_PASS_INFINITE_BOUNDS,
    PRESOLVE_PASS_ONE_ROW_MODEL,  // work_limit, time_limit
    PRESOLVE_PASS_PARTIAL_OBJECTIVE,
    PRESOLVE_PASS_TWO_ROWS,  // timer, mode
    PRESOLVE_PASS_XOR_ROWS,
    PRESOLVE_PASS_SWITCHED_ROWS,
    // The aggregators that end presolve with count when it is non-zero.
    PRESOLVE_PASS_AGGREGATE_QSUBST,      // flag, n, rows
    PRESOLVE_PASS_AGGREGATE_QUICK,       // flag
    PRESOLVE_PASS_AGGREGATE_SEARCH,      // flag; count the columns substituted
    PRESOLVE_PASS_SUBSTITUTE,            // mode: the row (-1 all); count the substitutions
    PRESOLVE_PASS_MERGE_SYMMETRIC_COLS,  // symmetry, flag keep_activity; count
    PRESOLVE_PASS_PENDANT_BLOCKS,        // timer
    PRESOLVE_PASS_CONNECTED_COMPONENTS,  // timer; count the columns fixed
    PRESOLVE_PASS_SEMICONT,
    PRESOLVE_PASS_SOS,
    PRESOLVE_PASS_CLIQUE_MERGE,  // timer
    PRESOLVE_PASS_COEF_TIGHTEN_QUICK,
    PRESOLVE_PASS_STRENGTHEN_ROWS,
    PRESOLVE_PASS_INTEGER_EQUALITIES,
    PRESOLVE_PASS_STUFF_SINGLETON_COLS,
    PRESOLVE_PASS_SINGLETON_CONGRUENCE,
    PRESOLVE_PASS_TWO_ROW_IMPLIED,
    PRESOLVE_PASS_DUAL_REDUNDANT_ROWS,
    PRESOLVE_PASS_REPAIR_COST_FIXING,
    PRESOLVE_PASS_PROJECT_OUT_COLS,
    PRESOLVE_PASS_COLS_TO_NOGOODS,
    PRESOLVE_PASS_MERGE_VUBS,  // timer
    PRESOLVE_PASS_LIFT_VUBS,
    PRESOLVE_PASS_NL_PASSES,           // since, found, flag
    PRESOLVE_PASS_PROBE_IMPLICATIONS,  // timer, mode: the probe level
    PRESOLVE_PASS_PWL_OBJECTIVE,
    PRESOLVE_PASS_Q_SUBSTITUTE,
    PRESOLVE_PASS_Q_OBJ_PROBE,
    PRESOLVE_PASS_Q_LINEARIZE,
    PRESOLVE_PASS_SCALE_ROWS_INTEGRAL,
    PRESOLVE_PASS_INTEGER_CONGRUENCES,
    PRESOLVE_PASS_COMMON_SUMS,  // timer
    PRESOLVE_PASS_CLIQUE_DISAGGREGATE,
    PRESOLVE_PASS_SHIFT_BOUNDED_COLS,
    PRESOLVE_PASS_SOLUTION_REDUCTION,
    PRESOLVE_PASS_SOS_BIGM,  // flag
    PRESOLVE_PASS_SOS1_BIGM_SMALL,
    PRESOLVE_PASS_SOS1_BIGM_LIMIT,
    PRESOLVE_PASS_COMPLEMENT_BINARIES,
    PRESOLVE_PASS_ROW_PATTERNS,         // timer
    PRESOLVE_PASS_SPARSIFY_EQUALITIES,  // timer
    PRESOLVE_PASS_TRANSITIVE_REDUCTION,
    PRESOLVE_PASS_MOD_K,  // flag: no search; mode: the modulus (2, 3 or 5)
    PRESOLVE_PASS_QC_PRESOLVE,
    PRESOLVE_PASS_GENCONSTR_BOUNDS,  // lower, upper
    PRESOLVE_PASS_GENCONSTR_TRANSLATE,
    PRESOLVE_PASS_NL_BOUNDS,  // lower, upper
    PRESOLVE_PASS_NL_STORE,
    PRESOLVE_PASS_NL_REFORM,  // flag
    PRESOLVE_PASS_NL_GRAPH_BUILD,
    PRESOLVE_PASS_NL_GRAPH_TO_FUNCS,
    PRESOLVE_PASS_PROBING,  // timer, mode: the level; options
    PRESOLVE_PASS_COUNT
};

// What the loops ask for around the passes, each with its own arguments.
// A null slot is a service this build does not have.
struct PresolveServices {
    // The working model and the presolved model: the loader (mip_presolve
    // 1 for the main loop, 0 for the LP loop), the auxiliary record of the
    // probing and cancellation passes, the build from what the passes left
    // with the number of steps run, and the access that refreshes the
    // presolved model's links.  Without a loader presolve does not run;
    // without a build the main loop cannot run and the LP loop runs and
    // hands nothing over (presolve_lp then reports
    // PRESOLVE_OUTCOME_NOT_RUN).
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

    // The special simplex methods that can take the whole LP over when the
    // loader asks for them (the load facts' special_method): the network
    // simplex for a large pure network, sifting for a very wide LP under
    // the dual simplex.  A present slot solves the model in place of
    // presolve and the simplex, and presolve_lp then reports
    // PRESOLVE_OUTCOME_STOOD_ASIDE.  Null: the method is not part of this
    // build; the LP stays with the simplex and is presolved.
    int (*network_simplex)(Model *model, WorkCounter *counter);
    int (*sifting)(Model *model, WorkCounter *counter);

    // The kernel: the activity data of the n listed rows (all rows for a
    // null list) on the linked form (row_activity) or from the form that
    // is current (row_activity_arrays); the purge of deleted nodes (full
    // 1: every list; 0: the pending lists; returns the rows walked) and
    // the compaction of the node storage.
    void (*row_activity)(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows);
    int (*row_activity_arrays)(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows);
    int64_t (*purge_deleted)(PresolveModel *pm, int32_t full);
    int (*compact_nodes)(Env *env, PresolveModel *pm);
    // Fixes column j at value: moves its entries into the right-hand sides
    // and the objective constant, removes it and writes its record.
    int (*fix_col)(Env *env, PresolveModel *pm, int32_t j, double value, double inf, int mode);
    // Fixes column j at the bound its cost prefers when its rows allow.
    int (*col_dual_fix)(Env *env, PresolveModel *pm, int32_t j, double inf, double opt_tol);

    // The change tracker's list sets (0, 1 or 2) and pending lists; the
    // pending rows of the current set, compacted, and its pending columns.
    void (*worklist_select_set)(PresolveWorklist *worklist, int set);
    int (*worklist_get_set)(const PresolveWorklist *worklist);
    void (*reset_pending)(PresolveWorklist *worklist, const PresolveModel *pm);
    void (*take_pending_rows)(PresolveWorklist *worklist, const PresolveModel *pm, int32_t *n,
                              int32_t **rows);
    void (*pending_cols)(PresolveWorklist *worklist, int32_t *n, int32_t **cols);

    // Whether probing between the outer cycles is worth running (0 or 1).
    int (*probing_wanted)(Env *env, PresolveModel *pm, MipSearch *search, int mode,
                          int second_kind);
    void (*snap_cols_integral)(PresolveModel *pm, WorkCounter *counter);
    void (*snap_rhs_integral)(double *rhs, PresolveWorklist *worklist, WorkCounter *counter);
    int (*num_nl_constrs)(const PresolveModel *pm);
    int (*model_has_nlfunc_exprs)(const Model *model);
    // Whether the quadratic terms of one quadratic constraint can be
    // linearized (0 or 1).
    int (*qc_linearizable_one)(Env *env, int32_t n, const int32_t *cols1, const int32_t *cols2,
                               const double *values, const char *types, const double *lower,
                               const double *upper, char sense);

    // Services on the presolved model.  expand_pwl_objective and
    // q_linearize_model set *out null when they make no new model (a copy
    // whose piecewise-linear objective is replaced by linear pieces in
    // added columns; one without quadratic terms).  The PSD tests answer 0
    // or 10020 (not PSD): q_psd_check sets *adjusted when it adjusted the
    // diagonal; lp_q_psd_check, the test of the LP loop, gives the needed
    // diagonal adjustment in *adjustment when it is given.  The others
    // answer 0, 10001 or 10020.
    int (*expand_pwl_objective)(Model *presolved, Model **out);
    int (*q_linearize_model)(Model *presolved, Model **out, int mode, WorkCounter *counter);
    int (*q_psd_factor)(Model *presolved, WorkCounter *counter);
    int (*q_psd_check)(Model *presolved, int *adjusted, WorkCounter *counter);
    int (*lp_q_psd_check)(Model *presolved, int objective, double *adjustment,
                          WorkCounter *counter);
    // q_diag_adjust rewrites integer columns of a non-PSD objective into
    // binaries; *added counts the columns it appended.
    int (*q_diag_adjust)(Model *presolved, int *added, WorkCounter *counter);
    int (*q_factor_record)(Model *presolved, ReductionLog *log, WorkCounter *counter);
    // The presolved model's quadratic constraints into cones (a check only
    // when Method is 7).
    int (*q_factor_substitute)(Model *presolved, int flag, int keep_basis, WorkCounter *counter);
    int (*qc_reformulate)(Model *presolved, int32_t since, int32_t found, int qobj_to_constr,
                          WorkCounter *counter);
    int (*q_split_objective)(Model *presolved, ReductionLog *log, WorkCounter *counter);
    // Adds columns to disaggregate the presolved model's expressions; on
    // success *count and an owned *array of n entries go to the log.
    int (*nl_disaggregate_model)(Model *model, int32_t n, const double *a, const double *b,
                                 int32_t *count, int32_t **array, WorkCounter *counter);
    int (*nl_presolved_prepare)(Model *presolved, WorkCounter *counter);
};

struct PresolvePassTable {
    PresolveServices services;
    PresolvePass passes[PRESOLVE_PASS_COUNT];
};

// The table of this build: the passes and services that exist, null exec
// or slot for the others.
const PresolvePassTable *presolve_pass_table(void);

// Whether the row of id has an exec and runs in loop.
inline bool presolve_pass_present(const PresolvePassTable *table, PresolvePassId id,
                                  uint32_t loop) {
    const PresolvePass &p = table->passes[id];
    return p.exec != nullptr && (p.loops & loop) != 0;
}

// Runs the row of id on call: 0 or an error code, the outcome apart
// (PRESOLVE_PASS_DID_NOT_RUN for a row that is not present for the loop).
// The outcome's count and removed are in and out: they keep what the
// caller put there unless the pass reports them.
int presolve_pass_run(const PresolvePassTable *table, PresolvePassId id,
                      const PresolvePassCall *call, PresolvePassOutcome *outcome);

// The code a loop ends a run with after a pass: the error code, else the
// status the pass ended presolve with, else 0.
inline int presolve_pass_code(int rc, const PresolvePassOutcome &outcome) {
    return rc != 0 ? rc : outcome.status;
}

// A call on the working model for the loop, counting on the working
// model's counter; the loop's own choices are left zero.
PresolvePassCall presolve_pass_call(Env *env, PresolveModel *pm, uint32_t loop);

// presolve_pass_run for a step that keeps the kernel's convention: the
// error code, else the status the pass ended presolve with, else 0.
int presolve_pass_run_code(const PresolvePassTable *table, PresolvePassId id,
                           const PresolvePassCall *call);

// The outcome of a pass written in the presolve kernel's convention (0, an
// error code of 10001 and up, or a status that ends presolve): the error
// code goes to the return value, the status to the outcome.  For exec
// functions and for tests that stand in for a pass.
int presolve_pass_report(int code, PresolvePassOutcome *outcome);
