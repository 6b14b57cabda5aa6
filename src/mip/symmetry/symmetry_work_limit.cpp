// Work limits of the stages of the MIP symmetry detection.
#include "mip/symmetry/symmetry_work_limit.h"

#include <algorithm>

#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"

// Derives the work limit of the next detection stage from the size of the model and the work
// already spent. The size function totals rows, columns and nonzeros as doubles, and leaves them
// at zero when the search has no model data. The limit setter consults it only for the full
// budget; the reduced budget depends on past work alone.
SymmModelSize symm_model_size(const MipSearch *search) {
    SymmModelSize size;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return size;
    const ModelData *d = model->data;
    const auto span = [](const int32_t *beg, int32_t count) {
        return beg != nullptr && count > 0 ? static_cast<double>(beg[count] - beg[0]) : 0.0;
    };
    size.rows = static_cast<double>(d->num_constrs) + d->num_sos + d->num_qconstrs +
                d->num_bilinear;
    size.cols = d->num_vars;
    size.nonzeros = static_cast<double>(d->num_nzs) + span(d->sos.beg, d->num_sos) +
                    2.0 * d->num_qnzs + span(d->quad.qc_lbeg, d->num_qconstrs) +
                    2.0 * span(d->quad.qc_qbeg, d->num_qconstrs) + 2.0 * d->num_bilinear +
                    span(d->quad.bl_beg, d->num_bilinear);
    return size;
}

void symm_detection_set_limit(Env *env, MipSearch *search, int reduced_budget, int all_binary,
                              int32_t a, int32_t b, int32_t c, int32_t d, double e,
                              Timer *timer) {
    if (search->settings.strategy.symmetry >= 0) return;
    const double w = mip_timer_sum(search, -1, nullptr);
    double base = 0.0;
    double r = 1.0;
    if (reduced_budget != 0) {
        base = 0.02 * w + 1e6;
    } else {
        const SymmModelSize size = symm_model_size(search);
        base = std::max(0.2 * w + 1e6, 100.0 * (size.rows + size.cols) + 40.0 * size.nonzeros);
        if (all_binary != 0) r = 10.0;
    }
    const double da = a, db = b, dc = c;
    // With a = b = c = 10 the factor is 12 * 12 * 12 / 1000 = 1.728, doubled to 3.456 when d is
    // positive. At a = b = c = 1 it is 27, which the cap brings to 10. The cap comes after the
    // all-binary factor, so that cannot push it past 10.
    double u = (2.0 + dc) * r * (db + 2.0) * (da + 2.0) / (db * da * dc);
    if (d > 0) u *= 2.0;
    u = std::min(u, 10.0);
    double limit = u * base;
    if (env->context.sub_solve_level == 0) limit += 1e8;
    if (search->settings.strategy.symmetry < -1) limit *= 10.0;
    limit -= e;
    timer_set_limit(timer, limit == 0.0 ? -1.0 : limit);
}
