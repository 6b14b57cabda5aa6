// The SOS presolve and the semi-continuous presolve on small working
// models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presolve/mip/sos_semicont.h"
#include "presolve/postsolve/reduction_records.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

// Builds small models by hand, runs presolve_sos_presolve or presolve_semicont_presolve on them,
// and compares return codes, bounds, column flags, counters and reduction records with results
// worked out in advance. Most tests walk a table of cases, and each case gets its own environment
// and model, so nothing carries over between cases. The set or semi-continuous data must be put on
// the model after it is built and before the pass runs. A pass that proves infeasibility returns 3
// and names the set or column in pm->infeas. The allocation tests run the same passes while memory
// requests fail and require an error return that leaves the model usable.
constexpr double INF = 1e30;

// Member order matters for type 2, where only two neighbouring members may be nonzero; type 1
// allows a single nonzero member.
struct Sos {
    int32_t type;
    std::vector<int32_t> members;
};

// Walks the linked list of records; each comparison adds 0 or 1 to the count.
int64_t record_count(const PresolveModel *pm, int32_t type) {
    int64_t n = 0;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) n += r->type == type;
    return n;
}

// Flattens the sets into the arrays presolve_add_sos takes, with one more start than there are
// sets. For {0, 1} and {1, 2, 3} starts is 0, 2, 5 and members is 0, 1, 1, 2, 3. The helper has to
// return void because ASSERT_EQ leaves it without a value.
void add_sets(Env *env, PresolveModel *pm, const std::vector<Sos> &sets) {
    std::vector<int32_t> types, starts{0}, members;
    for (const Sos &s : sets) {
        types.push_back(s.type);
        members.insert(members.end(), s.members.begin(), s.members.end());
        starts.push_back(int32_t(members.size()));
    }
    ASSERT_EQ(presolve_add_sos(env, pm, int32_t(sets.size()), types.data(), starts.data(),
                               members.data()),
              0);
}

// Reads the end of the range from its own array and not from begin[s + 1], so a set that lost
// members may leave a gap before the next one.
std::vector<int32_t> members_of(const PresolveModel *pm, int32_t s) {
    return std::vector<int32_t>(pm->sos.member + pm->sos.begin[s], pm->sos.member + pm->sos.end[s]);
}

// n continuous columns in [lb, ub] without rows.
Model columns(int n, double lb, double ub) {
    // The parentheses matter: they ask for n copies of a value, while braces would make a list of
    // the two numbers.
    return Model{std::vector<double>(size_t(n), lb), std::vector<double>(size_t(n), ub),
                 std::vector<double>(size_t(n), 0.0), std::string(size_t(n), 'C'), "", {}, {}};
}

TEST(SosPresolve, FixedAndForcedMembers) {
    // A member is forced when its bounds exclude 0. Rows with rc 3 leave the last two fields
    // empty, as the test stops at the set index for them.
    struct Case {
        const char *what;
        Model model;
        std::vector<Sos> sets;
        int rc;
        int32_t infeasible_set;          // with rc 3
        std::vector<Sos> after;          // per set: type 0 when deleted
        std::vector<int32_t> fixed_zero;  // columns the pass fixed at 0
    };
    // Set 0 is {0, 1} and has just one forced member, so the infeasibility must be reported for
    // set 1, where 1 and 3 are both forced.
    Model sos1_infeasible = columns(4, 0, 5);
    sos1_infeasible.lb[1] = 2;  // set 1 is {1, 2, 3}
    sos1_infeasible.lb[3] = 1;
    // With column 2 nonzero, only 1 or 3 can join it. Columns 0 and 4 are therefore fixed at 0,
    // and "at most one of 1 and 3" remains as an SOS1.
    Model sos2_middle = columns(5, 0, 5);
    sos2_middle.lb[2] = 1;
    // Dropping both zero columns would make 0 and 3 neighbours and let both be nonzero. Keeping
    // one as a spacer gives {0, 1, 3}, an SOS2 of three, which is the SOS1 of its ends {0, 3}.
    Model sos2_zero_middle = columns(4, 0, 5);
    sos2_zero_middle.ub[1] = 0;
    sos2_zero_middle.ub[2] = 0;
    Model sos1_forced = columns(4, 0, 5);
    sos1_forced.lb[2] = 0.5;
    // The other two columns start at [-5, 5], so fixing them at 0 has to move both of their
    // bounds.
    Model sos1_negative = columns(3, -5, 5);
    sos1_negative.ub[0] = -1;  // forced below zero
    // The two forced neighbours use up what an SOS2 allows, so columns 0 and 3 are fixed at 0 and
    // the set has nothing left to say.
    Model sos2_pair = columns(4, 0, 5);
    sos2_pair.lb[1] = 1;
    sos2_pair.lb[2] = 1;
    // Starts from sos2_pair and moves the second forced member from 2 to 3, which leaves the
    // forced members 1 and 3 without being neighbours.
    Model sos2_apart = sos2_pair;
    sos2_apart.lb[2] = 0;
    sos2_apart.lb[3] = 1;
    Model sos2_three = sos2_pair;
    sos2_three.lb[3] = 1;
    // A zero-fixed member between two forced members keeps them apart.
    Model sos2_gap = columns(3, 0, 5);
    sos2_gap.lb[0] = 1;
    sos2_gap.ub[1] = 0;
    sos2_gap.lb[2] = 1;
    // The first member has a neighbour on one side only: column 1 stays free, 2 and 3 are fixed,
    // and no restriction is left to keep.
    Model sos2_first = columns(4, 0, 5);
    sos2_first.lb[0] = 1;
    Model sos1_gap = columns(3, 0, 5);
    sos1_gap.ub[1] = 0;
    Model sos1_one_left = columns(3, 0, 5);
    sos1_one_left.ub[0] = 0;
    sos1_one_left.ub[2] = 0;
    // A forced member within the integrality tolerance of 0 is not forced.
    Model sos1_tiny = columns(2, 0, 5);
    sos1_tiny.lb[0] = 1e-6;
    // Columns that the model itself fixes at 0 are left out of fixed_zero, which is for the bounds
    // the pass changes.
    const Case cases[] = {
        {"SOS1 with two forced members", sos1_infeasible,
         {{1, {0, 1}}, {1, {1, 2, 3}}}, 3, 1, {}, {}},
        {"SOS2 forced in the middle becomes the SOS1 of its neighbours", sos2_middle,
         {{2, {0, 1, 2, 3, 4}}}, 0, -1, {{1, {1, 3}}}, {0, 4}},
        {"SOS2 of three becomes the SOS1 of its ends", columns(3, 0, 5), {{2, {0, 1, 2}}}, 0,
         -1, {{1, {0, 2}}}, {}},
        {"SOS2 loses the second of two zero-fixed middle members", sos2_zero_middle,
         {{2, {0, 1, 2, 3}}}, 0, -1, {{1, {0, 3}}}, {}},
        {"SOS1 with a forced member fixes the others", sos1_forced, {{1, {0, 1, 2, 3}}}, 0, -1,
         {{0, {}}}, {0, 1, 3}},
        {"a member forced below zero", sos1_negative, {{1, {0, 1, 2}}}, 0, -1, {{0, {}}},
         {1, 2}},
        {"SOS2 with two adjacent forced members", sos2_pair, {{2, {0, 1, 2, 3}}}, 0, -1,
         {{0, {}}}, {0, 3}},
        {"SOS2 with two forced members apart", sos2_apart, {{2, {0, 1, 2, 3}}}, 3, 0, {}, {}},
        {"SOS2 with three forced members", sos2_three, {{2, {0, 1, 2, 3}}}, 3, 0, {}, {}},
        {"SOS2 with a zero-fixed member between two forced ones", sos2_gap, {{2, {0, 1, 2}}},
         3, 0, {}, {}},
        {"SOS2 forced at its first member", sos2_first, {{2, {0, 1, 2, 3}}}, 0, -1, {{0, {}}},
         {2, 3}},
        {"SOS1 drops a zero-fixed member inside", sos1_gap, {{1, {0, 1, 2}}}, 0, -1,
         {{1, {0, 2}}}, {}},
        {"SOS1 with one member left is deleted", sos1_one_left, {{1, {0, 1, 2}}}, 0, -1,
         {{0, {}}}, {}},
        {"SOS2 without fixed or forced members stays", columns(4, 0, 5), {{2, {0, 1, 2, 3}}},
         0, -1, {{2, {0, 1, 2, 3}}}, {}},
        {"SOS2 of two members is deleted", columns(2, 0, 5), {{2, {0, 1}}}, 0, -1, {{0, {}}},
         {}},
        {"a lower bound within the tolerance forces nothing", sos1_tiny, {{1, {0, 1}}}, 0, -1,
         {{1, {0, 1}}}, {}},
        {"a forced column in two sets", sos1_forced,
         {{1, {0, 2}}, {1, {2, 3, 1}}}, 0, -1, {{0, {}}, {0, {}}}, {0, 1, 3}},
        {"a column in two kept sets", columns(4, 0, 5), {{1, {0, 1, 2}}, {2, {2, 3, 0, 1}}}, 0,
         -1, {{1, {0, 1, 2}}, {2, {2, 3, 0, 1}}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        // Keeps the two-member split out of this test. With dual reductions on, a remaining pair
        // such as {1, 3} could be split and its set deleted, which would hide the result expected
        // here.
        env.get()->pv.DualReductions = 0;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        add_sets(env.get(), pm, c.sets);
        ASSERT_EQ(presolve_sos_presolve(env.get(), pm, INF), c.rc);
        if (c.rc == 3) {
            // Only the reported set is compared; the bounds and sets of an infeasible model are
            // not looked at again.
            EXPECT_EQ(pm->infeas.sos, c.infeasible_set);
            presolve_model_free(env.get(), &pm);
            continue;
        }
        int32_t removed = 0;
        // Expected flags are rebuilt from the surviving sets alone, so a column that was dropped
        // from a set, or whose sets are all deleted, must have lost its flag. In the last case
        // columns 0 to 2 end with both flags and column 3 with COLFLAG_SOS2 only.
        std::vector<uint32_t> flags(c.model.lb.size(), 0);
        for (size_t s = 0; s < c.after.size(); s++) {
            EXPECT_EQ(pm->sos.type[s], c.after[s].type) << "set " << s;
            if (c.after[s].type == 0) {
                removed++;
                continue;
            }
            EXPECT_EQ(members_of(pm, int32_t(s)), c.after[s].members) << "set " << s;
            for (int32_t j : c.after[s].members)
                flags[size_t(j)] |= c.after[s].type == 1 ? COLFLAG_SOS1 : COLFLAG_SOS2;
        }
        EXPECT_EQ(pm->counts.sos_removed, removed);
        for (size_t j = 0; j < flags.size(); j++)
            EXPECT_EQ(pm->col_flags[j] & (COLFLAG_SOS1 | COLFLAG_SOS2), flags[j]) << "col " << j;
        for (int32_t j : c.fixed_zero) {
            EXPECT_EQ(pm->col_lb[j], 0.0) << "col " << j;
            EXPECT_EQ(pm->col_ub[j], 0.0) << "col " << j;
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// Two columns x, y in [0, 10] with costs 1 and 2 in one SOS1 set.
Model pair(const std::string &sense, std::vector<double> rhs,
           std::vector<small_mip::Entry> entries) {
    // Each entry is row, column, value, so {0, 1, -2} puts -2y into row 0.
    return Model{{0, 0}, {10, 10}, {1, 2}, "CC", sense, std::move(rhs), std::move(entries)};
}

// A pair x, y >= 0 can be lowered by the smaller of the two until one is 0: (4, 3) becomes (1, 0).
// If that breaks no row and costs nothing, the set is not needed as a restriction. The cases vary
// one condition of this argument at a time.
TEST(SosPresolve, TwoMemberSetsSplit) {
    struct Case {
        const char *what;
        Model model;
        uint32_t extra_flag;  // set on x before the pass
        bool split;
    };
    // The costs become 1 and -1, so lowering both columns equally leaves the objective unchanged,
    // and still the set is expected to stay.
    Model negative_cost = pair("<", {15}, {{0, 0, 1}, {0, 1, 1}});
    negative_cost.obj[1] = -1;
    // Lowering both by a fractional amount would break integrality: x = 2.5, y = 4 would give y =
    // 1.5. With two integer columns the smaller value is an integer, so that pair may split.
    Model mixed = pair("<", {15}, {{0, 0, 1}, {0, 1, 1}});
    mixed.types = "CI";
    Model integers = mixed;
    integers.types = "II";
    // At its lower bound -1 column x is nonzero and cannot be lowered, so the argument does not
    // reach a point with one column at 0.
    Model below_zero = pair("<", {15}, {{0, 0, 1}, {0, 1, 1}});
    below_zero.lb[0] = -1;
    const Case cases[] = {
        {"one row x + y <= 15", pair("<", {15}, {{0, 0, 1}, {0, 1, 1}}), 0, true},
        {"no rows", pair("", {}, {}), 0, true},
        {"x - y <= 3: lowering both keeps the row", pair("<", {3}, {{0, 0, 1}, {0, 1, -1}}), 0,
         true},
        {"x - 2y <= 3: lowering both raises the row", pair("<", {3}, {{0, 0, 1}, {0, 1, -2}}),
         0, false},
        {"-x <= -1: a row of x alone that lowering breaks", pair("<", {-1}, {{0, 0, -1}}), 0,
         false},
        {"-y <= -1: a row of y alone that lowering breaks", pair("<", {-1}, {{0, 1, -1}}), 0,
         false},
        {"x - y = 0", pair("=", {0}, {{0, 0, 1}, {0, 1, -1}}), 0, true},
        {"x + y = 5", pair("=", {5}, {{0, 0, 1}, {0, 1, 1}}), 0, false},
        {"x = 5 alone", pair("=", {5}, {{0, 0, 1}}), 0, false},
        {"a negative cost", negative_cost, 0, false},
        {"a continuous and an integer column", mixed, 0, false},
        {"two integer columns", integers, 0, true},
        {"a lower bound below zero", below_zero, 0, false},
        {"a semi-continuous column", pair("", {}, {}), COLFLAG_SEMICONT, false},
        {"a column with quadratic objective terms", pair("", {}, {}), COLFLAG_QOBJ, false},
    };
    // Every case runs with dual reductions on and off; with them off no case may split, whatever
    // its split field says.
    for (const Case &c : cases)
        for (int dual : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (dual ? ", DualReductions 1" : ", DualReductions 0"));
            presolve_test::BudgetEnv env;
            env.get()->pv.DualReductions = dual;
            PresolveModel *pm = small_mip::build(env.get(), c.model);
            ASSERT_NE(pm, nullptr);
            add_sets(env.get(), pm, {{1, {0, 1}}});
            // Only the flag is set, with no semi-continuous list entry or quadratic terms behind
            // it, so the pass has to refuse the split on the flag alone.
            pm->col_flags[0] |= c.extra_flag;
            ASSERT_EQ(presolve_sos_presolve(env.get(), pm, INF), 0);
            const bool split = c.split && dual != 0;
            EXPECT_EQ(pm->sos.type[0], split ? 0 : 1);
            EXPECT_EQ(record_count(pm, REDREC_SPLIT_COL), split ? 1 : 0);
            EXPECT_EQ(pm->col_flags[0] & COLFLAG_SOS1, split ? 0u : uint32_t(COLFLAG_SOS1));
            // The dim_zero arrays must be all zero again when the pass returns, after a refused
            // split as well as a made one, since a leftover value would reach the next user of the
            // scratch.
            for (int32_t i = 0; i < pm->scratch.dim_capacity; i++) {
                ASSERT_EQ(pm->scratch.dim_zero_i32[i], 0) << "scratch left set";
                ASSERT_EQ(pm->scratch.dim_zero_f64[i], 0.0) << "scratch left set";
            }
            small_mip::expect_consistent(pm);
            presolve_model_free(env.get(), &pm);
        }
}

TEST(SosPresolve, AllocationFailures) {
    // A forced member, a two-member set that splits and an SOS2 that stays.
    Model m = columns(9, 0, 5);
    // Column 0 is forced, so columns 1 and 2 get fixed. Columns 3 and 4 have zero costs and
    // coefficients 1 in a <= row, which lets their set split.
    m.lb[0] = 1;
    m.sense = "<";
    m.rhs = {8};
    m.entries = {{0, 3, 1}, {0, 4, 1}, {0, 5, 1}};
    const std::vector<Sos> sets = {{1, {0, 1, 2}}, {1, {3, 4}}, {2, {5, 6, 7, 8}}};
    small_mip::allocation_sweep(m, [&](Env *env, PresolveModel *pm) {
        // Without this the set {3, 4} would stay and the allocations of the split would not be
        // exercised.
        env->pv.DualReductions = 1;
        // The flattening of add_sets is repeated because that helper asserts success, while here a
        // nonzero code is an ordinary outcome that has to go back to the sweep.
        std::vector<int32_t> types, starts{0}, members;
        for (const Sos &s : sets) {
            types.push_back(s.type);
            members.insert(members.end(), s.members.begin(), s.members.end());
            starts.push_back(int32_t(members.size()));
        }
        const int rc = presolve_add_sos(env, pm, int32_t(sets.size()), types.data(),
                                        starts.data(), members.data());
        if (rc != 0) return rc;
        return presolve_sos_presolve(env, pm, INF);
    });
}

// One semi-continuous column 0 (threshold t, bounds [lb, ub]) in the row
// x0 + x1 <= 20.
struct Semi {
    double t, lb, ub;
};

// Returns a model the caller must free, or nullptr after releasing whatever was built.
PresolveModel *semicont_model(Env *env, const Semi &s) {
    Model m{{s.lb, 0}, {s.ub, 10}, {1, 1}, "CC", "<", {20}, {{0, 0, 1}, {0, 1, 1}}};
    PresolveModel *pm = small_mip::build(env, m);
    if (pm == nullptr) return nullptr;
    // cols is a list of the semi-continuous columns, while threshold is indexed by column and so
    // needs room for col_capacity values.
    if (env_array_resize(env, pm->semicont.cols, 1) != 0 ||
        env_array_resize_zeroed(env, pm->semicont.threshold, 0, pm->col_capacity) != 0) {
        presolve_model_free(env, &pm);
        return nullptr;
    }
    // The list, the threshold, the flag and the count describe the same column and have to be set
    // together.
    pm->semicont.cols[0] = 0;
    pm->semicont.threshold[0] = s.t;
    pm->col_flags[0] |= COLFLAG_SEMICONT;
    pm->semicont.count = 1;
    return pm;
}

TEST(SemicontPresolve, Cases) {
    // ORDINARY means that the column stays in the model but is no longer semi-continuous.
    enum Outcome { STAYS, ORDINARY, FIXED_ZERO, INFEASIBLE };
    struct Case {
        const char *what;
        Semi semi;
        Outcome outcome;
        // The check on the lower bound covers STAYS too, so such a case gives its unchanged bound
        // here.
        double lb_after;  // for ORDINARY
        // Expected value of counts.col_transforms. It stays 0 when the column was already fixed,
        // is fixed at 0 by the pass, or has an upper bound of practically 0.
        int conversions;
    };
    // The column is 0 or at least t. For {5, 2, 8} the bounds rule out 0, so the lower bound rises
    // to 5; for {9, 0, 8} the threshold is out of reach and only 0 is left; for {9, 2, 8} neither
    // is possible. A threshold of 8 + 1e-6 counts as reaching 8, and the lower bound becomes 8,
    // not the slightly larger threshold.
    const Case cases[] = {
        {"threshold 5 in [0, 8] stays", {5, 0, 8}, STAYS, 0, 0},
        {"lower bound 2 raised to the threshold", {5, 2, 8}, ORDINARY, 5, 1},
        {"lower bound above the threshold kept", {5, 7, 8}, ORDINARY, 7, 1},
        {"threshold beyond the upper bound within the tolerance", {8 + 1e-6, 2, 8}, ORDINARY, 8,
         1},
        {"threshold 9 above the upper bound 8", {9, 0, 8}, FIXED_ZERO, 0, 0},
        {"threshold within the tolerance of 0", {1e-7, 0, 8}, ORDINARY, 0, 1},
        {"fixed at a value the threshold allows", {5, 6, 6}, ORDINARY, 6, 0},
        {"fixed at a value below the threshold", {5, 3, 3}, INFEASIBLE, 3, 0},
        {"cannot be 0 and cannot reach the threshold", {9, 2, 8}, INFEASIBLE, 2, 0},
        {"upper bound within the tolerance of 0", {9, 0, 1e-6}, ORDINARY, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = semicont_model(env.get(), c.semi);
        ASSERT_NE(pm, nullptr);
        // Saved before the pass, because a column that is not fixed at 0 must keep its upper bound
        // exactly.
        const double ub = pm->col_ub[0];
        const int rc = presolve_semicont_presolve(env.get(), pm, INF);
        if (c.outcome == INFEASIBLE) {
            EXPECT_EQ(rc, 3);
            EXPECT_EQ(pm->infeas.col, 0);
            EXPECT_EQ(pm->semicont.count, 1) << "the column stays listed";
            EXPECT_NE(pm->col_flags[0] & COLFLAG_SEMICONT, 0u);
            presolve_model_free(env.get(), &pm);
            continue;
        }
        ASSERT_EQ(rc, 0);
        const bool stays = c.outcome == STAYS;
        EXPECT_EQ(pm->semicont.count, stays ? 1 : 0);
        EXPECT_EQ(pm->col_flags[0] & COLFLAG_SEMICONT, stays ? uint32_t(COLFLAG_SEMICONT) : 0u);
        EXPECT_EQ(pm->counts.col_transforms, c.conversions);
        if (c.outcome == FIXED_ZERO) {
            EXPECT_EQ(pm->col_len[0], -2);
            EXPECT_EQ(pm->col_ub[0], 0.0);
            EXPECT_EQ(record_count(pm, REDREC_FIX_COL), 1);
        } else {
            EXPECT_EQ(pm->col_lb[0], c.lb_after);
            EXPECT_EQ(pm->col_ub[0], ub);
            EXPECT_GE(pm->col_len[0], 0);
            // The activity data follow the new lower bound.
            const double min_gap = pm->row_min_gap[0];
            // Recomputes row 0 from scratch and overwrites row_min_gap[0], which is why the value
            // kept by the pass is copied first. The small tolerance allows for different rounding
            // in the two ways of summing.
            presolve_compute_row_activity(pm, env.get(), 0, nullptr);
            EXPECT_NEAR(pm->row_min_gap[0], min_gap, 1e-12);
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// Columns that stay and columns that go keep their order in the list.
TEST(SemicontPresolve, ListCompactedInOrder) {
    presolve_test::BudgetEnv env;
    Model m = columns(4, 0, 8);
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(env_array_resize(env.get(), pm->semicont.cols, 4), 0);
    ASSERT_EQ(env_array_resize_zeroed(env.get(), pm->semicont.threshold, 0, pm->col_capacity), 0);
    const double thresholds[] = {5, 1e-8, 6, 9};
    // The list is filled as 3, 2, 1, 0 with thresholds 5, 1e-8, 6, 9. Columns 3 and 1 stay, 2
    // becomes ordinary and 0 is fixed at 0, so the list must end as 3, 1. The descending order
    // tells a stable compaction from one that sorts by index.
    for (int32_t j = 0; j < 4; j++) {
        pm->semicont.cols[j] = 3 - j;
        pm->semicont.threshold[3 - j] = thresholds[j];
        pm->col_flags[3 - j] |= COLFLAG_SEMICONT;
    }
    pm->semicont.count = 4;
    ASSERT_EQ(presolve_semicont_presolve(env.get(), pm, INF), 0);
    ASSERT_EQ(pm->semicont.count, 2);
    EXPECT_EQ(pm->semicont.cols[0], 3);
    EXPECT_EQ(pm->semicont.cols[1], 1);
    EXPECT_EQ(pm->col_ub[0], 0.0) << "threshold 9 above the upper bound 8";
    presolve_model_free(env.get(), &pm);
}

TEST(SemicontPresolve, AllocationFailures) {
    // Lets the pass make k allocations before one fails and raises k until the pass gets through,
    // so each allocation it makes fails once.
    for (long k = 0;; k++) {
        presolve_test::BudgetEnv env;
        // Threshold 9 above the bound 8 leads to a fixing, the outcome that has to write a
        // reduction record.
        PresolveModel *pm = semicont_model(env.get(), {9, 0, 8});
        ASSERT_NE(pm, nullptr);
        // Set after the model is built, so k counts the allocations of the pass alone.
        env.fail_after(k);
        const int rc = presolve_semicont_presolve(env.get(), pm, INF);
        env.never_fail();
        small_mip::expect_consistent(pm);
        if (rc != 0) {
            ASSERT_EQ(rc, 10001) << "allocation " << k;
            // Nothing lost: the column is still semi-continuous and listed.
            EXPECT_EQ(pm->semicont.count, 1);
            EXPECT_NE(pm->col_flags[0] & COLFLAG_SEMICONT, 0u);
            // The bound must not have moved to 0 without the fixing being completed.
            EXPECT_EQ(pm->col_ub[0], 8.0);
        }
        presolve_model_free(env.get(), &pm);
        // Comes after the free, so the model of the successful round is released too.
        if (rc == 0) break;
        ASSERT_LT(k, 1000) << "the pass never succeeds";
    }
}

}  // namespace
