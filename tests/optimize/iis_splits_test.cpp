// The structural splits of the MIP-based IIS on hand-made sets: the split
// into independent components, the component of a confirmed element, the
// separator split, the neighbourhood growth and the probe of violated
// elements, and the components of a model they rest on.  Every split is
// checked to leave an infeasible set that still holds every confirmed
// element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "model/model_components.h"
#include "optimize/iis/iis_work.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

struct Row {
    std::vector<std::pair<int, double>> terms;
    char sense;
    double rhs;
};

// A small model: per variable its type and bounds, then linear rows.
struct SmallMip {
    std::string vtype;
    std::vector<double> lb, ub;
    std::vector<Row> rows;
};

// Two groups that share no variable, each infeasible on its own: binaries
// b0 + b1 <= 0 with b0 + b1 + b2 >= 2 (five entries), and integers in
// [0, 5] with y0 + y1 + y2 >= 4, y0 + y1 <= 1, y2 <= 2 (six entries).
SmallMip two_groups() {
    return {"BBBIII",
            {0, 0, 0, 0, 0, 0},
            {1, 1, 1, 5, 5, 5},
            {{{{0, 1}, {1, 1}}, '<', 0},
             {{{0, 1}, {1, 1}, {2, 1}}, '>', 2},
             {{{3, 1}, {4, 1}, {5, 1}}, '>', 4},
             {{{3, 1}, {4, 1}}, '<', 1},
             {{{5, 1}}, '<', 2}}};
}

// two_groups with a third, feasible group z0 + z1 >= 1 over binaries: the
// smallest component.
SmallMip two_groups_and_feasible() {
    SmallMip mip = two_groups();
    mip.vtype += "BB";
    mip.lb.insert(mip.lb.end(), {0, 0});
    mip.ub.insert(mip.ub.end(), {1, 1});
    mip.rows.push_back({{{6, 1}, {7, 1}}, '>', 1});
    return mip;
}

// Binaries x0 .. x_rows with x_i + x_{i+1} >= 3: every row is infeasible
// on its own, and the rows form a path.
SmallMip binary_path(int rows) {
    SmallMip mip;
    mip.vtype.assign(size_t(rows) + 1, 'B');
    mip.lb.assign(size_t(rows) + 1, 0.0);
    mip.ub.assign(size_t(rows) + 1, 1.0);
    for (int i = 0; i < rows; i++) mip.rows.push_back({{{i, 1}, {i + 1, 1}}, '>', 3});
    return mip;
}

// Binaries with x_0 >= 1, x_i <= x_{i+1} and x_last <= 0: only all rows
// together conflict, so any split that leaves one out finds the rest
// feasible.
SmallMip implication_chain(int links) {
    SmallMip mip;
    const int n = links + 1;
    mip.vtype.assign(size_t(n), 'B');
    mip.lb.assign(size_t(n), 0.0);
    mip.ub.assign(size_t(n), 1.0);
    mip.rows.push_back({{{0, 1}}, '>', 1});
    for (int i = 0; i < links; i++) mip.rows.push_back({{{i, 1}, {i + 1, -1}}, '<', 0});
    mip.rows.push_back({{{links, 1}}, '<', 0});
    return mip;
}

// x + y >= 3 (row 0), x <= 5 (row 1), x <= 1 (row 2), y <= 1 (row 3) over
// integers x, y in [0, 10], and b0 + b1 >= 1 (row 4) over binaries b0, b1
// apart from them.  The IIS is rows 0, 2 and 3.
SmallMip probe_rows() {
    return {"IIBB",
            {0, 0, 0, 0},
            {10, 10, 1, 1},
            {{{{0, 1}, {1, 1}}, '>', 3},
             {{{0, 1}}, '<', 5},
             {{{0, 1}}, '<', 1},
             {{{1, 1}}, '<', 1},
             {{{2, 1}, {3, 1}}, '>', 1}}};
}

void load_small_mip(KSMenv *env, const SmallMip &mip, KSMmodel **model) {
    const int n = int(mip.vtype.size());
    ASSERT_EQ(KSMnewmodel(env, model, "splits", n, nullptr, mip.lb.data(), mip.ub.data(),
                          mip.vtype.data(), nullptr),
              0);
    for (const Row &r : mip.rows) {
        std::vector<int> ind;
        std::vector<double> val;
        for (const auto &t : r.terms) {
            ind.push_back(t.first);
            val.push_back(t.second);
        }
        ASSERT_EQ(KSMaddconstr(*model, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs,
                               nullptr),
                  0);
    }
    ASSERT_EQ(KSMupdatemodel(*model), 0);
}

class IisSplitsTest : public QuietEnvTest {
protected:
    void TearDown() override {
        work.reset();
        QuietEnvTest::TearDown();
    }

    // Loads the model (or takes the one the test built) and makes the
    // working state with the set holding every element: the finite bounds
    // that are not a binary's 0 and 1, and every constraint.
    void start(const SmallMip *mip) {
        work.reset();
        if (mip != nullptr) {
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_NO_FATAL_FAILURE(load_small_mip(env, *mip, &model));
        }
        model_set_seed(model, 233, nullptr);
        const IisElementCounts c = iis_element_counts(model);
        iis_result_free(model->env, &model->iis_result);
        ASSERT_EQ(iis_result_make(model->env, c.total, &model->iis_result), 0);
        const ModelData *d = model->data;
        for (int64_t j = 0; j < c.n; j++) {
            const bool binary = d->lin.vtype[j] == 'B';
            int32_t bits = 0;
            if (binary ? d->lin.lb[j] > 0 : d->lin.lb[j] > -1e30) bits |= 1;
            if (binary ? d->lin.ub[j] < 1 : d->lin.ub[j] < 1e30) bits |= 2;
            model->iis_result->membership[j] = bits;
        }
        for (int64_t p = c.n; p < c.total; p++) model->iis_result->membership[p] = 1;
        work_counter_init(&counter, 0);
        work = std::make_unique<IisWork>();
        ASSERT_EQ(iis_work_make(model, &counter, work.get()), 0);
        if (!work->arrays.backup.empty())
            std::memcpy(work->arrays.backup.data(), set(), sizeof(int32_t) * size_t(c.total));
        n = c.n;
    }

    int32_t *set() { return model->iis_result->membership; }
    int64_t row(int i) const { return n + i; }
    void confirm_row(int i) { work->arrays.confirmed[row(i)] = 1; }

    // The linear rows left in the set.
    std::vector<int> rows_in_set() {
        std::vector<int> out;
        for (int i = 0; i < model->data->num_constrs; i++)
            if (set()[row(i)] != 0) out.push_back(i);
        return out;
    }

    // The status of a test of the current set as it stands.
    int set_status() {
        const IisSubsetTest t{set(), -1, 0, 0, 1e100, 0, nullptr};
        IisSubsetOutcome o;
        EXPECT_EQ(iis_check_subset(model, &t, &o, &counter), 0);
        return o.status;
    }

    // The set is infeasible and holds every confirmed element.
    void expect_sound(const std::string &what) {
        EXPECT_EQ(set_status(), KSM_INFEASIBLE) << what;
        for (int64_t p = 0; p < work->counts.total; p++)
            EXPECT_EQ(set()[p] & work->arrays.confirmed[p], work->arrays.confirmed[p])
                << what << ": confirmed element " << p << " left";
    }

    WorkCounter counter{};
    std::unique_ptr<IisWork> work;
    int64_t n = 0;
};

const double kNoNodeLimit = 1e100;

class ModelComponentsTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        work_counter_init(&counter, 0);
    }
    WorkCounter counter{};
};

TEST(IisSplitNodeLimit, LargeLimitsBecomeTheLargestInteger) {
    const struct {
        double limit;
        int32_t expected;
    } cases[] = {
        {200.0, 200},
        {2147483646.9, 2147483646},
        {2147483647.0, 2147483647},
        {2147483648.0, 2147483647},
        {4294967496.0, 2147483647},
        {1e100, 2147483647},
        {-1.0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(iis_split_node_limit(c.limit), c.expected) << c.limit;
}

// Of independent infeasible groups the split keeps one: the smallest
// first, or the one holding a confirmed element; a feasible group goes.
TEST_F(IisSplitsTest, ComponentSplitKeepsOneInfeasibleGroup) {
    const struct {
        const char *name;
        SmallMip mip;
        std::vector<int> confirmed;
        std::vector<int> kept;
    } cases[] = {
        {"smaller group first", two_groups(), {}, {0, 1}},
        {"group of a confirmed row", two_groups(), {3}, {2, 3, 4}},
        {"feasible group leaves", two_groups_and_feasible(), {}, {0, 1}},
        {"confirmed row in the feasible group stays", two_groups_and_feasible(), {5}, {0, 1, 5}},
    };
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(start(&c.mip));
        for (int i : c.confirmed) confirm_row(i);
        ASSERT_EQ(iis_split_components(work.get(), iis_split_node_limit(kNoNodeLimit)), 0)
            << c.name;
        EXPECT_EQ(rows_in_set(), c.kept) << c.name;
        expect_sound(c.name);
    }
}

// The bounds of the dropped group's variables leave with its rows.
TEST_F(IisSplitsTest, ComponentSplitDropsTheBoundsOfTheOtherGroup) {
    const SmallMip mip = two_groups();
    ASSERT_NO_FATAL_FAILURE(start(&mip));
    ASSERT_EQ(iis_split_components(work.get(), iis_split_node_limit(kNoNodeLimit)), 0);
    for (int j = 3; j < 6; j++) EXPECT_EQ(set()[j], 0) << "variable " << j;
    EXPECT_EQ(work->last_components, -1);
}

// The split does nothing when switched off or when the component count is
// the one it last saw; a confirmed element still keeps only its own
// component.
TEST_F(IisSplitsTest, ComponentSplitSkipsWhenOffOrUnchanged) {
    const SmallMip mip = two_groups();
    for (int off = 0; off < 2; off++) {
        ASSERT_NO_FATAL_FAILURE(start(&mip));
        if (off == 1) ASSERT_EQ(KSMsetintparam(model->env, "KEST_PAR_IISCOMPONENTS", 0), 0);
        else work->last_components = 2;
        ASSERT_EQ(iis_split_components(work.get(), iis_split_node_limit(kNoNodeLimit)), 0);
        EXPECT_EQ(rows_in_set(), (std::vector<int>{0, 1, 2, 3, 4})) << off;
        confirm_row(3);
        ASSERT_EQ(iis_keep_component_of(work.get(), row(3)), 0);
        EXPECT_EQ(rows_in_set(), (std::vector<int>{2, 3, 4})) << off;
        expect_sound(off == 1 ? "switched off" : "unchanged count");
    }
}

// A single test of a range of components: feasible ones lose their
// unconfirmed entries, an infeasible one is all that stays.
TEST_F(IisSplitsTest, RangeTestSettlesEntriesByItsStatus) {
    const SmallMip mip = two_groups_and_feasible();
    ASSERT_NO_FATAL_FAILURE(start(&mip));
    ModelComponents comps;
    ASSERT_EQ(model_components(model, nullptr, set() + n, &comps, &counter), 0);
    ASSERT_EQ(comps.count, 3);
    std::vector<int32_t> scratch(size_t(work->counts.total), 0);
    const int32_t feasible_first[] = {2, 0, 1};
    int32_t status = 0;
    int64_t removed = 0;
    ASSERT_EQ(iis_test_component_range(work.get(), iis_split_node_limit(kNoNodeLimit), &comps,
                                       feasible_first, 0, 1, scratch.data(), &status, &removed),
              0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(rows_in_set(), (std::vector<int>{0, 1, 2, 3, 4}));
    ASSERT_EQ(iis_test_component_range(work.get(), iis_split_node_limit(kNoNodeLimit), &comps,
                                       feasible_first, 1, 2, scratch.data(), &status, &removed),
              0);
    EXPECT_EQ(status, KSM_INFEASIBLE);
    EXPECT_EQ(removed, 4);
    EXPECT_EQ(rows_in_set(), (std::vector<int>{0, 1}));
    EXPECT_EQ(std::count(scratch.begin(), scratch.end(), 0), int64_t(scratch.size()));
    expect_sound("range tests");
}

// With KEST_PAR_IISCHECK the backup follows every removal a separator or
// neighbourhood test accepts; a component split is verified, and then
// followed, only at level 2.
TEST_F(IisSplitsTest, BackupFollowsAcceptedRemovals) {
    const struct {
        const char *name;
        SmallMip mip;
        int routine;  // 0 components, 1 separator, 2 neighbourhood
        int check;
        bool follows;
    } cases[] = {
        {"components, level 1", two_groups(), 0, 1, false},
        {"components, level 2", two_groups(), 0, 2, true},
        {"separator, level 1", binary_path(30), 1, 1, true},
        {"neighbourhood, level 1", binary_path(30), 2, 1, true},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_IISCHECK", c.check), 0);
        ASSERT_NO_FATAL_FAILURE(start(&c.mip));
        const std::vector<int32_t> before(set(), set() + work->counts.total);
        const int rc = c.routine == 0 ? iis_split_components(work.get(), INT32_MAX)
                       : c.routine == 1 ? iis_remove_separator(work.get(), kNoNodeLimit)
                                        : iis_grow_neighbourhood(work.get(), kNoNodeLimit);
        ASSERT_EQ(rc, 0) << c.name;
        const std::vector<int32_t> after(set(), set() + work->counts.total);
        const int32_t *backup = work->arrays.backup.data();
        ASSERT_NE(after, before) << c.name;
        EXPECT_EQ(std::vector<int32_t>(backup, backup + work->counts.total),
                  c.follows ? after : before)
            << c.name;
    }
}

// Neither the separator split nor the neighbourhood growth runs on fewer
// than 20 constraint members; from 20 on both shrink a set whose every row
// conflicts on its own.
TEST_F(IisSplitsTest, SeparatorAndNeighbourhoodNeedTwentyMembers) {
    const struct {
        int rows;
        bool shrinks;
    } cases[] = {{19, false}, {20, true}, {30, true}};
    for (const auto &c : cases) {
        for (int routine = 0; routine < 2; routine++) {
            const SmallMip mip = binary_path(c.rows);
            ASSERT_NO_FATAL_FAILURE(start(&mip));
            ASSERT_EQ(routine == 0 ? iis_remove_separator(work.get(), kNoNodeLimit)
                                   : iis_grow_neighbourhood(work.get(), kNoNodeLimit),
                      0);
            const std::string what =
                std::string(routine == 0 ? "separator" : "neighbourhood") + ", " +
                std::to_string(c.rows) + " rows";
            EXPECT_EQ(int(rows_in_set().size()) < c.rows, c.shrinks) << what;
            expect_sound(what);
        }
    }
}

// The separator that a split removes is not even tested once one of its
// rows is confirmed (the same seed gives the same partition).
TEST_F(IisSplitsTest, SeparatorHoldingAConfirmedElementStays) {
    const SmallMip mip = binary_path(30);
    ASSERT_NO_FATAL_FAILURE(start(&mip));
    ASSERT_EQ(iis_remove_separator(work.get(), kNoNodeLimit), 0);
    std::vector<int> separator;
    for (int i = 0; i < 30; i++)
        if (set()[row(i)] == 0) separator.push_back(i);
    ASSERT_FALSE(separator.empty());
    for (int i : separator) {
        ASSERT_NO_FATAL_FAILURE(start(nullptr));
        confirm_row(i);
        const std::vector<int32_t> before(set(), set() + work->counts.total);
        ASSERT_EQ(iis_remove_separator(work.get(), kNoNodeLimit), 0);
        EXPECT_EQ(std::vector<int32_t>(set(), set() + work->counts.total), before)
            << "confirmed row " << i;
    }
}

// A point that meets the set but for the rows of a removed group: one
// violated row is confirmed at once, several are tested in order until one
// is confirmed; a confirmed row keeps only its component.
TEST_F(IisSplitsTest, ProbeOfViolatedRows) {
    const struct {
        const char *name;
        std::vector<double> x;
        int max_count;
        std::vector<int> confirmed;
        std::vector<int> kept;
    } cases[] = {
        {"one violated row", {0, 0, 1, 0}, 10, {0}, {0, 1, 2, 3}},
        {"first of two is needed", {2, 2, 1, 0}, 10, {2}, {0, 1, 2, 3}},
        {"first of two is not needed", {6, 0, 1, 0}, 10, {2}, {0, 2, 3}},
        {"more violated rows than probes", {2, 2, 1, 0}, 1, {}, {0, 1, 2, 3, 4}},
        {"a violation within a tenth of the tolerance", {1 + 5e-8, 2, 1, 0}, 10, {3},
         {0, 1, 2, 3}},
    };
    const SmallMip mip = probe_rows();
    for (const auto &c : cases) {
        ASSERT_NO_FATAL_FAILURE(start(&mip));
        ASSERT_EQ(iis_probe_violated(work.get(), c.x.data(), c.max_count, kNoNodeLimit), 0)
            << c.name;
        std::vector<int> confirmed;
        for (int i = 0; i < 5; i++)
            if (work->arrays.confirmed[row(i)] != 0) confirmed.push_back(i);
        EXPECT_EQ(confirmed, c.confirmed) << c.name;
        EXPECT_EQ(rows_in_set(), c.kept) << c.name;
        expect_sound(c.name);
    }
}

// Every split leaves an infeasible set with its confirmed elements, on
// sets whose tests come out infeasible, feasible or mixed.
TEST_F(IisSplitsTest, SplitsLeaveAnInfeasibleSet) {
    const struct {
        const char *name;
        SmallMip mip;
        std::vector<int> confirmed;
    } models[] = {
        {"two groups", two_groups_and_feasible(), {}},
        {"two groups, one confirmed", two_groups_and_feasible(), {1}},
        {"binary path", binary_path(25), {}},
        {"binary path, two confirmed", binary_path(25), {4, 17}},
        {"implication chain", implication_chain(24), {}},
        {"implication chain, one confirmed", implication_chain(24), {12}},
    };
    const char *routines[] = {"components", "separator", "neighbourhood", "all in turn"};
    for (const auto &m : models) {
        for (int r = 0; r < 4; r++) {
            ASSERT_NO_FATAL_FAILURE(start(&m.mip));
            for (int i : m.confirmed) confirm_row(i);
            const int32_t limit = iis_split_node_limit(kNoNodeLimit);
            int rc = 0;
            if (rc == 0 && (r == 0 || r == 3)) rc = iis_split_components(work.get(), limit);
            if (rc == 0 && (r == 1 || r == 3)) rc = iis_remove_separator(work.get(), kNoNodeLimit);
            if (rc == 0 && (r == 2 || r == 3))
                rc = iis_grow_neighbourhood(work.get(), kNoNodeLimit);
            if (rc == 0 && r == 3) rc = iis_split_components(work.get(), limit);
            ASSERT_EQ(rc, 0) << m.name << ", " << routines[r];
            expect_sound(std::string(m.name) + ", " + routines[r]);
        }
    }
}

// SOS and indicator constraints join their variables' components like rows
// do: of an SOS group (b0 + b1 >= 2 under SOS1 {b0, b1}), an indicator
// group (z = 1 -> y >= 3, z >= 1, y <= 2) and a feasible row, the split
// keeps the smaller infeasible group.  The probe of a point violating
// y <= 2 and the SOS tests them one by one in position order, since the
// indicator is not examined: y <= 2 goes (the SOS group stays infeasible),
// the SOS is confirmed and keeps only its group.
TEST_F(IisSplitsTest, SosAndIndicatorGroups) {
    const struct {
        const char *name;
        int routine;  // 0 components, 1 probe
        std::vector<int> rows;
        std::vector<int32_t> other;  // SOS, then indicator entries
    } cases[] = {
        {"components", 0, {0}, {1, 0}},
        {"probe", 1, {0}, {1, 0}},
    };
    for (const auto &c : cases) {
        // b0, b1, z binary; y in [0, 10]; w0, w1 binary.
        const double lb[6] = {0, 0, 0, 0, 0, 0}, ub[6] = {1, 1, 1, 10, 1, 1};
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "kinds", 6, nullptr, lb, ub, "BBBCBB", nullptr), 0);
        const int b[2] = {0, 1}, z = 2, y = 3, w[2] = {4, 5};
        const double ones[2] = {1, 1}, one = 1;
        ASSERT_EQ(KSMaddconstr(model, 2, b, ones, '>', 2, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 1, &z, &one, '>', 1, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 1, &y, &one, '<', 2, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, w, ones, '>', 1, nullptr), 0);
        const int sos_type = 1, sos_beg = 0;
        ASSERT_EQ(KSMaddsos(model, 1, 2, &sos_type, &sos_beg, b, ones), 0);
        ASSERT_EQ(KSMaddgenconstrIndicator(model, nullptr, z, 1, 1, &y, &one, '>', 3), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_NO_FATAL_FAILURE(start(nullptr));
        if (c.routine == 0) {
            ASSERT_EQ(iis_split_components(work.get(), INT32_MAX), 0);
        } else {
            const double x[6] = {1, 1, 1, 3, 1, 0};
            ASSERT_EQ(iis_probe_violated(work.get(), x, 10, kNoNodeLimit), 0);
            EXPECT_NE(work->arrays.confirmed[n + 4], 0);
        }
        EXPECT_EQ(rows_in_set(), c.rows) << c.name;
        EXPECT_EQ(std::vector<int32_t>(set() + n + 4, set() + n + 6), c.other) << c.name;
        expect_sound(c.name);
    }
}

// The implication chain conflicts only as a whole: the separator's test
// finds the rest feasible and its point confirms the one separator row it
// violates, and the neighbourhood's test changes nothing.
TEST_F(IisSplitsTest, WholeChainConflictKeepsEveryRow) {
    const SmallMip mip = implication_chain(24);
    for (int routine = 0; routine < 2; routine++) {
        ASSERT_NO_FATAL_FAILURE(start(&mip));
        ASSERT_EQ(routine == 0 ? iis_remove_separator(work.get(), kNoNodeLimit)
                               : iis_grow_neighbourhood(work.get(), kNoNodeLimit),
                  0);
        EXPECT_EQ(rows_in_set().size(), size_t(26)) << routine;
        int confirmed = 0;
        for (int i = 0; i < 26; i++) confirmed += work->arrays.confirmed[row(i)] != 0;
        EXPECT_EQ(confirmed, routine == 0 ? 1 : 0) << routine;
    }
}

// The components of a model with one constraint of every kind: a linear
// row, an SOS, a quadratic constraint, a MAX constraint and a nonlinear
// constraint, under selections of variables and constraints.
TEST_F(ModelComponentsTest, EveryKindUnderSelections) {
    // Variables 0 .. 6; row0 (position 7) over 0, 1; sos0 (8) over 2, 3;
    // qc0 (9) with 1 linear and 4 * 4 quadratic; gen0 (10): x5 = max(x6);
    // nl0 (11): x6 * x6 <= 1.
    const double lb[7] = {0, 0, 0, 0, 0, 0, 0}, ub[7] = {1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(KSMnewmodel(env, &model, "kinds", 7, nullptr, lb, ub, nullptr, nullptr), 0);
    const int r_ind[2] = {0, 1};
    const double r_val[2] = {1, 1};
    ASSERT_EQ(KSMaddconstr(model, 2, r_ind, r_val, '<', 1, nullptr), 0);
    const int sos_type = 1, sos_beg = 0, sos_ind[2] = {2, 3};
    const double sos_wt[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &sos_type, &sos_beg, sos_ind, sos_wt), 0);
    const int q_lind = 1, q_row = 4, q_col = 4;
    const double q_lval = 1, q_val = 1;
    ASSERT_EQ(KSMaddqconstr(model, 1, &q_lind, &q_lval, 1, &q_row, &q_col, &q_val, '<', 1,
                            nullptr),
              0);
    const int max_arg = 6;
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 5, 1, &max_arg, -1e100), 0);
    const int op[3] = {4, 1, 1}, parent[3] = {-1, 0, 0};
    const double data[3] = {0, 6, 6};
    ASSERT_EQ(KSMaddnlconstr(model, 3, op, data, parent, '<', 1, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(iis_element_counts(model).total, 12);

    using Parts = std::vector<std::vector<int32_t>>;
    const std::vector<int32_t> all_vars(7, 1), no_x6 = {1, 1, 1, 1, 1, 1, 0};
    const struct {
        const char *name;
        std::vector<int32_t> vars;  // empty: every variable
        std::vector<int32_t> constrs;
        Parts expected;
    } cases[] = {
        {"everything", {}, {1, 1, 1, 1, 1}, {{0, 1, 4, 7, 9}, {2, 3, 8}, {5, 6, 10, 11}}},
        {"every variable given", all_vars, {1, 1, 1, 1, 1},
         {{0, 1, 4, 7, 9}, {2, 3, 8}, {5, 6, 10, 11}}},
        {"without the quadratic constraint", {}, {1, 1, 0, 1, 1},
         {{0, 1, 7}, {2, 3, 8}, {4}, {5, 6, 10, 11}}},
        {"without the SOS and the MAX", {}, {1, 0, 1, 0, 1},
         {{0, 1, 4, 7, 9}, {2}, {3}, {5}, {6, 11}}},
        {"without the shared variable", no_x6, {1, 1, 1, 1, 1},
         {{0, 1, 4, 7, 9}, {2, 3, 8}, {5, 10}, {11}}},
        {"no constraint", {}, {0, 0, 0, 0, 0}, {{0}, {1}, {2}, {3}, {4}, {5}, {6}}},
    };
    for (const auto &c : cases) {
        ModelComponents comps;
        ASSERT_EQ(model_components(model, c.vars.empty() ? nullptr : c.vars.data(),
                                   c.constrs.data(), &comps, &counter),
                  0)
            << c.name;
        Parts got;
        for (int32_t k = 0; k < comps.count; k++)
            got.emplace_back(comps.entries.data() + comps.begin[k],
                             comps.entries.data() + comps.begin[k + 1]);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
