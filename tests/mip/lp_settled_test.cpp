// Fixing the groups of a model that an LP solution has settled: hand-made
// LP results (values and duals, the slacks and reduced costs computed from
// them) on small models, the fixings compared with the groups the LP
// settles, and every applied set of fixings checked against the optimum
// of the model by enumeration.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/lp_settled_components.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "root_fixture.h"
#include "test_env.h"

namespace {

class LpSettled : public QuietEnvTest {};

struct SosSpec {
    int type;
    std::vector<int> members;
};

MipBuilder builder_of(const TestMip &m, const std::vector<SosSpec> &sos) {
    return [m, sos](KSMenv *env, const char *, KSMmodel **out) {
        int rc = build_test_mip(env, m, out);
        for (const SosSpec &s : sos) {
            if (rc != 0) break;
            std::vector<double> weights;
            for (size_t k = 0; k < s.members.size(); k++) weights.push_back(k + 1.0);
            const int beg = 0;
            rc = KSMaddsos(*out, 1, static_cast<int>(s.members.size()), &s.type, &beg,
                           s.members.data(), weights.data());
        }
        if (rc == 0 && !sos.empty()) rc = KSMupdatemodel(*out);
        return rc;
    };
}

// The LP result of the point x with row duals pi, in the model's own
// sense: x then the slacks rhs - activity; the reduced costs
// c - A^T pi then pi.
void lp_result(const TestMip &m, const std::vector<double> &x, const std::vector<double> &pi,
               std::vector<double> *values, std::vector<double> *duals) {
    const size_t n = m.obj.size();
    *values = x;
    std::vector<double> d = m.obj;
    for (size_t i = 0; i < m.rows.size(); i++) {
        const TestRow &r = m.rows[i];
        double act = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) {
            act += r.val[k] * x[r.ind[k]];
            d[r.ind[k]] -= r.val[k] * pi[i];
        }
        values->push_back(r.rhs - act);
    }
    *duals = d;
    duals->insert(duals->end(), pi.begin(), pi.end());
    (void)n;
}

// The best objective over the integer points of the box [lb, ub] that
// satisfy the rows (and the SOS constraints), in the model's sense.
double box_optimum(const TestMip &m, const std::vector<SosSpec> &sos,
                   const std::vector<double> &lb, const std::vector<double> &ub) {
    double best = std::nan("");
    for_each_box_point(lb, ub, [&](const std::vector<double> &x) {
        if (!test_rows_hold(m.rows, x)) return;
        for (const SosSpec &s : sos) {
            int nonzero = 0;
            for (int j : s.members) nonzero += x[j] != 0.0;
            if (nonzero > 1) return;
        }
        const double z = test_mip_objective(m, x);
        if (std::isnan(best) || m.sense * z < m.sense * best) best = z;
    });
    return best;
}

// Columns 0-2: binaries of a fractional knapsack 2 b0 + 2 b1 + 2 b2 <= 3
// (objective -1 each); columns 3 and 4: binaries with b3 + b4 <= 1 and
// objective -2, -1, which the LP settles at (1, 0).
TestMip pair_beside_knapsack() {
    TestMip m;
    m.obj = {-1, -1, -1, -2, -1};
    m.lb.assign(5, 0.0);
    m.ub.assign(5, 1.0);
    m.types.assign(5, 'B');
    m.rows.push_back({{0, 1, 2}, {2, 2, 2}, '<', 3.0});
    m.rows.push_back({{3, 4}, {1, 1}, '<', 1.0});
    return m;
}

struct SettledCase {
    const char *what;
    TestMip model;
    std::vector<SosSpec> sos;
    std::vector<double> x;
    std::vector<double> pi;
    bool pass_lp;    // the relaxation model goes along
    bool at_root;    // the node is the search's root
    std::map<int, double> fixed;  // the columns fixed, at their values
    bool enumerate;  // the fixed model is checked by enumeration
};

std::vector<SettledCase> settled_cases() {
    std::vector<SettledCase> cases;
    const TestMip pair = pair_beside_knapsack();
    const std::vector<double> x = {1, 0.5, 0, 1, 0};
    const std::vector<double> pi = {-0.5, -1};
    cases.push_back({"settled pair beside a fractional part", pair, {}, x, pi, true, true,
                     {{3, 1.0}, {4, 0.0}}, true});
    cases.push_back({"the same at another node", pair, {}, x, pi, true, false,
                     {{3, 1.0}, {4, 0.0}}, true});
    // Every column of the pair has all its rows in the group: at the root
    // without the relaxation such fixings are not applied.
    cases.push_back({"fully justified at the root", pair, {}, x, pi, false, true, {}, false});
    // b4 also sits in b1 + b4 <= 2 beside the fractional b1: the pair is
    // justified by its own row alone, and applied at the root.
    TestMip partial = pair;
    partial.rows.push_back({{1, 4}, {1, 1}, '<', 2.0});
    cases.push_back({"partly covered at the root", partial, {}, x, {-0.5, -1, 0}, false, true,
                     {{3, 1.0}, {4, 0.0}}, true});
    cases.push_back({"row with a negative slack", pair, {}, {1, 0.5, 0, 1, 1}, pi, true, true, {},
                     false});
    cases.push_back({"dual of the wrong sign", pair, {}, x, {-0.5, 1}, true, true, {}, false});
    // A dual of the wrong sign whose reduced costs still look optimal
    // (b4 costs 3): the row is no part of a settled group all the same.
    TestMip costly = pair;
    costly.obj[4] = 3.0;
    cases.push_back({"wrong-sign dual, optimal-looking reduced costs", costly, {}, x, {-0.5, 0.5},
                     true, true, {}, false});
    TestMip inside = pair;
    inside.ub[4] = 3.0;
    inside.types[4] = 'I';
    inside.rows[1].rhs = 2.0;
    cases.push_back({"integral integer inside its bounds", inside, {}, {1, 0.5, 0, 1, 1}, pi,
                     true, true, {}, false});
    cases.push_back({"SOS member at a non-zero value", pair, {{1, {3, 4}}}, x, pi, true, true, {},
                     false});
    // b5 (objective 1) is only in an SOS with b4; both at 0.
    TestMip with_sos = pair;
    with_sos.obj.push_back(1.0);
    with_sos.lb.push_back(0.0);
    with_sos.ub.push_back(1.0);
    with_sos.types.push_back('B');
    cases.push_back({"SOS members at zero", with_sos, {{1, {4, 5}}}, {1, 0.5, 0, 1, 0, 0}, pi,
                     true, true, {{3, 1.0}, {4, 0.0}, {5, 0.0}}, true});
    // The pair's row also holds the fractional b1.
    TestMip reached = pair;
    reached.rows[1].ind.push_back(1);
    reached.rows[1].val.push_back(1.0);
    reached.rows[1].rhs = 1.5;
    cases.push_back({"every row reached from a fractional column", reached, {},
                     {1, 0.5, 0, 1, 0}, {-0.5, 0}, true, true, {}, false});
    // max -y - 1.5 b s.t. y + b >= 2.5 (y continuous in [0, 10], b
    // binary): the LP settles y = 2.5 between its bounds, b = 0 at its
    // bound.
    TestMip max_model;
    max_model.sense = -1;
    max_model.obj = {-1, -1.5};
    max_model.lb = {0, 0};
    max_model.ub = {10, 1};
    max_model.types = {'C', 'B'};
    max_model.rows.push_back({{0, 1}, {1, 1}, '>', 2.5});
    cases.push_back({"maximized, a '>' row", max_model, {}, {2.5, 0}, {-1}, true, true,
                     {{0, 2.5}, {1, 0.0}}, false});
    return cases;
}

TEST_F(LpSettled, GroupsTheLpSettlesAreFixed) {
    for (const SettledCase &c : settled_cases()) {
        SCOPED_TRACE(c.what);
        RootSearch rs(env, builder_of(c.model, c.sos));
        MipSearch *search = rs.search();
        ASSERT_NE(search, nullptr);
        const int n = static_cast<int>(c.model.obj.size());
        const double *lbD = mip_domain_lb(search);
        const double *ubD = mip_domain_ub(search);
        const std::vector<double> lb0(lbD, lbD + n);
        const std::vector<double> ub0(ubD, ubD + n);
        std::vector<double> values, duals;
        lp_result(c.model, c.x, c.pi, &values, &duals);
        if (!c.at_root) search->root.root_node = nullptr;
        const int rc = node_dual_reductions(rs.node(), c.pass_lp ? rs.model() : nullptr,
                                            values.data(), duals.data(), rs.work());
        if (!c.at_root) search->root.root_node = rs.node();
        ASSERT_EQ(rc, 0);
        const std::vector<double> lb(lbD, lbD + n);
        const std::vector<double> ub(ubD, ubD + n);
        for (int j = 0; j < n; j++) {
            SCOPED_TRACE(j);
            const auto f = c.fixed.find(j);
            if (f == c.fixed.end()) {
                EXPECT_EQ(lb[j], lb0[j]);
                EXPECT_EQ(ub[j], ub0[j]);
            } else {
                EXPECT_NEAR(lb[j], f->second, 1e-12);
                EXPECT_NEAR(ub[j], f->second, 1e-12);
            }
        }
        EXPECT_EQ(search->nodes.lp_settled_reductions, c.fixed.empty() ? 0 : 1);
        if (c.enumerate) {
            EXPECT_EQ(box_optimum(c.model, c.sos, lb, ub), box_optimum(c.model, c.sos, lb0, ub0));
        }
    }
}

// Nothing with DualReductions off, whatever the LP settles.
TEST_F(LpSettled, DualReductionsOffFixesNothing) {
    const TestMip pair = pair_beside_knapsack();
    RootSearch rs(env, builder_of(pair, {}));
    ASSERT_NE(rs.search(), nullptr);
    rs.search()->settings.strategy.dual_reductions = 0;
    std::vector<double> values, duals;
    lp_result(pair, {1, 0.5, 0, 1, 0}, {-0.5, -1}, &values, &duals);
    const double *ubD = mip_domain_ub(rs.search());
    ASSERT_EQ(node_dual_reductions(rs.node(), rs.model(), values.data(), duals.data(), rs.work()),
              0);
    EXPECT_EQ(ubD[3], 1.0);
    EXPECT_EQ(rs.search()->nodes.lp_settled_reductions, 0);
}

// Random small binary models with an integral LP optimum of their own
// relaxation (solved through the public interface): whatever the fixings,
// the optimum over the fixed box is the model's optimum.
TEST_F(LpSettled, FixingsKeepTheOptimumOfRandomModels) {
    const RandomColumnShape columns{-5, 5, 1.0, 0.0, 3, 1.0, 'B', 2.0, 'I'};
    const RandomRowShape rows{2, 5, -3, 4, 1, 4, 2, 1, 3};
    int applied = 0;
    for (uint64_t seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Lcg g{seed};
        TestMip m;
        add_random_columns(&m, &g, columns, 6);
        add_random_rows(&m, &g, rows);
        const double optimum = test_mip_enumerated_optimum(m);
        if (std::isnan(optimum)) continue;
        // The LP relaxation's optimum with its duals.
        KSMmodel *lp = nullptr;
        TestMip relaxed = m;
        relaxed.types.assign(m.types.size(), 'C');
        ASSERT_EQ(build_test_mip(env, relaxed, &lp), 0);
        ASSERT_EQ(KSMoptimize(lp), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(lp, "Status", &status), 0);
        const int n = static_cast<int>(m.obj.size());
        const int rcount = static_cast<int>(m.rows.size());
        std::vector<double> x(n), pi(rcount);
        if (status == KSM_OPTIMAL) {
            ASSERT_EQ(KSMgetdblattrarray(lp, "X", 0, n, x.data()), 0);
            if (rcount > 0) {
                ASSERT_EQ(KSMgetdblattrarray(lp, "Pi", 0, rcount, pi.data()), 0);
            }
        }
        KSMfreemodel(lp);
        if (status != KSM_OPTIMAL) continue;
        RootSearch rs(env, builder_of(m, {}));
        ASSERT_NE(rs.search(), nullptr);
        const double *lbD = mip_domain_lb(rs.search());
        const double *ubD = mip_domain_ub(rs.search());
        std::vector<double> values, duals;
        lp_result(m, x, pi, &values, &duals);
        ASSERT_EQ(node_dual_reductions(rs.node(), rs.model(), values.data(), duals.data(),
                                       rs.work()),
                  0);
        const std::vector<double> lb(lbD, lbD + n);
        const std::vector<double> ub(ubD, ubD + n);
        applied += rs.search()->nodes.lp_settled_reductions;
        EXPECT_EQ(box_optimum(m, {}, lb, ub), optimum);
    }
    EXPECT_GT(applied, 0);
}

}  // namespace
