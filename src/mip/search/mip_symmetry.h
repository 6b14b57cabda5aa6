// The symmetry data of a MIP search: the orbits of its model and the
// entries the root processing makes from them.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct SymmetryRecord;
struct WorkCounter;
struct SymmetryEntry;

// Frees the symmetry record with its buffer and clears the pointer; a null
// pointer or a pointer to null is accepted.
void mip_symmetry_data_free(Env *env, SymmetryRecord **data);
// Frees every node of a list of symmetry entries, following the next
// links, and clears the head; a null pointer or an empty list is accepted.
void symmetry_list_free(Env *env, SymmetryEntry **list);
// Detects the symmetry of the search's model into its symmetry record;
// allow lets the detection ask for a restart.  *found is 1 when symmetry
// was found, *generators the number of generators, *orbit_columns the
// columns in non-trivial orbits.
int mip_detect_symmetry(MipSearch *search, int allow, int *found, int32_t *generators,
                        int32_t *orbit_columns, WorkCounter *work);
