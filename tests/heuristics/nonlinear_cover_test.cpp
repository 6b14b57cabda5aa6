// The nonlinear-term cover: the greedy covers of term graphs, the fixing
// of a cover on a node domain, the heuristic's gates and its environment,
// and clean failures when memory runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "../mip/counted_env.h"
#include "heuristic_fixture.h"
#include "heuristics/heuristic_domain.h"
#include "heuristics/nonlinear_cover.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "runtime/work.h"

namespace {

struct Pairs {
    std::vector<int32_t> first, second;
};

// The cover of pairs over n columns with bounds [0, 1] except where
// fixed lists a column, started at position start of an output whose
// leading entries are -7.
std::vector<int32_t> cover_of(const Pairs &p, int32_t n, uint64_t seed,
                              const std::vector<int32_t> &fixed = {}, char *marks = nullptr,
                              int32_t start = 0) {
    std::vector<double> lb(size_t(n), 0.0), ub(size_t(n), 1.0);
    for (int32_t j : fixed) ub[size_t(j)] = 0.0;
    std::vector<int32_t> out(size_t(n + start), -7);
    int32_t count = start;
    uint64_t rng = seed;
    WorkCounter work{};
    work_counter_init(&work, 0);
    Env *env = nullptr;
    EXPECT_EQ(KSMemptyenv(&env), 0);
    const TermPairs pairs{static_cast<int32_t>(p.first.size()), p.first.data(), p.second.data()};
    EXPECT_EQ(compute_pair_cover(env, &rng, n, lb.data(), ub.data(), &pairs, marks, &count,
                                 out.data() + 0, &work),
              0);
    KSMfreeenv(env);
    for (int32_t i = 0; i < start; i++) EXPECT_EQ(out[size_t(i)], -7);
    return std::vector<int32_t>(out.begin() + start, out.begin() + count);
}

// Every pair without a fixed column has a column in the cover, and no
// column is listed twice.
void expect_covers(const Pairs &p, const std::vector<int32_t> &cover,
                   const std::vector<int32_t> &fixed = {}) {
    const std::set<int32_t> in(cover.begin(), cover.end());
    EXPECT_EQ(in.size(), cover.size());
    const std::set<int32_t> out(fixed.begin(), fixed.end());
    for (size_t i = 0; i < p.first.size(); i++) {
        if (out.count(p.first[i]) || out.count(p.second[i])) continue;
        EXPECT_TRUE(in.count(p.first[i]) || in.count(p.second[i])) << "pair " << i;
    }
}

TEST(PairCover, SmallGraphsGetTheirSmallestCover) {
    struct Case {
        const char *name;
        Pairs pairs;
        int32_t n;
        std::vector<int32_t> cover;  // in order
    };
    const Case cases[] = {
        {"path a-b, b-c", {{0, 1}, {1, 2}}, 3, {1}},
        {"path listed the other way", {{2, 1}, {1, 0}}, 3, {1}},
        {"star", {{0, 0, 0, 0}, {1, 2, 3, 4}}, 5, {0}},
        {"two components", {{0, 1, 3, 4}, {1, 2, 4, 5}}, 6, {1, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint64_t seed : {1u, 2u, 3u}) {
            const std::vector<int32_t> cover = cover_of(c.pairs, c.n, seed);
            expect_covers(c.pairs, cover);
            if (c.cover.size() == 1) {
                EXPECT_EQ(cover, c.cover);
            } else {
                EXPECT_EQ(std::set<int32_t>(cover.begin(), cover.end()),
                          std::set<int32_t>(c.cover.begin(), c.cover.end()));
            }
        }
    }
}

TEST(PairCover, SquareTermsComeFirst) {
    // x2*x2 among the path 0-1-3-4: x2 leads, the path follows.
    const Pairs p{{0, 1, 2, 3}, {1, 3, 2, 4}};
    for (uint64_t seed : {1u, 5u, 9u}) {
        const std::vector<int32_t> cover = cover_of(p, 5, seed);
        ASSERT_FALSE(cover.empty());
        EXPECT_EQ(cover[0], 2);
        expect_covers(p, cover);
        EXPECT_EQ(cover.size(), 3u);
    }
}

TEST(PairCover, OddCycleIsCoveredAndSeedsRepeat) {
    const Pairs p{{0, 1, 2, 3, 4}, {1, 2, 3, 4, 0}};
    for (uint64_t seed : {1u, 2u, 3u, 4u}) {
        const std::vector<int32_t> cover = cover_of(p, 5, seed);
        expect_covers(p, cover);
        EXPECT_LE(cover.size(), 4u);
        EXPECT_EQ(cover_of(p, 5, seed), cover);
    }
}

TEST(PairCover, FixedAndMarkedColumnsLeaveTheirPairsOut) {
    const Pairs p{{0, 1, 3}, {1, 2, 4}};
    // Column 1 fixed: only the pair 3-4 is left.
    const std::vector<int32_t> fixed_cover = cover_of(p, 5, 1, {1});
    EXPECT_EQ(fixed_cover.size(), 1u);
    expect_covers(p, fixed_cover, {1});
    EXPECT_TRUE(std::find(fixed_cover.begin(), fixed_cover.end(), 1) == fixed_cover.end());
    // Marked columns count as covered; the cover is appended behind the
    // given entries and marked.
    std::vector<char> marks = {0, 1, 0, 0, 0};
    const std::vector<int32_t> marked_cover = cover_of(p, 5, 1, {}, marks.data(), 2);
    EXPECT_EQ(marked_cover.size(), 1u);
    ASSERT_FALSE(marked_cover.empty());
    EXPECT_TRUE(marked_cover[0] == 3 || marked_cover[0] == 4);
    EXPECT_EQ(marks[size_t(marked_cover[0])], 1);
    // Nothing left to cover.
    EXPECT_TRUE(cover_of(p, 5, 1, {1, 3}).empty());
}

class NonlinearCover : public QuietEnvTest {};

// x0*x1 + x2*x2 <= 4 with integer x0, x1 in [0, 3], x2 in [0, 2] and a
// continuous z; a linear row x0 + x1 + z <= 5.
HeuristicModel product_model() {
    HeuristicModel m;
    m.add_column('I', 0.0, 3.0, -1.0);
    m.add_column('I', 0.0, 3.0, -1.0);
    m.add_column('I', 0.0, 2.0, -1.0);
    m.add_column('C', 0.0, 5.0, -0.5);
    m.add_row({0, 1, 3}, {1, 1, 1}, '<', 5);
    HeuristicQuadRow q;
    q.qrow = {0, 2};
    q.qcol = {1, 2};
    q.qval = {1, 1};
    q.sense = '<';
    q.rhs = 4;
    m.quadratic.push_back(q);
    return m;
}

TEST_F(NonlinearCover, FixesListedColumnsThatStillHaveAFreePartner) {
    StrategySearch s(env, product_model());
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {1.4, 1.6, 0.6, 2.0});
    NodeDomain *domain = nullptr;
    ASSERT_EQ(create_node_heuristic_domain(node.get(), 1e100, nullptr, &domain, s.work()), 0);
    ASSERT_NE(domain, nullptr);
    const double *x = node.record()->lp_data->x;
    // Column 3 has no product partner; column 1 is fixed after column 0
    // (its only partner is then fixed); column 2 squares itself.
    const int32_t list[] = {3, 0, 1, 2};
    const int32_t fixed = fix_cover_columns(s.get()->header.model, mip_column_types(s.get()), x,
                                            domain, 4, list, 4, s.work());
    EXPECT_EQ(fixed, 2);
    const double *lo = domain_lower_bounds(domain);
    const double *up = domain_upper_bounds(domain);
    EXPECT_EQ(lo[0], 1.0);
    EXPECT_EQ(up[0], 1.0);
    EXPECT_LT(lo[1], up[1]);
    EXPECT_EQ(lo[2], 1.0);
    EXPECT_EQ(up[2], 1.0);
    EXPECT_LT(lo[3], up[3]);
    domain_free(s.env(), &domain);

    // The target stops the fixing.
    ASSERT_EQ(create_node_heuristic_domain(node.get(), 1e100, nullptr, &domain, s.work()), 0);
    EXPECT_EQ(fix_cover_columns(s.get()->header.model, mip_column_types(s.get()), x, domain, 4,
                                list, 1, s.work()),
              1);
    domain_free(s.env(), &domain);
}

TEST_F(NonlinearCover, CoverTermPairsCountsTheNewFixings) {
    StrategySearch s(env, product_model());
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {1.4, 1.6, 0.6, 2.0});
    NodeDomain *domain = nullptr;
    ASSERT_EQ(create_node_heuristic_domain(node.get(), 1e100, nullptr, &domain, s.work()), 0);
    const int32_t first[] = {0, 2};
    const int32_t second[] = {1, 2};
    uint64_t rng = 11;
    int32_t fixed = -1;
    const TermPairs pairs{2, first, second};
    ASSERT_EQ(cover_term_pairs(node.get(), domain, &rng, &pairs, 4, &fixed, s.work()), 0);
    EXPECT_EQ(fixed, domain_fixed_count(domain));
    EXPECT_EQ(fixed, 2);
    // Column 2 and one factor of x0*x1 are fixed: no term has two free
    // factors.
    const double *lo = domain_lower_bounds(domain);
    const double *up = domain_upper_bounds(domain);
    EXPECT_EQ(lo[2], up[2]);
    EXPECT_TRUE((lo[0] == up[0]) != (lo[1] == up[1]));
    // A second call finds nothing more to fix.
    ASSERT_EQ(cover_term_pairs(node.get(), domain, &rng, &pairs, 4, &fixed, s.work()), 0);
    EXPECT_EQ(fixed, 0);
    domain_free(s.env(), &domain);
}

TEST_F(NonlinearCover, CollectCoversEveryTermOfTheModel) {
    HeuristicModel m = product_model();
    HeuristicProduct p;
    p.first = 3;
    p.second = 2;
    p.lind = {0};
    p.lval = {1};
    p.rhs = 6;
    m.products.push_back(p);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {1.0, 1.0, 1.0, 1.0});
    NodeDomain *domain = nullptr;
    ASSERT_EQ(create_node_heuristic_domain(node.get(), 1e100, nullptr, &domain, s.work()), 0);
    std::vector<int32_t> out(4, -1);
    int32_t count = 0;
    uint64_t rng = 3;
    ASSERT_EQ(collect_cover_columns(s.get()->header.model, domain, &rng, &count, out.data(),
                                    s.work()),
              0);
    out.resize(size_t(count));
    const Pairs all{{0, 2, 3}, {1, 2, 2}};
    expect_covers(all, out);
    EXPECT_TRUE(std::find(out.begin(), out.end(), 2) != out.end());
    domain_free(s.env(), &domain);
}

TEST_F(NonlinearCover, LinearModelsReturnAtOnce) {
    HeuristicModel m;
    m.add_columns(3, 'I', 0.0, 2.0);
    m.add_row({0, 1, 2}, {1, 1, 1}, '<', 3);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {0.5, 0.5, 0.5});
    const double before = s.work()->work;
    double best = 0.0;
    EXPECT_EQ(run_nonlinear_cover(node.get(), nullptr, nullptr, 1e100, &best, s.work()), 0);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(s.work()->work, before);
}

// The heuristic's sub-MIP takes its node limit in its own environment:
// the search's SubMIPNodes is as the user set it after the run, in which
// the sub-MIP took the box up and found its optimum: with x0 and x2 fixed
// at 1 the product row leaves x1 <= 3, and x3 takes what the linear row
// leaves (-5.5).
TEST_F(NonlinearCover, SubMipNodesOfTheSearchStayAsSet) {
    for (const int nodes : {400, 500}) {
        SCOPED_TRACE(nodes);
        StrategySearch s(env, product_model());
        ASSERT_NE(s.get(), nullptr);
        s.env()->pv.SubMIPNodes = nodes;
        HeuristicNode node(s, {1.0, 1.0, 1.0, 3.0});
        double best = 0.0;
        ASSERT_EQ(run_nonlinear_cover(node.get(), nullptr, nullptr, 1e100, &best, s.work()), 0);
        EXPECT_EQ(s.env()->pv.SubMIPNodes, nodes);
        EXPECT_NEAR(best, -5.5, 1e-6);
        const double *x = mip_incumbent_x(s.get());
        ASSERT_NE(x, nullptr);
        EXPECT_LE(x[0] * x[1] + x[2] * x[2], 4.0 + 1e-6);
        EXPECT_LE(x[0] + x[1] + x[3], 5.0 + 1e-6);
        EXPECT_NEAR(-(x[0] + x[1] + x[2]) - 0.5 * x[3], -5.5, 1e-6);
        // The sub-MIP took the box up.
        EXPECT_EQ(node.record()->deferred->sig_count[0], 1);
    }
}

class NonlinearCoverMemory : public StartedCountedEnvTest {};

TEST_F(NonlinearCoverMemory, CoversFailCleanly) {
    StrategySearch s(env, product_model());
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {1.4, 1.6, 0.6, 2.0});
    auto live = [&] { return blocks.live; };
    NodeDomain *domain = nullptr;
    ASSERT_EQ(create_node_heuristic_domain(node.get(), 1e100, nullptr, &domain, s.work()), 0);
    const Pairs p{{0, 1, 2, 3}, {1, 2, 2, 0}};
    Env *e = s.env();
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        std::vector<double> lb(4, 0.0), ub(4, 1.0);
        std::vector<int32_t> out(4);
        int32_t count = 0;
        uint64_t rng = 1;
        const TermPairs pairs{4, p.first.data(), p.second.data()};
        const int rc = compute_pair_cover(e, &rng, 4, lb.data(), ub.data(), &pairs, nullptr,
                                          &count, out.data(), s.work());
        if (rc != 0) {
            EXPECT_EQ(count, 0);
        }
        return rc;
    });
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        std::vector<int32_t> out(4);
        int32_t count = 0;
        uint64_t rng = 1;
        return collect_cover_columns(s.get()->header.model, domain, &rng, &count, out.data(),
                                     s.work());
    });
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        uint64_t rng = 1;
        int32_t fixed = 0;
        // The cover is made before anything is fixed: a failing run
        // leaves the domain as it was.
        const TermPairs pairs{4, p.first.data(), p.second.data()};
        return cover_term_pairs(node.get(), domain, &rng, &pairs, 4, &fixed, s.work());
    });
    domain_free(e, &domain);
}

}  // namespace
