// The two linearization kernels of one quadratic row and the
// classification of small rows for the structured one.
#include "cuts/quadratic_row_linearization.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

constexpr double COEF_DROP = 1e-10;
constexpr double SMALL = 1e-10;
constexpr double ROW_TOL = 1e-10;  // of the classification's sign and bound tests

// Adds v into the accumulator entry of column j (marker convention).
inline void acc_add(double *acc, int32_t *touched, int32_t *count, int32_t j, double v) {
    if (acc[j] == OA_ACC_MARK) {
        touched[(*count)++] = j;
        acc[j] = v == OA_ACC_MARK ? 0.0 : v;
        return;
    }
    const double s = acc[j] + v;
    acc[j] = s == OA_ACC_MARK ? 0.0 : s;
}

// The gradient of the row at p into the accumulator; the first quadratic
// term is left out when skip_first.
void acc_gradient(const QuadRowTerms *row, const double *p, bool skip_first, double *acc,
                  int32_t *touched, int32_t *count) {
    for (int32_t k = 0; k < row->n_lin; k++)
        acc_add(acc, touched, count, row->lin_cols[k], row->lin_coefs[k]);
    for (int32_t k = skip_first ? 1 : 0; k < row->n_prod; k++) {
        const int32_t i = row->prod_col1[k];
        const int32_t j = row->prod_col2[k];
        const double q = row->prod_coefs[k];
        acc_add(acc, touched, count, i, q * p[j]);
        acc_add(acc, touched, count, j, q * p[i]);
    }
}

// Reads the accumulator into a cut (coefficients above COEF_DROP), resets
// the touched entries and returns sum g_j p_j over every touched column.
double acc_take(double *acc, int32_t *touched, int32_t *count, const double *p, int32_t *ind,
                double *val, int32_t *len) {
    double rho = 0.0;
    int32_t n = 0;
    for (int32_t t = 0; t < *count; t++) {
        const int32_t j = touched[t];
        const double g = acc[j];
        acc[j] = OA_ACC_MARK;
        rho += g * p[j];
        if (std::fabs(g) > COEF_DROP) {
            ind[n] = j;
            val[n] = g;
            n++;
        }
    }
    *count = 0;
    *len = n;
    return rho;
}

// Adds v to the coefficient of column j in the cut, appending it when
// absent.
void cut_add(int32_t *ind, double *val, int32_t *len, int32_t j, double v) {
    for (int32_t k = 0; k < *len; k++) {
        if (ind[k] == j) {
            val[k] += v;
            return;
        }
    }
    ind[*len] = j;
    val[*len] = v;
    (*len)++;
}

void cut_drop_tiny(int32_t *ind, double *val, int32_t *len) {
    int32_t n = 0;
    for (int32_t k = 0; k < *len; k++) {
        if (std::fabs(val[k]) <= COEF_DROP) continue;
        ind[n] = ind[k];
        val[n] = val[k];
        n++;
    }
    *len = n;
}

double dot(const int32_t *ind, const double *val, int32_t len, const double *x) {
    double s = 0.0;
    for (int32_t k = 0; k < len; k++) s += val[k] * x[ind[k]];
    return s;
}

double efficacy(const int32_t *ind, const double *val, int32_t len, double rho, const double *x) {
    if (len == 0) return 0.0;
    double big = 0.0;
    for (int32_t k = 0; k < len; k++) big = std::max(big, std::fabs(val[k]));
    return (dot(ind, val, len, x) - rho) / std::max(SMALL, big);
}

double squared_distance(const int32_t *ind, const double *val, int32_t len, double rho,
                        const double *x) {
    double norm = 0.0;
    for (int32_t k = 0; k < len; k++) norm += val[k] * val[k];
    const double v = dot(ind, val, len, x) - rho;
    return v * v / (len > 0 ? norm : SMALL);
}

// Whether a column sits at a sign limit at value v: at or below 0 with a
// nonnegative lower bound, or at or above 0 with a nonpositive upper one.
bool at_sign_limit(double v, double lb, double ub) {
    return (v <= 0.0 && lb >= 0.0) || (v >= 0.0 && ub <= 0.0);
}

void no_cut(OaCut *cut) {
    cut->len = 0;
    cut->rhs = 0.0;
    cut->efficacy = 0.0;
}

// The head of the row, the first quadratic term: what the refinement's sign
// guard watches.
enum HeadKind { HEAD_CONVEX_SQUARE, HEAD_CONE, HEAD_ROTATED, HEAD_OTHER };

HeadKind head_kind(const QuadRowTerms *row) {
    const int32_t i0 = row->prod_col1[0];
    const int32_t j0 = row->prod_col2[0];
    const double q0 = row->prod_coefs[0];
    if (i0 == j0) return q0 >= 0.0 ? HEAD_CONVEX_SQUARE : HEAD_CONE;
    return HEAD_ROTATED;
}

// Step 4 for a bilinear head q0 x_k x_m: moves the two magnitudes onto the
// boundary and adds their linearization.  false: no cut.
bool bilinear_head(const QuadRowTerms *row, const double *lower, const double *x, double r,
                   OaCut *cut, double *rho) {
    const int32_t k = row->prod_col2[0];
    const int32_t m = row->prod_col1[0];
    const double q0 = row->prod_coefs[0];
    const double sk = lower[k] >= -SMALL ? 1.0 : -1.0;
    const double sm = lower[m] >= -SMALL ? 1.0 : -1.0;
    const double ak = std::max(sk * x[k], 0.0);
    const double am = std::max(sm * x[m], 0.0);
    const double pi = sk * sm * q0;
    const double a = ak * am;
    const double w = r + q0 * x[k] * x[m] - pi * a;
    if (w > -SMALL) return false;
    const double p = w / pi + a;
    if (p < 0.0) return false;
    double nk = 0.0, nm = 0.0;
    const bool k_small = ak < 0.001, m_small = am < 0.001;
    if (!k_small && !m_small) {
        const double s = std::sqrt(p / a);
        nk = ak * s;
        nm = am * s;
    } else if (k_small && m_small) {
        nk = nm = std::sqrt(p);
    } else if (am <= ak) {
        nk = ak / 2.0 + std::sqrt(ak * ak / 4.0 + p);
        nm = p / nk;
    } else {
        nm = am / 2.0 + std::sqrt(am * am / 4.0 + p);
        nk = p / nm;
    }
    cut_add(cut->ind, cut->val, &cut->len, k, sm * q0 * nm);
    cut_add(cut->ind, cut->val, &cut->len, m, sk * q0 * nk);
    *rho += 2.0 * pi * nk * nm;
    cut_drop_tiny(cut->ind, cut->val, &cut->len);
    return true;
}

// Step 5: up to five deeper cuts from projections of x onto the row's
// boundary along the current cut's normal.
void refine(const Env *env, const double *lower, const double *upper, const QuadRowTerms *row,
            const double *x, OaKernelScratch *s, OaCut *cut) {
    const double feas_tol = env->pv.FeasibilityTol;
    const HeadKind head = head_kind(row);
    const bool guard = head == HEAD_CONE || head == HEAD_ROTATED;
    const int32_t h1 = row->prod_col1[0], h2 = row->prod_col2[0];
    double *y = s->point;
    double best = squared_distance(cut->ind, cut->val, cut->len, cut->rhs, x);
    const double kappa = oa_row_activity(row, x) - row->rhs;
    for (int32_t pass = 0; pass < 5; pass++) {
        // The cut's normal d over the row's columns, in the scratch point.
        for (int32_t k = 0; k < row->n_lin; k++) y[row->lin_cols[k]] = 0.0;
        for (int32_t k = 0; k < row->n_prod; k++) y[row->prod_col1[k]] = y[row->prod_col2[k]] = 0.0;
        for (int32_t k = 0; k < cut->len; k++) y[cut->ind[k]] = cut->val[k];
        double beta = 0.0, gamma = 0.0;
        for (int32_t k = 0; k < row->n_lin; k++) beta += row->lin_coefs[k] * y[row->lin_cols[k]];
        for (int32_t k = 0; k < row->n_prod; k++) {
            const int32_t i = row->prod_col1[k], j = row->prod_col2[k];
            const double q = row->prod_coefs[k];
            beta += q * (y[i] * x[j] + y[j] * x[i]);
            gamma += q * y[i] * y[j];
        }
        const double delta = beta * beta - 4.0 * kappa * gamma;
        if (delta < 0.0 || std::fabs(gamma) < SMALL ||
            std::fabs(kappa * gamma) < SMALL * beta * beta)
            return;
        const double t = gamma > 0.0 ? (std::sqrt(delta) - beta) / (2.0 * gamma)
                                     : -(std::sqrt(delta) + beta) / (2.0 * gamma);
        if (!(t < 0.0)) return;
        if (guard && (at_sign_limit(x[h1], lower[h1], upper[h1]) ||
                      at_sign_limit(x[h2], lower[h2], upper[h2])))
            return;
        // y = x + t d on the row's columns, each moved once (a column may
        // occur in several terms): the accumulator's marks say which moved.
        int32_t moved = 0;
        auto move = [&](int32_t j) {
            if (s->acc[j] != OA_ACC_MARK) return;
            acc_add(s->acc, s->touched, &moved, j, 0.0);
            y[j] = x[j] + t * y[j];
        };
        for (int32_t k = 0; k < row->n_lin; k++) move(row->lin_cols[k]);
        for (int32_t k = 0; k < row->n_prod; k++) {
            move(row->prod_col1[k]);
            move(row->prod_col2[k]);
        }
        for (int32_t q = 0; q < moved; q++) s->acc[s->touched[q]] = OA_ACC_MARK;
        if (guard && (at_sign_limit(y[h1], lower[h1], upper[h1]) ||
                      at_sign_limit(y[h2], lower[h2], upper[h2])))
            return;
        if (std::fabs(row->rhs - oa_row_activity(row, y)) > 0.1 * feas_tol) return;
        int32_t count = 0, len = 0;
        acc_gradient(row, y, false, s->acc, s->touched, &count);
        const double rho = acc_take(s->acc, s->touched, &count, y, s->cand_ind, s->cand_val, &len);
        double norm = 0.0;
        for (int32_t k = 0; k < len; k++) norm += s->cand_val[k] * s->cand_val[k];
        if (len == 0 || norm < SMALL) return;
        const double dist = squared_distance(s->cand_ind, s->cand_val, len, rho, x);
        if (!(dist >= 1.05 * best)) return;
        best = dist;
        for (int32_t k = 0; k < len; k++) {
            cut->ind[k] = s->cand_ind[k];
            cut->val[k] = s->cand_val[k];
        }
        cut->len = len;
        cut->rhs = rho;
    }
}

// phi(v) = v / (1 + v), the bound of x_a in a fractional row.
double phi(double v) { return v / (1.0 + v); }

}  // namespace

double oa_row_activity(const QuadRowTerms *row, const double *x) {
    double s = 0.0;
    for (int32_t k = 0; k < row->n_lin; k++) s += row->lin_coefs[k] * x[row->lin_cols[k]];
    for (int32_t k = 0; k < row->n_prod; k++)
        s += row->prod_coefs[k] * x[row->prod_col1[k]] * x[row->prod_col2[k]];
    return s;
}

int oa_general_row_cut(const Env *env, const double *lower, const double *upper,
                       const QuadRowTerms *row, const double *x, OaKernelScratch *scratch, double e,
                       OaCut *cut) {
    no_cut(cut);
    if (row->n_prod <= 0) return 0;
    const double lhs = oa_row_activity(row, x);
    const double r = row->rhs - lhs;
    if (r > -e) return 0;
    const HeadKind head = head_kind(row);
    const bool full = head == HEAD_CONVEX_SQUARE;
    int32_t count = 0;
    acc_gradient(row, x, !full, scratch->acc, scratch->touched, &count);
    double rho =
        acc_take(scratch->acc, scratch->touched, &count, x, cut->ind, cut->val, &cut->len);
    const double q0 = row->prod_coefs[0];
    if (full) {
        if (row->n_lin == 0 && row->rhs >= SMALL && lhs >= 0.0)
            rho += 2.0 * std::sqrt(lhs) * (std::sqrt(row->rhs) - std::sqrt(lhs));
        else
            rho += r;
    } else if (head == HEAD_CONE) {
        // The head value that puts the row on its boundary with the other
        // columns fixed: q0 u^2 = b - (the rest of lhs).  A point whose rest
        // already fits (nothing to push against) gives no cut, whatever the
        // head's sign.
        const int32_t k = row->prod_col2[0];
        const double w = r + q0 * x[k] * x[k];
        if (w > -SMALL) {
            no_cut(cut);
            return 0;
        }
        const double u = std::sqrt(w / q0);
        if (std::fabs(2.0 * q0 * u) > COEF_DROP) cut_add(cut->ind, cut->val, &cut->len, k, 2.0 * q0 * u);
        rho += 2.0 * q0 * u * u;
    } else if (!bilinear_head(row, lower, x, r, cut, &rho)) {
        no_cut(cut);
        return 0;
    }
    cut->rhs = rho;
    refine(env, lower, upper, row, x, scratch, cut);
    cut->efficacy = efficacy(cut->ind, cut->val, cut->len, cut->rhs, x);
    return 0;
}

namespace {

// The terms of a structured row's cut before the small ones are dropped:
// sum c[k] x[col[k]] <= rho over n of them.
struct OaTerms {
    double c[3] = {0.0, 0.0, 0.0};
    int32_t col[3] = {-1, -1, -1};
    int32_t n = 0;
    double rho = 0.0;
};

// The terms of the cut of a fractional row (code QROW_FRACTIONAL, or
// QROW_FRACTIONAL_IND under the indicator of a): a tangent at a
// continuous b, a secant through consecutive integers of an integer b's
// range.
void fractional_row_terms(const double *lower, const double *upper, const char *col_types,
                          const int32_t *indicator, const QrowForm *row, const double *x,
                          int32_t code, OaTerms *out) {
    const int32_t a = row->lin_col[0];
    const int32_t b = row->lin_col[1];
    const double t = row->lin_val[1];
    const int32_t z = code == QROW_FRACTIONAL_IND && indicator != nullptr ? indicator[a] : -1;
    double coef_b = 0.0, big_r = 0.0;
    if (col_types[b] == 'C') {
        const double v = std::max(-t * x[b], 0.0);
        coef_b = t / ((1.0 + v) * (1.0 + v));
        big_r = phi(v) * phi(v);
    } else {
        // The secant joins two consecutive integers of b's range, f and
        // f + 1, taking f - 1 and f when f + 1 lies above the range: a
        // secant of the concave v/(1+v) through integers outside the
        // range (or through its pole at 1 + v = 0) cuts off feasible
        // points.  With a single integer in the range, the tangent.
        const double lo = std::ceil(lower[b] - 1e-9);
        const double hi = std::floor(upper[b] + 1e-9);
        double f = std::floor(x[b]);
        if (f > hi - 1.0) f = hi - 1.0;
        if (f < lo) f = lo;
        const double v1 = -t * f, v2 = -t * (f + 1.0);
        if (hi - lo >= 1.0 && 1.0 + v1 > 0.0 && 1.0 + v2 > 0.0 && v1 >= -ROW_TOL &&
            v2 >= -ROW_TOL) {
            const double p1 = phi(v1), p2 = phi(v2);
            coef_b = p1 - p2;
            big_r = f * (p1 - p2) + p1;
        } else {
            const double v = std::max(-t * x[b], 0.0);
            coef_b = t / ((1.0 + v) * (1.0 + v));
            big_r = phi(v) * phi(v);
        }
    }
    out->col[0] = a;
    out->c[0] = 1.0;
    out->col[1] = b;
    out->c[1] = coef_b;
    out->n = 2;
    if (z >= 0) {
        out->col[2] = z;
        out->c[2] = -big_r;
        out->n = 3;
        out->rho = 0.0;
    } else {
        out->rho = big_r;
    }
}

}  // namespace

void oa_structured_row_cut(const double *lower, const double *upper, const char *col_types,
                           const int32_t *indicator, const QrowForm *row, const double *x,
                           int32_t code, int scaled_point, OaCut *cut) {
    no_cut(cut);
    double c[3] = {0.0, 0.0, 0.0};
    int32_t col[3] = {-1, -1, -1};
    int32_t n = 0;
    double rho = 0.0;
    switch (code) {
    case QROW_FRACTIONAL:
    case QROW_FRACTIONAL_IND: {
        OaTerms t;
        fractional_row_terms(lower, upper, col_types, indicator, row, x, code, &t);
        for (int32_t k = 0; k < 3; k++) {
            c[k] = t.c[k];
            col[k] = t.col[k];
        }
        n = t.n;
        rho = t.rho;
        break;
    }
    case QROW_PRODUCT_INT: {
        const int32_t p = row->quad_i[0];
        const int32_t q = row->quad_j[0];
        const int32_t k = col_types[p] != 'C' ? p : q;
        const int32_t o = k == p ? q : p;
        if (x[k] < 1.0) {
            col[0] = k;
            c[0] = -1.0;
            n = 1;
            rho = -1.0;
            break;
        }
        const double f = std::floor(x[k]);
        const double big_c = -row->rhs;
        col[0] = o;
        c[0] = -1.0;
        col[1] = k;
        c[1] = -big_c * (1.0 / f - 1.0 / (f + 1.0));
        n = 2;
        rho = -big_c * (1.0 / f + 1.0 / (f + 1.0));
        break;
    }
    case QROW_SQUARE_INT:
    case QROW_SQUARE_IND: {
        const int32_t s = row->quad_i[0];
        const int32_t y = row->lin_col[0];
        const double a = row->quad_val[0];
        const int32_t z = code == QROW_SQUARE_IND && indicator != nullptr ? indicator[s] : -1;
        double w = x[s];
        if (scaled_point) {
            if (x[s] < 1e-6 || x[y] < 1e-6) return;
            w = x[y] / (a * x[s]);
        }
        double big_r = 0.0;
        col[0] = y;
        c[0] = -1.0;
        col[1] = s;
        if (col_types[s] == 'C') {
            c[1] = 2.0 * a * w;
            big_r = a * w * w;
        } else {
            const double f = std::floor(w);
            c[1] = a * (2.0 * f + 1.0);
            big_r = a * f * (f + 1.0);
        }
        n = 2;
        if (z >= 0) {
            col[2] = z;
            c[2] = -big_r;
            n = 3;
            rho = 0.0;
        } else {
            rho = big_r;
        }
        break;
    }
    case QROW_PRODUCT_BIN: {
        const int32_t p = row->quad_i[0];
        const int32_t q = row->quad_j[0];
        const int32_t z = row->quad_i[1];
        const double a = row->quad_val[1];
        const double lp = std::max(lower[p], 0.0), lq = std::max(lower[q], 0.0);
        const double up = std::max(x[p], lp), uq = std::max(x[q], lq);
        double bp = 0.0, bq = 0.0;
        if (up < 0.001 || uq < 0.001 || std::max(up, uq) >= a) {
            if (uq > up) {
                bp = a / uq;
                bq = uq;
            } else {
                bp = up;
                bq = a / up;
            }
        } else {
            const double s = std::sqrt(a / (up * uq));
            bp = s * up;
            bq = s * uq;
        }
        if (!std::isfinite(bp) || !std::isfinite(bq)) return;
        const double lam = lq * bp + lp * bq;
        col[0] = p;
        c[0] = -bq;
        col[1] = q;
        c[1] = -bp;
        col[2] = z;
        c[2] = 2.0 * a - lam;
        n = 3;
        rho = -lam;
        break;
    }
    default:
        return;
    }
    int32_t len = 0;
    for (int32_t k = 0; k < n; k++) {
        if (std::fabs(c[k]) <= COEF_DROP) continue;
        cut->ind[len] = col[k];
        cut->val[len] = c[k];
        len++;
    }
    cut->len = len;
    cut->rhs = rho;
    cut->efficacy = efficacy(cut->ind, cut->val, len, rho, x);
}

namespace {

// The row's terms read as <= rhs, merged by column (linear) and by column
// pair (quadratic); false when it has too many terms to be one of the forms.
struct SmallRow {
    int32_t lin_len = 0;
    int32_t lin_col[2] = {-1, -1};
    double lin_val[2] = {0.0, 0.0};
    int32_t quad_len = 0;
    int32_t quad_i[2] = {-1, -1};
    int32_t quad_j[2] = {-1, -1};
    double quad_val[2] = {0.0, 0.0};
    double rhs = 0.0;
};

bool read_small_row(const ModelData *d, int32_t r, SmallRow *s) {
    const QuadraticParts &qd = d->quad;
    const double sign = qd.qc_sense[r] == '>' ? -1.0 : 1.0;
    for (int32_t p = qd.qc_lbeg[r]; p < qd.qc_lbeg[r + 1]; p++) {
        const int32_t j = qd.qc_lind[p];
        const double v = sign * qd.qc_lval[p];
        if (v == 0.0) continue;
        int32_t k = 0;
        while (k < s->lin_len && s->lin_col[k] != j) k++;
        if (k == s->lin_len) {
            if (k == 2) return false;
            s->lin_col[k] = j;
            s->lin_len++;
        }
        s->lin_val[k] += v;
    }
    for (int32_t p = qd.qc_qbeg[r]; p < qd.qc_qbeg[r + 1]; p++) {
        int32_t i = qd.qc_qrow[p], j = qd.qc_qcol[p];
        if (i > j) std::swap(i, j);
        const double v = sign * qd.qc_qval[p];
        if (v == 0.0) continue;
        int32_t k = 0;
        while (k < s->quad_len && !(s->quad_i[k] == i && s->quad_j[k] == j)) k++;
        if (k == s->quad_len) {
            if (k == 2) return false;
            s->quad_i[k] = i;
            s->quad_j[k] = j;
            s->quad_len++;
        }
        s->quad_val[k] += v;
    }
    s->rhs = sign * qd.qc_rhs[r];
    return true;
}

void form_clear(QrowForm *f) {
    *f = QrowForm{};
    f->lin_col[0] = f->lin_col[1] = -1;
    f->quad_i[0] = f->quad_i[1] = f->quad_j[0] = f->quad_j[1] = -1;
}

bool is_integer(char type) { return type == 'I' || type == 'B'; }

// Code 1 or 2: alpha x_a + beta x_b + gamma x_a x_b <= 0, scaled by 1/alpha
// (alpha > 0) to x_a + t x_b - t x_a x_b with t = beta/alpha = -gamma/alpha.
int32_t classify_fractional(const SmallRow &s, const double *lb, const double *ub,
                            const int32_t *indicator, QrowForm *f) {
    if (s.lin_len != 2 || s.quad_len != 1 || std::fabs(s.rhs) > ROW_TOL) return 0;
    const int32_t i = s.quad_i[0], j = s.quad_j[0];
    if (i == j) return 0;
    for (int32_t first = 0; first < 2; first++) {
        const int32_t a = s.lin_col[first], b = s.lin_col[1 - first];
        if (!((a == i && b == j) || (a == j && b == i))) return 0;
        const double alpha = s.lin_val[first];
        if (alpha <= 0.0) continue;
        const double t = s.lin_val[1 - first] / alpha;
        const double g = s.quad_val[0] / alpha;
        if (t == 0.0 || std::fabs(g + t) > ROW_TOL * std::max(1.0, std::fabs(t))) continue;
        if (lb[a] < -ROW_TOL) continue;
        if (t >= 0.0 ? ub[b] > ROW_TOL : lb[b] < -ROW_TOL) continue;
        form_clear(f);
        f->lin_len = 2;
        f->lin_col[0] = a;
        f->lin_val[0] = 1.0;
        f->lin_col[1] = b;
        f->lin_val[1] = t;
        f->quad_len = 1;
        f->quad_i[0] = a;
        f->quad_j[0] = b;
        f->quad_val[0] = -t;
        f->rhs = 0.0;
        return indicator != nullptr && indicator[a] >= 0 ? QROW_FRACTIONAL_IND : QROW_FRACTIONAL;
    }
    return 0;
}

}  // namespace

void qrow_classify(const ModelData *data, const double *lower, const double *upper,
                   const int32_t *indicator, int32_t *codes, QrowForm *forms,
                   QrowCounts *counts, WorkCounter *work) {
    *counts = QrowCounts{};
    const char *types = data->lin.vtype;
    const int32_t rows = data->num_qconstrs;
    for (int32_t r = 0; r < rows; r++) {
        codes[r] = QROW_GENERAL;
        SmallRow s;
        const QuadraticParts &qd = data->quad;
        const int32_t terms =
            qd.qc_lbeg[r + 1] - qd.qc_lbeg[r] + qd.qc_qbeg[r + 1] - qd.qc_qbeg[r];
        if (work != nullptr) work_counter_charge(work, 2.0 + terms);
        if (terms > 4 || !read_small_row(data, r, &s)) {
            counts->by_code[0]++;
            continue;
        }
        QrowForm f;
        form_clear(&f);
        int32_t code = classify_fractional(s, lower, upper, indicator, &f);
        if (code == 0 && s.quad_len == 1 && s.lin_len == 0 && s.rhs < -ROW_TOL &&
            s.quad_i[0] != s.quad_j[0] && s.quad_val[0] < 0.0) {
            // Code 4: -c x_p x_q <= b scaled by 1/c.
            const int32_t p = s.quad_i[0], q = s.quad_j[0];
            const double scale = -s.quad_val[0];
            if (lower[p] >= -ROW_TOL && lower[q] >= -ROW_TOL &&
                (is_integer(types[p]) || is_integer(types[q]))) {
                f.quad_len = 1;
                f.quad_i[0] = p;
                f.quad_j[0] = q;
                f.quad_val[0] = -1.0;
                f.rhs = s.rhs / scale;
                code = QROW_PRODUCT_INT;
            }
        }
        if (code == 0 && s.quad_len == 1 && s.lin_len == 1 && std::fabs(s.rhs) <= ROW_TOL &&
            s.quad_i[0] == s.quad_j[0] && s.quad_val[0] > 0.0 && s.lin_val[0] < 0.0 &&
            s.lin_col[0] != s.quad_i[0]) {
            // Codes 5 and 6: -c y + a' x_s^2 <= 0 scaled by 1/c.
            const int32_t y = s.lin_col[0], sq = s.quad_i[0];
            const double scale = -s.lin_val[0];
            const bool ind = indicator != nullptr && indicator[sq] >= 0;
            if (lower[y] >= -ROW_TOL &&
                (ind || (is_integer(types[sq]) && lower[sq] >= -ROW_TOL))) {
                f.lin_len = 1;
                f.lin_col[0] = y;
                f.lin_val[0] = -1.0;
                f.quad_len = 1;
                f.quad_i[0] = f.quad_j[0] = sq;
                f.quad_val[0] = s.quad_val[0] / scale;
                f.rhs = 0.0;
                code = ind ? QROW_SQUARE_IND : QROW_SQUARE_INT;
            }
        }
        if (code == 0 && s.quad_len == 2 && s.lin_len == 0 && std::fabs(s.rhs) <= ROW_TOL) {
            // Code 8: -c x_p x_q + a' z^2 <= 0 scaled by 1/c.
            for (int32_t first = 0; first < 2 && code == 0; first++) {
                const int32_t pk = first, zk = 1 - first;
                const int32_t p = s.quad_i[pk], q = s.quad_j[pk], z = s.quad_i[zk];
                if (p == q || s.quad_val[pk] >= 0.0) continue;
                if (s.quad_i[zk] != s.quad_j[zk] || s.quad_val[zk] <= 0.0) continue;
                if (types[z] != 'B' && !(is_integer(types[z]) && lower[z] >= -ROW_TOL &&
                                         upper[z] <= 1.0 + ROW_TOL))
                    continue;
                if (!(lower[p] > 0.01 || lower[q] > 0.01)) continue;
                const double scale = -s.quad_val[pk];
                f.quad_len = 2;
                f.quad_i[0] = p;
                f.quad_j[0] = q;
                f.quad_val[0] = -1.0;
                f.quad_i[1] = f.quad_j[1] = z;
                f.quad_val[1] = s.quad_val[zk] / scale;
                f.rhs = 0.0;
                code = QROW_PRODUCT_BIN;
            }
        }
        codes[r] = code;
        if (code != 0) forms[r] = f;
        counts->by_code[code]++;
    }
}
