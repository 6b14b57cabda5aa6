// Names of general and nonlinear constraints, which live in name arenas of
// their stores and pending records: they read back right through renames,
// additions, deletions and copies, the memory they take stays bounded
// however often they are replaced, and a failed allocation in a setter, an
// update or a copy leaves the model's names as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/pending.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

constexpr int kVars = 8;

// One kind of constraint: its name attribute, its count attribute, the
// default-name prefix and its adder and deleter.
struct Kind {
    const char *label;
    const char *name_attr;
    const char *count_attr;
    const char *prefix;
    int (*add)(KSMmodel *m, int i, const char *name);
    int (*del)(KSMmodel *m, int count, const int *ind);
};

int add_general(KSMmodel *m, int i, const char *name) {
    const int operands[2] = {(i + 1) % kVars, (i + 2) % kVars};
    return KSMaddgenconstrMax(m, name, i % kVars, 2, operands, 0.0);
}

int add_nonlinear(KSMmodel *m, int i, const char *name) {
    const int opcode[2] = {NL_OP_SIN, NL_OP_VARIABLE}, parent[2] = {-1, 0};
    const double data[2] = {-1, double(i % kVars)};
    return KSMaddnlconstr(m, 2, opcode, data, parent, '<', 1.0, name);
}

void PrintTo(const Kind &kind, std::ostream *out) { *out << kind.label; }

const Kind kKinds[] = {
    {"general", "GenConstrName", "NumGenConstrs", "GC", add_general, KSMdelgenconstrs},
    {"nonlinear", "NLCName", "NumNLConstrs", "NLC", add_nonlinear, KSMdelnlconstrs},
};

class ConstrNameArenaTest : public StartedCountedEnvTest,
                            public ::testing::WithParamInterface<Kind> {
protected:
    const Kind &kind() const { return GetParam(); }

    // kVars columns and `count` constraints named c0, c1, ..., applied.
    void build(KSMmodel **out, int count) {
        ASSERT_EQ(KSMnewmodel(env, out, "names", kVars, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
                  0);
        for (int i = 0; i < count; i++)
            ASSERT_EQ(kind().add(*out, i, ("c" + std::to_string(i)).c_str()), 0);
        ASSERT_EQ(KSMupdatemodel(*out), 0);
    }

    std::vector<std::string> names(KSMmodel *m) {
        int count = -1;
        EXPECT_EQ(KSMgetintattr(m, kind().count_attr, &count), 0);
        std::vector<char *> out(size_t(count > 0 ? count : 1), nullptr);
        if (count > 0) {
            EXPECT_EQ(KSMgetstrattrarray(m, kind().name_attr, 0, count, out.data()), 0);
        }
        std::vector<std::string> result;
        for (int i = 0; i < count; i++) result.push_back(out[i] != nullptr ? out[i] : "(null)");
        return result;
    }

    int rename(KSMmodel *m, const std::vector<std::string> &given) {
        std::vector<char *> values;
        for (const std::string &s : given) values.push_back(const_cast<char *>(s.c_str()));
        return KSMsetstrattrarray(m, kind().name_attr, 0, int(values.size()), values.data());
    }

    // The bytes in use as the memory limit sees them from this thread: the
    // shared count and this thread's difference not yet added to it.
    static double mem_used(KSMmodel *m) {
        const Env *master = m->env->shared.master;
        return double(master->owner.mem_in_use + master->owner.main_worker.pending_mem);
    }

    // Runs `call` with the k-th allocation failing, for k = 0, 1, ... until
    // a run needs no more than k allocations.  A run whose failure the
    // library absorbed (it returns 0) must end as a run without failure;
    // `failed` sees every run that returned 10001.
    template <typename Setup, typename Call, typename Succeeded, typename Failed>
    void sweep(Setup setup, Call call, Succeeded succeeded, Failed failed) {
        bool completed = false;
        int failures = 0;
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
            if (rc == 0) {
                ASSERT_NO_FATAL_FAILURE(succeeded(m));
            } else {
                ASSERT_EQ(rc, ERR_OUT_OF_MEMORY);
                ASSERT_FALSE(completed);
                ASSERT_NO_FATAL_FAILURE(failed(m));
                failures++;
            }
            KSMfreemodel(m);
            EXPECT_EQ(live_blocks(), before);
        }
        EXPECT_TRUE(completed);
        EXPECT_GT(failures, 0);
    }
};

// Rounds of renames (a different subset each round, null and empty names
// giving the default name), additions with and without a name and
// deletions, each round checked against the expected names, also on a copy
// of the model.  A name handed out before a setter call still reads the
// same until the update.
TEST_P(ConstrNameArenaTest, NamesFollowRenamesAdditionsDeletionsAndCopies) {
    KSMmodel *m = nullptr;
    ASSERT_NO_FATAL_FAILURE(build(&m, 12));
    std::vector<std::string> expected;
    for (int i = 0; i < 12; i++) expected.push_back("c" + std::to_string(i));
    ASSERT_EQ(names(m), expected);

    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(round);
        const int count = int(expected.size());
        char *first = nullptr;
        ASSERT_EQ(KSMgetstrattrelement(m, kind().name_attr, 0, &first), 0);
        const std::string first_text = first;

        std::vector<std::string> given;
        std::vector<int> list;
        std::vector<std::string> next = expected;
        for (int i = 0; i < count; i++) {
            if ((i + round) % 3 == 0) continue;
            list.push_back(i);
            std::string name = "r" + std::to_string(round) + "_" + std::string(size_t(i % 7), 'x') +
                               std::to_string(i);
            if ((i + round) % 5 == 0) name.clear();
            given.push_back(name);
            next[size_t(i)] = name.empty() ? kind().prefix + std::to_string(i) : name;
        }
        std::vector<char *> values;
        for (size_t k = 0; k < given.size(); k++)
            values.push_back(given[k].empty() && k % 2 == 0 ? nullptr
                                                            : const_cast<char *>(given[k].c_str()));
        ASSERT_EQ(KSMsetstrattrlist(m, kind().name_attr, int(list.size()), list.data(),
                                    values.data()),
                  0);
        EXPECT_STREQ(first, first_text.c_str());
        EXPECT_EQ(names(m), expected);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        expected = next;
        ASSERT_EQ(names(m), expected);

        const std::string added = "a" + std::to_string(round);
        ASSERT_EQ(kind().add(m, round, added.c_str()), 0);
        ASSERT_EQ(kind().add(m, round + 1, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        expected.push_back(added);
        expected.push_back(kind().prefix + std::to_string(expected.size()));
        ASSERT_EQ(names(m), expected);

        const int gone = (round * 7) % int(expected.size());
        ASSERT_EQ(kind().del(m, 1, &gone), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        expected.erase(expected.begin() + gone);
        ASSERT_EQ(names(m), expected);

        KSMmodel *copy = KSMcopymodel(m);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(names(copy), expected);
        KSMfreemodel(copy);
    }
    KSMfreemodel(m);
}

// Replacing every name again and again keeps the memory the names take
// within a few times their live size: the names replaced are given back.
TEST_P(ConstrNameArenaTest, RepeatedRenamesKeepMemoryBounded) {
    constexpr int kCount = 200;
    KSMmodel *m = nullptr;
    ASSERT_NO_FATAL_FAILURE(build(&m, kCount));
    double bytes_per_round = 0;
    double after_first = 0;
    for (int round = 0; round < 100; round++) {
        std::vector<std::string> given;
        for (int i = 0; i < kCount; i++)
            given.push_back("round" + std::to_string(round) + "_constraint_" + std::to_string(i));
        if (round == 0)
            for (const std::string &s : given) bytes_per_round += double(s.size() + 1);
        ASSERT_EQ(rename(m, given), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        ASSERT_EQ(names(m), given);
        if (round == 0) after_first = mem_used(m);
    }
    EXPECT_LT(mem_used(m) - after_first, 8 * bytes_per_round);
    KSMfreemodel(m);
}

// A setter call that runs out of memory returns 10001 with nothing
// pending and the names as they were; the same call then succeeds.
TEST_P(ConstrNameArenaTest, FailedRenameLeavesTheNames) {
    std::vector<std::string> before;
    auto setup = [&](KSMmodel **m) {
        build(m, 5);
        before = names(*m);
    };
    const std::vector<std::string> given = {"p", "", "quite_a_long_name_for_one", "s", "t"};
    std::vector<std::string> after = given;
    after[1] = kind().prefix + std::string("1");
    sweep(
        setup, [&](KSMmodel *m) { return rename(m, given); },
        [&](KSMmodel *m) {
            ASSERT_EQ(KSMupdatemodel(m), 0);
            EXPECT_EQ(names(m), after);
        },
        [&](KSMmodel *m) {
            EXPECT_TRUE(m->pending == nullptr ||
                        (m->pending->gen_constrs == nullptr && m->pending->nl == nullptr));
            ASSERT_EQ(KSMupdatemodel(m), 0);
            EXPECT_EQ(names(m), before);
            ASSERT_EQ(rename(m, given), 0);
            ASSERT_EQ(KSMupdatemodel(m), 0);
            EXPECT_EQ(names(m), after);
        });
}

// Updates that run out of memory leave the names as they were: one whose
// only changes are names (with enough names replaced before that the
// update compacts them), and one that also adds and deletes constraints.
TEST_P(ConstrNameArenaTest, FailedUpdateLeavesTheNames) {
    const std::vector<std::string> renamed = {"n0", "n1", "n2", "n3", "n4", "n5"};
    struct Case {
        const char *what;
        bool structural;
    };
    for (const Case c : {Case{"names only", false}, Case{"with additions and deletions", true}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> before;
        auto pend = [&](KSMmodel *m) {
            ASSERT_EQ(rename(m, renamed), 0);
            if (!c.structural) return;
            const int gone = 2;
            ASSERT_EQ(kind().del(m, 1, &gone), 0);
            ASSERT_EQ(kind().add(m, 1, "late"), 0);
            ASSERT_EQ(kind().add(m, 2, nullptr), 0);
        };
        auto setup = [&](KSMmodel **m) {
            build(m, 6);
            std::vector<std::string> first;
            for (int i = 0; i < 6; i++) first.push_back("first_name_" + std::to_string(i));
            ASSERT_EQ(rename(*m, first), 0);
            ASSERT_EQ(KSMupdatemodel(*m), 0);
            before = names(*m);
            pend(*m);
        };
        std::vector<std::string> after = renamed;
        if (c.structural) {
            after.erase(after.begin() + 2);
            after.push_back("late");
            after.push_back(kind().prefix + std::string("7"));
        }
        sweep(
            setup, [](KSMmodel *m) { return KSMupdatemodel(m); },
            [&](KSMmodel *m) { EXPECT_EQ(names(m), after); },
            [&](KSMmodel *m) {
                EXPECT_EQ(names(m), before);
                ASSERT_NO_FATAL_FAILURE(pend(m));
                ASSERT_EQ(KSMupdatemodel(m), 0);
                EXPECT_EQ(names(m), after);
            });
    }
}

// A copy that runs out of memory is no copy; the original keeps its names.
TEST_P(ConstrNameArenaTest, FailedCopyLeavesTheOriginal) {
    std::vector<std::string> before;
    auto setup = [&](KSMmodel **m) {
        build(m, 4);
        ASSERT_EQ(kind().add(*m, 4, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(*m), 0);
        before = names(*m);
    };
    sweep(
        setup,
        [&](KSMmodel *m) -> int {
            KSMmodel *copy = KSMcopymodel(m);
            if (copy == nullptr) return ERR_OUT_OF_MEMORY;
            EXPECT_EQ(names(copy), before);
            KSMfreemodel(copy);
            return 0;
        },
        [&](KSMmodel *m) { EXPECT_EQ(names(m), before); },
        [&](KSMmodel *m) { EXPECT_EQ(names(m), before); });
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConstrNameArenaTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                             return std::string(info.param.label);
                         });

}  // namespace
