/* The NAME=VALUE parameter arguments of the bench drivers. */
#ifndef KESTRUM_BENCH_SETTINGS_H
#define KESTRUM_BENCH_SETTINGS_H

#include <stdio.h>
#include <string.h>

#include "kestrum_c.h"

/* Applies NAME=VALUE to env; 0 on success, else 1 with a line on stderr. */
static inline int apply_setting(KSMenv *env, const char *arg) {
    char name[KSM_MAX_STRLEN];
    const char *eq = strchr(arg, '=');
    size_t len;
    if (eq == NULL || (len = (size_t)(eq - arg)) == 0 || len >= sizeof name) {
        fprintf(stderr, "expected NAME=VALUE, got '%s'\n", arg);
        return 1;
    }
    memcpy(name, arg, len);
    name[len] = '\0';
    if (KSMsetparam(env, name, eq + 1)) {
        fprintf(stderr, "%s: %s\n", arg, KSMgeterrormsg(env));
        return 1;
    }
    return 0;
}

#endif
