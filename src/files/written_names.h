// The names a file writer prints for the elements of a model.
//
// A writer never changes the model it writes, not even for the length of a
// write.  It chooses the name arrays to print instead (the model's own,
// none so that every element gets its default name, or arrays of its own in
// which a name that would not read back is null) and hands that choice to
// every routine that prints a name.  The arrays are only read.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct Model;
struct ModelData;

// The names one write prints.  A null array stands for the default names
// of its kind, a null entry for the default name of its element.
struct WrittenNames {
    const char *model_name;     // null: none written
    const char *const *var;     // num_vars
    const char *const *constr;  // num_constrs
    const char *const *qc;      // num_qconstrs
    const char *const *bl;      // num_bilinear
    const char *const *gen;     // num_gen_constrs (their records hold the names)
    const char *const *nl;      // nonlinear constraints of the nonlinear store
    const char *const *objn;    // num_obj
    const char *const *scen;    // num_scenarios
};

// 1 when writers print none of the model's names (IgnoreNames): every
// element is written under its default name and the model under none.
int written_names_ignored(const Model *model);

// The model's own names: the model name and every array of the model data,
// the general constraints' names gathered into *gen (num_gen_constrs
// entries).  0 or 10001.
int written_names_of_model(Env *env, const ModelData *d, EnvArray<const char *> *gen,
                           WrittenNames *names);

// The name a writer prints for an element: the name with ':' and ' ' turned
// into '_', or the default name: "<type><j>(<entries>)" for a variable
// (or "x<j>" when the model has no types), "c<i>", "qc<k>", "bilin<k>",
// "NLC<k>".  buf must hold the name (variable and nonlinear constraint
// names are cut to 254 and 255 characters).
void written_var_name(const ModelData *d, const WrittenNames *names, int col, char *buf);
void written_constr_name(const WrittenNames *names, int row, char *buf);
void written_qconstr_name(const WrittenNames *names, int qc, char *buf);
void written_bilinear_name(const WrittenNames *names, int index, char *buf);
void written_nlconstr_name(const WrittenNames *names, int32_t i, char *buf);

// Warns about missing, unsafe and duplicate names of the selected kinds in
// *names and sets to null the array of a kind that cannot be written
// faithfully (general constraint names are only checked and compared).
// 0 or 10001.
int written_names_check(Env *env, const ModelData *d, int vars, int constrs, int qconstrs,
                        int bilinear, int general, WrittenNames *names);

// The names of the simple data-file writers (solutions, starts, hints,
// priorities): the model name and the variable names, checked by
// written_names_check for variables only, with "Warning: default variable
// names used to write <what>" when the check sets them aside; none when
// names are ignored.  0 or 10001.
int written_var_names_checked(Model *model, const char *what, WrittenNames *names);
