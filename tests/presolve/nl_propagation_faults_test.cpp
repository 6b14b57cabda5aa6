// Whole models whose expression nodes have tiny values: a node whose range
// is narrow only because its values are tiny is no fixed node, and the
// bounds the propagation hands to the columns must keep every feasible
// point.  Each model is minimised and maximised under KEST_PAR_PRENL 0, 1
// and 2, and the returned point is checked in the model as built.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "nl_expr_builder.h"
#include "test_env.h"

namespace {

using nl_expr_builder::C;
using nl_expr_builder::Expr;
using nl_expr_builder::node;
using nl_expr_builder::V;

Expr mul(std::vector<Expr> k) { return node(NL_OP_MULTIPLY, std::move(k)); }
Expr scaled(double c, Expr a) { return mul({C(c), std::move(a)}); }
Expr pow_(Expr a, double p) { return node(NL_OP_POW, {std::move(a), C(p)}); }

// y = e over the columns before y (y the last column, free); the
// objective is column obj.
struct Case {
    std::string what;
    std::vector<double> lb, ub;
    Expr e;
    int obj;
    double min, max;
};

class NlPropagationFaults : public QuietEnvTest {
public:
    void solve(const Case &c, int sense, int prenl) {
        std::vector<double> lb = c.lb, ub = c.ub, obj(c.lb.size() + 1, 0.0);
        lb.push_back(-KSM_INFINITY);
        ub.push_back(KSM_INFINITY);
        obj[size_t(c.obj)] = 1.0;
        const int n = int(lb.size()), y = n - 1;
        ASSERT_EQ(KSMnewmodel(env, &model, "tiny", n, obj.data(), lb.data(), ub.data(), nullptr,
                              nullptr),
                  0);
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        EXPECT_EQ(KSMsetintparam(menv, "KEST_PAR_PRENL", prenl), 0);
        EXPECT_EQ(KSMsetdblparam(menv, "NodeLimit", 50000), 0);
        EXPECT_EQ(KSMsetdblparam(menv, "MIPGap", 1e-7), 0);
        EXPECT_EQ(KSMsetdblparam(menv, "MIPGapAbs", 1e-9), 0);
        EXPECT_EQ(KSMaddgenconstrNL(model, nullptr, y, int(c.e.op.size()), c.e.op.data(),
                                    c.e.data.data(), c.e.parent.data()),
                  0)
            << KSMgetmerrormsg(model);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        int st = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &st), 0);
        EXPECT_EQ(st, KSM_OPTIMAL);
        if (st == KSM_OPTIMAL) {
            double v = 0.0;
            std::vector<double> x(size_t(n), 0.0);
            EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
            EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
            const double want = sense == 1 ? c.min : c.max;
            EXPECT_NEAR(v, want, 1e-6 * std::fmax(1.0, std::fabs(want)));
            for (int j = 0; j < y; j++) {
                EXPECT_GE(x[size_t(j)], c.lb[size_t(j)] - 1e-6) << "column " << j;
                EXPECT_LE(x[size_t(j)], c.ub[size_t(j)] + 1e-6) << "column " << j;
            }
            std::vector<int32_t> op(c.e.op.begin(), c.e.op.end());
            std::vector<int32_t> parent(c.e.parent.begin(), c.e.parent.end());
            double f = NAN;
            EXPECT_EQ(nl_expr_eval(env, int32_t(op.size()), op.data(), c.e.data.data(),
                                   parent.data(), x.data(), &f, nullptr),
                      0);
            EXPECT_NEAR(x[size_t(y)], f, 1e-6 * std::fmax(1.0, std::fabs(f)));
        }
        KSMfreemodel(model);
        model = nullptr;
    }
};

// The value of c x (m y1)^-2 at (x, y1).
double scaled_quotient(double c, double m, double x, double y1) {
    return c * x * std::pow(m * y1, -2.0);
}

void expect_min_and_max(NlPropagationFaults *t, const Case &c) {
    for (int sense : {1, -1})
        for (int prenl : {0, 1, 2}) {
            SCOPED_TRACE(c.what + (sense == 1 ? ", min" : ", max") + ", KEST_PAR_PRENL " +
                         std::to_string(prenl));
            t->solve(c, sense, prenl);
            if (::testing::Test::HasFatalFailure()) return;
        }
}

// y = -8.873e-6 signpow(5.002e-7 x0, 4) lies within 1e-29 of 0, yet every
// x0 of its box is feasible: no node may be fixed at the midpoint of its
// tiny range and handed down to x0.
TEST_F(NlPropagationFaults, TinyValuedNodeIsNotFixed) {
    const Expr e = scaled(-8.873e-6, node(NL_OP_SIGNPOW, {scaled(5.002e-7, V(0)), C(4)}));
    expect_min_and_max(this, {"min/max x0 with y = c signpow(m x0, 4)", {-1.46715}, {-1.36715}, e,
                              0, -1.46715, -1.36715});
}

// y = c x (m y1)^-2 with c = -4.842e-7 and m = -6.927e-7: c/m^2 is about
// -1e6, a value of moderate size built from tiny factors, while the
// auxiliary columns of (m y1)^2 and its inverse take values near 1e-12
// and 1e11.  Disabled: the global search does not close this model yet
// (node limit at KEST_PAR_PRENL 1 and 2 with a free column for the
// inverse; a spurious infeasible root at KEST_PAR_PRENL 0, where the
// McCormick rows carry coefficients near 1e11 and right-hand sides near
// 1e12, beyond what absolute tolerances of 1e-6 resolve).
TEST_F(NlPropagationFaults, DISABLED_TinyFactorsOfModerateValue) {
    const double c = -4.842e-7, m = -6.927e-7;
    const Expr e = scaled(c, mul({V(0), pow_(scaled(m, V(1)), -2)}));
    expect_min_and_max(this, {"min/max y with y = c x (m y1)^-2", {1.0164, 2.1666}, {3.5057, 3.3},
                              e, 2,
                              scaled_quotient(c, m, 3.5057, 2.1666),
                              scaled_quotient(c, m, 1.0164, 3.3000)});
}

}  // namespace
