// The records of one PDHG run: the state every PDHG thread shares, the
// step record of the Halpern iteration, the per-thread context, and the
// concurrent-crossover slots; and the two routines that read a whole state
// (the solution it leaves on the model, the complementarity pair count).
//
// Shared fields that one thread writes while others read them -- the start
// flag, the crossover stop flag and a slot's copy pointer -- are plain
// fields so that the records stay zeroable and the stop flag can be linked
// as a terminate flag of the environment; every access to them goes through
// the atomic accessors at the end of this header.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/work.h"

struct Model;
struct Mutex;
struct PdhgKernelPlan;
struct PoolTask;
struct SyncBarrier;

// Slots of concurrent crossover tasks a run can set aside.
constexpr int PDHG_CROSSOVER_SLOTS = 8;

// Values of PdhgState::start_flag.
enum { PDHG_START_WAIT = 0, PDHG_START_GO = 1, PDHG_START_ABORT = -1 };

// The step record: weights of the reflected point and of the anchor in the
// Halpern update, and the primal and dual step sizes.  At the start of a
// restart period: 0 steps, weights 1/2 and 1/2.
struct HalpernWeights {
    int64_t steps_since_restart;
    double weight_reflected;  // (k + 1) / (k + 2)
    double weight_anchor;     // 1 - weight_reflected
    double tau;               // primal step size
    double sigma;             // dual step size
};

// One concurrent crossover task: the task's model copy and what it needs of
// the run to report its result.
struct CrossoverSlot {
    Model *copy;  // the task's model copy; atomic (crossover_slot_copy_load/store)
    PoolTask *task;
    int32_t index;
    int64_t total_iterations;  // of the run at launch
    WorkCounter work;          // the run's counter at launch, then the task's own
    Mutex *mutex;
    volatile int32_t *stop;    // the run's stop flag
    int32_t *winner;           // the run's winner index (written under the mutex)
    int32_t slot_count;
    CrossoverSlot *first;      // slot 0 of the run
    Model *solved;             // the model the run solves
    int32_t result;            // the task's result code
};

// Sizes of device memory a run would take on a device; only the first four
// entries are filled, the others stay 0.  Read only by the device hooks.
constexpr int PDHG_DEVICE_ESTIMATE_FIELDS = 8;
struct PdhgDeviceEstimate {
    int64_t sizes[PDHG_DEVICE_ESTIMATE_FIELDS];
};

// The state of one run (n variables, m constraints of the solved model).
// Lives in the frame of the run, zeroed at the start; every PDHG thread
// holds a pointer to it.
struct PdhgState {
    int64_t total_iterations;  // PDHG plus power iterations: reported, compared with PDHGIterLimit
    int64_t pdhg_iterations;
    int64_t power_iterations;
    HalpernWeights *halpern;
    uint64_t seed;  // the model's random seed plus Seed
    int32_t started_from_vectors;
    double *x;  // n: current iterate
    double *y;  // m
    // Of the last evaluated point: objectives in the model's objective
    // scale plus the objective constant, mean complementarity violation,
    // infinity and 2-norms of the residuals and the relative measures.
    double primal_objective;
    double dual_objective;
    double complementarity;
    double primal_residual_max;
    double dual_residual_max;
    double primal_residual_norm;
    double dual_residual_norm;
    double relative_primal_residual;
    double relative_dual_residual;
    double relative_gap;
    double objective_sign;  // ModelSense, negated when the root-relaxation marker is -1
    // Output point of the PDHG operator: y_out every iteration, x_out at
    // evaluation steps; at an evaluation the point evaluated and reported.
    double *x_out;             // n
    double *y_out;             // m
    double *bound_multiplier;  // n: bound part of the reduced costs at x_out
    double *x_reflected;       // n: 2 * output - iterate
    double *y_reflected;       // m
    double eta;                // base step: tau = eta / primal_weight, sigma = eta * primal_weight
    double primal_weight;
    double fallback_weight;    // the initial weight
    double pid_integral;       // primal-weight controller
    double pid_previous;
    double residual_current;     // fixed-point residual of the last evaluation
    double residual_previous;    // of the one before (1e100 after a restart)
    double residual_at_restart;
    double *x_anchor;  // n: anchor of the restart period
    double *y_anchor;  // m
    double *ax;        // m: A x_reflected in an iteration, A x_out at an evaluation
    double *aty;       // n: A^T y in an iteration, A^T y_out at an evaluation
    double *lower;     // n: the run's own bounds (bound strengthening changes only these)
    double *upper;     // n
    double *column_weight;  // n: 1 / column scale factor (1.0 unscaled)
    double *row_weight;     // m: 1 / row scale factor
    int32_t pair_count;     // pdhg_count_complementarity_pairs
    double rhs_norm;        // 2-norms of the unscaled right-hand side and objective
    double objective_norm;
    double *power_vector;   // m: start of the power iteration, entries in [0, 1)
    double power_residual;  // of the last power iteration: 1e100 before the first, 0 when m or n is 0
    double power_tolerance; // asked of the power iteration; starts at 1e-4
    double *work_vector;    // n + m: scratch of the kernels
    int32_t threads;
    int32_t start_flag;  // PDHG_START_*; atomic (pdhg_start_flag_load/store)
    double last_log_time;  // starts at -1e100
    int32_t last_restart_code;
    double stop_scale;  // tolerance scale h of the loop's last convergence test
    PdhgDeviceEstimate *device_estimate;
    PdhgKernelPlan *kernel_plan;

    // Concurrent crossover.
    CrossoverSlot slots[PDHG_CROSSOVER_SLOTS];
    Model *crossover_model;    // source of every task's copy; null when off
    double saved_vtime_limit;  // KEST_PAR_VTIMELIMIT at set-up, restored at the end
    int32_t launched;          // tasks launched so far
    int32_t slot_count;        // slots in use; the main thread's result is index slot_count
    int32_t winner;            // first reported result, -1 while none (written under the mutex)
    // 1 once a result is reported in non-deterministic mode; linked as a
    // terminate flag of the environment.  Atomic (pdhg_stop_read/write).
    volatile int32_t stop;
    int32_t solution_on_model;  // the run saved the unscaled data: points go through the solved model
    double crossover_scale;     // tolerance scale of the next launch

    // Device path (never taken in this build).
    int32_t device_flag;
    uint64_t device_stream;
    void *device_scratch;         // reduction blocks of 1024 doubles
    double *device_power_vector;  // m
    double *device_work_vector;   // m + n
    void *device_data;            // device copies of the problem data
};

// One per PDHG thread (an array made by the run).  Thread t of T owns rows
// floor(t m / T) .. floor((t + 1) m / T) - 1 and columns likewise with n.
struct PdhgThreadCtx {
    Model *model;
    PdhgState *state;
    PoolTask *task;        // null for thread 0
    SyncBarrier *barrier;  // of the PDHG threads (null for a team of one)
    double *scratch;       // reduction scratch: one double per thread
    WorkCounter *work;
    int32_t thread_index;
    int32_t thread_count;
    int *error;  // the run's shared error code
    int32_t row_first;
    int32_t row_count;
    int32_t column_first;
    int32_t column_count;
};

// Writes the evaluated point of the state into the model's SolutionVectors
// (made when missing, then reset): counts, objective values, residuals,
// and, when the run has x, X = x_out, Pi = y_out, Slack = b - ax and
// RC = c - aty; then unscales the solution and binds the attributes.
// 0 or 10001 (the model keeps its previous solution arrays).
int pdhg_build_solution(Model *model, PdhgState *state);

// Columns with a finite bound plus rows whose sense is not '='.
int pdhg_count_complementarity_pairs(Model *model, PdhgState *state);

// Whether row i of the stored data has no finite side, with v its
// unscaled right-hand side in the stored form (the stored one itself may
// be scaled or, when infinite, not): a '<' row (or a '>' row stored
// negated) whose side is +infinity, or a '>' row stored as given whose
// side is -infinity.  Such a row binds nothing; its dual stays 0.
bool pdhg_row_without_finite_side(const ModelData *d, int32_t i, double v);

// Atomic accessors of the fields shared between threads.
inline int32_t pdhg_start_flag_load(const PdhgState *state) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(state->start_flag)).load(std::memory_order_acquire);
}
inline void pdhg_start_flag_store(PdhgState *state, int32_t value) {
    std::atomic_ref<int32_t>(state->start_flag).store(value, std::memory_order_release);
}
inline int32_t pdhg_stop_read(const PdhgState *state) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(state->stop)).load(std::memory_order_acquire);
}
inline void pdhg_stop_write(PdhgState *state, int32_t value) {
    std::atomic_ref<int32_t>(const_cast<int32_t &>(state->stop)).store(value, std::memory_order_release);
}
inline Model *crossover_slot_copy_load(const CrossoverSlot *slot) {
    return std::atomic_ref<Model *>(const_cast<Model *&>(slot->copy)).load(std::memory_order_acquire);
}
inline void crossover_slot_copy_store(CrossoverSlot *slot, Model *copy) {
    std::atomic_ref<Model *>(slot->copy).store(copy, std::memory_order_release);
}
