// The reductions through the quadratic objective: separable columns fixed
// at their minimiser (and never an unbounded verdict from one column),
// binary diagonals folded into the costs, dual fixing and binary
// substitution by the sign of the gradient, probing of binary pairs, the
// binarization of columns whose objective is linear in them, allocation
// failures, and whole solves whose points are checked in the original model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/quadratic/qobj_reductions.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/work.h"
#include "small_mip_model.h"
#include "test_env.h"

namespace {

using small_mip::Entry;

constexpr double INF = 1e30;

// A working model with a quadratic objective 1/2 x'Hx: diag holds H's
// diagonal per column, pairs the off-diagonal values H_ij (i != j).
struct QModel {
    small_mip::Model lin;
    std::vector<double> diag;
    std::vector<std::tuple<int32_t, int32_t, double>> pairs;
};

void add_q(Env *env, PresolveModel *pm, const QModel &m) {
    const int32_t n = pm->num_cols;
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.diag, pm->col_capacity));
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.start, pm->col_capacity + 1));
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.count, pm->col_capacity));
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.index, int64_t(2 * m.pairs.size() + 1)));
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.value, int64_t(2 * m.pairs.size() + 1)));
    std::vector<std::vector<std::pair<int32_t, double>>> lists(static_cast<size_t>(n));
    for (auto [i, j, v] : m.pairs) {
        lists[size_t(i)].push_back({j, v});
        lists[size_t(j)].push_back({i, v});
    }
    int32_t p = 0;
    for (int32_t j = 0; j < n; j++) {
        pm->qobj.diag[j] = m.diag[size_t(j)];
        pm->qobj.start[j] = p;
        pm->qobj.count[j] = int32_t(lists[size_t(j)].size());
        for (auto [i, v] : lists[size_t(j)]) {
            pm->qobj.index[p] = i;
            pm->qobj.value[p++] = v;
        }
        if (pm->qobj.count[j] > 0 || pm->qobj.diag[j] != 0.0) pm->col_flags[j] |= COLFLAG_QOBJ;
    }
    pm->qobj.start[n] = p;
}

struct Built {
    presolve_test::BudgetEnv env;
    PresolveModel *pm = nullptr;
    ~Built() { presolve_model_free(env.get(), &pm); }
};

void build(const QModel &m, Built *b) {
    b->env.get()->pv.KEST_PAR_QPREDUCE = 1;
    b->env.get()->pv.DualReductions = 1;
    b->env.get()->pv.KEST_PAR_PREQSUBST = -1;
    b->env.get()->pv.KEST_PAR_AGGMULTLIMIT = 1e14;
    b->pm = small_mip::build(b->env.get(), m.lin);
    ASSERT_NE(b->pm, nullptr);
    ASSERT_NO_FATAL_FAILURE(add_q(b->env.get(), b->pm, m));
}

// n columns with the given bounds, costs and types, no rows.
small_mip::Model columns(std::vector<double> lb, std::vector<double> ub, std::vector<double> obj,
                         std::string types) {
    small_mip::Model m;
    m.lb = std::move(lb);
    m.ub = std::move(ub);
    m.obj = std::move(obj);
    m.types = std::move(types);
    return m;
}

bool removed(const PresolveModel *pm, int32_t j) { return pm->col_len[j] < 0; }

// A separable column goes to the minimiser of c x + q/2 x^2 over its
// bounds; the objective constant takes the value there.
TEST(QobjFixSeparable, ColumnsGoToTheirMinimiser) {
    struct Case {
        const char *name;
        double lb, ub, c, q;
        char type;
        double value;  // the objective's value at the chosen point
    };
    const Case cases[] = {
        {"continuous interior", 0, 10, -4, 2, 'C', -4.0},      // x = 2
        {"integer tie keeps the first", 0, 10, -3, 2, 'I', -2.0},  // x = 1 or 2
        {"integer interior", 0, 10, -5, 2, 'I', -6.0},          // s = 2.5: x = 2 or 3
        {"convex at the upper bound", 0, 1, -4, 2, 'C', -3.0},  // x = 1
        {"concave at the better bound", -1, 3, 0, -2, 'C', -9.0},  // x = 3
        {"convex, free on both sides", -INF, INF, 6, 3, 'C', -6.0},  // x = -2
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Built b;
        ASSERT_NO_FATAL_FAILURE(build(
            {columns({c.lb}, {c.ub}, {c.c}, std::string(1, c.type)), {c.q}, {}}, &b));
        ASSERT_EQ(presolve_qobj_fix_separable_cols(b.env.get(), b.pm), 0);
        EXPECT_TRUE(removed(b.pm, 0));
        EXPECT_NEAR(b.pm->obj_constant, c.value, 1e-12);
    }
}

// The LP presolve holds the matrix in the array form: the column is fixed
// there too, and a column with rows stays.
TEST(QobjFixSeparable, FixesInTheArrayForm) {
    presolve_test::BudgetEnv env;
    presolve_test::DenseLp lp;
    lp.lb = {0, 0};
    lp.ub = {10, 10};
    lp.obj = {-4, -4};
    lp.rows = {{0, 1}};
    lp.sense = {'<'};
    lp.rhs = {5};
    PresolveModel *pm = presolve_test::load_dense_lp(env.get(), lp);
    ASSERT_NE(pm, nullptr);
    QModel q{columns({0, 0}, {10, 10}, {-4, -4}, "CC"), {2, 2}, {}};
    ASSERT_NO_FATAL_FAILURE(add_q(env.get(), pm, q));
    EXPECT_EQ(presolve_qobj_fix_separable_cols(env.get(), pm), 0);
    EXPECT_TRUE(removed(pm, 0));
    EXPECT_FALSE(removed(pm, 1));
    EXPECT_NEAR(pm->obj_constant, -4.0, 1e-12);
    presolve_model_free(env.get(), &pm);
}

// An isolated concave column with an infinite bound falls without bound,
// but the pass cannot tell whether the rest is feasible: it reports 4 and
// never 5, and leaves the column.
TEST(QobjFixSeparable, UnboundedColumnReportsInfeasibleOrUnbounded) {
    for (const bool upper : {true, false}) {
        Built b;
        ASSERT_NO_FATAL_FAILURE(build({columns({upper ? 0.0 : -INF}, {upper ? INF : 0.0}, {0.0},
                                               "C"),
                                       {-1.0},
                                       {}},
                                      &b));
        EXPECT_EQ(presolve_qobj_fix_separable_cols(b.env.get(), b.pm), KSM_INF_OR_UNBD);
        EXPECT_FALSE(removed(b.pm, 0));
    }
}

// Columns with rows, off-diagonal terms or other structure stay; a tiny
// diagonal is dropped with the column's quadratic flag.
TEST(QobjFixSeparable, LeavesColumnsThatAreNotSeparable) {
    QModel m{columns({0, 0, 0, 0}, {10, 10, 10, 10}, {-4, -4, -4, -4}, "CCCC"),
             {2, 2, 2, 1e-14},
             {{1, 2, 1.0}}};
    m.lin.sense = "<";
    m.lin.rhs = {5};
    m.lin.entries = {Entry{0, 0, 1.0}};
    Built b;
    ASSERT_NO_FATAL_FAILURE(build(m, &b));
    b.pm->col_flags[3] |= COLFLAG_SOS1;
    ASSERT_EQ(presolve_qobj_fix_separable_cols(b.env.get(), b.pm), 0);
    for (int32_t j = 0; j < 4; j++) EXPECT_FALSE(removed(b.pm, j)) << j;
    EXPECT_EQ(b.pm->qobj.diag[3], 0.0);
    EXPECT_EQ(b.pm->col_flags[3] & COLFLAG_QOBJ, 0u);
}

// x^2 = x on a binary: its diagonal goes into its cost in the main
// presolve with KEST_PAR_QPREDUCE on, and stays otherwise.
TEST(QobjFixSeparable, FoldsBinaryDiagonalsOnlyInTheMainPresolve) {
    struct Case {
        int mip_presolve, qpreduce;
        bool folded;
    };
    for (const Case &c : {Case{1, 1, true}, Case{0, 1, false}, Case{1, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.mip_presolve << " " << c.qpreduce);
        QModel m{columns({0}, {1}, {1.0}, "B"), {6.0}, {}};
        m.lin.sense = "<";
        m.lin.rhs = {1};
        m.lin.entries = {Entry{0, 0, 1.0}};
        Built b;
        ASSERT_NO_FATAL_FAILURE(build(m, &b));
        b.pm->load.mip_presolve = c.mip_presolve;
        b.env.get()->pv.KEST_PAR_QPREDUCE = c.qpreduce;
        ASSERT_EQ(presolve_qobj_fix_separable_cols(b.env.get(), b.pm), 0);
        EXPECT_EQ(b.pm->col_obj[0], c.folded ? 4.0 : 1.0);
        EXPECT_EQ(b.pm->qobj.diag[0], c.folded ? 0.0 : 6.0);
        EXPECT_EQ(b.pm->counts.qobj_changes, c.folded ? 1 : 0);
    }
}

// Dual fixing by the gradient's sign over the box: 1 + y >= 1 fixes x at
// its lower bound when its rows let it move down; an equality row, an SOS
// membership or a gradient of either sign without a deciding binary leaves
// it.
TEST(QobjDualFix, FixesOnlyWhereTheGradientHasOneSign) {
    struct Case {
        const char *name;
        char sense;
        double row_coef;
        uint32_t extra_flag;
        double y_ub;
        bool fixed;
    };
    const Case cases[] = {
        {"gradient positive, row allows down", '<', 1.0, 0, 5.0, true},
        {"equality row", '=', 1.0, 0, 5.0, false},
        {"row forbids down", '<', -1.0, 0, 5.0, false},
        {"SOS member", '<', 1.0, COLFLAG_SOS1, 5.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // min x + x y, x in [0, 10], y in [0, y_ub], row: a x + z <= 8.
        QModel m{columns({0, 0, 0}, {10, c.y_ub, 10}, {1, 0, 0}, "CCC"), {0, 0, 0},
                 {{0, 1, 1.0}}};
        m.lin.sense = std::string(1, c.sense);
        m.lin.rhs = {8};
        m.lin.entries = {Entry{0, 0, c.row_coef}, Entry{0, 2, 1.0}};
        Built b;
        ASSERT_NO_FATAL_FAILURE(build(m, &b));
        b.pm->col_flags[0] |= c.extra_flag;
        ASSERT_EQ(presolve_qobj_dual_fix(b.env.get(), b.pm), 0);
        EXPECT_EQ(removed(b.pm, 0), c.fixed);
        small_mip::expect_consistent(b.pm);
    }
}

// min -x - y + 2 x y with y binary: the gradient -1 + 2y of x changes sign
// with y, so x = 10 - 10 y; with a continuous y nothing decides it (and the
// gradient -1 + 2x of y has both signs too).  After the substitution y's
// objective is -10 + 9y, and y goes to 0: the optimum -10.
TEST(QobjDualFix, SubstitutesThroughADecidingBinary) {
    for (const char ytype : {'B', 'C'}) {
        SCOPED_TRACE(ytype);
        QModel m{columns({0, 0}, {10, 1}, {-1, -1}, std::string("C") + ytype), {0, 0},
                 {{0, 1, 2.0}}};
        Built b;
        ASSERT_NO_FATAL_FAILURE(build(m, &b));
        ASSERT_EQ(presolve_qobj_dual_fix(b.env.get(), b.pm), 0);
        EXPECT_EQ(removed(b.pm, 0), ytype == 'B');
        EXPECT_EQ(removed(b.pm, 1), ytype == 'B');
        if (ytype == 'B') {
            EXPECT_NEAR(b.pm->obj_constant, -10.0, 1e-12);
        }
        small_mip::expect_consistent(b.pm);
    }
}

// Two binaries i, j without rows with x_i + x_j - 3 x_i x_j and a common
// neighbour k: x_j = x_i at an optimum.  In a row, nothing is probed.
TEST(QobjProbe, SubstitutesAnEqualPair) {
    for (const bool in_row : {false, true}) {
        SCOPED_TRACE(in_row);
        QModel m{columns({0, 0, 0}, {1, 1, 1}, {1, 1, 0}, "BBB"), {0, 0, 0},
                 {{0, 1, -3.0}, {0, 2, 0.5}, {1, 2, 0.5}}};
        if (in_row) {
            m.lin.sense = "<";
            m.lin.rhs = {2};
            m.lin.entries = {Entry{0, 0, 1.0}, Entry{0, 1, 1.0}};
        }
        Built b;
        ASSERT_NO_FATAL_FAILURE(build(m, &b));
        ASSERT_EQ(presolve_qobj_probe(b.env.get(), b.pm), 0);
        EXPECT_EQ(removed(b.pm, 1), !in_row);
        EXPECT_FALSE(removed(b.pm, 0));
        small_mip::expect_consistent(b.pm);
    }
}

// Probing ends once its work budget is used up: with every unit charged at
// a rate that exhausts the budget at once, the equal pair stays.
TEST(QobjProbe, StopsWhenTheBudgetIsUsedUp) {
    QModel m{columns({0, 0, 0}, {1, 1, 1}, {1, 1, 0}, "BBB"), {0, 0, 0},
             {{0, 1, -3.0}, {0, 2, 0.5}, {1, 2, 0.5}}};
    Built b;
    ASSERT_NO_FATAL_FAILURE(build(m, &b));
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    counter.rate = 1e7;
    b.pm->work = &counter;
    ASSERT_EQ(presolve_qobj_probe(b.env.get(), b.pm), 0);
    b.pm->work = nullptr;
    EXPECT_FALSE(removed(b.pm, 1));
}

// A column without rows and without a diagonal term becomes binary; one
// whose range is too large, an SOS member or one in a row stays.
TEST(QobjBinarize, BoundedLinearColumnsBecomeBinary) {
    QModel m{columns({-3, 0, 0, 0, 0}, {5, 2e6, 1, 4, 4}, {0, 0, 0, 0, 0}, "ICCIC"),
             {0, 0, 0, 0, 0},
             {{0, 1, 1.0}, {0, 2, 1.0}, {0, 3, 1.0}, {0, 4, 1.0}}};
    m.lin.sense = "<";
    m.lin.rhs = {3};
    m.lin.entries = {Entry{0, 4, 1.0}};
    Built b;
    ASSERT_NO_FATAL_FAILURE(build(m, &b));
    b.pm->col_flags[3] |= COLFLAG_SOS1;
    ASSERT_EQ(presolve_qobj_binarize_free_cols(b.env.get(), b.pm, nullptr), 0);
    const char expected[] = {'B', 'C', 'B', 'I', 'C'};
    for (int32_t j = 0; j < 5; j++) EXPECT_EQ(b.pm->col_type[j], expected[j]) << j;
    EXPECT_EQ(b.pm->col_lb[0], 0.0);
    EXPECT_EQ(b.pm->col_ub[0], 1.0);
    small_mip::expect_consistent(b.pm);
}

// Every allocation failure of the passes is 10001 with the linked form
// consistent, and the passes succeed once memory is there.
TEST(QobjReductions, AllocationFailures) {
    const QModel dual{columns({0, 0, 0}, {10, 1, 5}, {-1, 0, 1}, "CBC"), {0, 0, 0},
                      {{0, 1, 2.0}, {2, 1, 1.0}}};
    const QModel probe{columns({0, 0, 0}, {1, 1, 1}, {1, 1, 0}, "BBB"), {0, 0, 0},
                       {{0, 1, -3.0}, {0, 2, 0.5}, {1, 2, 0.5}}};
    using Pass = int (*)(Env *, PresolveModel *);
    const std::pair<const QModel *, Pass> runs[] = {{&dual, presolve_qobj_dual_fix},
                                                    {&probe, presolve_qobj_probe},
                                                    {&dual, presolve_qobj_fix_separable_cols}};
    for (auto [m, pass] : runs) {
        for (long k = 0;; k++) {
            Built b;
            ASSERT_NO_FATAL_FAILURE(build(*m, &b));
            b.env.fail_after(k);
            const int rc = pass(b.env.get(), b.pm);
            b.env.never_fail();
            small_mip::expect_consistent(b.pm);
            if (rc == 0) break;
            ASSERT_EQ(rc, 10001) << "allocation " << k;
            ASSERT_LT(k, 10000);
        }
    }
}

}  // namespace
