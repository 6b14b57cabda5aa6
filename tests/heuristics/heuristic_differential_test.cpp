// Whole solves of random mixed models with each primal heuristic that may
// close nodes or change bounds switched on, against a solve with all of
// them off (and against enumeration on small all-binary models): the same
// status and optimum, a returned point that satisfies the model as built
// here, a bound not above the optimum, and equal figures in two runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "heuristic_search.h"
#include "heuristics/binary_local_search.h"
#include "heuristics/no_incumbent.h"
#include "heuristics/set_partition_search.h"
#include "kestrum_c.h"
#include "mip/search/mip_codes.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "test_env.h"

namespace {

struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense = '<';
    double rhs = 0.0;
};

struct RandomModel {
    std::string name;
    std::vector<double> obj, lb, ub;
    std::vector<char> type;
    std::vector<Row> rows;
    int n() const { return static_cast<int>(obj.size()); }
};

// kind 0: binaries with integer and continuous columns; kind 1: binaries
// only; kind 2: binaries only with exactly-one rows and some packing
// rows.  Every kind mixes '<', '>' and '=' rows and has rows that choose
// one or at most one of a few binaries.  Large models (too many columns
// to enumerate) take a search tree.
RandomModel random_model(int kind, bool large, unsigned seed) {
    RandomModel m;
    m.name = "kind" + std::to_string(kind) + (large ? "_large" : "") + "_seed" +
             std::to_string(seed);
    std::mt19937 rng(seed * 7919u + static_cast<unsigned>(kind) + (large ? 104729u : 0u));
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
    const int nb = large ? pick(30, 60) : (kind == 0 ? pick(8, 16) : pick(12, 16));
    const int ni = kind == 0 ? pick(1, 4) : 0;
    const int nc = kind == 0 ? pick(1, 4) : 0;
    for (int j = 0; j < nb; j++) {
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.type.push_back('B');
    }
    for (int j = 0; j < ni; j++) {
        m.lb.push_back(pick(-2, 0));
        m.ub.push_back(pick(1, 4));
        m.type.push_back('I');
    }
    for (int j = 0; j < nc; j++) {
        m.lb.push_back(0.0);
        m.ub.push_back(pick(2, 6));
        m.type.push_back('C');
    }
    const int n = nb + ni + nc;
    for (int j = 0; j < n; j++) m.obj.push_back(pick(-20, 25) + (m.type[j] == 'C' ? 0.5 : 0.0));
    const int choice_rows = (kind == 2 ? pick(4, 7) : pick(1, 3)) * (large ? 3 : 1);
    for (int r = 0; r < choice_rows; r++) {
        Row row;
        for (int j = 0; j < nb; j++)
            if (rng() % (large ? 8 : 3) == 0) row.ind.push_back(j);
        if (row.ind.size() < 2) row.ind = {r % nb, (r + 1) % nb};
        row.val.assign(row.ind.size(), 1.0);
        row.sense = kind == 2 || rng() % (large ? 3 : 2) == 0 ? '=' : '<';
        if (kind == 2 && rng() % 4 == 0) row.sense = '<';
        row.rhs = 1.0;
        m.rows.push_back(row);
    }
    // Kind 1 has sometimes twice as many rows as columns.
    const int general_rows =
        kind == 2 ? pick(0, 2) : (kind == 1 && rng() % 2 == 0 ? 2 * n : pick(4, 9) * (large ? 2 : 1));
    for (int r = 0; r < general_rows; r++) {
        Row row;
        double lo = 0.0, hi = 0.0;
        const unsigned density = large ? 6 : (kind == 1 && general_rows > 10 ? 4 : 2);
        for (int j = 0; j < n; j++) {
            if (rng() % density != 0) continue;
            double v = pick(-9, 25);
            if (v == 0.0) v = 1.0;
            row.ind.push_back(j);
            row.val.push_back(v);
            lo += std::min(v * m.lb[j], v * m.ub[j]);
            hi += std::max(v * m.lb[j], v * m.ub[j]);
        }
        if (row.ind.empty()) continue;
        const int s = large ? pick(0, 9) : pick(0, 2) * 4;
        row.sense = s < 5 ? '<' : (s < 9 ? '>' : '=');
        // A right-hand side inside the reachable range, so that most
        // models have points and some do not.
        row.rhs = std::round(lo + (hi - lo) * (0.2 + 0.6 * (rng() % 1000) / 1000.0));
        m.rows.push_back(row);
    }
    return m;
}

bool satisfies(const RandomModel &m, const std::vector<double> &x, double tol = 1e-6) {
    for (int j = 0; j < m.n(); j++) {
        if (x[j] < m.lb[j] - tol || x[j] > m.ub[j] + tol) return false;
        if (m.type[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > 1e-5) return false;
    }
    for (const Row &r : m.rows) {
        double a = 0.0, scale = std::fabs(r.rhs);
        for (size_t k = 0; k < r.ind.size(); k++) {
            a += r.val[k] * x[r.ind[k]];
            scale = std::max(scale, std::fabs(r.val[k] * x[r.ind[k]]));
        }
        const double t = tol * std::max(1.0, scale);
        if (r.sense == '<' && a > r.rhs + t) return false;
        if (r.sense == '>' && a < r.rhs - t) return false;
        if (r.sense == '=' && std::fabs(a - r.rhs) > t) return false;
    }
    return true;
}

double objective(const RandomModel &m, const std::vector<double> &x) {
    double v = 0.0;
    for (int j = 0; j < m.n(); j++) v += m.obj[j] * x[j];
    return v;
}

// The optimum of an all-binary model by enumeration (within the model's
// bounds); false when no point satisfies it.
bool enumerate_binary(const RandomModel &m, double *best) {
    const int n = m.n();
    bool found = false;
    std::vector<double> x(n);
    for (uint32_t bits = 0; bits < (1u << n); bits++) {
        for (int j = 0; j < n; j++) x[j] = (bits >> j) & 1u ? 1.0 : 0.0;
        if (!satisfies(m, x, 1e-9)) continue;
        const double v = objective(m, x);
        if (!found || v < *best) *best = v;
        found = true;
    }
    return found;
}

struct Figures {
    int status = 0;
    double obj = 0.0, bound = 0.0, nodes = 0.0, iters = 0.0, work = 0.0;
    std::vector<double> x;
};

using Setting = std::vector<std::pair<std::string, int>>;

// presolve false solves the model as given, so that the heuristics see
// its rows as built here.
Figures solve(const RandomModel &m, const Setting &setting, int seed, bool presolve) {
    Figures f;
    KSMenv *env = nullptr;
    start_quiet_env(&env);
    if (env == nullptr) return f;
    KSMmodel *model = nullptr;
    const int n = m.n();
    EXPECT_EQ(KSMnewmodel(env, &model, "mixed", n, const_cast<double *>(m.obj.data()),
                          const_cast<double *>(m.lb.data()), const_cast<double *>(m.ub.data()),
                          const_cast<char *>(m.type.data()), nullptr),
              0);
    for (const Row &r : m.rows)
        EXPECT_EQ(KSMaddconstr(model, static_cast<int>(r.ind.size()),
                               const_cast<int *>(r.ind.data()), const_cast<double *>(r.val.data()),
                               r.sense, r.rhs, nullptr),
                  0);
    KSMenv *menv = KSMgetenv(model);
    EXPECT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Seed", seed), 0);
    if (!presolve) {
        EXPECT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    }
    for (const auto &[name, value] : setting)
        EXPECT_EQ(KSMsetintparam(menv, name.c_str(), value), 0) << name;
    EXPECT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(KSMgetintattr(model, "Status", &f.status), 0);
    if (f.status == KSM_OPTIMAL) {
        f.x.assign(n, 0.0);
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &f.obj), 0);
        EXPECT_EQ(KSMgetdblattr(model, "ObjBound", &f.bound), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, f.x.data()), 0);
    }
    EXPECT_EQ(KSMgetdblattr(model, "NodeCount", &f.nodes), 0);
    EXPECT_EQ(KSMgetdblattr(model, "IterCount", &f.iters), 0);
    EXPECT_EQ(KSMgetdblattr(model, "Work", &f.work), 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
    return f;
}

const Setting kAllOff = {{"KEST_PAR_BINHEUR", 0},
                         {"KEST_PAR_FEASJUMP", 0},
                         {"KEST_PAR_FIXEDCHARGE", 0},
                         {"KEST_PAR_CARDTWOOPT", 0}};

// One heuristic on over the all-off setting.
Setting with(const std::string &name, int value) {
    Setting s = kAllOff;
    for (auto &[key, v] : s)
        if (key == name) v = value;
    return s;
}

TEST(HeuristicDifferential, SameAnswerWithEachHeuristicOn) {
    const std::vector<std::pair<std::string, Setting>> settings = {
        {"binheur1", with("KEST_PAR_BINHEUR", 1)},
        {"binheur2", with("KEST_PAR_BINHEUR", 2)},
        {"binheur3", with("KEST_PAR_BINHEUR", 3)},
        {"feasjump1", with("KEST_PAR_FEASJUMP", 1)},
        {"fixedcharge1", with("KEST_PAR_FIXEDCHARGE", 1)},
        {"cardtwoopt2", with("KEST_PAR_CARDTWOOPT", 2)},
    };
    int optimal = 0, infeasible = 0;
    for (int shape = 0; shape < 6; shape++) {
        const int kind = shape % 3;
        const bool large = shape >= 3;
        for (unsigned seed = 1; seed <= 40; seed++) {
            const RandomModel m = random_model(kind, large, seed);
            SCOPED_TRACE(m.name);
            const bool presolve = seed % 2 == 0;
            const Figures ref = solve(m, kAllOff, 0, presolve);
            ASSERT_TRUE(ref.status == KSM_OPTIMAL || ref.status == KSM_INFEASIBLE)
                << "status " << ref.status;
            if (kind != 0 && !large) {
                double best = 0.0;
                const bool feasible = enumerate_binary(m, &best);
                ASSERT_EQ(ref.status, feasible ? KSM_OPTIMAL : KSM_INFEASIBLE);
                if (feasible) {
                    EXPECT_NEAR(ref.obj, best, 1e-6 * std::max(1.0, std::fabs(best)));
                }
            }
            (ref.status == KSM_OPTIMAL ? optimal : infeasible)++;
            for (const auto &[label, setting] : settings) {
                SCOPED_TRACE(label);
                const int run_seed = static_cast<int>(seed % 3);
                const Figures a = solve(m, setting, run_seed, presolve);
                ASSERT_EQ(a.status, ref.status);
                if (a.status != KSM_OPTIMAL) continue;
                const double tol = 1e-6 * std::max(1.0, std::fabs(ref.obj));
                EXPECT_NEAR(a.obj, ref.obj, tol);
                EXPECT_TRUE(satisfies(m, a.x));
                EXPECT_NEAR(objective(m, a.x), a.obj, tol);
                EXPECT_LE(a.bound, a.obj + tol);
                if (seed % 8 == 0) {
                    const Figures b = solve(m, setting, run_seed, presolve);
                    EXPECT_EQ(a.nodes, b.nodes);
                    EXPECT_EQ(a.iters, b.iters);
                    EXPECT_EQ(a.obj, b.obj);
                    EXPECT_EQ(a.work, b.work);
                }
            }
        }
    }
    // The generator still makes both kinds of answers.
    EXPECT_GT(optimal, 0);
    EXPECT_GT(infeasible, 0);
}

TestMip as_test_mip(const RandomModel &m) {
    TestMip t = blank_mip(m.lb, m.ub, m.type);
    t.obj = m.obj;
    for (const Row &r : m.rows) t.rows.push_back({r.ind, r.val, r.sense, r.rhs});
    return t;
}

// The model with the bounds of a node: about a third of the columns fixed.
RandomModel node_bounds(const RandomModel &m, unsigned seed) {
    std::mt19937 rng(seed);
    RandomModel at_node = m;
    for (int j = 0; j < m.n(); j++)
        if (rng() % 3 == 0) at_node.lb[j] = at_node.ub[j] = static_cast<double>(rng() % 2);
    return at_node;
}

class HeuristicClosures : public QuietEnvTest {};

// The binary local search and the set-partitioning enumeration run alone
// at a node whose bounds fix a random part of the columns: a node they
// close has no point within its bounds (by enumeration), and a node with
// such a point stays open; what they submit satisfies the model.
TEST_F(HeuristicClosures, ClosedNodesHoldNoPoint) {
    int closed = 0;
    for (int kind = 1; kind < 3; kind++) {
        for (unsigned seed = 1; seed <= 400; seed++) {
            const RandomModel m = random_model(kind, false, seed);
            SCOPED_TRACE(m.name);
            const RandomModel at_node = node_bounds(m, seed);
            double best = 0.0;
            const bool has_point = enumerate_binary(at_node, &best);

            // The node's bounds in the search domain, or carried by the node
            // itself over the model's wider domain.
            for (int run = 0; run < 8; run++) {
                const int search = run % 4;
                const bool own = run >= 4;
                SCOPED_TRACE(::testing::Message() << "search " << search << (own ? " own" : ""));
                HeuristicSearch s(env, as_test_mip(m));
                ASSERT_TRUE(s.ok());
                double *lb = mip_domain_lb(s.search());
                double *ub = mip_domain_ub(s.search());
                ASSERT_NE(lb, nullptr);
                std::vector<double> box(at_node.lb);
                box.insert(box.end(), at_node.ub.begin(), at_node.ub.end());
                if (own) {
                    s.record()->own_bounds = 1;
                    s.record()->lower = box.data();
                    s.record()->upper = box.data() + m.n();
                } else {
                    for (int j = 0; j < m.n(); j++) {
                        lb[j] = at_node.lb[j];
                        ub[j] = at_node.ub[j];
                    }
                }
                MipWorker *worker = &s.search()->header.workers[0];
                double found = 1e100;
                if (search < 3) {
                    ASSERT_EQ(run_binary_local_search(s.node(), worker, search + 1, &found,
                                                      s.work()),
                              0);
                } else {
                    ASSERT_EQ(run_set_partition_search(s.node(), worker, 1e100, &found,
                                                       s.work()),
                              0);
                }
                const int32_t state = s.record()->state;
                s.record()->own_bounds = 0;
                s.record()->lower = s.record()->upper = nullptr;
                // Infeasible: no point at all; cut off: none better than
                // the incumbent.
                if (state == NODE_INFEASIBLE) {
                    closed++;
                    EXPECT_FALSE(has_point) << "closed a node with a point of objective " << best;
                }
                if (state == NODE_CUTOFF) {
                    closed++;
                    const double cutoff = current_cutoff(worker, s.search());
                    ASSERT_LT(cutoff, 1e100);
                    if (has_point) {
                        EXPECT_GE(best, cutoff - 1e-9);
                    }
                }
                // A node with its own bounds queues the point on itself.
                if (found < 1e100 && !own) {
                    const double *x = mip_incumbent_x(s.search());
                    ASSERT_NE(x, nullptr);
                    // A point of the model; the enumeration may leave the
                    // node's bounds where they contradict each other.
                    EXPECT_TRUE(satisfies(m, std::vector<double>(x, x + m.n())));
                }
            }
        }
    }
    EXPECT_GT(closed, 0);
}

// The binary local search at the root before its relaxation: its first
// pass finds a point whose cutoff tightens the search domain so far that
// the depth-first search that follows exhausts its decisions.  That proves
// no better point, not infeasibility: the model keeps its point and is not
// reported infeasible.
TEST_F(HeuristicClosures, ExhaustionBelowAnIncumbentIsNoInfeasibility) {
    const RandomModel m = node_bounds(random_model(1, false, 312), 312);
    double best = 0.0;
    ASSERT_TRUE(enumerate_binary(m, &best));
    for (bool root : {true, false}) {
        SCOPED_TRACE(root ? "root" : "node");
        HeuristicSearch s(env, as_test_mip(m));
        ASSERT_TRUE(s.ok());
        MipSearch *search = s.search();
        if (root) {
            s.record()->depth = 0;
            search->root.root_node = s.node();
        }
        s.search_env()->pv.KEST_PAR_BINHEUR = 2;
        s.search_env()->pv.KEST_PAR_BLINDHEUR = 0;
        ASSERT_EQ(run_no_incumbent_heuristics(s.node(), nullptr, 1, 0,
                                              search->timing.timers.heuristic, search->stats,
                                              s.work()),
                  0);
        ASSERT_LT(mip_pool_best_obj(search), 1e100) << "the first pass no longer finds a point";
        EXPECT_NEAR(mip_pool_best_obj(search), best, 1e-9);
        EXPECT_NE(search->header.status, KSM_INFEASIBLE);
        EXPECT_NE(s.record()->state, NODE_INFEASIBLE);
        if (root) search->root.root_node = nullptr;
    }
}

// A node whose own bounds already make a row impossible: x0 + x1 <= 1
// with both fixed at 1.  No assignment of the free columns can satisfy
// the rows there, so the binary local search offers no point (a point it
// queued on the node would lower the worker's cutoff before any check).
TEST_F(HeuristicClosures, ImpossibleRowsAtTheNodeOfferNoPoint) {
    RandomModel m;
    m.obj = {-1, -1, -2, -3};
    m.lb = {0, 0, 0, 0};
    m.ub = {1, 1, 1, 1};
    m.type = {'B', 'B', 'B', 'B'};
    m.rows = {{{0, 1}, {1, 1}, '<', 1}, {{1, 2, 3}, {1, 1, 1}, '<', 2}};
    for (int32_t mode : {2, 3}) {
        SCOPED_TRACE(mode);
        HeuristicSearch s(env, as_test_mip(m));
        ASSERT_TRUE(s.ok());
        std::vector<double> box = {1, 1, 0, 0, 1, 1, 1, 1};
        s.record()->own_bounds = 1;
        s.record()->lower = box.data();
        s.record()->upper = box.data() + 4;
        MipWorker *worker = &s.search()->header.workers[0];
        double found = 0.0;
        ASSERT_EQ(run_binary_local_search(s.node(), worker, mode, &found, s.work()), 0);
        EXPECT_EQ(found, 1e100);
        const NodeDeferredBuffer *queued = s.record()->deferred;
        EXPECT_TRUE(queued == nullptr || queued->sol_count == 0);
        EXPECT_EQ(current_cutoff(worker, s.search()), 1e100);
        s.record()->own_bounds = 0;
        s.record()->lower = s.record()->upper = nullptr;
    }
}

}  // namespace
