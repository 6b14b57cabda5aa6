// Objective-bound probing by presolve at the root: a model whose objective
// is two integer columns that only ever help rows (negative coefficients,
// no equality rows) is presolved with each column held at its lower bound;
// while presolve proves that infeasible, the lower bound goes up by one
// for the whole search.
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "mip/search/root_driver.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/presolve_link.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

constexpr int32_t PROBE_MIN_ENTRIES = 100;
constexpr int32_t PROBE_STEPS = 3;

// Whether the search's model and settings call for the probing.
bool probing_applies(const MipSearch *search) {
    const Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    if (search->settings.strategy.sol_reduction == 0 || env->context.sub_solve_level != 0)
        return false;
    if (search->objective.objective_nonzeros != 2 ||
        search->objective.integer_objective_nonzeros != 2 ||
        !(search->objective.objective_step >= 1.0))
        return false;
    return d->num_vars > 0 && d->num_sos == 0 && d->num_qnzs == 0 && d->num_qconstrs == 0 &&
           d->num_bilinear == 0 && d->num_func_constrs == 0 && d->num_nl_constrs == 0;
}

// The two columns to probe, in column order; false unless exactly two
// qualify and both have only negative entries outside equality rows.
bool probing_columns(MipSearch *search, int32_t cols[2]) {
    const ModelData *d = search->header.model->data;
    const LinearMatrix &a = d->matrix;
    const double *lower = mip_domain_lb(search);
    const double *upper = mip_domain_ub(search);
    if (lower == nullptr || upper == nullptr) return false;
    int32_t found = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (d->lin.obj[j] < 1.0 || a.col_len[j] < PROBE_MIN_ENTRIES || d->lin.vtype[j] == 'C' ||
            !(upper[j] - lower[j] > 1.0))
            continue;
        if (found == 2) return false;
        cols[found++] = j;
    }
    if (found != 2) return false;
    for (int32_t c = 0; c < 2; c++) {
        const int32_t j = cols[c];
        for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++)
            if (!(a.coef[k] < 0.0) || d->lin.sense[a.row_ind[k]] == '=') return false;
    }
    return true;
}

// A plain copy of the search's model on an environment of its own, quiet.
int quiet_copy(Model *source, Model **out) {
    *out = nullptr;
    Model *copy = nullptr;
    KSM_TRY(copy_model_own_env(source, &copy));
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    run_settings_apply(copy->env, &quiet, nullptr);
    *out = copy;
    return 0;
}

int set_bound(Model *copy, const char *which, int32_t j, double value) {
    KSM_TRY(KSMsetdblattrelement(copy, which, j, value));
    return KSMupdatemodel(copy);
}

// Whether presolve proves the copy infeasible with column j at most v;
// the copy's upper bound of j goes back to upper afterwards, and what
// presolve made is freed.
int infeasible_at(Model *copy, int32_t j, double v, double upper, bool *infeasible,
                  WorkCounter *work) {
    *infeasible = false;
    KSM_TRY(set_bound(copy, "UB", j, v));
    int status = 0;
    int rc = presolve_run(copy, 2, nullptr, work, &status);
    model_destroy(&copy->presolve_link.presolved);
    reduction_log_free(copy->env, &copy->presolve_link);
    KSM_TRY(rc);
    KSM_TRY(set_bound(copy, "UB", j, upper));
    // The objective is bounded below over the column bounds probed (both
    // lower bounds are finite), so infeasible-or-unbounded means infeasible.
    *infeasible = status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD;
    return 0;
}

// Raises column j's lower bound while presolve proves it too low, at most
// three times; *raised when it moved.
int probe_column(MipNode *node, Model *copy, int32_t j, bool *raised, WorkCounter *work) {
    MipSearch *search = node->record->search;
    *raised = false;
    const double lower = mip_domain_lb(search)[j];
    const double upper = mip_domain_ub(search)[j];
    double v = std::trunc(lower);
    const double stop = std::fmin(std::trunc(lower + PROBE_STEPS), std::trunc(upper));
    while (v < stop) {
        bool infeasible = false;
        KSM_TRY(infeasible_at(copy, j, v, upper, &infeasible, work));
        if (!infeasible) break;
        v += 1.0;
        KSM_TRY(set_bound(copy, "LB", j, v));
        KSM_TRY(submit_global_bound_change(node, j, '>', v));
        *raised = true;
    }
    return 0;
}

}  // namespace

int root_objective_bound_probing(MipNode *node, WorkCounter *work) {
    MipSearch *search = node->record->search;
    int32_t cols[2] = {-1, -1};
    if (!probing_applies(search) || !probing_columns(search, cols)) return 0;
    Model *copy = nullptr;
    KSM_TRY(quiet_copy(search->header.model, &copy));
    bool raised[2] = {false, false};
    int rc = 0;
    for (int32_t c = 0; c < 2 && rc == 0; c++)
        rc = probe_column(node, copy, cols[c], &raised[c], work);
    model_destroy(&copy);
    KSM_TRY(rc);
    if (raised[0] && raised[1]) {
        // Kept in the search's settings: the user's parameters stay as set.
        MipSearchSettings &settings = search->settings;
        if (settings.cuts.cut_passes == -1) settings.cuts.cut_passes = 3;
        if (settings.heuristic.heuristics == 0.05) settings.heuristic.heuristics = 0.1;
    }
    return 0;
}
