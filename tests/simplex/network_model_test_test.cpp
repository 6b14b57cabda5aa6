// The network simplex's test of a model's data: each answer on a small
// model that fails exactly that check (or passes them all).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "simplex/network_model_test.h"
#include "test_env.h"

namespace {

// Runs network_model_test on small three-column models and compares its answer with the one
// expected. A table pairs a label with a result code; the test body starts from one valid network,
// uses the label to pick a single edit, loads the model and checks it. Labels are matched by text,
// so one that fits no branch tests the unedited network, which is how "network" gets its accepted
// answer.
struct NetworkCase {
    const char *what;
    int result;
};

class NetworkModelTest : public QuietEnvTest, public ::testing::WithParamInterface<NetworkCase> {};

// Three nodes, arcs 0 -> 1, 1 -> 2, 0 -> 2, supply 2 at node 0, demand 2
// at node 2; each case changes one thing.
TEST_P(NetworkModelTest, AnswersTheFirstCheckThatFails) {
    const std::string what = GetParam().what;
    std::vector<double> obj = {1, 1, 3}, lb = {0, 0, 0}, ub = {5, 5, 5};
    std::vector<double> rhs = {2, 0, -2};
    std::vector<char> sense = {'=', '=', '='};
    // Column j owns the entries from beg[j] to beg[j] + len[j] - 1; column 2 has +1 in row 0 and
    // -1 in row 2, so here the tail row holds +1 and a supply is positive.
    std::vector<int> beg = {0, 2, 4}, len = {2, 2, 2}, ind = {0, 1, 1, 2, 0, 2};
    std::vector<double> val = {1, -1, 1, -1, 1, -1};
    if (what == "not two entries") {
        // Entry 5 stays in the arrays but falls outside column 2, leaving it only the +1 in row 0.
        len[2] = 1;
    } else if (what == "inequality row") {
        sense[1] = '<';
    } else if (what == "free below") {
        lb[1] = -1e30;
    } else if (what == "not an arc") {
        val[5] = -2;
    } else if (what == "unbalanced") {
        // The right-hand sides now sum to 2 + 0 - 1 = 1.
        rhs[2] = -1;
    } else if (what == "no supply") {
        // All zeros still sum to zero, so the balance holds and only the supply is gone.
        rhs = {0, 0, 0};
    } else if (what == "lower bounds") {
        lb[0] = 1;
    } else if (what == "no rows") {
        rhs.clear();
        sense.clear();
        // Empty columns keep the row indices in ind from being used once no rows exist.
        len = {0, 0, 0};
    }
    // Taken after the edits, so "no rows" loads with m = 0.
    const int m = int(rhs.size());
    ASSERT_EQ(KSMloadmodel(env, &model, "net", 3, m, 1, 0.0, obj.data(), sense.data(), rhs.data(),
                           beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(),
                           nullptr, nullptr, nullptr),
              0)
        << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(network_model_test(model), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkModelTest,
    ::testing::Values(NetworkCase{"network", NETWORK_TEST_ACCEPTED},
                      NetworkCase{"lower bounds", NETWORK_TEST_LOWER_BOUNDS},
                      NetworkCase{"unbalanced", NETWORK_TEST_UNBALANCED},
                      NetworkCase{"inequality row", NETWORK_TEST_NOT_EQUALITY},
                      NetworkCase{"free below", NETWORK_TEST_FREE_BELOW},
                      NetworkCase{"not two entries", NETWORK_TEST_NOT_TWO_ENTRIES},
                      NetworkCase{"not an arc", NETWORK_TEST_NOT_ARC},
                      NetworkCase{"no supply", NETWORK_TEST_NO_SUPPLY},
                      NetworkCase{"no rows", NETWORK_TEST_SIZE}),
    [](const ::testing::TestParamInfo<NetworkCase> &info) {
        std::string name;
        // GoogleTest parameter names may not contain spaces: "not an arc" becomes "notanarc".
        for (const char *p = info.param.what; *p != '\0'; p++)
            if (*p != ' ') name += *p;
        return name;
    });

}  // namespace
