// The final block of a MIP run's log from hand-filled results: the node,
// thread and solution lines, the status line, the best objective line, the
// pool bound line, and when nothing is printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/search_builder.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution.h"
#include "optimize/mip_path.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/threads.h"

namespace {

// Appends each message instead of replacing the last one, so a test reads everything logged since
// its last log.clear() as one string.
void collect_log(const char *message, void *data) {
    *static_cast<std::string *>(data) += message;
}

// min x + 2y over x, y in [0, 10]; X = (3, 2) has objective 7.
class MipFinalLogTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        const double obj[2] = {1.0, 2.0}, lb[2] = {0.0, 0.0}, ub[2] = {10.0, 10.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "m", 2, obj, lb, ub, "II", nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {1.0, 1.0};
        // The row is x + y <= 8, which the point (3, 2) meets with 5. No test here calls
        // KSMoptimize; the results are filled in by hand.
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 8.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &log), 0);
    }
    // The presolved model and the pool record are members of the fixture, not heap objects of the
    // model or the search. Both links are cut first, so that neither deleting the search nor
    // KSMfreemodel can reach them. The environment goes last, after the model made from it.
    void TearDown() override {
        if (model != nullptr) model->presolve_link.presolved = nullptr;
        if (search != nullptr) search->get()->parts.solution_pool = nullptr;
        delete search;
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // A result of the given status with 12 nodes, 345 iterations, three
    // threads, X = (3, 2) when sol_count > 0, objective 7 and bound 6.5.
    MipResult *result(int status, int sol_count) {
        // The record is read from the model only after this call has put it there. Until a test
        // calls result(), the model has no MipResult, a state NothingPrinted depends on.
        EXPECT_EQ(mip_result_set(model, nullptr), 0);
        MipResult *r = model->mip_result;
        r->status = status;
        r->node_count = 12;
        r->iter_count = 345;
        r->thread_count = 3;
        r->sol_count = sol_count;
        // Without a solution, x, the objective and the bounds are not filled in here;
        // InfeasibleBlock expects dashes for them.
        if (sol_count > 0) {
            r->x = static_cast<double *>(env_calloc(model->env, 2, sizeof(double)));
            r->x[0] = 3.0;
            r->x[1] = 2.0;
            r->obj_val = 7.0;
            r->obj_bound = 6.5;
            r->pool_obj_bound = 6.5;
        }
        // Time and work are held by the model's run data, not by the MipResult. They appear with
        // two decimals, 1.23 and 0.50.
        model->run.runtime = 1.234;
        model->run.work = 0.5;
        return r;
    }

    // A presolved model whose search's pool holds the given objectives.
    void pool(const std::vector<double> &objectives) {
        // Overwrites the search pointer, so an earlier search must be unlinked and deleted before
        // a second call. The log code finds the objectives through model, presolved model, search
        // and pool. The pool record points into the entries vector, which must not be resized
        // while it is linked.
        search = new SearchBuilder(model->env);
        entries.assign(objectives.size(), PoolEntry{});
        for (size_t i = 0; i < objectives.size(); i++) entries[i].obj = objectives[i];
        pool_record = SolutionPool{};
        pool_record.count = int32_t(objectives.size());
        pool_record.entries = entries.data();
        search->get()->parts.solution_pool = &pool_record;
        presolved = Model{};
        presolved.mip_search = search->get();
        model->presolve_link.presolved = &presolved;
    }

    int print(int resumed = 0) { return mip_print_final_log(model, nullptr, resumed); }
    // Matches a whole line, at the start of the log or after a newline. Trailing spaces count:
    // "Solution count 1: 7" without its final space would not match.
    bool has_line(const std::string &line) const {
        return log.find("\n" + line + "\n") != std::string::npos || log.rfind(line + "\n", 0) == 0;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
    SearchBuilder *search = nullptr;
    std::vector<PoolEntry> entries;
    SolutionPool pool_record{};
    Model presolved{};
};

TEST_F(MipFinalLogTest, OptimalBlock) {
    result(2, 6);
    pool({7, 8, 9, 10, 11, 12});
    ASSERT_EQ(print(), 0);
    // The gap is (7 - 6.5) / 7 = 7.1429%. The processor count depends on the machine, so it is
    // queried rather than written out.
    const std::string expected =
        "\n"
        "Explored 12 nodes (345 simplex iterations) in 1.23 seconds (0.50 work units)\n"
        "Thread count was 3 (of " +
        std::to_string(env_logical_cores(model->env)) +
        " available processors)\n"
        "\n"
        "Solution count 6: 7 8 9 ... 12\n"
        "\n"
        "Optimal solution found (tolerance 1.00e-04)\n"
        "Best objective 7.000000000000e+00, best bound 6.500000000000e+00, gap 7.1429%\n";
    // Comparing the whole log also shows that no pool bound line appears, as the pool bound of 6.5
    // is below the incumbent's 7.
    EXPECT_EQ(log, expected);
}

// The listed objectives: all below five, three and the last from five on;
// the incumbent stands first; without a pool the incumbent alone.
TEST_F(MipFinalLogTest, SolutionCountLine) {
    struct Case {
        std::vector<double> pool;  // empty: no presolved search
        const char *line;
    };
    // A full list leaves a space after its last objective, a shortened one does not. In the third
    // case the pool starts with 7.5 but the line with 7, the result's own objective.
    const Case cases[] = {
        {{7, 8, 9, 10}, "Solution count 4: 7 8 9 10 "},
        {{7, 8, 9, 10, 11}, "Solution count 5: 7 8 9 ... 11"},
        {{7.5, 8, 9, 10, 11, 12, 13}, "Solution count 7: 7 8 9 ... 13"},
        {{}, "Solution count 1: 7 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        // Unlinks and deletes the previous case's search, since pool() would overwrite the
        // pointer. The last case also needs the link to be null to get the incumbent alone.
        if (search != nullptr) {
            model->presolve_link.presolved = nullptr;
            search->get()->parts.solution_pool = nullptr;
            delete search;
            search = nullptr;
        }
        result(2, c.pool.empty() ? 1 : int(c.pool.size()));
        if (!c.pool.empty()) pool(c.pool);
        ASSERT_EQ(print(), 0);
        EXPECT_TRUE(has_line(c.line)) << log;
    }
}

TEST_F(MipFinalLogTest, InfeasibleBlock) {
    result(3, 0);
    ASSERT_EQ(print(), 0);
    EXPECT_TRUE(has_line("Solution count 0")) << log;
    EXPECT_TRUE(has_line("Model is infeasible")) << log;
    EXPECT_TRUE(has_line("Best objective -, best bound -, gap -")) << log;
    EXPECT_EQ(log.find("No other solutions"), std::string::npos) << log;
}

TEST_F(MipFinalLogTest, StatusLines) {
    struct Case {
        int status;
        // Appears in the line as an error code in the interrupted case with 10011; the other cases
        // leave it at 0.
        int solver_code;
        const char *line;  // null: no status line
    };
    const Case cases[] = {
        {4, 0, "Model is infeasible or unbounded"},
        {5, 0, "Model is unbounded"},
        {6, 0, "Model objective exceeds cutoff"},
        {7, 0, "Iteration limit reached"},
        {8, 0, "Node limit reached"},
        {9, 0, "Time limit reached"},
        {10, 0, "Solution limit reached"},
        {11, 0, "Solve interrupted"},
        {11, 10011, "Solve interrupted (error code 10011)"},
        {12, 0, "Numeric error"},
        {13, 0, "Sub-optimal termination (unable to solve some node relaxations)"},
        {15, 0, "Optimization achieved user objective limit"},
        {16, 0, "Work limit reached"},
        {17, 0, "Memory limit reached"},
        {1, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        log.clear();
        MipResult *r = result(c.status, 1);
        r->solver_code = c.solver_code;
        ASSERT_EQ(print(), 0);
        // The status line follows the blank line after the solution count. If the count line is
        // missing, the inner find gives npos, the outer one does too, and the assertion stops the
        // test.
        const size_t at = log.find("\n\n", log.find("Solution count"));
        ASSERT_NE(at, std::string::npos) << log;
        const std::string next = log.substr(at + 2, log.find('\n', at + 2) - at - 2);
        if (c.line != nullptr)
            EXPECT_EQ(next, c.line);
        else
            EXPECT_EQ(next.rfind("Best objective", 0), 0u) << next;
    }
}

TEST_F(MipFinalLogTest, JobCountsReplaceTheThreadLine) {
    MipResult *r = result(2, 1);
    r->concurrent_mip_jobs = 4;
    ASSERT_EQ(print(), 0);
    EXPECT_TRUE(has_line("Concurrent MIP job count: 4")) << log;
    EXPECT_EQ(log.find("Thread count"), std::string::npos);
    log.clear();
    // The concurrent count is still 4 here, so this checks that the distributed count takes
    // precedence.
    r->distributed_mip_jobs = 2;
    ASSERT_EQ(print(), 0);
    EXPECT_TRUE(has_line("Distributed MIP job count: 2")) << log;
    EXPECT_EQ(log.find("Concurrent MIP job count"), std::string::npos);
}

// The pool bound is named when it lies above the incumbent; with
// PoolSearchMode 2 the last listed solution is.
TEST_F(MipFinalLogTest, NoOtherSolutionsLine) {
    MipResult *r = result(2, 1);
    r->pool_obj_bound = 9.0;
    ASSERT_EQ(print(), 0);
    EXPECT_TRUE(has_line("No other solutions better than 9")) << log;
    log.clear();
    // A bound equal to the incumbent's 7 names nothing; it has to lie strictly above.
    r->pool_obj_bound = 7.0;
    ASSERT_EQ(print(), 0);
    EXPECT_EQ(log.find("No other solutions"), std::string::npos) << log;
    log.clear();
    r->sol_count = 4;
    pool({7, 8, 9, 10});
    // The pool bound is still 7, so the 10 expected below can only come from the last pool entry.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PoolSearchMode", 2), 0);
    ASSERT_EQ(print(), 0);
    EXPECT_TRUE(has_line("No other solutions better than 10")) << log;
}

TEST_F(MipFinalLogTest, ResumedSearchNamesTheLatestRun) {
    result(2, 1);
    pool({7});
    ASSERT_EQ(print(1), 0);
    EXPECT_TRUE(has_line("Most recent optimization runtime was 1.23 seconds (0.50 work units)"))
        << log;
    // The record and pool are unchanged, so the argument alone decides whether the line appears.
    log.clear();
    ASSERT_EQ(print(0), 0);
    EXPECT_EQ(log.find("Most recent"), std::string::npos) << log;
}

TEST_F(MipFinalLogTest, NothingPrinted) {
    EXPECT_EQ(print(), 0);  // no MipResult
    EXPECT_EQ(log, "");
    // With a complete result in place, the empty log is due to OutputFlag alone.
    result(2, 1);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OutputFlag", 0), 0);
    EXPECT_EQ(print(), 0);
    EXPECT_EQ(log, "");
}

}  // namespace
