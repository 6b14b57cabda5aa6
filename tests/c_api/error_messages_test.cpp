// Every failing interface call leaves a message of its own: each case calls
// one entry with a bad argument (null, negative, out of range, unknown) on a
// started environment and a small model, after a stale message has been
// planted, and expects its code and a message that is not the stale one,
// naming the argument where the case says so.  A case whose setup makes
// calls of its own plants the stale message again before the call it
// checks.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

// A table of small calls is run by one parameterized test, which gives each entry a freshly built
// environment and model, so changes made by one case cannot reach the next. The test plants this
// text in the environment, runs the call, and reads the message back from the same environment,
// even when the call was given only the model. A separate test covers models that are refused
// because of their state. A failing call that sets no message would leave this text in place and
// be caught by the comparison.
const char STALE[] = "stale message of an earlier call";

// Both handles start null because googletest runs TearDown even after a fatal failure in SetUp,
// and TearDown must not then read an uninitialized pointer.
struct Fixture {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

// A plain function pointer, so a case can only be a lambda without captures. What it needs must
// come from the fixture, from its own locals or from the shared arrays below.
typedef int (*CaseCall)(Fixture *f);

struct Case {
    // Also the source of the test's name. Labels must stay distinct after case_name drops spaces
    // and punctuation, since googletest rejects duplicate names within a suite.
    const char *label;
    // The exact return code. It is positive in every entry, so a setup step can report its own
    // failure as a negative number without being taken for the expected result.
    int expected;
    CaseCall call;
    const char *mention;  // a text the message must contain, or null
};

// Valid indices for the two variables of the fixture's model. Cases pass them so that the argument
// under test is the one left to object to.
int dummy_ind[2] = {0, 1};
double dummy_val[2] = {1.0, 1.0};
// Output space for calls that are expected to fail. No case looks at what is written here, so one
// array may stand for several outputs of the same call.
double dummy_buf[8];
int dummy_int[8];
char dummy_char[8];
// Static storage makes these pointers null at the start. The array serves both as output space and
// as the value array of the string attribute setter case.
char *dummy_str[8];

// Makes x integer and adds x0 = |x1|, with presolve off so that the
// general constraint reaches the search: a MIP whose search is refused
// with 10024.
// A MIP with y = exp(x), which stays nonlinear under the default
// FuncNonlinear: no solver of the MIP path takes it, so optimize refuses it.
int add_integer_and_general_constraint(Fixture *f) {
    // The steps run in order and stop at the first nonzero code, which is returned unchanged.
    // Variable 0 is made integer before the exponential constraint on variables 1 and 0 is added.
    int rc = KSMsetcharattrelement(f->model, "VType", 0, 'I');
    if (rc == 0) rc = KSMaddgenconstrExp(f->model, nullptr, 1, 0, nullptr);
    // The parameter is set through the model's own environment handle, not through f->env, because
    // the model to be optimized reads its settings there.
    if (rc == 0) rc = KSMsetintparam(KSMgetenv(f->model), "Presolve", 0);
    return rc;
}

// The codes are written as numbers and belong to the particular entry, not to the kind of mistake.
// A negative count gives 10003 in KSMaddvars but 10008 in KSMaddgenconstrMax, and a null output
// gives 10002 in KSMcopymodeltoenv but 10003 in KSMrelaxmodel. When adding a case, take the code
// from the entry concerned. A mention is given where the message has to name the argument; with a
// null mention any nonempty message other than the planted one will do.
const Case CASES[] = {
    // Parameters.
    {"getintparam unknown", 10007,
     [](Fixture *f) { return KSMgetintparam(f->env, "NoSuchParameter", dummy_int); }, nullptr},
    {"getintparam null value", 10002,
     [](Fixture *f) { return KSMgetintparam(f->env, "Threads", nullptr); }, nullptr},
    {"getdblparam null name", 10007,
     [](Fixture *f) { return KSMgetdblparam(f->env, nullptr, dummy_buf); }, nullptr},
    {"getstrparam null value", 10002,
     [](Fixture *f) { return KSMgetstrparam(f->env, "LogFile", nullptr); }, nullptr},
    {"getlongstrparam negative length", 10003,
     [](Fixture *f) { return KSMgetlongstrparam(f->env, "LogFile", dummy_char, -1, dummy_int); },
     "length"},
    {"getparamflags null", 10003,
     [](Fixture *f) { return KSMgetparamflags(f->env, "Threads", nullptr); }, nullptr},
    {"getintparaminfo unknown", 10007,
     [](Fixture *f) {
         // The four outputs share one array, which is harmless because the unknown name is what
         // the call must reject and no value is examined.
         return KSMgetintparaminfo(f->env, "NoSuch", dummy_int, dummy_int, dummy_int, dummy_int);
     },
     nullptr},
    {"getdblparaminfo unknown", 10007,
     [](Fixture *f) {
         return KSMgetdblparaminfo(f->env, "NoSuch", dummy_buf, dummy_buf, dummy_buf, dummy_buf);
     },
     nullptr},
    {"getstrparaminfo unknown", 10007,
     [](Fixture *f) { return KSMgetstrparaminfo(f->env, "NoSuch", dummy_char, dummy_char); },
     nullptr},
    {"setintparam out of range", 10008,
     [](Fixture *f) { return KSMsetintparam(f->env, "Threads", -5); }, nullptr},
    {"setdblparam unknown", 10007,
     [](Fixture *f) { return KSMsetdblparam(f->env, "NoSuch", 1.0); }, nullptr},
    {"setparam bad value", 10008,
     [](Fixture *f) { return KSMsetparam(f->env, "Threads", "many"); }, nullptr},
    {"getparamname negative", 10003,
     [](Fixture *f) { return KSMgetparamname(f->env, -1, dummy_str); }, nullptr},
    {"writeparams null", 10002, [](Fixture *f) { return KSMwriteparams(f->env, nullptr); },
     nullptr},
    {"readparams missing", 10003,
     [](Fixture *f) { return KSMreadparams(f->env, "/nonexistent/dir/x.prm"); }, nullptr},
    {"readconcurrentsettings null", 10002,
     [](Fixture *f) { return KSMreadconcurrentsettings(f->model, nullptr); }, nullptr},
    {"readmultiobjsettings missing", 10003,
     [](Fixture *f) { return KSMreadmultiobjsettings(f->model, "/nonexistent/dir/x.prm"); },
     nullptr},
    {"readtunebasesettings null", 10002,
     [](Fixture *f) { return KSMreadtunebasesettings(f->env, nullptr); }, nullptr},
    {"readtuneignoresettings missing", 10003,
     [](Fixture *f) { return KSMreadtuneignoresettings(f->env, "/nonexistent/dir/x.prm"); },
     nullptr},
    {"readtuneparams null", 10002, [](Fixture *f) { return KSMreadtuneparams(f->env, nullptr); },
     nullptr},

    // Callbacks.
    {"getcallbackfunc null", 10002,
     [](Fixture *f) { return KSMgetcallbackfunc(f->model, nullptr); }, nullptr},
    {"getcallbackfuncenv null", 10002,
     [](Fixture *f) { return KSMgetcallbackfuncenv(f->env, nullptr); }, nullptr},

    {"setcallbackfuncadv empty mask", 10003,
     [](Fixture *f) {
         // The callback is a real function, so the mask of 0 in the last argument is what has to
         // be refused, not a missing callback.
         return KSMsetcallbackfuncadv(
             f->model, [](KSMmodel *, void *, int, void *) { return 0; }, nullptr, 0);
     },
     nullptr},
    // Models.
    {"newmodel null out", 10002,
     [](Fixture *f) {
         return KSMnewmodel(f->env, nullptr, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
     },
     nullptr},
    {"newmodel negative numvars", 10003,
     [](Fixture *f) {
         // m starts null and is freed whatever the result. If the call is refused there is nothing
         // to release, and if it wrongly succeeds the model does not leak while the test reports
         // the code.
         KSMmodel *m = nullptr;
         int rc = KSMnewmodel(f->env, &m, "m", -3, nullptr, nullptr, nullptr, nullptr, nullptr);
         KSMfreemodel(m);
         return rc;
     },
     "numvars"},
    {"loadmodel negative numvars", 10003,
     [](Fixture *f) {
         KSMmodel *m = nullptr;
         // The row count is 0 and the arrays are null, so the message has to come from the count
         // check and name numvars, not one of the arrays.
         int rc = KSMloadmodel(f->env, &m, "m", -3, 0, 1, 0.0, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr);
         KSMfreemodel(m);
         return rc;
     },
     "numvars"},
    {"loadmodel negative numconstrs", 10003,
     [](Fixture *f) {
         KSMmodel *m = nullptr;
         // Here the variable count is a valid 0, which lets the check get past it and reach the
         // row count of -1.
         int rc = KSMloadmodel(f->env, &m, "m", 0, -1, 1, 0.0, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr);
         KSMfreemodel(m);
         return rc;
     },
     "numconstrs"},
    {"loadmodel negative column length", 10006,
     [](Fixture *f) {
         KSMmodel *m = nullptr;
         int vbeg[1] = {0};
         // The counts, the start and the row data are all valid; the single column claims -2
         // entries. This is a bad array element, not a bad count argument, and it is reported as
         // 10006 with the array's name.
         int vlen[1] = {-2};
         char sense[1] = {'<'};
         double rhs[1] = {1.0};
         int rc = KSMloadmodel(f->env, &m, "m", 1, 1, 1, 0.0, nullptr, sense, rhs, vbeg, vlen,
                               dummy_ind, dummy_val, nullptr, nullptr, nullptr, nullptr, nullptr);
         KSMfreemodel(m);
         return rc;
     },
     "vlen"},
    {"Xloadmodel negative numvars", 10003,
     [](Fixture *f) {
         KSMmodel *m = nullptr;
         // The variable count is passed as a plain -3 here, while the nonzero counts of the other
         // X entries need a size_t cast to become a negative number.
         int rc = KSMXloadmodel(f->env, &m, "m", -3, 0, 1, 0.0, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
         KSMfreemodel(m);
         return rc;
     },
     "numvars"},
    {"copymodeltoenv null out", 10002,
     [](Fixture *f) { return KSMcopymodeltoenv(f->model, f->env, nullptr); }, nullptr},
    {"resultmodel null type", 10002,
     [](Fixture *f) {
         // A valid place for the result, so that the null type string is the only thing wrong with
         // the call.
         KSMmodel *m = nullptr;
         return KSMresultmodel(f->model, nullptr, &m);
     },
     nullptr},
    {"relaxmodel null out", 10003, [](Fixture *f) { return KSMrelaxmodel(f->model, nullptr); },
     nullptr},
    {"feasibility null out", 10003, [](Fixture *f) { return KSMfeasibility(f->model, nullptr); },
     nullptr},
    {"dualmodel of a QP", 10024,
     [](Fixture *f) {
         // The one term has both indices 0 and coefficient 1.0, which puts the square of variable
         // 0 in the objective and turns the linear model into a QP.
         int q[1] = {0};
         double qv[1] = {1.0};
         KSMmodel *m = nullptr;
         int rc = KSMaddqpterms(f->model, 1, q, q, qv);
         // Model changes are queued until an update, so without this step the dual could be asked
         // of a model that is still linear.
         if (rc == 0) rc = KSMupdatemodel(f->model);
         // A setup failure is negated so that it cannot pass for the expected result: even a 10024
         // from these steps would come back as -10024 and fail the comparison.
         if (rc != 0) return -rc;
         // The setup calls may have changed the message, so the text is planted again directly
         // before the call being checked.
         set_env_error(f->env, ERR_INVALID_ARGUMENT, 1, "%s", STALE);
         rc = KSMdualmodel(f->model, &m);
         KSMfreemodel(m);
         return rc;
     },
     nullptr},

    // Adding and deleting.
    {"addvar negative numnz", 10003,
     [](Fixture *f) { return KSMaddvar(f->model, -1, dummy_ind, dummy_val, 0, 0, 1, 'C', "z"); },
     "numnz"},
    {"addvars negative numvars", 10003,
     [](Fixture *f) {
         return KSMaddvars(f->model, -3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
     },
     "numvars"},
    {"addvars negative numnz", 10003,
     [](Fixture *f) {
         // The one new column has a valid start of 0, leaving the nonzero count of -5 as the
         // fault.
         int beg[1] = {0};
         return KSMaddvars(f->model, 1, -5, beg, dummy_ind, dummy_val, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
     },
     "numnz"},
    {"addvars null vbeg", 10002,
     [](Fixture *f) {
         // One nonzero is announced and its index and value are supplied, so the column starts are
         // needed and their absence must be reported.
         return KSMaddvars(f->model, 1, 1, nullptr, dummy_ind, dummy_val, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
     },
     nullptr},
    {"Xaddvars negative numnz", 10003,
     [](Fixture *f) {
         size_t beg[1] = {0};
         // The count is unsigned here, so -5 wraps: with a 64-bit size_t it becomes
         // 18446744073709551611. The entry has to recognize such a value as a negative count and
         // name numnz, rather than try to read that many entries.
         return KSMXaddvars(f->model, 1, size_t(-5), beg, dummy_ind, dummy_val, nullptr, nullptr,
                            nullptr, nullptr, nullptr);
     },
     "numnz"},
    {"addconstr negative numnz", 10003,
     [](Fixture *f) { return KSMaddconstr(f->model, -1, dummy_ind, dummy_val, '<', 1.0, "r"); },
     "numnz"},
    {"addconstr bad sense", 10003,
     [](Fixture *f) { return KSMaddconstr(f->model, 1, dummy_ind, dummy_val, 'x', 1.0, "r"); },
     nullptr},
    {"addconstrs negative numconstrs", 10003,
     [](Fixture *f) {
         return KSMaddconstrs(f->model, -2, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
     },
     "numconstrs"},
    {"addconstrs negative numnz", 10003,
     [](Fixture *f) {
         // The start and the sense are valid for one row, so the check cannot stop at either of
         // them before it reaches numnz.
         int beg[1] = {0};
         char sense[1] = {'<'};
         return KSMaddconstrs(f->model, 1, -5, beg, dummy_ind, dummy_val, sense, dummy_val,
                              nullptr);
     },
     "numnz"},
    {"Xaddconstrs negative numnz", 10003,
     [](Fixture *f) {
         size_t beg[1] = {0};
         char sense[1] = {'<'};
         // The same wrapped count as in the column version, now for rows, with a valid sense and
         // right-hand side.
         return KSMXaddconstrs(f->model, 1, size_t(-5), beg, dummy_ind, dummy_val, sense,
                               dummy_val, nullptr);
     },
     "numnz"},
    {"addrangeconstr negative numnz", 10003,
     [](Fixture *f) {
         // The bounds 0.0 and 1.0 form a proper range, so the entry count of -1 is what gets
         // reported.
         return KSMaddrangeconstr(f->model, -1, dummy_ind, dummy_val, 0.0, 1.0, "r");
     },
     "numnz"},
    {"addrangeconstrs negative numconstrs", 10003,
     [](Fixture *f) {
         return KSMaddrangeconstrs(f->model, -1, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
     },
     "numconstrs"},
    {"Xaddrangeconstrs negative numnz", 10003,
     [](Fixture *f) {
         size_t beg[1] = {0};
         // dummy_val supplies the coefficients, the lower bounds and the upper bounds. Its first
         // element gives the range from 1.0 to 1.0, which is not reversed.
         return KSMXaddrangeconstrs(f->model, 1, size_t(-5), beg, dummy_ind, dummy_val, dummy_val,
                                    dummy_val, nullptr);
     },
     "numnz"},
    {"delvars negative numdel", 10003,
     [](Fixture *f) { return KSMdelvars(f->model, -4, dummy_ind); }, "numdel"},
    {"delvars null ind", 10002, [](Fixture *f) { return KSMdelvars(f->model, 1, nullptr); },
     nullptr},
    {"delvars out of range", 10006,
     [](Fixture *f) {
         // The model has two variables, so the valid indices are 0 and 1. The count is correct and
         // the element is not, hence 10006 and not the 10003 of a negative count.
         int ind[1] = {99};
         return KSMdelvars(f->model, 1, ind);
     },
     nullptr},
    {"delconstrs negative numdel", 10003,
     [](Fixture *f) { return KSMdelconstrs(f->model, -4, dummy_ind); }, "numdel"},
    {"delqconstrs negative numdel", 10003,
     [](Fixture *f) { return KSMdelqconstrs(f->model, -1, dummy_ind); }, "numdel"},
    {"delsos negative numdel", 10003,
     [](Fixture *f) { return KSMdelsos(f->model, -1, dummy_ind); }, "numdel"},
    {"delgenconstrs negative numdel", 10003,
     [](Fixture *f) { return KSMdelgenconstrs(f->model, -1, dummy_ind); }, "numdel"},
    {"delnlconstrs negative count", 10003,
     [](Fixture *f) { return KSMdelnlconstrs(f->model, -2, dummy_ind); }, "count"},
    {"addsos negative numsos", 10003,
     [](Fixture *f) {
         return KSMaddsos(f->model, -1, 0, dummy_int, dummy_int, dummy_ind, dummy_val);
     },
     "numsos"},
    {"addsos negative nummembers", 10003,
     [](Fixture *f) {
         // Type 1 and start 0 describe a valid single set, so the member count of -2 is the only
         // bad argument.
         int types[1] = {1};
         int beg[1] = {0};
         return KSMaddsos(f->model, 1, -2, types, beg, dummy_ind, dummy_val);
     },
     "nummembers"},
    {"addqconstr negative numlnz", 10003,
     [](Fixture *f) {
         // The quadratic part is a valid single term, so the message has to name the linear count.
         // The next case turns this round with an empty linear part and a quadratic count of -1.
         return KSMaddqconstr(f->model, -1, dummy_ind, dummy_val, 1, dummy_ind, dummy_ind,
                              dummy_val, '<', 1.0, "q");
     },
     "numlnz"},
    {"addqconstr negative numqnz", 10003,
     [](Fixture *f) {
         return KSMaddqconstr(f->model, 0, nullptr, nullptr, -1, dummy_ind, dummy_ind, dummy_val,
                              '<', 1.0, "q");
     },
     "numqnz"},
    {"addcone negative nummembers", 10003,
     [](Fixture *f) { return KSMaddcone(f->model, -1, dummy_ind); }, "nummembers"},
    {"addqpterms negative numqnz", 10003,
     [](Fixture *f) { return KSMaddqpterms(f->model, -1, dummy_ind, dummy_ind, dummy_val); },
     "numqnz"},
    {"setobjective bad sense", 10003,
     [](Fixture *f) {
         // The objective sense is 1 for minimize or -1 for maximize. With both term counts at 0
         // and no arrays, 7 is the only fault.
         return KSMsetobjective(f->model, 7, 0.0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                nullptr);
     },
     nullptr},
    {"setobjective negative lnz", 10003,
     [](Fixture *f) {
         return KSMsetobjective(f->model, 1, 0.0, -1, dummy_ind, dummy_val, 0, nullptr, nullptr,
                                nullptr);
     },
     "lnz"},
    {"setobjective negative qnz", 10003,
     [](Fixture *f) {
         // The linear part is empty and valid, which makes the check go on to the quadratic count.
         return KSMsetobjective(f->model, 1, 0.0, 0, nullptr, nullptr, -1, dummy_ind, dummy_ind,
                                dummy_val);
     },
     "qnz"},
    {"setobjectiven negative lnz", 10003,
     [](Fixture *f) {
         // Objective index 0 is valid, so the linear count is what must be named. A later case
         // passes index -1 with an empty linear part to reach the index check instead.
         return KSMsetobjectiven(f->model, 0, 0, 1.0, 0.0, 0.0, "o", 0.0, -1, dummy_ind,
                                 dummy_val);
     },
     "lnz"},
    {"chgcoeffs negative numchgs", 10003,
     [](Fixture *f) { return KSMchgcoeffs(f->model, -4, dummy_ind, dummy_ind, dummy_val); },
     "numchgs"},
    {"Xchgcoeffs negative numchgs", 10003,
     [](Fixture *f) {
         // Wraps to a huge unsigned value in the same way as the negative nonzero counts of the
         // other X entries, and must be reported under the name numchgs.
         return KSMXchgcoeffs(f->model, size_t(-4), dummy_ind, dummy_ind, dummy_val);
     },
     "numchgs"},
    {"chgcoeffs null", 10002,
     [](Fixture *f) { return KSMchgcoeffs(f->model, 1, nullptr, dummy_ind, dummy_val); },
     nullptr},
    {"setpwlobj negative npoints", 10003,
     [](Fixture *f) { return KSMsetpwlobj(f->model, 0, -1, dummy_val, dummy_val); }, "npoints"},
    {"setnlobj negative n", 10003,
     [](Fixture *f) { return KSMsetnlobj(f->model, -1, dummy_int, dummy_val, dummy_int); },
     nullptr},
    {"addnlconstr negative n", 10003,
     [](Fixture *f) {
         return KSMaddnlconstr(f->model, -1, dummy_int, dummy_val, dummy_int, '<', 1.0, "n");
     },
     nullptr},

    {"setobjectiven negative index", 10003,
     [](Fixture *f) {
         // The linear part is empty with a count of 0, so neither it nor its null arrays can be
         // the reason for the failure.
         return KSMsetobjectiven(f->model, -1, 0, 1.0, 0.0, 0.0, "o", 0.0, 0, nullptr, nullptr);
     },
     nullptr},
    {"setpwlobj variable out of range", 10006,
     [](Fixture *f) { return KSMsetpwlobj(f->model, 99, 2, dummy_val, dummy_val); }, nullptr},
    {"genconstrNorm unsupported norm", 10008,
     [](Fixture *f) { return KSMaddgenconstrNorm(f->model, "g", 0, 1, dummy_ind, 3.0); },
     nullptr},

    // General constraints.
    {"genconstrMax negative nvars", 10008,
     [](Fixture *f) { return KSMaddgenconstrMax(f->model, "g", 0, -1, dummy_ind, 0.0); },
     "nvars"},
    {"genconstrMin negative nvars", 10008,
     [](Fixture *f) { return KSMaddgenconstrMin(f->model, "g", 0, -1, dummy_ind, 0.0); },
     "nvars"},
    {"genconstrAnd negative nvars", 10008,
     [](Fixture *f) { return KSMaddgenconstrAnd(f->model, "g", 0, -1, dummy_ind); }, "nvars"},
    {"genconstrOr negative nvars", 10008,
     [](Fixture *f) { return KSMaddgenconstrOr(f->model, "g", 0, -1, dummy_ind); }, "nvars"},
    {"genconstrNorm negative nvars", 10008,
     [](Fixture *f) { return KSMaddgenconstrNorm(f->model, "g", 0, -1, dummy_ind, 2.0); },
     "nvars"},
    {"genconstrIndicator negative nvars", 10008,
     [](Fixture *f) {
         // Binary variable 0 and value 1 are valid, as are the sense and right-hand side, so the
         // term count is left. Like the other general constraint entries with a negative count,
         // this one answers 10008.
         return KSMaddgenconstrIndicator(f->model, "g", 0, 1, -1, dummy_ind, dummy_val, '<', 1.0);
     },
     "nvars"},
    {"genconstrPWL negative npts", 10008,
     [](Fixture *f) { return KSMaddgenconstrPWL(f->model, "g", 0, 1, -1, dummy_val, dummy_val); },
     "npts"},
    {"genconstrPoly negative plen", 10008,
     [](Fixture *f) { return KSMaddgenconstrPoly(f->model, "g", 0, 1, -1, dummy_val, ""); },
     "plen"},
    {"genconstrNL negative nnodes", 10008,
     [](Fixture *f) {
         return KSMaddgenconstrNL(f->model, "g", 0, -1, dummy_int, dummy_val, dummy_int);
     },
     "nnodes"},
    {"genconstrAbs bad variable", 10006,
     [](Fixture *f) { return KSMaddgenconstrAbs(f->model, "g", 99, 0); }, nullptr},
    {"genconstrExp bad variable", 10006,
     [](Fixture *f) { return KSMaddgenconstrExp(f->model, "g", 99, 0, ""); }, nullptr},
    {"genconstrSin bad variable", 10006,
     [](Fixture *f) { return KSMaddgenconstrSin(f->model, "g", 0, 99, ""); }, nullptr},

    // Queries.
    {"getcoeff out of range", 10006,
     [](Fixture *f) { return KSMgetcoeff(f->model, 99, 0, dummy_buf); }, nullptr},
    {"getcoeff null", 10002, [](Fixture *f) { return KSMgetcoeff(f->model, 0, 0, nullptr); },
     nullptr},
    {"getconstrs negative len", 10003,
     [](Fixture *f) {
         // A length of -1 is an error in these range queries. The attribute array calls further
         // down treat -1 differently: there it asks for the whole array, and what they refuse is
         // combining it with a start other than 0.
         return KSMgetconstrs(f->model, dummy_int, dummy_int, dummy_int, dummy_buf, 0, -1);
     },
     "len"},
    {"Xgetconstrs negative len", 10003,
     [](Fixture *f) {
         // Only the count output is supplied and the arrays are null, a form that asks for sizes.
         // The length must be checked in this form too.
         size_t nz = 0;
         return KSMXgetconstrs(f->model, &nz, nullptr, nullptr, nullptr, 0, -1);
     },
     "len"},
    {"getvars negative len", 10003,
     [](Fixture *f) {
         return KSMgetvars(f->model, dummy_int, dummy_int, dummy_int, dummy_buf, 0, -1);
     },
     "len"},
    {"Xgetvars negative len", 10003,
     [](Fixture *f) {
         size_t nz = 0;
         return KSMXgetvars(f->model, &nz, nullptr, nullptr, nullptr, 0, -1);
     },
     "len"},
    {"getsos negative len", 10003,
     [](Fixture *f) {
         return KSMgetsos(f->model, dummy_int, dummy_int, dummy_int, dummy_int, dummy_buf, 0, -1);
     },
     "len"},
    {"getq null", 10002,
     [](Fixture *f) { return KSMgetq(f->model, nullptr, nullptr, nullptr, nullptr); }, nullptr},
    {"getqconstr out of range", 10006,
     [](Fixture *f) {
         // Null arrays are used for the terms because only the index 99 matters; the fixture's
         // model has no quadratic constraints at all.
         return KSMgetqconstr(f->model, 99, dummy_int, nullptr, nullptr, dummy_int, nullptr,
                              nullptr, nullptr);
     },
     nullptr},
    {"getpwlobj out of range", 10006,
     [](Fixture *f) { return KSMgetpwlobj(f->model, 99, dummy_int, nullptr, nullptr); }, nullptr},
    {"getnlobj null", 10002,
     [](Fixture *f) { return KSMgetnlobj(f->model, nullptr, nullptr, nullptr, nullptr); },
     nullptr},
    {"getnlconstr out of range", 10003,
     [](Fixture *f) { return KSMgetnlconstr(f->model, 99, dummy_int, nullptr, nullptr, nullptr); },
     nullptr},
    {"getnlconstrbyname null", 10002,
     [](Fixture *f) { return KSMgetnlconstrbyname(f->model, nullptr, dummy_int); }, nullptr},
    {"getgenconstrMax out of range", 10006,
     [](Fixture *f) {
         return KSMgetgenconstrMax(f->model, 99, dummy_int, dummy_int, nullptr, dummy_buf);
     },
     nullptr},
    {"getgenconstrIndicator out of range", 10006,
     [](Fixture *f) {
         // No general constraint exists in the fixture's model, so the index has to be refused
         // before any of the outputs is filled.
         return KSMgetgenconstrIndicator(f->model, 99, dummy_int, dummy_int, dummy_int, nullptr,
                                         nullptr, dummy_char, dummy_buf);
     },
     nullptr},
    {"getgenconstrLogistic out of range", 10006,
     [](Fixture *f) { return KSMgetgenconstrLogistic(f->model, 99, dummy_int, dummy_int); },
     nullptr},
    {"getvarbyname null out", 10002,
     [](Fixture *f) { return KSMgetvarbyname(f->model, "x", nullptr); }, nullptr},
    {"getconstrbyname null out", 10002,
     [](Fixture *f) { return KSMgetconstrbyname(f->model, "c0", nullptr); }, nullptr},
    {"getqconstrbyname null name", 10005,
     [](Fixture *f) { return KSMgetqconstrbyname(f->model, nullptr, dummy_int); }, nullptr},

    {"getvars out of range", 10006,
     [](Fixture *f) {
         // The start 1 is valid for two variables, but start plus length is 6. The case needs a
         // check on the end of the range, not just on its first index.
         return KSMgetvars(f->model, dummy_int, nullptr, nullptr, nullptr, 1, 5);
     },
     nullptr},

    // Attributes.
    {"getintattr unknown", 10004,
     [](Fixture *f) { return KSMgetintattr(f->model, "NoSuchAttribute", dummy_int); }, nullptr},
    {"getintattr null", 10002,
     [](Fixture *f) { return KSMgetintattr(f->model, "NumVars", nullptr); }, nullptr},
    {"setintattr ModelSense 7", 10003,
     [](Fixture *f) { return KSMsetintattr(f->model, "ModelSense", 7); }, "ModelSense"},
    {"getdblattr before a solve", 10005,
     [](Fixture *f) { return KSMgetdblattr(f->model, "ObjVal", dummy_buf); }, nullptr},
    {"setdblattr unknown", 10004,
     [](Fixture *f) { return KSMsetdblattr(f->model, "NoSuchAttribute", 1.0); }, nullptr},
    {"getstrattr null", 10002,
     [](Fixture *f) { return KSMgetstrattr(f->model, "ModelName", nullptr); }, nullptr},
    {"getcharattrarray whole array not from 0", 10006,
     [](Fixture *f) { return KSMgetcharattrarray(f->model, "VType", 1, -1, dummy_char); },
     "Index out of range"},
    {"getintattrarray whole array not from 0", 10006,
     [](Fixture *f) { return KSMgetintattrarray(f->model, "VBasis", 1, -1, dummy_int); },
     "Index out of range"},
    {"getdblattrarray whole array not from 0", 10006,
     [](Fixture *f) { return KSMgetdblattrarray(f->model, "LB", 1, -1, dummy_buf); },
     "Index out of range"},
    {"getstrattrarray whole array not from 0", 10006,
     [](Fixture *f) { return KSMgetstrattrarray(f->model, "VarName", 1, -1, dummy_str); },
     "Index out of range"},
    {"setcharattrarray whole array not from 0", 10006,
     [](Fixture *f) { return KSMsetcharattrarray(f->model, "VType", 1, -1, dummy_char); },
     "Index out of range"},
    {"setintattrarray whole array not from 0", 10006,
     [](Fixture *f) { return KSMsetintattrarray(f->model, "VBasis", 1, -1, dummy_int); },
     "Index out of range"},
    {"setdblattrarray whole array not from 0", 10006,
     [](Fixture *f) { return KSMsetdblattrarray(f->model, "LB", 1, -1, dummy_buf); },
     "Index out of range"},
    {"setstrattrarray whole array not from 0", 10006,
     [](Fixture *f) { return KSMsetstrattrarray(f->model, "VarName", 1, -1, dummy_str); },
     "Index out of range"},
    {"setintattr not settable", 10004,
     [](Fixture *f) { return KSMsetintattr(f->model, "NumVars", 3); }, nullptr},
    {"setcharattrelement bad type", 10003,
     [](Fixture *f) { return KSMsetcharattrelement(f->model, "VType", 0, 'Q'); }, nullptr},
    {"getdblattrelement out of range", 10006,
     [](Fixture *f) { return KSMgetdblattrelement(f->model, "LB", 99, dummy_buf); }, nullptr},
    {"setdblattrelement out of range", 10006,
     [](Fixture *f) { return KSMsetdblattrelement(f->model, "LB", 99, 1.0); }, nullptr},
    {"getattrinfo unknown", 10004,
     [](Fixture *f) {
         return KSMgetattrinfo(f->model, "NoSuchAttribute", dummy_int, dummy_int, dummy_int);
     },
     nullptr},
    {"getattrname negative", 10003,
     [](Fixture *f) {
         const char *name = nullptr;
         // The index -1 is bad while the output pointer is valid, so this exercises the lower end
         // of the attribute list.
         return KSMgetattrname(f->model, -1, &name);
     },
     nullptr},

    // Optimize.
    {"optimizebatch null", 10002, [](Fixture *f) { return KSMoptimizebatch(f->model, nullptr); },
     nullptr},
    {"optimize a MIP", 10024,
     [](Fixture *f) {
         // Both this case and the asynchronous one below share the same setup, so they must end in
         // the same code 10024, once from the call itself and once from the later sync.
         int rc = add_integer_and_general_constraint(f);
         if (rc != 0) return -rc;
         set_env_error(f->env, ERR_INVALID_ARGUMENT, 1, "%s", STALE);
         return KSMoptimize(f->model);
     },
     nullptr},
    {"feasrelax bad type", 10003,
     [](Fixture *f) {
         // 7 is not a known relaxation type. The penalty arrays are null, so the type has to be
         // judged before they matter.
         return KSMfeasrelax(f->model, 7, 0, nullptr, nullptr, nullptr, nullptr);
     },
     nullptr},

    {"singlescenariomodel of a model without scenarios", 10003,
     [](Fixture *f) {
         // The model is an ordinary one for which no scenarios were set, so there is none to
         // extract even though the output pointer is valid.
         KSMmodel *m = nullptr;
         return KSMsinglescenariomodel(f->model, &m);
     },
     nullptr},
    {"resultmodel malformed type", 10003,
     [](Fixture *f) {
         // The string begins like a valid word but has an extra letter, so a comparison of the
         // prefix alone would let it through.
         KSMmodel *m = nullptr;
         return KSMresultmodel(f->model, "copyx", &m);
     },
     nullptr},
    {"optimizeasync of a MIP, then sync", 10024,
     [](Fixture *f) {
         int rc = add_integer_and_general_constraint(f);
         // Starting the run must succeed. The refusal belongs to the optimization itself and comes
         // out later, when sync collects the result.
         if (rc == 0) rc = KSMoptimizeasync(f->model);
         if (rc != 0) return -rc;
         int status = 0;
         // Waits until the status is neither the initial 0 nor in progress, which means that the
         // background run has ended. Reading Status has to be allowed during the run; if it fails,
         // -1 is returned and cannot match the expected code.
         while (status == 0 || status == KSM_INPROGRESS)
             if (KSMgetintattr(f->model, "Status", &status) != 0) return -1;
         // Planted only after the run has ended. Done earlier, the run could still write its own
         // message over it, and the case would no longer show that sync sets one.
         set_env_error(f->env, ERR_INVALID_ARGUMENT, 1, "%s", STALE);
         return KSMsync(f->model);
     },
     nullptr},

    // Files.
    {"readmodel null name", 10002,
     [](Fixture *f) {
         KSMmodel *m = nullptr;
         return KSMreadmodel(f->env, nullptr, &m);
     },
     nullptr},
    {"readmodel missing", 10003,
     [](Fixture *f) {
         KSMmodel *m = nullptr;
         // The directory does not exist, so opening the file must fail. m stays null in that case
         // and the free has nothing to do.
         int rc = KSMreadmodel(f->env, "/nonexistent/dir/x.lp", &m);
         KSMfreemodel(m);
         return rc;
     },
     nullptr},
    {"read null", 10002, [](Fixture *f) { return KSMread(f->model, nullptr); }, nullptr},
    {"write null", 10002, [](Fixture *f) { return KSMwrite(f->model, nullptr); }, nullptr},
    {"write unwritable", 10013,
     [](Fixture *f) { return KSMwrite(f->model, "/nonexistent/dir/x.lp"); }, nullptr},
    {"loadjson null name", 10002,
     [](Fixture *f) {
         char *text = nullptr;
         return KSMloadjson(f->env, nullptr, &text);
     },
     nullptr},
    {"getjsonsolution before a solve", 10003,
     [](Fixture *f) {
         // No optimization has been run on the fixture's model, so there is no solution to write
         // out. Any string that was returned all the same is released through the library's own
         // free function.
         char *text = nullptr;
         int rc = KSMgetjsonsolution(f->model, &text);
         KSMfree(text);
         return rc;
     },
     nullptr},

    {"read missing", 10003,
     [](Fixture *f) { return KSMread(f->model, "/nonexistent/dir/x.bas"); }, nullptr},
    {"write unknown type", 10013,
     [](Fixture *f) { return KSMwrite(f->model, "/tmp/kestrum_error_messages.unknown"); },
     nullptr},

    // The basis interface without a basis.
    {"FSolve without basis", 10005,
     [](Fixture *f) {
         // The vectors are well formed, with length 0 and real index and value arrays. The missing
         // basis is therefore the reason for the refusal, since SetUp loads the model without
         // optimizing it.
         KSMsvec b = {0, dummy_int, dummy_buf};
         KSMsvec x = {0, dummy_int, dummy_buf};
         return KSMFSolve(f->model, &b, &x);
     },
     nullptr},
    {"BinvColj without basis", 10005,
     [](Fixture *f) {
         KSMsvec x = {0, dummy_int, dummy_buf};
         // Column 0 exists in the model, so the index is not a second possible reason for the
         // failure.
         return KSMBinvColj(f->model, 0, &x);
     },
     nullptr},
    {"BSolve without basis", 10005,
     [](Fixture *f) {
         KSMsvec b = {0, dummy_int, dummy_buf};
         KSMsvec y = {0, dummy_int, dummy_buf};
         return KSMBSolve(f->model, &b, &y);
     },
     nullptr},
    {"BinvRowi without basis", 10005,
     [](Fixture *f) {
         // Row 0 is the model's only row and hence a valid index.
         KSMsvec x = {0, dummy_int, dummy_buf};
         return KSMBinvRowi(f->model, 0, &x);
     },
     nullptr},
    {"getBasisHead null", 10005, [](Fixture *f) { return KSMgetBasisHead(f->model, nullptr); },
     nullptr},
    {"singularvectors without basis", 10005,
     [](Fixture *f) { return KSMsingularvectors(f->model, dummy_buf, dummy_buf); }, nullptr},
    {"printquality before a solve", 10005, [](Fixture *f) { return KSMprintquality(f->model); },
     nullptr},
};

// The model: x + y >= 1, x, y >= 0, minimize x + y; names x, y and c0.
class ErrorMessageTest : public ::testing::TestWithParam<Case> {
  protected:
    // Runs before every case. Names are given because the lookup cases ask for x and c0, and a
    // name that did not exist would add a second reason to fail.
    void SetUp() override {
        // A fatal failure inside the helper only leaves the helper. This macro makes SetUp return
        // as well, so that no model is loaded on an environment that did not start.
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&f.env));
        // Column i owns vlen[i] entries from vbeg[i] on: column 0 has entry 0 and column 1 has
        // entry 1. Both entries lie in row 0 with value 1.0, which gives x + y.
        int vbeg[2] = {0, 1};
        int vlen[2] = {1, 1};
        int vind[2] = {0, 0};
        double vval[2] = {1.0, 1.0};
        double obj[2] = {1.0, 1.0};
        char sense[1] = {'>'};
        double rhs[1] = {1.0};
        const char *vnames[2] = {"x", "y"};
        const char *cnames[1] = {"c0"};
        // The interface takes the names as char **, hence the casts on arrays of string literals.
        // The literals themselves must not be written to.
        ASSERT_EQ(KSMloadmodel(f.env, &f.model, "m", 2, 1, 1, 0.0, obj, sense, rhs, vbeg, vlen,
                               vind, vval, nullptr, nullptr, nullptr, const_cast<char **>(vnames),
                               const_cast<char **>(cnames)),
                  0);
    }
    // The model goes first because it was created from the environment.
    void TearDown() override {
        KSMfreemodel(f.model);
        KSMfreeenv(f.env);
    }
    Fixture f;
};

TEST_P(ErrorMessageTest, FailureLeavesItsOwnMessage) {
    const Case &c = GetParam();
    // The text is passed as an argument to a %s format rather than as the format itself, so it is
    // stored exactly as compared below.
    set_env_error(f.env, ERR_INVALID_ARGUMENT, 1, "%s", STALE);
    int rc = c.call(&f);
    // Copied into a string at once, so the checks below do not depend on storage that belongs to
    // the environment.
    std::string message = KSMgeterrormsg(f.env);
    // The checks do not stop at the first failure, so a wrong code and a wrong message are both
    // reported. The message printed with the code shows which check in the library answered.
    EXPECT_EQ(rc, c.expected) << c.label << ": " << message;
    EXPECT_NE(message, "") << c.label;
    EXPECT_NE(message, STALE) << c.label;
    if (c.mention != nullptr) {
        EXPECT_NE(message.find(c.mention), std::string::npos) << c.label << ": " << message;
    }
}

// A model whose check fails while the model can still hold a message (its
// environment never started, or an optimization in progress) gets the
// reason, not the message of an earlier call.
TEST(ErrorMessageChecks, FailedModelCheckReportsItsReason) {
    // The environment is created but deliberately not started. Building a model on it must still
    // work, and optimizing is the first step that is refused.
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    set_env_error(env, ERR_INVALID_ARGUMENT, 1, "%s", STALE);
    EXPECT_EQ(KSMoptimize(model), ERR_NOT_STARTED);
    // The whole text is compared, not just its difference from the planted one, so changing the
    // wording in the library means changing it here.
    EXPECT_STREQ(KSMgeterrormsg(env), "Environment not started");

    // Planted again because the failed optimize left its own message, and the next check must not
    // depend on that one either.
    set_env_error(env, ERR_INVALID_ARGUMENT, 1, "%s", STALE);
    model->run.busy = 1;  // as while an asynchronous run holds the model
    // The environment is still not started, so two reasons could apply. The call is expected to
    // report the run in progress, and its other arguments describe a valid empty column.
    EXPECT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "y"), ERR_IN_PROGRESS);
    EXPECT_STREQ(KSMgeterrormsg(env),
                 "Attempted to access a model while optimization is in progress");
    // Cleared before the model is freed, since no run exists that would ever release it.
    model->run.busy = 0;
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// Googletest accepts only letters, digits and underscores in a parameter name, so other characters
// are dropped: "getq null" becomes getqnull.
std::string case_name(const ::testing::TestParamInfo<Case> &info) {
    std::string name;
    for (const char *p = info.param.label; *p != '\0'; p++)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

// Makes one test for each table entry, so a single case can be selected by name, such as
// Entries/ErrorMessageTest.FailureLeavesItsOwnMessage/getqnull. A new entry in the table is picked
// up without any change here.
INSTANTIATE_TEST_SUITE_P(Entries, ErrorMessageTest, ::testing::ValuesIn(CASES), case_name);

}  // namespace
