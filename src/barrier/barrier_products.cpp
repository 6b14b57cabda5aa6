// Products with [A I_s], its transpose and the cone scaling operator.
#include "barrier/barrier_products.h"

#include <cstdint>

#include "barrier/barrier_work.h"
#include "model/model.h"
#include "runtime/work.h"

namespace {

int64_t matrix_nonzeros(const ModelData *md) {
    int64_t nz = 0;
    for (int32_t j = 0; j < md->num_vars; j++) nz += md->matrix.col_len[j];
    return nz;
}

}  // namespace

void barrier_mult_a(const Model *model, const BarrierWork *, const double *t, double *y,
                    WorkCounter *counter) {
    const ModelData *md = model->data;
    const int32_t m = md->num_constrs, n = md->num_vars;
    const int64_t *beg = md->matrix.col_beg;
    const int32_t *len = md->matrix.col_len;
    const int32_t *ind = md->matrix.row_ind;
    const double *val = md->matrix.coef;
    const char *sense = md->lin.sense;
    for (int32_t i = 0; i < m; i++) y[i] = sense[i] == '=' ? 0.0 : t[n + i];
    for (int32_t j = 0; j < n; j++) {
        const double tj = t[j];
        if (tj == 0.0) continue;
        for (int64_t p = beg[j], e = beg[j] + len[j]; p < e; p++) y[ind[p]] += val[p] * tj;
    }
    work_counter_charge(counter, 2.0 * double(matrix_nonzeros(md)));
}

void barrier_mult_at(const Model *model, const BarrierWork *, const double *y, double *x,
                     WorkCounter *counter) {
    const ModelData *md = model->data;
    const int32_t m = md->num_constrs, n = md->num_vars;
    const int64_t *beg = md->matrix.col_beg;
    const int32_t *len = md->matrix.col_len;
    const int32_t *ind = md->matrix.row_ind;
    const double *val = md->matrix.coef;
    const char *sense = md->lin.sense;
    for (int32_t j = 0; j < n; j++) {
        double s = 0.0;
        for (int64_t p = beg[j], e = beg[j] + len[j]; p < e; p++) s += val[p] * y[ind[p]];
        x[j] = s;
    }
    for (int32_t i = 0; i < m; i++) x[n + i] = sense[i] == '=' ? 0.0 : y[i];
    work_counter_charge(counter, 2.0 * double(matrix_nonzeros(md)));
}

void barrier_scale_grouped(const BarrierWork *bw, int32_t first, int32_t end, double *v) {
    const int32_t *cone = bw->cone_of;
    const double *w = bw->cone_vec;
    const double *theta = bw->theta;
    for (int32_t j = first; j < end;) {
        const int32_t c = cone[j];
        int32_t k = j;
        long double s = 0.0L;
        for (; k < end && cone[k] == c; k++) s += static_cast<long double>(w[k]) * v[k];
        const double ws = static_cast<double>(static_cast<long double>(bw->cone_val[c]) * s);
        for (int32_t l = j; l < k; l++) v[l] = theta[l] * v[l] + w[l] * ws;
        j = k;
    }
}

void barrier_row_product(const Model *model, const BarrierWork *bw, const double *x, double *out,
                         WorkCounter *counter) {
    barrier_mult_a(model, bw, x, out, counter);
}

void barrier_col_product(const Model *model, const BarrierWork *bw, const double *y, double *out,
                         WorkCounter *counter) {
    barrier_mult_at(model, bw, y, out, counter);
}

void barrier_both_products(const Model *model, const BarrierWork *bw, const double *x,
                           const double *y, double *ax, double *aty, WorkCounter *counter) {
    barrier_mult_a(model, bw, x, ax, counter);
    barrier_mult_at(model, bw, y, aty, counter);
}
