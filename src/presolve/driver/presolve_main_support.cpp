// Small routines of the main presolve loop (presolve_main_support.h).
#include "presolve/driver/presolve_main_support.h"

#include <algorithm>
#include <cmath>

#include "model/coef_stats.h"
#include "model/model.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The column cannot take an integral value: the witness is kept for the
// caller's report.
int col_infeasible(PresolveModel *pm, int32_t j) {
    pm->infeas.col = j;
    return 3;
}

}  // namespace

int presolve_check_col_types(PresolveModel *pm, int32_t n, double *lower, double *upper,
                             char *types) {
    const double t = pm->settings.int_feas_tol;
    int32_t examined = 0;
    int rc = 0;
    for (int32_t j = 0; j < n; j++) {
        examined++;
        const char type = types[j];
        if (type == 'C') continue;
        const bool binary = type == 'B';
        // Integer and binary columns both add to num_integer, and binaries add to num_binary as
        // well. So making an integer column binary raises num_binary alone, here and in
        // presolve_int_to_binary.
        pm->load.num_integer++;
        if (binary) pm->load.num_binary++;
        if (lower[j] != upper[j]) {
            // The tolerance widens the interval before rounding, so a bound that is just off an
            // integer keeps that integer. With t = 1e-5, a lower bound of 2.000001 becomes
            // ceil(1.999991) = 2, where plain rounding would give 3 and cut off the value 2.
            double lo = std::ceil(lower[j] - t);
            double up = std::floor(upper[j] + t);
            if (binary) {
                lo = std::max(lo, 0.0);
                up = std::min(up, 1.0);
            }
            lower[j] = lo;
            upper[j] = up;
            // Rounding inward can cross the bounds: no integral value lies
            // between them.
            if (lo > up) {
                // Bounds [0.3, 0.7] arrive here as lo = 1 and up = 0. The crossed pair is already
                // stored in lower and upper when 3 is returned.
                rc = col_infeasible(pm, j);
                break;
            }
            if (!binary && lo == 0.0 && up == 1.0) {
                types[j] = 'B';
                pm->load.num_binary++;
            }
            // The rounded bounds are integers, even where they have just met, so the tests for
            // fixed columns below have nothing to add.
            continue;
        }
        const double v = lower[j];
        if (binary && (v < -t || v > 1.0 + t)) {
            rc = col_infeasible(pm, j);
            break;
        }
        // Adding t first lets values on both sides of an integer pass. With t = 1e-5, 2.999999 and
        // 3.000001 both give f = 3 and are accepted, while 2.5 gives f = 2 and a distance of 0.5,
        // which is infeasible.
        const double f = std::floor(v + t);
        if (v - f > t) {
            rc = col_infeasible(pm, j);
            break;
        }
        if (v != std::floor(v)) {
            // Fixed within the tolerance of an integer: the column keeps its
            // value and no longer counts as integral.
            types[j] = 'C';
            pm->load.num_integer--;
            if (binary) pm->load.num_binary--;
        }
    }
    work_counter_charge(pm->work, 3.0 * double(examined));
    return rc;
}

int32_t presolve_int_to_binary(PresolveModel *pm) {
    if (pm->worklist == nullptr || pm->col_type == nullptr) return 0;
    int32_t count = 0;
    int32_t *cols = nullptr;
    presolve_pending_cols(pm->worklist, &count, &cols);
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = cols[k];
        // A pending entry may lie outside the columns or name one with a negative length, which is
        // not live. Both are skipped but still count in the returned number and in the work
        // charge.
        if (j < 0 || j >= pm->num_cols || pm->col_len[j] < 0) continue;
        if (pm->col_type[j] != 'I' || pm->col_lb[j] != 0.0 || pm->col_ub[j] != 1.0) continue;
        pm->col_type[j] = 'B';
        pm->load.num_binary++;
        presolve_mark_col(pm->worklist, j);
        pm->counts.col_transforms++;
    }
    work_counter_charge(pm->work, 4.0 * double(count));
    return count;
}

int presolve_qconstrs_linearizable_with(Env *env, PresolveModel *pm,
                                        const PresolvePassTable *passes) {
    if (passes == nullptr || passes->services.qc_linearizable_one == nullptr) return 0;
    for (int32_t q = 0; q < pm->qc.count; q++) {
        const int32_t begin = pm->qc.quad_begin[q];
        const int32_t n = pm->qc.quad_end[q] - begin;
        if (passes->services.qc_linearizable_one(
                env, n, pm->qc.quad_col1 + begin, pm->qc.quad_col2 + begin, pm->qc.quad_val + begin,
                pm->col_type, pm->col_lb, pm->col_ub, pm->qc.sense[q]) != 0)
            return 1;
    }
    return 0;
}

int presolve_qconstrs_linearizable(Env *env, PresolveModel *pm) {
    return presolve_qconstrs_linearizable_with(env, pm, presolve_pass_table());
}

int presolve_coef_stats(Model *model) {
    // A null model gives ERR_NULL_ARGUMENT; otherwise the result is that of coef_stats_compute,
    // which fills the record inside the model itself.
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    return coef_stats_compute(model, &model->coef_stats);
}
