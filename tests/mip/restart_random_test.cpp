// Random small MIPs solved with restarts, against the same models solved
// with restarts switched off: continuous columns next to binaries and
// general integers with negative lower bounds, '<', '>' and '=' rows with
// coefficients of both signs, minimised and maximised.  Restarts come
// from the tree rule (a small KEST_PAR_MIPLIM), from a request between two
// optimize calls, and with the reductions of the restart model forced on.
// Every run must reach the optimum of the run without restarts with a
// point that satisfies the model as built, and a second run of the same
// calls must give the same figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/work.h"
#include "mip_answer_check.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

// A linear congruential stream of its own: the draws of this file do not
// move with other tests' generators.
struct Stream {
    uint32_t state;
    int range(int lo, int hi) {
        state = state * 1103515245u + 12345u;
        return lo + static_cast<int>((state >> 16) % static_cast<uint32_t>(hi - lo + 1));
    }
};

// n columns (binaries, integers in [-3, 4], continuous in [-2, 6]) and rows
// that a drawn point satisfies, so that most models are feasible; the
// equality rows hold a continuous column whenever one is drawn into them.
TestMip random_mixed_mip(Stream *g, int n) {
    TestMip m;
    m.sense = g->range(0, 1) == 0 ? 1 : -1;
    std::vector<double> point;
    for (int j = 0; j < n; j++) {
        const int kind = g->range(0, 2);
        m.types.push_back(kind == 0 ? 'B' : (kind == 1 ? 'I' : 'C'));
        m.lb.push_back(kind == 0 ? 0.0 : (kind == 1 ? -3.0 : -2.0));
        m.ub.push_back(kind == 0 ? 1.0 : (kind == 1 ? 4.0 : 6.0));
        m.obj.push_back(g->range(-9, 9));
        const double v = g->range(static_cast<int>(m.lb[j]), static_cast<int>(m.ub[j]));
        point.push_back(kind == 2 ? v + 0.5 * g->range(0, 1) : v);
    }
    const int rows = g->range(n / 2, n);
    for (int i = 0; i < rows; i++) {
        TestRow r;
        double at_point = 0.0;
        for (int j = 0; j < n; j++) {
            if (g->range(0, 2) == 0) continue;
            const int a = g->range(-7, 9);
            if (a == 0) continue;
            r.ind.push_back(j);
            r.val.push_back(a);
            at_point += a * point[j];
        }
        if (r.ind.size() < 2) continue;
        const int kind = g->range(0, 5);
        r.sense = kind < 3 ? '<' : (kind < 5 ? '>' : '=');
        r.rhs = at_point + (r.sense == '<' ? g->range(0, 6) : r.sense == '>' ? -g->range(0, 6) : 0);
        m.rows.push_back(r);
    }
    return m;
}

struct RunResult {
    int status = 0;
    double obj = 0.0;
    double nodes = 0.0;
    double iterations = 0.0;
    double work = 0.0;
};

// The instances of each test are drawn in turn from one stream and run in
// kChunks chunks, an entry each (tests/CMakeLists.txt), so that ctest runs
// them side by side: a chunk draws the instances before its own too, so
// that every chunk runs the instances the whole draw gives.
constexpr int kChunks = 10;

class RestartRandom : public QuietEnvTest, public ::testing::WithParamInterface<int> {
  protected:
    // Whether instance (of count, in draw order) is one of this chunk's.
    bool in_chunk(int instance, int count) const {
        const int size = (count + kChunks - 1) / kChunks;
        return instance / size == GetParam();
    }

    void build(const TestMip &m, const std::vector<std::pair<const char *, double>> &params) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        KSMenv *e = KSMgetenv(model);
        // Without cuts and heuristics the search needs a tree, so that the
        // restarts happen in it.
        ASSERT_EQ(KSMsetintparam(e, "Cuts", 0), 0);
        ASSERT_EQ(KSMsetdblparam(e, "Heuristics", 0.0), 0);
        // The runs are compared to 1e-6; the default gap would let a search
        // stop at an incumbent within 1e-4 of the optimum.
        ASSERT_EQ(KSMsetdblparam(e, "MIPGap", 0.0), 0);
        for (const auto &p : params) {
            // An int parameter, or else a double one.
            int rc = std::fabs(p.second) < 1e9
                         ? KSMsetintparam(e, p.first, static_cast<int>(p.second))
                         : -1;
            if (rc != 0) rc = KSMsetdblparam(e, p.first, p.second);
            ASSERT_EQ(rc, 0) << p.first;
        }
    }
    void finish(const TestMip &m, RunResult *out) {
        out->status = status();
        ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &out->nodes), 0);
        ASSERT_EQ(KSMgetdblattr(model, "IterCount", &out->iterations), 0);
        ASSERT_EQ(KSMgetdblattr(model, "Work", &out->work), 0);
        if (out->status == KSM_OPTIMAL) {
            out->obj = objval();
            ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
            double bound = 0.0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
            const double slack = 1e-6 * std::max(1.0, std::fabs(out->obj));
            if (m.sense == 1)
                EXPECT_LE(bound, out->obj + slack);
            else
                EXPECT_GE(bound, out->obj - slack);
        }
    }
    // One optimize call with the parameters.
    void solve(const TestMip &m, const std::vector<std::pair<const char *, double>> &params,
               RunResult *out) {
        ASSERT_NO_FATAL_FAILURE(build(m, params));
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(finish(m, out));
    }
    // A call stopped after its first solution (or a few nodes), resumed
    // with a restart asked for.
    void solve_resumed(const TestMip &m,
                       const std::vector<std::pair<const char *, double>> &params,
                       RunResult *out) {
        ASSERT_NO_FATAL_FAILURE(build(m, params));
        KSMenv *e = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(e, "SolutionLimit", 1), 0);
        ASSERT_EQ(KSMsetdblparam(e, "NodeLimit", 5), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(KSMsetintparam(e, "SolutionLimit", 2000000000), 0);
        ASSERT_EQ(KSMsetdblparam(e, "NodeLimit", 1e100), 0);
        ASSERT_EQ(KSMsetintparam(e, "KEST_PAR_TRIGGERRESTART", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(finish(m, out));
    }
};

using Params = std::vector<std::pair<const char *, double>>;

TEST_P(RestartRandom, RestartsKeepTheOptimumOfRandomMixedMips) {
    const Params reductions = {{"KEST_PAR_ONEROWLP", 1},
                               {"KEST_PAR_DISAGGMULTIMPL", 1},
                               {"KEST_PAR_INACTIVETOLAZY", 2}};
    struct Setting {
        const char *name;
        Params params;
        bool resumed;
    };
    auto with = [](Params base, const Params &more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const Setting settings[] = {
        {"tree restarts", {{"KEST_PAR_MIPLIM", 1}}, false},
        {"tree restarts, reductions", with({{"KEST_PAR_MIPLIM", 1}}, reductions), false},
        {"restart asked between calls", {}, true},
        {"restart asked between calls, reductions", reductions, true},
    };
    Stream g{20270107u};
    for (int instance = 0; instance < 40; instance++) {
        const TestMip m = random_mixed_mip(&g, g.range(14, 20));
        if (!in_chunk(instance, 40)) continue;
        SCOPED_TRACE("instance " + std::to_string(instance));
        RunResult reference;
        ASSERT_NO_FATAL_FAILURE(solve(m, {{"KEST_PAR_MIPLIM", 1e100}}, &reference));
        ASSERT_TRUE(reference.status == KSM_OPTIMAL || reference.status == KSM_INFEASIBLE)
            << reference.status;
        for (const Setting &s : settings) {
            SCOPED_TRACE(s.name);
            RunResult run;
            if (s.resumed) {
                ASSERT_NO_FATAL_FAILURE(solve_resumed(m, s.params, &run));
            } else {
                ASSERT_NO_FATAL_FAILURE(solve(m, s.params, &run));
            }
            EXPECT_EQ(run.status, reference.status);
            if (run.status == KSM_OPTIMAL && reference.status == KSM_OPTIMAL) {
                EXPECT_NEAR(run.obj, reference.obj,
                            1e-6 * std::max(1.0, std::fabs(reference.obj)));
            }
            // A second run of the same call gives the same figures.
            RunResult again;
            if (s.resumed) {
                ASSERT_NO_FATAL_FAILURE(solve_resumed(m, s.params, &again));
            } else {
                ASSERT_NO_FATAL_FAILURE(solve(m, s.params, &again));
            }
            EXPECT_EQ(again.status, run.status);
            EXPECT_EQ(again.obj, run.obj);
            EXPECT_EQ(again.nodes, run.nodes);
            EXPECT_EQ(again.iterations, run.iterations);
            EXPECT_EQ(again.work, run.work);
        }
    }
}


// The restart model of a search stopped at its first solution, built as a restart
// builds it (objective row, cuts, root reduced costs, and with the
// reductions forced on), solved without presolve under the model's
// objective and under further drawn objectives: every point it gives
// satisfies the model as built, and under the model's objective it keeps
// every point better than the incumbent: its optimum is the model's when
// the incumbent is not optimal, and it has no point better than the
// incumbent otherwise.
TEST_P(RestartRandom, RestartModelOfAStoppedSearchKeepsExactlyTheBetterPoints) {
    struct Setting {
        const char *name;
        Params params;
    };
    const Setting settings[] = {
        {"plain", {}},
        {"reductions", {{"KEST_PAR_ONEROWLP", 1}, {"KEST_PAR_DISAGGMULTIMPL", 1}}},
    };
    Stream g{20270111u};
    int stopped = 0;
    for (int instance = 0; instance < 60; instance++) {
        const TestMip m = random_mixed_mip(&g, g.range(14, 20));
        if (!in_chunk(instance, 60)) continue;
        SCOPED_TRACE("instance " + std::to_string(instance));
        RunResult reference;
        ASSERT_NO_FATAL_FAILURE(solve(m, {{"KEST_PAR_MIPLIM", 1e100}}, &reference));
        if (reference.status != KSM_OPTIMAL) continue;
        for (const Setting &s : settings) {
            SCOPED_TRACE(s.name);
            // The search runs on the model as built, so that the restart
            // model has its columns.
            Params params = s.params;
            params.push_back({"Presolve", 0});
            params.push_back({"KEST_PAR_MIPLIM", 1e100});
            params.push_back({"SolutionLimit", 1});
            ASSERT_NO_FATAL_FAILURE(build(m, params));
            ASSERT_EQ(KSMoptimize(model), 0);
            if (status() != KSM_SOLUTION_LIMIT) continue;
            int solutions = 0;
            ASSERT_EQ(KSMgetintattr(model, "SolCount", &solutions), 0);
            if (solutions == 0) continue;
            const double incumbent = objval();
            Model *presolved = model->presolve_link.presolved;
            ASSERT_NE(presolved, nullptr);
            MipSearch *root = presolved->mip_search;
            ASSERT_NE(root, nullptr);
            ASSERT_EQ(presolved->data->num_vars, static_cast<int>(m.obj.size()));
            stopped++;
            WorkCounter work{};
            work_counter_init(&work, 0);
            work.work = 1e10;
            KSMmodel *restart = nullptr;
            const int rc = build_restart_model(root, 0, 1, 0, &restart, &work);
            if (rc != 0) KSMfreemodel(restart);
            ASSERT_EQ(rc, 0);
            KSMenv *renv = KSMgetenv(restart);
            ASSERT_EQ(KSMsetintparam(renv, "Presolve", 0), 0);
            ASSERT_EQ(KSMsetdblparam(renv, "KEST_PAR_MIPLIM", 1e100), 0);
            ASSERT_EQ(KSMsetintparam(renv, "SolutionLimit", 2000000000), 0);
            const int n = static_cast<int>(m.obj.size());
            Stream h{static_cast<uint32_t>(977u * instance + 1u)};
            for (int draw = 0; draw < 4; draw++) {
                SCOPED_TRACE("objective " + std::to_string(draw));
                std::vector<double> obj = m.obj;
                if (draw > 0)
                    for (int j = 0; j < n; j++) obj[j] = h.range(-9, 9);
                ASSERT_EQ(KSMsetdblattrarray(restart, "Obj", 0, n, obj.data()), 0);
                ASSERT_EQ(KSMupdatemodel(restart), 0);
                ASSERT_EQ(KSMoptimize(restart), 0);
                int st = 0;
                ASSERT_EQ(KSMgetintattr(restart, "Status", &st), 0);
                const double better = m.sense * (reference.obj - incumbent);
                if (draw == 0 && better < -1e-6) {
                    // An improving point exists: the restart model keeps it.
                    ASSERT_EQ(st, KSM_OPTIMAL);
                }
                if (st != KSM_OPTIMAL) continue;
                std::vector<double> x(n, 0.0);
                ASSERT_EQ(KSMgetdblattrarray(restart, "X", 0, n, x.data()), 0);
                MipPointViolations violations;
                ASSERT_EQ(mip_point_violations(model, x, &violations), 0);
                EXPECT_LE(violations.bound, 1e-6);
                EXPECT_LE(violations.row, 1e-6);
                EXPECT_LE(violations.integrality, 1e-5);
                if (draw == 0) {
                    double v = 0.0;
                    ASSERT_EQ(KSMgetdblattr(restart, "ObjVal", &v), 0);
                    EXPECT_NEAR(v, reference.obj, 1e-6 * std::max(1.0, std::fabs(reference.obj)));
                }
            }
            KSMfreemodel(restart);
        }
    }
    // The draw of each chunk must give searches stopped in their tree.
    EXPECT_GT(stopped, 0);
}

INSTANTIATE_TEST_SUITE_P(Chunks, RestartRandom, ::testing::Range(0, kChunks));

}  // namespace
