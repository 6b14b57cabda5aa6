// Node re-solves in the kept simplex workspace: bound changes and node
// bases with their weights continue the dual simplex without a new load
// of the workspace, reach the optimum a cold solve of the same bounds
// reaches, and repeat bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/node_resolve.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

// What one solve gave: status, objective, iterations and the point.
struct SolveResult {
    int rc = -1;
    int status = 0;
    double obj = 0.0;
    double iterations = 0.0;
    std::vector<double> x;
};

// One dual simplex solve of the model as it is (continued when the kept
// entries marked it so).
SolveResult dual_solve(KSMmodel *model) {
    SolveResult r;
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    r.rc = simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &counter,
                         nullptr);
    if (r.rc != 0) return r;
    r.status = model->status;
    r.iterations = model->solution_info->iter_count;
    if (r.status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.obj), 0);
        int n = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        r.x.resize(static_cast<size_t>(n));
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, r.x.data()), 0);
    }
    return r;
}

// Whether two objectives agree to a relative 1e-6.
bool same_objective(double a, double b) {
    return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
}

// A status that says "no feasible point" the way a cold solve may say it.
bool infeasible_kind(int status) { return status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD; }

class NodeResolveTest : public ::testing::Test {
protected:
    KSMenv *env = nullptr;
    std::vector<KSMmodel *> models;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override {
        for (KSMmodel *m : models) KSMfreemodel(m);
        KSMfreeenv(env);
    }

    KSMmodel *keep(KSMmodel *m) {
        models.push_back(m);
        return m;
    }

    // The Netlib model `name`, read (not solved); null when missing.
    KSMmodel *read_netlib(const std::string &name) {
        KSMmodel *m = nullptr;
        if (KSMreadmodel(env, netlib_file(name).c_str(), &m) != 0) return nullptr;
        return keep(m);
    }

    // min x + y, x + y >= 2, x - y <= 1, 0 <= x, y <= 10: optimum 2.
    KSMmodel *small_lp() {
        KSMmodel *m = nullptr;
        const double obj[] = {1, 1}, lb[] = {0, 0}, ub[] = {10, 10};
        EXPECT_EQ(KSMnewmodel(env, &m, "small", 2, obj, lb, ub, nullptr, nullptr), 0);
        const int ind[] = {0, 1};
        const double r0[] = {1, 1}, r1[] = {1, -1};
        EXPECT_EQ(KSMaddconstr(m, 2, ind, r0, '>', 2.0, nullptr), 0);
        EXPECT_EQ(KSMaddconstr(m, 2, ind, r1, '<', 1.0, nullptr), 0);
        EXPECT_EQ(KSMupdatemodel(m), 0);
        return keep(m);
    }

    // A cold dual simplex solve of a copy of base with the given user
    // bounds.
    SolveResult cold_solve(KSMmodel *base, const std::vector<double> &lb,
                           const std::vector<double> &ub) {
        KSMmodel *c = KSMcopymodel(base);
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return {};
        const int n = static_cast<int>(lb.size());
        EXPECT_EQ(KSMsetdblattrarray(c, "LB", 0, n, lb.data()), 0);
        EXPECT_EQ(KSMsetdblattrarray(c, "UB", 0, n, ub.data()), 0);
        EXPECT_EQ(KSMupdatemodel(c), 0);
        EXPECT_EQ(c->simplex, nullptr);
        SolveResult r = dual_solve(c);
        KSMfreemodel(c);
        return r;
    }
};

// The user bounds of a model.
void read_bounds(KSMmodel *m, std::vector<double> *lb, std::vector<double> *ub) {
    int n = 0;
    ASSERT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
    lb->assign(static_cast<size_t>(n), 0.0);
    ub->assign(static_cast<size_t>(n), 0.0);
    ASSERT_EQ(KSMgetdblattrarray(m, "LB", 0, n, lb->data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(m, "UB", 0, n, ub->data()), 0);
}

// A branching step on the current optimum: a basic column strictly inside
// its bounds (the k-th such column, counted cyclically) gets its upper
// bound cut below its value (up = false) or its lower bound raised above
// it.  False when no column qualifies.
bool branch_step(KSMmodel *m, const std::vector<double> &lb, const std::vector<double> &ub,
                 int k, bool up, int32_t *col, char *sense, double *value) {
    int n = 0;
    EXPECT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
    std::vector<double> x(static_cast<size_t>(n));
    std::vector<int> vb(static_cast<size_t>(n));
    if (KSMgetdblattrarray(m, "X", 0, n, x.data()) != 0) return false;
    if (KSMgetintattrarray(m, "VBasis", 0, n, vb.data()) != 0) return false;
    std::vector<int> inside;
    for (int j = 0; j < n; j++) {
        if (vb[j] != 0) continue;
        const double lo = lb[j] > -1e30 ? lb[j] : x[j] - 10.0;
        const double hi = ub[j] < 1e30 ? ub[j] : x[j] + 10.0;
        if (x[j] - lo > 1e-3 && hi - x[j] > 1e-3) inside.push_back(j);
    }
    if (inside.empty()) return false;
    const int j = inside[static_cast<size_t>(k) % inside.size()];
    *col = j;
    if (up) {
        const double hi = ub[j] < 1e30 ? ub[j] : x[j] + 2.0 + 0.1 * std::fabs(x[j]);
        *sense = 'L';
        *value = x[j] + 0.5 * (hi - x[j]);
    } else {
        const double lo = lb[j] > -1e30 ? lb[j] : x[j] - 2.0 - 0.1 * std::fabs(x[j]);
        *sense = 'U';
        *value = x[j] - 0.5 * (x[j] - lo);
    }
    return true;
}

// The Netlib models of the tests: small, with known optima.
const char *const kModels[] = {"afiro", "sc50a", "blend", "adlittle", "share2b", "sc105"};

TEST_F(NodeResolveTest, BoundChangeContinuesToTheColdOptimumInFewerIterationsWithoutReload) {
    for (const char *name : kModels) {
        SCOPED_TRACE(name);
        if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
        KSMmodel *m = read_netlib(name);
        ASSERT_NE(m, nullptr);
        const SolveResult root = dual_solve(m);
        ASSERT_EQ(root.rc, 0);
        ASSERT_EQ(root.status, KSM_OPTIMAL);
        EXPECT_TRUE(same_objective(root.obj, netlib_optimum(name)));
        const int64_t loads = lp_kept_full_loads(m);
        EXPECT_GE(loads, 1);
        std::vector<double> lb, ub;
        read_bounds(m, &lb, &ub);
        // Both directions of one branching, each from the root's bounds.
        for (bool up : {false, true}) {
            int32_t j = -1;
            char sense = 0;
            double v = 0.0;
            ASSERT_TRUE(branch_step(m, lb, ub, 0, up, &j, &sense, &v));
            std::vector<double> clb = lb, cub = ub;
            (sense == 'L' ? clb : cub)[static_cast<size_t>(j)] = v;
            const SolveResult cold = cold_solve(m, clb, cub);
            ASSERT_EQ(lp_kept_change_bounds(m, 1, &j, &sense, &v, nullptr), 0);
            EXPECT_EQ(lp_kept_continues(m), 1);
            const SolveResult node = dual_solve(m);
            ASSERT_EQ(node.rc, 0);
            EXPECT_EQ(lp_kept_full_loads(m), loads);
            if (cold.status == KSM_OPTIMAL) {
                ASSERT_EQ(node.status, KSM_OPTIMAL);
                EXPECT_TRUE(same_objective(node.obj, cold.obj)) << node.obj << " vs " << cold.obj;
                EXPECT_LT(node.iterations, cold.iterations);
                expect_lp_solution_valid(m, 1e-6, name);
                EXPECT_LE(node.x[static_cast<size_t>(j)] * (sense == 'U' ? 1 : -1),
                          (sense == 'U' ? 1 : -1) * v + 1e-6 * (1 + std::fabs(v)));
                int has = 0;
                ASSERT_EQ(KSMgetintattr(m, "HasDualNorm", &has), 0);
                EXPECT_EQ(has, 2);
                // The norms of the basic columns then rows, in index order,
                // are the weights the node keeps.
                int n = 0, rows = 0;
                ASSERT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
                ASSERT_EQ(KSMgetintattr(m, "NumConstrs", &rows), 0);
                std::vector<double> norms(static_cast<size_t>(n + rows)), weights(static_cast<size_t>(rows));
                std::vector<int> basis(static_cast<size_t>(n + rows));
                ASSERT_EQ(KSMgetdblattrarray(m, "VDualNorm", 0, n, norms.data()), 0);
                ASSERT_EQ(KSMgetdblattrarray(m, "CDualNorm", 0, rows, norms.data() + n), 0);
                ASSERT_EQ(KSMgetintattrarray(m, "VBasis", 0, n, basis.data()), 0);
                ASSERT_EQ(KSMgetintattrarray(m, "CBasis", 0, rows, basis.data() + n), 0);
                ASSERT_EQ(lp_kept_basic_weights(m, weights.data()), 0);
                size_t k = 0;
                for (size_t v = 0; v < norms.size(); v++) {
                    if (basis[v] != 0) continue;
                    ASSERT_LT(k, weights.size());
                    EXPECT_EQ(norms[v], weights[k]) << "basic variable " << v;
                    EXPECT_GT(weights[k], 0.0);
                    k++;
                }
                EXPECT_EQ(k, weights.size());
            } else {
                EXPECT_TRUE(infeasible_kind(cold.status)) << cold.status;
                EXPECT_TRUE(infeasible_kind(node.status)) << node.status;
            }
            // Back to the root's bounds.
            const double old_value = sense == 'L' ? lb[static_cast<size_t>(j)] : ub[static_cast<size_t>(j)];
            ASSERT_EQ(lp_kept_change_bounds(m, 1, &j, &sense, &old_value, nullptr), 0);
            const SolveResult back = dual_solve(m);
            ASSERT_EQ(back.status, KSM_OPTIMAL);
            EXPECT_TRUE(same_objective(back.obj, root.obj));
            EXPECT_EQ(lp_kept_full_loads(m), loads);
        }
    }
}

// A copy given the parent's basis with its dual norms starts its child
// solve from the weights a continued child has: both runs take the same
// iterations to the same optimum.
TEST_F(NodeResolveTest, CopyWithTheParentsBasisAndNormsRunsAsTheContinuedChild) {
    int compared = 0;
    for (const char *name : kModels) {
        SCOPED_TRACE(name);
        if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
        KSMmodel *m = read_netlib(name);
        ASSERT_NE(m, nullptr);
        const SolveResult root = dual_solve(m);
        ASSERT_EQ(root.rc, 0);
        ASSERT_EQ(root.status, KSM_OPTIMAL);
        int n = 0, rows = 0, has = 0;
        ASSERT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetintattr(m, "NumConstrs", &rows), 0);
        ASSERT_EQ(KSMgetintattr(m, "HasDualNorm", &has), 0);
        // Only a root that ended with exact dual steepest-edge weights has
        // norms to hand on.
        if (has != 2) continue;
        compared++;
        std::vector<int> vb(static_cast<size_t>(n)), cb(static_cast<size_t>(rows));
        std::vector<double> vn(static_cast<size_t>(n)), cn(static_cast<size_t>(rows));
        ASSERT_EQ(KSMgetintattrarray(m, "VBasis", 0, n, vb.data()), 0);
        ASSERT_EQ(KSMgetintattrarray(m, "CBasis", 0, rows, cb.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(m, "VDualNorm", 0, n, vn.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(m, "CDualNorm", 0, rows, cn.data()), 0);
        std::vector<double> lb, ub;
        read_bounds(m, &lb, &ub);
        for (bool up : {false, true}) {
            SCOPED_TRACE(up ? "up" : "down");
            int32_t j = -1;
            char sense = 0;
            double v = 0.0;
            ASSERT_TRUE(branch_step(m, lb, ub, 0, up, &j, &sense, &v));
            std::vector<double> clb = lb, cub = ub;
            (sense == 'L' ? clb : cub)[static_cast<size_t>(j)] = v;

            KSMmodel *c = keep(KSMcopymodel(m));
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(KSMsetdblattrarray(c, "LB", 0, n, clb.data()), 0);
            ASSERT_EQ(KSMsetdblattrarray(c, "UB", 0, n, cub.data()), 0);
            ASSERT_EQ(KSMsetintattrarray(c, "VBasis", 0, n, vb.data()), 0);
            ASSERT_EQ(KSMsetintattrarray(c, "CBasis", 0, rows, cb.data()), 0);
            ASSERT_EQ(KSMsetdblattrarray(c, "VDualNorm", 0, n, vn.data()), 0);
            ASSERT_EQ(KSMsetdblattrarray(c, "CDualNorm", 0, rows, cn.data()), 0);
            ASSERT_EQ(KSMupdatemodel(c), 0);
            const SolveResult copied = dual_solve(c);
            ASSERT_EQ(copied.rc, 0);

            ASSERT_EQ(lp_kept_change_bounds(m, 1, &j, &sense, &v, nullptr), 0);
            const SolveResult node = dual_solve(m);
            ASSERT_EQ(node.rc, 0);
            EXPECT_EQ(copied.status, node.status);
            EXPECT_EQ(copied.iterations, node.iterations);
            if (node.status == KSM_OPTIMAL) {
                EXPECT_TRUE(same_objective(copied.obj, node.obj)) << copied.obj << " vs " << node.obj;
            }
            const double old_value = sense == 'L' ? lb[static_cast<size_t>(j)] : ub[static_cast<size_t>(j)];
            ASSERT_EQ(lp_kept_change_bounds(m, 1, &j, &sense, &old_value, nullptr), 0);
            ASSERT_EQ(dual_solve(m).status, KSM_OPTIMAL);
        }
    }
    EXPECT_GT(compared, 0);
}

// A node's basis and weights, stored after its solve and installed again
// after the workspace went elsewhere, give the node's child the run it had
// when it followed its parent directly.
TEST_F(NodeResolveTest, InstalledBasisWithWeightsReplaysTheStoredNode) {
    int replayed = 0;
    for (const char *name : kModels) {
        SCOPED_TRACE(name);
        if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
        KSMmodel *m = read_netlib(name);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(dual_solve(m).status, KSM_OPTIMAL);
        std::vector<double> lb, ub;
        read_bounds(m, &lb, &ub);
        int n = 0, rows = 0;
        ASSERT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetintattr(m, "NumConstrs", &rows), 0);

        // The parent node, solved and stored.
        int32_t pj = -1, cj = -1, oj = -1;
        char ps = 0, cs = 0, os = 0;
        double pv = 0, cv = 0, ov = 0;
        ASSERT_TRUE(branch_step(m, lb, ub, 0, false, &pj, &ps, &pv));
        ASSERT_TRUE(branch_step(m, lb, ub, 1, true, &oj, &os, &ov));
        ASSERT_EQ(lp_kept_change_bounds(m, 1, &pj, &ps, &pv, nullptr), 0);
        const SolveResult parent = dual_solve(m);
        if (parent.status != KSM_OPTIMAL) continue;
        std::vector<int> vbasis(static_cast<size_t>(n)), cbasis(static_cast<size_t>(rows));
        std::vector<double> weights(static_cast<size_t>(rows));
        ASSERT_EQ(KSMgetintattrarray(m, "VBasis", 0, n, vbasis.data()), 0);
        ASSERT_EQ(KSMgetintattrarray(m, "CBasis", 0, rows, cbasis.data()), 0);
        ASSERT_EQ(lp_kept_basic_weights(m, weights.data()), 0);
        std::vector<double> plb = lb, pub = ub;
        (ps == 'L' ? plb : pub)[static_cast<size_t>(pj)] = pv;
        ASSERT_TRUE(branch_step(m, plb, pub, 2, true, &cj, &cs, &cv));

        // Its child, straight after the parent.
        ASSERT_EQ(lp_kept_change_bounds(m, 1, &cj, &cs, &cv, nullptr), 0);
        const SolveResult direct = dual_solve(m);
        ASSERT_EQ(direct.rc, 0);
        std::vector<double> direct_weights(static_cast<size_t>(rows));
        const int direct_rc = lp_kept_basic_weights(m, direct_weights.data());

        // Elsewhere: the root's bounds with another change.
        const double restore_c = cs == 'L' ? plb[static_cast<size_t>(cj)] : pub[static_cast<size_t>(cj)];
        const double restore_p = ps == 'L' ? lb[static_cast<size_t>(pj)] : ub[static_cast<size_t>(pj)];
        ASSERT_EQ(lp_kept_change_bounds(m, 1, &cj, &cs, &restore_c, nullptr), 0);
        ASSERT_EQ(lp_kept_change_bounds(m, 1, &pj, &ps, &restore_p, nullptr), 0);
        ASSERT_EQ(lp_kept_change_bounds(m, 1, &oj, &os, &ov, nullptr), 0);
        ASSERT_EQ(dual_solve(m).rc, 0);

        // Back at the child through the parent's stored basis and weights.
        const double restore_o = os == 'L' ? lb[static_cast<size_t>(oj)] : ub[static_cast<size_t>(oj)];
        const int32_t cols[] = {oj, pj, cj};
        const char senses[] = {os, ps, cs};
        const double values[] = {restore_o, pv, cv};
        ASSERT_EQ(lp_kept_change_bounds(m, 3, cols, senses, values, nullptr), 0);
        ASSERT_EQ(lp_kept_install_basis(m, vbasis.data(), cbasis.data(), weights.data(), nullptr), 0);
        const SolveResult replay = dual_solve(m);
        ASSERT_EQ(replay.rc, 0);
        EXPECT_EQ(replay.status, direct.status);
        EXPECT_EQ(replay.iterations, direct.iterations);
        if (direct.status == KSM_OPTIMAL) {
            EXPECT_EQ(replay.obj, direct.obj);
            EXPECT_EQ(replay.x, direct.x);
            expect_lp_solution_valid(m, 1e-6, name);
            // Both runs priced with the steepest-edge weights they were
            // given and end with the same ones.
            int has = 0;
            ASSERT_EQ(KSMgetintattr(m, "HasDualNorm", &has), 0);
            EXPECT_EQ(has, 2);
            std::vector<double> replay_weights(static_cast<size_t>(rows));
            ASSERT_EQ(direct_rc, 0);
            ASSERT_EQ(lp_kept_basic_weights(m, replay_weights.data()), 0);
            EXPECT_EQ(replay_weights, direct_weights);
            replayed++;
        }
    }
    EXPECT_GT(replayed, 0);
}

// A dive: tighten on the current optimum, back up to an earlier node,
// tighten again; every node is checked against a cold solve of its bounds,
// and none reloads the workspace.  The whole sequence, repeated on a fresh
// model, gives the same runs bit for bit.
struct DiveStep {
    SolveResult result;
    int64_t loads;
};

class NodeResolveDiveTest : public NodeResolveTest {
protected:
    // Runs the dive of `steps` nodes with the given seed on model m, checking
    // each node against a cold solve when check is set.
    std::vector<DiveStep> dive(KSMmodel *m, unsigned seed, int steps, bool check,
                               const std::string &name) {
        std::vector<DiveStep> out;
        const SolveResult root = dual_solve(m);
        EXPECT_EQ(root.status, KSM_OPTIMAL);
        if (root.status != KSM_OPTIMAL) return out;
        const int64_t loads = lp_kept_full_loads(m);
        std::vector<double> lb, ub;
        read_bounds(m, &lb, &ub);
        // The bounds of each node on the path from the root.
        std::vector<std::pair<std::vector<double>, std::vector<double>>> path{{lb, ub}};
        std::mt19937 rng(seed);
        bool feasible = true;
        for (int step = 0; step < steps; step++) {
            const bool backup = !feasible || path.size() > 6 || (path.size() > 1 && rng() % 4 == 0);
            std::vector<double> nlb = path.back().first, nub = path.back().second;
            std::vector<int32_t> cols;
            std::vector<char> senses;
            std::vector<double> values;
            if (backup) {
                const size_t level = path.size() > 1 ? rng() % (path.size() - 1) : 0;
                path.resize(level + 1);
                const auto &[tlb, tub] = path.back();
                for (size_t j = 0; j < tlb.size(); j++) {
                    if (tlb[j] != nlb[j]) {
                        cols.push_back(static_cast<int32_t>(j));
                        senses.push_back('L');
                        values.push_back(tlb[j]);
                    }
                    if (tub[j] != nub[j]) {
                        cols.push_back(static_cast<int32_t>(j));
                        senses.push_back('U');
                        values.push_back(tub[j]);
                    }
                }
                nlb = tlb;
                nub = tub;
            } else {
                int32_t j = -1;
                char s = 0;
                double v = 0.0;
                if (!branch_step(m, nlb, nub, static_cast<int>(rng() % 97), rng() % 2 == 0, &j, &s,
                                 &v)) {
                    feasible = false;
                    continue;
                }
                cols.push_back(j);
                senses.push_back(s);
                values.push_back(v);
                (s == 'L' ? nlb : nub)[static_cast<size_t>(j)] = v;
                path.emplace_back(nlb, nub);
            }
            EXPECT_EQ(lp_kept_change_bounds(m, static_cast<int32_t>(cols.size()), cols.data(),
                                            senses.data(), values.data(), nullptr),
                      0);
            DiveStep d{dual_solve(m), lp_kept_full_loads(m)};
            EXPECT_EQ(d.result.rc, 0);
            EXPECT_EQ(d.loads, loads) << name << " step " << step;
            feasible = d.result.status == KSM_OPTIMAL;
            if (check) {
                const SolveResult cold = cold_solve(m, nlb, nub);
                if (cold.status == KSM_OPTIMAL) {
                    EXPECT_EQ(d.result.status, KSM_OPTIMAL) << name << " step " << step;
                    EXPECT_TRUE(same_objective(d.result.obj, cold.obj))
                        << name << " step " << step << ": " << d.result.obj << " vs " << cold.obj;
                    if (d.result.status == KSM_OPTIMAL) expect_lp_solution_valid(m, 1e-6, name);
                } else {
                    EXPECT_TRUE(infeasible_kind(cold.status)) << name << " step " << step;
                    EXPECT_TRUE(infeasible_kind(d.result.status))
                        << name << " step " << step << ": " << d.result.status;
                }
            }
            out.push_back(d);
        }
        return out;
    }
};

TEST_F(NodeResolveDiveTest, EveryNodeOfADiveMatchesAColdSolve) {
    for (const char *name : kModels) {
        SCOPED_TRACE(name);
        if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
        KSMmodel *m = read_netlib(name);
        ASSERT_NE(m, nullptr);
        const std::vector<DiveStep> steps = dive(m, 7u, 30, true, name);
        EXPECT_FALSE(steps.empty());
    }
}

TEST_F(NodeResolveDiveTest, RepeatedSequenceGivesBitwiseEqualRuns) {
    for (const char *name : kModels) {
        SCOPED_TRACE(name);
        if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
        KSMmodel *a = read_netlib(name);
        KSMmodel *b = read_netlib(name);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        const std::vector<DiveStep> first = dive(a, 11u, 25, false, name);
        const std::vector<DiveStep> second = dive(b, 11u, 25, false, name);
        ASSERT_EQ(first.size(), second.size());
        for (size_t k = 0; k < first.size(); k++) {
            const SolveResult &p = first[k].result, &q = second[k].result;
            EXPECT_EQ(p.status, q.status) << "step " << k;
            EXPECT_EQ(p.iterations, q.iterations) << "step " << k;
            EXPECT_EQ(std::memcmp(&p.obj, &q.obj, sizeof p.obj), 0) << "step " << k;
            ASSERT_EQ(p.x.size(), q.x.size());
            if (!p.x.empty()) {
                EXPECT_EQ(std::memcmp(p.x.data(), q.x.data(), p.x.size() * sizeof(double)), 0)
                    << "step " << k;
            }
        }
    }
}

// Bounds that leave no feasible point end infeasible (the dual simplex
// finds the dual unbounded); backing up gives the optimum again; a node
// whose optimum lies beyond Cutoff ends cut off; all without a reload.
TEST_F(NodeResolveTest, InfeasibleNodeAndCutoffAfterBoundChanges) {
    KSMmodel *m = small_lp();
    const SolveResult root = dual_solve(m);
    ASSERT_EQ(root.status, KSM_OPTIMAL);
    EXPECT_NEAR(root.obj, 2.0, 1e-9);
    const int64_t loads = lp_kept_full_loads(m);

    const int32_t both[] = {0, 1};
    const char upper[] = {'U', 'U'};
    const double half[] = {0.5, 0.5}, ten[] = {10.0, 10.0};
    ASSERT_EQ(lp_kept_change_bounds(m, 2, both, upper, half, nullptr), 0);
    const SolveResult infeasible = dual_solve(m);
    ASSERT_EQ(infeasible.rc, 0);
    EXPECT_EQ(infeasible.status, KSM_INFEASIBLE);

    ASSERT_EQ(lp_kept_change_bounds(m, 2, both, upper, ten, nullptr), 0);
    const SolveResult back = dual_solve(m);
    ASSERT_EQ(back.status, KSM_OPTIMAL);
    EXPECT_NEAR(back.obj, 2.0, 1e-9);
    expect_lp_solution_valid(m, 1e-9, "small");

    // x >= 3 needs y >= 2: objective 5, beyond the cutoff 3.
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(m), "Cutoff", 3.0), 0);
    const int32_t x = 0;
    const char lower = 'L';
    const double three = 3.0;
    ASSERT_EQ(lp_kept_change_bounds(m, 1, &x, &lower, &three, nullptr), 0);
    const SolveResult cut = dual_solve(m);
    ASSERT_EQ(cut.rc, 0);
    EXPECT_EQ(cut.status, KSM_CUTOFF);
    EXPECT_EQ(lp_kept_full_loads(m), loads);

    // With the cutoff lifted the same node is optimal at 5.
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(m), "Cutoff", 1e100), 0);
    ASSERT_EQ(lp_kept_change_bounds(m, 1, &x, &lower, &three, nullptr), 0);
    const SolveResult node = dual_solve(m);
    ASSERT_EQ(node.status, KSM_OPTIMAL);
    EXPECT_NEAR(node.obj, 5.0, 1e-9);
    expect_lp_solution_valid(m, 1e-9, "small");
    EXPECT_EQ(lp_kept_full_loads(m), loads);
}

// Columns with an infinite lower bound alone are kept negated in the data:
// a change that starts or ends that (a free column gets an upper bound, a
// column its first lower bound) changes the column's entries, so the next
// solve loads the workspace again; every node still reaches the optimum of
// a cold solve, and plain changes continue again afterwards.
TEST_F(NodeResolveTest, ChangesOfAColumnsNegationReloadAndStillReachTheOptimum) {
    // min -x + 2y, y - x >= -3, y + x >= 0, x <= 4, y free: x = 1.5,
    // y = -1.5, objective -4.5.
    KSMmodel *m = nullptr;
    const double obj[] = {-1, 2}, lb[] = {-1e100, -1e100}, ub[] = {4, 1e100};
    ASSERT_EQ(KSMnewmodel(env, &m, "negated", 2, obj, lb, ub, nullptr, nullptr), 0);
    keep(m);
    const int ind[] = {0, 1};
    const double r0[] = {-1, 1}, r1[] = {1, 1};
    ASSERT_EQ(KSMaddconstr(m, 2, ind, r0, '>', -3.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(m, 2, ind, r1, '>', 0.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    const SolveResult root = dual_solve(m);
    ASSERT_EQ(root.status, KSM_OPTIMAL);
    EXPECT_NEAR(root.obj, -4.5, 1e-9);

    struct Step {
        const char *what;
        int32_t col;
        char sense;
        double value;
        int continues;  // lp_kept_continues after the change
        double optimum;
    };
    const Step steps[] = {
        {"free y gets an upper bound", 1, 'U', -1.0, 0, -4.5},
        {"y's upper bound moves", 1, 'U', -0.5, 1, -4.5},
        {"x gets a lower bound", 0, 'L', 1.8, 0, -4.2},
        {"x's lower bound moves", 0, 'L', 1.9, 1, -4.1},
        {"x's lower bound goes", 0, 'L', -1e100, 0, -4.5},
        {"y is free again", 1, 'U', 1e100, 0, -4.5},
    };
    std::vector<double> clb(lb, lb + 2), cub(ub, ub + 2);
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        ASSERT_EQ(lp_kept_change_bounds(m, 1, &st.col, &st.sense, &st.value, nullptr), 0);
        EXPECT_EQ(lp_kept_continues(m), st.continues);
        (st.sense == 'L' ? clb : cub)[static_cast<size_t>(st.col)] = st.value;
        double shown = 0.0;
        ASSERT_EQ(KSMgetdblattrelement(m, st.sense == 'L' ? "LB" : "UB", st.col, &shown), 0);
        EXPECT_EQ(shown, st.value);
        const SolveResult node = dual_solve(m);
        ASSERT_EQ(node.rc, 0);
        ASSERT_EQ(node.status, KSM_OPTIMAL);
        EXPECT_NEAR(node.obj, st.optimum, 1e-9);
        const SolveResult cold = cold_solve(m, clb, cub);
        ASSERT_EQ(cold.status, KSM_OPTIMAL);
        EXPECT_NEAR(node.obj, cold.obj, 1e-9);
        expect_lp_solution_valid(m, 1e-9, st.what);
    }

    // The optimal basis of a node with both columns negated, read back and
    // installed again after the workspace went elsewhere, is optimal at
    // once: its statuses name the same bounds.
    const int32_t y = 1, x = 0;
    const char up = 'U', low = 'L';
    const double y_ub = -0.5, x_lb = 1.8, none = -1e100;
    ASSERT_EQ(lp_kept_change_bounds(m, 1, &y, &up, &y_ub, nullptr), 0);
    const SolveResult stored = dual_solve(m);
    ASSERT_EQ(stored.status, KSM_OPTIMAL);
    int vbasis[2], cbasis[2];
    ASSERT_EQ(KSMgetintattrarray(m, "VBasis", 0, 2, vbasis), 0);
    ASSERT_EQ(KSMgetintattrarray(m, "CBasis", 0, 2, cbasis), 0);
    double weights[2];
    ASSERT_EQ(lp_kept_basic_weights(m, weights), 0);
    // Away through a plain change (the install continues) and through a
    // change of x's negation (the install goes into the reloaded workspace).
    const double x_ub = 1.0, x_ub_back = 4.0;
    const struct {
        const char *what;
        char sense;
        double away, back;
        int continues;
    } ways[] = {{"plain change", up, x_ub, x_ub_back, 1}, {"negation change", low, x_lb, none, 0}};
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        ASSERT_EQ(lp_kept_change_bounds(m, 1, &x, &way.sense, &way.away, nullptr), 0);
        ASSERT_EQ(dual_solve(m).status, KSM_OPTIMAL);
        ASSERT_EQ(lp_kept_change_bounds(m, 1, &x, &way.sense, &way.back, nullptr), 0);
        ASSERT_EQ(lp_kept_install_basis(m, vbasis, cbasis, weights, nullptr), 0);
        EXPECT_EQ(lp_kept_continues(m), way.continues);
        const SolveResult again = dual_solve(m);
        ASSERT_EQ(again.status, KSM_OPTIMAL);
        EXPECT_EQ(again.iterations, 0.0);
        EXPECT_NEAR(again.obj, stored.obj, 1e-9);
        expect_lp_solution_valid(m, 1e-9, way.what);
    }
}

// IterationLimit holds for a continued solve: the node ends at the limit
// and, with the limit lifted, goes on to the cold optimum.
TEST_F(NodeResolveTest, IterationLimitStopsAContinuedSolve) {
    const char *name = "sc50a";
    if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    KSMmodel *m = read_netlib(name);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(dual_solve(m).status, KSM_OPTIMAL);
    const int64_t loads = lp_kept_full_loads(m);
    std::vector<double> lb, ub;
    read_bounds(m, &lb, &ub);
    int32_t j = -1;
    char sense = 0;
    double v = 0.0;
    ASSERT_TRUE(branch_step(m, lb, ub, 0, false, &j, &sense, &v));
    (sense == 'L' ? lb : ub)[static_cast<size_t>(j)] = v;
    const SolveResult cold = cold_solve(m, lb, ub);
    ASSERT_EQ(cold.status, KSM_OPTIMAL);
    ASSERT_GE(cold.iterations, 1.0);

    ASSERT_EQ(KSMsetdblparam(KSMgetenv(m), "IterationLimit", 0.0), 0);
    ASSERT_EQ(lp_kept_change_bounds(m, 1, &j, &sense, &v, nullptr), 0);
    const SolveResult limited = dual_solve(m);
    ASSERT_EQ(limited.rc, 0);
    EXPECT_EQ(limited.status, KSM_ITERATION_LIMIT);
    EXPECT_EQ(limited.iterations, 0.0);

    ASSERT_EQ(KSMsetdblparam(KSMgetenv(m), "IterationLimit", 1e100), 0);
    ASSERT_EQ(lp_kept_change_bounds(m, 1, &j, &sense, &v, nullptr), 0);
    const SolveResult node = dual_solve(m);
    ASSERT_EQ(node.status, KSM_OPTIMAL);
    EXPECT_TRUE(same_objective(node.obj, cold.obj));
    expect_lp_solution_valid(m, 1e-6, name);
    EXPECT_EQ(lp_kept_full_loads(m), loads);
}

// What the entries refuse, each leaving the model as it was; and a model
// update of anything ends the continuation.
TEST_F(NodeResolveTest, RefusedCallsChangeNothing) {
    KSMmodel *m = small_lp();
    const int32_t x = 0;
    const char lower = 'L';
    const double one = 1.0;
    // No workspace yet.
    EXPECT_EQ(lp_kept_change_bounds(m, 1, &x, &lower, &one, nullptr), ERR_DATA_NOT_AVAILABLE);
    double w[2];
    EXPECT_EQ(lp_kept_basic_weights(m, w), ERR_DATA_NOT_AVAILABLE);
    ASSERT_EQ(dual_solve(m).status, KSM_OPTIMAL);
    EXPECT_EQ(lp_kept_basic_weights(m, w), 0);
    for (double v : w) EXPECT_GT(v, 0.0);

    struct Case {
        const char *what;
        int32_t col;
        char sense;
        double value;
    };
    const Case cases[] = {
        {"column out of range", 2, 'L', 1.0},
        {"negative column", -1, 'U', 1.0},
        {"unknown sense", 0, '<', 1.0},
        {"NaN", 0, 'B', std::nan("")},
        {"lower bound at +infinity", 0, 'L', 1e100},
        {"upper bound at -infinity", 1, 'U', -1e100},
        {"fixed at +infinity", 1, 'B', 1e100},
    };
    for (const Case &c : cases) {
        // A valid change first in the same call: it must not be applied.
        const int32_t cols[] = {1, c.col};
        const char senses[] = {'U', c.sense};
        const double values[] = {0.25, c.value};
        EXPECT_EQ(lp_kept_change_bounds(m, 2, cols, senses, values, nullptr), ERR_INVALID_ARGUMENT)
            << c.what;
        double ub = 0.0;
        ASSERT_EQ(KSMgetdblattrelement(m, "UB", 1, &ub), 0);
        EXPECT_EQ(ub, 10.0) << c.what;
        EXPECT_EQ(lp_kept_continues(m), 0) << c.what;
    }
    EXPECT_EQ(lp_kept_change_bounds(m, 1, nullptr, &lower, &one, nullptr), ERR_NULL_ARGUMENT);

    // Statuses with a wrong basic count, or a value out of range.
    const int32_t two_basic[] = {0, 0}, none_basic[] = {-1, -1}, rows_basic[] = {0, 0};
    const int32_t bad_value[] = {1, -1};
    EXPECT_EQ(lp_kept_install_basis(m, two_basic, rows_basic, nullptr, nullptr), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lp_kept_install_basis(m, bad_value, rows_basic, nullptr, nullptr), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lp_kept_continues(m), 0);
    // The all-slack basis is a valid install; without weights the next
    // solve computes them and still reaches the optimum.
    EXPECT_EQ(lp_kept_install_basis(m, none_basic, rows_basic, nullptr, nullptr), 0);
    EXPECT_EQ(lp_kept_continues(m), 1);
    const SolveResult slack_start = dual_solve(m);
    ASSERT_EQ(slack_start.status, KSM_OPTIMAL);
    EXPECT_NEAR(slack_start.obj, 2.0, 1e-9);

    // A change through the model update ends the continuation.
    ASSERT_EQ(lp_kept_change_bounds(m, 1, &x, &lower, &one, nullptr), 0);
    EXPECT_EQ(lp_kept_continues(m), 1);
    ASSERT_EQ(KSMsetdblattrelement(m, "Obj", 1, 2.0), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    EXPECT_EQ(lp_kept_continues(m), 0);
    const SolveResult reloaded = dual_solve(m);
    ASSERT_EQ(reloaded.status, KSM_OPTIMAL);
    // min x + 2y with x >= 1, x + y >= 2, x - y <= 1: x = 1.5, y = 0.5.
    EXPECT_NEAR(reloaded.obj, 2.5, 1e-9);
    expect_lp_solution_valid(m, 1e-9, "small");
    // The loaded workspace continues again.
    const int64_t loads = lp_kept_full_loads(m);
    EXPECT_GE(loads, 1);
    const double two = 2.0;
    ASSERT_EQ(lp_kept_change_bounds(m, 1, &x, &lower, &two, nullptr), 0);
    EXPECT_EQ(lp_kept_continues(m), 1);
    const SolveResult next = dual_solve(m);
    ASSERT_EQ(next.status, KSM_OPTIMAL);
    // x = 2, y = 1.
    EXPECT_NEAR(next.obj, 4.0, 1e-9);
    EXPECT_EQ(lp_kept_full_loads(m), loads);
}

}  // namespace
