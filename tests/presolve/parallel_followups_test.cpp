// The follow-ups of the parallel-objects pass on small hand-made working
// models in linked form: classes of parallel columns rewritten through one
// linking row (the new column's entries, the linking row, the bounds and
// type of the new column, the rows' meaning kept, the classes left alone,
// allocation failures).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "presolve/parallel_objects.h"
#include "presolve/presolve_model.h"
#include "presolve/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "working_model_fixture.h"

namespace {

using presolve_test::BudgetEnv;
using working_model::LpData;

constexpr double INF = 1e30;

// The common column vector: L entries 1, -0.5, 0.75, ... over rows 0..L-1.
double base_entry(int i) { return i % 2 == 0 ? 1.0 - 0.05 * i : -0.5 + 0.01 * i; }

struct ColClass {
    std::vector<double> scales;  // each column is scale times the common vector
    std::vector<double> lb, ub;
    std::vector<char> types;  // empty: continuous
    int length;
};

// k parallel columns over `length` rows plus one free column in every row
// (so that the rows are not about the class alone).
LpData class_model(const ColClass &c) {
    LpData lp;
    const int k = int(c.scales.size());
    for (int m = 0; m < k; m++) {
        lp.obj.push_back(1.0 + m);
        lp.lb.push_back(c.lb[size_t(m)]);
        lp.ub.push_back(c.ub[size_t(m)]);
    }
    lp.obj.push_back(0.0);
    lp.lb.push_back(-INF);
    lp.ub.push_back(INF);
    if (!c.types.empty()) {
        lp.vtype = c.types;
        lp.vtype.push_back('C');
    }
    for (int i = 0; i < c.length; i++) {
        std::vector<std::pair<int, double>> row;
        for (int m = 0; m < k; m++) row.push_back({m, c.scales[size_t(m)] * base_entry(i)});
        row.push_back({k, 1.0});
        lp.rows.push_back(row);
        lp.sense.push_back('<');
        lp.rhs.push_back(double(i));
    }
    return lp;
}

class ParallelFollowupsTest : public ::testing::Test {
protected:
    void SetUp() override { env.get()->pv.AggFill = -1; }
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    void build(const LpData &lp, int mip) {
        presolve_model_free(env.get(), &pm);
        ASSERT_EQ(0, working_model::fill_working(env.get(), nullptr, lp, mip, &pm));
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
    }
    // One class of the first k columns with their scales (as the value key
    // gives them: the common vector's largest entry is 1 and its first
    // entry positive).
    int aggregate(const ColClass &c) {
        const int32_t k = int32_t(c.scales.size());
        list.clear();
        for (int32_t m = 0; m < k; m++) list.push_back(m);
        starts = {0, k};
        return presolve_parallel_cols_aggregate(env.get(), pm, 1, starts.data(), list.data(),
                                                c.scales.data(), &counter);
    }
    // Row activity sum a_ij x_j of every row at x.
    std::map<int, double> activities(const std::vector<double> &x) const {
        std::map<int, double> act;
        for (int32_t i = 0; i < pm->num_rows; i++) {
            if (pm->row_len[i] < 0) continue;
            double s = 0.0;
            int32_t live = 0;
            for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
                if (e->column < 0) continue;
                s += e->value * x[size_t(e->column)];
                live++;
            }
            EXPECT_EQ(pm->row_len[i], live) << "row " << i;
            act[i] = s;
        }
        return act;
    }

    BudgetEnv env;
    WorkCounter counter{};
    PresolveModel *pm = nullptr;
    std::vector<int32_t> list, starts;
};

TEST_F(ParallelFollowupsTest, ClassBecomesOneColumnAndALinkingRow) {
    const ColClass c{{1, 2, 4}, {0, 0, 0}, {1, 1, 1}, {}, 10};
    ASSERT_NO_FATAL_FAILURE(build(class_model(c), 0));
    const int64_t nnz_before = pm->num_nonzeros;
    ASSERT_EQ(0, aggregate(c));
    ASSERT_EQ(5, pm->num_cols);
    ASSERT_EQ(11, pm->num_rows);
    const int32_t y = 4, link = 10;
    // y carries the base's column (scale 4) and its entry in the linking
    // row -4 y + x0 + 2 x1 + 4 x2 = 0; the members keep only theirs.
    EXPECT_EQ(11, pm->col_len[y]);
    for (int m = 0; m < 3; m++) EXPECT_EQ(1, pm->col_len[m]) << m;
    EXPECT_EQ(4, pm->row_len[link]);
    EXPECT_EQ('=', pm->row_sense[link]);
    EXPECT_EQ(0.0, pm->row_rhs[link]);
    const std::map<int, double> want = {{0, 1.0}, {1, 2.0}, {2, 4.0}, {4, -4.0}};
    for (const PresolveNode *e = pm->row_head[link]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        ASSERT_TRUE(want.count(e->column)) << e->column;
        EXPECT_DOUBLE_EQ(want.at(e->column), e->value) << e->column;
    }
    for (int i = 0; i < 10; i++) EXPECT_EQ(2, pm->row_len[i]) << i;
    EXPECT_EQ(nnz_before - 30 + 10 + 4, pm->num_nonzeros);
    // y = x0/4 + x1/2 + x2 over [0, 1]^3.
    EXPECT_DOUBLE_EQ(0.0, pm->col_lb[y]);
    EXPECT_NEAR(1.75, pm->col_ub[y], 1e-12);
    EXPECT_GE(pm->col_ub[y], 1.75);
    // Every row means what it meant: at x and y = x0/4 + x1/2 + x2 the old
    // rows' activities are the new ones and the linking row holds.
    const std::vector<double> x = {0.3, 0.7, 0.2, 5.0};
    std::vector<double> xy = x;
    xy.push_back(x[0] / 4 + x[1] / 2 + x[2]);
    const std::map<int, double> act = activities(xy);
    for (int i = 0; i < 10; i++) {
        const double old = (1 * x[0] + 2 * x[1] + 4 * x[2]) * base_entry(i) + x[3];
        EXPECT_NEAR(old, act.at(i), 1e-12) << "row " << i;
    }
    EXPECT_NEAR(0.0, act.at(link), 1e-12);
    // No record: the columns stay.
    EXPECT_EQ(nullptr, pm->records);
    EXPECT_EQ(0, pm->cols_removed);
}

TEST_F(ParallelFollowupsTest, IntegerClassGivesAnIntegerColumn) {
    // Scales 2, 4 and 6: K becomes their divisor 2, y = x0 + 2 x1 + 3 x2.
    const ColClass c{{2, 4, 6}, {0, 0, -1}, {3, 1, 2}, {'I', 'I', 'I'}, 10};
    ASSERT_NO_FATAL_FAILURE(build(class_model(c), 1));
    ASSERT_EQ(0, aggregate(c));
    const int32_t y = 4, link = 10;
    EXPECT_EQ('I', pm->col_type[y]);
    EXPECT_EQ(-3.0, pm->col_lb[y]);
    EXPECT_EQ(11.0, pm->col_ub[y]);
    // mu = min(max(1, 2/2, 2/4, 2/6), 10 * 2) = 1.
    const std::map<int, double> want = {{0, 1.0}, {1, 2.0}, {2, 3.0}, {4, -1.0}};
    for (const PresolveNode *e = pm->row_head[link]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) {
            EXPECT_DOUBLE_EQ(want.at(e->column), e->value) << e->column;
        }
    // y's entries are the base's divided by 6 / 2.
    for (const PresolveNode *e = pm->col_head[y]; e != nullptr; e = e->next_in_col)
        if (e->column == y && e->row != link) {
            EXPECT_DOUBLE_EQ(2.0 * base_entry(e->row), e->value);
        }
}

TEST_F(ParallelFollowupsTest, NegativeScaleTakesTheOtherBound) {
    // Column 0 is -1 times the common vector: y = -x0/4 + x1/2 + x2 with
    // x0 in [1, 3]: lower -3/4, upper -1/4 + 1/2 + 1.
    const ColClass c{{-1, 2, 4}, {1, 0, 0}, {3, 1, 1}, {}, 10};
    ASSERT_NO_FATAL_FAILURE(build(class_model(c), 0));
    ASSERT_EQ(0, aggregate(c));
    EXPECT_NEAR(-0.75, pm->col_lb[4], 1e-12);
    EXPECT_NEAR(1.25, pm->col_ub[4], 1e-12);
    // An infinite bound that the sum needs makes that side infinite.
    const ColClass d{{-1, 2, 4}, {-INF, 0, 0}, {3, 1, 1}, {}, 10};
    ASSERT_NO_FATAL_FAILURE(build(class_model(d), 0));
    ASSERT_EQ(0, aggregate(d));
    EXPECT_NEAR(-0.75, pm->col_lb[4], 1e-12);
    EXPECT_EQ(INF, pm->col_ub[4]);
}

TEST_F(ParallelFollowupsTest, ClassesLeftAlone) {
    struct Case {
        const char *what;
        ColClass c;
    };
    const std::vector<Case> cases = {
        {"too short to save", {{1, 2, 4}, {0, 0, 0}, {1, 1, 1}, {}, 2}},
        {"two columns", {{1, 2}, {0, 0}, {1, 1}, {}, 10}},
        {"singleton columns", {{1, 2, 4}, {0, 0, 0}, {1, 1, 1}, {}, 1}},
        {"scales too far apart", {{1e-7, 2, 4}, {0, 0, 0}, {1, 1, 1}, {}, 10}},
    };
    for (const Case &t : cases) {
        ASSERT_NO_FATAL_FAILURE(build(class_model(t.c), 0));
        const int32_t cols = pm->num_cols, rows = pm->num_rows;
        ASSERT_EQ(0, aggregate(t.c)) << t.what;
        EXPECT_EQ(cols, pm->num_cols) << t.what;
        EXPECT_EQ(rows, pm->num_rows) << t.what;
        EXPECT_EQ(t.c.length, pm->col_len[0]) << t.what;
    }
    // A larger AggFill asks for more savings: 3 columns of length 10 save
    // 16 nonzeros, not more than 10 + 10.
    env.get()->pv.AggFill = 10;
    const ColClass c{{1, 2, 4}, {0, 0, 0}, {1, 1, 1}, {}, 10};
    ASSERT_NO_FATAL_FAILURE(build(class_model(c), 0));
    ASSERT_EQ(0, aggregate(c));
    EXPECT_EQ(4, pm->num_cols);
}

TEST_F(ParallelFollowupsTest, AggregationSurvivesAllocationFailures) {
    const ColClass c{{1, 2, 4}, {0, 0, 0}, {1, 1, 1}, {}, 10};
    bool done = false;
    for (long budget = 0; budget < 40 && !done; budget++) {
        env.never_fail();
        ASSERT_NO_FATAL_FAILURE(build(class_model(c), 0));
        env.fail_after(budget);
        const int rc = aggregate(c);
        env.never_fail();
        if (rc == 0) {
            done = true;
            EXPECT_EQ(1, pm->col_len[0]);
            continue;
        }
        EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << "budget " << budget;
        // The class is as it was; an empty row or column may be left.
        for (int m = 0; m < 3; m++) EXPECT_EQ(10, pm->col_len[m]) << "budget " << budget;
        const std::vector<double> x = {0.3, 0.7, 0.2, 5.0, 0.0};
        const std::map<int, double> act = activities(x);
        for (int i = 0; i < 10; i++) {
            const double old = (x[0] + 2 * x[1] + 4 * x[2]) * base_entry(i) + x[3];
            EXPECT_NEAR(old, act.at(i), 1e-12) << "row " << i;
        }
        for (int32_t i = 10; i < pm->num_rows; i++) EXPECT_EQ(0, pm->row_len[i]);
    }
    EXPECT_TRUE(done);
}

}  // namespace
