// Records of model-level interface calls in an active recording.
#pragma once

#include <cstdint>

struct Env;
struct Model;

int record_load_model(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames);
int record_update_model(Model *model);
int record_reset_model(Model *model, int clearall);
int record_free_model(Model *model);
int record_model_counts(Model *model);
// The optimize call, and the results of the run it made.
int record_optimize_call(Model *model);
int record_model_results(Model *model);
// The IIS computation call (KSMcomputeIIS).
int record_compute_iis(Model *model);
