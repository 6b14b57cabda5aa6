// Adding and deleting general constraints: the common adder with its error
// discipline, the option string of function constraints, and the internal
// adders of the file readers and the expression code.  The exported
// KSMaddgenconstr* functions and KSMdelgenconstrs are declared in
// kestrum_c.h.
#pragma once

#include "model/genconstr_store.h"

struct Model;

// The one place where a general constraint is added: checks the model,
// builds the record and appends it to the pending update.  On failure the
// message "Problem adding general constraint" is recorded (unless a more
// specific one was) and every pending change of the model is discarded.
int model_add_genconstr(Model *model, const char *name, int type, const GenConstrArgs *args);

// Parses the option string of a function constraint into the five option
// values (defaults for options not given).  0, or 10003 for an invalid
// token (no message written here).
int funcconstr_parse_options(const char *options, double *values);

// A function constraint with an option string (the ten exported function
// adders).  An invalid option string is refused with 10003 and "invalid
// options '%s' for function constraint" before the pending update is
// touched.
int model_add_funcconstr(Model *model, const char *name, int xvar, int yvar, int type, double a,
                         int ncoef, const double *coefs, const char *options);

// KSMaddgenconstrNL for the file readers and the expression code.
int model_add_genconstr_nl(Model *model, const char *name, int resvar, int nnodes,
                           const int *opcode, const double *data, const int *parent);

// A function constraint with explicit option values.
int model_add_genconstr_typed(Model *model, const char *name, int xvar, int yvar, int type,
                              double a, int ncoef, const double *coefs, int func_pieces,
                              double func_piece_length, double func_piece_error,
                              double func_piece_ratio, int func_nonlinear);

// Adds copies of the records, in order, to the pending additions of
// another model with as many columns (names only with with_names and
// without IgnoreNames).  The records passed the adders' checks when they
// were made, so the copies are not checked again.  A type code above 18
// stops it with 10003, a failed allocation with 10001.  Used when a model
// is copied.
int genconstrs_copy_to_model(Model *model, int count, const GenConstr *const *records,
                             int with_names);
