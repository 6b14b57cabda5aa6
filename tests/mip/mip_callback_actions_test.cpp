// The actions of a user callback on a MIP run through the public
// interface: where each action is refused (with its code and message),
// posted and submitted solutions reaching the search, user cuts with and
// without PreCrush, and lazy constraints that the search must respect,
// also on MIPLIB models with threads, run twice.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "test_env.h"

namespace {

constexpr double kNoValue = 1e101;

// A callback that runs a test's function at every where point it is
// called at.
using ActFn = std::function<int(KSMmodel *, void *, int)>;

int run_act(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    return (*static_cast<ActFn *>(usrdata))(model, cbdata, where);
}

std::string env_message(KSMmodel *model) { return KSMgeterrormsg(KSMgetenv(model)); }

int count_of(const std::string &text, const std::string &piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

// max 8 x0 + 11 x1 + 6 x2 + 4 x3 + 0 y s.t. 5 x0 + 7 x1 + 4 x2 + 3 x3 <= 14,
// x binary, y continuous in [0, 10] and in no row: the relaxation is
// fractional, the optimum is x = (0, 1, 1, 1) with objective 21, and a y
// strictly inside its bounds marks a point as the one a test gave.
constexpr int kCols = 5;
constexpr double kOptimum = 21.0;
constexpr double kMark = 7.25;
const std::vector<double> kBest = {0.0, 1.0, 1.0, 1.0, kMark};

class MipCallbackActions : public QuietEnvTest {
  protected:
    void build_knapsack() {
        const double obj[kCols] = {8.0, 11.0, 6.0, 4.0, 0.0};
        const double lb[kCols] = {0, 0, 0, 0, 0};
        const double ub[kCols] = {1, 1, 1, 1, 10};
        const char types[kCols] = {'B', 'B', 'B', 'B', 'C'};
        ASSERT_EQ(KSMnewmodel(env, &model, "knapsack", kCols, obj, lb, ub, types, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        const int ind[4] = {0, 1, 2, 3};
        const double val[4] = {5.0, 7.0, 4.0, 3.0};
        ASSERT_EQ(KSMaddconstr(model, 4, ind, val, '<', 14.0, nullptr), 0);
        // Presolve, root heuristics and the wide-split cut of the knapsack
        // row could settle a model this small: the search is to reach its
        // nodes.  The zero-half and mod-k root rounds change which of the
        // equal optima (y free) it meets first.
        ASSERT_EQ(KSMsetintparam(menv(), "Presolve", 0), 0);
        ASSERT_EQ(KSMsetdblparam(menv(), "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "KEST_PAR_WIDESPLITCUTS", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "ZeroHalfCuts", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "ModKCuts", 0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // n binaries with objective coefficient 1 each in the given sense, and
    // no rows.
    void build_plain_binaries(int n, int sense) {
        std::vector<double> obj(n, 1.0);
        std::vector<char> types(n, 'B');
        ASSERT_EQ(KSMnewmodel(env, &model, "binaries", n, obj.data(), nullptr, nullptr,
                              types.data(), nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    KSMenv *menv() { return KSMgetenv(model); }

    void optimize_with(ActFn *fn, int mask = 0xfff) {
        ASSERT_EQ(KSMsetcallbackfuncadv(model, run_act, fn, mask), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << env_message(model);
    }

    std::vector<double> x() {
        int n = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<double> v(n, 0.0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, v.data()), 0);
        return v;
    }

    void expect_knapsack_optimum() {
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), kOptimum, 1e-6 * kOptimum);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
    }
};

// One action taken once, at the first call at `where`, on the knapsack
// with LazyConstraints as given: its code and the message it left.
struct ActionCase {
    const char *name;
    int lazy_constraints;
    int where;
    std::function<int(void *cbdata)> action;
    int code;
    const char *message;  // null: not checked
};

const int kIndexNumVars[1] = {kCols};
const int kIndexNegative[1] = {-1};
const int kIndexFirst[1] = {0};
const double kOne[1] = {1.0};

std::vector<ActionCase> action_cases() {
    return {
        {"CutAtMip", 0, CB_WHERE_MIP,
         [](void *cb) { return KSMcbcut(cb, 1, kIndexFirst, kOne, '<', 1.0); }, 10011,
         "User cuts only allowed from MIPNODE callback"},
        {"CutAtMipsol", 0, CB_WHERE_MIPSOL,
         [](void *cb) { return KSMcbcut(cb, 1, kIndexFirst, kOne, '<', 1.0); }, 10011,
         "User cuts only allowed from MIPNODE callback"},
        {"CutIndexPastTheVariables", 0, CB_WHERE_MIPNODE,
         [](void *cb) { return KSMcbcut(cb, 1, kIndexNumVars, kOne, '<', 1.0); }, 10011,
         "Unknown variable"},
        {"LazyWithoutLazyConstraints", 0, CB_WHERE_MIPNODE,
         [](void *cb) { return KSMcblazy(cb, 1, kIndexFirst, kOne, '<', 1.0); }, 10011,
         "Must set LazyConstraints parameter to use lazy constraints"},
        {"LazyAtMip", 1, CB_WHERE_MIP,
         [](void *cb) { return KSMcblazy(cb, 1, kIndexFirst, kOne, '<', 1.0); }, 10011,
         "Lazy constraints only allowed from MIPNODE or MIPSOL callback"},
        {"LazyIndexEqualToNumVars", 1, CB_WHERE_MIPSOL,
         [](void *cb) { return KSMcblazy(cb, 1, kIndexNumVars, kOne, '<', 1.0); }, 10011,
         "Unknown variable"},
        {"LazyIndexNegative", 1, CB_WHERE_MIPNODE,
         [](void *cb) { return KSMcblazy(cb, 1, kIndexNegative, kOne, '<', 1.0); }, 10011,
         "Unknown variable"},
        {"ParamAtMessage", 0, CB_WHERE_MESSAGE,
         [](void *cb) { return KSMcbsetintparam(cb, "KEST_PAR_TRIGGERRESTART", 0); }, 10011,
         "Parameter changes are not allowed if where == 6"},
        {"ParamUnknown", 0, CB_WHERE_MIP,
         [](void *cb) { return KSMcbsetintparam(cb, "NoSuchParameter", 1); }, 10007,
         "Unknown parameter: NoSuchParameter"},
        {"ParamNotSettableInCallback", 0, CB_WHERE_MIP,
         [](void *cb) { return KSMcbsetintparam(cb, "SolutionLimit", 5); }, 10011,
         "Parameter not settable in callback"},
        {"DblParamNotSettableInCallback", 0, CB_WHERE_MIPSOL,
         [](void *cb) { return KSMcbsetdblparam(cb, "MIPGap", 0.5); }, 10011,
         "Parameter not settable in callback"},
        {"TriggerRestartAtMip", 0, CB_WHERE_MIP,
         [](void *cb) { return KSMcbsetintparam(cb, "KEST_PAR_TRIGGERRESTART", 1); }, 0,
         nullptr},
        {"ParamOutOfRange", 0, CB_WHERE_MIPNODE,
         [](void *cb) { return KSMcbsetintparam(cb, "KEST_PAR_TRIGGERRESTART", 5); }, 10008,
         nullptr},
        {"ParamFromTextAtMipsol", 0, CB_WHERE_MIPSOL,
         [](void *cb) { return KSMcbsetparam(cb, "NodeLimit", "1e9"); }, 0, nullptr},
        {"StringParamAtMip", 0, CB_WHERE_MIP,
         [](void *cb) { return KSMcbsetstrparam(cb, "LogFile", "x.log"); }, 10011, nullptr},
        {"SolutionAtMessage", 0, CB_WHERE_MESSAGE,
         [](void *cb) { return KSMcbsolution(cb, kBest.data(), nullptr); }, 10011, nullptr},
    };
}

TEST_F(MipCallbackActions, EachActionIsRefusedOrTakenWhereTheRulesSay) {
    for (const ActionCase &c : action_cases()) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build_knapsack());
        ASSERT_EQ(KSMsetintparam(menv(), "LazyConstraints", c.lazy_constraints), 0);
        bool taken = false;
        int code = -1;
        std::string message;
        ActFn fn = [&](KSMmodel *m, void *cb, int where) {
            if (taken || where != c.where) return 0;
            taken = true;
            code = c.action(cb);
            message = env_message(m);
            return 0;
        };
        ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
        ASSERT_TRUE(taken);
        EXPECT_EQ(code, c.code);
        if (c.message != nullptr) {
            EXPECT_EQ(message, c.message);
        }
        // A refused action leaves the run as it was.
        expect_knapsack_optimum();
    }
}

// Changes from a callback stay on the model's environment after the run.
TEST_F(MipCallbackActions, ParameterChangesStayAfterTheRun) {
    ASSERT_NO_FATAL_FAILURE(build_knapsack());
    int code = -1;
    ActFn fn = [&](KSMmodel *, void *cb, int where) {
        if (where == CB_WHERE_MIP && code == -1) code = KSMcbsetdblparam(cb, "NodeLimit", 1e9);
        return 0;
    };
    ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
    EXPECT_EQ(code, 0);
    double node_limit = 0.0;
    ASSERT_EQ(KSMgetdblparam(menv(), "NodeLimit", &node_limit), 0);
    EXPECT_EQ(node_limit, 1e9);
    expect_knapsack_optimum();
}

// A user cut refused at every MIPSOL call does not count as a row the
// host added: the solutions of those calls are not rejected.
TEST_F(MipCallbackActions, RefusedCutAtMipsolLeavesTheSolutionsAlone) {
    ASSERT_NO_FATAL_FAILURE(build_knapsack());
    int refused = 0;
    ActFn fn = [&](KSMmodel *, void *cb, int where) {
        if (where == CB_WHERE_MIPSOL && KSMcbcut(cb, 1, kIndexFirst, kOne, '<', 0.0) == 10011)
            refused++;
        return 0;
    };
    ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
    EXPECT_GT(refused, 0);
    expect_knapsack_optimum();
}

// Without a call in progress (a null context, or one kept from a call that
// has returned) every action is refused.
TEST_F(MipCallbackActions, ActionsOutsideACallAreRefused) {
    EXPECT_EQ(KSMcbcut(nullptr, 1, kIndexFirst, kOne, '<', 1.0), 10011);
    EXPECT_EQ(KSMcblazy(nullptr, 1, kIndexFirst, kOne, '<', 1.0), 10011);
    double obj = 0.0;
    EXPECT_EQ(KSMcbsolution(nullptr, kBest.data(), &obj), 10011);
    EXPECT_EQ(obj, kNoValue);
    EXPECT_EQ(KSMcbsetintparam(nullptr, "NodeLimit", 1), 10011);
    EXPECT_EQ(KSMcbsetstrparam(nullptr, "LogFile", ""), 10011);
    EXPECT_EQ(KSMcbproceed(nullptr), 10011);

    ASSERT_NO_FATAL_FAILURE(build_knapsack());
    ASSERT_EQ(KSMsetintparam(menv(), "LazyConstraints", 1), 0);
    void *kept = nullptr;
    ActFn fn = [&](KSMmodel *, void *cb, int where) {
        if (where == CB_WHERE_MIPNODE) kept = cb;
        return 0;
    };
    ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(KSMcbcut(kept, 1, kIndexFirst, kOne, '<', 1.0), 10011);
    EXPECT_EQ(KSMcblazy(kept, 1, kIndexFirst, kOne, '<', 1.0), 10011);
    EXPECT_EQ(KSMcbsolution(kept, kBest.data(), &obj), 10011);
    EXPECT_EQ(KSMcbsetintparam(kept, "KEST_PAR_TRIGGERRESTART", 1), 10011);
    expect_knapsack_optimum();
}

// A proceed request from any where point sets the environment's proceed
// flag for the phase in progress to read; the next optimize starts without
// it.
TEST_F(MipCallbackActions, ProceedRequestLastsUntilTheNextRun) {
    ASSERT_NO_FATAL_FAILURE(build_knapsack());
    for (int where : {CB_WHERE_MESSAGE, CB_WHERE_MIP, CB_WHERE_MIPNODE}) {
        SCOPED_TRACE(where);
        // The same model on the same environment, solved from scratch.
        ASSERT_EQ(KSMreset(model, 1), 0);
        int code = -1;
        int flag_at_first_call = -1;
        ActFn fn = [&](KSMmodel *m, void *cb, int w) {
            if (flag_at_first_call == -1) flag_at_first_call = m->env->callbacks.proceed_flag;
            if (w == where && code == -1) code = KSMcbproceed(cb);
            return 0;
        };
        ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(flag_at_first_call, 0);
        EXPECT_EQ(menv()->callbacks.proceed_flag, 1);
        expect_knapsack_optimum();
    }
}

// Posted at MIP and MIPSOL (the callback asks for those two only): 0 with
// no objective, and the vector reaches the search at the next MIPNODE
// point.  A poor point posted at the first MIP call becomes the first
// solution; the optimum posted at the MIPSOL call that reports it becomes
// the incumbent, marked by its y.
TEST_F(MipCallbackActions, SolutionPostedAtMipAndMipsolReachesTheSearch) {
    ASSERT_NO_FATAL_FAILURE(build_knapsack());
    const std::vector<double> poor = {1.0, 0.0, 0.0, 0.0, 2.5};
    int posted_at_mip = -1;
    int posted_at_mipsol = -1;
    double obj_at_mip = 0.0, obj_at_mipsol = 0.0;
    std::vector<std::vector<double>> reported;
    ActFn fn = [&](KSMmodel *, void *cb, int where) {
        if (where == CB_WHERE_MIP && posted_at_mip == -1)
            posted_at_mip = KSMcbsolution(cb, poor.data(), &obj_at_mip);
        if (where != CB_WHERE_MIPSOL) return 0;
        std::vector<double> sol(kCols, 0.0);
        EXPECT_EQ(KSMcbget(cb, where, CB_MIPSOL_SOL, sol.data()), 0);
        reported.push_back(sol);
        if (sol == poor && posted_at_mipsol == -1)
            posted_at_mipsol = KSMcbsolution(cb, kBest.data(), &obj_at_mipsol);
        return 0;
    };
    ASSERT_NO_FATAL_FAILURE(optimize_with(&fn, (1 << CB_WHERE_MIP) | (1 << CB_WHERE_MIPSOL)));
    EXPECT_EQ(posted_at_mip, 0);
    EXPECT_EQ(obj_at_mip, kNoValue);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), poor);
    EXPECT_EQ(posted_at_mipsol, 0);
    EXPECT_EQ(obj_at_mipsol, kNoValue);
    expect_knapsack_optimum();
    EXPECT_EQ(x(), kBest);
}

// Many solutions posted in one call (past the first capacity of the list)
// are all kept for the next node: the last one, the optimum, still reaches
// the search and becomes the incumbent.
TEST_F(MipCallbackActions, ManyPostedSolutionsAllReachTheNextNode) {
    ASSERT_NO_FATAL_FAILURE(build_knapsack());
    int failures = 0;
    bool posted = false;
    ActFn fn = [&](KSMmodel *, void *cb, int where) {
        if (where != CB_WHERE_MIP || posted) return 0;
        posted = true;
        for (int k = 0; k < 40; k++) {
            // Poor points, each marked by its own y.
            const std::vector<double> poor = {1.0, 0.0, 0.0, 0.0, 0.125 * k};
            if (KSMcbsolution(cb, poor.data(), nullptr) != 0) failures++;
        }
        if (KSMcbsolution(cb, kBest.data(), nullptr) != 0) failures++;
        return 0;
    };
    ASSERT_NO_FATAL_FAILURE(optimize_with(&fn, 1 << CB_WHERE_MIP));
    EXPECT_TRUE(posted);
    EXPECT_EQ(failures, 0);
    expect_knapsack_optimum();
    EXPECT_EQ(x(), kBest);
}

// Submitted at MIPNODE: a complete feasible vector better than the
// incumbent comes back with its objective and becomes the incumbent; one
// that violates the row is dropped (objective 1e101); the values of a
// partial one (1e101 entries) and those that do not fit their variable
// are chosen by the completion, which returns the optimum here, or drops
// the point when the given values leave no feasible completion.
TEST_F(MipCallbackActions, SolutionSubmittedAtMipnodeComesBackWithItsObjective) {
    // kCompleted: the values that do not fit their variable (fractional,
    // outside the bounds) are chosen by the completion like missing ones,
    // and the completed point is the optimum in x.
    enum Expect { kTaken, kCompleted, kDropped };
    struct Case {
        const char *name;
        std::vector<double> given;
        Expect expect;
    };
    const std::vector<Case> cases = {
        {"CompleteAndFeasible", kBest, kTaken},
        {"ViolatesTheRow", {1.0, 1.0, 1.0, 1.0, kMark}, kDropped},
        {"Fractional", {0.0, 1.0, 1.0, 0.5, kMark}, kTaken},
        {"OutsideItsBounds", {0.0, 1.0, 1.0, 1.0, 11.0}, kCompleted},
        // The completion chooses x2 and x3, and only the optimum fits.
        {"Partial", {0.0, 1.0, kNoValue, kNoValue, kMark}, kTaken},
        {"PartialWithoutAFeasibleCompletion", {1.0, 1.0, 1.0, kNoValue, kMark}, kDropped},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build_knapsack());
        // Without cuts: the work the root's separators spend moves the
        // search's path, and an optimum of the same objective found on the
        // way first would stay the incumbent.
        ASSERT_EQ(KSMsetintparam(menv(), "Cuts", 0), 0);
        int code = -1;
        double obj = 0.0;
        ActFn fn = [&](KSMmodel *, void *cb, int where) {
            if (where == CB_WHERE_MIPNODE && code == -1)
                code = KSMcbsolution(cb, c.given.data(), &obj);
            return 0;
        };
        ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
        ASSERT_EQ(code, 0);
        expect_knapsack_optimum();
        switch (c.expect) {
            case kTaken:
                EXPECT_NEAR(obj, kOptimum, 1e-9);
                EXPECT_EQ(x(), kBest);
                break;
            case kCompleted: {
                EXPECT_NEAR(obj, kOptimum, 1e-9);
                const std::vector<double> v = x();
                for (int j = 0; j < 4; j++) EXPECT_EQ(v[size_t(j)], kBest[size_t(j)]) << j;
                break;
            }
            case kDropped:
                EXPECT_EQ(obj, kNoValue);
                EXPECT_NE(x()[4], c.given[4]);
                break;
        }
    }
}

// max x0 + x1 + x2 s.t. 2 x0 + 2 x1 + 2 x2 <= 3, binary: the user cut
// x0 + x1 + x2 <= 1 is valid and gives the optimum 1 (as a cut parallel to
// the objective it bounds the search).  Presolve settles the model by
// itself; without it the root relaxation (1.5) reaches the MIPNODE point.
TEST_F(MipCallbackActions, UserCutWithPreCrushReachesTheSearch) {
    for (int presolve : {-1, 0}) {
        SCOPED_TRACE(presolve);
        KSMfreemodel(model);
        model = nullptr;
        const double obj[3] = {1.0, 1.0, 1.0};
        const char types[3] = {'B', 'B', 'B'};
        ASSERT_EQ(KSMnewmodel(env, &model, "triple", 3, obj, nullptr, nullptr, types, nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        const int ind[3] = {0, 1, 2};
        const double two[3] = {2.0, 2.0, 2.0};
        const double one[3] = {1.0, 1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 3, ind, two, '<', 3.0, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "PreCrush", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "Presolve", presolve), 0);
        ASSERT_EQ(KSMsetdblparam(menv(), "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        std::string log;
        capture_model_log(model, &log);
        std::vector<int> codes;
        ActFn fn = [&](KSMmodel *, void *cb, int where) {
            if (where == CB_WHERE_MIPNODE) codes.push_back(KSMcbcut(cb, 3, ind, one, '<', 1.0));
            return 0;
        };
        ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), 1.0, 1e-6);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
        if (presolve == 0) {
            ASSERT_FALSE(codes.empty());
        }
        for (int rc : codes) EXPECT_EQ(rc, 0);
        EXPECT_EQ(log.find("Warning: Cut ignored"), std::string::npos);
    }
}

// On the knapsack (Cuts 0, so that only the host's cut acts) the cover
// x0 + x1 + x2 <= 2, which the root relaxation violates, is put to work
// at once: every later node relaxation respects it.
TEST_F(MipCallbackActions, UserCutEntersTheRelaxation) {
    ASSERT_NO_FATAL_FAILURE(build_knapsack());
    ASSERT_EQ(KSMsetintparam(menv(), "Cuts", 0), 0);
    const int cover[3] = {0, 1, 2};
    const double ones[3] = {1.0, 1.0, 1.0};
    int code = -1;
    double first_violation = 0.0;
    std::vector<double> later_sums;
    ActFn fn = [&](KSMmodel *, void *cb, int where) {
        if (where != CB_WHERE_MIPNODE) return 0;
        int status = 0;
        EXPECT_EQ(KSMcbget(cb, where, CB_MIPNODE_STATUS, &status), 0);
        if (status != KSM_OPTIMAL) return 0;
        std::vector<double> rel(kCols, 0.0);
        EXPECT_EQ(KSMcbget(cb, where, CB_MIPNODE_REL, rel.data()), 0);
        const double sum = rel[0] + rel[1] + rel[2];
        if (code == -1) {
            first_violation = sum - 2.0;
            code = KSMcbcut(cb, 3, cover, ones, '<', 2.0);
        } else {
            later_sums.push_back(sum);
        }
        return 0;
    };
    ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
    EXPECT_EQ(code, 0);
    EXPECT_GT(first_violation, 0.1);
    EXPECT_FALSE(later_sums.empty());
    for (double sum : later_sums) EXPECT_LE(sum, 2.0 + 1e-6);
    expect_knapsack_optimum();
}

// Presolve merges parallel columns under PreCrush 0, and a cut over one of
// them alone cannot be stated in the presolved model: two such cuts at one
// MIPNODE call both return 0 and the warning is printed once.  With
// PreCrush 1 every cut can be stated and the warning never appears.
TEST_F(MipCallbackActions, CutsThatCannotBeCrushedWarnOnce) {
    for (int precrush : {0, 1}) {
        SCOPED_TRACE(precrush);
        KSMfreemodel(model);
        model = nullptr;
        // min x0 + x1 + x2 over integers in [0, 10] with 3 x0 + 3 x1 + 5 x2
        // >= 19 and 5 x0 + 5 x1 + 3 x2 >= 19: x0 and x1 are parallel; the
        // optimum is 5.
        const double obj[3] = {1.0, 1.0, 1.0};
        const double ub[3] = {10.0, 10.0, 10.0};
        const char types[3] = {'I', 'I', 'I'};
        ASSERT_EQ(KSMnewmodel(env, &model, "parallel", 3, obj, nullptr, ub, types, nullptr), 0);
        const int all[3] = {0, 1, 2};
        const double a[3] = {3.0, 3.0, 5.0};
        const double b[3] = {5.0, 5.0, 3.0};
        ASSERT_EQ(KSMaddconstr(model, 3, all, a, '>', 19.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 3, all, b, '>', 19.0, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "PreCrush", precrush), 0);
        ASSERT_EQ(KSMsetdblparam(menv(), "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        std::string log;
        capture_model_log(model, &log);
        std::vector<int> codes;
        // Valid cuts over x1 without x0: x1 <= 10 and x1 + x2 <= 20.
        const int only1[1] = {1};
        const int with2[2] = {1, 2};
        const double ones[2] = {1.0, 1.0};
        ActFn fn = [&](KSMmodel *, void *cb, int where) {
            if (where != CB_WHERE_MIPNODE || !codes.empty()) return 0;
            codes.push_back(KSMcbcut(cb, 1, only1, ones, '<', 10.0));
            codes.push_back(KSMcbcut(cb, 2, with2, ones, '<', 20.0));
            return 0;
        };
        ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
        ASSERT_EQ(codes.size(), 2u) << log;
        EXPECT_EQ(codes[0], 0);
        EXPECT_EQ(codes[1], 0);
        EXPECT_EQ(count_of(log, "Warning: Cut ignored, set PreCrush parameter to guarantee that "
                                "a cut can be applied to the presolved model!\n"),
                  precrush == 0 ? 1 : 0);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), 5.0, 1e-6 * 5.0);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
    }
}

// The sum of the point's first n values.
double point_sum(void *cbdata, int where, int n) {
    std::vector<double> sol(n, 0.0);
    if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, sol.data()) != 0) return -1.0;
    double s = 0.0;
    for (double v : sol) s += v;
    return s;
}

// max sum x over binaries without rows; every solution with a positive
// sum gets the lazy constraint sum 3 x <= 2, so only x = 0 is left.
TEST_F(MipCallbackActions, LazyConstraintsRejectEverySolutionTheyCut) {
    for (int n : {11, 5}) {
        SCOPED_TRACE(n);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build_plain_binaries(n, -1));
        ASSERT_EQ(KSMsetintparam(menv(), "LazyConstraints", 1), 0);
        std::string log;
        capture_model_log(model, &log);
        std::vector<int> ind(n);
        for (int j = 0; j < n; j++) ind[j] = j;
        const std::vector<double> three(n, 3.0);
        int posted = 0;
        ActFn fn = [&](KSMmodel *, void *cb, int where) {
            if (where != CB_WHERE_MIPSOL || point_sum(cb, where, n) <= 0.5) return 0;
            posted++;
            return KSMcblazy(cb, n, ind.data(), three.data(), '<', 2.0);
        };
        ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
        EXPECT_GE(posted, 1);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), 0.0, 1e-9);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
        for (double v : x()) EXPECT_NEAR(v, 0.0, 1e-9);
        const size_t at = log.find("  Lazy constraints: ");
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_GE(std::atoi(log.c_str() + at + 20), 1);
    }
}

// min x0 + x1 over two binaries: the first solution (0, 0) gets
// x0 + x1 <= 1 and x0 + x1 = 1, and the optimum becomes 1.
TEST_F(MipCallbackActions, TwoLazyConstraintsAtTheFirstSolution) {
    ASSERT_NO_FATAL_FAILURE(build_plain_binaries(2, 1));
    ASSERT_EQ(KSMsetintparam(menv(), "LazyConstraints", 1), 0);
    // The rows go to the search at its first solution: a lazy row posted
    // before any search exists only rejects that point, so the heuristics
    // before presolve stay off.
    ASSERT_EQ(KSMsetintparam(menv(), "KEST_PAR_PREPREHEUR", 0), 0);
    const int ind[2] = {0, 1};
    const double one[2] = {1.0, 1.0};
    std::vector<double> first;
    std::vector<int> codes;
    ActFn fn = [&](KSMmodel *, void *cb, int where) {
        if (where != CB_WHERE_MIPSOL || !first.empty()) return 0;
        first.assign(2, -1.0);
        EXPECT_EQ(KSMcbget(cb, where, CB_MIPSOL_SOL, first.data()), 0);
        codes.push_back(KSMcblazy(cb, 2, ind, one, '<', 1.0));
        codes.push_back(KSMcblazy(cb, 2, ind, one, '=', 1.0));
        return 0;
    };
    ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NEAR(objval(), 1.0, 1e-9);
    const std::vector<double> v = x();
    EXPECT_NEAR(v[0] + v[1], 1.0, 1e-9);
}

// Rows of a model held back and given as lazy constraints at every MIPSOL
// call that violates them.
struct HeldRows {
    std::vector<int> beg, ind;
    std::vector<double> val, rhs;
    std::vector<char> sense;
    int posted = 0;
    int errors = 0;

    int count() const { return static_cast<int>(rhs.size()); }
};

// At MIPSOL the new solution is read, at MIPNODE the node's relaxation
// point once it was solved to optimality, or its unbounded ray: a held row
// is posted when the point violates it, or when the ray moves its activity
// to the wrong side (by more than 1e-9 of its largest coefficient, the ray
// scaled to a largest entry of 1).
int post_violated_rows(HeldRows *held, void *cb, int where, int n) {
    std::vector<double> sol(n, 0.0);
    int node_status = KSM_OPTIMAL;
    if (where == CB_WHERE_MIPNODE) {
        if (KSMcbget(cb, where, CB_MIPNODE_STATUS, &node_status) != 0) {
            held->errors++;
            return 0;
        }
        if (node_status != KSM_OPTIMAL && node_status != KSM_UNBOUNDED) return 0;
    }
    const int what = where == CB_WHERE_MIPNODE ? CB_MIPNODE_REL : CB_MIPSOL_SOL;
    if (KSMcbget(cb, where, what, sol.data()) != 0) {
        held->errors++;
        return 0;
    }
    const bool ray = node_status == KSM_UNBOUNDED;
    if (ray) {
        double largest = 0.0;
        for (double v : sol) largest = std::max(largest, std::fabs(v));
        if (!(largest > 0.0)) return 0;
        for (double &v : sol) v /= largest;
    }
    for (int i = 0; i < held->count(); i++) {
        double activity = 0.0, coefficient = 0.0;
        for (int k = held->beg[i]; k < held->beg[i + 1]; k++) {
            activity += held->val[k] * sol[held->ind[k]];
            coefficient = std::max(coefficient, std::fabs(held->val[k]));
        }
        const double side = ray ? 0.0 : held->rhs[i];
        const double tol = ray ? 1e-9 * coefficient : 1e-6 * std::max(1.0, std::fabs(side));
        const bool violated = held->sense[i] == '<'   ? activity > side + tol
                              : held->sense[i] == '>' ? activity < side - tol
                                                      : std::fabs(activity - side) > tol;
        if (!violated) continue;
        const int len = held->beg[i + 1] - held->beg[i];
        const int rc = KSMcblazy(cb, len, held->ind.data() + held->beg[i],
                                 held->val.data() + held->beg[i], held->sense[i], held->rhs[i]);
        if (rc != 0) return rc;
        held->posted++;
    }
    return 0;
}

// Takes the rows 0, step, 2 step, ... out of model into *held.
void hold_back_rows(KSMmodel *model, HeldRows *held, int step = 2) {
    int m = 0, nnz = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    ASSERT_EQ(KSMgetconstrs(model, &nnz, nullptr, nullptr, nullptr, 0, m), 0);
    std::vector<int> beg(m + 1), ind(std::max(nnz, 1));
    std::vector<double> val(std::max(nnz, 1)), rhs(m);
    std::vector<char> sense(m);
    ASSERT_EQ(KSMgetconstrs(model, &nnz, beg.data(), ind.data(), val.data(), 0, m), 0);
    beg[m] = nnz;
    ASSERT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
    ASSERT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
    std::vector<int> gone;
    held->beg.push_back(0);
    for (int i = 0; i < m; i += step) {
        gone.push_back(i);
        for (int k = beg[i]; k < beg[i + 1]; k++) {
            held->ind.push_back(ind[k]);
            held->val.push_back(val[k]);
        }
        held->beg.push_back(static_cast<int>(held->ind.size()));
        held->rhs.push_back(rhs[i]);
        held->sense.push_back(sense[i]);
    }
    ASSERT_EQ(KSMdelconstrs(model, static_cast<int>(gone.size()), gone.data()), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
}

class MipLazyMiplib : public MipCallbackActions, public ::testing::WithParamInterface<const char *> {
  protected:
    MipLazyMiplib() : MipCallbackActions() {}
};

// With half of its rows given back only as lazy constraints, a MIPLIB model
// still reaches its optimum, the point satisfies every original row, and
// two runs with Threads 8 repeat their figures.
TEST_P(MipLazyMiplib, HeldBackRowsAsLazyConstraints) {
    const std::string name = GetParam();
    const std::string path = (miplib_folder() / (name + ".mps.gz")).string();
    const double optimum = miplib_optimum(miplib_folder(), name);
    ASSERT_FALSE(std::isnan(optimum));
    MipRunFigures runs[2];
    for (MipRunFigures &f : runs) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &model), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMsetintparam(menv(), "Threads", 8), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "LazyConstraints", 1), 0);
        HeldRows held;
        ASSERT_NO_FATAL_FAILURE(hold_back_rows(model, &held));
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        ActFn fn = [&](KSMmodel *, void *cb, int where) {
            return where == CB_WHERE_MIPSOL ? post_violated_rows(&held, cb, where, n) : 0;
        };
        ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        EXPECT_EQ(held.errors, 0);
        EXPECT_GT(held.posted, 0);
        EXPECT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_NEAR(f.obj_val, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
        EXPECT_LE(f.obj_bound, f.obj_val + 1e-6 * std::max(1.0, std::fabs(f.obj_val)));
        // The point against the model as read, every row back in place.
        const std::vector<double> point = x();
        KSMmodel *full = nullptr;
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &full), 0);
        MipPointViolations v;
        EXPECT_EQ(mip_point_violations(full, point, &v), 0);
        EXPECT_LE(v.bound, 1e-6);
        EXPECT_LE(v.row, 1e-6);
        EXPECT_LE(v.integrality, 1e-5);
        KSMfreemodel(full);
    }
    expect_same_run(runs[0], runs[1]);
}

INSTANTIATE_TEST_SUITE_P(Models, MipLazyMiplib, ::testing::Values("p0033", "lseu", "stein27"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// Every k-th row of a model (from the first) held back as lazy
// constraints: given by a callback at MIPSOL, by one at MIPSOL and MIPNODE
// (where it also reads the ray of an unbounded relaxation), or marked
// through the Lazy attribute.  Without those rows the relaxation may be
// unbounded (the first row of misc03 alone bounds its free objective
// column), yet the model with them has an optimum: the run must end
// optimal at it, with a point feasible in the whole model.
enum class LazyWay { AtSolutions, AtSolutionsAndNodes, Attribute };

const char *lazy_way_name(LazyWay way) {
    return way == LazyWay::AtSolutions           ? "mipsol"
           : way == LazyWay::AtSolutionsAndNodes ? "mipnode"
                                                 : "attribute";
}

class MipHeldBackRows : public MipCallbackActions {
  protected:
    // Holds every step-th row back the given way and optimizes.
    void solve_held_back(int step, LazyWay way) {
        int n = 0, m = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
        if (way == LazyWay::Attribute) {
            for (int i = 0; i < m; i += step)
                ASSERT_EQ(KSMsetintattrelement(model, "Lazy", i, 1), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << env_message(model);
            return;
        }
        ASSERT_EQ(KSMsetintparam(menv(), "LazyConstraints", 1), 0);
        ASSERT_NO_FATAL_FAILURE(hold_back_rows(model, &held, step));
        const bool at_nodes = way == LazyWay::AtSolutionsAndNodes;
        ActFn fn = [this, at_nodes, n](KSMmodel *, void *cb, int where) {
            const bool post = where == CB_WHERE_MIPSOL || (at_nodes && where == CB_WHERE_MIPNODE);
            return post ? post_violated_rows(&held, cb, where, n) : 0;
        };
        ASSERT_NO_FATAL_FAILURE(optimize_with(&fn));
        EXPECT_EQ(held.errors, 0);
    }

    // Optimal at the optimum, the bound within the gap below it, and the
    // point feasible in full (the model as built, every row in place).
    void expect_optimum_of(KSMmodel *full, double optimum) {
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        ASSERT_EQ(f.status, KSM_OPTIMAL);
        const double tol = 1e-6 * std::max(1.0, std::fabs(optimum));
        EXPECT_NEAR(f.obj_val, optimum, tol);
        EXPECT_LE(f.obj_bound, f.obj_val + tol);
        EXPECT_GE(f.obj_bound, f.obj_val - std::max(tol, 1e-4 * std::fabs(f.obj_val)));
        MipPointViolations v;
        EXPECT_EQ(mip_point_violations(full, x(), &v), 0);
        EXPECT_LE(v.bound, 1e-6);
        EXPECT_LE(v.row, 1e-6);
        EXPECT_LE(v.integrality, 1e-5);
    }

    HeldRows held;
};

struct HeldBackCase {
    const char *model;
    int step;
    LazyWay way;
    int threads;
};

std::string held_back_name(const HeldBackCase &c) {
    return std::string(c.model) + "_every" + std::to_string(c.step) + "_" +
           lazy_way_name(c.way) + "_threads" + std::to_string(c.threads);
}

void PrintTo(const HeldBackCase &c, std::ostream *os) { *os << held_back_name(c); }

class MipHeldBackMiplib : public MipHeldBackRows,
                          public ::testing::WithParamInterface<HeldBackCase> {};

// On more than one thread a second run repeats the figures of the first.
TEST_P(MipHeldBackMiplib, EndsOptimalInTheWholeModel) {
    const HeldBackCase &c = GetParam();
    const std::string path = (miplib_folder() / (std::string(c.model) + ".mps.gz")).string();
    const double optimum = miplib_optimum(miplib_folder(), c.model);
    ASSERT_FALSE(std::isnan(optimum)) << c.model;
    MipRunFigures runs[2];
    const int run_count = c.threads > 1 ? 2 : 1;
    for (int r = 0; r < run_count; r++) {
        KSMfreemodel(model);
        model = nullptr;
        held = HeldRows{};
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &model), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMsetintparam(menv(), "Threads", c.threads), 0);
        ASSERT_NO_FATAL_FAILURE(solve_held_back(c.step, c.way));
        KSMmodel *full = nullptr;
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &full), 0);
        expect_optimum_of(full, optimum);
        KSMfreemodel(full);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &runs[r]));
    }
    if (run_count == 2) expect_same_run(runs[0], runs[1]);
}

// Sanitizer builds, many times slower, hold rows of stein27 back only.
std::vector<HeldBackCase> held_back_cases() {
    std::vector<HeldBackCase> cases;
    const std::vector<const char *> names =
        SANITIZER_BUILD ? std::vector<const char *>{"stein27"}
                        : std::vector<const char *>{"misc03", "p0201", "stein27"};
    for (const char *name : names)
        for (int step : {2, 3})
            for (LazyWay way :
                 {LazyWay::AtSolutions, LazyWay::AtSolutionsAndNodes, LazyWay::Attribute})
                for (int threads : {1, 4}) cases.push_back({name, step, way, threads});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, MipHeldBackMiplib, ::testing::ValuesIn(held_back_cases()),
                         [](const ::testing::TestParamInfo<HeldBackCase> &info) {
                             return held_back_name(info.param);
                         });

// min c y + x0 + x1 over free y and z and binaries x0, x1 with the rows
// y - z >= 0 (the first, held back), 2 z - y >= 0 and x0 + x1 >= 1.  The
// two rows together give y >= z >= y / 2, so y >= 0: with c = 1 the
// optimum is 1 (y = z = 0 and one x at 1), with c = -1 the MIP is
// unbounded along y = z rising.  No single row bounds y or z, and
// without the first row the relaxation of c = 1 is unbounded along
// y = 2 z falling, from every integer-feasible point; the search holds
// such a point early.  A callback at MIPSOL alone never sees the ray, so
// it is left out: the ways here are the Lazy attribute (with presolve on
// and off: presolve sees the row and may settle the model) and a callback
// that also reads the ray at MIPNODE.
void build_chained_free_columns(KSMenv *env, KSMmodel **model, double y_cost) {
    const double obj[4] = {y_cost, 0.0, 1.0, 1.0};
    const double lb[4] = {-1e100, -1e100, 0.0, 0.0};
    const double ub[4] = {1e100, 1e100, 1.0, 1.0};
    const char types[4] = {'C', 'C', 'B', 'B'};
    ASSERT_EQ(KSMnewmodel(env, model, "chained", 4, obj, lb, ub, types, nullptr), 0);
    const int yz[2] = {0, 1}, xs[2] = {2, 3};
    const double first[2] = {1.0, -1.0}, second[2] = {-1.0, 2.0}, ones[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(*model, 2, yz, first, '>', 0.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(*model, 2, yz, second, '>', 0.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(*model, 2, xs, ones, '>', 1.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(*model), 0);
}

struct ChainedCase {
    LazyWay way;
    int presolve;
    int threads;
    double y_cost;
};

// Bounded, the run ends optimal at 1 with a point feasible in full;
// unbounded, it ends unbounded with a point feasible in full.  On more
// than one thread a second run repeats the figures of the first.
TEST_F(MipHeldBackRows, LazyRowAloneBoundsTheRelaxation) {
    const ChainedCase cases[] = {
        {LazyWay::Attribute, -1, 1, 1.0},          {LazyWay::Attribute, 0, 1, 1.0},
        {LazyWay::Attribute, 0, 4, 1.0},           {LazyWay::AtSolutionsAndNodes, -1, 1, 1.0},
        {LazyWay::AtSolutionsAndNodes, 0, 1, 1.0}, {LazyWay::AtSolutionsAndNodes, 0, 4, 1.0},
        {LazyWay::Attribute, 0, 1, -1.0},          {LazyWay::Attribute, 0, 4, -1.0},
        {LazyWay::AtSolutionsAndNodes, -1, 1, -1.0},
        {LazyWay::AtSolutionsAndNodes, 0, 1, -1.0}, {LazyWay::AtSolutionsAndNodes, 0, 4, -1.0},
    };
    for (const ChainedCase &c : cases) {
        SCOPED_TRACE(std::string(lazy_way_name(c.way)) + ", presolve " +
                     std::to_string(c.presolve) + ", threads " + std::to_string(c.threads) +
                     ", cost of y " + std::to_string(c.y_cost));
        MipRunFigures runs[2];
        const int run_count = c.threads > 1 ? 2 : 1;
        for (int r = 0; r < run_count; r++) {
            KSMfreemodel(model);
            model = nullptr;
            held = HeldRows{};
            ASSERT_NO_FATAL_FAILURE(build_chained_free_columns(env, &model, c.y_cost));
            ASSERT_EQ(KSMsetintparam(menv(), "Presolve", c.presolve), 0);
            ASSERT_EQ(KSMsetintparam(menv(), "Threads", c.threads), 0);
            ASSERT_NO_FATAL_FAILURE(solve_held_back(3, c.way));
            KSMmodel *full = nullptr;
            ASSERT_NO_FATAL_FAILURE(build_chained_free_columns(env, &full, c.y_cost));
            if (c.y_cost > 0.0) {
                expect_optimum_of(full, 1.0);
            } else {
                int sol_count = 0;
                ASSERT_EQ(KSMgetintattr(model, "SolCount", &sol_count), 0);
                EXPECT_EQ(status(), KSM_UNBOUNDED);
                EXPECT_GE(sol_count, 1);
                MipPointViolations v;
                if (sol_count >= 1) {
                    EXPECT_EQ(mip_point_violations(full, x(), &v), 0);
                }
                EXPECT_LE(v.bound, 1e-6);
                EXPECT_LE(v.row, 1e-6);
                EXPECT_LE(v.integrality, 1e-5);
            }
            KSMfreemodel(full);
            ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &runs[r]));
        }
        if (run_count == 2) expect_same_run(runs[0], runs[1]);
    }
}

}  // namespace
