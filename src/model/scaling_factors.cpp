// The objective factor, the right-hand-side factor and the rescaling of
// rows with only tiny coefficients.  All factors are powers of two.
#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/model_scaling.h"

namespace {

bool finite_value(double v, double inf) { return v > -inf && v < inf; }

// Multiplies the finite alternate right-hand side of row i (excluded-row
// set) by f.
void alt_rhs_scale(ModelData *d, int32_t i, double inf, double f) {
    // The alternate side must follow the same factor as the row's ordinary right-hand side, or the
    // two would differ in scale.
    ExcludedRowSet *set = d->excluded_rows;
    if (set == nullptr || !set->cache_valid || set->alt_rhs == nullptr) return;
    if (finite_value(set->alt_rhs[i], inf)) set->alt_rhs[i] *= f;
}

// Largest and smallest nonzero |c_j| over the structural columns.
void objective_extent(const ModelData *d, double *largest, double *smallest) {
    // With all costs zero the results are 0 and 1e100, so the largest has to be tested before the
    // pair is used.
    double big = 0.0, small = 1e100;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double c = std::fabs(d->lin.obj[j]);
        if (c == 0.0) continue;
        big = std::max(big, c);
        small = std::min(small, c);
    }
    *largest = big;
    *smallest = small;
}

// The reference magnitude of an objective range.
double objective_reference(double largest, double smallest) {
    // The geometric mean, 1000 for costs from 1 to 1e6. Past a ratio of 1e8 the largest cost alone
    // decides, giving 1e6 for costs from 1 to 1e10. At the ratio 1e8 both forms agree.
    if (std::sqrt(largest / smallest) > 1e4) return 1e-4 * largest;
    return std::sqrt(smallest * largest);
}

}  // namespace

double scale_objective_code(const ModelData *d, double obj_scale_param) {
    // The result steers scale_objective_factor: -3 gives factor 1, so a parameter of 1 leaves the
    // costs unscaled, and -2 works from their reference magnitude. With quadratic terms the
    // parameter passes unchanged.
    if (d->num_qnzs > 0) return obj_scale_param;
    if (obj_scale_param == 0.0) return d->lp_kind == 1 ? -2.0 : 0.0;
    if (obj_scale_param == 1.0) return -3.0;
    return obj_scale_param;
}

double scale_quadratic_prelude(const ModelData *d, double obj_scale_param, int barrier,
                               double *s) {
    double w0 = 1.0;
    if (obj_scale_param > 0.0) {
        w0 = scale_pow2down(1.0 / obj_scale_param);
    } else if (obj_scale_param < 0.0) {
        double c = 0.0;
        for (int32_t j = 0; j < d->num_vars; j++) c = std::max(c, std::fabs(d->lin.obj[j]));
        // The exponent is negative, so larger costs give a smaller factor: a largest cost of 100
        // with parameter -0.5 passes on 0.1.
        w0 = c > 0.0 ? scale_pow2down(std::pow(c, obj_scale_param)) : 1.0;
    } else {
        double big = 0.0, small = 1e100;
        auto take = [&](double v) {
            v = std::fabs(v);
            if (v == 0.0) return;
            big = std::max(big, v);
            small = std::min(small, v);
        };
        for (int32_t j = 0; j < d->num_vars; j++) take(d->lin.obj[j]);
        for (int32_t k = 0; k < d->num_qnzs; k++)
            if (d->quad.q_row[k] == d->quad.q_col[k]) take(d->quad.q_val[k]);
        if (big == 0.0 || (big < 10.0 && small > 0.1)) {
            w0 = 1.0;
        } else {
            // With big 4e4 and small 1, r is 200 and h is 0.005, which barrier lowers to 100 / 4e4
            // = 0.0025. A factor of 0.5 or more becomes 1, and below 0.001 it is fixed at 2^-10.
            const double r = std::sqrt(std::max(small, 1e-6) * big);
            if (r > 1.0) {
                double h = 1.0 / r;
                if (barrier && 100.0 / big < h) h = 100.0 / big;
                w0 = h < 0.001 ? std::ldexp(1.0, -10) : (h < 0.5 ? scale_pow2down(h) : 1.0);
            } else {
                // Small magnitudes are raised instead: big 0.04 and small 0.01 give r = 0.02 and h
                // = min(2500, 5) = 5. Up to 2 nothing is done, and above 1e4 the factor is 2^13.
                const double h = std::min(100.0 / big, 0.1 / r);
                w0 = h > 1e4 ? std::ldexp(1.0, 13) : (h > 2.0 ? scale_pow2down(h) : 1.0);
            }
        }
    }
    // Columns with a diagonal quadratic term get a fixed factor that
    // brings the term near 1.
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        const int32_t j = d->quad.q_row[k];
        if (j != d->quad.q_col[k] || j < 0 || j >= d->num_vars) continue;
        const double v = std::fabs(d->quad.q_val[k]) * w0;
        if (!(v > 0.0)) continue;
        // A column factor enters its diagonal term squared, hence the root: a term of 16 gives rho
        // 4 and passes on 0.25. s[j] is overwritten, not multiplied, and other columns keep the
        // caller's values.
        const double rho = std::sqrt(v);
        s[j] = rho < SCALE_FACTOR_MIN ? SCALE_FACTOR_MAX
                                      : scale_pow2down(1.0 / std::min(rho, SCALE_FACTOR_MAX));
    }
    return w0;
}

// Returns 1 after rescaling, with the factor in *w, or 0 with the model, t, s and *w untouched,
// since all tests run before the first of them is written. marked is overwritten either way when
// there are rows.
int scale_small_coefficients(ModelData *d, double inf, int32_t *marked, double *t, double *s,
                             double *w) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    if (m <= 0) return 0;
    for (int32_t i = 0; i < m; i++) marked[i] = 0;
    double a_rhs = 0.0, a_obj = 0.0, a_mat = 0.0;
    bool abandon = false;
    // A column with one entry in a row of tiny right-hand side marks the
    // row; every other column must have a tiny cost.
    for (int32_t j = 0; j < n && !abandon; j++) {
        if (d->matrix.col_len[j] == 1) {
            const int32_t i = d->matrix.row_ind[d->matrix.col_beg[j]];
            const double b = std::fabs(d->lin.rhs[i]);
            if (b < 0.01) {
                marked[i] = 1;
                a_rhs = std::max(a_rhs, b);
                continue;
            }
        }
        const double c = std::fabs(d->lin.obj[j]);
        if (c > 0.01) abandon = true;
        a_obj = std::max(a_obj, c);
    }
    auto marker = [&](int32_t j) {
        return d->matrix.col_len[j] == 1 && marked[d->matrix.row_ind[d->matrix.col_beg[j]]] != 0;
    };
    for (int32_t j = 0; j < n && !abandon; j++) {
        if (marker(j)) continue;
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j];
             p++) {
            if (!marked[d->matrix.row_ind[p]]) continue;
            const double v = std::fabs(d->matrix.coef[p]);
            if (v > 0.01) {
                abandon = true;
                break;
            }
            a_mat = std::max(a_mat, v);
        }
    }
    if (abandon || a_mat < 1e-13) return 0;
    // With a_obj 0, a_mat 0.004 and a_rhs 0.002, a is 0.002 and 500 is passed on. Below 1e-6 the
    // factor is fixed at 2^19.
    double a = std::max(a_obj, a_mat);
    if (a_rhs > 0.0 && a_rhs < a) a = a_rhs;
    const double f = a < 1e-6 ? std::ldexp(1.0, 19) : scale_pow2down(1.0 / a);
    for (int32_t j = 0; j < n; j++) {
        // A marking column keeps its coefficient: its row is multiplied by f and its variable is
        // replaced by f times itself, so the two cancel. Its cost and finite bounds change to
        // match.
        if (marker(j)) {
            s[j] /= f;
            d->lin.obj[j] /= f;
            if (d->lin.lb[j] > -inf) d->lin.lb[j] *= f;
            if (d->lin.ub[j] < inf) d->lin.ub[j] *= f;
            continue;
        }
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
            if (marked[d->matrix.row_ind[p]]) d->matrix.coef[p] *= f;
    }
    for (int32_t i = 0; i < m; i++) {
        if (!marked[i]) continue;
        t[i] *= f;
        if (finite_value(d->lin.rhs[i], inf)) d->lin.rhs[i] *= f;
        alt_rhs_scale(d, i, inf, f);
    }
    *w = f;
    return 1;
}

double scale_objective_factor(const ModelData *d, double code, double w0) {
    if (d->num_constrs == 0 || code == -3.0) return 1.0;
    if (d->num_qnzs > 0) return w0;
    if (code > 0.0) return scale_pow2down(1.0 / code);
    if (d->num_pwl_obj_vars > 0) return 1.0;
    double big, small;
    objective_extent(d, &big, &small);
    double a = big > 0.0 ? objective_reference(big, small) : 0.0;
    if (code == -2.0 && big >= 1e7) {
        // Decade histogram of the nonzero costs: a top group separated
        // from the rest by at least four empty decades is left out.
        int count[16] = {0};
        // Bin 0 holds costs below 1, bin k those from 10^(k-1) up to 10^k, and bin 15 those from
        // 1e14 on.
        for (int32_t j = 0; j < d->num_vars; j++) {
            const double c = std::fabs(d->lin.obj[j]);
            if (c == 0.0) continue;
            int b = 0;
            if (c >= 1.0) {
                b = 15;
                for (int k = 1; k <= 14; k++)
                    if (c < std::pow(10.0, k)) {
                        b = k;
                        break;
                    }
            }
            count[b]++;
        }
        int top = 15;
        while (top > 0 && count[top] == 0) top--;
        int gap = top - 1;
        while (gap >= 0 && count[gap] != 0) gap--;
        if (gap >= 0) {
            int below = gap;
            while (below >= 0 && count[below] == 0) below--;
            // Costs 5 and 2e8 fall in bins 1 and 9. Then gap is 8 and below is 1, so cap is 10 and
            // a becomes sqrt(10 * 5), about 7.1.
            if (below >= 0 && gap > below + 3) {
                const double cap = std::pow(10.0, below);
                a = std::sqrt(cap / small) > 1e4 ? 1e-4 * cap : std::sqrt(cap * small);
            }
        }
    }
    if (code < 0.0) {
        if (code == -2.0 || a == 0.0)
            return a == 0.0 || (a > 0.5 && a < 2.0) ? 1.0 : scale_pow2down(1.0 / a);
        return scale_pow2down(std::pow(big, code));
    }
    if (big == 0.0) return 1.0;
    // Code 0 ends here and does not shrink the costs: when all are 0.01, r is min(1e4, 10) = 10,
    // while costs of 1 give 0.1 and so factor 1.
    const double r = std::min(100.0 / big, 0.1 / std::sqrt(std::max(small, 1e-6) * big));
    if (r < 2.0) return 1.0;
    if (r > 1000.0) return std::ldexp(1.0, 9);
    return scale_pow2down(r);
}

void scale_rhs_factor(ModelData *d, double inf, double rhs_scale, double *t, double *s,
                      double *w) {
    // Replaces each variable by itself divided by p. Sides and bounds shrink by p while the matrix
    // coefficients stay, because the row factor 1 / p and the column factor p cancel.
    const double p = scale_pow2down(rhs_scale);
    if (p == 1.0) return;
    for (int32_t i = 0; i < d->num_constrs; i++) {
        t[i] /= p;
        if (finite_value(d->lin.rhs[i], inf)) d->lin.rhs[i] /= p;
        alt_rhs_scale(d, i, inf, 1.0 / p);
    }
    for (int32_t j = 0; j < d->num_vars; j++) {
        s[j] *= p;
        if (d->lin.lb[j] > -inf) d->lin.lb[j] /= p;
        if (d->lin.ub[j] < inf) d->lin.ub[j] /= p;
    }
    *w /= p;
}
