// The fixing of one representative of the objective's orbit at the root:
// three interchangeable binaries of min x0 + x1 + x2 with x0 + x1 + x2 >= 2,
// an incumbent one objective step above the bound.  With every objective
// binary at 1 in the incumbent, x0 goes to 0 and the others to 1, and the
// change on x0 is not repeated over the orbit (the record is dropped
// first); the cases the rule leaves alone change nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cut_separator_fixture.h"
#include "mip/branching/node_queue.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/solutions/solution_pool.h"
#include "mip/symmetry/root_symmetry.h"
#include "mip/symmetry/symmetry_install.h"
#include "mip/symmetry/symmetry_records.h"
#include "symmetry_group_fixture.h"

namespace {

class RootSymmetryFixing : public CutSeparatorTest {
  protected:
    // The model with the given column types, its objective x0 + x1 + x2,
    // the orbit {x0, x1, x2}, an incumbent of the given objective and the
    // search's bound.
    void make(const std::string &types, double incumbent, double bound) {
        ASSERT_NO_FATAL_FAILURE(
            load({0, 0, 0}, {1, 1, 1}, types, {{{0, 1, 2}, {1, 1, 1}, '>', 2}}));
        ModelData *data = search->header.model->data;
        for (int j = 0; j < 3; j++) data->lin.obj[j] = 1.0;
        search->objective.objective_step = 1.0;
        search->objective.integer_objective_nonzeros = 3;
        MipSymmetry *r = make_group_record(search->header.env,
                                           GroupSpec{3, {{{0, 1, 2}}}, {{{1, 2}}}});
        ASSERT_NE(r, nullptr);
        search->symmetry.symmetry = r;
        mip_symmetry_share_orbits(search);
        SolutionPool *pool = search->parts.solution_pool;
        ASSERT_NE(pool, nullptr);
        ASSERT_GE(pool->allocated, 1);
        pool->entries[0].obj = incumbent;
        pool->count = 1;
        ASSERT_NE(search->parts.node_queue, nullptr);
        search->parts.node_queue->best_bound = bound;
        ASSERT_EQ(mip_pool_best_obj(search), incumbent);
        ASSERT_EQ(mip_objective_bound(search, 0), bound);
    }
    std::vector<double> lower() {
        const double *l = mip_domain_lb(search);
        return {l[0], l[1], l[2]};
    }
    std::vector<double> upper() {
        const double *u = mip_domain_ub(search);
        return {u[0], u[1], u[2]};
    }
    void TearDown() override {
        // The pool's entry was set by hand: it has no point to free.
        if (search != nullptr && search->parts.solution_pool != nullptr)
            search->parts.solution_pool->count = 0;
        CutSeparatorTest::TearDown();
    }
};

TEST_F(RootSymmetryFixing, AllOnesIncumbentFixesOneRepresentative) {
    ASSERT_NO_FATAL_FAILURE(make("BBB", 3.0, 2.0));
    symmetry_fix_objective_orbit(node(), &work);
    EXPECT_EQ(search->symmetry.symmetry, nullptr);
    EXPECT_EQ(upper(), (std::vector<double>{0, 1, 1}));
    EXPECT_EQ(lower(), (std::vector<double>{0, 1, 1}));
}

TEST_F(RootSymmetryFixing, OtherIncumbentsAndColumnsChangeNothing) {
    struct Case {
        const char *name;
        std::string types;
        double incumbent, bound;
    };
    const Case cases[] = {
        {"one at 1: neither all at 0 nor all at 1", "BBB", 1.0, 0.0},
        {"two steps from the bound", "BBB", 3.0, 1.0},
        {"an integer objective column", "BIB", 3.0, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(c.types, c.incumbent, c.bound));
        symmetry_fix_objective_orbit(node(), &work);
        EXPECT_NE(search->symmetry.symmetry, nullptr);
        EXPECT_EQ(upper(), (std::vector<double>{1, 1, 1}));
        EXPECT_EQ(lower(), (std::vector<double>{0, 0, 0}));
        search->parts.solution_pool->count = 0;
    }
}

}  // namespace
