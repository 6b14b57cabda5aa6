// Child environments of models and Envs, sub-model environments and
// user-callback polling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_child_envs.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/handle_registry.h"
#include "runtime/params.h"

namespace {

namespace fs = std::filesystem;

// The data pointer has to be a std::string. Text is appended, so a test clears the string right
// before the step whose output it wants to check.
void capture_log(const char *text, void *data) { static_cast<std::string *>(data)->append(text); }

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Host allocation hooks that can be told to fail.
struct HookLog {
    int fail_after = -1;  // allocations left before every further one fails; -1 never
};

// The counter stops at 0 and stays there, so failures last until the test sets a new value. With
// fail_after = 1 the first call lowers it to 0 and succeeds, and the second and later calls fail.
bool hook_should_fail(HookLog *log) {
    if (log->fail_after < 0) return false;
    if (log->fail_after == 0) return true;
    log->fail_after--;
    return false;
}

// Memory that is granted comes from std::malloc, which pairs with the std::free in hook_free; the
// hooks have to stay in one allocator family.
void *hook_malloc(size_t size, void *data) {
    return hook_should_fail(static_cast<HookLog *>(data)) ? nullptr : std::malloc(size);
}
void *hook_calloc(size_t count, size_t size, void *data) {
    return hook_should_fail(static_cast<HookLog *>(data)) ? nullptr : std::calloc(count, size);
}
// A refused call leaves ptr untouched, as a failing std::realloc does, so the caller still owns
// the old block.
void *hook_realloc(void *ptr, size_t size, void *data) {
    return hook_should_fail(static_cast<HookLog *>(data)) ? nullptr : std::realloc(ptr, size);
}
// Must not read its data pointer: the fixture frees the hooked Env in TearDown, when the test's
// local HookLog is already out of scope.
void hook_free(void *ptr, void *) { std::free(ptr); }

// Gives each test a temporary working directory, a started Env and an empty log. Whatever new_env
// and new_model return belongs to the fixture and must not be freed by a test; Envs a test gets
// from env_copy, env_make_child or env_for_submodel are the test's own to release.
class ChildEnvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ksm_child_env_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        // Kept so that TearDown can step out of the temporary directory before deleting it.
        saved_cwd_ = cwd;
        // The start reads kestrum.env from the working directory.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        env = new_env(&log);
    }
    void TearDown() override {
        // Models go before Envs because their child Envs hold references on the master; freeing
        // the Env first would only defer its destruction. Within a model, the children go before
        // the record that lists them.
        for (Model *m : models_) {
            model_child_envs_free(m);
            model_registry_remove(m);
            m->magic = 0;
            delete m;
        }
        for (Env *e : envs_) KSMfreeenv(e);
        // EXPECT and not ASSERT, so that the directory is still removed when the change back
        // fails.
        EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
        fs::remove_all(dir_);
    }

    // An Env whose log lines are collected in *sink.
    Env *new_env(std::string *sink, bool start = true) {
        // Only EXPECT can be used in here, since the ASSERT macros return without a value and this
        // method returns a pointer.
        Env *e = nullptr;
        EXPECT_EQ(KSMemptyenv(&e), 0);
        // Recorded before the start, so TearDown frees the Env even when KSMstartenv fails.
        envs_.push_back(e);
        e->context.api_type = API_TYPE_PYTHON;  // never writes to the console
        // Installed before the start so that lines logged by the start go to the sink as well; the
        // clear below then drops them, and a test sees only what its own steps log.
        e->callbacks.log_callback = capture_log;
        e->callbacks.log_callback_data = sink;
        if (start) {
            EXPECT_EQ(KSMstartenv(e), 0) << KSMgeterrormsg(e);
        }
        sink->clear();
        return e;
    }

    // A bare model record on the given Env, entered in the registry of live
    // models; the fixture releases its child Envs and the record.
    Model *new_model(Env *e) {
        // The braces value-initialise the record. The tests rely on its child lists starting
        // empty. Setting env takes no reference, so a bare model leaves the Env's ref_count as it
        // was.
        Model *m = new Model{};
        m->magic = MODEL_MAGIC;
        m->env = e;
        EXPECT_EQ(model_registry_add(m), 0);
        models_.push_back(m);
        return m;
    }

    static int int_of(Env *e, const char *name) {
        // A value no test expects, so a failed read also shows up as a wrong value in the caller's
        // comparison.
        int value = -12345;
        EXPECT_EQ(KSMgetintparam(e, name, &value), 0) << name;
        return value;
    }
    static double dbl_of(Env *e, const char *name) {
        double value = -12345;
        EXPECT_EQ(KSMgetdblparam(e, name, &value), 0) << name;
        return value;
    }
    static std::string str_of(Env *e, const char *name) {
        char value[KSM_MAX_STRLEN];
        EXPECT_EQ(KSMgetstrparam(e, name, value), 0) << name;
        return value;
    }
    static uint32_t flags_of(Env *e, const char *name) {
        int index = param_index(e, name);
        EXPECT_GE(index, 0) << name;
        // EXPECT_GE does not stop the function, so an unknown name must be kept from indexing the
        // array with a negative number. It then reads as having no flags.
        return index >= 0 ? e->param_flags[index] : 0;
    }

    // The started Env that most tests use as master. It is also in envs_, which is what gets it
    // freed.
    Env *env = nullptr;
    std::string log;
    fs::path dir_;
    std::string saved_cwd_;
    std::vector<Env *> envs_;
    std::vector<Model *> models_;
};

// ---- Child lists ----------------------------------------------------------

TEST_F(ChildEnvTest, ConcurrentChildrenAreMadeOnFirstUse) {
    Model *model = new_model(env);
    // Valid indices run from 0 to 63. A refused index must not grow the list either, hence the
    // count check below.
    EXPECT_EQ(KSMgetconcurrentenv(model, -1), nullptr);
    EXPECT_EQ(KSMgetconcurrentenv(model, 64), nullptr);
    EXPECT_EQ(model->child_envs.num_concurrent, 0);

    // Taken before any child exists, so later differences count children alone.
    const int refs = env->owner.ref_count;
    // The list grows to index + 1 entries, here 6, but only the requested slot is filled; slots 0
    // to 4 stay null until asked for.
    Env *fifth = KSMgetconcurrentenv(model, 5);
    ASSERT_NE(fifth, nullptr);
    ASSERT_EQ(model->child_envs.num_concurrent, 6);
    for (int i = 0; i < 5; i++) EXPECT_EQ(model->child_envs.concurrent[i], nullptr) << i;
    EXPECT_EQ(model->child_envs.concurrent[5], fifth);
    EXPECT_EQ(fifth->shared.master, env);
    EXPECT_EQ(env->owner.ref_count, refs + 1);  // a child holds the master
    EXPECT_EQ(KSMgetconcurrentenv(model, 5), fifth);

    // Growing from 6 to 64 entries may move the array. The slots hold pointers, so the Env handed
    // out earlier keeps its address.
    Env *last = KSMgetconcurrentenv(model, 63);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(model->child_envs.num_concurrent, 64);
    EXPECT_EQ(model->child_envs.concurrent[5], fifth);  // kept across the growth

    ASSERT_EQ(KSMdiscardconcurrentenvs(model), 0);
    EXPECT_EQ(model->child_envs.num_concurrent, 0);
    EXPECT_EQ(model->child_envs.concurrent, nullptr);
    // Both children, at 5 and 63, have given their references back.
    EXPECT_EQ(env->owner.ref_count, refs);
    EXPECT_FALSE(env_is_live(fifth));
}

// A model made through the interface makes its children from its own Env
// and releases them when it is freed.
TEST_F(ChildEnvTest, FreeingAModelReleasesItsChildren) {
    Model *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0)
        << KSMgeterrormsg(env);
    // Read after the model is made, so it already includes the reference of the model's own Env.
    // The three children raise it to refs + 3, and freeing the model ends at refs - 1.
    const int refs = env->owner.ref_count;
    Env *concurrent = KSMgetconcurrentenv(model, 0);
    Env *pass = KSMgetmultiobjenv(model, 2);
    // This child hangs on the model's own Env, yet its reference is counted on env, the master.
    Env *tune = KSMgettuneenv(KSMgetenv(model), 0);
    ASSERT_NE(concurrent, nullptr);
    ASSERT_NE(pass, nullptr);
    ASSERT_NE(tune, nullptr);
    EXPECT_EQ(env->owner.ref_count, refs + 3);
    ASSERT_EQ(KSMfreemodel(model), 0);
    EXPECT_FALSE(env_is_live(concurrent));
    EXPECT_FALSE(env_is_live(pass));
    EXPECT_FALSE(env_is_live(tune));
    EXPECT_EQ(env->owner.ref_count, refs - 1);  // the model's own Env went too
}

TEST_F(ChildEnvTest, MultiObjectiveChildrenAreKeptPerIndex) {
    Model *model = new_model(env);
    EXPECT_EQ(KSMgetmultiobjenv(model, -1), nullptr);
    Env *second = KSMgetmultiobjenv(model, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(KSMgetmultiobjenv(model, 1), second);
    Env *far = KSMgetmultiobjenv(model, 100);  // no upper limit
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(model->child_envs.num_multiobj, 101);
    EXPECT_NE(far, second);
    ASSERT_EQ(KSMdiscardmultiobjenvs(model), 0);
    EXPECT_EQ(model->child_envs.num_multiobj, 0);
    EXPECT_EQ(model->child_envs.multiobj, nullptr);
    ASSERT_EQ(KSMdiscardmultiobjenvs(model), 0);  // nothing left: still fine
}

// Getters have no error code to return, so they answer null and leave the lists alone; the discard
// functions name the reason. The cases are an unstarted Env, a null model and a model that is
// busy.
TEST_F(ChildEnvTest, ModelGettersCheckTheModel) {
    std::string sink;
    Env *unstarted = new_env(&sink, false);
    Model *model = new_model(unstarted);
    EXPECT_EQ(KSMgetconcurrentenv(model, 0), nullptr);
    EXPECT_EQ(KSMgetmultiobjenv(model, 0), nullptr);
    EXPECT_EQ(model->child_envs.num_concurrent, 0);
    EXPECT_EQ(model->child_envs.num_multiobj, 0);
    EXPECT_EQ(KSMdiscardconcurrentenvs(model), KSM_ERROR_NO_LICENSE);
    EXPECT_EQ(KSMdiscardmultiobjenvs(model), KSM_ERROR_NO_LICENSE);

    EXPECT_EQ(KSMgetconcurrentenv(nullptr, 0), nullptr);
    EXPECT_EQ(KSMgetmultiobjenv(nullptr, 0), nullptr);
    EXPECT_EQ(KSMdiscardconcurrentenvs(nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(KSMdiscardmultiobjenvs(nullptr), KSM_ERROR_NULL_ARGUMENT);

    Model *busy = new_model(env);
    // Set by hand to stand for a running optimization, during which children may be neither
    // fetched nor discarded.
    busy->run.busy = 1;
    EXPECT_EQ(KSMgetconcurrentenv(busy, 0), nullptr);
    EXPECT_EQ(KSMdiscardconcurrentenvs(busy), KSM_ERROR_OPTIMIZATION_IN_PROGRESS);
}

TEST_F(ChildEnvTest, RemoteModelGetsNoChildrenWithoutANetworkClient) {
    Model *model = new_model(env);
    model->remote_id = 7;
    // The list is grown before the child is attempted, so index 2 leaves three null slots. The
    // count is therefore the length of the list, not the number of children, and any walk over it
    // has to skip nulls.
    EXPECT_EQ(KSMgetconcurrentenv(model, 2), nullptr);
    EXPECT_EQ(model->child_envs.num_concurrent, 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(model->child_envs.concurrent[i], nullptr);
    EXPECT_EQ(KSMgetmultiobjenv(model, 0), nullptr);
    ASSERT_EQ(KSMdiscardconcurrentenvs(model), 0);
    EXPECT_EQ(model->child_envs.num_concurrent, 0);
}

TEST_F(ChildEnvTest, TuneChildrenOfBothLists) {
    std::string sink;
    Env *unstarted = new_env(&sink, false);  // tuning children need no start
    // Both owners run the same steps, and each pass has to leave its owner without children.
    for (Env *owner : {env, unstarted}) {
        EXPECT_EQ(KSMgettuneenv(owner, -1), nullptr);
        EXPECT_EQ(tune_ignore_env(owner, -1), nullptr);
        Env *base = KSMgettuneenv(owner, 2);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(owner->tuning.num_tune_base_envs, 3);
        EXPECT_EQ(owner->tuning.tune_base_envs[0], nullptr);
        EXPECT_EQ(KSMgettuneenv(owner, 2), base);
        // The two tuning lists are separate: index 0 here is unrelated to the base list, which has
        // 3 entries at this point, and the ignore list grows to 1 on its own.
        Env *ignore = tune_ignore_env(owner, 0);
        ASSERT_NE(ignore, nullptr);
        EXPECT_NE(ignore, base);
        EXPECT_EQ(owner->tuning.num_tune_ignore_envs, 1);
        EXPECT_EQ(tune_ignore_env(owner, 0), ignore);

        KSMdiscardtuneenvs(owner);
        EXPECT_EQ(owner->tuning.num_tune_base_envs, 0);
        EXPECT_EQ(owner->tuning.num_tune_ignore_envs, 0);
        EXPECT_EQ(owner->tuning.tune_base_envs, nullptr);
        EXPECT_EQ(owner->tuning.tune_ignore_envs, nullptr);
        // Only the owner's own reference is left, so every tuning child gave its reference back.
        EXPECT_EQ(owner->owner.ref_count, 1);
    }
    EXPECT_EQ(KSMgettuneenv(nullptr, 0), nullptr);
    EXPECT_EQ(tune_ignore_env(nullptr, 0), nullptr);
    KSMdiscardtuneenvs(nullptr);  // ignored
}

// Releasing an Env releases its tuning children: a master is not kept alive
// by children only it can reach, and a copy's children do not destroy the
// master while the copy is being torn down.
TEST_F(ChildEnvTest, ReleasingTheOwnerReleasesTuneChildren) {
    // Made directly and not through new_env, because the test frees this Env itself and the
    // fixture must not free it again.
    Env *master = nullptr;
    ASSERT_EQ(KSMemptyenv(&master), 0);
    ASSERT_NE(KSMgettuneenv(master, 1), nullptr);
    ASSERT_NE(tune_ignore_env(master, 0), nullptr);
    KSMfreeenv(master);
    EXPECT_FALSE(env_is_live(master));

    ASSERT_EQ(KSMemptyenv(&master), 0);
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(master, &copy, 0), 0);
    Env *child = KSMgettuneenv(copy, 0);
    ASSERT_NE(child, nullptr);
    KSMfreeenv(master);  // deferred: the copy and its child hold it
    EXPECT_TRUE(env_is_live(master));
    // The whole chain ends here: the copy takes its tuning child with it, both references on the
    // master go, and the deferred free of the master is completed.
    env_release(&copy);
    EXPECT_FALSE(env_is_live(child));
    EXPECT_FALSE(env_is_live(master));
}

// Growing the list and making the child are separate allocations, and the test fails each in turn.
// Either way the caller gets null and the list stays usable.
TEST_F(ChildEnvTest, GettersFailCleanlyWhenMemoryRunsOut) {
    HookLog hooks;
    Env *hooked = nullptr;
    ASSERT_EQ(KSMemptyenvadvnocheck(&hooked, hook_malloc, hook_calloc, hook_realloc, hook_free,
                                    nullptr, nullptr, &hooks),
              0);
    envs_.push_back(hooked);
    hooks.fail_after = 0;  // the list cannot grow
    EXPECT_EQ(KSMgettuneenv(hooked, 3), nullptr);
    EXPECT_EQ(hooked->tuning.num_tune_base_envs, 0);
    hooks.fail_after = 1;  // the list grows, the child cannot be made
    EXPECT_EQ(KSMgettuneenv(hooked, 3), nullptr);
    // The list kept its new length of 3 + 1 with a null slot. The next request finds that slot
    // empty and tries again, so a failed child is not remembered as final.
    ASSERT_EQ(hooked->tuning.num_tune_base_envs, 4);
    EXPECT_EQ(hooked->tuning.tune_base_envs[3], nullptr);
    hooks.fail_after = -1;
    EXPECT_NE(KSMgettuneenv(hooked, 3), nullptr);
}

// ---- Content of a child ---------------------------------------------------

TEST_F(ChildEnvTest, ChildStartsFromDefaultsAndIgnoresStrings) {
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.5), 0);
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", "/scratch"), 0);
    Env *child = nullptr;
    ASSERT_EQ(env_make_child(env, &child, 0, CHILD_CONCURRENT, 0), 0);
    // The parent's 4 is not taken over, and the parameter does not count as changed on the child
    // either.
    EXPECT_EQ(int_of(child, "Threads"), 0);
    EXPECT_EQ(dbl_of(child, "MIPGap"), 1e-4);
    EXPECT_EQ(flags_of(child, "Threads") & PARAM_FLAG_CHANGED, 0u);
    // Saved as the reference value for the ignored set further down.
    const std::string nodefile_dir = str_of(child, "NodefileDir");  // no strings are copied
    EXPECT_NE(nodefile_dir, "/scratch");

    // Plain string parameters are ignored with a warning; the connection
    // settings, which are locked after the start, are not.
    EXPECT_NE(flags_of(child, "NodefileDir") & PARAM_FLAG_IGNORED, 0u);
    EXPECT_NE(flags_of(child, "ResultFile") & PARAM_FLAG_IGNORED, 0u);
    EXPECT_EQ(flags_of(child, "ComputeServer") & PARAM_FLAG_IGNORED, 0u);
    EXPECT_EQ(flags_of(child, "ServerPassword") & PARAM_FLAG_IGNORED, 0u);
    EXPECT_EQ(flags_of(child, "Threads") & PARAM_FLAG_IGNORED, 0u);

    log.clear();
    // Connected by hand so that the warning lands in the string that was just cleared.
    child->callbacks.log_callback = capture_log;
    child->callbacks.log_callback_data = &log;
    // An ignored parameter reports success and keeps its value; the warning is the only sign. The
    // locked ComputeServer below returns an error instead.
    EXPECT_EQ(KSMsetstrparam(child, "NodefileDir", "/elsewhere"), 0);
    EXPECT_EQ(str_of(child, "NodefileDir"), nodefile_dir);
    EXPECT_TRUE(contains(log, "Warning: changing parameter NodefileDir on this environment is "
                              "not allowed"))
        << log;
    EXPECT_EQ(KSMsetstrparam(child, "ComputeServer", "server1"), KSM_ERROR_INVALID_ARGUMENT);

    // Numbers can be set and are all the host has to give.
    EXPECT_EQ(KSMsetintparam(child, "Method", 2), 0);
    EXPECT_EQ(int_of(child, "Method"), 2);
    EXPECT_EQ(int_of(env, "Method"), -1);
    // env_make_child hands the child to the caller, so it is not in envs_. It has to go before
    // TearDown frees the master it refers to.
    env_release(&child);
}

// ---- Sub-model environments ---------------------------------------------

TEST_F(ChildEnvTest, InheritanceFollowsBothSettings) {
    struct Case {
        int parent;
        int child;
        int inherits;
    };
    // The sub-model's setting decides unless it is -1; then the parent's decides, and -1 on both
    // sides means inherit. So {0, 1} inherits although the parent says no, and {1, 0} does not
    // although the parent says yes.
    const Case cases[] = {{-1, -1, 1}, {1, -1, 1}, {0, -1, 0}, {-1, 0, 0},
                          {1, 0, 0},   {0, 1, 1},  {-1, 1, 1}};
    std::string sink;
    Env *sub = new_env(&sink);
    for (const Case &c : cases) {
        ASSERT_EQ(KSMsetintparam(env, "InheritParams", c.parent), 0);
        ASSERT_EQ(KSMsetintparam(sub, "InheritParams", c.child), 0);
        EXPECT_EQ(env_inherits_params(env, sub), c.inherits) << c.parent << " " << c.child;
    }
}

TEST_F(ChildEnvTest, InheritingSubModelTakesParentSettingsPlusItsChanges) {
    ASSERT_EQ(KSMsetdblparam(env, "TimeLimit", 100), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    ASSERT_EQ(KSMsetintparam(env, "Method", 1), 0);
    Env *sub = nullptr;
    ASSERT_EQ(env_copy(env, &sub, 0), 0);
    // The copy could bring along parent settings that would then pass for the sub-model's own.
    // After the reset, only Method and MIPGap are its changes.
    ASSERT_EQ(KSMresetparams(sub), 0);  // the sub-model's own Env at its defaults
    ASSERT_EQ(KSMsetintparam(sub, "Method", 2), 0);
    ASSERT_EQ(KSMsetdblparam(sub, "MIPGap", 0.25), 0);

    Env *work = nullptr;
    // The result is a third Env: TimeLimit and Threads come from the parent, and the sub-model's
    // changes are laid over them, so Method is 2 and not the parent's 1.
    ASSERT_EQ(env_for_submodel(env, sub, &work), 0);
    ASSERT_NE(work, nullptr);
    EXPECT_NE(work, sub);
    EXPECT_EQ(dbl_of(work, "TimeLimit"), 100);
    EXPECT_EQ(int_of(work, "Threads"), 4);
    EXPECT_EQ(int_of(work, "Method"), 2);
    EXPECT_EQ(dbl_of(work, "MIPGap"), 0.25);
    env_release(&work);
    env_release(&sub);
}

// Without inheritance the sub-model keeps its own settings, such as Method 3, and the parent only
// caps its resource limits.
TEST_F(ChildEnvTest, IndependentSubModelIsTightenedByTheParent) {
    struct Case {
        const char *what;
        double parent_time, sub_time, want_time;
        int parent_threads, sub_threads, want_threads;
    };
    // Time is the smaller of the two values, as 10 of 10 and 50. A positive parent thread count is
    // a ceiling: 8 is cut to 4 and 2 stays 2. A sub-model value of 0 or -1 takes the parent's
    // count, and a parent value of 0 sets no ceiling, so 8 stays 8.
    const Case cases[] = {
        {"parent tighter", 10, 50, 10, 4, 0, 4},
        {"sub tighter", 100, 5, 5, 4, 2, 2},
        {"sub threads larger", 1e100, 1e100, 1e100, 4, 8, 4},
        {"parent threads unset", 1e100, 7, 7, 0, 8, 8},
        {"sub threads automatic, parent one", 1e100, 1e100, 1e100, 1, -1, 1},
    };
    std::string sink;
    Env *sub = new_env(&sink);
    // Selects the tightening path; with inheritance on, the parent's Method 1 would be a candidate
    // too.
    ASSERT_EQ(KSMsetintparam(sub, "InheritParams", 0), 0);
    ASSERT_EQ(KSMsetintparam(sub, "Method", 3), 0);
    ASSERT_EQ(KSMsetdblparam(sub, "WorkLimit", 20), 0);
    ASSERT_EQ(KSMsetdblparam(env, "MemLimit", 8), 0);
    ASSERT_EQ(KSMsetdblparam(env, "SoftMemLimit", 6), 0);
    ASSERT_EQ(KSMsetdblparam(sub, "SoftMemLimit", 2), 0);
    ASSERT_EQ(KSMsetintparam(env, "Method", 1), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share the two Envs, so each one sets all four values again and nothing carries
        // over from the case before.
        ASSERT_EQ(KSMsetdblparam(env, "TimeLimit", c.parent_time), 0);
        ASSERT_EQ(KSMsetdblparam(sub, "TimeLimit", c.sub_time), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", c.parent_threads), 0);
        ASSERT_EQ(KSMsetintparam(sub, "Threads", c.sub_threads), 0);
        Env *work = nullptr;
        ASSERT_EQ(env_for_submodel(env, sub, &work), 0);
        EXPECT_EQ(dbl_of(work, "TimeLimit"), c.want_time);
        EXPECT_EQ(int_of(work, "Threads"), c.want_threads);
        EXPECT_EQ(int_of(work, "Method"), 3);           // the sub-model's own
        EXPECT_EQ(dbl_of(work, "WorkLimit"), 20);       // tighter than the parent's
        EXPECT_EQ(dbl_of(work, "MemLimit"), 8);         // the parent's
        EXPECT_EQ(dbl_of(work, "SoftMemLimit"), 2);     // the sub-model's
        // The working Env belongs to the sub-model's Env, not to the parent that tightened it.
        EXPECT_EQ(work->shared.master, sub);
        EXPECT_EQ(dbl_of(sub, "TimeLimit"), c.sub_time);  // the sub-model's Env is untouched
        // A terminate request on the parent reaches the sub-model.
        EXPECT_EQ(work->stop.terminate_ptr, env->stop.terminate_ptr);
        env_release(&work);
    }
}

TEST_F(ChildEnvTest, SubModelArgumentsAreChecked) {
    // Starts non-null on purpose: the null check after the first call then proves that a failing
    // call clears the output.
    Env *work = env;
    EXPECT_EQ(env_for_submodel(nullptr, env, &work), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(work, nullptr);
    EXPECT_EQ(env_for_submodel(env, nullptr, &work), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(env_for_submodel(env, env, nullptr), KSM_ERROR_NULL_ARGUMENT);
}

// Sets up one parameter for each reason to copy or to skip, then checks the values, the silence of
// the log and the flag that marks a quiet set.
TEST_F(ChildEnvTest, ChangedNumbersAreCopiedQuietly) {
    std::string target_log;
    Env *target = new_env(&target_log);
    ASSERT_EQ(KSMsetintparam(target, "Presolve", 2), 0);
    ASSERT_EQ(KSMsetintparam(env, "Method", 2), 0);
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.5), 0);
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "Cuts", -1), 0);  // changed back: still copied
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", "/scratch"), 0);        // string
    ASSERT_EQ(set_dbl_param(env, "KEST_PAR_CSGETRETRYMULT", 3, 1, 0), 0);  // master only
    ASSERT_EQ(KSMsetintparam(env, "Threads", 3), 0);
    // Set directly on the target to imitate a parameter that ignores changes. The copy has to pass
    // over it, so Threads stays 0 and not 3.
    target->param_flags[param_index(target, "Threads")] |= PARAM_FLAG_IGNORED;
    ASSERT_EQ(KSMsetintparam(env, "Seed", 9), 0);
    target->param_flags[param_index(target, "Seed")] |= PARAM_FLAG_FIXED;
    // Moves the target away from -1. Without this, a copy that skipped Cuts would leave the same
    // value and go unnoticed.
    ASSERT_EQ(KSMsetintparam(target, "Cuts", 2), 0);
    // Drops whatever the setup logged, so the empty-log check covers the copy alone.
    target_log.clear();

    ASSERT_EQ(params_copy_changed(env, target), 0);
    EXPECT_EQ(int_of(target, "Method"), 2);
    EXPECT_EQ(dbl_of(target, "MIPGap"), 0.5);
    EXPECT_EQ(int_of(target, "Cuts"), -1);
    EXPECT_EQ(int_of(target, "Presolve"), 2);  // not changed on the source: kept
    EXPECT_EQ(str_of(target, "NodefileDir"), ".");
    EXPECT_EQ(dbl_of(target, "KEST_PAR_CSGETRETRYMULT"), 1);
    EXPECT_EQ(int_of(target, "Threads"), 0);
    EXPECT_EQ(int_of(target, "Seed"), 0);
    EXPECT_EQ(target_log, "");
    EXPECT_NE(flags_of(target, "Method") & PARAM_FLAG_SET_QUIETLY, 0u);
}

// Neither Env is started, and still the connection setting ServerTimeout stays at the target's 60
// and not 99, while the ordinary Method is copied.
TEST_F(ChildEnvTest, LockedParametersAreNotCopied) {
    std::string sink;
    Env *source = new_env(&sink, false);
    ASSERT_EQ(KSMsetintparam(source, "ServerTimeout", 99), 0);
    ASSERT_EQ(KSMsetintparam(source, "Method", 1), 0);
    std::string target_log;
    Env *target = new_env(&target_log, false);
    ASSERT_EQ(params_copy_changed(source, target), 0);
    EXPECT_EQ(int_of(target, "ServerTimeout"), 60);
    EXPECT_EQ(int_of(target, "Method"), 1);
}

// ---- Distributed worker jobs --------------------------------------------

TEST_F(ChildEnvTest, RemoteModeIsTheMasters) {
    Env *copy = nullptr;
    ASSERT_EQ(env_copy(env, &copy, 0), 0);
    EXPECT_EQ(env_remote_mode(copy), 0);
    // The mode is changed on the master and read through the copy, which shows that a copy has no
    // mode of its own. The result is only a sign: 2 gives 1, -1 gives -1 and 0 gives 0.
    env->owner.remote_mode = 2;
    EXPECT_EQ(env_remote_mode(copy), 1);
    env->owner.remote_mode = -1;
    EXPECT_EQ(env_remote_mode(copy), -1);
    env->owner.remote_mode = 0;
    EXPECT_EQ(env_remote_mode(nullptr), 0);
    env_release(&copy);
}

// ---- User-callback polling ------------------------------------------------

struct CallbackLog {
    std::vector<int> wheres;
    Model *last_model = nullptr;
};

// The user data must be the CallbackLog that was passed to install_callback.
int record_callback(Model *model, void *, int where, void *usrdata) {
    CallbackLog *calls = static_cast<CallbackLog *>(usrdata);
    calls->wheres.push_back(where);
    calls->last_model = model;
    return 0;
}

TEST_F(ChildEnvTest, PollingCallsTheUserCallback) {
    CallbackLog calls;
    poll_user_callback(env, nullptr);  // no callback: nothing
    ASSERT_EQ(install_callback(env, nullptr, record_callback, nullptr, &calls, 0, 4095), 0);
    poll_user_callback(env, nullptr);
    // ASSERT because the next line reads the first element, which an empty list does not have.
    ASSERT_EQ(calls.wheres.size(), 1u);
    EXPECT_EQ(calls.wheres[0], CB_WHERE_POLLING);
    poll_user_callback(nullptr, nullptr);
    // Takes the callback off again before calls goes out of scope; env lives on into TearDown and
    // would otherwise keep a pointer to it.
    install_callback(env, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

}  // namespace
