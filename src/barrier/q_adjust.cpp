// Refinement of the factor service's diagonal adjustments (q_adjust.h).
#include "barrier/q_adjust.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_solve.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Lowers the diagonal shifts diag_added that are added to a symmetric matrix M before it is
// factored as K = M + diag(diag_added). One routine takes shifts from absolute row sums, one
// shrinks the present shifts by eigenvalue estimates computed with the factor, and one restarts
// from a single equal shift and hands that to the shrinking routine. All three check the factor
// first, change diag_added in place and refactor through the same helper, so the factor follows
// the new shifts. Arrays of the factor are indexed by position p, while vars is indexed by i, and
// perm[i] links the two. Giving up on an adjustment is not an error: the result is then 0.
constexpr int REDUCE_PASSES = 5;
constexpr int MAX_ITERATIONS = 100;
constexpr int MIN_ITERATIONS = 7;
constexpr double CONVERGED = 1e-6;

// Without a type array no variable counts as binary, so the routines that need binaries leave the
// shifts as they are.
bool is_binary(const ModelData *d, int32_t var) {
    return d->lin.vtype != nullptr && d->lin.vtype[var] == 'B';
}

// An empty factor passes before its arrays are looked at, so callers must test dim == 0 themselves
// before touching any of them. The index and value arrays may be null only when M has no
// off-diagonal entries, that is when mat_colptr[dim] is 0.
int check_factor(const Model *model, const int32_t *vars, const CholeskyFactor *f) {
    if (model == nullptr || model->data == nullptr || f == nullptr) return ERR_NULL_ARGUMENT;
    if (f->dim == 0) return 0;
    if (vars == nullptr || f->perm == nullptr || f->diag_added == nullptr || f->mat_colptr == nullptr ||
        f->mat_diag == nullptr || f->diag_inv == nullptr ||
        (f->mat_colptr[f->dim] > 0 && (f->mat_rowidx == nullptr || f->mat_values == nullptr)))
        return ERR_NULL_ARGUMENT;
    return 0;
}

// Refactors K = M + diag(diag_added).  *stopped when a limit was reached.
int refactor(Model *model, CholeskyFactor *f, WorkCounter *counter, bool *stopped) {
    // An error returns here and leaves *stopped unset, so callers look at the return code first.
    // Any status other than KSM_LOADED counts as a stop, including one that was already there on
    // entry.
    KSM_TRY(cholesky_numeric(model, nullptr, f, counter));
    *stopped = model->status != KSM_LOADED;
    return 0;
}

// Components of the stored pattern (lower triangle, both directions),
// numbered by breadth-first search from the lowest unlabelled position.
// comp[p] the component of position p, *count their number; rank[p] the
// rank of p among its component's members in position order.
int label_components(Env *env, const CholeskyFactor *f, int32_t *comp, int32_t *rank,
                     int32_t *count) {
    const int32_t n = f->dim;
    EnvArray<int64_t> beg;
    EnvArray<int32_t> adj, queue, seen;
    const int64_t stored = f->mat_colptr[n];
    KSM_TRY(beg.reserve_zeroed(env, int64_t(n) + 1));
    // Each stored entry appears once in the lower triangle but is listed under both of its ends,
    // hence twice the stored count.
    KSM_TRY(adj.reserve(env, 2 * stored));
    KSM_TRY(queue.reserve(env, n));
    KSM_TRY(seen.reserve_zeroed(env, n));
    for (int32_t p = 0; p < n; p++)
        for (int64_t e = f->mat_colptr[p]; e < f->mat_colptr[p + 1]; e++) {
            // Degrees are counted one slot ahead so that the running sum turns beg[p] into the
            // start of p's list. With n = 3 and one entry joining 0 and 2, beg goes from 0,1,0,1
            // to 0,1,1,2.
            beg[p + 1]++;
            beg[f->mat_rowidx[e] + 1]++;
        }
    for (int32_t p = 0; p < n; p++) beg[p + 1] += beg[p];
    {
        EnvArray<int64_t> at;
        KSM_TRY(at.reserve(env, n));
        for (int32_t p = 0; p < n; p++) at[p] = beg[p];
        for (int32_t p = 0; p < n; p++)
            for (int64_t e = f->mat_colptr[p]; e < f->mat_colptr[p + 1]; e++) {
                const int32_t q = f->mat_rowidx[e];
                adj[at[p]++] = q;
                adj[at[q]++] = p;
            }
    }
    for (int32_t p = 0; p < n; p++) comp[p] = -1;
    int32_t c = 0;
    for (int32_t s = 0; s < n; s++) {
        if (comp[s] >= 0) continue;
        int32_t head = 0, tail = 0;
        queue[tail++] = s;
        // Labelling a position when it is queued, not when it is taken out, keeps it from entering
        // twice, so n queue slots are enough.
        comp[s] = c;
        while (head < tail) {
            const int32_t p = queue[head++];
            for (int64_t e = beg[p]; e < beg[p + 1]; e++) {
                const int32_t q = adj[e];
                if (comp[q] >= 0) continue;
                comp[q] = c;
                queue[tail++] = q;
            }
        }
        c++;
    }
    // Ascending p makes the ranks follow position order. In the example of one entry joining 0 and
    // 2, comp is 0,1,0, rank is 0,0,1 and the count is 2.
    for (int32_t p = 0; p < n; p++) rank[p] = seen[comp[p]]++;
    *count = c;
    return 0;
}

// Per-component Euclidean norms of x.
void component_norms(int32_t n, const int32_t *comp, int32_t count, const double *x, double *norm) {
    for (int32_t c = 0; c < count; c++) norm[c] = 0.0;
    for (int32_t p = 0; p < n; p++) norm[comp[p]] += x[p] * x[p];
    for (int32_t c = 0; c < count; c++) norm[c] = std::sqrt(norm[c]);
}

// The safety factor of an estimate whose last relative change was g.
double safety(double g) {
    // Each result is below 1, because a power iteration tends to approach the largest eigenvalue
    // from below, and its reciprocal then overstates how much may be taken off the diagonal. The
    // less settled the estimate, the larger the margin: about 0.1, 5 or 9 percent.
    if (g < 1e-6) return 1.0 / 1.001;
    if (g < 9.999999999999999e-6) return 1.0 / 1.05;
    return 1.0 / 1.1;
}

}  // namespace

// Makes each binary row weakly diagonally dominant by raising its diagonal to the sum of its
// absolute off-diagonals. For M with diagonal 1, 1 and off-diagonal -3 both radii are 3, so both
// shifts become 2; with old shifts of 2.5 the sums are 4 against 5 and the new ones are taken. A
// shift can come out negative where the diagonal already exceeds the radius.
int q_adjust_gershgorin(Model *model, const int32_t *vars, CholeskyFactor *f, WorkCounter *counter) {
    KSM_TRY(check_factor(model, vars, f));
    const int32_t n = f->dim;
    if (n == 0) return 0;
    const ModelData *d = model->data;
    EnvArray<double> radius;
    KSM_TRY(radius.reserve_zeroed(model->env, n));
    for (int32_t p = 0; p < n; p++)
        for (int64_t e = f->mat_colptr[p]; e < f->mat_colptr[p + 1]; e++) {
            const double mag = std::fabs(f->mat_values[e]);
            radius[p] += mag;
            // The stored entry also belongs to the mirrored row, so both radii grow.
            radius[f->mat_rowidx[e]] += mag;
        }
    double shifts = 0.0, total = 0.0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t p = f->perm[i];
        if (is_binary(d, vars[i]))
            shifts += radius[p] - f->mat_diag[p];
        else if (radius[p] > f->mat_diag[p] + 1e-10)
            return 0;
        total += f->diag_added[p];
    }
    // The test is written negated so that a NaN sum also leaves the shifts alone.
    if (!(shifts < total - 1e-6)) return 0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t p = f->perm[i];
        if (is_binary(d, vars[i])) f->diag_added[p] = radius[p] - f->mat_diag[p];
    }
    bool stopped = false;
    return refactor(model, f, counter, &stopped);
}

// Runs two power iterations per connected component: v with the inverse of K, whose norm tends to
// 1 / (smallest eigenvalue of K), and u with diag(K) times that inverse. Their reciprocals limit
// how much of the identity, or of K's own diagonal, can be subtracted before K turns singular.
// With out_var null only binary rows are reduced; otherwise all rows are, uniformly, and *out_var
// receives a variable. Each pass works on the factor left by the one before.
int q_adjust_reduce(Model *model, const int32_t *vars, CholeskyFactor *f, int32_t *out_var,
                    WorkCounter *counter) {
    KSM_TRY(check_factor(model, vars, f));
    const int32_t n = f->dim;
    if (n == 0) return 0;
    const ModelData *d = model->data;
    Env *env = model->env;
    const bool all = out_var != nullptr;
    bool any_binary = false;
    for (int32_t i = 0; i < n && !any_binary; i++) any_binary = is_binary(d, vars[i]);
    if (!all && !any_binary) return 0;

    EnvArray<int32_t> comp, rank;
    EnvArray<double> u, v, dk, saved, confirm;
    KSM_TRY(comp.reserve(env, n));
    KSM_TRY(rank.reserve(env, n));
    KSM_TRY(u.reserve(env, n));
    KSM_TRY(v.reserve(env, n));
    KSM_TRY(dk.reserve(env, n));
    KSM_TRY(saved.reserve(env, n));
    KSM_TRY(confirm.reserve(env, n));
    int32_t count = 0;
    KSM_TRY(label_components(env, f, comp.data(), rank.data(), &count));
    // Per component: norms of u and v, their previous values, their last
    // relative changes, the sum of |d|, the members, and the reductions.
    EnvArray<double> nu, nv, pu, pv, gu, gv, dsum, size, prop, unif;
    for (EnvArray<double> *a : {&nu, &nv, &pu, &pv, &gu, &gv, &dsum, &size, &prop, &unif})
        KSM_TRY(a->reserve_zeroed(env, count));

    for (int32_t p = 0; p < n; p++) {
        // Starting values fall with the rank (2, 1.5, 1.33, ...) and depend only on the place
        // within the component, so equal components start alike wherever they lie.
        u[p] = v[p] = 1.0 + 1.0 / double(rank[p] + 1);
        size[comp[p]] += 1.0;
    }
    component_norms(n, comp.data(), count, u.data(), nu.data());
    component_norms(n, comp.data(), count, v.data(), nv.data());
    double *added = f->diag_added;
    // Brings back diag_added as it stood at the start of the current pass; reductions accepted in
    // earlier passes stay.
    const auto restore = [&] { std::memcpy(added, saved.data(), sizeof(double) * size_t(n)); };

    for (int pass = 0; pass < REDUCE_PASSES; pass++) {
        std::memcpy(saved.data(), added, sizeof(double) * size_t(n));
        // A zero inverse pivot marks a dropped one, and the solves below could not then apply the
        // inverse of K.
        for (int32_t p = 0; p < n; p++)
            if (f->diag_inv[p] == 0.0) return 0;
        for (int32_t p = 0; p < n; p++) dk[p] = f->mat_diag[p] + added[p];

        for (int it = 0;; it++) {
            KSM_TRY(cholesky_solve(model, f, u.data(), u.data()));
            KSM_TRY(cholesky_solve(model, f, v.data(), v.data()));
            work_counter_charge(counter, f->solve_ops);
            // Only u is scaled by the diagonal of K, which is what separates the proportional
            // estimate from the uniform one.
            for (int32_t p = 0; p < n; p++) u[p] *= dk[p];
            for (int32_t c = 0; c < count; c++) {
                pu[c] = nu[c];
                pv[c] = nv[c];
            }
            component_norms(n, comp.data(), count, u.data(), nu.data());
            component_norms(n, comp.data(), count, v.data(), nv.data());
            // Both norms are divisors just below and again in the reductions, so a vanished vector
            // ends the routine.
            for (int32_t c = 0; c < count; c++)
                if (nu[c] == 0.0 || nv[c] == 0.0) {
                    restore();
                    return 0;
                }
            for (int32_t p = 0; p < n; p++) {
                u[p] /= nu[comp[p]];
                v[p] /= nv[comp[p]];
            }
            double rho = 0.0;
            for (int32_t c = 0; c < count; c++) {
                gu[c] = std::fabs(nu[c] / pu[c] - 1.0);
                gv[c] = std::fabs(nv[c] / pv[c] - 1.0);
                rho = std::max(rho, std::max(gu[c], gv[c]));
            }
            if ((it + 1 >= MIN_ITERATIONS && rho < CONVERGED) || it + 1 >= MAX_ITERATIONS) break;
        }

        if (all) {
            // v now approximates the eigenvector of K's smallest eigenvalue, scaled to length 1 in
            // each component. Its largest entry names the variable; on a tie the lowest i wins,
            // and a later pass overwrites the choice.
            double best = -1.0;
            for (int32_t i = 0; i < n; i++) {
                const double mag = std::fabs(v[f->perm[i]]);
                if (mag > best) {
                    best = mag;
                    *out_var = vars[i];
                }
            }
        }
        for (int32_t c = 0; c < count; c++) dsum[c] = 0.0;
        for (int32_t p = 0; p < n; p++) dsum[comp[p]] += std::fabs(dk[p]);
        double largest = 0.0;
        for (int32_t c = 0; c < count; c++) {
            prop[c] = unif[c] = 0.0;
            // Picks the form that removes more in total over the component. With dsum 10, nu 2,
            // size 4 and nv 1 the proportional form offers 5 against 4 and wins; prop is then
            // about 0.4995 if gu is below 1e-6. Just one of prop and unif is non-zero.
            if (all || !(dsum[c] / nu[c] > size[c] / nv[c]))
                unif[c] = safety(gv[c]) / nv[c];
            else
                prop[c] = safety(gu[c]) / nu[c];
            largest = std::max(largest, std::max(prop[c], unif[c]));
        }
        if (largest < 1e-8) {
            restore();
            return 0;
        }
        for (int32_t i = 0; i < n; i++) {
            if (!all && !is_binary(d, vars[i])) continue;
            const int32_t p = f->perm[i];
            // dk still holds the diagonal from the start of the pass, so the proportional part
            // does not depend on the order of the updates.
            added[p] -= dk[p] * prop[comp[p]] + unif[comp[p]];
        }
        std::memcpy(confirm.data(), added, sizeof(double) * size_t(n));
        bool stopped = false;
        const int rc = refactor(model, f, counter, &stopped);
        if (rc != 0) {
            restore();
            return rc;
        }
        if (stopped) return 0;
        // Shifts that differ from the requested ones mean the refactorization altered them, so the
        // reduction went too far and the pass is undone.
        for (int32_t p = 0; p < n; p++)
            if (std::fabs(added[p] - confirm[p]) > 1e-10) {
                restore();
                return 0;
            }
        // u and v already have length 1 in each component, so the next pass continues from them
        // instead of starting over.
        for (int32_t c = 0; c < count; c++) nu[c] = nv[c] = 1.0;
    }
    return 0;
}

// Applies only when every variable is binary. All shifts are replaced by one value slightly above
// the largest eigenvalue magnitude of M, which makes K positive definite if the estimate is close,
// and q_adjust_reduce then trims it. Without out_var the old shifts come back if the new sum is
// larger; with it the new ones stay.
int q_adjust_uniform(Model *model, const int32_t *vars, CholeskyFactor *f, int32_t *out_var,
                     WorkCounter *counter) {
    KSM_TRY(check_factor(model, vars, f));
    const int32_t n = f->dim;
    if (n == 0) return 0;
    const ModelData *d = model->data;
    for (int32_t i = 0; i < n; i++)
        if (!is_binary(d, vars[i])) return 0;
    Env *env = model->env;
    EnvArray<double> x, y, saved;
    KSM_TRY(x.reserve(env, n));
    KSM_TRY(y.reserve(env, n));
    KSM_TRY(saved.reserve(env, n));

    // Power iteration with M for its largest eigenvalue magnitude.
    const auto norm = [&](const double *a) {
        double s = 0.0;
        for (int32_t p = 0; p < n; p++) s += a[p] * a[p];
        return std::sqrt(s);
    };
    for (int32_t p = 0; p < n; p++) x[p] = 1.0 + 1.0 / double(p + 1);
    double e = norm(x.data()), growth = 0.0;
    for (int it = 0; it < MAX_ITERATIONS; it++) {
        for (int32_t p = 0; p < n; p++) y[p] = f->mat_diag[p] * x[p];
        for (int32_t p = 0; p < n; p++)
            for (int64_t k = f->mat_colptr[p]; k < f->mat_colptr[p + 1]; k++) {
                const int32_t q = f->mat_rowidx[k];
                // One stored off-diagonal entry stands for two matrix entries, so it feeds both
                // rows.
                y[q] += f->mat_values[k] * x[p];
                y[p] += f->mat_values[k] * x[q];
            }
        std::memcpy(x.data(), y.data(), sizeof(double) * size_t(n));
        growth = norm(x.data());
        // Squaring also catches norms so tiny that their square underflows; the shift is then
        // practically zero.
        if (growth * growth == 0.0) break;
        for (int32_t p = 0; p < n; p++) x[p] /= growth;
        if (it > MIN_ITERATIONS - 2 && std::fabs(growth / e - 1.0) < CONVERGED) break;
        e = growth;
    }
    // The one percent covers an estimate that is still a little low. Above 1e8 the routine leaves
    // before diag_added has been touched.
    const double shift = 1.01 * growth;
    if (shift > 1e8) return 0;

    double *added = f->diag_added;
    double before = 0.0;
    for (int32_t p = 0; p < n; p++) {
        saved[p] = added[p];
        before += added[p];
        added[p] = shift;
    }
    bool stopped = false;
    KSM_TRY(refactor(model, f, counter, &stopped));
    if (stopped) return 0;
    KSM_TRY(q_adjust_reduce(model, vars, f, out_var, counter));
    // A stop during the reduction also skips the comparison, so the shifts remain as the reduction
    // left them.
    if (model->status != KSM_LOADED || out_var != nullptr) return 0;
    double after = 0.0;
    for (int32_t p = 0; p < n; p++) after += added[p];
    if (after > before) std::memcpy(added, saved.data(), sizeof(double) * size_t(n));
    return 0;
}
