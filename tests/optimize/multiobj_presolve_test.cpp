// The initial presolve of a multi-objective optimize: the levels combined
// into one presolve objective or, when they cannot be, presolve without
// dual reductions; the rule for more than ten levels; the conservative
// second presolve after an unbounded verdict of the combined objective;
// the user's start crushed into the presolved model; and the working
// copy's settings back after the presolve on every way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "optimize/multiobj_presolve.h"
#include "optimize/multiobj_test_models.h"
#include "optimize/param_restore_sweep.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using multiobj_test::Objective;
using multiobj_test::set_objectives;

// The log between the initial presolve's banner and the first pass.
std::string initial_presolve_lines(const std::string &log) {
    const size_t at = log.find("Multi-objectives: applying initial presolve...\n");
    if (at == std::string::npos) return "";
    const size_t end = log.find("Multi-objectives: ", at + 1);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class MultiObjInitialPresolve : public QuietEnvTest {
protected:
    MultiObjInitialPresolve() : QuietEnvTest(1) {}

    // Columns in [lo, hi] and no rows.
    void build_free(int n, double lo, double hi, bool integer) {
        ASSERT_EQ(KSMnewmodel(env, &model, "free", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        for (int j = 0; j < n; j++)
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, lo, hi, integer ? 'I' : 'C',
                                nullptr),
                      0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    std::vector<double> x() { return multiobj_test::x_of(model); }

    void param(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }

    void drop_model() {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
    }

    std::string log;
};

// Levels of objectives over three columns in [-2, 7] without rows, the
// first n - 1 of them empty: the last level decides the point.
std::vector<Objective> empty_levels_then(int levels, std::vector<double> last) {
    std::vector<Objective> objs;
    for (int k = 0; k + 1 < levels; k++) objs.push_back(Objective{{0, 0, 0}, levels - k});
    objs.push_back(Objective{std::move(last), 1});
    return objs;
}

// MultiObjPre 2 presolves with the levels combined 1e6 apart, whose dual
// reductions settle every column here ("All rows and columns removed"),
// unless a combined coefficient changes sign against the levels above or
// passes 1e15, or the run has more than ten levels: presolve then keeps
// the dual reductions off and keeps the columns.  Every case ends at the
// lexicographic optimum (7, -2, -2).
TEST_F(MultiObjInitialPresolve, CombinedObjectiveOrPresolveWithoutDualReductions) {
    struct Row {
        const char *name;
        std::vector<Objective> objs;
        bool removed;
    };
    const std::vector<Row> rows = {
        {"an opposite entry that keeps the sign", {Objective{{-1, 0, 1}, 2}, Objective{{3, 1, 0}, 1}}, true},
        {"an opposite entry that changes the sign", {Objective{{-1, 0, 1}, 2}, Objective{{2e6, 1, 0}, 1}}, false},
        {"a combined coefficient past 1e15", {Objective{{-1e10, 0, 1}, 2}, Objective{{0, 1, 0}, 1}}, false},
        {"ten levels", empty_levels_then(10, {-1, 1, 1}), true},
        {"eleven levels", empty_levels_then(11, {-1, 1, 1}), false},
    };
    for (const bool integer : {true, false}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(integer ? "MIP, " : "LP, ") + row.name);
            ASSERT_NO_FATAL_FAILURE(build_free(3, -2, 7, integer));
            ASSERT_NO_FATAL_FAILURE(set_objectives(model, row.objs));
            param("MultiObjPre", 2);
            capture_model_log(model, &log);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            EXPECT_EQ(status(), KSM_OPTIMAL);
            const std::string initial = initial_presolve_lines(log);
            ASSERT_FALSE(initial.empty());
            EXPECT_EQ(initial.find("Presolve: All rows and columns removed\n") != std::string::npos,
                      row.removed)
                << initial;
            const std::vector<double> v = x();
            EXPECT_NEAR(v[0], 7, 1e-6);
            EXPECT_NEAR(v[1], -2, 1e-6);
            EXPECT_NEAR(v[2], -2, 1e-6);
            expect_feasible_incumbent(model);
            drop_model();
        }
    }
}

// min -x, then min -y with y free: the combined objective makes presolve
// find the model unbounded, so it presolves again with no objective and no
// dual reductions, and the first level is solved before the second proves
// the model unbounded.  MultiObjPre 1 is the control.
TEST_F(MultiObjInitialPresolve, UnboundedCombinedObjectiveIsPresolvedAgain) {
    for (const bool integer : {true, false}) {
        for (const int pre : {1, 2}) {
            SCOPED_TRACE(std::string(integer ? "MIP" : "LP") + " pre " + std::to_string(pre));
            ASSERT_EQ(KSMnewmodel(env, &model, "u", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                      0);
            const char type = integer ? 'I' : 'C';
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 10.0, type, nullptr), 0);
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, -KSM_INFINITY, KSM_INFINITY, type,
                                nullptr),
                      0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
            ASSERT_NO_FATAL_FAILURE(
                set_objectives(model, {Objective{{-1, 0}, 2}, Objective{{0, -1}, 1}}));
            param("MultiObjPre", pre);
            capture_model_log(model, &log);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            EXPECT_TRUE(status() == KSM_UNBOUNDED || status() == KSM_INF_OR_UNBD) << status();
            EXPECT_NE(log.find("Multi-objectives: optimize objective 2 "), std::string::npos);
            int count = 0;
            ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
            ASSERT_GE(count, 1);
            EXPECT_NEAR(x()[0], 10, 1e-6);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjNumber", 0), 0);
            double val = 0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjNVal", &val), 0);
            EXPECT_NEAR(val, -10, 1e-6);
            drop_model();
        }
    }
}

// The user's start in the user's variables, crushed into the presolved
// model: the first pass loads it with its level objective, the 2 * 3 of
// the column presolve removed included.
TEST_F(MultiObjInitialPresolve, UserStartIsCrushedIntoThePresolvedModel) {
    ASSERT_EQ(KSMnewmodel(env, &model, "s", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    for (int j = 0; j < 4; j++)
        ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 5.0, 'I', nullptr), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 3.0, 3.0, 'I', nullptr), 0);
    const int ind[5] = {0, 1, 2, 3, 4};
    const double a[5] = {3, 5, 4, 2, 1};
    const double b[5] = {2, 1, 3, 4, 1};
    ASSERT_EQ(KSMaddconstr(model, 5, ind, a, '<', 13.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 5, ind, b, '<', 12.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_NO_FATAL_FAILURE(set_objectives(
        model, {Objective{{-3, -4, -5, -2, 2}, 2}, Objective{{1, 0, -1, 0, 0}, 1}}));
    const double start[5] = {1, 1, 0, 0, 3};
    ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, 5, start), 0);
    param("MultiObjPre", 1);
    param("Presolve", 0);
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    expect_feasible_incumbent(model);
    EXPECT_NE(initial_presolve_lines(log).find("Presolved: 2 rows, 4 columns"), std::string::npos)
        << log;
    const size_t first = log.find("Multi-objectives: optimize objective 1 ");
    ASSERT_NE(first, std::string::npos);
    const size_t second = log.find("Multi-objectives: optimize objective 2 ");
    const std::string pass = log.substr(first, second - first);
    EXPECT_NE(pass.find("Loaded user MIP start"), std::string::npos) << pass;
    EXPECT_NE(pass.find(" with objective -1\n"), std::string::npos) << pass;
}

// ---- Settings of the working copy ----

class MultiObjPresolveSweep : public param_restore::RestoreSweep {};

// Presolve, DualReductions, PreCrush, Cutoff and the limits of the copy's
// environment are back after the initial presolve, whatever it decided
// and on every allocation failure inside it.
TEST_F(MultiObjPresolveSweep, CopySettingsAreBackAfterThePresolve) {
    struct Row {
        bool integer;
        int mode;
        std::vector<Objective> objs;
    };
    const std::vector<Row> rows = {
        {true, 1, {Objective{{-1, 0, 1}, 2}, Objective{{0, 1, 0}, 1}}},
        {true, 2, {Objective{{-1, 0, 1}, 2}, Objective{{0, 1, 0}, 1}}},
        {true, 2, {Objective{{-1, 0, 1}, 2}, Objective{{2e6, 1, 0}, 1}}},
        {false, 1, {Objective{{-1, 0, 1}, 2}, Objective{{0, 1, 0}, 1}}},
        {false, 2, {Objective{{-1, 0, 1}, 2}, Objective{{0, 1, 0}, 1}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.integer ? "MIP" : "LP") + " mode " + std::to_string(row.mode));
        auto once = [&](long budget, long *used) {
            KSMmodel *user = nullptr;
            ASSERT_EQ(KSMnewmodel(env, &user, "c", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
            for (int j = 0; j < 3; j++)
                ASSERT_EQ(KSMaddvar(user, 0, nullptr, nullptr, 0.0, -2.0, 7.0,
                                    row.integer ? 'I' : 'C', nullptr),
                          0);
            const int ind[2] = {0, 1};
            const double val[2] = {1, 1};
            ASSERT_EQ(KSMaddconstr(user, 2, ind, val, '<', 6.0, nullptr), 0);
            ASSERT_EQ(KSMupdatemodel(user), 0);
            ASSERT_NO_FATAL_FAILURE(set_objectives(user, row.objs));
            ModelData *d = user->data;
            const int32_t num_obj = d->num_obj;
            d->num_obj = 0;
            Model *copy = nullptr;
            ASSERT_EQ(copy_model_own_env(user, &copy), 0);
            d->num_obj = num_obj;
            Env *ce = copy->env;
            ce->pv.Presolve = 0;
            ce->pv.PreCrush = 0;
            ce->pv.Cutoff = 50.0;
            ce->pv.TimeLimit = 1e4;
            const param_restore::ParamImage before = param_restore::param_image(ce);
            WorkCounter counter;
            work_counter_init(&counter, 0);
            ::MultiObjPresolve pre{};
            heap.calls = 0;
            heap.budget = budget;
            const int rc = multiobj_initial_presolve(user, copy, 2, row.mode, row.integer ? 1 : 0,
                                                     &counter, &pre);
            multiobj_presolve_free(&pre);
            heap.budget = -1;
            *used = heap.calls;
            EXPECT_TRUE(rc == 0 || rc == KSM_ERROR_OUT_OF_MEMORY) << rc;
            EXPECT_EQ(param_restore::changed_params(ce, before), "");
            model_destroy(&copy);
            KSMfreemodel(user);
        };
        long total = 0;
        ASSERT_NO_FATAL_FAILURE(once(-1, &total));
        for (long budget = 0; budget < total; budget++) {
            SCOPED_TRACE("failing allocation " + std::to_string(budget));
            long used = 0;
            ASSERT_NO_FATAL_FAILURE(once(budget, &used));
        }
    }
}

}  // namespace
