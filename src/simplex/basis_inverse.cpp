// Solves with the basis matrix of the last simplex solve in the user's
// space, and the basis head export.
//
// Every body maps its input into the workspace's scaled, sign-adjusted
// space, runs one FTRAN or BTRAN on the live factor without keeping a spike
// for an update, and maps the result back.  The factor's solves exchange
// the buffers of their input and output vectors, so the bodies solve in
// temporaries of their own and copy the result into the caller's arrays;
// the caller's arrays are never handed to the factor.
#include "simplex/basis_inverse.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/simplex_work.h"

namespace {

// Entries of a dense result at or below this magnitude are dropped.
constexpr double RESULT_DROP_TOL = 1e-13;

// What the mapping between the workspace and the user's space needs.
struct UserSpace {
    int32_t n;
    int32_t m;
    const double *col_scale;  // null: all 1
    const double *row_scale;
    const char *row_sense;
    int32_t rows_negated;
    int32_t cols_flipped;
    const uint8_t *inf_flags;
    const int32_t *head;

    double col(int32_t j) const { return col_scale != nullptr ? col_scale[j] : 1.0; }
    double row(int32_t i) const { return row_scale != nullptr ? row_scale[i] : 1.0; }
    // -1 for a '>' row stored negated.
    double sigma(int32_t i) const {
        return rows_negated != 0 && row_sense != nullptr && row_sense[i] == '>' ? -1.0 : 1.0;
    }
    // -1 for a column stored as its negation.
    double nu(int32_t j) const {
        return cols_flipped == 1 && inf_flags != nullptr && inf_flags[j] == INF_FLAG_LOWER ? -1.0
                                                                                         : 1.0;
    }
    // Entry of E at basis position k.
    double pos_factor(int32_t k) const {
        const int32_t v = head[k];
        if (v < n) return nu(v) * col(v);
        return sigma(v - n) / row(v - n);
    }
    // The same without the basic variable's own sign: the bare scale.
    double pos_scale(int32_t k) const {
        const int32_t v = head[k];
        return v < n ? col(v) : 1.0 / row(v - n);
    }
    // Sign of the user's column of the slack of row i in the tableau
    // column: -1 for a '>' row.
    double slack_col_sign(int32_t i) const {
        return row_sense != nullptr && row_sense[i] == '>' ? -1.0 : 1.0;
    }
};

// The workspace, its factor and the mapping, once the workspace is found
// to hold a factor of a basis of this model's LP.
template <typename Real>
struct SolveContext {
    Env *env;
    SimplexWork *work;
    BasisFactorT<Real> *factor;
    UserSpace us;
};

// The factor of the build Real while that build is the active one.
template <typename Real>
BasisFactorT<Real> *active_factor(SimplexWork *w) {
    const bool extended_build = std::is_same_v<Real, long double>;
    return (w->extended != 0) == extended_build ? simplex_arrays<Real>(w)->lu : nullptr;
}

template <typename Real>
int context_open(Model *model, SolveContext<Real> *c) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    const ModelData *d = model != nullptr ? model_lp_data(model) : nullptr;
    if (w == nullptr || d == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // The workspace must describe this model's LP (not a derived form).
    if (w->lp.num_cols != model->data->num_vars || w->lp.num_rows != model->data->num_constrs)
        return ERR_DATA_NOT_AVAILABLE;
    BasisFactorT<Real> *f = active_factor<Real>(w);
    if (w->lp.num_rows > 0 && (f == nullptr || f->head == nullptr || f->dim != w->lp.num_rows))
        return ERR_DATA_NOT_AVAILABLE;
    c->env = model->env;
    c->work = w;
    c->factor = f;
    UserSpace &u = c->us;
    u.n = w->lp.num_cols;
    u.m = w->lp.num_rows;
    u.col_scale = w->lp.col_scale;
    u.row_scale = w->lp.row_scale;
    u.row_sense = w->lp.sense;
    u.rows_negated = d->rows_negated;
    u.cols_flipped = d->cols_flipped;
    u.inf_flags = d->lin.inf_flags;
    u.head = f != nullptr ? f->head : nullptr;
    return 0;
}

// Temporaries of one solve: the input and output vectors of the factor
// (m entries each) and a dense accumulator of m entries with its marks and
// list, zero between uses.
// The blocks are owned, so the buffers go with the body that holds them.
template <typename Real>
struct SolveBuffers {
    int32_t m = 0;
    EnvArray<int32_t> idx_block;  // 3m: in, out, touched list
    EnvArray<Real> val_block;     // 3m: in, out, dense accumulator
    EnvArray<uint8_t> marks;      // m
    SparseVectorT<Real> in{};
    SparseVectorT<Real> out{};
    Real *dense = nullptr;
    int32_t *list = nullptr;
    int32_t touched = 0;
};

// Zeroed blocks for a solve of dimension m into the empty buffers b.
template <typename Real>
int buffers_alloc(Env *env, int32_t m, SolveBuffers<Real> *b) {
    b->m = m;
    const int64_t len = m > 0 ? m : 1;
    KSM_TRY(b->idx_block.reserve_zeroed(env, 3 * len));
    KSM_TRY(b->val_block.reserve_zeroed(env, 3 * len));
    KSM_TRY(b->marks.reserve_zeroed(env, len));
    int32_t *idx = b->idx_block.data();
    Real *val = b->val_block.data();
    b->in = SparseVectorT<Real>{0, idx, val};
    b->out = SparseVectorT<Real>{0, idx + len, val + len};
    b->list = idx + 2 * len;
    b->dense = val + 2 * len;
    return 0;
}

// Adds v at index r of the right-hand side being built.
template <typename Real>
void rhs_add(SolveBuffers<Real> *b, int32_t r, Real v) {
    if (!b->marks[r]) {
        b->marks[r] = 1;
        b->list[b->touched++] = r;
    }
    b->dense[r] += v;
}

// Moves the accumulated right-hand side into the factor's input vector:
// dense when asked or when it touches every index, else packed.  Leaves
// the accumulator zero.
template <typename Real>
void rhs_finish(SolveBuffers<Real> *b, bool dense_form) {
    if (dense_form || b->touched == b->m) {
        for (int32_t i = 0; i < b->m; i++) {
            b->in.val[i] = b->dense[i];
            b->dense[i] = 0;
            b->marks[i] = 0;
        }
        b->in.count = -1;
    } else {
        int32_t c = 0;
        for (int32_t k = 0; k < b->touched; k++) {
            const int32_t r = b->list[k];
            if (b->dense[r] != 0) {
                b->in.idx[c] = r;
                b->in.val[c] = b->dense[r];
                c++;
            }
            b->dense[r] = 0;
            b->marks[r] = 0;
        }
        b->in.count = c;
    }
    b->touched = 0;
}

// Validates a caller's input vector of len entries.
int check_input(const KSMsvec *v, int32_t len) {
    if (v->count < -1) return ERR_INVALID_ARGUMENT;
    if (v->count == -1) return len > 0 && v->value == nullptr ? ERR_NULL_ARGUMENT : 0;
    if (v->count > 0 && (v->index == nullptr || v->value == nullptr)) return ERR_NULL_ARGUMENT;
    for (int k = 0; k < v->count; k++)
        if (v->index[k] < 0 || v->index[k] >= len) return ERR_INDEX_OUT_OF_RANGE;
    return 0;
}

int check_output(const KSMsvec *v, int32_t len) {
    if (len > 0 && (v->index == nullptr || v->value == nullptr)) return ERR_NULL_ARGUMENT;
    return 0;
}

// Writes the solve result r (len entries when dense) into the caller's
// vector, each entry at index k multiplied by scale(k).
template <typename Real, typename Scale>
void write_result(const SparseVectorT<Real> &r, int32_t len, Scale scale, KSMsvec *x) {
    int c = 0;
    if (r.count < 0) {
        for (int32_t k = 0; k < len; k++) {
            const double v = static_cast<double>(r.val[k]) * scale(k);
            if (std::fabs(v) > RESULT_DROP_TOL) {
                x->index[c] = k;
                x->value[c] = v;
                c++;
            }
        }
    } else {
        for (int32_t e = 0; e < r.count; e++) {
            const int32_t k = r.idx[e];
            x->index[c] = k;
            x->value[c] = static_cast<double>(r.val[e]) * scale(k);
            c++;
        }
    }
    x->count = c;
}

// FTRAN of the right-hand side in the accumulator, result by position in
// user space into x.
template <typename Real>
void ftran_to_user(SolveContext<Real> *c, SolveBuffers<Real> *b, bool dense_form, KSMsvec *x,
                   WorkCounter *counter) {
    rhs_finish(b, dense_form);
    factor_ftran(c->factor, &b->in, &b->out, 0, counter);
    const UserSpace &u = c->us;
    write_result(b->out, u.m, [&u](int32_t k) { return u.pos_factor(k); }, x);
}

// ---- Bodies, for either build ----

// B x = b (transposed false) or B' y = b (transposed true) for a caller's
// right-hand side b.
template <typename Real>
int solve_body(Model *model, const KSMsvec *rhs, KSMsvec *x, bool transposed,
               WorkCounter *counter) {
    SolveContext<Real> c{};
    KSM_TRY(context_open(model, &c));
    const UserSpace &u = c.us;
    KSM_TRY(check_input(rhs, u.m));
    KSM_TRY(check_output(x, u.m));
    if (u.m == 0) {
        x->count = 0;
        return 0;
    }
    SolveBuffers<Real> b;
    KSM_TRY(buffers_alloc(c.env, u.m, &b));
    // Internal right-hand side: D R b, or by position E b for the
    // transposed solve.
    const bool dense = rhs->count < 0;
    const int32_t len = dense ? u.m : rhs->count;
    for (int32_t e = 0; e < len; e++) {
        const int32_t i = dense ? e : rhs->index[e];
        const double v = rhs->value[e];
        if (v == 0.0) continue;
        const double f = transposed ? u.pos_factor(i) : u.sigma(i) * u.row(i);
        rhs_add(&b, i, static_cast<Real>(f * v));
    }
    if (!transposed) {
        ftran_to_user(&c, &b, dense, x, counter);
    } else {
        rhs_finish(&b, dense);
        factor_btran(c.factor, &b.in, &b.out, counter);
        write_result(b.out, u.m, [&u](int32_t k) { return u.sigma(k) * u.row(k); }, x);
    }
    return 0;
}

template <typename Real>
int col_body(Model *model, int j, KSMsvec *x, WorkCounter *counter) {
    SolveContext<Real> c{};
    KSM_TRY(context_open(model, &c));
    const UserSpace &u = c.us;
    if (j < 0 || j >= u.n + u.m) return ERR_INDEX_OUT_OF_RANGE;
    KSM_TRY(check_output(x, u.m));
    if (u.m == 0) {
        x->count = 0;
        return 0;
    }
    SolveBuffers<Real> b;
    KSM_TRY(buffers_alloc(c.env, u.m, &b));
    const SimplexWork *w = c.work;
    if (j < u.n) {
        // D R a_j = A'_j nu_j / c_j.
        const double f = u.nu(j) / u.col(j);
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
            if (w->lp.values[p] != 0.0)
                rhs_add(&b, w->lp.row_ind[p], static_cast<Real>(w->lp.values[p] * f));
    } else {
        // The slack's column -e_i for a '>' row, +e_i otherwise; in the
        // internal space times sigma_i r_i.
        const int32_t i = j - u.n;
        rhs_add(&b, i, static_cast<Real>(u.slack_col_sign(i) * u.sigma(i) * u.row(i)));
    }
    ftran_to_user(&c, &b, false, x, counter);
    return 0;
}

// Column j of B^-1: the forward solve of e_j.
template <typename Real>
int binv_col_body(Model *model, int j, KSMsvec *x, WorkCounter *counter) {
    SolveContext<Real> c{};
    KSM_TRY(context_open(model, &c));
    if (j < 0 || j >= c.us.m) return ERR_INDEX_OUT_OF_RANGE;
    int32_t index = j;
    double one = 1.0;
    KSMsvec unit{1, &index, &one};
    return solve_body<Real>(model, &unit, x, false, counter);
}

template <typename Real>
int binv_row_body(Model *model, int i, KSMsvec *x, WorkCounter *counter) {
    SolveContext<Real> c{};
    KSM_TRY(context_open(model, &c));
    if (i < 0 || i >= c.us.m) return ERR_INDEX_OUT_OF_RANGE;
    int32_t index = i;
    double one = 1.0;
    KSMsvec unit{1, &index, &one};
    return solve_body<Real>(model, &unit, x, true, counter);
}

template <typename Real>
int row_a_body(Model *model, int i, KSMsvec *x, int *structural, WorkCounter *counter) {
    SolveContext<Real> c{};
    KSM_TRY(context_open(model, &c));
    const UserSpace &u = c.us;
    if (i < 0 || i >= u.m) return ERR_INDEX_OUT_OF_RANGE;
    KSM_TRY(check_output(x, u.n + u.m));
    SolveBuffers<Real> b;
    KSM_TRY(buffers_alloc(c.env, u.m, &b));
    // beta = row i of B'^-1.
    rhs_add(&b, i, Real(1));
    rhs_finish(&b, false);
    factor_btran(c.factor, &b.in, &b.out, counter);
    Real *beta = b.dense;
    if (b.out.count < 0) {
        for (int32_t r = 0; r < u.m; r++) beta[r] = b.out.val[r];
    } else {
        for (int32_t e = 0; e < b.out.count; e++) beta[b.out.idx[e]] = b.out.val[e];
    }
    // Row i of B^-1 [A I] is E_i beta [A' N C^-1, D R].  The row is
    // scaled by |E_i| only: the sign of the basic variable at i (a column
    // held negated, the slack of a '>' row) stays out, so that variable's
    // own entry reads -1.
    const SimplexWork *w = c.work;
    const double ei = u.pos_scale(i);
    int cnt = 0;
    for (int32_t k = 0; k < u.n; k++) {
        Real alpha = 0;
        for (int64_t p = w->lp.col_start[k]; p < w->lp.col_start[k] + w->lp.col_len[k]; p++)
            alpha += beta[w->lp.row_ind[p]] * static_cast<Real>(w->lp.values[p]);
        const double v = ei * static_cast<double>(alpha) * u.nu(k) / u.col(k);
        if (std::fabs(v) > RESULT_DROP_TOL) {
            x->index[cnt] = k;
            x->value[cnt] = v;
            cnt++;
        }
    }
    if (structural != nullptr) *structural = cnt;
    for (int32_t l = 0; l < u.m; l++) {
        const double v = ei * u.sigma(l) * u.row(l) * static_cast<double>(beta[l]);
        beta[l] = 0;
        if (std::fabs(v) > RESULT_DROP_TOL) {
            x->index[cnt] = u.n + l;
            x->value[cnt] = v;
            cnt++;
        }
    }
    x->count = cnt;
    work_counter_charge(counter, static_cast<double>(w->lp.nnz) + u.n + u.m);
    return 0;
}

bool extended(const Model *model) {
    return model != nullptr && model->simplex != nullptr && model->simplex->extended != 0;
}

// Row i of B^-1 as binv_row_body gives it, with its values kept in Real:
// the same solve, scaling and drop rule, without the rounding to double.
template <typename Real>
int binv_row_values_body(Model *model, int i, BinvRowT<Real> *x, WorkCounter *counter) {
    SolveContext<Real> c{};
    KSM_TRY(context_open(model, &c));
    const UserSpace &u = c.us;
    if (i < 0 || i >= u.m) return ERR_INDEX_OUT_OF_RANGE;
    if (x->index == nullptr || x->value == nullptr) return ERR_NULL_ARGUMENT;
    SolveBuffers<Real> b;
    KSM_TRY(buffers_alloc(c.env, u.m, &b));
    rhs_add(&b, i, static_cast<Real>(u.pos_factor(i)));
    rhs_finish(&b, false);
    factor_btran(c.factor, &b.in, &b.out, counter);
    const SparseVectorT<Real> &r = b.out;
    int32_t cnt = 0;
    if (r.count < 0) {
        for (int32_t k = 0; k < u.m; k++) {
            const Real v = r.val[k] * static_cast<Real>(u.sigma(k) * u.row(k));
            if (std::fabs(static_cast<double>(v)) > RESULT_DROP_TOL) {
                x->index[cnt] = k;
                x->value[cnt] = v;
                cnt++;
            }
        }
    } else {
        for (int32_t e = 0; e < r.count; e++) {
            const int32_t k = r.idx[e];
            x->index[cnt] = k;
            x->value[cnt] = r.val[e] * static_cast<Real>(u.sigma(k) * u.row(k));
            cnt++;
        }
    }
    x->count = cnt;
    return 0;
}

}  // namespace

int basis_fsolve(Model *model, const KSMsvec *b, KSMsvec *x, WorkCounter *counter) {
    if (b == nullptr || x == nullptr) return ERR_NULL_ARGUMENT;
    return extended(model) ? solve_body<long double>(model, b, x, false, counter)
                           : solve_body<double>(model, b, x, false, counter);
}

int basis_bsolve(Model *model, const KSMsvec *b, KSMsvec *y, WorkCounter *counter) {
    if (b == nullptr || y == nullptr) return ERR_NULL_ARGUMENT;
    return extended(model) ? solve_body<long double>(model, b, y, true, counter)
                           : solve_body<double>(model, b, y, true, counter);
}

int binv_col_j(Model *model, int j, KSMsvec *x, WorkCounter *counter) {
    if (x == nullptr) return ERR_NULL_ARGUMENT;
    return extended(model) ? col_body<long double>(model, j, x, counter)
                           : col_body<double>(model, j, x, counter);
}

int binv_j(Model *model, int j, KSMsvec *x, WorkCounter *counter) {
    if (x == nullptr) return ERR_NULL_ARGUMENT;
    return extended(model) ? binv_col_body<long double>(model, j, x, counter)
                           : binv_col_body<double>(model, j, x, counter);
}

int binv_row_i(Model *model, int i, KSMsvec *x, WorkCounter *counter) {
    if (x == nullptr) return ERR_NULL_ARGUMENT;
    return extended(model) ? binv_row_body<long double>(model, i, x, counter)
                           : binv_row_body<double>(model, i, x, counter);
}

int binv_row_i_ext(Model *model, int i, BinvRowT<long double> *x, WorkCounter *counter) {
    if (x == nullptr) return ERR_NULL_ARGUMENT;
    if (!extended(model)) return ERR_DATA_NOT_AVAILABLE;
    return binv_row_values_body<long double>(model, i, x, counter);
}

int binv_row_i_a(Model *model, int i, KSMsvec *x, int *structural, WorkCounter *counter) {
    if (x == nullptr) return ERR_NULL_ARGUMENT;
    return extended(model) ? row_a_body<long double>(model, i, x, structural, counter)
                           : row_a_body<double>(model, i, x, structural, counter);
}

// ---- Exported functions ----

extern "C" KSM_API int KSMgetBasisHead(KSMmodel *model, int *bhead) {
    if (model == nullptr) return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(begin_model_call(model, 0));
    int rc = 0;
    SolveContext<double> cd{};
    SolveContext<long double> ce{};
    const int32_t *head = nullptr;
    int32_t m = 0;
    if (model->simplex == nullptr || model->status == KSM_LOADED || model_is_qp(model)) {
        rc = ERR_DATA_NOT_AVAILABLE;
    } else if (bhead == nullptr) {
        rc = ERR_NULL_ARGUMENT;
    } else if (model->remote_id > 0) {
        rc = ERR_NOT_SUPPORTED;
    } else if (extended(model)) {
        rc = context_open(model, &ce);
        head = ce.us.head;
        m = ce.us.m;
    } else {
        rc = context_open(model, &cd);
        head = cd.us.head;
        m = cd.us.m;
    }
    if (rc != 0) {
        set_default_error_message(model->env, rc);
        return rc;
    }
    for (int32_t k = 0; k < m; k++) bhead[k] = head[k];
    return 0;
}
