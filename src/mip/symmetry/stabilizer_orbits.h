// Orbits of the part of a search's symmetry group that keeps one bound
// vector (a node's lower or upper bounds): the orbits of the group that a
// few cheaply found stabilising elements generate.  They refine the true
// stabiliser's orbits, so every fixing read from them is valid.
#pragma once

#include <cstdint>

struct Env;
struct MipSymmetry;
struct WorkCounter;

// Writes into labels (one per column) an orbit label per column: two
// columns share a label exactly when one stabilising element found maps
// one towards the other.  Labels are positions in orbit_order (the
// columns sorted by their orbit of the whole group, orbit_first giving
// each column's orbit start); a column in no merged orbit keeps its own
// position.  Only the generators of kinds 1 to 3 are used.  *elements
// (may be null) receives the number of stabilising elements used;
// exponents (may be null, one per generator, cleared first) receives for
// each cyclic generator used the power taken and 1 for each involution
// that keeps the vector.  0, or 10001 with *elements 0.
int symm_stabilizer_orbits(Env *env, const MipSymmetry *symmetry, int32_t columns,
                           int32_t *labels, const double *bounds, const int32_t *orbit_first,
                           const int32_t *orbit_order, int32_t *elements, int32_t *exponents,
                           WorkCounter *work);
