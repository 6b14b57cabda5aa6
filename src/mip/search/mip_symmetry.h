// The symmetry data of a MIP search: the orbits of its model and the
// entries the root processing makes from them.
#pragma once

struct Env;
struct MipSymmetryData;
struct SymmetryEntry;

// Frees the symmetry record and clears the pointer; a null pointer or a
// pointer to null is accepted.
void mip_symmetry_data_free(Env *env, MipSymmetryData **data);
// Frees a list of symmetry entries and clears the head.
void symmetry_list_free(Env *env, SymmetryEntry **list);
