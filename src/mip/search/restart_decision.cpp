// Restart decisions of a MIP search: the requests made while the search
// runs and the rules the node loop asks between nodes (the test by a
// sub-model is in restart_submodel_test.cpp).
#include <algorithm>
#include <cmath>

#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/search/root_driver.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"

int restart_enabled(const Env *env) {
    return env->pv.KEST_PAR_MIPLIM < 1e100 && env->pv.Presolve != 0 &&
                   env->pv.KEST_PAR_PREMAKEEQ == 0.0
               ? 1
               : 0;
}

void mip_request_restart(MipSearch *search, int32_t level) {
    const Env *env = search->header.env;
    MipSearch *root = mip_root_search(search);
    if (env->pv.KEST_PAR_MIPSEARCHSTRATEGY == 0 && level != 4) return;
    if (restart_enabled(env) == 0) return;
    if (root->restarts.root_restart_count >= root->restarts.restart_limit) return;
    if (search->restarts.restart_level >= level) return;
    // A request that no restart can carry out would only cut the root
    // processing short.
    if (restart_model_supported(search) == 0) return;
    search->restarts.restart_level = level;
    // The root processing and the node reductions of every search of the
    // chain read the pending request on the root search.
    root->restarts.restart_level = std::max(root->restarts.restart_level, level);
}

void mip_force_restart(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    root->restarts.external_restart = 1;
    root->restarts.restart_level = std::max<int32_t>(root->restarts.restart_level, 1);
}

bool root_fixings_restart_open(const MipSearch *search) {
    const MipRestartState &r = mip_root_search(search)->restarts;
    return r.root_helpers_started == 0 || r.root_restart_count == 0;
}

int mip_large_reductions(const Env *env, MipSearch *search) {
    return mip_fixings_warrant_restart(env, search) ? 1 : 0;
}

namespace {

bool has_quadratic_rows(const ModelData *d) {
    return d->num_qconstrs != 0 || d->num_bilinear != 0 || d->num_nl_constrs != 0 ||
           d->num_func_constrs != 0;
}

// A quadratically constrained model under an automatic MIQCPMethod, with
// outer approximation chosen and KEST_PAR_MIPLIM at its default, counts
// its tree in smaller steps.
bool quadratic_node_steps(const MipSearch *search) {
    const Env *env = search->header.env;
    return search->header.model->data->num_qconstrs != 0 && env->pv.MIQCPMethod == -1 &&
           search->settings.relaxation.miqcp_method != 0 && env->pv.KEST_PAR_MIPLIM == 510.0;
}

double worker_count(const MipSearch *search) {
    return std::max(1, mip_root_search(search)->header.workers_in_use);
}

// H: tree nodes that make a tree restart worth a thought.
double base_node_threshold(const MipSearch *search) {
    const double w = worker_count(search);
    if (quadratic_node_steps(search)) return std::sqrt(std::sqrt(w)) * 255.0;
    return std::sqrt(w) * search->header.env->pv.KEST_PAR_MIPLIM;
}

// Columns fixed in the search domain since the search began, with the
// substitutions made since the last presolve and the reductions the
// symmetry detection found, weighted by MIPFocus.
int64_t reductions_found(const Env *env, const MipSearch *search) {
    const NodeDomain *domain = search->parts.implications != nullptr
                                   ? search->parts.implications->domain
                                   : nullptr;
    int64_t f = domain != nullptr ? domain_fixed_count(domain) - search->analysis.fixed_at_start
                                  : 0;
    f += mip_new_substitution_count(search);
    if (const MipSymmetry *s = search->symmetry.symmetry; s != nullptr)
        f += static_cast<int64_t>(std::floor(s->kind3_moved_columns +
                                             0.2 * static_cast<double>(s->kind4_moved_columns) +
                                             0.1 * static_cast<double>(s->kind5_moved_columns)));
    if (env->pv.MIPFocus == 3) f *= 5;
    if (env->pv.MIPFocus == 2) f *= 2;
    return f;
}

// Nodes postponed since their relaxation could not be finished: the root
// search's count of node relaxations that ended without a usable status.
double postponed_nodes(const MipSearch *search) {
    return mip_root_search(search)->nodes.troubled_node_lps;
}

// The nearest search of the chain, from search outwards, that was
// restarted; null when none was.
const MipSearch *last_restarted(const MipSearch *search) {
    for (const MipSearch *s = search; s != nullptr; s = s->links.parent)
        if (s->restarts.rules.restart_at_nodes > 0.0) return s;
    return nullptr;
}

// The rules for a search that has retired tree nodes since its last
// restart (n of them).
int tree_rules(MipSearch *search, double n) {
    const Env *env = search->header.env;
    MipSearch *root = mip_root_search(search);
    MipRestartState &r = root->restarts;
    MipRestartRules &rules = r.rules;
    const ModelData *d = search->header.model->data;
    const double explored = root->nodes.explored_nodes;
    const double growth = root->nodes.children_mean;
    const double w = worker_count(search);
    const double h = base_node_threshold(search);
    const double inc = mip_pool_best_obj(search);
    const double bnd = mip_objective_bound(search, 1);
    const double rb = search->root.root_lp_last;
    // A fixed-charge network found at the search's creation, whose forest
    // dominance prunes the tree as it grows, makes the search wait five
    // times longer.
    double threshold = h;
    if (search->fixed_charge_arcs.candidate_count > 0)
        threshold = 5.0 * h;
    else if (rb > -1e100 && inc - bnd < 0.1 * (inc - rb))
        threshold = 2.0 * h;
    const double damping = n > threshold ? std::pow(threshold / n, 1.7) : 1.0;

    if (search->settings.cuts.gomory_passes != 0 && env->pv.GomoryPasses == -1 &&
        !has_quadratic_rows(d) && postponed_nodes(search) > std::max(10.0, 0.1 * explored))
        return 1;
    if (model_is_qp(search->header.model) != 0 &&
        search->settings.relaxation.pre_q_linearize == -1) {
        // The larger of the static objective bound and the bound the
        // helper search on the linearized objective reported.
        const NodeQueue *queue = root->parts.node_queue;
        const double b = std::max(search->quad.objective_lower_bound,
                                  queue != nullptr ? queue->driver_bounds[1] : -1e100);
        const double g = queue != nullptr
                             ? node_queue_global_bound(
                                   queue, root->header.workers.data(),
                                   static_cast<int32_t>(root->header.workers.count()))
                             : -1e100;
        if (b - g > (inc - b) * (1000.0 / (1.0 + n) + 0.8)) {
            search->settings.relaxation.pre_q_linearize = -2;
            return 1;
        }
    }
    const double work = search->timing.timer_total;
    if (growth >= 0.2 && env->pv.Presolve != 0 && rules.many_fixed_seen != 0 &&
        work - rules.many_fixed_work > 5e10)
        return 1;
    const double step = search->objective.objective_step;
    if (n >= 0.5 * threshold && growth >= 0.2 && rules.granularity_restart_done == 0 &&
        step != 0.0 && rb > -1e100 && mip_cutoff_objective(search, 0) - (rb + step) <= 1e-8) {
        rules.granularity_restart_done = 1;
        return 1;
    }
    if (n < 5.0 * threshold && root->nodes.nodes_dealt < 2.0 * w) return 0;
    if (n < threshold) return 0;
    if (r.tree_restarts == 0 && env->pv.KEST_PAR_DISTRIBUTED == 1 &&
        (n > 2.0 * threshold || growth > 0.5))
        return 1;
    if (damping >= growth) return 0;
    // Cuts of the new-cut pool (the lazy cuts taken from the model or a
    // callback, which the cut merges move into the LP) far beyond the
    // model's rows: the restart makes them rows of the next model, which
    // presolve can work on.
    const CutManager *cuts = search->parts.cut_manager;
    if (cuts != nullptr && cuts->lazy.list.count > 10.0 * d->num_constrs) return 1;
    if (r.tree_restarts == 0) return 1;

    const double q = restart_payoff_predictor(search);
    MipRestartRules &current = search->restarts.rules;
    if (current.growth_test_done == 0) {
        const MipSearch *last = last_restarted(search);
        if (last != nullptr && n >= last->restarts.rules.restart_at_nodes) {
            current.growth_test_done = 1;
            const MipRestartRules &at = last->restarts.rules;
            if (mip_open_nodes(search) / n > 1.05 * at.restart_at_open / at.restart_at_nodes &&
                std::fabs(at.restart_at_bound) * 0.1 + 1e-10 >= bnd - at.restart_at_bound)
                return 1;
        }
    }
    const MipSubmodelTest &sub = r.submodel;
    const double s = std::min(1.0, std::max(0.5, -5.0 / 3.0 * q + 11.0 / 6.0));
    if (explored - sub.test_nodes > s * 10.0 * h && env->pv.KEST_PAR_MIPLIMRATIO > 0.0) return -1;
    if (rules.predictor_verdict == -1 || sub.test_count < 5) return 0;
    const double t = (explored - sub.test_nodes) * 1e-7 * (inc - bnd) + 1e-6;
    if (rules.predictor_verdict == 0) {
        if (n < restart_tree_limit(search) || bnd - sub.test_bound > t) return 0;
        rules.predictor_verdict = restart_payoff_predictor(search) >= 0.5 ? 1 : -1;
        if (rules.predictor_verdict == -1) return 0;
    }
    if (bnd - sub.test_bound > t) return 0;
    // A search that follows a tree of the tree limit's size is kept: a
    // restart here, right after its first sub-model tests, would throw its
    // young tree away, and the next tree is cut off at twice the largest
    // tree anyway.
    if (restart_tree_limit_reached(search) != 0) return 0;
    if (r.tree_restarts > 199) return 0;
    return n >= 2.0 * r.restart_max_tree_nodes ? 1 : 0;
}

}  // namespace

double restart_tree_limit(const MipSearch *search) {
    const double w = worker_count(search);
    if (quadratic_node_steps(search)) return 50.0 * 255.0 * std::sqrt(std::sqrt(w));
    return 50.0 * std::sqrt(w) * search->header.env->pv.KEST_PAR_MIPLIM;
}

int restart_tree_limit_reached(const MipSearch *search) {
    if (mip_root_search(search)->restarts.submodel.test_count < 5) return 0;
    const MipSearch *last = last_restarted(search);
    if (last == nullptr) return 0;
    return last->restarts.rules.restart_at_nodes >= restart_tree_limit(search) ? 1 : 0;
}

void restart_rules_on_restart(MipSearch *search) {
    mip_root_search(search)->restarts.rules.many_fixed_seen = 0;
}

int restart_decision(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    // What the restart model cannot describe is never restarted.
    if (restart_model_supported(search) == 0) return 0;
    MipRestartState &r = root->restarts;
    const int32_t columns = search->header.model->data->num_vars;
    const int64_t free_columns = columns - search->analysis.fixed_at_start;
    const int64_t reductions = reductions_found(env, search);
    if (r.rules.many_fixed_seen == 0 && reductions > free_columns / 5 + 10) {
        r.rules.many_fixed_seen = 1;
        r.rules.many_fixed_work = search->timing.timer_total;
    }
    if (r.external_restart != 0) return 1;
    const double limit = env->pv.KEST_PAR_MIPLIM;
    if (limit >= 1e100) return 0;
    const double n = root->nodes.tree_nodes;
    if (limit != 510.0 && root->nodes.explored_nodes >= limit && n > 0.0 && r.tree_restarts == 0)
        return 1;
    if (n == 0.0 && r.root_restart_count >= r.restart_limit) return 0;
    const bool presolve_on = env->pv.Presolve != 0;
    if (search->restarts.restart_level != 0 && presolve_on && env->pv.KEST_PAR_PREMAKEEQ == 0.0)
        return 1;
    const int32_t strategy = env->pv.KEST_PAR_MIPSEARCHSTRATEGY;
    if (strategy == 0 || (strategy == 1 && n > 0.0)) return 0;
    if (n == 0.0)
        return reductions > std::max<int64_t>(10, free_columns / 10) && presolve_on &&
                       env->pv.KEST_PAR_PREMAKEEQ <= 0.0 && root_fixings_restart_open(search)
                   ? 1
                   : 0;
    return tree_rules(search, n);
}

