// The records of individual calls are not written yet (see recording.cpp):
// a recording holds the session's framing only.
#include "replay/record_model.h"

#include "model/model_checks.h"
#include "runtime/errors.h"

int record_load_model(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames) {
    (void)model, (void)env, (void)name, (void)numvars, (void)numconstrs, (void)objsense;
    (void)objcon, (void)obj, (void)sense, (void)rhs, (void)vbeg, (void)vlen, (void)vind;
    (void)vval, (void)lb, (void)ub, (void)vtype, (void)numqnz, (void)qrow, (void)qcol;
    (void)qval, (void)varnames, (void)constrnames;
    return 0;
}

int record_update_model(Model *model) {
    (void)model;
    return 0;
}

int record_reset_model(Model *model, int clearall) {
    (void)model;
    (void)clearall;
    return 0;
}

int record_free_model(Model *model) {
    (void)model;
    return 0;
}

int record_model_counts(Model *model) {
    (void)model;
    return 0;
}

int record_optimize_call(Model *model) {
    (void)model;
    return 0;
}

int record_model_results(Model *model) {
    (void)model;
    return 0;
}

// The recording has no writer for an IIS call yet.  A recording with a
// hole would replay into another model, so the call fails instead, as the
// derived-model calls of a recorded model do.
int record_compute_iis(Model *model) {
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "Recording of IIS computations is not supported");
    return ERR_NOT_SUPPORTED;
}
