// Row entry ordering: one row by the two orderings, every row of a model's
// row-wise copy, a model without one, and failed allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "netlib_data.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// range_key compares bounds against this with <= and >=, so a value beyond it counts as infinite
// too.
constexpr double INF = 1e30;

// The columns of the rows below: types and bounds.
struct Columns {
    // One type character per column, indexed by the same column number as lb and ub.
    std::string vtype;
    std::vector<double> lb, ub;
};

// Columns 0-3 binary, 4 continuous in [0, 10], 5 free, 6 integer in [-2, 3],
// 7 continuous fixed at 4, 8 continuous with only an upper bound, 9
// semi-continuous in [0, 1].
const Columns kColumns{"BBBBCCICCS",
                       {0, 0, 0, 0, 0, -INF, -2, 4, -INF, 0},
                       {1, 1, 1, 1, 10, INF, 3, 4, 5, 1}};

// The key expected of a non-binary entry. One infinite bound is enough for 1e100, whatever the
// coefficient, so unbounded entries tie with each other. Column 4 in [0, 10] with a = 0.5 gives 5,
// and the fixed column 7 gives 0 for any a.
double range_key(const Columns &c, int32_t j, double a) {
    if (c.lb[j] <= -INF || c.ub[j] >= INF) return 1e100;
    return (c.ub[j] - c.lb[j]) * std::fabs(a);
}

using Entries = std::vector<std::pair<int32_t, double>>;

// Takes its argument by value, so the caller's order survives. Pairs sort by column and then
// coefficient, so two sorted copies are equal exactly when they hold the same entries, repeated
// ones included.
Entries sorted_copy(Entries e) {
    std::sort(e.begin(), e.end());
    return e;
}

// The ordering's properties: a permutation of the input, the non-binary
// entries first by non-increasing activity range, then the binary ones by
// non-increasing |a|.
void expect_ordered(const Columns &c, const Entries &before, const std::vector<int32_t> &col,
                    const std::vector<double> &coef, int64_t k) {
    // Each column is paired with the coefficient now beside it, so a sort that moved one array
    // without the other fails the comparison.
    Entries after;
    for (size_t p = 0; p < col.size(); p++) after.emplace_back(col[p], coef[p]);
    EXPECT_EQ(sorted_copy(after), sorted_copy(before));
    int64_t binaries = 0;
    for (const auto &e : before) binaries += c.vtype[e.first] == 'B';
    // k splits the loop below into its two groups, so a wrong value ends the check here. The
    // assertion leaves only this helper, and the calling test runs on.
    ASSERT_EQ(k, int64_t(before.size()) - binaries);
    for (int64_t p = 0; p < int64_t(col.size()); p++) {
        EXPECT_EQ(c.vtype[col[p]] == 'B', p >= k) << "entry " << p;
        // The first entry of each group has no predecessor to compare with: at p == k the entry
        // before it is non-binary and was ordered by a different key.
        if (p == 0 || p == k) continue;
        if (p < k) {
            EXPECT_GE(range_key(c, col[p - 1], coef[p - 1]), range_key(c, col[p], coef[p]));
        } else {
            EXPECT_GE(std::fabs(coef[p - 1]), std::fabs(coef[p]));
        }
    }
}

struct RowCase {
    const char *label;
    Entries entries;
    Entries expected;  // the order when no ties leave it open
    // The expected k, which is also the position of the first binary entry.
    int64_t non_binary;
};

TEST(RowEntryOrder, OneRowByActivityRangeThenMagnitude) {
    // In the second case the keys are 1e100 for column 5, 10 for column 4, 5 * 1 = 5 for column 6
    // and 0 * 100 = 0 for column 7. The binary column 0 follows them although its key is not
    // compared with theirs, so k is 4.
    const RowCase cases[] = {
        {"binaries only, signs kept",
         {{0, -1.0}, {1, 3.0}, {2, -5.0}, {3, 2.0}},
         {{2, -5.0}, {1, 3.0}, {3, 2.0}, {0, -1.0}},
         0},
        {"free column first, fixed column last of the non-binaries",
         {{7, 100.0}, {0, 1.0}, {4, 1.0}, {5, 1e-3}, {6, -1.0}},
         {{5, 1e-3}, {4, 1.0}, {6, -1.0}, {7, 100.0}, {0, 1.0}},
         4},
        {"one-sided bound counts as unbounded, integers and semi-continuous are not binary",
         {{3, -7.0}, {9, 2.0}, {8, 1e-6}, {1, 8.0}, {6, 0.5}},
         {{8, 1e-6}, {6, 0.5}, {9, 2.0}, {1, 8.0}, {3, -7.0}},
         3},
        {"no binaries", {{4, 0.5}, {6, 2.0}}, {{6, 2.0}, {4, 0.5}}, 2},
        {"empty row", {}, {}, 0},
    };
    for (const RowCase &tc : cases) {
        SCOPED_TRACE(tc.label);
        std::vector<int32_t> col;
        std::vector<double> coef;
        for (const auto &e : tc.entries) {
            col.push_back(e.first);
            coef.push_back(e.second);
        }
        // The extra element keeps the key array non-empty for the empty row.
        std::vector<double> keys(col.size() + 1);
        // No case expects -1, so a call that failed to set k would show, even for the empty row,
        // where 0 is expected.
        int64_t k = -1;
        WorkCounter counter{};
        counter.rate = 1.0;
        row_sort_entries_binary_last(int64_t(col.size()), col.data(), coef.data(),
                                     kColumns.vtype.data(), kColumns.lb.data(),
                                     kColumns.ub.data(), keys.data(), &k, &counter);
        EXPECT_EQ(k, tc.non_binary);
        Entries got;
        for (size_t p = 0; p < col.size(); p++) got.emplace_back(col[p], coef[p]);
        EXPECT_EQ(got, tc.expected);
        if (!col.empty()) {
            EXPECT_GT(counter.work, 0.0);
        }
    }
}

TEST(RowEntryOrder, RandomRowsKeepTheirEntries) {
    // The fixed seed makes every run test the same rows.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; trial++) {
        // Rows of up to 300 entries (past the sort's short-range cut-off),
        // with repeated magnitudes so that ties occur.
        const int len = int(rng() % 300);
        std::vector<int32_t> col(len);
        std::vector<double> coef(len);
        Entries before;
        for (int p = 0; p < len; p++) {
            // Columns are drawn with replacement, so one may occur several times in a row, with
            // equal or different coefficients.
            col[p] = int32_t(rng() % kColumns.vtype.size());
            // The draw 0 to 8 becomes -2.0 to 2.0 in steps of 0.5: a 1 gives -1.5, and a 4 gives
            // 0, which the next line replaces by 3.0.
            coef[p] = (double(rng() % 9) - 4.0) * 0.5;
            if (coef[p] == 0.0) coef[p] = 3.0;
            before.emplace_back(col[p], coef[p]);
        }
        std::vector<double> keys(len + 1);
        int64_t k = -1;
        row_sort_entries_binary_last(len, col.data(), coef.data(), kColumns.vtype.data(),
                                     kColumns.lb.data(), kColumns.ub.data(), keys.data(), &k,
                                     nullptr);
        expect_ordered(kColumns, before, col, coef, k);
        // Also catches an assertion that ended expect_ordered early, and stops at the first bad
        // row.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(RowEntryOrder, FlagsGiveBinariesASignedKey) {
    // Binary keys: flag set a, flag 0 -a.  The flags move with their entries.
    std::vector<int32_t> col = {0, 4, 1, 2, 5, 3};
    std::vector<double> coef = {2.0, 9.0, -3.0, 1.0, -4.0, 5.0};
    // The non-binary columns 4 and 5 carry 7 and 9, which occur nowhere else, so a flag that
    // stayed behind or went to another entry is noticed.
    std::vector<uint8_t> flags = {1, 7, 0, 0, 9, 1};
    row_sort_entries_binary_last_flags(6, col.data(), coef.data(), flags.data(),
                                       kColumns.vtype.data(), nullptr);
    // Non-binary entries first, in any order, with their flags.
    std::vector<std::pair<int32_t, uint8_t>> head = {{col[0], flags[0]}, {col[1], flags[1]}};
    std::sort(head.begin(), head.end());
    EXPECT_EQ(head, (std::vector<std::pair<int32_t, uint8_t>>{{4, 7}, {5, 9}}));
    // Keys: column 1 -> 3, column 3 -> 5, column 0 -> 2, column 2 -> -1.
    EXPECT_EQ(std::vector<int32_t>(col.begin() + 2, col.end()), (std::vector<int32_t>{3, 1, 0, 2}));
    // The key only decides the order: column 1 sorts by 3 but keeps its coefficient -3.0.
    EXPECT_EQ(std::vector<double>(coef.begin() + 2, coef.end()),
              (std::vector<double>{5.0, -3.0, 2.0, 1.0}));
    EXPECT_EQ(std::vector<uint8_t>(flags.begin() + 2, flags.end()),
              (std::vector<uint8_t>{1, 0, 1, 0}));
}

class ModelRowOrderTest : public QuietEnvTest {};

TEST_F(ModelRowOrderTest, ModelWithoutRowCopyIsLeftAlone) {
    double obj[2] = {1, 1};
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double val[2] = {1, 2};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 4.0, "r"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    free_row_matrix(model);
    ASSERT_EQ(model->data->matrix.row_beg, nullptr);
    // A missing row-wise copy counts as success, and the call does not build one.
    EXPECT_EQ(model_rowwise_sort_entries(model, model->data->lin.vtype, nullptr), 0);
    EXPECT_EQ(model->data->matrix.row_beg, nullptr);
    EXPECT_EQ(model->data->matrix.row_bin_beg, nullptr);
}

// Every row of a MIP with binary, integer and continuous columns.  The
// file holds its binaries as integers in [0, 1]; the types the caller
// gives (as the MIP search gives its working types) decide.
TEST_F(ModelRowOrderTest, EveryRowOfAMipIsOrdered) {
    const auto file = test_data_folder() / "miplib" / "bell5.mps.gz";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no model file " << file;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(build_row_matrix(model), 0);
    ModelData *d = model->data;
    const int32_t m = d->num_constrs;
    // The sort rearranges row_col and row_coef in place, so the entries are saved first for the
    // comparison.
    std::vector<Entries> rows(m);
    for (int32_t i = 0; i < m; i++)
        for (int64_t p = d->matrix.row_beg[i]; p < d->matrix.row_end[i]; p++)
            rows[i].emplace_back(d->matrix.row_col[p], d->matrix.row_coef[p]);
    // A copy, so the model's own types stay as read. The same string goes to the sort and to
    // expect_ordered, which must agree on what is binary.
    std::string types(d->lin.vtype, d->num_vars);
    for (int32_t j = 0; j < d->num_vars; j++)
        if (types[j] == 'I' && d->lin.lb[j] == 0.0 && d->lin.ub[j] == 1.0) types[j] = 'B';
    WorkCounter counter{};
    counter.rate = 1.0;
    ASSERT_EQ(model_rowwise_sort_entries(model, types.data(), &counter), 0);
    ASSERT_NE(d->matrix.row_bin_beg, nullptr);
    Columns c{types,
              std::vector<double>(d->lin.lb, d->lin.lb + d->num_vars),
              std::vector<double>(d->lin.ub, d->lin.ub + d->num_vars)};
    int64_t with_both = 0;
    for (int32_t i = 0; i < m; i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        const int64_t beg = d->matrix.row_beg[i], end = d->matrix.row_end[i];
        const int64_t bin = d->matrix.row_bin_beg[i];
        // row_bin_beg holds a position in the whole matrix, like row_beg, so the count of
        // non-binaries is the difference: a row starting at 10 with three of them has 13. Either
        // end of the row is valid, when one kind is absent.
        ASSERT_TRUE(beg <= bin && bin <= end);
        std::vector<int32_t> col(d->matrix.row_col + beg, d->matrix.row_col + end);
        std::vector<double> coef(d->matrix.row_coef + beg, d->matrix.row_coef + end);
        expect_ordered(c, rows[i], col, coef, bin - beg);
        // Counts rows whose split lies strictly inside. Without one, the order between the two
        // kinds would go untested.
        with_both += bin > beg && bin < end;
        if (HasFailure()) return;
    }
    EXPECT_GT(with_both, 0);  // the model mixes both kinds in a row
    EXPECT_GT(counter.work, 0.0);
    // Dropping the row-wise copy drops the binary starts with it.
    free_row_matrix(model);
    EXPECT_EQ(d->matrix.row_bin_beg, nullptr);
}

TEST(RowEntryOrderOutOfMemory, FailedAllocationsLeaveTheRowsAlone) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    double obj[3] = {1, 1, 1}, lb[3] = {0, 0, -INF}, ub[3] = {1, 5, INF};
    char vtype[3] = {'B', 'C', 'C'};
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 3, obj, lb, ub, vtype, nullptr), 0);
    int ind[3] = {0, 1, 2};
    double val[3] = {4, 1, 2};
    ASSERT_EQ(KSMaddconstr(model, 3, ind, val, '<', 4.0, "r"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(build_row_matrix(model), 0);
    // A reference, so the checks see the arrays as they stand after each call.
    const LinearMatrix &mat = model->data->matrix;
    bool done = false;
    // Each round starts the countdown one higher and the loop ends at the first success. Ten
    // rounds without one fail the assertion after the loop.
    for (long k = 0; k < 10 && !done; k++) {
        heap.countdown = k;
        const int rc = model_rowwise_sort_entries(model, model->data->lin.vtype, nullptr);
        // Reset straight after the call, so the countdown applies to the sort alone.
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == 10001) << rc;
        done = rc == 0;
        if (!done) {
            // The next round sorts the same model again, so a failed call must leave neither
            // binary starts nor a partly sorted row.
            EXPECT_EQ(mat.row_bin_beg, nullptr);
            EXPECT_EQ(std::vector<int32_t>(mat.row_col, mat.row_col + 3),
                      (std::vector<int32_t>{0, 1, 2}));
        }
    }
    ASSERT_TRUE(done);
    // Column 2 is free and comes first, column 1 has key 5 * 1 = 5, and the binary column 0 goes
    // last despite its coefficient 4. The row starts at 0, so its binaries begin at 2.
    EXPECT_EQ(std::vector<int32_t>(mat.row_col, mat.row_col + 3), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(mat.row_bin_beg[0], 2);
    // The model goes before the environment it was created in, and the heap, a local, outlives
    // both.
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
