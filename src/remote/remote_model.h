// Models that live on a remote server.  This library keeps every model
// local, so a model never gets a remote_id and these calls are refused.
#pragma once

#include <cstdint>

struct Env;
struct Model;

int remote_load_model(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames);
int remote_reset_model(Model *model, int clearall);
void remote_free_model(Model *model);
int remote_send_pending_updates(Model *model);
// Optimizes a remote model, or computes its IIS, in its remote session.
int remote_model_optimize(Model *model);
int remote_compute_iis(Model *model);
// The cut exchange with a model's remote session: export fills the same
// outputs as a local export, import sends count rows in the same layout.
// No session has a peer in this library: both are refused with 10024
// and leave the outputs 0/null.
int remote_cut_export(Model *model, int which, int *count, int **begins, int **ind,
                      double **val, char **senses, double **rhs, int **types, int **ranks);
int remote_cut_import(Model *model, int count, const int *begins, const int *ind,
                      const double *val, const char *senses, const double *rhs,
                      const int *types, const int *ranks);
