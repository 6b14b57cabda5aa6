// Lookup by name and the names that file writers print.
#pragma once

#include <cstdint>

struct Env;
struct Model;

enum : int { NAME_KIND_VAR = 0, NAME_KIND_CONSTR = 1, NAME_KIND_QCONSTR = 2 };

// Longest variable name copied by var_name_or_default, without the NUL.
constexpr int NAME_VAR_COPY_LIMIT = 254;

// Builds the name index of a kind (NAME_KIND_*) in the model data, replacing
// an old one.  10005 when the kind has no names.
int name_index_build(Model *model, int kind);

// The name a writer prints for an element: the stored name with ':' and
// ' ' turned into '_', or a default name.  buf must hold the name (variable
// names are cut to 254 characters).
int var_name_or_default(Model *model, int col, char *buf);
int constr_name_or_default(Model *model, int row, char *buf);
int qconstr_name_or_default(Model *model, int qc, char *buf);
int bilinear_name_or_default(Model *model, int index, char *buf);

// The first repeated name of a list: -1 in both outputs when there is none,
// else the index of the earlier name and of the first name repeating it.
int name_find_duplicate(Env *env, int count, const char *const *names, int *firstP,
                        int *secondP);

// Warns about missing, unsafe and duplicate names of the selected kinds and
// hides (sets to null) the name array of a kind that cannot be written
// faithfully; the caller keeps the arrays and puts them back.
int check_names_for_writing(Model *model, int vars, int constrs, int qconstrs, int bilinear,
                            int general);
