// The nonlinear presolve under Threads 1 and 8: the same presolved model
// (its fingerprint covers the function constraints) and the same work.
#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "model/model.h"
#include "nl_expr_builder.h"
#include "test_env.h"

using nl_expr_builder::C;
using nl_expr_builder::Expr;
using nl_expr_builder::node;
using nl_expr_builder::V;

namespace {

// The presolved model of a model with kept and recognised nonlinear parts,
// and the answer of a recognised one, under Threads 1 and 8: the same
// presolved model (its fingerprint covers the function constraints) and
// the same work.
struct ThreadRun {
    int presolved_fingerprint = 0;
    int presolved_vars = 0;
    double presolve_work = 0.0;
    double work = 0.0;
    double objval = 0.0;
    double iters = 0.0;
};

void run_with_threads(int threads, ThreadRun *out) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, threads));
    KSMmodel *model = nullptr;
    // x 0, z 1, y1 2, y2 3, w 4, s 5; max x + z + s - y1 - y2 - w.
    double obj[6] = {1, 1, -1, -1, -1, 1}, lb[6] = {-10, -10, -100, -100, -100, -1},
           ub[6] = {10, 10, 100, 100, 100, 1};
    ASSERT_EQ(KSMnewmodel(env, &model, "threads", 6, obj, lb, ub, nullptr, nullptr), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    const auto addnl = [&](const Expr &e, char sense, double rhs) {
        ASSERT_EQ(KSMaddnlconstr(model, int(e.op.size()), e.op.data(), e.data.data(),
                                 e.parent.data(), sense, rhs, nullptr),
                  0);
    };
    addnl(node(NL_OP_PLUS, {node(NL_OP_MULTIPLY, {V(0), V(0)}),
                            node(NL_OP_MULTIPLY, {C(2.0), V(0), V(1)}),
                            node(NL_OP_MULTIPLY, {V(1), V(1)})}),
          '<', 4.0);
    addnl(node(NL_OP_MINUS, {V(2), node(NL_OP_EXP, {node(NL_OP_MULTIPLY, {C(0.1), V(0)})})}), '=',
          0.0);
    addnl(node(NL_OP_MINUS, {V(3), node(NL_OP_EXP, {node(NL_OP_MULTIPLY, {C(0.1), V(0)})})}), '=',
          0.0);
    addnl(node(NL_OP_MINUS, {V(4), node(NL_OP_LOG, {node(NL_OP_PLUS, {V(1), C(11.0)})})}), '>',
          0.0);
    addnl(node(NL_OP_MINUS, {V(5), node(NL_OP_SIN, {node(NL_OP_MULTIPLY, {C(10.0), V(1)})})}), '=',
          0.0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    KSMmodel *presolved = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgetmerrormsg(model);
    ASSERT_NE(presolved, nullptr);
    EXPECT_GT(presolved->data->num_nlfunc, 0);
    EXPECT_EQ(KSMgetintattr(presolved, "Fingerprint", &out->presolved_fingerprint), 0);
    EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &out->presolved_vars), 0);
    EXPECT_EQ(KSMgetdblattr(model, "Work", &out->presolve_work), 0);
    EXPECT_GT(out->presolve_work, 0.0);
    KSMfreemodel(presolved);
    KSMfreemodel(model);
    model = nullptr;

    // The recognised part alone solves: max x + z with (x + z)^2 <= 4.
    double obj2[2] = {1, 1}, lb2[2] = {-10, -10}, ub2[2] = {10, 10};
    ASSERT_EQ(KSMnewmodel(env, &model, "qcp", 2, obj2, lb2, ub2, nullptr, nullptr), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    addnl(node(NL_OP_PLUS, {node(NL_OP_MULTIPLY, {V(0), V(0)}),
                            node(NL_OP_MULTIPLY, {C(2.0), V(0), V(1)}),
                            node(NL_OP_MULTIPLY, {V(1), V(1)})}),
          '<', 4.0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_EQ(KSMgetdblattr(model, "Work", &out->work), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &out->objval), 0);
    EXPECT_EQ(KSMgetdblattr(model, "IterCount", &out->iters), 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

TEST(NlFormsThreadsTest, OneAndEightThreadsAgree) {
    ThreadRun one, eight;
    ASSERT_NO_FATAL_FAILURE(run_with_threads(1, &one));
    ASSERT_NO_FATAL_FAILURE(run_with_threads(8, &eight));
    EXPECT_EQ(one.presolved_fingerprint, eight.presolved_fingerprint);
    EXPECT_EQ(one.presolved_vars, eight.presolved_vars);
    EXPECT_EQ(one.presolve_work, eight.presolve_work);
    EXPECT_EQ(one.work, eight.work);
    EXPECT_EQ(one.iters, eight.iters);
    EXPECT_EQ(one.objval, eight.objval);
    EXPECT_NEAR(one.objval, 2.0, 2e-6);
}

}  // namespace
