// The nonlinear barrier's KKT matrix: its record, assembly from the
// derivative triplets, factorization with inertia correction and solves.
#include "nonlinear/nlbar_kkt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "barrier/kkt_factor.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Reserves len zeroed elements. An empty array is left unreserved and counts as success, so a
// model without rows or off-diagonal entries passes through nlbar_kkt_create.
template <typename T>
int make_array(Env *env, EnvArray<T> &array, int64_t len) {
    if (len <= 0) return 0;
    return array.reserve_zeroed(env, len);
}

// The dual regularization shrinks with the barrier parameter, but slowly: mu = 1e-4 gives 1e-8 *
// 0.1 = 1e-9.
double delta_c_for(double mu) { return NLBAR_KKT_DELTA_C_BASE * std::pow(mu, 0.25); }

// diag from the Hessian diagonal and the point: the bound terms on the
// variables, minus the slack (and, in restoration, relaxation) terms on
// the rows.
void build_diag(const NLBarProblem *pr, NLBarKKT *kkt, const NLBarLayout *l, int32_t mode,
                const double *primal, const double *dual, double rho, WorkCounter *counter) {
    const int64_t N = pr->n, M = pr->m, nL = pr->n_lower, nB = pr->n_bounded;
    const int64_t mE = pr->m_eq, nDef = pr->n_defined;
    const auto [x, s, p, n] = nlbar_primal_blocks(*l, primal);
    const auto [y, zl, zu] = nlbar_dual_blocks(*l, dual);
    const double *lb = pr->lb.data(), *ub = pr->ub.data();
    double *dx = kkt->diag.data(), *dy = dx + N;
    // Starts again from the kept Hessian diagonal, because diag still holds the bound terms and
    // regularization of the previous factorization.
    if (N > 0) std::memcpy(dx, kkt->hess_diag.data(), sizeof(double) * size_t(N));
    // Eliminating dzL from block 4 leaves zL / (x - lb) on the diagonal. The cap keeps the entry
    // from becoming infinite when x sits on its bound. Variables below nL have this term alone,
    // those from nL to nB have both.
    for (int64_t j = 0; j < nB; j++) dx[j] += std::min(zl[j] / (x[j] - lb[j]), NLBAR_INFINITY);
    for (int64_t j = nL; j < nB; j++) dx[j] += std::min(zu[j] / (ub[j] - x[j]), NLBAR_INFINITY);
    for (int64_t i = 0; i < M; i++) dy[i] = 0.0;
    // Block 3 gives ds = (r3 - s dy) / y, and putting it into block 2 leaves -s / y as the
    // coefficient of dy. Equality rows have no slack and stay at zero here.
    for (int64_t i = mE; i < M; i++) dy[i] -= std::max(s[i] / y[i], -NLBAR_INFINITY);
    work_counter_charge(counter, 0.5 * double(N) + double(nB + pr->n_two) + 0.5 * double(M) +
                                     double(M - mE));
    if (mode != 1) return;
    // In restoration dp and dn are eliminated the same way through blocks 6 and 7, giving -p /
    // (rho - y) and -n / (rho + y). Rows below nDef have no relaxation, and inequality rows have
    // no n.
    for (int64_t i = nDef; i < M; i++) dy[i] -= std::max(p[i] / (rho - y[i]), -NLBAR_INFINITY);
    for (int64_t i = nDef; i < mE; i++) dy[i] -= std::max(n[i] / (y[i] + rho), -NLBAR_INFINITY);
    work_counter_charge(counter, double(3 * (M - nDef) + 3 * (mE - nDef)));
}

// Adds the regularization pair (dw, dc) to the diagonal as increments over
// what it holds now.
void apply_regularization(NLBarKKT *kkt, double dw, double dc) {
    double *dx = kkt->diag.data(), *dy = dx + kkt->n;
    // Only the difference to what diag already holds is added, so raising dw from 1e-4 to 8.289e-4
    // adds 7.289e-4. This works only while delta_w and delta_c describe diag exactly.
    const double add_w = dw - kkt->delta_w, add_c = dc - kkt->delta_c;
    if (add_w != 0.0)
        for (int32_t j = 0; j < kkt->n - kkt->num_defined; j++) dx[j] += add_w;
    if (add_c != 0.0)
        for (int32_t i = 0; i < kkt->m; i++) dy[i] -= add_c;
    kkt->delta_w = dw;
    kkt->delta_c = dc;
}

// Rule A: a larger primal regularization; false when it is at its largest.
bool increase_delta_w(const NLBarKKT *kkt, double *dw) {
    if (*dw >= NLBAR_KKT_MAX_DELTA_W) return false;
    // The first increase starts at 1e-4, or at about 0.35 times the last accepted value; later
    // ones multiply by about 8.29. From no history the sequence is 1e-4, 8.29e-4, 6.87e-3; if the
    // last is accepted, the next search starts near 2.40e-3.
    if (*dw == 0.0)
        *dw = kkt->last_delta_w == 0.0
                  ? NLBAR_KKT_FIRST_DELTA_W
                  : std::max(NLBAR_KKT_MIN_DELTA_W, NLBAR_KKT_DECREASE * kkt->last_delta_w);
    else
        *dw = std::min(NLBAR_KKT_MAX_DELTA_W, NLBAR_KKT_INCREASE * *dw);
    return true;
}

// Rule B (after zero or perturbed pivots): a dual regularization first,
// then rule A.
bool next_pair_singular(const NLBarKKT *kkt, double mu, double *dw, double *dc) {
    // A dependent row makes the matrix singular whatever dw is, so dc is tried first. Once dc is
    // nonzero it keeps its value and only dw grows.
    if (*dc == 0.0) {
        *dc = delta_c_for(mu);
        return true;
    }
    return increase_delta_w(kkt, dw);
}

void accept_factorization(NLBarKKT *kkt, double dw, double dc) {
    // A dw of 0 is recorded too, so after a factorization without primal regularization the next
    // search starts at NLBAR_KKT_FIRST_DELTA_W again.
    kkt->last_delta_w = dw;
    const int32_t before = kkt->factor_count;
    kkt->factor_count++;
    if (dc > 0.0) kkt->delta_c_count++;
    // Judged from the fourth accepted factorization on: 3 of 4 with dc is 0.75 and not enough, 4
    // of 5 is 0.8 and sets the flag. From then on fresh factorizations under inertia correction
    // start with dc and save the failed first try.
    if (before >= 3 &&
        double(kkt->delta_c_count) / double(kkt->factor_count) >= NLBAR_KKT_ALWAYS_DC_SHARE)
        kkt->always_delta_c = 1;
}

int factor_once(Model *model, NLBarKKT *kkt, WorkCounter *counter) {
    return kkt_factor_numeric(kkt->factor, model, kkt->col_start.data(), kkt->row_index.data(),
                              kkt->diag.data(), kkt->value.data(), counter);
}

}  // namespace

int nlbar_kkt_create(Model *model, int32_t n, int32_t m, int32_t num_defined, int64_t capacity,
                     NLBarKKT **out) {
    if (model == nullptr || out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    // The sum is taken in 64 bits, since the factor's dimension n + m has to fit in an int32_t.
    if (n < 0 || m < 0 || num_defined < 0 || num_defined > n || capacity < 0 ||
        int64_t(n) + m > INT32_MAX)
        return ERR_INVALID_ARGUMENT;
    Env *env = model->env;
    NLBarKKT *kkt = env_new<NLBarKKT>(env);
    if (kkt == nullptr) return ERR_OUT_OF_MEMORY;
    kkt->n = n;
    kkt->m = m;
    kkt->num_defined = num_defined;
    kkt->nz_capacity = capacity;
    const int64_t dim = int64_t(n) + m;
    int rc = 0;
    KSM_TRY_GOTO(kkt->col_start.reserve_zeroed(env, dim + 1));
    KSM_TRY_GOTO(make_array(env, kkt->row_index, capacity));
    KSM_TRY_GOTO(make_array(env, kkt->value, capacity));
    KSM_TRY_GOTO(make_array(env, kkt->hess_diag, n));
    KSM_TRY_GOTO(make_array(env, kkt->diag, dim));
    KSM_TRY_GOTO(kkt_factor_create(env, int32_t(dim), &kkt->factor));
    *out = kkt;
    return 0;
cleanup:
    nlbar_kkt_free(env, &kkt);
    return rc;
}

void nlbar_kkt_free(Env *env, NLBarKKT **kkt) {
    if (kkt == nullptr || *kkt == nullptr) return;
    kkt_factor_free((*kkt)->factor, env);
    (*kkt)->factor = nullptr;
    env_delete(env, *kkt);
}

int nlbar_kkt_assemble(NLBarKKT *kkt, int64_t jac_nnz, const int32_t *jac_rows,
                       const int32_t *jac_cols, const double *jac_vals, int64_t hess_nnz,
                       const int32_t *hess_rows, const int32_t *hess_cols,
                       const double *hess_vals, double zeta, const double *weights,
                       WorkCounter *counter) {
    const int32_t N = kkt->n, M = kkt->m;
    const int64_t dim = int64_t(N) + M;
    // The counts overwrite the previous structure at once, so after an error return the record
    // holds no usable matrix until an assembly succeeds.
    int64_t *start = kkt->col_start.data();
    // Counts of column k go to start[k + 1]; after the running sum start[k]
    // is the first slot of column k and serves as its cursor, which leaves
    // it at the start of column k + 1: one shift restores the starts.
    std::memset(start, 0, sizeof(int64_t) * size_t(dim + 1));
    for (int64_t k = 0; k < hess_nnz; k++) {
        const int32_t r = hess_rows[k], c = hess_cols[k];
        if (r < 0 || r >= N || c < 0 || c >= N) return ERR_INVALID_ARGUMENT;
        // Diagonal entries are kept apart in hess_diag and take no slot in the column structure.
        if (r == c) continue;
        start[r + 1]++;
        start[c + 1]++;
    }
    for (int64_t k = 0; k < jac_nnz; k++) {
        const int32_t i = jac_rows[k], j = jac_cols[k];
        if (i < 0 || i >= M || j < 0 || j >= N) return ERR_INVALID_ARGUMENT;
        start[N + i + 1]++;
        start[j + 1]++;
    }
    for (int64_t k = 0; k < dim; k++) start[k + 1] += start[k];
    const int64_t stored = start[dim];
    work_counter_charge(counter, 0.5 * double(dim + 1) + 2.0 * double(dim) + 4.0 * double(stored));
    // Tested before the first write to row_index and value, which have room for nz_capacity
    // entries only.
    if (stored > kkt->nz_capacity) return ERR_INVALID_ARGUMENT;

    int32_t *row = kkt->row_index.data();
    double *val = kkt->value.data(), *hd = kkt->hess_diag.data();
    for (int32_t j = 0; j < N; j++) hd[j] = 0.0;
    for (int64_t k = 0; k < hess_nnz; k++) {
        const int32_t r = hess_rows[k], c = hess_cols[k];
        const double v = hess_vals[k];
        if (r == c) {
            // The diagonal is assigned, not summed, so a variable's diagonal entry must come at
            // most once; a second one would replace the first.
            hd[r] = v;
            continue;
        }
        row[start[r]] = c;
        val[start[r]++] = v;
        row[start[c]] = r;
        val[start[c]++] = v;
    }
    for (int64_t k = 0; k < jac_nnz; k++) {
        const int32_t i = jac_rows[k], j = jac_cols[k];
        const double v = jac_vals[k];
        row[start[N + i]] = j;
        val[start[N + i]++] = v;
        row[start[j]] = N + i;
        val[start[j]++] = v;
    }
    // With N = 2, M = 1, one off-diagonal Hessian entry and two Jacobian entries the starts are 0,
    // 2, 4, 6. Filling turns them into 2, 4, 6, 6, and the shift brings back 0, 2, 4, 6.
    std::memmove(start + 1, start, sizeof(int64_t) * size_t(dim));
    start[0] = 0;
    work_counter_charge(counter, 0.5 * double(M + 2 * int64_t(N)) + 7.0 * double(stored) +
                                     double(2 * int64_t(N) + M));
    // The proximity term goes into hess_diag rather than diag, because build_diag copies hess_diag
    // over diag before each fresh factorization. weights is not read when zeta is 0.
    if (zeta != 0.0) {
        for (int32_t j = 0; j < N; j++) hd[j] += zeta * weights[j];
        work_counter_charge(counter, double(2 * int64_t(N) + M));
    }
    double *diag = kkt->diag.data();
    // This wipes the regularization out of diag but leaves delta_w and delta_c as they were, so
    // the next factorization after an assembly must be a fresh one (retry 0).
    if (N > 0) std::memcpy(diag, hd, sizeof(double) * size_t(N));
    for (int64_t i = N; i < dim; i++) diag[i] = 0.0;
    work_counter_charge(counter, 0.5 * double(dim));
    return 0;
}

int nlbar_kkt_factor(Model *model, const NLBarProblem *problem, NLBarKKT *kkt,
                     const NLBarLayout *layout, int32_t mode, int32_t retry, const double *primal,
                     const double *dual, double mu, double rho, int32_t *failed_out,
                     WorkCounter *counter) {
    // With the correction off, the single factorization is taken as it comes, without a look at
    // its pivots. *failed_out is written only on failure, so the caller must set it to 0
    // beforehand.
    const bool correct = model->env->pv.KEST_PAR_NLBARIC != 0;
    double dw = 0.0, dc = 0.0;
    if (retry == 0) {
        build_diag(problem, kkt, layout, mode, primal, dual, rho, counter);
        // The diagonal is fresh: no regularization is in it.
        kkt->delta_w = 0.0;
        kkt->delta_c = 0.0;
        if (!correct) {
            KSM_TRY(factor_once(model, kkt, counter));
            return 0;
        }
        if (kkt->always_delta_c) dc = delta_c_for(mu);
    } else {
        if (!correct) return NLBAR_RESULT_NO_RETRY;
        // A retry keeps diag and continues from the pair that is in it, hence it is valid only for
        // the point of the last fresh factorization.
        dw = kkt->delta_w;
        dc = kkt->delta_c;
        if (!next_pair_singular(kkt, mu, &dw, &dc)) {
            *failed_out = 1;
            return 0;
        }
    }
    const int32_t N = kkt->n;
    for (int32_t tries = 1;; tries++) {
        apply_regularization(kkt, dw, dc);
        KSM_TRY(factor_once(model, kkt, counter));
        if (model->status != KSM_LOADED) return 0;
        int32_t positive = 0, zero = 0, perturbed = 0;
        kkt_factor_info(kkt->factor, nullptr, nullptr, &positive, nullptr, &zero, &perturbed,
                        nullptr);
        const bool singular = zero > 0 || perturbed > 0;
        // Fewer than N positive pivots means the wrong inertia. Zero or perturbed pivots are
        // tolerated only once both regularizations are in place.
        if (positive >= N && (!singular || (dw > 0.0 && dc > 0.0))) {
            accept_factorization(kkt, dw, dc);
            return 0;
        }
        // Singular factors follow rule B, a plain lack of positive pivots follows rule A. The
        // search ends after NLBAR_KKT_MAX_TRIES factorizations or when dw is at its largest.
        const bool more = tries < NLBAR_KKT_MAX_TRIES &&
                          (singular ? next_pair_singular(kkt, mu, &dw, &dc)
                                    : increase_delta_w(kkt, &dw));
        if (!more) {
            *failed_out = 1;
            return 0;
        }
    }
}

int nlbar_kkt_solve(Model *model, NLBarKKT *kkt, const double *rhs, double *sol, double *residual,
                    WorkCounter *counter) {
    // When a limit stops the solve, residual is not written, so the caller has to look at the
    // model's status before using it.
    KSM_TRY(kkt_factor_solve(kkt->factor, model, rhs, sol));
    if (model->status != KSM_LOADED) return 0;
    const int64_t dim = int64_t(kkt->n) + kkt->m;
    const int64_t *start = kkt->col_start.data();
    const int32_t *row = kkt->row_index.data();
    const double *val = kkt->value.data(), *diag = kkt->diag.data();
    for (int64_t k = 0; k < dim; k++) {
        // Each off-diagonal entry is stored in both its columns, so the entries of column k are
        // also row k and one dot product gives (K sol)_k. diag includes dw and dc, so the residual
        // belongs to the regularized matrix.
        double ks = diag[k] * sol[k];
        for (int64_t e = start[k]; e < start[k + 1]; e++) ks += val[e] * sol[row[e]];
        residual[k] = rhs[k] - ks;
    }
    work_counter_charge(counter, 5.0 * double(dim) + 3.0 * double(start[dim]));
    return 0;
}
