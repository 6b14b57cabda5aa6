// The random shift walk on small models described by hand, every result
// rechecked against the description; and the shift repair heuristic on a
// search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "heuristic_fixture.h"
#include "heuristic_search.h"
#include "heuristics/shift_search.h"
#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/mip_test_models.h"
#include "mip/search/mip_codes.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "runtime/work.h"
#include "submip_fixture.h"
#include "test_env.h"

namespace {

// Whether x lies in the box and is integral on the columns that are not
// continuous.
bool in_box(const TestMip &m, const std::vector<double> &x) {
    for (size_t j = 0; j < x.size(); j++) {
        if (x[j] < m.lb[j] - 1e-9 || x[j] > m.ub[j] + 1e-9) return false;
        if (m.types[j] != 'C' && x[j] != std::floor(x[j])) return false;
    }
    return true;
}

// One walk's outcome.
struct WalkResult {
    int rc = -1;
    int32_t score = -1;
    std::vector<double> point;  // the walked point
    std::vector<double> best;   // the best point
};

WalkResult walk(Model *model, const TestMip &m, std::vector<double> start, double cutoff,
                uint64_t seed, int32_t limit = 100) {
    WalkResult r;
    r.best.assign(start.size(), -7.0);
    WorkCounter work;
    work_counter_init(&work, 0);
    uint64_t rng = seed;
    r.rc = random_shift_local_search(model, &rng, start.data(), m.types.data(), m.lb.data(),
                                     m.ub.data(), cutoff, r.best.data(), &r.score, limit, nullptr,
                                     &work);
    r.point = start;
    return r;
}

class ShiftWalk : public QuietEnvTest {
  protected:
    Model *load(const TestMip &m) {
        KSMfreemodel(model);
        model = nullptr;
        EXPECT_EQ(build_test_mip(env, m, &model), 0);
        return model;
    }
};

// Small models with an infeasible start: the walk ends with score 0 and a
// best point that satisfies every row, within the box.
TEST_F(ShiftWalk, RepairsSmallInfeasiblePoints) {
    struct Case {
        const char *what;
        TestMip mip;
        std::vector<double> start;
    };
    std::vector<Case> cases;
    {
        // A set cover of binaries, every row uncovered at the start.
        TestMip m = blank_mip(std::vector<double>(5, 0.0), std::vector<double>(5, 1.0),
                              std::vector<char>(5, 'B'));
        m.rows = {{{0, 1}, {1, 1}, '>', 1},
                  {{1, 2, 3}, {1, 1, 1}, '>', 1},
                  {{3, 4}, {1, 1}, '>', 1},
                  {{0, 4}, {1, 1}, '>', 1}};
        cases.push_back({"cover rows stated as >", m, {0, 0, 0, 0, 0}});
    }
    {
        // An equality over a general integer and a continuous column with
        // room both ways, and a capacity row over the integers.
        TestMip m = blank_mip({0, -3, 0}, {10, 4, 6}, {'I', 'C', 'I'});
        m.rows = {{{0, 1}, {2, 1}, '=', 7.5}, {{0, 2}, {1, 1}, '<', 5}};
        cases.push_back({"equality with a continuous column", m, {0, 0, 6}});
    }
    {
        // Knapsack rows over binaries, all items taken at the start.
        TestMip m = blank_mip(std::vector<double>(6, 0.0), std::vector<double>(6, 1.0),
                              std::vector<char>(6, 'B'));
        m.rows = {{{0, 1, 2, 3, 4, 5}, {3, 4, 5, 2, 6, 1}, '<', 10},
                  {{0, 2, 4}, {1, 1, 1}, '<', 1},
                  {{1, 3}, {1, 1}, '>', 1}};
        cases.push_back({"knapsack rows", m, {1, 1, 1, 1, 1, 1}});
    }
    {
        // Negative coefficients and a range of integers.
        TestMip m = blank_mip({-5, -5, 0}, {5, 5, 8}, {'I', 'I', 'C'});
        m.rows = {{{0, 1}, {-1, 2}, '>', 3}, {{0, 1, 2}, {1, 1, -1}, '<', -2}};
        cases.push_back({"negative coefficients", m, {4, -4, 0}});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(test_rows_hold(c.mip.rows, c.start));
        Model *mdl = load(c.mip);
        ASSERT_NE(mdl, nullptr);
        for (uint64_t seed : {1u, 2u, 3u}) {
            const WalkResult r = walk(mdl, c.mip, c.start, 1e100, seed);
            ASSERT_EQ(r.rc, 0);
            ASSERT_EQ(r.score, 0) << "seed " << seed;
            EXPECT_TRUE(test_rows_hold(c.mip.rows, r.best));
            EXPECT_TRUE(in_box(c.mip, r.best));
            EXPECT_TRUE(in_box(c.mip, r.point));
        }
    }
}

// A row violated by 0.5 over two integer columns with room: one of them
// goes down by 1 (the shift rounded outward), which one the random state
// chooses.
TEST_F(ShiftWalk, RoundsIntegerShiftsOutwardAndDrawsTheColumn) {
    TestMip m = blank_mip({0, 0}, {3, 3}, {'I', 'I'});
    m.rows = {{{0, 1}, {1, 1}, '<', 1.5}};
    Model *mdl = load(m);
    ASSERT_NE(mdl, nullptr);
    std::set<std::vector<double>> seen;
    for (uint64_t seed = 1; seed <= 16; seed++) {
        const WalkResult r = walk(mdl, m, {1, 1}, 1e100, seed);
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.score, 0);
        seen.insert(r.point);
        EXPECT_EQ(r.best, r.point);
    }
    EXPECT_EQ(seen, (std::set<std::vector<double>>{{0, 1}, {1, 0}}));
}

// What the walk leaves as it was: a feasible start within the cutoff, a
// shift below 1e-5 on a continuous column, a row whose every column the
// iteration has evaluated.
TEST_F(ShiftWalk, LeavesAloneWhatItCannotOrNeedNotMove) {
    {
        SCOPED_TRACE("feasible start");
        TestMip m = blank_mip({0, 0}, {3, 3}, {'I', 'C'});
        m.obj = {1, 1};
        m.rows = {{{0, 1}, {1, 1}, '<', 4}};
        Model *mdl = load(m);
        const WalkResult r = walk(mdl, m, {1, 2.5}, 10.0, 5);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.score, 0);
        EXPECT_EQ(r.point, (std::vector<double>{1, 2.5}));
        EXPECT_EQ(r.best, r.point);
    }
    {
        SCOPED_TRACE("tiny shift on a continuous column");
        TestMip m = blank_mip({0}, {2}, {'C'});
        m.rows = {{{0}, {1}, '<', 1.0 - 5e-6}};
        Model *mdl = load(m);
        const WalkResult r = walk(mdl, m, {1.0}, 1e100, 5);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.score, 1);
        EXPECT_EQ(r.point, (std::vector<double>{1.0}));
    }
    {
        // Column 0 is evaluated (and moved) for row 0, which breaks row 1;
        // row 1 has only column 0, so only the next iteration repairs it.
        // One iteration ends with it violated, two repair everything.
        TestMip m = blank_mip({0, 0}, {4, 4}, {'I', 'I'});
        m.rows = {{{0, 1}, {1, 1}, '>', 3}, {{0}, {1}, '<', 1}, {{1}, {1}, '<', 3}};
        Model *mdl = load(m);
        bool stayed = false;
        for (uint64_t seed = 1; seed <= 8; seed++) {
            const WalkResult one = walk(mdl, m, {0, 0}, 1e100, seed, 1);
            ASSERT_EQ(one.rc, 0);
            if (one.point[0] > 1.0) {
                stayed = true;
                EXPECT_GT(one.score, 0);
            }
            const WalkResult two = walk(mdl, m, {0, 0}, 1e100, seed, 3);
            EXPECT_EQ(two.score, 0);
            EXPECT_TRUE(test_rows_hold(m.rows, two.best));
        }
        EXPECT_TRUE(stayed) << "no seed moved column 0 past row 1";
    }
}

// The objective counts as one more row above the cutoff: the walk brings
// it down to the cutoff while keeping the rows, and a cutoff no point
// meets leaves score 1 with the rows kept.
TEST_F(ShiftWalk, HonoursTheCutoff) {
    TestMip m = blank_mip({0, 0, 0}, {5, 5, 4}, {'I', 'I', 'C'});
    m.obj = {1, 2, 0.5};
    m.rows = {{{0, 1, 2}, {1, 1, 1}, '>', 2}, {{0, 2}, {1, -1}, '<', 3}};
    Model *mdl = load(m);
    const std::vector<double> start = {3, 3, 1};  // feasible, objective 9.5
    ASSERT_TRUE(test_rows_hold(m.rows, start));
    for (uint64_t seed : {1u, 7u, 11u}) {
        SCOPED_TRACE(seed);
        const WalkResult r = walk(mdl, m, start, 2.0, seed);
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.score, 0);
        EXPECT_TRUE(test_rows_hold(m.rows, r.best));
        EXPECT_TRUE(in_box(m, r.best));
        EXPECT_LE(test_mip_objective(m, r.best), 2.0 + 1e-9);
        // Every point of the box has objective at least 1 on the rows.
        const WalkResult none = walk(mdl, m, start, 0.5, seed);
        ASSERT_EQ(none.rc, 0);
        EXPECT_GE(none.score, 1);
        EXPECT_TRUE(in_box(m, none.best));
        EXPECT_TRUE(in_box(m, none.point));
    }
}

// Starts off the integers or off the box on general integers never make
// the walk leave the box.
TEST_F(ShiftWalk, NeverLeavesTheBounds) {
    TestMip m = blank_mip({0, -2, 0, 1}, {3, 2, 1.5, 6}, {'I', 'I', 'C', 'I'});
    m.rows = {{{0, 1, 2, 3}, {1, 1, 1, 1}, '>', 7.25},
              {{0, 3}, {2, -1}, '<', 1},
              {{1, 2}, {1, 3}, '=', 2.5}};
    Model *mdl = load(m);
    const std::vector<std::vector<double>> starts = {
        {0, 0, 0, 1}, {3, 2, 1.5, 6}, {0.5, -1.5, 0.2, 2.5}, {2.7, 1.2, 1.0, 5.4}};
    for (const auto &start : starts) {
        for (uint64_t seed = 1; seed <= 6; seed++) {
            const WalkResult r = walk(mdl, m, start, 1e100, seed);
            ASSERT_EQ(r.rc, 0);
            for (size_t j = 0; j < start.size(); j++) {
                EXPECT_GE(r.point[j], m.lb[j] - 1e-9) << j;
                EXPECT_LE(r.point[j], m.ub[j] + 1e-9) << j;
                EXPECT_GE(r.best[j], m.lb[j] - 1e-9) << j;
                EXPECT_LE(r.best[j], m.ub[j] + 1e-9) << j;
            }
            if (r.score == 0) {
                EXPECT_TRUE(test_rows_hold(m.rows, r.best));
            }
        }
    }
}

// The bytes of the model's stored linear data and its scaling.
std::vector<unsigned char> stored_bytes(const Model *model) {
    const ModelData *d = model->data;
    std::vector<unsigned char> out;
    auto add = [&](const void *p, size_t bytes) {
        if (p == nullptr) return;
        const auto *b = static_cast<const unsigned char *>(p);
        out.insert(out.end(), b, b + bytes);
    };
    const size_t n = d->num_vars, m = d->num_constrs;
    add(d->matrix.coef, sizeof(double) * d->num_nzs);
    add(d->matrix.row_ind, sizeof(int32_t) * d->num_nzs);
    add(d->lin.obj, sizeof(double) * n);
    add(d->lin.lb, sizeof(double) * n);
    add(d->lin.ub, sizeof(double) * n);
    add(d->lin.rhs, sizeof(double) * m);
    add(d->lin.sense, m);
    add(d->scaling.col_scale, sizeof(double) * (n + m));
    add(&d->scaling.obj_scale, sizeof(double));
    add(&d->cols_flipped, sizeof(d->cols_flipped));
    add(&d->rows_negated, sizeof(d->rows_negated));
    return out;
}

// On a model stored scaled, with a column stored negated and '>' rows,
// the walk repairs the point in the user's space and leaves the stored
// data bit-identical.
TEST_F(ShiftWalk, WorksOnScaledDataWithoutWritingIt) {
    TestMip m = blank_mip({0, 0, -1e30, 0}, {40, 1, 8, 3000}, {'I', 'B', 'C', 'C'});
    m.obj = {3, -50, -0.25, 0.001};
    m.rows = {{{0, 1, 3}, {1000, 2, 0.5}, '>', 2600},
              {{0, 2}, {0.01, 1}, '<', 2},
              {{1, 2, 3}, {400, -3, 0.002}, '=', 401.5},
              {{0, 3}, {1, 0.004}, '<', 30}};
    Model *mdl = load(m);
    ASSERT_NE(mdl, nullptr);
    ASSERT_EQ(model_scale(mdl, -1), 0);
    ASSERT_NE(mdl->data->scaling.col_scale, nullptr);
    bool nontrivial = false;
    for (int k = 0; k < 8; k++) nontrivial = nontrivial || mdl->data->scaling.col_scale[k] != 1.0;
    ASSERT_TRUE(nontrivial);
    ASSERT_EQ(mdl->data->cols_flipped, 1);
    const std::vector<unsigned char> before = stored_bytes(mdl);
    const std::vector<double> start = {0, 0, 0, 0};
    int repaired = 0;
    for (uint64_t seed = 1; seed <= 6; seed++) {
        const WalkResult r = walk(mdl, m, start, 1e100, seed, 300);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(stored_bytes(mdl), before);
        EXPECT_TRUE(in_box(m, r.best));
        if (r.score == 0) {
            repaired++;
            for (const TestRow &row : m.rows) {
                double a = 0.0;
                for (size_t k = 0; k < row.ind.size(); k++) a += row.val[k] * r.best[row.ind[k]];
                const double tol = 1e-6 + 1e-9 * std::fabs(row.rhs);
                if (row.sense != '>') {
                    EXPECT_LE(a, row.rhs + tol);
                }
                if (row.sense != '<') {
                    EXPECT_GE(a, row.rhs - tol);
                }
            }
        }
    }
    EXPECT_GT(repaired, 0);
    // The cutoff is read in the user's space too: the start's objective is
    // 0, so a cutoff of -1 puts it above.
    const WalkResult r = walk(mdl, m, start, -1.0, 3, 300);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(stored_bytes(mdl), before);
    if (r.score == 0) {
        EXPECT_LE(test_mip_objective(m, r.best), -1.0 + 1e-6);
    }
}

class ShiftWalkMemory : public StartedCountedEnvTest {};

// Every allocation failure returns 10001 with the score 2000000000 and
// gives back every block, on stored data that need the walk's own copies
// and on data it reads directly.
TEST_F(ShiftWalkMemory, AllocationFailuresAreClean) {
    TestMip m = blank_mip({0, 0, 0}, {3, 3, 1}, {'I', 'I', 'B'});
    m.obj = {1, 1, 1};
    m.rows = {{{0, 1, 2}, {1, 1, 1}, '>', 4}, {{0, 1}, {1, -1}, '<', 1}};
    for (const bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "plain");
        KSMmodel *mdl = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &mdl), 0);
        if (scaled) {
            ASSERT_EQ(model_scale(mdl, 1), 0);
        }
        auto live = [&] { return blocks.live; };
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            std::vector<double> x = {0, 0, 0}, best(3, 0.0);
            int32_t score = -1;
            uint64_t rng = 9;
            WorkCounter work;
            work_counter_init(&work, 0);
            const int rc = random_shift_local_search(mdl, &rng, x.data(), m.types.data(),
                                                     m.lb.data(), m.ub.data(), 5.0, best.data(),
                                                     &score, 50, nullptr, &work);
            if (rc != 0) {
                EXPECT_EQ(score, 2000000000);
            } else {
                EXPECT_EQ(score, 0);
            }
            return rc;
        });
        KSMfreemodel(mdl);
    }
}

// ---------------------------------------------------------------------
// The shift repair heuristic.

class ShiftRepair : public QuietEnvTest {};

// From the point that takes every item, the walk reaches a feasible point
// and the sub-MIP with its items fixed submits it under source 15.
TEST_F(ShiftRepair, RepairsAPointAndSubmitsItsSubMip) {
    KnapsackSearch s(env);
    ASSERT_NE(s.search(), nullptr);
    const std::vector<double> point(submip_fixture::values().size(), 1.0);
    const std::vector<unsigned char> before = stored_bytes(s.search_model());
    uint64_t rng = 17;
    std::vector<double> best(point.size(), -1.0);
    ASSERT_EQ(run_shift_repair_heuristic(s.node(), nullptr, &rng, point.data(), best.data(), 100,
                                         1e100, s.work()),
              0);
    EXPECT_EQ(stored_bytes(s.search_model()), before);
    const SolutionPool *pool = s.search()->parts.solution_pool;
    ASSERT_NE(pool, nullptr);
    ASSERT_GE(pool->count, 1);
    const PoolEntry &e = pool->entries[0];
    ASSERT_NE(e.solution, nullptr);
    EXPECT_EQ(e.solution->source & 0x3ff, SOL_SRC_SHIFT_REPAIR);
    submip_fixture::expect_knapsack_point(e.solution->x, e.obj);
    // The sub-MIP fixed every binary at the walk's best point.
    for (size_t j = 0; j < point.size(); j++) EXPECT_EQ(e.solution->x[j], best[j]) << j;
}

// Nothing runs without a point, or on a search model with SOS.
TEST_F(ShiftRepair, ReturnsAtOnceWithoutPointOrWithSos) {
    auto with_sos = [](KSMenv *e, const char *name, KSMmodel **out) {
        int rc = submip_fixture::build_knapsack(e, name, out);
        const int type = 1, beg = 0;
        const int members[] = {0, 1};
        const double weights[] = {1, 2};
        if (rc == 0) rc = KSMaddsos(*out, 1, 2, &type, &beg, members, weights);
        if (rc == 0) rc = KSMupdatemodel(*out);
        return rc;
    };
    KnapsackSearch plain(env);
    KnapsackSearch sos(env, with_sos);
    ASSERT_NE(plain.search(), nullptr);
    ASSERT_NE(sos.search(), nullptr);
    const std::vector<double> point(submip_fixture::values().size(), 1.0);
    struct Case {
        KnapsackSearch *s;
        const double *point;
    } cases[] = {{&plain, nullptr}, {&sos, point.data()}};
    for (const Case &c : cases) {
        uint64_t rng = 3;
        const double work_before = c.s->work()->work;
        ASSERT_EQ(run_shift_repair_heuristic(c.s->node(), nullptr, &rng, c.point, nullptr, 100,
                                             1e100, c.s->work()),
                  0);
        EXPECT_EQ(c.s->work()->work, work_before);
        EXPECT_EQ(rng, 3u);
        const SolutionPool *pool = c.s->search()->parts.solution_pool;
        EXPECT_TRUE(pool == nullptr || pool->count == 0);
    }
}

class ShiftRepairMemory : public ShiftWalkMemory {};

// Every allocation failure of the repair, its walk and sub-MIP included,
// returns 10001, gives back every block and pools nothing.  Each run
// starts from a fresh search, made while no allocation fails.
TEST_F(ShiftRepairMemory, AllocationFailuresAreClean) {
    const std::vector<double> point(submip_fixture::values().size(), 1.0);
    auto live = [&] { return blocks.live; };
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        const int fail_after = blocks.fail_after;
        blocks.fail_after = -1;
        KnapsackSearch s(env);
        EXPECT_NE(s.search(), nullptr);
        blocks.fail_after = fail_after;
        uint64_t rng = 17;
        const int rc = run_shift_repair_heuristic(s.node(), nullptr, &rng, point.data(), nullptr,
                                                  100, 1e100, s.work());
        const int left = blocks.fail_after;
        blocks.fail_after = -1;
        const SolutionPool *pool = s.search()->parts.solution_pool;
        EXPECT_EQ(pool == nullptr ? 0 : pool->count, rc != 0 ? 0 : 1);
        blocks.fail_after = left;
        return rc;
    });
}

}  // namespace
