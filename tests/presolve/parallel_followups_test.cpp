// The follow-ups of the parallel-objects pass on small hand-made working
// models in linked form: classes of parallel columns rewritten through one
// linking row (the new column's entries, the linking row, the bounds and
// type of the new column, the rows' meaning kept, the classes left alone,
// allocation failures), and classes of parallel rows with hidden singleton
// columns replaced by one row of piecewise-linear cost (the new row and
// its piece columns, the constant, the records, the classes left alone,
// the rows that become inequalities or vanish, allocation failures).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "presolve/parallel/parallel_objects.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"
#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/presolved_point_check.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "parallel_test_model.h"
#include "test_env.h"
#include "working_model_fixture.h"

namespace {

using presolve_test::BudgetEnv;
using working_model::LpData;
using presolved_check::check_point;
using presolved_check::PointCheck;
using presolved_check::read_solution;
using presolved_check::within;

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
    void SetUp() override {
        Env *e = env.get();
        e->pv.AggFill = -1;
        e->pv.FeasibilityTol = 1e-6;
        // No limit stops the follow-ups' checks.
        e->pv.TimeLimit = 1e100;
        e->pv.WorkLimit = 1e100;
        e->pv.KEST_PAR_VTIMELIMIT = 1e100;
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    void build(const LpData &lp, int mip) {
        presolve_model_free(env.get(), &pm);
        ASSERT_EQ(0, working_model::fill_working(env.get(), nullptr, lp, mip, &pm));
        pm->work = &counter;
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
    EXPECT_EQ(nullptr, pm->reductions.records);
    EXPECT_EQ(0, pm->counts.cols_removed);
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

// ---- Parallel rows with singleton columns.

// Columns x0, x1 (the common part, in [lo, 10]) and singleton columns;
// row i: x0 + x1 + sum of its singletons (sense, rhs).  A last row x0 - x1
// <= 100 keeps x0 and x1 in another row.
struct PwlRow {
    std::vector<std::pair<int, double>> singles;  // (column, coefficient)
    char sense;
    double rhs;
    double scale = 1.0;  // the row is multiplied by it
};

struct PwlModel {
    std::vector<double> lb, ub, obj;  // of all columns, x0 and x1 first
    std::vector<char> types;
    std::vector<PwlRow> rows;
};

class ParallelPwlTest : public ParallelFollowupsTest {
protected:
    void build_pwl(const PwlModel &m) {
        LpData lp;
        lp.lb = m.lb;
        lp.ub = m.ub;
        lp.obj = m.obj;
        lp.vtype = m.types.empty() ? std::vector<char>(m.lb.size(), 'C') : m.types;
        for (const PwlRow &r : m.rows) {
            std::vector<std::pair<int, double>> row = {{0, r.scale}, {1, r.scale}};
            for (auto [j, a] : r.singles) row.push_back({j, a});
            lp.rows.push_back(row);
            lp.sense.push_back(r.sense);
            lp.rhs.push_back(r.rhs);
        }
        lp.rows.push_back({{0, 1.0}, {1, -1.0}});
        lp.sense.push_back('<');
        lp.rhs.push_back(100.0);
        ASSERT_NO_FATAL_FAILURE(build(lp, 1));
        // Hide the singletons as the pass does.
        for (size_t i = 0; i < m.rows.size(); i++) {
            bool hid = false;
            for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
                if (e->column < 2) continue;
                e->column = -(e->column + 2);
                pm->row_len[i]--;
                hid = true;
            }
            if (hid) pm->row_sense[i] = pm->row_sense[i] == '=' ? 'T' : 'P';
        }
        rows_n = int32_t(m.rows.size());
        list.clear();
        pwl_scales.clear();
        for (int32_t i = 0; i < rows_n; i++) {
            list.push_back(i);
            pwl_scales.push_back(m.rows[size_t(i)].scale);
        }
        starts = {0, rows_n};
    }
    int pwl() {
        return presolve_parallel_rows_pwl(env.get(), pm, 1, starts.data(), list.data(),
                                          pwl_scales.data(), &counter);
    }
    int records_of(int32_t type) const {
        int n = 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
            if (r->type == type) n++;
        return n;
    }
    // The new row's entries by column.
    std::map<int, double> new_row(int32_t row) const {
        std::map<int, double> out;
        for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) out[e->column] += e->value;
        return out;
    }

    int32_t rows_n = 0;
    std::vector<double> pwl_scales;
};

// x0 + x1 + s2 + s3 = 4 (s2, s3 in [0, 1], costs 1 and 2) and
// x0 + x1 + s4 = 5 (s4 in [1, 3], cost 3).
PwlModel two_equalities() {
    return {{0, 0, 0, 0, 1}, {10, 10, 1, 1, 3}, {0, 0, 1, 2, 3}, {},
            {{{{2, 1}, {3, 1}}, '=', 4}, {{{4, 1}}, '=', 5}}};
}

TEST_F(ParallelPwlTest, EqualitiesBecomeOneRowOfTwoPieces) {
    ASSERT_NO_FATAL_FAILURE(build_pwl(two_equalities()));
    const double constant = pm->obj_constant;
    ASSERT_EQ(0, pwl());
    // x0 + x1 + t1 + t2 = 4 with t1, t2 in [0, 1] at costs 4 and 5, and the
    // cost 3 of s4 at its lower bound in the constant.
    ASSERT_EQ(4, pm->num_rows);
    ASSERT_EQ(7, pm->num_cols);
    const int32_t row = 3;
    EXPECT_EQ('=', pm->row_sense[row]);
    EXPECT_DOUBLE_EQ(4.0, pm->row_rhs[row]);
    const std::map<int, double> want = {{0, 1.0}, {1, 1.0}, {5, 1.0}, {6, 1.0}};
    EXPECT_EQ(want, new_row(row));
    for (int32_t y : {5, 6}) {
        EXPECT_DOUBLE_EQ(0.0, pm->col_lb[y]);
        EXPECT_DOUBLE_EQ(1.0, pm->col_ub[y]);
    }
    EXPECT_DOUBLE_EQ(4.0, pm->col_obj[5]);
    EXPECT_DOUBLE_EQ(5.0, pm->col_obj[6]);
    EXPECT_DOUBLE_EQ(constant + 3.0, pm->obj_constant);
    // The rows and their singletons are gone, each row with its record.
    for (int32_t r = 0; r < 2; r++) EXPECT_EQ(-2, pm->row_len[r]) << r;
    EXPECT_EQ('=', pm->row_sense[0]);
    for (int32_t j = 2; j < 5; j++) {
        EXPECT_EQ(-2, pm->col_len[j]) << j;
        EXPECT_EQ(0.0, pm->col_obj[j]) << j;
    }
    EXPECT_EQ(2, pm->col_len[0]);  // the new row and the last row
    EXPECT_EQ(2, records_of(REDREC_PARALLEL_ROWS));
    const RedParallelRows *rec = nullptr;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
        if (r->type == REDREC_PARALLEL_ROWS && redrec_payload<RedParallelRows>(r)->m == 2)
            rec = redrec_payload<RedParallelRows>(r);
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(2, rec->f);
    EXPECT_EQ(4.0, rec->rhs);
    // The singletons in the order postsolve fills them: cheaper first.
    EXPECT_EQ(2, rec->columns[2]);
    EXPECT_EQ(3, rec->columns[3]);
}

TEST_F(ParallelPwlTest, NewRowHoldsTheCostOfEveryCommonValue) {
    // The least cost of the singletons for x0 + x1 = v, by hand: the
    // original rows need s2 + s3 = 4 - v and s4 = 5 - v; the new one
    // t1 + t2 = 4 - v at costs 4 and 5 on top of the constant 3.
    ASSERT_NO_FATAL_FAILURE(build_pwl(two_equalities()));
    const double constant = pm->obj_constant;
    ASSERT_EQ(0, pwl());
    struct Case {
        double v, cost;
    };
    for (const Case c : {Case{4.0, 3.0}, Case{3.5, 0.5 + 4.5}, Case{2.5, 1 + 1 + 7.5},
                         Case{2.0, 1 + 2 + 9}}) {
        const double need = 4.0 - c.v;
        const double t1 = std::min(need, 1.0), t2 = need - t1;
        const double cost = pm->obj_constant - constant + pm->col_obj[5] * t1 + pm->col_obj[6] * t2;
        EXPECT_NEAR(c.cost, cost, 1e-12) << c.v;
    }
}

TEST_F(ParallelPwlTest, ClassesLeftAlone) {
    struct Case {
        const char *what;
        PwlModel m;
    };
    PwlModel integer = two_equalities();
    integer.types = {'C', 'C', 'C', 'C', 'I'};
    PwlModel far = two_equalities();
    far.rows[1].scale = 20000;
    far.rows[1].rhs = 5 * 20000;
    far.rows[1].singles = {{4, 20000}};
    PwlModel no_hidden = two_equalities();
    no_hidden.rows[0].singles.clear();
    no_hidden.rows[1].singles.clear();
    no_hidden.rows[1].rhs = 4;
    const std::vector<Case> cases = {
        {"an integer singleton leaves one row", integer},
        {"scales 1 and 20000", far},
        {"no hidden singletons", no_hidden},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(build_pwl(c.m));
        const int32_t rows = pm->num_rows, cols = pm->num_cols;
        ASSERT_EQ(0, pwl()) << c.what;
        EXPECT_EQ(rows, pm->num_rows) << c.what;
        EXPECT_EQ(cols, pm->num_cols) << c.what;
        EXPECT_EQ(2, pm->row_len[0]) << c.what;
        EXPECT_EQ(2, pm->row_len[1]) << c.what;
        EXPECT_EQ(0, records_of(REDREC_PARALLEL_ROWS)) << c.what;
    }
}

TEST_F(ParallelPwlTest, TinyRangeSingletonIsFixedFirst) {
    // s5 in [2, 2] in the second row: fixed at 2 (its record, its cost in
    // the constant), and the class is the one of two_equalities.
    PwlModel m = two_equalities();
    m.lb.push_back(2);
    m.ub.push_back(2);
    m.obj.push_back(0.5);
    m.rows[1].singles.push_back({5, 1});
    m.rows[1].rhs = 7;
    ASSERT_NO_FATAL_FAILURE(build_pwl(m));
    const double constant = pm->obj_constant;
    ASSERT_EQ(0, pwl());
    EXPECT_EQ(-2, pm->col_len[5]);
    EXPECT_EQ(1, records_of(REDREC_FIX_COL));
    EXPECT_DOUBLE_EQ(constant + 1.0 + 3.0, pm->obj_constant);
    EXPECT_EQ(8, pm->num_cols);  // two piece columns, none for s5
}

TEST_F(ParallelPwlTest, FlatEndMakesAnInequality) {
    // x0 + x1 + s2 <= 4 (s2 in [0, 1], cost 1: never used beside the free
    // slack) and x0 + x1 + s3 <= 6 (s3 in [-2, 0], cost -1), x0 and x1 not
    // bounded below: the cost is flat from w = -4 on, and the new row
    // reads x0 + x1 <= 4 at no cost.
    PwlModel m{{-INF, -INF, 0, -2}, {10, 10, 1, 0}, {0, 0, 1, -1}, {},
               {{{{2, 1}}, '<', 4}, {{{3, 1}}, '<', 6}}};
    ASSERT_NO_FATAL_FAILURE(build_pwl(m));
    const double constant = pm->obj_constant;
    ASSERT_EQ(0, pwl());
    const int32_t row = 3;
    EXPECT_EQ('<', pm->row_sense[row]);
    EXPECT_DOUBLE_EQ(4.0, pm->row_rhs[row]);
    const std::map<int, double> want = {{0, 1.0}, {1, 1.0}};
    EXPECT_EQ(want, new_row(row));
    EXPECT_NEAR(constant, pm->obj_constant, 1e-12);
    // s2 was fixed at 0 before the rows went (its record), s3 went with its
    // row.
    EXPECT_EQ(-2, pm->col_len[2]);
    EXPECT_EQ(-2, pm->col_len[3]);
    EXPECT_EQ(2, records_of(REDREC_PARALLEL_ROWS));
}

TEST_F(ParallelPwlTest, FlatBothWaysRemovesTheRow) {
    // Two equalities with a free singleton of cost 0 each, x0 and x1 free:
    // w is free at no cost and the new row goes as well.
    PwlModel m{{-INF, -INF, -INF, -INF}, {INF, INF, INF, INF}, {0, 0, 0, 0}, {},
               {{{{2, 1}}, '=', 4}, {{{3, 2}}, '=', 6}}};
    ASSERT_NO_FATAL_FAILURE(build_pwl(m));
    ASSERT_EQ(0, pwl());
    ASSERT_EQ(4, pm->num_rows);
    EXPECT_EQ(-2, pm->row_len[3]);
    EXPECT_EQ(-2, pm->row_len[0]);
    EXPECT_EQ(-2, pm->row_len[1]);
    EXPECT_EQ(1, pm->col_len[0]);  // only the last row is left
    EXPECT_EQ(2, records_of(REDREC_PARALLEL_ROWS));
}

TEST_F(ParallelPwlTest, PlainInequalityKeepsItsSlack) {
    // x0 + x1 + s2 = 4 (s2 in [0, 1], cost 1) and x0 + x1 <= 3.5 without a
    // singleton: together x0 + x1 lies in [3, 3.5].  The new row
    // x0 + x1 + t = 3.5 with t in [0, 0.5] at cost 1 keeps that range (the
    // inequality is not read as an equality), the constant takes 0.5.
    PwlModel m{{0, 0, 0}, {10, 10, 1}, {0, 0, 1}, {},
               {{{{2, 1}}, '=', 4}, {{}, '<', 3.5}}};
    ASSERT_NO_FATAL_FAILURE(build_pwl(m));
    const double constant = pm->obj_constant;
    ASSERT_EQ(0, pwl());
    const int32_t row = 3, t = 3;
    EXPECT_EQ('=', pm->row_sense[row]);
    EXPECT_DOUBLE_EQ(3.5, pm->row_rhs[row]);
    const std::map<int, double> want = {{0, 1.0}, {1, 1.0}, {t, 1.0}};
    EXPECT_EQ(want, new_row(row));
    EXPECT_DOUBLE_EQ(0.0, pm->col_lb[t]);
    EXPECT_DOUBLE_EQ(0.5, pm->col_ub[t]);
    EXPECT_DOUBLE_EQ(1.0, pm->col_obj[t]);
    EXPECT_DOUBLE_EQ(constant + 0.5, pm->obj_constant);
    // The inequality's record carries its slack.
    bool slack = false;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) {
        if (r->type != REDREC_PARALLEL_ROWS) continue;
        const auto *p = redrec_payload<RedParallelRows>(r);
        if (p->m == 1 && p->columns[p->f] == -1) slack = true;
    }
    EXPECT_TRUE(slack);
    EXPECT_EQ('<', pm->row_sense[1]);
}

TEST_F(ParallelPwlTest, PostsolveRecoversTheSingletonsAtTheSameCost) {
    // The presolved point x0 = 1, x1 = 1.5, t1 = 1, t2 = 0.5 (x0 + x1 + t1 +
    // t2 = 4) costs 3 + 4 + 2.5; postsolve fills s2, s3 (cheaper first) and
    // s4 from the records, and the original rows hold at the same cost.
    ASSERT_NO_FATAL_FAILURE(build_pwl(two_equalities()));
    const double constant = pm->obj_constant;
    ASSERT_EQ(0, pwl());
    const std::vector<double> obj = {0, 0, 1, 2, 3};
    const double presolved_cost = pm->obj_constant - constant + pm->col_obj[5] * 1.0 +
                                  pm->col_obj[6] * 0.5;
    ReductionLog *log = nullptr;
    ASSERT_EQ(0, reduction_log_create(env.get(), &log));
    const std::vector<int32_t> map = {0, 1, -2, -2, -2, 2, 3};
    log->num_cols = int32_t(map.size());
    ASSERT_EQ(0, env_array_resize(env.get(), log->col_map, log->num_cols));
    for (int32_t j = 0; j < log->num_cols; j++) log->col_map[j] = map[size_t(j)];
    log->arena = pm->reductions.arena;
    log->records = pm->reductions.records;
    pm->reductions.arena = nullptr;
    pm->reductions.records = nullptr;
    log->primal_only = 1;
    log->inf_bound = INF;
    const std::vector<double> point = {1.0, 1.5, 1.0, 0.5};
    std::vector<double> x(map.size(), 0.0);
    EXPECT_EQ(0, uncrush_replay(env.get(), log, point.data(), x.data(), nullptr, nullptr));
    reduction_log_release(env.get(), log);
    EXPECT_NEAR(4.0, x[0] + x[1] + x[2] + x[3], 1e-12);
    EXPECT_NEAR(5.0, x[0] + x[1] + x[4], 1e-12);
    for (int32_t j = 2; j < 4; j++) {
        EXPECT_GE(x[size_t(j)], -1e-12);
        EXPECT_LE(x[size_t(j)], 1.0 + 1e-12);
    }
    EXPECT_GE(x[4], 1.0 - 1e-12);
    EXPECT_LE(x[4], 3.0 + 1e-12);
    double cost = 0.0;
    for (size_t j = 0; j < obj.size(); j++) cost += obj[j] * x[j];
    EXPECT_NEAR(presolved_cost, cost, 1e-9);
    EXPECT_NEAR(9.5, cost, 1e-9);
}

TEST_F(ParallelPwlTest, InfeasibleIntervals) {
    // s2 in [0, 1] makes w in [-4, -3]; s3 in [0, 1] makes w in [-6, -5].
    PwlModel m{{0, 0, 0, 0}, {10, 10, 1, 1}, {0, 0, 1, 1}, {},
               {{{{2, 1}}, '=', 4}, {{{3, 1}}, '=', 6}}};
    ASSERT_NO_FATAL_FAILURE(build_pwl(m));
    EXPECT_EQ(3, pwl());
    EXPECT_EQ(2, pm->row_len[0]);
    EXPECT_EQ(2, pm->row_len[1]);
}

TEST_F(ParallelPwlTest, InstallSurvivesAllocationFailures) {
    bool done = false;
    for (long budget = 0; budget < 200 && !done; budget++) {
        env.never_fail();
        ASSERT_NO_FATAL_FAILURE(build_pwl(two_equalities()));
        env.fail_after(budget);
        const int rc = pwl();
        env.never_fail();
        if (rc == 0) {
            done = true;
            EXPECT_EQ(-2, pm->row_len[0]);
            continue;
        }
        EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << "budget " << budget;
        // The class's rows stay whole with their singletons, no row of them
        // has a record, and no row added holds an entry.
        EXPECT_EQ(2, pm->row_len[0]) << "budget " << budget;
        EXPECT_EQ(2, pm->row_len[1]) << "budget " << budget;
        EXPECT_EQ(0, records_of(REDREC_PARALLEL_ROWS)) << "budget " << budget;
        for (int32_t i = 3; i < pm->num_rows; i++) EXPECT_LE(pm->row_len[i], 0) << "budget " << budget;
        for (int32_t j = 2; j < 5; j++) EXPECT_EQ(1, pm->col_len[j]) << "budget " << budget;
    }
    EXPECT_TRUE(done);
}

TEST(ParallelPwlPass, TwoEqualitiesThroughThePass) {
    // The main presolve's rows-mode pass with its follow-up: x + y + s2 +
    // s3 = 4 and x + y + s4 = 5 are parallel once their singletons are
    // hidden; the merge leaves them (two singletons in one row) and the
    // follow-up makes x + y + t1 + t2 = 4 with t1, t2 in [0, 1] at costs 4
    // and 5, the constant growing by 3.
    BudgetEnv env;
    parallel_test::set_defaults(env.get());
    env.get()->pv.TimeLimit = 1e100;
    env.get()->pv.WorkLimit = 1e100;
    env.get()->pv.KEST_PAR_VTIMELIMIT = 1e100;
    const parallel_test::Lp lp{{0, 0, 0, 0, 1},
                               {10, 10, 1, 1, 3},
                               {0, 0, 1, 2, 3},
                               "CCCCC",
                               {{1, 1, 1, 1, 0}, {1, 1, 0, 0, 1}, {1, -1, 0, 0, 0}},
                               "==<",
                               {4, 5, 100}};
    PresolveModel *pm = parallel_test::load(env.get(), lp, 1);
    ASSERT_NE(pm, nullptr);
    WorkCounter work{};
    work_counter_init(&work, 0);
    work.rate = 1.0;
    pm->work = &work;
    const double constant = pm->obj_constant;
    EXPECT_EQ(0, presolve_parallel_objects(pm, env.get(), nullptr, PARALLEL_MODE_ROWS, 1, 0));
    EXPECT_EQ(-2, pm->row_len[0]);
    EXPECT_EQ(-2, pm->row_len[1]);
    ASSERT_EQ(4, pm->num_rows);
    EXPECT_EQ('=', pm->row_sense[3]);
    EXPECT_DOUBLE_EQ(4.0, pm->row_rhs[3]);
    EXPECT_EQ(4, pm->row_len[3]);
    ASSERT_EQ(7, pm->num_cols);
    EXPECT_DOUBLE_EQ(4.0, pm->col_obj[5]);
    EXPECT_DOUBLE_EQ(5.0, pm->col_obj[6]);
    EXPECT_DOUBLE_EQ(constant + 3.0, pm->obj_constant);
    for (int32_t j = 2; j < 5; j++) EXPECT_EQ(-2, pm->col_len[j]) << j;
    // With the follow-up off the rows come back as they were.
    PresolveModel *again = parallel_test::load(env.get(), lp, 1);
    ASSERT_NE(again, nullptr);
    again->work = &work;
    env.get()->pv.KEST_PAR_PREPWLRED = 0;
    EXPECT_EQ(0, presolve_parallel_objects(again, env.get(), nullptr, PARALLEL_MODE_ROWS, 1, 0));
    EXPECT_EQ(4, again->row_len[0]);
    EXPECT_EQ(3, again->row_len[1]);
    EXPECT_EQ(3, again->num_rows);
    presolve_model_free(env.get(), &again);
    presolve_model_free(env.get(), &pm);
}

TEST(ParallelFollowupParams, RangesDefaultsAndMessages) {
    // The switches of the two follow-ups take 0 or 1, default 1.
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    for (const char *name : {"KEST_PAR_PREPWLRED", "KEST_PAR_PREOBJPWLRED"}) {
        int value = -1, lo = -1, hi = -1, def = -1;
        ASSERT_EQ(0, KSMgetintparaminfo(env, name, &value, &lo, &hi, &def)) << name;
        EXPECT_EQ(1, value) << name;
        EXPECT_EQ(0, lo) << name;
        EXPECT_EQ(1, hi) << name;
        EXPECT_EQ(1, def) << name;
        EXPECT_EQ(ERR_VALUE_OUT_OF_RANGE, KSMsetintparam(env, name, 2)) << name;
        EXPECT_EQ(std::string("Unable to set parameter ") + name + " to value 2 (maximum is 1)",
                  KSMgeterrormsg(env));
        EXPECT_EQ(ERR_VALUE_OUT_OF_RANGE, KSMsetintparam(env, name, -1)) << name;
        EXPECT_EQ(std::string("Unable to set parameter ") + name + " to value -1 (minimum is 0)",
                  KSMgeterrormsg(env));
        EXPECT_EQ(0, KSMsetintparam(env, name, 0)) << name;
    }
    KSMfreeenv(env);
}

// The class of two_equalities in a whole mixed-integer model through
// KSMpresolvemodel: x, y in [0, 10] with costs -1 and -1.5 and
// x - y + z >= 1 for an integer z of cost 1.  By hand: x + y = 4 at best
// (s2 = s3 = 0, s4 = 1), x = 2.5, y = 1.5, z = 0: -2.5 - 2.25 + 3 = -1.75.
// The presolved model, solved by CBC, and its solution mapped back keep
// that optimum, and the point is feasible in the original.
TEST(ParallelPwlModel, OneRowOfPiecewiseCostKeepsTheOptimum) {
    const std::string solver = peer_find("cbc");
    if (solver.empty()) GTEST_SKIP() << "cbc is not installed";
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    const std::vector<double> obj = {-1, -1.5, 1, 2, 3, 1}, lb = {0, 0, 0, 0, 1, 0},
                              ub = {10, 10, 1, 1, 3, 10};
    KSMmodel *model = nullptr;
    ASSERT_EQ(0, KSMnewmodel(env, &model, "pwl", 6, obj.data(), lb.data(), ub.data(), "CCCCCI",
                             nullptr));
    struct R {
        std::vector<int> ind;
        std::vector<double> val;
        char sense;
        double rhs;
    };
    const std::vector<R> rows = {{{0, 1, 2, 3}, {1, 1, 1, 1}, '=', 4},
                                 {{0, 1, 4}, {1, 1, 1}, '=', 5},
                                 {{0, 1, 5}, {1, -1, 1}, '>', 1}};
    for (const R &r : rows) {
        std::vector<int> ind = r.ind;
        std::vector<double> val = r.val;
        ASSERT_EQ(0, KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs,
                                  nullptr));
    }
    ASSERT_EQ(0, KSMupdatemodel(model));
    KSMmodel *presolved = nullptr;
    ASSERT_EQ(0, KSMpresolvemodel(model, &presolved)) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    int npre = 0;
    ASSERT_EQ(0, KSMgetintattr(presolved, "NumVars", &npre));
    char templ[] = "/tmp/ksm_parallel_pwl_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    std::vector<double> x_pre;
    if (npre > 0) {
        const std::string mps = dir + "/presolved.mps", sol = mps + ".sol", log = mps + ".log";
        ASSERT_EQ(0, KSMwrite(presolved, mps.c_str())) << KSMgeterrormsg(env);
        const int rc =
            peer_run({solver, mps, "-solve", "-printingOptions", "all", "-solu", sol}, dir, log);
        if (PEER_SKIPPED()) {
            std::filesystem::remove_all(dir);
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            KSMfreeenv(env);
            return;
        }
        ASSERT_EQ(0, rc) << peer_slurp(log);
        x_pre = read_solution(sol, npre);
        ASSERT_FALSE(x_pre.empty()) << peer_slurp(log);
    }
    const PointCheck pre = check_point(presolved, x_pre);
    EXPECT_LE(pre.violation, 1e-6);
    EXPECT_TRUE(within(pre.objective, -1.75)) << pre.objective;
    std::vector<double> x(7, 0.0);
    ASSERT_EQ(0, uncrush_primal(model->env, model->presolve_link.log, x_pre.data(), x.data(), 6));
    x.resize(6);
    const PointCheck back = check_point(model, x);
    EXPECT_LE(back.violation, 1e-6);
    EXPECT_TRUE(within(back.objective, -1.75)) << back.objective;
    std::filesystem::remove_all(dir);
    KSMfreemodel(presolved);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
