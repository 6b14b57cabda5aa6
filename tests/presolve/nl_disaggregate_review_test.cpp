// The disaggregation of nonlinear expressions when allocations fail: every
// allocation that can fail is made to fail once in turn; the step then
// ends with 10001, leaves no block behind once the abandoned presolved
// model is freed, and restores UpdateMode.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "nl_expr_builder.h"
#include "presolve/nldisagg/nl_disaggregate.h"
#include "runtime/env.h"

namespace {

using nl_expr_builder::C;
using nl_expr_builder::Expr;
using nl_expr_builder::node;
using nl_expr_builder::V;

class NlDisaggregateAllocation : public StartedCountedEnvTest {
protected:
    // The presolved model of a small original: sums, an n-ary product
    // (resolved into pairs, one by scores), a shared product, a quotient of each kind and
    // a function node, every operator node with a node id.
    void build() {
        ASSERT_EQ(KSMnewmodel(env, &orig, "orig", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMnewmodel(env, &pre, "pre", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        orig->presolve_link.presolved = pre;
        const double lo[] = {0.5, 0.5, 0.5, -1.0, -100, -100, -100, -100};
        const double hi[] = {2.0, 2.0, 2.0, 1.0, 100, 100, 100, 100};
        for (int j = 0; j < 8; j++)
            ASSERT_EQ(KSMaddvar(pre, 0, nullptr, nullptr, 0.0, lo[j], hi[j], 'C', nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(pre), 0);
        ids = 0;
        // exp(x0 x1 x2) + x0 x1 x2 / x3, the triple product one node id.
        Expr triple = node(NL_OP_MULTIPLY, {V(0), V(1), V(2)});
        add(4, node(NL_OP_PLUS, {node(NL_OP_EXP, {triple}),
                                  node(NL_OP_DIVIDE, {triple, V(3)})}),
            {{2, 0}, {7, 0}});
        // sin(x0 / x1) - x0 x1 x2.
        add(5, node(NL_OP_MINUS, {node(NL_OP_SIN, {node(NL_OP_DIVIDE, {V(0), V(1)})}), triple}),
            {{5, 0}});
        // (2 x0 x1)^3.
        add(6, node(NL_OP_POW, {node(NL_OP_MULTIPLY, {C(2.0), V(0), V(1)}), C(3.0)}), {});
        // cos(x2 x3 x2 x3): a term without a known pair, resolved by scores.
        add(7, node(NL_OP_COS, {node(NL_OP_MULTIPLY, {V(2), V(3), V(2), V(3)})}), {});
        lb.assign(ids, -1e30);
        ub.assign(ids, 1e30);
    }
    // Gives every operator node an id: the given one by position, else
    // the next free one (id 0 is kept for the triple product).
    void add(int y, Expr e, std::vector<std::pair<int, int>> given) {
        if (ids == 0) ids = 1;
        for (size_t k = 0; k < e.op.size(); k++) {
            if (e.op[k] < NL_OP_PLUS) continue;
            int id = -1;
            for (auto [pos, g] : given)
                if (pos == int(k)) id = g;
            e.data[k] = id >= 0 ? id : ids++;
        }
        NLFuncArgs args{};
        args.n = int(e.op.size());
        args.opcode = e.op.data();
        args.data = e.data.data();
        args.parent = e.parent.data();
        ASSERT_EQ(model_add_nlfunc(pre, nullptr, 6, '=', y, -1, &args), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMupdatemodel(pre), 0);
    }
    void release() {
        if (orig != nullptr) orig->presolve_link.presolved = nullptr;
        KSMfreemodel(pre);
        KSMfreemodel(orig);
        pre = orig = nullptr;
    }
    void TearDown() override {
        blocks.fail_after = -1;
        release();
        StartedCountedEnvTest::TearDown();
    }
    KSMmodel *orig = nullptr, *pre = nullptr;
    int ids = 0;
    std::vector<double> lb, ub;
};

TEST_F(NlDisaggregateAllocation, EveryFailureEndsWithOutOfMemoryAndLeavesNothing) {
    int mode = 0;
    ASSERT_EQ(KSMgetintparam(env, "UpdateMode", &mode), 0);
    // Until the allocation named is one the step no longer makes.
    bool reached = true;
    int runs = 0;
    for (int k = 0; k < 20000 && reached; k++) {
        SCOPED_TRACE(k);
        const int before = live_blocks();
        ASSERT_NO_FATAL_FAILURE(build());
        int32_t count = 0;
        int32_t *map = nullptr;
        blocks.fail_once = true;
        blocks.fail_after = k;
        const int rc = nl_disaggregate_model(orig, int32_t(lb.size()), lb.data(), ub.data(),
                                             &count, &map, nullptr);
        reached = blocks.fail_after == -1;
        blocks.fail_after = -1;
        runs++;
        int now = -1;
        ASSERT_EQ(KSMgetintparam(env, "UpdateMode", &now), 0);
        EXPECT_EQ(now, mode);
        if (rc == 0) {
            EXPECT_NE(map, nullptr);
            for (int i = 0; i < pre->data->num_nlfunc; i++)
                EXPECT_FALSE(nlfunc_is_nl(pre->data->nl.nlfunc->items[i]));
        } else {
            EXPECT_TRUE(reached);
            EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
            EXPECT_EQ(map, nullptr);
        }
        env_free(env, map);
        release();
        ASSERT_EQ(live_blocks(), before);
    }
    // The last run met no failure and disaggregated the model.
    EXPECT_FALSE(reached);
    EXPECT_GT(runs, 10);
}

}  // namespace
