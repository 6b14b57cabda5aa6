// The hail-mary heuristic.
//
// The search's model is shared with the workers and stays untouched: the
// presolve runs on a copy of it without objective, on an environment of
// the copy's own (a deeper sub-problem level, silent, no user callback).
// The LP is a continuous copy of the presolved model without objective,
// whose objective the heuristic rewrites before each solve.
#include "heuristics/hailmary.h"

#include <algorithm>
#include <cmath>

#include "heuristics/shift_search.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/params.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

constexpr int32_t kWalkIterations = 110;
constexpr int32_t kLpIterations = 500;
constexpr double kFarBound = 2e9;
constexpr double kBudgetPerElement = 1e4;
// Seed offset of the state used when the caller gives none.
constexpr uint64_t kOwnSeedOffset = 22;

// What one call owns; freed by hail_release on every path.
struct HailMary {
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    Env *env = nullptr;     // the search's
    Model *model = nullptr;  // the search's, read only
    Model *copy = nullptr;   // presolved; holds the reduction log
    Model *lp = nullptr;
    double budget = 0.0;  // of the sub-MIP, fixed at entry
    int32_t n = 0;   // columns of the search's model
    int32_t np = 0;  // columns of the presolved model
    EnvArray<char> vt;
    EnvArray<double> lp_lb, lp_ub, x, z, obj;
};

void hail_release(HailMary *h) {
    model_destroy(&h->lp);
    if (h->copy != nullptr) {
        model_destroy(&h->copy->presolve_link.presolved);
        reduction_log_free(h->copy->env, &h->copy->presolve_link);
    }
    model_destroy(&h->copy);
}

// A copy of source (relaxed, without objective as asked) on an
// environment of its own.
int own_copy(Model *source, int relax, Model **out) {
    *out = nullptr;
    Model *copy = nullptr;
    KSM_TRY(copy_model(source, nullptr, &copy, relax, 1, 0, 0, 0));
    KSM_TRY(copy_model_take_own_env(&copy));
    *out = copy;
    return 0;
}

// The objective-free copy of the search's model, presolved on its own
// environment.  *status is presolve's.
int presolve_copy(HailMary *h, int *status, WorkCounter *work) {
    KSM_TRY(own_copy(h->model, 0, &h->copy));
    Env *cenv = h->copy->env;
    cenv->context.sub_solve_level = 2;
    RunSettings run = run_settings_keep();
    run.job.output_flag = -1;
    run_settings_apply(cenv, &run, nullptr);
    return presolve_run(h->copy, 0, nullptr, work, status);
}

// Presolve settled the model: its point, mapped back, goes to the search.
int submit_settled_point(HailMary *h, double *best, WorkCounter *work) {
    if (h->copy->presolve_link.log == nullptr) return 0;
    KSM_TRY(h->x.reserve(h->env, h->n + 1));
    const double none[1] = {0.0};
    KSM_TRY(uncrush_primal(h->copy->env, h->copy->presolve_link.log, none, h->x.data(), h->n));
    double obj = 0.0;
    KSM_TRY(solution_objective_value(h->model, h->x.data(), &obj));
    return submit_heuristic_solution(h->node, h->worker, h->x.data(), obj, SOL_SRC_SUBMODEL, best,
                                     work);
}

// The presolved model's column data, the LP built from it, and the
// presolved model dropped.
int build_lp(HailMary *h) {
    Model *p = h->copy->presolve_link.presolved;
    h->np = p->data->num_vars;
    const int32_t size = h->np + 1;
    KSM_TRY(h->vt.reserve(h->env, size));
    KSM_TRY(h->lp_lb.reserve(h->env, size));
    KSM_TRY(h->lp_ub.reserve(h->env, size));
    KSM_TRY(h->x.reserve(h->env, size));
    KSM_TRY(h->z.reserve(h->env, size));
    KSM_TRY(h->obj.reserve(h->env, size));
    if (h->np > 0) {
        KSM_TRY(KSMgetcharattrarray(p, "VType", 0, h->np, h->vt.data()));
        KSM_TRY(KSMgetdblattrarray(p, "LB", 0, h->np, h->lp_lb.data()));
        KSM_TRY(KSMgetdblattrarray(p, "UB", 0, h->np, h->lp_ub.data()));
    }
    KSM_TRY(own_copy(p, 1, &h->lp));
    Env *lenv = h->lp->env;
    KSM_TRY(set_int_param(lenv, "OutputFlag", 0, 1, 0));
    KSM_TRY(set_dbl_param(lenv, "IterationLimit", kLpIterations, 1, 0));
    KSM_TRY(set_int_param(lenv, "Method", 0, 1, 0));
    KSM_TRY(set_int_param(lenv, "Threads", 1, 1, 0));
    KSM_TRY(set_int_param(lenv, "Presolve", 0, 1, 0));
    KSM_TRY(set_dbl_param(lenv, "Cutoff", 1e100, 1, 0));
    RunSettings run = run_settings_keep();
    run.job.dump = 0;
    run_settings_apply(lenv, &run, nullptr);
    if (h->node->record->main_thread_mark != 0) KSM_TRY(callback_forward_polling(h->model, h->lp));
    model_destroy(&h->copy->presolve_link.presolved);
    return 0;
}

// The start of a phase: 0 the point of the box nearest to zero, 1 the
// lower bounds, 2 the upper bounds (each finite one within 2e9).
void start_point(HailMary *h, int phase) {
    for (int32_t j = 0; j < h->np; j++) {
        const double lo = h->lp_lb[j], up = h->lp_ub[j];
        double v = 0.0;
        if (phase == 0) v = lo > 0.0 ? lo : (up < 0.0 ? up : 0.0);
        else if (phase == 1) v = lo > -kFarBound ? lo : (up < kFarBound ? up : 0.0);
        else v = up < kFarBound ? up : (lo > -kFarBound ? lo : 0.0);
        h->x[j] = v;
    }
}

int set_lp_objective(HailMary *h) {
    if (h->np == 0) return 0;
    KSM_TRY(KSMsetdblattrarray(h->lp, "Obj", 0, h->np, h->obj.data()));
    return KSMupdatemodel(h->lp);
}

// One step of a phase: the walk from x, then (when it left rows violated)
// an LP towards the nearer bounds of the walk's integer values, rounded.
// *violated receives the walk's count, *stop 1 when a limit ends the
// heuristic or the LP gives no point.
int phase_step(HailMary *h, uint64_t *rng, int32_t *violated, int *stop, WorkCounter *work) {
    *stop = 0;
    for (int32_t j = 0; j < h->np; j++) h->obj[j] = 0.0;
    KSM_TRY(set_lp_objective(h));
    for (int32_t j = 0; j < h->np; j++) h->z[j] = h->x[j];
    int32_t count = 2000000000;
    KSM_TRY(random_shift_local_search(h->lp, rng, h->x.data(), h->vt.data(), h->lp_lb.data(),
                                      h->lp_ub.data(), 1e100, h->z.data(), &count,
                                      kWalkIterations, nullptr, work));
    *violated = count;
    if (check_limits(h->env, work) != 0) {
        *stop = 1;
        return 0;
    }
    if (count == 0) return 0;
    for (int32_t j = 0; j < h->np; j++) {
        if (h->vt[j] == 'C') continue;
        const double u = random_double(rng);
        h->obj[j] = h->z[j] - h->lp_lb[j] < h->lp_ub[j] - h->z[j] ? 1.0 + 0.001 * u
                                                                  : -1.0 - 0.001 * u;
    }
    KSM_TRY(set_lp_objective(h));
    KSM_TRY(model_hooks()->driver.optimize_internal(h->lp, work));
    if (h->np > 0 && KSMgetdblattrarray(h->lp, "X", 0, h->np, h->x.data()) != 0) {
        *stop = 1;
        return 0;
    }
    for (int32_t j = 0; j < h->np; j++) {
        double v = h->x[j];
        if (h->vt[j] != 'C') v = std::floor(v + 0.5);
        h->x[j] = std::max(h->lp_lb[j], std::min(h->lp_ub[j], v));
    }
    if (check_limits(h->env, work) != 0) *stop = 1;
    return 0;
}

// The three phases; *found is 1 when the walk reached a point (z) that
// satisfies every row.
int run_phases(HailMary *h, uint64_t *rng, int *found, WorkCounter *work) {
    *found = 0;
    const double heuristics = h->search->settings.heuristic.heuristics;
    for (int phase = 0; phase < 3; phase++) {
        start_point(h, phase);
        const double k0 = std::max(40.0 * heuristics, 4.0);
        int64_t k = static_cast<int64_t>(k0);
        const int64_t k3 = 3 * k, k5 = 5 * k, k8 = 8 * k;
        for (int64_t steps = 0; steps < k; steps++) {
            int32_t violated = 0;
            int stop = 0;
            KSM_TRY(phase_step(h, rng, &violated, &stop, work));
            if (heuristics > 0.05) {
                if (violated < 4) k = std::max(k, k8);
                else if (violated <= 5) k = std::max(k, k5);
                else if (violated <= 10) k = std::max(k, k3);
            }
            if (stop) return 0;
            if (violated == 0) {
                *found = 1;
                return 0;
            }
        }
    }
    return 0;
}

// The walk's point in the search's columns fixes the integer columns of a
// sub-MIP.
int solve_around(HailMary *h, const double *point, double *best, WorkCounter *work) {
    EnvArray<double> back, lower, upper;
    KSM_TRY(back.reserve(h->env, h->n + 1));
    KSM_TRY(lower.reserve(h->env, h->n + 1));
    KSM_TRY(upper.reserve(h->env, h->n + 1));
    KSM_TRY(uncrush_primal(h->copy->env, h->copy->presolve_link.log, point, back.data(), h->n));
    const ModelData *data = h->model->data;
    const char *types = mip_column_types(h->search);
    for (int32_t j = 0; j < h->n; j++) {
        lower[j] = data->lin.lb[j];
        upper[j] = data->lin.ub[j];
        if (types[j] != 'C') lower[j] = upper[j] = back[j];
    }
    SubmipBox box;
    box.source = SOL_SRC_HAILMARY;
    box.node = h->node;
    box.worker = h->worker;
    box.lower = lower.data();
    box.upper = upper.data();
    box.cuts_flag = 1;
    box.budget = h->budget;
    return solve_submip(&box, best, nullptr, nullptr, nullptr, work);
}

int hail_body(HailMary *h, uint64_t *rng, double *best, WorkCounter *work) {
    int status = 0;
    KSM_TRY(presolve_copy(h, &status, work));
    Model *p = h->copy->presolve_link.presolved;
    const bool settled = status == KSM_OPTIMAL ||
                         (status == 0 && (p == nullptr || p->data == nullptr || p->data->num_vars == 0));
    if (settled) return submit_settled_point(h, best, work);
    if (status != 0) return 0;
    KSM_TRY(build_lp(h));
    int found = 0;
    KSM_TRY(run_phases(h, rng, &found, work));
    if (!found) return 0;
    return solve_around(h, h->z.data(), best, work);
}

}  // namespace

int run_hailmary_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, double *best_out,
                           WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    HailMary h;
    h.search = node->record->search;
    h.node = node;
    h.worker = worker;
    h.env = h.search->header.env;
    h.model = h.search->header.model;
    if (h.model == nullptr || h.model->data == nullptr || mip_column_types(h.search) == nullptr)
        return ERR_NULL_ARGUMENT;
    if (h.model->data->num_sos > 0 || model_has_q_or_nl_constraints(h.model)) return 0;
    h.n = h.model->data->num_vars;
    // The sub-MIP's budget: a share per row and column on top of the work
    // the search had done when the heuristic started.
    h.budget = (static_cast<double>(h.model->data->num_constrs) + h.n) * kBudgetPerElement +
               mip_timer_sum(mip_root_search(h.search), -1, work);
    uint64_t own_rng =
        static_cast<uint64_t>(static_cast<int64_t>(h.env->pv.Seed)) + kOwnSeedOffset;
    if (rng == nullptr) rng = &own_rng;

    double best = 1e100;
    const int rc = hail_body(&h, rng, &best, work);
    hail_release(&h);
    if (best_out != nullptr) *best_out = best;
    return rc;
}
