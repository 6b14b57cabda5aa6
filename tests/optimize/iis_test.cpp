// The IIS of infeasible linear programs: KSMcomputeIIS, the IIS presolve,
// the proof row of the dual simplex, the attributes, the IIS sub-model and
// the .ilp files.  Every IIS found is checked as what it claims to be: its
// sub-model is infeasible and, when minimal, feasible without any one of
// its elements.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/dense_lp_fixture.h"
#include "optimize/iis_sub_model_checks.h"
#include "optimize/iis/iis_presolve.h"
#include "runtime/env.h"
#include "simplex/basis_factor.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

using iis_checks::Element;
using iis_checks::elements_of;
using iis_checks::int_array;
using iis_checks::int_attr;
using iis_checks::without;

// min x + 2y s.t. x + y <= -1, x, y >= 0: the row and both lower bounds.
const DenseLp crossing_row = {1, {1, 2}, {{1, 1}}, "<", {-1}, {}, {}};

// x + y >= 2 and x + y <= 1 over x, y >= 0: only the two rows together
// conflict, so a solve is needed.
const DenseLp two_rows = {1, {1, 1}, {{1, 1}, {1, 1}}, "><", {2, 1}, {}, {}};

// The status of an optimization of m with definite verdicts.
int solve_status(KSMmodel *m) {
    EXPECT_EQ(KSMsetintparam(KSMgetenv(m), "DualReductions", 0), 0);
    EXPECT_EQ(KSMoptimize(m), 0) << KSMgetmerrormsg(m);
    return int_attr(m, "Status");
}

// The IIS sub-model of model is infeasible by our own LP and, when the IIS
// is minimal, feasible without any one of its elements.
void expect_iis_holds(KSMmodel *model) { iis_checks::expect_iis_holds(model, solve_status); }

class IisTest : public DenseLpTest {
public:
    void SetUp() override {
        DenseLpTest::SetUp();
        hooks()->iis_solve = nullptr;
    }
    void TearDown() override {
        hooks()->iis_solve = nullptr;
        DenseLpTest::TearDown();
    }
    EnvTestHooks *hooks() { return &env->shared.test_hooks; }
    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }
};

// ---- Small models ----

TEST_F(IisTest, RowWithTheLowerBoundsItNeeds) {
    // Found by the IIS presolve, and by the proof row of the dual simplex.
    for (int presolve : {1, 0}) {
        SCOPED_TRACE(presolve);
        load(crossing_row);
        set_int("KEST_PAR_IISPRESOLVE", presolve);
        ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
        EXPECT_TRUE(logged("IIS computed: 1 constraints and 2 bounds\n")) << log;
        EXPECT_TRUE(logged("IIS runtime: ")) << log;
        EXPECT_TRUE(logged(" seconds (")) << log;
        EXPECT_TRUE(logged(" work units)\n")) << log;
        EXPECT_EQ(int_array(model, "IISConstr", 1), std::vector<int>({1}));
        EXPECT_EQ(int_array(model, "IISLB", 2), std::vector<int>({1, 1}));
        EXPECT_EQ(int_array(model, "IISUB", 2), std::vector<int>({0, 0}));
        EXPECT_EQ(int_attr(model, "IISMinimal"), 1);
        EXPECT_EQ(int_attr(model, "Status"), KSM_INFEASIBLE);
        expect_iis_holds(model);
    }
}

// Counts the solves of the continuous IIS.
int solves_seen = 0;
int counting_solve(Model *lp, WorkCounter *counter) {
    solves_seen++;
    return simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, counter,
                         nullptr);
}

TEST_F(IisTest, CrossedBoundsNeedNoSolveAndRespectTheTolerance) {
    load({1, {1}, {}, "", {}, {3}, {1}});
    hooks()->iis_solve = counting_solve;
    solves_seen = 0;
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(solves_seen, 0);
    EXPECT_TRUE(logged("IIS computed: 0 constraints and 2 bounds\n")) << log;
    EXPECT_EQ(int_array(model, "IISLB", 1), std::vector<int>({1}));
    EXPECT_EQ(int_array(model, "IISUB", 1), std::vector<int>({1}));
    // Within FeasibilityTol the bounds meet: the model is feasible.
    load({1, {1}, {}, "", {}, {1 + 5e-7}, {1}});
    set_int("KEST_PAR_IISPRESOLVE", 1);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "FeasibilityTol", 1e-6), 0);
    EXPECT_EQ(KSMcomputeIIS(model), 10015);
}

TEST_F(IisTest, FeasibleModelIsRefusedAfterItsRuntimeLine) {
    load({1, {1, 1}, {{1, 1}}, ">", {1}, {}, {}});
    EXPECT_EQ(KSMcomputeIIS(model), 10015);
    EXPECT_STREQ(KSMgetmerrormsg(model), "Cannot compute IIS on a feasible model");
    EXPECT_TRUE(logged("IIS runtime: ")) << log;
    int rc = 0;
    int_array(model, "IISConstr", 1, &rc);
    EXPECT_EQ(rc, 10005);
    // Known optimal: refused at once.
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(KSMcomputeIIS(model), 10015);
}

TEST_F(IisTest, RowGivingTheBoundReplacesIt) {
    // x has no lower bound of its own; the first row x >= 0 gives it.
    const DenseLp lp = {1, {1, 1}, {{1, 0}, {1, 1}}, "><", {0, -1}, {-INF, 0}, {}};
    for (int presolve : {1, 0}) {
        SCOPED_TRACE(presolve);
        load(lp);
        set_int("KEST_PAR_IISPRESOLVE", presolve);
        ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(int_array(model, "IISConstr", 2), std::vector<int>({1, 1}));
        EXPECT_EQ(int_array(model, "IISLB", 2), std::vector<int>({0, 1}));
        EXPECT_EQ(int_array(model, "IISUB", 2), std::vector<int>({0, 0}));
        expect_iis_holds(model);
    }
}

TEST_F(IisTest, QuadraticObjectiveIsBackAfterwards) {
    load(two_rows);
    const int qrow[2] = {0, 0}, qcol[2] = {0, 1};
    const double qval[2] = {1.0, 0.5};
    ASSERT_EQ(KSMaddqpterms(model, 2, qrow, qcol, qval), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    auto q_terms = [&] {
        int nz = 0;
        EXPECT_EQ(KSMgetq(model, &nz, nullptr, nullptr, nullptr), 0);
        std::vector<int> r(size_t(nz) + 1), c(size_t(nz) + 1);
        std::vector<double> v(size_t(nz) + 1);
        EXPECT_EQ(KSMgetq(model, &nz, r.data(), c.data(), v.data()), 0);
        return std::make_tuple(r, c, v);
    };
    const auto before = q_terms();
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(q_terms(), before);
    EXPECT_EQ(int_attr(model, "IISMinimal"), 1);
    EXPECT_EQ(int_array(model, "IISConstr", 2), std::vector<int>({1, 1}));
    EXPECT_EQ(int_attr(model, "IsQP"), 1);
    expect_iis_holds(model);
}

TEST_F(IisTest, InfiniteBoundsAreNeverReported) {
    // x in [-1e30, 5] and x >= 10: the row and the upper bound only.
    for (int presolve : {1, 0}) {
        SCOPED_TRACE(presolve);
        load({1, {1}, {{1}}, ">", {10}, {-1e30}, {5}});
        set_int("KEST_PAR_IISPRESOLVE", presolve);
        ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(int_array(model, "IISLB", 1), std::vector<int>({0}));
        EXPECT_EQ(int_array(model, "IISUB", 1), std::vector<int>({1}));
        EXPECT_EQ(int_array(model, "IISConstr", 1), std::vector<int>({1}));
    }
}

TEST_F(IisTest, TimeLimitStopsTheSolveWithoutAResult) {
    load(two_rows);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "TimeLimit", 0.0), 0);
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    EXPECT_TRUE(logged("IIS computation: ")) << log;
    EXPECT_TRUE(logged("hitting time limit\n")) << log;
    EXPECT_EQ(int_attr(model, "Status"), KSM_TIME_LIMIT);
    int rc = 0;
    int_array(model, "IISConstr", 2, &rc);
    EXPECT_EQ(rc, 10005);
    int minimal = 0;
    EXPECT_EQ(KSMgetintattr(model, "IISMinimal", &minimal), 10005);
}

// ---- Method choice ----

TEST_F(IisTest, MethodChoice) {
    // Only the IIS that tests sub-models prints its progress table.
    const char *mip_route = "Computing Irreducible Inconsistent Subsystem (IIS)...\n";
    for (int method : {-1, 0, 2, 3}) {
        SCOPED_TRACE(method);
        load(two_rows);
        set_int("IISMethod", method);
        ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(int_array(model, "IISConstr", 2), std::vector<int>({1, 1}));
        EXPECT_FALSE(logged(mip_route)) << log;
    }
    // IISMethod 1 on an LP and on a MIP, and any method on a MIP.
    for (int method : {1, 0}) {
        SCOPED_TRACE(method);
        load(two_rows);
        ASSERT_EQ(KSMsetcharattrelement(model, "VType", 0, 'I'), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        set_int("IISMethod", method);
        ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(int_array(model, "IISConstr", 2), std::vector<int>({1, 1}));
        EXPECT_TRUE(logged(mip_route)) << log;
    }
    load(two_rows);
    set_int("IISMethod", 1);
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    EXPECT_TRUE(logged(mip_route)) << log;
    // The MIP route asked for on a continuous model.
    load(two_rows);
    set_int("KEST_PAR_FORCEMIP", 1);
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(int_array(model, "IISConstr", 2), std::vector<int>({1, 1}));
    EXPECT_TRUE(logged("Computing IIS for continuous model based on MIP IIS algorithm\n")) << log;
    EXPECT_TRUE(logged(mip_route)) << log;
    int force = 0;
    ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "KEST_PAR_FORCEMIP", &force), 0);
    EXPECT_EQ(force, 1);
    EXPECT_EQ(int_attr(model, "IsMIP"), 0);
}

// ---- Soundness ----

// A solve that ends infeasible but keeps no simplex workspace: there is
// nothing to read a proof from.
int spoilt_solve(Model *lp, WorkCounter *counter) {
    const int rc = simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 counter, nullptr);
    if (rc == 0) simplex_work_free(&lp->simplex);
    return rc;
}

TEST_F(IisTest, SolvesWithoutUsableProofEndInNumericError) {
    load(two_rows);
    hooks()->iis_solve = spoilt_solve;
    EXPECT_EQ(KSMcomputeIIS(model), 10014);
    EXPECT_STREQ(KSMgetmerrormsg(model), "Numerical error encountered");
    int rc = 0;
    int_array(model, "IISConstr", 2, &rc);
    EXPECT_EQ(rc, 10005);
}

// Solves that end infeasible as the primal simplex does, without the dual's
// proof row, or with the factor updated since the proof row was formed: the
// Farkas multipliers of the final basis give the proof, checked against the
// rows and bounds before it is used.
int no_proof_row_solve(Model *lp, WorkCounter *counter) {
    const int rc = simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 counter, nullptr);
    if (rc == 0 && lp->simplex != nullptr) lp->simplex->infeasible_row = -1;
    return rc;
}
int updated_factor_solve(Model *lp, WorkCounter *counter) {
    const int rc = simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 counter, nullptr);
    if (rc == 0 && lp->simplex != nullptr && lp->simplex->arrays_d.lu != nullptr)
        lp->simplex->arrays_d.lu->updates = 1;
    return rc;
}

TEST_F(IisTest, SolvesWithoutAProofRowUseTheFarkasMultipliers) {
    for (auto hook : {no_proof_row_solve, updated_factor_solve}) {
        load(two_rows);
        hooks()->iis_solve = hook;
        ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(int_array(model, "IISConstr", 2), (std::vector<int>{1, 1}));
        EXPECT_EQ(int_attr(model, "IISMinimal"), 1);
        expect_iis_holds(model);
    }
}

// The proof's solve and the filter's first solve as they are; every later
// solve of the filter ends without a verdict.
int solve_calls = 0;
int undecided_after_two(Model *lp, WorkCounter *counter) {
    const int rc = simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 counter, nullptr);
    if (++solve_calls > 2 && rc == 0) lp->status = KSM_SUBOPTIMAL;
    return rc;
}

TEST_F(IisTest, UnverifiedSetIsNotMinimal) {
    load(two_rows);
    set_int("KEST_PAR_IISPRESOLVE", 0);
    hooks()->iis_solve = undecided_after_two;
    solve_calls = 0;
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    EXPECT_GT(solve_calls, 2);
    EXPECT_EQ(int_attr(model, "IISMinimal"), 0);
    EXPECT_EQ(int_array(model, "IISConstr", 2), std::vector<int>({1, 1}));
    hooks()->iis_solve = nullptr;
    expect_iis_holds(model);
}

int host_signals = 0;
void host_handler(int) { host_signals++; }

TEST_F(IisTest, HostInterruptHandlerStays) {
    for (int api : {API_TYPE_CPP, API_TYPE_JAVA, API_TYPE_PYTHON}) {
        SCOPED_TRACE(api);
        load(two_rows);
        struct sigaction host{}, before{}, after{};
        host.sa_handler = host_handler;
        sigemptyset(&host.sa_mask);
        ASSERT_EQ(sigaction(SIGINT, &host, &before), 0);
        model->env->context.api_type = api;
        ASSERT_EQ(KSMcomputeIIS(model), 0);
        ASSERT_EQ(sigaction(SIGINT, &before, &after), 0);
        EXPECT_EQ(after.sa_handler, &host_handler);
    }
}

TEST_F(IisTest, RemoteModelsGoToTheirSession) {
    load(two_rows);
    // A remote record goes to its session: without one, the network code.
    model->remote_id = 1;
    EXPECT_EQ(KSMcomputeIIS(model), 10022);
    model->remote_id = 0;
    int rc = 0;
    int_array(model, "IISConstr", 2, &rc);
    EXPECT_EQ(rc, 10005);
    EXPECT_TRUE(logged("IIS runtime: ")) << log;
}

// ---- IIS sub-model and files ----

TEST_F(IisTest, SubModelRefusals) {
    KSMmodel *sub = nullptr;
    load({1, {1}, {{1}}, ">", {1}, {}, {}});
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(KSMiismodel(model, &sub), 10005);
    EXPECT_STREQ(KSMgetmerrormsg(model), "No IIS available for current model");
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(KSMiismodel(model, nullptr), 10003);
    load(two_rows);
    ASSERT_EQ(KSMcomputeIIS(model), 0);
    model->data->num_scenarios = 2;
    EXPECT_EQ(KSMiismodel(model, &sub), 10024);
    EXPECT_STREQ(KSMgetmerrormsg(model), "IIS for multi-scenario model not supported");
    model->data->num_scenarios = 0;
}

TEST_F(IisTest, SubModelKeepsTheIisOnly) {
    // x + y <= -1 (the IIS with x, y >= 0) and z + x <= 5 over z in [1, 4]:
    // z occurs only outside the IIS and goes.
    load({1, {1, 2, 3}, {{1, 1, 0}, {1, 0, 1}}, "<<", {-1, 5}, {0, 0, 1}, {INF, 7, 4}});
    ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 7.0), 0);
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    KSMmodel *sub = nullptr;
    ASSERT_EQ(KSMiismodel(model, &sub), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(int_attr(sub, "NumVars"), 2);
    EXPECT_EQ(int_attr(sub, "NumConstrs"), 1);
    double objcon = -1;
    ASSERT_EQ(KSMgetdblattr(sub, "ObjCon", &objcon), 0);
    EXPECT_EQ(objcon, 0.0);
    std::vector<double> obj(2), lb(2), ub(2);
    ASSERT_EQ(KSMgetdblattrarray(sub, "Obj", 0, 2, obj.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(sub, "LB", 0, 2, lb.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(sub, "UB", 0, 2, ub.data()), 0);
    EXPECT_EQ(obj, std::vector<double>({0, 0}));
    EXPECT_EQ(lb, std::vector<double>({0, 0}));
    for (double u : ub) EXPECT_GE(u, 1e30);  // infinite
    KSMfreemodel(sub);
    expect_iis_holds(model);
}

TEST_F(IisTest, IlpFiles) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ksm_iis_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "x.ilp").string();
    load(two_rows);
    ASSERT_EQ(KSMsetstrparam(KSMgetenv(model), "ResultFile", file.c_str()), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_TRUE(std::filesystem::exists(file)) << log;
    KSMmodel *back = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &back), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(int_attr(back, "NumConstrs"), 2);
    EXPECT_EQ(int_attr(back, "NumVars"), 2);
    EXPECT_EQ(solve_status(back), KSM_INFEASIBLE);
    KSMfreemodel(back);
    // No IIS: no file.
    load({1, {1}, {{1}}, ">", {1}, {}, {}});
    const std::string none = (dir / "none.ilp").string();
    EXPECT_EQ(KSMwrite(model, none.c_str()), 10005);
    EXPECT_FALSE(std::filesystem::exists(none));
    std::filesystem::remove_all(dir);
}

// ---- IIS presolve in both modes ----

struct PresolveCase {
    const char *what;
    DenseLp lp;
    std::string vtype;  // empty: all continuous
    int integrality;
    std::vector<int32_t> membership;  // variables, then constraints
    int bounds, constrs;
};

TEST_F(IisTest, PresolveCases) {
    const PresolveCase cases[] = {
        {"binary above 1", {1, {1}, {}, "", {}, {1.5}, {2}}, "B", 1, {1}, 1, 0},
        {"integer without integer point, continuous mode", {1, {1}, {}, "", {}, {0.2}, {0.8}},
         "I", 0, {0}, 0, 0},
        {"integer without integer point", {1, {1}, {}, "", {}, {0.2}, {0.8}}, "I", 1, {3}, 2, 0},
        {"integral equation", {1, {1, 1}, {{1, 1}}, "=", {2.5}, {}, {10, 10}}, "II", 1,
         {0, 0, 1}, 0, 1},
        {"integral equation, continuous mode", {1, {1, 1}, {{1, 1}}, "=", {2.5}, {}, {10, 10}},
         "II", 0, {0, 0, 0}, 0, 0},
        {"free and empty rows marked", {1, {1}, {{1}, {0}}, "<<", {INF, 1}, {}, {1}}, "I", 1,
         {0, -1, -1}, 0, 0},
        // The first row can never be violated (-1) until the second is found
        // infeasible alone.
        {"marks cleared once an IIS is found", {1, {1}, {{1}, {1}}, "<<", {5, -1}, {}, {1}}, "B",
         1, {0, 0, 1}, 0, 1},
    };
    for (const PresolveCase &c : cases) {
        SCOPED_TRACE(c.what);
        load(c.lp);
        for (size_t j = 0; j < c.vtype.size(); j++)
            ASSERT_EQ(KSMsetcharattrelement(model, "VType", int(j), c.vtype[j]), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        std::vector<int32_t> set(c.membership.size(), 0);
        int bounds = -1, constrs = -1;
        ASSERT_EQ(iis_presolve(model->env, model, c.integrality, set.data(), nullptr, &bounds,
                               &constrs),
                  0);
        EXPECT_EQ(set, c.membership);
        EXPECT_EQ(bounds, c.bounds);
        EXPECT_EQ(constrs, c.constrs);
    }
}

TEST(IisElementArrays, CountingAndMerging) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(load_dense_lp(env, "m", two_rows, &model));
    EXPECT_EQ(iis_leave_out_upper(2, 0), 2);
    EXPECT_EQ(iis_leave_out_constraint(2, 2), 4);  // constraint 0
    ASSERT_EQ(iis_result_make(model->env, 4, &model->iis_result), 0);
    int32_t *set = model->iis_result->membership;
    const int32_t forced[4] = {1, 0, 1, 0};
    set[0] = 3;
    set[2] = 1;
    int64_t cons[2], bnds[2];
    iis_count_members(model, forced, cons, bnds);
    EXPECT_EQ(cons[0], 1);
    EXPECT_EQ(cons[1], 1);
    EXPECT_EQ(bnds[0], 1);
    EXPECT_EQ(bnds[1], 2);
    int all = -1;
    iis_merge_forced(model, forced, &all);
    EXPECT_EQ(all, 0);  // the upper bound of x is not forced
    set[0] = 1;
    iis_merge_forced(model, forced, &all);
    EXPECT_EQ(all, 1);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// ---- Netlib ----

// The six smallest Netlib files.
const char *const SMALL_NETLIB[] = {"afiro", "sc50b", "sc50a", "sc105", "kb2", "stocfor1"};

// The Netlib model made infeasible by one objective row c.x <= z* - d
// (>= z* + d for a maximization), d = 0.01 max(1, |z*|).
KSMmodel *infeasible_netlib(KSMenv *env, const std::string &name) {
    KSMmodel *m = nullptr;
    EXPECT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &m), 0) << KSMgeterrormsg(env);
    if (m == nullptr) return nullptr;
    const int n = int_attr(m, "NumVars");
    const int sense = int_attr(m, "ModelSense");
    std::vector<double> c(static_cast<size_t>(n));
    EXPECT_EQ(KSMgetdblattrarray(m, "Obj", 0, n, c.data()), 0);
    double objcon = 0;
    EXPECT_EQ(KSMgetdblattr(m, "ObjCon", &objcon), 0);
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; j++)
        if (c[size_t(j)] != 0) {
            ind.push_back(j);
            val.push_back(c[size_t(j)]);
        }
    const double z = netlib_optimum(name);
    const double d = 0.01 * std::max(1.0, std::fabs(z));
    const double rhs = sense == 1 ? z - d - objcon : z + d - objcon;
    EXPECT_EQ(KSMaddconstr(m, int(ind.size()), ind.data(), val.data(), sense == 1 ? '<' : '>',
                           rhs, "objrow"),
              0);
    EXPECT_EQ(KSMupdatemodel(m), 0);
    return m;
}

// The clp verdict on a model file: 1 infeasible, 0 optimal, -1 neither.
int clp_verdict(const std::string &clp, KSMmodel *m, const std::string &dir) {
    const std::string file = dir + "/peer.mps", out = dir + "/clp.log";
    EXPECT_EQ(KSMwrite(m, file.c_str()), 0);
    const int rc = peer_run({clp, file, "-sec", "60", "-primals"}, dir, out, 60);
    if (rc == PEER_TIMED_OUT) return -1;
    const std::string text = peer_slurp(out);
    if (text.find("nfeasible") != std::string::npos) return 1;
    if (text.find("Optimal objective") != std::string::npos) return 0;
    return -1;
}

class IisNetlib : public ::testing::TestWithParam<const char *> {};

TEST_P(IisNetlib, IisOfTheObjectiveCut) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    KSMmodel *m = infeasible_netlib(env, name);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(KSMcomputeIIS(m), 0) << KSMgetmerrormsg(m);
    // The objective row is in every IIS: without it the model is feasible.
    const int rows = int_attr(m, "NumConstrs");
    EXPECT_EQ(int_array(m, "IISConstr", rows)[size_t(rows - 1)], 1);
    expect_iis_holds(m);
    const std::string clp = peer_find("clp");
    const bool small = std::find(std::begin(SMALL_NETLIB), std::end(SMALL_NETLIB), name) !=
                       std::end(SMALL_NETLIB);
    if (!SANITIZER_BUILD && !clp.empty() && small) {
        char pattern[] = "/tmp/ksm_iis_clp_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        KSMmodel *sub = nullptr;
        ASSERT_EQ(KSMiismodel(m, &sub), 0);
        EXPECT_EQ(clp_verdict(clp, sub, pattern), 1);
        if (int_attr(m, "IISMinimal") == 1)
            for (const Element &e : elements_of(sub)) {
                KSMmodel *less = without(sub, e);
                EXPECT_EQ(clp_verdict(clp, less, pattern), 0) << e.kind << " " << e.index;
                KSMfreemodel(less);
            }
        KSMfreemodel(sub);
        std::filesystem::remove_all(pattern);
    }
    KSMfreemodel(m);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Small, IisNetlib, ::testing::ValuesIn(SMALL_NETLIB));
// Proof rows with multipliers of 1e6 whose rounding error lies above an
// absolute 1e-10 (boeing1), and with entries needed in the set that lie
// below 1e-10 of the row's largest (etamacro); a subsystem with many free
// columns whose infeasibility the primal simplex found after the dual's
// numerical recovery, without a proof row (scsd6); checked by our own LP
// only.
INSTANTIATE_TEST_SUITE_P(Larger, IisNetlib, ::testing::Values("boeing1", "etamacro", "scsd6"));

// scsd6 with the objective cut under each pricing mode of the dual
// (NormAdjust 0 and 2 full, 1 and 3 partial).  Without its objective the
// LP is zero-cost and fully dual degenerate, and its rows offer entries a
// billion times below the row's largest: pivots on them led the dual into
// nearly singular bases and "Numeric error" under full pricing.  The dual
// alone (as the IIS runs it: double precision, no switch to the primal)
// proves the LP infeasible, and the IIS holds.
class IisNetlibPricing : public ::testing::TestWithParam<int> {};

TEST_P(IisNetlibPricing, ScsdObjectiveCutUnderEveryPricingMode) {
    const std::string missing = netlib_missing("scsd6");
    if (!missing.empty()) GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    ASSERT_EQ(KSMsetintparam(env, "NormAdjust", GetParam()), 0);
    KSMmodel *m = infeasible_netlib(env, "scsd6");
    ASSERT_NE(m, nullptr);

    KSMmodel *lp = KSMcopymodel(m);
    ASSERT_NE(lp, nullptr);
    const int n = int_attr(lp, "NumVars");
    const std::vector<double> zero(static_cast<size_t>(n), 0.0);
    ASSERT_EQ(KSMsetdblattrarray(lp, "Obj", 0, n, zero.data()), 0);
    KSMenv *lp_env = KSMgetenv(lp);
    ASSERT_EQ(KSMsetintparam(lp_env, "Method", 1), 0);
    ASSERT_EQ(KSMsetintparam(lp_env, "Quad", 0), 0);
    ASSERT_EQ(KSMsetintparam(lp_env, "KEST_PAR_PRIMDUALSWITCH", 0), 0);
    ASSERT_EQ(KSMupdatemodel(lp), 0);
    EXPECT_EQ(solve_status(lp), KSM_INFEASIBLE);
    KSMfreemodel(lp);

    ASSERT_EQ(KSMcomputeIIS(m), 0) << KSMgetmerrormsg(m);
    const int rows = int_attr(m, "NumConstrs");
    EXPECT_EQ(int_array(m, "IISConstr", rows)[size_t(rows - 1)], 1);
    expect_iis_holds(m);
    KSMfreemodel(m);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(NormAdjust, IisNetlibPricing, ::testing::Values(0, 1, 2, 3));

TEST(IisDeterminism, SameIisAndWorkOnEveryRun) {
    const std::string missing = netlib_missing("sc105");
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        std::vector<int> first;
        double first_work = -1;
        for (int run = 0; run < 2; run++) {
            KSMenv *env = nullptr;
            ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, threads));
            KSMmodel *m = infeasible_netlib(env, "sc105");
            ASSERT_NE(m, nullptr);
            ASSERT_EQ(KSMcomputeIIS(m), 0);
            const int n = int_attr(m, "NumVars"), rows = int_attr(m, "NumConstrs");
            std::vector<int> iis = int_array(m, "IISConstr", rows);
            for (int v : int_array(m, "IISLB", n)) iis.push_back(v);
            for (int v : int_array(m, "IISUB", n)) iis.push_back(v);
            double work = 0;
            ASSERT_EQ(KSMgetdblattr(m, "Work", &work), 0);
            if (run == 0) {
                first = iis;
                first_work = work;
            } else {
                EXPECT_EQ(iis, first);
                EXPECT_EQ(work, first_work);
            }
            KSMfreemodel(m);
            KSMfreeenv(env);
        }
    }
}

// The IIS of the objective cut of 25fv47 without one of three of its lower
// bounds is feasible, and the default LP (presolve with dual reductions,
// the dual simplex on scaled data) finds a point of it.  The presolved
// model of each made the dual simplex repair a singular basis by making a
// free column nonbasic without counting it among the free nonbasic
// columns; its ratio test then passed over the column's entry in the row
// of the one infeasible basic variable and reported the model infeasible.
TEST(IisNetlibSubModel, DroppingALowerBoundLeavesItFeasible) {
    const std::string missing = netlib_missing("25fv47");
    if (!missing.empty()) GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    KSMmodel *m = infeasible_netlib(env, "25fv47");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(KSMcomputeIIS(m), 0) << KSMgetmerrormsg(m);
    KSMmodel *sub = nullptr;
    ASSERT_EQ(KSMiismodel(m, &sub), 0) << KSMgetmerrormsg(m);
    const int n = int_attr(sub, "NumVars");
    for (int j : {308, 1023, 1172}) {
        SCOPED_TRACE(j);
        ASSERT_LT(j, n);
        double lb = 0;
        ASSERT_EQ(KSMgetdblattrelement(sub, "LB", j, &lb), 0);
        ASSERT_GT(lb, -1e30) << "a lower bound of the IIS";
        KSMmodel *less = without(sub, {1, j});
        ASSERT_NE(less, nullptr);
        ASSERT_EQ(KSMoptimize(less), 0) << KSMgetmerrormsg(less);
        EXPECT_EQ(int_attr(less, "Status"), KSM_OPTIMAL);
        if (int_attr(less, "SolCount") > 0) expect_feasible_incumbent(less);
        KSMfreemodel(less);
    }
    KSMfreemodel(sub);
    KSMfreemodel(m);
    KSMfreeenv(env);
}

}  // namespace
