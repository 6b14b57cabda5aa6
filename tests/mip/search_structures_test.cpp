// What a search holds once it is made: the two clique tables, the row
// table filled from the model's rows; the implication store around the
// search domain, holding the implications of the rows over the global
// bounds; and the gate that admits no implication without a root point.
#include <gtest/gtest.h>

#include <string>

#include "mip/cutpool/clique_table.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/implications.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// Binaries y0, y1, y2 (columns 0 to 2) and a continuous x in [0, 10]
// (column 3): y0 + y1 + y2 <= 1 and x - 10 y0 <= 0.
class SearchStructures : public QuietEnvTest {
  protected:
    void make(int no_implied) {
        double obj[4] = {-1.0, -1.0, -1.0, -1.0};
        double lb[4] = {0.0, 0.0, 0.0, 0.0};
        double ub[4] = {1.0, 1.0, 1.0, 10.0};
        char types[4] = {'B', 'B', 'B', 'C'};
        ASSERT_EQ(KSMnewmodel(env, &model, "parts", 4, obj, lb, ub, types, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_NOIMPLIED", no_implied), 0);
        int clique[3] = {0, 1, 2};
        double ones[3] = {1.0, 1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 3, clique, ones, '<', 1.0, nullptr), 0);
        int bound[2] = {3, 0};
        double coefs[2] = {1.0, -10.0};
        ASSERT_EQ(KSMaddconstr(model, 2, bound, coefs, '<', 0.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
    }
    void TearDown() override {
        if (search != nullptr) mip_free_search(model->env, &search);
        QuietEnvTest::TearDown();
    }

    // The number of stored implications "binary at value forces column
    // below or above bound".
    int count_implications(int32_t binary, int value, int32_t column, char sense,
                           double bound) const {
        const ImplicationStore *store = search->parts.implications->store;
        int found = 0;
        for (int32_t i = 0; i < store->count; i++) {
            const ImplicationEntry &e = store->entries[i];
            if (e.binary == binary && e.complemented == value && e.column == column &&
                e.sense == sense && e.bound == bound)
                found++;
        }
        return found;
    }

    WorkCounter work;
    MipSearch *search = nullptr;
};

TEST_F(SearchStructures, TheRowTableHoldsTheCliquesOfTheRows) {
    ASSERT_NO_FATAL_FAILURE(make(0));
    CliqueTable *found_later = search->parts.cliques[0];
    CliqueTable *rows = search->parts.cliques[1];
    ASSERT_NE(found_later, nullptr);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(found_later->count, 0);
    for (const auto &pair : {std::pair<int32_t, int32_t>{0, 1}, {0, 2}, {1, 2}})
        EXPECT_GE(clique_table_common_clique(rows, pair.first, pair.second, nullptr), 0);
    // x = 1 of two binaries conflict; x = 0 of them does not.
    EXPECT_EQ(clique_table_common_clique(rows, ~0, ~1, nullptr), -1);
}

TEST_F(SearchStructures, TheStoreHoldsTheRowImplicationsAroundTheSearchDomain) {
    ASSERT_NO_FATAL_FAILURE(make(0));
    const ImplicationTable *table = search->parts.implications;
    ASSERT_NE(table->store, nullptr);
    EXPECT_EQ(table->domain, table->store->domain);
    EXPECT_EQ(table->store->domain, search->parts.implications->domain);
    // y0 = 0 forces x <= 0.
    EXPECT_EQ(count_implications(0, 0, 3, '<', 0.0), 1);
    // The global bounds start at the search domain's.
    for (int32_t p = 0; p < 6; p++) {
        EXPECT_EQ(table->store->global_lower[p], mip_domain_lb(search)[p]) << p;
        EXPECT_EQ(table->store->global_upper[p], mip_domain_ub(search)[p]) << p;
    }
}

TEST_F(SearchStructures, WithoutARootPointNoImplicationIsAdmittedUnderTheGate) {
    ASSERT_NO_FATAL_FAILURE(make(1));
    EXPECT_EQ(search->parts.implications->store->count, 0);
}

// add_implication names the binary's value; the store keeps the literal
// that is 0 when the trigger holds.
TEST_F(SearchStructures, AddedImplicationsKeepTheTriggerValue) {
    ASSERT_NO_FATAL_FAILURE(make(0));
    ASSERT_EQ(add_implication(search, 1, 1, 3, '<', 2.0), 0);
    ASSERT_EQ(add_implication(search, 2, 0, 3, '>', 5.0), 0);
    EXPECT_EQ(count_implications(1, 1, 3, '<', 2.0), 1);
    EXPECT_EQ(count_implications(2, 0, 3, '>', 5.0), 1);
    // Positions out of range and values other than 0 and 1 add nothing.
    const int32_t before = search->parts.implications->store->count;
    EXPECT_EQ(add_implication(search, 7, 0, 3, '<', 1.0), 0);
    EXPECT_EQ(add_implication(search, 1, 0, -1, '<', 1.0), 0);
    EXPECT_EQ(add_implication(search, 1, 2, 3, '<', 1.0), 0);
    EXPECT_EQ(search->parts.implications->store->count, before);
}

// x = y0 + y1 with x continuous in [0, 2.5]: x is integral once the
// binaries are.  With the detection on it becomes integer and its bound is
// rounded in the global bounds and the search domain; with it off it stays.
class SearchWorkingTypes : public QuietEnvTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(QuietEnvTest::SetUp());
        // The bounds the type passes round are the model's: the search domain
        // keeps them instead of propagating its rows at creation.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
};

TEST_F(SearchWorkingTypes, ImpliedIntegersFollowTheParameter) {
    struct Case {
        int implied_int;
        char type;
        double upper;
    };
    for (const Case &c : {Case{1, 'I', 2.0}, Case{0, 'C', 2.5}}) {
        SCOPED_TRACE(c.implied_int);
        double obj[3] = {-1.0, -1.0, 0.0};
        double lb[3] = {0.0, 0.0, 0.0};
        double ub[3] = {1.0, 1.0, 2.5};
        char types[3] = {'B', 'B', 'C'};
        KSMmodel *m = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &m, "implied", 3, obj, lb, ub, types, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "KEST_PAR_IMPLIEDINT", c.implied_int), 0);
        int ind[3] = {2, 0, 1};
        double val[3] = {1.0, -1.0, -1.0};
        ASSERT_EQ(KSMaddconstr(m, 3, ind, val, '=', 0.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
        EXPECT_EQ(search->copies.var_types[2], c.type);
        EXPECT_EQ(search->parts.implications->store->global_upper[2], c.upper);
        EXPECT_EQ(mip_domain_ub(search)[2], c.upper);
        mip_free_search(m->env, &search);
        KSMfreemodel(m);
    }
}

// The type copies beside the working types, made at creation under their
// parameters.  Continuous x0, x1 in [0, 3] and x2 in [0, 3 - 1e-12] on
// the path x0 + x1 = 2, -x1 + x2 <= 1 (objective -x2): a network the
// implied-integer pass leaves continuous.  Integers y0, y1, y2 in [0, 4]
// with y0 + y1 + y2 = 4: y2 is integral once y0 and y1 are.  Integers z,
// w in [0, 5] with z + 2w <= 6 and objective z: z, the single entry of an
// inequality with integral ratios, may be continuous.
class SearchTypeCopies : public QuietEnvTest {};

TEST_F(SearchTypeCopies, EachPassMakesItsArrayUnderItsParameters) {
    struct Case {
        const char *name;
        int implied_int, net_implied, dual_impl_branch, dual_reductions;
        const char *network;   // column types; empty: no array
        const char *equation;  // columns, then slacks
        const char *slack;     // column types; empty: no array
        double x2_upper;       // in the global bounds and the search domain
    };
    const double near3 = 3.0 - 1e-12;
    const Case cases[] = {
        {"defaults", 1, 1, 1, 1, "IIIIIIII", "CCCIICIICCCC", "CCCIIICI", 3.0},
        {"no network pass", 1, 0, 1, 1, "", "CCCIICIICCCC", "CCCIIICI", near3},
        {"no dual reductions", 1, 1, 1, 0, "IIIIIIII", "CCCIICIICCCC", "", 3.0},
        {"no slack relaxation", 1, 1, 0, 1, "IIIIIIII", "CCCIICIICCCC", "", 3.0},
        // Without implied integers the equation's slack stays continuous,
        // so no column of it is relaxed, and the network pass does not run.
        {"no implied integers", 0, 1, 1, 1, "", "CCCIIIIICCCC", "CCCIIICI", near3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double obj[8] = {0, 0, -1, 0, 0, 0, 1, 0};
        double lb[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        double ub[8] = {3, 3, near3, 4, 4, 4, 5, 5};
        char types[8] = {'C', 'C', 'C', 'I', 'I', 'I', 'I', 'I'};
        KSMmodel *m = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &m, "copies", 8, obj, lb, ub, types, nullptr), 0);
        KSMenv *menv = KSMgetenv(m);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_IMPLIEDINT", c.implied_int), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_NETIMPLIED", c.net_implied), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_DUALIMPLBRANCH", c.dual_impl_branch), 0);
        ASSERT_EQ(KSMsetintparam(menv, "DualReductions", c.dual_reductions), 0);
        const int path0[2] = {0, 1}, path1[2] = {1, 2}, sum[3] = {3, 4, 5}, single[2] = {6, 7};
        const double ones[3] = {1, 1, 1}, arc[2] = {-1, 1}, knap[2] = {1, 2};
        ASSERT_EQ(KSMaddconstr(m, 2, path0, ones, '=', 2.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(m, 2, path1, arc, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(m, 3, sum, ones, '=', 4.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(m, 2, single, knap, '<', 6.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(m, &work, &search), 0);
        const MipModelCopies &copies = search->copies;
        const std::string network = c.network;
        if (network.empty()) {
            EXPECT_TRUE(copies.network_implied_types.empty());
        } else {
            ASSERT_FALSE(copies.network_implied_types.empty());
            EXPECT_EQ(std::string(copies.network_implied_types.data(), 8), network);
        }
        // The network copy never changes the working types.
        EXPECT_EQ(std::string(copies.var_types.data(), 3), "CCC");
        ASSERT_FALSE(copies.equation_relaxed_types.empty());
        EXPECT_EQ(std::string(copies.equation_relaxed_types.data(), 12), c.equation);
        const std::string slack = c.slack;
        if (slack.empty()) {
            EXPECT_TRUE(copies.slack_relaxed_types.empty());
        } else {
            ASSERT_FALSE(copies.slack_relaxed_types.empty());
            EXPECT_EQ(std::string(copies.slack_relaxed_types.data(), 8), slack);
        }
        EXPECT_EQ(search->parts.implications->store->global_upper[2], c.x2_upper);
        EXPECT_EQ(mip_domain_ub(search)[2], c.x2_upper);
        mip_free_search(m->env, &search);
        KSMfreemodel(m);
    }
}

}  // namespace
