#include "remote/remote_model.h"

#include "model/model.h"
#include "runtime/errors.h"

int remote_load_model(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames) {
    (void)model, (void)name, (void)numvars, (void)numconstrs, (void)objsense, (void)objcon;
    (void)obj, (void)sense, (void)rhs, (void)vbeg, (void)vlen, (void)vind, (void)vval;
    (void)lb, (void)ub, (void)vtype, (void)numqnz, (void)qrow, (void)qcol, (void)qval;
    (void)varnames, (void)constrnames;
    set_env_error(env, ERR_NOT_SUPPORTED, 1, "Remote models are not supported");
    return ERR_NOT_SUPPORTED;
}

int remote_reset_model(Model *model, int clearall) {
    (void)clearall;
    if (model != nullptr) model->remote_id = 0;
    return 0;
}

void remote_free_model(Model *model) {
    if (model != nullptr) model->remote_id = 0;
}

int remote_send_pending_updates(Model *model) {
    (void)model;
    return 0;
}

int remote_model_optimize(Model *model) {
    if (model != nullptr)
        set_model_error(model, ERR_NOT_SUPPORTED, 1, "Remote models are not supported");
    return ERR_NOT_SUPPORTED;
}

int remote_compute_iis(Model *model) {
    if (model != nullptr)
        set_model_error(model, ERR_NOT_SUPPORTED, 1, "Remote models are not supported");
    return ERR_NOT_SUPPORTED;
}

int remote_cut_export(Model *model, int which, int *count, int **begins, int **ind,
                      double **val, char **senses, double **rhs, int **types, int **ranks) {
    (void)which;
    *count = 0;
    *begins = nullptr;
    *ind = nullptr;
    *val = nullptr;
    *senses = nullptr;
    *rhs = nullptr;
    *types = nullptr;
    if (ranks != nullptr) *ranks = nullptr;
    if (model != nullptr)
        set_model_error(model, ERR_NOT_SUPPORTED, 1, "Remote models are not supported");
    return ERR_NOT_SUPPORTED;
}

int remote_cut_import(Model *model, int count, const int *begins, const int *ind,
                      const double *val, const char *senses, const double *rhs,
                      const int *types, const int *ranks) {
    (void)count, (void)begins, (void)ind, (void)val, (void)senses, (void)rhs, (void)types;
    (void)ranks;
    if (model != nullptr)
        set_model_error(model, ERR_NOT_SUPPORTED, 1, "Remote models are not supported");
    return ERR_NOT_SUPPORTED;
}
