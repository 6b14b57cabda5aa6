// The progress queries of a user callback at the MIP, MIPSOL and MIPNODE
// points of a search made by hand: every value comes from the search, in
// the user's objective sense, with the sentinels of a missing incumbent or
// bound; points come back in the user's model.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

constexpr double kNoValue = 1e101;
constexpr int kUserCols = 7;

// What a callback saw: the answer and code of every what code it asked,
// and the point of the array code.
struct Seen {
    std::vector<int> codes;
    int calls = 0;
    std::map<int, int> rc;
    std::map<int, double> value;  // int answers converted
    std::vector<double> point;
    int user_result = 0;          // returned by the callback
    bool log_first = false;       // print a log line before the queries
};

int record_answers(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    auto *seen = static_cast<Seen *>(usrdata);
    if (where != CB_WHERE_MIP && where != CB_WHERE_MIPSOL && where != CB_WHERE_MIPNODE) return 0;
    seen->calls++;
    if (seen->log_first)
        invoke_user_callback(model->env, nullptr, CB_WHERE_MESSAGE,
                             const_cast<char *>("a line\n"), nullptr);
    int n = 0;
    KSMgetintattr(model, "NumVars", &n);
    for (int what : seen->codes) {
        int type = 0;
        int array = 0;
        if (KSMgetcbwhatinfo(cbdata, what, &type, &array) != 0) {
            seen->rc[what] = KSMcbget(cbdata, where, what, &type);
            continue;
        }
        if (array) {
            seen->point.assign(static_cast<size_t>(n), -7.0);
            seen->rc[what] = KSMcbget(cbdata, where, what, seen->point.data());
        } else if (type == 1) {
            int32_t v = -77;
            seen->rc[what] = KSMcbget(cbdata, where, what, &v);
            seen->value[what] = v;
        } else {
            double v = -77.0;
            seen->rc[what] = KSMcbget(cbdata, where, what, &v);
            seen->value[what] = v;
        }
    }
    return seen->user_result;
}

// A node made by hand, solved to a fractional point of cols values, at
// depth 1 of the search.
struct HandNode {
    MipNode node;
    MipNodeRecord record;
    NodeLpData lp;
    std::vector<double> x;

    HandNode(MipSearch *search, double bound, int32_t fractional, int32_t cols = 4)
        : x(static_cast<size_t>(std::max(cols, 1)), 0.0) {
        record.search = search;
        record.state = NODE_FRACTIONAL;
        record.lower_bound = bound;
        record.depth = 1;
        record.lp_data = &lp;
        lp.status = KSM_OPTIMAL;
        lp.fractional_count = fractional;
        lp.x = x.data();
        node.record = &record;
    }
    ~HandNode() { record.lp_data = nullptr; }
    HandNode(const HandNode &) = delete;
    HandNode &operator=(const HandNode &) = delete;
};

class MipCallbackQuery : public QuietEnvTest {
  protected:
    // Stores x with objective obj (minimization form) in the search's pool.
    void store(MipSearch *search, const std::vector<double> &x, double obj) {
        int stored = 0;
        ASSERT_EQ(store_pool_point(search, x, obj, &stored, nullptr), 0);
        ASSERT_EQ(stored, 1);
    }

    // The callback on the environment of the user model, all where codes.
    void arm(KSMmodel *user, Seen *seen) {
        ASSERT_EQ(install_callback(user->env, user, record_answers, nullptr, seen, 0,
                                   CB_WHERE_MASK_ALL),
                  0);
    }
};

// Where 3: the incumbent, bounds, counts and the node at hand from the
// search; the node's level adds the search's depth offset.
TEST_F(MipCallbackQuery, WhereMipAnswersFromTheSearch) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    store(search, {0.0, 1.0, 0.0, 0.0}, -2.0);
    search->nodes.explored_nodes = 5.0;
    search->nodes.node_lp_iterations[0] = 100.0;
    search->links.depth_offset = 9;
    HandNode hand(search, -11.5, 2);
    MipNode *child = &hand.node;

    Seen seen;
    for (int what = 3000; what <= 3008; what++) seen.codes.push_back(what);
    for (int what = 3500; what <= 3507; what++) seen.codes.push_back(what);
    arm(mip.model(), &seen);
    WorkCounter work;
    work_counter_init(&work, 0);
    work.work = 3e9;
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIP, child, &work), 0);
    ASSERT_EQ(seen.calls, 1);
    for (int what : seen.codes) EXPECT_EQ(seen.rc[what], 0) << what;

    const double bound = mip_objective_bound(search, 2);
    const double plain = mip_objective_bound(search, 0);
    EXPECT_EQ(seen.value[3000], -2.0);
    EXPECT_EQ(seen.value[3001], bound);
    EXPECT_LE(bound, -2.0);
    EXPECT_EQ(seen.value[3002], 5.0);
    EXPECT_EQ(seen.value[3003], 1.0);
    EXPECT_EQ(seen.value[3004], 0.0);
    EXPECT_EQ(seen.value[3005], mip_log_open_nodes(search));
    EXPECT_EQ(seen.value[3006], 100.0);
    EXPECT_EQ(seen.value[3007], 0.0);
    EXPECT_EQ(seen.value[3008], 1.0);
    EXPECT_EQ(seen.value[3500], 3e9);
    EXPECT_EQ(seen.value[3501], 0.0);
    EXPECT_EQ(seen.value[3502], 1.0);  // the root node waits in the queue
    EXPECT_EQ(seen.value[3503], NODE_FRACTIONAL);
    EXPECT_EQ(seen.value[3504], std::max(-11.5, plain));
    EXPECT_EQ(seen.value[3505], 10.0);
    EXPECT_EQ(seen.value[3506], 2.0);
    EXPECT_EQ(seen.value[3507], plain);

    // A node that is not solved to a fractional point has no level, no
    // candidate count and the plain search bound; a call without a node
    // answers the values of no node (as before any call) rather than those
    // of the last node.
    child->record->state = NODE_CUTOFF;
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIP, child, &work), 0);
    EXPECT_EQ(seen.value[3503], NODE_CUTOFF);
    EXPECT_EQ(seen.value[3504], plain);
    EXPECT_EQ(seen.value[3505], -1.0);
    EXPECT_EQ(seen.value[3506], -1.0);
    child->record->state = NODE_FRACTIONAL;
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIP, child, &work), 0);
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIP, nullptr, &work), 0);
    EXPECT_EQ(seen.value[3503], 1.0);
    EXPECT_EQ(seen.value[3504], -1e100);
    EXPECT_EQ(seen.value[3505], -1.0);

    // The improvement phase shows in the phase code, also after a log
    // line printed inside the callback.
    search->header.mode = 2;
    seen.log_first = true;
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIP, child, &work), 0);
    EXPECT_EQ(seen.value[3008], 2.0);
    EXPECT_EQ(seen.value[3505], 10.0);
    EXPECT_EQ(seen.value[3504], std::max(-11.5, plain));
}

// The root node during the root processing reads its bound and level from
// the root search's sample of open nodes; an empty sample gives level 9.
TEST_F(MipCallbackQuery, RootNodeDuringRootProcessingReadsTheSample) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    HandNode hand(search, -11.0, 1);
    hand.record.depth = 0;
    MipNode *root = &hand.node;
    MipNode *own_root = search->root.root_node;
    search->root.root_node = root;
    Seen seen;
    seen.codes = {3504, 3505};
    arm(mip.model(), &seen);
    search->root.root_done = 0;
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIP, root, nullptr), 0);
    EXPECT_EQ(seen.value[3505], 9.0);
    EXPECT_EQ(seen.value[3504], mip_objective_bound(search, 2));

    search->nodes.open_sample_count = 3;
    const double bounds[3] = {-11.9, -11.8, -11.7};
    const int32_t depths[3] = {4, 6, 8};
    for (int k = 0; k < 3; k++) {
        search->nodes.open_sample_bound[k] = bounds[k];
        search->nodes.open_sample_depth[k] = depths[k];
    }
    search->nodes.explored_nodes = 7.0;  // slot 7 mod 3
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIP, root, nullptr), 0);
    EXPECT_EQ(seen.value[3505], 6.0);
    EXPECT_EQ(seen.value[3504], -11.8);

    // Once the root processing completed the node answers for itself.
    search->root.root_done = 1;
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIP, root, nullptr), 0);
    EXPECT_EQ(seen.value[3505], 0.0);
    EXPECT_EQ(seen.value[3504], -11.0);
    search->root.root_node = own_root;
}

// A maximization model sees every objective value with its own sign, and
// a missing incumbent as -1e100; MIPSOL and MIPNODE answer the same values.
TEST_F(MipCallbackQuery, MaximizationSignsAndMissingIncumbent) {
    PresolvedMip mip(env, 4, 3);
    ASSERT_EQ(KSMsetintattr(mip.model(), "ModelSense", -1), 0);
    ASSERT_EQ(KSMupdatemodel(mip.model()), 0);
    mip.refresh();
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    HandNode hand(search, -11.5, 1);
    MipNode *child = &hand.node;
    const double bound = mip_objective_bound(search, 2);
    const double plain = mip_objective_bound(search, 0);
    ASSERT_LT(bound, 0.0);

    Seen seen;
    seen.codes = {3000, 3001, 3504, 3507, 4003, 4004, 4502, 5003, 5004, 5500};
    arm(mip.model(), &seen);
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIP, child, nullptr), 0);
    EXPECT_EQ(seen.value[3000], -1e100);
    EXPECT_EQ(seen.value[3001], -bound);
    EXPECT_EQ(seen.value[3504], 11.5);
    EXPECT_EQ(seen.value[3507], -plain);

    ASSERT_EQ(invoke_mipsol_callback(mip.model()->env, search, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(seen.value[4003], -1e100);
    EXPECT_EQ(seen.value[4004], -bound);
    EXPECT_EQ(seen.value[4502], -plain);

    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIPNODE, child, nullptr),
              0);
    EXPECT_EQ(seen.value[5003], -1e100);
    EXPECT_EQ(seen.value[5004], -bound);
    EXPECT_EQ(seen.value[5500], -plain);

    // With an incumbent of objective -2 (minimization form) the host reads 2.
    store(search, {0.0, 1.0, 0.0, 0.0}, -2.0);
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIP, child, nullptr), 0);
    EXPECT_EQ(seen.value[3000], 2.0);
    ASSERT_EQ(invoke_mipsol_callback(mip.model()->env, search, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(seen.value[4003], 2.0);
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIPNODE, child, nullptr),
              0);
    EXPECT_EQ(seen.value[5003], 2.0);
}

// Where 4 and 5 with a search: counts and phase; without a node the node
// codes are refused and a MIPNODE call makes no call at all.
TEST_F(MipCallbackQuery, MipsolAndMipnodeCounts) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    store(search, {1.0, 0.0, 0.0, 0.0}, -1.0);
    search->nodes.explored_nodes = 12.0;
    HandNode hand(search, -11.0, 1);
    MipNode *child = &hand.node;
    child->record->branch_column = 2;

    Seen seen;
    seen.codes = {4005, 4006, 4007, 4008, 4500, 5001, 5005, 5006, 5007, 5008, 5009};
    arm(mip.model(), &seen);
    ASSERT_EQ(invoke_mipsol_callback(mip.model()->env, search, nullptr, nullptr, 42, nullptr), 0);
    EXPECT_EQ(seen.value[4005], 12.0);
    EXPECT_EQ(seen.value[4006], 1.0);
    EXPECT_EQ(seen.value[4007], 0.0);
    EXPECT_EQ(seen.value[4008], 1.0);
    EXPECT_EQ(seen.value[4500], 42.0);
    EXPECT_EQ(seen.rc[5001], KSM_ERROR_CALLBACK);  // a code of another where point

    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIPNODE, child, nullptr),
              0);
    for (int what : {5001, 5005, 5006, 5007, 5008, 5009}) EXPECT_EQ(seen.rc[what], 0) << what;
    EXPECT_EQ(seen.value[5001], KSM_OPTIMAL);
    EXPECT_EQ(seen.value[5005], 12.0);
    EXPECT_EQ(seen.value[5006], 1.0);
    EXPECT_EQ(seen.value[5007], 2.0);  // no presolve log: the column itself
    EXPECT_EQ(seen.value[5008], 0.0);
    EXPECT_EQ(seen.value[5009], 1.0);

    // Without relaxation results the status comes from the node's state.
    const int32_t states[][2] = {{NODE_CUTOFF, KSM_CUTOFF},
                                 {NODE_INFEASIBLE, KSM_INFEASIBLE},
                                 {NODE_PENDING, 1}};
    child->record->lp_data = nullptr;
    for (const auto &s : states) {
        child->record->state = s[0];
        ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIPNODE, child,
                                       nullptr),
                  0);
        EXPECT_EQ(seen.value[5001], s[1]) << s[0];
    }
    // No relaxation point to show.
    seen.codes = {5002};
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIPNODE, child, nullptr),
              0);
    EXPECT_EQ(seen.rc[5002], KSM_ERROR_DATA_NOT_AVAILABLE);

    // A MIPNODE point without a node is not shown to the host.
    const int calls = seen.calls;
    ASSERT_EQ(invoke_user_callback(mip.model()->env, search, CB_WHERE_MIPNODE, nullptr, nullptr),
              0);
    EXPECT_EQ(seen.calls, calls);
}

// The types and shapes of the MIP codes.
TEST_F(MipCallbackQuery, WhatInfoOfTheMipCodes) {
    struct Case {
        int what;
        int type;
        int array;
    };
    const Case cases[] = {
        {3000, 2, 0}, {3001, 2, 0}, {3002, 2, 0}, {3003, 1, 0}, {3004, 1, 0}, {3005, 2, 0},
        {3006, 2, 0}, {3007, 1, 0}, {3008, 1, 0}, {3500, 2, 0}, {3501, 2, 0}, {3502, 2, 0},
        {3503, 1, 0}, {3504, 2, 0}, {3505, 1, 0}, {3506, 1, 0}, {3507, 2, 0}, {4001, 2, 1},
        {4002, 2, 0}, {4005, 2, 0}, {4006, 1, 0}, {4008, 1, 0}, {4500, 1, 0}, {4501, 2, 0},
        {4502, 2, 0}, {5001, 1, 0}, {5002, 2, 1}, {5003, 2, 0}, {5005, 2, 0}, {5006, 1, 0},
        {5007, 1, 0}, {5009, 1, 0}, {5500, 2, 0},
    };
    for (const Case &c : cases) {
        int type = -1;
        int array = -1;
        ASSERT_EQ(KSMgetcbwhatinfo(nullptr, c.what, &type, &array), 0) << c.what;
        EXPECT_EQ(type, c.type) << c.what;
        EXPECT_EQ(array, c.array) << c.what;
    }
    for (int what : {3009, 3508, 4000, 4009, 4503, 5000, 5010, 5501}) {
        int type = -1;
        int array = -1;
        EXPECT_EQ(KSMgetcbwhatinfo(nullptr, what, &type, &array), KSM_ERROR_CALLBACK) << what;
        EXPECT_EQ(type, -1) << what;
    }
}

// A user model with a column fixed at 2 that presolve removes, and a
// search on its presolved model: points of the search come back in the
// user's model, the fixed column at its value.
class MipCallbackPoints : public MipCallbackQuery {
  protected:
    void SetUp() override {
        MipCallbackQuery::SetUp();
        // max sum c_j x_j over six binaries under two knapsack rows, and a
        // continuous column x6 fixed at 2 in the second row.
        const double obj[] = {5.0, 7.0, 4.0, 9.0, 3.0, 6.0, 1.0};
        const double lb[] = {0, 0, 0, 0, 0, 0, 2.0};
        const double ub[] = {1, 1, 1, 1, 1, 1, 2.0};
        const char types[] = {'B', 'B', 'B', 'B', 'B', 'B', 'C'};
        ASSERT_EQ(KSMnewmodel(env, &model, "points", kUserCols, obj, lb, ub, types, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        const int i0[] = {0, 1, 2, 3, 4, 5};
        const double v0[] = {3.0, 5.0, 4.0, 7.0, 2.0, 6.0};
        ASSERT_EQ(KSMaddconstr(model, 6, i0, v0, '<', 12.5, nullptr), 0);
        const int i1[] = {0, 1, 2, 3, 4, 5, 6};
        const double v1[] = {6.0, 2.0, 5.0, 3.0, 7.0, 4.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 7, i1, v1, '<', 13.5, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        WorkCounter work;
        work_counter_init(&work, 0);
        int status = 0;
        ASSERT_EQ(presolve_run(model, 0, nullptr, &work, &status), 0);
        ASSERT_NE(model->presolve_link.presolved, nullptr) << status;
        ASSERT_NE(model->presolve_link.log, nullptr);
        MipCreateOptions options;
        options.skip_root_processing = 1;
        work_counter_init(&work_, 0);
        ASSERT_EQ(mip_create_search_with(model, nullptr, 0, 0, &options, &search_, &work_), 0);
        cols_ = model->presolve_link.presolved->data->num_vars;
    }
    void TearDown() override {
        mip_free_search(model->env, &search_);
        MipCallbackQuery::TearDown();
    }

    // The user column that presolved column j stands for.
    int32_t user_column_of(int32_t j) {
        const int32_t *map = nullptr;
        int32_t count = 0;
        EXPECT_EQ(reduction_log_inverse_col_map(model->env, model->presolve_link.log, &map,
                                                &count),
                  0);
        return j < count ? map[j] : -1;
    }

    // Which user columns presolve kept.
    std::vector<bool> kept_columns() {
        std::vector<bool> kept(kUserCols, false);
        const int32_t *map = nullptr;
        int32_t count = 0;
        EXPECT_EQ(reduction_log_inverse_col_map(model->env, model->presolve_link.log, &map,
                                                &count),
                  0);
        for (int32_t j = 0; j < cols_ && j < count; j++)
            if (map[j] >= 0 && map[j] < kUserCols) kept[static_cast<size_t>(map[j])] = true;
        return kept;
    }

    // A point of the presolved model that is the image of the user's point.
    std::vector<double> presolved_point(const std::vector<double> &user) {
        std::vector<double> out(static_cast<size_t>(std::max(cols_, 1)), 0.0);
        const int32_t *map = nullptr;
        int32_t count = 0;
        EXPECT_EQ(reduction_log_inverse_col_map(model->env, model->presolve_link.log, &map,
                                                &count),
                  0);
        for (int32_t j = 0; j < cols_ && j < count; j++)
            out[static_cast<size_t>(j)] = map[j] >= 0 ? user[static_cast<size_t>(map[j])] : 0.0;
        return out;
    }

    WorkCounter work_{};
    MipSearch *search_ = nullptr;
    int32_t cols_ = 0;
};

// 4001 is the MIPSOL point in the user's model and 4002 its objective in
// the user's sense; 5002 is the node's relaxation point, or after an
// unbounded relaxation the direction alone.
TEST_F(MipCallbackPoints, PointsComeBackInTheUsersModel) {
    const std::vector<bool> kept = kept_columns();
    ASSERT_FALSE(kept[6]) << "presolve removes the fixed column";
    const double obj[kUserCols] = {5.0, 7.0, 4.0, 9.0, 3.0, 6.0, 1.0};
    const std::vector<double> user = {1.0, 0.0, 1.0, 0.0, 0.0, 1.0, 2.0};
    std::vector<double> x = presolved_point(user);

    Seen seen;
    seen.codes = {4001, 4002};
    arm(model, &seen);
    ASSERT_EQ(invoke_mipsol_callback(model->env, search_, x.data(), nullptr, 0, nullptr), 0);
    ASSERT_EQ(seen.rc[4001], 0);
    ASSERT_EQ(seen.point.size(), size_t(kUserCols));
    for (int j = 0; j < kUserCols; j++)
        if (kept[j] || j == 6) {
            EXPECT_EQ(seen.point[j], user[j]) << j;
        }
    // 4002 is the objective of that point, in the user's (maximization) sense.
    double value = 0.0;
    for (int j = 0; j < kUserCols; j++) value += obj[j] * seen.point[j];
    ASSERT_EQ(seen.rc[4002], 0);
    EXPECT_NEAR(seen.value[4002], value, 1e-9 * (1.0 + std::fabs(value)));
    EXPECT_GT(seen.value[4002], 0.0);

    // The report's own user-model point wins over the presolved one.
    const std::vector<double> other = {0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 2.0};
    ASSERT_EQ(invoke_mipsol_callback(model->env, search_, x.data(), other.data(), 0, nullptr), 0);
    for (int j = 0; j < kUserCols; j++) EXPECT_EQ(seen.point[j], other[j]) << j;
    EXPECT_NEAR(seen.value[4002], 7.0 + 3.0 + 2.0, 1e-9);

    // Neither point: nothing to show, the objective reads as a missing one.
    ASSERT_EQ(invoke_mipsol_callback(model->env, search_, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(seen.rc[4001], KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(seen.rc[4002], KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(seen.value[4002], 1e100);
    for (double v : seen.point) EXPECT_EQ(v, kNoValue);

    // The node's relaxation point.
    const std::vector<double> relaxed = {0.5, 0.0, 1.0, 0.25, 0.0, 1.0, 2.0};
    HandNode hand(search_, -5.0, 1, cols_);
    MipNode *child = &hand.node;
    NodeLpData *lp = &hand.lp;
    x = presolved_point(relaxed);
    for (int32_t j = 0; j < cols_; j++) lp->x[j] = x[static_cast<size_t>(j)];
    // The branching column is shown as the user's column it stands for.
    ASSERT_GT(cols_, 1);
    hand.record.branch_column = cols_ - 1;
    seen.codes = {5002, 5007};
    ASSERT_EQ(invoke_user_callback(model->env, search_, CB_WHERE_MIPNODE, child, nullptr), 0);
    ASSERT_EQ(seen.rc[5002], 0);
    for (int j = 0; j < kUserCols; j++)
        if (kept[j] || j == 6) {
            EXPECT_EQ(seen.point[j], relaxed[j]) << j;
        }
    ASSERT_EQ(seen.rc[5007], 0);
    EXPECT_EQ(seen.value[5007], user_column_of(cols_ - 1));

    // An unbounded relaxation holds a ray: the fixed column does not move.
    lp->status = KSM_UNBOUNDED;
    const std::vector<double> ray = {1.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0};
    x = presolved_point(ray);
    for (int32_t j = 0; j < cols_; j++) lp->x[j] = x[static_cast<size_t>(j)];
    ASSERT_EQ(invoke_user_callback(model->env, search_, CB_WHERE_MIPNODE, child, nullptr), 0);
    ASSERT_EQ(seen.rc[5002], 0);
    for (int j = 0; j < kUserCols; j++)
        if (kept[j] || j == 6) {
            EXPECT_EQ(seen.point[j], ray[j]) << j;
        }
}

}  // namespace
