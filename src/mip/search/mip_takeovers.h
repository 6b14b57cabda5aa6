// What a new search takes over from the model it was made from or from its
// parent search, mapped into its own columns through its reduction log.
#pragma once

struct CutManager;
struct MipSearch;
struct Model;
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
int mip_inherit_cuts(MipSearch *search, const CutManager *source, WorkCounter *work);
