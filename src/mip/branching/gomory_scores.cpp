// Gomory scores of branching candidates: for a basic candidate column the
// efficacy of the Gomory mixed-integer cut of its tableau row in the
// relaxation's optimal basis.
//
// The tableau row comes from the basis inverse in the user's space, with
// the slack of row i (A x + s = b) as variable n + i: a '<' row's slack is
// at least 0, a '>' row's at most 0, an '=' row's fixed.  Over the
// distances of the nonbasic variables from the bounds they sit at, the
// row reads x_j + sum a_k d_k = value (a negated for a variable at its
// upper bound), and the cut is sum pi_k d_k >= 1 with pi from the
// fractional part f of x_j: a continuous entry a / f for a > 0 and
// -a / (1 - f) otherwise, an integer entry the Gomory function of a.  The
// LP point has every d_k at 0, so it lies 1 / ||pi|| from the cut.
//
// Only the double build has these rows; a workspace in the extended build
// (or a QP's) gives no scores.
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_inverse.h"
#include "simplex/lp_access.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_work.h"

namespace {

// The coefficient of an integer nonbasic entry a in the cut of a row with
// fractional part f0.
double gmi_coef(double a, double f0) {
    const double f = a - std::floor(a);
    return f < f0 ? f / f0 : (1.0 - f) / (1.0 - f0);
}

}  // namespace

int gmi_candidate_scores(MipNode *node, NodeRelaxation *relaxation, const double *x,
                         int32_t count, const int32_t *candidates, double *scores,
                         int32_t *produced, WorkCounter *work) {
    *produced = 0;
    Model *lp = relaxation->lp_model;
    MipSearch *search = node->record->search;
    if (lp == nullptr || lp->data == nullptr) return 0;
    SimplexWork *sw = lp->simplex;
    if (sw == nullptr || lp->status != 2 || sw->extended != 0 || sw->qp_work != nullptr) return 0;
    const ModelData *data = lp->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    if (m < 1 || n < 3) return 0;
    if (data->num_nzs > 1333333333 || search->header.model->data->num_nzs > 1333333333) return 0;
    if (count <= 0) {
        *produced = 1;
        return 0;
    }
    const ModelData *sdata = search->header.model->data;
    const int32_t n0 = sdata->num_vars;
    const int32_t m0 = sdata->num_constrs;
    const char *types = search->copies.var_types.empty() ? nullptr : search->copies.var_types.data();
    Env *env = search->header.env;
    const int64_t nm = static_cast<int64_t>(n) + m;
    EnvArray<int32_t> vbasis;
    EnvArray<int32_t> cbasis;
    EnvArray<double> bounds;
    EnvArray<int32_t> row_index;
    EnvArray<double> row_value;
    KSM_TRY(vbasis.reserve(env, n));
    KSM_TRY(cbasis.reserve(env, m));
    KSM_TRY(bounds.reserve(env, 2 * static_cast<int64_t>(n)));
    KSM_TRY(row_index.reserve(env, nm));
    KSM_TRY(row_value.reserve(env, nm));
    int rc = lp_solution_basis(lp, vbasis.data(), cbasis.data());
    if (rc != 0) return rc == ERR_DATA_NOT_AVAILABLE ? 0 : rc;
    double *lb = bounds.data();
    double *ub = lb + n;
    model_user_lb(lp, 0, -1, nullptr, lb);
    model_user_ub(lp, 0, -1, nullptr, ub);
    auto integral_type = [&](int64_t k) {
        if (k < n) {
            if (k >= n0) return false;
            return (types != nullptr ? types[k] : sdata->lin.vtype[k]) != 'C';
        }
        const int64_t i = k - n;
        if (i >= m0 || types == nullptr) return false;
        return types[n0 + i] != 'C';
    };
    for (int32_t c = 0; c < count; c++) {
        scores[c] = 0.0;
        const int32_t j = candidates[c];
        work_counter_charge(work, 4.0);
        if (j < 0 || j >= n) continue;
        const double f = x[j] - std::floor(x[j]);
        if (f < 1e-4 || 1.0 - f < 1e-4) continue;
        const int32_t pos = sw->basis.status[j];
        if (pos < 0 || vbasis[j] != 0) continue;
        KSMsvec row{0, row_index.data(), row_value.data()};
        rc = binv_row_i_a(lp, pos, &row, nullptr, work);
        // Without a factor of the basis nothing is scored.
        if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
        if (rc != 0) return rc;
        if (row.count <= 0) continue;
        double q = 1e-13;
        bool usable = true;
        for (int32_t e = 0; e < row.count && usable; e++) {
            const int32_t k = row.index[e];
            double a = row.value[e];
            if (std::fabs(a) <= 1e-10) continue;
            int32_t status = 0;  // 0 basic, -1 at lower, -2 at upper, -3 free
            double width = 0.0;
            if (k < n) {
                status = vbasis[k];
                width = ub[k] - lb[k];
            } else {
                const int32_t i = k - n;
                const char sense = data->lin.sense[i];
                width = sense == '=' ? 0.0 : 1e100;
                status = cbasis[i] == 0 ? 0 : (sense == '>' ? -2 : -1);
            }
            if (width <= 1e-10) continue;
            if (k == j) {
                if (std::fabs(a - 1.0) > 1e-10) usable = false;
                continue;
            }
            if (status == 0 || status == -3) {
                usable = false;
                continue;
            }
            if (status == -2) a = -a;
            double pi = 0.0;
            if (integral_type(k))
                pi = gmi_coef(a, f);
            else
                pi = a > 0.0 ? a / f : -a / (1.0 - f);
            q += pi * pi;
            work_counter_charge(work, 4.0);
        }
        if (usable) scores[c] = 1.0 / std::sqrt(q);
    }
    *produced = 1;
    return 0;
}
