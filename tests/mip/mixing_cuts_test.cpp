// Mixing cuts from the rows of one aggregation, over a small search: a
// sequence of rows with growing right-hand sides gives a valid cut that
// the point violates; rows whose right-hand sides do not grow, or a point
// that satisfies the mixed inequality, give none; every run leaves no
// column marked and the scratch clean.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/aggregation_context.h"
#include "cuts/mixing_cuts.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_search.h"
#include "runtime/work.h"

namespace {

struct MixingRow {
    std::vector<int32_t> ind;
    std::vector<double> val;  // the row reads sum val x <= rhs
    double rhs;
};

class MixingCutsTest : public CutSeparatorTest {
  protected:
    void TearDown() override {
        drop_lists();
        CutSeparatorTest::TearDown();
    }
    // The list pair and the scratch, before the model they were made for
    // goes.
    void drop_lists() {
        agg_rows_free(env_of_model(), &list_);
        scratch_ = MixingScratch{};
    }
    void load_two_rows() {
        drop_lists();
        load({0, 0}, {10, 3}, "CI", {{{0, 1}, {1, 1}, '>', 0.3}, {{0, 1}, {1, 2}, '>', 0.6}});
        // The search's analyses may take s for an integer; here it is not.
        working_type(0, 'C');
    }

    // The context over the loaded model (no pool cuts): bounds and types of
    // the search, the store rows the model's rows with their slacks, and
    // the rows of one aggregation in the mixing list.
    void make_context(const std::vector<double> &x, const std::vector<MixingRow> &stored) {
        const int32_t nn = n(), mm = m(), N = nn + mm;
        point_ = point(x);
        const double *dlb = mip_domain_lb(search);
        const double *dub = mip_domain_ub(search);
        const char *wt = mip_working_types(search);
        lb_ext_.assign(dlb, dlb + N);
        ub_ext_.assign(dub, dub + N);
        types_ext_.assign(wt, wt + N);
        vub_.assign(N, -1);
        rhs_.clear();
        start_.clear();
        length_.clear();
        columns_.clear();
        coefs_.clear();
        for (int32_t i = 0; i < mm; i++) {
            const SepRow &r = rows_[i];
            start_.push_back(int64_t(columns_.size()));
            const double sign = model_row_negated(search->header.model->data, i) ? -1.0 : 1.0;
            for (size_t k = 0; k < r.ind.size(); k++) {
                columns_.push_back(r.ind[k]);
                coefs_.push_back(sign * r.val[k]);
            }
            if (r.sense != '=') {
                columns_.push_back(nn + i);
                coefs_.push_back(1.0);
            }
            length_.push_back(int32_t(columns_.size() - start_.back()));
            rhs_.push_back(sign * r.rhs);
        }
        ctx_.node = node();
        ctx_.search = search;
        ctx_.point = point_.data();
        ctx_.size = {nn, mm, N, mm};
        ctx_.cols.lb = lb_ext_.data();
        ctx_.cols.ub = ub_ext_.data();
        ctx_.cols.types = types_ext_.data();
        ctx_.cols.vub_binary = vub_.data();
        ctx_.rows.rhs = rhs_.data();
        ctx_.rows.start = start_.data();
        ctx_.rows.length = length_.data();
        ctx_.rows.columns = columns_.data();
        ctx_.rows.coefs = coefs_.data();
        ctx_.store_local = 0;
        ASSERT_EQ(agg_rows_create_pair(env_of_model(), search, &list_, int32_t(stored.size()), N, 0),
                  0);
        std::vector<double> dense(size_t(N), AGG_ABSENT);
        for (const MixingRow &r : stored) {
            for (size_t k = 0; k < r.ind.size(); k++) dense[r.ind[k]] = r.val[k];
            int32_t ok = 0;
            ASSERT_EQ(agg_rows_append(env_of_model(), list_, int32_t(r.ind.size()), 0, r.rhs,
                                      r.ind.data(), dense.data(), &ok, &work),
                      0);
            ASSERT_EQ(ok, 1);
            for (int32_t j : r.ind) dense[j] = AGG_ABSENT;
        }
        ctx_.mixing = list_;
        ASSERT_EQ(mixing_scratch_alloc(env_of_model(), N, &scratch_), 0);
    }

    // Every column unmarked and every dense entry empty after a run.
    void expect_clean() {
        EXPECT_EQ(list_->listed_count, 0);
        for (int32_t j = 0; j < list_->map_size; j++) EXPECT_EQ(list_->column_marks[j], 0) << j;
        for (int32_t j = 0; j < ctx_.size.N; j++) EXPECT_EQ(scratch_.dense[j], AGG_ABSENT) << j;
    }

    AggregationContext ctx_;
    AggregatedRowList *list_ = nullptr;
    MixingScratch scratch_;
    std::vector<double> point_, lb_ext_, ub_ext_, rhs_, coefs_;
    std::vector<char> types_ext_;
    std::vector<int32_t> vub_, length_, columns_;
    std::vector<int64_t> start_;
};

// s + y >= 0.3 and s + 2 y >= 0.6 with s continuous in [0, 10] and y an
// integer in [0, 3]: at s = 0, y = 0.3 the mixed inequality s + 0.6 y >=
// 0.6 is violated; it holds at every point of the box.
TEST_F(MixingCutsTest, GrowingRowsGiveAValidViolatedCut) {
    load_two_rows();
    ASSERT_NO_FATAL_FAILURE(make_context({0.0, 0.3}, {{{0, 1}, {-1, -1}, -0.3},
                                                      {{0, 1}, {-1, -2}, -0.6}}));
    int32_t count = 0;
    ASSERT_EQ(separate_mixing_cuts(&ctx_, &scratch_, 0, &count, &work), 0);
    EXPECT_EQ(count, 1);
    const std::vector<HeldCut> held = cuts();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].type, CUT_MIXING);
    EXPECT_EQ(held[0].valid_node, -1.0);
    EXPECT_GT(held[0].activity({0.0, 0.3}) - held[0].rhs, 1e-6);
    // Relative to y, s carries 1 / 0.6 of the coefficient.
    EXPECT_NEAR(held[0].coef(0) / held[0].coef(1), 1.0 / 0.6, 1e-9);
    for_each_point({{0.3, 0.6, 1.2}}, [&](const std::vector<double> &x) {
        if (!feasible(x)) return;
        EXPECT_LE(held[0].activity(x), held[0].rhs + 1e-9) << x[0] << " " << x[1];
    });
    expect_clean();
}

// No cut when the right-hand sides do not grow (the second row is not
// kept), when a single row is stored, or when the point satisfies the
// mixed inequality; the marks are cleared in every case.
TEST_F(MixingCutsTest, NoCutWithoutGrowthOrViolation) {
    struct Case {
        const char *name;
        std::vector<MixingRow> stored;
        std::vector<double> x;
    };
    const Case cases[] = {
        {"equal right-hand sides", {{{0, 1}, {-1, -1}, -0.6}, {{0, 1}, {-1, -2}, -0.6}},
         {0.0, 0.3}},
        {"a single row", {{{0, 1}, {-1, -2}, -0.6}}, {0.0, 0.3}},
        {"the point satisfies the cut", {{{0, 1}, {-1, -1}, -0.3}, {{0, 1}, {-1, -2}, -0.6}},
         {0.6, 0.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load_two_rows();
        ASSERT_NO_FATAL_FAILURE(make_context(c.x, c.stored));
        int32_t count = 7;
        ASSERT_EQ(separate_mixing_cuts(&ctx_, &scratch_, 0, &count, &work), 0);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(cuts().empty());
        expect_clean();
    }
}

// local set: the cut holds in the node's subtree only.
TEST_F(MixingCutsTest, LocalCutsGoToTheSubtree) {
    load_two_rows();
    node()->record->depth = 2;
    ASSERT_NO_FATAL_FAILURE(make_context({0.0, 0.3}, {{{0, 1}, {-1, -1}, -0.3},
                                                      {{0, 1}, {-1, -2}, -0.6}}));
    int32_t count = 0;
    ASSERT_EQ(separate_mixing_cuts(&ctx_, &scratch_, 1, &count, &work), 0);
    ASSERT_EQ(count, 1);
    const std::vector<HeldCut> held = cuts();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].valid_node, -1.0);
}

}  // namespace
