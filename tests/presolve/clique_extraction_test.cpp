// Clique extraction from rows and SOS sets, the derived pair cliques, and
// the cover of a row by cliques; the cliques of random binary rows are
// checked against every point of the box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "presolve/cliques/clique_extraction.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;

// Stands in as the upper bound of a column without one. The "infinite activity" case gives it to
// column 4, which makes the greatest activity of the row infinite, and no clique is expected
// there.
constexpr double INF = 1e30;

// Terms are pairs of column and coefficient. They go into the model in the order given here.
struct Row {
    std::vector<std::pair<int32_t, double>> terms;
    char sense;  // '<' or '='
    double rhs;
};

// lb and ub are tested for emptiness separately, so a model may give one and leave the other at
// its default. A vector that is given needs one value per column, because load indexes it by
// column.
struct SmallMip {
    std::string types;  // one letter per column
    std::vector<double> lb, ub;  // empty: [0, 1] for every column
    std::vector<Row> rows;
    std::vector<std::vector<int32_t>> sos1;
};

// The working model of the small model in linked form with its activity data.
PresolveModel *load(Env *env, const SmallMip &s) {
    // Builds in dependency order: types and bounds, then rows, then SOS sets, and the activities
    // last, since they are sums over entries and bounds. The caller owns the result and releases
    // it with presolve_model_free.
    const int32_t n = int32_t(s.types.size());
    PresolveModel *pm = presolve_test::make_model(env, int32_t(s.rows.size()), n);
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    // The type array is sized before the loop below writes to it by index.
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (int32_t j = 0; j < n; j++) {
        pm->col_type[j] = s.types[size_t(j)];
        pm->col_lb[j] = s.lb.empty() ? 0.0 : s.lb[size_t(j)];
        pm->col_ub[j] = s.ub.empty() ? 1.0 : s.ub[size_t(j)];
        // The count of binaries is kept by hand here, so a column type changed after load would
        // leave it out of step with col_type.
        if (pm->col_type[j] == 'B') pm->load.num_binary++;
    }
    for (size_t r = 0; r < s.rows.size(); r++) {
        pm->row_sense[r] = s.rows[r].sense;
        pm->row_rhs[r] = s.rows[r].rhs;
        for (auto [j, v] : s.rows[r].terms)
            EXPECT_EQ(0, presolve_insert_nonzero(env, pm, int32_t(r), j, v, nullptr));
    }
    for (const auto &set : s.sos1) {
        // One set is added per call, so starts holds its begin and its end. A set of four columns
        // gives {0, 4}.
        const int32_t type = 1, starts[2] = {0, int32_t(set.size())};
        EXPECT_EQ(0, presolve_add_sos(env, pm, 1, &type, starts, set.data()));
    }
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

// A clique in a form that can be compared. A literal j >= 0 stands for column j moved up from its
// lower bound, and ~j for column j moved down from its upper bound. As ~j is negative,
// complemented literals sort first, and the larger column comes before the smaller: ~3 = -4, then
// ~1 = -2, then 0.
struct Clique {
    std::vector<int32_t> members;  // sorted
    char sense;
    bool operator<(const Clique &o) const {
        return members != o.members ? members < o.members : sense < o.sense;
    }
    bool operator==(const Clique &o) const { return members == o.members && sense == o.sense; }
};

std::vector<Clique> cliques_of(const PresolveCliques &c) {
    std::vector<Clique> out;
    // With no cliques the body does not run, which matters because the arrays of an empty result
    // are null.
    for (int32_t q = 0; q < c.num_cliques; q++) {
        Clique k;
        k.members.assign(c.clique_ind + c.clique_beg[q], c.clique_ind + c.clique_beg[q + 1]);
        // The order of literals inside a clique is not part of what the tests compare. The order
        // of the cliques themselves is kept, so position q here is still clique q of the table.
        std::sort(k.members.begin(), k.members.end());
        k.sense = c.clique_sense[q];
        out.push_back(k);
    }
    return out;
}

// The per-column index lists every occurrence, cliques in increasing order.
void expect_column_index(const PresolveCliques &c) {
    // Rebuilds the column index from the clique arrays and compares it in full, order included.
    // Walking q upwards gives each column its cliques in increasing order.
    std::vector<std::vector<int32_t>> expect(size_t(c.num_cols));
    for (int32_t q = 0; q < c.num_cliques; q++)
        for (int32_t p = c.clique_beg[q]; p < c.clique_beg[q + 1]; p++) {
            const int32_t lit = c.clique_ind[p];
            // The sign of the literal moves onto the clique number. If clique 1 holds ~1, column 1
            // lists ~1 = -2, and if it held literal 1 the entry would be 1.
            expect[size_t(clique_lit_col(lit))].push_back(lit >= 0 ? q : ~q);
        }
    ASSERT_EQ(0, c.col_clique_beg[0]);
    for (int32_t j = 0; j < c.num_cols; j++) {
        std::vector<int32_t> got(c.col_clique_ind + c.col_clique_beg[j],
                                 c.col_clique_ind + c.col_clique_beg[j + 1]);
        EXPECT_EQ(expect[size_t(j)], got) << "column " << j;
    }
}

// The -1 defaults are values a finished extraction does not produce, so an output that was not
// written shows up in the comparisons. The caller releases cliques with presolve_cliques_free.
struct Extracted {
    int rc = -1;
    PresolveCliques cliques{};
    std::vector<int32_t> listed;
    std::vector<char> flags;
    int32_t max_len = -1;
};

Extracted extract(Env *env, PresolveModel *pm, int binaries_only, int want_exact) {
    Extracted x;
    // The extra element keeps data() usable when the model has no rows. The extraction refuses a
    // null row list with ERR_NULL_ARGUMENT.
    std::vector<int32_t> rows(size_t(pm->num_rows) + 1);
    std::vector<char> flags(size_t(pm->num_rows) + 1);
    int32_t listed = -1;
    // A null row list with a count of num_rows asks for all rows of the model.
    x.rc = presolve_extract_cliques(env, pm, pm->num_rows, nullptr, binaries_only, want_exact,
                                    rows.data(), flags.data(), &listed, &x.max_len, &x.cliques);
    x.listed.assign(rows.begin(), rows.begin() + listed);
    x.flags.assign(flags.begin(), flags.begin() + listed);
    // The index is looked at only when there are cliques, since its arrays are null otherwise.
    if (x.rc == 0 && x.cliques.num_cliques > 0) expect_column_index(x.cliques);
    return x;
}

// ---- rows that are cliques and rows that are not ---------------------------

TEST(CliqueExtraction, RowsThatAreCliquesAndRowsThatAreNot) {
    // Where the activity is finite, the cases follow one measure: an entry is a member when moving
    // its column across its range uses up the whole slack. In 2 x0 + 2 x1 + x2 <= 2 the least
    // activity is 0 and the slack 2, so x0 and x1 are members and x2, using 1, is not. In -x0 - x1
    // <= -1 the least activity is -2 and the slack 1, so both columns are members as complements.
    // For x0 + x1 + x2 = 2 the slack is taken from the greatest activity: 3 - 2 = 1.
    struct Case {
        const char *what;
        Row row;
        int binaries_only;
        std::vector<Clique> cliques;
        bool listed;
        char flag;
    };
    // Columns 0..2 binary, 3 continuous [0, 1], 4 continuous [0, inf).
    const Case cases[] = {
        {"packing row", {{{0, 1}, {1, 1}, {2, 1}}, '<', 1}, 1, {{{0, 1, 2}, '<'}}, false, 0},
        {"partitioning row", {{{0, 1}, {1, 1}, {2, 1}}, '=', 1}, 1, {{{0, 1, 2}, '='}}, false, 0},
        {"half the slack", {{{0, 2}, {1, 2}, {2, 1}}, '<', 2}, 1, {{{0, 1}, '<'}}, true, 1},
        {"complemented literal", {{{0, 1}, {1, -1}}, '<', 0}, 1, {{{~1, 0}, '<'}}, false, 0},
        {"covering row", {{{0, -1}, {1, -1}}, '<', -1}, 1, {{{~1, ~0}, '<'}}, false, 0},
        {"equality at most one down",
         {{{0, 1}, {1, 1}, {2, 1}}, '=', 2}, 1, {{{~2, ~1, ~0}, '<'}}, false, 0},
        {"loose row", {{{0, 1}, {1, 1}}, '<', 2}, 1, {}, true, 0},
        {"tiny coefficient", {{{0, 1}, {1, 1}, {2, 5e-5}}, '=', 1}, 1, {{{0, 1}, '<'}}, true, 1},
        {"continuous member skipped", {{{0, 1}, {1, 1}, {3, 1}}, '<', 1}, 1, {{{0, 1}, '<'}}, true,
         1},
        {"continuous member taken", {{{0, 1}, {1, 1}, {3, 1}}, '<', 1}, 0, {{{0, 1, 3}, '<'}},
         false, 0},
        {"infinite activity", {{{0, 1}, {1, 1}, {4, 1}}, '<', 1}, 0, {}, true, 0},
        {"one member", {{{0, 1}, {1, 1}}, '<', 1.5}, 1, {}, true, 0},
    };
    for (const Case &c : cases) {
        // A row is listed when its clique does not say all that the row says. The flag is 1 if a
        // clique came out of such a row and 0 if none did.
        SCOPED_TRACE(c.what);
        BudgetEnv env;
        env.get()->pv.FeasibilityTol = 1e-6;
        // The bounds are spelled out because column 4 needs an infinite upper bound. All cases
        // share these five columns and differ in their single row.
        SmallMip s{"BBBCC", {0, 0, 0, 0, 0}, {1, 1, 1, 1, INF}, {c.row}, {}};
        PresolveModel *pm = load(env.get(), s);
        ASSERT_NE(nullptr, pm);
        Extracted x = extract(env.get(), pm, c.binaries_only, 0);
        EXPECT_EQ(0, x.rc);
        std::vector<Clique> got = cliques_of(x.cliques);
        EXPECT_EQ(c.cliques, got);
        // Whether the row is listed is compared only when a clique is expected, because an
        // extraction that finds none returns an empty list whatever the row was.
        if (!c.cliques.empty()) {
            EXPECT_EQ(c.listed ? 1u : 0u, x.listed.size());
            if (c.listed && !x.flags.empty()) {
                EXPECT_EQ(c.flag, x.flags[0]);
            }
            if (c.listed) {
                // With one row in the list, the greatest length reported must be the length of
                // that row.
                EXPECT_EQ(pm->row_len[0], x.max_len);
            }
        } else {
            // Without cliques the row list is not returned.
            EXPECT_EQ(0u, x.listed.size());
            EXPECT_EQ(nullptr, x.cliques.clique_beg);
            EXPECT_EQ(nullptr, x.cliques.col_clique_ind);
        }
        presolve_cliques_free(env.get(), &x.cliques);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(CliqueExtraction, SeveralRowsShareTheColumnIndex) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    SmallMip s{"BBBB", {}, {}, {}, {}};
    s.rows = {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
              {{{0, 1}, {1, -1}}, '<', 0},
              {{{2, 3}, {3, 1}}, '<', 4},
              {{{1, 1}, {3, 1}}, '=', 1}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 1, 0);
    ASSERT_EQ(0, x.rc);
    // Cliques are numbered in row order, and a row that gives none takes no number. Row 2 has
    // greatest activity 3 + 1 = 4 against a right-hand side of 4, so it cannot bind, and row 3
    // becomes clique 2.
    const std::vector<Clique> expect = {
        {{0, 1, 2}, '<'}, {{~1, 0}, '<'}, {{1, 3}, '='}};
    EXPECT_EQ(expect, cliques_of(x.cliques));
    EXPECT_EQ(std::vector<int32_t>{2}, x.listed);  // only the loose row
    EXPECT_EQ(4, x.cliques.num_cols);
    // Column 1 is in clique 0 as x1 = 1, clique 1 as x1 = 0, clique 2 as x1 = 1.
    const int32_t *c = x.cliques.col_clique_ind + x.cliques.col_clique_beg[1];
    EXPECT_EQ(0, c[0]);
    // This ~1 complements clique number 1, not column 1. The two coincide by chance in this model.
    EXPECT_EQ(~1, c[1]);
    EXPECT_EQ(2, c[2]);
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);
}

TEST(CliqueExtraction, RowListAndArgumentErrors) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    SmallMip s{"BBB", {}, {}, {}, {}};
    s.rows = {{{{0, 1}, {1, 1}}, '<', 1}, {{{1, 1}, {2, 1}}, '<', 1}, {{{0, 1}, {2, 1}}, '<', 2}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    // Only the listed rows, in the given order.
    const int32_t rows[2] = {2, 1};
    int32_t listed_rows[2] = {-1, -1};
    int32_t listed = -1, max_len = -1;
    PresolveCliques c{};
    // The flags argument may be null, unlike the row list. Row 0 would give the clique {0, 1}, but
    // it is not in the given list, so one clique from row 1 is all that may come out.
    ASSERT_EQ(0, presolve_extract_cliques(env.get(), pm, 2, rows, 1, 0, listed_rows, nullptr,
                                          &listed, &max_len, &c));
    ASSERT_EQ(1, c.num_cliques);
    std::vector<int32_t> members(c.clique_ind, c.clique_ind + 2);
    // Clique 0 starts at position 0 and has two members, which is why the copy above can take the
    // first two entries directly.
    std::sort(members.begin(), members.end());
    EXPECT_EQ((std::vector<int32_t>{1, 2}), members);
    EXPECT_EQ(1, listed);
    // The list holds row numbers of the model, not positions in the list passed in: the loose row
    // is 2, although it came first.
    EXPECT_EQ(2, listed_rows[0]);
    EXPECT_EQ(nullptr, c.clique_exact);  // not asked for
    presolve_cliques_free(env.get(), &c);
    // Freeing also resets the pointers, so the structure can be handed to another extraction, as
    // the two calls below do.
    EXPECT_EQ(nullptr, c.clique_beg);
    // Bad arguments are reported by return code: a negative row count here, a null output list in
    // the next call.
    EXPECT_EQ(ERR_INVALID_ARGUMENT, presolve_extract_cliques(env.get(), pm, -1, nullptr, 1, 0,
                                                             listed_rows, nullptr, &listed,
                                                             &max_len, &c));
    EXPECT_EQ(ERR_NULL_ARGUMENT, presolve_extract_cliques(env.get(), pm, 3, nullptr, 1, 0,
                                                          nullptr, nullptr, &listed, &max_len,
                                                          &c));
    presolve_model_free(env.get(), &pm);
}

// ---- columns whose bounds have met -------------------------------------------

TEST(CliqueExtraction, MetBoundsAreFixedAndCrossedBoundsAreInfeasible) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    // Column 2 has bounds 1e-12 apart and coefficients up to 1e3.
    SmallMip s{"BBC", {0, 0, 1}, {1, 1, 1 + 1e-12}, {}, {}};
    // Fixing column 2 at 1 turns the first row into x0 + x1 <= 1001 - 1000 = 1 and the second into
    // x1 <= 2. The width of 1e-12 times the coefficient 1e3 shifts a row by 1e-9, well under the
    // tolerance of 1e-6.
    s.rows = {{{{0, 1}, {1, 1}, {2, 1e3}}, '<', 1001}, {{{2, -2}, {1, 1}}, '<', 0}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 1, 0);
    ASSERT_EQ(0, x.rc);
    // A negative column length marks a removed column. Its entry also leaves row 0, whose length
    // drops from 3 to 2.
    EXPECT_LT(pm->col_len[2], 0);  // removed with its record
    EXPECT_EQ(2, pm->row_len[0]);
    // Once the column is gone the first row is the packing row x0 + x1 <= 1.
    EXPECT_EQ((std::vector<Clique>{{{0, 1}, '<'}}), cliques_of(x.cliques));
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);

    // Here the upper bound lies 1e-3 below the lower one, far more than the tolerance of 1e-6, so
    // the bounds count as crossed and not as met.
    SmallMip bad{"BBC", {0, 0, 1}, {1, 1, 1 - 1e-3}, {}, {}};
    bad.rows = {{{{0, 1}, {1, 1}, {2, 1}}, '<', 2}};
    pm = load(env.get(), bad);
    ASSERT_NE(nullptr, pm);
    x = extract(env.get(), pm, 1, 0);
    // Return code 3 reports infeasibility, and infeas.col names the column that caused it. No
    // cliques are handed out in that case, so only the model is freed below.
    EXPECT_EQ(3, x.rc);
    EXPECT_EQ(2, pm->infeas.col);
    EXPECT_EQ(nullptr, x.cliques.clique_beg);
    presolve_model_free(env.get(), &pm);
}

// ---- SOS sets and derived pairs ----------------------------------------------

TEST(CliqueExtraction, SosSetsOfTypeOneAreCliquesOnlyWhenExactIsAsked) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    // Column 2 has bounds [-1, 2]: not at 0 unless it is the nonzero one.
    SmallMip s{"BBCC", {0, 0, -1, -3}, {1, 1, 2, 0}, {}, {{0, 1, 2, 3}}};
    // This row cannot bind, as x0 + x1 is at most 2, so a clique found in this test must come from
    // the SOS set.
    s.rows = {{{{0, 1}, {1, 1}}, '<', 2}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 1, 0);
    ASSERT_EQ(0, x.rc);
    EXPECT_EQ(0, x.cliques.num_cliques);
    // The earlier result had no cliques and so holds no arrays. Overwriting it without a free
    // loses nothing.
    x = extract(env.get(), pm, 0, 1);
    ASSERT_EQ(0, x.rc);
    // Column 3 lies in [-3, 0], so it is nonzero exactly when it moves down from its upper bound,
    // which is the literal ~3. Column 2 lies in [-1, 2]. Neither of its bounds is 0, so being off
    // a bound does not mean being nonzero, and it stays out.
    EXPECT_EQ((std::vector<Clique>{{{~3, 0, 1}, '<'}}), cliques_of(x.cliques));
    ASSERT_NE(nullptr, x.cliques.clique_exact);
    // The exact flag says that any move off the base bound counts, not just a move to the far
    // bound. An SOS set of type one gives this, since it limits how many columns are nonzero by
    // any amount.
    EXPECT_EQ(1, x.cliques.clique_exact[0]);
    presolve_cliques_free(env.get(), &x.cliques);
    // Binaries only: the continuous members are left out.
    x = extract(env.get(), pm, 1, 1);
    ASSERT_EQ(0, x.rc);
    EXPECT_EQ((std::vector<Clique>{{{0, 1}, '<'}}), cliques_of(x.cliques));
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);
}

// Collects the cliques of two members as ordered pairs, with the literals as the table stores
// them. A caller that does not care about the order has to look up both {a, b} and {b, a}.
std::set<std::pair<int32_t, int32_t>> pair_cliques(const PresolveCliques &c) {
    std::set<std::pair<int32_t, int32_t>> out;
    for (int32_t q = 0; q < c.num_cliques; q++)
        if (c.clique_beg[q + 1] - c.clique_beg[q] == 2)
            out.insert({c.clique_ind[c.clique_beg[q]], c.clique_ind[c.clique_beg[q] + 1]});
    return out;
}

TEST(CliqueExtraction, ComplementaryBinariesInSosSetsGivePairCliques) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    // x0 + x1 = 1; x0 shares an SOS1 set with y2, y3; x1 one with w4 (at
    // most 0: literal ~4) and w5.
    SmallMip s{"BBCCCC", {0, 0, 0, 0, -2, 0}, {1, 1, 5, 5, 0, 3}, {}, {{0, 2, 3}, {1, 4, 5}}};
    // One of x0 and x1 is 1. If it is x0, its set holds y2 and y3 at 0. If it is x1, its set holds
    // w4 and w5 at 0. So no y and w can be nonzero together, which gives 2 * 2 = 4 pairs.
    s.rows = {{{{0, 1}, {1, 1}}, '=', 1}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 0, 1);
    ASSERT_EQ(0, x.rc);
    const auto pairs = pair_cliques(x.cliques);
    for (int32_t y : {2, 3})
        for (int32_t w : {~4, 5}) {
            const bool either = pairs.count({y, w}) || pairs.count({w, y});
            EXPECT_TRUE(either) << y << " " << w;
        }
    // Nothing pairs a member with its own SOS partner through x.
    EXPECT_FALSE(pairs.count({2, 3}) || pairs.count({3, 2}));
    presolve_cliques_free(env.get(), &x.cliques);
    // Binaries only derive nothing.
    x = extract(env.get(), pm, 1, 1);
    ASSERT_EQ(0, x.rc);
    // Columns 0 and 1 are the binaries, so a literal on a column of 2 or more would show that a
    // continuous column got in.
    for (const Clique &k : cliques_of(x.cliques))
        for (int32_t lit : k.members) EXPECT_LT(clique_lit_col(lit), 2);
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);
}

TEST(CliqueExtraction, ListedRowsThatPairsWereDerivedThroughAreFlagged) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    // x0 + 0.5 y1 <= 1 yields no clique of its own but holds y1 at 0 when
    // x0 is 1; -x0 + v2 <= 0 (wholly a clique) holds v2 at 0 when x0 is 0:
    // the pair {y1, v2} rests on both rows.
    SmallMip s{"BCC", {}, {}, {{{{0, 1}, {1, 0.5}}, '<', 1}, {{{0, -1}, {2, 1}}, '<', 0}}, {}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 0, 1);
    ASSERT_EQ(0, x.rc);
    const auto pairs = pair_cliques(x.cliques);
    // The order of the two literals is left open here, so both are looked up.
    EXPECT_TRUE(pairs.count({1, 2}) || pairs.count({2, 1}));
    // Row 1 is absent because its own clique {~0, 2} says all that it says. Row 0 has y1 using 0.5
    // of a slack of 1, which leaves x0 as a lone member and no clique.
    ASSERT_EQ(std::vector<int32_t>{0}, x.listed);
    EXPECT_EQ(CLIQUES_DERIVED, x.flags[0]);
    presolve_cliques_free(env.get(), &x.cliques);
    // Without pair cliques the row keeps flag 0.
    x = extract(env.get(), pm, 0, 0);
    ASSERT_EQ(0, x.rc);
    ASSERT_EQ(std::vector<int32_t>{0}, x.listed);
    EXPECT_EQ(0, x.flags[0]);
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);
}

TEST(CliqueExtraction, DerivedPairsAreCutToSixteen) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    // x0 + y1 + ... + y5 <= 1 forces the y to 0 when x0 = 1, and
    // w6 + ... + w12 <= x0 forces the w to 0 when x0 = 0.
    SmallMip s{"BCCCCCCCCCCCC", {}, {}, {}, {}};
    // With slack 1 in each row and ranges of 1, either value of x0 uses up one of them: x0 = 1 in
    // the first row, x0 = 0 in the second.
    Row up{{{0, 1}}, '<', 1}, down{{{0, -1}}, '<', 0};
    for (int32_t j = 1; j <= 5; j++) up.terms.push_back({j, 1});
    for (int32_t j = 6; j <= 12; j++) down.terms.push_back({j, 1});
    s.rows = {up, down};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 0, 1);
    ASSERT_EQ(0, x.rc);
    const auto pairs = pair_cliques(x.cliques);
    std::set<int32_t> ys, ws;
    for (auto [a, b] : pairs) {
        // Unlike the tests above, this one relies on the stored order: the column held at 0 by x0
        // = 1 comes first.
        EXPECT_TRUE(a >= 1 && a <= 5) << a;
        EXPECT_TRUE(b >= 6 && b <= 12) << b;
        ys.insert(a);
        ws.insert(b);
    }
    // All pairs would be 5 * 7 = 35. The expected cut keeps a full product: five y with three w
    // make 15, while a fourth w would make 20 and pass sixteen.
    EXPECT_EQ(15u, pairs.size());
    EXPECT_EQ(5u, ys.size());
    EXPECT_EQ(3u, ws.size());
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);
}

// ---- the cover of a row ------------------------------------------------------

struct CoverRun {
    // Owns the buffers that cover points into. The object has to outlive the use of cover and must
    // not be copied, as the pointers of a copy would still lead to the buffers of the original.
    std::vector<char> sense;
    std::vector<int32_t> exact, beg, ind;
    std::vector<double> val, min_move, max_move;
    RowCliqueCover cover{};

    CoverRun(const PresolveModel *pm, int32_t row, bool activities) {
        const size_t len = size_t(pm->row_len[row]) + 1;
        // One element more than the row has entries. beg gets one more again, because k covering
        // cliques need k + 1 starts. The fill of -1 in exact and beg makes an entry that was not
        // written stand out.
        sense.assign(len, 0);
        exact.assign(len, -1);
        beg.assign(len + 1, -1);
        ind.assign(len, 0);
        val.assign(len, 0.0);
        min_move.assign(len, 0.0);
        max_move.assign(len, 0.0);
        cover.sense = sense.data();
        cover.exact = exact.data();
        cover.beg = beg.data();
        cover.ind = ind.data();
        cover.val = val.data();
        // Null move arrays tell the cover that the activities are not wanted.
        cover.min_move = activities ? min_move.data() : nullptr;
        cover.max_move = activities ? max_move.data() : nullptr;
    }
    // The literals of covering clique k, sorted. k must be below num_cover, since the end is read
    // from beg[k + 1].
    std::vector<int32_t> piece(int32_t k) const {
        std::vector<int32_t> out(ind.begin() + beg[size_t(k)], ind.begin() + beg[size_t(k) + 1]);
        std::sort(out.begin(), out.end());
        return out;
    }
};

void run_cover(PresolveModel *pm, Env *env, int32_t row, const PresolveCliques &c, CoverRun *run) {
    // The counts must be zero on entry and are expected back at zero, and the same holds for the
    // scratch array of the model. The checks below guard this for the next caller, who would
    // otherwise start from leftover counts.
    std::vector<int32_t> counts(size_t(c.num_cliques) + 1, 0), touched(size_t(c.num_cliques) + 1);
    presolve_row_clique_cover(pm, env, nullptr, row, &c, counts.data(), touched.data(), &run->cover);
    for (int32_t v : counts) EXPECT_EQ(0, v);
    for (int32_t j = 0; j < pm->num_cols; j++) EXPECT_EQ(0.0, pm->scratch.dim_zero_f64[j]) << j;
}

TEST(RowCliqueCover, ARowThatIsOneCliqueIsCoveredByIt) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    SmallMip s{"BBB", {}, {}, {{{{0, 1}, {1, 1}, {2, 1}}, '=', 1}}, {}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 1, 0);
    ASSERT_EQ(0, x.rc);
    CoverRun run(pm, 0, true);
    run_cover(pm, env.get(), 0, x.cliques, &run);
    ASSERT_EQ(1, run.cover.num_cover);
    EXPECT_EQ('=', run.sense[0]);
    EXPECT_EQ(0, run.exact[0]);  // no exact flags were made
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), run.piece(0));
    // Each column alone could reach 1, so the row taken entry by entry has a maximum of 3. The
    // clique lets one of the three be 1, which brings it down to 1.
    EXPECT_DOUBLE_EQ(1.0, run.cover.max_act);
    EXPECT_DOUBLE_EQ(0.0, run.cover.min_act);
    EXPECT_EQ(1, run.cover.min_safe);
    EXPECT_EQ(1, run.cover.max_safe);
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);
}

TEST(RowCliqueCover, ARowWithoutCliquesHasAnEmptyCover) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    SmallMip s{"BBBB", {}, {}, {}, {}};
    // The first row gives the clique {0, 1}. The second shares just x1 with it, and a clique with
    // one column in the row cannot tighten the bounds of that row.
    s.rows = {{{{0, 1}, {1, 1}}, '<', 1}, {{{1, 1}, {2, 1}, {3, 1}}, '<', 3}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 1, 0);
    ASSERT_EQ(1, x.cliques.num_cliques);
    CoverRun run(pm, 1, true);
    run_cover(pm, env.get(), 1, x.cliques, &run);  // the clique holds one column of the row
    EXPECT_EQ(0, run.cover.num_cover);
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);
}

TEST(RowCliqueCover, CoverByTwoCliquesBoundsTheActivity) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    // Cliques {x0, x1}, {x2, x3}, {x0, ~x4}; the row 3 x0 + 2 x1 + 4 x2 +
    // x3 + 5 x4 + y5 <= 20, y5 in [0, 2].
    SmallMip s{"BBBBBC", {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 2}, {}, {}};
    s.rows = {{{{0, 1}, {1, 1}}, '<', 1},
              {{{2, 1}, {3, 1}}, '<', 1},
              {{{0, 1}, {4, -1}}, '<', 0},
              {{{0, 3}, {1, 2}, {2, 4}, {3, 1}, {4, 5}, {5, 1}}, '<', 20}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 1, 0);
    // The fourth row gives no clique: its greatest activity is 17, which is below 20.
    ASSERT_EQ(3, x.cliques.num_cliques);
    CoverRun run(pm, 3, true);
    run_cover(pm, env.get(), 3, x.cliques, &run);
    // Every clique covers two columns of the row; they share x0, so after
    // the first the third covers only x4 and is not taken... unless the
    // greedy took it first: either way every covered column is covered once.
    ASSERT_GE(run.cover.num_cover, 1);
    // A multiset keeps repeats, so a column covered by two cliques would be counted twice and fail
    // the check below.
    std::multiset<int32_t> cols;
    for (int32_t p = 0; p < run.beg[size_t(run.cover.num_cover)]; p++)
        cols.insert(clique_lit_col(run.ind[size_t(p)]));
    for (int32_t c : cols) EXPECT_EQ(1u, cols.count(c));
    // The activities bound every point that satisfies the cliques.
    double lo = 1e100, hi = -1e100;
    // Walks the 32 points of the binaries and skips those that break one of the three cliques. y5
    // has coefficient 1 and range [0, 2], so it adds 0 to the least activity and 2 to the
    // greatest.
    for (int32_t mask = 0; mask < 32; mask++) {
        auto v = [&](int32_t j) { return double((mask >> j) & 1); };
        if (v(0) + v(1) > 1 || v(2) + v(3) > 1 || v(0) - v(4) > 0) continue;
        const double act = 3 * v(0) + 2 * v(1) + 4 * v(2) + v(3) + 5 * v(4);
        lo = std::min(lo, act);
        hi = std::max(hi, act + 2.0);
    }
    EXPECT_LE(run.cover.min_act, lo + 1e-12);
    // The best point is x0 = x2 = x4 = 1 with y5 = 2, giving 3 + 4 + 5 + 2 = 14. A cover by {x0,
    // x1} and {x2, x3} reaches 3 + 4 + 5 + 2 = 14 as well. One by {x0, ~x4} and {x2, x3} gives 8 +
    // 4 + 2 + 2 = 16. Both lie from 14 up to but not including 17, so the test does not depend on
    // which the greedy chooses.
    EXPECT_GE(run.cover.max_act, hi - 1e-12);
    // Tighter than the plain maximum 3 + 2 + 4 + 1 + 5 + 2.
    EXPECT_LT(run.cover.max_act, 17.0);
    // The uncovered entries follow the last covering clique.
    const int32_t covered = run.beg[size_t(run.cover.num_cover)];
    std::set<int32_t> all(cols.begin(), cols.end());
    // Past the covered part the entries are read as plain column numbers, without clique_lit_col.
    // A complemented literal there would break the comparison.
    for (int32_t p = covered; p < 6; p++) all.insert(run.ind[size_t(p)]);
    EXPECT_EQ((std::set<int32_t>{0, 1, 2, 3, 4, 5}), all);
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);
}

TEST(RowCliqueCover, ComplementedLiteralsMoveFromTheUpperBound) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    // x0 <= x1 is the clique {x0, ~x1}; the row 2 x0 + 3 x1 <= 10.
    SmallMip s{"BB", {}, {}, {}, {}};
    s.rows = {{{{0, 1}, {1, -1}}, '<', 0}, {{{0, 2}, {1, 3}}, '<', 10}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 1, 0);
    CoverRun run(pm, 1, true);
    run_cover(pm, env.get(), 1, x.cliques, &run);
    ASSERT_EQ(1, run.cover.num_cover);
    // The base of the clique {x0, ~x1} is x0 = 0 and x1 = 1, with activity 3. Moving x1 down
    // changes it by -3 and moving x0 up by +2, and at most one of these happens. The activity thus
    // runs from 3 - 3 = 0 to 3 + 2 = 5.
    EXPECT_DOUBLE_EQ(-3.0, run.min_move[0]);
    EXPECT_DOUBLE_EQ(2.0, run.max_move[0]);
    EXPECT_DOUBLE_EQ(5.0, run.cover.max_act);
    EXPECT_DOUBLE_EQ(0.0, run.cover.min_act);
    // Without the activity outputs only the cover is made (probing's use).
    CoverRun plain(pm, 1, false);
    // The exact output may be null as well.
    plain.cover.exact = nullptr;
    run_cover(pm, env.get(), 1, x.cliques, &plain);
    ASSERT_EQ(1, plain.cover.num_cover);
    EXPECT_EQ((std::vector<int32_t>{~1, 0}), plain.piece(0));
    // This is the zero from the initialisation of cover. A computed maximum would be 5, as above.
    EXPECT_EQ(0.0, plain.cover.max_act);
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);
}

TEST(RowCliqueCover, GreedyTakesTheCliqueHoldingMostColumns) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    SmallMip s{"BBBBB", {}, {}, {}, {}};
    // The smaller clique comes first on purpose. Taking cliques by number would cover {3, 4} and
    // then {0, 1, 2}, making two pieces. Choosing by the number of columns held takes clique 1 and
    // leaves only x4.
    s.rows = {{{{3, 1}, {4, 1}}, '<', 1},
              {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, '<', 1},
              {{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}, '<', 4}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 1, 0);
    ASSERT_EQ(2, x.cliques.num_cliques);
    CoverRun run(pm, 2, false);
    run_cover(pm, env.get(), 2, x.cliques, &run);
    // {0, 1, 2, 3} first; {3, 4} then holds one uncovered column only.
    ASSERT_EQ(1, run.cover.num_cover);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), run.piece(0));
    EXPECT_EQ('<', run.sense[0]);
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);
}

TEST(RowCliqueCover, AReachedTimerStopsWithCountsAndScratchClear) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    SmallMip s{"BBB", {}, {}, {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1}}, {}};
    PresolveModel *pm = load(env.get(), s);
    ASSERT_NE(nullptr, pm);
    Extracted x = extract(env.get(), pm, 1, 0);
    ASSERT_EQ(1, x.cliques.num_cliques);
    Timer timer{};
    timer.limit = -1.0;  // reached at once
    CoverRun run(pm, 0, true);
    // Calls the cover directly, since run_cover passes no timer. The two arrays follow the same
    // sizing as there, one clique plus one.
    std::vector<int32_t> counts(2, 0), touched(2);
    presolve_row_clique_cover(pm, env.get(), &timer, 0, &x.cliques, counts.data(), touched.data(),
                              &run.cover);
    // Without the timer this row would be covered by its one clique, so an empty cover shows that
    // the stop took effect. The shared arrays must still come back clear.
    EXPECT_EQ(0, run.cover.num_cover);
    EXPECT_EQ(0, counts[0]);
    for (int32_t j = 0; j < pm->num_cols; j++) EXPECT_EQ(0.0, pm->scratch.dim_zero_f64[j]);
    presolve_cliques_free(env.get(), &x.cliques);
    presolve_model_free(env.get(), &pm);
}

// ---- random binary rows against every point ----------------------------------

TEST(CliqueExtraction, RandomBinaryRowsYieldValidCliquesAndCovers) {
    // The fixed seed makes every run see the same trials, so a trial number in a failure message
    // can be reproduced.
    std::mt19937 rng(7177);
    const int32_t n = 7;
    int checked = 0;
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        BudgetEnv env;
        env.get()->pv.FeasibilityTol = 1e-6;
        SmallMip s{std::string(size_t(n), 'B'), {}, {}, {}, {}};
        const int32_t m = 2 + int32_t(rng() % 4);
        for (int32_t r = 0; r < m; r++) {
            Row row{{}, rng() % 4 == 0 ? '=' : '<', 0.0};
            for (int32_t j = 0; j < n; j++)
                if (rng() % 2) row.terms.push_back({j, double(int32_t(rng() % 7) - 3)});
            // Coefficients are drawn from -3 to 3, so zeros occur and are taken out here. A row
            // left empty gets a single entry of 1 instead.
            row.terms.erase(std::remove_if(row.terms.begin(), row.terms.end(),
                                           [](auto &t) { return t.second == 0.0; }),
                            row.terms.end());
            if (row.terms.empty()) row.terms.push_back({int32_t(rng() % n), 1.0});
            row.rhs = double(int32_t(rng() % 5) - 1);
            s.rows.push_back(row);
        }
        PresolveModel *pm = load(env.get(), s);
        ASSERT_NE(nullptr, pm);
        // The points of the box that satisfy every row.
        std::vector<int32_t> feasible;
        for (int32_t mask = 0; mask < (1 << n); mask++) {
            bool ok = true;
            for (const Row &row : s.rows) {
                double act = 0.0;
                for (auto [j, v] : row.terms) act += v * ((mask >> j) & 1);
                // Comparing doubles for equality is sound here, because all coefficients and
                // right-hand sides are small integers and their sums are exact.
                ok = ok && (row.sense == '=' ? act == row.rhs : act <= row.rhs);
            }
            if (ok) feasible.push_back(mask);
        }
        Extracted x = extract(env.get(), pm, 1, 1);
        ASSERT_EQ(0, x.rc);
        // A plain literal is true when its column is 1, a complemented one when its column is 0.
        auto lit_true = [](int32_t lit, int32_t mask) {
            const int32_t bit = (mask >> clique_lit_col(lit)) & 1;
            return lit >= 0 ? bit == 1 : bit == 0;
        };
        for (const Clique &k : cliques_of(x.cliques))
            for (int32_t mask : feasible) {
                int32_t on = 0;
                for (int32_t lit : k.members) on += lit_true(lit, mask) ? 1 : 0;
                // Sense '<' promises at most one true literal at each feasible point, and sense
                // '=' promises exactly one.
                EXPECT_LE(on, 1);
                if (k.sense == '=') {
                    EXPECT_EQ(1, on);
                }
                checked++;
            }
        // Each row's cover bounds its activity over the feasible points.
        for (int32_t r = 0; r < m && x.cliques.num_cliques > 0; r++) {
            // A covering clique holds at least two columns of the row, so shorter rows have
            // nothing to cover.
            if (pm->row_len[r] < 2) continue;
            CoverRun run(pm, r, true);
            run_cover(pm, env.get(), r, x.cliques, &run);
            if (run.cover.num_cover == 0) continue;
            for (int32_t mask : feasible) {
                double act = 0.0;
                for (auto [j, v] : s.rows[size_t(r)].terms) act += v * ((mask >> j) & 1);
                EXPECT_LE(run.cover.min_act, act + 1e-9);
                EXPECT_GE(run.cover.max_act, act - 1e-9);
            }
        }
        presolve_cliques_free(env.get(), &x.cliques);
        presolve_model_free(env.get(), &pm);
    }
    // A trial without feasible points or cliques passes without testing anything. This lower limit
    // makes sure that enough comparisons took place over all trials.
    EXPECT_GT(checked, 1000);
}

TEST(CliqueExtraction, RandomMixedRowsAndSosSetsYieldValidCliques) {
    // Three binaries and three continuous columns (ranges of 2, walked on a
    // grid of 0.5): every clique, derived pairs and SOS cliques included,
    // must hold at every grid point that satisfies the rows and SOS sets.
    // An exact clique holds for any move off the base, and its sense '='
    // means exactly one; in another one no two members sit at their far
    // bounds together.
    std::mt19937 rng(4242);
    const int32_t n = 6;
    // Offsets from the lower bound. Each continuous column has a range of exactly 2, so the first
    // and last offset land on its bounds without rounding.
    const double steps[5] = {0.0, 0.5, 1.0, 1.5, 2.0};
    int checked = 0, pairs_seen = 0;
    for (int trial = 0; trial < 200; trial++) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        BudgetEnv env;
        env.get()->pv.FeasibilityTol = 1e-6;
        SmallMip s{"BBBCCC", {0, 0, 0, 0, 0, 0}, {1, 1, 1, 2, 2, 2}, {}, {}};
        for (int32_t j = 3; j < n; j++)
            if (rng() % 3 == 0) {
                s.lb[size_t(j)] = -2.0;  // [-2, 0]: its base for a complemented literal is 0
                s.ub[size_t(j)] = 0.0;
            }
        const int32_t m = 2 + int32_t(rng() % 3);
        for (int32_t r = 0; r < m; r++) {
            Row row{{}, rng() % 4 == 0 ? '=' : '<', double(int32_t(rng() % 4) - 1)};
            for (int32_t j = 0; j < n; j++)
                if (rng() % 2) {
                    const double v = double(int32_t(rng() % 5) - 2);
                    if (v != 0.0) row.terms.push_back({j, v});
                }
            if (row.terms.empty()) row.terms.push_back({int32_t(rng() % 3), 1.0});
            // Half the rows are made tight for their first binary: its move
            // alone takes the whole slack, which forces the other entries.
            if (rng() % 2 && row.terms[0].first < 3) {
                // The least activity takes each column at the bound that makes its term smallest.
                // For x0 - 2 y3 with y3 in [0, 2] it is -4, and the right-hand side becomes -4 + 1
                // = -3. Then x0 = 1 uses the whole slack and forces y3 to 2. This makes derived
                // pairs frequent enough to be tested.
                double min_act = 0.0;
                for (auto [j, a] : row.terms)
                    min_act += a * (a > 0 ? s.lb[size_t(j)] : s.ub[size_t(j)]);
                row.rhs = min_act + std::fabs(row.terms[0].second);
            }
            s.rows.push_back(row);
        }
        // Each set joins one binary to continuous columns. The two sets share no continuous column
        // but may draw the same binary.
        if (rng() % 2) s.sos1.push_back({int32_t(rng() % 3), 3, 4});
        if (rng() % 2) s.sos1.push_back({int32_t(rng() % 3), 5});
        PresolveModel *pm = load(env.get(), s);
        ASSERT_NE(nullptr, pm);
        Extracted x = extract(env.get(), pm, 0, 1);
        ASSERT_EQ(0, x.rc);
        // cliques_of keeps the order of the table, which lets position q serve below for both the
        // sorted copy and the exact flags.
        const std::vector<Clique> cliques = cliques_of(x.cliques);
        ASSERT_TRUE(cliques.empty() || x.cliques.clique_exact != nullptr);
        for (const Clique &k : cliques) pairs_seen += k.members.size() == 2 ? 1 : 0;
        double v[6];
        // The point number is read as three binary digits followed by three digits in base 5, so 8
        // * 125 = 1000 points cover the grid. Point 13 gives the binaries 1, 0, 1 and leaves 1,
        // which puts column 3 at its lower bound plus 0.5 and columns 4 and 5 at their lower
        // bounds.
        for (int32_t point = 0; point < 8 * 125; point++) {
            int32_t code = point;
            for (int32_t j = 0; j < 3; j++, code /= 2) v[j] = double(code % 2);
            for (int32_t j = 3; j < n; j++, code /= 5)
                v[j] = s.lb[size_t(j)] + steps[code % 5];
            bool ok = true;
            for (const Row &row : s.rows) {
                double act = 0.0;
                for (auto [j, a] : row.terms) act += a * v[j];
                ok = ok && (row.sense == '=' ? std::fabs(act - row.rhs) < 1e-12
                                             : act <= row.rhs + 1e-12);
            }
            for (const auto &set : s.sos1) {
                int nonzero = 0;
                for (int32_t j : set) nonzero += v[j] != 0.0 ? 1 : 0;
                ok = ok && nonzero <= 1;
            }
            if (!ok) continue;
            for (int32_t q = 0; q < x.cliques.num_cliques; q++) {
                const Clique &k = cliques[size_t(q)];
                const bool exact = x.cliques.clique_exact[q] != 0;
                int32_t moved = 0;
                for (int32_t lit : k.members) {
                    const int32_t j = clique_lit_col(lit);
                    const double lb = s.lb[size_t(j)], ub = s.ub[size_t(j)];
                    // The two kinds promise different things. In an exact clique any step off the
                    // base bound counts as moved, so a continuous column at 0.5 above it already
                    // counts. In another clique a member counts only at its far bound. For a
                    // binary the two tests agree.
                    if (exact)
                        moved += lit >= 0 ? (v[j] > lb) : (v[j] < ub);
                    else
                        moved += lit >= 0 ? (v[j] == ub) : (v[j] == lb);
                }
                EXPECT_LE(moved, 1) << "point " << point << " clique " << q;
                if (exact && k.sense == '=') {
                    EXPECT_EQ(1, moved) << "point " << point << " clique " << q;
                }
                checked++;
            }
        }
        presolve_cliques_free(env.get(), &x.cliques);
        presolve_model_free(env.get(), &pm);
    }
    EXPECT_GT(checked, 1000);
    // Counts all cliques of two members, derived or not. It guards against draws in which short
    // cliques hardly occur.
    EXPECT_GT(pairs_seen, 10);
}

// ---- allocation failures -------------------------------------------------------

TEST(CliqueExtractionAllocation, EveryFailedAllocationReturnsOutOfMemory) {
    // Rows, an SOS set and derived pairs: every phase allocates.
    SmallMip phases{"BBCCCC", {0, 0, 0, 0, -2, 0}, {1, 1, 5, 5, 0, 3}, {}, {{0, 2, 3}, {1, 4, 5}}};
    // In the second row a range of 5 times 0.2 gives 1, the whole slack, so y2 and y3 are members
    // next to x0.
    phases.rows = {{{{0, 1}, {1, 1}}, '=', 1},
                   {{{0, 1}, {2, 0.2}, {3, 0.2}}, '<', 1},
                   {{{1, -1}, {5, 1}}, '<', 0}};
    // Enough cliques and members that their arrays grow several times.
    SmallMip growth{std::string(40, 'B'), {}, {}, {}, {}};
    for (int32_t r = 0; r < 300; r++) {
        Row row{{}, '<', 1};
        // The offsets 0, 3, 6, 9 and 12 differ modulo 40, so a row has five different columns. Row
        // 5 gets 35, 38, 1, 4 and 7, which the sort puts in column order. The pattern repeats
        // after 40 rows, so the 300 rows contain many equal cliques.
        for (int32_t t = 0; t < 5; t++) row.terms.push_back({(r * 7 + t * 3) % 40, 1.0});
        std::sort(row.terms.begin(), row.terms.end());
        row.terms.erase(std::unique(row.terms.begin(), row.terms.end(),
                                    [](auto &a, auto &b) { return a.first == b.first; }),
                        row.terms.end());
        growth.rows.push_back(row);
    }
    for (const SmallMip *s : {&phases, &growth}) {
        SCOPED_TRACE(s == &phases ? "phases" : "growth");
        std::vector<Clique> expect;
        {
            // A run without failures provides the cliques that the sweep must arrive at once its
            // budget is large enough.
            BudgetEnv env;
            env.get()->pv.FeasibilityTol = 1e-6;
            PresolveModel *pm = load(env.get(), *s);
            ASSERT_NE(nullptr, pm);
            Extracted x = extract(env.get(), pm, 0, 1);
            ASSERT_EQ(0, x.rc);
            expect = cliques_of(x.cliques);
            ASSERT_GT(expect.size(), 3u);
            presolve_cliques_free(env.get(), &x.cliques);
            presolve_model_free(env.get(), &pm);
        }
        bool finished = false;
        // Lets the failure fall one allocation later in each round until none is hit. Model and
        // environment are made anew each time, because an extraction may change the model it works
        // on.
        for (long budget = 0; budget < 100 && !finished; budget++) {
            SCOPED_TRACE(testing::Message() << "budget " << budget);
            BudgetEnv env;
            env.get()->pv.FeasibilityTol = 1e-6;
            PresolveModel *pm = load(env.get(), *s);
            ASSERT_NE(nullptr, pm);
            // Armed after the model is built, so that only allocations of the extraction are
            // counted, and switched off again right after it, before the checks and the release.
            env.fail_after(budget);
            Extracted x = extract(env.get(), pm, 0, 1);
            env.never_fail();
            if (x.rc == 0) {
                finished = true;
                EXPECT_EQ(expect, cliques_of(x.cliques));
            } else {
                // A failure at any point must hand back an empty result with null arrays, with
                // nothing half built left for the caller.
                EXPECT_EQ(ERR_OUT_OF_MEMORY, x.rc);
                EXPECT_EQ(0, x.cliques.num_cliques);
                EXPECT_EQ(nullptr, x.cliques.clique_beg);
                EXPECT_EQ(nullptr, x.cliques.clique_ind);
                EXPECT_EQ(nullptr, x.cliques.col_clique_beg);
            }
            // Runs after a failed extraction as well, where it is given the empty result.
            presolve_cliques_free(env.get(), &x.cliques);
            presolve_model_free(env.get(), &pm);
        }
        // Without this check a sweep that failed in all 100 rounds would pass without comparing
        // the cliques of a completed run.
        EXPECT_TRUE(finished);
    }
}

}  // namespace
