// The search domain of a search made on a small model: over columns and
// row slacks, what the rows imply over the model's bounds at creation (the
// model's bounds themselves with KEST_PAR_ROOTBOUNDPROP 0), tightened by
// global bound changes only when they improve by more than 1e-6 and
// propagated over the rows by a flush, infeasible once bounds cross or a
// row cannot hold; and the node test made on it.
#include <gtest/gtest.h>

#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_propagation.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "runtime/errors.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

class SearchDomain : public QuietEnvTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(QuietEnvTest::SetUp());
        // These tests follow changes from the model's bounds: the domain
        // keeps them as given at creation.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
};

// x0 + x1 <= 4 and x0 - x1 <= 20 over integers in [0, 10]: by default the
// search's domain holds at creation what its rows imply, x0, x1 <= 4 and
// the second row's slack 20 - x0 + x1 in [20 - 4, 20 + 4]; with
// KEST_PAR_ROOTBOUNDPROP 0 it holds the model's bounds and the slack
// bounds they give, [20 - 10, 20 + 10].
TEST(SearchDomainAtCreation, HoldsWhatTheRowsImplyUnlessPropagationIsOff) {
    struct Case {
        int root_bound_prop;
        double column_ub;
        double second_slack_lb, second_slack_ub;
    };
    for (const Case &c : {Case{1, 4.0, 16.0, 24.0}, Case{0, 10.0, 10.0, 30.0}}) {
        SCOPED_TRACE(c.root_bound_prop);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", c.root_bound_prop), 0);
        double obj[2] = {-1.0, -1.0};
        double lb[2] = {0.0, 0.0};
        double ub[2] = {10.0, 10.0};
        char types[2] = {'I', 'I'};
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "rows", 2, obj, lb, ub, types, nullptr), 0);
        int ind[2] = {0, 1};
        double sum[2] = {1.0, 1.0};
        double difference[2] = {1.0, -1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, sum, '<', 4.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, ind, difference, '<', 20.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        const double *dlb = mip_domain_lb(search);
        const double *dub = mip_domain_ub(search);
        ASSERT_NE(dlb, nullptr);
        for (int j = 0; j < 2; j++) {
            EXPECT_EQ(dlb[j], 0.0) << j;
            EXPECT_EQ(dub[j], c.column_ub) << j;
        }
        EXPECT_EQ(dlb[2], 0.0);
        EXPECT_NEAR(dub[2], 4.0, 1e-12);
        EXPECT_NEAR(dlb[3], c.second_slack_lb, 1e-9);
        EXPECT_NEAR(dub[3], c.second_slack_ub, 1e-9);
        mip_free_search(model->env, &search);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

TEST_F(SearchDomain, SlackBoundsFollowTheRowSenses) {
    ASSERT_EQ(KSMnewmodel(env, &model, "senses", 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    int ind[1] = {0};
    double val[1] = {1.0};
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '>', 0.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '=', 0.5, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    WorkCounter work;
    MipSearch *search = nullptr;
    ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    // The slack is the right-hand side minus the activity of the row as
    // stored: a '>' row stored negated is a '<' row.  Its bounds hold the
    // sides the sense gives and what the column bounds (x0 >= 0) leave.
    EXPECT_EQ(lb[1], 0.0);
    EXPECT_GE(ub[1], 1.0);  // sums round outward
    EXPECT_NEAR(ub[1], 1.0, 1e-12);
    if (search->header.model->data->rows_negated != 0) {
        EXPECT_EQ(lb[2], 0.0);
        EXPECT_GE(ub[2], 1e30);
    } else {
        EXPECT_LE(lb[2], -1e30);
        EXPECT_EQ(ub[2], 0.0);
    }
    EXPECT_EQ(lb[3], 0.0);
    EXPECT_EQ(ub[3], 0.0);
    // x0 keeps its own bounds: nothing is propagated at creation.
    EXPECT_EQ(lb[0], 0.0);
    EXPECT_GE(ub[0], 1e30);
    mip_free_search(model->env, &search);
}

TEST_F(SearchDomain, GlobalChangesTightenFixAndProveInfeasibility) {
    // Three columns (x0 in [0, 3] integer, x1, x2 binary) and x0 + x1 <= 1.
    PresolvedMip mip(env, 3, 1);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    NodeDomain *domain = search->parts.implications->domain;
    double *lb = mip_domain_lb(search);
    double *ub = mip_domain_ub(search);
    WorkCounter *work = created.work();
    // A change of at most 1e-6 is no change.
    EXPECT_EQ(change_node_bound(search, 0, '<', 3.0 - 1e-7, work), 0);
    EXPECT_EQ(ub[0], 3.0);
    EXPECT_EQ(change_node_bound(search, 0, '<', 1.0, work), 0);
    EXPECT_EQ(ub[0], 1.0);
    EXPECT_EQ(change_node_bound(search, 0, '>', 1.0, work), 0);
    EXPECT_EQ(lb[0], 1.0);
    // The row's implication x1 = 1 => x0 <= 0 fixes x1 at 0 at once.
    EXPECT_EQ(ub[1], 0.0);
    EXPECT_EQ(domain_fixed_count(domain), 2);
    // A looser bound is ignored.
    EXPECT_EQ(change_node_bound(search, 0, '>', 0.0, work), 0);
    EXPECT_EQ(lb[0], 1.0);
    EXPECT_EQ(domain_is_infeasible(domain), 0);
    // The changes hold in the whole tree: the global bounds follow.
    const ImplicationStore *store = search->parts.implications->store;
    EXPECT_EQ(store->global_lower[0], 1.0);
    EXPECT_EQ(store->global_upper[0], 1.0);
    // The flush propagates the row, which finds x1 <= 1 - x0 = 0 as well.
    EXPECT_EQ(flush_node_bound_changes(search, work), 0);
    EXPECT_EQ(ub[1], 0.0);
    EXPECT_EQ(domain_is_infeasible(domain), 0);
    // Bad arguments are refused and change nothing.
    EXPECT_EQ(change_node_bound(search, 3, '<', 0.0, work), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(change_node_bound(search, -1, '<', 0.0, work), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(change_node_bound(search, 2, '=', 0.0, work), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ub[2], 1.0);
    // Crossing bounds prove the domain infeasible.
    EXPECT_EQ(change_node_bound(search, 2, '>', 2.0, work), 0);
    EXPECT_EQ(domain_is_infeasible(domain), 1);
}

// A change the rows cannot take proves the domain infeasible at once.
TEST_F(SearchDomain, AChangeTheRowsCannotTakeProvesInfeasibility) {
    PresolvedMip mip(env, 3, 1);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    NodeDomain *domain = search->parts.implications->domain;
    EXPECT_EQ(apply_global_bound_change(search, 0, '>', 2.0, created.work()), 0);
    EXPECT_EQ(domain_is_infeasible(domain), 1);
}

}  // namespace

namespace {

// Without a worker a node is only tested for crossing bounds.
TEST_F(SearchDomain, NodePropagationMakesTheQuickTest) {
    PresolvedMip mip(env, 3, 1);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    MipNodeRecord record;
    record.search = search;
    MipNode node;
    node.record = &record;
    node.change_count = 2;
    int32_t marks[3] = {-1, -1, 5};
    ASSERT_EQ(node_propagate(&node, nullptr, nullptr, &marks[0], &marks[1], &marks[2],
                             created.work()),
              0);
    EXPECT_EQ(record.state, NODE_PENDING);
    EXPECT_EQ(marks[0], 2);
    EXPECT_EQ(marks[1], 0);
    EXPECT_EQ(marks[2], 5);
    ASSERT_EQ(change_node_bound(search, 2, '>', 1.5, created.work()), 0);
    ASSERT_EQ(node_propagate(&node, nullptr, nullptr, nullptr, nullptr, nullptr, created.work()),
              0);
    EXPECT_EQ(record.state, NODE_INFEASIBLE);
}

}  // namespace
