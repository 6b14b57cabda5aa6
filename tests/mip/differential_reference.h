// The reference answers of generated MIPs (differential_mip.h) that do
// not use the search: an enumeration of every integer point with an exact
// solve of the continuous part for the small models, CBC on a linear form
// of the larger ones, the construction for the unbounded ones.
#pragma once

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "differential_mip.h"

// ---- The reference: enumeration with an exact continuous part ----

struct DiffReference {
    DiffKind kind = DiffKind::Unknown;
    double optimum = std::nan("");  // in the model's sense
    // For a model without continuous columns: the best objective values of
    // its distinct feasible points, best first (at most kDiffTop), and the
    // number of its feasible points.
    bool pure_integer = false;
    std::vector<double> top;
    long points = 0;
    std::string how;
};

constexpr size_t kDiffTop = 10;

namespace diff_detail {

// Solves the square system a x = b (row-major n x n) by elimination with
// partial pivoting; false when a pivot is below 1e-10 times the largest
// entry of its column.
inline bool solve_square(std::vector<double> a, std::vector<double> b, int n,
                         std::vector<double> *x) {
    for (int c = 0; c < n; c++) {
        int piv = c;
        double big = 0.0;
        for (int r = c; r < n; r++)
            if (std::fabs(a[r * n + c]) > big) {
                big = std::fabs(a[r * n + c]);
                piv = r;
            }
        if (big < 1e-10) return false;
        if (piv != c) {
            for (int k = 0; k < n; k++) std::swap(a[c * n + k], a[piv * n + k]);
            std::swap(b[c], b[piv]);
        }
        for (int r = c + 1; r < n; r++) {
            const double f = a[r * n + c] / a[c * n + c];
            if (f == 0.0) continue;
            for (int k = c; k < n; k++) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    x->assign(n, 0.0);
    for (int r = n - 1; r >= 0; r--) {
        double s = b[r];
        for (int k = r + 1; k < n; k++) s -= a[r * n + k] * (*x)[k];
        (*x)[r] = s / a[r * n + r];
    }
    return true;
}

// A constraint a y <= b (or a y = b) of the continuous part.
struct Half {
    std::vector<double> a;
    double b;
    bool equal;
};

inline bool half_holds(const Half &h, const std::vector<double> &y) {
    double s = 0.0, scale = std::max(1.0, std::fabs(h.b));
    for (size_t k = 0; k < y.size(); k++) {
        s += h.a[k] * y[k];
        scale = std::max(scale, std::fabs(h.a[k] * y[k]));
    }
    const double tol = 1e-9 * scale;
    return h.equal ? std::fabs(s - h.b) <= tol : s <= h.b + tol;
}

// min g y + y' H y (H symmetric, positive definite or zero) over the
// constraints, y of dimension k: the least objective over the minimizers
// of each affine set that the equalities and up to k inequalities span
// (every inequality subset with linearly independent rows), which is the
// optimum of a bounded problem.  False when no point is feasible.
inline bool solve_continuous(const std::vector<double> &g, const std::vector<double> &h, int k,
                             bool quadratic, const std::vector<Half> &cons, double *best) {
    std::vector<int> eq, ineq;
    for (int i = 0; i < static_cast<int>(cons.size()); i++)
        (cons[i].equal ? eq : ineq).push_back(i);
    // The independent equalities: each row that keeps a part of norm
    // above 1e-9 of its own after its projection on the rows kept before
    // (an orthonormal basis of theirs).
    std::vector<int> basis;
    {
        std::vector<std::vector<double>> ortho;
        for (int i : eq) {
            std::vector<double> v = cons[i].a;
            double norm0 = 0.0;
            for (double e : v) norm0 += e * e;
            for (const std::vector<double> &u : ortho) {
                double dot = 0.0;
                for (int c = 0; c < k; c++) dot += u[c] * v[c];
                for (int c = 0; c < k; c++) v[c] -= dot * u[c];
            }
            double norm = 0.0;
            for (double e : v) norm += e * e;
            if (norm > 1e-18 * std::max(1.0, norm0)) {
                for (double &e : v) e /= std::sqrt(norm);
                ortho.push_back(v);
                basis.push_back(i);
            }
        }
    }
    const int ne = static_cast<int>(basis.size());
    if (ne > k) return false;
    const int ni = static_cast<int>(ineq.size());
    bool found = false;
    std::vector<int> pick;
    std::vector<double> y;
    std::function<void(int)> walk = [&](int from) {
        const int ns = ne + static_cast<int>(pick.size());
        const bool try_it = quadratic || ns == k;
        if (try_it) {
            const int dim = k + ns;
            std::vector<double> a(dim * dim, 0.0), rhs(dim, 0.0);
            for (int r = 0; r < k; r++) {
                for (int c = 0; c < k; c++) a[r * dim + c] = 2.0 * h[r * k + c];
                rhs[r] = -g[r];
            }
            for (int s = 0; s < ns; s++) {
                const Half &c = cons[s < ne ? basis[s] : ineq[pick[s - ne]]];
                for (int v = 0; v < k; v++) {
                    a[(k + s) * dim + v] = c.a[v];
                    a[v * dim + k + s] = c.a[v];
                }
                rhs[k + s] = c.b;
            }
            std::vector<double> sol;
            if (solve_square(a, rhs, dim, &sol)) {
                y.assign(sol.begin(), sol.begin() + k);
                bool ok = true;
                for (const Half &c : cons)
                    if (!half_holds(c, y)) {
                        ok = false;
                        break;
                    }
                if (ok) {
                    double f = 0.0;
                    for (int r = 0; r < k; r++) {
                        f += g[r] * y[r];
                        for (int c = 0; c < k; c++) f += y[r] * h[r * k + c] * y[c];
                    }
                    if (!found || f < *best) *best = f;
                    found = true;
                }
            }
        }
        if (ns == k) return;
        for (int i = from; i < ni; i++) {
            pick.push_back(i);
            walk(i + 1);
            pick.pop_back();
        }
    };
    walk(0);
    return found;
}

}  // namespace diff_detail

// The reference of m by enumeration: every value of the integer kinds
// ('B', 'I', 'N'), each semi-continuous column off or on, each SOS with a
// continuous member kept to each support it allows, and the continuous
// columns by the exact method above.  False (nothing known) when a bound
// is infinite, there are more than `max_points` integer points or more
// than three continuous columns that are not fixed, or the continuous part of the objective
// is neither linear nor strictly convex.
inline bool diff_enumerate(const DiffMip &m, DiffReference *ref, double max_points = 5000) {
    using namespace diff_detail;
    const int n = m.cols();
    std::vector<int> disc, cont;
    std::vector<std::vector<double>> values;
    double box = 1.0;
    for (int j = 0; j < n; j++) {
        if (m.lb[j] <= -kDiffInf || m.ub[j] >= kDiffInf) return false;
        const char t = m.types[j];
        if (t == 'C' || t == 'S') {
            cont.push_back(j);
            continue;
        }
        disc.push_back(j);
        std::vector<double> v;
        if (t == 'N' && m.lb[j] > 0.0) v.push_back(0.0);
        for (double x = std::ceil(m.lb[j] - 1e-9); x <= m.ub[j] + 1e-9; x += 1.0) v.push_back(x);
        if (v.empty()) {
            ref->kind = DiffKind::Infeasible;
            ref->how = "enumeration";
            return true;
        }
        box *= static_cast<double>(v.size());
        values.push_back(v);
    }
    const int k_all = static_cast<int>(cont.size());
    int k_free = 0;
    for (int j : cont) k_free += m.ub[j] > m.lb[j] ? 1 : 0;
    if (k_free > 3 || box > max_points) return false;
    std::vector<int> cont_pos(n, -1), disc_pos(n, -1);
    for (int c = 0; c < k_all; c++) cont_pos[cont[c]] = c;
    for (size_t d = 0; d < disc.size(); d++) disc_pos[disc[d]] = static_cast<int>(d);
    // The objective in minimization form, split by kinds.
    const double s = m.sense;
    std::vector<double> hq(k_all * k_all, 0.0);
    for (size_t t = 0; t < m.qval.size(); t++) {
        const int a = cont_pos[m.qrow[t]], b = cont_pos[m.qcol[t]];
        if (a >= 0 && b >= 0) {
            hq[a * k_all + b] += 0.5 * s * m.qval[t];
            hq[b * k_all + a] += 0.5 * s * m.qval[t];
        }
    }
    bool quadratic = false;
    for (double v : hq) quadratic = quadratic || v != 0.0;
    if (quadratic) {
        // Strictly convex, by a Cholesky factorization.
        std::vector<double> l = hq;
        for (int c = 0; c < k_all; c++) {
            double d = l[c * k_all + c];
            for (int p = 0; p < c; p++) d -= l[c * k_all + p] * l[c * k_all + p];
            if (d <= 1e-9) return false;
            l[c * k_all + c] = std::sqrt(d);
            for (int r = c + 1; r < k_all; r++) {
                double v = l[r * k_all + c];
                for (int p = 0; p < c; p++) v -= l[r * k_all + p] * l[c * k_all + p];
                l[r * k_all + c] = v / l[c * k_all + c];
            }
        }
    }
    // The SOS constraints with a continuous member are kept to each of
    // their supports in turn; the others are checked on the integer point.
    std::vector<int> sos_cont, sos_disc;
    for (int q = 0; q < static_cast<int>(m.sos.size()); q++) {
        bool any = false;
        for (int j : m.sos[q].ind) any = any || cont_pos[j] >= 0;
        (any ? sos_cont : sos_disc).push_back(q);
    }
    ref->pure_integer = k_all == 0;
    std::vector<double> all_values;
    double best = INFINITY;
    long points = 0;
    std::vector<double> x(n, 0.0);
    std::vector<size_t> at(disc.size(), 0);
    std::vector<bool> nonzero(n, false);
    while (true) {
        for (size_t d = 0; d < disc.size(); d++) x[disc[d]] = values[d][at[d]];
        // Rows without continuous columns, and SOS over integer columns.
        bool ok = true;
        for (const TestRow &r : m.rows) {
            bool has_cont = false;
            for (int j : r.ind) has_cont = has_cont || cont_pos[j] >= 0;
            if (!has_cont && !test_row_holds(r, x)) {
                ok = false;
                break;
            }
        }
        for (int j = 0; j < n; j++) nonzero[j] = cont_pos[j] < 0 && x[j] != 0.0;
        for (size_t q = 0; q < sos_disc.size() && ok; q++)
            ok = diff_sos_allows(m.sos[sos_disc[q]], nonzero);
        if (ok && k_all == 0) {
            const double v = s * diff_objective(m, x);
            best = std::min(best, v);
            all_values.push_back(v);
            points++;
        } else if (ok) {
            // Each semi-continuous column off or on, each SOS support.
            std::vector<int> semis;
            for (int c = 0; c < k_all; c++)
                if (m.types[cont[c]] == 'S') semis.push_back(c);
            std::vector<int> choices;
            for (int q : sos_cont)
                choices.push_back(static_cast<int>(m.sos[q].ind.size()) -
                                  (m.sos[q].type == 2 ? 1 : 0));
            std::vector<int> pick(choices.size(), 0);
            bool point_found = false;
            double point_best = INFINITY;
            for (int on = 0; on < (1 << semis.size()); on++) {
                std::fill(pick.begin(), pick.end(), 0);
                while (true) {
                    std::vector<double> lo(k_all), hi(k_all);
                    for (int c = 0; c < k_all; c++) {
                        lo[c] = m.lb[cont[c]];
                        hi[c] = m.ub[cont[c]];
                    }
                    for (size_t t = 0; t < semis.size(); t++)
                        if (!(on & (1 << t))) lo[semis[t]] = hi[semis[t]] = 0.0;
                    bool fits = true;
                    for (size_t q = 0; q < sos_cont.size() && fits; q++) {
                        const std::vector<int> order = diff_sos_order(m.sos[sos_cont[q]]);
                        const int keep = m.sos[sos_cont[q]].type == 1 ? 1 : 2;
                        for (int p = 0; p < static_cast<int>(order.size()); p++) {
                            if (p >= pick[q] && p < pick[q] + keep) continue;
                            const int j = order[p];
                            if (cont_pos[j] >= 0) {
                                if (lo[cont_pos[j]] > 0.0 || hi[cont_pos[j]] < 0.0) fits = false;
                                lo[cont_pos[j]] = hi[cont_pos[j]] = 0.0;
                            } else if (x[j] != 0.0) {
                                fits = false;
                            }
                        }
                    }
                    if (fits) {
                        // Fixed continuous columns become constants.
                        std::vector<int> free_c;
                        std::vector<double> yv(k_all, 0.0);
                        for (int c = 0; c < k_all; c++) {
                            if (hi[c] - lo[c] > 1e-12) free_c.push_back(c);
                            yv[c] = lo[c];
                        }
                        const int k = static_cast<int>(free_c.size());
                        std::vector<int> fpos(k_all, -1);
                        for (int f = 0; f < k; f++) fpos[free_c[f]] = f;
                        // The objective over the free columns.
                        double constant = 0.0;
                        std::vector<double> g(k, 0.0), h(k * k, 0.0);
                        std::vector<double> full = x;
                        for (int c = 0; c < k_all; c++) full[cont[c]] = yv[c];
                        for (int j = 0; j < n; j++) {
                            const int c = cont_pos[j];
                            if (c >= 0 && fpos[c] >= 0)
                                g[fpos[c]] += s * m.obj[j];
                            else
                                constant += s * m.obj[j] * full[j];
                        }
                        for (size_t t = 0; t < m.qval.size(); t++) {
                            const int ra = cont_pos[m.qrow[t]], rb = cont_pos[m.qcol[t]];
                            const int fa = ra >= 0 ? fpos[ra] : -1, fb = rb >= 0 ? fpos[rb] : -1;
                            const double v = s * m.qval[t];
                            if (fa >= 0 && fb >= 0) {
                                h[fa * k + fb] += 0.5 * v;
                                h[fb * k + fa] += 0.5 * v;
                            } else if (fa >= 0) {
                                g[fa] += v * full[m.qcol[t]];
                            } else if (fb >= 0) {
                                g[fb] += v * full[m.qrow[t]];
                            } else {
                                constant += v * full[m.qrow[t]] * full[m.qcol[t]];
                            }
                        }
                        // The rows over the free columns, then their bounds.
                        std::vector<Half> cons;
                        bool row_ok = true;
                        for (const TestRow &r : m.rows) {
                            Half hf{std::vector<double>(k, 0.0), r.rhs, r.sense == '='};
                            bool any = false;
                            for (size_t e = 0; e < r.ind.size(); e++) {
                                const int j = r.ind[e];
                                const int c = cont_pos[j];
                                if (c >= 0 && fpos[c] >= 0) {
                                    hf.a[fpos[c]] += r.val[e];
                                    any = true;
                                } else {
                                    hf.b -= r.val[e] * full[j];
                                }
                            }
                            if (r.sense == '>') {
                                for (double &v : hf.a) v = -v;
                                hf.b = -hf.b;
                            }
                            if (!any) {
                                const double tol = 1e-9 * std::max(1.0, std::fabs(r.rhs));
                                if (hf.equal ? std::fabs(hf.b) > tol : hf.b < -tol) row_ok = false;
                                continue;
                            }
                            cons.push_back(hf);
                        }
                        for (int f = 0; f < k && row_ok; f++) {
                            Half up{std::vector<double>(k, 0.0), hi[free_c[f]], false};
                            Half down{std::vector<double>(k, 0.0), -lo[free_c[f]], false};
                            up.a[f] = 1.0;
                            down.a[f] = -1.0;
                            cons.push_back(up);
                            cons.push_back(down);
                        }
                        double v = 0.0;
                        if (row_ok && solve_continuous(g, h, k, quadratic, cons, &v)) {
                            point_found = true;
                            point_best = std::min(point_best, v + constant);
                        }
                    }
                    size_t q = 0;
                    for (; q < pick.size(); q++) {
                        if (++pick[q] < choices[q]) break;
                        pick[q] = 0;
                    }
                    if (q == pick.size()) break;
                }
            }
            if (point_found) {
                best = std::min(best, point_best);
                points++;
            }
        }
        size_t d = 0;
        for (; d < disc.size(); d++) {
            if (++at[d] < values[d].size()) break;
            at[d] = 0;
        }
        if (d == disc.size()) break;
    }
    ref->how = "enumeration";
    ref->points = points;
    if (points == 0) {
        ref->kind = DiffKind::Infeasible;
        return true;
    }
    ref->kind = DiffKind::Optimal;
    ref->optimum = s * best;
    if (ref->pure_integer) {
        std::sort(all_values.begin(), all_values.end());
        for (size_t t = 0; t < all_values.size() && t < kDiffTop; t++)
            ref->top.push_back(s * all_values[t]);
    }
    return true;
}

// ---- The reference by CBC ----

// m minimized, with each semi-continuous or semi-integer column and each
// SOS constraint written with binaries (x = 0 or l <= x <= u as
// l y <= x <= u y; each SOS member nonzero only with its binary on, at
// most one on, or two adjacent ones); the optimum of the result is the
// optimum of m times its sense.  Linear models with finite bounds on the
// columns these rows name.
inline DiffMip diff_linear_min_form(const DiffMip &m) {
    DiffMip out = m;
    out.sense = 1;
    for (double &c : out.obj) c *= m.sense;
    out.sos.clear();
    auto add_indicator = [&](int j) {
        const int y = out.cols();
        diff_detail::add_column(&out, 'B', 0, 1, 0.0);
        out.rows.push_back({{j, y}, {1.0, -m.ub[j]}, '<', 0.0});
        out.rows.push_back({{j, y}, {1.0, -m.lb[j]}, '>', 0.0});
        return y;
    };
    for (int j = 0; j < m.cols(); j++)
        if (m.types[j] == 'S' || m.types[j] == 'N') {
            out.types[j] = m.types[j] == 'S' ? 'C' : 'I';
            out.lb[j] = std::min(0.0, m.lb[j]);
            add_indicator(j);
        }
    for (const DiffSos &s : m.sos) {
        const std::vector<int> order = diff_sos_order(s);
        std::vector<int> y;
        for (int j : order) y.push_back(add_indicator(j));
        TestRow sum{y, std::vector<double>(y.size(), 1.0), '<', s.type == 1 ? 1.0 : 2.0};
        out.rows.push_back(sum);
        if (s.type == 2)
            for (size_t a = 0; a < y.size(); a++)
                for (size_t b = a + 2; b < y.size(); b++)
                    out.rows.push_back({{y[a], y[b]}, {1.0, 1.0}, '<', 1.0});
    }
    return out;
}

// The outcome of a CBC run read from its solution file: "Optimal -
// objective value V", an infeasible verdict, or anything else (a time
// limit, an unbounded or unclear verdict), which decides nothing.
inline void diff_read_cbc_solution(const std::string &path, double sense, DiffReference *ref) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    ref->how = "cbc";
    if (line.rfind("Optimal - objective value", 0) == 0) {
        ref->kind = DiffKind::Optimal;
        ref->optimum = sense * std::strtod(line.c_str() + 25, nullptr);
    } else if (line.find("nfeasible") != std::string::npos &&
               line.find("Stopped") == std::string::npos) {
        ref->kind = DiffKind::Infeasible;
    } else {
        ref->kind = DiffKind::Unknown;
        ref->how = "cbc: " + line;
    }
}

// The reference of case c's model m (kind by construction `kind`): the
// enumeration for a small model; for a larger linear one CBC's verdict,
// given only when two runs agree, with its preprocessing and without (it
// has been seen to lose the optimum in its preprocessing); for an
// unbounded model the construction alone.  `cbc` writes a model, runs CBC
// on it with the options given, and returns the path of its solution
// file, or "" when it could not run.
using DiffCbc = std::function<std::string(const DiffMip &, const std::vector<std::string> &)>;

inline DiffReference diff_reference(const DiffCase &c, const DiffMip &m, DiffKind kind,
                                    const DiffCbc &cbc) {
    DiffReference ref;
    if (kind == DiffKind::Unbounded) {
        ref.kind = kind;
        ref.how = "construction";
        return ref;
    }
    if (!c.large) {
        if (!diff_enumerate(m, &ref)) ref.how = "beyond the enumeration";
        return ref;
    }
    if (!cbc) {
        ref.how = "no cbc";
        return ref;
    }
    const DiffMip lin = diff_linear_min_form(m);
    DiffReference runs[2];
    const std::vector<std::string> options[2] = {{}, {"-preprocess", "off"}};
    for (int r = 0; r < 2; r++) {
        const std::string sol = cbc(lin, options[r]);
        if (sol.empty()) {
            ref.how = "cbc did not run";
            return ref;
        }
        diff_read_cbc_solution(sol, m.sense, &runs[r]);
        if (runs[r].kind == DiffKind::Unknown) return runs[r];
    }
    if (runs[0].kind != runs[1].kind ||
        (runs[0].kind == DiffKind::Optimal &&
         std::fabs(runs[0].optimum - runs[1].optimum) >
             1e-6 * std::max(1.0, std::fabs(runs[1].optimum)))) {
        std::ostringstream out;
        out.precision(12);
        out << "cbc: runs with and without preprocessing disagree (" << runs[0].optimum << ", "
            << runs[1].optimum << ")";
        ref.how = out.str();
        return ref;
    }
    return runs[0];
}
