// Crossover primal push: moves every superbasic variable along its column
// until it reaches a bound of its own or a basic variable blocks it (then it
// enters the basis in place of the blocking one).
//
// Basic values xb are kept per basis position, relative to the lower bound
// of the basic variable when that bound is finite, with the range of each
// position and a class letter: 'F' free, 'B' below its lower bound, 'L' at
// its lower bound, 'X' at the bound of a fixed variable, 'N' inside, 'U' at
// its upper bound, 'A' above its upper bound.  rhs holds b - N x_N for the
// current nonbasic values, so that B x_B = rhs.
//
// Batches: the column solves of several pushes run at once against the
// unchanged factor.  After a pivot made from a batch the factor is not
// updated; instead the rows of the pivot's row of the inverse are marked,
// and a later candidate whose column touches a marked row waits for the
// next sweep (its solve against the old factor would be out of date).  The
// batch layout depends only on the model and the sweep, never on the
// number of threads, so every thread count gives the same basis.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/crossover_push.h"
#include "simplex/extended_real.h"
#include "simplex/primal_simplex.h"
#include "simplex/refactor_control.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

constexpr int32_t PUSH_MAX_BATCH = 64;
constexpr int32_t PUSH_FAIL_LIMIT = 10;

// One entry of a batch: the variable, its solved column (positions) and the
// pivot made with it.
template <typename Real>
struct PushBatchEntry {
    int32_t var;
    PushVectorT<Real> col;  // m
    int32_t pivot_pos;  // -1 when the push made no pivot
    Real pivot_val;     // unoriented pivot element
    double work;        // work of its solve, charged after the join
};

// Solve buffers of one worker; only the worker's thread writes them while
// a batch is solved.
template <typename Real>
struct PushWorkerBuf {
    EnvArray<Real> dense;    // m, zero at rest
    EnvArray<int32_t> mark;  // m
    EnvArray<int32_t> list;  // 2m + 1
    PushVectorT<Real> in;    // the loaded column
    WorkCounter wc;
};

template <typename Real>
struct PrimalPush;

template <typename Real>
struct PushBatchTask {
    PrimalPush<Real> *pp;
    int32_t worker;
};

template <typename Real>
struct PrimalPush : PushBase {
    EnvArray<int32_t> list;  // current sweep
    EnvArray<int32_t> next;  // deferred to the next sweep
    EnvArray<double> keys;
    int32_t list_len, next_len;
    EnvArray<int32_t> fail;

    EnvArray<Real> xb;
    EnvArray<Real> range;
    EnvArray<uint8_t> cls;
    int32_t infeas_count;
    Real infeas_sum;
    EnvArray<Real> rhs;

    PushAccumulatorT<Real> col;  // m: the solved column, by position
    EnvArray<Real> resid;        // m scratch

    // Batches.
    int32_t width;  // 0 when batches are off
    int32_t batch_on;
    EnvArray<uint8_t> row_mask;     // m
    EnvArray<uint8_t> pos_pivoted;  // m: positions pivoted since the last factorization
    EnvRecords<PushBatchEntry<Real>> batch;  // width entries
    int32_t batch_len;
    int32_t batch_next;  // next unclaimed entry (under the mutex)
    int32_t threads;
    EnvRecords<PushWorkerBuf<Real>> bufs;  // one per thread
    Mutex *mutex;
    PushVectorT<Real> row;  // row of the inverse (row space)
    double solved_len_sum;
    double solved_count;

    int32_t mismatches;
    int32_t next_check;
    int32_t pushes_in_sweep;
};

template <typename Real>
Real push_lb(const PrimalPush<Real> *pp, int32_t j) {
    return pp->sw->lp.lb[j];
}
template <typename Real>
Real push_ub(const PrimalPush<Real> *pp, int32_t j) {
    return pp->sw->lp.ub[j];
}

// Current value of a nonbasic variable.
template <typename Real>
Real push_nonbasic_value(const PrimalPush<Real> *pp, int32_t j) {
    const int32_t st = pp->sw->basis.status[j];
    const Real l = push_lb(pp, j), u = push_ub(pp, j);
    if (st == NONBASIC_AT_LOWER || st == NONBASIC_WIDE_LOWER) return l > -pp->inf ? l : 0.0;
    if (st == NONBASIC_AT_UPPER || st == NONBASIC_WIDE_UPPER) return u < pp->inf ? u : 0.0;
    return j < pp->n ? pp->primal[j] : pp->slack[j - pp->n];
}

template <typename Real>
void push_set_value(PrimalPush<Real> *pp, int32_t j, Real v) {
    if (j < pp->n)
        pp->primal[j] = v;
    else
        pp->slack[j - pp->n] = v;
}

// rhs -= a_j * v
template <typename Real>
void push_rhs_sub(PrimalPush<Real> *pp, int32_t j, Real v) {
    if (v == 0.0) return;
    const SimplexWork *sw = pp->sw;
    if (j >= pp->n) {
        pp->rhs[j - pp->n] -= v;
        return;
    }
    const int64_t s = sw->lp.col_start[j];
    for (int32_t k = 0; k < sw->lp.col_len[j]; k++)
        pp->rhs[sw->lp.row_ind[s + k]] -= sw->lp.values[s + k] * v;
}

template <typename Real>
int32_t push_col_len(const PrimalPush<Real> *pp, int32_t j) {
    return j < pp->n ? pp->sw->lp.col_len[j] : 1;
}

template <typename Real>
Real push_range(const PrimalPush<Real> *pp, int32_t j) {
    const Real l = push_lb(pp, j), u = push_ub(pp, j);
    return (l <= -pp->inf || u >= pp->inf) ? pp->inf : u - l;
}

template <typename Real>
uint8_t push_classify(const PrimalPush<Real> *pp, int32_t p) {
    const int32_t j = simplex_arrays<Real>(pp->sw)->lu->head[p];
    if (push_lb(pp, j) <= -pp->inf && push_ub(pp, j) >= pp->inf) return 'F';
    return primal_classify(pp->xb[p], pp->range[p], pp->tau, pp->inf);
}

// Count and sum of the infeasibilities of the basic values.
template <typename Real>
void push_basic_infeasibility(PrimalPush<Real> *pp) {
    pp->infeas_count = 0;
    pp->infeas_sum = 0.0;
    for (int32_t p = 0; p < pp->m; p++) {
        if (pp->cls[p] == 'F') continue;
        const Real x = pp->xb[p];
        if (x < -pp->tau) {
            pp->infeas_count++;
            pp->infeas_sum += -x;
        } else if (pp->range[p] < pp->inf && x > pp->range[p] + pp->tau) {
            pp->infeas_count++;
            pp->infeas_sum += x - pp->range[p];
        }
    }
}

// Rebuilds rhs = b - N x_N from the statuses.
template <typename Real>
void push_build_rhs(PrimalPush<Real> *pp) {
    const SimplexWork *sw = pp->sw;
    for (int32_t i = 0; i < pp->m; i++) pp->rhs[i] = sw->lp.rhs[i];
    for (int32_t j = 0; j < pp->n + pp->m; j++)
        if (sw->basis.status[j] < 0) push_rhs_sub(pp, j, push_nonbasic_value(pp, j));
    work_counter_charge(pp->wc, static_cast<double>(sw->lp.nnz + pp->n + 2 * pp->m));
}

// Solves B x_B = rhs, sets xb, ranges and classes; the residual and the
// magnitudes go to the out values when given.
template <typename Real>
void push_classify_basics(PrimalPush<Real> *pp, double *max_rhs, double *max_x, double *residual) {
    SimplexWork *sw = pp->sw;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    const int32_t m = pp->m;
    SparseVectorT<Real> *a = simplex_arrays<Real>(sw)->work_vec_a,
                        *b = simplex_arrays<Real>(sw)->work_vec_b;
    int32_t c = 0;
    for (int32_t i = 0; i < m; i++)
        if (pp->rhs[i] != 0.0) {
            a->idx[c] = i;
            a->val[c] = pp->rhs[i];
            c++;
        }
    a->count = c;
    factor_ftran<Real>(f, a, b, 0, pp->wc);
    for (int32_t p = 0; p < m; p++) pp->xb[p] = 0.0;
    if (b->count >= 0) {
        for (int32_t k = 0; k < b->count; k++) pp->xb[b->idx[k]] = b->val[k];
    } else {
        for (int32_t p = 0; p < m; p++) pp->xb[p] = b->val[p];
    }
    if (max_rhs != nullptr) {
        Real mb = 0.0, mx = 0.0, r = 0.0;
        for (int32_t i = 0; i < m; i++) {
            mb = std::max(mb, std::fabs(pp->rhs[i]));
            pp->resid[i] = -pp->rhs[i];
        }
        for (int32_t p = 0; p < m; p++) mx = std::max(mx, std::fabs(pp->xb[p]));
        basis_multiply<Real>(sw, pp->xb.data(), pp->resid.data());
        for (int32_t i = 0; i < m; i++) r = std::max(r, std::fabs(pp->resid[i]));
        *max_rhs = mb;
        *max_x = mx;
        *residual = r;
        work_counter_charge(pp->wc, static_cast<double>(sw->lp.nnz + 3 * m));
    }
    for (int32_t p = 0; p < m; p++) {
        const int32_t j = f->head[p];
        const Real l = push_lb(pp, j);
        if (l > -pp->inf) pp->xb[p] -= l;
        pp->range[p] = push_range(pp, j);
        pp->cls[p] = push_classify(pp, p);
    }
    push_basic_infeasibility(pp);
}

// Loads column j of [A I] (sparse, rows).
template <typename Real>
void push_load_column(const PrimalPush<Real> *pp, int32_t j, SparseVectorT<Real> *v) {
    const SimplexWork *sw = pp->sw;
    if (j >= pp->n) {
        v->idx[0] = j - pp->n;
        v->val[0] = 1.0;
        v->count = 1;
        return;
    }
    const int64_t s = sw->lp.col_start[j];
    const int32_t len = sw->lp.col_len[j];
    for (int32_t k = 0; k < len; k++) {
        v->idx[k] = sw->lp.row_ind[s + k];
        v->val[k] = sw->lp.values[s + k];
    }
    v->count = len;
}

// Scatters a solved vector (position space) into the dense column.
template <typename Real>
void push_col_scatter(PrimalPush<Real> *pp, const SparseVectorT<Real> *v) {
    push_accumulator_clear(&pp->col);
    if (v->count >= 0) {
        for (int32_t k = 0; k < v->count; k++) push_accumulator_add(&pp->col, v->idx[k], v->val[k]);
    } else {
        for (int32_t p = 0; p < pp->m; p++)
            if (v->val[p] != 0.0) push_accumulator_add(&pp->col, p, v->val[p]);
    }
}

// Ratio of basic position p changing by -theta * a against the bound it
// moves toward, widened by tol; a position already outside that bound
// blocks at once unless infeasible values may move further out.  False
// when p does not block.
template <typename Real>
bool push_ratio_of(const PrimalPush<Real> *pp, int32_t p, Real a, int infeasible, double tol,
                   Real *r) {
    const Real x = pp->xb[p], R = pp->range[p];
    if (a > 0) {  // x decreases
        if (x < -pp->tau) {
            if (infeasible) return false;
            *r = 0.0;
        } else {
            *r = (x + tol) / a;
        }
    } else {  // x increases
        if (R >= pp->inf) return false;
        if (x > R + pp->tau) {
            if (infeasible) return false;
            *r = 0.0;
        } else {
            *r = (R - x + tol) / -a;
        }
    }
    return true;
}

// Ratio test over the dense column, oriented by dir: basic p changes by
// -theta * dir * col[p].  infeasible: basic values outside their bounds
// may move further out and block only at their far bound; careful: no
// tolerance widening, largest pivot among the exact ties.  Returns the
// blocking position or -1 (nothing blocks, *theta = inf).
template <typename Real>
int32_t push_ratio_test(const PrimalPush<Real> *pp, Real dir, int infeasible, int careful,
                        Real *theta, Real *pivot) {
    const Real tol = careful ? 0.0 : pp->tau;
    const Real ptol = std::max(pp->sw->ratio.pivot_tol, 1e-11);
    Real bound = pp->inf;
    // Pass 1: the smallest relaxed ratio.
    for (int32_t k = 0; k < pp->col.count; k++) {
        const int32_t p = pp->col.nz[k];
        const Real a = dir * pp->col.val[p];
        if (std::fabs(a) <= ptol || pp->cls[p] == 'F') continue;
        Real r;
        if (!push_ratio_of(pp, p, a, infeasible, tol, &r)) continue;
        if (r < bound) bound = r;
    }
    if (bound >= pp->inf) {
        *theta = pp->inf;
        *pivot = 0.0;
        return -1;
    }
    // Pass 2: among the exact ratios within the bound, the largest pivot.
    int32_t best = -1;
    Real best_a = 0.0, best_r = 0.0;
    for (int32_t k = 0; k < pp->col.count; k++) {
        const int32_t p = pp->col.nz[k];
        const Real a = dir * pp->col.val[p];
        if (std::fabs(a) <= ptol || pp->cls[p] == 'F') continue;
        Real r;
        if (!push_ratio_of(pp, p, a, infeasible, 0.0, &r)) continue;
        if (r > bound * (1.0 + 1e-12) + 1e-15) continue;
        const Real aa = std::fabs(a);
        if (best < 0 || aa > best_a || (aa == best_a && p < best)) {
            best = p;
            best_a = aa;
            best_r = r;
        }
    }
    *theta = std::max(Real(0), best_r);
    *pivot = best_a;
    return best;
}

// The pivot threshold by fail count f and factor update count u.
double push_pivot_threshold(int32_t f, int32_t u, double pivot_tol) {
    auto mid = [&](void) { return u <= 1000 ? 3e-7 : 1e-6; };
    double p;
    if (f < 2)
        p = 1e-6;
    else if (f < 4)
        p = mid();
    else if (f < 6)
        p = u <= 100 ? 1e-7 : mid();
    else
        p = u <= 10 ? 1e-8 : (u <= 100 ? 1e-7 : mid());
    return std::max(p, pivot_tol);
}

template <typename Real>
void push_log(PrimalPush<Real> *pp, int32_t count, int force) {
    SimplexWork *sw = pp->sw;
    sw->pricing.primal_infeas_sum = pp->infeas_sum;
    simplex_log(sw, sw->stats.iterations + sw->stats.prior_iterations, 0.0, pp->infeas_sum, count, 3, force,
                pp->wc);
}

// The give-up tests on the condition estimate and the infeasibility sum.
template <typename Real>
bool push_give_up(PrimalPush<Real> *pp, double kappa) {
    if (push_condition_gives_up(pp, kappa, pp->infeas_sum)) return true;
    if (pp->infeas_sum > 1e15) {
        pp->sw->factor.numeric_trouble += 1;
        return true;
    }
    return false;
}

// Superbasic list and rhs from the statuses; counts the nonbasic variables
// at a bound whose current value lies farther than 0.1 w, 0.01 w, 0.001 w
// from it.
template <typename Real>
void push_build_list(PrimalPush<Real> *pp, double w, int32_t far[3]) {
    SimplexWork *sw = pp->sw;
    far[0] = far[1] = far[2] = 0;
    pp->list_len = 0;
    for (int32_t j = 0; j < pp->n + pp->m; j++) {
        const int32_t st = sw->basis.status[j];
        if (st == NONBASIC_FREE) {
            const Real x = j < pp->n ? pp->primal[j] : pp->slack[j - pp->n];
            const Real l = push_lb(pp, j), u = push_ub(pp, j);
            Real dist = std::min(l > -pp->inf ? x - l : pp->inf, u < pp->inf ? u - x : pp->inf);
            pp->keys[j] = static_cast<double>(push_col_len(pp, j) +
                                              std::min(std::max(dist, Real(0)), Real(0.99)));
            pp->list[pp->list_len++] = j;
        } else if (st < 0) {
            const Real x = j < pp->n ? pp->primal[j] : pp->slack[j - pp->n];
            const Real v = push_nonbasic_value(pp, j);
            const Real d = std::fabs(x - v);
            if (d > 0.1 * w) far[0]++;
            if (d > 0.01 * w) far[1]++;
            if (d > 0.001 * w) far[2]++;
        }
    }
    // The double build pushes the short columns near a bound first; the
    // extended build pushes in the order of collection.
    if (sw->extended == 0)
        std::stable_sort(pp->list.data(), pp->list.data() + pp->list_len,
                         [pp](int32_t a, int32_t b) { return pp->keys[a] < pp->keys[b]; });
    push_build_rhs(pp);
}

// Worker body: solves the unclaimed batch entries.
template <typename Real>
void push_batch_worker(void *arg) {
    PushBatchTask<Real> *task = static_cast<PushBatchTask<Real> *>(arg);
    PrimalPush<Real> *pp = task->pp;
    PushWorkerBuf<Real> *buf = &pp->bufs[task->worker];
    Real *dense = buf->dense.data();
    int32_t *mark = buf->mark.data();
    int32_t *list = buf->list.data();
    for (;;) {
        mutex_lock(pp->mutex);
        const int32_t e = pp->batch_next < pp->batch_len ? pp->batch_next++ : -1;
        mutex_unlock(pp->mutex);
        if (e < 0) break;
        PushBatchEntry<Real> *en = &pp->batch[e];
        push_load_column(pp, en->var, &buf->in.v);
        buf->wc.work = 0.0;
        factor_ftran_scratch<Real>(simplex_arrays<Real>(pp->sw)->lu, &buf->in.v, &en->col.v,
                                   nullptr, dense, mark, list, &buf->wc);
        en->work = buf->wc.work;
    }
}

// Puts the unprocessed batch entries (from index `from`) back at the front
// of the remaining sweep; optionally clears the row mask.  Returns the new
// list length.
template <typename Real>
int32_t push_batch_reset(PrimalPush<Real> *pp, int32_t from, int32_t *pos, int clear_rows) {
    const int32_t back = pp->batch_len - from;
    if (back > 0) {
        // The entries were taken from list[*pos - taken, *pos); they go back
        // right before *pos in their order.
        *pos -= back;
        for (int32_t k = 0; k < back; k++) pp->list[*pos + k] = pp->batch[from + k].var;
    }
    pp->batch_len = 0;
    if (clear_rows) std::memset(pp->row_mask.data(), 0, static_cast<size_t>(pp->m));
    return pp->list_len;
}

// Solves the batch's columns on up to pp->threads workers.
template <typename Real>
void push_batch_solve(PrimalPush<Real> *pp) {
    const int32_t workers = std::max(1, std::min(pp->threads, pp->batch_len));
    pp->batch_next = 0;
    PushBatchTask<Real> tasks[PUSH_MAX_BATCH];
    PoolTask *handles[PUSH_MAX_BATCH];
    for (int32_t t = 0; t < workers; t++) {
        tasks[t].pp = pp;
        tasks[t].worker = t;
        pp->bufs[t].wc = WorkCounter{};
        pp->bufs[t].wc.rate = pp->wc != nullptr ? pp->wc->rate : 0.0;
    }
    for (int32_t t = 1; t < workers; t++)
        handles[t] = thread_create(pp->env, push_batch_worker<Real>, &tasks[t]);
    push_batch_worker<Real>(&tasks[0]);
    for (int32_t t = 1; t < workers; t++) {
        if (handles[t] != nullptr) thread_join(pp->env, handles[t]);
    }
    // A thread that could not be started left its entries to the others;
    // any entry still unclaimed is solved here.
    push_batch_worker<Real>(&tasks[0]);
    // The work of the solves joins the caller's counter after the join, in
    // entry order, so the count depends neither on the thread timing nor on
    // the number of threads.
    if (pp->wc != nullptr)
        for (int32_t e = 0; e < pp->batch_len; e++) pp->wc->work += pp->batch[e].work;
    for (int32_t e = 0; e < pp->batch_len; e++) {
        const int32_t count = pp->batch[e].col.v.count;
        pp->solved_len_sum += count >= 0 ? count : pp->m;
        pp->solved_count += 1;
    }
}

// Applies the earlier pivots of the batch to the scattered column of entry e.
template <typename Real>
void push_batch_correct(PrimalPush<Real> *pp, int32_t e) {
    for (int32_t k = 0; k < e; k++) {
        const PushBatchEntry<Real> *pk = &pp->batch[k];
        if (pk->pivot_pos < 0) continue;
        const int32_t r = pk->pivot_pos;
        const Real t = pp->col.val[r] / pk->pivot_val;
        if (std::fabs(pp->col.val[r]) <= 1e-13) continue;
        const SparseVectorT<Real> *c = &pk->col.v;
        if (c->count >= 0) {
            for (int32_t q = 0; q < c->count; q++)
                if (c->idx[q] != r) push_accumulator_add(&pp->col, c->idx[q], -t * c->val[q]);
        } else {
            for (int32_t q = 0; q < pp->m; q++)
                if (q != r && c->val[q] != 0.0) push_accumulator_add(&pp->col, q, -t * c->val[q]);
        }
        pp->col.val[r] = t;
        work_counter_charge(pp->wc, 2.0 * (c->count >= 0 ? c->count : pp->m));
    }
}

// Stores the (corrected) dense column as entry e's column.
template <typename Real>
void push_batch_store(PrimalPush<Real> *pp, int32_t e) {
    SparseVectorT<Real> *c = &pp->batch[e].col.v;
    if (c->count < 0) std::memset(c->val, 0, sizeof(Real) * static_cast<size_t>(pp->m));
    int32_t cnt = 0;
    for (int32_t k = 0; k < pp->col.count; k++) {
        const int32_t p = pp->col.nz[k];
        c->idx[cnt] = p;
        c->val[cnt] = pp->col.val[p];
        cnt++;
    }
    c->count = cnt;
}

// Outcome of one push.
enum { PUSH_DONE = 0, PUSH_DEFER = 1, PUSH_LEFT = 2, PUSH_PIVOT = 3 };

// Pushes variable j with its solved column in pp->col.  Sets *pos and
// *pivot_val for a pivot.  batch: no pivot checks against the inverse.
template <typename Real>
int push_one(PrimalPush<Real> *pp, int32_t j, int batch, int32_t *pos_out, Real *pivot_out) {
    SimplexWork *sw = pp->sw;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    const Real tau = pp->tau, inf = pp->inf;
    *pos_out = -1;
    const Real x = j < pp->n ? pp->primal[j] : pp->slack[j - pp->n];
    const Real l = push_lb(pp, j), u = push_ub(pp, j);
    const Real a = l > -inf ? x - l : inf;
    const Real b = u < inf ? u - x : inf;
    // Reduced cost d_j = c_j - sum alpha_i c_B(i).
    Real d = sw->lp.obj[j];
    for (int32_t k = 0; k < pp->col.count; k++) {
        const int32_t p = pp->col.nz[k];
        d -= pp->col.val[p] * sw->lp.obj[f->head[p]];
    }
    work_counter_charge(pp->wc, 2.0 * pp->col.count);
    // Direction.
    const Real t = 0.01 * tau;
    const bool near_lower = b > 10 * a, near_upper = a > 10 * b;
    const Real ad = a >= inf ? inf : a, bd = b >= inf ? inf : b;
    auto default_down = [&]() {
        return (near_lower && -ad * d < t) || (!(near_upper && d * bd < t) && d > 0);
    };
    bool down;
    if (pp->infeas_count > 0) {
        Real s = 0.0;
        for (int32_t k = 0; k < pp->col.count; k++) {
            const int32_t p = pp->col.nz[k];
            if (pp->cls[p] == 'B')
                s += pp->col.val[p];
            else if (pp->cls[p] == 'A')
                s -= pp->col.val[p];
        }
        if (d > 100 * tau && a < 100 * tau)
            down = true;
        else if (d < -100 * tau && b < 100 * tau)
            down = false;
        else if (near_lower && -ad * s < t && -ad * d < t)
            down = true;
        else if (near_upper && s * bd < t && d * bd < t)
            down = false;
        else if (std::fabs(s) >= t)
            down = s > 0;
        else
            down = default_down();
    } else {
        down = default_down();
    }
    // Ratio test, with one retry in the opposite direction toward an
    // infinite bound.
    int32_t r = -1;
    Real theta = inf, v = 0.0;
    for (int attempt = 0; attempt < 2; attempt++) {
        const Real dir = down ? -1.0 : 1.0;
        if (pp->infeas_count > 0) {
            r = push_ratio_test(pp, dir, 1, 0, &theta, &v);
            if (r < 0 || v < 0.001) {
                Real th2, v2;
                const int32_t r2 = push_ratio_test(pp, dir, 1, 1, &th2, &v2);
                if (r2 >= 0 && (r < 0 || v2 > v)) {
                    r = r2;
                    theta = th2;
                    v = v2;
                }
            }
        } else {
            r = push_ratio_test(pp, dir, 0, 0, &theta, &v);
        }
        work_counter_charge(pp->wc, 4.0 * pp->col.count);
        const Real dist = down ? a : b;
        if (r >= 0 || dist < inf) break;
        if (attempt == 0) down = !down;
    }
    const Real dist = down ? a : b;
    if (r < 0 && dist >= inf) return PUSH_LEFT;  // free: nothing blocks either way
    const Real dir = down ? -1.0 : 1.0;
    const bool bound_step = r < 0 || theta >= dist - 1e-10 ||
                            (!down && d < -100 * tau && b < 100 * tau) ||
                            (down && d > 100 * tau && a < 100 * tau);
    if (bound_step && dist < inf) {
        // The variable goes to its own bound; the basic values follow.
        const Real step = dist;
        for (int32_t k = 0; k < pp->col.count; k++) {
            const int32_t p = pp->col.nz[k];
            pp->xb[p] -= step * dir * pp->col.val[p];
            pp->cls[p] = push_classify(pp, p);
        }
        push_rhs_sub(pp, j, dir * step);
        const Real nv = down ? l : u;
        push_set_value(pp, j, nv);
        sw->basis.status[j] = down ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
        if (u - l <= sw->run.fix_tol) sw->basis.status[j] = NONBASIC_WIDE_LOWER;
        push_basic_infeasibility(pp);
        return PUSH_DONE;
    }
    if (r < 0) return PUSH_LEFT;
    // Pivot checks.
    const Real alpha_r = pp->col.val[r];
    if (!batch) {
        SparseVectorT<Real> *e = simplex_arrays<Real>(sw)->work_vec_b;
        e->idx[0] = r;
        e->val[0] = 1.0;
        e->count = 1;
        factor_btran_keep_row<Real>(f, e, &pp->row.v, pp->wc);
        // The pivot as the row of the inverse times the column of j.
        const SparseVectorT<Real> *rw = &pp->row.v;
        const Real *yr = rw->val;
        if (rw->count >= 0) {
            for (int32_t k = 0; k < rw->count; k++) pp->resid[rw->idx[k]] = rw->val[k];
            yr = pp->resid.data();
        }
        Real from_row = 0.0;
        if (j >= pp->n) {
            from_row = yr[j - pp->n];
        } else {
            const int64_t s = sw->lp.col_start[j];
            for (int32_t k = 0; k < sw->lp.col_len[j]; k++)
                from_row += yr[sw->lp.row_ind[s + k]] * sw->lp.values[s + k];
        }
        if (rw->count >= 0)
            for (int32_t k = 0; k < rw->count; k++) pp->resid[rw->idx[k]] = 0.0;
        const Real smaller = std::min(std::fabs(from_row), std::fabs(alpha_r));
        if (std::fabs(from_row - alpha_r) > sw->run.big_tol * smaller) {
            pp->mismatches++;
            if (f->updates <= 9) pp->fail[j]++;
            return PUSH_DEFER;
        }
    }
    if (v < 1e-6 || theta * v < -1e-5) {
        const Real p = push_pivot_threshold(pp->fail[j], f->updates, sw->ratio.pivot_tol);
        if (v < p || theta * v < -1e-5) {
            pp->fail[j]++;
            return PUSH_DEFER;
        }
    }
    if (batch && pp->pos_pivoted[r]) return PUSH_DEFER;
    // Pivot: j enters at position r.
    const int32_t q = f->head[r];
    const Real ar = dir * alpha_r;  // oriented along the move
    const uint8_t c = pp->cls[r];
    const Real xr = pp->xb[r], R = pp->range[r];
    int32_t ns;
    if (push_ub(pp, q) - push_lb(pp, q) <= sw->run.fix_tol) {
        ns = NONBASIC_WIDE_LOWER;
    } else if (ar < 0) {
        if (c == 'B')
            ns = (theta + 1) * 2 * tau > std::fabs(xr / ar - theta) ? NONBASIC_AT_LOWER
                                                                    : NONBASIC_AT_UPPER;
        else if (c == 'L')
            ns = 2 * tau > -ar * theta ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
        else if (c == 'N' || c == 'U')
            ns = NONBASIC_AT_UPPER;
        else if (c == 'X')
            ns = NONBASIC_WIDE_LOWER;
        else
            ns = NONBASIC_AT_LOWER;
    } else {
        if (c == 'A')
            ns = (theta + 1) * 2 * tau > std::fabs((xr - R) / ar - theta) ? NONBASIC_AT_UPPER
                                                                          : NONBASIC_AT_LOWER;
        else if (c == 'U')
            ns = 2 * tau > ar * theta ? NONBASIC_AT_UPPER : NONBASIC_AT_LOWER;
        else if (c == 'X')
            ns = NONBASIC_WIDE_LOWER;
        else
            ns = NONBASIC_AT_LOWER;
    }
    if (ns == NONBASIC_AT_UPPER && push_ub(pp, q) >= inf) ns = NONBASIC_AT_LOWER;
    if ((ns == NONBASIC_AT_LOWER || ns == NONBASIC_WIDE_LOWER) && push_lb(pp, q) <= -inf)
        ns = NONBASIC_AT_UPPER;
    sw->stats.iterations += 1;
    // Basic values along the move; the entering position takes the new
    // value of j.
    for (int32_t k = 0; k < pp->col.count; k++) {
        const int32_t p = pp->col.nz[k];
        pp->xb[p] -= theta * dir * pp->col.val[p];
    }
    const Real newx = x + dir * theta;
    // rhs: j leaves the nonbasic part, q joins it at its bound.
    push_rhs_sub(pp, j, -x);
    sw->basis.status[q] = ns;
    const Real qv = push_nonbasic_value(pp, q);
    push_rhs_sub(pp, q, qv);
    push_set_value(pp, q, qv);
    f->head[r] = j;
    sw->basis.status[j] = r;
    pp->xb[r] = l > -inf ? newx - l : newx;
    pp->range[r] = push_range(pp, j);
    for (int32_t k = 0; k < pp->col.count; k++)
        pp->cls[pp->col.nz[k]] = push_classify(pp, pp->col.nz[k]);
    pp->cls[r] = push_classify(pp, r);
    push_basic_infeasibility(pp);
    sw->basis.start_basis_intact = 0;
    *pos_out = r;
    *pivot_out = alpha_r;
    return PUSH_PIVOT;
}

// What the factor upkeep after a pivot leads to.
enum { AFTER_PIVOT_KEPT = 0, AFTER_PIVOT_FAILED = 1, AFTER_PIVOT_REFACTORED = 2 };

// Sets the step of push_after_pivot; 0 for its return.
int push_step(int *step, int value) {
    *step = value;
    return 0;
}

// Factor upkeep after a pivot without batches (the spike of j is kept):
// refactorization requests and the update.  0 or an error code (a limit
// met by the factorization is left in the workspace status); *step says
// whether the phase failed or a refactorization happened.
template <typename Real>
int push_after_pivot(PrimalPush<Real> *pp, int32_t r, int32_t j, int *step) {
    SimplexWork *sw = pp->sw;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    *step = AFTER_PIVOT_KEPT;
    const int32_t u = f->updates + 1;
    const int32_t g = sw->factor.refactor_min_updates;
    if (sw->factor.refactor_request == 0) {
        const Real L = static_cast<Real>(f->l_size + f->u_size);
        const Real E = static_cast<Real>(f->eta_nnz);
        const Real m = pp->m;
        if (u >= f->update_limit)
            sw->factor.refactor_request = REFACTOR_LIMIT;
        else if (u >= g && 2 * m * E - std::min(5 * m * m * g, (L - 1.5 * m) * (L - 1.5 * m)) > 0)
            sw->factor.refactor_request = REFACTOR_CHEAPER;
        else if ((sw->factor.numeric_trouble != 0 || pp->mismatches > 1) && u > g)
            sw->factor.refactor_request = REFACTOR_CHEAPER;
    }
    const int32_t before = sw->factor.factor_count;
    bool failed = false;
    KSM_TRY(push_install_pivot(pp, r, j, &failed));
    if (sw->status != 1) return 0;  // a limit ended the factorization
    if (failed) return push_step(step, AFTER_PIVOT_FAILED);
    if (sw->factor.factor_count != before) return push_step(step, AFTER_PIVOT_REFACTORED);
    // Accuracy check at the check points.
    if (f->updates >= pp->next_check) {
        int32_t interval = 50;
        factor_check_accuracy<Real>(sw, j, &interval, pp->wc);
        if (sw->status == 12) {
            sw->status = 1;
            return push_step(step, AFTER_PIVOT_FAILED);
        }
        if (sw->factor.refactor_request != 0) {
            bool failed = false;
            KSM_TRY(push_refactor_basis(pp, REFACTOR_NUMERIC, false, &failed));
            if (sw->status != 1) return 0;  // a limit ended the factorization
            if (failed) return push_step(step, AFTER_PIVOT_FAILED);
            pp->next_check = 20;
            return push_step(step, AFTER_PIVOT_REFACTORED);
        }
        pp->next_check = f->updates + interval;
    }
    return 0;
}

// After a refactorization inside the sweep: basic values, log line, the
// 1e10 test.  true when the phase fails.
template <typename Real>
bool push_after_refactor(PrimalPush<Real> *pp, int32_t remaining) {
    push_classify_basics(pp, nullptr, nullptr, nullptr);
    std::memset(pp->row_mask.data(), 0, static_cast<size_t>(pp->m));
    std::memset(pp->pos_pivoted.data(), 0, static_cast<size_t>(pp->m));
    push_log(pp, remaining, 0);
    pp->mismatches = 0;
    if (pp->next_check > 50 || pp->next_check <= 0) pp->next_check = 50;
    return pp->model_status == 2 && pp->infeas_sum > 1e10 && !pp->final_pass;
}

// 1 when the column of j touches a marked row.
template <typename Real>
bool push_touches_mask(const PrimalPush<Real> *pp, int32_t j) {
    if (j >= pp->n) return pp->row_mask[j - pp->n] != 0;
    const SimplexWork *sw = pp->sw;
    const int64_t s = sw->lp.col_start[j];
    for (int32_t k = 0; k < sw->lp.col_len[j]; k++)
        if (pp->row_mask[sw->lp.row_ind[s + k]]) return true;
    return false;
}

// The arrays of the push; the batch entries and the worker buffers only
// when batches may run.  0 or 10001.
template <typename Real>
int push_setup(PrimalPush<Real> *pp) {
    Env *env = pp->env;
    const int64_t n = pp->n, m = pp->m;
    KSM_TRY(pp->list.reserve_zeroed(env, n + m));
    KSM_TRY(pp->next.reserve_zeroed(env, n + m));
    KSM_TRY(pp->keys.reserve_zeroed(env, n + m));
    KSM_TRY(pp->fail.reserve_zeroed(env, n + m));
    KSM_TRY(pp->xb.reserve_zeroed(env, m));
    KSM_TRY(pp->range.reserve_zeroed(env, m));
    KSM_TRY(pp->cls.reserve_zeroed(env, m));
    KSM_TRY(pp->rhs.reserve_zeroed(env, m));
    KSM_TRY(push_accumulator_alloc(env, m, &pp->col));
    KSM_TRY(pp->resid.reserve_zeroed(env, m));
    KSM_TRY(push_vector_alloc(env, pp->m, &pp->row));
    KSM_TRY(pp->row_mask.reserve_zeroed(env, m));
    KSM_TRY(pp->pos_pivoted.reserve_zeroed(env, m));
    if (pp->width < 2) return 0;
    KSM_TRY(pp->batch.create(env, pp->width));
    for (int32_t e = 0; e < pp->width; e++)
        KSM_TRY(push_vector_alloc(env, pp->m, &pp->batch[e].col));
    KSM_TRY(pp->bufs.create(env, pp->threads));
    for (int32_t t = 0; t < pp->threads; t++) {
        PushWorkerBuf<Real> *buf = &pp->bufs[t];
        KSM_TRY(buf->dense.reserve_zeroed(env, m));
        KSM_TRY(buf->mark.reserve_zeroed(env, m));
        KSM_TRY(buf->list.reserve_zeroed(env, 2 * m + 1));
        KSM_TRY(push_vector_alloc(env, pp->m, &buf->in));
    }
    if (mutex_create(&pp->mutex) != 0) return ERR_OUT_OF_MEMORY;
    return 0;
}

// The main loop over the sweeps.  0 or an error code; *phase_failed is set
// when the phase fails.
template <typename Real>
int push_sweeps(PrimalPush<Real> *pp, bool *phase_failed) {
    *phase_failed = false;
    SimplexWork *sw = pp->sw;
    const int32_t m = pp->m;
    const Real sqrt_m = std::sqrt(static_cast<Real>(m));
    pp->batch_on = pp->width >= 2 && pp->list_len >= sqrt_m;
    for (;;) {
        pp->next_len = 0;
        pp->pushes_in_sweep = 0;
        int32_t pos = 0;
        bool sweep_ended_early = false;
        pp->batch_len = 0;
        while (pos < pp->list_len && !sweep_ended_early) {
            const int32_t j0 = pp->list[pos];
            if (pp->fail[j0] > PUSH_FAIL_LIMIT || sw->basis.status[j0] != NONBASIC_FREE) {
                if (sw->basis.status[j0] == NONBASIC_FREE) pp->next[pp->next_len++] = j0;
                pos++;
                continue;
            }
            KSM_TRY(push_check_limits(pp));
            if (sw->status != 1) return 0;
            if (!pp->batch_on) {
                // Single push: solve with the spike kept for the update.
                pos++;
                SparseVectorT<Real> *a = simplex_arrays<Real>(sw)->work_vec_a;
                push_load_column(pp, j0, a);
                factor_ftran<Real>(simplex_arrays<Real>(sw)->lu, a,
                                   simplex_arrays<Real>(sw)->ftran_col, 1, pp->wc);
                push_col_scatter(pp, simplex_arrays<Real>(sw)->ftran_col);
                int32_t r;
                Real pv;
                const int out = push_one(pp, j0, 0, &r, &pv);
                if (out == PUSH_DEFER || out == PUSH_LEFT) {
                    pp->next[pp->next_len++] = j0;
                    continue;
                }
                pp->pushes_in_sweep++;
                if (out == PUSH_PIVOT) {
                    int st = AFTER_PIVOT_KEPT;
                    KSM_TRY(push_after_pivot(pp, r, j0, &st));
                    if (sw->status != 1) return 0;  // a limit ended the factorization
                    if (st == AFTER_PIVOT_FAILED) {
                        *phase_failed = true;
                        return 0;
                    }
                    if (st == AFTER_PIVOT_REFACTORED && push_after_refactor(pp, pp->list_len - pos + pp->next_len)) {
                        *phase_failed = true;
                        return 0;
                    }
                }
                continue;
            }
            // Batch: take the next candidates.
            int32_t k = 1;
            if (pp->solved_count >= pp->width) {
                const int32_t q =
                    static_cast<int32_t>(pp->solved_len_sum / pp->solved_count / 128.0);
                if (q >= 1) k = q;
            }
            k = std::min(k, pp->width);
            pp->batch_len = 0;
            while (pp->batch_len < k && pos < pp->list_len) {
                const int32_t j = pp->list[pos++];
                if (pp->fail[j] > PUSH_FAIL_LIMIT || sw->basis.status[j] != NONBASIC_FREE ||
                    push_touches_mask(pp, j)) {
                    if (sw->basis.status[j] == NONBASIC_FREE) pp->next[pp->next_len++] = j;
                    continue;
                }
                PushBatchEntry<Real> *en = &pp->batch[pp->batch_len++];
                en->var = j;
                en->pivot_pos = -1;
                en->pivot_val = 0.0;
            }
            if (pp->batch_len == 0) continue;
            push_batch_solve(pp);
            for (int32_t e = 0; e < pp->batch_len; e++) {
                PushBatchEntry<Real> *en = &pp->batch[e];
                push_col_scatter(pp, &en->col.v);
                push_batch_correct(pp, e);
                push_batch_store(pp, e);
                int32_t r;
                Real pv;
                const int out = push_one(pp, en->var, 1, &r, &pv);
                if (out == PUSH_DEFER || out == PUSH_LEFT) {
                    pp->next[pp->next_len++] = en->var;
                    continue;
                }
                pp->pushes_in_sweep++;
                if (out != PUSH_PIVOT) continue;
                en->pivot_pos = r;
                en->pivot_val = pv;
                pp->pos_pivoted[r] = 1;
                // Mark the rows of the pivot's row of the (old) inverse.
                SparseVectorT<Real> *ev = simplex_arrays<Real>(sw)->work_vec_b;
                ev->idx[0] = r;
                ev->val[0] = 1.0;
                ev->count = 1;
                const SparseVectorT<Real> *rw = &pp->row.v;
                factor_btran<Real>(simplex_arrays<Real>(sw)->lu, ev, &pp->row.v, pp->wc);
                if (rw->count < 0) {
                    push_batch_reset(pp, e + 1, &pos, 0);
                    sweep_ended_early = true;
                    break;
                }
                for (int32_t q = 0; q < rw->count; q++) pp->row_mask[rw->idx[q]] = 1;
            }
            pp->batch_len = 0;
        }
        // Whatever the sweep did not reach stays for the next one.
        for (int32_t q = pos; q < pp->list_len; q++)
            if (sw->basis.status[pp->list[q]] == NONBASIC_FREE)
                pp->next[pp->next_len++] = pp->list[q];
        const bool all_deferred = pp->pushes_in_sweep == 0;
        std::swap(pp->list, pp->next);
        pp->list_len = pp->next_len;
        bool any_tryable = false;
        for (int32_t q = 0; q < pp->list_len; q++)
            if (pp->fail[pp->list[q]] <= PUSH_FAIL_LIMIT) any_tryable = true;
        if (pp->list_len == 0 || !any_tryable || (all_deferred && !pp->batch_on)) break;
        if (all_deferred)
            pp->batch_on = 0;
        else
            pp->batch_on = pp->batch_on && pp->pushes_in_sweep >= sqrt_m;
        bool failed = false;
        KSM_TRY(push_refactor_basis(pp, REFACTOR_LIMIT, false, &failed));
        if (sw->status != 1) return 0;  // a limit ended the factorization
        if (failed || push_after_refactor(pp, pp->list_len)) {
            *phase_failed = true;
            return 0;
        }
    }
    // Pivots made from batches are not in the factor yet.
    bool pending = false;
    if (!pp->pos_pivoted.empty())
        for (int32_t p = 0; p < m && !pending; p++) pending = pp->pos_pivoted[p] != 0;
    if (pending) {
        bool failed = false;
        KSM_TRY(push_refactor_basis(pp, REFACTOR_LIMIT, false, &failed));
        if (sw->status != 1) return 0;  // a limit ended the factorization
        if (failed) {
            *phase_failed = true;
            return 0;
        }
        push_classify_basics(pp, nullptr, nullptr, nullptr);
        std::memset(pp->pos_pivoted.data(), 0, static_cast<size_t>(m));
    }
    return 0;
}

// Everything after the set-up; 0 (with pp->failed possibly set) or an error.
template <typename Real>
int push_run(PrimalPush<Real> *pp, int first, double w, double *kappa, int *left) {
    SimplexWork *sw = pp->sw;
    Env *env = pp->env;
    const int32_t n = pp->n, m = pp->m;
    if (first) {
        bool failed = false;
        KSM_TRY(push_refactor_basis(pp, REFACTOR_FIRST, false, &failed));
        if (sw->status != 1) return 0;  // a limit ended the factorization
        if (failed) {
            pp->failed = 1;
            return 0;
        }
    }
    // Start values, list, basic solution; at most one re-snap.
    bool resnapped = false;
    for (;;) {
        int32_t far[3];
        push_build_list(pp, w, far);
        double mb, mx, res;
        push_classify_basics(pp, &mb, &mx, &res);
        double mt = 1e-4;
        if (mx > 1e10 * mb || res > 1e-8)
            mt = 0.5;
        else if (res > 4e-9 || mx > 1e9 * mb)
            mt = 0.25;
        if (mt > sw->factor.markowitz_tol) {
            factor_lower_update_limit_dispatch(sw);
            sw->factor.markowitz_tol = mt;
            log_printf(env, "Warning: Markowitz tolerance tightened to %g\n", mt);
        }
        if (res > 1e-6) sw->factor.numeric_trouble += 1;
        if (first) *kappa = push_condition(pp);
        if (push_give_up(pp, *kappa)) {
            pp->failed = 1;
            return 0;
        }
        if (resnapped ||
            !(pp->infeas_sum > 1.0 && sw->pricing.primal_infeas_sum < pp->tau && far[0] < pp->list_len))
            break;
        const Real dsnap =
            far[2] < pp->list_len ? 0.001 * w : (far[1] < pp->list_len ? 0.01 * w : 0.1 * w);
        for (int32_t j = 0; j < n + m; j++) {
            const int32_t st = sw->basis.status[j];
            if (st >= 0 || st == NONBASIC_FREE) continue;
            const Real x = j < n ? pp->primal[j] : pp->slack[j - n];
            if (j < n) {
                if ((st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER) &&
                    std::fabs(x - push_nonbasic_value(pp, j)) > dsnap)
                    sw->basis.status[j] = NONBASIC_FREE;
            } else if (st == NONBASIC_AT_LOWER && x >= dsnap) {
                sw->basis.status[j] = NONBASIC_FREE;
            }
        }
        resnapped = true;
    }
    // Main loop.
    sw->stats.iterations += 1;
    push_log(pp, pp->list_len, 1);
    bool failed = false;
    KSM_TRY(push_sweeps(pp, &failed));
    if (failed) {
        pp->failed = 1;
        return 0;
    }
    if (sw->status != 1) return 0;
    // End.
    if (first) {
        for (int32_t p = 0; p < m; p++) {
            const int32_t j = simplex_arrays<Real>(sw)->lu->head[p];
            const Real l = push_lb(pp, j);
            push_set_value(pp, j, pp->xb[p] + (l > -pp->inf ? l : 0.0));
        }
    }
    push_basic_infeasibility(pp);
    int32_t k = 0;
    bool any_free = false;
    for (int32_t q = 0; q < pp->list_len; q++) {
        const int32_t j = pp->list[q];
        if (sw->basis.status[j] != NONBASIC_FREE) continue;
        pp->list[k++] = j;
        if (push_lb(pp, j) <= -pp->inf && push_ub(pp, j) >= pp->inf) any_free = true;
    }
    push_log(pp, k, 0);
    *kappa = push_condition(pp);
    if (push_give_up(pp, *kappa)) {
        pp->failed = 1;
        return 0;
    }
    int32_t report = 0;
    if (k > 0) {
        const int32_t g = sw->factor.refactor_min_updates;
        const int xparam = env != nullptr ? env->pv.Crossover : -1;
        if (any_free)
            report = -k;
        else if (xparam == -1)
            report = k < std::max(5, g / 10) ? -k : k;
        else
            report = k;
        if (report > 0) {
            for (int32_t q = 0; q < k; q++) {
                const int32_t j = pp->list[q];
                const Real x = j < n ? pp->primal[j] : pp->slack[j - n];
                const Real l = push_lb(pp, j), u = push_ub(pp, j);
                const Real dl = l > -pp->inf ? x - l : pp->inf, du = u < pp->inf ? u - x : pp->inf;
                sw->basis.status[j] = dl <= du ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
            }
        } else {
            for (int32_t j = 0; j < n + m; j++) {
                const int32_t st = sw->basis.status[j];
                if (st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER)
                    push_set_value(pp, j, push_nonbasic_value(pp, j));
            }
        }
    }
    *left = report;
    return 0;
}

}  // namespace

template <typename Real>
int crossover_primal_push(SimplexWork *sw, int model_status, int final_pass, double *primal,
                          double *slack, int first, double w, double *kappa, int *failed, int *left,
                          Timer *timers, WorkCounter *wc) {
    *kappa = 0.0;
    *failed = 0;
    *left = 0;
    if (sw == nullptr || simplex_arrays<Real>(sw)->lu == nullptr || sw->model == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    // A workspace that already holds a limit or an outcome is left alone.
    if (sw->status != 1) return 0;
    PrimalPush<Real> pp{};
    Timer *timer = push_begin(&pp, sw, model_status, final_pass, primal, slack, timers,
                              CROSSOVER_TIMER_PRIMAL_PUSH, wc);
    pp.next_check = 50;
    // Batch width: thread-independent, so that the basis does not depend on
    // the thread count; the threads only share the solves of a batch.
    const int32_t cap = static_cast<int32_t>(std::floor(0.5 * std::sqrt(10.0 * pp.m)));
    pp.width = std::min(PUSH_MAX_BATCH, cap);
    if (pp.width < 2) pp.width = 0;
    pp.threads = std::max(
        1, std::min(std::min(get_thread_count(pp.env), PUSH_MAX_BATCH), std::max(pp.width, 1)));
    int rc = 0;
    KSM_TRY_GOTO(push_setup(&pp));
    rc = push_run(&pp, first, w, kappa, left);
    *failed = pp.failed;
cleanup:
    // An early exit (a limit or an error) after pivots made from batches
    // leaves a factor that does not match the header: its next use
    // refactorizes.
    if (!pp.pos_pivoted.empty())
        for (int32_t p = 0; p < pp.m; p++)
            if (pp.pos_pivoted[p]) {
                sw->factor.refactor_request = REFACTOR_LIMIT;
                break;
            }
    mutex_destroy(&pp.mutex);
    push_end(&pp, timer);
    return rc;
}

template int crossover_primal_push<double>(SimplexWork *, int, int, double *, double *, int, double,
                                           double *, int *, int *, Timer *, WorkCounter *);
template int crossover_primal_push<long double>(SimplexWork *, int, int, double *, double *, int,
                                                double, double *, int *, int *, Timer *,
                                                WorkCounter *);
