// Linear, quadratic and univariate forms of nonlinear constraints in
// presolve (nl_reform.h).
//
// Every constraint is read as f(x) - [y] (sense) r: a function constraint
// y <sense> f(x) has the resultant y and r = 0 (y <= f is f - y >= 0), a
// store constraint f(x) <sense> r has none.  The rows and quadratic
// constraints written here are in the working model's '<' or '=' form.
#include "presolve/nlforms/nl_reform.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/genconstr_store.h"
#include "model/nl_analysis.h"
#include "model/nl_simplify.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double TINY = 1e-13;
constexpr double EMPTY = 1e-200;

bool is_pow(int32_t op) { return op == NL_OP_POW || op == NL_OP_POW_B || op == NL_OP_POW_C; }

// The scratch of one pass: per node the simplification arrays, the
// children, the degree and the end of the subtree; per column the
// coefficient accumulator (EMPTY where unused) with the list of columns
// touched, and a second one of the same kind for the linear factors of a
// product; the bilinear terms of one constraint.
struct Scratch {
    EnvArray<int32_t> stack, counts, first, list, degree, end;
    EnvArray<double> values, mult;
    EnvArray<double> acc, side_acc;
    EnvArray<int32_t> touched, side_touched;
    int32_t num_touched = 0;
    EnvArray<int32_t> q1, q2;
    EnvArray<double> qv;
    int32_t num_quad = 0;
    int64_t quad_capacity = 0;
    double constant = 0.0;
};

int scratch_nodes(Env *env, Scratch *s, int32_t n) {
    const int64_t k = std::max(n, 1) + 1;
    KSM_TRY(s->stack.reserve(env, k));
    KSM_TRY(s->counts.reserve(env, k));
    KSM_TRY(s->first.reserve(env, k));
    KSM_TRY(s->list.reserve(env, k));
    KSM_TRY(s->degree.reserve(env, k));
    KSM_TRY(s->end.reserve(env, k));
    KSM_TRY(s->values.reserve(env, k));
    return s->mult.reserve(env, k);
}

int scratch_cols(Env *env, Scratch *s, int32_t num_cols) {
    const int32_t have = int32_t(s->acc.capacity());
    if (have >= num_cols) return 0;
    KSM_TRY(s->acc.reserve(env, num_cols));
    KSM_TRY(s->touched.reserve(env, num_cols));
    KSM_TRY(s->side_acc.reserve(env, num_cols));
    KSM_TRY(s->side_touched.reserve(env, num_cols));
    for (int32_t j = have; j < num_cols; j++) s->acc[j] = s->side_acc[j] = EMPTY;
    return 0;
}

void add_coef(Scratch *s, int32_t j, double v) {
    if (s->acc[j] == EMPTY) {
        s->touched[s->num_touched++] = j;
        s->acc[j] = 0.0;
    }
    s->acc[j] += v;
}

int add_quad(Env *env, Scratch *s, int32_t i, int32_t j, double v) {
    if (s->num_quad == s->quad_capacity) {
        const int64_t cap = std::max<int64_t>(16, 2 * s->quad_capacity);
        KSM_TRY(s->q1.reserve(env, cap));
        KSM_TRY(s->q2.reserve(env, cap));
        KSM_TRY(s->qv.reserve(env, cap));
        s->quad_capacity = cap;
    }
    s->q1[s->num_quad] = std::min(i, j);
    s->q2[s->num_quad] = std::max(i, j);
    s->qv[s->num_quad] = v;
    s->num_quad++;
    return 0;
}

void clear_terms(Scratch *s) {
    for (int32_t k = 0; k < s->num_touched; k++) s->acc[s->touched[k]] = EMPTY;
    s->num_touched = 0;
    s->num_quad = 0;
    s->constant = 0.0;
}

// Degrees and subtree ends of every node, children lists.
void analyse(const NLExpr *e, Scratch *s) {
    const int32_t n = e->node_count;
    nl_expr_child_lists(e, s->first.data(), s->list.data());
    for (int32_t i = n - 1; i >= 0; i--) {
        const int32_t *kids = s->list.data() + s->first[i];
        const int32_t count = s->first[i + 1] - s->first[i];
        s->end[i] = count > 0 ? s->end[kids[count - 1]] : i + 1;
        int64_t d = 0;
        switch (e->opcode[i]) {
        case NL_OP_CONSTANT: d = 0; break;
        case NL_OP_VARIABLE: d = 1; break;
        case NL_OP_PLUS:
        case NL_OP_MINUS:
        case NL_OP_UMINUS:
            for (int32_t k = 0; k < count; k++) d = std::max<int64_t>(d, s->degree[kids[k]]);
            break;
        case NL_OP_MULTIPLY:
            for (int32_t k = 0; k < count; k++) d += s->degree[kids[k]];
            break;
        case NL_OP_DIVIDE:
            d = count == 2 && s->degree[kids[1]] == 0 ? s->degree[kids[0]] : NL_NOT_POLYNOMIAL;
            break;
        case NL_OP_SQUARE:
            d = count == 1 ? 2 * int64_t(s->degree[kids[0]]) : NL_NOT_POLYNOMIAL;
            break;
        case NL_OP_POW:
        case NL_OP_POW_B: {
            d = NL_NOT_POLYNOMIAL;
            if (count == 2 && e->opcode[kids[1]] == NL_OP_CONSTANT) {
                const double x = e->data[kids[1]];
                if (x > 1.0 && x - std::floor(x + TINY) <= TINY)
                    d = int64_t(std::floor(x + TINY)) * s->degree[kids[0]];
            }
            break;
        }
        default: d = NL_NOT_POLYNOMIAL; break;
        }
        s->degree[i] = int32_t(std::min<int64_t>(d, NL_NOT_POLYNOMIAL));
    }
}

// The linear terms of the subtree at t (degree at most 1) times m into
// the accumulator and the constant.  10024 for an operator a linear form
// cannot pass.
int linear_terms(const NLExpr *e, Scratch *s, int32_t t, double m) {
    s->mult[t] = m;
    for (int32_t i = t; i < s->end[t]; i++) {
        const int32_t op = e->opcode[i];
        const double mi = s->mult[i];
        const int32_t *kids = s->list.data() + s->first[i];
        const int32_t count = s->first[i + 1] - s->first[i];
        switch (op) {
        case NL_OP_CONSTANT: {
            const int32_t p = i == t ? -1 : e->parent[i];
            // The constant factors of products and divisors are multipliers.
            if (p < 0 || (e->opcode[p] != NL_OP_MULTIPLY && e->opcode[p] != NL_OP_DIVIDE))
                s->constant += mi * e->data[i];
            break;
        }
        case NL_OP_VARIABLE: add_coef(s, int32_t(e->data[i]), mi); break;
        case NL_OP_PLUS:
            for (int32_t k = 0; k < count; k++) s->mult[kids[k]] = mi;
            break;
        case NL_OP_MINUS:
            for (int32_t k = 0; k < count; k++) s->mult[kids[k]] = k == 0 ? mi : -mi;
            break;
        case NL_OP_UMINUS:
            for (int32_t k = 0; k < count; k++) s->mult[kids[k]] = -mi;
            break;
        case NL_OP_MULTIPLY: {
            double c = 1.0;
            for (int32_t k = 0; k < count; k++)
                if (e->opcode[kids[k]] == NL_OP_CONSTANT) c *= e->data[kids[k]];
            for (int32_t k = 0; k < count; k++) {
                const int32_t q = kids[k];
                s->mult[q] = e->opcode[q] == NL_OP_CONSTANT ? mi : mi * c;
            }
            // Without a non-constant factor the product is a constant.
            bool any = false;
            for (int32_t k = 0; k < count; k++) any = any || e->opcode[kids[k]] != NL_OP_CONSTANT;
            if (!any) s->constant += mi * c;
            break;
        }
        case NL_OP_DIVIDE: {
            if (count != 2 || e->opcode[kids[1]] != NL_OP_CONSTANT) return ERR_NOT_SUPPORTED;
            s->mult[kids[0]] = mi / e->data[kids[1]];
            s->mult[kids[1]] = 0.0;
            if (e->opcode[kids[0]] == NL_OP_CONSTANT) s->constant += mi * e->data[kids[0]] / e->data[kids[1]];
            break;
        }
        default: return ERR_NOT_SUPPORTED;
        }
    }
    return 0;
}

// The quadratic form of the subtree at t times m: linear terms into the
// accumulator, products into the bilinear list, constants into the
// constant.  10024 for a root that is not a sum, product, negation or
// square of linear parts.
int quad_terms(Env *env, const NLExpr *e, Scratch *s, int32_t t, double m);

// The linear form a x + c of the subtree at t in a list of its own.
struct Linear {
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    int32_t n = 0;
    double c = 0.0;
};

// The terms of the subtree at t, collected in the accumulator (empty on
// entry), as a list.
int collect_linear(Env *env, const NLExpr *e, Scratch *s, int32_t t, Linear *out) {
    out->n = 0;
    KSM_TRY(linear_terms(e, s, t, 1.0));
    KSM_TRY(out->cols.reserve(env, std::max(s->num_touched, 1)));
    KSM_TRY(out->vals.reserve(env, std::max(s->num_touched, 1)));
    for (int32_t k = 0; k < s->num_touched; k++) {
        const int32_t j = s->touched[k];
        if (s->acc[j] == 0.0) continue;
        out->cols[out->n] = j;
        out->vals[out->n++] = s->acc[j];
    }
    out->c = s->constant;
    return 0;
}

int take_linear(Env *env, const NLExpr *e, Scratch *s, int32_t t, Linear *out) {
    // The accumulator holds the terms of the whole constraint: the factor's
    // terms go to the side accumulator (all EMPTY between calls), so that
    // the work stays that of the factor's subtree.
    std::swap(s->acc, s->side_acc);
    std::swap(s->touched, s->side_touched);
    const int32_t before = s->num_touched;
    const double c0 = s->constant;
    s->num_touched = 0;
    s->constant = 0.0;
    const int rc = collect_linear(env, e, s, t, out);
    for (int32_t k = 0; k < s->num_touched; k++) s->acc[s->touched[k]] = EMPTY;
    std::swap(s->acc, s->side_acc);
    std::swap(s->touched, s->side_touched);
    s->num_touched = before;
    s->constant = c0;
    return rc;
}

// m (a x + c1)(b y + c2) into the form.
int product_of(Env *env, Scratch *s, const Linear &a, const Linear &b, double m) {
    for (int32_t i = 0; i < a.n; i++)
        for (int32_t k = 0; k < b.n; k++)
            KSM_TRY(add_quad(env, s, a.cols[i], b.cols[k], m * a.vals[i] * b.vals[k]));
    if (std::fabs(b.c) > TINY)
        for (int32_t i = 0; i < a.n; i++) add_coef(s, a.cols[i], m * a.vals[i] * b.c);
    if (std::fabs(a.c) > TINY)
        for (int32_t k = 0; k < b.n; k++) add_coef(s, b.cols[k], m * b.vals[k] * a.c);
    s->constant += m * a.c * b.c;
    return 0;
}

int quad_terms(Env *env, const NLExpr *e, Scratch *s, int32_t t, double m) {
    const int32_t op = e->opcode[t];
    const int32_t *kids = s->list.data() + s->first[t];
    const int32_t count = s->first[t + 1] - s->first[t];
    if (s->degree[t] <= 1) return linear_terms(e, s, t, m);
    switch (op) {
    case NL_OP_PLUS:
        for (int32_t k = 0; k < count; k++) KSM_TRY(quad_terms(env, e, s, kids[k], m));
        return 0;
    case NL_OP_UMINUS:
        return count == 1 ? quad_terms(env, e, s, kids[0], -m) : ERR_NOT_SUPPORTED;
    case NL_OP_MULTIPLY: {
        double scale = m;
        int32_t f[2] = {-1, -1};
        int32_t nf = 0;
        for (int32_t k = 0; k < count; k++) {
            const int32_t q = kids[k];
            if (s->degree[q] == 0) {
                if (e->opcode[q] != NL_OP_CONSTANT) return ERR_NOT_SUPPORTED;
                scale *= e->data[q];
            } else {
                if (nf == 2) return ERR_NOT_SUPPORTED;
                f[nf++] = q;
            }
        }
        if (nf == 1) return quad_terms(env, e, s, f[0], scale);
        if (nf != 2 || s->degree[f[0]] != 1 || s->degree[f[1]] != 1) return ERR_NOT_SUPPORTED;
        Linear a, b;
        KSM_TRY(take_linear(env, e, s, f[0], &a));
        KSM_TRY(take_linear(env, e, s, f[1], &b));
        return product_of(env, s, a, b, scale);
    }
    case NL_OP_SQUARE:
    case NL_OP_POW:
    case NL_OP_POW_B: {
        if (count < 1 || s->degree[kids[0]] != 1) return ERR_NOT_SUPPORTED;
        if (op != NL_OP_SQUARE &&
            (count != 2 || e->opcode[kids[1]] != NL_OP_CONSTANT || e->data[kids[1]] != 2.0))
            return ERR_NOT_SUPPORTED;
        Linear a;
        KSM_TRY(take_linear(env, e, s, kids[0], &a));
        return product_of(env, s, a, a, m);
    }
    default:
        return ERR_NOT_SUPPORTED;
    }
}

// The form of f(x) - [y] (sense) r once the terms are collected: the
// multiplier that gives '<' or '=', the sense and the right-hand side.
struct RowForm {
    double d;
    char sense;
    double rhs;
};

RowForm row_form(int32_t y, char sense, double r, double s) {
    // f - y >= 0 for y <= f: with a resultant the sense of f - y is the
    // reverse of the constraint's.
    char e = sense;
    if (y >= 0 && sense != '=') e = sense == '<' ? '>' : '<';
    RowForm f{};
    f.d = e == '>' ? -1.0 : 1.0;
    f.sense = e == '=' ? '=' : '<';
    f.rhs = (r - s) * f.d;
    return f;
}

void mark(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

// A row from the accumulator (and the resultant); added rows are listed.
int write_row(Env *env, PresolveModel *pm, Scratch *s, int32_t y, char sense, double r,
              EnvArray<int32_t> *rows, int32_t *num_rows) {
    if (y >= 0) add_coef(s, y, -1.0);
    const RowForm f = row_form(y, sense, r, s->constant);
    KSM_TRY(presolve_reserve_rows(env, pm, 1));
    const int32_t row = pm->num_rows - 1;
    pm->row_sense[row] = f.sense;
    pm->row_rhs[row] = f.rhs;
    for (int32_t k = 0; k < s->num_touched; k++) {
        const int32_t j = s->touched[k];
        const double v = s->acc[j];
        mark(pm, j);
        if (std::fabs(v) <= TINY) continue;
        KSM_TRY(presolve_insert_nonzero(env, pm, row, j, f.d * v, nullptr));
    }
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, row);
    KSM_TRY(rows->reserve(env, int64_t(*num_rows) + 1));
    (*rows)[(*num_rows)++] = row;
    work_counter_charge(pm->work, 2.0 * s->num_touched);
    return 0;
}

int write_qconstr(Env *env, PresolveModel *pm, Scratch *s, int32_t y, char sense, double r) {
    if (y >= 0) add_coef(s, y, -1.0);
    const RowForm f = row_form(y, sense, r, s->constant);
    EnvArray<int32_t> lc;
    EnvArray<double> lv;
    KSM_TRY(lc.reserve(env, std::max(s->num_touched, 1)));
    KSM_TRY(lv.reserve(env, std::max(s->num_touched, 1)));
    int32_t nl = 0;
    for (int32_t k = 0; k < s->num_touched; k++) {
        const int32_t j = s->touched[k];
        mark(pm, j);
        if (std::fabs(s->acc[j]) <= TINY) continue;
        lc[nl] = j;
        lv[nl++] = f.d * s->acc[j];
    }
    // Equal products merged, in (row, column) order.
    EnvArray<int32_t> order;
    KSM_TRY(order.reserve(env, std::max(s->num_quad, 1)));
    for (int32_t k = 0; k < s->num_quad; k++) order[k] = k;
    std::sort(order.data(), order.data() + s->num_quad, [s](int32_t a, int32_t b) {
        return s->q1[a] != s->q1[b] ? s->q1[a] < s->q1[b]
                                    : s->q2[a] != s->q2[b] ? s->q2[a] < s->q2[b] : a < b;
    });
    EnvArray<int32_t> c1, c2;
    EnvArray<double> qv;
    KSM_TRY(c1.reserve(env, std::max(s->num_quad, 1)));
    KSM_TRY(c2.reserve(env, std::max(s->num_quad, 1)));
    KSM_TRY(qv.reserve(env, std::max(s->num_quad, 1)));
    int32_t nq = 0;
    for (int32_t t = 0; t < s->num_quad; t++) {
        const int32_t k = order[t];
        if (nq > 0 && c1[nq - 1] == s->q1[k] && c2[nq - 1] == s->q2[k]) {
            qv[nq - 1] += f.d * s->qv[k];
        } else {
            c1[nq] = s->q1[k];
            c2[nq] = s->q2[k];
            qv[nq++] = f.d * s->qv[k];
        }
    }
    int32_t kept = 0;
    for (int32_t t = 0; t < nq; t++) {
        if (std::fabs(qv[t]) <= TINY) continue;
        c1[kept] = c1[t];
        c2[kept] = c2[t];
        qv[kept++] = qv[t];
        mark(pm, c1[t]);
        mark(pm, c2[t]);
    }
    if (int64_t(pm->qc.lin_capacity) + nl > 2000000000 ||
        int64_t(pm->qc.quad_capacity) + kept > 2000000000)
        return ERR_EXCEED_2B_NONZEROS;
    KSM_TRY(presolve_reserve_qconstrs(env, pm, 1));
    const int32_t q = pm->qc.count - 1;
    KSM_TRY(presolve_qconstr_add_terms(env, pm, q, nl, lc.data(), lv.data(), kept, c1.data(),
                                       c2.data(), qv.data()));
    pm->qc.sense[q] = f.sense;
    pm->qc.rhs[q] = f.rhs;
    work_counter_charge(pm->work, 2.0 * (nl + kept));
    return 0;
}

// Simplification over the working model's bounds: *domain_error is 1 when
// an operation cannot be evaluated there.
void simplify(PresolveModel *pm, NLExpr *e, Scratch *s, int *domain_error) {
    *domain_error = 0;
    nl_expr_simplify_structure(e, s->stack.data(), s->counts.data(), pm->work);
    nl_expr_fold_constants(e, s->stack.data(), s->counts.data(), s->values.data(), pm->col_lb,
                           pm->col_ub, domain_error, TINY, pm->work);
    if (*domain_error != 0) return;
    nl_expr_flatten(e, s->counts.data(), pm->work);
    nl_expr_fold_constants(e, s->stack.data(), s->counts.data(), s->values.data(), pm->col_lb,
                           pm->col_ub, domain_error, TINY, pm->work);
    if (*domain_error != 0) return;
    nl_expr_simplify_structure(e, s->stack.data(), s->counts.data(), pm->work);
}

// What became of one constraint.
enum Result { KEPT, REPLACED, INFEASIBLE };

// One-node expressions: a column or a constant.
int single_node(Env *env, PresolveModel *pm, Scratch *s, const NLExpr *e, int32_t y, char sense,
                double r, EnvArray<int32_t> *rows, int32_t *num_rows, Result *out) {
    const int32_t op = e->opcode[0];
    double v = 0.0;
    int32_t x = -1;
    if (op == NL_OP_VARIABLE)
        x = int32_t(e->data[0]);
    else if (op == NL_OP_CONSTANT)
        v = e->data[0];
    else if (op == NL_OP_PLUS)
        v = 0.0;
    else if (op == NL_OP_MULTIPLY)
        v = 1.0;
    else
        return ERR_INVALID_ARGUMENT;
    *out = REPLACED;
    if (y < 0 && x < 0) {
        const double viol = sense == '<' ? v - r : sense == '>' ? r - v : std::fabs(v - r);
        if (viol > env->pv.FeasibilityTol) *out = INFEASIBLE;
        return 0;
    }
    clear_terms(s);
    if (x >= 0) add_coef(s, x, 1.0);
    s->constant = v;
    return write_row(env, pm, s, y, sense, r, rows, num_rows);
}

// The linear or quadratic form of a constraint, when it has one.
int polynomial(Env *env, PresolveModel *pm, Scratch *s, const NLExpr *e, int32_t y, char sense,
               char quad_sense, double r, EnvArray<int32_t> *rows, int32_t *num_rows,
               bool *quad_added, Result *out) {
    *out = KEPT;
    const int32_t d = s->degree[0];
    if (d > 2 || (d == 2 && env->pv.KEST_PAR_PRENL == 0)) return 0;
    clear_terms(s);
    int rc = d <= 1 ? linear_terms(e, s, 0, 1.0) : quad_terms(env, e, s, 0, 1.0);
    if (rc == ERR_NOT_SUPPORTED) {
        clear_terms(s);
        return 0;
    }
    KSM_TRY(rc);
    if (d <= 1 || s->num_quad == 0) {
        rc = write_row(env, pm, s, y, d <= 1 ? sense : quad_sense, r, rows, num_rows);
    } else {
        rc = write_qconstr(env, pm, s, y, quad_sense, r);
        *quad_added = true;
    }
    clear_terms(s);
    KSM_TRY(rc);
    *out = REPLACED;
    return 0;
}

// The univariate form of a two- or three-node expression (flag 1).
bool univariate_form(const NLExpr *e, int32_t *type, int32_t *arg, double *a) {
    *a = 0.0;
    if (e->node_count == 2) {
        if (e->opcode[1] != NL_OP_VARIABLE) return false;
        *arg = int32_t(e->data[1]);
        return nl_unary_function(e->opcode[0], type, a);
    }
    if (e->node_count != 3 || e->parent[1] != 0 || e->parent[2] != 0) return false;
    const int32_t op = e->opcode[0];
    const bool var1 = e->opcode[1] == NL_OP_VARIABLE, con1 = e->opcode[1] == NL_OP_CONSTANT;
    const bool var2 = e->opcode[2] == NL_OP_VARIABLE, con2 = e->opcode[2] == NL_OP_CONSTANT;
    if (is_pow(op)) {
        if (var1 && con2) {
            *type = GENCONSTR_POW;
            *arg = int32_t(e->data[1]);
            *a = e->data[2];
            return true;
        }
        if (con1 && var2 && e->data[1] > 0.0) {
            *type = GENCONSTR_EXPA;
            *arg = int32_t(e->data[2]);
            *a = e->data[1];
            return true;
        }
        return false;
    }
    if (op == NL_OP_SIGNPOW && var1 && con2) {
        *type = GENCONSTR_SIGNPOW;
        *arg = int32_t(e->data[1]);
        *a = e->data[2];
        return true;
    }
    return false;
}

// The sense a degree-2 function constraint takes: its alternative sense
// when the resultant only carries an objective coefficient.
// A resultant that only carries a cost keeps the inequality its cost
// presses to equality at every optimum (y >= f for a positive cost, y <= f
// for a negative one): a convex f then gives a convex constraint.
char quad_sense_of(const PresolveModel *pm, const NLFuncConstr *f) {
    const int32_t y = nlfunc_resvar(f);
    const uint32_t other = pm->col_flags[y] & ~uint32_t(COLFLAG_KEEP | COLFLAG_NL);
    const char sense = nlfunc_sense(f);
    if (pm->col_len[y] == 0 && pm->col_obj[y] != 0.0 && other == 0) {
        const bool pressed = (pm->col_obj[y] > 0.0 && sense == '>') ||
                             (pm->col_obj[y] < 0.0 && sense == '<');
        return pressed ? sense : nlfunc_alt_sense(f);
    }
    return sense;
}

int32_t max_nodes(const PresolveModel *pm) {
    int32_t n = 1;
    for (int32_t i = 0; i < pm->nl.num_funcs; i++)
        if (const NLExpr *e = nlfunc_expr(pm->nl.funcs[i])) n = std::max(n, e->node_count);
    if (pm->nl.store != nullptr)
        for (int32_t i = 0; i < pm->nl.store->num_constrs; i++)
            if (const NLExpr *e = pm->nl.store->constrs[i]) n = std::max(n, e->node_count);
    return n;
}

// The bookkeeping of the end of a pass.
void finish(Env *env, PresolveModel *pm, bool quad_added, EnvArray<int32_t> &rows,
            int32_t num_rows) {
    if (quad_added) {
        presolve_clear_qc_col_marks(pm, pm->work);
        presolve_mark_qc_cols(pm, pm->work);
    }
    for (int32_t k = 0; k < num_rows; k++) presolve_compute_row_activity(pm, env, 1, &rows[k]);
}

}  // namespace

int32_t nl_expr_degree(Env *env, const NLExpr *expr) {
    if (expr == nullptr || expr->node_count <= 0) return 0;
    Scratch s;
    if (scratch_nodes(env, &s, expr->node_count) != 0) return NL_NOT_POLYNOMIAL;
    analyse(expr, &s);
    return s.degree[0];
}

int nl_check_pow_constant(Env *env, const NLExpr *expr) {
    const int32_t n = expr != nullptr ? expr->node_count : 0;
    bool any_pow = false;
    for (int32_t i = 0; i < n && !any_pow; i++) any_pow = is_pow(expr->opcode[i]);
    if (!any_pow) return 0;
    // One pass marks every node with a constant child, so that the check
    // stays linear in the size of the expression.
    EnvArray<char> has_constant;
    KSM_TRY(has_constant.reserve_zeroed(env, n));
    for (int32_t k = 0; k < n; k++) {
        const int32_t p = expr->parent[k];
        if (p >= 0 && p < n && expr->opcode[k] == NL_OP_CONSTANT) has_constant[p] = 1;
    }
    for (int32_t i = 0; i < n; i++) {
        if (!is_pow(expr->opcode[i]) || has_constant[i] != 0) continue;
        set_env_error(env, ERR_NOT_SUPPORTED, 1,
                      "In a nonlinear expression POW should have at least one constant "
                      "argument");
        return ERR_NOT_SUPPORTED;
    }
    return 0;
}

int nl_reform_presolved(Env *env, PresolveModel *pm, int flag, WorkCounter *work) {
    if (pm->nl.num_funcs <= 0) return 0;
    Scratch s;
    KSM_TRY(scratch_nodes(env, &s, max_nodes(pm)));
    KSM_TRY(scratch_cols(env, &s, pm->num_cols));
    int32_t *flags = reinterpret_cast<int32_t *>(pm->col_flags);
    nlfuncs_unmark_vars(pm->nl.num_funcs, pm->nl.funcs, flags);
    EnvArray<int32_t> rows;
    int32_t num_rows = 0;
    bool quad_added = false;
    int rc = 0;
    int32_t kept = 0;
    int32_t i = 0;
    for (; i < pm->nl.num_funcs && rc == 0; i++) {
        NLFuncConstr *f = pm->nl.funcs[i];
        work_counter_charge(work, 2.0);
        NLExpr *e = nlfunc_expr(f);
        if (nlfunc_type(f) != GENCONSTR_NL || e == nullptr) {
            pm->nl.funcs[kept++] = f;
            continue;
        }
        int domain_error = 0;
        simplify(pm, e, &s, &domain_error);
        if (domain_error != 0) {
            rc = 3;
            pm->nl.funcs[kept++] = f;
            break;
        }
        const int32_t y = nlfunc_resvar(f);
        Result out = KEPT;
        int32_t type = 0, arg = -1;
        double a = 0.0;
        if (e->node_count == 1) {
            rc = single_node(env, pm, &s, e, y, nlfunc_alt_sense(f), 0.0, &rows, &num_rows, &out);
        } else if (flag == 1 && univariate_form(e, &type, &arg, &a)) {
            nlfunc_set_function(env, f, type, arg, a);
        } else {
            analyse(e, &s);
            work_counter_charge(work, 4.0 * e->node_count);
            rc = polynomial(env, pm, &s, e, y, '=', quad_sense_of(pm, f), 0.0, &rows, &num_rows,
                            &quad_added, &out);
            if (rc == 0 && out == KEPT) rc = nl_check_pow_constant(env, e);
        }
        if (rc == 0 && out == INFEASIBLE) rc = 3;
        if (out == REPLACED && rc == 0)
            nlfunc_free(env, &pm->nl.funcs[i]);
        else
            pm->nl.funcs[kept++] = f;
        if (rc != 0) {
            i++;
            break;
        }
    }
    // The items not visited stay behind the ones handled.
    for (; i < pm->nl.num_funcs; i++) pm->nl.funcs[kept++] = pm->nl.funcs[i];
    pm->nl.num_funcs = kept;
    pm->nl.has_expr_func = 0;
    for (int32_t k = 0; k < kept; k++)
        if (nlfunc_is_nl(pm->nl.funcs[k])) pm->nl.has_expr_func = 1;
    nlfuncs_mark_vars(pm->nl.num_funcs, pm->nl.funcs, flags);
    finish(env, pm, quad_added, rows, num_rows);
    work_counter_charge(work, 2.0 * kept);
    return rc;
}

int nl_reform_presolved_store(Env *env, PresolveModel *pm, WorkCounter *work) {
    NLStore *store = pm->nl.store;
    if (store == nullptr || store->num_constrs <= 0) return 0;
    Scratch s;
    KSM_TRY(scratch_nodes(env, &s, max_nodes(pm)));
    KSM_TRY(scratch_cols(env, &s, pm->num_cols));
    EnvArray<int32_t> rows;
    int32_t num_rows = 0;
    bool quad_added = false;
    int rc = 0;
    for (int32_t i = 0; i < store->num_constrs && rc == 0; i++) {
        NLExpr *e = store->constrs[i];
        const char sense = store->senses[i];
        work_counter_charge(work, 2.0);
        if (e == nullptr || e->node_count <= 0 || sense == ' ') continue;
        int domain_error = 0;
        simplify(pm, e, &s, &domain_error);
        if (domain_error != 0) {
            rc = 3;
            break;
        }
        Result out = KEPT;
        if (e->node_count == 1) {
            rc = single_node(env, pm, &s, e, -1, sense, store->rhs[i], &rows, &num_rows, &out);
        } else {
            analyse(e, &s);
            work_counter_charge(work, 4.0 * e->node_count);
            rc = polynomial(env, pm, &s, e, -1, sense, sense, store->rhs[i], &rows, &num_rows,
                            &quad_added, &out);
            if (rc == 0 && out == KEPT) rc = nl_check_pow_constant(env, e);
        }
        if (rc == 0 && out == INFEASIBLE) rc = 3;
        if (rc == 0 && out == REPLACED) store->senses[i] = ' ';
    }
    finish(env, pm, quad_added, rows, num_rows);
    return rc;
}
