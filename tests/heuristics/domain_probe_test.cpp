// Fixing one integer column of a domain at a wanted value with a fallback
// to the neighbouring integer (domain_probe_fix).
//
// The domain is over an integer column x and two triangles of binaries
// (b1, b2, b3 and c1, c2, c3: pairwise sums at most 1, the sum of the last
// two at least 1), so that b1 = 1 or c1 = 1 is infeasible while bound
// propagation over the starting bounds sees nothing of it.  Link rows tie
// chosen values of x to b1 or c1: "x >= k is bad" is x - 7 b1 <= k - 1,
// "x <= k is bad" is x + 7 c1 >= k + 1.  A narrowing of x to a range one
// unit wide reaches neither link; only fixing x at k does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heuristics/fix_and_propagate.h"
#include "mip/domain_case.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

constexpr int X = 0, B1 = 1, B2 = 2, B3 = 3, C1 = 4, C2 = 5, C3 = 6;

// A link row: values of x at or above (up) or at or below (!up) k are
// infeasible.
struct Link {
    bool up;
    double k;
};

std::vector<TestRow> probe_rows(const std::vector<Link> &links) {
    std::vector<TestRow> rows = {
        {{B1, B2}, {1, 1}, '<', 1}, {{B1, B3}, {1, 1}, '<', 1}, {{B2, B3}, {-1, -1}, '<', -1},
        {{C1, C2}, {1, 1}, '<', 1}, {{C1, C3}, {1, 1}, '<', 1}, {{C2, C3}, {-1, -1}, '<', -1},
    };
    for (const Link &l : links) {
        if (l.up) rows.push_back({{X, B1}, {1, -7}, '<', l.k - 1});
        else rows.push_back({{X, C1}, {-1, -7}, '<', -(l.k + 1)});
    }
    return rows;
}

class DomainProbe : public QuietEnvTest {
  protected:
    // A domain keeping no trail (as the dives' domains) over x in [lo, up]
    // with the links.
    void make(double lo, double up, const std::vector<Link> &links) {
        release();
        const std::vector<double> lb = {lo, 0, 0, 0, 0, 0, 0};
        const std::vector<double> ub = {up, 1, 1, 1, 1, 1, 1};
        const std::vector<char> col_types = {'I', 'B', 'B', 'B', 'B', 'B', 'B'};
        const std::vector<TestRow> rows = probe_rows(links);
        ASSERT_NO_FATAL_FAILURE(new_test_model(env, "probe", nullptr, lb, ub, col_types, rows, &model));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        types = col_types;
        types.resize(col_types.size() + rows.size(), 'C');
        work_counter_init(&work, 0);
        ASSERT_NO_FATAL_FAILURE(construct_typed_domain(model, nullptr, types, 0, &domain, &work));
        ASSERT_EQ(domain_is_infeasible(domain), 0);
    }
    void release() {
        if (domain != nullptr) domain_free(model->env, &domain);
        KSMfreemodel(model);
        model = nullptr;
    }
    void TearDown() override {
        release();
        QuietEnvTest::TearDown();
    }
    double lb(int j) { return domain_lower_bounds(domain)[j]; }
    double ub(int j) { return domain_upper_bounds(domain)[j]; }
    bool trail_empty() const {
        return domain->trail.change_count[0] == 0 && domain->trail.change_count[1] == 0;
    }

    std::vector<char> types;
    NodeDomain *domain = nullptr;
    WorkCounter work{};
};

TEST_F(DomainProbe, FixesAtTheValueOrTheNeighbourAndReportsInfeasibility) {
    struct Case {
        const char *name;
        double lo, up;
        std::vector<Link> links;
        double value;
        int result;
        double fixed;  // x's value when the result is 0
    };
    const Case cases[] = {
        {"[0,10] value 4", 0, 10, {}, 4, 0, 4},
        {"[0,10] value 4 infeasible: the integer below", 0, 10, {{true, 4}}, 4, 0, 3},
        {"[0,10] values 4 and 3 infeasible", 0, 10, {{true, 4}, {false, 3}}, 4, 1, 0},
        {"[2,9] value 2 (the lower bound)", 2, 9, {}, 2, 0, 2},
        {"[2,9] value 2 infeasible: the integer above", 2, 9, {{false, 2}}, 2, 0, 3},
        {"[2,9] values 2 and 3 infeasible", 2, 9, {{false, 2}, {true, 3}}, 2, 1, 0},
        {"width 1, value 3", 2, 3, {}, 3, 0, 3},
        {"width 1, value 3 infeasible: 2", 2, 3, {{true, 3}}, 3, 0, 2},
        {"width 1, value 2", 2, 3, {}, 2, 0, 2},
        {"width 1, value 2 infeasible: 3", 2, 3, {{false, 2}}, 2, 0, 3},
        {"a fixed column is left as it is", 5, 5, {}, 4, 0, 5},
        {"a huge value is ignored", 0, 10, {}, 2e10, 0, -1},
        {"an infeasible narrowing ends the call", 0, 10, {{true, 3}}, 4, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(c.lo, c.up, c.links));
        const int r = domain_probe_fix(domain, X, c.value, &work);
        EXPECT_EQ(r, c.result);
        EXPECT_TRUE(trail_empty());
        EXPECT_EQ(domain_is_infeasible(domain), c.result);
        if (c.result != 0) continue;
        if (c.fixed < 0) {
            // Nothing changed.
            EXPECT_EQ(lb(X), c.lo);
            EXPECT_EQ(ub(X), c.up);
            continue;
        }
        EXPECT_EQ(lb(X), c.fixed);
        EXPECT_EQ(ub(X), c.fixed);
        // Neither b1 nor c1 was left at 1 (either is infeasible): nothing
        // of a failed fix stayed.
        EXPECT_EQ(lb(B1), 0);
        EXPECT_EQ(lb(C1), 0);
        EXPECT_GE(domain_fixed_count(domain), 1);
    }
}

TEST_F(DomainProbe, TheNarrowingStaysCommittedWhenTheFixFallsBack) {
    // x in [0, 10], 4 infeasible: the call narrows to [3, 4], the fix at 4
    // fails and is undone back to the narrowing, and the fallback 3 holds.
    // What the fix at 4 propagated (b1 = 1) is gone with it.
    ASSERT_NO_FATAL_FAILURE(make(0, 10, {{true, 4}}));
    ASSERT_EQ(domain_probe_fix(domain, X, 4, &work), 0);
    EXPECT_EQ(lb(X), 3);
    EXPECT_EQ(ub(X), 3);
    EXPECT_EQ(lb(B1), 0);
    EXPECT_EQ(ub(B1), 1);
    // The domain is usable afterwards: undo has nothing to take back.
    domain_undo(domain, &work);
    EXPECT_EQ(lb(X), 3);
    EXPECT_EQ(ub(X), 3);
}

TEST_F(DomainProbe, AnInfeasibleDomainGivesOneAtItsFirstChange) {
    ASSERT_NO_FATAL_FAILURE(make(0, 10, {}));
    domain->state.infeasible = 1;
    EXPECT_EQ(domain_probe_fix(domain, X, 4, &work), 1);
    EXPECT_EQ(lb(X), 0);
    EXPECT_EQ(ub(X), 10);
    EXPECT_TRUE(trail_empty());
    // One unit wide, where no narrowing comes first: the failed fix's undo
    // must not clear the flag and let the fallback report a fixing.
    ASSERT_NO_FATAL_FAILURE(make(2, 3, {}));
    domain->state.infeasible = 1;
    EXPECT_EQ(domain_probe_fix(domain, X, 3, &work), 1);
    EXPECT_NE(domain->state.infeasible, 0);
    EXPECT_TRUE(trail_empty());
}

}  // namespace
