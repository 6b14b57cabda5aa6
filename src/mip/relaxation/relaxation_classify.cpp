// From relaxation results to node states, and the soundness checks of an
// unbounded relaxation.
#include "mip/relaxation/relaxation_classify.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/lazy_rows.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"

namespace {

void count_troubled(MipSearch *search) {
    __atomic_fetch_add(&mip_root_search(search)->nodes.troubled_node_lps, 1, __ATOMIC_RELAXED);
}

bool has_nonlinear_rows(const Model *model) {
    const ModelData *d = model->data;
    return d->num_qconstrs > 0 || d->num_bilinear > 0 || d->num_func_constrs > 0 ||
           d->num_nlfunc > 0 || d->num_nl_constrs > 0;
}

// Rows other than linear ones and quadratic constraints: SOS, product-term
// rows, function and nonlinear constraints, cones.
bool has_rows_beyond_quadratic(const Model *model) {
    const ModelData *d = model->data;
    return d->num_sos > 0 || d->num_bilinear > 0 || d->num_func_constrs > 0 ||
           d->num_nlfunc > 0 || d->num_nl_constrs > 0 || d->num_cones > 0;
}

// Whether every quadratic constraint holds along x + t r for all large t,
// with x feasible: for a row q(x) + a'x (sense) b the change along r is
// t (2 x'Q r + a'r) + t^2 r'Q r.  The quadratic term may only move to the
// allowed side (beyond 1e-10, any growth on the wrong side ends in a
// violation); where it is below 1e-6 (or the row is an equality) the
// first-order term must not move to the wrong side either (1e-10).  r is
// scaled to a largest entry of 1 first; a zero ray is not valid.
bool ray_keeps_quadratic_rows(const ModelData *d, const double *x, const double *ray,
                              double *scaled) {
    const int32_t n = d->num_vars;
    double largest = 0.0;
    for (int32_t j = 0; j < n; j++) largest = std::max(largest, std::fabs(ray[j]));
    if (!(largest > 0.0) || !std::isfinite(largest)) return false;
    for (int32_t j = 0; j < n; j++) scaled[j] = ray[j] / largest;
    const QuadraticParts &q = d->quad;
    for (int32_t i = 0; i < d->num_qconstrs; i++) {
        double second = 0.0, first = 0.0;
        for (int32_t e = q.qc_qbeg[i]; e < q.qc_qbeg[i + 1]; e++) {
            const int32_t r = q.qc_qrow[e], c = q.qc_qcol[e];
            const double v = q.qc_qval[e];
            second += v * scaled[r] * scaled[c];
            first += v * (x[r] * scaled[c] + x[c] * scaled[r]);
        }
        for (int32_t e = q.qc_lbeg[i]; e < q.qc_lbeg[i + 1]; e++)
            first += q.qc_lval[e] * scaled[q.qc_lind[e]];
        const char sense = q.qc_sense[i];
        const double side = sense == '>' ? -1.0 : 1.0;  // '<' and '=': may not rise
        if (!std::isfinite(second) || !std::isfinite(first)) return false;
        if (sense == '=') {
            if (std::fabs(second) > 1e-10 || std::fabs(first) > 1e-10) return false;
            continue;
        }
        if (side * second > 1e-10) return false;
        if (std::fabs(second) <= 1e-6 && side * first > 1e-10) return false;
    }
    return true;
}

// Hands a point found for the model without its objective to the search
// as a solution of its own: the node is unbounded along a ray from it, and
// the run reports it with that verdict.  The model it was found for lacks
// the lazy constraints, so with those in use the point is checked at once
// (the caller made sure the check does not queue it), and *accepted is 0
// when the check did not take it: it violated a lazy row, which the check
// took in, or the callback rejected it with rows of its own.
int submit_found_point(MipNode *node, const double *x, int *accepted, WorkCounter *work) {
    *accepted = 1;
    MipSearch *search = node->record->search;
    double objective = 0.0;
    KSM_TRY(solution_objective_value(search->header.model, x, &objective));
    if (lazy_constraints_in_use(search) == 0)
        return submit_heuristic_solution(node, nullptr, x, objective, SOL_SRC_SUBMODEL, nullptr,
                                         work);
    int status = CANDIDATE_NOT_TAKEN;
    KSM_TRY(check_candidate_solution(search, node, x, 0, SOL_SRC_SUBMODEL, 1, &status, work));
    *accepted = status == CANDIDATE_ACCEPTED || status == CANDIDATE_DUPLICATE ? 1 : 0;
    return 0;
}

// With lazy constraints in use the relaxation lacks rows that every point
// of the MIP satisfies: its ray is one of the MIP only when it keeps every
// lazy row the search holds, and a point found without those rows is one
// of the MIP only once the candidate check (and the callback) took it.
// *decided is set when the node was settled here as postponed: when the
// ray leaves lazy rows, which are taken in for the relaxation to be solved
// again with them (the root does so at once); when no ray can be read; and
// inside a phase or at a node with bounds of its own, where a point found
// would be queued unchecked and no row can be taken in.
int lazy_rows_gate(MipNode *node, NodeRelaxation *relaxation, int32_t *state, bool *decided) {
    *decided = false;
    MipSearch *search = node->record->search;
    if (lazy_constraints_in_use(search) == 0) return 0;
    *decided = true;
    *state = NODE_POSTPONED;
    if (mip_in_parallel_phase(search) != 0 || node->record->own_bounds != 0 ||
        relaxation == nullptr || relaxation->lp_model == nullptr) {
        count_troubled(search);
        return 0;
    }
    const int32_t n = search->header.model->data->num_vars;
    EnvArray<double> ray;
    KSM_TRY(ray.reserve(relaxation_search_env(search), static_cast<int64_t>(n) + 1));
    double largest = 0.0;
    if (n > 0) {
        const int rc = KSMgetdblattrarray(relaxation->lp_model, "UnbdRay", 0, n, ray.data());
        if (rc != 0 && rc != ERR_DATA_NOT_AVAILABLE) return rc;
        if (rc == 0)
            for (int32_t j = 0; j < n; j++) largest = std::max(largest, std::fabs(ray[j]));
    }
    if (!(largest > 0.0) || !std::isfinite(largest)) {
        count_troubled(search);
        return 0;
    }
    for (int32_t j = 0; j < n; j++) ray[j] /= largest;
    int left = 0;
    KSM_TRY(take_lazy_rows_left_by_ray(search, ray.data(), &left));
    if (left == 0) *decided = false;
    return 0;
}

// The state of an unbounded node whose bounds leave an SOS open: its
// region is a union of polyhedra, one for each way of meeting the SOS,
// and the relaxation's ray may leave them all.  The node is unbounded when
// the ray keeps the SOS from an integer-feasible point (the incumbent, or
// one found without the objective at the node's bounds); with no such
// point at its bounds it is infeasible; otherwise it is branched on
// (postponed).
int classify_along_sos(MipNode *node, NodeRelaxation *relaxation, const double *lower,
                       const double *upper, int32_t *state, WorkCounter *work) {
    MipSearch *search = node->record->search;
    int valid = 0;
    KSM_TRY(mip_check_unbounded_ray(search, relaxation, &valid, work));
    if (valid != 0) {
        *state = NODE_UNBOUNDED;
        return 0;
    }
    EnvArray<double> x;
    KSM_TRY(x.reserve(relaxation_search_env(search),
                      int64_t(search->header.model->data->num_vars) + 1));
    int outcome = 4;
    KSM_TRY(mip_unbounded_feasibility_check(search, lower, upper, &outcome, x.data(), work));
    if (outcome == 3) {
        *state = NODE_INFEASIBLE;
        return 0;
    }
    if (outcome == 5) KSM_TRY(mip_check_unbounded_ray_at(search, relaxation, x.data(), &valid, work));
    if (valid != 0) {
        int accepted = 1;
        KSM_TRY(submit_found_point(node, x.data(), &accepted, work));
        if (accepted != 0) {
            *state = NODE_UNBOUNDED;
            return 0;
        }
    }
    count_troubled(search);
    *state = NODE_POSTPONED;
    return 0;
}

// The state of a node whose relaxation is unbounded.
int classify_unbounded(MipNode *node, NodeRelaxation *relaxation, int32_t *state,
                       WorkCounter *work) {
    MipNodeRecord *record = node->record;
    MipSearch *search = record->search;
    Model *model = search->header.model;
    if (search->root.root_lp_status != KSM_UNBOUNDED) {
        count_troubled(search);
        *state = NODE_POSTPONED;
        return 0;
    }
    bool decided = false;
    KSM_TRY(lazy_rows_gate(node, relaxation, state, &decided));
    if (decided) return 0;
    const bool lazy = lazy_constraints_in_use(search) != 0;
    // With SOS, the node's region is a polyhedron only once its bounds
    // satisfy every SOS; before that the node is branched on (postponed),
    // since a ray of the relaxation may leave the SOS behind.
    const double *lower = record->lower, *upper = record->upper;
    bool sos_open = false;
    if (model->data->num_sos > 0) {
        branch_node_bounds(node, &lower, &upper);
        int32_t kind = 0;
        sos_open = branch_sos_violated_by_bounds(search, lower, upper, &kind) >= 0;
    }
    if (model->data->num_qconstrs > 0 && !has_rows_beyond_quadratic(model)) {
        // With quadratic constraints an unbounded relaxation says nothing
        // by itself (under outer approximation the relaxation lacks them,
        // even at fixed integer columns): only a ray along which the
        // incumbent keeps every quadratic row makes the node unbounded.
        int valid = 0;
        KSM_TRY(mip_check_unbounded_ray(search, relaxation, &valid, work));
        if (valid != 0) {
            *state = NODE_UNBOUNDED;
            return 0;
        }
        count_troubled(search);
        *state = NODE_POSTPONED;
        return 0;
    }
    if (has_nonlinear_rows(model)) {
        // The objective-free check of a relaxation with nonlinear rows
        // other than quadratic constraints is not built: the node is kept
        // as postponed.
        count_troubled(search);
        *state = NODE_POSTPONED;
        return 0;
    }
    if (sos_open) return classify_along_sos(node, relaxation, lower, upper, state, work);
    // A ray of the relaxation makes the MIP unbounded only together with an
    // integer-feasible point: the incumbent (not with SOS, whose incumbent
    // may lie outside the node's region), or one found for the model
    // without its objective at the node's bounds.
    if (mip_pool_best_obj(search) < 1e100 && model->data->num_sos == 0) {
        *state = NODE_UNBOUNDED;
        return 0;
    }
    int outcome = 4;
    EnvArray<double> x;
    KSM_TRY(x.reserve(relaxation_search_env(search), int64_t(model->data->num_vars) + 1));
    KSM_TRY(mip_unbounded_feasibility_check(search, lower, upper, &outcome, x.data(), work));
    int accepted = 1;
    if (outcome == 5) KSM_TRY(submit_found_point(node, x.data(), &accepted, work));
    if (outcome == 5 && accepted == 0) {
        // The point violated lazy constraints, which are in now: the node
        // is solved again with them.
        *state = NODE_POSTPONED;
        return 0;
    }
    // A limit that stopped the check leaves a model with lazy constraints
    // undecided: without them it may be unbounded, with them it may have
    // an optimum.
    if (outcome == 4 && lazy) {
        count_troubled(search);
        *state = NODE_POSTPONED;
        return 0;
    }
    *state = outcome == 5 ? NODE_UNBOUNDED : (outcome == 3 ? NODE_INFEASIBLE : NODE_INF_OR_UNBD);
    return 0;
}

}  // namespace

int mip_node_classify_lp_result(MipNode *node, NodeLpData *data, NodeRelaxation *relaxation,
                                WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || data == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    int32_t state = NODE_POSTPONED;
    switch (data->status) {
    case KSM_OPTIMAL:
        state = data->fractional_count == 0 && data->violated_sos_count <= 0 &&
                        data->violated_bilinear_count <= 0 && data->violated_nlfunc_count <= 0
                    ? NODE_INTEGRAL
                    : NODE_FRACTIONAL;
        break;
    case KSM_INFEASIBLE: state = NODE_INFEASIBLE; break;
    case KSM_INF_OR_UNBD: state = NODE_INF_OR_UNBD; break;
    case KSM_UNBOUNDED: KSM_TRY(classify_unbounded(node, relaxation, &state, work)); break;
    case KSM_CUTOFF: state = NODE_CUTOFF; break;
    case KSM_ITERATION_LIMIT:
        if (search->root.root_lp_status != KSM_OPTIMAL) count_troubled(search);
        state = NODE_POSTPONED;
        break;
    case KSM_TIME_LIMIT:
    case KSM_WORK_LIMIT: state = NODE_LIMIT_HIT; break;
    case KSM_INTERRUPTED:
    case KSM_MEM_LIMIT: state = NODE_INTERRUPTED; break;
    default:
        count_troubled(search);
        state = NODE_POSTPONED;
        break;
    }
    mip_node_set_state(node, state);
    // Inside a phase the node's worker carries the unbounded status to the
    // merge; a write here would stop the other workers at whatever point
    // of their phase they read it.
    if (state == NODE_UNBOUNDED && mip_in_parallel_phase(search) == 0)
        mip_root_search(search)->header.status = KSM_UNBOUNDED;
    return 0;
}

int mip_check_unbounded_ray(MipSearch *search, NodeRelaxation *relaxation, int *valid,
                            WorkCounter *work) {
    if (valid == nullptr) return ERR_NULL_ARGUMENT;
    *valid = 0;
    const double *x = mip_incumbent_x(search);
    if (x == nullptr) return 0;
    return mip_check_unbounded_ray_at(search, relaxation, x, valid, work);
}

int mip_check_unbounded_ray_at(MipSearch *search, NodeRelaxation *relaxation, const double *x,
                               int *valid, WorkCounter *) {
    if (valid == nullptr || x == nullptr) return ERR_NULL_ARGUMENT;
    *valid = 0;
    Model *model = search->header.model;
    if (model == nullptr || relaxation == nullptr || relaxation->lp_model == nullptr)
        return ERR_NULL_ARGUMENT;
    const ModelData *d = model->data;
    if (d->num_qnzs > 0) return 0;
    // Product terms, function constraints and cones are not followed along
    // the ray.
    if (d->num_bilinear > 0 || d->num_func_constrs > 0 || d->num_nlfunc > 0 ||
        d->num_nl_constrs > 0 || d->num_cones > 0)
        return 0;
    const int32_t n = d->num_vars;
    Env *env = relaxation_search_env(search);
    EnvArray<double> ray;
    KSM_TRY(ray.reserve(env, static_cast<int64_t>(n) + 1));
    if (n > 0) {
        const int rc = KSMgetdblattrarray(relaxation->lp_model, "UnbdRay", 0, n, ray.data());
        if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
        KSM_TRY(rc);
    }
    // The linear rows hold along the ray from a feasible point; quadratic
    // constraints are checked along it.
    EnvArray<double> scaled;
    KSM_TRY(scaled.reserve(env, static_cast<int64_t>(n) + 1));
    if (d->num_qconstrs > 0 && !ray_keeps_quadratic_rows(d, x, ray.data(), scaled.data()))
        return 0;
    // An SOS holds along the ray when it holds for |x| + |r|: then x and
    // the ray lie in one of the polyhedra whose union the SOS makes.  The
    // support of x + t r for large t is that of x and r together, so a
    // member the ray moves counts as 1 beyond |x|, however small its entry
    // (a share of the largest within IntFeasTol would let a ray leave the
    // SOS).
    if (d->num_sos > 0) {
        double largest = 0.0;
        for (int32_t j = 0; j < n; j++) largest = std::max(largest, std::fabs(ray[j]));
        if (!(largest > 0.0) || !std::isfinite(largest)) return 0;
        for (int32_t j = 0; j < n; j++)
            scaled[j] = std::fabs(x[j]) + (ray_moves_column(ray[j], largest) ? 1.0 : 0.0);
        const double tol = env->pv.IntFeasTol;
        for (int32_t k = 0; k < d->num_sos; k++)
            if (solution_sos_violation(model, scaled.data(), nullptr, nullptr, k) > tol) return 0;
    }
    *valid = 1;
    return 0;
}

int mip_unbounded_feasibility_check(MipSearch *search, const double *lower, const double *upper,
                                    int *outcome, double *x, WorkCounter *work) {
    if (outcome == nullptr) return ERR_NULL_ARGUMENT;
    *outcome = 4;
    Model *model = search->header.model;
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    Model *copy = nullptr;
    KSM_TRY(copy_model_no_objective(model, &copy));
    int rc = 0;
    const int32_t n = model->data->num_vars;
    Env *env = copy->env;
    int status = 0;
    // The copy is a MIP of its own: quiet, one thread, no cutoff, the
    // limits of the search environment kept.
    RunSettings run = run_settings_keep();
    run.job.output_flag = 0;
    run.job.threads = 1;
    run.limit.cutoff = 1e100;
    run_settings_apply(env, &run, nullptr);
    env->context.lp_cutoff = 1e100;
    env->context.sub_solve_level = relaxation_search_env(search)->context.sub_solve_level + 1;
    if (lower != nullptr && upper != nullptr && n > 0) {
        KSM_TRY_GOTO(KSMsetdblattrarray(copy, "LB", 0, n, const_cast<double *>(lower)));
        KSM_TRY_GOTO(KSMsetdblattrarray(copy, "UB", 0, n, const_cast<double *>(upper)));
    }
    KSM_TRY_GOTO(KSMupdatemodel(copy));
    rc = model_hooks()->driver.optimize_internal(copy, work);
    if (rc == ERR_NOT_SUPPORTED) {
        // The copy is of a kind the optimize path cannot solve: nothing is
        // known, as when a limit stops it.
        rc = 0;
        goto cleanup;
    }
    KSM_TRY_GOTO(rc);
    KSM_TRY_GOTO(KSMgetintattr(copy, "Status", &status));
    if (status == KSM_INFEASIBLE) {
        *outcome = 3;
    } else {
        // A point, also one found before a limit stopped the run.
        int count = 0;
        const bool found = status == KSM_OPTIMAL || status == KSM_SUBOPTIMAL ||
                           status == KSM_UNBOUNDED ||
                           (KSMgetintattr(copy, "SolCount", &count) == 0 && count > 0);
        if (found) *outcome = 5;
        if (found && x != nullptr && n > 0) {
            const int got = KSMgetdblattrarray(copy, "X", 0, n, x);
            if (got == ERR_DATA_NOT_AVAILABLE) *outcome = 4;
            else KSM_TRY_GOTO(got);
        }
    }
cleanup:
    model_destroy(&copy);
    return rc;
}
