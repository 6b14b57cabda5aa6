// The cones' scaling: products with it, its starting value and its update
// after a step, all in long double.
#include "barrier/cone_scaling.h"

#include <cmath>

#include "barrier/barrier_work.h"

namespace {

// The L suffix keeps these constants in long double; a double literal would bring its rounding
// error into every sum of the update.
constexpr long double SQRT2 = 1.4142135623730950488L;
constexpr long double SQRT1_2 = 0.70710678118654752444L;

// Raises the head of an extended block until its determinant exceeds 1e-30,
// at most three times, each time by at least 1e-13 of the head.
void push_inside_ext(int32_t len, long double *b) {
    // s is minus the squared norm of the tail, so up lifts the head just past sqrt(norm^2 +
    // 1e-30). For b = (1, 1) that 1e-30 is lost in rounding and up is 0; the 1e-13 floor then
    // moves the head to 1 + 1e-13, with determinant about 2e-13. Nothing is tested after the third
    // raise.
    for (int attempt = 0; attempt < 3; attempt++) {
        long double s = 0.0L;
        for (int32_t i = 1; i < len; i++) s -= b[i] * b[i];
        if (s + b[0] * b[0] > 1e-30L) return;
        const long double up = (std::sqrt(1e-30L - s) - b[0]) * 1.00001L;
        const long double least = b[0] * 1e-13L;
        b[0] += up > least ? up : least;
    }
}

// det(b) of an extended block.
long double det_ext(int32_t len, const long double *b) {
    long double s = 0.0L;
    for (int32_t i = 1; i < len; i++) s -= b[i] * b[i];
    return s + b[0] * b[0];
}

// b := Wbar(w) b on an extended block.
void wbar_ext(int32_t len, const long double *w, long double *b) {
    long double t = 0.0L;
    for (int32_t i = 0; i < len; i++) t += w[i] * b[i];
    // Takes the old head, so it has to come before b[0] is overwritten. With det(w) = 1 and a
    // positive head, w[0] is at least 1 and the divisor at least 2. The factor eta is left to the
    // callers.
    const long double s = (t + b[0]) / (w[0] + 1.0L);
    b[0] = t;
    for (int32_t i = 1; i < len; i++) b[i] += s * w[i];
}

}  // namespace

void cone_scale_apply(BarrierWork *work, int kind, double *v) {
    const int32_t *head = work->cone.head;
    for (int32_t c = 0; c < work->cones; c++) {
        const int32_t h = head[c], len = head[c + 1] - h;
        if (len <= 0) continue;
        const long double *w = work->cone.w + h;
        double *b = v + h;
        const long double eta = work->cone.scale[c];
        // The inverse needs no second formula: with J flipping the tail's sign, W^-1 = J Wbar J /
        // eta, which holds because det(w) = 1. For w = (1.25, 0.75) and eta = 2, kind 1 takes (1,
        // 0) to (2.5, 1.5), and kind -1 takes that back to (1, 0).
        if (kind == -1)
            for (int32_t i = 1; i < len; i++) b[i] = -b[i];
        long double t = 0.0L;
        for (int32_t i = 0; i < len; i++) t += w[i] * static_cast<long double>(b[i]);
        const long double s = t + static_cast<long double>(b[0]);
        const long double o = 1.0L / (w[0] + 1.0L);
        b[0] = static_cast<double>(t);
        for (int32_t i = 1; i < len; i++) b[i] = static_cast<double>(b[i] + o * s * w[i]);
        if (kind == -1) {
            // Recomputed from t rather than from the stored b[0], which is already rounded to
            // double.
            b[0] = static_cast<double>(t / eta);
            for (int32_t i = 1; i < len; i++) b[i] = static_cast<double>(-b[i] / eta);
        } else {
            for (int32_t i = 0; i < len; i++) b[i] = static_cast<double>(eta * b[i]);
        }
    }
}

void cone_start_scaling(BarrierWork *work) {
    if (work->cones <= 0) return;
    const int32_t *head = work->cone.head;
    for (int32_t c = 0; c < work->cones; c++) {
        const int32_t h = head[c], len = head[c + 1] - h;
        if (len <= 0) continue;
        const double *x = work->x + h;
        const double *z = work->z + h;
        long double *w = work->cone.w + h;
        long double *lam = work->cone.lambda + h;
        long double f = 0.0L, g = 0.0L, p = 0.0L;
        for (int32_t i = 1; i < len; i++) {
            const long double xi = x[i], zi = z[i];
            f -= xi * xi;
            g -= zi * zi;
        }
        const long double x0 = x[0], z0 = z[0];
        // f and g are half the determinants of x and z. Both must be positive, as they stand under
        // square roots and f is a divisor.
        f = (f + x0 * x0) / 2.0L;
        g = (g + z0 * z0) / 2.0L;
        for (int32_t i = 0; i < len; i++) p += static_cast<long double>(z[i]) * x[i];
        // W multiplies a determinant by eta^2 and W^-1 divides it by eta^2, so both images of the
        // point can agree only if eta^4 = det(z) / det(x). For a cone of one column with x = 1 and
        // z = 16, eta is 4 and lambda is 4 from either side.
        const long double eta = std::sqrt(std::sqrt(g / f));
        work->cone.scale[c] = eta;
        // Normalises w: the determinant of z / eta + eta J x is 2p + 4 sqrt(g f), and P is one
        // over its root. With x = 1 and z = 16, P = 1/8 and w[0] = (4 + 4) / 8 = 1.
        const long double P = 1.0L / (std::sqrt(p + 2.0L * std::sqrt(g * f)) * SQRT2);
        w[0] = (z0 / eta + x0 * eta) * P;
        for (int32_t i = 1; i < len; i++) w[i] = P * (z[i] / eta - eta * x[i]);
        // Rounding can push w out of the cone when x or z is close to the boundary, so it is
        // corrected before wbar_ext uses it.
        push_inside_ext(len, w);
        for (int32_t i = 0; i < len; i++) lam[i] = x[i];
        wbar_ext(len, w, lam);
        for (int32_t i = 0; i < len; i++) lam[i] *= eta;
        push_inside_ext(len, lam);
    }
    for (int32_t j = 0; j < work->cone_vars; j++) {
        const double l = static_cast<double>(work->cone.lambda[j]);
        work->cone.new_x[j] = l;
        work->cone.new_z[j] = l;
    }
}

void cone_scaling_update(BarrierWork *work) {
    if (work->cones <= 0) return;
    const int32_t *head = work->cone.head;
    for (int32_t c = 0; c < work->cones; c++) {
        const int32_t h = head[c], len = head[c + 1] - h;
        if (len <= 0) continue;
        const double *xs = work->cone.new_x + h;
        const double *zs = work->cone.new_z + h;
        long double *w = work->cone.w + h;
        long double *lam = work->cone.lambda + h;
        long double *e1 = work->cone.e1 + h, *e2 = work->cone.e2 + h, *e3 = work->cone.e3 + h;
        long double *e4 = work->cone.e4 + h, *e5 = work->cone.e5 + h;
        // Read before cone.scale[c] is replaced; e1, e2 and the new eta all refer to the old
        // scale.
        const long double eta_old = work->cone.scale[c];

        // Determinants and the inner product of the scaled blocks.
        long double a = 0.0L, b = 0.0L, p = 0.0L;
        for (int32_t i = 1; i < len; i++) {
            const long double xi = xs[i], zi = zs[i];
            a -= xi * xi;
            b -= zi * zi;
        }
        a += static_cast<long double>(xs[0]) * xs[0];
        b += static_cast<long double>(zs[0]) * zs[0];
        for (int32_t i = 0; i < len; i++) p += static_cast<long double>(xs[i]) * zs[i];

        // e2 = sqrt(2) J w_old / eta_old.
        e2[0] = SQRT2 * w[0] / eta_old;
        for (int32_t i = 1; i < len; i++) e2[i] = -SQRT2 * w[i] / eta_old;
        push_inside_ext(len, e2);

        // e3 = (x + gamma J z) / sqrt(p + 2r), e5 = x - gamma J z.
        const long double r = std::sqrt((a / 2.0L) * (b / 2.0L));
        // gamma equals sqrt(a / b), so x and gamma J z have equal determinants, and e3 ends up
        // with determinant 2 gamma.
        const long double gamma = r / (b / 2.0L);
        e3[0] = xs[0] + gamma * zs[0];
        e5[0] = xs[0] - gamma * zs[0];
        for (int32_t i = 1; i < len; i++) {
            e3[i] = xs[i] - gamma * zs[i];
            e5[i] = xs[i] + gamma * zs[i];
        }
        const long double root = std::sqrt(p + 2.0L * r);
        for (int32_t i = 0; i < len; i++) e3[i] /= root;

        // e1 = W_old^-1 e3.
        for (int32_t i = 0; i < len; i++) e1[i] = i == 0 ? e3[0] : -e3[i];
        wbar_ext(len, w, e1);
        e1[0] /= eta_old;
        for (int32_t i = 1; i < len; i++) e1[i] = -e1[i] / eta_old;
        push_inside_ext(len, e1);

        // The new scale and unit scaling vector.
        const long double eta = eta_old * std::sqrt(std::sqrt(b / a));
        work->cone.scale[c] = eta;
        w[0] = eta * e1[0] * SQRT1_2;
        for (int32_t i = 1; i < len; i++) w[i] = -eta * e1[i] * SQRT1_2;
        push_inside_ext(len, w);

        // The new scaled point.
        long double d = 0.0L;
        for (int32_t i = 0; i < len; i++) d += e2[i] * e5[i];
        // Up to the factor 2 / eta, the divisor is 1 + w[0] of the new scaling; cc below holds the
        // same term for the old one. Pushing e1 and e2 inside the cone keeps the arguments of both
        // roots positive.
        const long double t1 = d / (SQRT2 * e1[0] + 2.0L * std::sqrt(det_ext(len, e1) / 2.0L));
        if (len >= 2) {
            const long double half = 0.5L * std::sqrt((b / 2.0L) / r);
            for (int32_t i = 0; i < len; i++) e4[i] = half * (e5[i] - t1 * e3[i]);
        }
        // The head needs just p and r, which no scaling changes: lambda_0 = sqrt((p + 2r) / 2). A
        // one-column cone is finished here and leaves e4 untouched.
        lam[0] = root * SQRT1_2;
        if (len >= 2) {
            const long double t2 = t1 + SQRT2 * e4[0];
            const long double cc =
                1.0L / (SQRT2 * e2[0] + 2.0L * std::sqrt(det_ext(len, e2) / 2.0L));
            for (int32_t i = 1; i < len; i++) lam[i] = e4[i] + cc * t2 * e2[i];
        }
        push_inside_ext(len, lam);
    }
}
