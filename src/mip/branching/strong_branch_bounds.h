// Branching bounds with their immediate consequences, for the child LPs of
// strong branching on a MIP node.
//
// A branching bound on one column is applied to the LP model together with
// what it forces at once: the other members of the column's SOS sets, the
// partners of its literal in the clique table and the bounds of the
// implication store.  Every change is a pending bound change of the LP
// model (pending_bounds_change) and is recorded in a change list, so that
// all of them can be undone after the child has been solved.  A
// contradiction is a result, not an error: the child is infeasible and
// needs no LP solve; the changes made up to that point stay recorded, so
// that the undo covers them too.
//
// Senses: '>' raises the lower bound, '<' lowers the upper bound, '='
// does both.  Bounds are in the model's own space (as the user sees them),
// with FeasibilityTol of the LP model's environment for the contradiction
// tests and IntFeasTol for the test whether a value is nonzero.
#pragma once

#include <cstdint>

struct CliqueTable;
struct ImplicationStore;
struct MipSearch;
struct Model;
struct ModelData;
struct WorkCounter;

// Change-flag bits of a column.
constexpr uint8_t STRONG_BRANCH_LB_CHANGED = 1;
constexpr uint8_t STRONG_BRANCH_UB_CHANGED = 2;

// The bounds a strong-branching call owns, one entry per column of the LP
// model; never owned by the record (the caller allocates them for the
// whole call).  working_lb/ub start as copies of unchanged_lb/ub; the
// change list holds the columns in the order of their first change and
// change_flags the bits above (0: the column is not in the list).
struct StrongBranchBounds {
    const double *unchanged_lb = nullptr;
    const double *unchanged_ub = nullptr;
    double *working_lb = nullptr;
    double *working_ub = nullptr;
    int32_t change_count = 0;
    int32_t *change_list = nullptr;
    uint8_t *change_flags = nullptr;
};

// Where the consequences come from; every part may be absent (null), which
// means no consequences of that kind.  sos_data: the model data whose SOS
// sets count (members in order; the per-column SOS lists are used when
// built, else every set is scanned); col_types: 'B' for a binary column;
// cliques: the clique table over binary literals; implications: the
// implication store over the columns (and row slacks, which are skipped).
struct StrongBranchSources {
    const ModelData *sos_data = nullptr;
    const char *col_types = nullptr;
    const CliqueTable *cliques = nullptr;
    const ImplicationStore *implications = nullptr;
};

// The sources of a MIP search: the SOS of its model, its column types, the
// clique table and the implication store its node propagation uses.  A
// null search gives no sources.
StrongBranchSources strong_branch_sources_of(const MipSearch *search);

// Applies one bound: sense '>' or '=' raises the working lower bound to
// value when value is above it, '<' or '=' lowers the working upper bound;
// each change is a pending bound change of model and is recorded (flag bit
// and, on its first change, the column in the list).  A value beyond the
// opposite bound by more than FeasibilityTol sets *infeasible to 1 and
// changes nothing more.  0 or the error of the pending bound change.
int strong_branch_set_bound(StrongBranchBounds *bounds, Model *model, int32_t column, char sense,
                            double value, int *infeasible);

// Applies the branching bound with its consequences, in this order,
// stopping at the first contradiction (*infeasible 1) or error:
//  1. the bound itself (strong_branch_set_bound);
//  2. when the bound forces the column away from zero, the members of its
//     SOS sets that must then be 0: of a type-1 set every other member; of
//     a type-2 set every member but the column and the neighbours that
//     may stay nonzero with it (a neighbour already forced nonzero is the
//     only one spared; the last member spares the one before it; else
//     both neighbours are spared);
//  3. for a binary column fixed by the bound (to 1 by '>' or '=' with
//     value >= 0.5, to 0 by '<' or '=' with value < 0.5), the partners of
//     its literal in the clique table are fixed to their other value;
//  4. the implications of every recorded change, including the changes
//     they add in turn (strong_branch_apply_implications).
// 0 or an error code.
int strong_branch_apply_bound(StrongBranchBounds *bounds, Model *model,
                              const StrongBranchSources *sources, int32_t column, char sense,
                              double value, int *infeasible, WorkCounter *work);

// The implications of a new bound on column (sense '>': value is its new
// lower bound, '<': its new upper bound).  For a binary fixed by it, the
// store's implications of that literal are applied.  For any other
// column, each implication bounding it in the opposite sense that the new
// bound contradicts by more than 100 FeasibilityTol fixes its binary so
// that the implication does not trigger; such implications are taken
// strongest first and the walk ends at the first one the new bound does
// not contradict.  Targets beyond the model's columns are skipped.
// 0 or an error code.
int strong_branch_apply_implications(StrongBranchBounds *bounds, Model *model,
                                     const StrongBranchSources *sources, int32_t column,
                                     char sense, double value, int *infeasible,
                                     WorkCounter *work);

// Undoes every recorded change: each changed bound goes back to its
// unchanged value (a pending bound change and the working value), the
// flags are cleared and the list emptied.  0 or the error of the pending
// bound change.
int strong_branch_undo_bounds(StrongBranchBounds *bounds, Model *model, WorkCounter *work);
