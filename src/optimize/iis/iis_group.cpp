// Random group deletion of the MIP-based IIS.
//
// When many undecided elements are expected to be unnecessary, a random
// group of q of them is left out at once, and the removal stands when the
// rest stays infeasible.  q doubles while more than half of the groups go
// and halves after a run of failures.  A group whose rest is feasible
// points, through the solution of that rest, at the removed elements it
// violates.  In the constraint phase the structural splits run as the set
// shrinks.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/iis/iis_work.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

constexpr int32_t IIS_MIN_GROUP = 5;
constexpr int32_t IIS_HISTORY_FOR_ESTIMATE = 46;
constexpr int32_t IIS_ESTIMATE_BUDGET = 100;
constexpr int32_t IIS_PROBE_COUNT = 10;
// Tests before the group size adapts to the success rate, and iterations
// without a success before it halves.
constexpr int32_t IIS_TESTS_TO_ADAPT = 20;
constexpr int32_t IIS_FAILURES_TO_HALVE = 11;
// A separator split is tried once the set has shrunk by a tenth since the
// last one, or by a hundredth after this many iterations.
constexpr int32_t IIS_SPLIT_SPACING = 100;

// The success statistics since their last reset.
struct GroupStats {
    int32_t tests = 0;
    int32_t successes = 0;
    int32_t failures = 0;
    int64_t best_max = 2000000000;  // the set size at the reset
    int32_t last_success = 0;       // iteration of the last success
};

void stats_reset(GroupStats *s, int64_t max, int32_t iteration) {
    s->tests = s->successes = s->failures = 0;
    s->best_max = max;
    s->last_success = iteration;
}

// Leaves out q of the u undecided elements of the phase, each group of q
// equally likely (selection sampling, one draw per undecided element in
// position order).
void draw_group(IisWork *w, int32_t phase, int32_t *working, int64_t q, int64_t u) {
    const int32_t *confirmed = w->arrays.confirmed.data();
    const int64_t n = w->counts.n;
    int64_t removed = 0;
    if (phase == 1) {
        for (int64_t j = 0; j < n && u > 0; j++) {
            for (int32_t bit = 1; bit <= 2; bit <<= 1) {
                if ((working[j] & bit) == 0 || (confirmed[j] & bit) != 0) continue;
                const double r = iis_random_double(w);
                if (double(q - removed) / double(u) > r) {
                    working[j] &= ~bit;
                    removed++;
                }
                u--;
            }
        }
        work_counter_charge(w->counter, 2.0 * double(n));
        return;
    }
    const int64_t N = w->counts.total;
    for (int64_t p = n; p < N && u > 0; p++) {
        if (working[p] != 1 || confirmed[p] != 0) continue;
        const double r = iis_random_double(w);
        if (r < double(q - removed) / double(u)) {
            working[p] = 0;
            removed++;
        }
        u--;
    }
    work_counter_charge(w->counter, 2.0 * double(N - n));
}

}  // namespace

int iis_group_deletion(IisWork *w, int32_t phase, double node_limit, int64_t budget,
                       int32_t *tests_done) {
    *tests_done = 0;
    Env *env = w->env;
    const int64_t N = w->counts.total;
    int32_t *set = iis_current_set(w);
    if (budget < 1 || set == nullptr || N == 0) return 0;
    EnvArray<int32_t> working;
    EnvArray<double> solution;
    KSM_TRY(working.reserve(env, N));
    KSM_TRY(solution.reserve(env, std::max<int64_t>(w->counts.n, 1)));

    double L = node_limit;
    const double L_cap = std::max(10.0 * node_limit, 20000.0);
    IisMemberCounts c{};
    if (phase == 0) KSM_TRY(iis_split_components(w, iis_split_node_limit(L)));
    iis_recount(w, &c);
    int64_t comp_max = c.constraints[1];
    int32_t last_split = -2000000000;
    double max_at_split = 1e100;
    GroupStats st;
    int64_t Q = -1;
    int32_t l = 0;
    for (;;) {
        const int32_t iteration = l;
        const double work_start = w->counter != nullptr ? w->counter->work : 0.0;
        if (phase == 0) {
            if (c.constraints[1] < comp_max) {
                KSM_TRY(iis_split_components(w, iis_split_node_limit(L)));
                iis_recount(w, &c);
                comp_max = c.constraints[1];
            }
            const int32_t g0 = w->stats.guesses[0];
            if (c.constraints[0] > 0 && g0 > 0 && g0 < c.constraints[1] / 4) {
                KSM_TRY(iis_grow_neighbourhood(w, L));
                iis_recount(w, &c);
            }
            const double max_now = double(c.constraints[1]);
            if (0.9 * max_at_split > max_now ||
                (iteration > last_split + IIS_SPLIT_SPACING && 0.99 * max_at_split > max_now)) {
                KSM_TRY(iis_remove_separator(w, L));
                iis_recount(w, &c);
                last_split = iteration;
                max_at_split = double(c.constraints[1]);
            }
        }
        const int64_t M = c.phase(phase)[1];
        const int64_t min_before = c.phase(phase)[0];
        if (2 * M < st.best_max) {
            st.tests = st.successes = st.failures = 0;
            st.best_max = M;
        }
        std::memcpy(working.data(), set, sizeof(int32_t) * size_t(N));
        if (iteration == 0) {
            int64_t max = 0, min = 0;
            int32_t guess = -1;
            double d = 0.0;
            Q = iis_guess_group_size(c.constraints, c.bounds, w->stats.guesses, phase, &max, &min,
                                     &guess, &d);
        }
        const int64_t u = M - min_before;
        const int64_t q = Q < 0 || u < Q ? u : Q;
        if (q < IIS_MIN_GROUP) break;
        draw_group(w, phase, working.data(), q, u);

        IisSubsetTest t{working.data(), -1, 1, 0, L, 0, solution.data()};
        IisSubsetOutcome o;
        KSM_TRY(iis_test_subset(w, &t, &o));
        const int32_t status = o.status;
        double sample = (w->counter != nullptr ? w->counter->work : 0.0) - work_start;
        if (status == KSM_NODE_LIMIT) sample *= 2.0;
        const WorkSample ws{sample, int32_t(q), status};
        work_ring_add(&w->stats.seq_ring, &ws, 1);
        l++;

        if (status == KSM_OPTIMAL) {
            st.failures++;
            // A sub-model refused as non-convex counts as feasible but has
            // no solution to point at anything.
            if (phase == 0 && o.nonconvex == 0) {
                KSM_TRY(iis_probe_violated(w, solution.data(), IIS_PROBE_COUNT, L));
                iis_recount(w, &c);
            }
        } else if (status == KSM_NODE_LIMIT) {
            L = std::min(1.5 * L, L_cap);
        } else if (status == KSM_INFEASIBLE) {
            // The only outcome that removes anything: the rest is still
            // infeasible without the group.
            std::memcpy(set, working.data(), sizeof(int32_t) * size_t(N));
            w->nodes_seen = o.nodes;
            if (w->check_level > 0) KSM_TRY(iis_check_backtrack(w, KSM_INFEASIBLE, nullptr));
            if (phase == 0) KSM_TRY(iis_keep_usable_bounds(w));
            iis_recount(w, &c);
            st.successes++;
            st.last_success = iteration;
        }

        const int64_t *now = c.phase(phase);
        int32_t estimate = -1;
        if (status == KSM_OPTIMAL || status == KSM_INFEASIBLE) {
            const IisTestRecord record{int32_t(M), int32_t(q), int32_t(M - min_before), status};
            int32_t evaluations = 0;
            iis_estimate_size(&w->stats.history, &record, 1, &w->stats.cache, int32_t(now[0]),
                              int32_t(now[1]), IIS_ESTIMATE_BUDGET, &estimate, &evaluations);
        }
        if (iis_history_count(&w->stats.history) < IIS_HISTORY_FOR_ESTIMATE)
            iis_update_guess(phase, w->stats.guesses, now[0], now[1], st.best_max, st.tests + 1,
                             st.failures, int32_t(q));
        else if (estimate >= 0)
            w->stats.guesses[phase] = estimate;

        KSM_TRY(iis_log_progress(w, 0));
        if (check_limits(env, w->counter) != 0) break;
        if (now[1] < IIS_MIN_GROUP) break;

        int64_t next_q = q;
        bool reset = false;
        if (st.tests >= IIS_TESTS_TO_ADAPT && 2 * st.successes > st.tests + 1) {
            next_q = 2 * q;
            reset = true;
        } else if (st.tests >= IIS_TESTS_TO_ADAPT && q == IIS_MIN_GROUP) {
            // Groups of the smallest size that mostly fail: single tests
            // do better.
            if (5 * st.successes <= st.tests) break;
        } else if (iteration - st.last_success >= IIS_FAILURES_TO_HALVE && q != IIS_MIN_GROUP) {
            next_q = q / 2 < IIS_MIN_GROUP + 1 ? IIS_MIN_GROUP : q / 2;
            reset = true;
        }
        if (reset) stats_reset(&st, now[1], iteration);
        else st.tests++;
        Q = next_q;
        if (l >= budget) break;
    }
    *tests_done = l;
    return 0;
}
