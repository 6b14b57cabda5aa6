// NoRel's LP-point fixing (norel_lp_fixing.h).
#include "heuristics/norel_lp_fixing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "heuristics/fix_and_propagate.h"
#include "heuristics/norel_lists.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "simplex/lp_solution.h"

// Turns an LP point into an ordered list of column fixings, hands it to fix-and-propagate and
// offers the resulting incumbent to list 0. Columns get a score, lowest first, and the current
// share sets the fraction of that order to fix. The work spent is then compared with the LP's to
// move the share for the next call. Callers keep the share and the accumulated work between calls,
// since both feed the next adjustment.
double norel_adapt_share(double share, double lp_time, double lp_point_time, double t) {
    // With a share of 0.8, earlier steps of 4 and t = 3, an LP time of 6 gives 0.84 and one of 10
    // gives 0.76. A share of 0.97 would grow to 1.0185 and is cut to 0.99.
    share *= lp_time < lp_point_time + t ? 1.05 : 0.95;
    return std::min(0.99, std::max(0.5, share));
}

int norel_lp_point_fixing(const NoRelLpPointCall *call, double *lp_point_time, double *share,
                          int32_t *solutions, WorkCounter *work) {
    Env *env = call->env;
    MipSearch *search = call->search;
    Model *relaxation = call->relaxation;
    NoRelState *state = call->state;
    const int32_t source = call->source;
    const int32_t slices = call->slices;
    double *buffer = call->buffer;
    uint64_t *rng = call->rng;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const char *types = state->col_types;
    const double *lo = state->lower;
    const double *up = state->upper;
    EnvArray<double> x, scores, values;
    EnvArray<int32_t> cols;
    EnvArray<char> in_sos;
    KSM_TRY(x.reserve(env, n > 0 ? n : 1));
    KSM_TRY(scores.reserve(env, n > 0 ? n : 1));
    KSM_TRY(values.reserve(env, n > 0 ? n : 1));
    KSM_TRY(cols.reserve(env, n > 0 ? n : 1));
    KSM_TRY(in_sos.reserve_zeroed(env, n > 0 ? n : 1));
    // The relaxation may have more columns than the model, so its whole primal vector is read and
    // the first n values are kept.
    if (relaxation != nullptr && relaxation->data != nullptr &&
        relaxation->data->num_vars >= n && lp_solution_available(relaxation, 2)) {
        EnvArray<double> all;
        KSM_TRY(all.reserve(env, relaxation->data->num_vars + 1));
        KSM_TRY(lp_solution_primal(relaxation, all.data(), nullptr));
        for (int32_t j = 0; j < n; j++) x[j] = all[j];
    } else {
        for (int32_t j = 0; j < n; j++) x[j] = lo[j];
    }
    for (int32_t q = 0; q < d->num_sos; q++)
        for (int32_t t = d->sos.beg[q]; t < d->sos.beg[q + 1]; t++) in_sos[d->sos.ind[t]] = 1;
    const double *hints = search->takeovers.hint_values.data();
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        double v = 0.0, score = 0.0;
        if (types[j] == 'C') {
            // Continuous columns outside every SOS are never fixed here; those inside one are
            // candidates for the value 0.
            if (in_sos[j] == 0) continue;
        } else {
            v = std::min(std::max(x[j], lo[j]), up[j]);
            // Lower scores are fixed earlier. A value outside the domain scores -1e-6, an integral
            // 3.0 scores 0, a value of 0 scores 1e-6 and 2.3 scores 0.3, before the small random
            // term that breaks ties.
            if (x[j] < lo[j] - 1e-6 || x[j] > up[j] + 1e-6) {
                score = -1e-6;
            } else {
                const double f = v - std::floor(v);
                score = std::min(f, 1.0 - f);
                if (std::floor(v + 0.5) == 0.0) score += 1e-6;
            }
        }
        score += 1e-6 * random_double(rng);
        // The value 1e101 marks a column without a hint. A point value that agrees with its hint
        // moves to the very front; one that disagrees goes behind all unhinted columns, whose
        // scores stay near 0.5 at most.
        if (hints != nullptr && hints[j] != 1e101)
            score = std::fabs(v - hints[j]) <= 1e-10 ? -2.0 : score + 2.0;
        scores[count] = score;
        cols[count++] = j;
    }
    work_counter_charge(work, 4.0 * n);
    sort_dbl_asc_int(count, scores.data(), cols.data());
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = cols[k];
        double v;
        if (hints != nullptr && hints[j] != 1e101 && slices % 2 == 1) {
            v = hints[j];
        } else {
            v = types[j] == 'C' ? 0.0 : std::floor(x[j] + 0.5);
        }
        // Indexed by position in the sorted order, to stay parallel to cols. Clamping comes after
        // rounding: 2.5 rounds to 3 but becomes 2 under an upper bound of 2.
        values[k] = std::min(std::max(v, lo[j]), up[j]);
    }
    MipNode *node = search->root.root_node;
    // Without a root node the step ends early and leaves the share and the accumulated work
    // unchanged.
    if (node == nullptr) return 0;
    Timer timer;
    timer_init_start(&timer, work, 0);
    double best = 1e100;
    FixingPlan plan;
    plan.source = source;
    plan.count = count;
    plan.columns = cols.data();
    plan.values = values.data();
    plan.fraction = *share;
    plan.work_limit = state->submip_work_limit;
    KSM_TRY(fix_and_propagate(node, nullptr, &plan, &best, nullptr, nullptr, work));
    if (best < 1e100 && solutions != nullptr) *solutions += 1;
    // The share must be adapted before t is added to the accumulated work, or t would count twice
    // in the comparison.
    const double t = timer_elapsed(&timer, work);
    *share = norel_adapt_share(*share, call->lp_time, *lp_point_time, t);
    *lp_point_time += t;
    if (const double *inc = mip_incumbent_x(search)) {
        std::memcpy(buffer, inc, sizeof(double) * static_cast<size_t>(n));
        double obj = 0.0;
        KSM_TRY(solution_objective_value(model, buffer, &obj));
        const double best0 = state->lists.count[0] > 0 ? state->lists.value[0][0] : 1e100;
        if (obj < best0 - 1e-10) {
            const NoRelOffer offer{
                .mode = state->phase, .tag = state->iteration, .list = 0, .x = buffer};
            // Passes null for the solution counter because a success of this step was already
            // counted above.
            KSM_TRY(norel_offer_solution(model, search, source, &offer, &state->lists, nullptr,
                                         nullptr, call->verbosity, work));
        }
    }
    return 0;
}
