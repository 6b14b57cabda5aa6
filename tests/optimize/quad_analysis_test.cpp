// What reads a solved LP works on an extended-precision workspace (Quad 1)
// as on a double one (Quad 0): sensitivity ranges, the basis-inverse
// functions, Farkas proofs and unbounded rays, crossover from the barrier
// (Method 2), and the consistency checks of the final workspace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/netlib_suite.h"
#include "optimize/quad_fixture.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "simplex/consistency_checks.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

using quad_lp::INF;
using quad_lp::Lp;

// Stands for "no limit" in the ranges expected below. The tolerance there is relative, so an entry
// of 1e100 is met to within 1e94.
constexpr double BIG = 1e100;

// Fixture over the small programs: prepare builds one and sets its parameters, solve also
// optimizes it. A test that needs further parameters calls prepare, sets them and optimizes
// itself, since they have to be in place before the run.
class QuadAnalysis : public quad_lp::QuadTest {
protected:
    // Builds lp with Quad and Method (Presolve off) set.
    void prepare(const Lp &lp, int quad, int method) {
        // A fatal assertion in a helper leaves that helper only. The wrapper makes this function
        // return as well, so no parameter is set on a model that was not built; callers wrap
        // prepare and solve for the same reason.
        ASSERT_NO_FATAL_FAILURE(build(lp));
        set("Quad", quad);
        set("Method", method);
        set("Presolve", 0);
    }
    // The same, then optimizes.
    void solve(const Lp &lp, int quad, int method) {
        ASSERT_NO_FATAL_FAILURE(prepare(lp, quad, method));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    }
    // Returns a value, so it can use only EXPECT: the fatal ASSERT macros need a void function. On
    // a failed read s may stay at -1, which none of the callers expects.
    int status() {
        int s = -1;
        EXPECT_EQ(KSMgetintattr(model, "Status", &s), 0);
        return s;
    }
    // Checks the workspace that the last solve left in the model, so it has to follow an optimize
    // call. On a deviation the message shows the worst figure of each kind.
    void expect_consistent() {
        ConsistencyReport report{};
        WorkCounter wc;
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_consistency_check(model, &report, &wc), 0);
        EXPECT_EQ(consistency_deviations(&report), 0)
            << report.worst_factor << " " << report.worst_value << " " << report.worst_cost << " "
            << report.worst_residual;
        // Zero deviations would also come from a check that looked at nothing; this rules that
        // case out.
        EXPECT_GT(report.checked, 0);
    }
};

// ---- Sensitivity ----

TEST_F(QuadAnalysis, SensitivityRangesOfL1InBothBuilds) {
    for (int quad : {1, 0}) {
        SCOPED_TRACE("Quad " + std::to_string(quad));
        ASSERT_NO_FATAL_FAILURE(build(quad_lp::l1()));
        set("Quad", quad);
        set("Method", 1);
        double v[2];
        // Asked before the first optimize, when there is no basis to range over: the call has to
        // refuse rather than fill v.
        EXPECT_EQ(KSMgetdblattrarray(model, "SAObjLow", 0, 2, v), KSM_ERROR_DATA_NOT_AVAILABLE);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        struct Expect {
            const char *attr;
            int len;
            std::vector<double> values;
        };
        // The length says how many leading entries are compared. Where it is 1, as for SAUBLow,
        // only x is covered.
        const Expect table[] = {
            {"SAObjLow", 2, {2, 0}}, {"SAObjUp", 2, {BIG, 3}},
            {"SARHSLow", 2, {3, 6}}, {"SARHSUp", 2, {13.0 / 3.0, BIG}},
            {"SAUBLow", 1, {2.5}},   {"SAUBUp", 1, {4}},
            {"SALBLow", 1, {-BIG}},  {"SALBUp", 2, {3, 1}},
        };
        for (const Expect &e : table) {
            const std::vector<double> got = dbl_array(e.attr, e.len);
            for (int k = 0; k < e.len; k++)
                EXPECT_NEAR(got[size_t(k)], e.values[size_t(k)],
                            1e-6 * std::max(1.0, std::fabs(e.values[size_t(k)])))
                    << e.attr << "[" << k << "]";
        }
        double y_ub_low = 0.0;
        ASSERT_EQ(KSMgetdblattrelement(model, "SAUBLow", 1, &y_ub_low), 0);
        // y is basic at 1, so its upper bound can come down to 1 before it cuts off the optimal
        // point.
        EXPECT_NEAR(y_ub_low, 1.0, 1e-9);
        EXPECT_EQ(log.find("basis changed during sensitity analysis"), std::string::npos) << log;
    }
}

// On one optimal basis the two builds give the same ranges: Quad 1 starts
// from the basis the double build ended at.
TEST_F(QuadAnalysis, SensitivityRangesAgreeOnOneBasis) {
    // These six hold one entry for each column and are read with length n; the two right-hand-side
    // ranges are appended after them with length m. In a failure message the index a therefore
    // runs from 0 to 7, with 6 and 7 for the rows.
    const char *attrs[] = {"SAObjLow", "SAObjUp", "SALBLow", "SALBUp", "SAUBLow", "SAUBUp"};
    for (const char *name : {"adlittle", "blend", "share2b", "israel"}) {
        SCOPED_TRACE(name);
        // The skip returns from the whole test, so one missing data file also ends the loop for
        // the names after it.
        if (!netlib_missing(name).empty()) GTEST_SKIP() << netlib_missing(name);
        std::vector<std::vector<double>> ranges[2];
        std::vector<int> vbasis, cbasis;
        int n = 0, m = 0;
        // The order matters: the run with Quad 0 fills vbasis and cbasis, which the run with Quad
        // 1 then takes as its start.
        for (int quad : {0, 1}) {
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
            // The parameters belong to the environment of the model just read, so menv is fetched
            // again after each read and before any call of set.
            menv = KSMgetenv(model);
            set("Presolve", 0);
            set("Method", 1);
            set("Quad", quad);
            ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
            ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
            if (quad == 1) {
                ASSERT_EQ(KSMsetintattrarray(model, "VBasis", 0, n, vbasis.data()), 0);
                ASSERT_EQ(KSMsetintattrarray(model, "CBasis", 0, m, cbasis.data()), 0);
            }
            ASSERT_EQ(KSMoptimize(model), 0);
            ASSERT_EQ(status(), KSM_OPTIMAL);
            const std::vector<int> vb = int_array("VBasis", n), cb = int_array("CBasis", m);
            if (quad == 0) {
                vbasis = vb;
                cbasis = cb;
            } else {
                // Ranges depend on the basis and not only on the optimal point: at a degenerate
                // vertex two optimal bases can give different ranges. The comparison below means
                // something only if both runs end at the same basis.
                ASSERT_EQ(vb, vbasis);
                ASSERT_EQ(cb, cbasis);
            }
            for (const char *a : attrs) ranges[quad].push_back(dbl_array(a, n));
            ranges[quad].push_back(dbl_array("SARHSLow", m));
            ranges[quad].push_back(dbl_array("SARHSUp", m));
        }
        for (size_t a = 0; a < ranges[0].size(); a++)
            for (size_t k = 0; k < ranges[0][a].size(); k++) {
                const double v0 = ranges[0][a][k], v1 = ranges[1][a][k];
                EXPECT_NEAR(v1, v0, 1e-9 * std::max(1.0, std::fabs(v0))) << a << " " << k;
            }
    }
}

// ---- Basis inverse ----

TEST_F(QuadAnalysis, ForwardSolveOfABasicColumnIsAUnitVector) {
    for (int quad : {1, 0}) {
        SCOPED_TRACE("Quad " + std::to_string(quad));
        ASSERT_NO_FATAL_FAILURE(solve(quad_lp::l1(), quad, 1));
        ASSERT_EQ(status(), KSM_OPTIMAL);
        int head[2] = {-1, -1};
        ASSERT_EQ(KSMgetBasisHead(model, head), 0);
        // The head lists the basic column at each basis position. Column 1 is y, which may stand
        // at either position; the assertion below confirms the one chosen here.
        const int pos = head[0] == 1 ? 0 : 1;
        ASSERT_EQ(head[pos], 1);  // y is basic at (3, 1)
        // The column of y, given sparse and dense.
        int bi[2] = {0, 1};
        double bv[2] = {1, 3};
        for (int dense : {0, 1}) {
            // A count of -1 marks the vector as dense, with bv[k] as the entry of row k. Because
            // bi is 0, 1, the same two arrays describe the same column in both forms.
            KSMsvec b{dense ? -1 : 2, bi, bv};
            int xi[2];
            double xv[2];
            KSMsvec x{0, xi, xv};
            // The right-hand side is itself a column of the basis matrix B, the one at position
            // pos. Solving B x = b must therefore give 1 at pos and 0 elsewhere.
            ASSERT_EQ(KSMFSolve(model, &b, &x), 0);
            int ones = 0;
            for (int k = 0; k < x.count; k++) {
                if (dense) {
                    EXPECT_GT(std::fabs(xv[k]), 1e-13);  // small entries dropped
                }
                // Rounding may leave tiny entries in the result for the sparse input, and these
                // are passed over. Dense input is held to more: the check above accepts no stored
                // entry of 1e-13 or less.
                if (std::fabs(xv[k]) <= 1e-12) continue;
                EXPECT_EQ(xi[k], pos);
                EXPECT_NEAR(xv[k], 1.0, 1e-12);
                ones++;
            }
            // Without this count an empty result would pass, as the loop would have no entry to
            // check.
            EXPECT_EQ(ones, 1);
        }
        // Refusals: a null vector, and a model without a solve.
        int idx[4];
        double val[4];
        KSMsvec out{0, idx, val};
        // The null arguments are tried while the solve is still present, so the refusal can only
        // concern the pointer. The reset has to come after them, as it takes away the basis that
        // the last call asks for.
        EXPECT_EQ(KSMFSolve(model, nullptr, &out), KSM_ERROR_NULL_ARGUMENT);
        EXPECT_EQ(KSMBinvRowi(model, 0, nullptr), KSM_ERROR_NULL_ARGUMENT);
        ASSERT_EQ(KSMreset(model, 0), 0);
        EXPECT_EQ(KSMBinvi(model, 0, &out), KSM_ERROR_DATA_NOT_AVAILABLE);
    }
}

TEST_F(QuadAnalysis, BasisInverseOfAQpIsRefused) {
    Lp lp = quad_lp::l1();
    ASSERT_NO_FATAL_FAILURE(build(lp));
    const int q[1] = {0};
    // The array q serves as both row and column index, so the one term added is -1 times the
    // square of column 0.
    const double qv[1] = {-1.0};
    ASSERT_EQ(KSMaddqpterms(model, 1, q, q, qv), 0);
    set("Quad", 0);  // the QP simplex has no extended build
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    int idx[2];
    double val[2];
    KSMsvec out{0, idx, val};
    EXPECT_EQ(KSMBinvi(model, 0, &out), KSM_ERROR_DATA_NOT_AVAILABLE);
}

// ---- Certificates ----

TEST_F(QuadAnalysis, FarkasProofOfContradictoryRows) {
    // x + y <= 1 and x + y >= 3, x, y >= 0.
    Lp lp;
    lp.obj = {1, 1};
    lp.lb = {0, 0};
    lp.ub = {INF, INF};
    // Each pair is a column and its coefficient, followed by the right-hand side.
    lp.rows = {small_lp::le({{0, 1}, {1, 1}}, 1), small_lp::ge({{0, 1}, {1, 1}}, 3)};
    for (int method : {1, 0}) {
        SCOPED_TRACE("Method " + std::to_string(method));
        ASSERT_NO_FATAL_FAILURE(prepare(lp, 1, method));
        set("InfUnbdInfo", 1);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_INFEASIBLE);
        const double proof = dbl_attr("FarkasProof");
        EXPECT_GT(proof, 0.0);
        const std::vector<double> y = dbl_array("FarkasDual", 2);
        // Signs by row sense, then lambda^T b - max over the bounds of
        // (lambda^T A) x, recomputed in the model as read.
        EXPECT_LE(y[0], 1e-9);
        EXPECT_GE(y[1], -1e-9);
        // The multipliers combine the rows into z x + z y. For example, y = (-1, 1) gives z = 0
        // and a gap of -1 + 3 = 2. The scale of a proof is free, so the test compares the gap with
        // the reported value and not with a constant.
        const double z = y[0] + y[1];  // both columns have coefficients 1, 1
        // With z above 0, z x would grow without limit over x >= 0 and the combined row would
        // contradict nothing.
        ASSERT_LE(z, 1e-9);            // x, y have no upper bound
        // The 0.0 is the largest value of z x + z y over x, y >= 0 when z <= 0, taken at the
        // origin.
        const double gap = y[0] * 1 + y[1] * 3 - 0.0;
        EXPECT_GT(gap, 1e-9);
        EXPECT_NEAR(gap, proof, 1e-9 * std::max(1.0, proof));
    }
}

TEST_F(QuadAnalysis, CrossedBoundsProveInfeasibility) {
    Lp lp;
    lp.obj = {1};
    lp.lb = {2};
    lp.ub = {1};
    // This row admits any x up to 10, so the infeasibility comes from the bounds alone.
    lp.rows = {small_lp::le({{0, 1}}, 10)};
    ASSERT_NO_FATAL_FAILURE(build(lp));
    // The name is set so that the warning in the log can be matched word for word.
    ASSERT_EQ(KSMsetstrattrelement(model, "VarName", 0, "x"), 0);
    std::string log;
    capture_model_log(model, &log);
    set("Quad", 1);
    set("Method", 1);
    set("Presolve", 0);
    set("InfUnbdInfo", 1);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(status(), KSM_INFEASIBLE);
    EXPECT_NE(log.find("Warning: variable x has bad bounds, lower = 2 and upper = 1"),
              std::string::npos)
        << log;
    // The proof equals the gap between the crossed bounds, 2 - 1 = 1.
    EXPECT_DOUBLE_EQ(dbl_attr("FarkasProof"), 1.0);
}

TEST_F(QuadAnalysis, UnboundedRayIsADirectionOfImprovement) {
    // min -x - y with x - y <= 1, x, y >= 0.
    Lp lp;
    lp.obj = {-1, -1};
    lp.lb = {0, 0};
    lp.ub = {INF, INF};
    lp.rows = {small_lp::le({{0, 1}, {1, -1}}, 1)};
    for (int method : {1, 0}) {
        SCOPED_TRACE("Method " + std::to_string(method));
        ASSERT_NO_FATAL_FAILURE(prepare(lp, 1, method));
        set("InfUnbdInfo", 1);
        set("DualReductions", 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        // The verdict has to be exact here: "infeasible or unbounded" does not pass.
        ASSERT_EQ(status(), KSM_UNBOUNDED);
        const std::vector<double> r = dbl_array("UnbdRay", 2);
        // Four conditions make r a ray. Nonnegative entries keep x, y >= 0, r[0] - r[1] <= 0 keeps
        // the row satisfied for any step, and a positive sum makes -x - y fall. For example, (0,
        // 1) gives -1 for the row and 1 for the sum.
        EXPECT_GE(r[0], -1e-12);
        EXPECT_GE(r[1], -1e-12);
        EXPECT_LE(r[0] - r[1], 1e-9);
        EXPECT_GT(r[0] + r[1], 0.0);
    }
}

// A free column without entries: unbounded with a cost, at 0 and free
// nonbasic without one; a fixed column sits at the bound its cost favours.
TEST_F(QuadAnalysis, EmptyFreeAndFixedColumns) {
    for (double cost : {1.0, 0.0}) {
        SCOPED_TRACE(cost);
        Lp lp;
        lp.obj = {cost, 1};
        lp.lb = {-INF, 0};
        lp.ub = {INF, INF};
        lp.rows = {small_lp::le({{1, 1}}, 1)};
        ASSERT_NO_FATAL_FAILURE(prepare(lp, 1, 1));
        set("DualReductions", 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        if (cost != 0.0) {
            EXPECT_EQ(status(), KSM_UNBOUNDED);
            // An unbounded run has no optimal point or basis to look at, so the checks below are
            // for cost 0 alone.
            continue;
        }
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_EQ(dbl_array("X", 1)[0], 0.0);
        EXPECT_EQ(int_array("VBasis", 1)[0], -3);
    }
    // The loop value is the cost of column 0, which is fixed at 5. Minimizing, cost 1 favours the
    // lower bound (status -1) and cost -1 the upper one (status -2), although both bounds are the
    // same number.
    for (double sense : {1.0, -1.0}) {
        SCOPED_TRACE(sense);
        Lp lp;
        lp.obj = {sense, 0};
        lp.lb = {5, 0};
        lp.ub = {5, INF};
        lp.rows = {small_lp::le({{0, 1}, {1, 1}}, 10)};
        ASSERT_NO_FATAL_FAILURE(solve(lp, 1, 1));
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_EQ(int_array("VBasis", 1)[0], sense > 0 ? -1 : -2);
    }
}

// ---- Crossover and the consistency checks of the final workspace ----

class QuadCrossoverNetlibTest : public NetlibModelTest {};

TEST_P(QuadCrossoverNetlibTest, BarrierThenCrossoverReachesABasicOptimum) {
    ASSERT_NO_FATAL_FAILURE(
        read_case({"afiro", "adlittle", "blend", "sc50a", "sc50b", "kb2", "share2b", "stocfor1"}));
    // A skip inside read_case returns from that helper only, so the test has to stop here by
    // itself.
    if (IsSkipped()) return;
    const NetlibCase &c = GetParam();
    KSMenv *menv = KSMgetenv(model);
    std::string log;
    capture_model_log(model, &log);
    // The checks further down search the log, so output is switched on while the console stays
    // quiet.
    ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Method", 2), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Quad", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL) << c.name;
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_LE(std::fabs(obj - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum))) << obj;
    EXPECT_LE(relative_primal_violation(model), 1e-6);
    // A basis: m basic variables among the columns and the slacks.
    int n = 0, m = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<int> vb(static_cast<size_t>(n)), cb(static_cast<size_t>(m));
    ASSERT_EQ(KSMgetintattrarray(model, "VBasis", 0, n, vb.data()), 0);
    ASSERT_EQ(KSMgetintattrarray(model, "CBasis", 0, m, cb.data()), 0);
    // Status 0 means basic for columns and rows alike; nonbasic ones carry negative codes. A point
    // of the barrier without a crossover would in general not come with exactly m of them.
    const auto basic = std::count(vb.begin(), vb.end(), 0) + std::count(cb.begin(), cb.end(), 0);
    EXPECT_EQ(basic, m);
    // The push phases' progress lines (a model presolve solves whole has
    // no crossover).
    if (log.find("Crossover log") != std::string::npos) {
        EXPECT_NE(log.find("PPushes remaining with PInf"), std::string::npos);
        EXPECT_NE(log.find("DPushes remaining with DInf"), std::string::npos);
    }
    // The final workspace of the run and of a dual run without presolve
    // pass the consistency checks.
    if (model->simplex != nullptr && model->simplex->lp.num_cols == n) {
        ConsistencyReport report{};
        WorkCounter wc;
        work_counter_init(&wc, 0);
        // A nonzero return only skips the comparison at this place. In the runs without presolve
        // below the same call must return 0.
        if (simplex_consistency_check(model, &report, &wc) == 0) {
            EXPECT_EQ(consistency_deviations(&report), 0);
        }
    }
    for (int quad : {1, 0}) {
        SCOPED_TRACE("Quad " + std::to_string(quad));
        ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Quad", quad), 0);
        // Drops the previous solution, so that neither run starts from the basis that the one
        // before it ended at.
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        ConsistencyReport report{};
        WorkCounter wc;
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_consistency_check(model, &report, &wc), 0);
        EXPECT_EQ(consistency_deviations(&report), 0)
            << report.worst_factor << " " << report.worst_value << " " << report.worst_cost << " "
            << report.worst_residual;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, QuadCrossoverNetlibTest, ::testing::ValuesIn(netlib_cases()),
                         netlib_case_name);

// The column solves of the extended primal push run in batches on pool
// threads and merge in slot order: one and four threads end at the same
// basis with the same work.  (The models' barrier runs do not depend on
// the thread count either.)
TEST_F(QuadAnalysis, ExtendedCrossoverIsTheSameOnOneAndFourThreads) {
    const std::vector<std::string> names =
        SANITIZER_BUILD ? std::vector<std::string>{"adlittle"}
                        : std::vector<std::string>{"adlittle", "25fv47", "degen3"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        if (!netlib_missing(name).empty()) GTEST_SKIP() << netlib_missing(name);
        // Index 0 is the run on one thread, index 1 the run on four. Each basis holds the column
        // statuses followed by the row statuses.
        std::vector<int> basis[2];
        double work[2] = {0, 0}, obj[2] = {0, 0}, iters[2] = {0, 0};
        for (int t = 0; t < 2; t++) {
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
            menv = KSMgetenv(model);
            set("Method", 2);
            set("Quad", 1);
            set("Threads", t == 0 ? 1 : 4);
            ASSERT_EQ(KSMoptimize(model), 0);
            ASSERT_EQ(status(), KSM_OPTIMAL);
            int n = 0, m = 0;
            ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
            ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
            basis[t] = int_array("VBasis", n);
            const std::vector<int> cb = int_array("CBasis", m);
            basis[t].insert(basis[t].end(), cb.begin(), cb.end());
            work[t] = dbl_attr("Work");
            obj[t] = dbl_attr("ObjVal");
            iters[t] = dbl_attr("IterCount");
        }
        EXPECT_EQ(basis[0], basis[1]);
        // Exact equality of doubles is intended: a merge in another order could change the last
        // digits of a sum, and a tolerance would hide it.
        EXPECT_EQ(work[0], work[1]);
        EXPECT_EQ(obj[0], obj[1]);
        EXPECT_EQ(iters[0], iters[1]);
    }
}

// The checks find what is wrong: a published value moved by 1 counts.
TEST_F(QuadAnalysis, ConsistencyChecksFindAMovedValue) {
    for (int quad : {1, 0}) {
        SCOPED_TRACE("Quad " + std::to_string(quad));
        ASSERT_NO_FATAL_FAILURE(solve(quad_lp::l1(), quad, 1));
        // Shows that the workspace is clean before the change, so that the deviations counted
        // afterwards come from the moved value.
        ASSERT_NO_FATAL_FAILURE(expect_consistent());
        ASSERT_NE(model->simplex, nullptr);
        // With y's column (1, 3), this shifts row 0 by 1 and row 1 by 3. The value is put back at
        // the end of the pass.
        model->simplex->x[1] += 1.0;  // y, basic
        ConsistencyReport report{};
        WorkCounter wc;
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_consistency_check(model, &report, &wc), 0);
        // Exactly one basic variable was moved, so a larger count would mean that the check blames
        // others too.
        EXPECT_EQ(report.basic_values, 1);
        EXPECT_GE(report.row_residuals, 1);
        model->simplex->x[1] -= 1.0;
    }
}

}  // namespace
