// Restarts of searches over models with a quadratic objective and with
// quadratic rows.  The restart model carries the quadratic objective and
// the quadratic rows of the search's model over the search's current
// bounds, and adds no linear objective row over a quadratic objective.
// Convex MIQPs and MIQCPs (balls and cones over integers, outer
// approximation, one thread), stopped by a node limit and resumed with a
// restart asked for, end at the optimum that a search without the restart
// and the enumeration of the integer assignments find, with a point that
// meets every row, and repeat their figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "mip_run_figures.h"
#include "model/model.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "small_miqcp_models.h"
#include "test_env.h"

namespace {

using namespace small_miqcp;

// A convex MIQCP: four integer columns in [-2, 2] and two continuous ones,
// two balls (squares with cross terms of neighbours and linear terms), a
// second-order cone x0^2 + x2^2 <= t^2 with the head t >= 0 continuous, a
// budget on the integers and a linear objective.
SmallMiqcp random_miqcp(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    SmallMiqcp m{"miqcp " + std::to_string(seed), {}, {}, {}, {}, {}, {}};
    // Columns 0-3 integer, 4 continuous free-ish, 5 the cone's head.
    m.types = {'I', 'I', 'I', 'I', 'C', 'C'};
    m.lb = {-2, -2, -2, -2, -4, 0};
    m.ub = {2, 2, 2, 2, 4, 6};
    for (int j = 0; j < 5; j++) m.obj.push_back(u(rng));
    m.obj.push_back(0.3);  // the head costs
    for (int r = 0; r < 2; r++) {
        QRow q{{}, {}, {}, {}, {}, '<', 6.0 + 2.0 * u(rng)};
        for (int j = 0; j < 5; j++) {
            q.qi.push_back(j);
            q.qj.push_back(j);
            q.qv.push_back(1.5 + 0.5 * u(rng));
            q.li.push_back(j);
            q.lv.push_back(2.0 * u(rng));
        }
        for (int j = 0; j + 1 < 5; j++) {
            q.qi.push_back(j);
            q.qj.push_back(j + 1);
            q.qv.push_back(0.4 * u(rng));
        }
        m.quadratic.push_back(q);
    }
    m.quadratic.push_back({{}, {}, {0, 2, 5}, {0, 2, 5}, {1.0, 1.0, -1.0}, '<', 0.0});
    // A lower bound on the head that only the cone row carries further.
    m.linear = {{{0, 1, 2, 3}, {1.0, 1.0, 1.0, 1.0}, '<', 1.5},
                {{5, 0}, {1.0, 0.5}, '>', 0.5}};
    return m;
}

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

struct SolveRun {
    int first_status = 0;
    MipRunFigures figures;
    std::vector<double> x;
    std::string log;
};

// Optimizes m with one thread, no cuts and no heuristics (so that a tree
// remains) at the given Presolve.  node_limit > 0: the first call stops at
// that many nodes and a second call runs with a restart asked for.
// restart_nodes > 0: KEST_PAR_MIPLIM, after which many explored nodes the
// search restarts in its tree.
void run(KSMenv *env, const SmallMiqcp &m, int presolve, double node_limit, SolveRun *out,
         double restart_nodes = 0.0) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(load_small_miqcp(env, m, m.lb, m.ub, m.types, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
    ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &out->log), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Cuts", 0), 0);
    ASSERT_EQ(KSMsetdblparam(menv, "Heuristics", 0.0), 0);
    if (!m.quadratic.empty()) {
        ASSERT_EQ(KSMsetintparam(menv, "MIQCPMethod", 1), 0);
    }
    if (restart_nodes > 0.0) {
        ASSERT_EQ(KSMsetdblparam(menv, "KEST_PAR_MIPLIM", restart_nodes), 0);
    }
    if (node_limit > 0.0) {
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", node_limit), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
        ASSERT_EQ(KSMgetintattr(model, "Status", &out->first_status), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 1e100), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_TRIGGERRESTART", 1), 0);
    }
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &out->figures));
    out->x.assign(m.obj.size(), 0.0);
    if (out->figures.status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(m.obj.size()), out->x.data()), 0);
    }
    KSMfreemodel(model);
}

class RestartQuadraticTest : public QuietEnvTest {
  protected:
    // Solves m with and without a forced restart at each Presolve setting
    // and checks the restarted answers.
    void check_restarts(const SmallMiqcp &m) {
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << m.name;
        const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
        struct Case {
            int presolve;
            const char *line;
        };
        const Case cases[] = {
            {0, "Restarting search from root node...\n\n"},
            {-1, "Restarting search with another presolve...\n\n"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(m.name + " presolve " + std::to_string(c.presolve));
            SolveRun plain;
            ASSERT_NO_FATAL_FAILURE(run(env, m, c.presolve, 0.0, &plain));
            EXPECT_EQ(plain.figures.status, KSM_OPTIMAL);
            EXPECT_NEAR(plain.figures.obj_val, opt, tol);
            SolveRun restarted;
            ASSERT_NO_FATAL_FAILURE(run(env, m, c.presolve, 2.0, &restarted));
            // The case needs a tree larger than the limit.
            ASSERT_EQ(restarted.first_status, KSM_NODE_LIMIT) << restarted.log;
            EXPECT_EQ(count_of(restarted.log, c.line), 1u) << restarted.log;
            EXPECT_EQ(count_of(restarted.log, "Root relaxation:"), 1u) << restarted.log;
            EXPECT_EQ(restarted.figures.status, KSM_OPTIMAL);
            EXPECT_NEAR(restarted.figures.obj_val, opt, tol) << restarted.log;
            EXPECT_NEAR(restarted.figures.obj_val, plain.figures.obj_val, tol);
            EXPECT_LE(restarted.figures.obj_bound, restarted.figures.obj_val + tol);
            ASSERT_NO_FATAL_FAILURE(expect_feasible(m, restarted.x, 1e-6, m.name));
            EXPECT_NEAR(objective_value(m, restarted.x), restarted.figures.obj_val, tol);
            // The same two calls again take the same path.
            SolveRun again;
            ASSERT_NO_FATAL_FAILURE(run(env, m, c.presolve, 2.0, &again));
            expect_same_run(restarted.figures, again.figures);
        }
    }
};

// KEST_PAR_MIPLIM of a few nodes asks for a restart in the tree of the
// same models, in one call: each restarts (its new root re-solved and
// branched on, columns fixed by the tree's incumbent) and ends at the
// optimum.
TEST_F(RestartQuadraticTest, TreeRestartKeepsTheOptimum) {
    std::vector<SmallMiqcp> models;
    for (uint32_t seed : {1u, 2u, 4u, 6u}) models.push_back(random_miqp(seed, 6, 1.25));
    for (uint32_t seed : {0u, 3u, 5u}) models.push_back(random_miqcp(seed));
    for (const SmallMiqcp &m : models) {
        SCOPED_TRACE(m.name);
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99);
        const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
        SolveRun a;
        ASSERT_NO_FATAL_FAILURE(run(env, m, -1, 0.0, &a, 3.0));
        EXPECT_EQ(a.figures.status, KSM_OPTIMAL);
        EXPECT_NEAR(a.figures.obj_val, opt, tol) << a.log;
        EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol);
        ASSERT_NO_FATAL_FAILURE(expect_feasible(m, a.x, 1e-6, m.name));
        EXPECT_NEAR(objective_value(m, a.x), a.figures.obj_val, tol);
        SolveRun again;
        ASSERT_NO_FATAL_FAILURE(run(env, m, -1, 0.0, &again, 3.0));
        expect_same_run(a.figures, again.figures);
    }
}

TEST_F(RestartQuadraticTest, ForcedRestartKeepsTheOptimumOfConvexMiqps) {
    for (uint32_t seed : {1u, 2u, 4u, 6u})
        ASSERT_NO_FATAL_FAILURE(check_restarts(random_miqp(seed, 6, 1.25)));
}

TEST_F(RestartQuadraticTest, ForcedRestartKeepsTheOptimumOfConvexMiqcps) {
    for (uint32_t seed : {0u, 3u, 5u}) ASSERT_NO_FATAL_FAILURE(check_restarts(random_miqcp(seed)));
}

// The restart model of a search over a small model with a quadratic
// objective, quadratic rows of both senses and a cone row: its objective
// and its quadratic rows take the values of the search model's at points
// of the search's current bounds, the integer columns carry those bounds,
// and the continuous ones the model's.  In both objective senses.
class RestartQuadraticModelTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        release();
        QuietEnvTest::TearDown();
    }
    void make(const SmallMiqcp &m) {
        release();
        ASSERT_EQ(load_small_miqcp(env, m, m.lb, m.ub, m.types, &model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        ASSERT_NE(search, nullptr);
    }
    void release() {
        KSMfreemodel(restart);
        restart = nullptr;
        if (search != nullptr) mip_free_search(search->header.env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }
    void build_restart(int restart_mode) {
        KSMfreemodel(restart);
        restart = nullptr;
        ASSERT_EQ(build_restart_model(search, 0, restart_mode, 0, &restart, &work), 0);
        ASSERT_NE(restart, nullptr);
    }
    WorkCounter work{};
    MipSearch *search = nullptr;
    KSMmodel *restart = nullptr;
};

// The objective of a model at x in its own sense, read through the
// interface.
double model_objective(KSMmodel *m, const std::vector<double> &x) {
    const int n = int(x.size());
    std::vector<double> c(n);
    double constant = 0.0;
    EXPECT_EQ(KSMgetdblattrarray(m, "Obj", 0, n, c.data()), 0);
    EXPECT_EQ(KSMgetdblattr(m, "ObjCon", &constant), 0);
    double v = constant;
    for (int j = 0; j < n; j++) v += c[j] * x[j];
    int nz = 0;
    EXPECT_EQ(KSMgetq(m, &nz, nullptr, nullptr, nullptr), 0);
    std::vector<int> qi(nz + 1), qj(nz + 1);
    std::vector<double> qv(nz + 1);
    EXPECT_EQ(KSMgetq(m, &nz, qi.data(), qj.data(), qv.data()), 0);
    for (int k = 0; k < nz; k++) v += qv[k] * x[qi[k]] * x[qj[k]];
    return v;
}

// Activity, sense and right-hand side of quadratic row r of a model at x.
struct QrowValue {
    double activity;
    char sense;
    double rhs;
};

QrowValue qrow_value(KSMmodel *m, int r, const std::vector<double> &x) {
    int lnz = 0, qnz = 0;
    EXPECT_EQ(KSMgetqconstr(m, r, &lnz, nullptr, nullptr, &qnz, nullptr, nullptr, nullptr), 0);
    std::vector<int> li(lnz + 1), qi(qnz + 1), qj(qnz + 1);
    std::vector<double> lv(lnz + 1), qv(qnz + 1);
    EXPECT_EQ(KSMgetqconstr(m, r, &lnz, li.data(), lv.data(), &qnz, qi.data(), qj.data(),
                            qv.data()),
              0);
    QrowValue out{0.0, '<', 0.0};
    for (int k = 0; k < lnz; k++) out.activity += lv[k] * x[li[k]];
    for (int k = 0; k < qnz; k++) out.activity += qv[k] * x[qi[k]] * x[qj[k]];
    EXPECT_EQ(KSMgetcharattrelement(m, "QCSense", r, &out.sense), 0);
    EXPECT_EQ(KSMgetdblattrelement(m, "QCRHS", r, &out.rhs), 0);
    return out;
}

SmallMiqcp small_quadratic(int sense) {
    // Convex when minimised, concave when maximised.
    const double s = sense;
    SmallMiqcp m{sense == 1 ? "minimised" : "maximised",
                 {1.0, -2.0, 0.5, 0.25},
                 {0, -2, -5, 0},
                 {4, 3, 5, 10},
                 {'I', 'I', 'C', 'C'},
                 {
                     {{1}, {1.0}, {0, 2}, {0, 2}, {1.0, 1.0}, '<', 9.0},
                     {{2}, {1.0}, {1, 3}, {1, 3}, {-1.0, -1.0}, '>', -20.0},
                     // A cone: x0^2 + x1^2 <= x3^2 with x3 >= 0.
                     {{}, {}, {0, 1, 3}, {0, 1, 3}, {1.0, 1.0, -1.0}, '<', 0.0},
                 },
                 {{{0, 1, 3}, {1.0, 1.0, 1.0}, '<', 8.0}},
                 {{0, 0, 2, 1}, {0, 2, 2, 1}, {s * 1.0, s * 0.5, s * 2.0, s * 0.75}},
                 sense,
                 3.0};
    return m;
}

TEST_F(RestartQuadraticModelTest, QuadraticPartsEqualTheSearchModelsUnderTheCurrentBounds) {
    for (int sense : {1, -1}) {
        const SmallMiqcp m = small_quadratic(sense);
        SCOPED_TRACE(m.name);
        ASSERT_NO_FATAL_FAILURE(make(m));
        // The search has narrowed its integer columns.
        mip_domain_lb(search)[0] = 1.0;
        mip_domain_ub(search)[0] = 3.0;
        mip_domain_lb(search)[1] = -1.0;
        mip_domain_ub(search)[1] = 2.0;
        for (int mode : {0, 1}) {
            ASSERT_NO_FATAL_FAILURE(build_restart(mode));
            Model *source = search->header.model;
            std::vector<double> lb(4), ub(4);
            ASSERT_EQ(KSMgetdblattrarray(restart, "LB", 0, 4, lb.data()), 0);
            ASSERT_EQ(KSMgetdblattrarray(restart, "UB", 0, 4, ub.data()), 0);
            EXPECT_EQ(lb, (std::vector<double>{1.0, -1.0, -5.0, 0.0}));
            EXPECT_EQ(ub, (std::vector<double>{3.0, 2.0, 5.0, 10.0}));
            int sense_out = 0;
            ASSERT_EQ(KSMgetintattr(restart, "ModelSense", &sense_out), 0);
            EXPECT_EQ(sense_out, sense);
            int rows = 0;
            int source_rows = 0;
            ASSERT_EQ(KSMgetintattr(restart, "NumQConstrs", &rows), 0);
            ASSERT_EQ(KSMgetintattr(source, "NumQConstrs", &source_rows), 0);
            ASSERT_EQ(rows, source_rows);
            ASSERT_EQ(rows, int(m.quadratic.size()));
            // Points of the current box, corners and inner points.
            std::mt19937 rng(7u);
            for (int k = 0; k < 20; k++) {
                std::vector<double> x(4);
                for (int j = 0; j < 4; j++) {
                    std::uniform_real_distribution<double> u(lb[j], ub[j]);
                    x[j] = k < 4 ? (((k >> (j % 2)) & 1) ? ub[j] : lb[j]) : u(rng);
                    if (m.types[j] != 'C') x[j] = std::round(x[j]);
                }
                const double want = model_objective(source, x);
                EXPECT_NEAR(model_objective(restart, x), want, 1e-9 * std::max(1.0, std::fabs(want)));
                for (int r = 0; r < rows; r++) {
                    const QrowValue a = qrow_value(restart, r, x);
                    const QrowValue b = qrow_value(source, r, x);
                    EXPECT_EQ(a.sense, b.sense) << r;
                    EXPECT_EQ(a.rhs, b.rhs) << r;
                    EXPECT_NEAR(a.activity, b.activity, 1e-9 * std::max(1.0, std::fabs(b.activity)))
                        << r;
                }
            }
        }
    }
}

// With KEST_PAR_OBJCUT, an integral objective step and an incumbent, the
// restart model over a convex quadratic objective gets the row of the
// objective's linear terms, and every point better than the incumbent
// meets it and the other rows: the quadratic part only adds to the
// objective.
TEST_F(RestartQuadraticModelTest, ObjectiveRowOverAQuadraticObjectiveKeepsTheBetterPoints) {
    // x0^2 - 3 x0 + x1^2 - x1: 0 at the incumbent (0, 0), -3 at the
    // optimum (1 or 2, 0 or 1).
    SmallMiqcp m{"objective row", {-3.0, -1.0}, {-3, -3}, {3, 3}, {'I', 'I'}, {},
                 {{{0, 1}, {1.0, 2.0}, '<', 4.0}}};
    m.qobj = {{0, 1}, {0, 1}, {1.0, 1.0}};
    ASSERT_NO_FATAL_FAILURE(make(m));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(search->header.model), "KEST_PAR_OBJCUT", 1), 0);
    search->objective.objective_step = 1.0;
    if (search->parts.solution_pool == nullptr) {
        ASSERT_EQ(solution_pool_create_for_search(search), 0);
    }
    int stored = 0;
    ASSERT_EQ(store_pool_point(search, {0.0, 0.0}, 0.0, &stored, &work), 0);
    ASSERT_EQ(stored, 1);
    ASSERT_NO_FATAL_FAILURE(build_restart(1));
    int rows = 0;
    ASSERT_EQ(KSMgetintattr(restart, "NumConstrs", &rows), 0);
    EXPECT_EQ(rows, 2);
    for (double a = -3; a <= 3; a++) {
        for (double b = -3; b <= 3; b++) {
            const std::vector<double> x = {a, b};
            if (!(model_objective(search->header.model, x) < 0.0) || a + 2 * b > 4) continue;
            for (int r = 0; r < rows; r++) {
                int nz = 0, beg = 0;
                int ind[2];
                double val[2];
                ASSERT_EQ(KSMgetconstrs(restart, &nz, &beg, ind, val, r, 1), 0);
                double act = 0.0;
                for (int k = 0; k < nz; k++) act += val[k] * x[ind[k]];
                char sense = '<';
                double rhs = 0.0;
                ASSERT_EQ(KSMgetcharattrelement(restart, "Sense", r, &sense), 0);
                ASSERT_EQ(KSMgetdblattrelement(restart, "RHS", r, &rhs), 0);
                ASSERT_EQ(sense, '<');
                EXPECT_LE(act, rhs + 1e-9) << a << " " << b << " row " << r;
            }
        }
    }
}

// The switch from outer approximation to quadratic node relaxations, on
// min -x - y over the ball x^2 + y^2 <= 4 with x integer: the relaxation
// with the ball bounds the objective by -2 sqrt(2), the incumbent
// (1, sqrt 3) has -1 - sqrt 3.  The switch happens when the search's bound
// is at least 1.5 times as far from the incumbent, under MIQCPMethod -1,
// with a root bound and an incumbent, and while the root search has not
// switched already.
TEST_F(RestartQuadraticModelTest, QuadraticRelaxationSwitchNeedsItsGateAndAGapGain) {
    const SmallMiqcp m = ball('<');
    const double inc = -1.0 - std::sqrt(3.0);
    struct Case {
        const char *name;
        int method;          // MIQCPMethod
        int search_method;   // the root search's miqcp_method
        bool incumbent;
        double root_bound;
        double bound;        // the node queue's bound
        bool switched;
    };
    const Case cases[] = {
        {"bound of the linear relaxation", -1, 1, true, -12.0, -12.0, true},
        {"bound close to the incumbent", -1, 1, true, -12.0, -2.85, false},
        {"MIQCPMethod 1", 1, 1, true, -12.0, -12.0, false},
        {"switched before", -1, 0, true, -12.0, -12.0, false},
        {"no incumbent", -1, 1, false, -12.0, -12.0, false},
        {"no root bound", -1, 1, true, -1e100, -12.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(m));
        ASSERT_EQ(KSMsetintparam(search->header.env, "MIQCPMethod", c.method), 0);
        search->settings.relaxation.miqcp_method = c.search_method;
        search->root.root_bound = c.root_bound;
        ASSERT_NE(search->parts.node_queue, nullptr);
        search->parts.node_queue->best_bound = c.bound;
        if (search->parts.solution_pool == nullptr) {
            ASSERT_EQ(solution_pool_create_for_search(search), 0);
        }
        if (c.incumbent) {
            int stored = 0;
            ASSERT_EQ(store_pool_point(search, {1.0, std::sqrt(3.0)}, inc, &stored, &work), 0);
            ASSERT_EQ(stored, 1);
        }
        int32_t switched = -1;
        ASSERT_EQ(restart_qcp_switch(search, &switched, &work), 0);
        EXPECT_EQ(switched, c.switched ? 1 : 0);
        EXPECT_EQ(search->settings.relaxation.miqcp_method, c.switched ? 0 : c.search_method);
    }
}

}  // namespace
