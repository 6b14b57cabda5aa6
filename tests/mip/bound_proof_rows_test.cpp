// The proof rows of LP-based bound tightening kept by a search: a row that
// rests on the cutoff is rebuilt with every better incumbent (also when
// the search holds more such rows than the model has columns), a row that
// does not survives, and rows that prove nothing about their column or
// are not worth keeping are dropped.  The loop routines of the tightening:
// the choice of the next column, the rounding and application of a new
// bound, and the compaction of a proof row.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/cutpool/bound_proof_rows.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/lp_bound_tightening.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// x0, x1, x2 continuous in [0, 10], x3 integer in [0, 10], x4 continuous
// in [0, inf); one row x0 + x1 + x2 + x3 <= 30.  The costs are small, so
// that an incumbent of value 2 tightens no bound of a column in a row.
TestMip proof_model() {
    TestMip m;
    m.obj = {0.01, 0.01, 0.01, 0.01, 0.01};
    m.lb = {0, 0, 0, 0, 0};
    m.ub = {10, 10, 10, 10, KSM_INFINITY};
    m.types = {'C', 'C', 'C', 'I', 'C'};
    m.rows = {{{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 30}};
    return m;
}

// One proof row: sum val x[ind] <= rhs.
struct Proof {
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs;
};

// A row of a store, read as the '<=' row it stands for divided by its
// coefficient on column `by` (the stores scale rows).
struct StoredRow {
    double rhs_per_unit;  // rhs / coefficient of `by`
    int32_t tag;
    int32_t id;
};

std::vector<StoredRow> stored_rows(const LearnedRowStore *store, int32_t by) {
    std::vector<StoredRow> out;
    for (int32_t r = 0; r < learned_rows_count(store); r++) {
        double rhs = 0.0;
        int32_t len = 0, tag = 0, id = -1;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        EXPECT_EQ(learned_row_get(store, r, &rhs, &len, &ind, &val, &tag, &id), 0);
        double coef = 0.0;
        for (int32_t e = 0; e < len; e++)
            if (ind[e] == by) coef = val[e];
        out.push_back({coef != 0.0 ? rhs / coef : std::numeric_limits<double>::quiet_NaN(), tag,
                       id});
    }
    return out;
}

class BoundProofRows : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        // Short rows count as long on a model of five columns unless OBBT
        // is 3.
        ASSERT_EQ(KSMsetintparam(env, "OBBT", 3), 0);
        // The continuous columns stay continuous: rows over them are kept
        // as they are, up to scale.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_IMPLIEDINT", 0), 0);
        ASSERT_NO_FATAL_FAILURE(make_search());
    }
    void TearDown() override {
        mip_free_search(search_env, &search);
        QuietEnvTest::TearDown();
    }
    void make_search() {
        ASSERT_EQ(build_test_mip(env, proof_model(), &model), 0);
        WorkCounter created;
        ASSERT_EQ(create_search_over_copy(model, &created, &search), 0);
        ASSERT_NE(search, nullptr);
        search_env = search->header.env;
        n = search->header.model->data->num_vars;
        ind.assign(n, 0);
        val.assign(n, 0.0);
        dense.assign(n, 1e-200);
        scratch.assign(n, 0.0);
        work_counter_init(&work, 0);
    }
    // Hands the proof row to the search as the tightening would, with
    // cutoff value a and multiplier b, for column's bound.
    int store(const Proof &p, double a, double b, int32_t column) {
        BoundTighteningWork bt;
        bt.search = search;
        bt.cutoff = a;
        bt.proof_len = static_cast<int32_t>(p.ind.size());
        bt.proof_rhs = p.rhs;
        for (size_t k = 0; k < p.ind.size(); k++) {
            ind[k] = p.ind[k];
            dense[p.ind[k]] = p.val[k];
        }
        bt.proof_ind = ind.data();
        bt.proof_val = val.data();
        bt.proof_dense = dense.data();
        bt.scratch = scratch.data();
        bound_tightening_compact_row(&bt, &work);
        return bound_tightening_store_proof_row(&bt, a, b, column, &work);
    }
    // Gives the search an incumbent of objective obj; the incumbent value
    // the search then reads.
    double set_incumbent(double obj) {
        int stored = 0;
        EXPECT_EQ(store_pool_point(search, {0, 0, 0, 0, 0}, obj, &stored, &work), 0);
        EXPECT_EQ(stored, 1);
        EXPECT_EQ(mip_apply_pool_cutoff(search, &work), 0);
        return mip_incumbent_obj(search);
    }
    LearnedRowStore *derived() { return search->parts.learned_rows[0]; }
    LearnedRowStore *cutoff_rows() { return search->parts.learned_rows[1]; }

    Env *search_env = nullptr;
    MipSearch *search = nullptr;
    int32_t n = 0;
    std::vector<int32_t> ind;
    std::vector<double> val, dense, scratch;
    WorkCounter work{};
};

// Rows x0 + (k + 1) x1 <= 3 + k + (1 + k) a, cutoff-dependent, more of
// them than the model has columns, and one cutoff-free row x0 + x2 <= 4.
// Without an incumbent nothing changes; with one of value z the rows are
// rebuilt with right-hand sides 3 + k + (1 + k) z (each once, the stale
// ones gone), the cutoff-free row stays, and a second call with the same
// incumbent changes nothing.
TEST_F(BoundProofRows, CutoffRowsFollowTheIncumbent) {
    const double a = 10.0;
    const int32_t rows = n + 2;
    for (int32_t k = 0; k < rows; k++)
        ASSERT_EQ(store({{0, 1}, {1.0, 1.0 + k}, 3.0 + k + (1.0 + k) * a}, a, 1.0 + k, 0), 0);
    ASSERT_EQ(store({{0, 2}, {1.0, 1.0}, 4.0}, a, 0.0, 0), 0);
    ASSERT_EQ(learned_rows_count(cutoff_rows()), rows);
    ASSERT_EQ(learned_rows_count(derived()), rows + 1);

    ASSERT_EQ(learned_rows_update_for_incumbent(search_env, search, &work), 0);
    std::vector<StoredRow> before = stored_rows(derived(), 0);
    ASSERT_EQ(static_cast<int32_t>(before.size()), rows + 1);

    const double z = set_incumbent(2.0);
    ASSERT_LT(z, a);
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(learned_rows_update_for_incumbent(search_env, search, &work), 0);
        const std::vector<StoredRow> after = stored_rows(derived(), 0);
        ASSERT_EQ(static_cast<int32_t>(after.size()), rows + 1);
        std::vector<int> seen(rows, 0);
        int cutoff_free = 0;
        for (const StoredRow &r : after) {
            EXPECT_EQ(r.id, 0);
            if (r.tag == 0) {
                EXPECT_NEAR(r.rhs_per_unit, 4.0, 1e-9);
                cutoff_free++;
                continue;
            }
            // Which k: the rebuilt right-hand side names it.
            bool matched = false;
            for (int32_t k = 0; k < rows; k++) {
                if (std::fabs(r.rhs_per_unit - (3.0 + k + (1.0 + k) * z)) < 1e-9) {
                    seen[k]++;
                    matched = true;
                }
            }
            EXPECT_TRUE(matched) << r.rhs_per_unit;
        }
        EXPECT_EQ(cutoff_free, 1);
        for (int32_t k = 0; k < rows; k++) EXPECT_EQ(seen[k], 1) << "row " << k;
    }
    EXPECT_EQ(learned_rows_count(cutoff_rows()), rows);
}

// Rows that are not kept: nothing reaches either store.
TEST_F(BoundProofRows, RowsThatAreNotKept) {
    struct Case {
        const char *name;
        Proof proof;
        double b;
        int32_t column;
        int obbt;
    };
    const Case cases[] = {
        {"no coefficient above 0.001", {{0, 1}, {1e-3, 5e-4}, 0.001}, 1.0, 0, 3},
        {"a coefficient above 1e8", {{0, 1}, {1.0, 2e8}, 5.0}, 1.0, 0, 3},
        {"empty", {{}, {}, 1.0}, 1.0, 0, 3},
        {"zero entries only", {{0, 1}, {0.0, 0.0}, 1.0}, 1.0, 0, 3},
        {"long for OBBT below 3", {{0, 1}, {1.0, 1.0}, 5.0}, 1.0, 0, 2},
        // x1's tiny coefficient is cleaned out: the row proves nothing
        // about x1 any more.
        {"without its column once cleaned", {{0, 1, 2}, {1.0, 1e-6, 1.0}, 5.0}, 0.0, 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mip_free_search(search_env, &search);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "OBBT", c.obbt), 0);
        ASSERT_NO_FATAL_FAILURE(make_search());
        ASSERT_EQ(store(c.proof, 10.0, c.b, c.column), 0);
        EXPECT_EQ(learned_rows_count(derived()), 0);
        EXPECT_EQ(learned_rows_count(cutoff_rows()), 0);
    }
}

// New bounds from LP values: integer columns rounded with IntFeasTol
// (1e-5), continuous ones taken when they gain more than 1e-6, huge ones
// never applied.
TEST_F(BoundProofRows, ApplyBound) {
    struct Case {
        const char *name;
        int32_t column;
        char sense;
        double value;
        bool changes;
        double bound;      // the new bound when it changes
        double reduction;  // the share of the domain cut away
    };
    const Case cases[] = {
        {"integer upper rounds down", 3, '<', 7.000001, true, 7, 1.0 - 7.000001 / 10.0},
        {"integer upper within the tolerance", 3, '<', 9.999995, false, 0, 0.0},
        {"integer lower rounds up", 3, '>', 2.999995, true, 3, 1.0 - (10 - 2.999995) / 10.0},
        {"continuous upper", 0, '<', 4.5, true, 4.5, 0.55},
        {"continuous gain below 1e-6", 0, '<', 10.0 - 5e-7, false, 0, 0.0},
        {"above 1e8", 4, '<', 2e8, false, 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mip_free_search(search_env, &search);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(make_search());
        const double lb = mip_domain_lb(search)[c.column];
        const double ub = mip_domain_ub(search)[c.column];
        HandNode node(search_env, search, 0, false);
        int32_t applied = 0;
        double reduction = -1.0;
        const char type = search->header.model->data->lin.vtype[c.column];
        ASSERT_EQ(bound_tightening_apply_bound(node.get(), c.column, c.sense, c.value, type,
                                               &applied, &reduction, &work),
                  0);
        EXPECT_EQ(applied, c.changes ? 1 : 0);
        EXPECT_NEAR(reduction, c.reduction, 1e-9);
        const bool upper = c.sense == '<';
        EXPECT_EQ(mip_domain_lb(search)[c.column], c.changes && !upper ? c.bound : lb);
        EXPECT_EQ(mip_domain_ub(search)[c.column], c.changes && upper ? c.bound : ub);
    }
}

// The proof row read from its dense array: zeros, undefined values and a
// column listed twice leave it, and every column read is marked.
TEST_F(BoundProofRows, CompactRow) {
    std::vector<double> d = {2.0, 0.0, std::numeric_limits<double>::quiet_NaN(), -1.5, 1e-200};
    std::vector<int32_t> list = {0, 1, 2, 3, 0, 4};
    std::vector<double> values(list.size(), 0.0);
    BoundTighteningWork bt;
    bt.search = search;
    bt.proof_len = static_cast<int32_t>(list.size());
    bt.proof_ind = list.data();
    bt.proof_val = values.data();
    bt.proof_dense = d.data();
    EXPECT_EQ(bound_tightening_compact_row(&bt, &work), 2);
    EXPECT_EQ(bt.proof_len, 2);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(values[0], 2.0);
    EXPECT_EQ(list[1], 3);
    EXPECT_EQ(values[1], -1.5);
    for (double v : d) EXPECT_EQ(v, 1e-200);
}

// The next column to tighten.  Columns 0 to 5; column 5 has an infinite
// lower and upper bound, column 4 a domain of width 1e-7.
TEST(BoundTighteningPick, ChoiceAndPruning) {
    const std::vector<double> lb = {0, 0, 0, 0, 0, -1e100};
    const std::vector<double> ub = {10, 10, 10, 10, 1e-7, 1e100};
    struct Case {
        const char *name;
        std::vector<int32_t> lower, upper;
        bool with_point;
        std::vector<double> x;
        int32_t column, direction;
        std::vector<int32_t> lower_after, upper_after;  // the lists as left
    };
    const std::vector<double> x = {5, 2, 4.5, 0.5, 0, 0};
    const Case cases[] = {
        {"an infinite bound first", {0, 5, 1}, {}, true, x, 5, 1, {0, -1, 1}, {}},
        {"nearest the middle over both lists", {1}, {2}, true, x, 2, -1, {1}, {-1}},
        {"middle of the lower list", {1, 0}, {2}, true, x, 0, 1, {1, -1}, {2}},
        {"near the bound to tighten or narrow", {3, 4}, {}, true, x, -1, 1, {}, {}},
        {"near the upper bound", {}, {3}, true, {0, 0, 0, 9.5, 0, 0}, -1, 1, {}, {}},
        {"empty slots dropped", {-1, 1, -1}, {}, true, x, 1, 1, {-1}, {}},
        {"without a point the first of the lower list", {-1, 3, 2}, {1}, false, {}, 3, 1,
         {-1, -1, 2}, {1}},
        {"without a point then the upper list", {-1, -1}, {-1, 4}, false, {}, 4, -1, {},
         {-1, -1}},
        {"without a point nothing left", {-1}, {-1}, false, {}, -1, 1, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> lower = c.lower, upper = c.upper;
        int32_t lower_count = static_cast<int32_t>(lower.size());
        int32_t upper_count = static_cast<int32_t>(upper.size());
        lower.push_back(-7);  // a slot past the count is never read
        upper.push_back(-7);
        int32_t column = -9, direction = 0;
        bound_tightening_pick_candidate(lower.data(), &lower_count, upper.data(), &upper_count,
                                        lb.data(), ub.data(), c.with_point ? c.x.data() : nullptr,
                                        0.1, &column, &direction, nullptr);
        EXPECT_EQ(column, c.column);
        if (c.column >= 0) {
            EXPECT_EQ(direction, c.direction);
        }
        EXPECT_EQ(std::vector<int32_t>(lower.begin(), lower.begin() + lower_count), c.lower_after);
        EXPECT_EQ(std::vector<int32_t>(upper.begin(), upper.begin() + upper_count), c.upper_after);
    }
}

}  // namespace
