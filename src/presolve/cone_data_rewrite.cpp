// The rewrite of the model data into cone form after the cone build
// (q_factor_work.h).
#include "presolve/q_factor_work.h"

#include "runtime/errors.h"

int qfactor_rewrite_model_data(QFactorWork *) { return ERR_NOT_SUPPORTED; }

int reduction_log_push_col_scale(Env *, ReductionLog *, int32_t, double) {
    return ERR_NOT_SUPPORTED;
}
