// The frame every exported derived-model function runs in (null slot, model
// check, "C" locale, pending-changes warning, recording, release on
// failure) and the exported copy functions: KSMcopymodel,
// KSMcopymodeltoenv and the dispatcher KSMresultmodel.
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/pending.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/text.h"

namespace {

constexpr const char *PENDING_WARNING = "Warning: model has pending changes.\n";
constexpr const char *NEW_MODEL_LINE = "New model does not contain these changes.\n";
constexpr const char *TYPE_ERROR = "Error in KSMresultmodel: type isn't correct\n";

// Kind code of a call that writes nothing to the recording itself (the
// function it dispatched to does).
constexpr int DERIVED_KIND_NONE = -1;

// The recording of a derived-model call on a recorded model (routine 6);
// the new model records as well when its session records.
int derived_record(Model *model, Model *built, int kind) {
    if (kind == DERIVED_KIND_NONE || !model->recording) return 0;
    return model_hooks()->record.derived_model(model, built, kind);
}

// The plain named copy on the given environment (null: the source's).
int derived_copy(Model *model, Env *env, Model **slot) {
    derived_frame_warn_pending(model, NEW_MODEL_LINE);
    if (model->remote_id > 0) return model_hooks()->remote_ops.derived_model(model, env, slot, 0);
    return copy_model(model, env, slot, 0, 0, 0, 0, 1);
}

int derived_not_built(Model *model, const char *type) {
    set_model_error(model, ERR_NOT_SUPPORTED, 1, "Derived model type '%s' is not supported",
                    type);
    return ERR_NOT_SUPPORTED;
}

// "copy" followed by a number: the replicated model.  A refusal gives no
// model and 0; a failure that left out-of-memory as the environment's
// error (cleared by the model check at entry) is reported as such.
int derived_replicate(Model *model, int k, Model **slot) {
    *slot = model_replicate(model, k);
    if (*slot == nullptr && model->env->context.error_code == ERR_OUT_OF_MEMORY)
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// "scenario" followed by a number: the single-scenario model of scenario
// s, built for that index without touching ScenarioNumber.
int derived_single_scenario(Model *model, int s, Model **slot) {
    if (s < 0) {
        set_model_error(model, ERR_VALUE_OUT_OF_RANGE, 1,
                        "Unable to set parameter ScenarioNumber to value %d (minimum is 0)", s);
        return ERR_VALUE_OUT_OF_RANGE;
    }
    return single_scenario_model_of(model, &s, slot);
}

// The type names that start with "copy" or "scenario"; *kind receives the
// recording kind of what was built here.
int derived_numbered(Model *model, const char *type, Model **slot, int *kind) {
    const bool is_copy = std::strncmp(type, "copy", 4) == 0;
    const char *rest = type + (is_copy ? 4 : 8);
    if (*rest == '\0') {
        if (is_copy) {
            *kind = DERIVED_KIND_COPY;
            return derived_copy(model, model->env, slot);
        }
        derived_frame_warn_pending(model, NEW_MODEL_LINE);
        // The combined model of all scenarios is not built in this build.
        return derived_not_built(model, type);
    }
    int number = 0;
    if (std::sscanf(rest, "%d", &number) != 1) {
        log_printf(model->env, "%s", TYPE_ERROR);
        set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Error in KSMresultmodel: type isn't correct");
        return ERR_INVALID_ARGUMENT;
    }
    return is_copy ? derived_replicate(model, number, slot)
                   : derived_single_scenario(model, number, slot);
}

int derived_dispatch(Model *model, const char *type, Model **slot, int *kind) {
    *kind = DERIVED_KIND_NONE;
    if (std::strncmp(type, "copy", 4) == 0 || std::strncmp(type, "scenario", 8) == 0)
        return derived_numbered(model, type, slot, kind);
    if (std::strcmp(type, "convertpw") == 0) {
        derived_frame_warn_pending(model, NEW_MODEL_LINE);
        return model_convert_pwl_objective(model, slot);
    }
    if (std::strcmp(type, "relax") == 0) return KSMrelaxmodel(model, slot);
    if (std::strcmp(type, "feasibility") == 0) return KSMfeasibility(model, slot);
    if (std::strcmp(type, "dual") == 0) return KSMdualmodel(model, slot);
    if (std::strcmp(type, "presolve") == 0)
        return model_hooks()->driver.presolved_model(model, slot, 1);
    if (std::strcmp(type, "transpresolve") == 0)
        return model_hooks()->driver.presolved_model(model, slot, 0);
    if (std::strcmp(type, "fixed") == 0) return KSMfixmodel(model, slot);
    if (std::strcmp(type, "linearize") == 0) return KSMlinearizemodel(model, slot);
    return 0;
}

// A derived-model call without a slot for its result fails with code,
// reported on the source when that one can hold a message.
int derived_no_slot(Model *model, int code) {
    if (begin_model_call(model, 0) == 0)
        set_model_error(model, code, 1, "NULL 'result' argument supplied");
    return code;
}

// KSMcopymodeltoenv after its frame: the target environment, when given,
// must be a live one.
int derived_copy_checked(Model *model, Env *env, Model **slot) {
    if (env != nullptr) KSM_TRY(check_env(env));
    return derived_copy(model, env, slot);
}

// KSMresultmodel after its frame: a type must be given.
int derived_of_type(Model *model, const char *type, Model **slot, int *kind) {
    if (type == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 0, "No derived model type given");
        return ERR_NULL_ARGUMENT;
    }
    return derived_dispatch(model, type, slot, kind);
}

}  // namespace

int derived_frame_enter(Model *model, Model **slot, int check_slot, DerivedFrame *frame) {
    *frame = DerivedFrame{};
    if (check_slot && slot == nullptr) return derived_no_slot(model, ERR_INVALID_ARGUMENT);
    if (slot != nullptr) *slot = nullptr;
    KSM_TRY(KSMcheckmodel(model));
    Env *env = model->env;
    if (env->run.in_api_call == 0) {
        KSM_TRY(push_c_locale(env, &frame->locale));
        env->run.in_api_call = 1;
        frame->set_in_call = 1;
    }
    return 0;
}

void derived_frame_warn_pending(Model *model, const char *second_line) {
    if (model == nullptr || !pending_update_needs_update(model)) return;
    log_printf(model->env, "%s", PENDING_WARNING);
    log_printf(model->env, "%s", second_line != nullptr ? second_line : NEW_MODEL_LINE);
}

int derived_frame_leave(Model *model, Model **slot, int kind, int result, DerivedFrame *frame) {
    Model *built = slot != nullptr ? *slot : nullptr;
    if (result == 0 && built != nullptr) result = derived_record(model, built, kind);
    if (result != 0) set_model_default_error_message(model, result);
    if (result != 0 && slot != nullptr && *slot != nullptr) {
        model_destroy(slot);
        built = nullptr;
    }
    if (frame->set_in_call) {
        if (model != nullptr && model->env != nullptr) model->env->run.in_api_call = 0;
        if (built != nullptr && built->env != nullptr) built->env->run.in_api_call = 0;
        pop_c_locale(&frame->locale);
        frame->set_in_call = 0;
    }
    return result;
}

extern "C" KSM_API int KSMcopymodeltoenv(KSMmodel *model, KSMenv *env, KSMmodel **copyP) {
    // Without a slot there is nowhere to put the copy.
    if (copyP == nullptr) return derived_no_slot(model, ERR_NULL_ARGUMENT);
    DerivedFrame frame;
    int rc = derived_frame_enter(model, copyP, 0, &frame);
    const bool valid = rc == 0;
    if (valid) rc = derived_copy_checked(model, env, copyP);
    if (rc != 0 && valid) set_model_default_error_message(model, rc);
    return derived_frame_leave(model, copyP, DERIVED_KIND_COPY, rc, &frame);
}

extern "C" KSM_API KSMmodel *KSMcopymodel(KSMmodel *model) {
    Model *copy = nullptr;
    if (KSMcopymodeltoenv(model, nullptr, &copy) != 0) return nullptr;
    return copy;
}

extern "C" KSM_API int KSMresultmodel(KSMmodel *model, const char *type, KSMmodel **resultP) {
    if (resultP == nullptr) return derived_no_slot(model, ERR_INVALID_ARGUMENT);
    *resultP = nullptr;
    DerivedFrame frame;
    const int entered = derived_frame_enter(model, resultP, 1, &frame);
    int kind = DERIVED_KIND_NONE;
    const int rc = entered != 0 ? entered : derived_of_type(model, type, resultP, &kind);
    return derived_frame_leave(model, resultP, kind, rc, &frame);
}
