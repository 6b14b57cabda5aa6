// Sparsification through the optimize and presolve entry points: the log
// line, the optimum and the row duals of an LP with and without the pass,
// a MIP and MIPLIB models through the main presolve loop checked against
// CBC, and Netlib models under PreSparsify 2 with and without a basis
// wanted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/presolve_test_env.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/sparsify/sparsify.h"
#include "runtime/work.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

using presolved_check::check_point;
using presolved_check::Row;
using presolved_check::within;

// x_1 .. x_nx in [0, 1] (binary when integral), y_1 .. y_5 in [0, 10]:
//   sum x = 5,  sum x + y_i <= 7 (i = 1 .. 5),  min -sum y.
// The optimum is -10 (every y_i at 2).
KSMmodel *build(KSMenv *env, int nx, bool integral) {
    const int n = nx + 5;
    std::vector<double> obj(size_t(n), 0.0), lb(size_t(n), 0.0), ub(size_t(n), 1.0);
    std::string vtype(size_t(n), 'C');
    for (int k = 0; k < 5; k++) {
        obj[size_t(nx + k)] = -1.0;
        ub[size_t(nx + k)] = 10.0;
        if (integral) vtype[size_t(nx + k)] = 'I';
    }
    for (int j = 0; j < nx && integral; j++) vtype[size_t(j)] = 'B';
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "sparsify", n, obj.data(), lb.data(), ub.data(),
                          vtype.c_str(), nullptr),
              0);
    std::vector<Row> rows;
    Row sum{{}, '=', 5.0};
    for (int j = 0; j < nx; j++) sum.terms.push_back({j, 1.0});
    rows.push_back(sum);
    for (int k = 0; k < 5; k++) {
        Row r = sum;
        r.sense = '<';
        r.rhs = 7.0;
        r.terms.push_back({nx + k, 1.0});
        rows.push_back(r);
    }
    EXPECT_EQ(presolved_check::add_rows(model, rows), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

class PresolveSparsify : public QuietEnvTest {
protected:
    struct Result {
        double obj = 0.0;
        std::vector<double> pi = std::vector<double>(6);
        std::string log;
    };
    Result solve(int nx, int pre_sparsify) {
        Result r;
        KSMfreemodel(model);
        model = build(env, nx, false);
        EXPECT_NE(model, nullptr);
        if (model == nullptr) return r;
        capture_model_log(model, &r.log);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "PreSparsify", pre_sparsify), 0);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), 2);
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.obj), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "Pi", 0, 6, r.pi.data()), 0);
        return r;
    }
};

TEST_F(PresolveSparsify, LogLineOptimumAndDuals) {
    struct Case {
        const char *what;
        int nx;
        const char *line;  // null: no line
    };
    const Case cases[] = {
        {"ten-entry equality", 10, "Sparsify removed 50 nonzeros (77%)\n"},
        {"nine-entry equality", 9, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result off = solve(c.nx, 0);
        const Result on = solve(c.nx, 2);
        EXPECT_EQ(off.log.find("Sparsify removed"), std::string::npos);
        if (c.line != nullptr) {
            EXPECT_NE(on.log.find(c.line), std::string::npos) << on.log;
        } else {
            EXPECT_EQ(on.log.find("Sparsify removed"), std::string::npos) << on.log;
        }
        EXPECT_NEAR(on.obj, -10.0, 1e-6 * 10.0);
        EXPECT_NEAR(off.obj, -10.0, 1e-6 * 10.0);
        for (int i = 0; i < 6; i++) EXPECT_NEAR(on.pi[size_t(i)], off.pi[size_t(i)], 1e-9) << i;
    }
}


// An LP given by dense rows.
struct DenseLp {
    std::vector<double> obj, lb, ub;
    std::vector<std::vector<double>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
};

// Solves the LP without presolve: the row duals.
std::vector<double> plain_duals(KSMenv *env, const DenseLp &lp) {
    const int n = int(lp.obj.size()), m = int(lp.rows.size());
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "plain", n, lp.obj.data(), lp.lb.data(), lp.ub.data(),
                          nullptr, nullptr),
              0);
    std::vector<Row> rows;
    for (int i = 0; i < m; i++) {
        Row r{{}, lp.sense[size_t(i)], lp.rhs[size_t(i)]};
        for (int j = 0; j < n; j++)
            if (lp.rows[size_t(i)][size_t(j)] != 0.0)
                r.terms.push_back({j, lp.rows[size_t(i)][size_t(j)]});
        rows.push_back(r);
    }
    EXPECT_EQ(presolved_check::add_rows(model, rows), 0);
    EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    EXPECT_EQ(KSMoptimize(model), 0);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    std::vector<double> pi(size_t(m), 0.0);
    EXPECT_EQ(KSMgetdblattrarray(model, "Pi", 0, m, pi.data()), 0);
    KSMfreemodel(model);
    return pi;
}

// The pass on the LP presolve's working model of each LP (no basis wanted
// when slacks is set); the combined LP, slack columns included, is solved
// and its duals mapped back through the pass's records: they are the
// original LP's.
TEST_F(PresolveSparsify, RecordsMapTheDualsBack) {
    struct Case {
        const char *what;
        DenseLp lp;
        bool slacks;
    };
    // The LP of the log-line test.
    DenseLp equality{std::vector<double>(15, 0.0), std::vector<double>(15, 0.0),
                     std::vector<double>(15, 1.0), {}, {'=', '<', '<', '<', '<', '<'},
                     {5, 7, 7, 7, 7, 7}};
    for (int k = 0; k < 5; k++) {
        equality.obj[size_t(10 + k)] = -1.0;
        equality.ub[size_t(10 + k)] = 10.0;
    }
    for (int i = 0; i < 6; i++) {
        std::vector<double> r(15, 0.0);
        for (int j = 0; j < 10; j++) r[size_t(j)] = 1.0;
        if (i > 0) r[size_t(9 + i)] = 1.0;
        equality.rows.push_back(r);
    }
    // min -sum c_j x_j - 2y, sum x <= 15, sum x + y <= 17 over 20 x in
    // [0, 1] and y in [0, 10]: ten x at 1, y at 7; only the second row
    // binds.  Row 0 acts as a pivot through its slack.
    DenseLp inequality{std::vector<double>(21, 0.0), std::vector<double>(21, 0.0),
                       std::vector<double>(21, 1.0), {}, {'<', '<'}, {15, 17}};
    for (int j = 0; j < 20; j++) inequality.obj[size_t(j)] = -(1.05 + 0.1 * j);
    inequality.obj[20] = -2.0;
    inequality.ub[20] = 10.0;
    inequality.rows.push_back(std::vector<double>(21, 1.0));
    inequality.rows[0][20] = 0.0;
    inequality.rows.push_back(std::vector<double>(21, 1.0));
    const Case cases[] = {{"equality pivot", equality, false},
                          {"inequality pivot through its slack", inequality, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int n = int(c.lp.obj.size()), m = int(c.lp.rows.size());
        presolve_test::BudgetEnv benv;
        Env *penv = benv.get();
        penv->pv.FeasibilityTol = 1e-6;
        penv->pv.TimeLimit = penv->pv.WorkLimit = penv->pv.KEST_PAR_VTIMELIMIT = 1e100;
        penv->pv.PreSparsify = 2;
        penv->context.presolve_quiet = 1;
        WorkCounter work;
        work_counter_init(&work, 0);
        Timer timer;
        timer_init(&timer, 0);
        PresolveModel *pm = presolve_test::make_model(penv, m, n);
        ASSERT_NE(pm, nullptr);
        pm->work = &work;
        pm->load.lp_target = c.slacks ? 1 : 0;
        for (int j = 0; j < n; j++) {
            pm->col_lb[j] = c.lp.lb[size_t(j)];
            pm->col_ub[j] = c.lp.ub[size_t(j)];
            pm->col_obj[j] = c.lp.obj[size_t(j)];
        }
        for (int i = 0; i < m; i++) {
            pm->row_sense[i] = c.lp.sense[size_t(i)];
            pm->row_rhs[i] = c.lp.rhs[size_t(i)];
            for (int j = 0; j < n; j++) {
                const double a = c.lp.rows[size_t(i)][size_t(j)];
                if (a != 0.0) {
                    ASSERT_EQ(0, presolve_insert_nonzero(penv, pm, i, j, a, nullptr));
                }
            }
        }
        presolve_compute_row_activity(pm, penv, 0, nullptr);
        ASSERT_EQ(0, presolve_sparsify(pm, penv, &timer, 0, 0));
        int records = 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
            records += r->type == REDREC_SPARSIFY;
        EXPECT_GT(records, 0);
        EXPECT_EQ(pm->num_cols > n, c.slacks);

        DenseLp combined;
        const int nc = pm->num_cols;
        for (int j = 0; j < nc; j++) {
            combined.obj.push_back(pm->col_obj[j]);
            combined.lb.push_back(pm->col_lb[j]);
            combined.ub.push_back(pm->col_ub[j]);
        }
        for (int i = 0; i < m; i++) {
            std::vector<double> r(size_t(nc), 0.0);
            for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row)
                if (e->column >= 0) r[size_t(e->column)] = e->value;
            combined.rows.push_back(r);
            combined.sense.push_back(pm->row_sense[i]);
            combined.rhs.push_back(pm->row_rhs[i]);
        }
        const std::vector<double> pi = plain_duals(env, c.lp);
        std::vector<double> y = plain_duals(env, combined);
        std::vector<double> x(size_t(nc), 0.0), s(size_t(m), 0.0), d(size_t(nc), 0.0);
        LpReplayVectors v{};
        v.n = nc;
        v.m = m;
        v.x = x.data();
        v.s = s.data();
        v.d = d.data();
        v.y = y.data();
        v.inf_bound = 1e30;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
            uncrush_lp_record(r, &v);
        for (int i = 0; i < m; i++) EXPECT_NEAR(y[size_t(i)], pi[size_t(i)], 1e-9) << i;
        presolve_model_free(penv, &pm);
    }
}

// A MIP whose rows r_k are multiples of an inequality row r_0 over 20
// binaries plus one integer column each; short knapsack rows keep the
// binaries apart.  Through r_0's slack the main loop's pass removes most
// entries of the r_k.
KSMmodel *build_mip(KSMenv *env) {
    const int nx = 20, n = nx + 5;
    std::vector<double> obj(size_t(n), 0.0), lb(size_t(n), 0.0), ub(size_t(n), 1.0);
    std::string vtype(size_t(n), 'B');
    for (int j = 0; j < nx; j++) obj[size_t(j)] = -(1 + (j * 3) % 5);
    for (int k = 0; k < 5; k++) {
        obj[size_t(nx + k)] = -2.0;
        ub[size_t(nx + k)] = 10.0;
        vtype[size_t(nx + k)] = 'I';
    }
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "sparsify_mip", n, obj.data(), lb.data(), ub.data(),
                          vtype.c_str(), nullptr),
              0);
    std::vector<Row> rows;
    Row r0{{}, '<', 40.0};
    for (int j = 0; j < nx; j++) r0.terms.push_back({j, double(1 + j % 7)});
    rows.push_back(r0);
    for (int k = 0; k < 5; k++) {
        const double scale = k + 2;
        Row r{{}, '<', scale * 40.0 + 3.0};
        for (auto [j, a] : r0.terms) r.terms.push_back({j, scale * a});
        r.terms.push_back({nx + k, 1.0});
        rows.push_back(r);
    }
    for (int t = 0; t < 6; t++) {
        Row q{{}, '<', 9.0};
        for (int u = 0; u < 8; u++)
            q.terms.push_back({(t * 3 + u * 7) % nx, double(1 + (t * 7 + u * 3) % 6)});
        rows.push_back(q);
    }
    EXPECT_EQ(presolved_check::add_rows(model, rows), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// The presolved model with the pass off and on: the known optimum (CBC on
// the presolved model written as MPS), the presolved optimum mapped back
// as a feasible optimal point of the original, and fewer nonzeros with
// the pass; PreSparsify 1 and 2 through the main loop, which writes no
// dual records.
TEST_F(PresolveSparsify, MipThroughTheMainLoop) {
    const double optimum = -129.0;
    const std::string cbc = peer_find("cbc");
    char templ[] = "/tmp/ksm_sparsify_mip_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    // CBC on the original model confirms the optimum.
    if (!cbc.empty()) {
        model = build_mip(env);
        ASSERT_NE(model, nullptr);
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        const std::string mps = dir + "/original.mps";
        ASSERT_EQ(KSMwrite(model, mps.c_str()), 0) << KSMgeterrormsg(env);
        std::string out;
        const std::vector<double> x = presolved_check::peer_solve(cbc, dir, mps, n, &out);
        if (PEER_SKIPPED()) {
            fs::remove_all(dir);
            return;
        }
        ASSERT_FALSE(x.empty()) << out;
        const presolved_check::PointCheck original = check_point(model, x);
        EXPECT_LE(original.violation, 1e-6);
        EXPECT_TRUE(within(original.objective, optimum)) << original.objective;
    }
    int nzs[3] = {0, 0, 0};
    for (int setting : {0, 1, 2}) {
        SCOPED_TRACE(setting);
        KSMfreemodel(model);
        model = build_mip(env);
        ASSERT_NE(model, nullptr);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreSparsify", setting), 0);
        // The reduction log stays with the model for the postsolve below.
        model->env->pv.KEST_PAR_MOREPREINFO = 1;
        KSMmodel *pre = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &pre), 0) << KSMgeterrormsg(env);
        ASSERT_NE(pre, nullptr);
        ASSERT_EQ(KSMgetintattr(pre, "NumNZs", &nzs[setting]), 0);
        EXPECT_EQ(log.find("Sparsify removed") != std::string::npos, setting != 0) << log;
        const ReductionLog *rlog = model->presolve_link.log;
        ASSERT_NE(rlog, nullptr);
        for (const ReductionRecord *r = reduction_log_records(rlog); r != nullptr; r = r->next)
            EXPECT_NE(r->type, REDREC_SPARSIFY);
        if (!cbc.empty()) {
            std::string out;
            const std::vector<double> x_pre = presolved_check::solve_presolved(pre, cbc, dir, &out);
            if (PEER_SKIPPED()) {
                KSMfreemodel(pre);
                fs::remove_all(dir);
                return;
            }
            ASSERT_FALSE(x_pre.empty()) << out;
            presolved_check::expect_maps_back(model, pre, x_pre, optimum);
        }
        KSMfreemodel(pre);
    }
    fs::remove_all(dir);
    EXPECT_LT(nzs[1], nzs[0]);
    EXPECT_LT(nzs[2], nzs[0]);
}


// The Netlib models below a size under PreSparsify 2, with a basis wanted
// (the pivots are the equality rows) and without one (SolutionTarget 1:
// inequality rows get slacks as well): the known optimum and a solution
// whose duals hold in the original model.  Some models must see the pass
// remove entries, or the grid would test nothing.
TEST(PresolveSparsifyNetlib, KnownOptimaWithAndWithoutABasis) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    struct Setting {
        const char *what;
        int solution_target;
    };
    const Setting settings[] = {{"with a basis", -1}, {"without a basis", 1}};
    int tried = 0, sparsified[2] = {0, 0};
    for (const NetlibCase &c : netlib_cases()) {
        if (!netlib_missing(c.name).empty()) continue;
        if (fs::file_size(netlib_file(c.name)) > 20000) continue;
        tried++;
        for (int s = 0; s < 2; s++) {
            const std::string what = c.name + " " + settings[s].what;
            KSMmodel *model = nullptr;
            ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &model), 0) << what;
            std::string log;
            capture_model_log(model, &log);
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(KSMsetintparam(menv, "PreSparsify", 2), 0);
            ASSERT_EQ(KSMsetintparam(menv, "SolutionTarget", settings[s].solution_target), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << what << ": " << KSMgetmerrormsg(model);
            int status = 0;
            ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
            ASSERT_EQ(status, 2) << what;
            double obj = 0.0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
            EXPECT_LE(std::fabs(obj - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
                << what << ": " << obj << " vs " << c.optimum;
            expect_lp_solution_valid(model, 1e-6, what);
            if (log.find("Sparsify removed") != std::string::npos) sparsified[s]++;
            KSMfreemodel(model);
        }
    }
    KSMfreeenv(env);
    if (tried == 0) GTEST_SKIP() << "no Netlib models";
    EXPECT_GT(sparsified[0], 0);
    EXPECT_GT(sparsified[1], 0);
}

// The MIPLIB models on which the main loop's pass removes entries, under
// PreSparsify 1: the log line, and the presolved model's optimum (by CBC)
// is the known one, its point mapped back feasible and optimal in the
// original.
TEST(PresolveSparsifyMiplib, PresolvedModelsKeepTheirOptima) {
    const std::string cbc = peer_find("cbc");
    if (cbc.empty()) GTEST_SKIP() << "cbc is not installed";
    struct Case {
        const char *name;
        double optimum;
    };
    const Case cases[] = {{"p0033", 3089}, {"lseu", 1120}, {"p0201", 7615},
                          {"p0548", 8691}, {"misc03", 3360}};
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    char templ[] = "/tmp/ksm_sparsify_miplib_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    int ran = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = test_data_folder() / "miplib" / (std::string(c.name) + ".mps.gz");
        if (!fs::exists(file)) continue;
        ran++;
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreSparsify", 1), 0);
        model->env->pv.KEST_PAR_MOREPREINFO = 1;
        KSMmodel *pre = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &pre), 0) << KSMgeterrormsg(env);
        ASSERT_NE(pre, nullptr);
        EXPECT_NE(log.find("Sparsify removed"), std::string::npos);
        std::string out;
        const std::vector<double> x_pre = presolved_check::solve_presolved(pre, cbc, dir, &out);
        if (PEER_SKIPPED()) {
            KSMfreemodel(pre);
            KSMfreemodel(model);
            break;
        }
        ASSERT_FALSE(x_pre.empty()) << out;
        presolved_check::expect_maps_back(model, pre, x_pre, c.optimum);
        KSMfreemodel(pre);
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
    fs::remove_all(dir);
    if (ran == 0) GTEST_SKIP() << "no MIPLIB models";
}

}  // namespace
