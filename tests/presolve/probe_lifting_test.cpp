// Row lifting by the row-slack records of probing, on hand-filled records
// and clique lists.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/probing/probe_driver.h"
#include "presolve/probing/probe_lifting.h"
#include "presolve/probing/probe_workspace.h"
#include "presolve_test_env.h"
#include "runtime/work.h"

namespace {

using presolve_test::BudgetEnv;

// Rows over columns given sparse; every column binary in [0, 1] unless
// listed in `continuous` (then [0, 3]).
struct Rows {
    int32_t n = 0;
    std::vector<std::vector<std::pair<int32_t, double>>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<int32_t> continuous;
};

PresolveModel *build(Env *env, const Rows &d) {
    PresolveModel *pm = presolve_test::make_model(env, int32_t(d.rows.size()), d.n);
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    for (int32_t j = 0; j < d.n; j++) {
        pm->col_lb[j] = 0.0;
        pm->col_ub[j] = 1.0;
    }
    for (int32_t j : d.continuous) pm->col_ub[j] = 3.0;
    for (size_t i = 0; i < d.rows.size(); i++) {
        pm->row_sense[i] = d.sense[i];
        pm->row_rhs[i] = d.rhs[i];
        for (auto [j, v] : d.rows[i])
            EXPECT_EQ(0, presolve_insert_nonzero(env, pm, int32_t(i), j, v, nullptr));
    }
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

// Row-slack records of one workspace: (probing row, code, slack).
struct Records {
    std::vector<int64_t> head, next;
    std::vector<int32_t> code;
    std::vector<double> val;
    std::vector<int32_t> n_down, n_up;
    ProbeWorkspace ws{};

    Records(int32_t rows, int32_t cols, int32_t count = 5)
        : head(size_t(rows), -1), n_down(size_t(cols), count), n_up(size_t(cols), count) {
        ws.n_sel_rows = rows;
        ws.n_cols = cols;
        ws.n_cols_total = cols;
        ws.impl.record = 1;
        sync();
    }
    void add(int32_t row, int32_t c, double slack) {
        next.push_back(head[size_t(row)]);
        head[size_t(row)] = int64_t(code.size());
        code.push_back(c);
        val.push_back(slack);
        sync();
    }
    void sync() {
        ws.impl.head = head.data();
        ws.impl.next = next.data();
        ws.impl.code = code.data();
        ws.impl.val = val.data();
        ws.impl.count = int64_t(code.size());
        ws.n_down = n_down.data();
        ws.n_up = n_up.data();
    }
};

// Clique lists given by members per clique.
struct Cliques {
    std::vector<char> sense;
    std::vector<int32_t> start{0};
    std::vector<int32_t> member;
    std::vector<int32_t> col_start;
    std::vector<int32_t> col_entry;
    ProbeCliqueLists lists{};

    Cliques(int32_t n, const std::vector<std::vector<int32_t>> &cliques) {
        std::vector<std::vector<int32_t>> per_col(static_cast<size_t>(n));
        for (size_t q = 0; q < cliques.size(); q++) {
            sense.push_back('<');
            for (int32_t m : cliques[q]) {
                member.push_back(m);
                per_col[size_t(m >= 0 ? m : ~m)].push_back(m >= 0 ? int32_t(q) : ~int32_t(q));
            }
            start.push_back(int32_t(member.size()));
        }
        col_start.push_back(0);
        for (auto &c : per_col) {
            col_entry.insert(col_entry.end(), c.begin(), c.end());
            col_start.push_back(int32_t(col_entry.size()));
        }
        lists.extracted = 1;
        PresolveCliques &cl = lists.cliques;
        cl.num_cliques = int32_t(cliques.size());
        cl.num_cols = n;
        cl.clique_beg = start.data();
        cl.clique_ind = member.data();
        cl.clique_sense = sense.data();
        cl.col_clique_beg = col_start.data();
        cl.col_clique_ind = col_entry.data();
    }
};

std::map<int32_t, double> row_entries(const PresolveModel *pm, int32_t r) {
    std::map<int32_t, double> out;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) out[e->column] += e->value;
    return out;
}

class ProbeLifting : public ::testing::Test {
  protected:
    void TearDown() override {
        if (pm != nullptr) presolve_test::expect_linked_form_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
    int lift(Records &rec, std::vector<int32_t> sel, ProbeCliqueLists *lists = nullptr,
             int32_t fill = 2000000000, const ProbeLiftOrbits *orbits = nullptr,
             int32_t n_jobs = 1, ProbeJob *jobs = nullptr) {
        work_counter_init(&counter, 0);
        return presolve_lift_rows_by_implications(env.get(), pm, &rec.ws, sel.data(), n_jobs,
                                                  jobs, lists, orbits, fill, 0, &counter);
    }
    BudgetEnv env;
    PresolveModel *pm = nullptr;
    WorkCounter counter{};
};

// x_k = 1 leaving slack J adds J to the coefficient of x_k; x_k = 0
// leaving slack J takes J off the coefficient and off the right-hand side.
TEST_F(ProbeLifting, SingleLiteralByItsSlack) {
    struct Case {
        const char *name;
        int32_t code;
        double slack;
        double coef_after;
        double rhs_after;
    };
    const Case cases[] = {
        {"up probe: x3 = 1 leaves slack", ~3, 1.5, 2.5, 4.0},
        {"down probe: x3 = 0 leaves slack", 3, 0.5, 0.5, 3.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        presolve_model_free(env.get(), &pm);
        pm = build(env.get(), {4, {{{0, 1.0}, {1, 1.0}, {3, 1.0}}}, {'<'}, {4.0}, {0, 1}});
        ASSERT_NE(pm, nullptr);
        const int32_t changes = pm->counts.coef_changes;
        Records rec(1, 4);
        rec.add(0, c.code, c.slack);
        ASSERT_EQ(0, lift(rec, {0}));
        EXPECT_DOUBLE_EQ(c.coef_after, row_entries(pm, 0)[3]);
        EXPECT_DOUBLE_EQ(c.rhs_after, pm->row_rhs[0]);
        EXPECT_EQ(changes + 1, pm->counts.coef_changes);
        // The activity data follow the lifted row: max = 3 + 3 + coef - rhs.
        EXPECT_NEAR(6.0 + std::max(c.coef_after, 0.0) - c.rhs_after, pm->row_max_gap[0], 1e-12);
    }
}

// Lifting by x_k = 0 with J equal to the coefficient removes the entry and
// lowers the right-hand side by J.
TEST_F(ProbeLifting, CancellingCoefficientRemovesTheEntry) {
    pm = build(env.get(), {4, {{{0, 1.0}, {3, 2.0}}}, {'<'}, {4.0}, {0}});
    ASSERT_NE(pm, nullptr);
    const int32_t changes = pm->counts.coef_changes;
    Records rec(1, 4);
    rec.add(0, 3, 2.0);
    ASSERT_EQ(0, lift(rec, {0}));
    EXPECT_EQ((std::map<int32_t, double>{{0, 1.0}}), row_entries(pm, 0));
    EXPECT_EQ(1, pm->row_len[0]);
    EXPECT_EQ(0, pm->col_len[3]);
    EXPECT_DOUBLE_EQ(2.0, pm->row_rhs[0]);
    EXPECT_EQ(changes + 1, pm->counts.coef_changes);  // the deletion, not also a change
}

// Two records for one literal (here from two workspaces) use the larger
// slack; the literal with the best score wins over the other.
TEST_F(ProbeLifting, LargerSlackOfTwoWorkspaces) {
    pm = build(env.get(), {4, {{{0, 1.0}, {2, 1.0}, {3, 1.0}}}, {'<'}, {4.0}, {0}});
    ASSERT_NE(pm, nullptr);
    Records main_rec(1, 4), job_rec(1, 4);
    main_rec.add(0, ~3, 1.0);
    job_rec.add(0, ~3, 2.0);
    job_rec.add(0, ~2, 0.1);  // x2 = 1 leaves less slack: scores lower
    ProbeJob jobs[2]{};
    jobs[0].ws = &main_rec.ws;
    jobs[1].ws = &job_rec.ws;
    ASSERT_EQ(0, lift(main_rec, {0}, nullptr, 2000000000, nullptr, 2, jobs));
    const auto row = row_entries(pm, 0);
    EXPECT_DOUBLE_EQ(3.0, row.at(3));
    EXPECT_DOUBLE_EQ(1.0, row.at(2));
}

// A clique whose summed score beats the best single literal is lifted as a
// whole: each member with a record by its own amount, the others left
// alone.
TEST_F(ProbeLifting, CliqueOfLiteralsInOneStep) {
    pm = build(env.get(), {5, {{{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}}}, {'<'}, {5.0}, {0}});
    ASSERT_NE(pm, nullptr);
    Records rec(1, 5);
    rec.add(0, ~1, 1.0);  // x1 = 1 leaves slack 1
    rec.add(0, 2, 0.5);   // x2 = 0 leaves slack 0.5
    rec.add(0, ~4, 0.8);  // x4 = 1 (x4 not in the row) leaves slack 0.8
    Cliques cl(5, {{1, ~2, 3}});  // x1 = 1, x2 = 0, x3 = 1: at most one holds
    ASSERT_EQ(0, lift(rec, {0}, &cl.lists, 0));
    const auto row = row_entries(pm, 0);
    EXPECT_DOUBLE_EQ(2.0, row.at(1));
    EXPECT_DOUBLE_EQ(0.5, row.at(2));
    EXPECT_DOUBLE_EQ(1.0, row.at(3));
    EXPECT_EQ(0u, row.count(4));  // fill limit 0
    EXPECT_DOUBLE_EQ(4.5, pm->row_rhs[0]);
}

// With fill limit 0 a literal whose column is not in the row is never
// lifted; with room for fill it is inserted with its slack.
TEST_F(ProbeLifting, FillLimit) {
    for (const int32_t fill : {0, 10}) {
        SCOPED_TRACE(fill);
        presolve_model_free(env.get(), &pm);
        // Column 3 sits in row 1 only, which is not lifted.
        pm = build(env.get(),
                   {4, {{{0, 1.0}, {1, 1.0}}, {{2, 1.0}, {3, 1.0}}}, {'<', '<'}, {4.0, 1.0}, {0, 1}});
        ASSERT_NE(pm, nullptr);
        const int64_t nnz = pm->num_nonzeros;
        Records rec(1, 4);
        rec.add(0, ~3, 1.0);
        ASSERT_EQ(0, lift(rec, {0}, nullptr, fill));
        const auto row = row_entries(pm, 0);
        if (fill == 0) {
            EXPECT_EQ(0u, row.count(3));
            EXPECT_EQ(nnz, pm->num_nonzeros);
        } else {
            EXPECT_DOUBLE_EQ(1.0, row.at(3));
            EXPECT_EQ(nnz + 1, pm->num_nonzeros);
            EXPECT_EQ(2, pm->col_len[3]);
        }
    }
}

// Equality rows, removed rows and rows without records are never touched;
// a record of a removed column lifts nothing.
TEST_F(ProbeLifting, RowsNotLifted) {
    pm = build(env.get(),
               {4,
                {{{0, 1.0}, {3, 1.0}}, {{0, 1.0}, {3, 1.0}}, {{1, 1.0}, {2, 1.0}}},
                {'=', '<', '<'},
                {1.0, 2.0, 2.0},
                {}});
    ASSERT_NE(pm, nullptr);
    pm->col_len[2] = -1;  // removed (its entries stay for this test)
    Records rec(3, 4);
    rec.add(0, ~3, 1.0);
    rec.add(2, ~2, 1.0);
    ASSERT_EQ(0, lift(rec, {0, 1, 2}));
    EXPECT_DOUBLE_EQ(1.0, row_entries(pm, 0)[3]);
    EXPECT_DOUBLE_EQ(1.0, row_entries(pm, 1)[3]);
    EXPECT_DOUBLE_EQ(1.0, row_entries(pm, 2)[2]);
    pm->col_len[2] = 1;
}

// Symmetric columns: a member of a non-trivial orbit is never lifted, and
// a row holding some but not all members of an orbit, or all of them with
// different coefficients, is left unchanged.
TEST_F(ProbeLifting, SymmetricColumnsUntouched) {
    struct Case {
        const char *name;
        std::vector<std::pair<int32_t, double>> row;
        int32_t code;
        bool lifted;
    };
    const Case cases[] = {
        {"orbit member itself", {{0, 1.0}, {1, 1.0}, {4, 1.0}}, ~0, false},
        {"part of the orbit in the row", {{0, 1.0}, {3, 1.0}, {4, 1.0}}, ~3, false},
        {"whole orbit, unequal coefficients", {{0, 1.0}, {1, 2.0}, {3, 1.0}}, ~3, false},
        {"whole orbit, equal coefficients", {{0, 1.0}, {1, 1.0}, {3, 1.0}}, ~3, true},
    };
    const std::vector<int32_t> orbit = {0, 0, 2, 3, 4};  // columns 0 and 1 form an orbit
    const ProbeLiftOrbits orbits{5, orbit.data()};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        presolve_model_free(env.get(), &pm);
        pm = build(env.get(), {5, {c.row}, {'<'}, {4.0}, {}});
        ASSERT_NE(pm, nullptr);
        const auto before = row_entries(pm, 0);
        Records rec(1, 5);
        rec.add(0, c.code, 1.0);
        ASSERT_EQ(0, lift(rec, {0}, nullptr, 2000000000, &orbits));
        auto after = row_entries(pm, 0);
        if (c.lifted) {
            EXPECT_DOUBLE_EQ(before.at(3) + 1.0, after.at(3));
        } else {
            EXPECT_EQ(before, after);
        }
    }
}

// Every allocation of a lifting (working arrays, clique scores, inserted
// nonzeros) failing in turn gives 10001 and leaves a consistent model.
TEST_F(ProbeLifting, AllocationFailureSweep) {
    bool finished = false;
    for (long budget = 0; !finished && budget < 200; budget++) {
        env.never_fail();
        presolve_model_free(env.get(), &pm);
        pm = build(env.get(),
                   {5, {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}, {2, 1.0}}, {{3, 1.0}, {4, 1.0}}},
                    {'<', '<', '<'}, {4.0, 4.0, 1.0}, {0}});
        ASSERT_NE(pm, nullptr);
        // Use up the free nodes so that the inserted nonzeros allocate.
        while (pm->nodes.free_head != nullptr) {
            PresolveNode *e = pm->nodes.free_head;
            pm->nodes.free_head = e->next_in_col;
            pm->nodes.free_count--;
        }
        Records rec(2, 5);
        rec.add(0, ~4, 1.0);
        rec.add(1, ~3, 1.0);
        Cliques cl(5, {{3, 4}});
        env.fail_after(budget);
        const int rc = lift(rec, {0, 1}, &cl.lists);
        env.never_fail();
        if (rc == 0) {
            finished = true;
            EXPECT_DOUBLE_EQ(1.0, row_entries(pm, 1).at(3));
        } else {
            EXPECT_EQ(10001, rc);
        }
        presolve_test::expect_linked_form_consistent(pm);
    }
    EXPECT_TRUE(finished);
}

}  // namespace
