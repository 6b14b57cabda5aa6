// Dense-column selection by length: models whose dense columns are known
// (a natural threshold, a fixed threshold, a wanted count, candidates that
// the fill estimate makes dense, cones and their first columns, the rule
// for cones with many dense columns, small models), clearing a selection,
// a limit during the fill estimate, bad input and allocation failures.  By
// separation: models of two blocks whose linking columns it must pick, the
// choice of the mode, Netlib models and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "barrier/dense_columns.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "netlib_data.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using Column = std::vector<int>;  // row indices

// m rows, cut by "path" columns of two entries (rows i and i + 1), then the
// extra columns given.
std::vector<Column> path_columns(int m) {
    std::vector<Column> cols;
    for (int i = 0; i + 1 < m; i++) cols.push_back({i, i + 1});
    return cols;
}

Column row_range(int first, int end) {
    Column c(size_t(end - first));
    std::iota(c.begin(), c.end(), first);
    return c;
}

Column random_rows(std::mt19937 *rng, int m, int len) {
    std::set<int> rows;
    while (int(rows.size()) < len) rows.insert(int((*rng)() % uint32_t(m)));
    return Column(rows.begin(), rows.end());
}

KSMmodel *model_with_columns(KSMenv *env, int m, const std::vector<Column> &cols) {
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "dense", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    if (model == nullptr) return nullptr;
    std::vector<char> sense(size_t(m), '<');
    std::vector<double> rhs(size_t(m), 1.0);
    std::vector<int> beg(size_t(m), 0);
    EXPECT_EQ(KSMaddconstrs(model, m, 0, beg.data(), nullptr, nullptr, sense.data(), rhs.data(),
                            nullptr),
              0);
    for (const Column &c : cols) {
        const std::vector<double> ones(c.size(), 1.0);
        EXPECT_EQ(KSMaddvar(model, int(c.size()), c.data(), ones.data(), 0.0, 0.0, 1.0, 'C',
                            nullptr),
                  0);
    }
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// The selection record with its arrays, and one cone given by its columns
// (the pattern: the union of their rows).
struct Selection {
    std::vector<int32_t> col_index, cone_index, col_cone, cone_first;
    std::vector<int64_t> pattern_beg;
    std::vector<int32_t> pattern_row;
    DenseColumns dc{};

    void setup(int n, const std::vector<Column> &cols, const std::vector<int> &cone_members) {
        col_index.assign(size_t(n), 5);
        col_cone.assign(size_t(n), -1);
        dc = DenseColumns{};
        dc.col_index = col_index.data();
        if (cone_members.empty()) return;
        std::set<int> rows;
        for (int j : cone_members) {
            col_cone[size_t(j)] = 0;
            rows.insert(cols[size_t(j)].begin(), cols[size_t(j)].end());
        }
        cone_first = {cone_members[0]};
        cone_index.assign(1, 5);
        pattern_beg = {0, int64_t(rows.size())};
        pattern_row.assign(rows.begin(), rows.end());
        dc.cones = {1, col_cone.data(), cone_first.data(), pattern_beg.data(),
                    pattern_row.data()};
        dc.cone_index = cone_index.data();
    }

    std::vector<int32_t> list() const {
        return dc.list != nullptr ? std::vector<int32_t>(dc.list, dc.list + dc.count)
                                  : std::vector<int32_t>();
    }
};

class DenseColumnsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
};

struct DenseCase {
    const char *name;
    int m;
    std::vector<Column> extra;     // after the path columns
    std::vector<int> cone;         // indices among the extra columns
    int thresh, count;             // KEST_PAR_BARDENSETHRESH, KEST_PAR_BARDENSECOUNT
    std::vector<int> want;         // the list: extra columns (-1 - k: all path columns
                                   // first, then the extra ones; 1000 + c: cone c)
    int want_cones;
    bool as_set = false;  // equal lengths: the order among them is the sort's
};

std::vector<DenseCase> dense_cases() {
    std::mt19937 rng(11);
    std::vector<Column> medium;
    for (int k = 0; k < 40; k++) medium.push_back(random_rows(&rng, 1000, 150));
    std::vector<int> medium_ids(40);
    std::iota(medium_ids.begin(), medium_ids.end(), 0);
    // A cone of two columns of 500 rows, then k columns of three rows.
    auto cone_and_short = [](int k) {
        std::vector<Column> cols = {row_range(0, 500), row_range(500, 1000)};
        for (int t = 0; t < k; t++) cols.push_back({t, t + 1, t + 2});
        return cols;
    };
    std::vector<int> kept_list;
    for (int t = 1; t <= 151; t++) kept_list.push_back(t);
    kept_list.push_back(1000);
    return {
        // Threshold 3 with a dense cone column: 152 dense columns of 1000
        // rows are kept, 252 are more than m / 5 and dropped.
        {"cone_with_a_fifth_of_the_rows_dense_kept", 1000, cone_and_short(150), {0, 1}, 3, -1,
         kept_list, 1},
        {"cone_with_more_than_a_fifth_dense_dropped", 1000, cone_and_short(250), {0, 1}, 3, -1,
         {}, 0},
        // One column in every row: lengths jump from 2 to 1000, the
        // natural threshold.
        {"natural_threshold", 1000, {row_range(0, 1000)}, {}, -1, -1, {0}, 0},
        {"too_few_rows_whatever_the_lengths", 999, {row_range(0, 999)}, {}, 0, -1, {}, 0},
        // Five wanted: the first pass (threshold 10 x natural) takes none,
        // the five longest candidates follow in increasing length.
        {"wanted_count_takes_the_longest",
         1000,
         {row_range(0, 1000), row_range(0, 900), row_range(0, 800), row_range(0, 700),
          row_range(0, 600), row_range(0, 500)},
         {},
         -1,
         5,
         {4, 3, 2, 1, 0},
         0},
        // Forty columns of 150 random rows: no natural threshold (too many
        // of them), below the derived one of 500, but each fills far more
        // of the normal matrix than it costs apart.
        {"fill_estimate_makes_candidates_dense", 1000, medium, {}, -1, -1, medium_ids, 0, true},
        // A cone of two columns of 500 rows each: its pattern covers all
        // rows and is dense, its second column too, its first never.
        {"cone_column_and_its_second_column",
         1000,
         {row_range(0, 500), row_range(500, 1000)},
         {0, 1},
         -1,
         -1,
         {1, 1000},
         1},
        // Threshold 0 makes every column dense, which with a dense cone
        // column is more than m / 5: the whole selection goes.
        {"cone_with_too_many_dense_columns_drops_all",
         1000,
         {row_range(0, 500), row_range(500, 1000)},
         {0, 1},
         0,
         -1,
         {},
         0},
    };
}

TEST_F(DenseColumnsTest, SelectionsOfKnownModels) {
    for (const DenseCase &c : dense_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<Column> cols = path_columns(c.m);
        const int first_extra = int(cols.size());
        cols.insert(cols.end(), c.extra.begin(), c.extra.end());
        KSMmodel *model = model_with_columns(env, c.m, cols);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_BARDENSETHRESH", c.thresh), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_BARDENSECOUNT", c.count), 0);
        std::vector<int> cone;
        for (int k : c.cone) cone.push_back(first_extra + k);
        Selection s;
        s.setup(int(cols.size()), cols, cone);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        ASSERT_EQ(dense_columns_select(model, &s.dc, &counter), 0);
        EXPECT_EQ(1, model->status);
        std::vector<int32_t> want;
        for (int k : c.want) want.push_back(k >= 1000 ? int(cols.size()) + k - 1000 : first_extra + k);
        if (c.as_set) {
            std::vector<int32_t> got = s.list();
            std::sort(got.begin(), got.end());
            EXPECT_EQ(want, got);
        } else {
            EXPECT_EQ(want, s.list());
        }
        EXPECT_EQ(int32_t(want.size()), s.dc.count);
        EXPECT_EQ(c.want_cones, s.dc.cone_count);
        // Positions agree with the list; the cone's first column is -2
        // unless the selection was dropped.
        for (size_t j = 0; j < cols.size(); j++) {
            const int32_t pos = s.col_index[j];
            if (pos >= 0) {
                ASSERT_LT(pos, s.dc.count);
                EXPECT_EQ(int32_t(j), s.dc.list[pos]);
            } else if (!cone.empty() && int(j) == cone[0] && c.m >= 1000 && s.dc.count > 0) {
                EXPECT_EQ(-2, pos);
            } else {
                EXPECT_EQ(-1, pos) << j;
            }
        }
        dense_columns_clear(model, &s.dc);
        EXPECT_EQ(nullptr, s.dc.list);
        EXPECT_EQ(0, s.dc.count);
        EXPECT_EQ(0, s.dc.cone_count);
        for (int32_t v : s.col_index) EXPECT_EQ(-1, v);
        for (int32_t v : s.cone_index) EXPECT_EQ(-1, v);
        KSMfreemodel(model);
    }
}

// Threshold 0 with enough rows and no cones: every column is dense, in
// index order.
TEST_F(DenseColumnsTest, ThresholdZeroMakesEveryColumnDense) {
    const std::vector<Column> cols = path_columns(1000);
    KSMmodel *model = model_with_columns(env, 1000, cols);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_BARDENSETHRESH", 0), 0);
    Selection s;
    s.setup(int(cols.size()), cols, {});
    ASSERT_EQ(dense_columns_select(model, &s.dc, nullptr), 0);
    std::vector<int32_t> all(cols.size());
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(all, s.list());
    dense_columns_clear(model, &s.dc);
    KSMfreemodel(model);
}

// A work limit reached during the fill estimate goes to the model's status
// word; the routine returns 0 and the caller drops the partial selection.
TEST_F(DenseColumnsTest, LimitDuringTheFillEstimateGoesToTheStatusWord) {
    const DenseCase c = dense_cases()[5];
    std::vector<Column> cols = path_columns(c.m);
    cols.insert(cols.end(), c.extra.begin(), c.extra.end());
    KSMmodel *model = model_with_columns(env, c.m, cols);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "WorkLimit", 0.0), 0);
    Selection s;
    s.setup(int(cols.size()), cols, {});
    WorkCounter counter;
    work_counter_init(&counter, 0);
    ASSERT_EQ(dense_columns_select(model, &s.dc, &counter), 0);
    EXPECT_EQ(KSM_WORK_LIMIT, model->status);
    EXPECT_EQ(0, s.dc.count);
    dense_columns_clear(model, &s.dc);
    KSMfreemodel(model);
}

TEST_F(DenseColumnsTest, BadInput) {
    const std::vector<Column> cols = {{0}, {0, 1}};
    KSMmodel *model = model_with_columns(env, 2, cols);
    ASSERT_NE(model, nullptr);
    Selection s;
    s.setup(2, cols, {0, 1});
    EXPECT_EQ(ERR_NULL_ARGUMENT, dense_columns_select(nullptr, &s.dc, nullptr));
    EXPECT_EQ(ERR_NULL_ARGUMENT, dense_columns_select(model, nullptr, nullptr));
    struct {
        const char *what;
        void (*spoil)(Selection *);
        int want;
    } cases[] = {
        {"no positions", [](Selection *q) { q->dc.col_index = nullptr; }, ERR_NULL_ARGUMENT},
        {"no cone positions", [](Selection *q) { q->dc.cone_index = nullptr; },
         ERR_NULL_ARGUMENT},
        {"negative cone count", [](Selection *q) { q->dc.cones.num_cones = -1; },
         ERR_INVALID_ARGUMENT},
        {"cone index outside the cones", [](Selection *q) { q->col_cone[1] = 3; },
         ERR_INVALID_ARGUMENT},
        {"first column outside the columns", [](Selection *q) { q->cone_first[0] = 2; },
         ERR_INVALID_ARGUMENT},
        {"no pattern rows for a pattern", [](Selection *q) { q->dc.cones.pattern_row = nullptr; },
         ERR_NULL_ARGUMENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Selection q;
        q.setup(2, cols, {0, 1});
        c.spoil(&q);
        EXPECT_EQ(c.want, dense_columns_select(model, &q.dc, nullptr));
        EXPECT_EQ(nullptr, q.dc.list);
    }
    KSMfreemodel(model);
}

// A cone whose columns touch no row has an empty pattern, which the
// barrier holds as a null row list: a valid input, with the cone's first
// column marked and nothing selected.
TEST_F(DenseColumnsTest, ConeTouchingNoRowHasAnEmptyPattern) {
    const std::vector<Column> cols = {{0}, {}, {}};
    KSMmodel *model = model_with_columns(env, 1, cols);
    ASSERT_NE(model, nullptr);
    Selection s;
    s.setup(3, cols, {1, 2});
    s.dc.cones.pattern_row = nullptr;
    ASSERT_EQ(s.pattern_beg.back(), 0);
    EXPECT_EQ(0, dense_columns_select(model, &s.dc, nullptr));
    EXPECT_EQ(s.list(), std::vector<int32_t>());
    EXPECT_EQ(s.col_index, (std::vector<int32_t>{-1, -2, -1}));
    EXPECT_EQ(s.cone_index, std::vector<int32_t>{-1});
    dense_columns_clear(model, &s.dc);
    KSMfreemodel(model);
}

// Allocation failures: every allocation of the selection (the histogram,
// the row-wise copy, the fill estimate's arrays, the list) fails in turn;
// each gives 10001, after which clearing leaves no selection, and the run
// that gets through selects what an unhindered run selects.
int fail_budget = -1;
bool take_alloc() {
    if (fail_budget == 0) return false;
    if (fail_budget > 0) fail_budget--;
    return true;
}
void *fail_malloc(size_t n, void *) { return take_alloc() ? std::malloc(n) : nullptr; }
void *fail_calloc(size_t c, size_t n, void *) { return take_alloc() ? std::calloc(c, n) : nullptr; }
void *fail_realloc(void *p, size_t n, void *) { return take_alloc() ? std::realloc(p, n) : nullptr; }
void fail_free(void *p, void *) { std::free(p); }

TEST(DenseColumnsAllocation, FailuresReturnOutOfMemory) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    fail_budget = -1;
    env->shared.hooks.malloc_hook = fail_malloc;
    env->shared.hooks.calloc_hook = fail_calloc;
    env->shared.hooks.realloc_hook = fail_realloc;
    env->shared.hooks.free_hook = fail_free;
    const DenseCase c = dense_cases()[4];
    std::vector<Column> cols = path_columns(c.m);
    cols.insert(cols.end(), c.extra.begin(), c.extra.end());
    KSMmodel *model = model_with_columns(env, c.m, cols);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_BARDENSECOUNT", 5), 0);
    Selection reference;
    reference.setup(int(cols.size()), cols, {});
    ASSERT_EQ(dense_columns_select(model, &reference.dc, nullptr), 0);
    bool passed = false;
    int failures = 0;
    for (int budget = 0; budget < 100 && !passed; budget++) {
        SCOPED_TRACE(budget);
        free_row_matrix(model);
        Selection s;
        s.setup(int(cols.size()), cols, {});
        fail_budget = budget;
        const int rc = dense_columns_select(model, &s.dc, nullptr);
        fail_budget = -1;
        if (rc == 0) {
            EXPECT_EQ(reference.list(), s.list());
            passed = true;
        } else {
            ASSERT_EQ(ERR_OUT_OF_MEMORY, rc);
            failures++;
        }
        dense_columns_clear(model, &s.dc);
        EXPECT_EQ(0, s.dc.count);
        EXPECT_EQ(nullptr, s.dc.list);
    }
    EXPECT_TRUE(passed);
    EXPECT_GT(failures, 2);
    dense_columns_clear(model, &reference.dc);
    KSMfreemodel(model);
    env->shared.hooks = EnvHooks{};
    KSMfreeenv(env);
}

// The separation mode.  Two blocks of rows, each held together by many
// short columns (every row with its next one and with rows 7 and 31 further
// on, around the block), and a few linking columns with three rows in each
// block: the linking columns are the one small separator of the row-column
// graph, far smaller than any set of rows or columns that cuts a block.
struct BlockModel {
    int m = 0;
    std::vector<Column> cols;
    std::vector<int32_t> links;  // the linking columns, increasing
};

BlockModel two_blocks(int rows0, int rows1, int links, int link_at) {
    BlockModel b;
    b.m = rows0 + rows1;
    auto block = [&](int first, int size) {
        for (int i = 0; i < size; i++)
            for (int s : {1, 7, 31}) {
                Column c = {first + i, first + (i + s) % size};
                std::sort(c.begin(), c.end());
                b.cols.push_back(c);
            }
    };
    block(0, rows0);
    block(rows0, rows1);
    // The linking columns stand at position link_at, l apart.
    for (int l = 0; l < links; l++) {
        Column c;
        for (int e = 0; e < 3; e++) c.push_back((17 * l + 5 * e) % rows0);
        for (int e = 0; e < 3; e++) c.push_back(rows0 + (23 * l + 11 * e) % rows1);
        std::sort(c.begin(), c.end());
        const int at = std::min(int(b.cols.size()), link_at + 40 * l);
        b.cols.insert(b.cols.begin() + at, c);
        for (int32_t &k : b.links)
            if (k >= at) k++;
        b.links.push_back(at);
    }
    std::sort(b.links.begin(), b.links.end());
    return b;
}

struct SeparationCase {
    const char *name;
    BlockModel model;
};

std::vector<SeparationCase> separation_cases() {
    return {
        {"one_link", two_blocks(100, 100, 1, 150)},
        {"two_links", two_blocks(150, 150, 2, 0)},
        {"three_links_at_the_end", two_blocks(300, 300, 3, 100000)},
        {"blocks_of_unequal_size", two_blocks(120, 200, 2, 300)},
        // At least 1000 rows: still only the links.
        {"large_blocks", two_blocks(600, 600, 2, 1000)},
    };
}

// Selects with the dense-separation setting `sep` (and a cone over the
// first two columns when asked).
std::vector<int32_t> select_with(KSMmodel *model, const BlockModel &b, int sep, bool cone,
                                 int *rc = nullptr) {
    Selection s;
    s.setup(int(b.cols.size()), b.cols, cone ? std::vector<int>{0, 1} : std::vector<int>{});
    s.dc.dense_sep = sep;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    const int got = dense_columns_select(model, &s.dc, &counter);
    if (rc != nullptr) *rc = got;
    EXPECT_EQ(0, got);
    std::vector<int32_t> list = s.list();
    EXPECT_EQ(0, s.dc.cone_count);
    for (size_t j = 0; j < b.cols.size(); j++) {
        const int32_t pos = s.col_index[j];
        if (pos >= 0) {
            EXPECT_EQ(int32_t(j), list[size_t(pos)]);
        }
    }
    dense_columns_clear(model, &s.dc);
    return list;
}

TEST_F(DenseColumnsTest, SeparationPicksTheLinkingColumns) {
    for (const SeparationCase &c : separation_cases()) {
        SCOPED_TRACE(c.name);
        KSMmodel *model = model_with_columns(env, c.model.m, c.model.cols);
        ASSERT_NE(model, nullptr);
        for (int seed : {0, 1, 12345}) {
            SCOPED_TRACE(seed);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Seed", seed), 0);
            const std::vector<int32_t> first = select_with(model, c.model, 1, false);
            EXPECT_EQ(c.model.links, first);
            // The same seed selects the same columns.
            EXPECT_EQ(first, select_with(model, c.model, 1, false));
        }
        KSMfreemodel(model);
    }
}

// The mode: by separation only with the setting 1 and no cones; otherwise
// by length, which in a model of fewer than 1000 rows selects nothing.
TEST_F(DenseColumnsTest, SeparationOnlyWhenOnAndWithoutCones) {
    const BlockModel b = two_blocks(100, 100, 2, 50);
    KSMmodel *model = model_with_columns(env, b.m, b.cols);
    ASSERT_NE(model, nullptr);
    struct {
        const char *name;
        int sep;
        bool cone;
        bool separates;
    } cases[] = {
        {"on", 1, false, true},
        {"off", 0, false, false},
        {"undecided", -1, false, false},
        {"on_with_a_cone", 1, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.separates ? b.links : std::vector<int32_t>(),
                  select_with(model, b, c.sep, c.cone));
    }
    KSMfreemodel(model);
}

// Separation on Netlib models: the selection is a set of columns in
// increasing order whose positions agree with the list, the same for the
// same seed; on these models it finds some.
TEST_F(DenseColumnsTest, SeparationOnNetlibModels) {
    for (const char *name : {"25fv47", "ship08l", "pilot87"}) {
        SCOPED_TRACE(name);
        const std::string missing = netlib_missing(name);
        if (!missing.empty()) GTEST_SKIP() << missing;
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
        BlockModel b;
        b.m = model->data->num_constrs;
        b.cols.resize(size_t(model->data->num_vars));
        const std::vector<int32_t> list = select_with(model, b, 1, false);
        EXPECT_FALSE(list.empty());
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_EQ(list.end(), std::adjacent_find(list.begin(), list.end()));
        EXPECT_EQ(list, select_with(model, b, 1, false));
        KSMfreemodel(model);
    }
}

// Allocation failures in the separation mode (the row-wise copy, the
// graph, the partitioner's arrays, the list): each gives 10001 and the
// first run that gets through selects the linking columns.
TEST(DenseColumnsAllocation, SeparationFailuresReturnOutOfMemory) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    fail_budget = -1;
    env->shared.hooks.malloc_hook = fail_malloc;
    env->shared.hooks.calloc_hook = fail_calloc;
    env->shared.hooks.realloc_hook = fail_realloc;
    env->shared.hooks.free_hook = fail_free;
    const BlockModel b = two_blocks(100, 100, 2, 50);
    KSMmodel *model = model_with_columns(env, b.m, b.cols);
    ASSERT_NE(model, nullptr);
    bool passed = false;
    int failures = 0;
    for (int budget = 0; budget < 400 && !passed; budget++) {
        SCOPED_TRACE(budget);
        free_row_matrix(model);
        Selection s;
        s.setup(int(b.cols.size()), b.cols, {});
        s.dc.dense_sep = 1;
        fail_budget = budget;
        const int rc = dense_columns_select(model, &s.dc, nullptr);
        fail_budget = -1;
        if (rc == 0) {
            EXPECT_EQ(b.links, s.list());
            passed = true;
        } else {
            ASSERT_EQ(ERR_OUT_OF_MEMORY, rc);
            failures++;
        }
        dense_columns_clear(model, &s.dc);
        EXPECT_EQ(0, s.dc.count);
        EXPECT_EQ(nullptr, s.dc.list);
    }
    EXPECT_TRUE(passed);
    EXPECT_GT(failures, 4);
    KSMfreemodel(model);
    env->shared.hooks = EnvHooks{};
    KSMfreeenv(env);
}

}  // namespace
