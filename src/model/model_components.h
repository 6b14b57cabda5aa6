// Connected components of a model's constraints and variables.
//
// The graph has one node per selected variable and per selected constraint
// of every kind (linear, SOS, quadratic, general, nonlinear) and joins each
// constraint to each of its selected variables: the entries of a linear
// row, the members of an SOS, the linear and quadratic variables of a
// quadratic constraint, the columns of a general constraint and the
// VARIABLE nodes of a nonlinear constraint.  Nodes are named by their
// element positions (model/iis_result.h): variable j is j, the constraint
// at element position p is p.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Model;
struct WorkCounter;

// Component c holds entries[begin[c] .. begin[c + 1]), ascending; the
// components come in the order of their first entries.
struct ModelComponents {
    int32_t count;
    EnvArray<int32_t> begin;    // count + 1 entries
    EnvArray<int32_t> entries;  // every selected node once
};

// The distinct variables of the constraint at element position p (at
// least the variable count) into list, in order of first occurrence; list
// has room for one entry per variable, scratch holds one zero word per
// variable and is zero again on return.  A linear constraint is read from
// the row-wise matrix, which must exist.  Returns their number.
int32_t model_element_vars(const Model *model, int64_t position, int32_t *scratch, int32_t *list);

// The components of the variables with a nonzero var_selection entry (every
// variable when null) and of the constraints with a nonzero constr_selection
// entry, indexed by element position less the variable count (every
// constraint when null).  A constraint joins only its selected variables.
// Charges two units per node and per incidence visited.  0, 10001, or 10025
// when the element count does not fit in 31 bits.
int model_components(Model *model, const int32_t *var_selection, const int32_t *constr_selection,
                     ModelComponents *out, WorkCounter *counter);
