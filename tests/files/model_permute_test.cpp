// The random permutation of a model after reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "files/model_permute.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// Checks, for a single element, small counts and 100, that order and inverse undo each other. With
// order {2, 0, 1} the inverse must be {1, 2, 0}, since order[0] is 2 and so inverse[2] is 0.
TEST(PermutationShuffle, GivesPermutationAndItsInverse) {
    for (int32_t count : {1, 2, 7, 100}) {
        // The -1 fill matches no k, so a slot of inverse that the shuffle leaves unwritten fails
        // the check below.
        std::vector<int32_t> order(count), inverse(count, -1);
        for (int32_t k = 0; k < count; k++) order[k] = k;
        uint64_t state = 12345;
        permutation_shuffle(count, order.data(), inverse.data(), &state);
        std::vector<int32_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (int32_t k = 0; k < count; k++) {
            // Sorted values equal to 0..count-1 prove that each index occurs exactly once.
            EXPECT_EQ(sorted[k], k);
            EXPECT_EQ(inverse[order[k]], k) << count;
        }
        // The same seed gives the same order.
        std::vector<int32_t> again(count), again_inverse(count);
        for (int32_t k = 0; k < count; k++) again[k] = k;
        // The state is passed by address and the call may change it, so it is set back before the
        // second run.
        state = 12345;
        permutation_shuffle(count, again.data(), again_inverse.data(), &state);
        EXPECT_EQ(again, order);
    }
}

// Fixture with a small named model of 8 columns and 5 rows. Tests take snapshot() and var_order()
// before and after the permutation: the first must stay equal, the second tells whether the
// columns moved.
class ModelPermuteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure inside a helper only returns from that helper; the macro makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env_));
        // Column j has entries in rows j % 5 and (j + 2) % 5 with
        // coefficients j + 1 and -(j + 1).
        const int n = 8, m = 5;
        std::vector<int> vbeg(n), vlen(n, 2), vind;
        std::vector<double> vval, obj(n), lb(n), ub(n), rhs(m);
        std::vector<char> sense(m), vtype(n);
        for (int j = 0; j < n; j++) {
            vbeg[j] = 2 * j;
            // The two rows always differ, as 2 is not a multiple of 5. Columns 3 and 4 list the
            // larger row first (3, 0 and 4, 1), so the input is not sorted throughout.
            vind.push_back(j % 5);
            vind.push_back((j + 2) % 5);
            vval.push_back(j + 1);
            vval.push_back(-(j + 1));
            obj[j] = 10 + j;
            // The two moduli give every mix of bounds: column 0 is free, 3 lacks only a lower
            // bound, 4 lacks only an upper bound, and 1 is [-1, 1].
            lb[j] = j % 3 == 0 ? -1e30 : -j;
            ub[j] = j % 4 == 0 ? 1e30 : j;
            vtype[j] = j % 2 == 0 ? 'C' : 'I';
            names_.push_back("v" + std::to_string(j));
        }
        for (int i = 0; i < m; i++) {
            rhs[i] = 100 + i;
            sense[i] = "<>=<>"[i];
            rnames_.push_back("r" + std::to_string(i));
        }
        std::vector<const char *> vn, cn;
        // Pointers are taken only once names_ and rnames_ are complete, because a later push_back
        // could move the strings and leave them dangling.
        for (auto &s : names_) vn.push_back(s.c_str());
        for (auto &s : rnames_) cn.push_back(s.c_str());
        ASSERT_EQ(KSMloadmodel(env_, &model_, "perm", n, m, 1, 0.0, obj.data(), sense.data(),
                               rhs.data(), vbeg.data(), vlen.data(), vind.data(), vval.data(),
                               lb.data(), ub.data(), vtype.data(), const_cast<char **>(vn.data()),
                               const_cast<char **>(cn.data())),
                  0);
        ASSERT_EQ(KSMupdatemodel(model_), 0);
    }
    // Googletest runs this even when SetUp stopped early, so either pointer may still be null. The
    // model goes before its environment.
    void TearDown() override {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
    }

    // Everything about the model, keyed by names, in user form.
    std::map<std::string, std::string> snapshot() {
        std::map<std::string, std::string> facts;
        int n = 0, m = 0;
        KSMgetintattr(model_, "NumVars", &n);
        KSMgetintattr(model_, "NumConstrs", &m);
        for (int j = 0; j < n; j++) {
            char *name = nullptr;
            double lb, ub, obj;
            char vtype;
            KSMgetstrattrelement(model_, "VarName", j, &name);
            KSMgetdblattrelement(model_, "LB", j, &lb);
            KSMgetdblattrelement(model_, "UB", j, &ub);
            KSMgetdblattrelement(model_, "Obj", j, &obj);
            KSMgetcharattrelement(model_, "VType", j, &vtype);
            facts[name] = std::to_string(lb) + " " + std::to_string(ub) + " " +
                          std::to_string(obj) + " " + vtype;
            int index = -1;
            KSMgetvarbyname(model_, name, &index);
            // Lookup by name must agree with the current position, which catches a name index left
            // behind by the reordering.
            EXPECT_EQ(index, j) << name;
        }
        for (int i = 0; i < m; i++) {
            char *name = nullptr;
            double rhs;
            char sense;
            KSMgetstrattrelement(model_, "ConstrName", i, &name);
            KSMgetdblattrelement(model_, "RHS", i, &rhs);
            KSMgetcharattrelement(model_, "Sense", i, &sense);
            std::string row = std::to_string(rhs) + " " + sense;
            std::map<std::string, double> entries;  // by variable name, whatever the order
            for (int j = 0; j < n; j++) {
                double coef = 0.0;
                KSMgetcoeff(model_, i, j, &coef);
                char *vname = nullptr;
                KSMgetstrattrelement(model_, "VarName", j, &vname);
                if (coef != 0.0) entries[vname] = coef;
            }
            // The map yields names in sorted order, so column order does not affect the text. Row
            // r0 becomes "100.000000 < v0:1.000000 v3:-4.000000 v5:6.000000".
            for (const auto &[vname, coef] : entries) row += " " + vname + ":" + std::to_string(coef);
            facts[name] = row;
        }
        return facts;
    }

    // Reads the stored names directly, in internal column order, which snapshot() deliberately
    // hides.
    std::vector<std::string> var_order() {
        std::vector<std::string> order;
        for (int j = 0; j < model_->data->num_vars; j++)
            order.push_back(model_->data->names.var_name[j]);
        return order;
    }

    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
    std::vector<std::string> names_, rnames_;
};

TEST_F(ModelPermuteTest, PermutedModelIsTheSameModel) {
    std::map<std::string, std::string> before = snapshot();
    std::vector<std::string> order_before = var_order();
    model_->env->pv.KEST_PAR_PERMUTATIONSEED = 7;
    ASSERT_EQ(model_permute_after_read(model_), 0);
    // Without this the test would pass if nothing moved. It relies on seed 7 not yielding the
    // identity, one of the 8! = 40320 possible orders.
    EXPECT_NE(var_order(), order_before);
    EXPECT_EQ(snapshot(), before);
    ModelData *d = model_->data;
    for (int j = 0; j < d->num_vars; j++) {
        // Starts at the second entry and compares it with the one before; strict order also rules
        // out a duplicate row in a column.
        for (int64_t e = d->matrix.col_beg[j] + 1; e < d->matrix.col_beg[j] + d->matrix.col_len[j];
             e++) {
            EXPECT_LT(d->matrix.row_ind[e - 1], d->matrix.row_ind[e]);
        }
        // Recomputed from the bounds now at position j, so flags that did not travel with their
        // column show up as a mismatch.
        uint8_t flags = static_cast<uint8_t>((d->lin.lb[j] <= -1e30 ? INF_FLAG_LOWER : 0) |
                                             (d->lin.ub[j] >= 1e30 ? INF_FLAG_UPPER : 0));
        EXPECT_EQ(d->lin.inf_flags[j], flags);
    }
}

// Covers two cases where the call must return 0 and keep the order: the seed left as the fixture
// has it, then a seed set on a model with a quadratic term.
TEST_F(ModelPermuteTest, NoSeedOrQuadraticObjectiveLeavesModel) {
    std::vector<std::string> order_before = var_order();
    ASSERT_EQ(model_permute_after_read(model_), 0);
    EXPECT_EQ(var_order(), order_before);

    int q = 0;
    double qv = 1.0;
    ASSERT_EQ(KSMaddqpterms(model_, 1, &q, &q, &qv), 0);
    // The term is applied before the permutation call, so that the call sees a quadratic
    // objective.
    ASSERT_EQ(KSMupdatemodel(model_), 0);
    // Same seed that reorders the linear model in the test above, so an unchanged order here is
    // due to the quadratic term.
    model_->env->pv.KEST_PAR_PERMUTATIONSEED = 7;
    ASSERT_EQ(model_permute_after_read(model_), 0);
    EXPECT_EQ(var_order(), order_before);
}

}  // namespace
