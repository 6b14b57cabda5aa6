/* Exercises the public interface from a C program compiled as C90, so the
 * header stays valid C. */
#include <stdio.h>
#include <string.h>

#include "kestrum_c.h"

/* Two test functions drive the library through its C entry points, and each failed check adds to
   this shared counter instead of stopping the run. The first follows an environment from creation
   through parameter access to release, then tries calls without a valid one. The second builds
   models on a started environment and frees each model before that environment. main turns the
   counter into the exit status. */
static int failures = 0;

/* The do/while wrapper makes a use with its semicolon a single statement, so it also works as an
   unbraced if branch. The condition is evaluated once, and its source text goes to stderr. */
#define CHECK(cond)                                                                 \
    do {                                                                            \
        if (!(cond)) {                                                              \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                             \
        }                                                                           \
    } while (0)

static void test_environment_and_parameters(void) {
    KSMenv *env = NULL;
    int major = 0, minor = 0, technical = 0;
    int ivalue = 0, imin = 0, imax = 0, idef = 0;
    double dvalue = 0.0;
    /* KSMgetstrparam is given no buffer length, so the buffer has the interface's maximum string
       size. */
    char text[KSM_MAX_STRLEN];
    char *name = NULL;

    KSMversion(&major, &minor, &technical);
    CHECK(major == 14 && minor == 0);
    CHECK(strcmp(KSMplatform(), "linux64") == 0);

    CHECK(KSMemptyenv(&env) == 0);
    CHECK(env != NULL);
    CHECK(KSMsetintparam(env, "OutputFlag", 0) == 0);
    CHECK(KSMstartenv(env) == 0);

    /* Set as time_limit and read back as TimeLimit: the lookup has to ignore case and underscores. */
    CHECK(KSMsetdblparam(env, "time_limit", 12.5) == 0);
    CHECK(KSMgetdblparam(env, "TimeLimit", &dvalue) == 0 && dvalue == 12.5);
    CHECK(KSMsetparam(env, "MIPGap", "1e-3") == 0);
    CHECK(KSMgetdblparam(env, "MIPGap", &dvalue) == 0 && dvalue == 1e-3);
    CHECK(KSMgetintparaminfo(env, "SolutionLimit", &ivalue, &imin, &imax, &idef) == 0);
    CHECK(ivalue == 2000000000 && imin == 1 && imax == 2000000000 && idef == 2000000000);
    CHECK(KSMgetstrparam(env, "NodefileDir", text) == 0 && strcmp(text, ".") == 0);
    CHECK(KSMgetparamtype(env, "Threads") == KSM_PARAM_TYPE_INT);

    CHECK(KSMsetintparam(env, "NoSuchParameter", 1) == KSM_ERROR_UNKNOWN_PARAMETER);
    CHECK(strstr(KSMgeterrormsg(env), "NoSuchParameter") != NULL);
    CHECK(KSMsetdblparam(env, "FeasibilityTol", 1.0) == KSM_ERROR_VALUE_OUT_OF_RANGE);

    CHECK(KSMgetnumparams(env) > 0);
    CHECK(KSMgetparamname(env, 0, &name) == 0 && name != NULL && strcmp(name, "Cutoff") == 0);

    CHECK(KSMresetparams(env) == 0);
    /* The reset must replace the 12.5 set above with the default 1e100. */
    CHECK(KSMgetdblparam(env, "TimeLimit", &dvalue) == 0 && dvalue == 1e100);
    KSMfreeenv(env);

    /* Bad input is refused, never dereferenced. */
    CHECK(KSMsetintparam(NULL, "Threads", 1) == KSM_ERROR_NULL_ARGUMENT);
    CHECK(KSMgeterrormsg(NULL) != NULL);
    /* Version 13 does not match the 14 reported above. env still holds the freed address here, so
       finding NULL proves that the failed call cleared it. */
    CHECK(KSMemptyenvinternal(&env, 13, 0, 0) == KSM_ERROR_INVALID_ARGUMENT && env == NULL);
}

static void test_models(void) {
    KSMenv *env = NULL;
    KSMmodel *model = NULL;
    KSMmodel *bad = NULL;
    double obj[2] = {1.0, 2.0};
    double rhs[1] = {4.0};
    int vbeg[2] = {0, 1};
    int vlen[2] = {1, 1};
    int vind[2] = {0, 0};
    double vval[2] = {1.0, 1.0};
    int overlap[2] = {0, 0};

    CHECK(KSMemptyenv(&env) == 0);
    CHECK(KSMsetintparam(env, "OutputFlag", 0) == 0);
    CHECK(KSMstartenv(env) == 0);

    CHECK(KSMnewmodel(env, &model, "empty", 2, obj, NULL, NULL, "CI", NULL) == 0);
    /* A model has an environment handle of its own, distinct from the one it was created from. */
    CHECK(model != NULL && KSMgetenv(model) != NULL && KSMgetenv(model) != env);
    CHECK(KSMreset(model, 1) == 0);
    CHECK(KSMfreemodel(model) == 0);

    model = NULL;
    /* Each column has one entry, both in row 0, giving x0 + x1 <= 4 with objective x0 + 2 x1 and
       sense -1, maximize. */
    CHECK(KSMloadmodel(env, &model, "lp", 2, 1, -1, 0.0, obj, "<", rhs, vbeg, vlen, vind, vval,
                       NULL, NULL, NULL, NULL, NULL) == 0);
    CHECK(KSMreset(model, 0) == 0);
    CHECK(KSMfreemodel(model) == 0);
    CHECK(KSMfreemodel(NULL) == 0);

    /* A negative count is refused, and the message names the argument. */
    CHECK(KSMloadmodel(env, &model, "lp", 2, 1, 1, 0.0, obj, "<", rhs, vbeg, vlen, vind, vval,
                       NULL, NULL, NULL, NULL, NULL) == 0);
    CHECK(KSMaddvars(model, -3, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) ==
          KSM_ERROR_INVALID_ARGUMENT);
    CHECK(strcmp(KSMgetmerrormsg(model), "Invalid argument: numvars is negative (-3)") == 0);
    CHECK(KSMsetintattr(model, "ModelSense", 7) == KSM_ERROR_INVALID_ARGUMENT);
    CHECK(strstr(KSMgetmerrormsg(model), "ModelSense") != NULL);
    CHECK(KSMfreemodel(model) == 0);
    model = NULL;

    /* Overlapping columns are refused and no model is made. */
    CHECK(KSMloadmodel(env, &bad, NULL, 2, 1, 1, 0.0, obj, "<", rhs, overlap, vlen, vind, vval,
                       NULL, NULL, NULL, NULL, NULL) == KSM_ERROR_INDEX_OUT_OF_RANGE);
    CHECK(bad == NULL);
    KSMfreeenv(env);
}

int main(void) {
    test_environment_and_parameters();
    test_models();
    /* The count itself is not returned, because an exit status keeps only eight bits and 256
       failures would read as success. */
    return failures == 0 ? 0 : 1;
}
