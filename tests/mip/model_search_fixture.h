// Small models built through the interface with searches over them, for
// the tests of the routines that read a search's model.
//
// ModelSearchTest: build() makes a model of the given columns and rows
// (TestRow records) and a search over it, in place of those of an earlier
// build; both go with the fixture.
//
// The sum-row model (sum_row_mip), its presolved form with x2 fixed
// (presolve_fixing_x2) and a root search over either with its solution
// pool (make_pooled_search), for the tests of the candidate check and of
// the deferred buffers; watch_callback makes a callback the active one,
// as an optimization does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/env.h"
#include "search_builder.h"
#include "test_env.h"

class ModelSearchTest : public QuietEnvTest {
  protected:
    // A minimized model of the columns (objective, bounds, types) and the
    // rows, and a search over it.
    void build(const std::vector<double> &obj, const std::vector<double> &lb,
               const std::vector<double> &ub, const std::string &types,
               const std::vector<TestRow> &rows) {
        release();
        TestMip m;
        m.obj = obj;
        m.lb = lb;
        m.ub = ub;
        m.types.assign(types.begin(), types.end());
        m.rows = rows;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        builder_ = std::make_unique<SearchBuilder>(model->env);
        builder_->model(model);
        search()->header.env = model->env;
    }
    // Frees the search and the model of the last build.
    void release() {
        builder_.reset();
        KSMfreemodel(model);
        model = nullptr;
    }
    MipSearch *search() { return builder_->get(); }
    const double *lb() { return model->data->lin.lb; }
    const double *ub() { return model->data->lin.ub; }

    void TearDown() override {
        builder_.reset();
        QuietEnvTest::TearDown();
    }

    std::unique_ptr<SearchBuilder> builder_;
};

// min x0 + x1 + x2 over the columns in [0, ub] of the given types with
// x0 + x1 + x2 <= rhs.
inline TestMip sum_row_mip(const std::vector<double> &ub, const std::string &types, double rhs) {
    TestMip m;
    m.obj = {1, 1, 1};
    m.lb = {0, 0, 0};
    m.ub = ub;
    m.types.assign(types.begin(), types.end());
    m.rows = {{{0, 1, 2}, {1, 1, 1}, '<', rhs}};
    return m;
}

// Fixes x2 of a sum-row model at value, adds 3 x0 + 5 x1 >= 19 and
// 5 x0 + 3 x1 >= 19 (rows presolve keeps) and presolves the model: *pre
// is the presolved model, which holds x0 and x1 only.
inline void presolve_fixing_x2(KSMmodel *model, double value, Model **pre) {
    *pre = nullptr;
    ASSERT_EQ(KSMsetdblattrelement(model, "LB", 2, value), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 2, value), 0);
    const int ind[2] = {0, 1};
    const double a[2] = {3, 5}, b[2] = {5, 3};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, a, '>', 19, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, ind, b, '>', 19, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int status = 0;
    ASSERT_EQ(presolve_run(model, 0, nullptr, nullptr, &status), 0);
    *pre = model->presolve_link.presolved;
    ASSERT_NE(*pre, nullptr) << status;
    ASSERT_EQ((*pre)->links.original, model);
    ASSERT_EQ((*pre)->data->num_vars, 2) << "presolve is expected to remove the fixed column only";
}

// A root search over model with its solution pool; step is the objective
// granularity the pool works with, log the presolve log of the user's
// model when model is its presolved form (the user's model keeps it).
inline void make_pooled_search(Model *model, double step, ReductionLog *log,
                               std::unique_ptr<SearchBuilder> *out) {
    *out = std::make_unique<SearchBuilder>(model->env);
    (*out)->model(model).objective_step(step).borrowed_presolve_log(log);
    ASSERT_EQ(solution_pool_create_for_search((*out)->get()), 0);
}

// Installs callback on model and makes it the active one.
inline void watch_callback(KSMmodel *model, KSMcallbackfn callback, void *data) {
    ASSERT_EQ(KSMsetcallbackfunc(model, callback, data), 0);
    model->env->callbacks.active_callback = model->env->callbacks.callback;
}
