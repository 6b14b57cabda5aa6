// Reading settings files into the concurrent and multi-objective child
// environments of a model.
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/param_files.h"

namespace {

// Picks the next child environment for settings_read_exported: the current count of that kind is
// the index asked for, and the one-based number goes back in *number. With a count of 2 it
// requests index 2 and reports 3. A kind other than SETTINGS_CONCURRENT is taken as
// multi-objective.
int settings_model_child(Model *model, int kind, Env **child, int *number) {
    int index = 0;
    if (kind == SETTINGS_CONCURRENT) {
        index = model->child_envs.num_concurrent;
        *child = KSMgetconcurrentenv(model, index);
    } else {
        index = model->child_envs.num_multiobj;
        *child = KSMgetmultiobjenv(model, index);
    }
    *number = index + 1;
    // A null child is the only failure signal here.
    return *child != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

int settings_read_for_model(Model *model, int kind, const char *filename) {
    KSM_TRY(begin_model_call(model, 1));
    return settings_read_exported(model->env, model, settings_model_child, kind, filename);
}

}  // namespace

extern "C" KSM_API int KSMreadconcurrentsettings(KSMmodel *model, const char *filename) {
    return settings_read_for_model(model, SETTINGS_CONCURRENT, filename);
}

extern "C" KSM_API int KSMreadmultiobjsettings(KSMmodel *model, const char *filename) {
    return settings_read_for_model(model, SETTINGS_MULTIOBJ, filename);
}
