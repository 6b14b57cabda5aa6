// The main presolve of mixed-integer models against independent optima on
// random small models: seeded generators (fixed seeds) make models of
// several kinds whose structure the MIP reductions look for — set packing,
// covering and partitioning rows, knapsacks, variable-bound and switch rows,
// integer equality rows, singleton and free columns, rows repeated with
// flipped signs or scaled, SOS1/SOS2 sets and semi-continuous columns.  The
// optimum of a model whose columns are all integer over small boxes is found
// by enumeration, else CBC on the original gives it (over the boxes its SOS
// sets and semi-continuous columns split it into).  Each model is presolved
// under a few settings; the verdict must be the reference's (infeasible or
// not), CBC on the presolved model must reach the reference optimum, and
// that point mapped back must be feasible and optimal in the original.  A
// failing model is printed with its kind, seed and setting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

using presolved_check::Row;

struct Sos {
    int type;
    std::vector<int> members;
};

struct RandomModel {
    std::string name;
    std::vector<double> obj, lb, ub;
    std::string vtype;  // 'B', 'I', 'C', and 'S'/'N' for semi-continuous/semi-integer
    std::vector<Row> rows;
    std::vector<Sos> sets;
};

enum class Kind {
    packing,
    knapsack,
    variable_bounds,
    integer_equalities,
    singleton_columns,
    repeated_rows,
    sos,
    sos_convex,
    semicontinuous,
    combined,
    general,
};

const char *kind_name(Kind k) {
    switch (k) {
        case Kind::packing: return "packing";
        case Kind::knapsack: return "knapsack";
        case Kind::variable_bounds: return "variable_bounds";
        case Kind::integer_equalities: return "integer_equalities";
        case Kind::singleton_columns: return "singleton_columns";
        case Kind::repeated_rows: return "repeated_rows";
        case Kind::sos: return "sos";
        case Kind::sos_convex: return "sos_convex";
        case Kind::semicontinuous: return "semicontinuous";
        case Kind::combined: return "combined";
        case Kind::general: return "general";
    }
    return "?";
}

// A small generator over one std::mt19937: uniform integers and coin flips.
struct Draw {
    std::mt19937 rng;
    int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool coin(int percent) { return in(0, 99) < percent; }
    // k distinct columns of 0..n-1.
    std::vector<int> subset(int n, int k) {
        std::vector<int> all(static_cast<size_t>(n));
        for (int j = 0; j < n; j++) all[size_t(j)] = j;
        std::shuffle(all.begin(), all.end(), rng);
        all.resize(size_t(std::min(n, k)));
        std::sort(all.begin(), all.end());
        return all;
    }
};

int add_column(RandomModel *m, double c, double lb, double ub, char type) {
    m->obj.push_back(c);
    m->lb.push_back(lb);
    m->ub.push_back(ub);
    m->vtype.push_back(type);
    return int(m->obj.size()) - 1;
}

// A point of the box (integer values; 0 for a semi-continuous column half
// of the time), for right-hand sides that keep the model feasible.
std::vector<double> box_point(Draw *d, const RandomModel &m) {
    std::vector<double> x(m.obj.size());
    for (size_t j = 0; j < x.size(); j++) {
        const double lo = std::max(m.lb[j], -4.0), hi = std::min(m.ub[j], 6.0);
        x[j] = double(d->in(int(std::ceil(lo)), int(std::floor(hi))));
        if ((m.vtype[j] == 'S' || m.vtype[j] == 'N') && d->coin(50)) x[j] = 0.0;
    }
    return x;
}

double activity(const Row &r, const std::vector<double> &x) {
    double a = 0.0;
    for (auto [j, v] : r.terms) a += v * x[size_t(j)];
    return a;
}

// The row over terms with the sense given, its right-hand side set from
// the point x (slack 0..slack on the right side of it), or drawn at random
// when x is empty.
Row row_through(Draw *d, std::vector<std::pair<int, double>> terms, char sense,
                const std::vector<double> &x, int slack) {
    Row r{std::move(terms), sense, 0.0};
    if (x.empty()) {
        r.rhs = double(d->in(-3, 8));
        return r;
    }
    const double a = activity(r, x);
    r.rhs = sense == '<' ? a + d->in(0, slack) : sense == '>' ? a - d->in(0, slack) : a;
    return r;
}

// Set packing, covering and partitioning rows over binaries (their
// literals complemented now and then), with a cardinality row now and
// then.
RandomModel make_packing(Draw *d) {
    RandomModel m;
    const int n = d->in(5, 9);
    for (int j = 0; j < n; j++) add_column(&m, d->in(-6, 4), 0, 1, 'B');
    const int rows = d->in(2, 6);
    const int complemented = d->coin(50) ? 25 : 0;  // percent of literals 1 - x
    for (int i = 0; i < rows; i++) {
        std::vector<std::pair<int, double>> t;
        double rhs = 1.0;
        for (int j : d->subset(n, d->in(2, 4))) {
            const bool negated = d->coin(complemented);
            t.push_back({j, negated ? -1.0 : 1.0});
            rhs -= negated ? 1.0 : 0.0;
        }
        const int pick = d->in(0, 9);
        m.rows.push_back({t, pick < 5 ? '<' : pick < 8 ? '>' : '=', rhs});
    }
    if (d->coin(40)) {
        std::vector<std::pair<int, double>> t;
        for (int j = 0; j < n; j++) t.push_back({j, 1.0});
        m.rows.push_back({t, d->coin(50) ? '<' : '>', double(d->in(1, n / 2))});
    }
    return m;
}

// Knapsack rows over binaries and small integers (wider ones, and
// coefficients in halves, now and then), with a covering row against the
// profits now and then.
RandomModel make_knapsack(Draw *d) {
    RandomModel m;
    const int n = d->in(4, 8);
    const bool wide = d->coin(20);  // integers up to 12: CBC gives the optimum
    const bool halves = d->coin(30);  // coefficients in halves
    for (int j = 0; j < n; j++) {
        const bool binary = d->coin(60);
        add_column(&m, -d->in(1, 9), 0, binary ? 1 : wide ? d->in(6, 12) : d->in(2, 3),
                   binary ? 'B' : 'I');
    }
    const int rows = d->in(1, 3);
    for (int i = 0; i < rows; i++) {
        std::vector<std::pair<int, double>> t;
        double sum = 0.0;
        for (int j : d->subset(n, d->in(3, n))) {
            const double a = halves ? d->in(1, 18) / 2.0 : d->in(1, 9);
            t.push_back({j, a});
            sum += a * m.ub[size_t(j)];
        }
        m.rows.push_back({t, '<', std::floor(sum * d->in(25, 70) / 100.0)});
    }
    if (d->coin(40)) {
        std::vector<std::pair<int, double>> t;
        for (int j : d->subset(n, d->in(2, 4))) t.push_back({j, double(d->in(1, 4))});
        m.rows.push_back({t, '>', double(d->in(1, 5))});
    }
    return m;
}

// Pairs t <= u y of an amount t and its switch y, t >= y now and then,
// a demand row over the amounts, and switch rows between the binaries.
RandomModel make_variable_bounds(Draw *d) {
    RandomModel m;
    const int pairs = d->in(2, 4);
    const char amount = d->coin(50) ? 'I' : 'C';
    std::vector<int> t, y;
    double total = 0.0;
    for (int p = 0; p < pairs; p++) {
        const int cap = d->in(2, 5);
        t.push_back(add_column(&m, d->in(0, 4), 0, d->coin(70) ? cap : cap + d->in(1, 3), amount));
        y.push_back(add_column(&m, d->in(1, 8), 0, 1, 'B'));
        m.rows.push_back({{{t.back(), 1.0}, {y.back(), -double(cap + (d->coin(30) ? 2 : 0))}},
                          '<',
                          0.0});
        if (d->coin(30)) m.rows.push_back({{{t.back(), 1.0}, {y.back(), -1.0}}, '>', 0.0});
        total += cap;
    }
    std::vector<std::pair<int, double>> demand;
    for (int j : t) demand.push_back({j, 1.0});
    m.rows.push_back({demand, d->coin(80) ? '>' : '=', double(d->in(1, int(total) - 1))});
    const int switches = d->in(0, 2);
    for (int s = 0; s < switches; s++) {
        const std::vector<int> two = d->subset(pairs, 2);
        const int a = y[size_t(two[0])], b = y[size_t(two[1])];
        if (d->coin(50))
            m.rows.push_back({{{a, 1.0}, {b, 1.0}}, '<', 1.0});
        else
            m.rows.push_back({{{a, 1.0}, {b, -1.0}}, '<', 0.0});
    }
    return m;
}

// Equality rows with small coefficients over small integer boxes, through
// a point of the box most of the time, and one inequality.
RandomModel make_integer_equalities(Draw *d) {
    RandomModel m;
    const int n = d->in(4, 7);
    for (int j = 0; j < n; j++) {
        const int lo = d->in(-2, 0);
        add_column(&m, d->in(-5, 5), lo, lo + d->in(1, 4), 'I');
    }
    const std::vector<double> x = d->coin(80) ? box_point(d, m) : std::vector<double>{};
    const int rows = d->in(1, 3);
    for (int i = 0; i < rows; i++) {
        std::vector<std::pair<int, double>> t;
        for (int j : d->subset(n, d->in(2, 4)))
            t.push_back({j, double(d->in(1, 3) * (d->coin(50) ? 1 : -1))});
        m.rows.push_back(row_through(d, t, '=', x, 0));
    }
    std::vector<std::pair<int, double>> t;
    for (int j : d->subset(n, d->in(2, 4))) t.push_back({j, double(d->in(-3, 3))});
    m.rows.push_back(row_through(d, t, d->coin(50) ? '<' : '>', x, 2));
    return m;
}

// Integer columns in rows with continuous singleton columns (slack-like,
// some without an upper bound), a column without cost that its rows
// hold, and a free continuous or integer column held by an equality over
// bounded columns.
RandomModel make_singleton_columns(Draw *d) {
    RandomModel m;
    const int n = d->in(3, 5);
    for (int j = 0; j < n; j++)
        add_column(&m, d->in(-4, 4), 0, d->in(1, 3), d->coin(30) ? 'B' : 'I');
    for (int j = 0; j < n; j++)
        if (m.vtype[size_t(j)] == 'B') m.ub[size_t(j)] = 1;
    const std::vector<double> x0 = box_point(d, m);
    const int rows = d->in(2, 4);
    for (int i = 0; i < rows; i++) {
        std::vector<std::pair<int, double>> t;
        for (int j : d->subset(n, d->in(2, n))) t.push_back({j, double(d->in(-3, 4))});
        m.rows.push_back(row_through(d, t, d->coin(50) ? '<' : '>', x0, 3));
    }
    // Singleton columns: each in one row, of either sign.
    const int singles = d->in(1, 3);
    for (int s = 0; s < singles; s++) {
        const int c = d->in(0, 4);
        const bool open = d->coin(30);
        const int j = add_column(&m, c, 0, open ? 1e100 : d->in(1, 5), d->coin(70) ? 'C' : 'I');
        Row &r = m.rows[size_t(d->in(0, rows - 1))];
        r.terms.push_back({j, double(d->in(1, 3) * (d->coin(50) ? 1 : -1))});
    }
    // A column without cost, unbounded the way its rows let it go (up in
    // rows >=, down in rows <=): its rows hold it, and its value comes back
    // from them.
    if (d->coin(60)) {
        const int j = add_column(&m, 0, 0, 1e100, d->coin(70) ? 'I' : 'C');
        for (int i : d->subset(rows, d->in(1, 2))) {
            Row &r = m.rows[size_t(i)];
            r.terms.push_back({j, (r.sense == '>' ? 1.0 : -1.0) * d->in(2, 3)});
        }
    }
    // A free column in an equality over bounded integer columns.
    if (d->coin(70)) {
        const int f = add_column(&m, d->in(-3, 3), -1e100, 1e100, d->coin(60) ? 'C' : 'I');
        std::vector<std::pair<int, double>> t;
        for (int j : d->subset(n, d->in(1, 3))) t.push_back({j, double(d->in(1, 3))});
        t.push_back({f, d->coin(50) ? 1.0 : -1.0});
        std::vector<double> x = x0;
        x.resize(m.obj.size(), 0.0);
        x[size_t(f)] = double(d->in(-2, 2));
        m.rows.push_back(row_through(d, t, '=', x, 0));
        if (d->coin(50)) {
            Row &r = m.rows[size_t(d->in(0, rows - 1))];
            bool has = false;
            for (auto [j, v] : r.terms) has = has || j == f;
            if (!has) r.terms.push_back({f, 1.0});
        }
    }
    if (d->coin(10)) m.rows.back().rhs += 1.0;  // now and then an infeasible or moved system
    return m;
}

// Knapsack and covering rows over integers (continuous now and then), some
// repeated: negated with the sense flipped, scaled, with another
// right-hand side, or of the opposite sense (a range).
RandomModel make_repeated_rows(Draw *d) {
    RandomModel m;
    const int n = d->in(4, 7);
    const bool mixed = d->coin(40);
    for (int j = 0; j < n; j++) {
        const char type = mixed && d->coin(30) ? 'C' : d->coin(50) ? 'B' : 'I';
        add_column(&m, d->in(-5, 5), 0, type == 'B' ? 1 : d->in(1, 3), type);
    }
    const std::vector<double> x = box_point(d, m);
    const int base = d->in(2, 3);
    for (int i = 0; i < base; i++) {
        std::vector<std::pair<int, double>> t;
        for (int j : d->subset(n, d->in(2, 4)))
            t.push_back({j, double(d->in(1, 4) * (d->coin(80) ? 1 : -1))});
        m.rows.push_back(row_through(d, t, d->coin(50) ? '<' : '>', x, 2));
    }
    const int copies = d->in(1, 3);
    for (int c = 0; c < copies; c++) {
        Row r = m.rows[size_t(d->in(0, base - 1))];
        const auto flip = [](char s) { return s == '<' ? '>' : s == '>' ? '<' : '='; };
        switch (d->in(0, 3)) {
            case 0:  // the same row negated
                for (auto &term : r.terms) term.second = -term.second;
                r.rhs = -r.rhs;
                r.sense = flip(r.sense);
                break;
            case 1: {  // scaled, the right-hand side moved by 0 or 1
                const double k = d->in(2, 3);
                for (auto &term : r.terms) term.second *= k;
                r.rhs = r.rhs * k + (r.sense == '<' ? -1 : 1) * d->in(0, 1);
                break;
            }
            case 2:  // another right-hand side
                r.rhs += (r.sense == '<' ? -1 : 1) * d->in(0, 2);
                break;
            default:  // the opposite side: a range, or an equality when it is tight
                r.sense = flip(r.sense);
                r.rhs = activity(r, x) + (r.sense == '<' ? 1 : -1) * d->in(0, 2);
                break;
        }
        m.rows.push_back(r);
    }
    return m;
}

// One or two SOS1/SOS2 sets over columns with costs that want them all up,
// with a knapsack row over every column.
RandomModel make_sos(Draw *d) {
    RandomModel m;
    const int n = d->in(5, 8);
    const bool mixed = d->coin(50);
    for (int j = 0; j < n; j++)
        add_column(&m, -d->in(0, 6), 0, d->in(2, 4), mixed && d->coin(50) ? 'C' : 'I');
    std::vector<std::pair<int, double>> t;
    double sum = 0.0;
    for (int j = 0; j < n; j++) {
        t.push_back({j, double(d->in(1, 5))});
        sum += t.back().second * m.ub[size_t(j)];
    }
    m.rows.push_back({t, '<', std::floor(sum * d->in(30, 60) / 100.0)});
    if (d->coin(40)) {
        std::vector<std::pair<int, double>> c;
        for (int j : d->subset(n, d->in(2, 3))) c.push_back({j, 1.0});
        m.rows.push_back({c, '>', double(d->in(1, 3))});
    }
    const int sets = d->coin(30) ? 2 : 1;
    for (int s = 0; s < sets; s++) m.sets.push_back({d->in(1, 2), d->subset(n, d->in(3, 5))});
    return m;
}

// Weights of a convex combination (sum 1) in one SOS1 or SOS2 over all of
// them, with an integer column that shares a row with the weights: the
// SOS reformulation takes its logarithmic forms for such sets.
RandomModel make_sos_convex(Draw *d) {
    RandomModel m;
    const int n = d->in(5, 7);
    std::vector<std::pair<int, double>> conv, link;
    std::vector<int> all;
    for (int j = 0; j < n; j++) {
        add_column(&m, -d->in(0, 6), 0, 1, 'C');
        conv.push_back({j, 1.0});
        link.push_back({j, double(d->in(0, 4))});
        all.push_back(j);
    }
    link.push_back({add_column(&m, -d->in(1, 3), 0, 3, 'I'), 1.0});
    m.rows.push_back({conv, '=', 1.0});
    m.rows.push_back({link, '<', double(d->in(2, 5))});
    m.sets.push_back({d->in(1, 2), all});
    return m;
}

// One or two semi-continuous (or semi-integer) columns that a covering row
// wants on, among integer and continuous columns.
RandomModel make_semicontinuous(Draw *d) {
    RandomModel m;
    const int n = d->in(3, 5);
    const bool mixed = d->coin(50);
    for (int j = 0; j < n; j++)
        add_column(&m, d->in(1, 6), 0, d->in(1, 3), mixed && d->coin(50) ? 'C' : 'I');
    const int semis = d->in(1, 2);
    std::vector<int> semi;
    for (int s = 0; s < semis; s++) {
        const int lo = d->in(1, 3);
        semi.push_back(
            add_column(&m, d->in(0, 3), lo, lo + d->in(1, 4), mixed && d->coin(50) ? 'S' : 'N'));
    }
    const int total = int(m.obj.size());
    const std::vector<double> x = box_point(d, m);
    const int rows = d->in(1, 3);
    for (int i = 0; i < rows; i++) {
        std::vector<std::pair<int, double>> t;
        for (int j : d->subset(total, d->in(2, total))) t.push_back({j, double(d->in(1, 3))});
        m.rows.push_back(row_through(d, t, d->coin(70) ? '>' : '<', x, 3));
    }
    if (d->coin(40)) {
        // A row that holds a semi-continuous column below its lower bound
        // unless it is off, or above it.
        const int j = semi[size_t(d->in(0, semis - 1))];
        m.rows.push_back({{{j, 1.0}}, d->coin(50) ? '<' : '>', double(d->in(1, 4))});
    }
    return m;
}

// The structures of the other kinds in one model, for reductions that
// meet: switches y with amounts t <= u y, a demand row over the amounts,
// a packing row over the switches, a knapsack and an integer equality
// over small integers and the amounts, a singleton continuous column, and
// now and then a row repeated negated.
RandomModel make_combined(Draw *d) {
    RandomModel m;
    const int pairs = d->in(2, 3);
    const char amount = d->coin(60) ? 'I' : 'C';
    std::vector<int> t, y, k;
    for (int p = 0; p < pairs; p++) {
        const int cap = d->in(2, 3);
        t.push_back(add_column(&m, d->in(-2, 3), 0, cap, amount));
        y.push_back(add_column(&m, d->in(0, 6), 0, 1, 'B'));
        m.rows.push_back({{{t.back(), 1.0}, {y.back(), -double(cap + d->in(0, 1))}}, '<', 0.0});
    }
    const int ints = d->in(2, 3);
    for (int i = 0; i < ints; i++) {
        const int lo = d->in(-1, 0);
        k.push_back(add_column(&m, d->in(-4, 4), lo, lo + d->in(1, 3), d->coin(30) ? 'B' : 'I'));
        if (m.vtype.back() == 'B') {
            m.lb.back() = 0;
            m.ub.back() = 1;
        }
    }
    const std::vector<double> x = box_point(d, m);
    std::vector<double> xt = x;
    for (size_t p = 0; p < t.size(); p++)  // a point where each amount is within its switch
        if (xt[size_t(y[p])] == 0.0) xt[size_t(t[p])] = 0.0;
    std::vector<std::pair<int, double>> demand;
    for (int j : t) demand.push_back({j, 1.0});
    if (d->coin(50)) demand.push_back({k[0], 1.0});
    m.rows.push_back(row_through(d, demand, d->coin(70) ? '>' : '=', xt, 1));
    std::vector<std::pair<int, double>> pack;
    for (int j : y) pack.push_back({j, 1.0});
    if (d->coin(50)) pack.push_back({k.back(), 1.0});
    m.rows.push_back(row_through(d, pack, '<', xt, 1));
    std::vector<std::pair<int, double>> knap;
    for (int j : k) knap.push_back({j, double(d->in(1, 5))});
    knap.push_back({t[size_t(d->in(0, pairs - 1))], double(d->in(1, 3))});
    m.rows.push_back(row_through(d, knap, '<', xt, 3));
    std::vector<std::pair<int, double>> eq;
    for (int j : k) eq.push_back({j, double(d->in(1, 2) * (d->coin(50) ? 1 : -1))});
    if (d->coin(50)) eq.push_back({y[0], double(d->in(1, 2))});
    m.rows.push_back(row_through(d, eq, '=', xt, 0));
    if (d->coin(60)) {
        const int c = add_column(&m, d->in(0, 3), 0, d->in(1, 4), 'C');
        m.rows[size_t(d->in(0, int(m.rows.size()) - 1))].terms.push_back(
            {c, double(d->in(1, 2) * (d->coin(50) ? 1 : -1))});
    }
    if (d->coin(40)) {
        Row r = m.rows[size_t(d->in(0, int(m.rows.size()) - 1))];
        for (auto &term : r.terms) term.second = -term.second;
        r.rhs = -r.rhs;
        r.sense = r.sense == '<' ? '>' : r.sense == '>' ? '<' : '=';
        m.rows.push_back(r);
    }
    return m;
}

// Rows of every sense over up to ten columns of every type with small
// boxes (some below 0) and coefficients of either sign, through a point of
// the box most of the time.
RandomModel make_general(Draw *d) {
    RandomModel m;
    const int n = d->in(6, 10);
    for (int j = 0; j < n; j++) {
        const int pick = d->in(0, 9);
        if (pick < 4) {
            add_column(&m, d->in(-5, 5), 0, 1, 'B');
        } else {
            const int lo = d->coin(30) ? -1 : 0;
            add_column(&m, d->in(-5, 5), lo, lo + d->in(1, 2), pick < 8 ? 'I' : 'C');
        }
    }
    const std::vector<double> x = d->coin(85) ? box_point(d, m) : std::vector<double>{};
    const int rows = d->in(3, 7);
    for (int i = 0; i < rows; i++) {
        std::vector<std::pair<int, double>> t;
        for (int j : d->subset(n, d->in(2, 5)))
            t.push_back({j, double(d->in(1, 5) * (d->coin(70) ? 1 : -1))});
        const int pick = d->in(0, 9);
        m.rows.push_back(row_through(d, t, pick < 4 ? '<' : pick < 8 ? '>' : '=', x, 2));
    }
    return m;
}

RandomModel make_model(Kind kind, unsigned seed) {
    Draw d{std::mt19937(seed * 7919u + unsigned(kind) * 104729u + 17u)};
    RandomModel m;
    switch (kind) {
        case Kind::packing: m = make_packing(&d); break;
        case Kind::knapsack: m = make_knapsack(&d); break;
        case Kind::variable_bounds: m = make_variable_bounds(&d); break;
        case Kind::integer_equalities: m = make_integer_equalities(&d); break;
        case Kind::singleton_columns: m = make_singleton_columns(&d); break;
        case Kind::repeated_rows: m = make_repeated_rows(&d); break;
        case Kind::sos: m = make_sos(&d); break;
        case Kind::sos_convex: m = make_sos_convex(&d); break;
        case Kind::semicontinuous: m = make_semicontinuous(&d); break;
        case Kind::combined: m = make_combined(&d); break;
        case Kind::general: m = make_general(&d); break;
    }
    // A model without integer columns goes to the presolve of linear
    // programs: one column is made integer (its bounds are integer).
    const auto integer = [](char t) { return t == 'B' || t == 'I' || t == 'N'; };
    if (std::none_of(m.vtype.begin(), m.vtype.end(), integer))
        m.vtype[0] = m.vtype[0] == 'S' ? 'N' : 'I';
    m.name = std::string(kind_name(kind)) + "_" + std::to_string(seed);
    return m;
}

// The model as text, for a failing case.
std::string describe(const RandomModel &m) {
    std::ostringstream out;
    out << m.name << ":\n";
    for (size_t j = 0; j < m.obj.size(); j++)
        out << "  x" << j << " " << m.vtype[j] << " [" << m.lb[j] << ", " << m.ub[j]
            << "] cost " << m.obj[j] << "\n";
    for (const Row &r : m.rows) {
        out << " ";
        for (auto [j, v] : r.terms) out << " " << (v >= 0 ? "+" : "") << v << " x" << j;
        out << " " << r.sense << " " << r.rhs << "\n";
    }
    for (const Sos &s : m.sets) {
        out << "  SOS" << s.type << ":";
        for (int j : s.members) out << " x" << j;
        out << "\n";
    }
    return out.str();
}

bool is_semi(char t) { return t == 'S' || t == 'N'; }

// Whether the optimum is found by enumeration: every column integer over
// a box small enough.
bool enumerable(const RandomModel &m) {
    double points = 1.0;
    for (size_t j = 0; j < m.obj.size(); j++) {
        if (m.vtype[j] == 'C' || m.vtype[j] == 'S' || m.lb[j] < -1e30 || m.ub[j] > 1e30)
            return false;
        points *= m.ub[j] - std::min(0.0, m.lb[j]) + 1.0;
    }
    return points <= 2e5;
}

// A box of the columns: lower and upper bounds.
struct Box {
    std::vector<double> lo, hi;
};

// The boxes that the semi-continuous columns (off, or within their
// bounds) and the SOS sets (every member outside one allowed member or
// neighbouring pair at 0) cut the box of the columns into: the union of
// their points is the model's set of points without those conditions.
std::vector<Box> branch_boxes(const std::string &vtype, const std::vector<double> &lb,
                              const std::vector<double> &ub, const std::vector<Sos> &sets) {
    using Fix = std::vector<std::pair<int, std::pair<double, double>>>;
    std::vector<std::vector<Fix>> choices;
    Box whole{lb, ub};
    for (size_t j = 0; j < vtype.size(); j++) {
        if (!is_semi(vtype[j])) continue;
        const int c = int(j);
        whole.lo[j] = std::min(0.0, lb[j]);
        whole.hi[j] = std::max(0.0, ub[j]);
        choices.push_back({{{c, {0.0, 0.0}}}, {{c, {lb[j], ub[j]}}}});
    }
    for (const Sos &s : sets) {
        std::vector<Fix> options;
        const size_t k = s.members.size(), width = std::min(k, size_t(s.type));
        for (size_t first = 0; first + width <= k; first++) {
            Fix fix;
            for (size_t p = 0; p < k; p++)
                if (p < first || p >= first + width) fix.push_back({s.members[p], {0.0, 0.0}});
            options.push_back(fix);
        }
        choices.push_back(options);
    }
    std::vector<Box> boxes;
    std::function<void(size_t, const Box &)> walk = [&](size_t level, const Box &box) {
        if (level == choices.size()) {
            for (size_t j = 0; j < box.lo.size(); j++)
                if (box.lo[j] > box.hi[j]) return;
            boxes.push_back(box);
            return;
        }
        for (const Fix &option : choices[level]) {
            Box b = box;
            for (auto [j, bound] : option) {
                b.lo[size_t(j)] = std::max(b.lo[size_t(j)], bound.first);
                b.hi[size_t(j)] = std::min(b.hi[size_t(j)], bound.second);
            }
            walk(level + 1, b);
        }
    };
    walk(0, whole);
    return boxes;
}

// The enumerated optimum of an all-integer model over its branch boxes;
// NaN when no point is feasible.
double enumerated_optimum(const RandomModel &m) {
    double best = NAN;
    for (const Box &b : branch_boxes(m.vtype, m.lb, m.ub, m.sets)) {
        const double f = presolved_check::enumerate_optimum(m.obj, b.lo, b.hi, m.rows);
        if (!std::isnan(f) && (std::isnan(best) || f < best)) best = f;
    }
    return best;
}

// The largest violation of semi-continuity of x over the columns given.
double semicont_violation(const std::string &vtype, const std::vector<double> &lb,
                          const std::vector<double> &ub, const std::vector<double> &x) {
    double worst = 0.0;
    for (size_t j = 0; j < vtype.size(); j++) {
        if (!is_semi(vtype[j])) continue;
        const double off = std::max({0.0, lb[j] - x[j], x[j] - ub[j]});
        worst = std::max(worst, std::min(std::fabs(x[j]), off));
    }
    return worst;
}

// The columns and SOS sets of a model, read through its attributes.
struct ModelColumns {
    std::string vtype;
    std::vector<double> lb, ub;
    std::vector<Sos> sets;
};

ModelColumns read_columns(KSMmodel *model) {
    ModelColumns c;
    int n = 0, nsos = 0, members = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumSOS", &nsos), 0);
    c.vtype.assign(size_t(n), 'C');
    c.lb.resize(size_t(n));
    c.ub.resize(size_t(n));
    if (n > 0) {
        EXPECT_EQ(KSMgetcharattrarray(model, "VType", 0, n, c.vtype.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, n, c.lb.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, n, c.ub.data()), 0);
    }
    if (nsos == 0) return c;
    EXPECT_EQ(KSMgetsos(model, &members, nullptr, nullptr, nullptr, nullptr, 0, nsos), 0);
    std::vector<int> types(static_cast<size_t>(nsos)), beg(static_cast<size_t>(nsos) + 1),
        ind(static_cast<size_t>(members) + 1);
    std::vector<double> weight(size_t(members) + 1);
    EXPECT_EQ(KSMgetsos(model, &members, types.data(), beg.data(), ind.data(), weight.data(), 0,
                        nsos),
              0);
    beg[size_t(nsos)] = members;
    for (int s = 0; s < nsos; s++) {
        Sos set{types[size_t(s)], {}};
        for (int p = beg[size_t(s)]; p < beg[size_t(s) + 1]; p++)
            set.members.push_back(ind[size_t(p)]);
        c.sets.push_back(set);
    }
    return c;
}

// A copy of model without its SOS sets, each semi-continuous column the
// plain column of its type, over the box b (when given; else each
// semi-continuous column over [min(0, lb), max(0, ub)]).
KSMmodel *plain_copy(KSMmodel *model, const ModelColumns &c, const Box *b) {
    KSMmodel *copy = KSMcopymodel(model);
    EXPECT_NE(copy, nullptr);
    if (copy == nullptr) return nullptr;
    if (!c.sets.empty()) {
        std::vector<int> all(c.sets.size());
        for (size_t s = 0; s < all.size(); s++) all[s] = int(s);
        EXPECT_EQ(KSMdelsos(copy, int(all.size()), all.data()), 0);
    }
    for (size_t j = 0; j < c.vtype.size(); j++) {
        const int col = int(j);
        if (is_semi(c.vtype[j])) {
            EXPECT_EQ(KSMsetcharattrelement(copy, "VType", col, c.vtype[j] == 'S' ? 'C' : 'I'), 0);
            EXPECT_EQ(KSMsetdblattrelement(copy, "LB", col, std::min(0.0, c.lb[j])), 0);
            EXPECT_EQ(KSMsetdblattrelement(copy, "UB", col, std::max(0.0, c.ub[j])), 0);
        }
        if (b != nullptr) {
            EXPECT_EQ(KSMsetdblattrelement(copy, "LB", col, b->lo[j]), 0);
            EXPECT_EQ(KSMsetdblattrelement(copy, "UB", col, b->hi[j]), 0);
        }
    }
    EXPECT_EQ(KSMupdatemodel(copy), 0);
    return copy;
}

// CBC's options for the references: its preprocessing and cuts off, as
// both have been seen to cut off the optimum of such small models (min
// x0 + 3 x2 + 3 x4 over 3 x0 + x2 + 3 x4 >= 8, x4 <= 3 z, z <= x4 gives 7,
// not 5, with the probing cuts; min 4 x0 - 4 x3 - 5 x4 - 5 x5 - 2 x6 over
// -4 x3 + 2 x4 - x5 + 4 x6 <= 4, x0 - 2 x5 <= 0, binary x0 and x6, integer
// x3 <= 3, x4 <= 2, x5 <= 1 gives -27, not -29, with the preprocessing).
// It has crashed on others without its preprocessing: the next options
// are tried when one gives no verdict.
const std::vector<std::vector<std::string>> kSearches{
    {"-preprocess", "off", "-cuts", "off"}, {"-cuts", "off"}, {}};

// An optimum of model by CBC: over each branch box of its SOS sets and
// semi-continuous columns (CBC is not trusted with those: it asserts on
// some SOS sets and misses optima of others), the best point.
struct Solved {
    bool known = false;       // CBC gave a verdict on every box
    std::vector<double> x;    // empty: infeasible (or no columns)
    double objective = NAN;
};

Solved solve_branched(KSMmodel *model, const std::string &cbc, const std::string &dir,
                      std::string *log) {
    Solved r;
    r.known = true;
    const ModelColumns c = read_columns(model);
    if (c.vtype.empty()) return r;
    for (const Box &b : branch_boxes(c.vtype, c.lb, c.ub, c.sets)) {
        KSMmodel *copy = plain_copy(model, c, &b);
        if (copy == nullptr) {
            r.known = false;
            return r;
        }
        std::string box_log;
        std::vector<double> x;
        bool infeasible = false;
        for (const std::vector<std::string> &options : kSearches) {
            std::error_code ignored;
            fs::remove(dir + "/presolved.mps.sol", ignored);
            box_log.clear();
            x = presolved_check::solve_presolved(copy, cbc, dir, &box_log, options);
            if (PEER_SKIPPED()) {
                KSMfreemodel(copy);
                r.known = false;
                return r;
            }
            std::ifstream sol(dir + "/presolved.mps.sol");
            std::string first;
            std::getline(sol, first);
            infeasible = x.empty() && first.find("nfeasible") != std::string::npos;
            if (!x.empty() || infeasible) break;
        }
        if (x.empty()) {
            if (!infeasible) {
                r.known = false;
                *log += box_log;
            }
        } else {
            const double f = presolved_check::check_point(copy, x).objective;
            if (r.x.empty() || f < r.objective) {
                r.x = x;
                r.objective = f;
            }
        }
        KSMfreemodel(copy);
    }
    return r;
}

struct Setting {
    const char *what;
    int presolve, dual_reductions, precrush;
};

const Setting kSettings[] = {
    {"Presolve 1", 1, 1, 0},
    {"Presolve 2", 2, 1, 0},
    {"DualReductions 0", -1, 0, 0},
    {"PreCrush 1", -1, 1, 1},
};

// The reference verdict of a model: infeasible, or its optimum.
struct Reference {
    bool known = false;
    bool infeasible = false;
    double optimum = NAN;
};

class PresolveRandomModels : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        char templ[] = "/tmp/ksm_random_models_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        cbc = peer_find("cbc");
    }
    void TearDown() override {
        KSMfreeenv(env);
        if (!dir.empty()) fs::remove_all(dir);
    }

    KSMmodel *make(const RandomModel &s) {
        KSMmodel *model = presolved_check::new_small_model(env, s.name.c_str(), s.obj, s.lb,
                                                           s.ub, s.vtype, s.rows);
        if (model == nullptr || s.sets.empty()) return model;
        std::vector<int> types, beg, ind;
        std::vector<double> weight;
        for (const Sos &set : s.sets) {
            types.push_back(set.type);
            beg.push_back(int(ind.size()));
            for (int j : set.members) {
                ind.push_back(j);
                weight.push_back(double(ind.size()));
            }
        }
        EXPECT_EQ(KSMaddsos(model, int(types.size()), int(ind.size()), types.data(), beg.data(),
                            ind.data(), weight.data()),
                  0);
        EXPECT_EQ(KSMupdatemodel(model), 0);
        return model;
    }

    // Enumeration where every column is integer over a small box, else
    // CBC on the original model's branch boxes.
    Reference reference(const RandomModel &s) {
        Reference r;
        if (enumerable(s)) {
            r.optimum = enumerated_optimum(s);
            r.infeasible = std::isnan(r.optimum);
            r.known = true;
            return r;
        }
        KSMmodel *model = make(s);
        if (model == nullptr) return r;
        std::string log;
        const Solved solved = solve_branched(model, cbc, dir, &log);
        if (PEER_SKIPPED()) {
            KSMfreemodel(model);
            return r;
        }
        EXPECT_TRUE(solved.known) << "CBC gives no verdict on the original:\n" << log;
        r.known = solved.known;
        r.infeasible = solved.x.empty();
        r.optimum = solved.objective;
        KSMfreemodel(model);
        return r;
    }

    // x must satisfy the rows, bounds, integrality, SOS sets and
    // semi-continuity of model, with objective `optimum`.
    void expect_optimal_point(KSMmodel *model, const std::vector<double> &x, double optimum) {
        const ModelColumns c = read_columns(model);
        KSMmodel *copy = plain_copy(model, c, nullptr);
        ASSERT_NE(copy, nullptr);
        const presolved_check::PointCheck check = presolved_check::check_point(copy, x);
        EXPECT_LE(check.violation, 1e-6);
        EXPECT_LE(presolved_check::sos_violation(model, x), 1e-6);
        EXPECT_LE(semicont_violation(c.vtype, c.lb, c.ub, x), 1e-6);
        EXPECT_TRUE(presolved_check::within(check.objective, optimum))
            << check.objective << " vs " << optimum;
        KSMfreemodel(copy);
    }

    void presolve_and_check(const RandomModel &s, const Reference &ref, const Setting &set) {
        KSMmodel *model = make(s);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", set.presolve), 0);
        ASSERT_EQ(KSMsetintparam(menv, "DualReductions", set.dual_reductions), 0);
        ASSERT_EQ(KSMsetintparam(menv, "PreCrush", set.precrush), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_MOREPREINFO", 1), 0);
        std::string log;
        capture_model_log(model, &log);
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        if (presolved == nullptr) {
            EXPECT_TRUE(ref.infeasible) << "presolve found no model; reference optimum "
                                        << ref.optimum << "\n"
                                        << log;
            KSMfreemodel(model);
            return;
        }
        int n = 0, npre = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
        std::string peer_log;
        const Solved solved = solve_branched(presolved, cbc, dir, &peer_log);
        if (PEER_SKIPPED()) {
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            return;
        }
        ASSERT_TRUE(solved.known) << "CBC gives no verdict on the presolved model:\n" << peer_log;
        if (ref.infeasible) {
            // Presolve may leave the infeasibility to the search: the
            // presolved model must then be infeasible.
            EXPECT_TRUE(npre > 0 && solved.x.empty())
                << "the infeasible model has a presolved optimum " << solved.objective;
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            return;
        }
        if (npre > 0) {
            ASSERT_FALSE(solved.x.empty()) << "the presolved model is infeasible";
        }
        const std::vector<double> &x_pre = solved.x;
        if (s.sets.empty() && std::none_of(s.vtype.begin(), s.vtype.end(), is_semi)) {
            presolved_check::expect_maps_back(model, presolved, x_pre, ref.optimum);
        } else {
            expect_optimal_point(presolved, x_pre, ref.optimum);
            ASSERT_NE(model->presolve_link.log, nullptr);
            std::vector<double> x(size_t(n) + 1, 0.0);
            ASSERT_EQ(
                uncrush_primal(model->env, model->presolve_link.log, x_pre.data(), x.data(), n), 0);
            expect_optimal_point(model, x, ref.optimum);
        }
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }

    KSMenv *env = nullptr;
    std::string dir, cbc;
};

// Seeds per kind: with four settings each, a few hundred presolves in all.
constexpr unsigned kSeeds = 32;

TEST_P(PresolveRandomModels, PresolvedOptimumMapsBackToTheReference) {
    if (cbc.empty()) GTEST_SKIP() << "cbc is not installed";
    for (unsigned seed = 0; seed < kSeeds; seed++) {
        const RandomModel s = make_model(GetParam(), seed);
        SCOPED_TRACE(describe(s));
        const Reference ref = reference(s);
        if (PEER_SKIPPED()) return;
        ASSERT_TRUE(ref.known);
        for (const Setting &set : kSettings) {
            SCOPED_TRACE(std::string("kind ") + kind_name(GetParam()) + ", seed " +
                         std::to_string(seed) + ", " + set.what);
            presolve_and_check(s, ref, set);
            if (PEER_SKIPPED()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PresolveRandomModels,
                         ::testing::Values(Kind::packing, Kind::knapsack, Kind::variable_bounds,
                                           Kind::integer_equalities, Kind::singleton_columns,
                                           Kind::repeated_rows, Kind::sos, Kind::sos_convex,
                                           Kind::semicontinuous,
                                           Kind::combined, Kind::general),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                             return std::string(kind_name(info.param));
                         });

}  // namespace
