// The linearized model of a quadratic objective (linearized_model.h): the
// choice of the binary of each product (by a small covering sub-model, or
// by counting), the automatic mode's size estimates and convexity test,
// and the build of the new model with one variable and one row per group
// of products.
#include "model/linearized_model.h"

#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/params.h"
#include "runtime/run_settings.h"
#include "runtime/sort.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

constexpr const char *PENDING_SECOND_LINE = "Derived model does not contain these changes.\n";

bool var_fixed(const ModelData *d, int32_t j) { return d->lin.ub[j] - d->lin.lb[j] <= 1e-10; }

bool var_wide(const ModelData *d, int32_t j) { return d->lin.ub[j] - d->lin.lb[j] > 1e10; }

char var_type(const ModelData *d, int32_t j) {
    return d->lin.vtype != nullptr ? d->lin.vtype[j] : 'C';
}

bool zero_or_one(double v) { return v == 0.0 || v == 1.0; }

// Binary type, or integer with both bounds 0 or 1.
bool binary_like(const ModelData *d, int32_t j) {
    const char t = var_type(d, j);
    if (t == 'B') return true;
    return t == 'I' && zero_or_one(d->lin.lb[j]) && zero_or_one(d->lin.ub[j]);
}

bool integer_var(const ModelData *d, int32_t j) {
    const char t = var_type(d, j);
    return t == 'B' || t == 'I';
}

// A product term: no fixed factor, two different variables, at least one
// of them binary-like.
bool product_term(const ModelData *d, int32_t i, int32_t j) {
    return i != j && !var_fixed(d, i) && !var_fixed(d, j) &&
           (binary_like(d, i) || binary_like(d, j));
}

// What the choice of binaries works on.
struct LinChoice {
    EnvArray<int32_t> state;
    EnvArray<int32_t> count;
};

// The first pass over the quadratic terms: fixed variables, variables in
// products, kept variables and the counts of the binary-like ones.
// *give_up is set when the call is to end without a model: a variable
// with a bound range above 1e10, or in mode -1 a term without a
// binary-like factor.  A kept mark is never lowered to "in a product", so
// a term whose two factors are kept stays kept whatever other terms hold
// them.  Squares of non-binary-like variables are kept: x^2 is no linear
// term unless x takes only 0 and 1.
void mark_terms(const ModelData *d, int mode, LinChoice *c, bool *give_up) {
    const int64_t nq = d->num_qnzs;
    const int32_t *qr = d->quad.q_row, *qc = d->quad.q_col;
    int32_t *state = c->state.data(), *count = c->count.data();
    *give_up = false;
    for (int64_t t = 0; t < nq; t++) {
        const int32_t i = qr[t], j = qc[t];
        if (var_wide(d, i) || var_wide(d, j)) {
            *give_up = true;
            return;
        }
        const bool fi = var_fixed(d, i), fj = var_fixed(d, j);
        if (fi) state[i] = QLIN_FIXED;
        if (fj) state[j] = QLIN_FIXED;
        if (fi || fj) continue;
        const bool bi = binary_like(d, i), bj = binary_like(d, j);
        if (!bi && !bj) {
            if (mode == -1) {
                *give_up = true;
                return;
            }
            state[i] = QLIN_KEPT;
            state[j] = QLIN_KEPT;
            continue;
        }
        if (i == j) continue;  // b^2 = b: a linear term
        if (state[i] == QLIN_FREE) state[i] = QLIN_IN_PRODUCT;
        if (state[j] == QLIN_FREE) state[j] = QLIN_IN_PRODUCT;
        if (bi != bj) {
            const int32_t b = bi ? i : j;
            const int32_t sole = nq + 2 > INT32_MAX ? INT32_MAX : int32_t(nq + 2);
            if (count[b] < sole) count[b] = sole;
        } else {
            count[i]++;
            count[j]++;
        }
    }
}

// The binary of a product term that has one chosen already (the first
// factor first), or -1.
int32_t chosen_factor(const ModelData *d, const int32_t *state, int32_t i, int32_t j) {
    if (state[i] == QLIN_BINARY && binary_like(d, i)) return i;
    if (state[j] == QLIN_BINARY && binary_like(d, j)) return j;
    return -1;
}

// The counting rule: a factor chosen already, else the binary-like factor
// with the larger count (the first on a tie).
void choose_by_count(const ModelData *d, LinChoice *c) {
    int32_t *state = c->state.data();
    const int32_t *count = c->count.data();
    for (int64_t t = 0; t < d->num_qnzs; t++) {
        const int32_t i = d->quad.q_row[t], j = d->quad.q_col[t];
        if (!product_term(d, i, j) || chosen_factor(d, state, i, j) >= 0) continue;
        const bool bi = binary_like(d, i), bj = binary_like(d, j);
        int32_t pick = bi ? i : j;
        if (bi && bj && count[j] > count[i]) pick = j;
        state[pick] = QLIN_BINARY;
    }
}

// The covering sub-model: one binary per binary-like factor of a product
// (fixed at 1 when it is its product's only binary-like factor), one cover
// row per product of two binary-like factors, objective 1 + k/u.  Solved
// as a sub-MIP; with a solution, its chosen factors become the binaries
// and *decided is set.
int choose_by_cover(Model *model, LinChoice *c, WorkCounter *counter, bool *decided) {
    *decided = false;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int64_t nq = d->num_qnzs;
    const int32_t *qr = d->quad.q_row, *qc = d->quad.q_col;
    int32_t *state = c->state.data();

    EnvArray<int32_t> sub_index;
    KSM_TRY(sub_index.reserve(env, n > 0 ? n : 1));
    for (int32_t j = 0; j < n; j++) sub_index[j] = -1;
    int32_t u = 0;
    int32_t covers = 0;
    for (int64_t t = 0; t < nq; t++) {
        const int32_t i = qr[t], j = qc[t];
        if (!product_term(d, i, j)) continue;
        const bool bi = binary_like(d, i), bj = binary_like(d, j);
        if (bi && sub_index[i] < 0) sub_index[i] = u++;
        if (bj && sub_index[j] < 0) sub_index[j] = u++;
        if (bi && bj) covers++;
    }
    if (u == 0) return 0;

    EnvArray<double> obj, lb, ub, x;
    EnvArray<char> vtype;
    KSM_TRY(obj.reserve(env, u));
    KSM_TRY(lb.reserve(env, u));
    KSM_TRY(ub.reserve(env, u));
    KSM_TRY(x.reserve(env, u));
    KSM_TRY(vtype.reserve(env, u));
    for (int32_t k = 0; k < u; k++) {
        obj[k] = 1.0 + double(k) / double(u);
        lb[k] = 0.0;
        ub[k] = 1.0;
        vtype[k] = 'B';
    }
    for (int64_t t = 0; t < nq; t++) {
        const int32_t i = qr[t], j = qc[t];
        if (!product_term(d, i, j)) continue;
        const bool bi = binary_like(d, i), bj = binary_like(d, j);
        if (bi != bj) lb[sub_index[bi ? i : j]] = 1.0;
    }

    Model *sub = nullptr;
    int rc = 0;
    int status = 0, sol_count = 0;
    const double ones[2] = {1.0, 1.0};
    KSM_TRY_GOTO(model_new_internal(env, &sub, 1, "Aux_qplin", u, obj.data(), lb.data(),
                                    ub.data(), vtype.data(), nullptr));
    for (int64_t t = 0; t < nq; t++) {
        const int32_t i = qr[t], j = qc[t];
        if (!product_term(d, i, j) || !binary_like(d, i) || !binary_like(d, j)) continue;
        const int ind[2] = {sub_index[i], sub_index[j]};
        KSM_TRY_GOTO(KSMaddconstr(sub, 2, ind, ones, '>', 1.0, nullptr));
    }
    KSM_TRY_GOTO(KSMupdatemodel(sub));
    KSM_TRY_GOTO(setup_submip_env(sub->env, env, 0, 1e100, 1e4 * double(covers) + 1e8, 1e100,
                                  counter));
    {
        RunSettings run = run_settings_keep();
        run.limit.cutoff = 1e100;
        run.job.threads = env->pv.Threads;
        run.pre.pre_preheur = 1;
        run_settings_apply(sub->env, &run, nullptr);
    }
    KSM_TRY_GOTO(callback_forward_polling(model, sub));
    if (model_hooks()->driver.optimize_internal == nullptr) goto cleanup;
    KSM_TRY_GOTO(model_hooks()->driver.optimize_internal(sub, counter));
    KSM_TRY_GOTO(KSMgetintattr(sub, "Status", &status));
    KSM_TRY_GOTO(KSMgetintattr(sub, "SolCount", &sol_count));
    if (sol_count <= 0) goto cleanup;
    KSM_TRY_GOTO(KSMgetdblattrarray(sub, "X", 0, u, x.data()));

    for (int64_t t = 0; t < nq; t++) {
        const int32_t i = qr[t], j = qc[t];
        if (!product_term(d, i, j) || chosen_factor(d, state, i, j) >= 0) continue;
        const bool bi = binary_like(d, i), bj = binary_like(d, j);
        int32_t pick = bi ? i : j;
        if (bi && bj) {
            const bool ui = x[sub_index[i]] > 0.5, uj = x[sub_index[j]] > 0.5;
            if (ui && uj) pick = i < j ? i : j;
            else if (uj) pick = j;
        }
        state[pick] = QLIN_BINARY;
    }
    *decided = true;

cleanup:
    model_destroy(&sub);
    return rc;
}

// The terms in two lists (products first, by their binary, then the kept
// terms), each with the coefficient as the host gave it in minimization
// form (half the stored value).
struct LinTerms {
    EnvArray<int32_t> rows;
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    int32_t products = 0;
    int32_t kept = 0;
    int32_t binaries = 0;
};

int list_terms(Env *env, const ModelData *d, const int32_t *state, LinTerms *L) {
    const int64_t nq = d->num_qnzs;
    KSM_TRY(L->rows.reserve(env, nq));
    KSM_TRY(L->cols.reserve(env, nq));
    KSM_TRY(L->vals.reserve(env, nq));
    int32_t p = 0;
    for (int64_t t = 0; t < nq; t++) {
        const int32_t i = d->quad.q_row[t], j = d->quad.q_col[t];
        const double v = 0.5 * d->quad.q_val[t];
        if (v == 0.0 || !product_term(d, i, j)) continue;
        const int32_t b = chosen_factor(d, state, i, j);
        if (b < 0) continue;
        L->rows[p] = b;
        L->cols[p] = b == i ? j : i;
        L->vals[p] = v;
        p++;
    }
    int32_t k = p;
    for (int64_t t = 0; t < nq; t++) {
        const int32_t i = d->quad.q_row[t], j = d->quad.q_col[t];
        if (d->quad.q_val[t] == 0.0 || var_fixed(d, i) || var_fixed(d, j)) continue;
        if (state[i] != QLIN_KEPT || state[j] != QLIN_KEPT) continue;
        L->rows[k] = i;
        L->cols[k] = j;
        L->vals[k] = 0.5 * d->quad.q_val[t];
        k++;
    }
    L->products = p;
    L->kept = k - p;
    sort_int_asc_int_dbl(p, L->rows.data(), L->cols.data(), L->vals.data());
    int32_t m = 0;
    for (int32_t q = 0; q < p; q++)
        if (q == 0 || L->rows[q] != L->rows[q - 1]) m++;
    L->binaries = m;
    return 0;
}

// The automatic mode's choice: 1 or 2, or 0 when the rewrite does not pay.
int automatic_mode(Model *model, int mode, const LinTerms &L, int64_t in_products,
                   FactorServiceWork **work, CholeskyFactor **factor, WorkCounter *counter,
                   int *chosen) {
    const ModelData *d = model->data;
    const int64_t nnz = d->num_nzs, p = L.products, m = L.binaries;
    const int64_t rows = d->num_constrs, vars = d->num_vars;
    const int64_t J = (2 * nnz + p) / 100 + 3 * (rows + vars);
    const int64_t K = (nnz + 3 * p) / 100 + vars + 2 * rows + 3 * p;
    if (5 * J >= K) {
        *chosen = 1;
        return 0;
    }
    bool convex = false;
    int64_t needing = 0;
    if (mode != -2) {
        double largest = 0.0, bin_sum = 0.0;
        int bin_count = 0;
        const auto check = model_hooks()->barrier.q_psd_check;
        const int rc = check != nullptr ? check(model, 1, &largest, &bin_sum, &bin_count, work,
                                                factor, nullptr, counter)
                                        : ERR_Q_NOT_PSD;
        if (rc != 0 && rc != ERR_Q_NOT_PSD) return rc;
        if (rc == 0) {
            if (0.5 * double(in_products) >= double(bin_count)) {
                *chosen = 0;
                return 0;
            }
            convex = true;
            needing = bin_count;
        }
    }
    const int64_t N = (nnz + p + 2 * m) / 100 + vars + 2 * rows + 3 * m;
    if (0.8 * double(J) >= double(N)) *chosen = 2;
    else if (K <= 10 * J) *chosen = 1;
    else if (convex && 0.9 * double(in_products) >= double(needing)) *chosen = 0;
    else if (K <= 20 * J) *chosen = 1;
    else if (convex) *chosen = 0;
    else if (N <= 10 * K) *chosen = 2;
    else *chosen = 1;
    return 0;
}

// One group of products with the same binary: its new variable's scale,
// bounds and type, and its row.
struct LinGroup {
    int32_t binary;
    double scale;
    double max;
    double min;
    char type;
};

// The row of a group: coefficients c_j = q_j / h over its distinct
// partners (repeated partners summed), the group's Max and Min over the
// partners' bounds (a semi-continuous partner may also be 0), and the type
// of its new variable.  ind and val hold at least len entries; at holds
// -1 for every column and is left so.
void group_row(const ModelData *d, const int32_t *cols, const double *vals, int32_t len,
               LinGroup *g, int32_t *ind, double *val, int32_t *at, int32_t *count) {
    int32_t k = 0;
    for (int32_t q = 0; q < len; q++) {
        const double c = vals[q] / g->scale;
        if (at[cols[q]] >= 0) {
            val[at[cols[q]]] += c;
        } else {
            at[cols[q]] = k;
            ind[k] = cols[q];
            val[k++] = c;
        }
    }
    for (int32_t r = 0; r < k; r++) at[ind[r]] = -1;
    double max = 0.0, min = 0.0;
    bool integral = true;
    for (int32_t r = 0; r < k; r++) {
        const int32_t j = ind[r];
        const char t = var_type(d, j);
        double lo = d->lin.lb[j], hi = d->lin.ub[j];
        if (t == 'S' || t == 'N') {
            lo = std::fmin(lo, 0.0);
            hi = std::fmax(hi, 0.0);
        }
        const double c = val[r];
        max += c * (c > 0.0 ? hi : lo);
        min += c * (c > 0.0 ? lo : hi);
        if (!integer_var(d, j) || std::fabs(c - std::floor(c + 1e-10)) > 1e-10) integral = false;
    }
    g->type = 'C';
    if (integral) {
        max = std::round(max);
        min = std::round(min);
        g->type = max - min == 1.0 ? 'B' : 'I';
    }
    g->max = max;
    g->min = min;
    *count = k;
}

// The scale h of a group: |q| for one term; for several, 1 when a partner
// is continuous, else the common divisor of the coefficients when it lies
// in [1e-4, 1e4] and is not 1.
double group_scale(const ModelData *d, const int32_t *cols, const double *vals, int32_t len,
                   double *scratch) {
    if (len == 1) return std::fabs(vals[0]);
    for (int32_t q = 0; q < len; q++) {
        if (!integer_var(d, cols[q])) return 1.0;
        scratch[q] = std::fabs(vals[q]);
    }
    const double g = dbl_vector_gcd(len, scratch);
    return g >= 1e-4 && g <= 1e4 && std::fabs(g - 1.0) > 1e-13 ? g : 1.0;
}

}  // namespace

int qp_linearized_model_build(Model *model, Model **out, int mode, int32_t num_binaries,
                              int32_t num_products, int32_t num_kept, const int32_t *state,
                              const int32_t *rows, const int32_t *cols, const double *vals) {
    (void)num_binaries;
    *out = nullptr;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const double sense = d->model_sense < 0 ? -1.0 : 1.0;
    const int32_t p = num_products;

    // Group starts: every term in mode 1, runs of one binary in mode 2.
    EnvArray<int32_t> start;
    KSM_TRY(start.reserve(env, int64_t(p) + 1));
    int32_t groups = 0;
    for (int32_t q = 0; q < p; q++)
        if (mode != 2 || q == 0 || rows[q] != rows[q - 1]) start[groups++] = q;
    start[groups] = p;

    EnvArray<LinGroup> info;
    EnvArray<double> wobj, wlb, wub, delta, scratch, rval, objv;
    EnvArray<char> wtype;
    EnvArray<int32_t> rind, rbeg, rlen;
    EnvArray<int> qrow, qcol;
    EnvArray<double> qval;
    const int64_t slots = groups > 0 ? groups : 1;
    KSM_TRY(info.reserve(env, slots));
    KSM_TRY(wobj.reserve(env, slots));
    KSM_TRY(wlb.reserve(env, slots));
    KSM_TRY(wub.reserve(env, slots));
    KSM_TRY(wtype.reserve(env, slots));
    KSM_TRY(rbeg.reserve(env, slots));
    KSM_TRY(rlen.reserve(env, slots));
    KSM_TRY(rind.reserve(env, int64_t(p) + 1));
    KSM_TRY(rval.reserve(env, int64_t(p) + 1));
    KSM_TRY(scratch.reserve(env, int64_t(p) + 1));
    KSM_TRY(delta.reserve_zeroed(env, n > 0 ? n : 1));
    KSM_TRY(objv.reserve(env, n > 0 ? n : 1));
    EnvArray<int32_t> at;
    KSM_TRY(at.reserve(env, n > 0 ? n : 1));
    for (int32_t j = 0; j < n; j++) at[j] = -1;

    // The groups' new variables and rows.
    int32_t used = 0;
    for (int32_t g = 0; g < groups; g++) {
        const int32_t a = start[g], len = start[g + 1] - a;
        LinGroup &G = info[g];
        G.binary = rows[a];
        G.scale = group_scale(d, cols + a, vals + a, len, scratch.data());
        int32_t k = 0;
        group_row(d, cols + a, vals + a, len, &G, rind.data() + used, rval.data() + used,
                  at.data(), &k);
        rbeg[g] = used;
        rlen[g] = k;
        used += k;
        wobj[g] = sense * G.scale;
        wlb[g] = 0.0;
        wub[g] = G.max - G.min;
        wtype[g] = G.type;
        delta[G.binary] += G.scale * G.min;
    }

    // The linear objective and constant from the terms that fixed
    // variables or binary squares make linear.
    double con_delta = 0.0;
    for (int64_t t = 0; t < d->num_qnzs; t++) {
        const int32_t i = d->quad.q_row[t], j = d->quad.q_col[t];
        const double v = 0.5 * d->quad.q_val[t];
        const bool fi = var_fixed(d, i), fj = var_fixed(d, j);
        if (fi && fj) con_delta += v * d->lin.lb[i] * d->lin.lb[j];
        else if (fi) delta[j] += v * d->lin.lb[i];
        else if (fj) delta[i] += v * d->lin.lb[j];
        else if (i == j && state[i] != QLIN_KEPT && binary_like(d, i)) delta[i] += v;
    }

    Model *copy = nullptr;
    int rc = 0;
    double objcon = 0.0;
    KSM_TRY_GOTO(copy_model(model, nullptr, &copy, 0, 0, 0, 0, 1));
    KSM_TRY_GOTO(KSMdelq(copy));
    if (groups > 0)
        KSM_TRY_GOTO(KSMaddvars(copy, groups, 0, nullptr, nullptr, nullptr, wobj.data(),
                                wlb.data(), wub.data(), wtype.data(), nullptr));
    KSM_TRY_GOTO(KSMupdatemodel(copy));
    for (int32_t g = 0; g < groups; g++) {
        // sum c_j x_j + (Max - Min) b - w <= Max
        const int32_t k = rlen[g];
        EnvArray<int> ind;
        EnvArray<double> val;
        KSM_TRY_GOTO(ind.reserve(env, int64_t(k) + 2));
        KSM_TRY_GOTO(val.reserve(env, int64_t(k) + 2));
        for (int32_t r = 0; r < k; r++) {
            ind[r] = rind[rbeg[g] + r];
            val[r] = rval[rbeg[g] + r];
        }
        ind[k] = info[g].binary;
        val[k] = info[g].max - info[g].min;
        ind[k + 1] = n + g;
        val[k + 1] = -1.0;
        KSM_TRY_GOTO(KSMaddconstr(copy, k + 2, ind.data(), val.data(), '<', info[g].max,
                                  nullptr));
    }
    KSM_TRY_GOTO(KSMupdatemodel(copy));

    if (n > 0) {
        KSM_TRY_GOTO(KSMgetdblattrarray(copy, "Obj", 0, n, objv.data()));
        for (int32_t j = 0; j < n; j++) objv[j] += sense * delta[j];
        KSM_TRY_GOTO(KSMsetdblattrarray(copy, "Obj", 0, n, objv.data()));
    }
    KSM_TRY_GOTO(KSMgetdblattr(copy, "ObjCon", &objcon));
    KSM_TRY_GOTO(KSMsetdblattr(copy, "ObjCon", objcon + sense * con_delta));
    if (num_kept > 0) {
        // The kept terms in the copy's sense.
        KSM_TRY_GOTO(qrow.reserve(env, num_kept));
        KSM_TRY_GOTO(qcol.reserve(env, num_kept));
        KSM_TRY_GOTO(qval.reserve(env, num_kept));
        for (int32_t k = 0; k < num_kept; k++) {
            qrow[k] = rows[p + k];
            qcol[k] = cols[p + k];
            qval[k] = sense * vals[p + k];
        }
        KSM_TRY_GOTO(KSMaddqpterms(copy, num_kept, qrow.data(), qcol.data(), qval.data()));
    }
    KSM_TRY_GOTO(KSMupdatemodel(copy));
    if (copy->env->pv.NonConvex == 0) KSM_TRY_GOTO(set_int_param(copy->env, "NonConvex", -1, 1, 0));
    *out = copy;
    return 0;

cleanup:
    model_destroy(&copy);
    return rc;
}

int qp_linearize(Model *model, Model **out, FactorServiceWork **work, CholeskyFactor **factor,
                 int mode, WorkCounter *counter) {
    *out = nullptr;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const ModelData *d = model->data;
    if (d->num_qnzs <= 0 || d->num_bin_vars <= 0 || mode == 0) return 0;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    WorkCounter local;
    if (counter == nullptr) {
        work_counter_init(&local, 1);
        counter = &local;
    }

    LinChoice c;
    KSM_TRY(c.state.reserve_zeroed(env, n > 0 ? n : 1));
    KSM_TRY(c.count.reserve_zeroed(env, n > 0 ? n : 1));
    bool give_up = false;
    mark_terms(d, mode, &c, &give_up);
    if (give_up) return 0;
    bool decided = false;
    if (env->pv.KEST_PAR_PREQLINEARSUBMIP != 0) KSM_TRY(choose_by_cover(model, &c, counter, &decided));
    if (!decided) choose_by_count(d, &c);

    LinTerms L;
    KSM_TRY(list_terms(env, d, c.state.data(), &L));
    if (L.products == 0) return 0;

    int chosen = mode;
    if (mode < 0) {
        int64_t in_products = 0;
        for (int32_t j = 0; j < n; j++)
            if (c.state[j] == QLIN_IN_PRODUCT || c.state[j] == QLIN_BINARY ||
                c.state[j] == QLIN_KEPT)
                in_products++;
        KSM_TRY(automatic_mode(model, mode, L, in_products, work, factor, counter, &chosen));
    }
    if (chosen != 1 && chosen != 2) return 0;
    Model *built = nullptr;
    KSM_TRY(qp_linearized_model_build(model, &built, chosen, L.binaries, L.products, L.kept,
                                      c.state.data(), L.rows.data(), L.cols.data(),
                                      L.vals.data()));
    const int rc = set_int_param(built->env, "FuncNonlinear", env->pv.FuncNonlinear, 1, 0);
    if (rc != 0) {
        model_destroy(&built);
        return rc;
    }
    *out = built;
    return 0;
}

extern "C" KSM_API int KSMlinearizemodel(KSMmodel *model, KSMmodel **result) {
    DerivedFrame frame{};
    int rc = derived_frame_enter(model, result, 1, &frame);
    if (rc == 0) {
        derived_frame_warn_pending(model, PENDING_SECOND_LINE);
        WorkCounter counter;
        work_counter_init(&counter, 1);
        // The server linearizes a remote model.
        rc = model->remote_id > 0
                 ? model_hooks()->remote_ops.derived_model(model, nullptr, result, 5)
                 : qp_linearize(model, result, nullptr, nullptr, 1, &counter);
    }
    return derived_frame_leave(model, result, DERIVED_KIND_LINEARIZED, rc, &frame);
}
