// The registries of live Env and Model records: entries come and go, the
// two registries are apart, and threads that register and release records
// at the same time never see another thread's changes as their own.
#include "runtime/handle_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"

namespace {

// Distinct addresses for the registries to hold; never read through.
const Model *fake_model(const std::vector<char> &block, size_t k) {
    return reinterpret_cast<const Model *>(block.data() + k);
}

TEST(HandleRegistry, EntriesComeAndGo) {
    std::vector<char> block(300);
    EXPECT_FALSE(model_is_live(nullptr));
    for (size_t k = 0; k < block.size(); k++) ASSERT_EQ(model_registry_add(fake_model(block, k)), 0);
    for (size_t k = 0; k < block.size(); k += 2) model_registry_remove(fake_model(block, k));
    for (size_t k = 0; k < block.size(); k++)
        EXPECT_EQ(model_is_live(fake_model(block, k)), k % 2 == 1) << k;
    // Removing twice, or what was never entered, does nothing.
    model_registry_remove(fake_model(block, 0));
    EXPECT_FALSE(model_is_live(fake_model(block, 0)));
    EXPECT_TRUE(model_is_live(fake_model(block, 1)));
    // A released address may be entered again.
    ASSERT_EQ(model_registry_add(fake_model(block, 0)), 0);
    EXPECT_TRUE(model_is_live(fake_model(block, 0)));
    for (size_t k = 0; k < block.size(); k++) model_registry_remove(fake_model(block, k));
    for (size_t k = 0; k < block.size(); k++) EXPECT_FALSE(model_is_live(fake_model(block, k)));
}

TEST(HandleRegistry, EnvsAndModelsAreApart) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(model_is_live(model));
    EXPECT_TRUE(env_is_live(env));
    EXPECT_FALSE(model_is_live(reinterpret_cast<Model *>(env)));
    EXPECT_FALSE(env_is_live(reinterpret_cast<Env *>(model)));
    Env *model_env = model->env;  // the model's private copy of env
    EXPECT_TRUE(env_is_live(model_env));
    ASSERT_EQ(KSMfreemodel(model), 0);
    EXPECT_FALSE(model_is_live(model));
    EXPECT_FALSE(env_is_live(model_env));
    EXPECT_TRUE(env_is_live(env));
    KSMfreeenv(env);
    EXPECT_FALSE(env_is_live(env));
}

// Each thread enters and releases addresses of its own block, round after
// round, while the others do the same; the registry grows and shrinks under
// them.  Every thread checks that its own entries are found exactly while
// they are entered.
TEST(HandleRegistry, ThreadsRegisterAndReleaseAtTheSameTime) {
    constexpr int THREADS = 4;
    constexpr size_t PER_THREAD = 200;
    constexpr int ROUNDS = 20;
    std::vector<std::vector<char>> blocks(THREADS, std::vector<char>(PER_THREAD));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            const std::vector<char> &block = blocks[t];
            for (int round = 0; round < ROUNDS; round++) {
                for (size_t k = 0; k < PER_THREAD; k++)
                    if (model_registry_add(fake_model(block, k)) != 0) wrong++;
                for (size_t k = 0; k < PER_THREAD; k++)
                    if (!model_is_live(fake_model(block, k))) wrong++;
                for (size_t k = 0; k < PER_THREAD; k++) model_registry_remove(fake_model(block, k));
                for (size_t k = 0; k < PER_THREAD; k++)
                    if (model_is_live(fake_model(block, k))) wrong++;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Models made and freed on several threads at once through the interface,
// as the concurrent optimizer and sub-solves do on their workers.
TEST(HandleRegistry, ModelsMadeOnWorkerThreadsAreChecked) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    constexpr int THREADS = 4;
    constexpr int MODELS = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&] {
            for (int k = 0; k < MODELS; k++) {
                KSMmodel *model = nullptr;
                if (KSMnewmodel(env, &model, "w", 2, nullptr, nullptr, nullptr, nullptr,
                                nullptr) != 0) {
                    wrong++;
                    continue;
                }
                if (KSMcheckmodel(model) != 0) wrong++;
                if (KSMfreemodel(model) != 0) wrong++;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    KSMfreeenv(env);
}

}  // namespace
