// Random models with a symmetry built in, solved with the symmetry
// handling at its strongest (Symmetry 2, symmetry cuts aggressive) and
// with it off: a block of binary or small integer columns and its rows
// is repeated over k copies, rows over all copies link them alike, the
// objective is the same on every copy or broken slightly on one, and in
// some models one coefficient makes one copy distinguishable.  The block
// rows lean on propagation (set packing, covering, x <= y).  Both runs
// give the same Status and objective (and, where the box is small, the
// optimum of an enumeration), each point is feasible in the model as
// built, and the bound lies on the right side of the objective.  A second
// family repeats blocks of general integers with negative bounds and
// coefficients of both signs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "test_env.h"

namespace {

struct RandomSymmetricModel {
    TestMip model;
    bool enumerable = false;
};

// A model of seed `seed`: k identical bins (the copies), each a block
// of item columns x(i, q) at q * (items + 1) + i and its opening column
// y(q) after them.  A bin's rows: its knapsack s x <= cap y, conflicts
// x_a + x_b <= 1, variable upper bounds x_i <= y and a covering row
// x_a + x_b >= y.  Linking rows over the bins: each item at most once
// (or exactly once), and at least one bin open.  Objective: the items'
// values less the bins' cost, alike on every bin, or one bin's cost
// broken by 0.5; one bin may get one capacity more (distinguishable).
// With integers, y counts the bin's size (0 to 2).
RandomSymmetricModel random_symmetric_model(uint64_t seed) {
    Lcg g{seed * 7919u + 17u};
    RandomSymmetricModel out;
    TestMip &m = out.model;
    const int copies = g.range(2, 4);
    const int items = g.range(4, 7);
    const int width = items + 1;
    const bool integer_bins = g.range(0, 3) == 0;
    const bool broken = g.range(0, 3) == 0;
    const bool distinguished = g.range(0, 4) == 0;
    const bool exactly_once = g.range(0, 2) == 0;
    m.sense = g.range(0, 1) == 0 ? 1 : -1;

    std::vector<int> size(items), value(items);
    int total = 0;
    for (int i = 0; i < items; i++) {
        size[i] = g.range(2, 9);
        value[i] = g.range(1, 9);
        total += size[i];
    }
    const int cap = std::max(9, total * g.range(3, 6) / (10 * copies) + g.range(0, 4));
    const int cost = g.range(0, 12);
    const int n = copies * width;
    for (int q = 0; q < copies; q++) {
        for (int i = 0; i < items; i++) {
            m.obj.push_back(-m.sense * value[i]);  // worth taking
            m.lb.push_back(0.0);
            m.ub.push_back(1.0);
            m.types.push_back('B');
        }
        m.obj.push_back(m.sense * cost);
        m.lb.push_back(0.0);
        m.ub.push_back(integer_bins ? 2.0 : 1.0);
        m.types.push_back(integer_bins ? 'I' : 'B');
    }
    if (broken) m.obj[g.range(0, copies - 1) * width + items] += m.sense * 0.5;

    // The rows of one bin, laid on every copy.
    std::vector<TestRow> block;
    {
        TestRow r{{}, {}, '<', 0};
        for (int i = 0; i < items; i++) {
            r.ind.push_back(i);
            r.val.push_back(size[i]);
        }
        r.ind.push_back(items);
        r.val.push_back(-cap);
        block.push_back(r);
    }
    const int extra = g.range(2, 5);
    for (int e = 0; e < extra; e++) {
        const int a = g.range(0, items - 1);
        int b = g.range(0, items - 2);
        if (b >= a) b++;
        const int kind = g.range(0, 2);
        if (kind == 0) block.push_back({{a, b}, {1, 1}, '<', 1});
        else if (kind == 1) block.push_back({{a, items}, {1, -1}, '<', 0});
        else block.push_back({{a, b, items}, {1, 1, -1}, '>', 0});
    }
    const int distinguished_copy = g.range(0, copies - 1);
    for (int q = 0; q < copies; q++)
        for (size_t i = 0; i < block.size(); i++) {
            TestRow r = block[i];
            for (int &j : r.ind) j += q * width;
            if (distinguished && q == distinguished_copy && i == 0) r.val.back() -= 1;
            m.rows.push_back(r);
        }

    // Over the bins: each item at most (or exactly) once, a bin open.
    for (int i = 0; i < items; i++) {
        TestRow r{{}, {}, exactly_once ? '=' : '<', 1};
        for (int q = 0; q < copies; q++) {
            r.ind.push_back(q * width + i);
            r.val.push_back(1);
        }
        m.rows.push_back(r);
    }
    TestRow open{{}, {}, '>', 1};
    for (int q = 0; q < copies; q++) {
        open.ind.push_back(q * width + items);
        open.val.push_back(1);
    }
    m.rows.push_back(open);

    double points = 1.0;
    for (int j = 0; j < n; j++) points *= m.ub[j] + 1.0;
    out.enumerable = points <= double(1 << 18);
    if (out.enumerable) m.expected = test_mip_enumerated_optimum(m);
    return out;
}

// A covering model of seed `seed`: k copies of a block of binary columns
// x(q, c) at q * width + c, each copy with its own covering rows
// x_a + x_b (+ x_c) >= 1, and every block column covered by some copy
// (sum over q of x(q, c) >= 1); least cost, the costs alike on every copy
// or broken by 0.5 on one column.  All rows read -x ... <= -1: the
// structure under which orbital fixing raises lower bounds.
RandomSymmetricModel random_symmetric_covering(uint64_t seed) {
    Lcg g{seed * 104729u + 3u};
    RandomSymmetricModel out;
    TestMip &m = out.model;
    const int copies = g.range(2, 4);
    const int width = g.range(4, 6);
    const bool broken = g.range(0, 3) == 0;
    std::vector<int> cost(width);
    for (int c = 0; c < width; c++) cost[c] = g.range(1, 9);
    for (int q = 0; q < copies; q++)
        for (int c = 0; c < width; c++) {
            m.obj.push_back(cost[c]);
            m.lb.push_back(0.0);
            m.ub.push_back(1.0);
            m.types.push_back('B');
        }
    if (broken) m.obj[g.range(0, copies * width - 1)] += 0.5;
    std::vector<std::vector<int>> block;
    const int rows = g.range(2, 5);
    for (int i = 0; i < rows; i++) {
        const int a = g.range(0, width - 1);
        int b = g.range(0, width - 2);
        if (b >= a) b++;
        std::vector<int> r{a, b};
        const int c = g.range(0, width - 1);
        if (c != a && c != b && g.range(0, 1) == 0) r.push_back(c);
        block.push_back(r);
    }
    for (int q = 0; q < copies; q++)
        for (const std::vector<int> &r : block) {
            TestRow row{{}, {}, '>', 1};
            for (int c : r) {
                row.ind.push_back(q * width + c);
                row.val.push_back(1);
            }
            m.rows.push_back(row);
        }
    for (int c = 0; c < width; c++) {
        TestRow row{{}, {}, '>', 1};
        for (int q = 0; q < copies; q++) {
            row.ind.push_back(q * width + c);
            row.val.push_back(1);
        }
        m.rows.push_back(row);
    }
    out.enumerable = copies * width <= 18;
    if (out.enumerable) m.expected = test_mip_enumerated_optimum(m);
    return out;
}

// The model of a seed: every third one a covering model.
RandomSymmetricModel random_symmetric_case(uint64_t seed) {
    return seed % 3 == 2 ? random_symmetric_covering(seed) : random_symmetric_model(seed);
}

// A model of seed `seed` over general integers: k identical blocks of
// `width` columns (bounds within [-1, 4], one continuous column in some
// models), each with its own '<' and '>' rows of mixed signs, and rows of
// every sense over the blocks that sum one or two columns of every block
// with one pair of coefficients (often a covering row, so that some
// member of an orbit must reach a value).  Every column of a block costs alike on every copy.
RandomSymmetricModel random_symmetric_blocks(uint64_t seed) {
    Lcg g{seed * 31337u + 5u};
    RandomSymmetricModel out;
    TestMip &m = out.model;
    const int copies = g.range(3, 6);
    const int width = g.range(3, 5);
    const bool continuous = g.range(0, 2) == 0;
    m.sense = g.range(0, 1) == 0 ? 1 : -1;
    std::vector<double> lb(width), ub(width), cost(width);
    std::vector<char> type(width);
    for (int c = 0; c < width; c++) {
        lb[c] = g.range(-1, 1);
        ub[c] = lb[c] + g.range(1, 3);
        cost[c] = g.range(-5, 5);
        type[c] = continuous && c == width - 1 ? 'C' : (lb[c] == 0 && ub[c] == 1 ? 'B' : 'I');
    }
    for (int q = 0; q < copies; q++)
        for (int c = 0; c < width; c++) {
            m.obj.push_back(cost[c]);
            m.lb.push_back(lb[c]);
            m.ub.push_back(ub[c]);
            m.types.push_back(type[c]);
        }
    const char senses[3] = {'<', '>', '='};
    std::vector<TestRow> block;
    const int rows = g.range(2, 4);
    for (int i = 0; i < rows; i++) {
        TestRow r{{}, {}, senses[g.range(0, 1)], double(g.range(-3, 4))};
        for (int c = 0; c < width; c++)
            if (g.range(0, 2) > 0) {
                r.ind.push_back(c);
                r.val.push_back(g.range(-3, 3));
            }
        if (!r.ind.empty()) block.push_back(r);
    }
    for (int q = 0; q < copies; q++)
        for (TestRow r : block) {
            for (int &j : r.ind) j += q * width;
            m.rows.push_back(r);
        }
    const int links = g.range(2, 4);
    for (int l = 0; l < links; l++) {
        const int c = g.range(0, width - 1);
        const int d = g.range(0, width - 1);
        const bool cover = g.range(0, 1) == 0;
        const int a = cover ? g.range(1, 2) : g.range(-2, 2);
        const int b = cover ? 0 : g.range(-2, 2);
        TestRow r{{}, {}, cover ? '>' : senses[g.range(0, 2)],
                  double(cover ? g.range(1, copies) : g.range(-2, 2 * copies))};
        for (int q = 0; q < copies; q++) {
            if (a != 0) {
                r.ind.push_back(q * width + c);
                r.val.push_back(a);
            }
            if (b != 0 && d != c) {
                r.ind.push_back(q * width + d);
                r.val.push_back(b);
            }
        }
        if (!r.ind.empty()) m.rows.push_back(r);
    }
    double points = 1.0;
    for (int j = 0; j < copies * width; j++) points *= m.ub[j] - m.lb[j] + 1.0;
    out.enumerable = !continuous && points <= double(1 << 20);
    if (out.enumerable) m.expected = test_mip_enumerated_optimum(m);
    return out;
}

struct RunSetting {
    int symmetry;
    int cuts;
    int fixing_passes = -1;  // KEST_PAR_SYMMFIXPASSES
};

// Every seed of [first, last) solved with the symmetry off and on, with
// Presolve as given; with bare_tree the heuristics and cuts are off, so
// that branching, propagation and orbital fixing do all the work.
void expect_same_answers(KSMenv *env, KSMmodel **model, uint64_t first, uint64_t last,
                         int presolve, bool bare_tree,
                         RandomSymmetricModel (*make)(uint64_t) = random_symmetric_case) {
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", bare_tree ? 0.0 : 0.05), 0);
    ASSERT_EQ(KSMsetintparam(env, "Cuts", bare_tree ? 0 : -1), 0);
    for (uint64_t seed = first; seed < last; seed++) {
        const RandomSymmetricModel r = make(seed);
        MipRunFigures reference;
        bool have_reference = false;
        for (const RunSetting s :
             {RunSetting{0, 0}, RunSetting{2, 0}, RunSetting{2, 2}, RunSetting{2, 0, 5}}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", Presolve " << presolve
                                              << ", Symmetry " << s.symmetry
                                              << ", symmetry cuts " << s.cuts
                                              << ", fixing passes " << s.fixing_passes);
            ASSERT_EQ(KSMsetintparam(env, "Symmetry", s.symmetry), 0);
            ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SYMMFIXPASSES", s.fixing_passes), 0);
            ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SYMMCUT", s.cuts), 0);
            MipRunFigures f;
            ASSERT_NO_FATAL_FAILURE(run_test_mip(env, model, r.model, presolve, &f));
            if (r.enumerable && std::isnan(r.model.expected)) {
                EXPECT_EQ(f.status, KSM_INFEASIBLE);
                continue;
            }
            if (r.enumerable) {
                ASSERT_NO_FATAL_FAILURE(expect_known_optimum(*model, r.model, f));
            } else if (f.status == KSM_OPTIMAL) {
                TestMip found = r.model;
                found.expected = f.obj_val;
                ASSERT_NO_FATAL_FAILURE(expect_known_optimum(*model, found, f));
            }
            if (!have_reference) {
                reference = f;
                have_reference = true;
                continue;
            }
            EXPECT_EQ(f.status, reference.status);
            if (f.status == KSM_OPTIMAL && reference.status == KSM_OPTIMAL) {
                EXPECT_NEAR(f.obj_val, reference.obj_val,
                            1e-6 * std::max(1.0, std::fabs(reference.obj_val)));
            }
        }
    }
}

struct HarnessCase {
    const char *name;
    int presolve;
    bool bare_tree;
};

// Presolve 0 switches the dual reductions, and with them the symmetry
// handling, off: those runs check that the settings alone change nothing.
const HarnessCase HARNESS_CASES[] = {
    {"without presolve", 0, false},
    {"with presolve", -1, false},
    {"with presolve, heuristics and cuts off", -1, true},
};

class SymmetricRandomModels : public QuietEnvTest {
  protected:
    SymmetricRandomModels() : QuietEnvTest(1) {}
};

TEST_F(SymmetricRandomModels, SymmetryHandlingKeepsTheAnswer) {
    for (const HarnessCase &c : HARNESS_CASES) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(expect_same_answers(env, &model, 0, 80, c.presolve, c.bare_tree));
    }
}

class SymmetricRandomModelsThreaded : public QuietEnvTest {
  protected:
    SymmetricRandomModelsThreaded() : QuietEnvTest(4) {}
};

TEST_F(SymmetricRandomModels, GeneralIntegerBlocksKeepTheAnswer) {
    for (const HarnessCase &c : HARNESS_CASES) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(expect_same_answers(env, &model, 0, 300, c.presolve, c.bare_tree,
                                                    random_symmetric_blocks));
    }
}

TEST_F(SymmetricRandomModelsThreaded, SymmetryHandlingKeepsTheAnswer) {
    for (const HarnessCase &c : HARNESS_CASES) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(
            expect_same_answers(env, &model, 100, 180, c.presolve, c.bare_tree));
    }
}

TEST_F(SymmetricRandomModelsThreaded, GeneralIntegerBlocksKeepTheAnswer) {
    for (const HarnessCase &c : HARNESS_CASES) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(expect_same_answers(env, &model, 300, 500, c.presolve,
                                                    c.bare_tree, random_symmetric_blocks));
    }
}

// Four threads, Symmetry 2 and aggressive symmetry cuts, twice on the
// same model: the same figures.
TEST_F(SymmetricRandomModelsThreaded, RepeatedRunsRepeatTheirFigures) {
    ASSERT_EQ(KSMsetintparam(env, "Symmetry", 2), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SYMMCUT", 2), 0);
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
    for (uint64_t seed = 200; seed < 210; seed++) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const RandomSymmetricModel r = random_symmetric_case(seed);
        MipRunFigures first, second;
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, r.model, -1, &first));
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, r.model, -1, &second));
        expect_same_run(first, second);
    }
}

}  // namespace
