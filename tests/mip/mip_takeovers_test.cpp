// What a new search takes over from the model it is made from (a root
// search) or from its parent (a nested search): branching priorities,
// variable hints, partition numbers and the marks of the LP-based bound
// tightening, each mapped to the search's columns.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "kestrum_c.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/postsolve/reduction_log.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_takeovers.h"
#include "model/model.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/working_model_fixture.h"
#include "runtime/env.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

class MipTakeoversTest : public QuietEnvTest {};

std::vector<double> hint_values(const MipSearch *s) {
    const EnvArray<double> &h = s->takeovers.hint_values;
    if (h.empty()) return {};
    const int32_t n = s->header.model->data->num_vars;
    return std::vector<double>(h.data(), h.data() + n);
}

std::vector<int32_t> ints(const EnvArray<int32_t> &a, const MipSearch *s) {
    if (a.empty()) return {};
    const int32_t n = s->header.model->data->num_vars;
    return std::vector<int32_t>(a.data(), a.data() + n);
}

// Hints of the model reach a root search, missing ones stay 1e101 with
// priority 0; a nested search takes its parent's.  A model whose every
// hint is undefined leaves the search without hint arrays.
TEST_F(MipTakeoversTest, HintsComeFromTheModelOrTheParent) {
    PresolvedMip mip(env, 4, 3);
    {
        CreatedSearch plain(mip);
        ASSERT_EQ(plain.rc(), 0);
        EXPECT_TRUE(plain.get()->takeovers.hint_values.empty());
        EXPECT_TRUE(plain.get()->takeovers.hint_priorities.empty());
    }
    struct Case {
        const char *what;
        std::vector<double> values;
        std::vector<int> priorities;  // empty: none set
        std::vector<double> want_values;  // empty: no hint arrays
        std::vector<int32_t> want_priorities;
    };
    const Case cases[] = {
        {"values only", {1e101, 0.5, 1e101, 1e101}, {}, {1e101, 0.5, 1e101, 1e101}, {0, 0, 0, 0}},
        {"values and priorities", {1, 1e101, 0, 2}, {3, 9, -1, 0}, {1, 1e101, 0, 2}, {3, 0, -1, 0}},
        {"every value undefined", {1e101, 1e101, 1e101, 1e101}, {4, 4, 4, 4}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KSMsetdblattrarray(mip.model(), "VarHintVal", 0, 4,
                                     const_cast<double *>(c.values.data())),
                  0);
        if (!c.priorities.empty()) {
            ASSERT_EQ(KSMsetintattrarray(mip.model(), "VarHintPri", 0, 4,
                                         const_cast<int *>(c.priorities.data())),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(mip.model()), 0);
        mip.refresh();
        CreatedSearch root(mip);
        ASSERT_EQ(root.rc(), 0);
        EXPECT_EQ(hint_values(root.get()), c.want_values);
        EXPECT_EQ(ints(root.get()->takeovers.hint_priorities, root.get()), c.want_priorities);
        CreatedSearch nested(mip, root.get());
        ASSERT_EQ(nested.rc(), 0);
        EXPECT_EQ(hint_values(nested.get()), c.want_values);
        EXPECT_EQ(ints(nested.get()->takeovers.hint_priorities, nested.get()),
                  c.want_priorities);
    }
}

// Partition numbers reach a root search unless IgnorePriorities is set;
// a nested search takes its parent's also then.
TEST_F(MipTakeoversTest, PartitionFollowsIgnorePrioritiesOnlyAtTheRoot) {
    PresolvedMip mip(env, 4, 3);
    const int partition[] = {1, 0, -1, 2};
    ASSERT_EQ(KSMsetintattrarray(mip.model(), "Partition", 0, 4, const_cast<int *>(partition)),
              0);
    ASSERT_EQ(KSMupdatemodel(mip.model()), 0);
    mip.refresh();
    const std::vector<int32_t> want(partition, partition + 4);
    CreatedSearch root(mip);
    ASSERT_EQ(root.rc(), 0);
    EXPECT_EQ(ints(root.get()->takeovers.partition, root.get()), want);
    Env *menv = mip.model()->env;
    menv->pv.KEST_PAR_IGNOREPRIORITIES = 1;
    {
        CreatedSearch ignoring(mip);
        ASSERT_EQ(ignoring.rc(), 0);
        EXPECT_TRUE(ignoring.get()->takeovers.partition.empty());
    }
    CreatedSearch nested(mip, root.get());
    ASSERT_EQ(nested.rc(), 0);
    EXPECT_EQ(ints(nested.get()->takeovers.partition, nested.get()), want);
    menv->pv.KEST_PAR_IGNOREPRIORITIES = 0;
}

// The bound tightening marks go from a parent to a nested search; a
// parent without marks and a root search leave the search without them.
TEST_F(MipTakeoversTest, BoundTighteningMarksComeFromTheParent) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch root(mip);
    ASSERT_EQ(root.rc(), 0);
    MipSearch *r = root.get();
    EXPECT_TRUE(r->ranges.obbt_lower_marks.empty());
    {
        CreatedSearch unmarked(mip, r);
        ASSERT_EQ(unmarked.rc(), 0);
        EXPECT_TRUE(unmarked.get()->ranges.obbt_lower_marks.empty());
        EXPECT_TRUE(unmarked.get()->ranges.obbt_upper_marks.empty());
    }
    const int32_t lower[] = {1, 0, 3, 0}, upper[] = {0, 2, 0, 5};
    ASSERT_EQ(r->ranges.obbt_lower_marks.reserve_zeroed(r->header.env, 4), 0);
    ASSERT_EQ(r->ranges.obbt_upper_marks.reserve_zeroed(r->header.env, 4), 0);
    for (int k = 0; k < 4; k++) {
        r->ranges.obbt_lower_marks[k] = lower[k];
        r->ranges.obbt_upper_marks[k] = upper[k];
    }
    CreatedSearch nested(mip, r);
    ASSERT_EQ(nested.rc(), 0);
    MipSearch *s = nested.get();
    EXPECT_EQ(ints(s->ranges.obbt_lower_marks, s), std::vector<int32_t>(lower, lower + 4));
    EXPECT_EQ(ints(s->ranges.obbt_upper_marks, s), std::vector<int32_t>(upper, upper + 4));
}

// A search made after presolve under a parent over the user's columns
// takes the parent's active cuts that hold in its whole tree, rewritten
// over the presolved columns; rows presolve settled and local cuts stay
// behind.
class InheritCutsTest : public QuietEnvTest {
  protected:
    // min x0 + x1 + x2 over integers in [0, 10], x2 fixed at 2, with
    // 3 x0 + 5 x1 >= 19 and 5 x0 + 3 x1 >= 19: presolve removes x2 and
    // keeps x0 and x1.  x2_upper above 2 leaves x2 free to move (the
    // parent's model, whose cuts over x2 alone are not redundant).
    void load(KSMmodel **m, double x2_upper = 2) {
        const double obj[] = {1, 1, 1}, lb[] = {0, 0, 2}, ub[] = {10, 10, x2_upper};
        const char types[] = {'I', 'I', 'I'};
        ASSERT_EQ(KSMnewmodel(env, m, "inherit", 3, const_cast<double *>(obj),
                              const_cast<double *>(lb), const_cast<double *>(ub),
                              const_cast<char *>(types), nullptr),
                  0);
        int two[] = {0, 1};
        double a[] = {3, 5}, b[] = {5, 3};
        ASSERT_EQ(KSMaddconstr(*m, 2, two, a, '>', 19, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(*m, 2, two, b, '>', 19, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(*m), 0);
        (*m)->env->pv.KEST_PAR_MIPCOESTRENGTH = 0;
        (*m)->env->pv.KEST_PAR_MIPBDSTRENGTH = 0;
    }
    void TearDown() override {
        mip_free_search(env, &parent);
        KSMfreemodel(upper);
        QuietEnvTest::TearDown();
    }
    KSMmodel *upper = nullptr;
    MipSearch *parent = nullptr;
    WorkCounter work{};
};

struct Row {
    std::vector<int32_t> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

TEST_F(InheritCutsTest, ParentCutsAreMappedOverThePresolvedColumns) {
    ASSERT_NO_FATAL_FAILURE(load(&upper, 10));
    ASSERT_EQ(create_search_over_copy(upper, &work, &parent), 0);
    struct Case {
        const char *what;
        Row row;
        bool local;
        // The row over the presolved columns, by user column; empty: not
        // taken over.
        std::map<int32_t, double> want;
        double want_rhs;
        bool tiny_x1 = false;
    };
    const std::vector<Case> cases = {
        {"fixed column moves to the right-hand side", {{0, 1, 2}, {1, 1, 1}, '<', 9}, false,
         {{0, 1}, {1, 1}}, 7},
        {"greater-equal row", {{0, 2}, {2, -1}, '>', 1}, false, {{0, 2}}, 3},
        {"equation", {{1, 2}, {1, 3}, '=', 10}, false, {{1, 1}}, 4},
        {"row over the fixed column only", {{2}, {1}, '<', 5}, false, {}, 0},
        {"local cut", {{0, 1}, {1, 2}, '<', 12}, true, {}, 0},
        // Its x1 coefficient is made 9e-11 below, small enough to drop:
        // for a '>' row the largest contribution, 9e-11 times x1's upper
        // bound in the presolved model, leaves the right-hand side, so
        // that every point satisfying the cut satisfies the new row.
        {"greater-equal row with a tiny coefficient", {{0, 1, 2}, {2, 1, -1}, '>', 1}, false,
         {{0, 2}}, 3, true},
    };
    CutManager *pm = parent->parts.cut_manager;
    for (const Case &c : cases) {
        const Row &r = c.row;
        const CutOffer offer{.len = int32_t(r.ind.size()), .ind = r.ind.data(),
                             .val = r.val.data(), .sense = r.sense, .rhs = r.rhs, .rank = 3};
        ASSERT_EQ(add_cut_with_strengthening(parent, &offer, nullptr, &work),
                  0)
            << c.what;
    }
    ASSERT_EQ(pm->stored.list.count, int32_t(cases.size()));
    ASSERT_EQ(cut_manager_activate_stored_from(parent->header.env, pm, 0), 0);
    ASSERT_EQ(pm->active.list.count, int32_t(cases.size()));
    // In the LP at a node of its subtree.
    pm->stored.list.cuts[4]->valid_node = 5;
    PoolCut *tiny = pm->stored.list.cuts[5];
    for (int32_t e = 0; e < tiny->len; e++)
        if (tiny->ind[e] == 1) tiny->val[e] = 9e-11 / tiny->scale;

    ASSERT_NO_FATAL_FAILURE(load(&model));
    WorkCounter pre;
    work_counter_init(&pre, 0);
    int status = 0;
    ASSERT_EQ(presolve_run(model, 0, nullptr, &pre, &status), 0);
    ASSERT_NE(model->presolve_link.log, nullptr) << status;
    ASSERT_EQ(model->presolve_link.presolved->data->num_vars, 2);
    const int32_t *map = nullptr;
    int32_t count = 0;
    ASSERT_EQ(reduction_log_inverse_col_map(model->env, model->presolve_link.log, &map, &count),
              0);
    ASSERT_EQ(count, 2);
    std::map<int32_t, int32_t> user_of;
    for (int32_t j = 0; j < count; j++) user_of[j] = map[j];

    for (int take_cuts : {0, 1}) {
        SCOPED_TRACE(take_cuts);
        MipCreateOptions options;
        options.skip_root_processing = 1;
        MipSearch *child = nullptr;
        ASSERT_EQ(mip_create_search_with(model, parent, take_cuts, 0, &options, &child, &work),
                  0);
        const CutPool &stored = child->parts.cut_manager->stored;
        if (take_cuts == 0) {
            EXPECT_EQ(stored.list.count, 0);
            continue;
        }
        std::vector<const Case *> taken;
        for (const Case &c : cases)
            if (!c.want.empty()) taken.push_back(&c);
        ASSERT_EQ(stored.list.count, int32_t(taken.size()));
        for (size_t k = 0; k < taken.size(); k++) {
            const Case &c = *taken[k];
            const PoolCut *cut = stored.list.cuts[int32_t(k)];
            std::map<int32_t, double> got;
            for (int32_t e = 0; e < cut->len; e++) {
                ASSERT_GE(cut->ind[e], 0) << c.what;
                ASSERT_LT(cut->ind[e], 2) << c.what;
                got[user_of[cut->ind[e]]] = cut->val[e] * cut->scale;
            }
            ASSERT_EQ(got.size(), c.want.size()) << c.what;
            for (const auto &[col, v] : c.want) EXPECT_NEAR(got[col], v, 1e-12) << c.what;
            EXPECT_EQ(cut->sense, c.row.sense) << c.what;
            double want_rhs = c.want_rhs;
            if (c.tiny_x1)
                for (int32_t j = 0; j < 2; j++)
                    if (user_of[j] == 1) want_rhs -= 9e-11 * child->header.model->data->lin.ub[j];
            EXPECT_NEAR(cut->rhs * cut->scale, want_rhs, 1e-12) << c.what;
            EXPECT_EQ(cut->rank, 3) << c.what;
            EXPECT_LT(cut->valid_node, 0.0) << c.what;
        }
    }
}

// The cuts a search adopted from a sub-model's search (over its columns
// and one more) are copied on the search's own environment, so they
// outlive that search; a nested search made with the inherit flag gets
// them through its reduction log with the parent's own cuts, after which
// the parent keeps none.  Cuts over the extra column and local cuts stay
// behind.  Without the inherit flag the nested search takes none and the
// parent keeps them for the next one.
TEST_F(InheritCutsTest, AdoptedSubmodelCutsFollowTheParentsOwn) {
    ASSERT_NO_FATAL_FAILURE(load(&upper, 10));
    ASSERT_EQ(create_search_over_copy(upper, &work, &parent), 0);
    // The parent's own cut, over the user's columns.
    const Row own = {{0, 1}, {1, 2}, '<', 14};
    const CutOffer own_offer{
        .len = 2, .ind = own.ind.data(), .val = own.val.data(), .sense = own.sense, .rhs = own.rhs};
    ASSERT_EQ(add_cut_with_strengthening(parent, &own_offer, nullptr, &work),
              0);
    CutManager *pm = parent->parts.cut_manager;
    ASSERT_EQ(cut_manager_activate_stored_from(parent->header.env, pm, 0), 0);

    struct Case {
        const char *what;
        Row row;
        bool local;
        std::map<int32_t, double> want;  // by user column; empty: stays behind
        double want_rhs;
    };
    const std::vector<Case> cases = {
        {"row over the fixed column", {{0, 1, 2}, {1, 1, 1}, '<', 9}, false, {{0, 1}, {1, 1}}, 7},
        {"greater-equal row", {{0, 2}, {2, -1}, '>', 1}, false, {{0, 2}}, 3},
        {"row over the extra column", {{0, 3}, {1, 1}, '<', 4}, false, {}, 0},
        {"local cut", {{0, 1}, {3, 1}, '<', 20}, true, {}, 0},
    };
    {
        // The sub-model: the parent's model with one more column, on an
        // environment of its own.
        KSMmodel *sub = KSMcopymodel(upper);
        ASSERT_NE(sub, nullptr);
        ASSERT_EQ(KSMaddvar(sub, 0, nullptr, nullptr, 1, 0, 5, 'I', nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(sub), 0);
        MipSearch *sub_search = nullptr;
        WorkCounter sub_work{};
        ASSERT_EQ(create_search_over_copy(sub, &sub_work, &sub_search), 0);
        for (const Case &c : cases) {
            const Row &r = c.row;
            const CutOffer offer{.len = int32_t(r.ind.size()), .ind = r.ind.data(),
                                 .val = r.val.data(), .sense = r.sense, .rhs = r.rhs, .rank = 3};
            ASSERT_EQ(add_cut_with_strengthening(sub_search, &offer, nullptr, &sub_work),
                      0)
                << c.what;
        }
        CutManager *sm = sub_search->parts.cut_manager;
        ASSERT_EQ(sm->stored.list.count, int32_t(cases.size()));
        ASSERT_EQ(cut_manager_activate_stored_from(sub_search->header.env, sm, 0), 0);
        for (int32_t p = 0; p < sm->stored.list.count; p++)
            if (cases[size_t(p)].local) sm->stored.list.cuts[p]->valid_node = 3;
        ASSERT_EQ(mip_adopt_cuts(parent, &sm->active), 0);
        mip_free_search(sub->env, &sub_search);
        KSMfreemodel(sub);
    }

    ASSERT_NO_FATAL_FAILURE(load(&model));
    WorkCounter pre;
    work_counter_init(&pre, 0);
    int status = 0;
    ASSERT_EQ(presolve_run(model, 0, nullptr, &pre, &status), 0);
    ASSERT_NE(model->presolve_link.log, nullptr) << status;
    const int32_t *map = nullptr;
    int32_t count = 0;
    ASSERT_EQ(reduction_log_inverse_col_map(model->env, model->presolve_link.log, &map, &count),
              0);
    std::map<int32_t, int32_t> user_of;
    for (int32_t j = 0; j < count; j++) user_of[j] = map[j];
    auto user_row = [&](const PoolCut *cut) {
        std::map<int32_t, double> got;
        for (int32_t e = 0; e < cut->len; e++) {
            EXPECT_GE(cut->ind[e], 0);
            EXPECT_LT(cut->ind[e], count);
            got[user_of[cut->ind[e]]] = cut->val[e] * cut->scale;
        }
        return got;
    };
    const CutPool &adopted = parent->restarts.submodel.adopted_cut_manager;
    const int32_t held = adopted.list.count;

    for (int take_cuts : {0, 1}) {
        SCOPED_TRACE(take_cuts);
        MipCreateOptions options;
        options.skip_root_processing = 1;
        MipSearch *child = nullptr;
        ASSERT_EQ(mip_create_search_with(model, parent, take_cuts, 0, &options, &child, &work),
                  0);
        const CutPool &stored = child->parts.cut_manager->stored;
        if (take_cuts == 0) {
            EXPECT_EQ(stored.list.count, 0);
            EXPECT_EQ(adopted.list.count, held);
            continue;
        }
        EXPECT_EQ(adopted.list.count, 0);
        // Every cut of the child is the parent's own or one adopted case
        // that does not stay behind, each exactly once.
        std::vector<int> seen(cases.size() + 1, 0);
        for (int32_t k = 0; k < stored.list.count; k++) {
            const PoolCut *cut = stored.list.cuts[k];
            const std::map<int32_t, double> got = user_row(cut);
            const double rhs = cut->rhs * cut->scale;
            bool matched = false;
            auto same = [&](const std::map<int32_t, double> &want, double want_rhs, char sense) {
                if (got.size() != want.size() || cut->sense != sense) return false;
                if (std::fabs(rhs - want_rhs) > 1e-9) return false;
                for (const auto &[col, v] : want) {
                    auto it = got.find(col);
                    if (it == got.end() || std::fabs(it->second - v) > 1e-9) return false;
                }
                return true;
            };
            if (same({{0, 1}, {1, 2}}, own.rhs, own.sense)) {
                seen[cases.size()]++;
                matched = true;
            }
            for (size_t c = 0; c < cases.size() && !matched; c++) {
                if (cases[c].want.empty()) continue;
                if (same(cases[c].want, cases[c].want_rhs, cases[c].row.sense)) {
                    seen[c]++;
                    matched = true;
                    EXPECT_EQ(cut->rank, 3) << cases[c].what;
                }
            }
            EXPECT_TRUE(matched) << "cut " << k << " is none of the expected rows";
            EXPECT_LT(cut->valid_node, 0.0);
        }
        EXPECT_EQ(seen[cases.size()], 1) << "the parent's own cut";
        for (size_t c = 0; c < cases.size(); c++)
            EXPECT_EQ(seen[c], cases[c].want.empty() ? 0 : 1) << cases[c].what;
    }
}

// Rows of a presolved model are rows of the model it came from only when
// presolve left each column in place and unchanged: a shift, a complement
// or a fixing anywhere, or a column count other than the model's, says
// no.  Without a log the columns are the same.
TEST_F(InheritCutsTest, ColumnsAreInPlaceOnlyWhenPresolveLeftThemAlone) {
    using working_model::LpData;
    LpData lp;
    lp.obj = {1, 1, 1};
    lp.lb = {0, 0, 0};
    lp.ub = {5, 5, 5};
    lp.vtype = {'I', 'I', 'I'};
    lp.sense = {'<'};
    lp.rhs = {10};
    lp.rows = {{{0, 1.0}, {1, 2.0}, {2, 1.0}}};
    enum Change { kNone, kShift, kComplement, kFix };
    struct Case {
        const char *what;
        Change change;
        int32_t columns;  // offset to the model's column count
        int want;
    };
    const Case cases[] = {
        {"nothing changed", kNone, 0, 1},
        {"nothing changed, other column count", kNone, 1, 0},
        {"shifted column", kShift, 0, 0},
        {"complemented column", kComplement, 0, 0},
        {"fixed column", kFix, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KSMmodel *m = working_model::load_original(env, lp);
        ASSERT_NE(m, nullptr);
        PresolveModel *pm = nullptr;
        ASSERT_EQ(working_model::fill_working(m->env, m, lp, 1, &pm), 0);
        int rc = 0;
        if (c.change == kShift) rc = working_model::affine_column(m->env, pm, 1, 2.0, 1.0);
        if (c.change == kComplement) rc = working_model::affine_column(m->env, pm, 1, 5.0, -1.0);
        if (c.change == kFix) rc = working_model::fix_column(m->env, pm, 2, 1.0);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(presolved_model_build(m, pm, nullptr, 0), 0);
        presolve_model_free(m->env, &pm);
        ASSERT_NE(m->presolve_link.log, nullptr);
        int kept = -1;
        EXPECT_EQ(mip_log_keeps_columns(m->env, m->presolve_link.log,
                                        m->data->num_vars + c.columns, &kept),
                  0);
        EXPECT_EQ(kept, c.want);
        KSMfreemodel(m);
    }
    int kept = -1;
    EXPECT_EQ(mip_log_keeps_columns(env, nullptr, 3, &kept), 0);
    EXPECT_EQ(kept, 1);
}

// Through a reduction log the hints reach the presolved columns that
// stand for hinted columns; a removed column's hint goes with it.
TEST_F(InheritCutsTest, HintsCrossThePresolveMap) {
    ASSERT_NO_FATAL_FAILURE(load(&model));
    double hints[] = {3, 1e101, 2};
    int priorities[] = {4, 5, 6};
    ASSERT_EQ(KSMsetdblattrarray(model, "VarHintVal", 0, 3, hints), 0);
    ASSERT_EQ(KSMsetintattrarray(model, "VarHintPri", 0, 3, priorities), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    WorkCounter pre;
    work_counter_init(&pre, 0);
    int status = 0;
    ASSERT_EQ(presolve_run(model, 0, nullptr, &pre, &status), 0);
    ASSERT_NE(model->presolve_link.log, nullptr) << status;
    ASSERT_EQ(model->presolve_link.presolved->data->num_vars, 2);
    const int32_t *map = nullptr;
    int32_t count = 0;
    ASSERT_EQ(reduction_log_inverse_col_map(model->env, model->presolve_link.log, &map, &count),
              0);
    ASSERT_EQ(count, 2);
    MipCreateOptions options;
    options.skip_root_processing = 1;
    ASSERT_EQ(mip_create_search_with(model, nullptr, 0, 0, &options, &parent, &work), 0);
    ASSERT_FALSE(parent->takeovers.hint_values.empty());
    for (int32_t k = 0; k < 2; k++) {
        const int32_t user = map[k];
        EXPECT_EQ(parent->takeovers.hint_values[k], hints[user]) << k;
        EXPECT_EQ(parent->takeovers.hint_priorities[k], hints[user] == 1e101 ? 0 : priorities[user])
            << k;
    }
}

// A parent's conditional objective bounds reach the columns presolve kept
// for them: through a complement (x1 = 5 - x1') the bound turns its sense
// and value, through a shift (x2 = 2 + x2') its value moves; a column
// presolve fixed or substituted takes none along.
TEST_F(InheritCutsTest, ObjectiveBoundsFollowComplementedAndShiftedColumns) {
    using working_model::LpData;
    LpData lp;
    lp.obj = {1, 1, 1, 1, 1};
    lp.lb = {0, 0, 2, 0, 1};
    lp.ub = {5, 5, 5, 10, 1};
    lp.vtype = {'I', 'I', 'I', 'I', 'I'};
    lp.sense = {'<', '='};
    lp.rhs = {20, 0};
    lp.rows = {{{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}, {4, 1.0}},
               {{3, 1.0}, {0, -1.0}, {1, -1.0}}};
    upper = working_model::load_original(env, lp);
    ASSERT_NE(upper, nullptr);
    ASSERT_EQ(create_search_over_copy(upper, &work, &parent), 0);
    ImplicationStore *store = parent->parts.implications->store;
    struct Bound {
        int column;
        char sense;
        double value, bound;
        // On the presolved column that stands for it; sense 0: none.
        char want_sense;
        double want_value;
    };
    const Bound bounds[] = {
        {0, '<', 3, 10, '<', 3},  // kept as it is
        {1, '<', 2, 11, '>', 3},  // complemented: 5 - x1' <= 2
        {2, '>', 4, 12, '>', 2},  // shifted: 2 + x2' >= 4
        {3, '<', 1, 13, 0, 0},    // substituted: x3 = x0 + x1
        {4, '>', 1, 14, 0, 0},    // fixed at 1
    };
    for (const Bound &b : bounds)
        record_branch_objective_bound(store, b.bound, b.column, b.sense, b.value, nullptr);

    model = working_model::load_original(env, lp);
    ASSERT_NE(model, nullptr);
    PresolveModel *pm = nullptr;
    ASSERT_EQ(working_model::fill_working(model->env, model, lp, 1, &pm), 0);
    ASSERT_EQ(working_model::fix_column(model->env, pm, 4, 1.0), 0);
    ASSERT_EQ(working_model::substitute_column(model->env, pm, 3, 1), 0);
    ASSERT_EQ(working_model::affine_column(model->env, pm, 1, 5.0, -1.0), 0);
    ASSERT_EQ(working_model::affine_column(model->env, pm, 2, 2.0, 1.0), 0);
    ASSERT_EQ(presolved_model_build(model, pm, nullptr, 0), 0);
    presolve_model_free(model->env, &pm);
    ASSERT_NE(model->presolve_link.log, nullptr);
    const int32_t *map = nullptr;
    int32_t count = 0;
    ASSERT_EQ(reduction_log_inverse_col_map(model->env, model->presolve_link.log, &map, &count),
              0);
    ASSERT_EQ(count, 3);

    MipCreateOptions options;
    options.skip_root_processing = 1;
    MipSearch *child = nullptr;
    ASSERT_EQ(mip_create_search_with(model, parent, 0, 0, &options, &child, &work), 0);
    const ImplicationStore *got = child->parts.implications->store;
    for (int32_t k = 0; k < count; k++) {
        const Bound *b = nullptr;
        for (const Bound &c : bounds)
            if (c.column == map[k]) b = &c;
        ASSERT_NE(b, nullptr) << k;
        SCOPED_TRACE(b->column);
        ASSERT_NE(b->want_sense, 0);
        EXPECT_EQ(got->cond_bound[k], b->bound);
        EXPECT_EQ(got->cond_sense[k], b->want_sense);
        EXPECT_EQ(got->cond_value[k], b->want_value);
    }
}

// The start point: the model's PStart for a root search whose model has
// quadratic constraints, the parent's for a nested one; a linear model
// keeps none.
TEST_F(MipTakeoversTest, TheStartPointIsKeptOnlyWithQuadraticConstraints) {
    for (bool quadratic : {false, true}) {
        SCOPED_TRACE(quadratic);
        KSMmodel *m = nullptr;
        ASSERT_EQ(load_small_mip(env, "start", 4, 3, &m), 0);
        if (quadratic) {
            int qrow[] = {1}, qcol[] = {1};
            double qval[] = {1.0};
            ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 1, qrow, qcol, qval, '<', 1.0, nullptr),
                      0);
            // A start given with additions pending is not kept.
            ASSERT_EQ(KSMupdatemodel(m), 0);
        }
        double start[] = {1, 0, 1e101, 1};
        ASSERT_EQ(KSMsetdblattrarray(m, "PStart", 0, 4, start), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        // The searches live in the test's environment: the model's goes
        // with the model.
        SearchBuilder root(env);
        root.model(m);
        ASSERT_EQ(mip_inherit_start_point(m, root.get()), 0);
        SearchBuilder nested(env);
        nested.model(m).unlisted_under(root);
        ASSERT_EQ(mip_inherit_start_point(nullptr, nested.get()), 0);
        for (MipSearch *s : {root.get(), nested.get()}) {
            const EnvArray<double> &got = s->takeovers.start_point;
            if (!quadratic) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(std::vector<double>(got.data(), got.data() + 4),
                      std::vector<double>(start, start + 4));
        }
        KSMfreemodel(m);
    }
}

}  // namespace
