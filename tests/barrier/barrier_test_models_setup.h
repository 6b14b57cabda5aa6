// Small barrier models built through the public interface: columns with
// bounds and objective, rows of any sense, second-order cones laid out as
// consecutive column blocks from column 0, and quadratic objective terms;
// and the barrier work record made from such a model.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "barrier/barrier_setup.h"
#include "barrier/barrier_work.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "test_env.h"

namespace setup_test {

struct Row {
    std::vector<std::pair<int, double>> terms;  // (column, coefficient)
    char sense = '<';
    double rhs = 0.0;
};

struct QTerm {
    int row, col;
    double val;  // the coefficient given through KSMaddqpterms
};

struct ModelSpec {
    int n = 0;
    std::vector<double> lb, ub, obj;  // per column; lb 0, ub infinite, obj 0 when shorter
    std::vector<Row> rows;
    // Member counts of the cones: cone j takes the next cone_sizes[j]
    // columns, starting at column 0.
    std::vector<int> cone_sizes;
    std::vector<QTerm> q;
    int sense = 1;
};

// The model of spec on env, updated; null (with a test failure) when a call
// is refused.
inline KSMmodel *build_model(KSMenv *env, const ModelSpec &spec) {
    const size_t n = size_t(spec.n);
    std::vector<double> lb(n, 0.0), ub(n, 1e100), obj(n, 0.0);
    for (size_t j = 0; j < n && j < spec.lb.size(); j++) lb[j] = spec.lb[j];
    for (size_t j = 0; j < n && j < spec.ub.size(); j++) ub[j] = spec.ub[j];
    for (size_t j = 0; j < n && j < spec.obj.size(); j++) obj[j] = spec.obj[j];
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "setup", spec.n, n > 0 ? obj.data() : nullptr,
                          n > 0 ? lb.data() : nullptr, n > 0 ? ub.data() : nullptr, nullptr, nullptr),
              0);
    if (model == nullptr) return nullptr;
    EXPECT_EQ(KSMsetintattr(model, "ModelSense", spec.sense), 0);
    for (const Row &r : spec.rows) {
        std::vector<int> ind;
        std::vector<double> val;
        for (const auto &t : r.terms) {
            ind.push_back(t.first);
            val.push_back(t.second);
        }
        EXPECT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs, nullptr), 0);
    }
    int first = 0;
    for (int size : spec.cone_sizes) {
        std::vector<int> members;
        for (int p = 0; p < size; p++) members.push_back(first + p);
        EXPECT_EQ(KSMaddcone(model, size, members.data()), 0);
        first += size;
    }
    if (!spec.q.empty()) {
        std::vector<int> r, c;
        std::vector<double> v;
        for (const QTerm &t : spec.q) {
            r.push_back(t.row);
            c.push_back(t.col);
            v.push_back(t.val);
        }
        EXPECT_EQ(KSMaddqpterms(model, int(v.size()), r.data(), c.data(), v.data()), 0);
    }
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// The work record of model, made with ScaleFlag 0 so that the working
// copies hold the model's values as given (unless scale is set).
inline BarrierWork *make_work(KSMmodel *model, bool scale = false) {
    if (!scale) model->env->pv.ScaleFlag = 0;
    BarrierWork *work = nullptr;
    EXPECT_EQ(barrier_work_create(model, &work), 0);
    return work;
}

// A quiet environment with a model of a spec and its work record, both
// freed after the test.
class WorkTest : public QuietEnvTest {
  protected:
    BarrierWork *work = nullptr;
    void TearDown() override {
        if (model != nullptr) barrier_work_free(model->env, work);
        QuietEnvTest::TearDown();
    }
    void make(const ModelSpec &s) {
        model = build_model(env, s);
        ASSERT_NE(model, nullptr);
        work = make_work(model);
        ASSERT_NE(work, nullptr);
    }
};

}  // namespace setup_test
