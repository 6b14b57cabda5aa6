// The model data of the dual of an LP, a convex QP and a second-order-cone
// model, and the primal basis of an LP from a basis of its dual.
//
// The input is read in stored form: minimization, '>' rows negated into
// '<' rows.  Columns with a finite nonzero lower bound are shifted to lower
// bound 0 first (not the members of cones, see below).  With y the
// multipliers of the rows and w those of the finite upper bounds the LP
// dual is
//   sense -(sense of the input), objective b'y + u'w + K,
//   row j:  sum_i -a_ij y_i - w_j  (= when x_j has no lower bound, else <=)  c_j,
//   y_i free for '=' rows, 0 for rows whose side is infinite, else in
//   [0, inf]; w_j in [0, inf], free when x_j is fixed,
// which, read in the dual's own stored form, is the Lagrangian dual of the
// input: its objective value equals the input's.
//
// The QP dual adds the Wolfe terms: n free copies x' of the (shifted)
// variables with the input's quadratic objective, and -Q x' in the rows,
// whose right-hand sides become c + Q l.
//
// The cone dual adds one variable s per cone member, with +1 in the row of
// its column, the s of each cone forming a cone again (second-order cones
// are self-dual).  A cone is not invariant under a shift, so the members
// of cones keep their bounds: a member with a finite nonzero lower bound l
// gets a column of its own for the multiplier z >= 0 of x_j >= l (+1 in
// row j, objective -l), and its row becomes an equality.
#include "model/dual_model_data.h"

#include <cmath>
#include <cstring>

#include "model/model.h"
#include "model/model_scaling.h"
#include "model/row_matrix.h"
#include "model/simplex_codes.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// Bound columns of a fixed column whose shifted upper bound is this small
// are free.
constexpr double DUAL_FIXED_TOL = 1e-10;

enum DualForm { DUAL_FORM_LP, DUAL_FORM_QP, DUAL_FORM_SOCP };

// The input read through the threshold `huge`, and the working arrays of
// one build.
struct DualInput {
    const ModelData *data;
    int form;
    double inf;   // magnitude of the dual variables' bounds
    double huge;  // input bounds at or beyond it are infinite
    EnvArray<double> b;         // m: shifted right-hand sides, '>' rows negated
    EnvArray<int64_t> row_fill; // m + 1: row counts, then fill positions
    EnvArray<uint8_t> member;   // n: 1 for the members of cones (cone form)
    EnvArray<double> c;         // n: dual right-hand sides (c, plus Q l for a QP)
    // The QP copies' columns -Q, merged: q_beg (n + 1) into q_row / q_val.
    EnvArray<int64_t> q_beg;
    EnvArray<int32_t> q_row;
    EnvArray<double> q_val;
    double shift_con;  // the objective constant the shift adds
    int32_t k;         // bound columns
    int32_t k_low;     // lower-bound columns of cone members
    int32_t lead;      // columns before the row columns
    int64_t lead_nnz;
    int64_t nnz;       // nonzeros of the input matrix
};

double row_sign(const DualInput *in, int32_t i) {
    const ModelData *d = in->data;
    // Stored '>' rows are negated already; a block that does not negate
    // them holds them as given, and they are negated here.
    return model_row_le_sign(d, i);
}
// An inequality row whose side is infinite binds nothing: its multiplier
// is fixed at 0.
bool row_free(const DualInput *in, int32_t i) {
    const ModelData *d = in->data;
    return d->lin.sense[i] != '=' && row_sign(in, i) * d->lin.rhs[i] >= in->inf;
}
bool lower_finite(const DualInput *in, int32_t j) { return in->data->lin.lb[j] > -in->huge; }
bool upper_finite(const DualInput *in, int32_t j) { return in->data->lin.ub[j] < in->huge; }
bool is_member(const DualInput *in, int32_t j) {
    return in->form == DUAL_FORM_SOCP && in->member[j] != 0;
}
// Columns moved to lower bound 0.
bool shifted(const DualInput *in, int32_t j) {
    return lower_finite(in, j) && in->data->lin.lb[j] != 0.0 && !is_member(in, j);
}
// Cone members whose lower bound gets a column of its own.
bool has_low_col(const DualInput *in, int32_t j) {
    return is_member(in, j) && lower_finite(in, j) && in->data->lin.lb[j] != 0.0;
}

// The shift, the counts of the dual and, for a QP, the columns -Q.
int dual_plan(Env *env, DualInput *in) {
    const ModelData *d = in->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    KSM_TRY(in->b.reserve(env, m));
    KSM_TRY(in->row_fill.reserve_zeroed(env, int64_t(m) + 1));
    KSM_TRY(in->c.reserve(env, n));
    if (in->form == DUAL_FORM_SOCP) {
        KSM_TRY(in->member.reserve_zeroed(env, n));
        const int32_t members = d->num_cones > 0 ? d->quad.cone_beg[d->num_cones] : 0;
        for (int32_t p = 0; p < members; p++) in->member[d->quad.cone_ind[p]] = 1;
        in->lead = members;
        in->lead_nnz = members;
    }

    double *b = in->b.data();
    int64_t *fill = in->row_fill.data();
    for (int32_t i = 0; i < m; i++) b[i] = row_sign(in, i) * d->lin.rhs[i];
    for (int32_t j = 0; j < n; j++) {
        const int64_t beg = d->matrix.col_beg[j];
        const int64_t end = beg + d->matrix.col_len[j];
        const double l = d->lin.lb[j];
        const bool shift = shifted(in, j);
        for (int64_t p = beg; p < end; p++) {
            const int32_t i = d->matrix.row_ind[p];
            if (shift) b[i] -= row_sign(in, i) * d->matrix.coef[p] * l;
            fill[i + 1]++;
        }
        in->nnz += end - beg;
        if (shift) in->shift_con += d->lin.obj[j] * l;
        if (upper_finite(in, j)) in->k++;
        if (has_low_col(in, j)) in->k_low++;
        in->c[j] = d->lin.obj[j];
    }
    if (in->form != DUAL_FORM_QP) return 0;

    // The copies' columns: column i holds -Q_ji in row j, with Q_jj the
    // stored value of a diagonal term and Q_ij = Q_ji half the stored value
    // of an off-diagonal one (stored values are twice the coefficients).
    // The rows get c + Q l, the constant 1/2 l'Q l.
    const int32_t nq = d->num_qnzs;
    const int32_t *qr = d->quad.q_row;
    const int32_t *qc = d->quad.q_col;
    const double *qv = d->quad.q_val;
    in->lead = n;
    KSM_TRY(in->q_beg.reserve_zeroed(env, int64_t(n) + 1));
    int64_t *q_beg = in->q_beg.data();
    for (int32_t t = 0; t < nq; t++) {
        q_beg[qc[t] + 1]++;
        if (qr[t] != qc[t]) q_beg[qr[t] + 1]++;
    }
    for (int32_t j = 0; j < n; j++) q_beg[j + 1] += q_beg[j];
    const int64_t raw = q_beg[n];
    KSM_TRY(in->q_row.reserve(env, raw));
    KSM_TRY(in->q_val.reserve(env, raw));
    EnvArray<int64_t> next;
    KSM_TRY(next.reserve(env, n));
    std::memcpy(next.data(), q_beg, sizeof(int64_t) * size_t(n));
    int32_t *q_row = in->q_row.data();
    double *q_val = in->q_val.data();
    for (int32_t t = 0; t < nq; t++) {
        const int32_t r = qr[t], s = qc[t];
        const double v = qv[t];
        if (r == s) {
            q_row[next[s]] = r;
            q_val[next[s]++] = -v;
            if (shifted(in, r)) in->c[r] += v * d->lin.lb[r];
        } else {
            q_row[next[s]] = r;
            q_val[next[s]++] = -0.5 * v;
            q_row[next[r]] = s;
            q_val[next[r]++] = -0.5 * v;
            if (shifted(in, s)) in->c[r] += 0.5 * v * d->lin.lb[s];
            if (shifted(in, r)) in->c[s] += 0.5 * v * d->lin.lb[r];
        }
        if (shifted(in, r) && shifted(in, s)) in->shift_con += 0.5 * v * d->lin.lb[r] * d->lin.lb[s];
    }
    // Each column by row, repeated rows summed, exact zeros dropped.
    int64_t out = 0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t beg = q_beg[j], end = q_beg[j + 1];
        sort_int_asc_dbl(end - beg, q_row + beg, q_val + beg);
        q_beg[j] = out;
        for (int64_t p = beg; p < end; p++) {
            if (out > q_beg[j] && q_row[out - 1] == q_row[p]) {
                q_val[out - 1] += q_val[p];
            } else {
                q_row[out] = q_row[p];
                q_val[out++] = q_val[p];
            }
        }
        int64_t kept = q_beg[j];
        for (int64_t p = q_beg[j]; p < out; p++) {
            if (q_val[p] == 0.0) continue;
            q_row[kept] = q_row[p];
            q_val[kept++] = q_val[p];
        }
        out = kept;
    }
    q_beg[n] = out;
    in->lead_nnz = out;
    return 0;
}

// Fills the empty model data `dual` by the plan.  0 or 10001.
int dual_fill(ModelData *dual, Env *env, DualInput *in) {
    const ModelData *d = in->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const double inf = in->inf;

    // Sizes of the dual; its column-sized arrays hold its columns and rows.
    const int64_t dn64 = int64_t(in->lead) + m + in->k + in->k_low;
    if (dn64 + n > INT32_MAX) return ERR_OUT_OF_MEMORY;
    const int32_t dn = int32_t(dn64);
    const int32_t dm = n;
    const int64_t dnz = in->lead_nnz + in->nnz + in->k + in->k_low;
    const int64_t cols = dn64 + dm;
    int rc = 0;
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
    dual->num_vars = dn;
    dual->num_constrs = dm;
    dual->num_nzs = dnz;
    dual->cap.cols = int32_t(cols);
    dual->cap.rows = dm;
    dual->cap.nzs = dnz;
    int64_t *beg = dual->matrix.col_beg;
    int32_t *len = dual->matrix.col_len;
    int32_t *ind = dual->matrix.row_ind;
    double *val = dual->matrix.coef;
    double *obj = dual->lin.obj, *lb = dual->lin.lb, *ub = dual->lin.ub;
    int64_t pos = 0;

    // Leading columns: the QP's copies of the variables, or the cones'
    // dual variables (objective 0, +1 in the row of the member's column).
    if (in->form == DUAL_FORM_QP) {
        const int64_t *q_beg = in->q_beg.data();
        for (int32_t j = 0; j < n; j++) {
            beg[j] = pos;
            len[j] = int32_t(q_beg[j + 1] - q_beg[j]);
            for (int64_t p = q_beg[j]; p < q_beg[j + 1]; p++) {
                ind[pos] = in->q_row[p];
                val[pos++] = in->q_val[p];
            }
            lb[j] = -in->huge;
            ub[j] = in->huge;
        }
    } else if (in->form == DUAL_FORM_SOCP) {
        for (int32_t c = 0; c < d->num_cones; c++) {
            for (int32_t p = d->quad.cone_beg[c]; p < d->quad.cone_beg[c + 1]; p++) {
                beg[p] = pos;
                len[p] = 1;
                ind[pos] = d->quad.cone_ind[p];
                val[pos++] = 1.0;
                lb[p] = p == d->quad.cone_beg[c] ? 0.0 : -inf;
                ub[p] = inf;
            }
        }
    }

    // Row columns: column lead + i holds row i of the input, negated, in
    // increasing column order (a transpose by counting).
    const int32_t r0 = in->lead;
    int64_t *fill = in->row_fill.data();
    for (int32_t i = 0; i < m; i++) fill[i + 1] += fill[i];
    for (int32_t i = 0; i < m; i++) {
        beg[r0 + i] = pos + fill[i];
        len[r0 + i] = int32_t(fill[i + 1] - fill[i]);
        const bool free_row = row_free(in, i);
        obj[r0 + i] = free_row ? 0.0 : in->b[i];
        lb[r0 + i] = d->lin.sense[i] == '=' ? -inf : 0.0;
        ub[r0 + i] = free_row ? 0.0 : inf;
    }
    for (int32_t j = 0; j < n; j++) {
        const int64_t cb = d->matrix.col_beg[j];
        const int64_t ce = cb + d->matrix.col_len[j];
        for (int64_t p = cb; p < ce; p++) {
            const int32_t i = d->matrix.row_ind[p];
            const int64_t q = pos + fill[i]++;
            ind[q] = j;
            val[q] = -row_sign(in, i) * d->matrix.coef[p];
        }
    }
    pos += in->nnz;

    // Bound columns, one per finite upper bound in column order; then the
    // lower-bound columns of cone members.
    int32_t c = r0 + m;
    for (int32_t j = 0; j < n; j++) {
        if (!upper_finite(in, j)) continue;
        const double u = shifted(in, j) ? d->lin.ub[j] - d->lin.lb[j] : d->lin.ub[j];
        beg[c] = pos;
        len[c] = 1;
        ind[pos] = j;
        val[pos++] = -1.0;
        ub[c] = inf;
        if (in->form != DUAL_FORM_QP && lower_finite(in, j) && std::fabs(u) <= DUAL_FIXED_TOL) {
            lb[c] = -inf;
            obj[c] = 0.0;
        } else {
            lb[c] = 0.0;
            obj[c] = u;
        }
        c++;
    }
    for (int32_t j = 0; j < n; j++) {
        if (!has_low_col(in, j)) continue;
        beg[c] = pos;
        len[c] = 1;
        ind[pos] = j;
        val[pos++] = 1.0;
        lb[c] = 0.0;
        ub[c] = inf;
        obj[c] = -d->lin.lb[j];
        c++;
    }
    for (int64_t q = dn; q <= cols; q++) beg[q] = pos;

    // Dual rows, one per input column.
    for (int32_t j = 0; j < n; j++) {
        dual->lin.sense[j] = lower_finite(in, j) && !has_low_col(in, j) ? '<' : '=';
        dual->lin.rhs[j] = in->c[j];
    }

    for (int32_t q = 0; q < dn; q++) {
        dual->lin.vtype[q] = 'C';
        uint8_t flags = 0;
        if (lb[q] <= -inf) flags |= INF_FLAG_LOWER;
        if (ub[q] >= inf) flags |= INF_FLAG_UPPER;
        dual->lin.inf_flags[q] = flags;
    }

    // The QP's objective terms over the copies; the cones over their dual
    // variables, in the original member order.
    if (in->form == DUAL_FORM_QP && d->num_qnzs > 0) {
        const int32_t nq = d->num_qnzs;
        dual->quad.q_row = env_calloc_array<int32_t>(env, size_t(nq), &rc);
        dual->quad.q_col = env_calloc_array<int32_t>(env, size_t(nq), &rc);
        dual->quad.q_val = env_calloc_array<double>(env, size_t(nq), &rc);
        KSM_TRY(rc);
        std::memcpy(dual->quad.q_row, d->quad.q_row, sizeof(int32_t) * size_t(nq));
        std::memcpy(dual->quad.q_col, d->quad.q_col, sizeof(int32_t) * size_t(nq));
        std::memcpy(dual->quad.q_val, d->quad.q_val, sizeof(double) * size_t(nq));
        dual->num_qnzs = nq;
        dual->cap.qnzs = nq;
    }
    if (in->form == DUAL_FORM_SOCP && d->num_cones > 0) {
        const int32_t cones = d->num_cones;
        const int32_t members = in->lead;
        dual->quad.cone_beg = env_calloc_array<int32_t>(env, size_t(cones) + 1, &rc);
        dual->quad.cone_ind = env_calloc_array<int32_t>(env, size_t(members), &rc);
        KSM_TRY(rc);
        std::memcpy(dual->quad.cone_beg, d->quad.cone_beg, sizeof(int32_t) * (size_t(cones) + 1));
        for (int32_t p = 0; p < members; p++) dual->quad.cone_ind[p] = p;
        dual->num_cones = cones;
        dual->cap.cones = cones;
        dual->cap.cone_nnz = members;
    }

    // Sense and constant; the dual has no '>' rows.
    dual->model_sense = d->model_sense < 0 ? 1 : -1;
    dual->lin.obj_con = -(d->lin.obj_con + in->shift_con);
    dual->scaling.obj_scale = 1.0;
    dual->rows_negated = -1;
    return 0;
}

ModelData *dual_build(Env *env, const ModelData *data, int form, double inf, double huge) {
    if (data == nullptr) return nullptr;
    ModelData *dual = nullptr;
    if (model_data_new(env, &dual) != 0) return nullptr;
    DualInput in{};
    in.data = data;
    in.form = form;
    in.inf = inf;
    in.huge = huge;
    int rc = 0;
    KSM_TRY_GOTO(dual_plan(env, &in));
    KSM_TRY_GOTO(dual_fill(dual, env, &in));
    return dual;

cleanup:
    model_data_free(env, &dual);
    return dual;
}

}  // namespace

ModelData *model_data_build_dual(Env *env, const ModelData *data, double inf, double huge) {
    return dual_build(env, data, DUAL_FORM_LP, inf, huge);
}

ModelData *model_data_build_qp_dual(Env *env, const ModelData *data, double huge) {
    return dual_build(env, data, DUAL_FORM_QP, huge, huge);
}

ModelData *model_data_build_socp_dual(Env *env, const ModelData *data, double huge) {
    return dual_build(env, data, DUAL_FORM_SOCP, huge, huge);
}

int lp_dual_basis_to_primal(const int32_t *dual_status, int32_t dual_cols, int32_t dual_rows,
                            int32_t *status, const ModelData *data, double huge) {
    if (dual_status == nullptr || status == nullptr || data == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    int64_t k = 0;
    for (int32_t j = 0; j < n; j++)
        if (data->lin.ub[j] < huge) k++;
    if (dual_rows != n || int64_t(dual_cols) != m + k) return ERR_INVALID_ARGUMENT;

    // Complementary slackness: a row is basic when its multiplier is
    // nonbasic; a column is basic unless its upper-bound multiplier is
    // basic (at the upper bound) or the slack of its dual row is (at the
    // lower bound, or nonbasic at 0 without one).  Both at once would make
    // the dual basis singular (the two columns are -e_j and e_j).
    for (int32_t i = 0; i < m; i++) status[n + i] = dual_status[i] >= 0 ? NONBASIC_AT_LOWER : 0;
    int32_t r = 0;
    for (int32_t j = 0; j < n; j++) {
        status[j] = 0;
        if (data->lin.ub[j] < huge && dual_status[m + r++] >= 0) status[j] = NONBASIC_AT_UPPER;
        if (dual_status[dual_cols + j] >= 0)
            status[j] = data->lin.lb[j] > -huge ? NONBASIC_AT_LOWER : NONBASIC_FREE;
    }
    int32_t position = 0;
    for (int64_t v = 0; v < int64_t(n) + m; v++)
        if (status[v] >= 0) status[v] = position++;
    return 0;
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
    model_unscale(model, 1);
}

int model_unscaled_leave(Model *model, UnscaledView *view) {
    if (!view->active) return 0;
    view->active = 0;
    // Any nonzero flag adopts the factors set aside by the unscale.
    int rc = model_scale(model, view->had_scale ? -1 : 0);
    if (rc == 0 && view->had_rowwise && model->data->matrix.row_beg == nullptr)
        rc = build_row_matrix(model);
    return rc;
}
