// The concurrent MIP optimizer: several independent branch-and-cut
// searches ("instances") of one MIP run at once, each on its own copy of
// the model with its own environment, seed or settings; the first one to
// finish stops the others, and the solutions and bounds of all of them are
// merged into the model.
//
// concurrent_mip_optimize (solver_entries.h) is the entry the dispatch
// takes for a MIP-like model with ConcurrentMIP >= 2 or concurrent
// environments.  The worker record, the worker body, starting, waiting,
// the error override and the closing of the workers are the concurrent
// LP optimizer's (concurrent.h).
//
// The first finisher stops the others through the shared stop flag, so
// which instance is reported depends on the threads' timing; every
// instance solves the same model, and at the optimum the merged objective
// does not.
#pragma once

#include <cstdint>

struct ConcurrentWorker;
struct Env;
struct MipSearch;
struct Model;

// The step between the seeds of two consecutive instances.
constexpr uint32_t CONCURRENT_MIP_SEED_STEP = 20240913u;

// The Seed of instance `index` of a run whose model has Seed `seed`:
// seed + index * CONCURRENT_MIP_SEED_STEP modulo 2^32, as it is stored in
// the instance's int parameter slot (the same 32 bits).
int32_t concurrent_mip_instance_seed(int32_t seed, int index);

// The plan of a run: the number of instances and the threads of each.
// required is the total the instances ask for (S), budget the threads the
// run may use (T).
struct ConcurrentMipPlan {
    int instances;
    int threads_per_instance;
    int required;
    int budget;
    int user_settings;  // the instances take the model's concurrent environments
};

// The plan for model (ConcurrentMIP instances, or one per concurrent
// environment).  0, or 10003 with the message set on the model for a
// missing concurrent environment or too few threads.
int concurrent_mip_plan(Model *model, ConcurrentMipPlan *plan);

// The winner rule of a concurrent MIP run over joined instances: *winner
// gets the winner or -1; returns the error code that decides the run
// (the error override of concurrent.h), 0 when none does.
int concurrent_mip_pick_winner(Env *env, int count, const ConcurrentWorker *workers,
                               int *winner);

// The MIP status an instance competes with: its MipResult's status, 11
// (interrupted) when it has none.
int concurrent_mip_instance_status(const ConcurrentWorker *worker);

// The best objective and bound the instances share.  The run's values live
// in the first worker record, each instance's copies in its own; the
// instance's environment points at its record for the length of the run.
// Objectives and bounds are in minimization form, as the search holds them.
//
// 1 when the search runs in an instance of a concurrent MIP run, else 0.
int concurrent_mip_is_instance(const MipSearch *search);

// The copies of the search's instance, read under the run's mutex: 1e100
// and -1e100 when the search is no instance's (its root search's
// environment is not an instance's, or it is a sub-MIP's).
void concurrent_mip_shared_bounds(const MipSearch *search, double *objective, double *bound);

// The search's instance offers objective and bound to the others.  Nothing
// for a search that is no instance's, nor for an instance other than the
// first when neither the objective is below nor the bound above its
// copies.  Otherwise, under the mutex, the run's objective becomes the
// smaller of the two and its bound the larger, and the instance's copies
// take the new values (for the first instance they are the run's).
void concurrent_mip_publish_bounds(MipSearch *search, double objective, double bound);

// concurrent_mip_publish_bounds with the search's best objective and its
// bound at level 1: what a MIP, MIPSOL or MIPNODE callback of an instance
// publishes before the user function is called.
void concurrent_mip_publish_search(MipSearch *search);
