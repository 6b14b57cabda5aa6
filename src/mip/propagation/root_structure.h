// Root structure detection of a MIP search: the passes that look at the
// model once, before the root LP, and decide the search's working types.
//
// The working types (search->copies.var_types) hold one char per column
// and then one per row slack (position n + r is the slack of row r):
// 'C', 'I' or 'B'.  The passes turn continuous columns and slacks into
// integer ones where the model's integer columns make them integral, and
// round their bounds inward in the global bound arrays the caller passes
// (columns and row slacks, the layout of the search domain: the slack of
// row r is rhs - activity).  Three further arrays of the same shape, kept
// in search->copies, serve the cut loop, the cut manager and branching:
// the network-implied types, the equation-relaxed types and the
// slack-relaxed types.  Search creation runs the passes once, before the
// root LP.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct ModelData;
struct WorkCounter;

// What the passes read of the search's environment and settings, fixed by
// the caller.
struct RootStructureSettings {
    double int_tol = 1e-5;     // IntFeasTol
    double inf_bound = 1e30;   // KEST_PAR_INFBOUND: bounds at or beyond it are not rounded
    int32_t dual_reductions = 1;  // the search's own setting
    int32_t submip_level = 0;  // 0 for a search that is not a sub-MIP's
};

// The settings of the search: its environment's tolerances, its own
// dual-reductions setting.
RootStructureSettings root_structure_settings(const MipSearch *search);

// Sets the working types from the model's types, turns continuous
// columns and row slacks that are integral once the integer columns are
// into 'I' or 'B', and rounds their bounds in lower / upper (columns,
// then row slacks).  Continuous columns made integer by dual arguments
// (their rounding keeps some optimal solution) are counted; when they
// exceed five times the model's integer columns they are all continuous
// again, with their bounds as they were.  0, 10001 or 10002 without a
// model.
int detect_implied_integers(MipSearch *search, const RootStructureSettings *settings,
                            double *lower, double *upper, WorkCounter *work);

// Continuous columns of network-like row sets with integral data,
// bounds included (each column in at most two rows of one |coefficient|,
// the rows of a component orientable so that each column has one entry
// of each sign): they are integral at every vertex once the integer
// columns are.  Typed 'I' or 'B' in a copy of the working types that
// replaces search->copies.network_implied_types when some column was
// typed (their bounds, integral up to noise, snapped in lower / upper);
// the copy is dropped otherwise.  Nothing for a QP, a model with
// quadratic or nonlinear constraints, or one without continuous columns.
// 0, 10001 or 10002 without a model.
int detect_network_integers(MipSearch *search, double *lower, double *upper, WorkCounter *work);

// Fills search->copies.equation_relaxed_types: the model's types with 'C'
// for every slack, and in each suitable equation of integer columns one
// integer column typed 'C' (it is integral once the others are).  0,
// 10001 or 10002 without a model.
int equation_relaxed_types(MipSearch *search);

// Fills search->copies.slack_relaxed_types when some integer column with
// an objective coefficient and a single entry, in an inequality with
// integral ratios, can be typed 'C'; the array is left as it was
// otherwise.  0, 10001 or 10002 without a model.
int slack_relaxed_types(MipSearch *search);

// The data of the search's model with its row-wise matrix built (*out null
// on failure).  0, 10002 without a model, or 10001.
int root_model_data(MipSearch *search, ModelData **out);
