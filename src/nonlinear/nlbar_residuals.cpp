// Residuals of the perturbed optimality conditions, point checks, measures,
// the proximity term and the vector kernels of the nonlinear barrier.
#include "nonlinear/nlbar_residuals.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "runtime/work.h"

namespace {

// The sizes of the problem that every routine here reads.
struct Dims {
    // The counts cut the index ranges. Variables run lower-bounded-only [0, nL), two-sided [nL,
    // nB), then the rest; rows run defining [0, nDef), other equalities [nDef, mE), inequalities
    // [mE, M). They are 64-bit so that sums such as 5 N + 6 M in the work charges cannot overflow
    // an int32_t.
    int64_t N, M, nL, nLU, nB, mE, nDef;
};

Dims dims_of(const NLBarProblem *p) {
    return Dims{p->n, p->m, p->n_lower, p->n_two, p->n_bounded, p->m_eq, p->n_defined};
}

bool finite(double v) { return std::isfinite(v); }

// Complementarity residual mu - z gap, or 0 when the gap is within the
// relative epsilon of the bound value ref.
double compl_residual(double mu, double z, double gap, double ref) {
    // A gap this small is rounding noise, so the pair is treated as already on target. For ref = 1
    // the limit is about 2.7e-16; for ref = 0 only a gap of zero or less is caught. Otherwise mu =
    // 0.1, z = 200 and gap = 0.001 give 0.1 - 0.2 = -0.1.
    if (gap <= NLBAR_BOUND_EPS * std::fabs(ref)) return 0.0;
    return mu - z * gap;
}

int32_t count_nonfinite(const double *v, int64_t len) {
    int32_t bad = 0;
    for (int64_t k = 0; k < len; k++) bad += finite(v[k]) ? 0 : 1;
    return bad;
}

int32_t count_nonzero(const double *v, int64_t from, int64_t to) {
    int32_t bad = 0;
    for (int64_t k = from; k < to; k++) bad += v[k] != 0.0 ? 1 : 0;
    return bad;
}

int32_t check_primal(const NLBarProblem *pr, const NLBarLayout *l, int32_t mode,
                     const double *primal) {
    const Dims d = dims_of(pr);
    const auto [x, s, p, n] = nlbar_primal_blocks(*l, primal);
    const double *lb = pr->lb.data(), *ub = pr->ub.data();
    // The tests add up independently, so one entry can count more than once: an infinite x[j] is
    // non-finite and also fails a bound test. A NaN fails no ordered comparison, so this scan is
    // what catches it in x.
    int32_t bad = count_nonfinite(primal, l->primal_len);
    for (int64_t j = 0; j < d.N; j++) {
        bad += x[j] <= lb[j] ? 1 : 0;
        bad += x[j] >= ub[j] ? 1 : 0;
    }
    for (int64_t i = 0; i < d.M; i++) {
        // An equality row has no slack, so its entry must be exactly zero; an inequality slack
        // must stay strictly inside its bound of zero.
        if (i < d.mE)
            bad += s[i] != 0.0 ? 1 : 0;
        else
            bad += s[i] <= 0.0 ? 1 : 0;
        if (mode == 0) {
            bad += (p[i] != 0.0 ? 1 : 0) + (n[i] != 0.0 ? 1 : 0);
            continue;
        }
        // Defining rows get no relaxation even in restoration, so their p and n stay zero as in
        // the normal phase.
        if (i < d.nDef) {
            bad += (n[i] != 0.0 ? 1 : 0) + (p[i] != 0.0 ? 1 : 0);
            continue;
        }
        // An equality can be missed on either side and needs both p and n. In an inequality row s
        // already takes up c below the right-hand side, so only p, which covers c above it, is
        // active.
        if (i < d.mE)
            bad += n[i] <= 0.0 ? 1 : 0;
        else
            bad += n[i] != 0.0 ? 1 : 0;
        bad += p[i] <= 0.0 ? 1 : 0;
    }
    return bad;
}

int32_t check_dual(const NLBarProblem *pr, const NLBarLayout *l, int32_t mode, double rho,
                   const double *dual) {
    const Dims d = dims_of(pr);
    const auto [y, zl, zu] = nlbar_dual_blocks(*l, dual);
    int32_t bad = count_nonfinite(dual, l->dual_len);
    for (int64_t i = d.mE; i < d.M; i++) bad += y[i] <= 0.0 ? 1 : 0;
    for (int64_t j = 0; j < d.N; j++) {
        // zL exists for every bounded variable, zU only for the two-sided ones; elsewhere the
        // entry is a structural zero and must be exactly 0.
        bad += j < d.nB ? (zl[j] <= 0.0 ? 1 : 0) : (zl[j] != 0.0 ? 1 : 0);
        const bool two = j >= d.nL && j < d.nB;
        bad += two ? (zu[j] <= 0.0 ? 1 : 0) : (zu[j] != 0.0 ? 1 : 0);
    }
    if (mode == 1) {
        // These limits keep the multipliers rho + y of n and rho - y of p strictly positive. With
        // rho = 1000, y = -1000 fails in an equality row, while y = 1000 fails in any row from
        // nDef on.
        for (int64_t i = d.nDef; i < d.mE; i++) bad += y[i] <= -rho ? 1 : 0;
        for (int64_t i = d.nDef; i < d.M; i++) bad += y[i] >= rho ? 1 : 0;
    }
    return bad;
}

int32_t check_rhs(const NLBarProblem *pr, const NLBarLayout *l, int32_t mode, const double *rhs) {
    const Dims d = dims_of(pr);
    int32_t bad = count_nonfinite(rhs, l->rhs_len);
    // The ranges are the complements of those nlbar_residuals writes, so a change to a loop there
    // needs the matching change here.
    bad += count_nonzero(rhs + l->r_slack_off, 0, d.mE);
    bad += count_nonzero(rhs + l->r_zl_off, d.nB, d.N);
    bad += count_nonzero(rhs + l->r_zu_off, 0, d.nL);
    bad += count_nonzero(rhs + l->r_zu_off, d.nB, d.N);
    bad += count_nonzero(rhs + l->r_n_off, d.mE, d.M);
    if (mode == 0) {
        bad += count_nonzero(rhs + l->r_n_off, 0, d.mE);
        bad += count_nonzero(rhs + l->r_p_off, 0, d.M);
    }
    return bad;
}

}  // namespace

void nlbar_residuals(const NLBarProblem *problem, const NLBarEval *eval, const NLBarLayout *layout,
                     const NLBarIterate *iterate, const double *jt_y, const double *primal,
                     const double *dual, double *rhs, WorkCounter *counter) {
    const Dims d = dims_of(problem);
    const NLBarLayout &l = *layout;
    const double mu = iterate->mu, rho = iterate->rho;
    const bool resto = iterate->mode == 1;
    const auto [x, s, p, n] = nlbar_primal_blocks(l, primal);
    const auto [y, zl, zu] = nlbar_dual_blocks(l, dual);
    const double *lb = problem->lb.data(), *ub = problem->ub.data();
    const double *g = resto ? iterate->resto.prox_grad.data() : eval->grad.data();
    const double *c = eval->c.data(), *b = problem->rhs.data();

    // Clearing first gives the structural zeros that check_rhs tests, since the loops below write
    // only the active ranges. Without it, p and n residuals from restoration would survive into
    // the normal phase.
    if (l.rhs_len > 0) std::memset(rhs, 0, sizeof(double) * size_t(l.rhs_len));
    work_counter_charge(counter, 0.5 * double(l.rhs_len));

    double *r1 = rhs + l.r_dual_off;
    // Each block is the negative of its optimality residual, ready as a Newton right-hand side.
    // jt_y must belong to the same dual vector, and the gradient and c to the same primal point.
    for (int64_t j = 0; j < d.N; j++) r1[j] = zl[j] - (g[j] + jt_y[j] + zu[j]);
    // The damping acts as the constant gradient of a linear term on variables with no upper bound,
    // which pulls them back towards their lower bound.
    for (int64_t j = 0; j < d.nL; j++) r1[j] -= iterate->damping;
    double *r2 = rhs + l.r_primal_off;
    for (int64_t i = 0; i < d.M; i++) r2[i] = b[i] + p[i] - (c[i] + s[i] + n[i]);
    double *r3 = rhs + l.r_slack_off;
    for (int64_t i = d.mE; i < d.M; i++) r3[i] = mu - s[i] * y[i];
    double *r4 = rhs + l.r_zl_off;
    for (int64_t j = 0; j < d.nB; j++) r4[j] = compl_residual(mu, zl[j], x[j] - lb[j], lb[j]);
    double *r5 = rhs + l.r_zu_off;
    for (int64_t j = d.nL; j < d.nB; j++) r5[j] = compl_residual(mu, zu[j], ub[j] - x[j], ub[j]);
    work_counter_charge(counter, double(5 * d.N + d.nL + 6 * d.M + 3 * (d.M - d.mE) + 4 * d.nB +
                                        4 * d.nLU));
    if (!resto) return;
    double *r6 = rhs + l.r_p_off;
    // Here p is the multiplier-like factor and rho - y the gap, so the cut-off in compl_residual
    // is relative to rho. Defining rows are skipped and keep the cleared zeros.
    for (int64_t i = d.nDef; i < d.M; i++) r6[i] = compl_residual(mu, p[i], rho - y[i], rho);
    double *r7 = rhs + l.r_n_off;
    for (int64_t i = d.nDef; i < d.mE; i++) r7[i] = compl_residual(mu, n[i], rho + y[i], rho);
    // Three units per pair: M = 4, mE = 3 and nDef = 1 give 3 * 7 - 6 = 15, for 3 p pairs and 2 n
    // pairs.
    work_counter_charge(counter, double(3 * (d.M + d.mE) - 6 * d.nDef));
}

int32_t nlbar_check_point(const NLBarProblem *problem, const NLBarLayout *layout, int32_t mode,
                          double rho, const double *primal, const double *dual, const double *rhs,
                          WorkCounter *counter) {
    const Dims d = dims_of(problem);
    int32_t bad = 0;
    if (primal != nullptr) {
        bad += check_primal(problem, layout, mode, primal);
        work_counter_charge(counter, double(layout->primal_len + 3 * d.N + 3 * d.M));
    }
    if (dual != nullptr) {
        bad += check_dual(problem, layout, mode, rho, dual);
        work_counter_charge(counter, double(layout->dual_len + (d.M - d.mE) + 2 * d.N +
                                            (mode == 1 ? d.M + d.mE : 0)));
    }
    if (rhs != nullptr) {
        bad += check_rhs(problem, layout, mode, rhs);
        work_counter_charge(counter, double(layout->rhs_len + d.mE + 2 * (d.N - d.nB) + d.nL +
                                            (d.M - d.mE) + (mode == 0 ? d.mE + d.M : 0)));
    }
    return bad;
}

void nlbar_measures(const NLBarProblem *problem, const NLBarLayout *layout, const double *primal,
                    const double *dual, const double *rhs, const double *c,
                    NLBarIterate *iterate, WorkCounter *counter) {
    const Dims d = dims_of(problem);
    const NLBarLayout &l = *layout;
    NLBarMeasures &ms = iterate->measures;
    const bool resto = iterate->mode == 1;
    const double mu = iterate->mu, rho = iterate->rho;
    constexpr double INF_NORM = 1e100;

    // rhs must come from nlbar_residuals for this same point, mode and mu, since the norms and the
    // complementarity products below are read back from it.
    ms.primal_res_inf = vector_norm(d.M, rhs + l.r_primal_off, INF_NORM);
    ms.primal_res_2 = vector_norm(d.M, rhs + l.r_primal_off, 2);
    ms.dual_res_inf = vector_norm(d.N, rhs + l.r_dual_off, INF_NORM);
    ms.dual_res_2 = vector_norm(d.N, rhs + l.r_dual_off, 2);
    ms.norm_x = vector_norm(d.N, primal + l.x_off, 2);
    // One call covers p and n because n directly follows p; the norm of zL and zU relies on the
    // same adjacency.
    ms.norm_pn = vector_norm(2 * d.M, primal + l.p_off, 2);
    ms.norm_y = vector_norm(d.M, dual + l.y_off, 2);
    ms.norm_z = vector_norm(2 * d.N, dual + l.zl_off, 2);
    // Blocks 3 to 7 lie one after the other.
    ms.compl_err_inf = vector_norm(l.rhs_len - l.r_slack_off, rhs + l.r_slack_off, INF_NORM);
    work_counter_charge(counter, double(7 * d.M + 8 * d.N));

    const double *b = problem->rhs.data(), *scale = problem->row_scale.data();
    double viol = 0.0;
    for (int64_t i = 0; i < d.M; i++) {
        const double r = scale != nullptr ? scale[i] : 1.0;
        const double v = (c[i] - b[i]) / r;
        // Dividing by the row scale returns to model units. An equality counts on both sides, an
        // inequality only above its right-hand side: c = 1, b = 3 and scale 2 give v = -1, which
        // is a violation of 1 for an equality and 0 for an inequality.
        viol = std::max(viol, i < d.mE ? std::fabs(v) : v);
    }
    ms.max_viol = viol;
    work_counter_charge(counter, double(scale != nullptr ? 3 * d.M : 2 * d.M));

    const double *s = primal + l.s_off, *p = primal + l.p_off, *n = primal + l.n_off;
    const double *y = dual + l.y_off;
    if (resto) {
        double inf = 0.0;
        // In restoration p and n can make the primal residual small while the constraints are
        // still violated, so the true infeasibility is formed without them.
        for (int64_t i = 0; i < d.M; i++) inf = std::max(inf, std::fabs(c[i] + s[i] - b[i]));
        ms.primal_inf = inf;
        work_counter_charge(counter, double(3 * d.M));
    } else {
        ms.primal_inf = ms.primal_res_inf;
    }

    double cmax = 0.0, cmin = 1e100, sum = 0.0;
    auto take = [&](double product) {
        cmax = std::max(cmax, product);
        cmin = std::min(cmin, product);
        sum += product;
    };
    const double *r3 = rhs + l.r_slack_off, *r4 = rhs + l.r_zl_off, *r5 = rhs + l.r_zu_off;
    // The residual is mu minus the product, so mu - r returns the product without forming the gap
    // again. A pair whose residual was set to 0 by compl_residual therefore counts as exactly mu.
    for (int64_t i = d.mE; i < d.M; i++) take(mu - r3[i]);
    for (int64_t j = 0; j < d.nB; j++) take(mu - r4[j]);
    for (int64_t j = d.nL; j < d.nB; j++) take(mu - r5[j]);
    // Lower-bounded-only variables bring one product, two-sided ones two, inequality rows one: nL
    // = 2, nLU = 3 and 3 inequality rows give 2 + 6 + 3 = 11.
    int64_t pairs = d.nL + 2 * d.nLU + (d.M - d.mE);
    work_counter_charge(counter, double((d.M - d.mE) + d.nB + d.nLU));
    if (resto) {
        for (int64_t i = d.nDef; i < d.M; i++) take((rho - y[i]) * p[i]);
        for (int64_t i = d.nDef; i < d.mE; i++) take((rho + y[i]) * n[i]);
        pairs += (d.M - d.nDef) + (d.mE - d.nDef);
        work_counter_charge(counter, double(2 * (d.M - d.nDef) + 2 * (d.mE - d.nDef)));
    }
    ms.compl_max = cmax;
    ms.compl_min = cmin;
    // Without pairs there is nothing to average: compl_avg keeps its earlier value, while the
    // maximum is 0 and the minimum 1e100.
    if (pairs > 0) ms.compl_avg = sum / double(pairs);

    // Entry 0, the oldest, drops out and the newest goes to entry 9. Each call shifts once, so the
    // routine should run once per iteration.
    std::memmove(ms.primal_hist, ms.primal_hist + 1, sizeof(ms.primal_hist) - sizeof(double));
    ms.primal_hist[9] = ms.primal_inf;
}

double nlbar_proximity_value(const NLBarProblem *problem, const NLBarIterate *iterate,
                             const double *primal, WorkCounter *counter) {
    // The defined variables stand last and carry no proximity term. primal[j] is read directly, so
    // the vector must begin with x. One variable with weight 0.25, distance 2 and zeta 0.1 gives
    // 0.5 * 0.1 * 0.25 * 4 = 0.05.
    const int64_t count = int64_t(problem->n) - problem->n_defined;
    const double *xr = iterate->resto.ref_point.data(), *w = iterate->resto.ref_weight.data();
    double sum = 0.0;
    for (int64_t j = 0; j < count; j++) {
        const double dx = primal[j] - xr[j];
        sum += w[j] * dx * dx;
    }
    work_counter_charge(counter, double(3 * (count > 0 ? count : 0)));
    return 0.5 * iterate->resto.zeta * sum;
}

void nlbar_jt_mult(int32_t ncols, int64_t nnz, const int32_t *rows, const int32_t *cols,
                   const double *vals, const double *y, double *out, WorkCounter *counter) {
    if (ncols > 0) std::memset(out, 0, sizeof(double) * size_t(ncols));
    // Repeated triplets add up. out must not overlap y, because it is cleared before y is read.
    for (int64_t k = 0; k < nnz; k++) out[cols[k]] += vals[k] * y[rows[k]];
    work_counter_charge(counter, 5.0 * double(nnz));
}

void nlbar_sym_mult(int32_t n, int64_t nnz, const int32_t *rows, const int32_t *cols,
                    const double *vals, const double *x, double *out, WorkCounter *counter) {
    if (n > 0) std::memset(out, 0, sizeof(double) * size_t(n));
    for (int64_t k = 0; k < nnz; k++) {
        const int32_t r = rows[k], c = cols[k];
        out[r] += vals[k] * x[c];
        // An off-diagonal entry also stands for its mirror image, while a diagonal one must count
        // once. With A(0,0) = 2, A(1,0) = 3 and x = (1, 2), out becomes (2 + 6, 3) = (8, 3).
        // Storing both triangles would double the off-diagonal part.
        if (r != c) out[c] += vals[k] * x[r];
    }
    work_counter_charge(counter, 6.0 * double(nnz));
}

double vector_norm(int64_t n, const double *v, double p) {
    if (n < 1) return 0.0;
    double acc = 0.0;
    if (p == 1.0) {
        for (int64_t i = 0; i < n; i++) acc += std::fabs(v[i]);
        return acc;
    }
    if (p == 2.0) {
        for (int64_t i = 0; i < n; i++) acc += v[i] * v[i];
        return std::sqrt(acc);
    }
    // The maximum norm is asked for by a huge p rather than a separate flag; nlbar_measures passes
    // exactly 1e100, so the comparison must include equality.
    if (p >= 1e100) {
        for (int64_t i = 0; i < n; i++) acc = std::max(acc, std::fabs(v[i]));
        return acc;
    }
    return 0.0;
}
