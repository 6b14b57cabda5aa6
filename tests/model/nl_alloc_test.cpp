// Allocation failures while nonlinear constraints are added, applied by
// the update and copied: every failing call returns 10001, leaves the
// model as it was and leaks nothing, and the same call succeeds after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "model/fingerprint.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/pending.h"
#include "runtime/errors.h"

namespace {

// x_a * x_b + 1
const int kOp[4] = {NL_OP_PLUS, NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
const int kParent[4] = {-1, 0, 1, 1};

class NlAllocTest : public StartedCountedEnvTest {
protected:
    // Four variables, three named nonlinear constraints and an objective
    // term, all applied.
    void build(KSMmodel **out) {
        ASSERT_EQ(KSMnewmodel(env, out, "nl", 4, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        KSMmodel *m = *out;
        for (int i = 0; i < 3; i++) {
            const double data[4] = {-1, -1, double(i), double(i + 1)};
            const std::string name = "n" + std::to_string(i);
            ASSERT_EQ(KSMaddnlconstr(m, 4, kOp, data, kParent, '<', i, name.c_str()), 0);
        }
        const double obj[4] = {-1, -1, 0, 3};
        ASSERT_EQ(KSMsetnlobj(m, 4, kOp, obj, kParent), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
    }

    // The pending changes of the update sweep: one constraint deleted, two
    // added, new senses, names, tags and IIS values, a new objective.
    void change(KSMmodel *m) {
        const int gone = 1;
        ASSERT_EQ(KSMdelnlconstrs(m, 1, &gone), 0);
        const double data[4] = {-1, -1, 3, 2};
        ASSERT_EQ(KSMaddnlconstr(m, 4, kOp, data, kParent, '>', 7, "added"), 0);
        ASSERT_EQ(KSMaddnlconstr(m, 4, kOp, data, kParent, '=', 8, nullptr), 0);
        ASSERT_EQ(KSMsetcharattrelement(m, "NLCSense", 0, '='), 0);
        ASSERT_EQ(KSMsetstrattrelement(m, "NLCName", 2, "renamed"), 0);
        ASSERT_EQ(KSMsetstrattrelement(m, "NLCTag", 0, "tag"), 0);
        ASSERT_EQ(KSMsetintattrelement(m, "IISNLConstrForce", 2, 1), 0);
        const double obj[4] = {-1, -1, 1, 2};
        ASSERT_EQ(KSMsetnlobj(m, 4, kOp, obj, kParent), 0);
    }

    static uint32_t fingerprint(KSMmodel *m) {
        uint32_t v = 0;
        EXPECT_EQ(model_fingerprint(m, &v), 0);
        return v;
    }

    static std::string names(KSMmodel *m) {
        int count = 0;
        EXPECT_EQ(KSMgetintattr(m, "NumNLConstrs", &count), 0);
        std::string all;
        for (int i = 0; i < count; i++) {
            char *name = nullptr;
            EXPECT_EQ(KSMgetstrattrelement(m, "NLCName", i, &name), 0);
            all += std::string(name != nullptr ? name : "-") + ";";
        }
        return all;
    }

    // Runs `call` with the k-th allocation failing, for k = 0, 1, ... until
    // a run needs no more than k allocations; `check` sees each failed run.
    template <typename Setup, typename Call, typename Check>
    void sweep(Setup setup, Call call, Check check) {
        bool completed = false;
        int failed = 0;
        for (int k = 0; k < 10000 && !completed; k++) {
            SCOPED_TRACE(k);
            const int before = live_blocks();
            KSMmodel *m = nullptr;
            ASSERT_NO_FATAL_FAILURE(setup(&m));
            blocks.fail_once = true;
            blocks.fail_after = k;
            const int rc = call(m);
            completed = blocks.fail_after >= 0;
            blocks.fail_after = -1;
            blocks.fail_once = false;
            if (!completed) {
                ASSERT_EQ(rc, ERR_OUT_OF_MEMORY);
                ASSERT_NO_FATAL_FAILURE(check(m));
                failed++;
            } else {
                ASSERT_EQ(rc, 0);
            }
            KSMfreemodel(m);
            EXPECT_EQ(live_blocks(), before);
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(failed, 0);
    }
};

TEST_F(NlAllocTest, AddingFailsWithNothingPending) {
    uint32_t print = 0;
    std::string before;
    auto setup = [&](KSMmodel **m) {
        build(m);
        print = fingerprint(*m);
        before = names(*m);
    };
    const double data[4] = {-1, -1, 0, 2};
    auto call = [&](KSMmodel *m) {
        return KSMaddnlconstr(m, 4, kOp, data, kParent, '<', 1, "late");
    };
    sweep(setup, call, [&](KSMmodel *m) {
        EXPECT_TRUE(m->pending == nullptr || m->pending->nl == nullptr);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        EXPECT_EQ(fingerprint(m), print);
        EXPECT_EQ(names(m), before);
    });
}

TEST_F(NlAllocTest, UpdateFailsWithTheModelAsItWas) {
    uint32_t print = 0;
    std::string before;
    auto setup = [&](KSMmodel **m) {
        build(m);
        print = fingerprint(*m);
        before = names(*m);
        change(*m);
    };
    uint32_t after = 0;
    {
        KSMmodel *m = nullptr;
        setup(&m);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        after = fingerprint(m);
        EXPECT_EQ(names(m), "n0;renamed;added;NLC4;");
        KSMfreemodel(m);
    }
    sweep(setup, [](KSMmodel *m) { return KSMupdatemodel(m); },
          [&](KSMmodel *m) {
              EXPECT_EQ(fingerprint(m), print);
              EXPECT_EQ(names(m), before);
              ASSERT_NO_FATAL_FAILURE(change(m));
              ASSERT_EQ(KSMupdatemodel(m), 0);
              EXPECT_EQ(fingerprint(m), after);
          });
}

TEST_F(NlAllocTest, CopyFailsWithoutACopy) {
    uint32_t print = 0;
    auto setup = [&](KSMmodel **m) {
        build(m);
        ASSERT_EQ(KSMsetstrattrelement(*m, "NLCTag", 1, "tagged"), 0);
        ASSERT_EQ(KSMupdatemodel(*m), 0);
        print = fingerprint(*m);
    };
    KSMmodel *copy = nullptr;
    sweep(setup,
          [&](KSMmodel *m) {
              copy = KSMcopymodel(m);
              const int rc = copy != nullptr ? 0 : ERR_OUT_OF_MEMORY;
              if (copy != nullptr) {
                  EXPECT_EQ(fingerprint(copy), print);
                  EXPECT_EQ(names(copy), names(m));
                  KSMfreemodel(copy);
              }
              return rc;
          },
          [&](KSMmodel *m) { EXPECT_EQ(fingerprint(m), print); });
}

}  // namespace
