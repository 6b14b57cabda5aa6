// Parallel quadratic constraints on small hand-made working models: the
// keys, scales and comparators of whole constraints and of their quadratic
// parts, the merge of two parallel constraints, and the rewrite of classes
// whose quadratic parts agree up to a factor (substitution through a short
// equality, or one new column per group), with its allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/parallel/parallel_objects.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Qc {
    std::vector<std::pair<int32_t, double>> lin;  // sorted by column
    std::vector<std::tuple<int32_t, int32_t, double>> quad;  // sorted by (col1, col2)
    char sense;
    double rhs;
};

// q(x) = x0^2 + x0 x1 times a factor.
std::vector<std::tuple<int32_t, int32_t, double>> q_times(double f) {
    return {{0, 0, f}, {0, 1, f}};
}

class ParallelQconstrsTest : public ::testing::Test {
protected:
    void SetUp() override { env.get()->pv.FeasibilityTol = 1e-6; }
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    void build(int32_t ncols, const std::vector<Qc> &qcs) {
        presolve_model_free(env.get(), &pm);
        Env *e = env.get();
        pm = presolve_test::make_model(e, 0, ncols);
        ASSERT_NE(pm, nullptr);
        for (int32_t j = 0; j < ncols; j++) pm->col_lb[j] = -INF;
        ASSERT_EQ(0, presolve_reserve_qconstrs(e, pm, int32_t(qcs.size())));
        for (size_t q = 0; q < qcs.size(); q++) {
            std::vector<int32_t> lc, c1, c2;
            std::vector<double> lv, qv;
            for (auto [j, a] : qcs[q].lin) {
                lc.push_back(j);
                lv.push_back(a);
            }
            for (auto [i, j, v] : qcs[q].quad) {
                c1.push_back(i);
                c2.push_back(j);
                qv.push_back(v);
            }
            ASSERT_EQ(0, presolve_qconstr_add_terms(e, pm, int32_t(q), int32_t(lc.size()),
                                                    lc.data(), lv.data(), int32_t(c1.size()),
                                                    c1.data(), c2.data(), qv.data()));
            pm->qc.sense[q] = qcs[q].sense;
            pm->qc.rhs[q] = qcs[q].rhs;
        }
    }

    int32_t nlin(int32_t q) const { return pm->qc.lin_end[q] - pm->qc.lin_begin[q]; }
    int32_t nquad(int32_t q) const { return pm->qc.quad_end[q] - pm->qc.quad_begin[q]; }
    double lin_coef(int32_t q, int32_t col) const {
        double v = 0.0;
        for (int32_t k = pm->qc.lin_begin[q]; k < pm->qc.lin_end[q]; k++)
            if (pm->qc.lin_col[k] == col) v += pm->qc.lin_val[k];
        return v;
    }

    int merge(int32_t a, int32_t b) {
        double sa = 0, sb = 0;
        parallel_qc_value_key(pm, a, &sa);
        parallel_qc_value_key(pm, b, &sb);
        return parallel_qcs_merge(pm, env.get(), a, b, sa, sb, PARALLEL_MODE_QCONSTRS);
    }
    // One class of all constraints, with their quadratic-part scales.
    int share_all(int32_t *count) {
        const int32_t n = pm->qc.count;
        list.resize(n);
        scales.resize(n);
        for (int32_t q = 0; q < n; q++) {
            list[q] = q;
            parallel_qpart_value_key(pm, q, &scales[q]);
        }
        starts = {0, n};
        return presolve_shared_qparts(env.get(), pm, starts.data(), list.data(), scales.data(),
                                      1, count);
    }

    BudgetEnv env;
    PresolveModel *pm = nullptr;
    std::vector<int32_t> list, starts;
    std::vector<double> scales;
};

TEST_F(ParallelQconstrsTest, KeysAndScales) {
    ASSERT_NO_FATAL_FAILURE(build(3, {{{{2, 0.5}}, {{0, 0, 2}, {0, 1, -3}}, '<', 1},
                                      {{}, {{0, 0, 1}, {1, 1, 1}}, '<', 1},
                                      {{}, {{0, 1, 2}}, '<', 1},
                                      {{{1, 1}}, {}, '<', 1}}));
    const double w00 = 1.0 / 1.25, w01s = 1.0 / (1 + 1.25), w11s = 1.0 / (1 + 1.25 + 4095);
    EXPECT_DOUBLE_EQ(w00 + w01s + 1.0 / 3, parallel_qc_support_key(pm, 0));
    EXPECT_DOUBLE_EQ(w00 + w01s, parallel_qpart_support_key(pm, 0));
    // Whole constraint: smallest magnitude 0.5 (linear), sign of the last
    // quadratic term (negative); the quadratic part alone: smallest 2.
    double s = 0;
    const double v = parallel_qc_value_key(pm, 0, &s);
    EXPECT_DOUBLE_EQ(-0.5, s);
    EXPECT_DOUBLE_EQ((2.0 / 1.25 + 3.0 / 2.25 + 0.5 / 3) / 0.5, v);
    parallel_qpart_value_key(pm, 0, &s);
    EXPECT_DOUBLE_EQ(-2.0, s);
    // x0^2 + x1^2 and 2 x0 x1 touch the same columns but not the same
    // pairs: their support keys differ.
    EXPECT_DOUBLE_EQ(w00 + w11s, parallel_qpart_support_key(pm, 1));
    EXPECT_NE(parallel_qpart_support_key(pm, 1), parallel_qpart_support_key(pm, 2));
    // No quadratic terms: key 0 and the scale of none.
    EXPECT_EQ(0.0, parallel_qpart_value_key(pm, 3, &s));
    EXPECT_EQ(1e100, s);
    parallel_qc_value_key(pm, 3, &s);
    EXPECT_EQ(1.0, s);
}

TEST_F(ParallelQconstrsTest, Comparators) {
    struct Case {
        const char *what;
        Qc a, b;
        int qpart;  // parallel_qpart_compare(a, b)
        int whole;  // parallel_qc_compare(a, b)
    };
    const std::vector<Case> cases = {
        {"proportional", {{{2, 1}}, q_times(1), '<', 0}, {{{2, 2}}, q_times(2), '<', 0}, 0, 0},
        {"opposite factors", {{{2, 1}}, q_times(1), '<', 0}, {{{2, -3}}, q_times(-3), '<', 0},
         0, 0},
        {"more quadratic terms", {{}, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, '<', 0},
         {{}, q_times(1), '<', 0}, 1, 1},
        {"more linear terms decide first", {{{2, 1}}, q_times(1), '<', 0},
         {{{1, 1}, {2, 1}}, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, '<', 0}, -1, -1},
        {"the highest pair differs", {{}, {{0, 0, 1}, {0, 1, 3}}, '<', 0},
         {{}, {{0, 0, 1}, {0, 1, 2}}, '<', 0}, 1, 1},
        {"other pairs", {{}, {{0, 0, 1}, {1, 1, 1}}, '<', 0}, {{}, {{0, 0, 1}, {0, 1, 1}}, '<', 0},
         1, 1},
        {"linear parts differ", {{{2, 1}}, q_times(1), '<', 0}, {{{1, 1}}, q_times(1), '<', 0},
         0, 1},
        {"within the tolerance", {{}, {{0, 0, 1}, {0, 1, 1 + 1e-12}}, '<', 0},
         {{}, q_times(1), '<', 0}, 0, 0},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(build(3, {c.a, c.b}));
        double pa = 0, pb = 0, wa = 0, wb = 0;
        parallel_qpart_value_key(pm, 0, &pa);
        parallel_qpart_value_key(pm, 1, &pb);
        parallel_qc_value_key(pm, 0, &wa);
        parallel_qc_value_key(pm, 1, &wb);
        EXPECT_EQ(c.qpart, parallel_qpart_compare(pm, 0, 1, pa, pb)) << c.what;
        EXPECT_EQ(-c.qpart, parallel_qpart_compare(pm, 1, 0, pb, pa)) << c.what;
        EXPECT_EQ(c.whole, parallel_qc_compare(pm, 0, 1, wa, wb)) << c.what;
        EXPECT_EQ(-c.whole, parallel_qc_compare(pm, 1, 0, wb, wa)) << c.what;
    }
}

TEST_F(ParallelQconstrsTest, Merges) {
    enum Outcome { NOTHING, REMOVE_0, REMOVE_1, EQUALITY_0, EQUALITY_1, INFEASIBLE };
    struct Case {
        const char *what;
        Qc a, b;
        Outcome outcome;
        double rhs;  // the right-hand side of the equality made
    };
    const std::vector<Case> cases = {
        {"two upper bounds: the tighter stays", {{{2, 1}}, q_times(1), '<', 4},
         {{{2, 2}}, q_times(2), '<', 6}, REMOVE_0, 0},
        {"two upper bounds: the first is tighter", {{{2, 1}}, q_times(1), '<', 2},
         {{{2, 2}}, q_times(2), '<', 6}, REMOVE_1, 0},
        {"two lower bounds", {{}, q_times(-1), '<', -3}, {{}, q_times(-2), '<', -8}, REMOVE_0, 0},
        {"opposite bounds meet", {{}, q_times(1), '<', 4}, {{}, q_times(-1), '<', -4},
         EQUALITY_0, 4},
        {"opposite bounds meet, lower first", {{}, q_times(-2), '<', -8},
         {{}, q_times(1), '<', 4}, EQUALITY_0, -8},
        {"opposite bounds leave a range", {{}, q_times(1), '<', 4}, {{}, q_times(-1), '<', -3},
         NOTHING, 0},
        {"opposite bounds cross", {{}, q_times(1), '<', 4}, {{}, q_times(-1), '<', -5},
         INFEASIBLE, 0},
        {"equality implies the inequality", {{}, q_times(2), '<', 9}, {{}, q_times(1), '=', 4},
         REMOVE_0, 0},
        {"equality against the inequality", {{}, q_times(1), '=', 4}, {{}, q_times(2), '<', 7},
         INFEASIBLE, 0},
        {"equal equalities", {{}, q_times(1), '=', 4}, {{}, q_times(2), '=', 8}, REMOVE_1, 0},
        {"different equalities", {{}, q_times(1), '=', 4}, {{}, q_times(2), '=', 9}, INFEASIBLE,
         0},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(build(3, {c.a, c.b}));
        const int rc = merge(0, 1);
        if (c.outcome == INFEASIBLE) {
            EXPECT_EQ(3, rc) << c.what;
            EXPECT_EQ(0, pm->counts.qconstrs_removed) << c.what;
            continue;
        }
        ASSERT_EQ(0, rc) << c.what;
        const int removed = c.outcome == REMOVE_0 ? 0 : c.outcome == NOTHING ? -1 : 1;
        EXPECT_EQ(removed >= 0 ? 1 : 0, pm->counts.qconstrs_removed) << c.what;
        for (int q = 0; q < 2; q++) {
            EXPECT_EQ(q == removed ? 0 : 2, nquad(q)) << c.what << " constraint " << q;
            if (q == removed) {
                EXPECT_EQ(0, nlin(q)) << c.what;
                EXPECT_EQ(0.0, pm->qc.rhs[q]) << c.what;
            }
        }
        if (c.outcome == EQUALITY_0) {
            EXPECT_EQ('=', pm->qc.sense[0]) << c.what;
            EXPECT_DOUBLE_EQ(c.rhs, pm->qc.rhs[0]) << c.what;
        }
        // A removed constraint takes no part in later merges.
        if (removed >= 0) {
            EXPECT_EQ(0, merge(0, 1)) << c.what;
        }
    }
    ASSERT_NO_FATAL_FAILURE(build(3, {{{}, q_times(1), '<', 4}, {{}, q_times(2), '<', 6}}));
    EXPECT_EQ(0, parallel_qcs_merge(pm, env.get(), 0, 1, 1.0, 2e13, PARALLEL_MODE_QCONSTRS));
    EXPECT_EQ(0, pm->counts.qconstrs_removed);
}

TEST_F(ParallelQconstrsTest, SharedPartSubstitutedThroughShortEquality) {
    // q + x2 = 3 and 2 q + x3 <= 7: the second becomes -2 x2 + x3 <= 1.
    ASSERT_NO_FATAL_FAILURE(
        build(4, {{{{2, 1}}, q_times(1), '=', 3}, {{{3, 1}}, q_times(2), '<', 7}}));
    int32_t count = -1;
    ASSERT_EQ(0, share_all(&count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(2, nquad(0));
    EXPECT_EQ(3.0, pm->qc.rhs[0]);
    EXPECT_EQ(0, nquad(1));
    EXPECT_EQ(2, nlin(1));
    EXPECT_DOUBLE_EQ(-2.0, lin_coef(1, 2));
    EXPECT_DOUBLE_EQ(1.0, lin_coef(1, 3));
    EXPECT_DOUBLE_EQ(1.0, pm->qc.rhs[1]);
    EXPECT_EQ(4, pm->num_cols);
    EXPECT_EQ(2, pm->qc.count);
}

TEST_F(ParallelQconstrsTest, SubstitutionCancelsCommonTerms) {
    // q + x2 = 3 and 2 q + 2 x2 + x3 <= 7: x2 cancels, x3 <= 1 remains.
    ASSERT_NO_FATAL_FAILURE(
        build(4, {{{{2, 1}}, q_times(1), '=', 3}, {{{2, 2}, {3, 1}}, q_times(2), '<', 7}}));
    int32_t count = 0;
    ASSERT_EQ(0, share_all(&count));
    EXPECT_EQ(1, nlin(1));
    EXPECT_DOUBLE_EQ(1.0, lin_coef(1, 3));
    EXPECT_DOUBLE_EQ(1.0, pm->qc.rhs[1]);
}

TEST_F(ParallelQconstrsTest, SharedPartBecomesOneColumnPerSide) {
    // q <= 4, 2 q + x2 <= 6 and -q <= 1: the first two share one column y
    // (base the one of scale 2): q - y <= 0, and they carry 1 y and 2 y;
    // the third has no partner of its sign and keeps its quadratic part.
    ASSERT_NO_FATAL_FAILURE(build(3, {{{}, q_times(1), '<', 4},
                                      {{{2, 1}}, q_times(2), '<', 6},
                                      {{}, q_times(-1), '<', 1}}));
    int32_t count = 0;
    ASSERT_EQ(0, share_all(&count));
    EXPECT_EQ(2, count);
    ASSERT_EQ(4, pm->num_cols);
    ASSERT_EQ(4, pm->qc.count);
    const int32_t y = 3, def = 3;
    EXPECT_EQ(-INF, pm->col_lb[y]);
    EXPECT_EQ(INF, pm->col_ub[y]);
    EXPECT_NE(0u, pm->col_flags[y] & COLFLAG_QC_LIN);
    EXPECT_EQ(0, nquad(0));
    EXPECT_DOUBLE_EQ(1.0, lin_coef(0, y));
    EXPECT_EQ(0, nquad(1));
    EXPECT_DOUBLE_EQ(2.0, lin_coef(1, y));
    EXPECT_DOUBLE_EQ(1.0, lin_coef(1, 2));
    EXPECT_EQ(2, nquad(2));
    EXPECT_EQ(0.0, lin_coef(2, y));
    // The defining constraint: q(x) - y <= 0 with q's own coefficients.
    EXPECT_EQ('<', pm->qc.sense[def]);
    EXPECT_EQ(0.0, pm->qc.rhs[def]);
    EXPECT_DOUBLE_EQ(-1.0, lin_coef(def, y));
    ASSERT_EQ(2, nquad(def));
    for (int32_t k = pm->qc.quad_begin[def]; k < pm->qc.quad_end[def]; k++)
        EXPECT_DOUBLE_EQ(1.0, pm->qc.quad_val[k]);
}

TEST_F(ParallelQconstrsTest, LongEqualityDefinesTheColumn) {
    // An equality with six linear terms is not substituted: it becomes the
    // base of one group whose members carry their signed scales.
    Qc eq{{{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}, q_times(2), '=', 5};
    ASSERT_NO_FATAL_FAILURE(build(8, {eq, {{}, q_times(-1), '<', 1}, {{}, q_times(1e5), '<', 1}}));
    int32_t count = 0;
    ASSERT_EQ(0, share_all(&count));
    EXPECT_EQ(2, count);
    const int32_t y = 8, def = 3;
    EXPECT_EQ('=', pm->qc.sense[def]);
    EXPECT_DOUBLE_EQ(2.0, lin_coef(0, y));
    EXPECT_EQ(7, nlin(0));
    EXPECT_DOUBLE_EQ(-1.0, lin_coef(1, y));
    // Scale ratio 5e4 beyond the limit: left alone.
    EXPECT_EQ(2, nquad(2));
    EXPECT_EQ(0.0, lin_coef(2, y));
    for (int32_t k = pm->qc.quad_begin[def]; k < pm->qc.quad_end[def]; k++)
        EXPECT_DOUBLE_EQ(1.0, pm->qc.quad_val[k]);
}

TEST_F(ParallelQconstrsTest, NothingToShare) {
    // A lone member per sign, and a class of one.
    ASSERT_NO_FATAL_FAILURE(build(3, {{{}, q_times(1), '<', 4}, {{}, q_times(-1), '<', 1}}));
    int32_t count = -1;
    ASSERT_EQ(0, share_all(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(3, pm->num_cols);
    EXPECT_EQ(2, pm->qc.count);
    starts = {0, 1, 2};
    ASSERT_EQ(0, presolve_shared_qparts(env.get(), pm, starts.data(), list.data(),
                                        scales.data(), 2, &count));
    EXPECT_EQ(0, count);
}

TEST_F(ParallelQconstrsTest, SharingSurvivesAllocationFailures) {
    // Every failure returns 10001 and leaves each member either as it was
    // or fully rewritten, the count saying how many were.
    const std::vector<Qc> model = {{{{2, 1}}, q_times(1), '=', 3},
                                   {{{3, 1}}, q_times(2), '<', 7},
                                   {{}, q_times(1), '<', 4}};
    const std::vector<Qc> groups = {{{}, q_times(1), '<', 4},
                                    {{{2, 1}}, q_times(2), '<', 6},
                                    {{}, q_times(3), '<', 1}};
    for (const auto *m : {&model, &groups}) {
        bool done = false;
        for (long budget = 0; budget < 60 && !done; budget++) {
            env.never_fail();
            ASSERT_NO_FATAL_FAILURE(build(8, *m));
            env.fail_after(budget);
            int32_t count = -1;
            const int rc = share_all(&count);
            env.never_fail();
            int32_t rewritten = 0;
            for (int32_t q = 0; q < int32_t(m->size()); q++) {
                if (nquad(q) == 0) {
                    rewritten++;
                } else {
                    EXPECT_EQ(int32_t((*m)[q].lin.size()), nlin(q)) << "budget " << budget;
                    EXPECT_EQ((*m)[q].rhs, pm->qc.rhs[q]) << "budget " << budget;
                }
            }
            EXPECT_EQ(rewritten, count) << "budget " << budget;
            if (rc == 0) {
                done = true;
                EXPECT_GT(count, 0);
            } else {
                EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << "budget " << budget;
            }
        }
        EXPECT_TRUE(done);
    }
}

TEST(ParallelQconstrsModel, ImpliedConstraintLeavesThePresolvedModel) {
    // min -x0 - x1 - x2 - z over x0^2 + x1^2 + x2 <= 4 and the tighter
    // 2 x0^2 + 2 x1^2 + 2 x2 <= 6 (z integer), convex so that the
    // reformulation keeps both as they are: with the parallel pass the
    // presolved model keeps the three terms of one of them, without it all
    // six.  x2 has a cost against its constraints' direction, so that the
    // dual fixing of the quadratic-constraint round leaves it in place.
    struct Case {
        int parallel;
        int qcnzs;
    };
    for (const Case c : {Case{1, 3}, Case{0, 6}}) {
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        ASSERT_EQ(0, KSMsetintparam(env, "KEST_PAR_PREPARALLEL", c.parallel));
        double obj[4] = {-1, -1, -1, -1}, lb[4] = {0, 0, 0.5, 0}, ub[4] = {3, 3, 3, 2};
        KSMmodel *model = nullptr;
        ASSERT_EQ(0, KSMnewmodel(env, &model, "qc", 4, obj, lb, ub, "CCCI", nullptr));
        int lind[1] = {2}, q1[2] = {0, 1}, q2[2] = {0, 1};
        double l1[1] = {1}, v1[2] = {1, 1}, l2[1] = {2}, v2[2] = {2, 2};
        ASSERT_EQ(0, KSMaddqconstr(model, 1, lind, l1, 2, q1, q2, v1, '<', 4.0, nullptr));
        ASSERT_EQ(0, KSMaddqconstr(model, 1, lind, l2, 2, q1, q2, v2, '<', 6.0, nullptr));
        int zi[2] = {3, 0};
        double zv[2] = {1, 1};
        ASSERT_EQ(0, KSMaddconstr(model, 2, zi, zv, '<', 4.0, nullptr));
        ASSERT_EQ(0, KSMupdatemodel(model));
        KSMmodel *pre = nullptr;
        ASSERT_EQ(0, KSMpresolvemodel(model, &pre)) << KSMgeterrormsg(env);
        ASSERT_NE(pre, nullptr);
        int qcnzs = -1;
        ASSERT_EQ(0, KSMgetintattr(pre, "NumQCNZs", &qcnzs));
        EXPECT_EQ(c.qcnzs, qcnzs) << "KEST_PAR_PREPARALLEL " << c.parallel;
        KSMfreemodel(pre);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}
}  // namespace
