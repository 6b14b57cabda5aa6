// The static table of parameter definitions, generated from param_defs.inc:
// public rows, the "EndPublic" sentinel, internal rows, the "End" sentinel.
#include "runtime/params.h"

const ParamDef PARAM_DEFS[] = {
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc) \
    {#name, flags, PARAM_TYPE_INT, mn, mx, def, doc},
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc) \
    {#name, flags, PARAM_TYPE_DBL, mn, mx, def, doc},
#define KSM_PARAM_STR(name, flags, def, doc) {#name, flags, PARAM_TYPE_STR, 0.0, 0.0, 0.0, doc},
#define KSM_PARAM_END_PUBLIC {"EndPublic", 0u, -1, 0.0, 0.0, 0.0, nullptr},
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
    {"End", 0xffffffffu, -1, 0.0, 0.0, 0.0, nullptr},
};
