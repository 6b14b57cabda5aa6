// Restarts of a kept MIP search: a restart asked for between two optimize
// calls drops the tree, presolves what the search knows and searches
// again from a new root, keeping the incumbent and reaching the same
// optimum; the objective row of the restart model, with the objective's
// constant, keeps every improving point.  The test by a sub-model of what
// the search knows, run on a search stopped in its tree, keeps the
// optimum whatever it answers, and a sub-model that presolve proves
// infeasible ends the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip_answer_check.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

class MipRestart : public QuietEnvTest {
  protected:
    void build(const TestMip &m) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
        // The knapsacks here must reach the search: presolve would solve a
        // model left with one row outright.
        ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_SOLREDUCTION", 0), 0);
    }
    KSMenv *model_env() { return KSMgetenv(model); }
    void expect_optimum(const TestMip &m) {
        EXPECT_EQ(status(), KSM_OPTIMAL);
        const double want = m.expected;
        EXPECT_NEAR(objval(), want, 1e-6 * std::max(1.0, std::fabs(want)));
        double bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        const double slack = 1e-6 * std::max(1.0, std::fabs(want));
        if (m.sense == 1)
            EXPECT_LE(bound, objval() + slack);
        else
            EXPECT_GE(bound, objval() - slack);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
    }
    std::string log;
};

struct ForcedCase {
    const char *name;
    int presolve;
    int sense;
    const char *line;
};

// A search stopped by its node limit and resumed with a restart asked for
// restarts with the line of its presolve setting, prints one root
// relaxation line in all, and ends at the optimum, as a search that never
// restarts does.
TEST_F(MipRestart, RestartAskedBetweenTwoOptimizeCallsKeepsTheOptimum) {
    const ForcedCase cases[] = {
        {"presolve on, minimised", -1, 1, "Restarting search with another presolve...\n\n"},
        {"presolve on, maximised", -1, -1, "Restarting search with another presolve...\n\n"},
        {"presolve off", 0, 1, "Restarting search from root node...\n\n"},
    };
    for (const ForcedCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TestMip m = generated_knapsack(30, c.sense);
        ASSERT_NO_FATAL_FAILURE(build(m));
        ASSERT_EQ(KSMsetintparam(model_env(), "Presolve", c.presolve), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
        // Few nodes: the search of several workers closes this tree in
        // fewer nodes than the single worker does.
        ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 10), 0);
        // The local improvement of the incumbent settles this knapsack at
        // the root: the heuristics stay off to keep a tree.
        ASSERT_EQ(KSMsetdblparam(model_env(), "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        // The case needs a tree larger than the limit.
        ASSERT_EQ(status(), KSM_NODE_LIMIT);
        int solutions = 0;
        ASSERT_EQ(KSMgetintattr(model, "SolCount", &solutions), 0);
        double before = 0.0;
        if (solutions > 0) before = objval();

        ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 1e100), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_TRIGGERRESTART", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(count_of(log, c.line), 1u) << log;
        // A forced restart announces itself with its own line only.
        EXPECT_EQ(count_of(log, "Performing another presolve..."), 0u) << log;
        EXPECT_EQ(count_of(log, "Root relaxation:"), 1u) << log;
        ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
        // The incumbent of the first call was kept: the optimum is no worse.
        if (solutions > 0) {
            if (m.sense == 1)
                EXPECT_LE(objval(), before + 1e-9);
            else
                EXPECT_GE(objval(), before - 1e-9);
        }
        // The request was consumed.
        int trigger = -1;
        ASSERT_EQ(KSMgetintparam(model_env(), "KEST_PAR_TRIGGERRESTART", &trigger), 0);
        EXPECT_EQ(trigger, 0);
    }
}

// Restarting after the first solution, with the objective row in the
// restart model, finds the optimum of a maximised knapsack whose
// objective has a constant: the row must not cut off the improving
// points, and the result equals that of a run without the row.
TEST_F(MipRestart, ObjectiveRowWithConstantKeepsTheImprovingPoints) {
    const double constant = 1000.0;
    const int objcuts[] = {1, 0};
    for (int objcut : objcuts) {
        SCOPED_TRACE(objcut != 0 ? "objective row" : "no objective row");
        TestMip m = generated_knapsack(30, -1);
        m.constant = constant;
        m.expected += constant;
        ASSERT_NO_FATAL_FAILURE(build(m));
        ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_OBJCUT", objcut), 0);
        // The first solution must come from the search, which the second
        // call then restarts: the heuristics before presolve stay off.
        ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_PREPREHEUR", 0), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "SolutionLimit", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_SOLUTION_LIMIT);
        // The case needs a first solution below the optimum.
        ASSERT_LT(objval(), m.expected - 0.5);

        ASSERT_EQ(KSMsetintparam(model_env(), "SolutionLimit", 2000000000), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_TRIGGERRESTART", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(count_of(log, "Restarting search with another presolve...\n"), 1u) << log;
        ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
    }
}

// The kept search of the model's last optimize call: the root search and
// the innermost search of its chain.
MipSearch *kept_root(KSMmodel *model) {
    Model *presolved = model->presolve_link.presolved;
    return presolved != nullptr ? presolved->mip_search : nullptr;
}
MipSearch *kept_active(KSMmodel *model) {
    MipSearch *root = kept_root(model);
    if (root == nullptr) return nullptr;
    return root->links.active != nullptr ? root->links.active : root;
}

// A counter well past the start, so that the share of the work done so far
// that the test's sub-model solve gets is ample.
WorkCounter counter_at(double work) {
    WorkCounter counter;
    work_counter_init(&counter, 0);
    counter.work = work;
    return counter;
}

struct SubmodelCase {
    const char *name;
    const char *file;  // a model of the MIPLIB folder, or null for a knapsack
    int sense;         // of the knapsack
    int items;
};

// The sub-model test on a search stopped in its tree, asked as the node
// loop asks it (and followed by the restart it may ask for), leaves a
// search that resumes to the optimum with a feasible point, whatever the
// test answered: restart, settle the search, hand cuts over or go on.  A
// knapsack's sub-model loses most of its columns in presolve once an
// incumbent exists (a restart); stein27's keeps them, so that the test
// solves it as a small MIP.
TEST_F(MipRestart, SubmodelTestKeepsTheOptimum) {
    const SubmodelCase cases[] = {
        {"knapsack, minimised", nullptr, 1, 30},
        {"knapsack, maximised", nullptr, -1, 30},
        {"stein27", "stein27", 0, 0},
    };
    for (const SubmodelCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip m;
        double optimum = 0.0;
        if (c.file == nullptr) {
            m = generated_knapsack(c.items, c.sense);
            optimum = m.expected;
            ASSERT_NO_FATAL_FAILURE(build(m));
        } else {
            optimum = miplib_optimum(miplib_folder(), c.file);
            if (std::isnan(optimum)) GTEST_SKIP() << "no " << c.file << " in " << miplib_folder();
            KSMfreemodel(model);
            model = nullptr;
            const std::string file = (miplib_folder() / (std::string(c.file) + ".mps.gz")).string();
            ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        }
        // Without cuts the tree outgrows the limit; the test, which solves
        // its sub-model only under automatic cuts, follows the parameters
        // as they are when it runs.
        ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
        ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 40), 0);
        ASSERT_EQ(KSMsetdblparam(model_env(), "KEST_PAR_MIPLIM", 1e99), 0);
        // The local improvement of the incumbent settles the knapsacks at
        // the root: the heuristics stay off to keep a tree.
        if (c.file == nullptr) {
            ASSERT_EQ(KSMsetdblparam(model_env(), "Heuristics", 0.0), 0);
        } else {
            // The symmetry of stein27's nodes, detected afresh at each,
            // settles it within the limit: its tree keeps to the orbits of
            // the root's group.
            ASSERT_EQ(KSMsetintparam(model_env(), "Symmetry", 1), 0);
        }
        ASSERT_EQ(KSMoptimize(model), 0);
        // The case needs a tree larger than the limit.
        ASSERT_EQ(status(), KSM_NODE_LIMIT);
        MipSearch *root = kept_root(model);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", -1), 0);
        // The search goes on as a resumed one would.
        ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 1e100), 0);
        root->header.status = 1;
        WorkCounter work = counter_at(1e10);
        // The node loop asks the test between nodes; the solve of the
        // sub-model comes on a later test than the first.
        for (int k = 0; k < 3 && root->header.status == 1 && mip_open_nodes(root) > 0.0; k++) {
            MipSearch *active = kept_active(model);
            const int answer = restart_test_by_submodel(active, &work);
            EXPECT_GE(answer, 0);
            EXPECT_LE(answer, 2);
            if (answer > 0) {
                ASSERT_EQ(restart_search(active, nullptr, &work), 0);
            }
        }
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        const double tol = 1e-6 * std::max(1.0, std::fabs(optimum));
        EXPECT_NEAR(objval(), optimum, tol);
        double bound = 0.0;
        int sense = 1;
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
        if (sense == 1)
            EXPECT_LE(bound, objval() + tol);
        else
            EXPECT_GE(bound, objval() - tol);
        if (c.file == nullptr)
            ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
        else
            ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
    }
}

// sum 2 x_j = odd over integers in [0, 3]: no integer point, while every
// relaxation has one, so that a search without presolve and cuts branches
// on and on.
TestMip odd_parity_mip(int columns, double rhs) {
    TestMip m;
    TestRow row;
    row.sense = '<';
    row.rhs = rhs;
    for (int j = 0; j < columns; j++) {
        m.obj.push_back(1.0 + j % 3);
        m.lb.push_back(0.0);
        m.ub.push_back(3.0);
        m.types.push_back('I');
        row.ind.push_back(j);
        row.val.push_back(2.0);
    }
    m.rows.push_back(row);
    row.sense = '>';
    m.rows.push_back(row);
    return m;
}

// A search run without presolve stops in its tree; the sub-model test,
// with presolve on, finds the model of what the search knows infeasible:
// every open node goes and the queue's bound becomes infinite, and the
// resumed search ends at once, infeasible, as its termination test finds.
TEST_F(MipRestart, SubmodelFoundInfeasibleEmptiesTheTree) {
    const TestMip m = odd_parity_mip(10, 11.0);
    ASSERT_NO_FATAL_FAILURE(build(m));
    ASSERT_EQ(KSMsetintparam(model_env(), "Presolve", 0), 0);
    ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
    ASSERT_EQ(KSMsetdblparam(model_env(), "Heuristics", 0.0), 0);
    ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 20), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    // The case needs a search that has not proved it by itself.
    ASSERT_EQ(status(), KSM_NODE_LIMIT);
    MipSearch *root = kept_root(model);
    ASSERT_NE(root, nullptr);
    ASSERT_GT(mip_open_nodes(root), 0.0);
    double nodes_before = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &nodes_before), 0);

    // The sub-model's presolve follows the environment as it is now.
    ASSERT_EQ(KSMsetintparam(model_env(), "Presolve", -1), 0);
    WorkCounter work = counter_at(1e10);
    EXPECT_EQ(restart_test_by_submodel(kept_active(model), &work), 0);
    EXPECT_EQ(mip_open_nodes(root), 0.0);
    EXPECT_GE(mip_objective_bound(root, 0), 1e100);

    ASSERT_EQ(KSMsetintparam(model_env(), "Presolve", 0), 0);
    ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 1e100), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(status(), KSM_INFEASIBLE);
    double nodes_after = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &nodes_after), 0);
    EXPECT_EQ(nodes_after, nodes_before) << "no node is left to explore";
}

struct RequestedCase {
    const char *name;
    int sense;
    double node_limit;  // of the first call: 0 stops at the root
    bool announced;     // the presolve line and the summary are printed
};

// A restart the search asks for by itself, run on a search stopped by its
// node limit: at the root, after a presolve that changed the model (a
// fixed column goes), the restart announces its presolve once and prints
// the presolved summary; in the tree it presolves quietly.  The resumed
// search reaches the optimum either way.
TEST_F(MipRestart, RequestedRestartLogsItsPresolveOnlyAtTheRoot) {
    const RequestedCase cases[] = {
        {"root, minimised", 1, 0, true},
        {"root, maximised", -1, 0, true},
        {"tree, minimised", 1, 40, false},
        {"tree, maximised", -1, 40, false},
    };
    for (const RequestedCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip m = generated_knapsack(30, c.sense);
        // A fixed column outside every row: presolve removes it.
        m.obj.push_back(0.0);
        m.lb.push_back(1.0);
        m.ub.push_back(1.0);
        m.types.push_back('I');
        ASSERT_NO_FATAL_FAILURE(build(m));
        ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
        ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", c.node_limit), 0);
        ASSERT_EQ(KSMsetdblparam(model_env(), "KEST_PAR_MIPLIM", 1e99), 0);
        // The local improvement of the incumbent settles this knapsack at
        // the root: the heuristics stay off to keep a search open.
        ASSERT_EQ(KSMsetdblparam(model_env(), "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        // The case needs a search left open where the case stops it.
        ASSERT_EQ(status(), KSM_NODE_LIMIT);
        MipSearch *root = kept_root(model);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->nodes.tree_nodes > 0.0, !c.announced);
        ASSERT_NE(root->header.presolve_link, nullptr);
        ASSERT_NE(root->header.presolve_link->model_changed, 0);

        ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 1e100), 0);
        root->header.status = 1;
        MipSearch *active = kept_active(model);
        active->restarts.restart_level = 1;
        root->restarts.restart_level = 1;
        log.clear();
        WorkCounter work = counter_at(1e10);
        ASSERT_EQ(restart_search(active, nullptr, &work), 0);
        const size_t want = c.announced ? 1u : 0u;
        EXPECT_EQ(count_of(log, "Performing another presolve...\n"), want) << log;
        EXPECT_EQ(count_of(log, "Presolved:"), want) << log;
        EXPECT_EQ(count_of(log, "Restarting search"), 0u) << log;

        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
    }
}

// Each restart's presolve is counted for the presolve of the next one: a
// presolve that changed the model adds a restart with reductions and
// starts the count of those without afresh.  Each search left behind
// records the gap between its restart's bound and its root bound, added
// up along the chain.  The presolves that read the counts (their gates
// open after a restart with reductions) leave the optimum where it is.
TEST_F(MipRestart, RestartsRecordTheirPresolvesAndTheGapTheirRootsLeft) {
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        const TestMip m = generated_knapsack(30, sense);
        ASSERT_NO_FATAL_FAILURE(build(m));
        ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "SolutionLimit", 1), 0);
        ASSERT_EQ(KSMsetdblparam(model_env(), "KEST_PAR_MIPLIM", 1e99), 0);
        ASSERT_EQ(KSMsetdblparam(model_env(), "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_SOLUTION_LIMIT);
        MipSearch *root = kept_root(model);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(KSMsetintparam(model_env(), "SolutionLimit", 2000000000), 0);
        root->header.status = 1;
        WorkCounter work = counter_at(1e10);
        int32_t found = 0;
        int32_t since = 0;
        int counted = 0;
        for (int k = 0; k < 3 && root->header.status == 1 && mip_open_nodes(root) > 0.0; k++) {
            MipSearch *active = kept_active(model);
            active->restarts.restart_level = 1;
            root->restarts.restart_level = 1;
            ASSERT_EQ(restart_search(active, nullptr, &work), 0);
            MipSearch *now = kept_active(model);
            if (now == active) break;  // settled by the restart's presolve
            // The search left records what its root left to the tree, added
            // to what its parent's left: the restarted roots judge their
            // own gain by it.
            const MipSearch *parent = active->links.parent;
            const double parent_gap = parent != nullptr ? parent->root.gap_closed : 0.0;
            const double left = active->restarts.rules.restart_at_bound - active->root.root_bound;
            EXPECT_GE(left, 0.0);
            EXPECT_NEAR(active->root.gap_closed, parent_gap + left,
                        1e-9 * (1.0 + std::fabs(parent_gap + left)));
            ASSERT_NE(now->header.presolve_link, nullptr);
            if (now->header.presolve_link->model_changed != 0) {
                found += 1;
                since = 0;
            } else {
                since += 1;
            }
            counted++;
            MipPresolveView view;
            mip_presolve_view(now, &view);
            EXPECT_EQ(view.restarts_found, found);
            EXPECT_EQ(view.restarts_since, since);
            EXPECT_LE(view.restarts_stopped, view.restarts_since);
        }
        // The case needs restarts with and without reductions: with the
        // first incumbent the first restart's presolve fixes columns.
        EXPECT_GT(found, 0);
        EXPECT_GT(counted, found);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
    }
}

// A restart asked for between two optimize calls that runs into the work
// limit, wherever the limit falls (before, inside or after the presolve of
// the restart model), leaves a search that a third call, without the
// limit, resumes to the optimum: no open node is lost to the stop.
TEST_F(MipRestart, RestartStoppedByTheWorkLimitResumesToTheOptimum) {
    const TestMip m = generated_knapsack(30, 1);
    // The work of the restarted call without a limit; the limits below
    // fall in it, densest near its start, where the restart runs.
    ASSERT_NO_FATAL_FAILURE(build(m));
    ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
    ASSERT_EQ(KSMsetintparam(model_env(), "SolutionLimit", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_SOLUTION_LIMIT);
    ASSERT_EQ(KSMsetintparam(model_env(), "SolutionLimit", 2000000000), 0);
    ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_TRIGGERRESTART", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
    double whole = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "Work", &whole), 0);
    const int steps = 40;
    for (int k = 1; k <= steps; k++) {
        const double share = static_cast<double>(k) / steps;
        const double limit = whole * share * share;
        SCOPED_TRACE(share);
        ASSERT_NO_FATAL_FAILURE(build(m));
        ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "SolutionLimit", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_SOLUTION_LIMIT);
        // The case needs a first solution below the optimum.
        ASSERT_GT(objval(), m.expected + 0.5);
        ASSERT_EQ(KSMsetintparam(model_env(), "SolutionLimit", 2000000000), 0);
        ASSERT_EQ(KSMsetdblparam(model_env(), "WorkLimit", limit), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_TRIGGERRESTART", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(KSMsetdblparam(model_env(), "WorkLimit", 1e100), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
    }
}

}  // namespace
