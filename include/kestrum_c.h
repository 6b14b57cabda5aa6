/*
 * Kestrum 14.0 -- public C interface.
 *
 * This header is valid C89 and C++.  It declares the functions exported by
 * libkestrum140 and libkestrum140_light, the optimization status codes, the
 * error codes and the callback "where" codes.
 */
#ifndef KESTRUM_C_H
#define KESTRUM_C_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KSM_API __attribute__((visibility("default")))
#else
#define KSM_API
#endif

/* Opaque handles. */
typedef struct Env KSMenv;
typedef struct Model KSMmodel;
typedef struct Batch KSMbatch;

/* Threads.
 * An environment and the models built in it are used by one thread at a
 * time: calls on them from several threads must be serialized by the host.
 * Separate environments (each with its own models) may be used on separate
 * threads at the same time; what they share in the process (the interrupt
 * handler, the registry of live environments, open files) is kept under
 * locks.  The exceptions:
 *  - KSMterminate may be called from any thread at any time while the model
 *    exists, also while it is being optimized;
 *  - KSMabortstartenv may be called from any thread while the environment
 *    starts;
 *  - after KSMoptimizeasync has returned 0, the run goes on on a thread of
 *    its own, and until KSMsync returns the host calls nothing on that
 *    model or its environment other than KSMterminate, KSMsync and the
 *    query of the Status attribute, which reads KSM_INPROGRESS until the
 *    run has ended (the calls that check for a run under way, such as
 *    KSMoptimize, KSMfreemodel or the other attribute queries, return
 *    KSM_ERROR_OPTIMIZATION_IN_PROGRESS).
 * A user callback is called one call at a time, and like a log callback it
 * may be called from a thread the library started (the thread of an
 * asynchronous run, or a worker of a run on several threads). */

#define KSM_VERSION_MAJOR 14
#define KSM_VERSION_MINOR 0
#define KSM_VERSION_TECHNICAL 0

/* Optimization status codes. */
#define KSM_LOADED 1
#define KSM_OPTIMAL 2
#define KSM_INFEASIBLE 3
#define KSM_INF_OR_UNBD 4
#define KSM_UNBOUNDED 5
#define KSM_CUTOFF 6
#define KSM_ITERATION_LIMIT 7
#define KSM_NODE_LIMIT 8
#define KSM_TIME_LIMIT 9
#define KSM_SOLUTION_LIMIT 10
#define KSM_INTERRUPTED 11
#define KSM_NUMERIC 12
#define KSM_SUBOPTIMAL 13
#define KSM_INPROGRESS 14
#define KSM_USER_OBJ_LIMIT 15
#define KSM_WORK_LIMIT 16
#define KSM_MEM_LIMIT 17
#define KSM_LOCALLY_OPTIMAL 18
#define KSM_LOCALLY_INFEASIBLE 19

/* Error codes returned by every function that returns an int status. */
#define KSM_ERROR_OUT_OF_MEMORY 10001
#define KSM_ERROR_NULL_ARGUMENT 10002
#define KSM_ERROR_INVALID_ARGUMENT 10003
#define KSM_ERROR_UNKNOWN_ATTRIBUTE 10004
#define KSM_ERROR_DATA_NOT_AVAILABLE 10005
#define KSM_ERROR_INDEX_OUT_OF_RANGE 10006
#define KSM_ERROR_UNKNOWN_PARAMETER 10007
#define KSM_ERROR_VALUE_OUT_OF_RANGE 10008
#define KSM_ERROR_NO_LICENSE 10009
#define KSM_ERROR_SIZE_LIMIT_EXCEEDED 10010
#define KSM_ERROR_CALLBACK 10011
#define KSM_ERROR_FILE_READ 10012
#define KSM_ERROR_FILE_WRITE 10013
#define KSM_ERROR_NUMERIC 10014
#define KSM_ERROR_IIS_NOT_INFEASIBLE 10015
#define KSM_ERROR_NOT_FOR_MIP 10016
#define KSM_ERROR_OPTIMIZATION_IN_PROGRESS 10017
#define KSM_ERROR_DUPLICATES 10018
#define KSM_ERROR_NODEFILE 10019
#define KSM_ERROR_Q_NOT_PSD 10020
#define KSM_ERROR_QCP_EQUALITY_CONSTRAINT 10021
#define KSM_ERROR_NETWORK 10022
#define KSM_ERROR_JOB_REJECTED 10023
#define KSM_ERROR_NOT_SUPPORTED 10024
#define KSM_ERROR_EXCEED_2B_NONZEROS 10025
#define KSM_ERROR_INVALID_PIECEWISE_OBJ 10026
#define KSM_ERROR_UPDATEMODE_CHANGE 10027
#define KSM_ERROR_CLOUD 10028
#define KSM_ERROR_MODEL_MODIFICATION 10029
#define KSM_ERROR_CSWORKER 10030
#define KSM_ERROR_TUNE_MODEL_TYPES 10031
#define KSM_ERROR_SECURITY 10032

/* Callback "where" codes. */
#define CB_WHERE_POLLING 0
#define CB_WHERE_PRESOLVE 1
#define CB_WHERE_SIMPLEX 2
#define CB_WHERE_MIP 3
#define CB_WHERE_MIPSOL 4
#define CB_WHERE_MIPNODE 5
#define CB_WHERE_MESSAGE 6
#define CB_WHERE_BARRIER 7
#define CB_WHERE_MULTIOBJ 8
#define CB_WHERE_IIS 9
#define CB_WHERE_PDHG 10
#define CB_WHERE_NLBAR 11

/* Callback "what" codes of KSMcbget, grouped after their where code; the
 * codes 6002 to 6005 answer at every where point.  KSMgetcbwhatinfo gives
 * the type (1 int, 2 double, 3 string) and whether the result is an array
 * of one double per variable. */
#define CB_PRESOLVE_COLS_REMOVED 1000
#define CB_PRESOLVE_ROWS_REMOVED 1001
#define CB_PRESOLVE_SENSE_CHANGED 1002
#define CB_PRESOLVE_BOUNDS_TIGHTENED 1003
#define CB_PRESOLVE_COEFS_CHANGED 1004
#define CB_SIMPLEX_ITERATIONS 2000
#define CB_SIMPLEX_OBJECTIVE 2001
#define CB_SIMPLEX_PRIMAL_INFEAS 2002
#define CB_SIMPLEX_DUAL_INFEAS 2003
#define CB_SIMPLEX_PERTURBED 2004
#define CB_MIP_BEST_OBJ 3000
#define CB_MIP_BEST_BOUND 3001
#define CB_MIP_NODES 3002
#define CB_MIP_SOL_COUNT 3003
#define CB_MIP_CUT_COUNT 3004
#define CB_MIP_OPEN_NODES_LOGGED 3005
#define CB_MIP_ITERATIONS 3006
#define CB_MIP_OPEN_SCENARIOS 3007
#define CB_MIP_PHASE 3008
#define CB_MIP_WORK 3500
#define CB_MIP_ROOT_VALUE 3501
#define CB_MIP_OPEN_NODES 3502
#define CB_MIP_NODE_STATUS 3503
#define CB_MIP_NODE_BOUND 3504
#define CB_MIP_NODE_LEVEL 3505
#define CB_MIP_NODE_LP_COUNT 3506
#define CB_MIP_PLAIN_BOUND 3507
#define CB_MIPSOL_SOL 4001
#define CB_MIPSOL_OBJ 4002
#define CB_MIPSOL_BEST_OBJ 4003
#define CB_MIPSOL_BEST_BOUND 4004
#define CB_MIPSOL_NODES 4005
#define CB_MIPSOL_SOL_COUNT 4006
#define CB_MIPSOL_OPEN_SCENARIOS 4007
#define CB_MIPSOL_PHASE 4008
#define CB_MIPSOL_TAG 4500
#define CB_MIPSOL_WORK 4501
#define CB_MIPSOL_PLAIN_BOUND 4502
#define CB_MIPNODE_STATUS 5001
#define CB_MIPNODE_REL 5002
#define CB_MIPNODE_BEST_OBJ 5003
#define CB_MIPNODE_BEST_BOUND 5004
#define CB_MIPNODE_NODES 5005
#define CB_MIPNODE_SOL_COUNT 5006
#define CB_MIPNODE_BRANCH_VAR 5007
#define CB_MIPNODE_OPEN_SCENARIOS 5008
#define CB_MIPNODE_PHASE 5009
#define CB_MIPNODE_PLAIN_BOUND 5500
#define CB_MESSAGE_TEXT 6001
#define CB_RUNTIME 6002
#define CB_WORK 6003
#define CB_MEM_USED 6004
#define CB_MEM_PEAK 6005
#define CB_BARRIER_ITERATIONS 7001
#define CB_BARRIER_PRIMAL_OBJ 7002
#define CB_BARRIER_DUAL_OBJ 7003
#define CB_BARRIER_PRIMAL_INFEAS 7004
#define CB_BARRIER_DUAL_INFEAS 7005
#define CB_BARRIER_COMPL 7006
#define CB_IIS_CONSTR_MIN 9001
#define CB_IIS_CONSTR_MAX 9002
#define CB_IIS_CONSTR_GUESS 9003
#define CB_IIS_BOUND_MIN 9004
#define CB_IIS_BOUND_MAX 9005
#define CB_IIS_BOUND_GUESS 9006
#define CB_NLBAR_ITERATIONS 11001
#define CB_NLBAR_OBJECTIVE 11002
#define CB_NLBAR_PRIMAL_RESIDUAL 11003
#define CB_NLBAR_DUAL_RESIDUAL 11004
#define CB_NLBAR_COMPL 11005

/* Parameter types as KSMgetparamtype reports them. */
#define KSM_PARAM_TYPE_INT 1
#define KSM_PARAM_TYPE_DBL 2
#define KSM_PARAM_TYPE_STR 3

#define KSM_INFINITY 1e100
#define KSM_MAX_STRLEN 512

/* Host allocation and thread hooks (KSMemptyenvadvinternal). */
typedef void *(*KSMmallocfn)(size_t size, void *hookdata);
typedef void *(*KSMcallocfn)(size_t count, size_t size, void *hookdata);
typedef void *(*KSMreallocfn)(void *ptr, size_t size, void *hookdata);
typedef void (*KSMfreefn)(void *ptr, void *hookdata);
typedef int (*KSMthreadcreatefn)(void **threadP, void (*start)(void *), void *arg, void *hookdata);
typedef void (*KSMthreadjoinfn)(void *thread, void *hookdata);

/* ---- Environments ---- */
KSM_API int KSMemptyenv(KSMenv **envP);
KSM_API int KSMemptyenvinternal(KSMenv **envP, int major, int minor, int technical);
KSM_API int KSMemptyenvadvinternal(KSMenv **envP, int apitype, int major, int minor, int technical,
                                   KSMmallocfn malloccb, KSMcallocfn calloccb, KSMreallocfn realloccb,
                                   KSMfreefn freecb, KSMthreadcreatefn threadcreatecb,
                                   KSMthreadjoinfn threadjoincb, void *hookdata);
KSM_API int KSMemptyenvadvnocheck(KSMenv **envP, KSMmallocfn malloccb, KSMcallocfn calloccb,
                                  KSMreallocfn realloccb, KSMfreefn freecb,
                                  KSMthreadcreatefn threadcreatecb, KSMthreadjoinfn threadjoincb,
                                  void *hookdata);
KSM_API int KSMloadenv(KSMenv **envP, const char *logfilename);
KSM_API int KSMloadenvinternal(KSMenv **envP, const char *logfilename, int major, int minor,
                               int technical);
KSM_API int KSMloadenvadv(KSMenv **envP, const char *logfilename, int apitype, int major,
                          int minor, int technical, const char *server, const char *router,
                          const char *password, const char *group, int priority, int idletimeout,
                          const char *accessid, const char *secretkey, const char *pool,
                          void *cb, void *usrdata, void *logcb, void *logdata);
KSM_API int KSMstartenv(KSMenv *env);
KSM_API int KSMabortstartenv(KSMenv *env);
KSM_API void KSMfreeenv(KSMenv *env);
KSM_API KSMenv *KSMgetenv(KSMmodel *model);
KSM_API void KSMterminate(KSMmodel *model);

/* ---- User and log callbacks ---- */
/* A user callback returns 0 to continue; any other value is an error code
 * that stops the optimization and is returned by the optimize call. */
typedef int (*KSMcallbackfn)(KSMmodel *model, void *cbdata, int where, void *usrdata);
typedef void (*KSMlogcallbackfn)(const char *message, void *logdata);
KSM_API int KSMsetcallbackfunc(KSMmodel *model, KSMcallbackfn cb, void *usrdata);
KSM_API int KSMsetcallbackfuncadv(KSMmodel *model, KSMcallbackfn cb, void *usrdata,
                                  int wheremask);
KSM_API int KSMsetcallbackfuncenv(KSMenv *env, KSMcallbackfn cb, void *usrdata);
KSM_API int KSMsetcallbackfuncenvadv(KSMenv *env, KSMcallbackfn cb, void *usrdata,
                                     int wheremask);
KSM_API int KSMgetcallbackfunc(KSMmodel *model, KSMcallbackfn *cbP);
KSM_API int KSMgetcallbackfuncenv(KSMenv *env, KSMcallbackfn *cbP);
KSM_API int KSMsetlogcallbackfunc(KSMmodel *model, KSMlogcallbackfn cb, void *logdata);
KSM_API int KSMsetlogcallbackfuncenv(KSMenv *env, KSMlogcallbackfn cb, void *logdata);
KSM_API int KSMgetlogcallbackfuncenv(KSMenv *env, KSMlogcallbackfn *cbP, void **logdataP);
KSM_API int KSMcbget(void *cbdata, int where, int what, void *resultP);
KSM_API int KSMgetcbwhatinfo(void *handle, int what, int *typeP, int *arrayP);
/* Actions inside a user callback.  Each returns 10011 for a dead context or
 * at a where point where the action is not allowed.  Parameter changes
 * (callback-settable parameters only; never string parameters) are allowed
 * at every where point but POLLING, MESSAGE and IIS.  KSMcbsolution posts a
 * solution at MIP and MIPSOL (handed to the search at the next MIPNODE
 * point) and submits it at MIPNODE; *objP receives its objective, or 1e101
 * when it was not evaluated.  KSMcbcut adds a user cut at MIPNODE;
 * KSMcblazy a lazy constraint at MIPNODE or MIPSOL (LazyConstraints must be
 * set).  KSMcbproceed asks the phase in progress to end. */
KSM_API int KSMcbsetintparam(void *cbdata, const char *paramname, int newvalue);
KSM_API int KSMcbsetdblparam(void *cbdata, const char *paramname, double newvalue);
KSM_API int KSMcbsetparam(void *cbdata, const char *paramname, const char *newvalue);
KSM_API int KSMcbsetstrparam(void *cbdata, const char *paramname, const char *newvalue);
KSM_API int KSMcbsolution(void *cbdata, const double *solution, double *objP);
KSM_API int KSMcbcut(void *cbdata, int cutlen, const int *cutind, const double *cutval,
                     char cutsense, double cutrhs);
KSM_API int KSMcblazy(void *cbdata, int lazylen, const int *lazyind, const double *lazyval,
                      char lazysense, double lazyrhs);
KSM_API int KSMcbproceed(void *cbdata);
/* During the optimize of a model with several objectives: ends the pass in
 * progress when objnum is negative or names that pass (numbered from 0);
 * the next pass runs.  10011 when cbdata belongs to another model or the
 * model has a single objective. */
KSM_API int KSMcbstoponemultiobj(KSMmodel *model, void *cbdata, int objnum);

/* ---- Errors ---- */
KSM_API const char *KSMgeterrormsg(KSMenv *env);
KSM_API const char *KSMgetmerrormsg(KSMmodel *model);
KSM_API int KSMcheckmodel(KSMmodel *model);

/* ---- Logging ---- */
KSM_API void KSMmsg(KSMenv *env, const char *message);

/* ---- Child environments ---- */
KSM_API KSMenv *KSMgetconcurrentenv(KSMmodel *model, int num);
KSM_API int KSMdiscardconcurrentenvs(KSMmodel *model);
KSM_API KSMenv *KSMgetmultiobjenv(KSMmodel *model, int num);
KSM_API int KSMdiscardmultiobjenvs(KSMmodel *model);
KSM_API KSMenv *KSMgettuneenv(KSMenv *env, int num);
KSM_API void KSMdiscardtuneenvs(KSMenv *env);

/* ---- Parameters ---- */
KSM_API int KSMgetintparam(KSMenv *env, const char *paramname, int *valueP);
KSM_API int KSMgetdblparam(KSMenv *env, const char *paramname, double *valueP);
KSM_API int KSMgetstrparam(KSMenv *env, const char *paramname, char *valueP);
KSM_API int KSMgetlongstrparam(KSMenv *env, const char *paramname, char *buffer, int length,
                               int *fulllengthP);
KSM_API int KSMgetparamtype(KSMenv *env, const char *paramname);
KSM_API int KSMgetparamflags(KSMenv *env, const char *paramname, int *flagsP);
KSM_API int KSMgetintparaminfo(KSMenv *env, const char *paramname, int *valueP, int *minP,
                               int *maxP, int *defP);
KSM_API int KSMgetdblparaminfo(KSMenv *env, const char *paramname, double *valueP, double *minP,
                               double *maxP, double *defP);
KSM_API int KSMgetstrparaminfo(KSMenv *env, const char *paramname, char *valueP, char *defP);
KSM_API int KSMsetintparam(KSMenv *env, const char *paramname, int value);
KSM_API int KSMsetdblparam(KSMenv *env, const char *paramname, double value);
KSM_API int KSMsetstrparam(KSMenv *env, const char *paramname, const char *value);
KSM_API int KSMsetparam(KSMenv *env, const char *paramname, const char *value);
KSM_API int KSMresetparams(KSMenv *env);
KSM_API int KSMgetnumparams(KSMenv *env);
KSM_API int KSMgetparamname(KSMenv *env, int i, char **paramnameP);
KSM_API int KSMwriteparams(KSMenv *env, const char *filename);
KSM_API int KSMreadparams(KSMenv *env, const char *filename);
KSM_API int KSMreadconcurrentsettings(KSMmodel *model, const char *filename);
KSM_API int KSMreadmultiobjsettings(KSMmodel *model, const char *filename);
KSM_API int KSMreadtunebasesettings(KSMenv *env, const char *filename);
KSM_API int KSMreadtuneignoresettings(KSMenv *env, const char *filename);
KSM_API int KSMreadtuneparams(KSMenv *env, const char *filename);

/* ---- Parameter tuning ---- */
/* Tuning searches parameter settings over the models; the results are kept
   in each model: result 0 is the baseline set, then the improved sets. */
KSM_API int KSMtunemodel(KSMmodel *model);
KSM_API int KSMtunemodels(KSMenv *env, int nummodels, KSMmodel **models);
KSM_API int KSMgettuneresult(KSMmodel *model, int i);
KSM_API int KSMgettunelog(KSMmodel *model, int i, char **logP);
KSM_API int KSMwritetunelog(KSMmodel *model, int i, const char *filename);
KSM_API int KSMwritetuneparamset(KSMmodel *model, const char *filename, int i);
KSM_API int KSMwritetuneparamsets(KSMmodel *model, const char *filename);
KSM_API int KSMtuneparamsPrint(void);

/* Starts a session on the compute server, makes 1000 requests and prints
   their mean time; 10022 when the server cannot be reached. */
KSM_API int KSMpingserver(const char *server, const char *password);
KSM_API void KSMgetcommstats(KSMenv *env, double *receive_seconds, double *received_bytes,
                             double *received_messages, double *send_seconds, double *sent_bytes,
                             double *sent_messages);

/* ---- Adding and deleting variables and constraints ---- */
/* The X variants take 64-bit nonzero counts and start arrays as size_t. */
KSM_API int KSMaddconstr(KSMmodel *model, int numnz, const int *cind, const double *cval,
                         char sense, double rhs, const char *constrname);
KSM_API int KSMaddconstrs(KSMmodel *model, int numconstrs, int numnz, const int *cbeg,
                          const int *cind, const double *cval, const char *sense,
                          const double *rhs, char **constrnames);
KSM_API int KSMXaddconstrs(KSMmodel *model, int numconstrs, size_t numnz, const size_t *cbeg,
                           const int *cind, const double *cval, const char *sense,
                           const double *rhs, char **constrnames);
KSM_API int KSMaddrangeconstr(KSMmodel *model, int numnz, const int *cind, const double *cval,
                              double lower, double upper, const char *constrname);
KSM_API int KSMaddrangeconstrs(KSMmodel *model, int numconstrs, int numnz, const int *cbeg,
                               const int *cind, const double *cval, const double *lower,
                               const double *upper, char **constrnames);
KSM_API int KSMXaddrangeconstrs(KSMmodel *model, int numconstrs, size_t numnz,
                                const size_t *cbeg, const int *cind, const double *cval,
                                const double *lower, const double *upper, char **constrnames);
KSM_API int KSMaddvar(KSMmodel *model, int numnz, const int *vind, const double *vval,
                      double obj, double lb, double ub, char vtype, const char *varname);
KSM_API int KSMaddvars(KSMmodel *model, int numvars, int numnz, const int *vbeg,
                       const int *vind, const double *vval, const double *obj,
                       const double *lb, const double *ub, const char *vtype,
                       char **varnames);
KSM_API int KSMXaddvars(KSMmodel *model, int numvars, size_t numnz, const size_t *vbeg,
                        const int *vind, const double *vval, const double *obj,
                        const double *lb, const double *ub, const char *vtype,
                        char **varnames);
KSM_API int KSMdelconstrs(KSMmodel *model, int numdel, const int *ind);
KSM_API int KSMdelvars(KSMmodel *model, int numdel, const int *ind);

KSM_API int KSMdelqconstrs(KSMmodel *model, int numdel, const int *ind);
KSM_API int KSMdelq(KSMmodel *model);
KSM_API int KSMupdatemodel(KSMmodel *model);

/* ---- Models ----
 * Column-wise models: column j has vlen[j] nonzeros at positions vbeg[j]
 * .. vbeg[j] + vlen[j] - 1 of vind (row indices) and vval (values).
 * KSMXloadmodel takes 64-bit column starts as size_t. */
KSM_API int KSMnewmodel(KSMenv *env, KSMmodel **modelP, const char *Pname, int numvars,
                        const double *obj, const double *lb, const double *ub,
                        const char *vtype, char **varnames);
KSM_API int KSMloadmodel(KSMenv *env, KSMmodel **modelP, const char *Pname, int numvars,
                         int numconstrs, int objsense, double objcon, const double *obj,
                         const char *sense, const double *rhs, const int *vbeg, const int *vlen,
                         const int *vind, const double *vval, const double *lb,
                         const double *ub, const char *vtype, char **varnames,
                         char **constrnames);
KSM_API int KSMXloadmodel(KSMenv *env, KSMmodel **modelP, const char *Pname, int numvars,
                          int numconstrs, int objsense, double objcon, const double *obj,
                          const char *sense, const double *rhs, const size_t *vbeg,
                          const int *vlen, const int *vind, const double *vval,
                          const double *lb, const double *ub, const char *vtype,
                          char **varnames, char **constrnames);
KSM_API int KSMreset(KSMmodel *model, int clearall);
KSM_API int KSMfreemodel(KSMmodel *model);

/* ---- Derived models ----
 * Each builds a new, independent model from the given one into *result
 * (null on failure); the caller frees it with KSMfreemodel.  The relaxed
 * model has every variable continuous; the feasibility model has no
 * objective; the single-scenario model is scenario ScenarioNumber of a
 * multi-scenario model; the dual model is the LP dual of an LP. */
KSM_API int KSMrelaxmodel(KSMmodel *model, KSMmodel **result);
/* KSMlinearizemodel rewrites each product of a binary variable b with a
 * bounded variable x in the quadratic objective as a new bounded variable
 * w with one row, so that the product leaves the objective; other
 * quadratic terms stay.  *result is null (and 0 returned) when nothing is
 * rewritten. */
KSM_API int KSMlinearizemodel(KSMmodel *model, KSMmodel **result);
KSM_API int KSMfeasibility(KSMmodel *model, KSMmodel **result);
KSM_API int KSMsinglescenariomodel(KSMmodel *model, KSMmodel **result);
KSM_API int KSMdualmodel(KSMmodel *model, KSMmodel **result);
/* KSMfixmodel returns the fixed model of a MIP-like model: the continuous
 * model with every integer variable, SOS choice, semi-continuous state and
 * variable of a general constraint fixed at the values of X (or, without a
 * solution, of the MIP start numbered StartNumber).  A model that needs no
 * MIP search gives 0 and no model.  KSMfixedmodel returns it (null on
 * failure); KSMconverttofixed turns the model itself into it. */
KSM_API int KSMfixmodel(KSMmodel *model, KSMmodel **result);
KSM_API KSMmodel *KSMfixedmodel(KSMmodel *model);
KSM_API int KSMconverttofixed(KSMmodel *model);
/* KSMiismodel returns the IIS of an infeasible model (KSMcomputeIIS) as a
 * model of its own: no objective, the constraints of the IIS, and the
 * variables that occur in them or have a bound in it, each keeping only
 * its bounds in the IIS (the others at -1e100 and 1e100, 0 and 1 for a
 * binary). */
KSM_API int KSMiismodel(KSMmodel *model, KSMmodel **result);
/* KSMpresolvemodel runs the optimizer's presolve without solving and
 * returns the presolved model as a new model named after the source with
 * "_pre"; its solutions are not mapped back.  A model that presolve proves
 * infeasible or unbounded gives 0 and no model. */
KSM_API int KSMpresolvemodel(KSMmodel *model, KSMmodel **result);
/* KSMcopymodel returns a named copy of the model (null on failure);
 * KSMcopymodeltoenv makes it on another environment (null: the model's).
 * Neither copies changes still pending.  KSMresultmodel builds the derived
 * model named by type ("copy", "copy<k>", "convertpw", "relax",
 * "feasibility", "dual", "fixed", "scenario<s>", ...); an unknown type gives 0 and
 * no model. */
KSM_API KSMmodel *KSMcopymodel(KSMmodel *model);
KSM_API int KSMcopymodeltoenv(KSMmodel *model, KSMenv *env, KSMmodel **copyP);
KSM_API int KSMresultmodel(KSMmodel *model, const char *type, KSMmodel **resultP);
/* Turns the model, in place, into its feasibility relaxation: relaxtype 0
 * linear, 1 quadratic, 2 counting penalties; minrelax 1 first solves for
 * the smallest total penalty and keeps it with the original objective.
 * Penalty arrays (per variable lower and upper bound, per constraint) may
 * be null; entries of 1e15 or more relax nothing.  *feasobjP (optional)
 * receives -1.0, 0 or the minimal total penalty. */
KSM_API int KSMfeasrelax(KSMmodel *model, int relaxobjtype, int minrelax, const double *lbpen,
                         const double *ubpen, const double *rhspen, double *feasobjP);

/* ---- Optimization ----
 * KSMoptimizeasync returns once the run has started on a thread of its own;
 * the model stays busy until KSMsync, which waits for the run's end and
 * returns its code.  KSMoptimizebatch submits the model to the cluster
 * manager of the environment's session as a batch and writes the batch
 * identifier into batchid, a buffer of 512 bytes. */
KSM_API int KSMoptimize(KSMmodel *model);
KSM_API int KSMoptimizeasync(KSMmodel *model);
KSM_API int KSMoptimizebatch(KSMmodel *model, char *batchid);
KSM_API int KSMsync(KSMmodel *model);
/* Batches: a handle on one batch of the cluster manager, made from its
 * identifier; KSMupdatebatch refreshes its attributes (BatchErrorCode,
 * BatchErrorMessage, BatchID, BatchStatus; status 5: results available).
 * A string attribute's text stays valid until the handle is freed.  The
 * JSON solution is gunzipped into a text released with KSMfree, or written
 * still compressed into a ".json.gz" file. */
KSM_API int KSMgetbatch(KSMenv *env, const char *batchID, KSMbatch **batchP);
KSM_API int KSMfreebatch(KSMbatch *batch);
KSM_API KSMenv *KSMgetbatchenv(KSMbatch *batch);
KSM_API int KSMupdatebatch(KSMbatch *batch);
KSM_API int KSMretrybatch(KSMbatch *batch);
KSM_API int KSMabortbatch(KSMbatch *batch);
KSM_API int KSMdiscardbatch(KSMbatch *batch);
KSM_API int KSMgetbatchintattr(KSMbatch *batch, const char *attrname, int *valueP);
KSM_API int KSMgetbatchstrattr(KSMbatch *batch, const char *attrname, char **valueP);
KSM_API int KSMgetbatchattrinfo(KSMbatch *batch, const char *attrname, int *datatypeP,
                                int *settableP);
KSM_API int KSMgetbatchattrflags(KSMbatch *batch, const char *attrname, unsigned int *flagsP);
KSM_API int KSMgetbatchattrname(KSMenv *env, int n, const char **attrnameP);
KSM_API int KSMgetnumbatchattributes(KSMenv *env);
KSM_API int KSMgetbatchjsonsolution(KSMbatch *batch, char **jsonsolP);
KSM_API int KSMwritebatchjsonsolution(KSMbatch *batch, const char *filename);
/* KSMcomputeIIS computes an irreducible inconsistent subsystem of an
 * infeasible model: constraints and variable bounds without a common
 * point, every proper subset of which has one.  The attributes IISConstr,
 * IISLB, IISUB and IISMinimal report it while Status is 3. */
KSM_API int KSMcomputeIIS(KSMmodel *model);

/* ---- SOS, quadratic and cone constraints, objectives ---- */
/* SOS i has type types[i] and the members beg[i] .. beg[i+1]-1 of ind and
 * weight (the last SOS up to nummembers - 1). */
KSM_API int KSMaddsos(KSMmodel *model, int numsos, int nummembers, const int *types,
                      const int *beg, const int *ind, const double *weight);
KSM_API int KSMdelsos(KSMmodel *model, int numdel, const int *ind);
KSM_API int KSMaddqconstr(KSMmodel *model, int numlnz, const int *lind, const double *lval,
                          int numqnz, const int *qrow, const int *qcol, const double *qval,
                          char sense, double rhs, const char *constrname);
KSM_API int KSMaddcone(KSMmodel *model, int nummembers, const int *ind);
KSM_API int KSMaddqpterms(KSMmodel *model, int numqnz, const int *qrow, const int *qcol,
                          const double *qval);
/* sense 1 minimize, -1 maximize, 0 keep the model's sense. */
KSM_API int KSMsetobjective(KSMmodel *model, int sense, double constant, int lnz,
                            const int *lind, const double *lval, int qnz, const int *qrow,
                            const int *qcol, const double *qval);
KSM_API int KSMsetobjectiven(KSMmodel *model, int index, int priority, double weight,
                             double abstol, double reltol, const char *name, double constant,
                             int lnz, const int *lind, const double *lval);

/* ---- Changing coefficients and elements ---- */
/* Change k sets the coefficient of variable vind[k] in constraint cind[k]
 * to val[k] at the next update; of several changes of one coefficient the
 * last one counts, and a value of 0 removes the coefficient. */
KSM_API int KSMchgcoeffs(KSMmodel *model, int numchgs, const int *cind, const int *vind,
                         const double *val);
KSM_API int KSMXchgcoeffs(KSMmodel *model, size_t numchgs, const int *cind, const int *vind,
                          const double *val);

/* ---- General constraints ----
 * Variable indices are 0-based.  Function constraints y = f(x) take an
 * option string of up to five KEY=value items (FuncPieces, FuncPieceLength,
 * FuncPieceError, FuncPieceRatio, FuncNonlinear; keys may be abbreviated). */
KSM_API int KSMaddgenconstrMax(KSMmodel *model, const char *name, int resvar, int nvars,
                               const int *vars, double constant);
KSM_API int KSMaddgenconstrMin(KSMmodel *model, const char *name, int resvar, int nvars,
                               const int *vars, double constant);
KSM_API int KSMaddgenconstrAbs(KSMmodel *model, const char *name, int resvar, int argvar);
KSM_API int KSMaddgenconstrAnd(KSMmodel *model, const char *name, int resvar, int nvars,
                               const int *vars);
KSM_API int KSMaddgenconstrOr(KSMmodel *model, const char *name, int resvar, int nvars,
                              const int *vars);
KSM_API int KSMaddgenconstrNorm(KSMmodel *model, const char *name, int resvar, int nvars,
                                const int *vars, double which);
KSM_API int KSMaddgenconstrNL(KSMmodel *model, const char *name, int resvar, int nnodes,
                              const int *opcode, const double *data, const int *parent);
KSM_API int KSMaddgenconstrIndicator(KSMmodel *model, const char *name, int binvar, int binval,
                                     int nvars, const int *ind, const double *val, char sense,
                                     double rhs);
KSM_API int KSMaddgenconstrPWL(KSMmodel *model, const char *name, int xvar, int yvar, int npts,
                               const double *xpts, const double *ypts);
KSM_API int KSMaddgenconstrPoly(KSMmodel *model, const char *name, int xvar, int yvar, int plen,
                                const double *p, const char *options);
KSM_API int KSMaddgenconstrExp(KSMmodel *model, const char *name, int xvar, int yvar,
                               const char *options);
KSM_API int KSMaddgenconstrExpA(KSMmodel *model, const char *name, int xvar, int yvar, double a,
                                const char *options);
KSM_API int KSMaddgenconstrLog(KSMmodel *model, const char *name, int xvar, int yvar,
                               const char *options);
KSM_API int KSMaddgenconstrLogA(KSMmodel *model, const char *name, int xvar, int yvar, double a,
                                const char *options);
KSM_API int KSMaddgenconstrPow(KSMmodel *model, const char *name, int xvar, int yvar, double a,
                               const char *options);
KSM_API int KSMaddgenconstrSin(KSMmodel *model, const char *name, int xvar, int yvar,
                               const char *options);
KSM_API int KSMaddgenconstrCos(KSMmodel *model, const char *name, int xvar, int yvar,
                               const char *options);
KSM_API int KSMaddgenconstrTan(KSMmodel *model, const char *name, int xvar, int yvar,
                               const char *options);
KSM_API int KSMaddgenconstrLogistic(KSMmodel *model, const char *name, int xvar, int yvar,
                                    const char *options);
KSM_API int KSMdelgenconstrs(KSMmodel *model, int numdel, const int *ind);

/* ---- Model queries ---- */
KSM_API int KSMgetcoeff(KSMmodel *model, int constr, int var, double *valP);
KSM_API int KSMgetconstrs(KSMmodel *model, int *numnzP, int *cbeg, int *cind, double *cval,
                          int start, int len);
KSM_API int KSMXgetconstrs(KSMmodel *model, size_t *numnzP, size_t *cbeg, int *cind,
                           double *cval, int start, int len);
KSM_API int KSMgetvars(KSMmodel *model, int *numnzP, int *vbeg, int *vind, double *vval,
                       int start, int len);
KSM_API int KSMXgetvars(KSMmodel *model, size_t *numnzP, size_t *vbeg, int *vind, double *vval,
                        int start, int len);
KSM_API int KSMgetsos(KSMmodel *model, int *nummembersP, int *sostype, int *beg, int *ind,
                      double *weight, int start, int len);
KSM_API int KSMgetq(KSMmodel *model, int *numqnzP, int *qrow, int *qcol, double *qval);
KSM_API int KSMgetqconstr(KSMmodel *model, int qconstr, int *numlnzP, int *lind, double *lval,
                          int *numqnzP, int *qrow, int *qcol, double *qval);
KSM_API int KSMgetpwlobj(KSMmodel *model, int var, int *nptsP, double *x, double *y);
/* Piecewise-linear objective term of one variable (points sorted by x). */
KSM_API int KSMsetpwlobj(KSMmodel *model, int var, int npoints, const double *x,
                         const double *y);
/* Nonlinear objective term and nonlinear constraints, each an expression
 * tree of n nodes in prefix order (opcode, data, parent arrays). */
KSM_API int KSMsetnlobj(KSMmodel *model, int n, const int *opcode, const double *data,
                        const int *parent);
KSM_API int KSMgetnlobj(KSMmodel *model, int *nP, int *opcode, double *data, int *parent);
KSM_API int KSMdelnlobj(KSMmodel *model);
KSM_API int KSMaddnlconstr(KSMmodel *model, int n, const int *opcode, const double *data,
                           const int *parent, char sense, double rhs, const char *name);
KSM_API int KSMgetnlconstr(KSMmodel *model, int index, int *nP, int *opcode, double *data,
                           int *parent);
KSM_API int KSMgetnlconstrbyname(KSMmodel *model, const char *name, int *indexP);
KSM_API int KSMdelnlconstrs(KSMmodel *model, int count, const int *indices);
KSM_API int KSMgetgenconstrMax(KSMmodel *model, int id, int *resvarP, int *nvarsP, int *vars,
                               double *constantP);
KSM_API int KSMgetgenconstrMin(KSMmodel *model, int id, int *resvarP, int *nvarsP, int *vars,
                               double *constantP);
KSM_API int KSMgetgenconstrAbs(KSMmodel *model, int id, int *resvarP, int *argvarP);
KSM_API int KSMgetgenconstrAnd(KSMmodel *model, int id, int *resvarP, int *nvarsP, int *vars);
KSM_API int KSMgetgenconstrOr(KSMmodel *model, int id, int *resvarP, int *nvarsP, int *vars);
KSM_API int KSMgetgenconstrNorm(KSMmodel *model, int id, int *resvarP, int *nvarsP, int *vars,
                                double *whichP);
KSM_API int KSMgetgenconstrNL(KSMmodel *model, int id, int *resvarP, int *nnodesP, int *opcode,
                              double *data, int *parent);
KSM_API int KSMgetgenconstrIndicator(KSMmodel *model, int id, int *binvarP, int *binvalP,
                                     int *nvarsP, int *vars, double *vals, char *senseP,
                                     double *rhsP);
KSM_API int KSMgetgenconstrPWL(KSMmodel *model, int id, int *xvarP, int *yvarP, int *nptsP,
                               double *xpts, double *ypts);
KSM_API int KSMgetgenconstrPoly(KSMmodel *model, int id, int *xvarP, int *yvarP, int *plenP,
                                double *p);
KSM_API int KSMgetgenconstrExp(KSMmodel *model, int id, int *xvarP, int *yvarP);
KSM_API int KSMgetgenconstrExpA(KSMmodel *model, int id, int *xvarP, int *yvarP, double *aP);
KSM_API int KSMgetgenconstrLog(KSMmodel *model, int id, int *xvarP, int *yvarP);
KSM_API int KSMgetgenconstrLogA(KSMmodel *model, int id, int *xvarP, int *yvarP, double *aP);
KSM_API int KSMgetgenconstrPow(KSMmodel *model, int id, int *xvarP, int *yvarP, double *aP);
KSM_API int KSMgetgenconstrSin(KSMmodel *model, int id, int *xvarP, int *yvarP);
KSM_API int KSMgetgenconstrCos(KSMmodel *model, int id, int *xvarP, int *yvarP);
KSM_API int KSMgetgenconstrTan(KSMmodel *model, int id, int *xvarP, int *yvarP);
KSM_API int KSMgetgenconstrLogistic(KSMmodel *model, int id, int *xvarP, int *yvarP);
KSM_API int KSMgetvarbyname(KSMmodel *model, const char *name, int *indexP);
KSM_API int KSMgetconstrbyname(KSMmodel *model, const char *name, int *indexP);
KSM_API int KSMgetqconstrbyname(KSMmodel *model, const char *name, int *indexP);

/* ---- Attributes ---- */
KSM_API int KSMgetintattr(KSMmodel *model, const char *attrname, int *valueP);
KSM_API int KSMsetintattr(KSMmodel *model, const char *attrname, int newvalue);
KSM_API int KSMgetdblattr(KSMmodel *model, const char *attrname, double *valueP);
KSM_API int KSMsetdblattr(KSMmodel *model, const char *attrname, double newvalue);
KSM_API int KSMgetstrattr(KSMmodel *model, const char *attrname, char **valueP);
KSM_API int KSMsetstrattr(KSMmodel *model, const char *attrname, const char *newvalue);
KSM_API int KSMgetcharattrarray(KSMmodel *model, const char *attrname, int first, int len,
                                char *values);
KSM_API int KSMgetintattrarray(KSMmodel *model, const char *attrname, int first, int len,
                               int *values);
KSM_API int KSMgetdblattrarray(KSMmodel *model, const char *attrname, int first, int len,
                               double *values);
KSM_API int KSMgetstrattrarray(KSMmodel *model, const char *attrname, int first, int len,
                               char **values);
KSM_API int KSMsetcharattrarray(KSMmodel *model, const char *attrname, int first, int len,
                                const char *values);
KSM_API int KSMsetintattrarray(KSMmodel *model, const char *attrname, int first, int len,
                               const int *values);
KSM_API int KSMsetdblattrarray(KSMmodel *model, const char *attrname, int first, int len,
                               const double *values);
KSM_API int KSMsetstrattrarray(KSMmodel *model, const char *attrname, int first, int len,
                               char **values);
KSM_API int KSMgetcharattrelement(KSMmodel *model, const char *attrname, int element,
                                  char *valueP);
KSM_API int KSMgetintattrelement(KSMmodel *model, const char *attrname, int element,
                                 int *valueP);
KSM_API int KSMgetdblattrelement(KSMmodel *model, const char *attrname, int element,
                                 double *valueP);
KSM_API int KSMgetstrattrelement(KSMmodel *model, const char *attrname, int element,
                                 char **valueP);
KSM_API int KSMsetcharattrelement(KSMmodel *model, const char *attrname, int element,
                                  char newvalue);
KSM_API int KSMsetintattrelement(KSMmodel *model, const char *attrname, int element,
                                 int newvalue);
KSM_API int KSMsetdblattrelement(KSMmodel *model, const char *attrname, int element,
                                 double newvalue);
KSM_API int KSMsetstrattrelement(KSMmodel *model, const char *attrname, int element,
                                 const char *newvalue);
KSM_API int KSMgetcharattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                               char *values);
KSM_API int KSMgetintattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                              int *values);
KSM_API int KSMgetdblattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                              double *values);
KSM_API int KSMgetstrattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                              char **values);
KSM_API int KSMsetcharattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                               const char *values);
KSM_API int KSMsetintattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                              const int *values);
KSM_API int KSMsetdblattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                              const double *values);
KSM_API int KSMsetstrattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                              char **values);
KSM_API int KSMisattravailable(KSMmodel *model, const char *attrname);
/* KSMprefetchattr marks an attribute of a model that lives on a compute
 * server to be fetched together with the next attribute the host reads, so
 * that several attributes travel in one request; on a local model it does
 * nothing. */
KSM_API int KSMprefetchattr(KSMmodel *model, const char *attrname);
KSM_API int KSMgetattrinfo(KSMmodel *model, const char *attrname, int *datatypeP,
                           int *attrtypeP, int *settableP);
KSM_API int KSMgetnumattributes(KSMmodel *model);
KSM_API int KSMgetattrname(KSMmodel *model, int i, const char **attrnameP);

/* ---- Statistics and quality ---- */
/* Logs the quality (violations, residuals) of the model's current solution. */
KSM_API int KSMprintquality(KSMmodel *model);

/* ---- Memory ---- */
KSM_API void KSMfree(void *ptr);

/* ---- Model and data files ----
 * KSMfiletype gives the type code of a file name (-1 when unknown); the
 * name may end in a compression suffix (.gz, .bz2, .zip, .7z, .rar, .xz).
 * KSMreadmodel also finds a model file when the extension is left out.
 * KSMloadjson reads a whole text file into *buffP, which must point to NULL
 * on entry; release the text with KSMfree. */
KSM_API int KSMfiletype(const char *filename);
KSM_API int KSMismodelfile(const char *filename);
KSM_API int KSMisattrfile(const char *filename);
KSM_API int KSMisrecordfile(const char *filename);
/* Plays a recording file ("recording%03d.ksmr", also compressed) back in
   this process, printing "*Replay* " lines on standard output. */
KSM_API int KSMreplay(const char *filename);
KSM_API int KSMreadmodel(KSMenv *env, const char *filename, KSMmodel **modelP);
KSM_API int KSMread(KSMmodel *model, const char *filename);
KSM_API int KSMwrite(KSMmodel *model, const char *filename);
KSM_API int KSMloadjson(KSMenv *env, const char *filename, char **buffP);

/* ---- JSON solution ---- */
/* Returns the solution as JSON text in *buffP, which must point to NULL on
   entry; release the text with KSMfree. */
KSM_API int KSMgetjsonsolution(KSMmodel *model, char **buffP);

/* ---- Basis of the last simplex solve ----
 *
 * B is the basis matrix in the user's space: the column of basis position k
 * is column j of the constraint matrix when variable j (0 <= j < n) is
 * basic there, and the unit vector e_i when the slack of row i (variable
 * n + i) is basic there.  A slack is rhs minus the row activity, so every
 * slack column of B is +e_i, for rows of every sense.  Two signs enter the
 * tableau functions: KSMBinvColj of n + i is B^-1 e_i, or B^-1 (-e_i) when
 * row i is '>'; KSMBinvRowi at a basis position whose basic variable is the
 * slack of a '>' row or a column with lower bound -1e100 and a finite upper
 * bound is that row of B^-1 [A I] negated (the variable's own entry is -1),
 * at any other position that row itself.
 *
 * A vector with count -1 is dense (value holds every entry); a vector with
 * count >= 0 holds count entries index[k], value[k].  A result vector must
 * come with index and value arrays of m entries (n + m for KSMBinvRowi); the
 * result is always returned sparse.  Results of KSMFSolve, KSMBinvColj and
 * KSMBinvj are indexed by basis position, results of KSMBSolve and KSMBinvi
 * by row, the result of KSMBinvRowi by variable. */
typedef struct KSMsvec {
  int count;
  int *index;
  double *value;
} KSMsvec;

KSM_API int KSMFSolve(KSMmodel *model, KSMsvec *b, KSMsvec *x);
KSM_API int KSMBSolve(KSMmodel *model, KSMsvec *b, KSMsvec *y);
KSM_API int KSMBinvColj(KSMmodel *model, int j, KSMsvec *x);
KSM_API int KSMBinvj(KSMmodel *model, int j, KSMsvec *x);
KSM_API int KSMBinvi(KSMmodel *model, int i, KSMsvec *x);
KSM_API int KSMBinvRowi(KSMmodel *model, int i, KSMsvec *x);
KSM_API int KSMgetBasisHead(KSMmodel *model, int *bhead);
/* Objective values of the down and up child LPs of each candidate variable
 * of a model whose LP relaxation is solved; *status: 0 computed, 1 the
 * relaxation is not at an optimal basis, -1 a maximization model. */
KSM_API int KSMstrongbranch(KSMmodel *model, int num, int *candidates, double *down, double *up,
                            int *status);
/* Left (by row) and right (by basis position) singular vectors of B for
 * its smallest singular value, each of norm 1; either array may be null. */
KSM_API int KSMsingularvectors(KSMmodel *model, double *left, double *right);

/* ---- Text and system information ---- */
KSM_API void KSMversion(int *majorP, int *minorP, int *technicalP);
KSM_API const char *KSMgitrevision(void);
KSM_API const char *KSMplatform(void);
KSM_API const char *KSMplatformext(void);
/* GPU support: this build has none.  KSMisgpubuild and KSMisgpusupported
 * answer 0; KSMgetgpuext gives the empty text the platform name would
 * carry for a GPU build. */
KSM_API int KSMisgpubuild(void);
KSM_API int KSMisgpusupported(KSMenv *env);
KSM_API const char *KSMgetgpuext(void);
KSM_API int KSMgetBuildDate(void);
KSM_API int KSMsnprintf(char *buffer, size_t length, const char *format, ...);
KSM_API int KSMvsnprintf(char *buffer, size_t length, const char *format, va_list args);
KSM_API int KSMissamestring(const char *a, const char *b, int n);
KSM_API void KSMparsecsv(char *text, char **fields, int *countP);
KSM_API void KSMgetusername(char *buffer);
KSM_API void KSMgethostname(char *buffer);
KSM_API void KSMgetcpu(char *buffer);
KSM_API int KSMgetcores(void);
KSM_API int KSMgetsockets(void);
KSM_API void KSMgetdistro(char *buffer);

/* ---- Sorting and array cleaning ---- */
KSM_API void KSMsortIDi(int len, int *ind, double *val);
KSM_API int KSMclean2(int *lenP, int *ind, double *val);
KSM_API int KSMclean2checknan(int *lenP, int *ind, double *val);
KSM_API int KSMclean3(int *lenP, int *ind0, int *ind1, double *val);
KSM_API int KSMclean3checknan(int *lenP, int *ind0, int *ind1, double *val);

#ifdef __cplusplus
}
#endif

#endif /* KESTRUM_C_H */
