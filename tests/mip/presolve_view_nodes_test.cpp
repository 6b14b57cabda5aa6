// What presolve reads of the search it runs in includes the nodes the root
// search has explored, which the enumeration of small equality models ties
// its larger attempts to; a nested search reports its root's count.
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

}  // namespace
