// The build of the cones of the Q factor substitution (q_factor_work.h):
// the linear rows that define every cone member, written through the
// model-building interface of the presolved model P, and the cone list.
//
// A cone with head t and further members m_1 .. m_k stands for t >= 0 and
// t^2 >= m_1^2 + ... + m_k^2.  Every quadratic constraint is read in the
// form  sum q x_r x_c + a^T x <= rhs  that the record's arrays hold; a
// member is either a variable of P itself (an isolated square whose
// variable may still serve directly, scaled later by the model data
// rewrite) or a new variable defined by one equality row.  New variables
// were added with bounds [0, inf); a member that may be negative gets the
// lower bound -1e100, heads keep 0.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "presolve/quadratic/q_factor_work.h"
#include "presolve/quadratic/q_structure.h"
#include "presolve/quadratic/q_transform.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double MEMBER_FREE = -1e100;  // lower bound of a member of either sign
constexpr double TINY = 1e-10;
constexpr double INF = 1e30;

struct ConeBuild {
    QFactorWork *w;
    Model *pre;
    Env *env;
    WorkCounter *counter;
    int32_t room;  // entries of idx_buf and val_buf
    int32_t len;   // entries of the row under construction
    // The bounds of P's variables as the build found them.  A variable that
    // becomes a member directly may lose its bounds in w->lb and w->ub
    // (implied by rows, or moved into rows), yet its sign is what it was:
    // the sign choices of later cones read these.
    const double *sign_lb;
    const double *sign_ub;
};

// ---- rows, variables and members ----

void row_start(ConeBuild *b) { b->len = 0; }

// Appends coef * x_var to the row under construction; zero coefficients are
// left out.
int row_put(ConeBuild *b, int32_t var, double coef) {
    if (coef == 0.0) return 0;
    if (b->len >= b->room) return ERR_INVALID_ARGUMENT;
    b->w->idx_buf[b->len] = var;
    b->w->val_buf[b->len] = coef;
    b->len++;
    return 0;
}

int row_add(ConeBuild *b, char sense, double rhs, const char *name = nullptr) {
    work_counter_charge(b->counter, 2.0 * b->len + 1.0);
    return KSMaddconstr(b->pre, b->len, b->w->idx_buf, b->w->val_buf, sense, rhs, name);
}

int set_attr(ConeBuild *b, const char *which, int32_t var, double value) {
    return KSMsetdblattrelement(b->pre, which, var, value);
}

// The next new variable.  The substitution counted them all before the build;
// running past the count means the counts and the build disagree.
int take_var(ConeBuild *b, int32_t *var) {
    QFactorWork *w = b->w;
    if (w->next_var >= w->first_new + w->new_vars) return ERR_INVALID_ARGUMENT;
    *var = w->next_var++;
    return 0;
}

int put_member(ConeBuild *b, int32_t var) {
    QFactorWork *w = b->w;
    if (w->members == nullptr || w->member_count >= w->member_total) return ERR_INVALID_ARGUMENT;
    w->members[w->member_count++] = var;
    return 0;
}

int cone_open(ConeBuild *b) {
    QFactorWork *w = b->w;
    if (w->cone_begin == nullptr || w->cone_count >= w->cone_total) return ERR_INVALID_ARGUMENT;
    w->cone_begin[w->cone_count] = w->member_count;
    return 0;
}

void cone_close(ConeBuild *b) { b->w->cone_count++; }

// A new head (lower bound 0 as added).
int new_head(ConeBuild *b, int32_t *var) {
    KSM_TRY(take_var(b, var));
    return put_member(b, *var);
}

// A new member that may take either sign.
int new_free_member(ConeBuild *b, int32_t *var) {
    KSM_TRY(take_var(b, var));
    KSM_TRY(set_attr(b, "LB", *var, MEMBER_FREE));
    return put_member(b, *var);
}

// Whether variable j may still serve directly as a member.  From the
// reformulation driver no variable does (its model data keeps no scaling).
bool may_serve_directly(const QFactorWork *w, int32_t j) {
    return w->from_driver == 0 && w->direct_uses[j] > 0;
}

// x_j itself becomes a member (head 1: the cone's head) whose value is
// sigma x_j; the model data rewrite scales the column by sigma.
int direct_member(ConeBuild *b, int32_t j, double sigma, int32_t head) {
    QFactorWork *w = b->w;
    w->scale[j] = sigma;
    KSM_TRY(qfactor_member_bounds(b->pre, j, head, w->row_min, w->row_max));
    if (w->direct_uses[j] > 0) w->direct_uses[j] = -w->direct_uses[j];
    return put_member(b, j);
}

// The member of an isolated convex square q (x_j - s)^2, q > 0: x_j itself
// when it may serve directly and nothing is shifted, else a new member y
// with sqrt(q) x_j - y = sqrt(q) s.
int square_member(ConeBuild *b, int32_t j, double q, double s) {
    const double r = std::sqrt(q);
    if (s == 0.0 && may_serve_directly(b->w, j)) return direct_member(b, j, r, 0);
    int32_t y = 0;
    KSM_TRY(new_free_member(b, &y));
    row_start(b);
    KSM_TRY(row_put(b, j, r));
    KSM_TRY(row_put(b, y, -1.0));
    return row_add(b, '=', r * s);
}

// The head of an isolated negative square q x_h^2 (q < 0): a head equal to
// sqrt(-q) |x_h|.  The structure routines make sure that x_h does not take
// both signs; a variable that is not positive gives the head
// -sqrt(-q) x_h, so that the head's sign condition t >= 0 does not cut off
// the points with x_h < 0.
int negative_square_head(ConeBuild *b, int32_t h, double q) {
    const double r = std::sqrt(-q);
    const bool nonpositive = b->sign_ub[h] <= TINY;
    if (may_serve_directly(b->w, h)) return direct_member(b, h, nonpositive ? -r : r, 1);
    int32_t t = 0;
    KSM_TRY(new_head(b, &t));
    row_start(b);
    KSM_TRY(row_put(b, h, r));
    KSM_TRY(row_put(b, t, nonpositive ? 1.0 : -1.0));
    return row_add(b, '=', 0.0);
}

// The member c = sqrt(k) of a constant k > 0 moved into the cone.
int constant_member(ConeBuild *b, double k) {
    int32_t c = 0;
    KSM_TRY(new_free_member(b, &c));
    row_start(b);
    KSM_TRY(row_put(b, c, 1.0));
    return row_add(b, '=', std::sqrt(k));
}

// Head t and member m of p z_u z_w with z_u = x_u - s1, z_w = x_w - s2, so
// that m^2 - t^2 = p z_u z_w.  lb1 and lb2, ub2 are the bounds of z_u and
// z_w that choose the sign making t >= 0 possible.
int pair_rows(ConeBuild *b, int32_t u, int32_t v, double p, double s1, double s2, double lb1,
              double lb2, double ub2) {
    const double r = 0.5 * std::sqrt(std::fabs(p));
    int32_t t = 0;
    int32_t m = 0;
    KSM_TRY(new_head(b, &t));
    KSM_TRY(new_free_member(b, &m));
    if (p > 0.0) {
        // t = +-(r z_u - r z_w); the right-hand side follows the sign of
        // the coefficients, so that t stays a multiple of z_u - z_w.
        const double sign = lb1 >= ub2 ? 1.0 : -1.0;
        row_start(b);
        KSM_TRY(row_put(b, u, sign * r));
        KSM_TRY(row_put(b, v, -sign * r));
        KSM_TRY(row_put(b, t, -1.0));
        KSM_TRY(row_add(b, '=', sign * r * (s1 - s2)));
        row_start(b);
        KSM_TRY(row_put(b, u, r));
        KSM_TRY(row_put(b, v, r));
        KSM_TRY(row_put(b, m, -1.0));
        return row_add(b, '=', r * (s1 + s2));
    }
    const double sign = lb1 + lb2 >= 0.0 ? 1.0 : -1.0;
    row_start(b);
    KSM_TRY(row_put(b, u, sign * r));
    KSM_TRY(row_put(b, v, sign * r));
    KSM_TRY(row_put(b, t, -1.0));
    KSM_TRY(row_add(b, '=', sign * r * (s1 + s2)));
    row_start(b);
    KSM_TRY(row_put(b, u, r));
    KSM_TRY(row_put(b, v, -r));
    KSM_TRY(row_put(b, m, -1.0));
    return row_add(b, '=', r * (s1 - s2));
}

// The rows of factor pair f: one member y = sqrt(D_k) L_k^T x per factor
// column with a positive pivot.  With the matrix of a row buffer, the
// entry of its unit variable (the constant 1) goes to the right-hand side.
int factor_rows(ConeBuild *b, int32_t f, int32_t unit_var) {
    QFactorWork *w = b->w;
    if (w->factors == nullptr || w->factors[f] == nullptr) return 0;
    const BarrierHooks &hooks = model_hooks()->barrier;
    for (int32_t k = 0; k < w->factor_cols[f]; k++) {
        int32_t count = 0;
        double pivot = 0.0;
        hooks.q_factor_column(k, w->factor_work[f], w->factors[f], &count, &pivot, w->idx_buf,
                              w->val_buf);
        if (count <= 0 || !(pivot > 0.0)) continue;
        if (count >= b->room) return ERR_INVALID_ARGUMENT;
        const double r = std::sqrt(pivot);
        double rhs = 0.0;
        int32_t out = 0;
        for (int32_t e = 0; e < count; e++) {
            const int32_t var = w->idx_buf[e];
            const double value = r * w->val_buf[e];
            if (var == unit_var) {
                rhs -= value;
                continue;
            }
            w->idx_buf[out] = var;
            w->val_buf[out] = value;
            out++;
        }
        b->len = out;
        int32_t y = 0;
        KSM_TRY(take_var(b, &y));
        KSM_TRY(set_attr(b, "LB", y, MEMBER_FREE));
        KSM_TRY(put_member(b, y));
        KSM_TRY(row_put(b, y, -1.0));
        KSM_TRY(row_add(b, '=', rhs));
        work_counter_charge(b->counter, 2.0 * count);
    }
    return 0;
}

// ---- the objective's cone ----

// t - s = 1 and t^2 >= s^2 + sum y^2 give 2 s + 1 >= x^T M x, so s + 0.5
// takes the place of the objective's quadratic term 0.5 x^T M x.
int objective_cone(ConeBuild *b) {
    QFactorWork *w = b->w;
    const int32_t t = w->first_new;
    const int32_t s = w->first_new + 1;
    KSM_TRY(set_attr(b, "Obj", s, double(w->data->model_sense)));
    w->data->lin.obj_con += 0.5;
    KSM_TRY(set_attr(b, "LB", s, MEMBER_FREE));
    row_start(b);
    KSM_TRY(row_put(b, t, 1.0));
    KSM_TRY(row_put(b, s, -1.0));
    KSM_TRY(row_add(b, '=', 1.0));
    KSM_TRY(cone_open(b));
    KSM_TRY(put_member(b, t));
    KSM_TRY(put_member(b, s));
    if (w->factor_base == 1) KSM_TRY(factor_rows(b, 0, -1));
    // The isolated convex squares always use their own variable.
    for (int32_t p = w->obj_factored > 0 ? w->obj_factored : 0; p < w->obj_nnz; p++) {
        const int32_t j = w->obj_row[p];
        const double q = w->obj_val[p];
        if (j != w->obj_col[p] || !(q > 0.0)) continue;
        KSM_TRY(direct_member(b, j, std::sqrt(q), 0));
    }
    cone_close(b);
    return 0;
}

// ---- the cones of the quadratic constraints ----

// Whether a constraint without any term, 0 (sense) rhs, holds.
bool empty_constraint_holds(char sense, double rhs, double tol) {
    if (sense == '=') return std::fabs(rhs) <= tol;
    if (sense == '>') return rhs <= tol;
    return rhs >= -tol;
}

// x_u + c x_w - c x_u x_w <= 0 (the linear term of coefficient 1 first):
// with p = -c x_w the members a = p - x_u/2 + 1/2, b = x_u/2 + 1/2, c' = p
// give a^2 - b^2 - c'^2 = -(x_u + c x_w - c x_u x_w).
int switch_product_cone(ConeBuild *b, int32_t qc) {
    QFactorWork *w = b->w;
    if (w->qc_lcnt[qc] < 2) return ERR_INVALID_ARGUMENT;
    const int32_t at = w->qc_lbeg[qc];
    const int32_t u = w->qc_lind[at];
    const int32_t x = w->qc_lind[at + 1];
    const double c = w->qc_lval[at + 1];
    int32_t a = 0;
    int32_t bv = 0;
    int32_t cv = 0;
    KSM_TRY(cone_open(b));
    KSM_TRY(new_head(b, &a));
    KSM_TRY(new_free_member(b, &bv));
    KSM_TRY(new_free_member(b, &cv));
    row_start(b);
    KSM_TRY(row_put(b, u, 0.5));
    KSM_TRY(row_put(b, bv, -1.0));
    KSM_TRY(row_add(b, '=', -0.5));
    row_start(b);
    KSM_TRY(row_put(b, x, -c));
    KSM_TRY(row_put(b, cv, -1.0));
    KSM_TRY(row_add(b, '=', 0.0));
    row_start(b);
    KSM_TRY(row_put(b, x, -c));
    KSM_TRY(row_put(b, u, -0.5));
    KSM_TRY(row_put(b, a, -1.0));
    KSM_TRY(row_add(b, '=', -0.5));
    cone_close(b);
    return 0;
}

// The isolated convex squares of constraint qc: its triplets from position
// `from` on, the isolated nonconvex term at `skip` (or -1) left out; with a
// shift array the square (x - s)^2 of a shifted slot.
int constraint_squares(ConeBuild *b, int32_t qc, int32_t from, int32_t skip,
                       const double *shifts) {
    QFactorWork *w = b->w;
    const int32_t base = w->qc_qbeg[qc];
    for (int32_t p = from; p < w->qc_qcnt[qc]; p++) {
        if (p == skip) continue;
        const int32_t j = w->qc_qrow[base + p];
        const double q = w->qc_qval[base + p];
        if (j != w->qc_qcol[base + p] || !(q > 0.0)) continue;
        KSM_TRY(square_member(b, j, q, shifts != nullptr ? shifts[p] : 0.0));
    }
    return 0;
}

// Members of a constraint without transform.
int plain_members(ConeBuild *b, int32_t qc) {
    QFactorWork *w = b->w;
    const int32_t lcnt = w->qc_lcnt[qc];
    const int32_t iso = w->qc_special[qc];
    const double rhs = w->qc_rhs[qc];
    if (lcnt > 0) {
        // A linear part with an isolated nonconvex term always comes with a
        // transform; here that term would be lost.
        if (iso >= 0) return ERR_INVALID_ARGUMENT;
        // a^T x + 2t = rhs + 1 and t - s = 1 give t^2 - s^2 = rhs - a^T x.
        int32_t t = 0;
        int32_t s = 0;
        KSM_TRY(new_head(b, &t));
        KSM_TRY(new_free_member(b, &s));
        row_start(b);
        const int32_t at = w->qc_lbeg[qc];
        for (int32_t k = 0; k < lcnt; k++)
            KSM_TRY(row_put(b, w->qc_lind[at + k], w->qc_lval[at + k]));
        KSM_TRY(row_put(b, t, 2.0));
        KSM_TRY(row_add(b, '=', rhs + 1.0));
        row_start(b);
        KSM_TRY(row_put(b, t, 1.0));
        KSM_TRY(row_put(b, s, -1.0));
        KSM_TRY(row_add(b, '=', 1.0));
    } else if (iso < 0) {
        const double top = std::sqrt(rhs < 0.0 ? 0.0 : rhs);
        int32_t t = 0;
        KSM_TRY(new_head(b, &t));
        const Env *env = b->env;
        if (env->pv.PreDual <= 0 && (env->pv.KEST_PAR_SOCPBOUNDS & 2) == 0) {
            KSM_TRY(set_attr(b, "UB", t, top));
        } else {
            row_start(b);
            KSM_TRY(row_put(b, t, 1.0));
            KSM_TRY(row_add(b, '<', top));
        }
    } else {
        const int32_t at = w->qc_qbeg[qc] + iso;
        const int32_t g = w->qc_qrow[at];
        const int32_t h = w->qc_qcol[at];
        const double q = w->qc_qval[at];
        if (g == h) {
            if (!(q < 0.0)) return ERR_INVALID_ARGUMENT;
            KSM_TRY(negative_square_head(b, h, q));
        } else {
            KSM_TRY(pair_rows(b, h, g, q, 0.0, 0.0, b->sign_lb[h], b->sign_lb[g],
                              b->sign_ub[g]));
        }
        if (rhs < -TINY) KSM_TRY(constant_member(b, -rhs));
    }
    KSM_TRY(factor_rows(b, qc + w->factor_base, -1));
    const int32_t from = w->qc_code[qc] > 0 ? w->qc_code[qc] : 0;
    return constraint_squares(b, qc, from, iso, nullptr);
}

// Members of a triangle q0 v1 v2 + q1 v1 v3 + q2 v2 v3, which equals
// q0 (x_v1 + s1 x_v3)(x_v2 + s2 x_v3) + d x_v3^2 with d = -q1 q2 / q0.
int triangle_members(ConeBuild *b, int32_t qc, const QuadTransform *tr) {
    QFactorWork *w = b->w;
    const int32_t base = w->qc_qbeg[qc];
    if (w->qc_qcnt[qc] < 3) return ERR_INVALID_ARGUMENT;
    const double q0 = w->qc_qval[base];
    const double q1 = w->qc_qval[base + 1];
    const double q2 = w->qc_qval[base + 2];
    // A zero leading coefficient is no triangle: nothing to divide by.
    if (q0 == 0.0) return ERR_Q_NOT_PSD;
    const double d = -q1 * q2 / q0;
    if (!(d > 0.0)) return ERR_Q_NOT_PSD;
    const int32_t v1 = tr->first_var;
    const int32_t v2 = tr->second_var;
    const int32_t v3 = w->qc_qrow[base + 1] == v1 ? w->qc_qcol[base + 1] : w->qc_qrow[base + 1];
    const double h = 0.5 * std::sqrt(std::fabs(q0));
    const double sigma = q0 > 0.0 ? 1.0 : -1.0;
    const double s1 = tr->shift1;
    const double s2 = tr->shift2;
    int32_t t = 0;
    int32_t m = 0;
    KSM_TRY(new_head(b, &t));
    KSM_TRY(new_free_member(b, &m));
    const double ct = (s1 - sigma * s2) * h;
    const double cm = (s1 + sigma * s2) * h;
    row_start(b);
    KSM_TRY(row_put(b, v1, h));
    KSM_TRY(row_put(b, v2, -sigma * h));
    if (std::fabs(ct) > TINY) KSM_TRY(row_put(b, v3, ct));
    KSM_TRY(row_put(b, t, -1.0));
    KSM_TRY(row_add(b, '=', 0.0));
    row_start(b);
    KSM_TRY(row_put(b, v1, h));
    KSM_TRY(row_put(b, v2, sigma * h));
    if (std::fabs(cm) > TINY) KSM_TRY(row_put(b, v3, cm));
    KSM_TRY(row_put(b, m, -1.0));
    KSM_TRY(row_add(b, '=', 0.0));
    return square_member(b, v3, d, 0.0);
}

// Members of a constraint with transform.
int transform_members(ConeBuild *b, int32_t qc, const QuadTransform *tr) {
    QFactorWork *w = b->w;
    const int32_t base = w->qc_qbeg[qc];
    const int32_t iso = w->qc_special[qc];
    const int32_t kind = tr->kind;
    if ((kind == QTERMS_ISOLATED_SQUARE || kind == QTERMS_ISOLATED_PRODUCT) &&
        (iso < 0 || iso >= w->qc_qcnt[qc]))
        return ERR_INVALID_ARGUMENT;
    switch (kind) {
    case QTERMS_GENERAL:
        break;
    case QTERMS_ISOLATED_SQUARE: {
        const int32_t h = w->qc_qcol[base + iso];
        const double q = w->qc_qval[base + iso];
        if (!(q < 0.0)) return ERR_INVALID_ARGUMENT;
        const double s = tr->shifts != nullptr ? tr->shifts[iso] : 0.0;
        if (s != 0.0) {
            // t = sqrt(-q) |x_h - s|: the sign of x_h - s is that of its
            // range [lb1, ub1].
            const double r = std::sqrt(-q);
            const double sigma = tr->ub1 > TINY ? -1.0 : 1.0;
            int32_t t = 0;
            KSM_TRY(new_head(b, &t));
            row_start(b);
            KSM_TRY(row_put(b, h, r));
            KSM_TRY(row_put(b, t, sigma));
            KSM_TRY(row_add(b, '=', r * s));
        } else {
            KSM_TRY(negative_square_head(b, h, q));
        }
        break;
    }
    case QTERMS_ISOLATED_PRODUCT:
        KSM_TRY(pair_rows(b, tr->first_var, tr->second_var, w->qc_qval[base + iso], tr->shift1,
                          tr->shift2, tr->lb1, tr->lb2, tr->ub2));
        break;
    case QTERMS_TWO_VAR: {
        const int32_t v1 = tr->first_var;
        const int32_t v2 = tr->second_var;
        int32_t t = 0;
        int32_t m = 0;
        KSM_TRY(new_head(b, &t));
        KSM_TRY(new_free_member(b, &m));
        row_start(b);
        KSM_TRY(row_put(b, v1, tr->rot1[0]));
        KSM_TRY(row_put(b, v2, tr->rot1[1]));
        KSM_TRY(row_put(b, t, -1.0));
        KSM_TRY(row_add(b, '=', tr->rot1[0] * tr->shift1 + tr->rot1[1] * tr->shift2));
        row_start(b);
        KSM_TRY(row_put(b, v1, tr->rot2[0]));
        KSM_TRY(row_put(b, v2, tr->rot2[1]));
        KSM_TRY(row_put(b, m, -1.0));
        KSM_TRY(row_add(b, '=', tr->rot2[0] * tr->shift1 + tr->rot2[1] * tr->shift2));
        break;
    }
    case QTERMS_STAR: {
        // c = sum q_j y_j over the star's terms, then the pair rows of
        // (x_hub - s1)(c - s2).
        const int32_t hub = tr->first_var;
        int32_t c = 0;
        KSM_TRY(take_var(b, &c));
        KSM_TRY(set_attr(b, "LB", c, tr->lb2 <= -INF ? MEMBER_FREE : tr->lb2 + tr->shift2));
        KSM_TRY(set_attr(b, "UB", c, tr->ub2 >= INF ? -MEMBER_FREE : tr->ub2 + tr->shift2));
        row_start(b);
        for (int32_t p = 0; p < w->qc_code[qc]; p++) {
            const int32_t y =
                w->qc_qrow[base + p] == hub ? w->qc_qcol[base + p] : w->qc_qrow[base + p];
            KSM_TRY(row_put(b, y, w->qc_qval[base + p]));
        }
        KSM_TRY(row_put(b, c, -1.0));
        KSM_TRY(row_add(b, '=', 0.0));
        KSM_TRY(pair_rows(b, hub, c, 1.0, tr->shift1, tr->shift2, tr->lb1, tr->lb2, tr->ub2));
        break;
    }
    case QTERMS_TRIANGLE:
        KSM_TRY(triangle_members(b, qc, tr));
        break;
    default:
        return ERR_INVALID_ARGUMENT;
    }
    if (tr->constant < -TINY) KSM_TRY(constant_member(b, -tr->constant));
    const bool isolated = kind == QTERMS_ISOLATED_SQUARE || kind == QTERMS_ISOLATED_PRODUCT;
    const int32_t from = w->qc_code[qc] > 0 ? w->qc_code[qc] : 0;
    KSM_TRY(constraint_squares(b, qc, from, isolated ? iso : -1, tr->shifts));
    const int32_t unit = tr->in_buffer != 0 && w->row_buffer != nullptr ? w->row_buffer->unit_var
                                                                          : -1;
    return factor_rows(b, qc + w->factor_base, unit);
}

int constraint_cone(ConeBuild *b, int32_t qc, WorkCounter *counter) {
    QFactorWork *w = b->w;
    const int32_t code = w->qc_code[qc];
    const char sense = w->qc_sense[qc];
    const double rhs = w->qc_rhs[qc];
    const double tol = b->env->pv.FeasibilityTol;
    if (code == QFACTOR_CODE_LINEAR) {
        const int32_t lcnt = w->qc_lcnt[qc];
        if (lcnt > 0) {
            const char *name = w->data->names.qc_name != nullptr && qc < w->data->num_qconstrs
                                   ? w->data->names.qc_name[qc]
                                   : nullptr;
            const int32_t at = w->qc_lbeg[qc];
            work_counter_charge(counter, 2.0 * lcnt + 1.0);
            return KSMaddconstr(b->pre, lcnt, w->qc_lind + at, w->qc_lval + at, sense, rhs, name);
        }
        return empty_constraint_holds(sense, rhs, tol) ? 0 : KSM_INFEASIBLE;
    }
    // Every other constraint is read as "<=": one that is not in that form
    // is never rewritten as if it were.
    if (sense != '<') return ERR_INVALID_ARGUMENT;
    if (code == QFACTOR_CODE_SWITCH) return switch_product_cone(b, qc);
    const QuadTransform *tr = w->transforms != nullptr ? w->transforms[qc] : nullptr;
    if (w->qc_lcnt[qc] == 0 && code == 0 && w->qc_special[qc] == -1 && rhs <= -tol)
        return KSM_INFEASIBLE;
    qfactor_relax_square_bounds(w, qc, w->row_min, w->row_max, w->idx_buf, counter);
    KSM_TRY(cone_open(b));
    KSM_TRY(tr == nullptr ? plain_members(b, qc) : transform_members(b, qc, tr));
    cone_close(b);
    return 0;
}

}  // namespace

int qfactor_build_cones(QFactorWork *w, WorkCounter *counter) {
    EnvArray<double> sign_lb, sign_ub;
    const int64_t n = std::max<int64_t>(w->first_new, 1);
    KSM_TRY(sign_lb.reserve(w->env, n));
    KSM_TRY(sign_ub.reserve(w->env, n));
    for (int32_t j = 0; j < w->first_new; j++) {
        sign_lb[j] = w->lb[j];
        sign_ub[j] = w->ub[j];
    }
    ConeBuild b{w, w->presolved, w->env, counter, w->first_new + 3, 0, sign_lb.data(),
                sign_ub.data()};
    w->cone_count = 0;
    w->member_count = 0;
    w->next_var = w->first_new + (w->obj_in_cone ? 2 : 0);
    if (w->obj_in_cone) KSM_TRY(objective_cone(&b));
    for (int32_t qc = 0; qc < w->qc_count; qc++) KSM_TRY(constraint_cone(&b, qc, counter));
    if (w->cone_begin != nullptr) w->cone_begin[w->cone_count] = w->member_count;
    return 0;
}
