// The records a model keeps of what solving produced or what the host gave
// for the next solve: solve statistics (SolutionInfo), the current solution
// vectors (SolutionVectors), the result of the last MIP solve (MipResult) and
// the stored basis with start vectors and dual norms (BasisRecord).
//
// Result attributes point straight into these records, so every free first
// unbinds those pointers.
#pragma once

#include <cstdint>

struct Env;
struct Model;

// Solution-quality measures of a continuous solution; each has a maximum, a
// sum and the index where the maximum occurs.
enum QualityMeasure {
    QUALITY_BOUND_VIO,
    QUALITY_BOUND_SVIO,
    QUALITY_CONSTR_VIO,
    QUALITY_CONSTR_SVIO,
    QUALITY_CONSTR_RESIDUAL,
    QUALITY_CONSTR_SRESIDUAL,
    QUALITY_DUAL_VIO,
    QUALITY_DUAL_SVIO,
    QUALITY_DUAL_RESIDUAL,
    QUALITY_DUAL_SRESIDUAL,
    QUALITY_COMPL_VIO,
    QUALITY_NUM_MEASURES
};

// Statistics of the last continuous solve; one per model.
struct SolutionInfo {
    // The Farkas proof value and the cached Farkas dual (NumConstrs
    // doubles) of an infeasible LP; the cached unbounded ray (NumVars
    // doubles) of an unbounded one.  Cleared and released at reset.
    double farkas_proof;
    double *farkas_dual;
    int64_t extra_len2;
    double *unbd_ray;
    double obj_val;
    double obj_bound;
    double iter_count;
    int32_t bar_iter_count;
    double pdhg_iter_count;
    int32_t bar_status;  // barrier status, 0 after reset
    int32_t crossover_mark;  // 1 after crossover
    double extra_count;      // the count taken over from the solution vectors
    int32_t concurrent_win_method;  // method that won a concurrent run, -1 after reset
    int32_t is_convex;    // not touched by reset
    // The interior (pre-crossover) solution kept for the barrier solution
    // attributes: primal values of the columns then slacks of the rows, and
    // reduced costs then row duals, columns + rows entries each; null when
    // none is kept.  bar_status is the status it had.
    double *bar_primal;
    double *bar_dual;
    int32_t quality_state;  // 0: the measures below are not computed yet
    double max_vio;
    double quality_max[QUALITY_NUM_MEASURES];
    double quality_sum[QUALITY_NUM_MEASURES];
    int32_t quality_index[QUALITY_NUM_MEASURES];
};

// Which method produced a SolutionVectors record.
enum {
    SOLUTION_KIND_NONE = -1,
    SOLUTION_KIND_BARRIER = 2,
    SOLUTION_KIND_PDHG = 6,
    SOLUTION_KIND_NL_BARRIER = 7,
};

// The current primal and dual solution vectors of a continuous solve.
struct SolutionVectors {
    int32_t status;  // 1 (loaded) after reset
    double *x;       // n
    double *slack;   // m
    double *pi;      // m
    double *rc;      // n
    int64_t extra_pair1[2];
    int64_t extra_pair2[2];
    void *extra_array;
    // Objective bound and convexity flag of the result; cleared at reset.
    double obj_bound;
    int32_t is_convex;
    double obj_val;  // 1e101 (undefined) after reset
    int32_t bar_iter_count;
    double pdhg_iter_count;
    int32_t kind;  // SOLUTION_KIND_NONE after reset; 2 barrier, 6 PDHG, 7 NL barrier
    // What an interior-point or first-order method leaves for crossover.
    double dual_obj_val;
    double primal_inf;
    double dual_inf;
    int32_t suspect_obj;  // 1 when the final objective looked suspect
    double extra_count;   // further count handed to SolutionInfo
    // Two values the presolve of a local nonlinear solve carries over from
    // its presolved model (-1 when presolve decided the model).
    double nl_presolved_values[2];
    // The QCP duals of a barrier solution (optimize/barrier_qcp_duals.cpp):
    // an attempt failed and none is made again for this solution; the
    // warning that QCPDual is off was printed.  Both 0 after reset.
    int32_t qcp_dual_failed;
    int32_t qcp_dual_warned;
};

// The violations of one checked MIP solution (the final solution check):
// largest bound, constraint and integrality violations with their sums and
// the indices where the largest occur (-1 when none).
struct SolutionCheck {
    double max_vio;
    double bound_vio;
    double constr_vio;
    double int_vio;
    double bound_vio_sum;
    double constr_vio_sum;
    double int_vio_sum;
    int32_t bound_vio_index;
    int32_t constr_vio_index;
    int32_t int_vio_index;
};

struct MultiObjPassResults;
struct ScenarioResults;

constexpr int MIP_RESULT_COUNTS = 7;    // the 28-byte counts block
constexpr int MIP_RESULT_EXTRA_REFS = 3;
constexpr int MIP_RESULT_STATE_WINNER = 1;

// The result of the last MIP solve.
struct MipResult {
    int32_t status;  // 1 (loaded) after reset
    double *x;       // n
    double *slack;   // m
    int32_t counts[MIP_RESULT_COUNTS];
    double obj_val;      // model_sense * 1e100 after reset
    double obj_bound;    // -model_sense * 1e100 after reset
    double obj_bound_c;  // -model_sense * 1e100 after reset
    double pool_obj_bound;  // -model_sense * 1e100 after reset
    double gap;
    double node_count;
    double open_node_count;
    double t_open;
    // Node count at which the first solution was found, 1e100 after reset.
    double first_sol_node;
    int32_t is_convex;  // convexity flag, 0 after reset
    double iter_count;
    double iter_count0;
    int32_t bar_iter_count;
    int32_t nl_bar_iter_count;
    double pdhg_iter_count;
    // 1, -1, -1, -1 after reset; entry MIP_RESULT_STATE_WINNER is the
    // worker that won a concurrent MIP run (-1: none).
    int32_t extra_states[4];
    // Number of solutions found (SolCount), 0 after reset; after every add
    // to the solution store below it equals store_count.
    int32_t sol_count;
    // The model's solution store: the solutions the attributes report when
    // no MIP search with its pool is kept for the model (MIP starts,
    // callback solutions, concurrent or distributed runs, the final
    // solution).  Points are dense over the model's columns, ordered by
    // objective (minimization form) ascending, then fingerprint (the sum of
    // x_i / (i + 1)) ascending, then value by value; no two are equal.  The
    // capacity is 0 until the first add or reset, then 100, growing to
    // floor(1.2 capacity + 100).  With scenarios, the best point of each
    // scenario and its objective (1e100 while none); null without.
    int32_t store_count;
    int32_t store_capacity;
    double **store_points;
    double *store_fingerprints;
    double *store_objs;
    int32_t store_scenarios;
    double **store_scenario_points;
    double *store_scenario_objs;
    // The run that produced the result: its thread count and the search's
    // worker slots (0 after reset), its concurrent and distributed MIP job
    // counts (-1 when not used), and the error code its solver returned
    // (0 after reset), which the final log names for an interrupted run.
    int32_t thread_count;
    int32_t worker_slots;
    int32_t concurrent_mip_jobs;
    int32_t distributed_mip_jobs;
    int32_t solver_code;
    // Per-pass results of a multi-objective optimize and per-scenario
    // results of a multi-scenario optimize (model/multiobj_attrs.h), each one
    // allocation owned by the record; null when absent.  Freed on every
    // reset and free, never carried into a copy.
    MultiObjPassResults *multiobj_passes;
    ScenarioResults *scenarios;
    // The violations of the incumbent (values -1 until checked).
    SolutionCheck incumbent_check;
    // References into solver-owned memory; never copied between records.
    void *extra_refs[MIP_RESULT_EXTRA_REFS];
    // The violations of the pool solution pool_check_number (0: none yet),
    // read by the PoolN*Vio* attributes.
    SolutionCheck pool_check;
    int32_t pool_check_number;
};

// Basis states and start states of a BasisRecord.
enum {
    BASIS_STATE_NONE = 0,
    BASIS_STATE_GIVEN = 1,      // set by the host, not validated yet
    BASIS_STATE_VALIDATED = 2,
    BASIS_STATE_CARRIED = 3,    // carried over by a model update
};
enum {
    START_STATE_NONE = 0,
    START_STATE_GIVEN = 1,
    START_STATE_COMPLETE = 2,
    START_STATE_PRIMAL = 3,
    START_STATE_DUAL = 4,
};
// Basis status of an entry that was not given.
constexpr int32_t BASIS_STATUS_NOT_GIVEN = -10;

// A sparse vector: count entries of (index, value); the stored basis keeps
// its row shifts in one.
struct SparseVector {
    int32_t count;
    int32_t *index;
    double *value;
};
// Frees the vector and its arrays and clears the pointer.
void sparse_vector_free(Env *env, SparseVector **handle);

// The stored basis, start vectors and dual norms used for warm starts.
// Negative size and num_constrs_seen mark an invalid record whose arrays
// keep their allocation size.
struct BasisRecord {
    int32_t update_mode_warned;
    int32_t size;              // n + m when valid, -(n + m) when invalid
    int32_t num_constrs_seen;  // m when valid, -m when invalid
    int32_t basis_state;
    int32_t coef_changed;
    int32_t start_state;
    int32_t *status;     // size entries: variables, then constraints
    double *start;       // size entries, 1e101 where not given
    double *dual_norms;  // size entries
    SparseVector *row_shift;
};

// SolutionInfo.
int solution_info_ensure(Model *model);  // makes and resets the record when missing
void solution_info_reset(Env *env, SolutionInfo *info);
void solution_info_free(Model *model);

// SolutionVectors.
void solution_vectors_reset(Env *env, SolutionVectors *vectors);
void solution_vectors_free(Model *model);
// A fresh record in its reset state; null when out of memory.
SolutionVectors *solution_vectors_new(Env *env);
// Frees the record's primal values, reduced costs, slacks and duals and
// puts the four given arrays (allocated through env) in their place.
void solution_vectors_take_arrays(Env *env, SolutionVectors *vectors, double *x, double *rc,
                                  double *slack, double *pi);
// Copies the scalar results of src (statuses, objective values and bound,
// iteration counts, residuals and the extra fields) to dst; the arrays of
// either record are left alone.
void solution_vectors_copy_results(SolutionVectors *dst, const SolutionVectors *src);
// Sets the model's status and, when it has one, its SolutionVectors'.
void model_set_result_status(Model *model, int status);

// MipResult.
void mip_result_reset(Model *model);
int mip_result_set(Model *model, const MipResult *source);
void mip_result_free(Model *model);
// Frees every point and array of the result's solution store and of its
// scenario part; counts and capacity become 0.  sol_count is left alone.
void mip_result_store_release(Env *env, MipResult *result);

// BasisRecord.
int basis_record_ensure(Model *model);
void basis_record_invalidate(Env *env, BasisRecord *basis);
void basis_record_free(Model *model);
int basis_record_usable(const Model *model);
int basis_record_has_start(const Model *model);
// The stored start vector (PStart, then DStart) of the model: 0 with *out
// pointing at it (owned by the model) when one of at least NumVars +
// NumConstrs entries is stored, else 10005 with *out null.
int start_vector_get(const Model *model, const double **out);
