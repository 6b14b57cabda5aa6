// Product linearization of the objective and the quadratic constraints of a
// presolved model (product_linearize.h).
//
// Every routine here reads a factor's values through qreform_factor_domain:
// a semi-continuous or semi-integer column may be 0 outside its bounds, so
// its shifts, ranges and fixed tests are taken over its domain with 0, and
// it is never binary-like (qreform_binary_like) unless it is a semi-integer
// within [0, 1].
#include "presolve/quadratic/product_linearize.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/attr_quality.h"
#include "model/model.h"
#include "model/quad_row.h"
#include "model/quadratic.h"
#include "model/row_matrix.h"
#include "presolve/quadratic/product_var_table.h"
#include "presolve/quadratic/q_transform.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/sparse_merge.h"
#include "runtime/work.h"

namespace {

constexpr double FIXED_RANGE = 1e-13;
constexpr double DROP_TOL = 1e-13;
constexpr double LISTED_ZERO = 1e-200;  // a sum that cancelled while listed

// What the linearization reads of one factor.
struct FactorView {
    double l;  // lowest value
    double u;  // highest value
    double r;  // u - l
    bool fixed;
    bool binary_like;
};

FactorView factor_view(const ModelData *d, int32_t v) {
    FactorView f;
    const char type = d->lin.vtype[v];
    qreform_factor_domain(type, d->lin.lb[v], d->lin.ub[v], &f.l, &f.u);
    f.r = f.u - f.l;
    f.fixed = f.r <= FIXED_RANGE;
    f.binary_like = qreform_binary_like(type, d->lin.lb[v], d->lin.ub[v]);
    return f;
}

// The kind of the product variable of two factors that are not fixed: a
// product with a binary-like factor gets the big-M definition when both
// ranges fit under bigm and the SOS one otherwise; a product of two factors
// that are not binary-like gets a product-term row.  The same rule holds in
// every pass so that a pair met twice keeps its kind.
int32_t product_kind(const FactorView &fi, const FactorView &fj, double bigm) {
    if (!fi.binary_like && !fj.binary_like) return PRODUCT_KIND_GENERAL;
    return fi.r <= bigm && fj.r <= bigm ? PRODUCT_KIND_SHIFTED : PRODUCT_KIND_SOS;
}

// The relation a product variable needs in a row of the given sense with
// coefficient q: an equality needs both directions, a '<' row only the
// bound that keeps q w from undercutting q x_i x_j.
char product_relation(char sense, double q) {
    if (sense == '=') return '=';
    return q > 0.0 ? '>' : '<';
}

// Dense accumulator over variables with the list of indices written.
struct DenseRow {
    EnvArray<double> val;
    EnvArray<int32_t> listed;
    int64_t capacity = 0;
    int32_t count = 0;
};

int dense_reserve(Env *env, DenseRow *acc, int64_t n) {
    if (n <= acc->capacity) return 0;
    const int64_t grown = std::max<int64_t>(n, 2 * acc->capacity);
    KSM_TRY(acc->val.reserve(env, grown));
    KSM_TRY(acc->listed.reserve(env, grown));
    for (int64_t v = acc->capacity; v < grown; v++) acc->val[v] = 0.0;
    acc->capacity = grown;
    return 0;
}

int dense_add(Env *env, DenseRow *acc, int32_t v, double c) {
    if (c == 0.0) return 0;
    KSM_TRY(dense_reserve(env, acc, int64_t(v) + 1));
    double &slot = acc->val[v];
    if (slot == 0.0) {
        acc->listed[acc->count++] = v;
        slot = c;
        return 0;
    }
    slot += c;
    if (slot == 0.0) slot = LISTED_ZERO;
    return 0;
}

// Moves the listed entries above the drop tolerance into ind/val (sized to
// the accumulator) and clears the accumulator; returns their number.
int32_t dense_collect(DenseRow *acc, int32_t *ind, double *val) {
    int32_t n = 0;
    for (int32_t p = 0; p < acc->count; p++) {
        const int32_t v = acc->listed[p];
        const double c = acc->val[v];
        acc->val[v] = 0.0;
        if (std::fabs(c) > DROP_TOL) {
            ind[n] = v;
            val[n] = c;
            n++;
        }
    }
    acc->count = 0;
    return n;
}

// The pass's state.
struct LinearizePass {
    Model *pre;
    Env *env;
    ProductVarTable *table;
    double bigm;
    double feas_tol;
    DenseRow acc;
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    WorkCounter *wc;
};

// One quadratic constraint read as a '<' or '=' row: a '>' constraint is
// negated (sign -1; the terms are as stored, the right-hand side is
// multiplied).
struct QcView {
    QuadRowTerms t;  // rhs times sign
    char sense;      // '<' or '='
    double sign;
    const char *name;
};

QcView qc_view(const int32_t *lbeg, const int32_t *lind, const double *lval, const int32_t *qbeg,
               const int32_t *qrow, const int32_t *qcol, const double *qval, const double *rhs,
               const char *sense, char *const *names, int32_t c) {
    QcView q;
    q.t.n_lin = lbeg[c + 1] - lbeg[c];
    q.t.lin_cols = lind + lbeg[c];
    q.t.lin_coefs = lval + lbeg[c];
    q.t.n_prod = qbeg[c + 1] - qbeg[c];
    q.t.prod_col1 = qrow + qbeg[c];
    q.t.prod_col2 = qcol + qbeg[c];
    q.t.prod_coefs = qval + qbeg[c];
    q.sign = sense[c] == '>' ? -1.0 : 1.0;
    q.sense = sense[c] == '=' ? '=' : '<';
    q.t.rhs = q.sign * rhs[c];
    q.name = names != nullptr ? names[c] : nullptr;
    return q;
}

QcView model_qc_view(const ModelData *d, int32_t c) {
    const QuadraticParts &q = d->quad;
    return qc_view(q.qc_lbeg, q.qc_lind, q.qc_lval, q.qc_qbeg, q.qc_qrow, q.qc_qcol, q.qc_qval,
                   q.qc_rhs, q.qc_sense, d->names.qc_name, c);
}

// Room in the collect buffers for every entry the accumulator can list.
int collect_buffers(LinearizePass *P) {
    KSM_TRY(P->ind.reserve(P->env, P->acc.capacity));
    KSM_TRY(P->val.reserve(P->env, P->acc.capacity));
    return 0;
}

// The empty row 0 (sense) rhs: 1 when it is violated beyond FeasibilityTol.
bool empty_row_violated(const LinearizePass *P, char sense, double rhs) {
    return rhs < -P->feas_tol || (sense == '=' && rhs > P->feas_tol);
}

// Adds the accumulated row (sense, rhs), or tests it when nothing is left.
int add_accumulated_row(LinearizePass *P, char sense, double rhs, const char *name,
                        int *infeasible) {
    KSM_TRY(collect_buffers(P));
    const int32_t n = dense_collect(&P->acc, P->ind.data(), P->val.data());
    if (n == 0) {
        if (empty_row_violated(P, sense, rhs)) *infeasible = 1;
        return 0;
    }
    return KSMaddconstr(P->pre, n, P->ind.data(), P->val.data(), sense, rhs, name);
}

// Adds q x_i x_j to the accumulated row (sense '<' or '='), with the
// constant part subtracted from *rhs.
int linearize_term(LinearizePass *P, int32_t i, int32_t j, double q, char sense, double *rhs) {
    const ModelData *d = P->pre->data;
    const FactorView fi = factor_view(d, i), fj = factor_view(d, j);
    Env *env = P->env;
    if (fi.fixed) {
        if (fj.fixed) {
            *rhs -= q * fi.l * fj.l;
            return 0;
        }
        return dense_add(env, &P->acc, j, q * fi.l);
    }
    if (fj.fixed) return dense_add(env, &P->acc, i, q * fj.l);
    if (i == j) {
        if (q == 0.0) return 0;
        // x^2 = x for a factor that takes only 0 and 1; any other square
        // keeps its value through a product variable.
        if (fi.binary_like) return dense_add(env, &P->acc, i, q);
        int32_t w;
        KSM_TRY(product_var_get(env, P->pre, P->table, i, i, product_relation(sense, q),
                                PRODUCT_KIND_GENERAL, 0.0, &w));
        return dense_add(env, &P->acc, w, q);
    }
    const int32_t kind = product_kind(fi, fj, P->bigm);
    int32_t w;
    KSM_TRY(
        product_var_get(env, P->pre, P->table, i, j, product_relation(sense, q), kind, 0.0, &w));
    KSM_TRY(dense_add(env, &P->acc, w, q));
    if (product_var_shifted(P->table)) {
        KSM_TRY(dense_add(env, &P->acc, i, q * fj.l));
        KSM_TRY(dense_add(env, &P->acc, j, q * fi.l));
        *rhs -= q * fi.l * fj.l;
    }
    return 0;
}

// The linear row of a linearized constraint (class 3) or of a split form
// (lead_var >= 0: coefficient 1 on it, and only the quadratic terms with a
// factor of type 'B').
int build_linear_row(LinearizePass *P, const QcView &q, int32_t lead_var, int *infeasible) {
    const ModelData *d = P->pre->data;
    double rhs = q.t.rhs;
    if (lead_var >= 0) KSM_TRY(dense_add(P->env, &P->acc, lead_var, 1.0));
    for (int32_t k = 0; k < q.t.n_lin; k++) {
        const double c = q.sign * q.t.lin_coefs[k];
        if (c == 0.0) continue;
        const int32_t v = q.t.lin_cols[k];
        const FactorView f = factor_view(d, v);
        if (f.fixed)
            rhs -= f.l * c;
        else
            KSM_TRY(dense_add(P->env, &P->acc, v, c));
    }
    for (int32_t k = 0; k < q.t.n_prod; k++) {
        const int32_t i = q.t.prod_col1[k], j = q.t.prod_col2[k];
        if (lead_var >= 0 && d->lin.vtype[i] != 'B' && d->lin.vtype[j] != 'B') continue;
        KSM_TRY(linearize_term(P, i, j, q.sign * q.t.prod_coefs[k], q.sense, &rhs));
        d = P->pre->data;
    }
    work_counter_charge(P->wc, 4.0 * (q.t.n_lin + q.t.n_prod));
    return add_accumulated_row(P, q.sense, rhs, nullptr, infeasible);
}

// The objective's triplets merged by unordered pair, so that every product
// is requested once with its whole coefficient.
struct ObjTerm {
    int32_t i;
    int32_t j;
    double h;  // the term's contribution is h x_i x_j
};

int objective_pass(LinearizePass *P) {
    Env *env = P->env;
    ModelData *d = P->pre->data;
    const int32_t n = d->num_qnzs;
    EnvArray<ObjTerm> terms;
    KSM_TRY(terms.reserve(env, std::max<int32_t>(n, 1)));
    for (int32_t k = 0; k < n; k++) {
        const int32_t r = d->quad.q_row[k], c = d->quad.q_col[k];
        terms[k] = ObjTerm{std::min(r, c), std::max(r, c), 0.5 * d->quad.q_val[k]};
    }
    std::sort(terms.data(), terms.data() + n, [](const ObjTerm &a, const ObjTerm &b) {
        return a.i != b.i ? a.i < b.i : a.j < b.j;
    });
    work_counter_charge(P->wc, 6.0 * n);
    for (int32_t k = 0; k < n;) {
        const int32_t i = terms[k].i, j = terms[k].j;
        double h = 0.0;
        for (; k < n && terms[k].i == i && terms[k].j == j; k++) h += terms[k].h;
        if (h == 0.0) continue;
        d = P->pre->data;
        const FactorView fi = factor_view(d, i), fj = factor_view(d, j);
        double *obj = d->lin.obj;
        if (fi.fixed && fj.fixed) {
            d->lin.obj_con += h * fi.l * fj.l;
        } else if (fi.fixed) {
            obj[j] += h * fi.l;
        } else if (fj.fixed) {
            obj[i] += h * fj.l;
        } else if (i == j && fi.binary_like) {
            obj[i] += h;
        } else {
            const char rel = h > 0.0 ? '>' : '<';
            const int32_t kind = i == j ? PRODUCT_KIND_GENERAL : product_kind(fi, fj, P->bigm);
            KSM_TRY(product_var_get(env, P->pre, P->table, i, j, rel, kind, h, nullptr));
            if (product_var_shifted(P->table)) {
                d = P->pre->data;
                d->lin.obj[i] += h * fj.l;
                d->lin.obj[j] += h * fi.l;
                d->lin.obj_con -= h * fi.l * fj.l;
            }
        }
    }
    return KSMdelq(P->pre);
}

int constraint_pass(LinearizePass *P, const QLinearizeInput *in, int32_t count, int *infeasible) {
    Env *env = P->env;
    for (int32_t c = 0; c < count && !*infeasible; c++) {
        const ModelData *d = P->pre->data;
        const int32_t cls = in->classes[c];
        const QcView q = model_qc_view(d, c);
        if (cls == QC_CLASS_LINEARIZE) {
            KSM_TRY(build_linear_row(P, q, -1, infeasible));
        } else if (cls == QC_CLASS_LINEAR) {
            for (int32_t k = 0; k < q.t.n_lin; k++)
                KSM_TRY(dense_add(env, &P->acc, q.t.lin_cols[k], q.sign * q.t.lin_coefs[k]));
            KSM_TRY(add_accumulated_row(P, q.sense, q.t.rhs, nullptr, infeasible));
        } else if (cls == QC_CLASS_PRODUCT_ROW) {
            // The single product, as the model holds it (a '>' row is stored
            // negated by the negate option).
            const char sense = d->quad.qc_sense[c];
            const double rhs = d->quad.qc_rhs[c];
            KSM_TRY(pending_bilinear_add(env, P->pre, q.t.n_lin, q.t.lin_cols, q.t.lin_coefs,
                                         q.t.prod_col1[0], q.t.prod_col2[0], q.t.prod_coefs[0],
                                         sense, rhs, q.name, 1));
            KSM_TRY(product_table_register_definition(
                env, P->table, q.t.n_lin, q.t.lin_cols, q.t.lin_coefs, q.t.prod_col1[0],
                q.t.prod_col2[0], q.t.prod_coefs[0], sense, rhs));
        } else if (cls >= QC_CLASS_TRANSFORMED) {
            const bool transformed = in->transforms != nullptr && in->transforms[c] != nullptr;
            if (!transformed)
                KSM_TRY(build_linear_row(P, q, cls - QC_CLASS_TRANSFORMED, infeasible));
        }
    }
    return 0;
}

// Frees the quadratic-constraint data the row-wise copy, the name index,
// the tags and the IIS marks hold for the constraints being replaced.
void drop_qconstr_companions(Model *pre) {
    Env *env = pre->env;
    ModelData *d = pre->data;
    free_row_matrix(pre);
    env_free_clear(env, d->names.qctag);
    if (d->names.qc_index != nullptr) string_table_free(env, &d->names.qc_index);
    env_free_clear(env, pre->elem_attrs.iis_qconstr_force);
    pre->fingerprint = 0;
    coef_stats_drop(pre);
}

// Exchanges the model data's quadratic constraints with the kept ones.
void install_kept(Model *pre, QcKeptConstrs *kept) {
    ModelData *d = pre->data;
    QuadraticParts &q = d->quad;
    drop_qconstr_companions(pre);
    std::swap(q.qc_lbeg, kept->lbeg);
    std::swap(q.qc_lind, kept->lind);
    std::swap(q.qc_lval, kept->lval);
    std::swap(q.qc_qbeg, kept->qbeg);
    std::swap(q.qc_qrow, kept->qrow);
    std::swap(q.qc_qcol, kept->qcol);
    std::swap(q.qc_qval, kept->qval);
    std::swap(q.qc_sense, kept->sense);
    std::swap(q.qc_rhs, kept->rhs);
    std::swap(d->names.qc_name, kept->name);
    std::swap(d->num_qconstrs, kept->count);
    std::swap(d->cap.qconstrs, kept->cap_constrs);
    std::swap(d->cap.qc_lnz, kept->cap_lnz);
    std::swap(d->cap.qc_qnz, kept->cap_qnz);
    const int32_t m = d->num_qconstrs;
    d->num_qcnzs = m > 0 ? q.qc_lbeg[m] + q.qc_qbeg[m] : 0;
}

bool any_class(const int32_t *classes, int32_t count, int32_t cls) {
    for (int32_t c = 0; c < count; c++)
        if (classes[c] == cls) return true;
    return false;
}

int apply_pending_vars(Model *pre, const ProductVarTable *t) {
    if (pre->data->num_vars < t->base + t->added) KSM_TRY(model_update_apply(pre));
    return 0;
}

}  // namespace

void qc_kept_free(Env *env, QcKeptConstrs *kept) {
    if (kept == nullptr) return;
    env_free(env, kept->lbeg);
    env_free(env, kept->lind);
    env_free(env, kept->lval);
    env_free(env, kept->qbeg);
    env_free(env, kept->qrow);
    env_free(env, kept->qcol);
    env_free(env, kept->qval);
    env_free(env, kept->sense);
    env_free(env, kept->rhs);
    env_free(env, kept->name);
    *kept = QcKeptConstrs{};
}

int qconstr_rewrite_nonconvex(Model *model, ProductVarTable *table, int32_t count,
                              const int32_t *lbeg, const int32_t *lind, const double *lval,
                              const int32_t *qbeg, const int32_t *qrow, const int32_t *qcol,
                              const double *qval, const double *rhs, const char *sense,
                              char *const *names, const int32_t *classes, double bigm, int *rerun) {
    Env *env = model->env;
    EnvArray<int32_t> li, sq;
    EnvArray<double> lv, sv;
    for (int32_t c = 0; c < count; c++) {
        if (classes[c] != QC_CLASS_NONCONVEX) continue;
        const QcView q = qc_view(lbeg, lind, lval, qbeg, qrow, qcol, qval, rhs, sense, names, c);
        // Every quadratic term adds at most three linear terms.
        const int64_t room = int64_t(q.t.n_lin) + 3 * int64_t(q.t.n_prod) + 1;
        KSM_TRY(li.reserve(env, room));
        KSM_TRY(lv.reserve(env, room));
        KSM_TRY(sq.reserve(env, int64_t(q.t.n_prod) + 1));
        KSM_TRY(sv.reserve(env, int64_t(q.t.n_prod) + 1));
        int nl = 0;
        int32_t ns = 0;
        double d_rhs = q.t.rhs;
        for (int32_t k = 0; k < q.t.n_lin; k++) {
            li[nl] = q.t.lin_cols[k];
            lv[nl++] = q.sign * q.t.lin_coefs[k];
        }
        auto lin = [&](int32_t v, double c) {
            li[nl] = v;
            lv[nl++] = c;
        };
        for (int32_t k = 0; k < q.t.n_prod; k++) {
            const ModelData *d = model->data;
            const int32_t i = q.t.prod_col1[k], j = q.t.prod_col2[k];
            const double a = q.sign * q.t.prod_coefs[k];
            const FactorView fi = factor_view(d, i), fj = factor_view(d, j);
            const char rel = product_relation(q.sense, a);
            if (fi.fixed && fj.fixed) {
                d_rhs -= fi.l * a * fj.l;
            } else if (fi.fixed) {
                lin(j, fi.l * a);
            } else if (fj.fixed) {
                lin(i, fj.l * a);
            } else if (i == j && fi.binary_like) {
                lin(i, a);
            } else if (!fi.binary_like && !fj.binary_like) {
                if (i == j && a > 0.0 && q.sense == '<') {
                    sq[ns] = i;
                    sv[ns++] = a;
                } else {
                    int32_t w;
                    KSM_TRY(product_var_get(env, model, table, i, j, rel, PRODUCT_KIND_GENERAL, 0.0,
                                            &w));
                    lin(w, a);
                }
            } else {
                const int32_t kind = product_kind(fi, fj, bigm);
                int32_t w;
                KSM_TRY(product_var_get(env, model, table, i, j, rel, kind, 0.0, &w));
                lin(w, a);
                if (product_var_shifted(table)) {
                    if (std::fabs(fj.l) > DROP_TOL) lin(i, fj.l * a);
                    if (std::fabs(fi.l) > DROP_TOL) lin(j, fi.l * a);
                    d_rhs -= fi.l * a * fj.l;
                }
            }
        }
        merge_sparse_terms(&nl, li.data(), lv.data(), DROP_TOL, nullptr, 0);
        if (ns > 0) {
            KSM_TRY(apply_pending_vars(model, table));
            KSM_TRY(KSMaddqconstr(model, nl, li.data(), lv.data(), ns, sq.data(), sq.data(),
                                  sv.data(), q.sense, d_rhs, q.name));
            *rerun = 1;
        } else {
            KSM_TRY(KSMaddconstr(model, nl, li.data(), lv.data(), q.sense, d_rhs, q.name));
        }
    }
    return model_update_apply(model);
}

int qconstr_split_separable(Model *model, ProductVarTable *table) {
    Env *env = model->env;
    const int form = env->pv.PreMIQCPForm;
    if ((form != 2 && form != -1) || env->context.sub_solve_level != 0) return 0;
    ModelData *d = model->data;
    int32_t threshold = 1;
    const bool nonlinear = d->num_func_nonlinear > 0 || d->num_nlfunc > 0 || d->num_nl_constrs > 0;
    if (d->num_bilinear == 0 && !nonlinear && product_table_mixed(table) == 0)
        threshold = form == 2 ? 4 : 6;

    EnvArray<int32_t> candidates;
    int32_t ncand = 0;
    const int32_t m = d->num_qconstrs;
    KSM_TRY(candidates.reserve(env, std::max<int32_t>(m, 1)));
    for (int32_t c = 0; c < m; c++) {
        const QcView q = model_qc_view(d, c);
        // Only a '<' constraint is convex in this form.
        if (d->quad.qc_sense[c] != '<') continue;
        if (q.t.n_prod < threshold || q.t.n_prod > d->num_vars || q.t.n_prod + q.t.n_lin < 3)
            continue;
        bool separable = true;
        for (int32_t k = 0; k < q.t.n_prod && separable; k++) {
            const int32_t i = q.t.prod_col1[k], j = q.t.prod_col2[k];
            separable = (i == j && q.t.prod_coefs[k] >= 0.0) || factor_view(d, i).fixed ||
                        factor_view(d, j).fixed;
        }
        if (separable) candidates[ncand++] = c;
    }
    if (ncand == 0) return 0;
    d->quad.qc_cone_form = 0;

    EnvArray<int32_t> li;
    EnvArray<double> lv;
    for (int32_t p = 0; p < ncand; p++) {
        d = model->data;
        const QcView q = model_qc_view(d, candidates[p]);
        const double scale = std::sqrt(double(q.t.n_prod));
        KSM_TRY(li.reserve(env, int64_t(q.t.n_lin) + q.t.n_prod + 1));
        KSM_TRY(lv.reserve(env, int64_t(q.t.n_lin) + q.t.n_prod + 1));
        int nl = 0;
        double rhs = q.t.rhs * scale;
        for (int32_t k = 0; k < q.t.n_prod; k++) {
            d = model->data;
            const int32_t i = q.t.prod_col1[k], j = q.t.prod_col2[k];
            const double c = q.t.prod_coefs[k] * scale;
            const FactorView fi = factor_view(d, i), fj = factor_view(d, j);
            if (fi.fixed && fj.fixed) {
                rhs -= fi.l * c * fj.l;
            } else if (fi.fixed || fj.fixed) {
                li[nl] = fi.fixed ? j : i;
                lv[nl++] = (fi.fixed ? fi.l : fj.l) * c;
            } else if (fi.binary_like) {
                li[nl] = i;
                lv[nl++] = c;
            } else {
                int32_t y;
                KSM_TRY(
                    product_var_get(env, model, table, i, i, '>', PRODUCT_KIND_GENERAL, 0.0, &y));
                li[nl] = y;
                lv[nl++] = c;
            }
        }
        for (int32_t k = 0; k < q.t.n_lin; k++) {
            li[nl] = q.t.lin_cols[k];
            lv[nl++] = q.t.lin_coefs[k] * scale;
        }
        merge_sparse_terms(&nl, li.data(), lv.data(), DROP_TOL, nullptr, 0);
        KSM_TRY(KSMaddconstr(model, nl, li.data(), lv.data(), '<', rhs, nullptr));
    }
    KSM_TRY(KSMdelqconstrs(model, ncand, candidates.data()));
    return KSMupdatemodel(model);
}

int qreform_linearize(Model *pre, ProductVarTable *table, const QLinearizeInput *in,
                      QcKeptConstrs *kept, int *infeasible, int *rerun, WorkCounter *wc) {
    *infeasible = 0;
    *rerun = 0;
    Env *env = pre->env;
    LinearizePass P{pre, env, table, in->bigm, env->pv.FeasibilityTol, {}, {}, {}, wc};
    const int64_t size = int64_t(pre->data->num_vars) + std::max<int64_t>(in->expected_new_vars, 0);
    KSM_TRY(dense_reserve(env, &P.acc, std::max<int64_t>(size, 1)));
    KSM_TRY(collect_buffers(&P));

    if (in->obj_mode == 1 || in->obj_mode == 3) KSM_TRY(objective_pass(&P));
    const int32_t count = pre->data->num_qconstrs;
    KSM_TRY(constraint_pass(&P, in, count, infeasible));
    if (*infeasible) return 0;

    KSM_TRY(model_update_apply(pre));
    install_kept(pre, kept);
    if (any_class(in->classes, count, QC_CLASS_NONCONVEX))
        KSM_TRY(qconstr_rewrite_nonconvex(pre, table, kept->count, kept->lbeg, kept->lind,
                                          kept->lval, kept->qbeg, kept->qrow, kept->qcol,
                                          kept->qval, kept->rhs, kept->sense, kept->name,
                                          in->classes, in->bigm, rerun));
    KSM_TRY(qconstr_split_separable(pre, table));

    // Scaling edits the model data, and the definitions number their
    // auxiliary variables after every product variable.
    KSM_TRY(model_update_apply(pre));
    KSM_TRY(product_vars_scale(pre, table));
    KSM_TRY(product_vars_add_definitions(pre, table, in->bigm));
    return model_update_apply(pre);
}
