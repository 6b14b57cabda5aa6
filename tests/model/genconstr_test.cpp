// General constraints: the adders with their checks and messages, the
// option string of function constraints, deletion marks, and applying and
// renumbering the general constraints at the model update.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/change_elements.h"
#include "model/genconstr.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/nl_store.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

// NaN fails every ordered comparison, so a range check written only with < or > lets it through.
// The cases below pass it as a constant, a norm, a right-hand side, a y value and an exponent.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
// Generic text left behind when a check has nothing more specific to say. It goes with several
// codes below (10002, 10006, 10008 and 10018), so a row using it is told apart by its code, not by
// its message.
const char *const PROBLEM = "Problem adding general constraint";

// Additions wait in the pending record until KSMupdatemodel moves them into model->data, and the
// fixture has a reader for each side: added_at before the update, stored after it. Pending
// positions start again at 0 after an update, so the same constraint usually has different indices
// on the two sides.
class GenConstrTest : public ModelEditTest {
public:
    // Pending additions, in call order.
    int added() {
        // The pending record, or just its general constraint part, can be missing before the first
        // addition and after a discarded one. Both count as zero additions.
        PendingUpdate *p = pending();
        return p != nullptr && p->gen_constrs != nullptr ? p->gen_constrs->add_count : 0;
    }
    // There are no null checks here: call it only after an addition has succeeded and with k below
    // added().
    GenConstr *added_at(int k) { return pending()->gen_constrs->adds[k]; }
    // The array pointer is null while the model has no general constraints, so assert
    // num_gen_constrs before using this.
    GenConstr *stored(int k) {
        return model->data->nl.gen_constrs[k];
    }

    // A pending linear constraint, to see whether a failing call keeps or
    // discards the other pending changes.
    void add_other_change() {
        // Queues 1.0 * x0 <= 1.0. An ASSERT inside a helper returns from the helper only; the
        // calling test goes on.
        int ind[1] = {0};
        double val[1] = {1.0};
        ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1.0, "extra"), 0);
    }
    // A discarded record may still be allocated, so a non-null pointer proves nothing; the valid
    // flag and the row count decide. Exactly one row is expected, so calling add_other_change
    // twice without clearing in between makes this false.
    bool other_change_kept() {
        PendingUpdate *p = pending();
        return p != nullptr && (p->flags & PENDING_VALID) && p->rows != nullptr &&
               p->rows->num_rows == 1;
    }

    // Four constraints over the fixture's variables x0..x3.
    void add_four() {
        // The order of the calls fixes the indices the update tests rely on: MAX 0, ABS 1, EXP 2,
        // NORM 3. By variable: x0 = max(x1, x2), x3 = abs(x1), EXP with xvar x2 and yvar x3, and
        // x0 = norm of (x3).
        int v12[2] = {1, 2};
        ASSERT_EQ(KSMaddgenconstrMax(model, "max", 0, 2, v12, 0.0), 0);
        ASSERT_EQ(KSMaddgenconstrAbs(model, "abs", 3, 1), 0);
        // FuncNonlinear=1 puts this constraint in the nonlinear count after an update instead of
        // the default count.
        ASSERT_EQ(KSMaddgenconstrExp(model, "exp", 2, 3, "FuncNonlinear=1"), 0);
        int v3[1] = {3};
        ASSERT_EQ(KSMaddgenconstrNorm(model, "norm", 0, 1, v3, 2.0), 0);
    }
};

// ---- The checks of every kind, one table ----

struct AdderCase {
    const char *label;
    // The model is passed in when the row runs, because the table is built without access to the
    // fixture.
    std::function<int(KSMmodel *)> call;
    // Besides being the expected return value, 0 or non-zero selects which state of the pending
    // changes the test demands.
    int code;
    const char *message;  // what KSMgetmerrormsg reads afterwards
    const char *log;      // a line the call must log, or null
};

// One expression node: opcode, data, parent.
struct Node {
    int opcode;
    // Holds the variable index for a variable node and the value for a constant node; the operator
    // nodes below carry 0.
    double data;
    // Position of the parent in the same list, or -1 for the root, which must come first.
    int parent;
};
// y = x0 * x1.
const std::vector<Node> NL_PRODUCT = {
    {NL_OP_MULTIPLY, 0, -1}, {NL_OP_VARIABLE, 0, 0}, {NL_OP_VARIABLE, 1, 0}};

// Splits the node list into the three parallel arrays the C call takes. The name is fixed to "g",
// which is why the expected NL messages end in or contain that name.
int add_nl(KSMmodel *m, int resvar, const std::vector<Node> &nodes) {
    std::vector<int> op, parent;
    std::vector<double> data;
    for (const Node &n : nodes) {
        op.push_back(n.opcode);
        data.push_back(n.data);
        parent.push_back(n.parent);
    }
    return KSMaddgenconstrNL(m, "g", resvar, int(nodes.size()), op.data(), data.data(),
                             parent.data());
}

const int V01[2] = {0, 1};
// The same variable twice, for the repeated term check of the indicator.
const int V11[2] = {1, 1};
// The fixture has x0..x3, so 4 is the first index out of range. It stands second, so a check of
// the first operand alone would miss it.
const int V_OUT[2] = {0, 4};
const double A12[2] = {1.0, 2.0};
// The bad entry is at position 1, which is the position the expected message names.
const double A1INF[2] = {1.0, Inf};

// One row per check, mixing accepted and refused calls. With four variables in the fixture, 3 is
// the highest valid index and 4 the lowest invalid one. The texts are string literals, so the
// pointers in the returned rows stay valid.
std::vector<AdderCase> adder_cases() {
    return {
        {"max ok", [](KSMmodel *m) { return KSMaddgenconstrMax(m, "g", 3, 2, V01, 1.0); }, 0, "",
         nullptr},
        {"max resvar out of range",
         [](KSMmodel *m) { return KSMaddgenconstrMax(m, "g", 4, 2, V01, 1.0); }, 10006, PROBLEM,
         nullptr},
        {"max negative count",
         [](KSMmodel *m) { return KSMaddgenconstrMax(m, "g", 3, -1, V01, 1.0); }, 10008,
         "Invalid argument: nvars is negative (-1)", nullptr},
        {"max operand out of range",
         [](KSMmodel *m) { return KSMaddgenconstrMax(m, "g", 3, 2, V_OUT, 1.0); }, 10006,
         PROBLEM, nullptr},
        {"max NaN constant",
         [](KSMmodel *m) { return KSMaddgenconstrMax(m, "g", 3, 2, V01, NaN); }, 10003,
         "Double value is Nan.", nullptr},
        {"min NaN constant",
         [](KSMmodel *m) { return KSMaddgenconstrMin(m, "g", 3, 2, V01, NaN); }, 10003,
         "Double value is Nan.", nullptr},
        {"min missing operands",
         [](KSMmodel *m) { return KSMaddgenconstrMin(m, "g", 3, 2, nullptr, 0.0); }, 10002,
         PROBLEM, nullptr},
        {"abs ok", [](KSMmodel *m) { return KSMaddgenconstrAbs(m, nullptr, 0, 1); }, 0, "",
         nullptr},
        {"abs argvar negative", [](KSMmodel *m) { return KSMaddgenconstrAbs(m, "g", 0, -1); },
         10006, PROBLEM, nullptr},
        {"and ok", [](KSMmodel *m) { return KSMaddgenconstrAnd(m, "g", 2, 2, V01); }, 0, "",
         nullptr},
        {"or negative count", [](KSMmodel *m) { return KSMaddgenconstrOr(m, "g", 2, -3, V01); },
         10008, "Invalid argument: nvars is negative (-3)", nullptr},
        {"pwl negative count",
         [](KSMmodel *m) { return KSMaddgenconstrPWL(m, "g", 0, 1, -2, nullptr, nullptr); },
         10008, "Invalid argument: npts is negative (-2)", nullptr},
        {"poly negative length",
         [](KSMmodel *m) { return KSMaddgenconstrPoly(m, "g", 0, 1, -1, nullptr, ""); }, 10008,
         "Invalid argument: plen is negative (-1)", nullptr},
        {"norm infinity", [](KSMmodel *m) { return KSMaddgenconstrNorm(m, "g", 2, 2, V01, 1e300); },
         0, "", nullptr},
        {"norm 3 refused", [](KSMmodel *m) { return KSMaddgenconstrNorm(m, "g", 2, 2, V01, 3.0); },
         10008, "Only 0, 1, 2, and INF norms supported", nullptr},
        {"norm NaN refused",
         [](KSMmodel *m) { return KSMaddgenconstrNorm(m, "g", 2, 2, V01, NaN); }, 10008,
         "Only 0, 1, 2, and INF norms supported", nullptr},
        {"nl product ok", [](KSMmodel *m) { return add_nl(m, 2, NL_PRODUCT); }, 0, "", nullptr},
        {"nl resvar out of range", [](KSMmodel *m) { return add_nl(m, 4, NL_PRODUCT); }, 10006,
         PROBLEM, nullptr},
        {"nl no nodes", [](KSMmodel *m) { return KSMaddgenconstrNL(m, "g", 2, 0, nullptr, nullptr, nullptr); },
         10003, "no nodes in general constraint NL g", "Error: no nodes in general constraint NL g\n"},
        {"nl first node not the root",
         [](KSMmodel *m) { return add_nl(m, 2, {{NL_OP_CONSTANT, 1.0, 0}}); }, 10003,
         "first node must be root in general constraint NL g",
         "Error: first node must be root in general constraint NL\n"},
        {"nl opcode 22", [](KSMmodel *m) { return add_nl(m, 2, {{22, 0.0, -1}}); }, 10003,
         "invalid opcode in general constraint NL g (node 0)", nullptr},
        {"nl variable NumVars",
         [](KSMmodel *m) { return add_nl(m, 2, {{NL_OP_VARIABLE, 4.0, -1}}); }, 10006,
         "invalid variable index in general constraint NL g (node 0)", nullptr},
        {"nl signpow exponent 0.5",
         [](KSMmodel *m) {
             // The root has two children in order, x0 and the constant 0.5. The exponent is a
             // constant but lies below 1, so it is refused, with a code no other row of the table
             // expects.
             return add_nl(m, 2, {{NL_OP_SIGNPOW, 0, -1}, {NL_OP_VARIABLE, 0, 0}, {NL_OP_CONSTANT, 0.5, 0}});
         },
         10024, "SIGNPOW exponent should be a constant >= 1 in general constraint NL g", nullptr},
        {"nl small constant",
         [](KSMmodel *m) {
             // 1e-14 lies below the 1e-13 limit. That only earns a warning: the call returns 0 and
             // the constraint is still queued.
             return add_nl(m, 2, {{NL_OP_PLUS, 0, -1}, {NL_OP_VARIABLE, 0, 0}, {NL_OP_CONSTANT, 1e-14, 0}});
         },
         0, "",
         "Warning: small constant(s) (< 1e-13) in general constraint NL g will be treated as "
         "zero\n"},
        {"indicator ok",
         [](KSMmodel *m) { return KSMaddgenconstrIndicator(m, "g", 3, 1, 2, V01, A12, 'g', 1.0); },
         0, "", nullptr},
        {"indicator binval 2",
         [](KSMmodel *m) { return KSMaddgenconstrIndicator(m, "g", 3, 2, 2, V01, A12, '<', 1.0); },
         10008, PROBLEM, nullptr},
        {"indicator repeated term",
         [](KSMmodel *m) { return KSMaddgenconstrIndicator(m, "g", 3, 1, 2, V11, A12, '<', 1.0); },
         10018, PROBLEM, nullptr},
        {"indicator infinite coefficient",
         [](KSMmodel *m) {
             return KSMaddgenconstrIndicator(m, "g", 3, 1, 2, V01, A1INF, '<', 1.0);
         },
         10003, "Element 1 of a double array is Nan or Inf.", nullptr},
        {"indicator bad sense",
         [](KSMmodel *m) { return KSMaddgenconstrIndicator(m, "g", 3, 1, 2, V01, A12, 'x', 1.0); },
         10003, "Invalid constraint sense: 'x'", nullptr},
        {"indicator NaN rhs",
         [](KSMmodel *m) { return KSMaddgenconstrIndicator(m, "g", 3, 0, 2, V01, A12, '=', NaN); },
         10003, "Double value is Nan.", nullptr},
        {"pwl ok",
         [](KSMmodel *m) {
             // Three points may share an x value, here x = 1 with y = 1, 2 and 3. A fourth would
             // be refused, as two later rows show.
             double x[5] = {0, 1, 1, 1, 2}, y[5] = {0, 1, 2, 3, 4};
             return KSMaddgenconstrPWL(m, "g", 0, 1, 5, x, y);
         },
         0, "", nullptr},
        {"pwl no points", [](KSMmodel *m) { return KSMaddgenconstrPWL(m, "g", 0, 1, 0, nullptr, nullptr); },
         10003, "no points for PWL constraint", "Error: no points for PWL constraint\n"},
        {"pwl NaN y",
         [](KSMmodel *m) {
             double x[2] = {0, 1}, y[2] = {0, NaN};
             return KSMaddgenconstrPWL(m, "g", 0, 1, 2, x, y);
         },
         10003, "Element 1 of a double array is Nan.", nullptr},
        {"pwl single point",
         [](KSMmodel *m) {
             // One point has no spread in x at all, so it falls under the 1E-6 limit and is
             // reported that way, not as a missing point.
             double x[1] = {0}, y[1] = {0};
             return KSMaddgenconstrPWL(m, "g", 0, 1, 1, x, y);
         },
         10003, "all x values for PWL constraint differ less than 1E-6",
         "Error: all x values for PWL constraint differ less than 1E-6\n"},
        {"pwl unsorted",
         [](KSMmodel *m) {
             // The step from 2 down to 1 breaks the ascending order; equal neighbours alone would
             // not.
             double x[3] = {0, 2, 1}, y[3] = {0, 0, 0};
             return KSMaddgenconstrPWL(m, "g", 0, 1, 3, x, y);
         },
         10003, "x values for PWL constraint aren't sorted", nullptr},
        {"pwl four equal x at the end",
         [](KSMmodel *m) {
             // The run of four equal x values ends with the array. A check that looks at a run
             // only when the next x differs would never see this one.
             double x[5] = {0, 1, 1, 1, 1}, y[5] = {0, 0, 0, 0, 0};
             return KSMaddgenconstrPWL(m, "g", 0, 1, 5, x, y);
         },
         10003, "more than three points for PWL constraint have (almost) the same x values",
         nullptr},
        {"pwl four equal x at the start",
         [](KSMmodel *m) {
             // The same run of four at the front, which catches a counter that starts one point
             // too late.
             double x[5] = {1, 1, 1, 1, 2}, y[5] = {0, 0, 0, 0, 0};
             return KSMaddgenconstrPWL(m, "g", 0, 1, 5, x, y);
         },
         10003, "more than three points for PWL constraint have (almost) the same x values",
         nullptr},
        {"pwl huge y",
         [](KSMmodel *m) {
             // The limit applies to the magnitude and includes the bound itself: -1e30 is already
             // too big.
             double x[2] = {0, 1}, y[2] = {0, -1e30};
             return KSMaddgenconstrPWL(m, "g", 0, 1, 2, x, y);
         },
         10003, "some x or y values are too big (>= 1e+30)", nullptr},
        {"poly empty", [](KSMmodel *m) { return KSMaddgenconstrPoly(m, "g", 0, 1, 0, nullptr, ""); },
         10003, "empty polynomial function", nullptr},
        {"poly infinite coefficient",
         [](KSMmodel *m) { return KSMaddgenconstrPoly(m, "g", 0, 1, 2, A1INF, nullptr); }, 10003,
         "Element 1 of a double array is Nan or Inf.", nullptr},
        {"expa zero base", [](KSMmodel *m) { return KSMaddgenconstrExpA(m, "g", 0, 1, 0.0, ""); },
         10003, "non-positive base for exponential function not supported", nullptr},
        {"loga negative base",
         [](KSMmodel *m) { return KSMaddgenconstrLogA(m, "g", 0, 1, -2.0, ""); }, 10003,
         "non-positive base for log function not supported", nullptr},
        {"pow NaN exponent", [](KSMmodel *m) { return KSMaddgenconstrPow(m, "g", 0, 1, NaN, ""); },
         10003, "Double value is Nan or Inf.", nullptr},
        {"pow negative exponent",
         [](KSMmodel *m) { return KSMaddgenconstrPow(m, "g", 0, 1, -0.5, ""); }, 0, "", nullptr},
        {"sin yvar out of range",
         [](KSMmodel *m) { return KSMaddgenconstrSin(m, "g", 0, 9, nullptr); }, 10006, PROBLEM,
         nullptr},
        {"funcpieces below -2",
         [](KSMmodel *m) { return KSMaddgenconstrCos(m, "g", 0, 1, "FuncPieces=-3"); }, 10003,
         "FuncPieces < -2 for function constraint", nullptr},
        {"piece length not positive",
         [](KSMmodel *m) {
             // The length is checked only when FuncPieces is 1, so the string has to set both for
             // the 0 to be refused.
             return KSMaddgenconstrTan(m, "g", 0, 1, "FuncPieces=1 FuncPieceLength=0");
         },
         10003, "non-positive FuncPieceLen for function constraint", nullptr},
        {"piece error not positive",
         [](KSMmodel *m) {
             // FuncPieces=-2 is the lowest value that is accepted, so the call passes that check
             // and fails on the negative error.
             return KSMaddgenconstrLog(m, "g", 0, 1, "FuncPieces=-2 FuncPieceError=-1");
         },
         10003, "non-postive FuncPieceError for function constraint", nullptr},
        {"piece ratio out of range",
         [](KSMmodel *m) { return KSMaddgenconstrLogistic(m, "g", 0, 1, "FuncPieceRatio=1.5"); },
         10003, "FuncPieceRatio either = -2, -1 or in [0, 1]", nullptr},
        {"nonlinear out of range",
         [](KSMmodel *m) { return KSMaddgenconstrExp(m, "g", 0, 1, "FuncNonlinear=2"); }, 10003,
         "FuncNonlinear either = -1, 0 or 1", nullptr},
        {"invalid option string",
         [](KSMmodel *m) { return KSMaddgenconstrExp(m, "g", 0, 1, "FuncPieces=2.5"); }, 10003,
         "invalid options 'FuncPieces=2.5' for function constraint", nullptr},
        {"name too long",
         [](KSMmodel *m) {
             // One character more than the 255 that the message allows.
             std::string name(256, 'n');
             return KSMaddgenconstrAbs(m, name.c_str(), 0, 1);
         },
         10003, "Name too long (maximum name length is 255 characters)", nullptr},
    };
}

// All rows run against one model. Each round queues a linear constraint, makes the call, compares
// code, message, log and pending changes, and then clears the pending record so that the next
// round starts from nothing.
TEST_F(GenConstrTest, EveryKindChecksItsArguments) {
    for (const AdderCase &c : adder_cases()) {
        SCOPED_TRACE(c.label);
        // The log check counts matches in the whole log, so lines of an earlier row would spoil
        // the expected count of one.
        log.clear();
        add_other_change();
        int rc = c.call(model);
        EXPECT_EQ(rc, c.code);
        // Successful rows expect an empty text, so the message of a failing row before them must
        // not linger on the shared model.
        EXPECT_STREQ(message(), c.message);
        if (c.log != nullptr) {
            EXPECT_EQ(count(c.log), 1u) << log;
        }
        // A failing adder discards every pending change, except the early
        // refusals of the norm and of the option string; a successful one
        // appends exactly one constraint.
        const std::string text = c.message;
        // Searching backwards from position 0 can match only at position 0, which makes this a
        // prefix test. The kind of refusal is read from the expected text, not from the code,
        // because 10008 and 10003 are also returned by checks that do discard.
        const bool early = text.rfind("Only 0, 1, 2", 0) == 0 || text.rfind("invalid options", 0) == 0;
        if (c.code == 0) {
            EXPECT_TRUE(other_change_kept());
            EXPECT_EQ(added(), 1);
        } else {
            // After an early refusal the linear constraint must still be there; after any other
            // failure it must be gone.
            EXPECT_EQ(other_change_kept(), early);
            EXPECT_EQ(added(), 0);
            if (!early && pending() != nullptr) {
                // The record can outlive a discard, but its scratch array must have been released
                // and the pointer reset.
                EXPECT_EQ(pending()->col_scratch, nullptr);
            }
        }
        // Successful and early refused rows leave changes behind. Without this the next round
        // would hold two linear constraints, and both other_change_kept and the count of one
        // addition would fail.
        pending_update_clear(model->env, pending());
        expect_data_unchanged();
    }
}

TEST_F(GenConstrTest, NullModelIsRefused) {
    int v[1] = {0};
    EXPECT_EQ(KSMaddgenconstrMax(nullptr, "g", 0, 1, v, 0.0), 10002);
    // The answer is 10008 and not 10002: the norm value is checked before the model is looked at.
    EXPECT_EQ(KSMaddgenconstrNorm(nullptr, "g", 0, 1, v, 3.0), 10008);
    // The option string is valid here, so the null model is what the call reports.
    EXPECT_EQ(KSMaddgenconstrExp(nullptr, "g", 0, 1, "FuncPieces=1"), 10002);
    EXPECT_EQ(KSMdelgenconstrs(nullptr, 1, v), 10002);
    // A busy model refuses every call and keeps its pending changes.
    add_other_change();
    model->run.busy = 1;
    EXPECT_EQ(KSMaddgenconstrExp(model, "g", 0, 1, nullptr), 10017);
    // The model has no general constraint 0 at this point, yet the answer is 10017 and not 10006,
    // so the busy check comes before the index check.
    EXPECT_EQ(KSMdelgenconstrs(model, 1, v), 10017);
    model->run.busy = 0;
    EXPECT_TRUE(other_change_kept());
}

TEST_F(GenConstrTest, StoresNormalizedValues) {
    int v01[2] = {0, 1};
    ASSERT_EQ(KSMaddgenconstrMax(model, "max", 3, 2, v01, -1e20), 0);
    ASSERT_EQ(KSMaddgenconstrMin(model, "min", 3, 2, v01, 1e25), 0);
    // An empty operand list is accepted together with a null pointer; only the constant 7.5
    // remains to bound the maximum.
    ASSERT_EQ(KSMaddgenconstrMax(model, "max2", 3, 0, nullptr, 7.5), 0);
    ASSERT_EQ(KSMaddgenconstrNorm(model, "norm", 3, 2, v01, 1e300), 0);
    double a[2] = {1.5, -2.0};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 3, 1, 2, v01, a, 'g', 4.0), 0);
    ASSERT_EQ(added(), 5);
    // Constants this large are stored as one fixed infinity: -1e20 becomes -1e30 and 1e25 becomes
    // 1e30, while 7.5 below is kept as given.
    EXPECT_EQ(added_at(0)->constant, -1e30);
    EXPECT_EQ(added_at(1)->constant, 1e30);
    EXPECT_EQ(added_at(2)->constant, 7.5);
    EXPECT_EQ(added_at(2)->vars, nullptr);
    // 1e300 was passed. The infinity norm is stored as the single value 1e100, so later code can
    // compare against one number.
    EXPECT_EQ(added_at(3)->which, 1e100);
    GenConstr *ind = added_at(4);
    // The call was given a lower-case 'g'; the stored sense is the normalized sign.
    EXPECT_EQ(ind->sense, '>');
    EXPECT_EQ(ind->binvar, 3);
    EXPECT_EQ(ind->binval, 1);
    ASSERT_EQ(ind->nvars, 2);
    EXPECT_EQ(ind->vars[1], 1);
    EXPECT_EQ(ind->coefs[1], -2.0);
    EXPECT_EQ(ind->rhs, 4.0);
    EXPECT_STREQ(ind->name, "ind");
}

// Finding a repeated variable needs a mark per column in the pending scratch array. These marks
// have to be taken back on success and must not survive a failure, or a later call would see
// repeats that are not there.
TEST_F(GenConstrTest, RepeatedIndicatorTermLeavesScratchUsable) {
    int twice[3] = {2, 0, 2};
    double a[3] = {1, 1, 1};
    // x2 stands at positions 0 and 2, so the repeat is noticed only after x2 and x0 have been
    // visited.
    EXPECT_EQ(KSMaddgenconstrIndicator(model, "a", 3, 1, 3, twice, a, '<', 1.0), 10018);
    int once[2] = {2, 0};
    EXPECT_EQ(KSMaddgenconstrIndicator(model, "b", 3, 1, 2, once, a, '<', 1.0), 0);
    // Every column must be back at 0, including the columns of x2 and x0 that the second call has
    // just visited.
    for (int j = 0; j < pending()->col_cap; j++) EXPECT_EQ(pending()->col_scratch[j], 0);
}

TEST_F(GenConstrTest, PolynomialDropsSmallLeadingTerms) {
    // Coefficients run from the highest power down, so this is 0x^3 + 0x^2 + x + 2. The two
    // leading zeros are dropped, which leaves the coefficients 1 and 2 and a linear function.
    double p[4] = {0, 0, 1, 2};
    ASSERT_EQ(KSMaddgenconstrPoly(model, "p", 0, 1, 4, p, nullptr), 0);
    GenConstr *gc = added_at(0);
    ASSERT_EQ(gc->ncoef, 2);
    EXPECT_EQ(gc->poly[0], 1.0);
    EXPECT_EQ(gc->poly[1], 2.0);
    EXPECT_EQ(count("Warning: zero or small (< 1e-13) coefficient for the highest term of "
                    "polynomial function.\n"),
              1u);
    EXPECT_EQ(count("Warning: no quadratic or higher terms for polynomial function.\n"), 1u);

    log.clear();
    double zeros[2] = {0, 0};
    ASSERT_EQ(KSMaddgenconstrPoly(model, "z", 0, 1, 2, zeros, nullptr), 0);
    // With nothing but zeros the last coefficient is kept, so a stored polynomial is never empty.
    EXPECT_EQ(added_at(1)->ncoef, 1);
    // 1e-14 counts as zero and is dropped, leaving 3x^2 + 2x + 1 with three coefficients. A
    // quadratic term remains, so the second warning must not appear.
    double cubic[4] = {1e-14, 3, 2, 1};
    // Needed for the expected count of zero below: lines logged for the all-zero polynomial would
    // otherwise be counted.
    log.clear();
    ASSERT_EQ(KSMaddgenconstrPoly(model, "c", 0, 1, 4, cubic, nullptr), 0);
    EXPECT_EQ(added_at(2)->ncoef, 3);
    EXPECT_EQ(count("Warning: no quadratic or higher terms for polynomial function.\n"), 0u);
}

TEST_F(GenConstrTest, FunctionOptionsAreCorrected) {
    // Values beyond these limits are clamped with a warning and the call succeeds, unlike the
    // values of the wrong sign in the table above, which are refused.
    ASSERT_EQ(KSMaddgenconstrExp(model, "a", 0, 1, "FuncPieces=30000000"), 0);
    EXPECT_EQ(added_at(0)->func_pieces, 20000000);
    EXPECT_EQ(count("Warning: FuncPieces too large, set to 20000000\n"), 1u);
    ASSERT_EQ(KSMaddgenconstrExp(model, "b", 0, 1, "FuncPieces=1 FuncPieceLength=1e-7"), 0);
    // 1e-7 was asked for and raised to the lower limit.
    EXPECT_EQ(added_at(1)->func_piece_length, 1e-5);
    EXPECT_EQ(count("Warning: FuncPieceLength too small, set to 1E-5\n"), 1u);
    ASSERT_EQ(KSMaddgenconstrExp(model, "c", 0, 1, "FuncPieces=-1 FuncPieceError=1e-9"), 0);
    // 1e-9 was asked for and raised to the lower limit.
    EXPECT_EQ(added_at(2)->func_piece_error, 1e-6);
    EXPECT_EQ(count("Warning: FuncPieceError too small, set to 1E-6\n"), 1u);
    // Without FuncPieces 1 the length is not checked.
    ASSERT_EQ(KSMaddgenconstrExp(model, "d", 0, 1, "FuncPieceLength=-4"), 0);
    // FuncPieces is at its default 0, so the negative length is neither refused nor clamped but
    // stored as it came.
    EXPECT_EQ(added_at(3)->func_piece_length, -4.0);
    // This entry takes the options as numbers instead of a string. Each option gets a different
    // value, so two swapped fields would show up below.
    ASSERT_EQ(model_add_genconstr_typed(model, "e", 0, 1, GENCONSTR_POW, 2.0, 0, nullptr, 5, 0.5,
                                        0.25, 0.75, 1),
              0);
    GenConstr *e = added_at(4);
    EXPECT_EQ(e->type, GENCONSTR_POW);
    EXPECT_EQ(e->a, 2.0);
    EXPECT_EQ(e->func_pieces, 5);
    EXPECT_EQ(e->func_piece_length, 0.5);
    EXPECT_EQ(e->func_piece_error, 0.25);
    EXPECT_EQ(e->func_piece_ratio, 0.75);
    EXPECT_EQ(e->func_nonlinear, 1);
    // Internal-only types are refused.
    EXPECT_EQ(model_add_genconstr_typed(model, "t", 0, 1, GENCONSTR_TANH, 0.0, 0, nullptr, 0,
                                        0.01, 0.001, -1, -1),
              10003);
    // The refusal also throws away the five additions queued before it.
    EXPECT_EQ(added(), 0);
}

TEST_F(GenConstrTest, DefaultNamesFollowTheConstraintCount) {
    ASSERT_EQ(KSMaddgenconstrAbs(model, nullptr, 0, 1), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(model, "", 0, 1), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(model, nullptr, 0, 1), 0);
    // A null name gets "GC" and the constraint's number, while an empty string is a name of its
    // own and stays empty.
    EXPECT_STREQ(added_at(0)->name, "GC0");
    EXPECT_STREQ(added_at(1)->name, "");
    // The number is the position among all constraints, not among the unnamed ones: the
    // empty-named constraint at 1 is counted, so GC1 is skipped.
    EXPECT_STREQ(added_at(2)->name, "GC2");
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 1), 0);
    std::string exact(255, 'n');
    ASSERT_EQ(KSMaddgenconstrAbs(model, exact.c_str(), 0, 1), 0);
    // Three constraints are stored and none was pending before this one, so the number is 3 + 0.
    // With IgnoreNames set, even a name that was given is replaced by the default.
    EXPECT_STREQ(added_at(0)->name, "GC3");
}

// ---- Option strings ----

struct OptionCase {
    const char *text;
    int code;
    // One value per option, in the order the parser writes them: pieces, length, error, ratio,
    // nonlinear. Failing rows leave it empty because their values are not compared.
    double values[FUNC_NUM_OPTIONS];
};

TEST(FuncOptionTest, ParsesKeysValuesAndLimits) {
    // The defaults, in option order. Every key that a string does not mention must come back with
    // its value from here.
    const double D0 = 0, D1 = 0.01, D2 = 0.001, D3 = -1, D4 = -1;
    // Keys ignore case and may be shortened, and the first option that fits wins: "FuncPiece" sets
    // the pieces, "funcpiecer" fits only the ratio, and an empty key takes the first option. A
    // repeated key keeps its last value. Whole-number options accept a tiny deviation, so 1e-11
    // gives 0 but 2.5 fails. Only five tokens are read, so the "junk" in sixth place does no harm.
    const OptionCase cases[] = {
        {nullptr, 0, {D0, D1, D2, D3, D4}},
        {"   ", 0, {D0, D1, D2, D3, D4}},
        {"funcpieces=3 FuncPieceError=0.01", 0, {3, D1, 0.01, D3, D4}},
        {"FuncPiece=5", 0, {5, D1, D2, D3, D4}},
        {"funcpiecer=0.5", 0, {D0, D1, D2, 0.5, D4}},
        {"=7", 0, {7, D1, D2, D3, D4}},
        {"FuncPieces=10, FuncNonlinear=1", 0, {10, D1, D2, D3, 1}},
        {"FuncPieces=1e-11", 0, {0, D1, D2, D3, D4}},
        {"FuncPieces=2 FuncPieces=4", 0, {4, D1, D2, D3, D4}},
        {"FuncPieces=1 FuncPieces=1 FuncPieces=1 FuncPieces=1 FuncPieces=2 junk", 0,
         {2, D1, D2, D3, D4}},
        {"FuncPieces=2.5", 10003, {}},
        {"FuncNonlinear=0.5", 10003, {}},
        {"FuncPieces", 10003, {}},
        {"Foo=1", 10003, {}},
        {"FuncPiecesX=1", 10003, {}},
        {"FuncPieces=abc", 10003, {}},
        {"FuncPieces=nan", 10003, {}},
    };
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // Left unset on purpose of the check: the parser itself must fill in all the defaults,
        // even for a null string.
        double values[FUNC_NUM_OPTIONS];
        ASSERT_EQ(funcconstr_parse_options(c.text, values), c.code);
        // After a failure the contents of the array are not specified by this test.
        if (c.code != 0) continue;
        for (int k = 0; k < FUNC_NUM_OPTIONS; k++) EXPECT_EQ(values[k], c.values[k]) << k;
    }
}

TEST(FuncOptionTest, LongWordsAreCutIntoTokens) {
    // 50 characters end the first token; the rest is a token of its own.
    std::string text = "FuncPieceLength=0.5" + std::string(31, '0') + "FuncPieces=3";
    double values[FUNC_NUM_OPTIONS];
    // "FuncPieceLength=0.5" has 19 characters and 31 zeros bring it to 50, so the cut falls just
    // before the second key although no blank separates them. The added zeros do not change the
    // value 0.5.
    ASSERT_EQ(funcconstr_parse_options(text.c_str(), values), 0);
    EXPECT_EQ(values[FUNC_OPT_PIECE_LENGTH], 0.5);
    EXPECT_EQ(values[FUNC_OPT_PIECES], 3.0);
}

// ---- Deletion marks ----

TEST_F(GenConstrTest, DeleteChecksItsArguments) {
    add_four();
    // Deletions refer to constraints already in the model, not to pending ones, so the four must
    // be applied first.
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(model->data->num_gen_constrs, 4);

    // Deleting nothing succeeds with a null list and must not even create the pending part for
    // general constraints.
    EXPECT_EQ(KSMdelgenconstrs(model, 0, nullptr), 0);
    EXPECT_TRUE(pending() == nullptr || pending()->gen_constrs == nullptr);

    add_other_change();
    EXPECT_EQ(KSMdelgenconstrs(model, -1, nullptr), 10003);
    EXPECT_STREQ(message(), "Invalid argument: numdel is negative (-1)");
    EXPECT_FALSE(other_change_kept());

    add_other_change();
    EXPECT_EQ(KSMdelgenconstrs(model, 1, nullptr), 10002);
    EXPECT_STREQ(message(), "Problem deleting general constraints");
    EXPECT_FALSE(other_change_kept());

    add_other_change();
    // Index 1 is valid and 4 is one past the end; a single bad index refuses the whole call.
    int bad[2] = {1, 4};
    EXPECT_EQ(KSMdelgenconstrs(model, 2, bad), 10006);
    EXPECT_STREQ(message(), "Problem deleting general constraints");
    EXPECT_FALSE(other_change_kept());

    int ok[2] = {2, 2};
    EXPECT_EQ(KSMdelgenconstrs(model, 2, ok), 0);
    int changes = 0, names = 0;
    genconstr_pending_census(pending()->gen_constrs, &changes, &names);
    // Constraint 2 was named twice but is one change: the mark is a flag on the constraint, not a
    // counter.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(names, 0);
    // In this internal call a count of -1 with a null list means all constraints, whereas the
    // public call refuses every negative count.
    EXPECT_EQ(genconstr_mark_deleted(model, -1, nullptr), 0);
    // Comparing the masked flags with 1 works because the delete flag is the lowest bit.
    for (int i = 0; i < 4; i++) EXPECT_EQ(pending()->gen_constrs->chg[i] & GENCONSTR_CHG_DELETE, 1);
}

// ---- The update ----

TEST_F(GenConstrTest, UpdateAppendsDeletesAndCounts) {
    add_four();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // This pointer is read again after two more updates, so the test relies on the update changing
    // the model data in place.
    ModelData *d = model->data;
    ASSERT_EQ(d->num_gen_constrs, 4);
    // Of the four only EXP is a function constraint. Its FuncNonlinear=1 puts it in the nonlinear
    // count and keeps it out of the default count.
    EXPECT_EQ(d->num_func_constrs, 1);
    EXPECT_EQ(d->num_func_nonlinear, 1);
    EXPECT_EQ(d->num_func_default, 0);
    EXPECT_EQ(d->num_norm2_constrs, 1);
    EXPECT_EQ(pending()->gen_constrs, nullptr);

    // MAX and EXP go, so ABS and NORM move up to 0 and 1, and the addition made in the same update
    // is placed after them.
    int del[2] = {0, 2};
    ASSERT_EQ(KSMdelgenconstrs(model, 2, del), 0);
    ASSERT_EQ(KSMaddgenconstrSin(model, nullptr, 1, 2, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(d->num_gen_constrs, 3);
    EXPECT_STREQ(stored(0)->name, "abs");
    EXPECT_STREQ(stored(1)->name, "norm");
    // The name was chosen when the constraint was added, with four still stored, so it reads GC4
    // although the constraint ends up at index 2.
    EXPECT_STREQ(stored(2)->name, "GC4");
    EXPECT_EQ(d->num_func_constrs, 1);
    EXPECT_EQ(d->num_func_nonlinear, 0);
    // SIN was added without options, so it follows the default setting; the nonlinear count fell
    // to 0 when EXP went.
    EXPECT_EQ(d->num_func_default, 1);

    ASSERT_EQ(genconstr_mark_deleted(model, -1, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(d->num_gen_constrs, 0);
    // Removing the last constraint must also release the array and reset its pointer.
    EXPECT_EQ(d->nl.gen_constrs, nullptr);
    EXPECT_EQ(d->num_func_constrs, 0);
    EXPECT_EQ(d->num_norm2_constrs, 0);
}

TEST_F(GenConstrTest, NamesOnlyChangeIsAppliedAtOnce) {
    add_four();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // A new name of constraint 1, as the attribute layer records it.
    ASSERT_EQ(genconstr_mark_deleted(model, 1, std::vector<int>{1}.data()), 0);
    // The deletion mark above serves only to create the pending part and its array of flags.
    GenConstrPending *gp = pending()->gen_constrs;
    // Assigned, not or-ed in, so the deletion mark is gone and constraint 1 is only renamed.
    gp->chg[1] = GENCONSTR_CHG_NAME;
    // One slot for each of the four stored constraints; only slot 1 receives a name.
    gp->new_names = static_cast<char **>(env_calloc(model->env, 4, sizeof(char *)));
    ASSERT_NE(gp->new_names, nullptr);
    // The text is copied into the arena of the pending part, so it must reach the model before
    // that part is released.
    gp->new_names[1] = name_arena_copy(model->env, &gp->names, "renamed");
    ASSERT_NE(gp->new_names[1], nullptr);
    // Starts at 1 so that the census has to write the 0 itself; leaving the variable alone would
    // fail the check below.
    int changes = 1, names = 0;
    genconstr_pending_census(gp, &changes, &names);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(names, 1);

    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_STREQ(stored(1)->name, "renamed");
    EXPECT_EQ(model->data->num_gen_constrs, 4);
}

TEST_F(GenConstrTest, DeletedVariableInvalidatesConstraintWithoutChangingTheModel) {
    add_four();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // The ABS constraint (index 1) uses x1 as its argument.
    int del[1] = {1};
    // ABS stays in the model while its only argument goes, and unlike a list operand that argument
    // cannot simply be dropped.
    ASSERT_EQ(KSMdelvars(model, 1, del), 0);
    int v[1] = {2};
    ASSERT_EQ(KSMaddgenconstrAnd(model, "and", 0, 1, v), 0);
    EXPECT_EQ(KSMupdatemodel(model), 10029);
    EXPECT_STREQ(message(), "General constraint 1 became invalid after removal of variable");
    // The failed update discards the whole pending record, so neither the variable deletion nor
    // the new AND constraint is tried again later.
    EXPECT_EQ(model->pending, nullptr);
    ModelData *d = model->data;
    EXPECT_EQ(d->num_vars, 4);
    ASSERT_EQ(d->num_gen_constrs, 4);
    // MAX comes before the failing ABS and holds x1 and x2. Its list is untouched, so no
    // constraint may be renumbered until all of them have passed the check.
    EXPECT_EQ(stored(0)->vars[1], 2);
    EXPECT_EQ(stored(1)->argvar, 1);
}

TEST_F(GenConstrTest, FailedUpdateAddsNothing) {
    add_four();
    int ind[2] = {0, 1};
    const char *tags[2] = {"same", "same"};
    // Two variables receive the same tag, which makes the update fail for a reason that has
    // nothing to do with general constraints.
    ASSERT_EQ(pending_vtag_change(model, 0, 2, ind, tags), 0);
    EXPECT_EQ(KSMupdatemodel(model), 10003);
    EXPECT_EQ(model->data->num_gen_constrs, 0);
    EXPECT_EQ(model->data->nl.gen_constrs, nullptr);
    EXPECT_EQ(model->pending, nullptr);
    // The first four were discarded with the failed update and must be queued again. That this
    // works shows the model is still usable.
    add_four();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->data->num_gen_constrs, 4);
}

TEST_F(GenConstrTest, DeletedVariablesRenumberTheRest) {
    int v23[2] = {2, 3};
    ASSERT_EQ(KSMaddgenconstrMin(model, "min", 1, 2, v23, 0.0), 0);
    double a[1] = {2.0};
    int t[1] = {3};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 2, 0, 1, t, a, '<', 1.0), 0);
    ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", 3, 1, 2, std::vector<double>{0, 1}.data(),
                                 std::vector<double>{0, 1}.data()),
              0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // No constraint here uses x0, so nothing becomes invalid and every variable index simply drops
    // by one.
    int del[1] = {0};
    ASSERT_EQ(KSMdelvars(model, 1, del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->data->num_vars, 3);
    // MIN had resvar 1 and operands 2 and 3; they become 0, 1 and 2.
    EXPECT_EQ(stored(0)->resvar, 0);
    EXPECT_EQ(stored(0)->vars[0], 1);
    EXPECT_EQ(stored(0)->vars[1], 2);
    EXPECT_EQ(stored(1)->binvar, 1);
    EXPECT_EQ(stored(1)->vars[0], 2);
    // PWL had xvar 3 and yvar 1. Both ends are renumbered, each through its own field.
    EXPECT_EQ(stored(2)->xvar, 2);
    EXPECT_EQ(stored(2)->yvar, 0);
}

TEST_F(GenConstrTest, DeletedOperandsDropOutOfTheirLists) {
    add_four();
    double a[2] = {2.0, 3.0};
    int t[2] = {1, 3};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 2, 1, 2, t, a, '<', 1.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // x1 is an operand of MAX (0), the argument of ABS (1) and a term of
    // the indicator (4): deleted with ABS it only leaves the lists.
    int gc[1] = {1};
    // Both deletions belong to one update. A constraint that is going away itself must not be
    // checked for lost variables, or ABS would fail this update.
    ASSERT_EQ(KSMdelgenconstrs(model, 1, gc), 0);
    int var[1] = {1};
    ASSERT_EQ(KSMdelvars(model, 1, var), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(model->data->num_gen_constrs, 4);
    EXPECT_STREQ(stored(0)->name, "max");
    // MAX had x1 and x2; x1 leaves the list and the constraint stays valid with a single operand.
    ASSERT_EQ(stored(0)->nvars, 1);
    EXPECT_EQ(stored(0)->vars[0], 1);  // x2, renumbered
    EXPECT_STREQ(stored(1)->name, "exp");
    EXPECT_EQ(stored(1)->xvar, 1);
    EXPECT_EQ(stored(1)->yvar, 2);
    // The indicator has moved from index 4 to 3. Its terms were 2.0 * x1 and 3.0 * x3; the
    // coefficient has to move together with its variable, so 3.0 now stands first.
    ASSERT_EQ(stored(3)->nvars, 1);
    EXPECT_EQ(stored(3)->vars[0], 2);  // x3
    EXPECT_EQ(stored(3)->coefs[0], 3.0);

    // Deleting the resultant of the MAX fails the update.
    int res[1] = {0};
    // A resultant has no list to drop out of, so losing it makes the constraint invalid, unlike
    // the loss of an operand above.
    ASSERT_EQ(KSMdelvars(model, 1, res), 0);
    EXPECT_EQ(KSMupdatemodel(model), 10029);
    EXPECT_STREQ(message(), "General constraint 0 became invalid after removal of variable");
    EXPECT_EQ(model->data->num_vars, 3);
}

TEST_F(GenConstrTest, RenumberRefusesAndKeepsIndices) {
    add_four();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // x3 is the argument of ABS (1) and the yvar of EXP (2).
    int32_t map[4] = {0, 1, 2, -1};
    // The map gives the new index of every old variable, -1 for a deleted one. MAX does not use
    // x3, so ABS, whose resvar it is, is the first to fail. EXP also uses x3, but the lowest index
    // is the one reported.
    EXPECT_EQ(genconstr_renumber_check(model, map), 10029);
    EXPECT_STREQ(message(), "General constraint 1 became invalid after removal of variable");
    // The check only reads: the stored index is still the old one after the refusal.
    EXPECT_EQ(stored(1)->resvar, 3);
    // Here x0 is deleted and the others move down by one.
    int32_t shift[4] = {-1, 0, 1, 2};
    EXPECT_EQ(genconstr_renumber_check(model, shift), 10029);  // MAX's resvar is x0
    EXPECT_STREQ(message(), "General constraint 0 became invalid after removal of variable");
}

}  // namespace
