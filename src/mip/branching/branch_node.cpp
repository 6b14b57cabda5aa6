// Branching at a node: a fractional node branches on what the selection
// chooses (a column, an SOS or branching set, a pair of rows), or on the
// first violated SOS when the selection leaves it nothing; any other node
// chooses from its bounds by a fixed order of rules, and when nothing is
// left to branch on it submits its fixed point, is settled by the LP over
// its continuous columns, is cut off, or is held apart.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branch_selection.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/pseudocost.h"
#include "mip/propagation/implication_queries.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/search/mip_scenarios.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"

namespace {

const char *search_types(const MipSearch *search) {
    if (!search->copies.var_types.empty()) return search->copies.var_types.data();
    return search->header.model->data->lin.vtype;
}

// The two children x_c <= v and x_c >= v + 1 of a choice made from the
// node's bounds: the parent's estimate, the bound raised to the parent's
// and to a recorded objective bound, the key the bound (0 without an
// objective).
int make_bound_children(MipNode *node, NodeRelaxation *relaxation, int32_t c, double v,
                        MipNode *children[2], WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    for (int32_t dir = 0; dir < 2; dir++) {
        const char sense = dir == 0 ? '<' : '>';
        const double value = dir == 0 ? v : v + 1.0;
        MipNode *child = nullptr;
        KSM_TRY(mip_node_create(node, search, &child));
        if (child == nullptr) return ERR_OUT_OF_MEMORY;
        children[dir] = child;
        // Unfiltered, as every branching change: a value beyond 1e8 (twice
        // a large finite bound) must still split the column.
        KSM_TRY(mip_node_apply_bound_changes(child, relaxation, 1, &c, &value, &sense, 1, work));
        MipNodeRecord *cr = child->record;
        cr->branch_column = c;
        cr->branch_value = v;
        cr->branch_sense = sense;
        const double bound = std::max(
            {cr->lower_bound, rec->lower_bound, branch_objective_bound(search, c, sense, value)});
        cr->lower_bound = bound;
        cr->estimate = rec->estimate;
        cr->heap_key = search->objective.objective_step == -1e100 ? 0.0 : bound;
    }
    return 0;
}

// Magnitude from which a branching value is infinite.
constexpr double BRANCH_VALUE_INFINITY = 1e30;

// The node held apart: one child, a plain copy in slot 0, in state
// NODE_HELD.
int hold_node(MipNode *node, MipSearch *search, MipNode *children[2]) {
    MipNode *child = nullptr;
    KSM_TRY(mip_node_create(node, search, &child));
    if (child == nullptr) return ERR_OUT_OF_MEMORY;
    children[0] = child;
    mip_node_set_state(child, NODE_HELD);
    return 0;
}

// The final LP of a node whose integer columns are all fixed while its
// relaxation could not be settled (postponed): the search's model at the
// node's bounds, every column continuous, solved on a copy with an
// environment of its own.  An optimum is the best point of the node's
// region: it is submitted and, once taken or no better than the
// incumbent, the node cut off.  An LP proven infeasible cuts the node off.
// Any other end leaves the node as it is (*settled false).  Not for models
// whose feasibility the LP does not see: SOS, nonlinear rows, lazy
// constraints from a callback.
int settle_fixed_node(MipNode *node, MipWorker *worker, const double *lb, const double *ub,
                      bool *settled, WorkCounter *work) {
    *settled = false;
    WorkCounter local_work{};
    if (work == nullptr) {
        work_counter_init(&local_work, 1);
        work = &local_work;
    }
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const Env *senv = search->header.env;
    if (d->num_sos > 0 || d->num_qconstrs > 0 || d->num_bilinear > 0 || d->num_func_constrs > 0 ||
        d->num_nlfunc > 0 || d->num_nl_constrs > 0 || senv->pv.LazyConstraints != 0)
        return 0;
    const int32_t n = d->num_vars;
    if (n <= 0) return 0;
    Model *copy = nullptr;
    KSM_TRY(copy_model_own_env(model, &copy));
    Env *env = copy->env;
    EnvArray<double> x;
    EnvArray<char> types;
    int status = 0;
    // The arrays live on the search's environment: the copy's goes with
    // the copy, before they are freed.
    int rc = 0;
    KSM_TRY_GOTO(x.reserve(search->header.env, n));
    KSM_TRY_GOTO(types.reserve(search->header.env, n));
    for (int32_t j = 0; j < n; j++) types[j] = 'C';
    {
        // The copy is a MIP of its own: silent (below the public range, no
        // line anywhere), one thread, no cutoff.
        RunSettings run = run_settings_keep();
        run.job.output_flag = -1;
        run.job.threads = 1;
        run.limit.cutoff = 1e100;
        run_settings_apply(env, &run, nullptr);
    }
    env->context.lp_cutoff = 1e100;
    env->callbacks.callback = nullptr;
    env->callbacks.active_callback = nullptr;
    env->context.sub_solve_level = senv->context.sub_solve_level + 1;
    KSM_TRY_GOTO(KSMsetdblattrarray(copy, "LB", 0, n, const_cast<double *>(lb)));
    KSM_TRY_GOTO(KSMsetdblattrarray(copy, "UB", 0, n, const_cast<double *>(ub)));
    KSM_TRY_GOTO(KSMsetcharattrarray(copy, "VType", 0, n, types.data()));
    KSM_TRY_GOTO(KSMupdatemodel(copy));
    rc = model_hooks()->driver.optimize_internal(copy, work);
    if (rc == ERR_NOT_SUPPORTED) {
        rc = 0;
        goto cleanup;
    }
    KSM_TRY_GOTO(rc);
    KSM_TRY_GOTO(KSMgetintattr(copy, "Status", &status));
    if (status == KSM_INFEASIBLE) {
        mip_node_set_state(node, NODE_CUTOFF);
        *settled = true;
    } else if (status == KSM_OPTIMAL) {
        rc = KSMgetdblattrarray(copy, "X", 0, n, x.data());
        if (rc == ERR_DATA_NOT_AVAILABLE) {
            rc = 0;
            goto cleanup;
        }
        KSM_TRY_GOTO(rc);
        // The integer columns take their fixed values exactly.
        const char *vt = search_types(search);
        for (int32_t j = 0; j < n; j++)
            if (vt[j] != 'C') x[j] = lb[j];
        double objective = 0.0, taken = 1e100;
        KSM_TRY_GOTO(solution_objective_value(model, x.data(), &objective));
        KSM_TRY_GOTO(submit_heuristic_solution(node, worker, x.data(), objective,
                                               SOL_SRC_SUBMODEL, &taken, work));
        // The node is settled once its point is taken, or when the point
        // is no better than the incumbent; a point the candidate check
        // refused otherwise leaves it open.
        if (taken < 1e100 || objective >= mip_incumbent_obj(search)) {
            mip_node_set_state(node, NODE_CUTOFF);
            *settled = true;
        }
    }
cleanup:
    model_destroy(&copy);
    return rc;
}

int branch_fractional(MipNode **node, MipWorker *worker, NodeRelaxation *relaxation,
                      MipNode *children[2], int create, double sb_work_limit, WorkCounter *work) {
    int32_t index = -1, row1 = -1, row2 = -1, kind = BRANCH_NONE;
    double bounds[2] = {-1.0, -1.0};
    const BranchChoice out{&index, &row1, &row2, &kind, bounds};
    KSM_TRY(select_branching(node, worker, relaxation, &out, create == 0, sb_work_limit, work));
    if (create == 0 || children == nullptr) return 0;
    MipNodeRecord *rec = (*node)->record;
    switch (kind) {
    case BRANCH_NONE: {
        // The columns left nothing to branch on while the point violates an
        // SOS (the selection may have marked the node integral): the node
        // branches on the first violated SOS and stays fractional, so that
        // its point is not offered as a solution.  A node found infeasible
        // stays as it is.
        if (rec->state != NODE_FRACTIONAL && rec->state != NODE_INTEGRAL) return 0;
        int32_t sos_kind = BRANCH_NONE;
        const int32_t s = branch_sos_violated_at_point(rec->search, rec->lp_data, &sos_kind);
        if (s < 0) return 0;
        mip_node_set_state(*node, NODE_FRACTIONAL);
        return branch_on_set(*node, relaxation, s, sos_kind, children, work);
    }
    case BRANCH_COLUMN:
        if (index < 0) return 0;
        KSM_TRY(branch_on_column(*node, relaxation, index, bounds, children, work));
        add_child_progress_scores(rec->search, worker, index, children);
        return 0;
    case BRANCH_ROW_PAIR:
        if (row1 < 0 || row2 < 0) return 0;
        return branch_on_row_pair(*node, relaxation, row1, row2, children, work);
    case BRANCH_SPATIAL:
        // Product-term rows and function constraints, the only sources of
        // spatial candidates, do not reach the search.
        return 0;
    default:
        if (index < 0) return 0;
        return branch_on_set(*node, relaxation, index, kind, children, work);
    }
}

int branch_from_bounds(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                       MipNode *children[2], int create, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const double *lb, *ub;
    branch_node_bounds(node, &lb, &ub);
    // A ray that moves a member of an SOS the bounds leave open may leave
    // every way of meeting the SOS: branching along the ray would follow it
    // without end, so the SOS comes first.
    {
        int32_t kind = BRANCH_NONE;
        const int32_t s = branch_sos_on_unbounded_ray(search, rec->lp_data, lb, ub, &kind);
        if (s >= 0) {
            if (create == 0 || children == nullptr) return 0;
            return branch_on_set(node, relaxation, s, kind, children, work);
        }
    }
    double v = 0.0;
    int32_t c = branch_unbounded_column(search, rec->lp_data, lb, ub, &v);
    // Product-term rows and function constraints would follow the SOS,
    // once such models reach the search.
    if (c < 0) {
        int32_t kind = BRANCH_NONE;
        const int32_t s = branch_sos_violated_by_bounds(search, lb, ub, &kind);
        if (s >= 0) {
            if (create == 0 || children == nullptr) return 0;
            return branch_on_set(node, relaxation, s, kind, children, work);
        }
    }
    int32_t continuous_unfixed = 0;
    if (c < 0) c = branch_unfixed_column(search, worker, lb, ub, &v, &continuous_unfixed);
    if (c >= 0) {
        if (create == 0 || children == nullptr) return 0;
        // A column far out on its unbounded side (its bound doubled along a
        // ray, say) would split at or past infinity, where a child bound is
        // no bound: the node is held apart as one child, as a far-out
        // domain is by spatial branching, which leaves the search's bound
        // open rather than branching without end.
        if (!(std::fabs(v) < BRANCH_VALUE_INFINITY) ||
            !(std::fabs(v + 1.0) < BRANCH_VALUE_INFINITY))
            return hold_node(node, search, children);
        return make_bound_children(node, relaxation, c, v, children, work);
    }
    if (continuous_unfixed > 0) {
        if (rec->state == NODE_INTEGRAL) {
            mip_node_set_state(node, NODE_CUTOFF);
            return 0;
        }
        if (create == 0 || children == nullptr) return 0;
        // A node whose relaxation was not settled (its LP ended optimal on
        // the scaled data only, say) is decided by its final LP; only when
        // that LP settles nothing either is it held apart, which leaves
        // the search's bound open rather than losing the node.
        bool settled = false;
        KSM_TRY(settle_fixed_node(node, worker, lb, ub, &settled, work));
        if (settled) return 0;
        return hold_node(node, search, children);
    }
    // Every column is fixed: the point of the lower bounds is the node's
    // only solution, submitted like the point of a fixed submodel.
    double objective = 0.0;
    KSM_TRY(solution_objective_value(search->header.model, lb, &objective));
    KSM_TRY(submit_heuristic_solution(node, worker, lb, objective, SOL_SRC_SUBMODEL,
                                      nullptr, work));
    mip_node_set_state(node, NODE_CUTOFF);
    return 0;
}

}  // namespace

double branch_general_value(double lb, double ub) {
    if (lb <= -1e30 && ub >= 1e30) return 0.0;
    if (lb <= -1e30) return ub > -1e4 ? -1e4 : 2.0 * ub;
    if (ub >= 1e30) return lb < 1e4 ? 9999.0 : 2.0 * lb;
    return std::floor((lb + ub) / 2.0);
}

int32_t branch_unbounded_column(const MipSearch *search, const NodeLpData *lp, const double *lb,
                                const double *ub, double *value) {
    if (lp == nullptr || lp->status != 5 || lp->x == nullptr) return -1;
    const ModelData *d = search->header.model->data;
    const char *types = search_types(search);
    const double *ray = lp->x;
    double best = 0.0;
    int32_t chosen = -1;
    for (int32_t j = 0; j < d->num_vars; j++) {
        double g = 0.0;
        if (ray[j] > 1e-10 && ub[j] >= 1e4) g = ub[j] * ray[j];
        else if (ray[j] < -1e-10 && lb[j] <= -1e4) g = ray[j] * lb[j];
        // Continuous columns are branched spatially, which only product
        // terms and function constraints call for.
        if (g > best && types[j] != 'C') {
            best = g;
            chosen = j;
        }
    }
    // The split lies inside the column's bounds, so that each child keeps
    // a part of the unbounded direction and the two children differ from
    // the node.
    if (chosen >= 0) *value = branch_general_value(lb[chosen], ub[chosen]);
    return chosen;
}

int32_t branch_unfixed_column(MipSearch *search, MipWorker *worker, const double *lb,
                              const double *ub, double *value, int32_t *continuous_unfixed) {
    const ModelData *d = search->header.model->data;
    const char *types = search_types(search);
    const PseudocostTable *inference =
        branch_pseudocost_table(search, worker, PSEUDOCOST_INFERENCE);
    int32_t chosen = -1, continuous = 0;
    bool binary_chosen = false;
    double best_score = 0.0, width_kept = 2000000000.0, v = 0.0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double width = ub[j] - lb[j];
        if (!(width >= 1e-10)) continue;
        if (types[j] == 'C') {
            continuous++;
            continue;
        }
        if (types[j] == 'B') {
            double score = 1e-10;
            if (inference != nullptr && pseudocost_observed_both(inference, j)) {
                double dn = 0.0, up = 0.0;
                pseudocost_estimate(worker, inference, nullptr, j, 0.5, &dn, &up);
                score = strong_branch_score(dn, up);
            }
            if (!binary_chosen || score > best_score) {
                chosen = j;
                best_score = score;
                binary_chosen = true;
                width_kept = 1.0;
                v = 0.0;
            }
            continue;
        }
        if (binary_chosen || (chosen >= 0 && !(width < width_kept))) continue;
        chosen = j;
        v = branch_general_value(lb[j], ub[j]);
        if (lb[j] > -1e30 && ub[j] < 1e30) width_kept = std::min(width, 2000000000.0);
    }
    *continuous_unfixed = continuous;
    if (chosen >= 0) *value = v;
    return chosen;
}

int branch_node(MipNode **node, MipWorker *worker, NodeRelaxation *relaxation,
                MipNode *children[2], int create, double sb_work_limit, WorkCounter *work) {
    MipNodeRecord *rec = (*node)->record;
    mip_lp_lower_cutoff(relaxation, mip_incumbent_obj(rec->search));
    // While the node's scenario is undecided its selectors come first: the
    // subtree of each scenario is then searched with that scenario's own
    // bounds and incumbent.
    if (rec->state == NODE_FRACTIONAL || rec->state == NODE_INTEGRAL) {
        const int32_t sel = scenario_branch_column(*node);
        if (sel >= 0) {
            if (create == 0 || children == nullptr) return 0;
            return make_bound_children(*node, relaxation, sel, 0.0, children, work);
        }
    }
    const int rc = rec->state == NODE_FRACTIONAL
                       ? branch_fractional(node, worker, relaxation, children, create,
                                           sb_work_limit, work)
                       : branch_from_bounds(*node, worker, relaxation, children, create, work);
    // The node's orbits from orbital fixing served the selection's orbit
    // filter only.
    if ((*node)->record != nullptr) (*node)->record->orbit_fixings.reset();
    return rc;
}
