// Classification of small structures of a quadratic part and the tests on
// product terms, two-term forms and switch products (see q_structure.h).
#include "presolve/quadratic/q_structure.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double INF = 1e30;

void swap_terms(int32_t *rows, int32_t *cols, double *vals, int32_t p, int32_t q) {
    std::swap(rows[p], rows[q]);
    std::swap(cols[p], cols[q]);
    std::swap(vals[p], vals[q]);
}

// Puts terms 0 .. n-1 in the order row <= column.
void order_term_vars(int32_t n, int32_t *rows, int32_t *cols) {
    for (int32_t k = 0; k < n; ++k)
        if (rows[k] > cols[k]) std::swap(rows[k], cols[k]);
}

// The star test on the n structured terms: the first term has a hub of
// count n and a partner of count 1, every further term is the hub times a
// variable of count 1.  Writes the hub into the row slots; 1 on success.
int is_star(int32_t n, int32_t *rows, int32_t *cols, const int32_t *occ) {
    // For 2 x y + 3 z x with n = 2 the counts are x 2, y 1 and z 1, so x is the hub and the second
    // term ends as x z.
    int32_t hub;
    if (occ[rows[0]] == n && occ[cols[0]] == 1) {
        hub = rows[0];
    } else if (occ[cols[0]] == n && occ[rows[0]] == 1) {
        hub = cols[0];
    } else {
        return 0;
    }
    for (int32_t k = 0; k < n; ++k) {
        int32_t other;
        if (rows[k] == hub) {
            other = cols[k];
        } else if (cols[k] == hub) {
            other = rows[k];
        } else {
            return 0;
        }
        // A square of the hub also raises the hub's count: x y, x z, x^2 gives x the count 3 = n
        // and passes the first test, so it is rejected here.
        if (other == hub || occ[other] != 1) return 0;
    }
    for (int32_t k = 0; k < n; ++k) {
        if (rows[k] != hub) std::swap(rows[k], cols[k]);
    }
    return 1;
}

}  // namespace

int qterms_classify(int strict, int32_t count, int32_t *rows, int32_t *cols, double *vals,
                    int32_t *occ, int32_t *usage, int32_t *structured_count,
                    int32_t *isolated_pos, int32_t *kind) {
    for (int32_t k = 0; k < count; ++k) {
        occ[rows[k]] += 1;
        // A square counts once for its variable, so a count of 1 means the variable occurs in this
        // one term, as a square or as a factor.
        if (cols[k] != rows[k]) occ[cols[k]] += 1;
    }

    // Isolated terms go to the back: the nonconvex one at the first slot
    // freed, the convex squares at the slots freed after it.
    int failed = 0;
    int32_t iso = -1;
    int32_t end = count;
    int32_t neg_squares = 0;
    int32_t half_isolated = 0;
    int32_t pos = 0;
    while (pos < end) {
        const int32_t r = rows[pos];
        const int32_t c = cols[pos];
        if (occ[r] == 1 && occ[c] == 1) {
            if (r != c || vals[pos] < 0) {
                if (iso >= 0) {
                    failed = 1;
                    break;
                }
                iso = end - 1;
            }
            if (r == c && usage != nullptr) usage[r] += 1;
            // The term swapped in from the back has not been looked at yet, so pos stays where it
            // is.
            swap_terms(rows, cols, vals, pos, end - 1);
            --end;
            continue;
        }
        if (r == c) {
            if (vals[pos] < 0) ++neg_squares;
        } else if ((occ[r] == 1) != (occ[c] == 1)) {
            ++half_isolated;
        }
        ++pos;
    }
    const int32_t ns = end;

    int32_t found = QTERMS_GENERAL;
    if (!failed) {
        const int nonconvex_kept = neg_squares > 0 || half_isolated > 0;
        // At most one may hold: a nonconvex structured term, a strict caller, an isolated
        // nonconvex term. An isolated negative square next to x y + y^2 fails here.
        if (int(nonconvex_kept) + int(strict == 1) + int(iso >= 0) > 1) failed = 1;
    }
    if (!failed) {
        int star_test = 1;
        if (ns == 3 && occ[rows[0]] == 2 && occ[cols[0]] == 2 && occ[rows[1]] == 2 &&
            occ[cols[1]] == 2 && occ[rows[2]] == 2 && occ[cols[2]] == 2) {
            const int32_t products = int32_t(rows[0] != cols[0]) + int32_t(rows[1] != cols[1]) +
                                     int32_t(rows[2] != cols[2]);
            if (products == 1) {
                for (int32_t k = 1; k < 3; ++k)
                    if (rows[k] != cols[k]) swap_terms(rows, cols, vals, 0, k);
                // The smaller square coefficient goes to slot 1; two_variable_form relies on a <=
                // c when it takes a as the negative coefficient.
                if (vals[2] < vals[1]) swap_terms(rows, cols, vals, 1, 2);
                const double a = vals[1];
                const double b = vals[0];
                const double c = vals[2];
                // x^2 + 3 x y + 2 y^2 has 9 > 8 and is indefinite. The factor slightly above 4
                // keeps a perfect square such as x^2 + 2 x y + y^2 out of this kind.
                if (b * b > 4.0000000001 * a * c) {
                    found = QTERMS_TWO_VAR;
                    star_test = 0;
                }
            } else if (products == 3 && count == 3) {
                if (vals[1] * vals[0] * vals[2] < 0) {
                    found = QTERMS_TRIANGLE;
                    star_test = 0;
                }
            }
        } else if (ns == 2) {
            const int first_product = rows[0] != cols[0];
            const int second_product = rows[1] != cols[1];
            // A product and a square, the product in front.  (Two products
            // may form a star; two squares form no structure.)
            if (first_product != second_product) {
                if (second_product) swap_terms(rows, cols, vals, 0, 1);
                found = QTERMS_TWO_VAR;
                star_test = 0;
            }
        }
        if (star_test) {
            if (iso < 0 && ns >= 2 && is_star(ns, rows, cols, occ)) {
                found = QTERMS_STAR;
            } else if (ns > 2 && (neg_squares > 0 || half_isolated > 0)) {
                failed = 1;
            }
        }
    }
    if (!failed && iso >= 0) {
        // With two structured terms and the isolated one at position 4, it trades places with the
        // convex square at position 2.
        swap_terms(rows, cols, vals, iso, ns);
        iso = ns;
        found = rows[ns] == cols[ns] ? QTERMS_ISOLATED_SQUARE : QTERMS_ISOLATED_PRODUCT;
    }

    // This runs after a failure too, because occ must be zero for the next call; the swaps only
    // reordered terms, so every touched entry is reached.
    for (int32_t k = 0; k < count; ++k) {
        occ[rows[k]] = 0;
        occ[cols[k]] = 0;
    }
    if (failed) {
        order_term_vars(ns, rows, cols);
        return 1;
    }
    *structured_count = ns;
    *isolated_pos = iso;
    *kind = found;
    return 0;
}

// Factor i is tested before factor j and the first known sign decides, so at most one bound moves.
// With q = 2, tol = 1e-6, lb_i = 1 and ub_j = 5, ub_j becomes 0.
int bilinear_sign_test(int32_t i, int32_t j, double q, double *lb, double *ub, double tol,
                       int fix) {
    if (q > 0) {
        if (lb[i] >= tol) {
            if (fix && ub[j] > 0) ub[j] = 0;
        } else if (ub[i] <= -tol) {
            if (fix && lb[j] < 0) lb[j] = 0;
        } else if (lb[j] >= tol) {
            if (fix && ub[i] > 0) ub[i] = 0;
        } else if (ub[j] <= -tol) {
            if (fix && lb[i] < 0) lb[i] = 0;
        } else {
            // No sign is known beyond tol. The result is 0 when x_i - x_j cannot change sign,
            // which two_variable_form needs for its cone head: [0, 4] and [-3, 0] give 0, [-1, 1]
            // twice gives 1.
            return lb[i] < ub[j] && lb[j] < ub[i] ? 1 : 0;
        }
        return 0;
    }
    if (lb[i] >= tol) {
        if (fix && lb[j] < 0) lb[j] = 0;
    } else if (ub[i] <= -tol) {
        if (fix && ub[j] > 0) ub[j] = 0;
    } else if (lb[j] >= tol) {
        if (fix && lb[i] < 0) lb[i] = 0;
    } else if (ub[j] <= -tol) {
        if (fix && ub[i] > 0) ub[i] = 0;
    } else {
        // The sum replaces the difference here: in x y = ((x + y)^2 - (x - y)^2) / 4 a negative q
        // swaps the roles of the two squares.
        return lb[i] + lb[j] < 0 && 0 < ub[i] + ub[j] ? 1 : 0;
    }
    return 0;
}

void two_term_range(double a, double b, const double *lb, const double *ub, double *lo,
                    double *hi) {
    const double coef[2] = {a, b};
    double l = 0;
    double h = 0;
    for (int k = 0; k < 2; ++k) {
        const double q = coef[k];
        // Skipped before the bounds are read, so that a negligible coefficient on an unbounded
        // variable does not make the range infinite.
        if (std::fabs(q) < 1e-13) continue;
        // A negative coefficient takes its least value at the upper bound: 2 x - y with x in [0,
        // 3] and y in [1, 4] gives [-4, 5].
        const double for_lo = q > 0 ? lb[k] : ub[k];
        const double for_hi = q > 0 ? ub[k] : lb[k];
        if (l > -INF) l = std::fabs(for_lo) >= INF ? -INF : l + q * for_lo;
        if (h < INF) h = std::fabs(for_hi) >= INF ? INF : h + q * for_hi;
    }
    *lo = l;
    *hi = h;
}

int qconstr_is_switch_product(int32_t num_lin, int32_t *lin_ind, double *lin_val, int32_t num_q,
                              const int32_t *q_row, const int32_t *q_col, const double *q_val,
                              double rhs, const double *lb, const double *ub) {
    if (num_q != 1 || num_lin != 2) return 0;
    if (q_row[0] == q_col[0] && q_val[0] >= -1e-10) return 0;
    if (std::fabs(rhs) > 1e-10) return -1;
    // This swap stays in the caller's arrays even when a later test returns -1.
    if (std::fabs(lin_val[0] - 1) > 1e-10) {
        if (std::fabs(lin_val[1] - 1) > 1e-10) return -1;
        std::swap(lin_ind[0], lin_ind[1]);
        std::swap(lin_val[0], lin_val[1]);
    }
    const int32_t a = lin_ind[0];
    const int32_t b = lin_ind[1];
    const double c = lin_val[1];
    if (std::fabs(q_val[0] + c) > 1e-10) return -1;
    // The quadratic term must be stored with the smaller index in the row slot: (5, 2) gives -1
    // where (2, 5) could match.
    if (q_row[0] != std::min(a, b) || q_col[0] != std::max(a, b) || a == b) return -1;
    if (lb[a] < -1e-10) return -1;
    // Both cases make t = -c x_b non-negative up to the tolerance; the left side is then x_a (1 +
    // t) - t.
    if (c < 0 ? lb[b] < -1e-10 : ub[b] > 1e-10) return -1;
    return 1;
}

// A mark is 2 for a variable with a square, 1 for one in products only, 3 once its zero square is
// appended. The terms x y, x^2, y z gain (y, y, 0) and (z, z, 0), so the count goes from 3 to 5.
int32_t qterms_add_zero_diagonals(int32_t *count, int32_t *rows, int32_t *cols, double *vals,
                                  int32_t *marks) {
    const int32_t n = *count;
    for (int32_t k = 0; k < n; ++k) {
        if (rows[k] == cols[k]) marks[rows[k]] = 2;
    }
    // All squares must be marked before this pass, since a square may stand behind the product
    // that uses its variable.
    for (int32_t k = 0; k < n; ++k) {
        if (rows[k] == cols[k]) continue;
        if (marks[rows[k]] == 0) marks[rows[k]] = 1;
        if (marks[cols[k]] == 0) marks[cols[k]] = 1;
    }
    int32_t m = n;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t v[2] = {rows[k], cols[k]};
        for (int32_t e = 0; e < 2; ++e) {
            if (marks[v[e]] != 1) continue;
            rows[m] = v[e];
            cols[m] = v[e];
            vals[m] = 0;
            ++m;
            marks[v[e]] = 3;
        }
    }
    // The appended squares name variables of the first n terms, so walking those clears every
    // mark.
    for (int32_t k = 0; k < n; ++k) {
        marks[rows[k]] = 0;
        marks[cols[k]] = 0;
    }
    *count = m;
    return n;
}
