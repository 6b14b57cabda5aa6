// The symbolic factorization: supernodes and entry counts of small patterns
// worked out by hand (diagonal, dense, arrows, tridiagonal, block-diagonal,
// a dense row, siblings with equal rows); on random patterns, on normal
// matrices A A^T with dense columns and on those of Netlib models, the
// structure against a brute-force symbolic elimination along the returned
// order (it holds every entry of L, it is closed under elimination, its
// supernodes, panels, update lists and tasks are consistent); 64-bit entry
// counts; bad input; allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_solve.h"
#include "barrier/cholesky_symbolic.h"
#include "factor_test_env.h"
#include "kkt_test_matrix.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "param_names.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "test_env.h"
#include "barrier_work_builder.h"

namespace {

using factor_test::HookedEnv;
using factor_test::Pattern;

// A lower-triangular pattern as one bitset per column (rows >= the column).
struct Lower {
    int32_t n = 0;
    int32_t words = 0;
    std::vector<uint64_t> bits;
    explicit Lower(int32_t size) : n(size), words((size + 63) / 64), bits(size_t(size) * size_t(words)) {}
    uint64_t *col(int32_t j) { return bits.data() + size_t(j) * size_t(words); }
    const uint64_t *col(int32_t j) const { return bits.data() + size_t(j) * size_t(words); }
    void set(int32_t r, int32_t c) {
        if (r < c) std::swap(r, c);
        col(c)[r / 64] |= uint64_t(1) << (r % 64);
    }
    bool has(int32_t r, int32_t c) const { return (col(c)[r / 64] >> (r % 64)) & 1; }
    std::vector<int32_t> rows(int32_t j) const {
        std::vector<int32_t> out;
        for (int32_t r = j; r < n; r++)
            if (has(r, j)) out.push_back(r);
        return out;
    }
    int64_t count() const {
        int64_t c = 0;
        for (uint64_t w : bits) c += __builtin_popcountll(w);
        return c;
    }
};

// Eliminates the columns in order: the rows of column j below it form a
// clique in the remaining matrix.
void eliminate(Lower &l) {
    for (int32_t j = 0; j < l.n; j++) {
        const std::vector<int32_t> r = l.rows(j);
        for (size_t a = 1; a < r.size(); a++)
            for (size_t b = a + 1; b < r.size(); b++) l.set(r[b], r[a]);
    }
}

// The stored structure of L.
Lower stored_pattern(const CholeskyFactor *f) {
    Lower l(f->dim);
    for (int32_t j = 0; j < f->dim; j++)
        for (int32_t i = 0; i < f->col_count[j]; i++) l.set(f->col_rows[j][i], j);
    return l;
}

// The invariants of the structure that the numeric factorization and the
// solves rely on.
void expect_consistent(const CholeskyFactor *f) {
    const int32_t dim = f->dim, rd = f->regular_dim;
    std::vector<int32_t> seen(size_t(dim), 0);
    for (int32_t i = 0; i < dim; i++) {
        ASSERT_TRUE(f->perm[i] >= 0 && f->perm[i] < dim);
        ASSERT_EQ(seen[size_t(f->perm[i])]++, 0) << "perm is not a permutation";
    }
    if (f->iperm != nullptr) {
        for (int32_t i = 0; i < dim; i++) EXPECT_EQ(f->iperm[f->perm[i]], i);
    }
    int64_t index_len = 0, nnz = 0;
    double ops = 0, narrow = 0;
    for (int32_t s = 0; s < dim;) {
        const int32_t w = f->supernode_map[s];
        ASSERT_GE(w, 1);
        ASSERT_LE(s + w, dim);
        EXPECT_FALSE(s < rd && s + w > rd) << "supernode " << s << " spans the dense part";
        const int32_t c = f->col_count[s];
        const int32_t *list = f->col_rows[s];
        ASSERT_GE(c, w);
        ASSERT_TRUE(list >= f->row_index && list + c <= f->row_index + f->index_len);
        for (int32_t i = 0; i < w; i++) {
            EXPECT_EQ(list[i], s + i);
            EXPECT_EQ(f->col_rows[s + i], list + i);
            EXPECT_EQ(f->col_count[s + i], c - i);
            if (i > 0) {
                EXPECT_EQ(f->supernode_map[s + i], -i);
            }
            const double cc = c - i;
            ops += cc * cc;
            if (w <= 4) narrow += cc * cc;
            nnz += c - i;
        }
        for (int32_t i = 1; i < c; i++) EXPECT_LT(list[i - 1], list[i]);
        EXPECT_LT(list[c - 1], dim);
        index_len += c;
        s += w;
    }
    EXPECT_EQ(f->index_len, index_len);
    EXPECT_EQ(f->nnz, nnz);
    EXPECT_DOUBLE_EQ(f->ops, ops);
    EXPECT_DOUBLE_EQ(f->narrow_ops, narrow);

    // Panels cut every supernode from its start.
    for (int32_t s = 0; s < dim; s += f->supernode_map[s]) {
        const int32_t e = s + f->supernode_map[s];
        for (int32_t d = s; d < e;) {
            const int32_t w = f->panel_map[d];
            ASSERT_GE(w, 1);
            ASSERT_LE(d + w, e) << "panel crosses a supernode";
            EXPECT_LE(w, CHOLESKY_PANEL_MAX) << "panel wider than the dense kernels hold";
            for (int32_t i = 1; i < w; i++) EXPECT_EQ(f->panel_map[d + i], -i);
            d += w;
        }
    }
    // Update lists: panel p lists each other supernode with rows in p once,
    // with the index of its first row there.
    std::vector<std::set<std::pair<int32_t, int32_t>>> expect(static_cast<size_t>(dim));
    for (int32_t s = 0; s < dim; s += f->supernode_map[s]) {
        const int32_t w = f->supernode_map[s];
        std::set<int32_t> panels;
        for (int32_t i = w; i < f->col_count[s]; i++) {
            const int32_t r = f->col_rows[s][i];
            const int32_t p = r + std::min(f->panel_map[r], 0);
            if (panels.insert(p).second) expect[size_t(p)].insert({s, i});
        }
    }
    EXPECT_EQ(f->update_ptr[0], 0);
    for (int32_t p = 0; p < dim; p++) {
        std::set<std::pair<int32_t, int32_t>> got;
        for (int32_t e = f->update_ptr[p]; e < f->update_ptr[p + 1]; e++)
            got.insert({f->update_src[e], f->update_row[e]});
        EXPECT_EQ(got, expect[size_t(p)]) << "update list of position " << p;
    }
    // Tasks cover the positions in order, start at panels and stay on one
    // side of the dense part.
    ASSERT_GE(f->task_count, dim > 0 ? 1 : 0);
    int32_t at = 0;
    for (int32_t t = 0; t < f->task_count; t++) {
        EXPECT_EQ(f->task_start[t], at);
        EXPECT_GT(f->task_end[t], f->task_start[t]);
        EXPECT_GT(f->panel_map[f->task_start[t]], 0) << "task starts inside a panel";
        EXPECT_FALSE(f->task_start[t] < rd && f->task_end[t] > rd);
        at = f->task_end[t];
    }
    EXPECT_EQ(at, dim);
}

// The stored structure holds every entry of L for the matrix pattern
// `entries` (input indices) in the returned order, and eliminating the
// stored structure adds nothing to it.
void expect_holds_factor(const CholeskyFactor *f,
                         const std::vector<std::pair<int32_t, int32_t>> &entries) {
    Lower truth(f->dim);
    for (int32_t j = 0; j < f->dim; j++) truth.set(j, j);
    for (const auto &[a, b] : entries) truth.set(f->perm[a], f->perm[b]);
    eliminate(truth);
    const Lower stored = stored_pattern(f);
    for (int32_t j = 0; j < f->dim; j++)
        for (int32_t r : truth.rows(j)) ASSERT_TRUE(stored.has(r, j)) << "missing L(" << r << "," << j << ")";
    Lower closed = stored;
    eliminate(closed);
    EXPECT_EQ(closed.bits, stored.bits) << "the structure is not closed under elimination";
}

std::vector<std::pair<int32_t, int32_t>> edges_of(const Pattern &p) {
    std::vector<std::pair<int32_t, int32_t>> e;
    for (int32_t a = 0; a < p.n; a++)
        for (int32_t b : p.nbrs[size_t(a)])
            if (a < b) e.push_back({a, b});
    return e;
}

// A factor of the explicit pattern analysed in the given order.
CholeskyFactor *analyse(HookedEnv &h, const Pattern &p, const std::vector<int32_t> &perm = {},
                        int32_t threads = 1) {
    CholeskyFactor *f = nullptr;
    EXPECT_EQ(cholesky_factor_create(h.env(), 0, p.n, &f), 0);
    if (f == nullptr) return nullptr;
    f->threads = threads;
    factor_test::load_explicit(h.env(), f, p, perm);
    const int rc = cholesky_symbolic(h.model(), nullptr, f, nullptr);
    EXPECT_EQ(rc, 0);
    if (rc != 0) {
        cholesky_factor_free(h.env(), f);
        return nullptr;
    }
    return f;
}

Pattern tridiagonal(int32_t n) {
    Pattern p(n);
    for (int32_t i = 0; i + 1 < n; i++) p.edge(i, i + 1);
    return p;
}

Pattern complete(int32_t n) {
    Pattern p(n);
    for (int32_t a = 0; a < n; a++)
        for (int32_t b = a + 1; b < n; b++) p.edge(a, b);
    return p;
}

Pattern arrow(int32_t n, int32_t hub) {
    Pattern p(n);
    for (int32_t i = 0; i < n; i++) p.edge(hub, i);
    return p;
}

Pattern block_diagonal(const std::vector<int32_t> &sizes) {
    Pattern p(std::accumulate(sizes.begin(), sizes.end(), 0));
    int32_t at = 0;
    for (int32_t s : sizes) {
        for (int32_t a = at; a < at + s; a++)
            for (int32_t b = a + 1; b < at + s; b++) p.edge(a, b);
        at += s;
    }
    return p;
}

// leaves nodes, each joined to all of `hubs` nodes that form a clique (the
// hubs numbered last).
Pattern leaves_on_clique(int32_t leaves, int32_t hubs) {
    Pattern p(leaves + hubs);
    for (int32_t a = leaves; a < leaves + hubs; a++)
        for (int32_t b = a + 1; b < leaves + hubs; b++) p.edge(a, b);
    for (int32_t l = 0; l < leaves; l++)
        for (int32_t a = leaves; a < leaves + hubs; a++) p.edge(l, a);
    return p;
}

Pattern random_pattern(int32_t n, double density, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Pattern p(n);
    for (int32_t a = 0; a < n; a++)
        for (int32_t b = a + 1; b < n; b++)
            if (u(rng) < density) p.edge(a, b);
    return p;
}

struct HandCase {
    const char *name;
    std::function<Pattern()> make;
    int64_t nnz;                  // entries of L with the merges of the analysis
    std::vector<int32_t> widths;  // supernode widths, ascending
};

// Worked out by hand: relaxed amalgamation merges a child into its parent
// while 1000 + 3 (c - w)^2 exceeds the extra operations, so chains and
// leaves of small patterns fold into wide supernodes; siblings with equal
// rows of at least 25 entries merge up to 24 columns.
std::vector<HandCase> hand_cases() {
    return {
        {"diagonal", [] { return Pattern(10); }, 10, std::vector<int32_t>(10, 1)},
        {"dense", [] { return complete(300); }, 300 * 301 / 2, {300}},
        // Leaves 0 .. 28 fold into the hub's supernode (row counts 2 .. 31).
        {"arrow_hub_last", [] { return arrow(100, 99); }, 496 + 69 * 2,
         [] { std::vector<int32_t> w(69, 1); w.push_back(31); return w; }()},
        // Column 0 reaches every row, so does every later column: L is full.
        {"arrow_hub_first", [] { return arrow(50, 0); }, 50 * 51 / 2, {50}},
        {"tridiagonal", [] { return tridiagonal(60); }, 495 + 465, {30, 30}},
        {"block_diagonal", [] { return block_diagonal({5, 7, 40}); }, 15 + 28 + 820, {5, 7, 40}},
        // Row 10 is dense: columns 10 .. 39 are full, leaf 0 folds into them.
        {"dense_row", [] { return arrow(40, 10); }, 9 * 2 + 496,
         [] { std::vector<int32_t> w(9, 1); w.push_back(31); return w; }()},
        // 38 leaves fold into the 30 hubs (68 columns), the other 62 merge
        // as siblings in runs of 24, 24 and 14.
        {"sibling_leaves", [] { return leaves_on_clique(100, 30); }, 2346 + 2 * 1020 + 525,
         {14, 24, 24, 68}},
    };
}

class SymbolicHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(SymbolicHand, SupernodesAndCounts) {
    const HandCase &c = GetParam();
    HookedEnv h;
    const Pattern p = c.make();
    CholeskyFactor *f = analyse(h, p);
    ASSERT_NE(f, nullptr);
    ASSERT_NO_FATAL_FAILURE(expect_consistent(f));
    ASSERT_NO_FATAL_FAILURE(expect_holds_factor(f, edges_of(p)));
    EXPECT_EQ(f->nnz, c.nnz);
    std::vector<int32_t> widths;
    for (int32_t s = 0; s < f->dim; s += f->supernode_map[s]) widths.push_back(f->supernode_map[s]);
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, c.widths);
    cholesky_factor_free(h.env(), f);
}

INSTANTIATE_TEST_SUITE_P(Patterns, SymbolicHand, ::testing::ValuesIn(hand_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The widths of the panels that tile positions [0, n) from the start.
std::vector<int32_t> panel_widths(const CholeskyFactor *f) {
    std::vector<int32_t> panels;
    for (int32_t d = 0; d < f->dim && f->panel_map[d] > 0; d += f->panel_map[d]) panels.push_back(f->panel_map[d]);
    return panels;
}

// A full factor on one thread is one supernode, too wide for one panel:
// the panels tile it from its start, each one within what the dense
// kernels hold, and the factor numbered with that cut solves to its
// residual.  Column 0 joined to all others fills L from n - 1 input
// entries, so the large case needs no dense input pattern (whose millions
// of entries the sanitizer builds take minutes to analyse).
TEST(SymbolicPanels, DenseSupernodeIsCutIntoPanelsTheKernelsHold) {
    for (int32_t n : {300, 2000}) {
        SCOPED_TRACE("n " + std::to_string(n));
        HookedEnv h;
        CholeskyFactor *f = analyse(h, arrow(n, 0));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->supernode_map[0], n);
        const std::vector<int32_t> panels = panel_widths(f);
        EXPECT_GT(panels.size(), 1u);
        EXPECT_EQ(std::accumulate(panels.begin(), panels.end(), 0), n);
        ASSERT_NO_FATAL_FAILURE(expect_consistent(f));
        cholesky_factor_free(h.env(), f);
    }
    // The cut serves the numeric factor: with dominant values on the same
    // pattern the solve reaches its residual.
    HookedEnv h;
    const int32_t n = 300;
    const factor_test::SymMatrix a = factor_test::dominant(n, edges_of(arrow(n, 0)), 7);
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(factor_test::build_factor(h.model(), a, {}, 1, &f), 0);
    EXPECT_GT(panel_widths(f).size(), 1u);
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    std::vector<double> b(static_cast<size_t>(n)), x(b.size()), y(b.size());
    for (int32_t i = 0; i < n; i++) b[size_t(i)] = 1.0 + 0.01 * i;
    for (int32_t i = 0; i < n; i++) y[size_t(f->perm[i])] = b[size_t(i)];
    ASSERT_EQ(cholesky_solve(h.model(), f, y.data(), y.data()), 0);
    for (int32_t i = 0; i < n; i++) x[size_t(i)] = y[size_t(f->perm[i])];
    const std::vector<double> d = factor_test::dense(a);
    double r = 0.0, nb = 0.0;
    for (int32_t i = 0; i < n; i++) {
        double s = 0.0;
        for (int32_t j = 0; j < n; j++) s += d[size_t(j) * size_t(n) + size_t(i)] * x[size_t(j)];
        r = std::max(r, std::fabs(s - b[size_t(i)]));
        nb = std::max(nb, std::fabs(b[size_t(i)]));
    }
    EXPECT_LE(r, 1e-12 * nb);
    cholesky_factor_free(h.env(), f);
}

// Column 0 joined to all others: L is full, from n - 1 input entries.
CholeskyFactor *analyse_full(HookedEnv &h, int32_t n, int32_t threads) {
    return analyse(h, arrow(n, 0), {}, threads);
}

// With several threads the panels of a chain of supernodes get narrower,
// so that more of them, and more tasks, are there to share among the
// threads; a factor that large keeps its threads.
TEST(SymbolicPanels, MoreThreadsCutNarrowerPanels) {
    size_t panels_before = 0;
    int32_t widest_before = 0, tasks_before = 0;
    for (const int32_t threads : {1, 2, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        HookedEnv h;
        CholeskyFactor *f = analyse_full(h, 2000, threads);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->threads, threads);
        ASSERT_NO_FATAL_FAILURE(expect_consistent(f));
        const std::vector<int32_t> panels = panel_widths(f);
        const int32_t widest = *std::max_element(panels.begin(), panels.end());
        if (threads > 1) {
            EXPECT_LT(widest, widest_before);
            EXPECT_GT(panels.size(), panels_before);
            EXPECT_GE(f->task_count, tasks_before);
        }
        panels_before = panels.size();
        widest_before = widest;
        tasks_before = f->task_count;
        cholesky_factor_free(h.env(), f);
    }
}

// A small factor is not worth several threads; tasks that nothing waits on
// are merged while their cost stays small, others stay apart.
TEST(SymbolicTasks, SmallWorkEndsOnOneThreadInFewTasks) {
    struct Case {
        const char *name;
        Pattern pattern;
        int32_t threads;
        int32_t tasks, threads_after;
    };
    const Case cases[] = {
        // Ten independent columns: one task.
        {"diagonal", Pattern(10), 4, 1, 1},
        // Three dense blocks of 200, each cut into two panels (tasks -1:
        // one task per panel): the second panel waits on the first, and
        // each first panel is too costly to take the next block's in.
        {"blocks", block_diagonal({200, 200, 200}), 1, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HookedEnv h;
        CholeskyFactor *f = analyse(h, c.pattern, {}, c.threads);
        ASSERT_NE(f, nullptr);
        if (c.tasks < 0) {
            const std::vector<int32_t> panels = panel_widths(f);
            EXPECT_EQ(size_t(f->task_count), panels.size());
        } else {
            EXPECT_EQ(f->task_count, c.tasks);
        }
        EXPECT_EQ(f->threads, c.threads_after);
        ASSERT_NO_FATAL_FAILURE(expect_consistent(f));
        cholesky_factor_free(h.env(), f);
    }
}

// When the thread count drops, scratch made beforehand for more threads is
// released with it.
TEST(SymbolicTasks, ThreadDropReleasesEarlierScratch) {
    HookedEnv h(6);
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    const Pattern p = tridiagonal(40);
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, p.n, &f), 0);
    factor_test::load_explicit(h.env(), f, p);
    ASSERT_EQ(cholesky_thread_work_create(h.model(), nullptr, f, nullptr), 0);
    ASSERT_EQ(cholesky_symbolic(h.model(), nullptr, f, nullptr), 0);
    EXPECT_EQ(f->threads, 1);
    EXPECT_EQ(f->thread_work, nullptr);
    ASSERT_EQ(cholesky_thread_work_create(h.model(), nullptr, f, nullptr), 0);
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(h.live(), before);
}

// Random patterns in random orders, on one and on several threads.
TEST(SymbolicRandom, StructureHoldsTheFactorAndIsConsistent) {
    struct Case {
        int32_t n;
        double density;
        int32_t threads;
    };
    const Case cases[] = {{1, 0.0, 1}, {30, 0.1, 1}, {120, 0.03, 4}, {300, 0.01, 8}, {300, 0.05, 2},
                          {400, 0.004, 16}};
    unsigned seed = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + " density " + std::to_string(c.density));
        HookedEnv h;
        const Pattern p = random_pattern(c.n, c.density, seed++);
        std::vector<int32_t> perm(static_cast<size_t>(c.n));
        std::iota(perm.begin(), perm.end(), 0);
        std::shuffle(perm.begin(), perm.end(), std::mt19937(seed++));
        CholeskyFactor *f = analyse(h, p, perm, c.threads);
        ASSERT_NE(f, nullptr);
        ASSERT_NO_FATAL_FAILURE(expect_consistent(f));
        ASSERT_NO_FATAL_FAILURE(expect_holds_factor(f, edges_of(p)));
        EXPECT_GE(f->threads, 1);
        EXPECT_LE(f->threads, c.threads);
        cholesky_factor_free(h.env(), f);
    }
}

// The input order's iperm, when the factor has one, follows the new order.
TEST(SymbolicRandom, InversePermutationFollowsTheRenumbering) {
    HookedEnv h;
    const Pattern p = random_pattern(80, 0.05, 3);
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, p.n, &f), 0);
    factor_test::load_explicit(h.env(), f, p);
    f->iperm = static_cast<int32_t *>(env_malloc(h.env(), sizeof(int32_t) * size_t(p.n)));
    for (int32_t i = 0; i < p.n; i++) f->iperm[i] = i;
    ASSERT_EQ(cholesky_symbolic(h.model(), nullptr, f, nullptr), 0);
    for (int32_t i = 0; i < p.n; i++) EXPECT_EQ(f->iperm[f->perm[i]], i);
    cholesky_factor_free(h.env(), f);
}

// A normal matrix A A^T built from a model's columns, with the k densest
// columns taken out as extra rows after the m rows.
struct NormalSetup {
    Model *model = nullptr;
    BarrierWork *work = nullptr;
    CholeskyFactor *factor = nullptr;
    std::vector<std::pair<int32_t, int32_t>> entries;  // input indices
};

// extra_dense more dense rows are left for dense cones (indices k ...).
void setup_normal(Model *model, int32_t k, const std::vector<int32_t> &row_perm, NormalSetup *out,
                  int32_t extra_dense = 0) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t m = d->num_constrs, n = d->num_vars;
    const LinearMatrix &a = d->matrix;
    std::vector<int32_t> by_len(static_cast<size_t>(n));
    std::iota(by_len.begin(), by_len.end(), 0);
    std::stable_sort(by_len.begin(), by_len.end(),
                     [&](int32_t x, int32_t y) { return a.col_len[x] > a.col_len[y]; });
    BarrierWork *w = barrier_test::zeroed_work(model);
    ASSERT_NE(w, nullptr);
    out->work = w;
    w->rows = w->rows_normal = m;
    w->cols = n;
    w->dense.count = k + extra_dense;
    w->dense.pos = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(n)));
    for (int32_t j = 0; j < n; j++) w->dense.pos[j] = -1;
    for (int32_t i = 0; i < k; i++) w->dense.pos[by_len[size_t(i)]] = i;
    CholeskyFactor *f = nullptr;
    const int32_t kk = k + extra_dense;
    ASSERT_EQ(cholesky_factor_create(env, 0, m + kk, &f), 0);
    out->factor = f;
    f->regular_dim = m;
    f->threads = 4;
    f->perm = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(m + kk)));
    for (int32_t i = 0; i < m; i++) f->perm[i] = row_perm.empty() ? i : row_perm[size_t(i)];
    for (int32_t i = 0; i < kk; i++) f->perm[m + i] = m + kk - 1 - i;
    for (int32_t j = 0; j < n; j++) {
        const int32_t *rows = a.row_ind + a.col_beg[j];
        const int32_t len = a.col_len[j];
        if (w->dense.pos[j] >= 0) {
            for (int32_t i = 0; i < len; i++) out->entries.push_back({rows[i], m + w->dense.pos[j]});
        } else {
            for (int32_t x = 0; x < len; x++)
                for (int32_t y = x + 1; y < len; y++) out->entries.push_back({rows[x], rows[y]});
        }
    }
}

void check_normal(Model *model, int32_t k, const std::vector<int32_t> &row_perm) {
    NormalSetup s;
    ASSERT_NO_FATAL_FAILURE(setup_normal(model, k, row_perm, &s));
    s.factor->product_form = 1;
    ASSERT_EQ(cholesky_symbolic(model, barrier_test::normal_view(model, s.work), s.factor, nullptr), 0);
    barrier_corrector_budget(model, s.work, s.factor);
    const CholeskyFactor *f = s.factor;
    const int32_t m = f->regular_dim;
    ASSERT_NO_FATAL_FAILURE(expect_consistent(f));
    ASSERT_NO_FATAL_FAILURE(expect_holds_factor(f, s.entries));
    for (int32_t i = 0; i < f->dim; i++) EXPECT_EQ(i < m, f->perm[i] < m) << i;
    double formation = 0;
    for (int32_t j = 0; j < s.work->cols; j++)
        if (s.work->dense.pos[j] < 0)
            formation += double(model->data->matrix.col_len[j]) * model->data->matrix.col_len[j];
    EXPECT_DOUBLE_EQ(f->formation_ops, formation);
    // The cost estimate: the barrier's three values drawn from it, the
    // serial cost no smaller than the threaded one.
    EXPECT_GT(f->factor_cost_serial, 0);
    EXPECT_GE(f->factor_cost_serial, f->factor_cost);
    EXPECT_DOUBLE_EQ(f->solve_ops, 2.0 * double(f->nnz));
    EXPECT_DOUBLE_EQ(s.work->run.flops_est, 2.0 * double(model->data->num_nzs));
    EXPECT_GE(s.work->settings.correctors, 1);
    EXPECT_LE(s.work->settings.correctors, 20);
    EXPECT_TRUE(s.work->settings.weight_trials == 3 || s.work->settings.weight_trials == 5);
    if (k > 0) {
        // Dense row j's sources are the regular supernodes holding it.
        for (int32_t j = 0; j < k; j++) {
            std::set<std::pair<int32_t, int64_t>> want, got;
            for (int32_t sn = 0; sn < m; sn += f->supernode_map[sn])
                for (int32_t i = f->supernode_map[sn]; i < f->col_count[sn]; i++)
                    if (f->col_rows[sn][i] == m + j) want.insert({sn, i});
            for (int64_t e = f->dense_src_ptr[j]; e < f->dense_src_ptr[j + 1]; e++)
                got.insert({f->dense_src_sn[e], f->dense_src_pos[e]});
            EXPECT_EQ(got, want) << "sources of dense row " << j;
            // Each update's positions ascend and include its sources'.
            for (int64_t e = f->pf_ptr[j] + 1; e < f->pf_ptr[j + 1]; e++)
                EXPECT_LT(f->pf_index[e - 1], f->pf_index[e]);
            std::set<int32_t> positions(f->pf_index + f->pf_ptr[j], f->pf_index + f->pf_ptr[j + 1]);
            for (const auto &[sn, i] : want)
                for (int32_t p = sn; p < sn + f->supernode_map[sn]; p++) EXPECT_EQ(positions.count(p), 1u);
        }
    }
    cholesky_factor_free(model->env, s.factor);
    barrier_work_free(model->env, s.work);
}

// A random sparse A as the data of a bare model.
struct RandomMatrix {
    std::vector<int64_t> beg;
    std::vector<int32_t> len, rows;
    ModelData data{};
};

void random_matrix(int32_t m, int32_t n, double density, unsigned seed, RandomMatrix *a) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int32_t j = 0; j < n; j++) {
        a->beg.push_back(int64_t(a->rows.size()));
        // A few dense columns among sparse ones.
        const double d = j % 17 == 0 ? 0.6 : density;
        int32_t count = 0;
        for (int32_t i = 0; i < m; i++)
            if (u(rng) < d) {
                a->rows.push_back(i);
                count++;
            }
        a->len.push_back(count);
    }
    a->data.num_constrs = m;
    a->data.num_vars = n;
    a->data.num_nzs = int64_t(a->rows.size());
    a->data.matrix.col_beg = a->beg.data();
    a->data.matrix.col_len = a->len.data();
    a->data.matrix.row_ind = a->rows.data();
}

TEST(SymbolicNormal, RandomMatricesWithDenseColumns) {
    struct Case {
        int32_t m, n, k;
        double density;
    };
    const Case cases[] = {{40, 60, 0, 0.05}, {40, 60, 3, 0.05}, {150, 300, 2, 0.02}, {200, 100, 5, 0.01}};
    unsigned seed = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE("m " + std::to_string(c.m) + " k " + std::to_string(c.k));
        HookedEnv h(4);
        RandomMatrix a;
        random_matrix(c.m, c.n, c.density, seed++, &a);
        h.model()->data = &a.data;
        std::vector<int32_t> perm(static_cast<size_t>(c.m));
        std::iota(perm.begin(), perm.end(), 0);
        std::shuffle(perm.begin(), perm.end(), std::mt19937(seed++));
        const long before = h.live();
        ASSERT_NO_FATAL_FAILURE(check_normal(h.model(), c.k, perm));
        EXPECT_EQ(h.live(), before);
        h.model()->data = nullptr;
    }
}

// Cones: consecutive model columns form a cone whose rows are the union of
// theirs.  A sparse cone joins all its rows, a dense one joins them to its
// dense row; the densest sparse cone lets the others bring only their rows
// outside it, which must give the same structure.
TEST(SymbolicNormal, ConeColumns) {
    for (int reduced = 0; reduced < 2; reduced++) {
        SCOPED_TRACE(reduced ? "reduced row sets" : "full row sets");
        HookedEnv h(2);
        RandomMatrix a;
        random_matrix(90, 120, 0.03, 21, &a);
        h.model()->data = &a.data;
        Env *env = h.env();
        const int32_t m = 90, k = 2, cones = 6, size = 5;
        NormalSetup s;
        ASSERT_NO_FATAL_FAILURE(setup_normal(h.model(), k, {}, &s, 1));
        BarrierWork *w = s.work;
        const LinearMatrix &mat = a.data.matrix;
        std::vector<std::set<int32_t>> rows(cones);
        std::vector<std::vector<int32_t>> of_row(m);
        for (int32_t c = 0; c < cones; c++)
            for (int32_t j = 1 + c * size; j < 1 + (c + 1) * size; j++)
                for (int64_t p = mat.col_beg[j]; p < mat.col_beg[j] + mat.col_len[j]; p++) {
                    rows[size_t(c)].insert(mat.row_ind[p]);
                    of_row[size_t(mat.row_ind[p])].push_back(c);
                }
        auto store = [&](const std::vector<std::vector<int32_t>> &lists, int64_t **beg, int32_t **items) {
            int64_t total = 0;
            for (const auto &l : lists) total += int64_t(l.size());
            *beg = static_cast<int64_t *>(env_malloc(env, sizeof(int64_t) * (lists.size() + 1)));
            *items = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(total + 1)));
            int64_t at = 0;
            for (size_t i = 0; i < lists.size(); i++) {
                (*beg)[i] = at;
                for (int32_t x : lists[i]) (*items)[at++] = x;
            }
            (*beg)[lists.size()] = at;
        };
        std::vector<std::vector<int32_t>> cone_lists;
        for (const auto &r : rows) cone_lists.emplace_back(r.begin(), r.end());
        w->cones = cones;
        store(cone_lists, &w->cone_map.row_begin, &w->cone_map.rows);
        store(of_row, &w->cone_map.row_cone_begin, &w->cone_map.row_cones);
        // Cone 0 is dense (index k); the densest of the others is found.
        w->cone.mark = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * cones));
        for (int32_t c = 0; c < cones; c++) w->cone.mark[c] = c == 0 ? k : -1;
        int32_t densest = 1;
        for (int32_t c = 2; c < cones; c++)
            if (rows[size_t(c)].size() > rows[size_t(densest)].size()) densest = c;
        if (reduced) {
            w->cone_map.dominant = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * m));
            for (int32_t i = 0; i < m; i++)
                w->cone_map.dominant[i] = rows[size_t(densest)].count(i) ? densest : -1;
            std::vector<std::vector<int32_t>> outside(cones);
            for (int32_t c = 0; c < cones; c++)
                for (int32_t r : rows[size_t(c)])
                    if (c == densest || !rows[size_t(densest)].count(r)) outside[size_t(c)].push_back(r);
            store(outside, &w->cone_map.row_begin2, &w->cone_map.rows2);
        }
        for (int32_t c = 0; c < cones; c++) {
            const std::vector<int32_t> &r = cone_lists[size_t(c)];
            for (size_t x = 0; x < r.size(); x++) {
                if (c == 0) {
                    s.entries.push_back({r[x], m + k});
                    continue;
                }
                for (size_t y = x + 1; y < r.size(); y++) s.entries.push_back({r[x], r[y]});
            }
        }
        ASSERT_EQ(cholesky_symbolic(h.model(), barrier_test::normal_view(h.model(), w), s.factor, nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(expect_consistent(s.factor));
        ASSERT_NO_FATAL_FAILURE(expect_holds_factor(s.factor, s.entries));
        double formation = 0;
        for (int32_t j = 0; j < w->cols; j++)
            if (w->dense.pos[j] < 0) formation += double(mat.col_len[j]) * mat.col_len[j];
        for (int32_t c = 1; c < cones; c++) formation += double(rows[size_t(c)].size() * rows[size_t(c)].size());
        EXPECT_DOUBLE_EQ(s.factor->formation_ops, formation);
        cholesky_factor_free(env, s.factor);
        barrier_work_free(env, w);
        h.model()->data = nullptr;
    }
}

class SymbolicNetlib : public ::testing::TestWithParam<const char *> {};

TEST_P(SymbolicNetlib, NormalMatrixStructure) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    const int32_t m = model->data->num_constrs;
    std::vector<int32_t> reversed(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; i++) reversed[size_t(i)] = m - 1 - i;
    for (int32_t k : {0, 2}) {
        SCOPED_TRACE("dense columns " + std::to_string(k));
        ASSERT_NO_FATAL_FAILURE(check_normal(model, k, {}));
        ASSERT_NO_FATAL_FAILURE(check_normal(model, k, reversed));
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Models, SymbolicNetlib,
                         ::testing::Values("afiro", "sc50a", "adlittle", "blend", "share2b",
                                           "israel", "bandm"),
                         CaseName());

// A hub first makes L full: n (n + 1) / 2 entries, past 2^31 for n = 66000,
// from an input of n - 1 entries (each full column stops reading the matrix).
TEST(SymbolicCounts, EntryCountPastThirtyTwoBits) {
    const int32_t n = 66000;
    HookedEnv h;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, n, &f), 0);
    f->matrix_mode = FACTOR_MODE_EXPLICIT;
    Env *env = h.env();
    f->mat_colptr = static_cast<int64_t *>(env_malloc(env, sizeof(int64_t) * size_t(n + 1)));
    f->mat_rowidx = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(2 * (n - 1))));
    f->perm = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(n)));
    f->mat_colptr[0] = 0;
    for (int32_t i = 1; i < n; i++) f->mat_rowidx[i - 1] = i;
    f->mat_colptr[1] = n - 1;
    for (int32_t c = 1; c < n; c++) {
        f->mat_rowidx[n - 1 + c - 1] = 0;
        f->mat_colptr[c + 1] = n - 1 + c;
    }
    for (int32_t i = 0; i < n; i++) f->perm[i] = i;
    ASSERT_EQ(cholesky_symbolic(h.model(), nullptr, f, nullptr), 0);
    const int64_t full = int64_t(n) * (n + 1) / 2;
    EXPECT_GT(full, int64_t(INT32_MAX));
    EXPECT_EQ(f->nnz, full);
    EXPECT_EQ(f->index_len, n);
    EXPECT_EQ(f->supernode_map[0], n);
    const double dn = n;
    EXPECT_DOUBLE_EQ(f->ops, dn * (dn + 1) * (2 * dn + 1) / 6);
    EXPECT_DOUBLE_EQ(f->solve_ops, 2.0 * double(full));
    cholesky_factor_free(h.env(), f);
}

TEST(SymbolicInput, BadInputIsRefused) {
    HookedEnv h;
    const Pattern p = tridiagonal(6);
    struct Case {
        const char *what;
        std::function<void(Env *, CholeskyFactor *)> spoil;
        int rc;
    };
    const Case cases[] = {
        {"perm repeats", [](Env *, CholeskyFactor *f) { f->perm[2] = f->perm[3]; }, ERR_INVALID_ARGUMENT},
        {"perm out of range", [](Env *, CholeskyFactor *f) { f->perm[0] = 6; }, ERR_INVALID_ARGUMENT},
        {"row index out of range", [](Env *, CholeskyFactor *f) { f->mat_rowidx[0] = -1; },
         ERR_INVALID_ARGUMENT},
        {"no perm", [](Env *env, CholeskyFactor *f) { env_free_clear(env, f->perm); }, ERR_NULL_ARGUMENT},
        {"normal mode without work", [](Env *, CholeskyFactor *f) { f->matrix_mode = FACTOR_MODE_NORMAL; },
         ERR_NULL_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(cholesky_factor_create(h.env(), 0, p.n, &f), 0);
        factor_test::load_explicit(h.env(), f, p);
        c.spoil(h.env(), f);
        EXPECT_EQ(cholesky_symbolic(h.model(), nullptr, f, nullptr), c.rc);
        cholesky_factor_free(h.env(), f);
        EXPECT_EQ(h.live(), before);
    }
    EXPECT_EQ(cholesky_symbolic(nullptr, nullptr, nullptr, nullptr), ERR_NULL_ARGUMENT);
}

// An empty matrix has nothing to analyse.
TEST(SymbolicInput, EmptyMatrix) {
    HookedEnv h;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, 0, &f), 0);
    f->matrix_mode = FACTOR_MODE_EXPLICIT;
    EXPECT_EQ(cholesky_symbolic(h.model(), nullptr, f, nullptr), 0);
    EXPECT_EQ(f->nnz, 0);
    EXPECT_EQ(f->task_count, 0);
    cholesky_factor_free(h.env(), f);
}

// Every allocation of the analysis may fail: 10001, and freeing the factor
// then releases everything (explicit and normal mode).
TEST(SymbolicAllocation, FailureAtAnyAllocationLeavesAFactorSafeToFree) {
    const Pattern p = random_pattern(120, 0.04, 9);
    bool made = false;
    for (long budget = 0; !made; budget++) {
        HookedEnv h(4);
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(cholesky_factor_create(h.env(), 0, p.n, &f), 0);
        factor_test::load_explicit(h.env(), f, p);
        h.fail_after(budget);
        const int rc = cholesky_symbolic(h.model(), nullptr, f, nullptr);
        h.never_fail();
        made = rc == 0;
        if (!made) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << "budget " << budget;
        }
        cholesky_factor_free(h.env(), f);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
    }
    made = false;
    for (long budget = 0; !made; budget++) {
        HookedEnv h(4);
        RandomMatrix a;
        random_matrix(60, 80, 0.05, 4, &a);
        h.model()->data = &a.data;
        const long before = h.live();
        NormalSetup s;
        ASSERT_NO_FATAL_FAILURE(setup_normal(h.model(), 3, {}, &s));
        s.factor->product_form = 1;
        h.fail_after(budget);
        const int rc = cholesky_symbolic(h.model(), barrier_test::normal_view(h.model(), s.work), s.factor, nullptr);
        h.never_fail();
        made = rc == 0;
        if (!made) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << "budget " << budget;
        }
        cholesky_factor_free(h.env(), s.factor);
        barrier_work_free(h.env(), s.work);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        h.model()->data = nullptr;
    }
}

}  // namespace
