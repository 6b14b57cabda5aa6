// A simplex workspace built by hand for the tests of the row-wise copy and
// the pivot-row kernels: a dense matrix given by the test is turned into
// the column-wise and the full row-wise storage of a SimplexWork; the
// statuses, bounds and scatter arrays live in vectors owned by the fixture.
// The copy itself allocates through the started environment of `owner`.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

using Dense = std::vector<std::vector<double>>;          // [row][column], 0.0 = no entry
using EntryMap = std::map<std::pair<int, int>, double>;  // (row, column) -> value

// Deterministic generator for test data (the same numbers on every
// platform).
struct TestRandom {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    double unit() { return next() / 2147483648.0; }  // [0, 1)
};

class RowwiseWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        owner.env = env;
    }
    void TearDown() override {
        rowwise_matrix_free(env, &work.lp.rowwise);
        KSMfreeenv(env);
    }

    // Loads matrix a (m rows, n = a[0].size() columns) with the statuses of
    // the n + m variables; bounds [0, 10] for the columns, [0, inf) for the
    // slacks.
    void build(const Dense &a, int n, const std::vector<int> &status) {
        const int m = static_cast<int>(a.size());
        A = a;
        col_start.assign(n + 1, 0);
        col_len.assign(n, 0);
        row_ind.clear();
        values.clear();
        for (int j = 0; j < n; j++) {
            col_start[j] = static_cast<int64_t>(row_ind.size());
            for (int i = 0; i < m; i++) {
                if (a[i][j] == 0.0) continue;
                row_ind.push_back(i);
                values.push_back(a[i][j]);
            }
            col_len[j] = static_cast<int>(row_ind.size() - col_start[j]);
        }
        col_start[n] = static_cast<int64_t>(row_ind.size());
        row_start.assign(m + 1, 0);
        row_len.assign(m, 0);
        row_col.clear();
        row_val.clear();
        for (int i = 0; i < m; i++) {
            row_start[i] = static_cast<int64_t>(row_col.size());
            for (int j = 0; j < n; j++) {
                if (a[i][j] == 0.0) continue;
                row_col.push_back(j);
                row_val.push_back(a[i][j]);
            }
            row_len[i] = static_cast<int>(row_col.size() - row_start[i]);
        }
        row_start[m] = static_cast<int64_t>(row_col.size());
        var_status = status;
        lb.assign(n + m, 0.0);
        ub.assign(n + m, 10.0);
        for (int i = 0; i < m; i++) ub[n + i] = 1e100;
        scatter.assign(n + m, 1e-200);
        scatter_ext.assign(n + m, static_cast<long double>(1e-200));

        RowwiseMatrix kept = work.lp.rowwise;
        work = SimplexWork{};
        work.lp.rowwise = kept;
        work.model = &owner;
        work.lp.num_rows = m;
        work.lp.num_cols = n;
        work.lp.nnz = static_cast<int64_t>(row_ind.size());
        work.lp.col_start = col_start.data();
        work.lp.col_len = col_len.data();
        work.lp.row_ind = row_ind.data();
        work.lp.values = values.data();
        work.basis.status = var_status.data();
        work.lp.row_start = row_start.data();
        work.lp.row_len = row_len.data();
        work.lp.row_col = row_col.data();
        work.lp.row_val = row_val.data();
        work.lp.lb = lb.data();
        work.lp.ub = ub.data();
        work.run.fix_tol = 1e-9;
        work.run.zero_tol = 1e-13;
        work.pricing.pricing_rule = 1;
        work.arrays_d.scatter_work = scatter.data();
        work.arrays_x.scatter_work = scatter_ext.data();
    }

    int cols() const { return work.lp.num_cols; }
    int rows() const { return work.lp.num_rows; }

    // Every entry the copy stores, with implicit entries decoded.
    static EntryMap stored(const RowwiseMatrix &rw) {
        EntryMap out;
        for (int s = 0; s < rw.slices; s++)
            for (int i = 0; i < rw.rows; i++) {
                const int64_t g = static_cast<int64_t>(s) * rw.rows + i;
                const int64_t b = rw.seg_start[g];
                const int64_t c = rw.seg_count[g];
                const int64_t e = rw.row_explicit != nullptr ? rw.row_explicit[i] : c;
                for (int64_t p = b; p < b + c; p++) {
                    const int col = rw.entry_col[p] & ROWWISE_COL_MASK;
                    double v = rw.entry_val[p];
                    if (p >= b + e)
                        v = rw.entry_col[p] < 0 ? -rw.row_magnitude[i] : rw.row_magnitude[i];
                    out[{i, col}] = v;
                }
            }
        return out;
    }

    // What the copy must hold: the columns at status -1, -2, -3, those at
    // -2 times sign.
    EntryMap expected(double sign) const {
        EntryMap out;
        for (int j = 0; j < cols(); j++) {
            const int st = var_status[j];
            if (st > NONBASIC_AT_LOWER || st < NONBASIC_FREE) continue;
            const double f = st == NONBASIC_AT_UPPER ? sign : 1.0;
            for (int i = 0; i < rows(); i++)
                if (A[i][j] != 0.0) out[{i, j}] = A[i][j] * f;
        }
        return out;
    }

    KSMenv *env = nullptr;
    Model owner{};
    SimplexWork work{};
    Dense A;
    std::vector<int64_t> col_start, row_start;
    std::vector<int> col_len, row_ind, row_len, row_col, var_status;
    std::vector<double> values, row_val, lb, ub, scatter;
    std::vector<long double> scatter_ext;
};
