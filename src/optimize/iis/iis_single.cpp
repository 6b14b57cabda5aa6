// Single-element tests of the MIP-based IIS, sequential and parallel.
//
// A test leaves one undecided element out of the current set: when the
// rest stays infeasible the element goes, when the rest is feasible it is
// confirmed as needed, and any other outcome leaves it undecided and raises
// its score, so that it is tried again after the elements with lower
// scores.  The parallel tests run batches of 4T tests on T threads, each
// thread on its own copy of the model, and merge the results in order
// after every batch, so that neither the set nor the work charged depends
// on which thread ran which test.
#include <algorithm>
#include <cstdint>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "optimize/iis/iis_work.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/sort.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

constexpr int32_t IIS_HISTORY_FOR_ESTIMATE = 46;
constexpr int32_t IIS_ESTIMATE_BUDGET = 100;
// A status a worker writes for a test it has taken and not finished.
constexpr int32_t IIS_TEST_TAKEN = 1;

// An entry of the test order and what it names.
struct OrderedElement {
    int64_t position;  // element position; for a bound the variable's
    int32_t bit;       // 1 lower bound, 2 upper bound, 0 a constraint
    int64_t exclude;   // its excluded-element index
};

OrderedElement ordered_element(const IisWork *w, int32_t phase, int32_t entry) {
    const int64_t n = w->counts.n;
    if (phase == 1) {
        if (entry >= 0) return {entry, 1, iis_leave_out_lower(entry)};
        const int64_t j = ~int64_t(entry);
        return {j, 2, iis_leave_out_upper(n, j)};
    }
    return {entry, 0, iis_leave_out_constraint(n, entry)};
}

// Whether the element is still in the set and not yet confirmed.
bool undecided(const int32_t *set, const int32_t *confirmed, const OrderedElement &e) {
    if (e.bit == 0) return set[e.position] != 0 && confirmed[e.position] == 0;
    return (set[e.position] & e.bit) != 0 && (confirmed[e.position] & e.bit) == 0;
}

void remove_element(int32_t *set, const OrderedElement &e) {
    if (e.bit == 0) set[e.position] = 0;
    else set[e.position] &= ~e.bit;
}

// Confirms the element; a constraint's other components then go.
int confirm_element(IisWork *w, const OrderedElement &e) {
    int32_t *confirmed = w->arrays.confirmed.data();
    if (e.bit != 0) {
        confirmed[e.position] |= e.bit;
        return 0;
    }
    confirmed[e.position] = 1;
    return iis_keep_component_of(w, e.position);
}

// The success statistics since their last reset.
struct SingleStats {
    int32_t tests = 0;
    int32_t confirmations = 0;
    int64_t best_max = 2000000000;
};

void maybe_reset(SingleStats *s, int64_t max) {
    if (2 * max < s->best_max) {
        s->tests = s->confirmations = 0;
        s->best_max = max;
    }
}

// The guess after a test or batch: the success rate while the history is
// short, the estimate afterwards.
void update_guess(IisWork *w, int32_t phase, const IisMemberCounts &c, const SingleStats &s,
                  int32_t estimate) {
    const int64_t *now = c.phase(phase);
    if (iis_history_count(&w->stats.history) < IIS_HISTORY_FOR_ESTIMATE)
        iis_update_guess(phase, w->stats.guesses, now[0], now[1], s.best_max, s.tests,
                         s.confirmations, 1);
    else if (estimate >= 0)
        w->stats.guesses[phase] = estimate;
}

int32_t estimate_with(IisWork *w, int32_t phase, const IisMemberCounts &c,
                      const IisTestRecord *records, int32_t count) {
    int32_t estimate = -1, evaluations = 0;
    if (count <= 0) return estimate;
    const int64_t *now = c.phase(phase);
    iis_estimate_size(&w->stats.history, records, count, &w->stats.cache, int32_t(now[0]),
                      int32_t(now[1]), IIS_ESTIMATE_BUDGET, &estimate, &evaluations);
    return estimate;
}

double counter_work(const WorkCounter *counter) { return counter != nullptr ? counter->work : 0.0; }

// ---- The parallel tests' workers ----

// One thread's share of a batch.  Inside a batch every worker reads the
// set, the confirmed array and the order, writes only the entries of the
// indices it took, and takes indices under the call's mutex.
struct IisWorker {
    Model *copy = nullptr;  // the worker's own copy of the model
    const int32_t *order = nullptr;
    int32_t *status = nullptr;
    double *nodes = nullptr;
    double *work = nullptr;  // work of each test
    const int32_t *membership = nullptr;
    const int32_t *confirmed = nullptr;
    const IisWork *state = nullptr;  // element counts only
    int32_t phase = 0;
    double node_limit = 0.0;
    int32_t id = 0;
    int32_t *next = nullptr;
    const int32_t *batch_end = nullptr;
    Mutex *lock = nullptr;
    // The caller's counter at the batch start: each test counts on a copy
    // of it, so that its work and its limits do not depend on the tests
    // that the same worker ran before it.
    WorkCounter batch_start{};
    WorkCounter counter{};
    IisTestTimes times{};  // of this worker's tests
    int32_t result = 0;

    ~IisWorker() {
        if (copy != nullptr) model_destroy(&copy);
    }
};

// The thread body: takes the next index of the batch until none is left.
void iis_test_worker(void *arg) {
    IisWorker *k = static_cast<IisWorker *>(arg);
    k->result = 0;
    for (;;) {
        mutex_lock(k->lock);
        const int32_t index = *k->next < *k->batch_end ? (*k->next)++ : -1;
        mutex_unlock(k->lock);
        if (index < 0) return;
        const OrderedElement e = ordered_element(k->state, k->phase, k->order[index]);
        if (!undecided(k->membership, k->confirmed, e)) continue;
        k->status[index] = IIS_TEST_TAKEN;
        work_counter_copy(&k->counter, &k->batch_start);
        IisSubsetTest t{k->membership, e.exclude, k->id == 0 ? 1 : 0, 1, k->node_limit, 0, nullptr};
        IisSubsetOutcome o;
        const int rc = iis_check_subset(k->copy, &t, &o, &k->counter);
        iis_times_add(&k->times, &o);
        k->status[index] = o.status;
        k->nodes[index] = o.nodes;
        k->work[index] = k->counter.work - k->batch_start.work;
        if (rc != 0) {
            k->result = rc;
            return;
        }
    }
}

// The work of a batch on T threads: its tests handed, in index order, to
// the thread that is free first, as the shared next index hands them out;
// the slowest thread's total.  Computed from the tests' own work, so that
// it does not depend on which thread actually took which test.
double batch_work(const double *work, int32_t first, int32_t end, int32_t threads,
                  double *loads) {
    for (int32_t t = 0; t < threads; t++) loads[t] = 0.0;
    for (int32_t i = first; i < end; i++) {
        int32_t free_first = 0;
        for (int32_t t = 1; t < threads; t++)
            if (loads[t] < loads[free_first]) free_first = t;
        loads[free_first] += std::max(work[i], 0.0);
    }
    double slowest = 0.0;
    for (int32_t t = 0; t < threads; t++) slowest = std::max(slowest, loads[t]);
    return slowest;
}

// The mutex of a call, destroyed on every way out.
struct CallMutex {
    Mutex *m = nullptr;
    ~CallMutex() { mutex_destroy(&m); }
};

// Makes the workers' copies: callbacks cleared, and worker 0's polling
// forwarded to the model's user callback.
int make_workers(IisWork *w, EnvRecords<IisWorker> *workers, int32_t T) {
    KSM_TRY(workers->create(w->env, T));
    for (int32_t t = 0; t < T; t++) {
        IisWorker &k = (*workers)[t];
        KSM_TRY(copy_model_simple(w->model, nullptr, &k.copy));
        KSM_TRY(install_callback(k.copy->env, k.copy, nullptr, nullptr, nullptr, 0, 0));
        if (t == 0) KSM_TRY(callback_forward_polling(w->model, k.copy));
    }
    return 0;
}

// Runs the workers on one batch: T - 1 pooled threads and the caller.  A
// worker whose thread could not start runs on the caller afterwards.
int run_batch(IisWork *w, EnvRecords<IisWorker> *workers, int32_t T) {
    EnvArray<PoolTask *> tasks;
    KSM_TRY(tasks.reserve_zeroed(w->env, T));
    for (int32_t t = 0; t < T; t++) {
        if (w->counter != nullptr) work_counter_copy(&(*workers)[t].batch_start, w->counter);
        else work_counter_init(&(*workers)[t].batch_start, 0);
    }
    for (int32_t t = 1; t < T; t++) tasks[t] = thread_create(w->env, iis_test_worker, &(*workers)[t]);
    iis_test_worker(&(*workers)[0]);
    for (int32_t t = 1; t < T; t++) {
        if (tasks[t] != nullptr) thread_join(w->env, tasks[t]);
        else iis_test_worker(&(*workers)[t]);
    }
    for (int32_t t = 0; t < T; t++) {
        IisTestTimes &times = (*workers)[t].times;
        w->stats.times.build_seconds += times.build_seconds;
        w->stats.times.test_seconds += times.test_seconds;
        w->stats.times.tests += times.tests;
        times = IisTestTimes{};
    }
    for (int32_t t = 0; t < T; t++) KSM_TRY((*workers)[t].result);
    return 0;
}

}  // namespace

// A variable or constraint whose tests ran into their node limit this many
// times is not tested again: with the limit doubled after every such
// pass, a test that has not ended by then may never end (an integer column
// whose bound is left out can make a search tree without end).  Its
// element stays in the set, undecided, and the IIS is not minimal.
constexpr double IIS_UNDECIDED_TRIES = 10.0;

int iis_test_order(IisWork *w, int32_t phase, EnvArray<int32_t> *order, int32_t *count) {
    *count = 0;
    const int32_t *set = iis_current_set(w);
    const int32_t *confirmed = w->arrays.confirmed.data();
    const double *scores = w->arrays.scores.data();
    const int64_t n = w->counts.n, N = w->counts.total;
    if (set == nullptr || N == 0) return 0;
    const int64_t capacity = phase == 1 ? 2 * n : N - n;
    KSM_TRY(order->reserve(w->env, std::max<int64_t>(capacity, 1)));
    EnvArray<double> keys;
    KSM_TRY(keys.reserve(w->env, std::max<int64_t>(capacity, 1)));
    int32_t m = 0;
    if (phase == 1) {
        for (int64_t j = 0; j < n; j++) {
            for (int32_t bit = 1; bit <= 2; bit <<= 1) {
                if ((set[j] & bit) == 0 || (confirmed[j] & bit) != 0) continue;
                if (scores[j] >= IIS_UNDECIDED_TRIES) continue;
                (*order)[m] = bit == 1 ? int32_t(j) : ~int32_t(j);
                keys[m++] = scores[j] + 0.5 * iis_random_double(w);
            }
        }
    } else {
        for (int64_t p = n; p < N; p++) {
            if (set[p] == 0 || confirmed[p] != 0 || scores[p] >= IIS_UNDECIDED_TRIES) continue;
            (*order)[m] = int32_t(p);
            keys[m++] = scores[p] + 0.5 * iis_random_double(w);
        }
    }
    work_counter_charge(w->counter, 2.0 * double(phase == 1 ? n : N - n));
    sort_dbl_asc_int(m, keys.data(), order->data());
    *count = m;
    return 0;
}

namespace {

// Where a pass of single tests starts: the current set (*set null when
// there is none, and nothing done) split first into its components in the
// constraint phase, and *c its counts then.
int open_tests(IisWork *w, int32_t phase, int32_t limit_int, int32_t **set, IisMemberCounts *c) {
    *set = iis_current_set(w);
    if (*set == nullptr) return 0;
    if (phase == 0) KSM_TRY(iis_split_components(w, limit_int));
    iis_recount(w, c);
    return 0;
}

}  // namespace

int iis_sequential_tests(IisWork *w, int32_t phase, double node_limit, int64_t budget,
                         IisSingleOutcome *out) {
    *out = IisSingleOutcome{};
    Env *env = w->env;
    const int32_t limit_int = iis_split_node_limit(node_limit);
    int32_t *set = nullptr;
    IisMemberCounts c{};
    KSM_TRY(open_tests(w, phase, limit_int, &set, &c));
    if (set == nullptr) return 0;
    const int32_t *confirmed = w->arrays.confirmed.data();
    double *scores = w->arrays.scores.data();
    EnvArray<int32_t> order;
    int32_t m = 0;
    KSM_TRY(iis_test_order(w, phase, &order, &m));
    out->ordered = m;
    SingleStats st;
    int32_t tests = 0, numeric = 0, undecided_count = 0;
    double previous_work = counter_work(w->counter);
    for (int32_t k = 0; k < m && budget >= 1; k++) {
        const OrderedElement e = ordered_element(w, phase, order[k]);
        if (!undecided(set, confirmed, e)) continue;
        const int64_t *before = c.phase(phase);
        const int64_t S = before[1], U = before[1] - before[0];
        maybe_reset(&st, S);
        IisSubsetTest t{set, e.exclude, 1, 0, node_limit, 0, nullptr};
        IisSubsetOutcome o;
        KSM_TRY(iis_test_subset(w, &t, &o));
        const int32_t status = o.status;
        const double now = counter_work(w->counter);
        const WorkSample ws{status == KSM_NODE_LIMIT ? 2.0 * (now - previous_work)
                                                     : now - previous_work,
                            1, status};
        previous_work = now;
        work_ring_add(&w->stats.seq_ring, &ws, 1);
        if (status == KSM_NUMERIC) numeric++;
        else tests++;
        if (status == KSM_OPTIMAL) {
            KSM_TRY(confirm_element(w, e));
            st.confirmations++;
        } else if (status == KSM_INFEASIBLE) {
            // The only outcome that removes the element.
            remove_element(set, e);
            w->nodes_seen = o.nodes;
            if (w->check_level > 0) KSM_TRY(iis_check_backtrack(w, KSM_INFEASIBLE, nullptr));
            if (phase == 0) {
                KSM_TRY(iis_keep_usable_bounds(w));
                KSM_TRY(iis_split_components(w, limit_int));
            }
        } else {
            undecided_count++;
            scores[e.position] += 1.0;
        }
        iis_recount(w, &c);
        int32_t estimate = -1;
        if (status == KSM_OPTIMAL || status == KSM_INFEASIBLE) {
            const IisTestRecord record{int32_t(S), 1, int32_t(U), status};
            estimate = estimate_with(w, phase, c, &record, 1);
        }
        st.tests++;
        update_guess(w, phase, c, st, estimate);
        KSM_TRY(iis_log_progress(w, 0));
        if (check_limits(env, w->counter) != 0) break;
        if (tests >= budget) break;
    }
    if (tests == 0 && numeric > 0) {
        log_printf(env, "Numerical troubles encountered during IIS computation\n");
        out->numeric = 1;
    }
    out->tests = tests + numeric;
    out->undecided = undecided_count;
    return 0;
}

int iis_parallel_tests(IisWork *w, int32_t phase, double node_limit, int64_t budget,
                       IisSingleOutcome *out) {
    *out = IisSingleOutcome{};
    Env *env = w->env;
    const int32_t limit_int = iis_split_node_limit(node_limit);
    int32_t *set = nullptr;
    IisMemberCounts c{};
    KSM_TRY(open_tests(w, phase, limit_int, &set, &c));
    if (set == nullptr) return 0;
    const int32_t *confirmed = w->arrays.confirmed.data();
    double *scores = w->arrays.scores.data();
    const int32_t T = std::max(w->threads, 1);
    const int32_t width = 4 * T;
    int64_t split_max = c.constraints[1];
    EnvArray<int32_t> order;
    int32_t length = 0;
    KSM_TRY(iis_test_order(w, phase, &order, &length));
    out->ordered = length;
    const int32_t lim = int32_t(std::min<int64_t>(length, std::max<int64_t>(budget, 0)));
    if (lim < width) return 0;

    EnvArray<int32_t> status;
    EnvArray<double> nodes, work, loads;
    EnvArray<IisTestRecord> records;
    KSM_TRY(status.reserve_zeroed(env, lim));
    KSM_TRY(nodes.reserve_zeroed(env, lim));
    KSM_TRY(work.reserve_zeroed(env, lim));
    KSM_TRY(loads.reserve_zeroed(env, T));
    KSM_TRY(records.reserve(env, width));
    CallMutex lock;
    KSM_TRY(mutex_create(&lock.m));
    EnvRecords<IisWorker> workers;
    // The workers' copies count as test time spent making sub-models.
    const double copies_start = wall_clock();
    KSM_TRY(make_workers(w, &workers, T));
    const double copies = wall_clock() - copies_start;
    w->stats.times.build_seconds += copies;
    w->stats.times.test_seconds += copies;
    int32_t next = 0, batch_end = 0;
    for (int32_t t = 0; t < T; t++) {
        IisWorker &k = workers[t];
        k.order = order.data();
        k.status = status.data();
        k.nodes = nodes.data();
        k.work = work.data();
        k.membership = set;
        k.confirmed = confirmed;
        k.state = w;
        k.phase = phase;
        k.node_limit = node_limit;
        k.id = t;
        k.next = &next;
        k.batch_end = &batch_end;
        k.lock = lock.m;
    }

    SingleStats st;
    int32_t tests = 0, undecided_count = 0;
    while (next < lim) {
        const int32_t batch_start = batch_end;
        batch_end = std::min(batch_end + width, lim);
        next = batch_start;
        if (phase == 0 && c.constraints[1] < split_max) {
            KSM_TRY(iis_split_components(w, limit_int));
            iis_recount(w, &c);
            split_max = c.constraints[1];
        }
        const int64_t *before = c.phase(phase);
        const int64_t S = before[1], U = before[1] - before[0];
        maybe_reset(&st, S);
        const double work_start = counter_work(w->counter);
        KSM_TRY(run_batch(w, &workers, T));

        // The caller's work grows by the slowest thread's.
        const int32_t size = batch_end - batch_start;
        const double K = batch_work(work.data(), batch_start, batch_end, T, loads.data());
        if (w->counter != nullptr) work_counter_raise(w->counter, work_start + K);
        int32_t at_node_limit = 0;
        for (int32_t i = batch_start; i < batch_end; i++)
            if (status[i] == KSM_NODE_LIMIT) at_node_limit++;
        const WorkSample ws{K / size * (1.0 + double(at_node_limit) / size), size, at_node_limit};
        work_ring_add(&w->stats.par_ring, &ws, 1);

        // The merge, in index order.  Every test saw the set as it was at
        // the batch start: once one removal is taken, the other removals
        // of the batch are no longer known to be right and wait.
        int32_t record_count = 0;
        bool removed = false;
        for (int32_t i = batch_start; i < batch_end; i++) {
            const OrderedElement e = ordered_element(w, phase, order[i]);
            const int32_t s = status[i];
            if (s != KSM_NUMERIC) tests++;
            if (s == KSM_OPTIMAL || s == KSM_INFEASIBLE)
                records[record_count++] = {int32_t(S), 1, int32_t(U), s};
            if (s == KSM_INFEASIBLE) {
                if (!removed) {
                    removed = true;
                    remove_element(set, e);
                    if (phase == 0) {
                        w->nodes_seen = nodes[i];
                        KSM_TRY(iis_keep_usable_bounds(w));
                    }
                }
            } else if (s == KSM_OPTIMAL) {
                KSM_TRY(confirm_element(w, e));
                st.confirmations++;
            } else {
                undecided_count++;
                scores[e.position] += 1.0;
            }
            st.tests++;
        }
        iis_recount(w, &c);
        const int32_t estimate = estimate_with(w, phase, c, records.data(), record_count);
        update_guess(w, phase, c, st, estimate);
        KSM_TRY(iis_log_progress(w, 0));
        if (check_limits(env, w->counter) != 0) break;
    }
    out->tests = tests;
    out->undecided = undecided_count;
    return 0;
}
