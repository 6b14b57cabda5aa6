// The attribute interface is not built yet; a model's table is a record
// without slots, so a model's attribute table exists, can be rebuilt and is
// freed with the model.
#include "model/attr_table.h"

#include <cstdint>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

struct AttrTable {
    int32_t num_slots;
};

int attr_table_build(Model *model) {
    if (model->attr_table != nullptr) return 0;
    model->attr_table = static_cast<AttrTable *>(env_calloc(model->env, 1, sizeof(AttrTable)));
    return model->attr_table != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

void attr_table_free(Model *model) {
    if (model == nullptr || model->attr_table == nullptr) return;
    env_free(model->env, model->attr_table);
    model->attr_table = nullptr;
}

void attr_unbind_results(Model *model) {
    (void)model;
}

void attr_remote_cache_free(Model *model) {
    (void)model;
}

void callback_context_new_solve(CallbackContext *context) {
    (void)context;
}
