// Random MIPs of many kinds for the differential tests of the search: the
// model record, its build through the public interface, the check of a
// point against it, and the families of generated models (binary, general
// integer, mixed, semi-continuous and semi-integer, SOS1 and SOS2, tight,
// dense, infeasible and unbounded by construction, convex quadratic
// objectives).  differential_reference.h gives each model a reference that
// does not use the search, differential_runs.h the settings and the check
// of a run.  Every check returns its findings as text, so that a driver
// outside the test programs can use them as well.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    const int ilo = static_cast<int>(lo), ihi = static_cast<int>(hi);
    const int t = g->range(ilo, std::max(ilo, ihi - 1));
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
