// The distributed optimizers: a MIP solved by remote workers in a ramp-up
// phase and a distributed phase of synchronised cycles, and the
// distributed concurrent optimizers that keep the first remote job to
// finish.  The workers are environments on the machines of a WorkerPool
// (distributed_start_workers); every exchange with them goes through the
// model-level operations of the MIP search, which the remote client
// forwards to the worker that holds the model.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct Mutex;
struct ReductionLog;
struct WorkCounter;

// ---- driver (distributed_driver.cpp) -----------------------------------

// The state of one distributed MIP run; the phases receive its fields by
// reference.  Objective values are in minimization form.
// The run status the ramp-up sets when a worker ended its solve with a
// final status of its own: the driver replaces it by that worker's status.
constexpr int32_t DISTRIBUTED_SOLVED_MARK = 13;

struct DistributedRunState {
    int32_t status = 1;
    double incumbent_obj = 1e100;
    double best_bound = -1e100;
    double best_bound_c = -1e100;
    int32_t winner = -1;
    int32_t solved_instance = -1;
    double rampup_nodes = 0.0;
    double rampup_iterations = 0.0;
    double last_log_time = 0.0;
    double sync_time = 0.0;
    int32_t aggressive_worker = -1;
    int32_t job_count = 0;
    Env **envs = nullptr;
    Model **models = nullptr;
    int32_t *errors = nullptr;
};

// DistributedMIPJobs > 0: distributed_mip_run in distributed mode.
int distributed_mip_optimize(Model *model, WorkCounter *counter);
// distributed 1: ramp-up then distributed phase; 0: distributed concurrent
// (the ramp-up alone, the first worker to finish wins).  0 or an error
// code; the outcome is the model's MipResult.
int distributed_mip_run(Model *model, WorkCounter *counter, int distributed);
// The quiet settings every worker runs with (no limits, no output, no
// nested distribution).  The first failing code, else 0.
int distributed_worker_settings(Env *env);
// The model env's changed parameters, the worker settings and the seed of
// worker index (distributed_worker_seed); with mark, KEST_PAR_DISTRIBUTED 1.
int distributed_worker_setup(Env *worker, Env *model_env, int index, int mark);
// The Seed of worker index: seed + 19760722 * index computed in 64 bits
// and reduced modulo 2,000,000,001, so it stays in Seed's range.
int32_t distributed_worker_seed(int64_t seed, int64_t index);
// The settings of the aggressive last worker of a run of 6 jobs or more.
int distributed_aggressive_settings(Env *env, int distributed);

// MIP starts dealt to the workers: for worker w the start of each of its
// slots (-1 none).  Start r goes to worker r mod n as its start number
// r div n; when starts + 1 < n, the workers from starts + 1 on take start
// w mod (starts + 1) as start number 0 (none when that index is starts).
// Fills start_of[w * per_worker + k] for k < per_worker (-1 where none);
// per_worker = ceil(starts / n), at least 1.
int32_t distributed_starts_per_worker(int32_t starts, int32_t n);
void distributed_deal_starts(int32_t starts, int32_t n, int32_t *start_of);

// ---- distributed concurrent (distributed_concurrent.cpp) ---------------

// One job's log record: the log of job 0 goes to the parent's log.
struct DistributedJobLog {
    Model *parent = nullptr;
    WorkCounter *counter = nullptr;
    Mutex *mutex = nullptr;
    int32_t index = 0;
    double value = 1e100;
};

int distributed_concurrent_optimize(Model *model, WorkCounter *counter);
// distributed_mip_run in distributed concurrent mode.
int distributed_concurrent_mip_optimize(Model *model, WorkCounter *counter);
// Creates and starts the job environments into slots (*count of them);
// the count shrinks to the jobs that started.  10030 when none did.
int distributed_start_workers(Model *model, Env **slots, int32_t *count);
// The settings of a job with a concurrent environment: the parent's
// changed parameters first when the concurrent environment inherits, then
// its own changed parameters.
int distributed_copy_job_settings(Env *parent, Env *concurrent, Env *job);
// Log callback of job 0: its text to the parent's log under the mutex.
void distributed_job_log_callback(const char *text, void *record);
// The text of a server that received more than one job, or null.
const char *distributed_shared_server(int32_t count, Env **envs);

// ---- ramp-up (distributed_rampup.cpp) ----------------------------------

int distributed_rampup_phase(Model *model, DistributedRunState *run, int distributed,
                             WorkCounter *counter);
// The ramp-up stop value over values[n] (finish times or works, 1e100
// while running): once k = (int) max((n + 2) * fraction, 2) values are
// set, the k-th smallest plus 100 (time mode) or 1e11 (work mode); else
// 1e100.  Reorders values.
double rampup_stop_value(int32_t n, int time_mode, double fraction, double *values);
// The worker whose progress a node-log line shows: state -1 when none.
struct WorkerProgress {
    int32_t state = -1;
    double objective = 0.0;
    int32_t depth = 0;
    int32_t int_inf = 0;
};
// The ramp-up winner among n jobs: not the aggressive worker, finished
// (finish[i], a time or a work) no later than the stop value; the first
// such job, replaced by a later one whose open-node bound is greater by
// more than 1e-10, or equal within 1e-10 with fewer active cuts.  -1 when
// no job qualifies.
int32_t rampup_elect_winner(int32_t n, int32_t aggressive, double stop_value, const double *finish,
                            const double *open_bound, const int32_t *active_cuts);
void worker_progress_pick(Model **models, int32_t n, double explored, double *last_stamps,
                          WorkerProgress *out);

// ---- distributed phase (distributed_phase.cpp) -------------------------

int distributed_tree_phase(Model *model, DistributedRunState *run, int32_t node_count,
                           uint64_t *node_bytes, unsigned char **node_buffers,
                           WorkCounter *counter);
// 2 when the gap tolerances hold between objective and the bound rounded
// to the objective granularity, else 0.
int distributed_gap_reached(Model *model, double granularity, double offset, double objective,
                            double bound);
// The cycle length after a cycle: length L in seconds (time mode) or
// counter units; dry workers j of n; previous node target and the
// smallest open-node count; total work (seconds times jobs in time mode)
// and explored nodes.
double distributed_cycle_length(double length, int time_mode, int32_t dry, int32_t n,
                                double previous_target, double smallest_open,
                                double total_work, double explored);
// The worker that receives winner node j of n workers: round-robin.
inline int32_t distributed_node_owner(int32_t j, int32_t n) { return j % n; }
// The model of stage which of the MIP search kept on model: 0 the model
// itself, 1 its presolved model, 2 the model of the innermost search (the
// one whose columns the search's nodes name).  Falls back to the last
// stage that exists.
Model *distributed_search_stage(Model *model, int which);
// Reads a worker's cycle figures; a new best objective lowers incumbent
// and, below it, the worker cutoff (setting *changed).
int worker_cycle_stats(Model *worker, double *explored, double *run_vtime, double *open,
                       double *iterations, double *bound_c, double *incumbent, double *cutoff,
                       int *changed);

// ---- worker callback (distributed_callback.cpp) ------------------------

// One per worker, owned by the phase that made it.
struct DistributedWorkerRecord {
    Model *model = nullptr;
    WorkCounter *counter = nullptr;
    int32_t num_vars = 0;
    int32_t log_count = 0;
    ReductionLog **logs = nullptr;
    int32_t *column_width = nullptr;
    Mutex *mutex = nullptr;
    int32_t index = 0;
    int32_t job_count = 0;
    double node_offset = 0.0;
    double *explored = nullptr;
    double *bound = nullptr;
    double *shared_incumbent = nullptr;
    void *log_file = nullptr;  // FILE *, or null
};

int distributed_worker_callback(Model *worker, void *cbdata, int where, void *record);
// Maps a solution of the search model through logs (search model outward)
// back to the model's columns into result.
int worker_solution_uncrush(Model *model, int32_t log_count, ReductionLog **logs,
                            const double *solution, int32_t length, double *result);

// ---- load balancing (distributed_balance.cpp) --------------------------

// Moves up to *count nodes from worker giver to worker receiver; *count
// becomes the number moved.
typedef int (*DistributedNodeMoveFn)(void *ctx, int32_t giver, int32_t receiver,
                                     int32_t *count);
// Balances open nodes between the workers (open in/out, good in, bounds
// out: -1e100 for every receiver).  0, the first error of a move, 10001.
int worker_balance_nodes(Model *model, int32_t n, Model **workers, double *open,
                         const uint64_t *good, double *bounds, int32_t target);
// The same with the moves made by move (tests, and the phase).
int worker_balance_nodes_with(Model *model, int32_t n, double *open, const uint64_t *good,
                              double *bounds, int32_t target, DistributedNodeMoveFn move,
                              void *ctx);
