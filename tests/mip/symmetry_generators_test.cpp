// The generators of the MIP symmetry detection on a small symmetric
// model: verification accepts the model's automorphisms and rejects the
// permutations that change it, every stored generator maps the model onto
// itself (checked by permuting the model data), the cycle-length split and
// the support reduction keep the group, and the re-check of the search's
// stored generators keeps exactly the ones that still hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "counted_env.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/symmetry_generators.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "root_fixture.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// x0..x3 binary in two pairs {x0, x1} (row 0) and {x2, x3} (row 1), both
// pairs in row 2; x4, x5, x6 a triangle of rows 3, 4, 5; x7 continuous in
// row 2 with another coefficient.
MipBuilder symmetric_model() {
    // The rotation 4 -> 5 -> 6 -> 4 turns row 3 {4, 5} into {5, 6}, row 4 into {6, 4} and row 5
    // into {4, 5}, so it holds together with the row cycle 3 -> 4 -> 5 -> 3. Swapping the pairs
    // exchanges rows 0 and 1 and leaves row 2 in place.
    std::vector<FixtureRow> rows = {
        {{0, 1}, {1, 1}, '<', 1.0},          {{2, 3}, {1, 1}, '<', 1.0},
        {{0, 1, 2, 3, 7}, {1, 1, 1, 1, 2}, '>', 1.0},
        {{4, 5}, {1, 1}, '<', 1.0},          {{5, 6}, {1, 1}, '<', 1.0},
        {{6, 4}, {1, 1}, '<', 1.0}};
    // x7 has the same bounds and objective as the binaries, so just its type and its coefficient 2
    // in row 2 keep it out of their orbit.
    return model_with({'B', 'B', 'B', 'B', 'B', 'B', 'B', 'C'}, std::vector<double>(8, 1.0),
                      rows, std::vector<double>(8, 0.0), std::vector<double>(8, -1.0));
}

// The working state of a detection over a model of n columns and m rows.
struct Work {
    // perm, gs and orbits hold raw pointers into these vectors. The vectors must therefore keep
    // their size after construction, and a copied Work would still point into the one it was
    // copied from.
    std::vector<int32_t> col_perm, row_perm, col_flags, row_flags, cols, rows;
    std::vector<int32_t> copy, cycle_start, cycle_length, lengths, label, cell_first, cell_order;
    std::vector<double> scratch;
    SymmPermutation perm;
    SymmGeneratorScratch gs;
    SymmOrbitState orbits;

    // Starts from the identity with no flag set, each column under its own label and the scratch
    // at zero. The scratch has max(n, m) places, so it can be indexed by a column or by a row.
    Work(int32_t n, int32_t m)
        : col_perm(n), row_perm(m), col_flags(n, 0), row_flags(m, 0), cols(n), rows(m), copy(n),
          cycle_start(n), cycle_length(n), lengths(n), label(n), cell_first(n, 0),
          cell_order(n), scratch(std::max(n, m), 0.0) {
        for (int32_t j = 0; j < n; j++) col_perm[j] = label[j] = cell_order[j] = j;
        for (int32_t i = 0; i < m; i++) row_perm[i] = i;
        perm.col_perm = col_perm.data();
        perm.row_perm = row_perm.data();
        perm.col_flags = col_flags.data();
        perm.row_flags = row_flags.data();
        perm.cols = cols.data();
        perm.rows = rows.data();
        gs = {copy.data(), cycle_start.data(), cycle_length.data(), lengths.data()};
        orbits = {label.data(), cell_first.data(), cell_order.data()};
    }
    // Loads cycles of columns and of rows into the permutation.
    void load(const std::vector<std::vector<int32_t>> &col_cycles,
              const std::vector<std::vector<int32_t>> &row_cycles = {}) {
        // Each entry maps to its successor and the last one wraps to the first: {4, 5, 6} gives 4
        // -> 5, 5 -> 6, 6 -> 4. A column may stand in one cycle at most between two resets, since
        // the touched list has room for n entries and a second cycle would overwrite the first
        // image.
        for (const auto &c : col_cycles)
            for (size_t k = 0; k < c.size(); k++) {
                col_perm[c[k]] = c[(k + 1) % c.size()];
                col_flags[c[k]] |= SYMM_TOUCHED;
                cols[perm.col_count++] = c[k];
            }
        for (const auto &c : row_cycles)
            for (size_t k = 0; k < c.size(); k++) {
                row_perm[c[k]] = c[(k + 1) % c.size()];
                row_flags[c[k]] |= SYMM_TOUCHED;
                rows[perm.row_count++] = c[k];
            }
    }
    // Walks the touched lists instead of the whole arrays, so it restores the identity as long as
    // each moved column and row is listed. The orbit labels are left alone; a test that records
    // several permutations with one Work lets its orbits grow across resets.
    void reset() {
        for (int32_t i = 0; i < perm.col_count; i++) {
            col_perm[cols[i]] = cols[i];
            col_flags[cols[i]] = 0;
        }
        for (int32_t i = 0; i < perm.row_count; i++) {
            row_perm[rows[i]] = rows[i];
            row_flags[rows[i]] = 0;
        }
        perm.col_count = perm.row_count = 0;
    }
};

// The column and row images a generator stands for.
std::pair<std::map<int32_t, int32_t>, std::map<int32_t, int32_t>> images(
    const SymmGenerator *g) {
    std::map<int32_t, int32_t> cols, rows;
    // A generator of kind 1 stores one entry per swapped pair of columns, so the way back is added
    // here. Rows are stored with an entry for each moved row, also in a swap, and need no such
    // step.
    for (int32_t i = 0; i < g->n; i++) {
        cols[g->col_from[i]] = g->col_to[i];
        if (g->kind == 1) cols[g->col_to[i]] = g->col_from[i];
    }
    for (int32_t i = 0; i < g->m; i++) rows[g->row_from[i]] = g->row_to[i];
    return {cols, rows};
}

// Permutes the model data by the generator and compares: the matrix, the
// column attributes and the rows are mapped onto themselves.  Rows the
// generator does not list are taken as fixed, so for a generator kept
// without rows the row images are found from the columns' rows.
bool maps_model_onto_itself(const ModelData *d, const SymmGenerator *g) {
    auto maps = images(g);
    auto &cols = maps.first;
    auto &rows = maps.second;
    // A column the generator does not list is fixed and is its own image.
    const auto col = [&](int32_t j) { return cols.count(j) ? cols[j] : j; };
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    // The matrix is kept twice: by (row, column) for the final entry-by-entry check, and row by
    // row for finding the image of a row that the generator leaves out.
    std::map<std::pair<int32_t, int32_t>, double> entries;
    std::vector<std::map<int32_t, double>> row_of(m);
    for (int32_t j = 0; j < n; j++)
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
             k++) {
            entries[{d->matrix.row_ind[k], j}] = d->matrix.coef[k];
            row_of[d->matrix.row_ind[k]][j] = d->matrix.coef[k];
        }
    std::vector<int32_t> row_image(m);
    for (int32_t i = 0; i < m; i++) {
        if (rows.count(i)) {
            row_image[i] = rows[i];
            continue;
        }
        // The row whose entries are this row's, moved by the columns.
        std::map<int32_t, double> moved;
        // For (0 2)(1 3) stored without rows, row 0 = {x0: 1, x1: 1} moves to {x2: 1, x3: 1},
        // which is row 1, so the image of row 0 is 1. If several rows match, the last one is
        // taken; they agree in entries, sense and right-hand side, so the choice does not change
        // the result.
        for (auto [j, v] : row_of[i]) moved[col(j)] = v;
        row_image[i] = -1;
        for (int32_t t = 0; t < m; t++)
            if (row_of[t] == moved && d->lin.sense[t] == d->lin.sense[i] &&
                d->lin.rhs[t] == d->lin.rhs[i])
                row_image[i] = t;
        // No row equals the moved one, so the columns alone already change the model.
        if (row_image[i] < 0) return false;
    }
    for (int32_t j = 0; j < n; j++) {
        const int32_t y = col(j);
        if (d->lin.vtype[j] != d->lin.vtype[y] || d->lin.obj[j] != d->lin.obj[y] ||
            d->lin.lb[j] != d->lin.lb[y] || d->lin.ub[j] != d->lin.ub[y])
            return false;
    }
    // Needed for rows the generator lists itself; images found by the search above were already
    // matched on sense and right-hand side.
    for (int32_t i = 0; i < m; i++)
        if (d->lin.sense[i] != d->lin.sense[row_image[i]] ||
            d->lin.rhs[i] != d->lin.rhs[row_image[i]])
            return false;
    // Looking up the image of each entry is enough in one direction: a one-to-one map that sends a
    // finite set of entries into itself also reaches every entry of it. Values are compared
    // exactly, which suits models whose symmetric coefficients are the same literal.
    for (auto [key, v] : entries) {
        auto it = entries.find({row_image[key.first], col(key.second)});
        if (it == entries.end() || it->second != v) return false;
    }
    return true;
}

class SymmetryGenerators : public QuietEnvTest {
  protected:
    SymmetryGenerators() : QuietEnvTest(1) {}

    // Verification data over the search's model with its own bounds.
    SymmVerifyData verify_data(ModelData *d, std::vector<int32_t> &row_length, Work &w) {
        // The returned data borrows row_length, the scratch and the model's bounds, so the caller
        // keeps them alive and unchanged in size while it is used. The row lengths come from
        // row_beg and row_end, hence the callers run build_row_matrix first.
        row_length.resize(d->num_constrs);
        for (int32_t i = 0; i < d->num_constrs; i++)
            row_length[i] = static_cast<int32_t>(d->matrix.row_end[i] - d->matrix.row_beg[i]);
        return {d, row_length.data(), d->lin.lb, d->lin.ub, w.scratch.data()};
    }
};

// symmetry_list_free gets just the head, so the tail is cleared here; otherwise it would still
// point at a freed generator when the list is used again.
void free_list(Env *env, SymmGeneratorList *list) {
    symmetry_list_free(env, &list->head);
    list->tail = nullptr;
}

// Checks the kind and the counts for permutations given with and without their row moves. Kind 0
// means rejected, 1 a permutation made of swaps and 2 one with a longer cycle.
TEST_F(SymmetryGenerators, VerificationAcceptsAutomorphismsAndRejectsOthers) {
    RootSearch rs(env, symmetric_model());
    ASSERT_NE(rs.search(), nullptr);
    Model *model = rs.search()->header.model;
    ASSERT_EQ(build_row_matrix(model), 0);
    ModelData *d = model->data;
    Work w(d->num_vars, d->num_constrs);
    std::vector<int32_t> row_length;
    const SymmVerifyData data = verify_data(d, row_length, w);
    struct Case {
        const char *name;
        std::vector<std::vector<int32_t>> cols, rows;
        // For kind 1 moved counts the swapped pairs, for kind 2 the moved columns: (0 2)(1 3)
        // gives 2 and the triangle 3. moved_rows counts rows in both kinds, so the swap of rows 0
        // and 1 gives 2.
        int32_t kind, moved, moved_rows;
    };
    // The rejected cases fail for different reasons. With (0 2)(1 3) and no rows listed, row 0
    // would have to stay in place although its columns move to those of row 1. (0 2) alone turns
    // row 0 into {1, 2}, which no row has. (3 7) mixes types. In the last case row 3 becomes {5,
    // 6}, which is row 4, but is sent to row 5.
    const Case cases[] = {
        {"swap in a pair", {{0, 1}}, {}, 1, 1, 0},
        {"swap the pairs with their rows", {{0, 2}, {1, 3}}, {{0, 1}}, 1, 2, 2},
        {"rotate the triangle", {{4, 5, 6}}, {{3, 4, 5}}, 2, 3, 3},
        {"pairs without their rows", {{0, 2}, {1, 3}}, {}, 0, 0, 0},
        {"one column of each pair", {{0, 2}}, {}, 0, 0, 0},
        {"binary onto continuous", {{3, 7}}, {}, 0, 0, 0},
        {"triangle rows the wrong way", {{4, 5, 6}}, {{3, 5, 4}}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.load(c.cols, c.rows);
        int32_t moved = -1, moved_rows = -1, kind = -1;
        symm_verify_permutation(data, w.perm, &moved, &moved_rows, &kind, nullptr);
        EXPECT_EQ(kind, c.kind);
        if (c.kind != 0) {
            EXPECT_EQ(moved, c.moved);
            EXPECT_EQ(moved_rows, c.moved_rows);
        }
        // Checked after rejections as well as acceptances: the same scratch serves the next case,
        // and an early exit that left values behind would distort its sums.
        for (double v : w.scratch) ASSERT_EQ(v, 0.0) << "scratch left dirty";
        w.reset();
    }
}

// Swaps x0 and x1 in a model where one attribute of x1 differs by a chosen amount, to fix which
// differences still count as equal.
TEST_F(SymmetryGenerators, VerificationTolerances) {
    struct Case {
        const char *name;
        double obj1, coef1, ub1;
        char type1;
        bool symmetric;
    };
    // Each case changes one attribute from the first. An objective gap of 1e-10 lies inside 1e-9
    // and one of 1e-8 outside; a coefficient gap of 5e-7 lies inside 1e-6 and one of 1e-5 outside.
    const Case cases[] = {
        {"equal", -1.0, 1.0, 1.0, 'I', true},
        {"objective within 1e-9", -1.0 + 1e-10, 1.0, 1.0, 'I', true},
        {"objective beyond 1e-9", -1.0 + 1e-8, 1.0, 1.0, 'I', false},
        {"coefficient within 1e-6", -1.0, 1.0 + 5e-7, 1.0, 'I', true},
        {"coefficient beyond 1e-6", -1.0, 1.0 + 1e-5, 1.0, 'I', false},
        {"upper bound", -1.0, 1.0, 2.0, 'I', false},
        {"type", -1.0, 1.0, 1.0, 'C', false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // x2 has its own coefficient 3 and objective 5, so it takes no part in the symmetry. The
        // case's data goes into the model, so each case builds a search of its own.
        RootSearch rs(env, model_with({'I', c.type1, 'I'}, {1.0, c.ub1, 1.0},
                                      {{{0, 1, 2}, {1.0, c.coef1, 3.0}, '<', 2.0},
                                       {{0, 1}, {2.0, 2.0}, '<', 3.0}},
                                      {0.0, 0.0, 0.0}, {-1.0, c.obj1, 5.0}));
        ASSERT_NE(rs.search(), nullptr);
        Model *model = rs.search()->header.model;
        ASSERT_EQ(build_row_matrix(model), 0);
        Work w(3, 2);
        std::vector<int32_t> row_length;
        const SymmVerifyData data = verify_data(model->data, row_length, w);
        // No row cycle is given because both rows contain x0 and x1 and so map onto themselves.
        w.load({{0, 1}});
        int32_t moved = 0, moved_rows = 0, kind = -1;
        symm_verify_permutation(data, w.perm, &moved, &moved_rows, &kind, nullptr);
        EXPECT_EQ(kind != 0, c.symmetric);
        for (double v : w.scratch) ASSERT_EQ(v, 0.0) << "scratch left dirty";
    }
}

// Records three known automorphisms through one sink, then checks both lists against the model
// data and the orbits that the recordings have merged.
TEST_F(SymmetryGenerators, StoredGeneratorsMapTheModelOntoItself) {
    RootSearch rs(env, symmetric_model());
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    Env *senv = rs.search_env();
    ModelData *d = search->header.model->data;
    Work w(d->num_vars, d->num_constrs);
    SymmGeneratorList main, second;
    const std::vector<std::vector<std::vector<int32_t>>> found_cols = {
        {{0, 1}}, {{0, 2}, {1, 3}}, {{4, 5, 6}}};
    const std::vector<std::vector<std::vector<int32_t>>> found_rows = {{}, {{0, 1}}, {{3, 4, 5}}};
    for (size_t k = 0; k < found_cols.size(); k++) {
        w.load(found_cols[k], found_rows[k]);
        int32_t kind = 0, moved = 0;
        // The kind and counts as the verification reports them.
        kind = found_cols[k][0].size() == 2 ? 1 : 2;
        moved = kind == 1 ? static_cast<int32_t>(found_cols[k].size())
                          : static_cast<int32_t>(found_cols[k][0].size());
        const SymmGeneratorSink sink{&main, &second, 1, 1, &w.gs, &w.orbits};
        const SymmFound found{kind, moved, w.perm.row_count, &w.perm};
        ASSERT_EQ(symm_record_automorphism(senv, search, &sink, &found, nullptr),
                  0);
        w.reset();
    }
    int32_t count = 0;
    for (const SymmGenerator *g = main.head; g != nullptr; g = g->next, count++) {
        EXPECT_TRUE(maps_model_onto_itself(d, g)) << "main generator " << count;
        // Generators in the main list carry no rows, so the check above has found the row images
        // from the columns.
        EXPECT_EQ(g->m, 0);
        if (g->kind == 1) {
            // A swap is stored from its smaller column, which gives each pair one form.
            for (int32_t i = 0; i < g->n; i++) EXPECT_LT(g->col_from[i], g->col_to[i]);
        }
    }
    EXPECT_EQ(main.tail->next, nullptr);
    int32_t with_rows = 0;
    for (const SymmGenerator *g = second.head; g != nullptr; g = g->next, with_rows++)
        EXPECT_TRUE(maps_model_onto_itself(d, g)) << "second generator " << with_rows;
    // The second list holds one generator per recorded automorphism. The length of the main list
    // is left open, because recording may split or shorten what it stores there.
    EXPECT_EQ(with_rows, 3);
    // The orbits: {0 1 2 3}, {4 5 6}, {7}.
    EXPECT_EQ(w.label[0], w.label[1]);
    EXPECT_EQ(w.label[0], w.label[3]);
    EXPECT_EQ(w.label[4], w.label[6]);
    EXPECT_NE(w.label[0], w.label[4]);
    EXPECT_EQ(w.label[7], 7);
    free_list(senv, &main);
    free_list(senv, &second);
}

// The columns each stored generator moves, as its cycles' lengths.
std::multiset<int32_t> cycle_lengths(const SymmGenerator *g) {
    auto [cols, rows] = images(g);
    std::set<int32_t> seen;
    std::multiset<int32_t> out;
    for (auto [x, y] : cols) {
        if (seen.count(x)) continue;
        int32_t length = 0;
        // Follows the images until a column comes up again. The images form a permutation of the
        // listed columns, so each walk closes on its start and cols[z] finds an existing key; for
        // 0 -> 1 -> 0 the length is 2.
        for (int32_t z = x; !seen.count(z); z = cols[z], length++) seen.insert(z);
        out.insert(length);
    }
    return out;
}

// A permutation whose cycle lengths fall into groups without a common factor is stored as one
// generator per group. This keeps the group, as each part is a power of the whole: for lengths 2
// and 3 the cube keeps the swap and fixes the other three columns.
TEST_F(SymmetryGenerators, CycleLengthSplitKeepsEveryCycleOnce) {
    const int32_t n = 30;
    // The longest case needs 2 + 9 + 15 = 26 columns. The recording takes the permutation as
    // found, so the cycles need not be symmetries of this small model, whose one row holds x0
    // alone.
    RootSearch rs(env, model_with(std::vector<char>(n, 'B'), std::vector<double>(n, 1.0),
                                  {{{0}, {1.0}, '<', 1.0}}));
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    Env *senv = rs.search_env();
    struct Case {
        std::vector<int32_t> lengths;
        // Per stored generator: its kind and cycle lengths.
        std::vector<std::pair<int32_t, std::multiset<int32_t>>> stored;
    };
    // 2 and 4 share a factor and stay in one generator, as do 9 and 15 through 3, while the 2
    // beside them is split off. Equal lengths stay together too, and a part made of swaps alone
    // becomes kind 1 although the whole was kind 2.
    const Case cases[] = {
        {{2, 3}, {{1, {2}}, {2, {3}}}},
        {{2, 2, 3}, {{1, {2, 2}}, {2, {3}}}},
        {{2, 4}, {{2, {2, 4}}}},
        {{2, 9, 15}, {{1, {2}}, {2, {9, 15}}}},
        {{3, 5}, {{2, {3}}, {2, {5}}}},
        {{5}, {{2, {5}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lengths.size() << " cycles from "
                                          << c.lengths[0]);
        Work w(n, 1);
        std::vector<std::vector<int32_t>> cycles;
        int32_t next = 0;
        for (int32_t length : c.lengths) {
            cycles.emplace_back();
            // The cycles take consecutive columns, so next ends as the number of moved columns,
            // which is what a found permutation of kind 2 reports.
            for (int32_t k = 0; k < length; k++) cycles.back().push_back(next++);
        }
        w.load(cycles);
        SymmGeneratorList main;
        const SymmGeneratorSink sink{&main, nullptr, 0, 0, &w.gs, &w.orbits};
        const SymmFound found{2, next, 0, &w.perm};
        ASSERT_EQ(symm_record_automorphism(senv, search, &sink, &found, nullptr),
                  0);
        std::vector<std::pair<int32_t, std::multiset<int32_t>>> stored;
        for (const SymmGenerator *g = main.head; g != nullptr; g = g->next)
            stored.push_back({g->kind, cycle_lengths(g)});
        EXPECT_EQ(stored, c.stored);
        // SYMM_TOUCHED may remain, since the permutation is still loaded. The two marks used while
        // splitting must be gone, or the next recording would skip columns or lengths.
        for (int32_t f : w.col_flags) EXPECT_EQ(f & (SYMM_VISITED | SYMM_LENGTH_SEEN), 0);
        free_list(senv, &main);
    }
    // After the first finished node nothing is split.
    search->nodes.explored_nodes = 1.0;
    Work w(n, 1);
    w.load({{0, 1}, {2, 3, 4}});
    SymmGeneratorList main;
    const SymmGeneratorSink sink{&main, nullptr, 0, 0, &w.gs, &w.orbits};
    const SymmFound found{2, 5, 0, &w.perm};
    ASSERT_EQ(symm_record_automorphism(senv, search, &sink, &found, nullptr),
              0);
    ASSERT_NE(main.head, nullptr);
    EXPECT_EQ(main.head->next, nullptr);
    // The cycles 2 and 3 would be split before the first node, as in the first case above; here
    // they stay in one generator.
    EXPECT_EQ(cycle_lengths(main.head), (std::multiset<int32_t>{2, 3}));
    free_list(senv, &main);
    search->nodes.explored_nodes = 0.0;
}

// Composing a new permutation with a stored one can fix some of its columns and so shorten it. The
// group stays the same, because the stored generator restores the longer form.
TEST_F(SymmetryGenerators, SupportReductionComposesWithEarlierGenerators) {
    const int32_t n = 10;
    RootSearch rs(env, model_with(std::vector<char>(n, 'B'), std::vector<double>(n, 1.0),
                                  {{{0}, {1.0}, '<', 1.0}}));
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    Env *senv = rs.search_env();
    // (0 1) is known; (0 1)(2 3)(4 5) is shortened to (2 3)(4 5).
    const auto record = [&](SymmGeneratorList *main, Work &w,
                            const std::vector<std::vector<int32_t>> &cycles) {
        // Leaves the permutation loaded, so the caller resets it before the next recording and can
        // look at the touched list after the last one. Each cycle is a swap, so the number of
        // cycles is the moved count of kind 1.
        w.load(cycles);
        const SymmGeneratorSink sink{main, nullptr, 1, 0, &w.gs, &w.orbits};
        const SymmFound found{1, static_cast<int32_t>(cycles.size()), 0, &w.perm};
        return symm_record_automorphism(senv, search, &sink, &found, nullptr);
    };
    struct Case {
        const char *name;
        double explored;
        std::vector<std::vector<int32_t>> cycles;
        std::map<int32_t, int32_t> stored;
    };
    // In the first case the known (0 1) undoes the swap of x0 and x1 and leaves two pairs. The
    // second case stores (0 1) again unchanged, and the third keeps its three pairs because a node
    // has been explored.
    const Case cases[] = {
        {"shortened", 0.0, {{0, 1}, {2, 3}, {4, 5}}, {{2, 3}, {4, 5}}},
        // Two columns moved: never tried.
        {"too small", 0.0, {{0, 1}}, {{0, 1}}},
        {"after a node", 1.0, {{0, 1}, {2, 3}, {4, 5}}, {{0, 1}, {2, 3}, {4, 5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        search->nodes.explored_nodes = c.explored;
        SymmGeneratorList main;
        // A new Work for each case makes the orbits start apart again, so no case depends on the
        // merges of the one before.
        Work w(n, 1);
        ASSERT_EQ(record(&main, w, {{0, 1}}), 0);
        w.reset();
        ASSERT_EQ(record(&main, w, c.cycles), 0);
        ASSERT_NE(main.head, nullptr);
        ASSERT_NE(main.head->next, nullptr);
        const SymmGenerator *g = main.head->next;
        EXPECT_EQ(g->kind, 1);
        std::map<int32_t, int32_t> stored;
        for (int32_t i = 0; i < g->n; i++) stored[g->col_from[i]] = g->col_to[i];
        EXPECT_EQ(stored, c.stored);
        // The touched list holds no column the change fixed.
        for (int32_t i = 0; i < w.perm.col_count; i++)
            EXPECT_NE(w.col_perm[w.cols[i]], w.cols[i]);
        free_list(senv, &main);
    }
    search->nodes.explored_nodes = 0.0;

    // A cycle: with (0 2 1) known, (0 1 2)(3 4 5) composes to (3 4 5).
    SymmGeneratorList main;
    Work w(n, 1);
    // This is 0 -> 2 -> 1 -> 0, the inverse of the cycle 0 -> 1 -> 2 -> 0 loaded next: 0 goes to 1
    // and then back to 0, and likewise for 1 and 2.
    w.load({{0, 2, 1}});
    const SymmGeneratorSink sink{&main, nullptr, 1, 0, &w.gs, &w.orbits};
    const SymmFound three{2, 3, 0, &w.perm};
    ASSERT_EQ(symm_record_automorphism(senv, search, &sink, &three, nullptr), 0);
    w.reset();
    w.load({{0, 1, 2}, {3, 4, 5}});
    const SymmFound six{2, 6, 0, &w.perm};
    ASSERT_EQ(symm_record_automorphism(senv, search, &sink, &six, nullptr), 0);
    ASSERT_NE(main.head, nullptr);
    ASSERT_NE(main.head->next, nullptr);
    const SymmGenerator *g = main.head->next;
    EXPECT_EQ(g->kind, 2);
    std::map<int32_t, int32_t> stored;
    for (int32_t i = 0; i < g->n; i++) stored[g->col_from[i]] = g->col_to[i];
    // A generator of kind 2 stores an entry for each moved column, including the one that closes
    // the cycle.
    EXPECT_EQ(stored, (std::map<int32_t, int32_t>{{3, 4}, {4, 5}, {5, 3}}));
    free_list(senv, &main);
}

// Runs the re-check once leaving the search's list in place and once taking it over, with one
// generator that holds and one that does not. (x0 x2) fails because it turns row 0 into {1, 2}.
TEST_F(SymmetryGenerators, StoredGeneratorsAreKeptWhileTheyHold) {
    RootSearch rs(env, symmetric_model());
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    Env *senv = rs.search_env();
    Model *model = search->header.model;
    ASSERT_EQ(build_row_matrix(model), 0);
    ModelData *d = model->data;
    // The search keeps (x0 x1), which holds, and (x0 x2), which does not.
    const auto stored_pair = [&](int32_t x, int32_t y) {
        // Allocated from the search's own environment, because the list becomes the search's and
        // is freed there at the end of each pass.
        SymmGenerator *g = symm_generator_alloc(senv, 1, 0);
        g->kind = 1;
        g->col_from[0] = x;
        g->col_to[0] = y;
        return g;
    };
    for (int install : {0, 1}) {
        SCOPED_TRACE(install);
        SymmGenerator *holds = stored_pair(0, 1);
        SymmGenerator *broken = stored_pair(0, 2);
        holds->next = broken;
        search->symmetry.symmetry_list = holds;
        Work w(d->num_vars, d->num_constrs);
        std::vector<int32_t> row_length;
        const SymmVerifyData data = verify_data(d, row_length, w);
        SymmGeneratorList main, second;
        int32_t recorded = 0;
        const SymmGeneratorSink sink{&main, &second, 1, 0, &w.gs, &w.orbits};
        ASSERT_EQ(symm_revalidate_stored_generators(senv, data, search, install, &sink, &w.perm,
                                                    &recorded, nullptr),
                  0);
        EXPECT_EQ(recorded, 1);
        ASSERT_NE(main.head, nullptr);
        EXPECT_TRUE(maps_model_onto_itself(d, main.head));
        EXPECT_EQ(main.head->next, nullptr);
        // The work permutation is the identity again with nothing touched.
        EXPECT_EQ(w.perm.col_count, 0);
        for (int32_t j = 0; j < d->num_vars; j++) {
            EXPECT_EQ(w.col_perm[j], j);
            EXPECT_EQ(w.col_flags[j], 0);
        }
        // With install set the search gives up its list and the generator that holds moves to the
        // second list as the same object, not as a copy. Without it the search's list keeps both
        // generators, the failing one included. The main list gets a generator of its own either
        // way, so it is freed separately.
        if (install) {
            EXPECT_EQ(search->symmetry.symmetry_list, nullptr);
            EXPECT_EQ(second.head, holds);
            EXPECT_EQ(second.tail, holds);
            EXPECT_EQ(holds->next, nullptr);
        } else {
            EXPECT_EQ(search->symmetry.symmetry_list, holds);
            EXPECT_EQ(holds->next, broken);
            EXPECT_EQ(second.head, nullptr);
        }
        free_list(senv, &main);
        free_list(senv, &second);
        symmetry_list_free(senv, &search->symmetry.symmetry_list);
    }
}

class SymmetryGeneratorStore : public CountedEnvTest {};

// Stores permutations straight from views, without a search, and counts the blocks of the
// environment to see that a failed store gives back what it took.
TEST_F(SymmetryGeneratorStore, ClassifiesStoresOnceAndFailsCleanly) {
    // (0 1)(2 3) with row (0 1), and the 3-cycle (0 1 2).
    std::vector<int32_t> involution = {1, 0, 3, 2, 4}, cycle = {1, 2, 0, 3, 4};
    // The touched list names all five columns although the permutations fix some. Storing skips
    // the fixed ones, so the involution yields 2 pairs and the cycle 3 entries.
    const std::vector<int32_t> cols = {0, 1, 2, 3, 4}, rows = {0, 1};
    const std::vector<int32_t> row_perm = {1, 0};
    SymmGeneratorList list;
    const SymmPermView with_rows{involution.data(), 5, cols.data(), row_perm.data(), 2,
                                 rows.data()};
    ASSERT_EQ(symm_generator_store(env, &list, -1, 0, 2, &with_rows, nullptr),
              0);
    ASSERT_NE(list.head, nullptr);
    EXPECT_EQ(list.head->kind, 1);
    ASSERT_EQ(list.head->n, 2);
    EXPECT_EQ(list.head->col_from[0], 0);
    EXPECT_EQ(list.head->col_to[0], 1);
    EXPECT_EQ(list.head->col_from[1], 2);
    EXPECT_EQ(list.head->col_to[1], 3);
    // Two entries for one swap of rows: unlike column pairs, rows are listed in both directions.
    ASSERT_EQ(list.head->m, 2);
    EXPECT_EQ(list.head->row_to[0], 1);
    const SymmPermView cycle_view{cycle.data(), 5, cols.data()};
    ASSERT_EQ(symm_generator_store(env, &list, -1, 0, 0, &cycle_view, nullptr),
              0);
    ASSERT_EQ(list.tail, list.head->next);
    EXPECT_EQ(list.tail->kind, 2);
    EXPECT_EQ(list.tail->n, 3);
    // The identity stores nothing.
    const std::vector<int32_t> identity = {0, 1, 2, 3, 4};
    const SymmPermView identity_view{identity.data(), 5, cols.data()};
    ASSERT_EQ(symm_generator_store(env, &list, -1, 0, 0, &identity_view, nullptr),
              0);
    // The tail is still the 3-cycle, so the identity succeeded without adding an empty generator.
    EXPECT_EQ(list.tail, list.head->next);
    // Allocation failures: the list is left as it was, nothing leaks.
    SymmGeneratorList empty;
    // A generator takes two blocks, so the two rounds fail the first and then the second. In the
    // second round the block already obtained has to be given back, which the live block count at
    // the end confirms.
    for (int fail = 0; fail < 2; fail++) {
        blocks.fail_after = fail;
        blocks.fail_once = true;
        EXPECT_EQ(symm_generator_store(env, &empty, -1, 0, 0, &cycle_view, nullptr),
                  ERR_OUT_OF_MEMORY);
        blocks.fail_after = -1;
        EXPECT_EQ(empty.head, nullptr);
        EXPECT_EQ(empty.tail, nullptr);
    }
    symmetry_list_free(env, &list.head);
    EXPECT_EQ(live_blocks(), 0);
}

TEST(SymmetryPrimes, TableHoldsTheFirstTenThousandPrimes) {
    const int32_t *p = symm_prime_table();
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[1], 3);
    EXPECT_EQ(p[9], 29);
    // 104729 is the ten-thousandth prime. Together with the strict increase below, this rules out
    // repeated entries and a table that ends early.
    EXPECT_EQ(p[SYMM_PRIME_COUNT - 1], 104729);
    for (int32_t i = 1; i < SYMM_PRIME_COUNT; i++) ASSERT_LT(p[i - 1], p[i]);
}

}  // namespace

namespace {

// Allocation failures of the recording and the re-check: the code is
// passed up, the lists hold only whole generators, the flag words are
// clean and nothing leaks.  The search lives in an environment of its
// own; the generators come from the counted one.
class SymmetryGeneratorFailures : public CountedEnvTest {
  protected:
    // With the search outside the counted environment, its allocations neither use up the failure
    // countdown nor show in live_blocks(), which can then be compared with zero while the search
    // is alive.
    void SetUp() override {
        CountedEnvTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&search_env, 1));
    }
    void TearDown() override {
        KSMfreeenv(search_env);
        CountedEnvTest::TearDown();
    }
    KSMenv *search_env = nullptr;
};

// Lets each allocation of one recording fail in turn until a run gets all its memory. Lengths 2, 3
// and 5 have no common factor, so a full run leaves three generators in the main list.
TEST_F(SymmetryGeneratorFailures, RecordingPassesUpTheFailureWithWholeGenerators) {
    const int32_t n = 12;
    RootSearch rs(search_env, model_with(std::vector<char>(n, 'B'), std::vector<double>(n, 1.0),
                                         {{{0}, {1.0}, '<', 1.0}}));
    ASSERT_NE(rs.search(), nullptr);
    // Cycles of lengths 2, 3 and 5: three generators of two blocks each,
    // and a copy with rows in the second list first.
    bool succeeded = false;
    for (int fail = 0; !succeeded; fail++) {
        SCOPED_TRACE(fail);
        // Bounds the loop, which would otherwise run forever if the recording kept failing for
        // another reason.
        ASSERT_LT(fail, 20);
        // Built anew each round, because the orbits and the permutation may have changed before
        // the failure.
        Work w(n, 1);
        w.load({{0, 1}, {2, 3, 4}, {5, 6, 7, 8, 9}});
        SymmGeneratorList main, second;
        blocks.fail_after = fail;
        blocks.fail_once = true;
        const SymmGeneratorSink sink{&main, &second, 1, 1, &w.gs, &w.orbits};
        const SymmFound found{2, 10, 0, &w.perm};
        const int rc = symm_record_automorphism(env, rs.search(), &sink, &found, nullptr);
        blocks.fail_after = -1;
        succeeded = rc == 0;
        if (!succeeded) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
        }
        int32_t whole = 0;
        // After a failure the main list may hold the generators finished before it. Each must have
        // its arrays, and the tail must still end the list, so that it can be freed as usual.
        for (const SymmGenerator *g = main.head; g != nullptr; g = g->next, whole++) {
            ASSERT_NE(g->col_from, nullptr);
            EXPECT_EQ(main.tail->next, nullptr);
        }
        if (succeeded) {
            EXPECT_EQ(whole, 3);
        }
        for (int32_t f : w.col_flags) EXPECT_EQ(f & (SYMM_VISITED | SYMM_LENGTH_SEEN), 0);
        free_list(env, &main);
        free_list(env, &second);
        EXPECT_EQ(live_blocks(), 0);
    }
}

// Fails allocations while the re-check copies a stored generator that holds. Whatever the result,
// the work permutation must be the identity again and the search's list unchanged.
TEST_F(SymmetryGeneratorFailures, RecheckPassesUpTheFailureAndResetsThePermutation) {
    RootSearch rs(search_env, symmetric_model());
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    Model *model = search->header.model;
    ASSERT_EQ(build_row_matrix(model), 0);
    ModelData *d = model->data;
    std::vector<int32_t> row_length(d->num_constrs);
    for (int32_t i = 0; i < d->num_constrs; i++)
        row_length[i] = static_cast<int32_t>(d->matrix.row_end[i] - d->matrix.row_beg[i]);
    // Holds (0 2)(1 3) with rows 0 and 1 exchanged: one entry per column pair, but both directions
    // for the rows. It is made in the search's environment and is therefore not counted.
    SymmGenerator *stored = symm_generator_alloc(rs.search_env(), 2, 2);
    ASSERT_NE(stored, nullptr);
    stored->kind = 1;
    stored->col_from[0] = 0;
    stored->col_to[0] = 2;
    stored->col_from[1] = 1;
    stored->col_to[1] = 3;
    stored->row_from[0] = 0;
    stored->row_to[0] = 1;
    stored->row_from[1] = 1;
    stored->row_to[1] = 0;
    search->symmetry.symmetry_list = stored;
    for (int fail = 0; fail < 3; fail++) {
        SCOPED_TRACE(fail);
        Work w(d->num_vars, d->num_constrs);
        const SymmVerifyData data{d, row_length.data(), d->lin.lb, d->lin.ub, w.scratch.data()};
        SymmGeneratorList main, second;
        int32_t recorded = 0;
        blocks.fail_after = fail;
        blocks.fail_once = true;
        const SymmGeneratorSink sink{&main, &second, 1, 0, &w.gs, &w.orbits};
        // The 0 for install leaves the stored generator with the search, so the same one serves
        // each round.
        const int rc = symm_revalidate_stored_generators(env, data, search, 0, &sink, &w.perm,
                                                         &recorded, nullptr);
        blocks.fail_after = -1;
        // Ties the count to the return code in both directions, so a round in which no allocation
        // fails is covered as well.
        EXPECT_EQ(rc == 0, recorded == 1);
        if (rc != 0) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
        }
        EXPECT_EQ(search->symmetry.symmetry_list, stored);
        EXPECT_EQ(w.perm.col_count, 0);
        EXPECT_EQ(w.perm.row_count, 0);
        for (int32_t j = 0; j < d->num_vars; j++) EXPECT_EQ(w.col_perm[j], j);
        for (int32_t i = 0; i < d->num_constrs; i++) EXPECT_EQ(w.row_perm[i], i);
        free_list(env, &main);
        free_list(env, &second);
        EXPECT_EQ(live_blocks(), 0);
    }
    symmetry_list_free(rs.search_env(), &search->symmetry.symmetry_list);
}

}  // namespace
