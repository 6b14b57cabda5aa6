// Cone step limits and the cone part of the complementarity right-hand side.
#include "barrier/cone_step.h"

#include <algorithm>
#include <cmath>

#include "barrier/barrier_work.h"

namespace {

// Whether lambda + beta (d0 + t d1), each entry formed in long double and
// rounded to double, has a positive determinant (formed in double); the
// direction is formed in double as everywhere in the step search.
bool strictly_inside(int32_t len, const long double *lambda, const double *d0, double t,
                     const double *d1, double beta) {
    const long double b = beta;
    const double h = static_cast<double>(lambda[0] + b * (d0[0] + t * d1[0]));
    double val = h * h;
    for (int32_t i = 1; i < len; i++) {
        const double e = static_cast<double>(lambda[i] + b * (d0[i] + t * d1[i]));
        val -= e * e;
    }
    // A NaN compares false, so it counts as outside and makes cone_max_step shrink further.
    return val > 0.0;
}

}  // namespace

double cone_max_step(int32_t len, const long double *lambda, const double *d0, double t,
                     const double *d1) {
    // An empty block sets no limit and returns the cap.
    if (len < 1) return 1.001;
    // Coefficients of q(alpha) = det(lambda + alpha delta) = H + C alpha + G alpha^2.
    long double H = lambda[0] * lambda[0], C = 0.0L;
    double G = 0.0;
    {
        const double e0 = d0[0] + t * d1[0];
        C = lambda[0] * e0;
        G = e0 * e0;
    }
    for (int32_t i = 1; i < len; i++) {
        const double e = d0[i] + t * d1[i];
        H -= lambda[i] * lambda[i];
        C -= lambda[i] * e;
        G -= e * e;
    }
    // The loop summed half of the linear coefficient; the root formulas below need all of it.
    C *= 2.0L;
    const double g = G, m = static_cast<double>(C), h = static_cast<double>(H);
    double alpha;
    // Both coefficients are negligible beside H, so the determinant hardly changes along the
    // direction and there is no root to respect. 1e100 stands for no limit and is cut to the cap
    // below.
    if (std::fabs(g) < 1e-13L * std::fabs(H) && std::fabs(C) < 1e-13L * std::fabs(H)) {
        alpha = 1e100;
    } else if (std::fabs(g) < 1e-13 * std::fabs(m)) {
        // The quadratic term is negligible, and dividing by g would blow up rounding errors. A
        // falling line crosses zero at -h / m; a rising one has no positive root.
        alpha = C < 0 ? -h / m : 1e100;
    } else {
        const double D = m * m - 4.0 * g * h;
        const double r = D > 0 ? std::sqrt(D) : 0.0;
        // With h > 0, g < 0 gives one positive root, and g > 0 with C < 0 makes this the smaller
        // of two; g > 0 with C > 0 has none ahead. For lambda = (2, 0) and delta = (0, 4), h = 4,
        // m = 0 and g = -16, so r = 16 and alpha = -16 / -32 = 0.5.
        alpha = (g < 0 || C <= 0) ? (-m - r) / (2.0 * g) : 1e100;
    }
    alpha = std::max(std::min(alpha, 1.001), 0.0);
    // A step at the cap skips the test, since no root was found below it.
    if (alpha < 1.001) {
        for (int shrink = 0; shrink < 20; shrink++) {
            if (strictly_inside(len, lambda, d0, t, d1, alpha * 0.999999)) break;
            // One factor 0.99, then nine of 0.9, then ten of 0.5: rounding errors near the
            // boundary cost little, while a bad root still falls to about 0.00037 of its value.
            alpha *= shrink == 0 ? 0.99 : shrink < 10 ? 0.9 : 0.5;
        }
    }
    return alpha;
}

void cone_step_limits(BarrierWork *work, double t, double *alpha_p, double *alpha_d) {
    const int32_t *head = work->cone.head;
    const long double *lam = work->cone.lambda;
    const double *dx0 = work->cone.dir_x[0], *dx1 = work->cone.dir_x[1];
    const double *dz0 = work->cone.dir_z[0], *dz1 = work->cone.dir_z[1];
    for (int32_t c = 0; c < work->cones; c++) {
        const int32_t h = head[c], len = head[c + 1] - h;
        if (len <= 0) continue;
        const long double lh = lam[h];
        const double dp = dx0[h] + t * dx1[h];
        const double dd = dz0[h] + t * dz1[h];
        // The determinant is also positive in the mirrored cone, as for (-2, 1), so the head gets
        // its own bound. With head 1, direction -2 and alpha 1, the step drops to 0.5. The
        // incoming alphas are upper limits that each cone can only lower, so the caller must set
        // them first.
        if (lh + static_cast<long double>(*alpha_p) * dp < 0)
            *alpha_p = static_cast<double>((1e-30L - lh) / dp);
        if (lh + static_cast<long double>(*alpha_d) * dd < 0)
            *alpha_d = static_cast<double>((1e-30L - lh) / dd);
        *alpha_p = std::min(*alpha_p, cone_max_step(len, lam + h, dx0 + h, t, dx1 + h));
        *alpha_d = std::min(*alpha_d, cone_max_step(len, lam + h, dz0 + h, t, dz1 + h));
    }
}

void cone_compl_rhs(BarrierWork *work, int corrector, double target, double *v) {
    const int32_t *head = work->cone.head;
    const long double *lam = work->cone.lambda;
    for (int32_t c = 0; c < work->cones; c++) {
        const int32_t h = head[c], len = head[c + 1] - h;
        if (len <= 0) continue;
        // The division below turns this case into -lambda: for lambda = (2, 1), v becomes (-5, -4)
        // and then (-2, -1).
        if (corrector == 0) {
            long double s = 0.0L;
            for (int32_t i = h; i < h + len; i++) s += lam[i] * lam[i];
            const long double two_head = 2.0L * lam[h];
            for (int32_t i = h + 1; i < h + len; i++) v[i] = -static_cast<double>(lam[i] * two_head);
            v[h] = static_cast<double>(-s);
        } else {
            const double *dx = work->cone.dir_x[0], *dz = work->cone.dir_z[0];
            long double s = 0.0L;
            for (int32_t i = h; i < h + len; i++) s += static_cast<long double>(dx[i]) * dz[i];
            // The identity e is zero outside the head, so target enters in v[h] alone.
            for (int32_t i = h + 1; i < h + len; i++) v[i] = -(dz[h] * dx[i] + dx[h] * dz[i]);
            v[h] = static_cast<double>(target - s);
        }
    }
    // Called once after the loop because it runs over all cones itself; inside the loop it would
    // divide earlier blocks repeatedly.
    cone_jordan_div(work, lam, v);
}

void cone_jordan_div(BarrierWork *work, const long double *lambda, double *v) {
    const int32_t *head = work->cone.head;
    for (int32_t c = 0; c < work->cones; c++) {
        const int32_t h = head[c], len = head[c + 1] - h;
        if (len <= 0) continue;
        const long double *l = lambda + h;
        double *b = v + h;
        long double f = 0.0L, delta = l[0] * l[0];
        for (int32_t i = 1; i < len; i++) {
            f += l[i] * static_cast<long double>(b[i]);
            delta -= l[i] * l[i];
        }
        // Solves lambda o y = v in closed form, without a matrix. It needs delta > 0 and l[0] > 0,
        // so lambda must lie strictly inside the cone.
        const long double o = 1.0L / delta;
        const long double tau = f * o;
        const long double u = 1.0L / l[0];
        const long double omega = tau / l[0];
        // The tail formula uses the original head, so it is saved here and b[0] is written last.
        const long double v0 = b[0];
        for (int32_t i = 1; i < len; i++)
            b[i] = static_cast<double>(u * b[i] + (omega - o * v0) * l[i]);
        // For a one-column cone tau is 0, and this reduces to v0 / l[0].
        b[0] = static_cast<double>(l[0] * v0 / delta - tau);
    }
}
