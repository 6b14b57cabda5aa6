// Random MIPs of many kinds checked against a reference that does not use
// the search: the families of generated models (binary, general integer,
// mixed, semi-continuous and semi-integer, SOS1 and SOS2, tight, dense,
// infeasible and unbounded by construction, convex quadratic objectives),
// an enumeration of every integer point with an exact solve of the
// continuous part for the small ones, CBC on a linear form of the others,
// the settings the searches run under, and the check of one run (status,
// objective, bound, solution count, the point in the model as generated,
// the solution pool, repeated runs).  Every check returns its findings as
// text, so that a driver outside the test programs can use it as well.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_test_models.h"
#include "random_mip.h"

struct DiffSos {
    int type;  // 1 or 2
    std::vector<int> ind;
    std::vector<double> weight;
};

// A model in the form the generators draw and the references read: the
// columns ('B', 'I', 'C', 'S' semi-continuous, 'N' semi-integer; an
// infinite bound is +-1e100), the linear rows, the objective terms
// qval[k] x[qrow[k]] x[qcol[k]] (convex when minimized, concave when
// maximized) and the SOS constraints.
struct DiffMip {
    int sense = 1;  // 1 minimize, -1 maximize
    std::vector<double> obj, lb, ub;
    std::vector<char> types;
    std::vector<TestRow> rows;
    std::vector<int> qrow, qcol;
    std::vector<double> qval;
    std::vector<DiffSos> sos;
    int cols() const { return static_cast<int>(obj.size()); }
};

constexpr double kDiffInf = 1e100;

inline int diff_build(KSMenv *env, const DiffMip &m, KSMmodel **out) {
    const int n = m.cols();
    int rc = KSMnewmodel(env, out, "diff", n, m.obj.data(), m.lb.data(), m.ub.data(),
                         m.types.data(), nullptr);
    if (rc == 0 && m.sense == -1) rc = KSMsetintattr(*out, "ModelSense", -1);
    for (const TestRow &r : m.rows) {
        if (rc != 0) break;
        rc = KSMaddconstr(*out, static_cast<int>(r.ind.size()), r.ind.data(), r.val.data(),
                          r.sense, r.rhs, nullptr);
    }
    if (rc == 0 && !m.qval.empty())
        rc = KSMaddqpterms(*out, static_cast<int>(m.qval.size()), m.qrow.data(), m.qcol.data(),
                           m.qval.data());
    for (const DiffSos &s : m.sos) {
        if (rc != 0) break;
        const int beg = 0;
        rc = KSMaddsos(*out, 1, static_cast<int>(s.ind.size()), &s.type, &beg, s.ind.data(),
                       s.weight.data());
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// The objective of x in the model's own sense.
inline double diff_objective(const DiffMip &m, const std::vector<double> &x) {
    double v = 0.0;
    for (int j = 0; j < m.cols(); j++) v += m.obj[j] * x[j];
    for (size_t k = 0; k < m.qval.size(); k++) v += m.qval[k] * x[m.qrow[k]] * x[m.qcol[k]];
    return v;
}

// The members of s in the order of their weights.
inline std::vector<int> diff_sos_order(const DiffSos &s) {
    std::vector<size_t> order(s.ind.size());
    for (size_t k = 0; k < order.size(); k++) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return s.weight[a] < s.weight[b]; });
    std::vector<int> out;
    for (size_t k : order) out.push_back(s.ind[k]);
    return out;
}

// Whether the columns whose `nonzero` flag is set fit the SOS s: at most
// one of them for type 1, at most two adjacent in the weight order for
// type 2.
inline bool diff_sos_allows(const DiffSos &s, const std::vector<bool> &nonzero) {
    const std::vector<int> order = diff_sos_order(s);
    int first = -1, last = -1, count = 0;
    for (int k = 0; k < static_cast<int>(order.size()); k++)
        if (nonzero[order[k]]) {
            if (first < 0) first = k;
            last = k;
            count++;
        }
    if (count <= 1) return true;
    return s.type == 2 && count == 2 && last == first + 1;
}

// The SOS violation of x in s: the largest |x_j| of a member outside the
// best support s allows (one member for type 1, two members adjacent in
// the weight order for type 2).
inline double diff_sos_violation(const DiffSos &s, const std::vector<double> &x) {
    const std::vector<int> order = diff_sos_order(s);
    const size_t keep = s.type == 1 ? 1 : 2;
    if (order.size() <= keep) return 0.0;
    double best = INFINITY;
    for (size_t first = 0; first + keep <= order.size(); first++) {
        double outside = 0.0;
        for (size_t k = 0; k < order.size(); k++)
            if (k < first || k >= first + keep) outside = std::max(outside, std::fabs(x[order[k]]));
        best = std::min(best, outside);
    }
    return best;
}

// What is wrong with x in m, empty when x fits: bounds and rows (scaled
// by their largest term) within FeasibilityTol 1e-6; integrality,
// semi-continuity (a value between 0 and the lower bound of an 'S' or
// 'N' column) and SOS constraints within IntFeasTol 1e-5, as the library
// measures them.
inline std::string diff_point_faults(const DiffMip &m, const std::vector<double> &x) {
    const double feas = 1e-6, intfeas = 1e-5;
    std::ostringstream out;
    if (static_cast<int>(x.size()) != m.cols()) return "a point of the wrong length";
    for (int j = 0; j < m.cols(); j++) {
        const char t = m.types[j];
        const bool semi = (t == 'S' || t == 'N') && m.lb[j] > 0.0;
        const double lo = semi ? 0.0 : m.lb[j];
        if (x[j] < lo - feas || x[j] > m.ub[j] + feas)
            out << "x" << j << " = " << x[j] << " outside [" << m.lb[j] << ", " << m.ub[j]
                << "]; ";
        if (semi && std::min(std::fabs(x[j]), m.lb[j] - x[j]) > intfeas)
            out << "x" << j << " = " << x[j] << " neither 0 nor in [" << m.lb[j] << ", "
                << m.ub[j] << "]; ";
        if (t != 'C' && t != 'S' && std::fabs(x[j] - std::round(x[j])) > intfeas)
            out << "x" << j << " = " << x[j] << " not integral; ";
    }
    for (size_t i = 0; i < m.rows.size(); i++) {
        const TestRow &r = m.rows[i];
        double a = 0.0, scale = 1.0;
        for (size_t k = 0; k < r.ind.size(); k++) {
            a += r.val[k] * x[r.ind[k]];
            scale = std::max(scale, std::fabs(r.val[k] * x[r.ind[k]]));
        }
        const double v = r.sense == '<' ? a - r.rhs
                         : r.sense == '>' ? r.rhs - a
                                          : std::fabs(a - r.rhs);
        if (v > feas * scale) out << "row " << i << " violated by " << v << "; ";
    }
    for (size_t s = 0; s < m.sos.size(); s++) {
        const double v = diff_sos_violation(m.sos[s], x);
        if (v > intfeas) out << "SOS " << s << " violated by " << v << "; ";
    }
    return out.str();
}

// The step of the objective values of m's points: for a linear objective
// whose every nonzero cost is on an integer, semi-integer or binary column
// and a multiple of 1/64, the greatest common divisor of the costs; 0
// otherwise.  A bound within less than a step of a solution proves it.
inline double diff_objective_step(const DiffMip &m) {
    if (!m.qval.empty()) return 0.0;
    long g = 0;
    for (int j = 0; j < m.cols(); j++) {
        if (m.obj[j] == 0.0) continue;
        if (m.types[j] == 'C' || m.types[j] == 'S') return 0.0;
        const double scaled = m.obj[j] * 64.0;
        if (std::fabs(scaled - std::round(scaled)) > 1e-9 || std::fabs(scaled) > 1e12) return 0.0;
        long a = std::labs(std::lround(scaled));
        while (a != 0) {
            const long t = g % a;
            g = a;
            a = t;
        }
    }
    return g / 64.0;
}

// ---- Generated families ----

enum class DiffFamily {
    Binary,
    Integer,
    Mixed,
    SemiContinuous,
    Sos1,
    Sos2,
    Tight,
    Dense,
    Infeasible,
    Unbounded,
    Quadratic,
};

inline const char *diff_family_name(DiffFamily f) {
    switch (f) {
    case DiffFamily::Binary: return "binary";
    case DiffFamily::Integer: return "integer";
    case DiffFamily::Mixed: return "mixed";
    case DiffFamily::SemiContinuous: return "semicontinuous";
    case DiffFamily::Sos1: return "sos1";
    case DiffFamily::Sos2: return "sos2";
    case DiffFamily::Tight: return "tight";
    case DiffFamily::Dense: return "dense";
    case DiffFamily::Infeasible: return "infeasible";
    case DiffFamily::Unbounded: return "unbounded";
    case DiffFamily::Quadratic: return "quadratic";
    }
    return "?";
}

// One generated model: its family, its seed, and whether it is of the
// small size (for the enumeration) or the larger one (for CBC).
struct DiffCase {
    DiffFamily family;
    uint64_t seed;
    bool large;
};

inline std::string diff_case_name(const DiffCase &c) {
    return std::string(diff_family_name(c.family)) + (c.large ? " large" : " small") + " seed " +
           std::to_string(c.seed);
}

// What a model is by construction: a model whose rows were drawn around
// a point it keeps is at least feasible; the infeasible and unbounded
// families are what their names say.
enum class DiffKind { Optimal, Infeasible, Unbounded, Unknown };

namespace diff_detail {

inline double draw_half(Lcg *g, double lo, double hi) {
    // A multiple of 1/2 in [lo, hi].
    const int steps = static_cast<int>(std::floor(2.0 * (hi - lo) + 1e-9));
    return lo + 0.5 * g->range(0, std::max(steps, 0));
}

inline double draw_cost(Lcg *g) {
    double c = g->range(-9, 9);
    if (g->range(0, 4) == 0) c += 0.5;
    if (g->range(0, 9) == 0) c += 0.25;
    return c;
}

inline void add_column(DiffMip *m, char type, double lb, double ub, double cost) {
    m->types.push_back(type);
    m->lb.push_back(lb);
    m->ub.push_back(ub);
    m->obj.push_back(cost);
}

// A value of column j that its bounds and kind allow, on a grid of 1/2
// for the continuous kinds; a finite one for an infinite bound.
inline double draw_value(const DiffMip &m, int j, Lcg *g) {
    const char t = m.types[j];
    const double lo = m.lb[j] <= -kDiffInf ? -3.0 : m.lb[j];
    const double hi = m.ub[j] >= kDiffInf ? lo + 4.0 : m.ub[j];
    if ((t == 'S' || t == 'N') && g->range(0, 2) == 0) return 0.0;
    if (t == 'C' || t == 'S') return draw_half(g, lo, hi);
    return g->range(static_cast<int>(std::ceil(lo)), static_cast<int>(std::floor(hi)));
}

// A point that every column and SOS constraint of m allows: each SOS
// keeps one member (type 1) or two adjacent ones (type 2) that may be
// nonzero, the others are 0.
inline std::vector<double> draw_point(const DiffMip &m, Lcg *g) {
    std::vector<bool> may(m.cols(), true);
    for (const DiffSos &s : m.sos) {
        const std::vector<int> order = diff_sos_order(s);
        const int len = static_cast<int>(order.size());
        const int keep = s.type == 1 ? 1 : 2;
        const int first = g->range(0, std::max(len - keep, 0));
        for (int k = 0; k < len; k++)
            if (k < first || k >= first + keep) may[order[k]] = false;
    }
    std::vector<double> p(m.cols(), 0.0);
    for (int j = 0; j < m.cols(); j++) p[j] = may[j] ? draw_value(m, j, g) : 0.0;
    return p;
}

// How rows are drawn around a point: their count, the chance in percent
// that a column enters a row, the coefficient range (continuous columns
// also take halves), the weights of the senses and the slack range of the
// right-hand side past the point's activity (a negative slack may cut
// the point off).
struct RowShape {
    int count;
    int density;
    int coef_lo, coef_hi;
    int less, greater, equal;
    int slack_lo, slack_hi;
};

inline void add_rows_around(DiffMip *m, Lcg *g, const std::vector<double> &p,
                            const RowShape &shape, int first_col = 0, int end_col = -1) {
    if (end_col < 0) end_col = m->cols();
    for (int i = 0; i < shape.count; i++) {
        TestRow r;
        double at_point = 0.0;
        for (int j = first_col; j < end_col; j++) {
            if (g->range(0, 99) >= shape.density) continue;
            double a = g->range(shape.coef_lo, shape.coef_hi);
            if ((m->types[j] == 'C' || m->types[j] == 'S') && g->range(0, 3) == 0) a += 0.5;
            if (a == 0.0) continue;
            r.ind.push_back(j);
            r.val.push_back(a);
            at_point += a * p[j];
        }
        if (r.ind.empty()) continue;
        const int kind = g->range(0, shape.less + shape.greater + shape.equal - 1);
        r.sense = kind < shape.less ? '<' : (kind < shape.less + shape.greater ? '>' : '=');
        const double slack = r.sense == '=' ? 0.0 : g->range(shape.slack_lo, shape.slack_hi);
        r.rhs = at_point + (r.sense == '<' ? slack : -slack);
        m->rows.push_back(r);
    }
}

// The first columns of m, integer, drawn one by one while the number of
// points of their box stays within `points` (a binary in place of a
// general integer that would pass it): binaries (binary_share percent),
// or general integers with bounds in [lb_lo, 0] and [1, ub_hi].
inline void add_integer_columns(DiffMip *m, Lcg *g, int count, double points, int lb_lo,
                                int ub_hi, int binary_share) {
    double box = 1.0;
    for (int j = 0; j < count; j++) {
        const bool binary = g->range(0, 99) < binary_share;
        const int lb = binary ? 0 : g->range(lb_lo, 0);
        const int ub = binary ? 1 : g->range(1, ub_hi);
        if (box * (ub - lb + 1) > points) {
            if (box * 2.0 > points) break;
            add_column(m, 'B', 0, 1, draw_cost(g));
            box *= 2.0;
            continue;
        }
        add_column(m, binary ? 'B' : 'I', lb, ub, draw_cost(g));
        box *= ub - lb + 1;
    }
}

inline void add_sos_sets(DiffMip *m, Lcg *g, int sets, int type_mix) {
    const int n = m->cols();
    for (int s = 0; s < sets && n >= 2; s++) {
        DiffSos sos;
        sos.type = type_mix == 0 ? 1 : (type_mix == 1 ? 2 : g->range(1, 2));
        const int len = g->range(2, std::min(4, n));
        std::vector<int> cols;
        for (int j = 0; j < n; j++)
            if (m->lb[j] == 0.0 && m->ub[j] < kDiffInf && m->types[j] != 'S' &&
                m->types[j] != 'N')
                cols.push_back(j);
        // Distinct weights, in no relation to the order of the columns.
        for (int k = 0; k < len && !cols.empty(); k++) {
            const int at = g->range(0, static_cast<int>(cols.size()) - 1);
            sos.ind.push_back(cols[at]);
            sos.weight.push_back(10.0 * g->range(0, 9) + k + 1);
            cols.erase(cols.begin() + at);
        }
        if (sos.ind.size() >= 2) m->sos.push_back(sos);
    }
}

// Convex terms in the model's sense: d_j x_j^2 on some columns (on every
// continuous column once one has a term, so that the continuous part of
// the objective is strictly convex or linear) and the squares of one or
// two short integer combinations, negated when the model is maximized.
inline void add_convex_terms(DiffMip *m, Lcg *g) {
    const int n = m->cols();
    std::vector<std::vector<double>> q(n, std::vector<double>(n, 0.0));
    bool continuous_terms = g->range(0, 1) == 0;
    for (int j = 0; j < n; j++) {
        const bool cont = m->types[j] == 'C';
        if (cont && !continuous_terms) continue;
        if (cont || g->range(0, 2) != 0) q[j][j] += cont ? g->range(1, 3) : g->range(0, 3);
    }
    const int squares = g->range(0, 2);
    for (int s = 0; s < squares; s++) {
        std::vector<double> a(n, 0.0);
        for (int j = 0; j < n; j++)
            if ((m->types[j] != 'C' || continuous_terms) && g->range(0, 2) == 0)
                a[j] = g->range(-2, 2);
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) q[std::min(i, j)][std::max(i, j)] += a[i] * a[j];
    }
    for (int i = 0; i < n; i++)
        for (int j = i; j < n; j++)
            if (q[i][j] != 0.0) {
                m->qrow.push_back(i);
                m->qcol.push_back(j);
                m->qval.push_back(m->sense * q[i][j]);
            }
}

// Two columns in [0, inf) whose sum is a ray of every row and improves
// the objective: z1 - z2 in the equality rows, a1 + a2 of the side that
// the point keeps in the others; the point with both at 0 stays feasible.
inline void add_ray(DiffMip *m, Lcg *g) {
    const int z1 = m->cols(), z2 = z1 + 1;
    const char type = g->range(0, 1) == 0 ? 'I' : 'C';
    const double c1 = g->range(-5, 5);
    const double c2 = -c1 - g->range(1, 4);  // c1 + c2 < 0
    add_column(m, type, 0, kDiffInf, m->sense * c1);
    add_column(m, g->range(0, 1) == 0 ? 'I' : 'C', 0, kDiffInf, m->sense * c2);
    for (TestRow &r : m->rows) {
        if (g->range(0, 2) == 0) continue;
        const double a1 = g->range(-3, 3);
        double a2 = -a1;
        if (r.sense == '<') a2 -= g->range(0, 2);
        if (r.sense == '>') a2 += g->range(0, 2);
        if (a1 != 0.0) {
            r.ind.push_back(z1);
            r.val.push_back(a1);
        }
        if (a2 != 0.0) {
            r.ind.push_back(z2);
            r.val.push_back(a2);
        }
    }
}

// A row over two or three integer columns that no integer point meets
// but the relaxation does (2 sum x = odd, sum x = t + 1/2), or a pair of
// rows that nothing meets.
inline bool add_infeasibility(DiffMip *m, Lcg *g) {
    std::vector<int> ints;
    for (int j = 0; j < m->cols(); j++)
        if (m->types[j] == 'B' || m->types[j] == 'I') ints.push_back(j);
    if (ints.size() < 2) return false;
    TestRow r;
    double lo = 0.0, hi = 0.0;
    const int len = g->range(2, std::min<int>(3, static_cast<int>(ints.size())));
    for (int k = 0; k < len; k++) {
        const int at = g->range(0, static_cast<int>(ints.size()) - 1);
        r.ind.push_back(ints[at]);
        lo += m->lb[ints[at]];
        hi += m->ub[ints[at]];
        ints.erase(ints.begin() + at);
    }
    const int kind = g->range(0, 2);
    const int t = g->range(static_cast<int>(lo), std::max(static_cast<int>(lo), static_cast<int>(hi) - 1));
    if (kind == 0) {
        r.val.assign(r.ind.size(), 2.0);
        r.sense = '=';
        r.rhs = 2.0 * t + 1.0;
        m->rows.push_back(r);
    } else if (kind == 1) {
        r.val.assign(r.ind.size(), 1.0);
        r.sense = '=';
        r.rhs = t + 0.5;
        m->rows.push_back(r);
    } else {
        for (size_t k = 0; k < r.ind.size(); k++) r.val.push_back(g->range(1, 3));
        r.sense = '<';
        r.rhs = t;
        m->rows.push_back(r);
        r.sense = '>';
        r.rhs = t + 1.0;
        m->rows.push_back(r);
    }
    return true;
}

}  // namespace diff_detail

// The model of case c and what it is by construction.  The small models
// keep at most a few thousand integer points and three continuous
// columns; the larger ones are linear, for CBC.
inline DiffMip diff_generate(const DiffCase &c, DiffKind *kind) {
    using namespace diff_detail;
    Lcg g{c.seed * 0x9E3779B97F4A7C15ULL + static_cast<uint64_t>(c.family) * 7919 +
          (c.large ? 104729 : 0)};
    for (int warm = 0; warm < 3; warm++) g.next();
    DiffMip m;
    m.sense = g.range(0, 1) == 0 ? 1 : -1;
    *kind = DiffKind::Optimal;
    const bool L = c.large;
    RowShape rows{L ? g.range(6, 12) : g.range(2, 5), L ? 40 : 65, -6, 8, 3, 2, 1, 0, 4};
    DiffFamily base = c.family;
    if (c.family == DiffFamily::Infeasible || c.family == DiffFamily::Unbounded)
        base = g.range(0, 1) == 0 ? DiffFamily::Binary : DiffFamily::Mixed;
    switch (base) {
    case DiffFamily::Binary:
        add_integer_columns(&m, &g, L ? g.range(18, 30) : g.range(6, 12), L ? 1e300 : 4096, 0,
                            1, 100);
        break;
    case DiffFamily::Integer:
        add_integer_columns(&m, &g, L ? g.range(12, 20) : g.range(4, 8), L ? 1e300 : 4000,
                            L ? -5 : -2, L ? 10 : 4, 20);
        break;
    case DiffFamily::Mixed:
    case DiffFamily::Quadratic: {
        add_integer_columns(&m, &g, L ? g.range(15, 25) : g.range(3, 6), L ? 1e300 : 400,
                            L ? -4 : -2, L ? 8 : 3, 40);
        const int cont = L ? g.range(5, 15) : g.range(base == DiffFamily::Quadratic ? 0 : 1, 3);
        for (int k = 0; k < cont; k++) {
            const double lb = g.range(0, 2) == 0 ? g.range(-3, 0) : 0.0;
            add_column(&m, 'C', lb, lb + g.range(1, 6), draw_cost(&g));
        }
        break;
    }
    case DiffFamily::SemiContinuous: {
        add_integer_columns(&m, &g, L ? g.range(10, 20) : g.range(2, 4), L ? 1e300 : 30, -1,
                            3, 50);
        const int semi = L ? g.range(4, 10) : g.range(2, 3);
        for (int k = 0; k < semi; k++) {
            const double lb = g.range(1, 3);
            const bool integer = g.range(0, 1) == 0;
            add_column(&m, integer ? 'N' : 'S', lb, lb + g.range(1, integer ? 2 : 4),
                       draw_cost(&g));
        }
        break;
    }
    case DiffFamily::Sos1:
    case DiffFamily::Sos2: {
        add_integer_columns(&m, &g, L ? g.range(8, 16) : g.range(2, 4), L ? 1e300 : 60, 0, 3, 50);
        const int cont = L ? g.range(6, 12) : g.range(1, 3);
        for (int k = 0; k < cont; k++) add_column(&m, 'C', 0, g.range(1, 4), draw_cost(&g));
        add_sos_sets(&m, &g, L ? g.range(2, 5) : g.range(1, 2),
                     base == DiffFamily::Sos1 ? 0 : (g.range(0, 2) == 0 ? 2 : 1));
        break;
    }
    case DiffFamily::Tight:
        add_integer_columns(&m, &g, L ? g.range(12, 20) : g.range(5, 9), L ? 1e300 : 3000,
                            L ? -3 : -1, L ? 6 : 3, 40);
        rows = {L ? g.range(6, 10) : g.range(3, 5), L ? 45 : 70, -5, 6, 2, 1, 2, -1, 1};
        break;
    case DiffFamily::Dense:
        add_integer_columns(&m, &g, L ? g.range(12, 18) : g.range(5, 9), L ? 1e300 : 3000,
                            L ? -3 : -1, L ? 6 : 3, 60);
        rows = {L ? g.range(6, 10) : g.range(3, 6), 100, -9, 9, 3, 2, 1, 0, 6};
        break;
    default:
        break;
    }
    const std::vector<double> p = draw_point(m, &g);
    add_rows_around(&m, &g, p, rows);
    if (base == DiffFamily::Quadratic) add_convex_terms(&m, &g);
    if (c.family == DiffFamily::Infeasible) {
        if (add_infeasibility(&m, &g)) *kind = DiffKind::Infeasible;
    } else if (c.family == DiffFamily::Unbounded) {
        add_ray(&m, &g);
        *kind = DiffKind::Unbounded;
    } else if (rows.slack_lo < 0) {
        *kind = DiffKind::Unknown;  // a negative slack may have cut the point off
    }
    return m;
}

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

// ---- The settings and the check of one run ----

struct DiffParam {
    const char *name;
    const char *value;
};

// A Cutoff drawn from the known optimum: one that every solution as good
// as the optimum passes, or one past the optimum that cuts off all.
enum class DiffCutoff { None, KeepsOptimum, CutsAll };

struct DiffSetting {
    const char *name;
    std::vector<DiffParam> params;  // over Threads 1 unless they name Threads
    DiffCutoff cutoff = DiffCutoff::None;
    bool repeat = false;  // run again (fresh, and after KSMreset(model, 0)) on a subset
};

// Every run has MIPGap 0 and limits far past what these models need, so
// that a search that would not end fails instead of hanging.
inline const std::vector<DiffParam> &diff_common_params() {
    static const std::vector<DiffParam> p = {
        {"MIPGap", "0"}, {"NodeLimit", "100000"}, {"WorkLimit", "60"}};
    return p;
}

inline const std::vector<DiffSetting> &diff_settings() {
    static const std::vector<DiffSetting> s = {
        {"Threads 1", {}, DiffCutoff::None, true},
        {"Threads 4", {{"Threads", "4"}}, DiffCutoff::None, true},
        {"Threads 8", {{"Threads", "8"}}, DiffCutoff::None, true},
        {"Threads 0", {{"Threads", "0"}}, DiffCutoff::None, true},
        {"Seed 7 Threads 4", {{"Seed", "7"}, {"Threads", "4"}}, DiffCutoff::None, true},
        {"Presolve 0", {{"Presolve", "0"}}},
        {"Presolve 1", {{"Presolve", "1"}}},
        {"Presolve 2", {{"Presolve", "2"}}},
        {"Presolve 0 Threads 4", {{"Presolve", "0"}, {"Threads", "4"}}},
        {"Cuts 0", {{"Cuts", "0"}}},
        {"Heuristics 0", {{"Heuristics", "0"}}},
        {"MIPFocus 1", {{"MIPFocus", "1"}}},
        {"MIPFocus 2", {{"MIPFocus", "2"}}},
        {"MIPFocus 3", {{"MIPFocus", "3"}}},
        {"NodeMethod 0", {{"NodeMethod", "0"}}},
        {"NodeMethod 1", {{"NodeMethod", "1"}}},
        {"NodeMethod 2", {{"NodeMethod", "2"}}},
        {"KEST_PAR_ROOTREPRE 1", {{"KEST_PAR_ROOTREPRE", "1"}}},
        {"KEST_PAR_ROOTPROBE 0", {{"KEST_PAR_ROOTPROBE", "0"}}},
        {"KEST_PAR_ROOTHELPER 0 Threads 4", {{"KEST_PAR_ROOTHELPER", "0"}, {"Threads", "4"}}},
        {"KEST_PAR_RCFIX 0", {{"KEST_PAR_RCFIX", "0"}}},
        {"Cutoff keeping the optimum", {}, DiffCutoff::KeepsOptimum},
        {"Cutoff past the optimum", {}, DiffCutoff::CutsAll},
        {"PoolSearchMode 2", {{"PoolSearchMode", "2"}}},
    };
    return s;
}

// The figures of one run and what it reported.
struct DiffRun {
    int rc = 0, status = 0, sols = 0;
    double obj = std::nan(""), bound = std::nan("");
    double nodes = 0, iters = 0, work = 0;
    std::vector<double> x;
};

inline std::string diff_run_text(const DiffRun &r) {
    std::ostringstream out;
    out.precision(12);
    if (r.rc != 0) {
        out << "error " << r.rc;
        return out.str();
    }
    out << "status " << r.status << ", SolCount " << r.sols;
    if (r.sols > 0) out << ", ObjVal " << r.obj;
    out << ", ObjBound " << r.bound;
    return out.str();
}

inline std::string diff_reference_text(const DiffReference &ref, DiffCutoff cutoff) {
    std::ostringstream out;
    out.precision(12);
    if (ref.kind == DiffKind::Optimal && cutoff == DiffCutoff::CutsAll)
        out << "status 6 (every solution cut off; optimum " << ref.optimum << ")";
    else if (ref.kind == DiffKind::Optimal)
        out << "status 2 with " << ref.optimum;
    else if (ref.kind == DiffKind::Infeasible)
        out << "status 3 (or 4)";
    else if (ref.kind == DiffKind::Unbounded)
        out << "status 5 (or 4)";
    else
        out << "unknown";
    out << ", by " << ref.how;
    return out.str();
}

// The Cutoff of a setting for a model with the known optimum z: past z
// by 1/2 plus 5% on the side that keeps it, or short of it by as much.
inline double diff_cutoff_value(int sense, double z, DiffCutoff c) {
    const double d = 0.5 + 0.05 * std::fabs(z);
    return c == DiffCutoff::KeepsOptimum ? z + sense * d : z - sense * d;
}

// Sets the parameters of setting s (and the common ones) on the model's
// environment, with the cutoff for the optimum z.
inline int diff_apply(KSMmodel *model, const DiffSetting &s, int sense, double z) {
    KSMenv *env = KSMgetenv(model);
    int rc = 0;
    bool threads = false;
    for (const DiffParam &p : s.params) threads = threads || std::string(p.name) == "Threads";
    if (!threads) rc = KSMsetintparam(env, "Threads", 1);
    for (const DiffParam &p : diff_common_params())
        if (rc == 0) rc = KSMsetparam(env, p.name, p.value);
    for (const DiffParam &p : s.params)
        if (rc == 0) rc = KSMsetparam(env, p.name, p.value);
    if (rc == 0 && s.cutoff != DiffCutoff::None)
        rc = KSMsetdblparam(env, "Cutoff", diff_cutoff_value(sense, z, s.cutoff));
    return rc;
}

inline int diff_read_run(KSMmodel *model, int n, DiffRun *r) {
    int rc = KSMgetintattr(model, "Status", &r->status);
    if (rc == 0) rc = KSMgetintattr(model, "SolCount", &r->sols);
    if (rc == 0) rc = KSMgetdblattr(model, "ObjBound", &r->bound);
    if (rc == 0) rc = KSMgetdblattr(model, "NodeCount", &r->nodes);
    if (rc == 0) rc = KSMgetdblattr(model, "IterCount", &r->iters);
    if (rc == 0) rc = KSMgetdblattr(model, "Work", &r->work);
    if (rc == 0 && r->sols > 0) {
        rc = KSMgetdblattr(model, "ObjVal", &r->obj);
        r->x.assign(n, 0.0);
        if (rc == 0 && n > 0) rc = KSMgetdblattrarray(model, "X", 0, n, r->x.data());
    }
    return rc;
}

// Optimizes *model (built from m) under s; the figures of the run.
inline void diff_optimize(KSMmodel *model, const DiffMip &m, const DiffSetting &s,
                          const DiffReference &ref, DiffRun *run) {
    *run = DiffRun{};
    run->rc = diff_apply(model, s, m.sense, ref.optimum);
    if (run->rc == 0) run->rc = KSMoptimize(model);
    if (run->rc == 0) run->rc = diff_read_run(model, m.cols(), run);
}

inline bool diff_near(double a, double b) {
    return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
}

// What is wrong with run of m under s against ref; empty when nothing.
inline std::string diff_run_faults(const DiffMip &m, const DiffSetting &s,
                                   const DiffReference &ref, const DiffRun &run) {
    std::ostringstream out;
    out.precision(12);
    if (run.rc != 0) return "the optimize failed with " + std::to_string(run.rc);
    const int sense = m.sense;
    const bool cut_all = s.cutoff == DiffCutoff::CutsAll && ref.kind == DiffKind::Optimal;
    if (ref.kind == DiffKind::Optimal && !cut_all) {
        if (run.status != KSM_OPTIMAL) out << "status " << run.status << " for an optimum; ";
    } else if (cut_all) {
        if (run.status != KSM_CUTOFF) out << "status " << run.status << " for a cutoff past the optimum; ";
    } else if (ref.kind == DiffKind::Infeasible) {
        if (run.status != KSM_INFEASIBLE && run.status != KSM_INF_OR_UNBD)
            out << "status " << run.status << " for an infeasible model; ";
    } else if (ref.kind == DiffKind::Unbounded) {
        if (run.status != KSM_UNBOUNDED && run.status != KSM_INF_OR_UNBD)
            out << "status " << run.status << " for an unbounded model; ";
    }
    const double scale = std::max(1.0, std::fabs(ref.optimum));
    if (run.status == KSM_OPTIMAL) {
        if (run.sols < 1) out << "optimal without a solution; ";
        if (run.sols >= 1 && ref.kind == DiffKind::Optimal && !diff_near(run.obj, ref.optimum))
            out << "ObjVal " << run.obj << " against the optimum " << ref.optimum << "; ";
        // With MIPGap 0 the bound meets the objective, or lies within less
        // than a step of the objective values from it.
        const double step = diff_objective_step(m);
        if (run.sols >= 1 && !diff_near(run.bound, run.obj) &&
            !(step > 0.0 && std::fabs(run.bound - run.obj) < step * (1.0 - 1e-9)))
            out << "ObjBound " << run.bound << " is not ObjVal " << run.obj
                << " with MIPGap 0; ";
    }
    if (ref.kind == DiffKind::Optimal && (run.status == KSM_OPTIMAL || run.status == KSM_CUTOFF) &&
        sense * (run.bound - ref.optimum) > 1e-6 * scale)
        out << "ObjBound " << run.bound << " past the optimum " << ref.optimum << "; ";
    if (run.status == KSM_CUTOFF) {
        if (run.sols != 0) out << "a solution with status 6; ";
        const double c = diff_cutoff_value(sense, ref.optimum, s.cutoff);
        if (s.cutoff != DiffCutoff::None &&
            sense * (run.bound - c) < -1e-6 * std::max(1.0, std::fabs(c)))
            out << "ObjBound " << run.bound << " short of the cutoff " << c << "; ";
    }
    if ((run.status == KSM_INFEASIBLE || run.status == KSM_INF_OR_UNBD) && run.sols != 0)
        out << "a solution with status " << run.status << "; ";
    if (run.sols > 0) {
        const std::string p = diff_point_faults(m, run.x);
        if (!p.empty()) out << "the point: " << p;
        if (!diff_near(diff_objective(m, run.x), run.obj))
            out << "the point's objective " << diff_objective(m, run.x) << " is not ObjVal "
                << run.obj << "; ";
    }
    return out.str();
}

// The pool of a run under PoolSearchMode 2 on a model whose feasible
// points were all enumerated: as many solutions as PoolSolutions (10)
// allows of them, the best objective values in order, each point
// feasible with its objective.
inline std::string diff_pool_faults(KSMmodel *model, const DiffMip &m, const DiffReference &ref,
                                    const DiffRun &run) {
    std::ostringstream out;
    out.precision(12);
    if (!ref.pure_integer || ref.kind != DiffKind::Optimal || run.status != KSM_OPTIMAL)
        return "";
    const long want = std::min<long>(static_cast<long>(kDiffTop), ref.points);
    if (run.sols != want) out << "SolCount " << run.sols << " of " << want << " in the pool; ";
    KSMenv *env = KSMgetenv(model);
    for (int k = 0; k < std::min<int>(run.sols, static_cast<int>(ref.top.size())); k++) {
        double v = 0.0;
        std::vector<double> x(m.cols(), 0.0);
        if (KSMsetintparam(env, "SolutionNumber", k) != 0 ||
            KSMgetdblattr(model, "PoolNObjVal", &v) != 0 ||
            (m.cols() > 0 && KSMgetdblattrarray(model, "Xn", 0, m.cols(), x.data()) != 0)) {
            out << "pool solution " << k << " cannot be read; ";
            break;
        }
        if (!diff_near(v, ref.top[k]))
            out << "pool solution " << k << " has " << v << " against " << ref.top[k] << "; ";
        const std::string p = diff_point_faults(m, x);
        if (!p.empty()) out << "pool point " << k << ": " << p;
        if (!diff_near(diff_objective(m, x), v))
            out << "pool point " << k << " has the objective " << diff_objective(m, x)
                << ", not " << v << "; ";
    }
    KSMsetintparam(env, "SolutionNumber", 0);
    return out.str();
}

// What differs between two runs that must repeat each other.
inline std::string diff_repeat_faults(const DiffRun &a, const DiffRun &b, const char *what) {
    std::ostringstream out;
    out.precision(17);
    const bool same_obj = (std::isnan(a.obj) && std::isnan(b.obj)) || a.obj == b.obj;
    if (a.rc != b.rc || a.status != b.status || !same_obj || a.nodes != b.nodes ||
        a.iters != b.iters || a.work != b.work)
        out << what << ": status " << a.status << " then " << b.status << ", ObjVal " << a.obj
            << " then " << b.obj << ", NodeCount " << a.nodes << " then " << b.nodes
            << ", IterCount " << a.iters << " then " << b.iters << ", Work " << a.work
            << " then " << b.work << "; ";
    return out.str();
}

// Everything wrong with m under s against ref: the run on a fresh model,
// its pool under PoolSearchMode 2, and when `repeat` (and the setting
// asks for it) a second run on a fresh model and a run after
// KSMreset(model, 0), both of which must repeat the first.  *first gets
// the figures of the first run.  Empty when nothing is wrong.
inline std::string diff_setting_faults(KSMenv *env, const DiffMip &m, const DiffReference &ref,
                                       const DiffSetting &s, bool repeat, DiffRun *first) {
    KSMmodel *model = nullptr;
    int rc = diff_build(env, m, &model);
    if (rc != 0) {
        KSMfreemodel(model);
        return "the model cannot be built: " + std::to_string(rc) + "; ";
    }
    diff_optimize(model, m, s, ref, first);
    std::string faults = diff_run_faults(m, s, ref, *first);
    if (std::string(s.name) == "PoolSearchMode 2") faults += diff_pool_faults(model, m, ref, *first);
    KSMfreemodel(model);
    if (repeat && s.repeat) {
        KSMmodel *again = nullptr;
        DiffRun second, reset;
        second.rc = diff_build(env, m, &again);
        if (second.rc == 0) diff_optimize(again, m, s, ref, &second);
        faults += diff_repeat_faults(*first, second, "a second run");
        if (second.rc == 0) {
            reset.rc = KSMreset(again, 0);
            if (reset.rc == 0) diff_optimize(again, m, s, ref, &reset);
            faults += diff_repeat_faults(*first, reset, "a run after KSMreset(model, 0)");
        }
        KSMfreemodel(again);
    }
    return faults;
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
