// Fixed-charge network arcs: what the search finds when it is made, what a
// node's open arcs prune or close, and whole searches of generated
// fixed-charge transportation and transshipment models whose optimum must
// not change with the dominance (it is checked against the searches with
// node presolve off and with dual reductions off, which never use it, and
// against the enumeration of the open arcs for small models).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/fixed_charge_arcs.h"
#include "mip/search/mip_search.h"
#include "mip_answer_check.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// One arc of a generated network: from node `from` to node `to` (indices
// of the balance rows), with flow cost, fixed cost and capacity.
struct GenArc {
    int from, to;
    double cost, fixed, cap;
};

// A network with demands per node (negative for supply): columns are the
// arc flows, then their binaries (arc k's binary is column arcs + k), then
// padding columns up to `columns`; rows are the balance rows
// in - out + padding = demand, then x_k - cap_k y_k <= 0.
struct GenNetwork {
    std::vector<double> demand;
    std::vector<GenArc> arcs;
    int columns = 100;
};

TestMip network_mip(const GenNetwork &g) {
    TestMip m;
    const int a = static_cast<int>(g.arcs.size());
    const int n = std::max(g.columns, 2 * a);
    m.obj.assign(n, 0.0);
    m.lb.assign(n, 0.0);
    m.ub.assign(n, 1.0);
    m.types.assign(n, 'C');
    for (int k = 0; k < a; k++) {
        m.obj[k] = g.arcs[k].cost;
        m.ub[k] = g.arcs[k].cap;
        m.obj[a + k] = g.arcs[k].fixed;
        m.types[a + k] = 'B';
    }
    // Padding column j serves balance row (j - 2a) mod V with up to 0.01
    // units at 1000 a unit: part of the network, so that the search keeps
    // it, and too small to matter for the arcs' capacities.
    const int V = static_cast<int>(g.demand.size());
    for (int j = 2 * a; j < n; j++) {
        m.obj[j] = 1000.0;
        m.ub[j] = 0.01;
    }
    for (int v = 0; v < V; v++) {
        TestRow r{{}, {}, '=', g.demand[v]};
        for (int k = 0; k < a; k++) {
            if (g.arcs[k].to == v) {
                r.ind.push_back(k);
                r.val.push_back(1.0);
            } else if (g.arcs[k].from == v) {
                r.ind.push_back(k);
                r.val.push_back(-1.0);
            }
        }
        for (int j = 2 * a + v; j < n; j += V) {
            r.ind.push_back(j);
            r.val.push_back(1.0);
        }
        m.rows.push_back(r);
    }
    for (int k = 0; k < a; k++) m.rows.push_back({{k, a + k}, {1.0, -g.arcs[k].cap}, '<', 0.0});
    return m;
}

uint64_t next_random(uint64_t *state) {
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    return *state >> 33;
}

// A transportation network: `sources` supply nodes, `sinks` demand nodes
// and `middle` transshipment nodes; every source reaches every sink
// directly (arcs whose capacities the supplies imply) and, with middle
// nodes, through some of them.  drop removes the first arcs so that small
// models can be enumerated.
GenNetwork random_network(uint64_t seed, int sources, int sinks, int middle, int drop) {
    uint64_t s = seed * 2654435761ULL + 12345;
    GenNetwork g;
    const int nodes = sources + sinks + middle;
    g.demand.assign(nodes, 0.0);
    double supply = 0.0;
    std::vector<double> demand(sinks);
    for (int t = 0; t < sinks; t++) {
        demand[t] = 1.0 + static_cast<double>(next_random(&s) % 6);
        supply += demand[t];
    }
    // Split the supply over the sources in integral parts.
    double left = supply;
    for (int i = 0; i < sources; i++) {
        const double part =
            i + 1 == sources ? left : std::floor(left / (sources - i)) + (next_random(&s) % 2);
        const double take = std::min(part, left);
        g.demand[i] = -take;
        left -= take;
    }
    for (int t = 0; t < sinks; t++) g.demand[sources + t] = demand[t];
    auto add = [&](int from, int to) {
        GenArc arc;
        arc.from = from;
        arc.to = to;
        arc.cost = static_cast<double>(next_random(&s) % 4);
        arc.fixed = 1.0 + static_cast<double>(next_random(&s) % 20);
        arc.cap = supply;
        g.arcs.push_back(arc);
    };
    for (int i = 0; i < sources; i++)
        for (int t = 0; t < sinks; t++) add(i, sources + t);
    for (int k = 0; k < middle; k++) {
        const int v = sources + sinks + k;
        add(static_cast<int>(next_random(&s) % sources), v);
        add(static_cast<int>(next_random(&s) % sources), v);
        add(v, sources + static_cast<int>(next_random(&s) % sinks));
        add(v, sources + static_cast<int>(next_random(&s) % sinks));
    }
    g.arcs.erase(g.arcs.begin(), g.arcs.begin() + std::min<int>(drop, g.arcs.size()));
    return g;
}

// The search made over m without its root processing, with the given
// dual reductions; freed by the caller through mip_free_search.
void make_search(KSMenv *env, const TestMip &m, int dual, KSMmodel **model, MipSearch **search) {
    ASSERT_EQ(build_test_mip(env, m, model), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(*model), "DualReductions", dual), 0);
    WorkCounter work;
    ASSERT_EQ(create_search_over_copy(*model, &work, search), 0);
    ASSERT_NE(*search, nullptr);
}

class FixedChargeArcs : public QuietEnvTest {
  protected:
    void TearDown() override {
        if (search != nullptr) mip_free_search(search->header.env, &search);
        if (own_model != nullptr) KSMfreemodel(own_model);
        QuietEnvTest::TearDown();
    }
    KSMmodel *own_model = nullptr;
    MipSearch *search = nullptr;
};

// The structure of a transportation network: every binary switches its
// arc, every arc enters one balance row and leaves the other (the rows'
// orientation agrees with the arcs' directions), the capacities of
// source-to-sink arcs are implied, and the switching rows carry their
// binaries.
TEST_F(FixedChargeArcs, FindsTheArcsOfATransportationNetwork) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const GenNetwork g = random_network(seed, 3, 4, 2, 0);
        const TestMip m = network_mip(g);
        ASSERT_NO_FATAL_FAILURE(make_search(env, m, 1, &own_model, &search));
        const MipFixedChargeArcs &fc = search->fixed_charge_arcs;
        const int a = static_cast<int>(g.arcs.size());
        ASSERT_EQ(fc.candidate_count, a);
        const int balance = static_cast<int>(g.demand.size());
        for (int k = 0; k < a; k++) {
            SCOPED_TRACE(k);
            EXPECT_EQ(fc.column_class[a + k], 1);
            EXPECT_EQ(fc.partner[k], a + k);
            EXPECT_EQ(fc.partner[a + k], k);
            EXPECT_EQ(fc.row_mark[balance + k], a + k);
            const bool direct = g.arcs[k].from < 3 && g.arcs[k].to >= 3 && g.arcs[k].to < 7;
            if (direct)
                EXPECT_EQ(fc.column_class[k], 3);
            else
                EXPECT_TRUE(fc.column_class[k] == 2 || fc.column_class[k] == 3);
            // The arc enters the row of its head and leaves its tail's.
            const int head_mark = fc.row_mark[g.arcs[k].to];
            const int tail_mark = fc.row_mark[g.arcs[k].from];
            ASSERT_TRUE(head_mark == -2 || head_mark == -3);
            ASSERT_TRUE(tail_mark == -2 || tail_mark == -3);
            const bool enters_head = head_mark == -3 ? false : true;  // coefficient +1
            const bool enters_tail = tail_mark == -3 ? true : false;  // coefficient -1
            EXPECT_NE(enters_head, enters_tail);
        }
        for (int j = 2 * a; j < static_cast<int>(m.obj.size()); j++) EXPECT_EQ(fc.column_class[j], 0);
        mip_free_search(search->header.env, &search);
        KSMfreemodel(own_model);
        own_model = nullptr;
    }
}

// No structure when the model has too few switching binaries or arcs,
// too few columns, too many nonzeros per column, too few implied
// capacities, or when dual reductions are off.
TEST_F(FixedChargeArcs, StoresNothingOutsideItsConditions) {
    struct Case {
        const char *name;
        GenNetwork g;
        int dual;
        int dense_columns;  // columns with an entry in every balance row
    };
    GenNetwork four;  // four arcs, so four binaries
    four.demand = {-2, -2, 2, 2};
    four.arcs = {{0, 2, 1, 5, 4}, {0, 3, 1, 5, 4}, {1, 2, 1, 5, 4}, {1, 3, 1, 5, 4}};
    GenNetwork small = random_network(4, 3, 4, 0, 0);
    small.columns = 99;  // 24 columns of arcs and binaries, padded to 99
    GenNetwork capped = random_network(5, 3, 4, 0, 0);
    for (GenArc &arc : capped.arcs) arc.cap = 1.0;  // no capacity is implied
    const Case cases[] = {
        {"FourArcs", four, 1, 0},
        {"FewerThan100Columns", small, 1, 0},
        {"DualReductionsOff", random_network(6, 3, 4, 0, 0), 0, 0},
        {"CapacitiesNotImplied", capped, 1, 0},
        {"ManyNonzerosPerColumn", random_network(7, 3, 4, 0, 0), 1, 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip m = network_mip(c.g);
        // Dense columns: padding columns that get an entry in every
        // balance row.
        for (int d = 0; d < c.dense_columns; d++) {
            const int j = static_cast<int>(m.obj.size()) - 1 - d;
            const int a = static_cast<int>(c.g.arcs.size());
            const int V = static_cast<int>(c.g.demand.size());
            for (int v = 0; v < V; v++) {
                if ((j - 2 * a) % V == v) continue;  // its own entry
                m.rows[v].ind.push_back(j);
                m.rows[v].val.push_back(0.5);
            }
        }
        ASSERT_NO_FATAL_FAILURE(make_search(env, m, c.dual, &own_model, &search));
        EXPECT_EQ(search->fixed_charge_arcs.candidate_count, 0);
        EXPECT_TRUE(search->fixed_charge_arcs.column_class.empty());
        mip_free_search(search->header.env, &search);
        KSMfreemodel(own_model);
        own_model = nullptr;
    }
    // The same model with infinite capacities qualifies: the check above
    // fails for the capacities alone.
    GenNetwork uncapped = capped;
    for (GenArc &arc : uncapped.arcs) arc.cap = 1.0;
    TestMip m = network_mip(uncapped);
    for (size_t k = 0; k < uncapped.arcs.size(); k++) m.ub[k] = 1e30;
    ASSERT_NO_FATAL_FAILURE(make_search(env, m, 1, &own_model, &search));
    EXPECT_GT(search->fixed_charge_arcs.candidate_count, 0);
}

// Nodes 0..5, arcs with infinite capacities (implied), switching rows
// x - 10 y <= 0: the triangle 0-1-2 and the path 3-4-5 with the free arc
// 3->5, and further arcs so that the model has enough of them.
GenNetwork node_network() {
    GenNetwork g;
    g.demand = {-1, 0, 1, -1, 0, 1};
    g.arcs = {
        {0, 1, 1, 2, 10}, {1, 2, 1, 2, 10}, {0, 2, 3, 2, 10},  // triangle, arcs 0-2
        {3, 4, 1, 2, 10}, {4, 5, 1, 2, 10}, {3, 5, 9, 2, 10},  // path and closing arc, 3-5
        {0, 4, 1, 2, 10}, {3, 1, 1, 2, 10}, {1, 5, 1, 2, 10},
        {4, 2, 1, 2, 10}, {0, 5, 1, 2, 10}, {3, 2, 1, 2, 10},
    };
    return g;
}

TestMip node_mip() {
    const GenNetwork g = node_network();
    TestMip m = network_mip(g);
    for (size_t k = 0; k < g.arcs.size(); k++) m.ub[k] = 1e30;
    return m;
}

// A node over the search with the model's bounds and some binaries open.
struct NodeBounds {
    std::vector<double> lower, upper;
};

// Runs the routine on a node with the bounds in b (changed in place); a
// node made by raising the lower bound of column `branched` when that is
// not -1.
void run_node_bounds(MipSearch *search, NodeBounds *b, int32_t *state, int32_t branched = -1) {
    HandNode node(search->header.env, search, 2.0, false);
    node.record()->lower = b->lower.data();
    node.record()->upper = b->upper.data();
    node.record()->depth = 1;
    if (branched >= 0) {
        node.record()->branch_column = branched;
        node.record()->branch_sense = '>';
        node.record()->branch_value = 0.5;
    }
    WorkCounter work;
    work_counter_init(&work, 0);
    ASSERT_EQ(node_fixed_charge_dominance(node.get(), nullptr, &work), 0);
    *state = node.record()->state;
}

void run_node(MipSearch *search, const TestMip &m, const std::vector<int> &open, NodeBounds *b,
              int32_t *state) {
    b->lower = m.lb;
    b->upper = m.ub;
    const int a = static_cast<int>(node_network().arcs.size());
    for (int k : open) b->lower[a + k] = 1.0;
    run_node_bounds(search, b, state);
}

TEST_F(FixedChargeArcs, OpenArcsClosingACyclePruneTheNode) {
    const TestMip m = node_mip();
    ASSERT_NO_FATAL_FAILURE(make_search(env, m, 1, &own_model, &search));
    ASSERT_GT(search->fixed_charge_arcs.candidate_count, 0);
    NodeBounds b;
    int32_t state = 0;
    ASSERT_NO_FATAL_FAILURE(run_node(search, m, {0, 1, 2}, &b, &state));
    EXPECT_EQ(state, NODE_INFEASIBLE);
    // Two arcs of the triangle open form no cycle; the third closes one
    // and its binary goes to 0 (it costs 3 per unit against 2 on the path
    // and as much to open, so a swap is no better).
    ASSERT_NO_FATAL_FAILURE(run_node(search, m, {0, 1}, &b, &state));
    EXPECT_NE(state, NODE_INFEASIBLE);
    const int a = static_cast<int>(node_network().arcs.size());
    EXPECT_EQ(b.upper[a + 2], 0.0);
    EXPECT_EQ(b.upper[a + 0], 1.0);
    EXPECT_EQ(b.upper[a + 1], 1.0);
}

TEST_F(FixedChargeArcs, AFreeArcClosingAPathIsClosed) {
    const TestMip m = node_mip();
    ASSERT_NO_FATAL_FAILURE(make_search(env, m, 1, &own_model, &search));
    NodeBounds b;
    int32_t state = 0;
    // Path 3->4->5 open: the arc 3->5 costs 9 per unit against 2 on the
    // path, so swapping it in pays nothing: it is closed, nothing else.
    ASSERT_NO_FATAL_FAILURE(run_node(search, m, {3, 4}, &b, &state));
    EXPECT_NE(state, NODE_INFEASIBLE);
    const int a = static_cast<int>(node_network().arcs.size());
    EXPECT_EQ(b.upper[a + 5], 0.0);
    for (int k : {0, 1, 2, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(b.upper[a + k], 1.0) << k;
    // No open arcs: nothing changes.
    ASSERT_NO_FATAL_FAILURE(run_node(search, m, {}, &b, &state));
    EXPECT_NE(state, NODE_INFEASIBLE);
    for (int k = 0; k < a; k++) EXPECT_EQ(b.upper[a + k], 1.0) << k;
}

// A path whose arcs' fixed costs exceed the closing arc's by more than
// what its flow costs more: every point below the node is strictly
// improved by the swap, and the node goes.
TEST_F(FixedChargeArcs, AStrictlyBetterSwapPrunesTheNode) {
    GenNetwork g = node_network();
    g.arcs[3].fixed = 50;  // the path arcs 3->4 and 4->5 cost 50 to open
    g.arcs[4].fixed = 50;
    g.arcs[5].cost = 1;  // the closing arc 3->5: cost 1 per unit, 2 to open
    TestMip m = network_mip(g);
    for (size_t k = 0; k < g.arcs.size(); k++) m.ub[k] = 1e30;
    ASSERT_NO_FATAL_FAILURE(make_search(env, m, 1, &own_model, &search));
    NodeBounds b;
    int32_t state = 0;
    ASSERT_NO_FATAL_FAILURE(run_node(search, m, {3, 4}, &b, &state));
    // The swap lowers the flow cost (K = 1 - 2 < 0) and saves 48 at least.
    EXPECT_EQ(state, NODE_INFEASIBLE);
}

// The optimum of m under the given parameters, with a feasible point and
// the bound on the right side of it.
double searched_optimum(KSMenv *env, const TestMip &m,
                        const std::vector<std::pair<const char *, int>> &params) {
    KSMmodel *model = nullptr;
    EXPECT_EQ(build_test_mip(env, m, &model), 0);
    if (model == nullptr) return 1e100;
    for (const auto &p : params) EXPECT_EQ(KSMsetintparam(KSMgetenv(model), p.first, p.second), 0);
    EXPECT_EQ(KSMoptimize(model), 0);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    double obj = 1e100, bound = -1e100;
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(obj)));
    expect_feasible_incumbent(model);
    KSMfreemodel(model);
    return obj;
}

void expect_same_optimum(double a, double b) {
    EXPECT_NEAR(a, b, 1e-6 * std::max(1.0, std::fabs(b)));
}

// The optimum with the dominance (node presolve on, presolve off so that
// the search sees the network as built, and with presolve) equals the
// optimum of the searches that never use it.
TEST_F(FixedChargeArcs, SearchesKeepTheOptimumOfGeneratedNetworks) {
    struct Shape {
        int sources, sinks, middle;
    };
    // At least 50 arcs, so that the search's model has 100 columns.
    const Shape shapes[] = {{6, 9, 0}, {5, 8, 4}, {6, 10, 3}};
    for (const Shape &sh : shapes) {
        for (uint64_t seed = 11; seed < 15; seed++) {
            SCOPED_TRACE(::testing::Message() << sh.sources << "x" << sh.sinks << "+" << sh.middle
                                              << " seed " << seed);
            const GenNetwork g = random_network(seed, sh.sources, sh.sinks, sh.middle, 0);
            const TestMip m = network_mip(g);
            const double off =
                searched_optimum(env, m, {{"Presolve", 0}, {"KEST_PAR_NODEPRE", 0}});
            const double no_dual = searched_optimum(env, m, {{"Presolve", 0}, {"DualReductions", 0}});
            const double on = searched_optimum(env, m, {{"Presolve", 0}});
            const double presolved = searched_optimum(env, m, {});
            expect_same_optimum(no_dual, off);
            expect_same_optimum(on, off);
            expect_same_optimum(presolved, off);
        }
    }
}

// The objective of m for every 0-1 pattern of its first `arcs` binaries
// (1e100 when infeasible), by the pattern's bits.
std::vector<double> pattern_values(KSMenv *env, const TestMip &m, int arcs) {
    std::vector<double> values(size_t{1} << arcs, 1e100);
    TestMip fixed = m;
    for (uint32_t mask = 0; mask < (1u << arcs); mask++) {
        for (int k = 0; k < arcs; k++) {
            const double v = (mask >> k) & 1u ? 1.0 : 0.0;
            fixed.lb[arcs + k] = v;
            fixed.ub[arcs + k] = v;
        }
        KSMmodel *model = nullptr;
        EXPECT_EQ(build_test_mip(env, fixed, &model), 0);
        if (model == nullptr) return values;
        EXPECT_EQ(KSMoptimize(model), 0);
        int status = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
        if (status == KSM_OPTIMAL) {
            EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &values[mask]), 0);
        }
        KSMfreemodel(model);
    }
    return values;
}

// Every optimal pattern with the fewest open arcs survives every node: at
// random nodes (binaries open, closed or free), a pruned node holds none
// of them and a binary set to 0 is 0 in each of them that the node holds.
// The routine must both prune and close arcs somewhere in the sample.
TEST_F(FixedChargeArcs, NodesKeepTheOptimaWithFewestOpenArcs) {
    for (uint64_t seed = 31; seed < 34; seed++) {
        SCOPED_TRACE(seed);
        GenNetwork g = random_network(seed, 3, 4, 0, 1);
        g.columns = 140;
        const TestMip m = network_mip(g);
        const int a = static_cast<int>(g.arcs.size());
        const std::vector<double> values = pattern_values(env, m, a);
        const double best = *std::min_element(values.begin(), values.end());
        ASSERT_LT(best, 1e100);
        int fewest = a + 1;
        for (uint32_t mask = 0; mask < values.size(); mask++)
            if (values[mask] <= best + 1e-6) fewest = std::min(fewest, __builtin_popcount(mask));
        std::vector<uint32_t> kept;
        for (uint32_t mask = 0; mask < values.size(); mask++)
            if (values[mask] <= best + 1e-6 && __builtin_popcount(mask) == fewest)
                kept.push_back(mask);
        ASSERT_NO_FATAL_FAILURE(make_search(env, m, 1, &own_model, &search));
        ASSERT_GT(search->fixed_charge_arcs.candidate_count, 0);
        bool pruned_some = false, closed_some = false;
        uint64_t state_rng = seed;
        for (int trial = 0; trial < 3000; trial++) {
            NodeBounds b{m.lb, m.ub};
            for (int k = 0; k < a; k++) {
                const uint64_t r = next_random(&state_rng) % 4;
                if (r == 0) b.lower[a + k] = 1.0;
                if (r == 1) b.upper[a + k] = 0.0;
            }
            const NodeBounds before = b;
            auto holds = [&](uint32_t mask) {
                for (int k = 0; k < a; k++) {
                    const double v = (mask >> k) & 1u ? 1.0 : 0.0;
                    if (v < before.lower[a + k] || v > before.upper[a + k]) return false;
                }
                return true;
            };
            int32_t state = 0;
            ASSERT_NO_FATAL_FAILURE(run_node_bounds(search, &b, &state));
            for (uint32_t mask : kept) {
                if (!holds(mask)) continue;
                ASSERT_NE(state, NODE_INFEASIBLE) << "pattern " << mask << " pruned, trial " << trial;
                for (int k = 0; k < a; k++) {
                    if (b.upper[a + k] < 0.5 && before.upper[a + k] > 0.5) {
                        ASSERT_EQ((mask >> k) & 1u, 0u) << "arc " << k << " closed, trial " << trial;
                    }
                }
            }
            if (state == NODE_INFEASIBLE) pruned_some = true;
            for (int k = 0; k < a; k++)
                if (b.upper[a + k] < 0.5 && before.upper[a + k] > 0.5) closed_some = true;
        }
        EXPECT_TRUE(pruned_some);
        EXPECT_TRUE(closed_some);
        mip_free_search(search->header.env, &search);
        KSMfreemodel(own_model);
        own_model = nullptr;
    }
}

// The optimal patterns with the fewest open arcs of m's first `arcs`
// binaries, from the enumeration.
std::vector<uint32_t> fewest_open_optima(const std::vector<double> &values) {
    const double best = *std::min_element(values.begin(), values.end());
    int fewest = 64;
    for (uint32_t mask = 0; mask < values.size(); mask++)
        if (values[mask] <= best + 1e-6) fewest = std::min(fewest, __builtin_popcount(mask));
    std::vector<uint32_t> kept;
    for (uint32_t mask = 0; mask < values.size(); mask++)
        if (values[mask] <= best + 1e-6 && __builtin_popcount(mask) == fewest) kept.push_back(mask);
    return kept;
}

// The tests of the exchanges run their networks in kExchangeChunks
// chunks, an entry each (tests/CMakeLists.txt), so that ctest runs them
// side by side; each chunk must show an exchange that closes a binary.
constexpr int kExchangeChunks = 4;

class FixedChargeExchanges : public FixedChargeArcs, public ::testing::WithParamInterface<int> {
  protected:
    // Whether network i (of count) is one of this chunk's.
    bool in_chunk(size_t i, size_t count) const {
        const size_t size = (count + kExchangeChunks - 1) / kExchangeChunks;
        return static_cast<int>(i / size) == GetParam();
    }
};

// Nodes made by opening an arc's binary: the exchanges around that arc
// keep every optimal pattern with the fewest open arcs that the node
// holds, on transportation networks and on networks with transshipment
// nodes.  Each network is also run without the branching (steps before
// the exchanges only): the exchanges must close binaries the forest
// alone leaves free somewhere in the sample, or the test shows nothing.
TEST_P(FixedChargeExchanges, ExchangesAroundTheOpenedArcKeepTheOptima) {
    struct Shape {
        uint64_t seed;
        int sources, sinks, middle, drop;
    };
    const Shape shapes[] = {
        {41, 3, 4, 0, 1}, {42, 3, 4, 0, 1}, {43, 2, 3, 1, 0}, {44, 2, 3, 1, 0}, {45, 2, 4, 1, 2},
        {46, 2, 2, 2, 0}, {47, 2, 2, 2, 0}, {48, 2, 2, 2, 0}, {49, 2, 2, 2, 0}, {50, 2, 3, 1, 0},
        {51, 2, 3, 1, 0}, {52, 2, 3, 1, 0}, {53, 2, 2, 2, 0}, {54, 2, 2, 2, 0}, {55, 2, 3, 1, 0},
        // Without some direct arcs the flow runs through the transshipment
        // nodes, and open paths there meet the opened direct arcs.
        {61, 2, 2, 2, 1}, {62, 2, 2, 2, 1}, {63, 2, 2, 2, 2}, {64, 2, 2, 2, 1},
        {65, 2, 3, 2, 3}, {66, 2, 3, 2, 4}, {67, 2, 2, 2, 1}, {68, 2, 2, 2, 2},
    };
    int extra_closed = 0;
    for (size_t i = 0; i < std::size(shapes); i++) {
        if (!in_chunk(i, std::size(shapes))) continue;
        const Shape &sh = shapes[i];
        SCOPED_TRACE(::testing::Message() << sh.sources << "x" << sh.sinks << "+" << sh.middle
                                          << " seed " << sh.seed);
        GenNetwork g = random_network(sh.seed, sh.sources, sh.sinks, sh.middle, sh.drop);
        g.columns = 100;  // the fewest that qualify: few implied arcs suffice
        const TestMip m = network_mip(g);
        const int a = static_cast<int>(g.arcs.size());
        ASSERT_LE(a, 12);
        const std::vector<double> values = pattern_values(env, m, a);
        ASSERT_LT(*std::min_element(values.begin(), values.end()), 1e100);
        const std::vector<uint32_t> kept = fewest_open_optima(values);
        ASSERT_NO_FATAL_FAILURE(make_search(env, m, 1, &own_model, &search));
        ASSERT_GT(search->fixed_charge_arcs.candidate_count, 0);
        // Every node holds one of the patterns: some of its open arcs are
        // open at the node, the branched one among them, some of its
        // closed arcs closed, the rest free.
        uint64_t rng = sh.seed;
        for (int trial = 0; trial < 2000; trial++) {
            const uint32_t target = kept[next_random(&rng) % kept.size()];
            if (target == 0) break;
            NodeBounds b{m.lb, m.ub};
            std::vector<int> in_target;
            for (int k = 0; k < a; k++) {
                const bool on = (target >> k) & 1u;
                if (on) in_target.push_back(k);
                if (next_random(&rng) % 3 != 0) continue;
                (on ? b.lower : b.upper)[a + k] = on ? 1.0 : 0.0;
            }
            const int opened = in_target[next_random(&rng) % in_target.size()];
            b.lower[a + opened] = 1.0;
            const NodeBounds before = b;
            NodeBounds plain = b, by_arc = b;
            int32_t state = 0, plain_state = 0, by_arc_state = 0;
            ASSERT_NO_FATAL_FAILURE(run_node_bounds(search, &b, &state, a + opened));
            ASSERT_NO_FATAL_FAILURE(run_node_bounds(search, &plain, &plain_state));
            // Branching on the arc column itself, not on a switching
            // binary, runs the forest steps only.
            ASSERT_NO_FATAL_FAILURE(run_node_bounds(search, &by_arc, &by_arc_state, opened));
            ASSERT_EQ(by_arc_state, plain_state) << trial;
            ASSERT_EQ(by_arc.upper, plain.upper) << trial;
            // The exchanges only add to what the forest does.
            ASSERT_EQ(state == NODE_INFEASIBLE, plain_state == NODE_INFEASIBLE) << trial;
            for (int k = 0; k < a; k++) {
                ASSERT_LE(b.upper[a + k], plain.upper[a + k]) << "arc " << k << ", trial " << trial;
                if (b.upper[a + k] < plain.upper[a + k]) extra_closed++;
            }
            for (uint32_t mask : kept) {
                bool held = true;
                for (int k = 0; k < a && held; k++) {
                    const double v = (mask >> k) & 1u ? 1.0 : 0.0;
                    held = v >= before.lower[a + k] && v <= before.upper[a + k];
                }
                if (!held) continue;
                ASSERT_NE(state, NODE_INFEASIBLE) << "pattern " << mask << ", trial " << trial;
                for (int k = 0; k < a; k++) {
                    if (b.upper[a + k] < 0.5 && before.upper[a + k] > 0.5) {
                        ASSERT_EQ((mask >> k) & 1u, 0u)
                            << "pattern " << mask << ": arc " << k << " closed, opened "
                            << opened << ", trial " << trial;
                    }
                }
            }
        }
        mip_free_search(search->header.env, &search);
        KSMfreemodel(own_model);
        own_model = nullptr;
    }
    EXPECT_GT(extra_closed, 0);
}

// The best objective over the enumerated patterns that the node bounds
// hold (1e100 when none is feasible).
double node_optimum(const std::vector<double> &values, const NodeBounds &b, int arcs) {
    double best = 1e100;
    for (uint32_t mask = 0; mask < values.size(); mask++) {
        bool held = true;
        for (int k = 0; k < arcs && held; k++) {
            const double v = (mask >> k) & 1u ? 1.0 : 0.0;
            held = v >= b.lower[arcs + k] && v <= b.upper[arcs + k];
        }
        if (held) best = std::min(best, values[mask]);
    }
    return best;
}

// The exchanges around the opened arc close only binaries the node can do
// without: the best point below the node, by enumeration of its open
// arcs, is the same with them as with the forest steps alone.  The
// networks have transshipment nodes, so that arcs around the opened one
// close triangles and hang as leaves from both of its ends, and costs
// that make the exchanges decide: cheap flow on some arcs, dear on
// others, opening costs from 0 up.
TEST_P(FixedChargeExchanges, ExchangesKeepTheBestPointOfTheNode) {
    struct Shape {
        uint64_t seed;
        int sources, sinks, middle, drop;
        double flow_spread, fixed_spread;  // costs drawn from 0..spread
    };
    const Shape shapes[] = {
        {71, 2, 2, 2, 0, 6, 12}, {72, 2, 2, 2, 0, 6, 12}, {73, 2, 2, 2, 1, 8, 8},
        {74, 2, 2, 2, 2, 8, 8},  {75, 2, 3, 1, 0, 4, 20}, {76, 2, 3, 1, 0, 10, 4},
        {77, 2, 2, 2, 1, 6, 12}, {78, 2, 3, 1, 0, 10, 4}, {79, 2, 2, 2, 1, 3, 20},
        {80, 2, 2, 2, 0, 10, 10}, {124, 2, 2, 2, 1, 10, 4}, {132, 2, 2, 2, 1, 10, 10},
    };
    int extra_closed = 0;
    for (size_t i = 0; i < std::size(shapes); i++) {
        if (!in_chunk(i, std::size(shapes))) continue;
        const Shape &sh = shapes[i];
        SCOPED_TRACE(::testing::Message() << sh.sources << "x" << sh.sinks << "+" << sh.middle
                                          << " seed " << sh.seed);
        GenNetwork g = random_network(sh.seed, sh.sources, sh.sinks, sh.middle, sh.drop);
        uint64_t cost_rng = sh.seed * 7919;
        for (GenArc &arc : g.arcs) {
            arc.cost = static_cast<double>(next_random(&cost_rng) % (1 + int(sh.flow_spread)));
            arc.fixed = static_cast<double>(next_random(&cost_rng) % (1 + int(sh.fixed_spread)));
        }
        g.columns = 100;
        const TestMip m = network_mip(g);
        const int a = static_cast<int>(g.arcs.size());
        ASSERT_LE(a, 12);
        const std::vector<double> values = pattern_values(env, m, a);
        ASSERT_LT(*std::min_element(values.begin(), values.end()), 1e100);
        ASSERT_NO_FATAL_FAILURE(make_search(env, m, 1, &own_model, &search));
        ASSERT_GT(search->fixed_charge_arcs.candidate_count, 0);
        uint64_t rng = sh.seed;
        for (int trial = 0; trial < 3000; trial++) {
            NodeBounds b{m.lb, m.ub};
            for (int k = 0; k < a; k++) {
                const uint64_t r = next_random(&rng) % 5;
                if (r == 0) b.lower[a + k] = 1.0;
                if (r == 1) b.upper[a + k] = 0.0;
            }
            const int opened = static_cast<int>(next_random(&rng) % a);
            b.lower[a + opened] = 1.0;
            b.upper[a + opened] = 1.0;
            NodeBounds plain = b;
            // The node's sibling, made by closing the opened arc, holds what
            // an exchange may move the flow of that arc to.
            NodeBounds sibling = b;
            sibling.lower[a + opened] = 0.0;
            sibling.upper[a + opened] = 0.0;
            int32_t state = 0, plain_state = 0;
            ASSERT_NO_FATAL_FAILURE(run_node_bounds(search, &b, &state, a + opened));
            ASSERT_NO_FATAL_FAILURE(run_node_bounds(search, &plain, &plain_state));
            if (plain_state == NODE_INFEASIBLE) continue;
            ASSERT_NE(state, NODE_INFEASIBLE) << trial;
            const double other = node_optimum(values, sibling, a);
            const double before = std::min(node_optimum(values, plain, a), other);
            const double after = std::min(node_optimum(values, b, a), other);
            if (before >= 1e100) continue;
            ASSERT_NEAR(after, before, 1e-6 * std::max(1.0, std::fabs(before)))
                << "opened " << opened << ", trial " << trial;
            for (int k = 0; k < a; k++)
                if (b.upper[a + k] < plain.upper[a + k]) extra_closed++;
        }
        mip_free_search(search->header.env, &search);
        KSMfreemodel(own_model);
        own_model = nullptr;
    }
    EXPECT_GT(extra_closed, 0);
}

INSTANTIATE_TEST_SUITE_P(Chunks, FixedChargeExchanges, ::testing::Range(0, kExchangeChunks));

// Small networks (eleven arcs) against the enumeration of their open arcs.
TEST_F(FixedChargeArcs, SmallNetworksKeepTheEnumeratedOptimum) {
    for (uint64_t seed = 21; seed < 24; seed++) {
        SCOPED_TRACE(seed);
        GenNetwork g = random_network(seed, 3, 4, 0, 1);
        g.columns = 140;
        const TestMip m = network_mip(g);
        const std::vector<double> values = pattern_values(env, m, static_cast<int>(g.arcs.size()));
        const double enumerated = *std::min_element(values.begin(), values.end());
        ASSERT_LT(enumerated, 1e100);
        {
            KSMmodel *model = nullptr;
            MipSearch *s = nullptr;
            ASSERT_NO_FATAL_FAILURE(make_search(env, m, 1, &model, &s));
            EXPECT_GT(s->fixed_charge_arcs.candidate_count, 0);
            mip_free_search(s->header.env, &s);
            KSMfreemodel(model);
        }
        expect_same_optimum(searched_optimum(env, m, {{"Presolve", 0}}), enumerated);
        expect_same_optimum(searched_optimum(env, m, {{"Presolve", 0}, {"KEST_PAR_NODEPRE", 0}}),
                            enumerated);
    }
}

}  // namespace
