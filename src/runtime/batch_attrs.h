// The attributes of a batch object: the static table of their rows and the
// environment's table of their names.
#pragma once

#include <cstdint>

struct Env;

// One batch attribute.  flags holds the data type in bits 0-3 (0 char,
// 1 int, 2 double, 3 string, 4 64-bit integer, 5 index) and a property in
// bit 4.  value and read are null in the static table: a batch object works
// on a copy of the rows and points value at its own fields (read, when set,
// is called instead of reading value).
struct BatchAttrRow {
    const char *name;
    int32_t index;
    uint32_t flags;
    void *value;
    int (*read)(void *batch, void *out);
};

// The rows, ended by a row named "End" (no attribute).
extern const BatchAttrRow BATCH_ATTR_TABLE[];

constexpr uint32_t BATCH_ATTR_TYPE_MASK = 0xf;

// The name of a data type code in messages: "CHAR", "INT", "DOUBLE",
// "STRING", "INT64", "INDEX"; "UNKNOWN" for any other code.
const char *batch_attr_type_name(int type);

// Builds the environment's table of the batch attributes' normalized names,
// mapped to their rows, and stores their count; called while the
// environment starts.  0 or the failing code (10001 without memory).
int batch_attr_table_build(Env *env);
