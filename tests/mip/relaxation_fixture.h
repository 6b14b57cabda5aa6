// A search over a small model made in a quiet environment, with its
// settings derived from the environment, and hand-made nodes for the tests
// of the relaxation routines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_settings.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "search_builder.h"
#include "test_env.h"

// A node of the search with its own bound arrays (the model's bounds to
// start with).
struct TestNode {
    MipNode node{};
    MipNodeRecord record{};
    std::vector<double> lower;
    std::vector<double> upper;
    Env *env = nullptr;

    TestNode(MipSearch *search, KSMmodel *model, double number) {
        env = model->env;
        node.number = number;
        node.record = &record;
        record.search = search;
        const int n = model->data->num_vars;
        lower.assign(n, 0.0);
        upper.assign(n, 0.0);
        if (n > 0) {
            EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lower.data()), 0);
            EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, n, upper.data()), 0);
        }
        record.lower = lower.data();
        record.upper = upper.data();
    }
    // Releases what readying the node made (its LP data and deferred
    // buffer); the record and handle are the test's own.
    ~TestNode() {
        MipSearch *search = record.search;
        if (search != nullptr && search->root.root_node == &node) search->root.root_node = nullptr;
        mip_node_release(env, &node, NODE_LEVEL_CREATED);
    }
    TestNode(const TestNode &) = delete;
    TestNode &operator=(const TestNode &) = delete;
};

class RelaxationTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        node_relaxation_free(env, &relaxation);
        builder.reset();
        QuietEnvTest::TearDown();
    }

    // Loads the model (columns with obj, lb, ub, vtype; rows as dense
    // coefficient rows with senses and right-hand sides) and makes the
    // search over it.
    void load(int sense, const std::vector<double> &obj, const std::vector<double> &lb,
              const std::vector<double> &ub, const std::string &vtype,
              const std::vector<std::vector<double>> &rows, const std::string &senses,
              const std::vector<double> &rhs) {
        const int n = static_cast<int>(obj.size());
        ASSERT_EQ(KSMnewmodel(env, &model, "relaxation", n, const_cast<double *>(obj.data()),
                              const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                              vtype.empty() ? nullptr : const_cast<char *>(vtype.data()),
                              nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        for (size_t i = 0; i < rows.size(); i++) {
            std::vector<int> ind;
            std::vector<double> val;
            for (int j = 0; j < n; j++) {
                if (rows[i][j] != 0.0) {
                    ind.push_back(j);
                    val.push_back(rows[i][j]);
                }
            }
            ASSERT_EQ(KSMaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(),
                                   senses[i], rhs[i], nullptr),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        make_search();
    }

    // Makes the search over the model, with its settings derived from the
    // model's environment.
    void make_search() {
        builder = std::make_unique<SearchBuilder>(model->env);
        search = builder->get();
        search->header.model = model;
        search->header.env = model->env;
        mip_settings_derive(model->env, 0, &search->settings);
    }

    // Drops the search and the model (the search lives in the model's
    // environment), for a test that loads another model.
    void unload() {
        node_relaxation_free(env, &relaxation);
        builder.reset();
        search = nullptr;
        KSMfreemodel(model);
        model = nullptr;
    }

    void create_relaxation() {
        ASSERT_EQ(node_relaxation_create(search, 0, &relaxation, 1, nullptr), 0)
            << KSMgeterrormsg(env);
    }

    std::unique_ptr<SearchBuilder> builder;
    MipSearch *search = nullptr;
    NodeRelaxation *relaxation = nullptr;
};
