// Superbasic reduction on hand-built simplex workspaces.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "simplex/simplex_work.h"
#include "simplex/superbasic.h"
#include "test_env.h"

namespace {

// One column: (row, value) entries.
using Column = std::vector<std::pair<int, double>>;

// A workspace over vectors owned by the test.  Every row slack starts
// basic at position = row index; structural statuses are given.
class SuperbasicTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        owner.env = env;
    }
    void TearDown() override { KSMfreeenv(env); }

    // Builds the workspace: columns, their statuses, right-hand sides and
    // the superbasic list (column, value); x gets the column values.
    void build(const std::vector<Column> &columns, const std::vector<int> &col_status,
               const std::vector<double> &rhs_in, const std::vector<std::pair<int, double>> &sb,
               const std::vector<double> &x_cols, int set = 0) {
        const int n = static_cast<int>(columns.size());
        const int m = static_cast<int>(rhs_in.size());
        beg.assign(n + 1, 0);
        len.assign(n, 0);
        ind.clear();
        val.clear();
        for (int j = 0; j < n; j++) {
            beg[j] = static_cast<int64_t>(ind.size());
            for (auto [row, v] : columns[j]) {
                ind.push_back(row);
                val.push_back(v);
            }
            len[j] = static_cast<int>(columns[j].size());
        }
        beg[n] = static_cast<int64_t>(ind.size());
        rhs = rhs_in;
        status = col_status;
        for (int i = 0; i < m; i++) status.push_back(i);
        for (auto &s : sets)
            for (auto &a : s) a.assign(m + 1, 0);
        sb_cols.clear();
        sb_vals.clear();
        for (auto [j, v] : sb) {
            sb_cols.push_back(j);
            sb_vals.push_back(v);
        }
        x = x_cols;
        x.resize(n + m, 77.0);

        work = SimplexWork{};
        work.model = &owner;
        work.lp.num_rows = m;
        work.lp.num_cols = n;
        work.lp.col_start = beg.data();
        work.lp.col_len = len.data();
        work.lp.row_ind = ind.data();
        work.lp.values = val.data();
        work.lp.rhs = rhs.data();
        work.basis.status = status.data();
        work.run.feas_tol = 1e-6;
        work.basis.use_set2 = set;
        for (int s = 0; s < 2; s++)
            for (int a = 0; a < 3; a++)
                work.basis.work_sets[s][a] = s == set ? sets[s][a].data() : nullptr;
        work.basis.superbasic_count = static_cast<int>(sb_cols.size());
        work.basis.superbasic_idx = sb_cols.data();
        work.basis.superbasic_val = sb_vals.data();
    }

    std::vector<int> list() const {
        return std::vector<int>(sb_cols.begin(), sb_cols.begin() + work.basis.superbasic_count);
    }

    KSMenv *env = nullptr;
    Model owner{};
    SimplexWork work{};
    std::vector<int64_t> beg;
    std::vector<int> len, ind, status, sb_cols;
    std::vector<double> val, rhs, sb_vals, x;
    std::vector<int> sets[2][3];
};

TEST_F(SuperbasicTest, EmptyListLeavesEverythingAlone) {
    build({{{0, 1.0}}}, {-1}, {3.0}, {}, {2.0});
    EXPECT_EQ(warm_start_reduce_superbasics(&work, x.data()), 0);
    EXPECT_EQ(x[1], 77.0);  // row part not recomputed
    EXPECT_EQ(status, (std::vector<int>{-1, 0}));
}

TEST_F(SuperbasicTest, SingleCandidateTakesTheSlack) {
    // Column 0 is superbasic at 1 and the only candidate of row 0, whose
    // residual is 0.  Row 1 holds a residual of 5 - 2 * 1.5 = 2.
    build({{{0, 1.0}}, {{1, 2.0}}}, {-3, -1}, {1.0, 5.0}, {{0, 1.0}}, {1.0, 1.5});
    EXPECT_EQ(warm_start_reduce_superbasics(&work, x.data()), 0);
    EXPECT_DOUBLE_EQ(x[2], 0.0);
    EXPECT_DOUBLE_EQ(x[3], 2.0);
    EXPECT_EQ(status[0], 0);   // basis position of row 0's slack
    EXPECT_EQ(status[2], -1);  // slack nonbasic at its lower bound
    EXPECT_EQ(status[3], 1);
    EXPECT_EQ(work.basis.superbasic_count, 0);
}

TEST_F(SuperbasicTest, SharedRowsWithoutSingleCandidateStay) {
    // Both columns sit in rows 0 and 1 and nowhere else: every available
    // row counts two candidates.
    Column both = {{0, 1.0}, {1, 1.0}};
    build({both, both}, {-3, -3}, {2.0, 2.0}, {{0, 1.0}, {1, 1.0}}, {1.0, 1.0});
    EXPECT_EQ(warm_start_reduce_superbasics(&work, x.data()), 0);
    EXPECT_EQ(list(), (std::vector<int>{0, 1}));
    EXPECT_EQ(status, (std::vector<int>{-3, -3, 0, 1}));
}

TEST_F(SuperbasicTest, PeelingCascadesThroughRowsLeftWithOneCandidate) {
    // Column 0 in rows 0, 1; column 1 in row 1 only.  Row 0 has one
    // candidate (column 0); taking it leaves row 1 with column 1 alone.
    build({{{0, 1.0}, {1, 1.0}}, {{1, 1.0}}}, {-3, -3}, {1.0, 2.0}, {{1, 1.0}, {0, 1.0}},
          {1.0, 1.0});
    EXPECT_EQ(warm_start_reduce_superbasics(&work, x.data()), 0);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 1);
    EXPECT_EQ(status[2], -1);
    EXPECT_EQ(status[3], -1);
    EXPECT_EQ(work.basis.superbasic_count, 0);
}

TEST_F(SuperbasicTest, UnavailableRowsNeverTakeAColumn) {
    {
        SCOPED_TRACE("residual above the tolerance");
        build({{{0, 1.0}}}, {-3}, {1.5}, {{0, 1.0}}, {1.0});
        EXPECT_EQ(warm_start_reduce_superbasics(&work, x.data()), 0);
        EXPECT_EQ(list(), (std::vector<int>{0}));
        EXPECT_EQ(status, (std::vector<int>{-3, 0}));
    }
    {
        SCOPED_TRACE("entry of a basic structural column");
        // Column 1 is basic in place of row 1's slack and has an entry in
        // row 0, whose slack is basic with zero residual.
        build({{{0, 1.0}}, {{0, 1.0}, {1, 1.0}}}, {-3, 1}, {1.0, 0.0}, {{0, 1.0}}, {1.0, 0.0});
        status[3] = -1;
        EXPECT_EQ(warm_start_reduce_superbasics(&work, x.data()), 0);
        EXPECT_EQ(list(), (std::vector<int>{0}));
        EXPECT_EQ(status, (std::vector<int>{-3, 1, 0, -1}));
    }
    {
        SCOPED_TRACE("nonbasic slack");
        build({{{0, 1.0}}}, {-3}, {1.0}, {{0, 1.0}}, {1.0});
        status[1] = -2;
        EXPECT_EQ(warm_start_reduce_superbasics(&work, x.data()), 0);
        EXPECT_EQ(list(), (std::vector<int>{0}));
        EXPECT_EQ(status, (std::vector<int>{-3, -2}));
    }
}

TEST_F(SuperbasicTest, NegativeResidualRowIsAvailable) {
    build({{{0, 1.0}}}, {-3}, {0.5}, {{0, 1.0}}, {1.0});
    EXPECT_EQ(warm_start_reduce_superbasics(&work, x.data()), 0);
    EXPECT_DOUBLE_EQ(x[1], -0.5);
    EXPECT_EQ(work.basis.superbasic_count, 0);
    EXPECT_EQ(status[0], 0);
}

TEST_F(SuperbasicTest, UnusableEntriesStayInOrderWithTheirValues) {
    // Entries naming an empty column or an index outside the columns are
    // kept; the usable column 1 leaves the list from between them.
    build({{}, {{0, 2.0}}}, {-3, -3}, {4.0}, {{0, 0.25}, {1, 2.0}, {5, 0.75}}, {0.0, 2.0}, 1);
    EXPECT_EQ(warm_start_reduce_superbasics(&work, x.data()), 0);
    EXPECT_EQ(list(), (std::vector<int>{0, 5}));
    EXPECT_EQ(sb_vals[0], 0.25);
    EXPECT_EQ(sb_vals[1], 0.75);
    EXPECT_EQ(status[1], 0);
}

TEST_F(SuperbasicTest, RowLeftWithoutCandidateKeepsItsSlack) {
    // Row 0 holds columns 0 and 1, row 1 only column 1 and row 2 only
    // column 0.  Rows 1 and 2 have one candidate each and are processed in
    // row order, so column 1 takes row 1 and column 0 takes row 2; row 0
    // keeps its slack.
    build({{{0, 1.0}, {2, 1.0}}, {{0, 1.0}, {1, 1.0}}}, {-3, -3}, {2.0, 1.0, 1.0},
          {{0, 1.0}, {1, 1.0}}, {1.0, 1.0});
    EXPECT_EQ(warm_start_reduce_superbasics(&work, x.data()), 0);
    EXPECT_EQ(status[0], 2);
    EXPECT_EQ(status[1], 1);
    EXPECT_EQ(status[2], 0);
    EXPECT_EQ(work.basis.superbasic_count, 0);
}

TEST_F(SuperbasicTest, OutOfMemoryKeepsListAndBasis) {
    build({{{0, 1.0}}}, {-3}, {3.0}, {{0, 3.0}}, {3.0});
    env->pv.MemLimit = 1e-12;  // no block fits
    EXPECT_EQ(warm_start_reduce_superbasics(&work, x.data()), KSM_ERROR_OUT_OF_MEMORY);
    env->pv.MemLimit = 1e100;
    EXPECT_DOUBLE_EQ(x[1], 0.0);  // recomputed before the failure
    EXPECT_EQ(list(), (std::vector<int>{0}));
    EXPECT_EQ(status, (std::vector<int>{-3, 0}));
}

}  // namespace
