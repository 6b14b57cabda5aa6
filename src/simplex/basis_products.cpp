// Services around the basis factor: the entering column, products with the
// basis matrix, the accuracy check, the simplex limits, and the model-level
// helpers used when a simplex workspace is loaded or handed over.
#include "simplex/basis_products.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/extended_real.h"
#include "simplex/refactor_control.h"
#include "simplex/simplex_work.h"

namespace {

// Loads column j of [A I] into v (sparse form), negated when negate is set;
// a variable out of range gives the zero vector.
template <typename Real>
void products_load_column(const SimplexWork *work, int32_t j, int negate, SparseVectorT<Real> *v) {
    const int32_t n = work->lp.num_cols;
    // The rows and values go into the caller's buffers, so v must have room for the longest
    // column; a slack needs a single entry.
    if (j < 0 || j >= n + work->lp.num_rows) {
        v->count = 0;  // no such variable: the zero column
        return;
    }
    if (j < n) {
        const int64_t start = work->lp.col_start[j];
        const int32_t len = work->lp.col_len[j];
        const int32_t *rows = work->lp.row_ind + start;
        const double *vals = work->lp.values + start;
        int32_t *idx = v->idx;
        Real *val = v->val;
        if (negate) {
            for (int32_t k = 0; k < len; k++) {
                idx[k] = rows[k];
                val[k] = -Real(vals[k]);
            }
        } else {
            for (int32_t k = 0; k < len; k++) {
                idx[k] = rows[k];
                val[k] = Real(vals[k]);
            }
        }
        v->count = len;
    } else {
        // Variables from n upwards are slacks, and their column is a unit vector whatever the
        // sense of the row. With n = 5, variable 7 becomes the single entry 1 in row 2, or -1 when
        // negated.
        v->idx[0] = j - n;
        v->val[0] = negate ? Real(-1.0) : Real(1.0);
        v->count = 1;
    }
}

}  // namespace

// Solves for the column of basis.enter_var and leaves the result in ftran_col. work_vec_a only
// carries the right-hand side, so its previous contents are lost. basis.enter_var must be set
// before the call.
template <typename Real>
void factor_ftran_column(SimplexWork *work, int sign, WorkCounter *counter) {
    // Any sign other than 0 or 1 leaves the stored direction alone, so a caller can repeat the
    // solve with the direction chosen earlier. The line below reads enter_dir rather than sign for
    // that reason.
    if (sign == 0 || sign == 1) work->basis.enter_dir = sign;
    SparseVectorT<Real> *a = simplex_arrays<Real>(work)->work_vec_a;
    const int negate = work->basis.enter_dir == 1 ? 1 : 0;
    products_load_column(work, work->basis.enter_var, negate, a);
    // A negated column is solved with mode -1, so that the spike kept for
    // the update always belongs to the unnegated column.
    factor_ftran(simplex_arrays<Real>(work)->lu, a,
                 simplex_arrays<Real>(work)->ftran_col, negate ? -1 : 1, counter);
}

// Adds B x to y, with x indexed by basis position and y by row. y is accumulated into and not
// cleared, so the caller must zero it first to get the plain product. Returns the header that was
// used, or null with y untouched when there is no header.
template <typename Real>
const int32_t *basis_multiply(SimplexWork *work, const Real *x, Real *y) {
    // The header of the active build's factor, else of whichever factor
    // the workspace holds.
    const BasisFactorT<double> *fd = work->arrays_d.lu;
    const BasisFactorT<long double> *fx = work->arrays_x.lu;
    const int32_t *head = nullptr;
    if (work->extended != 0 && fx != nullptr)
        head = fx->head;
    else if (fd != nullptr)
        head = fd->head;
    else if (fx != nullptr)
        head = fx->head;
    if (head == nullptr) return nullptr;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    for (int32_t i = 0; i < m; i++) {
        const int32_t h = head[i];
        const Real xi = x[i];
        // A basic slack contributes x[i] to its own row only. With n = 5 and head[0] = 7, x[0] is
        // added to y[2].
        if (h >= n) {
            y[h - n] += xi;
            continue;
        }
        const int64_t start = work->lp.col_start[h];
        const int64_t end = start + work->lp.col_len[h];
        for (int64_t k = start; k < end; k++)
            y[work->lp.row_ind[k]] += Real(work->lp.values[k]) * xi;
    }
    return head;
}

// Tests the factor on a column whose answer is known: if variable j is basic at position p,
// solving with its column must give the unit vector of p. The largest deviation sets *interval,
// which shrinks as the error grows, or triggers a refactorization request.
template <typename Real>
void factor_check_accuracy(SimplexWork *work, int32_t j, int32_t *interval, WorkCounter *counter) {
    *interval = 50;
    // A status of 0 or more is the basis position of a basic variable, and negative values are
    // nonbasic. Without a position there is no known answer to compare with, so nothing is tested
    // and *interval stays at 50.
    if (j < 0 || j >= work->lp.num_cols + work->lp.num_rows || work->basis.status[j] < 0) return;
    const int32_t p = work->basis.status[j];
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    SparseVectorT<Real> *a = simplex_arrays<Real>(work)->work_vec_a;
    SparseVectorT<Real> *b = simplex_arrays<Real>(work)->work_vec_b;
    // The column is loaded unnegated, since the comparison below expects +1 at p. Mode 0 keeps no
    // spike, so the check leaves nothing behind for a later update.
    products_load_column(work, j, 0, a);
    factor_ftran(f, a, b, 0, counter);

    // Largest deviation from the unit vector of position p.
    double c = 0.0;
    // A negative count marks a dense result, where idx is not filled and position i is simply
    // val[i].
    if (b->count < 0) {
        const int32_t m = work->lp.num_rows;
        for (int32_t i = 0; i < m; i++) {
            const double dev = std::fabs(double(b->val[i]) - (i == p ? 1.0 : 0.0));
            if (dev > c) c = dev;
        }
    } else {
        // A result without an entry at p has the value 0 there: it is off
        // by 1 even though no listed entry shows it.
        bool seen = false;
        for (int32_t k = 0; k < b->count; k++) {
            double dev = double(b->val[k]);
            if (b->idx[k] == p) {
                dev -= 1.0;
                seen = true;
            }
            dev = std::fabs(dev);
            if (dev > c) c = dev;
        }
        if (!seen) c = std::max(c, 1.0);
    }

    if (c > work->run.big_tol) {
        // With no updates applied, a Markowitz tolerance already at 0.5 or more and endfac 0, the
        // remedies below have nothing left to change: the factor is fresh and the tolerance is as
        // strict as they would make it. The solve gets status 12 instead of another
        // refactorization request.
        if (f->updates == 0 && work->factor.markowitz_tol >= 0.5 && work->factor.endfac == 0) {
            work->status = 12;
            return;
        }
        // Otherwise the error is answered by a fresh factorization, a lower update limit and a
        // Markowitz tolerance of at least 0.5. The raised tolerance also matters to the test above
        // if the next check fails on a factor without updates.
        work->factor.numeric_trouble += 1;
        work->factor.refactor_request = REFACTOR_NUMERIC;
        factor_lower_update_limit_dispatch(work);
        if (work->factor.markowitz_tol < 0.5) work->factor.markowitz_tol = 0.5;
        return;
    }
    // The bands are tested from the largest error down, so the first match wins: a deviation of
    // 3e-7 fails the first test, passes the second and gives 10. At 1e-8 or below the initial 50
    // stands.
    if (c > 1e-6)
        *interval = 5;
    else if (c > 1e-7)
        *interval = 10;
    else if (c > 1e-8)
        *interval = 20;
}

// Checks the limits in a fixed order, iterations before time before work, and the first one
// reached decides *status; 0 means none was. Without a counter or an environment only the
// iteration limit is checked.
void simplex_check_limits(SimplexWork *work, WorkCounter *counter, int *status) {
    *status = 0;
    // Iterations carried in prior_iterations count towards the limit as well. The comparison is
    // inclusive, so a limit of 100 is reached at k = 100.
    const double k = work->stats.prior_iterations + work->stats.iterations;
    if (k >= work->run.iteration_limit) {
        *status = KSM_ITERATION_LIMIT;
        return;
    }
    if (counter == nullptr) return;
    const Env *env = work->model != nullptr ? work->model->env : nullptr;
    if (env == nullptr) return;
    // The time and work limits are ignored until this many iterations are done; a negative
    // parameter means 5. At k = 4 with that default the function returns before it reads the
    // clock.
    double min_iter = env->pv.KEST_PAR_SOFTLIMITMINITER;
    if (min_iter < 0.0) min_iter = 5.0;
    if (k < min_iter) return;
    const double time_limit = env->pv.KEST_PAR_TIMESOFTLIMIT;
    // A limit of 1e100 or more counts as no limit, and the clock is then not read. A negative
    // start_time gives an elapsed time of 0.
    if (time_limit < 1e100) {
        const double elapsed = counter->start_time >= 0.0 ? wall_clock() - counter->start_time : 0.0;
        if (elapsed >= time_limit) {
            *status = KSM_TIME_LIMIT;
            return;
        }
    }
    // Reaching the work limit is reported with the same status as the time limit, so callers
    // cannot tell the two apart from *status.
    const double work_limit = env->pv.KEST_PAR_VTIMESOFTLIMIT;
    if (work_limit < 1e100 && counter->work >= work_limit) *status = KSM_TIME_LIMIT;
}

// Picks the form of the LP by precedence: workspace_data, then dual_data, then the model's own
// data. The pointer still belongs to the model, and it is null when all three are.
ModelData *model_lp_data(Model *model) {
    if (model->workspace_data != nullptr) return model->workspace_data;
    if (model->dual_data != nullptr) return model->dual_data;
    return model->data;
}

// Copies the matrix of src into dst and then converts the values to the negation and scaling state
// of dst. Column starts and lengths are not copied, so both models must already share the same
// column layout, and the arrays of dst must hold all of src's entries.
void model_copy_matrix_values(Model *dst, const Model *src) {
    ModelData *d = dst->data;
    const ModelData *s = src->data;
    const int32_t n = s->num_vars;
    // The extent is the end of the last column, which relies on the columns being stored in order.
    // A last column starting at 10 with 3 entries gives 13, and gaps between columns are copied
    // along.
    const int64_t nnz = n > 0 ? s->matrix.col_beg[n - 1] + s->matrix.col_len[n - 1] : 0;
    if (nnz > 0) {
        // Arrays that both models share are skipped, because memcpy must not be given overlapping
        // ranges.
        if (d->matrix.row_ind != s->matrix.row_ind)
            std::memcpy(d->matrix.row_ind, s->matrix.row_ind, size_t(nnz) * sizeof(int32_t));
        if (d->matrix.coef != s->matrix.coef)
            std::memcpy(d->matrix.coef, s->matrix.coef, size_t(nnz) * sizeof(double));
    }

    // Negated columns: flags from the copy that is in the negated state.
    const bool d_neg = d->cols_flipped == 1;
    const bool s_neg = s->cols_flipped == 1;
    // Negation is its own inverse, so one sign change converts in either direction. When both
    // copies are in the same state the copied signs are already right.
    if (d_neg != s_neg) {
        const uint8_t *flags = d_neg ? d->lin.inf_flags : s->lin.inf_flags;
        if (flags != nullptr) {
            for (int32_t j = 0; j < d->num_vars; j++) {
                if (flags[j] != INF_FLAG_LOWER) continue;
                const int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
                for (int64_t k = d->matrix.col_beg[j]; k < end; k++)
                    d->matrix.coef[k] = -d->matrix.coef[k];
            }
        }
    }

    const bool d_scaled = d->scaling.col_scale != nullptr;
    const bool s_scaled = s->scaling.col_scale != nullptr;
    // From here on exactly one side is scaled, so only one of the two conversions in the loop
    // runs. If both are scaled the values stay as copied, which presumes equal scale factors.
    if (d_scaled == s_scaled) return;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t k = d->matrix.col_beg[j]; k < end; k++) {
            const int32_t r = d->matrix.row_ind[k];
            double v = d->matrix.coef[k];
            // A scaled entry is the plain one times its row and column scale. With scales 2 and 4,
            // a stored 24 goes back to 3; a missing row scale counts as 1.
            if (s_scaled)
                v /= (s->scaling.row_scale != nullptr ? s->scaling.row_scale[r] : 1.0) *
                     s->scaling.col_scale[j];
            if (d_scaled)
                v *= (d->scaling.row_scale != nullptr ? d->scaling.row_scale[r] : 1.0) *
                     d->scaling.col_scale[j];
            d->matrix.coef[k] = v;
        }
    }
}

// Estimates memory from the problem's dimensions without allocating anything. The workspace's
// dimensions take precedence over the model data, and both results stay 0 when neither exists.
void lp_memory_estimate(const Model *model, double *bytes, double *base) {
    *bytes = 0.0;
    *base = 0.0;
    const SimplexWork *sw = model->simplex;
    double m;
    double n;
    double a;
    double c = 8.0;
    if (sw != nullptr) {
        m = sw->lp.num_rows;
        n = sw->lp.num_cols;
        a = double(sw->lp.nnz);
        // c is the size charged per working value: 16 bytes once the extended arrays exist, 8
        // otherwise. The sizes derived from it below add the index stored next to a value.
        if (sw->arrays_x.work_vec_a != nullptr) c = 16.0;
    } else if (model->data != nullptr) {
        m = model->data->num_constrs;
        n = model->data->num_vars;
        a = double(model->data->num_nzs);
    } else {
        return;
    }
    const double c4 = c == 8.0 ? 12.0 : 20.0;   // c | 4
    const double c2_8 = c == 8.0 ? 24.0 : 40.0; // 2c | 8
    const double g = m + n;
    double v = 2.0 * (m + 8.0 * n) + 3.0 * (4.0 * a + 4.0 * g + 8.0 * g) + 11.0 * (8.0 * m) +
               17.0 * (4.0 * m) + (n + 4.0 * n + g + g * c4) + 5.0 * (c4 * m + 8.0 * a) +
               4.0 * (c * g + c * m);

    bool with_factor = false;
    if (sw != nullptr) {
        // Only one factor is counted, the extended one first. The charge is the scratch space in
        // use plus the unoccupied part of the fact space, at 20 or 12 bytes per entry for value
        // and index.
        if (sw->arrays_x.lu != nullptr) {
            const BasisFactorT<long double> *f = sw->arrays_x.lu;
            const double used = f->scratch != nullptr ? double(f->scratch->used) : 0.0;
            v += used + double(f->fact_cap - (f->fact_high - f->fact_low)) * 20.0;
            with_factor = true;
        } else if (sw->arrays_d.lu != nullptr) {
            const BasisFactorT<double> *f = sw->arrays_d.lu;
            const double used = f->scratch != nullptr ? double(f->scratch->used) : 0.0;
            v += used + double(f->fact_cap - (f->fact_high - f->fact_low)) * 12.0;
            with_factor = true;
        }
    }
    // Without a factor its size has to be guessed from the matrix density.
    if (!with_factor) {
        v += 0.1 * std::max(8.0 * g + 16.0 * m, 48.0 * m);
        const Env *env = model->env;
        const double allocs = env != nullptr ? double(env->pv.KEST_PAR_SIMPLEXALLOCS) : 5.0;
        double e;
        if (m < n) {
            // f starts as the average column length and is raised to a power that falls as m
            // grows. For m = 400, n = 1000, a = 4000, f goes from 4 to 16, gg is 6 * 400 * 16 =
            // 38400, e is 24000 + 38400 = 62400, and 1.2 times that, 74880, is added to v.
            double f = a / n;
            if (m <= 499)
                f = f * f;
            else if (m <= 2999)
                f = std::pow(f, 1.5);
            else if (m <= 9999 && 4.0 * f < m)
                f = std::min(std::pow(f, 1.25), m / 4.0);
            const double gg = 6.0 * m * std::min(std::floor(m / 2.0) + 2.0, f);
            e = a > 10.0 * n ? 30.0 * allocs * m + gg : 3.0 * allocs * a * m / n + gg;
        } else {
            double f;
            // Guards the division by m. This branch has m >= n, so the case arises only when both
            // are 0, where the + 1.0 in the denominator below likewise prevents a division by
            // zero.
            if (m == 0.0) {
                f = 100.0;
            } else {
                const double gm = a / m;
                double h;
                if (n < 500)
                    h = gm;
                else if (n <= 2999)
                    h = std::sqrt(gm);
                else if (n <= 9999)
                    h = std::pow(gm, 0.25);
                else
                    h = 1.0;
                f = 0.5 * a + n * std::min(std::floor(n / 2.0), h * gm);
            }
            e = a > 10.0 * n ? 30.0 * allocs * m + 6.0 * f
                             : 3.0 * allocs * m * (a + m) / (n + m + 1.0) + 6.0 * f;
        }
        v += 1.2 * e;
    }
    *bytes = 8.0 * g + 4.0 * g + 8.0 * m + 4.0 * m + c2_8 * m + 5.0 * c * m +
             4.0 * (2.0 * n + m + c * g) + v;
    *base = 8.0 * g;
}

// The template bodies live in this source file, so other files can link only against the
// instantiations listed here. A further value type needs its own lines.
template void factor_ftran_column<double>(SimplexWork *, int, WorkCounter *);
template void factor_ftran_column<long double>(SimplexWork *, int, WorkCounter *);
template const int32_t *basis_multiply<double>(SimplexWork *, const double *, double *);
template const int32_t *basis_multiply<long double>(SimplexWork *, const long double *,
                                                     long double *);
template void factor_check_accuracy<double>(SimplexWork *, int32_t, int32_t *, WorkCounter *);
template void factor_check_accuracy<long double>(SimplexWork *, int32_t, int32_t *,
                                                 WorkCounter *);
