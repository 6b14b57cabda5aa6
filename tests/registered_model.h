// Bare Model records that a test builds itself instead of through
// model_alloc, entered in the registry of live models for as long as the
// test uses them, so that the object checks take them for live models.
#pragma once

#include <gtest/gtest.h>

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/handle_registry.h"

// A zeroed record with the live mark on env, registered until destroyed.
struct RegisteredModel {
    explicit RegisteredModel(Env *env = nullptr) {
        model.magic = MODEL_MAGIC;
        model.env = env;
        EXPECT_EQ(model_registry_add(&model), 0);
    }
    ~RegisteredModel() { model_registry_remove(&model); }
    RegisteredModel(const RegisteredModel &) = delete;
    RegisteredModel &operator=(const RegisteredModel &) = delete;

    Model model{};
};
