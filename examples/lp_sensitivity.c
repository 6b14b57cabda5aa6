/*
 * Example host program: builds a small production LP in code, solves it
 * and prints the primal values, reduced costs, slacks, duals and the
 * sensitivity ranges of the objective coefficients and right-hand sides.
 *
 *   maximize   3 doors + 5 windows
 *   subject to   doors               <= 4    (plant1)
 *                          2 windows <= 12   (plant2)
 *              3 doors   + 2 windows <= 18   (plant3)
 *              doors, windows >= 0
 *
 * The optimum is 36 at doors = 2, windows = 6.
 *
 *   ksm_lp_sensitivity
 */
#include <stdio.h>

#include "kestrum_c.h"

#define NUM_VARS 2
#define NUM_CONSTRS 3

/* Reads attribute `name` for `count` elements into `values`; 0 on success. */
static int read_array(KSMmodel *model, const char *name, int count, double *values) {
    int rc = KSMgetdblattrarray(model, name, 0, count, values);
    if (rc) fprintf(stderr, "cannot read %s: %d\n", name, rc);
    return rc;
}

/* A value as printed: a negative zero (the negated reduced cost of a
 * basic variable of a maximization, say) shows as 0. */
static double shown(double value) { return value + 0.0; }

static int build(KSMenv *env, KSMmodel **modelP) {
    static const double obj[NUM_VARS] = {3.0, 5.0};
    static char *names[NUM_VARS] = {"doors", "windows"};
    static const int plant1_ind[1] = {0}, plant2_ind[1] = {1}, plant3_ind[2] = {0, 1};
    static const double plant1_val[1] = {1.0}, plant2_val[1] = {2.0}, plant3_val[2] = {3.0, 2.0};
    KSMmodel *model = NULL;
    int rc = KSMnewmodel(env, &model, "production", NUM_VARS, obj, NULL, NULL, NULL, names);
    if (!rc) rc = KSMsetintattr(model, "ModelSense", -1); /* maximize */
    if (!rc) rc = KSMaddconstr(model, 1, plant1_ind, plant1_val, '<', 4.0, "plant1");
    if (!rc) rc = KSMaddconstr(model, 1, plant2_ind, plant2_val, '<', 12.0, "plant2");
    if (!rc) rc = KSMaddconstr(model, 2, plant3_ind, plant3_val, '<', 18.0, "plant3");
    if (!rc) rc = KSMupdatemodel(model);
    if (rc) {
        fprintf(stderr, "cannot build the model: %d %s\n", rc, KSMgeterrormsg(env));
        KSMfreemodel(model);
        return rc;
    }
    *modelP = model;
    return 0;
}

static int report(KSMmodel *model) {
    double x[NUM_VARS], rc_[NUM_VARS], obj_low[NUM_VARS], obj_up[NUM_VARS];
    double slack[NUM_CONSTRS], pi[NUM_CONSTRS], rhs_low[NUM_CONSTRS], rhs_up[NUM_CONSTRS];
    double objval = 0.0;
    int status = 0, j, i;

    if (KSMgetintattr(model, "Status", &status)) return 1;
    printf("Status: %d\n", status);
    if (status != KSM_OPTIMAL) return 1;
    if (KSMgetdblattr(model, "ObjVal", &objval)) return 1;
    printf("Objective: %g\n", shown(objval));

    if (read_array(model, "X", NUM_VARS, x) || read_array(model, "RC", NUM_VARS, rc_) ||
        read_array(model, "SAObjLow", NUM_VARS, obj_low) ||
        read_array(model, "SAObjUp", NUM_VARS, obj_up))
        return 1;
    printf("%-10s %10s %10s %12s %12s\n", "Variable", "X", "RC", "SAObjLow", "SAObjUp");
    for (j = 0; j < NUM_VARS; j++) {
        char *name = NULL;
        if (KSMgetstrattrelement(model, "VarName", j, &name)) return 1;
        printf("%-10s %10g %10g %12g %12g\n", name, shown(x[j]), shown(rc_[j]), shown(obj_low[j]),
               shown(obj_up[j]));
    }

    if (read_array(model, "Slack", NUM_CONSTRS, slack) ||
        read_array(model, "Pi", NUM_CONSTRS, pi) ||
        read_array(model, "SARHSLow", NUM_CONSTRS, rhs_low) ||
        read_array(model, "SARHSUp", NUM_CONSTRS, rhs_up))
        return 1;
    printf("%-10s %10s %10s %12s %12s\n", "Constraint", "Slack", "Pi", "SARHSLow", "SARHSUp");
    for (i = 0; i < NUM_CONSTRS; i++) {
        char *name = NULL;
        if (KSMgetstrattrelement(model, "ConstrName", i, &name)) return 1;
        printf("%-10s %10g %10g %12g %12g\n", name, shown(slack[i]), shown(pi[i]),
               shown(rhs_low[i]), shown(rhs_up[i]));
    }
    return 0;
}

int main(void) {
    KSMenv *env = NULL;
    KSMmodel *model = NULL;
    int rc;

    rc = KSMemptyenv(&env);
    if (rc) {
        fprintf(stderr, "cannot create environment: %d\n", rc);
        return 1;
    }
    /* The solver's log is off; the program prints the results itself. */
    rc = KSMsetintparam(env, "OutputFlag", 0);
    if (!rc) rc = KSMstartenv(env);
    if (rc) {
        fprintf(stderr, "cannot start environment: %d %s\n", rc, KSMgeterrormsg(env));
        KSMfreeenv(env);
        return 1;
    }
    rc = build(env, &model);
    if (!rc) {
        rc = KSMoptimize(model);
        if (rc) fprintf(stderr, "optimize failed: %d %s\n", rc, KSMgeterrormsg(env));
    }
    if (!rc) rc = report(model);
    KSMfreemodel(model);
    KSMfreeenv(env);
    return rc ? 1 : 0;
}
