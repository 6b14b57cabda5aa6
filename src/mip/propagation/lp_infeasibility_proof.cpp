// The Farkas proof of an infeasible LP as multipliers of bounds and rows.
//
// The simplex's certificate gives row multipliers lambda (<= 0 on '<' rows,
// >= 0 on '>' rows) with lambda^T b above the largest value of lambda^T A x
// over the column bounds.  The column multiplier z_j = lambda^T A_j picks
// the upper bound of column j when positive and its lower bound when
// negative, so -z_j and -lambda_i are the multipliers reported here: a
// positive value names a lower bound or a '<' row that the proof uses.
#include "mip/propagation/lp_infeasibility_proof.h"

#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/lp_analysis.h"

int lp_infeasibility_proof_row(Model *model, double *multipliers, double *sign, double tol,
                               int *no_proof, WorkCounter *work) {
    *no_proof = 1;
    *sign = 1.0;
    if (model == nullptr || model->data == nullptr) return 0;
    ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    for (int64_t k = 0; k < static_cast<int64_t>(n) + m; k++) multipliers[k] = 0.0;
    if (model->status != KSM_INFEASIBLE || model->simplex == nullptr) return 0;
    EnvArray<double> lambda;
    KSM_TRY(lambda.reserve_zeroed(model->env, static_cast<int64_t>(m) + 1));
    int source = -1;
    double proof = 0.0;
    const int rc = lp_farkas(model, &source, lambda.data(), &proof, work);
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    // Crossed bounds of one column prove nothing about the others.
    if (source >= 0 || !(proof > 0.0)) return 0;
    // The matrix in user form (the solve may have left the data scaled).
    const int64_t nz = d->num_nzs;
    EnvArray<int> beg;
    EnvArray<int> ind;
    EnvArray<double> val;
    KSM_TRY(beg.reserve(model->env, static_cast<int64_t>(n) + 1));
    KSM_TRY(ind.reserve(model->env, nz + 1));
    KSM_TRY(val.reserve(model->env, nz + 1));
    int count = 0;
    if (n > 0) KSM_TRY(KSMgetvars(model, &count, beg.data(), ind.data(), val.data(), 0, n));
    for (int32_t j = 0; j < n; j++) {
        const int end = j + 1 < n ? beg[j + 1] : count;
        double z = 0.0;
        for (int p = beg[j]; p < end; p++) z += lambda[ind[p]] * val[p];
        const double y = -z;
        multipliers[j] = std::fabs(y) >= tol ? y : 0.0;
    }
    work_counter_charge(work, 2.0 * static_cast<double>(d->num_nzs) + n + m);
    bool any = false;
    for (int32_t i = 0; i < m; i++) {
        const double y = -lambda[i];
        multipliers[n + i] = std::fabs(y) >= tol ? y : 0.0;
        any = any || multipliers[n + i] != 0.0;
    }
    for (int32_t j = 0; j < n && !any; j++) any = multipliers[j] != 0.0;
    *no_proof = any ? 0 : 1;
    return 0;
}
