// The cone row structure: each cone's sorted row list and each row's cones
// against a reference built from the columns with sets, the empty and
// repeated cases, the dominant-cone reduction at its thresholds and with
// marked cones, rebuilds, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "barrier/barrier_setup.h"
#include "barrier/barrier_work.h"
#include "barrier/cone_rows.h"
#include "barrier/normal_graph.h"
#include "barrier_test_models_setup.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "test_env.h"
#include "barrier_work_builder.h"

namespace {

using factor_test::HookedEnv;
using setup_test::ModelSpec;

// A constraint matrix given by its columns (rows of each column in the
// order given), with cones of the given sizes from column 0.
struct ConeCase {
    int32_t m = 0;
    std::vector<std::vector<int32_t>> cols;
    std::vector<int> cone_sizes;
};

ModelSpec spec_of(const ConeCase &c) {
    ModelSpec s;
    s.n = int(c.cols.size());
    s.rows.resize(size_t(c.m));
    for (auto &r : s.rows) r.sense = '=';
    for (size_t j = 0; j < c.cols.size(); j++)
        for (int32_t r : c.cols[j]) s.rows[size_t(r)].terms.push_back({int(j), 1.0 + double(j)});
    s.cone_sizes = c.cone_sizes;
    return s;
}

// The structure expected from the definitions: per cone the set of rows of
// its columns, per row the cones in increasing order, and the reduction.
struct Expected {
    std::vector<std::vector<int32_t>> cone_rows;
    std::vector<std::vector<int32_t>> row_cones;
    int32_t dominant = -1;  // -1: no reduction
    std::vector<std::vector<int32_t>> reduced;
};

Expected expected_of(const ConeCase &c, const std::vector<int32_t> &mark) {
    Expected e;
    const int32_t q = int32_t(c.cone_sizes.size());
    e.row_cones.resize(size_t(c.m));
    int32_t col = 0;
    int64_t pairs = 0, squares = 0;
    int32_t best = -1;
    size_t best_len = 0;
    for (int32_t k = 0; k < q; k++) {
        std::set<int32_t> rows;
        for (int p = 0; p < c.cone_sizes[size_t(k)]; p++, col++)
            for (int32_t r : c.cols[size_t(col)]) rows.insert(r);
        e.cone_rows.emplace_back(rows.begin(), rows.end());
        for (int32_t r : rows) e.row_cones[size_t(r)].push_back(k);
        pairs += int64_t(rows.size());
        squares += int64_t(rows.size()) * int64_t(rows.size());
        if (mark[size_t(k)] < 0 && rows.size() > best_len) {
            best = k;
            best_len = rows.size();
        }
    }
    if (q > 10 && squares > 100 * pairs && best >= 0) {
        e.dominant = best;
        const std::set<int32_t> dom(e.cone_rows[size_t(best)].begin(), e.cone_rows[size_t(best)].end());
        for (int32_t k = 0; k < q; k++) {
            std::vector<int32_t> list;
            for (int32_t r : e.cone_rows[size_t(k)])
                if (k == best || dom.count(r) == 0) list.push_back(r);
            e.reduced.push_back(list);
        }
    }
    return e;
}

// Checks the record's structure against e.
void check_structure(const BarrierWork *w, const Expected &e) {
    const int32_t q = w->cones, m = w->rows;
    ASSERT_NE(w->cone_map.row_begin, nullptr);
    ASSERT_NE(w->cone_map.row_cone_begin, nullptr);
    int64_t pairs = 0;
    for (const auto &l : e.cone_rows) pairs += int64_t(l.size());
    EXPECT_EQ(w->cone_map.row_begin[0], 0);
    EXPECT_EQ(w->cone_map.row_begin[q], pairs);
    for (int32_t k = 0; k < q; k++) {
        const std::vector<int32_t> got(w->cone_map.rows + w->cone_map.row_begin[k],
                                       w->cone_map.rows + w->cone_map.row_begin[k + 1]);
        EXPECT_EQ(got, e.cone_rows[size_t(k)]) << "cone " << k;
    }
    EXPECT_EQ(w->cone_map.row_cone_begin[0], 0);
    EXPECT_EQ(w->cone_map.row_cone_begin[m], pairs);
    for (int32_t i = 0; i < m; i++) {
        std::vector<int32_t> got;
        for (int64_t p = w->cone_map.row_cone_begin[i]; p < w->cone_map.row_cone_begin[i + 1]; p++) {
            got.push_back(w->cone_map.row_cones[p]);
            // The position leads back to this row in the cone's list.
            const int64_t l = w->cone_map.row_cone_pos[p];
            const int32_t c = w->cone_map.row_cones[p];
            EXPECT_GE(l, w->cone_map.row_begin[c]);
            EXPECT_LT(l, w->cone_map.row_begin[c + 1]);
            EXPECT_EQ(w->cone_map.rows[l], i);
        }
        EXPECT_EQ(got, e.row_cones[size_t(i)]) << "row " << i;
    }
    EXPECT_EQ(w->cone_map.rows == nullptr, pairs == 0);
    EXPECT_EQ(w->cone_map.row_val == nullptr, pairs == 0);
    EXPECT_EQ(w->cone.val == nullptr, q == 0);
    if (e.dominant < 0) {
        EXPECT_EQ(w->cone_map.dominant, nullptr);
        EXPECT_EQ(w->cone_map.row_begin2, nullptr);
        EXPECT_EQ(w->cone_map.rows2, nullptr);
        return;
    }
    ASSERT_NE(w->cone_map.dominant, nullptr);
    ASSERT_NE(w->cone_map.row_begin2, nullptr);
    const std::set<int32_t> dom(e.cone_rows[size_t(e.dominant)].begin(),
                                e.cone_rows[size_t(e.dominant)].end());
    for (int32_t i = 0; i < m; i++) EXPECT_EQ(w->cone_map.dominant[i], dom.count(i) ? e.dominant : -1);
    EXPECT_EQ(w->cone_map.row_begin2[0], 0);
    for (int32_t k = 0; k < q; k++) {
        const std::vector<int32_t> got(w->cone_map.rows2 + w->cone_map.row_begin2[k],
                                       w->cone_map.rows2 + w->cone_map.row_begin2[k + 1]);
        EXPECT_EQ(got, e.reduced[size_t(k)]) << "reduced list of cone " << k;
    }
}

// Builds the model of c and its work record on env (the set-up builds the
// structure once).
struct Built {
    KSMmodel *model = nullptr;
    BarrierWork *work = nullptr;
};
Built build(KSMenv *env, const ConeCase &c) {
    Built b;
    b.model = setup_test::build_model(env, spec_of(c));
    if (b.model != nullptr) b.work = setup_test::make_work(b.model);
    return b;
}
void release(Built *b) {
    if (b->model != nullptr) barrier_work_free(b->model->env, b->work);
    KSMfreemodel(b->model);
}

// Three cones: columns listing their rows out of order, two columns of one
// cone sharing rows, a cone whose columns have no nonzeros, a row in two
// cones, and rows and columns outside the cones.
ConeCase small_case() {
    ConeCase c;
    c.m = 6;
    c.cols = {{4, 1}, {1, 3}, {3},  // cone 0: rows 1, 3, 4 (row 1 and 3 twice)
              {}, {},               // cone 1: no nonzeros
              {0, 4}, {2},          // cone 2: rows 0, 2, 4
              {5, 0}};              // outside the cones
    c.cone_sizes = {3, 2, 2};
    return c;
}

// Cone 0 touching `big` rows through two columns, then cones of two rows
// each (lens2 of them, inside cone 0's rows) and empty ones (empties),
// with a row outside every cone.
ConeCase reduction_case(int32_t big, int32_t lens2, int32_t empties) {
    ConeCase c;
    c.m = big + 1;
    std::vector<int32_t> a, b;
    for (int32_t r = 0; r < big; r++) (r % 2 == 0 ? a : b).push_back(r);
    c.cols = {a, b};
    c.cone_sizes = {2};
    for (int32_t k = 0; k < lens2; k++) {
        c.cols.push_back({2 * k});
        c.cols.push_back({2 * k + 1});
        c.cone_sizes.push_back(2);
    }
    for (int32_t k = 0; k < empties; k++) {
        c.cols.push_back({});
        c.cone_sizes.push_back(1);
    }
    c.cols.push_back({big, 0});
    return c;
}

class ConeRowsTest : public QuietEnvTest {};

TEST_F(ConeRowsTest, NoConesLeaveOnlyTheBegins) {
    ModelSpec s;
    s.n = 2;
    s.rows = {{{{0, 1.0}, {1, 1.0}}, '<', 1.0}, {{{1, 2.0}}, '=', 1.0}, {{}, '<', 0.0}};
    model = setup_test::build_model(env, s);
    ASSERT_NE(model, nullptr);
    BarrierWork *w = setup_test::make_work(model);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(barrier_cone_rows(model, w), 0);
    ASSERT_NE(w->cone_map.row_begin, nullptr);
    EXPECT_EQ(w->cone_map.row_begin[0], 0);
    ASSERT_NE(w->cone_map.row_cone_begin, nullptr);
    for (int32_t i = 0; i <= 3; i++) EXPECT_EQ(w->cone_map.row_cone_begin[i], 0);
    EXPECT_EQ(w->cone.val, nullptr);
    EXPECT_EQ(w->cone_map.rows, nullptr);
    EXPECT_EQ(w->cone_map.row_val, nullptr);
    EXPECT_EQ(w->cone_map.row_cones, nullptr);
    EXPECT_EQ(w->cone_map.row_cone_pos, nullptr);
    EXPECT_EQ(w->cone_map.dominant, nullptr);
    EXPECT_EQ(w->cone_map.row_begin2, nullptr);
    EXPECT_EQ(w->cone_map.rows2, nullptr);
    barrier_work_free(model->env, w);
}

TEST_F(ConeRowsTest, ListsMatchTheColumns) {
    const ConeCase c = small_case();
    Built b = build(env, c);
    ASSERT_NE(b.work, nullptr);
    model = b.model;
    // Spelled out: sorted, one pair per (cone, row), the empty cone empty.
    const Expected e = expected_of(c, {-1, -1, -1});
    ASSERT_EQ(e.cone_rows, (std::vector<std::vector<int32_t>>{{1, 3, 4}, {}, {0, 2, 4}}));
    ASSERT_EQ(e.row_cones[4], (std::vector<int32_t>{0, 2}));
    ASSERT_TRUE(e.row_cones[5].empty());
    check_structure(b.work, e);
    // The values the factorization fills start at zero.
    for (int32_t k = 0; k < 3; k++) EXPECT_EQ(b.work->cone.val[k], 0.0);
    for (int64_t p = 0; p < b.work->cone_map.row_begin[3]; p++) EXPECT_EQ(b.work->cone_map.row_val[p], 0.0);
    barrier_work_free(model->env, b.work);
}

// The reduction needs more than ten cones, a candidate, and the squared
// list lengths strictly above 100 times the pairs.  Cone 0 with 109 rows
// and five two-row cones give S = 100 P + 1; 100 rows and no other
// non-empty cone give S = 100 P.
TEST_F(ConeRowsTest, ReductionThresholds) {
    struct Row {
        int32_t big, lens2, empties;
        bool reduced;
    };
    const Row table[] = {
        {109, 5, 5, true},    // 11 cones, S = 100 P + 1
        {109, 5, 4, false},   // 10 cones, S = 100 P + 1
        {100, 0, 10, false},  // 11 cones, S = 100 P
        {100, 0, 9, false},   // 10 cones
        {300, 20, 0, true},   // 21 cones, far above
    };
    for (const Row &r : table) {
        SCOPED_TRACE(testing::Message() << r.big << " rows, " << r.lens2 << " small, " << r.empties << " empty");
        const ConeCase c = reduction_case(r.big, r.lens2, r.empties);
        Built b = build(env, c);
        ASSERT_NE(b.work, nullptr);
        const Expected e = expected_of(c, std::vector<int32_t>(c.cone_sizes.size(), -1));
        EXPECT_EQ(e.dominant >= 0, r.reduced);
        check_structure(b.work, e);
        if (r.reduced) {
            // Every small cone lies inside cone 0's rows: its reduced list
            // is empty, cone 0's is whole, and the block shrank to it.
            EXPECT_EQ(b.work->cone_map.row_begin2[c.cone_sizes.size()], r.big);
        }
        release(&b);
    }
}

TEST_F(ConeRowsTest, MarkedConesAreNeverDominant) {
    // Two cones of equal longest length: the first wins; marked, the second;
    // with every cone marked there is no reduction.
    ConeCase c = reduction_case(200, 12, 0);
    // Cone 13: a second cone with 200 rows, partly outside cone 0.
    c.m = 301;
    std::vector<int32_t> rows;
    for (int32_t r = 100; r < 300; r++) rows.push_back(r);
    c.cols.insert(c.cols.end() - 1, rows);
    c.cone_sizes.push_back(1);
    const int32_t q = int32_t(c.cone_sizes.size());
    std::vector<int32_t> none(size_t(q), -1), first(size_t(q), -1), all(size_t(q), -1);
    first[0] = 0;
    for (int32_t k = 0; k < q; k++) all[size_t(k)] = k;
    struct Row {
        const std::vector<int32_t> *mark;
        int32_t dominant;
    };
    const Row table[] = {{&none, 0}, {&first, q - 1}, {&all, -1}};
    Built b = build(env, c);
    ASSERT_NE(b.work, nullptr);
    for (const Row &r : table) {
        SCOPED_TRACE(testing::Message() << "dominant " << r.dominant);
        for (int32_t k = 0; k < q; k++) b.work->cone.mark[k] = (*r.mark)[size_t(k)];
        ASSERT_EQ(barrier_cone_rows(b.model, b.work), 0);
        const Expected e = expected_of(c, *r.mark);
        EXPECT_EQ(e.dominant, r.dominant);
        check_structure(b.work, e);
    }
    release(&b);
}

TEST_F(ConeRowsTest, RowInTheDominantConeLeavesTheOthers) {
    // Row 0 lies in cone 0 (dominant) and in cone 1; row 301 in cone 1 only.
    ConeCase c = reduction_case(300, 12, 0);
    c.m = 302;
    c.cols[2] = {0, 301};
    Built b = build(env, c);
    ASSERT_NE(b.work, nullptr);
    ASSERT_NE(b.work->cone_map.row_begin2, nullptr);
    const int64_t *beg2 = b.work->cone_map.row_begin2;
    const std::vector<int32_t> cone1(b.work->cone_map.rows2 + beg2[1], b.work->cone_map.rows2 + beg2[2]);
    EXPECT_EQ(cone1, (std::vector<int32_t>{301}));
    const std::vector<int32_t> cone0(b.work->cone_map.rows2 + beg2[0], b.work->cone_map.rows2 + beg2[1]);
    ASSERT_FALSE(cone0.empty());
    EXPECT_EQ(cone0.front(), 0);
    EXPECT_EQ(b.work->cone_map.dominant[0], 0);
    EXPECT_EQ(b.work->cone_map.dominant[301], -1);
    release(&b);
}

// What the normal-matrix graph makes of the structure: two rows are
// adjacent exactly when they share a column or lie in one cone, with the
// reduced lists as with the full ones.
TEST_F(ConeRowsTest, NormalGraphReadsTheStructure) {
    const ConeCase cases[] = {small_case(), reduction_case(300, 12, 2)};
    for (const ConeCase &c : cases) {
        Built b = build(env, c);
        ASSERT_NE(b.work, nullptr);
        const int32_t m = c.m;
        std::vector<std::set<int32_t>> want(static_cast<size_t>(m));
        auto couple = [&](const std::vector<int32_t> &rows) {
            for (int32_t r : rows)
                for (int32_t t : rows)
                    if (r != t) want[size_t(r)].insert(t);
        };
        for (const auto &col : c.cols) couple(col);
        const Expected e = expected_of(c, std::vector<int32_t>(c.cone_sizes.size(), -1));
        for (const auto &rows : e.cone_rows) couple(rows);
        SCOPED_TRACE(testing::Message() << m << " rows, reduced " << (e.dominant >= 0));
        ASSERT_EQ(normal_graph_build(b.model, barrier_test::normal_view(b.model, b.work), &b.work->graph, nullptr), 0);
        ASSERT_EQ(b.work->graph.nodes, m);
        for (int32_t i = 0; i < m; i++) {
            const std::set<int32_t> got(b.work->graph.adj + b.work->graph.beg[i],
                                        b.work->graph.adj + b.work->graph.beg[i + 1]);
            EXPECT_EQ(got, want[size_t(i)]) << "row " << i;
        }
        release(&b);
    }
}

TEST(ConeRowsAllocation, RebuildIsIdenticalAndLeaksNothing) {
    const ConeCase c = reduction_case(300, 12, 2);
    HookedEnv h;
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    h.env()->pv.OutputFlag = 0;
    Built b = build(h.env(), c);
    ASSERT_NE(b.work, nullptr);
    const Expected e = expected_of(c, std::vector<int32_t>(c.cone_sizes.size(), -1));
    ASSERT_GE(e.dominant, 0);
    const long live = h.live();
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(barrier_cone_rows(b.model, b.work), 0);
        check_structure(b.work, e);
        EXPECT_EQ(h.live(), live);
    }
    release(&b);
}

// Every allocation failing in turn: 10001 or success, and a failed build
// leaves a record that the next build repairs and barrier_work_free frees
// without a leak.
TEST(ConeRowsAllocation, FailureSweep) {
    const ConeCase c = reduction_case(300, 12, 2);
    const Expected e = expected_of(c, std::vector<int32_t>(c.cone_sizes.size(), -1));
    for (long budget = 0;; budget++) {
        HookedEnv h;
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        h.env()->pv.OutputFlag = 0;
        const long before = h.live();
        Built b = build(h.env(), c);
        ASSERT_NE(b.work, nullptr);
        h.fail_after(budget);
        const int rc = barrier_cone_rows(b.model, b.work);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc == 0) check_structure(b.work, e);
        ASSERT_EQ(barrier_cone_rows(b.model, b.work), 0);
        check_structure(b.work, e);
        release(&b);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        if (rc == 0) break;
    }
}

TEST_F(ConeRowsTest, BadRecordsAreRefused) {
    const ConeCase c = small_case();
    Built b = build(env, c);
    ASSERT_NE(b.work, nullptr);
    model = b.model;
    EXPECT_EQ(barrier_cone_rows(nullptr, b.work), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_cone_rows(model, nullptr), ERR_NULL_ARGUMENT);
    b.work->rows = 5;
    EXPECT_EQ(barrier_cone_rows(model, b.work), ERR_INVALID_ARGUMENT);
    b.work->rows = 6;
    const int32_t last = b.work->cone.head[3];
    b.work->cone.head[3] = 9;  // beyond the 8 columns
    EXPECT_EQ(barrier_cone_rows(model, b.work), ERR_INVALID_ARGUMENT);
    b.work->cone.head[3] = last;
    ASSERT_EQ(barrier_cone_rows(model, b.work), 0);
    check_structure(b.work, expected_of(c, {-1, -1, -1}));
    barrier_work_free(model->env, b.work);
}

}  // namespace
