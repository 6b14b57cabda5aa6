// The NoRel heuristic: good solutions of a MIP without waiting for the
// root relaxation.  Phase 1 minimises a violation measure over integral
// points, phase 2 improves the objective from the incumbent.  Each
// iteration picks a neighbourhood operator with an upper-confidence-bound
// bandit, runs a batch of jobs on the search's threads (norel_jobs.h),
// merges their points into the three solution lists (norel_lists.h) and
// adapts the fixing shares; beside the jobs an LP relaxation is solved in
// slices and its point feeds fix-and-propagate (norel_lp_fixing.h).
#pragma once

#include <cstdint>

#include "heuristics/norel_state.h"

struct Env;
struct MipSearch;
struct Model;
struct WorkCounter;

// level below 3: before the tree search, under NoRelHeurTime,
// NoRelHeurWork and NoRelHeurSolutions (source 27, with the "Starting
// NoRel heuristic" and "NoRel heuristic complete" lines); level 3: in the
// tree (source 56).  relaxation: an LP model to solve in slices, or null
// (one is built below level 3).  budget: raw work units, 1e100 none;
// min_iterations run before any limit is tested.  *best_out (may be null)
// is 1e100, or the pool's best objective when the call lowered it.  The
// state stays in the search between calls unless NoRelTreeHeur is 0.
// 0 or an error code.
int run_norel_heuristic(MipSearch *search, Model *relaxation, int32_t level, double budget,
                        int32_t min_iterations, double *best_out, WorkCounter *work);

// Thread entry of a pooled NoRel thread: norel_run_jobs on the state.
void norel_worker_entry(void *state);

// The work an in-tree call measures its sub-model limits from: the root
// search's root processing after its first relaxation solve, plus the
// work NoRel has had in the tree so far.
double norel_tree_base_work(MipSearch *search, WorkCounter *work);

// The progress line of the running call: the elapsed seconds (with the
// best bound when the root queue has one) each DisplayInterval.
void norel_progress_line(Model *model, MipSearch *search, int32_t level, int32_t verbosity,
                         Timer *call_timer, double *last_progress, WorkCounter *work);

// The callback the driver thread's jobs install on their sub-models: the
// progress line, then a poll of the parent's user callback.  0.
int norel_submodel_callback(Model *model, void *cbdata, int where, void *usrdata);

// The upper-services slot that frees a search's NoRel state.
void norel_data_free(Env *env, NoRelData **data);

// 1 when a relaxation slice that ended with status proves its objective a
// bound of the search (an optimal LP, not a QP), else 0.
int norel_slice_proves_bound(int status, int is_qp);

// The operator the bandit chooses among the enabled slots 0 to 3: the
// first without tries, else the largest upper confidence bound (lowest
// slot on ties).  score receives the bounds of all eight slots, 1e100 for
// an untried slot among 4 to 7.
int32_t norel_choose_operator(const NoRelOperators *ops, double *score);
