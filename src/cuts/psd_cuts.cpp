// Moment-matrix cuts of product sets (psd_cuts.h).
#include "cuts/psd_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/bqp_cuts.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/product_relations.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr int32_t kMaxT = BQP_MAX_SET + 1;
constexpr double kInfinite = 1e30;

inline int32_t pair_at(int32_t a, int32_t b) { return a + b * (b - 1) / 2; }

// The largest value of w * x_i * x_j over the box of the two columns.
double bilinear_max(double w, double li, double ui, double lj, double uj) {
    const double c[4] = {li * lj, li * uj, ui * lj, ui * uj};
    double best = -1e300;
    for (double v : c) best = std::max(best, w * v);
    return best;
}

}  // namespace

namespace {

// Whether the symmetric t x t matrix (row-major) is positive semidefinite,
// by an LDL^T elimination on a copy: a pivot below -1e-10 says no; a pivot
// within 1e-10 of 0 passes only with the rest of its column within 1e-10
// of 0.
bool semidefinite(int32_t t, const double *m) {
    double a[kMaxT * kMaxT];
    std::copy(m, m + t * t, a);
    for (int32_t c = 0; c < t; c++) {
        const double pivot = a[c * t + c];
        if (pivot < -1e-10) return false;
        if (std::fabs(pivot) < 1e-10) {
            for (int32_t r = c + 1; r < t; r++)
                if (std::fabs(a[r * t + c]) > 1e-10) return false;
            continue;
        }
        for (int32_t r = c + 1; r < t; r++) {
            const double f = a[r * t + c] / pivot;
            if (f == 0.0) continue;
            for (int32_t q = c + 1; q < t; q++) a[r * t + q] -= f * a[c * t + q];
        }
    }
    return true;
}

// A start vector of entries 2r - 1 drawn from the generator, normalised,
// and made orthogonal to against when that is given.
void start_vector(int32_t t, uint64_t *state, const double *against, double *v) {
    for (int32_t r = 0; r < t; r++) v[r] = 2.0 * random_double(state) - 1.0;
    if (against != nullptr) {
        double dot = 0.0;
        for (int32_t r = 0; r < t; r++) dot += v[r] * against[r];
        for (int32_t r = 0; r < t; r++) v[r] -= dot * against[r];
    }
    double norm = 0.0;
    for (int32_t r = 0; r < t; r++) norm += v[r] * v[r];
    norm = std::sqrt(norm);
    if (norm > 0.0)
        for (int32_t r = 0; r < t; r++) v[r] /= norm;
}

// One power-iteration pass on m - sigma I from v (unit); *omega is the
// last Rayleigh value.  True when it converged (|change| < 1e-6 from step
// 6 on); a product of norm below 1e-10 ends it unconverged.
bool power_pass(int32_t t, const double *m, double sigma, double *v, double *omega,
                WorkCounter *work) {
    double y[kMaxT];
    double previous = 0.0;
    *omega = 0.0;
    for (int32_t step = 0; step < 100; step++) {
        double w = 0.0, norm = 0.0;
        for (int32_t r = 0; r < t; r++) {
            double sum = -sigma * v[r];
            for (int32_t c = 0; c < t; c++) sum += m[r * t + c] * v[c];
            y[r] = sum;
            w += v[r] * sum;
            norm += sum * sum;
        }
        work_counter_charge(work, 3.0 * t * t);
        *omega = w;
        norm = std::sqrt(norm);
        if (norm < 1e-10) return false;
        for (int32_t r = 0; r < t; r++) v[r] = y[r] / norm;
        if (step >= 6 && std::fabs(w - previous) < 1e-6) return true;
        previous = w;
    }
    return false;
}

}  // namespace

int32_t psd_negative_direction(int32_t t, const double *m, double *v, double *lambda,
                               WorkCounter *work) {
    *lambda = 0.0;
    if (t < 2 || t > kMaxT) return 0;
    // F: the lower-right block's entries, squared.
    double d = 0.25, f = 0.0;
    for (int32_t i = 1; i < t; i++) {
        d += m[i] * m[i];
        f += m[i * t + i] * m[i * t + i];
        for (int32_t j = i + 1; j < t; j++) f += 2.0 * m[i * t + j] * m[i * t + j];
    }
    work_counter_charge(work, 2.0 * t * t);
    if (f == 0.0) {
        // M = [1 x^T; x 0]: the eigenvalue 0.5 - sqrt(d) with (1, x / lambda).
        const double l = 0.5 - std::sqrt(d);
        *lambda = l;
        if (l > -0.001) return 0;
        double norm = 0.0;
        v[0] = 1.0;
        for (int32_t i = 1; i < t; i++) {
            v[i] = m[i] / l;
            if (std::fabs(v[i]) < 0.01) v[i] = 0.0;
        }
        for (int32_t r = 0; r < t; r++) norm += v[r] * v[r];
        norm = std::sqrt(norm);
        for (int32_t r = 0; r < t; r++) v[r] /= norm;
        return 1;
    }
    work_counter_charge(work, 1.0 * t * t * t);
    if (semidefinite(t, m)) return 0;
    // The most negative eigenvalue by power iteration, the same start on
    // every call.  Unshifted, the pass finds the eigenvalue of largest
    // magnitude; when that is positive, a shift by two thirds of it makes
    // the most negative one dominate.
    uint64_t state = 43123;
    double first[kMaxT];
    start_vector(t, &state, nullptr, v);
    double sigma = 0.0, omega = 0.0;
    const bool converged = power_pass(t, m, sigma, v, &omega, work);
    double l = omega + sigma;
    if (!(l < 0.001)) {
        std::copy(v, v + t, first);
        sigma = (2.0 / 3.0) * l;
        start_vector(t, &state, converged ? first : nullptr, v);
        power_pass(t, m, sigma, v, &omega, work);
        l = omega + sigma;
    }
    *lambda = l;
    return l > -0.001 ? 0 : 1;
}

int psd_separate_cut(BqpGraph *g, int32_t k, const int32_t *columns, const int32_t *products,
                     int32_t *added) {
    if (added != nullptr) *added = 0;
    if (k < 2 || k > BQP_MAX_SET) return 0;
    const ProductRelationStore *st = g->relations;
    const int32_t t = k + 1;
    double m[kMaxT * kMaxT];
    char sense[kMaxT * kMaxT];
    m[0] = 1.0;
    for (int32_t i = 0; i < k; i++) {
        const int32_t c = columns[i];
        const double l = g->lb[c], u = g->ub[c], xi = g->x[c];
        if (!(l > -kInfinite && u < kInfinite && u > l + 1e-6)) return 0;
        m[0 * t + i + 1] = m[(i + 1) * t] = xi;
        m[(i + 1) * t + i + 1] = (xi - l) * (u + l) + l * l;
    }
    bool violated = false;
    int32_t p = 0;
    for (int32_t i = 0; i < k; i++)
        for (int32_t j = i + 1; j < k; j++, p++) {
            const int32_t ci = columns[i], cj = columns[j];
            const double xi = g->x[ci], xj = g->x[cj];
            const int32_t entry = products[p];
            double value = 0.0;
            char s = '=';
            switch (entry) {
            case -4: value = xi - 1.0 + xj; break;
            case -3: value = xi; break;
            case -2: value = xj; break;
            case -1: value = 0.0; break;
            default:
                value = bqp_product_value(g, entry);
                s = st->sense[entry];
                break;
            }
            m[(i + 1) * t + j + 1] = m[(j + 1) * t + i + 1] = value;
            sense[i * kMaxT + j] = s;
            const double d = xi * xj - value;
            if ((s != '>' && d > 1e-6) || (s != '<' && d < -1e-6)) violated = true;
        }
    work_counter_charge(g->work, 4.0 * t * t);
    if (!violated) return 0;
    double v[kMaxT];
    double lambda = 0.0;
    if (psd_negative_direction(t, m, v, &lambda, g->work) == 0) return 0;
    // Small entries dropped, renormalised.
    double norm = 0.0;
    for (int32_t r = 0; r < t; r++) {
        if (std::fabs(v[r]) < 0.01) v[r] = 0.0;
        norm += v[r] * v[r];
    }
    if (norm <= 0.0) return 0;
    norm = std::sqrt(norm);
    int32_t nonzero = 0;
    for (int32_t r = 0; r < t; r++) {
        v[r] /= norm;
        if (r > 0 && std::fabs(v[r]) > 1e-10) nonzero++;
    }
    if (nonzero < 2) return 0;
    double vmv = 0.0;
    for (int32_t r = 0; r < t; r++)
        for (int32_t c = 0; c < t; c++) vmv += v[r] * m[r * t + c] * v[c];
    if (vmv > -0.001) return 0;
    // The linear overestimate sum e x + C of v^T M v; the cut is
    // -sum e x <= C.
    int32_t count = 0;
    int32_t *ind = g->scratch_index.data();
    double *dense = g->dense.data();
    auto add = [&](int32_t col, double c) { bqp_dense_add(g, &count, ind, dense, col, c); };
    double constant = v[0] * v[0];
    for (int32_t i = 0; i < k; i++) {
        const int32_t c = columns[i];
        const double vi = v[i + 1];
        if (vi == 0.0) continue;
        add(c, 2.0 * v[0] * vi);
        // x^2 <= (u + l) x - l u over [l, u].
        add(c, vi * vi * (g->ub[c] + g->lb[c]));
        constant -= vi * vi * g->lb[c] * g->ub[c];
    }
    p = 0;
    for (int32_t i = 0; i < k; i++)
        for (int32_t j = i + 1; j < k; j++, p++) {
            const double w = 2.0 * v[i + 1] * v[j + 1];
            if (std::fabs(w) <= 1e-13) continue;
            const int32_t ci = columns[i], cj = columns[j];
            const int32_t entry = products[p];
            switch (entry) {
            case -4:
                add(ci, w);
                add(cj, w);
                constant -= w;
                continue;
            case -3: add(ci, w); continue;
            case -2: add(cj, w); continue;
            case -1: continue;
            default: break;
            }
            const char s = sense[i * kMaxT + j];
            if (s == '=' || (s == '<' && w > 0.0) || (s == '>' && w < 0.0)) {
                double c0 = 0.0;
                bqp_add_product_expression(g, &count, ind, dense, &c0, entry, w);
                constant += c0;
            } else {
                constant += bilinear_max(w, g->lb[ci], g->ub[ci], g->lb[cj], g->ub[cj]);
            }
        }
    // Negate: -sum e x <= C.
    double activity = constant;
    for (int32_t q = 0; q < count; q++) {
        activity += dense[ind[q]] * g->x[ind[q]];
        dense[ind[q]] = -dense[ind[q]];
    }
    work_counter_charge(g->work, 5.0 * count + 3.0 * k * k);
    if (-activity <= 0.001) {
        for (int32_t q = 0; q < count; q++) {
            dense[ind[q]] = 0.0;
            g->in_list[ind[q]] = 0;
        }
        return 0;
    }
    const int32_t before = g->pool.list.count;
    KSM_TRY(bqp_add_local_cut(g, count, ind, dense, constant, CUT_PSD));
    if (added != nullptr) *added = g->pool.list.count > before ? 1 : 0;
    return 0;
}

int psd_minor_cut(BqpGraph *g, int32_t n, const int32_t *nodes, const int32_t *pairs,
                  int32_t *added) {
    if (added != nullptr) *added = 0;
    if (n < 2 || n > BQP_MAX_SET) return 0;
    int32_t columns[BQP_MAX_SET];
    int32_t products[BQP_MAX_PAIRS];
    for (int32_t a = 0; a < n; a++) columns[a] = g->node_to_column[nodes[a]];
    int32_t p = 0;
    for (int32_t a = 0; a < n; a++)
        for (int32_t b = a + 1; b < n; b++) {
            int32_t e = pairs[pair_at(a, b)];
            if (e == BQP_PAIR_UNKNOWN) return 0;
            if (e == -2)
                e = -3;
            else if (e == -3)
                e = -2;
            else if (e >= 0)
                e = g->edge_product[e];
            products[p++] = e;
        }
    work_counter_charge(g->work, 2.0 * p);
    return psd_separate_cut(g, n, columns, products, added);
}
