// What a new search takes over from the model it was made from or from its
// parent search, mapped into its own columns through its reduction log.
#pragma once

#include <cstdint>

struct CutManager;
struct CutPool;
struct Env;
struct ImplicationTable;
struct MipSearch;
struct Model;
struct ReductionLog;
struct WorkCounter;

// The branching priorities: the parent's (over the parent model's
// columns) or, for a root search, model's BranchPriority values.  Every
// column of the search's model that presolve kept gets the priority of
// the column it stands for, the others 0; without a source nothing is
// made.  0, or the error of building the column map or 10001 with the
// search's priorities left empty.
int mip_inherit_branch_priorities(Model *model, MipSearch *search);

// The variable hints: the parent's or, for a root search, the model's
// VarHintVal and VarHintPri values.  hint_values starts at 1e101 (no
// hint) and hint_priorities at 0; every column of the search's model
// whose value the source's hints determine (through the reduction log as
// a point, so that a complemented or shifted column gets the value it
// has there) takes it and, when the source has priorities, the priority
// of the column it stands for.  When no column receives a hint both
// arrays are left empty.  0, the error of the column map, or 10001 with
// both empty.
int mip_inherit_hints(Model *model, MipSearch *search);
// The partition numbers: the parent's or, for a root search, the model's
// Partition values unless IgnorePriorities is set.  partition starts at
// -1; every column that stands for a source column takes its number;
// when none does the array is left empty.  0, the error of the column map
// or 10001.
int mip_inherit_partition(Model *model, MipSearch *search);
// The marks of the LP-based bound tightening: with a parent that has
// them, both mark arrays (zero) take the parent's marks at the columns
// that stand for its columns.  0, the error of the column map or 10001.
int mip_inherit_obbt_marks(MipSearch *search);

// The cuts of a parent: every cut of source's active pool that holds in
// the parent's whole tree, multiplied back by its scale and rewritten
// through the search's reduction log over the search's columns, is
// offered to add_cut_with_strengthening with its sense, type and flags.
// A cut the log cannot carry over, or that presolve settled (no entry
// left), is skipped.  Nothing without a reduction log.  0 or the first
// other error.
// When source is the parent's cut manager, the cuts the parent adopted
// from a sub-model's search follow in the same way, and the parent's
// adopted pool is emptied.
int mip_inherit_cuts(MipSearch *search, const CutManager *source, WorkCounter *work);

// Replaces the search's adopted cuts with copies, on the search's
// environment, of the cuts of source (another search's active pool over
// the search's columns, perhaps more) that hold in that search's whole
// tree and use only columns of the search's model.  0 or 10001 (the
// adopted pool then empty).
int mip_adopt_cuts(MipSearch *search, const CutPool *source);
// Frees the search's adopted cuts.
void mip_drop_adopted_cuts(Env *env, MipSearch *search);
// *kept is 1 when the log left each of the n columns of the model it
// presolved in its place and unchanged (x_j of the model is x_j of the
// presolved model: not removed, moved, complemented or shifted), so that a
// row over the presolved model's first n columns is the same row over the
// model's; no log: the columns are the same.  0, 10001 or a crush error.
int mip_log_keeps_columns(Env *env, ReductionLog *log, int32_t n, int *kept);

// The parent's conditional objective bounds (every solution with objective
// below the bound satisfies x <= v or x >= v) of the columns that are
// integer or binary in upper_types (the creating model's types), restated
// for the search's columns through its reduction log.  A column that
// presolve kept, possibly complemented or shifted (x = a x' + b), gives
// the bound on x' with its sense turned when a < 0 and its value rounded
// inward to an integer; a column presolve fixed, aggregated or
// substituted, or that maps onto a continuous column, gives nothing.
// Nothing without a reduction log or a parent table.  0 or the first
// error.
int mip_inherit_objective_bounds(MipSearch *search, const char *upper_types,
                                 const ImplicationTable *parent);

// The points a new search is offered when it is made: for a root search
// the model's stored solutions (mip_check_original_point storing the
// original point), for a nested search each solution of its parent's pool
// until its own pool is full, then the parent's near-feasible point of
// rank 0 while the new pool has no incumbent.  0 or the first error.
int mip_inherit_points(Model *model, MipSearch *search, WorkCounter *work);

// The relaxation start point of a search whose model has quadratic or
// nonlinear constraints: the parent's start_point or, for a root search,
// the model's PStart vector, crushed into the search's columns.  Nothing
// for other models or without a start vector.  0 or the first error.
int mip_inherit_start_point(Model *model, MipSearch *search);

// The root start vectors of a root search's creating model, copied into
// the search when their counts match the search's model (its presolve
// kept every column and row in place).  Nothing for a nested search or
// without such vectors.  0 or 10001.
int mip_inherit_root_start(Model *model, MipSearch *search);
