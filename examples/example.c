/*
 * Example host program: creates and starts an environment, applies the
 * parameter settings given on the command line as NAME=VALUE, and prints the
 * value of each parameter it set.
 *
 *   ksm_example TimeLimit=60 Threads=2 LogFile=run.log
 */
#include <stdio.h>
#include <string.h>

#include "kestrum_c.h"

static int print_param(KSMenv *env, const char *name) {
    int type = KSMgetparamtype(env, name);
    if (type == KSM_PARAM_TYPE_INT) {
        int v;
        if (KSMgetintparam(env, name, &v)) return 1;
        printf("%s = %d\n", name, v);
    } else if (type == KSM_PARAM_TYPE_DBL) {
        double v;
        if (KSMgetdblparam(env, name, &v)) return 1;
        printf("%s = %g\n", name, v);
    } else if (type == KSM_PARAM_TYPE_STR) {
        char v[KSM_MAX_STRLEN];
        if (KSMgetstrparam(env, name, v)) return 1;
        printf("%s = \"%s\"\n", name, v);
    } else {
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    KSMenv *env = NULL;
    int i, rc;
    int major, minor, technical;

    KSMversion(&major, &minor, &technical);
    printf("Kestrum %d.%d.%d on %s\n", major, minor, technical, KSMplatform());

    rc = KSMemptyenv(&env);
    if (rc) {
        fprintf(stderr, "cannot create environment: %d\n", rc);
        return 1;
    }
    for (i = 1; i < argc; i++) {
        char name[KSM_MAX_STRLEN];
        const char *eq = strchr(argv[i], '=');
        size_t len;
        if (eq == NULL || (len = (size_t)(eq - argv[i])) >= sizeof name) {
            fprintf(stderr, "expected NAME=VALUE, got '%s'\n", argv[i]);
            KSMfreeenv(env);
            return 2;
        }
        memcpy(name, argv[i], len);
        name[len] = '\0';
        rc = KSMsetparam(env, name, eq + 1);
        if (rc) {
            fprintf(stderr, "error %d: %s\n", rc, KSMgeterrormsg(env));
            KSMfreeenv(env);
            return 1;
        }
    }
    rc = KSMstartenv(env);
    if (rc) {
        fprintf(stderr, "cannot start environment: %d %s\n", rc, KSMgeterrormsg(env));
        KSMfreeenv(env);
        return 1;
    }
    for (i = 1; i < argc; i++) {
        char name[KSM_MAX_STRLEN];
        size_t len = (size_t)(strchr(argv[i], '=') - argv[i]);
        memcpy(name, argv[i], len);
        name[len] = '\0';
        print_param(env, name);
    }
    KSMfreeenv(env);
    return 0;
}
