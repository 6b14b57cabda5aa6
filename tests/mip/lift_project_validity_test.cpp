// Lift-and-project cuts at the root of small random integer models with
// rows of every sense, general integers with negative lower bounds and
// binaries, and in a second set switch rows x <= u y that tie general
// integers to binaries (which the rounding may stand in for x): every cut
// the separator adds is violated at the node's LP point and holds at
// every integer point of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cuts/lift_project_cuts.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "root_fixture.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

class LiftProjectValidity : public QuietEnvTest {
  protected:
    LiftProjectValidity() : QuietEnvTest(1) {}
};

struct Cut {
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs;
    double activity(const std::vector<double> &y) const {
        double a = 0.0;
        for (size_t e = 0; e < ind.size(); e++) a += val[e] * y[ind[e]];
        return a;
    }
};

bool row_holds(const FixtureRow &r, const std::vector<double> &y) {
    double a = 0.0;
    for (size_t k = 0; k < r.cols.size(); k++) a += r.coefs[k] * y[r.cols[k]];
    if (r.sense == '<') return a <= r.rhs + 1e-9;
    if (r.sense == '>') return a >= r.rhs - 1e-9;
    return std::fabs(a - r.rhs) <= 1e-9;
}

// A random model of n = 8 columns: binaries, integers on [0, 3] and on
// [-2, 1], integer objective coefficients, rows of every sense through a
// random integer point (so the model is feasible) and, with switches,
// rows x <= u y tying the integers on [0, 3] to binaries.
struct RandomModel {
    std::vector<char> types;
    std::vector<double> lb, ub, obj;
    std::vector<FixtureRow> rows;
};

RandomModel random_model(unsigned seed, bool switches) {
    RandomModel m;
    std::mt19937 rng(seed);
    constexpr int n = 8;
    for (int j = 0; j < n; j++) {
        const int kind = int(rng() % 3);
        m.types.push_back(kind == 0 ? 'B' : 'I');
        m.lb.push_back(kind == 2 ? -2.0 : 0.0);
        m.ub.push_back(kind == 0 ? 1.0 : kind == 1 ? 3.0 : 1.0);
        m.obj.push_back(-double(1 + rng() % 9) * (rng() % 4 == 0 ? -1.0 : 1.0));
    }
    // A random integer point of the box keeps the model feasible.
    std::vector<double> at(n);
    for (int j = 0; j < n; j++) at[j] = m.lb[j] + double(rng() % int(m.ub[j] - m.lb[j] + 1));
    for (int i = 0; i < 7; i++) {
        FixtureRow r{{}, {}, "<<>>="[rng() % 5], 0.0};
        double a = 0.0, spread = 0.0;
        for (int j = 0; j < n; j++) {
            const double c = double(int(rng() % 9) - 4);
            if (c == 0.0) continue;
            r.cols.push_back(j);
            r.coefs.push_back(c);
            a += c * at[j];
            spread += std::fabs(c);
        }
        if (r.cols.empty()) continue;
        const double slack = r.sense == '=' ? 0.0 : std::floor(0.3 * spread) + 0.5 * (i % 2);
        r.rhs = r.sense == '<' ? a + slack : r.sense == '>' ? a - slack : a;
        m.rows.push_back(r);
    }
    if (switches) {
        // Each general integer on [0, 3] is switched by a binary; the
        // chosen point gets its binaries on where they are needed.
        for (int j = 0; j < n; j++) {
            if (m.types[j] != 'I' || m.lb[j] != 0.0) continue;
            int b = -1;
            for (int k = 0; k < n && b < 0; k++)
                if (m.types[k] == 'B' && (k + j) % 2 == 0) b = k;
            if (b < 0) continue;
            if (at[j] > 0.0 && at[b] == 0.0) at[j] = 0.0;
            m.rows.push_back(FixtureRow{{j, b}, {1.0, -m.ub[j]}, '<', 0.0});
        }
        // The random rows were drawn through the old point; keep them
        // feasible at the new one.
        for (FixtureRow &r : m.rows) {
            double a = 0.0;
            for (size_t k = 0; k < r.cols.size(); k++) a += r.coefs[k] * at[r.cols[k]];
            if (r.sense == '<') r.rhs = std::max(r.rhs, a);
            if (r.sense == '>') r.rhs = std::min(r.rhs, a);
            if (r.sense == '=') r.rhs = a;
        }
    }
    return m;
}

// Calls visit(y) for every integer point y of the box [lb, ub].
template <class Visit>
void for_each_box_point(const std::vector<double> &lb, const std::vector<double> &ub, Visit visit) {
    const size_t n = lb.size();
    std::vector<double> y(lb);
    for (;;) {
        visit(y);
        size_t j = 0;
        while (j < n && y[j] >= ub[j]) {
            y[j] = lb[j];
            j++;
        }
        if (j == n) return;
        y[j] += 1.0;
    }
}

TEST_F(LiftProjectValidity, RootCutsKeepEveryIntegerPoint) {
    int total = 0, solved = 0, switched_total = 0;
    for (unsigned seed = 1; seed <= 100; seed++) {
        const bool switches = seed > 60;
        SCOPED_TRACE(testing::Message() << "seed " << seed << (switches ? " with switch rows" : ""));
        const RandomModel rm = random_model(seed, switches);
        const std::vector<double> &lb = rm.lb, &ub = rm.ub;
        const std::vector<FixtureRow> &rows = rm.rows;
        const int n = int(lb.size());
        RootSearch rs(env, model_with(rm.types, ub, rows, lb, rm.obj));
        MipSearch *search = rs.search();
        ASSERT_NE(search, nullptr);
        search->settings.cuts.lift_project_cuts = 2;
        NodeRelaxation *relaxation = nullptr;
        ASSERT_EQ(node_relaxation_create(search, 1, &relaxation, 0, rs.work()), 0);
        MipNode *handle = rs.node();
        const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = relaxation};
        ASSERT_EQ(mip_solve_relaxation(&node_lp, rs.work()), 0);
        MipNodeRecord &rec = *rs.node()->record;
        const int m = search->header.model->data->num_constrs;
        std::vector<double> x;
        std::vector<int32_t> cands;
        if (rec.lp_data->status == KSM_OPTIMAL) {
            x.assign(rec.lp_data->x, rec.lp_data->x + n);
            x.insert(x.end(), rec.lp_data->slack, rec.lp_data->slack + m);
            for (int j = 0; j < n; j++) {
                const double f = x[j] - std::floor(x[j]);
                if (f > 1e-6 && f < 1.0 - 1e-6) cands.push_back(j);
            }
        }
        if (!cands.empty()) {
            solved++;
            const int32_t before = rec.deferred->cuts.list.count;
            int32_t found = 0;
            ASSERT_EQ(separate_lift_project_cuts(rs.node(), relaxation, nullptr, x.data(),
                                                 int32_t(cands.size()), cands.data(), 0, &found,
                                                 rs.work()),
                      0);
            std::vector<Cut> cuts;
            for (int32_t p = before; p < rec.deferred->cuts.list.count; p++) {
                const PoolCut *c = rec.deferred->cuts.list.cuts[p];
                EXPECT_EQ(c->type, CUT_LIFT_PROJECT);
                EXPECT_EQ(c->sense, '<');
                Cut cut{{c->ind.data(), c->ind.data() + c->len}, {}, c->rhs * c->scale};
                for (int32_t e = 0; e < c->len; e++) cut.val.push_back(c->val[e] * c->scale);
                cuts.push_back(cut);
            }
            EXPECT_EQ(int32_t(cuts.size()), found);
            for (const Cut &c : cuts) EXPECT_GT(c.activity(x), c.rhs);
            total += int(cuts.size());
            if (switches) switched_total += int(cuts.size());
            // Every integer point of the model's box that satisfies its rows.
            for_each_box_point(lb, ub, [&](const std::vector<double> &y) {
                bool ok = true;
                for (const FixtureRow &r : rows) ok = ok && row_holds(r, y);
                for (size_t q = 0; ok && q < cuts.size(); q++) {
                    const Cut &c = cuts[q];
                    EXPECT_LE(c.activity(y), c.rhs + 1e-7 * (1.0 + std::fabs(c.rhs)))
                        << "cut of " << c.ind.size() << " entries";
                }
            });
        }
        node_relaxation_free(rs.search_env(), &relaxation);
    }
    EXPECT_GT(solved, 0);
    EXPECT_GT(total, 0);
    EXPECT_GT(switched_total, 0);
}

// The ranking's bound changes at the root, without an incumbent (only
// branches the LP shows empty may go) and with one just above the
// enumerated optimum (branches that hold only worse points may go too):
// every feasible integer point with an objective at most the optimum stays
// inside the domain's bounds, the domain is not declared infeasible, and
// without a change the ranking keeps at most 200 of the given columns,
// each once.
TEST_F(LiftProjectValidity, PenaltyBoundChangesKeepEveryWantedPoint) {
    int changed = 0;
    for (const bool incumbent : {false, true}) {
        for (unsigned seed = 1; seed <= 100; seed++) {
            const bool switches = seed > 60;
            SCOPED_TRACE(testing::Message() << "seed " << seed << (switches ? ", switch rows" : "")
                                            << (incumbent ? ", incumbent" : ""));
            const RandomModel rm = random_model(seed, switches);
            const int n = int(rm.lb.size());
            std::vector<std::vector<double>> feasible;
            double best = 1e100;
            for_each_box_point(rm.lb, rm.ub, [&](const std::vector<double> &y) {
                for (const FixtureRow &r : rm.rows)
                    if (!row_holds(r, y)) return;
                feasible.push_back(y);
                double o = 0.0;
                for (int j = 0; j < n; j++) o += rm.obj[j] * y[j];
                best = std::min(best, o);
            });
            RootSearch rs(env, model_with(rm.types, rm.ub, rm.rows, rm.lb, rm.obj));
            MipSearch *search = rs.search();
            ASSERT_NE(search, nullptr);
            ASSERT_NE(search->parts.solution_pool, nullptr);
            // Integer objective coefficients: every objective value is an
            // integer, and a cutoff half a unit above the optimum keeps
            // exactly the optimal points wanted.
            if (incumbent && best < 1e100) search->parts.solution_pool->cutoff = best + 0.5;
            NodeRelaxation *relaxation = nullptr;
            ASSERT_EQ(node_relaxation_create(search, 1, &relaxation, 0, rs.work()), 0);
            MipNode *handle = rs.node();
            const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = relaxation};
            ASSERT_EQ(mip_solve_relaxation(&node_lp, rs.work()), 0);
            MipNodeRecord &rec = *rs.node()->record;
            std::vector<int32_t> cands;
            if (rec.lp_data->status == KSM_OPTIMAL)
                for (int j = 0; j < n; j++) {
                    const double f = rec.lp_data->x[j] - std::floor(rec.lp_data->x[j]);
                    if (f > 1e-6 && f < 1.0 - 1e-6) cands.push_back(j);
                }
            if (!cands.empty()) {
                const double *dl = mip_domain_lb(search), *du = mip_domain_ub(search);
                ASSERT_NE(dl, nullptr);
                std::vector<int32_t> cols = cands;
                int32_t count = int32_t(cols.size());
                ASSERT_EQ(lift_project_rank_candidates(rs.node(), relaxation, rec.lp_data->x, dl,
                                                       du, cols.data(), &count, rs.work()),
                          0);
                dl = mip_domain_lb(search);
                du = mip_domain_ub(search);
                if (count < 0) {
                    changed++;
                } else {
                    EXPECT_LE(count, 200);
                    std::vector<int32_t> kept(cols.begin(), cols.begin() + count);
                    std::sort(kept.begin(), kept.end());
                    EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end());
                    for (const int32_t j : kept)
                        EXPECT_NE(std::find(cands.begin(), cands.end(), j), cands.end()) << j;
                }
                int lost = 0;
                for (const std::vector<double> &y : feasible) {
                    double o = 0.0;
                    for (int j = 0; j < n; j++) o += rm.obj[j] * y[j];
                    if (incumbent && o > best + 0.25) continue;
                    for (int j = 0; j < n; j++)
                        if (y[j] < dl[j] - 1e-9 || y[j] > du[j] + 1e-9) {
                            lost++;
                            break;
                        }
                }
                EXPECT_EQ(lost, 0);
                const ImplicationTable *table = search->parts.implications;
                if (!feasible.empty() && table != nullptr) {
                    EXPECT_EQ(domain_is_infeasible(table->domain), 0);
                }
            }
            node_relaxation_free(rs.search_env(), &relaxation);
        }
    }
    // Some roots had a branch to cut off.
    EXPECT_GT(changed, 0);
}

// The penalties bound the branches of the node's own LP: below the root,
// or while workers share the search, a branch they push past the
// incumbent says nothing of the whole search, so the ranking changes no
// bound there and only orders the columns.  The same models and cutoffs
// at the root change bounds (some roots had a branch to cut off).
TEST_F(LiftProjectValidity, PenaltiesChangeNoBoundBelowTheRootNorInParallel) {
    struct Case {
        const char *what;
        int32_t depth;
        int32_t parallel;
    };
    const Case cases[] = {{"root", 0, 0}, {"depth 1", 1, 0}, {"parallel phase", 0, 1}};
    for (const Case &c : cases) {
        int changed = 0;
        for (unsigned seed = 1; seed <= 100; seed++) {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            const RandomModel rm = random_model(seed, seed > 60);
            const int n = int(rm.lb.size());
            double best = 1e100;
            for_each_box_point(rm.lb, rm.ub, [&](const std::vector<double> &y) {
                for (const FixtureRow &r : rm.rows)
                    if (!row_holds(r, y)) return;
                double o = 0.0;
                for (int j = 0; j < n; j++) o += rm.obj[j] * y[j];
                best = std::min(best, o);
            });
            if (!(best < 1e100)) continue;
            RootSearch rs(env, model_with(rm.types, rm.ub, rm.rows, rm.lb, rm.obj));
            MipSearch *search = rs.search();
            ASSERT_NE(search, nullptr);
            ASSERT_NE(search->parts.solution_pool, nullptr);
            search->parts.solution_pool->cutoff = best + 0.5;
            NodeRelaxation *relaxation = nullptr;
            ASSERT_EQ(node_relaxation_create(search, 1, &relaxation, 0, rs.work()), 0);
            MipNode *handle = rs.node();
            const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = relaxation};
            ASSERT_EQ(mip_solve_relaxation(&node_lp, rs.work()), 0);
            MipNodeRecord &rec = *rs.node()->record;
            std::vector<int32_t> cols;
            if (rec.lp_data->status == KSM_OPTIMAL)
                for (int j = 0; j < n; j++) {
                    const double f = rec.lp_data->x[j] - std::floor(rec.lp_data->x[j]);
                    if (f > 1e-6 && f < 1.0 - 1e-6) cols.push_back(j);
                }
            if (!cols.empty()) {
                rec.depth = c.depth;
                search->header.in_parallel_phase = c.parallel;
                const double *dl = mip_domain_lb(search), *du = mip_domain_ub(search);
                ASSERT_NE(dl, nullptr);
                const std::vector<double> lb0(dl, dl + n), ub0(du, du + n);
                int32_t count = int32_t(cols.size());
                ASSERT_EQ(lift_project_rank_candidates(rs.node(), relaxation, rec.lp_data->x, dl,
                                                       du, cols.data(), &count, rs.work()),
                          0);
                search->header.in_parallel_phase = 0;
                rec.depth = 0;
                dl = mip_domain_lb(search);
                du = mip_domain_ub(search);
                const bool moved = !std::equal(lb0.begin(), lb0.end(), dl) ||
                                   !std::equal(ub0.begin(), ub0.end(), du);
                if (count < 0) changed++;
                if (c.depth != 0 || c.parallel != 0) {
                    EXPECT_GE(count, 0);
                    EXPECT_FALSE(moved);
                } else {
                    EXPECT_EQ(count < 0, moved);
                }
            }
            node_relaxation_free(rs.search_env(), &relaxation);
        }
        if (c.depth == 0 && c.parallel == 0) {
            EXPECT_GT(changed, 0);
        }
    }
}

// Without an objective the ranking orders the columns by their
// dual_pseudocost_estimate costs and keeps the first 200: of 250 columns
// at 0.5, the 50 last ones, each in three rows that 0.5 nearly fills,
// cost more either way than the others, each in one such row, and are all
// kept although a cut of the list's tail would drop them; nothing is
// tightened, as there is no objective to bound.
TEST_F(LiftProjectValidity, WithoutObjectiveRankingKeepsTheCostliestColumns) {
    // The columns stay free between the model's bounds: the search domain
    // keeps them instead of fixing them by their rows at creation.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    constexpr int n = 250, heavy_from = 200;
    std::vector<FixtureRow> rows;
    for (int j = 0; j < n; j++) {
        rows.push_back(FixtureRow{{j}, {2.0}, '<', 1.0});
        if (j >= heavy_from) {
            rows.push_back(FixtureRow{{j}, {4.0}, '<', 3.0});
            rows.push_back(FixtureRow{{j}, {3.0}, '<', 2.0});
        }
    }
    RootSearch rs(env, model_with(std::vector<char>(n, 'I'), std::vector<double>(n, 1.0), rows,
                                  {}, std::vector<double>(n, 0.0)));
    MipSearch *search = rs.search();
    ASSERT_NE(search, nullptr);
    ASSERT_EQ(search->objective.objective_step, -1e100);
    NodeRelaxation *relaxation = nullptr;
    ASSERT_EQ(node_relaxation_create(search, 1, &relaxation, 0, rs.work()), 0);
    MipNode *handle = rs.node();
    const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = relaxation};
    ASSERT_EQ(mip_solve_relaxation(&node_lp, rs.work()), 0);
    std::vector<double> point(n, 0.5);
    std::vector<int32_t> cols(n);
    for (int j = 0; j < n; j++) cols[j] = j;
    int32_t count = n;
    const double *dl = mip_domain_lb(search), *du = mip_domain_ub(search);
    ASSERT_EQ(lift_project_rank_candidates(rs.node(), relaxation, point.data(), dl, du,
                                           cols.data(), &count, rs.work()),
              0);
    ASSERT_EQ(count, 200);
    std::vector<int32_t> kept(cols.begin(), cols.begin() + count);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end());
    for (int j = heavy_from; j < n; j++)
        EXPECT_TRUE(std::binary_search(kept.begin(), kept.end(), j)) << j;
    dl = mip_domain_lb(search);
    du = mip_domain_ub(search);
    for (int j = 0; j < n; j++) {
        EXPECT_EQ(dl[j], 0.0) << j;
        EXPECT_EQ(du[j], 1.0) << j;
    }
    node_relaxation_free(rs.search_env(), &relaxation);
}

// With an objective the ranking orders the columns by the product of
// their dual penalties and keeps the first 200: of 250 integers at 0.5,
// each under 2 x - y <= 1 with a continuous y that lets it rise at a
// cost, the 50 last ones pay five times as much for y and so have the
// larger up penalties; they are all kept although a cut of the list's
// tail would drop them.  Without an incumbent the finite penalties change
// no bound.
TEST_F(LiftProjectValidity, WithObjectiveRankingKeepsTheLargestPenalties) {
    constexpr int n = 250, heavy_from = 200;
    std::vector<char> types(n, 'I');
    std::vector<double> ub(n, 2.0), obj(n, -1.0);
    types.resize(2 * n, 'C');
    ub.resize(2 * n, 1e30);
    std::vector<FixtureRow> rows;
    for (int j = 0; j < n; j++) {
        obj.push_back(j >= heavy_from ? 10.0 : 2.0);
        rows.push_back(FixtureRow{{j, n + j}, {2.0, -1.0}, '<', 1.0});
    }
    RootSearch rs(env, model_with(types, ub, rows, {}, obj));
    MipSearch *search = rs.search();
    ASSERT_NE(search, nullptr);
    NodeRelaxation *relaxation = nullptr;
    ASSERT_EQ(node_relaxation_create(search, 1, &relaxation, 0, rs.work()), 0);
    MipNode *handle = rs.node();
    const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = relaxation};
    ASSERT_EQ(mip_solve_relaxation(&node_lp, rs.work()), 0);
    MipNodeRecord &rec = *rs.node()->record;
    ASSERT_EQ(rec.lp_data->status, KSM_OPTIMAL);
    std::vector<int32_t> cols;
    for (int j = 0; j < n; j++) {
        ASSERT_NEAR(rec.lp_data->x[j], 0.5, 1e-9) << j;
        cols.push_back(j);
    }
    int32_t count = n;
    const double *dl = mip_domain_lb(search), *du = mip_domain_ub(search);
    ASSERT_EQ(lift_project_rank_candidates(rs.node(), relaxation, rec.lp_data->x, dl, du,
                                           cols.data(), &count, rs.work()),
              0);
    ASSERT_EQ(count, 200);
    std::vector<int32_t> kept(cols.begin(), cols.begin() + count);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end());
    for (int j = heavy_from; j < n; j++)
        EXPECT_TRUE(std::binary_search(kept.begin(), kept.end(), j)) << j;
    dl = mip_domain_lb(search);
    du = mip_domain_ub(search);
    for (int j = 0; j < n; j++) {
        EXPECT_EQ(dl[j], 0.0) << j;
        EXPECT_EQ(du[j], 2.0) << j;
    }
    node_relaxation_free(rs.search_env(), &relaxation);
}

}  // namespace
