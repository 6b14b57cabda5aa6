// The colour refinement kernels of the MIP symmetry detection on small
// hand-made graphs: the alternating refinement reaches the coarsest
// equitable partition, keeps its bookkeeping (flags, previous identifiers,
// changed positions) exact, stops deterministically under a work limit;
// and the sorts, hashes and partition queries it builds on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "mip/symmetry/symmetry_refinement.h"
#include "runtime/work.h"

namespace {

struct Edge {
    int32_t col, row, colour;
};

// Both adjacencies of a two-sided graph.
struct Graph {
    int32_t cols = 0, rows = 0;
    std::vector<int32_t> col_start, col_nb, col_colour, row_start, row_nb, row_colour;

    Graph(int32_t c, int32_t r, const std::vector<Edge> &edges) : cols(c), rows(r) {
        build(c, edges, true, col_start, col_nb, col_colour);
        build(r, edges, false, row_start, row_nb, row_colour);
    }
    static void build(int32_t n, const std::vector<Edge> &edges, bool by_col,
                      std::vector<int32_t> &start, std::vector<int32_t> &nb,
                      std::vector<int32_t> &colour) {
        start.assign(n + 1, 0);
        for (const Edge &e : edges) start[(by_col ? e.col : e.row) + 1]++;
        for (int32_t i = 0; i < n; i++) start[i + 1] += start[i];
        std::vector<int32_t> at(start.begin(), start.end() - 1);
        nb.resize(edges.size());
        colour.resize(edges.size());
        for (const Edge &e : edges) {
            const int32_t k = at[by_col ? e.col : e.row]++;
            nb[k] = by_col ? e.row : e.col;
            colour[k] = e.colour;
        }
    }
    SymmAdjacency col_adj() const { return {col_start.data(), col_nb.data(), col_colour.data()}; }
    SymmAdjacency row_adj() const { return {row_start.data(), row_nb.data(), row_colour.data()}; }
};

// One side's partition with its bookkeeping arrays.
struct Side {
    std::vector<int32_t> order, cell, flags, previous, positions, recorded;
    int32_t position_count = 0;
    SymmRefineSide view;

    Side(int32_t n, SymmAdjacency adj)
        : order(n), cell(n, 0), flags(n, 0), previous(n, -7), positions(n), recorded(n) {
        for (int32_t i = 0; i < n; i++) order[i] = i;
        view.n = n;
        view.order = order.data();
        view.cell = cell.data();
        view.flags = flags.data();
        view.adjacency = adj;
        view.previous_cell = previous.data();
        view.changed_position_count = &position_count;
        view.changed_positions = positions.data();
        view.recorded = recorded.data();
    }
};

// The ordered partition is well formed: each element's identifier is the
// first position of the run of its cell.
void expect_valid(const std::vector<int32_t> &order, const std::vector<int32_t> &cell) {
    const int32_t n = static_cast<int32_t>(order.size());
    std::vector<int32_t> sorted(order);
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < n; i++) ASSERT_EQ(sorted[i], i) << "order is not a permutation";
    for (int32_t i = 0; i < n; i++) {
        const int32_t c = cell[order[i]];
        ASSERT_LE(c, i);
        if (i == c) continue;
        ASSERT_EQ(cell[order[i - 1]], c) << "cell " << c << " is not contiguous at " << i;
    }
    for (int32_t i = 0; i < n; i++)
        if (i == 0 || cell[order[i]] != cell[order[i - 1]]) {
            ASSERT_EQ(cell[order[i]], i);
        }
}

// The multiset of (other cell, colour) pairs of an element.
std::multiset<std::pair<int32_t, int32_t>> signature(const SymmAdjacency &adj, int32_t e,
                                                     const std::vector<int32_t> &other) {
    std::multiset<std::pair<int32_t, int32_t>> s;
    for (int32_t k = adj.start[e]; k < adj.start[e + 1]; k++)
        s.insert({other[adj.neighbour[k]], adj.colour[k]});
    return s;
}

bool equitable_side(int32_t n, const SymmAdjacency &adj, const std::vector<int32_t> &cell,
                    const std::vector<int32_t> &other) {
    std::map<int32_t, std::multiset<std::pair<int32_t, int32_t>>> seen;
    for (int32_t e = 0; e < n; e++) {
        auto s = signature(adj, e, other);
        auto [it, fresh] = seen.emplace(cell[e], s);
        if (!fresh && it->second != s) return false;
    }
    return true;
}

// The cells as sets, independent of identifiers and order.
std::set<std::set<int32_t>> cell_sets(const std::vector<int32_t> &cell) {
    std::map<int32_t, std::set<int32_t>> m;
    for (int32_t e = 0; e < static_cast<int32_t>(cell.size()); e++) m[cell[e]].insert(e);
    std::set<std::set<int32_t>> out;
    for (auto &[id, s] : m) out.insert(s);
    return out;
}

// A partition of both sides.
struct Partition {
    std::vector<int32_t> col_order, col_cell, row_order, row_cell;
};

Partition unit_partition(const Graph &g) {
    Partition p{std::vector<int32_t>(g.cols), std::vector<int32_t>(g.cols, 0),
                std::vector<int32_t>(g.rows), std::vector<int32_t>(g.rows, 0)};
    for (int32_t i = 0; i < g.cols; i++) p.col_order[i] = i;
    for (int32_t i = 0; i < g.rows; i++) p.row_order[i] = i;
    return p;
}

// Splits both sides by hash until nothing splits any more: the coarsest
// equitable refinement of p.
void hash_fixpoint(const Graph &g, Partition &p) {
    std::vector<int32_t> scratch(std::max(g.cols, g.rows) + 1);
    int32_t cells = -1;
    while (true) {
        const int32_t r = symm_refine_by_hash(g.rows, p.row_order.data(), p.row_cell.data(),
                                              g.row_adj(), p.col_cell.data(), scratch.data(),
                                              nullptr);
        const int32_t c = symm_refine_by_hash(g.cols, p.col_order.data(), p.col_cell.data(),
                                              g.col_adj(), p.row_cell.data(), scratch.data(),
                                              nullptr);
        if (r + c == cells) break;
        cells = r + c;
    }
}

// Makes the element at position k of an open cell a cell of its own at
// the end of its cell, as a search level does.
void individualize(std::vector<int32_t> &order, std::vector<int32_t> &cell, int32_t k) {
    const int32_t n = static_cast<int32_t>(order.size());
    const int32_t p = cell[order[k]];
    int32_t q = p;
    while (q + 1 < n && cell[order[q + 1]] == p) q++;
    std::swap(order[k], order[q]);
    cell[order[q]] = q;
}

// The first position of an open cell of a side, or -1.
int32_t open_position(const std::vector<int32_t> &order, const std::vector<int32_t> &cell) {
    for (size_t i = 1; i < order.size(); i++)
        if (cell[order[i]] == cell[order[i - 1]]) return static_cast<int32_t>(i - 1);
    return -1;
}

// Runs the alternating refinement from partition p after the element at
// position k of one side was individualised: the work list holds the
// neighbours of that element (rows after a column, start side 1; columns
// after a row, start side 2).
struct Refined {
    Partition start;
    Side cols, rows;
    double work = 0.0;
    Refined(const Graph &g, const Partition &p, const Timer *timer = nullptr,
            WorkCounter *counter = nullptr, int start_side = 1, int32_t element = -1)
        : start(p), cols(g.cols, g.col_adj()), rows(g.rows, g.row_adj()) {
        cols.order = p.col_order;
        cols.cell = p.col_cell;
        rows.order = p.row_order;
        rows.cell = p.row_cell;
        const int32_t n = std::max(g.cols, g.rows);
        std::vector<int32_t> list(n), changed(n), hash(n), sort(n);
        int32_t count = 0;
        const SymmAdjacency adj = start_side == 1 ? g.col_adj() : g.row_adj();
        std::set<int32_t> seen;
        for (int32_t k = adj.start[element]; k < adj.start[element + 1]; k++)
            if (seen.insert(adj.neighbour[k]).second) list[count++] = adj.neighbour[k];
        WorkCounter local;
        work_counter_init(&local, 0);
        WorkCounter *w = counter != nullptr ? counter : &local;
        EXPECT_EQ(symm_refine_partition(start_side, count, list.data(), changed.data(),
                                        &rows.view, &cols.view, hash.data(), sort.data(), timer,
                                        w),
                  0);
        work = w->work;
    }
};

// Every change the refinement made is accounted for: the recorded elements
// are exactly those whose identifier moved, each once, with their
// identifier before the refinement saved; the positions whose element
// changed are marked and listed once.
void expect_bookkeeping(const Side &s, const std::vector<int32_t> &order0,
                        const std::vector<int32_t> &cell0, bool flags_clear) {
    const int32_t n = static_cast<int32_t>(s.order.size());
    std::set<int32_t> recorded(s.recorded.begin(), s.recorded.begin() + s.view.recorded_count);
    EXPECT_EQ(static_cast<int32_t>(recorded.size()), s.view.recorded_count) << "listed twice";
    for (int32_t e = 0; e < n; e++) {
        if (s.cell[e] != cell0[e]) {
            EXPECT_TRUE(recorded.count(e)) << "element " << e << " not recorded";
        }
        if (recorded.count(e)) {
            EXPECT_EQ(s.previous[e], cell0[e]) << "element " << e;
        }
        if (flags_clear) {
            EXPECT_EQ(s.flags[e] & (SYMM_IN_WORK_LIST | SYMM_RECORDED), 0);
        }
        EXPECT_EQ(s.flags[e] & SYMM_IN_WORK_LIST, 0);
    }
    std::set<int32_t> listed(s.positions.begin(), s.positions.begin() + s.position_count);
    EXPECT_EQ(static_cast<int32_t>(listed.size()), s.position_count) << "position listed twice";
    for (int32_t i = 0; i < n; i++) {
        const bool marked = (s.flags[i] & SYMM_POSITION_CHANGED) != 0;
        EXPECT_EQ(marked, listed.count(i) == 1) << "position " << i;
        if (!marked) {
            EXPECT_EQ(s.order[i], order0[i]) << "unmarked position " << i << " changed";
        }
    }
}

void expect_refined(const Graph &g, const Refined &r, const Partition &expected) {
    expect_valid(r.cols.order, r.cols.cell);
    expect_valid(r.rows.order, r.rows.cell);
    EXPECT_TRUE(equitable_side(g.cols, g.col_adj(), r.cols.cell, r.rows.cell));
    EXPECT_TRUE(equitable_side(g.rows, g.row_adj(), r.rows.cell, r.cols.cell));
    EXPECT_EQ(cell_sets(r.cols.cell), cell_sets(expected.col_cell));
    EXPECT_EQ(cell_sets(r.rows.cell), cell_sets(expected.row_cell));
    expect_bookkeeping(r.cols, r.start.col_order, r.start.col_cell, true);
    expect_bookkeeping(r.rows, r.start.row_order, r.start.row_cell, true);
}

// From the equitable partition of g, individualises the first element of
// an open cell of each side in turn and checks that the refinement reaches
// the coarsest equitable refinement.  Returns the column cells after the
// column individualisation, as sorted sizes (empty when there was nothing
// to individualise).
std::vector<size_t> expect_refined_to_fixpoint(const Graph &g) {
    Partition base = unit_partition(g);
    hash_fixpoint(g, base);
    std::vector<size_t> col_cells;
    for (int side : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "individualised side " << side);
        Partition p = base;
        std::vector<int32_t> &order = side == 1 ? p.col_order : p.row_order;
        std::vector<int32_t> &cell = side == 1 ? p.col_cell : p.row_cell;
        const int32_t k = open_position(order, cell);
        if (k < 0) continue;
        const int32_t element = order[k];
        individualize(order, cell, k);
        Partition expected = p;
        hash_fixpoint(g, expected);
        Refined r(g, p, nullptr, nullptr, side, element);
        expect_refined(g, r, expected);
        if (side == 1)
            for (const auto &c : cell_sets(r.cols.cell)) col_cells.push_back(c.size());
    }
    std::sort(col_cells.begin(), col_cells.end());
    return col_cells;
}

TEST(SymmetryRefinement, HandMadeGraphsReachTheirEquitablePartition) {
    struct Case {
        const char *name;
        Graph graph;
        std::vector<size_t> col_cells;  // sizes after individualising a column
    };
    const Case cases[] = {
        // A path of four columns: equitable as the ends and the middle
        // part; fixing one column leaves nothing symmetric.
        {"path", Graph(4, 3, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {3, 2, 1}}),
         {1, 1, 1, 1}},
        // A 4-cycle whose one edge has another colour: the columns split by
        // that edge, then by their distance to it.
        {"coloured cycle",
         Graph(4, 4, {{0, 0, 2}, {1, 0, 2}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {3, 2, 1},
                      {3, 3, 1}, {0, 3, 1}}),
         {1, 1, 1, 1}},
        // Two triangles and a lone column of degree 1.  Fixing a triangle
        // column leaves its two partners and the other triangle.
        {"triangles",
         Graph(7, 7, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {0, 2, 1},
                      {3, 3, 1}, {4, 3, 1}, {4, 4, 1}, {5, 4, 1}, {5, 5, 1}, {3, 5, 1},
                      {6, 6, 1}}),
         {1, 1, 2, 3}},
        // Three separate edges: fixing one column leaves the other two.
        {"regular", Graph(3, 3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}), {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expect_refined_to_fixpoint(c.graph), c.col_cells);
    }
}

TEST(SymmetryRefinement, RandomGraphsReachTheCoarsestEquitablePartition) {
    std::mt19937 rng(71);
    for (int trial = 0; trial < 40; trial++) {
        SCOPED_TRACE(trial);
        const int32_t cols = 2 + static_cast<int32_t>(rng() % 12);
        const int32_t rows = 1 + static_cast<int32_t>(rng() % 10);
        std::vector<Edge> edges;
        for (int32_t i = 0; i < cols; i++)
            for (int32_t r = 0; r < rows; r++)
                if (rng() % 3 == 0) edges.push_back({i, r, 1 + static_cast<int32_t>(rng() % 2)});
        expect_refined_to_fixpoint(Graph(cols, rows, edges));
    }
}

TEST(SymmetryRefinement, NeighbourhoodHashIgnoresAdjacencyOrderAndSeesCellsAndColours) {
    const std::vector<int32_t> other = {0, 0, 2, 3};
    const std::vector<int32_t> start = {0, 3};
    const std::vector<int32_t> nb = {0, 2, 3}, nb_rev = {3, 2, 0};
    const std::vector<int32_t> colour = {1, 5, 1}, colour_rev = {1, 5, 1};
    const SymmAdjacency a{start.data(), nb.data(), colour.data()};
    const SymmAdjacency b{start.data(), nb_rev.data(), colour_rev.data()};
    EXPECT_EQ(symm_neighbourhood_hash(a, 0, other.data()),
              symm_neighbourhood_hash(b, 0, other.data()));
    // Neighbour 0 and 1 share a cell: swapping one for the other is no change.
    const std::vector<int32_t> nb_same = {1, 2, 3};
    const SymmAdjacency c{start.data(), nb_same.data(), colour.data()};
    EXPECT_EQ(symm_neighbourhood_hash(a, 0, other.data()),
              symm_neighbourhood_hash(c, 0, other.data()));
    // Another cell or another colour on one edge changes the hash.
    const std::vector<int32_t> other_moved = {0, 0, 1, 3};
    EXPECT_NE(symm_neighbourhood_hash(a, 0, other.data()),
              symm_neighbourhood_hash(a, 0, other_moved.data()));
    const std::vector<int32_t> colour_changed = {1, 6, 1};
    const SymmAdjacency d{start.data(), nb.data(), colour_changed.data()};
    EXPECT_NE(symm_neighbourhood_hash(a, 0, other.data()),
              symm_neighbourhood_hash(d, 0, other.data()));
    // No adjacency entries: hash 0.
    const std::vector<int32_t> empty_start = {0, 0};
    const SymmAdjacency none{empty_start.data(), nb.data(), colour.data()};
    EXPECT_EQ(symm_neighbourhood_hash(none, 0, other.data()), 0);
    // Negative cells and colours are sign-extended, not confused with
    // large positive ones.
    EXPECT_NE(symm_edge_hash(-1, 1), symm_edge_hash(INT32_MAX, 1));
}

TEST(SymmetryRefinement, WorkLimitStopsAtTheSamePointForTheSameInput) {
    // A long path: many rounds of refinement from the unit partition.
    std::vector<Edge> edges;
    const int32_t n = 40;
    for (int32_t r = 0; r + 1 < n; r++) {
        edges.push_back({r, r, 1});
        edges.push_back({r + 1, r, 1});
    }
    const Graph g(n, n - 1, edges);
    // The equitable partition pairs column j with column n - 1 - j;
    // fixing column 0 splits every pair, one round after the other.
    Partition p = unit_partition(g);
    hash_fixpoint(g, p);
    int32_t k = 0;
    while (p.col_order[k] != 0) k++;
    individualize(p.col_order, p.col_cell, k);
    Refined full(g, p, nullptr, nullptr, 1, 0);
    ASSERT_TRUE(equitable_side(g.cols, g.col_adj(), full.cols.cell, full.rows.cell));
    ASSERT_EQ(cell_sets(full.cols.cell).size(), size_t(n));
    for (double fraction : {0.1, 0.3, 0.6}) {
        SCOPED_TRACE(fraction);
        std::vector<int32_t> first_cols, first_rows;
        double first_work = 0.0;
        for (int run = 0; run < 2; run++) {
            WorkCounter counter;
            work_counter_init(&counter, 0);
            Timer timer;
            timer_init_start(&timer, &counter, 0);
            timer_set_limit(&timer, fraction * full.work);
            Refined r(g, p, &timer, &counter, 1, 0);
            expect_valid(r.cols.order, r.cols.cell);
            expect_valid(r.rows.order, r.rows.cell);
            // Stopped early: not yet the equitable partition, and every
            // change so far is still accounted for.
            EXPECT_LT(cell_sets(r.cols.cell).size(), size_t(n));
            EXPECT_LT(r.work, full.work);
            expect_bookkeeping(r.cols, p.col_order, p.col_cell, false);
            expect_bookkeeping(r.rows, p.row_order, p.row_cell, false);
            if (run == 0) {
                first_cols = r.cols.cell;
                first_rows = r.rows.cell;
                first_work = r.work;
            } else {
                EXPECT_EQ(r.cols.cell, first_cols);
                EXPECT_EQ(r.rows.cell, first_rows);
                EXPECT_EQ(r.work, first_work);
            }
        }
    }
}

TEST(SymmetryRefinement, ColumnAndRowSortsOrderByTheirKeysWithTolerance) {
    //                 type  length obj        lb   ub
    const char type[] = {'I', 'C', 'C', 'B', 'C', 'C'};
    const int32_t length[] = {2, 3, 2, 2, 2, 2};
    const double obj[] = {1.0, 0.0, 1.0 + 5e-10, 0.0, 1.0, -1.0};
    const double lb[] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const double ub[] = {1.0, 1.0, 2.0, 1.0, 1.0, 1.0};
    std::vector<int32_t> index = {0, 1, 2, 3, 4, 5};
    symm_sort_columns(6, index.data(), type, length, obj, lb, ub, nullptr);
    // B before C before I; among C: length 2 before 3; among those obj -1,
    // then obj 1 (within 1e-9 of 1 + 5e-10) ordered by their upper bound.
    EXPECT_EQ(index, (std::vector<int32_t>{3, 5, 4, 2, 1, 0}));

    struct Compare {
        char ta;
        int32_t la;
        double va[3];
        char tb;
        int32_t lb;
        double vb[3];
        int expected;
    };
    const Compare compares[] = {
        {'C', 2, {1, 0, 1}, 'C', 2, {1 + 1e-10, 0, 1 - 1e-10}, 0},
        {'C', 2, {1, 0, 1}, 'C', 2, {1 + 1e-8, 0, 1}, -1},
        {'C', 2, {1, 0, 1}, 'C', 2, {1, 0, 0.5}, 1},
        {'C', 3, {0, 0, 0}, 'C', 2, {9, 9, 9}, 1},
        {'B', 9, {9, 9, 9}, 'C', 1, {0, 0, 0}, -1},
        // Type characters compare unsigned.
        {'\xe9', 1, {0, 0, 0}, 'C', 1, {0, 0, 0}, 1},
    };
    for (const Compare &c : compares)
        EXPECT_EQ(symm_compare_column_keys(c.ta, c.la, c.va, c.tb, c.lb, c.vb), c.expected)
            << c.ta << " " << c.la << " vs " << c.tb << " " << c.lb;

    const char sense[] = {'>', '<', '=', '<', '<'};
    const int32_t row_length[] = {1, 2, 1, 2, 1};
    const double rhs[] = {0.0, 3.0, 1.0, 2.0, 4.0};
    std::vector<int32_t> rows = {0, 1, 2, 3, 4};
    symm_sort_rows(5, rows.data(), sense, row_length, rhs, nullptr);
    EXPECT_EQ(rows, (std::vector<int32_t>{4, 3, 1, 2, 0}));
    // Keys within 1e-9 of each other keep their relative order.
    const double near_obj[] = {1.0, 1.0 + 4e-10, 1.0 - 4e-10};
    const double near_ub[] = {1.0, 1.0, 1.0};
    std::vector<int32_t> near = {1, 2, 0};
    symm_sort_columns(3, near.data(), "CCC", length + 2, near_obj, lb, near_ub, nullptr);
    EXPECT_EQ(near, (std::vector<int32_t>{1, 2, 0}));
    // Fewer than two elements: nothing happens.
    std::vector<int32_t> one = {3};
    symm_sort_rows(1, one.data(), sense, row_length, rhs, nullptr);
    EXPECT_EQ(one, std::vector<int32_t>{3});
}

TEST(SymmetryRefinement, CellsFromKeysAndPartitionQueries) {
    const std::vector<int32_t> key = {5, 3, 5, 1, 3, 7};
    std::vector<int32_t> index = {0, 1, 2, 3, 4, 5}, cell(6), order(6), scratch(6);
    symm_cells_from_keys(6, key.data(), index.data(), cell.data(), order.data(), scratch.data(),
                         nullptr);
    expect_valid(order, cell);
    for (int32_t a = 0; a < 6; a++)
        for (int32_t b = 0; b < 6; b++) {
            EXPECT_EQ(cell[a] == cell[b], key[a] == key[b]) << a << " " << b;
            if (key[a] < key[b]) {
                EXPECT_LT(cell[a], cell[b]);
            }
        }
    // Cells {3}, {1, 4}, {0, 2}, {5}: two open cells of four elements.
    int32_t open = -1, elements = -1;
    symm_count_open_cells(order.data(), cell.data(), 6, &open, &elements);
    EXPECT_EQ(open, 2);
    EXPECT_EQ(elements, 4);
    symm_count_open_cells(order.data(), cell.data(), 6, nullptr, &elements);
    EXPECT_EQ(elements, 4);

    // Singleton marks on both sides; a side of one element marks it, an
    // empty side marks nothing.
    std::vector<int32_t> col_flag(6, 9), row_flag(1, 9);
    const std::vector<int32_t> row_order = {0}, row_cell = {0};
    symm_mark_singleton_cells(6, 1, col_flag.data(), order.data(), cell.data(), row_flag.data(),
                              row_order.data(), row_cell.data(), nullptr);
    EXPECT_EQ(col_flag, (std::vector<int32_t>{0, 0, 0, 1, 0, 1}));
    EXPECT_EQ(row_flag, std::vector<int32_t>{1});
    symm_mark_singleton_cells(0, 1, nullptr, nullptr, nullptr, row_flag.data(), row_order.data(),
                              row_cell.data(), nullptr);
    EXPECT_EQ(row_flag, std::vector<int32_t>{1});
}

TEST(SymmetryRefinement, SideRefinementKeepsUnlistedElementsFirstUnderTheOldCell) {
    // Columns 0..3 in one cell; column 1 and 3 see row 1, which is in a
    // cell of its own.  With 1 and 3 listed they move behind 0 and 2.
    const Graph g(4, 2, {{0, 0, 1}, {1, 1, 1}, {2, 0, 1}, {3, 1, 1}});
    Side cols(4, g.col_adj());
    const std::vector<int32_t> row_cell = {0, 1};
    std::vector<int32_t> list = {3, 1}, changed(2), hash(2), sort(2);
    cols.flags[1] = cols.flags[3] = SYMM_IN_WORK_LIST;
    const int32_t moved = symm_refine_side(&cols.view, 2, list.data(), row_cell.data(),
                                           changed.data(), hash.data(), sort.data(), nullptr);
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(cols.order[0], 0);
    EXPECT_EQ(cols.order[1], 2);
    EXPECT_EQ(std::set<int32_t>(cols.order.begin() + 2, cols.order.end()),
              (std::set<int32_t>{1, 3}));
    EXPECT_EQ(cols.cell, (std::vector<int32_t>{0, 2, 0, 2}));
    EXPECT_EQ(cols.previous[1], 0);
    EXPECT_EQ(cols.previous[3], 0);
    EXPECT_EQ(cols.previous[0], -7);
    // Exactly the positions whose element changed are marked; position 0
    // kept its element.
    for (int32_t i = 0; i < 4; i++)
        EXPECT_EQ((cols.flags[i] & SYMM_POSITION_CHANGED) != 0, cols.order[i] != i) << i;
    EXPECT_EQ(cols.position_count, (cols.order[2] != 2) + (cols.order[3] != 3) + 1);
}

TEST(SymmetryRefinement, WholeCellListedWithEqualHashesIsLeftAsItWas) {
    // Four columns each in one row of its own, all rows in one cell.
    const Graph g(4, 4, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}});
    Side cols(4, g.col_adj());
    cols.order = {2, 0, 3, 1};
    const std::vector<int32_t> row_cell = {0, 0, 0, 0};
    std::vector<int32_t> list = {3, 1, 0, 2}, changed(4), hash(4), sort(4);
    for (int32_t &f : cols.flags) f = SYMM_IN_WORK_LIST;
    EXPECT_EQ(symm_refine_side(&cols.view, 4, list.data(), row_cell.data(), changed.data(),
                               hash.data(), sort.data(), nullptr),
              0);
    EXPECT_EQ(cols.order, (std::vector<int32_t>{2, 0, 3, 1}));
    EXPECT_EQ(cols.cell, std::vector<int32_t>(4, 0));
    EXPECT_EQ(cols.position_count, 0);
}

TEST(SymmetryRefinement, TimerAtItsLimitStopsAfterTheFirstSide) {
    // A path of five columns from its equitable partition, column 0
    // fixed: the rows split first; a Timer already expired keeps the
    // columns as they were.
    std::vector<Edge> edges;
    for (int32_t r = 0; r < 4; r++) {
        edges.push_back({r, r, 1});
        edges.push_back({r + 1, r, 1});
    }
    const Graph g(5, 4, edges);
    Partition p = unit_partition(g);
    hash_fixpoint(g, p);
    int32_t k = 0;
    while (p.col_order[k] != 0) k++;
    individualize(p.col_order, p.col_cell, k);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    Timer timer;
    timer_init_start(&timer, &counter, 0);
    timer_set_limit(&timer, -1.0);
    Refined r(g, p, &timer, &counter, 1, 0);
    EXPECT_NE(r.rows.cell, p.row_cell);
    EXPECT_EQ(r.cols.cell, p.col_cell);
    EXPECT_EQ(r.cols.order, p.col_order);
    expect_bookkeeping(r.rows, p.row_order, p.row_cell, false);
    // The recorded rows keep their mark for the caller to see.
    for (int32_t i = 0; i < r.rows.view.recorded_count; i++)
        EXPECT_NE(r.rows.flags[r.rows.recorded[i]] & SYMM_RECORDED, 0);
}

}  // namespace
