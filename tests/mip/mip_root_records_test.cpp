// The root reduced-cost record: the constant, the reduced costs and duals
// that count, the binaries by decreasing reduced cost, the gates, the
// duals that make the record unusable, and the search domain that reads
// the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <memory>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// Four columns (an integer in [0, 3], then three binaries) and three
// '<' rows; the root node is one made by hand with the LP values below.
class RootReducedCosts : public CreatedSearchTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CreatedSearchTest::SetUp());
        Env *e = search->header.env;
        ASSERT_EQ(load_small_mip(KSMgetenv(mip->model()), "relaxation", 4, 3, &lp), 0);
        relaxation.lp_model = lp;
        saved_root = search->root.root_node;
        node.record = &record;
        record.lp_data = &data;
        record.search = search;
        ASSERT_EQ(record.basis.reserve(e, 7), 0);
        ASSERT_EQ(data.values.reserve(e, 14), 0);
        data.x = data.values.data();
        data.slack = data.x + 4;
        data.reduced_costs = data.slack + 3;
        data.duals = data.reduced_costs + 4;
        data.row_count = 3;
        set({0.0, 1.0, 0.5, 0.0}, {0.5, 0.0, 0.0}, {2.0, -3.0, 0.5, 4.0}, {1.0, 0.7, -1e-7});
        record.lp_objective = 10.0;
        search->root.root_node = &node;
    }
    void TearDown() override {
        if (search != nullptr) {
            search->root.root_node = saved_root;
            NodeDomain *domain = search->parts.implications->domain;
            domain->objective.rc_row = nullptr;
            domain->objective.rc_order = nullptr;
        }
        record.lp_data = nullptr;
        // The hand-made arrays go back before the environment does.
        record.basis.reset();
        data.values.reset();
        KSMfreemodel(lp);
        CreatedSearchTest::TearDown();
    }
    void set(std::vector<double> x, std::vector<double> slack, std::vector<double> rc,
             std::vector<double> duals) {
        for (int j = 0; j < 4; j++) data.x[j] = x[j];
        for (int i = 0; i < 3; i++) data.slack[i] = slack[i];
        for (int j = 0; j < 4; j++) data.reduced_costs[j] = rc[j];
        for (int i = 0; i < 3; i++) data.duals[i] = duals[i];
    }
    int store() { return mip_store_root_reduced_costs(search, &relaxation, created->work()); }

    KSMmodel *lp = nullptr;
    NodeRelaxation relaxation;
    MipNode *saved_root = nullptr;
    MipNode node;
    MipNodeRecord record;
    NodeLpData data;
};

TEST_F(RootReducedCosts, KeepsWhatCountsWithTheBinariesInOrder) {
    ASSERT_EQ(store(), 0);
    const MipRootReducedCosts &rc = search->root_rc;
    // 10 - (2 * 0 - 3 * 1 + 0.5 * 0.5 + 4 * 0).
    EXPECT_DOUBLE_EQ(rc.root_rc_constant, 12.75);
    EXPECT_EQ(rc.root_rc_rows, 0);
    // Column 2 lies inside its bounds and row 0 has slack: both go to 0.
    const double expected[7] = {2.0, -3.0, 0.0, 4.0, 0.0, 0.7, -1e-7};
    ASSERT_NE(rc.root_rc_values.data(), nullptr);
    for (int k = 0; k < 7; k++) EXPECT_EQ(rc.root_rc_values[k], expected[k]) << k;
    // The integer column 0 is no binary.
    ASSERT_EQ(rc.root_rc_count, 2);
    EXPECT_EQ(rc.root_rc_columns[0], 3);
    EXPECT_EQ(rc.root_rc_columns[1], 1);
}

// Reduced costs below 1e-4 stay out of the order; 1e-4 itself is in.
TEST_F(RootReducedCosts, SmallReducedCostsStayOutOfTheOrder) {
    set({0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, -1e-4, 2e-4, 9.99e-5}, {0.0, 0.0, 0.0});
    ASSERT_EQ(store(), 0);
    ASSERT_EQ(search->root_rc.root_rc_count, 2);
    EXPECT_EQ(search->root_rc.root_rc_columns[0], 2);
    EXPECT_EQ(search->root_rc.root_rc_columns[1], 1);
}

TEST_F(RootReducedCosts, NothingWithoutBasisOrDualReductions) {
    search->settings.strategy.dual_reductions = 0;
    ASSERT_EQ(store(), 0);
    EXPECT_EQ(search->root_rc.root_rc_constant, -1e100);
    search->settings.strategy.dual_reductions = 1;
    search->header.env->pv.KEST_PAR_RCFIX = 0;
    ASSERT_EQ(store(), 0);
    EXPECT_EQ(search->root_rc.root_rc_constant, -1e100);
    search->header.env->pv.KEST_PAR_RCFIX = -1;
    record.basis.reset();
    ASSERT_EQ(store(), 0);
    EXPECT_EQ(search->root_rc.root_rc_constant, -1e100);
    EXPECT_EQ(search->root_rc.root_rc_values.data(), nullptr);
}

// A negative dual on an inequality of the relaxation clears the record;
// on an equality it is kept.
TEST_F(RootReducedCosts, NegativeDualOfAnInequalityClearsTheRecord) {
    ASSERT_EQ(store(), 0);
    data.duals[2] = -1e-5;
    ASSERT_EQ(store(), 0);
    const MipRootReducedCosts &rc = search->root_rc;
    EXPECT_EQ(rc.root_rc_constant, -1e100);
    EXPECT_EQ(rc.root_rc_rows, -1);
    EXPECT_EQ(rc.root_rc_count, 0);
    // The arrays stay only while the search domain still reads them.
    const NodeDomain *domain = search->parts.implications->domain;
    if (domain->objective.rc_row != rc.root_rc_values.data()) {
        EXPECT_EQ(rc.root_rc_values.data(), nullptr);
        EXPECT_EQ(rc.root_rc_columns.data(), nullptr);
    }
    lp->data->lin.sense[2] = '=';
    ASSERT_EQ(store(), 0);
    EXPECT_DOUBLE_EQ(rc.root_rc_constant, 12.75);
    EXPECT_EQ(rc.root_rc_values[6], -1e-5);
}

// Points the domain's reduced-cost row at the search's stored record, as a
// domain that reads the record holds it.
void domain_reads_the_record(NodeDomain *domain, const MipRootReducedCosts &rc) {
    domain->objective.rc_row = rc.root_rc_values.data();
    domain->objective.rc_order = rc.root_rc_columns.data();
    domain->objective.rc_order_count = rc.root_rc_count;
    domain->objective.rc_constant = rc.root_rc_constant;
}

// A search domain that reads the record follows a new one, and keeps the
// arrays it reads when the record is cleared.
TEST_F(RootReducedCosts, TheSearchDomainFollowsTheRecord) {
    ASSERT_EQ(store(), 0);
    NodeDomain *domain = search->parts.implications->domain;
    MipRootReducedCosts &rc = search->root_rc;
    domain_reads_the_record(domain, rc);
    data.x[1] = 0.0;
    data.reduced_costs[1] = 0.0;
    ASSERT_EQ(store(), 0);
    EXPECT_EQ(domain->objective.rc_row, rc.root_rc_values.data());
    EXPECT_EQ(domain->objective.rc_order, rc.root_rc_columns.data());
    EXPECT_EQ(domain->objective.rc_order_count, 1);
    EXPECT_DOUBLE_EQ(domain->objective.rc_constant, 9.75);
    data.duals[2] = -1.0;
    ASSERT_EQ(store(), 0);
    EXPECT_EQ(rc.root_rc_constant, -1e100);
    EXPECT_NE(rc.root_rc_values.data(), nullptr);
    EXPECT_EQ(domain->objective.rc_row, rc.root_rc_values.data());
}

// A search domain that reads the record takes a new one whole: no dual
// past the rows the new record holds (here fewer than the model's), and
// the row's minimum summed anew over the domain's bounds.
TEST_F(RootReducedCosts, TheSearchDomainReadsTheNewRecordNoFurtherThanItsRows) {
    ASSERT_EQ(store(), 0);
    NodeDomain *domain = search->parts.implications->domain;
    MipRootReducedCosts &rc = search->root_rc;
    domain_reads_the_record(domain, rc);
    domain->objective.rc_rows = domain->counts.num_model_rows;
    data.row_count = 2;
    ASSERT_EQ(store(), 0);
    ASSERT_EQ(domain->objective.rc_row, rc.root_rc_values.data());
    const int32_t n = domain->counts.num_cols;
    EXPECT_EQ(rc.root_rc_length, n + 2);
    EXPECT_LE(domain->objective.rc_rows, 2);
    if (domain->view.objective == nullptr) return;
    double exact = rc.root_rc_constant;
    int32_t infinite = 0;
    for (int32_t p = 0; p < n + domain->objective.rc_rows; p++) {
        const double a = rc.root_rc_values[p];
        if (a == 0.0) continue;
        const double bound = a > 0.0 ? domain->bounds.lower[p] : domain->bounds.upper[p];
        if (std::fabs(bound) >= 1e30)
            infinite++;
        else
            exact += a * bound;
    }
    EXPECT_EQ(domain->objective.rc_min_inf, infinite);
    if (infinite == 0) {
        EXPECT_LE(domain->objective.rc_min_activity, exact);
        EXPECT_NEAR(domain->objective.rc_min_activity, exact, 1e-12 * std::max(1.0, std::fabs(exact)));
    }
}

}  // namespace
