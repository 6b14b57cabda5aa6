// A callback handle (cbdata) a host keeps after its callback returned: the
// query and every action on it answer 10011 and read nothing of the call
// that is over (its where data and search are gone), also once the model
// and environment that owned the handle are freed.  The sanitizer build
// runs this test to see that nothing released is read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

constexpr int N = 14;

// The last handle of each where point the callback saw.
struct Kept {
    void *at[12] = {};
    int calls[12] = {};
};

int keep_handles(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *kept = static_cast<Kept *>(usrdata);
    if (where < 0 || where >= 12) return 0;
    kept->at[where] = cbdata;
    kept->calls[where]++;
    return 0;
}

// A destination with guard bytes: tells whether anything was written.
struct Probe {
    static constexpr unsigned char FILL = 0x5A;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(sizeof(double) * N, FILL);
    bool untouched() const {
        for (unsigned char b : bytes)
            if (b != FILL) return false;
        return true;
    }
};

struct Query {
    int where;
    int what;
};

// Queries that answer inside a call at their where point.
const Query QUERIES[] = {
    {CB_WHERE_MIPSOL, CB_MIPSOL_SOL},   {CB_WHERE_MIPSOL, CB_MIPSOL_OBJ},
    {CB_WHERE_MIPSOL, CB_MIPSOL_TAG},   {CB_WHERE_MIPNODE, CB_MIPNODE_REL},
    {CB_WHERE_MIPNODE, CB_MIPNODE_NODES}, {CB_WHERE_MIPNODE, CB_MIPNODE_STATUS},
    {CB_WHERE_MIP, CB_MIP_BEST_OBJ},     {CB_WHERE_MIP, CB_MIP_NODE_BOUND},
    {CB_WHERE_MIP, CB_RUNTIME},          {CB_WHERE_MIP, CB_MEM_USED},
};

class CallbackStaleHandleTest : public QuietEnvTest {
public:
    CallbackStaleHandleTest() : QuietEnvTest(1) {}

    // A knapsack of N binaries that needs a search tree: no presolve, cuts
    // or heuristics settle it at the root.
    void load_knapsack() {
        std::vector<double> value(N), weight(N);
        std::vector<int> ind(N);
        std::vector<char> vtype(N, 'B');
        for (int j = 0; j < N; j++) {
            value[j] = 10 + (j * 7) % 11;
            weight[j] = 9 + (j * 5) % 13;
            ind[j] = j;
        }
        ASSERT_EQ(KSMnewmodel(env, &model, "knapsack", N, value.data(), nullptr, nullptr,
                              vtype.data(), nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        ASSERT_EQ(KSMaddconstr(model, N, ind.data(), weight.data(), '<', 61.5, "capacity"), 0);
        KSMenv *menv = KSMgetenv(model);
        for (const char *name : {"Presolve", "Cuts", "Heuristics"}) {
            ASSERT_EQ(KSMsetparam(menv, name, "0"), 0) << name;
        }
        ASSERT_EQ(KSMsetcallbackfunc(model, keep_handles, &kept), 0);
    }

    // Every action on handle h answers 10011 and writes nothing.  The
    // request to end the phase in progress, which the next run clears at
    // its start, is refused once the handle is released.
    void expect_actions_refused(void *h, bool released) {
        for (const Query &q : QUERIES) {
            SCOPED_TRACE(testing::Message() << "where " << q.where << ", what " << q.what);
            Probe probe;
            EXPECT_EQ(KSMcbget(h, q.where, q.what, probe.bytes.data()), KSM_ERROR_CALLBACK);
            EXPECT_TRUE(probe.untouched());
        }
        std::vector<double> point(N, 1.0);
        double objective = 0.0;
        EXPECT_EQ(KSMcbsolution(h, point.data(), &objective), KSM_ERROR_CALLBACK);
        int ind[1] = {0};
        double val[1] = {1.0};
        EXPECT_EQ(KSMcbcut(h, 1, ind, val, '<', 0.0), KSM_ERROR_CALLBACK);
        EXPECT_EQ(KSMcblazy(h, 1, ind, val, '<', 0.0), KSM_ERROR_CALLBACK);
        EXPECT_EQ(KSMcbsetintparam(h, "Cuts", 1), KSM_ERROR_CALLBACK);
        if (released) {
            EXPECT_EQ(KSMcbproceed(h), KSM_ERROR_CALLBACK);
        }
    }

    Kept kept;
};

TEST_F(CallbackStaleHandleTest, HandleKeptAfterTheCallReadsNothing) {
    ASSERT_NO_FATAL_FAILURE(load_knapsack());
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    double nodes = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &nodes), 0);
    ASSERT_GT(nodes, 1.0);
    for (int where : {CB_WHERE_MIP, CB_WHERE_MIPSOL, CB_WHERE_MIPNODE}) {
        SCOPED_TRACE(testing::Message() << "kept at where " << where);
        ASSERT_GT(kept.calls[where], 0);
        ASSERT_NO_FATAL_FAILURE(expect_actions_refused(kept.at[where], false));
    }
    // The model still reads as solved, and a second run calls the host again.
    EXPECT_EQ(status(), KSM_OPTIMAL);
    const int before = kept.calls[CB_WHERE_MIPSOL];
    ASSERT_EQ(KSMreset(model, 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_GT(kept.calls[CB_WHERE_MIPSOL], before);
}

// Once the model and the environment that held the handle are freed, the
// handle names released memory: nothing of it is read.
TEST_F(CallbackStaleHandleTest, HandleOfAFreedEnvironmentReadsNothing) {
    ASSERT_NO_FATAL_FAILURE(load_knapsack());
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    ASSERT_GT(kept.calls[CB_WHERE_MIPSOL], 0);
    void *h = kept.at[CB_WHERE_MIPSOL];
    KSMfreemodel(model);
    model = nullptr;
    KSMfreeenv(env);
    env = nullptr;
    ASSERT_NO_FATAL_FAILURE(expect_actions_refused(h, true));
}

}  // namespace
