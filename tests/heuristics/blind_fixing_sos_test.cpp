// Blind fixing over continuous SOS members: they follow the integer
// columns in its column order, each is fixed at its lower bound or has its
// far bound brought next to the side its rows favour, the points it
// submits hold the SOS constraints, and whole solves keep the optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "heuristic_search.h"
#include "heuristics/heuristic_domain.h"
#include "heuristics/no_incumbent.h"
#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "mip/mip_run_figures.h"
#include "mip/random_mip.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

struct SosSet {
    int type;
    std::vector<int> members;
};

struct SosMip {
    TestMip mip;
    std::vector<SosSet> sets;
};

int add_sos_sets(KSMmodel *model, const std::vector<SosSet> &sets) {
    for (const SosSet &s : sets) {
        std::vector<double> weights;
        for (size_t k = 0; k < s.members.size(); k++) weights.push_back(1.0 + k);
        const int beg = 0;
        const int rc = KSMaddsos(model, 1, static_cast<int>(s.members.size()), &s.type, &beg,
                                 s.members.data(), weights.data());
        if (rc != 0) return rc;
    }
    return KSMupdatemodel(model);
}

// Whether x holds every SOS set within tol: an SOS1 has at most one
// nonzero member, an SOS2 at most two and those adjacent.
bool holds_sos(const std::vector<SosSet> &sets, const std::vector<double> &x, double tol) {
    for (const SosSet &s : sets) {
        std::vector<int> nonzero;
        for (size_t k = 0; k < s.members.size(); k++)
            if (std::fabs(x[s.members[k]]) > tol) nonzero.push_back(static_cast<int>(k));
        if (static_cast<int>(nonzero.size()) > s.type) return false;
        if (nonzero.size() == 2 && nonzero[1] != nonzero[0] + 1) return false;
    }
    return true;
}

// A search over an SOS model without its root processing, and a node of
// it at depth 1 reading the search domain's bounds (as HeuristicSearch,
// with the SOS sets added before the search is made).
class SosSearch : public HeuristicSearch {
  public:
    SosSearch(KSMenv *env, const SosMip &m)
        : HeuristicSearch(env, m.mip, [&m](KSMmodel *model) { return add_sos_sets(model, m.sets); }) {}
};

// Columns of the hand model.
enum : int { Y0, A0, A1, A2, G, H, X, X2, W1, W2, Y1, F, kColumns };

// Two integer columns beside three SOS1 sets of continuous members:
// {a0, a1, a2} must cover a demand of 2.5 alone and is capped by 3.7 y0;
// {g, h} with g in [-1, 5.5]; {x, x2, f} with f fixed at 0, where x at 0
// forces w1 and w2 to 1 against w1 + w2 <= 1.5 (nothing the starting
// bounds show); w1 and w2 are continuous outside every set.  The
// members' entry counts: a0 3; a1, a2, h and x 2; g 1; x2 and f none.
// The fractional data keep the members continuous in the search.
SosMip hand_sos_mip() {
    SosMip m;
    TestMip &t = m.mip;
    t.lb = {0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0};
    t.ub = {3, 10.5, 10.5, 10.5, 5.5, 5.5, 1.25, 1.25, 1, 1, 3, 0};
    t.types = {'I', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'I', 'C'};
    t.obj = {2, 5, 3, 4, 1, 2, 1, 0.5, 0, 0, 1, 0};
    t.rows = {
        {{A0, A1, A2}, {1, 1, 1}, '>', 2.5},
        {{A0, Y0}, {1, -3.7}, '<', 0},
        {{A1, Y0}, {1, -3.7}, '<', 0},
        {{A2, Y0}, {1, -3.7}, '<', 0},
        {{A0, W1}, {1, 1.3}, '<', 10.5},
        {{G, H}, {1, -1}, '<', 4.5},
        {{X, W1}, {1, 1}, '>', 1},
        {{X, W2}, {1, 1}, '>', 1},
        {{W1, W2}, {1, 1}, '<', 1.5},
        {{Y0, Y1}, {1, 1}, '<', 5.5},
        {{H, Y1}, {1, 1}, '<', 6.5},
    };
    m.sets = {{1, {A0, A1, A2}}, {1, {G, H}}, {1, {X, X2, F}}};
    return m;
}

// The search sees the given columns as continuous (no implied
// integrality turned them into integer columns).
void expect_continuous_in_search(const SosSearch &s, const std::vector<int> &columns) {
    const ModelData *d = s.search()->header.model->data;
    for (int j : columns) EXPECT_EQ(d->lin.vtype[j], 'C') << j;
}

class BlindFixingSos : public QuietEnvTest {};

// The order lists the integer columns of its type, then every unfixed
// continuous SOS member once, most entries first and the smaller
// objective first among equal counts; no column outside the sets, no
// fixed member.
TEST_F(BlindFixingSos, OrderListsTheContinuousMembersAfterTheIntegers) {
    const std::vector<int> members = {A0, X, H, A1, A2, G, X2};
    struct Case {
        int32_t type;
        std::vector<int> integers;
    };
    const Case cases[] = {{0, {Y0, Y1}}, {1, {Y1, Y0}}, {2, {Y0, Y1}}, {3, {Y0, Y1}},
                          {4, {Y0, Y1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        SosSearch s(env, hand_sos_mip());
        ASSERT_TRUE(s.ok());
        NodeDomain *domain = nullptr;
        ASSERT_EQ(create_node_heuristic_domain(s.node(), 1e9, nullptr, &domain, s.work()), 0);
        ASSERT_FALSE(domain_is_infeasible(domain));
        expect_continuous_in_search(s, members);
        expect_continuous_in_search(s, {W1, W2});
        std::vector<int32_t> order(kColumns, -1);
        int32_t count = -1, applies = -1;
        ASSERT_EQ(blind_fixing_order(s.node(), domain, c.type, order.data(), &count, &applies,
                                     s.work()),
                  0);
        domain_free(s.search_env(), &domain);
        EXPECT_EQ(applies, 1);
        std::vector<int> expected = c.integers;
        expected.insert(expected.end(), members.begin(), members.end());
        ASSERT_GE(count, 0);
        EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + count), expected);
    }
}

// One pass in the ascending order: y0 and y1 go to the bounds their rows
// favour; a0, h and a1 are fixed at 0 and a2 at the 2.5 the demand then
// needs; x at 0 fails, so its lower bound comes within 2e-5 of the upper
// bound its rows favour; g, below 0, gets its upper bound 2e-5 above its
// lower bound; x2 ends at 0.  Nothing fails.
TEST_F(BlindFixingSos, PassSteersTheContinuousMembers) {
    SosSearch s(env, hand_sos_mip());
    ASSERT_TRUE(s.ok());
    expect_continuous_in_search(s, {A0, A1, A2, G, H, X, X2});
    NodeDomain *domain = nullptr;
    ASSERT_EQ(create_node_heuristic_domain(s.node(), 1e9, nullptr, &domain, s.work()), 0);
    std::vector<int32_t> order(kColumns, -1);
    int32_t count = 0, applies = 0;
    ASSERT_EQ(blind_fixing_order(s.node(), domain, 0, order.data(), &count, &applies, s.work()),
              0);
    ASSERT_EQ(applies, 1);
    Timer own;
    timer_init_start(&own, s.work(), 0);
    timer_set_limit(&own, 1e12);
    BlindFixingPass pass;
    ASSERT_EQ(blind_fixing_pass(s.node(), domain, order.data(), count, &own, &pass, s.work()), 0);
    timer_stop(&own, s.work());
    EXPECT_EQ(pass.failed_at, -1);
    EXPECT_EQ(pass.stopped, 0);
    EXPECT_GT(pass.fixed, 0);
    EXPECT_FALSE(domain_is_infeasible(domain));
    const double *lo = domain_lower_bounds(domain);
    const double *up = domain_upper_bounds(domain);
    struct Expected {
        const char *name;
        int column;
        double lower, upper;
    };
    const Expected expected[] = {
        {"y0", Y0, 3, 3},
        {"y1", Y1, 0, 0},
        {"a0", A0, 0, 0},
        {"a1", A1, 0, 0},
        {"a2", A2, 2.5, 2.5},
        {"h", H, 0, 0},
        {"x", X, 1.25 - 2e-5, 1.25},
        {"g", G, -1, -1 + 2e-5},
        {"x2", X2, 0, 0},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_NEAR(lo[e.column], e.lower, 1e-12);
        EXPECT_NEAR(up[e.column], e.upper, 1e-12);
    }
    domain_free(s.search_env(), &domain);
}

// x at its lower bound 0 forces w1 and w2 to 1 against w1 + w2 <= cap:
// that fixing fails and is undone, and x, whose rows favour its lower
// side, gets the upper bound 2e-5.  With cap 1.99998 that box holds (the
// pass goes on to x2); with cap 1.5 it does not, and the pass fails at
// x's position with the domain infeasible (the caller's second pass
// starts from the node again).
TEST_F(BlindFixingSos, FailedFixingAtTheLowerBoundIsUndone) {
    enum : int { Xc, X2c, W1c, W2c, Z1, Z2, Z3, kCols };
    struct Case {
        double cap;
        bool fails;
    };
    const Case cases[] = {{1.99998, false}, {1.5, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cap);
        SosMip m;
        m.mip.lb.assign(kCols, 0.0);
        m.mip.ub = {1.25, 1.25, 1, 1, 5.5, 5.5, 5.5};
        m.mip.types.assign(kCols, 'C');
        m.mip.obj = {1, 1, 0, 0, 0, 0, 0};
        m.mip.rows = {{{Xc, W1c}, {1, 1}, '>', 1}, {{Xc, W2c}, {1, 1}, '>', 1},
                      {{W1c, W2c}, {1, 1}, '<', c.cap}, {{Xc, Z1}, {1, 1}, '<', 5.5},
                      {{Xc, Z2}, {1, 1}, '<', 5.5},    {{Xc, Z3}, {1, 1}, '<', 5.5}};
        m.sets = {{1, {Xc, X2c}}};
        SosSearch s(env, m);
        ASSERT_TRUE(s.ok());
        expect_continuous_in_search(s, {Xc, X2c});
        NodeDomain *domain = nullptr;
        ASSERT_EQ(create_node_heuristic_domain(s.node(), 1e9, nullptr, &domain, s.work()), 0);
        ASSERT_FALSE(domain_is_infeasible(domain));
        std::vector<int32_t> order(kCols, -1);
        int32_t count = 0, applies = 0;
        ASSERT_EQ(
            blind_fixing_order(s.node(), domain, 0, order.data(), &count, &applies, s.work()), 0);
        ASSERT_EQ(applies, 1);
        ASSERT_EQ(std::vector<int>(order.begin(), order.begin() + count),
                  (std::vector<int>{Xc, X2c}));
        Timer own;
        timer_init_start(&own, s.work(), 0);
        timer_set_limit(&own, 1e12);
        BlindFixingPass pass;
        ASSERT_EQ(blind_fixing_pass(s.node(), domain, order.data(), count, &own, &pass, s.work()),
                  0);
        timer_stop(&own, s.work());
        if (c.fails) {
            EXPECT_EQ(pass.failed_at, 0);
            EXPECT_TRUE(domain_is_infeasible(domain));
        } else {
            EXPECT_EQ(pass.failed_at, -1);
            EXPECT_FALSE(domain_is_infeasible(domain));
            const double *lo = domain_lower_bounds(domain);
            const double *up = domain_upper_bounds(domain);
            EXPECT_EQ(lo[Xc], 0.0);
            EXPECT_NEAR(up[Xc], 2e-5, 1e-12);
            EXPECT_EQ(lo[X2c], 0.0);
            EXPECT_EQ(up[X2c], 0.0);
        }
        domain_free(s.search_env(), &domain);
    }
}

// The whole run on the hand node: a point under source 5 that fits the
// rows, the bounds and the sets.
TEST_F(BlindFixingSos, RunSubmitsAPointThatHoldsTheSets) {
    const SosMip m = hand_sos_mip();
    for (int32_t type = 0; type <= 4; type++) {
        SCOPED_TRACE(type);
        SosSearch s(env, m);
        ASSERT_TRUE(s.ok());
        s.search_env()->pv.KEST_PAR_BLINDHEUR = 2;
        Timer local;
        timer_init_start(&local, s.work(), 0);
        timer_set_limit(&local, 1e10);
        double best = 0.0;
        ASSERT_EQ(run_blind_fixing(s.node(), nullptr, type, &best, &local, s.work()), 0);
        timer_stop(&local, s.work());
        const double *x = mip_incumbent_x(s.search());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(mip_incumbent_source(s.search()) & ~SOL_SRC_FLAG_MASK, SOL_SRC_BLIND_FIXING);
        const std::vector<double> point(x, x + kColumns);
        EXPECT_TRUE(test_point_fits(m.mip, point));
        EXPECT_TRUE(holds_sos(m.sets, point, 1e-6));
        EXPECT_NEAR(best, test_mip_objective(m.mip, point), 1e-6);
    }
}

// Supply groups: each group k of members x_ki in [0, u_ki] with cost c_ki
// must meet its demand d_k from one member alone (an SOS1; some cheap
// members are too small, the last one always fits), and each member is
// capped by 4 y_k with y_k integer in [0, 3] at cost f_k.  The optimum:
// per group the cheapest member that fits carries d_k, y_k = ceil(d_k / 4).
// Fractional demands and capacities keep the members continuous.
SosMip supply_groups(int groups, int size, unsigned seed) {
    SosMip m;
    TestMip &t = m.mip;
    Lcg g{seed * 7919u + 13u};
    TestRow capacity{{}, {}, '<', 0.0};
    double optimum = 0.0;
    for (int k = 0; k < groups; k++) {
        const int y = static_cast<int>(t.obj.size());
        const double f = g.range(1, 5), d = g.range(2, 9) + 0.5;
        t.obj.push_back(f);
        t.lb.push_back(0);
        t.ub.push_back(3);
        t.types.push_back('I');
        capacity.ind.push_back(y);
        capacity.val.push_back(1);
        TestRow demand{{}, {}, '>', d};
        SosSet set{1, {}};
        double best = 1e100;
        for (int i = 0; i < size; i++) {
            const int x = static_cast<int>(t.obj.size());
            const double c = g.range(1, 9);
            const double u = (i + 1 == size ? 10 : g.range(1, 10)) + 0.25;
            t.obj.push_back(c);
            t.lb.push_back(0);
            t.ub.push_back(u);
            t.types.push_back('C');
            demand.ind.push_back(x);
            demand.val.push_back(1);
            t.rows.push_back({{x, y}, {1, -4}, '<', 0});
            set.members.push_back(x);
            if (u >= d) best = std::min(best, c * d);
        }
        t.rows.push_back(demand);
        m.sets.push_back(set);
        optimum += best + f * std::ceil(d / 4.0);
    }
    capacity.rhs = 3.0 * groups;
    t.rows.push_back(capacity);
    t.expected = optimum;
    return m;
}

class BlindFixingSosSolve : public QuietEnvTest {
  protected:
    int presolve_ = -1;
    // One solve with blind fixing as given and the heuristics before
    // presolve off; the run's figures and its point.
    void solve(const SosMip &m, int blind, MipRunFigures *f, std::vector<double> *x) {
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_BLINDHEUR", blind), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PREPREHEUR", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve_), 0);
        ASSERT_EQ(build_test_mip(env, m.mip, &model), 0);
        ASSERT_EQ(add_sos_sets(model, m.sets), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
        ASSERT_EQ(f->status, KSM_OPTIMAL);
        x->assign(m.mip.obj.size(), 0.0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, static_cast<int>(x->size()), x->data()), 0);
        expect_feasible_incumbent(model);
        KSMfreemodel(model);
    }
};

// Blind fixing always on keeps the optimum of the runs without it (and
// the known one), with X feasible in the rows, bounds, integrality and
// sets, the bound not above it, and two runs alike.
TEST_F(BlindFixingSosSolve, KeepsTheOptimumWithTheSetsHeld) {
    for (unsigned seed = 1; seed <= 12; seed++) {
        presolve_ = seed % 2 == 0 ? 0 : -1;
        const SosMip m =
            supply_groups(6 + static_cast<int>(seed % 5), 5 + static_cast<int>(seed % 3), seed);
        SCOPED_TRACE(seed);
        MipRunFigures off, on, again;
        std::vector<double> x_off, x_on, x_again;
        ASSERT_NO_FATAL_FAILURE(solve(m, 0, &off, &x_off));
        ASSERT_NO_FATAL_FAILURE(solve(m, 2, &on, &x_on));
        ASSERT_NO_FATAL_FAILURE(solve(m, 2, &again, &x_again));
        const double tol = 1e-6 * std::max(1.0, std::fabs(m.mip.expected));
        EXPECT_NEAR(off.obj_val, m.mip.expected, tol);
        EXPECT_NEAR(on.obj_val, off.obj_val, tol);
        EXPECT_LE(on.obj_bound, on.obj_val + tol);
        EXPECT_NEAR(test_mip_objective(m.mip, x_on), on.obj_val, tol);
        EXPECT_TRUE(holds_sos(m.sets, x_off, 1e-6));
        EXPECT_TRUE(holds_sos(m.sets, x_on, 1e-6));
        expect_same_run(on, again);
    }
}

}  // namespace
