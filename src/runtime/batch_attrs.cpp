// The names of the attributes of a batch, looked up without regard to case
// and inner underscores like every other attribute name.
#include "runtime/batch_attrs.h"

#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/text.h"

static const char *const BATCH_ATTR_NAMES[] = {"BatchErrorCode", "BatchErrorMessage", "BatchID",
                                               "BatchStatus"};

int batch_attr_name_table_build(Env *env) {
    if (env->shared.batch_attr_name_table != nullptr) return 0;
    StringTable *table = nullptr;
    int rc = 0;
    KSM_TRY(string_table_create(env, 11, 0, 0, &table));
    const int n = static_cast<int>(sizeof BATCH_ATTR_NAMES / sizeof BATCH_ATTR_NAMES[0]);
    for (int i = 0; i < n; i++) {
        char norm[NAME_BUFFER];
        normalize_name(BATCH_ATTR_NAMES[i], norm);
        KSM_TRY_GOTO(string_table_add(env, table, norm, i));
    }
    env->shared.batch_attr_name_table = table;
    env->shared.num_batch_attrs = n;
    return 0;

cleanup:
    string_table_free(env, &table);
    return rc;
}
