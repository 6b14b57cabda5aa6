// Lookup of elements by name and the search for a repeated name in a list.
#pragma once

#include <cstdint>

struct Env;
struct Model;

enum : int { NAME_KIND_VAR = 0, NAME_KIND_CONSTR = 1, NAME_KIND_QCONSTR = 2 };

// Builds the name index of a kind (NAME_KIND_*) in the model data, replacing
// an old one.  10005 when the kind has no names.
int name_index_build(Model *model, int kind);

// The first repeated name of a list: -1 in both outputs when there is none,
// else the index of the earlier name and of the first name repeating it.
int name_find_duplicate(Env *env, int count, const char *const *names, int *firstP,
                        int *secondP);
