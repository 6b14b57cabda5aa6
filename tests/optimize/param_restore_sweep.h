// The sweep that checks that a call leaves every parameter of its model's
// environment as the caller set it, on every way out: the call runs to its
// end, then with every allocation failing in turn (stepping through the
// allocations of the full run), then with a user callback that stops the
// run (KSMterminate) or fails it with a code of its own at its first
// calls.  After each call every parameter is compared with its value
// before the call, integers and doubles bit for bit, texts by content.
// A case names the model, the settings (and any solve before the call)
// and the call; RestoreSweep is the fixture of a suite of cases, and the
// models the suites share are made here too.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/symmetric_lp_fixture.h"
#include "runtime/env.h"
#include "runtime/params.h"
#include "runtime/work.h"

namespace param_restore {

// At most this many failing allocations are tried per case: a run that
// allocates more is stepped through with a stride.
constexpr long MAX_TRIES = 160;

// Allocation hooks that count the allocations and fail every one once a
// budget of successful ones is spent (atomic: worker threads allocate too).
struct SweepHeap {
    std::atomic<long> budget{-1};  // successful allocations left; -1 never fail
    std::atomic<long> calls{0};
    bool take() {
        calls++;
        long left = budget.load();
        for (;;) {
            if (left == 0) return false;
            if (left < 0) return true;
            if (budget.compare_exchange_weak(left, left - 1)) return true;
        }
    }
    static void *do_malloc(size_t n, void *data) {
        return static_cast<SweepHeap *>(data)->take() ? std::malloc(n) : nullptr;
    }
    static void *do_calloc(size_t c, size_t n, void *data) {
        return static_cast<SweepHeap *>(data)->take() ? std::calloc(c, n) : nullptr;
    }
    static void *do_realloc(void *p, size_t n, void *data) {
        return static_cast<SweepHeap *>(data)->take() ? std::realloc(p, n) : nullptr;
    }
    static void do_free(void *p, void *) { std::free(p); }
};

// The parameter values of an environment, texts copied.
struct ParamImage {
    ParamValues values;
    std::vector<std::string> texts;  // per table entry, "" for other types
};

inline const ParamTable *table_of(const Env *env) {
    const Env *master = env->shared.master != nullptr ? env->shared.master : env;
    return master->shared.param_table;
}

inline ParamImage param_image(Env *env) {
    ParamImage image;
    std::memcpy(static_cast<void *>(&image.values), &env->pv, sizeof image.values);
    const ParamTable *table = table_of(env);
    image.texts.resize(size_t(table->count));
    for (int32_t i = 0; i < table->count; i++) {
        const ParamEntry *e = &table->entries[i];
        if (e->type != PARAM_TYPE_STR || e->value_offset == 0) continue;
        const char *text = *static_cast<char **>(param_slot(env, e));
        image.texts[size_t(i)] = text != nullptr ? text : "";
    }
    return image;
}

// The names of the parameters of env that no longer read as in before.
inline std::string changed_params(Env *env, const ParamImage &before) {
    const ParamTable *table = table_of(env);
    std::string changed;
    const char *base = reinterpret_cast<const char *>(&before.values);
    const char *slots = reinterpret_cast<const char *>(&env->pv);
    for (int32_t i = 0; i < table->count; i++) {
        const ParamEntry *e = &table->entries[i];
        if (e->value_offset == 0) continue;
        const char *now = static_cast<const char *>(param_slot(env, e));
        const char *was = base + (now - slots);
        bool same = true;
        if (e->type == PARAM_TYPE_INT) {
            same = std::memcmp(now, was, sizeof(int)) == 0;
        } else if (e->type == PARAM_TYPE_DBL) {
            same = std::memcmp(now, was, sizeof(double)) == 0;
        } else if (e->type == PARAM_TYPE_STR) {
            const char *text = *reinterpret_cast<char *const *>(now);
            same = before.texts[size_t(i)] == (text != nullptr ? text : "");
        }
        if (!same) changed += std::string(changed.empty() ? "" : ", ") + e->name;
    }
    return changed;
}

using Call = std::function<int(KSMmodel *)>;
using Build = std::function<KSMmodel *(KSMenv *)>;
using Setup = std::function<void(KSMmodel *)>;

struct Case {
    const char *name;
    Build build;
    Setup setup;  // parameters and any solve before the call; may be empty
    Call call;
};

inline int call_optimize(KSMmodel *model) { return KSMoptimize(model); }

// A driver below the optimize entries called on its own, on a model whose
// updates are applied, with the model's user callback armed as an optimize
// entry arms it.
inline int call_armed(KSMmodel *model, const std::function<int(Model *, WorkCounter *)> &driver) {
    EnvCallbacks &cb = model->env->callbacks;
    cb.active_callback = cb.callback;
    WorkCounter counter;
    work_counter_init(&counter, 1);
    const int rc = driver(model, &counter);
    cb.active_callback = nullptr;
    return rc;
}

inline Call inner(int (*driver)(Model *, WorkCounter *)) {
    return [driver](KSMmodel *model) { return call_armed(model, driver); };
}

// Parameters by name (integer or double by the parameter's type), then
// then, when given.
inline Setup params(std::vector<std::pair<const char *, double>> settings, Setup then = nullptr) {
    return [settings, then](KSMmodel *model) {
        KSMenv *menv = KSMgetenv(model);
        for (const auto &[name, value] : settings) {
            const int type = KSMgetparamtype(menv, name);
            ASSERT_GT(type, 0) << name;
            if (type == 1) {
                ASSERT_EQ(KSMsetintparam(menv, name, int(value)), 0) << name;
            } else {
                ASSERT_EQ(KSMsetdblparam(menv, name, value), 0) << name;
            }
        }
        if (then) then(model);
    };
}

// A first solve, so that the call finds a result (a basis or an interior
// point) to start from.
inline Setup solved_first() {
    return [](KSMmodel *model) { ASSERT_EQ(KSMoptimize(model), 0); };
}

// The user callback of the interrupt cases: at its n-th call (polling and
// messages aside) it stops the run or fails it with a code of its own.
struct StopAt {
    int after = 1;
    bool fail = false;
    int calls = 0;
};

inline int stop_callback(KSMmodel *model, void *, int where, void *usrdata) {
    auto *stop = static_cast<StopAt *>(usrdata);
    if (where == 0 || where == 6) return 0;
    if (++stop->calls < stop->after) return 0;
    if (stop->fail) return KSM_ERROR_CALLBACK;
    KSMterminate(model);
    return 0;
}

// The models of the sweeps.

constexpr double SWEEP_INF = 1e100;

// A random bounded LP of m '<' rows over n columns in [0, 10] whose
// optimum presses against the rows: up to three entries in [0.1, 1] per
// column and costs that pull every column up (objective sense as given).
inline LpSpec random_lp(int m, int n, uint32_t seed, int sense = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    LpSpec lp;
    lp.sense = sense;
    for (int j = 0; j < n; j++) lp.add_var(-double(sense) * (1.0 + unit(rng)), 0.0, 10.0);
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<size_t>(m));
    for (int j = 0; j < n; j++)
        for (int k = 0; k < 3; k++) {
            const int i = int(rng() % uint32_t(m));
            bool seen = false;
            for (const auto &[col, a] : rows[size_t(i)]) seen = seen || col == j;
            if (!seen) rows[size_t(i)].push_back({j, 0.1 + 0.9 * unit(rng)});
        }
    for (int i = 0; i < m; i++) lp.add_row(rows[size_t(i)], '<', 5.0 + 10.0 * unit(rng));
    return lp;
}

// The model of a case built from spec.
inline Build lp_model(LpSpec spec) {
    return [spec](KSMenv *env) { return build_lp(env, spec, "lp"); };
}

// min x^2 + xy + y^2 s.t. x + y >= 2 with free x and y.
inline KSMmodel *build_qp(KSMenv *env) {
    LpSpec qp;
    qp.add_var(0.0, -SWEEP_INF, SWEEP_INF);
    qp.add_var(0.0, -SWEEP_INF, SWEEP_INF);
    qp.add_row({{0, 1.0}, {1, 1.0}}, '>', 2.0);
    KSMmodel *model = build_lp(env, qp, "qp");
    if (model == nullptr) return nullptr;
    int qr[3] = {0, 0, 1}, qc[3] = {0, 1, 1};
    double qv[3] = {1, 1, 1};
    EXPECT_EQ(KSMaddqpterms(model, 3, qr, qc, qv), 0);
    return model;
}

// The fixture: a started environment on the sweep's hooks with output off
// and the given thread count.
class RestoreSweep : public ::testing::TestWithParam<Case> {
protected:
    explicit RestoreSweep(int threads = 1) : threads_(threads) {}

    void SetUp() override {
        ASSERT_EQ(KSMemptyenvadvnocheck(&env, SweepHeap::do_malloc, SweepHeap::do_calloc,
                                        SweepHeap::do_realloc, SweepHeap::do_free, nullptr,
                                        nullptr, &heap),
                  0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", threads_), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
    }
    void TearDown() override { KSMfreeenv(env); }

    // One call on a fresh model of the case with the budget of successful
    // allocations (-1 none), the parameters checked afterwards; the call's
    // allocations in *used.
    void run_once(long budget, StopAt *stop, long *used, int *rc) {
        const Case &c = GetParam();
        KSMmodel *model = c.build(env);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        if (c.setup) {
            ASSERT_NO_FATAL_FAILURE(c.setup(model));
        }
        if (stop != nullptr) {
            ASSERT_EQ(KSMsetcallbackfunc(model, stop_callback, stop), 0);
        }
        Env *menv = model->env;
        const ParamImage before = param_image(menv);
        heap.calls = 0;
        heap.budget = budget;
        *rc = c.call(model);
        heap.budget = -1;
        *used = heap.calls;
        EXPECT_EQ(changed_params(menv, before), "");
        KSMfreemodel(model);
    }

    // The whole sweep of the case.
    void sweep() {
        long total = 0;
        int rc = -1;
        ASSERT_NO_FATAL_FAILURE(run_once(-1, nullptr, &total, &rc));
        EXPECT_EQ(rc, 0);
        const long stride = std::max(1L, total / MAX_TRIES);
        for (long budget = 0; budget < total; budget += stride) {
            SCOPED_TRACE("failing allocation " + std::to_string(budget) + " of " +
                         std::to_string(total));
            long used = 0;
            ASSERT_NO_FATAL_FAILURE(run_once(budget, nullptr, &used, &rc));
            EXPECT_TRUE(rc == 0 || rc == KSM_ERROR_OUT_OF_MEMORY) << rc;
        }
        for (const bool fail : {false, true}) {
            for (const int after : {1, 2, 4}) {
                SCOPED_TRACE(std::string(fail ? "failed" : "stopped") + " at callback " +
                             std::to_string(after));
                StopAt stop;
                stop.after = after;
                stop.fail = fail;
                long used = 0;
                ASSERT_NO_FATAL_FAILURE(run_once(-1, &stop, &used, &rc));
            }
        }
    }

    SweepHeap heap;
    KSMenv *env = nullptr;

private:
    int threads_;
};

}  // namespace param_restore
