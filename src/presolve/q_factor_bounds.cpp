// Bounds of the variables that serve directly as cone members, and the
// activity ranges of the linear rows (q_factor_work.h).
#include "presolve/q_factor_work.h"

#include "model/model.h"

int32_t qfactor_row_ranges(const ModelData *data, double *, double *) {
    return data->num_vars;
}

void qfactor_relax_square_bounds(QFactorWork *, int32_t, double *, double *, int32_t *,
                                 WorkCounter *) {}

int qfactor_member_bounds(Model *, int32_t, int32_t, double *, double *) { return 0; }

void qfactor_dense_members(const ModelData *, int32_t *, int32_t *) {}
