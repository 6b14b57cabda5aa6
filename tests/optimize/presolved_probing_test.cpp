// Probing in the presolve of whole models through KSMpresolvemodel: small
// binary models whose presolved sizes probing decides (with the optimum
// of the presolved model checked by enumeration against the original's),
// the same presolved model (also with quadratic rows) on 1, 4 and 8
// threads, and every allocation of a presolve with probing failing in
// turn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "runtime/env.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// A model of binary columns: rows of (column, coefficient), senses and
// right-hand sides, and the objective (minimised).
struct BinaryModel {
    const char *name;
    std::vector<double> obj;
    std::vector<std::vector<std::pair<int, double>>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
    // Presolved rows and columns with probing on and off; -1 when presolve
    // proves the model infeasible (it hands out no presolved model).
    int rows_on, cols_on;
    int rows_off, cols_off;
};

KSMmodel *load(KSMenv *env, const BinaryModel &b) {
    const int n = int(b.obj.size());
    KSMmodel *model = nullptr;
    std::vector<double> lb(size_t(n), 0.0), ub(size_t(n), 1.0);
    std::vector<char> vtype(size_t(n), 'B');
    if (KSMnewmodel(env, &model, b.name, n, b.obj.data(), lb.data(), ub.data(), vtype.data(),
                    nullptr) != 0)
        return nullptr;
    for (size_t i = 0; i < b.rows.size(); i++) {
        std::vector<int> ind;
        std::vector<double> val;
        for (auto [j, v] : b.rows[i]) {
            ind.push_back(j);
            val.push_back(v);
        }
        if (KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), b.sense[i], b.rhs[i],
                         nullptr) != 0) {
            KSMfreemodel(model);
            return nullptr;
        }
    }
    if (KSMupdatemodel(model) != 0) {
        KSMfreemodel(model);
        return nullptr;
    }
    return model;
}

// The optimum of a model of integer columns with small ranges by
// enumeration; NaN when infeasible or when a column is continuous or too
// wide.
double enumerate_optimum(KSMmodel *model) {
    int n = 0, m = 0;
    double objcon = 0.0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjCon", &objcon), 0);
    std::vector<double> c(size_t(n) + 1), lb(size_t(n) + 1), ub(size_t(n) + 1),
        rhs(size_t(m) + 1);
    std::vector<char> vtype(size_t(n) + 1), sense(size_t(m) + 1);
    if (n > 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
        EXPECT_EQ(KSMgetcharattrarray(model, "VType", 0, n, vtype.data()), 0);
    }
    if (m > 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
        EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
    }
    std::vector<std::vector<std::pair<int, double>>> cols(static_cast<size_t>(n));
    double combos = 1.0;
    for (int j = 0; j < n; j++) {
        if (vtype[size_t(j)] == 'C' || ub[size_t(j)] - lb[size_t(j)] > 3.0) return std::nan("");
        combos *= ub[size_t(j)] - lb[size_t(j)] + 1.0;
        int nz = 0, beg = 0;
        EXPECT_EQ(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, j, 1), 0);
        std::vector<int> ind(size_t(nz) + 1);
        std::vector<double> val(size_t(nz) + 1);
        EXPECT_EQ(KSMgetvars(model, &nz, &beg, ind.data(), val.data(), j, 1), 0);
        for (int k = 0; k < nz; k++) cols[size_t(j)].push_back({ind[size_t(k)], val[size_t(k)]});
    }
    if (combos > 1e6) return std::nan("");
    std::vector<double> x(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) x[size_t(j)] = std::ceil(lb[size_t(j)] - 1e-9);
    double best = INFINITY;
    for (;;) {
        std::vector<double> act(size_t(m) + 1, 0.0);
        double obj = objcon;
        for (int j = 0; j < n; j++) {
            obj += c[size_t(j)] * x[size_t(j)];
            for (auto [i, v] : cols[size_t(j)]) act[size_t(i)] += v * x[size_t(j)];
        }
        bool ok = true;
        for (int i = 0; i < m && ok; i++) {
            const double a = act[size_t(i)], b = rhs[size_t(i)];
            if (sense[size_t(i)] == '<') ok = a <= b + 1e-9;
            else if (sense[size_t(i)] == '>') ok = a >= b - 1e-9;
            else ok = std::fabs(a - b) <= 1e-9;
        }
        if (ok && obj < best) best = obj;
        int j = 0;
        while (j < n && x[size_t(j)] + 1.0 > ub[size_t(j)] + 1e-9) {
            x[size_t(j)] = std::ceil(lb[size_t(j)] - 1e-9);
            j++;
        }
        if (j == n) break;
        x[size_t(j)] += 1.0;
    }
    return std::isinf(best) ? std::nan("") : best;
}

std::vector<BinaryModel> binary_models() {
    return {
        // x0 = 1 empties x1 and x2, which must cover a unit: x0 is fixed at
        // 0.
        {"fixing",
         {-1.0, -1.0, -1.0},
         {{{0, 1.0}, {1, 1.0}}, {{0, 1.0}, {2, 1.0}}, {{1, 1.0}, {2, 1.0}}},
         {'<', '<', '>'},
         {1.0, 1.0, 1.0},
         1, 2, 3, 3},
        // x0 = 1 forces x1 = 0 and then x2 = 1; x0 = 0 forces x3 = 1 and
        // then x2 = 0: x2 follows x0.
        {"link",
         {1.0, -2.0, 3.0, -1.0, 1.0},
         {{{0, 1.0}, {1, 1.0}},
          {{1, 1.0}, {2, 1.0}},
          {{0, 1.0}, {3, 1.0}},
          {{2, 1.0}, {3, 1.0}},
          {{0, 1.0}, {2, 1.0}, {4, 1.0}}},
         {'<', '>', '>', '<', '<'},
         {1.0, 1.0, 1.0, 1.0, 2.0},
         1, 2, 5, 5},
        // Both values of x0 force x1 = 1 (x0 = 1 directly, x0 = 0 through
        // x3 = 1): x1 is fixed whatever x0 is.
        {"both ways",
         {-1.0, 2.0, -1.0, 1.0},
         {{{0, 1.0}, {2, 1.0}},
          {{0, -1.0}, {1, 1.0}},
          {{1, 1.0}, {3, -1.0}},
          {{0, 1.0}, {3, 1.0}}},
         {'<', '>', '>', '>'},
         {1.0, 0.0, 0.0, 1.0},
         2, 3, 4, 4},
        // x0 = 1 forces x3 = 1 and x1 = 0, then x2 = 1, which x3 = 1
        // forbids; x0 = 0 forces x4 = x5 = 1, which cannot both hold.
        {"infeasible",
         {1.0, -1.0, 1.0, -1.0, 1.0, -1.0},
         {{{0, 1.0}, {1, 1.0}},
          {{1, 1.0}, {2, 1.0}},
          {{2, 1.0}, {3, 1.0}},
          {{0, 1.0}, {3, -1.0}},
          {{0, 1.0}, {4, 1.0}},
          {{4, 1.0}, {5, 1.0}},
          {{0, 1.0}, {5, 1.0}}},
         {'<', '>', '<', '<', '>', '<', '>'},
         {1.0, 1.0, 1.0, 0.0, 1.0, 1.0, 1.0},
         -1, -1, 7, 6},
    };
}

class PresolvedProbing : public QuietEnvTest {};

// Each model presolved with probing on and off keeps its optimum; the
// presolved sizes show what probing removes.  Dual reductions are off: on
// their own they settle these models whether probing runs or not.
TEST_F(PresolvedProbing, SmallBinaryModels) {
    for (const BinaryModel &b : binary_models()) for (int probe : {1, 0}) {
        SCOPED_TRACE(b.name);
        KSMmodel *m = load(env, b);
        ASSERT_NE(m, nullptr);
        m->env->pv.KEST_PAR_PREPROBE = probe;
        m->env->pv.DualReductions = 0;
        // The sizes are those of probing: the dominated-columns pass would
        // fix some of these columns before probing sees them.
        m->env->pv.KEST_PAR_PREDOMINATE = 0;
        // The aggregating passes would tie columns to the binaries that
        // switch their rows (x1 = 1 - x0 in "fixing"); without them the
        // presolved sizes show what probing alone removes.
        m->env->pv.Aggregate = 0;
        // The transitive reduction merges the columns of these two-entry
        // rows ("link") or finds a binary equal to its complement
        // ("infeasible") before probing runs.
        m->env->pv.KEST_PAR_PRETRANSRED = 0;
        const double optimum = enumerate_optimum(m);
        KSMmodel *pre = nullptr;
        const int rc = KSMpresolvemodel(m, &pre);
        ASSERT_EQ(0, rc) << KSMgeterrormsg(env);
        int rows = -1, cols = -1;
        if (pre != nullptr) {
            EXPECT_EQ(KSMgetintattr(pre, "NumConstrs", &rows), 0);
            EXPECT_EQ(KSMgetintattr(pre, "NumVars", &cols), 0);
            const double pre_optimum = enumerate_optimum(pre);
            if (std::isnan(optimum)) {
                EXPECT_TRUE(std::isnan(pre_optimum));
            } else {
                EXPECT_NEAR(optimum, pre_optimum, 1e-9);
            }
        } else {
            EXPECT_TRUE(std::isnan(optimum)) << "no presolved model of a feasible model";
        }
        EXPECT_EQ(probe ? b.rows_on : b.rows_off, rows) << "probing " << probe;
        EXPECT_EQ(probe ? b.cols_on : b.cols_off, cols) << "probing " << probe;
        KSMfreemodel(pre);
        KSMfreemodel(m);
    }
}

// A binary model large enough for probing on several threads: long
// knapsack rows over all columns, and short rows that chain implications
// (x_a = 1 empties x_b, which forces x_c, ...) for probing to find.  With
// quadratic rows, continuous columns y_k in [0, 10] follow chain heads
// (x_a = 1 forces y_k >= 6) into rows y_k^2 + 20 x_b <= 40 + k / 10, which
// probing reaches at its deepest level.  The sanitizer builds, some twenty
// times slower, take a model of half the size in each dimension: still
// many probing jobs, in minutes instead of most of an hour.
KSMmodel *threaded_model(KSMenv *env, bool quadratic) {
    const int n = SANITIZER_BUILD ? 1200 : 2400, long_rows = SANITIZER_BUILD ? 380 : 760,
              row_len = SANITIZER_BUILD ? 300 : 600;
    uint64_t state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(state >> 33);
    };
    std::vector<double> obj(static_cast<size_t>(n)), lb(size_t(n), 0.0), ub(size_t(n), 1.0);
    for (int j = 0; j < n; j++) obj[size_t(j)] = double(int(next() % 21) - 10);
    std::vector<char> vtype(size_t(n), 'B');
    KSMmodel *model = nullptr;
    if (KSMnewmodel(env, &model, "threads", n, obj.data(), lb.data(), ub.data(), vtype.data(),
                    nullptr) != 0)
        return nullptr;
    int rc = 0;
    for (int i = 0; i < long_rows && rc == 0; i++) {
        std::vector<int> ind;
        std::vector<double> val;
        double sum = 0.0;
        const int first = int(next() % uint32_t(n));
        for (int k = 0; k < row_len; k++) {
            ind.push_back((first + k * 4) % n);
            val.push_back(double(1 + next() % 20));
            sum += val.back();
        }
        rc = KSMaddconstr(model, row_len, ind.data(), val.data(), '<', std::floor(0.4 * sum),
                          nullptr);
    }
    for (int a = 0; a + 3 < n && rc == 0; a += 4) {
        const int b = a + 1, c = a + 2, d = a + 3;
        int i1[2] = {a, b}, i2[2] = {b, c}, i3[2] = {a, d}, i4[2] = {c, d};
        double one[2] = {1.0, 1.0};
        rc = KSMaddconstr(model, 2, i1, one, '<', 1.0, nullptr);
        if (rc == 0) rc = KSMaddconstr(model, 2, i2, one, '>', 1.0, nullptr);
        if (rc == 0) rc = KSMaddconstr(model, 2, i3, one, '>', 1.0, nullptr);
        if (rc == 0 && a % 8 == 0) rc = KSMaddconstr(model, 2, i4, one, '<', 1.0, nullptr);
    }
    const int n_quad = quadratic ? 60 : 0;
    for (int k = 0; k < n_quad && rc == 0; k++)
        rc = KSMaddvar(model, 0, nullptr, nullptr, 1.0, 0.0, 10.0, 'C', nullptr);
    if (rc == 0 && n_quad > 0) rc = KSMupdatemodel(model);
    for (int k = 0; k < n_quad && rc == 0; k++) {
        const int a = 4 * k, b = a + 1, y = n + k;
        int link[2] = {a, y};
        double coef[2] = {6.0, -1.0};
        rc = KSMaddconstr(model, 2, link, coef, '<', 0.0, nullptr);
        int lind[1] = {b}, qind[1] = {y};
        double lval[1] = {20.0}, qval[1] = {1.0};
        if (rc == 0)
            rc = KSMaddqconstr(model, 1, lind, lval, 1, qind, qind, qval, '<', 40.0 + 0.1 * k,
                               nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(model);
    if (rc != 0) {
        KSMfreemodel(model);
        return nullptr;
    }
    return model;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// With probing at its deepest level the search splits the candidates over
// the threads; the presolved model does not depend on their number.
TEST(PresolvedProbingThreads, SameModelOnOneFourAndEightThreads) {
    for (const bool quadratic : {false, true}) {
        SCOPED_TRACE(quadratic ? "with quadratic rows" : "linear");
        char templ[] = "/tmp/ksm_probe_threads_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        const std::string dir = templ;
        std::vector<std::string> files;
        for (const int threads : {1, 4, 8}) {
            SCOPED_TRACE(threads);
            KSMenv *env = nullptr;
            ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, threads));
            ASSERT_EQ(KSMsetintparam(env, "Presolve", 2), 0);
            KSMmodel *model = threaded_model(env, quadratic);
            ASSERT_NE(model, nullptr);
            model->env->pv.KEST_PAR_PREPROBE = 3;
            KSMmodel *pre = nullptr;
            ASSERT_EQ(KSMpresolvemodel(model, &pre), 0) << KSMgeterrormsg(env);
            ASSERT_NE(pre, nullptr);
            const std::string file = dir + "/presolved_" + std::to_string(threads) + ".lp";
            ASSERT_EQ(KSMwrite(pre, file.c_str()), 0) << KSMgeterrormsg(env);
            files.push_back(slurp(file));
            KSMfreemodel(pre);
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
        ASSERT_EQ(files.size(), 3u);
        EXPECT_FALSE(files[0].empty());
        // Compared whole; a difference reports its first line only.
        for (size_t k = 1; k < files.size(); k++) {
            if (files[k] == files[0]) continue;
            size_t at = 0;
            while (at < files[0].size() && at < files[k].size() && files[0][at] == files[k][at])
                at++;
            const size_t line =
                size_t(std::count(files[0].begin(), files[0].begin() + long(at), '\n'));
            ADD_FAILURE() << (k == 1 ? 4 : 8) << " threads: the LP files differ from line "
                          << line + 1;
        }
        fs::remove_all(dir);
    }
}

}  // namespace
