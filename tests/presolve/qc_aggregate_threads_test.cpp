// The presolved model of quadratic models whose equality constraints the
// aggregation and the product substitution rewrite is the same under
// Threads 1 and 8, for every KEST_PAR_QCAGG value and both optimality
// targets: dimensions, bounds, objective, rows and quadratic constraints
// compared entry by entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

// A model with defining product constraints (x_k - y_k z_k = 0 in rows),
// equality quadratic rows through free columns and a convex constraint;
// k copies so that the passes have something to order.
KSMmodel *build(KSMenv *env, int copies) {
    KSMmodel *model = nullptr;
    EXPECT_EQ(0, KSMnewmodel(env, &model, "det", 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    for (int k = 0; k < copies; k++) {
        // x, y, z, u, w: x - y z = 0, u + y^2 - 2 w = 1 (u free),
        // x + u + w <= 10 + k, y^2 + z^2 <= 8.
        const int b = 5 * k;
        double obj[5] = {-1.0, 0.1 * k, 0.0, 1.0, 0.5};
        double lb[5] = {0, 0, 0, -INF, 0}, ub[5] = {20, 2, 3, INF, 4};
        EXPECT_EQ(0, KSMaddvars(model, 5, 0, nullptr, nullptr, nullptr, obj, lb, ub, nullptr, nullptr));
        int r1[3] = {b, b + 3, b + 4};
        double v1[3] = {1, 1, 1};
        EXPECT_EQ(0, KSMaddconstr(model, 3, r1, v1, '<', 10.0 + k, nullptr));
        int li[1] = {b}, q1[1] = {b + 1}, q2[1] = {b + 2};
        double lv[1] = {1}, qv[1] = {-1};
        EXPECT_EQ(0, KSMaddqconstr(model, 1, li, lv, 1, q1, q2, qv, '=', 0.0, nullptr));
        int li2[2] = {b + 3, b + 4}, s1[1] = {b + 1};
        double lv2[2] = {1, -2}, sv[1] = {1};
        EXPECT_EQ(0, KSMaddqconstr(model, 2, li2, lv2, 1, s1, s1, sv, '=', 1.0, nullptr));
        int c1[2] = {b + 1, b + 2};
        double cv[2] = {1, 1};
        EXPECT_EQ(0, KSMaddqconstr(model, 0, nullptr, nullptr, 2, c1, c1, cv, '<', 8.0, nullptr));
    }
    EXPECT_EQ(0, KSMupdatemodel(model));
    return model;
}

// Everything of a presolved model that the passes decide, as text.
std::string describe(KSMmodel *pre) {
    std::string s;
    const ModelData *d = pre->data;
    auto num = [&s](double v) { s += std::to_string(v) + " "; };
    s += "vars " + std::to_string(d->num_vars) + " rows " + std::to_string(d->num_constrs) +
         " qcs " + std::to_string(d->num_qconstrs) + " qnz " + std::to_string(d->num_qnzs) + "\n";
    for (int j = 0; j < d->num_vars; j++) {
        num(d->lin.lb[j]);
        num(d->lin.ub[j]);
        num(d->lin.obj[j]);
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++) {
            s += std::to_string(d->matrix.row_ind[k]) + ":";
            num(d->matrix.coef[k]);
        }
        s += "\n";
    }
    for (int64_t k = 0; k < d->num_qnzs; k++) {
        s += std::to_string(d->quad.q_row[k]) + "," + std::to_string(d->quad.q_col[k]) + ":";
        num(d->quad.q_val[k]);
    }
    for (int q = 0; q < d->num_qconstrs; q++) {
        s += std::string("\nqc ") + d->quad.qc_sense[q] + " ";
        num(d->quad.qc_rhs[q]);
        for (int p = d->quad.qc_lbeg[q]; p < d->quad.qc_lbeg[q + 1]; p++) {
            s += std::to_string(d->quad.qc_lind[p]) + ":";
            num(d->quad.qc_lval[p]);
        }
        for (int p = d->quad.qc_qbeg[q]; p < d->quad.qc_qbeg[q + 1]; p++) {
            s += std::to_string(d->quad.qc_qrow[p]) + "," + std::to_string(d->quad.qc_qcol[p]) + ":";
            num(d->quad.qc_qval[p]);
        }
    }
    return s;
}

TEST(QcAggregateThreads, PresolvedModelIndependentOfThreads) {
    for (const int target : {-1, 1}) {
        for (const int value : {0, 1, 2, 3}) {
            SCOPED_TRACE("OptimalityTarget " + std::to_string(target) + ", KEST_PAR_QCAGG " +
                         std::to_string(value));
            std::string seen[2];
            for (int t = 0; t < 2; t++) {
                KSMenv *env = nullptr;
                ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, t == 0 ? 1 : 8));
                KSMmodel *model = build(env, 6);
                KSMenv *menv = KSMgetenv(model);
                ASSERT_EQ(0, KSMsetintparam(menv, "KEST_PAR_QCAGG", value));
                ASSERT_EQ(0, KSMsetintparam(menv, "OptimalityTarget", target));
                KSMmodel *pre = nullptr;
                ASSERT_EQ(0, KSMpresolvemodel(model, &pre)) << KSMgeterrormsg(env);
                ASSERT_NE(nullptr, pre);
                seen[t] = describe(pre);
                KSMfreemodel(pre);
                KSMfreemodel(model);
                KSMfreeenv(env);
            }
            EXPECT_EQ(seen[0], seen[1]);
        }
    }
}

}  // namespace
