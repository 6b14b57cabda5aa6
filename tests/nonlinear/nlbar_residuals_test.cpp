// Residuals, point checks and measures of the nonlinear barrier: the
// right-hand side of a small problem by hand, a point within 1.2 epsilon of
// its bound (zero residual, product mu, invalid on the bound), structural
// zeros broken one by one, a problem without complementarity pairs, the
// row scale in max_viol, y at rho in restoration, the proximity term and
// the kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "nlbar_test_problem.h"
#include "nonlinear/nlbar_records.h"
#include "nonlinear/nlbar_residuals.h"

namespace {

using nlbar_test::Problem;
using nlbar_test::Spec;

// v0 >= 1 (lower only), v1 in [0, 4]; row 0: v0 + v1 = 3, row 1: v1 <= 2.
Spec two_by_two() {
    // The entries follow the class order that Spec expects: the lower-only variable before the
    // two-sided one, the equality row before the inequality. The 1e30 stands for a missing upper
    // bound.
    Spec s;
    s.nL = 1;
    s.nLU = 1;
    s.mE = 1;
    s.mI = 1;
    s.lb = {1.0, 0.0};
    s.ub = {1e30, 4.0};
    s.rhs = {3.0, 2.0};
    s.jac = {{0, 0, 1.0}, {0, 1, 1.0}, {1, 1, 1.0}};
    return s;
}

// Only the entries that may be nonzero are written. The slack of row 0 and the zU of v0 keep the
// zeros from the record's creation, and the point checks rely on that.
void set_point(Problem &t) {
    t.x()[0] = 2.0;
    t.x()[1] = 0.5;
    t.s()[1] = 1.0;
    t.y()[0] = -0.5;
    t.y()[1] = 0.25;
    t.zl()[0] = 0.1;
    t.zl()[1] = 0.2;
    t.zu()[1] = 0.3;
    t.it->mu = 0.01;
    t.it->damping = 1e-6;
    t.ev->grad[0] = 1.0;
    t.ev->grad[1] = -1.0;
    // The row values are set by hand and must agree with x: 2.0 + 0.5 and 0.5. A test that moves x
    // without updating them keeps the old values.
    t.ev->c[0] = 2.5;  // v0 + v1
    t.ev->c[1] = 0.5;  // v1
}

// Computes the right-hand side for the point as it stands now, so it must be called again after a
// change. J^T y comes first because nlbar_residuals takes it as input.
std::vector<double> residuals(Problem &t) {
    std::vector<double> jty(size_t(t.pr->n));
    nlbar_jt_mult(t.pr->n, t.ev->jac_count, t.ev->jac_row.data(), t.ev->jac_col.data(),
                  t.ev->jac_val.data(), t.y(), jty.data(), nullptr);
    // The filler 99.0 exposes any entry the routine leaves unwritten, including those that should
    // be zero.
    std::vector<double> rhs(size_t(t.l.rhs_len), 99.0);
    nlbar_residuals(t.pr, t.ev, &t.l, t.it, jty.data(), t.it->primal.data(), t.it->dual.data(),
                    rhs.data(), nullptr);
    return rhs;
}

TEST(NlbarResiduals, RightHandSideOfASmallProblem) {
    Problem t(two_by_two());
    set_point(t);
    const std::vector<double> r = residuals(t);
    const NLBarLayout &l = t.l;
    // J^T y = (-0.5, -0.25).
    EXPECT_DOUBLE_EQ(r[0], 0.1 - (1.0 - 0.5 + 0.0) - 1e-6);
    // The two-sided variable has no damping term, unlike v0 above, which has only a lower bound.
    // The value is 0.2 + 0.95 = 1.15.
    EXPECT_DOUBLE_EQ(r[1], 0.2 - (-1.0 - 0.25 + 0.3));
    EXPECT_DOUBLE_EQ(r[size_t(l.r_primal_off)], 3.0 - 2.5);
    // The slack takes part in the inequality row: 2.0 - 1.5 = 0.5, although the row itself holds.
    EXPECT_DOUBLE_EQ(r[size_t(l.r_primal_off + 1)], 2.0 - (0.5 + 1.0));
    EXPECT_EQ(r[size_t(l.r_slack_off)], 0.0);
    // Complementarity residuals are mu minus the product, here s y = 1.0 * 0.25. The bound
    // residuals below use the distance to the bound in place of s.
    EXPECT_DOUBLE_EQ(r[size_t(l.r_slack_off + 1)], 0.01 - 0.25);
    EXPECT_DOUBLE_EQ(r[size_t(l.r_zl_off)], 0.01 - 0.1 * 1.0);
    EXPECT_DOUBLE_EQ(r[size_t(l.r_zl_off + 1)], 0.01 - 0.2 * 0.5);
    EXPECT_EQ(r[size_t(l.r_zu_off)], 0.0);
    EXPECT_DOUBLE_EQ(r[size_t(l.r_zu_off + 1)], 0.01 - 0.3 * 3.5);
    // Outside restoration the p and n residuals, which fill the rest of the vector, are zero.
    for (int64_t k = l.r_p_off; k < l.rhs_len; k++) EXPECT_EQ(r[size_t(k)], 0.0);
    // The return value is the number of broken conditions, so 0 means a valid point.
    EXPECT_EQ(nlbar_check_point(t.pr, &l, 0, t.it->rho, t.it->primal.data(), t.it->dual.data(),
                                r.data(), nullptr),
              0);

    nlbar_measures(t.pr, &l, t.it->primal.data(), t.it->dual.data(), r.data(), t.ev->c.data(),
                   t.it, nullptr);
    const NLBarMeasures &ms = t.it->measures;
    EXPECT_DOUBLE_EQ(ms.primal_res_inf, 0.5);
    EXPECT_DOUBLE_EQ(ms.primal_inf, 0.5);
    EXPECT_DOUBLE_EQ(ms.max_viol, 0.5);  // |2.5 - 3| on the equality row
    // Products: s y = 0.25, 0.1, 0.1, 1.05 over nL + 2 nLU + 1 = 4 pairs.
    EXPECT_DOUBLE_EQ(ms.compl_avg, (0.25 + 0.1 + 0.1 + 1.05) / 4.0);
    EXPECT_DOUBLE_EQ(ms.compl_max, 1.05);
    EXPECT_DOUBLE_EQ(ms.compl_min, 0.1);
    // The newest residual sits in the last history entry; the one before it still holds its start
    // value after a single call.
    EXPECT_EQ(ms.primal_hist[9], 0.5);
    EXPECT_EQ(ms.primal_hist[8], 1e100);
}

TEST(NlbarResiduals, NearTheBoundAndOnIt) {
    Problem t(two_by_two());
    set_point(t);
    // The sum rounds to the next double above 1, about 2.2e-16 away. That is strictly inside the
    // bound but closer than 1.2 epsilon.
    t.x()[0] = 1.0 + 2e-16;  // within 1.2 eps of lb = 1
    std::vector<double> r = residuals(t);
    EXPECT_EQ(r[size_t(t.l.r_zl_off)], 0.0);
    nlbar_measures(t.pr, &t.l, t.it->primal.data(), t.it->dual.data(), r.data(), t.ev->c.data(),
                   t.it, nullptr);
    EXPECT_DOUBLE_EQ(t.it->measures.compl_min, 0.01);  // the product counts as mu
    // The null dual and right-hand side are left out of the check, so only the primal vector
    // decides the result.
    EXPECT_EQ(nlbar_check_point(t.pr, &t.l, 0, t.it->rho, t.it->primal.data(), nullptr, nullptr,
                                nullptr),
              0);
    t.x()[0] = 1.0;
    EXPECT_EQ(nlbar_check_point(t.pr, &t.l, 0, t.it->rho, t.it->primal.data(), nullptr, nullptr,
                                nullptr),
              1);
}

// Each case changes one entry of a valid point and expects a count of exactly 1, so one fault must
// not be counted twice.
TEST(NlbarResiduals, BrokenStructuralZerosAreCounted) {
    Problem t(two_by_two());
    set_point(t);
    const std::vector<double> good = residuals(t);
    struct Case {
        const char *what;
        int vector;  // 0 primal, 1 dual, 2 rhs
        int64_t index;
        double value;
    };
    const NLBarLayout &l = t.l;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"slack on an equality row", 0, l.s_off, 0.5},
        {"slack at zero on an inequality row", 0, l.s_off + 1, 0.0},
        {"p in the normal phase", 0, l.p_off + 1, 0.1},
        {"x above its upper bound", 0, l.x_off + 1, 5.0},
        {"NaN in the primal vector", 0, l.x_off, nan},
        {"zero y on an inequality row", 1, l.y_off + 1, 0.0},
        {"zU on a lower-only variable", 1, l.zu_off, 0.1},
        {"negative zL", 1, l.zl_off + 1, -0.1},
        {"slack residual on an equality row", 2, l.r_slack_off, 1.0},
        {"upper residual of a lower-only variable", 2, l.r_zu_off, 1.0},
        {"p residual in the normal phase", 2, l.r_p_off, 1.0},
        {"infinite dual residual", 2, l.r_dual_off, HUGE_VAL},
    };
    for (const Case &c : cases) {
        // Fresh copies for every case keep an earlier change from adding to the count.
        std::vector<double> primal(t.it->primal.data(), t.it->primal.data() + l.primal_len);
        std::vector<double> dual(t.it->dual.data(), t.it->dual.data() + l.dual_len);
        std::vector<double> rhs = good;
        std::vector<double> *v = c.vector == 0 ? &primal : c.vector == 1 ? &dual : &rhs;
        (*v)[size_t(c.index)] = c.value;
        EXPECT_EQ(nlbar_check_point(t.pr, &l, 0, t.it->rho, primal.data(), dual.data(), rhs.data(),
                                    nullptr),
                  1)
            << c.what;
    }
}

// Two free variables and one equality row give no complementarity pairs, so there is nothing to
// average and no count to divide by.
TEST(NlbarResiduals, NoPairsKeepTheAverage) {
    Spec s;
    s.nF = 2;
    s.mE = 1;
    s.lb = {-1e30, -1e30};
    s.ub = {1e30, 1e30};
    s.rhs = {1.0};
    s.jac = {{0, 0, 1.0}};
    Problem t(s);
    t.ev->c[0] = 1.0;
    const std::vector<double> r = residuals(t);
    // The 7.0 is a marker: it must survive the call, while the maximum and minimum are reset to
    // the values of an empty set.
    t.it->measures.compl_avg = 7.0;
    nlbar_measures(t.pr, &t.l, t.it->primal.data(), t.it->dual.data(), r.data(), t.ev->c.data(),
                   t.it, nullptr);
    EXPECT_EQ(t.it->measures.compl_avg, 7.0);
    EXPECT_EQ(t.it->measures.compl_max, 0.0);
    EXPECT_EQ(t.it->measures.compl_min, 1e100);
}

TEST(NlbarResiduals, RowScaleGivesViolationInModelUnits) {
    Problem t(two_by_two());
    set_point(t);
    // The scale array is allocated on the problem's own environment, and both entries are filled
    // before nlbar_measures reads them.
    ASSERT_EQ(t.pr->row_scale.reserve(t.env(), 2), 0);
    t.pr->row_scale[0] = 0.5;
    t.pr->row_scale[1] = 1.0;
    const std::vector<double> r = residuals(t);
    nlbar_measures(t.pr, &t.l, t.it->primal.data(), t.it->dual.data(), r.data(), t.ev->c.data(),
                   t.it, nullptr);
    // Dividing by the row scale undoes it: 0.5 / 0.5 = 1.0. Row 1 is satisfied and adds nothing.
    EXPECT_DOUBLE_EQ(t.it->measures.max_viol, 1.0);    // 0.5 scaled by 0.5
    EXPECT_DOUBLE_EQ(t.it->measures.primal_inf, 0.5);  // scaled units
}

TEST(NlbarResiduals, RestorationAtRho) {
    Problem t(two_by_two());
    set_point(t);
    // Mode 1 makes the p and n entries part of the point, so they need positive values where they
    // are in use. The n of the inequality row stays zero.
    t.it->mode = 1;
    t.it->rho = 10.0;
    t.p()[0] = 0.2;
    t.p()[1] = 0.3;
    t.nn()[0] = 0.4;
    const std::vector<double> ok = residuals(t);
    // The multiplier of p is rho - y and that of n is rho + y. With y = 0.25 and -0.5 they are
    // 9.75 and 9.5.
    EXPECT_DOUBLE_EQ(ok[size_t(t.l.r_p_off + 1)], 0.01 - 0.3 * (10.0 - 0.25));
    EXPECT_DOUBLE_EQ(ok[size_t(t.l.r_n_off)], 0.01 - 0.4 * (10.0 - 0.5));
    EXPECT_EQ(nlbar_check_point(t.pr, &t.l, 1, 10.0, t.it->primal.data(), t.it->dual.data(),
                                ok.data(), nullptr),
              0);
    // With y equal to rho the multiplier of p vanishes. The plain formula would leave mu = 0.01,
    // but the residual is set to 0 and the point check counts the entry as broken.
    t.y()[1] = 10.0;
    const std::vector<double> r = residuals(t);
    EXPECT_EQ(r[size_t(t.l.r_p_off + 1)], 0.0);
    EXPECT_EQ(nlbar_check_point(t.pr, &t.l, 1, 10.0, nullptr, t.it->dual.data(), nullptr,
                                nullptr),
              1);
}

TEST(NlbarResiduals, ProximityAndKernels) {
    Spec s;
    s.nF = 3;
    // One of the three free variables is defined, and it is the last one.
    s.nDef = 1;
    s.mE = 1;
    s.lb = {-1e30, -1e30, -1e30};
    s.ub = {1e30, 1e30, 1e30};
    s.rhs = {0.0};
    Problem t(s);
    t.it->resto.zeta = 0.5;
    // The third variable lies 97 from its reference point, so including it would change the sum
    // visibly. The other two give 1 and 0.25 * 4, hence 0.25 * 2 = 0.5.
    const double xr[3] = {1.0, 2.0, 3.0}, w[3] = {1.0, 0.25, 1.0}, x[3] = {2.0, 0.0, 100.0};
    for (int j = 0; j < 3; j++) {
        t.it->resto.ref_point[j] = xr[j];
        t.it->resto.ref_weight[j] = w[j];
        t.x()[j] = x[j];
    }
    // The defined variable (the last) takes no part.
    EXPECT_DOUBLE_EQ(nlbar_proximity_value(t.pr, t.it, t.it->primal.data(), nullptr),
                     0.5 * 0.5 * (1.0 + 0.25 * 4.0));

    const int32_t rows[3] = {0, 1, 1}, cols[3] = {0, 0, 1};
    const double vals[3] = {2.0, 3.0, 4.0}, v[2] = {1.0, -1.0};
    // The nonzero start values show that the products overwrite out and do not add to it.
    double out[2] = {9.0, 9.0};
    // The off-diagonal entry 3 is stored once and applied on both sides: 2 - 3 and 3 - 4 both give
    // -1.
    nlbar_sym_mult(2, 3, rows, cols, vals, v, out, nullptr);  // [[2, 3], [3, 4]]
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(out[1], -1.0);
    // The same triplets are now a plain matrix with no mirrored entry, so the second result is 4 *
    // -1 = -4.
    nlbar_jt_mult(2, 3, rows, cols, vals, v, out, nullptr);  // J = [[2, 0], [3, 4]]
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(out[1], -4.0);

    const double e[3] = {3.0, -4.0, 0.0};
    EXPECT_EQ(vector_norm(3, e, 1), 7.0);
    EXPECT_EQ(vector_norm(3, e, 2), 5.0);
    // An order of 1e100 selects the largest absolute entry. The unsupported order 3 and an empty
    // vector both give 0.
    EXPECT_EQ(vector_norm(3, e, 1e100), 4.0);
    EXPECT_EQ(vector_norm(3, e, 3), 0.0);
    EXPECT_EQ(vector_norm(0, e, 2), 0.0);
}

}  // namespace
