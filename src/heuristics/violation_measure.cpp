// The violation measure of a point (see the header).
#include "heuristics/violation_measure.h"

#include <algorithm>
#include <cstdint>

#include "mip/cutpool/cut_pool.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/params.h"

namespace {

// The violation of a constraint of the given sense whose slack (right-hand
// side minus activity, in the '<' reading) is s.
double slack_violation(double s, char sense) {
    if (s < 0.0) return -s;
    return sense == '=' ? s : 0.0;
}

// The same for a row whose slack reads in its own sense: a '>' row is
// violated when its slack is positive.
double sensed_violation(double s, char sense) {
    return sense == '>' ? slack_violation(-s, '<') : slack_violation(s, sense);
}

}  // namespace

int norel_relaxation_value(Model *model, const CutPool *pool, const double *point,
                           double *value) {
    if (value == nullptr) return ERR_NULL_ARGUMENT;
    *value = 1e101;
    if (model == nullptr || model->data == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t m = d->num_constrs, q = d->num_qconstrs, b = d->num_bilinear;
    EnvArray<double> slack;
    if (slack.reserve(env, std::max({m, q, b, 1})) != 0) return ERR_OUT_OF_MEMORY;

    double sum = 0.0, largest = 0.0;
    auto add = [&](double v) {
        sum += v;
        largest = std::max(largest, v);
    };
    if (m > 0) {
        KSM_TRY(solution_row_slacks(model, point, slack.data(), 0));
        for (int32_t i = 0; i < m; i++) {
            // Stored slacks read in the stored sense; a '>' row held as
            // given turns into a '<' row by its sign.
            const double s = model_row_le_sign(d, i) * slack[i];
            add(slack_violation(s, d->lin.sense[i] == '=' ? '=' : '<'));
        }
    }
    if (q > 0) {
        KSM_TRY(solution_qconstr_slacks(model, point, slack.data()));
        for (int32_t i = 0; i < q; i++) add(sensed_violation(slack[i], d->quad.qc_sense[i]));
    }
    if (b > 0) {
        KSM_TRY(solution_bilinear_slacks(model, point, slack.data()));
        for (int32_t i = 0; i < b; i++) add(sensed_violation(slack[i], d->quad.bl_sense[i]));
    }
    if (pool != nullptr) {
        for (int32_t c = 0; c < pool->list.count; c++) {
            const PoolCut *cut = pool->list.cuts[c];
            if (cut == nullptr || cut->len < 0) continue;
            const double v = pool_cut_violation(cut, point) * cut->scale;
            sum += std::max(v, 0.0);
            largest = std::max(largest, v);
        }
    }
    const double cutoff = env->pv.Cutoff;
    if (cutoff < 1e100) {
        double objective = 0.0;
        const int rc = solution_objective_value(model, point, &objective);
        if (rc != 0) {
            *value = sum;
            return rc;
        }
        const double over = objective - cutoff;
        sum += over;
        largest = std::max(largest, over);
    }
    *value = largest < env->pv.FeasibilityTol ? 0.0 : sum;
    return 0;
}
