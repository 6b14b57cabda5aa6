// The conversion of a piecewise-linear objective into variables and
// constraints, and the replicated model ("copy<k>").
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

class PwlConvertTest : public QuietEnvTest {
protected:
    PwlConvertTest() : QuietEnvTest(1) {}

    // One variable x in [lb, ub] with the given points as its objective
    // (times `sense`), plus a second variable y in [0, 10] of objective 1
    // (times `sense`: it stays at 0 unless a row needs it) and the row
    // x + y >= 6 when `with_row`.
    void load_pwl(double lb, double ub, const std::vector<double> &px,
                  const std::vector<double> &py, int sense = 1, bool with_row = false) {
        double obj[2] = {0, double(sense)}, lbs[2] = {lb, 0}, ubs[2] = {ub, 10};
        ASSERT_EQ(KSMnewmodel(env, &model, "pwl", 2, obj, lbs, ubs, nullptr, nullptr), 0);
        std::vector<double> y(py);
        for (double &v : y) v *= sense;
        ASSERT_EQ(KSMsetpwlobj(model, 0, int(px.size()), px.data(), y.data()), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        if (with_row) {
            int ind[2] = {0, 1};
            double val[2] = {1, 1};
            ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 6.0, "row"), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        capture_model_log(model, &log);
    }

    static int int_attr(KSMmodel *m, const char *attr) {
        int v = 0;
        EXPECT_EQ(KSMgetintattr(m, attr, &v), 0) << attr;
        return v;
    }
    static double dbl_attr(KSMmodel *m, const char *attr) {
        double v = 0;
        EXPECT_EQ(KSMgetdblattr(m, attr, &v), 0) << attr;
        return v;
    }
    static std::string vtypes(KSMmodel *m) {
        const int n = int_attr(m, "NumVars");
        std::string v(size_t(n), ' ');
        EXPECT_EQ(KSMgetcharattrarray(m, "VType", 0, n, v.data()), 0);
        return v;
    }
    // Optimal ObjVal of an LP, NaN when not optimal.
    static double solve(KSMmodel *m) {
        EXPECT_EQ(KSMsetintparam(KSMgetenv(m), "Threads", 1), 0);
        EXPECT_EQ(KSMoptimize(m), 0);
        if (int_attr(m, "Status") != KSM_OPTIMAL) return std::nan("");
        return dbl_attr(m, "ObjVal");
    }
    // Best ObjVal of the converted model over every 0/1 setting of its
    // binaries within their bounds, with x fixed at x0, solved as LPs on a
    // relaxed copy; NaN when no setting is feasible.
    double best_over_binaries(KSMmodel *converted, double x0, int sense) {
        KSMmodel *lp = nullptr;
        EXPECT_EQ(KSMrelaxmodel(converted, &lp), 0);
        if (lp == nullptr) return std::nan("");
        const std::string types = vtypes(converted);
        std::vector<int> bins;
        for (int j = 0; j < int(types.size()); j++)
            if (types[j] == 'B') bins.push_back(j);
        EXPECT_EQ(KSMsetdblattrelement(lp, "LB", 0, x0), 0);
        EXPECT_EQ(KSMsetdblattrelement(lp, "UB", 0, x0), 0);
        double best = std::nan("");
        for (int mask = 0; mask < (1 << bins.size()); mask++) {
            bool within = true;
            for (size_t b = 0; b < bins.size(); b++) {
                const double v = (mask >> b) & 1;
                double lo = 0, up = 1;
                EXPECT_EQ(KSMgetdblattrelement(converted, "LB", bins[b], &lo), 0);
                EXPECT_EQ(KSMgetdblattrelement(converted, "UB", bins[b], &up), 0);
                if (v < lo || v > up) within = false;
                EXPECT_EQ(KSMsetdblattrelement(lp, "LB", bins[b], v), 0);
                EXPECT_EQ(KSMsetdblattrelement(lp, "UB", bins[b], v), 0);
            }
            if (!within) continue;
            const double value = solve(lp);
            if (std::isnan(value)) continue;
            if (std::isnan(best) || sense * value < sense * best) best = value;
        }
        KSMfreemodel(lp);
        return best;
    }

    std::string log;
};

// The piecewise-linear function through the points, by interpolation.
double interpolate(const std::vector<double> &px, const std::vector<double> &py, double x) {
    for (size_t k = 1; k < px.size(); k++)
        if (x <= px[k]) return py[k - 1] + (py[k] - py[k - 1]) * (x - px[k - 1]) / (px[k] - px[k - 1]);
    return py.back();
}

TEST_F(PwlConvertTest, ConvexBecomesContinuousSegments) {
    const std::vector<double> px{0, 2, 5, 8}, py{4, 0, 3, 9};  // slopes -2, 1, 2
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        load_pwl(0, 8, px, py, sense);
        KSMmodel *conv = nullptr;
        ASSERT_EQ(model_convert_pwl_objective(model, &conv), 0);
        ASSERT_NE(conv, nullptr);
        // x, y and three segments; no binaries; one link row.
        EXPECT_EQ(int_attr(conv, "NumVars"), 5);
        EXPECT_EQ(int_attr(conv, "NumConstrs"), 1);
        EXPECT_EQ(int_attr(conv, "NumPWLObjVars"), 0);
        EXPECT_EQ(vtypes(conv), "CCCCC");
        EXPECT_EQ(int_attr(conv, "ModelSense"), sense);
        double a = 0;
        const double link[5] = {1, 0, -1, -1, -1};
        for (int j = 0; j < 5; j++) {
            ASSERT_EQ(KSMgetcoeff(conv, 0, j, &a), 0);
            EXPECT_EQ(a, link[j]) << j;
        }
        // The source keeps its PWL objective.
        EXPECT_EQ(int_attr(model, "NumPWLObjVars"), 1);
        // At every x the best objective over the segments is f(x) (y = 0).
        for (double x0 : {0.0, 1.0, 2.0, 3.5, 5.0, 6.0, 8.0}) {
            ASSERT_EQ(KSMsetdblattrelement(conv, "LB", 0, x0), 0);
            ASSERT_EQ(KSMsetdblattrelement(conv, "UB", 0, x0), 0);
            EXPECT_NEAR(solve(conv), sense * interpolate(px, py, x0), 1e-9) << x0;
        }
        KSMfreemodel(conv);
        KSMfreemodel(model);
        model = nullptr;
    }
}

TEST_F(PwlConvertTest, ConvexOptimumMatchesTheHandComputedOne) {
    // min f(x) + y with x + y >= 6: f has slope 1 on [2, 5] like y, so the
    // optimum is f(2) + 4 = 4.
    const std::vector<double> px{0, 2, 5, 8}, py{4, 0, 3, 9};
    load_pwl(0, 8, px, py, 1, true);
    KSMmodel *conv = nullptr;
    ASSERT_EQ(model_convert_pwl_objective(model, &conv), 0);
    ASSERT_NE(conv, nullptr);
    EXPECT_NEAR(solve(conv), 4.0, 1e-9);
    KSMfreemodel(conv);
}

TEST_F(PwlConvertTest, NonConvexBecomesAMip) {
    // Slopes 2, -1, 2, continuous: three segments and two binaries.
    const std::vector<double> px{0, 2, 4, 6}, py{0, 4, 2, 6};
    load_pwl(0, 6, px, py);
    KSMmodel *conv = nullptr;
    ASSERT_EQ(model_convert_pwl_objective(model, &conv), 0);
    ASSERT_NE(conv, nullptr);
    // x, y, then y0, y1, z1, y2, z2.
    EXPECT_EQ(vtypes(conv), "CCCCBCB");
    EXPECT_EQ(int_attr(conv, "NumBinVars"), 2);
    EXPECT_EQ(int_attr(conv, "NumSOS"), 0);
    // Link row, two "previous piece full" rows, two "piece used" rows.
    EXPECT_EQ(int_attr(conv, "NumConstrs"), 5);
    std::vector<double> obj(7);
    ASSERT_EQ(KSMgetdblattrarray(conv, "Obj", 0, 7, obj.data()), 0);
    EXPECT_EQ(obj, std::vector<double>({0, 1, 2, -1, 0, 2, 0}));
    for (double x0 : {0.0, 1.0, 2.0, 3.0, 4.0, 5.5, 6.0})
        EXPECT_NEAR(best_over_binaries(conv, x0, 1), interpolate(px, py, x0), 1e-9) << x0;
    KSMfreemodel(conv);
}

TEST_F(PwlConvertTest, NonConvexWithAJump) {
    // f jumps down from 4 to 1 at x = 2: the binary of the second piece
    // carries the jump -3 in its objective.  Maximization of -f.
    const std::vector<double> px{0, 2, 2, 4}, py{0, 4, 1, 3};
    load_pwl(0, 4, px, py, -1);
    KSMmodel *conv = nullptr;
    ASSERT_EQ(model_convert_pwl_objective(model, &conv), 0);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(vtypes(conv), "CCCCB");
    std::vector<double> obj(5);
    ASSERT_EQ(KSMgetdblattrarray(conv, "Obj", 0, 5, obj.data()), 0);
    EXPECT_EQ(obj, std::vector<double>({0, -1, -2, -1, 3}));
    auto f = [](double x) { return x < 2 ? 2 * x : x - 1; };
    for (double x0 : {0.0, 1.5, 3.0, 4.0})
        EXPECT_NEAR(best_over_binaries(conv, x0, -1), -f(x0), 1e-9) << x0;
    // At x = 2 the better of the two values (the maximization takes -1).
    EXPECT_NEAR(best_over_binaries(conv, 2.0, -1), -1.0, 1e-9);
    KSMfreemodel(conv);
}

TEST_F(PwlConvertTest, DipAtAPoint) {
    // f(x) = x except f(2) = -1: a piece of length 0 at x = 2 has a binary
    // but no segment, and the binary after it is chained to it.
    const std::vector<double> px{0, 2, 2, 2, 4}, py{0, 2, -1, 2, 4};
    load_pwl(0, 4, px, py);
    KSMmodel *conv = nullptr;
    ASSERT_EQ(model_convert_pwl_objective(model, &conv), 0);
    ASSERT_NE(conv, nullptr);
    // x, y, y0, z1, y2, z2.
    EXPECT_EQ(vtypes(conv), "CCCBCB");
    std::vector<double> obj(6);
    ASSERT_EQ(KSMgetdblattrarray(conv, "Obj", 0, 6, obj.data()), 0);
    EXPECT_EQ(obj, std::vector<double>({0, 1, 1, -3, 1, 3}));
    for (double x0 : {0.0, 1.0, 3.0, 4.0})
        EXPECT_NEAR(best_over_binaries(conv, x0, 1), x0, 1e-9) << x0;
    EXPECT_NEAR(best_over_binaries(conv, 2.0, 1), -1.0, 1e-9);
    KSMfreemodel(conv);
}

TEST_F(PwlConvertTest, ForbiddenStretchesAreJumpedOver) {
    // Points of value 1e30 mark where x may not be.  No list may put an
    // infinite price on a binary or on the objective constant.
    struct Case {
        std::vector<double> x, y;
        std::function<double(double)> f;  // NaN where x is not allowed
    };
    const double none = std::nan("");
    const std::vector<Case> cases{
        // f = x on [0, 2], forbidden in (2, 4), f = x - 1 from 4 on.
        {{0, 2, 2, 4, 4, 6}, {0, 2, INF, INF, 3, 5},
         [&](double x) { return x <= 2 ? x : x < 4 ? none : x - 1; }},
        // The same reached through a point, left by a piece that starts at
        // an infinite value.
        {{0, 2, 3, 4, 6}, {0, 2, INF, 3, 5},
         [&](double x) { return x <= 2 ? x : x < 4 ? none : x - 1; }},
        // Forbidden from the lower bound on: f = x - 2 on [2, 4].
        {{0, 2, 2, 4}, {INF, INF, 0, 2}, [&](double x) { return x < 2 ? none : x - 2; }},
    };
    for (size_t c = 0; c < cases.size(); c++) {
        SCOPED_TRACE(c);
        const Case &k = cases[c];
        load_pwl(0, k.x.back(), k.x, k.y);
        KSMmodel *conv = nullptr;
        ASSERT_EQ(model_convert_pwl_objective(model, &conv), 0);
        ASSERT_NE(conv, nullptr);
        const int n = int_attr(conv, "NumVars");
        std::vector<double> obj(static_cast<size_t>(n));
        ASSERT_EQ(KSMgetdblattrarray(conv, "Obj", 0, n, obj.data()), 0);
        for (double v : obj) EXPECT_LE(std::fabs(v), 10.0);
        EXPECT_LE(std::fabs(dbl_attr(conv, "ObjCon")), 10.0);
        for (double x0 : {0.0, 1.0, 2.0, 2.5, 3.5, 4.0, 5.0}) {
            if (x0 > k.x.back()) continue;
            const double want = k.f(x0);
            const double got = best_over_binaries(conv, x0, 1);
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(got)) << x0 << " gave " << got;
            else
                EXPECT_NEAR(got, want, 1e-9) << x0;
        }
        KSMfreemodel(conv);
        KSMfreemodel(model);
        model = nullptr;
    }
}

TEST_F(PwlConvertTest, ScaledSourceConvertsAsUnscaledAndKeepsItsScaling) {
    // Coefficients far from 1 give scale factors other than 1.
    const std::vector<double> px{0, 2e3, 5e3, 8e3}, py{4e-3, 0, 3e-3, 9e-3};
    load_pwl(0, 8e3, px, py);
    int ind[2] = {0, 1};
    double val[2] = {1e4, 1.0}, val2[2] = {1e4, 1e-4};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 1e9, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val2, '<', 1e9, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    KSMmodel *plain = nullptr;
    ASSERT_EQ(model_convert_pwl_objective(model, &plain), 0);
    ASSERT_EQ(model_scale(model, 1), 0);
    ASSERT_NE(model->data->scaling.col_scale, nullptr);
    const std::vector<double> scale(model->data->scaling.col_scale,
                                    model->data->scaling.col_scale + 2);
    KSMmodel *conv = nullptr;
    ASSERT_EQ(model_convert_pwl_objective(model, &conv), 0);
    ASSERT_NE(conv, nullptr);
    ASSERT_NE(model->data->scaling.col_scale, nullptr);
    EXPECT_EQ(
        std::vector<double>(model->data->scaling.col_scale, model->data->scaling.col_scale + 2),
        scale);
    const int n = int_attr(plain, "NumVars");
    ASSERT_EQ(int_attr(conv, "NumVars"), n);
    for (const char *attr : {"Obj", "LB", "UB"}) {
        std::vector<double> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
        ASSERT_EQ(KSMgetdblattrarray(plain, attr, 0, n, a.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(conv, attr, 0, n, b.data()), 0);
        EXPECT_EQ(a, b) << attr;
    }
    EXPECT_EQ(dbl_attr(conv, "ObjCon"), dbl_attr(plain, "ObjCon"));
    KSMfreemodel(conv);
    KSMfreemodel(plain);
}

TEST_F(PwlConvertTest, LongPiecesUseSos1AndBadPiecesAreLogged) {
    // x free below, pieces ending at 1, 1e8 + 1 and the bound 2e8 with
    // slopes 2, -1e-8 and 4.  The first piece is measured downward from 1
    // (an SOS1 pair with z1); the two long pieces get an extra binary, an
    // SOS1 pair and the row extra + z = 1 each; the middle one, as the
    // previous piece of the last, is logged as bad.
    const std::vector<double> px{0, 1, 1e8 + 1, 1e8 + 2}, py{0, 2, 1, 5};
    load_pwl(-INF, 2e8, px, py);
    KSMmodel *conv = nullptr;
    ASSERT_EQ(model_convert_pwl_objective(model, &conv), 0);
    ASSERT_NE(conv, nullptr);
    EXPECT_NE(log.find("\nWARNING: bad pieces with large x points for PWL obj after presolve\n\n"),
              std::string::npos);
    // x, y, y0 (downward), y1, b1, z1, y2, b2, z2.
    EXPECT_EQ(vtypes(conv), "CCCCBBCBB");
    EXPECT_EQ(int_attr(conv, "NumSOS"), 3);
    double lb = 0, ub = 0, objcon = 0;
    ASSERT_EQ(KSMgetdblattrelement(conv, "LB", 2, &lb), 0);
    ASSERT_EQ(KSMgetdblattrelement(conv, "UB", 2, &ub), 0);
    EXPECT_EQ(lb, 0.0);
    EXPECT_GE(ub, INF);
    // f = 2 * (1 - y0) on the first piece: objective -2 y0 and constant 2.
    ASSERT_EQ(KSMgetdblattrelement(conv, "Obj", 2, &lb), 0);
    EXPECT_EQ(lb, -2.0);
    ASSERT_EQ(KSMgetdblattr(conv, "ObjCon", &objcon), 0);
    EXPECT_NEAR(objcon, 2.0, 1e-12);
    int nummembers = 0;
    std::vector<int> types(3), beg(3), ind(6);
    std::vector<double> wt(6);
    ASSERT_EQ(KSMgetsos(conv, &nummembers, types.data(), beg.data(), ind.data(), wt.data(), 0, 3),
              0);
    EXPECT_EQ(nummembers, 6);
    EXPECT_EQ(types, std::vector<int>({1, 1, 1}));
    EXPECT_EQ(ind, std::vector<int>({2, 5, 3, 4, 6, 7}));
    EXPECT_EQ(wt, std::vector<double>({1, 2, 1, 2, 1, 2}));
    // Rows: b1 + z1 = 1; the middle piece full when z2 is 1; b2 + z2 = 1;
    // the link x + y0 - y1 - y2 = 1.
    ASSERT_EQ(int_attr(conv, "NumConstrs"), 4);
    double a = 0;
    ASSERT_EQ(KSMgetcoeff(conv, 1, 3, &a), 0);
    EXPECT_EQ(a, -1.0);
    ASSERT_EQ(KSMgetcoeff(conv, 1, 8, &a), 0);
    EXPECT_EQ(a, 1e8);
    const double link[9] = {1, 0, 1, -1, 0, 0, -1, 0, 0};
    for (int j = 0; j < 9; j++) {
        ASSERT_EQ(KSMgetcoeff(conv, 3, j, &a), 0);
        EXPECT_EQ(a, link[j]) << j;
    }
    double rhs = 0;
    ASSERT_EQ(KSMgetdblattrelement(conv, "RHS", 3, &rhs), 0);
    EXPECT_EQ(rhs, 1.0);
    KSMfreemodel(conv);
}

TEST_F(PwlConvertTest, ModelWithoutPwlGivesNoModel) {
    double obj[1] = {1};
    ASSERT_EQ(KSMnewmodel(env, &model, "plain", 1, obj, nullptr, nullptr, nullptr, nullptr), 0);
    KSMmodel *out = model;
    EXPECT_EQ(model_convert_pwl_objective(model, &out), 0);
    EXPECT_EQ(out, nullptr);
    out = model;
    EXPECT_EQ(KSMresultmodel(model, "convertpw", &out), 0);
    EXPECT_EQ(out, nullptr);
}

// ---- Replicated models ----

TEST_F(PwlConvertTest, ReplicateThreeCopies) {
    // max 3x + 2y + 1.5 with x + 4y >= 2 ('>'), x integer.
    double obj[2] = {3, 2}, ub[2] = {5, 7};
    char vtype[2] = {'I', 'C'};
    int beg[2] = {0, 1}, len[2] = {1, 1}, ind[2] = {0, 0};
    double val[2] = {1, 4}, rhs[1] = {2};
    char sense[1] = {'>'};
    ASSERT_EQ(KSMloadmodel(env, &model, "rep", 2, 1, -1, 1.5, obj, sense, rhs, beg, len, ind, val,
                           nullptr, ub, vtype, nullptr, nullptr),
              0);
    KSMmodel *rep = nullptr;
    ASSERT_EQ(KSMresultmodel(model, "copy3", &rep), 0);
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(int_attr(rep, "NumVars"), 6);
    EXPECT_EQ(int_attr(rep, "NumConstrs"), 3);
    EXPECT_EQ(int_attr(rep, "ModelSense"), -1);
    EXPECT_EQ(dbl_attr(rep, "ObjCon"), 4.5);
    EXPECT_EQ(vtypes(rep), "ICICIC");
    // Variable 4 is copy 2 of variable 0: its only entry is in constraint 2.
    for (int i = 0; i < 3; i++) {
        double a = 0;
        ASSERT_EQ(KSMgetcoeff(rep, i, 4, &a), 0);
        EXPECT_EQ(a, i == 2 ? 1.0 : 0.0) << i;
        ASSERT_EQ(KSMgetcoeff(rep, i, 2 * i + 1, &a), 0);
        EXPECT_EQ(a, 4.0) << i;
    }
    std::vector<double> r(3), o(6), u(6);
    std::string s(3, ' ');
    ASSERT_EQ(KSMgetdblattrarray(rep, "RHS", 0, 3, r.data()), 0);
    ASSERT_EQ(KSMgetcharattrarray(rep, "Sense", 0, 3, s.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(rep, "Obj", 0, 6, o.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(rep, "UB", 0, 6, u.data()), 0);
    EXPECT_EQ(r, std::vector<double>({2, 2, 2}));
    EXPECT_EQ(s, ">>>");
    EXPECT_EQ(o, std::vector<double>({3, 2, 3, 2, 3, 2}));
    EXPECT_EQ(u, std::vector<double>({5, 7, 5, 7, 5, 7}));
    char name[64] = {0};
    char *pname = name;
    ASSERT_EQ(KSMgetstrattr(rep, "ModelName", &pname), 0);
    EXPECT_STREQ(pname, "rep");
    KSMfreemodel(rep);
}

TEST_F(PwlConvertTest, ReplicateCarriesPwlObjectives) {
    const std::vector<double> px{0, 2, 4, 6}, py{0, 4, 2, 6};
    load_pwl(0, 6, px, py);
    Model *rep = model_replicate(model, 2);
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(int_attr(rep, "NumVars"), 4);
    EXPECT_EQ(int_attr(rep, "NumPWLObjVars"), 2);
    int npts = 0;
    double x[4], y[4];
    ASSERT_EQ(KSMgetpwlobj(rep, 2, &npts, x, y), 0);
    ASSERT_EQ(npts, 4);
    EXPECT_EQ(std::vector<double>(x, x + 4), px);
    EXPECT_EQ(std::vector<double>(y, y + 4), py);
    KSMfreemodel(rep);
}

TEST_F(PwlConvertTest, ReplicateRefusals) {
    double obj[2] = {1, 1};
    ASSERT_EQ(KSMnewmodel(env, &model, "r", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(model_replicate(model, 0), nullptr);
    EXPECT_EQ(model_replicate(model, -2), nullptr);
    EXPECT_EQ(model_replicate(model, 1000000001), nullptr);
    int types[1] = {1}, beg[1] = {0}, ind[2] = {0, 1};
    double wt[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, types, beg, ind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    KSMmodel *out = model;
    EXPECT_EQ(KSMresultmodel(model, "copy3", &out), 0);
    EXPECT_EQ(out, nullptr);
}

// Every allocation of the conversion of a non-convex objective may fail:
// the call reports 10001 with no model made, the source keeps its
// piecewise-linear objective, the sanitizer build sees no leak, and the
// first conversion that succeeds matches one made without failures.
TEST(PwlConvertOutOfMemory, FailedAllocationsMakeNoModelAndLeakNothing) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    double obj[2] = {0, 1}, lb[2] = {0, 0}, ub[2] = {6, 10};
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "pwl", 2, obj, lb, ub, nullptr, nullptr), 0);
    double px[4] = {0, 2, 4, 6}, py[4] = {0, 4, 2, 6};
    ASSERT_EQ(KSMsetpwlobj(model, 0, 4, px, py), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    KSMmodel *reference = nullptr;
    ASSERT_EQ(model_convert_pwl_objective(model, &reference), 0);
    ASSERT_NE(reference, nullptr);
    bool done = false;
    long k = 0;
    for (; k < 20000 && !done; k++) {
        KSMmodel *conv = reinterpret_cast<KSMmodel *>(&heap);
        heap.countdown = k;
        const int rc = model_convert_pwl_objective(model, &conv);
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == 10001) << "allocation " << k << ": " << rc;
        int pwl_vars = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumPWLObjVars", &pwl_vars), 0);
        EXPECT_EQ(pwl_vars, 1) << "allocation " << k;
        done = rc == 0;
        if (!done) {
            EXPECT_EQ(conv, nullptr) << "allocation " << k;
            continue;
        }
        ASSERT_NE(conv, nullptr);
        for (const char *attr : {"NumVars", "NumConstrs", "NumBinVars", "NumSOS", "NumNZs"}) {
            int got = -1, want = -2;
            EXPECT_EQ(KSMgetintattr(conv, attr, &got), 0);
            EXPECT_EQ(KSMgetintattr(reference, attr, &want), 0);
            EXPECT_EQ(got, want) << attr;
        }
        KSMfreemodel(conv);
    }
    EXPECT_TRUE(done);
    EXPECT_GT(k, 20);
    KSMfreemodel(reference);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
