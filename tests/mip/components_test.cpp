// The component decomposition of a disconnected MIP: finding the pieces
// under the bounds, grouping small ones, bucketing by group, the labelling
// of a whole model, and whole runs whose pieces are solved apart (known
// optima, the point checked in the model as built, the bound on the right
// side, the status under a Cutoff, and repeated runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "log_times.h"
#include "mip/search/component_find.h"
#include "mip/search/mip_components.h"
#include "mip/search/mip_search.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "param_names.h"
#include "runtime/alloc.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// ---- Grouping by sizes ----

struct GroupingCase {
    std::string name;
    std::vector<int32_t> sizes;            // column counts of components 1, 2, ...
    std::vector<int32_t> expected_group;   // group of each component (0 none)
    std::vector<int32_t> expected_sizes;   // columns of each group
};

class ComponentGrouping : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(ComponentGrouping, FormsGroupsGreedilyBySize) {
    const GroupingCase &c = GetParam();
    const int32_t count = static_cast<int32_t>(c.sizes.size());
    std::vector<int32_t> group_of(count, -1), group_sizes(count, -1);
    int32_t groups = -1;
    ASSERT_EQ(group_by_sizes(nullptr, count, c.sizes.data(), 0, group_of.data(),
                             group_sizes.data(), &groups, nullptr),
              0);
    EXPECT_EQ(group_of, c.expected_group);
    ASSERT_EQ(groups, static_cast<int32_t>(c.expected_sizes.size()));
    group_sizes.resize(groups);
    EXPECT_EQ(group_sizes, c.expected_sizes);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ComponentGrouping,
    ::testing::Values(
        GroupingCase{"small_ones_share_a_group", {10, 20, 25}, {1, 1, 1}, {55}},
        GroupingCase{"from_26_columns_alone", {10, 30}, {1, 2}, {10, 30}},
        GroupingCase{"two_large", {30, 80}, {1, 2}, {30, 80}},
        // Ascending order, ties in index order: 25 joins 10 + 20 (55),
        // the next 25 would still fit (80), the last 25 reaches 101.
        GroupingCase{"group_closes_before_101", {25, 10, 25, 20, 25}, {1, 1, 1, 1, 2}, {80, 25}},
        GroupingCase{"exactly_100_stays", {20, 20, 20, 20, 20}, {1, 1, 1, 1, 1}, {100}},
        GroupingCase{"reaching_101_opens", {20, 20, 20, 20, 20, 1}, {1, 1, 1, 1, 2, 1}, {81, 20}},
        GroupingCase{"empty_component_in_no_group", {0, 12, 0}, {0, 1, 0}, {12}},
        GroupingCase{"largest_group_last", {90, 3, 40}, {3, 1, 2}, {3, 40, 90}}),
    [](const auto &info) { return info.param.name; });

// ---- Finding components under bounds ----

// A model of '<' and '=' rows with its two matrix copies, for the finder.
struct HandGraph {
    int32_t n = 0;
    std::vector<TestRow> rows;
    std::vector<double> lb, ub;
    std::vector<std::vector<int>> sos;  // SOS1 constraints by member columns
    // Built copies.
    std::vector<int64_t> col_beg, row_beg, row_end;
    std::vector<int32_t> col_len, col_rows, row_cols, sos_type, sos_beg, sos_ind, var_beg, var_list;
    std::vector<double> row_coefs, rhs;
    std::vector<char> sense;

    ComponentGraph build() {
        const int32_t m = static_cast<int32_t>(rows.size());
        row_beg.clear();
        row_end.clear();
        row_cols.clear();
        row_coefs.clear();
        std::vector<std::vector<int32_t>> by_col(n);
        for (int32_t i = 0; i < m; i++) {
            row_beg.push_back(static_cast<int64_t>(row_cols.size()));
            for (size_t k = 0; k < rows[i].ind.size(); k++) {
                row_cols.push_back(rows[i].ind[k]);
                row_coefs.push_back(rows[i].val[k]);
                by_col[rows[i].ind[k]].push_back(i);
            }
            row_end.push_back(static_cast<int64_t>(row_cols.size()));
            sense.push_back(rows[i].sense);
            rhs.push_back(rows[i].rhs);
        }
        col_beg.assign(n + 1, 0);
        col_len.assign(n, 0);
        col_rows.clear();
        for (int32_t j = 0; j < n; j++) {
            col_beg[j] = static_cast<int64_t>(col_rows.size());
            col_len[j] = static_cast<int32_t>(by_col[j].size());
            col_rows.insert(col_rows.end(), by_col[j].begin(), by_col[j].end());
        }
        col_beg[n] = static_cast<int64_t>(col_rows.size());
        std::vector<std::vector<int32_t>> sos_of(n);
        sos_beg.assign(1, 0);
        for (size_t k = 0; k < sos.size(); k++) {
            sos_type.push_back(1);
            for (int j : sos[k]) {
                sos_ind.push_back(j);
                sos_of[j].push_back(static_cast<int32_t>(k));
            }
            sos_beg.push_back(static_cast<int32_t>(sos_ind.size()));
        }
        var_beg.assign(1, 0);
        for (int32_t j = 0; j < n; j++) {
            var_list.insert(var_list.end(), sos_of[j].begin(), sos_of[j].end());
            var_beg.push_back(static_cast<int32_t>(var_list.size()));
        }
        ComponentGraph g;
        g.num_cols = n;
        g.num_rows = m;
        g.num_sos = static_cast<int32_t>(sos.size());
        g.col_beg = col_beg.data();
        g.col_len = col_len.data();
        g.col_rows = col_rows.data();
        g.row_beg = row_beg.data();
        g.row_end = row_end.data();
        g.row_cols = row_cols.data();
        g.row_coefs = row_coefs.data();
        g.sense = sense.data();
        g.rhs = rhs.data();
        g.sos_type = sos_type.data();
        g.sos_beg = sos_beg.data();
        g.sos_ind = sos_ind.data();
        g.sos_var_beg = sos.empty() ? nullptr : var_beg.data();
        g.sos_var_list = sos.empty() ? nullptr : var_list.data();
        g.lb = lb.data();
        g.ub = ub.data();
        return g;
    }
};

struct FindingCase {
    std::string name;
    HandGraph graph;
    int32_t expected_count;
    std::vector<int32_t> expected_labels;  // columns, rows, SOS
};

class ComponentFinding : public ::testing::TestWithParam<FindingCase> {};

TEST_P(ComponentFinding, LabelsPiecesUnderTheBounds) {
    FindingCase c = GetParam();
    const ComponentGraph g = c.graph.build();
    std::vector<int32_t> labels(g.num_cols + g.num_rows + g.num_sos, 0);
    int32_t count = -1;
    Env *env = nullptr;
    ASSERT_EQ(find_components_in(env, &g, &count, labels.data(), nullptr), 0);
    EXPECT_EQ(count, c.expected_count);
    EXPECT_EQ(labels, c.expected_labels);
}

TestRow row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
    return TestRow{std::move(ind), std::move(val), sense, rhs};
}

HandGraph hand(int32_t n, std::vector<TestRow> rows, std::vector<double> lb,
               std::vector<double> ub, std::vector<std::vector<int>> sos = {}) {
    HandGraph g;
    g.n = n;
    g.rows = std::move(rows);
    g.lb = std::move(lb);
    g.ub = std::move(ub);
    g.sos = std::move(sos);
    return g;
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, ComponentFinding,
    ::testing::Values(
        FindingCase{"disjoint_rows",
                    hand(4, {row({0, 1}, {1, 1}, '<', 1), row({2, 3}, {1, 1}, '<', 1)},
                         {0, 0, 0, 0}, {1, 1, 1, 1}),
                    2,
                    {1, 1, 2, 2, 1, 2}},
        // The middle row cannot reach its right-hand side under the
        // bounds: it joins nothing, and a column only in it is in no
        // component.
        FindingCase{"redundant_row_joins_nothing",
                    hand(5,
                         {row({0, 2}, {1, 1}, '<', 1), row({0, 1, 4}, {1, 1, 1}, '<', 5),
                          row({1, 3}, {1, 1}, '<', 1)},
                         {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}),
                    2,
                    {1, 2, 1, 2, 0, 1, 0, 2}},
        // The same row with a negative entry of an unbounded column is
        // not redundant.
        FindingCase{"unbounded_activity_is_not_redundant",
                    hand(3, {row({0, 1}, {1, 1}, '<', 1), row({1, 2}, {1, -1}, '<', 5)},
                         {0, 0, -1e100}, {1, 1, 1}),
                    1,
                    {1, 1, 1, 1, 1}},
        // An equality row is never redundant.
        FindingCase{"equality_row_connects",
                    hand(3, {row({0, 1}, {1, 1}, '=', 2), row({2}, {1}, '<', 0.5)}, {0, 0, 0},
                         {1, 1, 1}),
                    2,
                    {1, 1, 2, 1, 2}},
        // Rows over fixed columns only make no component, and a fixed
        // column joins no two rows; the numbering has no gap.
        FindingCase{"fixed_columns_are_not_counted",
                    hand(5,
                         {row({0, 1}, {1, 1}, '=', 1), row({2, 1}, {1, 1}, '<', 0.5),
                          row({3, 4}, {1, 1}, '<', 1)},
                         {1, 0, 0, 0, 0}, {1, 0, 1, 1, 1}),
                    2,
                    {0, 0, 1, 2, 2, 0, 1, 2}},
        // An SOS constraint joins its members' rows.
        FindingCase{"sos_joins_rows",
                    hand(4, {row({0, 1}, {1, 1}, '<', 1), row({2, 3}, {1, 1}, '<', 1)},
                         {0, 0, 0, 0}, {1, 1, 1, 1}, {{1, 2}}),
                    1,
                    {1, 1, 1, 1, 1, 1, 1}},
        // An SOS constraint whose members but one are fixed at 0 holds
        // under the bounds and joins nothing.
        FindingCase{"redundant_sos_joins_nothing",
                    hand(4, {row({0, 1}, {1, 1}, '<', 1), row({2, 3}, {1, 1}, '<', 0.5)},
                         {0, 0, 0, 0}, {1, 1, 0, 1}, {{1, 2}}),
                    2,
                    {1, 1, 0, 2, 1, 2, 0}}),
    [](const auto &info) { return info.param.name; });

TEST(ComponentFinding, GroupingRelabelsRowsAndColumnsByGroup) {
    // Components of 1, 3 and 30 columns: the first two share group 1.
    HandGraph h;
    h.n = 34;
    h.rows.push_back(row({0}, {1}, '<', 0.5));
    h.rows.push_back(row({1, 2, 3}, {1, 1, 1}, '<', 1));
    std::vector<int> big;
    for (int j = 4; j < 34; j++) big.push_back(j);
    h.rows.push_back(row(big, std::vector<double>(big.size(), 1.0), '<', 3));
    h.lb.assign(34, 0.0);
    h.ub.assign(34, 1.0);
    const ComponentGraph g = h.build();
    std::vector<int32_t> labels(g.num_cols + g.num_rows, 0);
    int32_t count = 0;
    ASSERT_EQ(find_components_in(nullptr, &g, &count, labels.data(), nullptr), 0);
    ASSERT_EQ(count, 3);
    std::vector<int32_t> sizes(count, 0);
    ASSERT_EQ(group_components_in(nullptr, &g, &count, labels.data(), sizes.data(), nullptr), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(sizes[0], 4);
    EXPECT_EQ(sizes[1], 30);
    for (int j = 0; j < 4; j++) EXPECT_EQ(labels[j], 1) << j;
    for (int j = 4; j < 34; j++) EXPECT_EQ(labels[j], 2) << j;
    EXPECT_EQ(labels[34], 1);
    EXPECT_EQ(labels[35], 1);
    EXPECT_EQ(labels[36], 2);
}

TEST(ComponentBuckets, KeepIndexOrderWithinEachGroup) {
    const std::vector<int32_t> labels = {2, 0, 1, 2, 1, 3, 2};
    std::vector<int32_t> starts(4, -1), members(labels.size(), -1);
    counting_sort_by_label(3, labels.data(), static_cast<int32_t>(labels.size()), starts.data(),
                           members.data(), nullptr);
    EXPECT_EQ(starts, (std::vector<int32_t>{0, 2, 5, 6}));
    members.resize(6);
    EXPECT_EQ(members, (std::vector<int32_t>{2, 4, 0, 3, 6, 5}));
}

// ---- Whole-model labelling ----

class WholeModelLabels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env_));
        // Rows: r0 over x0, x1; r1 over x2, x3; r2 over x1, x4.  x5 in
        // nothing; the quadratic objective term joins x0 and x2.
        TestMip m;
        m.obj.assign(6, 0.0);
        m.lb.assign(6, 0.0);
        m.ub.assign(6, 1.0);
        m.types.assign(6, 'C');
        m.rows = {row({0, 1}, {1, 1}, '<', 1), row({2, 3}, {1, 1}, '<', 1),
                  row({1, 4}, {1, 1}, '<', 1)};
        ASSERT_EQ(build_test_mip(env_, m, &model_), 0);
        const int qi[1] = {0}, qj[1] = {2};
        const double qv[1] = {1.0};
        ASSERT_EQ(KSMaddqpterms(model_, 1, qi, qj, qv), 0);
        ASSERT_EQ(KSMupdatemodel(model_), 0);
    }
    void TearDown() override {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
    }
    // The groups as lists of element indices (columns 0..5, rows 6..8).
    std::vector<std::vector<int32_t>> groups(const int32_t *column_mask,
                                             const int32_t *constraint_mask, int ignore_objective) {
        int32_t count = 0;
        int32_t *starts = nullptr;
        int32_t *members = nullptr;
        EXPECT_EQ(model_component_labels(model_->env, model_, column_mask, constraint_mask, &count,
                                         &starts, &members, ignore_objective, nullptr),
                  0);
        std::vector<std::vector<int32_t>> out;
        for (int32_t g = 0; g < count; g++)
            out.emplace_back(members + starts[g], members + starts[g + 1]);
        env_free(model_->env, starts);
        env_free(model_->env, members);
        return out;
    }
    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
};

TEST_F(WholeModelLabels, JoinsThroughRowsAndTheObjective) {
    using G = std::vector<std::vector<int32_t>>;
    EXPECT_EQ(groups(nullptr, nullptr, 1), (G{{0, 1, 4, 6, 8}, {2, 3, 7}, {5}}));
    // The quadratic term of the objective joins the two row groups.
    EXPECT_EQ(groups(nullptr, nullptr, 0), (G{{0, 1, 2, 3, 4, 6, 7, 8}, {5}}));
    // Without r2, x4 stands alone; without x1, r0 and r2 part.
    const int32_t no_r2[3] = {1, 1, 0};
    EXPECT_EQ(groups(nullptr, no_r2, 1), (G{{0, 1, 6}, {2, 3, 7}, {4}, {5}}));
    const int32_t no_x1[6] = {1, 0, 1, 1, 1, 1};
    EXPECT_EQ(groups(no_x1, nullptr, 1), (G{{0, 6}, {2, 3, 7}, {4, 8}, {5}}));
}

// ---- Whole runs ----

// A 0-1 knapsack with two capacity rows as a minimization (-values);
// copy c of it differs in its values, so that no two copies are alike.
struct Knapsack {
    int n = 40;
    std::vector<double> weights[2], values;
    double capacity[2] = {};
};

Knapsack test_knapsack(int copy) {
    Knapsack k;
    for (int r = 0; r < 2; r++) {
        double total = 0.0;
        for (int i = 0; i < k.n; i++) {
            k.weights[r].push_back(20 + (i * (13 + 7 * r) + 5 * r) % 61);
            total += k.weights[r].back();
        }
        k.capacity[r] = std::floor(total / 2.0);
    }
    for (int i = 0; i < k.n; i++) k.values.push_back(30 + (i * (29 + 4 * copy)) % 53);
    return k;
}

// The knapsack's optimum (a minimum: minus the best value) by dynamic
// programming over the two integral capacities.
double knapsack_optimum(const Knapsack &k) {
    const int c0 = static_cast<int>(k.capacity[0]);
    const int c1 = static_cast<int>(k.capacity[1]);
    std::vector<double> best(static_cast<size_t>(c0 + 1) * (c1 + 1), 0.0);
    for (int i = 0; i < k.n; i++) {
        const int w0 = static_cast<int>(k.weights[0][i]);
        const int w1 = static_cast<int>(k.weights[1][i]);
        for (int a = c0; a >= w0; a--)
            for (int b = c1; b >= w1; b--) {
                double &slot = best[static_cast<size_t>(a) * (c1 + 1) + b];
                slot = std::max(slot, best[static_cast<size_t>(a - w0) * (c1 + 1) + (b - w1)] +
                                          k.values[i]);
            }
    }
    return -best.back();
}

// Appends k on columns of its own to m, in m's sense (its values as
// costs when maximizing, their negatives when minimizing), and its optimum
// to m's.
void append_knapsack(TestMip *m, const Knapsack &k) {
    const int base = static_cast<int>(m->obj.size());
    for (int i = 0; i < k.n; i++) {
        m->obj.push_back(m->sense == -1 ? k.values[i] : -k.values[i]);
        m->lb.push_back(0.0);
        m->ub.push_back(1.0);
        m->types.push_back('B');
    }
    for (int r = 0; r < 2; r++) {
        TestRow row;
        row.sense = '<';
        row.rhs = k.capacity[r];
        for (int i = 0; i < k.n; i++) {
            row.ind.push_back(base + i);
            row.val.push_back(k.weights[r][i]);
        }
        m->rows.push_back(row);
    }
    m->expected += m->sense == -1 ? -knapsack_optimum(k) : knapsack_optimum(k);
}

// copies knapsacks on disjoint columns.
TestMip disjoint_knapsacks(int copies) {
    TestMip m;
    for (int c = 0; c < copies; c++) append_knapsack(&m, test_knapsack(c));
    return m;
}

// The searches of a model's run: its presolved model's root search and the
// innermost one of its chain (none before the first run).
std::vector<const MipSearch *> searches_of(KSMmodel *model) {
    std::vector<const MipSearch *> out;
    const Model *presolved = model != nullptr ? model->presolve_link.presolved : nullptr;
    const MipSearch *root = presolved != nullptr ? presolved->mip_search : nullptr;
    if (root == nullptr) return out;
    out.push_back(root);
    if (root->links.active != nullptr && root->links.active != root) out.push_back(root->links.active);
    return out;
}

bool pieces_running(KSMmodel *model) {
    for (const MipSearch *s : searches_of(model))
        if (s->parts.components_active != 0) return true;
    return false;
}

bool pieces_kept(KSMmodel *model) {
    for (const MipSearch *s : searches_of(model))
        if (s->parts.components != nullptr) return true;
    return false;
}

// What the host's callback sees of a run: the calls made while the pieces'
// sub-MIPs ran, and at the MIP calls among them the search's figures.
struct PieceWatch {
    int calls_during_pieces = 0;
    std::vector<double> nodes, bounds, best;
};

int watch_pieces(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    auto *w = static_cast<PieceWatch *>(usrdata);
    if (!pieces_running(model)) return 0;
    w->calls_during_pieces++;
    if (where != CB_WHERE_MIP) return 0;
    double nodes = 0.0, bound = 0.0, best = 0.0;
    if (KSMcbget(cbdata, where, CB_MIP_NODES, &nodes) != 0) return 0;
    if (KSMcbget(cbdata, where, CB_MIP_BEST_BOUND, &bound) != 0) return 0;
    if (KSMcbget(cbdata, where, CB_MIP_BEST_OBJ, &best) != 0) return 0;
    w->nodes.push_back(nodes);
    w->bounds.push_back(bound);
    w->best.push_back(best);
    return 0;
}

class ComponentRuns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env_), 0);
        ASSERT_EQ(KSMsetintparam(env_, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env_, "Threads", 1), 0);
        // Presolve would solve the lighter knapsack on its own before the
        // search sees both.
        ASSERT_EQ(KSMsetintparam(env_, "KEST_PAR_PRECONNECTED", 0), 0);
        ASSERT_EQ(KSMstartenv(env_), 0);
    }
    void TearDown() override {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
    }
    void solve(const TestMip &m, int disconnected, double cutoff, MipRunFigures *f) {
        ASSERT_EQ(KSMsetintparam(env_, "Disconnected", disconnected), 0);
        ASSERT_EQ(KSMsetdblparam(env_, "Cutoff", cutoff), 0);
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env_, &model_, m, -1, f));
    }
    // One run of m with the watch installed on a fresh model.
    void solve_watched(const TestMip &m, int disconnected, PieceWatch *watch, MipRunFigures *f,
                       int presolve = -1) {
        ASSERT_EQ(KSMsetintparam(env_, "Disconnected", disconnected), 0);
        ASSERT_EQ(KSMsetintparam(env_, "Presolve", presolve), 0);
        KSMfreemodel(model_);
        model_ = nullptr;
        ASSERT_EQ(build_test_mip(env_, m, &model_), 0);
        ASSERT_EQ(KSMsetcallbackfunc(model_, watch_pieces, watch), 0);
        ASSERT_EQ(KSMoptimize(model_), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, f));
    }
    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
};

struct DisconnectedCase {
    std::string name;
    int disconnected;
};

class ComponentKnapsacks : public ComponentRuns,
                           public ::testing::WithParamInterface<DisconnectedCase> {
protected:
    // Two runs of m in the mode, with one thread and with four: the first
    // at the optimum with a feasible incumbent, the second the same as the
    // first, in its figures and in what the host's callback saw of the
    // pieces.  pieces_apart: the search sees pieces, and the callback is
    // called while they run exactly when the decomposition is on.
    void expect_optimum_twice(const TestMip &m, bool pieces_apart) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            ASSERT_EQ(KSMsetintparam(env_, "Threads", threads), 0);
            MipRunFigures a, b;
            PieceWatch watch_a, watch_b;
            ASSERT_NO_FATAL_FAILURE(solve_watched(m, GetParam().disconnected, &watch_a, &a));
            ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, a));
            ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model_));
            ASSERT_NO_FATAL_FAILURE(solve_watched(m, GetParam().disconnected, &watch_b, &b));
            expect_same_run(a, b);
            EXPECT_EQ(watch_a.nodes, watch_b.nodes);
            EXPECT_EQ(watch_a.bounds, watch_b.bounds);
            if (pieces_apart) {
                EXPECT_EQ(watch_a.calls_during_pieces > 0, GetParam().disconnected != 0);
            }
        }
    }
};

// The pieces are solved apart whenever the decomposition is on: the host's
// callback is called while their sub-MIPs run (solutions, and in the
// rounds the forwarded progress calls), never with it off.
TEST_P(ComponentKnapsacks, TwoKnapsacksGiveTwiceTheOptimum) {
    const TestMip m = disjoint_knapsacks(2);
    MipRunFigures f;
    PieceWatch watch;
    ASSERT_NO_FATAL_FAILURE(solve_watched(m, GetParam().disconnected, &watch, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model_));
    if (GetParam().disconnected == 0)
        EXPECT_EQ(watch.calls_during_pieces, 0);
    else
        EXPECT_GT(watch.calls_during_pieces, 0);
}

TEST_P(ComponentKnapsacks, ThreeKnapsacksRepeatTheirRun) {
    ASSERT_NO_FATAL_FAILURE(expect_optimum_twice(disjoint_knapsacks(3), true));
}

// The host's callback during the rounds shows the whole search: explored
// nodes and the bound never fall, and the bound stays below the best
// objective and the optimum.
TEST_F(ComponentRuns, CallbackSeesCombinedFiguresOfThePieces) {
    const TestMip m = disjoint_knapsacks(3);
    // A single node per piece in the first pass leaves them to the rounds.
    ASSERT_EQ(KSMsetintparam(env_, "SubMIPNodes", 1), 0);
    MipRunFigures f;
    PieceWatch watch;
    ASSERT_NO_FATAL_FAILURE(solve_watched(m, 2, &watch, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model_));
    ASSERT_FALSE(watch.nodes.empty());
    const double tol = 1e-6 * std::max(1.0, std::fabs(m.expected));
    for (size_t k = 0; k < watch.nodes.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_LE(watch.bounds[k], m.expected + tol);
        EXPECT_LE(watch.bounds[k], watch.best[k] + tol);
        EXPECT_LE(watch.nodes[k], f.node_count);
        if (k == 0) continue;
        EXPECT_GE(watch.nodes[k], watch.nodes[k - 1]);
        EXPECT_GE(watch.bounds[k], watch.bounds[k - 1]);
    }
}

void collect_log(const char *message, void *logdata) {
    static_cast<std::vector<std::string> *>(logdata)->push_back(message);
}

// The log of a run through the pieces' rounds, with the display interval
// out of reach so that only the lines the run itself asks for appear:
// the same on a second run, timings aside.
TEST_F(ComponentRuns, RoundsLogTheSameLinesOnEveryRun) {
    const TestMip m = disjoint_knapsacks(3);
    ASSERT_EQ(KSMsetintparam(env_, "SubMIPNodes", 1), 0);
    ASSERT_EQ(KSMsetintparam(env_, "DisplayInterval", 2000000000), 0);
    ASSERT_EQ(KSMsetintparam(env_, "LogToConsole", 0), 0);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(KSMsetintparam(env_, "Threads", threads), 0);
        std::vector<std::string> logs[2];
        MipRunFigures f[2];
        PieceWatch watch[2];
        for (int run = 0; run < 2; run++) {
            ASSERT_EQ(KSMsetintparam(env_, "OutputFlag", 1), 0);
            ASSERT_EQ(KSMsetlogcallbackfuncenv(env_, collect_log, &logs[run]), 0);
            ASSERT_NO_FATAL_FAILURE(solve_watched(m, 2, &watch[run], &f[run]));
            ASSERT_EQ(KSMsetlogcallbackfuncenv(env_, nullptr, nullptr), 0);
            ASSERT_EQ(KSMsetintparam(env_, "OutputFlag", 0), 0);
            ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f[run]));
            ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model_));
            EXPECT_GT(watch[run].calls_during_pieces, 0);
        }
        expect_same_run(f[0], f[1]);
        EXPECT_EQ(watch[0].nodes, watch[1].nodes);
        EXPECT_EQ(watch[0].bounds, watch[1].bounds);
        // Lines about time go; a table line loses its time column and the
        // padding before it.
        for (auto &log : logs) {
            log.erase(std::remove_if(log.begin(), log.end(),
                                     [](const std::string &line) {
                                         return line.find("second") != std::string::npos ||
                                                line.find("time") != std::string::npos ||
                                                line.find("elapsed") != std::string::npos;
                                     }),
                      log.end());
            for (std::string &line : log) line = log_line_without_times(line);
        }
        EXPECT_FALSE(logs[0].empty());
        EXPECT_EQ(logs[0], logs[1]);
    }
}

// One piece's objective 1e5 times the others': the main search meets its
// relative gap while a small piece's sub-MIP still works on its own gap.
// The main search's test ends that sub-MIP alone, and the search ends
// optimal within its gap, not interrupted.
TEST_F(ComponentRuns, TheMainSearchDoneWhileAPieceRunsEndsOptimal) {
    const double gap = 1e-3;
    ASSERT_EQ(KSMsetintparam(env_, "SubMIPNodes", 1), 0);
    ASSERT_EQ(KSMsetdblparam(env_, "MIPGap", gap), 0);
    for (int large_last : {0, 1}) {
        SCOPED_TRACE(large_last ? "the large piece last" : "the large piece first");
        TestMip m;
        Knapsack large = test_knapsack(0);
        for (double &v : large.values) v *= 1e5;
        if (large_last == 0) append_knapsack(&m, large);
        append_knapsack(&m, test_knapsack(1));
        append_knapsack(&m, test_knapsack(2));
        if (large_last != 0) append_knapsack(&m, large);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            ASSERT_EQ(KSMsetintparam(env_, "Threads", threads), 0);
            MipRunFigures f;
            PieceWatch watch;
            ASSERT_NO_FATAL_FAILURE(solve_watched(m, 2, &watch, &f));
            EXPECT_EQ(f.status, KSM_OPTIMAL);
            ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model_));
            const double scale = std::fabs(m.expected);
            EXPECT_LE(f.obj_val, m.expected + gap * scale);
            EXPECT_LE(f.obj_bound, m.expected + 1e-9 * scale);
            EXPECT_GE(f.obj_val, m.expected - 1e-9 * scale);
        }
    }
}

// The rounds stopped by the NodeLimit keep their pieces on the search; the
// next optimize goes on with them to the optimum and then frees them.
TEST_F(ComponentRuns, RoundsStoppedByALimitResumeOnTheNextCall) {
    const TestMip m = disjoint_knapsacks(3);
    ASSERT_EQ(KSMsetintparam(env_, "SubMIPNodes", 1), 0);
    // The first pass takes a node per piece; the rounds stop at the limit.
    const double limit = 12.0;
    ASSERT_EQ(KSMsetdblparam(env_, "NodeLimit", limit), 0);
    MipRunFigures f;
    PieceWatch watch;
    ASSERT_NO_FATAL_FAILURE(solve_watched(m, 2, &watch, &f));
    EXPECT_EQ(f.status, KSM_NODE_LIMIT);
    EXPECT_LE(f.node_count, limit);
    EXPECT_TRUE(pieces_kept(model_));

    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model_), "NodeLimit", 1e100), 0);
    const int before = watch.calls_during_pieces;
    ASSERT_EQ(KSMoptimize(model_), 0);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model_));
    EXPECT_GT(watch.calls_during_pieces, before);
    EXPECT_FALSE(pieces_kept(model_));
}

// The host interrupts from a call made while a piece's sub-MIP runs: the
// search stops as interrupted, and the next optimize finishes the rounds.
int interrupt_once(KSMmodel *model, void *, int where, void *usrdata) {
    auto *done = static_cast<int *>(usrdata);
    if (*done == 0 && where == CB_WHERE_MIP && pieces_running(model)) {
        *done = 1;
        KSMterminate(model);
    }
    return 0;
}

TEST_F(ComponentRuns, InterruptFromTheHostStopsThePiecesAndTheRunResumes) {
    const TestMip m = disjoint_knapsacks(3);
    ASSERT_EQ(KSMsetintparam(env_, "SubMIPNodes", 1), 0);
    ASSERT_EQ(KSMsetintparam(env_, "Disconnected", 2), 0);
    ASSERT_EQ(KSMsetintparam(env_, "Presolve", -1), 0);
    ASSERT_EQ(build_test_mip(env_, m, &model_), 0);
    int done = 0;
    ASSERT_EQ(KSMsetcallbackfunc(model_, interrupt_once, &done), 0);
    ASSERT_EQ(KSMoptimize(model_), 0);
    ASSERT_EQ(done, 1);
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &f));
    EXPECT_EQ(f.status, KSM_INTERRUPTED);
    EXPECT_TRUE(pieces_kept(model_));

    ASSERT_EQ(KSMoptimize(model_), 0);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model_));
    EXPECT_FALSE(pieces_kept(model_));
}

// After a group's run a complete point is submitted at once unless one was
// submitted less than 10 units of work ago; then only a point that closes
// much of the gap is.  The counter's rate turns units into its count.
TEST(ComponentSubmission, WaitsTenWorkUnitsForAPointThatClosesLittle) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    struct Case {
        const char *name;
        double best, bound, x, since_units;
        int wanted;
    };
    const Case cases[] = {
        {"no_solution_yet", 1e100, -100.0, -50.0, 0.0, 1},
        {"little_gain_soon", -50.0, -100.0, -50.2, 6.0, 0},
        {"little_gain_later", -50.0, -100.0, -50.2, 12.0, 1},
        {"large_gain_soon", -50.0, -100.0, -60.0, 6.0, 1},
        {"gap_closed_soon", -50.0, -50.2, -50.2, 6.0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkCounter work{};
        work.rate = 8.0;
        work.kind_factor = 8.0;
        work.scale = 1.0;
        // Work units as the log reports them, whatever the counter's rate.
        work.work = 1000.0 + c.since_units * WORK_UNITS_PER_REPORTED;
        EXPECT_EQ(components_submit_wanted(env, c.best, c.bound, c.x, 1000.0, &work), c.wanted);
    }
    KSMfreeenv(env);
}

// A ring of continuous columns, each row over three of them: a linear
// program too large to join a knapsack's group.
TestMip linear_ring(int n) {
    TestMip m;
    for (int i = 0; i < n; i++) {
        m.obj.push_back(-(1.0 + 0.1 * (i % 5)));
        m.lb.push_back(0.0);
        m.ub.push_back(3.0);
        m.types.push_back('C');
    }
    for (int i = 0; i < n; i++) {
        TestRow row;
        row.sense = '<';
        row.rhs = 2.0 + 0.5 * (i % 4);
        row.ind = {i, (i + 1) % n, (i + 7) % n};
        row.val = {1.0, 1.0, 0.5};
        m.rows.push_back(row);
    }
    return m;
}

// The linear piece beside two knapsacks is solved as a linear program of
// its own; the optimum adds the knapsacks' and the ring's (solved alone).
TEST_P(ComponentKnapsacks, LinearPieceBesideKnapsacks) {
    const TestMip ring = linear_ring(30);
    MipRunFigures alone;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env_, &model_, ring, -1, &alone));
    ASSERT_EQ(alone.status, KSM_OPTIMAL);

    TestMip m = disjoint_knapsacks(2);
    const int base = static_cast<int>(m.obj.size());
    m.obj.insert(m.obj.end(), ring.obj.begin(), ring.obj.end());
    m.lb.insert(m.lb.end(), ring.lb.begin(), ring.lb.end());
    m.ub.insert(m.ub.end(), ring.ub.begin(), ring.ub.end());
    m.types.insert(m.types.end(), ring.types.begin(), ring.types.end());
    for (TestRow row : ring.rows) {
        for (int &j : row.ind) j += base;
        m.rows.push_back(row);
    }
    m.expected += alone.obj_val;
    MipRunFigures f;
    PieceWatch watch;
    ASSERT_NO_FATAL_FAILURE(solve_watched(m, GetParam().disconnected, &watch, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model_));
}

// A Cutoff beyond the optimum leaves no solution: the pieces come out
// infeasible under the cutoff's fixings, which is no proof that the model
// is infeasible.  A Cutoff just short of it keeps the optimum.
TEST_P(ComponentKnapsacks, CutoffDecidesTheStatus) {
    const TestMip m = disjoint_knapsacks(2);
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(solve(m, GetParam().disconnected, m.expected - 0.5, &f));
    EXPECT_EQ(f.status, KSM_CUTOFF);
    int solutions = -1;
    ASSERT_EQ(KSMgetintattr(model_, "SolCount", &solutions), 0);
    EXPECT_EQ(solutions, 0);

    ASSERT_NO_FATAL_FAILURE(solve(m, GetParam().disconnected, m.expected + 0.5, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
}

// A piece of equality rows over binaries (coefficients 1..99, right-hand
// sides met by a planted point) with a zero objective: its sub-MIP finds
// no point of its own in the few nodes the rounds give it, but any point
// of it is optimal.  The planted values are appended to planted, which
// holds a value for every column before the piece.
void add_planted_piece(TestMip *m, int cols, int rows, unsigned seed,
                       std::vector<double> *planted) {
    std::mt19937 engine(seed);
    auto next = [&engine]() { return static_cast<int>(engine() >> 8); };
    const int base = static_cast<int>(m->obj.size());
    for (int j = 0; j < cols; j++) {
        m->obj.push_back(0.0);
        m->lb.push_back(0.0);
        m->ub.push_back(1.0);
        m->types.push_back('B');
        planted->push_back(static_cast<double>(next() % 2));
    }
    for (int r = 0; r < rows; r++) {
        TestRow row;
        row.sense = '=';
        row.rhs = 0.0;
        for (int j = 0; j < cols; j++) {
            row.ind.push_back(base + j);
            row.val.push_back(static_cast<double>(next() % 99 + 1));
            row.rhs += row.val.back() * (*planted)[static_cast<size_t>(base + j)];
        }
        m->rows.push_back(row);
    }
}

// What the host posts: a whole point, once, at the first call made while
// the pieces' sub-MIPs run.
struct PieceStart {
    std::vector<double> point;
    int posted = 0;
    int rc = 0;
};

int post_during_pieces(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    auto *s = static_cast<PieceStart *>(usrdata);
    if (s->posted != 0 || where != CB_WHERE_MIP || !pieces_running(model)) return 0;
    double objective = 0.0;
    s->rc = KSMcbsolution(cbdata, s->point.data(), &objective);
    s->posted = 1;
    return 0;
}

// Two knapsacks and a planted piece: the host posts, during the rounds, a
// point that leaves the knapsacks empty and meets the planted piece.  The
// planted values reach the piece's sub-MIP only as its start from the
// search's incumbent; with them it is solved at its first node, and the
// knapsacks' optima make the optimum.  The same on a second run, with one
// thread and with four.
TEST_F(ComponentRuns, IncumbentPostedToAPieceStartsItsSubMip) {
    TestMip m = disjoint_knapsacks(2);
    PieceStart start;
    start.point.assign(m.obj.size(), 0.0);
    add_planted_piece(&m, 40, 6, 7u, &start.point);
    ASSERT_EQ(start.point.size(), m.obj.size());
    // A cap for the main search, should the piece be left to it.
    ASSERT_EQ(KSMsetdblparam(env_, "NodeLimit", 20000.0), 0);
    for (const DisconnectedCase &mode :
         {DisconnectedCase{"automatic", -1}, DisconnectedCase{"rounds", 2}}) {
        SCOPED_TRACE(mode.name);
        // One node a piece in the first pass leaves them to the rounds.
        ASSERT_EQ(KSMsetintparam(env_, "SubMIPNodes", 1), 0);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            ASSERT_EQ(KSMsetintparam(env_, "Threads", threads), 0);
            MipRunFigures runs[2];
            for (MipRunFigures &f : runs) {
                start.posted = 0;
                ASSERT_EQ(KSMsetintparam(env_, "Disconnected", mode.disconnected), 0);
                KSMfreemodel(model_);
                model_ = nullptr;
                ASSERT_EQ(build_test_mip(env_, m, &model_), 0);
                ASSERT_EQ(KSMsetcallbackfunc(model_, post_during_pieces, &start), 0);
                ASSERT_EQ(KSMoptimize(model_), 0);
                ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &f));
                ASSERT_EQ(start.posted, 1);
                EXPECT_EQ(start.rc, 0);
                ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
            }
            expect_same_run(runs[0], runs[1]);
        }
    }
}

// A piece whose equality row (fractional coefficients, so that presolve
// keeps its right-hand side as given) misses its right-hand side at the
// host's start by 3e-8, within the feasibility tolerance: the start
// solves the piece in the first pass (its objective is 0), the piece is
// fixed in the
// search, and its row, now over fixed columns only, takes the activity of
// the fixed point as its right-hand side in the search's model.  The main
// search then solves the knapsacks alone; the point meets the model as
// built.
TEST_F(ComponentRuns, SolvedPieceIsFixedWithItsRowsMetExactly) {
    TestMip m = disjoint_knapsacks(2);
    const int base = static_cast<int>(m.obj.size());
    std::vector<double> start(m.obj.size(), 0.0);
    TestRow row;
    row.sense = '=';
    double activity = 0.0;
    for (int j = 0; j < 30; j++) {
        m.obj.push_back(0.0);
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
        start.push_back(j % 3 == 0 ? 0.0 : 1.0);
        row.ind.push_back(base + j);
        row.val.push_back(11.371 + (j * 37) % 83 + 0.0137 * j);
        activity += row.val.back() * start.back();
    }
    row.rhs = activity + 3e-8;
    m.rows.push_back(row);

    ASSERT_EQ(KSMsetintparam(env_, "Disconnected", 1), 0);
    ASSERT_EQ(KSMsetintparam(env_, "SubMIPNodes", 1), 0);
    KSMfreemodel(model_);
    model_ = nullptr;
    ASSERT_EQ(build_test_mip(env_, m, &model_), 0);
    ASSERT_EQ(KSMsetdblattrarray(model_, "Start", 0, static_cast<int>(start.size()), start.data()),
              0);
    ASSERT_EQ(KSMoptimize(model_), 0);
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
    // The search's model holds the piece's row (its only '=' row) met
    // exactly by the fixed point.
    const Model *searched = model_->presolve_link.presolved;
    ASSERT_NE(searched, nullptr);
    const ModelData *d = searched->data;
    int equalities = 0;
    for (int i = 0; i < d->num_constrs; i++) {
        if (d->lin.sense[i] != '=') continue;
        equalities++;
        EXPECT_NEAR(d->lin.rhs[i], activity, 1e-10);
    }
    EXPECT_EQ(equalities, 1);
}

// Copies of one knapsack, maximized: the pieces are symmetric to each
// other, so that the columns of a solved and fixed piece share orbits
// with the columns of the pieces still open.  Every copy must still reach
// its optimum, with one thread and with four, the same on a second run.
TEST_P(ComponentKnapsacks, IdenticalKnapsacksMaximizedReachTheirSum) {
    TestMip m;
    m.sense = -1;
    for (int c = 0; c < 3; c++) append_knapsack(&m, test_knapsack(0));
    // Presolve takes two of the three copies off the model: the search
    // may be left a single piece.
    ASSERT_NO_FATAL_FAILURE(expect_optimum_twice(m, false));
}

// Pieces solved and fixed before the main search, which a node limit
// stops; the next run is asked to restart: the restart model keeps the
// fixed columns at their values, and the knapsack left to the main search
// still reaches its optimum, with one thread and with four, the same on a
// second run.
TEST_P(ComponentKnapsacks, RestartAfterFixedPiecesKeepsTheirValues) {
    const TestMip m = disjoint_knapsacks(3);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(KSMsetintparam(env_, "Threads", threads), 0);
        MipRunFigures runs[2];
        for (MipRunFigures &f : runs) {
            ASSERT_EQ(KSMsetdblparam(env_, "NodeLimit", 5.0), 0);
            ASSERT_NO_FATAL_FAILURE(solve(m, GetParam().disconnected, 1e100, &f));
            KSMenv *menv = KSMgetenv(model_);
            ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 1e100), 0);
            ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_TRIGGERRESTART", 1), 0);
            ASSERT_EQ(KSMoptimize(model_), 0);
            ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &f));
            ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
        }
        expect_same_run(runs[0], runs[1]);
    }
    ASSERT_EQ(KSMsetdblparam(env_, "NodeLimit", 1e100), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ComponentKnapsacks,
                         ::testing::Values(DisconnectedCase{"automatic", -1},
                                           DisconnectedCase{"off", 0},
                                           DisconnectedCase{"one_pass", 1},
                                           DisconnectedCase{"rounds", 2}),
                         [](const auto &info) { return info.param.name; });

// The main search's NodeLimit holds for the nodes of all pieces together:
// a piece's sub-MIP gets at most the limit less what the search explored
// elsewhere, and the reported NodeCount never passes the limit.
// Optimizing again without the limit goes on to the optimum.
TEST_P(ComponentKnapsacks, NodeLimitHoldsOverThePiecesAndTheRunResumes) {
    const TestMip m = disjoint_knapsacks(3);
    MipRunFigures f;
    for (double limit : {1.0, 3.0, 12.0}) {
        SCOPED_TRACE(limit);
        ASSERT_EQ(KSMsetdblparam(env_, "NodeLimit", limit), 0);
        ASSERT_NO_FATAL_FAILURE(solve(m, GetParam().disconnected, 1e100, &f));
        EXPECT_EQ(f.status, KSM_NODE_LIMIT);
        EXPECT_LE(f.node_count, limit);
    }

    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model_), "NodeLimit", 1e100), 0);
    ASSERT_EQ(KSMoptimize(model_), 0);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
}

// A piece without an integer point (3x + 5y + 7z = 4 over binaries; its
// relaxation is feasible) beside a knapsack: the whole model is
// infeasible, and no cutoff took part.
TEST_P(ComponentKnapsacks, InfeasiblePieceMakesTheModelInfeasible) {
    TestMip m = disjoint_knapsacks(1);
    const int base = static_cast<int>(m.obj.size());
    TestRow row;
    row.sense = '=';
    row.rhs = 4.0;
    const double weights[] = {3.0, 5.0, 7.0};
    for (int i = 0; i < 3; i++) {
        m.obj.push_back(1.0 + i);
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
        row.ind.push_back(base + i);
        row.val.push_back(weights[i]);
    }
    m.rows.push_back(row);
    ASSERT_EQ(KSMsetintparam(env_, "Disconnected", GetParam().disconnected), 0);
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env_, &model_, m, 0, &f));
    EXPECT_EQ(f.status, KSM_INFEASIBLE);
    int solutions = -1;
    ASSERT_EQ(KSMgetintattr(model_, "SolCount", &solutions), 0);
    EXPECT_EQ(solutions, 0);
}

// The pieces' sub-models get their own settings: the parameters of the
// model the host optimizes keep the values the host gave them.
TEST_P(ComponentKnapsacks, SubModelSettingsLeaveTheHostParameters) {
    const TestMip m = disjoint_knapsacks(3);
    ASSERT_EQ(KSMsetdblparam(env_, "NodeLimit", 4.0), 0);
    ASSERT_EQ(KSMsetdblparam(env_, "MIPGap", 0.25), 0);
    ASSERT_EQ(KSMsetintparam(env_, "SubMIPNodes", 7), 0);
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(solve(m, GetParam().disconnected, 1e90, &f));
    KSMenv *env = KSMgetenv(model_);
    struct Dbl {
        const char *name;
        double value;
    };
    for (const Dbl &p : {Dbl{"NodeLimit", 4.0}, Dbl{"MIPGap", 0.25}, Dbl{"MIPGapAbs", 1e-10},
                         Dbl{"Cutoff", 1e90}, Dbl{"TimeLimit", 1e100}, Dbl{"WorkLimit", 1e100}}) {
        double value = -1.0;
        ASSERT_EQ(KSMgetdblparam(env, p.name, &value), 0);
        EXPECT_EQ(value, p.value) << p.name;
    }
    struct Int {
        const char *name;
        int value;
    };
    for (const Int &p : {Int{"Disconnected", GetParam().disconnected}, Int{"OutputFlag", 0},
                         Int{"SubMIPNodes", 7}, Int{"MinRelNodes", -1}}) {
        int value = -2;
        ASSERT_EQ(KSMgetintparam(env, p.name, &value), 0);
        EXPECT_EQ(value, p.value) << p.name;
    }
}

// An SOS1 constraint over two columns of the first knapsack and a column
// fixed at 0: the piece that holds it is solved apart with the constraint,
// and the point keeps at most one member nonzero.
TEST_P(ComponentKnapsacks, SosWithAFixedMemberOutsideThePiece) {
    TestMip m = disjoint_knapsacks(2);
    const int fixed = static_cast<int>(m.obj.size());
    m.obj.push_back(-1.0);
    m.lb.push_back(0.0);
    m.ub.push_back(0.0);
    m.types.push_back('B');
    // The first knapsack's optimum with column 0 or column 1 left out.
    m.expected = knapsack_optimum(test_knapsack(1));
    double first = 0.0;
    for (int out : {0, 1}) {
        Knapsack k = test_knapsack(0);
        k.values[out] = 0.0;
        first = std::min(first, knapsack_optimum(k));
    }
    m.expected += first;
    ASSERT_EQ(KSMsetintparam(env_, "Disconnected", GetParam().disconnected), 0);
    ASSERT_EQ(KSMsetintparam(env_, "Presolve", -1), 0);
    KSMfreemodel(model_);
    model_ = nullptr;
    ASSERT_EQ(build_test_mip(env_, m, &model_), 0);
    const int type = 1;
    const int beg = 0;
    const int members[] = {0, 1, fixed};
    const double weights[] = {1.0, 2.0, 3.0};
    ASSERT_EQ(KSMaddsos(model_, 1, 3, &type, &beg, members, weights), 0);
    ASSERT_EQ(KSMoptimize(model_), 0);
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
    double x[3] = {};
    for (int p = 0; p < 3; p++) ASSERT_EQ(KSMgetdblattrelement(model_, "X", members[p], &x[p]), 0);
    int nonzero = 0;
    for (double v : x) nonzero += std::fabs(v) > 1e-6 ? 1 : 0;
    EXPECT_LE(nonzero, 1);
}

// A random piece over its own columns: general integers in 0..3, a few
// continuous columns, '<', '>' and '=' rows (the '=' row has a wide
// continuous column, so the piece stays feasible), mixed objective signs.
void add_random_piece(TestMip *m, int cols, unsigned *seed) {
    auto next = [seed]() {
        *seed = *seed * 1103515245u + 12345u;
        return static_cast<int>((*seed >> 16) & 0x7fff);
    };
    const int base = static_cast<int>(m->obj.size());
    for (int j = 0; j < cols; j++) {
        const bool continuous = j % 7 == 6;
        m->obj.push_back(continuous ? static_cast<double>(next() % 5 - 2)
                                    : -static_cast<double>(next() % 37 + 11));
        m->lb.push_back(0.0);
        m->ub.push_back(continuous ? 4.5 : 3.0);
        m->types.push_back(continuous ? 'C' : (j % 3 == 0 ? 'B' : 'I'));
        if (m->types.back() == 'B') m->ub.back() = 1.0;
    }
    const char senses[] = {'<', '>', '<', '='};
    for (int r = 0; r < 4; r++) {
        TestRow row;
        row.sense = senses[r];
        double top = 0.0;
        for (int j = 0; j < cols; j++) {
            if (r > 0 && next() % 3 == 0 && j != 0) continue;
            const double a = static_cast<double>(next() % 23 + 7) * (r == 2 && j % 2 ? -1.0 : 1.0);
            row.ind.push_back(base + j);
            row.val.push_back(a);
            top += std::max(0.0, a) * m->ub[base + j];
        }
        if (row.sense == '=') {
            // A free-ish continuous column absorbs the rest.
            m->obj.push_back(1.0);
            m->lb.push_back(-1000.0);
            m->ub.push_back(1000.0);
            m->types.push_back('C');
            row.ind.push_back(static_cast<int>(m->obj.size()) - 1);
            row.val.push_back(1.0);
            row.rhs = static_cast<double>(next() % 10);
        } else if (row.sense == '>') {
            row.rhs = std::floor(0.2 * top);
        } else {
            row.rhs = std::floor(0.45 * top);
        }
        m->rows.push_back(row);
    }
}

// The optimum of a model solved as a whole with the decomposition off.
double whole_optimum(const TestMip &m) {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    double value = NAN;
    EXPECT_EQ(KSMemptyenv(&env), 0);
    EXPECT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    EXPECT_EQ(KSMsetintparam(env, "Disconnected", 0), 0);
    EXPECT_EQ(KSMstartenv(env), 0);
    EXPECT_EQ(build_test_mip(env, m, &model), 0);
    EXPECT_EQ(KSMoptimize(model), 0);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &value), 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
    return value;
}

// Random disconnected models of pieces large and small (several groups,
// so both passes, the fixing of solved groups and the rounds take part):
// every mode and a run stopped by node limits and resumed reach the
// optimum of the pieces solved one by one, with a feasible point and the
// bound on the right side.
TEST_P(ComponentKnapsacks, RandomPiecesReachTheSumOfTheirOptima) {
    for (unsigned seed0 : {3u, 17u, 29u}) {
        SCOPED_TRACE(seed0);
        unsigned seed = seed0;
        // Two knapsacks that need a search, beside the random pieces.
        TestMip m = disjoint_knapsacks(2);
        for (int cols : {30, 9, 14, 40, 6, 28}) {
            TestMip piece;
            unsigned piece_seed = seed;
            add_random_piece(&piece, cols, &piece_seed);
            add_random_piece(&m, cols, &seed);
            m.expected += whole_optimum(piece);
        }
        MipRunFigures f;
        PieceWatch watch;
        ASSERT_NO_FATAL_FAILURE(solve_watched(m, GetParam().disconnected, &watch, &f));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
        EXPECT_EQ(watch.calls_during_pieces > 0, GetParam().disconnected != 0);

        // A fresh run stopped twice by node limits, then let go.
        // Each stop leaves the bound below the optimum and any point above.
        const double slack = 1e-6 * std::max(1.0, std::fabs(m.expected));
        ASSERT_EQ(KSMsetdblparam(env_, "NodeLimit", 2.0), 0);
        ASSERT_NO_FATAL_FAILURE(solve(m, GetParam().disconnected, 1e100, &f));
        ASSERT_EQ(KSMsetdblparam(env_, "NodeLimit", 1e100), 0);
        EXPECT_LE(f.obj_bound, m.expected + slack);
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model_), "NodeLimit", 20.0), 0);
        ASSERT_EQ(KSMoptimize(model_), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &f));
        EXPECT_LE(f.obj_bound, m.expected + slack);
        if (f.status != KSM_OPTIMAL) {
            EXPECT_GE(f.obj_val, m.expected - slack);
        }
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model_), "NodeLimit", 1e100), 0);
        ASSERT_EQ(KSMoptimize(model_), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &f));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
    }
}

// Random disconnected models with four threads, stopped by a node limit,
// resumed and let go: two runs give the same figures.
TEST_P(ComponentKnapsacks, RandomPiecesRepeatTheirRunWithFourThreads) {
    ASSERT_EQ(KSMsetintparam(env_, "Threads", 4), 0);
    for (unsigned seed0 : {5u, 41u}) {
        SCOPED_TRACE(seed0);
        unsigned seed = seed0;
        TestMip m = disjoint_knapsacks(2);
        for (int cols : {30, 9, 14, 40, 6, 28}) add_random_piece(&m, cols, &seed);
        MipRunFigures runs[2][2];
        for (auto &run : runs) {
            ASSERT_EQ(KSMsetdblparam(env_, "NodeLimit", 5.0), 0);
            ASSERT_NO_FATAL_FAILURE(solve(m, GetParam().disconnected, 1e100, &run[0]));
            ASSERT_EQ(KSMsetdblparam(env_, "NodeLimit", 1e100), 0);
            ASSERT_EQ(KSMsetdblparam(KSMgetenv(model_), "NodeLimit", 1e100), 0);
            ASSERT_EQ(KSMoptimize(model_), 0);
            ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, &run[1]));
            EXPECT_EQ(run[1].status, KSM_OPTIMAL);
            ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model_, m));
            EXPECT_LE(run[1].obj_bound, run[1].obj_val + 1e-6 * std::max(1.0, std::fabs(run[1].obj_val)));
        }
        expect_same_run(runs[0][0], runs[1][0]);
        expect_same_run(runs[0][1], runs[1][1]);
    }
}

// p0548 falls apart after presolve and its root.
TEST(ComponentMiplib, P0548ReachesItsOptimumAndRepeats) {
    const double optimum = miplib_optimum(miplib_folder(), "p0548");
    ASSERT_FALSE(std::isnan(optimum));
    const std::string file = (miplib_folder() / "p0548.mps.gz").string();
    MipRunFigures runs[2];
    for (MipRunFigures &f : runs) {
        KSMenv *env = nullptr;
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        ASSERT_EQ(KSMsetintparam(env, "Disconnected", 2), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        EXPECT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_NEAR(f.obj_val, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
        EXPECT_LE(f.obj_bound, f.obj_val + 1e-6 * std::max(1.0, std::fabs(f.obj_val)));
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    expect_same_run(runs[0], runs[1]);
}

}  // namespace
