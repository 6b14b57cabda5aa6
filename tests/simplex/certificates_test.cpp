// Certificates of infeasible and unbounded LPs read through the FarkasDual,
// FarkasProof and UnbdRay attributes, each verified by the test itself
// against the model data: a Farkas dual must prove that no point within
// the bounds satisfies the rows, a ray must keep every row and bound and
// improve the objective without limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/dense_lp_fixture.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/lp_analysis.h"
#include "simplex/simplex_work.h"

namespace fs = std::filesystem;

namespace {

constexpr double TOL = 1e-7;

// Largest value of sum_j v_j x_j over lb <= x <= ub; +inf when unbounded.
double max_over_bounds(const std::vector<double> &v, const DenseLp &lp) {
    double s = 0.0;
    for (size_t j = 0; j < v.size(); j++) {
        const double lb = lp.lb.empty() ? 0.0 : lp.lb[j];
        const double ub = lp.ub.empty() ? INF : lp.ub[j];
        if (std::fabs(v[j]) <= TOL) continue;
        const double b = v[j] > 0.0 ? ub : lb;
        if (std::fabs(b) >= 1e20) return INF;
        s += v[j] * b;
    }
    return s;
}

// Checks lambda as a Farkas dual of lp and returns the gap it proves:
// lambda_i <= 0 on '<' rows and >= 0 on '>' rows make lambda^T A x >=
// lambda^T b valid for every feasible x, and the largest value of
// lambda^T A x within the bounds stays below lambda^T b.
double farkas_gap(const DenseLp &lp, const std::vector<double> &lambda) {
    const size_t m = lp.a.size();
    const size_t n = lp.obj.size();
    double scale = 0.0;
    for (double l : lambda) scale = std::max(scale, std::fabs(l));
    EXPECT_GT(scale, 0.0) << "empty Farkas dual";
    for (size_t i = 0; i < m; i++) {
        if (lp.sense[i] == '<') {
            EXPECT_LE(lambda[i], TOL * scale) << "row " << i;
        }
        if (lp.sense[i] == '>') {
            EXPECT_GE(lambda[i], -TOL * scale) << "row " << i;
        }
    }
    std::vector<double> v(n, 0.0);
    double ltb = 0.0;
    for (size_t i = 0; i < m; i++) {
        ltb += lambda[i] * lp.rhs[i];
        for (size_t j = 0; j < n; j++) v[j] += lambda[i] * lp.a[i][j];
    }
    return ltb - max_over_bounds(v, lp);
}

// Checks r as an unbounded ray of lp: rows keep their senses along r, r
// moves only toward infinite bounds, and the objective improves.
void check_ray(const DenseLp &lp, const std::vector<double> &r) {
    double scale = 0.0;
    for (double v : r) scale = std::max(scale, std::fabs(v));
    ASSERT_GT(scale, 0.0) << "empty ray";
    const double tol = TOL * scale;
    for (size_t i = 0; i < lp.a.size(); i++) {
        double ar = 0.0;
        for (size_t j = 0; j < r.size(); j++) ar += lp.a[i][j] * r[j];
        if (lp.sense[i] != '>') {
            EXPECT_LE(ar, tol) << "row " << i;
        }
        if (lp.sense[i] != '<') {
            EXPECT_GE(ar, -tol) << "row " << i;
        }
    }
    double cr = 0.0;
    for (size_t j = 0; j < r.size(); j++) {
        const double lb = lp.lb.empty() ? 0.0 : lp.lb[j];
        const double ub = lp.ub.empty() ? INF : lp.ub[j];
        if (lb > -1e20) {
            EXPECT_GE(r[j], -tol) << "column " << j;
        }
        if (ub < 1e20) {
            EXPECT_LE(r[j], tol) << "column " << j;
        }
        cr += lp.obj[j] * r[j];
    }
    EXPECT_LT(lp.model_sense * cr, -tol) << "ray does not improve the objective";
}

class CertificatesTest : public DenseLpTest {
public:
    // Solves lp with InfUnbdInfo 1 and the given method.
    void solve(const DenseLp &lp, int method) {
        load(lp);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "InfUnbdInfo", 1), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    }
};

// min -z with x and z free and x - z <= 1: once x is basic in the row, z
// has no pivot row in the dual simplex's start although its reduced cost
// is -1, so the start can only tell "infeasible or unbounded".  With
// `infeasible` a row y <= -1 (y >= 0) makes the model infeasible as well.
DenseLp free_column_lp(bool infeasible) {
    if (infeasible)
        return {1, {0, -1, 0}, {{1, -1, 0}, {0, 0, 1}}, "<<", {1, -1}, {-INF, -INF, 0},
                {INF, INF, INF}};
    return {1, {0, -1, 0}, {{1, -1, 0}}, "<", {1}, {-INF, -INF, 0}, {INF, INF, INF}};
}

struct CertCase {
    const char *what;
    DenseLp lp;
    bool dual_only = false;  // the case is solved with the dual simplex only
};

// Infeasible LPs: through rows alone, through rows and bounds, with
// equality rows, negative bounds, free columns and a maximization.
const CertCase INFEASIBLE[] = {
    {"two rows contradict", {1, {1, 1}, {{1, 1}, {1, 1}}, "<>", {1, 3}, {}, {}}},
    {"row against bounds", {1, {1, 2}, {{1, 1}}, ">", {5}, {0, 0}, {2, 2}}},
    {"equalities", {1, {1, 1, 1}, {{1, 1, 0}, {0, 1, 1}, {1, 0, 1}}, "===", {1, 1, 5},
                    {0, 0, 0}, {1, 1, 1}}},
    {"negative bounds and free column",
     {1, {1, -1, 0}, {{1, 1, 1}, {1, -1, 0}, {0, 0, 1}}, "<=>", {-4, 1, 0}, {-1, -1, -INF},
      {INF, 3, INF}}},
    {"maximization", {-1, {3, 2}, {{1, 2}, {2, 1}, {1, 1}}, "<<>", {4, 4, 3}, {}, {}}},
    {"many rows", {1, {1, 1, 1, 1},
                   {{1, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 1, 1}, {1, 0, 0, 1}, {1, 1, 1, 1}},
                   "<<<<>", {1, 1, 1, 1, 3}, {}, {}}},
    {"improving free column without a pivot row", free_column_lp(true)},
};

// Unbounded LPs.
const CertCase UNBOUNDED[] = {
    {"one free direction", {1, {-1, -1}, {{1, -1}}, "<", {1}, {}, {}}},
    {"row of a '>' sense", {1, {-1, 2}, {{1, -1}, {0, 1}}, "><", {0, 4}, {}, {}}},
    {"maximization", {-1, {1, 1, 0}, {{1, -1, 0}, {0, 1, -1}}, "<=", {2, 0}, {}, {}}},
    {"free column downward", {1, {1, 0}, {{1, 1}}, "<", {3}, {-INF, 0}, {INF, 2}}},
    {"column bounded above only", {1, {1, 0}, {{1, -1}}, "<", {2}, {-INF, 0}, {5, INF}}, true},
    {"bounded column and equality",
     {1, {-3, 1, 1}, {{1, -1, 0}, {1, 0, -1}}, "==", {1, 0}, {0, 0, 0}, {INF, INF, INF}}},
    {"improving free column without a pivot row", free_column_lp(false)},
};

TEST_F(CertificatesTest, FarkasDualProvesInfeasibility) {
    for (const CertCase &c : INFEASIBLE) {
        for (int method : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (method == 0 ? " (primal)" : " (dual)"));
            solve(c.lp, method);
            ASSERT_EQ(status(), 3);
            const int m = static_cast<int>(c.lp.a.size());
            std::vector<double> lambda = dbl_array("FarkasDual", m);
            double proof = 0.0;
            ASSERT_EQ(KSMgetdblattr(model, "FarkasProof", &proof), 0);
            const double gap = farkas_gap(c.lp, lambda);
            EXPECT_GT(gap, 1e-6);
            EXPECT_NEAR(proof, gap, 1e-6 * std::max(1.0, std::fabs(gap)));
            // A second read is served from the cache with the same values.
            EXPECT_EQ(dbl_array("FarkasDual", m), lambda);
        }
    }
}

TEST_F(CertificatesTest, UnboundedRayIsADirectionOfImprovement) {
    for (const CertCase &c : UNBOUNDED) {
        for (int method : {0, 1}) {
            if (method == 0 && c.dual_only) continue;
            SCOPED_TRACE(std::string(c.what) + (method == 0 ? " (primal)" : " (dual)"));
            solve(c.lp, method);
            ASSERT_EQ(status(), 5);
            check_ray(c.lp, dbl_array("UnbdRay", static_cast<int>(c.lp.obj.size())));
        }
    }
}

// The dual simplex's "infeasible or unbounded" from a free column without
// a pivot row stands only while dual reductions are allowed and no
// certificate is asked for; otherwise the primal simplex decides.
TEST_F(CertificatesTest, FreeColumnWithoutPivotRowGetsADefiniteStatus) {
    struct Setting {
        int dual_reductions;
        int inf_unbd_info;
        bool definite;
    };
    const Setting settings[] = {{1, 0, false}, {0, 0, true}, {1, 1, true}, {0, 1, true}};
    for (const Setting &s : settings) {
        for (bool infeasible : {false, true}) {
            SCOPED_TRACE(testing::Message() << "DualReductions " << s.dual_reductions
                                            << " InfUnbdInfo " << s.inf_unbd_info
                                            << (infeasible ? " infeasible" : " unbounded"));
            load(free_column_lp(infeasible));
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
            ASSERT_EQ(KSMsetintparam(menv, "DualReductions", s.dual_reductions), 0);
            ASSERT_EQ(KSMsetintparam(menv, "InfUnbdInfo", s.inf_unbd_info), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            EXPECT_EQ(status(), !s.definite ? 4 : infeasible ? 3 : 5);
        }
    }
}

// The data of a model file in dense form.
DenseLp dense_from_file(KSMenv *env, const fs::path &file) {
    DenseLp lp{};
    KSMmodel *m = nullptr;
    EXPECT_EQ(KSMreadmodel(env, file.c_str(), &m), 0);
    if (m == nullptr) return lp;
    int n = 0, rows = 0;
    EXPECT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(m, "NumConstrs", &rows), 0);
    EXPECT_EQ(KSMgetintattr(m, "ModelSense", &lp.model_sense), 0);
    lp.obj.resize(n);
    lp.lb.resize(n);
    lp.ub.resize(n);
    lp.rhs.resize(rows);
    std::vector<char> sense(rows);
    EXPECT_EQ(KSMgetdblattrarray(m, "Obj", 0, n, lp.obj.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(m, "LB", 0, n, lp.lb.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(m, "UB", 0, n, lp.ub.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(m, "RHS", 0, rows, lp.rhs.data()), 0);
    EXPECT_EQ(KSMgetcharattrarray(m, "Sense", 0, rows, sense.data()), 0);
    lp.sense.assign(sense.begin(), sense.end());
    lp.a.assign(rows, std::vector<double>(n, 0.0));
    int nnz = 0;
    EXPECT_EQ(KSMgetvars(m, &nnz, nullptr, nullptr, nullptr, 0, n), 0);
    std::vector<int> beg(n + 1), ind(nnz + 1);
    std::vector<double> val(nnz + 1);
    EXPECT_EQ(KSMgetvars(m, &nnz, beg.data(), ind.data(), val.data(), 0, n), 0);
    beg[n] = nnz;
    for (int j = 0; j < n; j++)
        for (int k = beg[j]; k < beg[j + 1]; k++) lp.a[ind[k]][j] = val[k];
    KSMfreemodel(m);
    return lp;
}

TEST_F(CertificatesTest, RealModelsCutBelowTheirOptimum) {
    // A row asking for an objective better than the optimum by 1 makes a
    // real model infeasible in a way that involves many rows and bounds.
    for (const char *name : {"afiro", "sc50a", "blend"}) {
        SCOPED_TRACE(name);
        const fs::path file = netlib_folder() / (std::string(name) + ".mps.gz");
        if (const std::string missing = netlib_missing(name); !missing.empty())
            GTEST_SKIP() << missing;
        DenseLp lp = dense_from_file(env, file);
        ASSERT_FALSE(lp.obj.empty());
        solve(lp, 1);
        ASSERT_EQ(status(), 2);
        const double known = netlib_optimum(name);  // NaN fails when unlisted
        EXPECT_NEAR(objval(), known, 1e-6 * std::fabs(known));
        expect_lp_solution_valid(model, 1e-6, name);
        lp.a.push_back(lp.obj);
        lp.sense.push_back(lp.model_sense == 1 ? '<' : '>');
        lp.rhs.push_back(objval() - lp.model_sense * 1.0);
        for (int method : {0, 1}) {
            SCOPED_TRACE(method == 0 ? "primal" : "dual");
            solve(lp, method);
            ASSERT_EQ(status(), 3);
            const std::vector<double> lambda = dbl_array("FarkasDual", static_cast<int>(lp.rhs.size()));
            double proof = 0.0;
            ASSERT_EQ(KSMgetdblattr(model, "FarkasProof", &proof), 0);
            const double gap = farkas_gap(lp, lambda);
            EXPECT_GT(gap, 0.0);
            EXPECT_NEAR(proof, gap, 1e-6 * std::max(1.0, std::fabs(gap)));
        }
    }
}

TEST_F(CertificatesTest, CrossedBoundsGiveTheColumnAndAnEmptyDual) {
    // Column 1 has lower bound 3 above its upper bound 1.
    const DenseLp lp{1, {1, 1}, {{1, 1}}, "<", {10}, {0, 3}, {5, 1}};
    solve(lp, 1);
    ASSERT_EQ(status(), 3);
    double proof = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "FarkasProof", &proof), 0);
    EXPECT_DOUBLE_EQ(proof, 2.0);
    EXPECT_EQ(dbl_array("FarkasDual", 1), std::vector<double>{0.0});
    int source = -5;
    double ray[1] = {7.0};
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    ASSERT_EQ(lp_farkas(model, &source, ray, &proof, &counter), 0);
    EXPECT_EQ(source, 1);
}

TEST_F(CertificatesTest, CertificatesNeedTheMatchingStatus) {
    // An optimal model has neither certificate; an infeasible one no ray.
    solve({1, {1, 1}, {{1, 1}}, ">", {1}, {}, {}}, 1);
    ASSERT_EQ(status(), 2);
    std::vector<double> v(2);
    double proof = 0.0;
    EXPECT_EQ(KSMgetdblattrarray(model, "FarkasDual", 0, 1, v.data()), ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(KSMgetdblattr(model, "FarkasProof", &proof), ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(KSMgetdblattrarray(model, "UnbdRay", 0, 2, v.data()), ERR_DATA_NOT_AVAILABLE);
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    int source = 0;
    EXPECT_EQ(lp_farkas(model, &source, nullptr, &proof, &counter), ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(proof, 0.0);
    EXPECT_EQ(lp_unbounded_ray(model, v.data(), &counter), ERR_DATA_NOT_AVAILABLE);

    solve(INFEASIBLE[0].lp, 1);
    ASSERT_EQ(status(), 3);
    EXPECT_EQ(KSMgetdblattrarray(model, "UnbdRay", 0, 2, v.data()), ERR_DATA_NOT_AVAILABLE);
}

}  // namespace
