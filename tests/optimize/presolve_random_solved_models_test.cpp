// Whole solves of random small models whose structure the MIP presolve
// rewrites beyond linear rows: piecewise-linear objectives (convex and
// non-convex, bounds cutting pieces, ends extended), quadratic objectives
// (convex and non-convex) over small integer columns, quadratic
// constraints over integer columns (squares, sums of squares, products,
// equalities with two integer roots, two-square equalities), SOS1/SOS2
// sets over integer columns, and models of one knapsack row ('<' and '=',
// fractional capacities).  Every column is integer over a small box, so
// the verdict and optimum come from an enumeration of the box.  Each model
// is solved by KSMoptimize under Presolve 1 and 2: the Status must be the
// enumeration's (2 or 3), ObjVal its optimum, and X is checked here, in
// the original model (rows, bounds, integrality, SOS sets, quadratic
// constraints), with its objective recomputed (pieces and quadratic part
// included).  The MIP search of this build takes no quadratic
// constraints: a model whose constraints presolve cannot remove is refused
// with 10024, and only that refusal is accepted, with what can be checked
// of it (the presolve's infeasibility verdict and any point it reports).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

struct QTerm {
    int i, j;
    double v;  // v x_i x_j
};

struct LinRow {
    std::vector<std::pair<int, double>> terms;
    char sense;
    double rhs;
};

struct QRow {
    std::vector<std::pair<int, double>> lin;
    std::vector<QTerm> q;
    char sense;
    double rhs;
};

// The points of a column's piecewise-linear objective (x strictly
// increasing); the function goes on beyond the ends with the end slopes.
struct Pwl {
    int col;
    std::vector<double> x, y;
};

struct Sos {
    int type;
    std::vector<int> members;
};

struct SmallModel {
    std::string name;
    int sense = 1;  // ModelSense: 1 minimize, -1 maximize
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<LinRow> rows;
    std::vector<QTerm> qobj;
    std::vector<QRow> qrows;
    std::vector<Pwl> pwl;
    std::vector<Sos> sets;
};

enum class Kind { pwl, quadratic_objective, quadratic_constraints, one_row, sos };

const char *kind_name(Kind k) {
    switch (k) {
        case Kind::pwl: return "pwl";
        case Kind::quadratic_objective: return "quadratic_objective";
        case Kind::quadratic_constraints: return "quadratic_constraints";
        case Kind::one_row: return "one_row";
        case Kind::sos: return "sos";
    }
    return "?";
}

struct Draw {
    std::mt19937 rng;
    int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool coin(int percent) { return in(0, 99) < percent; }
    std::vector<int> subset(int n, int k) {
        std::vector<int> all(static_cast<size_t>(n));
        for (int j = 0; j < n; j++) all[size_t(j)] = j;
        std::shuffle(all.begin(), all.end(), rng);
        all.resize(size_t(std::min(n, k)));
        std::sort(all.begin(), all.end());
        return all;
    }
};

int add_column(SmallModel *m, double c, double lb, double ub, char type) {
    m->obj.push_back(c);
    m->lb.push_back(lb);
    m->ub.push_back(ub);
    m->vtype.push_back(type);
    return int(m->obj.size()) - 1;
}

// Integer columns (binaries now and then) over boxes of width 1..width
// starting in [lo_min, 0].
void integer_columns(Draw *d, SmallModel *m, int n, int lo_min, int width, int costs) {
    for (int j = 0; j < n; j++) {
        if (d->coin(25)) {
            add_column(m, d->in(-costs, costs), 0, 1, 'B');
        } else {
            const int lo = d->in(lo_min, 0);
            add_column(m, d->in(-costs, costs), lo, lo + d->in(1, width), 'I');
        }
    }
}

std::vector<double> box_point(Draw *d, const SmallModel &m) {
    std::vector<double> x(m.obj.size());
    for (size_t j = 0; j < x.size(); j++) x[j] = d->in(int(m.lb[j]), int(m.ub[j]));
    return x;
}

// Linear rows over the columns through the point x (slack 0..2 on the
// right side), of every sense; an equality is moved off the integers now
// and then.
void rows_through(Draw *d, SmallModel *m, const std::vector<double> &x, int rows) {
    const int n = int(m->obj.size());
    for (int i = 0; i < rows; i++) {
        LinRow r{{}, "<<>="[d->in(0, 3)], 0.0};
        double a = 0.0;
        for (int j : d->subset(n, d->in(2, std::min(n, 4)))) {
            const double v = d->in(1, 3) * (d->coin(70) ? 1 : -1);
            r.terms.push_back({j, v});
            a += v * x[size_t(j)];
        }
        r.rhs = r.sense == '<' ? a + d->in(0, 2) : r.sense == '>' ? a - d->in(0, 2) : a;
        // Now and then an equality that no integer point meets.
        if (r.sense == '=' && d->coin(30)) r.rhs += 0.5;
        m->rows.push_back(r);
    }
}

// Piecewise-linear objectives on some columns: breakpoints in halves that
// mostly reach past the bounds (the bounds cut pieces), now and then stop
// inside them (the end pieces are extended); convex or of any shape.
SmallModel make_pwl(Draw *d) {
    SmallModel m;
    integer_columns(d, &m, d->in(3, 5), -2, 5, 4);
    const int n = int(m.obj.size());
    for (int j : d->subset(n, d->in(1, 3))) {
        Pwl p{j, {}, {}};
        const int points = d->in(2, 5);
        const bool convex = d->coin(50);
        double at = 2.0 * m.lb[size_t(j)] - (d->coin(80) ? d->in(0, 3) : -d->in(1, 2));
        std::vector<double> slopes;
        for (int k = 0; k < points; k++) {
            p.x.push_back(at / 2.0);
            at += d->in(1, 4);
            if (k > 0) slopes.push_back(d->in(-8, 8) / 2.0);
        }
        if (convex) std::sort(slopes.begin(), slopes.end());
        double y = d->in(-6, 6);
        p.y.push_back(y);
        for (size_t k = 1; k < p.x.size(); k++) {
            y += slopes[k - 1] * (p.x[k] - p.x[k - 1]);
            p.y.push_back(y);
        }
        m.obj[size_t(j)] = 0.0;
        m.pwl.push_back(p);
    }
    rows_through(d, &m, box_point(d, m), d->in(1, 2));
    if (d->coin(25)) m.sense = -1;
    return m;
}

// A convex quadratic objective (a sum of squares of short linear forms
// with a diagonal) or one of any shape, over small integer columns, with a
// row or two.
SmallModel make_quadratic_objective(Draw *d) {
    SmallModel m;
    integer_columns(d, &m, d->in(3, 4), -3, 5, 5);
    const int n = int(m.obj.size());
    if (d->coin(50)) {
        for (int f = d->in(1, 2); f > 0; f--) {
            const std::vector<int> two = d->subset(n, 2);
            const double c = d->in(1, 2), a = d->in(1, 2), b = d->in(-2, 2);
            m.qobj.push_back({two[0], two[0], c * a * a});
            if (b != 0.0) {
                m.qobj.push_back({two[1], two[1], c * b * b});
                m.qobj.push_back({two[0], two[1], 2.0 * c * a * b});
            }
        }
        for (int j : d->subset(n, d->in(0, 2))) m.qobj.push_back({j, j, double(d->in(1, 2))});
    } else {
        for (int t = d->in(1, 4); t > 0; t--) {
            const int i = d->in(0, n - 1), j = d->in(0, n - 1);
            const double v = d->in(1, 3) * (d->coin(50) ? 1 : -1);
            m.qobj.push_back({std::min(i, j), std::max(i, j), v});
        }
    }
    rows_through(d, &m, box_point(d, m), d->in(1, 2));
    return m;
}

// Quadratic constraints over integer columns of the shapes presolve can
// decide or turn into rows: a bounded square, a sum of squares (now and
// then one that can never hold), a product bounded either way, x^2 - (a +
// b) x + a b = 0 with integer roots a < b, x^2 - k^2 y^2 = 0, and a square
// with a linear part.
SmallModel make_quadratic_constraints(Draw *d) {
    SmallModel m;
    integer_columns(d, &m, d->in(2, 4), -3, 6, 5);
    const int n = int(m.obj.size());
    for (int c = d->in(1, 2); c > 0; c--) {
        const std::vector<int> two = d->subset(n, 2);
        const int x = two[0], y = two[1];
        QRow q{{}, {}, '<', 0.0};
        switch (d->in(0, 6)) {
            case 0:  // x^2 <= r, or x^2 >= r
                q.q = {{x, x, 1.0}};
                q.sense = d->coin(70) ? '<' : '>';
                q.rhs = d->in(0, 10);
                break;
            case 1:  // x^2 + y^2 <= r (r = -1 now and then)
                q.q = {{x, x, 1.0}, {y, y, 1.0}};
                q.rhs = d->coin(10) ? -1.0 : d->in(1, 12);
                break;
            case 2:  // x y <= r, or x y >= r
                q.q = {{x, y, 1.0}};
                q.sense = d->coin(50) ? '<' : '>';
                q.rhs = d->in(-3, 4);
                break;
            case 3: {  // (x - a)(x - b) = 0
                const int a = d->in(int(m.lb[size_t(x)]) - 1, int(m.ub[size_t(x)]));
                const int b = a + d->in(1, 3);
                q.lin = {{x, -double(a + b)}};
                q.q = {{x, x, 1.0}};
                q.sense = '=';
                q.rhs = -double(a) * b;
                break;
            }
            case 4: {  // x^2 - k^2 y^2 = 0
                const double k = d->in(1, 2);
                q.q = {{x, x, 1.0}, {y, y, -k * k}};
                q.sense = '=';
                break;
            }
            case 5:  // x^2 + 2y <= r
                q.lin = {{y, 2.0}};
                q.q = {{x, x, 1.0}};
                q.rhs = d->in(-2, 8);
                break;
            default:  // -x y <= -r with x, y >= 0: x y >= r
                m.lb[size_t(x)] = std::max(0.0, m.lb[size_t(x)]);
                m.lb[size_t(y)] = std::max(0.0, m.lb[size_t(y)]);
                m.ub[size_t(x)] = std::max(1.0, m.ub[size_t(x)]);
                m.ub[size_t(y)] = std::max(1.0, m.ub[size_t(y)]);
                q.q = {{x, y, -1.0}};
                q.rhs = -d->in(0, 6);
                break;
        }
        m.qrows.push_back(q);
    }
    if (d->coin(50)) rows_through(d, &m, box_point(d, m), 1);
    return m;
}

// One knapsack row over binaries and bounded integers, '<' or '=', its
// capacity fractional now and then; the profits maximized (as a minimum
// of negated profits, or under ModelSense -1).
SmallModel make_one_row(Draw *d) {
    SmallModel m;
    const int n = d->in(3, 8);
    const bool halves = d->coin(30);
    LinRow r{{}, d->coin(70) ? '<' : '=', 0.0};
    double sum = 0.0;
    if (d->coin(50)) m.sense = -1;
    for (int j = 0; j < n; j++) {
        const bool binary = d->coin(60);
        const double profit = d->in(0, 9);
        add_column(&m, -m.sense * profit, 0, binary ? 1 : d->in(2, 3), binary ? 'B' : 'I');
        const double a = halves ? d->in(1, 18) / 2.0 : d->in(1, 9);
        r.terms.push_back({j, a});
        sum += a * m.ub[size_t(j)];
    }
    const double cap = sum * d->in(20, 70) / 100.0;
    switch (d->in(0, 2)) {
        case 0: r.rhs = std::floor(cap); break;
        case 1: r.rhs = std::floor(cap) + 0.5; break;
        default: r.rhs = std::round(cap * 10.0) / 10.0; break;
    }
    m.rows.push_back(r);
    return m;
}

// One or two SOS1/SOS2 sets over integer columns whose costs want them up,
// under a knapsack row; now and then rows that hold two members of a set
// on where the set forbids it.
SmallModel make_sos(Draw *d) {
    SmallModel m;
    const int n = d->in(4, 6);
    for (int j = 0; j < n; j++) add_column(&m, -d->in(0, 6), 0, d->in(1, 3), 'I');
    LinRow r{{}, '<', 0.0};
    double sum = 0.0;
    for (int j = 0; j < n; j++) {
        r.terms.push_back({j, double(d->in(1, 5))});
        sum += r.terms.back().second * m.ub[size_t(j)];
    }
    r.rhs = std::floor(sum * d->in(30, 60) / 100.0);
    m.rows.push_back(r);
    for (int s = d->coin(30) ? 2 : 1; s > 0; s--)
        m.sets.push_back({d->in(1, 2), d->subset(n, d->in(3, n))});
    if (d->coin(20)) {
        // Two members of the first set that it may not have on together
        // (any two for SOS1, the first and the last for SOS2) held on.
        const Sos &set = m.sets[0];
        for (const int j : {set.members.front(), set.members.back()})
            m.rows.push_back({{{j, 1.0}}, '>', 1.0});
    }
    return m;
}

SmallModel make_model(Kind kind, unsigned seed) {
    Draw d{std::mt19937(seed * 6271u + unsigned(kind) * 92821u + 5u)};
    SmallModel m;
    switch (kind) {
        case Kind::pwl: m = make_pwl(&d); break;
        case Kind::quadratic_objective: m = make_quadratic_objective(&d); break;
        case Kind::quadratic_constraints: m = make_quadratic_constraints(&d); break;
        case Kind::one_row: m = make_one_row(&d); break;
        case Kind::sos: m = make_sos(&d); break;
    }
    m.name = std::string(kind_name(kind)) + "_" + std::to_string(seed);
    return m;
}

std::string describe(const SmallModel &m) {
    std::ostringstream out;
    out << m.name << (m.sense == 1 ? " (minimize)" : " (maximize)") << ":\n";
    for (size_t j = 0; j < m.obj.size(); j++)
        out << "  x" << j << " " << m.vtype[j] << " [" << m.lb[j] << ", " << m.ub[j]
            << "] cost " << m.obj[j] << "\n";
    for (const Pwl &p : m.pwl) {
        out << "  pwl x" << p.col << ":";
        for (size_t k = 0; k < p.x.size(); k++) out << " (" << p.x[k] << ", " << p.y[k] << ")";
        out << "\n";
    }
    if (!m.qobj.empty()) {
        out << "  objective +";
        for (const QTerm &t : m.qobj) out << " " << t.v << " x" << t.i << " x" << t.j;
        out << "\n";
    }
    for (const LinRow &r : m.rows) {
        out << " ";
        for (auto [j, v] : r.terms) out << " " << (v >= 0 ? "+" : "") << v << " x" << j;
        out << " " << r.sense << " " << r.rhs << "\n";
    }
    for (const QRow &q : m.qrows) {
        out << " ";
        for (auto [j, v] : q.lin) out << " " << (v >= 0 ? "+" : "") << v << " x" << j;
        for (const QTerm &t : q.q)
            out << " " << (t.v >= 0 ? "+" : "") << t.v << " x" << t.i << " x" << t.j;
        out << " " << q.sense << " " << q.rhs << "\n";
    }
    for (const Sos &s : m.sets) {
        out << "  SOS" << s.type << ":";
        for (int j : s.members) out << " x" << j;
        out << "\n";
    }
    return out.str();
}

double pwl_value(const Pwl &p, double v) {
    const size_t last = p.x.size() - 1;
    if (last == 0) return p.y[0];
    size_t k = 0;  // the piece [x_k, x_{k+1}] that holds v, or an end piece
    while (k + 1 < last && v > p.x[k + 1]) k++;
    const double slope = (p.y[k + 1] - p.y[k]) / (p.x[k + 1] - p.x[k]);
    return p.y[k] + slope * (v - p.x[k]);
}

double objective(const SmallModel &m, const std::vector<double> &x) {
    double f = 0.0;
    for (size_t j = 0; j < x.size(); j++) f += m.obj[j] * x[j];
    for (const Pwl &p : m.pwl) f += pwl_value(p, x[size_t(p.col)]);
    for (const QTerm &t : m.qobj) f += t.v * x[size_t(t.i)] * x[size_t(t.j)];
    return f;
}

double side_violation(double a, char sense, double rhs) {
    const double v = sense == '<' ? a - rhs : sense == '>' ? rhs - a : std::fabs(a - rhs);
    return std::max(0.0, v) / std::max(1.0, std::fabs(rhs));
}

// The largest violation of bounds, integrality, rows, quadratic
// constraints and SOS sets by x.
double violation(const SmallModel &m, const std::vector<double> &x) {
    double worst = 0.0;
    for (size_t j = 0; j < x.size(); j++) {
        worst = std::max({worst, m.lb[j] - x[j], x[j] - m.ub[j]});
        if (m.vtype[j] != 'C') worst = std::max(worst, std::fabs(x[j] - std::round(x[j])));
    }
    for (const LinRow &r : m.rows) {
        double a = 0.0;
        for (auto [j, v] : r.terms) a += v * x[size_t(j)];
        worst = std::max(worst, side_violation(a, r.sense, r.rhs));
    }
    for (const QRow &q : m.qrows) {
        double a = 0.0;
        for (auto [j, v] : q.lin) a += v * x[size_t(j)];
        for (const QTerm &t : q.q) a += t.v * x[size_t(t.i)] * x[size_t(t.j)];
        worst = std::max(worst, side_violation(a, q.sense, q.rhs));
    }
    for (const Sos &s : m.sets) {
        const size_t keep = size_t(s.type);
        double best = INFINITY;
        for (size_t first = 0; first < s.members.size(); first++) {
            double outside = 0.0;
            for (size_t k = 0; k < s.members.size(); k++)
                if (k < first || k >= first + keep)
                    outside = std::max(outside, std::fabs(x[size_t(s.members[k])]));
            best = std::min(best, outside);
        }
        worst = std::max(worst, best);
    }
    return worst;
}

// The optimum over the integer points of the box; infeasible when none
// meets the constraints.
struct Enumerated {
    bool feasible = false;
    double optimum = NAN;
};

Enumerated enumerate(const SmallModel &m) {
    Enumerated r;
    std::vector<double> x(m.lb);
    const size_t n = x.size();
    while (true) {
        if (violation(m, x) <= 1e-9) {
            const double f = objective(m, x);
            if (!r.feasible || m.sense * f < m.sense * r.optimum) r.optimum = f;
            r.feasible = true;
        }
        size_t k = 0;
        while (k < n && x[k] >= m.ub[k]) {
            x[k] = m.lb[k];
            k++;
        }
        if (k == n) break;
        x[k] += 1.0;
    }
    return r;
}

bool close(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); }

KSMmodel *build(KSMenv *env, const SmallModel &s) {
    KSMmodel *model = nullptr;
    std::vector<double> obj = s.obj, lb = s.lb, ub = s.ub;
    EXPECT_EQ(KSMnewmodel(env, &model, s.name.c_str(), int(obj.size()), obj.data(), lb.data(),
                          ub.data(), s.vtype.c_str(), nullptr),
              0);
    if (model == nullptr) return nullptr;
    EXPECT_EQ(KSMsetintattr(model, "ModelSense", s.sense), 0);
    for (const LinRow &r : s.rows) {
        std::vector<int> ind;
        std::vector<double> val;
        for (auto [j, v] : r.terms) {
            ind.push_back(j);
            val.push_back(v);
        }
        EXPECT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs,
                               nullptr),
                  0);
    }
    for (const QRow &q : s.qrows) {
        std::vector<int> li, qi, qj;
        std::vector<double> lv, qv;
        for (auto [j, v] : q.lin) {
            li.push_back(j);
            lv.push_back(v);
        }
        for (const QTerm &t : q.q) {
            qi.push_back(t.i);
            qj.push_back(t.j);
            qv.push_back(t.v);
        }
        EXPECT_EQ(KSMaddqconstr(model, int(li.size()), li.data(), lv.data(), int(qi.size()),
                                qi.data(), qj.data(), qv.data(), q.sense, q.rhs, nullptr),
                  0);
    }
    if (!s.qobj.empty()) {
        std::vector<int> qi, qj;
        std::vector<double> qv;
        for (const QTerm &t : s.qobj) {
            qi.push_back(t.i);
            qj.push_back(t.j);
            qv.push_back(t.v);
        }
        EXPECT_EQ(KSMaddqpterms(model, int(qi.size()), qi.data(), qj.data(), qv.data()), 0);
    }
    for (const Pwl &p : s.pwl)
        EXPECT_EQ(KSMsetpwlobj(model, p.col, int(p.x.size()), p.x.data(), p.y.data()), 0);
    for (const Sos &set : s.sets) {
        std::vector<int> ind = set.members;
        std::vector<double> weight;
        for (size_t k = 0; k < ind.size(); k++) weight.push_back(double(k + 1));
        const int type = set.type, beg = 0;
        EXPECT_EQ(KSMaddsos(model, 1, int(ind.size()), &type, &beg, ind.data(), weight.data()),
                  0);
    }
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

void set_params(KSMmodel *model, int presolve) {
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    // The optimum itself is asked for, not one within the default gap.
    ASSERT_EQ(KSMsetdblparam(menv, "MIPGap", 0.0), 0);
}

// The point the model holds (SolCount > 0), checked in the original.
void expect_point_feasible(KSMmodel *model, const SmallModel &s, std::vector<double> *x) {
    x->assign(s.obj.size(), NAN);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, int(x->size()), x->data()), 0);
    EXPECT_LE(violation(s, *x), 1e-6);
}

// A model refused with 10024 (quadratic constraints left after presolve):
// a presolve that proves it infeasible must agree with the enumeration,
// and a point the run reports must be feasible.
void check_refused(KSMenv *env, KSMmodel *refused, const SmallModel &s, const Enumerated &ref,
                   int presolve) {
    int count = 0;
    if (KSMgetintattr(refused, "SolCount", &count) == 0 && count > 0) {
        std::vector<double> x;
        expect_point_feasible(refused, s, &x);
    }
    KSMmodel *model = build(env, s);
    ASSERT_NE(model, nullptr);
    ASSERT_NO_FATAL_FAILURE(set_params(model, presolve));
    KSMmodel *presolved = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    if (presolved == nullptr) {
        EXPECT_FALSE(ref.feasible) << "presolve proves the model infeasible; optimum "
                                   << ref.optimum;
    } else {
        int nq = 0;
        EXPECT_EQ(KSMgetintattr(presolved, "NumQConstrs", &nq), 0);
        EXPECT_GT(nq, 0) << "refused, yet the presolved model has no quadratic constraints";
    }
    KSMfreemodel(presolved);
    KSMfreemodel(model);
}

// One whole solve of s under presolve against its enumeration: the
// verdict, the optimum, X feasible in s with its objective recomputed, the
// bound on the right side.  A refusal for quadratic constraints that
// remain (10024) sets *refused and is checked on the presolved model.
void solve_and_check(KSMenv *env, const SmallModel &s, const Enumerated &ref, int presolve,
                     bool *refused) {
    KSMmodel *model = build(env, s);
    ASSERT_NE(model, nullptr);
    ASSERT_NO_FATAL_FAILURE(set_params(model, presolve));
    const int rc = KSMoptimize(model);
    if (rc == 10024 && !s.qrows.empty()) {
        *refused = true;
        check_refused(env, model, s, ref, presolve);
        KSMfreemodel(model);
        return;
    }
    ASSERT_EQ(rc, 0) << KSMgeterrormsg(env);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    if (!ref.feasible) {
        EXPECT_EQ(status, 3) << "the model is infeasible";
        KSMfreemodel(model);
        return;
    }
    ASSERT_EQ(status, 2) << "optimum " << ref.optimum;
    double objval = NAN, bound = NAN;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
    EXPECT_TRUE(close(objval, ref.optimum)) << objval << " vs " << ref.optimum;
    std::vector<double> x;
    ASSERT_NO_FATAL_FAILURE(expect_point_feasible(model, s, &x));
    EXPECT_TRUE(close(objective(s, x), objval))
        << "X has objective " << objective(s, x) << ", ObjVal " << objval;
    EXPECT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_LE(s.sense * bound, s.sense * objval + 1e-6 * std::max(1.0, std::fabs(objval)));
    KSMfreemodel(model);
}

class PresolveRandomSolvedModels : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override { KSMfreeenv(env); }

    KSMenv *env = nullptr;
};

constexpr unsigned kSeeds = 400;

TEST_P(PresolveRandomSolvedModels, OptimumOfTheEnumeration) {
    int refused = 0, with_qconstrs = 0;
    for (unsigned seed = 0; seed < kSeeds; seed++) {
        const SmallModel s = make_model(GetParam(), seed);
        SCOPED_TRACE(describe(s));
        const Enumerated ref = enumerate(s);
        bool was_refused = false;
        for (const int presolve : {1, 2}) {
            SCOPED_TRACE(s.name + ", Presolve " + std::to_string(presolve));
            solve_and_check(env, s, ref, presolve, &was_refused);
        }
        with_qconstrs += s.qrows.empty() ? 0 : 1;
        refused += was_refused ? 1 : 0;
    }
    // The refusals are counted apart: they are no fault, and they show how
    // much of the kind the search could not take.
    if (with_qconstrs > 0) {
        RecordProperty("refused_for_quadratic_constraints", refused);
        std::printf("%d of %d models with quadratic constraints refused with 10024\n", refused,
                    with_qconstrs);
    }
}

// A search that takes the piecewise-linear objective as it is misses the
// optimum of min f(x) + g(y) over x + 2y >= -1, x in [-2, 1], y in
// [-1, 1] integer, f through (-1.5, -6), (0, 0), (0.5, 2) (extended to
// both bounds) and g through (-2.5, 5), (-1.5, 7), (0.5, 15), (1, 17),
// (2.5, 23): 9 at (-1, 0) or (-2, 1), not 13 at (0, 0).  The pieces must
// reach the search as columns and rows it knows.
TEST(PresolveSolvedPwlModel, PiecesBeyondTheBreakpointsKeepTheOptimum) {
    SmallModel s;
    s.name = "pwl_beyond";
    add_column(&s, 0, -2, 1, 'I');
    add_column(&s, 0, -1, 1, 'I');
    s.pwl = {{0, {-1.5, 0, 0.5}, {-6, 0, 2}}, {1, {-2.5, -1.5, 0.5, 1, 2.5}, {5, 7, 15, 17, 23}}};
    s.rows = {{{{0, 1.0}, {1, 2.0}}, '>', -1.0}};
    const Enumerated ref = enumerate(s);
    ASSERT_TRUE(ref.feasible);
    ASSERT_EQ(ref.optimum, 9.0);
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    for (const int presolve : {0, 1, 2}) {
        SCOPED_TRACE("Presolve " + std::to_string(presolve));
        bool refused = false;
        ASSERT_NO_FATAL_FAILURE(solve_and_check(env, s, ref, presolve, &refused));
        EXPECT_FALSE(refused);
    }
    KSMfreeenv(env);
}

// min -2 x0 + f(x1) - 3 x2 over x0 + x1 <= 0, 3 x0 + 2 x1 + 2 x2 >= -7,
// integers x0 in [-2, 1], x1 in [-2, 2], x2 in [-1, 1], with f through
// (-2, 2), (-1.5, 3), (0, 6), (1.5, 2.25), extended to 2: the optimum is -3
// at (1, -2, 1).  A point found before presolve, (0, 0, 1) at 3, has no
// exact image in the presolved model, whose pieces are columns of their
// own; a stand-in fitted to their bounds is another point and must not
// take its place: the search must still end at -3, with that X.
TEST(PresolveSolvedPwlModel, PointFoundBeforePresolveKeepsItsOwnObjective) {
    SmallModel s;
    s.name = "pwl_known_point";
    add_column(&s, -2, -2, 1, 'I');
    add_column(&s, 0, -2, 2, 'I');
    add_column(&s, -3, -1, 1, 'I');
    s.pwl = {{1, {-2, -1.5, 0, 1.5}, {2, 3, 6, 2.25}}};
    s.rows = {{{{0, 1.0}, {1, 1.0}}, '<', 0.0}, {{{0, 3.0}, {1, 2.0}, {2, 2.0}}, '>', -7.0}};
    const Enumerated ref = enumerate(s);
    ASSERT_TRUE(ref.feasible);
    ASSERT_EQ(ref.optimum, -3.0);
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    for (const int presolve : {1, 2}) {
        SCOPED_TRACE("Presolve " + std::to_string(presolve));
        bool refused = false;
        ASSERT_NO_FATAL_FAILURE(solve_and_check(env, s, ref, presolve, &refused));
        EXPECT_FALSE(refused);
    }
    KSMfreeenv(env);
}

// min -2 x0 + 4 x1 + 5 x2 - 4 x3 + 2 x0^2 + 2 x0 x2 + 8 (x1 - x3)^2 + x2^2
// + x3^2 over 2 x2 + 2 x3 = -6, integers x0 in [0, 1], x1 in [-3, 0],
// x2, x3 in [-2, -1]: presolve solves a block of the model as a sub-MIP,
// whose clean-up re-solves an LP copy with every column fixed.  That copy
// ends optimal with no simplex point to read, which is no failure of the
// sub-MIP, nor of presolve: the optimum is -9.
TEST(PresolveSolvedQuadraticModel, FixedCopyWithoutSimplexPointKeepsTheSolve) {
    SmallModel s;
    s.name = "q_block";
    add_column(&s, -2, 0, 1, 'I');
    add_column(&s, 4, -3, 0, 'I');
    add_column(&s, 5, -2, -1, 'I');
    add_column(&s, -4, -2, -1, 'I');
    s.qobj = {{1, 1, 8}, {3, 3, 8}, {1, 3, -16}, {0, 0, 1}, {2, 2, 1},
              {0, 2, 2}, {0, 0, 1}, {3, 3, 1}};
    s.rows = {{{{2, 2.0}, {3, 2.0}}, '=', -6.0}};
    const Enumerated ref = enumerate(s);
    ASSERT_TRUE(ref.feasible);
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    for (const int presolve : {1, 2}) {
        SCOPED_TRACE("Presolve " + std::to_string(presolve));
        bool refused = false;
        ASSERT_NO_FATAL_FAILURE(solve_and_check(env, s, ref, presolve, &refused));
        EXPECT_FALSE(refused);
    }
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PresolveRandomSolvedModels,
                         ::testing::Values(Kind::pwl, Kind::quadratic_objective,
                                           Kind::quadratic_constraints, Kind::one_row, Kind::sos),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                             return std::string(kind_name(info.param));
                         });

}  // namespace
