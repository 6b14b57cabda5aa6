// Tests of detect_symmetry: start partitions, block models with known
// cells, integer certification, the integer keys, repeatability, failures
// random and generated models checked against a brute-force refinement,
// and accepted partitions of a few Netlib and MIPLIB models.
#include "presolve/symmetry/symmetry_detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model/failing_heap.h"
#include "netlib_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// A linear model stored column-wise, built from triplets.
struct SymmModel {
    int32_t ncols = 0;
    int32_t nrows = 0;
    // Column j occupies positions beg[j] up to but excluding beg[j + 1] of ind and val, so beg
    // needs ncols + 1 entries even when no column has an entry.
    std::vector<int64_t> beg;
    std::vector<int32_t> ind;
    std::vector<double> val;
    std::vector<double> obj, lb, ub, rhs, qdiag;
    std::vector<char> sense, type;
    // These, like qdiag and type, stay empty unless a test fills them, and an empty vector reaches
    // the detection as a null pointer, meaning the attribute is not given.
    std::vector<int32_t> col_status, row_status, col_flags;

    // Gives every column the same objective and bounds and every row the same right-hand side and
    // sense, so that only what a test changes afterwards can tell elements apart. The matrix is
    // left untouched: set_matrix, or a direct assignment to beg, has to follow, because set_matrix
    // sizes beg from ncols.
    void resize(int32_t n, int32_t m) {
        ncols = n;
        nrows = m;
        obj.assign(n, 0.0);
        lb.assign(n, 0.0);
        ub.assign(n, 10.0);
        rhs.assign(m, 1.0);
        sense.assign(m, '<');
    }

    // Sets the matrix from (row, column, value) triplets.
    void set_matrix(std::vector<std::tuple<int32_t, int32_t, double>> t) {
        // Sorting by column and then by row puts the entries into storage order, so the loop below
        // can simply append them. Callers may therefore list triplets in any order, but two
        // triplets for the same position would stay two entries.
        std::sort(t.begin(), t.end(), [](const auto &a, const auto &b) {
            return std::get<1>(a) != std::get<1>(b) ? std::get<1>(a) < std::get<1>(b)
                                                    : std::get<0>(a) < std::get<0>(b);
        });
        // Clearing all three arrays lets a test call this again to replace the matrix and keep the
        // other data.
        beg.assign(ncols + 1, 0);
        ind.clear();
        val.clear();
        for (const auto &[i, j, v] : t) {
            // Counts are kept one slot to the right so that the running sum turns them into starts
            // in place. With three columns holding 2, 0 and 1 entries, beg goes from {0, 2, 0, 1}
            // to {0, 2, 2, 3}, and the empty column 1 starts and ends at 2.
            beg[j + 1]++;
            ind.push_back(i);
            val.push_back(v);
        }
        for (int32_t j = 0; j < ncols; j++) beg[j + 1] += beg[j];
    }
};

// Settings of one run, with defaults for an exact run that has practically no work limit.
struct SymmOptions {
    int approximate = 0;
    double factor = 1.1;
    int32_t pass_limit = 5000;
    int32_t early_pass = 0;
    double work_limit = 1e100;
    // When false, the types are withheld even if the model has them, so one model can be run both
    // as a relaxation and with its integer columns.
    bool types = false;
    // If null, run_detection uses a counter of its own; a test sets it to read the work done or to
    // influence the periodic checks.
    WorkCounter *counter = nullptr;
};

// Outputs of one run. The starting values are ones the tests never expect, so an output that the
// detection failed to write shows up in the comparisons. Empty vectors mean that no partition was
// handed back.
struct SymmResult {
    int rc = -1;
    int32_t code = -99;
    int32_t ncc = -1;
    int32_t nrc = -1;
    std::vector<int32_t> col_cell, col_order, row_cell, row_order;
};

template <typename T>
const T *data_or_null(const std::vector<T> &v) {
    // The data() of an empty vector need not be null, so the null that stands for an absent array
    // is produced explicitly.
    return v.empty() ? nullptr : v.data();
}

// Runs the detection and copies (and frees) the result arrays.
SymmResult run_detection(Env *env, const SymmModel &m, const SymmOptions &o = SymmOptions(),
                         const int32_t *col_len = nullptr, const int64_t *beg = nullptr,
                         const int32_t *ind = nullptr, const double *val = nullptr) {
    // The four optional pointers replace the model's own matrix arrays, which is how a test passes
    // a different storage layout of the same columns. With col_len null, the columns are stored
    // back to back and beg alone delimits them.
    SymmResult r;
    int32_t *cc = nullptr, *co = nullptr, *rcell = nullptr, *ro = nullptr;
    WorkCounter local{};
    work_counter_init(&local, 0);
    r.rc = detect_symmetry(
        env, nullptr, m.ncols, m.nrows, beg ? beg : data_or_null(m.beg), col_len,
        ind ? ind : data_or_null(m.ind), val ? val : data_or_null(m.val), data_or_null(m.obj),
        data_or_null(m.qdiag), data_or_null(m.lb), data_or_null(m.ub), data_or_null(m.rhs),
        data_or_null(m.sense), data_or_null(m.col_status), data_or_null(m.row_status),
        o.types ? data_or_null(m.type) : nullptr, data_or_null(m.col_flags), o.approximate,
        o.factor, o.pass_limit, o.early_pass, o.work_limit, &r.ncc, &cc, &co, &r.nrc, &rcell, &ro,
        &r.code, o.counter ? o.counter : &local);
    // The copies are taken before the arrays are freed below, so a result stays valid after the
    // call and can be compared with later runs.
    if (cc) r.col_cell.assign(cc, cc + m.ncols);
    if (co) r.col_order.assign(co, co + m.ncols);
    if (rcell) r.row_cell.assign(rcell, rcell + m.nrows);
    if (ro) r.row_order.assign(ro, ro + m.nrows);
    // Only these three codes come with cell arrays. Every test that goes through this helper
    // thereby also checks that a run without an accepted partition, or one that ends in an error,
    // returns null pointers.
    bool filled = r.code == 1 || r.code == 2 || r.code == -1;
    EXPECT_EQ(cc != nullptr, filled && r.rc == 0);
    EXPECT_EQ(rcell != nullptr, filled && r.rc == 0);
    env_free(env, cc);
    env_free(env, co);
    env_free(env, rcell);
    env_free(env, ro);
    return r;
}

// B copies of one block of k columns and m rows; column b*k + j and row
// b*m + i.  The block's columns have pairwise different objectives.
SymmModel block_model(int32_t blocks, int32_t k, int32_t m, uint32_t seed) {
    // A fixed seed makes the block repeatable within one standard library; the mapping from
    // generator to range is not the same in all of them, so tests should not rely on particular
    // coefficients.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> coef(-3, 3);
    std::vector<std::tuple<int32_t, int32_t, double>> block;
    for (int32_t i = 0; i < m; i++)
        for (int32_t j = 0; j < k; j++) {
            int c = coef(gen);
            // Zeros are dropped, leaving the coefficients -1.5, -1, -0.5, 0.5, 1 and 1.5.
            // Multiples of 0.5 are exact in binary, so sums of them are free of rounding, which
            // the brute-force comparison needs.
            if (c != 0) block.emplace_back(i, j, 0.5 * c);
        }
    SymmModel model;
    model.resize(blocks * k, blocks * m);
    std::vector<std::tuple<int32_t, int32_t, double>> t;
    for (int32_t b = 0; b < blocks; b++) {
        // The same entries are shifted by whole blocks: with k = 3 and m = 2, entry (1, 2) of
        // block 1 lands in row 3 and column 5.
        for (const auto &[i, j, v] : block) t.emplace_back(b * m + i, b * k + j, v);
        for (int32_t j = 0; j < k; j++) model.obj[b * k + j] = 1.0 + j;
        // Right-hand sides run through 2, 3, 4 and repeat, so rows 0 and 3 of a block with four or
        // more rows start out alike and only their coefficients can separate them.
        for (int32_t i = 0; i < m; i++) model.rhs[b * m + i] = 2.0 + (i % 3);
    }
    model.set_matrix(t);
    return model;
}

// The expected renumbered cells of a block model: element b*len + p in
// cell p, cell p listing p, len + p, 2 len + p, ...
void expect_block_cells(const std::vector<int32_t> &cell, const std::vector<int32_t> &order,
                        int32_t blocks, int32_t len) {
    // A failed ASSERT leaves only this helper, not the calling test; here it keeps the loops from
    // reading past a cell array that is too short or empty.
    ASSERT_EQ(static_cast<int32_t>(cell.size()), blocks * len);
    for (int32_t b = 0; b < blocks; b++)
        for (int32_t p = 0; p < len; p++) EXPECT_EQ(cell[b * len + p], p);
    // For two blocks of length 3 the expected order is 0, 3, 1, 4, 2, 5: all members of cell 0,
    // then of cell 1, then of cell 2.
    int32_t at = 0;
    for (int32_t p = 0; p < len; p++)
        for (int32_t b = 0; b < blocks; b++) EXPECT_EQ(order[at++], b * len + p);
}

// Checks the renumbering contract: ids by smallest member, order by id
// with members ascending.
void expect_canonical(const std::vector<int32_t> &cell, const std::vector<int32_t> &order,
                      int32_t ncells) {
    // next is the number of cells met so far, so an element either belongs to a known cell or
    // opens exactly cell next. The cells {0, 1, 2, 1, 0, 2} pass with next ending at 3, while {0,
    // 2, 1} fails at its second element because 2 is greater than 1.
    int32_t next = 0;
    for (int32_t c : cell) {
        ASSERT_LE(c, next);
        if (c == next) next++;
    }
    EXPECT_EQ(next, ncells);
    // Neighbours must increase strictly by cell and then by index, which also rules out an element
    // listed twice.
    for (size_t p = 1; p < order.size(); p++) {
        int32_t a = order[p - 1], b = order[p];
        EXPECT_TRUE(cell[a] < cell[b] || (cell[a] == cell[b] && a < b)) << "position " << p;
    }
}

// Independent check of an accepted partition: attributes within 1e-9 and
// equal coefficient sums of every member of a cell into every cell of the
// other side.
bool real_side_equitable(int32_t n, const std::vector<std::vector<std::pair<int32_t, double>>> &lines,
                    const std::vector<int32_t> &cell, const std::vector<int32_t> &other_cell,
                    const std::vector<std::vector<double>> &attrs) {
    // emplace keeps the entry already present, so the walk in index order leaves the smallest
    // member of each cell as its reference.
    std::map<int32_t, int32_t> ref;  // cell -> first member
    for (int32_t e = 0; e < n; e++) ref.emplace(cell[e], e);
    // Adds up the coefficients of one line for each cell of the other side. Cells the line does
    // not touch are absent from the map and count as zero below.
    auto sums = [&](int32_t e) {
        std::map<int32_t, double> s;
        for (const auto &[u, v] : lines[e]) s[other_cell[u]] += v;
        return s;
    };
    // Each member is compared with the reference only, which takes n comparisons instead of one
    // for each pair; two members may therefore differ from each other by up to twice the
    // tolerance.
    for (int32_t e = 0; e < n; e++) {
        int32_t r = ref[cell[e]];
        if (r == e) continue;
        // The equality test comes first because two equal infinite bounds have a difference that
        // is not a number, which would fail the tolerance test.
        for (const auto &a : attrs)
            if (!(a[e] == a[r] || std::fabs(a[e] - a[r]) <= 1e-9)) return false;
        // Both directions are needed. The first loop sees only cells that e touches, so a cell
        // touched by the reference alone, with a sum that is not zero, is caught by the second.
        std::map<int32_t, double> se = sums(e), sr = sums(r);
        for (const auto &[c, v] : se)
            if (std::fabs(v - (sr.count(c) ? sr[c] : 0.0)) > 1e-9) return false;
        for (const auto &[c, v] : sr)
            if (!se.count(c) && std::fabs(v) > 1e-9) return false;
    }
    return true;
}

class SymmetryDetectTest : public QuietEnvTest {};

TEST_F(SymmetryDetectTest, EmptyModelsHaveNoSymmetry) {
    // The columns in these models have identical data and would fall into one cell on attributes
    // alone, yet the expected answer is no symmetry with zero counts. The index and value vectors
    // are empty, so the detection also gets null pointers for them.
    SymmModel no_rows;
    no_rows.resize(3, 0);
    // resize does not build beg, so the all-zero starts are written by hand, one more than there
    // are columns.
    no_rows.beg.assign(4, 0);
    SymmModel no_cols;
    no_cols.resize(0, 3);
    no_cols.beg.assign(1, 0);
    SymmModel no_entries;
    no_entries.resize(4, 2);
    no_entries.beg.assign(5, 0);
    for (const SymmModel *m : {&no_rows, &no_cols, &no_entries}) {
        SymmResult r = run_detection(env, *m);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, SYMMETRY_NONE);
        EXPECT_EQ(r.ncc, 0);
        EXPECT_EQ(r.nrc, 0);
    }
}

TEST_F(SymmetryDetectTest, RejectsMissingArguments) {
    SymmModel m = block_model(2, 3, 2, 1);
    // Starts at a value that no assertion expects, so the final check proves that the code is set
    // to 0 even when the arguments are refused.
    int32_t code = 7;
    // All outputs and the counter are null here. Null cell arrays and a null counter are accepted
    // in CountsOnlyWhenOnlyCountsAreAsked, so the refusal concerns the remaining outputs, the
    // counts and the code.
    EXPECT_EQ(
        detect_symmetry(env, nullptr, m.ncols, m.nrows, m.beg.data(), nullptr, m.ind.data(),
                        m.val.data(), m.obj.data(), nullptr, m.lb.data(), m.ub.data(), m.rhs.data(),
                        m.sense.data(), nullptr, nullptr, nullptr, nullptr, 0, 1.1, 10, 0, 1e100,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        ERR_NULL_ARGUMENT);
    // The negative column count is the reason for this refusal, even though the two count pointers
    // are null as well.
    EXPECT_EQ(
        detect_symmetry(env, nullptr, -1, m.nrows, m.beg.data(), nullptr, m.ind.data(),
                        m.val.data(), m.obj.data(), nullptr, m.lb.data(), m.ub.data(), m.rhs.data(),
                        m.sense.data(), nullptr, nullptr, nullptr, nullptr, 0, 1.1, 10, 0, 1e100,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &code, nullptr),
        ERR_INVALID_ARGUMENT);
    EXPECT_EQ(code, 0);
}

TEST_F(SymmetryDetectTest, DistinctObjectivesStopAtTheColumnCutoff) {
    SymmModel m = block_model(2, 3, 2, 2);
    // All six columns now differ at the start, giving six cells for six columns. With the default
    // factor 1.1 this is 6.6 against 6, so nothing is gained and the answer is no symmetry.
    for (int32_t j = 0; j < m.ncols; j++) m.obj[j] = 1.0 + j;
    SymmResult r = run_detection(env, m);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.code, SYMMETRY_NONE);
}

// Identical independent blocks: one cell per set of corresponding columns
// and rows; strongly reducing from five blocks per cell on.
TEST_F(SymmetryDetectTest, IdenticalBlocksGiveCorrespondingCells) {
    struct Case {
        int32_t blocks;
        int32_t code;
    };
    // Both models have 5 column cells and 4 row cells, but over 10 columns in the first case and
    // 60 in the second; only the number of members in a cell changes the expected code.
    for (Case c : {Case{2, SYMMETRY_FOUND}, Case{12, SYMMETRY_STRONG}}) {
        SCOPED_TRACE(c.blocks);
        const int32_t k = 5, m = 4;
        SymmModel model = block_model(c.blocks, k, m, 3);
        SymmResult r = run_detection(env, model);
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.code, c.code);
        EXPECT_EQ(r.ncc, k);
        EXPECT_EQ(r.nrc, m);
        expect_block_cells(r.col_cell, r.col_order, c.blocks, k);
        expect_block_cells(r.row_cell, r.row_order, c.blocks, m);
    }
}

TEST_F(SymmetryDetectTest, ShuffledBlocksAreRenumberedBySmallestMember) {
    // Two blocks of three columns with objectives 1, 2, 3: block 0 holds
    // columns 5, 0, 3 and block 1 holds 2, 4, 1, each in a row of its own
    // (row 1 for block 0).
    SymmModel m;
    // Both rows keep the default right-hand side and sense, so they can share a cell; the columns
    // are paired by objective.
    m.resize(6, 2);
    const int32_t cols[2][3] = {{5, 0, 3}, {2, 4, 1}};
    std::vector<std::tuple<int32_t, int32_t, double>> t;
    for (int32_t b = 0; b < 2; b++)
        for (int32_t j = 0; j < 3; j++) {
            m.obj[cols[b][j]] = 1.0 + j;
            t.emplace_back(1 - b, cols[b][j], 1.0 + j);
        }
    m.set_matrix(t);
    SymmResult r = run_detection(env, m);
    ASSERT_EQ(r.code, SYMMETRY_FOUND);
    // Column 0 has objective 2 and is paired with column 4, column 1 has 3 and is paired with
    // column 3, and column 2 has 1 and is paired with column 5. The ids follow the smallest
    // members 0, 1 and 2, not the objectives.
    EXPECT_EQ(r.col_cell, (std::vector<int32_t>{0, 1, 2, 1, 0, 2}));
    EXPECT_EQ(r.col_order, (std::vector<int32_t>{0, 4, 1, 3, 2, 5}));
    EXPECT_EQ(r.row_cell, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(r.row_order, (std::vector<int32_t>{0, 1}));
}

TEST_F(SymmetryDetectTest, GappedColumnStorageGivesTheSameCells) {
    SymmModel m = block_model(3, 4, 3, 4);
    SymmResult plain = run_detection(env, m);
    ASSERT_EQ(plain.code, SYMMETRY_FOUND);
    // The same columns stored with two unused slots before each column.
    std::vector<int64_t> beg(m.ncols);
    std::vector<int32_t> len(m.ncols), ind;
    std::vector<double> val;
    for (int32_t j = 0; j < m.ncols; j++) {
        // The unused slots hold an impossible row index and a coefficient found nowhere else, so
        // reading them would go wrong or change the cells.
        ind.insert(ind.end(), {-7, -7});
        val.insert(val.end(), {99.0, 99.0});
        // The start is taken after the padding and before the entries, so column 0 begins at
        // position 2. There is no closing entry: beg has only ncols values and len gives the end
        // of each column.
        beg[j] = static_cast<int64_t>(ind.size());
        len[j] = static_cast<int32_t>(m.beg[j + 1] - m.beg[j]);
        for (int64_t p = m.beg[j]; p < m.beg[j + 1]; p++) {
            ind.push_back(m.ind[p]);
            val.push_back(m.val[p]);
        }
    }
    SymmResult gapped =
        run_detection(env, m, SymmOptions(), len.data(), beg.data(), ind.data(), val.data());
    EXPECT_EQ(gapped.code, plain.code);
    EXPECT_EQ(gapped.col_cell, plain.col_cell);
    EXPECT_EQ(gapped.row_cell, plain.row_cell);
    EXPECT_EQ(gapped.row_order, plain.row_order);
}

// Each change makes block 1 differ from block 0, which leaves nothing
// symmetric in a two-block model.
TEST_F(SymmetryDetectTest, DifferencesBetweenBlocksBreakTheSymmetry) {
    struct Case {
        const char *name;
        // Lambdas without captures convert to plain function pointers, which keeps the table
        // simple. With k = 4 and m = 3, columns 4 to 7 and rows 3 to 5 belong to block 1, and each
        // change touches one of them.
        void (*change)(SymmModel *m);
    };
    const Case cases[] = {
        {"objective", [](SymmModel *m) { m->obj[4] += 1e-6; }},
        {"quadratic diagonal", [](SymmModel *m) { m->qdiag[5] = 1.0; }},
        {"lower bound", [](SymmModel *m) { m->lb[6] = -1.0; }},
        {"upper bound", [](SymmModel *m) { m->ub[4] = 5.0; }},
        {"right-hand side", [](SymmModel *m) { m->rhs[3] += 1e-6; }},
        {"sense", [](SymmModel *m) { m->sense[3] = '='; }},
        {"coefficient", [](SymmModel *m) { m->val[m->beg[5]] *= 2.0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SymmModel m = block_model(2, 4, 3, 5);
        // The zero diagonal is set for every case so that the quadratic change has an element to
        // write to and the base run already receives the array.
        m.qdiag.assign(m.ncols, 0.0);
        // The unchanged model has to be symmetric first; otherwise a later answer of no symmetry
        // would prove nothing about the change. Each case builds a fresh model, so changes do not
        // add up.
        SymmResult base = run_detection(env, m);
        ASSERT_EQ(base.code, SYMMETRY_FOUND);
        c.change(&m);
        SymmResult r = run_detection(env, m);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, SYMMETRY_NONE);
    }
}

TEST_F(SymmetryDetectTest, RemovedElementsGetCellsOfTheirOwn) {
    // Three blocks; removing an element of block 0 leaves blocks 1 and 2
    // interchangeable.
    const int32_t k = 4, m = 3;
    // The three rounds mark one element of block 0 through the column status, the column flags and
    // the row status in turn, and expect the same shape of result.
    for (int which = 0; which < 3; which++) {
        SCOPED_TRACE(which);
        SymmModel model = block_model(3, k, m, 6);
        if (which == 0) {
            model.col_status.assign(model.ncols, 0);
            model.col_status[1] = -1;
        } else if (which == 1) {
            model.col_flags.assign(model.ncols, 0);
            model.col_flags[1] = 4;
        } else {
            model.row_status.assign(model.nrows, 0);
            model.row_status[0] = -1;
        }
        SymmResult r = run_detection(env, model);
        ASSERT_EQ(r.code, SYMMETRY_FOUND);
        // Marking one element separates the whole of block 0, not just that element. This leaves 4
        // single cells and 4 pairs, 8 column cells for 12 columns, and 1.1 * 8 = 8.8 stays below
        // 12; with only two blocks nothing would remain to be found.
        for (int32_t j = 0; j < k; j++) {
            EXPECT_EQ(r.col_cell[k + j], r.col_cell[2 * k + j]);
            EXPECT_EQ(std::count(r.col_cell.begin(), r.col_cell.end(), r.col_cell[j]), 1);
        }
        for (int32_t i = 0; i < m; i++) {
            EXPECT_EQ(r.row_cell[m + i], r.row_cell[2 * m + i]);
            EXPECT_EQ(std::count(r.row_cell.begin(), r.row_cell.end(), r.row_cell[i]), 1);
        }
        expect_canonical(r.col_cell, r.col_order, r.ncc);
        expect_canonical(r.row_cell, r.row_order, r.nrc);
    }
}

TEST_F(SymmetryDetectTest, ApproximateModeRoundsNearlyEqualData) {
    // Block 1's right-hand sides and objective differ in the fifth digit.
    SymmModel m = block_model(2, 3, 2, 7);
    // Rows 0 and 1 belong to block 0 and rows 2 and 3 to block 1. Both rows of a block now share
    // one right-hand side, so the coefficients have to keep them apart.
    for (int32_t i = 0; i < 2; i++) m.rhs[i] = 3.0001, m.rhs[2 + i] = 3.0002;
    m.obj[3] += 1e-4;
    SymmOptions exact;
    EXPECT_EQ(run_detection(env, m, exact).code, SYMMETRY_NONE);
    SymmOptions approx;
    approx.approximate = 1;
    SymmResult r = run_detection(env, m, approx);
    EXPECT_EQ(r.code, SYMMETRY_FOUND);
    expect_block_cells(r.col_cell, r.col_order, 2, 3);
}

// Coefficients 0.5/1.5 in one block and 1/3 in the other differ only
// through their ratio, which the keys keep.
TEST_F(SymmetryDetectTest, ScaledCoefficientsAreToldApart) {
    SymmModel m;
    m.resize(4, 2);
    m.obj = {1, 2, 1, 2};
    // Row 1 is row 0 times two, so keys that were normalised row by row would make the two blocks
    // look the same. The second matrix uses equal coefficients and shows that nothing else
    // separates them.
    m.set_matrix({{0, 0, 0.5}, {0, 1, 1.5}, {1, 2, 1.0}, {1, 3, 3.0}});
    EXPECT_EQ(run_detection(env, m).code, SYMMETRY_NONE);
    m.set_matrix({{0, 0, 0.5}, {0, 1, 1.5}, {1, 2, 0.5}, {1, 3, 1.5}});
    EXPECT_EQ(run_detection(env, m).code, SYMMETRY_FOUND);
}

// Integer columns x0..x3 in rows r_i: x_i + y_i <= 1, linked by
// x0 + x1 + x2 + x3 <= 2; integer z0, z1 in independent rows
// s_i: z_i + w_i <= 3.
SymmModel linked_integer_model() {
    SymmModel m;
    // Columns 0 to 3 are x, 4 to 7 y, 8 and 9 z, 10 and 11 w; rows 0 to 3 are r, row 4 links the
    // x, and rows 5 and 6 are s. All objectives are zero, so the cells come from the matrix and
    // the right-hand sides.
    m.resize(12, 7);
    m.type.assign(12, 'C');
    std::vector<std::tuple<int32_t, int32_t, double>> t;
    for (int32_t i = 0; i < 4; i++) {
        m.type[i] = 'I';
        t.emplace_back(i, i, 1.0);      // x_i in r_i
        t.emplace_back(i, 4 + i, 1.0);  // y_i in r_i
        t.emplace_back(4, i, 1.0);      // x_i in the linking row
        m.rhs[i] = 1.0;
    }
    m.rhs[4] = 2.0;
    for (int32_t i = 0; i < 2; i++) {
        m.type[8 + i] = 'I';
        t.emplace_back(5 + i, 8 + i, 1.0);   // z_i in s_i
        t.emplace_back(5 + i, 10 + i, 1.0);  // w_i in s_i
        m.rhs[5 + i] = 3.0;
    }
    m.set_matrix(t);
    return m;
}

TEST_F(SymmetryDetectTest, IntegerColumnsSharingARowEndInDifferentCells) {
    SymmModel m = linked_integer_model();
    SymmOptions continuous;
    // The model does contain types, but this run withholds them, so the four x may share a cell
    // although they meet in row 4.
    SymmResult relaxed = run_detection(env, m, continuous);
    ASSERT_EQ(relaxed.code, SYMMETRY_FOUND);
    for (int32_t i = 1; i < 4; i++) EXPECT_EQ(relaxed.col_cell[i], relaxed.col_cell[0]);

    SymmOptions integer;
    integer.types = true;
    SymmResult r = run_detection(env, m, integer);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.code, SYMMETRY_FOUND);
    // Once the x are single, each r_i and then each y_i must be single too. With the pairs of z
    // and w this gives 10 column cells of 12 and 6 row cells of 7; 1.1 * 10 = 11 and 1.1 * 6 = 6.6
    // both stay just under the cut-off, so shrinking the model could turn the answer into no
    // symmetry.
    std::set<int32_t> x_cells(r.col_cell.begin(), r.col_cell.begin() + 4);
    EXPECT_EQ(x_cells.size(), 4u);
    // The independent blocks stay interchangeable.
    EXPECT_EQ(r.col_cell[8], r.col_cell[9]);
    EXPECT_EQ(r.col_cell[10], r.col_cell[11]);
    EXPECT_EQ(r.row_cell[5], r.row_cell[6]);
    expect_canonical(r.col_cell, r.col_order, r.ncc);
}

TEST_F(SymmetryDetectTest, IntegerColumnsConnectedThroughOtherCellsAreSplit) {
    // z0 and z1 in rows of their own, but both rows also hold the same
    // integer column v: swapping z0 and z1 is a symmetry of the relaxation
    // but the blocks are not independent.
    SymmModel m;
    m.resize(3, 2);
    m.type.assign(3, 'I');
    m.obj = {1.0, 1.0, 2.0};
    m.set_matrix({{0, 0, 1.0}, {1, 1, 1.0}, {0, 2, 1.0}, {1, 2, 1.0}});
    SymmOptions integer;
    integer.types = true;
    // Without types the cells are {z0, z1} and {v} over one row cell, and 1.1 * 2 = 2.2 is below 3
    // columns. Splitting z0 from z1 leaves three single columns, so the integer run below has
    // nothing to report.
    EXPECT_EQ(run_detection(env, m).code, SYMMETRY_FOUND);
    SymmResult r = run_detection(env, m, integer);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.code, SYMMETRY_NONE);
}

TEST_F(SymmetryDetectTest, IntegerBlocksWithContinuousPartsStayTogether) {
    // Four blocks of (integer x_b, continuous y_b, two rows); two of every
    // cell kind keep the integer certification satisfied.
    SymmModel m;
    m.resize(8, 8);
    m.type.assign(8, 'C');
    std::vector<std::tuple<int32_t, int32_t, double>> t;
    for (int32_t b = 0; b < 4; b++) {
        m.type[b] = 'I';
        m.obj[b] = 1.0;
        m.obj[4 + b] = -1.0;
        // Block b reads 2 x_b - y_b <= 1 in row 2b and x_b + 3 y_b <= 4 in row 2b + 1. No row
        // holds two integer columns and no column joins two blocks, so no cell has to be split.
        t.emplace_back(2 * b, b, 2.0);
        t.emplace_back(2 * b, 4 + b, -1.0);
        t.emplace_back(2 * b + 1, b, 1.0);
        t.emplace_back(2 * b + 1, 4 + b, 3.0);
        m.rhs[2 * b + 1] = 4.0;
    }
    m.set_matrix(t);
    SymmOptions integer;
    integer.types = true;
    SymmResult r = run_detection(env, m, integer);
    ASSERT_EQ(r.code, SYMMETRY_FOUND);
    EXPECT_EQ(r.col_cell, (std::vector<int32_t>{0, 0, 0, 0, 1, 1, 1, 1}));
    // The two rows of a block alternate, hence the alternating ids, while the columns are numbered
    // with all x before all y.
    EXPECT_EQ(r.row_cell, (std::vector<int32_t>{0, 1, 0, 1, 0, 1, 0, 1}));
}

// Blocks x_b + y_b1 + y_b2 <= 1 (x_b integer, y continuous) and `padding`
// continuous columns p_k <= 1 in rows of their own.
SymmModel shared_row_model(int32_t padding) {
    SymmModel m;
    m.resize(6 + padding, 2 + padding);
    m.type.assign(m.ncols, 'C');
    std::vector<std::tuple<int32_t, int32_t, double>> t;
    for (int32_t b = 0; b < 2; b++) {
        m.type[b] = 'I';
        m.obj[b] = 1.0;
        t.emplace_back(b, b, 1.0);
        // The y columns of block b are 2 + 2b and 3 + 2b. All four have objective 0 and the same
        // coefficient, so they start as one cell in which two members share a row.
        t.emplace_back(b, 2 + 2 * b, 1.0);
        t.emplace_back(b, 3 + 2 * b, 1.0);
    }
    for (int32_t k = 0; k < padding; k++) {
        t.emplace_back(2 + k, 6 + k, 1.0);
        m.obj[6 + k] = 2.0;
    }
    m.set_matrix(t);
    return m;
}

TEST_F(SymmetryDetectTest, RareIntegerColumnsGetCellsOfTheirOwn) {
    SymmOptions integer;
    integer.types = true;
    // Enough integer columns: the continuous cell is split into columns
    // that share no row, and the blocks stay interchangeable.
    SymmResult r = run_detection(env, shared_row_model(0), integer);
    // Two of six columns are integer. The expected cells are {0, 1} for x and two pairs for y,
    // each pair taking one column from either row.
    ASSERT_EQ(r.code, SYMMETRY_FOUND);
    EXPECT_EQ(r.col_cell[0], r.col_cell[1]);
    EXPECT_NE(r.col_cell[2], r.col_cell[3]);
    // Integer columns fewer than a twentieth: instead of splitting the
    // continuous cell, every integer column gets a cell of its own.
    r = run_detection(env, shared_row_model(40), integer);
    // Now 2 of 46 columns are integer, about 4.3 percent and below the twentieth. Single x columns
    // separate rows 0 and 1, so the y fall into {2, 3} and {4, 5}; with the padding cell this
    // makes 5 cells for 46 columns, enough for a strong reduction.
    ASSERT_EQ(r.code, SYMMETRY_STRONG);
    EXPECT_NE(r.col_cell[0], r.col_cell[1]);
    EXPECT_EQ(r.col_cell[2], r.col_cell[3]);
    EXPECT_EQ(r.col_cell[4], r.col_cell[5]);
    EXPECT_NE(r.col_cell[2], r.col_cell[4]);
}

TEST_F(SymmetryDetectTest, NearlyEqualCoefficientsAreAcceptedOnlyApproximately) {
    // Coefficients 1 -+ 0.9e-9 hash alike; every row sums to 2 over the
    // column cell, but the columns' sums differ by 1.8e-9.
    SymmModel m;
    m.resize(4, 2);
    const double a = 1.0 - 0.9e-9, b = 1.0 + 0.9e-9;
    m.set_matrix({{0, 0, a}, {0, 1, b}, {1, 2, a}, {1, 3, b}});
    EXPECT_EQ(run_detection(env, m).code, SYMMETRY_REJECTED);
    // The setting lives in the environment and not in the options, so it is changed for one call
    // and put back before the results are checked.
    const int32_t saved = env->pv.KEST_PAR_PRESYMMPASSES;
    env->pv.KEST_PAR_PRESYMMPASSES = 1;
    SymmResult r = run_detection(env, m);
    env->pv.KEST_PAR_PRESYMMPASSES = saved;
    // The row side holds in this partition, as both rows sum to a + b over the single column cell.
    // Only the column side is off, which is why the check on real models skips the columns for
    // this code.
    EXPECT_EQ(r.code, SYMMETRY_APPROXIMATE);
    EXPECT_EQ(r.col_cell, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(r.row_cell, (std::vector<int32_t>{0, 0}));
}

TEST_F(SymmetryDetectTest, ExactCheckComparesSumsBothWays) {
    // x0 and x2 meet the rows with keys +1 and -1, so all three columns
    // hash alike, x1 having no entries; but x0's real sum into the row
    // cell is 1.8e-9, which the empty column x1 does not match.
    SymmModel m;
    m.resize(3, 2);
    const double a = 1.0 + 0.9e-9, b = 1.0 - 0.9e-9;
    // Columns x0 and x2 each sum to a - b and agree with each other, as do the two rows. Since x1
    // touches no row cell, a comparison limited to the cells x1 touches would find no difference.
    m.set_matrix({{0, 0, a}, {1, 0, -b}, {0, 2, -b}, {1, 2, a}});
    SymmResult r = run_detection(env, m);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.code, SYMMETRY_REJECTED);
}

TEST_F(SymmetryDetectTest, RowsOfOppositeSenseAreRejectedByTheExactCheck) {
    // The start partition keeps '<' and '>' rows together; hashing cannot
    // tell them apart, the exact check does, also after the rehashes.
    SymmModel m = block_model(2, 3, 1, 13);
    // With one row in each block, row 1 is the whole row part of block 1. An '=' here would
    // already differ at the start and give no symmetry instead of a rejection.
    m.sense[1] = '>';
    SymmResult r = run_detection(env, m);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.code, SYMMETRY_REJECTED);
    EXPECT_EQ(r.ncc, 0);
}

TEST_F(SymmetryDetectTest, RepeatedCallsGiveTheSamePartition) {
    SymmModel m = block_model(6, 7, 5, 8);
    // Pairs of equal objectives make the partition depend on the
    // refinement, not only on the start.
    for (int32_t j = 0; j < m.ncols; j++) m.obj[j] = static_cast<double>((j % 7) / 2);
    SymmResult first = run_detection(env, m);
    // Without a partition the comparisons below would hold trivially between empty vectors.
    ASSERT_NE(first.col_cell.size(), 0u);
    for (int rep = 0; rep < 2; rep++) {
        SymmResult again = run_detection(env, m);
        EXPECT_EQ(again.code, first.code);
        EXPECT_EQ(again.col_cell, first.col_cell);
        EXPECT_EQ(again.col_order, first.col_order);
        EXPECT_EQ(again.row_cell, first.row_cell);
        EXPECT_EQ(again.row_order, first.row_order);
    }
}

TEST_F(SymmetryDetectTest, CountsOnlyWhenOnlyCountsAreAsked) {
    SymmModel m = block_model(2, 3, 2, 9);
    int32_t ncc = -1, nrc = -1, code = -5;
    // Called directly because run_detection always asks for the arrays. The null counter shows
    // that this argument is optional too.
    ASSERT_EQ(
        detect_symmetry(env, nullptr, m.ncols, m.nrows, m.beg.data(), nullptr, m.ind.data(),
                        m.val.data(), m.obj.data(), nullptr, m.lb.data(), m.ub.data(), m.rhs.data(),
                        m.sense.data(), nullptr, nullptr, nullptr, nullptr, 0, 1.1, 100, 0, 1e100,
                        &ncc, nullptr, nullptr, &nrc, nullptr, nullptr, &code, nullptr),
        0);
    EXPECT_EQ(code, SYMMETRY_FOUND);
    EXPECT_EQ(ncc, 3);
    EXPECT_EQ(nrc, 2);
}

TEST_F(SymmetryDetectTest, PassLimitBoundsTheRefinement) {
    // Equal objectives: only the refinement separates the columns of a
    // block, so without passes the start partition is checked and refused.
    SymmModel m = block_model(2, 3, 2, 14);
    // All six columns start in one cell, while block_model gives the two rows of a block the
    // right-hand sides 2 and 3, which already separates them.
    std::fill(m.obj.begin(), m.obj.end(), 1.0);
    WorkCounter wc{};
    work_counter_init(&wc, 0);
    SymmOptions o;
    o.counter = &wc;
    // Zero passes means no refinement at all, not an unlimited one.
    o.pass_limit = 0;
    EXPECT_EQ(run_detection(env, m, o).code, SYMMETRY_REJECTED);
    o.pass_limit = 5000;
    SymmResult r = run_detection(env, m, o);
    EXPECT_EQ(r.code, SYMMETRY_FOUND);
    expect_block_cells(r.col_cell, r.col_order, 2, 3);
    // The counter serves both runs, so this checks their combined work.
    EXPECT_GT(wc.work, 0.0);
}

TEST_F(SymmetryDetectTest, InterruptIsReportedByThePeriodicCheck) {
    SymmModel m = block_model(4, 6, 4, 10);
    volatile int32_t stop = 1;
    // The flag is already set when the run starts, so the first periodic check ends it. The
    // environment keeps a pointer to a local variable, which has to be cleared before this
    // function returns.
    env->stop.terminate_ptr = &stop;
    WorkCounter wc{};
    work_counter_init(&wc, 0);
    wc.rate = 1e8;  // every charge passes the check interval
    SymmOptions o;
    o.counter = &wc;
    SymmResult r = run_detection(env, m, o);
    env->stop.terminate_ptr = nullptr;
    EXPECT_EQ(r.rc, KSM_INTERRUPTED);
    EXPECT_EQ(r.code, SYMMETRY_NONE);
    EXPECT_EQ(r.ncc, 0);
}

TEST_F(SymmetryDetectTest, WorkLimitEndsTheRefinementWithoutError) {
    SymmModel m = block_model(3, 8, 6, 11);
    SymmOptions o;
    // Reaching this limit is an ordinary end with return code 0, unlike the interrupt, which is
    // reported as an error code.
    o.work_limit = 1.0;
    SymmResult r = run_detection(env, m, o);
    EXPECT_EQ(r.rc, 0);
    // Cut short, the partition may be rejected, but an accepted one is
    // exact like any other.
    if (r.code == SYMMETRY_FOUND) expect_block_cells(r.col_cell, r.col_order, 3, 8);
}

TEST(SymmetryDetectMemory, EveryFailedAllocationLeavesNothingBehind) {
    FailingHeap heap;
    Env *env = failing_heap_env(&heap, "LogToConsole");
    ASSERT_NE(env, nullptr);
    // The integer columns that share the linking row take the run through the integer
    // certification, so allocations made there are part of the test as well.
    SymmModel m = linked_integer_model();
    SymmOptions o;
    o.types = true;
    int successes = 0;
    // Each round allows one more allocation before the failure, and the first run to succeed ends
    // the loop. If the detection ever needs 400 or more allocations, successes stays 0 and the
    // bound has to grow.
    for (long k = 0; k < 400 && successes == 0; k++) {
        heap.countdown = k;
        SymmResult r = run_detection(env, m, o);
        // Failures are switched off before anything is checked, so only the run itself is
        // affected.
        heap.countdown = -1;
        ASSERT_TRUE(r.rc == 0 || r.rc == ERR_OUT_OF_MEMORY) << "allocation " << k;
        if (r.rc == 0) {
            successes++;
            EXPECT_EQ(r.code, SYMMETRY_FOUND);
        } else {
            // A failed run must report no symmetry and zero counts; run_detection has already
            // checked that the cell arrays came back null.
            EXPECT_EQ(r.code, SYMMETRY_NONE);
            EXPECT_EQ(r.ncc, 0);
            EXPECT_EQ(r.nrc, 0);
        }
    }
    EXPECT_EQ(successes, 1);
    KSMfreeenv(env);
}

// ---- A generated model against a brute-force refinement -------------------

// The coarsest equitable partition refining (objective, bounds) for the
// columns and (equality, rhs) for the rows, by plain colour refinement on
// exact coefficient sums (the coefficients are multiples of 0.5).
void brute_force_partition(const SymmModel &m, std::vector<int32_t> *col,
                           std::vector<int32_t> *row) {
    // The model stores columns only, so the row lists needed for the row sums are built once here.
    std::vector<std::vector<std::pair<int32_t, double>>> rows(m.nrows);
    for (int32_t j = 0; j < m.ncols; j++)
        for (int64_t p = m.beg[j]; p < m.beg[j + 1]; p++) rows[m.ind[p]].push_back({j, m.val[p]});
    // Gives equal keys equal labels, numbered 0, 1, ... in the sorted order of the keys, and
    // returns how many there are. Keys are compared exactly, without a tolerance, so the
    // coefficient sums have to be exact. The keys[0] inside decltype is not evaluated, so an empty
    // list is allowed.
    auto relabel = [](const auto &keys, std::vector<int32_t> *out) {
        std::map<std::decay_t<decltype(keys[0])>, int32_t> ids;
        for (const auto &k : keys) ids.emplace(k, 0);
        int32_t next = 0;
        for (auto &e : ids) e.second = next++;
        out->resize(keys.size());
        for (size_t i = 0; i < keys.size(); i++) (*out)[i] = ids[keys[i]];
        return next;
    };
    std::vector<std::vector<double>> ck(m.ncols), rk(m.nrows);
    // Only these attributes enter the comparison; a model that uses a quadratic diagonal,
    // statuses, flags or types cannot be checked against this partition. Senses other than '='
    // count as equal.
    for (int32_t j = 0; j < m.ncols; j++) ck[j] = {m.obj[j], m.lb[j], m.ub[j]};
    for (int32_t i = 0; i < m.nrows; i++) rk[i] = {m.sense[i] == '=' ? 0.0 : 1.0, m.rhs[i]};
    int32_t nc = relabel(ck, col), nr = relabel(rk, row);
    for (;;) {
        std::vector<std::vector<double>> nck(m.ncols), nrk(m.nrows);
        for (int32_t j = 0; j < m.ncols; j++) {
            std::vector<double> sum(nr, 0.0);
            for (int64_t p = m.beg[j]; p < m.beg[j + 1]; p++) sum[(*row)[m.ind[p]]] += m.val[p];
            // The old label leads the new key, so a round can split cells but not merge them. The
            // counts never fall and cannot exceed the number of columns and rows, so the loop
            // ends.
            nck[j] = {static_cast<double>((*col)[j])};
            nck[j].insert(nck[j].end(), sum.begin(), sum.end());
        }
        for (int32_t i = 0; i < m.nrows; i++) {
            std::vector<double> sum(nc, 0.0);
            for (const auto &[j, v] : rows[i]) sum[(*col)[j]] += v;
            nrk[i] = {static_cast<double>((*row)[i])};
            nrk[i].insert(nrk[i].end(), sum.begin(), sum.end());
        }
        // Both sets of keys are built from the labels of the previous round before either side is
        // relabelled; overwriting the column labels earlier would mix two rounds in the row sums.
        int32_t nc2 = relabel(nck, col), nr2 = relabel(nrk, row);
        // As cells only split, unchanged counts on both sides mean unchanged partitions, and
        // comparing the counts is enough.
        if (nc2 == nc && nr2 == nr) break;
        nc = nc2;
        nr = nr2;
    }
}

// Whether two labellings describe the same partition.
bool same_partition(const std::vector<int32_t> &a, const std::vector<int32_t> &b) {
    // Both maps are needed, because labels must correspond one to one. For {0, 0, 1} against {5,
    // 5, 5} the map from a to b finds no conflict, but in the other direction 5 already stands for
    // 0 when it meets 1.
    if (a.size() != b.size()) return false;
    std::map<int32_t, int32_t> ab, ba;
    for (size_t i = 0; i < a.size(); i++) {
        if (ab.emplace(a[i], b[i]).first->second != b[i]) return false;
        if (ba.emplace(b[i], a[i]).first->second != a[i]) return false;
    }
    return true;
}

TEST_F(SymmetryDetectTest, GeneratedBlockModelMatchesBruteForceRefinement) {
    // 50 copies of a random 20 x 30 block whose objectives take three
    // values, so that the cells also merge columns of one block.
    const int32_t blocks = 50, k = 30, m = 20;
    SymmModel model = block_model(blocks, k, m, 12);
    for (int32_t b = 0; b < blocks; b++)
        for (int32_t j = 0; j < k; j++) model.obj[b * k + j] = static_cast<double>(j % 3);
    // Corresponding columns of the copies cannot be told apart, so there are at most 30 cells for
    // 1500 columns, far below the cut-off.
    SymmResult r = run_detection(env, model);
    ASSERT_EQ(r.rc, 0);
    ASSERT_TRUE(r.code == SYMMETRY_FOUND || r.code == SYMMETRY_STRONG) << r.code;
    std::vector<int32_t> col, row;
    brute_force_partition(model, &col, &row);
    EXPECT_TRUE(same_partition(r.col_cell, col));
    EXPECT_TRUE(same_partition(r.row_cell, row));
    expect_canonical(r.col_cell, r.col_order, r.ncc);
    expect_canonical(r.row_cell, r.row_order, r.nrc);
    // Compares each block with block 0, which shows that no copy was separated from the others
    // even where columns within a block are merged.
    for (int32_t b = 1; b < blocks; b++)
        for (int32_t j = 0; j < k; j++) EXPECT_EQ(r.col_cell[b * k + j], r.col_cell[j]);
}

}  // namespace

// Random models of shuffled identical blocks with few distinct
// coefficients and objectives: whenever the brute-force partition passes
// the cut-offs, the detection finds exactly that partition.
TEST_F(SymmetryDetectTest, ShuffledRandomBlocksMatchBruteForceRefinement) {
    int compared = 0;
    for (uint32_t seed = 100; seed < 140; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 gen(seed);
        // All random choices of a model come from one generator, so adding or reordering draws
        // changes every model that follows from the same seed.
        auto pick = [&gen](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
        const int32_t blocks = pick(2, 6), k = pick(2, 8), m = pick(1, 6);
        std::vector<std::tuple<int32_t, int32_t, double>> block;
        for (int32_t i = 0; i < m; i++)
            for (int32_t j = 0; j < k; j++)
                if (pick(0, 2) == 0) block.emplace_back(i, j, pick(0, 1) ? 1.0 : -2.5);
        std::vector<double> obj(k), rhs(m);
        std::vector<char> sense(m);
        for (auto &c : obj) c = pick(0, 1);
        for (int32_t i = 0; i < m; i++) {
            rhs[i] = pick(1, 2);
            sense[i] = pick(0, 3) == 0 ? '=' : '<';
        }
        std::vector<int32_t> cperm(blocks * k), rperm(blocks * m);
        for (size_t p = 0; p < cperm.size(); p++) cperm[p] = static_cast<int32_t>(p);
        for (size_t p = 0; p < rperm.size(); p++) rperm[p] = static_cast<int32_t>(p);
        // cperm[b * k + j] is the final index of column j of block b. The matrix, objectives,
        // right-hand sides and senses below must all go through the same permutations, or the
        // blocks would no longer be copies of each other.
        std::shuffle(cperm.begin(), cperm.end(), gen);
        std::shuffle(rperm.begin(), rperm.end(), gen);
        SymmModel model;
        model.resize(blocks * k, blocks * m);
        std::vector<std::tuple<int32_t, int32_t, double>> t;
        for (int32_t b = 0; b < blocks; b++) {
            for (const auto &[i, j, v] : block) t.emplace_back(rperm[b * m + i], cperm[b * k + j], v);
            for (int32_t j = 0; j < k; j++) model.obj[cperm[b * k + j]] = obj[j];
            for (int32_t i = 0; i < m; i++) {
                model.rhs[rperm[b * m + i]] = rhs[i];
                model.sense[rperm[b * m + i]] = sense[i];
            }
        }
        model.set_matrix(t);
        SymmResult r = run_detection(env, model);
        ASSERT_EQ(r.rc, 0);
        std::vector<int32_t> col, row;
        brute_force_partition(model, &col, &row);
        // Labels run from 0 without gaps, so the largest one plus 1 is the number of cells.
        int32_t ncc = *std::max_element(col.begin(), col.end()) + 1;
        int32_t nrc = *std::max_element(row.begin(), row.end()) + 1;
        // Repeats the cut-off with the default factor of SymmOptions; the two have to change
        // together. For example, 4 column cells of 8 columns give 4.4, which is below 8 and lets
        // the comparison go on.
        bool cut = 1.1 * ncc >= model.ncols || 1.1 * nrc >= model.nrows;
        if (cut || t.empty()) {
            EXPECT_EQ(r.code, SYMMETRY_NONE);
            continue;
        }
        compared++;
        ASSERT_TRUE(r.code == SYMMETRY_FOUND || r.code == SYMMETRY_STRONG) << r.code;
        EXPECT_TRUE(same_partition(r.col_cell, col));
        EXPECT_TRUE(same_partition(r.row_cell, row));
        EXPECT_EQ(r.ncc, ncc);
        EXPECT_EQ(r.nrc, nrc);
    }
    // At least half of the 40 seeds must reach the comparison, so the test cannot pass by skipping
    // its models.
    EXPECT_GE(compared, 20);
}

// Random shuffled blocks with integer columns and sometimes a row linking
// the blocks: an accepted partition is equitable, and no two columns of an
// integer cell share a row.
TEST_F(SymmetryDetectTest, IntegerCellsOfRandomBlocksShareNoRow) {
    int accepted = 0;
    for (uint32_t seed = 200; seed < 260; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 gen(seed);
        auto pick = [&gen](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
        const int32_t blocks = pick(2, 6), k = pick(2, 7), m = pick(1, 5);
        const bool linked = pick(0, 1) == 1;
        std::vector<std::tuple<int32_t, int32_t, double>> block;
        for (int32_t i = 0; i < m; i++)
            for (int32_t j = 0; j < k; j++)
                if (pick(0, 2) == 0) block.emplace_back(i, j, pick(0, 1) ? 1.0 : 2.0);
        std::vector<char> type(k);
        for (auto &c : type) c = pick(0, 1) ? 'I' : 'C';
        SymmModel model;
        // The linking row, if present, comes after all block rows and has index blocks * m.
        model.resize(blocks * k, blocks * m + (linked ? 1 : 0));
        model.type.assign(model.ncols, 'C');
        std::vector<std::tuple<int32_t, int32_t, double>> t;
        for (int32_t b = 0; b < blocks; b++) {
            for (const auto &[i, j, v] : block) t.emplace_back(b * m + i, b * k + j, v);
            for (int32_t j = 0; j < k; j++) model.type[b * k + j] = type[j];
            // Only the first column of each block enters the linking row. If it is integer, its
            // copies share that row and may not end in one cell.
            if (linked) t.emplace_back(blocks * m, b * k, 1.0);
        }
        model.set_matrix(t);
        SymmOptions o;
        o.types = true;
        SymmResult r = run_detection(env, model, o);
        ASSERT_EQ(r.rc, 0);
        // No partition is a valid outcome for a random model; the final count ensures that enough
        // of them are accepted.
        if (r.col_cell.empty()) continue;
        accepted++;
        std::vector<std::vector<std::pair<int32_t, double>>> cols(model.ncols), rows(model.nrows);
        for (int32_t j = 0; j < model.ncols; j++)
            for (int64_t p = model.beg[j]; p < model.beg[j + 1]; p++) {
                cols[j].push_back({model.ind[p], model.val[p]});
                rows[model.ind[p]].push_back({j, model.val[p]});
            }
        // The characters become numbers so that the sense can be checked like any other attribute;
        // different senses are at least 1 apart, far more than the tolerance.
        std::vector<double> sense_code(model.sense.begin(), model.sense.end());
        EXPECT_TRUE(real_side_equitable(model.nrows, rows, r.row_cell, r.col_cell,
                                        {model.rhs, sense_code}));
        EXPECT_TRUE(real_side_equitable(model.ncols, cols, r.col_cell, r.row_cell,
                                        {model.obj, model.lb, model.ub}));
        for (int32_t i = 0; i < model.nrows; i++) {
            std::set<int32_t> int_cells;
            for (const auto &[j, v] : rows[i]) {
                if (model.type[j] == 'C') continue;
                // insert reports false if the cell is already in the set, that is, if an earlier
                // integer column of this row belongs to the same cell.
                EXPECT_TRUE(int_cells.insert(r.col_cell[j]).second) << "row " << i;
            }
        }
    }
    EXPECT_GE(accepted, 10);
}

// ---- Real models -------------------------------------------------------------


TEST_F(SymmetryDetectTest, AcceptedPartitionsOfRealModelsAreEquitable) {
    const std::string root = test_data_folder().string();
    const char *files[] = {"netlib/sc205",   "netlib/scagr7", "netlib/ship04l", "netlib/sctap1",
                           "miplib/stein27", "miplib/p0201",  "miplib/enigma",  "miplib/misc03"};
    // All files are looked for before any is read, so an incomplete data folder skips the whole
    // test instead of leaving it half done.
    for (const char *file : files)
        if (!std::filesystem::exists(root + "/" + file + ".mps.gz"))
            GTEST_SKIP() << "no model file " << root << "/" << file << ".mps.gz";
    int accepted = 0;
    for (const char *file : files) {
        SCOPED_TRACE(file);
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, (root + "/" + file + ".mps.gz").c_str(), &model), 0);
        int n = 0, m = 0, nz = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumNZs", &nz), 0);
        SymmModel sm;
        sm.resize(n, m);
        // The extra entry in the index and value arrays keeps them from being empty for a model
        // without coefficients; only the first got entries are copied.
        std::vector<int> vbeg(n + 1), vind(nz + 1);
        std::vector<double> vval(nz + 1);
        int got = 0;
        ASSERT_EQ(KSMgetvars(model, &got, vbeg.data(), vind.data(), vval.data(), 0, n), 0);
        // The starts are completed with the total number of entries, which closes the last column
        // as the model layout requires.
        vbeg[n] = got;
        sm.beg.assign(vbeg.begin(), vbeg.end());
        sm.ind.assign(vind.begin(), vind.begin() + got);
        sm.val.assign(vval.begin(), vval.begin() + got);
        sm.type.assign(n, 'C');
        ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, sm.obj.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "LB", 0, n, sm.lb.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "UB", 0, n, sm.ub.data()), 0);
        ASSERT_EQ(KSMgetcharattrarray(model, "VType", 0, n, sm.type.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, sm.rhs.data()), 0);
        ASSERT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sm.sense.data()), 0);
        // Everything needed has been copied into sm by now, so the detection runs on data
        // independent of the model object.
        KSMfreemodel(model);

        std::vector<std::vector<std::pair<int32_t, double>>> cols(n), rows(m);
        for (int32_t j = 0; j < n; j++)
            for (int64_t p = sm.beg[j]; p < sm.beg[j + 1]; p++) {
                cols[j].push_back({sm.ind[p], sm.val[p]});
                rows[sm.ind[p]].push_back({j, sm.val[p]});
            }
        std::vector<double> sense_code(m);
        for (int32_t i = 0; i < m; i++) sense_code[i] = sm.sense[i];
        for (bool types : {false, true}) {
            SymmOptions o;
            o.types = types;
            // A factor closer to 1 accepts smaller reductions than the default. With 200 columns,
            // up to 198 cells pass (1.01 * 198 = 199.98), while 1.1 would stop at 181.
            o.factor = 1.01;
            SymmResult r = run_detection(env, sm, o);
            ASSERT_EQ(r.rc, 0);
            if (r.col_cell.empty()) continue;
            accepted++;
            expect_canonical(r.col_cell, r.col_order, r.ncc);
            expect_canonical(r.row_cell, r.row_order, r.nrc);
            EXPECT_TRUE(
                real_side_equitable(m, rows, r.row_cell, r.col_cell, {sm.rhs, sense_code}));
            // An approximate partition is accepted although its column sums may differ by more
            // than the tolerance, so only its rows are checked.
            if (r.code != SYMMETRY_APPROXIMATE) {
                EXPECT_TRUE(
                    real_side_equitable(n, cols, r.col_cell, r.row_cell, {sm.obj, sm.lb, sm.ub}));
            }
        }
    }
    EXPECT_GE(accepted, 3);
}
