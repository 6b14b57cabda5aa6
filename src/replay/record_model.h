// Records of model-level interface calls in an active recording.  Each
// returns 0 or the code of the failed record (replay/record.h); the
// interface operation that called it fails with that code and, for an
// update, optimize, reset or write, does not do its work.
#pragma once

#include <cstdint>

struct Env;
struct Model;

// Routine 3 with the load's 23 arguments, then routine 40 and the
// non-default parameters of the model's environment, which records from
// then on.
int record_load_model(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames);
// The pending changes: routines 7, 100 to 158 as the remote update sends
// them, 8.  Nothing when the model has neither pending changes nor a stored
// basis.
int record_update_model(Model *model);
int record_reset_model(Model *model, int clearall);
int record_free_model(Model *model);
// Routine 6 for a model derived from a recorded one (kind: the derived
// model kinds of model/derived_models.h); the new model records, with its
// routine 40 and parameters, when its session's recording is open.
int record_derived_model(Model *model, Model *built, int kind);
// Routine 2000: the model data's seven counts.
int record_model_counts(Model *model);
// The optimize call (routine 58 first for a remote model), and the results
// of the run it made (routine 2001: Status, ObjVal, RunVTime).
int record_optimize_call(Model *model);
int record_model_results(Model *model);
// Routine 10 with the name the recording stores ("result" and the
// extension), logged when it differs from the given one.
int record_write(Model *model, const char *filename);
// The IIS computation call (KSMcomputeIIS).
int record_compute_iis(Model *model);
// Routine 12; null penalty arrays are recorded with count 0.
int record_feasrelax(Model *model, int relaxobjtype, int minrelax, const double *lbpen,
                     const double *ubpen, const double *rhspen);
// Routine 39: a tuning call of env over its models.
int record_tune(Env *env, int count, Model *const *models);
