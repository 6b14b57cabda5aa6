// The barrier's starting iterate: the cone-block push on hand-computed
// blocks, the shifts of Mehrotra's rule on hand-computed iterates, the first
// dual estimate per column kind, and the whole start on small LPs whose
// primal point is checked against a dense solve of its least-squares
// problem; the choice of the dual estimate, the clamps, limits during the
// factorization, bad input, a failing solve and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "barrier/barrier_start.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cone_arith.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "normal_test_problem.h"
#include "normal_test_vectors.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

extern "C" void dgesv_(const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b,
                       const int *ldb, int *info);

namespace {

using factor_test::HookedEnv;
using normal_test::Built;
using normal_test::Problem;

// The 80-bit cone kernels the cone distance is measured with.
bool cone_kernels_ready() {
    const double b[1] = {3.0};
    return cone_half_det(1, b) == 4.5L;
}

// ---------------------------------------------------------------- cone push

struct ConeShiftCase {
    const char *name;
    std::vector<double> block;
    double shift;
    std::vector<double> expect;
};

// Each block against the push worked out by hand; every result lies
// strictly inside its cone.
TEST(BarrierConeShift, PushesBlocksInside) {
    if (!cone_kernels_ready()) GTEST_SKIP() << "needs cone_half_det";
    const double nudge = 1.0000000000001;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ConeShiftCase cases[] = {
        // On the boundary: the head rises to sqrt(shift^2 + 1).
        {"boundary", {1.0, 1.0}, 0.1, {std::sqrt(1.01), 1.0}},
        // Inside by sqrt(7) > shift: unchanged.
        {"inside", {3.0, 1.0, 1.0}, 0.1, {3.0, 1.0, 1.0}},
        // Outside: the head becomes sqrt(shift^2 + 4), distance = shift.
        {"outside", {1.0, 0.0, 2.0}, 0.5, {std::sqrt(4.25), 0.0, 2.0}},
        // The shift is lost in 25 + 1e-20: the head stays 5 on the
        // boundary and is nudged.
        {"exact boundary", {5.0, 3.0, 4.0}, 1e-10, {5.0 * nudge, 3.0, 4.0}},
        // Clamped to (1e10, -1e10), then on the boundary and nudged.
        {"clamped", {5e10, -3e11}, 0.1, {1e10 * nudge, -1e10}},
        // A negative head of a block with a positive determinant: its
        // distance becomes the shift and the head turns positive.
        {"negative head", {-3.0, 1.0, 1.0}, 0.1, {3.0, 1.0, 1.0}},
        // A NaN head counts as -1e10.
        {"nan head", {nan, 3.0, 4.0}, 0.1, {1e10, 3.0, 4.0}},
        {"one member below", {0.2}, 0.5, {0.5}},
        {"one member negative", {-2.0}, 0.5, {2.0}},
        // Nothing to push against: the head is raised to sqrt(1e-30).
        {"zero block, zero shift", {0.0, 0.0, 0.0}, 0.0, {1e-15, 0.0, 0.0}},
    };
    for (const ConeShiftCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> b = c.block;
        barrier_cone_shift(int32_t(b.size()), b.data(), c.shift);
        for (size_t i = 0; i < b.size(); i++) EXPECT_DOUBLE_EQ(b[i], c.expect[i]) << "entry " << i;
        EXPECT_GT(b[0], 0.0);
        EXPECT_GT(cone_half_det(int32_t(b.size()), b.data()), 0.0L);
    }
    // An empty block is left alone.
    double one = 1.0;
    barrier_cone_shift(0, &one, 0.1);
    EXPECT_EQ(one, 1.0);
}

// ---------------------------------------------------------- shifts, duals

// A hand-filled iterate of cols structural columns and rows slacks, with
// optional cones on the first columns.
struct Iterate {
    int32_t rows = 0, cols = 0;
    std::vector<uint8_t> kind;
    std::vector<double> x, z, xu, zu, xc, zc, lb, obj, y, qd;
    std::vector<int32_t> cone_head{0}, cone_of;
    BarrierWork bw{};

    Iterate(int32_t m, int32_t n) : rows(m), cols(n) {
        kind.assign(size_t(n + m), 0);
        x.assign(size_t(n + m), 0.0);
        z.assign(size_t(n + m), 0.0);
        xu.assign(size_t(n), 0.0);
        zu.assign(size_t(n), 0.0);
        lb.assign(size_t(n), -1e30);
        obj.assign(size_t(n), 0.0);
        y.assign(size_t(std::max(m, 1)), 0.0);
    }
    // Columns first .. first + len - 1 become one cone.
    void add_cone(int32_t len) {
        const int32_t c = int32_t(cone_head.size()) - 1;
        for (int32_t i = 0; i < len; i++) cone_of.push_back(c);
        cone_head.push_back(cone_head.back() + len);
        xc.assign(cone_of.size(), 0.0);
        zc.assign(cone_of.size(), 0.0);
    }
    BarrierWork *work() {
        bw.rows = rows;
        bw.cols = cols;
        bw.cones = int32_t(cone_head.size()) - 1;
        bw.cone_vars = cone_head.back();
        bw.lp.col_kind = kind.data();
        bw.x = x.data();
        bw.z = z.data();
        bw.y = y.data();
        bw.ubslack = xu.data();
        bw.ubdual = zu.data();
        bw.lbslack = xc.empty() ? nullptr : xc.data();
        bw.lbdual = zc.empty() ? nullptr : zc.data();
        bw.lp.lb = lb.data();
        bw.lp.obj = obj.data();
        bw.lp.q_diag = qd.empty() ? nullptr : qd.data();
        bw.cone.head = cone_head.data();
        bw.cone.of = cone_of.empty() ? nullptr : cone_of.data();
        bw.lp.ub_begin = 0;
        bw.lp.ub_end = cols;
        return &bw;
    }
};

struct Shifts {
    double p = 0.0, d = 0.0;
};

Shifts shifts_of(Iterate *it) {
    Shifts s;
    BarrierWork *w = it->work();
    barrier_start_shifts(it->rows, it->cols, w->cones, w, &s.p, &s.d);
    return s;
}

// Two lower-bounded columns and an inequality slack, all inside: both
// initial shifts are 1e-4, then half the shifted complementarity over the
// other side's sum.
TEST(BarrierStartShifts, InsidePointGetsTheComplementarityTerm) {
    Iterate it(1, 2);
    it.kind = {1, 1, 1};
    it.x = {1.0, 2.0, 3.0};
    it.z = {3.0, 4.0, 1.0};
    const Shifts s = shifts_of(&it);
    const double e = 1e-4;
    const double prod = (1 + e) * (3 + e) + (2 + e) * (4 + e) + (3 + e) * (1 + e);
    EXPECT_NEAR(s.p, e + 0.5 * prod / (8 + 3 * e), 1e-15);
    EXPECT_NEAR(s.d, e + 0.5 * prod / (6 + 3 * e), 1e-15);
}

// A negative entry sets the initial shift to 1.5 times its size; entries
// without a pair (a free column, an equality slack) do not count, and
// upper pairs do.
TEST(BarrierStartShifts, NegativeEntriesAndUpperPairs) {
    Iterate it(1, 3);
    it.kind = {1, 2, 0, 0};
    it.x = {-2.0, 0.0, -50.0, -70.0};
    it.z = {1.0, 0.0, -40.0, -90.0};
    it.xu = {0.0, 4.0, 0.0};
    it.zu = {0.0, -0.5, 0.0};
    const Shifts s = shifts_of(&it);
    const double dp0 = 3.0, dd0 = 0.75;
    const double prod = (-2 + dp0) * (1 + dd0) + (4 + dp0) * (-0.5 + dd0);
    const double sp = (-2 + dp0) + (4 + dp0), sd = (1 + dd0) + (-0.5 + dd0);
    EXPECT_NEAR(s.p, dp0 + 0.5 * prod / sd, 1e-14);
    EXPECT_NEAR(s.d, dd0 + 0.5 * prod / sp, 1e-14);
}

// An LP with the shifts raised to sqrt(1.0001 a b_norm_max) (primal) and
// sqrt(1.0001 a c_norm_max) (dual) when these are larger.
TEST(BarrierStartShifts, LpShiftsFollowTheDataNorms) {
    Iterate it(0, 1);
    it.kind = {1};
    it.x = {1e-3};
    it.z = {1e-3};
    it.bw.norms.b_norm_max = 1e4;
    it.bw.norms.c_norm_max = 1.0;
    const Shifts s = shifts_of(&it);
    const double a = 1e-4 + 0.5 * 1.1e-3;  // (1.1e-3)^2 / 2 over 1.1e-3
    EXPECT_NEAR(s.p, std::sqrt(1e4 * 1.0001 * a), 1e-12);
    EXPECT_EQ(s.d, 0.1);  // sqrt(1.0001 a) and a are below the floor
}

// The floor of each shift by model kind: bar_safe, careful mode, a
// quadratic diagonal, a plain LP (cones: below).  The iterate's own shifts are tiny.
TEST(BarrierStartShifts, FloorByModelKind) {
    struct Case {
        const char *name;
        double bar_safe;
        int32_t careful;
        bool qdiag;
        double floor;
    };
    const Case cases[] = {
        {"lp", 0.0, 0, false, 0.1},
        {"qp", 0.0, 0, true, 1000.0},
        {"careful", 0.0, 1, false, 1000.0},
        {"bar_safe", 5.0, 1, true, 5.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Iterate it(0, 3);
        it.kind = {0, 0, 1};
        it.x = {1.0, 0.0, 1e-3};
        it.z = {1.0, 0.0, 1e-3};
        if (c.qdiag) it.qd = {0.0, 0.0, 1.0};
        it.bw.settings.bar_safe = c.bar_safe;
        it.bw.settings.careful = c.careful;
        const Shifts s = shifts_of(&it);
        EXPECT_EQ(s.p, c.floor);
        EXPECT_EQ(s.d, c.floor);
    }
}

// No pairs at all: both sums are 0 and the shifts fall back to 100 before
// the floor.
TEST(BarrierStartShifts, NoPairsGiveOneHundred) {
    Iterate it(1, 2);
    it.kind = {0, 0, 0};
    it.x = {-5.0, 7.0, 0.0};
    Shifts s = shifts_of(&it);
    EXPECT_EQ(s.p, 100.0);
    EXPECT_EQ(s.d, 100.0);
    it.bw.settings.bar_safe = 1000.0;
    s = shifts_of(&it);
    EXPECT_EQ(s.p, 1000.0);
    EXPECT_EQ(s.d, 1000.0);
}

// A cone counts with its head and its distance to the boundary; its pair
// in the complementarity term is the two distances.  The explicit lower
// pair of a cone member counts only with a finite lower bound (a head: a
// positive one).
TEST(BarrierStartShifts, ConesAndExplicitLowerPairs) {
    if (!cone_kernels_ready()) GTEST_SKIP() << "needs cone_half_det";
    Iterate it(0, 3);
    it.add_cone(3);
    it.kind = {0, 0, 0};
    it.x = {2.0, 1.0, 0.0};  // distance sqrt(3)
    it.z = {3.0, 0.0, 0.0};  // distance 3
    it.lb = {0.0, -1e30, -4.0};  // head lb 0: no pair; member 1 unbounded; member 2 bounded
    it.xc = {-9.0, -9.0, 0.5};
    it.zc = {-9.0, -9.0, 2.0};
    it.bw.lp.lbslack_begin = 0;
    it.bw.lp.lbslack_end = 3;
    const Shifts s = shifts_of(&it);
    const double e = 1e-4, r3 = std::sqrt(3.0);
    const double prod = (r3 + e) * (3 + e) + (0.5 + e) * (2 + e);
    EXPECT_NEAR(s.p, e + 0.5 * prod / (5 + 2 * e), 1e-14);
    EXPECT_NEAR(s.d, e + 0.5 * prod / (r3 + 0.5 + 2 * e), 1e-14);

    // Near the boundary the floor of a model with cones is 0.1, with a
    // quadratic diagonal too.
    it.x = {1e-3, 0.0, 0.0};
    it.z = {1e-3, 0.0, 0.0};
    it.xc = {0.0, 0.0, 1e-3};
    it.zc = {0.0, 0.0, 1e-3};
    it.qd = {1.0, 1.0, 1.0};
    const Shifts f = shifts_of(&it);
    EXPECT_EQ(f.p, 0.1);
    EXPECT_EQ(f.d, 0.1);
}

// The first dual estimate per column kind, with and without a quadratic
// diagonal; cone columns take their cost as z.
TEST(BarrierStartDuals, ObjectiveSplitByColumnKind) {
    for (bool q : {false, true}) {
        SCOPED_TRACE(q ? "quadratic diagonal" : "linear");
        Iterate it(2, 6);
        it.add_cone(2);
        it.kind = {1, 2, 3, 1, 2, 0, 1, 0};
        it.obj = {5.0, -6.0, 2.0, 4.0, 6.0, 8.0};
        it.x = {9.0, 9.0, 1.0, 2.0, 3.0, 4.0, 9.0, 9.0};
        if (q) it.qd = {7.0, 7.0, 2.0, 2.0, 2.0, 2.0};
        std::fill(it.z.begin(), it.z.end(), 3.0);
        std::fill(it.zu.begin(), it.zu.end(), 3.0);
        std::fill(it.zc.begin(), it.zc.end(), 3.0);
        std::fill(it.y.begin(), it.y.end(), 3.0);
        barrier_start_duals(it.work());
        const double d2 = 2.0 + (q ? 2.0 : 0.0), d3 = 4.0 + (q ? 4.0 : 0.0), d4 = 6.0 + (q ? 6.0 : 0.0);
        const std::vector<double> z = {5.0, -6.0, d2 / 2, d3, 0.0, 0.0, 0.0, 0.0};
        const std::vector<double> zu = {0.0, 0.0, -d2 / 2, 0.0, -d4, 0.0};
        EXPECT_EQ(it.z, z);
        EXPECT_EQ(it.zu, zu);
        EXPECT_EQ(it.zc, std::vector<double>(2, 0.0));
        EXPECT_EQ(it.y, std::vector<double>(2, 0.0));
    }
}

// ------------------------------------------------------------ whole start

// A small LP for the start: columns with their kinds and bounds, rows
// with senses and right-hand sides, in the caller's row order.
struct Lp {
    Problem pr;
    std::vector<uint8_t> kind;  // n columns
    std::vector<double> obj, lb, ub, rhs;
    int32_t cone_len = 0;  // the first cone_len columns form one cone
};

// Columns of every kind: x >= 0, 0 <= x <= 4, x <= 5, free, x >= 0; rows
// '<', '=', '<'.
Lp mixed_lp() {
    Lp lp;
    Problem &pr = lp.pr;
    pr.m = 3;
    pr.n = 5;
    pr.cols = {{{0, 1.0}, {1, 2.0}}, {{0, 1.0}, {2, 1.0}}, {{1, -1.0}, {2, 3.0}}, {{0, 2.0}, {2, -1.0}},
               {{1, 1.0}, {2, 1.0}}};
    pr.sense = {'<', '=', '<'};
    pr.theta.assign(size_t(pr.n + pr.m), 1.0);
    lp.kind = {1, 3, 2, 0, 1};
    lp.obj = {1.0, -2.0, 3.0, 0.5, 1.0};
    lp.lb = {0.0, 0.0, -1e30, -1e30, 0.0};
    lp.ub = {1e30, 4.0, 5.0, 1e30, 1e30};
    lp.rhs = {4.0, 2.0, 6.0};
    return lp;
}

// Estimates beyond 1e10: x_0 = 5e10 and a free x_1 = -3e11 alone in their
// equality rows.
Lp huge_lp() {
    Lp lp;
    Problem &pr = lp.pr;
    pr.m = 2;
    pr.n = 2;
    pr.cols = {{{0, 1.0}}, {{1, 1.0}}};
    pr.sense = {'=', '='};
    pr.theta.assign(size_t(pr.n + pr.m), 1.0);
    lp.kind = {1, 0};
    lp.obj = {1.0, 1.0};
    lp.lb = {0.0, -1e30};
    lp.ub = {1e30, 1e30};
    lp.rhs = {5e10, -3e11};
    return lp;
}

// A cone (t, u, v) with t^2 >= u^2 + v^2 beside a column x >= 0: rows
// t + u = 3, v + x <= 2, u - v + x = 0.5.
Lp cone_lp() {
    Lp lp;
    Problem &pr = lp.pr;
    pr.m = 3;
    pr.n = 4;
    pr.cols = {{{0, 1.0}}, {{0, 1.0}, {2, 1.0}}, {{1, 1.0}, {2, -1.0}}, {{1, 1.0}, {2, 1.0}}};
    pr.sense = {'=', '<', '='};
    pr.theta.assign(size_t(pr.n + pr.m), 1.0);
    // The cone's rows; their values are the cone kernels' to fill.
    pr.cones.push_back({{{0, 1.0}, {1, 1.0}, {2, 1.0}}, 1.0, 0, false});
    lp.kind = {0, 0, 0, 1};
    lp.obj = {1.0, 0.0, 0.0, 1.0};
    lp.lb = {0.0, -1e30, -1e30, 0.0};
    lp.ub = {1e30, 1e30, 1e30, 1e30};
    lp.rhs = {3.0, 2.0, 0.5};
    lp.cone_len = 3;
    return lp;
}

// The barrier record of an Lp in factor order, with every array the start
// and the measurement of its iterate use, and the factor's analysis.
struct Record {
    Built b;
    normal_test::SolveData sd;
    CholeskyFactor *f = nullptr;
    std::vector<double> lb, ub, obj, rhs, zeros, x, y, z, xu, zu, theta_inv, nrhs, rd, rp, ru, cr, cru;
    std::vector<double> dirs[16];
    std::vector<uint8_t> kind;
    // Cones.
    std::vector<int32_t> cone_head;
    std::vector<long double> cone_scale, cone_w, cone_theta, cone_theta_inv, cone_lambda, cone_e[5];
    std::vector<double> xc, zc, rc, crc, cone_new_x, cone_new_z, cone_dir[4], cone_work;
};

void make_record(HookedEnv *h, const Lp &lp, Record *r) {
    const int32_t m = lp.pr.m, n = lp.pr.n;
    ASSERT_EQ(normal_test::build(h->model(), lp.pr, 7, false, &r->b, &r->f), 0);
    // The cone operator of the normal solve at the unit scaling: the head's
    // theta -1 and the rank-one vector w theta = -e_0 make the identity.
    normal_test::Cones cones;
    for (int32_t j = 0; j < lp.cone_len; j++) {
        cones.cone_of.push_back(0);
        cones.vec.push_back(j == 0 ? -1.0 : 0.0);
    }
    normal_test::attach(&r->b, cones, &r->sd);
    BarrierWork &bw = r->b.bw;
    const size_t nm = size_t(n + m);
    r->lb = lp.lb;
    r->ub = lp.ub;
    r->obj = lp.obj;
    r->rhs.assign(size_t(m), 0.0);
    r->kind.assign(nm, 0);
    for (int32_t j = 0; j < n; j++) r->kind[size_t(j)] = lp.kind[size_t(j)];
    for (int32_t i = 0; i < m; i++) {
        const int32_t pos = r->f->perm[i];  // row i's factor position
        r->rhs[size_t(pos)] = lp.rhs[size_t(i)];
        r->kind[size_t(n + pos)] = lp.pr.sense[size_t(i)] != '=' ? 1 : 0;
    }
    for (auto *v : {&r->zeros, &r->x, &r->z, &r->theta_inv, &r->nrhs, &r->rd, &r->cr, &r->cru}) v->assign(nm, 7.0);
    std::fill(r->zeros.begin(), r->zeros.end(), 0.0);
    for (auto *v : {&r->xu, &r->zu, &r->ru}) v->assign(size_t(n), 7.0);
    for (auto *v : {&r->y, &r->rp}) v->assign(size_t(m), 7.0);
    for (int s = 0; s < 14; s++) {
        const int k = s / 2;
        const size_t len = k == 1 ? nm + 1 : (k == 5 || k == 6 ? 0 : nm);
        r->dirs[s].assign(std::max(len, size_t(std::max(r->f->dim, 1))), 0.0);
        bw.dir[s] = r->dirs[s].data();
    }
    for (int s = 14; s < 16; s++) {
        r->dirs[s].assign(2 * nm, 0.0);
        bw.dir[s] = r->dirs[s].data();
    }
    bw.lp.lb = r->lb.data();
    bw.lp.ub = r->ub.data();
    bw.lp.obj = r->obj.data();
    bw.lp.rhs = r->rhs.data();
    bw.lp.zeros = r->zeros.data();
    bw.lp.col_kind = r->kind.data();
    bw.x = r->x.data();
    bw.y = r->y.data();
    bw.z = r->z.data();
    bw.ubslack = r->xu.data();
    bw.ubdual = r->zu.data();
    bw.scaling.theta_inv = r->theta_inv.data();
    bw.resid.nrhs = r->nrhs.data();
    bw.resid.rd = r->rd.data();
    bw.resid.rp = r->rp.data();
    bw.resid.ru = r->ru.data();
    bw.resid.comp_rhs = r->cr.data();
    bw.resid.comp_rhs_u = r->cru.data();
    bw.lp.ub_begin = 0;
    bw.lp.ub_end = n;
    bw.iter = -1;
    bw.iter_solve.use = 0;
    bw.row_len = m;
    bw.lp.obj_scale = 1.0;
    bw.objective.sense = 1.0;
    bw.settings.correctors = 1;
    bw.res.pres_all = bw.res.dres = bw.res.mu = bw.res.mu_tau = 1e100;
    bw.best.dobj = -1e100;
    bw.norms.free_reg = 1e-12;
    for (int32_t j = 0; j < n; j++) {
        if (lp.lb[size_t(j)] > -1e30) bw.lp.n_lb++;
        if (lp.ub[size_t(j)] < 1e30) bw.lp.n_ub++;
        if (lp.lb[size_t(j)] <= -1e30 && lp.ub[size_t(j)] >= 1e30) bw.lp.n_free++;
    }
    for (double v : lp.rhs) bw.norms.b_norm_max = std::max(bw.norms.b_norm_max, std::fabs(v));
    for (double v : lp.obj) bw.norms.c_norm_max = std::max(bw.norms.c_norm_max, std::fabs(v));
    for (Timer &t : bw.run.timers) timer_init(&t, 0);
    if (lp.cone_len == 0) return;
    const size_t k = size_t(lp.cone_len);
    r->cone_head = {0, lp.cone_len};
    bw.cone.head = r->cone_head.data();
    bw.cone_vars = lp.cone_len;
    for (auto *v : {&r->cone_w, &r->cone_theta, &r->cone_theta_inv, &r->cone_lambda}) v->assign(k, 7.0L);
    for (auto &v : r->cone_e) v.assign(k, 0.0L);
    r->cone_scale.assign(1, 7.0L);
    for (auto *v : {&r->xc, &r->zc, &r->rc, &r->crc, &r->cone_new_x, &r->cone_new_z, &r->cone_work}) v->assign(k, 0.0);
    for (auto &v : r->cone_dir) v.assign(k, 0.0);
    bw.cone.scale = r->cone_scale.data();
    bw.cone.w = r->cone_w.data();
    bw.cone.theta = r->cone_theta.data();
    bw.cone.theta_inv = r->cone_theta_inv.data();
    bw.cone.lambda = r->cone_lambda.data();
    bw.cone.e1 = r->cone_e[0].data();
    bw.cone.e2 = r->cone_e[1].data();
    bw.cone.e3 = r->cone_e[2].data();
    bw.cone.e4 = r->cone_e[3].data();
    bw.cone.e5 = r->cone_e[4].data();
    bw.lbslack = r->xc.data();
    bw.lbdual = r->zc.data();
    bw.resid.rc = r->rc.data();
    bw.resid.comp_rhs_c = r->crc.data();
    bw.cone.new_x = r->cone_new_x.data();
    bw.cone.new_z = r->cone_new_z.data();
    bw.cone.dir_x[0] = r->cone_dir[0].data();
    bw.cone.dir_x[1] = r->cone_dir[1].data();
    bw.cone.dir_z[0] = r->cone_dir[2].data();
    bw.cone.dir_z[1] = r->cone_dir[3].data();
    bw.cone.work = r->cone_work.data();
    // A cone counts all its members; its head has lower bound 0.
    bw.lp.n_lb = 0;
    bw.lp.n_free = 0;
    for (int32_t j = lp.cone_len; j < n; j++) {
        if (lp.lb[size_t(j)] > -1e30) bw.lp.n_lb++;
        if (lp.lb[size_t(j)] <= -1e30 && lp.ub[size_t(j)] >= 1e30) bw.lp.n_free++;
    }
}

void release(HookedEnv *h, Record *r) {
    cholesky_factor_free(h->env(), r->f);
    r->f = nullptr;
    h->model()->data = nullptr;
}

// The unit scaling of the start, by column kind: free 1e-6, both bounds
// 0.5, one bound 1; an inequality slack 1, an equality slack 0.  On a cone
// the scaling operator is 1 on every member (0.5 with an upper bound).
std::vector<double> unit_theta(const Record &r) {
    const int32_t n = r.b.md.num_vars, m = r.b.md.num_constrs, nc = r.b.bw.cone_vars;
    std::vector<double> t(size_t(n + m));
    for (int32_t j = 0; j < n + m; j++) {
        const int k = r.kind[size_t(j)] & 3;
        if (j < nc)
            t[size_t(j)] = (k & 2) ? 0.5 : 1.0;
        else
            t[size_t(j)] = j >= n ? double(k) : (k == 0 ? 1e-6 : k == 3 ? 0.5 : 1.0);
    }
    return t;
}

// The least-squares problem  min 1/2 x' Theta^-1 x + r' x  subject to
// [A I_s] x = s, entries with theta 0 fixed at 0, solved densely through
// its optimality system  Theta^-1 x - [A I_s]' y = -r,  [A I_s] x = s.
void dense_least_squares(const Built &b, const std::vector<double> &theta, const std::vector<double> &r,
                         const std::vector<double> &s, std::vector<double> *x, std::vector<double> *y) {
    const int32_t m = b.md.num_constrs, n = b.md.num_vars;
    std::vector<int32_t> var;
    for (int32_t j = 0; j < n + m; j++)
        if (theta[size_t(j)] != 0.0) var.push_back(j);
    const int nv = int(var.size()), dim = nv + m;
    std::vector<double> k(size_t(dim) * size_t(dim), 0.0), rhs(size_t(dim), 0.0);
    auto at = [&](int i, int j) -> double & { return k[size_t(j) * size_t(dim) + size_t(i)]; };
    for (int p = 0; p < nv; p++) {
        const int32_t j = var[size_t(p)];
        at(p, p) = 1.0 / theta[size_t(j)];
        rhs[size_t(p)] = -r[size_t(j)];
        if (j < n) {
            for (int64_t e = b.col_beg[size_t(j)]; e < b.col_beg[size_t(j) + 1]; e++) {
                const int32_t i = b.row_ind[size_t(e)];
                at(p, nv + i) = -b.coef[size_t(e)];
                at(nv + i, p) = b.coef[size_t(e)];
            }
        } else {
            at(p, nv + (j - n)) = -1.0;
            at(nv + (j - n), p) = 1.0;
        }
    }
    for (int32_t i = 0; i < m; i++) rhs[size_t(nv + i)] = s[size_t(i)];
    std::vector<int> piv(static_cast<size_t>(dim));
    int one = 1, info = 0;
    dgesv_(&dim, &one, k.data(), &dim, piv.data(), rhs.data(), &dim, &info);
    ASSERT_EQ(info, 0);
    x->assign(size_t(n + m), 0.0);
    for (int p = 0; p < nv; p++) (*x)[size_t(var[size_t(p)])] = rhs[size_t(p)];
    y->assign(rhs.begin() + nv, rhs.end());
}

// The primal and dual least-squares estimates of the start.
struct Estimates {
    std::vector<double> x, y_primal, v, y;
};

Estimates estimates(const Record &r) {
    const int32_t m = r.b.md.num_constrs, n = r.b.md.num_vars;
    const std::vector<double> theta = unit_theta(r);
    std::vector<double> rp(size_t(n + m), 0.0), rd(size_t(n + m), 0.0);
    for (int32_t j = 0; j < n; j++) {
        if (r.kind[size_t(j)] & 2) rp[size_t(j)] = -r.ub[size_t(j)];
        rd[size_t(j)] = r.obj[size_t(j)];
    }
    Estimates e;
    dense_least_squares(r.b, theta, rp, r.rhs, &e.x, &e.y_primal);
    dense_least_squares(r.b, theta, rd, std::vector<double>(size_t(m), 0.0), &e.v, &e.y);
    return e;
}

double clamped(double v) { return std::max(-1e10, std::min(1e10, v)); }

struct StartRun {
    int rc = -1;
    int status = 0;
    std::vector<double> x, y, z, xu, zu;
    double tau = 0, kappa = 0, bar_safe_cur = 0, x_norm2 = 0;
    int64_t comp_pairs = 0;
};

// One start of lp with KEST_PAR_BARSTART = start_kind, from a record left
// as after a homogeneous run (kappa, comp_pairs with the tau kappa pair).
StartRun start(const Lp &lp, int start_kind, Estimates *est = nullptr) {
    HookedEnv h;
    h.env()->pv.KEST_PAR_BARSTART = start_kind;
    Record r;
    make_record(&h, lp, &r);
    BarrierWork &bw = r.b.bw;
    bw.kappa = 3.0;
    bw.tau = 0.5;
    bw.lp.comp_pairs = 99;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    StartRun run;
    run.rc = barrier_start_point(h.model(), &bw, r.f, &counter);
    run.status = h.model()->status;
    run.x = r.x;
    run.y = r.y;
    run.z = r.z;
    run.xu = r.xu;
    run.zu = r.zu;
    run.tau = bw.tau;
    run.kappa = bw.kappa;
    run.bar_safe_cur = bw.run.bar_safe_cur;
    run.x_norm2 = bw.norms.x_norm2;
    run.comp_pairs = bw.lp.comp_pairs;
    if (est != nullptr) *est = estimates(r);
    release(&h, &r);
    return run;
}

// The primal shift of a run: x minus the least-squares point on a
// lower-bounded column.
double primal_shift(const Lp &lp, const StartRun &run, const Estimates &e) {
    for (int32_t j = 0; j < lp.pr.n; j++)
        if (lp.kind[size_t(j)] & 1) return run.x[size_t(j)] - e.x[size_t(j)];
    return 0.0;
}

// The primal point is the least-squares point shifted by one primal shift
// on every lower-bounded entry and upper slack; a free column and an
// equality slack keep their estimate; everything bounded is interior.
TEST(BarrierStartPoint, PrimalPointIsTheShiftedLeastSquaresPoint) {
    const Lp lp = mixed_lp();
    Estimates e;
    const StartRun run = start(lp, 1, &e);
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(run.status, KSM_LOADED);
    EXPECT_EQ(run.tau, 1.0);
    EXPECT_EQ(run.kappa, 0.0);
    // Three lower bounds, two upper bounds, two inequality rows.
    EXPECT_EQ(run.comp_pairs, 7);
    const int32_t n = lp.pr.n, m = lp.pr.m;
    const double dp = primal_shift(lp, run, e);
    EXPECT_GE(dp, 0.1);
    EXPECT_GE(dp, run.bar_safe_cur);
    EXPECT_GE(run.bar_safe_cur, 0.1);
    double norm2 = 0.0;
    for (int32_t j = 0; j < n + m; j++) {
        SCOPED_TRACE("entry " + std::to_string(j));
        const uint8_t kind = j < n ? lp.kind[size_t(j)] : 0;
        if (kind & 1) {
            EXPECT_NEAR(run.x[size_t(j)], e.x[size_t(j)] + dp, 1e-9);
        } else if (j < n) {
            EXPECT_NEAR(run.x[size_t(j)], e.x[size_t(j)], 1e-9 * (1.0 + std::fabs(e.x[size_t(j)])));
        }
        if (j < n && (kind & 2)) {
            EXPECT_NEAR(run.xu[size_t(j)], lp.ub[size_t(j)] - e.x[size_t(j)] + dp, 1e-9);
            EXPECT_GT(run.xu[size_t(j)], 0.0);
            EXPECT_GT(run.zu[size_t(j)], 0.0);
        }
        if (kind & 1) {
            EXPECT_GT(run.z[size_t(j)], 0.0);
        }
        norm2 += run.x[size_t(j)] * run.x[size_t(j)];
    }
    EXPECT_NEAR(run.x_norm2, norm2, 1e-12 * norm2);
}

// The slacks in factor order: an inequality slack is shifted like the
// columns, an equality slack stays at its estimate 0.
TEST(BarrierStartPoint, SlacksOfInequalitiesAreShiftedOnly) {
    HookedEnv h;
    h.env()->pv.KEST_PAR_BARSTART = 1;
    Record r;
    const Lp lp = mixed_lp();
    make_record(&h, lp, &r);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    ASSERT_EQ(barrier_start_point(h.model(), &r.b.bw, r.f, &counter), 0);
    const Estimates e = estimates(r);
    const int32_t n = lp.pr.n, m = lp.pr.m;
    const double dp = r.x[0] - e.x[0];
    for (int32_t i = 0; i < m; i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        const size_t j = size_t(n + i);
        if (r.kind[j]) {
            EXPECT_NEAR(r.x[j], e.x[j] + dp, 1e-9);
            EXPECT_GT(r.z[j], 0.0);
        } else {
            EXPECT_EQ(r.x[j], 0.0);
        }
    }
    // Every row of the unshifted estimate holds.
    const std::vector<double> ax = normal_test::mult_a(r.b, e.x);
    for (int32_t i = 0; i < m; i++) EXPECT_NEAR(ax[size_t(i)], r.rhs[size_t(i)], 1e-9);
    release(&h, &r);
}

// x_0 + x_1 = 1 with x >= 0 and costs (1, 3).  The first dual estimate z =
// (1, 3) is inside; the second, z = c - y with y = 2, is (-1, 1): its dual
// shift (2.598 after the norm rule) is above the first's (1.732), so the
// automatic choice keeps the first.
Lp two_column_lp() {
    Lp lp;
    Problem &pr = lp.pr;
    pr.m = 1;
    pr.n = 2;
    pr.cols = {{{0, 1.0}}, {{0, 1.0}}};
    pr.sense = {'='};
    pr.theta.assign(size_t(pr.n + pr.m), 1.0);
    lp.kind = {1, 1};
    lp.obj = {1.0, 3.0};
    lp.lb = {0.0, 0.0};
    lp.ub = {1e30, 1e30};
    lp.rhs = {1.0};
    return lp;
}

// KEST_PAR_BARSTART: 1 keeps the first dual estimate (y = 0), 2 takes the
// second (y from the least-squares solve with the objective) even when its
// dual shift is larger, 0 takes the one of the smaller dual shift, together
// with its primal shift.
TEST(BarrierStartPoint, DualEstimateByStartKind) {
    struct Case {
        const char *name;
        Lp lp;
        bool second_chosen;  // by KEST_PAR_BARSTART 0
    };
    const Case cases[] = {{"mixed", mixed_lp(), true}, {"two columns", two_column_lp(), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Estimates e;
        const StartRun first = start(c.lp, 1, &e);
        const StartRun second = start(c.lp, 2);
        const StartRun chosen = start(c.lp, 0);
        ASSERT_EQ(first.rc, 0);
        ASSERT_EQ(second.rc, 0);
        ASSERT_EQ(chosen.rc, 0);
        for (double v : first.y) EXPECT_EQ(v, 0.0);
        for (size_t i = 0; i < second.y.size(); i++) EXPECT_NEAR(second.y[i], clamped(e.y[i]), 1e-9);
        const StartRun &same = c.second_chosen ? second : first;
        EXPECT_EQ(chosen.y, same.y);
        EXPECT_EQ(chosen.x, same.x);
        EXPECT_EQ(chosen.bar_safe_cur, same.bar_safe_cur);
    }
    // By hand, the two columns' second estimate: y = 2; the primal shift
    // from x = (0.5, 0.5), z = (-1, 1): initial shifts 1e-4 and 1.5, then
    // 1e-4 + (0.5001 * 3) / 2 / 3, raised to sqrt(1.0001 * that) by the
    // norm rule (b_norm_max 1).
    const StartRun second = start(two_column_lp(), 2);
    EXPECT_NEAR(second.y[0], 2.0, 1e-12);
    const double dp = std::sqrt(1.0001 * (1e-4 + 0.5 * (0.5001 * 3.0) / 3.0));
    EXPECT_NEAR(second.x[0], 0.5 + dp, 1e-12);
    EXPECT_NEAR(second.x[1], 0.5 + dp, 1e-12);
}

// Estimates beyond 1e10 are clamped: a lower-bounded column at 5e10 ends
// at 1e10, a free one at -3e11 at -1e10; every y within 1e10.
TEST(BarrierStartPoint, HugeEstimatesAreClamped) {
    const Lp lp = huge_lp();
    for (int kind : {1, 2}) {
        SCOPED_TRACE("start kind " + std::to_string(kind));
        Estimates e;
        const StartRun run = start(lp, kind, &e);
        ASSERT_EQ(run.rc, 0);
        EXPECT_NEAR(e.x[0], 5e10, 5e10 * 1e-9);
        EXPECT_NEAR(e.x[1], -3e11, 3e11 * 1e-9);
        EXPECT_EQ(run.x[0], 1e10);
        EXPECT_EQ(run.x[1], -1e10);
        for (double v : run.y) EXPECT_LE(std::fabs(v), 1e10);
    }
}

// With a cone: the members' tail is the least-squares point, the head at
// least its estimate, and the cone blocks of x and z strictly inside; the
// other column and the inequality slack get the primal shift.
TEST(BarrierStartPoint, ConeBlocksEndInside) {
    if (!cone_kernels_ready()) GTEST_SKIP() << "needs cone_half_det";
    const Lp lp = cone_lp();
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE("start kind " + std::to_string(kind));
        HookedEnv h;
        h.env()->pv.KEST_PAR_BARSTART = kind;
        Record r;
        make_record(&h, lp, &r);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        ASSERT_EQ(barrier_start_point(h.model(), &r.b.bw, r.f, &counter), 0);
        EXPECT_EQ(h.model()->status, KSM_LOADED);
        const Estimates e = estimates(r);
        EXPECT_EQ(r.b.bw.lp.comp_pairs, 5);  // three members, one lower bound, one inequality
        EXPECT_NEAR(r.x[1], e.x[1], 1e-9);
        EXPECT_NEAR(r.x[2], e.x[2], 1e-9);
        EXPECT_GE(r.x[0], e.x[0] - 1e-9);
        for (const std::vector<double> *v : {&r.x, &r.z}) {
            EXPECT_GT((*v)[0], 0.0);
            EXPECT_GT(cone_half_det(lp.cone_len, v->data()), 0.0L);
        }
        const double dp = r.x[3] - e.x[3];
        EXPECT_GE(dp, 0.1);
        for (int32_t i = 0; i < lp.pr.m; i++) {
            const size_t j = size_t(lp.pr.n + i);
            if (r.kind[j]) {
                EXPECT_NEAR(r.x[j], e.x[j] + dp, 1e-9);
            }
        }
        release(&h, &r);
    }
}

// With cones and both shifts at the floor (bar_safe 1000 here), the primal
// shift is raised by the factor 1.10323 unless KEST_PAR_SOCPBOUNDS is 3.
TEST(BarrierStartPoint, ConeModelSeparatesEqualShifts) {
    if (!cone_kernels_ready()) GTEST_SKIP() << "needs cone_half_det";
    const Lp lp = cone_lp();
    for (int socp : {0, 3}) {
        SCOPED_TRACE("KEST_PAR_SOCPBOUNDS " + std::to_string(socp));
        HookedEnv h;
        h.env()->pv.KEST_PAR_BARSTART = 1;
        h.env()->pv.KEST_PAR_SOCPBOUNDS = socp;
        Record r;
        make_record(&h, lp, &r);
        r.b.bw.settings.bar_safe = 1000.0;
        ASSERT_EQ(barrier_start_point(h.model(), &r.b.bw, r.f, nullptr), 0);
        const Estimates e = estimates(r);
        const double dp = socp == 3 ? 1000.0 : 1000.0 * 1.10323;
        EXPECT_NEAR(r.x[3], e.x[3] + dp, 1e-9);
        EXPECT_EQ(r.b.bw.run.bar_safe_cur, 1000.0);
        release(&h, &r);
    }
}

// A limit during the factorization or before the solves: 0, the status
// set, no primal point written.
TEST(BarrierStartPoint, LimitsStopTheStart) {
    struct Case {
        const char *name;
        bool interrupt;  // else a work limit
        int32_t iterative;  // no factorization: check_limits sees it
        int status;
    };
    const Case cases[] = {
        {"work limit in the factorization", false, 0, KSM_WORK_LIMIT},
        {"interrupt in the factorization", true, 0, KSM_INTERRUPTED},
        {"interrupt before the solves", true, 1, KSM_INTERRUPTED},
        {"work limit before the solves", false, 1, KSM_WORK_LIMIT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HookedEnv h;
        Record r;
        make_record(&h, mixed_lp(), &r);
        r.b.bw.iter_solve.use = c.iterative;
        r.f->factor_cost = 10.0;
        volatile int32_t flag = 1;
        TerminateFlagNode node{};
        if (c.interrupt)
            env_push_terminate_flag(h.env(), &node, &flag);
        else
            h.env()->pv.WorkLimit = 0.0;
        WorkCounter counter;
        work_counter_init(&counter, 0);
        counter.work = 1.0;
        const int rc = barrier_start_point(h.model(), &r.b.bw, r.f, &counter);
        if (c.interrupt) env_pop_terminate_flag(h.env());
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(h.model()->status, c.status);
        for (double v : r.x) EXPECT_EQ(v, 7.0);
        release(&h, &r);
    }
}

// Bad input is refused before anything is written; a failing solve's code
// comes back unchanged.
TEST(BarrierStartPoint, BadInputAndFailingSolve) {
    HookedEnv h;
    Record r;
    make_record(&h, mixed_lp(), &r);
    BarrierWork *bw = &r.b.bw;
    Model *model = h.model();
    EXPECT_EQ(barrier_start_point(nullptr, bw, r.f, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_start_point(model, nullptr, r.f, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_start_point(model, bw, nullptr, nullptr), ERR_NULL_ARGUMENT);
    struct Case {
        const char *name;
        void (*spoil)(BarrierWork *);
        void (*mend)(BarrierWork *, Record *);
        int rc;
    };
    const Case cases[] = {
        {"rows", [](BarrierWork *w) { w->rows++; }, [](BarrierWork *w, Record *) { w->rows--; }, ERR_INVALID_ARGUMENT},
        {"x", [](BarrierWork *w) { w->x = nullptr; }, [](BarrierWork *w, Record *rr) { w->x = rr->x.data(); },
         ERR_NULL_ARGUMENT},
        {"upper range", [](BarrierWork *w) { w->lp.ub_end = w->cols + 1; },
         [](BarrierWork *w, Record *) { w->lp.ub_end = w->cols; }, ERR_INVALID_ARGUMENT},
        {"cones without arrays", [](BarrierWork *w) { w->cones = 1; w->cone_vars = 1; },
         [](BarrierWork *w, Record *) { w->cones = 0; w->cone_vars = 0; }, ERR_NULL_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil(bw);
        bw->tau = 0.25;
        EXPECT_EQ(barrier_start_point(model, bw, r.f, nullptr), c.rc);
        EXPECT_EQ(bw->tau, 0.25);
        for (double v : r.theta_inv) EXPECT_EQ(v, 7.0);
        c.mend(bw, &r);
    }
    // The normal-equations solve refuses a record without its scratch.
    double *scratch = bw->iter_solve.scratch;
    bw->iter_solve.scratch = nullptr;
    EXPECT_EQ(barrier_start_point(model, bw, r.f, nullptr), ERR_NULL_ARGUMENT);
    bw->iter_solve.scratch = scratch;
    EXPECT_EQ(barrier_start_point(model, bw, r.f, nullptr), 0);
    release(&h, &r);
}

// Every allocation of the start failing in turn: 10001 or the start of an
// unfailed run, nothing leaked.  The start and its callees work in the
// record's arrays, so with no allocation granted at all it already
// succeeds.
TEST(BarrierStartPoint, AllocationFailureSweep) {
    const Lp lp = mixed_lp();
    const StartRun ref = start(lp, 0);
    ASSERT_EQ(ref.rc, 0);
    for (long budget = 0;; budget++) {
        HookedEnv h;
        Record r;
        make_record(&h, lp, &r);
        const long before = h.live();
        h.fail_after(budget);
        const int rc = barrier_start_point(h.model(), &r.b.bw, r.f, nullptr);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        EXPECT_EQ(h.live(), before);
        if (rc == 0) {
            EXPECT_EQ(r.x, ref.x);
        }
        release(&h, &r);
        if (rc == 0) break;
    }
}

}  // namespace
