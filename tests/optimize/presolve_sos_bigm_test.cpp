// SOS sets rewritten as rows, big-M rows turned into SOS1 pairs and
// piecewise-linear objectives cut to their bounds, through
// KSMpresolvemodel and KSMoptimize: small models whose optimum is known.
// The presolved model has the counts the reductions leave; where it has no
// SOS left it is solved too and its optimum mapped back through the
// reduction log is feasible and optimal in the original; the original
// solved with presolve on returns a point that satisfies its rows, bounds,
// integrality and SOS sets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

struct Sos {
    int type;
    std::vector<int> members;
};

struct SmallModel {
    const char *name;
    int sense;  // 1 minimise, -1 maximise
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    std::vector<Sos> sets;
};

struct Setting {
    const char *name;
    bool is_int;
    double value;
};

struct Case {
    const char *what;
    SmallModel model;
    std::vector<Setting> settings;
    int presolved_sos;  // NumSOS of the presolved model; -1 not checked
    double optimum;
    // The reductions that take a big-M row apart before its own pass are
    // off.
    bool isolate = false;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

// SOS1 {x, b} with x in [0, 5e5] and b binary; max x + 2b.
SmallModel pair_model() {
    return {"sos1_pair", -1, {1, 2}, {0, 0}, {5e5, 1}, "CB", {}, {{1, {0, 1}}}};
}

// Five weights l_j of a convex combination (sum 1) in an SOS1; the row
// sum w_j l_j <= 2.5 leaves only the first two members; max sum c_j l_j.
SmallModel sos1_convex() {
    return {"sos1_convex",
            -1,
            {1, 3, 5, 8, 9},
            {0, 0, 0, 0, 0},
            {1, 1, 1, 1, 1},
            "CCCCC",
            {{{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}, '=', 1},
             {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, '<', 2.5}},
            {{1, {0, 1, 2, 3, 4}}}};
}

// Five weights of a convex combination in an SOS2 that interpolate the
// points (j, y_j) with y = (0, 5, 1, 6, 0) at some x <= 1.5: the best is
// y = 5 at x = 1 (without the set 5.25, from the points 1 and 3).
SmallModel sos2_convex() {
    return {"sos2_convex",
            -1,
            {0, 5, 1, 6, 0},
            {0, 0, 0, 0, 0},
            {1, 1, 1, 1, 1},
            "CCCCC",
            {{{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}, '=', 1},
             {{{1, 1}, {2, 2}, {3, 3}, {4, 4}}, '<', 1.5}},
            {{2, {0, 1, 2, 3, 4}}}};
}

// Five columns in [0, 2] in an SOS2 without a convexity row: neighbours
// only, max of x0 + x2 + x4 under sum x <= 3 is 2.
SmallModel sos2_plain() {
    return {"sos2_plain",
            -1,
            {1, 0, 1, 0, 1},
            {0, 0, 0, 0, 0},
            {2, 2, 2, 2, 2},
            "CCCCC",
            {{{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}, '<', 3}},
            {{2, {0, 1, 2, 3, 4}}}};
}

// A big-M row 5x + 1e5 g <= 1e5 + 7 with x in [0, 10], g binary, max x +
// 3g: g = 1 leaves x <= 1.4, g = 0 leaves x = 10.
SmallModel bigm_row() {
    return {"bigm_row", -1, {1, 3}, {0, 0}, {10, 1}, "CB", {{{{0, 5}, {1, 1e5}}, '<', 1e5 + 7}},
            {}};
}

// x - 20 g <= 0 (x in [0, 30]), max x - g: x = 20 with g = 1.
SmallModel bigm_switch() {
    return {"bigm_switch", -1, {1, -1}, {0, 0}, {30, 1}, "CB", {{{{0, 1}, {1, -20}}, '<', 0}},
            {}};
}

const std::vector<Setting> kNoBigM = {{"PreSOS1BigM", false, 0}, {"PreSOS2BigM", false, 0}};

const Case kCases[] = {
    {"SOS1 pair, default", pair_model(), {}, 0, 5e5},
    {"SOS1 pair, NumericFocus 1", pair_model(), {{"NumericFocus", true, 1}}, 1, 5e5},
    {"SOS1 pair, both big-M limits 0", pair_model(), kNoBigM, 1, 5e5},
    {"SOS1 convex, automatic", sos1_convex(), {}, 0, 3},
    {"SOS1 convex, big-M", sos1_convex(), {{"PreSOS1Encoding", true, 0}}, 0, 3},
    {"SOS1 convex, incremental", sos1_convex(), {{"PreSOS1Encoding", true, 1}}, 0, 3},
    {"SOS1 convex, Gray binaries", sos1_convex(), {{"PreSOS1Encoding", true, 2}}, 0, 3},
    {"SOS1 convex, Gray integers", sos1_convex(), {{"PreSOS1Encoding", true, 3}}, 0, 3},
    {"SOS1 convex, kept", sos1_convex(), kNoBigM, 1, 3},
    {"SOS2 convex, automatic", sos2_convex(), {}, 0, 5},
    {"SOS2 convex, big-M", sos2_convex(), {{"PreSOS2Encoding", true, 0}}, 0, 5},
    {"SOS2 convex, Gray binaries", sos2_convex(), {{"PreSOS2Encoding", true, 2}}, 0, 5},
    {"SOS2 convex, Gray integers", sos2_convex(), {{"PreSOS2Encoding", true, 3}}, 0, 5},
    {"SOS2 convex, kept", sos2_convex(), kNoBigM, 1, 5},
    {"SOS2 plain, scaled Gray binaries", sos2_plain(), {{"PreSOS2Encoding", true, 2}}, 0, 2},
    {"SOS2 plain, Gray integers need a convexity row", sos2_plain(),
     {{"PreSOS2Encoding", true, 3}}, 1, 2},
    {"big-M row to SOS1", bigm_row(), {{"KEST_PAR_PREBIGMSOS1", false, 1e4}}, -1, 10, true},
    {"big-M row, default", bigm_row(), {}, 0, 10},
    {"two-entry big-M row to SOS1", bigm_switch(), {{"KEST_PAR_PREBIGMSOS1", false, 10}}, -1,
     19, true},
};

class PresolveSosBigM : public presolved_check::WholeModelParamTest<Case> {
protected:
    PresolveSosBigM() : WholeModelFixture("ksm_sos_bigm", presolved_check::CbcUse::optional) {}

    KSMmodel *make(const SmallModel &s, const std::vector<Setting> &settings, bool isolate) {
        KSMmodel *m = presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub, s.vtype,
                                                       s.rows);
        if (m == nullptr) return nullptr;
        EXPECT_EQ(KSMsetintattr(m, "ModelSense", s.sense), 0);
        std::vector<int> types, beg, ind;
        std::vector<double> weight;
        for (const Sos &set : s.sets) {
            types.push_back(set.type);
            beg.push_back(int(ind.size()));
            for (int j : set.members) {
                ind.push_back(j);
                weight.push_back(double(ind.size()));
            }
        }
        if (!types.empty()) {
            EXPECT_EQ(KSMaddsos(m, int(types.size()), int(ind.size()), types.data(), beg.data(),
                                ind.data(), weight.data()),
                      0);
        }
        EXPECT_EQ(KSMupdatemodel(m), 0);
        KSMenv *menv = KSMgetenv(m);
        // The reduction log stays with the model for the point mapped back.
        EXPECT_EQ(KSMsetintparam(menv, "KEST_PAR_MOREPREINFO", 1), 0);
        if (isolate) {
            EXPECT_EQ(presolved_check::isolate_reduction(menv, nullptr), 0);
        }
        for (const Setting &p : settings) {
            if (p.is_int)
                EXPECT_EQ(KSMsetintparam(menv, p.name, int(p.value)), 0) << p.name;
            else
                EXPECT_EQ(KSMsetdblparam(menv, p.name, p.value), 0) << p.name;
        }
        return m;
    }

    // Solves m; its status, objective and point.
    void solve(KSMmodel *m, int *status, double *objective, std::vector<double> *x) {
        ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMgetintattr(m, "Status", status), 0);
        if (*status != KSM_OPTIMAL) return;
        int n = 0;
        ASSERT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetdblattr(m, "ObjVal", objective), 0);
        x->assign(size_t(n) + 1, 0.0);
        if (n > 0) {
            ASSERT_EQ(KSMgetdblattrarray(m, "X", 0, n, x->data()), 0);
        }
    }
};

TEST_P(PresolveSosBigM, PresolvedCountsOptimumAndPointMappedBack) {
    const Case &c = GetParam();
    model = make(c.model, c.settings, c.isolate);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    int sos = -1;
    ASSERT_EQ(KSMgetintattr(presolved, "NumSOS", &sos), 0);
    if (c.presolved_sos >= 0) {
        EXPECT_EQ(sos, c.presolved_sos);
    }
    int status = 0;
    double objective = 0.0;
    std::vector<double> x;
    if (sos == 0) {
        ASSERT_NO_FATAL_FAILURE(solve(presolved, &status, &objective, &x));
        ASSERT_EQ(status, KSM_OPTIMAL);
        EXPECT_TRUE(presolved_check::within(objective, c.optimum)) << objective;
        const std::vector<double> back =
            presolved_check::expect_maps_back(model, presolved, x, c.optimum);
        EXPECT_LE(presolved_check::sos_violation(model, back), 1e-6);
    }
    ASSERT_NO_FATAL_FAILURE(solve(model, &status, &objective, &x));
    ASSERT_EQ(status, KSM_OPTIMAL);
    EXPECT_TRUE(presolved_check::within(objective, c.optimum)) << objective;
    const presolved_check::PointCheck check = presolved_check::check_point(model, x);
    EXPECT_LE(check.violation, 1e-6);
    EXPECT_TRUE(presolved_check::within(check.objective, c.optimum)) << check.objective;
    EXPECT_LE(presolved_check::sos_violation(model, x), 1e-6);
    double bound = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_GE(bound, objective - 1e-6 * std::max(1.0, std::fabs(objective)));  // maximising
}

// The same model and settings solved twice (Threads 1) take the same
// search: nodes, iterations, work and optimum.
TEST_P(PresolveSosBigM, RepeatedSolvesAgree) {
    const Case &c = GetParam();
    double figures[2][4] = {};
    for (int run = 0; run < 2; run++) {
        KSMmodel *m = make(c.model, c.settings, c.isolate);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Threads", 1), 0);
        ASSERT_EQ(KSMoptimize(m), 0);
        EXPECT_EQ(KSMgetdblattr(m, "NodeCount", &figures[run][0]), 0);
        EXPECT_EQ(KSMgetdblattr(m, "IterCount", &figures[run][1]), 0);
        EXPECT_EQ(KSMgetdblattr(m, "Work", &figures[run][2]), 0);
        EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &figures[run][3]), 0);
        KSMfreemodel(m);
    }
    for (int k = 0; k < 4; k++) EXPECT_EQ(figures[0][k], figures[1][k]) << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, PresolveSosBigM, ::testing::ValuesIn(kCases));

}  // namespace
