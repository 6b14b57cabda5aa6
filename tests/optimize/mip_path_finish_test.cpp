// The MIP branch of the optimize driver around the search: the model's
// copy of the final incumbent, the partition heuristic after the search,
// presolve run a second time without dual reductions, and the mark of a
// quadratic objective that presolve made PSD.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "heuristic_rows_in_force.h"
#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_upper_services.h"
#include "model/model.h"
#include "optimize/mip_path.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

class MipPathFinishTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    void fresh() {
        KSMfreemodel(model);
        model = nullptr;
    }
    // Twenty binaries under three knapsack rows, a_ij = ((7i + 13j^2) mod
    // 23) + 5 and b_i half the row sum, maximizing c_j = ((11j + 3) mod 17)
    // + 10: a model presolve does not settle.
    void knapsacks() {
        std::vector<double> c(20), zero(20, 0.0), one(20, 1.0);
        for (int j = 0; j < 20; j++) c[size_t(j)] = ((11 * j + 3) % 17) + 10;
        ASSERT_EQ(KSMnewmodel(env, &model, "k", 20, c.data(), zero.data(), one.data(),
                              std::string(20, 'B').c_str(), nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        a.assign(3, std::vector<double>(20));
        b.assign(3, 0.0);
        for (int i = 0; i < 3; i++) {
            std::vector<int> ind(20);
            double sum = 0.0;
            for (int j = 0; j < 20; j++) {
                ind[size_t(j)] = j;
                a[size_t(i)][size_t(j)] = ((7 * i + 13 * j * j) % 23) + 5;
                sum += a[size_t(i)][size_t(j)];
            }
            b[size_t(i)] = std::floor(sum / 2.0);
            ASSERT_EQ(KSMaddconstr(model, 20, ind.data(), a[size_t(i)].data(), '<', b[size_t(i)],
                                   nullptr),
                      0);
        }
    }
    int optimize() {
        const int rc = KSMupdatemodel(model);
        return rc != 0 ? rc : KSMoptimize(model);
    }
    int status() {
        int v = -1;
        EXPECT_EQ(KSMgetintattr(model, "Status", &v), 0);
        return v;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::vector<std::vector<double>> a;
    std::vector<double> b;
};

// A run that ends with a point leaves the model a copy of it as long as
// the column capacity, 1e101 past the columns; a later run without a
// point leaves the copy of the earlier one, and an update of the model's
// data drops it.
TEST_F(MipPathFinishTest, FinalSolutionCopy) {
    knapsacks();
    EXPECT_EQ(model->final_solution, nullptr);
    ASSERT_EQ(optimize(), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    std::vector<double> x(20);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 20, x.data()), 0);
    for (int i = 0; i < 3; i++) {
        double lhs = 0.0;
        for (int j = 0; j < 20; j++) lhs += a[size_t(i)][size_t(j)] * x[size_t(j)];
        EXPECT_LE(lhs, b[size_t(i)] + 1e-6) << i;
    }
    ASSERT_NE(model->final_solution, nullptr);
    const int32_t capacity = model->data->cap.cols;
    ASSERT_GE(capacity, 20);
    for (int j = 0; j < 20; j++) EXPECT_EQ(model->final_solution[j], x[size_t(j)]) << j;
    for (int32_t j = 20; j < capacity; j++) EXPECT_EQ(model->final_solution[j], 1e101) << j;

    // A Cutoff beyond the optimum leaves no point (a new search: the kept
    // one was built for another OptimalityTarget); the copy of the optimum
    // stays.
    double best = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &best), 0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", best + 1.0), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OptimalityTarget", 0), 0);
    ASSERT_EQ(optimize(), 0);
    EXPECT_EQ(status(), KSM_CUTOFF);
    ASSERT_NE(model->final_solution, nullptr);
    for (int j = 0; j < 20; j++) EXPECT_EQ(model->final_solution[j], x[size_t(j)]) << j;

    // x0 + x1 >= 3 changes the model: the copy goes with the results.
    const int ind[2] = {0, 1};
    const double val[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 3.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(model->final_solution, nullptr);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", 1e100), 0);
    ASSERT_EQ(optimize(), 0);
    EXPECT_EQ(status(), KSM_INFEASIBLE);
    EXPECT_EQ(model->final_solution, nullptr);
}

// The partition heuristic runs once more after the search, through the
// heuristic table, with bit 0 of PartitionPlace, on the root node the
// search still holds: a search stopped by its node limit with the root's
// children open holds it, a search that finished its tree has released
// it.  The heuristic's failure is the optimize call's result.
struct PartitionCalls {
    int after_search = 0;  // calls of kind 1
    bool had_node = true;
    int result = 0;
};
PartitionCalls *partition_calls = nullptr;

int count_partition(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *) {
    *outcome = PLUGIN_FOUND_NOTHING;
    partition_calls->after_search++;
    if (call->node == nullptr) partition_calls->had_node = false;
    return partition_calls->result;
}

TEST_F(MipPathFinishTest, PartitionHeuristicAfterTheSearch) {
    struct Case {
        double node_limit;
        int partition_place;
        int result;
        int calls;
        int status;
    };
    const Case cases[] = {
        {1.0, 15, 0, 1, KSM_NODE_LIMIT},   {1.0, 1, 0, 1, KSM_NODE_LIMIT},
        {1.0, 14, 0, 0, KSM_NODE_LIMIT},   {1.0, 0, 0, 0, KSM_NODE_LIMIT},
        {1.0, 15, 10001, 1, KSM_NODE_LIMIT}, {1e100, 15, 0, 0, KSM_OPTIMAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.node_limit << " " << c.partition_place << " "
                                        << c.result);
        fresh();
        knapsacks();
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "PartitionPlace", c.partition_place), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", c.node_limit), 0);
        // The node limit is the subject: no helper search may close the
        // root before the tree starts, nor may the MIR and strong CG cuts
        // of aggregated rows.
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_ROOTHELPER", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "MIRCuts", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "StrongCGCuts", 0), 0);
        PartitionCalls calls;
        calls.result = c.result;
        partition_calls = &calls;
        // No other heuristic runs, nor any routine of the upper layers.
        int rc = 0;
        {
            HeuristicRowsInForce rows({test_heuristic_row(
                "after the search", HEUR_POINT_AFTER_SEARCH, count_partition)});
            mip_upper_services_install(mip_upper_services_defaults());
            rc = optimize();
            mip_upper_services_install(nullptr);
        }
        partition_calls = nullptr;
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(calls.after_search, c.calls);
        EXPECT_TRUE(calls.had_node);
        // The result of the search stands either way.
        EXPECT_EQ(status(), c.status);
    }
}

// min -x0 - x1 over integers x0 in [0, 10], x1 >= 0 without an upper
// bound, under x0 + x1 - x2 <= 4 with x2 >= 0 continuous and free of cost:
// dual arguments drive x2 and x1 to infinity.
KSMmodel *unbounded_by_duals(KSMenv *env, int dual_reductions) {
    const double obj[3] = {-1.0, -1.0, 0.0};
    const double lb[3] = {0.0, 0.0, 0.0};
    const double ub[3] = {10.0, 1e100, 1e100};
    KSMmodel *m = nullptr;
    if (KSMnewmodel(env, &m, "u", 3, obj, lb, ub, "IIC", nullptr) != 0) return nullptr;
    const int ind[3] = {0, 1, 2};
    const double val[3] = {1.0, 1.0, -1.0};
    KSMenv *menv = KSMgetenv(m);
    if (KSMaddconstr(m, 3, ind, val, '<', 4.0, nullptr) != 0 || KSMupdatemodel(m) != 0 ||
        KSMsetintparam(menv, "DualReductions", dual_reductions) != 0) {
        KSMfreemodel(m);
        return nullptr;
    }
    return m;
}

// One presolve of a fresh copy under the Cutoff given; its verdict and its
// measured work.
void presolve_once(KSMenv *env, int dual_reductions, int probe_level, double cutoff,
                   int *verdict, double *work) {
    KSMmodel *m = unbounded_by_duals(env, dual_reductions);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(m), "Cutoff", cutoff), 0);
    WorkCounter counter;
    work_counter_init(&counter, 1);
    ASSERT_EQ(presolve_run(m, probe_level, nullptr, &counter, verdict), 0);
    *work = m->last_presolve.work;
    KSMfreemodel(m);
}

// With a known point, an infeasible-or-unbounded verdict of presolve is
// checked by a second run without dual reductions; without one, under a
// finite Cutoff, by a second run without the Cutoff.  The model then
// records the work of both runs.  Without a known point or a Cutoff, or
// with dual reductions off, presolve runs once.  DualReductions and Cutoff
// read as set afterwards.
TEST_F(MipPathFinishTest, PresolveRepeatedWithoutDualReductionsOrCutoff) {
    const double cutoff = -5.0;
    int first_verdict = -1, second_verdict = -1, cut_verdict = -1;
    double first_work = 0.0, second_work = 0.0, cut_work = 0.0;
    presolve_once(env, 1, 1, 1e100, &first_verdict, &first_work);
    presolve_once(env, 0, 0, 1e100, &second_verdict, &second_work);
    presolve_once(env, 1, 1, cutoff, &cut_verdict, &cut_work);
    ASSERT_TRUE(first_verdict == KSM_INFEASIBLE || first_verdict == KSM_INF_OR_UNBD)
        << first_verdict;
    ASSERT_EQ(cut_verdict, KSM_INF_OR_UNBD);
    ASSERT_GT(first_work, 0.0);
    ASSERT_GT(second_work, 0.0);
    ASSERT_GT(cut_work, 0.0);

    struct Case {
        int dual_reductions;
        int known;
        double cutoff;
        double work;
        int verdict;
    };
    const Case cases[] = {
        {1, 1, 1e100, first_work + second_work, second_verdict},
        {1, 0, 1e100, first_work, first_verdict},
        {1, 0, cutoff, cut_work + first_work, first_verdict},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.known) + " known, Cutoff " + std::to_string(c.cutoff));
        KSMmodel *m = unbounded_by_duals(env, c.dual_reductions);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(m), "Cutoff", c.cutoff), 0);
        WorkCounter counter;
        work_counter_init(&counter, 1);
        int verdict = -1;
        ASSERT_EQ(mip_path_presolve(m, 1, c.known, &counter, &verdict), 0);
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_NEAR(m->last_presolve.work, c.work, 1e-9 * c.work);
        EXPECT_GE(m->last_presolve.seconds, 0.0);
        // DualReductions and Cutoff are the user's again.
        int dual = -1;
        double read_cutoff = 0.0;
        EXPECT_EQ(KSMgetintparam(KSMgetenv(m), "DualReductions", &dual), 0);
        EXPECT_EQ(dual, c.dual_reductions);
        EXPECT_EQ(KSMgetdblparam(KSMgetenv(m), "Cutoff", &read_cutoff), 0);
        EXPECT_EQ(read_cutoff, c.cutoff);
        KSMfreemodel(m);
    }
}

// A search on a presolved model whose quadratic objective presolve made
// PSD marks it in its settings; a model presolve left alone is not
// marked.
TEST_F(MipPathFinishTest, QuadraticObjectiveMadePsdIsMarked) {
    struct Case {
        const char *label;
        double q01;  // coefficient of x0 x1 in the objective (maximized)
        int adjusted;
    };
    // Maximizing +x0 x1 over binaries is not concave: the diagonal of the
    // binaries is adjusted.  -x0^2 alone is.
    const Case cases[] = {{"product of binaries", 1.0, 1}, {"concave", 0.0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fresh();
        knapsacks();
        KSMenv *menv = KSMgetenv(model);
        // Keep the product: no linearization by presolve.
        ASSERT_EQ(KSMsetintparam(menv, "PreQLinearize", 0), 0);
        if (c.q01 != 0.0) {
            const int qrow[1] = {0}, qcol[1] = {1};
            const double qval[1] = {c.q01};
            ASSERT_EQ(KSMaddqpterms(model, 1, qrow, qcol, qval), 0);
        } else {
            const int qrow[1] = {0}, qcol[1] = {0};
            const double qval[1] = {-1.0};
            ASSERT_EQ(KSMaddqpterms(model, 1, qrow, qcol, qval), 0);
        }
        ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        const Model *pre = model->presolve_link.presolved;
        ASSERT_NE(pre, nullptr);
        ASSERT_NE(pre->mip_search, nullptr);
        ASSERT_NE(model->presolve_link.log, nullptr);
        EXPECT_EQ(model->presolve_link.log->q_adjusted, c.adjusted);
        EXPECT_EQ(pre->mip_search->settings.relaxation.q_adjusted, c.adjusted);
    }
}

}  // namespace
