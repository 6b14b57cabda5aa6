// A small model with a search over it and a node made by hand, for the
// tests of branching: the node's record and relaxation result are plain
// fields that a test fills as a solved relaxation would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "model/row_matrix.h"
#include "search_builder.h"
#include "test_env.h"

class BranchFixture : public QuietEnvTest {
  protected:
    // A model of n columns of the given types and bounds, no rows; the
    // node is fractional with every column a candidate in column order.
    void build(const std::string &types, const std::vector<double> &lb,
               const std::vector<double> &ub, const std::vector<double> &x) {
        const int n = static_cast<int>(types.size());
        std::vector<char> vt(types.begin(), types.end());
        std::vector<double> obj(n, 1.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "branching", n, obj.data(),
                              const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                              vt.data(), nullptr),
                  0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        builder_ = std::make_unique<SearchBuilder>(model->env);
        builder_->model(model);
        search()->header.env = model->env;
        x_ = x;
        lp_.x = x_.data();
        lp_.fractional_count = n;
        lp_.sos_candidate_count = lp_.bilinear_candidate_count = lp_.nlfunc_candidate_count = 0;
        ASSERT_EQ(lp_.candidates.reserve(model->env, n), 0);
        for (int j = 0; j < n; j++) lp_.candidates[j] = j;
        rec_.search = search();
        rec_.lp_data = &lp_;
        rec_.lp_objective = 10.0;
        rec_.lower_bound = 10.0;
        rec_.estimate = 10.0;
        rec_.state = NODE_FRACTIONAL;
        node_.record = &rec_;
    }
    MipSearch *search() { return builder_->get(); }
    void TearDown() override {
        lp_.candidates.reset();
        lp_.cand_block.reset();
        lp_.violated_sos.reset();
        // Bound changes the branching applied to the node.
        node_.changes.reset();
        node_.fixed_columns.reset();
        rec_.orbit_fixings.reset();
        builder_.reset();
        QuietEnvTest::TearDown();
        model = nullptr;
        env = nullptr;
    }
    // A fresh environment for the next case of a table.
    void restart() {
        TearDown();
        SetUp();
    }

    std::unique_ptr<SearchBuilder> builder_;
    std::vector<double> x_;
    NodeLpData lp_;
    MipNodeRecord rec_;
    MipNode node_;
};
