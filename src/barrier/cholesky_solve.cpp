// Forward and backward solves with the supernodal factor over its task
// list, serial or on worker threads, and the product-form sweeps.
#include "barrier/cholesky_solve.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_pivoting.h"
#include "barrier/factor_workers_team.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

int32_t run_start(const int32_t *map, int32_t j) { return j + (map[j] < 0 ? map[j] : 0); }

int64_t triangle_size(int64_t w) { return w * (w + 1) / 2; }

template <typename T>
const T *panel_storage(const CholeskyFactor *f, int32_t p) {
    return reinterpret_cast<const T *>(f->col_values[p]);
}

// Storage row i >= w of a panel of width w.
template <typename T>
const T *storage_row(const T *st, int64_t w, int64_t i) {
    return st + triangle_size(w) + (i - w) * w;
}

// sum_{j < n} l[j] x[j] with the entries of l widened, four partial sums.
template <typename T>
double dot(const T *l, const double *x, int32_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        s0 += double(l[j]) * x[j];
        s1 += double(l[j + 1]) * x[j + 1];
        s2 += double(l[j + 2]) * x[j + 2];
        s3 += double(l[j + 3]) * x[j + 3];
    }
    for (; j < n; j++) s0 += double(l[j]) * x[j];
    return (s0 + s1) + (s2 + s3);
}

bool finished(const CholeskyFactor *f, int32_t p) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(f->panel_state[p])).load(std::memory_order_acquire) == -1;
}

void publish(CholeskyFactor *f, int32_t p) {
    std::atomic_ref<int32_t>(f->panel_state[p]).store(-1, std::memory_order_release);
}

// Waits until panel p has finished: spins, yielding from the 10000th wait.
void wait_for(const CholeskyFactor *f, int32_t p) {
    int32_t waits = 0;
    while (!finished(f, p)) {
        if (waits < 200001) waits++;
        spin_pause(waits >= 10000 ? 1 : 0);
    }
}

// The contribution of source panel q to the rows of the target panel
// [d, d + w): the run of q's rows from index g on that lie below d + w.
template <typename T>
void gather_from(const CholeskyFactor *f, int32_t q, int32_t g, int32_t d, int32_t w, double *x) {
    const int32_t wq = f->panel_map[q];
    const int32_t cq = f->col_count[q];
    const int32_t *rq = f->col_rows[q];
    const T *st = panel_storage<T>(f, q);
    if (g >= cq || rq[g] >= d + w) return;
    wait_for(f, q);
    const double *xq = x + q;
    for (int32_t k = g; k < cq && rq[k] < d + w; k++) x[rq[k]] -= dot(storage_row(st, wq, k), xq, wq);
}

template <typename T>
void forward_task(CholeskyFactor *f, int32_t a, int32_t b, double *x) {
    for (int32_t d = a; d < b; d += f->panel_map[d]) {
        const int32_t w = f->panel_map[d];
        const int32_t c = f->col_count[d];
        const int32_t *rows = f->col_rows[d];
        const T *st = panel_storage<T>(f, d);
        if (d == a && d + w == b) {
            // A task of one panel gathers every update into it: the
            // supernodes of its update list, then the earlier panels of its
            // own supernode.
            for (int32_t u = f->update_ptr[d]; u < f->update_ptr[d + 1]; u++) {
                const int32_t sn = f->update_src[u];
                const int32_t end = sn + f->supernode_map[sn];
                for (int32_t q = sn; q < end; q += f->panel_map[q])
                    gather_from<T>(f, q, f->update_row[u] - (q - sn), d, w, x);
            }
            for (int32_t q = run_start(f->supernode_map, d); q < d; q += f->panel_map[q])
                gather_from<T>(f, q, d - q, d, w, x);
        }
        if (f->panel_pivot != nullptr) {
            double old[CHOLESKY_PANEL_MAX];
            for (int32_t i = 0; i < w; i++) old[i] = x[f->panel_pivot[d + i]];
            std::memcpy(x + d, old, sizeof(double) * size_t(w));
        }
        for (int32_t i = 0; i < w; i++) {
            x[d + i] -= dot(st + triangle_size(i), x + d, i);
            if (f->diag[d + i] == 0.0 && f->diag_inv[d + i] == 0.0) x[d + i] = 0.0;
        }
        publish(f, d);
        // Rows below the block inside the task; those at b or beyond are
        // gathered by their own panels.
        for (int32_t k = w; k < c && rows[k] < b; k++) x[rows[k]] -= dot(storage_row(st, w, k), x + d, w);
    }
}

template <typename T>
void backward_task(CholeskyFactor *f, int32_t a, int32_t b, double *x) {
    for (int32_t d = run_start(f->panel_map, b - 1);; d = run_start(f->panel_map, d - 1)) {
        const int32_t w = f->panel_map[d];
        const int32_t c = f->col_count[d];
        const int32_t *rows = f->col_rows[d];
        const T *st = panel_storage<T>(f, d);
        // The rows below the block from the last one upward: rows inside the
        // task are final already; rows of another task's panel P once P has
        // finished.
        int32_t hi = c;
        while (hi > w) {
            const int32_t last = rows[hi - 1];
            int32_t lo = w;
            if (last >= b) {
                const int32_t p = run_start(f->panel_map, last);
                lo = hi - 1;
                while (lo > w && rows[lo - 1] >= p) lo--;
                wait_for(f, p);
            }
            for (int32_t k = lo; k < hi; k++) {
                const double xr = x[rows[k]];
                if (xr == 0.0) continue;
                const T *row = storage_row(st, w, k);
                for (int32_t j = 0; j < w; j++) x[d + j] -= double(row[j]) * xr;
            }
            hi = lo;
        }
        for (int32_t i = w - 1; i >= 0; i--) {
            double s = 0.0;
            for (int32_t j = i + 1; j < w; j++) s += double(st[triangle_size(j) + i]) * x[d + j];
            x[d + i] -= s;
        }
        if (f->panel_pivot != nullptr) {
            double old[CHOLESKY_PANEL_MAX];
            std::memcpy(old, x + d, sizeof(double) * size_t(w));
            for (int32_t i = 0; i < w; i++) x[f->panel_pivot[d + i]] = old[i];
        }
        publish(f, d);
        if (d <= a) break;
    }
}

// The arrays a solve reads; 10002 when one is missing, 10003 for a panel
// wider than the pivot buffer of a pivoting factor.
int check_solve(const Model *model, const CholeskyFactor *f, const double *x) {
    if (model == nullptr || f == nullptr) return ERR_NULL_ARGUMENT;
    if (f->dim < 0) return ERR_INVALID_ARGUMENT;
    if (f->dim == 0) return 0;
    if (x == nullptr || f->panel_map == nullptr || f->supernode_map == nullptr ||
        f->col_rows == nullptr || f->col_count == nullptr || f->col_values == nullptr ||
        f->diag == nullptr || f->diag_inv == nullptr || f->panel_state == nullptr ||
        f->update_ptr == nullptr)
        return ERR_NULL_ARGUMENT;
    if (f->update_ptr[f->dim] > 0 && (f->update_src == nullptr || f->update_row == nullptr))
        return ERR_NULL_ARGUMENT;
    if (f->panel_pivot != nullptr)
        for (int32_t j = 0; j < f->dim; j++)
            if (f->panel_map[j] > CHOLESKY_PANEL_MAX) return ERR_INVALID_ARGUMENT;
    return 0;
}

// The threads of a solve pass: the factor's solve count when it has one,
// never more than its factorization threads or its thread records.
int32_t solve_thread_count(const CholeskyFactor *f) {
    int32_t t = f->threads;
    if (f->solve_threads > 0 && f->solve_threads < t) t = f->solve_threads;
    return t < f->thread_work_count ? t : f->thread_work_count;
}

// Whether the pass runs the task list on worker threads (which claim the
// tasks under the lock).
bool threaded(const CholeskyFactor *f) {
    return solve_thread_count(f) > 1 && f->thread_work != nullptr && f->lock != nullptr &&
           f->task_count > 0 && f->task_start != nullptr && f->task_end != nullptr;
}

// Runs body on records 0 .. T-1, record 0 on the caller's thread: on the
// barrier's worker team when it has one, else on pool threads started and
// joined for this pass.  A record whose thread cannot be started gets
// status 10001; the others take its tasks.
void run_workers(Model *model, CholeskyFactor *f, double *x, void (*body)(void *)) {
    const int32_t t = solve_thread_count(f);
    for (int32_t i = 0; i < t; i++) {
        f->thread_work[i].factor = f;
        f->thread_work[i].vector = x;
        f->thread_work[i].started_task = nullptr;
    }
    // The barrier's team, once its factorization has made one, takes the
    // pass; otherwise pool threads are started for it.
    FactorTeam *team = factor_team_of(f);
    if (team != nullptr && factor_team_size(team) >= t) {
        factor_team_run(team, body, f->thread_work, t);
        return;
    }
    for (int32_t i = 1; i < t; i++) {
        FactorThreadWork *tw = &f->thread_work[i];
        tw->started_task = thread_create(model->env, body, tw);
        if (tw->started_task == nullptr) tw->status = ERR_OUT_OF_MEMORY;
    }
    body(&f->thread_work[0]);
    for (int32_t i = 1; i < t; i++) {
        FactorThreadWork *tw = &f->thread_work[i];
        if (tw->started_task != nullptr) thread_join(model->env, tw->started_task);
        tw->started_task = nullptr;
    }
}

void reset_states(CholeskyFactor *f) {
    for (int32_t j = 0; j < f->dim; j++) f->panel_state[j] = -3;
}

}  // namespace

void forward_solve_task(CholeskyFactor *f, int32_t start, int32_t end, double *x) {
    if (start >= end) return;
    if (f->single_precision)
        forward_task<float>(f, start, end, x);
    else
        forward_task<double>(f, start, end, x);
}

void backward_solve_task(CholeskyFactor *f, int32_t start, int32_t end, double *x) {
    if (start >= end) return;
    if (f->single_precision)
        backward_task<float>(f, start, end, x);
    else
        backward_task<double>(f, start, end, x);
}

void forward_solve_worker(void *arg) {
    FactorThreadWork *tw = static_cast<FactorThreadWork *>(arg);
    CholeskyFactor *f = tw->factor;
    for (;;) {
        mutex_lock(f->lock);
        const int32_t k = f->task_cursor++;
        mutex_unlock(f->lock);
        if (k >= f->task_count) break;
        forward_solve_task(f, f->task_start[k], f->task_end[k], tw->vector);
    }
}

void backward_solve_worker(void *arg) {
    FactorThreadWork *tw = static_cast<FactorThreadWork *>(arg);
    CholeskyFactor *f = tw->factor;
    for (;;) {
        mutex_lock(f->lock);
        const int32_t k = f->task_cursor--;
        mutex_unlock(f->lock);
        if (k < 1) break;
        backward_solve_task(f, f->task_start[k - 1], f->task_end[k - 1], tw->vector);
    }
}

int cholesky_forward_solve(Model *model, CholeskyFactor *f, double *x) {
    KSM_TRY(check_solve(model, f, x));
    if (f->dim == 0) return 0;
    reset_states(f);
    f->task_cursor = 0;
    if (threaded(f))
        run_workers(model, f, x, forward_solve_worker);
    else
        forward_solve_task(f, 0, f->dim, x);
    return 0;
}

int cholesky_backward_solve(Model *model, CholeskyFactor *f, double *x) {
    KSM_TRY(check_solve(model, f, x));
    if (f->dim == 0) return 0;
    reset_states(f);
    f->task_cursor = f->task_count;
    if (threaded(f))
        run_workers(model, f, x, backward_solve_worker);
    else
        backward_solve_task(f, 0, f->dim, x);
    return 0;
}

int cholesky_solve(Model *model, CholeskyFactor *f, const double *b, double *x) {
    KSM_TRY(check_solve(model, f, x));
    if (f->dim == 0) return 0;
    if (b == nullptr) return ERR_NULL_ARGUMENT;
    if (b != x) std::memmove(x, b, sizeof(double) * size_t(f->dim));
    KSM_TRY(cholesky_forward_solve(model, f, x));
    // A pivoting factor's D has 2x2 blocks, whose diag_inv entries are
    // not reciprocals.
    if (f->panel_pivot != nullptr)
        factor_block_diag_solve(f, x);
    else
        for (int32_t p = 0; p < f->dim; p++) x[p] *= f->diag_inv[p];
    return cholesky_backward_solve(model, f, x);
}

void product_form_forward(const CholeskyFactor *f, double *x) {
    if (f == nullptr || f->pf_count <= 0 || x == nullptr) return;
    for (int32_t u = 0; u < f->pf_count; u++) {
        double c = 0.0;
        for (int64_t e = f->pf_ptr[u]; e < f->pf_ptr[u + 1]; e++) {
            const int32_t q = f->pf_index[e];
            x[q] -= f->pf_p[e] * c;
            c += f->pf_beta[e] * x[q];
        }
    }
}

void product_form_backward(const CholeskyFactor *f, double *x) {
    if (f == nullptr || f->pf_count <= 0 || x == nullptr) return;
    for (int32_t u = f->pf_count - 1; u >= 0; u--) {
        double c = 0.0;
        for (int64_t e = f->pf_ptr[u + 1] - 1; e >= f->pf_ptr[u]; e--) {
            const int32_t q = f->pf_index[e];
            x[q] -= f->pf_beta[e] * c;
            c += f->pf_p[e] * x[q];
        }
    }
}
