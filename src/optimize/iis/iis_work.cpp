// The working state of one MIP-based IIS computation.
#include "optimize/iis/iis_work.h"

#include <atomic>

#include "model/model.h"
#include "model/nl_store.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

// Sets up the record that the routines of one IIS computation share, clears its statistics between
// phases and sums its test times. iis_work_make has to run first, since the other routines read or
// add to what it initialises. The observer that receives the times lives outside the record, in
// one atomic pair shared by the whole process.
struct TimesObserver {
    std::atomic<IisTimesObserver> call{nullptr};
    std::atomic<void *> data{nullptr};
};

TimesObserver &times_observer() {
    static TimesObserver observer;
    return observer;
}

void cache_clear(IisEstimateCache *c) {
    c->removed_entries = 0;
    c->lower = -1;
    c->upper = -1;
    c->bracket[0] = c->bracket[1] = -1;
    c->loglik[0] = c->loglik[1] = 0.0;
    c->slope[0] = c->slope[1] = 0.0;
}

}  // namespace

int iis_work_make(Model *model, WorkCounter *counter, IisWork *w) {
    Env *env = model->env;
    w->model = model;
    w->env = env;
    w->counter = counter;
    w->counts = iis_element_counts(model);
    w->threads = get_thread_count(env);
    // Keeps the divisor 4 * threads of the ring capacity below from being zero.
    if (w->threads < 1) w->threads = 1;
    w->check_level = env->pv.KEST_PAR_IISCHECK;
    w->last_line = -1;
    w->last_components = 0;
    w->nodes_initial = 0.0;
    w->nodes_seen = 0.0;
    const int64_t N = w->counts.total;
    IisArrays &a = w->arrays;
    KSM_TRY(a.candidate.reserve_zeroed(env, N));
    KSM_TRY(a.forced.reserve_zeroed(env, N));
    KSM_TRY(a.confirmed.reserve_zeroed(env, N));
    KSM_TRY(a.scores.reserve_zeroed(env, N));
    if (w->check_level > 0) KSM_TRY(a.backup.reserve_zeroed(env, N));
    if (get_num_nl_constrs(model) > 0) KSM_TRY(a.nl_marks.reserve_zeroed(env, w->counts.n));
    IisStats &s = w->stats;
    s.times = IisTestTimes{};
    KSM_TRY(s.history.entries.reserve_zeroed(env, IIS_HISTORY_CAPACITY));
    s.history.last = -1;
    s.history.wrapped = 0;
    cache_clear(&s.cache);
    work_ring_init(&s.seq_ring, 20);
    // Integer division decides: one thread gives 20 / 4 = 5 and so capacity 5, two threads give 20
    // / 8 = 2 and so capacity 2, as does any higher count.
    work_ring_init(&s.par_ring, 20 / (4 * w->threads) >= 3 ? 5 : 2);
    s.guesses[0] = s.guesses[1] = -1;
    return 0;
}

int32_t *iis_current_set(const IisWork *w) {
    const IisResult *r = w->model->iis_result;
    return r != nullptr ? r->membership : nullptr;
}

// The times, both work rings and the other phase's guess carry over. Old history entries stay in
// memory, but last = -1 marks them as not held.
void iis_stats_phase_reset(IisWork *w, int32_t phase) {
    w->stats.history.last = -1;
    w->stats.history.wrapped = 0;
    cache_clear(&w->stats.cache);
    w->stats.guesses[phase] = -1;
}

void iis_times_add(IisTestTimes *times, const IisSubsetOutcome *out) {
    times->build_seconds += out->build_seconds;
    times->test_seconds += out->seconds;
    times->tests++;
}

void iis_set_times_observer(IisTimesObserver observer, void *data) {
    TimesObserver &o = times_observer();
    // Stored before the callback, because iis_report_times loads them in the opposite order: a
    // report that sees a newly set callback also sees its data.
    o.data.store(data);
    o.call.store(observer);
}

void iis_report_times(const IisWork *w) {
    TimesObserver &o = times_observer();
    const IisTimesObserver call = o.call.load();
    if (call != nullptr) call(&w->stats.times, o.data.load());
}
