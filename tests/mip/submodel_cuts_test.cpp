// The separators that solve sub-models: the MIP separation sub-model
// "sepmip" and the auxiliary model over the symmetry classes.
//
// "sepmip" is called on a search made by hand at a point where only the
// sum of two rows yields a violated cover; its cuts must hold at every
// feasible point.  The mapping of auxiliary-model cuts is called with cuts
// of each sense.  A whole solve of stein27 with the sub-model classes
// writes the log of the search alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/aux_model_cuts.h"
#include "cuts/sepmip_cuts.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"

namespace {

class SepmipCuts : public CutSeparatorTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CutSeparatorTest::SetUp());
        // The points lie in the model's box, which the search domain keeps:
        // its rows propagated at creation would tighten it first.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
    // Columns x0, x1, x2 binary, y continuous in [0, 1], then pad binary
    // columns z each in a row z <= 1 of its own (at 0 in the points, so
    // they never enter the sub-model; they make the model large enough
    // for its size test).  Rows: x0 + x1 + x2 - y <= 1 and y + 0.5 x2 <= 1,
    // whose sum x0 + x1 + 1.5 x2 <= 2 alone has the cover x0 + x2 <= 1.
    void load_model(int pad) {
        std::vector<double> lb(4 + pad, 0.0), ub(4 + pad, 1.0);
        std::string types = "BBBC" + std::string(size_t(pad), 'B');
        std::vector<SepRow> rows = {{{0, 1, 2, 3}, {1, 1, 1, -1}, '<', 1.0},
                                    {{3, 2}, {1, 0.5}, '<', 1.0}};
        for (int k = 0; k < pad; k++) rows.push_back({{4 + k}, {1.0}, '<', 1.0});
        ASSERT_NO_FATAL_FAILURE(load(lb, ub, types, rows));
        // The budgets of the sub-model are shares of the work and of the
        // simplex iterations the search has spent.
        search->timing.timer_total = 1e10;
        search->nodes.node_lp_iterations[0] = 1e6;
    }
    // Some y in [0, 1] completes the binaries x0, x1, x2.
    static bool completes(double x0, double x1, double x2) {
        const double low = std::max(0.0, x0 + x1 + x2 - 1.0);
        const double high = std::min(1.0, 1.0 - 0.5 * x2);
        return low <= high + 1e-9;
    }
};

struct SepmipCase {
    const char *name;
    int pad;
    std::vector<double> x;  // x0, x1, x2, y
    bool cut;
};

TEST_F(SepmipCuts, FindsTheCoverOfTheRowSumAndNothingElse) {
    const SepmipCase cases[] = {
        // 1.4 on x0 + x2: only the sum of the rows separates it.
        {"fractional", 40, {0.6, 0.0, 0.8, 0.5}, true},
        // No fractional binary: no sub-model.
        {"integral", 40, {1.0, 0.0, 0.0, 0.0}, false},
        // The sub-model would be larger than the model allows.
        {"too large", 0, {0.6, 0.0, 0.8, 0.5}, false},
    };
    for (const SepmipCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load_model(c.pad));
        std::vector<double> x = c.x;
        x.resize(size_t(n()), 0.0);
        const std::vector<double> p = point(x);
        int32_t count = 0;
        ASSERT_EQ(separate_sepmip_cuts(node(), p.data(), nullptr, &count, &work), 0);
        const std::vector<HeldCut> held = cuts();
        EXPECT_EQ(size_t(count), held.size());
        if (!c.cut) {
            EXPECT_TRUE(held.empty());
            continue;
        }
        ASSERT_FALSE(held.empty());
        bool violated = false;
        for (const HeldCut &h : held) {
            EXPECT_EQ(h.sense, '<');
            EXPECT_EQ(h.type, CUT_COVER);
            EXPECT_EQ(h.rank, 1);
            EXPECT_EQ(h.valid_node, -1.0);
            violated = violated || h.activity(x) > h.rhs + 1e-6;
            EXPECT_EQ(h.coef(3), 0.0);
            // Every binary point that some y completes satisfies the cut
            // (the padding columns at either value).
            for (int b = 0; b < 8; b++)
                for (double z : {0.0, 1.0}) {
                    std::vector<double> v(size_t(n()), z);
                    v[0] = b & 1;
                    v[1] = (b >> 1) & 1;
                    v[2] = (b >> 2) & 1;
                    v[3] = 0.0;
                    if (!completes(v[0], v[1], v[2])) continue;
                    EXPECT_LE(h.activity(v), h.rhs + 1e-9) << "point " << b;
                }
        }
        EXPECT_TRUE(violated);
    }
}

// Random rows over five binaries, a general integer w in [0, 2] and a
// continuous y in [0, 3] (padded as above), separated at random points:
// every cut holds at each binary point that some w and y complete.
TEST_F(SepmipCuts, CutsOfRandomRowsHoldAtEveryFeasiblePoint) {
    constexpr int kBinaries = 5, kW = 5, kY = 6, kPad = 80;
    int total = 0;
    for (unsigned seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> coef(-3, 3), big(1, 4);
        std::uniform_real_distribution<double> unit(0.05, 0.95);
        std::vector<SepRow> rows;
        for (int r = 0; r < 3; r++) {
            SepRow row{{}, {}, r == 2 && seed % 3 == 0 ? '=' : '<', 0.0};
            double sum = 0.0;
            for (int j = 0; j < kBinaries; j++) {
                const int a = r == 0 ? big(rng) : coef(rng);
                if (a == 0) continue;
                row.ind.push_back(j);
                row.val.push_back(a);
                sum += std::max(0, a);
            }
            row.ind.push_back(kW);
            row.val.push_back(coef(rng));
            row.ind.push_back(kY);
            row.val.push_back(r == 0 ? -1.0 : double(coef(rng)));
            row.rhs = std::floor(0.5 * sum);
            rows.push_back(row);
        }
        std::vector<double> lb(7 + kPad, 0.0), ub(7 + kPad, 1.0);
        ub[kW] = 2.0;
        ub[kY] = 3.0;
        for (int k = 0; k < kPad; k++) rows.push_back({{7 + k}, {1.0}, '<', 1.0});
        ASSERT_NO_FATAL_FAILURE(load(lb, ub, "BBBBBIC" + std::string(kPad, 'B'), rows));
        search->timing.timer_total = 1e10;
        search->nodes.node_lp_iterations[0] = 1e6;
        std::vector<double> x(size_t(n()), 0.0);
        for (int j = 0; j < kBinaries; j++) x[j] = unit(rng);
        x[kW] = 2.0 * unit(rng);
        x[kY] = 3.0 * unit(rng);
        const std::vector<double> p = point(x);
        int32_t count = 0;
        ASSERT_EQ(separate_sepmip_cuts(node(), p.data(), nullptr, &count, &work), 0);
        const std::vector<HeldCut> held = cuts();
        total += int(held.size());
        // Some w in {0, 1, 2} and y in [0, 3] satisfy the first three rows.
        auto completes = [&](const std::vector<double> &v) {
            for (double w = 0.0; w <= 2.0; w += 1.0) {
                double low = 0.0, high = 3.0;
                for (int r = 0; r < 3; r++) {
                    const SepRow &row = rows[size_t(r)];
                    double rest = row.rhs, ay = 0.0;
                    for (size_t k = 0; k < row.ind.size(); k++) {
                        if (row.ind[k] == kY) {
                            ay = row.val[k];
                        } else {
                            rest -= row.val[k] * (row.ind[k] == kW ? w : v[row.ind[k]]);
                        }
                    }
                    // ay y <= rest, and >= rest for '='.
                    if (ay > 0) high = std::min(high, rest / ay);
                    if (ay < 0) low = std::max(low, rest / ay);
                    if (ay == 0 && rest < -1e-9) low = 1e9;
                    if (row.sense == '=') {
                        if (ay > 0) low = std::max(low, rest / ay);
                        if (ay < 0) high = std::min(high, rest / ay);
                        if (ay == 0 && rest > 1e-9) low = 1e9;
                    }
                }
                if (low <= high + 1e-9) return true;
            }
            return false;
        };
        for (const HeldCut &h : held) {
            EXPECT_EQ(h.coef(kW), 0.0);
            EXPECT_EQ(h.coef(kY), 0.0);
            for (int b = 0; b < (1 << kBinaries); b++) {
                std::vector<double> v(size_t(n()), 0.0);
                for (int j = 0; j < kBinaries; j++) v[j] = (b >> j) & 1;
                if (completes(v)) {
                    EXPECT_LE(h.activity(v), h.rhs + 1e-9) << "point " << b;
                }
            }
        }
    }
    // The table is not vacuous: some point was separated.
    EXPECT_GT(total, 0);
}

class AuxModelCuts : public CutSeparatorTest {};

// A cut y0 + 2 y1 (sense) 2 of an auxiliary model whose class 0 holds the
// columns 0 and 1 and class 1 the columns 2 and 3: every '<' reading it
// gives must hold exactly where the cut holds on the class sums.
TEST_F(AuxModelCuts, MappedCutsKeepTheirSense) {
    const int32_t start[] = {0, 2, 4};
    const int32_t order[] = {0, 1, 2, 3};
    for (char sense : {'<', '>', '='}) {
        SCOPED_TRACE(std::string(1, sense));
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
                                     {{{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 4.0}}));
        Env *env = search->header.env;
        PoolCut cut;
        ASSERT_EQ(cut.ind.reserve(env, 2), 0);
        ASSERT_EQ(cut.val.reserve(env, 2), 0);
        cut.ind[0] = 0;
        cut.ind[1] = 1;
        // Stored halved with scale 2: the row is y0 + 2 y1 (sense) 2.
        cut.val[0] = 0.5;
        cut.val[1] = 1.0;
        cut.len = 2;
        cut.scale = 2.0;
        cut.rhs = 1.0;
        cut.sense = sense;
        cut.type = CUT_GOMORY;
        cut.rank = 3;
        EnvArray<int32_t> ind;
        EnvArray<double> val;
        int32_t count = 0;
        const AuxColumnClasses classes{.start = start, .order = order, .count = 2};
        ASSERT_EQ(aux_map_cut(node(), &classes, &cut, 0.0, env, &ind, &val, &count, &work), 0);
        const std::vector<HeldCut> held = cuts();
        ASSERT_EQ(held.size(), sense == '=' ? 2u : 1u);
        EXPECT_EQ(size_t(count), held.size());
        for (const HeldCut &h : held) {
            EXPECT_EQ(h.sense, '<');
            EXPECT_EQ(h.type, CUT_GOMORY);
            EXPECT_EQ(h.rank, 3);
            EXPECT_EQ(h.ind.size(), 4u);
        }
        for_each_point({}, [&](const std::vector<double> &x) {
            const double sum = (x[0] + x[1]) + 2.0 * (x[2] + x[3]);
            const bool holds = sense == '<' ? sum <= 2.0 : sense == '>' ? sum >= 2.0 : sum == 2.0;
            bool all = true;
            for (const HeldCut &h : held) all = all && h.activity(x) <= h.rhs + 1e-9;
            EXPECT_EQ(all, holds) << x[0] << x[1] << x[2] << x[3];
        });
    }
}

// The rows a_k + a_k+1 + b_k + b_k+1 <= 1 of the edges of a 5-cycle over
// a0..a4 (columns 0-4) and b0..b4 (columns 5-9), every other one written
// as its '>' negation.
std::vector<SepRow> five_cycle_rows() {
    std::vector<SepRow> rows;
    for (int k = 0; k < 5; k++) {
        const int l = (k + 1) % 5;
        if (k % 2 == 0) rows.push_back({{k, l, 5 + k, 5 + l}, {1, 1, 1, 1}, '<', 1.0});
        else rows.push_back({{k, l, 5 + k, 5 + l}, {-1, -1, -1, -1}, '>', -1.0});
    }
    return rows;
}

// Binaries a0..a4 (objective -1) and b0..b4 (objective -5) around a
// 5-cycle, a row a_k + a_k+1 + b_k + b_k+1 <= 1 for each edge (every other
// one written as its '>' negation): the rotations keep the a's and the b's
// apart, so the auxiliary model has one variable per group and one row,
// 2 yA + 2 yB <= 5 over integers, whose root LP point (0.5, 2) its cuts
// separate.  Every mapped cut holds at each feasible point, and some cut
// separates the point with every b at 0.5.
TEST_F(AuxModelCuts, CutsOfTheOrbitModelHoldAtEveryFeasiblePoint) {
    const std::vector<SepRow> rows = five_cycle_rows();
    ASSERT_NO_FATAL_FAILURE(
        load(std::vector<double>(10, 0.0), std::vector<double>(10, 1.0), "BBBBBBBBBB", rows));
    for (int j = 0; j < 10; j++)
        ASSERT_EQ(KSMsetdblattrelement(search->header.model, "Obj", j, j < 5 ? -1.0 : -5.0), 0);
    ASSERT_EQ(KSMupdatemodel(search->header.model), 0);
    search->timing.timer_total = 1e10;
    const std::vector<double> x = {0, 0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5, 0.5};
    const std::vector<double> p = point(x);
    int32_t count = 0;
    ASSERT_EQ(separate_aux_model_cuts(node(), p.data(), &count, &work), 0);
    const std::vector<HeldCut> held = cuts();
    EXPECT_EQ(size_t(count), held.size());
    ASSERT_FALSE(held.empty());
    bool violated = false;
    for (const HeldCut &h : held) {
        EXPECT_EQ(h.sense, '<');
        violated = violated || h.activity(x) > h.rhs + 1e-6;
    }
    EXPECT_TRUE(violated);
    for_each_point({}, [&](const std::vector<double> &v) {
        if (!feasible(v)) return;
        for (const HeldCut &h : held) EXPECT_LE(h.activity(v), h.rhs + 1e-9);
    });
}

// The root start of the orbit model of that 5-cycle (a's cost 1, b's 5,
// every other row written as its '>' negation), taken at the optimum of
// the search model's relaxation, is an optimal pair of the orbit model's
// relaxation min -yA - 5 yB, 2 yA + 2 yB <= 5, 0 <= yA, yB <= 5: feasible
// on both sides, the reduced costs of the right sign, and no gap.
TEST_F(AuxModelCuts, OrbitStartIsAnOptimumOfTheOrbitRelaxation) {
    const std::vector<SepRow> rows = five_cycle_rows();
    ASSERT_NO_FATAL_FAILURE(
        load(std::vector<double>(10, 0.0), std::vector<double>(10, 1.0), "BBBBBBBBBB", rows));
    std::vector<double> obj(10), lb(10, 0.0), ub(10, 1.0);
    for (int j = 0; j < 10; j++) obj[j] = j < 5 ? -1.0 : -5.0;
    KSMmodel *lp = nullptr;
    ASSERT_EQ(KSMnewmodel(KSMgetenv(model), &lp, "lp", 10, obj.data(), lb.data(), ub.data(),
                          nullptr, nullptr),
              0);
    for (const SepRow &r : rows)
        ASSERT_EQ(KSMaddconstr(lp, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                               const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr),
                  0);
    ASSERT_EQ(KSMoptimize(lp), 0);
    std::vector<double> x(10), pi(5);
    ASSERT_EQ(KSMgetdblattrarray(lp, "X", 0, 10, x.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "Pi", 0, 5, pi.data()), 0);
    KSMfreemodel(lp);

    const int32_t col_start[3] = {0, 5, 10}, col_order[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int32_t row_start[2] = {0, 5}, row_order[5] = {0, 1, 2, 3, 4};
    const AuxColumnClasses columns{.start = col_start, .order = col_order, .count = 2};
    const AuxColumnClasses row_classes{.start = row_start, .order = row_order, .count = 1};
    double y[2] = {}, dual[1] = {};
    aux_orbit_start(search->header.model->data, &columns, &row_classes, x.data(), pi.data(), y,
                    dual);
    const double cost[2] = {-1.0, -5.0}, a[2] = {2.0, 2.0}, b = 5.0, upper = 5.0;
    EXPECT_LE(a[0] * y[0] + a[1] * y[1], b + 1e-9);
    EXPECT_LE(dual[0], 1e-9);
    double dual_obj = b * dual[0];
    for (int c = 0; c < 2; c++) {
        EXPECT_GE(y[c], -1e-9);
        EXPECT_LE(y[c], upper + 1e-9);
        const double reduced = cost[c] - a[c] * dual[0];
        if (y[c] < upper - 1e-9) {
            EXPECT_GE(reduced, -1e-9) << c;
        }
        if (y[c] > 1e-9) {
            EXPECT_LE(reduced, 1e-9) << c;
        }
        dual_obj += std::min(reduced, 0.0) * upper;
    }
    EXPECT_NEAR(cost[0] * y[0] + cost[1] * y[1], dual_obj, 1e-9);
}

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

int count_lines(const std::string &log, const std::string &prefix) {
    int n = 0;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (log.compare(at, prefix.size(), prefix) == 0) n++;
        at = end + 1;
    }
    return n;
}

// The sub-models of the separators and of RINS write nothing: the log
// holds the search's own summary once, with each group of sub-model
// classes at 2.
TEST(SubmodelCutsSolve, Stein27SubModelsAreSilent) {
    const std::vector<std::vector<std::pair<const char *, int>>> settings = {
        {{"SubMIPCuts", 2}, {"MIPSepCuts", 2}, {"KEST_PAR_WEAKSYMMCUTS", 2}, {"RINS", 10}},
        {{"SubMIPCuts", 2}, {"KEST_PAR_RELSUBMIPCUTS", 2}, {"KEST_PAR_KSMCUT1", 2}},
    };
    for (const auto &group : settings) {
        SCOPED_TRACE(std::string(group[1].first));
        KSMenv *env = nullptr;
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        for (const auto &[name, value] : group)
            ASSERT_EQ(KSMsetintparam(env, name, value), 0) << name;
        ASSERT_EQ(KSMstartenv(env), 0);
        const std::string file = (miplib_folder() / "stein27.mps.gz").string();
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        std::string log;
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        EXPECT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_NEAR(f.obj_val, 18.0, 1e-6 * 18.0);
        EXPECT_LE(f.obj_bound, f.obj_val + 1e-6 * 18.0);
        expect_feasible_incumbent(model);
        EXPECT_EQ(count_lines(log, "Explored "), 1) << log;
        EXPECT_EQ(count_lines(log, "Best objective "), 1) << log;
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

}  // namespace
