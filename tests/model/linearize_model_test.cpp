// The linearized model of a quadratic objective: what the rewrite makes of
// each kind of term, and, on generated small MIQPs with products of
// binaries, that the rewritten model and the search with each
// linearization setting reach the optimum that enumeration finds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/linearized_model.h"
#include "model/model.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// A model description the tests load: columns, rows (dense), objective
// terms as the host gives them.
struct Spec {
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<std::vector<double>> rows;
    std::string sense;
    std::vector<double> rhs;
    std::vector<int> qi, qj;
    std::vector<double> qv;
    int model_sense = 1;
    double objcon = 0.0;

    int add_var(double o, double l, double u, char t) {
        obj.push_back(o);
        lb.push_back(l);
        ub.push_back(u);
        vtype.push_back(t);
        return int(obj.size()) - 1;
    }
    void add_q(int i, int j, double v) {
        qi.push_back(i);
        qj.push_back(j);
        qv.push_back(v);
    }
    int n() const { return int(obj.size()); }
};

void load(KSMenv *env, const Spec &s, KSMmodel **out) {
    const int n = s.n(), m = int(s.rows.size());
    std::vector<int> beg(static_cast<size_t>(n)), len(static_cast<size_t>(n)), ind;
    std::vector<double> val;
    for (int j = 0; j < n; j++) {
        beg[size_t(j)] = int(ind.size());
        for (int i = 0; i < m; i++) {
            if (s.rows[size_t(i)][size_t(j)] == 0.0) continue;
            ind.push_back(i);
            val.push_back(s.rows[size_t(i)][size_t(j)]);
        }
        len[size_t(j)] = int(ind.size()) - beg[size_t(j)];
    }
    ind.push_back(0);
    val.push_back(0.0);
    std::vector<double> obj = s.obj, lb = s.lb, ub = s.ub, rhs = s.rhs;
    std::string vtype = s.vtype, sense = s.sense;
    ASSERT_EQ(KSMloadmodel(env, out, "lin", n, m, s.model_sense, s.objcon, obj.data(),
                           m > 0 ? sense.data() : nullptr, m > 0 ? rhs.data() : nullptr,
                           beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(),
                           vtype.data(), nullptr, nullptr),
              0);
    if (!s.qv.empty()) {
        std::vector<int> qi = s.qi, qj = s.qj;
        std::vector<double> qv = s.qv;
        ASSERT_EQ(KSMaddqpterms(*out, int(qv.size()), qi.data(), qj.data(), qv.data()), 0);
    }
    ASSERT_EQ(KSMupdatemodel(*out), 0);
}

std::vector<double> dbls(KSMmodel *m, const char *attr, int count) {
    std::vector<double> v(static_cast<size_t>(count), 0.0);
    EXPECT_EQ(KSMgetdblattrarray(m, attr, 0, count, v.data()), 0) << attr;
    return v;
}

int int_attr(KSMmodel *m, const char *attr) {
    int v = -1;
    EXPECT_EQ(KSMgetintattr(m, attr, &v), 0) << attr;
    return v;
}

double dbl_attr(KSMmodel *m, const char *attr) {
    double v = 0.0;
    EXPECT_EQ(KSMgetdblattr(m, attr, &v), 0) << attr;
    return v;
}

// The objective of the description at x, quadratic terms included.
double objective_at(const Spec &s, const std::vector<double> &x) {
    double f = s.objcon;
    for (int j = 0; j < s.n(); j++) f += s.obj[size_t(j)] * x[size_t(j)];
    for (size_t t = 0; t < s.qv.size(); t++)
        f += s.qv[t] * x[size_t(s.qi[t])] * x[size_t(s.qj[t])];
    return f;
}

// Rows, bounds and integrality of x in the description, within 1e-6.
void expect_feasible(const Spec &s, const std::vector<double> &x) {
    for (int j = 0; j < s.n(); j++) {
        EXPECT_GE(x[size_t(j)], s.lb[size_t(j)] - 1e-6) << "column " << j;
        EXPECT_LE(x[size_t(j)], s.ub[size_t(j)] + 1e-6) << "column " << j;
        if (s.vtype[size_t(j)] != 'C') {
            EXPECT_NEAR(x[size_t(j)], std::round(x[size_t(j)]), 1e-6) << "column " << j;
        }
    }
    for (size_t i = 0; i < s.rows.size(); i++) {
        double a = 0.0;
        for (int j = 0; j < s.n(); j++) a += s.rows[i][size_t(j)] * x[size_t(j)];
        if (s.sense[i] == '<') {
            EXPECT_LE(a, s.rhs[i] + 1e-6) << "row " << i;
        } else if (s.sense[i] == '>') {
            EXPECT_GE(a, s.rhs[i] - 1e-6) << "row " << i;
        } else {
            EXPECT_NEAR(a, s.rhs[i], 1e-6) << "row " << i;
        }
    }
}

class LinearizedModelTest : public QuietEnvTest {
protected:
    LinearizedModelTest() : QuietEnvTest(1) {}
    void TearDown() override {
        KSMfreemodel(lin);
        QuietEnvTest::TearDown();
    }
    KSMmodel *lin = nullptr;
};

// Nothing to rewrite: no binary at all, or a binary whose partner has no
// useful bounds.
TEST_F(LinearizedModelTest, NoModelWithoutBinaryOrWithUnboundedPartner) {
    struct Case {
        const char *name;
        char partner_type;
        double partner_lb, partner_ub;
        char other_type;
    };
    const Case cases[] = {
        {"no binary", 'C', 0.0, 5.0, 'C'},
        {"unbounded partner", 'C', -1e30, 1e30, 'B'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Spec s;
        const int x = s.add_var(0.0, c.partner_lb, c.partner_ub, c.partner_type);
        const int y = s.add_var(1.0, 0.0, 1.0, c.other_type);
        s.add_q(x, y, 2.0);
        ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
        lin = reinterpret_cast<KSMmodel *>(0x1);
        EXPECT_EQ(KSMlinearizemodel(model, &lin), 0);
        EXPECT_EQ(lin, nullptr);
        lin = nullptr;
        KSMfreemodel(model);
        model = nullptr;
    }
}

// x * b with x integer in [0, 10]: one integer column w in [0, 10] of
// objective 1 and the row x + 10 b - w <= 10; no quadratic term left.
TEST_F(LinearizedModelTest, IntegerTimesBinaryBecomesColumnAndRow) {
    Spec s;
    const int x = s.add_var(-1.0, 0.0, 10.0, 'I');
    const int b = s.add_var(2.0, 0.0, 1.0, 'B');
    s.add_q(x, b, 1.0);
    ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
    ASSERT_EQ(KSMlinearizemodel(model, &lin), 0);
    ASSERT_NE(lin, nullptr);
    EXPECT_EQ(int_attr(lin, "NumVars"), 3);
    EXPECT_EQ(int_attr(lin, "NumConstrs"), 1);
    EXPECT_EQ(int_attr(lin, "NumQNZs"), 0);
    char wtype = ' ';
    ASSERT_EQ(KSMgetcharattrelement(lin, "VType", 2, &wtype), 0);
    EXPECT_EQ(wtype, 'I');
    EXPECT_EQ(dbls(lin, "LB", 3), (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(dbls(lin, "UB", 3), (std::vector<double>{10.0, 1.0, 10.0}));
    EXPECT_EQ(dbls(lin, "Obj", 3), (std::vector<double>{-1.0, 2.0, 1.0}));
    double a[3] = {0, 0, 0};
    for (int j = 0; j < 3; j++) ASSERT_EQ(KSMgetcoeff(lin, 0, j, &a[j]), 0);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(a[1], 10.0);
    EXPECT_EQ(a[2], -1.0);
    char sense = ' ';
    ASSERT_EQ(KSMgetcharattrelement(lin, "Sense", 0, &sense), 0);
    EXPECT_EQ(sense, '<');
    EXPECT_EQ(dbls(lin, "RHS", 1)[0], 10.0);
    // The source keeps its product.
    EXPECT_EQ(int_attr(model, "NumQNZs"), 1);
}

// What becomes of the other terms beside a product: a binary square turns
// linear, a fixed factor moves its product into the linear objective or
// the constant, and a product of two bounded continuous columns stays.
TEST_F(LinearizedModelTest, OtherTermsBesideAProduct) {
    Spec s;
    s.objcon = 0.5;
    const int x = s.add_var(0.0, 0.0, 4.0, 'I');
    const int b = s.add_var(1.0, 0.0, 1.0, 'B');
    const int y = s.add_var(0.0, 0.0, 5.0, 'C');
    const int z = s.add_var(0.0, -1.0, 2.0, 'C');
    const int f = s.add_var(0.0, 2.0, 2.0, 'C');
    s.add_q(x, b, 1.0);
    s.add_q(b, b, 3.0);
    s.add_q(y, z, -1.5);
    s.add_q(f, y, 4.0);
    s.add_q(f, f, 0.25);
    ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
    ASSERT_EQ(KSMlinearizemodel(model, &lin), 0);
    ASSERT_NE(lin, nullptr);
    ASSERT_EQ(int_attr(lin, "NumVars"), 6);
    const std::vector<double> obj = dbls(lin, "Obj", 6);
    EXPECT_DOUBLE_EQ(obj[size_t(b)], 1.0 + 3.0);  // 3 b^2 = 3 b
    EXPECT_DOUBLE_EQ(obj[size_t(y)], 4.0 * 2.0);  // 4 f y with f = 2
    EXPECT_DOUBLE_EQ(dbl_attr(lin, "ObjCon"), 0.5 + 0.25 * 4.0);
    int nq = 0;
    ASSERT_EQ(KSMgetq(lin, &nq, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(nq, 1);
    int qi = -1, qj = -1;
    double qv = 0.0;
    ASSERT_EQ(KSMgetq(lin, &nq, &qi, &qj, &qv), 0);
    EXPECT_EQ(std::min(qi, qj), y);
    EXPECT_EQ(std::max(qi, qj), z);
    EXPECT_DOUBLE_EQ(qv, -1.5);
}

// Mode 1 gives each product its own column; mode 2 one column per binary,
// whose row holds all its partners.
TEST_F(LinearizedModelTest, ModeTwoGroupsShareAColumn) {
    Spec s;
    const int b = s.add_var(0.0, 0.0, 1.0, 'B');
    const int x1 = s.add_var(0.0, 0.0, 3.0, 'I');
    const int x2 = s.add_var(0.0, 0.0, 3.0, 'I');
    s.add_q(b, x1, 1.0);
    s.add_q(b, x2, 2.0);
    ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
    struct Case {
        int mode;
        int new_cols;
    };
    for (const Case c : {Case{1, 2}, Case{2, 1}}) {
        SCOPED_TRACE(c.mode);
        WorkCounter counter;
        work_counter_init(&counter, 1);
        Model *out = nullptr;
        ASSERT_EQ(qp_linearize(model, &out, nullptr, nullptr, c.mode, &counter), 0);
        ASSERT_NE(out, nullptr);
        lin = out;
        EXPECT_EQ(int_attr(lin, "NumVars"), 3 + c.new_cols);
        EXPECT_EQ(int_attr(lin, "NumConstrs"), c.new_cols);
        EXPECT_EQ(int_attr(lin, "NumQNZs"), 0);
        if (c.mode == 2) {
            // x1 + 2 x2 + 9 b - w <= 9, w in [0, 9] of objective 1.
            double a = 0.0;
            ASSERT_EQ(KSMgetcoeff(lin, 0, x1, &a), 0);
            EXPECT_EQ(a, 1.0);
            ASSERT_EQ(KSMgetcoeff(lin, 0, x2, &a), 0);
            EXPECT_EQ(a, 2.0);
            ASSERT_EQ(KSMgetcoeff(lin, 0, b, &a), 0);
            EXPECT_EQ(a, 9.0);
            EXPECT_EQ(dbls(lin, "UB", 4)[3], 9.0);
            EXPECT_EQ(dbls(lin, "Obj", 4)[3], 1.0);
        }
        KSMfreemodel(lin);
        lin = nullptr;
    }
}

TEST_F(LinearizedModelTest, ResultModelTypeLinearize) {
    Spec s;
    const int x = s.add_var(0.0, 0.0, 2.0, 'I');
    const int b = s.add_var(0.0, 0.0, 1.0, 'B');
    s.add_q(x, b, -1.0);
    ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
    ASSERT_EQ(KSMresultmodel(model, "linearize", &lin), 0) << KSMgeterrormsg(env);
    ASSERT_NE(lin, nullptr);
    EXPECT_EQ(int_attr(lin, "NumQNZs"), 0);
}

// A semi-continuous column with equal bounds still takes 0: its products
// are no linear terms in its bound.  min 2 b s - b with s in {0} u [3, 3]:
// the optimum -1 has b = 1 and s = 0.
TEST_F(LinearizedModelTest, SemicontinuousWithEqualBoundsIsNoFixedColumn) {
    Spec s;
    const int b = s.add_var(-1.0, 0.0, 1.0, 'B');
    const int sc = s.add_var(0.0, 3.0, 3.0, 'S');
    s.rows.push_back({1.0, 1.0});
    s.sense = "<";
    s.rhs = {10.0};
    s.add_q(b, sc, 2.0);
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
    ASSERT_EQ(KSMlinearizemodel(model, &lin), 0) << KSMgeterrormsg(env);
    if (lin != nullptr) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lin), "Threads", 1), 0);
        ASSERT_EQ(KSMoptimize(lin), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(int_attr(lin, "Status"), KSM_OPTIMAL);
        EXPECT_NEAR(dbl_attr(lin, "ObjVal"), -1.0, 1e-6);
    }
    for (int setting : {-1, 1, 2}) {
        SCOPED_TRACE(setting);
        KSMmodel *m = nullptr;
        ASSERT_NO_FATAL_FAILURE(load(env, s, &m));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "PreQLinearize", setting), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Threads", 1), 0);
        ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(int_attr(m, "Status"), KSM_OPTIMAL);
        EXPECT_NEAR(dbl_attr(m, "ObjVal"), -1.0, 1e-6);
        const std::vector<double> x = dbls(m, "X", 2);
        EXPECT_NEAR(x[0], 1.0, 1e-6);
        EXPECT_NEAR(x[1], 0.0, 1e-6);
        KSMfreemodel(m);
    }
    KSMfreemodel(model);
}

// A binary times two continuous columns with negative lower bounds, in both
// senses: f = -b + 3 b x - 2 b y with x in [-2, 5], y in [-1, 2] and
// b + x <= 5.  The maximum 13 has b = 1, x = 4, y = -1; the minimum -11
// has b = 1, x = -2, y = 2.
TEST_F(LinearizedModelTest, BinaryTimesContinuousInBothSenses) {
    struct Case {
        int model_sense;
        double best;
        double x[3];
    };
    const Case cases[] = {{-1, 13.0, {1.0, 4.0, -1.0}}, {1, -11.0, {1.0, -2.0, 2.0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model_sense);
        Spec s;
        s.model_sense = c.model_sense;
        const int b = s.add_var(-1.0, 0.0, 1.0, 'B');
        const int x = s.add_var(0.0, -2.0, 5.0, 'C');
        const int y = s.add_var(0.0, -1.0, 2.0, 'C');
        s.rows.push_back({1.0, 1.0, 0.0});
        s.sense = "<";
        s.rhs = {5.0};
        s.add_q(b, x, 3.0);
        s.add_q(y, b, -2.0);
        KSMmodel *model = nullptr, *rewritten = nullptr;
        ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
        ASSERT_EQ(KSMlinearizemodel(model, &rewritten), 0) << KSMgeterrormsg(env);
        ASSERT_NE(rewritten, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(rewritten), "Threads", 1), 0);
        ASSERT_EQ(KSMoptimize(rewritten), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(int_attr(rewritten, "Status"), KSM_OPTIMAL);
        EXPECT_NEAR(dbl_attr(rewritten, "ObjVal"), c.best, 1e-6);
        KSMfreemodel(rewritten);
        for (int setting : {-1, 1, 2}) {
            SCOPED_TRACE(setting);
            KSMmodel *m = nullptr;
            ASSERT_NO_FATAL_FAILURE(load(env, s, &m));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "PreQLinearize", setting), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Threads", 1), 0);
            ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(env);
            EXPECT_EQ(int_attr(m, "Status"), KSM_OPTIMAL);
            EXPECT_NEAR(dbl_attr(m, "ObjVal"), c.best, 1e-6);
            const std::vector<double> got = dbls(m, "X", 3);
            for (int j = 0; j < 3; j++) EXPECT_NEAR(got[size_t(j)], c.x[j], 1e-6) << j;
            const double bound = dbl_attr(m, "ObjBound");
            if (c.model_sense > 0) {
                EXPECT_LE(bound, c.best + 1e-6);
            } else {
                EXPECT_GE(bound, c.best - 1e-6);
            }
            KSMfreemodel(m);
        }
        KSMfreemodel(model);
    }
}

// ---- Generated MIQPs with products of binaries ----

// Three rows over every column, '<', '>' and '<', that an integer point
// drawn from the columns' bounds satisfies with a slack of 1.
void add_rows_through_a_point(Spec *s, std::mt19937 &rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int n = s->n();
    std::vector<double> ref(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) ref[size_t(j)] = pick(int(s->lb[size_t(j)]), int(s->ub[size_t(j)]));
    for (int r = 0; r < 3; r++) {
        std::vector<double> row(static_cast<size_t>(n));
        double a = 0.0;
        for (int j = 0; j < n; j++) {
            row[size_t(j)] = pick(-3, 3);
            a += row[size_t(j)] * ref[size_t(j)];
        }
        s->rows.push_back(row);
        s->sense.push_back(r == 1 ? '>' : '<');
        s->rhs.push_back(r == 1 ? a - 1.0 : a + 1.0);
    }
}

// Eight binaries and two integers (one with a negative lower bound), two
// rows that a random point satisfies, products of binaries with integers
// and with binaries, a binary square.  Three rows keep presolve from
// solving the model on its own.
Spec generated_miqp(unsigned seed, int model_sense) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto nonzero = [&](int r) {
        int v = 0;
        while (v == 0) v = pick(-r, r);
        return double(v);
    };
    Spec s;
    s.model_sense = model_sense;
    s.objcon = pick(-3, 3);
    for (int k = 0; k < 8; k++) s.add_var(pick(-4, 4), 0.0, 1.0, 'B');
    s.add_var(pick(-3, 3), 0.0, 4.0, 'I');
    s.add_var(pick(-3, 3), -2.0, 3.0, 'I');
    add_rows_through_a_point(&s, rng);
    for (int k = 0; k < 8; k++) s.add_q(k, 8 + (k % 2), nonzero(4));
    for (int k = 0; k < 8; k += 2) s.add_q(k, k + 1, nonzero(3));
    s.add_q(1, 1, nonzero(2));
    return s;
}

// An optimal point over every integer point of the description.
std::vector<double> enumerated_argbest(const Spec &s) {
    const int n = s.n();
    std::vector<double> x(static_cast<size_t>(n)), arg;
    double best = s.model_sense > 0 ? 1e100 : -1e100;
    std::vector<int> at(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) at[size_t(j)] = int(s.lb[size_t(j)]);
    for (;;) {
        for (int j = 0; j < n; j++) x[size_t(j)] = at[size_t(j)];
        bool ok = true;
        for (size_t i = 0; i < s.rows.size() && ok; i++) {
            double a = 0.0;
            for (int j = 0; j < n; j++) a += s.rows[i][size_t(j)] * x[size_t(j)];
            ok = s.sense[i] == '<' ? a <= s.rhs[i] : a >= s.rhs[i];
        }
        if (ok) {
            const double f = objective_at(s, x);
            if (s.model_sense > 0 ? f < best : f > best) {
                best = f;
                arg = x;
            }
        }
        int j = 0;
        while (j < n && at[size_t(j)] == int(s.ub[size_t(j)])) {
            at[size_t(j)] = int(s.lb[size_t(j)]);
            j++;
        }
        if (j == n) break;
        at[size_t(j)]++;
    }
    return arg;
}

// The best objective over every integer point of the description (1e100
// in the model's sense when none is feasible).
double enumerated_optimum(const Spec &s) {
    const std::vector<double> arg = enumerated_argbest(s);
    if (arg.empty()) return s.model_sense > 0 ? 1e100 : -1e100;
    return objective_at(s, arg);
}

struct GeneratedCase {
    unsigned seed;
    int model_sense;
};

class LinearizedGeneratedTest : public ::testing::TestWithParam<GeneratedCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1)); }
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
};

void expect_near_rel(double got, double want) {
    EXPECT_NEAR(got, want, 1e-6 * std::max(1.0, std::fabs(want)));
}

// The solved model's objective is best, at a point feasible in the
// description whose recomputed objective is the reported one.
void expect_point_at(const Spec &s, KSMmodel *model, double best) {
    const double obj = dbl_attr(model, "ObjVal");
    expect_near_rel(obj, best);
    const std::vector<double> x = dbls(model, "X", s.n());
    expect_feasible(s, x);
    expect_near_rel(objective_at(s, x), obj);
}

// The solved model's bound lies on the right side of its objective.
void expect_bound_side(const Spec &s, KSMmodel *model) {
    const double obj = dbl_attr(model, "ObjVal");
    const double bound = dbl_attr(model, "ObjBound");
    const double slack = 1e-6 * std::max(1.0, std::fabs(obj));
    if (s.model_sense > 0) {
        EXPECT_LE(bound, obj + slack);
    } else {
        EXPECT_GE(bound, obj - slack);
    }
}

TEST_P(LinearizedGeneratedTest, LinearizedModelKeepsTheOptimum) {
    const Spec s = generated_miqp(GetParam().seed, GetParam().model_sense);
    const double best = enumerated_optimum(s);
    ASSERT_LT(std::fabs(best), 1e99);
    KSMmodel *model = nullptr, *lin = nullptr;
    ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
    ASSERT_EQ(KSMlinearizemodel(model, &lin), 0);
    ASSERT_NE(lin, nullptr);
    EXPECT_EQ(int_attr(lin, "NumQNZs"), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(lin), "Threads", 1), 0);
    ASSERT_EQ(KSMoptimize(lin), 0);
    EXPECT_EQ(int_attr(lin, "Status"), KSM_OPTIMAL);
    expect_near_rel(dbl_attr(lin, "ObjVal"), best);
    // The point restricted to the original columns is feasible there and
    // has the same objective.
    std::vector<double> x = dbls(lin, "X", s.n());
    expect_feasible(s, x);
    expect_near_rel(objective_at(s, x), best);
    KSMfreemodel(lin);
    KSMfreemodel(model);
}

// The search on the original model with each linearization setting: the
// enumerated optimum, a feasible point whose recomputed objective is the
// reported one, a bound on the right side, and the same run twice.
TEST_P(LinearizedGeneratedTest, SearchWithEachSettingFindsTheOptimum) {
    const Spec s = generated_miqp(GetParam().seed, GetParam().model_sense);
    const double best = enumerated_optimum(s);
    for (int setting : {-1, 1, 2}) {
        SCOPED_TRACE(setting);
        double first[4] = {0, 0, 0, 0};
        for (int run = 0; run < 2; run++) {
            KSMmodel *model = nullptr;
            ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(KSMsetintparam(menv, "PreQLinearize", setting), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Seed", 7), 0);
            if (run == 0 && setting > 0) {
                // Presolve puts the linearized model in place of the
                // quadratic one.
                KSMmodel *pre = nullptr;
                ASSERT_EQ(KSMresultmodel(model, "presolve", &pre), 0) << KSMgeterrormsg(env);
                ASSERT_NE(pre, nullptr);
                EXPECT_EQ(int_attr(pre, "NumQNZs"), 0);
                KSMfreemodel(pre);
            }
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            ASSERT_EQ(int_attr(model, "Status"), KSM_OPTIMAL);
            expect_point_at(s, model, best);
            expect_bound_side(s, model);
            const double obj = dbl_attr(model, "ObjVal");
            const double figures[4] = {dbl_attr(model, "NodeCount"), dbl_attr(model, "IterCount"),
                                       obj, dbl_attr(model, "Work")};
            for (int k = 0; k < 4; k++) {
                if (run == 0) {
                    first[k] = figures[k];
                } else {
                    EXPECT_EQ(figures[k], first[k]) << "figure " << k;
                }
            }
            KSMfreemodel(model);
        }
    }
}

// ---- Kept squares and fixed columns beside the products ----

// Six binaries, two integers and one integer fixed at 2: products of
// binaries with integers and with binaries, a square of an integer that
// must stay quadratic (convex in the model's sense), products and a square
// of the fixed column.
Spec mixed_miqp(unsigned seed, int model_sense) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto nonzero = [&](int r) {
        int v = 0;
        while (v == 0) v = pick(-r, r);
        return double(v);
    };
    Spec s;
    s.model_sense = model_sense;
    s.objcon = pick(-3, 3);
    for (int k = 0; k < 6; k++) s.add_var(pick(-4, 4), 0.0, 1.0, 'B');
    const int x1 = s.add_var(pick(-3, 3), 0.0, 4.0, 'I');
    const int x2 = s.add_var(pick(-3, 3), -2.0, 3.0, 'I');
    const int f = s.add_var(pick(-3, 3), 2.0, 2.0, 'I');
    add_rows_through_a_point(&s, rng);
    for (int k = 0; k < 6; k++) s.add_q(k, k % 2 == 0 ? x1 : x2, nonzero(4));
    s.add_q(0, 1, nonzero(3));
    s.add_q(2, 3, nonzero(3));
    s.add_q(x2, x2, double(model_sense) * pick(1, 3));
    s.add_q(f, 4, nonzero(3));
    s.add_q(x1, f, nonzero(3));
    s.add_q(f, f, nonzero(2));
    return s;
}

// The rewritten model, and the search on the original model with and
// without presolve and with each linearization setting: the enumerated
// optimum, a point feasible in the original model whose recomputed
// objective is the reported one, and a bound on the right side.
TEST_P(LinearizedGeneratedTest, KeptSquaresAndFixedColumnsKeepTheOptimum) {
    const Spec s = mixed_miqp(GetParam().seed, GetParam().model_sense);
    const double best = enumerated_optimum(s);
    ASSERT_LT(std::fabs(best), 1e99);
    {
        KSMmodel *model = nullptr, *lin = nullptr;
        ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
        ASSERT_EQ(KSMlinearizemodel(model, &lin), 0);
        ASSERT_NE(lin, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lin), "Threads", 1), 0);
        ASSERT_EQ(KSMoptimize(lin), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(int_attr(lin, "Status"), KSM_OPTIMAL);
        expect_near_rel(dbl_attr(lin, "ObjVal"), best);
        const std::vector<double> x = dbls(lin, "X", s.n());
        expect_feasible(s, x);
        expect_near_rel(objective_at(s, x), best);
        KSMfreemodel(lin);
        KSMfreemodel(model);
    }
    for (int presolve : {-1, 0}) {
        for (int setting : {-1, 1, 2}) {
            SCOPED_TRACE("Presolve " + std::to_string(presolve) + " PreQLinearize " +
                         std::to_string(setting));
            KSMmodel *model = nullptr;
            ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
            ASSERT_EQ(KSMsetintparam(menv, "PreQLinearize", setting), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            if (int_attr(model, "Status") != KSM_OPTIMAL) {
                ADD_FAILURE() << "status " << int_attr(model, "Status");
                KSMfreemodel(model);
                continue;
            }
            expect_point_at(s, model, best);
            expect_bound_side(s, model);
            KSMfreemodel(model);
        }
    }
}

// An optimal start on the original columns, with the search stopped at
// the root and no heuristics: what comes back is the start, carried
// through the presolved model whose products became columns and rows.
TEST_P(LinearizedGeneratedTest, OptimalStartSurvivesTheRewrite) {
    for (int mixed = 0; mixed < 2; mixed++) {
        const Spec s = mixed != 0 ? mixed_miqp(GetParam().seed, GetParam().model_sense)
                                  : generated_miqp(GetParam().seed, GetParam().model_sense);
        const std::vector<double> start = enumerated_argbest(s);
        ASSERT_FALSE(start.empty());
        const double best = objective_at(s, start);
        for (int setting : {-1, 1, 2}) {
            SCOPED_TRACE("mixed " + std::to_string(mixed) + " PreQLinearize " +
                         std::to_string(setting));
            KSMmodel *model = nullptr;
            ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(KSMsetintparam(menv, "PreQLinearize", setting), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
            ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 0.0), 0);
            ASSERT_EQ(KSMsetdblparam(menv, "Heuristics", 0.0), 0);
            std::vector<double> x0 = start;
            ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, s.n(), x0.data()), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            if (int_attr(model, "SolCount") <= 0) {
                ADD_FAILURE() << "no solution, status " << int_attr(model, "Status");
                KSMfreemodel(model);
                continue;
            }
            expect_point_at(s, model, best);
            // The user's model keeps its own columns, rows and products.
            EXPECT_EQ(int_attr(model, "NumVars"), s.n());
            EXPECT_EQ(int_attr(model, "NumConstrs"), int(s.rows.size()));
            EXPECT_EQ(int_attr(model, "NumQNZs"), int(s.qv.size()));
            KSMfreemodel(model);
        }
    }
}

// The binaries of the products chosen by the covering sub-model and by
// counting: either rewritten model has the enumerated optimum at a point
// feasible in the original model.
TEST_P(LinearizedGeneratedTest, EitherChoiceOfBinariesKeepsTheOptimum) {
    for (int mixed = 0; mixed < 2; mixed++) {
        const Spec s = mixed != 0 ? mixed_miqp(GetParam().seed, GetParam().model_sense)
                                  : generated_miqp(GetParam().seed, GetParam().model_sense);
        const double best = enumerated_optimum(s);
        for (int cover : {0, 1}) {
            SCOPED_TRACE("mixed " + std::to_string(mixed) + " cover " + std::to_string(cover));
            KSMmodel *model = nullptr, *lin = nullptr;
            ASSERT_NO_FATAL_FAILURE(load(env, s, &model));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PREQLINEARSUBMIP", cover), 0);
            ASSERT_EQ(KSMlinearizemodel(model, &lin), 0) << KSMgeterrormsg(env);
            ASSERT_NE(lin, nullptr);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(lin), "Threads", 1), 0);
            ASSERT_EQ(KSMoptimize(lin), 0) << KSMgeterrormsg(env);
            if (int_attr(lin, "Status") == KSM_OPTIMAL) {
                expect_near_rel(dbl_attr(lin, "ObjVal"), best);
                const std::vector<double> x = dbls(lin, "X", s.n());
                expect_feasible(s, x);
                expect_near_rel(objective_at(s, x), best);
            } else {
                ADD_FAILURE() << "status " << int_attr(lin, "Status");
            }
            KSMfreemodel(lin);
            KSMfreemodel(model);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, LinearizedGeneratedTest,
                         ::testing::Values(GeneratedCase{1, 1}, GeneratedCase{2, 1},
                                           GeneratedCase{3, 1}, GeneratedCase{4, -1},
                                           GeneratedCase{5, -1}, GeneratedCase{6, -1}),
                         [](const ::testing::TestParamInfo<GeneratedCase> &info) {
                             return std::string(info.param.model_sense > 0 ? "min" : "max") +
                                    std::to_string(info.param.seed);
                         });

}  // namespace
