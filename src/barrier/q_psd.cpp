// Positive-semidefiniteness tests and diagonal adjustments (q_psd.h).
#include "barrier/q_psd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/cholesky_factor.h"
#include "barrier/factor_service.h"
#include "barrier/q_adjust.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_scaling.h"
#include "model/pending.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

namespace {

// Adjustments at or below this are rounding, not curvature.
constexpr double ADJUST_NOISE = 1e-10;
// Objective terms at or below this magnitude are dropped after adjusting.
constexpr double TERM_ZERO = 1e-13;

// Indexed by the objective flag: 0 quadratic constraint, 1 objective.
const char *const NEGATIVE_DIAGONAL[2] = {
    "Constraint Q not PSD (negative diagonal entry). Set NonConvex parameter to -1 or 2 to "
    "solve model.",
    "Objective Q not PSD (negative diagonal entry). Set NonConvex parameter to -1 or 2 to "
    "solve model.",
};
const char *const WOULD_REQUIRE[2] = {
    "Constraint Q not PSD (diagonal adjustment of %.1e would be required). Set NonConvex "
    "parameter to -1 or 2 to solve model.",
    "Objective Q not PSD (diagonal adjustment of %.1e would be required). Set NonConvex "
    "parameter to -1 or 2 to solve model.",
};
const char *const ADJUSTED_WARNING = "Warning: diagonal adjustment of %.1e performed to make Q PSD\n";

bool is_type_binary(const ModelData *d, int32_t var) {
    return d->lin.vtype != nullptr && d->lin.vtype[var] == 'B';
}

bool counts_binary(const ModelData *d, int skip_binaries, int32_t var) {
    return skip_binaries != 0 && is_type_binary(d, var);
}

// The diagonal of every variable, the diagonal triplets of one variable
// summed, into diag (model variable count, zeroed here).  0 or 10001.
int summed_diagonal(Env *env, const ModelData *d, int64_t count, const int32_t *rows,
                    const int32_t *cols, const double *vals, EnvArray<double> *diag) {
    KSM_TRY(diag->reserve_zeroed(env, d->num_vars));
    double *acc = diag->data();
    for (int64_t k = 0; k < count; k++)
        if (rows[k] == cols[k]) acc[rows[k]] += vals[k];
    return 0;
}

// The screening before a factorization: *negative when the summed diagonal
// of a variable that does not count as binary is below -tol, *general when
// one is below 0 or a term is off the diagonal.  0 or 10001.
int screen_diagonal(Env *env, const ModelData *d, int skip_binaries, double tol, int64_t count,
                    const int32_t *rows, const int32_t *cols, const double *vals, bool *negative,
                    bool *general) {
    *negative = false;
    *general = false;
    EnvArray<double> diag;
    KSM_TRY(summed_diagonal(env, d, count, rows, cols, vals, &diag));
    for (int64_t k = 0; k < count; k++) {
        if (rows[k] != cols[k]) {
            *general = true;
            continue;
        }
        const int32_t v = rows[k];
        if (counts_binary(d, skip_binaries, v)) continue;
        if (diag[v] < -tol) *negative = true;
        if (diag[v] < 0.0) *general = true;
    }
    return 0;
}

int check_terms(const ModelData *d, int64_t count, const int32_t *rows, const int32_t *cols,
                const double *vals) {
    if (count < 0) return ERR_INVALID_ARGUMENT;
    if (count > 0 && (rows == nullptr || cols == nullptr || vals == nullptr)) return ERR_NULL_ARGUMENT;
    for (int64_t k = 0; k < count; k++)
        if (rows[k] < 0 || rows[k] >= d->num_vars || cols[k] < 0 || cols[k] >= d->num_vars)
            return ERR_INDEX_OUT_OF_RANGE;
    return 0;
}

// A factor the service made with the adjustment record, over variables of
// this model; 10003 otherwise.
int check_service_factor(const ModelData *d, const FactorServiceWork *w, const CholeskyFactor *f) {
    if (f->dim == 0) return 0;
    if (w == nullptr || f->diag_added == nullptr || f->perm == nullptr || w->order.empty())
        return ERR_INVALID_ARGUMENT;
    for (int32_t p = 0; p < f->dim; p++)
        if (w->order[p] < 0 || w->order[p] >= d->num_vars) return ERR_INVALID_ARGUMENT;
    return 0;
}

// The objective without off-diagonal terms and with non-negative diagonals:
// the diagonal terms of variables of type 'B' move into the linear
// objective (x^2 = x), the others stay in order.
void move_binary_diagonals(ModelData *d) {
    QuadraticParts &q = d->quad;
    int32_t kept = 0;
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        const int32_t v = q.q_row[k];
        if (q.q_row[k] == q.q_col[k] && is_type_binary(d, v)) {
            d->lin.obj[v] += 0.5 * q.q_val[k];
            continue;
        }
        q.q_row[kept] = q.q_row[k];
        q.q_col[kept] = q.q_col[k];
        q.q_val[kept++] = q.q_val[k];
    }
    d->num_qnzs = kept;
}

// Appends the diagonal terms (vars[i], vars[i], vals[i]), values in the
// user's sense as KSMaddqpterms takes them, to the model's pending update.
// The check runs inside an optimization, where the interface call refuses
// the busy model.  0 or 10001.
int pending_add_diagonal_terms(Model *model, int32_t count, const int32_t *vars, const double *vals) {
    if (count == 0) return 0;
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *pending = model->pending;
    KSM_TRY(pending_triplets_make_room(model->env, &pending->q_terms, count));
    PendingTriplets *t = pending->q_terms;
    for (int32_t i = 0; i < count; i++) {
        t->row[t->count + i] = vars[i];
        t->col[t->count + i] = vars[i];
        t->val[t->count + i] = vals[i];
    }
    t->count += count;
    return 0;
}

// Applies the adjustments diag_added of f (positions) to the model's
// objective: a variable with a diagonal term gets diag_added added to it
// and half of it subtracted from its linear coefficient (which leaves the
// objective unchanged on {0, 1}); a variable without one gets a new
// diagonal term of t = max(diag_added / 2, 1e-13) in coefficients and -t
// on its linear coefficient.  Terms of magnitude at most 1e-13 are dropped.
// The new terms go through the pending update first, so that every
// allocation is made before the model data change in place: a failure
// leaves the objective as it was.  diag_added is cleared on the way.
int apply_objective_adjustments(Model *model, const FactorServiceWork *w, CholeskyFactor *f) {
    Env *env = model->env;
    ModelData *d = model->data;
    const int32_t n = d->num_vars, dim = f->dim;
    EnvArray<int32_t> position;
    EnvArray<uint8_t> has_diagonal;
    EnvArray<int32_t> new_vars;
    EnvArray<double> new_vals, new_t;
    KSM_TRY(position.reserve(env, n));
    KSM_TRY(has_diagonal.reserve_zeroed(env, n));
    KSM_TRY(new_vars.reserve(env, dim));
    KSM_TRY(new_vals.reserve(env, dim));
    KSM_TRY(new_t.reserve(env, dim));
    for (int32_t j = 0; j < n; j++) position[j] = -1;
    for (int32_t p = 0; p < dim; p++) position[w->order[p]] = p;
    for (int32_t k = 0; k < d->num_qnzs; k++)
        if (d->quad.q_row[k] == d->quad.q_col[k]) has_diagonal[d->quad.q_row[k]] = 1;

    // New diagonal terms, in local order (local index i at position perm[i]).
    const int32_t *local_var = w->vars.data();
    int32_t added = 0;
    for (int32_t i = 0; i < dim; i++) {
        const int32_t p = f->perm[i];
        const int32_t v = local_var != nullptr ? local_var[i] : w->order[p];
        const double delta = f->diag_added[p];
        if (delta == 0.0 || has_diagonal[v]) continue;
        const double t = std::max(0.5 * delta, TERM_ZERO);
        new_vars[added] = v;
        new_t[added] = t;
        new_vals[added++] = double(d->model_sense) * t;
    }
    KSM_TRY(pending_add_diagonal_terms(model, added, new_vars.data(), new_vals.data()));
    KSM_TRY(model_update_apply(model));
    const int rows_rc = build_row_matrix(model);
    if (rows_rc != 0) {
        // The new terms are in, their linear offsets not yet: take the
        // terms out again (they are the only diagonal terms of their
        // variables), so that a failure leaves the objective as it was.
        for (int32_t a = 0; a < added; a++) has_diagonal[new_vars[a]] = 2;
        QuadraticParts &q = d->quad;
        int32_t kept = 0;
        for (int32_t k = 0; k < d->num_qnzs; k++) {
            if (q.q_row[k] == q.q_col[k] && has_diagonal[q.q_row[k]] == 2) continue;
            q.q_row[kept] = q.q_row[k];
            q.q_col[kept] = q.q_col[k];
            q.q_val[kept++] = q.q_val[k];
        }
        d->num_qnzs = kept;
        return rows_rc;
    }

    // The in-place part: nothing below allocates.
    for (int32_t a = 0; a < added; a++) {
        d->lin.obj[new_vars[a]] -= new_t[a];
        f->diag_added[position[new_vars[a]]] = 0.0;
    }
    QuadraticParts &q = d->quad;
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        if (q.q_row[k] != q.q_col[k]) continue;
        const int32_t v = q.q_row[k];
        const int32_t p = position[v];
        if (p < 0) continue;
        const double delta = f->diag_added[p];
        f->diag_added[p] = 0.0;
        if (delta == 0.0) continue;
        d->lin.obj[v] -= 0.5 * delta;
        q.q_val[k] += delta;
    }
    int32_t kept = 0;
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        if (!(std::fabs(q.q_val[k]) > TERM_ZERO)) continue;
        q.q_row[kept] = q.q_row[k];
        q.q_col[kept] = q.q_col[k];
        q.q_val[kept++] = q.q_val[k];
    }
    d->num_qnzs = kept;
    return 0;
}

// The refinement of the objective check: binaries' Gershgorin shifts, the
// reduction by inverse iteration, and the uniform shift of an all-binary
// matrix when the adjustments still add up to more than 1e-4.  A work
// handed back trimmed has lost its local numbering: it is rebuilt from the
// factor order for the call.  *stopped when a limit was reached.
int refine_adjustments(Model *model, FactorServiceWork *w, CholeskyFactor *f, WorkCounter *counter,
                       bool *stopped) {
    *stopped = false;
    EnvArray<int32_t> rebuilt;
    const int32_t *vars = w->vars.data();
    if (vars == nullptr && f->dim > 0) {
        KSM_TRY(rebuilt.reserve(model->env, f->dim));
        for (int32_t i = 0; i < f->dim; i++) rebuilt[i] = w->order[f->perm[i]];
        vars = rebuilt.data();
    }
    KSM_TRY(q_adjust_gershgorin(model, vars, f, counter));
    if ((*stopped = model->status != KSM_LOADED)) return 0;
    KSM_TRY(q_adjust_reduce(model, vars, f, nullptr, counter));
    if ((*stopped = model->status != KSM_LOADED)) return 0;
    double total = 0.0;
    for (int32_t p = 0; p < f->dim; p++) total += f->diag_added[p];
    if (total > 1e-4) {
        KSM_TRY(q_adjust_uniform(model, vars, f, nullptr, counter));
        *stopped = model->status != KSM_LOADED;
    }
    return 0;
}

// Steps after the factorization of q_psd_check, on its work and factor.
int psd_verdict(Model *model, int skip_binaries, bool stats, double *largest, double *bin_sum,
                int *bin_count, FactorServiceWork *w, CholeskyFactor *f, int *adjusted,
                WorkCounter *counter) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const double tol = env->pv.PSDTol;
    KSM_TRY(check_service_factor(d, w, f));
    double a = 0.0, sum = 0.0;
    int32_t bin = 0;
    for (int32_t p = 0; p < f->dim; p++) {
        const double delta = f->diag_added[p];
        if (counts_binary(d, skip_binaries, w->order[p])) {
            if (stats ? delta > ADJUST_NOISE : std::fabs(delta) > ADJUST_NOISE) {
                bin++;
                sum += delta;
            }
            continue;
        }
        a = std::max(a, delta);
    }
    if (stats) {
        if (largest != nullptr) *largest = a;
        if (bin_sum != nullptr) *bin_sum = sum;
        if (bin_count != nullptr) *bin_count = bin;
        return a > tol ? ERR_Q_NOT_PSD : 0;
    }
    if (env->pv.Presolve != 0 || env->pv.KEST_PAR_QPSDADJUST == 1) {
        bool stopped = false;
        KSM_TRY(refine_adjustments(model, w, f, counter, &stopped));
        if (stopped) return 0;
        a = 0.0;
        bin = 0;
        for (int32_t p = 0; p < f->dim; p++) {
            const double delta = f->diag_added[p];
            if (!counts_binary(d, skip_binaries, w->order[p]))
                a = std::max(a, delta);
            else if (std::fabs(delta) > ADJUST_NOISE)
                bin++;
        }
    }
    if (bin == 0 && a <= ADJUST_NOISE) return 0;
    if (a > tol) {
        set_model_error(model, ERR_Q_NOT_PSD, 0, WOULD_REQUIRE[1], a);
        return ERR_Q_NOT_PSD;
    }
    if (a > 0.0) log_printf(env, ADJUSTED_WARNING, a);
    KSM_TRY(apply_objective_adjustments(model, w, f));
    if (adjusted != nullptr) *adjusted = 1;
    return 0;
}

// The Gershgorin shifts and then, unless a limit was reached, the
// reduction by inverse iteration of a constraint matrix's adjustments.
int refine_constraint_adjustments(Model *model, const int32_t *vars, CholeskyFactor *f,
                                  WorkCounter *counter) {
    KSM_TRY(q_adjust_gershgorin(model, vars, f, counter));
    if (model->status != KSM_LOADED) return 0;
    return q_adjust_reduce(model, vars, f, nullptr, counter);
}

}  // namespace

int q_psd_check(Model *model, int skip_binaries, double *largest, double *bin_sum,
                int *bin_count, FactorServiceWork **work_io, CholeskyFactor **factor_io, int *adjusted,
                WorkCounter *counter) {
    if (largest != nullptr) *largest = 0.0;
    if (bin_sum != nullptr) *bin_sum = 0.0;
    if (bin_count != nullptr) *bin_count = 0;
    if (adjusted != nullptr) *adjusted = 0;
    if (model == nullptr || model->env == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    if (work_io != nullptr && factor_io == nullptr) return ERR_NULL_ARGUMENT;
    // A factor without its work would be lost when the check hands back its own.
    if (work_io != nullptr && *work_io == nullptr && *factor_io != nullptr) return ERR_INVALID_ARGUMENT;
    Env *env = model->env;
    const bool stats = largest != nullptr || bin_sum != nullptr || bin_count != nullptr;
    model_unscale(model, 0);
    ModelData *d = model->data;
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    int rc = 0;

    if (work_io != nullptr && *work_io != nullptr) {
        w = *work_io;
        f = *factor_io;
        *work_io = nullptr;
        *factor_io = nullptr;
        if (f != nullptr) rc = psd_verdict(model, skip_binaries, stats, largest, bin_sum, bin_count, w, f, adjusted,
                             counter);
    } else if (d->num_qnzs <= 0) {
        d->num_qnzs = 0;
    } else {
        const int64_t count = d->num_qnzs;
        const int32_t *rows = d->quad.q_row, *cols = d->quad.q_col;
        const double *vals = d->quad.q_val;
        bool negative = false, general = false;
        rc = check_terms(d, count, rows, cols, vals);
        if (rc == 0)
            rc = screen_diagonal(env, d, skip_binaries, env->pv.PSDTol, count, rows, cols, vals,
                                 &negative, &general);
        if (rc == 0 && negative) {
            set_model_error(model, ERR_Q_NOT_PSD, 0, "%s", NEGATIVE_DIAGONAL[1]);
            rc = ERR_Q_NOT_PSD;
        } else if (rc == 0 && !general) {
            move_binary_diagonals(d);
        } else if (rc == 0) {
            rc = q_factor_triplets(model, &w, &f, 1, count, rows, cols, vals, counter);
            if (rc == 0 && f != nullptr)
                rc = psd_verdict(model, skip_binaries, stats, largest, bin_sum, bin_count, w, f, adjusted,
                             counter);
        }
    }
    if (work_io != nullptr) {
        *work_io = w;
        *factor_io = f;
        return rc;
    }
    const int free_rc = barrier_free_work_and_factor(env, w, f);
    return rc != 0 ? rc : free_rc;
}

int q_triplets_psd_factor(Model *model, int objective, int skip_binaries, int64_t count,
                          const int32_t *rows, const int32_t *cols, const double *vals,
                          int32_t *dim, int32_t *zero_pivots, FactorServiceWork **work,
                          CholeskyFactor **factor, WorkCounter *counter) {
    if (dim != nullptr) *dim = 0;
    if (zero_pivots != nullptr) *zero_pivots = 0;
    if (work != nullptr) *work = nullptr;
    if (factor != nullptr) *factor = nullptr;
    if (model == nullptr || model->env == nullptr || model->data == nullptr || work == nullptr ||
        factor == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int kind = objective != 0 ? 1 : 0;
    const double tol = env->pv.PSDTol;
    KSM_TRY(check_terms(d, count, rows, cols, vals));
    bool negative = false, general = false;
    KSM_TRY(screen_diagonal(env, d, skip_binaries, tol, count, rows, cols, vals, &negative, &general));
    if (negative) {
        set_model_error(model, ERR_Q_NOT_PSD, 0, "%s", NEGATIVE_DIAGONAL[kind]);
        return ERR_Q_NOT_PSD;
    }
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    KSM_TRY(q_factor_triplets(model, &w, &f, 1, count, rows, cols, vals, counter));
    if (f == nullptr) return 0;
    double a = 0.0;
    for (int32_t p = 0; p < f->dim; p++) a = std::max(a, f->diag_added[p]);
    int rc = 0;
    if (a > tol) {
        set_model_error(model, ERR_Q_NOT_PSD, 0, WOULD_REQUIRE[kind], a);
        rc = ERR_Q_NOT_PSD;
    } else if (a > 1e-6) {
        if (kind == 1) {
            log_printf(env, ADJUSTED_WARNING, a);
        } else {
            log_printf(env, "Warning: diagonal adjustment of %.1e performed to make\n", a);
            log_printf(env, "         quadratic constraint PSD\n");
        }
    }
    int32_t zeros = 0;
    for (int32_t p = 0; p < f->dim; p++)
        if (f->diag[p] == 0.0) zeros++;
    if (dim != nullptr) *dim = f->dim;
    if (zero_pivots != nullptr) *zero_pivots = zeros;
    *work = w;
    *factor = f;
    return rc;
}

int q_triplets_adjust(Model *model, int32_t *lin_count, int32_t *lin_ind, double *lin_val,
                      int64_t count, const int32_t *rows, const int32_t *cols, double *vals,
                      int32_t *map, int skip_binaries, int *applied, WorkCounter *counter) {
    if (applied != nullptr) *applied = 0;
    if (model == nullptr || model->env == nullptr || model->data == nullptr ||
        lin_count == nullptr || map == nullptr || applied == nullptr)
        return ERR_NULL_ARGUMENT;
    if (*lin_count < 0) return ERR_INVALID_ARGUMENT;
    if (*lin_count > 0 && (lin_ind == nullptr || lin_val == nullptr)) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    KSM_TRY(check_terms(d, count, rows, cols, vals));
    for (int32_t s = 0; s < *lin_count; s++)
        if (lin_ind[s] < 0 || lin_ind[s] >= d->num_vars) return ERR_INDEX_OUT_OF_RANGE;
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    KSM_TRY(q_factor_triplets(model, &w, &f, 1, count, rows, cols, vals, counter));
    if (f == nullptr) return 0;
    int rc = refine_constraint_adjustments(model, w->vars.data(), f, counter);
    if (rc != 0 || model->status != KSM_LOADED) {
        const int free_rc = barrier_free_work_and_factor(env, w, f);
        return rc != 0 ? rc : free_rc;
    }
    double worst = 0.0;
    for (int32_t p = 0; p < f->dim; p++)
        if (!counts_binary(d, skip_binaries, w->order[p])) worst = std::max(worst, f->diag_added[p]);
    if (worst <= env->pv.PSDTol) {
        // Every adjustment must land on a diagonal triplet, or it would be
        // lost and the matrix left not PSD.
        for (int64_t k = 0; k < count; k++)
            if (rows[k] == cols[k]) map[rows[k]] = -1;
        for (int32_t p = 0; p < f->dim && rc == 0; p++)
            if (f->diag_added[p] != 0.0 && map[w->order[p]] != -1) rc = ERR_INVALID_ARGUMENT;
        for (int64_t k = 0; k < count; k++)
            if (rows[k] == cols[k]) map[rows[k]] = 0;
        if (rc == 0) {
            for (int32_t s = 0; s < *lin_count; s++) map[lin_ind[s]] = s + 1;
            if (worst > 0.0) log_printf(env, ADJUSTED_WARNING, worst);
            for (int64_t k = 0; k < count; k++) {
                if (rows[k] != cols[k]) continue;
                const int32_t v = rows[k];
                const int32_t p = f->perm[w->var_pos[v]];
                const double delta = f->diag_added[p];
                f->diag_added[p] = 0.0;
                if (delta == 0.0) continue;
                if (map[v] == 0) {
                    lin_ind[*lin_count] = v;
                    lin_val[*lin_count] = 0.0;
                    map[v] = ++*lin_count;
                }
                lin_val[map[v] - 1] -= delta;
                vals[k] += delta;
            }
            *applied = 1;
            for (int32_t s = 0; s < *lin_count; s++) map[lin_ind[s]] = 0;
        }
    }
    const int free_rc = barrier_free_work_and_factor(env, w, f);
    return rc != 0 ? rc : free_rc;
}

int q_binary_eigen_var(Model *model, int32_t *var, WorkCounter *counter) {
    if (var != nullptr) *var = -1;
    if (model == nullptr || model->env == nullptr || model->data == nullptr || var == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    KSM_TRY(q_factor_triplets(model, &w, &f, 1, d->num_qnzs, d->quad.q_row, d->quad.q_col,
                              d->quad.q_val, counter));
    if (f == nullptr) return 0;
    // On binaries the linear part is quadratic too (x = x^2); the stored
    // terms hold twice the coefficients, and so the diagonal gains twice
    // the linear one.
    for (int32_t i = 0; i < f->dim; i++) f->mat_diag[f->perm[i]] += 2.0 * d->lin.obj[w->vars[i]];
    const int rc = q_adjust_uniform(model, w->vars.data(), f, var, counter);
    const int free_rc = barrier_free_work_and_factor(env, w, f);
    return rc != 0 ? rc : free_rc;
}

int q_diag_adjustments(Model *model, double *out, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr || out == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    for (int32_t j = 0; j < d->num_vars; j++) out[j] = 0.0;
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    KSM_TRY(q_factor_triplets(model, &w, &f, 1, d->num_qnzs, d->quad.q_row, d->quad.q_col,
                              d->quad.q_val, counter));
    if (f == nullptr) return 0;
    int32_t largest_var = -1;
    int rc = q_adjust_reduce(model, w->vars.data(), f, &largest_var, counter);
    if (rc == 0 && model->status == KSM_LOADED)
        for (int32_t i = 0; i < f->dim; i++) out[w->vars[i]] = -f->diag_added[f->perm[i]];
    const int free_rc = barrier_free_work_and_factor(env, w, f);
    return rc != 0 ? rc : free_rc;
}

int q_triplets_largest_adjustment(Model *model, int64_t count, const int32_t *rows,
                                  const int32_t *cols, const double *vals, int *factored,
                                  double *largest, WorkCounter *counter) {
    if (factored != nullptr) *factored = 0;
    if (largest != nullptr) *largest = 0.0;
    if (model == nullptr || model->env == nullptr || factored == nullptr || largest == nullptr)
        return ERR_NULL_ARGUMENT;
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    KSM_TRY(q_factor_triplets(model, &w, &f, 1, count, rows, cols, vals, counter));
    if (f == nullptr) return 0;
    double a = 0.0;
    if (f->diag_added != nullptr)
        for (int32_t p = 0; p < f->dim; p++) a = std::max(a, f->diag_added[p]);
    work_counter_charge(counter, double(f->dim));
    *largest = a;
    *factored = 1;
    return barrier_free_work_and_factor(model->env, w, f);
}
