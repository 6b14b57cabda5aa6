// The search domain of a search made on a small model: the model's bounds
// over columns and row slacks, tightened by global bound changes only when
// they improve by more than 1e-6, infeasible once bounds cross; and the
// node test made on it.
#include <gtest/gtest.h>

#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_propagation.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "runtime/errors.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

class SearchDomain : public QuietEnvTest {};

TEST_F(SearchDomain, SlackBoundsFollowTheRowSenses) {
    ASSERT_EQ(KSMnewmodel(env, &model, "senses", 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    int ind[1] = {0};
    double val[1] = {1.0};
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '>', 0.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '=', 0.5, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    KSMmodel *presolved = KSMcopymodel(model);
    ASSERT_NE(presolved, nullptr);
    model->presolve_link.presolved = presolved;
    WorkCounter work;
    work_counter_init(&work, 0);
    MipCreateOptions options;
    options.skip_root_processing = 1;
    MipSearch *search = nullptr;
    ASSERT_EQ(mip_create_search_with(model, nullptr, 0, 0, &options, &search, &work), 0);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    EXPECT_EQ(lb[1], 0.0);
    EXPECT_GE(ub[1], 1e30);
    EXPECT_LE(lb[2], -1e30);
    EXPECT_EQ(ub[2], 0.0);
    EXPECT_EQ(lb[3], 0.0);
    EXPECT_EQ(ub[3], 0.0);
    mip_free_search(model->env, &search);
}

TEST_F(SearchDomain, GlobalChangesTightenFixAndProveInfeasibility) {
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
    EXPECT_EQ(change_node_bound(search, 0, '<', 2.0, work), 0);
    EXPECT_EQ(ub[0], 2.0);
    EXPECT_EQ(change_node_bound(search, 0, '>', 2.0, work), 0);
    EXPECT_EQ(lb[0], 2.0);
    EXPECT_EQ(domain_fixed_count(domain), 1);
    // A looser bound is ignored.
    EXPECT_EQ(change_node_bound(search, 0, '>', 1.0, work), 0);
    EXPECT_EQ(lb[0], 2.0);
    EXPECT_EQ(domain_is_infeasible(domain), 0);
    EXPECT_EQ(change_node_bound(search, 1, '>', 2.0, work), 0);
    EXPECT_EQ(domain_is_infeasible(domain), 1);
    // Bad arguments are refused and change nothing.
    EXPECT_EQ(change_node_bound(search, 3, '<', 0.0, work), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(change_node_bound(search, -1, '<', 0.0, work), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(change_node_bound(search, 2, '=', 0.0, work), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ub[2], 1.0);
}

}  // namespace

namespace {

// Without propagators a node is only tested for crossing bounds.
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
