// Whole solves of generated set-partitioning models with the binary
// searches on and off: the same optimum, never an infeasible verdict, a
// point that satisfies the model, a bound not above it, and equal figures
// in two runs of one setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

// An exact-cover model: rows 0 .. m-1, columns that are subsets of rows
// (cost per column), one planted partition among them so that a cover
// exists.
struct PartitionModel {
    std::string name;
    int m = 0;
    std::vector<std::vector<int>> columns;
    std::vector<double> cost;

    int n() const { return static_cast<int>(columns.size()); }
    // Every row covered exactly once by the binary point x.
    bool holds(const std::vector<double> &x) const {
        std::vector<int> covered(m, 0);
        for (int j = 0; j < n(); j++) {
            if (x[j] != 0.0 && x[j] != 1.0) return false;
            if (x[j] == 1.0)
                for (int r : columns[j]) covered[r]++;
        }
        for (int c : covered)
            if (c != 1) return false;
        return true;
    }
    double value(const std::vector<double> &x) const {
        double v = 0.0;
        for (int j = 0; j < n(); j++) v += cost[j] * x[j];
        return v;
    }
};

// m rows; a planted partition into blocks of 2 to 4 rows, then `extra`
// random columns of 2 to 4 rows; costs from cost_kind: 0 zero, 1 the
// column's size (every cover costs m), 2 random integers.
PartitionModel generated_partition(int m, int extra, int cost_kind, unsigned seed) {
    PartitionModel p;
    p.name = "m" + std::to_string(m) + "_e" + std::to_string(extra) + "_c" +
             std::to_string(cost_kind) + "_s" + std::to_string(seed);
    p.m = m;
    std::mt19937 rng(seed);
    std::vector<int> rows(m);
    for (int r = 0; r < m; r++) rows[r] = r;
    std::shuffle(rows.begin(), rows.end(), rng);
    for (int r = 0; r < m;) {
        int size = 2 + static_cast<int>(rng() % 3);
        if (m - r - size == 1 || r + size > m) size = m - r;
        std::vector<int> col(rows.begin() + r, rows.begin() + r + size);
        std::sort(col.begin(), col.end());
        p.columns.push_back(col);
        r += size;
    }
    for (int e = 0; e < extra; e++) {
        const int size = 2 + static_cast<int>(rng() % 3);
        std::vector<int> col;
        while (static_cast<int>(col.size()) < size) {
            const int r = static_cast<int>(rng() % m);
            if (std::find(col.begin(), col.end(), r) == col.end()) col.push_back(r);
        }
        std::sort(col.begin(), col.end());
        p.columns.push_back(col);
    }
    const int planted = p.n() - extra;
    for (int j = 0; j < p.n(); j++) {
        const double size = static_cast<double>(p.columns[j].size());
        double c = 0.0;
        if (cost_kind == 1) c = size;
        if (cost_kind == 2) c = size + static_cast<double>(rng() % 5);
        if (cost_kind == 3) c = size + (j < planted || rng() % 100 < 30 ? 0.0 : 1.0);
        p.cost.push_back(c);
    }
    // The planted columns are not the first ones the solver sees.
    std::vector<int> perm(p.n());
    for (int j = 0; j < p.n(); j++) perm[j] = j;
    std::shuffle(perm.begin(), perm.end(), rng);
    PartitionModel q = p;
    for (int j = 0; j < p.n(); j++) {
        q.columns[j] = p.columns[perm[j]];
        q.cost[j] = p.cost[perm[j]];
    }
    p.columns = q.columns;
    p.cost = q.cost;
    return p;
}

struct SolveFigures {
    int status = 0;
    double obj = 0.0, bound = 0.0, nodes = 0.0, iters = 0.0, work = 0.0;
    std::vector<double> x;
};

SolveFigures solve(const PartitionModel &p, const std::vector<std::pair<std::string, int>> &ints,
                   const std::vector<std::pair<std::string, double>> &dbls = {}) {
    SolveFigures f;
    KSMenv *env = nullptr;
    start_quiet_env(&env);
    if (env == nullptr) return f;
    KSMmodel *model = nullptr;
    const int n = p.n();
    std::vector<double> lb(n, 0.0), ub(n, 1.0);
    std::vector<char> types(n, 'B');
    EXPECT_EQ(KSMnewmodel(env, &model, "partition", n, const_cast<double *>(p.cost.data()),
                          lb.data(), ub.data(), types.data(), nullptr),
              0);
    std::vector<std::vector<int>> row_cols(p.m);
    for (int j = 0; j < n; j++)
        for (int r : p.columns[j]) row_cols[r].push_back(j);
    for (int r = 0; r < p.m; r++) {
        std::vector<double> ones(row_cols[r].size(), 1.0);
        EXPECT_EQ(KSMaddconstr(model, static_cast<int>(ones.size()), row_cols[r].data(),
                               ones.data(), '=', 1.0, nullptr),
                  0);
    }
    KSMenv *menv = KSMgetenv(model);
    for (const auto &[name, value] : ints)
        EXPECT_EQ(KSMsetintparam(menv, name.c_str(), value), 0) << name;
    for (const auto &[name, value] : dbls)
        EXPECT_EQ(KSMsetdblparam(menv, name.c_str(), value), 0) << name;
    EXPECT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(KSMgetintattr(model, "Status", &f.status), 0);
    if (f.status == KSM_OPTIMAL) {
        f.x.assign(n, -1.0);
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &f.obj), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, f.x.data()), 0);
    }
    EXPECT_EQ(KSMgetdblattr(model, "ObjBound", &f.bound), 0);
    EXPECT_EQ(KSMgetdblattr(model, "NodeCount", &f.nodes), 0);
    EXPECT_EQ(KSMgetdblattr(model, "IterCount", &f.iters), 0);
    EXPECT_EQ(KSMgetdblattr(model, "Work", &f.work), 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
    return f;
}

// The arguments of generated_partition for one model.
struct PartitionCase {
    int m, extra, cost_kind;
    unsigned seed;
};

// Models of the generator that take at least 100 nodes with the binary
// searches off; each is a test of its own, so that the solves of one
// model run side by side with those of the others.
class SetPartitionSolve : public ::testing::TestWithParam<PartitionCase> {};

TEST_P(SetPartitionSolve, BinarySearchesKeepTheOptimumAndRepeat) {
    const PartitionCase &c = GetParam();
    const PartitionModel p = generated_partition(c.m, c.extra, c.cost_kind, c.seed);
    struct Setting {
        std::string name;
        std::vector<std::pair<std::string, int>> ints;
        std::vector<std::pair<std::string, double>> dbls;
    };
    const Setting settings[] = {
        {"binheur1_threads1", {{"KEST_PAR_BINHEUR", 1}, {"Threads", 1}}, {}},
        {"binheur1_threads4", {{"KEST_PAR_BINHEUR", 1}, {"Threads", 4}}, {}},
        {"binheur2_threads1", {{"KEST_PAR_BINHEUR", 2}, {"Threads", 1}}, {}},
        {"binheur2_threads4", {{"KEST_PAR_BINHEUR", 2}, {"Threads", 4}}, {}},
        {"binheur2_threads8", {{"KEST_PAR_BINHEUR", 2}, {"Threads", 8}}, {}},
        {"binheur2_threads4_heuristics05", {{"KEST_PAR_BINHEUR", 2}, {"Threads", 4}},
         {{"Heuristics", 0.5}}},
    };
    // One thread: the tree the case needs is the same on any machine.
    const SolveFigures ref = solve(p, {{"KEST_PAR_BINHEUR", 0}, {"Threads", 1}});
    ASSERT_EQ(ref.status, KSM_OPTIMAL);
    ASSERT_GE(ref.nodes, 100.0) << "the model no longer needs a tree";
    ASSERT_TRUE(p.holds(ref.x));
    const double tol = 1e-6 * std::max(1.0, std::fabs(ref.obj));
    for (const Setting &setting : settings) {
        SCOPED_TRACE(setting.name);
        const SolveFigures a = solve(p, setting.ints, setting.dbls);
        EXPECT_NE(a.status, KSM_INFEASIBLE);
        ASSERT_EQ(a.status, KSM_OPTIMAL);
        EXPECT_NEAR(a.obj, ref.obj, tol);
        EXPECT_TRUE(p.holds(a.x));
        EXPECT_NEAR(p.value(a.x), a.obj, tol);
        EXPECT_LE(a.bound, a.obj + tol);
        const SolveFigures b = solve(p, setting.ints, setting.dbls);
        EXPECT_EQ(a.nodes, b.nodes);
        EXPECT_EQ(a.iters, b.iters);
        EXPECT_EQ(a.obj, b.obj);
        EXPECT_EQ(a.work, b.work);
        EXPECT_EQ(a.x, b.x);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, SetPartitionSolve,
                         ::testing::Values(PartitionCase{60, 150, 2, 2}, PartitionCase{60, 150, 2, 6},
                                           PartitionCase{60, 300, 2, 5}, PartitionCase{60, 300, 2, 9},
                                           PartitionCase{60, 400, 3, 2}),
                         [](const ::testing::TestParamInfo<PartitionCase> &info) {
                             const PartitionCase &c = info.param;
                             return generated_partition(c.m, c.extra, c.cost_kind, c.seed).name;
                         });

}  // namespace
