// Netlib models with convex piecewise-linear terms in place of the costs
// of every third column, solved through KSMoptimize with the dual simplex
// (Method 1): the objective matches the same model with one column per
// piece solved as a plain LP, and the primal simplex (Method 0) on the
// terms.  The polish of such an optimum, cut short, gives back the optimum
// with the pieces it was found on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "param_names.h"
#include "test_env.h"

namespace {

constexpr double INF = KSM_INFINITY;

// The term of column j: its cost c up to lb + 1, then slopes growing by
// |c| + 1 at lb + 1 and at lb + 3.
struct Term {
    int col;
    double x[3], y[3];
};

class PwlNetlibModels : public QuietEnvTest {
public:
    KSMmodel *read(const std::string &name) {
        KSMmodel *m = nullptr;
        EXPECT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &m), 0) << KSMgeterrormsg(env);
        return m;
    }

    // The terms of the columns j = 0, 3, 6, ... with a finite lower bound.
    std::vector<Term> terms(KSMmodel *m) {
        int n = 0;
        EXPECT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
        std::vector<double> lb(static_cast<size_t>(n)), obj(static_cast<size_t>(n));
        EXPECT_EQ(KSMgetdblattrarray(m, "LB", 0, n, lb.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(m, "Obj", 0, n, obj.data()), 0);
        std::vector<Term> t;
        for (int j = 0; j < n; j += 3) {
            const double l = lb[size_t(j)], c = obj[size_t(j)];
            if (!(l > -1e20)) continue;  // infinite lower bounds read as -1e30
            const double g = std::fabs(c) + 1;
            t.push_back({j, {l, l + 1, l + 3}, {c * l, c * (l + 1), c * (l + 3) + 2 * g}});
        }
        return t;
    }

    // ObjVal of model m with Method `method`.
    double solve(KSMmodel *m, int method) {
        EXPECT_EQ(KSMsetintparam(KSMgetenv(m), "Method", method), 0);
        EXPECT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(env);
        int s = 0;
        double z = NAN;
        EXPECT_EQ(KSMgetintattr(m, "Status", &s), 0);
        EXPECT_EQ(s, KSM_OPTIMAL) << "method " << method;
        EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &z), 0);
        return z;
    }

    // The model with the terms set.
    KSMmodel *with_terms(const std::string &name, const std::vector<Term> &t) {
        KSMmodel *m = read(name);
        for (const Term &f : t)
            EXPECT_EQ(KSMsetpwlobj(m, f.col, 3, const_cast<double *>(f.x), const_cast<double *>(f.y)), 0);
        EXPECT_EQ(KSMupdatemodel(m), 0);
        return m;
    }

    // The model with each term written as pieces: the column's cost 0, a
    // column per piece (cost its slope) and the row x - pieces = lb; the
    // terms' values at the lower bounds go into the objective constant.
    KSMmodel *by_pieces(const std::string &name, const std::vector<Term> &t) {
        KSMmodel *m = read(name);
        int n = 0;
        EXPECT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
        std::vector<double> ub(static_cast<size_t>(n));
        EXPECT_EQ(KSMgetdblattrarray(m, "UB", 0, n, ub.data()), 0);
        double constant = 0;
        EXPECT_EQ(KSMgetdblattr(m, "ObjCon", &constant), 0);
        for (const Term &f : t) {
            EXPECT_EQ(KSMsetdblattrelement(m, "Obj", f.col, 0.0), 0);
            constant += f.y[0];
            const double hi = ub[size_t(f.col)];
            const double ends[3] = {f.x[1], f.x[2], INF};
            const double slopes[3] = {(f.y[1] - f.y[0]) / (f.x[1] - f.x[0]),
                                      (f.y[2] - f.y[1]) / (f.x[2] - f.x[1]),
                                      (f.y[2] - f.y[1]) / (f.x[2] - f.x[1])};
            std::vector<int> ind{f.col};
            std::vector<double> val{1.0};
            double left = f.x[0];
            for (int p = 0; p < 3 && left < hi; p++) {
                const double right = std::min(ends[p], hi);
                EXPECT_EQ(KSMaddvar(m, 0, nullptr, nullptr, slopes[p], 0.0, right >= INF ? INF : right - left,
                                    'C', nullptr),
                          0);
                ind.push_back(n++);
                val.push_back(-1.0);
                left = right;
            }
            EXPECT_EQ(KSMupdatemodel(m), 0);
            EXPECT_EQ(KSMaddconstr(m, int(ind.size()), ind.data(), val.data(), '=', f.x[0], nullptr), 0);
        }
        EXPECT_EQ(KSMsetdblattr(m, "ObjCon", constant), 0);
        EXPECT_EQ(KSMupdatemodel(m), 0);
        return m;
    }

    // The objective of the model `name` with terms t at its solution X.
    double objective_at_x(const std::string &name, const std::vector<Term> &t, KSMmodel *m) {
        KSMmodel *plain = read(name);
        int n = 0;
        EXPECT_EQ(KSMgetintattr(plain, "NumVars", &n), 0);
        std::vector<double> obj(static_cast<size_t>(n)), x(static_cast<size_t>(n));
        double z = 0;
        EXPECT_EQ(KSMgetdblattrarray(plain, "Obj", 0, n, obj.data()), 0);
        EXPECT_EQ(KSMgetdblattr(plain, "ObjCon", &z), 0);
        KSMfreemodel(plain);
        EXPECT_EQ(KSMgetdblattrarray(m, "X", 0, n, x.data()), 0);
        for (const Term &f : t) {
            // The term's value: its points, the last piece extended.
            const double v = x[size_t(f.col)];
            const int k = v <= f.x[1] ? 1 : 2;
            const double s = (f.y[k] - f.y[k - 1]) / (f.x[k] - f.x[k - 1]);
            z += f.y[k - 1] + s * (v - f.x[k - 1]);
            obj[size_t(f.col)] = 0.0;
        }
        for (int j = 0; j < n; j++) z += obj[size_t(j)] * x[size_t(j)];
        return z;
    }
};

class LpPwlNetlibTest : public PwlNetlibModels, public ::testing::WithParamInterface<const char *> {};

TEST_P(LpPwlNetlibTest, DualMatchesPiecesAndPrimal) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (SANITIZER_BUILD && (name == "degen3" || name == "25fv47"))
        GTEST_SKIP() << name << " is too slow under the sanitizers";
    KSMmodel *plain = read(name);
    const std::vector<Term> t = terms(plain);
    KSMfreemodel(plain);
    ASSERT_FALSE(t.empty());

    KSMmodel *ref = by_pieces(name, t);
    const double want = solve(ref, -1);
    KSMfreemodel(ref);

    model = with_terms(name, t);
    const double dual = solve(model, 1);
    EXPECT_NEAR(dual, want, 1e-6 * std::max(1.0, std::fabs(want)));
    KSMfreemodel(model);
    model = with_terms(name, t);
    const double primal = solve(model, 0);
    EXPECT_NEAR(primal, want, 1e-6 * std::max(1.0, std::fabs(want)));
}

INSTANTIATE_TEST_SUITE_P(Models, LpPwlNetlibTest,
                         ::testing::Values("afiro", "sc50a", "sc50b", "adlittle", "blend",
                                           "share2b", "sc105", "kb2", "stocfor1", "scagr7",
                                           "israel", "sc205", "agg", "bandm", "boeing1", "brandy",
                                           "capri", "degen2", "e226", "etamacro", "finnis", "grow7",
                                           "lotfi", "recipe", "scagr25", "scfxm1", "scorpion",
                                           "scsd1", "sctap1", "share1b", "ship04s", "stair",
                                           "standata", "tuff", "vtpbase", "bore3d", "beaconfd",
                                           "25fv47", "degen3", "ship08s", "bnl1", "shell",
                                           "gfrd-pnc", "ship08l", "ship12l", "pilot4"),
                         CaseName());

// pilot4 with terms ends with wrong-sign reduced costs of a few 1e-7 on its
// unscaled data, worth parts in 1e5 of the objective, which the polish
// removes in a few iterations (the test above).  With the IterationLimit
// one below the count of the whole solve, the limit stops the polish: the
// optimum found before it is given back with the pieces it was found on,
// so that ObjVal is the objective of X and X holds the rows.
class LpPwlPolishTest : public PwlNetlibModels, public ::testing::WithParamInterface<int> {};

TEST_P(LpPwlPolishTest, CutShortGivesBackTheOptimumWithItsPieces) {
    const int method = GetParam();
    const std::string name = "pilot4";
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    KSMmodel *plain = read(name);
    const std::vector<Term> t = terms(plain);
    KSMfreemodel(plain);
    KSMmodel *ref = by_pieces(name, t);
    const double want = solve(ref, -1);
    KSMfreemodel(ref);

    model = with_terms(name, t);
    EXPECT_NEAR(solve(model, method), want, 1e-6 * std::fabs(want));
    double whole = 0;
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &whole), 0);
    KSMfreemodel(model);

    model = with_terms(name, t);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "IterationLimit", whole - 1), 0);
    const double z = solve(model, method);
    EXPECT_GE(z, want - 1e-6 * std::fabs(want));
    EXPECT_LE(z, want + 1e-4 * std::fabs(want));
    EXPECT_NEAR(objective_at_x(name, t, model), z, 1e-7 * std::fabs(want));
    double vio = 0;
    ASSERT_EQ(KSMgetdblattr(model, "ConstrVio", &vio), 0);
    EXPECT_LE(vio, 1e-6);
    ASSERT_EQ(KSMgetdblattr(model, "BoundVio", &vio), 0);
    EXPECT_LE(vio, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Methods, LpPwlPolishTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 0 ? "primal" : "dual");
                         });

}  // namespace
