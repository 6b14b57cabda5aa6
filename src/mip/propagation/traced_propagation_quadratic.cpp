// The quadratic and product-term rows of the traced propagation: each
// side of a row through the quadratic kernels, the derived bounds applied
// without a reason (they cannot be explained by a linear conflict row).
#include <algorithm>
#include <cmath>

#include "mip/propagation/propagation_work.h"
#include "mip/propagation/quadratic_propagation.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Turns one quadratic or product-term row at a time into tighter variable bounds on the
// propagation target. A row index k runs over the quadratic constraints first and continues with
// the product-term rows from num_qconstrs on. The scratch arrays must have been sized by
// propagation_scratch_reserve for the same model before propagate_traced_nonlinear_row fills them,
// once for each side the row's sense admits.
char nonlinear_row_sense(const PropagationTarget *t, int32_t k) {
    const MipSearch *search = t->search;
    if (search != nullptr && search->copies.nl_row_senses != nullptr)
        return search->copies.nl_row_senses[k];
    const ModelData *data = t->model->data;
    return k < data->num_qconstrs ? data->quad.qc_sense[k]
                                  : data->quad.bl_sense[k - data->num_qconstrs];
}

}  // namespace

int propagation_scratch_reserve(Env *env, QuadRowScratch *s, const Model *model) {
    const ModelData *data = model->data;
    // At least one entry is reserved, so a model without variables still gets a non-empty scratch.
    const int64_t n = std::max<int64_t>(data->num_vars, 1);
    int64_t longest = n;
    for (int32_t k = 0; k < data->num_qconstrs + data->num_bilinear; k++) {
        const QuadRowTerms t = quad_model_row_terms(data, k);
        // A product can touch two columns, so it counts twice: 3 linear terms and 4 products need
        // 3 + 2 * 4 = 11 entries. The 2LL keeps the sum in 64 bits.
        longest = std::max<int64_t>(longest, t.n_lin + 2LL * t.n_prod);
    }
    return quad_row_scratch_reserve(env, s, n, longest);
}

int propagate_traced_nonlinear_row(PropagationTarget *t, int32_t k, int *infeasible,
                                   WorkCounter *work) {
    QuadRowScratch *s = t->scratch;
    // Without scratch the row derives nothing, and this is not reported as an error.
    if (s == nullptr) return 0;
    const ModelData *data = t->model->data;
    const QuadRowTerms terms = quad_model_row_terms(data, k);
    const MipSearch *search = t->search;
    // Only bit 0 of the flag counts. Without a search or its analysis the row takes the grouped
    // kernel, which needs the extra work arrays.
    const bool disjoint = search != nullptr && !search->analysis.nl_row_disjoint.empty() &&
                          (search->analysis.nl_row_disjoint[k] & 1) != 0;
    const char *types = search != nullptr && !search->copies.var_types.empty()
                            ? search->copies.var_types.data()
                            : data->lin.vtype;
    const QuadRowDomain dom{t->lb, t->ub, types, t->model->env->pv.KEST_PAR_INFBOUND,
                            t->model->env->pv.IntFeasTol};
    const char sense = nonlinear_row_sense(t, k);
    const double sides[2] = {-1.0, 1.0};
    for (const double side : sides) {
        // A '<' row runs only with side +1 and a '>' row only with side -1; an '=' row runs both,
        // -1 first.
        if (side < 0.0 && sense == '<') continue;
        if (side > 0.0 && sense == '>') continue;
        QuadRowImplied out = quad_row_scratch_implied(s);
        if (disjoint) {
            propagate_quadratic_row(&dom, &terms, side, &out, work);
        } else {
            QuadRowWork qwork = quad_row_scratch_work(s);
            propagate_quadratic_row_grouped(&dom, &terms, side, &qwork, &out, work);
        }
        // Infeasibility travels through *infeasible while the return code stays 0; the bounds
        // listed in out are then not applied.
        if (out.infeasible) {
            *infeasible = 1;
            return 0;
        }
        for (int32_t e = 0; e < out.count; e++) {
            work_counter_charge(work, 3.0);
            const int32_t c = out.cols[e];
            const double l = t->lb[c];
            const double u = t->ub[c];
            const double nu = out.ubs[e];
            const double nl = out.lbs[e];
            // Gains of 1e-6 or less are dropped: with u = 5, an implied 4.9999995 changes nothing.
            // A larger but insignificant gain is still applied, in the trail-only mode.
            if (nu < u - 1e-6) {
                const int32_t mode = propagation_change_significant(u, nu, l, u) ? APPLY_QUEUE
                                                                                 : APPLY_TRAIL_ONLY;
                KSM_TRY(propagation_apply_bound(t, c, '<', nu, -1, 1.0, mode, 0, infeasible, work));
                if (*infeasible) return 0;
            }
            // l and u are still the values read before the upper bound was applied, so the lower
            // change is measured against the old width.
            if (l + 1e-6 < nl) {
                const int32_t mode = propagation_change_significant(l, nl, l, u) ? APPLY_QUEUE
                                                                                 : APPLY_TRAIL_ONLY;
                KSM_TRY(propagation_apply_bound(t, c, '>', nl, -1, 1.0, mode, 0, infeasible, work));
                if (*infeasible) return 0;
            }
        }
    }
    return 0;
}
