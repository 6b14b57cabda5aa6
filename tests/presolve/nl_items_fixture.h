// A presolve model of bounded columns and the function constraints a test
// makes over them, handed to the model or freed at the end: the base of
// the fixtures of the nonlinear presolve tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "model/genconstr_store.h"
#include "model/nlfunc.h"
#include "nl_expr_builder.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_nlfuncs.h"
#include "presolve_test_env.h"
#include "runtime/work.h"
#include "test_env.h"

class NlItemsTest : public QuietEnvTest {
public:
    void TearDown() override {
        for (NLFuncConstr *f : items) nlfunc_free(env, &f);
        items.clear();
        if (pm != nullptr) presolve_model_free(env, &pm);
        QuietEnvTest::TearDown();
    }

    // Columns in [lb[j], ub[j]] and no rows.
    void make(const std::vector<double> &lb, const std::vector<double> &ub) {
        pm = presolve_test::make_model(env, 0, int32_t(lb.size()));
        ASSERT_NE(pm, nullptr);
        for (size_t j = 0; j < lb.size(); j++) {
            pm->col_lb[j] = lb[j];
            pm->col_ub[j] = ub[j];
        }
    }
    // The function constraint y <sense> f(x) of the type, with its
    // parameter a and coefficients.
    void func(int32_t type, char sense, int32_t y, int32_t x, double a = 0.0,
              std::vector<double> coefs = {}) {
        NLFuncArgs args{};
        args.a = a;
        args.n = int32_t(coefs.size());
        args.coefs = coefs.data();
        NLFuncConstr *f = nullptr;
        ASSERT_EQ(nlfunc_make(env, &f, pm->num_cols, nullptr, type, sense, y, x, &args), 0);
        items.push_back(f);
    }
    // The function constraint y = e over the model's columns.
    void define(int32_t y, const nl_expr_builder::Expr &e) {
        NLFuncArgs args{};
        args.n = int32_t(e.op.size());
        std::vector<int> op = e.op, parent = e.parent;
        std::vector<double> data = e.data;
        args.opcode = op.data();
        args.data = data.data();
        args.parent = parent.data();
        NLFuncConstr *f = nullptr;
        ASSERT_EQ(nlfunc_make(env, &f, pm->num_cols, nullptr, GENCONSTR_NL, '=', y, -1, &args), 0);
        items.push_back(f);
    }
    // Hands the items to the model.
    void hand_over() {
        ASSERT_EQ(presolve_set_nlfuncs(env, pm, int32_t(items.size()), items.data()), 0);
        for (NLFuncConstr *f : items) nlfunc_free(env, &f);
        items.clear();
    }
    // The entries of row r as (column, coefficient) pairs.
    std::vector<std::pair<int32_t, double>> row(int32_t r) const {
        std::vector<std::pair<int32_t, double>> out;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) out.push_back({e->column, e->value});
        std::sort(out.begin(), out.end());
        return out;
    }

    PresolveModel *pm = nullptr;
    std::vector<NLFuncConstr *> items;
    WorkCounter work{};
};
