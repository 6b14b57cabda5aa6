// The Jacobi-preconditioned conjugate residual solve of the normal
// equations on the factor's threads: the per-thread record and body, the
// products with the normal matrix, the reductions in thread order, the
// partition of rows and columns by nonzeros, and the driver.
#include "barrier/iterative_solve.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "barrier/barrier_products.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/sync_barrier.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// One thread's view of the solve.  The vectors, the partitions, the
// partial sums, the accumulators, the scratch vector, the iteration index
// and the stop flag are shared by all threads; each thread writes only its
// own slices, its own partial sum and its own accumulator, and thread 0
// alone writes the iteration index and the stop flag.
struct IterativeThread {
    Model *model;
    BarrierWork *bw;
    PoolTask *task;  // null for thread 0, which runs on the caller
    SyncBarrier *barrier;
    WorkCounter *counter;  // the caller's; used by thread 0 only
    int32_t t;
    int32_t T;
    int32_t mode;
    double *x, *b, *r, *p, *z, *q, *e, *P;
    int64_t *iteration;
    const int32_t *row_bounds;
    const int32_t *col_bounds;
    double *partial;  // two arrays of T partial sums, taken in turn by the dot products
    double *acc;
    double *scratch;
    double tol;
    double iter_work;
    int64_t cap;
    int32_t *stop;
};

// Rows floor(m t / T) .. floor(m (t + 1) / T) - 1: thread t's slice by count.
void count_slice(int32_t m, int32_t t, int32_t T, int32_t *lo, int32_t *hi) {
    *lo = int32_t(int64_t(m) * t / T);
    *hi = int32_t(int64_t(m) * (t + 1) / T);
}

int64_t matrix_nonzeros(const ModelData *md) {
    int64_t nz = 0;
    for (int32_t j = 0; j < md->num_vars; j++) nz += md->matrix.col_len[j];
    return nz;
}

// Splits units of the given nonzero counts (unit u covers items first[u] ..
// first[u + 1] - 1) into T ranges: bound t is the first item whose unit
// would take the running count past floor(nz t / T).  Returns the most
// nonzeros of a range.
template <typename UnitEnd, typename UnitLen>
int64_t split_by_nonzeros(int32_t items, int64_t nz, int32_t T, UnitEnd unit_end, UnitLen unit_len,
                          int32_t *bounds) {
    bounds[0] = 0;
    int32_t i = 0;
    int64_t run = 0, at_bound = 0, largest = 0;
    for (int32_t t = 1; t <= T; t++) {
        const int64_t target = nz * t / T;
        while (i < items) {
            const int32_t end = unit_end(i);
            const int64_t len = unit_len(i, end);
            if (run + len > target) break;
            run += len;
            i = end;
        }
        bounds[t] = i;
        largest = std::max(largest, run - at_bound);
        at_bound = run;
    }
    return largest;
}

// The checks of the solve's input: 0, 10002 or 10003.
int check_input(const Model *model, const BarrierWork *bw, const CholeskyFactor *factor,
                const double *dx, const double *dy, const double *r_d, const double *r_p) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr || bw == nullptr ||
        factor == nullptr || dx == nullptr || r_d == nullptr)
        return ERR_NULL_ARGUMENT;
    const ModelData *md = model->data;
    const LinearMatrix &a = md->matrix;
    const int32_t m = md->num_constrs, n = md->num_vars, nb = bw->cone_vars;
    // Arrays of length 0 (no rows, no nonzeros) are null.
    const bool rows = m > 0, entries = matrix_nonzeros(md) > 0;
    if (a.col_beg == nullptr || a.col_len == nullptr || bw->scaling.theta == nullptr ||
        bw->iter_solve.scratch == nullptr ||
        (rows && (dy == nullptr || r_p == nullptr || a.row_beg == nullptr ||
                  a.row_end == nullptr || md->lin.sense == nullptr)) ||
        (entries && (a.row_ind == nullptr || a.coef == nullptr || a.row_col == nullptr ||
                     a.row_coef == nullptr)))
        return ERR_NULL_ARGUMENT;
    if (factor->threads < 1 || m < 0 || n < 0 || bw->rows != m || bw->cols != n || nb < 0 || nb > n)
        return ERR_INVALID_ARGUMENT;
    // The row-wise copy holds the entries of the columns: the row ranges of
    // the partition then end at m.
    int64_t row_nz = 0;
    for (int32_t i = 0; i < m; i++) {
        if (a.row_end[i] < a.row_beg[i]) return ERR_INVALID_ARGUMENT;
        row_nz += a.row_end[i] - a.row_beg[i];
    }
    if (row_nz != matrix_nonzeros(md)) return ERR_INVALID_ARGUMENT;
    if (nb > 0) {
        if (bw->cone.of == nullptr || bw->iter_solve.cone_vec == nullptr || bw->cone.val == nullptr)
            return ERR_NULL_ARGUMENT;
        // Each cone's columns consecutive, the cones in column order.
        for (int32_t j = 0; j < nb; j++) {
            const int32_t c = bw->cone.of[j];
            if (c < 0 || c >= bw->cones || (j > 0 && c < bw->cone.of[j - 1]))
                return ERR_INVALID_ARGUMENT;
        }
    }
    return 0;
}

// The largest value of an int64 count, which the cumulative count keeps
// once reached.
int64_t saturating_add(int64_t total, int64_t k) {
    const int64_t top = std::numeric_limits<int64_t>::max();
    return total > top - k ? top : total + k;
}

}  // namespace

void iterative_jacobi_diag(const Model *model, const BarrierWork *bw, double *P) {
    const ModelData *md = model->data;
    const int32_t m = md->num_constrs, n = md->num_vars;
    const double *theta = bw->scaling.theta;
    for (int32_t i = 0; i < m; i++) P[i] = md->lin.sense[i] == '=' ? 0.0 : theta[n + i];
    const LinearMatrix &a = md->matrix;
    for (int32_t j = 0; j < n; j++)
        for (int64_t k = a.col_beg[j], e = a.col_beg[j] + a.col_len[j]; k < e; k++)
            P[a.row_ind[k]] += a.coef[k] * a.coef[k] * theta[j];
    for (int32_t i = 0; i < m; i++) P[i] = P[i] >= 1e-30 ? 1.0 / P[i] : 1.0;
}

void iterative_partition(const Model *model, const BarrierWork *bw, int32_t T, int32_t *row_bounds,
                         int32_t *col_bounds, double *largest) {
    const ModelData *md = model->data;
    const LinearMatrix &a = md->matrix;
    const int32_t m = md->num_constrs, n = md->num_vars, nb = bw->cone_vars;
    const int64_t nz = matrix_nonzeros(md);
    const int64_t rows = split_by_nonzeros(
        m, nz, T, [](int32_t i) { return i + 1; },
        [&a](int32_t i, int32_t) { return int64_t(a.row_end[i] - a.row_beg[i]); }, row_bounds);
    // A cone is one unit: its columns stay in one range.
    auto col_end = [bw, nb](int32_t j) {
        if (j >= nb) return j + 1;
        int32_t k = j + 1;
        while (k < nb && bw->cone.of[k] == bw->cone.of[j]) k++;
        return k;
    };
    auto col_len = [&a](int32_t j, int32_t end) {
        int64_t len = 0;
        for (int32_t k = j; k < end; k++) len += a.col_len[k];
        return len;
    };
    const int64_t cols = split_by_nonzeros(n, nz, T, col_end, col_len, col_bounds);
    *largest = double(std::max(rows, cols));
}

double parallel_dot(int32_t length, const double *v, const double *w, const double *weights,
                    int32_t t, int32_t T, SyncBarrier *barrier, double *partial) {
    int32_t lo = 0, hi = 0;
    count_slice(length, t, T, &lo, &hi);
    double s = 0.0;
    if (weights != nullptr)
        for (int32_t i = lo; i < hi; i++) s += v[i] * weights[i] * w[i];
    else
        for (int32_t i = lo; i < hi; i++) s += v[i] * w[i];
    partial[t] = s;
    sync_barrier_wait(barrier);
    double total = 0.0;
    for (int32_t k = 0; k < T; k++) total += partial[k];
    return total;
}

void normal_matvec(const Model *model, int32_t mode, const BarrierWork *bw, const double *v,
                   double *y, int32_t t, int32_t T, const int32_t *row_bounds,
                   const int32_t *col_bounds, SyncBarrier *barrier, double *acc, double *scratch) {
    const ModelData *md = model->data;
    const LinearMatrix &a = md->matrix;
    const int32_t m = md->num_constrs, n = md->num_vars, nb = bw->cone_vars;
    const char *sense = md->lin.sense;
    const double *theta = bw->scaling.theta;
    const double *uniform = bw->lp.col_coef;
    const int64_t *beg = a.col_beg;
    const int32_t *len = a.col_len;
    const int32_t *ind = a.row_ind;
    const double *val = a.coef;
    const int32_t c0 = col_bounds[t], c1 = col_bounds[t + 1];
    int32_t lo = 0, hi = 0;
    count_slice(m, t, T, &lo, &hi);

    if (mode == 1) {
        for (int32_t i = lo; i < hi; i++) y[i] = sense[i] == '=' ? 0.0 : theta[n + i] * v[i];
        sync_barrier_wait(barrier);
        double *sum = t == 0 ? y : acc + int64_t(m) * (t - 1);
        // The cone columns of the range: their products with v, the cone
        // operator on them, then the scatter.
        const int32_t ce = std::min(c1, nb);
        for (int32_t j = c0; j < ce; j++) {
            double s = 0.0;
            for (int64_t k = beg[j], e = beg[j] + len[j]; k < e; k++) s += val[k] * v[ind[k]];
            scratch[j] = s;
        }
        if (c0 < ce) barrier_scale_grouped(bw, c0, ce, scratch);
        for (int32_t j = c0; j < ce; j++) {
            const double wj = scratch[j];
            for (int64_t k = beg[j], e = beg[j] + len[j]; k < e; k++) sum[ind[k]] += val[k] * wj;
        }
        for (int32_t j = std::max(c0, nb); j < c1; j++) {
            const double u = uniform != nullptr ? uniform[j] : 0.0;
            const int64_t b0 = beg[j], b1 = beg[j] + len[j];
            if (u != 0.0) {
                double s = 0.0;
                for (int64_t k = b0; k < b1; k++) s += v[ind[k]];
                const double f = u * theta[j] * (u * s);
                for (int64_t k = b0; k < b1; k++) sum[ind[k]] += f;
            } else {
                double s = 0.0;
                for (int64_t k = b0; k < b1; k++) s += val[k] * v[ind[k]];
                const double f = theta[j] * s;
                for (int64_t k = b0; k < b1; k++) sum[ind[k]] += val[k] * f;
            }
        }
        sync_barrier_wait(barrier);
        // The accumulators of threads 1 .. T - 1 into y, two at a time, in
        // thread order, and cleared for the next product.
        for (int32_t s = 0; s < T - 1; s += 2) {
            double *a0 = acc + int64_t(m) * s;
            if (s + 1 < T - 1) {
                double *a1 = a0 + m;
                for (int32_t i = lo; i < hi; i++) {
                    y[i] += a0[i] + a1[i];
                    a0[i] = 0.0;
                    a1[i] = 0.0;
                }
            } else {
                for (int32_t i = lo; i < hi; i++) {
                    y[i] += a0[i];
                    a0[i] = 0.0;
                }
            }
        }
        sync_barrier_wait(barrier);
        return;
    }

    for (int32_t j = c0; j < c1; j++) {
        const double u = uniform != nullptr ? uniform[j] : 0.0;
        double s = 0.0;
        if (u != 0.0) {
            for (int64_t k = beg[j], e = beg[j] + len[j]; k < e; k++) s += v[ind[k]];
            s *= u;
        } else {
            for (int64_t k = beg[j], e = beg[j] + len[j]; k < e; k++) s += val[k] * v[ind[k]];
        }
        scratch[j] = theta[j] * s;
    }
    sync_barrier_wait(barrier);
    const int64_t *rb = a.row_beg;
    const int64_t *re = a.row_end;
    const int32_t *rc = a.row_col;
    const double *rv = a.row_coef;
    for (int32_t i = row_bounds[t]; i < row_bounds[t + 1]; i++) {
        double s = sense[i] == '=' ? 0.0 : theta[n + i] * v[i];
        for (int64_t k = rb[i]; k < re[i]; k++) s += rv[k] * scratch[rc[k]];
        y[i] = s;
    }
    sync_barrier_wait(barrier);
}

void iterative_worker(void *arg) {
    IterativeThread *w = static_cast<IterativeThread *>(arg);
    if (spin_wait_nonzero(&w->bw->iter_solve.start) < 0) return;
    const Model *model = w->model;
    const BarrierWork *bw = w->bw;
    const int32_t t = w->t, T = w->T, mode = w->mode;
    const int32_t m = model->data->num_constrs;
    SyncBarrier *barrier = w->barrier;
    double *x = w->x, *b = w->b, *r = w->r, *p = w->p, *z = w->z, *q = w->q, *e = w->e;
    const double *P = w->P;
    int32_t lo = 0, hi = 0;
    count_slice(m, t, T, &lo, &hi);
    if (t > 0 && mode == 1)
        std::memset(w->acc + int64_t(m) * (t - 1), 0, sizeof(double) * size_t(m));
    auto matvec = [&](const double *v, double *y) {
        normal_matvec(model, mode, bw, v, y, t, T, w->row_bounds, w->col_bounds, barrier, w->acc,
                      w->scratch);
    };
    // The dot products take the two partial arrays in turn: every thread
    // makes the same calls in the same order, and a thread writes an array
    // again only after the meeting of the call between, which the others
    // reach once they have read it.
    int64_t dots = 0;
    auto dot = [&](const double *v, const double *u, const double *weights) {
        double *partial = w->partial + (dots++ % 2) * T;
        return parallel_dot(m, v, u, weights, t, T, barrier, partial);
    };

    // The residual of the start point, its preconditioned form z, e = K z,
    // the direction p = z and q = K p.
    matvec(x, r);
    for (int32_t i = lo; i < hi; i++) r[i] = b[i] - r[i];
    sync_barrier_wait(barrier);
    for (int32_t i = lo; i < hi; i++) z[i] = P[i] * r[i];
    sync_barrier_wait(barrier);
    matvec(z, e);
    double rho = dot(e, z, nullptr);
    sync_barrier_wait(barrier);
    for (int32_t i = lo; i < hi; i++) p[i] = z[i];
    sync_barrier_wait(barrier);
    matvec(p, q);

    int64_t i = 0;
    for (; i < w->cap; i++) {
        // Thread 0 set the flag before the barrier of the last reduction,
        // so every thread reads the same value here.
        if (*w->stop != 0) break;
        if (t == 0) *w->iteration = i;
        sync_barrier_wait(barrier);
        if (t == 0) {
            Env *env = model->env;
            poll_user_callback(env, nullptr);
            const int limit = check_limits(env, w->counter);
            if (limit != 0) *w->stop = limit;
        }
        const double sigma = dot(q, q, P);
        if (sigma == 0.0) break;
        const double alpha = rho / sigma;
        for (int32_t k = lo; k < hi; k++) {
            x[k] += alpha * p[k];
            r[k] -= alpha * q[k];
        }
        const double gamma = dot(r, r, nullptr);
        if (i >= 3 && std::sqrt(gamma) < w->tol) break;
        for (int32_t k = lo; k < hi; k++) z[k] = P[k] * r[k];
        sync_barrier_wait(barrier);
        matvec(z, e);
        const double rho_next = dot(e, z, nullptr);
        if (rho_next == 0.0) break;
        const double beta = rho_next / rho;
        for (int32_t k = lo; k < hi; k++) {
            p[k] = z[k] + beta * p[k];
            q[k] = e[k] + beta * q[k];
        }
        rho = rho_next;
    }
    if (t == 0) work_counter_charge(w->counter, double(i + 3) * w->iter_work);
}

int barrier_iterative_solve(Model *model, BarrierWork *bw, const CholeskyFactor *factor,
                            double *dx, double *dy, const double *r_d, const double *r_p,
                            WorkCounter *counter) {
    KSM_TRY(check_input(model, bw, factor, dx, dy, r_d, r_p));
    Env *env = model->env;
    const ModelData *md = model->data;
    const int32_t m = md->num_constrs, n = md->num_vars, nb = bw->cone_vars;
    const int32_t T = factor->threads;
    const int64_t nz = matrix_nonzeros(md);
    std::fill(dx, dx + (int64_t(n) + m), 0.0);
    std::fill(dy, dy + m, 0.0);

    const int32_t mode = nb > 0 || double(nz) > 2.0 * double(m) * double(T) ? 1 : 2;
    const size_t mm = size_t(std::max(m, 1));
    const int64_t acc_len = mode == 1 ? int64_t(m) * (T - 1) : 0;
    double *vectors = static_cast<double *>(env_malloc(env, sizeof(double) * 8 * mm));
    double *acc = nullptr;
    if (acc_len > 0) acc = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(acc_len)));
    int32_t *bounds = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * 2 * size_t(T + 1)));
    double *partial = static_cast<double *>(env_malloc(env, sizeof(double) * 2 * size_t(T)));
    IterativeThread *rec =
        static_cast<IterativeThread *>(env_calloc(env, size_t(T), sizeof(IterativeThread)));
    SyncBarrier *barrier = nullptr;
    int64_t iteration = 0;
    int32_t stop = 0;
    int rc = 0;
    if (vectors == nullptr || (acc_len > 0 && acc == nullptr) || bounds == nullptr ||
        partial == nullptr || rec == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto done;
    }
    rc = sync_barrier_create(env, T, &barrier);
    if (rc != 0) goto done;
    {
        double *x = vectors, *b = vectors + mm, *r = vectors + 2 * mm, *p = vectors + 3 * mm;
        double *z = vectors + 4 * mm, *q = vectors + 5 * mm;
        double *e = vectors + 6 * mm, *P = vectors + 7 * mm;
        double *scratch = bw->iter_solve.scratch;
        int32_t *row_bounds = bounds, *col_bounds = bounds + (T + 1);
        iterative_jacobi_diag(model, bw, P);

        // b = [A I_s] Theta r_d + r_p.
        std::copy(r_d, r_d + (int64_t(n) + m), scratch);
        if (nb > 0) barrier_scale_grouped(bw, 0, nb, scratch);
        for (int64_t j = nb; j < int64_t(n) + m; j++) scratch[j] *= bw->scaling.theta[j];
        barrier_row_product(model, bw, scratch, b, counter);
        for (int32_t i = 0; i < m; i++) b[i] += r_p[i];

        uint64_t state = static_cast<uint64_t>(model->run.seed);
        for (int32_t i = 0; i < m; i++) x[i] = 1e-8 * random_double(&state);
        model->run.seed = static_cast<int64_t>(state);

        double bnorm = 0.0;
        for (int32_t i = 0; i < m; i++) bnorm += b[i] * b[i];
        bnorm = std::sqrt(bnorm);
        double tol = 0.0;
        if (bw->iter == -1)
            tol = 0.01 * bnorm > 1.0 ? 0.01 * bnorm : 1.0;
        else
            tol = std::max(0.1 * bw->iter_solve.residual_norm, 1e-8);

        work_counter_charge(counter, 8.0 * double(nz) + 6.0 * m);
        double largest = 0.0;
        iterative_partition(model, bw, T, row_bounds, col_bounds, &largest);
        // The budget is the iteration estimate of the mode decision, ten
        // iterations per unit; without an estimate (a fixed number of
        // iterative barrier iterations) only the 100 m cap holds.
        const int64_t cap =
            bw->iter_solve.estimate < 0 ? 100 * int64_t(m)
                                  : std::min(100 * int64_t(m), 10 * int64_t(bw->iter_solve.estimate));
        const double iter_work = 20.0 * m / T + 2.0 * m + 6.0 * largest;

        for (int32_t t = 0; t < T; t++) {
            IterativeThread &w = rec[t];
            w.model = model;
            w.bw = bw;
            w.task = nullptr;
            w.barrier = barrier;
            w.counter = counter;
            w.t = t;
            w.T = T;
            w.mode = mode;
            w.x = x;
            w.b = b;
            w.r = r;
            w.p = p;
            w.z = z;
            w.q = q;
            w.e = e;
            w.P = P;
            w.iteration = &iteration;
            w.row_bounds = row_bounds;
            w.col_bounds = col_bounds;
            w.partial = partial;
            w.acc = acc;
            w.scratch = scratch;
            w.tol = tol;
            w.iter_work = iter_work;
            w.cap = cap;
            w.stop = &stop;
        }
        std::atomic_ref<int32_t> start(bw->iter_solve.start);
        start.store(0, std::memory_order_release);
        bool started = true;
        for (int32_t t = 1; t < T && started; t++) {
            rec[t].task = thread_create(env, iterative_worker, &rec[t]);
            started = rec[t].task != nullptr;
        }
        // The started threads wait for the flag: -1 sends them back at once.
        start.store(started ? 1 : -1, std::memory_order_release);
        if (started) iterative_worker(&rec[0]);
        for (int32_t t = 1; t < T; t++)
            if (rec[t].task != nullptr) thread_join(env, rec[t].task);
        if (!started) {
            rc = ERR_OUT_OF_MEMORY;
            goto done;
        }

        const int limit = check_limits(env, counter);
        if (limit != 0) {
            model->status = limit;
            goto done;
        }
        // The count since the last mode decision (iter_solve.budget, which the
        // decision compares with its estimate and clears) and the run's
        // total; a cap of 0 makes both the top value, which switches the
        // iterative solve off.
        if (iteration < cap) {
            bw->iter_solve.budget = saturating_add(std::max<int64_t>(bw->iter_solve.budget, 0), iteration);
            bw->iter_solve.total = saturating_add(bw->iter_solve.total, iteration);
        } else {
            bw->iter_solve.budget = std::numeric_limits<int64_t>::max();
            bw->iter_solve.total = std::numeric_limits<int64_t>::max();
        }

        std::copy(x, x + m, dy);
        barrier_col_product(model, bw, dy, dx, counter);
        for (int64_t j = nb; j < int64_t(n) + m; j++) dx[j] = (dx[j] - r_d[j]) * bw->scaling.theta[j];
        for (int32_t j = 0; j < nb; j++) dx[j] -= r_d[j];
        if (nb > 0) barrier_scale_grouped(bw, 0, nb, dx);
        work_counter_charge(counter, 5.0 * m + 2.0 * (double(n) + double(nz)));
    }

done:
    sync_barrier_destroy(env, &barrier);
    env_free(env, rec);
    env_free(env, partial);
    env_free(env, bounds);
    env_free(env, acc);
    env_free(env, vectors);
    return rc;
}
