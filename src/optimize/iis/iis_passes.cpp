// The deletion passes of the MIP-based IIS and their strategy choice.
//
// The passes shrink the current set until every element left is shown to
// be needed.  Phase 0 decides the constraint elements, phase 1 the bounds.
// Each pass picks the strategy with the largest expected yield per unit of
// work (random group deletion, parallel or sequential single-element
// tests) and gives it a node limit and a budget of tests.  Everything is
// decided from work counts and the model's random stream, never from the
// clock.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "optimize/iis/iis_work.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"

namespace {

constexpr int32_t IIS_PASSES_PLANNED = 10;
constexpr int64_t IIS_FIRST_PASS_BUDGET = 2000000000;
constexpr int64_t IIS_MIN_PASS_BUDGET = 64;
constexpr double IIS_MIN_NODE_LIMIT = 200.0;
constexpr double IIS_MAX_NODE_LIMIT = 1e100;
// Before this many history entries the choice goes by the previous pass.
constexpr int32_t IIS_HISTORY_FOR_ESTIMATE = 46;
// A group smaller than this is not worth a test.
constexpr int32_t IIS_MIN_GROUP = 5;

// The assumed speed-up of T threads.
double thread_speedup(int32_t threads) {
    return threads * std::max(0.4, 1.0 - 0.2 * (threads - 1));
}

// The passes of one phase.  A limit, numeric trouble of the sequential
// tests, or no element left that a test may still decide ends the phase
// with 0.
int run_phase(IisWork *w, int32_t phase) {
    Env *env = w->env;
    const int32_t T = std::max(w->threads, 1);
    const int32_t width = 4 * T;
    int32_t previous = IIS_STRATEGY_NONE;
    int32_t passes_left = IIS_PASSES_PLANNED;
    double floor = -1.0;
    iis_stats_phase_reset(w, phase);
    for (;;) {
        const int32_t history = iis_history_count(&w->stats.history);
        int64_t constraints[2], bounds[2];
        iis_count_members(w->model, w->arrays.confirmed.data(), constraints, bounds);
        if (phase == 0 && constraints[0] == constraints[1]) return iis_prune_bounds_by_rows(w);
        if (phase == 1 && bounds[0] == bounds[1]) return 0;
        int64_t max = 0, min = 0;
        int32_t guess = -1;
        double d = 0.0;
        const int32_t k = iis_guess_group_size(constraints, bounds, w->stats.guesses, phase, &max,
                                               &min, &guess, &d);
        const int64_t budget = iis_pass_budget(passes_left, max - min, width);
        const IisStrategyInputs in{previous, history, guess, d, k, T, max - min,
                                   w->stats.seq_ring.mean_work, w->stats.par_ring.mean_work};
        const int32_t strategy = iis_choose_strategy(&in);
        poll_user_callback(env, nullptr);
        const double L = iis_pass_node_limit(floor, w->nodes_seen, w->nodes_initial);
        bool sequential = strategy == IIS_STRATEGY_SEQUENTIAL;
        if (strategy == IIS_STRATEGY_PARALLEL) {
            IisSingleOutcome o{};
            KSM_TRY(iis_parallel_tests(w, phase, L, budget, &o));
            if (o.tests > 0) {
                previous = IIS_STRATEGY_PARALLEL;
                floor = iis_raise_floor(floor, L, o.undecided, o.ordered);
            } else {
                previous = IIS_STRATEGY_SEQUENTIAL;
                sequential = true;
            }
            if (check_limits(env, w->counter) != 0) return 0;
            if (w->check_level >= 2) KSM_TRY(iis_verify_set(w, nullptr));
        } else if (strategy == IIS_STRATEGY_GROUP) {
            int32_t tests = 0;
            KSM_TRY(iis_group_deletion(w, phase, L, budget, &tests));
            if (tests >= 1) previous = IIS_STRATEGY_GROUP;
            else sequential = true;
        }
        if (sequential) {
            IisSingleOutcome o{};
            KSM_TRY(iis_sequential_tests(w, phase, L, budget, &o));
            floor = iis_raise_floor(floor, L, o.undecided, o.ordered);
            // Numeric trouble, or nothing left that a test may still decide:
            // the undecided elements stay.
            if (o.numeric != 0 || o.ordered == 0) return 0;
            previous = IIS_STRATEGY_SEQUENTIAL;
        }
        if (check_limits(env, w->counter) != 0) return 0;
        if (phase == 0) KSM_TRY(iis_keep_usable_bounds(w));
        passes_left--;
    }
}

}  // namespace

int32_t iis_choose_strategy(const IisStrategyInputs *in) {
    const int32_t previous = std::max(in->previous, int32_t(IIS_STRATEGY_PARALLEL));
    const int32_t T = std::max(in->threads, 1);
    const int32_t width = 4 * T;
    // Parallel tests need a second thread and a full batch of undecided
    // elements.
    const int32_t parallel =
        T == 1 || in->undecided < width ? IIS_STRATEGY_SEQUENTIAL : IIS_STRATEGY_PARALLEL;
    if (in->history < IIS_HISTORY_FOR_ESTIMATE || in->guess < 0) {
        if (previous == IIS_STRATEGY_NONE) return IIS_STRATEGY_GROUP;
        if (previous == IIS_STRATEGY_GROUP)
            return in->d > 0.5 ? IIS_STRATEGY_SEQUENTIAL : parallel;
        return 1.0 - in->d > 0.5 ? parallel : IIS_STRATEGY_SEQUENTIAL;
    }
    const double d = in->d;
    const int32_t k = in->group_size;
    // Elements one group test is expected to remove, and the yield of the
    // parallel tests against the sequential ones per unit of work.
    const double group_yield = k >= IIS_MIN_GROUP ? k * std::pow(d, k) : 0.0;
    double parallel_yield = 0.0;
    if (T >= 2) parallel_yield = (1.0 - std::pow(1.0 - d, width)) / width + (1.0 - d);
    if (in->par_work > 0.0) parallel_yield *= in->seq_work / in->par_work;
    else parallel_yield *= thread_speedup(T);
    if (parallel_yield > 1.0) return parallel;
    return group_yield > 1.0 ? IIS_STRATEGY_GROUP : IIS_STRATEGY_SEQUENTIAL;
}

int64_t iis_pass_budget(int32_t passes_left, int64_t undecided, int32_t width) {
    if (passes_left == IIS_PASSES_PLANNED) return IIS_FIRST_PASS_BUDGET;
    int64_t x = std::max<int64_t>(undecided / std::max(passes_left, 1), 1);
    const int64_t w = std::max(width, 1);
    x = (x + w - 1) / w * w;
    return x <= IIS_MIN_PASS_BUDGET ? IIS_MIN_PASS_BUDGET : x;
}

double iis_pass_node_limit(double floor, double nodes_seen, double nodes_initial) {
    const double seen = 2.0 * std::max(nodes_seen, nodes_initial);
    return std::min(IIS_MAX_NODE_LIMIT, std::max({floor, IIS_MIN_NODE_LIMIT, seen}));
}

double iis_raise_floor(double floor, double node_limit, int32_t undecided, int32_t ordered) {
    if (undecided <= 0 || ordered <= 0) return floor;
    return std::ceil(std::exp2(double(undecided) / ordered) * node_limit);
}

double iis_random_double(IisWork *w) {
    uint64_t state = static_cast<uint64_t>(w->model->run.seed);
    const double r = random_double(&state);
    w->model->run.seed = static_cast<int64_t>(state);
    return r;
}

int iis_deletion_passes(IisWork *w) {
    w->nodes_seen = w->nodes_initial;
    const int32_t phases = w->env->pv.IISMethod == 2 ? 1 : 2;
    for (int32_t phase = 0; phase < phases; phase++) KSM_TRY(run_phase(w, phase));
    if (w->check_level > 0) KSM_TRY(iis_verify_set(w, nullptr));
    return iis_log_progress(w, 1);
}
