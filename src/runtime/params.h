// Parameter definitions, the per-environment parameter table and the value
// slots that solver code reads directly.
#pragma once

#include <cstdint>

struct Env;
struct StringTable;

// Flag word bits of a parameter.  Bits 0x10..0x4000 may stand in a
// definition row; 0x100, 0x400 and 0x8000 are run-time bits kept in each
// environment's own copy of the flag word.
enum : uint32_t {
    PARAM_CONNECTION_KIND_MASK = 0x0f,
    PARAM_FLAG_NOT_LOGGED = 0x10,
    PARAM_FLAG_OPAQUE = 0x20,
    PARAM_FLAG_LOCKED_AFTER_START = 0x40,
    PARAM_FLAG_FIXED = 0x80,
    PARAM_FLAG_IGNORED = 0x100,
    PARAM_FLAG_NOT_FORWARDED = 0x200,
    PARAM_FLAG_CHANGED = 0x400,
    PARAM_FLAG_CALLBACK_SETTABLE = 0x800,
    PARAM_FLAG_NO_FILE = 0x1000,
    PARAM_FLAG_LOCAL_DISK = 0x2000,
    PARAM_FLAG_MASTER_ONLY = 0x4000,
    PARAM_FLAG_SET_QUIETLY = 0x8000,
};

enum { PARAM_TYPE_INT = 1, PARAM_TYPE_DBL = 2, PARAM_TYPE_STR = 3 };

// Integer parameters express "no limit" with this value.
constexpr int PARAM_INT_MAX = 2000000000;

// One row of the static definition table.
struct ParamDef {
    const char *name;
    uint32_t flags;
    int32_t type;  // 1 int, 2 double, 3 string, -1 for the two sentinel rows
    double min;
    double max;
    double default_value;
    const char *description;  // one sentence for the reference page; null in the sentinel rows
};

extern const ParamDef PARAM_DEFS[];

// The value slots of every parameter, one named field each, generated from
// the definition table.  Integer slots are int, double slots double and string
// slots an Env-owned text (null stands for the empty text).
struct ParamValues {
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc) int name;
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc) double name;
#define KSM_PARAM_STR(name, flags, def, doc) char *name;
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
};

// A master environment's working copy of one definition row.
struct ParamEntry {
    int32_t index;
    const char *name;
    double min;
    double max;
    double limit;  // run-time upper limit, only ever lowered
    double default_value;
    const char *default_text;
    int32_t type;
    int32_t value_offset;  // offset of the slot from the Env's parameter base; 0 = unbound
};

struct ParamTable {
    StringTable *names;  // normalized name -> entry index
    ParamEntry *entries;
    int32_t count;
    int32_t public_count;
};

// Table building, binding and lookup.  param_table_create does nothing on an
// Env that has a table; a start that rebuilds the table first takes the old
// table and flag words aside and passes the old table as `source`, whose
// lowered limits the new table keeps.
int param_table_create(Env *env, const ParamTable *source);
int param_table_bind(Env *env);
void param_table_free(Env *env);
int param_index(Env *env, const char *name);
int find_param(Env *env, const char *name, int type, ParamEntry **entry);
int limit_int_param(Env *env, const char *name, int value, int quiet);
int limit_dbl_param(Env *env, const char *name, double value, int quiet);

// One binding step: records where the named parameter's slot lies and stores
// its default there.
int param_bind_int(Env *env, const char *name, int *slot);
int param_bind_dbl(Env *env, const char *name, double *slot);
int param_bind_str(Env *env, const char *name, char **slot);

// Address of a parameter's value slot in an Env.
void *param_slot(Env *env, const ParamEntry *entry);

// Every change of a parameter value goes through these.  A NaN given to a
// double parameter is refused with 10003, and the value of an opaque
// parameter never appears in a log line or an error message.
int set_param_from_text(Env *env, const char *name, const char *text, int quiet, int user_call);
int set_int_param(Env *env, const char *name, int value, int quiet, int user_call);
int set_dbl_param(Env *env, const char *name, double value, int quiet, int user_call);
// The checks that set_int_param (value an int) or set_dbl_param make of a
// change of the int or double parameter `entry` to `value`, without the
// change: 0 when they let it pass, else their code with their message.
int param_check_value(Env *env, const ParamEntry *entry, double value);
int set_str_param(Env *env, const char *name, const char *text, int quiet, int user_call);
void log_param_change(Env *env, const ParamEntry *entry);

// Resetting, copying, enumeration and forwarding.  param_reset sets the
// default itself (a lowered limit may keep the value); KSMresetparams uses
// the smaller of default and limit.
int param_reset(Env *env, const ParamEntry *entry);
int param_reset_and_ignore(Env *env, const char *name);
// KSMresetparams without its call checks; with forward 0 a remote
// session's server is not told.
int env_reset_params(Env *env, int forward);
