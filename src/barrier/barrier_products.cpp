// Products with [A I_s], its transpose and the cone scaling operator.
#include "barrier/barrier_products.h"

#include <cstdint>

#include "barrier/barrier_work.h"
#include "model/model.h"
#include "runtime/work.h"

namespace {

// sum_i y_i a_ij over column j, in the order of its stored entries; with a
// common coefficient u (nonzero) the sum of the y_i times u.
inline double column_sum(const int32_t *ind, const double *val, int64_t p, int64_t e, double u,
                         const double *y) {
    double s = 0.0;
    // A u of 0.0 stands for "no common coefficient", so a column whose stored coefficient is 0.0
    // is also summed from val. With u = 3 and y entries 1, 2 and 4, the sum 7 is scaled once to 21
    // and val is never read.
    if (u != 0.0) {
        for (; p < e; p++) s += y[ind[p]];
        return s * u;
    }
    for (; p < e; p++) s += val[p] * y[ind[p]];
    return s;
}

}  // namespace

void barrier_row_product(const Model *model, const BarrierWork *bw, const double *x, double *out,
                         WorkCounter *counter) {
    const ModelData *md = model->data;
    const int32_t m = md->num_constrs, n = md->num_vars;
    const LinearMatrix &a = md->matrix;
    const char *sense = md->lin.sense;
    // row_beg alone decides whether the row-wise copy is used; row_end, row_col and row_coef are
    // then read without a check of their own.
    if (a.row_beg != nullptr) {
        const int64_t *rb = a.row_beg, *re = a.row_end;
        const int32_t *col = a.row_col;
        const double *val = a.row_coef;
        for (int32_t i = 0; i < m; i++) {
            double s = 0.0;
            for (int64_t p = rb[i], e = re[i]; p < e; p++) s += val[p] * x[col[p]];
            if (sense[i] != '=') s += x[n + i];
            // Written while later rows still read x, so out must not overlap x.
            out[i] = s;
        }
    } else {
        // No row-wise copy: the same product, column by column.
        const int64_t *beg = a.col_beg;
        const int32_t *len = a.col_len;
        const int32_t *ind = a.row_ind;
        const double *val = a.coef;
        // The columns scatter into out, so every row has to start from zero, including rows
        // without entries.
        for (int32_t i = 0; i < m; i++) out[i] = 0.0;
        for (int32_t j = 0; j < n; j++) {
            const double xj = x[j];
            for (int64_t p = beg[j], e = beg[j] + len[j]; p < e; p++) out[ind[p]] += val[p] * xj;
        }
        // The slack goes in after all column entries, as in the row walk, which keeps the order of
        // additions alike in both branches.
        for (int32_t i = 0; i < m; i++)
            if (sense[i] != '=') out[i] += x[n + i];
    }
    work_counter_charge(counter, bw->run.flops_est);
}

void barrier_col_product(const Model *model, const BarrierWork *bw, const double *y, double *out,
                         WorkCounter *counter) {
    const ModelData *md = model->data;
    const int32_t m = md->num_constrs, n = md->num_vars;
    const int64_t *beg = md->matrix.col_beg;
    const int32_t *len = md->matrix.col_len;
    const int32_t *ind = md->matrix.row_ind;
    const double *val = md->matrix.coef;
    const double *coef = bw->lp.col_coef;
    const char *sense = md->lin.sense;
    for (int32_t j = 0; j < n; j++)
        out[j] = column_sum(ind, val, beg[j], beg[j] + len[j], coef != nullptr ? coef[j] : 0.0, y);
    // The explicit 0 lets callers such as aug_residual run over all n + m entries without testing
    // the sense.
    for (int32_t i = 0; i < m; i++) out[n + i] = sense[i] == '=' ? 0.0 : y[i];
    work_counter_charge(counter, bw->run.flops_est);
}

void barrier_both_products(const Model *model, const BarrierWork *bw, const double *x,
                           const double *y, double *ax, double *aty, WorkCounter *counter) {
    const ModelData *md = model->data;
    const int32_t m = md->num_constrs, n = md->num_vars;
    const int64_t *beg = md->matrix.col_beg;
    const int32_t *len = md->matrix.col_len;
    const int32_t *ind = md->matrix.row_ind;
    const double *val = md->matrix.coef;
    const double *coef = bw->lp.col_coef;
    const char *sense = md->lin.sense;
    for (int32_t i = 0; i < m; i++) ax[i] = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const double xj = x[j];
        const double u = coef != nullptr ? coef[j] : 0.0;
        const int64_t b = beg[j], e = beg[j] + len[j];
        double s = 0.0;
        if (u != 0.0) {
            // Each row of this column receives the same product, so it is formed once outside the
            // loop.
            const double uxj = u * xj;
            for (int64_t p = b; p < e; p++) {
                ax[ind[p]] += uxj;
                s += y[ind[p]];
            }
            // Summing first and scaling once mirrors column_sum, so aty follows the same
            // arithmetic as barrier_col_product.
            s *= u;
        } else {
            for (int64_t p = b; p < e; p++) {
                ax[ind[p]] += val[p] * xj;
                s += val[p] * y[ind[p]];
            }
        }
        aty[j] = s;
    }
    for (int32_t i = 0; i < m; i++) {
        if (sense[i] != '=') {
            ax[i] += x[n + i];
            aty[n + i] = y[i];
        } else {
            aty[n + i] = 0.0;
        }
    }
    work_counter_charge(counter, 2.0 * bw->run.flops_est);
}

void barrier_scale_grouped(const BarrierWork *bw, int32_t first, int32_t end, double *v) {
    const int32_t *cone = bw->cone.of;
    const double *w = bw->iter_solve.cone_vec;
    const double *theta = bw->scaling.theta;
    // No increment here: j jumps to k, the end of the cone's run, and k always passes j because
    // column j itself matches c.
    for (int32_t j = first; j < end;) {
        const int32_t c = cone[j];
        int32_t k = j;
        long double s = 0.0L;
        // The inner product must be complete before v is overwritten below, since every entry of
        // the cone depends on the old values of all the others.
        for (; k < end && cone[k] == c; k++) s += static_cast<long double>(w[k]) * v[k];
        // Rounded to double only after the multiplication. With w = (1, 3), v = (4, 2), cone.val
        // 0.5 and theta = (2, 2), s is 10, ws is 5 and v becomes (13, 19).
        const double ws = static_cast<double>(static_cast<long double>(bw->cone.val[c]) * s);
        for (int32_t l = j; l < k; l++) v[l] = theta[l] * v[l] + w[l] * ws;
        j = k;
    }
}
