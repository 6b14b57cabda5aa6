// Strong branching at a node: the preparation of the relaxation (ready as
// it stands, re-solved with or without iterations, found infeasible), and
// the run of the kernel over a candidate list, sequentially and on
// several threads each with a copy of the relaxation, with binary
// candidates of one orbit sharing one evaluation.  Child objectives are
// checked against fresh solves of the LP with the branching bound set.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_strong_branch.h"
#include "mip/branching/strong_branch_kernel.h"
#include "mip/relaxation/node_relaxation.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "relaxation_fixture.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/simplex_solve.h"
#include "test_env.h"

namespace {

// ---- The preparation ------------------------------------------------------

// max 8x1 + 11x2 + 6x3 + 4x4 s.t. 5x1 + 7x2 + 4x3 + 3x4 <= 14, binaries:
// the relaxation's optimum 22 has x3 = 1/2.
class NodeSbPrepare : public RelaxationTest {
  protected:
    void SetUp() override {
        RelaxationTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(load_solved());
    }
    void TearDown() override {
        // The logs go before the models that write to them.
        if (model != nullptr) model->env->callbacks.log_callback = nullptr;
        if (lp != nullptr) lp->env->callbacks.log_callback = nullptr;
        RelaxationTest::TearDown();
    }

    // The model, its search and relaxation, the relaxation solved.
    void load_solved() {
        load(-1, {8, 11, 6, 4}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{5, 7, 4, 3}}, "<", {14});
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        lp = relaxation->lp_model;
        ASSERT_EQ(simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
                  0);
        ASSERT_EQ(lp->status, KSM_OPTIMAL);
    }

    // The optimum of a fresh solve of the relaxation as it stands now, in
    // the search's minimisation sense; 1e100 when it is infeasible.
    double fresh_objective(const std::vector<std::pair<int, double>> &upper,
                           const std::vector<std::pair<int, double>> &lower) {
        KSMmodel *copy = KSMcopymodel(lp);
        EXPECT_NE(copy, nullptr);
        if (copy == nullptr) return 0.0;
        for (const auto &[j, v] : upper) EXPECT_EQ(KSMsetdblattrelement(copy, "UB", j, v), 0);
        for (const auto &[j, v] : lower) EXPECT_EQ(KSMsetdblattrelement(copy, "LB", j, v), 0);
        EXPECT_EQ(KSMupdatemodel(copy), 0);
        EXPECT_EQ(KSMoptimize(copy), 0);
        int s = 0, sense = 1;
        double v = 1e100;
        EXPECT_EQ(KSMgetintattr(copy, "Status", &s), 0);
        EXPECT_EQ(KSMgetintattr(copy, "ModelSense", &sense), 0);
        if (s == KSM_OPTIMAL) {
            EXPECT_EQ(KSMgetdblattr(copy, "ObjVal", &v), 0);
        }
        KSMfreemodel(copy);
        return s == KSM_OPTIMAL ? v * sense : 1e100;
    }

    KSMmodel *lp = nullptr;
    std::string search_log, lp_log;
};

// The bound changes of each case go to the relaxation as pending changes,
// which the preparation applies before it looks at the relaxation; the
// expected optimum is that of a copy solved with the same bounds.
struct PrepareCase {
    const char *name;
    std::vector<std::pair<int, double>> upper;  // column, new upper bound
    std::vector<std::pair<int, double>> lower;  // column, new lower bound
    int32_t outcome;
    bool solved;  // the relaxation was solved again by the preparation
};

const PrepareCase kPrepareCases[] = {
    // Nothing changed: ready as it stands, no solve.
    {"ready", {}, {}, NODE_SB_PREPARE_READY, false},
    // A looser bound of a column at its lower bound keeps the optimum: a
    // re-solve, if one is made, makes no iteration.
    {"looser_nonbasic_bound", {{3, 2.0}}, {}, NODE_SB_PREPARE_READY, false},
    // x3 (basic at 1/2) fixed to 0: the optimum moves.
    {"basic_column_fixed", {{2, 0.0}}, {}, NODE_SB_PREPARE_CHANGED, true},
    // Every item forced in: 19 > 14, infeasible.
    {"infeasible", {}, {{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}}, NODE_SB_PREPARE_INFEASIBLE,
     true},
};

const char *kInfeasibleWarning = "Warning: relaxation becomes infeasible in strong branch.\n";

int occurrences(const std::string &text, const std::string &what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

TEST_F(NodeSbPrepare, OutcomesWithAndWithoutNode) {
    for (const PrepareCase &c : kPrepareCases) {
        for (int with_node = 0; with_node < 2; with_node++) {
            for (int keep_unpacked = 0; keep_unpacked < 2; keep_unpacked++) {
                SCOPED_TRACE(std::string(c.name) + (with_node ? " node" : " no node") +
                             (keep_unpacked ? " unpacked" : " packed"));
                model->env->callbacks.log_callback = nullptr;
                lp->env->callbacks.log_callback = nullptr;
                lp = nullptr;
                unload();
                ASSERT_NO_FATAL_FAILURE(load_solved());
                for (const auto &[j, v] : c.upper)
                    ASSERT_EQ(KSMsetdblattrelement(lp, "UB", j, v), 0);
                for (const auto &[j, v] : c.lower)
                    ASSERT_EQ(KSMsetdblattrelement(lp, "LB", j, v), 0);
                const double expected = fresh_objective(c.upper, c.lower);
                TestNode node(search, model, 0);
                ASSERT_EQ(mip_node_set_lifecycle(model->env, &node.node, nullptr,
                                                 NODE_LEVEL_READY),
                          0);
                node.record.state = NODE_PENDING;
                search_log.clear();
                lp_log.clear();
                capture_model_log(model, &search_log);
                capture_model_log(lp, &lp_log);
                Env *lenv = lp->env;
                lenv->pv.Sifting = 1;
                lenv->pv.KEST_PAR_RCFIX = 3;
                lenv->pv.Threads = 3;
                lenv->pv.KEST_PAR_SIMPLEXENDFAC = 0;
                WorkCounter work;
                work_counter_init(&work, 0);
                int32_t outcome = 99;
                ASSERT_EQ(node_strong_branch_prepare(with_node ? &node.node : nullptr, lp,
                                                     &outcome, keep_unpacked, &work),
                          0);
                EXPECT_EQ(outcome, c.outcome);
                // The environment keeps its settings of before the call.
                EXPECT_EQ(lenv->pv.Sifting, 1);
                EXPECT_EQ(lenv->pv.KEST_PAR_RCFIX, 3);
                EXPECT_EQ(lenv->pv.Threads, 3);
                EXPECT_EQ(lenv->pv.KEST_PAR_SIMPLEXENDFAC, 0);
                if (!c.solved && c.upper.empty()) {
                    EXPECT_EQ(work.work, 0.0);
                }
                if (c.solved) {
                    EXPECT_GT(work.work, 0.0);
                }

                const std::string &log = with_node ? search_log : lp_log;
                EXPECT_EQ(occurrences(log, kInfeasibleWarning),
                          c.outcome == NODE_SB_PREPARE_INFEASIBLE ? 1 : 0)
                    << log;
                if (c.outcome == NODE_SB_PREPARE_INFEASIBLE) {
                    EXPECT_GE(expected, 1e100);
                    EXPECT_EQ(node.record.state, with_node ? NODE_FRACTIONAL : NODE_PENDING);
                    continue;
                }
                // Ready for the kernel, at the optimum a fresh solve finds.
                EXPECT_EQ(node_lp_ready(lp), 1);
                double obj = 0.0;
                int sense = 1;
                ASSERT_EQ(KSMgetdblattr(lp, "ObjVal", &obj), 0);
                ASSERT_EQ(KSMgetintattr(lp, "ModelSense", &sense), 0);
                EXPECT_NEAR(obj * sense, expected, 1e-9);
                if (with_node && c.outcome == NODE_SB_PREPARE_CHANGED) {
                    // The changed optimum is the node's now, its basis packed
                    // unless asked otherwise.
                    EXPECT_NEAR(node.record.lp_objective, expected, 1e-9);
                    EXPECT_EQ(node.record.basis.empty(), keep_unpacked == 0);
                    EXPECT_EQ(node.record.packed_basis.empty(), keep_unpacked != 0);
                } else {
                    EXPECT_EQ(node.record.lp_objective, -1e100);
                    EXPECT_TRUE(node.record.basis.empty());
                    EXPECT_TRUE(node.record.packed_basis.empty());
                }
            }
        }
    }
}

TEST_F(NodeSbPrepare, ReadinessFollowsTheWorkspace) {
    EXPECT_EQ(node_lp_ready(nullptr), 0);
    EXPECT_EQ(node_lp_ready(lp), 1);
    // A model update that changes the LP leaves no optimum to branch from.
    ASSERT_EQ(KSMsetdblattrelement(lp, "UB", 2, 0.0), 0);
    ASSERT_EQ(KSMupdatemodel(lp), 0);
    EXPECT_EQ(node_lp_ready(lp), 0);
    int32_t outcome = 99;
    ASSERT_EQ(node_strong_branch_prepare(nullptr, lp, &outcome, 0, nullptr), 0);
    EXPECT_EQ(outcome, NODE_SB_PREPARE_CHANGED);
    EXPECT_EQ(node_lp_ready(lp), 1);
    // Without a workspace nothing is ready.
    KSMmodel *copy = KSMcopymodel(lp);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(node_lp_ready(copy), 0);
    KSMfreemodel(copy);
}

// ---- Strong branching over a list -----------------------------------------

// min -c x over a ring of coupling rows, columns of upper bound 1 (the
// "binary" ones) or 3: an LP whose optimum has many fractional columns.
struct RingLp {
    std::vector<double> obj, ub;
    std::string types;
    std::vector<std::vector<double>> rows;
    std::vector<double> rhs;
};

RingLp ring_lp() {
    RingLp lp;
    const int n = 12;
    const double cost[n] = {5, 4, 7, 3, 6, 8, 2, 9, 5, 6, 4, 7};
    const double a[n] = {2, 3, 2, 4, 3, 2, 3, 4, 2, 3, 2, 3};
    const double b[n] = {3, 2, 3, 1, 2, 3, 2, 1, 3, 2, 3, 2};
    const double r[n] = {7, 9, 8, 7, 11, 9, 8, 10, 7, 9, 8, 10};
    for (int j = 0; j < n; j++) {
        lp.obj.push_back(-cost[j]);
        lp.ub.push_back(j % 2 == 0 ? 1.0 : 3.0);
        lp.types.push_back(j % 2 == 0 ? 'B' : 'I');
    }
    for (int i = 0; i < n; i++) {
        std::vector<double> row(n, 0.0);
        row[i] = a[i];
        row[(i + 1) % n] = b[i];
        row[(i + 5) % n] += 1.0;
        lp.rows.push_back(row);
        lp.rhs.push_back(r[i] / 2.0);
    }
    return lp;
}

int load_ring(KSMenv *env, const RingLp &lp, KSMmodel **out) {
    const int n = static_cast<int>(lp.obj.size());
    int rc = KSMnewmodel(env, out, "ring", n, const_cast<double *>(lp.obj.data()), nullptr,
                         const_cast<double *>(lp.ub.data()), nullptr, nullptr);
    for (size_t i = 0; rc == 0 && i < lp.rows.size(); i++) {
        std::vector<int> ind;
        std::vector<double> val;
        for (int j = 0; j < n; j++)
            if (lp.rows[i][j] != 0.0) {
                ind.push_back(j);
                val.push_back(lp.rows[i][j]);
            }
        rc = KSMaddconstr(*out, static_cast<int>(ind.size()), ind.data(), val.data(), '<',
                          lp.rhs[i], nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    if (rc == 0)
        rc = simplex_solve(*out, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
    return rc;
}

// The outputs of one strong-branching call.
struct SbResult {
    int rc = -1;
    std::vector<double> down, up;
    double iterations = -1.0;
    double work = 0.0;
};

// The kernel itself over the list on the model (no node, or the given
// one), outputs preset to 7.
SbResult kernel_run(KSMmodel *model, MipNode *node, const std::vector<int32_t> &list,
                    const char *types) {
    SbResult r;
    r.down.assign(list.size(), 7.0);
    r.up.assign(list.size(), 7.0);
    r.iterations = 0.0;
    WorkCounter work;
    work_counter_init(&work, 0);
    const StrongBranchCall probe{.node = node,
                                 .count = static_cast<int32_t>(list.size()),
                                 .candidates = list.data(),
                                 .types = types,
                                 .max_no_improve = 1000000,
                                 .down = r.down.data(),
                                 .up = r.up.data(),
                                 .iterations = &r.iterations};
    r.rc = strong_branch_dispatch(model, &probe, &work);
    r.work = work.work;
    return r;
}

// The LP's state that strong branching must leave as it found it.
struct LpState {
    std::vector<double> lb, ub;
    std::vector<int> vbasis, cbasis;
    bool operator==(const LpState &) const = default;
};

LpState lp_state(KSMmodel *model) {
    LpState s;
    const int n = model->data->num_vars, m = model->data->num_constrs;
    s.lb.resize(n);
    s.ub.resize(n);
    s.vbasis.resize(n);
    s.cbasis.resize(m);
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, n, s.lb.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, n, s.ub.data()), 0);
    EXPECT_EQ(KSMgetintattrarray(model, "VBasis", 0, n, s.vbasis.data()), 0);
    EXPECT_EQ(KSMgetintattrarray(model, "CBasis", 0, m, s.cbasis.data()), 0);
    return s;
}

class NodeSbList : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        lp = ring_lp();
        ASSERT_EQ(load_ring(env, lp, &model), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(model->status, KSM_OPTIMAL);
        const int n = static_cast<int>(lp.obj.size());
        x.resize(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        for (int j = 0; j < n; j++)
            if (std::fabs(x[j] - std::round(x[j])) > 1e-6) fractional.push_back(j);
        // The threaded path needs more than five evaluations.
        ASSERT_GT(fractional.size(), 5u);
    }

    SbResult run(KSMmodel *on, const std::vector<int32_t> &list, int32_t threads,
                 const int32_t *orbit_of = nullptr, const char *types = nullptr) {
        SbResult r;
        r.down.assign(list.size(), 7.0);
        r.up.assign(list.size(), 7.0);
        WorkCounter work;
        work_counter_init(&work, 0);
        const NodeStrongBranchCall call{on, nullptr, orbit_of, static_cast<int32_t>(list.size()),
                                        list.data(), threads, types ? types : lp.types.c_str(),
                                        1e100, 1000000, r.down.data(), r.up.data()};
        r.rc = node_strong_branch(&call, &r.iterations, &work);
        r.work = work.work;
        return r;
    }

    // The kernel itself over the list on the model.
    SbResult kernel(const std::vector<int32_t> &list) {
        return kernel_run(model, nullptr, list, lp.types.c_str());
    }

    // A fresh solve of the LP with column j's bound changed: its objective,
    // 1e100 when infeasible.
    double fresh_child(int j, bool down) {
        KSMmodel *copy = KSMcopymodel(model);
        EXPECT_NE(copy, nullptr);
        if (copy == nullptr) return 0.0;
        const double v = std::floor(x[j]);
        EXPECT_EQ(KSMsetdblattrelement(copy, down ? "UB" : "LB", j, down ? v : v + 1.0), 0);
        EXPECT_EQ(KSMoptimize(copy), 0);
        int s = 0;
        double obj = 1e100;
        EXPECT_EQ(KSMgetintattr(copy, "Status", &s), 0);
        if (s == KSM_OPTIMAL) {
            EXPECT_EQ(KSMgetdblattr(copy, "ObjVal", &obj), 0);
        }
        KSMfreemodel(copy);
        return s == KSM_OPTIMAL ? obj : 1e100;
    }

    // Each side the kernel evaluated holds the fresh solve's optimum (or
    // 1e100 for an infeasible child).  The kernel leaves the down side at
    // -1e100 when the up child is infeasible, and, unless all_evaluated,
    // either side when the points of earlier children in its list show
    // that the candidate cannot beat the best one; never the first
    // candidate's up child.
    void expect_fresh(const std::vector<int32_t> &list, const SbResult &r, bool all_evaluated) {
        ASSERT_FALSE(list.empty());
        EXPECT_GT(r.up[0], -1e100);
        for (size_t i = 0; i < list.size(); i++) {
            SCOPED_TRACE("position " + std::to_string(i) + " column " + std::to_string(list[i]));
            for (int side = 0; side < 2; side++) {
                const double got = side == 0 ? r.down[i] : r.up[i];
                const bool settled_by_up = side == 0 && r.up[i] >= 1e100;
                if (got <= -1e100 && (!all_evaluated || settled_by_up)) continue;
                expect_objective(got, fresh_child(list[i], side == 0));
            }
        }
    }

    static void expect_objective(double got, double expected) {
        if (expected >= 1e100) {
            EXPECT_GE(got, 1e100);
        } else {
            EXPECT_NEAR(got, expected, 1e-7 * (1.0 + std::fabs(expected)));
        }
    }

    RingLp lp;
    std::vector<double> x;
    std::vector<int32_t> fractional;
};

TEST_F(NodeSbList, SequentialRunIsTheKernelsOnTheRelaxation) {
    const std::vector<int32_t> short_list(fractional.begin(), fractional.begin() + 3);
    // Threads 1, or at most five evaluations with threads: one kernel run
    // on the relaxation itself.
    struct Case {
        const char *name;
        std::vector<int32_t> list;
        int32_t threads;
    };
    const Case cases[] = {
        {"all_one_thread", fractional, 1},
        {"short_one_thread", short_list, 1},
        {"short_eight_threads", short_list, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LpState before = lp_state(model);
        const SbResult r = run(model, c.list, c.threads);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(lp_state(model), before);
        const SbResult k = kernel(c.list);
        ASSERT_EQ(k.rc, 0);
        EXPECT_EQ(r.down, k.down);
        EXPECT_EQ(r.up, k.up);
        EXPECT_EQ(r.iterations, k.iterations);
        EXPECT_GT(r.iterations, 0.0);
        expect_fresh(c.list, r, false);
    }
}

TEST_F(NodeSbList, ThreadedRunsMatchFreshSolvesAndRepeat) {
    const SbResult one = run(model, fractional, 1);
    ASSERT_EQ(one.rc, 0);
    expect_fresh(fractional, one, false);
    const int32_t k = static_cast<int32_t>(fractional.size());
    for (int32_t threads : {2, 3, k, 8 * k}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const LpState before = lp_state(model);
        Env *menv = model->env;
        menv->pv.Sifting = 1;
        const int saved_threads = menv->pv.Threads;
        const SbResult r = run(model, fractional, threads);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(menv->pv.Sifting, 1);
        EXPECT_EQ(menv->pv.Threads, saved_threads);
        menv->pv.Sifting = -1;
        // The relaxation is left as it was: the threads worked on copies.
        EXPECT_EQ(lp_state(model), before);
        EXPECT_EQ(node_lp_ready(model), 1);
        // Each thread's kernel sees its own positions only (t, t + p, ...)
        // and may leave sides that its own earlier children settle; with
        // a thread per candidate every side is evaluated.
        expect_fresh(fractional, r, threads >= k);
        if (threads >= k) {
            // Each candidate alone, on the relaxation and on a copy, starts
            // from the same optimal state: the same iterations, and the
            // work charged is that of the slowest thread, below that of
            // all candidates in turn (a run that fell back to the
            // sequential pass would charge more than that).
            double alone = 0.0;
            for (int32_t j : fractional) {
                const SbResult single = kernel({j});
                ASSERT_EQ(single.rc, 0);
                alone += single.iterations;
            }
            EXPECT_EQ(r.iterations, alone);
            EXPECT_LT(r.work, one.work);
        }
        // Read in candidate order, the results do not depend on which
        // thread finished first.
        const SbResult again = run(model, fractional, threads);
        ASSERT_EQ(again.rc, 0);
        EXPECT_EQ(again.down, r.down);
        EXPECT_EQ(again.up, r.up);
        EXPECT_EQ(again.iterations, r.iterations);
        EXPECT_EQ(again.work, r.work);
    }
}

TEST_F(NodeSbList, BinaryCandidatesOfOneOrbitShareAnEvaluation) {
    // Two binary candidates and an integer one, all fractional.
    std::vector<int32_t> binaries, integers;
    for (int32_t j : fractional) (lp.types[j] == 'B' ? binaries : integers).push_back(j);
    ASSERT_GE(binaries.size(), 2u);
    ASSERT_GE(integers.size(), 1u);
    const int32_t a = binaries[0], b = binaries[1], c = integers[0];
    const int n = static_cast<int>(lp.obj.size());
    // The orbit data are the caller's word: a and b are put in one orbit
    // although they are not symmetric, so that sharing shows in the
    // results (b gets a's).
    std::vector<int32_t> orbit_of(n, -1);
    orbit_of[a] = orbit_of[b] = 4;
    const std::vector<int32_t> list = {a, b, c};
    const SbResult r = run(model, list, 1, orbit_of.data());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.down[1], r.down[0]);
    EXPECT_EQ(r.up[1], r.up[0]);
    SbResult own_columns = r;
    own_columns.down = {r.down[0], r.down[2]};
    own_columns.up = {r.up[0], r.up[2]};
    expect_fresh({a, c}, own_columns, false);
    // Two evaluations: the kernel's over a and c alone.
    const SbResult pair = kernel({a, c});
    ASSERT_EQ(pair.rc, 0);
    EXPECT_EQ(r.down[0], pair.down[0]);
    EXPECT_EQ(r.up[0], pair.up[0]);
    EXPECT_EQ(r.down[2], pair.down[1]);
    EXPECT_EQ(r.up[2], pair.up[1]);
    EXPECT_EQ(r.iterations, pair.iterations);

    // Columns that are not binary, or of no orbit, are evaluated each on
    // their own: with c in the orbit too, or with no orbit given at all,
    // the results are the kernel's over the whole list.
    struct Case {
        const char *name;
        std::vector<int32_t> orbit_of;
        std::vector<int32_t> list;
    };
    std::vector<int32_t> with_c = orbit_of;
    with_c[c] = 4;
    std::vector<int32_t> none(n, -1);
    const Case own[] = {
        {"integer_in_orbit", with_c, {a, c}},
        {"no_orbits", none, {a, b, c}},
        {"no_orbit_record", {}, {a, b, c}},
    };
    for (const Case &o : own) {
        SCOPED_TRACE(o.name);
        const SbResult s =
            run(model, o.list, 1, o.orbit_of.empty() ? nullptr : o.orbit_of.data());
        ASSERT_EQ(s.rc, 0);
        const SbResult whole = kernel(o.list);
        ASSERT_EQ(whole.rc, 0);
        EXPECT_EQ(s.down, whole.down);
        EXPECT_EQ(s.up, whole.up);
        EXPECT_EQ(s.iterations, whole.iterations);
        expect_fresh(o.list, s, false);
    }
}

TEST_F(NodeSbList, OrbitSharingDecidesOnThreadsByEvaluations) {
    // Seven binary-typed candidates of which five share one orbit: three
    // evaluations, too few for threads; the results still fill every
    // position (the partners with the first one's).
    std::string types(lp.types.size(), 'B');
    const int n = static_cast<int>(lp.obj.size());
    std::vector<int32_t> orbit_of(n, -1);
    std::vector<int32_t> list(fractional.begin(), fractional.begin() + 7);
    for (int i = 0; i < 5; i++) orbit_of[list[i]] = 0;
    const SbResult r = run(model, list, 8, orbit_of.data(), types.c_str());
    ASSERT_EQ(r.rc, 0);
    for (int i = 1; i < 5; i++) {
        EXPECT_EQ(r.down[i], r.down[0]);
        EXPECT_EQ(r.up[i], r.up[0]);
    }
    const std::vector<int32_t> firsts = {list[0], list[5], list[6]};
    const std::vector<double> down = {r.down[0], r.down[5], r.down[6]};
    const std::vector<double> up = {r.up[0], r.up[5], r.up[6]};
    SbResult k = kernel(firsts);
    ASSERT_EQ(k.rc, 0);
    EXPECT_EQ(down, k.down);
    EXPECT_EQ(up, k.up);
    EXPECT_EQ(r.iterations, k.iterations);
}

// ---- Strong branching at a node of a search -------------------------------

// The ring as a MIP with its search: the kernel applies the branching
// bounds through the node's search, which the threads share.
class NodeSbAtNode : public RelaxationTest {
  protected:
    void SetUp() override {
        RelaxationTest::SetUp();
        ring = ring_lp();
        const int n = static_cast<int>(ring.obj.size());
        load(1, ring.obj, std::vector<double>(n, 0.0), ring.ub, ring.types, ring.rows,
             std::string(ring.rows.size(), '<'), ring.rhs);
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        lp = relaxation->lp_model;
        ASSERT_EQ(simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
                  0);
        ASSERT_EQ(lp->status, KSM_OPTIMAL);
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(lp, "X", 0, n, x.data()), 0);
        for (int j = 0; j < n; j++)
            if (std::fabs(x[j] - std::round(x[j])) > 1e-6) fractional.push_back(j);
        ASSERT_GT(fractional.size(), 5u);
    }

    SbResult run(MipNode *node, const std::vector<int32_t> &list, int32_t threads) {
        SbResult r;
        r.down.assign(list.size(), 7.0);
        r.up.assign(list.size(), 7.0);
        WorkCounter work;
        work_counter_init(&work, 0);
        const NodeStrongBranchCall call{lp, node, nullptr, static_cast<int32_t>(list.size()),
                                        list.data(), threads, ring.types.c_str(), 1e100, 1000000,
                                        r.down.data(), r.up.data()};
        r.rc = node_strong_branch(&call, &r.iterations, &work);
        return r;
    }

    SbResult kernel(MipNode *node, const std::vector<int32_t> &list) {
        return kernel_run(lp, node, list, ring.types.c_str());
    }

    RingLp ring;
    KSMmodel *lp = nullptr;
    std::vector<int32_t> fractional;
};

TEST_F(NodeSbAtNode, ThreadsShareTheNodeAndMatchTheKernel) {
    TestNode node(search, model, 0);
    ASSERT_EQ(mip_node_set_lifecycle(model->env, &node.node, nullptr, NODE_LEVEL_READY), 0);
    const LpState before = lp_state(lp);
    // Sequential: the kernel's own run with the node.
    const SbResult one = run(&node.node, fractional, 1);
    ASSERT_EQ(one.rc, 0);
    const SbResult whole = kernel(&node.node, fractional);
    ASSERT_EQ(whole.rc, 0);
    EXPECT_EQ(one.down, whole.down);
    EXPECT_EQ(one.up, whole.up);
    EXPECT_EQ(one.iterations, whole.iterations);
    // A thread per candidate: every position as the kernel gives it for
    // that candidate alone.
    const SbResult threaded =
        run(&node.node, fractional, static_cast<int32_t>(fractional.size()));
    ASSERT_EQ(threaded.rc, 0);
    EXPECT_EQ(lp_state(lp), before);
    for (size_t i = 0; i < fractional.size(); i++) {
        SCOPED_TRACE("position " + std::to_string(i));
        const SbResult alone = kernel(&node.node, {fractional[i]});
        ASSERT_EQ(alone.rc, 0);
        EXPECT_EQ(threaded.down[i], alone.down[0]);
        EXPECT_EQ(threaded.up[i], alone.up[0]);
    }
    EXPECT_EQ(lp_state(lp), before);
}

// ---- The polling forwarder of the copies ----------------------------------

int count_polls(KSMmodel *, void *, int where, void *usrdata) {
    if (where == CB_WHERE_POLLING) ++*static_cast<int *>(usrdata);
    return 0;
}
int other_callback(KSMmodel *, void *, int, void *) { return 0; }

TEST_F(NodeSbList, CopiesPollTheRelaxationsCallback) {
    int polls = 0;
    ASSERT_EQ(KSMsetcallbackfunc(model, count_polls, &polls), 0);
    // Armed as the optimize call of the search arms it.
    model->env->callbacks.active_callback = model->env->callbacks.callback;
    Model *copy = nullptr, *own = nullptr;
    ASSERT_EQ(copy_model_own_env(model, &copy), 0);
    ASSERT_EQ(copy_model_own_env(model, &own), 0);
    // A copy's environment starts without the user callback; the
    // forwarder makes its polling reach the relaxation's.
    poll_user_callback(copy->env, nullptr);
    EXPECT_EQ(polls, 0);
    ASSERT_EQ(callback_forward_polling(model, copy), 0);
    poll_user_callback(copy->env, nullptr);
    EXPECT_EQ(polls, 1);
    // A copy with a callback of its own keeps it.
    ASSERT_EQ(KSMsetcallbackfunc(own, other_callback, nullptr), 0);
    ASSERT_EQ(callback_forward_polling(model, own), 0);
    EXPECT_EQ(own->env->callbacks.callback, other_callback);
    EXPECT_EQ(callback_forward_polling(nullptr, own), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(callback_forward_polling(model, nullptr), KSM_ERROR_NULL_ARGUMENT);
    model_destroy(&own);
    model_destroy(&copy);
    ASSERT_EQ(KSMsetcallbackfunc(model, nullptr, nullptr), 0);
}

// ---- Threads that cannot start --------------------------------------------

struct ThreadHookData {
    std::atomic<int> attempts{0};
    std::atomic<int64_t> allocations{0};
};

int refusing_thread_create(void **, void (*)(void *), void *, void *data) {
    static_cast<ThreadHookData *>(data)->attempts.fetch_add(1);
    return 10001;
}
void unused_thread_join(void *, void *) {}
void *plain_malloc(size_t n, void *data) {
    static_cast<ThreadHookData *>(data)->allocations.fetch_add(1);
    return std::malloc(n);
}
void *plain_calloc(size_t c, size_t n, void *data) {
    static_cast<ThreadHookData *>(data)->allocations.fetch_add(1);
    return std::calloc(c, n);
}
void *plain_realloc(void *p, size_t n, void *data) {
    static_cast<ThreadHookData *>(data)->allocations.fetch_add(1);
    return std::realloc(p, n);
}
void plain_free(void *p, void *) { std::free(p); }

TEST(NodeSbThreadFailure, ListIsEvaluatedSequentiallyOnTheRelaxation) {
    ThreadHookData hooks;
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenvadvinternal(&env, -1, 14, 0, 0, plain_malloc, plain_calloc,
                                     plain_realloc, plain_free, refusing_thread_create,
                                     unused_thread_join, &hooks),
              0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    const RingLp lp = ring_lp();
    KSMmodel *model = nullptr;
    ASSERT_EQ(load_ring(env, lp, &model), 0) << KSMgeterrormsg(env);
    const int n = static_cast<int>(lp.obj.size());
    std::vector<double> x(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    std::vector<int32_t> list;
    for (int j = 0; j < n; j++)
        if (std::fabs(x[j] - std::round(x[j])) > 1e-6) list.push_back(j);
    ASSERT_GT(list.size(), 5u);
    const size_t k = list.size();

    std::vector<double> down(k, 7.0), up(k, 7.0), kdown(k, 7.0), kup(k, 7.0);
    double iterations = -1.0, kiterations = 0.0;
    const LpState before = lp_state(model);
    const int attempts_before = hooks.attempts.load();
    const NodeStrongBranchCall call{model, nullptr, nullptr, static_cast<int32_t>(k), list.data(),
                                    4, lp.types.c_str(), 1e100, 1000000, down.data(), up.data()};
    ASSERT_EQ(node_strong_branch(&call, &iterations, nullptr), 0);
    // The threads were asked for, could not start, and the list was
    // evaluated again on the relaxation itself (a caller without a work
    // counter is served with a local one).
    EXPECT_GT(hooks.attempts.load(), attempts_before);
    EXPECT_EQ(lp_state(model), before);
    WorkCounter work;
    work_counter_init(&work, 0);
    const StrongBranchCall probe{.count = static_cast<int32_t>(k),
                                 .candidates = list.data(),
                                 .types = lp.types.c_str(),
                                 .max_no_improve = 1000000,
                                 .down = kdown.data(),
                                 .up = kup.data(),
                                 .iterations = &kiterations};
    ASSERT_EQ(strong_branch_dispatch(model, &probe, &work), 0);
    EXPECT_EQ(down, kdown);
    EXPECT_EQ(up, kup);
    // The iterations of the copy that did run count as well.
    EXPECT_GE(iterations, kiterations);

    // At most five evaluations never ask for a thread, nor copy the
    // relaxation: the call allocates what the kernel alone allocates.
    const int attempts_short = hooks.attempts.load();
    const int64_t before_kernel = hooks.allocations.load();
    const StrongBranchCall short_probe{.count = 5,
                                       .candidates = list.data(),
                                       .types = lp.types.c_str(),
                                       .max_no_improve = 1000000,
                                       .down = kdown.data(),
                                       .up = kup.data(),
                                       .iterations = &kiterations};
    ASSERT_EQ(strong_branch_dispatch(model, &short_probe, &work), 0);
    const int64_t kernel_allocations = hooks.allocations.load() - before_kernel;
    const int64_t before_call = hooks.allocations.load();
    const NodeStrongBranchCall short_call{model, nullptr, nullptr, 5, list.data(), 4,
                                          lp.types.c_str(), 1e100, 1000000, down.data(),
                                          up.data()};
    ASSERT_EQ(node_strong_branch(&short_call, &iterations, &work), 0);
    EXPECT_EQ(hooks.allocations.load() - before_call, kernel_allocations);
    EXPECT_EQ(hooks.attempts.load(), attempts_short);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
