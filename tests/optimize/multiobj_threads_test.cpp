// KSMcbstoponemultiobj from the user callback while a pass of a
// multi-objective optimize runs its search on eight threads: the stop
// reaches the pass's solver threads through its atomic flag, that pass
// ends, the next one runs.  Run under ThreadSanitizer in its build.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "test_env.h"

namespace {

// Both counters are atomic so that a callback made on a solver thread can update them without a
// data race.
struct StopCalls {
    std::atomic<int> passes{0};
    std::atomic<int> stops{0};
};

// Asks for a stop only while no CB_WHERE_MULTIOBJ call has been counted, so the later pass runs
// undisturbed. It returns 0 even when a stop is refused, and stops counts just the accepted
// requests.
int stop_callback(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    auto *calls = static_cast<StopCalls *>(usrdata);
    if (where == CB_WHERE_MULTIOBJ) {
        calls->passes++;
    } else if ((where == CB_WHERE_MIP || where == CB_WHERE_MIPNODE || where == CB_WHERE_MIPSOL) &&
               calls->passes.load() == 0) {
        if (KSMcbstoponemultiobj(model, cbdata, -1) == 0) calls->stops++;
    }
    return 0;
}

TEST(MultiObjThreads, StopFromACallbackDuringAThreadedPass) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 8));
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "stop", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> coef(1, 9), cost(-9, 2);
    const int n = 40, m = 15;
    for (int j = 0; j < n; j++)
        ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 4.0, 'I', nullptr), 0);
    std::vector<int> ind(n);
    std::vector<double> row(n);
    // Coefficients are positive, so x = 0 meets each row. The right-hand side is 0.4 of the
    // coefficient sum, while all variables at their bound 4 would need 4 times it, so the rows
    // bind.
    for (int i = 0; i < m; i++) {
        double sum = 0;
        for (int j = 0; j < n; j++) {
            ind[size_t(j)] = j;
            sum += row[size_t(j)] = coef(rng);
        }
        ASSERT_EQ(KSMaddconstr(model, n, ind.data(), row.data(), '<', sum / 2.5, nullptr), 0);
    }
    ASSERT_EQ(KSMsetintattr(model, "NumObj", 2), 0);
    for (int k = 0; k < 2; k++) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjNumber", k), 0);
        for (int j = 0; j < n; j++) row[size_t(j)] = cost(rng);
        ASSERT_EQ(KSMsetdblattrarray(model, "ObjN", 0, n, row.data()), 0);
        // Priorities 2 and 1 differ, so each objective gets a pass of its own.
        ASSERT_EQ(KSMsetintattr(model, "ObjNPriority", 2 - k), 0);
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
    StopCalls calls;
    ASSERT_EQ(KSMsetcallbackfunc(model, stop_callback, &calls), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    // Several callbacks may ask before the first pass ends, so the number of stops depends on
    // timing and has only a lower limit.
    EXPECT_GE(calls.stops.load(), 1);
    EXPECT_EQ(calls.passes.load(), 2);
    int status = 0, passes = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(KSMgetintattr(model, "NumObjPasses", &passes), 0);
    // The stopped first pass leaves its mark on the final status, although the second pass ran.
    EXPECT_EQ(status, KSM_SUBOPTIMAL);
    EXPECT_EQ(passes, 2);
    expect_feasible_incumbent(model);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
