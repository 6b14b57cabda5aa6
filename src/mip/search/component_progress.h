// The progress of the component decomposition's rounds as the main search
// shows it while a group's sub-MIP runs: the node log and the callback
// queries of the main search report combined figures (the running
// sub-MIP's live values plus what the other groups and the main search
// did), and the host's callback is called from the sub-MIP's callback with
// those figures.
#pragma once

#include <cstdint>

struct CallbackMipValues;
struct ComponentRecord;
struct Env;
struct MipSearch;
struct Model;
struct WorkCounter;

// The figures of all groups other than the running one, recomputed
// before each run.
struct ComponentProgressSums {
    double objective = 0.0;  // base objective plus their best objectives
    double bound = -1e100;   // base objective plus their best bounds (-1e100 while one is unknown)
    double bound_c = -1e100;
    double open = 0.0;       // their open nodes plus one per unfinished group
};

// What the progress callback reads from the running sub-MIP.
struct ComponentProgressLive {
    int32_t position = 0;    // the running group's position in the group list
    int32_t node_state = 0;  // the sub-MIP node's state (1 reported as 2)
    int32_t depth = 0;
    double explored = 0.0;   // the sub-MIP's explored nodes in this run
    double iterations = 0.0;  // the sub-MIP's iterations in this run
    double open = 0.0;
    double bound = -1e100;
    double bound_c = -1e100;
};

struct ComponentProgress {
    MipSearch *search = nullptr;  // referenced
    WorkCounter *work = nullptr;  // referenced
    ComponentRecord *running = nullptr;  // the group whose sub-MIP runs, or none
    double base_objective = 0.0;  // objective constant plus the columns in no group
    // Explored nodes and iterations booked on the root search before the
    // running sub-MIP started, and its own figures at that point.
    double booked_explored = 0.0;
    double booked_iterations = 0.0;
    double run_start_nodes = 0.0;
    double run_start_iterations = 0.0;
    ComponentProgressSums others;
    ComponentProgressLive live;
};

// A progress record for one run of the rounds on search; base_objective
// is the combined solution's.  0 or 10001.
int component_progress_create(MipSearch *search, ComponentProgress **out, double base_objective,
                              WorkCounter *work);
void component_progress_free(Env *env, ComponentProgress **handle);

// Before group `running` runs: the sums over the other groups (records
// of solved groups count with their final figures; a null record is
// skipped) and the live values from the running group's record.
void component_progress_aggregate(ComponentProgress *progress, ComponentRecord *const *records,
                                  const int32_t *finished, int32_t count, int32_t running);

// The callback installed on a sub-MIP while it runs for the rounds
// (usrdata: the progress record): keeps the live values, raises the
// root search's bound, prints the progress lines, calls the host's
// callback of the main search with the same where code and tests the
// main search's limits.
int component_progress_callback(Model *model, void *cbdata, int where, void *usrdata);

// The combined explored nodes, open nodes and iterations while a progress
// record of search's root is active; 0 (nothing written) otherwise.
int component_progress_figures(const MipSearch *search, double *explored, double *open,
                               double *iterations);

// The running sub-MIP's node state and depth while a progress record of
// search's root is active; 0 (nothing written) otherwise.
int component_progress_node(const MipSearch *search, int32_t *state, int32_t *depth);

// The callback answers of a search whose decomposition runs: the combined
// figures in place of the search's own.
void component_progress_values(const MipSearch *search, CallbackMipValues *values);
