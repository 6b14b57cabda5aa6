// What presolve reads of the search it runs in includes the nodes the root
// search has explored, which the enumeration of small equality models ties
// its larger attempts to (a nested search reports its root's count), and
// the search's solution-reduction mode, which arms the one-row and
// small-model passes inside the search and which the enumeration switches
// off when no relaxation of its system has a solution.
#include <gtest/gtest.h>

#include "model/model_hooks.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "search_builder.h"

namespace {

class PresolveViewNodes : public CreatedSearchTest {};

TEST_F(PresolveViewNodes, ViewCarriesTheRootSearchsExploredNodes) {
    MipPresolveView view;
    mip_presolve_view(search, &view);
    EXPECT_EQ(view.explored_nodes, 0.0);
    search->nodes.explored_nodes = 123456.0;
    mip_presolve_view(search, &view);
    EXPECT_EQ(view.explored_nodes, 123456.0);

    CreatedSearch nested(*mip, search);
    ASSERT_EQ(nested.rc(), 0);
    nested.get()->nodes.explored_nodes = 7.0;
    mip_presolve_view(nested.get(), &view);
    EXPECT_EQ(view.explored_nodes, 123456.0);
}

TEST(PresolveViewSolutionReduction, ViewCarriesTheModeAndTheSwitchOffReachesIt) {
    struct Case {
        int sol_reduction;
        int output_flag;
        int mode;  // 0 off, 1 on, 2 on with log output
    };
    for (const Case &c : {Case{0, 1, 0}, Case{1, 0, 1}, Case{1, 1, 2}}) {
        SCOPED_TRACE("KEST_PAR_SOLREDUCTION " + std::to_string(c.sol_reduction) +
                     " OutputFlag " + std::to_string(c.output_flag));
        KSMenv *env = nullptr;
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        {
            PresolvedMip mip(env, 4, 3);
            KSMenv *menv = KSMgetenv(mip.model());
            ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_SOLREDUCTION", c.sol_reduction), 0);
            ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", c.output_flag), 0);
            CreatedSearch created(mip);
            ASSERT_EQ(created.rc(), 0);
            MipPresolveView view;
            mip_presolve_view(created.get(), &view);
            EXPECT_EQ(view.solution_reduction, c.mode);
            ASSERT_NE(model_hooks()->mip.presolve_solution_reduction_off, nullptr);
            model_hooks()->mip.presolve_solution_reduction_off(created.get());
            mip_presolve_view(created.get(), &view);
            EXPECT_EQ(view.solution_reduction, 0);
        }
        KSMfreeenv(env);
    }
}

}  // namespace
