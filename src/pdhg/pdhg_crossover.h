// Concurrent crossover beside a PDHG run: while PDHG iterates, crossover
// tasks start on copies of the model from points that meet relaxed
// tolerances, each in a pool thread of its own; at the end the main thread
// runs a crossover of its own on the final point, and the first usable
// result (in deterministic mode the one with the least work) becomes the
// model's result.
//
// The crossover block of the PdhgState (pdhg/pdhg_state.h) holds the slots
// and their control fields.  The tasks share only the run's stop flag, the
// winner and the environments' work deadlines (KEST_PAR_VTIMELIMIT); each is
// written under the run's mutex and read through atomic views, since the
// PDHG threads and the other tasks read them meanwhile.
#pragma once

struct CrossoverSlot;
struct Model;
struct Mutex;
struct PdhgState;
struct WorkCounter;

// The status classes by which results compare, best first.
enum {
    PDHG_XOVER_CLASS_OPTIMAL = 0,   // status 2
    PDHG_XOVER_CLASS_DEFINITE = 1,  // statuses 3 to 6
    PDHG_XOVER_CLASS_LIMIT = 2,     // statuses 7, 9, 16, 17
    PDHG_XOVER_CLASS_NONE = 3,
};

// Sets up the crossover block for a run on model (thread 0, before the
// PDHG threads start): saves KEST_PAR_VTIMELIMIT, decides the number of
// slots (and may lower state->threads, the PDHG thread count), and makes
// the copy of the model that every task's copy comes from, carrying the
// model's scale factors (rounded to powers of two when solution_on_model
// is set).  Leaves crossover_model null when concurrent crossover is off.
// 0, 10001 or the error of the copy (nothing is kept then).
int pdhg_early_crossover_setup(PdhgState *state, Model *model, int solution_on_model,
                               Mutex *mutex);

// Launches the next crossover task from the current evaluated point
// (thread 0, right after an evaluation): a copy of the crossover model,
// scaled as the solved model, receives the point as its solution and a
// task runs crossover on it in a pool thread; then the tolerance scale of
// the next launch shrinks.  0, 10001 (the task could not start; the copy
// stays in its slot until the finish) or the error of a called routine
// (the copy is destroyed then).
int pdhg_early_crossover_launch(Model *model, PdhgState *state, WorkCounter *work);

// The body of a crossover task on its slot: crossover on the slot's copy
// unless the run has stopped or the slot's work is past the deadline, then
// a report of a usable result.  Returns the crossover's error (0 when
// none), also stored in the slot.
int pdhg_early_crossover_task(CrossoverSlot *slot);

// Reports the result of computation `index` (a slot, or slot_count for the
// main thread), under the run's mutex.  Non-deterministic mode, or force:
// the run stops and the first reporter becomes the winner.  Deterministic
// mode: every other computation's deadline drops to the reporter's work.
void pdhg_crossover_report(CrossoverSlot *first, int index, int force, WorkCounter *work);

// Ends the concurrent crossover of a run: the main thread's crossover on
// the final point, the join of every task, the choice of the result (the
// chosen task's results are exchanged onto model), the completion line,
// the release of the copies and the restore of KEST_PAR_VTIMELIMIT and
// Threads.  Does nothing when the block is already released.  Returns err,
// or the first new error when err is 0.
int pdhg_crossover_finish(PdhgState *state, Model *model, int err, WorkCounter *work);

// Destroys the crossover model when it still exists.
void pdhg_early_crossover_release(PdhgState *state);

// The class of a crossover status (PDHG_XOVER_CLASS_*).
int pdhg_crossover_status_class(int status);

// Whether a task reports a result of the status: 2 always; 3 to 7, 9, 16
// and 17 unless KEST_PAR_CONCURRENTMODE is 1 (concurrent_mode).
int pdhg_crossover_reportable(int status, int concurrent_mode);
