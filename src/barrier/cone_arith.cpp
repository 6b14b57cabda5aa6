// Extended-precision (80-bit long double) arithmetic on second-order-cone
// blocks: determinants, dot products, the push of a block into its cone, and
// the cone blocks of the augmented system and of the normal matrix.
#include "barrier/cone_arith.h"

#include <cmath>

#include "barrier/barrier_work.h"
#include "model/model.h"

long double cone_half_det(int32_t len, const double *b) {
    if (len < 1) return 0.0L;
    long double h = 0.0L;
    for (int32_t i = 1; i < len; i++) {
        const long double bi = b[i];
        h -= bi * bi;
    }
    const long double b0 = b[0];
    // The tail's squares are summed first and the head's square is added last. For b = (3, 1, 2),
    // h is -5 and the result is (9 - 5) / 2 = 2.
    return (h + b0 * b0) * 0.5L;
}

long double cone_dot_ext(int32_t n, const double *a, const double *b) {
    long double s = 0.0L;
    for (int32_t i = 0; i < n; i++) s += static_cast<long double>(a[i]) * b[i];
    return s;
}

long double cone_dot_ext2(int32_t n, const long double *a, const long double *b) {
    long double s = 0.0L;
    for (int32_t i = 0; i < n; i++) s += a[i] * b[i];
    return s;
}

double cone_push_inside(int32_t len, double *b) {
    if (len < 1) return 0.0;
    for (int attempt = 0; attempt < 3; attempt++) {
        long double s = 0.0L;
        for (int32_t i = 1; i < len; i++) {
            const long double bi = b[i];
            s -= bi * bi;
        }
        const long double b0 = b[0];
        // Each pass tests the head as stored, after its rounding to double, so a raise lost to
        // rounding gets another try.
        if (s + b0 * b0 > 1e-30L) break;
        // For b = (0, 3, 4), s is -25 and the head becomes about 5.005, just past the tail's norm
        // of 5.
        const long double up = (std::sqrt(1e-30L - s) - b0) * 1.00101001L;
        // For b = (1, 1) the root rounds to 1 and up is 0, so this relative step alone moves the
        // head off the boundary.
        const long double least = b0 * 1e-13L;
        b[0] = static_cast<double>(b0 + (up > least ? up : least));
    }
    return b[0];
}

void cone_block_mul(BarrierWork *work, double *v) {
    const int32_t *head = work->cone.head;
    const long double *w = work->cone.w;
    const long double *dinv = work->cone.theta_inv;
    for (int32_t c = 0; c < work->cones; c++) {
        const int32_t b = head[c], e = head[c + 1];
        if (e <= b) continue;
        // The product with w must be complete before the next loop overwrites v. With scale 1, w =
        // (1, 0), theta_inv = (1, 1) and v = (2, 3), t = 2 and s = 4, giving v = (6, 3).
        long double t = 0.0L;
        for (int32_t j = b; j < e; j++) t += w[j] * static_cast<long double>(v[j]);
        const long double eta = work->cone.scale[c];
        const long double s = 2.0L * eta * eta * t;
        for (int32_t j = b; j < e; j++) v[j] = static_cast<double>(dinv[j] * v[j] + w[j] * s);
    }
}

void cone_block_solve(BarrierWork *work, int32_t start, int32_t end, double *v) {
    const int32_t *cone = work->cone.of;
    const long double *w = work->cone.w;
    const long double *theta = work->cone.theta;
    for (int32_t j = start; j < end;) {
        const int32_t c = cone[j];
        // The run also stops at end, so a range that cuts through a cone solves with only the part
        // of its block inside the range.
        int32_t k = j + 1;
        while (k < end && cone[k] == c) k++;
        if (c >= 0) {
            long double S = 0.0L, T = 0.0L;
            for (int32_t l = j; l < k; l++) {
                S += w[l] * w[l] * theta[l];
                T += w[l] * theta[l] * static_cast<long double>(v[l]);
            }
            const long double eta = work->cone.scale[c];
            const long double d = 2.0L * eta * eta;
            const long double den = d * S + 1.0L;
            // Undoing the example in cone_block_mul, with theta = (1, 1) and v = (6, 3): S = 1, T
            // = 6, d = 2 and den = 3, so T becomes -4 and v returns to (2, 3).
            const long double f = std::fabs(den) < 1e-30L ? 1e30L : -1.0L / den;
            T = T * d * f;
            for (int32_t l = j; l < k; l++)
                v[l] = static_cast<double>((T * w[l] + v[l]) * theta[l]);
        }
        j = k;
    }
}

void cone_normal_terms(Model *model, BarrierWork *work) {
    if (work->cones <= 0) return;
    const LinearMatrix &a = model->data->matrix;
    const int32_t *head = work->cone.head;
    const long double *w = work->cone.w;
    const long double *theta = work->cone.theta;
    double *scratch = work->dir[14];
    for (int32_t i = 0; i < work->rows; i++) scratch[i] = 0.0;
    for (int32_t c = 0; c < work->cones; c++) {
        const int32_t b = head[c], e = head[c + 1];
        long double S = 0.0L;
        for (int32_t j = b; j < e; j++) S += w[j] * w[j] * theta[j];
        const long double eta = work->cone.scale[c];
        const long double d = 2.0L * eta * eta;
        // With d = 2 and S = 1 this is -2/3. A cone without columns has S = 0 and gets -d.
        work->cone.val[c] = static_cast<double>(d / (-1.0L - d * S));
        for (int32_t j = b; j < e; j++) {
            // Rounded once, so cone_vec and the row sums use the same q.
            const double q = static_cast<double>(w[j] * theta[j]);
            if (work->iter_solve.cone_vec != nullptr) work->iter_solve.cone_vec[j] = q;
            for (int64_t p = a.col_beg[j], pe = a.col_beg[j] + a.col_len[j]; p < pe; p++)
                scratch[a.row_ind[p]] += a.coef[p] * q;
        }
        // The cone's row list has to name every row its columns touch, since a row left out would
        // carry its sum into the next cone. Clearing entries as they are read avoids a pass over
        // all rows per cone.
        for (int64_t p = work->cone_map.row_begin[c]; p < work->cone_map.row_begin[c + 1]; p++) {
            const int32_t r = work->cone_map.rows[p];
            work->cone_map.row_val[p] = scratch[r];
            scratch[r] = 0.0;
        }
    }
}
