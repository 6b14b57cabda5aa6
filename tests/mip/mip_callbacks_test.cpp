// The user callback of a MIP optimization through the public interface:
// the MIP, MIPSOL and MIPNODE points are reached, MIPSOL shows the new
// incumbent in the user's model with its objective, MIPNODE the node's
// relaxation point, a non-zero return stops the run with that code, a
// terminate request from a MIPNODE callback interrupts the search, and the
// derived models of the running model are refused from its callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

// These tests run a whole branch and bound.

// max 8 x0 + 11 x1 + 6 x2 + 4 x3 s.t. 5 x0 + 7 x1 + 4 x2 + 3 x3 <= 14,
// binary: the relaxation is fractional, the optimum is x = (0, 1, 1, 1)
// with objective 21.
constexpr int kCols = 4;
const double kObj[kCols] = {8.0, 11.0, 6.0, 4.0};
const double kRow[kCols] = {5.0, 7.0, 4.0, 3.0};
constexpr double kRhs = 14.0;
constexpr double kOptimum = 21.0;

double objective_of(const std::vector<double> &x) {
    double v = 0.0;
    for (int j = 0; j < kCols; j++) v += kObj[j] * x[j];
    return v;
}

// The point satisfies the row, the bounds and integrality of the model.
void expect_feasible(const std::vector<double> &x) {
    ASSERT_EQ(x.size(), size_t(kCols));
    double lhs = 0.0;
    for (int j = 0; j < kCols; j++) {
        EXPECT_GE(x[j], -1e-6) << j;
        EXPECT_LE(x[j], 1.0 + 1e-6) << j;
        EXPECT_NEAR(x[j], std::round(x[j]), 1e-5) << j;
        lhs += kRow[j] * x[j];
    }
    EXPECT_LE(lhs, kRhs + 1e-6);
}

struct Observed {
    int mip_calls = 0;
    int mipsol_calls = 0;
    int mipnode_calls = 0;
    std::vector<std::vector<double>> incumbents;  // 4001 at each MIPSOL call
    std::vector<double> incumbent_objs;           // 4002 at each MIPSOL call
    std::vector<double> node_point;               // 5002 of an optimal node relaxation
    int query_errors = 0;
    int return_at_mip = 0;  // returned from the first MIP call when non-zero
    bool terminate_at_node = false;
};

int observe(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    auto *o = static_cast<Observed *>(usrdata);
    if (where == CB_WHERE_MIP) {
        o->mip_calls++;
        if (o->return_at_mip != 0) return o->return_at_mip;
    } else if (where == CB_WHERE_MIPSOL) {
        o->mipsol_calls++;
        std::vector<double> x(kCols, 0.0);
        double obj = 0.0;
        if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data()) != 0) o->query_errors++;
        if (KSMcbget(cbdata, where, CB_MIPSOL_OBJ, &obj) != 0) o->query_errors++;
        o->incumbents.push_back(x);
        o->incumbent_objs.push_back(obj);
    } else if (where == CB_WHERE_MIPNODE) {
        o->mipnode_calls++;
        int status = 0;
        if (KSMcbget(cbdata, where, CB_MIPNODE_STATUS, &status) != 0) o->query_errors++;
        if (status == KSM_OPTIMAL && o->node_point.empty()) {
            o->node_point.assign(kCols, 0.0);
            if (KSMcbget(cbdata, where, CB_MIPNODE_REL, o->node_point.data()) != 0)
                o->query_errors++;
        }
        if (o->terminate_at_node) KSMterminate(model);
    }
    return 0;
}

class MipCallbacks : public QuietEnvTest {
  protected:
    void build() {
        const double lb[kCols] = {0, 0, 0, 0};
        const double ub[kCols] = {1, 1, 1, 1};
        const char types[kCols] = {'B', 'B', 'B', 'B'};
        ASSERT_EQ(KSMnewmodel(env, &model, "knapsack", kCols, kObj, lb, ub, types, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        const int ind[kCols] = {0, 1, 2, 3};
        ASSERT_EQ(KSMaddconstr(model, kCols, ind, kRow, '<', kRhs, nullptr), 0);
        // Presolve alone could settle a model this small, and so could a
        // heuristic or the RLT cuts at the root: the search is to visit
        // nodes.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "RLTCuts", 0), 0);
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
};

TEST_F(MipCallbacks, WherePointsAnswerInTheUsersModel) {
    build();
    Observed seen;
    ASSERT_EQ(KSMsetcallbackfunc(model, observe, &seen), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NEAR(objval(), kOptimum, 1e-6 * kOptimum);
    std::vector<double> x(kCols, 0.0);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, kCols, x.data()), 0);
    expect_feasible(x);
    EXPECT_NEAR(objective_of(x), kOptimum, 1e-6 * kOptimum);

    EXPECT_GT(seen.mip_calls, 0);
    EXPECT_GT(seen.mipsol_calls, 0);
    EXPECT_GT(seen.mipnode_calls, 0);
    EXPECT_EQ(seen.query_errors, 0);
    // Every incumbent is a point of the user's model with its objective
    // in the user's (maximization) sense; the last one is the optimum.
    for (size_t k = 0; k < seen.incumbents.size(); k++) {
        expect_feasible(seen.incumbents[k]);
        EXPECT_NEAR(seen.incumbent_objs[k], objective_of(seen.incumbents[k]), 1e-6) << k;
    }
    ASSERT_FALSE(seen.incumbent_objs.empty());
    EXPECT_NEAR(seen.incumbent_objs.back(), kOptimum, 1e-6 * kOptimum);
    // The relaxation point of a node lies in the bounds and the row.
    ASSERT_EQ(seen.node_point.size(), size_t(kCols));
    double lhs = 0.0;
    for (int j = 0; j < kCols; j++) {
        EXPECT_GE(seen.node_point[j], -1e-6) << j;
        EXPECT_LE(seen.node_point[j], 1.0 + 1e-6) << j;
        lhs += kRow[j] * seen.node_point[j];
    }
    EXPECT_LE(lhs, kRhs + 1e-6);
}

TEST_F(MipCallbacks, NonZeroReturnIsTheResult) {
    build();
    Observed seen;
    seen.return_at_mip = 12345;
    ASSERT_EQ(KSMsetcallbackfunc(model, observe, &seen), 0);
    EXPECT_EQ(KSMoptimize(model), 12345);
    EXPECT_EQ(seen.mip_calls, 1);
}

TEST_F(MipCallbacks, TerminateFromANodeInterrupts) {
    build();
    std::string log;
    capture_model_log(model, &log);
    Observed seen;
    seen.terminate_at_node = true;
    ASSERT_EQ(KSMsetcallbackfunc(model, observe, &seen), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(status(), KSM_INTERRUPTED);
    EXPECT_NE(log.find("Solve interrupted"), std::string::npos) << log;
    // After the request no further MIPNODE call reaches the host.
    EXPECT_EQ(seen.mipnode_calls, 1);
}

// What the MIP calls answer for the root's iteration count.
struct RootValues {
    std::vector<double> at_mip;  // 3501 at each MIP call
    int query_errors = 0;
};

int record_root_value(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *r = static_cast<RootValues *>(usrdata);
    if (where != CB_WHERE_MIP) return 0;
    double value = -1.0;
    if (KSMcbget(cbdata, where, CB_MIP_ROOT_VALUE, &value) != 0) r->query_errors++;
    r->at_mip.push_back(value);
    return 0;
}

// The MIP calls read the simplex iterations of the root relaxation's
// solves: 0 before the first, at the end the count the result reports as
// IterCount0, which the whole run's IterCount includes.
TEST_F(MipCallbacks, RootValueIsTheRootRelaxationsIterationCount) {
    build();
    RootValues seen;
    ASSERT_EQ(KSMsetcallbackfunc(model, record_root_value, &seen), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NEAR(objval(), kOptimum, 1e-6 * kOptimum);
    EXPECT_EQ(seen.query_errors, 0);
    ASSERT_GE(seen.at_mip.size(), 2u);
    EXPECT_EQ(seen.at_mip.front(), 0.0);
    double root_iterations = -1.0, iterations = -1.0;
    ASSERT_EQ(KSMgetdblattr(model, "IterCount0", &root_iterations), 0);
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iterations), 0);
    EXPECT_GT(root_iterations, 0.0);
    EXPECT_LE(root_iterations, iterations);
    EXPECT_EQ(seen.at_mip.back(), root_iterations);
    // The count grows with the root's re-solves and then stays.
    for (size_t k = 1; k < seen.at_mip.size(); k++) EXPECT_GE(seen.at_mip[k], seen.at_mip[k - 1]) << k;
}

// With the cut classes at their defaults a cut closes the knapsack at the
// root: the last MIP call still reads the count the result reports.
TEST_F(MipCallbacks, RootValueMatchesIterCount0WhenTheRootClosesTheGap) {
    build();
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "RLTCuts", -1), 0);
    RootValues seen;
    ASSERT_EQ(KSMsetcallbackfunc(model, record_root_value, &seen), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NEAR(objval(), kOptimum, 1e-6 * kOptimum);
    EXPECT_EQ(seen.query_errors, 0);
    ASSERT_FALSE(seen.at_mip.empty());
    double root_iterations = -1.0, iterations = -1.0;
    ASSERT_EQ(KSMgetdblattr(model, "IterCount0", &root_iterations), 0);
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iterations), 0);
    EXPECT_LE(root_iterations, iterations);
    EXPECT_EQ(seen.at_mip.back(), root_iterations);
    for (size_t k = 1; k < seen.at_mip.size(); k++) EXPECT_GE(seen.at_mip[k], seen.at_mip[k - 1]) << k;
}

// Derived models of the model being solved, asked for from the first MIP,
// MIPSOL and MIPNODE callback: each is refused with 10017 and a message, as
// the presolved model is, and the run goes on to the optimum with the model
// unchanged.  The relaxation and the fixed model would be built from a
// model the run is working on; the feasibility relaxation would add columns
// and rows to it, and the conversion to the fixed model would discard its
// solution and change its variables under the run.
struct DerivedCall {
    const char *name;
    int (*call)(KSMmodel *model);
};

struct DerivedHost {
    const DerivedCall *call = nullptr;
    unsigned fired = 0;  // bit w: the call was made from a where-w callback
    std::vector<int> results;
    std::vector<std::string> messages;
};

int derived_from_callback(KSMmodel *model, void *, int where, void *usrdata) {
    auto *h = static_cast<DerivedHost *>(usrdata);
    if (where != CB_WHERE_MIP && where != CB_WHERE_MIPSOL && where != CB_WHERE_MIPNODE) return 0;
    if ((h->fired & (1u << where)) != 0) return 0;
    h->fired |= 1u << where;
    h->results.push_back(h->call->call(model));
    h->messages.push_back(KSMgetmerrormsg(model));
    return 0;
}

// A derived model that the call leaves is freed.
int derived_and_freed(KSMmodel *model, int (*make)(KSMmodel *, KSMmodel **)) {
    KSMmodel *derived = nullptr;
    const int rc = make(model, &derived);
    if (derived != nullptr) KSMfreemodel(derived);
    return rc;
}

TEST_F(MipCallbacks, DerivedModelsOfTheRunningModelAreRefused) {
    const DerivedCall calls[] = {
        {"KSMrelaxmodel", [](KSMmodel *m) { return derived_and_freed(m, KSMrelaxmodel); }},
        {"KSMfixmodel", [](KSMmodel *m) { return derived_and_freed(m, KSMfixmodel); }},
        {"KSMresultmodel relax",
         [](KSMmodel *m) {
             return derived_and_freed(
                 m, [](KSMmodel *s, KSMmodel **r) { return KSMresultmodel(s, "relax", r); });
         }},
        {"KSMresultmodel fixed",
         [](KSMmodel *m) {
             return derived_and_freed(
                 m, [](KSMmodel *s, KSMmodel **r) { return KSMresultmodel(s, "fixed", r); });
         }},
        {"KSMfeasrelax",
         [](KSMmodel *m) {
             const double penalty[kCols] = {1, 1, 1, 1};
             double objective = 0.0;
             return KSMfeasrelax(m, 0, 0, penalty, penalty, penalty, &objective);
         }},
        {"KSMconverttofixed", [](KSMmodel *m) { return KSMconverttofixed(m); }},
    };
    for (const DerivedCall &c : calls) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build());
        // A start gives the run a solution (X) from its beginning, which a
        // fixed model would be built at.
        const double start[kCols] = {1, 0, 1, 1};
        ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, kCols, start), 0);
        DerivedHost h;
        h.call = &c;
        ASSERT_EQ(KSMsetcallbackfunc(model, derived_from_callback, &h), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(h.fired, (1u << CB_WHERE_MIP) | (1u << CB_WHERE_MIPSOL) | (1u << CB_WHERE_MIPNODE));
        for (size_t k = 0; k < h.results.size(); k++) {
            EXPECT_EQ(h.results[k], KSM_ERROR_OPTIMIZATION_IN_PROGRESS) << k;
            EXPECT_NE(h.messages[k], "") << k;
        }
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), kOptimum, 1e-6 * kOptimum);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        int vars = 0, constrs = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &vars), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &constrs), 0);
        EXPECT_EQ(vars, kCols);
        EXPECT_EQ(constrs, 1);
        std::vector<double> x(kCols, 0.0);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, kCols, x.data()), 0);
        expect_feasible(x);
        EXPECT_NEAR(objective_of(x), kOptimum, 1e-6 * kOptimum);
    }
}

}  // namespace
