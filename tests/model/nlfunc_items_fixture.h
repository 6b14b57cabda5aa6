// A fixture that makes function-constraint items on a quiet environment and
// frees them afterwards: y = column 0, x = column 1 of a 4-column model, and
// for an expression item column 2 against x0 * x1.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/nlfunc_poly.h"
#include "test_env.h"

class NlFuncItemsFixture : public ::testing::Test {
public:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        for (NLFuncConstr *&f : items) nlfunc_free(env, &f);
        KSMfreeenv(env);
    }
    NLFuncConstr *item(int32_t type, char sense, double a = 0, std::vector<double> coefs = {}) {
        // x0 * x1 in prefix order.
        static const int product_op[3] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
        static const double product_data[3] = {-1, 0, 1};
        static const int product_parent[3] = {-1, 0, 0};
        NLFuncArgs args{};
        args.a = a;
        args.n = int32_t(coefs.size());
        args.coefs = coefs.empty() ? nullptr : coefs.data();
        if (type == GENCONSTR_NL) {
            args.n = 3;
            args.opcode = product_op;
            args.data = product_data;
            args.parent = product_parent;
        }
        NLFuncConstr *f = nullptr;
        EXPECT_EQ(nlfunc_make(env, &f, 4, nullptr, type, sense, type == GENCONSTR_NL ? 2 : 0,
                              type == GENCONSTR_NL ? -1 : 1, &args),
                  0);
        EXPECT_TRUE(type != GENCONSTR_POLY || poly_prepare(env, nlfunc_poly(f), nullptr) == 0);
        items.push_back(f);
        return f;
    }
    KSMenv *env = nullptr;
    std::vector<NLFuncConstr *> items;
};
