// Tests of presolve_symmetry on working models of identical blocks (the
// merge of every cell into its smallest column, the drop of the repeated
// rows, the records), with the merge off, with the symmetry broken by one
// coefficient, on the array form of the LP loop, on a used-up work budget
// and under failing allocations; and through KSMpresolvemodel: fewer
// columns with the symmetry on, the presolved optimum (CBC) mapped back
// with equal values in every cell and optimal for the original, and MIPs
// whose integer columns are not interchangeable blocks left unmerged.
#include "presolve/symmetry/presolve_symmetry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "optimize/presolved_fixture.h"
#include "optimize/presolved_point_check.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/presolve_fixture.h"
#include "presolve/symmetry/symmetry_detect.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

// One block: three columns with different costs, a '>' row and three '<'
// rows, with entries of both signs so that no column dominates another.
constexpr int kBlockCols = 3;
constexpr int kBlockRows = 4;
constexpr size_t kBlockEntries = 12;

struct BlockSpec {
    int blocks = 2;
    char vtype = 'C';
    double ub = 10.0;
    // The block whose first row gets a different coefficient of its
    // second column (-1: none).
    int broken_block = -1;
};

// The columns' data and rows of spec: block b holds columns 3b .. 3b + 2
// and rows 4b .. 4b + 3.
struct BlockModel {
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
};

BlockModel block_model(const BlockSpec &s) {
    BlockModel m;
    for (int b = 0; b < s.blocks; b++) {
        const int c = kBlockCols * b;
        for (double cost : {-3.0, -4.0, -5.0}) {
            m.obj.push_back(cost);
            m.lb.push_back(0.0);
            m.ub.push_back(s.ub);
            m.vtype += s.vtype;
        }
        const double a = b == s.broken_block ? 2.5 : 3.0;
        m.rows.push_back({{{c, 2.0}, {c + 1, a}, {c + 2, 4.0}}, '<', 11.0});
        m.rows.push_back({{{c, 1.0}, {c + 1, 1.0}, {c + 2, 2.0}}, '>', 1.0});
        m.rows.push_back({{{c, 1.0}, {c + 1, -1.0}, {c + 2, 1.0}}, '<', 2.0});
        m.rows.push_back({{{c, -1.0}, {c + 1, 2.0}, {c + 2, -1.0}}, '<', 3.0});
    }
    return m;
}

KSMmodel *new_model(KSMenv *env, const BlockModel &m) {
    return presolved_check::new_small_model(env, "blocks", m.obj, m.lb, m.ub, m.vtype, m.rows);
}
KSMmodel *new_block_model(KSMenv *env, const BlockSpec &s) { return new_model(env, block_model(s)); }

// MIPs whose integer columns look alike but are no interchangeable
// blocks: binaries that share a row (two pairs x0 + x1 <= 1, x2 + x3 <= 1,
// linked crosswise), and two binaries each under a continuous column,
// z_i <= y_i, with y_1 + y_2 <= 1.  Keeping the columns of any of their
// cells equal cuts off every optimum (objective -2 and -1).
struct NamedModel {
    const char *name;
    BlockModel m;
};
std::vector<NamedModel> no_block_models() {
    return {
        {"shared row",
         {{-1, -1, -1, -1}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
          {{{{0, 1}, {1, 1}}, '<', 1}, {{{2, 1}, {3, 1}}, '<', 1},
           {{{0, 1}, {2, 1}}, '<', 1.5}, {{{1, 1}, {3, 1}}, '<', 1.5}}}},
        {"tied through continuous columns",
         {{-1, -1, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBCC",
          {{{{0, 1}, {2, -1}}, '<', 0}, {{{1, 1}, {3, -1}}, '<', 0},
           {{{2, 1}, {3, 1}}, '<', 1}}}},
    };
}

// The REDREC_SYMMETRY records of a working model, as member lists.
std::vector<std::vector<int32_t>> symmetry_records(const ReductionRecord *r) {
    std::vector<std::vector<int32_t>> out;
    for (; r != nullptr; r = r->next) {
        if (r->type != REDREC_SYMMETRY) continue;
        const RedSymmetry *p = redrec_payload<RedSymmetry>(r);
        out.emplace_back(p->columns, p->columns + p->n);
        EXPECT_EQ(p->class_index, p->columns[0]);
    }
    return out;
}

// The member lists one cell per block column expects: column j of block 0
// with column j of every block in `blocks`.
std::set<std::vector<int32_t>> block_cells(const std::vector<int> &blocks) {
    std::set<std::vector<int32_t>> cells;
    for (int j = 0; j < kBlockCols; j++) {
        std::vector<int32_t> cell;
        for (int b : blocks) cell.push_back(kBlockCols * b + j);
        cells.insert(cell);
    }
    return cells;
}

class PresolveSymmetryTest : public QuietEnvTest {
protected:
    // Builds the model of spec and loads it (load.mip_presolve 1: the linked
    // form of the main loop; 0: the array form of the LP loop).
    void load(const BlockSpec &spec, int mip_presolve = 1) {
        load_model_of(block_model(spec), mip_presolve);
    }
    void load_model_of(const BlockModel &m, int mip_presolve = 1) {
        // The working model lives in the model's environment.
        loaded.reset();
        KSMfreemodel(model);
        model = new_model(env, m);
        ASSERT_NE(model, nullptr);
        loaded = std::make_unique<LoadedModel>();
        ASSERT_EQ(load_model(model, mip_presolve, loaded.get()), 0);
    }
    void TearDown() override {
        loaded.reset();
        QuietEnvTest::TearDown();
    }
    PresolveModel *pm() { return loaded->pm; }
    Env *menv() { return model->env; }

    std::unique_ptr<LoadedModel> loaded;
};

// k identical blocks: every cell of k columns goes into its block-0
// column, with one record per cell, and the rows of blocks 1 .. k - 1 go.
TEST_F(PresolveSymmetryTest, IdenticalBlocksMergeIntoTheFirstBlock) {
    for (int k : {2, 3, 5}) {
        SCOPED_TRACE("blocks " + std::to_string(k));
        ASSERT_NO_FATAL_FAILURE(load({k}));
        int32_t code = -9;
        ASSERT_EQ(presolve_symmetry(menv(), pm(), 1.01, 20000, 1e100, 1, &code), 0);
        EXPECT_TRUE(code == SYMMETRY_FOUND || code == SYMMETRY_STRONG) << code;
        const auto records = symmetry_records(pm()->reductions.records);
        std::vector<int> all;
        for (int b = 0; b < k; b++) all.push_back(b);
        EXPECT_EQ(std::set<std::vector<int32_t>>(records.begin(), records.end()),
                  block_cells(all));
        EXPECT_EQ(records.size(), size_t(kBlockCols));
        for (int32_t j = 0; j < pm()->num_cols; j++) {
            if (j < kBlockCols) {
                EXPECT_GT(pm()->col_len[j], 0) << "column " << j;
                // The representative carries the cost of its cell.
                EXPECT_DOUBLE_EQ(pm()->col_obj[j], k * block_model({k}).obj[size_t(j)]);
            } else {
                EXPECT_LT(pm()->col_len[j], 0) << "column " << j;
            }
        }
        for (int32_t r = 0; r < pm()->num_rows; r++)
            EXPECT_EQ(pm()->row_len[r] >= 0, r < kBlockRows) << "row " << r;
        EXPECT_EQ(pm()->counts.rows_removed, kBlockRows * (k - 1));
        // The rows kept read over the representatives alone.
        const auto entries = linked_entries(pm());
        for (const auto &[at, value] : entries) {
            EXPECT_LT(at.first, kBlockRows);
            EXPECT_LT(at.second, kBlockCols);
        }
        EXPECT_EQ(entries.size(), kBlockEntries);
    }
}

// Without the apply flag the code is reported and nothing changes; a
// broken coefficient leaves its block out of every cell (two blocks:
// nothing to merge); distinct columns give no record.
TEST_F(PresolveSymmetryTest, OnlyInterchangeableColumnsAreMerged) {
    struct Case {
        const char *name;
        BlockSpec spec;
        int apply;
        std::vector<int> merged_blocks;  // empty: no record
    } cases[] = {
        {"apply off", {3}, 0, {}},
        {"two blocks, one broken", {2, 'C', 10.0, 1}, 1, {}},
        {"three blocks, the middle one broken", {3, 'C', 10.0, 1}, 1, {0, 2}},
        {"one block", {1}, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load(c.spec));
        const auto before = linked_entries(pm());
        const std::vector<double> obj_before(pm()->col_obj, pm()->col_obj + pm()->num_cols);
        int32_t code = -9;
        ASSERT_EQ(presolve_symmetry(menv(), pm(), 1.01, 20000, 1e100, c.apply, &code), 0);
        const auto records = symmetry_records(pm()->reductions.records);
        if (c.apply == 0) {
            EXPECT_GT(code, 0);
        }
        if (c.merged_blocks.empty()) {
            EXPECT_TRUE(records.empty());
            EXPECT_EQ(linked_entries(pm()), before);
            EXPECT_EQ(std::vector<double>(pm()->col_obj, pm()->col_obj + pm()->num_cols),
                      obj_before);
            EXPECT_EQ(pm()->counts.rows_removed, 0);
            continue;
        }
        EXPECT_EQ(std::set<std::vector<int32_t>>(records.begin(), records.end()),
                  block_cells(c.merged_blocks));
        // The broken block keeps its columns and rows.
        for (int32_t j = 0; j < pm()->num_cols; j++) {
            const int b = j / kBlockCols;
            EXPECT_EQ(pm()->col_len[j] >= 0, b == 0 || b == c.spec.broken_block) << j;
        }
        for (int32_t r = 0; r < pm()->num_rows; r++) {
            const int b = r / kBlockRows;
            EXPECT_EQ(pm()->row_len[r] >= 0, b == 0 || b == c.spec.broken_block) << r;
        }
    }
}

// Integer columns alike that are no interchangeable blocks are not
// merged, nor are the continuous columns next to them.
TEST_F(PresolveSymmetryTest, IntegerColumnsThatAreNoBlocksAreNotMerged) {
    for (const NamedModel &c : no_block_models()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load_model_of(c.m));
        const auto before = linked_entries(pm());
        int32_t code = -9;
        ASSERT_EQ(presolve_symmetry(menv(), pm(), 1.01, 50000, 1e100, 1, &code), 0);
        EXPECT_TRUE(symmetry_records(pm()->reductions.records).empty()) << "code " << code;
        EXPECT_EQ(linked_entries(pm()), before);
    }
}

// The LP loop's array form: the columns are compacted in place (live
// entries of live rows, in order, columns contiguous), the code is
// reported, and the merge, which needs the linked form, is refused
// before anything changes.
TEST_F(PresolveSymmetryTest, ArrayFormIsCompactedAndNotMerged) {
    ASSERT_NO_FATAL_FAILURE(load({3}, 0));
    ASSERT_EQ(pm()->arr.mode, 1);
    // Remove the last row as a pass of the LP loop would: its entries stay
    // in the column arrays.
    const int32_t gone = pm()->num_rows - 1;
    std::map<std::pair<int32_t, int32_t>, double> live;
    for (int32_t j = 0; j < pm()->num_cols; j++) {
        for (int64_t p = pm()->arr.col_start[j]; p < pm()->arr.col_start[j] + pm()->arr.col_len[j];
             p++) {
            const int32_t r = pm()->arr.col_row[p];
            if (r == gone) {
                pm()->col_len[j]--;
            } else {
                live[{r, j}] = pm()->arr.col_val[p];
            }
        }
    }
    pm()->row_len[gone] = -1;
    pm()->counts.rows_removed++;
    int32_t code = -9;
    EXPECT_EQ(presolve_symmetry(menv(), pm(), 1.1, 5000, 1e100, 1, &code), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(presolve_symmetry(menv(), pm(), 1.1, 5000, 1e100, 0, &code), 0);
    // The last block lost a row: the first two blocks are still alike.
    EXPECT_GT(code, 0);
    std::map<std::pair<int32_t, int32_t>, double> compacted;
    int64_t at = 0;
    for (int32_t j = 0; j < pm()->num_cols; j++) {
        EXPECT_EQ(pm()->arr.col_start[j], at) << "column " << j;
        EXPECT_EQ(pm()->arr.col_len[j], pm()->col_len[j]) << "column " << j;
        for (int32_t k = 0; k < pm()->arr.col_len[j]; k++, at++)
            compacted[{pm()->arr.col_row[at], j}] = pm()->arr.col_val[at];
    }
    EXPECT_EQ(pm()->arr.col_start[pm()->num_cols], at);
    EXPECT_EQ(compacted, live);
    EXPECT_TRUE(symmetry_records(pm()->reductions.records).empty());
}

// The symmetry row of the pass table as a loop runs it: the detection's
// result code goes to *code; the loop's code is returned.
int run_symmetry_row(Env *env, PresolveModel *pm, uint32_t loop, double factor, int32_t limit,
                     int32_t flag, int32_t *code) {
    PresolvePassCall call = presolve_pass_call(env, pm, loop);
    call.factor = factor;
    call.limit = limit;
    call.work_limit = 1e100;
    call.flag = flag;
    PresolvePassOutcome outcome{};
    outcome.count = *code;
    const int rc =
        presolve_pass_run(presolve_pass_table(), PRESOLVE_PASS_SYMMETRY, &call, &outcome);
    *code = outcome.count;
    return presolve_pass_code(rc, outcome);
}

// A detection stopped by the presolve's used-up work budget returns -1
// and merges nothing; the passes of both loops take it as the end of the
// budget (the pass limit -1), not as an error.
TEST_F(PresolveSymmetryTest, UsedUpBudgetEndsTheDetectionWithoutAnError) {
    struct Call {
        const char *name;
        int (*run)(Env *, PresolveModel *, int32_t *);
        int expected;
    } calls[] = {
        {"presolve_symmetry",
         [](Env *e, PresolveModel *p, int32_t *code) {
             return presolve_symmetry(e, p, 1.01, 20000, 1e100, 1, code);
         },
         -1},
        {"main loop row",
         [](Env *e, PresolveModel *p, int32_t *code) {
             return run_symmetry_row(e, p, PRESOLVE_LOOP_MIP, 1.01, 20000, 1, code);
         },
         0},
        {"LP loop row",
         [](Env *e, PresolveModel *p, int32_t *code) {
             return run_symmetry_row(e, p, PRESOLVE_LOOP_LP, 1.1, 5000, 0, code);
         },
         0},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load({5}));
        // Every operation weighs enough that the first periodic check comes
        // at once, and finds the budget gone.
        pm()->work->rate = 1e6;
        pm()->settings.work_budget = 0.0;
        const auto before = linked_entries(pm());
        int32_t code = -9;
        EXPECT_EQ(c.run(menv(), pm(), &code), c.expected);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(pm()->settings.pass_limit, -1);
        EXPECT_TRUE(symmetry_records(pm()->reductions.records).empty());
        EXPECT_EQ(linked_entries(pm()), before);
    }
}

// Every failing allocation returns 10001 with the working model as it was
// (no record, no column merged, no row dropped) and nothing kept; with
// enough memory the merge goes through.
TEST(PresolveSymmetryMemory, EveryFailedAllocationChangesNothing) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = new_block_model(env, {3});
    ASSERT_NE(model, nullptr);
    bool succeeded = false;
    for (long k = 0; k < 500 && !succeeded; k++) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        const int64_t in_use = model->env->owner.mem_in_use;
        {
            LoadedModel loaded;
            ASSERT_EQ(load_model(model, 1, &loaded), 0);
            const auto before = linked_entries(loaded.pm);
            int32_t code = -9;
            heap.countdown = k;
            const int rc = presolve_symmetry(model->env, loaded.pm, 1.01, 20000, 1e100, 1, &code);
            heap.countdown = -1;
            if (rc == 0) {
                succeeded = true;
                EXPECT_EQ(symmetry_records(loaded.pm->reductions.records).size(), size_t(kBlockCols));
                EXPECT_EQ(loaded.pm->counts.rows_removed, 2 * kBlockRows);
            } else {
                // Nothing changed, or (a substitution record that could not
                // be written) the columns moved so far stay moved with
                // their records; no row is dropped either way.
                ASSERT_EQ(rc, ERR_OUT_OF_MEMORY);
                EXPECT_EQ(loaded.pm->counts.rows_removed, 0);
                const auto after = linked_entries(loaded.pm);
                if (loaded.pm->counts.cols_removed == 0) {
                    EXPECT_TRUE(symmetry_records(loaded.pm->reductions.records).empty());
                    EXPECT_EQ(after, before);
                } else {
                    EXPECT_EQ(symmetry_records(loaded.pm->reductions.records).size(), size_t(kBlockCols));
                }
            }
        }
        EXPECT_EQ(model->env->owner.mem_in_use, in_use);
    }
    EXPECT_TRUE(succeeded);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// ---- Whole models through KSMpresolvemodel ----------------------------------

class PresolveSymmetryModels : public presolved_check::WholeModelTest {
protected:
    PresolveSymmetryModels() : WholeModelFixture("ksm_presolve_symmetry") {}

    // Presolves m with the settings (the other reductions that take small
    // models apart off, and the solve of independent parts), solves the original and the presolved model with
    // CBC and maps the presolved optimum back: feasible and optimal in the
    // original.  The presolved column count and the mapped point.
    void presolve_and_solve(const BlockModel &m, const std::vector<std::pair<const char *, int>> &settings,
                            int *cols, std::vector<double> *x) {
        KSMfreemodel(model);
        model = presolved_check::new_small_model(env, "blocks", m.obj, m.lb, m.ub, m.vtype, m.rows);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(presolved_check::isolate_reduction(menv, nullptr), 0);
        // Independent parts would be solved on their own first.
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PRECONNECTED", 0), 0);
        for (const auto &[name, value] : settings) ASSERT_EQ(KSMsetintparam(menv, name, value), 0);
        model->env->pv.KEST_PAR_MOREPREINFO = 1;
        KSMfreemodel(presolved);
        presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(menv);
        ASSERT_NE(presolved, nullptr);
        ASSERT_EQ(KSMgetintattr(presolved, "NumVars", cols), 0);
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        const std::string original = dir + "/original.mps";
        ASSERT_EQ(KSMwrite(model, original.c_str()), 0);
        std::string log;
        const std::vector<double> x_original = presolved_check::peer_solve(cbc, dir, original, n, &log);
        if (PEER_SKIPPED()) return;
        ASSERT_FALSE(x_original.empty()) << log;
        const double optimum = presolved_check::check_point(model, x_original).objective;
        const std::vector<double> x_pre = presolved_check::solve_presolved(presolved, cbc, dir, &log);
        if (PEER_SKIPPED()) return;
        if (*cols > 0) {
            ASSERT_FALSE(x_pre.empty()) << log;
        }
        *x = presolved_check::expect_maps_back(model, presolved, x_pre, optimum);
    }

    // The symmetry records kept with the model's reduction log.
    std::vector<std::vector<int32_t>> records() {
        const ReductionLog *log = model->presolve_link.log;
        return log != nullptr ? symmetry_records(reduction_log_records(log))
                              : std::vector<std::vector<int32_t>>{};
    }
};

// k identical blocks, of integer columns, or of continuous ones presolved
// as a MIP (the LP presolve merges nothing): with Symmetry 2 (and the
// default) presolve keeps fewer columns than with Symmetry 0, one cell per
// block column, and the optimum mapped back gives every column of a cell
// the same value.
TEST_F(PresolveSymmetryModels, IdenticalBlocksGiveFewerColumnsAndEqualValues) {
    for (int k : {2, 3, 5})
    for (char vtype : {'I', 'C'})
    for (int32_t passes : {-1, 20}) {
            SCOPED_TRACE("blocks " + std::to_string(k) + " of type " + vtype +
                         ", KEST_PAR_PRESYMMPASSES " + std::to_string(passes));
            const BlockModel m = block_model({k, vtype, 4.0});
            const int force_mip = vtype == 'C' ? 1 : 0;
            int cols_off = 0, cols_on = 0, cols_default = 0;
            std::vector<double> x;
            ASSERT_NO_FATAL_FAILURE(presolve_and_solve(
                m, {{"Symmetry", 0}, {"KEST_PAR_PRESYMMPASSES", passes}, {"KEST_PAR_FORCEMIP", force_mip}},
                &cols_off, &x));
            if (PEER_SKIPPED()) return;
            EXPECT_TRUE(records().empty());
            ASSERT_NO_FATAL_FAILURE(presolve_and_solve(
                m, {{"KEST_PAR_PRESYMMPASSES", passes}, {"KEST_PAR_FORCEMIP", force_mip}},
                &cols_default, &x));
            if (PEER_SKIPPED()) return;
            ASSERT_NO_FATAL_FAILURE(presolve_and_solve(
                m, {{"Symmetry", 2}, {"KEST_PAR_PRESYMMPASSES", passes}, {"KEST_PAR_FORCEMIP", force_mip}},
                &cols_on, &x));
            if (PEER_SKIPPED()) return;
            EXPECT_LT(cols_on, cols_off);
            EXPECT_EQ(cols_default, cols_on);
            const auto cells = records();
            std::vector<int> all;
            for (int b = 0; b < k; b++) all.push_back(b);
            EXPECT_EQ(std::set<std::vector<int32_t>>(cells.begin(), cells.end()), block_cells(all));
            for (const auto &cell : cells)
                for (int32_t j : cell) EXPECT_EQ(x[size_t(j)], x[size_t(cell[0])]) << "column " << j;
    }
}

// MIPs whose integer columns look alike but are no interchangeable blocks:
// two binaries that share a row, and two binaries tied through continuous
// columns that share a row.  Merging either pair would cut off every
// optimum (one of the two at 1); presolve keeps them apart and the
// optimum.
TEST_F(PresolveSymmetryModels, IntegerColumnsThatAreNoBlocksStayApart) {
    for (const NamedModel &c : no_block_models()) {
        SCOPED_TRACE(c.name);
        int cols = 0;
        std::vector<double> x;
        ASSERT_NO_FATAL_FAILURE(presolve_and_solve(c.m, {{"Symmetry", 2}}, &cols, &x));
        if (PEER_SKIPPED()) return;
        EXPECT_TRUE(records().empty());
    }
}

// ---- The LP presolve loop ------------------------------------------------------

// k copies of an LP block of 100 columns and 20 rows (costs distinct within
// the block).
BlockModel lp_blocks(int k) {
    constexpr int cols = 100, rows = 20;
    BlockModel m;
    for (int b = 0; b < k; b++) {
        for (int j = 0; j < cols; j++) {
            m.obj.push_back(-(1.0 + j % 7 + 0.01 * j));
            m.lb.push_back(0.0);
            m.ub.push_back(5.0 + j % 3);
            m.vtype += 'C';
        }
        for (int i = 0; i < rows; i++) {
            Row row{{}, i % 5 == 0 ? '>' : '<', i % 5 == 0 ? 2.0 : 40.0 + i};
            for (int j = 0; j < cols; j++)
                if ((i + j) % 4 == 0 || j % rows == i) row.terms.push_back({b * cols + j, 1.0 + (i * 7 + j * 3) % 5});
            m.rows.push_back(row);
        }
    }
    return m;
}

// The LP presolve loop only asks whether the LP has symmetry: the code is
// kept with the model, no column is merged, and the LP solved through
// presolve (its column arrays compacted for the detection) keeps the
// optimum of the LP solved without presolve.
TEST_F(PresolveSymmetryTest, LpLoopReportsSymmetryAndKeepsTheOptimum) {
    const BlockModel m = lp_blocks(6);
    double optimum[2] = {0.0, 0.0};
    for (int presolve : {0, -1}) {
        SCOPED_TRACE("Presolve " + std::to_string(presolve));
        KSMfreemodel(model);
        model = new_model(env, m);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", presolve), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 0), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &optimum[presolve == 0 ? 0 : 1]), 0);
        if (presolve != 0) {
            EXPECT_GT(model->last_presolve.symmetry_count, 0);
        }
    }
    EXPECT_NEAR(optimum[1], optimum[0], 1e-6 * std::fabs(optimum[0]));
    model->env->pv.KEST_PAR_MOREPREINFO = 1;
    KSMmodel *presolved = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    EXPECT_GT(model->last_presolve.symmetry_count, 0);
    ASSERT_NE(model->presolve_link.log, nullptr);
    EXPECT_TRUE(symmetry_records(reduction_log_records(model->presolve_link.log)).empty());
    KSMfreemodel(presolved);
}

}  // namespace
