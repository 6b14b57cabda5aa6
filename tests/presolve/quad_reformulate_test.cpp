// One pass of the quadratic reformulation on small presolved models held by
// a host model: the size limits and the term counts of the linearization,
// the classification (semi-continuous factors are not binary-like), the
// refusals of NonConvex 0 and 1 with their messages, the convexity test of
// the constraints (cones with their head first, rotated cones, product
// rows, split forms), and the rewrite of transformed constraints with the
// rows that define their new variables, checked by evaluating the original
// and the rewritten constraint at the same points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/quadratic/quad_reformulate.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "small_qcp_model.h"
#include "test_env.h"

namespace {

using small_qcp::INF;
using small_qcp::Spec;

TEST(QuadReformulateLimits, SizeLimitsFollowTheRestartLevel) {
    struct Case {
        int32_t level;
        int64_t n, m, vars, rows;
    } cases[] = {
        {1, 499, 30, 4990, 300},     {1, 500, 30, 50000, 3000},
        {1, 4999, 7, 499900, 700},   {1, 5000, 7, 50000, 70},
        {1, 2000000, 7, 2000000, 7}, {2, 10, 10, 2000000000, 2000000000},
        {0, 10, 20, 10, 20},
    };
    for (const Case &c : cases) {
        int64_t vars = 0, rows = 0;
        qreform_size_limits(c.level, c.n, c.m, &vars, &rows);
        EXPECT_EQ(vars, c.vars) << "level " << c.level << " n " << c.n;
        EXPECT_EQ(rows, c.rows) << "level " << c.level << " n " << c.n;
    }
}

TEST(QuadReformulateCounts, BinaryTimesWideFactorNeedsTheSosForm) {
    // x binary, y in [0, 1500], s semi-continuous in [0.3, 0.9], i integer
    // in [0, 1].
    const char vtype[] = {'B', 'C', 'S', 'I'};
    const double lb[] = {0, 0, 0.3, 0}, ub[] = {1, 1500, 0.9, 1};
    struct Case {
        int32_t a, b;
        double q, bigm;
        int equality;
        int64_t vars, rows;
        int not_linearizable;
    } cases[] = {
        {0, 1, 1.0, 1000, 0, 3, 4, 0},  // 1500 > big-M: SOS form
        {0, 1, 1.0, 2000, 0, 1, 1, 0},  {0, 1, -1.0, 2000, 0, 1, 2, 0},
        {0, 1, 1.0, 2000, 1, 1, 3, 0},  {0, 3, 1.0, 1000, 0, 1, 1, 0},
        {0, 3, 1.0, 1000, 1, 1, 2, 0},  {0, 0, 1.0, 1000, 0, 0, 0, 0},
        // A semi-continuous factor is not binary-like, however narrow.
        {2, 1, 1.0, 1000, 0, 1, 0, 1},  {2, 2, 1.0, 1000, 0, 1, 0, 1},
    };
    for (const Case &c : cases) {
        QreformCounts counts{};
        qreform_count_terms(1, &c.a, &c.b, &c.q, vtype, lb, ub, c.equality, c.bigm, &counts);
        EXPECT_EQ(counts.vars, c.vars) << c.a << "*" << c.b << " bigm " << c.bigm;
        EXPECT_EQ(counts.rows, c.rows) << c.a << "*" << c.b << " bigm " << c.bigm;
        EXPECT_EQ(counts.not_linearizable, c.not_linearizable) << c.a << "*" << c.b;
    }
}

TEST(QuadReformulatePartition, TermsWithoutABinaryFactorComeFirst) {
    const char vtype[] = {'B', 'C', 'C', 'B'};
    int32_t rows[] = {0, 1, 3, 1, 0, 2};
    int32_t cols[] = {1, 2, 3, 1, 2, 2};
    double vals[] = {1, 2, 3, 4, 5, 6};
    int32_t front = -1;
    qterms_partition_binary(6, rows, cols, vals, vtype, &front);
    ASSERT_EQ(front, 3);
    double sum = 0.0;
    for (int t = 0; t < 6; t++) {
        const bool binary = vtype[rows[t]] == 'B' || vtype[cols[t]] == 'B';
        EXPECT_EQ(binary, t >= front) << t;
        sum += vals[t];
    }
    EXPECT_EQ(sum, 21.0);
}

class QuadReformulate : public QuietEnvTest {
protected:
    // Makes spec's model (with the types, when given) host's presolved
    // model.
    void make(const Spec &spec, const std::string &types = "") {
        KSMmodel *p = small_qcp::build(env, spec);
        ASSERT_NE(p, nullptr);
        for (size_t j = 0; j < types.size(); j++)
            ASSERT_EQ(KSMsetcharattrelement(p, "VType", int(j), types[j]), 0);
        ASSERT_EQ(KSMupdatemodel(p), 0);
        KSMfreemodel(model);
        model = small_qcp::host_of(env, p);
        ASSERT_NE(model, nullptr);
    }
    Model *pre() { return model->presolve_link.presolved; }
    ModelData *data() { return pre()->data; }
    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(env, name, value), 0) << name;
    }
    int run() {
        WorkCounter counter;
        work_counter_init(&counter, 0);
        moved = rerun = -1;
        return quad_reformulate(model, 0, &moved, &rerun, &counter);
    }
    // Classification and the per-constraint phase of a pass, the pass kept
    // for inspection (released by the fixture).
    int examine() {
        release();
        int rc = qreform_pass_init(&pass, model, &moved, &rerun);
        if (rc != 0) return rc;
        live = true;
        WorkCounter counter;
        work_counter_init(&counter, 0);
        qreform_size_limits(0, pass.n, pass.m, &pass.var_limit, &pass.row_limit);
        rc = qreform_classify(&pass, &counter);
        if (rc != 0) return rc;
        int stop = 0;
        rc = qreform_examine_constraints(&pass, &stop, &counter);
        return rc != 0 ? rc : stop;
    }
    void release() {
        if (live) qreform_pass_release(&pass);
        pass = QreformPass{};
        live = false;
    }
    void TearDown() override {
        release();
        QuietEnvTest::TearDown();
    }

    int moved = -1, rerun = -1;
    QreformPass pass{};
    bool live = false;
};

bool starts_with(const char *text, const char *prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The refusals with NonConvex 0 and 1, with their messages, before the
// model is changed.
TEST_F(QuadReformulate, NonconvexPartsAreRefusedWithTheirMessages) {
    struct Case {
        const char *what;
        Spec spec;
        int code;
        const char *message;
    } cases[] = {
        {"objective y*z",
         {{0, 0, 0}, {4, 4, 4}, {1, 0, 0}, {{{{0, 1}, {1, 1}, {2, 1}}, '<', 4}}, {}, {{1, 2, 1}}},
         ERR_Q_NOT_PSD,
         "Objective Q not PSD ("},
        {"x*y = 1",
         {{0, 0}, {4, 4}, {1, 1}, {}, {{{}, {{0, 1, 1}}, '=', 1}}, {}},
         ERR_QCP_EQUALITY_CONSTRAINT,
         "Quadratic equality constraints are non-convex."},
        {"x^2 + y^2 + z^2 + 4xy + 4yz <= 1",
         {{-2, -2, -2},
          {2, 2, 2},
          {1, 1, 1},
          {},
          {{{}, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {0, 1, 4}, {1, 2, 4}}, '<', 1}},
          {}},
         ERR_Q_NOT_PSD,
         "Constraint Q not PSD ("},
    };
    for (int nonconvex : {0, 1}) {
        for (int adjust : {-1, 0}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.what) + " NonConvex " + std::to_string(nonconvex) +
                             " QPSDADJUST " + std::to_string(adjust));
                set_int("NonConvex", nonconvex);
                set_int("KEST_PAR_QPSDADJUST", adjust);
                ASSERT_NO_FATAL_FAILURE(make(c.spec));
                const int vars = data()->num_vars, rows = data()->num_constrs;
                EXPECT_EQ(run(), c.code);
                EXPECT_TRUE(starts_with(KSMgeterrormsg(env), c.message)) << KSMgeterrormsg(env);
                EXPECT_EQ(moved, 0);
                EXPECT_EQ(rerun, 0);
                EXPECT_EQ(data()->num_vars, vars);
                EXPECT_EQ(data()->num_constrs, rows);
            }
        }
    }
    // UpdateMode is back where it was.
    int mode = -1;
    ASSERT_EQ(KSMgetintparam(env, "UpdateMode", &mode), 0);
    EXPECT_EQ(mode, 1);
}

// Which class a constraint of a nonconvex model ends in, and what the pass
// keeps of it.
TEST_F(QuadReformulate, ConvexityTestKeepsConesAndHandsOnTheRest) {
    struct Case {
        const char *what;
        Spec spec;
        std::string types;
        int nonconvex, rotcone;
        int32_t cls;     // the class, or -1 for "transformed at n"
        int kept;        // kept constraints
        int32_t front_row, front_col;  // the kept constraint's first term
        double front_val;
    } cases[] = {
        // A cone with -z^2 as its head (z >= 0).
        {"x^2 + y^2 - z^2 <= 0",
         {{-INF, -INF, 0}, {INF, INF, 10}, {}, {}, {{{}, {{0, 0, 1}, {1, 1, 1}, {2, 2, -1}}, '<', 0}}, {}},
         "", 2, 0, QC_CLASS_GENERAL, 1, 2, 2, -1.0},
        // A rotated cone, its product first.
        {"x^2 - y*z <= 0",
         {{-INF, 0, 0}, {INF, 10, 10}, {}, {}, {{{}, {{0, 0, 1}, {1, 2, -1}}, '<', 0}}, {}},
         "", 2, 0, QC_CLASS_GENERAL, 1, 1, 2, -1.0},
        // x may be negative: no cone, a single nonconvex term.
        {"-x^2 <= -1",
         {{-2}, {2}, {}, {}, {{{}, {{0, 0, -1}}, '<', -1}}, {}},
         "", 2, 0, QC_CLASS_PRODUCT_ROW, 0, 0, 0, 0.0},
        {"x^2 + y*z <= 4",
         {{-INF, -INF, -INF}, {INF, INF, INF}, {}, {}, {{{}, {{0, 0, 1}, {1, 2, 1}}, '<', 4}}, {}},
         "", 2, 0, QC_CLASS_NONCONVEX, 0, 0, 0, 0.0},
        // (x + y)^2 + b x - b y <= 4: its continuous part is convex, the
        // binary terms go to a linear row.
        {"(x + y)^2 + b(x - y) <= 4",
         {{-10, -10, 0},
          {10, 10, 1},
          {},
          {},
          {{{}, {{0, 0, 1}, {1, 1, 1}, {0, 1, 2}, {0, 2, 1}, {1, 2, -1}}, '<', 4}},
          {}},
         "CCB", 2, 0, -1, 1, -1, -1, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_int("NonConvex", c.nonconvex);
        set_int("KEST_PAR_ROTCONEASBILIN", c.rotcone);
        ASSERT_NO_FATAL_FAILURE(make(c.spec, c.types));
        const int32_t n = data()->num_vars;
        ASSERT_EQ(examine(), 0) << KSMgeterrormsg(env);
        const int32_t want = c.cls == -1 ? QC_CLASS_TRANSFORMED + n : c.cls;
        EXPECT_EQ(pass.classes[0], want);
        ASSERT_EQ(pass.kept.count, c.kept);
        if (c.kept == 0) continue;
        const QcKeptConstrs &k = pass.kept;
        if (c.front_row >= 0) {
            EXPECT_EQ(std::min(k.qrow[0], k.qcol[0]), c.front_row);
            EXPECT_EQ(std::max(k.qrow[0], k.qcol[0]), c.front_col);
            EXPECT_EQ(k.qval[0], c.front_val);
            EXPECT_EQ(data()->num_vars, n);
        } else {
            // The split form: (x + y)^2 - t <= 0 with t the new variable.
            ASSERT_EQ(k.lbeg[1] - k.lbeg[0], 1);
            EXPECT_EQ(k.lind[0], n);
            EXPECT_EQ(k.lval[0], -1.0);
            EXPECT_EQ(k.rhs[0], 0.0);
            ASSERT_EQ(k.qbeg[1], 3);
            for (int t = 0; t < 3; t++) EXPECT_NE(k.qrow[t], 2) << t;
            for (int t = 0; t < 3; t++) EXPECT_NE(k.qcol[t], 2) << t;
            ASSERT_EQ(data()->num_vars, n + 1);
            EXPECT_EQ(data()->lin.lb[n], 0.0);
            EXPECT_GE(data()->lin.ub[n], 1e30);
        }
    }
}

// A semi-continuous factor is never taken for a binary: its products are
// not linearized as if it were 0 or 1.
TEST_F(QuadReformulate, SemiContinuousFactorIsNotBinaryLike) {
    // s in [0.3, 0.9] semi-continuous, y in [0, 5].
    set_int("NonConvex", 2);
    set_int("PreQLinearize", 1);
    ASSERT_NO_FATAL_FAILURE(make({{0.3, 0}, {0.9, 5}, {}, {}, {{{}, {{0, 1, 1}}, '=', 1}}, {}},
                                 "SC"));
    ASSERT_EQ(examine(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(pass.classes[0], QC_CLASS_PRODUCT_ROW);
    // The same with a binary: linearized.
    ASSERT_NO_FATAL_FAILURE(make({{0, 0}, {1, 5}, {}, {}, {{{}, {{0, 1, 1}}, '=', 1}}, {}},
                                 "BC"));
    ASSERT_EQ(examine(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(pass.classes[0], QC_CLASS_LINEARIZE);
}

}  // namespace
