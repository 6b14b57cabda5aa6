// A search on product-term rows built through KSMaddqconstr under
// NonConvex 2, on one and four threads: the optimum of enumerating its
// integer column, a feasible point, the bound on the right side, and the
// same figures when repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "test_env.h"

namespace {

// max 3x + 2y + 2.5z + w s.t. z*x + y <= 6, x + 2y <= 9, x*w <= 2 + y/2
// (both rows with products, the second of two continuous columns), z
// integer in [0, 3], x, y in [0, 5], w in [0, 2].  The root's McCormick
// rows of z*x are far from the row, and exact only once z's domain is a
// point, so the node LPs must follow the bounds (the optimum has z = 1,
// inside its domain); x*w needs spatial splits.
struct ProductMip {
    int rc = 0;
    MipRunFigures figures;
    std::vector<double> x;
};

void build_product_mip(KSMenv *env, KSMmodel **out) {
    double obj[4] = {3, 2, 2.5, 1};
    double lb[4] = {0, 0, 0, 0}, ub[4] = {5, 5, 3, 2};
    char types[4] = {'C', 'C', 'I', 'C'};
    ASSERT_EQ(KSMnewmodel(env, out, "product_mip", 4, obj, lb, ub, types, nullptr), 0);
    KSMmodel *m = *out;
    ASSERT_EQ(KSMsetintattr(m, "ModelSense", -1), 0);
    int lind[2] = {0, 1};
    double lval[2] = {1, 2};
    ASSERT_EQ(KSMaddconstr(m, 2, lind, lval, '<', 9.0, nullptr), 0);
    int ly = 1;
    double one = 1.0, half = -0.5;
    int qr = 2, qc = 0;
    ASSERT_EQ(KSMaddqconstr(m, 1, &ly, &one, 1, &qr, &qc, &one, '<', 6.0, nullptr), 0);
    int qr2 = 0, qc2 = 3;
    ASSERT_EQ(KSMaddqconstr(m, 1, &ly, &half, 1, &qr2, &qc2, &one, '<', 2.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
}

// The optimum by enumerating z: for fixed z and x the best y is the
// largest feasible one and the best w = min(2, (2 + y/2) / x); along x the
// objective is linear or convex between the breakpoints of these minima,
// so the breakpoints (with a grid beside them) give each z's optimum.
double enumerated_optimum() {
    double best = -1e100;
    auto value = [&](int z, double x) {
        if (x < 0.0 || x > 5.0) return;
        const double y = std::min({5.0, 6.0 - z * x, (9.0 - x) / 2.0});
        if (y < 0.0) return;
        const double w = x > 0.0 ? std::min(2.0, (2.0 + y / 2.0) / x) : 2.0;
        best = std::max(best, 3 * x + 2 * y + 2.5 * z + w);
    };
    for (int z = 0; z <= 3; z++) {
        for (int k = 0; k <= 1000; k++) value(z, 5.0 * k / 1000);
        if (z > 0) {
            value(z, 1.0 / z);                // 6 - z x = 5
            value(z, 2.5 / (1.0 + z / 4.0));  // w = 2 on y = 6 - z x
        }
        if (2 * z - 1 > 0) value(z, 3.0 / (2 * z - 1));  // 6 - z x = (9 - x) / 2
        value(z, 17.0 / 9.0);                            // w = 2 on y = (9 - x) / 2
        value(z, 2.25);                                  // w = 2 on y = 5
    }
    return best;
}

void run_product_mip(KSMenv *env, int threads, ProductMip *out) {
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(build_product_mip(env, &model));
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "NonConvex", 2), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", threads), 0);
    ASSERT_EQ(KSMsetdblparam(menv, "MIPGap", 1e-9), 0);
    out->rc = KSMoptimize(model);
    ASSERT_EQ(out->rc, 0) << KSMgeterrormsg(menv);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &out->figures));
    out->x.assign(4, 0.0);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 4, out->x.data()), 0);
    KSMfreemodel(model);
}

class ProductMipSearch : public QuietEnvTest {};

TEST_F(ProductMipSearch, OptimumOfTheEnumerationWithFeasiblePointAndBound) {
    const double expected = enumerated_optimum();
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ProductMip a, b;
        ASSERT_NO_FATAL_FAILURE(run_product_mip(env, threads, &a));
        EXPECT_EQ(a.figures.status, KSM_OPTIMAL);
        EXPECT_NEAR(a.figures.obj_val, expected, 1e-6 * std::max(1.0, std::fabs(expected)));
        // Maximization: the bound lies above the objective.
        EXPECT_GE(a.figures.obj_bound,
                  a.figures.obj_val - 1e-6 * std::max(1.0, std::fabs(a.figures.obj_val)));
        const std::vector<double> &x = a.x;
        const double tol = 1e-6;
        EXPECT_NEAR(x[2], std::round(x[2]), 1e-6);
        for (int j = 0; j < 4; j++) {
            const double ub[4] = {5, 5, 3, 2};
            EXPECT_GE(x[j], -tol);
            EXPECT_LE(x[j], ub[j] + tol);
        }
        EXPECT_LE(x[0] + 2 * x[1], 9 + tol);
        EXPECT_LE(x[2] * x[0] + x[1], 6 + tol);
        EXPECT_LE(x[0] * x[3] - 0.5 * x[1], 2 + tol);
        EXPECT_NEAR(3 * x[0] + 2 * x[1] + 2.5 * x[2] + x[3], a.figures.obj_val, 1e-6);
        ASSERT_NO_FATAL_FAILURE(run_product_mip(env, threads, &b));
        expect_same_run(a.figures, b.figures);
    }
}

}  // namespace
