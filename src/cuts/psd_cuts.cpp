// Moment-matrix cuts of product sets (psd_cuts.h).
#include "cuts/psd_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/bqp_cuts.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/product_relations.h"
#include "runtime/errors.h"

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

double psd_smallest_eigen(int32_t t, double *a, double *v) {
    double q[kMaxT * kMaxT];
    for (int32_t r = 0; r < t; r++)
        for (int32_t c = 0; c < t; c++) q[r * t + c] = r == c ? 1.0 : 0.0;
    for (int32_t sweep = 0; sweep < 60; sweep++) {
        double off = 0.0;
        for (int32_t r = 0; r < t; r++)
            for (int32_t c = r + 1; c < t; c++) off += a[r * t + c] * a[r * t + c];
        if (off < 1e-22) break;
        for (int32_t p = 0; p < t; p++)
            for (int32_t r = p + 1; r < t; r++) {
                const double apr = a[p * t + r];
                if (std::fabs(apr) < 1e-300) continue;
                const double theta = (a[r * t + r] - a[p * t + p]) / (2.0 * apr);
                const double tt = (theta >= 0.0 ? 1.0 : -1.0) /
                                  (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(tt * tt + 1.0);
                const double s = tt * c;
                for (int32_t k = 0; k < t; k++) {
                    const double akp = a[k * t + p], akr = a[k * t + r];
                    a[k * t + p] = c * akp - s * akr;
                    a[k * t + r] = s * akp + c * akr;
                }
                for (int32_t k = 0; k < t; k++) {
                    const double apk = a[p * t + k], ark = a[r * t + k];
                    a[p * t + k] = c * apk - s * ark;
                    a[r * t + k] = s * apk + c * ark;
                }
                for (int32_t k = 0; k < t; k++) {
                    const double qkp = q[k * t + p], qkr = q[k * t + r];
                    q[k * t + p] = c * qkp - s * qkr;
                    q[k * t + r] = s * qkp + c * qkr;
                }
            }
    }
    int32_t best = 0;
    for (int32_t r = 1; r < t; r++)
        if (a[r * t + r] < a[best * t + best]) best = r;
    for (int32_t r = 0; r < t; r++) v[r] = q[r * t + best];
    return a[best * t + best];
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
    double a[kMaxT * kMaxT];
    std::copy(m, m + t * t, a);
    double v[kMaxT];
    const double lambda = psd_smallest_eigen(t, a, v);
    work_counter_charge(g->work, 60.0 * t * t * t);
    if (lambda > -0.001) return 0;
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
