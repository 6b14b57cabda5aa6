// The re-solve of a quadratic program by the QP simplex (simplex_resolve.h).
#include "simplex/simplex_resolve.h"

#include "runtime/errors.h"

int qp_kkt_build(Env *env, const ModelData *qp, double inf_bound, ModelData **out) {
    (void)env;
    (void)qp;
    (void)inf_bound;
    if (out != nullptr) *out = nullptr;
    return ERR_NOT_SUPPORTED;
}

int simplex_resolve(Model *model, int method, WorkCounter *wc) {
    (void)model;
    (void)method;
    (void)wc;
    return ERR_NOT_SUPPORTED;
}
