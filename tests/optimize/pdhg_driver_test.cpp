// The PDHG entry through KSMoptimize with Method 6 and directly: the
// models it refuses, the already-solved report, the simplex fallback of an
// empty model, the warm-start messages, solves of small LPs to their known
// optima with and without crossover under both KEST_PAR_CONTOPT values,
// the iteration limit, determinism, start vectors and an infeasible LP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/lp_solution_checker.h"
#include "netlib_data.h"
#include "optimize/solver_entries.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "held_clock.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

class PdhgDriverTest : public QuietEnvTest {
public:
    PdhgDriverTest() : QuietEnvTest(1) {}

    void load(const std::vector<double> &obj, const std::vector<double> &lb,
              const std::vector<double> &ub) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_EQ(KSMnewmodel(env, &model, "pdhg", int(obj.size()),
                              const_cast<double *>(obj.data()), const_cast<double *>(lb.data()),
                              const_cast<double *>(ub.data()), nullptr, nullptr),
                  0)
            << KSMgeterrormsg(env);
        capture_model_log(model, &log);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 6), 0);
    }

    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
    }

    // min x0 + 2 x1 s.t. x0 + x1 >= 2, x0 - x1 <= 1, 0 <= x <= 10: optimum
    // 2.5 at (1.5, 0.5).
    void load_lp() {
        load({1, 2}, {0, 0}, {10, 10});
        row({0, 1}, {1, 1}, '>', 2.0);
        row({0, 1}, {1, -1}, '<', 1.0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    void set(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }
    void set(const char *name, double value) {
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), name, value), 0) << name;
    }

    int status() {
        int s = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &s), 0);
        return s;
    }

    bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }

    std::string log;
};

// QP and QCP models are refused with a clear error under both driver
// settings: never a success that leaves the model unsolved.
TEST_F(PdhgDriverTest, QuadraticModelsAreRefusedWithAnError) {
    struct Case {
        const char *name;
        bool qcp;
        int contopt;
        const char *line;
    };
    const Case cases[] = {
        {"QP, continuous driver", false, 1, "PDHG is not available for QP."},
        {"QP, own path", false, 0, "PDHG is not available for QP."},
        {"QCP, own path", true, 0, "PDHG is not available for QCP."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load_lp());
        set("KEST_PAR_CONTOPT", c.contopt);
        if (c.qcp) {
            int qrow[1] = {0}, qcol[1] = {0};
            double qval[1] = {1.0};
            ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, qrow, qcol, qval, '<', 4.0,
                                    nullptr),
                      0);
        } else {
            int qrow[1] = {0}, qcol[1] = {0};
            double qval[1] = {1.0};
            ASSERT_EQ(KSMaddqpterms(model, 1, qrow, qcol, qval), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        EXPECT_EQ(pdhg_optimize(model, &counter), KSM_ERROR_NOT_SUPPORTED);
        EXPECT_TRUE(logged(c.line)) << log;
        EXPECT_EQ(status(), KSM_LOADED);
    }
}

// A model without rows or without nonzeros goes to the simplex; Method
// reads 6 afterwards.
TEST_F(PdhgDriverTest, EmptyModelsAreSolvedBySimplex) {
    for (int contopt : {0, 1}) {
        SCOPED_TRACE(contopt);
        load({1, 2}, {1, 2}, {10, 10});
        set("KEST_PAR_CONTOPT", contopt);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_DOUBLE_EQ(obj, 5.0);
        int method = 0;
        ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "Method", &method), 0);
        EXPECT_EQ(method, 6);
    }
}

// A model solved already (its SolutionVectors hold the result) is reported
// again without work.
TEST_F(PdhgDriverTest, SolvedModelIsReportedAgainWithZeroIterations) {
    ASSERT_NO_FATAL_FAILURE(load_lp());
    set("Method", 2);
    set("Crossover", 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    log.clear();
    set("KEST_PAR_CONTOPT", 0);
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    const double before = counter.work;
    ASSERT_EQ(pdhg_optimize(model, &counter), 0);
    EXPECT_TRUE(logged("PDHG solved model in 0 iterations")) << log;
    EXPECT_TRUE(logged("Optimal objective 2.5000")) << log;
    EXPECT_EQ(counter.work, before);
    EXPECT_EQ(status(), KSM_OPTIMAL);
}

// Small LPs solved to their known optima, with crossover (a basis, the
// optimum to 1e-6) and without (to the PDHG tolerances), under both
// driver settings.
TEST_F(PdhgDriverTest, SmallLpsReachTheirOptima) {
    struct Model {
        const char *name;
        std::vector<double> obj, lb, ub;
        struct R {
            std::vector<int> ind;
            std::vector<double> val;
            char sense;
            double rhs;
        };
        std::vector<R> rows;
        int sense;
        double optimum;
    };
    const Model models[] = {
        {"two rows", {1, 2}, {0, 0}, {10, 10}, {{{0, 1}, {1, 1}, '>', 2}, {{0, 1}, {1, -1}, '<', 1}},
         1, 2.5},
        {"maximisation with an equality and a free column",
         {3, 2, -1}, {0, 0, -INF}, {4, INF, INF},
         {{{0, 1}, {1, 1}, '<', 6}, {{0, 1, 2}, {1, -1, 1}, '=', 1}, {{2}, {1}, '>', -3}},
         -1, 17.0},
    };
    for (const Model &lp : models) {
        for (int contopt : {0, 1}) {
            for (int crossover : {-1, 0}) {
                SCOPED_TRACE(std::string(lp.name) + " contopt " + std::to_string(contopt) +
                             " crossover " + std::to_string(crossover));
                load(lp.obj, lp.lb, lp.ub);
                for (const auto &r : lp.rows) row(r.ind, r.val, r.sense, r.rhs);
                ASSERT_EQ(KSMsetintattr(model, "ModelSense", lp.sense), 0);
                ASSERT_EQ(KSMupdatemodel(model), 0);
                set("KEST_PAR_CONTOPT", contopt);
                set("Crossover", crossover);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
                ASSERT_EQ(status(), KSM_OPTIMAL) << log;
                double obj = 0.0;
                ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
                const double tol = crossover != 0 ? 1e-6 : 1e-5;
                EXPECT_NEAR(obj, lp.optimum, tol * (1 + std::fabs(lp.optimum))) << log;
                if (crossover != 0) {
                    expect_lp_basic_optimum(model, lp.optimum, lp.name);
                } else {
                    EXPECT_LE(relative_primal_violation(model), 1e-5);
                }
            }
        }
    }
}

// Rows without a finite side (a right-hand side of +infinity, and a range
// from -infinity to +infinity) bind nothing and take no part in the run:
// min -x0 - 2 x1 s.t. x0 + x1 <= 4 is -8 at (0, 4), with or without
// presolve and crossover.  (The iteration limit only keeps a failing run
// from going on for ever.)
TEST_F(PdhgDriverTest, RowsWithoutAFiniteSideTakeNoPart) {
    for (int contopt : {0, 1}) {
        for (int presolve : {-1, 0}) {
            for (int crossover : {-1, 0}) {
                SCOPED_TRACE("contopt " + std::to_string(contopt) + " presolve " +
                             std::to_string(presolve) + " crossover " + std::to_string(crossover));
                load({-1, -2}, {0, 0}, {INF, INF});
                row({0, 1}, {1, 1}, '<', INF);
                row({0, 1}, {1, 1}, '<', 4.0);
                int ind[2] = {0, 1};
                double val[2] = {1, -1};
                ASSERT_EQ(KSMaddrangeconstr(model, 2, ind, val, -INF, INF, nullptr), 0);
                ASSERT_EQ(KSMupdatemodel(model), 0);
                set("KEST_PAR_CONTOPT", contopt);
                set("Presolve", presolve);
                set("Crossover", crossover);
                set("PDHGIterLimit", 1e6);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
                ASSERT_EQ(status(), KSM_OPTIMAL) << log;
                double obj = 0.0;
                ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
                EXPECT_NEAR(obj, -8.0, (crossover != 0 ? 1e-6 : 1e-5) * 9.0) << log;
                if (crossover != 0) {
                    expect_lp_basic_optimum(model, -8.0, "rows without a finite side");
                } else {
                    EXPECT_LE(relative_primal_violation(model), 1e-5);
                }
            }
        }
    }
}

// PDHGIterLimit 0 ends the run at once with its two lines and status 7.
TEST_F(PdhgDriverTest, IterationLimitZeroEndsAtOnce) {
    for (int contopt : {0, 1}) {
        SCOPED_TRACE(contopt);
        ASSERT_NO_FATAL_FAILURE(load_lp());
        set("KEST_PAR_CONTOPT", contopt);
        set("Crossover", 0);
        set("PDHGIterLimit", 0.0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_TRUE(logged("PDHG performed 0 iterations in")) << log;
        EXPECT_TRUE(logged("Iteration limit reached")) << log;
        EXPECT_EQ(status(), KSM_ITERATION_LIMIT);
    }
}

// An infeasible LP is never reported optimal: without crossover PDHG runs
// to its iteration limit, with crossover the simplex decides.
TEST_F(PdhgDriverTest, InfeasibleLpIsNeverOptimal) {
    for (int contopt : {0, 1}) {
        for (int crossover : {-1, 0}) {
            SCOPED_TRACE(std::to_string(contopt) + " " + std::to_string(crossover));
            load({1, 1}, {0, 0}, {10, 10});
            row({0, 1}, {1, 1}, '>', 5.0);
            row({0, 1}, {1, 1}, '<', 3.0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
            set("KEST_PAR_CONTOPT", contopt);
            set("Crossover", crossover);
            set("Presolve", 0);
            set("PDHGIterLimit", 2000.0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
            const int s = status();
            EXPECT_NE(s, KSM_OPTIMAL) << log;
            EXPECT_NE(s, KSM_LOADED) << log;
            if (crossover == 0) {
                EXPECT_EQ(s, KSM_ITERATION_LIMIT) << log;
            }
        }
    }
}

// Start vectors given with Presolve 0 are used by the run.
TEST_F(PdhgDriverTest, StartVectorsAreUsedWithoutPresolve) {
    for (int contopt : {0, 1}) {
        SCOPED_TRACE(contopt);
        ASSERT_NO_FATAL_FAILURE(load_lp());
        set("KEST_PAR_CONTOPT", contopt);
        set("Presolve", 0);
        set("Crossover", 0);
        double x[2] = {1.5, 0.5}, y[2] = {1.5, -0.5};
        ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, 2, x), 0);
        ASSERT_EQ(KSMsetdblattrarray(model, "DStart", 0, 2, y), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_TRUE(logged("PDHG: use start vectors")) << log;
        EXPECT_EQ(status(), KSM_OPTIMAL) << log;
    }
}

// A piecewise-linear objective under KEST_PAR_CONTOPT 0 is presolved and
// its pieces expanded into columns for the method: the LP driver's way in
// (the optimize dispatch sends such models through the LP driver) ends
// with the optimum of the pieces, mapped back onto the model, both when
// crossover runs beside the iterations and when none runs; never with the
// optimum of the linear part, nor with an error beside a result.
TEST_F(PdhgDriverTest, PiecewiseLinearObjectiveIsSolvedOnItsExpandedPresolvedModel) {
    for (int crossover : {0, -1}) {
        SCOPED_TRACE(crossover);
        ASSERT_NO_FATAL_FAILURE(load_lp());
        // x0's cost: slope 1 up to 1, then slope 3 (optimum 3 at (1, 1)).
        double px[3] = {0, 1, 10}, py[3] = {0, 1, 28};
        ASSERT_EQ(KSMsetpwlobj(model, 0, 3, px, py), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        set("KEST_PAR_CONTOPT", 0);
        set("Crossover", crossover);
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        ASSERT_EQ(pdhg_optimize(model, &counter), 0) << KSMgetmerrormsg(model) << log;
        ASSERT_EQ(status(), KSM_OPTIMAL) << log;
        double x[2] = {0, 0};
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
        EXPECT_NEAR(x[0], 1.0, 1e-5);
        EXPECT_NEAR(x[1], 1.0, 1e-5);
        // The objective of the point, from the pieces and the linear cost.
        const double value = (x[0] <= 1.0 ? x[0] : 1.0 + 3.0 * (x[0] - 1.0)) + 2.0 * x[1];
        EXPECT_NEAR(value, 3.0, 1e-5);
    }
}

// Two runs with the same Threads and Seed give the same X bit for bit, on
// a model large enough for a team of threads.
TEST_F(PdhgDriverTest, SameThreadsAndSeedGiveTheSameX) {
    // A feasible LP with more than 150,000 nonzeros: min c x, A x <= A 0.5
    // + 1, 0 <= x <= 1, entries from a fixed linear congruential sequence.
    const int m = 1600, n = 2000, per_row = 100;
    uint64_t state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 11) / double(1ULL << 53);
    };
    std::vector<double> obj(n), lb(n, 0.0), ub(n, 1.0);
    for (double &c : obj) c = 2.0 * next() - 1.0;
    load(obj, lb, ub);
    for (int i = 0; i < m; i++) {
        std::vector<int> ind;
        std::vector<double> val;
        double half = 0.0;
        for (int k = 0; k < per_row; k++) {
            const int j = (i * 37 + k * 20 + int(next() * 19)) % n;
            if (std::find(ind.begin(), ind.end(), j) != ind.end()) continue;
            ind.push_back(j);
            val.push_back(2.0 * next() - 0.5);
            half += 0.5 * val.back();
        }
        row(ind, val, '<', half + 1.0);
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int nz = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumNZs", &nz), 0);
    ASSERT_GT(nz, 150000);
    set("Threads", 4);
    set("Seed", 7);
    set("Crossover", 0);
    set("Presolve", 0);
    set("PDHGIterLimit", SANITIZER_BUILD ? 40.0 : 400.0);
    std::vector<double> first(n), second(n);
    for (std::vector<double> *x : {&first, &second}) {
        ASSERT_EQ(KSMreset(model, 0), 0);
        log.clear();
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_TRUE(logged("Start PDHG using 4 threads")) << log;
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x->data()), 0);
    }
    EXPECT_EQ(std::memcmp(first.data(), second.data(), sizeof(double) * size_t(n)), 0);
}

// What a where-10 callback saw during a run: how often it ran, how many
// KSMcbget calls failed, and the answers of its last call.
struct PdhgCallbackSeen {
    int calls = 0;
    int failed = 0;
    int iterations_went_back = 0;
    double last[6] = {0, 0, 0, 0, 0, 0};
};

int pdhg_progress_callback(KSMmodel *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_PDHG) return 0;
    auto *seen = static_cast<PdhgCallbackSeen *>(usrdata);
    double v[6] = {0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 6; k++)
        if (KSMcbget(cbdata, where, 10001 + k, &v[k]) != 0) seen->failed++;
    if (seen->calls > 0 && v[0] < seen->last[0]) seen->iterations_went_back++;
    std::memcpy(seen->last, v, sizeof v);
    seen->calls++;
    return 0;
}

// A callback at where code 10 runs during a PDHG solve through
// KSMoptimize, and KSMcbget answers 10001 to 10006 there: the iteration
// count grows, and at the last call the objectives are near the optimum
// and the residuals and complementarity are small and not negative.
TEST_F(PdhgDriverTest, ProgressCallbackAnswersItsQueries) {
    for (int contopt : {0, 1}) {
        SCOPED_TRACE(contopt);
        ASSERT_NO_FATAL_FAILURE(load_lp());
        set("KEST_PAR_CONTOPT", contopt);
        set("Crossover", 0);
        PdhgCallbackSeen seen;
        ASSERT_EQ(KSMsetcallbackfunc(model, pdhg_progress_callback, &seen), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL) << log;
        EXPECT_GT(seen.calls, 0);
        EXPECT_EQ(seen.failed, 0);
        EXPECT_EQ(seen.iterations_went_back, 0);
        EXPECT_GT(seen.last[0], 0.0);
        EXPECT_NEAR(seen.last[1], 2.5, 1e-3);
        EXPECT_NEAR(seen.last[2], 2.5, 1e-3);
        for (int k = 3; k < 6; k++) {
            EXPECT_GE(seen.last[k], 0.0) << 10001 + k;
            EXPECT_LT(seen.last[k], 1e-3) << 10001 + k;
        }
    }
}

// A where-10 callback that stops the run at its third call: by an
// interrupt, or by letting the held clock pass the TimeLimit.
struct PdhgStopper {
    HeldClock *clock = nullptr;  // null: an interrupt
    int calls = 0;
};

int stop_pdhg_at_third_call(KSMmodel *model, void *, int where, void *usrdata) {
    if (where != CB_WHERE_PDHG) return 0;
    PdhgStopper *stop = static_cast<PdhgStopper *>(usrdata);
    if (++stop->calls != 3) return 0;
    if (stop->clock != nullptr)
        stop->clock->advance(1000.0);
    else
        KSMterminate(model);
    return 0;
}

// PDHG with crossover stopped by a time limit or an interrupt reports the
// iterations PDHG ran, the number of its log line; no crossover ran, so
// no simplex iterations.  (It reported 0 PDHG iterations.)  The clock is
// held: it stands still but in the callback, and the small TimeLimit makes
// the limit test read it at every check.
TEST_F(PdhgDriverTest, StoppedRunWithCrossoverReportsThePdhgIterations) {
    const std::string missing = netlib_missing("adlittle");
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (int contopt : {0, 1}) {
        for (int presolve : {-1, 0}) {
            for (bool by_time : {false, true}) {
                SCOPED_TRACE(std::string(by_time ? "time limit" : "interrupt") + ", contopt " +
                             std::to_string(contopt) + ", presolve " + std::to_string(presolve));
                KSMfreemodel(model);
                model = nullptr;
                ASSERT_EQ(KSMreadmodel(env, netlib_file("adlittle").c_str(), &model), 0);
                log.clear();
                capture_model_log(model, &log);
                set("Method", 6);
                set("KEST_PAR_CONTOPT", contopt);
                set("Presolve", presolve);
                set("Crossover", -1);
                HeldClock clock;
                PdhgStopper stop;
                if (by_time) {
                    stop.clock = &clock;
                    set("TimeLimit", 1e-3);
                }
                ASSERT_EQ(KSMsetcallbackfunc(model, stop_pdhg_at_third_call, &stop), 0);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
                EXPECT_EQ(status(), by_time ? KSM_TIME_LIMIT : KSM_INTERRUPTED) << log;
                double pdhg = -1.0, simplex = -1.0;
                ASSERT_EQ(KSMgetdblattr(model, "PDHGIterCount", &pdhg), 0);
                ASSERT_EQ(KSMgetdblattr(model, "IterCount", &simplex), 0);
                const std::string line = "PDHG performed ";
                const size_t at = log.find(line);
                ASSERT_NE(at, std::string::npos) << log;
                const double logged_count = std::strtod(log.c_str() + at + line.size(), nullptr);
                EXPECT_GT(logged_count, 0.0) << log;
                EXPECT_EQ(pdhg, logged_count) << log;
                EXPECT_EQ(simplex, 0.0);
            }
        }
    }
}

}  // namespace
