/*
 * Example host program: creates and starts an environment, applies the
 * parameter settings given on the command line as NAME=VALUE, and prints the
 * value of each parameter it set.  An argument without '=' names a model
 * file: the model is read, optimized, and its status, objective value and
 * solve time are printed.
 *
 *   ksm_example TimeLimit=60 Threads=2 LogFile=run.log
 *   ksm_example examples/afiro.mps Method=1
 *
 * With no argument, or with -h or --help, it prints its usage line.
 */
#include <stdio.h>
#include <string.h>

#include "kestrum_c.h"

/* Asks for the parameter's type first, because each type has its own getter and print format. The
   value shown is the one the environment holds, not the text typed. Returns 1 for an unknown type
   or a failed read, and then prints nothing. */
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
        /* KSMgetstrparam is not told the buffer's length, so the array has the interface's maximum
           string size. */
        char v[KSM_MAX_STRLEN];
        if (KSMgetstrparam(env, name, v)) return 1;
        printf("%s = \"%s\"\n", name, v);
    } else {
        return 1;
    }
    return 0;
}

/* Reads, optimizes and reports one model file; 0 on success. */
static int solve_file(KSMenv *env, const char *filename) {
    KSMmodel *model = NULL;
    int rc, status = 0;
    double objval = 0.0, runtime = 0.0;

    rc = KSMreadmodel(env, filename, &model);
    if (rc) {
        fprintf(stderr, "cannot read '%s': %d %s\n", filename, rc, KSMgeterrormsg(env));
        return 1;
    }
    rc = KSMoptimize(model);
    if (rc) {
        fprintf(stderr, "optimize failed: %d %s\n", rc, KSMgeterrormsg(env));
        /* From here on the model exists, so each way out must free it; the environment stays with
           the caller. */
        KSMfreemodel(model);
        return 1;
    }
    KSMgetintattr(model, "Status", &status);
    KSMgetdblattr(model, "Runtime", &runtime);
    printf("Status: %d\n", status);
    /* The return code decides the output, so "none" means the query failed. After a limit with no
       solution the query can succeed and give 1e100. */
    if (KSMgetdblattr(model, "ObjVal", &objval) == 0)
        printf("Objective: %.10g\n", objval);
    else
        printf("Objective: none\n");
    printf("Time: %.4f seconds\n", runtime);
    KSMfreemodel(model);
    return 0;
}

static void print_usage(const char *program) {
    printf("usage: %s [MODELFILE] [NAME=VALUE ...]\n"
           "  reads, optimizes and reports MODELFILE (.mps, .lp, .opb, also compressed)\n"
           "  after setting each parameter NAME to VALUE\n",
           program);
}

int main(int argc, char **argv) {
    KSMenv *env = NULL;
    const char *filename = NULL;
    int i, rc;
    int major, minor, technical;

    KSMversion(&major, &minor, &technical);
    printf("Kestrum %d.%d.%d on %s\n", major, minor, technical, KSMplatform());
    if (argc < 2) {
        print_usage(argv[0]);
        return 0;
    }
    /* Help is looked for in all arguments before any is applied, so "Threads=2 -h" creates no
       environment. */
    for (i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            print_usage(argv[0]);
            return 0;
        }
    }

    rc = KSMemptyenv(&env);
    if (rc) {
        fprintf(stderr, "cannot create environment: %d\n", rc);
        return 1;
    }
    /* First pass, before the environment starts: settings are applied in command-line order and
       the model file name is only remembered. */
    for (i = 1; i < argc; i++) {
        char name[KSM_MAX_STRLEN];
        const char *eq = strchr(argv[i], '=');
        size_t len;
        if (eq == NULL) {
            if (filename != NULL) {
                fprintf(stderr, "only one model file may be given, got '%s'\n", argv[i]);
                KSMfreeenv(env);
                return 2;
            }
            filename = argv[i];
            continue;
        }
        /* The split is at the first '=', so a value may contain more of them. "TimeLimit=60" gives
           len 9 and the value "60". A len of 511 is the longest accepted, leaving one byte for the
           terminator. */
        if ((len = (size_t)(eq - argv[i])) >= sizeof name) {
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
    /* Second pass, on the started environment. The first pass left argv unchanged and rejected
       overlong names, so the copy needs no new length check. A name given twice is printed twice,
       with its final value. */
    for (i = 1; i < argc; i++) {
        char name[KSM_MAX_STRLEN];
        const char *eq = strchr(argv[i], '=');
        size_t len;
        if (eq == NULL) continue;
        len = (size_t)(eq - argv[i]);
        memcpy(name, argv[i], len);
        name[len] = '\0';
        print_param(env, name);
    }
    /* solve_file frees its model before returning, so the environment goes last. */
    rc = filename != NULL ? solve_file(env, filename) : 0;
    KSMfreeenv(env);
    return rc;
}
