// The scaling methods: row and column factors of the LP data.
//
// Method 1: one row pass and one column pass.  Method 2: geometric-mean
// passes (for large barrier models).  Method 3: alternating row and column
// passes that move each factor by at most a factor of 2 per pass.  Methods
// 4 and 5: iterative equilibration (5 rounds to powers of two).  Every
// pass is one sweep over the column-wise matrix; row quantities are
// scattered from the column sweep.
#include <algorithm>
#include <cmath>

#include "model/coef_stats.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_scaling.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// Chooses a scaling method for an LP matrix, computes a factor t per row and s per column, and
// multiplies them into the matrix values. scale_run_method decides and dispatches; several methods
// share two sweeps, one measuring the rows under the column factors and one updating the column
// factors under the row factors. In the column sweep a negative s[j] marks a factor that may still
// move, with its magnitude as the current value, while a positive one is fixed. The signs must
// survive until the last column pass, because scale_finish strips them before it writes the
// matrix.
int64_t col_end(const ScaleMatrix *a, int32_t j) { return a->beg[j] + a->len[j]; }

// Row target of a row maximum g > 0.
double row_target(double g) { return g > 0.5 && g < 2.0 ? 1.0 : scale_pow2down(1.0 / g); }

// Method 1.
void scale_method_one(const ScaleMatrix *a, double *t, double *s, double *row_work) {
    scale_row_extents(a, s, nullptr, row_work, a->inf, 1e100);
    for (int32_t i = 0; i < a->m; i++) {
        const double g = row_work[i];
        if (g <= 0.0) continue;
        // The row maximum leaves t out, so the target is a complete factor and not a correction; a
        // row maximum of 4 gives 0.25.
        t[i] = std::clamp(row_target(g), 1e-100 * t[i], 1e100 * t[i]);
    }
    scale_column_pass(a, t, s, 1e100, 0, nullptr);
    scale_finish(a, t, s, 1);
}

// Method 3.
void scale_method_three(const ScaleMatrix *a, double *t, double *s, double *row_work) {
    scale_column_pass(a, t, s, 2.0, 1, nullptr);
    int k = 1;
    while (true) {
        int changed = 0;
        scale_row_extents(a, s, nullptr, row_work, a->inf, 1e8);
        const double limit = k == 9 ? 1e100 : 2.0;
        for (int32_t i = 0; i < a->m; i++) {
            const double g = row_work[i];
            if (g <= 0.0) continue;
            const double target = row_target(g);
            if (target > t[i] * limit) {
                t[i] *= limit;
                // Only a step cut short by the limit counts as a change: with a row maximum
                // staying at 64, t[i] goes from 1 to 1/32 in five rounds and reaches 1/64 in the
                // sixth without setting changed.
                changed = 1;
            } else if (target < t[i] / limit) {
                t[i] /= limit;
                changed = 1;
            } else {
                t[i] = target;
            }
        }
        scale_column_pass(a, t, s, limit, k < 3 ? 1 : 0, &changed);
        if (changed) {
            // k rises on every repeat and round 9 lifts the step limit, so there are at most nine
            // rounds.
            if (k >= 9) break;
            k++;
            continue;
        }
        if (k < 3) {
            int extra = 0;
            // Rounds 1 and 2 mix the variable bounds into the column factors. If they settle that
            // early, one more pass recomputes the factors from the entries alone, and if that pass
            // had to cut a step, the rounds go on from 4 without bounds.
            scale_column_pass(a, t, s, 2.0, 0, &extra);
            if (!extra) break;
            k = 4;
            continue;
        }
        break;
    }
    scale_finish(a, t, s, 1);
}

// Largest of 0, -l_j over finite lower bounds and u_j over finite upper
// bounds.
double largest_bound(const ScaleMatrix *a) {
    double b = 0.0;
    for (int32_t j = 0; j < a->n; j++) {
        if (a->lb[j] > -a->inf) b = std::max(b, -a->lb[j]);
        if (a->ub[j] < a->inf) b = std::max(b, a->ub[j]);
    }
    return b;
}

// The effective method: Method, with -1 read as barrier for QP and pure
// QCP models.
int effective_method(const Model *model) {
    const int method = model->env->pv.Method;
    if (method == -1 && (model_is_qp(model) || model_is_pure_qcp(model))) return 2;
    return method;
}

}  // namespace

// Gives the largest power of two not above a finite positive v: 5 is 0.625 * 2^3, so e is 3 and
// the result 4, while 0.25 comes back unchanged. Zero, negative and NaN input give the neutral
// factor 1. Infinity is caught first because frexp leaves its exponent unspecified.
double scale_pow2down(double v) {
    if (!(v > 0.0)) return 1.0;
    if (std::isinf(v)) return SCALE_FACTOR_MAX;
    int e = 0;
    std::frexp(v, &e);  // v = f 2^e with 0.5 <= f < 1
    return std::ldexp(1.0, e - 1);
}

double scale_clamp(double v) { return std::clamp(v, SCALE_FACTOR_MIN, SCALE_FACTOR_MAX); }

// A row without nonzeros ends with row_max 0 and row_min at limit, so callers test the maximum
// before they use the minimum.
void scale_row_extents(const ScaleMatrix *a, const double *s, double *row_min, double *row_max,
                       double limit, double big) {
    for (int32_t i = 0; i < a->m; i++) {
        row_max[i] = 0.0;
        if (row_min != nullptr) row_min[i] = limit;
    }
    for (int32_t j = 0; j < a->n; j++) {
        const double sj = std::fabs(s[j]);
        const bool open_above = a->ub[j] >= limit;
        for (int64_t p = a->beg[j]; p < col_end(a, j); p++) {
            const int32_t i = a->ind[p];
            double v = std::fabs(a->val[p]) * sj;
            if (v == 0.0) continue;
            if (row_min != nullptr && v < row_min[i]) row_min[i] = v;
            // An entry not above the current maximum needs no damping, which would only lower it.
            // With big at 1e8, a value of 1e18 counts as 1e9 and one of 1e10 as 1e8.
            if (v <= row_max[i]) continue;
            // A huge entry of a column without upper bound counts damped.
            if (open_above && v > big) v = std::max(std::sqrt(v), big);
            if (v > row_max[i]) row_max[i] = v;
        }
    }
}

// Aims each free column factor at a power of two near the inverse of its largest |t_i a_ij|,
// moving it by at most the factor limit. changed is only ever set to 1, so the caller has to clear
// it beforehand.
void scale_column_pass(const ScaleMatrix *a, const double *t, double *s, double limit,
                       int bounds, int *changed) {
    for (int32_t j = 0; j < a->n; j++) {
        if (s[j] >= 0.0) continue;  // fixed
        const double o = -s[j];
        double h = 0.0;
        for (int64_t p = a->beg[j]; p < col_end(a, j); p++)
            h = std::max(h, std::fabs(t[a->ind[p]] * a->val[p]));
        double c = h > 0.0 ? 1.0 / h : 1.0;
        if (bounds) {
            const double l = std::fabs(a->lb[j]);
            const double u = std::fabs(a->ub[j]);
            const double g = l < 1e30 ? std::max(1.0, l) : 1.0;
            const double beta = u < 1e30 && u >= g ? u : g;
            // beta is the largest of 1 and those of |lb| and |ub| that are below 1e30. With h =
            // 0.25 and bounds [0, 100], c is sqrt(100 * 4) = 20, which rounds down to 16; an old
            // factor of 1 under limit 2 still moves only to 2.
            c = std::sqrt(beta * c);
        }
        const double d = c > 0.5 && c < 2.0 ? 1.0 : scale_pow2down(c);
        double next = d;
        if (d > o * limit) {
            next = o * limit;
            if (changed != nullptr) *changed = 1;
        } else if (d < o / limit) {
            next = o / limit;
            if (changed != nullptr) *changed = 1;
        }
        s[j] = -next;
    }
}

// Turns the signed working factors into positive ones within the allowed range. With apply set the
// matrix values are multiplied in place, so a second call would scale them again; const on a
// covers the struct members, not the values they point to.
void scale_finish(const ScaleMatrix *a, double *t, double *s, int apply) {
    for (int32_t j = 0; j < a->n; j++) s[j] = scale_clamp(std::fabs(s[j]));
    for (int32_t i = 0; i < a->m; i++) t[i] = scale_clamp(std::fabs(t[i]));
    if (!apply) return;
    for (int32_t j = 0; j < a->n; j++)
        for (int64_t p = a->beg[j]; p < col_end(a, j); p++) a->val[p] *= t[a->ind[p]] * s[j];
}

void scale_round_pow2(int32_t m, int32_t n, double *t, double *s) {
    for (int32_t i = 0; i < m; i++) t[i] = scale_pow2down(t[i]);
    for (int32_t j = 0; j < n; j++) s[j] = scale_pow2down(s[j]);
}

// If gave_up is given and the first row step brings no gain, the factors are reset and the matrix
// stays untouched. Otherwise the matrix is already multiplied on return, so scale_finish must not
// apply the factors again. gave_up is not cleared here.
int scale_geometric(Env *env, const ScaleMatrix *a, double *t, double *s, double *row_work,
                    int *gave_up) {
    const int32_t m = a->m;
    const int32_t n = a->n;
    EnvArray<uint8_t> fixed_block;
    EnvArray<double> row_min_block;
    KSM_TRY(fixed_block.reserve_zeroed(env, n));
    KSM_TRY(row_min_block.reserve(env, m));
    uint8_t *fixed = fixed_block.data();
    double *row_min = row_min_block.data();
    for (int32_t i = 0; i < m; i++) t[i] = 1.0;
    for (int32_t j = 0; j < n; j++) {
        // The marks are copied out because s turns positive here and its signs no longer tell free
        // from fixed.
        fixed[j] = s[j] > 0.0 ? 1 : 0;
        if (!fixed[j]) s[j] = std::fabs(s[j]);
    }
    // Largest and smallest |a_ij t_i| of a column.
    auto column_extent = [&](int32_t j, double *lo, double *hi) {
        *lo = 1e50;
        *hi = 0.0;
        for (int64_t p = a->beg[j]; p < col_end(a, j); p++) {
            const double v = std::fabs(a->val[p] * t[a->ind[p]]);
            *lo = std::min(*lo, v);
            *hi = std::max(*hi, v);
        }
    };
    double first_ratio = 0.0, prev_ratio = 0.0;
    for (int pass = 0; pass < 10; pass++) {
        double smallest = 1e100, largest = 0.0, ratio = 0.0;
        for (int32_t j = 0; j < n; j++) {
            if (fixed[j]) continue;
            double lo, hi;
            column_extent(j, &lo, &hi);
            ratio = std::max(ratio, lo > 0.0 ? hi / lo : 0.0);
            smallest = std::min(smallest, lo);
            largest = std::max(largest, hi);
            // Pass 0 only measures the columns. Later passes use 1/sqrt(lo * hi), with lo raised
            // to at least 1e-4 * hi so that tiny entries cannot dominate: lo 1e-6 and hi 1 give
            // 100, not 1000.
            if (pass >= 1)
                s[j] = hi == 0.0 ? 1.0
                                 : scale_clamp(1.0 / std::sqrt(std::max(lo, 1e-4 * hi) * hi));
        }
        if (n > 0 && smallest == 1.0 && largest == 1.0) break;
        if (pass == 0) {
            first_ratio = ratio;
        } else {
            if (gave_up != nullptr && pass == 1 && ratio >= first_ratio) {
                // No gain from the first row step: back to the start.
                for (int32_t i = 0; i < m; i++) t[i] = 1.0;
                for (int32_t j = 0; j < n; j++)
                    if (!fixed[j]) s[j] = -1.0;
                *gave_up = 1;
                return 0;
            }
            // Each further round must cut the worst column ratio by more than a tenth: after 1000,
            // a ratio of 900 stops the loop and 899 goes on.
            if (ratio >= 0.9 * prev_ratio) break;
        }
        scale_row_extents(a, s, row_min, row_work, a->inf, 1e100);
        for (int32_t i = 0; i < m; i++) {
            const double hi = row_work[i];
            t[i] = hi == 0.0
                       ? 1.0
                       : scale_clamp(1.0 / std::sqrt(std::max(row_min[i], 1e-4 * hi) * hi));
        }
        prev_ratio = ratio;
    }
    // Final column and row steps by the largest entry.
    for (int32_t j = 0; j < n; j++) {
        if (fixed[j]) continue;
        double lo, hi;
        column_extent(j, &lo, &hi);
        s[j] = hi > 0.0 ? scale_clamp(1.0 / hi) : 1.0;
    }
    scale_row_extents(a, s, nullptr, row_work, a->inf, 1e100);
    for (int32_t i = 0; i < m; i++) t[i] = row_work[i] > 0.0 ? scale_clamp(1.0 / row_work[i]) : 1.0;
    // Rounding comes before the multiplication, so the matrix carries exactly the factors that are
    // returned.
    scale_round_pow2(m, n, t, s);
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = a->beg[j]; p < col_end(a, j); p++) a->val[p] *= t[a->ind[p]] * s[j];
    return 0;
}

namespace {

// One simultaneous pass of methods 4 and 5: the row and column norms
// (maximum or sum of |a_ij| s_j t_i) from one sweep, then every factor
// divided by the square root of its norm.
void equilibrate_pass(const ScaleMatrix *a, double *t, double *s, double *row_norm,
                      double *col_norm, bool sum) {
    for (int32_t i = 0; i < a->m; i++) row_norm[i] = 0.0;
    for (int32_t j = 0; j < a->n; j++) {
        double cn = 0.0;
        for (int64_t p = a->beg[j]; p < col_end(a, j); p++) {
            const int32_t i = a->ind[p];
            const double v = std::fabs(a->val[p]) * s[j] * t[i];
            if (sum) {
                cn += v;
                row_norm[i] += v;
            } else {
                cn = std::max(cn, v);
                row_norm[i] = std::max(row_norm[i], v);
            }
        }
        col_norm[j] = cn;
    }
    // Both updates wait for the end of the sweep, so rows and columns are judged by the same
    // factors. A lone entry of 16 gives both norms 16, divides each factor by 4 and lands on 1.
    for (int32_t i = 0; i < a->m; i++)
        if (row_norm[i] > 0.0) t[i] /= std::sqrt(row_norm[i]);
    for (int32_t j = 0; j < a->n; j++)
        if (col_norm[j] > 0.0) s[j] /= std::sqrt(col_norm[j]);
}

// Row norms take the first m doubles of the block and column norms the next n. Without reset, t
// and s must already be positive, as the passes use them without taking magnitudes.
int equilibrate(Env *env, const ScaleMatrix *a, double *t, double *s, int passes, bool sum,
                bool reset) {
    auto *block = static_cast<double *>(
        env_malloc(env, size_t(std::max<int64_t>(int64_t(a->m) + a->n, 1)) * sizeof(double)));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    if (reset) {
        for (int32_t i = 0; i < a->m; i++) t[i] = 1.0;
        for (int32_t j = 0; j < a->n; j++) s[j] = 1.0;
    }
    for (int k = 0; k < passes; k++) equilibrate_pass(a, t, s, block, block + a->m, sum);
    env_free(env, block);
    return 0;
}

}  // namespace

int scale_equilibrate(Env *env, const ScaleMatrix *a, double *t, double *s) {
    return equilibrate(env, a, t, s, 10, false, true);
}

int scale_sum_pass(Env *env, const ScaleMatrix *a, double *t, double *s) {
    return equilibrate(env, a, t, s, 1, true, false);
}

// Flag -1 means automatic: a stored method from 1 to 3 is reused, otherwise one is chosen from the
// model and stored for later runs. Other flags name the method directly, and values without a case
// of their own run method 3.
int scale_run_method(Model *model, ModelData *data, const ScaleMatrix *a, int flag, double *t,
                     double *s, double *row_work) {
    Env *env = model->env;
    if (data->scaling.method >= 5) data->scaling.method = 0;
    int method;
    if (flag == -1 && data->scaling.method >= 1 && data->scaling.method <= 3) {
        method = data->scaling.method;
    } else if (flag == -1) {
        const int effective = effective_method(model);
        const CoefStats *stats = model->coef_stats;
        method = 3;
        if (data->lp_kind == 4) {
            method = 1;
        } else if (effective == 2 && data->num_nzs > 3000LL * a->m &&
                   data->num_nzs > 100LL * a->n && stats != nullptr && stats->max_coef <= 1.0 &&
                   stats->max_obj <= 1.0) {
            method = 1;
        } else if (!model_is_pure_qcp(model) && env->pv.KEST_PAR_INTBASIS <= 0 &&
                   effective == 2 && a->n >= 10000 && a->m >= 500 && largest_bound(a) < 1e10) {
            int gave_up = 0;
            KSM_TRY(scale_geometric(env, a, t, s, row_work, &gave_up));
            if (!gave_up) {
                // The geometric method has already scaled the matrix, so the switch is skipped. If
                // it gave up, 3 is stored instead and later automatic runs do not try it again.
                data->scaling.method = 2;
                return 0;
            }
        }
        data->scaling.method = method;
    } else {
        method = flag;
        data->scaling.method = flag;
    }
    switch (method) {
    case 1: scale_method_one(a, t, s, row_work); return 0;
    case 2: return scale_geometric(env, a, t, s, row_work, nullptr);
    case 4:
    case 5: {
        KSM_TRY(scale_equilibrate(env, a, t, s));
        // Ten passes have evened out the largest entries, and this one evens out the sums.
        // Rounding for method 5 has to precede scale_finish, which writes the factors into the
        // matrix.
        KSM_TRY(scale_sum_pass(env, a, t, s));
        if (method == 5) scale_round_pow2(a->m, a->n, t, s);
        scale_finish(a, t, s, 1);
        return 0;
    }
    default: scale_method_three(a, t, s, row_work); return 0;
    }
}
