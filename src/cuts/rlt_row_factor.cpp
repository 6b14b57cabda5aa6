// The RLT cut of one linear row and one bound factor (rlt_cuts.h): the
// conditional strengthening under the factor column's fixing, the
// products with their linear replacements, and the violation test.
#include <algorithm>
#include <cmath>

#include "cuts/rlt_cuts.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

constexpr double kMarker = 1e-200;
constexpr double kEstimateLimit = 1e6;

bool is_binary(const RltWork *w, int32_t j) { return w->types[j] == 'B'; }

void acc_add(RltWork *w, int32_t j, double v) {
    double &a = w->acc[j];
    if (a == 0.0) w->touched[w->touched_count++] = j;
    a += v;
    if (a == 0.0) a = kMarker;
}

void acc_clear(RltWork *w, WorkCounter *work) {
    for (int32_t q = 0; q < w->touched_count; q++) w->acc[w->touched[q]] = 0.0;
    work_counter_charge(work, 2.0 * w->touched_count);
    w->touched_count = 0;
}

// The state of binary k against the marked cliques of g: -1 none, else
// 1 + 2 v + 4 w (w: k's negative literal, v: g's negative literal).
int32_t pair_state(RltWork *w, int32_t g, int32_t k, WorkCounter *work) {
    RltColumnState &c = w->columns;
    if (!w->marks_set) {
        for (int32_t q = 0; q < c.pair_listed_count; q++) c.pair_state[c.pair_listed[q]] = 0;
        work_counter_charge(work, 2.0 * c.pair_listed_count);
        c.pair_listed_count = 0;
        for (int t = 0; t < 2; t++) {
            const CliqueTable *table = w->search->parts.cliques[t];
            if (table != nullptr && table->count > 0)
                clique_table_query(table, g, 1, 1, 1, w->clique_marks[t].data(), work);
        }
        w->marks_set = 1;
    }
    if (c.pair_state[k] != 0) return c.pair_state[k];
    int32_t state = -1;
    for (int t = 0; t < 2 && state < 0; t++) {
        const CliqueTable *table = w->search->parts.cliques[t];
        if (table == nullptr || table->count == 0) continue;
        int32_t sign = -1, which = -1;
        if (clique_table_literal_in_marked(table, w->clique_marks[t].data(), k, 1, 1, &sign, &which,
                                           work))
            state = 1 + 2 * sign + 4 * which;
    }
    c.pair_state[k] = state;
    c.pair_listed[c.pair_listed_count++] = k;
    return state;
}

// The secant x^2 >= m x + n of an integer column through two consecutive
// integers around the point.
void integer_secant(double xg, double l, double u, double *m, double *n) {
    double Q;
    if (xg - std::floor(xg + 1e-10) > 1e-10) {
        Q = std::floor(xg);
    } else {
        const double rho = std::floor(xg + 0.5);
        Q = xg < 0.5 * (l + u) ? rho : rho - 1.0;
    }
    double P = Q + 1.0;
    if (Q < l) {
        Q += 1.0;
        P += 1.0;
    } else if (P > u) {
        Q -= 1.0;
        P -= 1.0;
    }
    *m = P + Q;
    *n = -P * Q;
}

// Rewrites the row (already times mu, '<' reading) under the fixing of
// binary g that the factor leaves.  *replaced is 1 when the derived row
// replaced it.
int strengthen_row(RltWork *w, int32_t g, double alpha, int32_t *len, int32_t *cols,
                   double *vals, double *rhs, int *replaced, WorkCounter *work) {
    *replaced = 0;
    RltStrengthening &s = w->strengthen;
    if (s.dead) return 0;
    if (s.domain == nullptr) {
        NodeDomainOptions options;
        options.keep_trail = 1;
        options.level = 2;
        options.with_cut_rows = 1;
        const int rc = domain_create(w->env, w->search, w->lb, w->ub, &options, &s.domain, work);
        if (rc != 0 || s.domain == nullptr) {
            domain_free(w->env, &s.domain);
            return ERR_OUT_OF_MEMORY;
        }
    }
    if (s.domain->state.infeasible) {
        s.dead = 1;
        return 0;
    }
    const char sense = alpha > 0.0 ? '>' : '<';
    if (s.fixed_column != g || s.fixed_sense != sense) {
        if (s.fixed_column >= 0) domain_undo(s.domain, work);
        s.fixed_column = g;
        s.fixed_sense = sense;
        if (domain_change_bound(s.domain, g, sense, sense == '>' ? 1.0 : 0.0, work) != 0) {
            s.dead = 1;
            return 0;
        }
    }
    int32_t l = *len;
    double r = *rhs;
    int32_t *dc = w->cut_cols.data();
    double *dv = w->cut_vals.data();
    std::copy(cols, cols + l, dc);
    std::copy(vals, vals + l, dv);
    int changed = 0;
    DerivedRow derived{.len = l, .ind = dc, .val = dv, .rhs = r,
                       .lb = domain_lower_bounds(s.domain), .ub = domain_upper_bounds(s.domain),
                       .vtype = w->types};
    KSM_TRY(derive_cut_from_row(w->env, &derived, 0, CUT_DERIVE_FULL, &changed, work));
    l = derived.len;
    r = derived.rhs;
    if (changed && l > 0) {
        std::copy(dc, dc + l, cols);
        std::copy(dv, dv + l, vals);
        *len = l;
        *rhs = r;
        *replaced = 1;
    }
    return 0;
}

// Adds the product of the factor with the term c x_k of the row to the
// accumulator, with *rhs and *sense: exact for binaries whose pair state
// is known and for the square of a binary, through a product relation
// where one holds, else by an estimator over the node's bounds.  *failed
// when an estimator needs an infinite bound.
int rlt_add_product(RltWork *w, const RltFactor *factor, int32_t k, double c, double *rhs,
                    char *sense, bool *failed, WorkCounter *work) {
    const int32_t g = factor->g;
    const double alpha = factor->alpha;
    const double beta = factor->beta;
    const double *lb = w->lb, *ub = w->ub, *x = w->x;
    const double gamma = c * alpha;
    if (k == g && is_binary(w, g)) {
        acc_add(w, g, c * (alpha + beta));
        return 0;
    }
    if (k != g && is_binary(w, k) && is_binary(w, g)) {
        const int32_t state = pair_state(w, g, k, work);
        if (state > 0) {
            const int32_t v = ((state - 1) >> 1) & 1, neg_k = ((state - 1) >> 2) & 1;
            if (!neg_k && !v) {  // x_k + x_g <= 1: x_k x_g = 0
                acc_add(w, k, c * beta);
            } else if (!neg_k && v) {  // x_k <= x_g: x_k x_g = x_k
                acc_add(w, k, c * (alpha + beta));
            } else if (neg_k && !v) {  // x_g <= x_k: x_k x_g = x_g
                acc_add(w, k, c * beta);
                acc_add(w, g, gamma);
            } else {  // x_k + x_g >= 1: x_k x_g = x_k + x_g - 1
                acc_add(w, k, c * (alpha + beta));
                acc_add(w, g, gamma);
                *rhs += gamma;
            }
            return 0;
        }
    }
    // A lower estimate of the product when gamma > 0, else an upper one.
    const char direction = gamma > 0.0 ? '>' : '<';
    double value = 0.0;
    const int32_t id = rlt_best_product_relation(w, k, g, direction, &value, work);
    if (k == g && (id < 0 || (gamma > 0.0 && value < -1e-6))) {
        if (gamma > 0.0) {
            double m = 0.0, n = 0.0;
            if (w->types[g] == 'C') {
                m = 2.0 * x[g];
                n = -x[g] * x[g];
            } else {
                integer_secant(x[g], lb[g], ub[g], &m, &n);
            }
            acc_add(w, g, c * (alpha * m + beta));
            *rhs -= gamma * n;
        } else {
            if (std::fabs(lb[g]) >= kEstimateLimit || std::fabs(ub[g]) >= kEstimateLimit) {
                *failed = true;
                return 0;
            }
            acc_add(w, g, c * ((lb[g] + ub[g]) * alpha + beta));
            *rhs += gamma * lb[g] * ub[g];
        }
        *sense = '<';
    } else if (id < 0) {
        // McCormick estimators over the node's bounds of k and g.
        if (gamma > 0.0) {
            const double A = ub[k] * x[g] + (x[k] - ub[k]) * ub[g];
            const double B = lb[k] * x[g] + (x[k] - lb[k]) * lb[g];
            if (A <= B) {
                if (lb[k] <= -kEstimateLimit || lb[g] <= -kEstimateLimit) {
                    *failed = true;
                    return 0;
                }
                acc_add(w, g, gamma * lb[k]);
                acc_add(w, k, c * (lb[g] * alpha + beta));
                *rhs += gamma * lb[k] * lb[g];
            } else {
                if (ub[k] >= kEstimateLimit || ub[g] >= kEstimateLimit) {
                    *failed = true;
                    return 0;
                }
                acc_add(w, g, gamma * ub[k]);
                acc_add(w, k, c * (ub[g] * alpha + beta));
                *rhs += gamma * ub[k] * ub[g];
            }
        } else {
            const double C = ub[k] * x[g] + (x[k] - ub[k]) * lb[g];
            const double D = lb[k] * x[g] + (x[k] - lb[k]) * ub[g];
            if (C <= D) {
                if (ub[k] >= kEstimateLimit || lb[g] <= -kEstimateLimit) {
                    *failed = true;
                    return 0;
                }
                acc_add(w, g, gamma * ub[k]);
                acc_add(w, k, c * (lb[g] * alpha + beta));
                *rhs += gamma * ub[k] * lb[g];
            } else {
                if (lb[k] <= -kEstimateLimit || ub[g] >= kEstimateLimit) {
                    *failed = true;
                    return 0;
                }
                acc_add(w, g, gamma * lb[k]);
                acc_add(w, k, c * (ub[g] * alpha + beta));
                *rhs += gamma * lb[k] * ub[g];
            }
        }
        *sense = '<';
    } else {
        RltRelation rel;
        KSM_TRY(rlt_product_relation(w, id, &rel, work));
        for (int32_t t = 0; t < rel.len; t++) acc_add(w, rel.cols[t], gamma * rel.coefs[t]);
        acc_add(w, k, c * beta);
        *rhs -= gamma * rel.constant;
        work_counter_charge(work, 3.0 * rel.len);
        if (rel.sense != '=') *sense = '<';
    }
    return 0;
}

}  // namespace

int rlt_row_times_factor(RltWork *w, const RltFactor *factor, const RltRowRead *source,
                         int strengthen, int *found, WorkCounter *work) {
    const int32_t g = factor->g;
    const double alpha = factor->alpha;
    const double beta = factor->beta;
    int32_t row = source->row;
    int32_t len = source->len;
    const int32_t *cols = source->cols;
    const double *vals = source->vals;
    char sense = source->sense;
    double b = source->b;
    double mu = source->mu;
    if (found != nullptr) *found = 0;
    const double *lb = w->lb, *ub = w->ub, *x = w->x;
    // The row with the strengthening applied, in the scratch row when it
    // was rewritten.
    if (strengthen && found == nullptr && is_binary(w, g)) {
        int32_t *sc = w->row_cols.data();
        double *sv = w->row_vals.data();
        if (sc != cols) std::copy(cols, cols + len, sc);
        for (int32_t k = 0; k < len; k++) sv[k] = mu * vals[k];
        double rhs = mu * b;
        int32_t l = len;
        int replaced = 0;
        KSM_TRY(strengthen_row(w, g, alpha, &l, sc, sv, &rhs, &replaced, work));
        if (replaced) {
            cols = sc;
            vals = sv;
            len = l;
            b = rhs;
            mu = 1.0;
            sense = '<';
        } else {
            // Back to the row as given (the scratch row may be the input).
            for (int32_t k = 0; k < len; k++) sv[k] = mu * sv[k];
        }
    }
    bool failed = false;
    acc_add(w, g, -mu * b * alpha);
    double rhs = mu * b * beta;
    for (int32_t q = 0; q < len && !failed; q++)
        KSM_TRY(rlt_add_product(w, factor, cols[q], mu * vals[q], &rhs, &sense, &failed, work));
    work_counter_charge(work, 3.0 * w->touched_count + 7.0 * len);
    if (failed) {
        acc_clear(w, work);
        return 0;
    }
    // The kept coefficients, the activity and the magnitudes.
    int32_t *cc = w->cut_cols.data();
    double *cv = w->cut_vals.data();
    int32_t n = 0;
    double activity = 0.0, smallest = 1e300, largest = 0.0;
    for (int32_t q = 0; q < w->touched_count; q++) {
        const int32_t j = w->touched[q];
        const double v = w->acc[j];
        w->acc[j] = 0.0;
        if (std::fabs(v) <= 1e-13) continue;
        cc[n] = j;
        cv[n] = v;
        n++;
        activity += v * x[j];
        smallest = std::min(smallest, std::fabs(v));
        largest = std::max(largest, std::fabs(v));
    }
    work_counter_charge(work, 4.0 * w->touched_count);
    w->touched_count = 0;
    if (n > 0 && largest > 1e8 * smallest) {
        drop_tiny_coefficients(lb, ub, &n, &rhs, cc, cv, 1e-8 * largest);
        sense = '<';
        activity = 0.0;
        for (int32_t q = 0; q < n; q++) activity += cv[q] * x[cc[q]];
    }
    if (n == 0 || !(activity - rhs > 0.001)) return 0;
    if (row_violation_test(n, cc, cv, sense, rhs, ub, lb, x, 0.001, 1e-6) == 0) return 0;
    if (found != nullptr) {
        *found = 1;
        return 0;
    }
    const CutOffer offer{.len = n, .ind = cc, .val = cv, .sense = sense, .rhs = rhs,
                         .type = CUT_RLT, .rank = 1};
    KSM_TRY(cut_pool_add_new(w->search, &offer, 1.0, &w->pool, work));
    if (row >= 0) w->rows.cut_count[row]++;
    return 0;
}
