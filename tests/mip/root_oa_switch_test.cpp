// The root's switch of a quadratically constrained search from outer
// approximation to quadratic node relaxations: the relaxation is built
// again with the quadratic rows, the outer-approximation cuts leave the
// pools while other cuts stay, and the search remembers the switch.
#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_search.h"
#include "mip/search/root_resolve.h"
#include "model/model.h"
#include "search_builder.h"
#include "small_miqcp_models.h"
#include "test_env.h"

namespace {

class RootOaSwitch : public QuietEnvTest {};

int32_t cuts_of_type(const CutPool &pool, int32_t type) {
    int32_t count = 0;
    for (int32_t k = 0; k < pool.list.count; k++)
        if (pool.list.cuts[k]->type == type) count++;
    return count;
}

TEST_F(RootOaSwitch, RelaxationTakesTheQuadraticRowsAndDropsOaCuts) {
    const small_miqcp::SmallMiqcp m = small_miqcp::ball('<');
    KSMmodel *model = nullptr;
    ASSERT_EQ(small_miqcp::load_small_miqcp(env, m, m.lb, m.ub, m.types, &model), 0);
    WorkCounter work;
    MipSearch *search = nullptr;
    ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
    search->settings.relaxation.miqcp_method = 1;
    CutManager *manager = search->parts.cut_manager;
    ASSERT_NE(manager, nullptr);
    // An outer-approximation cut of the ball at (2, 0), x <= 2, and a
    // learned cut x + y <= 3.
    const int32_t oa_ind[] = {0};
    const double oa_val[] = {1.0};
    const CutOffer oa_offer{.len = 1, .ind = oa_ind, .val = oa_val, .sense = '<', .rhs = 2.0,
                            .type = CUT_OA, .rank = 1};
    ASSERT_EQ(cut_pool_add_new(search, &oa_offer, 1.0, &manager->stored, &work), 0);
    const int32_t ind[] = {0, 1};
    const double val[] = {1.0, 1.0};
    const CutOffer learned_offer{.len = 2, .ind = ind, .val = val, .sense = '<', .rhs = 3.0,
                                 .type = CUT_LEARNED, .rank = 1};
    ASSERT_EQ(cut_pool_add_new(search, &learned_offer, 1.0, &manager->stored, &work), 0);
    NodeRelaxation *relaxation = nullptr;
    ASSERT_EQ(node_relaxation_create(search, 0, &relaxation, 1, &work), 0);
    ASSERT_NE(relaxation->lp_model, nullptr);
    // Under outer approximation the relaxation lacks the quadratic row.
    EXPECT_EQ(relaxation->lp_model->data->num_qconstrs, 0);
    relaxation->loaded_marks[0] = relaxation->loaded_marks[1] = 7.0;

    ASSERT_EQ(root_switch_to_oa(search, relaxation, &work), 0);
    EXPECT_EQ(search->settings.relaxation.miqcp_method, 0);
    EXPECT_EQ(search->root.oa_switched, 1);
    EXPECT_EQ(search->header.status, 1);
    ASSERT_NE(relaxation->lp_model, nullptr);
    EXPECT_EQ(relaxation->lp_model->data->num_qconstrs, 1);
    EXPECT_EQ(relaxation->loaded_marks[0], -1.0);
    EXPECT_EQ(relaxation->loaded_marks[1], -1.0);
    EXPECT_EQ(relaxation->root_method, 2);
    EXPECT_EQ(relaxation->node_method, 2);
    EXPECT_EQ(cuts_of_type(manager->stored, CUT_OA), 0);
    EXPECT_EQ(cuts_of_type(manager->stored, CUT_LEARNED), 1);
    EXPECT_EQ(cuts_of_type(manager->active, CUT_OA), 0);

    node_relaxation_free(search->header.env, &relaxation);
    mip_free_search(search->header.env, &search);
    KSMfreemodel(model);
}

}  // namespace
