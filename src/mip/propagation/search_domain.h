// The implication table of a MIP search and the search domain it holds:
// the bounds over the columns and the row slacks of the search's model
// (position j < n is column j, position n + r the slack of row r,
// right-hand side minus activity).  Nearly every part of the search reads
// these bounds.  The search domain holds the root's bounds, tightened by
// global bound changes, by the objective cutoff and what the propagation
// of the rows derives from them; node bounds stay in the node records.
#pragma once

#include <cstdint>

struct Env;
struct ImplicationStore;
struct MipSearch;
struct Model;
struct NodeDomain;
struct WorkCounter;

struct ImplicationTable {
    ImplicationStore *store = nullptr;  // owned: the implications and the global bounds
    NodeDomain *domain = nullptr;       // the search domain, held by store
    // The model whose row-wise copy the domain made; the copy goes with the
    // table, so that the model is left as the search found it.
    Model *rows_made_for = nullptr;
};

// Creates the search's implication table and its domain from the bounds of
// the search's model as given (row slacks: [0, inf) for '<', (-inf, 0] for
// '>', [0, 0] for '='), and stores it in search->parts.implications.  0,
// 10002 without a model, or 10001 with the field left null.
int implication_table_create(MipSearch *search, WorkCounter *work);
// Frees the table with its store and domain and clears the pointer; a null
// pointer or a pointer to null is accepted.
void implication_table_free(Env *env, ImplicationTable **table);

// The current bound arrays of a domain over columns and row slacks.
double *domain_lower_bounds(NodeDomain *domain);
double *domain_upper_bounds(NodeDomain *domain);
// Columns whose two bounds are equal.
int32_t domain_fixed_count(const NodeDomain *domain);
// Nonzero once the domain is proven infeasible.
int domain_is_infeasible(const NodeDomain *domain);

// Tightens the bound of column in the search domain and in the global
// bounds: sense '>' raises the lower bound, '<' lowers the upper bound,
// each only when value improves on it by more than 1e-6.  The change is
// applied at once and its consequences wait for flush_node_bound_changes.
// Bounds that cross mark the domain infeasible.  0, or 10003 for a column
// out of range or another sense; a search without a domain changes
// nothing.
int change_node_bound(MipSearch *search, int32_t column, char sense, double value,
                      WorkCounter *work);

// What a new cutoff does to the search domain.  All three read the cutoff
// of the root pool (mip_incumbent_obj): every solution still wanted has an
// objective at most that value.  An infeasible domain is reported through
// its flag; each returns 0, a search without a domain changes nothing.
//
// apply_objective_bound_fixings: every conditional objective bound and
// objective rate the cutoff makes binding becomes a global bound change,
// then the domain propagates.
int apply_objective_bound_fixings(MipSearch *search, WorkCounter *work);
// The domain's column bounds tightened against the cutoff over the
// objective, then propagated over the rows.
int objective_cutoff_propagate(MipSearch *search, WorkCounter *work);
// The binaries the reduced-cost row fixes against the cutoff, then
// propagated.
int domain_objective_cutoff_apply(MipSearch *search, WorkCounter *work);

// Propagates the objective through the search domain at the root: its
// bounds tightened against the cutoff, then against the search's objective
// bound.  0.
int domain_propagate_objective(MipSearch *search, WorkCounter *work);
// Sorts each column's chains of implications by bound value, and drops
// the implications the global bounds made redundant.  0 or 10001; 0 for a
// search without a table.
int implication_table_sort_chains(Env *env, MipSearch *search, WorkCounter *work);
int implication_drop_redundant(MipSearch *search, WorkCounter *work);
