// Branching at a node: a fractional node branches on what the selection
// chooses (a column, an SOS or branching set, a pair of rows, the domain
// of a column), or on the first violated SOS when the selection leaves it
// nothing; any other node chooses from its bounds by a fixed order of
// rules (the unbounded ray, SOS, product-term rows and function
// constraints the bounds leave open, integer columns), and when nothing
// is left to branch on it submits its fixed point, is settled by the LP
// over its continuous columns, is cut off, or is held apart.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branch_domain.h"
#include "mip/branching/branch_selection.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/pseudocost.h"
#include "mip/propagation/implication_queries.h"
#include "mip/relaxation/product_relaxation.h"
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
#include "model/genconstr_store.h"
#include "model/nlfunc.h"
#include "model/nlfunc_checks.h"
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

// The column a spatial branching on column c moves to: the resultant
// column of a function of c whose value at a bound of c's moderate domain
// exceeds 1e6, when that column is itself nonlinear (the argument of
// functions, or a factor of a product-term row) and its domain is still
// as wide as the selection splits (0.1 FeasibilityTol); else c.
// Splitting where a function is huge says little, splitting its
// resultant more; a resultant fixed at the node would give two children
// equal to the node, which choose the same again.
int32_t spatial_column_past_huge_values(const MipNode *node, int32_t c) {
    const MipSearch *search = node->record->search;
    const ModelData *d = search->header.model->data;
    if (!branch_column_has_functions(d, c)) return c;
    const double *lb, *ub;
    branch_node_bounds(node, &lb, &ub);
    if (!(lb[c] >= -1e6) || !(ub[c] <= 1e6)) return c;
    const double min_width = 0.1 * search->header.env->pv.FeasibilityTol;
    const NonlinearParts &nl = d->nl;
    for (int32_t p = nl.nlfunc_arg_beg[c]; p < nl.nlfunc_arg_beg[c + 1]; p++) {
        const NLFuncConstr *item = nl.nlfunc->items[nl.nlfunc_arg_list[p]];
        if (item == nullptr || nlfunc_is_nl(item) || nlfunc_argvar(item) != c) continue;
        const int32_t type = nlfunc_type(item);
        // Periodic, saturating and polynomial functions stay.
        if (type == GENCONSTR_POLY || (type >= GENCONSTR_SIN && type <= GENCONSTR_TANH)) continue;
        const double a = std::fabs(nlfunc_eval_at(item, 0, lb[c]));
        const double b = std::fabs(nlfunc_eval_at(item, 0, ub[c]));
        if (!(std::max(a, b) > 1e6)) continue;
        const int32_t r = nlfunc_resvar(item);
        if (!(ub[r] - lb[r] >= min_width)) continue;
        if (branch_column_has_functions(d, r) || branch_column_is_product_factor(d, r)) return r;
    }
    return c;
}

// Whether candidate column j (width w, far: its domain lies beyond 1e6)
// replaces the current choice (chosen, its width and class): a moderate
// domain before a far one, an integer column before a continuous one,
// then the smaller width.
struct DomainChoice {
    int32_t column = -1;
    double width = 0.0;
    bool far = false;
    bool continuous = false;
};

bool domain_candidate_wins(const DomainChoice &choice, bool far, bool continuous, double width) {
    if (choice.column < 0) return true;
    if (far && !choice.far) return false;
    if (!far && choice.far) return true;
    if (!continuous && choice.continuous) return true;
    return continuous == choice.continuous && width < choice.width;
}

void domain_candidate(DomainChoice *choice, const char *types, const double *lb,
                      const double *ub, int32_t j) {
    const bool far = lb[j] >= 1e6 || ub[j] <= -1e6;
    const bool continuous = types[j] == 'C';
    const double width = ub[j] - lb[j];
    if (!domain_candidate_wins(*choice, far, continuous, width)) return;
    choice->column = j;
    choice->width = width;
    choice->far = far;
    choice->continuous = continuous;
}

// One child in slot 0 whose resultant column of function constraint k
// (its argument fixed) is bounded by the function's values at the
// argument's bounds, held apart.
int function_value_child(MipNode *node, NodeRelaxation *relaxation, int32_t k, const double *lb,
                         const double *ub, MipNode *children[2], WorkCounter *work) {
    MipSearch *search = node->record->search;
    const NLFuncConstr *item = search->header.model->data->nl.nlfunc->items[k];
    const int32_t a = nlfunc_argvar(item), r = nlfunc_resvar(item);
    double l = lb[a], u = ub[a];
    if (u - l > 1e-15) {
        l -= 1e-10;
        u += 1e-10;
    }
    const double fl = nlfunc_eval_at(item, 0, l), fu = nlfunc_eval_at(item, 0, u);
    MipNode *child = nullptr;
    KSM_TRY(mip_node_create(node, search, &child));
    if (child == nullptr) return ERR_OUT_OF_MEMORY;
    children[0] = child;
    const int32_t cols[2] = {r, r};
    const double values[2] = {std::min(fl, fu), std::max(fl, fu)};
    const char senses[2] = {'>', '<'};
    KSM_TRY(mip_node_apply_bound_changes(child, relaxation, 2, cols, values, senses, 1, work));
    mip_node_set_state(child, NODE_HELD);
    return 0;
}

// A node the selection marked integral although its point violates
// product-term rows or function constraints: the columns of the violated
// ones are narrower than any split, so nothing is left to branch on.  The
// search takes the LP point of an integral node as it stands, which this
// point does not deserve: it is offered through the full check of a found
// point instead, and the node is settled.
int settle_unsplittable_node(MipNode *node, MipWorker *worker, WorkCounter *work) {
    const MipNodeRecord *rec = node->record;
    const NodeLpData *lp = rec->lp_data;
    if (lp != nullptr && lp->x != nullptr) {
        double objective = 0.0;
        KSM_TRY(solution_objective_value(rec->search->header.model, lp->x, &objective));
        KSM_TRY(submit_heuristic_solution(node, worker, lp->x, objective, SOL_SRC_SUBMODEL,
                                          nullptr, work));
    }
    mip_node_set_state(node, NODE_CUTOFF);
    return 0;
}

int branch_fractional(MipNode **node, MipWorker *worker, NodeRelaxation *relaxation,
                      MipNode *children[2], int create, double sb_work_limit, WorkCounter *work) {
    int32_t index = -1, row1 = -1, row2 = -1, kind = BRANCH_NONE;
    double bounds[2] = {-1.0, -1.0};
    const BranchChoice out{&index, &row1, &row2, &kind, bounds};
    KSM_TRY(select_branching(node, worker, relaxation, &out, create == 0, sb_work_limit, work));
    MipNodeRecord *rec = (*node)->record;
    const NodeLpData *lpd = rec->lp_data;
    if (kind == BRANCH_NONE && rec->state == NODE_INTEGRAL && lpd != nullptr &&
        (lpd->violated_bilinear_count > 0 || lpd->violated_nlfunc_count > 0) &&
        lpd->violated_sos_count <= 0)
        return settle_unsplittable_node(*node, worker, work);
    if (create == 0 || children == nullptr) return 0;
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
        if (index < 0) return 0;
        return branch_on_domain_point(*node, relaxation,
                                      spatial_column_past_huge_values(*node, index), children,
                                      work);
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
    // A continuous column along the ray is a factor of a product-term row
    // or the argument of a function constraint: its domain is split.
    if (c >= 0 && search_types(search)[c] == 'C') {
        if (create == 0 || children == nullptr) return 0;
        return branch_on_domain_point(node, relaxation, c, children, work);
    }
    if (c < 0) {
        int32_t kind = BRANCH_NONE;
        const int32_t s = branch_sos_violated_by_bounds(search, lb, ub, &kind);
        if (s >= 0) {
            if (create == 0 || children == nullptr) return 0;
            return branch_on_set(node, relaxation, s, kind, children, work);
        }
    }
    // Then the product-term rows and the function constraints that the
    // bounds do not settle yet.
    if (c < 0) {
        int32_t kind = BRANCH_NONE;
        const int32_t chosen = branch_nonlinear_by_bounds(search, lb, ub, &kind, work);
        if (chosen >= 0) {
            if (create == 0 || children == nullptr) return 0;
            if (kind == BRANCH_FUNCTION_VALUE)
                return function_value_child(node, relaxation, chosen, lb, ub, children, work);
            return branch_on_domain_point(node, relaxation, chosen, children, work);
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
            return branch_hold_node(node, search, children);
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
        return branch_hold_node(node, search, children);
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

int branch_hold_node(MipNode *node, MipSearch *search, MipNode *children[2]) {
    MipNode *child = nullptr;
    KSM_TRY(mip_node_create(node, search, &child));
    if (child == nullptr) return ERR_OUT_OF_MEMORY;
    children[0] = child;
    mip_node_set_state(child, NODE_HELD);
    return 0;
}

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
        if (g > best && (types[j] != 'C' || branch_column_is_product_factor(d, j) ||
                         branch_column_has_functions(d, j))) {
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

int32_t branch_nonlinear_by_bounds(MipSearch *search, const double *lb, const double *ub,
                                   int32_t *kind, WorkCounter *work) {
    *kind = BRANCH_NONE;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const char *types = search_types(search);
    const double tol = search->header.env->pv.IntFeasTol;
    DomainChoice choice;
    for (int32_t k = 0; k < d->num_bilinear; k++) {
        if (product_row_factor_fixed(model, k, lb, ub) ||
            product_row_redundant(model, k, lb, ub, work))
            continue;
        for (int32_t side = 0; side < 2; side++) {
            const int32_t j = d->quad.bl_factor[2 * k + side];
            if (ub[j] - lb[j] > tol) domain_candidate(&choice, types, lb, ub, j);
        }
    }
    int32_t function_choice = -1;
    for (int32_t k = 0; k < d->num_nlfunc; k++) {
        const NLFuncConstr *item = d->nl.nlfunc->items[k];
        if (item == nullptr || nlfunc_is_nl(item)) continue;
        if (nlfunc_implied_by_bounds(search->header.env, item, lb, ub, work)) continue;
        const int32_t a = nlfunc_argvar(item);
        const double width = ub[a] - lb[a];
        if (width <= 1e-10) {
            if (choice.column < 0 && function_choice < 0) function_choice = k;
        } else if (width > tol) {
            // A function-value choice gives way to any split.
            if (function_choice >= 0) {
                function_choice = -1;
                choice = DomainChoice{};
            }
            domain_candidate(&choice, types, lb, ub, a);
        }
    }
    if (function_choice >= 0) {
        *kind = BRANCH_FUNCTION_VALUE;
        return function_choice;
    }
    if (choice.column >= 0) *kind = BRANCH_SPATIAL;
    return choice.column;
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
