// The solve of a sub-model of the working model (submodel_solve.h).
#include "presolve/kernel/submodel_solve.h"

#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

int submodel_optimize(Model *sub, WorkCounter *parent, int *status) {
    *status = SUBMODEL_NOT_RUN;
    WorkCounter local;
    if (parent != nullptr) work_counter_copy(&local, parent);
    else work_counter_init(&local, 1);
    const double start = local.work;
    const int rc = model_hooks()->driver.optimize_internal(sub, &local);
    if (parent != nullptr) parent->work += local.work - start;
    // No solver of this build for the sub-model: it is not solved, which
    // leaves its part in the model; the sub-model's own environment holds
    // the message, which goes with it.
    if (rc == ERR_NOT_SUPPORTED || rc == ERR_Q_NOT_PSD ||
        rc == ERR_QCP_EQUALITY_CONSTRAINT)
        return 0;
    KSM_TRY(rc);
    return KSMgetintattr(sub, "Status", status);
}

int submodel_read_solution(Model *sub, const Env *parent, int32_t n, double *x,
                           int round_integers, int strict, int *accepted) {
    *accepted = 0;
    if (n > 0) KSM_TRY(KSMgetdblattrarray(sub, "X", 0, n, x));
    model_unscale(sub, 0);
    const char *type = sub->data->lin.vtype;
    if (round_integers && type != nullptr)
        for (int32_t l = 0; l < n; l++)
            if (model_type_integral(type[l])) x[l] = std::floor(x[l] + 0.5);
    double violation = 0.0, integrality = 0.0;
    KSM_TRY(solution_violations(sub, x, 1, &violation, &integrality, 0));
    const double ftol = parent->pv.FeasibilityTol, itol = parent->pv.IntFeasTol;
    *accepted = strict ? (violation < ftol && integrality < itol)
                       : (violation <= ftol && integrality <= itol);
    return 0;
}
