// The probing workspace built from small hand-made working models: the
// rows, their order and the column-wise matrix, the initial activity bounds
// against a direct computation, the GUB pieces (the covers a row gains
// nothing from, pieces shared by rows, the piece rows and GUB rows), the
// piece bounds, the worker copies and what they own, the size estimate,
// and the allocation failures of each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/probing/probe_build.h"
#include "presolve/probing/probe_gub_builder.h"
#include "presolve/probing/probe_workspace.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

struct Mip {
    std::vector<double> lb, ub;
    std::vector<char> type;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

PresolveModel *build_pm(Env *env, const Mip &m) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(m.rhs.size()), int32_t(m.lb.size()));
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (size_t j = 0; j < m.lb.size(); j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_type[j] = m.type[j];
    }
    for (size_t r = 0; r < m.rhs.size(); r++) {
        pm->row_sense[r] = m.sense[r];
        pm->row_rhs[r] = m.rhs[r];
    }
    for (const Entry &e : m.entries)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, e.row, e.col, e.value, nullptr));
    return pm;
}

ProbeBuildArgs default_args() {
    ProbeBuildArgs a{};
    a.budget = 1e9;
    a.int_tol = 1e-5;
    return a;
}

std::vector<int32_t> all_rows(const PresolveModel *pm) {
    std::vector<int32_t> rows;
    for (int32_t r = 0; r < pm->num_rows; r++) rows.push_back(r);
    return rows;
}

// One hand-made cover of a row, as the clique cover returns it.
struct Cover {
    std::vector<char> sense;
    std::vector<int32_t> start;  // pieces + 1
    std::vector<int32_t> lits;
    std::vector<double> coefs;
};

// The pieces of the given covers (row, live entries, sense, cover).
struct RowCover {
    int32_t row;
    int32_t entries;
    char sense;
    Cover cover;
};

int collect_pieces(Env *env, int32_t n_rows, const std::vector<RowCover> &covers,
                   ProbeGubPieces *gub) {
    ProbeGubBuilder b{};
    int64_t len = 0;
    for (const RowCover &c : covers) len += c.entries;
    int rc = probe_gub_builder_init(env, &b, n_rows, len);
    if (rc != 0) return rc;
    for (const RowCover &c : covers) {
        rc = probe_gub_add_row(&b, c.row, c.entries, c.sense, int32_t(c.cover.sense.size()),
                               c.cover.sense.data(), c.cover.start.data(), c.cover.lits.data(),
                               c.cover.coefs.data());
        if (rc != 0) {
            probe_gub_builder_free(&b);
            return rc;
        }
    }
    probe_gub_builder_finish(&b, gub);
    return 0;
}

// Checks that the column-wise matrix is the transpose of the row-wise one,
// every column's rows increasing.
void expect_transpose(const ProbeWorkspace *ws) {
    std::multiset<std::tuple<int32_t, int32_t, double>> by_rows, by_cols;
    for (int32_t i = 0; i < ws->n_rows_total; i++)
        for (int32_t e = ws->row_start[i]; e < ws->row_start[i + 1]; e++)
            by_rows.insert({i, ws->row_col[e], ws->row_val[e]});
    for (int32_t j = 0; j < ws->n_cols_total; j++)
        for (int32_t e = ws->col_start[j]; e < ws->col_start[j + 1]; e++) {
            by_cols.insert({ws->col_row[e], j, ws->col_val[e]});
            if (e > ws->col_start[j]) {
                EXPECT_LT(ws->col_row[e - 1], ws->col_row[e]);
            }
        }
    EXPECT_EQ(by_rows, by_cols);
}

// The value the piece column takes when literal entry t (or none, t < 0)
// is the true one: the piece row's sum over its members.
double piece_value(const ProbeWorkspace *ws, int32_t row, int32_t true_entry) {
    const uint8_t *neg = ws->piece_lit_neg - ws->row_start[ws->n_sel_rows];
    double w = 0.0;
    for (int32_t e = ws->row_start[row] + 1; e < ws->row_start[row + 1]; e++) {
        const bool lit_true = e == true_entry;
        const double x = neg[e] ? (lit_true ? 0.0 : 1.0) : (lit_true ? 1.0 : 0.0);
        w += ws->row_val[e] * x;
    }
    return w;
}

// One selected row without pieces: the column-wise matrix is the plain
// transpose of the row, which lists its general entries by decreasing
// activity range and then its binaries by decreasing |a|.
TEST(ProbeWorkspaceBuild, OneRowTransposesPlainly) {
    BudgetEnv env;
    Mip m{{0, 0, 0, -1, 0},
          {1, 1, 1, 3, 10},
          {'B', 'B', 'B', 'C', 'I'},
          {'<', '<'},
          {5, 1},
          {{0, 0, 1}, {0, 1, -4}, {0, 2, 2}, {0, 3, 1}, {0, 4, 0.5}, {1, 0, 1}}};
    PresolveModel *pm = build_pm(env.get(), m);
    ASSERT_NE(nullptr, pm);
    const int32_t sel[] = {0};
    ProbeBuildArgs args = default_args();
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 1, sel, nullptr, &ws));
    ASSERT_NE(nullptr, ws);
    EXPECT_EQ(1, ws->n_rows_total);
    EXPECT_EQ(1, ws->n_sel_rows);
    EXPECT_EQ(5, ws->n_cols_total);
    EXPECT_EQ(0, ws->n_qrows);
    // x4 (range 5) before x3 (range 4), then -4, 2, 1 by magnitude.
    EXPECT_EQ((std::vector<int32_t>{4, 3, 1, 2, 0}),
              std::vector<int32_t>(ws->row_col, ws->row_col + 5));
    EXPECT_EQ(2, ws->row_bin_start[0]);
    EXPECT_EQ(5, ws->col_start[5]);
    for (int32_t j = 0; j < 5; j++) {
        ASSERT_EQ(1, ws->col_start[j + 1] - ws->col_start[j]) << j;
        EXPECT_EQ(0, ws->col_row[ws->col_start[j]]);
    }
    expect_transpose(ws);
    for (int32_t j = 0; j < 5; j++) {
        EXPECT_EQ(-1, ws->links.col[j]);
        EXPECT_EQ(m.lb[j], ws->lb0[j]);
        EXPECT_EQ(m.ub[j], ws->ub0[j]);
        EXPECT_EQ(m.type[j], ws->col_type[j]);
    }
    probe_workspace_free(env.get(), &ws);
    EXPECT_EQ(nullptr, ws);
    presolve_model_free(env.get(), &pm);
}

// Activity bounds of rows against a direct computation, with the encoding
// of infinite contributions and of an infinite range.
TEST(ProbeWorkspaceBuild, ActivityBoundsMatchADirectComputation) {
    BudgetEnv env;
    Mip m{{0, -2, -INF, 0, 1.5},
          {1, 3, 4, INF, 2.25},
          {'B', 'C', 'C', 'C', 'C'},
          {'<', '=', '<', '<'},
          {1.5, -0.3, 2, 0},
          {{0, 0, 3}, {0, 1, -0.7}, {0, 4, 0.1},
           {1, 1, 1.1}, {1, 4, -2},
           {2, 2, 1}, {2, 0, 1},
           {3, 2, -1}, {3, 3, 2}, {3, 1, 1}}};
    PresolveModel *pm = build_pm(env.get(), m);
    ASSERT_NE(nullptr, pm);
    const std::vector<int32_t> sel = all_rows(pm);
    ProbeBuildArgs args = default_args();
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 4, sel.data(), nullptr, &ws));

    for (int32_t i = 0; i < 4; i++) {
        long double lo = -m.rhs[i], hi = -m.rhs[i], range = 0;
        int lo_inf = 0, hi_inf = 0;
        bool range_inf = false;
        for (const Entry &e : m.entries) {
            if (e.row != i) continue;
            const double l = m.lb[e.col], u = m.ub[e.col];
            const double at_lo = e.value > 0 ? l : u, at_hi = e.value > 0 ? u : l;
            if (std::fabs(at_lo) >= INF) lo_inf++;
            else lo += (long double)e.value * at_lo;
            if (std::fabs(at_hi) >= INF) hi_inf++;
            else hi += (long double)e.value * at_hi;
            if (l <= -INF || u >= INF) range_inf = true;
            else range = std::max(range, (long double)std::fabs(e.value) * (u - l));
        }
        if (lo_inf > 0) EXPECT_EQ(-(lo_inf + 1) * PROBE_INF_UNIT, ws->minact[i]) << i;
        else {
            EXPECT_NEAR(double(lo), ws->minact[i], 1e-12) << i;
            EXPECT_LE((long double)ws->minact[i], lo + 1e-15L) << i;
        }
        if (hi_inf > 0) EXPECT_EQ((hi_inf + 1) * PROBE_INF_UNIT, ws->maxact[i]) << i;
        else {
            EXPECT_NEAR(double(hi), ws->maxact[i], 1e-12) << i;
            EXPECT_GE((long double)ws->maxact[i], hi - 1e-15L) << i;
        }
        if (range_inf) EXPECT_EQ(PROBE_INF_RANGE, ws->row_max_range[i]) << i;
        else EXPECT_NEAR(double(range), ws->row_max_range[i], 1e-12) << i;
    }
    // Row 2 has one infinite lower bound: -2 2^400 and an infinite range.
    EXPECT_EQ(-2.0 * 0x1p400, ws->minact[2]);
    EXPECT_EQ(6.455624695217271e120, ws->row_max_range[2]);
    // Row 3: x2 (coefficient -1, ub finite) at lb -inf makes the maximum
    // infinite, x3 (ub inf) too: two contributions.
    EXPECT_EQ(3.0 * 0x1p400, ws->maxact[3]);
    probe_workspace_free(env.get(), &ws);
    presolve_model_free(env.get(), &pm);
}

// Inexact additions move the minimum down and the maximum up.
TEST(ProbeWorkspaceBuild, InexactSumsRoundOutward) {
    BudgetEnv env;
    Mip m{{0.1, 0.2}, {0.1, 0.2}, {'C', 'C'}, {'<'}, {0}, {{0, 0, 1}, {0, 1, 1}}};
    PresolveModel *pm = build_pm(env.get(), m);
    ASSERT_NE(nullptr, pm);
    const int32_t sel[] = {0};
    ProbeBuildArgs args = default_args();
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 1, sel, nullptr, &ws));
    EXPECT_LT(ws->minact[0], 0.1 + 0.2);
    EXPECT_GT(ws->maxact[0], 0.1 + 0.2);
    probe_workspace_free(env.get(), &ws);
    presolve_model_free(env.get(), &pm);
}

TEST(ProbeWorkspaceBuild, RefusesBadRowLists) {
    BudgetEnv env;
    Mip m{{0, 0}, {1, 1}, {'B', 'B'}, {'<', '<'}, {1, 1}, {{0, 0, 1}, {1, 1, 1}}};
    PresolveModel *pm = build_pm(env.get(), m);
    ASSERT_NE(nullptr, pm);
    ProbeBuildArgs args = default_args();
    ProbeWorkspace *ws = nullptr;
    const int32_t unordered[] = {1, 0}, outside[] = {0, 2};
    EXPECT_EQ(ERR_INVALID_ARGUMENT,
              probe_workspace_build(env.get(), pm, &args, 2, unordered, nullptr, &ws));
    EXPECT_EQ(ERR_INVALID_ARGUMENT,
              probe_workspace_build(env.get(), pm, &args, 2, outside, nullptr, &ws));
    EXPECT_EQ(ERR_INVALID_ARGUMENT,
              probe_workspace_build(env.get(), pm, &args, 1, nullptr, nullptr, &ws));
    EXPECT_EQ(nullptr, ws);
    presolve_model_free(env.get(), &pm);
}

// Covers a row gains nothing from, and the piece tests.
TEST(ProbeGubPieces, RowsWithoutUsefulPieces) {
    struct Case {
        const char *what;
        RowCover cover;
        int32_t pieces;
    };
    const std::vector<Case> cases{
        {"one piece over the whole row", {0, 3, '<', {{'<'}, {0, 3}, {0, 1, 2}, {1, 2, 3}}}, 0},
        {"all but one entry, equal coefficients",
         {0, 4, '<', {{'='}, {0, 3}, {0, 1, ~2}, {2, 2, -2}}}, 0},
        {"all but one entry, unequal coefficients",
         {0, 4, '=', {{'='}, {0, 3}, {0, 1, 2}, {2, 3, 2}}}, 1},
        {"no piece", {0, 4, '<', {{}, {0}, {}, {}}}, 0},
        {"a pair that cancels", {0, 5, '=', {{'<', '<'}, {0, 2, 4}, {0, ~1, 2, 3}, {2, 2, 1, 3}}}, 1},
        {"'<' pieces of a '<' row without two negatives",
         {0, 6, '<', {{'<', '<'}, {0, 3, 6}, {0, 1, 2, 3, 4, 5}, {1, 2, 3, -1, -2, 4}}}, 1},
        {"an '=' piece of a '<' row", {0, 6, '<', {{'='}, {0, 3}, {0, 1, 2}, {1, 2, 3}}}, 1},
    };
    for (const Case &c : cases) {
        BudgetEnv env;
        ProbeGubPieces gub{};
        ASSERT_EQ(0, collect_pieces(env.get(), 1, {c.cover}, &gub)) << c.what;
        EXPECT_EQ(c.pieces, gub.n_pieces) << c.what;
        EXPECT_EQ(c.pieces > 0 ? 0 : -1, gub.row_gub[0]) << c.what;
        probe_gub_pieces_free(env.get(), &gub);
    }
}

// Two rows whose pieces agree after division by their common divisor share
// one piece, which becomes '=' when either occurrence is; literals ascend.
TEST(ProbeGubPieces, RowsShareOnePieceAfterDivision) {
    BudgetEnv env;
    ProbeGubPieces gub{};
    const std::vector<RowCover> covers{
        {2, 5, '=', {{'<'}, {0, 3}, {3, ~1, 0}, {6, -2, 4}}},
        {0, 4, '=', {{'='}, {0, 3}, {0, 3, ~1}, {6, 9, -3.0000000000001}}},
    };
    ASSERT_EQ(0, collect_pieces(env.get(), 3, covers, &gub));
    ASSERT_EQ(1, gub.n_pieces);
    EXPECT_EQ('=', gub.piece_sense[0]);
    EXPECT_EQ((std::vector<int32_t>{~1, 0, 3}),
              std::vector<int32_t>(gub.pool_lit, gub.pool_lit + 3));
    EXPECT_EQ(-1.0, gub.pool_val[0]);
    EXPECT_EQ(2.0, gub.pool_val[1]);
    EXPECT_EQ(3.0, gub.pool_val[2]);
    EXPECT_EQ(2, gub.n_gub_rows);
    EXPECT_EQ(0, gub.row_gub[2]);
    EXPECT_EQ(1, gub.row_gub[0]);
    EXPECT_EQ(-1, gub.row_gub[1]);
    EXPECT_EQ(0, gub.ref[gub.ref_start[0]]);
    EXPECT_EQ(0, gub.ref[gub.ref_start[1]]);
    probe_gub_pieces_free(env.get(), &gub);

    // Different coefficients after division: two pieces.
    ProbeGubPieces two{};
    const std::vector<RowCover> other{
        {0, 5, '=', {{'<'}, {0, 3}, {0, 1, 2}, {2, 4, 6}}},
        {1, 5, '=', {{'<'}, {0, 3}, {0, 1, 2}, {2, 4, 7}}},
    };
    ASSERT_EQ(0, collect_pieces(env.get(), 2, other, &two));
    EXPECT_EQ(2, two.n_pieces);
    probe_gub_pieces_free(env.get(), &two);
}

// A model with GUB rows: 2x0 + 4x1 + 6x2 + y = 7 (clique {x0, x1, x2})
// and 3x0 + 6x1 + 9x2 - 4x3 = 2 with x3 free in [0, 1], sharing the piece
// x0 + 2x1 + 3x2; and -3x4 + 5x5 <= 4 whose piece {~4, 5} has the
// complemented literal.
struct GubModel {
    Mip mip{{0, 0, 0, 0, 0, 0, -1},
            {1, 1, 1, 1, 1, 1, 1},
            {'B', 'B', 'B', 'B', 'B', 'B', 'C'},
            {'=', '=', '<'},
            {7, 2, 4},
            {{0, 0, 2}, {0, 1, 4}, {0, 2, 6}, {0, 6, 1},
             {1, 0, 3}, {1, 1, 6}, {1, 2, 9}, {1, 3, -4},
             {2, 4, -3}, {2, 5, 5}, {2, 6, 1}}};
    std::vector<RowCover> covers{
        {0, 4, '=', {{'<'}, {0, 3}, {0, 1, 2}, {2, 4, 6}}},
        {1, 4, '=', {{'<'}, {0, 3}, {2, 1, 0}, {9, 6, 3}}},
        {2, 3, '<', {{'='}, {0, 2}, {~4, 5}, {-3, 5}}},
    };
};

TEST(ProbeWorkspaceBuild, GubRowsHoldPieceColumns) {
    BudgetEnv env;
    GubModel g;
    PresolveModel *pm = build_pm(env.get(), g.mip);
    ASSERT_NE(nullptr, pm);
    ProbeGubPieces gub{};
    ASSERT_EQ(0, collect_pieces(env.get(), pm->num_rows, g.covers, &gub));
    ASSERT_EQ(2, gub.n_pieces);
    const std::vector<int32_t> sel = all_rows(pm);
    const int64_t estimate = probe_workspace_estimate(pm, 3, sel.data(), &gub);
    ProbeBuildArgs args = default_args();
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 3, sel.data(), &gub, &ws));
    EXPECT_EQ(estimate, ws->row_start[ws->n_rows_total]);
    EXPECT_EQ(5, ws->n_rows_total);
    EXPECT_EQ(9, ws->n_cols_total);
    expect_transpose(ws);

    // Row 0: 2 w0 + y; row 1: 3 w0 - 4 x3; row 2: w1 + y.
    auto entries = [&](int32_t i) {
        std::set<std::pair<int32_t, double>> s;
        for (int32_t e = ws->row_start[i]; e < ws->row_start[i + 1]; e++)
            s.insert({ws->row_col[e], ws->row_val[e]});
        return s;
    };
    EXPECT_EQ((std::set<std::pair<int32_t, double>>{{7, 2.0}, {6, 1.0}}), entries(0));
    EXPECT_EQ((std::set<std::pair<int32_t, double>>{{7, 3.0}, {3, -4.0}}), entries(1));
    EXPECT_EQ((std::set<std::pair<int32_t, double>>{{8, 1.0}, {6, 1.0}}), entries(2));
    EXPECT_EQ(ws->row_start[1], ws->row_bin_start[0]);
    EXPECT_EQ(ws->row_start[1] + 1, ws->row_bin_start[1]);

    // Piece rows: -w then the members by increasing signed coefficient.
    const uint8_t *neg = ws->piece_lit_neg;
    const int32_t p0 = ws->row_start[3], p1 = ws->row_start[4];
    EXPECT_EQ(7, ws->row_col[p0]);
    EXPECT_EQ(-1.0, ws->row_val[p0]);
    EXPECT_EQ('<', neg[0]);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}),
              std::vector<int32_t>(ws->row_col + p0 + 1, ws->row_col + p0 + 4));
    EXPECT_EQ(0.0, ws->piece_const[0]);
    EXPECT_EQ(8, ws->row_col[p1]);
    EXPECT_EQ('=', neg[p1 - p0]);
    // Signed coefficients 3 (~x4) and 5 (x5); the constant is -3.
    EXPECT_EQ(4, ws->row_col[p1 + 1]);
    EXPECT_EQ(1, neg[p1 + 1 - p0]);
    EXPECT_EQ(5, ws->row_col[p1 + 2]);
    EXPECT_EQ(-3.0, ws->piece_const[1]);
    EXPECT_EQ('=', ws->row_sense[3]);
    EXPECT_EQ('=', ws->row_sense[4]);
    EXPECT_EQ(0.0, ws->row_rhs[4]);

    // The piece columns' bounds: [0, 3] ('<': no literal true gives 0) and
    // [0, 2] ('=': C + 3 and C + 5), with the member columns that give them.
    EXPECT_EQ(0.0, ws->lb[7]);
    EXPECT_EQ(3.0, ws->ub[7]);
    EXPECT_EQ(-2, ws->piece_range[0]);
    EXPECT_EQ(2, ws->piece_range[1]);
    EXPECT_EQ(0.0, ws->lb[8]);
    EXPECT_EQ(2.0, ws->ub[8]);
    EXPECT_EQ(4, ws->piece_range[2]);
    EXPECT_EQ(5, ws->piece_range[3]);
    EXPECT_EQ('C', ws->col_type[7]);
    EXPECT_EQ(ws->lb[8], ws->lb0[8]);

    // The piece row's value for each true literal: C + its signed value.
    for (int32_t e = p1 + 1; e < ws->row_start[5]; e++) {
        const double s = neg[e - p0] ? -ws->row_val[e] : ws->row_val[e];
        EXPECT_DOUBLE_EQ(ws->piece_const[1] + s, piece_value(ws, 4, e));
    }
    EXPECT_DOUBLE_EQ(ws->piece_const[1], piece_value(ws, 4, -1));

    // Activities of the GUB rows use the piece columns: row 0 in [-1 - 7,
    // 2 * 3 + 1 - 7].
    EXPECT_DOUBLE_EQ(-8.0, ws->minact[0]);
    EXPECT_DOUBLE_EQ(0.0, ws->maxact[0]);
    EXPECT_DOUBLE_EQ(6.0, ws->row_max_range[0]);
    probe_workspace_free(env.get(), &ws);
    probe_gub_pieces_free(env.get(), &gub);
    presolve_model_free(env.get(), &pm);
}

// A piece whose coefficients are not in the proportions of the row's
// (the cover of another row) does not stand in for the row's entries: the
// row keeps them, the piece row is still built.
TEST(ProbeWorkspaceBuild, MismatchedPieceLeavesTheRowPlain) {
    BudgetEnv env;
    GubModel g;
    g.covers[0].cover.coefs = {2, 4, 7};
    PresolveModel *pm = build_pm(env.get(), g.mip);
    ASSERT_NE(nullptr, pm);
    ProbeGubPieces gub{};
    ASSERT_EQ(0, collect_pieces(env.get(), pm->num_rows, {g.covers[0]}, &gub));
    ASSERT_EQ(1, gub.n_pieces);
    const std::vector<int32_t> sel = all_rows(pm);
    ProbeBuildArgs args = default_args();
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 3, sel.data(), &gub, &ws));
    std::set<std::pair<int32_t, double>> row0;
    for (int32_t e = ws->row_start[0]; e < ws->row_start[1]; e++)
        row0.insert({ws->row_col[e], ws->row_val[e]});
    EXPECT_EQ((std::set<std::pair<int32_t, double>>{{0, 2.0}, {1, 4.0}, {2, 6.0}, {6, 1.0}}), row0);
    EXPECT_EQ(4, ws->n_rows_total);
    EXPECT_EQ(7, ws->row_col[ws->row_start[3]]);
    expect_transpose(ws);
    probe_workspace_free(env.get(), &ws);
    probe_gub_pieces_free(env.get(), &gub);
    presolve_model_free(env.get(), &pm);
}

// The members of a piece row ascend by signed coefficient (complemented
// members negated), not by literal code.
TEST(ProbeWorkspaceBuild, PieceRowMembersAscendBySignedCoefficient) {
    BudgetEnv env;
    Mip m{{0, 0, 0, -1},
          {1, 1, 1, 1},
          {'B', 'B', 'B', 'C'},
          {'='},
          {3},
          {{0, 0, 4}, {0, 1, 1}, {0, 2, -2}, {0, 3, 1}}};
    PresolveModel *pm = build_pm(env.get(), m);
    ASSERT_NE(nullptr, pm);
    ProbeGubPieces gub{};
    ASSERT_EQ(0, collect_pieces(env.get(), 1, {{0, 4, '=', {{'<'}, {0, 3}, {0, 1, ~2}, {4, 1, -2}}}},
                                &gub));
    const int32_t sel[] = {0};
    ProbeBuildArgs args = default_args();
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 1, sel, &gub, &ws));
    const int32_t p = ws->row_start[1];
    EXPECT_EQ((std::vector<int32_t>{1, 2, 0}),
              std::vector<int32_t>(ws->row_col + p + 1, ws->row_col + p + 4));
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 0}),
              std::vector<uint8_t>(ws->piece_lit_neg + 1, ws->piece_lit_neg + 4));
    EXPECT_EQ(-2.0, ws->piece_const[0]);
    // The piece column: C + 1 .. C + 4, or C with no literal true.
    EXPECT_EQ(-2.0, ws->lb[4]);
    EXPECT_EQ(2.0, ws->ub[4]);
    probe_workspace_free(env.get(), &ws);
    probe_gub_pieces_free(env.get(), &gub);
    presolve_model_free(env.get(), &pm);
}

// The piece bounds under member bounds: a table of fixings of the piece
// x0 + 2x1 + 3x2 ('<') and of {~x4, x5} ('=').
TEST(ProbePieceBounds, FixingsOfTheMembers) {
    BudgetEnv env;
    GubModel g;
    PresolveModel *pm = build_pm(env.get(), g.mip);
    ASSERT_NE(nullptr, pm);
    ProbeGubPieces gub{};
    ASSERT_EQ(0, collect_pieces(env.get(), pm->num_rows, g.covers, &gub));
    const std::vector<int32_t> sel = all_rows(pm);
    ProbeBuildArgs args = default_args();
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 3, sel.data(), &gub, &ws));

    struct Case {
        const char *what;
        int32_t row;
        std::vector<std::pair<int32_t, double>> fixed;  // column at value
        double wl, wu;                                   // piece column bounds
        double lo, hi;
        int32_t col_lo, col_hi;
    };
    const std::vector<Case> cases{
        {"all free", 3, {}, 0, 3, 0, 3, -2, 2},
        {"x1 fixed true after a false one", 3, {{0, 0}, {1, 1}}, 0, 3, 2, 2, 1, 1},
        {"x2 fixed true, found from the back", 3, {{2, 1}}, 0, 3, 3, 3, 2, 2},
        {"x0 and x2 fixed false", 3, {{0, 0}, {2, 0}}, 0, 3, 0, 2, -2, 1},
        {"all fixed false", 3, {{0, 0}, {1, 0}, {2, 0}}, 0, 3, 0, 0, -2, -2},
        {"all fixed false, no room for 0", 3, {{0, 0}, {1, 0}, {2, 0}}, 1, 3, 1, 0, -1, -1},
        {"no room for 0: the first literal", 3, {}, 0.5, 2.5, 1, 2.5, 0, 2},
        {"'=' all free", 4, {}, -10, 10, 0, 2, 4, 5},
        {"'=' ~x4 fixed true", 4, {{4, 0}}, -10, 10, 0, 0, 4, 4},
        {"'=' x5 fixed false", 4, {{5, 0}}, -10, 10, 0, 0, 4, 4},
        {"'=' every literal false", 4, {{4, 1}, {5, 0}}, -10, 10, -3, -3, -1, -1},
    };
    for (const Case &c : cases) {
        std::vector<double> lb(ws->lb, ws->lb + ws->n_cols_total);
        std::vector<double> ub(ws->ub, ws->ub + ws->n_cols_total);
        for (auto [j, v] : c.fixed) lb[j] = ub[j] = v;
        const int32_t w = ws->n_cols + c.row - ws->n_sel_rows;
        lb[w] = c.wl;
        ub[w] = c.wu;
        std::vector<int32_t> range(4, 99);
        double lo = 0, hi = 0;
        int32_t pos_lo = 0, pos_hi = 0;
        const int32_t at = presolve_probe_piece_bounds(ws, c.row, lb.data(), ub.data(),
                                                       range.data(), &lo, &hi, &pos_lo, &pos_hi,
                                                       nullptr);
        EXPECT_EQ(2 * (c.row - 3), at) << c.what;
        EXPECT_DOUBLE_EQ(c.lo, lo) << c.what;
        EXPECT_DOUBLE_EQ(c.hi, hi) << c.what;
        EXPECT_EQ(c.col_lo, range[at]) << c.what;
        EXPECT_EQ(c.col_hi, range[at + 1]) << c.what;
        EXPECT_EQ(c.col_lo, pos_lo >= 0 ? ws->row_col[pos_lo] : pos_lo) << c.what;
        EXPECT_EQ(c.col_hi, pos_hi >= 0 ? ws->row_col[pos_hi] : pos_hi) << c.what;
    }
    probe_workspace_free(env.get(), &ws);
    probe_gub_pieces_free(env.get(), &gub);
    presolve_model_free(env.get(), &pm);
}

// A piece whose literals are all fixed false in the model: under '<' its
// column sits at the constant, positions -2.
TEST(ProbeWorkspaceBuild, PieceOfFixedFalseLiterals) {
    BudgetEnv env;
    GubModel g;
    g.mip.lb[4] = 1;  // ~x4 fixed false
    g.mip.ub[5] = 0;  // x5 fixed false
    g.mip.sense[2] = '=';
    g.covers[2].sense = '=';
    g.covers[2].cover.sense = {'<'};
    PresolveModel *pm = build_pm(env.get(), g.mip);
    ASSERT_NE(nullptr, pm);
    ProbeGubPieces gub{};
    ASSERT_EQ(0, collect_pieces(env.get(), pm->num_rows, g.covers, &gub));
    const std::vector<int32_t> sel = all_rows(pm);
    ProbeBuildArgs args = default_args();
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 3, sel.data(), &gub, &ws));
    ASSERT_EQ(2, gub.n_pieces);
    EXPECT_EQ(-3.0, ws->lb[8]);
    EXPECT_EQ(-3.0, ws->ub[8]);
    EXPECT_EQ(-2, ws->piece_range[2]);
    EXPECT_EQ(-2, ws->piece_range[3]);
    probe_workspace_free(env.get(), &ws);
    probe_gub_pieces_free(env.get(), &gub);
    presolve_model_free(env.get(), &pm);
}

// A worker copy owns exactly the arrays the search writes: changing and
// freeing it leaves the main workspace as it was.
TEST(ProbeWorkspaceCopy, OwnsWhatTheSearchWrites) {
    BudgetEnv env;
    GubModel g;
    PresolveModel *pm = build_pm(env.get(), g.mip);
    ASSERT_NE(nullptr, pm);
    ProbeGubPieces gub{};
    ASSERT_EQ(0, collect_pieces(env.get(), pm->num_rows, g.covers, &gub));
    const std::vector<int32_t> sel = all_rows(pm);
    ProbeBuildArgs args = default_args();
    args.record_lits = 1;
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 3, sel.data(), &gub, &ws));
    ASSERT_EQ(0, probe_workspace_alloc_lits(env.get(), ws, 4, 100));
    ws->links.col[2] = 0;
    ProbeWorkspace *copy = nullptr;
    ASSERT_EQ(0, probe_workspace_copy(env.get(), ws, 3, 5, 50, &copy));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(1, copy->is_copy);
    EXPECT_EQ(3, copy->worker);

    // Owned: new arrays with the main workspace's values.
    EXPECT_NE(ws->lb, copy->lb);
    EXPECT_NE(ws->ub, copy->ub);
    EXPECT_NE(ws->row_sense, copy->row_sense);
    EXPECT_NE(ws->minact, copy->minact);
    EXPECT_NE(ws->maxact, copy->maxact);
    EXPECT_NE(ws->piece_range, copy->piece_range);
    EXPECT_NE(ws->links.col, copy->links.col);
    EXPECT_NE(ws->links.slope, copy->links.slope);
    EXPECT_NE(ws->links.offset, copy->links.offset);
    EXPECT_NE(ws->fixings.ofs, copy->fixings.ofs);
    EXPECT_NE(ws->fixings.lits, copy->fixings.lits);
    EXPECT_NE(ws->deferred, copy->deferred);
    EXPECT_EQ(50, copy->fixings.cap);
    for (int32_t j = 0; j < ws->n_cols_total; j++) {
        EXPECT_EQ(ws->lb[j], copy->lb[j]);
        EXPECT_EQ(ws->ub[j], copy->ub[j]);
        EXPECT_EQ(ws->links.col[j], copy->links.col[j]);
    }
    for (int32_t i = 0; i < ws->n_sel_rows; i++) {
        EXPECT_EQ(ws->minact[i], copy->minact[i]);
        EXPECT_EQ(ws->maxact[i], copy->maxact[i]);
    }
    for (int32_t i = 0; i < 4; i++) EXPECT_EQ(ws->piece_range[i], copy->piece_range[i]);
    for (int32_t i = 0; i < ws->n_rows_total; i++) EXPECT_EQ(ws->row_sense[i], copy->row_sense[i]);

    // Shared: the same arrays.
    EXPECT_EQ(ws->col_start, copy->col_start);
    EXPECT_EQ(ws->row_col, copy->row_col);
    EXPECT_EQ(ws->row_val, copy->row_val);
    EXPECT_EQ(ws->piece_lit_neg, copy->piece_lit_neg);
    EXPECT_EQ(ws->lb0, copy->lb0);
    EXPECT_EQ(ws->n_down, copy->n_down);
    EXPECT_EQ(ws->n_up, copy->n_up);
    EXPECT_EQ(ws->row_max_range, copy->row_max_range);

    // The search writes into the copy; then the copy goes.
    copy->lb[0] = 1;
    copy->row_sense[2] = '=';
    copy->minact[0] = 5;
    copy->links.col[3] = 1;
    const double main_lb0 = ws->lb[0];
    probe_workspace_free(env.get(), &copy);
    EXPECT_EQ(nullptr, copy);
    EXPECT_EQ(main_lb0, ws->lb[0]);
    EXPECT_EQ('<', ws->row_sense[2]);
    EXPECT_EQ(-1, ws->links.col[3]);
    EXPECT_DOUBLE_EQ(-8.0, ws->minact[0]);
    expect_transpose(ws);

    // A copy of a copy is refused.
    ProbeWorkspace *c1 = nullptr, *c2 = nullptr;
    ASSERT_EQ(0, probe_workspace_copy(env.get(), ws, 1, 0, 0, &c1));
    EXPECT_EQ(ERR_INVALID_ARGUMENT, probe_workspace_copy(env.get(), c1, 2, 0, 0, &c2));
    EXPECT_EQ(nullptr, c2);
    probe_workspace_free(env.get(), &c1);
    probe_workspace_free(env.get(), &ws);
    probe_gub_pieces_free(env.get(), &gub);
    presolve_model_free(env.get(), &pm);
}

// Each allocation of the builder, the construction, the copy and the
// literal records failing in turn: 10001, nothing handed out, the scratch
// of the PresolveModel still zero (ASan reports what leaks).
TEST(ProbeWorkspaceBuild, AllocationFailures) {
    BudgetEnv env;
    GubModel g;
    PresolveModel *pm = build_pm(env.get(), g.mip);
    ASSERT_NE(nullptr, pm);
    const std::vector<int32_t> sel = all_rows(pm);
    ProbeBuildArgs args = default_args();
    args.record_lits = 1;

    bool done = false;
    for (long budget = 0; !done; budget++) {
        ASSERT_LT(budget, 500);
        ProbeGubPieces gub{};
        env.fail_after(budget);
        int rc = collect_pieces(env.get(), pm->num_rows, g.covers, &gub);
        ProbeWorkspace *ws = nullptr, *copy = nullptr;
        if (rc == 0) rc = probe_workspace_build(env.get(), pm, &args, 3, sel.data(), &gub, &ws);
        if (rc == 0) rc = probe_workspace_alloc_lits(env.get(), ws, 3, 10);
        if (rc == 0) rc = probe_workspace_copy(env.get(), ws, 1, 3, 10, &copy);
        env.never_fail();
        if (rc == 0) {
            done = true;
            EXPECT_NE(nullptr, copy);
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << budget;
            EXPECT_EQ(nullptr, copy);
        }
        for (int32_t j = 0; pm->scratch.dim_zero_f64 != nullptr && j < pm->scratch.dim_capacity; j++) {
            ASSERT_EQ(0.0, pm->scratch.dim_zero_f64[j]) << budget;
        }
        probe_workspace_free(env.get(), &copy);
        probe_workspace_free(env.get(), &ws);
        probe_gub_pieces_free(env.get(), &gub);
    }
    presolve_model_free(env.get(), &pm);
}

// SOS lists per column, piece columns without any.
TEST(ProbeWorkspaceBuild, SosListsPerColumn) {
    BudgetEnv env;
    GubModel g;
    PresolveModel *pm = build_pm(env.get(), g.mip);
    ASSERT_NE(nullptr, pm);
    const int32_t types[] = {1, 2};
    const int32_t starts[] = {0, 2, 4};
    const int32_t members[] = {3, 6, 6, 0};
    ASSERT_EQ(0, presolve_add_sos(env.get(), pm, 2, types, starts, members));
    ProbeGubPieces gub{};
    ASSERT_EQ(0, collect_pieces(env.get(), pm->num_rows, g.covers, &gub));
    const std::vector<int32_t> sel = all_rows(pm);
    ProbeBuildArgs args = default_args();
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 3, sel.data(), &gub, &ws));
    ASSERT_NE(nullptr, ws->col_sos_start);
    auto sos_of = [&](int32_t j) {
        return std::vector<int32_t>(ws->col_sos + ws->col_sos_start[j],
                                    ws->col_sos + ws->col_sos_start[j + 1]);
    };
    EXPECT_EQ((std::vector<int32_t>{1}), sos_of(0));
    EXPECT_EQ((std::vector<int32_t>{0}), sos_of(3));
    EXPECT_EQ((std::vector<int32_t>{0, 1}), sos_of(6));
    EXPECT_TRUE(sos_of(1).empty());
    EXPECT_TRUE(sos_of(8).empty());
    ASSERT_EQ(0, probe_workspace_alloc_lits(env.get(), ws, 2, 4));
    ws->deferred[2 + 2 * ws->n_rows_total - 1] = 7;  // the last entry is there
    probe_workspace_free(env.get(), &ws);
    probe_gub_pieces_free(env.get(), &gub);
    presolve_model_free(env.get(), &pm);
}

// The pieces of the extraction over a model: the clique rows x0 + x1 + x2
// <= 1 and x5 + x6 + x7 = 1 give the cliques; two equalities share the
// piece x0 + 2x1 + 3x2 after division, 2x5 + 3x6 + x7 + x8 <= 3 gets the
// '=' piece, x5 + x6 + x7 + 2x8 <= 2 none (all but one entry, equal
// coefficients), and a row that is not selected none.
struct CliqueModel {
    Mip mip{{0, 0, 0, 0, 0, 0, 0, 0, 0, -1},
            {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
            {'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'B', 'C'},
            {'<', '=', '=', '<', '<', '=', '='},
            {1, 7, 1, 2, 3, 1, 7},
            {{0, 0, 1}, {0, 1, 1}, {0, 2, 1},
             {1, 0, 2}, {1, 1, 4}, {1, 2, 6}, {1, 3, 3}, {1, 9, 1},
             {2, 0, 3}, {2, 1, 6}, {2, 2, 9}, {2, 4, -1},
             {3, 5, 1}, {3, 6, 1}, {3, 7, 1}, {3, 8, 2},
             {4, 5, 2}, {4, 6, 3}, {4, 7, 1}, {4, 8, 1},
             {5, 5, 1}, {5, 6, 1}, {5, 7, 1},
             {6, 0, 2}, {6, 1, 4}, {6, 2, 6}, {6, 4, 3}, {6, 9, 1}}};
};

PresolveModel *build_clique_pm(Env *env, const CliqueModel &c) {
    PresolveModel *pm = build_pm(env, c.mip);
    if (pm != nullptr) presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

TEST(ProbeGubPieces, ExtractedFromTheCliqueRows) {
    BudgetEnv env;
    CliqueModel c;
    PresolveModel *pm = build_clique_pm(env.get(), c);
    ASSERT_NE(nullptr, pm);
    // Row 6 is not selected.
    std::vector<int32_t> row_map{0, 1, 2, 3, 4, 5, -1};
    ProbeGubPieces gub{};
    ASSERT_EQ(0, probe_extract_gub_pieces(env.get(), pm, row_map.data(), &gub));
    ASSERT_GE(gub.cliques.num_cliques, 2);
    ASSERT_EQ(2, gub.n_pieces);
    EXPECT_EQ(-1, gub.row_gub[0]);
    EXPECT_EQ(-1, gub.row_gub[3]);
    EXPECT_EQ(-1, gub.row_gub[5]);
    EXPECT_EQ(-1, gub.row_gub[6]);
    ASSERT_GE(gub.row_gub[1], 0);
    ASSERT_GE(gub.row_gub[2], 0);
    ASSERT_GE(gub.row_gub[4], 0);
    auto piece_of = [&](int32_t r) { return gub.ref[gub.ref_start[gub.row_gub[r]]]; };
    EXPECT_EQ(piece_of(1), piece_of(2));
    const int32_t shared = piece_of(1), other = piece_of(4);
    EXPECT_NE(shared, other);
    EXPECT_EQ('<', gub.piece_sense[shared]);
    EXPECT_EQ('=', gub.piece_sense[other]);
    const int64_t s0 = gub.piece_start[shared];
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}),
              std::vector<int32_t>(gub.pool_lit + s0, gub.pool_lit + s0 + 3));
    EXPECT_EQ((std::vector<double>{1, 2, 3}),
              std::vector<double>(gub.pool_val + s0, gub.pool_val + s0 + 3));

    // The workspace of rows 1 .. 5 holds them.
    const std::vector<int32_t> sel{0, 1, 2, 3, 4, 5};
    ProbeBuildArgs args = default_args();
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 6, sel.data(), &gub, &ws));
    EXPECT_EQ(probe_workspace_estimate(pm, 6, sel.data(), &gub), ws->row_start[ws->n_rows_total]);
    EXPECT_EQ(8, ws->n_rows_total);
    expect_transpose(ws);
    probe_workspace_free(env.get(), &ws);
    probe_gub_pieces_free(env.get(), &gub);
    EXPECT_EQ(0, gub.n_pieces);
    EXPECT_EQ(nullptr, gub.cliques.clique_beg);
    presolve_model_free(env.get(), &pm);
}

// Without cliques there are no pieces; and each allocation of the
// extraction failing in turn gives 10001 with nothing handed out.
TEST(ProbeGubPieces, ExtractionWithoutCliquesAndUnderFailures) {
    BudgetEnv env;
    Mip plain{{0, 0, 0}, {1, 1, 1}, {'B', 'B', 'B'}, {'<'}, {2}, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}};
    PresolveModel *pm = build_pm(env.get(), plain);
    ASSERT_NE(nullptr, pm);
    presolve_compute_row_activity(pm, env.get(), 0, nullptr);
    const int32_t row_map[] = {0};
    ProbeGubPieces none{};
    ASSERT_EQ(0, probe_extract_gub_pieces(env.get(), pm, row_map, &none));
    EXPECT_EQ(0, none.n_pieces);
    EXPECT_EQ(0, none.cliques.num_cliques);
    probe_gub_pieces_free(env.get(), &none);
    presolve_model_free(env.get(), &pm);

    CliqueModel c;
    pm = build_clique_pm(env.get(), c);
    ASSERT_NE(nullptr, pm);
    std::vector<int32_t> map{0, 1, 2, 3, 4, 5, 6};
    bool done = false;
    for (long budget = 0; !done; budget++) {
        ASSERT_LT(budget, 500);
        ProbeGubPieces gub{};
        env.fail_after(budget);
        const int rc = probe_extract_gub_pieces(env.get(), pm, map.data(), &gub);
        env.never_fail();
        if (rc == 0) {
            done = true;
            EXPECT_EQ(2, gub.n_pieces);
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << budget;
            EXPECT_EQ(0, gub.n_pieces);
            EXPECT_EQ(nullptr, gub.piece_start);
            EXPECT_EQ(nullptr, gub.cliques.clique_beg);
        }
        for (int32_t j = 0; pm->scratch.dim_zero_f64 != nullptr && j < pm->scratch.dim_capacity; j++) {
            ASSERT_EQ(0.0, pm->scratch.dim_zero_f64[j]) << budget;
        }
        probe_gub_pieces_free(env.get(), &gub);
    }
    presolve_model_free(env.get(), &pm);
}

}  // namespace
