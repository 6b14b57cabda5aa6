// The quadratic reformulation seen through KSMpresolvemodel: products of
// binaries linearized away, a binary times a column with a wide range
// linearized through SOS constraints or a big-M, the same optimum whatever
// the reformulation's switches say, and a few rewrites whose new columns
// and constraints show in the presolved model.  Each presolved model is
// solved on its own and compared with the original's optimum found by
// enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

struct QTerm {
    int i, j;
    double v;
};
struct QcRow {
    std::vector<int> li;
    std::vector<double> lv;
    std::vector<QTerm> q;
    char sense;
    double rhs;
};
struct LinRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};
struct Model {
    std::vector<double> obj, lb, ub;
    std::string types;
    std::vector<QTerm> qobj = {};
    std::vector<LinRow> rows = {};
    std::vector<QcRow> qrows = {};
};

using Params = std::vector<std::pair<std::string, int>>;

class QreformPresolved : public QuietEnvTest {
protected:
    KSMmodel *build(const Model &m, const Params &params = {}) {
        KSMmodel *k = nullptr;
        std::vector<double> obj = m.obj, lb = m.lb, ub = m.ub;
        std::vector<char> types(m.types.begin(), m.types.end());
        EXPECT_EQ(KSMnewmodel(env, &k, "q", int(obj.size()), obj.data(), lb.data(), ub.data(),
                              types.data(), nullptr),
                  0);
        for (const auto &[name, value] : params) {
            // The big-M limit is the one parameter of double type here.
            const int rc = name == "PreSOS1BigM"
                               ? KSMsetdblparam(KSMgetenv(k), name.c_str(), double(value))
                               : KSMsetintparam(KSMgetenv(k), name.c_str(), value);
            EXPECT_EQ(rc, 0) << name;
        }
        for (const LinRow &r : m.rows) {
            std::vector<int> ind = r.ind;
            std::vector<double> val = r.val;
            EXPECT_EQ(KSMaddconstr(k, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs,
                                   nullptr),
                      0);
        }
        for (const QcRow &r : m.qrows) {
            std::vector<int> li = r.li, qi, qj;
            std::vector<double> lv = r.lv, qv;
            for (const QTerm &t : r.q) {
                qi.push_back(t.i);
                qj.push_back(t.j);
                qv.push_back(t.v);
            }
            EXPECT_EQ(KSMaddqconstr(k, int(li.size()), li.data(), lv.data(), int(qi.size()),
                                    qi.data(), qj.data(), qv.data(), r.sense, r.rhs, nullptr),
                      0);
        }
        if (!m.qobj.empty()) {
            std::vector<int> qi, qj;
            std::vector<double> qv;
            for (const QTerm &t : m.qobj) {
                qi.push_back(t.i);
                qj.push_back(t.j);
                qv.push_back(t.v);
            }
            EXPECT_EQ(KSMaddqpterms(k, int(qi.size()), qi.data(), qj.data(), qv.data()), 0);
        }
        EXPECT_EQ(KSMupdatemodel(k), 0);
        return k;
    }

    int intattr(KSMmodel *k, const char *name) {
        int v = -1;
        EXPECT_EQ(KSMgetintattr(k, name, &v), 0) << name;
        return v;
    }

    // Optimizes k and expects the optimum; a null model (presolve solved
    // it) passes when allowed.
    void expect_optimum(KSMmodel *k, double optimum, const std::string &label) {
        ASSERT_NE(k, nullptr) << label;
        ASSERT_EQ(KSMoptimize(k), 0) << label << ": " << KSMgeterrormsg(KSMgetenv(k));
        ASSERT_EQ(intattr(k, "Status"), KSM_OPTIMAL) << label;
        double v = 0.0;
        ASSERT_EQ(KSMgetdblattr(k, "ObjVal", &v), 0);
        EXPECT_NEAR(v, optimum, 1e-6 * std::max(1.0, std::fabs(optimum))) << label;
    }
};

// The value of m's objective at x, and whether x satisfies its rows.
double objective_at(const Model &m, const std::vector<double> &x) {
    double v = 0.0;
    for (size_t j = 0; j < x.size(); j++) v += m.obj[j] * x[j];
    for (const QTerm &t : m.qobj) v += t.v * x[size_t(t.i)] * x[size_t(t.j)];
    return v;
}
bool feasible_at(const Model &m, const std::vector<double> &x) {
    const auto holds = [](double a, char sense, double rhs) {
        return (sense == '>' || a <= rhs + 1e-9) && (sense == '<' || a >= rhs - 1e-9);
    };
    for (const LinRow &r : m.rows) {
        double a = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[size_t(r.ind[k])];
        if (!holds(a, r.sense, r.rhs)) return false;
    }
    for (const QcRow &r : m.qrows) {
        double a = 0.0;
        for (size_t k = 0; k < r.li.size(); k++) a += r.lv[k] * x[size_t(r.li[k])];
        for (const QTerm &t : r.q) a += t.v * x[size_t(t.i)] * x[size_t(t.j)];
        if (!holds(a, r.sense, r.rhs)) return false;
    }
    return true;
}

// The optimum of a model of binaries only, over all points.
double binary_enumerated(const Model &m) {
    const size_t n = m.obj.size();
    double best = INFINITY;
    for (uint32_t bits = 0; bits < (1u << n); bits++) {
        std::vector<double> x(n);
        for (size_t j = 0; j < n; j++) x[j] = (bits >> j) & 1u;
        if (feasible_at(m, x)) best = std::min(best, objective_at(m, x));
    }
    return best;
}

// Products of four binaries in the objective and in a constraint.
Model binary_products() {
    Model m{{0.0, 1.0, 0.0, -1.0}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB"};
    m.qobj = {{0, 1, -2.0}, {1, 2, 3.0}, {0, 2, -1.0}, {0, 3, 1.5}, {2, 3, -2.5}};
    m.rows = {{{0, 1, 2}, {1, 1, 1}, '>', 1.0}};
    m.qrows = {{{3}, {1.0}, {{0, 1, 1.0}, {2, 3, 1.0}}, '<', 1.5}};
    return m;
}

TEST_F(QreformPresolved, BinaryProductsLinearizeAway) {
    const Model m = binary_products();
    const double optimum = binary_enumerated(m);
    KSMmodel *k = build(m, {{"PreQLinearize", 1}});
    KSMmodel *pre = nullptr;
    ASSERT_EQ(KSMpresolvemodel(k, &pre), 0) << KSMgeterrormsg(KSMgetenv(k));
    if (pre != nullptr) {
        EXPECT_EQ(intattr(pre, "NumQNZs"), 0);
        EXPECT_EQ(intattr(pre, "NumQConstrs"), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "Presolve", 0), 0);
        expect_optimum(pre, optimum, "presolved");
        KSMfreemodel(pre);
    }
    expect_optimum(k, optimum, "original");
    KSMfreemodel(k);
}

// min -v + 0.5 y - 200 x with v <= x y, y + 1000 x <= 2000, x binary, y
// in [0, 1500], v in [0, 1500]: x = 1, y = v = 1000 gives -700.
Model wide_product() {
    Model m{{-200.0, 0.5, -1.0}, {0, 0, 0}, {1, 1500, 1500}, "BCC"};
    m.rows = {{{0, 1}, {1000.0, 1.0}, '<', 2000.0}};
    m.qrows = {{{2}, {1.0}, {{0, 1, -1.0}}, '<', 0.0}};
    return m;
}

TEST_F(QreformPresolved, WideFactorGoesThroughSosUnlessTheBigMAllowsIt) {
    struct Case {
        int bigm;
        bool sos;
    };
    for (const Case &c : {Case{-1, true}, Case{2000, false}}) {
        SCOPED_TRACE(c.bigm);
        KSMmodel *k = build(wide_product(), {{"PreQLinearize", 1}, {"PreSOS1BigM", c.bigm}});
        KSMmodel *pre = nullptr;
        ASSERT_EQ(KSMpresolvemodel(k, &pre), 0) << KSMgeterrormsg(KSMgetenv(k));
        ASSERT_NE(pre, nullptr);
        EXPECT_EQ(intattr(pre, "NumQNZs"), 0);
        EXPECT_EQ(intattr(pre, "NumQConstrs"), 0);
        if (c.sos) {
            EXPECT_GE(intattr(pre, "NumSOS"), 2);
        } else {
            EXPECT_EQ(intattr(pre, "NumSOS"), 0);
        }
        ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "Presolve", 0), 0);
        expect_optimum(pre, -700.0, "presolved");
        KSMfreemodel(pre);
        expect_optimum(k, -700.0, "original");
        KSMfreemodel(k);
    }
}

TEST_F(QreformPresolved, SameOptimumWhateverTheReformulationSwitches) {
    // min -x - y + 0.5 b - 3 b x over x^2 + y^2 <= 4, x, y in [0, 3], b
    // binary: b = 1 and (x, y) = 2 (4, 1) / sqrt(17).
    Model m{{-1.0, -1.0, 0.5}, {0, 0, 0}, {3, 3, 1}, "CCB"};
    m.qobj = {{2, 0, -3.0}};
    m.qrows = {{{}, {}, {{0, 0, 1.0}, {1, 1, 1.0}}, '<', 4.0}};
    const double optimum = 0.5 - 2.0 * std::sqrt(17.0);
    for (int form : {-1, 0, 1, 2}) {
        for (int prelin : {0, 1, 2}) {
            const std::string label =
                "PreMIQCPForm " + std::to_string(form) + " PreQLinearize " + std::to_string(prelin);
            KSMmodel *k = build(m, {{"PreMIQCPForm", form}, {"PreQLinearize", prelin}});
            expect_optimum(k, optimum, label);
            KSMfreemodel(k);
        }
    }
}

TEST_F(QreformPresolved, CommonFactorOfAnEqualityKeepsTheOptimum) {
    // x u + x v + x w = 4, x binary, u, v, w in [0, 10] with costs 1, 2, 3
    // and x cost 1: x = 1, u = 4 gives 5.
    Model m{{1.0, 1.0, 2.0, 3.0}, {0, 0, 0, 0}, {1, 10, 10, 10}, "BCCC"};
    m.qrows = {{{}, {}, {{0, 1, 1.0}, {0, 2, 1.0}, {0, 3, 1.0}}, '=', 4.0}};
    for (int prelin : {-1, 0, 1}) {
        SCOPED_TRACE(prelin);
        KSMmodel *k = build(m, {{"PreQLinearize", prelin}});
        expect_optimum(k, 5.0, "PreQLinearize " + std::to_string(prelin));
        KSMfreemodel(k);
    }
}

TEST_F(QreformPresolved, SwitchedSquareIsSplitWithTheObjectiveKept) {
    // min 1.5 x^2 - 10 x + 5 z, x <= 8 z, x >= 2 z, x in [0, 10]: on, x =
    // 10/3 gives 5 - 50/3.
    Model m{{-10.0, 5.0}, {0, 0}, {10, 1}, "CB"};
    m.qobj = {{0, 0, 1.5}};
    m.rows = {{{0, 1}, {1.0, -8.0}, '<', 0.0}, {{0, 1}, {-1.0, 2.0}, '<', 0.0}};
    const double optimum = 5.0 - 50.0 / 3.0;
    KSMmodel *k = build(m);
    KSMmodel *pre = nullptr;
    ASSERT_EQ(KSMpresolvemodel(k, &pre), 0) << KSMgeterrormsg(KSMgetenv(k));
    if (pre != nullptr) {
        // The split column b in [0, 8] carries the square.
        const int n = intattr(pre, "NumVars");
        std::vector<double> lb(static_cast<size_t>(n)), ub(static_cast<size_t>(n));
        ASSERT_EQ(KSMgetdblattrarray(pre, "LB", 0, n, lb.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(pre, "UB", 0, n, ub.data()), 0);
        int split = 0;
        for (int j = 0; j < n; j++) split += lb[size_t(j)] == 0.0 && ub[size_t(j)] == 8.0;
        EXPECT_GE(split, 1);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "Presolve", 0), 0);
        expect_optimum(pre, optimum, "presolved");
        KSMfreemodel(pre);
    }
    expect_optimum(k, optimum, "original");
    KSMfreemodel(k);
}

TEST_F(QreformPresolved, SumOfSquaresUnderAProductSplitsIntoCones) {
    // x1^2 + ... + x4^2 - y w <= 0, y integer in [0, 2] (so that the MIP
    // presolve runs), w in [0, 3], x free;
    // min -2 (x1 + x2 + x3 + x4) + w + y.
    Model m{{-2, -2, -2, -2, 1, 1},
            {-KSM_INFINITY, -KSM_INFINITY, -KSM_INFINITY, -KSM_INFINITY, 0, 0},
            {KSM_INFINITY, KSM_INFINITY, KSM_INFINITY, KSM_INFINITY, 2, 3},
            "CCCCIC"};
    m.qrows = {{{},
                {},
                {{0, 0, 1.0}, {1, 1, 1.0}, {2, 2, 1.0}, {3, 3, 1.0}, {4, 5, -1.0}},
                '<',
                0.0}};
    // At the best x (all equal, 4 x^2 = y w) the sum of the x is
    // 2 sqrt(y w), so the objective is -4 sqrt(y w) + w + y, which falls
    // in y while y < 4 w and in w while w < 4 y: least at y = 2, w = 3.
    const double optimum = 5.0 - 4.0 * std::sqrt(6.0);
    KSMmodel *k = build(m, {{"PreMIQCPForm", 2}});
    KSMmodel *pre = nullptr;
    ASSERT_EQ(KSMpresolvemodel(k, &pre), 0) << KSMgeterrormsg(KSMgetenv(k));
    ASSERT_NE(pre, nullptr);
    EXPECT_GE(intattr(pre, "NumQConstrs"), 4);
    KSMfreemodel(pre);
    for (int form : {0, 2}) {
        KSMmodel *f = build(m, {{"PreMIQCPForm", form}});
        expect_optimum(f, optimum, "PreMIQCPForm " + std::to_string(form));
        KSMfreemodel(f);
    }
    KSMfreemodel(k);
}

// Three switched columns x_i in [l_i z_i, u_i z_i] with cost a_i x_i^2 +
// b_i x_i + c_i z_i and demand sum x >= 9 (variables x 0..2, z 3..5).
struct Switched {
    double a, b, c, l, u;
};
const Switched kSwitched[3] = {
    {0.5, 1.0, 4.0, 2.0, 8.0}, {1.5, -1.0, 1.0, 0.0, 6.0}, {0.25, 2.0, 6.0, 3.0, 10.0}};

Model switched_model() {
    Model m{{}, {}, {}, ""};
    for (const Switched &w : kSwitched) {
        m.obj.push_back(w.b);
        m.lb.push_back(0.0);
        m.ub.push_back(w.u + 2.0);
        m.types += 'C';
    }
    for (const Switched &w : kSwitched) {
        m.obj.push_back(w.c);
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types += 'B';
    }
    for (int i = 0; i < 3; i++) {
        m.qobj.push_back({i, i, kSwitched[i].a});
        m.rows.push_back({{i, 3 + i}, {1.0, -kSwitched[i].u}, '<', 0.0});
        if (kSwitched[i].l > 0.0)
            m.rows.push_back({{i, 3 + i}, {-1.0, kSwitched[i].l}, '<', 0.0});
    }
    m.rows.push_back({{0, 1, 2}, {1.0, 1.0, 1.0}, '>', 9.0});
    return m;
}

// The optimum over the eight on-off states: each leaves a separable convex
// QP whose one row has the multiplier found by bisection.
double switched_enumerated() {
    double best = INFINITY;
    for (int bits = 0; bits < 8; bits++) {
        double lo[3], hi[3], fixed = 0.0, cap = 0.0;
        for (int i = 0; i < 3; i++) {
            const bool on = (bits >> i) & 1;
            lo[i] = on ? kSwitched[i].l : 0.0;
            hi[i] = on ? kSwitched[i].u : 0.0;
            fixed += on ? kSwitched[i].c : 0.0;
            cap += hi[i];
        }
        if (cap < 9.0) continue;
        const auto x_of = [&](int i, double lambda) {
            return std::clamp((lambda - kSwitched[i].b) / (2.0 * kSwitched[i].a), lo[i], hi[i]);
        };
        const auto total = [&](double lambda) {
            return x_of(0, lambda) + x_of(1, lambda) + x_of(2, lambda);
        };
        double l = 0.0, h = 1e3;
        if (total(0.0) < 9.0) {
            for (int k = 0; k < 200; k++) {
                const double mid = 0.5 * (l + h);
                (total(mid) < 9.0 ? l : h) = mid;
            }
        }
        const double lambda = total(0.0) >= 9.0 ? 0.0 : h;
        double v = fixed;
        for (int i = 0; i < 3; i++) {
            const double x = x_of(i, lambda);
            v += kSwitched[i].a * x * x + kSwitched[i].b * x;
        }
        best = std::min(best, v);
    }
    return best;
}

TEST_F(QreformPresolved, SwitchedSquaresKeepTheOptimumUnderEveryObjectiveMode) {
    const double optimum = switched_enumerated();
    const Model m = switched_model();
    for (int mode : {-1, 0, 1, 2}) {
        for (int split : {0, 1}) {
            const std::string label = "KEST_PAR_QOBJTOCONSTR " + std::to_string(mode) +
                                      " KEST_PAR_QOBJSPLIT " + std::to_string(split);
            KSMmodel *k = build(m, {{"KEST_PAR_QOBJTOCONSTR", mode}, {"KEST_PAR_QOBJSPLIT", split}});
            expect_optimum(k, optimum, label);
            KSMfreemodel(k);
        }
    }
    // The maximisation of the negated objective.
    Model neg = m;
    for (double &c : neg.obj) c = -c;
    for (QTerm &t : neg.qobj) t.v = -t.v;
    KSMmodel *k = build(neg);
    ASSERT_EQ(KSMsetintattr(k, "ModelSense", -1), 0);
    expect_optimum(k, -optimum, "maximised");
    KSMfreemodel(k);
}

}  // namespace
