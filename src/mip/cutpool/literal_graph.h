// The literal graph of a MIP search: what the model's rows of two and three
// entries say about pairs of columns, read once when the search is set up.
//
// Such rows often switch a relation between two columns P and Q by a binary
// z (when z takes value k, P equals Q, or P is at least Q plus a gap), or
// are plain difference rows.  The graph keeps
//   - groups of columns that pairwise differ by at least a gap,
//   - conditional equality arcs (z = k implies x_P = x_Q) and conditional
//     complement arcs (z = k implies x_P = 1 - x_Q, binaries only),
//   - conditional precedence arcs (z = k implies x_later >= x_earlier + gap),
// and fixes the switches whose two relations for one value contradict each
// other.  Everything in it holds in the whole tree: it is read from the
// model's rows over the global bounds of the search domain.
//
// Nodes: node c < n is the literal x_c, node n + c the literal 1 - x_c of a
// binary column c (n columns).
//
// The graph is built and its groups tightened by the thread that sets the
// search up, before any worker runs; afterwards every worker reads it
// without locks and nobody writes it.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipSearch;
struct WorkCounter;

struct LiteralGroups {
    int32_t count = 0;            // difference groups
    EnvArray<int64_t> starts;     // count + 1
    EnvArray<int32_t> members;    // columns
    EnvArray<double> gap;         // per group: every two members differ by at least this
};

// Conditional equalities, each listed at both of its columns.
struct LiteralEqualityArcs {
    EnvArray<int32_t> starts;        // n + 1; empty when the graph has no arcs
    EnvArray<int32_t> neighbour;     // column at the other end
    EnvArray<int32_t> switch_col;
    EnvArray<int32_t> switch_val;
};

// Conditional complement equalities, each listed at both of its columns.
struct LiteralComplementArcs {
    int32_t slots = 0;               // twice the number of complement equalities
    EnvArray<int32_t> starts;        // n + 1; empty when the graph has no arcs
    EnvArray<int32_t> own;           // the column the slot is listed at
    EnvArray<int32_t> neighbour;
    EnvArray<int32_t> switch_col;
    EnvArray<int32_t> switch_val;
};

// Precedence arcs: when x_switch_col = switch_val, x_later >= x_earlier +
// gap.  The arcs are ordered by later column and within it by earlier
// column; by_earlier lists them again ordered by earlier column and within
// it by later column.
struct LiteralPrecedenceArcs {
    uint32_t count = 0;
    EnvArray<int32_t> later;
    EnvArray<int32_t> earlier;
    EnvArray<int32_t> switch_col;
    EnvArray<int32_t> switch_val;
    EnvArray<double> gap;
    EnvArray<int32_t> later_starts;    // n + 1
    EnvArray<int32_t> by_earlier;      // arc indices
    EnvArray<int32_t> earlier_starts;  // n + 1, into by_earlier
};

struct LiteralGraph {
    int32_t ncols = 0;
    LiteralGroups groups;
    LiteralEqualityArcs equalities;
    LiteralComplementArcs complements;
    LiteralPrecedenceArcs precedences;
};

// Builds the search's literal graph from the rows of its model over the
// search domain's bounds and stores it in search->parts.literal_graph when
// it has a group or arcs (otherwise none is stored).  Switch fixings found
// on the way are made on the search domain.  0 or 10001 (or the error of
// the domain's propagation); on an error nothing is stored.
int literal_graph_build(MipSearch *search, WorkCounter *work);

// Tightens the bounds of the group members on the search domain (lower and
// upper are its bound arrays): a member that cannot be the group's largest
// ends at least a gap below the largest upper bound, one that cannot be the
// smallest at least a gap above the smallest lower bound.  *feasible is 0
// when a group cannot be placed within its members' bounds or the
// propagation of the changes proves the domain infeasible, else 1.  0 or
// the error of the propagation.
int literal_graph_tighten_groups(MipSearch *search, const double *lower, const double *upper,
                                 int32_t *feasible, WorkCounter *work);

// The set-up step of a search: builds the graph and tightens its groups
// when the search runs in the user's environment (not a sub-MIP) and
// KEST_PAR_PAIRVARS is 1; an infeasible verdict makes the status of the
// outermost search KSM_INFEASIBLE.  0 or an error code.
int literal_graph_setup(MipSearch *search, WorkCounter *work);

// Frees the graph and clears the handle; a null handle or graph is accepted.
void literal_graph_free(Env *env, LiteralGraph **handle);
