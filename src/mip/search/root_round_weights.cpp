// The progress weights of the root's rounds of cuts and the review of a
// root processed after a tree restart.
#include "mip/search/root_round_weights.h"

#include <algorithm>
#include <cmath>

#include "mip/cutpool/cut_manager.h"
#include "mip/search/helper_handover.h"
#include "mip/search/helper_searches.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/search/symmetry_orbits.h"
#include "presolve/postsolve/reduction_log.h"
#include "model/model.h"
#include "runtime/env.h"

namespace {

// Whether the search before the restart had orbits in its symmetry record.
bool parent_has_orbits(const MipSearch *parent) {
    const Model *model = parent->header.model;
    const int32_t columns = model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
    return mip_symmetry_orbit_count(parent->symmetry.symmetry, columns) >= 1;
}

// The model before presolve had quadratic parts, the search's model has
// none, and presolve of this search or of one it is nested in added
// columns to reformulate them.
bool quadratic_parts_reformulated(const MipSearch *search) {
    const ReductionLog *first = mip_root_search(search)->header.presolve_link;
    const ModelData *data = search->header.model->data;
    if (first == nullptr || first->has_quadratic == 0 || data->num_qnzs > 0 ||
        data->num_qconstrs > 0)
        return false;
    for (const MipSearch *s = search; s != nullptr; s = s->links.parent) {
        const ReductionLog *log = s->header.presolve_link;
        if (log != nullptr && log->reform_added_vars > 0) return true;
    }
    return false;
}

}  // namespace

void root_progress_weights(const MipSearch *search, RootProgressWeights *weights,
                           int32_t *cut_pass_limit) {
    const Env *env = search->header.env;
    const MipSearch *root = mip_root_search(search);
    const MipSearch *parent = search->links.parent;
    *weights = RootProgressWeights{};
    if (parent != nullptr && root->restarts.tree_restarts > 0) {
        weights->improve_factor = 2e-4;
        if (root->root.root_lp_obj > -1e100) {
            // Measured against the search before the restart: how much of
            // its gap it closed, and how far its cuts had moved the bound.
            weights->after_restart = 1;
            weights->outside_bound = mip_objective_bound(root, 0);
            weights->start_bound = root->root.root_bound;
            const double g = parent->root.gap_closed;
            const double d = root->root.root_bound - root->root.root_lp_obj;
            double factor = 1.0;
            if (g < 1e-10 && d < 1e-10 && parent_has_orbits(parent)) {
                factor = 0.2;
            } else {
                const double t = std::fabs(weights->outside_bound) * 1e-4 + 1e-4;
                const double step = search->objective.objective_step;
                if ((t > g && t > d) || (step > 0.001 && d < 1e-4))
                    factor = 1.0;
                else
                    factor = std::clamp((10.0 * g + 1e-9) / std::max(d, 1e-10), 0.02, 100.0);
            }
            weights->progress_factor = factor;
            weights->improve_factor = 2e-4 * factor;
        }
    } else if (helper_link_of_search(search) != nullptr) {
        // A helper search runs its rounds for their cuts and bound: any
        // improvement at all keeps them going.
        weights->improve_factor = 1e-6;
    } else if (quadratic_parts_reformulated(search)) {
        // A model whose quadratic parts presolve turned into added columns
        // asks much more of each round's bound improvement.
        weights->improve_factor = 0.5;
    }
    if (env->pv.Cuts == -1 && search->heuristics.quick_dive != 0) *cut_pass_limit = 0;
}

void root_review_after_restart(MipSearch *search, const RootProgressWeights *weights) {
    const MipSearch *root = mip_root_search(search);
    const MipSearch *parent = search->links.parent;
    if (weights->after_restart == 0 || parent == nullptr || root->restarts.restart_level != 0)
        return;
    const Env *env = search->header.env;
    const MipRootFigures &own = search->root;
    const double gain = own.root_bound - std::max(own.root_lp_obj, parent->root.root_bound);
    if (gain > 5.0 * std::max(1e-5 * std::max(1.0, own.root_bound), parent->root.gap_closed)) {
        mip_request_restart(search, 1);
        if (mip_root_search(search)->restarts.restart_level != 0) return;
    }
    const MipCutSettings &cuts = search->settings.cuts;
    if (own.root_lp_obj > -1e100 && own.root_bound > -1e100 && env->pv.Cuts == -1 &&
        cuts.mir_cuts <= 1 && cuts.strong_cg_cuts <= 1 && cuts.flow_cover_cuts <= 1 &&
        cuts.zero_half_cuts <= 1 &&
        own.root_bound - own.root_lp_obj <
            0.5 * (weights->outside_bound - weights->start_bound) + 5e-7) {
        // The cuts gained little: the stored cuts seen so far are not
        // merged again, the costly classes stay at the root, and the LP
        // takes few more cut rows.
        CutManager *manager = search->parts.cut_manager;
        MipCutSettings &levels = search->settings.cuts;
        if (env->pv.CoverCuts == -1) levels.cover_cuts = std::min(levels.cover_cuts, 1);
        if (env->pv.ImpliedCuts == -1) levels.implied_cuts = std::min(levels.implied_cuts, 1);
        if (env->pv.InfProofCuts == -1) levels.inf_proof_cuts = std::min(levels.inf_proof_cuts, 1);
        if (manager != nullptr) {
            manager->stored.list.first_unmerged = manager->stored.list.count;
            manager->row_limit =
                search->header.model->data->num_constrs / 5 + manager->active.list.count;
        }
    }
}

double root_round_outside_bound(const MipSearch *search, double outside_bound) {
    const HelperSearch *h = helper_link_of_search(search);
    return h != nullptr ? h->shared_bound : outside_bound;
}
