// Callback queries: the what-code table, the checks of KSMcbget, which
// codes answer at which where point, and the values of each where point.
#include "model/callback_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "held_clock.h"
#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model_edit_fixture.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

namespace {

// Registered only so that the model has a callback and with it a context. The tests call KSMcbget
// on that context themselves, so the return value 0 never steers a run.
int noop_callback(Model *, void *, int, void *) { return 0; }

// Every code KSMgetcbwhatinfo knows, from a scan of the code range.
std::vector<int> known_codes() {
    // The scan goes upwards, so the result is sorted. The expected lists compared with answering()
    // further down must therefore be in ascending order.
    std::vector<int> codes;
    for (int what = -10; what < 13000; what++) {
        int type = 0, array = 0;
        if (KSMgetcbwhatinfo(nullptr, what, &type, &array) == 0) codes.push_back(what);
    }
    return codes;
}

// Result buffer with guard bytes: tells how many bytes an answer wrote.
struct Probe {
    // A byte counts as written only if it differs from FILL. An int answer of 7 leaves 07 00 00 00
    // and counts as 4 bytes on a little-endian machine, zeros included, but a last byte equal to
    // 0xA5 would make the answer look shorter.
    static constexpr unsigned char FILL = 0xA5;
    // Aligned for a double because KSMcbget gets the raw bytes as the destination for ints,
    // doubles and pointers alike.
    alignas(double) unsigned char bytes[64];
    Probe() { std::memset(bytes, FILL, sizeof bytes); }
    size_t written() const {
        size_t last = 0;
        for (size_t k = 0; k < sizeof bytes; k++)
            if (bytes[k] != FILL) last = k + 1;
        return last;
    }
    // The bytes are copied out rather than read through a cast pointer, which would break the
    // aliasing rules. After a refused query this returns the fill pattern, not 0.
    int as_int() const {
        int32_t v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    double as_double() const {
        double v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
};

// Anything that is neither int nor double is a text code, whose answer is a pointer to the
// characters and so has the size of a pointer, whatever the length of the text.
size_t size_of_type(int type) {
    if (type == CB_TYPE_INT) return sizeof(int32_t);
    return type == CB_TYPE_DOUBLE ? sizeof(double) : sizeof(char *);
}

// Plays the part of a running solver: each test fills the context fields a where point reads, then
// queries the context directly. No optimisation runs here, so a value that comes back can be
// traced to the field the test set.
class CallbackQueryTest : public ModelEditTest {
public:
    void SetUp() override {
        ModelEditTest::SetUp();
        // The context is read from the environment only after a callback is registered. The
        // assertion on ctx stops the setup before a null context is used.
        ASSERT_EQ(KSMsetcallbackfunc(model, noop_callback, nullptr), 0);
        ctx = model->env->callbacks.callback_context;
        ASSERT_NE(ctx, nullptr);
        // The queries are asked as from inside a call of the user function.
        ctx->depth = 1;
    }
    // Tests hang stack records and a hand-made simplex workspace on the context and the model.
    // These pointers are dropped before the base class tears the model down, also when a failed
    // assertion left a test early. Fields not reset here, such as ctx->model or the model sense,
    // must be restored by the test that changes them.
    void TearDown() override {
        ctx->depth = 0;
        ctx->where_data = nullptr;
        ctx->current_model = nullptr;
        model->simplex = nullptr;
        ModelEditTest::TearDown();
    }

    // Asks what at the where point `where` and checks that a successful
    // answer writes exactly its table type.
    int ask(int where, int what, Probe *probe) {
        // The where point is given twice, in the context and as an argument. Both are kept equal
        // so that a refusal comes from the code asked, not from a mismatch.
        ctx->where = where;
        const int rc = KSMcbget(ctx, where, what, probe->bytes);
        int type = 0, array = 0;
        // Array answers are left out because their length depends on the model, not on the type.
        // The check is an upper bound, since a final byte equal to FILL would not be counted.
        if (rc == 0 && KSMgetcbwhatinfo(nullptr, what, &type, &array) == 0 && !array) {
            EXPECT_LE(probe->written(), size_of_type(type)) << what;
        }
        return rc;
    }

    // Uses EXPECT, as ASSERT cannot be used in a function that returns a value. After a failure
    // the caller goes on with the fill pattern read as a double.
    double ask_double(int where, int what) {
        Probe p;
        EXPECT_EQ(ask(where, what, &p), 0) << what;
        return p.as_double();
    }

    // Only for codes whose table type is int. For a double code this would return the first four
    // bytes of the double.
    int ask_int(int where, int what) {
        Probe p;
        EXPECT_EQ(ask(where, what, &p), 0) << what;
        return p.as_int();
    }

    // The codes that answer at where, with the where data in place.
    std::vector<int> answering(int where) {
        std::vector<int> codes;
        // Room for 64 values, since a code that answers with an array writes more than one.
        std::vector<double> big(64);
        for (int what : known_codes()) {
            ctx->where = where;
            if (KSMcbget(ctx, where, what, big.data()) == 0) codes.push_back(what);
        }
        return codes;
    }

    // Borrowed from the model's environment, never freed by the fixture.
    CallbackContext *ctx = nullptr;
};

// ---- Table and checks ---------------------------------------------------

TEST_F(CallbackQueryTest, WhatInfoTable) {
    struct Row {
        int what, type, array;
    };
    const Row rows[] = {
        {1000, 1, 0}, {1004, 1, 0}, {2000, 2, 0}, {2003, 2, 0}, {2004, 1, 0}, {3000, 2, 0},
        {3003, 1, 0}, {3008, 1, 0}, {3500, 2, 0}, {3503, 1, 0}, {3504, 2, 0}, {3505, 1, 0},
        {3506, 1, 0}, {3507, 2, 0}, {4001, 2, 1}, {4005, 2, 0}, {4006, 1, 0}, {4500, 1, 0},
        {4502, 2, 0}, {5001, 1, 0}, {5002, 2, 1}, {5007, 1, 0}, {5500, 2, 0}, {6001, 3, 0},
        {6005, 2, 0}, {7001, 1, 0}, {7006, 2, 0}, {8003, 2, 1}, {8007, 1, 0}, {8012, 2, 0},
        {9006, 1, 0}, {10001, 2, 0}, {11001, 1, 0}, {11005, 2, 0}};
    for (const Row &r : rows) {
        // Starts at -1, a value no row expects, so an output that was not written fails the
        // comparison.
        int type = -1, array = -1;
        ASSERT_EQ(KSMgetcbwhatinfo(nullptr, r.what, &type, &array), 0) << r.what;
        EXPECT_EQ(type, r.type) << r.what;
        EXPECT_EQ(array, r.array) << r.what;
    }
    // Mostly the codes just outside each block, such as 1005 after the last presolve code 1004. A
    // refusal must also leave both outputs at -1.
    for (int what : {-1, 0, 999, 1005, 2005, 3009, 3508, 4000, 4009, 4503, 5000, 5010, 5501, 6000,
                     6006, 7000, 7007, 8000, 8013, 9000, 9007, 10000, 10007, 11000, 11006}) {
        int type = -1, array = -1;
        EXPECT_EQ(KSMgetcbwhatinfo(nullptr, what, &type, &array), 10011) << what;
        EXPECT_EQ(type, -1);
        EXPECT_EQ(array, -1);
    }
    int type = 0;
    // Code 2000 is a known one, so the missing array pointer is the only reason for the error, and
    // it gives 10002 instead of the 10011 of an unknown code.
    EXPECT_EQ(KSMgetcbwhatinfo(nullptr, 2000, &type, nullptr), 10002);
}

TEST_F(CallbackQueryTest, NullDeadContextAndNullResult) {
    double value = 0;
    EXPECT_EQ(KSMcbget(nullptr, 0, CB_RUNTIME, &value), 10011);
    // A context with all fields zero is refused like a null one, while a live context with a null
    // result pointer gives 10002.
    CallbackContext dead{};
    EXPECT_EQ(KSMcbget(&dead, 0, CB_RUNTIME, &value), 10011);
    EXPECT_EQ(KSMcbget(ctx, 0, CB_RUNTIME, nullptr), 10002);
    EXPECT_EQ(callback_get_info(nullptr, CB_RUNTIME, &value), 10011);
}

// A child environment's context names the user model it was copied for;
// once that model is freed, a query through the context is refused without
// reading the freed record.
TEST_F(CallbackQueryTest, ContextWhoseModelWasFreedIsRefused) {
    KSMmodel *user = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &user, "u", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMsetcallbackfunc(user, noop_callback, nullptr), 0);
    user->env->callbacks.active_callback = user->env->callbacks.callback;  // armed, as in a run
    Env *child = nullptr;
    ASSERT_EQ(env_copy(env, &child, 0), 0);
    ASSERT_EQ(callback_copy_settings(child, user->env), 0);
    CallbackContext *child_ctx = child->callbacks.callback_context;
    ASSERT_EQ(child_ctx->model, user);
    child_ctx->depth = 1;  // inside a call
    double value = -1;
    // The control case: the same query is answered while the user model lives, so the refusal
    // after KSMfreemodel can only come from the freeing.
    EXPECT_EQ(KSMcbget(child_ctx, CB_WHERE_POLLING, CB_RUNTIME, &value), 0);

    ASSERT_EQ(KSMfreemodel(user), 0);
    EXPECT_EQ(KSMcbget(child_ctx, CB_WHERE_POLLING, CB_RUNTIME, &value), 10011);
    env_release(&child);
}

TEST_F(CallbackQueryTest, UnknownCodesWriteNothing) {
    for (int where : {CB_WHERE_POLLING, CB_WHERE_SIMPLEX, CB_WHERE_MESSAGE}) {
        for (int what : {0, 1999, 2005, 6000, 6006, 12000}) {
            // A new probe for each query, so that bytes written by one cannot be blamed on the
            // next.
            Probe p;
            EXPECT_EQ(ask(where, what, &p), 10011) << what;
            EXPECT_EQ(p.written(), 0u);
        }
    }
}

TEST_F(CallbackQueryTest, QueryClearsTheModelsError) {
    set_env_error(model->env, 10005, 1, "an earlier failure");
    Probe p;
    EXPECT_EQ(ask(CB_WHERE_POLLING, CB_MEM_USED, &p), 0);
    EXPECT_STREQ(KSMgetmerrormsg(model), "");
}

// ---- General codes ------------------------------------------------------

TEST_F(CallbackQueryTest, PollingAndMessageAnswerOnlyTheGeneralCodes) {
    // The lists differ only in 6001, the text code, which has nothing to point to at a polling
    // call.
    EXPECT_EQ(answering(CB_WHERE_POLLING), (std::vector<int>{6002, 6003, 6004, 6005}));
    EXPECT_EQ(answering(CB_WHERE_MESSAGE), (std::vector<int>{6001, 6002, 6003, 6004, 6005}));
    std::snprintf(ctx->message, sizeof ctx->message, "a line\n");
    const char *text = nullptr;
    ctx->where = CB_WHERE_MESSAGE;
    ASSERT_EQ(KSMcbget(ctx, CB_WHERE_MESSAGE, CB_MESSAGE_TEXT, &text), 0);
    EXPECT_STREQ(text, "a line\n");
}

TEST_F(CallbackQueryTest, RuntimeAndWorkAreZeroBeforeARun) {
    EXPECT_EQ(ctx->start_time, 0.0);
    EXPECT_EQ(ask_double(CB_WHERE_POLLING, CB_RUNTIME), 0.0);
    EXPECT_EQ(ask_double(CB_WHERE_POLLING, CB_WORK), 0.0);
    // Once a run has started they count from its start.
    HeldClock clock;
    // The runtime can be compared exactly with 5.0 only because the clock is held; a running clock
    // would have moved on by the time of the query.
    ctx->start_time = clock.now - 5.0;
    // Work is raised in raw units and answered divided by 1e9, so 3e9 reads as 3.0.
    callback_chain_raise_work(ctx, 3e9);
    EXPECT_EQ(ask_double(CB_WHERE_POLLING, CB_RUNTIME), 5.0);
    EXPECT_EQ(ask_double(CB_WHERE_POLLING, CB_WORK), 3.0);
    // Both need the context's model.
    ctx->model = nullptr;
    Probe p;
    EXPECT_EQ(ask(CB_WHERE_POLLING, CB_RUNTIME, &p), 10011);
    EXPECT_EQ(ask(CB_WHERE_POLLING, CB_WORK, &p), 10011);
    // TearDown does not put this field back.
    ctx->model = model;
}

TEST_F(CallbackQueryTest, MemoryFigures) {
    // The order matters: the peak is asked second, so it covers the moment at which the used
    // figure was taken.
    const double used = ask_double(CB_WHERE_POLLING, CB_MEM_USED);
    const double peak = ask_double(CB_WHERE_POLLING, CB_MEM_PEAK);
    EXPECT_GE(used, 0.0);
    EXPECT_GE(peak, used);
}

// ---- Simplex ------------------------------------------------------------------

TEST_F(CallbackQueryTest, SimplexAnswersFromTheCurrentModelsWorkspace) {
    Probe p;
    EXPECT_EQ(ask(CB_WHERE_SIMPLEX, CB_SIMPLEX_ITERATIONS, &p), 10011);  // no current model
    // Zeroed memory, so the fields not set below read as 0 or null. The iteration count adds the
    // earlier and the current iterations, 3 + 4 = 7, and the objective is multiplied by the sense,
    // 5.5 * -1 = -5.5.
    auto *sw = static_cast<SimplexWork *>(std::calloc(1, sizeof(SimplexWork)));
    sw->stats.prior_iterations = 3;
    sw->stats.iterations = 4;
    sw->run.objective = 5.5;
    sw->lp.obj_sense = -1;
    sw->pricing.primal_infeas_sum = 0.25;
    sw->pricing.dual_infeas_sum = 0.5;
    model->simplex = sw;
    EXPECT_EQ(callback_set_current_model(model->env, model), nullptr);
    EXPECT_EQ(ask_double(CB_WHERE_SIMPLEX, 2000), 7.0);
    EXPECT_EQ(ask_double(CB_WHERE_SIMPLEX, 2001), -5.5);
    EXPECT_EQ(ask_double(CB_WHERE_SIMPLEX, 2002), 0.25);
    EXPECT_EQ(ask_double(CB_WHERE_SIMPLEX, 2003), 0.5);
    struct Case {
        int shift_state;
        bool records;
        int expected;
    };
    DualPricingT<double> *some =
        reinterpret_cast<DualPricingT<double> *>(sw);  // only tested for null
    // State 2 is asked both ways because there the answer depends on the pricing records: 1
    // without them, 2 with them.
    for (const Case &c : {Case{0, false, 0}, Case{1, true, 1}, Case{2, false, 1},
                          Case{2, true, 2}, Case{3, false, 2}}) {
        sw->run.shift_state = c.shift_state;
        sw->arrays_d.dual_pricing = c.records ? some : nullptr;
        EXPECT_EQ(ask_int(CB_WHERE_SIMPLEX, 2004), c.expected) << c.shift_state;
    }
    // The pointer names the workspace itself, not real pricing records, so it is cleared before
    // further queries run.
    sw->arrays_d.dual_pricing = nullptr;
    EXPECT_EQ(answering(CB_WHERE_SIMPLEX),
              (std::vector<int>{2000, 2001, 2002, 2003, 2004, 6002, 6003, 6004, 6005}));
    // Detached before the block is released, so that the model never holds a pointer to freed
    // memory.
    model->simplex = nullptr;
    std::free(sw);
}

// ---- MIP points --------------------------------------------------------------

TEST_F(CallbackQueryTest, MipAnswersOnlyFromASnapshot) {
    Probe p;
    EXPECT_EQ(ask(CB_WHERE_MIP, CB_MIP_BEST_OBJ, &p), 10011);
    // With sense -1 the objective and both bounds change sign, 10 to -10, 12 to -12 and 11 to -11,
    // while counts and the node level come back as stored.
    model->data->model_sense = -1;
    ctx->snapshot_valid = 1;
    ctx->snap_best_obj = 10;
    ctx->snap_best_bound = 12;
    ctx->snap_explored = 40;
    ctx->snap_sol_count = 3;
    ctx->node_level = 6;
    ctx->node_bound = 11;
    EXPECT_EQ(ask_double(CB_WHERE_MIP, 3000), -10.0);
    EXPECT_EQ(ask_double(CB_WHERE_MIP, 3001), -12.0);
    EXPECT_EQ(ask_double(CB_WHERE_MIP, 3002), 40.0);
    EXPECT_EQ(ask_int(CB_WHERE_MIP, 3003), 3);
    EXPECT_EQ(ask_int(CB_WHERE_MIP, 3505), 6);
    EXPECT_EQ(ask_double(CB_WHERE_MIP, 3504), -11.0);
    EXPECT_EQ(ask(CB_WHERE_MIP, 4001, &p), 10011);  // a code of another point
    ctx->snapshot_valid = 0;
    model->data->model_sense = 1;
}

// SetUp leaves where_data null, so there is no node record to answer from.
TEST_F(CallbackQueryTest, NodePointHasNothingToAnswerWithoutANode) {
    Probe p;
    EXPECT_EQ(ask(CB_WHERE_MIPNODE, CB_MIPNODE_STATUS, &p), 10011);
    EXPECT_EQ(ask(CB_WHERE_MIPNODE, CB_MIPNODE_REL, &p), 10011);
}

// Gives the model the objective x0 + 2 x1 + 3 x2 + 4 x3, to be maximised, so that both the
// objective value and the sign of the infinite defaults can be checked.
class MipSolQueryTest : public CallbackQueryTest {
public:
    void SetUp() override {
        CallbackQueryTest::SetUp();
        double obj[4] = {1, 2, 3, 4};
        ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, 4, obj), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
};

TEST_F(MipSolQueryTest, SolutionAndObjectiveInTheUsersSense) {
    const double x[4] = {1, 0, 0.5, 2};
    MipSolReport report{nullptr, x, 42};
    WorkCounter counter;
    work_counter_init(&counter, 0);
    counter.work = 123.0;
    ctx->where_data = &report;
    ctx->work = &counter;
    double values[4] = {0, 0, 0, 0};
    ctx->where = CB_WHERE_MIPSOL;
    ASSERT_EQ(KSMcbget(ctx, 4, CB_MIPSOL_SOL, values), 0);
    for (int j = 0; j < 4; j++) EXPECT_EQ(values[j], x[j]);
    // 1*1 + 2*0 + 3*0.5 + 4*2 = 10.5, computed from the solution in the report and the model's own
    // coefficients.
    EXPECT_EQ(ask_double(CB_WHERE_MIPSOL, CB_MIPSOL_OBJ), 10.5);
    // A maximisation without incumbent: best objective -1e100, bounds +1e100.
    EXPECT_EQ(ask_double(CB_WHERE_MIPSOL, CB_MIPSOL_BEST_OBJ), -1e100);
    EXPECT_EQ(ask_double(CB_WHERE_MIPSOL, CB_MIPSOL_BEST_BOUND), 1e100);
    EXPECT_EQ(ask_double(CB_WHERE_MIPSOL, CB_MIPSOL_PLAIN_BOUND), 1e100);
    EXPECT_EQ(ask_double(CB_WHERE_MIPSOL, CB_MIPSOL_NODES), 0.0);
    EXPECT_EQ(ask_int(CB_WHERE_MIPSOL, CB_MIPSOL_SOL_COUNT), 0);
    EXPECT_EQ(ask_int(CB_WHERE_MIPSOL, CB_MIPSOL_TAG), 42);
    // This code returns the counter as it stands, without the division by 1e9 seen for CB_WORK,
    // and 0.0 when the context has no counter.
    EXPECT_EQ(ask_double(CB_WHERE_MIPSOL, CB_MIPSOL_WORK), 123.0);
    ctx->work = nullptr;
    EXPECT_EQ(ask_double(CB_WHERE_MIPSOL, CB_MIPSOL_WORK), 0.0);
    EXPECT_EQ(ask_int(CB_WHERE_MIPSOL, CB_MIPSOL_PHASE), ctx->phase);
}

TEST_F(MipSolQueryTest, MissingSolution) {
    MipSolReport report{nullptr, nullptr, 0};
    ctx->where_data = &report;
    ctx->where = CB_WHERE_MIPSOL;
    double values[4] = {0, 0, 0, 0};
    // Unlike a refusal with 10011, this error still writes: each of the four entries is
    // overwritten with 1e101.
    EXPECT_EQ(KSMcbget(ctx, 4, CB_MIPSOL_SOL, values), 10005);
    for (double v : values) EXPECT_EQ(v, 1e101);
    double objective = 0;
    EXPECT_EQ(KSMcbget(ctx, 4, CB_MIPSOL_OBJ, &objective), 10005);
    EXPECT_EQ(objective, 1e100);  // -1e100 times the sense of a maximisation
    // Without the report nothing of where 4 answers.
    ctx->where_data = nullptr;
    EXPECT_EQ(KSMcbget(ctx, 4, CB_MIPSOL_TAG, values), 10011);
}

// ---- Barrier, IIS, nonlinear barrier, presolve ---------------------------------

TEST_F(CallbackQueryTest, ProgressRecordsOfTheOtherSolvers) {
    Probe p;
    EXPECT_EQ(ask(CB_WHERE_BARRIER, CB_BARRIER_ITERATIONS, &p), 10011);
    CallbackBarrierProgress barrier{9, -1.0, 2.0, 3.0, {3.0, 4.0}, 0.125, 0.0625};
    // where_data carries no type; the where point decides which record it is read as. Record and
    // where point must be changed together, here and in the parts below.
    ctx->where_data = &barrier;
    EXPECT_EQ(ask_int(CB_WHERE_BARRIER, 7001), 9);
    // The record's own factor -1.0 turns the objectives 2.0 and 3.0 into -2.0 and -3.0. The pair
    // {3.0, 4.0} is answered as one figure, sqrt(9 + 16) = 5.0.
    EXPECT_EQ(ask_double(CB_WHERE_BARRIER, 7002), -2.0);
    EXPECT_EQ(ask_double(CB_WHERE_BARRIER, 7003), -3.0);
    EXPECT_EQ(ask_double(CB_WHERE_BARRIER, 7004), 5.0);
    EXPECT_EQ(ask_double(CB_WHERE_BARRIER, 7005), 0.125);
    EXPECT_EQ(ask_double(CB_WHERE_BARRIER, 7006), 0.0625);

    // IIS counters: constraints min, bounds min, constraints max, bounds
    // max, constraints guess, bounds guess.
    int32_t iis[6] = {1, 2, 3, 4, 5, -1};
    ctx->where_data = iis;
    // The codes run through the constraint counters first and then the bounds, while the record
    // alternates them. So 9002 reads slot 2, value 3, and 9004 reads slot 1, value 2.
    const int expected[6] = {1, 3, 5, 2, 4, -1};
    for (int k = 0; k < 6; k++) EXPECT_EQ(ask_int(CB_WHERE_IIS, 9001 + k), expected[k]);
    EXPECT_EQ(callback_iis_what_slot(9000), -1);
    EXPECT_EQ(callback_iis_what_slot(9007), -1);

    CallbackNlBarrierProgress nl{4, 1.5, 0.25, 0.5, 0.75};
    ctx->where_data = &nl;
    EXPECT_EQ(ask_int(CB_WHERE_NLBAR, 11001), 4);
    EXPECT_EQ(ask_double(CB_WHERE_NLBAR, 11002), 1.5);
    EXPECT_EQ(ask_double(CB_WHERE_NLBAR, 11005), 0.75);
    ctx->where_data = nullptr;

    CallbackPresolveProgress presolve{1, 2, 3, 4, 5};
    EXPECT_EQ(ask(CB_WHERE_PRESOLVE, 1000, &p), 10011);
    // Presolve figures have a pointer of their own, apart from where_data; while it is null the
    // presolve codes are refused.
    ctx->presolve_progress = &presolve;
    for (int k = 0; k < 5; k++) EXPECT_EQ(ask_int(CB_WHERE_PRESOLVE, 1000 + k), k + 1);
    ctx->presolve_progress = nullptr;

    // Multi-objective and first-order points answer only the general codes.
    EXPECT_EQ(answering(CB_WHERE_MULTIOBJ), (std::vector<int>{6002, 6003, 6004, 6005}));
    EXPECT_EQ(answering(CB_WHERE_PDHG), (std::vector<int>{6002, 6003, 6004, 6005}));
}

}  // namespace
