// The concurrent MIP optimizer: the seeds of the instances, the plan of
// threads and its refusals, whole runs on MIPLIB models (the known
// optimum, the point recomputed against the model, the bound below the
// objective, the log lines and the reported instance), the settings each
// instance gets, and an instance that fails.
//
// Which instance finishes first depends on the threads' timing: the tests
// check that the reported instance is one of the run's and that the log
// names the same one, never which one it is.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "optimize/concurrent_mip.h"
#include "optimize/solver_entries.h"
#include "param_names.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

// ---- seeds ----

struct SeedCase {
    std::string name;
    int32_t seed;
    int index;
};

class ConcurrentMipSeed : public ::testing::TestWithParam<SeedCase> {};

// seed + index * 20240913 modulo 2^32, computed in 64 bits.
uint32_t expected_seed(int32_t seed, int index) {
    const uint64_t s = uint64_t(uint32_t(seed)) + uint64_t(index) * 20240913ull;
    return uint32_t(s % 4294967296ull);
}

TEST_P(ConcurrentMipSeed, StepsBy20240913Modulo2To32) {
    const SeedCase &c = GetParam();
    EXPECT_EQ(uint32_t(concurrent_mip_instance_seed(c.seed, c.index)),
              expected_seed(c.seed, c.index));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConcurrentMipSeed,
    ::testing::Values(SeedCase{"first_instance_keeps_the_seed", 12345, 0},
                      SeedCase{"second", 0, 1}, SeedCase{"third", 7, 2},
                      // Past the largest public Seed and past 2^31 - 1.
                      SeedCase{"top_of_range_third", 2000000000, 2},
                      SeedCase{"top_of_range_past_int32", 2000000000, 9},
                      SeedCase{"top_of_range_last", 2000000000, 63},
                      // A slot holding the upper half of 32 bits wraps past 2^32.
                      SeedCase{"wraps_past_2_to_32", -1, 1},
                      SeedCase{"wraps_far", int32_t(-2000000000), 63}),
    CaseName());

// ---- runs ----

// What the instance hook saw of each instance before the race.
struct InstanceSettings {
    int index;
    int seed;
    int threads;
    int concurrent_mip;
    int output_flag;
    int num_starts;
};

struct InstanceProbe {
    std::vector<InstanceSettings> seen;
    int fail_index = -1;  // the instance given no memory at all (-1: none)
    // Changes instance 1's model before the race (none when empty).
    std::function<void(KSMmodel *)> change_second;
    static void hook(void *data, int index, Model *instance) {
        auto *probe = static_cast<InstanceProbe *>(data);
        Env *ie = instance->env;
        probe->seen.push_back({index, ie->pv.Seed, ie->pv.Threads, ie->pv.ConcurrentMIP,
                               ie->pv.OutputFlag, instance->mip_starts.count});
        // A limit below what the instance holds already: its next
        // allocation fails.
        if (index == probe->fail_index) ie->pv.MemLimit = 1e-12;
        if (index == 1 && probe->change_second) probe->change_second(instance);
    }
};

class ConcurrentMipRun : public QuietEnvTest {
protected:
    void TearDown() override {
        if (env != nullptr) env->shared.test_hooks.concurrent_mip_instance = nullptr;
        QuietEnvTest::TearDown();
    }

    // Reads the MIPLIB model `name`, with its log captured; false (the test
    // skips) when the data are absent.
    bool read(const std::string &name) {
        optimum = miplib_optimum(miplib_folder(), name);
        if (std::isnan(optimum)) return false;
        KSMfreemodel(model);
        model = nullptr;
        const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        if (model == nullptr) return false;
        log.clear();
        capture_model_log(model, &log);
        return true;
    }

    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }

    void probe_instances() {
        env->shared.test_hooks.concurrent_mip_instance = &InstanceProbe::hook;
        env->shared.test_hooks.concurrent_mip_instance_data = &probe;
    }

    // The finished run reached the known optimum: status, objective to
    // relative 1e-6, the bound on the right side, the point feasible and
    // integral in the model as read, and the reported instance one of the
    // run's, named by the log.
    void expect_optimum(int instances) {
        int st = 0, winner = -1;
        double obj = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &st), 0);
        ASSERT_EQ(st, KSM_OPTIMAL) << log;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_NEAR(obj, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
        EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(obj)));
        expect_feasible_incumbent(model);
        ASSERT_EQ(KSMgetintattr(model, "ConcurrentWinner", &winner), 0);
        EXPECT_GE(winner, 0);
        EXPECT_LT(winner, instances);
        EXPECT_NE(log.find("Instance " + std::to_string(winner) + " was solved\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Concurrent MIP job count: " + std::to_string(instances) + "\n"),
                  std::string::npos)
            << log;
    }

    double optimum = 0.0;
    std::string log;
    InstanceProbe probe;
};

class ConcurrentMipMiplib : public ConcurrentMipRun,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(ConcurrentMipMiplib, ThreeInstancesOfTwoThreadsReachTheOptimum) {
    if (!read(GetParam())) GTEST_SKIP() << "no data";
    set_int("ConcurrentMIP", 3);
    set_int("Threads", 8);
    set_int("Seed", 5);
    probe_instances();
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_NE(log.find("\nConcurrent MIP optimizer: 3 concurrent instances (2 threads per "
                       "instance)\n\n"),
              std::string::npos)
        << log;
    expect_optimum(3);
    ASSERT_EQ(probe.seen.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(probe.seen[i].index, i);
        EXPECT_EQ(uint32_t(probe.seen[i].seed), expected_seed(5, i));
        EXPECT_EQ(probe.seen[i].threads, 2);
        EXPECT_EQ(probe.seen[i].concurrent_mip, 1);
    }
    // The instances after the first are silent.
    EXPECT_EQ(probe.seen[1].output_flag, -1);
    EXPECT_EQ(probe.seen[2].output_flag, -1);
}

INSTANTIATE_TEST_SUITE_P(Models, ConcurrentMipMiplib,
                         ::testing::Values("p0033", "stein27", "lseu", "p0201"), CaseName());

// The shared best objective and bound, exercised on the instances of a
// real run before they start (the hook runs on the calling thread, before
// any instance thread): searches made over the instances' environments
// publish and read them.  The values are far worse than any this model
// gives, so that the race that follows is not changed by them.
struct SharedBoundsProbe {
    std::vector<Model *> instances;
    Model *parent = nullptr;
    int checked = 0;

    struct Read {
        double objective;
        double bound;
    };
    static Read read(const MipSearch *search) {
        Read r{0.0, 0.0};
        concurrent_mip_shared_bounds(search, &r.objective, &r.bound);
        return r;
    }
    static void expect_read(const MipSearch *search, double objective, double bound) {
        const Read r = read(search);
        EXPECT_EQ(r.objective, objective);
        EXPECT_EQ(r.bound, bound);
    }

    static void hook(void *data, int index, Model *instance) {
        auto *probe = static_cast<SharedBoundsProbe *>(data);
        probe->instances.push_back(instance);
        if (index == 2) probe->check();
    }

    void check() {
        ASSERT_EQ(instances.size(), 3u);
        // An instance's search finds its record once its environment runs
        // as a concurrent worker, as it does from its thread's start.
        std::vector<std::unique_ptr<MipSearch>> searches;
        for (size_t i = 0; i < instances.size(); i++) {
            instances[i]->env->context.concurrent_role = i == 0 ? 1 : 2;
            searches.push_back(std::make_unique<MipSearch>());
            searches.back()->header.env = instances[i]->env;
        }
        MipSearch *s0 = searches[0].get();
        MipSearch *s1 = searches[1].get();
        MipSearch *s2 = searches[2].get();
        // A search over any other environment is no instance's: it reads
        // nothing and its publish changes nothing.
        auto outsider = std::make_unique<MipSearch>();
        outsider->header.env = parent->env;
        EXPECT_EQ(concurrent_mip_is_instance(outsider.get()), 0);
        concurrent_mip_publish_bounds(outsider.get(), -5.0, 5.0);
        expect_read(outsider.get(), 1e100, -1e100);
        for (MipSearch *s : {s0, s1, s2}) {
            EXPECT_EQ(concurrent_mip_is_instance(s), 1);
            expect_read(s, 1e100, -1e100);
        }

        // The second instance publishes: the run's values (held in the
        // first record) and its own copies move, the third's copies not.
        concurrent_mip_publish_bounds(s1, 4e99, -4e99);
        expect_read(s0, 4e99, -4e99);
        expect_read(s1, 4e99, -4e99);
        expect_read(s2, 1e100, -1e100);
        // The third publishes worse values than the run's, better than its
        // copies: it takes the run's better values.
        concurrent_mip_publish_bounds(s2, 6e99, -6e99);
        expect_read(s2, 4e99, -4e99);
        expect_read(s0, 4e99, -4e99);
        // A better bound alone is published, the objective kept.
        concurrent_mip_publish_bounds(s2, 7e99, -3e99);
        expect_read(s2, 4e99, -3e99);
        expect_read(s0, 4e99, -3e99);
        // The second's copies lag until it publishes an improvement: a
        // publish that improves nothing over them leaves them.
        expect_read(s1, 4e99, -4e99);
        concurrent_mip_publish_bounds(s1, 5e99, -5e99);
        expect_read(s1, 4e99, -4e99);
        // The first always publishes; the run keeps the better values.
        concurrent_mip_publish_bounds(s0, 9e99, -9e99);
        expect_read(s0, 4e99, -3e99);
        concurrent_mip_publish_bounds(s0, 2e99, -9e99);
        expect_read(s0, 2e99, -3e99);
        // A sub-MIP's environment is not the instance's.
        instances[1]->env->context.sub_solve_level = 1;
        EXPECT_EQ(concurrent_mip_is_instance(s1), 0);
        expect_read(s1, 1e100, -1e100);
        instances[1]->env->context.sub_solve_level = 0;

        for (Model *m : instances) m->env->context.concurrent_role = 0;
        checked = 1;
    }
};

TEST_F(ConcurrentMipRun, InstancesShareTheirBestObjectiveAndBound) {
    if (!read("p0033")) GTEST_SKIP() << "no data";
    set_int("ConcurrentMIP", 3);
    set_int("Threads", 3);
    SharedBoundsProbe shared;
    shared.parent = model;
    env->shared.test_hooks.concurrent_mip_instance = &SharedBoundsProbe::hook;
    env->shared.test_hooks.concurrent_mip_instance_data = &shared;
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(shared.checked, 1);
    expect_optimum(3);
}

// A real search publishes: instance 1 waits at its start while instance 0
// runs alone; at instance 0's first MIP call with an incumbent the shared
// objective, read through a search over instance 0's environment, is
// already no worse than that incumbent (the call publishes before the host
// is called).  Instance 1 is let go then, or when instance 0 ends.
struct PublishSeen {
    Env *first_env = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool checked = false;
    double own_best = 0.0;
    double shared_best = 0.0;

    static void instance(void *data, int index, Model *m) {
        if (index == 0) static_cast<PublishSeen *>(data)->first_env = m->env;
    }
    static void worker(void *data, int index, int, int finished) {
        auto *p = static_cast<PublishSeen *>(data);
        std::unique_lock<std::mutex> lock(p->mutex);
        if (index == 1 && !finished) {
            p->changed.wait(lock, [p] { return p->released; });
        } else if (index == 0 && finished) {
            p->released = true;
            p->changed.notify_all();
        }
    }
    static int callback(KSMmodel *, void *cbdata, int where, void *data) {
        if (where != CB_WHERE_MIP) return 0;
        auto *p = static_cast<PublishSeen *>(data);
        double best = 1e100;
        if (KSMcbget(cbdata, where, CB_MIP_BEST_OBJ, &best) != 0 || !(best < 1e100)) return 0;
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->checked) return 0;
        auto probe = std::make_unique<MipSearch>();
        probe->header.env = p->first_env;
        double bound = 0.0;
        concurrent_mip_shared_bounds(probe.get(), &p->shared_best, &bound);
        p->own_best = best;
        p->checked = true;
        p->released = true;
        p->changed.notify_all();
        return 0;
    }
};

TEST_F(ConcurrentMipRun, AnInstanceSearchPublishesItsIncumbent) {
    if (!read("p0201")) GTEST_SKIP() << "no data";
    set_int("ConcurrentMIP", 2);
    set_int("Threads", 2);
    PublishSeen seen;
    env->shared.test_hooks.concurrent_mip_instance = &PublishSeen::instance;
    env->shared.test_hooks.concurrent_mip_instance_data = &seen;
    env->shared.test_hooks.concurrent_worker = &PublishSeen::worker;
    env->shared.test_hooks.concurrent_worker_data = &seen;
    ASSERT_EQ(KSMsetcallbackfunc(model, &PublishSeen::callback, &seen), 0);
    const int rc = KSMoptimize(model);
    env->shared.test_hooks.concurrent_worker = nullptr;
    env->shared.test_hooks.concurrent_worker_data = nullptr;
    ASSERT_EQ(rc, 0) << KSMgeterrormsg(env);
    ASSERT_TRUE(seen.checked) << "instance 0 made no MIP call with an incumbent";
    // p0201 minimizes: the model's sense is the search's.
    EXPECT_LE(seen.shared_best, seen.own_best + 1e-9 * std::fabs(seen.own_best)) << log;
    expect_optimum(2);
}

// The lines of the node table the log holds (from the table header to the
// blank line that ends the table).
std::vector<std::string> node_table_lines(const std::string &log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    bool table = false;
    while (std::getline(in, line)) {
        if (line.rfind(" Expl Unexpl |", 0) == 0) {
            table = true;
            std::getline(in, line);  // the blank line under the header
            continue;
        }
        if (!table) continue;
        if (line.empty()) {
            table = false;
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

// With KEST_PAR_CONCURRENTMODE 1 the instances stop on the shared best
// objective and bound too; the answer is the optimum all the same.  The
// first instance's node table shows only concurrent lines (no node
// columns, no solution lines): their figures are the shared ones.
TEST_P(ConcurrentMipMiplib, SharedFiguresStopTheInstancesAtTheOptimum) {
    if (!read(GetParam())) GTEST_SKIP() << "no data";
    set_int("ConcurrentMIP", 2);
    set_int("Threads", 4);
    set_int("Seed", 3);
    KSMgetenv(model)->pv.KEST_PAR_CONCURRENTMODE = 1;
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    expect_optimum(2);
    for (const std::string &line : node_table_lines(log)) {
        EXPECT_NE(line[0], 'H') << line;
        EXPECT_NE(line[0], '*') << line;
        EXPECT_NE(line.find("      -    -    -     "), std::string::npos) << line;
    }
}

TEST_F(ConcurrentMipRun, SeedAtTheTopOfItsRangeGoesToTheInstancesUnchecked) {
    if (!read("p0033")) GTEST_SKIP() << "no data";
    set_int("ConcurrentMIP", 3);
    set_int("Threads", 3);
    set_int("Seed", 2000000000);
    probe_instances();
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_NE(log.find("Concurrent MIP optimizer: 3 concurrent instances (1 thread per "
                       "instance)\n"),
              std::string::npos)
        << log;
    expect_optimum(3);
    ASSERT_EQ(probe.seen.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(uint32_t(probe.seen[i].seed), expected_seed(2000000000, i));
    // The user's parameter is left as set.
    int seed = 0;
    ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "Seed", &seed), 0);
    EXPECT_EQ(seed, 2000000000);
}

TEST_F(ConcurrentMipRun, StartsReachEveryInstance) {
    if (!read("p0033")) GTEST_SKIP() << "no data";
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    // Two starts: an empty one and a partial one.
    set_int("ConcurrentMIP", 2);
    set_int("Threads", 2);
    ASSERT_EQ(KSMsetintattr(model, "NumStart", 2), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    probe_instances();
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    expect_optimum(2);
    ASSERT_EQ(probe.seen.size(), 2u);
    EXPECT_EQ(probe.seen[0].num_starts, 2);
    EXPECT_EQ(probe.seen[1].num_starts, 2);
}

TEST_F(ConcurrentMipRun, ConcurrentEnvironmentsGiveTheInstancesTheirSettings) {
    if (!read("lseu")) GTEST_SKIP() << "no data";
    set_int("Threads", 4);
    // Two environments: one with a seed of its own and no thread count,
    // one with a thread count.
    KSMenv *first = KSMgetconcurrentenv(model, 0);
    KSMenv *second = KSMgetconcurrentenv(model, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(KSMsetintparam(first, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(second, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(first, "Seed", 77), 0);
    ASSERT_EQ(KSMsetintparam(second, "Threads", 1), 0);
    probe_instances();
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_NE(log.find("Concurrent MIP optimizer: 2 concurrent instances\n"), std::string::npos)
        << log;
    expect_optimum(2);
    ASSERT_EQ(probe.seen.size(), 2u);
    EXPECT_EQ(probe.seen[0].seed, 77);
    // S = 1 + 1 of T = 4 threads: the environment without a count takes
    // the other (4 - 2) / 1 + 1 = 3.
    EXPECT_EQ(probe.seen[0].threads, 3);
    EXPECT_EQ(probe.seen[1].threads, 1);
    EXPECT_EQ(KSMdiscardconcurrentenvs(model), 0);
}

// An instance that cannot allocate ends the run with the error, whichever
// instance it is: it fails before any other instance can finish, with
// less work than any of them.
TEST_F(ConcurrentMipRun, AnInstanceOutOfMemoryIsReported) {
    if (!read("p0201")) GTEST_SKIP() << "no data";
    for (int failing = 0; failing < 3; failing++) {
        SCOPED_TRACE(failing);
        set_int("ConcurrentMIP", 3);
        set_int("Threads", 3);
        probe.seen.clear();
        probe.fail_index = failing;
        probe_instances();
        EXPECT_EQ(KSMoptimize(model), KSM_ERROR_OUT_OF_MEMORY) << log;
        int st = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &st), 0);
        EXPECT_EQ(st, KSM_INTERRUPTED);
        ASSERT_EQ(KSMreset(model, 0), 0);
    }
    // Without the failure the same model solves.
    probe.fail_index = -1;
    log.clear();
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    expect_optimum(3);
}

// An order of the race: instance 1 begins once instance 0 holds a solution,
// and instance 0 goes on only once instance 1 has ended and marked it
// solved elsewhere.  Instance 0 sees its solutions through the host's
// callback, which it runs.
struct RaceOrder {
    std::mutex mutex;
    std::condition_variable changed;
    bool first_has_solution = false;
    bool second_ended = false;

    static void worker(void *data, int index, int, int finished) {
        auto *o = static_cast<RaceOrder *>(data);
        if (index != 1) return;
        std::unique_lock<std::mutex> lock(o->mutex);
        if (!finished) {
            o->changed.wait(lock, [o] { return o->first_has_solution; });
        } else {
            o->second_ended = true;
            o->changed.notify_all();
        }
    }
    static int callback(KSMmodel *, void *, int where, void *data) {
        if (where != CB_WHERE_MIPSOL) return 0;
        auto *o = static_cast<RaceOrder *>(data);
        std::unique_lock<std::mutex> lock(o->mutex);
        o->first_has_solution = true;
        o->changed.notify_all();
        o->changed.wait(lock, [o] { return o->second_ended; });
        return 0;
    }
};

// Instance 1 solves another model than instance 0 (the test changes its
// copy) and ends first, while instance 0 holds a solution: the merged
// answers contradict each other, which the run reports as such.
TEST_F(ConcurrentMipRun, ContradictingInstancesAreFlagged) {
    struct Case {
        std::string name;
        std::function<void(KSMmodel *)> change;
        const char *warning;
    };
    const std::vector<Case> cases = {
        {"infeasible beside a solution",
         [](KSMmodel *m) {
             ASSERT_EQ(KSMaddconstr(m, 0, nullptr, nullptr, '>', 1.0, nullptr), 0);
             ASSERT_EQ(KSMupdatemodel(m), 0);
         },
         "Warning: Numerical issues lead to contradicting answers in concurrent MIP.\n"},
        {"bound above the other's objective",
         [](KSMmodel *m) {
             ASSERT_EQ(KSMsetdblattr(m, "ObjCon", 1e6), 0);
             ASSERT_EQ(KSMupdatemodel(m), 0);
         },
         "Warning: Numerical issues lead to contradicting bounds in concurrent MIP.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!read("p0033")) GTEST_SKIP() << "no data";
        set_int("ConcurrentMIP", 2);
        set_int("Threads", 2);
        RaceOrder order;
        probe.seen.clear();
        probe.change_second = c.change;
        probe_instances();
        env->shared.test_hooks.concurrent_worker = &RaceOrder::worker;
        env->shared.test_hooks.concurrent_worker_data = &order;
        ASSERT_EQ(KSMsetcallbackfunc(model, &RaceOrder::callback, &order), 0);
        const int rc = KSMoptimize(model);
        env->shared.test_hooks.concurrent_worker = nullptr;
        env->shared.test_hooks.concurrent_worker_data = nullptr;
        ASSERT_EQ(rc, 0) << KSMgeterrormsg(env);
        EXPECT_TRUE(order.first_has_solution);
        EXPECT_TRUE(order.second_ended);
        int st = 0, winner = -1, sol_count = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &st), 0);
        EXPECT_EQ(st, KSM_SUBOPTIMAL) << log;
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        ASSERT_EQ(KSMgetintattr(model, "ConcurrentWinner", &winner), 0);
        EXPECT_EQ(winner, 1);
        EXPECT_NE(log.find("Instance 1 was solved\n"), std::string::npos) << log;
        // The solutions of instance 0 reached the model, and the point
        // it reports is one of the model as read.
        ASSERT_EQ(KSMgetintattr(model, "SolCount", &sol_count), 0);
        EXPECT_GE(sol_count, 1);
        expect_feasible_incumbent(model);
        double obj = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_GE(obj, optimum - 1e-6 * optimum);
        EXPECT_LE(bound, obj);
    }
}

// A terminate request on the model being optimized, from the host's
// callback in instance 0, stops every instance: the other instances begin
// only after it (through the concurrent-worker hook), so none can finish
// before it.  The run ends interrupted, without an error.
struct TerminateFirst {
    KSMmodel *parent = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool requested = false;

    static void worker(void *data, int index, int, int finished) {
        auto *t = static_cast<TerminateFirst *>(data);
        if (index == 0 || finished) return;
        std::unique_lock<std::mutex> lock(t->mutex);
        t->changed.wait(lock, [t] { return t->requested; });
    }
    static int callback(KSMmodel *, void *, int where, void *data) {
        if (where != CB_WHERE_MIP && where != CB_WHERE_MIPSOL) return 0;
        auto *t = static_cast<TerminateFirst *>(data);
        std::lock_guard<std::mutex> lock(t->mutex);
        if (!t->requested) KSMterminate(t->parent);
        t->requested = true;
        t->changed.notify_all();
        return 0;
    }
};

TEST_F(ConcurrentMipRun, TerminateFromTheCallbackStopsEveryInstance) {
    if (!read("p0201")) GTEST_SKIP() << "no data";
    set_int("ConcurrentMIP", 3);
    set_int("Threads", 3);
    TerminateFirst hold;
    hold.parent = model;
    env->shared.test_hooks.concurrent_worker = &TerminateFirst::worker;
    env->shared.test_hooks.concurrent_worker_data = &hold;
    ASSERT_EQ(KSMsetcallbackfunc(model, &TerminateFirst::callback, &hold), 0);
    const int rc = KSMoptimize(model);
    env->shared.test_hooks.concurrent_worker = nullptr;
    env->shared.test_hooks.concurrent_worker_data = nullptr;
    ASSERT_EQ(rc, 0) << KSMgeterrormsg(env);
    EXPECT_TRUE(hold.requested);
    int st = 0, winner = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &st), 0);
    EXPECT_EQ(st, KSM_INTERRUPTED) << log;
    // No instance won.
    EXPECT_NE(KSMgetintattr(model, "ConcurrentWinner", &winner), 0);
    EXPECT_EQ(log.find("was solved"), std::string::npos) << log;
    EXPECT_NE(log.find("Concurrent MIP job count: 3\n"), std::string::npos) << log;
}

// Allocations of the session that fail once a budget of successful ones
// is spent (-1: never); counted across the instances' threads.
struct FailingAllocations {
    std::atomic<long> left{-1};
    std::atomic<long> made{0};
    std::atomic<long> live{0};
    bool take() {
        made.fetch_add(1, std::memory_order_relaxed);
        long n = left.load(std::memory_order_relaxed);
        while (n > 0 && !left.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
        }
        return n != 0;
    }
    static void *do_malloc(size_t n, void *d) {
        auto *a = static_cast<FailingAllocations *>(d);
        if (!a->take()) return nullptr;
        a->live++;
        return std::malloc(n);
    }
    static void *do_calloc(size_t c, size_t n, void *d) {
        auto *a = static_cast<FailingAllocations *>(d);
        if (!a->take()) return nullptr;
        a->live++;
        return std::calloc(c, n);
    }
    static void *do_realloc(void *p, size_t n, void *d) {
        auto *a = static_cast<FailingAllocations *>(d);
        if (!a->take()) return nullptr;
        if (p == nullptr) a->live++;
        return std::realloc(p, n);
    }
    static void do_free(void *p, void *d) {
        if (p != nullptr) static_cast<FailingAllocations *>(d)->live--;
        std::free(p);
    }
};

// Every allocation the run makes before its instances start, failed in
// turn, on a session whose allocations go through counting hooks: the run
// ends with 10001 and status 11 or solves (a step that may go without the
// memory), never ends without an answer as a success, and once the model
// and session are freed every block went back.
TEST(ConcurrentMipAllocation, AFailedAllocationWhileMakingTheInstancesIsReported) {
    const std::string file = (miplib_folder() / "p0033.mps.gz").string();
    if (std::isnan(miplib_optimum(miplib_folder(), "p0033"))) GTEST_SKIP() << "no data";
    FailingAllocations alloc;
    KSMenv *henv = nullptr;
    ASSERT_EQ(KSMemptyenvadvnocheck(&henv, &FailingAllocations::do_malloc,
                                    &FailingAllocations::do_calloc,
                                    &FailingAllocations::do_realloc, &FailingAllocations::do_free,
                                    nullptr, nullptr, &alloc),
              0);
    ASSERT_EQ(KSMsetintparam(henv, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(henv), 0);
    KSMmodel *m = nullptr;
    ASSERT_EQ(KSMreadmodel(henv, file.c_str(), &m), 0);
    Env *me = KSMgetenv(m);
    ASSERT_EQ(KSMsetintparam(me, "ConcurrentMIP", 2), 0);
    ASSERT_EQ(KSMsetintparam(me, "Threads", 2), 0);
    ASSERT_EQ(KSMsetintattr(m, "NumStart", 1), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    // The allocations made up to the moment the instances are ready.
    struct Count {
        FailingAllocations *alloc;
        long at_ready = -1;
        static void hook(void *data, int index, Model *) {
            auto *c = static_cast<Count *>(data);
            if (index == 1) c->at_ready = c->alloc->made.load();
        }
    } count{&alloc};
    henv->shared.test_hooks.concurrent_mip_instance = &Count::hook;
    henv->shared.test_hooks.concurrent_mip_instance_data = &count;
    alloc.made = 0;
    ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(henv);
    ASSERT_GT(count.at_ready, 0);
    ASSERT_EQ(KSMreset(m, 0), 0);
    for (long k = 0; k < count.at_ready; k++) {
        SCOPED_TRACE(k);
        alloc.made = 0;
        alloc.left = k;
        const int rc = KSMoptimize(m);
        alloc.left = -1;
        int st = 0;
        ASSERT_EQ(KSMgetintattr(m, "Status", &st), 0);
        if (rc == 0)
            EXPECT_NE(st, 1);
        else
            EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
        ASSERT_EQ(KSMreset(m, 0), 0);
    }
    henv->shared.test_hooks.concurrent_mip_instance = nullptr;
    ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(henv);
    int st = 0;
    ASSERT_EQ(KSMgetintattr(m, "Status", &st), 0);
    EXPECT_EQ(st, KSM_OPTIMAL);
    expect_feasible_incumbent(m);
    KSMfreemodel(m);
    KSMfreeenv(henv);
    EXPECT_EQ(alloc.live.load(), 0);
}

// A knapsack solved by two instances in either sense: the merged objective
// and bound keep the model's sense (the bound on the right side of the
// objective), and the point is the model's.
class ConcurrentMipSense : public QuietEnvTest {};

TEST_F(ConcurrentMipSense, KeepsTheModelSenseOfObjectiveAndBound) {
    const double value[6] = {10, 13, 7, 8, 5, 9};
    int ind[6] = {0, 1, 2, 3, 4, 5};
    double weight[6] = {3, 4, 2, 3, 1, 4};
    const char vtype[6] = {'B', 'B', 'B', 'B', 'B', 'B'};
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        // Minimizing the negated values or maximizing the values: optimum
        // -28 or 28.
        double obj[6];
        for (int j = 0; j < 6; j++) obj[j] = sense == 1 ? -value[j] : value[j];
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "knapsack", 6, obj, nullptr, nullptr,
                              const_cast<char *>(vtype), nullptr),
                  0);
        ASSERT_EQ(KSMaddconstr(model, 6, ind, weight, '<', 8.0, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ConcurrentMIP", 2), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 2), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int st = 0;
        double objval = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &st), 0);
        EXPECT_EQ(st, KSM_OPTIMAL);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_NEAR(objval, -28.0 * sense, 1e-6 * 28.0);
        EXPECT_LE(sense * bound, sense * objval + 1e-6 * 28.0);
        expect_feasible_incumbent(model);
    }
}

// ---- refusals ----

class ConcurrentMipPlanTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        // Two binaries and a row: a MIP the plan can look at.
        const double obj[2] = {-1.0, -1.0};
        const char vtype[2] = {'B', 'B'};
        ASSERT_EQ(KSMnewmodel(env, &model, "plan", 2, const_cast<double *>(obj), nullptr,
                              nullptr, const_cast<char *>(vtype), nullptr),
                  0);
        int ind[2] = {0, 1};
        double val[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    std::string error() const { return model->env->shared.error_text; }
};

TEST_F(ConcurrentMipPlanTest, ThreadsAreSplitOverTheInstances) {
    struct Case {
        int threads, instances, per_instance;
    } cases[] = {{8, 3, 2}, {3, 3, 1}, {9, 4, 2}, {64, 64, 1}, {7, 2, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.threads);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", c.threads), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ConcurrentMIP", c.instances), 0);
        ConcurrentMipPlan plan{};
        ASSERT_EQ(concurrent_mip_plan(model, &plan), 0) << error();
        EXPECT_EQ(plan.instances, c.instances);
        EXPECT_EQ(plan.threads_per_instance, c.per_instance);
        EXPECT_EQ(plan.user_settings, 0);
    }
}

TEST_F(ConcurrentMipPlanTest, TooFewThreadsAndMissingEnvironmentsAreRefused) {
    // Three environments asking for 4 threads each, with Threads 2.
    for (int i = 0; i < 3; i++) {
        KSMenv *child = KSMgetconcurrentenv(model, i);
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(KSMsetintparam(child, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(child, "Threads", 4), 0);
    }
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 2), 0);
    EXPECT_EQ(KSMoptimize(model), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(error(), "Insufficient total thread count for concurrent MIP (\"Threads\" "
                       "parameter set to 2, total requested threads 12)");
    // With enough threads, an environment taken out of the list is missing.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 12), 0);
    Env *saved = model->child_envs.concurrent[1];
    model->child_envs.concurrent[1] = nullptr;
    ConcurrentMipPlan plan{};
    EXPECT_EQ(concurrent_mip_plan(model, &plan), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(error(), "Concurrent environment 1 missing");
    model->child_envs.concurrent[1] = saved;
    EXPECT_EQ(KSMdiscardconcurrentenvs(model), 0);
}

TEST_F(ConcurrentMipPlanTest, ScenariosAreRefused) {
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ConcurrentMIP", 2), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 2), 0);
    EXPECT_EQ(concurrent_mip_optimize(model, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(error(), "Concurrent MIP with multiple scenarios not supported");
}

}  // namespace
