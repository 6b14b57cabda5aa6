// The probing pass: the round's row selection, column scan and
// candidates, the thread count and the deterministic split, and the
// parallel run of the jobs with its merge (probe_driver.h).
#include "presolve/probing/probe_driver.h"

#include <atomic>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/probing/probe_driver_internal.h"
#include "presolve/probing/probe_workspace.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace {

// Chunks of a parallel split have at least this many candidates.
constexpr int32_t PROBE_MIN_CHUNK = 10;
constexpr int32_t PROBE_MAX_THREADS = 12;
// The jobs of a round that shares one job's budget.
constexpr int32_t PROBE_TEAM_JOBS = 8;
constexpr double PROBE_JOB_SCALE_POWER = 0.33;

// Puts back the scale saved by work_counter_push_scale, with its rate.
void restore_scale(WorkCounter *counter, double saved) {
    if (counter == nullptr || saved == WORK_NOTHING_SAVED) return;
    counter->scale = saved;
    counter->rate = saved * counter->kind_factor;
}

// Whether linking column j to target would close a cycle of the main
// workspace's links: the chain from target reaches j (or does not end
// within the column count, which only a cycle can cause).
bool link_closes_cycle(const ProbeWorkspace *ws, int32_t j, int32_t target) {
    int32_t v = target;
    for (int32_t steps = 0; steps <= ws->n_cols; steps++) {
        if (v == j) return true;
        if (v < 0 || v >= ws->n_cols || ws->links.col[v] < 0) return false;
        v = ws->links.col[v];
    }
    return true;
}

inline int32_t load_acquire(const int32_t &flag) {
    return std::atomic_ref<const int32_t>(flag).load(std::memory_order_acquire);
}

}  // namespace

int probe_worker_main(ProbeJob *job) {
    int rc = ERR_NULL_ARGUMENT;
    if (job->search != nullptr)
        rc = job->search(job->pm, job->ws, job->cands, job->n_cands, job->counter);
    job->result = rc;
    std::atomic_ref<int32_t>(job->done).store(1, std::memory_order_release);
    return rc;
}

int32_t probe_thread_count(int32_t n_cands, double ws_entries, double budget,
                           int32_t threads_available) {
    if (n_cands < 50 || double(n_cands) * ws_entries < 1e9 || budget < 2e9) return 1;
    if (threads_available > PROBE_MAX_THREADS) return PROBE_MAX_THREADS;
    return threads_available > 1 ? threads_available : 1;
}

int32_t probe_team_job_count(int32_t n_cands, double ws_entries) {
    if (n_cands < 50 * PROBE_TEAM_JOBS || double(n_cands) * ws_entries < 1e8) return 1;
    return PROBE_TEAM_JOBS;
}

double probe_team_job_budget(double budget, int32_t T) {
    if (T <= 1) return budget;
    return budget * std::pow(double(T), PROBE_JOB_SCALE_POWER) / double(T);
}

int32_t probe_split_candidates(int32_t n, const double *weight, int32_t threads, int32_t *start) {
    double total = 0.0;
    for (int32_t i = 0; i < n; i++) total += weight[i];
    for (int32_t T = threads; T >= 2; T--) {
        start[0] = 0;
        int32_t pos = 0;
        double running = 0.0;
        bool ok = true;
        for (int32_t k = 1; k <= T && ok; k++) {
            if (k == T) {
                // The last chunk takes what is left, so that no candidate
                // (row candidates included) falls outside the split.
                pos = n;
            } else {
                const double limit = double(k) * total / double(T) + 1e-10;
                while (pos < n && running + weight[pos] <= limit) running += weight[pos++];
            }
            start[k] = pos;
            if (start[k] - start[k - 1] < PROBE_MIN_CHUNK) ok = false;
        }
        if (ok) return T;
    }
    start[0] = 0;
    start[1] = n;
    return 1;
}

int probe_select_rows(Env *env, PresolveModel *pm, int restricted, ProbeSelection *sel,
                      WorkCounter *counter) {
    const int32_t m = pm->num_rows, n = pm->num_cols;
    KSM_TRY(sel->row_map.reserve(env, m > 0 ? m : 1));
    KSM_TRY(sel->sel_rows.reserve(env, m > 0 ? m : 1));
    KSM_TRY(sel->col_count.reserve_zeroed(env, n > 0 ? n : 1));
    int32_t *row_map = sel->row_map.data(), *sel_rows = sel->sel_rows.data();
    int32_t *count = sel->col_count.data();
    for (int32_t j = 0; j < n; j++) count[j] = 0;
    sel->n_sel = 0;
    for (int32_t r = 0; r < m; r++) {
        row_map[r] = -1;
        if (pm->row_len[r] <= 0) continue;
        bool take = true;
        if (restricted) {
            take = pm->row_sense[r] == '=' || pm->row_min_inf[r] == 1 || pm->row_min_inf[r] == 2;
            if (!take && pm->row_min_inf[r] == 0) {
                double amax = 0.0;
                for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
                    if (e->column < 0) continue;
                    work_counter_charge(counter, 3.0);
                    amax = std::fmax(amax, std::fabs(e->value));
                }
                take = 5.0 * amax > -pm->row_min_gap[r];
            }
            work_counter_charge(counter, 7.0);
        } else {
            work_counter_charge(counter, 2.0);
        }
        if (!take) continue;
        row_map[r] = sel->n_sel;
        sel_rows[sel->n_sel++] = r;
        if (!restricted) continue;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            work_counter_charge(counter, 4.0);
            count[e->column]++;
        }
    }
    if (!restricted) {
        for (int32_t j = 0; j < n; j++) count[j] = pm->col_len[j] > 0 ? pm->col_len[j] : 0;
        work_counter_charge(counter, 2.0 * n);
    }
    return 0;
}

int probe_scan_columns(Env *env, PresolveModel *pm, const ProbeSelection *sel,
                       ProbeCandidates *cands, WorkCounter *counter) {
    const int32_t m = pm->num_rows, n = pm->num_cols;
    const int64_t room = int64_t(m) + int64_t(n) + 1;
    KSM_TRY(cands->code.reserve(env, room));
    KSM_TRY(cands->weight.reserve(env, room));
    const double inf = presolve_inf_bound(env);
    const double ftol = env->pv.FeasibilityTol;
    const int32_t *count = sel->col_count.data();
    cands->n = 0;
    cands->S = 0.0;
    cands->W = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (count[j] <= 0 || pm->col_len[j] < 0) continue;
        work_counter_charge(counter, 4.0);
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        if (ub - lb < 1e-10) {
            if (lb > ub + ftol) {
                pm->infeas.col = j;
                return KSM_INFEASIBLE;
            }
            KSM_TRY(presolve_fix_col_with_q(env, pm, j, lb, inf, 1));
            continue;
        }
        cands->S += count[j];
        if (pm->col_type != nullptr && pm->col_type[j] == 'B') {
            cands->code[cands->n] = j;
            cands->weight[cands->n] = count[j];
            cands->n++;
            cands->W += count[j];
        }
    }
    cands->n_cols = cands->n;
    return 0;
}

void probe_add_row_candidates(PresolveModel *pm, const ProbeSelection *sel,
                              int32_t n_cols_total, ProbeCandidates *cands, WorkCounter *counter) {
    for (int32_t i = 0; i < sel->n_sel; i++) {
        const int32_t r = sel->sel_rows[i];
        const int32_t len = pm->row_len[r];
        if (pm->row_sense[r] != '<' || len < 2 || len > 100 || pm->row_min_inf[r] != 0) continue;
        const double gap = pm->row_min_gap[r];
        bool ok = true;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr && ok; e = e->next_in_row) {
            if (e->column < 0) continue;
            work_counter_charge(counter, 4.0);
            const bool continuous = pm->col_type == nullptr || pm->col_type[e->column] == 'C';
            ok = !continuous && std::fabs(e->value) + gap >= -1e-10;
        }
        if (!ok) continue;
        cands->code[cands->n] = n_cols_total + i;
        cands->weight[cands->n] = len;
        cands->n++;
    }
}

namespace {

// The jobs one thread runs: jobs first, first + step, ... below T, in
// order; `done` is set (release) once the last of them has finished.
struct ProbeLane {
    ProbeJob *jobs;
    int32_t first;
    int32_t step;
    int32_t T;
    int32_t done;  // accessed atomically
};

void probe_lane_entry(void *arg) {
    ProbeLane *lane = static_cast<ProbeLane *>(arg);
    for (int32_t t = lane->first; t < lane->T; t += lane->step) probe_worker_main(&lane->jobs[t]);
    std::atomic_ref<int32_t>(lane->done).store(1, std::memory_order_release);
}

// The lanes' thread handles and records, zeroed; 0 or 10001.
int reserve_lanes(Env *env, EnvArray<PoolTask *> *handles, EnvArray<ProbeLane> *lanes,
                  int32_t P) {
    KSM_TRY(handles->reserve_zeroed(env, P));
    return lanes->reserve_zeroed(env, P);
}

}  // namespace

int probe_run_jobs(Env *env, PresolveModel *pm, ProbeJob *jobs, int32_t T, int32_t threads,
                   ProbeSearchFn search) {
    int rc = 0;
    WorkCounter *main_counter = jobs[0].counter;
    double saved_scale = WORK_NOTHING_SAVED;
    // The scale follows the number of jobs, not of threads, so that the
    // work charged does not depend on the thread setting.
    if (main_counter != nullptr)
        work_counter_push_scale(main_counter, std::pow(double(T), PROBE_JOB_SCALE_POWER),
                                &saved_scale);
    const int32_t P = threads < 1 ? 1 : threads > T ? T : threads;
    EnvArray<PoolTask *> handles;
    EnvArray<ProbeLane> lanes;
    rc = reserve_lanes(env, &handles, &lanes, P);
    if (rc != 0) {
        restore_scale(main_counter, saved_scale);
        return rc;
    }
    for (int32_t t = 0; t < T; t++) {
        ProbeJob *job = &jobs[t];
        job->pm = pm;
        job->search = search;
        job->done = 0;
        job->result = 0;
        if (t == 0) continue;
        // Each job charges a private copy taken before any job runs, so
        // that its count does not depend on which thread ran it after what.
        if (main_counter != nullptr) {
            work_counter_copy(&job->own_counter, main_counter);
            job->counter = &job->own_counter;
        } else {
            job->counter = nullptr;
        }
    }
    for (int32_t i = 0; i < P; i++) lanes[i] = ProbeLane{jobs, i, P, T, 0};
    for (int32_t i = 1; i < P; i++) {
        handles[i] = thread_create(env, probe_lane_entry, &lanes[i]);
        if (handles[i] == nullptr) {
            // Not started: its jobs fail, and nothing waits for them.
            for (int32_t t = i; t < T; t += P) jobs[t].result = ERR_OUT_OF_MEMORY;
        }
    }
    probe_lane_entry(&lanes[0]);

    // Every started lane is joined, also after a failure of the progress
    // line: a worker still reads the working model and its workspaces.
    int log_rc = 0;
    const double interval = env->pv.DisplayInterval;
    for (int32_t i = 1; i < P; i++) {
        if (handles[i] == nullptr) continue;
        int64_t spins = 0;
        double waited = 0.0;
        while (!load_acquire(lanes[i].done)) {
            if (spins > SPIN_WAIT_SLEEP_FROM) {
                sleep_us(1000.0);
                waited += 0.001;
                if (waited >= interval) {
                    if (log_rc == 0) {
                        timer_snapshot(&pm->clock.timer, pm->work);
                        log_rc = presolve_log_progress(env, pm);
                    }
                    waited = 0.0;
                } else {
                    poll_user_callback(env, nullptr);
                }
            } else {
                spins++;
                if (spins % 10000 == 0) poll_user_callback(env, nullptr);
                spin_pause(spins >= SPIN_WAIT_YIELD_FROM);
            }
        }
        thread_join(env, handles[i]);
        handles[i] = nullptr;
    }
    if (main_counter != nullptr)
        for (int32_t t = 1; t < T; t++) work_counter_raise(main_counter, jobs[t].own_counter.work);
    for (int32_t t = 0; t < T && rc == 0; t++) rc = jobs[t].result;
    restore_scale(main_counter, saved_scale);
    KSM_TRY(rc);
    return log_rc;
}

void probe_merge_jobs(ProbeJob *jobs, int32_t T) {
    ProbeWorkspace *ws = jobs[0].ws;
    for (int32_t t = 1; t < T; t++) {
        const ProbeWorkspace *w = jobs[t].ws;
        ws->impl.count += w->impl.count;
        ws->found.tightened += w->found.tightened;
        ws->found.tightened_bin += w->found.tightened_bin;
        ws->found.gub_eq += w->found.gub_eq;
        ws->links.count += w->links.count;
        if (w->stopped) ws->stopped = 1;
        for (int32_t j = 0; j < ws->n_cols; j++) {
            if (w->lb[j] > ws->lb[j]) ws->lb[j] = w->lb[j];
            if (w->ub[j] < ws->ub[j]) ws->ub[j] = w->ub[j];
        }
        for (int32_t i = 0; i < ws->n_sel_rows; i++)
            if (w->row_sense[i] == '=') ws->row_sense[i] = '=';
    }
    if (ws->links.count <= 0) return;
    for (int32_t t = 1; t < T; t++) {
        const ProbeWorkspace *w = jobs[t].ws;
        if (w->links.count <= 0) continue;
        for (int32_t j = 0; j < ws->n_cols; j++) {
            if (ws->links.col[j] >= 0 || w->links.col[j] < 0) continue;
            // Links of one job never form a cycle (a link points to a
            // column not linked at the time), but links of two jobs may
            // (x_j by x_u in one, x_u by x_j in another): substituting both
            // would lose the pair, so a link that closes a cycle is left.
            if (link_closes_cycle(ws, j, w->links.col[j])) continue;
            ws->links.col[j] = w->links.col[j];
            ws->links.slope[j] = w->links.slope[j];
            ws->links.offset[j] = w->links.offset[j];
        }
    }
}
