// Helper searches and background jobs of a MIP search: searches of their
// own on the free threads that share bounds and solutions with it, and the
// background presolve and feasibility jobs the root processing starts and
// takes over at fixed points of its work.
#pragma once

#include <cstdint>

#include "mip/search/mip_search_settings.h"
#include "runtime/work.h"

struct Env;
struct MipSearch;
struct Model;
struct PoolTask;
struct PoolCut;

// Most solutions one helper search hands over, and most objective-bound
// reports it keeps.
constexpr int32_t HELPER_MAX_SOLUTIONS = 100;
constexpr int32_t HELPER_MAX_REPORTS = 10000;

// Global bound changes a helper found, in the order found: cols holds the
// column for a lower bound and its bitwise complement for an upper bound.
// Capacity columns + 1000; later changes are dropped.
struct HelperBoundBuffer {
    int32_t *cols;
    double *values;
    double *stamps;
    int32_t capacity;
    int32_t count;  // writer position (atomic, release after the entry)
    int32_t taken;  // reader position (owner only)
};

// Copies of the global cuts a helper's search stored, in the order found.
// Capacity 3 x rows + 1000; later cuts are dropped.  The copies live on the
// helper's environment; the owner frees each one it reads.
struct HelperCutBuffer {
    PoolCut **cuts;
    double *stamps;
    int32_t capacity;
    int32_t count;  // writer position (atomic, release after the entry)
    int32_t taken;  // reader position (owner only)
};

// Objective bounds the helper proved (minimising sense), each with the
// scenario it holds for (-1: the whole model).
struct HelperReportBuffer {
    double *values;
    double *stamps;
    int32_t *scenarios;
    int32_t count;  // writer position (atomic, release after the entry)
    int32_t taken;  // reader position (owner only)
};

// One helper search: a copy of the search's model solved as a MIP of its
// own on a pooled thread.  The helper's thread makes and sets up the copy
// (model, root_basis) before it sets started, and is the only writer of
// the buffers, its work counter and of published_work, started, done and
// result; the owner writes terminate and reads a buffer only below its
// published count and at or below its own work.  Every field shared while
// the helper runs is accessed through std::atomic_ref.
struct HelperSearch {
    MipSearch *owner;
    Model *model;  // the helper's copy, on an environment of its own (owned)
    int32_t kind;
    int32_t stop_level;   // stop_helper_searches stops the helpers at or below its level
    int32_t batch_first;  // first slot of the batch that started the helper
    int32_t batch_end;
    int32_t slot;
    int32_t num_vars;     // columns of the copy (those of the owner's model)
    // 1: the helper's objective bounds hold for the owner and are reported
    // (a helper that fixed columns clears it).
    int32_t report_bounds;
    int32_t fixed_scenario;  // scenario whose selector the helper fixed, -1 none
    // 1 when the owner is a search nested after a tree restart; the
    // helper's rounds of cuts then measure their progress against
    // shared_bound, the root search's objective bound at creation
    // (-1e100 otherwise).
    int32_t after_tree_restart;
    double shared_bound;
    // The owner's root basis at creation for the warm start of the
    // helper's root (helper_warm_start.h): column statuses, then the
    // statuses of root_basis_row_count rows; on the copy's environment,
    // freed by the helper's thread once its root is set up (null: none).
    int32_t *root_basis;
    int32_t root_basis_row_count;
    double owner_root_iterations;  // the owner's root LP iterations at creation (-1: none yet)
    MipCutSettings cut_settings;   // the owner's cut levels at creation
    WorkCounter work;     // the helper's counter, a copy of the owner's at creation
    double start_work;    // the owner's work at creation
    PoolTask *thread;
    double *solutions[HELPER_MAX_SOLUTIONS];
    double solution_stamps[HELPER_MAX_SOLUTIONS];
    double solution_objs[HELPER_MAX_SOLUTIONS];  // set by the owner when it takes them
    double best_obj;             // best objective recorded (helper's thread, minimising)
    int32_t solution_count;      // writer position (atomic, release after the entry)
    int32_t solutions_taken;     // reader position (owner only)
    // 1 once the helper's search improved on its incumbent with no room
    // left to record the point (helper's thread only): its later bound
    // changes and cuts may rest on an objective the owner never learns of.
    int32_t unrecorded_incumbent;
    HelperBoundBuffer bounds;
    HelperCutBuffer cuts;
    HelperReportBuffer reports;
    double published_work;       // the helper's work at its latest callback or presolve poll (atomic)
    int32_t terminate;           // set by the owner (atomic)
    int32_t started;             // set by the helper's thread when its solve starts (atomic)
    int32_t done;                // set by the helper's thread when it has finished (atomic)
    int32_t result;              // the helper's error code, valid once done
};

// The background feasibility job: a copy of the search's model without
// its objective, solved with small limits on a pooled thread to find a
// first solution or prove infeasibility.  Its thread writes published_work,
// started and done (atomics) and, before done, status, point, end_work and
// result; the owner writes terminate and reads the rest only after done.
struct MipBackgroundJob {
    MipSearch *owner;
    Model *copy;          // the copy, on an environment of its own (owned)
    PoolTask *thread;
    WorkCounter work;     // the job's counter, a copy of the owner's at creation
    double start_work;
    double end_work;      // the job's work when its solve ended
    double published_work;
    double *point;        // the copy's solution, one value per column (owned)
    int32_t num_vars;
    int32_t status;       // the copy's optimization status
    int32_t has_point;
    int32_t result;
    int32_t terminate;
    int32_t started;
    int32_t done;
};

// Slots of the presolve and the feasibility job in the search's
// background jobs.
constexpr int32_t MIP_PRESOLVE_JOB = 0;
constexpr int32_t MIP_FEASIBILITY_JOB = 1;

// The background presolve job: the model of what the search knows at the
// root presolved once more, aggressively, on a pooled thread.  common is
// the first member, and the search's slot background_jobs[MIP_PRESOLVE_JOB]
// points at it, so that the thread counts see the job.  The job's thread
// writes common.published_work, started and done (atomics) and, before
// done, common.status, result, end_work, the presolved model inside
// common.copy and kept; the owner writes common.terminate and deadline
// (atomics) and reads the rest only after done.  The copy is on an
// environment of its own until the owner takes it over after the join.
struct BackgroundPresolveJob {
    MipBackgroundJob common;
    Model *source_model;     // the search's model
    // Sizes of the source model, taken on the owner's thread at the start.
    int32_t source_rows;
    int32_t source_cols;
    double source_nonzeros;
    double deadline;  // work past which the job stops itself (1e100: none)
    int32_t kept;     // the presolved model is small enough to be taken
};

// 1 when the search's model is one the feasibility job is not run for
// (unless MIPFocus is 1): no SOS and either no integer column, or
// continuous columns with every integer column in inequality rows only,
// each column's coefficients of one sign with the rows in '<' form.
int background_feasibility_skips(const Model *model);

// The kind an automatic choice gives slot k of a batch (k counted from the
// batch's first slot): 0 leaves the slot empty.  tree_restart: the root
// search restarted after exploring nodes; root_restarts_and_cuts: it also
// restarted at the root since and has stored cuts; big_model: the model is
// estimated above 1e8 bytes.
int32_t helper_automatic_kind(int32_t k, int32_t open_scenarios, int tree_restart,
                              int root_restarts_and_cuts, int big_model);

// The bound a new helper of owner shares: after_tree_restart and
// shared_bound of h.
void helper_set_shared_bound(HelperSearch *h, const MipSearch *owner);

// Starts count helper searches of the given kind on the relaxation model
// (-1: the automatic kind per slot).  Kinds 1 to 7 and 10 run the plain
// search of their settings, kind 8 the search with strong hints fixed;
// the slots of the other kinds stay empty.
int start_helper_searches(MipSearch *search, Model *relaxation_model, int32_t kind,
                          int32_t count, WorkCounter *work);
// Takes over what the helper searches found so far, in helper order:
// solutions, bound changes, cuts and objective bounds.
int collect_helper_results(MipSearch *search, WorkCounter *work);
// Frees the helper searches of one kind.
int helper_searches_free_kind(MipSearch *search, int32_t kind);
// Stops and frees the helper searches whose stop level is at most level
// and moves the others to the front of the slots.
int stop_helper_searches(MipSearch *search, Model *relaxation_model, int32_t level);

// Starts the background presolve job on the model of what the search
// knows (build_restart_model); nothing when Presolve and AggFill are both
// set or no restart model can be built.  0, 10001 or the error of the
// model's build.
int background_presolve_start(MipSearch *search, WorkCounter *work);
// The job's thread body (the BackgroundPresolveJob).
void background_presolve_thread(void *job);
// Takes over the background presolve job's result, read 100,000 work
// units behind the search's work: mode 0 takes it only when the job ended
// below that work and otherwise leaves the job running; mode 1 stops the
// job there and takes what it finished below it; mode 2 waits for the
// job's end.  A presolved model clearly smaller than the search's model, or
// one that cuts the root LP point off, becomes the search's prepared
// restart model (restarts.restart_model) and a restart is asked for.
int background_presolve_take(MipSearch *search, int32_t mode, WorkCounter *work);
// Before the first root solve: when a concurrent solve of the relaxation
// LP (its root method and concurrent method) would take more threads than
// the search leaves free beside its helpers and background jobs, counting
// the presolve job's thread as free, the presolve job is ended there and
// its result taken as in mode 1 of background_presolve_take, so that the
// LP gets its thread.  Nothing without a presolve job.  0 or the take's
// code.
int background_presolve_yield_threads(MipSearch *search, Model *lp, int32_t method,
                                      int32_t concurrent_method, WorkCounter *work);
// Stops the job in slot when it runs, joins it, frees it with its copy and
// empties the slot.
void background_presolve_free(Env *env, MipBackgroundJob **slot);
// Stops the feasibility job in *slot when it runs, joins it and frees it
// with its copy; *slot becomes null.  Nothing without a job.
void background_feasibility_free(Env *env, MipBackgroundJob **slot);
// Starts the background feasibility job on the relaxation model.
int background_feasibility_start(MipSearch *search, Model *relaxation_model, WorkCounter *work);
// Takes over the background feasibility job's outcome (a point goes
// through the candidate check, a proof settles the status); with wait the
// job is waited for.  candidate may be null.
int helper_improve_candidate(MipSearch *search, Model *relaxation_model, const double *candidate,
                             int wait, WorkCounter *work);
