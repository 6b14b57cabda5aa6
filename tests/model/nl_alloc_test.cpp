// Allocation failures while nonlinear constraints and nonlinear function
// constraints are added, applied by the update and copied: every failing
// call returns 10001, leaves the model as it was and leaks nothing, and the
// same call succeeds after.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "model/fingerprint.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/pending.h"
#include "runtime/errors.h"

namespace {

// x_a * x_b + 1
const int kOp[4] = {NL_OP_PLUS, NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
// Entry k is the index of node k's parent, and -1 marks the root: the multiplication hangs under
// the plus and both variables under the multiplication. In the matching data arrays entries 2 and
// 3 are the column indices, so {-1, -1, 0, 3} refers to columns 0 and 3.
const int kParent[4] = {-1, 0, 1, 1};

// Each test hands sweep a setup that builds a fresh model, the one call under test and a check for
// the failed runs. Setup also takes snapshots, a fingerprint or a string from names or nlfuncs,
// and the check compares the model with them after the failure. Every model lives in the fixture's
// env, whose counted blocks provide both the injected failure and the leak count.
class NlAllocTest : public StartedCountedEnvTest {
protected:
    // Four variables, three named nonlinear constraints and an objective
    // term, all applied.
    void build(KSMmodel **out) {
        ASSERT_EQ(KSMnewmodel(env, out, "nl", 4, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        KSMmodel *m = *out;
        for (int i = 0; i < 3; i++) {
            // Constraint i multiplies columns i and i + 1 and has right-hand side i, so no two of
            // the three are alike.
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
        // The deletion is only queued, so the indices in this set are still those of the applied
        // model: index 2 below means n2, not a constraint that has moved down by one.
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

    // Three function constraints: an expression, a polynomial and an
    // unnamed EXPA, applied.
    void add_nlfuncs(KSMmodel *m) {
        const double data[4] = {-1, -1, 0, 1};
        NLFuncArgs expr{};
        expr.n = 4;
        expr.opcode = kOp;
        expr.data = data;
        expr.parent = kParent;
        const double coefs[3] = {2, 0, -1};
        NLFuncArgs poly{};
        poly.n = 3;
        poly.coefs = coefs;
        NLFuncArgs expa{};
        expa.a = 3;
        // The expression type takes its columns from its nodes and passes -1 as argument column;
        // the other two name one column each, 1 and 3.
        ASSERT_EQ(model_add_nlfunc(m, "f0", GENCONSTR_NL, '<', 2, -1, &expr), 0);
        ASSERT_EQ(model_add_nlfunc(m, "f1", GENCONSTR_POLY, '=', 3, 1, &poly), 0);
        ASSERT_EQ(model_add_nlfunc(m, nullptr, GENCONSTR_EXPA, '>', 0, 3, &expa), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
    }

    // The model's function constraints, field for field.
    static std::string nlfuncs(const KSMmodel *m) {
        std::ostringstream out;
        const NLFuncConstrList *list = m->data->nl.nlfunc;
        // The stored count is written as well as the list's items, so a rollback that restores
        // only one of them changes the string. Numbers are streamed with the default six
        // significant digits, so a smaller difference does not show.
        out << m->data->num_nlfunc << ":";
        // The list may be null, in which case the count stands alone.
        for (int32_t i = 0; list != nullptr && i < list->len; i++) {
            const NLFuncConstr *f = list->items[i];
            int32_t type = 0, res = 0, arg = 0, n = 0;
            char sense = 0;
            double a = 0;
            const double *coefs = nullptr;
            nlfunc_get(f, &type, &sense, &res, &arg, &a, &n, &coefs);
            char name[256];
            nlfunc_name(f, name);
            out << " [" << name << ' ' << type << sense << res << ',' << arg << ',' << a;
            for (int32_t k = 0; k < n; k++) out << ' ' << coefs[k];
            const NLExpr *e = nlfunc_expr(f);
            for (int32_t k = 0; e != nullptr && k < e->node_count; k++)
                out << ' ' << e->opcode[k] << '/' << e->data[k] << '/' << e->parent[k];
            out << ']';
        }
        return out.str();
    }

    // Runs `call` with the k-th allocation failing, for k = 0, 1, ... until
    // a run needs no more than k allocations; `check` sees each failed run.
    template <typename Setup, typename Call, typename Check>
    void sweep(Setup setup, Call call, Check check) {
        bool completed = false;
        int failed = 0;
        for (int k = 0; k < 10000 && !completed; k++) {
            SCOPED_TRACE(k);
            // Taken before the model exists and compared after it is freed, so a block lost by the
            // failed call or by its rollback shows as a difference.
            const int before = live_blocks();
            KSMmodel *m = nullptr;
            // Runs with no failure armed, so k counts the allocations of the call alone.
            ASSERT_NO_FATAL_FAILURE(setup(&m));
            blocks.fail_once = true;
            blocks.fail_after = k;
            const int rc = call(m);
            // The counter falls below zero once the failure has struck. At zero or more the call
            // made at most k allocations and none failed: a call with three allocations fails for
            // k = 0, 1 and 2 and completes at k = 3, which ends the loop.
            completed = blocks.fail_after >= 0;
            // Disarmed before the check, which updates and reads the model with calls that must
            // succeed.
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
        // A call that allocates nothing completes at k = 0 without any check having run; this
        // keeps such a sweep from passing.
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
        // A failed add may leave the outer pending record behind, but no nonlinear part in it. The
        // update that follows then has nothing to apply, and the model must still match its
        // snapshots.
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
    // The fingerprint after the same changes with no failure, the target for the retry in the
    // check below.
    uint32_t after = 0;
    {
        KSMmodel *m = nullptr;
        setup(&m);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        after = fingerprint(m);
        // The last constraint ends at index 3 but is called NLC4: its default number counts the
        // three old constraints and "added", before the deletion of n1 closes the gap.
        EXPECT_EQ(names(m), "n0;renamed;added;NLC4;");
        KSMfreemodel(m);
    }
    sweep(setup, [](KSMmodel *m) { return KSMupdatemodel(m); },
          [&](KSMmodel *m) {
              EXPECT_EQ(fingerprint(m), print);
              EXPECT_EQ(names(m), before);
              // Queues the whole set a second time. The result must equal one set applied, so the
              // failed update has to drop the changes it was given; were they still pending, four
              // constraints would be added instead of two.
              ASSERT_NO_FATAL_FAILURE(change(m));
              ASSERT_EQ(KSMupdatemodel(m), 0);
              EXPECT_EQ(fingerprint(m), after);
          });
}

// A deletion that moves every column of the expressions and of a MAX
// constraint, and takes one of the MAX's operands, with a column tag set
// in the same update (checked after the deletion's prepare step): they are
// renumbered early in the update, so a failure after that must give them
// their columns back.
TEST_F(NlAllocTest, DeletionFailsWithTheConstraintsAsTheyWere) {
    uint32_t print = 0;
    auto setup = [&](KSMmodel **m) {
        ASSERT_EQ(KSMnewmodel(env, m, "nl", 5, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        for (int i = 1; i <= 3; i++) {
            const double data[4] = {-1, -1, double(i), double(i + 1)};
            ASSERT_EQ(KSMaddnlconstr(*m, 4, kOp, data, kParent, '<', i, nullptr), 0);
        }
        const double obj[4] = {-1, -1, 1, 4};
        ASSERT_EQ(KSMsetnlobj(*m, 4, kOp, obj, kParent), 0);
        const int operands[3] = {0, 4, 2};
        ASSERT_EQ(KSMaddgenconstrMax(*m, "max", 3, 3, operands, -1e30), 0);
        ASSERT_EQ(KSMupdatemodel(*m), 0);
        print = fingerprint(*m);
        // Columns 1 to 4 move down by one. No expression uses column 0, so all of them survive,
        // while the MAX constraint loses its first operand.
        const int gone = 0;
        ASSERT_EQ(KSMdelvars(*m, 1, &gone), 0);
        ASSERT_EQ(KSMsetstrattrelement(*m, "VTag", 2, "tagged"), 0);
    };
    // Index -1 stands for the objective, the others for the constraints; data[2] and data[3] are
    // the columns of the two variable nodes. The MAX constraint follows as its result column, a
    // colon and its operands in stored order.
    auto columns = [](KSMmodel *m) {
        std::string all;
        int count = 0;
        EXPECT_EQ(KSMgetintattr(m, "NumNLConstrs", &count), 0);
        for (int i = -1; i < count; i++) {
            int n = 4, op[4];
            double data[4];
            int parent[4];
            EXPECT_EQ(i < 0 ? KSMgetnlobj(m, &n, op, data, parent)
                            : KSMgetnlconstr(m, i, &n, op, data, parent),
                      0);
            all += std::to_string(int(data[2])) + "," + std::to_string(int(data[3])) + ";";
        }
        int res = -1, n = 0, vars[3] = {-1, -1, -1};
        double constant = 0;
        EXPECT_EQ(KSMgetgenconstrMax(m, 0, &res, &n, vars, &constant), 0);
        all += std::to_string(res) + ":";
        for (int k = 0; k < n; k++) all += " " + std::to_string(vars[k]);
        return all;
    };
    {
        KSMmodel *m = nullptr;
        setup(&m);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        // The objective's 1,4 becomes 0,3 and each constraint's pair drops by one. The MAX result
        // 3 becomes 2, and its operands 0 4 2 lose the 0 and become 3 1.
        EXPECT_EQ(columns(m), "0,3;0,1;1,2;2,3;2: 3 1");
        KSMfreemodel(m);
    }
    sweep(setup, [](KSMmodel *m) { return KSMupdatemodel(m); },
          [&](KSMmodel *m) {
              EXPECT_EQ(fingerprint(m), print);
              // Order counts here: the removed operand 0 must be back in first place, not merely
              // present.
              EXPECT_EQ(columns(m), "1,4;1,2;2,3;3,4;3: 0 4 2");
          });
}

TEST_F(NlAllocTest, CopyFailsWithoutACopy) {
    uint32_t print = 0;
    auto setup = [&](KSMmodel **m) {
        build(m);
        // Gives the model to be copied a tag besides its names, so the sweep covers that string
        // too.
        ASSERT_EQ(KSMsetstrattrelement(*m, "NLCTag", 1, "tagged"), 0);
        ASSERT_EQ(KSMupdatemodel(*m), 0);
        print = fingerprint(*m);
    };
    KSMmodel *copy = nullptr;
    sweep(setup,
          [&](KSMmodel *m) {
              // The copy reports failure only by a null pointer, which is turned into the code
              // that sweep expects.
              copy = KSMcopymodel(m);
              const int rc = copy != nullptr ? 0 : ERR_OUT_OF_MEMORY;
              if (copy != nullptr) {
                  // The failure is still armed here, so a counted allocation made by these reads
                  // would be swept as if it belonged to the copy.
                  EXPECT_EQ(fingerprint(copy), print);
                  EXPECT_EQ(names(copy), names(m));
                  // Freed inside the call, since sweep frees only the source model before it
                  // compares the block counts.
                  KSMfreemodel(copy);
              }
              return rc;
          },
          [&](KSMmodel *m) { EXPECT_EQ(fingerprint(m), print); });
}

// Function constraints queued one by one, several at once under a column
// map, and through the adder of sub-models with fixed columns: a failure
// leaves nothing of the call pending.
TEST_F(NlAllocTest, AddingFunctionConstraintsLeavesNothingOfTheCall) {
    std::string before;
    auto setup = [&](KSMmodel **m) {
        build(m);
        add_nlfuncs(*m);
        before = nlfuncs(*m);
    };
    const double data[4] = {-1, -1, 1, 3};
    // Holds pointers only, and the cases capture it by reference, so it and the arrays it points
    // to must outlive the loop over the cases.
    NLFuncArgs expr{};
    expr.n = 4;
    expr.opcode = kOp;
    expr.data = data;
    expr.parent = kParent;
    // Column j maps to 3 - j: the expression of f0 over columns 0 and 1 goes to 3 and 2, and its
    // result column 2 to 1.
    const int32_t reversed[4] = {3, 2, 1, 0};
    // Entry 1 is the only one with equal bounds, 2 and 2, and so the only fixed column.
    const double lb[4] = {0, 2, -5, -5}, ub[4] = {1, 2, 5, 5};
    // The field added is the number of records that a successful call brings, checked after the
    // sweep: "several" must end with 3 + 3 = 6.
    struct Case {
        const char *what;
        std::function<int(KSMmodel *)> call;
        int added;
    };
    const std::vector<Case> cases = {
        {"one", [&](KSMmodel *m) {
             return model_add_nlfunc(m, "late", GENCONSTR_NL, '=', 0, -1, &expr);
         }, 1},
        {"several", [&](KSMmodel *m) {
             const NLFuncConstrList *list = m->data->nl.nlfunc;
             return model_add_nlfuncs(m, list->len, list->items, reversed);
         }, 3},
        {"with fixings", [&](KSMmodel *m) {
             int infeasible = 0;
             return nlfunc_add_with_fixings(m, m->data->nl.nlfunc->items[0], reversed, lb, ub,
                                            &infeasible, nullptr);
         }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sweep(setup, c.call, [&](KSMmodel *m) {
            // nlfuncs reads applied records only, so the update is what exposes a leftover, such
            // as one record of a batch of three.
            ASSERT_EQ(KSMupdatemodel(m), 0);
            EXPECT_EQ(nlfuncs(m), before);
        });
        KSMmodel *m = nullptr;
        ASSERT_NO_FATAL_FAILURE(setup(&m));
        ASSERT_EQ(c.call(m), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        EXPECT_EQ(m->data->num_nlfunc, 3 + c.added);
        KSMfreemodel(m);
    }
}

// The update that appends a function constraint and renumbers the others
// after a column deletion.
TEST_F(NlAllocTest, UpdateWithFunctionConstraintsLeavesTheModelAsItWas) {
    std::string before;
    uint32_t print = 0;
    auto setup = [&](KSMmodel **m) {
        build(m);
        add_nlfuncs(*m);
        // Columns 4 and 5, and a record on column 5, which the deletion of
        // column 4 renumbers.
        for (const char *name : {"spare", "late"})
            ASSERT_EQ(KSMaddvar(*m, 0, nullptr, nullptr, 0, 0, 1, 'C', name), 0);
        const NLFuncArgs none{};
        // Column 5 is itself still pending when this record names it; the one update below applies
        // both.
        ASSERT_EQ(model_add_nlfunc(*m, "e", GENCONSTR_EXP, '=', 5, 2, &none), 0);
        ASSERT_EQ(KSMupdatemodel(*m), 0);
        before = nlfuncs(*m);
        print = fingerprint(*m);
        const int gone = 4;
        ASSERT_EQ(KSMdelvars(*m, 1, &gone), 0);
        // Uses columns 1 and 2, which lie below the deleted one and keep their numbers, unlike
        // column 5 of "e".
        ASSERT_EQ(model_add_nlfunc(*m, "sin", GENCONSTR_SIN, '=', 1, 2, &none), 0);
    };
    {
        KSMmodel *m = nullptr;
        setup(&m);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        const NLFuncConstrList *list = m->data->nl.nlfunc;
        ASSERT_EQ(list->len, 5);
        // The result column of "e" was 5 and moves down with the deletion of column 4.
        EXPECT_EQ(nlfunc_resvar(list->items[3]), 4);
        EXPECT_EQ(nlfunc_type(list->items[4]), GENCONSTR_SIN);
        KSMfreemodel(m);
    }
    sweep(setup, [](KSMmodel *m) { return KSMupdatemodel(m); },
          [&](KSMmodel *m) {
              EXPECT_EQ(nlfuncs(m), before);
              EXPECT_EQ(fingerprint(m), print);
              // Four built columns and two added ones; five would mean that the deletion outlived
              // the failed update.
              EXPECT_EQ(m->data->num_vars, 6);
          });
}

TEST_F(NlAllocTest, CopyWithFunctionConstraintsFailsWithoutACopy) {
    std::string before;
    auto setup = [&](KSMmodel **m) {
        build(m);
        add_nlfuncs(*m);
        before = nlfuncs(*m);
    };
    sweep(setup,
          [&](KSMmodel *m) -> int {
              KSMmodel *copy = KSMcopymodel(m);
              if (copy == nullptr) return ERR_OUT_OF_MEMORY;
              // The string was rendered from the source model, so equality covers the names,
              // types, coefficients and expression nodes of the copy.
              EXPECT_EQ(nlfuncs(copy), before);
              KSMfreemodel(copy);
              return 0;
          },
          [&](KSMmodel *m) { EXPECT_EQ(nlfuncs(m), before); });
}

}  // namespace
