// Rows of a model marked through its Lazy attribute, handed to a MIP
// search: lazy constraints (Lazy 1, 2 or 3), which leave the presolved
// model and wait in the cut manager's model-lazy pool until a point
// violates them, and user cuts (Lazy -1), which join the stored pool as
// cuts.  Also the way back (the waiting and activated lazy rows of a search
// as rows of another model) and the bound restore after the search domain
// is made anew.
#pragma once

#include <cstdint>

struct CutManager;
struct Env;
struct MipSearch;
struct Model;
struct WorkCounter;

// 1 when some row of model has a positive Lazy value and presolve kept it:
// its entry of the presolve row map is not negative, or the model has no
// row map (then every row counts as kept).  0 without a Lazy array.
int model_has_lazy_rows(const Model *model);

// Whether a cut or reduction of the search may rest on dual arguments (that
// a column can move the way its cost prefers while every row holds): only
// when DualReductions is 1, LazyConstraints is 0, PoolSearchMode is not 2
// (a search for every solution), and no row is lazy, whether still marked
// in the search's model or already held in the cut manager's lazy pools.
// The rows a dual argument reads must be every constraint of the model.
bool mip_dual_arguments_allowed(const MipSearch *search);

// Hands the marked rows of model (the model the search was made for) to the
// search, whose cut manager must exist.  A lazy row that presolve kept is
// deleted from the search's model and offered to the cut manager as a
// CUT_MODEL_LAZY row with its Lazy value as lazy level; then the search's
// row copies, its row senses and slack types are brought up to date and its
// implication table is made anew over the smaller model, keeping the bounds
// the search domain had.  A user-cut row is mapped through the reduction
// log into the search's model and offered as a CUT_USER cut; a row that
// presolve cannot state there is skipped.  Logs "Extracted %d lazy
// constraints" (before any restart of the root search) and "Crushed %d out
// of %d user cuts to presolved model".  0 or the first error; rows handed
// over before an error stay in the pools.
int mip_extract_lazy_rows(MipSearch *search, Model *model, WorkCounter *work);

// Adds every lazy row of manager (waiting in the model-lazy pool, or
// activated, or given by a callback, that holds in the whole tree) to
// model, whose columns are those of the search's model (ncols of them), as
// constraints in their added scale, marks each new row Lazy 3 and applies
// the update.  0, 10001, or the first error of the model interface.
int lazy_pool_to_model(Model *model, int32_t ncols, Env *env, const CutManager *manager);

// Tightens the search domain back to the column bounds lb, ub (the
// search's column count of each) where they are tighter, then propagates.
// 0 or the first error of the bound change or the propagation.
int mip_restore_column_bounds(const double *lb, const double *ub, MipSearch *search,
                              WorkCounter *work);
