// The concurrent LP optimizers: several methods solve one model at once on
// worker threads, each on its own copy, and the winner's result is kept.
//
// concurrent_optimize (solver_entries.h) is the top-level entry of Method 3
// (concurrent) and 4 (deterministic concurrent); concurrent_lp_optimize is
// the concurrent solve inside the LP pipeline.  Both share the worker
// record and its setup, the choice of methods, starting, waiting for and
// closing the workers, the winner rule, the error override, the fallback,
// virtual-time biasing and the log lines below.
//
// A non-deterministic run keeps the first usable result and stops the other
// workers through a shared stop flag.  A deterministic run decides in work
// units: a finisher only lowers the others' work limit to its own work, and
// the worker with the least work at finish wins (ties to the lower index).
// A worker that finished with more work than the earliest such end reached
// by work (a result or a limit of its own, not the clock) counts for
// nothing, whatever its result: had that end reached it in time, the
// lowered limit would have stopped it.  So the same model and
// settings always give the same winner, however the threads were timed.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"
#include "runtime/work.h"

struct CallbackContext;
struct Env;
struct Model;
struct Mutex;
struct PoolTask;
struct TerminateFlagNode;

// Upper bound on the workers of every concurrent run.
constexpr int CONCURRENT_MAX_WORKERS = 64;
// Rows of the method table (concurrent_method_row).
constexpr int CONCURRENT_NUM_ROWS = 8;
constexpr int CONCURRENT_ROW_WIDTH = 4;

// One worker of a concurrent run.  A run keeps a zero-filled array of
// CONCURRENT_MAX_WORKERS of them in its own frame.
struct ConcurrentWorker {
    Model *parent;              // the model being optimized
    Model *worker;              // the worker's private copy, owned by the run
    ConcurrentWorker *all;      // the whole array, so a finisher reaches the others
    PoolTask *task;             // null for the worker on the calling thread and once joined
    Mutex *mutex;               // the run's mutex
    int32_t parent_method;      // the parent's Method, -1 for a crossover job
    int32_t deterministic;
    int32_t count;              // workers of the run
    int32_t index;              // own index
    volatile int32_t *stop_flag;  // the run's shared stop flag
    int32_t done;               // set to 1 as the worker's last act (atomic access)
    int32_t ended_run;          // its end lowered the others' work limits (under the mutex)
    WorkCounter counter;        // copy of the caller's counter taken at setup
    double finish_time;         // wall clock at finish
    double finish_work;         // the worker counter's work at finish
    int32_t result;             // error code of the worker's solve
    int32_t status;             // the worker's final optimization status
    int32_t method;             // the Method the worker ran
    int32_t from_basis;         // the run starts from a given basis (LP-pipeline runs)
    int32_t *start_basis;       // n + m statuses, owned by the run, or null
    double *start_primal;       // n + m values (columns, then slacks), or null
    double *start_dual;         // n + m values (reduced costs, then duals), or null
    // A concurrent MIP run: the best objective (1e100 until one is known)
    // and best bound (-1e100) of the run in the first record, the
    // instance's own copies of both in every record; read and written
    // under the run's mutex (concurrent_mip.h).
    double low_sentinel;
    double high_sentinel;
};

// 1 when the method (0 primal, 1 dual, 2 barrier, 6 PDHG) has a solver in
// this build; workers of other methods are not started.
int concurrent_method_available(int method);

// The worker methods of a row of the method table, -1 after the last.
const int *concurrent_method_row(int row);

// The choice of the method table's row for a thread budget, as the
// settings ask for it, before unavailable methods are dropped: returns the
// number of workers (1: not concurrent) and the row in *row (may be null).
// preferred is the preferred method code, concurrent_method the
// ConcurrentMethod value, root_hint the root method hint; with no_row7 row
// 7 is never chosen; with warn the warnings are logged.
int concurrent_choose_row(Env *env, int budget, Model *model, int method, int preferred,
                          int concurrent_method, int root_hint, int no_row7, int warn, int *row);

// concurrent_choose_row restricted to the available methods: a row whose
// available methods form another row becomes that row; fewer than two
// available methods give 1 (the method that remains is
// concurrent_single_method of the row).
int concurrent_choose_methods(Env *env, int budget, Model *model, int method, int preferred,
                              int concurrent_method, int root_hint, int no_row7, int warn,
                              int *row);

// The threads a concurrent LP solve would take for the model with threads
// available, as the LP pipeline asks the method table with the given
// Method and ConcurrentMethod (the root hint set, row 7 allowed, no
// warnings): 1 for a Method that is not concurrent (3, 4 and 5 are), a
// small model or fewer than 2 threads.
int concurrent_thread_rule(Env *env, int threads, Model *model, int method,
                           int concurrent_method);

// The method a run that is not concurrent uses for a row: the first
// available method of the row, else the dual simplex.
int concurrent_single_method(int row);

// A run that is not concurrent: the LP pipeline with Method set to method
// for the solve only.
int concurrent_run_single(Model *model, int method, WorkCounter *counter);

// Thread function of a worker of concurrent_optimize; also called directly
// for worker 0.  The argument is the ConcurrentWorker.
void concurrent_worker_run(void *arg);

// Worker j of a run of count workers: its links to the run and to parent,
// a copy of the caller's counter, and its own copy of the parent model with
// its own environment (0 or the error of the copy).
int concurrent_worker_prepare(ConcurrentWorker *workers, int j, int count, Model *parent,
                              Mutex *mutex, int32_t *stop_flag, int deterministic,
                              const WorkCounter *counter);

// Opens the parent's log file for worker 0 and copies the callback
// settings to it, and gives the other workers their own log (its banner
// names the run: "concurrent LP", "concurrent MIP") or silence.
int concurrent_worker_log(Env *env, Env *we, int index, const char *label);

// A worker whose settings come from the concurrent environment child: its
// model's environment becomes env_for_submodel of env and child, and a
// child Threads below 1 is kept as it is.
int concurrent_worker_use_env(Model *wm, Env *env, Env *child);

// The worker environment runs on its own: not solved elsewhere, its
// terminate pointer on its own flag, no distributed or remote jobs.
void concurrent_worker_detach(Env *we);

// Starts workers 1 to count-1 on threads running body.  A thread that
// cannot start finishes its worker with an out-of-memory error under
// ConcurrentError 2 and fails the run (10001) otherwise.
int concurrent_start_workers(Env *env, ConcurrentWorker *workers, int count,
                             void (*body)(void *));

// Runs worker 0 on the calling thread (after the forced-crossover warning
// when warn_crossover is set), then gives the model a fresh SolutionInfo
// for the collection.
int concurrent_run_first(Model *model, ConcurrentWorker *workers, void (*body)(void *),
                         int warn_crossover);

// A worker body's entry: the worker's role, and the parent's terminate
// flag and the run's stop flag pushed on the worker's environment (the
// nodes live in the body's frame).  concurrent_worker_leave undoes it.
void concurrent_worker_enter(ConcurrentWorker *worker, TerminateFlagNode *parent_node,
                             TerminateFlagNode *stop_node);
void concurrent_worker_leave(ConcurrentWorker *worker);

// Whether a worker error (rc) stops the other workers under the parent's
// ConcurrentError; when it does not, the waiting line is logged.
int concurrent_error_stops_others(Env *penv, int rc);

// A worker body's last act: finish time and work, then the done flag.
void concurrent_worker_finish(ConcurrentWorker *worker);

// Tells the environment's concurrent-worker test hook, if any, that the
// worker begins (finished 0) or that its end has reached the others
// (finished 1).
void concurrent_worker_event(const ConcurrentWorker *worker, int finished);

// The work at which a deterministic run ended: the least finish work of the
// workers whose end, reached by their own work (a result or a limit of
// iterations, nodes, solutions, work or objective; not an error, the time
// or memory limit or an interrupt), lowered the others' limits; 1e100 when
// none did or the run is not deterministic.  A result with more work does
// not count.
double concurrent_end_work(int count, const ConcurrentWorker *workers);

// Waits until the worker's done flag is set, polling the user callback and
// logging a waiting line every `patience` seconds.
void concurrent_wait_worker(Env *env, ConcurrentWorker *worker, double patience,
                            const WorkCounter *counter);
// The patience of the waiting lines: DisplayInterval-based, in seconds.
double concurrent_patience(Env *env);

// Waits for every worker in index order and joins its thread.
void concurrent_join_workers(Env *env, int count, ConcurrentWorker *workers,
                             const WorkCounter *counter);

// Adds a worker's callback counters to the host's callback context (none
// when either is missing or they are the same).
void concurrent_merge_callback_counts(CallbackContext *host, const Model *worker);

// The winner rule over finished workers: waits for and joins each worker
// in index order, picks the winner (-1: none) and weighs the errors.
// Returns the error code that decides the run (0 if none).
int concurrent_collect_results(Env *env, int count, ConcurrentWorker *workers, int *winner,
                               const WorkCounter *counter);
// Sets the model's error for a thread budget T below the S threads the
// instances need: 10003 "Insufficient total thread count for concurrent
// <what> ...", with the limit N of the machine when that is the cause.
// Returns the code.
int concurrent_thread_count_error(Model *model, const char *what, int threads, int N, int S);
// One step of the winner rules: worker i, whose run ended at work with a
// status that competes, becomes the winner *W when the mode prefers it.
// With mode 1 optimal results are preferred: any result while there is no
// optimal winner, else only a cheaper optimal one; otherwise the later
// candidate.  *A is the winner's work, *B the least work of an optimal one.
void concurrent_winner_take(int mode, int status, double work, int i, int *W, double *A,
                            double *B);
// The winner rule alone on joined workers: *winner gets the winner or -1;
// returns the winner's work (1e100 without a winner).
double concurrent_pick_winner(Env *env, int count, const ConcurrentWorker *workers,
                              int with_memory_limit, int *winner);

// Among the workers that failed with finish work at most threshold, picks
// the error that decides the run, makes it the winner and returns its code;
// 0 when the errors do not override the winner.
int concurrent_error_override(Env *env, int count, const ConcurrentWorker *workers,
                              double threshold, int *winner);

// The worker whose outcome is reported when there is no usable winner.
int concurrent_pick_fallback(Env *env, const ConcurrentWorker *workers, int winner, int count,
                             int deterministic);

// The reported worker's outcome on the model when there is no usable
// winner: the counter raised to its work, the model's workspace dropped,
// its status, and its iteration counts added to the model's SolutionInfo.
void concurrent_report_worker(Model *model, const ConcurrentWorker *worker,
                              WorkCounter *counter);

// Failure path: marks every worker solved elsewhere, raises the stop flag
// and joins every started thread.
void concurrent_stop_all(Model *model, ConcurrentWorker *workers, int count);

// Deterministic runs: biases the workers' counters so that work compares
// fairly across methods.
void concurrent_bias_virtual_time(Env *env, int count, ConcurrentWorker *workers);

// The winner's basis for the clean-up simplex on the model: *vbasis and
// *cbasis (env_malloc'ed, owned by the caller) hold it, or stay null when
// the winner has none.  0 or 10001.
int concurrent_winner_basis(Model *model, Model *win, int32_t **vbasis, int32_t **cbasis);

// The header lines of a run.
void concurrent_log_header(Model *model, int deterministic, int user_settings, int row);

// The "Concurrent spin time" line of a deterministic run (now minus the
// winner's finish), with the Method=3 hint when the spin is long against
// the run's time since start_time.
void concurrent_log_spin_time(Env *env, double now, double finish, double start_time);

// "Solved with ..." and, with summary, the "Solved in ..." / "Stopped in
// ..." line; integer_iterations selects the barrier iteration count.
// Stores the winner's method as the model's concurrent winning method.
void concurrent_log_result(Model *model, const ConcurrentWorker *workers, int winner, int count,
                           int summary, int integer_iterations, const WorkCounter *counter);

// Stops the others when a worker finished (under the run's mutex): every
// worker's work limit drops to the finisher's work and it is marked solved
// elsewhere, the finisher is marked as one that ended the run, and the
// shared stop flag is raised when raise_flag is set.
void concurrent_mark_others(ConcurrentWorker *self, int raise_flag);

// Gives a worker model its own environment copy when it shares one.
int concurrent_own_env(Model *worker);

// Frees the worker models and start arrays of a run.
void concurrent_free_workers(Env *env, ConcurrentWorker *workers, int count);

// The end of a run on model: after a failure every worker is stopped and
// joined (concurrent_stop_all); then the workers are freed and the run's
// mutex destroyed.
void concurrent_close_workers(Model *model, ConcurrentWorker *workers, int count, Mutex **mutex,
                              int failed);

// What concurrent_take_results exchanges between the parent and a worker.
enum {
    CONCURRENT_TAKE_SIMPLEX = 1,  // the SimplexWork (it then refers to the parent)
    CONCURRENT_TAKE_DATA = 2,     // the model data (all forms) with the attribute table; the
                                  // parent keeps its names and other strings
    CONCURRENT_TAKE_INFO = 4,     // the SolutionInfo
    CONCURRENT_TAKE_VECTORS = 8,  // the SolutionVectors
};
// Exchanges the records `what` names between the parent and a worker model
// and re-binds the parent's result attributes with Runtime, Work and
// RunVTime.
void concurrent_take_results(Model *parent, Model *worker, int what);

// The concurrent solve inside the LP pipeline (and of sifting sub-problems
// from a start basis).  solve may be the caller's model itself.  basis holds
// one status per variable then per constraint; pstart and dstart one value
// per variable then per constraint; norms_a and norms_b the two dual-norm
// arrays (variables, constraints).  Every optional argument may be null.
// *winning_method (when given) receives the winner's Method, -1 without a
// winner.
int concurrent_lp_optimize(Model *caller, Model *solve, int preferred_method,
                           const int32_t *basis, const double *pstart, const double *dstart,
                           const double *norms_a, const double *norms_b, int *winning_method,
                           WorkCounter *counter);

// Thread function of a worker of concurrent_lp_optimize.
void concurrent_lp_worker(void *arg);

// Concurrent crossover (Crossover 5 with several threads): up to four
// crossover strategies run crossover_run on copies of the model, which
// holds an interior solution in its SolutionVectors; the winner's basis is
// taken over by a dual simplex on the model (concurrent_crossover.cpp).
// 0 or an error code.
int concurrent_crossover(Model *model, WorkCounter *counter);

// Crossover after a barrier or first-order solve: crossover_run from the
// solution vectors.  Crossover 5 asks for the concurrent crossover
// (concurrent_crossover) when threads >= 2 and KEST_PAR_CROSSOVERTHREADS is
// not 1; otherwise it runs as -1 and Crossover reads 5 again afterwards.
int crossover_entry(Model *model, int threads, WorkCounter *counter);

// The workers of a concurrent crossover for a thread count and the
// KEST_PAR_CROSSOVERTHREADS value: min(threads, max(2, crossover threads))
// threads shared by up to four workers, which run the Crossover strategies
// 1, 3, 2 and 4 in this order.  count 1 means no concurrent run.
struct CrossoverPlan {
    int count;
    int strategy[4];
    int threads[4];
};
void concurrent_crossover_plan(int thread_count, int crossover_threads, CrossoverPlan *plan);

// The error override with the threshold taken from the winner's work, and
// in a deterministic run at most the work at which it ended.
int concurrent_error_threshold(Env *env, const ConcurrentWorker *workers, int count,
                               double winner_work, int *winner);
