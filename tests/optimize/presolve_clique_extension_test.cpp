// Small binary models on which the main presolve's clique passes work:
// set-packing rows extended by conflicting literals, an equality clique
// that fixes a literal, cliques inside other cliques, and pairwise
// conflicts merged into one row.  Each model's optimum is known by
// enumeration; the presolved model is solved by CBC (written as MPS) and
// must reach it, and its solution mapped back through the reduction log
// must be a feasible optimal point of the original.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "runtime/env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "runtime/errors.h"
#include "presolved_point_check.h"
#include "presolved_fixture.h"
#include "test_env.h"

namespace {

// An allocator that fails once a budget of successful allocations is
// spent (-1: never).
struct AllocBudget {
    long budget = -1;
};
bool take(void *data) {
    AllocBudget *b = static_cast<AllocBudget *>(data);
    if (b->budget == 0) return false;
    if (b->budget > 0) b->budget--;
    return true;
}
void *budget_malloc(size_t n, void *data) { return take(data) ? std::malloc(n) : nullptr; }
void *budget_calloc(size_t c, size_t n, void *data) {
    return take(data) ? std::calloc(c, n) : nullptr;
}
void *budget_realloc(void *p, size_t n, void *data) {
    return take(data) ? std::realloc(p, n) : nullptr;
}
void budget_free(void *p, void *) { std::free(p); }

using presolved_check::check_point;
using presolved_check::PointCheck;
using presolved_check::read_solution;
using presolved_check::Row;
using presolved_check::within;

struct Spec {
    const char *name;
    std::vector<double> obj;  // minimised, over binaries
    std::vector<Row> rows;
    int max_rows;  // rows the presolved model has at most
};

// The optimum over all 0/1 points; 1e100 when none is feasible.
double enumerate_optimum(const Spec &s) {
    const std::vector<double> zeros(s.obj.size(), 0.0), ones(s.obj.size(), 1.0);
    const double best = presolved_check::enumerate_optimum(s.obj, zeros, ones, s.rows);
    return std::isnan(best) ? 1e100 : best;
}

// Disjoint pair rows over the columns from `first` on, so that the pass
// that merges two-literal rows has enough of them.
std::vector<Row> pairs_from(int first, int count) {
    std::vector<Row> rows;
    for (int k = 0; k < count; k++)
        rows.push_back({{{first + 2 * k, 1}, {first + 2 * k + 1, 1}}, '<', 1});
    return rows;
}

std::vector<Row> join(std::vector<Row> a, const std::vector<Row> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Spec> specs() {
    return {
        // x3 conflicts with x0, x1 (second row) and x2 (third row): one row
        // x0 + x1 + x2 + x3 <= 1 is left.
        {"packing_rows_extended",
         {-3, -2, -4, -5},
         {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
          {{{0, 1}, {1, 1}, {3, 1}}, '<', 1},
          {{{2, 1}, {3, 1}}, '<', 1}},
         1},
        // Exactly one of x0, x1 is 1, and x2 conflicts with both: x2 = 0.
        {"equality_clique_fixes",
         {-1, -2, -3, 1},
         {{{{0, 1}, {1, 1}}, '=', 1},
          {{{0, 1}, {2, 1}}, '<', 1},
          {{{1, 1}, {2, 1}}, '<', 1},
          {{{2, 1}, {3, 1}}, '>', 1}},
         2},
        // The pair rows lie inside the triple row.
        {"dominated_cliques_deleted",
         {-2, -3, -1},
         {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
          {{{0, 1}, {1, 1}}, '<', 1},
          {{{1, 1}, {2, 1}}, '<', 1}},
         1},
        // Three pairwise conflicts among x0, x1, x2 become one row; the
        // disjoint pairs stay as they are.
        {"pairs_merged_into_one_row",
         {-3, -2, -2, -1, -2, -1, -3, -2, -1, -1, -4, -2, -3, -1, -2, -2, -1},
         join({{{{0, 1}, {1, 1}}, '<', 1},
               {{{0, 1}, {2, 1}}, '<', 1},
               {{{1, 1}, {2, 1}}, '<', 1}},
              pairs_from(3, 7)),
         8},
        // Complemented literals: at most one of x0, x1, x2 is 0.
        {"complemented_pairs_merged",
         {1, 2, 3, -1, -2, -1, -3, -2, -1, -1, -4, -2, -3, -1, -2, -2, -1},
         join({{{{0, -1}, {1, -1}}, '<', -1},
               {{{0, -1}, {2, -1}}, '<', -1},
               {{{1, -1}, {2, -1}}, '<', -1}},
              pairs_from(3, 7)),
         8},
    };
}

// A quiet environment with a scratch folder, and the models of the specs.
class CliqueModelFixture : public presolved_check::WholeModelTest {
protected:
    CliqueModelFixture() : WholeModelFixture("ksm_clique_ext", presolved_check::CbcUse::optional) {}
    KSMmodel *make_model(const Spec &s) {
        KSMmodel *model = nullptr;
        const int n = int(s.obj.size());
        std::vector<double> lb(size_t(n), 0.0), ub(size_t(n), 1.0);
        const std::string vtype(size_t(n), 'B');
        EXPECT_EQ(KSMnewmodel(env, &model, s.name, n, s.obj.data(), lb.data(), ub.data(),
                              vtype.c_str(), nullptr),
                  0);
        EXPECT_EQ(presolved_check::add_rows(model, s.rows), 0);
        EXPECT_EQ(KSMupdatemodel(model), 0);
        return model;
    }
};

class PresolveCliqueExtension : public CliqueModelFixture,
                                public ::testing::WithParamInterface<Spec> {};

class PresolveCliqueExtensionAllocation : public CliqueModelFixture {
protected:
    void SetUp() override {
        CliqueModelFixture::SetUp();
        env->shared.hooks.malloc_hook = budget_malloc;
        env->shared.hooks.calloc_hook = budget_calloc;
        env->shared.hooks.realloc_hook = budget_realloc;
        env->shared.hooks.free_hook = budget_free;
        env->shared.hooks.hook_data = &alloc;
    }
    void TearDown() override {
        alloc.budget = -1;
        env->shared.hooks = EnvHooks{};
        CliqueModelFixture::TearDown();
    }
    AllocBudget alloc;
};

TEST_P(PresolveCliqueExtension, PresolvedModelKeepsTheOptimumAndMapsBackFeasible) {
    const Spec &s = GetParam();
    const double optimum = enumerate_optimum(s);
    ASSERT_LT(optimum, 1e99);
    int rows_on = 0, rows_off = 0;
    for (int on = 0; on <= 1; on++) {
        SCOPED_TRACE(on != 0 ? "cliques on" : "cliques off");
        KSMmodel *model = make_model(s);
        ASSERT_NE(model, nullptr);
        model->env->pv.KEST_PAR_MOREPREINFO = 1;
        if (on == 0) model->env->pv.KEST_PAR_PRECLIQUE = 0;
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        ASSERT_NE(presolved, nullptr);
        int npre = 0, mpre = 0, n = 0;
        ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
        ASSERT_EQ(KSMgetintattr(presolved, "NumConstrs", &mpre), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        (on != 0 ? rows_on : rows_off) = mpre;

        std::vector<double> x_pre;
        if (mpre == 0) {
            // Without rows each column sits at its cheaper bound.
            for (int j = 0; j < npre; j++) {
                double c = 0.0, lb = 0.0, ub = 0.0;
                ASSERT_EQ(KSMgetdblattrelement(presolved, "Obj", j, &c), 0);
                ASSERT_EQ(KSMgetdblattrelement(presolved, "LB", j, &lb), 0);
                ASSERT_EQ(KSMgetdblattrelement(presolved, "UB", j, &ub), 0);
                x_pre.push_back(c < 0.0 ? ub : lb);
            }
        } else {
            if (cbc.empty()) {
                KSMfreemodel(presolved);
                KSMfreemodel(model);
                GTEST_SKIP() << "cbc is not installed";
            }
            const std::string mps = dir + "/presolved.mps";
            ASSERT_EQ(KSMwrite(presolved, mps.c_str()), 0) << KSMgeterrormsg(env);
            const std::string sol = mps + ".sol", out = mps + ".log";
            const int rc =
                peer_run({cbc, mps, "-solve", "-printingOptions", "all", "-solu", sol}, dir, out);
            if (PEER_SKIPPED()) {
                KSMfreemodel(presolved);
                KSMfreemodel(model);
                return;
            }
            ASSERT_EQ(rc, 0) << peer_slurp(out);
            x_pre = read_solution(sol, npre);
            ASSERT_FALSE(x_pre.empty()) << peer_slurp(out);
        }
        PointCheck pc = check_point(presolved, x_pre);
        EXPECT_LE(pc.violation, 1e-6);
        EXPECT_TRUE(within(pc.objective, optimum)) << pc.objective << " vs " << optimum;
        std::vector<double> x(size_t(n) + 1, 0.0);
        ASSERT_EQ(uncrush_primal(model->env, model->presolve_link.log, x_pre.data(), x.data(), n),
                  0);
        pc = check_point(model, x);
        EXPECT_LE(pc.violation, 1e-6);
        EXPECT_TRUE(within(pc.objective, optimum)) << pc.objective << " vs " << optimum;
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }
    EXPECT_LE(rows_on, s.max_rows);
    EXPECT_LE(rows_on, rows_off);
}

// Every allocation of the presolve of a model that both clique passes
// change fails in turn: the presolve reports 10001 and hands out no model
// (the sanitizer build checks that nothing leaks), until it succeeds with
// the presolved model of an unlimited run.
TEST_F(PresolveCliqueExtensionAllocation, EveryFailureReportsOutOfMemory) {
    const Spec s = specs()[3];
    int rows_unlimited = -1;
    for (long budget = -1;; budget++) {
        KSMmodel *model = make_model(s);
        ASSERT_NE(model, nullptr);
        alloc.budget = budget;
        KSMmodel *presolved = nullptr;
        const int rc = KSMpresolvemodel(model, &presolved);
        alloc.budget = -1;
        if (rc == 0) {
            ASSERT_NE(presolved, nullptr);
            int rows = 0;
            ASSERT_EQ(KSMgetintattr(presolved, "NumConstrs", &rows), 0);
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            if (budget < 0) {
                rows_unlimited = rows;
                continue;
            }
            EXPECT_EQ(rows_unlimited, rows);
            break;
        }
        ASSERT_GE(budget, 0) << KSMgeterrormsg(env);
        ASSERT_EQ(ERR_OUT_OF_MEMORY, rc) << "allocation " << budget;
        EXPECT_EQ(nullptr, presolved);
        KSMfreemodel(model);
        ASSERT_LT(budget, 20000);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, PresolveCliqueExtension, ::testing::ValuesIn(specs()),
                         [](const ::testing::TestParamInfo<Spec> &i) { return i.param.name; });

}  // namespace
