// One group of independent pieces of a MIP search's model as a model of
// its own ("component%d"): its build through the model-building
// interface, its parameters and start, its runs with a node allowance on
// its own environment, and the reading of its results back into the
// combined point of the whole search.
#pragma once

#include <cstdint>

#include "runtime/env.h"
#include "runtime/env_array.h"

struct ComponentProgress;
struct Env;
struct MipSearch;
struct Model;
struct WorkCounter;

// The point of the whole search's model assembled from the groups'
// solutions, with the bounds the pieces were found under.
struct CombinedSolution {
    double last_submit_work = 0.0;  // work at the last submission
    EnvArray<double> point;         // one value per column of the search's model
    int32_t complete = 0;           // every group has contributed a solution
    int32_t new_point = 0;          // the point changed since it was last submitted
    EnvArray<double> lb;            // column bounds the pieces were found under
    EnvArray<double> ub;
    double base_objective = 0.0;    // constant plus the columns in no group
    // Columns of solved groups fixed in lb/ub since the last finish.
    EnvArray<int32_t> fixed_cols;
    int32_t fixed_count = 0;
};

// What a group's runs report.
struct ComponentResults {
    int32_t status = 1;         // the sub-model's last optimization status
    int32_t new_solution = 0;   // a better point not yet collected
    int32_t has_solution = 0;
    int32_t bound_known = 0;    // best_bound comes from a run's ObjBound
    double best_objective = 1e100;
    double best_bound = -1e100;
    double best_bound_c = -1e100;
    double iterations = 0.0;
    double nodes = 0.0;
    double open_nodes = 0.0;
};

// One group of pieces.  Member columns come first in the sub-model, then
// the extra columns (fixed copies of columns outside the group that an
// SOS constraint of the group holds).
struct ComponentRecord {
    Model *model = nullptr;             // owned
    EnvArray<double> start_values;      // per member column
    EnvArray<int32_t> members;          // member columns, then member rows, increasing
    EnvArray<double> solution;          // per sub-model column: the last point read back
    EnvArray<double> start_vector;      // per sub-model column, from the incumbent
    int32_t start_posted = 1;           // 0 while start_vector waits to be posted
    int32_t group = 0;                  // 1-based group number
    int32_t num_cols = 0;
    int32_t num_rows = 0;
    int32_t num_extra = 0;
    int32_t zero_objective = 0;         // every member column has objective 0
    double start_objective = 0.0;       // objective of the start values
    int32_t stopped = 0;                // the main search's test ended the last run
    // Ends the running sub-MIP alone: an extra terminate flag of the
    // sub-model's environment while a run lasts (its requests through
    // KSMterminate go to the main search's flag, which the sub-MIP
    // watches).  The record is allocated on its own, so the kept copies of
    // the environment may point at end_watch between runs.
    volatile int32_t end_request = 0;
    TerminateFlagNode end_watch{};
    ComponentResults results;
};

// Asks the group's running sub-MIP, and only it, to stop (from its
// callback, on any thread).
void component_end_run(ComponentRecord *component);

// The value a member column starts from: its root LP value when the root
// relaxation was solved to optimality, else the bound its objective
// prefers (0 when the bounds allow it; the lower bound of a fixed column).
double component_start_value(MipSearch *search, int32_t column);

// The members of one group of the search's model: its columns, rows and
// SOS constraints, each list increasing.
struct ComponentMembers {
    int32_t group = 0;
    int32_t num_cols = 0;
    const int32_t *cols = nullptr;
    int32_t num_rows = 0;
    const int32_t *rows = nullptr;
    int32_t num_sos = 0;
    const int32_t *sos = nullptr;
};

// Builds the group's record and sub-model from its members; position_map
// holds -1 per column on entry and on return.  0, 10001 or the error of
// the model-building calls (nothing is left built).
int component_build_model(MipSearch *search, ComponentRecord **out, const ComponentMembers *members,
                          const CombinedSolution *combined, int32_t *position_map,
                          WorkCounter *work);

// Writes the default of an int or double parameter straight into env's
// slot (no check, log or recording).  0 or 10007 for an unknown name.
int component_param_default(Env *env, const char *name);

// The sub-model's parameters, written on its own environment.
int component_set_params(ComponentRecord *component, const Env *parent);

// The start from the search's incumbent (or near-feasible point): its
// values go into the combined point; when they lie in the sub-model's
// bounds they become the sub-model's Start, and a feasible start counts as
// the group's first solution.
int component_set_start(MipSearch *search, ComponentRecord *component,
                        CombinedSolution *combined, WorkCounter *work);

// Reads the sub-model's figures after a run; a better objective marks a
// new solution.  0 or the error of the attribute queries.
int component_read_results(ComponentRecord *component, WorkCounter *work);
// Scatters a new solution of the group into the combined point.
int component_collect_solution(ComponentRecord *component, CombinedSolution *combined,
                               WorkCounter *work);

// Runs the sub-model until its explored nodes grow by allowance (capped by
// the main NodeLimit less others_nodes, the nodes explored elsewhere),
// with the main search's status test polled from the sub-MIP: a time or
// work limit, an interruption or the memory limit of the main search
// sets its status and ends the sub-MIP.  With a progress record (the
// rounds) the sub-MIP's callback also keeps the combined figures and calls
// the host's callback (component_progress.h).  The optimize error is
// returned.
int component_run(MipSearch *search, ComponentRecord *component, double allowance,
                  double others_nodes, ComponentProgress *progress, WorkCounter *work);

// Before a run of the rounds: when the search has an incumbent and the
// combined point is not complete, or the incumbent's objective is below
// the group's best plus the other groups' objective sum (progress), the
// incumbent's values of the member columns (the extra columns at their
// fixed values) become the start vector, which the sub-MIP's callback
// posts once at the sub-MIP's first node.  0, 10001 or the error of
// reading the extra columns' values.
int component_prepare_start(ComponentRecord *component, MipSearch *search,
                            const ComponentProgress *progress, const CombinedSolution *combined,
                            WorkCounter *work);

// Frees the record with its sub-model and clears the reference.
void component_free(Env *env, ComponentRecord **handle);
