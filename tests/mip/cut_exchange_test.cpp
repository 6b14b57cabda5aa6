// Cut rows travelling between searches: the export of a search's cuts as
// sparse rows, the import of received rows into a model (with the checks
// that keep malformed rows out), and the load of the imported rows by the
// model's next search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_exchange.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/search/mip_search.h"
#include "model/imported_cuts.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

struct Row {
    std::vector<int32_t> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

// Rows in the received layout.  Every array is allocated with exactly
// the entries the layout declares (begins count + 1, ind and val as many
// as begins' last entry), so that a read past any of them is a heap
// overflow under the address sanitizer.
struct Received {
    std::vector<int32_t> begins;
    std::vector<int32_t> ind;
    std::vector<double> val;
    std::vector<char> senses;
    std::vector<double> rhs;
    std::vector<int32_t> types;
    std::vector<int32_t> ranks;
    int32_t count() const { return int32_t(senses.size()); }
};

// Packs rows back to back; begins are those of the packing unless a row
// overrides its start (first) or the entries declared (total).
Received pack(const std::vector<Row> &rows) {
    Received r;
    int32_t at = 0;
    for (const Row &row : rows) {
        r.begins.push_back(at);
        at += int32_t(row.ind.size());
    }
    r.begins.push_back(at);
    r.ind.reserve(size_t(at));
    r.val.reserve(size_t(at));
    for (size_t k = 0; k < rows.size(); k++) {
        const Row &row = rows[k];
        r.ind.insert(r.ind.end(), row.ind.begin(), row.ind.end());
        r.val.insert(r.val.end(), row.val.begin(), row.val.end());
        r.senses.push_back(row.sense);
        r.rhs.push_back(row.rhs);
        r.types.push_back(7);
        r.ranks.push_back(int32_t(k) + 1);
    }
    r.ind.shrink_to_fit();
    r.val.shrink_to_fit();
    return r;
}

int import(Model *m, const Received &r, int32_t to_lp = 0) {
    return cut_pool_import(m, r.count(), r.begins.data(), r.ind.data(), r.val.data(),
                           r.senses.data(), r.rhs.data(), r.types.data(), r.ranks.data(),
                           to_lp);
}

// Row k of the model's imported-cut block.
Row block_row(const Model *m, int32_t k) {
    const ImportedCuts &b = m->imported_cuts;
    Row r{{}, {}, b.senses[k], b.rhs[k]};
    for (int32_t p = b.begins[k]; p < b.begins[k + 1]; p++) {
        r.ind.push_back(b.ind[p]);
        r.val.push_back(b.val[p]);
    }
    return r;
}

void expect_same(const Row &got, const Row &want, const std::string &what) {
    EXPECT_EQ(got.ind, want.ind) << what;
    ASSERT_EQ(got.val.size(), want.val.size()) << what;
    for (size_t e = 0; e < want.val.size(); e++) EXPECT_NEAR(got.val[e], want.val[e], 1e-12) << what;
    EXPECT_EQ(got.sense, want.sense) << what;
    EXPECT_NEAR(got.rhs, want.rhs, 1e-12) << what;
}

// The exported rows, freed with the fixture's environment.
struct Exported : CutRowsOut {
    Env *env = nullptr;
    Exported() { count = -1; }
    ~Exported() { cut_rows_out_free(env, this); }
    Row row(int32_t k) const {
        Row r{{}, {}, senses[k], rhs[k]};
        for (int32_t p = begins[k]; p < begins[k + 1]; p++) {
            r.ind.push_back(ind[p]);
            r.val.push_back(val[p]);
        }
        return r;
    }
    bool all_null() const {
        return count == 0 && begins == nullptr && ind == nullptr && val == nullptr &&
               senses == nullptr && rhs == nullptr && types == nullptr && ranks == nullptr;
    }
};

int export_rows(Model *m, MipSearch *s, int32_t which, Exported *out, bool ranks = true) {
    return cut_pool_export(out->env, m, s, which, ranks ? 1 : 0, out);
}

class CutExchangeTest : public QuietEnvTest {
  protected:
    CutExchangeTest() : QuietEnvTest(1) {}
    void TearDown() override {
        mip_free_search(env, &search);
        mip_free_search(env, &second_search);
        KSMfreemodel(second);
        QuietEnvTest::TearDown();
    }

    // Four continuous columns in [0, 10] and one row.
    void load(KSMmodel **m) {
        std::vector<double> obj(4, 1.0), lb(4, 0.0), ub(4, 10.0);
        std::string types(4, 'C');
        ASSERT_EQ(KSMnewmodel(env, m, "exchange", 4, obj.data(), lb.data(), ub.data(),
                              types.data(), nullptr),
                  0);
        int ind[] = {0, 1, 2, 3};
        double val[] = {1, 1, 1, 1};
        ASSERT_EQ(KSMaddconstr(*m, 4, ind, val, '>', 1.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(*m), 0);
    }
    void make_search() {
        ASSERT_NO_FATAL_FAILURE(load(&model));
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        Env *senv = search->header.env;
        senv->pv.KEST_PAR_MIPCOESTRENGTH = 0;
        senv->pv.KEST_PAR_MIPBDSTRENGTH = 0;
    }
    int offer(const Row &r) {
        const CutOffer offer{.len = int32_t(r.ind.size()), .ind = r.ind.data(),
                             .val = r.val.data(), .sense = r.sense, .rhs = r.rhs, .rank = 2};
        return add_cut_with_strengthening(search, &offer, nullptr, &work);
    }
    CutManager *manager() { return search->parts.cut_manager; }

    MipSearch *search = nullptr;
    KSMmodel *second = nullptr;
    MipSearch *second_search = nullptr;
    WorkCounter work{};
};

// Malformed received rows are left out and counted, without a read
// outside the received arrays; the good rows around them are kept in
// their order, copied exactly.
TEST_F(CutExchangeTest, MalformedReceivedRowsAreDroppedAndGoodOnesKept) {
    ASSERT_NO_FATAL_FAILURE(load(&model));
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        Row row;
        bool good;
        int32_t first = -1;  // >= 0: the row's begins entry instead of the packed one
    };
    const std::vector<Case> cases = {
        {"good first", {{0, 1}, {1, 1}, '<', 3}, true},
        {"index n", {{2, 4}, {1, 1}, '<', 1}, false},
        {"negative index", {{-1}, {1}, '<', 1}, false},
        {"good middle", {{3}, {2}, '>', 1}, true},
        {"sense x", {{0}, {1}, 'x', 1}, false},
        {"begins beyond the length", {{1}, {1}, '<', 1}, false, 1000},
        {"infinite coefficient", {{0, 2}, {inf, 1}, '<', 1}, false},
        {"NaN coefficient", {{2}, {nan}, '>', 0}, false},
        {"infinite right-hand side", {{1}, {1}, '<', inf}, false},
        {"empty row", {{}, {}, '=', 0}, true},
        {"good last", {{0, 1, 2, 3}, {1, 2, 3, 4}, '=', 5}, true},
    };
    std::vector<Row> rows;
    for (const Case &c : cases) rows.push_back(c.row);
    Received r = pack(rows);
    for (size_t k = 0; k < cases.size(); k++)
        if (cases[k].first >= 0) r.begins[k] = cases[k].first;
    ASSERT_EQ(import(model, r, 1), 0);
    const ImportedCuts &b = model->imported_cuts;
    int32_t good = 0;
    for (const Case &c : cases) good += c.good ? 1 : 0;
    ASSERT_EQ(b.count, good);
    EXPECT_EQ(b.rejected, int32_t(cases.size()) - good);
    EXPECT_EQ(b.to_lp, 1);
    int32_t k = 0;
    for (size_t c = 0; c < cases.size(); c++) {
        if (!cases[c].good) continue;
        expect_same(block_row(model, k), cases[c].row, cases[c].what);
        EXPECT_EQ(b.types[k], 7) << cases[c].what;
        EXPECT_EQ(b.ranks[k], int32_t(c) + 1) << cases[c].what;
        k++;
    }
    EXPECT_EQ(b.begins[b.count], 2 + 1 + 0 + 4);
}

// Begins that run backwards or past the declared entries make the rows
// they bound unusable; a declared total below zero leaves every row out.
TEST_F(CutExchangeTest, BeginsOutsideTheDeclaredEntriesAreNeverFollowed) {
    ASSERT_NO_FATAL_FAILURE(load(&model));
    Received r = pack({{{0}, {1}, '<', 1}, {{1}, {1}, '<', 1}, {{2}, {1}, '<', 1}});
    // Row 1 claims to end past the three entries; row 2 then starts
    // after its own end.
    r.begins[2] = 7;
    ASSERT_EQ(import(model, r), 0);
    EXPECT_EQ(model->imported_cuts.count, 1);
    EXPECT_EQ(model->imported_cuts.rejected, 2);
    expect_same(block_row(model, 0), {{0}, {1}, '<', 1}, "row 0");
    // A negative total.
    Received neg = pack({{{0}, {1}, '<', 1}});
    neg.begins[1] = -1;
    ASSERT_EQ(cut_pool_import(model, 1, neg.begins.data(), nullptr, nullptr, neg.senses.data(),
                              neg.rhs.data(), nullptr, nullptr, 0),
              0);
    EXPECT_EQ(model->imported_cuts.count, 0);
    EXPECT_EQ(model->imported_cuts.rejected, 1);
}

// The import copies: the caller may free its arrays at once.  Zero rows
// leave the block as it was; bad arguments are refused before anything
// changes.
TEST_F(CutExchangeTest, ImportCopiesAndZeroRowsLeaveTheBlock) {
    ASSERT_NO_FATAL_FAILURE(load(&model));
    const Row a{{0, 3}, {1.5, -2}, '<', 4}, c{{2}, {1}, '>', 0.5};
    {
        Received r = pack({a, c});
        ASSERT_EQ(import(model, r), 0);
    }
    ASSERT_EQ(model->imported_cuts.count, 2);
    expect_same(block_row(model, 0), a, "a");
    expect_same(block_row(model, 1), c, "c");
    Received empty;
    empty.begins.push_back(0);
    EXPECT_EQ(cut_pool_import(model, 0, empty.begins.data(), nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 1),
              0);
    ASSERT_EQ(model->imported_cuts.count, 2);
    EXPECT_EQ(model->imported_cuts.to_lp, 0);
    expect_same(block_row(model, 1), c, "c kept");
    Received r = pack({a});
    EXPECT_EQ(cut_pool_import(model, -1, r.begins.data(), r.ind.data(), r.val.data(),
                              r.senses.data(), r.rhs.data(), nullptr, nullptr, 0),
              KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(cut_pool_import(model, 1, r.begins.data(), nullptr, r.val.data(), r.senses.data(),
                              r.rhs.data(), nullptr, nullptr, 0),
              KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(model->imported_cuts.count, 2);
    // A later import replaces the rows; types and ranks may be missing.
    ASSERT_EQ(cut_pool_import(model, 1, r.begins.data(), r.ind.data(), r.val.data(),
                              r.senses.data(), r.rhs.data(), nullptr, nullptr, 0),
              0);
    ASSERT_EQ(model->imported_cuts.count, 1);
    expect_same(block_row(model, 0), a, "replaced");
    EXPECT_EQ(model->imported_cuts.types[0], 0);
    EXPECT_EQ(model->imported_cuts.ranks[0], 0);
    imported_cuts_free(model);
    EXPECT_EQ(model->imported_cuts.count, 0);
    EXPECT_EQ(model->imported_cuts.begins, nullptr);
}

// The stored pool exported with the LP cuts first, the cuts multiplied
// back by their scale; cuts local to a node stay behind.
TEST_F(CutExchangeTest, ExportOrdersLpCutsFirstAndUndoesTheScale) {
    ASSERT_NO_FATAL_FAILURE(make_search());
    const Row A{{0, 1}, {1, 1}, '<', 3}, B{{1, 2}, {1, 2}, '<', 5}, C{{0, 3}, {3, 1}, '>', 1};
    ASSERT_EQ(offer(A), 0);
    ASSERT_EQ(offer(B), 0);
    ASSERT_EQ(offer(C), 0);
    CutPool &stored = manager()->stored;
    ASSERT_EQ(stored.list.count, 3);
    stored.list.cuts[1]->lp_row = 0;
    stored.list.cuts[2]->lp_row = 1;
    // A cut stored with scale 4 as (0.5, 0.5) <= 0.25 is (2, 2) <= 1.
    const Row D{{0, 2}, {2, 2}, '<', 1};
    ASSERT_EQ(offer(D), 0);
    ASSERT_EQ(stored.list.count, 4);
    PoolCut *d = stored.list.cuts[3];
    d->val[0] = 0.5;
    d->val[1] = 0.5;
    d->rhs = 0.25;
    d->scale = 4;
    // A local cut.
    ASSERT_EQ(offer({{1, 3}, {1, 1}, '<', 7}), 0);
    ASSERT_EQ(stored.list.count, 5);
    stored.list.cuts[4]->valid_node = 3;

    struct Case {
        int32_t which;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {2, {B, C, A, D}},
        {0, {A, B, C, D}},
    };
    for (const Case &c : cases) {
        Exported out;
        out.env = search->header.env;
        ASSERT_EQ(export_rows(nullptr, search, c.which, &out), 0);
        ASSERT_EQ(out.count, int32_t(c.rows.size())) << c.which;
        EXPECT_EQ(out.begins[0], 0);
        int64_t total = 0;
        for (size_t k = 0; k < c.rows.size(); k++) {
            expect_same(out.row(int32_t(k)), c.rows[k], "which " + std::to_string(c.which));
            EXPECT_EQ(out.ranks[k], 2);
            EXPECT_EQ(out.types[k], 0);
            total += int64_t(c.rows[k].ind.size());
        }
        EXPECT_EQ(out.begins[out.count], total);
    }
    // Given the model, the export reads the model's active search.
    {
        model->mip_search = search;
        Exported out;
        out.env = search->header.env;
        const int rc = export_rows(model, nullptr, 2, &out);
        model->mip_search = nullptr;
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(out.count, 4);
        expect_same(out.row(0), B, "through the model");
        expect_same(out.row(2), A, "through the model");
    }
    // The stored cut itself keeps its scale.
    EXPECT_EQ(d->scale, 4.0);
    EXPECT_EQ(d->val[0], 0.5);
    // Any other value exports the active pool (empty here); without a
    // rank array none is made.
    Exported active;
    active.env = search->header.env;
    ASSERT_EQ(export_rows(nullptr, search, 1, &active, false), 0);
    EXPECT_EQ(active.count, 0);
    ASSERT_NE(active.begins, nullptr);
    EXPECT_EQ(active.begins[0], 0);
    EXPECT_EQ(active.ranks, nullptr);
}

// Without a search, or a search without a cut manager, the export fails
// with 10005 and every output is 0/null.
TEST_F(CutExchangeTest, ExportWithoutCutsFails) {
    ASSERT_NO_FATAL_FAILURE(load(&model));
    Exported none;
    none.env = model->env;
    EXPECT_EQ(export_rows(model, nullptr, 0, &none), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_TRUE(none.all_null());
    SearchBuilder bare(model->env);
    Exported bare_out;
    bare_out.env = model->env;
    EXPECT_EQ(export_rows(nullptr, bare.get(), 2, &bare_out), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_TRUE(bare_out.all_null());
}

// Rows exported from one search and imported into another model start
// that model's next search as imported cuts, in the LP when asked; a
// row over a column the search does not have is left out.
TEST_F(CutExchangeTest, ImportedRowsStartTheNextSearch) {
    ASSERT_NO_FATAL_FAILURE(make_search());
    const Row A{{0, 1}, {1, 1}, '<', 3}, B{{2, 3}, {1, -1}, '<', 2};
    ASSERT_EQ(offer(A), 0);
    ASSERT_EQ(offer(B), 0);
    Exported out;
    out.env = search->header.env;
    ASSERT_EQ(export_rows(nullptr, search, 0, &out), 0);
    ASSERT_EQ(out.count, 2);
    for (int32_t to_lp : {0, 1}) {
        SCOPED_TRACE(to_lp);
        mip_free_search(env, &second_search);
        KSMfreemodel(second);
        second = nullptr;
        ASSERT_NO_FATAL_FAILURE(load(&second));
        ASSERT_EQ(cut_pool_import(second, out.count, out.begins, out.ind, out.val, out.senses,
                                  out.rhs, out.types, out.ranks, to_lp),
                  0);
        ASSERT_EQ(second->imported_cuts.count, 2);
        WorkCounter w{};
        ASSERT_EQ(create_search_over_copy(second, &w, &second_search), 0);
        const CutManager *m = second_search->parts.cut_manager;
        ASSERT_EQ(m->stored.list.count, 2);
        for (int32_t k = 0; k < 2; k++) {
            const PoolCut *cut = m->stored.list.cuts[k];
            EXPECT_EQ(cut->type, CUT_IMPORTED);
            EXPECT_EQ(cut->direct, 1);
            EXPECT_EQ(cut->rank, 2);
            Row back{{}, {}, cut->sense, cut->rhs * cut->scale};
            for (int32_t e = 0; e < cut->len; e++) {
                back.ind.push_back(cut->ind[e]);
                back.val.push_back(cut->val[e] * cut->scale);
            }
            expect_same(back, k == 0 ? A : B, "loaded " + std::to_string(k));
        }
        EXPECT_EQ(m->active.list.count, to_lp != 0 ? 2 : 0);
    }
    // A block whose row names a column past the search's columns (as from
    // a model with more of them): the load leaves it out and counts it.
    mip_free_search(env, &second_search);
    KSMfreemodel(second);
    second = nullptr;
    ASSERT_NO_FATAL_FAILURE(load(&second));
    ASSERT_EQ(cut_pool_import(second, out.count, out.begins, out.ind, out.val, out.senses,
                              out.rhs, out.types, out.ranks, 1),
              0);
    second->imported_cuts.ind[0] = 4;
    WorkCounter w{};
    ASSERT_EQ(create_search_over_copy(second, &w, &second_search), 0);
    const CutManager *m = second_search->parts.cut_manager;
    ASSERT_EQ(m->stored.list.count, 1);
    EXPECT_EQ(m->stored.list.cuts[0]->type, CUT_IMPORTED);
    EXPECT_EQ(second->imported_cuts.rejected, 1);
}

}  // namespace
