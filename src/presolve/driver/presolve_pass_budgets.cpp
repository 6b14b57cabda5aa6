// The work budgets of the pass groups of the main presolve loop
// (presolve_pass_budgets.h).
#include "presolve/driver/presolve_pass_budgets.h"

#include <algorithm>

#include "model/model.h"
#include "model/model_hooks.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// The size the budgets grow with: nonzeros of the matrix and of the
// quadratic objective, SOS members, and twice the terms of quadratic and
// bilinear constraints.  General and nonlinear function constraints do not
// add to it yet: the services that measure them are not part of this
// build.
double budget_size(const ModelData *d, const PresolveModel *pm) {
    double s = double(pm->num_nonzeros) + double(d->num_qnzs);
    if (d->num_sos > 0 && d->sos.beg != nullptr) s += double(d->sos.beg[d->num_sos]);
    if (d->num_qconstrs > 0 && d->quad.qc_lbeg != nullptr && d->quad.qc_qbeg != nullptr)
        s += 2.0 * (double(d->quad.qc_lbeg[d->num_qconstrs]) +
                    double(d->quad.qc_qbeg[d->num_qconstrs]));
    if (d->num_bilinear > 0 && d->quad.bl_beg != nullptr)
        s += 2.0 * (double(d->num_bilinear) + double(d->quad.bl_beg[d->num_bilinear]));
    return s;
}

}  // namespace

void presolve_set_pass_budgets(Env *env, const ModelData *data, MipSearch *search,
                               PresolveModel *pm, Timer *timers, int probe_level) {
    const ParamValues &pv = env->pv;
    const double size = budget_size(data, pm);
    double d;
    if (pv.Presolve == 2 || pv.PrePasses > 1 || pv.KEST_PAR_PREPROBE > 1 || pv.PreSparsify > 0)
        d = 1e100;
    else
        d = size * (pv.Presolve == 1 ? 500.0 : 2500.0);
    // A presolve inside a MIP search may spend a share of the search's own
    // work.
    if (search != nullptr && model_hooks()->mip.presolve_view != nullptr) {
        MipPresolveView view{};
        model_hooks()->mip.presolve_view(search, &view);
        const double w = view.total_work;
        d = std::max(d, std::min(0.4 * w, 1e11) + 0.1 * w);
    }
    d += 1e7;
    for (int g = 0; g < PRESOLVE_PASS_GROUPS; g++) timer_set_limit(&timers[g], d);
    for (const int g : {PRESOLVE_GROUP_DOMINATED, PRESOLVE_GROUP_CANCEL_ROWS,
                        PRESOLVE_GROUP_CANCEL_COLS, PRESOLVE_GROUP_SUBSUMED,
                        PRESOLVE_GROUP_CLIQUES, PRESOLVE_GROUP_CLIQUE_MERGE,
                        PRESOLVE_GROUP_TWO_ROWS, PRESOLVE_GROUP_SPARSIFY, PRESOLVE_GROUP_COVERS})
        timer_set_limit(&timers[g], 0.5 * d);
    timer_set_limit(&timers[PRESOLVE_GROUP_SYMMETRY], 2.0 * d);
    timer_set_limit(&timers[PRESOLVE_GROUP_COMPONENTS], 4.0 * d);
    if (pm->load.eq_dense != 0 || probe_level >= 3)
        for (const int g : {PRESOLVE_GROUP_PROBE_CYCLES, PRESOLVE_GROUP_PROBE_TAIL,
                            PRESOLVE_GROUP_PROBE_IMPLICATIONS})
            timer_set_limit(&timers[g], 3.0 * d);
}

int presolve_group_within_budget(const Timer *timers, int group, const WorkCounter *counter) {
    return timer_limit_fraction(&timers[group], counter) < 0.5 ? 1 : 0;
}
