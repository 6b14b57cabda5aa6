// What the tests of the extended-precision simplex through the C interface
// share: the small LPs they solve (L1 and the scaled Hilbert system) and a
// fixture that builds them and reads their solutions back.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "optimize/small_lp.h"
#include "test_env.h"

namespace quad_lp {

using small_lp::INF;
using small_lp::Lp;

// L1: max 3x + 2y; x + y <= 4; x + 3y <= 7; 0 <= x <= 3, y >= 0.
inline Lp l1() {
    Lp lp;
    lp.sense = -1;
    lp.obj = {3, 2};
    lp.lb = {0, 0};
    lp.ub = {3, INF};
    lp.rows = {small_lp::le({{0, 1}, {1, 1}}, 4), small_lp::le({{0, 1}, {1, 3}}, 7)};
    return lp;
}

// '=' rows H x = b with the scaled Hilbert matrix H_ij = 360360 / (i + j - 1)
// of order 8 (its entries are integers), b = H x* for x* = (1, ..., 8), x
// free: an ill-conditioned basis whose solves show the arithmetic.
inline Lp hilbert8(std::vector<double> *x_star) {
    const int k = 8;
    Lp lp;
    lp.obj.assign(k, 1.0);
    lp.lb.assign(k, -INF);
    lp.ub.assign(k, INF);
    x_star->clear();
    for (int j = 0; j < k; j++) x_star->push_back(j + 1);
    for (int i = 0; i < k; i++) {
        std::vector<std::pair<int, double>> terms;
        double b = 0.0;
        for (int j = 0; j < k; j++) {
            const double h = 360360.0 / double(i + j + 1);
            terms.push_back({j, h});
            b += h * (*x_star)[size_t(j)];
        }
        lp.rows.push_back(small_lp::eq(terms, b));
    }
    return lp;
}

class QuadTest : public QuietEnvTest {
protected:
    void build(const Lp &lp) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(small_lp::build(env, lp, &model), 0) << KSMgeterrormsg(env);
        menv = KSMgetenv(model);
    }
    void set(const char *name, int value) { ASSERT_EQ(KSMsetintparam(menv, name, value), 0); }
    void setd(const char *name, double value) {
        ASSERT_EQ(KSMsetdblparam(menv, name, value), 0);
    }
    // Quad 1, the dual simplex, no presolve.
    void extended_dual() {
        set("Quad", 1);
        set("Method", 1);
        set("Presolve", 0);
    }
    std::vector<double> dbl_array(const char *name, int len) {
        std::vector<double> v(size_t(len), NAN);
        EXPECT_EQ(KSMgetdblattrarray(model, name, 0, len, v.data()), 0) << name;
        return v;
    }
    std::vector<int> int_array(const char *name, int len) {
        std::vector<int> v(size_t(len), 99);
        EXPECT_EQ(KSMgetintattrarray(model, name, 0, len, v.data()), 0) << name;
        return v;
    }
    double dbl_attr(const char *name) {
        double v = NAN;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name;
        return v;
    }
    KSMenv *menv = nullptr;
};

}  // namespace quad_lp
