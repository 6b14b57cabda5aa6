// The simplex workspace's life: load or refresh from the model's LP data,
// the work vectors of each build, the bound check, the work rate, the
// switch to the extended build and the release of work vectors and vector
// tables.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct SimplexWork;
struct WorkCounter;
template <typename Real>
struct SparseVectorT;

// Slots of a workspace's vector table; slot 0 is made by the load, the
// others by the simplex methods.
constexpr int SIMPLEX_VEC_TABLE_SLOTS = 35;

// Creates or refreshes the model's workspace for the LP data
// (model_lp_data).  mode: 0 primal, 1 dual, -1 automatic, other values as
// dual.  A new workspace points into the LP data, writes the slack entries
// n + i of its bounds ([0, 0] for '=' rows, [0, inf_bound] otherwise) and
// objective (0), builds the row-wise copy, the work vectors, the factor
// and the all-slack basis.  A refresh rewrites the parameter copies and
// resets the run state, keeping basis and factor; a workspace built for
// other dimensions or arrays is rebuilt.  Every load ends with the bound
// check.  0, 10001, or 10024 when the extended build is asked for.
int simplex_work_load(Model *model, int mode, WorkCounter *counter);

// A field of SimplexLoadSettings that leaves the parameter it stands for in
// force.
constexpr int32_t SIMPLEX_LOAD_FROM_PARAM = -1000000;

// What a caller gives one load in place of the environment's parameters,
// so that a value the library computes for a sub-solve never passes
// through a parameter the user set.
struct SimplexLoadSettings {
    double iteration_limit;  // the run's iteration limit, in place of IterationLimit
    // The warm-basis rule of the run in place of KEST_PAR_WARMBASIS, or
    // SIMPLEX_LOAD_FROM_PARAM for the parameter's.
    int32_t warm_basis = SIMPLEX_LOAD_FROM_PARAM;
};

// simplex_work_load with settings (null: the parameters alone).
int simplex_work_load_with(Model *model, int mode, const SimplexLoadSettings *settings,
                           WorkCounter *counter);

// Prepares a kept workspace for a run that continues from its basis
// (node_resolve.h): rewrites the parameter copies and resets the run state
// as a refresh does, but keeps the pointers into the LP data, the row-wise
// copies, the factor and the pricing records, and runs the bound check.
// 0, 10002 without a model, 10005 without a workspace.
int simplex_work_continue(Model *model, int mode, const SimplexLoadSettings *settings,
                          WorkCounter *counter);

// Frees the other build's vectors and allocates this build's (dj, xb, the
// 1e-200 scatter array, the zero scratch and the four m + 1 work vectors);
// 0 or 10001 (what was made stays for simplex_work_free).
int simplex_alloc_vectors(SimplexWork *work);
int simplex_alloc_vectors_ext(SimplexWork *work);
// Frees the vectors of both builds.
void simplex_build_vectors_free(SimplexWork *work);

// Checks the structural bounds: on the first column with crossed bounds or
// a bound at the wrong infinity sets the workspace status (5 when the cost
// points to the open side, else 3) and bad_bound_var, logs a warning and
// returns that status; 0 when every column is consistent.
int simplex_check_bad_bounds(Model *model);

// Work rate of a simplex run on the workspace (or, without one, on the
// model's LP data in the build Quad asks for).
double simplex_work_rate(Env *env, Model *model, const SimplexWork *work);

// Puts the workspace back on the all-slack basis and asks for a fresh
// factorization (the restart after overflow).
void simplex_restart_slack_basis(SimplexWork *work);

// The switch to the extended build on numerical trouble: logs "Warning:
// switch to quad precision", moves the workspace to the extended build with its basis, sets
// `status` 1 for the run to start again and installs the extended work
// rate in the counter.  0, 10001, or 10024 where the extended build
// cannot run.
int switch_to_extended(SimplexWork *work, WorkCounter *counter);

// The way back: a workspace in the extended build that Quad -1 put there
// (the automatic escalation) goes to the double build with its basis, for
// the next run to refactor and solve in double; a later run in trouble
// escalates again.  Nothing for a workspace in the double build, without
// a workspace, or with Quad 1 asked for.  0 or 10001.
int simplex_return_to_double(Model *model);


// Frees a work vector with its buffers and clears the pointer; nothing for
// a null pointer or record.
void sparse_vector_release(Env *env, SparseVectorT<double> **handle);
void sparse_vector_release(Env *env, SparseVectorT<long double> **handle);
// Frees slot 0 of a vector table with its buffers, then the table, and
// clears the pointer; the other slots are their makers' to free.
void vec_table_free(Env *env, SparseVectorT<double> ***handle);
void vec_table_free_ext(Env *env, SparseVectorT<long double> ***handle);
