// The user callback at the end of the root processing: the last MIP call
// of a processed root starts the remote work sync afresh (its mark reads
// "none yet"), and the MIP calls read the root relaxation's iteration
// count as it grows with the root's solves.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/search/root_driver.h"
#include "model/callbacks.h"
#include "root_fixture.h"
#include "test_env.h"

namespace {

// The context's work-sync mark and the root value at each MIP call.
struct MipCalls {
    std::vector<double> work_marks;
    std::vector<double> root_values;
};

int record_mip_call(Model *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_MIP) return 0;
    auto *calls = static_cast<MipCalls *>(usrdata);
    calls->work_marks.push_back(static_cast<CallbackContext *>(cbdata)->remote_work_mark);
    double value = -1.0;
    EXPECT_EQ(KSMcbget(cbdata, where, CB_MIP_ROOT_VALUE, &value), 0);
    calls->root_values.push_back(value);
    return 0;
}

class RootCallbacks : public QuietEnvTest {
  protected:
    RootCallbacks() : QuietEnvTest(1) {}
};

TEST_F(RootCallbacks, TheLastRootCallStartsTheWorkSyncAfresh) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    MipCalls calls;
    ASSERT_EQ(install_callback(rs.search_env(), rs.model(), record_mip_call, nullptr, &calls, 0,
                               CB_WHERE_MASK_ALL),
              0);
    // A mark left by an earlier sync.
    rs.search_env()->callbacks.callback_context->remote_work_mark = 7.0;
    rs.fake.script = {fractional_outcome(-3.0)};
    ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
    ASSERT_EQ(rs.search()->root.root_done, 1);
    ASSERT_GE(calls.work_marks.size(), 2u);
    for (size_t k = 0; k + 1 < calls.work_marks.size(); k++)
        EXPECT_EQ(calls.work_marks[k], 7.0) << k;
    EXPECT_EQ(calls.work_marks.back(), 1e101);

    // The scripted solves count 10 iterations each: 0 before the first,
    // then the root's sum, never falling.
    EXPECT_EQ(calls.root_values.front(), 0.0);
    for (size_t k = 1; k < calls.root_values.size(); k++)
        EXPECT_GE(calls.root_values[k], calls.root_values[k - 1]) << k;
    EXPECT_EQ(calls.root_values.back(), rs.search()->root.root_lp_iterations_total);
    EXPECT_GT(calls.root_values.back(), 0.0);
    ASSERT_EQ(install_callback(rs.search_env(), rs.model(), nullptr, nullptr, nullptr, 0, 0), 0);
}

// A root that asks for a restart leaves the mark alone: the nested search
// makes the last root call.
TEST_F(RootCallbacks, ARestartRequestKeepsTheMark) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    MipCalls calls;
    ASSERT_EQ(install_callback(rs.search_env(), rs.model(), record_mip_call, nullptr, &calls, 0,
                               CB_WHERE_MASK_ALL),
              0);
    rs.search_env()->callbacks.callback_context->remote_work_mark = 7.0;
    // A restart asked for before the root processing (at a level that
    // lets it run to its end).
    rs.search()->restarts.restart_level = 2;
    rs.fake.script = {fractional_outcome(-3.0)};
    ASSERT_EQ(root_node_driver(rs.root(), rs.work()), 0);
    ASSERT_FALSE(calls.work_marks.empty());
    for (double mark : calls.work_marks) EXPECT_EQ(mark, 7.0);
    ASSERT_EQ(install_callback(rs.search_env(), rs.model(), nullptr, nullptr, nullptr, 0, 0), 0);
}

}  // namespace
