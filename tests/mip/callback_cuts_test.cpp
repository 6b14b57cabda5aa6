// Callback rows crushed into the search's space: a table of rows of the
// user's model with the rows they become in the presolved model (senses,
// scale, fixed columns moved into the right-hand side, rows settled by
// presolve), the bounds a user cut and a lazy constraint are crushed over,
// rows through a chain of two searches checked against the crushed point,
// a row posted without a search, the warning about a user cut presolve
// cannot take, the node stamp of a row from a node callback, and rows
// presolve settled, which leave the cut pools empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/cutpool/callback_cuts.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// The value presolve fixes the third user column at.
constexpr double kFixed = 2.0;

struct UserRow {
    std::vector<int32_t> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

// A crushed row as a map from presolved column to coefficient.
using RowMap = std::map<int32_t, double>;

class CallbackCutTest : public QuietEnvTest {
  protected:
    // min x0 + x1 + x2 over integers in [0, 10] with x0 + x1 + x2 <= 30,
    // x2 fixed at kFixed, 3 x0 + 5 x1 >= 19 and 5 x0 + 3 x1 >= 19: presolve
    // removes x2 and keeps x0 and x1 as they are.
    void SetUp() override {
        QuietEnvTest::SetUp();
        const double obj[] = {1, 1, 1};
        const double lb[] = {0, 0, kFixed};
        const double ub[] = {10, 10, kFixed};
        const char types[] = {'I', 'I', 'I'};
        ASSERT_EQ(KSMnewmodel(env, &model, "callback_rows", 3, obj, lb, ub, types, nullptr), 0);
        const int all[] = {0, 1, 2};
        const double ones[] = {1, 1, 1};
        ASSERT_EQ(KSMaddconstr(model, 3, all, ones, '<', 30, nullptr), 0);
        const int two[] = {0, 1};
        const double a[] = {3, 5}, b[] = {5, 3};
        ASSERT_EQ(KSMaddconstr(model, 2, two, a, '>', 19, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, two, b, '>', 19, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    void TearDown() override {
        mip_free_search(model->env, &search_);
        QuietEnvTest::TearDown();
    }

    // Presolves the model and makes a root search over it.
    void make_search() {
        WorkCounter pre;
        work_counter_init(&pre, 0);
        int status = 0;
        ASSERT_EQ(presolve_run(model, 0, nullptr, &pre, &status), 0);
        ASSERT_NE(model->presolve_link.presolved, nullptr) << status;
        ASSERT_NE(model->presolve_link.log, nullptr);
        ASSERT_EQ(model->presolve_link.presolved->data->num_vars, 2)
            << "presolve is expected to remove the fixed column only";
        MipCreateOptions options;
        options.skip_root_processing = 1;
        work_counter_init(&work_, 0);
        ASSERT_EQ(mip_create_search_with(model, nullptr, 0, 0, &options, &search_, &work_), 0);
        const int32_t *map = nullptr;
        int32_t count = 0;
        ASSERT_EQ(reduction_log_inverse_col_map(model->env, model->presolve_link.log, &map,
                                                &count),
                  0);
        ASSERT_EQ(count, 2);
        presolved_of_.assign(3, -1);
        for (int32_t j = 0; j < count; j++) {
            ASSERT_GE(map[j], 0);
            ASSERT_LT(map[j], 2);
            presolved_of_[size_t(map[j])] = j;
        }
    }

    // The presolved column of user column j.
    int32_t p(int32_t j) const { return presolved_of_[size_t(j)]; }

    static void fill(PoolCut *cut, Env *e, const UserRow &row, int32_t type, double scale) {
        const int32_t len = int32_t(row.ind.size());
        ASSERT_EQ(cut->ind.reserve(e, std::max(len, 1)), 0);
        ASSERT_EQ(cut->val.reserve(e, std::max(len, 1)), 0);
        for (int32_t k = 0; k < len; k++) {
            cut->ind[k] = row.ind[size_t(k)];
            cut->val[k] = row.val[size_t(k)];
        }
        cut->len = len;
        cut->sense = row.sense;
        cut->rhs = row.rhs;
        cut->scale = scale;
        cut->type = type;
        cut->rank = 1;
        cut->lazy = type == CUT_LAZY ? 1 : 0;
    }

    // crush_callback_cut of the row; the result code.
    int crush(const UserRow &row, int32_t type, PoolCut *out, double scale = 1.0,
              int32_t start = 0) {
        PoolCut in;
        fill(&in, model->env, row, type, scale);
        return crush_callback_cut(search_, &in, out, start);
    }

    static RowMap as_map(const PoolCut &cut) {
        RowMap m;
        for (int32_t k = 0; k < cut.len; k++) m[cut.ind[k]] += cut.val[k];
        return m;
    }

    MipSearch *search_ = nullptr;
    WorkCounter work_{};
    std::vector<int32_t> presolved_of_;
};

// Rows of the user's model and the rows they arrive as, over the user
// columns (x2 is the fixed one).
struct CrushCase {
    const char *what;
    UserRow row;
    int32_t type;
    double scale;
    // Expected: entries over user columns 0 and 1, sense, right-hand side.
    std::vector<std::pair<int32_t, double>> entries;
    char sense;
    double rhs;
};

TEST_F(CallbackCutTest, RowsArriveInThePresolvedSpaceAsLessOrEqualRows) {
    ASSERT_NO_FATAL_FAILURE(make_search());
    const CrushCase cases[] = {
        {"x0 + x1 >= 1 as a user cut", {{0, 1}, {1, 1}, '>', 1}, CUT_USER, 1.0,
         {{0, -1}, {1, -1}}, '<', -1},
        {"x0 + x1 >= 1 as a lazy row", {{0, 1}, {1, 1}, '>', 1}, CUT_LAZY, 1.0,
         {{0, -1}, {1, -1}}, '<', -1},
        {"an equation keeps its sense", {{0, 1}, {1, -1}, '=', 0}, CUT_USER, 1.0,
         {{0, 1}, {1, -1}}, '=', 0},
        {"a fixed column moves into the right-hand side", {{0, 1, 2}, {1, 1, 1}, '<', 10},
         CUT_USER, 1.0, {{0, 1}, {1, 1}}, '<', 10 - kFixed},
        {"the same for a lazy '>' row", {{2, 0}, {4, 1}, '>', 9}, CUT_LAZY, 1.0,
         {{0, -1}}, '<', 4 * kFixed - 9},
        {"a scale multiplies the row", {{0, 1}, {1, 3}, '<', 4}, CUT_USER, 2.0,
         {{0, 2}, {1, 6}}, '<', 8},
        {"repeated columns are summed", {{0, 0, 1}, {1, 2, 1}, '<', 7}, CUT_LAZY, 1.0,
         {{0, 3}, {1, 1}}, '<', 7},
        {"a row over the fixed column that holds vanishes", {{2}, {1}, '<', 5}, CUT_USER, 1.0,
         {}, '<', 0},
        {"a lazy row over the fixed column that holds vanishes", {{2}, {1}, '>', 1}, CUT_LAZY,
         1.0, {}, '<', 0},
        {"an equation the fixed value meets vanishes", {{2}, {3}, '=', 3 * kFixed}, CUT_LAZY, 1.0,
         {}, '<', 0},
        {"a row over the fixed column that fails keeps its right-hand side", {{2}, {1}, '>', 5},
         CUT_LAZY, 1.0, {}, '<', kFixed - 5},
    };
    for (const CrushCase &c : cases) {
        SCOPED_TRACE(c.what);
        PoolCut out;
        ASSERT_EQ(crush(c.row, c.type, &out, c.scale), 0);
        RowMap want;
        for (const auto &[j, a] : c.entries) want[p(j)] = a;
        const RowMap got = as_map(out);
        ASSERT_EQ(got.size(), want.size());
        for (const auto &[q, a] : want) {
            ASSERT_TRUE(got.count(q)) << "column " << q;
            EXPECT_DOUBLE_EQ(got.at(q), a) << "column " << q;
        }
        EXPECT_EQ(out.sense, c.sense);
        EXPECT_DOUBLE_EQ(out.rhs, c.rhs);
        EXPECT_EQ(out.scale, 1.0);
        EXPECT_EQ(out.lp_row, -1);
        EXPECT_EQ(out.int_class, 'C');
        EXPECT_EQ(out.init_value, -1e100);
        EXPECT_EQ(out.type, c.type);
        // A vanished row keeps nothing of the input's flags.
        const bool vanished = out.len == 0 && out.rhs == 0.0;
        EXPECT_EQ(out.lazy, !vanished && c.type == CUT_LAZY ? 1 : 0);
    }
}

// A small coefficient on x1: a user cut drops it over the global bounds of
// x1 (its least contribution moves into the right-hand side), a lazy row
// keeps it.  The search domain is moved away from the global bounds first,
// as a node's tightening would, so that the bounds read can be told apart.
TEST_F(CallbackCutTest, UserCutsUseTheGlobalBoundsAndLazyRowsNone) {
    ASSERT_NO_FATAL_FAILURE(make_search());
    ImplicationStore *store = search_->parts.implications->store;
    ASSERT_NE(store, nullptr);
    const int32_t q = p(1);
    const double global_lo = store->global_lower[q];
    const double global_hi = store->global_upper[q];
    ASSERT_LT(global_lo + 2, global_hi - 2);
    mip_domain_lb(search_)[q] = global_lo + 2;
    mip_domain_ub(search_)[q] = global_hi - 2;
    const double tiny = 5e-11;
    struct BoundCase {
        const char *what;
        char sense;
        double coef;     // of x1
        int32_t type;
        size_t entries;  // expected
        double x0;       // expected coefficient of x0
        double rhs;      // expected
    };
    const BoundCase cases[] = {
        {"user cut, positive coefficient", '<', tiny, CUT_USER, 1, 1, 5 - tiny * global_lo},
        {"user cut, negative coefficient", '<', -tiny, CUT_USER, 1, 1, 5 + tiny * global_hi},
        {"user cut '>' row, read negated", '>', tiny, CUT_USER, 1, -1, -5 + tiny * global_hi},
        {"user cut '>' row, negative coefficient", '>', -tiny, CUT_USER, 1, -1,
         -5 - tiny * global_lo},
        {"lazy row, positive coefficient", '<', tiny, CUT_LAZY, 2, 1, 5},
        {"lazy row, negative coefficient", '<', -tiny, CUT_LAZY, 2, 1, 5},
        {"lazy '>' row", '>', tiny, CUT_LAZY, 2, -1, -5},
    };
    for (const BoundCase &c : cases) {
        SCOPED_TRACE(c.what);
        PoolCut out;
        ASSERT_EQ(crush({{0, 1}, {1, c.coef}, c.sense, 5}, c.type, &out), 0);
        const RowMap got = as_map(out);
        ASSERT_EQ(got.size(), c.entries);
        EXPECT_DOUBLE_EQ(got.at(p(0)), c.x0);
        if (c.entries == 2) {
            EXPECT_DOUBLE_EQ(got.at(q), c.x0 * c.coef);
        }
        EXPECT_DOUBLE_EQ(out.rhs, c.rhs);
    }
    // An equation is never relaxed by dropping an entry.
    PoolCut eq;
    ASSERT_EQ(crush({{0, 1}, {1, tiny}, '=', 5}, CUT_USER, &eq), 0);
    EXPECT_EQ(as_map(eq).size(), 2u);
    EXPECT_DOUBLE_EQ(eq.rhs, 5);
}

// Malformed rows are refused without anything left allocated.
TEST_F(CallbackCutTest, MalformedRowsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(make_search());
    PoolCut out;
    EXPECT_EQ(crush({{0, 7}, {1, 1}, '<', 1}, CUT_USER, &out), 10006);
    EXPECT_EQ(out.len, 0);
    EXPECT_EQ(crush({{0}, {1}, '!', 1}, CUT_USER, &out), 10003);
    EXPECT_EQ(out.len, 0);
    const int32_t ind[] = {0};
    const double val[] = {1};
    EXPECT_EQ(add_callback_cut(model, search_, nullptr, 5, 1, ind, val, '<', 1, &work_), 10003);
    EXPECT_EQ(add_callback_cut(model, search_, nullptr, CUT_USER, 1, nullptr, val, '<', 1,
                               &work_),
              10002);
}

// Through a chain of two searches the crushed row keeps the row's value:
// for points of the user's model, the slack of the user's row equals the
// slack of the crushed row at the point crushed into the latest search.
TEST_F(CallbackCutTest, RowsPassEveryLevelOfTheChain) {
    ASSERT_NO_FATAL_FAILURE(make_search());
    Model *inner = search_->header.model;
    WorkCounter pre;
    work_counter_init(&pre, 0);
    int status = 0;
    ASSERT_EQ(presolve_run(inner, 0, nullptr, &pre, &status), 0);
    ASSERT_NE(inner->presolve_link.presolved, nullptr) << status;
    MipCreateOptions options;
    options.skip_root_processing = 1;
    MipSearch *nested = nullptr;
    ASSERT_EQ(mip_create_search_with(inner, search_, 0, 0, &options, &nested, &work_), 0);
    ASSERT_EQ(search_->links.active, nested);
    ASSERT_NE(nested->header.presolve_link, nullptr);
    const int32_t cols = nested->header.model->data->num_vars;
    const UserRow rows[] = {
        {{0, 1, 2}, {2, -3, 1}, '<', 4},
        {{1, 2}, {1, 5}, '>', 12},
        {{0, 1}, {4, 4}, '=', 8},
    };
    const std::vector<std::vector<double>> points = {
        {3, 2, kFixed}, {0, 4, kFixed}, {7, 7, kFixed}, {10, 0, kFixed}};
    for (const UserRow &row : rows) {
        {
            PoolCut out;
            ASSERT_EQ(crush(row, CUT_LAZY, &out), 0);
            for (int32_t k = 0; k < out.len; k++) {
                ASSERT_GE(out.ind[k], 0);
                ASSERT_LT(out.ind[k], cols);
            }
            const double sign = row.sense == '>' ? -1.0 : 1.0;
            for (const std::vector<double> &x : points) {
                std::vector<double> y(size_t(std::max(cols, 1)), 0.0);
                int incomplete = 0;
                ASSERT_EQ(mip_crush_from_root(nested, x.data(), nullptr, y.data(), &incomplete,
                                              &work_),
                          0);
                ASSERT_EQ(incomplete, 0);
                double user = -row.rhs;
                for (size_t k = 0; k < row.ind.size(); k++)
                    user += row.val[k] * x[size_t(row.ind[k])];
                double crushed = -out.rhs;
                for (int32_t k = 0; k < out.len; k++) crushed += out.val[k] * y[size_t(out.ind[k])];
                EXPECT_NEAR(crushed, sign * user, 1e-9);
            }
        }
    }
    // A row already in the root's space starts at the second level.
    PoolCut from_root;
    ASSERT_EQ(crush({{p(0), p(1)}, {1, 1}, '<', 6}, CUT_LAZY, &from_root, 1.0, 1), 0);
    std::vector<double> root_point(2, 0.0);
    root_point[size_t(p(0))] = 2;
    root_point[size_t(p(1))] = 3;
    std::vector<double> y(size_t(std::max(cols, 1)), 0.0);
    int incomplete = 0;
    ASSERT_EQ(mip_crush_root_point(nested, root_point.data(), 2, y.data(), &incomplete, &work_), 0);
    double crushed = -from_root.rhs;
    for (int32_t k = 0; k < from_root.len; k++)
        crushed += from_root.val[k] * y[size_t(from_root.ind[k])];
    EXPECT_NEAR(crushed, 5.0 - 6.0, 1e-9);
}

// A row posted while the model has no search adds nothing, returns 0 and
// leaves the model's MIP status as the last solve left it.
// Rows that reach the cut manager: a user cut is kept in the stored pool
// and a lazy row in the lazy pool, each still holding at every integer
// point of the box that meets the row as the user stated it; a user cut
// parallel to the objective only raises the bound and is not kept.
TEST_F(CallbackCutTest, RowsReachTheirPoolsAndKeepEveryPointOfTheUserRow) {
    ASSERT_NO_FATAL_FAILURE(make_search());
    const CutManager *manager = search_->parts.cut_manager;
    ASSERT_NE(manager, nullptr);
    const int32_t stored0 = manager->stored.list.count;
    const int32_t lazy0 = manager->lazy.list.count;
    const int32_t ind[] = {0, 1};
    const double user[] = {2, 1};
    ASSERT_EQ(add_callback_cut(model, search_, nullptr, CUT_USER, 2, ind, user, '>', 7, &work_),
              0);
    ASSERT_EQ(manager->stored.list.count, stored0 + 1);
    const double lazy[] = {1, 3};
    ASSERT_EQ(add_callback_cut(model, search_, nullptr, CUT_LAZY, 2, ind, lazy, '>', 8, &work_),
              0);
    ASSERT_EQ(manager->lazy.list.count, lazy0 + 1);
    struct Kept {
        const PoolCut *cut;
        const double *a;
        double rhs;
    };
    const Kept kept[] = {{manager->stored.list.cuts[stored0], user, 7},
                         {manager->lazy.list.cuts[lazy0], lazy, 8}};
    for (const Kept &k : kept) {
        SCOPED_TRACE(k.rhs);
        for (int x0 = 0; x0 <= 10; x0++)
            for (int x1 = 0; x1 <= 10; x1++) {
                if (k.a[0] * x0 + k.a[1] * x1 < k.rhs) continue;
                double point[2] = {0, 0};
                point[p(0)] = x0;
                point[p(1)] = x1;
                EXPECT_LE(pool_cut_violation(k.cut, point), 1e-9) << x0 << " " << x1;
            }
    }
    // x0 + x1 >= 1 is the objective's own direction: no cut is kept.
    const double ones[] = {1, 1};
    ASSERT_EQ(add_callback_cut(model, search_, nullptr, CUT_USER, 2, ind, ones, '>', 1, &work_),
              0);
    EXPECT_EQ(manager->stored.list.count, stored0 + 1);
}

TEST_F(CallbackCutTest, ARowWithoutASearchLeavesTheStatusAlone) {
    ASSERT_EQ(KSMoptimize(model), 0);
    int before = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &before), 0);
    ASSERT_EQ(before, KSM_OPTIMAL);
    const int32_t ind[] = {0, 1};
    const double val[] = {1, 1};
    for (int32_t type : {CUT_USER, CUT_LAZY}) {
        const int64_t stamp = 42;
        EXPECT_EQ(add_callback_cut(model, nullptr, &stamp, type, 2, ind, val, '>', 100, nullptr), 0);
        int after = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &after), 0);
        EXPECT_EQ(after, before) << "type " << type;
    }
}

// A row handed over from a node callback records the callback's node
// stamp in the latest search; one without a stamp leaves it.
TEST_F(CallbackCutTest, ARowFromANodeCallbackRecordsItsStamp) {
    ASSERT_NO_FATAL_FAILURE(make_search());
    const int32_t ind[] = {0, 1};
    const double val[] = {1, 1};
    const int64_t stamp = 123456789012345;
    ASSERT_EQ(add_callback_cut(model, search_, &stamp, CUT_USER, 2, ind, val, '>', 1, &work_), 0);
    EXPECT_EQ(search_->callback_cuts.last_cut_stamp, stamp);
    ASSERT_EQ(add_callback_cut(model, search_, nullptr, CUT_LAZY, 2, ind, val, '>', 1, &work_), 0);
    EXPECT_EQ(search_->callback_cuts.last_cut_stamp, stamp);
}

// Rows over the column presolve fixed that every point meets vanish: the
// call returns 0 and no pool of the cut manager holds a cut afterwards.
TEST_F(CallbackCutTest, ARowPresolveSettledStoresNothing) {
    ASSERT_NO_FATAL_FAILURE(make_search());
    const int32_t fixed[] = {2};
    const double one[] = {1};
    ASSERT_EQ(add_callback_cut(model, search_, nullptr, CUT_USER, 1, fixed, one, '<', 5, &work_),
              0);
    ASSERT_EQ(add_callback_cut(model, search_, nullptr, CUT_LAZY, 1, fixed, one, '>', 1, &work_),
              0);
    const CutManager *manager = search_->parts.cut_manager;
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->stored.list.count, 0);
    EXPECT_EQ(manager->active.list.count, 0);
    EXPECT_EQ(manager->lazy.list.count, 0);
    EXPECT_EQ(manager->model_lazy.list.count, 0);
}

// A user cut over a column that presolve merged with another cannot be
// stated in the presolved model: it is left out with
// the warning, printed once per root search; a lazy row over it is not
// dropped quietly.
class CallbackCutRefusedTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        mip_free_search(model->env, &search_);
        QuietEnvTest::TearDown();
    }
    // min x0 + x1 + x2 over integers in [0, 10] with 3 x0 + 3 x1 + 5 x2 >=
    // 19 and 5 x0 + 5 x1 + 3 x2 >= 19: x0 and x1 are parallel columns,
    // which presolve merges into one, so that a row over one of them alone
    // has no image.
    void make_search() {
        const double obj[] = {1, 1, 1};
        const double lb[] = {0, 0, 0};
        const double ub[] = {10, 10, 10};
        const char types[] = {'I', 'I', 'I'};
        ASSERT_EQ(KSMnewmodel(env, &model, "refused", 3, obj, lb, ub, types, nullptr), 0);
        const int all[] = {0, 1, 2};
        const double a[] = {3, 3, 5}, b[] = {5, 5, 3};
        ASSERT_EQ(KSMaddconstr(model, 3, all, a, '>', 19, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 3, all, b, '>', 19, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        WorkCounter pre;
        work_counter_init(&pre, 0);
        int status = 0;
        ASSERT_EQ(presolve_run(model, 0, nullptr, &pre, &status), 0);
        ASSERT_NE(model->presolve_link.presolved, nullptr) << status;
        MipCreateOptions options;
        options.skip_root_processing = 1;
        work_counter_init(&work_, 0);
        ASSERT_EQ(mip_create_search_with(model, nullptr, 0, 0, &options, &search_, &work_), 0);
    }
    MipSearch *search_ = nullptr;
    WorkCounter work_{};
};

TEST_F(CallbackCutRefusedTest, AUserCutPresolveCannotTakeWarnsOncePerRootSearch) {
    ASSERT_NO_FATAL_FAILURE(make_search());
    std::string log;
    capture_model_log(model, &log);
    const int32_t ind[] = {1, 2};
    const double val[] = {1, 1};
    PoolCut in;
    ASSERT_EQ(in.ind.reserve(model->env, 2), 0);
    ASSERT_EQ(in.val.reserve(model->env, 2), 0);
    for (int k = 0; k < 2; k++) {
        in.ind[k] = ind[k];
        in.val[k] = val[k];
    }
    in.len = 2;
    in.sense = '<';
    in.rhs = 7;
    in.type = CUT_USER;
    PoolCut out;
    ASSERT_EQ(crush_callback_cut(search_, &in, &out, 0), CRUSH_REFUSED);
    EXPECT_EQ(out.len, 0);
    const std::string warning = std::string(CALLBACK_CUT_IGNORED_WARNING) + "\n";
    EXPECT_EQ(warning,
              "Warning: Cut ignored, set PreCrush parameter to guarantee that a cut can be "
              "applied to the presolved model!\n");
    for (int k = 0; k < 3; k++)
        ASSERT_EQ(add_callback_cut(model, search_, nullptr, CUT_USER, 2, ind, val, '<', 7, &work_),
                  0);
    EXPECT_EQ(log, warning);
    // A lazy row over the column is refused, without a second warning.
    EXPECT_EQ(add_callback_cut(model, search_, nullptr, CUT_LAZY, 2, ind, val, '<', 7, &work_),
              CRUSH_REFUSED);
    EXPECT_EQ(log, warning);
    // A new root search warns again.
    mip_free_search(model->env, &search_);
    MipCreateOptions options;
    options.skip_root_processing = 1;
    ASSERT_EQ(mip_create_search_with(model, nullptr, 0, 0, &options, &search_, &work_), 0);
    log.clear();
    ASSERT_EQ(add_callback_cut(model, search_, nullptr, CUT_USER, 2, ind, val, '<', 7, &work_), 0);
    ASSERT_EQ(add_callback_cut(model, search_, nullptr, CUT_USER, 2, ind, val, '<', 7, &work_), 0);
    // The new search prints its own lines first; the warning comes once.
    size_t found = 0;
    for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
        found++;
    EXPECT_EQ(found, 1u) << log;
}

}  // namespace
