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

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/quadratic/q_structure.h"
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
        // The pass holds the presolved model's environment: it goes first.
        release();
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
        {"x1^2 + ... + x4^2 - y*w <= 0",
         {{-INF, -INF, -INF, -INF, 0, 0},
          {INF, INF, INF, INF, 5, 5},
          {},
          {},
          {{{}, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 5, -1}}, '<', 0}},
          {}},
         "", 2, 0, QC_CLASS_GENERAL, 1, 4, 5, -1.0},
        // Rotated cones taken as bilinear rows go to the structure test,
        // with nonconvex handling on even under NonConvex 0: an isolated
        // product with nothing to shift stays as it is.
        {"x^2 - y*z <= 0, rotated cones as bilinear",
         {{-INF, 0, 0}, {INF, 10, 10}, {}, {}, {{{}, {{0, 0, 1}, {1, 2, -1}}, '<', 0}}, {}},
         "", 0, 2, QC_CLASS_GENERAL, 1, 1, 2, -1.0},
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
        // A whole pass succeeds and leaves no message of the tests behind.
        ASSERT_NO_FATAL_FAILURE(make(c.spec, c.types));
        EXPECT_EQ(run(), 0) << KSMgeterrormsg(env);
        EXPECT_STREQ(KSMgeterrormsg(env), "");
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

// The rewrite of a transformed constraint and the rows that define its new
// variables, on hand-made transforms: at random points of the constraint's
// own variables the new variables follow from their rows (a pair tied by
// an SOS1 set splits its row's value by sign), and the rewritten
// constraint has the original's slack there.
class QuadReformulateTransformed : public QuadReformulate {
protected:
    struct Outcome {
        std::vector<int32_t> qrow, qcol;
        std::vector<double> qval;
        std::vector<int32_t> lind;
        std::vector<double> lval;
        double rhs = 0.0;
        int32_t added = 0;
    };

    // Rewrites constraint 0 of spec's model by t (isolated position iso,
    // structured count, kind before the transform from_kind) and adds the
    // new variables with their rows.
    Outcome apply(const Spec &spec, const std::string &types, QuadTransform t, int32_t from_kind,
                  int32_t iso, int32_t structured) {
        Outcome out;
        make(spec, types);
        if (HasFatalFailure()) return out;
        release();
        EXPECT_EQ(qreform_pass_init(&pass, model, &moved, &rerun), 0);
        live = true;
        const ModelData *d = data();
        const QuadraticParts &q = d->quad;
        const int32_t nq = q.qc_qbeg[1], nl = q.qc_lbeg[1];
        out.qrow.assign(q.qc_qrow, q.qc_qrow + nq);
        out.qcol.assign(q.qc_qcol, q.qc_qcol + nq);
        out.qval.assign(q.qc_qval, q.qc_qval + nq);
        out.lind.assign(q.qc_lind, q.qc_lind + nl);
        out.lval.assign(q.qc_lval, q.qc_lval + nl);
        QcWorkCopy w{nq, out.qrow.data(), out.qcol.data(), out.qval.data(),
                     nl, out.lind.data(), out.lval.data(), q.qc_rhs[0]};
        qreform_rewrite_transformed(&pass, &t, from_kind, iso, structured, &w, &out.added);
        out.qrow.resize(size_t(w.nq));
        out.qcol.resize(size_t(w.nq));
        out.qval.resize(size_t(w.nq));
        out.lind.resize(size_t(w.nl));
        out.lval.resize(size_t(w.nl));
        out.rhs = w.rhs;
        // One kept slot for the constraint, its transform borrowed.
        EXPECT_EQ(pass.kept_source.reserve(env, 1), 0);
        EXPECT_EQ(pass.kept_first_new.reserve(env, 1), 0);
        pass.kept.count = 1;
        pass.kept_source[0] = 0;
        pass.kept_first_new[0] = pass.next;
        pass.next += out.added;
        pass.transforms[0] = &t;
        WorkCounter counter;
        work_counter_init(&counter, 0);
        const int rc = qreform_add_transformed_vars(&pass, &counter);
        pass.transforms[0] = nullptr;
        EXPECT_EQ(rc, 0) << KSMgeterrormsg(env);
        EXPECT_EQ(KSMupdatemodel(pre()), 0);
        return out;
    }

    // The new variables n .. at x (which holds the first n values) from the
    // rows added after row `first_row`.
    void solve_new(std::vector<double> &x, int32_t n, int32_t first_row) {
        const ModelData *d = data();
        const int32_t vars = d->num_vars, rows = d->num_constrs;
        std::vector<std::vector<std::pair<int32_t, double>>> byrow(static_cast<size_t>(rows));
        for (int32_t j = 0; j < vars; j++)
            for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j];
                 p++)
                byrow[size_t(d->matrix.row_ind[p])].push_back({j, d->matrix.coef[p]});
        x.resize(size_t(vars), NAN);
        std::vector<bool> known(size_t(vars), false);
        for (int32_t j = 0; j < n; j++) known[size_t(j)] = true;
        for (int round = 0; round < rows; round++) {
            for (int32_t r = first_row; r < rows; r++) {
                double rest = d->lin.rhs[r];
                std::vector<std::pair<int32_t, double>> unknown;
                for (auto [j, a] : byrow[size_t(r)]) {
                    if (known[size_t(j)])
                        rest -= a * x[size_t(j)];
                    else
                        unknown.push_back({j, a});
                }
                if (unknown.size() == 1) {
                    x[size_t(unknown[0].first)] = rest / unknown[0].second;
                    known[size_t(unknown[0].first)] = true;
                } else if (unknown.size() == 2 && unknown[0].second == -unknown[1].second) {
                    // An SOS1 pair: a u - a v = rest with u or v zero.
                    const double v = rest / unknown[0].second;
                    x[size_t(unknown[0].first)] = std::max(v, 0.0);
                    x[size_t(unknown[1].first)] = std::max(-v, 0.0);
                    known[size_t(unknown[0].first)] = known[size_t(unknown[1].first)] = true;
                }
            }
        }
        for (int32_t j = n; j < vars; j++) ASSERT_TRUE(known[size_t(j)]) << "variable " << j;
    }

    // At random points of the box (finite bounds lo, hi per original
    // variable) the slack of the original and of the rewritten constraint
    // agree, and every new variable lies within its bounds.
    void check_equivalent(const small_qcp::QRow &orig, const Outcome &out,
                          const std::vector<double> &lo, const std::vector<double> &hi,
                          int32_t first_row) {
        const int32_t n = int32_t(lo.size());
        std::mt19937 rng(7);
        for (int trial = 0; trial < 20; trial++) {
            std::vector<double> x(static_cast<size_t>(n));
            for (int32_t j = 0; j < n; j++)
                x[size_t(j)] = std::uniform_real_distribution<double>(lo[size_t(j)],
                                                                      hi[size_t(j)])(rng);
            ASSERT_NO_FATAL_FAILURE(solve_new(x, n, first_row));
            const double before = small_qcp::qrow_value(orig, x) - orig.rhs;
            double after = -out.rhs;
            for (size_t s = 0; s < out.lind.size(); s++)
                after += out.lval[s] * x[size_t(out.lind[s])];
            for (size_t t = 0; t < out.qval.size(); t++)
                after += out.qval[t] * x[size_t(out.qrow[t])] * x[size_t(out.qcol[t])];
            EXPECT_NEAR(after, before, 1e-9 * (1.0 + std::fabs(before))) << "trial " << trial;
            for (int32_t j = n; j < data()->num_vars; j++) {
                EXPECT_GE(x[size_t(j)], data()->lin.lb[j] - 1e-9) << "variable " << j;
                EXPECT_LE(x[size_t(j)], data()->lin.ub[j] + 1e-9) << "variable " << j;
            }
        }
    }

    static QuadTransform transform(int32_t kind, int32_t first, int32_t second, double shift1,
                                   double shift2, double lb1, double ub1, double lb2,
                                   double ub2) {
        QuadTransform t{};
        t.kind = kind;
        t.first_var = first;
        t.second_var = second;
        t.third_var = -1;
        t.shift1 = shift1;
        t.shift2 = shift2;
        t.lb1 = lb1;
        t.ub1 = ub1;
        t.lb2 = lb2;
        t.ub2 = ub2;
        return t;
    }
};

TEST_F(QuadReformulateTransformed, IsolatedSquareBelowZeroIsMirrored) {
    // -x^2 + x + y^2 <= -1 with x in [-5, 0]: (x - 0.5)^2 through t = 0.5 - x.
    const small_qcp::QRow row{{{0, 1}}, {{0, 0, -1}, {1, 1, 1}}, '<', -1};
    const QuadTransform t = transform(QTERMS_ISOLATED_SQUARE, 0, -1, 0.5, 0, -5.5, -0.5, 0, 0);
    const Outcome out = apply({{-5, -3}, {0, 3}, {}, {}, {row}, {}}, "", t, QTERMS_ISOLATED_SQUARE,
                              0, 0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(out.added, 1);
    const ModelData *d = data();
    ASSERT_EQ(d->num_vars, 3);
    EXPECT_EQ(d->lin.lb[2], 0.5);
    EXPECT_EQ(d->lin.ub[2], 5.5);
    EXPECT_TRUE(out.lind.empty());
    EXPECT_EQ(out.qrow[0], 2);  // the head first
    EXPECT_EQ(out.qval[0], -1.0);
    ASSERT_EQ(d->num_constrs, 1);
    check_equivalent(row, out, {-5, -3}, {0, 3}, 0);
}

TEST_F(QuadReformulateTransformed, ProductWithOneShiftAddsOneVariable) {
    // 2 x y - 6 x + z^2 <= 1: x (y - 3) through t2 = y - 3 only.
    const small_qcp::QRow row{{{0, -6}}, {{0, 1, 2}, {2, 2, 1}}, '<', 1};
    const QuadTransform t = transform(QTERMS_ISOLATED_PRODUCT, 0, 1, 0, 3, 0, 4, -3, 1);
    const Outcome out = apply({{0, 0, -1}, {4, 4, 1}, {}, {}, {row}, {}}, "", t,
                              QTERMS_ISOLATED_PRODUCT, 0, 0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(out.added, 1);
    ASSERT_EQ(data()->num_vars, 4);
    EXPECT_EQ(out.qrow[0], 0);
    EXPECT_EQ(out.qcol[0], 3);
    ASSERT_EQ(data()->num_constrs, 1);
    EXPECT_EQ(data()->lin.lb[3], -3.0);
    EXPECT_EQ(data()->lin.ub[3], 1.0);
    check_equivalent(row, out, {0, 0, -1}, {4, 4, 1}, 0);
}

TEST_F(QuadReformulateTransformed, StarWithoutHubShiftAddsOnlyItsSum) {
    // 2 x y + 3 x w + 4 x + v^2 <= 5: x z with z = 4 + 2 y + 3 w.
    const small_qcp::QRow row{{{0, 4}}, {{0, 1, 2}, {0, 2, 3}, {3, 3, 1}}, '<', 5};
    const QuadTransform t = transform(QTERMS_STAR, 0, -1, 0, -4, 0, 0, 4, 14);
    const Outcome out = apply({{0, 0, 0, -1}, {1, 2, 2, 1}, {}, {}, {row}, {}}, "", t,
                              QTERMS_STAR, -1, 2);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(out.added, 1);
    ASSERT_EQ(data()->num_vars, 5);
    EXPECT_EQ(out.qrow[0], 0);
    EXPECT_EQ(out.qcol[0], 4);
    EXPECT_EQ(out.qval[0], 1.0);
    EXPECT_EQ(out.qval.size(), 2u);
    EXPECT_TRUE(out.lind.empty());
    check_equivalent(row, out, {0, 0, 0, -1}, {1, 2, 2, 1}, 0);
}

TEST_F(QuadReformulateTransformed, TriangleDifferenceWithBinaryAddsTwoSosSets) {
    // 4 a b - 2 a c + 2 b c <= 0, c binary: q0 = 4, q1 = -2, q2 = 2.
    const small_qcp::QRow row{{}, {{0, 1, 4}, {0, 2, -2}, {1, 2, 2}}, '<', 0};
    QuadTransform t = transform(QTERMS_TRIANGLE, 0, 1, 0.5, -0.5, 0, 0, 0, 0);
    t.third_var = 2;
    t.difference_form = 1;
    const double h = 0.5 * std::sqrt(4.0);
    t.rot1[0] = h;
    t.rot1[1] = -h;
    t.rot2[0] = h;
    t.rot2[1] = h;
    // a, b in [0, 2]: t3 - t4 = a - b + c in [-2, 3]; t2 = a + b in [0, 4].
    t.lb1 = -2;
    t.ub1 = 3;
    t.lb2 = 0;
    t.ub2 = 4;
    const Outcome out = apply({{0, 0, 0}, {2, 2, 1}, {}, {}, {row}, {}}, "CCB", t,
                              QTERMS_TRIANGLE, -1, 3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(out.added, 4);
    EXPECT_EQ(data()->num_sos, 2);
    EXPECT_EQ(data()->lin.ub[3], 3.0);  // t1 reaches the larger end
    EXPECT_EQ(data()->lin.ub[5], 3.0);  // t3
    EXPECT_EQ(data()->lin.ub[6], 2.0);  // t4
    check_equivalent(row, out, {0, 0, 0}, {2, 2, 1}, 0);
}

TEST_F(QuadReformulateTransformed, HyperbolicProductIsKeptOverShiftedVariables) {
    // -x y + x + y <= -5 with x, y in [1, 10]: -(x - 1)(y - 1) <= -6.
    const small_qcp::QRow row{{{0, 1}, {1, 1}}, {{0, 1, -1}}, '<', -5};
    ASSERT_NO_FATAL_FAILURE(make({{1, 1}, {10, 10}, {}, {}, {row}, {}}));
    ASSERT_EQ(examine(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(pass.classes[0], QC_CLASS_TRANSFORMED + 2);
    ASSERT_EQ(pass.kept.count, 1);
    ASSERT_EQ(data()->num_vars, 4);
    const QcKeptConstrs &k = pass.kept;
    Outcome out;
    out.qrow.assign(k.qrow, k.qrow + k.qbeg[1]);
    out.qcol.assign(k.qcol, k.qcol + k.qbeg[1]);
    out.qval.assign(k.qval, k.qval + k.qbeg[1]);
    out.lind.assign(k.lind, k.lind + k.lbeg[1]);
    out.lval.assign(k.lval, k.lval + k.lbeg[1]);
    out.rhs = k.rhs[0];
    ASSERT_EQ(out.qval.size(), 1u);
    EXPECT_EQ(out.qrow[0], 2);
    EXPECT_EQ(out.qcol[0], 3);
    EXPECT_TRUE(out.lind.empty());
    EXPECT_NEAR(out.rhs, -6.0, 1e-12);
    ASSERT_EQ(KSMupdatemodel(pre()), 0);
    EXPECT_EQ(data()->lin.lb[2], 0.0);
    EXPECT_EQ(data()->lin.ub[2], 9.0);
    check_equivalent(row, out, {1, 1}, {10, 10}, 0);
}

// The linearization choice: PreQLinearize 1 with every constraint
// linearizable is strict (class 2 becomes 3, a linearizable objective is
// linearized without a test); 0 changes no class and leaves the objective
// to its gate.
TEST_F(QuadReformulate, LinearizationChoiceFollowsPreQLinearize) {
    // b binary, y in [0, 3]: objective b*y, constraint b*y + y <= 2.
    const Spec spec{{0, 0}, {1, 3}, {}, {{{{0, 1}, {1, 1}}, '<', 3}},
                    {{{{1, 1}}, {{0, 1, 1}}, '<', 2}}, {{0, 1, 1}}};
    struct Case {
        int pre_qlinearize;
        int32_t cls, obj_mode;
    } cases[] = {{1, QC_CLASS_LINEARIZE, QREFORM_OBJ_LINEARIZE_NOW},
                 {0, QC_CLASS_LINEARIZABLE, QREFORM_OBJ_KEEP}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pre_qlinearize);
        set_int("PreQLinearize", c.pre_qlinearize);
        ASSERT_NO_FATAL_FAILURE(make(spec, "BC"));
        release();
        ASSERT_EQ(qreform_pass_init(&pass, model, &moved, &rerun), 0);
        live = true;
        WorkCounter counter;
        work_counter_init(&counter, 0);
        qreform_size_limits(0, pass.n, pass.m, &pass.var_limit, &pass.row_limit);
        ASSERT_EQ(qreform_classify(&pass, &counter), 0);
        EXPECT_EQ(pass.strict, c.pre_qlinearize > 0 ? 1 : 0);
        EXPECT_EQ(pass.classes[0], c.cls);
        EXPECT_EQ(pass.obj_mode, c.obj_mode);
    }
}

// A nonconvex objective that cannot be linearized moves into a constraint
// under NonConvex 2, and the pass ends there.
TEST_F(QuadReformulate, NonconvexObjectiveMovesIntoAConstraint) {
    set_int("NonConvex", 2);
    ASSERT_NO_FATAL_FAILURE(make({{0, 0}, {2, 2}, {}, {{{{0, 1}, {1, 1}}, '<', 2}}, {},
                                  {{0, 1, -1}}}));
    const int vars = data()->num_vars, rows = data()->num_constrs;
    ASSERT_EQ(run(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(rerun, 0);
    EXPECT_EQ(data()->num_qnzs, 0);
    EXPECT_EQ(data()->num_qconstrs, 1);
    EXPECT_EQ(data()->num_vars, vars + 1);
    EXPECT_EQ(data()->num_constrs, rows);
}

// A binary times a column of range 1500 is linearized through SOS1 sets
// under the default big-M limit of 1000, by big-M rows under 2000.
TEST_F(QuadReformulate, WideFactorOfABinaryProductTakesTheSosForm) {
    set_int("PreQLinearize", 1);
    for (double bigm : {-1.0, 2000.0}) {
        SCOPED_TRACE(bigm);
        ASSERT_EQ(KSMsetdblparam(env, "PreSOS1BigM", bigm), 0);
        ASSERT_NO_FATAL_FAILURE(make({{0, 0}, {1, 1500}, {0, 1}, {{{{0, 1}, {1, 1}}, '>', 1}},
                                      {}, {{0, 1, -1}}},
                                     "BC"));
        ASSERT_EQ(run(), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(data()->num_qnzs, 0);
        EXPECT_EQ(data()->num_qconstrs, 0);
        if (bigm < 0)
            EXPECT_GE(data()->num_sos, 2);
        else
            EXPECT_EQ(data()->num_sos, 0);
    }
}

// A pass failing at any allocation returns 10001 and leaves nothing
// allocated once the host is freed; with enough memory it succeeds.
TEST(QuadReformulateMemory, FailingAtAnyAllocationLeavesNothing) {
    using factor_test::HookedEnv;
    // x, y in [1, 10], b binary: -x y + x + y <= -5 (kept over shifted
    // variables) and the objective b*y (linearized).
    const Spec spec{{1, 1, 0},
                    {10, 10, 1},
                    {0, 0, 1},
                    {{{{0, 1}, {1, 1}}, '<', 15}, {{{1, 1}, {2, 1}}, '<', 11}},
                    {{{{0, 1}, {1, 1}}, {{0, 1, -1}}, '<', -5}},
                    {{2, 1, -1}}};
    for (long budget = 0;; budget++) {
        HookedEnv h;
        ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(h.env(), "PreQLinearize", 1), 0);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        const long live = h.live();
        KSMmodel *p = small_qcp::build(h.env(), spec);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(KSMsetcharattrelement(p, "VType", 2, 'B'), 0);
        ASSERT_EQ(KSMupdatemodel(p), 0);
        KSMmodel *host = small_qcp::host_of(h.env(), p);
        ASSERT_NE(host, nullptr);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        int moved = 0, rerun = 0;
        h.fail_after(budget);
        const int rc = quad_reformulate(host, 0, &moved, &rerun, &counter);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc == 0) {
            EXPECT_EQ(p->data->num_qnzs, 0);
            EXPECT_EQ(p->data->num_qconstrs, 1);
        }
        KSMfreemodel(host);
        EXPECT_EQ(h.live(), live) << "budget " << budget;
        if (rc == 0) break;
    }
}

// With the adjustment on, a constraint that needs a diagonal raise within
// PSDTol is kept with the raise written into its terms: each raised square
// gains e and its variable's linear term loses e.
TEST_F(QuadReformulate, SmallDiagonalAdjustmentIsWrittenIntoTheKeptConstraint) {
    set_int("KEST_PAR_QPSDADJUST", 1);
    // x^2 + y^2 + (2 + 2e-8) x y <= 4, indefinite by 1e-8.
    ASSERT_NO_FATAL_FAILURE(make({{-3, -3},
                                  {3, 3},
                                  {},
                                  {},
                                  {{{}, {{0, 0, 1}, {1, 1, 1}, {0, 1, 2 + 2e-8}}, '<', 4}},
                                  {}}));
    ASSERT_EQ(examine(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(pass.classes[0], QC_CLASS_GENERAL);
    ASSERT_EQ(pass.kept.count, 1);
    const QcKeptConstrs &k = pass.kept;
    double raised = 0.0, lowered = 0.0;
    for (int32_t t = k.qbeg[0]; t < k.qbeg[1]; t++)
        if (k.qrow[t] == k.qcol[t]) raised += k.qval[t] - 1.0;
    for (int32_t s = k.lbeg[0]; s < k.lbeg[1]; s++) lowered -= k.lval[s];
    EXPECT_GT(raised, 0.0);
    EXPECT_LE(raised, 2e-6);
    EXPECT_NEAR(lowered, raised, 1e-15);
}

// A negative square on a binary (x^2 - b^2 + z <= 1, b^2 = b) is exempt
// only from the screening: the plain test still factors the whole matrix,
// so without the adjustment the constraint is not taken for convex (a kept
// -b^2 would leave the continuous relaxation nonconvex); with it, the
// raise of b's square is written into the kept constraint, its linear part
// taking the difference.
TEST_F(QuadReformulate, BinaryDiagonalIsKeptOnlyWithItsRaiseWritten) {
    const Spec spec{{-2, 0, -5},
                    {2, 1, 5},
                    {},
                    {},
                    {{{{2, 1}}, {{0, 0, 1}, {1, 1, -1}}, '<', 1}},
                    {}};
    set_int("PreQLinearize", 0);
    set_int("NonConvex", 0);
    set_int("KEST_PAR_QPSDADJUST", 0);
    ASSERT_NO_FATAL_FAILURE(make(spec, "CBC"));
    EXPECT_EQ(examine(), ERR_Q_NOT_PSD);
    EXPECT_EQ(pass.kept.count, 0);

    set_int("KEST_PAR_QPSDADJUST", 1);
    ASSERT_NO_FATAL_FAILURE(make(spec, "CBC"));
    ASSERT_EQ(examine(), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(pass.kept.count, 1);
    const QcKeptConstrs &k = pass.kept;
    double square = 0.0, linear = 0.0;
    for (int32_t t = k.qbeg[0]; t < k.qbeg[1]; t++) {
        EXPECT_TRUE(k.qrow[t] == k.qcol[t]) << t;
        if (k.qrow[t] == 1) square += k.qval[t];
    }
    for (int32_t s = k.lbeg[0]; s < k.lbeg[1]; s++)
        if (k.lind[s] == 1) linear += k.lval[s];
    EXPECT_GE(square, 0.0);
    // The same function on b in {0, 1}: square + linear = -1.
    EXPECT_NEAR(square + linear, -1.0, 1e-12);
}

// A semi-continuous factor may be 0 below its lower bound: no transform
// shifts it by its bounds (which would cut off its off state) or tightens
// them.
TEST_F(QuadReformulate, SemiContinuousFactorGetsNoTransform) {
    // -x y + x + y <= 1, y in [1, 10]: with x continuous in [1, 10] it is
    // -(x - 1)(y - 1) <= 0 over shifted variables; with x semi-continuous
    // the point x = 0, y = 1 must stay.
    const small_qcp::QRow row{{{0, 1}, {1, 1}}, {{0, 1, -1}}, '<', 1};
    for (const char *types : {"CC", "SC"}) {
        SCOPED_TRACE(types);
        ASSERT_NO_FATAL_FAILURE(make({{1, 1}, {10, 10}, {}, {}, {row}, {}}, types));
        ASSERT_EQ(examine(), 0) << KSMgeterrormsg(env);
        if (types[0] == 'C') {
            EXPECT_EQ(pass.classes[0], QC_CLASS_TRANSFORMED + 2);
            continue;
        }
        EXPECT_EQ(pass.classes[0], QC_CLASS_PRODUCT_ROW);
        EXPECT_EQ(pass.transforms[0], nullptr);
        EXPECT_EQ(data()->num_vars, 2);
        EXPECT_EQ(data()->lin.lb[0], 1.0);
        EXPECT_EQ(data()->lin.ub[0], 10.0);
    }
}

// A limit reached inside a convexity test ends the pass with its status,
// in the objective gate as in a constraint's test.
TEST_F(QuadReformulate, LimitInsideAConvexityTestEndsThePassWithItsStatus) {
    const small_qcp::QRow definite{{}, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, '<', 4};
    const Spec cases[] = {
        {{-3, -3}, {3, 3}, {}, {{{{0, 1}, {1, 1}}, '<', 2}}, {}, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}},
        {{-3, -3}, {3, 3}, {}, {}, {definite}, {}},
    };
    for (int adjust : {-1, 0}) {
        for (const Spec &spec : cases) {
            SCOPED_TRACE(adjust);
            set_int("KEST_PAR_QPSDADJUST", adjust);
            ASSERT_NO_FATAL_FAILURE(make(spec));
            pre()->env->pv.TimeLimit = 0.0;
            EXPECT_EQ(run(), KSM_TIME_LIMIT);
        }
    }
}

// x^2 - x y <= 0 with x in [0.3, 0.9] is a rotated cone once y >= 0 is
// set; a semi-continuous x may be 0, where y is free: no cone then.
TEST_F(QuadReformulate, SemiContinuousFactorMakesNoRotatedCone) {
    set_int("NonConvex", 2);
    const small_qcp::QRow row{{}, {{0, 0, 1}, {0, 1, -1}}, '<', 0};
    for (const char *types : {"CC", "SC"}) {
        SCOPED_TRACE(types);
        ASSERT_NO_FATAL_FAILURE(make({{0.3, -1}, {0.9, 2}, {}, {}, {row}, {}}, types));
        ASSERT_EQ(examine(), 0) << KSMgeterrormsg(env);
        const bool semi = types[0] == 'S';
        EXPECT_EQ(pass.classes[0], semi ? QC_CLASS_NONCONVEX : QC_CLASS_GENERAL);
        EXPECT_EQ(pass.kept.count, semi ? 0 : 1);
        EXPECT_EQ(data()->lin.lb[1], semi ? -1.0 : 0.0);
    }
}

// The constraints a pass keeps keep their names, whichever ones go.
TEST_F(QuadReformulate, KeptConstraintsKeepTheirNames) {
    // A cone x^2 + y^2 - z^2 <= 0 behind a linear "quadratic" constraint.
    ASSERT_NO_FATAL_FAILURE(make({{-INF, -INF, 0},
                                  {INF, INF, 10},
                                  {},
                                  {},
                                  {{{{0, 1}}, {}, '<', 3},
                                   {{}, {{0, 0, 1}, {1, 1, 1}, {2, 2, -1}}, '<', 0}},
                                  {}}));
    ASSERT_EQ(KSMsetstrattrelement(pre(), "QCName", 0, "flat"), 0);
    ASSERT_EQ(KSMsetstrattrelement(pre(), "QCName", 1, "cone"), 0);
    ASSERT_EQ(KSMupdatemodel(pre()), 0);
    ASSERT_EQ(run(), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(data()->num_qconstrs, 1);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(pre(), "QCName", 0, &name), 0);
    EXPECT_STREQ(name, "cone");
}

namespace {

// A constraint of disjoint products, x0 x1 + x2 x3 + ... <= 1: the work
// copy gains a zero square for each of its variables, two per product, on
// top of its own terms; the kept arrays take them all (and the pass hands
// the constraint to the nonconvex rewrite).
TEST_F(QuadReformulate, DisjointProductsGetTheirZeroSquaresRoom) {
    const int products = 40;
    Spec spec;
    spec.lb.assign(2 * products, 0.0);
    spec.ub.assign(2 * products, 1.0);
    small_qcp::QRow row{{}, {}, '<', 1};
    for (int k = 0; k < products; k++) row.quad.push_back({2 * k, 2 * k + 1, 1.0});
    spec.qrows = {row, row};
    set_int("NonConvex", 2);
    ASSERT_NO_FATAL_FAILURE(make(spec));
    ASSERT_EQ(examine(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(pass.classes[0], QC_CLASS_NONCONVEX);
    EXPECT_EQ(pass.classes[1], QC_CLASS_NONCONVEX);
    EXPECT_EQ(pass.kept.count, 0);
}

}  // namespace
