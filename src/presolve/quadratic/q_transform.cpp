// The change of variables of a quadratic part with a small structure (see
// q_transform.h).
//
// The constraint is "quadratic + linear <= K".  Every step keeps it
// equivalent: a completed square q x^2 + l x = q (x - s)^2 - q s^2 with
// s = -l / (2q) moves q s^2 to K, a product q x y + lx x + ly y =
// q (x - s1)(y - s2) - lx ly / q with s1 = -ly / q, s2 = -lx / q moves
// lx ly / q, and so on per structure.
#include "presolve/quadratic/q_transform.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "presolve/quadratic/q_structure.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

constexpr double INF = 1e30;
// Outcome of a step: go on, or stop with kind 0 and no record (no
// transform applies; the constraint is treated as a general one).  Error
// codes are positive.
constexpr int STEP_GO = 0;
constexpr int STEP_NONE = -1;
// The double just below 1e-5.
constexpr double BELOW_1E5 = 9.999999999999999e-6;

double lower_minus(double l, double s) { return l <= -INF ? -INF : l - s; }
double upper_minus(double u, double s) { return u >= INF ? INF : u - s; }

// The state of one transform build.
struct Build {
    Env *env;
    double *lb;
    double *ub;
    const char *vtype;
    int32_t *usage;
    int32_t *q_row;
    int32_t *q_col;
    double *q_val;
    int32_t nq;
    int32_t ns;  // structured count (as it changes)
    int32_t iso;  // isolated position (as it changes)
    int32_t kind;
    int32_t *lin_ind;
    double *lin_val;
    int32_t nlin;
    double *dense;  // the linear coefficient of each variable
    double K;       // the right-hand side
    QuadTransform *t;
    QuadRowBuffer *buf;
    int32_t shifted;  // completed squares (without the star's extra 1)
    int32_t count_a;
    int32_t m;  // linear terms collected into the buffer
    // Where the isolated convex squares begin (fixed on entry).
    int32_t squares_begin;
    // A two-variable form handed on as an isolated product: 1 for two
    // terms, 2 for three terms; and the usage raised for its zero shifts.
    int32_t handed_on;
    int32_t handed_usage[2];
    // The kind-1 square's linear term was absorbed.
    int32_t kind1_absorbed;
    // The dense scratch was cleared (and the linear list rewritten) by the
    // binary squares.
    int32_t dense_cleared;
};

void usage_add(Build *b, int32_t v, int32_t d) {
    if (b->usage != nullptr) b->usage[v] += d;
}

int is_binary(const Build *b, int32_t v) { return b->vtype != nullptr && b->vtype[v] == 'B'; }

// The structure gives no transform.
int no_transform(Build *b) {
    b->kind = QTERMS_GENERAL;
    return STEP_NONE;
}

// An isolated term that cannot be moved (a zero product coefficient, a
// square that is not negative): the form is treated as a general one, all
// its terms tested together.
int as_general_form(Build *b) {
    b->iso = -1;
    b->ns = b->nq;
    return no_transform(b);
}

int isolated_square(Build *b) {
    QuadTransform *t = b->t;
    const int32_t i = b->iso;
    const int32_t x = b->q_row[i];
    const double q = b->q_val[i];
    if (!(q < 0)) return as_general_form(b);
    const double l = b->dense[x];
    double s = 0;
    if (l != 0) {
        s = -0.5 * l / q;
        t->shifts[i] = s;
        b->K -= l * s + q * s * s;
        b->shifted = 1;
        b->kind1_absorbed = 1;
    }
    t->first_var = x;
    t->shift1 = s;
    // x - s must keep one sign: the square is the head of a cone.
    const double lo = b->lb[x] <= -INF ? -INF : b->lb[x] - s + 1e-10;
    const double hi = b->ub[x] >= INF ? INF : b->ub[x] - s - 1e-10;
    if (hi > lo && lo < 0 && hi > 0) return ERR_Q_NOT_PSD;
    // The new variable t = x - s has x's range shifted (also when s is 0,
    // so that t = x keeps every value of x).
    t->lb1 = lower_minus(b->lb[x], s);
    t->ub1 = upper_minus(b->ub[x], s);
    b->count_a = b->shifted;
    return STEP_GO;
}

int isolated_product(Build *b) {
    QuadTransform *t = b->t;
    const int32_t i = b->iso;
    const int32_t x = b->q_row[i];
    const int32_t y = b->q_col[i];
    const double q = b->q_val[i];
    if (q == 0) return as_general_form(b);
    const double lx = b->dense[x];
    const double ly = b->dense[y];
    double s1 = 0;
    double s2 = 0;
    if (lx != 0 || ly != 0) {
        s1 = -ly / q;
        s2 = -lx / q;
        b->K -= (q * s1 + ly) * s2 + lx * s1;
        b->shifted = int32_t(lx != 0) + int32_t(ly != 0);
    }
    t->first_var = x;
    t->second_var = y;
    t->shift1 = s1;
    t->shift2 = s2;
    t->lb1 = lower_minus(b->lb[x], s1);
    t->ub1 = upper_minus(b->ub[x], s1);
    t->lb2 = lower_minus(b->lb[y], s2);
    t->ub2 = upper_minus(b->ub[y], s2);
    b->count_a = 2;
    return STEP_GO;
}

// b x1 x2 in front, a x1^2 next, c x2^2 last with three terms.
int two_variable_form(Build *b) {
    QuadTransform *t = b->t;
    const int three = b->ns == 3;
    if ((b->ns != 2 && b->ns != 3) || b->q_row[0] == b->q_col[0] ||
        b->q_row[1] != b->q_col[1])
        return ERR_INVALID_ARGUMENT;
    const int32_t x1 = b->q_row[1];
    const int32_t x2 = b->q_row[0] == x1 ? b->q_col[0] : b->q_row[0];
    const double bq = b->q_val[0];
    const double a = b->q_val[1];
    const double c = three ? b->q_val[2] : 0.0;
    const double l1 = b->dense[x1];
    const double l2 = b->dense[x2];
    double s1 = 0;
    double s2 = 0;
    if (l1 != 0 || l2 != 0) {
        // The stationary point of the form with its linear terms; a form
        // without one (a singular 2x2 matrix) cannot absorb them.
        if (!(std::fabs(bq * bq - 4 * a * c) > 0.001 * bq * bq))
            return three ? no_transform(b) : ERR_Q_NOT_PSD;
        const double tt = 1 / (4 * a * c - bq * bq);
        s1 = tt * (bq * l2 - 2 * c * l1);
        s2 = tt * (bq * l1 - 2 * a * l2);
        b->K -= l2 * s2 + l1 * s1 + a * s1 * s1 + (c * s2 + bq * s1) * s2;
        b->shifted = int32_t(l1 != 0) + int32_t(l2 != 0);
    }
    t->first_var = x1;
    t->second_var = x2;
    t->shift1 = s1;
    t->shift2 = s2;
    t->lb1 = lower_minus(b->lb[x1], s1);
    t->ub1 = upper_minus(b->ub[x1], s1);
    t->lb2 = lower_minus(b->lb[x2], s2);
    t->ub2 = upper_minus(b->ub[x2], s2);

    if (a <= 0 || c < 0) {
        // Nonconvex: the form is coef * u1 * u2 over the shifted
        // variables z, u1 = rot1 . z and u2 = rot2 . z.
        const double box_lo[2] = {t->lb1, t->lb2};
        const double box_hi[2] = {t->ub1, t->ub2};
        double u_lo[2];
        double u_hi[2];
        double coef;
        if (!three) {
            t->rot1[0] = 1;
            t->rot1[1] = 0;
            t->rot2[0] = a;
            t->rot2[1] = bq;
            u_lo[0] = t->lb1;
            u_hi[0] = t->ub1;
            two_term_range(a, bq, box_lo, box_hi, &u_lo[1], &u_hi[1]);
            coef = 1;
        } else {
            // a <= c here, so a is the negative (or zero) coefficient; a
            // zero a leaves no factorization through a.
            if (a == 0) return no_transform(b);
            const double r = std::sqrt(std::max(0.0, bq * bq - 4 * a * c));
            t->rot1[0] = 1;
            t->rot1[1] = (bq + r) * 0.5 / a;
            t->rot2[0] = 1;
            t->rot2[1] = (bq - r) * 0.5 / a;
            two_term_range(t->rot1[0], t->rot1[1], box_lo, box_hi, &u_lo[0], &u_hi[0]);
            two_term_range(t->rot2[0], t->rot2[1], box_lo, box_hi, &u_lo[1], &u_hi[1]);
            coef = a;
        }
        if (bilinear_sign_test(0, 1, coef, u_lo, u_hi, 1e-6, 1) != 0)
            return three ? no_transform(b) : ERR_Q_NOT_PSD;
        // The form becomes w2^2 - w1^2 with w1 = sigma (u1 - u2) / 2 (two
        // terms) or sigma sqrt(-a) (u1 + u2) / 2 (three terms), and w1 must
        // be non-negative wherever the constraint holds: sigma follows the
        // sign that the box gives that difference or sum.
        double sigma;
        if (!three) {
            if (u_lo[0] >= u_hi[1]) {
                sigma = 1;
            } else if (u_hi[0] <= u_lo[1]) {
                sigma = -1;
            } else {
                return ERR_Q_NOT_PSD;
            }
            t->rot1[0] = sigma * (0.5 - 0.5 * a);
            t->rot1[1] = -0.5 * sigma * bq;
            t->rot2[0] = 0.5 * a + 0.5;
            t->rot2[1] = 0.5 * bq;
        } else {
            if (u_lo[0] + u_lo[1] >= 0) {
                sigma = 1;
            } else if (u_hi[0] + u_hi[1] <= 0) {
                sigma = -1;
            } else {
                return no_transform(b);
            }
            const double ra = std::sqrt(-a);
            const double r = std::sqrt(std::max(0.0, bq * bq - 4 * a * c));
            t->rot1[0] = sigma * ra;
            t->rot1[1] = -0.5 * sigma * bq / ra;
            t->rot2[0] = 0;
            t->rot2[1] = 0.5 * r / ra;
        }
        t->lb1 = 0;
        t->ub1 = INF;
        t->lb2 = -INF;
        t->ub2 = INF;
        b->count_a = 2;
        return STEP_GO;
    }

    // a > 0, c >= 0: the product with the convex squares behind it, as an
    // isolated product.
    b->kind = QTERMS_ISOLATED_PRODUCT;
    b->ns = 0;
    b->iso = 0;
    b->q_row[0] = x1;
    b->q_col[0] = x2;
    t->shifts[1] = s1;
    if (three) t->shifts[2] = s2;
    b->count_a = 2 + int32_t(s1 != 0) + int32_t(three && s2 != 0);
    b->handed_on = three ? 2 : 1;
    b->handed_usage[0] = s1 == 0 ? x1 : -1;
    b->handed_usage[1] = three && s2 == 0 ? x2 : -1;
    return STEP_GO;
}

int star(Build *b) {
    QuadTransform *t = b->t;
    const int32_t x = b->q_row[0];
    const double q1 = b->q_val[0];
    if (q1 == 0) return no_transform(b);
    const double *L = b->dense;
    const double w = L[b->q_col[0]] / q1;
    for (int32_t k = 1; k < b->ns; ++k) {
        if (std::fabs(L[b->q_col[k]] - b->q_val[k] * w) > 1e-10) return ERR_Q_NOT_PSD;
    }
    int32_t shifted = int32_t(L[x] != 0);
    // z = L[x] + sum q_j y_j and its range.
    double lo = L[x];
    double hi = L[x];
    for (int32_t k = 0; k < b->ns; ++k) {
        const int32_t y = b->q_col[k];
        const double q = b->q_val[k];
        if (L[y] != 0) ++shifted;
        const double for_lo = q <= 0 ? b->ub[y] : b->lb[y];
        const double for_hi = q <= 0 ? b->lb[y] : b->ub[y];
        if (lo > -INF) lo = std::fabs(for_lo) >= INF ? -INF : lo + q * for_lo;
        if (hi < INF) hi = std::fabs(for_hi) >= INF ? INF : hi + q * for_hi;
    }
    b->shifted = shifted;
    t->first_var = x;
    t->second_var = -1;
    t->shift1 = -w;
    t->shift2 = -L[x];
    b->K += L[x] * w;
    t->lb1 = lower_minus(b->lb[x], -w);
    t->ub1 = upper_minus(b->ub[x], -w);
    t->lb2 = lo;
    t->ub2 = hi;
    b->count_a = 2;
    return STEP_GO;
}

int has_binary(const Build *b, int32_t k) {
    return is_binary(b, b->q_row[k]) || is_binary(b, b->q_col[k]);
}

int triangle(Build *b) {
    QuadTransform *t = b->t;
    if (b->nlin != 0 || !(b->K < 1e-10)) return ERR_Q_NOT_PSD;
    if (b->ns != 3) return ERR_INVALID_ARGUMENT;
    int32_t *row = b->q_row;
    int32_t *col = b->q_col;
    double *val = b->q_val;
    auto swap_terms = [&](int32_t p, int32_t q) {
        std::swap(row[p], row[q]);
        std::swap(col[p], col[q]);
        std::swap(val[p], val[q]);
    };
    // The term of odd sign (when one has it) goes second.
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t o1 = (k + 1) % 3;
        const int32_t o2 = (k + 2) % 3;
        if ((val[k] > 0) != (val[o1] > 0) && (val[k] > 0) != (val[o2] > 0)) {
            if (k != 1) swap_terms(k, 1);
            break;
        }
    }
    if (b->vtype != nullptr && has_binary(b, 0) && !has_binary(b, 2)) swap_terms(0, 2);
    int32_t va;
    int32_t vb;
    int32_t vc;
    if (row[0] == row[1] || row[0] == col[1]) {
        va = row[0];
        vb = col[0];
    } else {
        va = col[0];
        vb = row[0];
    }
    vc = row[1] == va ? col[1] : row[1];
    if (va == vb || vc == va || vc == vb ||
        !((row[2] == vb && col[2] == vc) || (row[2] == vc && col[2] == vb)))
        return ERR_INVALID_ARGUMENT;
    row[0] = va;
    col[0] = vb;
    row[1] = va;
    col[1] = vc;
    row[2] = vb;
    col[2] = vc;
    const double q0 = val[0];
    const double q1 = val[1];
    const double q2 = val[2];
    if (q0 == 0) return no_transform(b);
    const double r1 = q1 / q0;
    const double r2 = q2 / q0;
    double *lb = b->lb;
    double *ub = b->ub;

    // form = q0 (a + r2 c)(b + r1 c) - (q1 q2 / q0) c^2.
    int difference = 0;
    if (q1 * q0 < 0 && lb[vc] * r2 + lb[va] < BELOW_1E5 &&
        (r2 - r1) * lb[vc] + lb[va] - ub[vb] < -1e-10) {
        if (b->vtype == nullptr) return no_transform(b);
        difference = 1;
    }
    if (!(lb[va] > -1e-10 && lb[vb] > -1e-10 && lb[vc] > -1e-10)) return no_transform(b);
    // The difference form needs q0 > 0 (it takes its square root); it is
    // chosen only when q0 and q1 differ in sign, which puts the positive
    // coefficient first.
    if (difference && !(q0 > 0)) return no_transform(b);
    lb[va] = std::max(lb[va], 0.0);
    lb[vb] = std::max(lb[vb], 0.0);
    lb[vc] = std::max(lb[vc], 0.0);
    usage_add(b, vc, 1);
    t->first_var = va;
    t->second_var = vb;
    t->third_var = vc;
    t->shift1 = r2;
    t->shift2 = r1;
    t->difference_form = difference;
    if (!difference) {
        const double lo1[2] = {lb[va], lb[vc]};
        const double hi1[2] = {ub[va], ub[vc]};
        const double lo2[2] = {lb[vb], lb[vc]};
        const double hi2[2] = {ub[vb], ub[vc]};
        two_term_range(1, r2, lo1, hi1, &t->lb1, &t->ub1);
        two_term_range(1, r1, lo2, hi2, &t->lb2, &t->ub2);
        // The first factor is positive, so the second keeps the sign that
        // makes the product non-positive.
        if (r1 < 0 && t->lb1 > BELOW_1E5) {
            if (q0 >= 0) {
                t->ub2 = std::min(t->ub2, 0.0);
            } else {
                t->lb2 = std::max(t->lb2, 0.0);
            }
        }
    } else {
        const double h = 0.5 * std::sqrt(q0);
        t->rot1[0] = h;
        t->rot1[1] = -h;
        t->rot2[0] = h;
        t->rot2[1] = h;
        t->lb1 = ub[vb] >= INF ? -INF : h * ((r2 - r1) * lb[vc] + lb[va] - ub[vb]);
        t->ub1 = ub[va] >= INF || ub[vc] >= INF
                     ? INF
                     : h * ((r2 - r1) * ub[vc] + ub[va] - lb[vb]);
        t->lb2 = h * (lb[va] + lb[vb]);
        t->ub2 = ub[va] >= INF || ub[vb] >= INF ? INF : h * (ub[va] + ub[vb]);
        const double sigma = r1 + r2;
        if (sigma > 1e-10) {
            t->lb2 += h * sigma * lb[vc];
            if (t->ub2 < INF) t->ub2 = ub[vc] >= INF ? INF : t->ub2 + h * sigma * ub[vc];
        } else if (sigma < -1e-10) {
            t->lb2 = ub[vc] >= INF ? -INF : h * sigma * ub[vc] + t->lb2;
            if (t->ub2 < INF) t->ub2 = h * sigma * lb[vc] + t->ub2;
        }
    }
    b->shifted = 2;
    b->count_a = 2;
    return STEP_GO;
}

// Isolated convex squares with a linear term: completed squares.  Their
// usage is counted in apply_usage.
void complete_isolated_squares(Build *b) {
    for (int32_t k = b->squares_begin; k < b->nq; ++k) {
        const int32_t x = b->q_row[k];
        const double q = b->q_val[k];
        const double l = b->dense[x];
        if (x != b->q_col[k] || l == 0 || !(q > 0)) continue;
        const double s = -0.5 * l / q;
        b->t->shifts[k] = s;
        b->K += q * s * s;
        ++b->shifted;
        ++b->count_a;
    }
}

// The usage changes of the steps so far (applied once no allocation can
// fail any more, so that an allocation failure leaves the counters alone).
void apply_usage(Build *b) {
    if (b->usage == nullptr) return;
    if (b->kind1_absorbed) b->usage[b->t->first_var] -= 1;
    for (int32_t k = b->squares_begin; k < b->nq; ++k) {
        const int32_t x = b->q_row[k];
        if (x == b->q_col[k] && b->dense[x] != 0 && b->q_val[k] > 0) b->usage[x] -= 1;
    }
    for (int32_t e = 0; e < 2; ++e)
        if (b->handed_on && b->handed_usage[e] >= 0) b->usage[b->handed_usage[e]] += 1;
}

// Makes room for n entries in the buffer; its old content is not kept.
int buffer_reserve(Env *env, QuadRowBuffer *buf, int32_t n) {
    if (buf->capacity >= n && buf->rows != nullptr) return 0;
    int32_t *rows = env_calloc_n<int32_t>(env, n);
    int32_t *cols = env_calloc_n<int32_t>(env, n);
    double *vals = env_calloc_n<double>(env, n);
    if (rows == nullptr || cols == nullptr || vals == nullptr) {
        env_free(env, rows);
        env_free(env, cols);
        env_free(env, vals);
        return ERR_OUT_OF_MEMORY;
    }
    env_free(env, buf->rows);
    env_free(env, buf->cols);
    env_free(env, buf->vals);
    buf->rows = rows;
    buf->cols = cols;
    buf->vals = vals;
    buf->capacity = n;
    return 0;
}

// Kinds 1 and 2 with structured terms: their variables' linear terms are
// collected, to be written with the structured terms and the constant as
// one homogeneous form.
int collect_structured_linear(Build *b) {
    if (!(b->kind == QTERMS_ISOLATED_SQUARE || b->kind == QTERMS_ISOLATED_PRODUCT)) return 0;
    if (!(b->nlin > b->shifted && (b->vtype != nullptr || b->K <= -1e-10))) return 0;
    for (int32_t k = 0; k < b->ns; ++k) {
        b->dense[b->q_row[k]] = 0;
        b->dense[b->q_col[k]] = 0;
    }
    int32_t m = 0;
    for (int32_t j = 0; j < b->nlin; ++j)
        if (b->dense[b->lin_ind[j]] == 0) ++m;
    KSM_TRY(buffer_reserve(b->env, b->buf, b->ns + m + 1));
    int32_t e = b->ns;
    for (int32_t j = 0; j < b->nlin; ++j) {
        if (b->dense[b->lin_ind[j]] != 0) continue;
        b->buf->rows[e] = b->lin_ind[j];
        b->buf->vals[e] = b->lin_val[j];
        ++e;
    }
    b->m = m;
    return 0;
}

// Linear terms on binary variables that nothing else absorbed become
// squares (x^2 = x for a binary x): c x = c x^2 for c > 0, and for c <= 0
// c x = -c (x - 1)^2 + c with the term kept as 2c x, absorbed by the shift
// 1 of the new square.  Clears the dense scratch of every linear term it
// sees (it is the last step that reads it); returns 1 when it did.
int binary_linear_squares(Build *b, int32_t nbin) {
    if (b->vtype == nullptr) return 0;
    const int32_t absorbed = b->shifted + b->m;
    if (!(absorbed < b->nlin && b->nlin <= absorbed + nbin)) return 0;
    double *L = b->dense;
    for (int32_t k = 0; k < b->nq; ++k) {
        L[b->q_row[k]] = 0;
        L[b->q_col[k]] = 0;
    }
    double Kp = b->K;
    for (int32_t j = 0; j < b->nlin; ++j) {
        const int32_t v = b->lin_ind[j];
        if (L[v] == 0) continue;
        if (!is_binary(b, v)) return 0;
        if (b->lin_val[j] < 0) Kp -= b->lin_val[j];
    }
    if (!(Kp <= 1e-10)) return 0;
    // Convert; a removed term is marked by encoding its variable as -1 - v
    // until the scratch is cleared and the list compacted.
    int32_t nq = b->nq;
    for (int32_t j = 0; j < b->nlin; ++j) {
        const int32_t v = b->lin_ind[j];
        if (L[v] == 0) continue;
        const double c = b->lin_val[j];
        b->q_row[nq] = v;
        b->q_col[nq] = v;
        if (c > 0) {
            b->q_val[nq] = c;
            b->lin_ind[j] = -1 - v;
        } else {
            b->q_val[nq] = -c;
            b->t->shifts[nq] = 1;
            b->lin_val[j] = 2 * c;
            b->K += -c;
            ++b->shifted;
            ++b->count_a;
        }
        ++nq;
    }
    int32_t w = 0;
    for (int32_t j = 0; j < b->nlin; ++j) {
        const int32_t enc = b->lin_ind[j];
        const int32_t v = enc < 0 ? -1 - enc : enc;
        L[v] = 0;
        if (enc < 0) continue;
        b->lin_ind[w] = enc;
        b->lin_val[w] = b->lin_val[j];
        ++w;
    }
    b->nq = nq;
    b->nlin = w;
    return 1;
}

void round_integer_bounds(const Build *b, int32_t v, double int_tol) {
    if (b->vtype == nullptr) return;
    const char c = b->vtype[v];
    if (c != 'B' && c != 'I' && c != 'N') return;
    b->lb[v] = std::ceil(b->lb[v] - int_tol);
    b->ub[v] = std::floor(b->ub[v] + int_tol);
}

void tighten_structure_bounds(const Build *b, double int_tol) {
    const QuadTransform *t = b->t;
    const int32_t x = t->first_var;
    b->lb[x] = std::max(b->lb[x], t->shift1 + t->lb1);
    b->ub[x] = std::min(b->ub[x], t->shift1 + t->ub1);
    round_integer_bounds(b, x, int_tol);
    const int32_t y = t->second_var;
    if (y >= 0) {
        b->lb[y] = std::max(b->lb[y], t->shift2 + t->lb2);
        b->ub[y] = std::min(b->ub[y], t->shift2 + t->ub2);
        round_integer_bounds(b, y, int_tol);
    }
}

// Steps after the structure: returns STEP_GO with a finished record,
// STEP_NONE, or an error code.
int finish(Build *b, int32_t nbin) {
    QuadTransform *t = b->t;
    complete_isolated_squares(b);
    KSM_TRY(collect_structured_linear(b));
    apply_usage(b);
    b->dense_cleared = binary_linear_squares(b, nbin);

    const int accepted =
        b->nlin <= b->shifted + b->m && b->K <= 1e-10 && (b->m == 0 || b->K <= -1e-10);
    if (!accepted) {
        if (b->handed_on == 2) {
            for (int32_t e = 0; e < 2; ++e)
                if (b->handed_usage[e] >= 0) usage_add(b, b->handed_usage[e], -1);
            b->iso = -1;
            b->ns = 3;
            return no_transform(b);
        }
        return ERR_Q_NOT_PSD;
    }

    if (b->m == 0) {
        if (b->K < -1e-10) ++b->count_a;
    } else {
        QuadRowBuffer *buf = b->buf;
        for (int32_t k = 0; k < b->ns; ++k) {
            buf->rows[k] = b->q_row[k];
            buf->cols[k] = b->q_col[k];
            buf->vals[k] = b->q_val[k];
        }
        for (int32_t j = 0; j < b->m; ++j) buf->cols[b->ns + j] = buf->unit_var;
        const int32_t e = b->ns + b->m;
        buf->rows[e] = buf->unit_var;
        buf->cols[e] = buf->unit_var;
        buf->vals[e] = -b->K;
        buf->length = e + 1;
        t->in_buffer = 1;
        b->K = 0;
    }
    t->constant = b->K;

    if (b->kind == QTERMS_ISOLATED_PRODUCT || b->kind == QTERMS_STAR) {
        const double coef = b->kind == QTERMS_STAR ? 1.0 : b->q_val[b->iso >= 0 ? b->iso : 0];
        const double tol = b->K < -1e-6 ? 0.0 : 1e-6;
        double lo[2] = {t->lb1, t->lb2};
        double hi[2] = {t->ub1, t->ub2};
        if (bilinear_sign_test(0, 1, coef, lo, hi, tol, 1) != 0) return ERR_Q_NOT_PSD;
        t->lb1 = lo[0];
        t->lb2 = lo[1];
        t->ub1 = hi[0];
        t->ub2 = hi[1];
        if (b->iso < 0 || b->ns == 0) {
            tighten_structure_bounds(b, b->env->pv.IntFeasTol);
        } else {
            t->defer_bounds = 1;
        }
    }

    t->kind = b->kind;
    t->shifted = b->shifted + int32_t(b->kind == QTERMS_STAR);
    t->count_a = b->count_a;
    t->count_b = b->count_a + int32_t(b->kind == QTERMS_STAR);
    const int to_convex = b->env->pv.KEST_PAR_PREQTOCONVEX;
    const int wanted = to_convex != 0 && (b->env->pv.Presolve != 0 || to_convex > 0);
    const int trivial = b->shifted == 0 && b->kind < QTERMS_TWO_VAR && !t->in_buffer &&
                        ((b->kind != QTERMS_ISOLATED_PRODUCT && b->vtype == nullptr) ||
                         b->ns < 1);
    if (!wanted && !trivial) return ERR_Q_NOT_PSD;
    return STEP_GO;
}

}  // namespace

int qterms_transform_build(Env *env, int32_t *kind, int32_t *isolated_pos, double *lb,
                           double *ub, const char *vtype, int32_t *num_q,
                           int32_t *structured_count, int32_t *usage, int32_t *q_row,
                           int32_t *q_col, double *q_val, double rhs, int32_t *num_lin,
                           int32_t *lin_ind, double *lin_val, double *dense,
                           QuadTransform **out, QuadRowBuffer *buf) {
    Build b{};
    b.env = env;
    b.lb = lb;
    b.ub = ub;
    b.vtype = vtype;
    b.usage = usage;
    b.q_row = q_row;
    b.q_col = q_col;
    b.q_val = q_val;
    b.nq = *num_q;
    b.ns = *structured_count;
    b.iso = *isolated_pos;
    b.kind = *kind;
    b.lin_ind = lin_ind;
    b.lin_val = lin_val;
    b.nlin = *num_lin;
    b.dense = dense;
    b.K = rhs;
    b.buf = buf;
    b.squares_begin = b.ns + (b.iso >= 0 ? 1 : 0);
    b.handed_usage[0] = -1;
    b.handed_usage[1] = -1;
    if (b.kind < QTERMS_GENERAL || b.kind > QTERMS_TRIANGLE || b.ns < 0 || b.ns > b.nq ||
        b.iso >= b.nq || ((b.kind == QTERMS_ISOLATED_SQUARE ||
                           b.kind == QTERMS_ISOLATED_PRODUCT) && b.iso < 0))
        return ERR_INVALID_ARGUMENT;
    if (b.kind == QTERMS_GENERAL) return 0;

    int rc = 0;
    int32_t nbin = 0;
    const int32_t nlin_entry = b.nlin;
    QuadTransform *t = static_cast<QuadTransform *>(env_calloc(env, 1, sizeof(QuadTransform)));
    if (t == nullptr) return ERR_OUT_OF_MEMORY;
    b.t = t;
    t->second_var = -1;
    t->third_var = -1;
    for (int32_t j = 0; j < b.nlin; ++j) {
        dense[lin_ind[j]] += lin_val[j];
        if (is_binary(&b, lin_ind[j])) ++nbin;
    }
    if (nbin + b.nq > 0) {
        t->shifts = static_cast<double *>(env_calloc(env, size_t(nbin + b.nq), sizeof(double)));
        if (t->shifts == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
    }

    switch (b.kind) {
        case QTERMS_ISOLATED_SQUARE: rc = isolated_square(&b); break;
        case QTERMS_ISOLATED_PRODUCT: rc = isolated_product(&b); break;
        case QTERMS_TWO_VAR: rc = two_variable_form(&b); break;
        case QTERMS_STAR: rc = star(&b); break;
        default: rc = triangle(&b); break;
    }
    if (rc == STEP_GO) {
        rc = finish(&b, nbin);
        // Binary linear terms turned into squares stay so (the terms are
        // equal on binary values) whatever the outcome.
        *num_q = b.nq;
        *num_lin = b.nlin;
    }

cleanup:
    if (!b.dense_cleared) {
        for (int32_t j = 0; j < nlin_entry; ++j) dense[lin_ind[j]] = 0;
    }
    if (rc != STEP_GO) {
        qterms_transform_free(env, t);
        t = nullptr;
        if (rc == STEP_NONE) rc = 0;
    }
    if (rc != 0 || b.kind == QTERMS_GENERAL) {
        for (int32_t k = 0; k < b.ns; ++k)
            if (q_row[k] > q_col[k]) std::swap(q_row[k], q_col[k]);
    }
    if (rc == 0) {
        *kind = b.kind;
        *isolated_pos = b.iso;
        *structured_count = b.ns;
        if (t != nullptr) *out = t;
    }
    return rc;
}

void qterms_transform_free(Env *env, QuadTransform *t) {
    if (t == nullptr) return;
    env_free(env, t->shifts);
    env_free(env, t);
}

void quad_row_buffer_free(Env *env, QuadRowBuffer *buf) {
    env_free_clear(env, buf->rows);
    env_free_clear(env, buf->cols);
    env_free_clear(env, buf->vals);
    buf->capacity = 0;
    buf->length = 0;
}
