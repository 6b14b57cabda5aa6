// The consequences of a node domain's bound change through the search's
// cliques and implications: a binary fixed through its cliques and its
// implications, a column bound switching on the binaries whose
// implications it contradicts, chains of both and through rows, the
// conflicts they find and the walk past them when the domain keeps going;
// then random small models whose changes and undos keep the bounds and
// activities exact, and whose propagation, checked by enumerating the
// integer points of their boxes, loses no feasible point.
#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "domain_case.h"
#include "mip/cutpool/clique_table.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using ConsRow = TestRow;

// When the literal (binary, or 1 - binary when complemented) is 0, then
// column sense bound.
struct ConsImplication {
    int32_t binary;
    int32_t complemented;
    int32_t column;
    char sense;
    double bound;
};

struct ConsModel {
    std::vector<double> lb, ub;
    std::vector<char> types;
    std::vector<ConsRow> rows;
    std::vector<std::vector<int32_t>> cliques;
    std::vector<ConsImplication> implications;
};

struct ConsChange {
    int32_t column;
    char sense;
    double value;
};

class DomainConsequenceTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        if (search != nullptr) mip_free_search(menv(), &search);
        QuietEnvTest::TearDown();
    }
    Env *menv() { return model != nullptr ? model->env : nullptr; }
    // A fresh environment for the next model of a loop.
    void restart() {
        TearDown();
        model = nullptr;
        env = nullptr;
        search = nullptr;
        domain = nullptr;
        SetUp();
    }

    // The model of c, a search over it with c's cliques in its clique
    // table, and the domain at level (trail kept when asked) held by the
    // search's implication store with c's implications.
    void make(const ConsModel &c, int32_t keep_trail = 0) {
        cur = c;
        const int n = static_cast<int>(c.lb.size());
        ASSERT_NO_FATAL_FAILURE(
            new_test_model(env, "consequences", nullptr, c.lb, c.ub, c.types, c.rows, &model));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        work_counter_init(&work, 0);
        ASSERT_EQ(mip_search_new(menv(), &search), 0);
        search->header.model = model;
        const ModelData *d = model->data;
        const int m = d->num_constrs;
        types.assign(c.types.begin(), c.types.end());
        types.resize(n + m, 'C');
        ASSERT_EQ(clique_table_create(&search->parts.cliques[0], search, 16, 1000), 0);
        for (const auto &q : c.cliques)
            ASSERT_EQ(add_clique(menv(), search->parts.cliques[0], search,
                                 static_cast<int32_t>(q.size()), q.data(), 0),
                      0);
        NodeDomain *made = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            construct_typed_domain(model, search, types, keep_trail, &made, &work));
        ImplicationTable *table = env_new<ImplicationTable>(menv());
        ASSERT_NE(table, nullptr);
        search->parts.implications = table;
        ImplicationSources sources;
        sources.types = types.data();
        ASSERT_EQ(implication_store_create(menv(), made, n, m, &sources, &table->store), 0);
        table->domain = table->store->domain;
        domain = table->domain;
        ImplicationStore *store = table->store;
        for (const ConsImplication &i : c.implications)
            ASSERT_EQ(implication_store_add(store, i.binary, i.complemented, i.column, i.sense,
                                            i.bound),
                      0);
        ASSERT_EQ(implication_store_sort_chains(store, &work), 0);
    }

    const ImplicationStore *store() const { return search->parts.implications->store; }
    double lb(int j) const { return domain->bounds.lower[j]; }
    double ub(int j) const { return domain->bounds.upper[j]; }

    // Every activity of the model rows against a recomputation from the
    // current bounds.  The models' coefficients and bounds are small
    // integers, so the recomputation is exact.
    void expect_activities_match(const char *where) {
        expect_domain_activities_match(domain, model->data, nullptr, where);
    }

    // Whether x satisfies the rows, the cliques and every implication the
    // store holds, each read from the model and the tables as given.
    bool feasible(const std::vector<double> &x) const {
        if (!test_rows_hold(cur.rows, x)) return false;
        for (const auto &q : cur.cliques) {
            int ones = 0;
            for (int32_t l : q) ones += l >= 0 ? (x[l] > 0.5) : (x[~l] < 0.5);
            if (ones > 1) return false;
        }
        const ImplicationStore *s = store();
        for (int32_t e = 0; e < s->count; e++) {
            const ImplicationEntry &i = s->entries[e];
            if (i.binary < 0) continue;
            const double literal = i.complemented ? 1.0 - x[i.binary] : x[i.binary];
            if (literal > 0.5) continue;
            if (i.sense == '<' && x[i.column] > i.bound + 1e-9) return false;
            if (i.sense == '>' && x[i.column] < i.bound - 1e-9) return false;
        }
        return true;
    }

    // Calls visit on every integer point of the model's box that is
    // feasible and satisfies the changes.
    void for_each_feasible(const std::vector<ConsChange> &changes,
                           const std::function<void(const std::vector<double> &)> &visit) const {
        for_each_box_point(cur.lb, cur.ub, [&](const std::vector<double> &x) {
            for (const ConsChange &c : changes) {
                if (c.sense == '>' && x[c.column] < c.value - 1e-9) return;
                if (c.sense == '<' && x[c.column] > c.value + 1e-9) return;
            }
            if (feasible(x)) visit(x);
        });
    }

    // Every feasible point satisfying the changes lies in the domain; an
    // infeasible domain has none.
    void expect_no_point_lost(const std::vector<ConsChange> &changes, const char *where) {
        const int n = static_cast<int>(cur.lb.size());
        for_each_feasible(changes, [&](const std::vector<double> &x) {
            ASSERT_EQ(domain->state.infeasible, 0) << where << ": a feasible point remains";
            for (int j = 0; j < n; j++) {
                ASSERT_GE(x[j], lb(j) - 1e-9) << where << " column " << j;
                ASSERT_LE(x[j], ub(j) + 1e-9) << where << " column " << j;
            }
        });
    }

    ConsModel cur;
    WorkCounter work{};
    std::vector<char> types;
    MipSearch *search = nullptr;
    NodeDomain *domain = nullptr;
};

// ---------------------------------------------------------------------
// Hand-made cases: the bounds after a sequence of changes, or
// infeasibility.

struct ConsequenceCase {
    const char *name;
    ConsModel model;
    std::vector<ConsChange> changes;
    std::vector<double> lb, ub;  // expected column bounds; empty when infeasible
    bool infeasible;
};

std::vector<ConsequenceCase> consequence_cases() {
    const std::vector<double> b4lo(4, 0.0), b4up(4, 1.0);
    const std::vector<char> b4(4, 'B');
    return {
        {"a binary at 1 fixes its clique partners: plain literals at 0, complemented at 1",
         {b4lo, b4up, b4, {}, {{0, 1, ~2}, {0, ~3}, {1, 3}}, {}},
         {{0, '>', 1.0}},
         {1, 0, 1, 1},
         {1, 0, 1, 1},
         false},
        {"a binary at 0 makes its complemented literal true in its cliques",
         {{0, 0, 0}, {1, 1, 1}, {'B', 'B', 'B'}, {}, {{~0, 1}, {~0, ~2}, {0, 1, 2}}, {}},
         {{0, '<', 0.0}},
         {0, 0, 1},
         {0, 0, 1},
         false},
        {"a binary at 0 applies the implications of its plain literal",
         {{0, 0, 0}, {1, 10, 10}, {'B', 'I', 'I'}, {},
          {}, {{0, 0, 1, '<', 3.0}, {0, 0, 2, '>', 4.0}, {0, 1, 1, '>', 6.0}}},
         {{0, '<', 0.0}},
         {0, 0, 4},
         {0, 3, 10},
         false},
        {"a binary at 1 applies the implications of its complemented literal",
         {{0, 0, 0}, {1, 10, 10}, {'B', 'I', 'I'}, {},
          {}, {{0, 0, 1, '<', 3.0}, {0, 0, 2, '>', 4.0}, {0, 1, 1, '>', 6.0}}},
         {{0, '>', 1.0}},
         {1, 6, 0},
         {1, 10, 10},
         false},
        {"a continuous column's implications follow its bound like an integer's",
         {{0, 0}, {1, 10}, {'B', 'C'}, {}, {}, {{0, 1, 1, '<', 2.5}}},
         {{0, '>', 1.0}},
         {1, 0},
         {1, 2.5},
         false},
        {"a raised lower bound switches on the binaries whose upper implications it passes",
         {{0, 0, 0, 0}, {1, 1, 1, 10}, {'B', 'B', 'B', 'I'}, {},
          {}, {{0, 0, 3, '<', 3.0}, {1, 0, 3, '<', 7.0}, {2, 1, 3, '<', 2.0}}},
         {{3, '>', 5.0}},
         {1, 0, 0, 5},
         {1, 1, 0, 10},
         false},
        {"a lowered upper bound switches on the binaries whose lower implications it passes",
         {{0, 0, 0, 0}, {1, 1, 1, 10}, {'B', 'B', 'B', 'I'}, {},
          {}, {{0, 0, 3, '>', 6.0}, {1, 1, 3, '>', 4.0}, {2, 0, 3, '>', 1.0}}},
         {{3, '<', 3.0}},
         {1, 0, 0, 0},
         {1, 0, 1, 3},
         false},
        {"a bound equal to an implied bound contradicts nothing",
         {{0, 0}, {1, 10}, {'B', 'I'}, {}, {}, {{0, 0, 1, '<', 3.0}}},
         {{1, '>', 3.0}},
         {0, 3},
         {1, 10},
         false},
        {"a chain through a clique, an implication, a bound and a clique again",
         {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 10}, {'B', 'B', 'B', 'B', 'I'}, {},
          {{0, 1}, {2, 3}}, {{1, 0, 4, '<', 0.0}, {2, 0, 4, '>', 3.0}}},
         {{0, '>', 1.0}},
         {1, 0, 1, 0, 0},
         {1, 0, 1, 0, 0},
         false},
        {"a chain through a row: the row fixes a binary whose clique fixes another",
         {b4lo, b4up, b4, {{{1, 2}, {1, 1}, '>', 1.0}}, {{0, 1}, {2, 3}}, {}},
         {{0, '>', 1.0}},
         {1, 0, 1, 0},
         {1, 0, 1, 0},
         false},
        {"a row's fixing of a binary follows its implications",
         {{0, 0, 0}, {1, 1, 10}, {'B', 'B', 'I'}, {{{0, 1}, {1, 1}, '<', 1.0}},
          {}, {{1, 0, 2, '>', 4.0}}},
         {{0, '>', 1.0}},
         {1, 0, 4},
         {1, 0, 10},
         false},
        {"two literals of one clique forced to 1 are a conflict",
         {{0, 0, 0}, {1, 1, 1}, {'B', 'B', 'B'}, {}, {{0, ~1}, {0, ~2}, {1, 2}}, {}},
         {{0, '>', 1.0}},
         {},
         {},
         true},
        {"a binary forced off by a bound whose other implication the bound contradicts",
         {{0, 0}, {1, 10}, {'B', 'I'}, {}, {}, {{0, 0, 1, '<', 2.0}, {0, 1, 1, '<', 1.0}}},
         {{1, '>', 3.0}},
         {},
         {},
         true},
        {"a fixing against an earlier change's consequence is a conflict",
         {b4lo, b4up, b4, {}, {{0, 1, 2}}, {}},
         {{0, '>', 1.0}, {2, '>', 1.0}},
         {},
         {},
         true},
    };
}

TEST_F(DomainConsequenceTest, CliquesAndImplicationsGiveTheExpectedBounds) {
    for (const ConsequenceCase &c : consequence_cases()) {
        SCOPED_TRACE(c.name);
        restart();
        ASSERT_NO_FATAL_FAILURE(make(c.model));
        ASSERT_EQ(domain->state.infeasible, 0);
        int infeasible = 0;
        for (const ConsChange &ch : c.changes)
            infeasible = domain_change_bound(domain, ch.column, ch.sense, ch.value, &work);
        EXPECT_EQ(infeasible != 0, c.infeasible);
        EXPECT_EQ(domain->state.infeasible != 0, c.infeasible);
        if (!c.infeasible) {
            for (size_t j = 0; j < c.lb.size(); j++) {
                EXPECT_EQ(lb(static_cast<int>(j)), c.lb[j]) << "column " << j;
                EXPECT_EQ(ub(static_cast<int>(j)), c.ub[j]) << "column " << j;
            }
            ASSERT_NO_FATAL_FAILURE(expect_activities_match(c.name));
        }
        ASSERT_NO_FATAL_FAILURE(expect_no_point_lost(c.changes, c.name));
    }
}

// A domain made on bounds tighter than the search domain's, once the
// search has classified its rows, passes the tightenings on through the
// cliques and implications as the same changes made one by one do.
TEST_F(DomainConsequenceTest, ADomainMadeOnTighterBoundsFollowsTheirConsequences) {
    for (const ConsequenceCase &c : consequence_cases()) {
        SCOPED_TRACE(c.name);
        restart();
        ASSERT_NO_FATAL_FAILURE(make(c.model));
        const int32_t rows = domain->counts.num_model_rows;
        const int32_t positions = domain->counts.num_cols + rows;
        // Classified rows, none of them of two entries with a binary.
        ASSERT_EQ(search->analysis.row_class.resize(menv(), std::max(1, rows)), 0);
        for (int32_t r = 0; r < rows; r++) search->analysis.row_class[r] = 0;
        std::vector<double> lower(domain->bounds.lower.data(),
                                  domain->bounds.lower.data() + positions);
        std::vector<double> upper(domain->bounds.upper.data(),
                                  domain->bounds.upper.data() + positions);
        for (const ConsChange &ch : c.changes) {
            if (ch.sense == '>') lower[ch.column] = std::max(lower[ch.column], ch.value);
            if (ch.sense == '<') upper[ch.column] = std::min(upper[ch.column], ch.value);
        }
        NodeDomainView view;
        view.model = model;
        view.types = types.data();
        NodeDomainOptions options;
        options.level = 2;
        NodeDomain *made = nullptr;
        ASSERT_EQ(domain_construct(menv(), search, &view, nullptr, lower.data(), upper.data(),
                                   &options, &made, &work),
                  0);
        EXPECT_EQ(made->state.infeasible != 0, c.infeasible);
        for (size_t j = 0; !c.infeasible && j < c.lb.size(); j++) {
            EXPECT_EQ(made->bounds.lower[j], c.lb[j]) << "column " << j;
            EXPECT_EQ(made->bounds.upper[j], c.ub[j]) << "column " << j;
        }
        domain_free(menv(), &made);
    }
}

// A walk that meets an infeasible consequence stops there; a domain that
// keeps going applies the clique's other literals too and still reports
// the infeasibility.
TEST_F(DomainConsequenceTest, AnInfeasibleConsequenceEndsTheWalkUnlessKeptGoing) {
    const ConsModel m{{0, 1, 0}, {1, 1, 1}, {'B', 'B', 'B'}, {}, {{0, 1, 2}}, {}};
    for (int32_t keep_going = 0; keep_going < 2; keep_going++) {
        SCOPED_TRACE(keep_going);
        restart();
        ASSERT_NO_FATAL_FAILURE(make(m));
        domain->setup.keep_going = keep_going;
        EXPECT_EQ(domain_propagate_cliques(domain, 0, 1, 2, 0, &work), 1);
        EXPECT_EQ(lb(1), 1.0);
        EXPECT_EQ(ub(2), keep_going ? 0.0 : 1.0);
        domain->setup.keep_going = 0;
    }
}

// Without cliques or implications in the search's tables a change has
// only its rows' consequences.
TEST_F(DomainConsequenceTest, NothingToFollowWithoutTables) {
    const ConsModel m{{0, 0, 0}, {1, 1, 10}, {'B', 'B', 'I'}, {}, {}, {}};
    ASSERT_NO_FATAL_FAILURE(make(m));
    EXPECT_EQ(domain_propagate_cliques(domain, 0, 1, 2, 0, &work), 0);
    EXPECT_EQ(domain_propagate_binary_implications(domain, 0, 1, 2, 0, &work), 0);
    EXPECT_EQ(domain_propagate_bound_implications(domain, 2, '>', 5.0, 2, 0, &work), 0);
    EXPECT_EQ(domain_change_bound(domain, 0, '>', 1.0, &work), 0);
    EXPECT_EQ(lb(0), 1.0);
    EXPECT_EQ(ub(1), 1.0);
    EXPECT_EQ(ub(2), 10.0);
}

// A chain of implications x_k = 1 => x_(k+1) = 1 much longer than the
// recursion follows: the walk stops at its depth limit, every fixing it
// made is implied, and the activities stay exact.
TEST_F(DomainConsequenceTest, ALongChainStopsAtTheDepthLimit) {
    const int n = 3 * DOMAIN_CONSEQUENCE_DEPTH;
    ConsModel m{std::vector<double>(n, 0.0), std::vector<double>(n, 1.0),
                std::vector<char>(n, 'B'), {{{0, n - 1}, {1, 1}, '<', 2.0}}, {}, {}};
    for (int k = 0; k + 1 < n; k++) m.cliques.push_back({k, ~(k + 1)});
    ASSERT_NO_FATAL_FAILURE(make(m));
    EXPECT_EQ(domain_change_bound(domain, 0, '>', 1.0, &work), 0);
    int fixed = 0;
    while (fixed < n && lb(fixed) == 1.0) fixed++;
    EXPECT_GE(fixed, DOMAIN_CONSEQUENCE_DEPTH);
    EXPECT_LT(fixed, n);
    for (int j = fixed; j < n; j++) EXPECT_EQ(lb(j), 0.0) << j;
    ASSERT_NO_FATAL_FAILURE(expect_activities_match("long chain"));
}

// ---------------------------------------------------------------------
// Random small models: 3 or 4 binaries and 2 or 3 integers of small
// ranges, a few rows, cliques over the binaries and implications from the
// binaries onto the integers.

ConsModel random_model(std::mt19937 &rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    ConsModel m;
    const int nb = pick(3, 4), ni = pick(2, 3), n = nb + ni;
    for (int j = 0; j < n; j++) {
        const bool binary = j < nb;
        const double lo = binary ? 0.0 : pick(-1, 0);
        m.lb.push_back(lo);
        m.ub.push_back(binary ? 1.0 : lo + pick(2, 3));
        m.types.push_back(binary ? 'B' : 'I');
    }
    const int rows = pick(0, 2);
    for (int r = 0; r < rows; r++) {
        const char senses[] = {'<', '>', '='};
        ConsRow row{{}, {}, senses[pick(0, 2)], 0.0};
        double mid = 0.0;
        for (int j = 0; j < n; j++) {
            if (pick(0, 2) == 0) continue;
            const int a = pick(-3, 3);
            if (a == 0) continue;
            row.ind.push_back(j);
            row.val.push_back(a);
            mid += a * 0.5 * (m.lb[j] + m.ub[j]);
        }
        if (row.ind.empty()) continue;
        row.rhs = std::round(mid) + pick(-1, 1);
        m.rows.push_back(row);
    }
    const int cliques = pick(1, 3);
    for (int q = 0; q < cliques; q++) {
        std::vector<int32_t> members;
        for (int j = 0; j < nb; j++)
            if (pick(0, 1) == 1) members.push_back(pick(0, 1) ? j : ~j);
        if (members.size() >= 2) m.cliques.push_back(members);
    }
    const int implications = pick(2, 5);
    for (int k = 0; k < implications; k++) {
        const int32_t x = pick(nb, n - 1);
        m.implications.push_back({pick(0, nb - 1), pick(0, 1), x, pick(0, 1) ? '<' : '>',
                                  static_cast<double>(pick(static_cast<int>(m.lb[x]),
                                                           static_cast<int>(m.ub[x])))});
    }
    return m;
}

ConsChange random_change(std::mt19937 &rng, const ConsModel &m) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int32_t j = pick(0, static_cast<int>(m.lb.size()) - 1);
    const char sense = pick(0, 1) ? '<' : '>';
    return {j, sense, static_cast<double>(pick(static_cast<int>(m.lb[j]),
                                               static_cast<int>(m.ub[j])))};
}

TEST_F(DomainConsequenceTest, PropagationLosesNoFeasiblePointOfSmallBoxes) {
    std::mt19937 rng(20261231);
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        restart();
        const ConsModel m = random_model(rng);
        ASSERT_NO_FATAL_FAILURE(make(m, 1));
        ASSERT_NO_FATAL_FAILURE(expect_no_point_lost({}, "created"));
        std::vector<ConsChange> changes;
        const int count = std::uniform_int_distribution<int>(1, 3)(rng);
        for (int k = 0; k < count; k++) {
            changes.push_back(random_change(rng, m));
            const ConsChange &c = changes.back();
            domain_change_bound(domain, c.column, c.sense, c.value, &work);
            ASSERT_NO_FATAL_FAILURE(expect_no_point_lost(changes, "changed"));
        }
    }
}

TEST_F(DomainConsequenceTest, ChangesAndUndosRestoreBoundsAndActivities) {
    std::mt19937 rng(7129);
    for (int trial = 0; trial < 150; trial++) {
        SCOPED_TRACE(trial);
        restart();
        const ConsModel m = random_model(rng);
        ASSERT_NO_FATAL_FAILURE(make(m, 1));
        const int32_t positions = domain->counts.num_cols + domain->counts.num_linear_rows;
        const std::vector<double> lo0(domain->bounds.lower.data(),
                                      domain->bounds.lower.data() + positions);
        const std::vector<double> up0(domain->bounds.upper.data(),
                                      domain->bounds.upper.data() + positions);
        const int32_t fixed0 = domain->state.fixed_count;
        for (int step = 0; step < 12; step++) {
            if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
                domain_undo(domain, &work);
                for (int32_t p = 0; p < positions; p++) {
                    ASSERT_EQ(lb(p), lo0[p]) << "position " << p;
                    ASSERT_EQ(ub(p), up0[p]) << "position " << p;
                }
                ASSERT_EQ(domain->state.fixed_count, fixed0);
                ASSERT_EQ(domain->state.infeasible, 0);
            } else {
                const ConsChange c = random_change(rng, m);
                // The queue runs off in full only while the domain is
                // feasible; an infeasible one takes no change.
                domain_change_bound(domain, c.column, c.sense, c.value, &work);
            }
            ASSERT_NO_FATAL_FAILURE(expect_activities_match("step"));
        }
    }
}

}  // namespace
