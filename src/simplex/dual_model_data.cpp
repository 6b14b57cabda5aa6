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
#include "simplex/dual_model_data.h"

#include <cmath>
#include <cstring>

#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "simplex/model_scaling.h"
#include "simplex/simplex_work.h"

namespace {

// Bound columns of a fixed column whose shifted upper bound is this small
// are free.
constexpr double DUAL_FIXED_TOL = 1e-10;

}  // namespace

ModelData *model_data_build_dual(Env *env, const ModelData *data, double inf, double huge) {
    if (data == nullptr) return nullptr;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;

    ModelData *dual = nullptr;
    if (model_data_new(env, &dual) != 0) return nullptr;

    int rc = 0;
    // Working arrays: shifted right-hand sides, row counts and the position
    // of each bound column.
    double *b = env_calloc_array<double>(env, size_t(m), &rc);
    int64_t *row_fill = env_calloc_array<int64_t>(env, size_t(m) + 1, &rc);
    if (rc != 0) {
        env_free(env, b);
        env_free(env, row_fill);
        model_data_free(env, &dual);
        return nullptr;
    }

    // Stored '>' rows are negated already; a block that does not negate
    // them holds them as given, and they are negated here.
    auto row_sign = [&](int32_t i) {
        return data->sense[i] == '>' && data->rows_negated == 0 ? -1.0 : 1.0;
    };
    auto lower_finite = [&](int32_t j) { return data->lb[j] > -huge; };
    auto upper_finite = [&](int32_t j) { return data->ub[j] < huge; };

    // The shift of the finite lower bounds.
    double shift_con = 0.0;
    int64_t nnz = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < m; i++) b[i] = row_sign(i) * data->rhs[i];
    for (int32_t j = 0; j < n; j++) {
        const int64_t beg = data->col_beg[j];
        const int64_t end = beg + data->col_len[j];
        const double l = data->lb[j];
        const bool shift = lower_finite(j) && l != 0.0;
        for (int64_t p = beg; p < end; p++) {
            const int32_t i = data->row_ind[p];
            if (shift) b[i] -= row_sign(i) * data->coef[p] * l;
            row_fill[i + 1]++;
        }
        nnz += end - beg;
        if (shift) shift_con += data->obj[j] * l;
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
    dual->obj = env_calloc_array<double>(env, size_t(cols), &rc);
    dual->col_beg = env_calloc_array<int64_t>(env, size_t(cols) + 1, &rc);
    dual->col_len = env_calloc_array<int32_t>(env, size_t(cols), &rc);
    dual->lb = env_calloc_array<double>(env, size_t(cols), &rc);
    dual->ub = env_calloc_array<double>(env, size_t(cols), &rc);
    dual->vtype = env_calloc_array<char>(env, size_t(cols), &rc);
    dual->inf_flags = env_calloc_array<uint8_t>(env, size_t(cols), &rc);
    dual->row_ind = env_calloc_array<int32_t>(env, size_t(dnz), &rc);
    dual->coef = env_calloc_array<double>(env, size_t(dnz), &rc);
    dual->rhs = env_calloc_array<double>(env, size_t(dm), &rc);
    dual->sense = env_calloc_array<char>(env, size_t(dm), &rc);
    if (rc != 0) {
        env_free(env, b);
        env_free(env, row_fill);
        model_data_free(env, &dual);
        return nullptr;
    }
    dual->cap_cols = int32_t(cols);
    dual->cap_rows = dm;
    dual->cap_nzs = dnz;

    // Row columns: column i holds row i of the input, negated, in
    // increasing column order (a transpose by counting).
    for (int32_t i = 0; i < m; i++) row_fill[i + 1] += row_fill[i];
    for (int32_t i = 0; i < m; i++) {
        dual->col_beg[i] = row_fill[i];
        dual->col_len[i] = int32_t(row_fill[i + 1] - row_fill[i]);
        dual->obj[i] = b[i];
        dual->lb[i] = data->sense[i] == '=' ? -inf : 0.0;
        dual->ub[i] = inf;
    }
    for (int32_t j = 0; j < n; j++) {
        const int64_t beg = data->col_beg[j];
        const int64_t end = beg + data->col_len[j];
        for (int64_t p = beg; p < end; p++) {
            const int32_t i = data->row_ind[p];
            const int64_t q = row_fill[i]++;
            dual->row_ind[q] = j;
            dual->coef[q] = -row_sign(i) * data->coef[p];
        }
    }

    // Bound columns, one per finite upper bound in column order.
    int32_t c = m;
    int64_t pos = nnz;
    for (int32_t j = 0; j < n; j++) {
        if (!upper_finite(j)) continue;
        const bool lower = lower_finite(j);
        const double u = lower ? data->ub[j] - data->lb[j] : data->ub[j];
        dual->col_beg[c] = pos;
        dual->col_len[c] = 1;
        dual->row_ind[pos] = j;
        dual->coef[pos] = -1.0;
        pos++;
        dual->ub[c] = inf;
        if (lower && std::fabs(u) <= DUAL_FIXED_TOL) {
            dual->lb[c] = -inf;
            dual->obj[c] = 0.0;
        } else {
            dual->lb[c] = 0.0;
            dual->obj[c] = u;
        }
        c++;
    }
    for (int64_t q = dn; q <= cols; q++) dual->col_beg[q] = pos;

    // Dual rows, one per input column.
    for (int32_t j = 0; j < n; j++) {
        dual->sense[j] = lower_finite(j) ? '<' : '=';
        dual->rhs[j] = data->obj[j];
    }

    for (int32_t q = 0; q < dn; q++) {
        dual->vtype[q] = 'C';
        uint8_t flags = 0;
        if (dual->lb[q] <= -inf) flags |= INF_FLAG_LOWER;
        if (dual->ub[q] >= inf) flags |= INF_FLAG_UPPER;
        dual->inf_flags[q] = flags;
    }

    // Sense and constant; the dual has no '>' rows.
    dual->model_sense = data->model_sense < 0 ? 1 : -1;
    dual->obj_con = -(data->obj_con + shift_con);
    dual->obj_scale = 1.0;
    dual->rows_negated = -1;

    env_free(env, b);
    env_free(env, row_fill);
    return dual;
}

void model_unscaled_enter(Model *model, UnscaledView *view) {
    *view = UnscaledView{};
    ModelData *d = model->data;
    // With an alternate model data present the scaling lives there.
    if (d == nullptr || model->data_aux1 != nullptr) return;
    if (d->col_scale == nullptr && d->cols_flipped != 1) return;
    view->active = 1;
    view->had_scale = d->col_scale != nullptr;
    view->had_rowwise = d->row_beg != nullptr;
    model_unscale(model, 1);
}

int model_unscaled_leave(Model *model, UnscaledView *view) {
    if (!view->active) return 0;
    view->active = 0;
    // Any nonzero flag adopts the factors set aside by the unscale.
    int rc = model_scale(model, view->had_scale ? -1 : 0);
    if (rc == 0 && view->had_rowwise && model->data->row_beg == nullptr)
        rc = build_row_matrix(model);
    return rc;
}
