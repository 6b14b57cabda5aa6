// Branching bounds with their immediate consequences: SOS sets, cliques and
// implications tighten the child's bounds as pending changes of the LP
// model, contradictions are reported as infeasible children, and the undo
// gives every bound back.  The random cases enumerate every point of small
// models to check that no point the branching bound allows is cut off and
// that no child with such a point is called infeasible.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "implication_store_fixture.h"
#include "kestrum_c.h"
#include "mip/branching/strong_branch_bounds.h"
#include "mip/cutpool/clique_table.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "search_builder.h"

namespace {

// One SOS set of a test model, given to the model by make_model. The order of the members matters,
// because they get the weights 1, 2, 3 and so on by position.
struct SosSpec {
    int type;
    // Column indices in set order. For type 2, neighbours are neighbours in this list and not in
    // column number: in {0, 1, 4, 5} the columns 1 and 4 are adjacent.
    std::vector<int> members;
};

// Holds a model with its SOS sets, clique table and implication store, plus the arrays that a
// strong-branching call works on. A test calls make_model first, then pairs of apply and
// strong_branch_undo_bounds, so one model can serve many branches. A second make_model needs a
// release before it, since the table and the model pointer are overwritten without being freed.
class StrongBranchBoundsTest : public ImplicationStoreTest {
  protected:
    // The model of the columns (bounds and types, no rows), its SOS sets,
    // its cliques and the working bounds of a strong-branching call.
    void make_model(const std::vector<double> &lo, const std::vector<double> &up,
                    const std::string &kinds, const std::vector<SosSpec> &sos = {},
                    const std::vector<std::vector<int32_t>> &cliques = {}) {
        StoreModel m;
        m.lb = lo;
        m.ub = up;
        m.types.assign(kinds.begin(), kinds.end());
        // A fatal failure inside a helper ends only that helper. The macro makes make_model return
        // too, so it does not go on with a model that was not made.
        ASSERT_NO_FATAL_FAILURE(make(m));
        for (const SosSpec &s : sos) {
            // One set is added per call, so its members start at offset 0.
            const int beg = 0;
            std::vector<double> weights;
            // Strictly increasing weights keep the sets in the order in which the case lists its
            // members.
            for (size_t k = 0; k < s.members.size(); k++) weights.push_back(k + 1.0);
            ASSERT_EQ(KSMaddsos(model, 1, static_cast<int>(s.members.size()), &s.type, &beg,
                                s.members.data(), weights.data()),
                      0);
        }
        // The update comes before the search and the clique table are built on the model, and
        // before the bounds are copied out of model->data below.
        ASSERT_EQ(KSMupdatemodel(model), 0);
        builder = std::make_unique<SearchBuilder>(model->env);
        builder->model(model);
        builder->get()->header.env = model->env;
        builder->get()->settings.cuts.clique_cuts = 1;
        ASSERT_EQ(clique_table_create(&table, builder->get(), 4, 100000), 0);
        // The clique is copied because add_clique takes a writable array, while the caller's lists
        // must stay as they are: the random test checks its points against them later. A member j
        // stands for column j and ~j for its complement, so {0, ~1} says x0 + (1 - x1) <= 1, that
        // is x0 <= x1.
        for (std::vector<int32_t> c : cliques)
            ASSERT_EQ(add_clique(model->env, table, builder->get(),
                                 static_cast<int32_t>(c.size()), c.data(), 0),
                      0);
        const int n = static_cast<int>(lo.size());
        // These copies are the reference for the whole life of the model: the working bounds start
        // from them, the flags are judged against them, and an undo must lead back to them.
        unchanged_lb.assign(model->data->lin.lb, model->data->lin.lb + n);
        unchanged_ub.assign(model->data->lin.ub, model->data->lin.ub + n);
        // Must follow the two copies above, since the working arrays take both their values and
        // their length from them.
        start_call();
        // The sources are plain pointers into the model, the table and the store. They end with
        // release and are set again by the next make_model.
        sources.sos_data = model->data;
        sources.col_types = types.data();
        sources.cliques = table;
        sources.implications = store;
    }
    // Fresh working bounds, list and flags.
    void start_call() {
        // Runs once per make_model. Between the branches of one model it is the undo that has to
        // bring this state back, which is what the tests check.
        working_lb = unchanged_lb;
        working_ub = unchanged_ub;
        // One slot per column is enough, because a column is listed at most once even when both of
        // its bounds change. The -1 marks slots not in use.
        list.assign(unchanged_lb.size(), -1);
        flags.assign(unchanged_lb.size(), 0);
        bounds = StrongBranchBounds{};
        // The pointers are taken after the assignments above, which may move the vectors' storage.
        // The vectors must not be resized while bounds is in use.
        bounds.unchanged_lb = unchanged_lb.data();
        bounds.unchanged_ub = unchanged_ub.data();
        bounds.working_lb = working_lb.data();
        bounds.working_ub = working_ub.data();
        bounds.change_list = list.data();
        bounds.change_flags = flags.data();
    }
    // Applies one branching bound with the full set of sources: sense '>' sets a new lower bound
    // and '<' a new upper bound. The result is the error code, and infeasible is reported
    // separately.
    int apply(int32_t column, char sense, double value, int *infeasible) {
        return strong_branch_apply_bound(&bounds, model, &sources, column, sense, value,
                                         infeasible, &work);
    }
    // The list holds each column with a flag exactly once, in no other.
    void expect_list_matches_flags() {
        std::vector<int> seen(flags.size(), 0);
        for (int32_t i = 0; i < bounds.change_count; i++) {
            const int32_t j = list[i];
            // Checked before j is used as an index: if change_count is too large, the loop meets a
            // -1 slot and stops here instead of reading flags[-1].
            ASSERT_GE(j, 0);
            ASSERT_LT(j, static_cast<int32_t>(flags.size()));
            // The postfix increment compares the count before this entry, so the first listing
            // gives 0 and a second one gives 1 and fails.
            EXPECT_EQ(seen[j]++, 0) << "column " << j << " listed twice";
            EXPECT_NE(flags[j], 0) << "column " << j;
        }
        // The other direction: a flagged column that is missing from the list has seen 0. The loop
        // above cannot notice it, as it walks only the listed columns.
        for (size_t j = 0; j < flags.size(); j++)
            if (flags[j] != 0) {
                EXPECT_EQ(seen[j], 1) << "column " << j;
            }
    }
    // After an update the model's bounds are what the pending changes made.
    void expect_model_bounds(const std::vector<double> &lo, const std::vector<double> &up) {
        // The bound changes are pending until an update, so reading LB and UB without it would not
        // show them.
        ASSERT_EQ(KSMupdatemodel(model), 0);
        const int n = static_cast<int>(lo.size());
        std::vector<double> got_lb(n), got_ub(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "LB", 0, n, got_lb.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "UB", 0, n, got_ub.data()), 0);
        for (int j = 0; j < n; j++) {
            // The comparison is exact on purpose: a bound such as 3.0 + 1e-9 must arrive in the
            // model unrounded.
            EXPECT_EQ(got_lb[j], lo[j]) << "column " << j;
            EXPECT_EQ(got_ub[j], up[j]) << "column " << j;
        }
    }
    // Frees the table, the search, the store and the model of the last
    // make_model; the environment stays.
    void release() {
        // The table is freed through the model's environment, so it goes before the model. The
        // test also skips the first release of a test, when there is no model to read env from.
        if (model != nullptr) clique_table_free(model->env, &table);
        // The search refers to the model and is dropped before it.
        builder.reset();
        implication_store_free(menv(), &store);
        KSMfreemodel(model);
        // TearDown calls release once more after a test that has already called it. The null
        // pointer keeps that call from touching a freed model.
        model = nullptr;
    }
    void TearDown() override {
        // The objects that depend on the model go first, and the base class cleans up what they
        // were built on afterwards.
        release();
        ImplicationStoreTest::TearDown();
    }

    std::unique_ptr<SearchBuilder> builder;
    CliqueTable *table = nullptr;
    StrongBranchSources sources;
    StrongBranchBounds bounds;
    // The unchanged pair stays fixed after make_model; the working pair is changed by apply and
    // restored by the undo.
    std::vector<double> unchanged_lb, unchanged_ub, working_lb, working_ub;
    // Only the first change_count entries mean something.
    std::vector<int32_t> list;
    // One byte per column, combining STRONG_BRANCH_LB_CHANGED and STRONG_BRANCH_UB_CHANGED, so a
    // column with both bounds changed still has a single list entry.
    std::vector<uint8_t> flags;
};

// One branching bound on a hand-made model and the bounds it leaves.
struct ConsequenceCase {
    const char *name;
    std::vector<double> lb, ub;
    std::string types;
    std::vector<SosSpec> sos;
    // Members are literals: j for the column, ~j for its complement.
    std::vector<std::vector<int32_t>> cliques;
    int32_t column;
    char sense;
    double value;
    int infeasible;
    // Expected working bounds (only when feasible).
    std::vector<double> want_lb, want_ub;
};

TEST_F(StrongBranchBoundsTest, BranchingBoundsForceTheirImmediateConsequences) {
    // In the SOS2 cases at most two adjacent members may be nonzero. Take column 2 >= 1 in {0, 1,
    // 2, 3, 4}. With no other forced member, either neighbour may be the second nonzero, so only 0
    // and 4 get upper bound 0. If column 1 has lower bound 0.5, the pair is already complete and
    // column 3 is fixed at 0 as well. In the clique {~0, 1}, x0 = 0 puts the complement at 1 and
    // so forces x1 = 0, while {0, 2} then says nothing about x2.
    const std::vector<ConsequenceCase> cases = {
        {"binary at 1 fixes its clique partners at 0",
         {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {}, {{0, 1, 2, 3}}, 0, '>', 1.0, 0,
         {1, 0, 0, 0}, {1, 0, 0, 0}},
        {"a partner already at 1 makes the child infeasible",
         {0, 0, 1, 0}, {1, 1, 1, 1}, "BBBB", {}, {{0, 1, 2, 3}}, 0, '>', 1.0, 1, {}, {}},
        {"a complemented partner is fixed at 1",
         {0, 0}, {1, 1}, "BB", {}, {{0, ~1}}, 0, '>', 1.0, 0, {1, 1}, {1, 1}},
        {"binary at 0 uses the cliques of its complement",
         {0, 0, 0}, {1, 1, 1}, "BB" "B", {}, {{~0, 1}, {0, 2}}, 0, '<', 0.0, 0,
         {0, 0, 0}, {0, 0, 1}},
        {"a complemented partner already at 0 makes the child infeasible",
         {0, 0}, {1, 0}, "BB", {}, {{0, ~1}}, 0, '>', 1.0, 1, {}, {}},
        {"a bound that does not fix the binary forces no partner",
         {0, 0, 0}, {1, 1, 1}, "BBB", {}, {{0, 1, 2}}, 0, '<', 1.0, 0,
         {0, 0, 0}, {1, 1, 1}},
        {"a lower bound 0 on a binary forces no partner",
         {0, 0, 0}, {1, 1, 1}, "BBB", {}, {{~0, 1, 2}}, 0, '>', 0.0, 0,
         {0, 0, 0}, {1, 1, 1}},
        {"bound already as tight: nothing changes but the cliques still apply",
         {1, 0, 0}, {1, 1, 1}, "BBB", {}, {{0, 1, 2}}, 0, '>', 1.0, 0,
         {1, 0, 0}, {1, 0, 0}},
        {"SOS1: every other member is fixed at 0",
         {0, 0, 0, 0}, {4, 4, 4, 4}, "CCCC", {{1, {0, 1, 2, 3}}}, {}, 2, '>', 1.0, 0,
         {0, 0, 1, 0}, {0, 0, 4, 0}},
        {"SOS1: a negative upper bound also forces the column nonzero",
         {-4, -4, -4}, {4, 4, 4}, "CCC", {{1, {0, 1, 2}}}, {}, 1, '<', -1.0, 0,
         {0, -4, 0}, {0, -1, 0}},
        {"SOS1: a bound at zero forces nothing",
         {-4, -4, -4}, {4, 4, 4}, "CCC", {{1, {0, 1, 2}}}, {}, 1, '<', 0.0, 0,
         {-4, -4, -4}, {4, 0, 4}},
        {"SOS2: a previous member forced nonzero is the only one spared",
         {0, 0.5, 0, 0, 0}, {4, 4, 4, 4, 4}, "CCCCC", {{2, {0, 1, 2, 3, 4}}}, {}, 2, '>', 1.0, 0,
         {0, 0.5, 1, 0, 0}, {0, 4, 4, 0, 0}},
        {"SOS2: without forced neighbours both are spared",
         {0, 0, 0, 0, 0}, {4, 4, 4, 4, 4}, "CCCCC", {{2, {0, 1, 2, 3, 4}}}, {}, 2, '>', 1.0, 0,
         {0, 0, 1, 0, 0}, {0, 4, 4, 4, 0}},
        {"SOS2: a next member forced nonzero is the only one spared",
         {0, 0, 0, 0.5, 0}, {4, 4, 4, 4, 4}, "CCCCC", {{2, {0, 1, 2, 3, 4}}}, {}, 2, '>', 1.0, 0,
         {0, 0, 1, 0.5, 0}, {0, 0, 4, 4, 0}},
        {"SOS2: the last member spares the one before it",
         {0, 0, 0, 0}, {4, 4, 4, 4}, "CCCC", {{2, {0, 1, 2, 3}}}, {}, 3, '>', 1.0, 0,
         {0, 0, 0, 1}, {0, 0, 4, 4}},
        {"SOS2: the first member spares the one after it",
         {0, 0, 0, 0}, {4, 4, 4, 4}, "CCCC", {{2, {0, 1, 2, 3}}}, {}, 0, '>', 1.0, 0,
         {1, 0, 0, 0}, {4, 4, 0, 0}},
        {"SOS1: a member that cannot be 0 makes the child infeasible",
         {0, 0, 1}, {4, 4, 4}, "CCC", {{1, {0, 1, 2}}}, {}, 0, '>', 1.0, 1, {}, {}},
        {"two SOS sets of one column both apply",
         {0, 0, 0, 0}, {4, 4, 4, 4}, "CCCC", {{1, {0, 1}}, {1, {0, 2}}}, {}, 0, '>', 2.0, 0,
         {2, 0, 0, 0}, {4, 0, 0, 4}},
        {"a bound beyond the opposite bound is infeasible at once",
         {0, 0}, {3, 3}, "IC", {}, {}, 0, '>', 4.0, 1, {}, {}},
        {"an upper bound below the lower bound is infeasible at once",
         {2, 0}, {3, 3}, "IC", {}, {}, 0, '<', 1.0, 1, {}, {}},
        {"a violation within FeasibilityTol is not a contradiction",
         {0, 0}, {3, 3}, "CC", {}, {}, 0, '>', 3.0 + 1e-9, 0, {3.0 + 1e-9, 0}, {3, 3}},
    };
    // The cases run once on the plain model and once after build_row_matrix has set up the SOS
    // lists by column. The result must not depend on which of the two the sets are found through.
    for (bool indexed : {false, true}) {
        for (const ConsequenceCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (indexed ? " (SOS lists built)" : ""));
            // Each case has its own model, so the one of the previous case is freed first.
            release();
            ASSERT_NO_FATAL_FAILURE(make_model(c.lb, c.ub, c.types, c.sos, c.cliques));
            if (indexed) {
                ASSERT_EQ(build_row_matrix(model), 0);
                if (!c.sos.empty()) {
                    // Without this check the second pass could silently repeat the first one.
                    ASSERT_NE(model->data->sos.var_beg, nullptr);
                }
            }
            // Starts at a value that is neither 0 nor 1, so a call that leaves it unset fails the
            // comparison.
            int infeasible = -1;
            ASSERT_EQ(apply(c.column, c.sense, c.value, &infeasible), 0);
            EXPECT_EQ(infeasible, c.infeasible);
            expect_list_matches_flags();
            // Infeasible cases leave the expected bounds empty, so only the list, the flags and
            // the undo are checked for them.
            if (c.infeasible == 0) {
                EXPECT_EQ(working_lb, c.want_lb);
                EXPECT_EQ(working_ub, c.want_ub);
                for (size_t j = 0; j < c.lb.size(); j++) {
                    // A flag is expected only where a bound really differs from its start. When x0
                    // already has lower bound 1 and is branched to >= 1, its flag stays 0, while
                    // its clique partners, lowered from 1 to 0, get the upper-bound flag.
                    const uint8_t want = (c.want_lb[j] != c.lb[j] ? STRONG_BRANCH_LB_CHANGED : 0) |
                                         (c.want_ub[j] != c.ub[j] ? STRONG_BRANCH_UB_CHANGED : 0);
                    EXPECT_EQ(flags[j], want) << "column " << j;
                }
                // This also runs an update, so for feasible children the undo meets changes that
                // are already part of the model. For infeasible ones the update is skipped and the
                // undo meets changes that are still pending.
                ASSERT_NO_FATAL_FAILURE(expect_model_bounds(working_lb, working_ub));
            }
            // The undo restores everything, infeasible children included.
            ASSERT_EQ(strong_branch_undo_bounds(&bounds, model, &work), 0);
            EXPECT_EQ(bounds.change_count, 0);
            EXPECT_EQ(working_lb, unchanged_lb);
            EXPECT_EQ(working_ub, unchanged_ub);
            // A flag left over here would have no list entry after the count went back to 0.
            for (uint8_t f : flags) EXPECT_EQ(f, 0);
            ASSERT_NO_FATAL_FAILURE(expect_model_bounds(unchanged_lb, unchanged_ub));
        }
    }
}

TEST_F(StrongBranchBoundsTest, ImplicationsFollowEveryRecordedChange) {
    // x0, x1 binary, x2 integer in [0, 10], x3 continuous in [0, 10].
    // x0 = 1 implies x2 <= 4 (complemented literal 1 - x0 at 0);
    // x1 = 0 implies x3 >= 6; x1 = 1 implies x2 >= 2.
    ASSERT_NO_FATAL_FAILURE(make_model({0, 0, 0, 0}, {1, 1, 10, 10}, "BBIC", {}, {{0, ~1}}));
    // The arguments are the binary, the value of it that triggers the implication, the implied
    // column, the sense and the bound.
    ASSERT_EQ(implication_store_add(store, 0, 1, 2, '<', 4.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 0, 3, '>', 6.0), 0);
    ASSERT_EQ(implication_store_add(store, 1, 1, 2, '>', 2.0), 0);
    // Sorting comes after the last add and before the first bound is applied.
    ASSERT_EQ(implication_store_sort_chains(store, &work), 0);

    struct Case {
        const char *name;
        int32_t column;
        char sense;
        double value;
        int infeasible;
        std::vector<double> want_lb, want_ub;
    };
    const std::vector<Case> cases = {
        // x0 = 1: the clique fixes x1 = 1, whose implication raises x2 to 2,
        // and x0's own implication lowers x2 to 4.
        {"a binary fixing chains through the clique to both implications", 0, '>', 1.0, 0,
         {1, 1, 2, 0}, {1, 1, 4, 10}},
        // x1 = 0: x3 >= 6; the clique {x0, not x1} then fixes x0 at 0.
        {"the complement's clique and the literal's implication", 1, '<', 0.0, 0,
         {0, 0, 0, 6}, {0, 0, 10, 10}},
        // x3 <= 5 contradicts x1 = 0 => x3 >= 6, so x1 = 1, then x2 >= 2.
        {"a bound on a continuous column fixes the binary of a contradicted implication", 3,
         '<', 5.0, 0, {0, 1, 2, 0}, {1, 1, 10, 5}},
        // x3 <= 5.99999 passes 6 by less than 100 FeasibilityTol: nothing.
        {"a contradiction within 100 FeasibilityTol fixes nothing", 3, '<', 6.0 - 1e-5, 0,
         {0, 0, 0, 0}, {1, 1, 10, 6.0 - 1e-5}},
        // x2 >= 5 contradicts x0 = 1 => x2 <= 4, so x0 = 0.
        {"a new lower bound contradicts an upper-bound implication", 2, '>', 5.0, 0,
         {0, 0, 5, 0}, {0, 1, 10, 10}},
        // x2 <= 1 contradicts x1 = 1 => x2 >= 2: x1 = 0, then x3 >= 6; the
        // cliques are those of the branched column only, so x0 stays free.
        {"fixings made by implications have implications too", 2, '<', 1.0, 0, {0, 0, 0, 6},
         {1, 0, 1, 10}},
    };
    // The cases share one model and one store without a release between them, so each starts from
    // what the undo of the one before has left.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int infeasible = -1;
        ASSERT_EQ(apply(c.column, c.sense, c.value, &infeasible), 0);
        EXPECT_EQ(infeasible, c.infeasible);
        EXPECT_EQ(working_lb, c.want_lb);
        EXPECT_EQ(working_ub, c.want_ub);
        expect_list_matches_flags();
        ASSERT_NO_FATAL_FAILURE(expect_model_bounds(working_lb, working_ub));
        ASSERT_EQ(strong_branch_undo_bounds(&bounds, model, &work), 0);
        EXPECT_EQ(bounds.change_count, 0);
        EXPECT_EQ(working_lb, unchanged_lb);
        EXPECT_EQ(working_ub, unchanged_ub);
        ASSERT_NO_FATAL_FAILURE(expect_model_bounds(unchanged_lb, unchanged_ub));
    }
}

// With the sources, x0 = 1 would fix x1 at 0 through the clique and both x1 and x2 at 0 through
// the SOS1 set. With a null pointer their upper bounds must stay 1 and 4, and x0 is the only
// change recorded.
TEST_F(StrongBranchBoundsTest, WithoutSourcesOnlyTheBoundItselfIsApplied) {
    ASSERT_NO_FATAL_FAILURE(
        make_model({0, 0, 0}, {1, 1, 4}, "BBC", {{1, {0, 1, 2}}}, {{0, 1}}));
    int infeasible = -1;
    ASSERT_EQ(strong_branch_apply_bound(&bounds, model, nullptr, 0, '>', 1.0, &infeasible, &work),
              0);
    EXPECT_EQ(infeasible, 0);
    EXPECT_EQ(working_lb, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(working_ub, (std::vector<double>{1, 1, 4}));
    ASSERT_EQ(bounds.change_count, 1);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(flags[0], STRONG_BRANCH_LB_CHANGED);
}

// Random models over four binaries and two integers in [0, 3] with random
// cliques, SOS sets and implications; every point is enumerated.
TEST_F(StrongBranchBoundsTest, NoPointTheBranchingBoundAllowsIsCutOff) {
    constexpr int kBin = 4, kInt = 2, n = kBin + kInt;
    // The fixed seed repeats the same models in one build. The distributions below are left to the
    // standard library, so another library may draw others for the same trial number.
    std::mt19937 rng(20261231);
    for (int trial = 0; trial < 40; trial++) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        release();
        std::uniform_int_distribution<int> bin(0, kBin - 1), coin(0, 1), val(0, 3);
        std::vector<std::vector<int32_t>> cliques;
        for (int k = 0; k < 2; k++) {
            const int a = bin(rng);
            int b = bin(rng);
            // Keeps the two literals on different columns: a = b = 3 turns b into (3 + 1) % 4 = 0.
            if (b == a) b = (a + 1) % kBin;
            cliques.push_back({coin(rng) ? a : ~a, coin(rng) ? b : ~b});
        }
        std::vector<SosSpec> sos;
        // Mixes two binaries with both integers, so fixings from cliques and implications meet the
        // SOS set. The type is 1 or 2 at random.
        sos.push_back({1 + coin(rng), {0, 1, kBin, kBin + 1}});
        if (coin(rng)) sos.push_back({1, {2, 3}});
        std::vector<double> lo(n, 0.0), up(n, 1.0);
        up[kBin] = up[kBin + 1] = 3.0;
        ASSERT_NO_FATAL_FAILURE(make_model(lo, up, "BBBBII", sos, cliques));
        // Implied bounds are 1 or 2 on an integer in [0, 3], so an implication that applies does
        // exclude some values, for instance 2 and 3 for <= 1.
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(implication_store_add(store, bin(rng), coin(rng), kBin + coin(rng),
                                            coin(rng) ? '<' : '>', 1.0 + coin(rng)),
                      0);
        ASSERT_EQ(implication_store_sort_chains(store, &work), 0);

        // Whether point x satisfies the model's structures (read back from
        // the model data, the clique table and the store).
        auto valid = [&](const std::vector<int> &x) {
            // Cliques and SOS sets are checked against the drawn lists, and implications against
            // the entries of the store. For a complemented member ~~j gives back the column, and 1
            // - x is its value.
            for (const auto &c : cliques) {
                int ones = 0;
                for (int32_t l : c) ones += l >= 0 ? x[l] : 1 - x[~l];
                if (ones > 1) return false;
            }
            for (const SosSpec &s : sos) {
                // Holds positions in the member list, not columns. For type 2, nonzeros in columns
                // 1 and 4 have positions 1 and 2 and pass, while columns 0 and 4 have positions 0
                // and 2 and fail.
                std::vector<int> nz;
                for (size_t q = 0; q < s.members.size(); q++)
                    if (x[s.members[q]] != 0) nz.push_back(static_cast<int>(q));
                if (s.type == 1 && nz.size() > 1) return false;
                if (s.type == 2 && (nz.size() > 2 || (nz.size() == 2 && nz[1] != nz[0] + 1)))
                    return false;
            }
            for (int32_t e = 0; e < store->count; e++) {
                const ImplicationEntry &im = store->entries[e];
                // A negative binary cannot be used as an index into x, so such entries are passed
                // over.
                if (im.binary < 0) continue;
                // The implication applies when its literal is 0. One triggered by x1 = 1 is stored
                // complemented: 1 - 1 = 0, so its bound is checked, and with x1 = 0 the literal is
                // 1 and the entry is skipped.
                const int literal = im.complemented ? 1 - x[im.binary] : x[im.binary];
                if (literal != 0) continue;
                if (im.sense == '<' && x[im.column] > im.bound + 1e-9) return false;
                if (im.sense == '>' && x[im.column] < im.bound - 1e-9) return false;
            }
            return true;
        };
        std::vector<std::vector<int>> points;
        // The 256 codes cover the whole box: bits 0 to 3 are the binaries, bits 4 and 5 the first
        // integer, bits 6 and 7 the second. Code 150 gives x1 = x2 = 1, the other binaries 0, and
        // the integers 1 and 2.
        for (int code = 0; code < (1 << kBin) * 16; code++) {
            std::vector<int> x(n);
            for (int j = 0; j < kBin; j++) x[j] = (code >> j) & 1;
            x[kBin] = (code >> kBin) & 3;
            x[kBin + 1] = (code >> (kBin + 2)) & 3;
            if (valid(x)) points.push_back(x);
        }

        struct Branch {
            int32_t column;
            char sense;
            double value;
        };
        std::vector<Branch> branches;
        for (int j = 0; j < kBin; j++) branches.push_back({j, '<', 0.0}), branches.push_back({j, '>', 1.0});
        // Includes <= 3 and >= 0, which only repeat the bounds the integers already have.
        for (int j = kBin; j < n; j++)
            for (int v = 0; v <= 3; v++) branches.push_back({j, '<', 1.0 * v}), branches.push_back({j, '>', 1.0 * v});
        for (const Branch &br : branches) {
            SCOPED_TRACE(std::string("column ") + std::to_string(br.column) + " " + br.sense + " " +
                         std::to_string(br.value));
            int infeasible = -1;
            ASSERT_EQ(apply(br.column, br.sense, br.value, &infeasible), 0);
            int allowed = 0;
            for (const auto &x : points) {
                const bool in_branch =
                    br.sense == '<' ? x[br.column] <= br.value : x[br.column] >= br.value;
                if (!in_branch) continue;
                allowed++;
                // The point is counted before this skip, because the check for infeasible children
                // below needs the count.
                if (infeasible != 0) continue;
                for (int j = 0; j < n; j++) {
                    // Only one direction is tested: the working bounds may be looser than the
                    // valid points require, but may not exclude one of them.
                    EXPECT_GE(x[j], working_lb[j]) << "point cut off at column " << j;
                    EXPECT_LE(x[j], working_ub[j]) << "point cut off at column " << j;
                }
            }
            if (infeasible != 0) {
                EXPECT_EQ(allowed, 0) << "infeasible child with points";
            }
            if (infeasible == 0) {
                if (br.sense == '<') {
                    // An inequality, since consequences may tighten the branched column beyond the
                    // bound that was asked for.
                    EXPECT_LE(working_ub[br.column], br.value);
                } else {
                    EXPECT_GE(working_lb[br.column], br.value);
                }
            }
            expect_list_matches_flags();
            ASSERT_EQ(strong_branch_undo_bounds(&bounds, model, &work), 0);
            // Fatal, because the next branch starts from these arrays and would otherwise fail for
            // the wrong reason.
            ASSERT_EQ(working_lb, unchanged_lb);
            ASSERT_EQ(working_ub, unchanged_ub);
        }
        // The only update after the branches of a trial: the changes and undos of all 24 branches
        // are still pending here, and together they must leave the model's bounds as they were.
        ASSERT_NO_FATAL_FAILURE(expect_model_bounds(unchanged_lb, unchanged_ub));
    }
}

}  // namespace
