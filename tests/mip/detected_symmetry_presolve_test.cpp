// The MIP presolve steps that read a search's symmetry record, run on the
// record a real detection leaves in the search (through the presolve view
// the search hands its presolve) instead of a record filled by hand: the
// column merging from the record's entries and the probing choice.  Each
// merge is checked as on a hand-filled record (the columns and rows it
// removes, one record per removed column, the linked form) and by solving
// the model before and after it: the optimum stays and the optimum of the
// reduced model, mapped back through the records, is a feasible point of
// the original model with the same objective.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/symmetry_detection.h"
#include "mip/symmetry/symmetry_records.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/row_matrix.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/kernel/row_entry_order.h"
#include "presolve/mip/main_small_passes.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/small_mip_model.h"
#include "presolve/symmetry/symmetric_merge.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// The working model of a test MIP ('>' rows negated into '<' rows).
small_mip::Model working_form(const TestMip &m) {
    small_mip::Model w;
    w.lb = m.lb;
    w.ub = m.ub;
    w.obj = m.obj;
    w.types.assign(m.types.begin(), m.types.end());
    for (size_t r = 0; r < m.rows.size(); r++) {
        const TestRow &row = m.rows[r];
        const double s = row.sense == '>' ? -1.0 : 1.0;
        w.sense.push_back(row.sense == '=' ? '=' : '<');
        w.rhs.push_back(s * row.rhs);
        for (size_t k = 0; k < row.ind.size(); k++)
            w.entries.push_back({int32_t(r), int32_t(row.ind[k]), s * row.val[k]});
    }
    return w;
}

// The live part of a working model as a test MIP: its live columns (in
// order, cols[k] the working column of column k) and live rows.
TestMip live_part(const PresolveModel *pm, std::vector<int32_t> *cols) {
    TestMip m;
    std::vector<int> index(size_t(pm->num_cols), -1);
    cols->clear();
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (pm->col_len[j] < 0) continue;
        index[size_t(j)] = int(cols->size());
        cols->push_back(j);
        m.obj.push_back(pm->col_obj[j]);
        m.lb.push_back(pm->col_lb[j]);
        m.ub.push_back(pm->col_ub[j]);
        m.types.push_back(pm->col_type[j]);
    }
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        TestRow row{{}, {}, pm->row_sense[r], pm->row_rhs[r]};
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            EXPECT_GE(index[size_t(e->column)], 0) << "a live row holds removed column " << e->column;
            row.ind.push_back(index[size_t(e->column)]);
            row.val.push_back(e->value);
        }
        m.rows.push_back(row);
    }
    m.constant = pm->obj_constant;
    return m;
}

// The point of the working model's columns that x (over the live columns)
// maps back to: every substituted column from its record, newest first.
std::vector<double> mapped_back(const PresolveModel *pm, const std::vector<int32_t> &cols,
                                const std::vector<double> &x) {
    std::vector<double> full(size_t(pm->num_cols), NAN);
    for (size_t k = 0; k < cols.size(); k++) full[size_t(cols[k])] = x[k];
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) {
        EXPECT_EQ(r->type, REDREC_SUBST_COL) << "the merge writes substitution records only";
        if (r->type != REDREC_SUBST_COL) continue;
        const RedSubstColShort *p = redrec_payload<RedSubstColShort>(r);
        double v = p->constant;
        for (int32_t k = 0; k < p->n; k++) v += p->coefs[k] * full[size_t(p->columns[k])];
        full[size_t(p->column)] = v;
    }
    return full;
}

// Optimizes a test MIP with the given Symmetry; fills its ObjVal and X.
void solve(KSMenv *env, const TestMip &m, int symmetry, double *obj, std::vector<double> *x) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_test_mip(env, m, &model), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Symmetry", symmetry), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
    double bound = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", obj), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_LE(bound, *obj + 1e-6 * std::max(1.0, std::fabs(*obj)));  // minimizing
    x->assign(m.obj.size(), 0.0);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, int(m.obj.size()), x->data()), 0);
    KSMfreemodel(model);
}

// A search over a test MIP whose presolved model is a copy of it, after
// the installing detection that the root processing runs.
class Detection {
  public:
    Detection(KSMenv *env, const TestMip &m) {
        EXPECT_EQ(build_test_mip(env, m, &model), 0);
        if (model == nullptr) return;
        EXPECT_EQ(create_search_over_copy(model, &work, &search), 0);
        if (search == nullptr) return;
        Model *presolved = model->presolve_link.presolved;
        EXPECT_EQ(build_row_matrix(presolved), 0);
        EXPECT_EQ(model_rowwise_sort_entries(presolved, presolved->data->lin.vtype, &work), 0);
        SymmetryDetectRequest request;
        request.install = 1;
        SymmetryDetectOutputs out;
        out.status = &status;
        EXPECT_EQ(mip_detect_symmetry(search, &request, &out, &work), 0);
    }
    ~Detection() {
        if (model != nullptr) mip_free_search(model->env, &search);
        KSMfreemodel(model);
    }
    Detection(const Detection &) = delete;
    Detection &operator=(const Detection &) = delete;

    // The record as the search's presolve reads it.
    MipPresolveView view() {
        MipPresolveView v{};
        mip_presolve_view(search, &v);
        return v;
    }

    KSMmodel *model = nullptr;
    MipSearch *search = nullptr;
    WorkCounter work{};
    int32_t status = -1;
};

using DetectedRecord = QuietEnvTest;

// The record's entries as text, for the failure messages.
std::string describe(const MipPresolveView &v) {
    if (v.symmetry_data == nullptr) return "no record";
    const MipSymmetryData &d = *v.symmetry_data;
    std::string s;
    for (int32_t g = 0; g < d.num_sym_entries; g++) {
        s += " [kind " + std::to_string(d.sym_entry_kind[g]) + ":";
        for (int32_t k = d.sym_entry_beg[g]; k < d.sym_entry_beg[g + 1]; k++)
            s += " " + std::to_string(d.sym_pairs[k]);
        s += "]";
    }
    return s;
}

// k copies of a block of three binaries (x0 + x1 + x2 <= 2, x0 <= x1, costs
// -1 -2 -3), and, with pair, two continuous columns in [0, 4] with c1 + c2
// >= 2.5 at cost 1 each (a right-hand side that keeps them from being
// typed integer by the root, which would make their swap an integer one).
// Optimum -5 k (x1 = x2 = 1 in every block), +2.5 with the pair.
TestMip blocks(int k, bool pair) {
    TestMip m;
    for (int b = 0; b < k; b++) {
        for (int t = 0; t < 3; t++) {
            m.obj.push_back(-1.0 - t);
            m.lb.push_back(0.0);
            m.ub.push_back(1.0);
            m.types.push_back('B');
        }
        m.rows.push_back({{3 * b, 3 * b + 1, 3 * b + 2}, {1, 1, 1}, '<', 2});
        m.rows.push_back({{3 * b, 3 * b + 1}, {1, -1}, '<', 0});
    }
    m.expected = -5.0 * k;
    if (pair) {
        for (int t = 0; t < 2; t++) {
            m.obj.push_back(1.0);
            m.lb.push_back(0.0);
            m.ub.push_back(4.0);
            m.types.push_back('C');
        }
        m.rows.push_back({{3 * k, 3 * k + 1}, {1, 1}, '>', 2.5});
        m.expected += 2.5;
    }
    return m;
}

// Two blocks of binaries as in blocks(2) and three interchangeable
// continuous columns in [0, 4] at cost 1 with c1 + c2 + c3 >= 2.5 and
// 2 c1 + 2 c2 + 2 c3 <= 10.  Optimum -10 + 2.5.  (With one block every row
// would be alone in its colour, which ends a detection at once.)
TestMip continuous_triple() {
    TestMip m = blocks(2, false);
    for (int t = 0; t < 3; t++) {
        m.obj.push_back(1.0);
        m.lb.push_back(0.0);
        m.ub.push_back(4.0);
        m.types.push_back('C');
    }
    m.rows.push_back({{6, 7, 8}, {1, 1, 1}, '>', 2.5});
    m.rows.push_back({{6, 7, 8}, {2, 2, 2}, '<', 10});
    m.expected = -7.5;
    return m;
}

// k copies of a block of two continuous columns in [0, 4] (c0 + 2 c1 >=
// 2.5, c0 - c1 <= 0.5, costs 1 and 1.5: optimum 1.875 at c0 = 0, c1 =
// 1.25), then a binary z of no row at cost -1.
TestMip continuous_blocks(int k) {
    TestMip m;
    for (int b = 0; b < k; b++) {
        for (int t = 0; t < 2; t++) {
            m.obj.push_back(1.0 + 0.5 * t);
            m.lb.push_back(0.0);
            m.ub.push_back(4.0);
            m.types.push_back('C');
        }
        m.rows.push_back({{2 * b, 2 * b + 1}, {1, 2}, '>', 2.5});
        m.rows.push_back({{2 * b, 2 * b + 1}, {1, -1}, '<', 0.5});
    }
    m.obj.push_back(-1.0);
    m.lb.push_back(0.0);
    m.ub.push_back(1.0);
    m.types.push_back('B');
    m.expected = 1.875 * k - 1.0;
    return m;
}

// k copies of a block of three binaries as in blocks() with two
// interchangeable continuous columns c0, c1 in [0, 4] at cost 1 tied to it
// by c0 + c1 + 2 x2 >= 2.5: the blocks are interchangeable, and so are the
// two continuous columns inside each.  Optimum -4.5 k (x1 = x2 = 1, c0 +
// c1 = 0.5).
TestMip blocks_with_pairs(int k) {
    TestMip m;
    for (int b = 0; b < k; b++) {
        const int first = int(m.obj.size());
        for (int t = 0; t < 5; t++) {
            m.obj.push_back(t < 3 ? -1.0 - t : 1.0);
            m.lb.push_back(0.0);
            m.ub.push_back(t < 3 ? 1.0 : 4.0);
            m.types.push_back(t < 3 ? 'B' : 'C');
        }
        m.rows.push_back({{first, first + 1, first + 2}, {1, 1, 1}, '<', 2});
        m.rows.push_back({{first, first + 1}, {1, -1}, '<', 0});
        m.rows.push_back({{first + 3, first + 4, first + 2}, {1, 1, 2}, '>', 2.5});
    }
    m.expected = -4.5 * k;
    return m;
}

// Blocks tied through a shared binary z (last column): x_{b,0} + z <= 1 in
// every block, z at cost -4: the blocks are interchangeable, but z is
// fixed by the swap and holds rows of both.
TestMip tied_blocks(int k) {
    TestMip m = blocks(k, false);
    const int z = 3 * k;
    m.obj.push_back(-4.0);
    m.lb.push_back(0.0);
    m.ub.push_back(1.0);
    m.types.push_back('B');
    for (int b = 0; b < k; b++) m.rows.push_back({{3 * b, z}, {1, 1}, '<', 1});
    m.expected = -5.0 * k - 4.0;
    return m;
}

// Bin packing: items of the given sizes, k bins of one capacity; columns
// x[i][b] = i k + b, then y[b] at cost 1.  The bins are interchangeable but
// every assignment row holds all of them, so no swap of bins has separate
// sides.
TestMip bins(const std::vector<double> &sizes, int k, double capacity, double optimum) {
    TestMip m;
    const int items = int(sizes.size());
    for (int i = 0; i < items * k + k; i++) {
        m.obj.push_back(i < items * k ? 0.0 : 1.0);
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
    }
    for (int i = 0; i < items; i++) {
        TestRow r{{}, {}, '=', 1.0};
        for (int b = 0; b < k; b++) {
            r.ind.push_back(i * k + b);
            r.val.push_back(1.0);
        }
        m.rows.push_back(r);
    }
    for (int b = 0; b < k; b++) {
        TestRow r{{}, {}, '<', 0.0};
        for (int i = 0; i < items; i++) {
            r.ind.push_back(i * k + b);
            r.val.push_back(sizes[size_t(i)]);
        }
        r.ind.push_back(items * k + b);
        r.val.push_back(-capacity);
        m.rows.push_back(r);
    }
    m.expected = optimum;
    return m;
}

struct MergeCase {
    const char *what;
    TestMip model;
    int32_t live_cols_after;  // columns the merge leaves (-1: not checked)
    int32_t live_rows_after;
    bool substituted;         // the kind-5 step substituted columns
};

// The merge on the detected record of each model: what it removes, and the
// optimum before and after.
TEST_F(DetectedRecord, MergeKeepsTheOptimum) {
    const MergeCase cases[] = {
        {"two separate blocks: one goes with its rows", blocks(2, false), 3, 2, false},
        {"three separate blocks: two go", blocks(3, false), 3, 2, false},
        {"blocks and an interchangeable continuous pair", blocks(2, true), 4, 3, true},
        {"blocks tied through a shared column", tied_blocks(2), 4, 3, false},
        {"three interchangeable continuous columns become one", continuous_triple(), 4, 4,
         true},
        // The generators chosen may be cyclic (the block swap together with
        // the pair swaps), which the merge does not use: only the answer
        // is checked.
        {"blocks with continuous pairs inside", blocks_with_pairs(2), -1, -1, false},
        {"separate continuous blocks: two go with their rows", continuous_blocks(3), 3, 2,
         false},
        {"interchangeable bins: no entry merges", bins({4, 4, 4, 4, 4, 4}, 6, 10, 3), 42, 12,
         false},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.what);
        Detection d(env, c.model);
        ASSERT_NE(d.search, nullptr);
        MipSearch *search = d.search;
        MipPresolveView v = d.view();
        SCOPED_TRACE(describe(v));
        if (c.live_cols_after >= 0 && c.live_cols_after < int32_t(c.model.obj.size())) {
            ASSERT_NE(search->symmetry.symmetry, nullptr) << "detection status " << d.status;
            ASSERT_NE(v.symmetry_data, nullptr);
        }
        presolve_test::BudgetEnv penv;
        PresolveModel *pm = small_mip::build(penv.get(), working_form(c.model));
        ASSERT_NE(pm, nullptr);
        int32_t out = -1;
        // The main presolve runs the pass only on a record with entries
        // past its leading (cyclic) ones.
        if (v.symmetry_data != nullptr &&
            v.symmetry_data->num_lead_entries < v.symmetry_data->num_sym_entries) {
            ASSERT_EQ(presolve_merge_symmetric_cols(pm, penv.get(), v.symmetry_data, 0, &out), 0);
        } else {
            out = 0;
        }
        small_mip::expect_consistent(pm);
        int32_t live_cols = 0, live_rows = 0, removed = 0;
        for (int32_t j = 0; j < pm->num_cols; j++) live_cols += pm->col_len[j] >= 0;
        for (int32_t r = 0; r < pm->num_rows; r++) live_rows += pm->row_len[r] >= 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
            removed++;
        if (c.live_cols_after >= 0) {
            EXPECT_EQ(live_cols, c.live_cols_after);
            EXPECT_EQ(live_rows, c.live_rows_after);
            EXPECT_EQ(out > 0, c.substituted);
        }
        EXPECT_EQ(removed, pm->num_cols - live_cols) << "one record per removed column";
        // The optimum before, after, and the point mapped back.
        double before = 0.0, after = 0.0;
        std::vector<double> x, y;
        ASSERT_NO_FATAL_FAILURE(solve(env, c.model, 0, &before, &x));
        EXPECT_NEAR(before, c.model.expected, 1e-6 * std::max(1.0, std::fabs(c.model.expected)));
        std::vector<int32_t> cols;
        const TestMip reduced = live_part(pm, &cols);
        ASSERT_NO_FATAL_FAILURE(solve(env, reduced, 0, &after, &y));
        EXPECT_NEAR(after, before, 1e-6 * std::max(1.0, std::fabs(before)));
        const std::vector<double> point = mapped_back(pm, cols, y);
        EXPECT_TRUE(test_point_fits(c.model, point));
        EXPECT_NEAR(test_mip_objective(c.model, point), before,
                    1e-6 * std::max(1.0, std::fabs(before)));
        // The search's record keeps its own kinds whatever presolve dropped.
        const MipSymmetry *r = search->symmetry.symmetry;
        if (r != nullptr && v.symmetry_data != nullptr) {
            for (int32_t g = 0; g < r->generator_count; g++)
                EXPECT_NE(r->generator_kind[g], 0) << "generator " << g;
        }
        presolve_model_free(penv.get(), &pm);
    }
}

// With the record a detection leaves, probing inside the search defers to
// the objective test, as with a hand-filled record; without symmetry it is
// always wanted.
TEST_F(DetectedRecord, ProbingChoiceReadsTheDetectedRecord) {
    struct Case {
        const char *what;
        TestMip model;
        int wanted;
    };
    TestMip plain = blocks(2, false);
    plain.obj = {-1, -2, -3, -4, -5, -6};  // the blocks differ: no symmetry
    const Case cases[] = {
        {"symmetric blocks", blocks(2, false), 0},
        {"distinguishable blocks", plain, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Detection d(env, c.model);
        ASSERT_NE(d.search, nullptr);
        MipSearch *search = d.search;
        EXPECT_EQ(d.view().symmetry_entries > 0, c.wanted == 0);
        presolve_test::BudgetEnv penv;
        ParamValues &pv = penv.get()->pv;
        pv.KEST_PAR_PRELIFTGROW = 1;
        pv.KEST_PAR_PREPROBE = 1;
        pv.Presolve = -1;
        PresolveModel *pm = small_mip::build(penv.get(), working_form(c.model));
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(presolve_probing_wanted(penv.get(), pm, search, 2, 0), c.wanted);
        EXPECT_EQ(presolve_probing_wanted(penv.get(), pm, search, 2, 1), 1);
        presolve_model_free(penv.get(), &pm);
    }
}

// Failing allocations during the merge on a detected record of kinds 3
// and 5: every failure is 10001 and leaves a consistent working model in
// which each removed column has its record; each try reads the record
// afresh through the view, as each presolve run does.
TEST_F(DetectedRecord, MergeSurvivesFailingAllocations) {
    const TestMip m = blocks(2, true);
    Detection d(env, m);
    ASSERT_NE(d.search, nullptr);
    for (long k = 0;; k++) {
        MipPresolveView v = d.view();
        ASSERT_NE(v.symmetry_data, nullptr);
        presolve_test::BudgetEnv penv;
        PresolveModel *pm = small_mip::build(penv.get(), working_form(m));
        ASSERT_NE(pm, nullptr);
        penv.fail_after(k);
        int32_t out = -1;
        const int rc = presolve_merge_symmetric_cols(pm, penv.get(), v.symmetry_data, 0, &out);
        penv.never_fail();
        small_mip::expect_consistent(pm);
        int32_t removed = 0, records = 0;
        for (int32_t j = 0; j < pm->num_cols; j++) removed += pm->col_len[j] < 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
            records++;
        EXPECT_EQ(records, removed) << "allocation " << k;
        presolve_model_free(penv.get(), &pm);
        if (rc == 0) {
            EXPECT_EQ(removed, 4) << "a block of three and one of the pair";
            break;
        }
        ASSERT_EQ(rc, 10001) << "allocation " << k;
        ASSERT_LT(k, 10000) << "the pass never succeeds";
    }
}

// k copies of a block of five binaries under two knapsack rows (3 2 4 5 3
// . x <= 9, 2 5 1 3 4 . x <= 8), values 5 4 3 7 6 (minimized negated): a
// block the presolve cannot settle by itself.  The optimum comes from an
// enumeration of one block.
TestMip knapsack_blocks(int k) {
    const double value[5] = {5, 4, 3, 7, 6};
    const double w1[5] = {3, 2, 4, 5, 3}, w2[5] = {2, 5, 1, 3, 4};
    TestMip m;
    for (int b = 0; b < k; b++) {
        TestRow r1{{}, {}, '<', 9}, r2{{}, {}, '<', 8};
        for (int t = 0; t < 5; t++) {
            m.obj.push_back(-value[t]);
            m.lb.push_back(0.0);
            m.ub.push_back(1.0);
            m.types.push_back('B');
            r1.ind.push_back(5 * b + t);
            r1.val.push_back(w1[t]);
            r2.ind.push_back(5 * b + t);
            r2.val.push_back(w2[t]);
        }
        m.rows.push_back(r1);
        m.rows.push_back(r2);
    }
    double best = 0.0;
    for (int mask = 0; mask < 32; mask++) {
        double a = 0.0, c = 0.0, v = 0.0;
        for (int t = 0; t < 5; t++)
            if (mask & (1 << t)) {
                a += w1[t];
                c += w2[t];
                v += value[t];
            }
        if (a <= 9 && c <= 8) best = std::max(best, v);
    }
    m.expected = -best * k;
    return m;
}

// The whole presolve of a search's restart, run with the search whose
// record the detection installed: the merge replaces every block but one
// (substitution records, not the symmetry records of the presolve's own
// symmetry handling, which a presolve inside a search leaves to the
// search's record), the presolved model keeps the optimum, and its
// optimum maps back to a feasible point of the original model with that
// objective.
TEST_F(DetectedRecord, SearchPresolveMergesTheBlocks) {
    for (const int k : {2, 3}) {
        SCOPED_TRACE(k);
        const TestMip m = knapsack_blocks(k);
        Detection d(env, m);
        ASSERT_NE(d.search, nullptr);
        ASSERT_NE(d.search->symmetry.symmetry, nullptr) << "detection status " << d.status;
        SCOPED_TRACE(describe(d.view()));
        KSMmodel *copy = KSMcopymodel(d.model);
        ASSERT_NE(copy, nullptr);
        int status = -1;
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        ASSERT_EQ(presolve_run(copy, 1, d.search, &counter, &status), 0);
        ASSERT_EQ(status, 0);
        Model *pre = copy->presolve_link.presolved;
        ASSERT_NE(pre, nullptr);
        ASSERT_NE(pre->data, nullptr);
        EXPECT_LE(pre->data->num_vars, 5) << "one block is left";
        int32_t substituted = 0, symmetry_records = 0;
        for (const ReductionRecord *r = copy->presolve_link.log->records; r != nullptr; r = r->next) {
            substituted += r->type == REDREC_SUBST_COL;
            symmetry_records += r->type == REDREC_SYMMETRY;
        }
        EXPECT_GE(substituted, 5 * (k - 1));
        EXPECT_EQ(symmetry_records, 0);
        // Solve the presolved model and map its optimum back.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "Symmetry", 0), 0);
        ASSERT_EQ(KSMoptimize(pre), 0);
        int pre_status = 0;
        ASSERT_EQ(KSMgetintattr(pre, "Status", &pre_status), 0);
        ASSERT_EQ(pre_status, KSM_OPTIMAL);
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(pre, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, m.expected, 1e-6 * std::fabs(m.expected));
        std::vector<double> px(size_t(pre->data->num_vars)), x(m.obj.size());
        ASSERT_EQ(KSMgetdblattrarray(pre, "X", 0, pre->data->num_vars, px.data()), 0);
        ASSERT_EQ(uncrush_primal(copy->env, copy->presolve_link.log, px.data(), x.data(),
                                 int(x.size())),
                  0);
        EXPECT_TRUE(test_point_fits(m, x));
        EXPECT_NEAR(test_mip_objective(m, x), m.expected, 1e-6 * std::fabs(m.expected));
        KSMfreemodel(copy);
    }
}

}  // namespace
