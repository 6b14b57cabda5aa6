// The barrier driver on small models through the C API and on its own:
// LP, QP and cone solves with Method 2, the infeasible and unbounded
// verdicts of the homogeneous form, the crossover decision (cutoff,
// limits, SolutionTarget), the direct and presolve paths with
// KEST_PAR_CONTOPT 0 and their log lines, the restore of the parameters,
// the automatic choice of the dual form, the dual-form models and the
// copy of a solution record with their allocation-failure sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "barrier/factor_test_env.h"
#include "held_clock.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "optimize/barrier_driver.h"
#include "optimize/optimize.h"
#include "optimize/solver_entries.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

bool close_rel(double a, double b, double tol = 1e-6) {
    return std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b));
}

class BarrierDriverTest : public QuietEnvTest {
public:
    BarrierDriverTest() : QuietEnvTest(1) {}

    void load(const std::vector<double> &obj, const std::vector<double> &lb,
              const std::vector<double> &ub) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_EQ(KSMnewmodel(env, &model, "bar", int(obj.size()),
                              const_cast<double *>(obj.data()), const_cast<double *>(lb.data()),
                              const_cast<double *>(ub.data()), nullptr, nullptr),
                  0)
            << KSMgeterrormsg(env);
        capture_model_log(model, &log);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", METHOD_BARRIER), 0);
    }

    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
    }

    // min x0 + 2 x1 + 3 x2 s.t. x0 + x1 + x2 >= 4, x0 <= 3, x1 - x2 = 0,
    // x >= 0: optimum 5.5 at (3, 0.5, 0.5).
    void load_lp() {
        load({1, 2, 3}, {0, 0, 0}, {INF, INF, INF});
        row({0, 1, 2}, {1, 1, 1}, '>', 4.0);
        row({0}, {1}, '<', 3.0);
        row({1, 2}, {1, -1}, '=', 0.0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // min x^2 + xy + y^2 s.t. x + y >= 2 with free x and y: 3 at (1, 1).
    void load_qp() {
        load({0, 0}, {-INF, -INF}, {INF, INF});
        row({0, 1}, {1, 1}, '>', 2.0);
        int qr[3] = {0, 0, 1}, qc[3] = {0, 1, 1};
        double qv[3] = {1, 1, 1};
        ASSERT_EQ(KSMaddqpterms(model, 3, qr, qc, qv), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    int optimize() {
        const int rc = KSMoptimize(model);
        if (rc != 0) last_error = KSMgetmerrormsg(model);
        return rc;
    }

    std::vector<double> x() {
        int n = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<double> v(size_t(n > 0 ? n : 1));
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, v.data()), 0);
        return v;
    }

    bool has_basis() {
        int n = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<int> vb(size_t(n > 0 ? n : 1));
        return KSMgetintattrarray(model, "VBasis", 0, n, vb.data()) == 0;
    }

    size_t count(const std::string &text) const {
        size_t k = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) k++;
        return k;
    }

    ParamValues &pv() { return model->env->pv; }

    std::string log;
    std::string last_error;
};

// An LP, with the continuous-model driver and with the driver's own paths,
// with crossover (a basis, the vertex (3, 0.5, 0.5) is unique) and without
// (an interior optimum of the same value).
TEST_F(BarrierDriverTest, LpReachesItsOptimumOnEveryPath) {
    struct Case {
        const char *name;
        int contopt;
        int crossover;
        int pre_dual;
    };
    const Case cases[] = {
        {"continuous driver, crossover", 1, -1, -1},
        {"continuous driver, no crossover", 1, 0, -1},
        {"continuous driver, dual form", 1, 0, 1},
        {"direct path, crossover", 0, -1, -1},
        {"presolve path, no crossover", 0, 0, -1},
        {"presolve path, dual form", 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load_lp();
        pv().KEST_PAR_CONTOPT = c.contopt;
        pv().Crossover = c.crossover;
        pv().PreDual = c.pre_dual;
        const int rc = optimize();
        ASSERT_EQ(rc, 0) << last_error;
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_TRUE(close_rel(objval(), 5.5)) << objval() << log;
        const std::vector<double> v = x();
        EXPECT_TRUE(close_rel(v[0], 3.0) && close_rel(v[1], 0.5) && close_rel(v[2], 0.5))
            << v[0] << " " << v[1] << " " << v[2];
        EXPECT_EQ(has_basis(), c.crossover != 0);
        int bar_status = 0;
        ASSERT_EQ(KSMgetintattr(model, "BarStatus", &bar_status), 0);
        EXPECT_EQ(bar_status, KSM_OPTIMAL);
        EXPECT_EQ(pv().Crossover, c.crossover);
        EXPECT_EQ(pv().Method, METHOD_BARRIER);
        // The dual form does not outlive the solve.
        EXPECT_EQ(model->dual_data, nullptr) << log;
    }
}

// The '>' row keeps its sense: min x^2 + xy + y^2 s.t. x + y >= 2 is 3 at
// (1, 1), on both drivers.
// A callback that lets a quarter of a second pass on the held clock each
// time it is called (the polls that follow a call are then not throttled).
int quarter_second_per_call(KSMmodel *, void *, int, void *usrdata) {
    static_cast<HeldClock *>(usrdata)->advance(0.25);
    return 0;
}

// "Ordering time" gives the seconds the ordering took on the wall clock.
// The clock is held and moves only in the callback, which the ordering
// polls before each of its pivots: the line reads a positive time.  Timed
// without the clock it read 0.00s however long the ordering ran.
TEST_F(BarrierDriverTest, OrderingTimeIsTheWallClockTimeOfTheOrdering) {
    HeldClock clock;
    ASSERT_NO_FATAL_FAILURE(load_lp());
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    ASSERT_EQ(KSMsetcallbackfunc(model, quarter_second_per_call, &clock), 0);
    ASSERT_EQ(optimize(), 0) << last_error;
    EXPECT_EQ(status(), KSM_OPTIMAL);
    const std::string line = "Ordering time: ";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_GT(std::strtod(log.c_str() + at + line.size(), nullptr), 0.0) << log;
}

TEST_F(BarrierDriverTest, QpWithGreaterRowHasObjectiveThreeAtOneOne) {
    for (int contopt : {1, 0}) {
        SCOPED_TRACE(contopt);
        load_qp();
        pv().KEST_PAR_CONTOPT = contopt;
        const int rc = optimize();
        ASSERT_EQ(rc, 0) << last_error;
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_TRUE(close_rel(objval(), 3.0)) << objval();
        const std::vector<double> v = x();
        EXPECT_TRUE(close_rel(v[0], 1.0, 1e-5) && close_rel(v[1], 1.0, 1e-5))
            << v[0] << " " << v[1];
        EXPECT_GE(v[0] + v[1], 2.0 - 1e-6);
    }
}

// min -x - y s.t. x^2 + y^2 <= 4: -2 sqrt(2) at x = y = sqrt(2).  The
// quadratic constraint reaches the barrier as a cone once presolve has
// substituted it.
// Free variables, whose factorizations refine the directions (and in
// careful mode refine them by the Krylov method): min -x - y + z s.t.
// x + 2y <= 4, 3x + y <= 6, x - y - z <= 1 with x, y free and z >= 0
// reaches -2.8 at (1.6, 1.2, 0), and the free QP of load_qp 3 at (1, 1),
// without presolve (which would leave no free column) and with it.
TEST_F(BarrierDriverTest, FreeVariablesReachTheOptimum) {
    for (const int focus : {0, 2})
        for (const int presolve : {0, -1}) {
            SCOPED_TRACE("NumericFocus " + std::to_string(focus) + " Presolve " + std::to_string(presolve));
            load({-1, -1, 1}, {-INF, -INF, 0}, {INF, INF, INF});
            row({0, 1}, {1, 2}, '<', 4.0);
            row({0, 1}, {3, 1}, '<', 6.0);
            row({0, 1, 2}, {1, -1, -1}, '<', 1.0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NumericFocus", focus), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", presolve), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Crossover", 0), 0);
            ASSERT_EQ(optimize(), 0) << last_error;
            ASSERT_EQ(status(), KSM_OPTIMAL);
            EXPECT_TRUE(close_rel(objval(), -2.8)) << objval();
            std::vector<double> v = x();
            EXPECT_NEAR(v[0], 1.6, 1e-6);
            EXPECT_NEAR(v[1], 1.2, 1e-6);
            EXPECT_NEAR(v[2], 0.0, 1e-6);
            EXPECT_LE(v[0] + 2 * v[1], 4.0 + 1e-6);
            EXPECT_LE(3 * v[0] + v[1], 6.0 + 1e-6);
            EXPECT_LE(v[0] - v[1] - v[2], 1.0 + 1e-6);

            ASSERT_NO_FATAL_FAILURE(load_qp());
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NumericFocus", focus), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", presolve), 0);
            ASSERT_EQ(optimize(), 0) << last_error;
            ASSERT_EQ(status(), KSM_OPTIMAL);
            EXPECT_TRUE(close_rel(objval(), 3.0)) << objval();
            v = x();
            EXPECT_NEAR(v[0], 1.0, 1e-5);
            EXPECT_NEAR(v[1], 1.0, 1e-5);
            EXPECT_GE(v[0] + v[1], 2.0 - 1e-6);
        }
}

TEST_F(BarrierDriverTest, QuadraticConstraintModelReachesItsOptimum) {
    load({-1, -1}, {-INF, -INF}, {INF, INF});
    int qr[2] = {0, 1}, qc[2] = {0, 1};
    double qv[2] = {1, 1};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 2, qr, qc, qv, '<', 4.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const int rc = optimize();
    ASSERT_EQ(rc, 0) << last_error;
    ASSERT_EQ(status(), KSM_OPTIMAL);
    EXPECT_TRUE(close_rel(objval(), -2.0 * std::sqrt(2.0))) << objval();
    const std::vector<double> v = x();
    EXPECT_LE(v[0] * v[0] + v[1] * v[1], 4.0 * (1 + 1e-6));
    EXPECT_TRUE(close_rel(v[0], std::sqrt(2.0), 1e-5) && close_rel(v[1], std::sqrt(2.0), 1e-5));
}

// The homogeneous form proves infeasibility.  Unboundedness takes a ray
// and a feasible point: run in the homogeneous form from the start, the
// barrier finds the ray but no feasible iterate and ends infeasible or
// unbounded; from the default start its iterates reach feasibility before
// they diverge, and it ends unbounded.
TEST_F(BarrierDriverTest, HomogeneousFormProvesInfeasibleAndUnbounded) {
    struct Case {
        const char *name;
        bool infeasible;
        int homogeneous;
        int expected;
    };
    const Case cases[] = {{"infeasible", true, 1, KSM_INFEASIBLE},
                          {"unbounded, homogeneous from the start", false, 1, KSM_INF_OR_UNBD},
                          {"unbounded, default start", false, -1, KSM_UNBOUNDED}};
    for (const Case &c : cases) {
        for (int contopt : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + " contopt " + std::to_string(contopt));
            if (c.infeasible) {
                // x + y <= 1 and x + y >= 2.
                load({1, 1}, {0, 0}, {INF, INF});
                row({0, 1}, {1, 1}, '<', 1.0);
                row({0, 1}, {1, 1}, '>', 2.0);
            } else {
                // min -x s.t. x - y <= 1, x, y >= 0.
                load({-1, 0}, {0, 0}, {INF, INF});
                row({0, 1}, {1, -1}, '<', 1.0);
            }
            ASSERT_EQ(KSMupdatemodel(model), 0);
            pv().KEST_PAR_CONTOPT = contopt;
            pv().BarHomogeneous = c.homogeneous;
            pv().Presolve = 0;
            const int rc = optimize();
            ASSERT_EQ(rc, 0) << last_error;
            EXPECT_EQ(status(), c.expected);
            EXPECT_FALSE(has_basis());
        }
    }
}

// min -c x s.t. a y <= -b, x, y >= 0 is infeasible and has a primal ray
// (x grows) without a feasible point: no unboundedness, whatever the
// scaling, the column order, presolve, the homogeneous form or crossover.
// The homogeneous barrier and the simplex end infeasible, or infeasible
// or unbounded; without the homogeneous form from the start the barrier
// may also give up (numeric trouble, or its best iterate as sub-optimal).
// (With a = 1e4 and b = 1e-4 the row asks y <= -1e-8, which y = 0 meets
// within the feasibility tolerance once the row is scaled: no case here.)
TEST_F(BarrierDriverTest, RayWithoutFeasiblePointIsNoUnboundedness) {
    struct Setting {
        int method, presolve, homogeneous, crossover;
    };
    std::vector<Setting> settings;
    for (int presolve : {-1, 0}) {
        for (int homogeneous : {-1, 0, 1})
            for (int crossover : {-1, 0})
                settings.push_back({int(METHOD_BARRIER), presolve, homogeneous, crossover});
        settings.push_back({0, presolve, -1, -1});
        settings.push_back({1, presolve, -1, -1});
    }
    const double scales[] = {1e-4, 1.0, 1e4};
    for (double a : scales)
        for (double b : scales)
            for (double c : scales)
                for (bool y_first : {false, true})
                    for (const Setting &t : settings) {
                        if (b / a < 1e-6) continue;
                        SCOPED_TRACE("a " + std::to_string(a) + " b " + std::to_string(b) + " c " +
                                     std::to_string(c) + (y_first ? " y first" : "") + " method " +
                                     std::to_string(t.method) + " presolve " +
                                     std::to_string(t.presolve) + " homogeneous " +
                                     std::to_string(t.homogeneous) + " crossover " +
                                     std::to_string(t.crossover));
                        const int xj = y_first ? 1 : 0, yj = 1 - xj;
                        std::vector<double> obj(2, 0.0);
                        obj[size_t(xj)] = -c;
                        load(obj, {0, 0}, {INF, INF});
                        row({yj}, {a}, '<', -b);
                        ASSERT_EQ(KSMupdatemodel(model), 0);
                        pv().Method = t.method;
                        pv().Presolve = t.presolve;
                        pv().BarHomogeneous = t.homogeneous;
                        pv().Crossover = t.crossover;
                        ASSERT_EQ(optimize(), 0) << last_error;
                        const int s = status();
                        const bool certain = s == KSM_INFEASIBLE || s == KSM_INF_OR_UNBD;
                        const bool gave_up = s == KSM_NUMERIC || s == KSM_SUBOPTIMAL;
                        if (t.method != METHOD_BARRIER || t.homogeneous == 1)
                            EXPECT_TRUE(certain) << s;
                        else
                            EXPECT_TRUE(certain || gave_up) << s;
                    }
}

// A cutoff below the optimum ends with status 6, also with crossover on:
// a cutoff result is not crossed over into a basis.
TEST_F(BarrierDriverTest, CutoffResultIsNotCrossedOver) {
    for (int contopt : {1, 0}) {
        SCOPED_TRACE(contopt);
        load_lp();
        pv().KEST_PAR_CONTOPT = contopt;
        pv().Cutoff = 5.0;
        const int rc = optimize();
        ASSERT_EQ(rc, 0) << last_error;
        EXPECT_EQ(status(), KSM_CUTOFF);
        EXPECT_FALSE(has_basis());
        EXPECT_EQ(pv().Cutoff, 5.0);
        EXPECT_EQ(pv().Crossover, -1);
    }
}

// Crossover follows an iteration-limit ending (the basis is then optimal)
// but not an OPTIMAL result under SolutionTarget 1.
TEST_F(BarrierDriverTest, CrossoverFollowsLimitsButNotSolutionTargetOne) {
    struct Case {
        const char *name;
        int iteration_limit;
        int solution_target;
        int expected;
        bool basis;
    };
    const Case cases[] = {
        {"iteration limit", 1, -1, KSM_OPTIMAL, true},
        {"solution target 1", 1000, 1, KSM_OPTIMAL, false},
    };
    for (const Case &c : cases) {
        for (int contopt : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + " contopt " + std::to_string(contopt));
            load_lp();
            pv().KEST_PAR_CONTOPT = contopt;
            pv().BarIterLimit = c.iteration_limit;
            pv().SolutionTarget = c.solution_target;
            pv().Presolve = 0;
            const int rc = optimize();
            ASSERT_EQ(rc, 0) << last_error;
            EXPECT_EQ(status(), c.expected);
            EXPECT_EQ(has_basis(), c.basis);
            if (c.expected == KSM_OPTIMAL) {
                EXPECT_TRUE(close_rel(objval(), 5.5)) << objval();
            }
        }
    }
}

// Without the crossover the iteration limit stands as the result.
TEST_F(BarrierDriverTest, IterationLimitWithoutCrossoverIsReported) {
    load_lp();
    pv().KEST_PAR_CONTOPT = 0;
    pv().BarIterLimit = 1;
    pv().Crossover = 0;
    pv().Presolve = 0;
    const int rc = optimize();
    ASSERT_EQ(rc, 0) << last_error;
    EXPECT_EQ(status(), KSM_ITERATION_LIMIT);
}

// A second optimize of an unchanged model that ended OPTIMAL reports the
// stored result in 0 iterations.
TEST_F(BarrierDriverTest, SecondOptimizeOfSolvedModelDoesNoWork) {
    load_lp();
    pv().KEST_PAR_CONTOPT = 0;
    pv().Crossover = 0;
    pv().Presolve = 0;
    const int rc = optimize();
    ASSERT_EQ(rc, 0) << last_error;
    ASSERT_EQ(status(), KSM_OPTIMAL);
    const double first = objval();
    log.clear();
    WorkCounter counter;
    work_counter_init(&counter, 1);
    ASSERT_EQ(barrier_optimize(model, &counter), 0);
    EXPECT_EQ(counter.work, 0.0);
    EXPECT_EQ(count("Barrier solved model in 0 iterations and "), 1u) << log;
    char line[64];
    std::snprintf(line, sizeof line, "Optimal objective %.8e\n", first);
    EXPECT_EQ(count(line), 1u) << log;
    EXPECT_EQ(model->solution_vectors->bar_iter_count, 0);
}

// An LP without rows goes to the dual simplex; Method reads as before.
TEST_F(BarrierDriverTest, LpWithoutRowsIsSolvedBySimplex) {
    load({1, -2}, {1, 0}, {4, 3});
    pv().KEST_PAR_CONTOPT = 0;
    ASSERT_EQ(optimize(), 0) << last_error;
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_DOUBLE_EQ(objval(), -5.0);
    EXPECT_EQ(pv().Method, METHOD_BARRIER);
}

// Presolve removes every row and column: a constant objective above
// Cutoff ends with status 6 and its line; below it, OPTIMAL with the value.
TEST_F(BarrierDriverTest, PresolveRemovingEverythingTestsTheCutoff) {
    struct Case {
        double cutoff;
        int expected;
        const char *line;
    };
    const Case cases[] = {{1.0, KSM_CUTOFF, "Objective cutoff exceeded\n"},
                          {10.0, KSM_OPTIMAL, "Optimal objective 5.00000000e+00\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cutoff);
        // min x0 + x1 with x0 fixed at 2, x1 fixed at 3 and a row they satisfy.
        load({1, 1}, {2, 3}, {2, 3});
        row({0, 1}, {1, 1}, '<', 10.0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        pv().KEST_PAR_CONTOPT = 0;
        pv().Crossover = 0;
        pv().Cutoff = c.cutoff;
        ASSERT_EQ(optimize(), 0) << last_error;
        EXPECT_EQ(status(), c.expected);
        EXPECT_EQ(count("Presolve: All rows and columns removed\n"), 1u) << log;
        EXPECT_EQ(count(c.line), 1u) << log;
        EXPECT_EQ(pv().Cutoff, c.cutoff);
        if (c.expected == KSM_OPTIMAL) {
            EXPECT_DOUBLE_EQ(objval(), 5.0);
            const std::vector<double> v = x();
            EXPECT_DOUBLE_EQ(v[0], 2.0);
            EXPECT_DOUBLE_EQ(v[1], 3.0);
        }
    }
}

// PreDual 2 on a QP warns and solves the primal form.
TEST_F(BarrierDriverTest, PreDualTwoOnQpWarnsAndSolvesThePrimal) {
    load_qp();
    pv().KEST_PAR_CONTOPT = 0;
    pv().PreDual = 2;
    const int rc = optimize();
    EXPECT_EQ(count("Warning: PreDual = 2 isn't supported for quadratic objective.\n"), 1u) << log;
    ASSERT_EQ(rc, 0) << last_error;
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_TRUE(close_rel(objval(), 3.0)) << objval();
    EXPECT_EQ(pv().PreDual, 2);
}

// Every parameter reads as before, bit for bit, after the driver's paths,
// whether the solve succeeds or fails.
TEST_F(BarrierDriverTest, ParametersAreRestoredExactly) {
    struct Case {
        const char *name;
        int qp;
        int crossover;
        int pre_dual;
    };
    const Case cases[] = {
        {"direct LP", 0, -1, -1},
        {"presolved LP, dual form", 0, 0, 1},
        {"presolved QP", 1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.qp)
            load_qp();
        else
            load_lp();
        pv().KEST_PAR_CONTOPT = 0;
        pv().Crossover = c.crossover;
        pv().PreDual = c.pre_dual;
        pv().Cutoff = 0.1 + 1e-17;  // odd bits
        ParamValues before;
        std::memcpy(static_cast<void *>(&before), &pv(), sizeof before);
        WorkCounter counter;
        work_counter_init(&counter, 1);
        const int kind = counter.kind;
        const int rc = barrier_optimize(model, &counter);
        EXPECT_EQ(rc, 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(std::memcmp(&before, &pv(), sizeof before), 0);
        EXPECT_EQ(counter.kind, kind);
    }
}

// ---- predual_auto_choice ----

TEST_F(BarrierDriverTest, AutomaticDualFormChoice) {
    struct Case {
        const char *name;
        int rows, cols;
        int equalities;  // the first rows are '=' rows, the others '<'
        int free_cols;   // the first columns are free
        int expected;
    };
    const Case cases[] = {
        {"many more rows than columns", 100, 10, 100, 0, 1},
        {"fewer than twice the columns", 15, 10, 0, 0, 0},
        {"no equality rows", 30, 10, 0, 0, 1},
        {"equalities, no free column", 30, 10, 5, 0, 0},
        {"few equalities against free columns", 30, 10, 5, 3, 1},
        {"equalities at twice the free columns", 30, 10, 6, 3, 0},
        {"no columns", 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> obj(size_t(c.cols), 1.0), lb(size_t(c.cols), 0.0),
            ub(size_t(c.cols), INF);
        for (int j = 0; j < c.free_cols; j++) lb[size_t(j)] = -INF;
        load(obj, lb, ub);
        for (int i = 0; i < c.rows; i++) {
            std::vector<int> ind;
            std::vector<double> val;
            if (c.cols > 0) {
                ind.push_back(i % c.cols);
                val.push_back(1.0);
            }
            row(ind, val, i < c.equalities ? '=' : '<', 1.0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        EXPECT_EQ(predual_auto_choice(model->data), c.expected);
    }
}

// ---- dual-form models and the solution copy ----

// Runs make on a model of a hooked environment, which prepare has set up,
// with every allocation budget until it succeeds: each failure returns
// 10001, leaves no block behind and the out-parameter null.
template <class Prepare, class Make, class Check>
void allocation_sweep(Prepare prepare, Make make, Check check) {
    bool made = false;
    for (long budget = 0; !made; budget++) {
        factor_test::HookState hooks;
        KSMenv *henv = nullptr;
        ASSERT_EQ(KSMemptyenvadvnocheck(&henv, factor_test::hook_malloc, factor_test::hook_calloc,
                                        factor_test::hook_realloc, factor_test::hook_free,
                                        nullptr, nullptr, &hooks),
                  0);
        ASSERT_EQ(KSMsetintparam(henv, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(henv), 0);
        KSMmodel *m = nullptr;
        double obj[3] = {1, 2, -1}, lb[3] = {0, -INF, 0}, ub[3] = {INF, INF, INF};
        ASSERT_EQ(KSMnewmodel(henv, &m, "sweep", 3, obj, lb, ub, nullptr, nullptr), 0);
        int ind[3] = {0, 1, 2};
        double val[3] = {1, 1, 1};
        ASSERT_EQ(KSMaddconstr(m, 3, ind, val, '>', 1.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(m, 2, ind, val, '=', 2.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        prepare(m);
        const long before = hooks.live;
        hooks.budget = budget;
        void *out = nullptr;
        const int rc = make(m, &out);
        hooks.budget = -1;
        if (rc == 0) {
            made = true;
            check(m, out);
        } else {
            EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY) << "budget " << budget;
            EXPECT_EQ(out, nullptr) << "budget " << budget;
            EXPECT_EQ(hooks.live, before) << "budget " << budget;
        }
        KSMfreemodel(m);
        KSMfreeenv(henv);
        EXPECT_EQ(hooks.live, 0) << "budget " << budget;
    }
}

TEST(BarrierDualFormModels, QpAndConeDualFormsAreBuiltOrFailCleanly) {
    struct Case {
        const char *name;
        int (*build)(Model *, Model **);
        bool cone;
    };
    const Case cases[] = {{"qp", barrier_predual_model_qp, false},
                          {"socp", barrier_predual_model_socp, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        allocation_sweep(
            [&](KSMmodel *m) {
                if (c.cone) {
                    int members[3] = {2, 0, 1};
                    ASSERT_EQ(KSMaddcone(m, 3, members), 0);
                } else {
                    int qr[2] = {0, 1}, qc[2] = {0, 1};
                    double qv[2] = {2, 2};
                    ASSERT_EQ(KSMaddqpterms(m, 2, qr, qc, qv), 0);
                }
                ASSERT_EQ(KSMupdatemodel(m), 0);
            },
            [&](KSMmodel *m, void **out) {
                Model *dual = reinterpret_cast<Model *>(0x1);
                const int rc = c.build(m, &dual);
                *out = dual;
                return rc;
            },
            [&](KSMmodel *m, void *out) {
                Model *dual = static_cast<Model *>(out);
                ASSERT_NE(dual, nullptr);
                EXPECT_EQ(dual->env, m->env);
                EXPECT_EQ(dual->status, KSM_LOADED);
                ASSERT_NE(dual->data, nullptr);
                if (c.cone)
                    EXPECT_GT(dual->data->num_cones, 0);
                else
                    EXPECT_GT(dual->data->num_qnzs, 0);
                model_destroy(&dual);
            });
    }
}

TEST(BarrierSolutionCopy, CopyIsDeepOrFailsCleanly) {
    allocation_sweep(
        [](KSMmodel *m) {
            // A solution record as a solve leaves it.
            Env *e = m->env;
            solution_vectors_free(m);
            m->solution_vectors = solution_vectors_new(e);
            SolutionVectors *sv = m->solution_vectors;
            ASSERT_NE(sv, nullptr);
            sv->status = KSM_OPTIMAL;
            sv->obj_val = 4.5;
            sv->bar_iter_count = 7;
            sv->x = static_cast<double *>(env_calloc(e, 3, sizeof(double)));
            sv->rc = static_cast<double *>(env_calloc(e, 3, sizeof(double)));
            sv->pi = static_cast<double *>(env_calloc(e, 2, sizeof(double)));
            sv->slack = static_cast<double *>(env_calloc(e, 2, sizeof(double)));
            ASSERT_TRUE(sv->x && sv->rc && sv->pi && sv->slack);
            for (int j = 0; j < 3; j++) sv->x[j] = 1.0 + j, sv->rc[j] = -1.0 - j;
            for (int i = 0; i < 2; i++) sv->pi[i] = 10.0 + i, sv->slack[i] = 20.0 + i;
        },
        [](KSMmodel *m, void **out) {
            SolutionVectors *copy = reinterpret_cast<SolutionVectors *>(0x1);
            const int rc = solution_vectors_clone(m, &copy);
            *out = copy;
            return rc;
        },
        [](KSMmodel *m, void *out) {
            SolutionVectors *copy = static_cast<SolutionVectors *>(out);
            const SolutionVectors *sv = m->solution_vectors;
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->status, KSM_OPTIMAL);
            EXPECT_EQ(copy->obj_val, 4.5);
            EXPECT_EQ(copy->bar_iter_count, 7);
            EXPECT_EQ(copy->extra_array, nullptr);
            const double *pairs[4][2] = {
                {copy->x, sv->x}, {copy->rc, sv->rc}, {copy->pi, sv->pi},
                {copy->slack, sv->slack}};
            const int sizes[4] = {3, 3, 2, 2};
            for (int k = 0; k < 4; k++) {
                ASSERT_NE(pairs[k][0], nullptr);
                EXPECT_NE(pairs[k][0], pairs[k][1]);
                for (int t = 0; t < sizes[k]; t++) EXPECT_EQ(pairs[k][0][t], pairs[k][1][t]);
            }
            solution_vectors_clone_free(m, &copy);
            EXPECT_EQ(copy, nullptr);
        });
}

// Without a solution record the copy is null.
TEST_F(BarrierDriverTest, CopyOfMissingSolutionIsNull) {
    load_lp();
    solution_vectors_free(model);
    SolutionVectors *copy = reinterpret_cast<SolutionVectors *>(0x1);
    EXPECT_EQ(solution_vectors_clone(model, &copy), 0);
    EXPECT_EQ(copy, nullptr);
}

}  // namespace
