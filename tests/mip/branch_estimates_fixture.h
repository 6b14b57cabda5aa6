// The branching fixture with rows: a model of typed columns and linear
// rows (its row-wise copy built), which is the search's model and, through
// a relaxation record that does not own it, also the node's relaxation
// model; and the node's relaxation result sized for the model's columns
// and rows, with the four per-position candidate arrays.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "branch_fixture.h"
#include "mip/relaxation/node_relaxation.h"
#include "model/row_matrix.h"

struct HandRow {
    std::vector<std::pair<int, double>> entries;
    char sense;
    double rhs;
};

// A continuous model of the rows over columns with the given objective and
// bounds, solved by the dual simplex without presolve; null when the model
// could not be made.  A failed call leaves the model unsolved, which its
// status shows.
inline KSMmodel *solved_rows_lp(KSMenv *env, const std::vector<HandRow> &rows,
                                const std::vector<double> &obj, const std::vector<double> &lb,
                                const std::vector<double> &ub) {
    KSMmodel *m = nullptr;
    std::vector<double> o = obj, l = lb, u = ub;
    if (KSMnewmodel(env, &m, "relaxation", static_cast<int>(o.size()), o.data(), l.data(),
                    u.data(), nullptr, nullptr) != 0)
        return nullptr;
    for (const HandRow &r : rows) {
        std::vector<int> ind;
        std::vector<double> val;
        for (const auto &e : r.entries) {
            ind.push_back(e.first);
            val.push_back(e.second);
        }
        if (KSMaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), r.sense, r.rhs,
                         nullptr) != 0)
            return m;
    }
    if (KSMsetintparam(KSMgetenv(m), "Presolve", 0) == 0 &&
        KSMsetintparam(KSMgetenv(m), "Method", 1) == 0)
        KSMoptimize(m);
    return m;
}

class BranchRowsFixture : public BranchFixture {
  protected:
    void build_rows(const std::string &types, const std::vector<double> &lb,
                    const std::vector<double> &ub, const std::vector<double> &x,
                    const std::vector<HandRow> &rows) {
        ASSERT_NO_FATAL_FAILURE(build(types, lb, ub, x));
        for (const HandRow &r : rows) {
            std::vector<int> ind;
            std::vector<double> val;
            for (const auto &e : r.entries) {
                ind.push_back(e.first);
                val.push_back(e.second);
            }
            ASSERT_EQ(KSMaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(),
                                   r.sense, r.rhs, nullptr),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(build_row_matrix(model), 0);
        const int n = static_cast<int>(types.size());
        const int m = static_cast<int>(rows.size());
        // x then the row slacks, as the relaxation result keeps them.
        x_.resize(static_cast<size_t>(n + m), 0.0);
        lp_.x = x_.data();
        lp_.slack = x_.data() + n;
        lp_.row_count = m;
        relax_.search = search();
        relax_.lp_model = model;
        cand_arrays(n);
    }
    // The per-position arrays for `capacity` candidates, estimates 0 and
    // bounds at the node's objective.
    void cand_arrays(int capacity) {
        ASSERT_EQ(lp_.cand_block.reserve(model->env, 4 * capacity), 0);
        lp_.cand_capacity = capacity;
        double *b = lp_.cand_block.data();
        lp_.cand_down_est = b;
        lp_.cand_up_est = b + capacity;
        lp_.cand_down_bound = b + 2 * capacity;
        lp_.cand_up_bound = b + 3 * capacity;
        for (int p = 0; p < capacity; p++) {
            lp_.cand_down_est[p] = lp_.cand_up_est[p] = 0.0;
            lp_.cand_down_bound[p] = lp_.cand_up_bound[p] = rec_.lp_objective;
        }
    }
    // Marks every entry's position in the per-position arrays: estimates
    // 100 + p and 200 + p, bounds 300 + p and 400 + p.
    void mark_positions() {
        for (int p = 0; p < lp_.cand_capacity; p++) {
            lp_.cand_down_est[p] = 100 + p;
            lp_.cand_up_est[p] = 200 + p;
            lp_.cand_down_bound[p] = 300 + p;
            lp_.cand_up_bound[p] = 400 + p;
        }
    }
    // Every kept list entry still carries its own marks: column c started
    // at position c.
    void expect_marks_follow(int count) {
        for (int p = 0; p < count; p++) {
            const int c = lp_.candidates[p];
            EXPECT_EQ(lp_.cand_down_est[p], 100 + c) << p;
            EXPECT_EQ(lp_.cand_up_est[p], 200 + c) << p;
            EXPECT_EQ(lp_.cand_down_bound[p], 300 + c) << p;
            EXPECT_EQ(lp_.cand_up_bound[p], 400 + c) << p;
        }
    }
    std::vector<int32_t> list_front(int count) {
        return std::vector<int32_t>(lp_.candidates.data(), lp_.candidates.data() + count);
    }

    NodeRelaxation relax_;
};
