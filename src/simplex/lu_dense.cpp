// Dense phases of the LU factorization: when the nucleus left by the
// sparse Markowitz phase fills in, the remaining d x d block is factorized
// at once in the fact space, by the kernel `dense_lu` below or, for large
// blocks in the double build, by the blocked LU of the dense kernels.  The
// final packing writes the dense steps' U rows and L columns in the layout
// of the sparse phases.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "runtime/dense_kernels.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/extended_real.h"
#include "simplex/lu_solve.h"
#include "simplex/simplex_work.h"

namespace {

constexpr int32_t BLOCKED_LU_MIN_ORDER = 1001;

template <typename Real>
inline Real dense_abs(Real v) {
    return v < 0 ? -v : v;
}

template <typename Real>
void swap_rows(Real *a, int32_t d, int32_t r1, int32_t r2) {
    if (r1 == r2) return;
    Real *x = a + (int64_t)r1 * d;
    Real *y = a + (int64_t)r2 * d;
    for (int32_t c = 0; c < d; c++) std::swap(x[c], y[c]);
}

template <typename Real>
void swap_cols(Real *a, int32_t d, int32_t c1, int32_t c2) {
    if (c1 == c2) return;
    for (int32_t r = 0; r < d; r++) std::swap(a[(int64_t)r * d + c1], a[(int64_t)r * d + c2]);
}

// Completes column j of a left-looking elimination: the U part above the
// diagonal by forward substitution with the unit lower triangle, then the
// products subtracted from the entries on and below the diagonal.
template <typename Real>
void complete_column(Real *a, int32_t d, int32_t j) {
    for (int32_t r = 1; r < d; r++) {
        const int32_t lim = std::min(r, j);
        if (lim == 0) continue;
        const Real *row = a + (int64_t)r * d;
        Real sum = 0;
        for (int32_t s = 0; s < lim; s++) sum += row[s] * a[(int64_t)s * d + j];
        a[(int64_t)r * d + j] -= sum;
    }
}

// Unblocked left-looking elimination of the columns from j0 on, with
// column rejection: a column whose largest candidate is below t moves to
// the end.  Returns the number of rejected columns.
template <typename Real>
int32_t dense_lu_unblocked(int32_t d, Real *a, int32_t *row_order, int32_t *col_order, double t,
                           int32_t j0) {
    int32_t i = d - 1;
    int32_t j = j0;
    while (j <= i) {
        complete_column(a, d, j);
        int32_t best = j;
        Real big = 0;
        for (int32_t r = j; r < d; r++) {
            Real v = dense_abs(a[(int64_t)r * d + j]);
            if (v > big) {
                big = v;
                best = r;
            }
        }
        if (big < t) {
            swap_cols(a, d, j, i);
            std::swap(col_order[j], col_order[i]);
            i--;
            continue;
        }
        swap_rows(a, d, j, best);
        std::swap(row_order[j], row_order[best]);
        const Real p = a[(int64_t)j * d + j];
        for (int32_t r = j + 1; r < d; r++) a[(int64_t)r * d + j] /= p;
        j++;
    }
    return d - 1 - i;
}

// Blocked elimination by panels of four columns; -1 as soon as a panel
// column has no candidate of at least t.
template <typename Real>
int32_t dense_lu_blocked(int32_t d, Real *a, int32_t *row_order, int32_t *col_order, double t) {
    const int32_t panels = d / 4;
    for (int32_t pnl = 0; pnl < panels; pnl++) {
        const int32_t p0 = 4 * pnl;
        // Update the panel with all earlier columns, row by row (rows above
        // the panel get their U part in increasing order).
        if (p0 > 0) {
            for (int32_t r = 1; r < d; r++) {
                const int32_t lim = std::min(r, p0);
                Real *row = a + (int64_t)r * d;
                Real s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (int32_t s = 0; s < lim; s++) {
                    const Real l = row[s];
                    if (l == Real(0)) continue;
                    const Real *u = a + (int64_t)s * d + p0;
                    s0 += l * u[0];
                    s1 += l * u[1];
                    s2 += l * u[2];
                    s3 += l * u[3];
                }
                row[p0] -= s0;
                row[p0 + 1] -= s1;
                row[p0 + 2] -= s2;
                row[p0 + 3] -= s3;
            }
        }
        // Factorize the panel, right-looking inside it.
        for (int32_t j = p0; j < p0 + 4; j++) {
            int32_t best = j;
            Real big = 0;
            for (int32_t r = j; r < d; r++) {
                Real v = dense_abs(a[(int64_t)r * d + j]);
                if (v > big) {
                    big = v;
                    best = r;
                }
            }
            if (big < t) return -1;
            swap_rows(a, d, j, best);
            std::swap(row_order[j], row_order[best]);
            const Real p = a[(int64_t)j * d + j];
            const Real *prow = a + (int64_t)j * d;
            for (int32_t r = j + 1; r < d; r++) {
                Real *row = a + (int64_t)r * d;
                const Real l = row[j] / p;
                row[j] = l;
                if (l == Real(0)) continue;
                for (int32_t c = j + 1; c < p0 + 4; c++) row[c] -= l * prow[c];
            }
        }
    }
    return dense_lu_unblocked(d, a, row_order, col_order, t, 4 * panels);
}

// The blocked LU with partial pivoting of the dense kernels, on the
// caller's thread; 1 when it succeeded with every pivot at least tol in
// magnitude (the block then holds L and U row-major and the row
// interchanges have been applied to row_order), 0 otherwise (the block is
// then to be rebuilt for the unblocked kernel above, which also does the
// work when the dense kernels' packing buffers cannot be had).
int dense_lu_large(Env *env, int32_t d, double *a, int32_t *row_order, int32_t *pivots,
                   double tol) {
    DenseWork w{};
    if (dense_work_open(env, &w, d) != 0) return 0;
    int32_t failed = -1;
    dense_lu_factor(&w, d, a, d, tol, pivots, &failed);
    dense_work_close(&w);
    if (failed >= 0) return 0;
    for (int32_t i = 0; i < d; i++)
        if (pivots[i] != i) std::swap(row_order[i], row_order[pivots[i]]);
    return 1;
}

int dense_lu_large(Env *, int32_t, long double *, int32_t *, int32_t *, double) {
    // The dense kernels are double only: the extended build always uses
    // the kernels above.
    return 0;
}

// Whether a dense tail of order d goes to the blocked kernels of the
// double build first.  Only the double build does: the extended build
// always factors its tail with dense_lu above (the kernels of
// runtime/dense_kernels.h compute in double).
template <typename Real>
bool dense_tail_uses_large_kernel(const LuState<Real> *st, int32_t d) {
    return st->work->extended == 0 && std::is_same_v<Real, double> && d >= BLOCKED_LU_MIN_ORDER &&
           (double)d * d > st->m;
}

// Fills the d x d block from the active nodes of the sparse phase (dense
// indices in row_step / pos_step).
template <typename Real>
void dense_build_from_nodes(LuState<Real> *st, Real *a, int32_t d) {
    BasisFactorT<Real> *f = st->f;
    std::fill(a, a + (int64_t)d * d, Real(0));
    for (int32_t i = 0; i < d; i++) {
        const int32_t r = f->step_row[st->steps + i];
        if (st->row_count[r] < 0) continue;
        for (FactNodeT<Real> *x = st->row_nodes[r]; x != nullptr; x = x->next_in_row) {
            if (x->col < 0) continue;
            a[(int64_t)i * d + f->pos_step[x->col]] = x->value;
        }
    }
}

// Orders the dense rows (active rows increasing, then the rejected ones)
// and dense columns (active positions by count lists, lowest count first,
// then the rejected ones) and records the dense index of each in row_step
// and pos_step.
template <typename Real>
void dense_order(LuState<Real> *st) {
    BasisFactorT<Real> *f = st->f;
    const int32_t m = st->m;
    int32_t nr = st->steps;
    for (int32_t r = 0; r < m; r++)
        if (st->row_count[r] >= 0 && f->row_step[r] == -1) f->step_row[nr++] = r;
    int32_t nc = st->steps;
    for (int32_t c = 0; c < m && nc < m - st->rej_pos; c++) {
        const int32_t h = st->col_list_head[c];
        if (h < 0) continue;
        int32_t id = h;
        do {
            f->step_pos[nc++] = id;
            id = st->col_link[2 * id + 1];
        } while (id != h);
    }
    for (int32_t k = st->steps; k < m; k++) {
        f->row_step[f->step_row[k]] = k - st->steps;
        f->pos_step[f->step_pos[k]] = k - st->steps;
    }
}

// Pivots from the diagonal of the factorized block (1 for the rejected
// columns), small entries cleared, and the dense block recorded for the
// final packing; the block stays just below fact_low.
template <typename Real>
void dense_finish(LuState<Real> *st, Real *a, int32_t d, int32_t rejected) {
    BasisFactorT<Real> *f = st->f;
    const double tol = st->drop_tol;
    for (int32_t i = d - rejected; i < d; i++) a[(int64_t)i * d + i] = 1;
    int64_t kept = 0;
    for (int32_t i = 0; i < d; i++) {
        Real *row = a + (int64_t)i * d;
        f->pivot[st->steps + i] = row[i];
        row[i] = 0;
        for (int32_t c = 0; c < d; c++) {
            if (dense_abs(row[c]) < Real(tol))
                row[c] = 0;
            else if (row[c] != Real(0))
                kept++;
        }
    }
    st->dense_first = st->steps;
    st->dense_keep = kept;
    st->dropped = rejected;
    st->steps = st->m;
    f->fact_low += (int64_t)d * d;
    if (f->fact_low > st->floor) st->floor = f->fact_low;
}

}  // namespace

template <typename Real>
int32_t dense_lu(int32_t d, Real *a, int32_t *row_order, int32_t *col_order, double t,
                 int blocked) {
    if (blocked && d > 3) return dense_lu_blocked(d, a, row_order, col_order, t);
    return dense_lu_unblocked(d, a, row_order, col_order, t, 0);
}

template <typename Real>
int lu_dense_factor_block(LuState<Real> *st) {
    BasisFactorT<Real> *f = st->f;
    const int32_t m = st->m;
    const int32_t d = m - st->steps;
    const double tri = (double)d * (d + 1) / 2.0;
    if ((double)(st->top - f->fact_low) < 3.0 * tri || (double)(st->e - st->u_next) < tri) return -1;
    work_counter_charge(st->counter, 0.3 * tri);

    dense_order(st);
    Real *a = f->fact_val + f->fact_low;
    int32_t *row_order = f->step_row + st->steps;
    int32_t *col_order = f->step_pos + st->steps;
    const double tol = st->drop_tol;
    dense_build_from_nodes(st, a, d);

    int32_t rejected = -1;
    if (dense_tail_uses_large_kernel(st, d)) {
        int32_t *pivots = st->f->scratch->dense_pivots;
        if (dense_lu_large(st->env, d, a, row_order, pivots, tol)) {
            rejected = 0;
        } else {
            dense_build_from_nodes(st, a, d);
            rejected = dense_lu(d, a, row_order, col_order, tol, 0);
        }
    } else {
        rejected = dense_lu(d, a, row_order, col_order, tol, 1);
        if (rejected < 0) {
            // Rebuilt in the row order the failed attempt left (the block is
            // read row by row through step_row, columns through pos_step).
            dense_build_from_nodes(st, a, d);
            rejected = dense_lu(d, a, row_order, col_order, tol, 0);
        }
    }
    dense_finish(st, a, d, rejected);
    return 0;
}

// ---------------------------------------------------------------------------
// Dense-array Markowitz phase: the active submatrix as a k x k row-major
// array in the fact space, with bounded index lists per row and column.

template <typename Real>
Real dense_col_compact_max(int32_t col, int32_t *counts, int32_t *list, const Real *values,
                           int32_t k) {
    int32_t n = 0;
    Real big = 0;
    for (int32_t t = 0; t < counts[col]; t++) {
        const int32_t i = list[t];
        const Real v = values[(int64_t)i * k + col];
        if (v == Real(0)) continue;
        list[n++] = i;
        big = std::max(big, dense_abs(v));
    }
    counts[col] = n;
    return big;
}

template <typename Real>
void dense_col_compact(int32_t col, int32_t *counts, int32_t *list, const Real *values,
                       int32_t k) {
    int32_t n = 0;
    for (int32_t t = 0; t < counts[col]; t++) {
        const int32_t i = list[t];
        if (values[(int64_t)i * k + col] != Real(0)) list[n++] = i;
    }
    counts[col] = n;
}

namespace {

constexpr double DENSE_ABSENT = 1e-100;
constexpr double PENDING_CHARGE = 1e8;

template <typename Real>
struct DenseArray {
    int32_t k;       // order
    int32_t L;       // list capacity; a list whose count is L is full
    int32_t rows;    // dense rows that stand for active rows (increasing row order)
    Real *v;         // k x k values, row-major
    int32_t *colmap; // dense column -> position
    int32_t *ccnt;   // column list counts
    int32_t *rcnt;   // row list counts
    int32_t *clist;  // k x L row numbers
    int32_t *rlist;  // k x L column numbers
    int32_t *rowmap; // dense row -> row (the factor's row_step)
};

template <typename Real>
inline bool present(Real v) {
    return dense_abs(v) > Real(DENSE_ABSENT);
}

template <typename Real>
void da_reject_row(LuState<Real> *st, DenseArray<Real> *da, int32_t i) {
    st->row_count[i] = -1;
    st->f->step_row[st->m - 1 - st->rej_rows++] = da->rowmap[i];
}

template <typename Real>
void da_reject_col(LuState<Real> *st, DenseArray<Real> *da, int32_t j) {
    st->col_count[j] = -1;
    st->f->step_pos[st->m - 1 - st->rej_pos++] = da->colmap[j];
}

template <typename Real>
void da_relink_row(LuState<Real> *st, DenseArray<Real> *da, int32_t i) {
    if (st->row_count[i] < 0)
        da_reject_row(st, da, i);
    else
        lu_list_link(st->row_list_head, st->row_link, i, st->row_count[i]);
}

template <typename Real>
void da_relink_col(LuState<Real> *st, DenseArray<Real> *da, int32_t j) {
    if (st->col_count[j] < 0)
        da_reject_col(st, da, j);
    else
        lu_list_link(st->col_list_head, st->col_link, j, st->col_count[j]);
}

// Sets up the dense array from the sparse phase's nodes; -1 when the fact
// space is short (with the capacity it needs stored when it can grow).
template <typename Real>
int da_enter(LuState<Real> *st, DenseArray<Real> *da) {
    BasisFactorT<Real> *f = st->f;
    const int32_t m = st->m;
    work_counter_charge(st->counter, st->pending);
    st->pending = 0;
    const int64_t k = (int64_t)m - st->steps - std::min(st->rej_rows, st->rej_pos);
    int64_t l1 = (k * k - 3 * k) / (2 * k);
    int64_t l2 = k <= 6 ? 3 : (k + 2) / 3;
    const int64_t L = std::max(l1, l2);
    const int64_t S = l1 >= l2 ? k * k : 2 * k * L + 3 * k;
    const double extra = 0.3 * (double)k * (double)k;
    const double room = (double)(st->top - f->fact_low);
    const double uroom = (double)(st->e - st->u_next);
    if (room < S + extra || uroom < extra || room < m) {
        const int64_t max_cap = INT64_MAX;
        if (f->fact_cap == max_cap) return -1;
        double need = std::max({(double)S + extra - room, extra - uroom, (double)m - room, 0.0});
        double cap = ((double)f->fact_cap + need) * 1.4;
        int64_t c = cap >= 9.2233720368547758e18 ? max_cap : (int64_t)cap;
        f->fact_cap = c;
        f->fact_high = c;
        return -1;
    }
    da->k = (int32_t)k;
    da->L = (int32_t)L;
    da->v = f->fact_val + f->fact_low;
    int32_t *ix = f->fact_idx + f->fact_low;
    da->colmap = ix;
    da->ccnt = ix + k;
    da->rcnt = ix + 2 * k;
    da->clist = ix + 3 * k;
    da->rlist = ix + 3 * k + k * L;
    da->rowmap = f->row_step;
    f->fact_low += S;
    if (f->fact_low > st->floor) st->floor = f->fact_low;
    std::fill(da->v, da->v + k * k, Real(0));

    // Dense columns: active positions in increasing order, then the
    // rejected ones (empty).  Counts and cached maxima move along; the
    // renumbering only ever moves an entry downward.
    int32_t nc = 0;
    for (int32_t p = 0; p < m; p++) {
        if (st->col_count[p] < 0) continue;
        da->colmap[nc] = p;
        f->pos_step[p] = nc;
        st->col_count[nc] = st->col_count[p];
        st->col_max[nc] = st->col_max[p];
        da->ccnt[nc] = st->col_count[nc] >= L - 1 ? (int32_t)L : 0;
        nc++;
    }
    for (int32_t q = 0; q < st->rej_pos && nc < k; q++) {
        const int32_t p = f->step_pos[m - 1 - q];
        da->colmap[nc] = p;
        f->pos_step[p] = nc;
        st->col_count[nc] = -1;
        st->col_max[nc] = 0;
        da->ccnt[nc] = 0;
        nc++;
    }
    // Dense rows: active rows in increasing order, each row's nodes copied.
    int32_t nr = 0;
    for (int32_t r = 0; r < m; r++) {
        if (st->row_count[r] < 0) continue;
        const int32_t cnt = st->row_count[r];
        FactNodeT<Real> *nodes = st->row_nodes[r];
        da->rowmap[nr] = r;
        st->row_count[nr] = cnt;
        const bool full = cnt >= L - 1;
        da->rcnt[nr] = full ? (int32_t)L : 0;
        Real *row = da->v + (int64_t)nr * k;
        for (FactNodeT<Real> *x = nodes; x != nullptr; x = x->next_in_row) {
            if (x->col < 0) continue;
            const int32_t j = f->pos_step[x->col];
            row[j] = x->value;
            if (da->ccnt[j] < L) da->clist[(int64_t)j * L + da->ccnt[j]++] = nr;
            if (!full) da->rlist[(int64_t)nr * L + da->rcnt[nr]++] = j;
        }
        nr++;
    }
    da->rows = nr;
    for (int32_t q = 0; q < st->rej_rows && nr < k; q++) {
        da->rowmap[nr] = f->step_row[m - 1 - q];
        st->row_count[nr] = -1;
        da->rcnt[nr] = 0;
        nr++;
    }
    for (int32_t i = nr; i < k; i++) st->row_count[i] = -1;
    for (int32_t j = nc; j < k; j++) st->col_count[j] = -1;
    // Count lists over dense indices.
    for (int32_t c = 0; c < m; c++) {
        st->row_list_head[c] = -1;
        st->col_list_head[c] = -1;
    }
    for (int32_t i = 0; i < da->rows; i++)
        if (st->row_count[i] >= 0) lu_list_link(st->row_list_head, st->row_link, i, st->row_count[i]);
    for (int32_t j = 0; j < k; j++)
        if (st->col_count[j] >= 0) lu_list_link(st->col_list_head, st->col_link, j, st->col_count[j]);
    return 0;
}

// The largest magnitude of row i: over its maintained list (dropping
// exact zeros) or over all k columns.
template <typename Real>
Real da_row_max(DenseArray<Real> *da, int32_t i) {
    const Real *row = da->v + (int64_t)i * da->k;
    Real big = 0;
    if (da->rcnt[i] >= da->L) {
        for (int32_t j = 0; j < da->k; j++) big = std::max(big, dense_abs(row[j]));
        return big;
    }
    int32_t *list = da->rlist + (int64_t)i * da->L;
    int32_t n = 0;
    for (int32_t t = 0; t < da->rcnt[i]; t++) {
        const int32_t j = list[t];
        if (row[j] == Real(0)) continue;
        list[n++] = j;
        big = std::max(big, dense_abs(row[j]));
    }
    da->rcnt[i] = n;
    return big;
}

struct DaChoice {
    int32_t row;
    int32_t col;
    int64_t merit;
    double ratio;
    int64_t examined;
    int64_t bound;
};

template <typename Real>
inline void da_consider(DaChoice *ch, int32_t i, int32_t j, Real a, Real big, int64_t merit,
                        double u) {
    const double mag = (double)dense_abs(a);
    const double ratio = mag / (double)big;
    if ((merit < ch->merit && mag > u * (double)big) || (merit == ch->merit && ratio > ch->ratio)) {
        ch->row = i;
        ch->col = j;
        ch->merit = merit;
        ch->ratio = ratio;
    }
}

// Threshold Markowitz search over the dense array; false when no pivot is
// acceptable.
template <typename Real>
bool da_search(LuState<Real> *st, DenseArray<Real> *da, int64_t kp, DaChoice *ch) {
    const int32_t k = da->k;
    const int32_t L = da->L;
    const double tol = st->drop_tol;
    const double u = st->markowitz_tol;
    const int64_t limit = std::min<int64_t>(kp, 4);
    int64_t ic = k, ir = k;
    for (int32_t c = 0; c < k; c++)
        if (st->col_list_head[c] != -1) {
            ic = c;
            break;
        }
    for (int32_t c = 0; c < k; c++)
        if (st->row_list_head[c] != -1) {
            ir = c;
            break;
        }
    ch->row = ch->col = -1;
    ch->merit = (int64_t)k * k;
    ch->ratio = 0;
    ch->examined = 0;
    ch->bound = ic * ir;
    for (int64_t c = std::min(ic, ir); c < k; c++) {
        ch->bound = std::max(ch->bound, c * c);
        // Columns of count c.
        int32_t h = st->col_list_head[c];
        if (h != -1) {
            int32_t j = h;
            do {
                const int32_t next = st->col_link[2 * j + 1];
                Real big = st->col_max[j];
                int32_t *list = da->clist + (int64_t)j * L;
                const bool full = da->ccnt[j] >= L;
                if (!full) {
                    if (big != Real(0)) {
                        dense_col_compact(j, da->ccnt, list, da->v, k);
                    } else {
                        big = dense_col_compact_max(j, da->ccnt, list, da->v, k);
                        st->col_max[j] = big;
                    }
                } else if (big == Real(0)) {
                    for (int32_t i = 0; i < k; i++)
                        big = std::max(big, dense_abs(da->v[(int64_t)i * k + j]));
                    st->col_max[j] = big;
                }
                if (big >= tol) {
                    if (!full) {
                        for (int32_t t = 0; t < da->ccnt[j]; t++) {
                            const int32_t i = list[t];
                            const Real a = da->v[(int64_t)i * k + j];
                            if (present(a))
                                da_consider(ch, i, j, a, big, (int64_t)st->row_count[i] * c, u);
                        }
                    } else {
                        for (int32_t i = 0; i < k; i++) {
                            const Real a = da->v[(int64_t)i * k + j];
                            if (present(a))
                                da_consider(ch, i, j, a, big, (int64_t)st->row_count[i] * c, u);
                        }
                    }
                    ch->examined++;
                    if (ch->examined >= limit || ch->merit <= ch->bound) {
                        if (ch->col != j) st->col_list_head[c] = next;
                        return ch->row >= 0;
                    }
                }
                j = next;
            } while (j != h && st->col_list_head[c] != -1);
        }
        // Rows of count c.
        h = st->row_list_head[c];
        if (h != -1) {
            int32_t i = h;
            do {
                const int32_t next = st->row_link[2 * i + 1];
                const Real big = da_row_max(da, i);
                if (big >= tol) {
                    const Real *row = da->v + (int64_t)i * k;
                    if (da->rcnt[i] < L) {
                        const int32_t *list = da->rlist + (int64_t)i * L;
                        for (int32_t t = 0; t < da->rcnt[i]; t++) {
                            const int32_t j = list[t];
                            if (present(row[j]))
                                da_consider(ch, i, j, row[j], big, (int64_t)st->col_count[j] * c, u);
                        }
                    } else {
                        for (int32_t j = 0; j < k; j++)
                            if (present(row[j]))
                                da_consider(ch, i, j, row[j], big, (int64_t)st->col_count[j] * c, u);
                    }
                    ch->examined++;
                    if (ch->examined >= limit || ch->merit <= ch->bound) {
                        if (ch->row != i) st->row_list_head[c] = next;
                        return ch->row >= 0;
                    }
                }
                i = next;
            } while (i != h);
        }
    }
    return ch->row >= 0;
}

// Eliminates pivot (i, j) at the next step; 0 or -1 (fact space).
template <typename Real>
int da_eliminate(LuState<Real> *st, DenseArray<Real> *da, int32_t pi, int32_t pj) {
    BasisFactorT<Real> *f = st->f;
    const int32_t k = da->k;
    const int32_t L = da->L;
    const double tol = st->drop_tol;
    Real *v = da->v;
    const int32_t s = st->steps;
    const Real p = v[(int64_t)pi * k + pj];
    const int64_t rentries = st->row_count[pi] + 1;
    const int64_t centries = st->col_count[pj] + 1;
    f->step_row[s] = da->rowmap[pi];
    f->step_pos[s] = da->colmap[pj];
    f->pivot[s] = p;
    f->l_start[s] = st->top;
    f->u_start[s] = st->u_next;
    v[(int64_t)pi * k + pj] = 0;
    lu_list_unlink(st->row_list_head, st->row_link, pi, st->row_count[pi]);
    lu_list_unlink(st->col_list_head, st->col_link, pj, st->col_count[pj]);

    // U row: every present entry of the pivot row, with its dense column
    // for now.
    if (st->row_count[pi] > st->e - st->u_next) return -1;
    const int64_t u_first = st->u_next;
    Real *prow = v + (int64_t)pi * k;
    auto take_u = [&](int32_t jj) {
        const Real a = prow[jj];
        if (!present(a)) return;
        f->fact_idx[st->u_next] = jj;
        f->fact_val[st->u_next] = a;
        st->u_next++;
        prow[jj] = 0;
        lu_list_unlink(st->col_list_head, st->col_link, jj, st->col_count[jj]);
        st->col_count[jj]--;
    };
    if (da->rcnt[pi] < L) {
        const int32_t *list = da->rlist + (int64_t)pi * L;
        for (int32_t t = 0; t < da->rcnt[pi]; t++) take_u(list[t]);
    } else {
        for (int32_t jj = 0; jj < k; jj++)
            if (jj != pj) take_u(jj);
    }
    const int64_t u_last = st->u_next;

    // L column and the update of the rows it reaches.
    if (st->col_count[pj] > st->top - st->floor) return -1;
    auto eliminate_row = [&](int32_t ii) {
        Real *row = v + (int64_t)ii * k;
        const Real b = row[pj];
        if (!present(b)) return;
        lu_list_unlink(st->row_list_head, st->row_link, ii, st->row_count[ii]);
        const Real mult = b / p;
        f->fact_idx[st->top] = da->rowmap[ii];
        f->fact_val[st->top] = mult;
        st->top--;
        row[pj] = 0;
        st->row_count[ii]--;
        for (int64_t q = u_first; q < u_last; q++) {
            const int32_t jj = f->fact_idx[q];
            const Real a = row[jj];
            const Real nv = a - f->fact_val[q] * mult;
            if (!present(a)) {
                if (dense_abs(nv) >= Real(tol)) {
                    if (a == Real(0)) {
                        if (da->ccnt[jj] < L) {
                            da->clist[(int64_t)jj * L + da->ccnt[jj]++] = ii;
                        }
                        if (da->rcnt[ii] < L) {
                            da->rlist[(int64_t)ii * L + da->rcnt[ii]++] = jj;
                        }
                    }
                    row[jj] = nv;
                    st->row_count[ii]++;
                    st->col_count[jj]++;
                }
            } else if (dense_abs(nv) < Real(tol)) {
                row[jj] = Real(DENSE_ABSENT);
                st->row_count[ii]--;
                st->col_count[jj]--;
            } else {
                row[jj] = nv;
            }
        }
        da_relink_row(st, da, ii);
    };
    if (da->ccnt[pj] < L) {
        const int32_t *list = da->clist + (int64_t)pj * L;
        for (int32_t t = 0; t < da->ccnt[pj]; t++)
            if (list[t] != pi) eliminate_row(list[t]);
    } else {
        for (int32_t ii = 0; ii < k; ii++)
            if (ii != pi) eliminate_row(ii);
    }
    st->row_count[pi] = -1;
    st->col_count[pj] = -1;
    for (int64_t q = u_first; q < u_last; q++) {
        const int32_t jj = f->fact_idx[q];
        f->fact_idx[q] = da->colmap[jj];
        st->col_max[jj] = 0;
        da_relink_col(st, da, jj);
    }
    st->steps++;
    st->estimate += (double)((rentries - 1) * (centries - 1) - (rentries + centries - 1));
    return 0;
}

// The dense LU of what the dense array leaves: rows are the active dense
// rows in increasing order, then the rejected rows; columns the active
// dense columns by count lists, then the rejected positions.
// cmap holds the dense-array column of each dense-LU column, -1 for the
// rejected positions (zero columns).
template <typename Real>
void da_build_block(LuState<Real> *st, DenseArray<Real> *da, Real *a, int32_t d,
                    const int32_t *cmap) {
    BasisFactorT<Real> *f = st->f;
    const int32_t k = da->k;
    const double tol = st->drop_tol;
    std::fill(a, a + (int64_t)d * d, Real(0));
    const int32_t *rows_begin = da->rowmap;
    const int32_t *rows_end = da->rowmap + da->rows;
    for (int32_t i = 0; i < d; i++) {
        const int32_t r = f->step_row[st->steps + i];
        const int32_t *at = std::lower_bound(rows_begin, rows_end, r);
        if (at == rows_end || *at != r) continue;
        const Real *src = da->v + (int64_t)(at - rows_begin) * k;
        Real *dst = a + (int64_t)i * d;
        for (int32_t c = 0; c < d; c++) {
            if (cmap[c] < 0) continue;
            const Real x = src[cmap[c]];
            if (dense_abs(x) >= Real(tol)) dst[c] = x;
        }
    }
}

template <typename Real>
int da_dense_lu(LuState<Real> *st, DenseArray<Real> *da) {
    BasisFactorT<Real> *f = st->f;
    const int32_t m = st->m;
    const int32_t d = m - st->steps;
    const double tri = (double)d * (d + 1) / 2.0;
    if ((double)(st->top - f->fact_low) < 3.0 * tri || (double)(st->e - st->u_next) < tri) return -1;
    work_counter_charge(st->counter, 0.3 * tri);
    int32_t nr = st->steps;
    for (int32_t i = 0; i < da->rows; i++)
        if (st->row_count[i] >= 0) f->step_row[nr++] = da->rowmap[i];
    int32_t nc = st->steps;
    for (int32_t c = 0; c < da->k && nc < m - st->rej_pos; c++) {
        const int32_t h = st->col_list_head[c];
        if (h < 0) continue;
        int32_t id = h;
        do {
            f->step_pos[nc++] = da->colmap[id];
            id = st->col_link[2 * id + 1];
        } while (id != h);
    }
    Real *a = f->fact_val + f->fact_low;
    // The index array under the block is free: it holds the column map.
    int32_t *cmap = f->fact_idx + f->fact_low;
    for (int32_t c = 0; c < d; c++)
        cmap[c] = st->steps + c < nc ? f->pos_step[f->step_pos[st->steps + c]] : -1;
    int32_t *row_order = f->step_row + st->steps;
    int32_t *col_order = f->step_pos + st->steps;
    da_build_block(st, da, a, d, cmap);
    int32_t rejected = -1;
    if (dense_tail_uses_large_kernel(st, d)) {
        int32_t *pivots = st->f->scratch->dense_pivots;
        if (dense_lu_large(st->env, d, a, row_order, pivots, st->drop_tol)) {
            rejected = 0;
        } else {
            da_build_block(st, da, a, d, cmap);
            rejected = dense_lu(d, a, row_order, col_order, st->drop_tol, 0);
        }
    } else {
        rejected = dense_lu(d, a, row_order, col_order, st->drop_tol, 1);
        if (rejected < 0) {
            da_build_block(st, da, a, d, cmap);
            rejected = dense_lu(d, a, row_order, col_order, st->drop_tol, 0);
        }
    }
    dense_finish(st, a, d, rejected);
    return 0;
}

template <typename Real>
int lu_dense_array_phase(LuState<Real> *st) {
    DenseArray<Real> da{};
    KSM_TRY(da_enter(st, &da));
    const int32_t m = st->m;
    for (;;) {
        if (st->pending > PENDING_CHARGE) {
            work_counter_charge(st->counter, st->pending);
            st->pending = 0;
        }
        int64_t kp = 0;
        for (int32_t i = 0; i < da.k; i++) kp += st->row_count[i] >= 0;
        if (kp == 0) return 0;
        const double kp2 = (double)kp * (double)kp;
        if (st->estimate > 0.36 * kp2 && kp2 > 4.0 * m && kp >= 51 && kp2 + m < 2e9) {
            int64_t exact = 0;
            for (int32_t j = 0; j < da.k; j++)
                if (st->col_count[j] >= 0) exact += st->col_count[j] + 1;
            st->estimate = (double)exact;
            if ((double)exact > 0.325 * kp2) return da_dense_lu(st, &da);
        }
        DaChoice ch{};
        // No acceptable pivot: cancelled entries leave the counts, so the
        // lines left hold entries that fail the threshold test (values
        // that are not finite); the factorization fails.
        if (!da_search(st, &da, kp, &ch)) return ERR_NUMERIC;
        const int64_t rc_rows = st->row_count[ch.row] + 1;
        const int64_t rc_cols = st->col_count[ch.col] + 1;
        KSM_TRY(da_eliminate(st, &da, ch.row, ch.col));
        st->pending += 8.0 * (double)rc_cols * (double)rc_rows +
                       6.0 * (double)ch.bound * (double)ch.examined;
    }
}

}  // namespace

template <typename Real>
int lu_dense_enter(LuState<Real> *st, int kind) {
    if (kind == LU_DENSE_ARRAY) return lu_dense_array_phase(st);
    return lu_dense_factor_block(st);
}

template <typename Real>
void lu_dense_pack(LuState<Real> *st) {
    BasisFactorT<Real> *f = st->f;
    const int32_t m = st->m;
    const int32_t first = st->dense_first;
    const int32_t d = m - first;
    const Real *a = f->fact_val + (f->fact_low - (int64_t)d * d);
    int32_t *fidx = f->fact_idx;
    Real *fval = f->fact_val;
    for (int32_t i = 0; i < d; i++) {
        const int32_t k = first + i;
        const Real *row = a + (int64_t)i * d;
        f->u_start[k] = st->u_next;
        for (int32_t c = i + 1; c < d; c++) {
            if (row[c] == Real(0)) continue;
            fidx[st->u_next] = f->step_pos[first + c];
            fval[st->u_next] = row[c];
            st->u_next++;
        }
        f->l_start[k] = st->top;
        for (int32_t r = i + 1; r < d; r++) {
            const Real v = a[(int64_t)r * d + i];
            if (v == Real(0)) continue;
            fidx[st->top] = f->step_row[first + r];
            fval[st->top] = v;
            st->top--;
        }
    }
}

#define KSM_DENSE_INSTANTIATE(R)                                                                   \
    template int32_t dense_lu<R>(int32_t, R *, int32_t *, int32_t *, double, int);                 \
    template int lu_dense_factor_block<R>(LuState<R> *);                                           \
    template R dense_col_compact_max<R>(int32_t, int32_t *, int32_t *, const R *, int32_t);        \
    template void dense_col_compact<R>(int32_t, int32_t *, int32_t *, const R *, int32_t);         \
    template int lu_dense_enter<R>(LuState<R> *, int);                                             \
    template void lu_dense_pack<R>(LuState<R> *);
KSM_DENSE_INSTANTIATE(double)
KSM_DENSE_INSTANTIATE(long double)
