// The attributes of a batch, looked up without regard to case and inner
// underscores like every other attribute name.
#include "runtime/batch_attrs.h"

#include <cstring>

#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/text.h"

// Supplies the static rows of the batch attributes, the type names for messages, and a
// per-environment table from normalized name to row number that is stored in the environment only
// once every name is in it.
const BatchAttrRow BATCH_ATTR_TABLE[] = {
    {"BatchErrorCode", 0, 0x11, nullptr, nullptr},
    {"BatchErrorMessage", 1, 0x13, nullptr, nullptr},
    {"BatchID", 2, 0x13, nullptr, nullptr},
    {"BatchStatus", 3, 0x11, nullptr, nullptr},
    {"End", 4, 0, nullptr, nullptr},
};

const char *batch_attr_type_name(int type) {
    static const char *const names[] = {"CHAR", "INT", "DOUBLE", "STRING", "INT64", "INDEX"};
    // Expects the type bits alone: flags 0x13 masked with 0xf give 3, STRING, while the unmasked
    // 19 would come out as UNKNOWN.
    return type >= 0 && type < 6 ? names[type] : "UNKNOWN";
}

int batch_attr_table_build(Env *env) {
    if (env->shared.batch_attr_name_table != nullptr) return 0;
    StringTable *table = nullptr;
    int rc = 0;
    KSM_TRY(string_table_create(env, next_prime(100), 0, 0, &table));
    int32_t n = 0;
    // n is both the row number stored with a name and, at "End", the attribute count, here 4.
    for (; std::strcmp(BATCH_ATTR_TABLE[n].name, "End") != 0; n++) {
        char norm[NAME_BUFFER];
        normalize_name(BATCH_ATTR_TABLE[n].name, norm);
        KSM_TRY_GOTO(string_table_add(env, table, norm, n));
    }
    env->shared.batch_attr_name_table = table;
    env->shared.num_batch_attrs = n;
    return 0;

cleanup:
    string_table_free(env, &table);
    return rc;
}
