// The NoRel solution lists (norel_lists.h).
#include "heuristics/norel_lists.h"

#include <cmath>
#include <cstring>

#include "heuristics/violation_measure.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/lazy_rows.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

// Values a point for the current phase, screens it against one of NoRel's sorted lists and keeps a
// private copy when it ranks high enough. An offer runs in a fixed order: value and fingerprint,
// duplicate test, candidate check, possible emptying of the lists, then insertion. The check
// precedes insertion because a rejected point can activate lazy rows, which changes what phase-1
// values measure. The switch to phase 2 empties the lists and refills them through the same offer
// path. The lists own their point arrays.
int32_t activated_lazy_count(const MipSearch *search) {
    const CutManager *cm = search->parts.cut_manager;
    return cm != nullptr ? cm->lazy.list.count : 0;
}

int32_t pending_lazy_count(const MipSearch *search) {
    const CutManager *cm = search->parts.cut_manager;
    return cm != nullptr ? cm->model_lazy.list.count : 0;
}

bool lazy_in_use(const MipSearch *search) {
    return search->header.env->pv.LazyConstraints != 0 || pending_lazy_count(search) > 0;
}

// Whether x repeats entry i of list m: equal fingerprints and either equal
// values or the same rounded integer part (continuous columns too while
// activated lazy constraints exist).
bool is_duplicate(const Model *model, const char *types, const NoRelLists *l, int32_t m,
                  int32_t i, const double *x, double w, double f, int32_t with_continuous,
                  WorkCounter *work) {
    // A cheap filter before the column loop. Unequal points can share a fingerprint: with two
    // integer columns, (4, 0) gives 1*4/2 = 2 and (0, 3) gives 2*3/3 = 2, so the value or the
    // columns must settle a match.
    if (f != l->fingerprint[m][i]) return false;
    if (std::fabs(w - l->value[m][i]) <= 1e-10) return true;
    const double *y = l->point[m][i];
    if (y == nullptr) return false;
    const int32_t n = model->data->num_vars;
    double sum = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (types[j] == 'C' && with_continuous == 0) continue;
        // Adds the distance rounded to a whole number: 2.3 against 2.0 adds 0, 2.6 against 2.0
        // adds 1. The sum therefore stays zero just when every compared column differs by less
        // than one half.
        sum += std::floor(std::fabs(x[j] - y[j]) + 0.5);
    }
    work_counter_charge(work, 2.0 * n);
    return sum <= 1e-10;
}

// Frees every slot, also those past the count, so unused slots must hold null. Old fingerprints
// may stay because a count of 0 hides them.
void clear_all(Env *env, NoRelLists *l) {
    for (int32_t m = 0; m < NOREL_LISTS; m++) {
        for (int32_t i = 0; i < NOREL_LIST_CAPACITY; i++) {
            env_free(env, l->point[m][i]);
            l->point[m][i] = nullptr;
        }
        l->value[m][0] = 1e100;
        l->count[m] = 0;
    }
}

}  // namespace

double norel_fingerprint(const Model *model, const char *col_types, const double *x,
                         int32_t with_continuous) {
    const int32_t n = model->data->num_vars;
    double f = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (col_types[j] != 'C') {
            // Rounding first removes integrality noise, so 3 and 2.9999999 contribute the same
            // term and fingerprints can be compared exactly. Continuous values below enter
            // unrounded.
            f += (j + 1.0) * std::floor(x[j] + 0.5) / (j + 2.0);
        } else if (with_continuous != 0 && std::fabs(x[j]) > 1e-10) {
            f += x[j] / (j + 2.0);
        }
    }
    return f;
}

int32_t norel_list_capacity(const MipSearch *search) {
    return lazy_in_use(search) ? 1 : NOREL_LIST_CAPACITY;
}

// Smaller is better in both modes, which lets one insertion routine serve both. A mode-1 value
// holds for the lazy rows active at the time of the call.
int norel_phase_value(MipSearch *search, int32_t mode, const double *x, double *value) {
    Model *model = search->header.model;
    if (mode == 2) return solution_objective_value(model, x, value);
    const CutManager *cm = search->parts.cut_manager;
    return norel_relaxation_value(model, cm != nullptr ? &cm->lazy : nullptr, x, value);
}

// The point x must not be an array owned by these lists: it is still read after they may have been
// emptied, when such an array would already be freed.
int norel_offer_solution(Model *model, MipSearch *search, int32_t source,
                         const NoRelOffer *offer, NoRelLists *lists, int32_t *solutions,
                         int32_t *stored, int32_t verbosity, WorkCounter *work) {
    const int32_t mode = offer->mode;
    const int32_t tag = offer->tag;
    const int32_t m = offer->list;
    const double *x = offer->x;
    if (stored != nullptr) *stored = 0;
    Env *env = search->header.env;
    const char *types = mip_column_types(search);
    const int32_t n = model->data->num_vars;
    double w = 0.0;
    KSM_TRY(norel_phase_value(search, mode, x, &w));
    const int32_t with_continuous = activated_lazy_count(search) > 0 ? 1 : 0;
    const double f = norel_fingerprint(model, types, x, with_continuous);
    work_counter_charge(work, 2.0 * n);
    for (int32_t i = 0; i < lists->count[m]; i++)
        if (is_duplicate(model, types, lists, m, i, x, w, f, with_continuous, work)) return 0;

    const int32_t active_before = activated_lazy_count(search);
    const double best = lists->count[m] > 0 ? lists->value[m][0] : 1e100;
    const double best0 = lists->count[0] > 0 ? lists->value[0][0] : 1e100;
    if (verbosity >= 2 && mode == 1 && m == 0 && w <= best0 - 1e-6) {
        if (active_before > 0)
            log_printf(env, "Found phase-1 solution: relaxation %g (%d lazy constraints)\n", w,
                       active_before);
        else
            log_printf(env, "Found phase-1 solution: relaxation %g\n", w);
    }
    // In phase 2 the bar is this list's own best, 1e100 when empty. With a best of 50, a value of
    // 50 - 5e-7 skips the check but can still be inserted in front.
    const bool check = (mode == 1 && w <= env->pv.FeasibilityTol) ||
                       (mode == 2 && w <= best - 1e-6);
    if (check) {
        int s = 0;
        KSM_TRY(check_candidate_solution(search, nullptr, x, 0, source, 0, &s, work));
        if (s == CANDIDATE_REJECTED && search->root.root_lp_iterations < 0.0) {
            int found = 0;
            KSM_TRY(activate_violated_lazy_rows(search, x, 0, 0, &found));
            const int32_t active_now = activated_lazy_count(search);
            if (m == 0 && active_now > active_before) {
                if (mode == 1) {
                    // The newly activated rows count towards the violation, so the value taken
                    // before the check is out of date for ranking.
                    KSM_TRY(norel_phase_value(search, 1, x, &w));
                    if (verbosity >= 2)
                        log_printf(env,
                                   "Found phase-1 solution: updated relaxation %g (%d lazy "
                                   "constraints)\n",
                                   w, active_now);
                } else if (verbosity >= 2) {
                    log_printf(env, "Phase-2 candidate solution violated (%d lazy constraints)\n",
                               active_now);
                }
            }
        }
        // A phase-2 point with a negative status does not displace what the list holds. An empty
        // list lets it through, so that the list gets an entry.
        if (lazy_in_use(search) && lists->count[m] > 0 && mode == 2 && s < 0) return 0;
        if (s == CANDIDATE_ACCEPTED && solutions != nullptr) *solutions += 1;
    }
    // Values measured against fewer lazy constraints no longer compare.
    if (activated_lazy_count(search) > active_before) clear_all(env, lists);

    const int32_t capacity = norel_list_capacity(search);
    // Walks from the back past entries worse than w, so ties go behind their equals: with values
    // 1, 3, 5 and w = 3 the position is 2. The count is read afresh because the lists may just
    // have been emptied.
    int32_t p = lists->count[m];
    while (p > 0 && !(lists->value[m][p - 1] - 1e-10 <= w)) p--;
    if (p >= capacity) return 0;
    // Allocated before anything is evicted, so running out of memory leaves the list's entries as
    // they were.
    double *copy = env_calloc_n<double>(env, n > 0 ? n : 1);
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    std::memcpy(copy, x, sizeof(double) * static_cast<size_t>(n));
    // Can run more than once: if the capacity fell from 5 to 1 while five points were held, all
    // five go. Since p is below the capacity, it never exceeds the remaining count.
    while (lists->count[m] >= capacity) {
        const int32_t last = lists->count[m] - 1;
        env_free(env, lists->point[m][last]);
        lists->point[m][last] = nullptr;
        lists->count[m] = last;
    }
    // Moves from the end so no entry is overwritten before it is shifted; ownership of each array
    // moves with its pointer.
    for (int32_t i = lists->count[m]; i > p; i--) {
        lists->value[m][i] = lists->value[m][i - 1];
        lists->fingerprint[m][i] = lists->fingerprint[m][i - 1];
        lists->point[m][i] = lists->point[m][i - 1];
    }
    lists->value[m][p] = w;
    lists->fingerprint[m][p] = f;
    lists->point[m][p] = copy;
    lists->count[m] += 1;
    lists->last_tag[m] = tag;
    if (stored != nullptr) *stored = 1;
    work_counter_charge(work, n + 5.0);
    return 0;
}

int norel_enter_phase_two(Env *env, MipSearch *search, NoRelState *state, int32_t source,
                          double *buffer, int32_t *solutions, int32_t verbosity,
                          WorkCounter *work) {
    NoRelLists &l = state->lists;
    const int32_t n = state->model->data->num_vars;
    if (verbosity > 1 && (l.count[0] > 0 || l.count[1] > 0 || l.count[2] > 0))
        log_printf(env, "Transition to phase 2\n");
    state->phase = 2;
    const double *start = nullptr;
    double *taken = nullptr;
    if (const double *inc = mip_incumbent_x(search)) {
        std::memcpy(buffer, inc, sizeof(double) * static_cast<size_t>(n));
        start = buffer;
    } else if (l.count[0] > 0) {
        // Detaches the array from its slot so that emptying the lists does not free the start
        // point. This function then owns it and frees it at the end, also after a failed offer.
        taken = l.point[0][0];
        l.point[0][0] = nullptr;
        start = taken;
    }
    // The stored values are violations and cannot be ranked against objectives, so they must go
    // before the first mode-2 offer.
    clear_all(env, &l);
    int rc = 0;
    if (start != nullptr) {
        for (int32_t m = 0; m < NOREL_LISTS && rc == 0; m++) {
            const NoRelOffer offer{.mode = 2, .tag = state->iteration, .list = m, .x = start};
            rc = norel_offer_solution(state->model, search, source, &offer, &l, solutions,
                                      nullptr, verbosity, work);
        }
    }
    // Success figures earned by reducing violation say nothing about improving the objective. The
    // reset also runs when an offer failed.
    for (int32_t k = 0; k < NOREL_OPERATORS; k++) {
        state->ops.tries[k] = 0.0;
        state->ops.work[k] = 0.0;
        state->ops.successes[k] = 0.0;
        state->ops.weight[k] = 0.9;
    }
    env_free(env, taken);
    work_counter_charge(work, 8.0 * 5.0);
    return rc;
}
