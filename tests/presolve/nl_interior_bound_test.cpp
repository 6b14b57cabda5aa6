// The bound of a search whose relaxations the barrier solves without
// crossover: min sum (x_j - c_j)^2 with sum x_j <= 450 over 450 columns in
// [-10, 10], c_j = j mod 5, has the optimum 450 (x_j = c_j - 1).  Presolve
// turns the objective into one small cone per square, the search solves
// that cone model at the root, and the barrier stops with its point's
// objective above 450 at the default BarQCPConvTol.  ObjBound is the bound
// the solve proves (its dual objective), at most the optimum, and never
// the point's objective.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "nl_expr_builder.h"
#include "test_env.h"

using nl_expr_builder::C;
using nl_expr_builder::Expr;
using nl_expr_builder::node;
using nl_expr_builder::V;

namespace {

class InteriorRelaxationBound : public QuietEnvTest {
protected:
    struct Figures {
        int status = 0;
        double obj = 0.0, bound = 0.0, nodes = 0.0, iters = 0.0, work = 0.0;
        std::vector<double> x;
    };

    void solve_projection(Figures *f) {
        const int n = 450;
        std::vector<double> obj(n, 0.0), lb(n, -10.0), ub(n, 10.0);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "projection", n, obj.data(), lb.data(), ub.data(),
                              nullptr, nullptr),
                  0);
        std::vector<Expr> squares, cols;
        for (int j = 0; j < n; j++) {
            squares.push_back(node(NL_OP_POW, {node(NL_OP_MINUS, {V(j), C(j % 5)}), C(2.0)}));
            cols.push_back(V(j));
        }
        const Expr objective = node(NL_OP_PLUS, squares);
        ASSERT_EQ(KSMsetnlobj(model, int(objective.op.size()), objective.op.data(),
                              objective.data.data(), objective.parent.data()),
                  0);
        const Expr sum = node(NL_OP_PLUS, cols);
        ASSERT_EQ(KSMaddnlconstr(model, int(sum.op.size()), sum.op.data(), sum.data.data(),
                                 sum.parent.data(), '<', 450.0, nullptr),
                  0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMgetintattr(model, "Status", &f->status), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &f->obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &f->bound), 0);
        ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &f->nodes), 0);
        ASSERT_EQ(KSMgetdblattr(model, "IterCount", &f->iters), 0);
        ASSERT_EQ(KSMgetdblattr(model, "Work", &f->work), 0);
        f->x.assign(n, 0.0);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, f->x.data()), 0);
    }
};

TEST_F(InteriorRelaxationBound, ObjBoundIsTheProvenBoundNotThePointObjective) {
    const double optimum = 450.0;
    Figures f;
    ASSERT_NO_FATAL_FAILURE(solve_projection(&f));
    ASSERT_EQ(f.status, KSM_OPTIMAL);
    EXPECT_NEAR(f.obj, optimum, 1e-6 * optimum);
    // The point is feasible and its objective is the one reported.
    double sum = 0.0, value = 0.0;
    for (size_t j = 0; j < f.x.size(); j++) {
        EXPECT_GE(f.x[j], -10.0 - 1e-6) << j;
        EXPECT_LE(f.x[j], 10.0 + 1e-6) << j;
        sum += f.x[j];
        value += (f.x[j] - double(j % 5)) * (f.x[j] - double(j % 5));
    }
    EXPECT_LE(sum, 450.0 + 1e-6 * 450.0);
    EXPECT_NEAR(value, f.obj, 1e-6 * optimum);
    // The bound lies below the optimum itself, not only below ObjVal, and
    // within the search's gap of ObjVal.
    EXPECT_LE(f.bound, optimum + 1e-9 * optimum);
    EXPECT_LE(f.bound, f.obj);
    EXPECT_GE(f.bound, f.obj - 1e-4 * optimum);

    Figures again;
    ASSERT_NO_FATAL_FAILURE(solve_projection(&again));
    EXPECT_EQ(again.status, f.status);
    EXPECT_EQ(again.obj, f.obj);
    EXPECT_EQ(again.bound, f.bound);
    EXPECT_EQ(again.nodes, f.nodes);
    EXPECT_EQ(again.iters, f.iters);
    EXPECT_EQ(again.work, f.work);
}

}  // namespace
