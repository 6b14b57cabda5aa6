// The model data of the LP dual.
//
// The input is read in stored form: minimization, '>' rows negated into
// '<' rows.  Columns with a finite lower bound are shifted to lower bound 0
// first; then with y the multipliers of the rows and w those of the finite
// upper bounds the dual is
//   sense -(sense of the input), objective b'y + u'w + K,
//   row j:  sum_i -a_ij y_i - w_j  (= when x_j has no lower bound, else <=)  c_j,
//   y_i free for '=' rows, else in [0, inf]; w_j in [0, inf], free when x_j
//   is fixed,
// which, read in the dual's own stored form, is the Lagrangian dual of the
// input: its objective value equals the input's.
#include "model/dual_model_data.h"

#include <cmath>
#include <cstring>

#include "model/model.h"
#include "model/model_hooks.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"

namespace {

// Bound columns of a fixed column whose shifted upper bound is this small
// are free.
constexpr double DUAL_FIXED_TOL = 1e-10;

// Fills the empty model data `dual` with the dual of `data`; b (the
// shifted right-hand sides) and row_fill (the row counts, then the position
// of each bound column) are zeroed working arrays of m and m + 1 entries.
// 0 or 10001.
int dual_fill(ModelData *dual, Env *env, const ModelData *data, double inf, double huge,
              double *b, int64_t *row_fill) {
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    int rc = 0;

    // Stored '>' rows are negated already; a block that does not negate
    // them holds them as given, and they are negated here.
    auto row_sign = [&](int32_t i) {
        return data->lin.sense[i] == '>' && data->rows_negated == 0 ? -1.0 : 1.0;
    };
    auto lower_finite = [&](int32_t j) { return data->lin.lb[j] > -huge; };
    auto upper_finite = [&](int32_t j) { return data->lin.ub[j] < huge; };

    // The shift of the finite lower bounds.
    double shift_con = 0.0;
    int64_t nnz = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < m; i++) b[i] = row_sign(i) * data->lin.rhs[i];
    for (int32_t j = 0; j < n; j++) {
        const int64_t beg = data->matrix.col_beg[j];
        const int64_t end = beg + data->matrix.col_len[j];
        const double l = data->lin.lb[j];
        const bool shift = lower_finite(j) && l != 0.0;
        for (int64_t p = beg; p < end; p++) {
            const int32_t i = data->matrix.row_ind[p];
            if (shift) b[i] -= row_sign(i) * data->matrix.coef[p] * l;
            row_fill[i + 1]++;
        }
        nnz += end - beg;
        if (shift) shift_con += data->lin.obj[j] * l;
        if (upper_finite(j)) k++;
    }

    // Sizes of the dual.
    const int32_t dn = m + k;
    const int32_t dm = n;
    const int64_t dnz = nnz + k;
    const int64_t cols = int64_t(dn) + dm;
    dual->num_vars = dn;
    dual->num_constrs = dm;
    dual->num_nzs = dnz;
    dual->lin.obj = env_calloc_array<double>(env, size_t(cols), &rc);
    dual->matrix.col_beg = env_calloc_array<int64_t>(env, size_t(cols) + 1, &rc);
    dual->matrix.col_len = env_calloc_array<int32_t>(env, size_t(cols), &rc);
    dual->lin.lb = env_calloc_array<double>(env, size_t(cols), &rc);
    dual->lin.ub = env_calloc_array<double>(env, size_t(cols), &rc);
    dual->lin.vtype = env_calloc_array<char>(env, size_t(cols), &rc);
    dual->lin.inf_flags = env_calloc_array<uint8_t>(env, size_t(cols), &rc);
    dual->matrix.row_ind = env_calloc_array<int32_t>(env, size_t(dnz), &rc);
    dual->matrix.coef = env_calloc_array<double>(env, size_t(dnz), &rc);
    dual->lin.rhs = env_calloc_array<double>(env, size_t(dm), &rc);
    dual->lin.sense = env_calloc_array<char>(env, size_t(dm), &rc);
    KSM_TRY(rc);
    dual->cap.cols = int32_t(cols);
    dual->cap.rows = dm;
    dual->cap.nzs = dnz;

    // Row columns: column i holds row i of the input, negated, in
    // increasing column order (a transpose by counting).
    for (int32_t i = 0; i < m; i++) row_fill[i + 1] += row_fill[i];
    for (int32_t i = 0; i < m; i++) {
        dual->matrix.col_beg[i] = row_fill[i];
        dual->matrix.col_len[i] = int32_t(row_fill[i + 1] - row_fill[i]);
        dual->lin.obj[i] = b[i];
        dual->lin.lb[i] = data->lin.sense[i] == '=' ? -inf : 0.0;
        dual->lin.ub[i] = inf;
    }
    for (int32_t j = 0; j < n; j++) {
        const int64_t beg = data->matrix.col_beg[j];
        const int64_t end = beg + data->matrix.col_len[j];
        for (int64_t p = beg; p < end; p++) {
            const int32_t i = data->matrix.row_ind[p];
            const int64_t q = row_fill[i]++;
            dual->matrix.row_ind[q] = j;
            dual->matrix.coef[q] = -row_sign(i) * data->matrix.coef[p];
        }
    }

    // Bound columns, one per finite upper bound in column order.
    int32_t c = m;
    int64_t pos = nnz;
    for (int32_t j = 0; j < n; j++) {
        if (!upper_finite(j)) continue;
        const bool lower = lower_finite(j);
        const double u = lower ? data->lin.ub[j] - data->lin.lb[j] : data->lin.ub[j];
        dual->matrix.col_beg[c] = pos;
        dual->matrix.col_len[c] = 1;
        dual->matrix.row_ind[pos] = j;
        dual->matrix.coef[pos] = -1.0;
        pos++;
        dual->lin.ub[c] = inf;
        if (lower && std::fabs(u) <= DUAL_FIXED_TOL) {
            dual->lin.lb[c] = -inf;
            dual->lin.obj[c] = 0.0;
        } else {
            dual->lin.lb[c] = 0.0;
            dual->lin.obj[c] = u;
        }
        c++;
    }
    for (int64_t q = dn; q <= cols; q++) dual->matrix.col_beg[q] = pos;

    // Dual rows, one per input column.
    for (int32_t j = 0; j < n; j++) {
        dual->lin.sense[j] = lower_finite(j) ? '<' : '=';
        dual->lin.rhs[j] = data->lin.obj[j];
    }

    for (int32_t q = 0; q < dn; q++) {
        dual->lin.vtype[q] = 'C';
        uint8_t flags = 0;
        if (dual->lin.lb[q] <= -inf) flags |= INF_FLAG_LOWER;
        if (dual->lin.ub[q] >= inf) flags |= INF_FLAG_UPPER;
        dual->lin.inf_flags[q] = flags;
    }

    // Sense and constant; the dual has no '>' rows.
    dual->model_sense = data->model_sense < 0 ? 1 : -1;
    dual->lin.obj_con = -(data->lin.obj_con + shift_con);
    dual->scaling.obj_scale = 1.0;
    dual->rows_negated = -1;
    return 0;
}

}  // namespace

ModelData *model_data_build_dual(Env *env, const ModelData *data, double inf, double huge) {
    if (data == nullptr) return nullptr;
    const int32_t m = data->num_constrs;

    ModelData *dual = nullptr;
    if (model_data_new(env, &dual) != 0) return nullptr;

    int rc = 0;
    double *b = env_calloc_array<double>(env, size_t(m), &rc);
    int64_t *row_fill = env_calloc_array<int64_t>(env, size_t(m) + 1, &rc);
    if (rc == 0) rc = dual_fill(dual, env, data, inf, huge, b, row_fill);
    env_free(env, b);
    env_free(env, row_fill);
    if (rc != 0) model_data_free(env, &dual);
    return dual;
}

void model_unscaled_enter(Model *model, UnscaledView *view) {
    *view = UnscaledView{};
    ModelData *d = model->data;
    // With an alternate model data present the scaling lives there.
    if (d == nullptr || model->dual_data != nullptr) return;
    if (d->scaling.col_scale == nullptr && d->cols_flipped != 1) return;
    view->active = 1;
    view->had_scale = d->scaling.col_scale != nullptr;
    view->had_rowwise = d->matrix.row_beg != nullptr;
    model_hooks()->simplex.unscale(model, 1);
}

int model_unscaled_leave(Model *model, UnscaledView *view) {
    if (!view->active) return 0;
    view->active = 0;
    // Any nonzero flag adopts the factors set aside by the unscale.
    int rc = model_hooks()->simplex.scale(model, view->had_scale ? -1 : 0);
    if (rc == 0 && view->had_rowwise && model->data->matrix.row_beg == nullptr)
        rc = build_row_matrix(model);
    return rc;
}
