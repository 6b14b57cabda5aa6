// Small random MIPs for the tests that check whole searches against
// complete enumeration: a fixed pseudo-random stream, the drawing of
// columns and of rows around a random point by a record of their shape,
// and the enumeration of every integer point of a model's box.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mip_test_models.h"

// A fixed linear congruential stream, so that every platform builds the
// same models.
struct Lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(s >> 33);
    }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % (hi - lo + 1)); }
};

// How the columns are drawn.  Each column draws an integer c in
// [obj_lo, obj_hi] for its objective c * obj_scale, or, when obj_extra is
// not 0, c plus obj_extra times a draw in {0, 1} (an irrational obj_extra
// leaves the objective without a common step); then it is of the other
// kind when a draw in [0, other_draw_hi] is 0.
struct RandomColumnShape {
    int obj_lo, obj_hi;
    double obj_scale;
    double obj_extra;
    int other_draw_hi;
    double ub;
    char type;
    double other_ub;
    char other_type;
};

// How the rows are drawn: their number in [min_count, max_count]; each
// column enters a row unless a draw in [0, 2] is 0, with a coefficient
// in [coef_lo, coef_hi] (none when it is 0) and a value in [0, its upper
// bound] for the row's point.  A row with fewer than min_len entries is
// dropped.  A draw in [0, less + greater + equal - 1] gives the sense
// ('<' for the first `less` values, then '>', then '='), and the
// right-hand side is the point's activity moved by a draw in
// [0, slack_hi] to the side that keeps the point feasible ('=' rows not
// moved).
struct RandomRowShape {
    int min_count, max_count;
    int coef_lo, coef_hi;
    size_t min_len;
    int less, greater, equal;
    int slack_hi;
};

// n columns of shape into m, drawn from g.
inline void add_random_columns(TestMip *m, Lcg *g, const RandomColumnShape &shape, int n) {
    for (int j = 0; j < n; j++) {
        const int c = g->range(shape.obj_lo, shape.obj_hi);
        m->obj.push_back(shape.obj_extra != 0.0 ? c + shape.obj_extra * g->range(0, 1)
                                                : c * shape.obj_scale);
        m->lb.push_back(0.0);
        const bool other = g->range(0, shape.other_draw_hi) == 0;
        m->ub.push_back(other ? shape.other_ub : shape.ub);
        m->types.push_back(other ? shape.other_type : shape.type);
    }
}

// Rows of shape over m's columns, drawn from g.
inline void add_random_rows(TestMip *m, Lcg *g, const RandomRowShape &shape) {
    const int n = static_cast<int>(m->obj.size());
    const int rows = g->range(shape.min_count, shape.max_count);
    for (int i = 0; i < rows; i++) {
        TestRow r;
        double at_point = 0.0;
        for (int j = 0; j < n; j++) {
            if (g->range(0, 2) == 0) continue;
            const int a = g->range(shape.coef_lo, shape.coef_hi);
            if (a == 0) continue;
            r.ind.push_back(j);
            r.val.push_back(a);
            at_point += a * g->range(0, static_cast<int>(m->ub[j]));
        }
        if (r.ind.size() < shape.min_len) continue;
        const int kind = g->range(0, shape.less + shape.greater + shape.equal - 1);
        r.sense = kind < shape.less ? '<' : (kind < shape.less + shape.greater ? '>' : '=');
        r.rhs = at_point + (r.sense == '<'   ? g->range(0, shape.slack_hi)
                            : r.sense == '>' ? -g->range(0, shape.slack_hi)
                                             : 0);
        m->rows.push_back(r);
    }
}

// Calls visit(x) for every integer point x of m's box that satisfies its
// rows, the first column moving fastest.
template <class Visit>
void for_each_test_mip_point(const TestMip &m, Visit visit) {
    for_each_box_point(m.lb, m.ub, [&](const std::vector<double> &x) {
        if (test_rows_hold(m.rows, x)) visit(x);
    });
}

// An n x n assignment: x_ij binary, every worker takes one job and every
// job one worker (equality rows), costs 1 + a draw modulo 20.
inline TestMip generated_assignment_mip(int n, unsigned seed) {
    Lcg g{seed};
    TestMip m;
    for (int k = 0; k < n * n; k++) {
        m.obj.push_back(1.0 + static_cast<double>(g.next() % 20));
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
    }
    for (int i = 0; i < n; i++) {
        TestRow worker, job;
        for (int j = 0; j < n; j++) {
            worker.ind.push_back(i * n + j);
            worker.val.push_back(1.0);
            job.ind.push_back(j * n + i);
            job.val.push_back(1.0);
        }
        worker.sense = job.sense = '=';
        worker.rhs = job.rhs = 1.0;
        m.rows.push_back(worker);
        m.rows.push_back(job);
    }
    return m;
}

// Every integer point of m's box that satisfies its rows.
inline std::vector<std::vector<double>> test_mip_feasible_points(const TestMip &m) {
    std::vector<std::vector<double>> points;
    for_each_test_mip_point(m, [&](const std::vector<double> &x) { points.push_back(x); });
    return points;
}

// The best objective over every integer point of m's box in its sense;
// NaN when none is feasible.
inline double test_mip_enumerated_optimum(const TestMip &m) {
    double best = std::nan("");
    for_each_test_mip_point(m, [&](const std::vector<double> &x) {
        const double z = test_mip_objective(m, x);
        if (std::isnan(best) || m.sense * z < m.sense * best) best = z;
    });
    return best;
}
