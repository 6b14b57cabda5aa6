// The rows of a node relaxation beyond its plain solve: rows left out of
// the relaxation's solves (their slacks recomputed, put back when a node's
// point violates them), the test of a node's cuts in the relaxation, and a
// worker's new relaxation started from the basis a node carries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_loop_support.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/search/node_processing.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/excluded_rows.h"
#include "relaxation_fixture.h"
#include "runtime/work.h"

namespace {

// Solves the node's relaxation with every option off.
void solve_node(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    MipNode *handle = node;
    const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = relaxation};
    ASSERT_EQ(mip_solve_relaxation(&node_lp, work), 0);
}

double row_activity(const std::vector<double> &row, const double *x) {
    double a = 0.0;
    for (size_t j = 0; j < row.size(); j++) a += row[j] * x[j];
    return a;
}

// max x0 + x1 + x2 + x3 over [0, 1] with
//   r0: x0 + x1 <= 1.5   r1: -x2 >= -0.5   r2: x3 = 0.25   r3: x0 + x2 <= 3
// whose relaxation's optimum is 2.25; each of r0, r1 and r2 binds there,
// r3 never does.
class ExcludedRows : public RelaxationTest {
  protected:
    void SetUp() override {
        RelaxationTest::SetUp();
        load(-1, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", rows, senses, rhs);
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        work_counter_init(&work, 1);
    }
    const std::vector<std::vector<double>> rows = {
        {1, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}, {1, 0, 1, 0}};
    const std::string senses = "<>=<";
    const std::vector<double> rhs = {1.5, -0.5, 0.25, 3.0};
    WorkCounter work{};
};

// Each row in turn left out: the relaxation no longer holds it (its optimum
// is that of the model without the row), the slack read for it is its
// slack at the point with the solver's sign (rhs - activity), its
// violation is what the point does to it, and once it is put back the
// relaxation is the whole model again.
TEST_F(ExcludedRows, LeftOutOfTheSolvesWithTheirSlacksRecomputed) {
    struct Case {
        int row;
        double optimum_without;
        double violation;  // of the row at the optimum without it
    };
    const Case cases[] = {{0, 2.75, 0.5}, {1, 2.75, 0.5}, {2, 3.0, 0.75}, {3, 2.25, 0.0}};
    TestNode full(search, model, 0);
    solve_node(&full.node, relaxation, &work);
    ASSERT_EQ(full.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_NEAR(-full.record.lp_objective, 2.25, 1e-9);
    double number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        int32_t excluded = 0;
        ASSERT_EQ(mip_lp_exclude_rows(relaxation, 1, &c.row, &excluded, &work), 0);
        EXPECT_EQ(excluded, 1);
        TestNode node(search, model, number++);
        solve_node(&node.node, relaxation, &work);
        const NodeLpData *lp = node.record.lp_data;
        ASSERT_EQ(lp->status, KSM_OPTIMAL);
        EXPECT_NEAR(-node.record.lp_objective, c.optimum_without, 1e-9);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(lp->slack[i], rhs[i] - row_activity(rows[i], lp->x), 1e-9) << i;
        EXPECT_NEAR(mip_lp_excluded_violation(model, relaxation->lp_model, lp->slack),
                    c.violation, 1e-9);
        // The row stays in the relaxation model, as it was.
        EXPECT_EQ(relaxation->lp_model->data->num_constrs, 4);
        ASSERT_EQ(mip_lp_release_rows(relaxation, &work), 0);
        EXPECT_EQ(mip_lp_excluded_count(relaxation->lp_model), 0);
        TestNode back(search, model, number++);
        solve_node(&back.node, relaxation, &work);
        ASSERT_EQ(back.record.lp_data->status, KSM_OPTIMAL);
        EXPECT_NEAR(-back.record.lp_objective, 2.25, 1e-9);
        EXPECT_EQ(mip_lp_excluded_violation(model, relaxation->lp_model,
                                            back.record.lp_data->slack),
                  0.0);
    }
}

// max x0 + x1 + x2 over binaries with r0: x0 + x1 <= 1.5 and r1: 2 x2 <= 1,
// processed node by node with dynamic rows at depth 1.
class DynamicRows : public RelaxationTest {
  protected:
    void SetUp() override {
        RelaxationTest::SetUp();
        // r0 stated as the host may state it: as given, or as the '>' row
        // -x0 - x1 >= -1.5.  The model is made without rows, so a '>' row
        // added later is held negated though none was there at the load.
        if (r0_as_greater())
            load(-1, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, "BBB", {{-1, -1, 0}, {0, 0, 2}}, "><",
                 {-1.5, 1.0});
        else
            load(-1, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, "BBB", {{1, 1, 0}, {0, 0, 2}}, "<<",
                 {1.5, 1.0});
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        // The quick test in place of propagation, in the environment the
        // search reads (the model's own copy).
        model->env->pv.KEST_PAR_NODEPRE = 0;
        search->header.status = 1;
        work_counter_init(&work, 1);
        worker.thread.search = search;
        worker.work.work = &work;
        worker.phase.dynamic_rows_depth = 1;
    }
    // Processes a node of the given depth whose changes set the bounds of
    // `columns` ('<' upper, '>' lower) to `values`.
    void process(TestNode &node, int32_t depth, std::vector<int32_t> columns,
                 std::vector<char> senses, std::vector<double> values) {
        node.record.depth = depth;
        ASSERT_EQ(mip_node_record_bound_changes(&node.node, nullptr,
                                                static_cast<int32_t>(columns.size()),
                                                columns.data(), values.data(), senses.data(),
                                                &work),
                  0);
        ASSERT_EQ(mip_node_set_lifecycle(env, &node.node, nullptr, NODE_LEVEL_READY), 0);
        ASSERT_EQ(mip_process_node(&node.node, &worker, relaxation), 0);
    }
    int32_t excluded() const { return mip_lp_excluded_count(relaxation->lp_model); }
    virtual bool r0_as_greater() const { return false; }
    void row_left_out_is_put_back();

    WorkCounter work{};
    MipWorker worker;
};

class DynamicRowsGreaterForm : public DynamicRows {
  protected:
    bool r0_as_greater() const override { return true; }
};

// At a fractional node of the dynamic-rows depth, r0 cannot bind on the
// node's bounds (x0 <= 0) and leaves the relaxation; the next node of that
// depth brings it back.  A deeper node elsewhere in the tree (x0 = x1 = 1)
// is infeasible with r0 but not without it: its relaxation point violates
// the row left out, the row comes back and the node is found infeasible
// instead of fractional with a point outside the model.
// Both forms of r0 give the same nodes.
TEST_F(DynamicRows, RowLeftOutIsPutBackWhereTheNodePointViolatesIt) {
    row_left_out_is_put_back();
}
TEST_F(DynamicRowsGreaterForm, RowLeftOutIsPutBackWhereTheNodePointViolatesIt) {
    row_left_out_is_put_back();
}

void DynamicRows::row_left_out_is_put_back() {
    TestNode a(search, model, 1);
    ASSERT_NO_FATAL_FAILURE(process(a, 1, {0}, {'<'}, {0.0}));
    EXPECT_EQ(a.record.state, NODE_FRACTIONAL);
    EXPECT_NEAR(-a.record.lp_objective, 1.5, 1e-9);
    ASSERT_EQ(excluded(), 1);
    EXPECT_EQ(excluded_rows_contains(relaxation->lp_model->data, 0), 1);

    TestNode b(search, model, 2);
    ASSERT_NO_FATAL_FAILURE(process(b, 1, {0}, {'>'}, {1.0}));
    EXPECT_EQ(excluded(), 0);
    EXPECT_EQ(b.record.state, NODE_FRACTIONAL);
    EXPECT_NEAR(-b.record.lp_objective, 2.0, 1e-9);  // x1 = 0.5 under r0

    TestNode again(search, model, 3);
    ASSERT_NO_FATAL_FAILURE(process(again, 1, {0}, {'<'}, {0.0}));
    ASSERT_EQ(excluded(), 1);

    TestNode deep(search, model, 4);
    ASSERT_NO_FATAL_FAILURE(process(deep, 2, {0, 1}, {'>', '>'}, {1.0, 1.0}));
    EXPECT_EQ(deep.record.state, NODE_INFEASIBLE);
    EXPECT_EQ(excluded(), 0);

    // A deeper node whose point keeps to r0 solves without it: x1 <= 0.
    TestNode again2(search, model, 5);
    ASSERT_NO_FATAL_FAILURE(process(again2, 1, {0}, {'<'}, {0.0}));
    ASSERT_EQ(excluded(), 1);
    TestNode keeps(search, model, 6);
    ASSERT_NO_FATAL_FAILURE(process(keeps, 2, {0, 1}, {'>', '<'}, {1.0, 0.0}));
    EXPECT_EQ(keeps.record.state, NODE_FRACTIONAL);
    EXPECT_NEAR(-keeps.record.lp_objective, 1.5, 1e-9);
    EXPECT_EQ(excluded(), 1);
    const double *x = keeps.record.lp_data->x;
    EXPECT_LE(x[0] + x[1], 1.5 + 1e-9);
    // The slack in the row's own form: rhs - activity.
    const double slack = r0_as_greater() ? -1.5 + x[0] + x[1] : 1.5 - x[0] - x[1];
    EXPECT_NEAR(keeps.record.lp_data->slack[0], slack, 1e-9);
}

// max 8x1 + 11x2 + 6x3 + 4x4 s.t. 5x1 + 7x2 + 4x3 + 3x4 <= 14 over [0, 1]:
// the relaxation's optimum 22 at x = (1, 1, 0.5, 0).
class KnapsackRelaxation : public RelaxationTest {
  protected:
    void SetUp() override {
        RelaxationTest::SetUp();
        load(-1, {8, 11, 6, 4}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{5, 7, 4, 3}}, "<", {14});
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        search->header.status = 1;
        work_counter_init(&work, 1);
        worker.thread.search = search;
        worker.work.work = &work;
    }
    WorkCounter work{};
    MipWorker worker;
};

using NodeCutTest = KnapsackRelaxation;

// The cuts a node holds are tried in its relaxation: when they do not move
// the bound the node loses its cut flag and its cuts; when they do, the
// cuts whose rows stay basic go and the binding ones stay.  Either way the
// relaxation gets its rows back and the node its own relaxation result.
TEST_F(NodeCutTest, NodeCutsKeptOnlyWhenTheyMoveTheBound) {
    struct Cut {
        int32_t column;
        double rhs;  // x_column <= rhs
    };
    struct Case {
        const char *name;
        std::vector<Cut> cuts;
        int keeps_flag;
        std::vector<double> kept;  // right-hand sides of the cuts left
    };
    const Case cases[] = {
        // x3 <= 0.25 binds (x4 = 1/3, bound 21.83...).
        {"binding", {{2, 0.25}}, 1, {0.25}},
        // x4 <= 0.5 holds at the node's point already: the bound stays.
        {"loose", {{3, 0.5}}, 0, {}},
        // The bound moves by the first; the second (x4 = 1/3 <= 0.9) stays
        // basic and goes.
        {"mixed", {{2, 0.25}, {3, 0.9}}, 1, {0.25}},
    };
    // The root cut loop raised the bound: the test runs.
    search->root.root_lp_first = -22.0;
    search->root.root_lp_last = -21.0;
    double number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestNode node(search, model, number++);
        solve_node(&node.node, relaxation, &work);
        ASSERT_EQ(node.record.state, NODE_FRACTIONAL);
        ASSERT_EQ(node_deferred_buffer_create(&node.node), 0);
        for (const Cut &cut : c.cuts) {
            const double one = 1.0;
            ASSERT_EQ(add_cut_to_pool(&node.node, 1, &cut.column, &one, '<', cut.rhs, 0, &work),
                      0);
        }
        node.record.cut_flag = 1;
        ASSERT_EQ(mip_node_test_cuts(&node.node, relaxation, &worker, &work), 0);
        EXPECT_EQ(node.record.cut_flag, c.keeps_flag);
        const CutPool &pool = node.record.deferred->cuts;
        ASSERT_EQ(pool.list.count, static_cast<int32_t>(c.kept.size()));
        for (size_t k = 0; k < c.kept.size(); k++)
            EXPECT_EQ(pool.list.cuts[static_cast<int64_t>(k)]->rhs, c.kept[k]);
        EXPECT_EQ(relaxation->lp_model->data->num_constrs, 1);
        ASSERT_EQ(node.record.lp_data->status, KSM_OPTIMAL);
        EXPECT_NEAR(-node.record.lp_objective, 22.0, 1e-9);
        EXPECT_EQ(node.record.state, NODE_FRACTIONAL);
    }
}

// While the root cut loop raised nothing, the node's cuts are not tried.
TEST_F(NodeCutTest, NothingWhileTheRootCutsRaisedNothing) {
    search->root.root_lp_first = -22.0;
    search->root.root_lp_last = -22.0;
    TestNode node(search, model, 1);
    solve_node(&node.node, relaxation, &work);
    ASSERT_EQ(node_deferred_buffer_create(&node.node), 0);
    const int32_t column = 3;
    const double one = 1.0;
    ASSERT_EQ(add_cut_to_pool(&node.node, 1, &column, &one, '<', 0.5, 0, &work), 0);
    node.record.cut_flag = 1;
    const double before = work.work;
    ASSERT_EQ(mip_node_test_cuts(&node.node, relaxation, &worker, &work), 0);
    EXPECT_EQ(node.record.cut_flag, 1);
    EXPECT_EQ(node.record.deferred->cuts.list.count, 1);
    EXPECT_EQ(work.work, before);
}

using WorkerWarmStart = KnapsackRelaxation;

// A worker's new relaxation is solved at once from the basis the node
// carries: from the root's optimal basis (packed, as nodes wait) without
// an iteration; from column statuses whose row part is shorter than the
// relaxation's rows, with the missing row basic, to the same optimum.  The
// node keeps its basis in the form it came with; a node without a basis
// leaves the relaxation unsolved.
TEST_F(WorkerWarmStart, NewRelaxationSolvedFromTheNodesBasis) {
    TestNode root(search, model, 0);
    solve_node(&root.node, relaxation, &work);
    ASSERT_FALSE(root.record.basis.empty());
    ASSERT_EQ(root.record.basis_rows, 1);
    struct Case {
        const char *name;
        std::vector<int32_t> statuses;  // columns, then the stored rows
        int packed;
        double iterations;  // -1: any
    };
    std::vector<int32_t> optimal(root.record.basis.data(), root.record.basis.data() + 5);
    const Case cases[] = {
        {"root basis, packed", optimal, 1, 0.0},
        {"no rows stored", {-2, -2, -1, -1}, 0, -1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestNode node(search, model, 1);
        const int32_t rows = static_cast<int32_t>(c.statuses.size()) - 4;
        ASSERT_EQ(node.record.basis.reserve(model->env, 5), 0);
        for (size_t k = 0; k < c.statuses.size(); k++)
            node.record.basis[static_cast<int64_t>(k)] = c.statuses[k];
        node.record.basis_rows = rows;
        node.record.row_basis = node.record.basis.data() + 4;
        if (c.packed) {
            ASSERT_EQ(mip_node_pack_basis(&node.node), 0);
        }
        NodeRelaxation *fresh = nullptr;
        ASSERT_EQ(worker_relaxation_for_node(&node.node, 0, &fresh, &work), 0);
        ASSERT_NE(fresh, nullptr);
        Model *lp = fresh->lp_model;
        int status = 0;
        EXPECT_EQ(KSMgetintattr(lp, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        double obj = 0.0, iterations = -1.0;
        EXPECT_EQ(KSMgetdblattr(lp, "ObjVal", &obj), 0);
        EXPECT_EQ(KSMgetdblattr(lp, "IterCount", &iterations), 0);
        EXPECT_NEAR(obj, 22.0, 1e-9);
        if (c.iterations >= 0.0) {
            EXPECT_EQ(iterations, c.iterations);
        }
        // A node that waits with a packed basis still has it packed.
        EXPECT_EQ(node.record.packed_basis.empty(), c.packed == 0);
        node_relaxation_free(env, &fresh);
    }
    TestNode bare(search, model, 2);
    NodeRelaxation *fresh = nullptr;
    ASSERT_EQ(worker_relaxation_for_node(&bare.node, 0, &fresh, &work), 0);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(fresh->lp_model, "Status", &status), 0);
    EXPECT_EQ(status, 1);  // loaded, not solved
    node_relaxation_free(env, &fresh);
}

// Through the public interface, with dynamic rows on and off: the models
// reach their known optima at points that satisfy every row, and two runs
// with the same parameters repeat their figures.
class DynamicRowsModels : public QuietEnvTest {
  protected:
    void run(const TestMip &m, int dynamic_rows, MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_DYNAMICROWS", dynamic_rows), 0);
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
};

// F5 with its '<' rows stated as '>' rows of the negated coefficients.  The
// model is created without rows, so the '>' rows added afterwards are held
// negated although no '>' row was there at the load: the row tests of the
// search must read them as '<' rows all the same.
TestMip mip_f5_greater_rows() {
    TestMip m = mip_f5();
    for (TestRow &r : m.rows) {
        if (r.sense != '<') continue;
        for (double &v : r.val) v = -v;
        r.rhs = -r.rhs;
        r.sense = '>';
    }
    return m;
}

TEST_F(DynamicRowsModels, KnownOptimaAndRepeatableRunsOnAndOff) {
    struct Case {
        const char *name;
        TestMip (*make)();
    };
    const Case cases[] = {{"F1", mip_f1},
                          {"F4", mip_f4},
                          {"F5", mip_f5},
                          {"F5 with '>' rows", mip_f5_greater_rows},
                          {"F9", mip_f9}};
    for (const Case &c : cases) {
        const TestMip m = c.make();
        for (int dynamic_rows : {-1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (dynamic_rows == 0 ? ", off" : ", on"));
            MipRunFigures first;
            ASSERT_NO_FATAL_FAILURE(run(m, dynamic_rows, &first));
            EXPECT_EQ(first.status, KSM_OPTIMAL);
            EXPECT_NEAR(first.obj_val, m.expected, 1e-6 * std::max(1.0, std::fabs(m.expected)));
            ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
            MipRunFigures second;
            ASSERT_NO_FATAL_FAILURE(run(m, dynamic_rows, &second));
            expect_same_run(first, second);
        }
    }
}

}  // namespace
