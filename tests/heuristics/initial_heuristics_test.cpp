// The heuristics before presolve, seen through optimize: what they log and
// when, what the MIPSOL callback sees of them, how a rejected point and a
// lazy constraint posted before any search are treated, the sweeps of the
// MIP starts, and the coefficient-sign point and the full run on the
// model's own data.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "heuristic_fixture.h"
#include "heuristics/initial_heuristics.h"
#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "mip/solutions/model_solution_store.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

constexpr char kFound[] = "Found heuristic solution: objective ";

// The objectives of the "Found heuristic solution" lines written before the
// first presolve line, and whether a presolve line came at all.
struct EarlyLines {
    std::vector<double> objectives;
    bool presolve_seen = false;
};

EarlyLines early_lines(const std::string &log) {
    EarlyLines out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 8, "Presolve") == 0) {
            out.presolve_seen = true;
            break;
        }
        if (line.compare(0, sizeof(kFound) - 1, kFound) == 0)
            out.objectives.push_back(std::stod(line.substr(sizeof(kFound) - 1)));
    }
    return out;
}

// Maximize 3x + y over integer x in [2, 10] and binary y with x - 2y = 2:
// the zero point (2, 0) is feasible with objective 6 and the equality row
// leaves the objective shift no room; the optimum is (4, 1) at 13.
void build_equality_model(KSMenv *env, KSMmodel **model) {
    const double obj[] = {3.0, 1.0}, lb[] = {2.0, 0.0}, ub[] = {10.0, 1.0};
    const char types[] = {'I', 'B'};
    ASSERT_EQ(KSMnewmodel(env, model, "equality", 2, obj, lb, ub, types, nullptr), 0);
    ASSERT_EQ(KSMsetintattr(*model, "ModelSense", -1), 0);
    const int ind[] = {0, 1};
    const double val[] = {1.0, -2.0};
    ASSERT_EQ(KSMaddconstr(*model, 2, ind, val, '=', 2.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(*model), 0);
}

void expect_status_obj(KSMmodel *model, int status, double obj) {
    int s = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &s), 0);
    EXPECT_EQ(s, status);
    if (s != KSM_OPTIMAL) return;
    double v = 0.0, bound = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_NEAR(v, obj, 1e-6 * std::max(1.0, std::fabs(obj)));
    int sense = 1;
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    EXPECT_LE(sense * bound, sense * v + 1e-6 * std::max(1.0, std::fabs(v)));
    expect_feasible_incumbent(model);
}

class InitialHeuristicsRun : public QuietEnvTest {};

TEST_F(InitialHeuristicsRun, ZeroPointIsLoggedBeforePresolveInTheUsersSense) {
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(build_equality_model(env, &model));
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    const EarlyLines early = early_lines(log);
    EXPECT_TRUE(early.presolve_seen) << log;
    ASSERT_EQ(early.objectives.size(), 1u) << log;
    EXPECT_DOUBLE_EQ(early.objectives[0], 6.0);
    expect_status_obj(model, KSM_OPTIMAL, 13.0);
    KSMfreemodel(model);
}

// The where codes of every call, and the point and objective of the first
// MIPSOL call.
struct CallbackTrace {
    std::vector<int> wheres;
    std::vector<double> first_point;
    double first_obj = 1e101;
    int columns = 0;
};

int trace_calls(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *trace = static_cast<CallbackTrace *>(usrdata);
    trace->wheres.push_back(where);
    if (where == CB_WHERE_MIPSOL && trace->first_point.empty()) {
        trace->first_point.assign(trace->columns, 0.0);
        if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, trace->first_point.data()) != 0) return 1;
        if (KSMcbget(cbdata, where, CB_MIPSOL_OBJ, &trace->first_obj) != 0) return 1;
    }
    return 0;
}

TEST_F(InitialHeuristicsRun, FirstMipsolCallComesBeforePresolveWithTheLoggedObjective) {
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(build_equality_model(env, &model));
    CallbackTrace trace;
    trace.columns = 2;
    ASSERT_EQ(KSMsetcallbackfunc(model, trace_calls, &trace), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    size_t first_mipsol = trace.wheres.size();
    for (size_t k = 0; k < trace.wheres.size() && first_mipsol == trace.wheres.size(); k++)
        if (trace.wheres[k] == CB_WHERE_MIPSOL) first_mipsol = k;
    ASSERT_LT(first_mipsol, trace.wheres.size());
    for (size_t k = 0; k < first_mipsol; k++) EXPECT_NE(trace.wheres[k], CB_WHERE_PRESOLVE) << k;
    EXPECT_DOUBLE_EQ(trace.first_obj, 6.0);
    EXPECT_EQ(trace.first_point, (std::vector<double>{2.0, 0.0}));
    expect_status_obj(model, KSM_OPTIMAL, 13.0);
    KSMfreemodel(model);
}

// Settings and models under which nothing runs before presolve.
TEST_F(InitialHeuristicsRun, NothingRunsWithCutoffHeuristicsZeroOrCrossedBounds) {
    struct Case {
        const char *name;
        double cutoff;
        double heuristics;
        bool crossed;  // x's lower bound above its upper bound
        int status;  // -1: either optimal or cut off
    };
    const Case cases[] = {
        {"cutoff", 1.0, 0.05, false, -1},
        {"heuristics0", 1e100, 0.0, false, KSM_OPTIMAL},
        {"crossed", 1e100, 0.05, true, KSM_INFEASIBLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMmodel *model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build_equality_model(env, &model));
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetdblparam(menv, "Cutoff", c.cutoff), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "Heuristics", c.heuristics), 0);
        if (c.crossed) {
            ASSERT_EQ(KSMsetdblattrelement(model, "LB", 0, 5.0), 0);
            ASSERT_EQ(KSMsetdblattrelement(model, "UB", 0, 4.0), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_TRUE(early_lines(log).objectives.empty()) << log;
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        if (c.status >= 0 || status == KSM_OPTIMAL)
            expect_status_obj(model, c.status >= 0 ? c.status : KSM_OPTIMAL, 13.0);
        else
            EXPECT_EQ(status, KSM_CUTOFF);
        KSMfreemodel(model);
    }
}

// Minimize -sum_j (j + 1) x_j over n binaries with one knapsack row: the
// early lines improve strictly, each one below the one before.
TEST_F(InitialHeuristicsRun, EarlyLinesImproveStrictly) {
    struct Case {
        const char *name;
        int n;
        double rhs;
    };
    for (const Case c : {Case{"loose", 12, 100.0}, Case{"tight", 14, 9.0}, Case{"small", 3, 2.0}}) {
        SCOPED_TRACE(c.name);
        std::vector<double> obj(c.n), lb(c.n, 0.0), ub(c.n, 1.0);
        std::vector<char> types(c.n, 'B');
        std::vector<int> ind(c.n);
        std::vector<double> val(c.n);
        for (int j = 0; j < c.n; j++) {
            obj[j] = -(j + 1.0);
            ind[j] = j;
            val[j] = 1.0 + (j % 3);
        }
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "knapsack", c.n, obj.data(), lb.data(), ub.data(),
                              types.data(), nullptr),
                  0);
        ASSERT_EQ(KSMaddconstr(model, c.n, ind.data(), val.data(), '<', c.rhs, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0);
        const EarlyLines early = early_lines(log);
        ASSERT_FALSE(early.objectives.empty()) << log;
        for (size_t k = 1; k < early.objectives.size(); k++)
            EXPECT_LT(early.objectives[k], early.objectives[k - 1]) << log;
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        double v = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
        EXPECT_LE(v, early.objectives.back() + 1e-9);
        expect_feasible_incumbent(model);
        KSMfreemodel(model);
    }
}

// A callback that posts x >= 3 for every point with x < 3 (and counts
// them): such points are rejected, neither stored nor logged.
struct RejectLow {
    int rejected = 0;
};

int reject_low_x(KSMmodel *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_MIPSOL) return 0;
    double x[2] = {0.0, 0.0};
    if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x) != 0) return 1;
    if (x[0] >= 3.0 - 1e-9) return 0;
    static_cast<RejectLow *>(usrdata)->rejected++;
    const int ind[] = {0};
    const double val[] = {1.0};
    return KSMcblazy(cbdata, 1, ind, val, '>', 3.0);
}

TEST_F(InitialHeuristicsRun, RejectedPointIsNeitherStoredNorLogged) {
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(build_equality_model(env, &model));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "LazyConstraints", 1), 0);
    RejectLow reject;
    ASSERT_EQ(KSMsetcallbackfunc(model, reject_low_x, &reject), 0);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_GE(reject.rejected, 1);
    const EarlyLines early = early_lines(log);
    EXPECT_TRUE(early.presolve_seen) << log;
    EXPECT_TRUE(early.objectives.empty()) << log;
    expect_status_obj(model, KSM_OPTIMAL, 13.0);
    KSMfreemodel(model);
}

// Eleven binaries, maximize their sum, no rows; the callback posts
// sum 3 x_i <= 2 at every MIPSOL point with sum x > 0.5, the calls of the
// heuristics before presolve included.  Only x = 0 survives.
struct LazySum {
    int columns = 11;
    int posted = 0;
};

int post_sum_cut(KSMmodel *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_MIPSOL) return 0;
    auto *lazy = static_cast<LazySum *>(usrdata);
    std::vector<double> x(lazy->columns);
    if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data()) != 0) return 1;
    double sum = 0.0;
    for (double v : x) sum += v;
    if (sum <= 0.5) return 0;
    std::vector<int> ind(lazy->columns);
    std::vector<double> val(lazy->columns, 3.0);
    for (int j = 0; j < lazy->columns; j++) ind[j] = j;
    lazy->posted++;
    return KSMcblazy(cbdata, lazy->columns, ind.data(), val.data(), '<', 2.0);
}

TEST_F(InitialHeuristicsRun, LazyRowPostedBeforeAnySearchOnlyRejectsThePoint) {
    const int n = 11;
    std::vector<double> obj(n, 1.0), lb(n, 0.0), ub(n, 1.0);
    std::vector<char> types(n, 'B');
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "lazy_sum", n, obj.data(), lb.data(), ub.data(),
                          types.data(), nullptr),
              0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "LazyConstraints", 1), 0);
    LazySum lazy;
    ASSERT_EQ(KSMsetcallbackfunc(model, post_sum_cut, &lazy), 0);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_GE(lazy.posted, 1);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL) << log;
    double v = -1.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
    EXPECT_EQ(v, 0.0);
    std::vector<double> x(n, -1.0);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    for (int j = 0; j < n; j++) EXPECT_EQ(x[j], 0.0) << j;
    KSMfreemodel(model);
}

// Minimize -a - 2b over binaries with a + b <= 1: the sweep on the model's
// bounds ends at (1, 0), objective -1; a start that fixes b = 1 gives a
// sweep of its own that finds (0, 1), objective -2.  StartNodeLimit -2
// leaves the partial starts to the sweeps (the start processing would
// otherwise complete them before).
TEST_F(InitialHeuristicsRun, EachMipStartGetsASweepWithItsValuesFixed) {
    struct Case {
        const char *name;
        std::vector<std::vector<double>> starts;  // 1e101 undefined
        std::vector<double> expected;
    };
    const double U = 1e101;
    const Case cases[] = {
        {"no_start", {}, {-1.0}},
        {"undefined_start", {{U, U}}, {-1.0}},
        {"start_b", {{U, 1.0}}, {-1.0, -2.0}},
        {"two_starts", {{U, U}, {U, 1.0}}, {-1.0, -2.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double obj[] = {-1.0, -2.0}, lb[] = {0.0, 0.0}, ub[] = {1.0, 1.0};
        const char types[] = {'B', 'B'};
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "starts", 2, obj, lb, ub, types, nullptr), 0);
        const int ind[] = {0, 1};
        const double val[] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNodeLimit", -2), 0);
        if (!c.starts.empty()) {
            ASSERT_EQ(KSMsetintattr(model, "NumStart", static_cast<int>(c.starts.size())), 0);
            for (size_t k = 0; k < c.starts.size(); k++) {
                ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNumber", static_cast<int>(k)),
                          0);
                std::vector<double> start = c.starts[k];
                ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, 2, start.data()), 0);
            }
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(early_lines(log).objectives, c.expected) << log;
        expect_status_obj(model, KSM_OPTIMAL, -2.0);
        KSMfreemodel(model);
    }
}

// A QUBO model (minimize x0 x1 - x0 - x1 over two binaries, no rows): the
// QUBO searches run after the sweeps; the early lines are the zero point
// and the better upper point, and the run keeps the optimum -1.
TEST_F(InitialHeuristicsRun, QuboModelRunsItsSearchesAfterTheSweeps) {
    const double obj[] = {-1.0, -1.0}, lb[] = {0.0, 0.0}, ub[] = {1.0, 1.0};
    const char types[] = {'B', 'B'};
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "qubo", 2, obj, lb, ub, types, nullptr), 0);
    const int qrow[] = {0}, qcol[] = {1};
    const double qval[] = {1.0};
    ASSERT_EQ(KSMaddqpterms(model, 1, qrow, qcol, qval), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(early_lines(log).objectives, (std::vector<double>{0.0, -1.0})) << log;
    expect_status_obj(model, KSM_OPTIMAL, -1.0);
    KSMfreemodel(model);
}

// Four binaries with x0 + x1 + x2 + x3 = 2, minimizing their sum: no bound
// point and no coefficient-sign point meets the row, and there are too
// few columns for the walk; the pass that flips columns from their lower
// to their upper bounds in order stops at (1, 1, 0, 0).
TEST_F(InitialHeuristicsRun, BoundFlipPassFindsWhatTheBoundPointsMiss) {
    const double obj[] = {1.0, 1.0, 1.0, 1.0}, lb[] = {0, 0, 0, 0}, ub[] = {1, 1, 1, 1};
    const char types[] = {'B', 'B', 'B', 'B'};
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "flips", 4, obj, lb, ub, types, nullptr), 0);
    const int ind[] = {0, 1, 2, 3};
    const double val[] = {1.0, 1.0, 1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 4, ind, val, '=', 2.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    CallbackTrace trace;
    trace.columns = 4;
    ASSERT_EQ(KSMsetcallbackfunc(model, trace_calls, &trace), 0);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(early_lines(log).objectives, (std::vector<double>{2.0})) << log;
    EXPECT_EQ(trace.first_point, (std::vector<double>{1.0, 1.0, 0.0, 0.0}));
    expect_status_obj(model, KSM_OPTIMAL, 2.0);
    KSMfreemodel(model);
}

// A second optimize call that continues the kept search runs no
// heuristics before it: the search holds a better incumbent than any of
// their points, which must not be reported as found.
TEST_F(InitialHeuristicsRun, ContinuedSearchRunsNoHeuristicsBeforeIt) {
    const int n = 20;
    std::vector<double> c(n), lb(n, 0.0), ub(n, 1.0);
    std::vector<char> types(n, 'B');
    for (int j = 0; j < n; j++) c[j] = ((11 * j + 3) % 17) + 10;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "knapsacks", n, c.data(), lb.data(), ub.data(),
                          types.data(), nullptr),
              0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    for (int i = 0; i < 3; i++) {
        std::vector<int> ind(n);
        std::vector<double> a(n);
        double sum = 0.0;
        for (int j = 0; j < n; j++) {
            ind[j] = j;
            a[j] = ((7 * i + 13 * j * j) % 23) + 5;
            sum += a[j];
        }
        ASSERT_EQ(KSMaddconstr(model, n, ind.data(), a.data(), '<', std::floor(sum / 2.0), nullptr),
                  0);
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Heuristics", 0.0), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    double first = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &first), 0);
    log.clear();
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Heuristics", 0.05), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(log.find("Continuing optimization"), std::string::npos) << log;
    EXPECT_TRUE(early_lines(log).objectives.empty()) << log;
    expect_status_obj(model, KSM_OPTIMAL, first);
    KSMfreemodel(model);
}

// try_initial_point on a model of its own: a feasible point is polished
// (shifted along the objective column by column within the rows' slack,
// or, with an SOS in the model, scaled down in magnitude while it stays
// feasible) and stored with its objective; an infeasible one is left as
// it is and not stored.
TEST_F(InitialHeuristicsRun, TryPointPolishesAndStoresFeasiblePointsOnly) {
    struct Case {
        const char *name;
        bool sos;
        std::vector<double> x, polished;
        bool stored;
    };
    const Case cases[] = {
        // Minimize -x0 - 2 x1 with x0 + x1 <= 4 and x2 >= 1: x0 takes all
        // the slack first.
        {"shift", false, {0, 0, 1}, {4, 0, 1}, true},
        // With an SOS on x0, x1 the magnitudes shrink: 5e8 by tenths to 5,
        // then 5 / 5 = 1 is the last value with x2 >= 1.
        {"magnitudes", true, {0, 0, 5e8}, {0, 0, 1}, true},
        {"infeasible", false, {3, 3, 1}, {3, 3, 1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicModel m;
        m.add_column('C', 0, 10, -1.0);
        m.add_column('C', 0, 10, -2.0);
        m.add_column('C', 0, 1e9, 0.0);
        m.add_row({0, 1}, {1, 1}, '<', 4);
        m.add_row({2}, {1}, '>', 1);
        if (c.sos) m.sos.push_back({0, 1});
        KSMmodel *model = nullptr;
        ASSERT_EQ(m.load(env, &model), 0);
        ASSERT_EQ(mip_result_set(model, nullptr), 0);
        std::vector<double> x = c.x;
        WorkCounter work;
        work_counter_init(&work, 0);
        ASSERT_EQ(try_initial_point(model, x.data(), m.lb.data(), m.ub.data(), &work), 0);
        EXPECT_EQ(x, c.polished);
        ASSERT_EQ(model_solution_store_count(model), c.stored ? 1 : 0);
        if (c.stored) {
            EXPECT_EQ(std::vector<double>(model_solution_store_point(model, 0),
                                          model_solution_store_point(model, 0) + 3),
                      c.polished);
            EXPECT_DOUBLE_EQ(model->mip_result->obj_val, -c.polished[0] - 2.0 * c.polished[1]);
        }
        KSMfreemodel(model);
    }
}

// Minimize -z - x over binary z and x in [0, 10] with the indicator
// z = 1 -> x <= 2: the upper point (1, 10) breaks the indicator, which the
// point check before presolve cannot evaluate, so no such point may be
// taken.  The optimum is (0, 10) at -10.
TEST_F(InitialHeuristicsRun, PointsBreakingAGeneralConstraintAreNotTaken) {
    const double obj[] = {-1.0, -1.0}, lb[] = {0.0, 0.0}, ub[] = {1.0, 10.0};
    const char types[] = {'B', 'C'};
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "indicator", 2, obj, lb, ub, types, nullptr), 0);
    const int ind[] = {1};
    const double val[] = {1.0};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, nullptr, 0, 1, 1, ind, val, '<', 2.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    std::string log;
    capture_model_log(model, &log);
    // The search of this build may refuse general constraints (10024); it
    // must never report the upper point.
    const int rc = KSMoptimize(model);
    ASSERT_TRUE(rc == 0 || rc == 10024) << rc;
    for (double v : early_lines(log).objectives) EXPECT_GE(v, -10.0 - 1e-6) << log;
    if (rc != 0) {
        KSMfreemodel(model);
        return;
    }
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    int count = 0;
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
    if (count > 0) {
        std::vector<double> x(2, -1.0);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x.data()), 0);
        EXPECT_FALSE(x[0] > 0.5 && x[1] > 2.0 + 1e-6) << log;
        double v = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
        EXPECT_GE(v, -10.0 - 1e-6) << log;
        if (status == KSM_OPTIMAL) {
            EXPECT_NEAR(v, -10.0, 1e-6) << log;
        }
    }
    KSMfreemodel(model);
}

}  // namespace
