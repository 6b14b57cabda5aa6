// The barrier's device entry points (none does anything in this build) and
// the per-iteration decision on the iterative normal-equations solve.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "barrier/barrier_device.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier_work_builder.h"
#include "factor_test_env.h"
#include "model/model.h"
#include "runtime/env.h"

namespace {

TEST(BarrierDevice, EveryEntryPointReportsSuccess) {
    factor_test::HookedEnv h;
    BarrierWork w{};
    Env *env = h.env();
    Model *model = h.model();
    const std::vector<std::pair<const char *, std::function<int()>>> entries = {
        {"symbolic step 1", [&] { return barrier_device_symbolic_step1(env, &w); }},
        {"symbolic step 2", [&] { return barrier_device_symbolic_step2(env, &w); }},
        {"symbolic", [&] { return barrier_device_symbolic(model, &w); }},
        {"numeric", [&] { return barrier_device_numeric(model, barrier_test::normal_view(model, &w), nullptr, nullptr); }},
        {"solve", [&] { return barrier_device_solve(model, &w, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"iterative solve",
         [&] { return barrier_device_iterative_solve(model, &w, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"release solver", [] { return barrier_device_release_solver(); }},
        {"release solver entry", [] { return barrier_device_release_solver_entry(); }},
        {"release 1", [&] { return barrier_device_release_1(env, &w); }},
        {"release 2", [&] { return barrier_device_release_2(env, &w); }},
    };
    for (const auto &e : entries) EXPECT_EQ(e.second(), 0) << e.first;
    // A record that claims a device is still freed completely.
    BarrierWork *made = barrier_test::zeroed_work(model);
    ASSERT_NE(made, nullptr);
    // Two arrays of its own, which the release frees with it.
    made->dir[14] = static_cast<double *>(env_calloc(env, 4, sizeof(double)));
    made->dir[15] = static_cast<double *>(env_calloc(env, 4, sizeof(double)));
    ASSERT_NE(made->dir[14], nullptr);
    ASSERT_NE(made->dir[15], nullptr);
    made->dev.gpu = 1;
    const long live = h.live();
    EXPECT_EQ(barrier_work_free(env, made), 0);
    EXPECT_EQ(h.live(), live - 3);
    EXPECT_EQ(barrier_work_free(env, nullptr), 0);
}

struct ModeCase {
    const char *name;
    int32_t param;      // KEST_PAR_BARITERATIVE
    int64_t budget;     // iter_budget before the first call
    double ops;         // the factor's operation count (formation count 0)
    int32_t gpu, cone_vars;
    std::vector<int> on;  // iterative after the call of iteration k = -1, 0, 1, ...
};

class IterativeMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(IterativeMode, FollowsTheParameterAndStaysOffOnceOff) {
    const ModeCase &c = GetParam();
    factor_test::HookedEnv h;
    h.env()->pv.KEST_PAR_BARITERATIVE = c.param;
    BarrierWork w{};
    w.iter_solve.use = -1;  // undecided, as after the set-up
    w.iter_solve.budget = c.budget;
    w.dev.gpu = c.gpu;
    w.cone_vars = c.cone_vars;
    CholeskyFactor f{};
    f.ops = c.ops;
    for (size_t k = 0; k < c.on.size(); k++) {
        w.iter = int32_t(k) - 1;
        EXPECT_EQ(barrier_iterative_mode_update(h.model(), &w, &f), 0);
        EXPECT_EQ(w.iter_solve.use, c.on[k]) << "iteration " << w.iter;
        EXPECT_EQ(w.iter_solve.budget, 0);
    }
}

constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, IterativeMode,
    ::testing::Values(
        // On for iterations 0 to 3 (iter + 2 <= 5), off from 4 on.
        ModeCase{"fixed_count", 5, -1, 0.0, 0, 0, {1, 1, 1, 1, 1, 0, 0, 0}},
        ModeCase{"off", 0, -1, 1e12, 0, 0, {0, 0}},
        // Automatic: e = ops 0.0005 / 1 (no nonzeros) = 50 > 20 stays on;
        // afterwards the budget is 0 and e >= 0 keeps it on.
        ModeCase{"automatic_expensive_factor", -1, -1, 1e5, 0, 0, {1, 1, 1}},
        ModeCase{"automatic_cheap_factor", -1, -1, 1e4, 0, 0, {0, 0}},
        ModeCase{"never_budget", 5, NEVER, 1e5, 0, 0, {0, 0}},
        ModeCase{"other_negative", -2, -1, 1e12, 0, 0, {0}},
        ModeCase{"device_with_cones", 5, -1, 1e5, 1, 3, {0}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
