// The user's MIP start tried once more at the root: the fixing list it
// hands to fix-and-propagate (rounded start values mapped into the search,
// those that agree with the root LP first), the points that run brings
// into the pool, the cases in which no retry is made, and a start the
// candidate check refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "heuristic_rows_in_force.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/model_solution_store.h"
#include "mip/solutions/solution_pool.h"
#include "mip_answer_check.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/env.h"

namespace {

void collect_log(const char *message, void *data) {
    *static_cast<std::string *>(data) += message;
}

// What the retry handed to the fixing entry, and what the search's pool
// held after the library's own entry ran on it.
struct RetryCall {
    int calls = 0;
    int32_t source = -1;
    std::vector<int32_t> columns;
    std::vector<double> values;
    int32_t agreeing = -1;
    double fraction = -1.0;
    double work_limit = 0.0;
    std::vector<double> lp_x;      // the root LP point when the entry was called
    std::vector<char> types;       // the search's column types
    int entries_from_retry = 0;    // pool entries of the retry's source after the run
    int infeasible_from_retry = 0; // of those, points the search model refuses
    // 1: hand the rounded list values (the other columns at their lower
    // bounds) to the candidate check instead of running fix-and-propagate.
    int submit_list_point = 0;
    int pool_count_before = 0, pool_count_after = 0;
    int32_t user_solutions = -1;  // solutions the user model held when the entry was called
};
RetryCall g_call;

int32_t plain_source(int32_t source) { return source & ~SOL_SRC_FLAG_MASK; }

void count_retry_entries(MipSearch *search) {
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const SolutionPool *pool = root->parts.solution_pool;
    Model *model = root->header.model;
    const int32_t n = model->data->num_vars;
    std::vector<double> x(size_t(std::max(n, 1)));
    for (int32_t k = 0; pool != nullptr && k < pool->count; k++) {
        const PoolSolution *s = pool->entries[k].solution;
        if (s == nullptr || plain_source(s->source) != SOL_SRC_MIP_START_RETRY) continue;
        int found = 0;
        solution_pool_get_x(pool, n, k, x.data(), &found);
        if (!found) continue;
        g_call.entries_from_retry++;
        int feasible = 0;
        EXPECT_EQ(solution_is_feasible(model, x.data(), &feasible), 0);
        if (!feasible) g_call.infeasible_from_retry++;
    }
}

// Records the retry's fixing list, then runs the library's row on it (or
// submits the listed point itself, when the test asks).
int recording_fix(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                  WorkCounter *work) {
    *outcome = PLUGIN_FOUND_NOTHING;
    const HeurFixListArgs *list = call->fix_list;
    EXPECT_NE(list, nullptr);
    if (list == nullptr) return 0;
    MipNode *node = call->node;
    const int32_t source = list->source, count = list->count;
    const int32_t *columns = list->columns;
    const double *values = list->values;
    const int32_t stop_start = list->stop_start;
    const double fraction = list->fraction, work_limit = call->work_limit;
    g_call.calls++;
    g_call.source = source;
    g_call.columns.assign(columns, columns + count);
    g_call.values.assign(values, values + count);
    g_call.agreeing = stop_start;
    g_call.fraction = fraction;
    g_call.work_limit = work_limit;
    MipSearch *search = node->record->search;
    const int32_t n = search->header.model->data->num_vars;
    const double *x = node->record->lp_data->x;
    g_call.lp_x.assign(x, x + n);
    const char *types = mip_column_types(search);
    g_call.types.assign(types, types + n);
    g_call.user_solutions = model_solution_store_count(search->header.model->links.original);
    const SolutionPool *pool = search->parts.solution_pool;
    g_call.pool_count_before = pool != nullptr ? pool->count : 0;
    int rc = 0;
    if (g_call.submit_list_point) {
        std::vector<double> point(search->header.model->data->lin.lb,
                                  search->header.model->data->lin.lb + n);
        for (int32_t k = 0; k < count; k++) point[size_t(columns[k])] = values[k];
        double obj = 0.0;
        rc = solution_objective_value(search->header.model, point.data(), &obj);
        if (rc == 0)
            rc = submit_heuristic_solution(node, nullptr, point.data(), obj, source, nullptr,
                                           work);
    } else {
        rc = library_heuristic_row(HEUR_POINT_START_RETRY)->exec(self, call, outcome, work);
    }
    g_call.pool_count_after = pool != nullptr ? pool->count : 0;
    count_retry_entries(search);
    return rc;
}

class MipStartRetryTest : public ::testing::Test {
public:
    void SetUp() override {
        g_call = RetryCall{};
        // The library's rows, the retry's fixing list recorded on its way.
        const MipPluginRows *library = library_plugin_rows();
        std::vector<HeuristicPlugin> rows(library->heuristics,
                                          library->heuristics + library->heuristic_count);
        for (HeuristicPlugin &row : rows)
            if (row.call_points == HEUR_POINT_START_RETRY) row.exec = recording_fix;
        in_force = std::make_unique<HeuristicRowsInForce>(std::move(rows));
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
        in_force.reset();
    }

    // Fourteen binaries under two knapsack rows, maximizing; a fractional
    // root relaxation.  The optimum is found by enumeration.
    static constexpr int kCols = 14;
    double a(int i, int j) const { return ((5 * i + 3 * j * j + 2) % 13) + 4; }
    double c(int j) const { return ((7 * j + 3) % 11) + 5; }
    double b(int i) const {
        double sum = 0.0;
        for (int j = 0; j < kCols; j++) sum += a(i, j);
        return std::floor(sum / 2.0);
    }
    void knapsacks() {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        std::vector<double> obj(kCols), lb(kCols, 0.0), ub(kCols, 1.0);
        for (int j = 0; j < kCols; j++) obj[size_t(j)] = c(j);
        ASSERT_EQ(KSMnewmodel(env, &model, "retry", kCols, obj.data(), lb.data(), ub.data(),
                              std::string(kCols, 'B').c_str(), nullptr),
                  0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &log), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        for (int i = 0; i < 2; i++) {
            std::vector<int> ind(kCols);
            std::vector<double> val(kCols);
            for (int j = 0; j < kCols; j++) {
                ind[size_t(j)] = j;
                val[size_t(j)] = a(i, j);
            }
            ASSERT_EQ(KSMaddconstr(model, kCols, ind.data(), val.data(), '<', b(i), nullptr), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    double optimum() const {
        double best = -1.0;
        for (int mask = 0; mask < (1 << kCols); mask++) {
            bool fits = true;
            for (int i = 0; i < 2 && fits; i++) {
                double lhs = 0.0;
                for (int j = 0; j < kCols; j++)
                    if (mask & (1 << j)) lhs += a(i, j);
                fits = lhs <= b(i);
            }
            if (!fits) continue;
            double z = 0.0;
            for (int j = 0; j < kCols; j++)
                if (mask & (1 << j)) z += c(j);
            best = std::max(best, z);
        }
        return best;
    }
    // The start: every column at 1 except those listed at 0; 1e101 for
    // the columns listed as undefined.
    void start(const std::vector<int> &zeros, const std::vector<int> &undefined = {}) {
        std::vector<double> s(kCols, 1.0);
        for (int j : zeros) s[size_t(j)] = 0.0;
        for (int j : undefined) s[size_t(j)] = 1e101;
        ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, kCols, s.data()), 0);
        start_values = s;
    }
    // No solution is found before presolve but the start's: the start is
    // the only thing that can give the retry solutions to compare with.
    void without_initial_heuristics() { model->env->pv.KEST_PAR_PREPREHEUR = 0; }

    void optimize_to_optimum() {
        ASSERT_EQ(KSMoptimize(model), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        double obj = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        const double best = optimum();
        EXPECT_NEAR(obj, best, 1e-6 * std::fabs(best));
        EXPECT_GE(bound, obj - 1e-6 * std::fabs(best));  // maximizing
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
    }

    // The list the retry handed over: rounded integral values of
    // non-continuous columns, each column once, those within 1e-5 of the
    // root LP first in column order, then the others by their distance
    // from it (ties in column order).
    void expect_list_in_order() const {
        ASSERT_EQ(g_call.columns.size(), g_call.values.size());
        ASSERT_GE(g_call.agreeing, 0);
        ASSERT_LE(size_t(g_call.agreeing), g_call.columns.size());
        std::vector<int> seen(g_call.lp_x.size(), 0);
        double last_distance = -1.0;
        for (size_t k = 0; k < g_call.columns.size(); k++) {
            const int32_t j = g_call.columns[k];
            ASSERT_GE(j, 0);
            ASSERT_LT(size_t(j), g_call.lp_x.size());
            EXPECT_EQ(seen[size_t(j)]++, 0) << "column " << j << " listed twice";
            EXPECT_NE(g_call.types[size_t(j)], 'C');
            const double v = g_call.values[k];
            EXPECT_EQ(v, std::floor(v)) << "entry " << k;
            const double d = std::fabs(v - g_call.lp_x[size_t(j)]);
            if (k < size_t(g_call.agreeing)) {
                EXPECT_LE(d, 1e-5) << "entry " << k;
                if (k > 0) {
                    EXPECT_LT(g_call.columns[k - 1], j);
                }
            } else {
                EXPECT_GT(d, 1e-5) << "entry " << k;
                EXPECT_GE(d, last_distance) << "entry " << k;
                if (d == last_distance && k > size_t(g_call.agreeing)) {
                    EXPECT_LT(g_call.columns[k - 1], j);
                }
                last_distance = d;
            }
        }
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::unique_ptr<HeuristicRowsInForce> in_force;
    std::string log;
    std::vector<double> start_values;
};

// A start that breaks both rows only because a few binaries are at 1 is
// refused before presolve and tried again at the root, the rest solved as
// a sub-MIP whose points reach the pool through the candidate check,
// feasible.  Half of the listed columns are to be fixed while the model
// holds no solution; beside the solutions of the heuristics before
// presolve (all worse than the start's objective) every one of them.
TEST_F(MipStartRetryTest, StartWrongInAFewIntegerValuesIsRepairedAtTheRoot) {
    struct Case {
        int presolve;
        bool initial_heuristics;
    };
    for (const Case &t : {Case{0, false}, Case{-1, false}, Case{0, true}, Case{-1, true}}) {
        SCOPED_TRACE("Presolve " + std::to_string(t.presolve) +
                     (t.initial_heuristics ? ", heuristics before presolve" : ""));
        g_call = RetryCall{};
        ASSERT_NO_FATAL_FAILURE(knapsacks());
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", t.presolve), 0);
        if (!t.initial_heuristics) without_initial_heuristics();
        ASSERT_NO_FATAL_FAILURE(start({0, 2, 4, 6, 8}));
        ASSERT_NO_FATAL_FAILURE(optimize_to_optimum());
        EXPECT_NE(log.find("User MIP start did not produce a new incumbent solution\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Another try with MIP start\n"), std::string::npos) << log;
        ASSERT_EQ(g_call.calls, 1) << log;
        EXPECT_EQ(g_call.source, SOL_SRC_MIP_START_RETRY);
        if (t.initial_heuristics) {
            EXPECT_GT(g_call.user_solutions, 0) << log;
        } else {
            EXPECT_EQ(g_call.user_solutions, 0) << log;
        }
        EXPECT_EQ(g_call.fraction, g_call.user_solutions > 0 ? 1.0 : 0.5);
        EXPECT_EQ(g_call.work_limit, 1e100);
        ASSERT_NO_FATAL_FAILURE(expect_list_in_order());
        if (t.presolve == 0) {
            // Without presolve the search's columns are the model's: every
            // column is listed with the start's own value.
            ASSERT_EQ(g_call.columns.size(), size_t(kCols));
            for (size_t k = 0; k < g_call.columns.size(); k++)
                EXPECT_EQ(g_call.values[k], start_values[size_t(g_call.columns[k])]);
        }
        if (!t.initial_heuristics) {
            EXPECT_GT(g_call.entries_from_retry, 0) << log;
        }
        EXPECT_EQ(g_call.infeasible_from_retry, 0);
    }
}

// No retry: without a start, or while the model holds solutions and the
// start is partial or no better than the best of them.
TEST_F(MipStartRetryTest, NoRetryWhereTheStartCannotImprove) {
    struct Case {
        const char *name;
        bool with_start;
        std::vector<int> zeros;
        std::vector<int> undefined;
    };
    // The columns 1, 3, 5, 7, 9, 11, 13 at 1 fit both rows.
    const std::vector<int> odd_only = {0, 2, 4, 6, 8, 10, 12};
    const std::vector<Case> cases = {
        {"no start", false, {}, {}},
        {"a feasible start, loaded before presolve", true, odd_only, {}},
        {"a partial start beside a loaded solution", true, odd_only, {1}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        g_call = RetryCall{};
        ASSERT_NO_FATAL_FAILURE(knapsacks());
        if (t.with_start) {
            ASSERT_NO_FATAL_FAILURE(start(t.zeros, t.undefined));
        }
        ASSERT_NO_FATAL_FAILURE(optimize_to_optimum());
        EXPECT_EQ(g_call.calls, 0) << log;
        EXPECT_EQ(log.find("Another try with MIP start"), std::string::npos) << log;
    }
}

// A point built from the retry's list without the repair (the start's
// rounded values, the other columns at their lower bounds) breaks the
// rows: handed to the search under the retry's source it is refused by
// the candidate check and never reaches the pool, and the search still
// ends at the optimum with feasible solutions only.
TEST_F(MipStartRetryTest, UnrepairedStartIsNotStored) {
    ASSERT_NO_FATAL_FAILURE(knapsacks());
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    without_initial_heuristics();
    g_call.submit_list_point = 1;
    ASSERT_NO_FATAL_FAILURE(start({0, 2}));
    ASSERT_NO_FATAL_FAILURE(optimize_to_optimum());
    ASSERT_EQ(g_call.calls, 1) << log;
    EXPECT_EQ(g_call.pool_count_after, g_call.pool_count_before);
    EXPECT_EQ(g_call.entries_from_retry, 0);
    int count = 0;
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
    KSMenv *menv = KSMgetenv(model);
    for (int k = 0; k < count; k++) {
        ASSERT_EQ(KSMsetintparam(menv, "SolutionNumber", k), 0);
        std::vector<double> x(kCols);
        ASSERT_EQ(KSMgetdblattrarray(model, "Xn", 0, kCols, x.data()), 0);
        EXPECT_NE(x, start_values) << "solution " << k;
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(model, x, &v), 0);
        EXPECT_LE(v.row, 1e-6) << "solution " << k;
    }
}

}  // namespace
