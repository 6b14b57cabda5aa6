// User callbacks: registration and arming, the where mask, the polling
// throttle, termination, nested calls, the error-message guard, solution
// files at MIPSOL points, settings handed to child environments, and calls
// from several threads on one context.
#include "model/callbacks.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "held_clock.h"
#include "kestrum_c.h"
#include "model/model_edit_fixture.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// What a recording callback saw.
struct Record {
    // Where codes in the order the calls arrive. A nested call or a sync call gets its own entry,
    // so the vector shows both which calls were made and how they were ordered.
    std::vector<int> wheres;
    std::vector<std::string> messages;
    // Handed back from each call. It stays 0 except where a test checks that a non-zero code
    // passes through.
    int result = 0;
};

// Logs each call into the Record passed as usrdata. Only message calls query cbdata, because
// CB_MESSAGE_TEXT can be asked for at that where alone. The text is copied into a std::string, so
// the record does not depend on the library's pointer after the call.
int record_callback(Model *, void *cbdata, int where, void *usrdata) {
    auto *rec = static_cast<Record *>(usrdata);
    rec->wheres.push_back(where);
    if (where == CB_WHERE_MESSAGE) {
        const char *text = nullptr;
        if (KSMcbget(cbdata, where, CB_MESSAGE_TEXT, &text) == 0) rec->messages.push_back(text);
    }
    return rec->result;
}

int other_callback(Model *, void *, int, void *) { return 0; }

class CallbacksTest : public ModelEditTest {
public:
    Env *menv() { return model->env; }
    // Reads the pointer afresh on each use, so a test that registers again looks at the context
    // then in force.
    CallbackContext *ctx() { return menv()->callbacks.callback_context; }

    // Registers record_callback on the model and arms it, as an optimize
    // call does.
    void register_and_arm(Record *rec) {
        // A failing ASSERT_EQ leaves only this helper, not the calling test. The callback would
        // then stay unarmed and the test would go on with missing calls.
        ASSERT_EQ(KSMsetcallbackfunc(model, record_callback, rec), 0);
        // Registration fills callbacks.callback, but calls go through active_callback. Without
        // this copy a callback registered on the model receives nothing.
        menv()->callbacks.active_callback = menv()->callbacks.callback;
    }

    // Passes no work counter, so calls made through this helper carry no work. Tests of work syncs
    // and of raised work call invoke_user_callback directly.
    int invoke(int where, void *data = nullptr) {
        return invoke_user_callback(menv(), nullptr, where, data, nullptr);
    }
};

// ---- Registration ------------------------------------------------------

TEST_F(CallbacksTest, ModelCallbackIsRegisteredButNotArmed) {
    Record rec;
    ASSERT_EQ(KSMsetcallbackfunc(model, record_callback, &rec), 0);
    KSMcallbackfn fn = nullptr;
    ASSERT_EQ(KSMgetcallbackfunc(model, &fn), 0);
    EXPECT_EQ(fn, record_callback);
    EXPECT_EQ(menv()->callbacks.active_callback, nullptr);
    // An unarmed callback is no error: the call returns 0 and the user function is not entered.
    EXPECT_EQ(invoke(CB_WHERE_SIMPLEX), 0);
    EXPECT_TRUE(rec.wheres.empty());

    // Removing keeps the context and its data.
    CallbackContext *context = ctx();
    ASSERT_EQ(KSMsetcallbackfunc(model, nullptr, nullptr), 0);
    ASSERT_EQ(KSMgetcallbackfunc(model, &fn), 0);
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(ctx(), context);
    EXPECT_EQ(context->magic, CALLBACK_MAGIC);
}

TEST_F(CallbacksTest, EnvironmentCallbackStaysArmedAfterARun) {
    Record rec;
    ASSERT_EQ(KSMsetcallbackfuncenv(menv(), record_callback, &rec), 0);
    KSMcallbackfn fn = nullptr;
    ASSERT_EQ(KSMgetcallbackfuncenv(menv(), &fn), 0);
    EXPECT_EQ(fn, record_callback);
    EXPECT_EQ(invoke(CB_WHERE_SIMPLEX), 0);
    // Disarming puts an environment registration back in force instead of clearing it, so the
    // barrier call below still arrives.
    callback_disarm(menv());
    EXPECT_EQ(invoke(CB_WHERE_BARRIER), 0);
    EXPECT_EQ(rec.wheres, (std::vector<int>{CB_WHERE_SIMPLEX, CB_WHERE_BARRIER}));

    // A model registration afterwards is disarmed at the end of a run.
    ASSERT_EQ(KSMsetcallbackfunc(model, record_callback, &rec), 0);
    // Armed by hand as an optimize call would do. This time the registration came through the
    // model, so callback_disarm must leave active_callback null.
    menv()->callbacks.active_callback = menv()->callbacks.callback;
    callback_disarm(menv());
    EXPECT_EQ(menv()->callbacks.active_callback, nullptr);
}

TEST_F(CallbacksTest, EmptyWhereMaskIsRefused) {
    struct Case {
        int mask;
        bool has_fn;
        int expected;
    };
    // Mask 0 selects no where at all, and 0x1000 sets only bit 12, just above the twelve bits of
    // 0xfff. Both are refused with 10003 when a function is given. With a null function the mask
    // does not matter, because the call removes the callback, so mask 0 returns 0.
    const Case cases[] = {
        {0, true, 10003}, {0x1000, true, 10003}, {0, false, 0}, {1 << CB_WHERE_MIPSOL, true, 0}};
    for (const Case &c : cases) {
        KSMcallbackfn fn = c.has_fn ? record_callback : nullptr;
        EXPECT_EQ(KSMsetcallbackfuncadv(model, fn, nullptr, c.mask), c.expected) << c.mask;
        if (c.expected != 0) {
            EXPECT_STREQ(KSMgetmerrormsg(model), "Invalid callback 'where' flags");
        }
        EXPECT_EQ(KSMsetcallbackfuncenvadv(menv(), fn, nullptr, c.mask), c.expected) << c.mask;
        if (c.expected != 0) {
            EXPECT_STREQ(KSMgeterrormsg(menv()), "Invalid callback 'where' flags");
        }
    }
}

TEST_F(CallbacksTest, WhereMaskSelectsTheCalls) {
    Record rec;
    ASSERT_EQ(KSMsetcallbackfuncenvadv(menv(), record_callback, &rec,
                                       (1 << CB_WHERE_SIMPLEX) | (1 << CB_WHERE_NLBAR)),
              0);
    // Each where is tried with null data. The dropped calls also return 0, so only the recorded
    // wheres tell a delivered call from a masked one.
    for (int where = 0; where <= CB_WHERE_NLBAR; where++) EXPECT_EQ(invoke(where), 0);
    EXPECT_EQ(rec.wheres, (std::vector<int>{CB_WHERE_SIMPLEX, CB_WHERE_NLBAR}));
}

TEST_F(CallbacksTest, QueriesOfTheCallbackFunctionCheckTheirArguments) {
    KSMcallbackfn fn = nullptr;
    // With a null destination there is still a model to hold the message, so both code and text
    // are checked. With a null model only the code can be.
    EXPECT_EQ(KSMgetcallbackfunc(model, nullptr), 10002);
    EXPECT_STREQ(KSMgetmerrormsg(model), "Unable to query callback function");
    EXPECT_EQ(KSMgetcallbackfunc(nullptr, &fn), 10002);
    EXPECT_EQ(KSMgetcallbackfuncenv(menv(), nullptr), 10002);
    EXPECT_STREQ(KSMgeterrormsg(menv()), "Unable to query callback function");
    EXPECT_EQ(KSMgetcallbackfuncenv(nullptr, &fn), 10002);
    EXPECT_EQ(KSMsetcallbackfunc(nullptr, record_callback, nullptr), 10002);
    EXPECT_EQ(KSMsetcallbackfuncenv(nullptr, record_callback, nullptr), 10002);
}

void log_sink(const char *, void *) {}

TEST_F(CallbacksTest, LogCallbackIsSetAndRead) {
    int data = 0;
    ASSERT_EQ(KSMsetlogcallbackfuncenv(env, log_sink, &data), 0);
    KSMlogcallbackfn fn = nullptr;
    void *got = nullptr;
    ASSERT_EQ(KSMgetlogcallbackfuncenv(env, &fn, &got), 0);
    EXPECT_EQ(fn, log_sink);
    EXPECT_EQ(got, &data);
    // Either destination may be left out.
    EXPECT_EQ(KSMgetlogcallbackfuncenv(env, nullptr, nullptr), 0);

    ASSERT_EQ(KSMsetlogcallbackfunc(model, log_sink, &data), 0);
    // The setter on the model stores into the model's environment, so the result is read there and
    // not through a getter on the model.
    EXPECT_EQ(menv()->callbacks.log_callback, log_sink);
    EXPECT_EQ(menv()->callbacks.log_callback_data, &data);

    EXPECT_EQ(KSMsetlogcallbackfunc(nullptr, log_sink, nullptr), 10002);
    EXPECT_EQ(KSMsetlogcallbackfuncenv(nullptr, log_sink, nullptr), 10002);
    EXPECT_EQ(KSMgetlogcallbackfuncenv(nullptr, &fn, &got), 10002);
}

// ---- Invocation rules ----------------------------------------------------

TEST_F(CallbacksTest, PollingIsThrottledToOneCallPerMillisecond) {
    // The clock moves only when the test moves it, so that a loaded machine,
    // which may pause this thread for longer than the interval between two
    // calls, cannot change the outcome.
    HeldClock clock;
    Record rec;
    ASSERT_EQ(KSMsetcallbackfuncenv(menv(), record_callback, &rec), 0);
    // The first poll after installation passes.
    EXPECT_EQ(invoke(CB_WHERE_POLLING), 0);
    EXPECT_EQ(rec.wheres.size(), 1u);
    // Any call restarts the interval, and a poll within it is dropped.
    clock.advance(0.005);
    EXPECT_EQ(invoke(CB_WHERE_SIMPLEX), 0);
    // 0.9 ms after the simplex call is still inside the 1 ms interval, so the poll below is
    // dropped and the count stays at 2.
    clock.advance(0.0009);
    EXPECT_EQ(invoke(CB_WHERE_POLLING), 0);
    EXPECT_EQ(rec.wheres.size(), 2u);
    clock.advance(0.0002);  // 1.1 ms after the simplex call
    // This poll passes only because the dropped one did not restart the interval; otherwise just
    // 0.2 ms would have elapsed. The poll that passes does restart it, so the next one, at the
    // same instant, is dropped. The record ends as polling (0), simplex (2), polling (0).
    EXPECT_EQ(invoke(CB_WHERE_POLLING), 0);
    EXPECT_EQ(invoke(CB_WHERE_POLLING), 0);
    EXPECT_EQ(rec.wheres, (std::vector<int>{0, 2, 0}));
}

TEST_F(CallbacksTest, AfterTerminateOnlySolutionsAndMessagesPass) {
    Record rec;
    register_and_arm(&rec);
    KSMterminate(model);
    // The MIPSOL call is one of the two that get through, so it is given a report as its where
    // data. The other wheres are passed null.
    MipSolReport report{nullptr, nullptr, 0};
    for (int where = 0; where <= CB_WHERE_NLBAR; where++)
        EXPECT_EQ(invoke(where, where == CB_WHERE_MIPSOL ? &report : nullptr), 0);
    EXPECT_EQ(rec.wheres, (std::vector<int>{CB_WHERE_MIPSOL, CB_WHERE_MESSAGE}));
}

TEST_F(CallbacksTest, NodeCallWithoutSearchMakesNoCall) {
    Record rec;
    register_and_arm(&rec);
    // Gives the call non-null data, so that missing data cannot be the reason it is dropped. The
    // result is 0, not an error.
    int node = 0;
    EXPECT_EQ(invoke(CB_WHERE_MIPNODE, &node), 0);
    EXPECT_TRUE(rec.wheres.empty());
}

TEST_F(CallbacksTest, NonZeroResultIsReturnedUnchanged) {
    Record rec;
    rec.result = 12345;
    register_and_arm(&rec);
    EXPECT_EQ(invoke(CB_WHERE_SIMPLEX), 12345);
    // The mark must be cleared on the failing path too, or the model would go on looking as if it
    // were inside its callback.
    EXPECT_EQ(model->run.in_callback, 0);
}

// A callback at where 2 that prints a log line: the line comes back as a
// nested where-6 call, after which the outer call's fields are intact.
struct NestedProbe {
    Env *env = nullptr;
    int data = 0;
    std::vector<int> wheres;
    // The -1 values here and in query_after cannot be mistaken for the expected results, so a
    // callback that never ran shows up as a failure.
    int where_after = -1;
    void *data_after = nullptr;
    int query_after = -1;
    std::string message;
};

int nested_callback(Model *, void *cbdata, int where, void *usrdata) {
    auto *p = static_cast<NestedProbe *>(usrdata);
    auto *c = static_cast<CallbackContext *>(cbdata);
    p->wheres.push_back(where);
    if (where == CB_WHERE_MESSAGE) {
        const char *text = nullptr;
        if (KSMcbget(cbdata, where, CB_MESSAGE_TEXT, &text) == 0) p->message = text;
        // Returning here ends the nesting. If the message call went on to log_printf, each line
        // would trigger another message call.
        return 0;
    }
    // Re-enters this same function with CB_WHERE_MESSAGE before it returns. The fields of the
    // shared context are read only afterwards, to show that the nested call put the outer where
    // and where_data back.
    log_printf(p->env, "inner line %d\n", 7);
    p->where_after = c->where;
    p->data_after = c->where_data;
    const char *text = nullptr;
    p->query_after = KSMcbget(cbdata, where, CB_MESSAGE_TEXT, &text);
    return 0;
}

TEST_F(CallbacksTest, NestedLogLineKeepsTheOuterCall) {
    NestedProbe probe;
    probe.env = menv();
    ASSERT_EQ(KSMsetcallbackfunc(model, nested_callback, &probe), 0);
    menv()->callbacks.active_callback = menv()->callbacks.callback;
    // Only the address of probe.data matters: it is a recognisable pointer to compare with
    // data_after.
    EXPECT_EQ(invoke(CB_WHERE_SIMPLEX, &probe.data), 0);
    EXPECT_EQ(probe.wheres, (std::vector<int>{CB_WHERE_SIMPLEX, CB_WHERE_MESSAGE}));
    EXPECT_EQ(probe.message, "inner line 7\n");
    EXPECT_EQ(probe.where_after, CB_WHERE_SIMPLEX);
    EXPECT_EQ(probe.data_after, &probe.data);
    EXPECT_EQ(probe.query_after, 10011);  // 6001 belongs to where 6 only
}

// The parameter setters refuse inside a model's callback, and the model
// is marked as inside its callback for the duration of the call only.
struct MarkProbe {
    Model *model;
    // 1 is expected while the callback runs. -1 means it never ran, and -2 that it was handed a
    // different model.
    int mark = -1;
    int set_rc = -1;
};

int mark_callback(Model *model, void *, int, void *usrdata) {
    auto *p = static_cast<MarkProbe *>(usrdata);
    p->mark = model == p->model ? model->run.in_callback : -2;
    // The code is stored rather than checked here, so the test body can set the refusal (10011)
    // against the same call succeeding once the callback has returned.
    p->set_rc = KSMsetintparam(model->env, "Method", 1);
    return 0;
}

TEST_F(CallbacksTest, ModelIsMarkedInsideItsCallback) {
    MarkProbe probe{model};
    ASSERT_EQ(KSMsetcallbackfunc(model, mark_callback, &probe), 0);
    menv()->callbacks.active_callback = menv()->callbacks.callback;
    EXPECT_EQ(invoke(CB_WHERE_SIMPLEX), 0);
    EXPECT_EQ(probe.mark, 1);
    EXPECT_EQ(probe.set_rc, 10011);
    EXPECT_EQ(model->run.in_callback, 0);
    // The callback is still registered and armed at this point, since nothing has disarmed it, yet
    // the result is 0. Do not read this function as a test for registration.
    EXPECT_EQ(callback_is_set(menv()), 0);
    EXPECT_EQ(KSMsetintparam(menv(), "Method", 1), 0);
}

struct ErrorProbe {
    Env *env;
    int inner_rc = 0;
};

int error_callback(Model *, void *, int, void *usrdata) {
    auto *p = static_cast<ErrorProbe *>(usrdata);
    int value = 0;
    // Fails on purpose with 10007. An error raised inside the callback must not replace the
    // message that was pending when the callback was entered.
    p->inner_rc = KSMgetintparam(p->env, "NoSuchParameter", &value);
    return 0;
}

TEST_F(CallbacksTest, PendingErrorMessageSurvivesTheCallback) {
    ErrorProbe probe{menv()};
    ASSERT_EQ(KSMsetcallbackfunc(model, error_callback, &probe), 0);
    menv()->callbacks.active_callback = menv()->callbacks.callback;
    set_env_error(menv(), 10005, 1, "the original failure");
    EXPECT_EQ(invoke(CB_WHERE_SIMPLEX), 0);
    EXPECT_EQ(probe.inner_rc, 10007);
    EXPECT_STREQ(KSMgeterrormsg(menv()), "the original failure");
}

TEST_F(CallbacksTest, StatisticsCountUntilReinstalled) {
    Record rec;
    register_and_arm(&rec);
    for (int k = 0; k < 3; k++) EXPECT_EQ(invoke(CB_WHERE_SIMPLEX), 0);
    EXPECT_EQ(ctx()->calls, 3.0);
    // The calls do almost nothing and may measure as zero time, so only a lower bound is checked.
    EXPECT_GE(ctx()->callback_time, 0.0);
    register_and_arm(&rec);
    EXPECT_EQ(ctx()->calls, 0.0);
    // Calls of a callback the library installs are not counted.
    ASSERT_EQ(install_callback(menv(), model, other_callback, nullptr, nullptr, 1, 0xfff), 0);
    EXPECT_EQ(invoke(CB_WHERE_SIMPLEX), 0);
    EXPECT_EQ(ctx()->calls, 0.0);
}

TEST_F(CallbacksTest, RestartTriggerIsDroppedAfterMipAndSolverCalls) {
    Record rec;
    register_and_arm(&rec);
    struct Case {
        int where;
        int after;
    };
    for (const Case &c : {Case{CB_WHERE_SIMPLEX, 0}, Case{CB_WHERE_MIP, 0},
                          Case{CB_WHERE_MESSAGE, 1}, Case{CB_WHERE_IIS, 1}}) {
        // Set again for each case, because a simplex or MIP call clears it and the next case would
        // otherwise start from 0.
        menv()->pv.KEST_PAR_TRIGGERRESTART = 1;
        EXPECT_EQ(invoke(c.where), 0);
        EXPECT_EQ(menv()->pv.KEST_PAR_TRIGGERRESTART, c.after) << c.where;
    }
    menv()->pv.KEST_PAR_TRIGGERRESTART = 0;
}

// A model run for a remote client sends the client its work: the first
// sync after a reset of the mark, then one whenever the work has grown by
// more than KEST_PAR_CSSYNCWORKINTERVAL units since the last one.
TEST_F(CallbacksTest, RemoteWorkSyncCalls) {
    Record rec;
    register_and_arm(&rec);
    // A non-zero remote_id makes the model count as run for a remote client. It is put back to 0
    // at the end, so that teardown sees a local model.
    model->remote_id = -1;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    // Sets the counter to an absolute amount, not an increment. One work unit is 1e9 on this
    // scale, so the first call, at 1e9, is 1 unit and stays below the 2.5 interval.
    auto call = [&](int where, double work) {
        counter.work = work;
        EXPECT_EQ(invoke_user_callback(menv(), nullptr, where, nullptr, &counter), 0);
    };
    call(CB_WHERE_SIMPLEX, 1e9);
    call(CB_WHERE_SIMPLEX, 4e9);   // 4 units > 2.5 since the mark at 0
    call(CB_WHERE_SIMPLEX, 5e9);   // 1 unit since the last sync
    // 9 units is 5 past the sync at 4 and would be enough, so it is the where that prevents a sync
    // here, not the amount.
    call(CB_WHERE_MESSAGE, 9e9);   // log lines never sync
    callback_reset_work_mark(menv());
    call(CB_WHERE_BARRIER, 9e9);
    // Each sync comes right after the ordinary call that caused it. The seven entries are five
    // ordinary calls and two syncs, which is why the count below is 5.
    EXPECT_EQ(rec.wheres, (std::vector<int>{CB_WHERE_SIMPLEX, CB_WHERE_SIMPLEX,
                                            CB_WHERE_WORK_SYNC, CB_WHERE_SIMPLEX,
                                            CB_WHERE_MESSAGE, CB_WHERE_BARRIER,
                                            CB_WHERE_WORK_SYNC_FIRST}));
    EXPECT_EQ(ctx()->calls, 5.0);  // sync calls are not counted
    model->remote_id = 0;
}

// ---- Second slot ----------------------------------------------------------

TEST_F(CallbacksTest, SecondSlotIsPolledWithoutAnActiveCallback) {
    Record rec;
    // The second slot is filled by hand while active_callback stays null. A simplex call then
    // reaches it as a polling call, whatever where the caller gave.
    menv()->callbacks.captured_callback = record_callback;
    menv()->callbacks.captured_model = model;
    menv()->callbacks.captured_callback_data = &rec;
    EXPECT_EQ(invoke(CB_WHERE_SIMPLEX), 0);
    EXPECT_EQ(rec.wheres, (std::vector<int>{CB_WHERE_POLLING}));
    EXPECT_EQ(model->run.in_callback, 0);
    // Termination through the Env's own flag silences the slot as well.
    menv()->stop.terminate_flag = 1;
    EXPECT_EQ(invoke(CB_WHERE_SIMPLEX), 0);
    EXPECT_EQ(rec.wheres.size(), 1u);
    menv()->stop.terminate_flag = 0;
    // The slot is emptied before rec goes out of scope, since a later call could otherwise hand
    // record_callback a dead Record.
    menv()->callbacks.captured_callback = nullptr;
    menv()->callbacks.captured_model = nullptr;
}

// ---- Child environments ---------------------------------------------------

TEST_F(CallbacksTest, ChildEnvironmentCallsTheHostAndRaisesItsWork) {
    Record rec;
    register_and_arm(&rec);
    menv()->callbacks.log_callback_data = &log;
    Env *child = nullptr;
    ASSERT_EQ(env_copy(menv(), &child, 0), 0);
    // env_copy only makes the child; this step links it to the host. The child gets a context of
    // its own whose parent is the host's context, and calls through the child reach the host's
    // callback.
    ASSERT_EQ(callback_copy_settings(child, menv()), 0);
    EXPECT_EQ(child->callbacks.log_callback, menv()->callbacks.log_callback);
    EXPECT_EQ(child->callbacks.log_callback_data, &log);
    ASSERT_NE(child->callbacks.callback_context, nullptr);
    EXPECT_EQ(child->callbacks.callback_context->parent, ctx());
    EXPECT_EQ(child->callbacks.callback_context->model, model);

    EXPECT_EQ(invoke_user_callback(child, nullptr, CB_WHERE_SIMPLEX, nullptr, nullptr), 0);
    EXPECT_EQ(rec.wheres, (std::vector<int>{CB_WHERE_SIMPLEX}));

    // Raising keeps the maximum along the whole chain: after 5e9 the smaller 2e9 changes nothing,
    // in the child or in the host.
    callback_chain_raise_work(child->callbacks.callback_context, 5e9);
    callback_chain_raise_work(child->callbacks.callback_context, 2e9);
    EXPECT_EQ(ctx()->work_seen, 5e9);
    EXPECT_EQ(child->callbacks.callback_context->work_seen, 5e9);
    // A call with a work counter raises the chain too.
    WorkCounter counter;
    work_counter_init(&counter, 0);
    counter.work = 7e9;
    EXPECT_EQ(invoke_user_callback(child, nullptr, CB_WHERE_SIMPLEX, nullptr, &counter), 0);
    EXPECT_EQ(ctx()->work_seen, 7e9);
    env_release(&child);
}

TEST_F(CallbacksTest, ChildOfAnEnvironmentWithoutCallbackKeepsTheSecondSlot) {
    menv()->callbacks.captured_callback = other_callback;
    menv()->callbacks.captured_model = model;
    Env *child = nullptr;
    ASSERT_EQ(env_copy(menv(), &child, 0), 0);
    ASSERT_EQ(callback_copy_settings(child, menv()), 0);
    EXPECT_EQ(child->callbacks.active_callback, nullptr);
    EXPECT_EQ(child->callbacks.captured_callback, other_callback);
    EXPECT_EQ(child->callbacks.captured_model, model);
    // Preparing the child as a worker must also leave the second slot alone when there is no
    // active callback to pass on.
    EXPECT_EQ(callback_to_worker(child, model), 0);
    EXPECT_EQ(child->callbacks.captured_callback, other_callback);
    env_release(&child);
    menv()->callbacks.captured_callback = nullptr;
    menv()->callbacks.captured_model = nullptr;
    EXPECT_EQ(callback_copy_settings(nullptr, menv()), 10002);
}

// ---- Threads ----------------------------------------------------------------

struct ThreadProbe {
    // Number of threads now in the user function. It may not exceed 1, because calls on one
    // context must be serialised.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> mismatches{0};
    std::atomic<int> calls{0};
};

// Names the thread that made the call, so the callback can tell whether where_data is its own or
// another thread's.
struct ThreadToken {
    std::thread::id id;
};

int thread_callback(Model *, void *cbdata, int where, void *usrdata) {
    auto *p = static_cast<ThreadProbe *>(usrdata);
    auto *c = static_cast<CallbackContext *>(cbdata);
    // fetch_add returns the value before the addition, so anything but 0 means another thread was
    // already inside.
    if (p->inside.fetch_add(1) != 0) p->overlaps++;
    // Rereading the context twenty times, with a yield after each, gives the other thread many
    // chances to overwrite where or where_data in the middle of the call.
    for (int k = 0; k < 20; k++) {
        const auto *token = static_cast<const ThreadToken *>(c->where_data);
        if (c->where != where || token == nullptr || token->id != std::this_thread::get_id())
            p->mismatches++;
        std::this_thread::yield();
    }
    p->calls++;
    p->inside.fetch_sub(1);
    return 0;
}

TEST_F(CallbacksTest, CallsFromTwoThreadsSeeTheirOwnWhereData) {
    ThreadProbe probe;
    ASSERT_EQ(KSMsetcallbackfuncenv(menv(), thread_callback, &probe), 0);
    constexpr int CALLS = 300;
    auto run = [this]() {
        // The token lives on the calling thread's stack for the whole loop, so each thread passes
        // its own address and the pointer stays valid through every call.
        ThreadToken token{std::this_thread::get_id()};
        for (int k = 0; k < CALLS; k++)
            invoke_user_callback(menv(), nullptr, CB_WHERE_SIMPLEX, &token, nullptr);
    };
    std::thread a(run);
    std::thread b(run);
    a.join();
    b.join();
    // All 600 calls must arrive. Unlike a poll, a simplex call that finds the function busy waits
    // its turn and is not dropped.
    EXPECT_EQ(probe.calls.load(), 2 * CALLS);
    EXPECT_EQ(probe.overlaps.load(), 0);
    EXPECT_EQ(probe.mismatches.load(), 0);
    EXPECT_EQ(ctx()->calls, 2.0 * CALLS);
}

// A poll that arrives while another thread is inside the user function is
// dropped instead of waiting for it.
struct BlockingProbe {
    std::atomic<int> inside{0};
    std::atomic<int> release{0};
    std::atomic<int> polls{0};
};

int blocking_callback(Model *, void *, int where, void *usrdata) {
    auto *p = static_cast<BlockingProbe *>(usrdata);
    // Polls return before the wait below. A poll wrongly let through then fails the test's count
    // instead of hanging the thread that has yet to set release.
    if (where == CB_WHERE_POLLING) {
        p->polls++;
        return 0;
    }
    p->inside = 1;
    while (p->release.load() == 0) std::this_thread::yield();
    return 0;
}

TEST_F(CallbacksTest, PollDuringAnotherThreadsCallIsDropped) {
    HeldClock clock;
    BlockingProbe probe;
    ASSERT_EQ(KSMsetcallbackfuncenv(menv(), blocking_callback, &probe), 0);
    std::thread solver([this]() {
        invoke_user_callback(menv(), nullptr, CB_WHERE_SIMPLEX, nullptr, nullptr);
    });
    while (probe.inside.load() == 0) std::this_thread::yield();
    clock.advance(0.005);  // past the throttle: only the call in progress drops the poll
    // Has to return without waiting for the solver thread: release is set only after it, on this
    // same thread, so waiting would deadlock.
    EXPECT_EQ(invoke(CB_WHERE_POLLING), 0);
    EXPECT_EQ(probe.polls.load(), 0);
    probe.release = 1;
    solver.join();
    // The clock has not moved since the dropped poll. That this one passes shows that neither the
    // dropped poll nor the return of the simplex call restarted the interval.
    EXPECT_EQ(invoke(CB_WHERE_POLLING), 0);
    EXPECT_EQ(probe.polls.load(), 1);
}

// ---- Solution files -----------------------------------------------------------

class SolutionFilesTest : public CallbacksTest {
public:
    void SetUp() override {
        CallbacksTest::SetUp();
        // A writable array is needed, because mkdtemp replaces the X characters in place. The
        // directory name is therefore copied into dir only after the call.
        char pattern[] = "/tmp/ksm_solfiles_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        double obj[4] = {1, 2, 3, 4};
        ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, 4, obj), 0);
        // Attribute changes are buffered until the update, so the objective 1, 2, 3, 4 counts only
        // from here on.
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    void TearDown() override {
        // Tests leave the run marked active, so the mark is cleared before the base class tears
        // the model down.
        model->optimize.active = 0;
        std::filesystem::remove_all(dir);
        CallbacksTest::TearDown();
    }
    // Returns an empty string for a file that cannot be opened, so a missing solution file fails
    // the text checks that follow.
    static std::string read(const std::string &path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The library's own no-op callback for MIPSOL points, as KSMoptimize
    // installs it when only SolFiles is set.
    void install_noop() {
        ASSERT_EQ(install_callback(menv(), model, other_callback, nullptr, nullptr, 1,
                                   1 << CB_WHERE_MIPSOL),
                  0);
    }
    std::string dir;
};

TEST_F(SolutionFilesTest, EachNewSolutionGoesToTheNextFile) {
    const std::string prefix = dir + "/P";
    ASSERT_EQ(KSMsetstrparam(menv(), "SolFiles", prefix.c_str()), 0);
    install_noop();
    model->optimize.active = 1;
    model->optimize.solfile_counter = 0;
    // With objective 1, 2, 3, 4 this gives 1 + 0 + 1.5 + 8 = 10.5. The second point gives 2, so
    // the two files cannot be confused.
    const double first[4] = {1, 0, 0.5, 2};
    const double second[4] = {0, 1, 0, 0};
    EXPECT_EQ(invoke_mipsol_callback(menv(), nullptr, nullptr, first, 0, nullptr), 0);
    EXPECT_EQ(invoke_mipsol_callback(menv(), nullptr, nullptr, second, 0, nullptr), 0);
    const std::string one = read(prefix + "_0.sol");
    EXPECT_NE(one.find("# Objective value = 10.5\n"), std::string::npos) << one;
    EXPECT_NE(one.find("x2 0.5\n"), std::string::npos) << one;
    EXPECT_NE(one.find("x3 2\n"), std::string::npos) << one;
    const std::string two = read(prefix + "_1.sol");
    EXPECT_NE(two.find("# Objective value = 2\n"), std::string::npos) << two;
    EXPECT_FALSE(std::filesystem::exists(prefix + "_2.sol"));
    EXPECT_EQ(model->optimize.solfile_counter, 2);
    EXPECT_EQ(ctx()->calls, 0.0);  // the library's callback is not counted
}

TEST_F(SolutionFilesTest, NoFileOutsideARunOrWithoutPrefix) {
    const std::string prefix = dir + "/P";
    install_noop();
    const double x[4] = {1, 1, 1, 1};
    // Each call lacks one condition: this one has an active run but no prefix, the next a prefix
    // but no active run. Both return 0 and write nothing.
    model->optimize.active = 1;
    EXPECT_EQ(invoke_mipsol_callback(menv(), nullptr, nullptr, x, 0, nullptr), 0);
    ASSERT_EQ(KSMsetstrparam(menv(), "SolFiles", prefix.c_str()), 0);
    model->optimize.active = 0;
    EXPECT_EQ(invoke_mipsol_callback(menv(), nullptr, nullptr, x, 0, nullptr), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(SolutionFilesTest, UnwritableFileStopsWithAnError) {
    // The subdirectory is never created, so opening the file fails. The error must come back as
    // the result of the call, with the full file name in the message.
    const std::string prefix = dir + "/missing/P";
    ASSERT_EQ(KSMsetstrparam(menv(), "SolFiles", prefix.c_str()), 0);
    install_noop();
    model->optimize.active = 1;
    const double x[4] = {1, 1, 1, 1};
    EXPECT_EQ(invoke_mipsol_callback(menv(), nullptr, nullptr, x, 0, nullptr), 10013);
    EXPECT_EQ(std::string(KSMgeterrormsg(menv())),
              "Unable to write to solution file '" + prefix + "_0.sol'");
}

}  // namespace
