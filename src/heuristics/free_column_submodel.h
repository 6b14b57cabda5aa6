// The free-column sub-model: the search's model under local bounds, over
// the columns those bounds leave free, with a penalised slack column on
// every constraint that a start point violates and no other objective, so
// that solving it minimises the violation left at the start point while
// keeping integrality.  NoRel's phase-1 jobs and the infeasibility-
// improvement heuristic solve it.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Builds the sub-model of model under lower/upper (one entry per column)
// around start.  column_map receives per column its index in the new model
// (-1 for a fixed column), *mapped_count the number of mapped columns; the
// slack columns follow them and have no map entry.  Constraints that start
// satisfies are tightened on the free columns' bounds; function
// constraints are not carried over.  With Cutoff below 1e100 and a linear
// objective, the objective becomes a '<' row with right-hand side Cutoff
// minus the objective constant.  0 with *out null when the bounds or a
// constraint are infeasible; 10001 or a model error otherwise, after which
// the caller destroys whatever *out holds.
int build_free_column_submodel(Model *model, const char *col_types, const double *start,
                               Model **out, int32_t *mapped_count, int32_t *column_map,
                               const double *lower, const double *upper, WorkCounter *work);
