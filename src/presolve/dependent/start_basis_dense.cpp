// Dense completion of the start basis selection and the LU with partial
// pivoting it uses for large remainders.
//
// The remainder the sparse elimination leaves when it gives up on density
// is copied into a dense array.  A large one (more than 1000 lines a side)
// is factored next to a block of scaled slack columns, s times the
// identity, by an LU with partial pivoting on the transpose: at step i the
// column identity of largest magnitude in the reduced dense row i wins,
// real columns before slacks on ties, so that a real column is taken only
// where it beats its row's slack.  Otherwise an own LU with complete
// pivoting takes the largest entry of the rows left and sets aside every
// row whose entries have all fallen below s.
#include "presolve/dependent/start_basis_dense.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kestrum_c.h"
#include "presolve/dependent/start_basis.h"
#include "runtime/dense_kernels.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Dense remainders beyond this many lines a side raise the Markowitz
// tolerance and may use the partial-pivoting completion.
constexpr int32_t DENSE_LARGE_LINES = 1000;
// The partial-pivoting completion needs s at most this.
constexpr double DENSE_PARTIAL_MAX_S = 0.1;
constexpr double DENSE_MARKOWITZ_RAISED = 0.5;
// The own LU: entries below this are not eliminated.
constexpr double DENSE_ELIM_TINY = 1e-13;
// The own LU's pivot column: the first one within this factor of the row's
// largest magnitude.
constexpr double DENSE_PIVOT_NEAR = 0.9999999999;
// The checks of the selection run when the rows handled reach a multiple
// of this.
constexpr int32_t DENSE_CHECK_ROWS = 10;
// Panel width of the blocked LU.
constexpr int32_t GETRF_PANEL = 64;

// The dense block: a columns and h rows of the working matrix, in index
// order, with the position of every row in the block.
struct DenseBlock {
    int32_t a = 0;
    int32_t h = 0;
    EnvArray<int32_t> cols;     // a
    EnvArray<int32_t> rows;     // h
    EnvArray<int32_t> row_pos;  // nrows: position in the block, -1 outside
};

// Drops the active columns whose live entries are all at most s and lists
// the dense columns and rows.
int gather_block(Env *env, ElimWork *w, double s, DenseBlock *b) {
    int32_t a = 0;
    for (int32_t j = 0; j < w->ncols; j++) {
        if (w->col_count[j] < 1) continue;
        double largest = 0.0;
        for (const ElimNode *e = w->col_head[j]; e != nullptr; e = e->next_in_col)
            if (e->col >= 0 && std::fabs(e->value) > largest) largest = std::fabs(e->value);
        if (largest <= s) {
            for (ElimNode *e = w->col_head[j]; e != nullptr; e = e->next_in_col) {
                if (e->col < 0) continue;
                if (--w->row_count[e->row] == 0) w->empty_rows++;
                w->remaining--;
                e->col = -1;
                w->flags[e->row] |= ELIM_FLAG_ROW_DIRTY;
            }
            w->col_count[j] = 0;
            w->empty_cols++;
            continue;
        }
        a++;
    }
    int32_t h = 0;
    for (int32_t i = 0; i < w->nrows; i++)
        if (w->row_count[i] > 0) h++;
    KSM_TRY(b->cols.reserve(env, a));
    KSM_TRY(b->rows.reserve(env, h));
    KSM_TRY(b->row_pos.reserve(env, w->nrows));
    b->a = 0;
    for (int32_t j = 0; j < w->ncols; j++)
        if (w->col_count[j] >= 1) b->cols[b->a++] = j;
    b->h = 0;
    for (int32_t i = 0; i < w->nrows; i++) {
        b->row_pos[i] = -1;
        if (w->row_count[i] > 0) {
            b->row_pos[i] = b->h;
            b->rows[b->h++] = i;
        }
    }
    return 0;
}

// An h x width row-major array of zeros; 10001 when its bytes do not fit.
int dense_array(Env *env, EnvArray<double> *arr, int64_t h, int64_t width) {
    if (width > 0 && h > INT64_MAX / width) return ERR_OUT_OF_MEMORY;
    KSM_TRY(arr->reserve(env, h * width));
    std::memset(arr->data(), 0, static_cast<size_t>(h * width) * sizeof(double));
    return 0;
}

// Copies the live entries of the dense columns into row i of an array of
// the given width, column t at offset t.
void fill_block(const ElimWork *w, const DenseBlock *b, double *arr, int64_t width) {
    for (int32_t t = 0; t < b->a; t++)
        for (const ElimNode *e = w->col_head[b->cols[t]]; e != nullptr; e = e->next_in_col)
            if (e->col >= 0) arr[static_cast<int64_t>(b->row_pos[e->row]) * width + t] += e->value;
}

void make_basic(CrossoverBasisInput *in, ElimWork *w, int32_t col, int32_t row) {
    w->col_count[col] = -1;
    w->row_count[row] = -1;
    *in->chosen += 1.0;
}

// The partial-pivoting completion.  The h x (a + h) row-major array holds
// row i's entries in the dense columns and s in column a + i, its own
// slack; read column-major it is the (a + h) x h transpose, whose LU picks
// for every dense row one column identity.  The basis takes the real
// columns picked and the slacks picked: those are the columns the LU
// proved independent.
int complete_partial(CrossoverBasisInput *in, Env *env, ElimWork *w, const DenseBlock *b, double s,
                     WorkCounter *counter) {
    const int32_t a = b->a, h = b->h;
    const int64_t width = static_cast<int64_t>(a) + h;
    if (width > INT32_MAX) return ERR_OUT_OF_MEMORY;
    EnvArray<double> arr;
    EnvArray<int32_t> ipiv, ids;
    EnvArray<uint8_t> slack_taken;
    KSM_TRY(dense_array(env, &arr, h, width));
    KSM_TRY(ipiv.reserve(env, h));
    KSM_TRY(ids.reserve(env, width));
    KSM_TRY(slack_taken.reserve_zeroed(env, h));
    double *B = arr.data();
    fill_block(w, b, B, width);
    for (int32_t i = 0; i < h; i++) B[static_cast<int64_t>(i) * width + a + i] = s;
    int32_t info = 0;
    KSM_TRY(start_basis_getrf(env, static_cast<int32_t>(width), h, B, width, ipiv.data(), &info));
    double ops = 0.0;
    for (int32_t i = 0; i < h; i++) ops += static_cast<double>(width - i) * static_cast<double>(h - i);
    work_counter_charge(counter, ops);
    for (int64_t q = 0; q < width; q++) ids[q] = static_cast<int32_t>(q);
    for (int32_t i = 0; i < h; i++) {
        std::swap(ids[i], ids[ipiv[i] - 1]);
        const int32_t id = ids[i];
        if (id < a) {
            w->col_count[b->cols[id]] = -1;
            *in->chosen += 1.0;
        } else {
            slack_taken[id - a] = 1;
        }
    }
    // Every dense row whose slack the LU left out is covered.
    for (int32_t i = 0; i < h; i++)
        if (!slack_taken[i]) w->row_count[b->rows[i]] = -1;
    return 0;
}

// The own LU with complete pivoting on the h x a row-major block.  Rows
// are moved by their pointers, columns by swapping their entries in the
// rows not handled yet (handled rows are not read again).
int complete_own(CrossoverBasisInput *in, Env *env, ElimWork *w, const DenseBlock *b, double s,
                 WorkCounter *counter) {
    const int32_t a = b->a, h = b->h;
    EnvArray<double> arr, row_max, kept_max;
    EnvArray<double *> row_ptr, kept_ptr;
    EnvArray<int32_t> row_id, kept_id, col_id;
    KSM_TRY(dense_array(env, &arr, h, a));
    KSM_TRY(row_max.reserve(env, h));
    KSM_TRY(kept_max.reserve(env, h));
    KSM_TRY(row_ptr.reserve(env, h));
    KSM_TRY(kept_ptr.reserve(env, h));
    KSM_TRY(row_id.reserve(env, h));
    KSM_TRY(kept_id.reserve(env, h));
    KSM_TRY(col_id.reserve(env, a));
    fill_block(w, b, arr.data(), a);
    for (int32_t i = 0; i < h; i++) {
        row_ptr[i] = arr.data() + static_cast<int64_t>(i) * a;
        row_id[i] = i;
    }
    for (int32_t t = 0; t < a; t++) col_id[t] = t;
    int32_t handled = 0;
    for (int32_t k = 0; handled < h; k++) {
        if (handled % DENSE_CHECK_ROWS == 0) {
            KSM_TRY(start_basis_checks(in, env, counter));
            if (*in->status != KSM_LOADED) return 0;
        }
        // No column left: the rows not handled stay uncovered.
        if (k >= a) break;
        work_counter_charge(counter, static_cast<double>(a - k) * static_cast<double>(h - handled));
        // Rows whose entries over columns k .. a - 1 are all below s move in
        // front of the rows not handled, in their order, and stay
        // uncovered; the others follow in theirs.
        int32_t front = handled;
        int32_t kept = 0;
        for (int32_t r = handled; r < h; r++) {
            const double *row = row_ptr[r];
            double m = 0.0;
            for (int32_t c = k; c < a; c++)
                if (std::fabs(row[c]) > m) m = std::fabs(row[c]);
            if (m < s || m == 0.0) {
                row_ptr[front] = row_ptr[r];
                row_id[front] = row_id[r];
                front++;
            } else {
                kept_ptr[kept] = row_ptr[r];
                kept_id[kept] = row_id[r];
                kept_max[kept] = m;
                kept++;
            }
        }
        handled = front;
        if (kept == 0) break;
        int32_t best = 0;
        for (int32_t q = 0; q < kept; q++) {
            row_ptr[handled + q] = kept_ptr[q];
            row_id[handled + q] = kept_id[q];
            row_max[handled + q] = kept_max[q];
            if (kept_max[q] > kept_max[best]) best = q;
        }
        // The pivot row moves to the front of the rows left, the pivot
        // column (the first one near the row's largest magnitude) to k.
        const int32_t pr = handled + best;
        std::swap(row_ptr[handled], row_ptr[pr]);
        std::swap(row_id[handled], row_id[pr]);
        std::swap(row_max[handled], row_max[pr]);
        const double *prow = row_ptr[handled];
        const double near = DENSE_PIVOT_NEAR * row_max[handled];
        int32_t pc = k;
        while (pc < a - 1 && !(std::fabs(prow[pc]) > near)) pc++;
        if (pc != k) {
            for (int32_t r = handled; r < h; r++) std::swap(row_ptr[r][k], row_ptr[r][pc]);
            std::swap(col_id[k], col_id[pc]);
        }
        make_basic(in, w, b->cols[col_id[k]], b->rows[row_id[handled]]);
        handled++;
        const double pivot = prow[k];
        for (int32_t r = handled; r < h; r++) {
            double *row = row_ptr[r];
            if (std::fabs(row[k]) < DENSE_ELIM_TINY) continue;
            const double f = row[k] / pivot;
            for (int32_t c = k + 1; c < a; c++) row[c] -= f * prow[c];
        }
    }
    return 0;
}

// One step of the unblocked LU of columns j0 .. j1 - 1 (the panel) at
// column j: the pivot search, the row exchange over all n columns, the
// multipliers and the update of the panel's later columns.
void getrf_panel_step(int32_t m, int32_t n, double *a, int64_t lda, int32_t j, int32_t j1,
                      int32_t *ipiv, int32_t *info) {
    double *col = a + static_cast<int64_t>(j) * lda;
    int32_t p = j;
    double big = std::fabs(col[j]);
    for (int32_t r = j + 1; r < m; r++)
        if (std::fabs(col[r]) > big) {
            big = std::fabs(col[r]);
            p = r;
        }
    ipiv[j] = p + 1;
    if (col[p] == 0.0) {
        if (*info == 0) *info = j + 1;
        return;
    }
    if (p != j)
        for (int32_t c = 0; c < n; c++) {
            double *cc = a + static_cast<int64_t>(c) * lda;
            std::swap(cc[j], cc[p]);
        }
    const double inv = 1.0 / col[j];
    for (int32_t r = j + 1; r < m; r++) col[r] *= inv;
    for (int32_t c = j + 1; c < j1; c++) {
        double *cc = a + static_cast<int64_t>(c) * lda;
        const double u = cc[j];
        if (u == 0.0) continue;
        for (int32_t r = j + 1; r < m; r++) cc[r] -= col[r] * u;
    }
}

}  // namespace

int start_basis_getrf(Env *env, int32_t m, int32_t n, double *a, int64_t lda, int32_t *ipiv,
                      int32_t *info) {
    *info = 0;
    if (m < 0 || n < 0 || lda < (m > 1 ? m : 1)) return ERR_INVALID_ARGUMENT;
    const int32_t steps = m < n ? m : n;
    if (steps == 0) return 0;
    DenseWork dw{};
    KSM_TRY(dense_work_open(env, &dw, m));
    for (int32_t j0 = 0; j0 < steps; j0 += GETRF_PANEL) {
        const int32_t j1 = j0 + GETRF_PANEL < steps ? j0 + GETRF_PANEL : steps;
        const int32_t jb = j1 - j0;
        for (int32_t j = j0; j < j1; j++) getrf_panel_step(m, n, a, lda, j, j1, ipiv, info);
        if (j1 >= n) continue;
        // U12 = L11^-1 A12: rows j0 .. j1 - 1 of the columns after the panel.
        for (int32_t c = j1; c < n; c++) {
            double *cc = a + static_cast<int64_t>(c) * lda;
            for (int32_t t = j0; t < j1; t++) {
                const double x = cc[t];
                if (x == 0.0) continue;
                const double *lt = a + static_cast<int64_t>(t) * lda;
                for (int32_t r = t + 1; r < j1; r++) cc[r] -= lt[r] * x;
            }
        }
        if (j1 >= m) continue;
        // A22 -= A21 U12.  Read row-major, the column-major array is its
        // transpose: A22^T -= U12^T A21^T, where U12^T starts at column j1,
        // row j0 of the column-major array, and A21^T at column j0, row j1.
        dense_gemm_sub(&dw, n - j1, m - j1, jb, a + static_cast<int64_t>(j1) * lda + j0, lda,
                       a + static_cast<int64_t>(j0) * lda + j1, lda,
                       a + static_cast<int64_t>(j1) * lda + j1, lda);
    }
    dense_work_close(&dw);
    return 0;
}

int start_basis_partial_completion_allowed(const CrossoverBasisInput *in, int32_t a, int32_t h,
                                           double s) {
    return a > DENSE_LARGE_LINES && h > DENSE_LARGE_LINES && in->dense_permission != 0 && s > 0.0 &&
           s <= DENSE_PARTIAL_MAX_S;
}

int start_basis_dense_completion(CrossoverBasisInput *in, Env *env, ElimWork *work, double s,
                                 int method, WorkCounter *counter) {
    DenseBlock b;
    KSM_TRY(gather_block(env, work, s, &b));
    if ((b.a > DENSE_LARGE_LINES || b.h > DENSE_LARGE_LINES) && *in->markowitz_tol < DENSE_MARKOWITZ_RAISED)
        *in->markowitz_tol = DENSE_MARKOWITZ_RAISED;
    if (b.a == 0 || b.h == 0) return 0;
    bool partial = method == START_BASIS_DENSE_PARTIAL;
    if (method == START_BASIS_DENSE_AUTO) partial = start_basis_partial_completion_allowed(in, b.a, b.h, s) != 0;
    if (partial) return complete_partial(in, env, work, &b, s, counter);
    return complete_own(in, env, work, &b, s, counter);
}
