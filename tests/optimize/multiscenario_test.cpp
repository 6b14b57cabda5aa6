// Multi-scenario optimization: the combined model with one selector per
// scenario, its optimization as one MIP, and the per-scenario results
// ScenNX, ScenNObjVal and ScenNObjBound, checked against each scenario
// solved alone and against the scenario's own model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/mip_answer_check.h"
#include "mip/search/mip_search.h"
#include "mip/search/scenario_submodels.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "optimize/scenario_combined.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

class MultiScenarioTest : public QuietEnvTest {
protected:
    // x, y integer in [0, 10], x + y <= 10, min -x - y; two scenarios,
    // scenario 1 with the right-hand side 6.
    void build_small() {
        const double obj[2] = {-1.0, -1.0}, lb[2] = {0, 0}, ub[2] = {10, 10};
        const char vtype[2] = {'I', 'I'};
        ASSERT_EQ(KSMnewmodel(env, &model, "small", 2, obj, lb, ub, vtype, nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 10.0, "c0"), 0);
        ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        select(1);
        ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", 0, 6.0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    void select(int s) { ASSERT_EQ(KSMsetintparam(env_of(model), "ScenarioNumber", s), 0); }
    static KSMenv *env_of(KSMmodel *m) { return KSMgetenv(m); }

    double scen_dbl(const char *attr, int s) {
        select(s);
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, attr, &v), 0) << attr << " " << s << ": "
                                                     << KSMgeterrormsg(env_of(model));
        return v;
    }

    std::string message() { return KSMgeterrormsg(env_of(model)); }

    // The point ScenNX of scenario s is feasible in the scenario's own model
    // and its objective there is ScenNObjVal.
    void expect_scenario_point(int s) {
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        select(s);
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "ScenNX", 0, n, x.data()), 0) << message();
        KSMmodel *single = nullptr;
        ASSERT_EQ(KSMsinglescenariomodel(model, &single), 0) << message();
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(single, x, &v), 0);
        EXPECT_LE(v.bound, 1e-6) << "scenario " << s;
        EXPECT_LE(v.row, 1e-6) << "scenario " << s;
        EXPECT_LE(v.integrality, 1e-5) << "scenario " << s;
        double obj = 0.0;
        ASSERT_EQ(mip_point_objective(single, x, &obj), 0);
        EXPECT_NEAR(obj, scen_dbl("ScenNObjVal", s), 1e-6 * (1.0 + std::fabs(obj)));
        KSMfreemodel(single);
    }
};

TEST_F(MultiScenarioTest, SmallModelGivesEachScenarioItsOptimum) {
    ASSERT_NO_FATAL_FAILURE(build_small());
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0) << message();
    EXPECT_NE(log.find("\nSolving a multi-scenario model with 2 scenarios...\n\n"),
              std::string::npos)
        << log;
    EXPECT_DOUBLE_EQ(scen_dbl("ScenNObjVal", 0), -10.0);
    EXPECT_DOUBLE_EQ(scen_dbl("ScenNObjVal", 1), -6.0);
    for (int s = 0; s < 2; s++) {
        EXPECT_LE(scen_dbl("ScenNObjBound", s), scen_dbl("ScenNObjVal", s));
        ASSERT_NO_FATAL_FAILURE(expect_scenario_point(s));
    }
    // ObjVal and X are the best scenario's; the pool holds the solutions
    // of every scenario, each with its scenario's objective.
    EXPECT_DOUBLE_EQ(objval(), -10.0);
    int count = 0;
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
    std::vector<double> pool;
    for (int k = 0; k < count; k++) {
        ASSERT_EQ(KSMsetintparam(env_of(model), "SolutionNumber", k), 0);
        double v = 0.0, xn[2];
        ASSERT_EQ(KSMgetdblattr(model, "PoolObjVal", &v), 0) << k;
        ASSERT_EQ(KSMgetdblattrarray(model, "Xn", 0, 2, xn), 0) << k;
        EXPECT_NEAR(-xn[0] - xn[1], v, 1e-9);
        pool.push_back(v);
    }
    ASSERT_GE(count, 2);
    EXPECT_DOUBLE_EQ(pool[0], -10.0);
    EXPECT_NE(std::find(pool.begin(), pool.end(), -6.0), pool.end());
}

// A random MIP with S scenarios of right-hand sides, bounds and costs:
// n columns (integer, binary and continuous), m rows of mixed senses.
struct RandomScenarioModel {
    int n, m, S;
    unsigned seed;
};

void build_random(KSMenv *env, const RandomScenarioModel &spec, KSMmodel **out) {
    std::mt19937 rng(spec.seed);
    auto uni = [&](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(rng);
    };
    auto pick = [&](int k) { return std::uniform_int_distribution<int>(0, k - 1)(rng); };
    const int n = spec.n, m = spec.m;
    std::vector<double> obj(n), lb(n, 0.0), ub(n);
    std::vector<char> vtype(n);
    for (int j = 0; j < n; j++) {
        const int kind = pick(3);
        vtype[j] = kind == 0 ? 'B' : kind == 1 ? 'I' : 'C';
        ub[j] = vtype[j] == 'B' ? 1.0 : std::floor(uni(2, 9));
        obj[j] = std::floor(uni(-10, 4));
    }
    ASSERT_EQ(KSMnewmodel(env, out, "random", n, obj.data(), lb.data(), ub.data(), vtype.data(),
                          nullptr), 0);
    KSMmodel *model = *out;
    std::vector<char> senses(m);
    for (int i = 0; i < m; i++) {
        std::vector<int> ind;
        std::vector<double> val;
        double activity = 0.0;
        for (int j = 0; j < n; j++) {
            if (pick(3) != 0) continue;
            ind.push_back(j);
            val.push_back(std::floor(uni(-3, 7)));
            activity += val.back() * ub[j] * 0.4;
        }
        senses[i] = i % 5 == 4 ? '>' : '<';
        const double rhs = senses[i] == '<' ? std::floor(activity + uni(1, 6))
                                             : std::floor(activity * 0.3 - uni(0, 3));
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), senses[i], rhs,
                               nullptr), 0);
    }
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", spec.S), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    for (int s = 0; s < spec.S; s++) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ScenarioNumber", s), 0);
        for (int k = 0; k < 3; k++) {
            const int j = pick(n);
            ASSERT_EQ(KSMsetdblattrelement(model, "ScenNObj", j, std::floor(uni(-12, 6))), 0);
        }
        const int j = pick(n);
        if (vtype[j] != 'B') {
            ASSERT_EQ(KSMsetdblattrelement(model, "ScenNUB", j, std::floor(uni(0, ub[j] + 3))), 0);
        }
        const int l = pick(n);
        ASSERT_EQ(KSMsetdblattrelement(model, "ScenNLB", l, std::floor(uni(0, ub[l] + 0.9))), 0);
        const int i = pick(m);
        double rhs = 0.0;
        ASSERT_EQ(KSMgetdblattrelement(model, "RHS", i, &rhs), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", i, rhs + std::floor(uni(-4, 4))), 0);
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
}

// The optimum of scenario s solved alone: its objective, or 1e100 when
// the scenario has no feasible point.
double solved_alone(KSMmodel *model, int s) {
    EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "ScenarioNumber", s), 0);
    KSMmodel *single = nullptr;
    EXPECT_EQ(KSMsinglescenariomodel(model, &single), 0);
    if (single == nullptr) return std::nan("");
    EXPECT_EQ(KSMsetintparam(KSMgetenv(single), "OutputFlag", 0), 0);
    EXPECT_EQ(KSMoptimize(single), 0);
    int status = 0;
    double value = 1e100;
    EXPECT_EQ(KSMgetintattr(single, "Status", &status), 0);
    if (status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattr(single, "ObjVal", &value), 0);
    } else {
        EXPECT_EQ(status, KSM_INFEASIBLE);
    }
    KSMfreemodel(single);
    return value;
}

class RandomMultiScenarioTest : public MultiScenarioTest,
                                public ::testing::WithParamInterface<int> {};

TEST_P(RandomMultiScenarioTest, EachScenarioGetsItsOwnOptimum) {
    const int threads = GetParam();
    // Each scenario to its optimum, in the combined model and alone.
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
    for (unsigned seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const RandomScenarioModel spec{10 + int(seed % 3) * 8, 6 + int(seed % 4) * 3,
                                       2 + int(seed % 4), seed};
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build_random(env, spec, &model));
        std::vector<double> alone(spec.S);
        for (int s = 0; s < spec.S; s++) alone[s] = solved_alone(model, s);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", threads), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << message();
        for (int s = 0; s < spec.S; s++) {
            SCOPED_TRACE("scenario " + std::to_string(s));
            const double value = scen_dbl("ScenNObjVal", s);
            EXPECT_NEAR(value, alone[s], 1e-6 * (1.0 + std::fabs(alone[s])));
            EXPECT_LE(scen_dbl("ScenNObjBound", s), value + 1e-9);
            if (alone[s] < 1e100) {
                ASSERT_NO_FATAL_FAILURE(expect_scenario_point(s));
            } else {
                int n = 0;
                ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
                std::vector<double> x(n);
                EXPECT_EQ(KSMgetdblattrarray(model, "ScenNX", 0, n, x.data()), 10005);
            }
        }
    }
}

// Every value the open-scenario query gave at the MIP callback.
int record_open_scenarios(KSMmodel *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_MIP) return 0;
    int open = -1;
    if (KSMcbget(cbdata, where, CB_MIP_OPEN_SCENARIOS, &open) == 0)
        static_cast<std::vector<int> *>(usrdata)->push_back(open);
    return 0;
}

TEST_F(MultiScenarioTest, SolvedScenarioIsClosedWithItsLineAndLeavesTheCount) {
    ASSERT_NO_FATAL_FAILURE(build_small());
    std::string log;
    capture_model_log(model, &log);
    std::vector<int> open;
    ASSERT_EQ(KSMsetcallbackfunc(model, record_open_scenarios, &open), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << message();
    EXPECT_NE(log.find("Scenario 0 has been solved. 1/2 scenarios left.\n"), std::string::npos)
        << log;
    // Two open scenarios, then one once scenario 0 is closed; never more
    // again.
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(open.front(), 2);
    EXPECT_NE(std::find(open.begin(), open.end(), 1), open.end());
    EXPECT_TRUE(std::is_sorted(open.rbegin(), open.rend()));
}

TEST_F(MultiScenarioTest, ScenarioWithoutFeasiblePointHasNoPoint) {
    // Maximize x + y; scenario 1 asks x + y >= 12 of a row x + y <= 10.
    const double obj[2] = {1.0, 1.0}, lb[2] = {0, 0}, ub[2] = {10, 10};
    const char vtype[2] = {'I', 'I'};
    ASSERT_EQ(KSMnewmodel(env, &model, "max", 2, obj, lb, ub, vtype, nullptr), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    const int ind[2] = {0, 1};
    const double val[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 10.0, "cap"), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 0.0, "need"), 0);
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    select(1);
    ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", 1, 12.0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << message();
    EXPECT_DOUBLE_EQ(scen_dbl("ScenNObjVal", 0), 10.0);
    ASSERT_NO_FATAL_FAILURE(expect_scenario_point(0));
    EXPECT_DOUBLE_EQ(scen_dbl("ScenNObjVal", 1), -1e100);
    // Its bound is the infeasible scenario's -1e100 of a maximization.
    EXPECT_DOUBLE_EQ(scen_dbl("ScenNObjBound", 1), -1e100);
    select(1);
    double x[2];
    EXPECT_EQ(KSMgetdblattrarray(model, "ScenNX", 0, 2, x), KSM_ERROR_DATA_NOT_AVAILABLE);
}

TEST_F(MultiScenarioTest, RefusalsNameTheirCause) {
    struct Case {
        const char *label;
        const char *attr;  // an attribute of scenario 0, or NumObj
        int index;
        double value;
        int code;
        const char *text;
    };
    const Case cases[] = {
        {"infinite lower bound", "ScenNLB", 0, 1e20, 10008,
         "Cannot set lower bound to +infinity in scenario 0"},
        {"infinite upper bound", "ScenNUB", 1, -1e25, 10008,
         "Cannot set upper bound to -infinity in scenario 0"},
        {"infinite cost", "ScenNObj", 0, 1e100, 10008,
         "Cannot set objective coefficient to +infinity in scenario 0"},
        {"free equality", "ScenNRHS", 1, 1e100, 10008,
         "Cannot set rhs of == constraint to +infinity in scenario 0"},
        {"several objectives", "NumObj", 0, 2, 10024, "Multi-scenario with multi-objectives"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build_small());
        const int eq[1] = {0};
        const double one[1] = {1.0};
        ASSERT_EQ(KSMaddconstr(model, 1, eq, one, '=', 3.0, "fix"), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        select(0);
        if (std::string(c.attr) == "NumObj") {
            ASSERT_EQ(KSMsetintattr(model, c.attr, int(c.value)), 0);
        } else {
            ASSERT_EQ(KSMsetdblattrelement(model, c.attr, c.index, c.value), 0);
        }
        EXPECT_EQ(KSMoptimize(model), c.code);
        EXPECT_NE(message().find(c.text), std::string::npos) << message();
        EXPECT_EQ(model->derived.scenario_combined, nullptr);
    }
}

// Coefficient (row, col) of a model.
double coeff(KSMmodel *m, int row, int col) {
    double v = 0.0;
    EXPECT_EQ(KSMgetcoeff(m, row, col, &v), 0);
    return v;
}

struct IndicatorRead {
    int bin = -1, binval = -1, nvars = 0;
    int vars[8] = {};
    double vals[8] = {}, rhs = 0.0;
    char sense = 0;
};

class CombinedModelTest : public MultiScenarioTest {
protected:
    void TearDown() override {
        KSMfreemodel(combined);
        MultiScenarioTest::TearDown();
    }
    void build_combined() {
        ASSERT_EQ(KSMupdatemodel(model), 0);
        WorkCounter work;
        work_counter_init(&work, 1);
        ASSERT_EQ(build_combined_scenario_model(model, &combined, &work), 0) << message();
        ASSERT_NE(combined, nullptr);
    }
    int int_attr(KSMmodel *m, const char *name) {
        int v = -1;
        EXPECT_EQ(KSMgetintattr(m, name, &v), 0) << name;
        return v;
    }
    // A combined model of the small one with one auxiliary binary (column
    // 2, the selectors from 3): three rows and the one indicator, on the
    // auxiliary, read into *r.
    void expect_auxiliary_indicator(IndicatorRead *r) {
        EXPECT_EQ(combined->data->scen.sel_first, 3);
        EXPECT_EQ(int_attr(combined, "NumConstrs"), 3);
        EXPECT_EQ(int_attr(combined, "NumGenConstrs"), 1);
        ASSERT_NO_FATAL_FAILURE(read_indicator(0, r));
        EXPECT_EQ(r->bin, 2);
    }
    void read_indicator(int id, IndicatorRead *r) {
        ASSERT_EQ(KSMgetgenconstrIndicator(combined, id, &r->bin, &r->binval, &r->nvars, r->vars,
                                           r->vals, &r->sense, &r->rhs),
                  0);
    }
    KSMmodel *combined = nullptr;
};

TEST_F(CombinedModelTest, ChangedRightHandSideShiftsTheRowBySelector) {
    ASSERT_NO_FATAL_FAILURE(build_small());
    ASSERT_NO_FATAL_FAILURE(build_combined());
    // x, y, then the selectors 2 and 3; the row x + y + 4 s1 <= 10, then
    // s0 + s1 = 1.
    EXPECT_EQ(combined->data->scen.sel_first, 2);
    EXPECT_EQ(combined->data->scen.sel_count, 2);
    EXPECT_EQ(int_attr(combined, "NumScenarios"), 0);
    EXPECT_EQ(int_attr(combined, "NumVars"), 4);
    EXPECT_EQ(int_attr(combined, "NumConstrs"), 2);
    EXPECT_DOUBLE_EQ(coeff(combined, 0, 2), 0.0);
    EXPECT_DOUBLE_EQ(coeff(combined, 0, 3), 4.0);
    EXPECT_DOUBLE_EQ(coeff(combined, 1, 2), 1.0);
    EXPECT_DOUBLE_EQ(coeff(combined, 1, 3), 1.0);
    EXPECT_TRUE(is_scenario_selector(combined, 3));
    EXPECT_FALSE(is_scenario_selector(combined, 1));
}

TEST_F(CombinedModelTest, RowThatEveryScenarioChangesTakesTheLoosestValue) {
    ASSERT_NO_FATAL_FAILURE(build_small());
    select(0);
    ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", 0, 8.0), 0);
    ASSERT_NO_FATAL_FAILURE(build_combined());
    double rhs = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(combined, "RHS", 0, &rhs), 0);
    EXPECT_DOUBLE_EQ(rhs, 8.0);
    EXPECT_DOUBLE_EQ(coeff(combined, 0, 2), 0.0);  // scenario 0 is the base now
    EXPECT_DOUBLE_EQ(coeff(combined, 0, 3), 2.0);
}

TEST_F(CombinedModelTest, FreedRowBecomesAnIndicatorOfAnAuxiliaryBinary) {
    ASSERT_NO_FATAL_FAILURE(build_small());
    select(1);
    ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", 0, 1e100), 0);
    ASSERT_NO_FATAL_FAILURE(build_combined());
    // x, y, the auxiliary 2, the selectors 3 and 4; rows: the freed row
    // (kept in place, never binding), aux + s1 = 1, s0 + s1 = 1.
    IndicatorRead r;
    ASSERT_NO_FATAL_FAILURE(expect_auxiliary_indicator(&r));
    EXPECT_DOUBLE_EQ(coeff(combined, 1, 2), 1.0);
    EXPECT_DOUBLE_EQ(coeff(combined, 1, 4), 1.0);
    EXPECT_EQ(r.binval, 1);
    EXPECT_EQ(r.nvars, 2);
    EXPECT_EQ(r.sense, '<');
    EXPECT_DOUBLE_EQ(r.rhs, 10.0);
    // Scenario 1 drops the row.
    ASSERT_EQ(KSMoptimize(model), 0) << message();
    EXPECT_DOUBLE_EQ(scen_dbl("ScenNObjVal", 0), -10.0);
    EXPECT_DOUBLE_EQ(scen_dbl("ScenNObjVal", 1), -20.0);
    ASSERT_NO_FATAL_FAILURE(expect_scenario_point(1));
}

TEST_F(CombinedModelTest, InfiniteScenarioBoundGoesThroughAnIndicator) {
    ASSERT_NO_FATAL_FAILURE(build_small());
    select(0);
    ASSERT_EQ(KSMsetdblattrelement(model, "ScenNUB", 0, 1e25), 0);
    ASSERT_NO_FATAL_FAILURE(build_combined());
    // x, y, the auxiliary of x's upper bound 2, selectors 3 and 4; rows:
    // the model's row, aux + s0 = 1, s0 + s1 = 1 (the bound row became the
    // indicator aux = 1 -> x <= 10).
    IndicatorRead r;
    ASSERT_NO_FATAL_FAILURE(expect_auxiliary_indicator(&r));
    EXPECT_DOUBLE_EQ(coeff(combined, 1, 3), 1.0);
    EXPECT_DOUBLE_EQ(coeff(combined, 0, 3), 0.0);  // no shift coefficient
    double ub = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(combined, "UB", 0, &ub), 0);
    EXPECT_GE(ub, 1e30);
    ASSERT_EQ(r.nvars, 1);
    EXPECT_EQ(r.vars[0], 0);
    EXPECT_DOUBLE_EQ(r.vals[0], 1.0);
    EXPECT_DOUBLE_EQ(r.rhs, 10.0);
}

// A point of scenario 0 moved to scenario 1: the selectors switch, and
// the two-entry bound rows of scenario 1 (x <= 4, y >= 3) move the values
// of x and y into their bounds; the row x + y + 4 s1 <= 10 has more
// entries and moves nothing.
TEST_F(CombinedModelTest, PointMovedToAnotherScenarioMeetsItsBoundRows) {
    ASSERT_NO_FATAL_FAILURE(build_small());
    select(1);
    ASSERT_EQ(KSMsetdblattrelement(model, "ScenNUB", 0, 4.0), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "ScenNLB", 1, 3.0), 0);
    ASSERT_NO_FATAL_FAILURE(build_combined());
    ASSERT_EQ(build_row_matrix(combined), 0);
    const int first = combined->data->scen.sel_first;
    struct Case {
        double x, y, moved_x, moved_y;
    };
    const Case cases[] = {{10, 0, 4, 3}, {2, 5, 2, 5}, {4, 3, 4, 3}};
    for (const Case &c : cases) {
        std::vector<double> point(combined->data->num_vars, 0.0);
        point[0] = c.x;
        point[1] = c.y;
        point[first] = 1.0;
        scenario_adapt_point(combined->data, point.data(), first, 2, 1);
        EXPECT_DOUBLE_EQ(point[0], c.moved_x) << c.x << " " << c.y;
        EXPECT_DOUBLE_EQ(point[1], c.moved_y) << c.x << " " << c.y;
        EXPECT_DOUBLE_EQ(point[first], 0.0);
        EXPECT_DOUBLE_EQ(point[first + 1], 1.0);
    }
}

TEST_F(MultiScenarioTest, CombinedModelIsKeptUntilTheModelChanges) {
    ASSERT_NO_FATAL_FAILURE(build_small());
    ASSERT_EQ(KSMoptimize(model), 0) << message();
    const Model *first = model->derived.scenario_combined;
    ASSERT_NE(first, nullptr);
    // A parameter set between the runs reaches the kept model.
    ASSERT_EQ(KSMsetdblparam(env_of(model), "TimeLimit", 0.0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << message();
    EXPECT_EQ(model->derived.scenario_combined, first);
    EXPECT_EQ(status(), KSM_TIME_LIMIT);
    ASSERT_EQ(KSMsetdblparam(env_of(model), "TimeLimit", 1e100), 0);
    select(1);
    ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", 0, 7.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(model->derived.scenario_combined, nullptr);
    ASSERT_EQ(KSMoptimize(model), 0) << message();
    EXPECT_DOUBLE_EQ(scen_dbl("ScenNObjVal", 1), -7.0);
}

TEST_F(MultiScenarioTest, SameThreadsAndSeedGiveTheSameRun) {
    const RandomScenarioModel spec{26, 12, 4, 7};
    struct Run {
        double nodes = 0, iters = 0, obj = 0, work = 0;
        std::vector<double> scen;
    };
    Run runs[2];
    for (Run &r : runs) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build_random(env, spec, &model));
        ASSERT_EQ(KSMsetintparam(env_of(model), "Threads", 8), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << message();
        ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &r.nodes), 0);
        ASSERT_EQ(KSMgetdblattr(model, "IterCount", &r.iters), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &r.obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "Work", &r.work), 0);
        for (int s = 0; s < spec.S; s++) {
            r.scen.push_back(scen_dbl("ScenNObjVal", s));
            r.scen.push_back(scen_dbl("ScenNObjBound", s));
        }
    }
    EXPECT_GT(runs[0].nodes, 1.0);
    EXPECT_EQ(runs[0].nodes, runs[1].nodes);
    EXPECT_EQ(runs[0].iters, runs[1].iters);
    EXPECT_EQ(runs[0].obj, runs[1].obj);
    EXPECT_EQ(runs[0].work, runs[1].work);
    EXPECT_EQ(runs[0].scen, runs[1].scen);
}

// A knapsack with five scenarios of capacities, values and items left out,
// large enough for the scenarios' sub-models to run: each scenario still
// gets its own optimum, with sub-models and without (KEST_PAR_SINGLESCENARIO
// 0, which makes none), on one thread and on eight.
TEST_F(MultiScenarioTest, SubModelsKeepEachScenarioOptimum) {
    std::mt19937 rng(5);
    const int n = 90, m = 6, S = 5;
    std::vector<double> obj(n), lb(n, 0.0), ub(n, 1.0);
    std::vector<char> vtype(n, 'B');
    for (int j = 0; j < n; j++) obj[j] = 10 + rng() % 50;
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
    ASSERT_EQ(KSMnewmodel(env, &model, "knap", n, obj.data(), lb.data(), ub.data(), vtype.data(),
                          nullptr), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    std::vector<double> caps;
    for (int i = 0; i < m; i++) {
        std::vector<int> ind(n);
        std::vector<double> w(n);
        double total = 0.0;
        for (int j = 0; j < n; j++) {
            ind[j] = j;
            w[j] = 5 + rng() % 36;
            total += w[j];
        }
        caps.push_back(std::floor(total / 3));
        ASSERT_EQ(KSMaddconstr(model, n, ind.data(), w.data(), '<', caps.back(), nullptr), 0);
    }
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", S), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    for (int s = 0; s < S; s++) {
        select(s);
        for (int i = 0; i < m; i++)
            ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", i,
                                           std::floor(caps[i] * (0.7 + 0.08 * ((s + i) % 5)))), 0);
        for (int k = 0; k < 12; k++)
            ASSERT_EQ(KSMsetdblattrelement(model, "ScenNObj", int(rng() % n), 10 + rng() % 50), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "ScenNUB", int(rng() % n), 0.0), 0);
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
    std::vector<double> alone(S);
    for (int s = 0; s < S; s++) alone[s] = solved_alone(model, s);
    // A run's figures, for the determinism of the eight-thread runs, whose
    // workers each run a slot of their own inside the phases.
    struct Run {
        double nodes = 0, work = 0;
        std::vector<double> scen;
    };
    struct Case {
        int threads;
        double share;
    };
    // Under a sanitizer, whose runs are many times slower, only the two
    // eight-thread runs with sub-models: the slots' threads and the
    // determinism of their phases.
    const std::vector<Case> cases =
        SANITIZER_BUILD ? std::vector<Case>{{8, 0.5}, {8, 0.5}}
                        : std::vector<Case>{{1, 0.0}, {1, 0.5}, {8, 0.0}, {8, 0.5}, {8, 0.5}};
    std::vector<Run> eight;
    for (const Case &c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + " share " +
                     std::to_string(c.share));
        ASSERT_EQ(KSMsetintparam(env_of(model), "Threads", c.threads), 0);
        ASSERT_EQ(KSMsetdblparam(env_of(model), "KEST_PAR_SINGLESCENARIO", c.share), 0);
        ASSERT_EQ(KSMreset(model, 0), 0);  // a new search of a new combined model
        ASSERT_EQ(KSMoptimize(model), 0) << message();
        Run run;
        ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &run.nodes), 0);
        ASSERT_EQ(KSMgetdblattr(model, "Work", &run.work), 0);
        for (int s = 0; s < S; s++) {
            EXPECT_NEAR(scen_dbl("ScenNObjVal", s), alone[s], 1e-6 * (1.0 + std::fabs(alone[s])));
            // Maximized: the bound is at or above the objective.
            EXPECT_GE(scen_dbl("ScenNObjBound", s), scen_dbl("ScenNObjVal", s));
            run.scen.push_back(scen_dbl("ScenNObjVal", s));
            run.scen.push_back(scen_dbl("ScenNObjBound", s));
            ASSERT_NO_FATAL_FAILURE(expect_scenario_point(s));
        }
        // The search kept on the combined model's presolved model tells
        // whether sub-models ran.
        const Model *pre = model->derived.scenario_combined->presolve_link.presolved;
        ASSERT_NE(pre, nullptr);
        ASSERT_NE(pre->mip_search, nullptr);
        const MipScenarioState &sc = pre->mip_search->scenarios;
        int runs = 0;
        for (int64_t k = 0; k < sc.scenario_runs.capacity(); k++) runs += sc.scenario_runs[k];
        for (int32_t t = 0; t < sc.slot_count; t++) runs += sc.slot_scenarios[t] >= 0 ? 1 : 0;
        if (c.share == 0.0) {
            EXPECT_EQ(sc.scenario_models.capacity(), 0);
        } else {
            EXPECT_GT(runs, 0);
        }
        if (c.threads == 8 && c.share > 0.0) eight.push_back(run);
    }
    ASSERT_EQ(eight.size(), 2u);
    EXPECT_EQ(eight[0].nodes, eight[1].nodes);
    EXPECT_EQ(eight[0].work, eight[1].work);
    EXPECT_EQ(eight[0].scen, eight[1].scen);
}

// A knapsack of several capacity rows with twenty scenarios of
// capacities, values and items left out, whose searches restart.  A
// restart keeps the selectors of the combined model, and what it fixes by
// the cutoff holds for every scenario: each scenario gets the optimum it
// has alone, on one thread and on eight.
// Seed 2 restarts twice, the second time on a model whose presolve dropped
// the selector of a solved scenario.  Under a sanitizer, one run of it.
class MultiScenarioRestartTest : public MultiScenarioTest {};

TEST_F(MultiScenarioRestartTest, RestartsKeepEveryScenarioOptimum) {
    // The sanitizer builds make one run on one thread: the address
    // sanitizer checks its memory; the thread sanitizer would find no race
    // in it and takes minutes over it.
    if (THREAD_SANITIZER_BUILD) GTEST_SKIP() << "a one-thread run under the thread sanitizer";
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
    const int n = 60, m = 5, S = 20;
    const std::vector<unsigned> seeds =
        SANITIZER_BUILD ? std::vector<unsigned>{2u} : std::vector<unsigned>{1u, 2u};
    const std::vector<int> thread_counts =
        SANITIZER_BUILD ? std::vector<int>{1} : std::vector<int>{1, 8};
    for (unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto between = [&](int a, int b) { return a + int(rng() % unsigned(b - a + 1)); };
        std::vector<double> obj(n), lb(n, 0.0), ub(n, 1.0);
        std::vector<char> vtype(n, 'B');
        for (int j = 0; j < n; j++) obj[j] = between(10, 60);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "knap", n, obj.data(), lb.data(), ub.data(),
                              vtype.data(), nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        std::vector<double> caps(m);
        for (int i = 0; i < m; i++) {
            std::vector<int> ind(n);
            std::vector<double> w(n);
            double total = 0.0;
            for (int j = 0; j < n; j++) {
                ind[j] = j;
                w[j] = between(5, 40);
                total += w[j];
            }
            caps[i] = std::floor(total / 3);
            ASSERT_EQ(KSMaddconstr(model, n, ind.data(), w.data(), '<', caps[i], nullptr), 0);
        }
        ASSERT_EQ(KSMsetintattr(model, "NumScenarios", S), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        for (int s = 0; s < S; s++) {
            select(s);
            for (int i = 0; i < m; i++)
                ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", i,
                                               std::floor(caps[i] * (0.7 + 0.01 * between(0, 40)))),
                          0);
            for (int k = 0; k < n / 5; k++)
                ASSERT_EQ(KSMsetdblattrelement(model, "ScenNObj", between(0, n - 1), between(10, 60)),
                          0);
            for (int k = 0; k < 2; k++)
                ASSERT_EQ(KSMsetdblattrelement(model, "ScenNUB", between(0, n - 1), 0.0), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        std::vector<double> alone(S);
        for (int s = 0; s < S; s++) alone[s] = solved_alone(model, s);
        for (int threads : thread_counts) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            ASSERT_EQ(KSMsetintparam(env_of(model), "Threads", threads), 0);
            ASSERT_EQ(KSMreset(model, 0), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << message();
            const Model *pre = model->derived.scenario_combined->presolve_link.presolved;
            ASSERT_NE(pre, nullptr);
            ASSERT_NE(pre->mip_search, nullptr);
            EXPECT_GT(pre->mip_search->restarts.restart_count, 0);
            for (int s = 0; s < S; s++) {
                SCOPED_TRACE("scenario " + std::to_string(s));
                const double value = scen_dbl("ScenNObjVal", s);
                EXPECT_NEAR(value, alone[s], 1e-6 * (1.0 + std::fabs(alone[s])));
                EXPECT_GE(scen_dbl("ScenNObjBound", s), value - 1e-9);
                ASSERT_NO_FATAL_FAILURE(expect_scenario_point(s));
            }
        }
    }
}

// Every allocation of a multi-scenario optimize made to fail in turn: the
// call fails or succeeds, nothing leaks, and the model optimizes to the
// same answers afterwards.
class MultiScenarioMemory : public CountedEnvTest {};

TEST_F(MultiScenarioMemory, FailedAllocationsLeaveNothingBehind) {
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    // The start makes the environment's counting lock itself: the one the
    // set-up made goes first, or it would leak.
    mutex_destroy(&env->owner.mem_count_lock);
    ASSERT_EQ(KSMstartenv(env), 0);
    const int base = live_blocks();
    bool reached_end = false;
    for (int k = 0; k < 100000 && !reached_end; k++) {
        KSMmodel *model = nullptr;
        const double obj[2] = {-1.0, -1.0}, lb[2] = {0, 0}, ub[2] = {10, 10};
        const char vtype[2] = {'I', 'I'};
        ASSERT_EQ(KSMnewmodel(env, &model, "small", 2, obj, lb, ub, vtype, nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 10.0, "c0"), 0);
        ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ScenarioNumber", 1), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", 0, 6.0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        blocks.fail_after = k;
        blocks.fail_once = true;
        const int rc = KSMoptimize(model);
        reached_end = blocks.fail_after >= 0;  // the k-th allocation was never made
        blocks.fail_after = -1;
        EXPECT_TRUE(rc == 0 || rc == KSM_ERROR_OUT_OF_MEMORY) << k << ": " << rc;
        // A later run on the same model is whole.
        ASSERT_EQ(KSMoptimize(model), 0) << k;
        double v = 0.0;
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ScenarioNumber", 1), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ScenNObjVal", &v), 0) << k;
        EXPECT_DOUBLE_EQ(v, -6.0) << k;
        KSMfreemodel(model);
        ASSERT_EQ(live_blocks(), base) << k;
    }
    EXPECT_TRUE(reached_end);
}

INSTANTIATE_TEST_SUITE_P(Threads, RandomMultiScenarioTest, ::testing::Values(1, 8));

}  // namespace
