/*
 * Module frame: one environment per call, the params structure, the log
 * and interrupt callbacks and the reporting of failures as host errors.
 */
#include <math.h>
#include <pthread.h>

#include <exception>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "mex_common.h"
#include "mex_interrupt.h"

static int mex_log_enabled = 1;
static pthread_t mex_main_thread;

/* The host's interface may be used only on the thread that entered the
 * module; callbacks from library threads stay silent. */
static int mex_on_main_thread(void) { return pthread_equal(pthread_self(), mex_main_thread); }

/* The release and interface version the modules are built for; Octave
 * ignores it. */
extern "C" void mexfilerequiredapiversion(unsigned int *release, unsigned int *api) {
  *release = 0x2017B;
  *api = 0x7300000;
}

void mex_set_log_enabled(int enabled) { mex_log_enabled = enabled; }

int *mex_log_flag(void) { return &mex_log_enabled; }

void mex_raise(const char *id, const char *text) { mexErrMsgIdAndTxt(id, "%s", text); }

void mex_raisef(const char *id, const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  mex_raise(id, buf);
}

int mex_is_struct_1x1(const mxArray *a) {
  return a && mxIsStruct(a) && mxGetM(a) == 1 && mxGetN(a) == 1;
}

char *mex_string_of(const mxArray *a) {
  if (!a || !mxIsChar(a)) return NULL;
  return mxArrayToString(a);
}

int mex_double_to_index(double v, int offset, const char *msg) {
  double t = trunc(v) + offset;
  if (isnan(v) || t < -2147483648.0 || t > 2147483647.0) mex_raise(MEX_ID_BADINPUT, msg);
  return (int)t;
}

int mex_double_to_int(double v, const char *msg) { return mex_double_to_index(v, 0, msg); }

int mex_params_field_count(const mxArray *params) {
  if (!params || mxIsEmpty(params)) return 0;
  if (!mex_is_struct_1x1(params)) mex_raise(MEX_ID_BADINPUT, "params must be a struct");
  return mxGetNumberOfFields(params);
}

static char mex_noted_error[256];

/* A warning that the user turned into an error (warning('error', id))
 * arrives as an exception; it is kept here until the call has freed its
 * models and environment, then raised. */
static std::exception_ptr mex_pending_exception;

int mex_warn(const char *id, const char *text) {
  try {
    mexWarnMsgIdAndTxt(id, "%s\n", text);
  } catch (...) {
    mex_pending_exception = std::current_exception();
    return KSM_ERROR_CALLBACK;
  }
  return 0;
}

/* Raises the kept exception, if any. */
static void mex_raise_pending(void) {
  if (!mex_pending_exception) return;
  std::exception_ptr e = mex_pending_exception;
  mex_pending_exception = nullptr;
  std::rethrow_exception(e);
}

void mex_note_error(const char *text) { snprintf(mex_noted_error, sizeof mex_noted_error, "%s", text); }

void mex_format_error(KSMenv *env, int code, char *buf, size_t size) {
  const char *msg = mex_noted_error[0] ? mex_noted_error : env ? KSMgeterrormsg(env) : "";
  KSMsnprintf(buf, size, "Kestrum error %d: %s\n", code, msg);
  mex_noted_error[0] = '\0';
}

/* A params value that a setter takes as a number: a non-empty 1x1
 * double that is not NaN where an int is wanted. */
static int mex_param_scalar(const mxArray *v, double *out) {
  if (!v || mxIsEmpty(v) || !mxIsDouble(v) || mxIsComplex(v) || mxIsSparse(v) ||
      mxGetM(v) != 1 || mxGetN(v) != 1)
    return 0;
  *out = mxGetScalar(v);
  return 1;
}

/* Applies the params structure; returns 0 or a library code, and raises
 * kestrum:BadInput (after freeing the environment) for a malformed field. */
static int mex_read_params(KSMenv *env, int count, const mxArray *params) {
  for (int i = 0; i < count; i++) {
    const char *name = mxGetFieldNameByNumber(params, i);
    if (strlen(name) == 11 && KSMissamestring(name, "versiononly", 11)) continue;
    const mxArray *value = mxGetFieldByNumber(params, 0, i);
    int type = KSMgetparamtype(env, name);
    const char *bad = NULL;
    int code = 0;
    double d;
    if (type == KSM_PARAM_TYPE_INT) {
      if (!mex_param_scalar(value, &d) || isnan(d)) {
        bad = "params.%s must be a scalar\n";
      } else {
        if (d > 2e9) d = 2e9;
        if (d < -2e9) d = -2e9;
        code = KSMsetintparam(env, name, (int)trunc(d));
      }
    } else if (type == KSM_PARAM_TYPE_DBL) {
      if (!mex_param_scalar(value, &d)) bad = "params.%s must be a scalar\n";
      else code = KSMsetdblparam(env, name, d);
    } else if (type == KSM_PARAM_TYPE_STR) {
      /* The text is passed whole: a cut file name would write elsewhere. */
      char *text = mex_string_of(value);
      if (!text) {
        bad = "params.%s must be a string\n";
      } else {
        code = KSMsetstrparam(env, name, text);
        mxFree(text);
      }
    } else {
      bad = "Invalid parameter '%s'\n";
    }
    if (bad) {
      char buf[256];
      snprintf(buf, sizeof buf, bad, name);
      KSMfreeenv(env);
      mex_raise(MEX_ID_BADINPUT, buf);
    }
    if (code == KSM_ERROR_UNKNOWN_PARAMETER)
      code = mex_warn("kestrum:UnknownParameter", KSMgeterrormsg(env));
    if (code) return code;
  }
  return 0;
}

void mex_create_env(KSMenv **envP, const mxArray *params) {
  mex_main_thread = pthread_self();
  mex_noted_error[0] = '\0';
  mex_interrupt_latched = 0;
  mex_pending_exception = nullptr;
  int count = params ? mex_params_field_count(params) : 0;
  KSMenv *env = NULL;
  int code = 0, console = 1, output = 1;
  MEX_TRY_GOTO(code, KSMemptyenvadvinternal(&env, 4, 14, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL), done);
  MEX_TRY_GOTO(code, KSMsetlogcallbackfuncenv(env, mex_log_callback, &mex_log_enabled), done);
  MEX_TRY_GOTO(code, mex_read_params(env, count, params), done);
  MEX_TRY_GOTO(code, KSMgetintparam(env, "LogToConsole", &console), done);
  MEX_TRY_GOTO(code, KSMgetintparam(env, "OutputFlag", &output), done);
  if (console == 0 || output == 0) mex_log_enabled = 0;
  /* The library never writes to the process console itself: its lines
   * reach the host's console through the log callback only. */
  MEX_TRY_GOTO(code, KSMsetintparam(env, "LogToConsole", 0), done);
  MEX_TRY_GOTO(code, KSMstartenv(env), done);
done:
  if (code) {
    char buf[256];
    mex_format_error(env, code, buf, sizeof buf);
    KSMfreeenv(env);
    mex_raise_pending();
    mex_raise(MEX_ID_ERROR, buf);
  }
  *envP = env;
}

void mex_log_callback(const char *line, void *logdata) {
  if (!logdata || *(int *)logdata == 0) return;
  if (!mex_on_main_thread()) return;
  mexPrintf("%s", line);
  /* The pause lets the console show the line at once.  The interpreter
   * answers a Ctrl+C that arrives during it with an exception, which must
   * not unwind through the library: it is caught here and kept for the
   * interrupt callback.  While a request is pending the pause is skipped. */
  if (mex_interrupt_pending()) return;
  try {
    mexEvalString("pause(0.001);");
  } catch (...) {
    mex_interrupt_latch();
  }
}

int mex_interrupt_callback(KSMmodel *model, void *cbdata, int where, void *usrdata) {
  (void)cbdata;
  (void)where;
  (void)usrdata;
  /* The interpreter's state is read and printed only on its own thread;
   * the MIP's polling and node points reach this thread, so Ctrl+C still
   * stops a run on several threads. */
  if (!mex_on_main_thread()) return 0;
  if (mex_interrupt_pending()) {
    mex_interrupt_clear();
    mexPrintf("\nInterrupt request received\n");
    KSMterminate(model);
  }
  return 0;
}

void mex_set_field(mxArray *s, const char *name, mxArray *value) {
  int k = mxAddField(s, name);
  if (k < 0) {
    mxDestroyArray(value);
    mex_raise(MEX_ID_ERROR, "Matlab ran out of memory");
  }
  mxSetFieldByNumber(s, 0, k, value);
}

void mex_infinity_value(double *values, int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    if (values[i] <= -1e100) values[i] = -mxGetInf();
    else if (values[i] >= 1e100) values[i] = mxGetInf();
  }
}

mxArray *mex_new_sparse(int m, int nnz, const int *ind, const double *val) {
  mxArray *a = mxCreateSparse(m, 1, nnz > 0 ? nnz : 1, mxREAL);
  mwIndex *jc = mxGetJc(a);
  mwIndex *ir = mxGetIr(a);
  double *pr = mxGetPr(a);
  jc[0] = 0;
  jc[1] = nnz;
  for (int i = 0; i < nnz; i++) {
    ir[i] = ind[i];
    pr[i] = val[i];
  }
  return a;
}

void mex_finish(KSMenv *env, KSMmodel *derived, KSMmodel *model, int code, char *buf,
                size_t size, mxArray *pending) {
  if (code && code != MEX_NOTED_FAILURE) mex_format_error(env, code, buf, size);
  int freecode = 0;
  if (derived) freecode = KSMfreemodel(derived);
  if (model) {
    int c = KSMfreemodel(model);
    if (!freecode) freecode = c;
  }
  if (!code && freecode) mex_format_error(env, freecode, buf, size);
  KSMfreeenv(env);
  if (code || freecode) {
    if (pending) mxDestroyArray(pending);
    mex_raise_pending();
    mex_raise(MEX_ID_ERROR, buf);
  }
}
