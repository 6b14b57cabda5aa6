// What the root processing of a MIP search does with the symmetry record
// a detection installed: the orbits for the global bound changes, the
// root node's symmetry mode, the orbit bound propagation, and the fixing
// of one representative of the objective's orbit.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct WorkCounter;

// After an installing detection at the root: shares the record's orbits
// with the implication store, sets the root node's symmetry mode
// (orbit_columns: the columns in orbits of two or more) and, when the
// record has generators of kinds 1 to 3, equalises the global bounds over
// the orbits.  0 or the status of the propagation.
int mip_symmetry_root_install(MipSearch *search, MipNode *root, int32_t orbit_columns,
                              WorkCounter *work);

// When the incumbent lies exactly one objective step above the search's
// objective bound, every objective column is a binary of one orbit, and
// the incumbent has all of them at 0 (or all at 1): every better solution
// has exactly one of them away from the incumbent's value, and by the
// symmetry it may be the first.  That column gets the other value and the
// later ones the incumbent's, as global bound changes, after the record
// is dropped (the fixings break the symmetry, so no change may be
// repeated on an orbit and the root detects again).  An infeasible
// result marks the root node infeasible; a restart at level 1 is asked
// for in every case that fixed.  Nothing happens otherwise.
void symmetry_fix_objective_orbit(MipNode *node, WorkCounter *work);
