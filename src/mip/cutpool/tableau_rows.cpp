// Tableau rows from rows of the basis inverse, and the Gomory coefficient
// functions.
#include "cuts/tableau_rows.h"

#include <cmath>

#include "runtime/work.h"

namespace {

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

void note_multiplier(double f, double *lo, double *hi) {
    const double a = std::fabs(f);
    if (a < *lo) *lo = a;
    if (a > *hi) *hi = a;
}

// value += f * row i over a dense array.
void add_row_dense(double f, int32_t i, const int64_t *beg, const int32_t *len,
                   const int32_t *ind, const double *val, double *out, double *units) {
    const int64_t b = beg[i];
    const int32_t l = len[i];
    for (int32_t e = 0; e < l; e++) out[ind[b + e]] += f * val[b + e];
    *units += 3.0 * l;
}

// The same into the marked accumulator, appending new positions to list.
void add_row_sparse(double f, int32_t i, const int64_t *beg, const int32_t *len,
                    const int32_t *ind, const double *val, double *acc, int32_t *marks,
                    int32_t *list, int32_t *count, double *units) {
    const int64_t b = beg[i];
    const int32_t l = len[i];
    for (int32_t e = 0; e < l; e++) {
        const int32_t k = ind[b + e];
        if (marks[k] != 0) {
            acc[k] += f * val[b + e];
        } else {
            marks[k] = 1;
            list[(*count)++] = k;
            acc[k] = f * val[b + e];
        }
    }
    *units += 4.0 * l;
}

}  // namespace

void gomory_tableau_row(double tol, int dense, int32_t m, int32_t n, double *acc, int32_t *marks,
                        const int64_t *row_beg, const int32_t *row_len, const int32_t *row_ind,
                        const double *row_val, const KSMsvec *binv_row, TableauRow *out,
                        const int32_t *subst, int subst_on, const int32_t *vub_partner,
                        const double *vub_factor, double *min_mult, double *max_mult,
                        WorkCounter *work) {
    double lo = 1e100;
    double hi = 0.0;
    double units = 0.0;
    const int32_t total = n + m;
    const bool use_subst = subst_on != 0 && subst != nullptr;
    if (dense != 0) {
        double *v = out->val;
        for (int32_t k = 0; k < total; k++) v[k] = 0.0;
        units += total;
        if (binv_row->count < 0) {
            for (int32_t i = 0; i < m; i++) {
                const double f = binv_row->value[i];
                if (std::fabs(f) <= tol) continue;
                note_multiplier(f, &lo, &hi);
                add_row_dense(f, i, row_beg, row_len, row_ind, row_val, v, &units);
            }
            units += m;
        } else {
            for (int32_t e = 0; e < binv_row->count; e++) {
                const double f = binv_row->value[e];
                note_multiplier(f, &lo, &hi);
                add_row_dense(f, binv_row->index[e], row_beg, row_len, row_ind, row_val, v,
                              &units);
            }
        }
        out->count = -1;
        if (use_subst) {
            // In column order; a later column sees what earlier eliminations
            // did to it.
            for (int32_t j = 0; j < n; j++) {
                const double f = v[j];
                const int32_t code = subst[j];
                if (std::fabs(f) < tol || code == -1 || code == -2) continue;
                if (code >= 0) {
                    note_multiplier(f, &lo, &hi);
                    add_row_dense(-f, code, row_beg, row_len, row_ind, row_val, v, &units);
                } else {
                    note_multiplier(f, &lo, &hi);
                    add_row_dense(f, -3 - code, row_beg, row_len, row_ind, row_val, v, &units);
                }
            }
            units += 3.0 * n;
        }
        if (vub_partner != nullptr) {
            for (int32_t k = 0; k < total; k++) {
                const int32_t y = vub_partner[k];
                if (y < 0 || std::fabs(v[k]) < tol) continue;
                v[y] += v[k] * vub_factor[k];
                v[k] = -v[k];
            }
            units += 3.0 * total;
        }
    } else {
        // The result's index array serves as the list of touched positions;
        // compaction below only moves entries forward in it.
        int32_t *list = out->ind;
        int32_t count = 0;
        if (binv_row->count < 0) {
            for (int32_t i = 0; i < m; i++) {
                const double f = binv_row->value[i];
                if (std::fabs(f) <= tol) continue;
                note_multiplier(f, &lo, &hi);
                add_row_sparse(f, i, row_beg, row_len, row_ind, row_val, acc, marks, list, &count,
                               &units);
            }
        } else {
            for (int32_t e = 0; e < binv_row->count; e++) {
                const double f = binv_row->value[e];
                note_multiplier(f, &lo, &hi);
                add_row_sparse(f, binv_row->index[e], row_beg, row_len, row_ind, row_val, acc,
                               marks, list, &count, &units);
            }
        }
        if (use_subst) {
            // Positions reached only through an elimination are not
            // themselves eliminated.
            const int32_t first = count;
            for (int32_t p = 0; p < first; p++) {
                const int32_t j = list[p];
                if (j >= n) continue;
                const double f = acc[j];
                const int32_t code = subst[j];
                if (std::fabs(f) < tol || code == -1 || code == -2) continue;
                note_multiplier(f, &lo, &hi);
                if (code >= 0)
                    add_row_sparse(-f, code, row_beg, row_len, row_ind, row_val, acc, marks, list,
                                   &count, &units);
                else
                    add_row_sparse(f, -3 - code, row_beg, row_len, row_ind, row_val, acc, marks,
                                   list, &count, &units);
            }
            units += 3.0 * first;
        }
        if (vub_partner != nullptr) {
            const int32_t first = count;
            for (int32_t p = 0; p < first; p++) {
                const int32_t k = list[p];
                const int32_t y = vub_partner[k];
                if (y < 0 || std::fabs(acc[k]) < tol) continue;
                const double moved = acc[k] * vub_factor[k];
                if (marks[y] != 0) {
                    acc[y] += moved;
                } else {
                    marks[y] = 1;
                    list[count++] = y;
                    acc[y] = moved;
                }
                acc[k] = -acc[k];
            }
            units += 3.0 * first;
        }
        int32_t kept = 0;
        for (int32_t p = 0; p < count; p++) {
            const int32_t k = list[p];
            marks[k] = 0;
            if (std::fabs(acc[k]) > tol) {
                out->ind[kept] = k;
                out->val[kept] = acc[k];
                kept++;
            }
        }
        units += 4.0 * count;
        out->count = kept;
    }
    charge(work, units);
    if (min_mult != nullptr) *min_mult = lo;
    if (max_mult != nullptr) *max_mult = hi;
}

double gomory_gmi_coef(double v, double f0) {
    const double f = v - std::floor(v);
    return f < f0 ? f / f0 : (1.0 - f) / (1.0 - f0);
}

double gomory_stepped_coef(double v, double f0) {
    const double eps = 2.220446049250313e-16;
    const double f = v - std::floor(v + eps);
    if (f <= f0 + eps) return f / f0;
    const double k = std::trunc(1.0 / f0);
    const double p = std::trunc(k * (f - f0) / (1.0 - f0));
    const double q = std::trunc((k + 1.0) * (f - f0) / (1.0 - f0));
    const double g = (f - (p + 1.0) / (k + 1.0)) / f0;
    const double w = 10000.0 / (k + 1.0) - 1.0;
    if (p == q) return std::fmax(g, 1.0 - p / k + w * (f0 - f + (1.0 - f0) * p / k) / f0);
    return std::fmin(g, (k - 1.0 - p) / k + w * (f0 - f + (p + 1.0) * (1.0 - f0) / k) / f0);
}

const GomoryCoefFunction gomory_coef_functions[2] = {gomory_gmi_coef, gomory_stepped_coef};
