// Symmetry cuts on the 4-cycle x_i + x_{i+1} <= 1 with its dihedral
// group: every image of a cut valid in the whole tree holds at every
// feasible integer point (by enumeration) and keeps its source's type and
// rank;
// cuts that hold only in a subtree, and nodes whose symmetry handling is
// off, give no image.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/symmetry_cuts.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/symmetry/symmetry_records.h"
#include "symmetry_group_fixture.h"

namespace {

class SymmetryCuts : public CutSeparatorTest {
  protected:
    void SetUp() override {
        CutSeparatorTest::SetUp();
        std::vector<SepRow> rows;
        for (int32_t i = 0; i < 4; i++) rows.push_back({{i, (i + 1) % 4}, {1, 1}, '<', 1});
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", rows));
        MipSymmetry *r =
            make_group_record(search->header.env, GroupSpec{4, {{{0, 1, 2, 3}}}, {{{1, 3}}}});
        ASSERT_NE(r, nullptr);
        search->symmetry.symmetry = r;
        ASSERT_NE(search->parts.cut_manager, nullptr);
        node()->record->orbital_mode = 1;
    }
    // Puts x0 + 2 x1 + x2 <= 2 (valid: x1 = 1 forces x0 = x2 = 0) into the
    // LP; local marks it valid in node 7's subtree only.
    void active_cut(bool local) {
        CutManager *manager = search->parts.cut_manager;
        const int32_t ind[3] = {0, 1, 2};
        const double val[3] = {1, 2, 1};
        const CutOffer offer{.len = 3, .ind = ind, .val = val, .sense = '<', .rhs = 2.0,
                             .type = CUT_MIR, .rank = 1};
        ASSERT_EQ(cut_pool_add_new(search, &offer, 1.0, &manager->stored, &work), 0);
        ASSERT_EQ(cut_manager_activate_stored_from(search->header.env, manager, 0), 0);
        ASSERT_EQ(manager->active.list.count, 1);
        if (local) manager->active.list.cuts[0]->valid_node = 7.0;
    }
    std::vector<HeldCut> separate(const std::vector<double> &x) {
        const std::vector<double> p = point(x);
        int32_t found = 0;
        EXPECT_EQ(separate_symmetry_cuts(node(), p.data(), &found, &work), 0);
        const std::vector<HeldCut> out = cuts();
        // The buffer drops an image met again through another element.
        EXPECT_GE(found, int32_t(out.size()));
        EXPECT_EQ(found == 0, out.empty());
        return out;
    }
};

TEST_F(SymmetryCuts, ImagesOfAGlobalCutAreValidAndViolated) {
    ASSERT_NO_FATAL_FAILURE(active_cut(false));
    // The cut itself holds here; its rotations onto x1 x2 x3 and x2 x3 x0
    // do not.
    const std::vector<double> x = {0, 0.2, 0.9, 0.9};
    const std::vector<HeldCut> images = separate(x);
    ASSERT_FALSE(images.empty());
    for (const HeldCut &c : images) {
        EXPECT_EQ(c.type, CUT_MIR);
        EXPECT_EQ(c.rank, 1);
        EXPECT_LT(c.valid_node, 0.0);
        EXPECT_GT(c.activity(x) - c.rhs, 0.001);
        for_each_point({}, [&](const std::vector<double> &y) {
            if (!feasible(y)) return;
            EXPECT_LE(c.activity(y), c.rhs + 1e-9);
        });
    }
}

TEST_F(SymmetryCuts, NoImagesOfSubtreeCutsOrWithoutNodeSymmetry) {
    const std::vector<double> x = {0, 0.2, 0.9, 0.9};
    ASSERT_NO_FATAL_FAILURE(active_cut(true));
    EXPECT_TRUE(separate(x).empty());
    search->parts.cut_manager->active.list.cuts[0]->valid_node = -1.0;
    node()->record->orbital_mode = 0;
    EXPECT_TRUE(separate(x).empty());
    // A point at which no image is violated.
    node()->record->orbital_mode = 1;
    EXPECT_TRUE(separate({0.5, 0.5, 0.5, 0.5}).empty());
}

}  // namespace
