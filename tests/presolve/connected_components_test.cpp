// The search for the independent parts of a working model (rows, SOS sets,
// quadratic constraints and the quadratic objective tie columns together;
// a column in nothing belongs to no part), the early exits of the pass,
// and allocation failures of the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/mip/connected_components.h"
#include "runtime/env_array.h"
#include "small_mip_model.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

// n continuous columns in [0, 1] and the rows given by their entries.
Model columns(int n, int rows, std::vector<Entry> entries) {
    // Each column gets the same plain data, so models built here differ only in which columns
    // share a row. An entry is a (row, column, coefficient) triple: {1, 2, 1} puts x2 into row 1
    // with coefficient 1.
    Model m;
    m.lb.assign(size_t(n), 0.0);
    m.ub.assign(size_t(n), 1.0);
    m.obj.assign(size_t(n), 0.0);
    m.types.assign(size_t(n), 'C');
    m.sense.assign(size_t(rows), '<');
    m.rhs.assign(size_t(rows), 1.0);
    m.entries = std::move(entries);
    return m;
}

// The quadratic objective of the listed pairs (i, j), i != j, coefficient
// 1, and the diagonal entries of the listed columns.
void add_q(Env *env, PresolveModel *pm, const std::vector<std::pair<int, int>> &pairs,
           const std::vector<int> &diag) {
    const int32_t n = pm->num_cols;
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.diag, pm->col_capacity));
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.start, pm->col_capacity + 1));
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.count, pm->col_capacity));
    // Each pair is stored in the lists of both its columns, hence twice the number of pairs. The
    // extra slot keeps the size above zero when only diagonal entries are given.
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.index, int64_t(2 * pairs.size() + 1)));
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.value, int64_t(2 * pairs.size() + 1)));
    std::vector<std::vector<int>> lists(static_cast<size_t>(n));
    for (auto [i, j] : pairs) {
        lists[size_t(i)].push_back(j);
        lists[size_t(j)].push_back(i);
    }
    // p is the next free position in index and value. With 8 columns and the single pair (5, 6),
    // column 5 starts at 0 and holds 6, column 6 starts at 1 and holds 5, and column 7 and the
    // closing start[8] are both 2.
    int32_t p = 0;
    for (int32_t j = 0; j < n; j++) {
        pm->qobj.diag[j] = std::count(diag.begin(), diag.end(), j) > 0 ? 2.0 : 0.0;
        pm->qobj.start[j] = p;
        pm->qobj.count[j] = int32_t(lists[size_t(j)].size());
        for (int i : lists[size_t(j)]) {
            pm->qobj.index[p] = i;
            pm->qobj.value[p++] = 1.0;
        }
        // A column with only a diagonal entry is flagged too, since its count is 0 although it has
        // a quadratic objective term.
        if (pm->qobj.count[j] > 0 || pm->qobj.diag[j] != 0.0) pm->col_flags[j] |= COLFLAG_QOBJ;
    }
    pm->qobj.start[n] = p;
}

// A component as its sorted columns, sorted constraints and weight.
struct Part {
    // Constraint indices run on after the rows: in a model with three rows, a lone SOS set or a
    // lone quadratic constraint is expected as index 3.
    std::vector<int32_t> cols, cons;
    // In the expected parts this is the number of row entries plus SOS members plus quadratic
    // constraint terms. Objective terms add nothing, so a part tied by the objective alone has
    // weight 0.
    int32_t weight;
    bool operator==(const Part &o) const {
        return cols == o.cols && cons == o.cons && weight == o.weight;
    }
};

// Brings the result into one fixed order, so that a comparison does not depend on the order in
// which the search meets parts, columns or constraints. Part k occupies the half-open range from
// start[k] to start[k + 1] in each list.
std::vector<Part> parts_of(const PresolveComponents &c) {
    std::vector<Part> out;
    for (int32_t k = 0; k < c.count; k++) {
        Part p{{c.col_list + c.col_start[k], c.col_list + c.col_start[k + 1]},
               {c.cons_list + c.cons_start[k], c.cons_list + c.cons_start[k + 1]},
               c.weight[k]};
        std::sort(p.cols.begin(), p.cols.end());
        std::sort(p.cons.begin(), p.cons.end());
        out.push_back(p);
    }
    // Comparing the column lists is enough for a unique order, because a column lies in at most
    // one part and two parts can't have equal lists.
    std::sort(out.begin(), out.end(), [](const Part &a, const Part &b) { return a.cols < b.cols; });
    return out;
}

std::string show(const std::vector<Part> &parts) {
    std::string s;
    for (const Part &p : parts) {
        s += "{cols";
        for (int32_t j : p.cols) s += " " + std::to_string(j);
        s += "; cons";
        for (int32_t c : p.cons) s += " " + std::to_string(c);
        s += "; weight " + std::to_string(p.weight) + "} ";
    }
    return s;
}

TEST(ConnectedComponents, PartsFound) {
    struct Case {
        const char *what;
        Model model;
        std::vector<std::pair<int, int>> q_pairs;
        std::vector<int> q_diag;
        std::vector<std::vector<int32_t>> sos;  // members of SOS1 sets
        std::vector<std::vector<int32_t>> qcs;  // columns of x_a * x_b <= 1 (pairs) constraints
        std::vector<Part> parts;
    };
    // Rows 0: x0 + x1, 1: x1 + x2, 2: x3 + x4; x5 in no row.
    const Model chain_and_pair = columns(6, 3, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 2, 1},
                                                {2, 3, 1}, {2, 4, 1}});
    // The weights follow from chain_and_pair, whose rows hold 4 + 2 entries. The SOS set {2, 3, 5}
    // adds 3 members and gives 9; the quadratic constraint adds 2 product terms and gives 8; the
    // objective pair (0, 4) merges the parts but leaves the weight at 6.
    const Case cases[] = {
        {"one part", columns(3, 2, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 2, 1}}), {}, {}, {}, {},
         {{{0, 1, 2}, {0, 1}, 4}}},
        {"two parts, a column in nothing", chain_and_pair, {}, {}, {}, {},
         {{{0, 1, 2}, {0, 1}, 4}, {{3, 4}, {2}, 2}}},
        {"an SOS set joins them", chain_and_pair, {}, {}, {{2, 3, 5}}, {},
         {{{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}, 9}}},
        {"a quadratic objective term joins them", chain_and_pair, {{0, 4}}, {}, {}, {},
         {{{0, 1, 2, 3, 4}, {0, 1, 2}, 6}}},
        {"a quadratic constraint joins them", chain_and_pair, {}, {}, {}, {{2, 5, 5, 3}},
         {{{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}, 8}}},
        {"columns tied by the objective alone", chain_and_pair, {{5, 6}}, {7}, {}, {},
         {{{0, 1, 2}, {0, 1}, 4}, {{3, 4}, {2}, 2}, {{5, 6}, {}, 0}, {{7}, {}, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        Model m = c.model;
        // Cases with a quadratic objective get two more columns, x6 and x7, which are in no row.
        // The last case ties x5 to x6 and gives x7 a diagonal entry; in the case with the pair (0,
        // 4) both stay in nothing and must not show up in a part.
        const int extra = c.q_diag.empty() && c.q_pairs.empty() ? 0 : 2;
        for (int t = 0; t < extra; t++) {
            m.lb.push_back(0);
            m.ub.push_back(1);
            m.obj.push_back(0);
            m.types += "C";
        }
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        if (!c.q_pairs.empty() || !c.q_diag.empty()) add_q(env.get(), pm, c.q_pairs, c.q_diag);
        for (const auto &set : c.sos) {
            // A single set needs two start positions, its beginning and its end: {2, 3, 5} gives
            // starts {0, 3}.
            const int32_t type = 1, starts[2] = {0, int32_t(set.size())};
            ASSERT_EQ(0, presolve_add_sos(env.get(), pm, 1, &type, starts, set.data()));
        }
        for (const auto &qc : c.qcs) {
            // The reserve call has to come first: the terms below go to index qc.count - 1, which
            // is the constraint it has just appended.
            ASSERT_EQ(0, presolve_reserve_qconstrs(env.get(), pm, 1));
            std::vector<int32_t> a, b;
            std::vector<double> v;
            // The list is read two at a time: {2, 5, 5, 3} becomes a = {2, 5} and b = {5, 3}, the
            // products x2 * x5 and x5 * x3. The shared x5 is what links x2 with x3.
            for (size_t t = 0; t + 1 < qc.size(); t += 2) {
                a.push_back(qc[t]);
                b.push_back(qc[t + 1]);
                v.push_back(1.0);
            }
            ASSERT_EQ(0, presolve_qconstr_add_terms(env.get(), pm, pm->qc.count - 1, 0, nullptr,
                                                    nullptr, int32_t(a.size()), a.data(), b.data(),
                                                    v.data()));
        }
        PresolveComponents comps{};
        ASSERT_EQ(0, presolve_find_components(pm, env.get(), &comps));
        const std::vector<Part> got = parts_of(comps);
        EXPECT_TRUE(got == c.parts) << show(got);
        presolve_components_free(env.get(), &comps);
        presolve_model_free(env.get(), &pm);
    }
}

// Removed rows and columns take no part.
TEST(ConnectedComponents, RemovedRowsAndColumnsIgnored) {
    presolve_test::BudgetEnv env;
    PresolveModel *pm = small_mip::build(
        env.get(), columns(4, 2, {{0, 0, 1}, {0, 1, 1}, {1, 2, 1}, {1, 3, 1}}));
    ASSERT_NE(pm, nullptr);
    // Row 0 goes: x0 and x1 are left in nothing.
    for (PresolveNode *e = pm->row_head[0]; e != nullptr; e = e->next_in_row) {
        // The column's length must be lowered before the entry's column is overwritten with -1,
        // since the column is the index used here. The row links stay intact, so the loop can
        // still step on.
        pm->col_len[e->column]--;
        e->column = -1;
    }
    // A length of -1 marks the row as removed, which differs from an empty row of length 0.
    pm->row_len[0] = -1;
    PresolveComponents comps{};
    ASSERT_EQ(0, presolve_find_components(pm, env.get(), &comps));
    const std::vector<Part> want{{{2, 3}, {1}, 2}};
    EXPECT_TRUE(parts_of(comps) == want) << show(parts_of(comps));
    presolve_components_free(env.get(), &comps);
    presolve_model_free(env.get(), &pm);
}

// Parts the search does not follow end the pass before it builds anything.
TEST(ConnectedComponents, PassLeavesModelsWithUnfollowedParts) {
    // The rows form two separate parts, so the model offers something to split and an untouched
    // result comes from the count set by the case.
    const Model m = columns(4, 2, {{0, 0, 1}, {0, 1, 1}, {1, 2, 1}, {1, 3, 1}});
    struct Case {
        const char *what;
        void (*set)(PresolveModel *pm);
    };
    const Case cases[] = {
        {"general constraints", [](PresolveModel *pm) { pm->gencon.count = 1; }},
        {"function constraints", [](PresolveModel *pm) { pm->nl.num_funcs = 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        c.set(pm);
        // Starts at a value the pass should not report, so that the 0 expected below shows that
        // the pass wrote it.
        int32_t fixed = -1;
        EXPECT_EQ(0, presolve_connected_components(pm, env.get(), nullptr, &fixed));
        EXPECT_EQ(0, fixed);
        EXPECT_EQ(2, pm->row_len[0]);
        EXPECT_EQ(2, pm->row_len[1]);
        // The counts were raised without any constraint data behind them. They go back to 0 so
        // that the model is freed in the state in which it was built.
        pm->gencon.count = 0;
        pm->nl.num_funcs = 0;
        presolve_model_free(env.get(), &pm);
    }
}

TEST(ConnectedComponents, AllocationFailures) {
    const Model m = columns(6, 3, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 2, 1}, {2, 3, 1}, {2, 4, 1}});
    small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
        // The set {2, 5} pulls x5 into the part of x0, x1 and x2, while x3 and x4 stay apart. That
        // leaves the two parts expected below.
        const int32_t type = 1, starts[2] = {0, 2}, members[2] = {2, 5};
        int rc = presolve_add_sos(env, pm, 1, &type, starts, members);
        if (rc != 0) return rc;
        PresolveComponents comps{};
        rc = presolve_find_components(pm, env, &comps);
        if (rc == 0) {
            EXPECT_EQ(2, comps.count);
        }
        // The release runs after a failed search as well, so whatever the search leaves in comps
        // must be fit to free. Starting from a zeroed struct gives the pointers it never reached a
        // defined value.
        presolve_components_free(env, &comps);
        return rc;
    });
}

}  // namespace
