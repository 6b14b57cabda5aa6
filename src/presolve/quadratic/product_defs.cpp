// Scaling and definitions of the product variables of a pass of the
// quadratic reformulation (product_var_table.h).
//
// Definitions, for an entry with factors x_f (binary-like where the kind
// needs one) and x_g, product variable w with scale s (the model's column
// stands for w' = s w), l_g, u_g the values x_g can take (its domain, with 0
// for a semi-continuous column) and r_g = u_g - l_g:
//  - shifted (w = x_f (x_g - l_g)): w' <= s r_g x_f and w' <= s (x_g - l_g)
//    bound it from above (relations '<', '='), w' >= s (r_g x_f + x_g -
//    u_g) from below (relations '>', '='); under PreQLinearize 2 a product
//    of two binary-like factors is bounded above by the one row 2 w' <= s
//    (x_f + x_g);
//  - SOS (w = x_f x_g): x_g = w + z and x_f + y = 1 with y binary, and the
//    SOS1 sets {x_f, z} and {y, w}: x_f = 1 forces z = 0 and w = x_g, x_f
//    = 0 forces y = 1, w = 0;
//  - general: the product-term row w' - s x_f x_g (relation) 0, or for a
//    square with relation '>' the convex constraint s x_f^2 - w' <= 0;
//  - defined by a row of the model: nothing.
#include <algorithm>
#include <cmath>
#include <utility>

#include "kestrum_c.h"
#include "model/attr_quality.h"
#include "model/model.h"
#include "model/quadratic.h"
#include "model/row_matrix.h"
#include "presolve/quadratic/product_var_table.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

constexpr double BOUND_INF = 1e30;
constexpr double SCALE_SLACK = 1.000001;  // factors up to this count as 1

// Position of an entry's variable among the added product variables, -1
// for an entry of a variable the table did not add.
int32_t added_position(const ProductVarTable *t, int32_t e) {
    if (t->kinds[e] == PRODUCT_KIND_DEFINED) return -1;
    const int32_t k = t->variables[e] - t->base;
    return k >= 0 && k < t->added ? k : -1;
}

void raise_factors(int64_t n, const int32_t *ind, const double *val, int32_t base, int32_t added,
                   const int32_t *cand, double *factor) {
    for (int64_t p = 0; p < n; p++) {
        const int32_t k = ind[p] - base;
        if (k >= 0 && k < added && cand[k]) factor[k] = std::max(factor[k], std::fabs(val[p]));
    }
}

void divide_entries(int64_t n, const int32_t *ind, double *val, int32_t base, int32_t added,
                    const int32_t *scaled, const double *factor) {
    for (int64_t p = 0; p < n; p++) {
        const int32_t k = ind[p] - base;
        if (k >= 0 && k < added && scaled[k]) val[p] /= factor[k];
    }
}

struct DefinitionWriter {
    Model *model;
    ProductVarTable *t;
    double bigm;
    int aggregated_binary_rows;  // PreQLinearize 2
    int32_t next_aux;            // index of the next auxiliary variable
};

int add_row2(Model *m, int32_t v0, double c0, int32_t v1, double c1, char sense, double rhs) {
    const int ind[2] = {v0, v1};
    const double val[2] = {c0, c1};
    return KSMaddconstr(m, 2, ind, val, sense, rhs, nullptr);
}

int add_row3(Model *m, int32_t v0, double c0, int32_t v1, double c1, int32_t v2, double c2,
             char sense, double rhs) {
    const int ind[3] = {v0, v1, v2};
    const double val[3] = {c0, c1, c2};
    return KSMaddconstr(m, 3, ind, val, sense, rhs, nullptr);
}

// Orders the factors so that f is binary-like; false when neither is.
bool binary_factor_first(const ModelData *d, int32_t *f, int32_t *g) {
    if (qreform_binary_like(d->lin.vtype[*f], d->lin.lb[*f], d->lin.ub[*f])) return true;
    std::swap(*f, *g);
    return qreform_binary_like(d->lin.vtype[*f], d->lin.lb[*f], d->lin.ub[*f]);
}

int define_shifted(DefinitionWriter *dw, int32_t f, int32_t g, int32_t w, double s, char rel) {
    Model *m = dw->model;
    const ModelData *d = m->data;
    if (!binary_factor_first(d, &f, &g)) return ERR_Q_NOT_PSD;
    double lg, ug;
    qreform_factor_domain(d->lin.vtype[g], d->lin.lb[g], d->lin.ub[g], &lg, &ug);
    const double rg = ug - lg;
    if (!(rg <= dw->bigm)) return ERR_Q_NOT_PSD;
    if (rel == '<' || rel == '=') {
        if (dw->aggregated_binary_rows &&
            qreform_binary_like(d->lin.vtype[g], d->lin.lb[g], d->lin.ub[g])) {
            KSM_TRY(add_row3(m, w, 2.0, f, -s, g, -s, '<', 0.0));
        } else {
            KSM_TRY(add_row2(m, w, 1.0, f, -s * rg, '<', 0.0));
            KSM_TRY(add_row2(m, w, 1.0, g, -s, '<', -s * lg));
        }
    }
    if (rel == '>' || rel == '=') KSM_TRY(add_row3(m, f, s * rg, g, s, w, -1.0, '<', s * ug));
    return 0;
}

int define_sos(DefinitionWriter *dw, int32_t f, int32_t g, int32_t w) {
    Model *m = dw->model;
    if (!binary_factor_first(m->data, &f, &g)) return ERR_Q_NOT_PSD;
    const int32_t z = dw->next_aux, y = dw->next_aux + 1;
    dw->next_aux += 2;
    const double obj[2] = {0.0, 0.0};
    const double lb[2] = {-BOUND_INF, 0.0};
    const double ub[2] = {BOUND_INF, 1.0};
    const char type[2] = {'C', 'B'};
    KSM_TRY(KSMaddvars(m, 2, 0, nullptr, nullptr, nullptr, obj, lb, ub, type, nullptr));
    KSM_TRY(add_row3(m, g, -1.0, w, 1.0, z, 1.0, '=', 0.0));
    KSM_TRY(add_row2(m, f, 1.0, y, 1.0, '=', 1.0));
    const int types[2] = {1, 1};
    const int beg[2] = {0, 2};
    const int ind[4] = {f, z, y, w};
    const double weight[4] = {0.0, 1.0, 0.0, 1.0};
    return KSMaddsos(m, 2, 4, types, beg, ind, weight);
}

int define_general(DefinitionWriter *dw, int32_t f, int32_t g, int32_t w, double s, char rel) {
    Model *m = dw->model;
    const int lind[1] = {w};
    if (f == g && rel == '>') {
        const double lval[1] = {-1.0};
        const int q[1] = {f};
        const double qv[1] = {s};
        return KSMaddqconstr(m, 1, lind, lval, 1, q, q, qv, '<', 0.0, nullptr);
    }
    const double lval[1] = {1.0};
    return pending_bilinear_add(m->env, m, 1, lind, lval, f, g, -s, rel, 0.0, nullptr, 1);
}

}  // namespace

int product_vars_scale(Model *model, ProductVarTable *t) {
    Env *env = model->env;
    ModelData *d = model->data;
    free_row_matrix(model);
    const int32_t added = t->added, base = t->base;
    if (added <= 0) return 0;
    EnvArray<int32_t> cand;
    EnvArray<double> factor;
    KSM_TRY(cand.reserve_zeroed(env, added));
    KSM_TRY(factor.reserve(env, added));
    bool any = false;
    for (int32_t k = 0; k < added; k++) factor[k] = 1.0;
    for (int32_t e = 0; e < t->count; e++) {
        const int32_t k = added_position(t, e);
        if (k < 0) continue;
        const int32_t kind = t->kinds[e];
        if ((kind == PRODUCT_KIND_SHIFTED || kind == PRODUCT_KIND_GENERAL) &&
            t->variables[e] < d->num_vars && d->lin.vtype[t->variables[e]] == 'C') {
            cand[k] = 1;
            any = true;
        }
    }
    if (!any) return 0;

    QuadraticParts &q = d->quad;
    const int64_t bl_nz = d->num_bilinear > 0 ? q.bl_beg[d->num_bilinear] : 0;
    const int64_t qc_nz = d->num_qconstrs > 0 ? q.qc_lbeg[d->num_qconstrs] : 0;
    raise_factors(bl_nz, q.bl_ind, q.bl_val, base, added, cand.data(), factor.data());
    raise_factors(qc_nz, q.qc_lind, q.qc_lval, base, added, cand.data(), factor.data());
    for (int32_t k = 0; k < added; k++) {
        if (!cand[k]) continue;
        const int32_t v = base + k;
        const int64_t from = d->matrix.col_beg[v];
        for (int32_t p = 0; p < d->matrix.col_len[v]; p++)
            factor[k] = std::max(factor[k], std::fabs(d->matrix.coef[from + p]));
    }

    // cand now marks the variables that are scaled.
    bool scaled = false;
    for (int32_t k = 0; k < added; k++) {
        if (!cand[k]) continue;
        if (factor[k] <= SCALE_SLACK) {
            cand[k] = 0;
            factor[k] = 1.0;
            continue;
        }
        scaled = true;
        const double f = factor[k];
        const int32_t v = base + k;
        const int64_t from = d->matrix.col_beg[v];
        for (int32_t p = 0; p < d->matrix.col_len[v]; p++) d->matrix.coef[from + p] /= f;
        if (d->lin.lb[v] > -BOUND_INF) d->lin.lb[v] *= f;
        if (d->lin.ub[v] < BOUND_INF) d->lin.ub[v] *= f;
        d->lin.obj[v] /= f;
    }
    if (!scaled) return 0;
    divide_entries(bl_nz, q.bl_ind, q.bl_val, base, added, cand.data(), factor.data());
    divide_entries(qc_nz, q.qc_lind, q.qc_lval, base, added, cand.data(), factor.data());
    model->fingerprint = 0;
    coef_stats_drop(model);
    t->scales = std::move(factor);
    t->has_scales = 1;
    return 0;
}

int product_vars_add_definitions(Model *model, ProductVarTable *t, double bigm) {
    DefinitionWriter dw{model, t, bigm, model->env->pv.PreQLinearize == 2, model->data->num_vars};
    for (int32_t e = 0; e < t->count; e++) {
        const int32_t kind = t->kinds[e];
        if (kind == PRODUCT_KIND_DEFINED) continue;
        const int32_t f = t->pairs[e].first, g = t->pairs[e].second, w = t->variables[e];
        const int32_t k = added_position(t, e);
        const double s = t->has_scales && k >= 0 ? t->scales[k] : 1.0;
        const char rel = t->relations[e];
        if (kind == PRODUCT_KIND_SHIFTED)
            KSM_TRY(define_shifted(&dw, f, g, w, s, rel));
        else if (kind == PRODUCT_KIND_SOS)
            KSM_TRY(define_sos(&dw, f, g, w));
        else
            KSM_TRY(define_general(&dw, f, g, w, s, rel));
    }
    return 0;
}
