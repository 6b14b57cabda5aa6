// The node-log lines printed for solutions found outside a node's own
// relaxation (a heuristic point through the candidate check, a callback
// point at the merge of a node's deferred buffer), the node line of a
// retired node, and the node line printed only when due: each shows the
// search's figures, with the iterations of the root processing left out
// of It/Node.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_node_line.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// The blank-separated fields of a line.
std::vector<std::string> fields_of(const std::string &row) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < row.size()) {
        while (i < row.size() && row[i] == ' ') i++;
        size_t j = i;
        while (j < row.size() && row[j] != ' ') j++;
        if (j > i) out.push_back(row.substr(i, j - i));
        i = j;
    }
    return out;
}

// The lines of a log, without their newlines.
std::vector<std::string> lines_of(const std::string &log) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        out.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string formatted(double value, int width) {
    char buf[MIP_LOG_FIELD];
    format_objective(buf, value, width);
    return buf;
}

// A search made on a small model (4 columns, the first integer in [0, 3],
// the others binary, objective -1, -2, -3, -4; rows x0 + x1 <= 1,
// x1 + x2 <= 2, x2 + x3 <= 1), its root node queued, with the figures of
// a search past its root: the root relaxation solved in 40 iterations,
// 4 nodes explored in 100 iterations in all.
class SolutionLines : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        mip = std::make_unique<PresolvedMip>(env, 4, 3);
        created = std::make_unique<CreatedSearch>(*mip);
        ASSERT_EQ(created->rc(), 0);
        search = created->get();
        search->root.root_lp_iterations = 30.0;
        search->root.root_lp_iterations_total = 40.0;
        search->nodes.node_lp_iterations[0] = 100.0;
        search->nodes.explored_nodes = 4.0;
        search->log.header_printed = 1;
        capture_model_log(mip->model(), &log);
    }
    void TearDown() override {
        created.reset();
        mip.reset();
        QuietEnvTest::TearDown();
    }
    int check(const double *x, int32_t source, int *status) {
        return check_candidate_solution(search, nullptr, x, 0, source, 1, status,
                                        created->work());
    }
    // Expects the 'H' line of the search's figures with its current
    // incumbent in the model's sense.
    void expect_solution_line(const std::string &row) {
        const std::vector<std::string> f = fields_of(row);
        ASSERT_EQ(f.size(), 8u) << row;
        const double sense = mip->presolved()->data->model_sense;
        EXPECT_EQ(f[0], "H");
        EXPECT_EQ(f[1], "4");
        EXPECT_EQ(std::stod(f[2]), mip_log_open_nodes(search));
        EXPECT_EQ(f[3], formatted(sense * mip_pool_best_obj(search), 12));
        EXPECT_EQ(f[4], formatted(sense * mip_objective_bound(search, 1), 10));
        EXPECT_EQ(f[6], "15.0");  // (100 - 40) / 4
        EXPECT_EQ(f[7].back(), 's');
    }

    std::unique_ptr<PresolvedMip> mip;
    std::unique_ptr<CreatedSearch> created;
    MipSearch *search = nullptr;
    std::string log;
};

// A better heuristic point becomes the incumbent and prints its 'H' line
// from the search's figures; a point no better than the incumbent prints
// nothing.
TEST_F(SolutionLines, AHeuristicIncumbentPrintsTheSearchFigures) {
    const double x[4] = {0.0, 1.0, 0.0, 0.0};  // objective -2
    int status = 0;
    ASSERT_EQ(check(x, SOL_SRC_RINS, &status), 0);
    ASSERT_EQ(status, CANDIDATE_ACCEPTED);
    EXPECT_EQ(mip_pool_best_obj(search), -2.0);
    const std::vector<std::string> lines = lines_of(log);
    ASSERT_EQ(lines.size(), 1u) << log;
    expect_solution_line(lines[0]);
    EXPECT_EQ(fields_of(lines[0])[3], "-2.0000000");

    log.clear();
    const double worse[4] = {1.0, 0.0, 0.0, 0.0};  // objective -1
    ASSERT_EQ(check(worse, SOL_SRC_RINS, &status), 0);
    EXPECT_EQ(log, "");
}

// In a maximization the line shows the user's sign.
TEST_F(SolutionLines, TheLineShowsTheModelsSense) {
    mip->presolved()->data->model_sense = -1;
    const double x[4] = {0.0, 1.0, 0.0, 0.0};
    int status = 0;
    ASSERT_EQ(check(x, SOL_SRC_RINS, &status), 0);
    ASSERT_EQ(status, CANDIDATE_ACCEPTED);
    const std::vector<std::string> lines = lines_of(log);
    ASSERT_EQ(lines.size(), 1u) << log;
    expect_solution_line(lines[0]);
    EXPECT_EQ(fields_of(lines[0])[3], "2.0000000");
    mip->presolved()->data->model_sense = 1;
}

// The node's own relaxation point prints no 'H' line (its node line is
// the '*' line); before the root relaxation is solved and the table has
// begun, a heuristic incumbent is the short message.
TEST_F(SolutionLines, TheNodesOwnPointAndAPointBeforeTheRoot) {
    const double x[4] = {0.0, 1.0, 0.0, 0.0};
    int status = 0;
    ASSERT_EQ(check(x, SOL_SRC_LP, &status), 0);
    ASSERT_EQ(status, CANDIDATE_ACCEPTED);
    EXPECT_EQ(log, "");

    search->log.header_printed = 0;
    search->root.root_lp_iterations = -1.0;
    const double better[4] = {0.0, 0.0, 0.0, 1.0};  // objective -4
    ASSERT_EQ(check(better, SOL_SRC_RINS, &status), 0);
    ASSERT_EQ(status, CANDIDATE_ACCEPTED);
    EXPECT_EQ(log, "Found heuristic solution: objective -4.0000000\n");
}

// The node line of a retired node leaves the root's iterations out of
// It/Node, as the solution lines do; before the root node joins the total
// the column does not go negative.
TEST_F(SolutionLines, TheNodeLineLeavesTheRootIterationsOut) {
    MipNode *node = search->root.root_node;
    ASSERT_NE(node, nullptr);
    search->restarts.nodes_at_requested_restart = 4.0;  // the root's line is printed
    mip_print_node_line(node, created->work());
    std::vector<std::string> f = fields_of(lines_of(log).back());
    ASSERT_GE(f.size(), 3u) << log;
    EXPECT_EQ(f[f.size() - 2], "15.0") << log;

    log.clear();
    search->nodes.node_lp_iterations[0] = 20.0;
    mip_print_solution_line(search, 1, created->work());
    f = fields_of(lines_of(log).back());
    ASSERT_GE(f.size(), 3u) << log;
    EXPECT_EQ(f[f.size() - 2], "0.0") << log;
}

// The node line printed only when due: nothing while the display interval
// has not passed since the last line, the line once the next one is
// forced.
TEST_F(SolutionLines, TheNodeLineIfDueWaitsForTheInterval) {
    MipNode *node = search->root.root_node;
    ASSERT_NE(node, nullptr);
    search->restarts.nodes_at_requested_restart = 4.0;
    search->log.last_log_time = 1e9;
    search->log.force_next_line = 0;
    mip_print_node_line_if_due(node, created->work());
    EXPECT_EQ(log, "");
    search->log.force_next_line = 1;
    mip_print_node_line_if_due(node, created->work());
    EXPECT_EQ(lines_of(log).size(), 1u) << log;
    EXPECT_EQ(search->log.force_next_line, 0);
}

// Without an incumbent there is nothing to report, before the table as
// after it.
TEST_F(SolutionLines, NoIncumbentNoSolutionLine) {
    ASSERT_GE(mip_pool_best_obj(search), 1e100);
    mip_report_heuristic_solution(search, created->work());
    search->log.header_printed = 0;
    search->root.root_lp_iterations = -1.0;
    mip_report_heuristic_solution(search, created->work());
    EXPECT_EQ(log, "");
}

// A callback point at the merge of a node's deferred buffer: min x0 + x1
// + x2 over integers in [0, 20], x2 fixed at 2, 3 x0 + 5 x1 >= 19 and
// 5 x0 + 3 x1 >= 19, presolved, with a search on the presolved model
// past its root as above.
class MergeLines : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        const double obj[3] = {1, 1, 1};
        const double lb[3] = {0, 0, 2};
        const double ub[3] = {20, 20, 2};
        const char types[3] = {'I', 'I', 'I'};
        ASSERT_EQ(KSMnewmodel(env, &model, "merge", 3, obj, lb, ub, types, nullptr), 0);
        const int ind[2] = {0, 1};
        const double a[2] = {3, 5}, b[2] = {5, 3};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, a, '>', 19, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, ind, b, '>', 19, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        int status = 0;
        ASSERT_EQ(presolve_run(model, 0, nullptr, nullptr, &status), 0);
        ASSERT_NE(model->presolve_link.presolved, nullptr);
        builder = std::make_unique<SearchBuilder>(model->env);
        builder->model(model->presolve_link.presolved).explored(4.0).iterations(100.0, 0, 0);
        s = builder->get();
        s->header.presolve_link = model->presolve_link.log;
        ASSERT_EQ(solution_pool_create_for_search(s), 0);
        s->root.root_lp_iterations = 30.0;
        s->root.root_lp_iterations_total = 40.0;
        s->log.header_printed = 1;
        hand = std::make_unique<HandNode>(model->env, s, 1.0, true);
        capture_model_log(model, &log);
    }
    void TearDown() override {
        hand.reset();
        if (s != nullptr) s->header.presolve_link = nullptr;  // the user model owns the log
        builder.reset();
        QuietEnvTest::TearDown();
    }
    std::unique_ptr<SearchBuilder> builder;
    std::unique_ptr<HandNode> hand;
    MipSearch *s = nullptr;
    std::string log;
    WorkCounter work{};
};

// The stored point prints the 'H' line of the search's figures.
TEST_F(MergeLines, AStoredCallbackPointPrintsTheSearchFigures) {
    // An incumbent of objective 12 that the point (objective 10) beats.
    const Model *pre = model->presolve_link.presolved;
    PoolModelView view{};
    view.col_count = pre->data->num_vars;
    view.col_types = pre->data->lin.vtype;
    const std::vector<double> incumbent(size_t(view.col_count), 5.0);
    int stored = 0;
    const PoolOffer offer{.x = incumbent.data(), .obj = 12.0, .source = 0};
    ASSERT_EQ(solution_pool_insert(model->env, s->parts.solution_pool, &view, nullptr, &offer,
                                   &stored, &work),
              0);
    ASSERT_EQ(stored, 1);
    NodeDeferredBuffer *buffer = hand->buffer();
    ASSERT_EQ(buffer->cb_points.grow(model->env, 1), 0);
    buffer->cb_points[0] = env_calloc_n<double>(model->env, 3);
    ASSERT_NE(buffer->cb_points[0], nullptr);
    const double point[3] = {4, 4, 2};
    for (int j = 0; j < 3; j++) buffer->cb_points[0][j] = point[j];
    buffer->cb_count = 1;
    ASSERT_EQ(apply_callback_solutions(hand->get(), &work), 0);
    EXPECT_EQ(buffer->cb_count, 0);
    ASSERT_NE(model->mip_result, nullptr);
    EXPECT_EQ(model->mip_result->store_count, 1);

    const std::vector<std::string> lines = lines_of(log);
    ASSERT_EQ(lines.size(), 1u) << log;
    const std::vector<std::string> f = fields_of(lines[0]);
    ASSERT_GE(f.size(), 7u) << log;
    EXPECT_EQ(f[0], "H");
    EXPECT_EQ(f[1], "4");
    EXPECT_EQ(std::stod(f[2]), mip_log_open_nodes(s));
    // The incumbent column is the search's.
    ASSERT_EQ(f.size(), 8u) << log;
    EXPECT_EQ(f[3], formatted(mip_pool_best_obj(s), 12));
    char bound[MIP_LOG_FIELD];
    mip_log_format_bound(bound, 1, mip_objective_bound(s, 1));
    EXPECT_EQ(f[4], bound);
    EXPECT_EQ(f[6], "15.0");  // (100 - 40) / 4
}

}  // namespace
