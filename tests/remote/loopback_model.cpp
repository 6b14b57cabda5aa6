// The loopback worker's routines on models: load, summary, updates,
// attribute reads, queries, written files and derived models, each carried
// out on a local model of the library with the public interface.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "loopback_job.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/quadratic.h"
#include "remote/remote_frames.h"
#include "remote/remote_update.h"
#include "remote/remote_update_genconstr.h"
#include "remote/remote_update_nl.h"
#include "runtime/env.h"

namespace loopback {
namespace detail {

// A status the test asked a routine to answer, with its text for routine 15.
bool forced_status(Exec &x, uint32_t routine, int *status) {
    WorkerFaults f = x.job->faults->copy();
    // A status_routine of zero or less means that no status is forced. The sign is tested before
    // the cast, since -1 as uint32_t would become 4294967295 and be compared like a real routine
    // number.
    if (f.status_routine <= 0 || static_cast<uint32_t>(f.status_routine) != routine) return false;
    *status = f.status_code;
    // The routines in this file call forced_status after noted(), so the text set here replaces
    // that of the real outcome. The work is done by then and is not undone: a load whose status is
    // forced still has its model adopted and its handle sent.
    x.job->error_text = f.status_text;
    return true;
}

// Keeps the text of a failure for routine 15: the model's message when the
// failure was the model's (its environment holds it), else the job
// environment's.
int noted(Job *job, KSMmodel *m, int rc) {
    // A success leaves error_text as it was, so the text of an earlier failure stays until another
    // failure replaces it.
    if (rc != 0) {
        const char *msg = m != nullptr ? KSMgetmerrormsg(m) : nullptr;
        // A model that is absent, or whose message is empty, says nothing about the failure, so
        // the job environment's message is taken instead. That one may be null too, which the next
        // line turns into an empty text.
        if (msg == nullptr || msg[0] == '\0') msg = KSMgeterrormsg(job->env);
        job->error_text = msg != nullptr ? msg : "";
    }
    // The status comes back unchanged, so a library call can be wrapped in noted() where its
    // result is assigned.
    return rc;
}

// For failures where the caller names no model to ask, such as parameter changes: the text then
// comes from the job's environment.
int noted(Job *job, int rc) { return noted(job, nullptr, rc); }

// Environment handles: 1 for the job's environment, which stands for the
// environments of its models as well (the client names its session's
// environment by one handle, whichever of its environments a parameter
// change is made on), CHILD_ENV + k for the child environments the client
// asked for.
constexpr int CHILD_ENV = 1000000;

// The environment of an environment handle: the job's (for handle 1) or a
// child environment.
KSMenv *env_of(Job *job, int handle) {
    // The job's own environment has no entry in children, so handle 1 is answered before the
    // lookup.
    if (handle == 1) return job->env;
    auto child = job->children.find(handle);
    // Throwing here means that the result is never null for want of a handle, and set_param,
    // reset_params and child_env pass it straight on.
    if (child == job->children.end())
        throw ProtocolError("no environment of handle " + std::to_string(handle));
    return child->second;
}

// A parameter change on an environment handle: on a child environment, or
// on the job's environment and those of all its models.  The result is
// that of the first environment.
int set_param(Job *job, int handle, const std::string &name, const std::string &value) {
    // The environment of the handle is changed first. When it refuses the name or the value, rc is
    // not 0 and the models' environments stay untouched, so they do not drift apart from the
    // job's.
    int rc = noted(job, KSMsetparam(env_of(job, handle), name.c_str(), value.c_str()));
    // KSMgetenv gives the environment that belongs to a model, so a change on handle 1 has to be
    // repeated for each model already loaded. A change on a child environment stays with that
    // child.
    if (rc == 0 && handle == 1)
        for (auto &e : job->models) KSMsetparam(KSMgetenv(e.second), name.c_str(), value.c_str());
    return rc;
}

// Works as set_param does: the named environment first, then, for handle 1 and after a success,
// the environment of each model of the job.
int reset_params(Job *job, int handle) {
    int rc = noted(job, KSMresetparams(env_of(job, handle)));
    if (rc == 0 && handle == 1)
        for (auto &e : job->models) KSMresetparams(KSMgetenv(e.second));
    return rc;
}

// Gives a model of the job its handle; its environment's log lines become
// messages during a run, like the job's.
int adopt_model(Job *job, KSMmodel *m) {
    // Handles count up from 1 and adopt_model does not hand one out again: after loads 1, 2 and 3,
    // freeing 2 and loading once more gives 4. This leaves 0 to mean "no model" in the replies.
    const int handle = job->next_model++;
    job->models[handle] = m;
    // The job pointer goes along as the log data, through which run_log learns whose outbox a line
    // belongs to. The job therefore has to outlive the logging of this environment.
    KSMsetlogcallbackfuncenv(KSMgetenv(m), &run_log, job);
    return handle;
}

// Throws for a handle that is not in the map, for instance one that routine 5 has erased, so the
// routines below use the result without a null test. The model stays the job's property; callers
// must not free it without erasing its entry.
KSMmodel *model_of(Job *job, int handle) {
    auto it = job->models.find(handle);
    if (it == job->models.end())
        throw ProtocolError("no model of handle " + std::to_string(handle));
    return it->second;
}

// ---- Summaries ----

// The model data's counts that the summaries carry, read from the local
// model as the library keeps them (after its last update).
const ModelData *data_of(KSMmodel *m) {
    // A shared constant record for a model that is null or holds no data, so that the functions
    // adding counts can read through the pointer without a test of their own.
    static const ModelData empty{};
    return m != nullptr && m->data != nullptr ? m->data : &empty;
}

// The 22 values of the model summary after the status word: counts as
// 4-byte ints, the objective constant as a double, the nonzero count as an
// 8-byte int.
void add_counts_summary(Reply &r, KSMmodel *m, bool negative) {
    // The values are told apart by their position alone, so adding or moving one shifts all that
    // follow. The number of objectives is sent twice, as values 9 and 13.
    const ModelData *d = data_of(m);
    // The fault of a negative summary replaces the number of variables by -1; the other 21 values
    // stay those of the model.
    r.i(d->num_constrs).i(negative ? -1 : d->num_vars).i(d->model_sense).i(d->num_sos);
    r.i(d->num_qconstrs).i(d->num_bilinear).i(d->num_gen_constrs).i(d->num_func_constrs);
    r.i(d->num_obj).i(d->num_priority_levels).i(d->multiobj_flag).i(d->num_scenarios);
    r.i(d->num_obj).i(d->num_qcnzs).i(d->num_int_vars).i(d->num_bin_vars).i(d->num_qnzs);
    r.i(d->num_pwl_obj_vars).d(dbl_attr(m, "ObjCon"));
    // Reply has no helper for a single 8-byte int, so the value is added through raw() with code
    // A_LONG and count 1; put_frame swaps its bytes later like those of any other 8-byte number.
    const int64_t nzs = d->num_nzs;
    r.raw(A_LONG, 1, &nzs, 8).i(d->num_nlfunc).i(d->num_nl_constrs);
}

// The 11 counts of a derived model (routines 6, 81, 12): those of values
// 1, 2, 4 to 9, 12, 21 and 22 of the summary.
void add_counts_11(Reply &r, KSMmodel *m, bool negative) {
    // The negative count is asked for by derived_model when the fault is set; routines 81 and 12
    // pass false.
    const ModelData *d = data_of(m);
    r.i(d->num_constrs).i(negative ? -1 : d->num_vars).i(d->num_sos).i(d->num_qconstrs);
    r.i(d->num_bilinear).i(d->num_gen_constrs).i(d->num_func_constrs).i(d->num_obj);
    r.i(d->num_scenarios).i(d->num_nlfunc).i(d->num_nl_constrs);
}

// Builds the answer of routine 8: the status word and then the 22 values, 23 arguments in all. The
// counts are sent whatever the status is, so a failed update still reports what the model holds.
Reply summary(Exec &x, KSMmodel *m, int status) {
    WorkerFaults f = x.job->faults->copy();
    Reply r(8);
    r.i(status);
    add_counts_summary(r, m, f.negative_summary);
    return r;
}

// ---- Model load and updates ----

int load_model(Exec &x, const Args &a, Reply *out) {
    // The load goes in steps: read the arguments, check their sizes, turn empty arrays into the
    // pointers the library expects, load, add the quadratic terms, adopt the model. A failure of
    // the library travels as the status in *out and a malformed command leaves as a ProtocolError;
    // the returned int is 0 and carries no outcome.
    Job *job = x.job;
    const std::string name = a.s(1);
    const int nv = a.i(2), nc = a.i(3);
    // The sizes are refused here because they become vector sizes below: beg.assign(nv, 0) with nv
    // = -1 would ask for an enormous array.
    if (nv < 0 || nc < 0) throw ProtocolError("load of negative size");
    std::vector<double> obj = a.dbls(6), rhs = a.dbls(8), vval = a.dbls(12), lb = a.dbls(13),
                        ub = a.dbls(14), qval = a.dbls(19);
    std::vector<char> sense = a.bytes(7), vtype = a.bytes(15);
    std::vector<int64_t> vbeg = a.longs(9);
    std::vector<int> vlen = a.ints(10), vind = a.ints(11), qrow = a.ints(17), qcol = a.ints(18);
    const int nq = a.i(16);
    std::vector<std::string> vn = a.texts(20, nv), cn = a.texts(21, nc);
    // The library reads what the arrays announce: every array that is sent
    // must hold it.
    if (!vbeg.empty() || !vlen.empty()) {
        // As soon as one of the two arrays is present both must cover all columns, because the
        // loop below indexes them together.
        need(vbeg, nv, "vbeg");
        need(vlen, nv, "vlen");
    }
    // Each column has to end inside both the indices and the values. A column with begin 4 and
    // length 3 needs 7 entries in each; with 6 it is refused, since the library would read past
    // the vectors.
    for (int j = 0; j < nv && !vbeg.empty(); j++)
        if (vbeg[j] < 0 || vlen[j] < 0 || vbeg[j] + vlen[j] > static_cast<int64_t>(vind.size()) ||
            vbeg[j] + vlen[j] > static_cast<int64_t>(vval.size()))
            throw ProtocolError("column " + std::to_string(j) + " runs past its arrays");
    // An empty array here means that the client gave none and becomes a null pointer in the call
    // below, so the length is checked just for arrays that were sent.
    for (const std::vector<double> *v : {&obj, &lb, &ub})
        if (!v->empty()) need(*v, nv, "variable values");
    if (!vtype.empty()) need(vtype, nv, "variable types");
    // Senses and right-hand sides have no such null form: they must be there for every row. With
    // nc = 0 an empty array passes the check.
    need(sense, nc, "senses");
    need(rhs, nc, "right-hand sides");
    // A model without a matrix (KSMnewmodel) comes without begins and
    // lengths: its columns are empty.
    std::vector<size_t> beg(vbeg.begin(), vbeg.end());
    // The check above has made sure that vlen is empty too when vbeg is (or there are no columns
    // to describe). With nv = 3 both become {0, 0, 0}: three columns that take nothing from the
    // matrix.
    if (vbeg.empty()) {
        beg.assign(nv, 0);
        vlen.assign(nv, 0);
    }
    // These pointers lead into the strings of vn and cn, so those vectors must stay unchanged
    // until the load has returned.
    std::vector<char *> vnames, cnames;
    for (std::string &s : vn) vnames.push_back(s.data());
    for (std::string &s : cn) cnames.push_back(s.data());
    // The matrix and the rows are required arrays even when they are empty
    // (a null array travels as count 0): empty ones are handed over as
    // arrays of no element.
    static char no_char = 0;
    static int no_int = 0;
    static double no_double = 0;
    KSMmodel *m = nullptr;
    // A null name and an empty one are different on the wire: count 0 against a single NUL of
    // count 1. a.s(1) gives an empty string for both, so null_text decides whether the library
    // gets a null pointer. Optional arrays likewise go as null when empty, while the required ones
    // go as the address of a dummy element.
    int status = KSMXloadmodel(job->env, &m, a.null_text(1) ? nullptr : name.c_str(), nv, nc,
                               a.i(4), a.d(5), obj.empty() ? nullptr : obj.data(),
                               sense.empty() ? &no_char : sense.data(),
                               rhs.empty() ? &no_double : rhs.data(),
                               beg.empty() ? nullptr : beg.data(),
                               vlen.empty() ? nullptr : vlen.data(),
                               vind.empty() ? &no_int : vind.data(),
                               vval.empty() ? &no_double : vval.data(),
                               lb.empty() ? nullptr : lb.data(),
                               ub.empty() ? nullptr : ub.data(),
                               vtype.empty() ? nullptr : vtype.data(),
                               vnames.empty() ? nullptr : vnames.data(),
                               cnames.empty() ? nullptr : cnames.data());
    // The load call takes no quadratic terms, so they are added afterwards. The update that
    // follows makes them part of the model before its handle is given out and before anything
    // counts them.
    if (status == 0 && nq > 0) {
        need(qrow, nq, "qrow");
        need(qcol, nq, "qcol");
        need(qval, nq, "qval");
        status = KSMaddqpterms(m, nq, qrow.data(), qcol.data(), qval.data());
        if (status == 0) status = KSMupdatemodel(m);
    }
    int handle = 0;
    noted(job, status);
    // The job takes the model over on success alone. A model left by a failed step, such as
    // refused quadratic terms, gets no handle by which routine 5 could free it, so it is freed
    // here.
    if (status == 0) {
        handle = adopt_model(job, m);
    } else if (m != nullptr) {
        KSMfreemodel(m);
    }
    forced_status(x, 3, &status);
    // The handle is 0 when the load itself failed. When the status was merely forced by the test,
    // it is the handle of a model that exists.
    out->i(status).i(handle).i(1);
    return 0;
}

// Begins of n items in nnz entries: each within them, none before the one
// before it.
void check_begins(const std::vector<int64_t> &beg, int n, int64_t nnz, const char *what) {
    // The length is checked first because the loop reads up to element n - 1. With nnz = 5 the
    // begins {0, 2, 2, 5} pass, equal neighbours being an empty item, while {0, 3, 2} throws at
    // the third. Callers whose arrays carry a closing begin pass one item more.
    need(beg, n, what);
    for (int j = 0; j < n; j++)
        if (beg[j] < 0 || beg[j] > nnz || (j > 0 && beg[j] < beg[j - 1]))
            throw ProtocolError(std::string(what) + " out of order");
}

// Marked doubles, chars or ints: k, k indices, k values set as a list.
void set_marked(KSMmodel *m, const Args &a, const char *attr, int kind, int *rc) {
    // A count of zero or less changes nothing, and a failure already in *rc is kept. The caller's
    // kind decides how argument 2 is read and must suit the attribute; a kind other than T_DOUBLE
    // and T_CHAR is read as ints.
    const int k = a.i(0);
    if (k <= 0 || *rc != 0) return;
    std::vector<int> ind = a.ints(1);
    // The arrays may be longer than k, as the call uses their first k elements, but not shorter.
    need(ind, k, attr);
    if (kind == T_DOUBLE) {
        std::vector<double> v = a.dbls(2);
        need(v, k, attr);
        *rc = KSMsetdblattrlist(m, attr, k, ind.data(), v.data());
    } else if (kind == T_CHAR) {
        std::vector<char> v = a.bytes(2);
        need(v, k, attr);
        *rc = KSMsetcharattrlist(m, attr, k, ind.data(), v.data());
    } else {
        std::vector<int> v = a.ints(2);
        need(v, k, attr);
        *rc = KSMsetintattrlist(m, attr, k, ind.data(), v.data());
    }
}

// The name form: k, k indices, the packed texts of all n entries.
void set_names(KSMmodel *m, const Args &a, const char *attr, const char *count_attr, int *rc) {
    const int k = a.i(0);
    if (k <= 0 || *rc != 0) return;
    std::vector<int> ind = a.ints(1);
    need(ind, k, attr);
    // The number of texts is not sent: it is asked of the local model. The packed block must
    // therefore hold a text for each entry the model has, not just for the k that change.
    const int n = int_attr(m, count_attr);
    std::vector<std::string> all = a.texts(2, n);
    need(all, n, attr);
    std::vector<std::string> names;
    for (int j = 0; j < k; j++) {
        // The index is checked before it is used on the unpacked texts. With the texts a, b, c and
        // the indices {2, 0}, the names set are c for entry 2 and a for entry 0.
        if (ind[j] < 0 || ind[j] >= n) throw ProtocolError(std::string(attr) + " index out of range");
        names.push_back(all[ind[j]]);
    }
    // The pointers are taken once names is complete, since a push_back may move the strings and
    // leave earlier pointers dangling.
    std::vector<char *> p;
    for (std::string &s : names) p.push_back(s.data());
    *rc = KSMsetstrattrlist(m, attr, k, ind.data(), p.data());
}

void delete_marked(KSMmodel *m, const Args &a, uint32_t routine, int *rc) {
    // The routine number picks the kind of element to delete: rows, columns, SOS constraints or
    // quadratic constraints. update_routine passes 120 to 123 here; another number would match no
    // line and leave *rc at 0.
    const int k = a.i(0);
    if (k <= 0 || *rc != 0) return;
    std::vector<int> ind = a.ints(1);
    need(ind, k, "deletions");
    if (routine == 120) *rc = KSMdelconstrs(m, k, ind.data());
    if (routine == 121) *rc = KSMdelvars(m, k, ind.data());
    if (routine == 122) *rc = KSMdelsos(m, k, ind.data());
    if (routine == 123) *rc = KSMdelqconstrs(m, k, ind.data());
}

void add_vars(KSMmodel *m, const Args &a, int *rc) {
    // All arguments are read before the test on n, so one that is missing or has the wrong code is
    // refused even in a command that adds no variable.
    const int n = a.i(0);
    const int64_t nnz = a.l(1);
    std::vector<int64_t> beg = a.longs(2);
    std::vector<int> ind = a.ints(3);
    std::vector<double> val = a.dbls(4), obj = a.dbls(6), lb = a.dbls(7), ub = a.dbls(8);
    std::vector<char> types = a.bytes(5);
    std::vector<std::string> names = a.texts(9, n);
    if (n <= 0) return;
    need(ind, nnz, "variable rows");
    need(val, nnz, "variable values");
    // Begins are asked for when there are nonzeros. Variables without any may come with an empty
    // array, which goes to the library as a null pointer.
    if (nnz > 0) check_begins(beg, n, nnz, "variable begins");
    for (const std::vector<double> *v : {&obj, &lb, &ub})
        if (!v->empty()) need(*v, n, "variable values");
    if (!types.empty()) need(types, n, "variable types");
    // The wire carries signed 64-bit begins and the library's X calls take size_t, hence the
    // converted copy.
    std::vector<size_t> b(beg.begin(), beg.end());
    std::vector<char *> p;
    for (std::string &s : names) p.push_back(s.data());
    *rc = KSMXaddvars(m, n, static_cast<size_t>(nnz), b.empty() ? nullptr : b.data(),
                      ind.empty() ? nullptr : ind.data(), val.empty() ? nullptr : val.data(),
                      obj.empty() ? nullptr : obj.data(), lb.empty() ? nullptr : lb.data(),
                      ub.empty() ? nullptr : ub.data(), types.empty() ? nullptr : types.data(),
                      p.empty() ? nullptr : p.data());
}

void add_constrs(KSMmodel *m, const Args &a, int *rc) {
    // There are two ways through this function: plain rows keep their senses and right-hand sides,
    // while a command with range rows turns all its rows into pairs of lower and upper ends and
    // adds them with another call.
    const int n = a.i(0), ranges = a.i(1);
    const int64_t nnz = a.l(2);
    std::vector<int64_t> beg = a.longs(3);
    std::vector<int> ind = a.ints(4);
    std::vector<double> val = a.dbls(5), rhs = a.dbls(7), upper = a.dbls(8);
    std::vector<char> sense = a.bytes(6);
    std::vector<std::string> names = a.texts(9, n);
    if (n <= 0) return;
    need(ind, nnz, "row columns");
    need(val, nnz, "row values");
    need(rhs, n, "row right-hand sides");
    if (!sense.empty()) need(sense, n, "row senses");
    // The order of the begins is checked before the library walks the rows; with no nonzeros the
    // array may be empty.
    if (nnz > 0) check_begins(beg, n, nnz, "row begins");
    std::vector<size_t> b(beg.begin(), beg.end());
    std::vector<char *> p;
    for (std::string &s : names) p.push_back(s.data());
    if (ranges > 0 && static_cast<int>(upper.size()) >= n) {
        // Range rows: rhs holds their lower ends and the range values
        // their upper ends; the other rows are turned into the same form.
        std::vector<double> lo(n), hi(n);
        // Senses are optional for plain rows but needed here, since they decide which ends of a
        // row are finite.
        need(sense, n, "row senses");
        for (int j = 0; j < n; j++) {
            const char s = sense[j];
            // Three rows as an example: '<' with right-hand side 4 becomes [-1e100, 4], '>' with 1
            // becomes [1, 1e100], and '=' with 2 and range value 5 becomes [2, 5]. The value 1e100
            // stands for an end that does not bind.
            lo[j] = s == '<' ? -1e100 : rhs[j];
            hi[j] = s == '>' ? 1e100 : (s == '=' ? upper[j] : rhs[j]);
        }
        *rc = KSMXaddrangeconstrs(m, n, static_cast<size_t>(nnz), b.empty() ? nullptr : b.data(),
                                  ind.empty() ? nullptr : ind.data(),
                                  val.empty() ? nullptr : val.data(), lo.data(), hi.data(),
                                  p.empty() ? nullptr : p.data());
        // Without this return the same rows would be added a second time as plain ones.
        return;
    }
    *rc = KSMXaddconstrs(m, n, static_cast<size_t>(nnz), b.empty() ? nullptr : b.data(),
                         ind.empty() ? nullptr : ind.data(), val.empty() ? nullptr : val.data(),
                         sense.empty() ? nullptr : sense.data(), rhs.data(),
                         p.empty() ? nullptr : p.data());
}

void add_qconstrs(KSMmodel *m, const Args &a, int *rc) {
    // The q rows share flat arrays of linear and quadratic terms, cut up by two arrays of begins
    // that each hold q + 1 entries, the last being the total.
    const int q = a.i(0);
    std::vector<int> lbeg = a.ints(3), qbeg = a.ints(4), lind = a.ints(7), qrow = a.ints(9),
                     qcol = a.ints(10);
    std::vector<char> sense = a.bytes(5);
    std::vector<double> rhs = a.dbls(6), lval = a.dbls(8), qval = a.dbls(11);
    std::vector<std::string> names = a.texts(12, q);
    if (q <= 0) return;
    // The lengths are checked before lbeg[q] and qbeg[q] are read as totals in the lines that
    // follow.
    need(lbeg, q + 1, "linear begins");
    need(qbeg, q + 1, "quadratic begins");
    need(sense, q, "senses");
    need(rhs, q, "right-hand sides");
    // The closing entry serves both as the limit and as an item to check, so a negative total is
    // refused as well. With q = 2 and begins {0, 3, 3}, the first row has three linear terms and
    // the second none.
    check_begins(std::vector<int64_t>(lbeg.begin(), lbeg.end()), q + 1, lbeg[q], "linear begins");
    check_begins(std::vector<int64_t>(qbeg.begin(), qbeg.end()), q + 1, qbeg[q],
                 "quadratic begins");
    need(lind, lbeg[q], "linear indices");
    need(lval, lbeg[q], "linear values");
    need(qrow, qbeg[q], "rows");
    need(qcol, qbeg[q], "columns");
    need(qval, qbeg[q], "values");
    // The rows are added one at a time and the first refusal ends the loop; the rows before it are
    // not taken back here.
    for (int j = 0; j < q && *rc == 0; j++)
        *rc = KSMaddqconstr(m, lbeg[j + 1] - lbeg[j], lind.data() + lbeg[j], lval.data() + lbeg[j],
                            qbeg[j + 1] - qbeg[j], qrow.data() + qbeg[j], qcol.data() + qbeg[j],
                            qval.data() + qbeg[j], sense[j], rhs[j],
                            names.empty() || names[j].empty() ? nullptr : names[j].c_str());
}

void add_sos(KSMmodel *m, const Args &a, int *rc) {
    const int s = a.i(0), nnz = a.i(1);
    std::vector<int> types = a.ints(2), beg = a.ints(3), ind = a.ints(4);
    std::vector<double> w = a.dbls(5);
    if (s <= 0) return;
    need(types, s, "SOS types");
    need(ind, nnz, "SOS members");
    need(w, nnz, "SOS weights");
    // These begins have no closing entry, unlike those of the quadratic rows: s items are checked,
    // and the members of the last set end at nnz. The copy widens the ints so that check_begins
    // can be shared.
    check_begins(std::vector<int64_t>(beg.begin(), beg.end()), s, nnz, "SOS begins");
    *rc = KSMaddsos(m, s, nnz, types.data(), beg.data(), ind.data(), w.data());
}

void change_bounds(KSMmodel *m, const Args &a, int *rc) {
    // Two independent lists, lower bounds and upper bounds, each with its own count. A count of
    // zero passes the checks with empty arrays and skips its call, and a negative one is a
    // protocol error.
    const int nlb = a.i(0), nub = a.i(1);
    std::vector<int> li = a.ints(2), ui = a.ints(3);
    std::vector<double> lv = a.dbls(4), uv = a.dbls(5);
    need(li, nlb, "lower-bound indices");
    need(lv, nlb, "lower bounds");
    need(ui, nub, "upper-bound indices");
    need(uv, nub, "upper bounds");
    // Lower bounds go first, and when they are refused the upper ones are not tried, so that *rc
    // keeps the first failure.
    if (nlb > 0 && *rc == 0) *rc = KSMsetdblattrlist(m, "LB", nlb, li.data(), lv.data());
    if (nub > 0 && *rc == 0) *rc = KSMsetdblattrlist(m, "UB", nub, ui.data(), uv.data());
}

void set_pwl(KSMmodel *m, const Args &a, int *rc) {
    // The position in start and count is the index of the variable; the points of all variables
    // lie one after another in x and y.
    std::vector<int> start = a.ints(1), count = a.ints(2);
    std::vector<double> x = a.dbls(3), y = a.dbls(4);
    for (size_t j = 0; j < count.size() && j < start.size() && *rc == 0; j++) {
        // A count of zero means that the command brings no points for this variable, whose
        // objective is then left alone.
        if (count[j] <= 0) continue;
        // A variable that starts at point 4 with 3 points needs at least 7 in x. The two
        // coordinate arrays must also match, since the same offset is used for both.
        if (start[j] < 0 || static_cast<size_t>(start[j] + count[j]) > x.size() ||
            x.size() != y.size())
            throw ProtocolError("piecewise-linear points out of range");
        *rc = KSMsetpwlobj(m, static_cast<int>(j), count[j], x.data() + start[j],
                           y.data() + start[j]);
    }
}

void set_starts(KSMmodel *m, KSMenv *env, const Args &a, int *rc) {
    const int t = a.i(0);
    if (t < 1) return;
    std::vector<int> num = a.ints(1), var = a.ints(2);
    std::vector<double> val = a.dbls(3);
    // The arrays are parallel: entry k gives a start number, a variable and a value, so unequal
    // lengths leave entries without a partner.
    if (num.size() != var.size() || var.size() != val.size())
        throw ProtocolError("start entries of unequal counts");
    // The number of starts is raised to t when needed but not lowered: a model with 3 starts keeps
    // them when t is 2.
    int count = 0;
    KSMgetintattr(m, "NumStart", &count);
    if (count < t && *rc == 0) *rc = KSMsetintattr(m, "NumStart", t);
    // The attribute Start refers to the start that the parameter StartNumber selects in the
    // model's environment, so the parameter is set before each value.
    for (size_t k = 0; k < var.size() && *rc == 0; k++) {
        *rc = KSMsetintparam(KSMgetenv(m), "StartNumber", num[k]);
        if (*rc == 0) *rc = KSMsetdblattrelement(m, "Start", var[k], val[k]);
    }
    (void)env;
}

// The stored basis or start (129 and 130): variables' values first, then
// the constraints'.
void set_basis(KSMmodel *m, const Args &a, uint32_t routine, int *rc) {
    // A zero flag means that the command brings nothing to store, and the array after it is then
    // not read.
    if (a.i(0) == 0 || *rc != 0) return;
    const int nv = int_attr(m, "NumVars"), nc = int_attr(m, "NumConstrs");
    if (routine == 129) {
        std::vector<int> v = a.ints(1);
        // One array covers variables and constraints. With 3 variables and 2 constraints it holds
        // 5 values, and the constraints' part begins at offset 3, which is why the sum is checked
        // before either part is used.
        need(v, nv + nc, "basis statuses");
        *rc = KSMsetintattrarray(m, "VBasis", 0, nv, v.data());
        if (*rc == 0) *rc = KSMsetintattrarray(m, "CBasis", 0, nc, v.data() + nv);
    } else {
        std::vector<double> v = a.dbls(1);
        need(v, nv + nc, "start values");
        *rc = KSMsetdblattrarray(m, "PStart", 0, nv, v.data());
        if (*rc == 0) *rc = KSMsetdblattrarray(m, "DStart", 0, nc, v.data() + nv);
    }
}

// Routine 131: o objectives; an objective's changed flag names the settings
// the client set (the MULTIOBJ_GIVEN bits, REMOTE_OBJN_COEFS for
// coefficients) and only those are applied; coefficients follow as counts,
// then all indices and values in objective order.
void set_objectives(KSMmodel *m, const Args &a, int *rc) {
    const int o = a.i(0);
    if (o <= 0) {
        // Zero objectives takes away those the model has, and a model without any is left as it
        // is. A negative count changes nothing.
        if (o == 0 && int_attr(m, "NumObj") > 0) *rc = KSMsetintattr(m, "NumObj", 0);
        return;
    }
    std::vector<int> changed = a.ints(2), priority = a.ints(5), count = a.ints(8),
                     ind = a.ints(9);
    std::vector<double> con = a.dbls(3), weight = a.dbls(4), reltol = a.dbls(6),
                        abstol = a.dbls(7), val = a.dbls(10);
    std::vector<std::string> names = a.texts(11, o);
    // Every per-objective array must cover all o objectives, also those whose flag is 0, because
    // they are indexed by the objective's number.
    need(changed, o, "objective flags");
    need(priority, o, "objective priorities");
    need(count, o, "objective counts");
    need(con, o, "objective constants");
    need(weight, o, "objective weights");
    need(reltol, o, "objective tolerances");
    need(abstol, o, "objective tolerances");
    need(names, o, "objective names");
    if (ind.size() != val.size()) throw ProtocolError("objective coefficients of unequal counts");
    if (int_attr(m, "NumObj") != o) *rc = KSMsetintattr(m, "NumObj", o);
    KSMenv *env = KSMgetenv(m);
    // The ObjN attributes act on the objective that the parameter ObjNumber selects. The loop
    // changes that parameter, so its value is kept here and put back at the end, also when a call
    // of the library has failed.
    int saved = 0;
    KSMgetintparam(env, "ObjNumber", &saved);
    int64_t at = 0;
    for (int i = 0; i < o && *rc == 0; i++) {
        // The running position at splits the flat coefficient arrays. Counts {2, 0, 3} give
        // objective 0 the entries 0 and 1, objective 1 none, and objective 2 the entries 2 to 4.
        if (count[i] < 0 || at + count[i] > static_cast<int64_t>(ind.size()))
            throw ProtocolError("objective coefficients out of range");
        const int bits = changed[i];
        const int64_t from = at;
        // The position moves on before the test of the flag below, so coefficients sent for an
        // unchanged objective are stepped over and the next one starts at the right place.
        at += count[i];
        if (bits == 0) continue;
        *rc = KSMsetintparam(env, "ObjNumber", i);
        // Each setting is applied when its own bit is set, so a value that merely fills its place
        // in the arrays does not overwrite what the model has. The first refusal stops the rest.
        if (*rc == 0 && (bits & REMOTE_OBJN_COEFS) && count[i] > 0)
            *rc = KSMsetdblattrlist(m, "ObjN", count[i], ind.data() + from, val.data() + from);
        if (*rc == 0 && (bits & MULTIOBJ_GIVEN_CON)) *rc = KSMsetdblattr(m, "ObjNCon", con[i]);
        if (*rc == 0 && (bits & MULTIOBJ_GIVEN_WEIGHT))
            *rc = KSMsetdblattr(m, "ObjNWeight", weight[i]);
        if (*rc == 0 && (bits & MULTIOBJ_GIVEN_PRIORITY))
            *rc = KSMsetintattr(m, "ObjNPriority", priority[i]);
        if (*rc == 0 && (bits & MULTIOBJ_GIVEN_RELTOL))
            *rc = KSMsetdblattr(m, "ObjNRelTol", reltol[i]);
        if (*rc == 0 && (bits & MULTIOBJ_GIVEN_ABSTOL))
            *rc = KSMsetdblattr(m, "ObjNAbsTol", abstol[i]);
        if (*rc == 0 && (bits & MULTIOBJ_GIVEN_NAME))
            *rc = KSMsetstrattr(m, "ObjNName", names[i].c_str());
    }
    KSMsetintparam(env, "ObjNumber", saved);
}

// Routine 109: s scenarios; those whose changed flag is set bring their
// lower bounds, upper bounds, objective and right-hand sides, each a
// group of per-scenario counts, indices and values.
void set_scenarios(KSMmodel *m, const Args &a, int *rc) {
    const int s = a.i(0);
    // Zero scenarios clears them from the model; a negative count is ignored.
    if (s <= 0) {
        if (s == 0) *rc = KSMsetintattr(m, "NumScenarios", 0);
        return;
    }
    std::vector<int> changed = a.ints(3);
    need(changed, s, "scenario flags");
    std::vector<std::string> names = a.texts(16, s);
    *rc = KSMsetintattr(m, "NumScenarios", s);
    static const char *const attrs[4] = {"ScenNLB", "ScenNUB", "ScenNObj", "ScenNRHS"};
    // Each group takes three arguments from 4 + 3 * g on: 4 to 6 for lower bounds, 7 to 9 for
    // upper bounds, 10 to 12 for the objective and 13 to 15 for right-hand sides. The names follow
    // as argument 16.
    for (int g = 0; g < 4 && *rc == 0; g++) {
        std::vector<int> count = a.ints(4 + 3 * g), ind = a.ints(5 + 3 * g);
        std::vector<double> val = a.dbls(6 + 3 * g);
        need(count, s, "scenario counts");
        // The position starts again at zero for each group, as every group has its own index and
        // value arrays.
        int64_t at = 0;
        for (int i = 0; i < s && *rc == 0; i++) {
            if (count[i] < 0 || at + count[i] > static_cast<int64_t>(ind.size()) ||
                ind.size() != val.size())
                throw ProtocolError("scenario values out of range");
            // The ScenN attributes refer to the scenario selected by the parameter ScenarioNumber,
            // which therefore has to be set before the list is written.
            if (changed[i] && count[i] > 0) {
                *rc = KSMsetintparam(KSMgetenv(m), "ScenarioNumber", i);
                if (*rc == 0)
                    *rc = KSMsetdblattrlist(m, attrs[g], count[i], ind.data() + at,
                                            val.data() + at);
            }
            // Values that belong to an unchanged scenario are stepped over too, or the next
            // scenario would read them as its own.
            at += count[i];
        }
    }
    // Names are set in a pass of their own after all values. An unchanged scenario or an empty
    // text keeps the name the model has.
    for (int i = 0; i < s && *rc == 0 && !names.empty(); i++) {
        if (!changed[i] || names[i].empty()) continue;
        *rc = KSMsetintparam(KSMgetenv(m), "ScenarioNumber", i);
        if (*rc == 0) *rc = KSMsetstrattr(m, "ScenNName", names[i].c_str());
    }
}

// Routine 138: b bilinear rows, each its linear terms (begins, indices,
// values) plus coefficient * first * second, its sense, right-hand side and
// name, appended to the model's pending record as the file readers do.
void add_bilinear(KSMmodel *m, const Args &a, int *rc) {
    const int b = a.i(0), nnz = a.i(1);
    if (b <= 0) return;
    std::vector<int> beg = a.ints(2), ind = a.ints(3), f1 = a.ints(5), f2 = a.ints(6);
    std::vector<double> val = a.dbls(4), coef = a.dbls(7), rhs = a.dbls(9);
    std::vector<char> sense = a.bytes(8);
    std::vector<std::string> names = a.texts(10, b);
    need(beg, b + 1, "bilinear begins");
    // Here the begins carry a closing entry. With begins {0, 2, 2} the first row has two linear
    // terms, and the second consists of its product alone.
    check_begins(std::vector<int64_t>(beg.begin(), beg.end()), b + 1, nnz, "bilinear begins");
    need(ind, nnz, "bilinear indices");
    need(val, nnz, "bilinear values");
    need(f1, b, "bilinear factors");
    need(f2, b, "bilinear factors");
    need(coef, b, "bilinear coefficients");
    need(sense, b, "bilinear senses");
    need(rhs, b, "bilinear right-hand sides");
    // The rows go directly into the model's record instead of through the public interface, so
    // column indices and factors are compared with the number of variables here first.
    const int nv = int_attr(m, "NumVars");
    for (int j = 0; j < nnz; j++)
        if (ind[j] < 0 || ind[j] >= nv) throw ProtocolError("bilinear index out of range");
    for (int k = 0; k < b && *rc == 0; k++) {
        if (f1[k] < 0 || f1[k] >= nv || f2[k] < 0 || f2[k] >= nv)
            throw ProtocolError("bilinear factor out of range");
        *rc = pending_bilinear_add(m->env, m, beg[k + 1] - beg[k], ind.data() + beg[k],
                                   val.data() + beg[k], f1[k], f2[k], coef[k], sense[k], rhs[k],
                                   names.empty() || names[k].empty() ? nullptr : names[k].c_str(),
                                   0);
    }
}

// The general-constraint and nonlinear routines, rebuilt by the library's
// own decoders from the arguments after the handle.
int decoded_routine(KSMmodel *m, const std::vector<Arg> &args, uint32_t routine) {
    RemoteArgs ra{};
    // The arguments are repacked in their order, each with its code and count; an empty payload is
    // handed over as a null pointer.
    for (const Arg &x : args) {
        const void *data = x.data.empty() ? nullptr : x.data.data();
        if (remote_args_add(&ra, static_cast<int>(x.code), static_cast<int64_t>(x.count), data) != 0)
            throw ProtocolError("routine " + std::to_string(routine) + ": too many arguments");
    }
    // The default branch takes the remaining routines that update_routine sends here, 142, 151 and
    // 155 to 158. They share one decoder, which is told the routine number.
    switch (routine) {
        case 132: return genconstr_add_from_args(m, &ra);
        case 133: return genconstr_delete_from_args(m, &ra);
        case 134: return genconstr_names_from_args(m, &ra);
        case 143: return genconstr_option_from_args(m, &ra);
        case 150: return genconstr_iis_force_from_args(m, &ra);
        case 153: return nl_objective_from_args(m, &ra);
        case 154: return nlconstr_add_from_args(m, &ra);
        case 152: return nlfunc_add_from_args(m, &ra);
        default: return nlconstr_change_from_args(m, static_cast<int>(routine), &ra);
    }
}

// One update routine (100 to 158): the model's handle, then the routine's
// own arguments, between the update's routine 7 and its summary; the first
// failure of an update is kept for the summary.
void update_routine(Exec &x, const Command &c) {
    Job *job = x.job;
    Args first{c.args, c.routine};
    const int handle = first.i(0);
    // An update routine is accepted between routines 7 and 8 for the one model named there.
    // Routine 8 sets update_model back to 0, so a late command does not match a real handle.
    if (job->update_model != handle)
        throw ProtocolError("update routine " + std::to_string(c.routine) + " for model " +
                            std::to_string(handle) + " outside its update (routine 7)");
    KSMmodel *m = model_of(job, handle);
    // The handle is cut off so that the helpers count their own arguments from 0; first.i(0) has
    // already thrown if there was none. Args keeps a reference to this vector, so rest has to live
    // as long as a does.
    std::vector<Arg> rest(c.args.begin() + 1, c.args.end());
    Args a{rest, c.routine};
    // Each command starts with a clean status, so the routines after a failed one are still
    // carried out; the failure itself is remembered in update_status.
    int rc = 0;
    switch (c.routine) {
        case 100: rc = KSMsetintattr(m, "ModelSense", a.i(0)); break;
        case 101: add_vars(m, a, &rc); break;
        case 102: add_constrs(m, a, &rc); break;
        case 103: add_qconstrs(m, a, &rc); break;
        case 104: {
            const int64_t n = a.l(0);
            std::vector<int> ci = a.ints(1), vi = a.ints(2);
            std::vector<double> v = a.dbls(3);
            need(ci, n, "coefficient rows");
            need(vi, n, "coefficient columns");
            need(v, n, "coefficient values");
            // An empty list of coefficients is valid and needs no call.
            if (n > 0) rc = KSMXchgcoeffs(m, static_cast<size_t>(n), ci.data(), vi.data(), v.data());
            break;
        }
        case 105: add_sos(m, a, &rc); break;
        case 106: change_bounds(m, a, &rc); break;
        case 107: set_marked(m, a, "RHS", T_DOUBLE, &rc); break;
        case 108: set_marked(m, a, "Obj", T_DOUBLE, &rc); break;
        case 110: set_marked(m, a, "BranchPriority", T_INT, &rc); break;
        case 111: rc = KSMsetdblattr(m, "ObjCon", a.d(0)); break;
        case 112: set_marked(m, a, "VType", T_CHAR, &rc); break;
        case 113: set_marked(m, a, "Sense", T_CHAR, &rc); break;
        case 114: set_marked(m, a, "QCRHS", T_DOUBLE, &rc); break;
        case 115: set_marked(m, a, "QCSense", T_CHAR, &rc); break;
        case 116: set_names(m, a, "QCName", "NumQConstrs", &rc); break;
        case 117: rc = KSMsetstrattr(m, "ModelName", a.s(0).c_str()); break;
        case 118: set_names(m, a, "VarName", "NumVars", &rc); break;
        case 119: set_names(m, a, "ConstrName", "NumConstrs", &rc); break;
        case 120:
        case 121:
        case 122:
        case 123: delete_marked(m, a, c.routine, &rc); break;
        case 124: rc = KSMdelq(m); break;
        case 125: {
            const int n = a.i(0);
            std::vector<int> r = a.ints(1), k = a.ints(2);
            std::vector<double> v = a.dbls(3);
            need(r, n, "terms");
            need(k, n, "terms");
            need(v, n, "terms");
            if (n > 0) rc = KSMaddqpterms(m, n, r.data(), k.data(), v.data());
            break;
        }
        case 126: set_pwl(m, a, &rc); break;
        case 127: set_marked(m, a, "VarHintPri", T_INT, &rc); break;
        case 128: set_marked(m, a, "VarHintVal", T_DOUBLE, &rc); break;
        case 129:
        case 130: set_basis(m, a, c.routine, &rc); break;
        case 109: set_scenarios(m, a, &rc); break;
        case 138: add_bilinear(m, a, &rc); break;
        case 131: set_objectives(m, a, &rc); break;
        case 135: set_marked(m, a, "Lazy", T_INT, &rc); break;
        case 136: set_starts(m, job->env, a, &rc); break;
        case 137: set_marked(m, a, "Partition", T_INT, &rc); break;
        case 139: set_names(m, a, "VTag", "NumVars", &rc); break;
        case 140: set_names(m, a, "CTag", "NumConstrs", &rc); break;
        case 141: set_names(m, a, "QCTag", "NumQConstrs", &rc); break;
        case 144: set_marked(m, a, "PoolIgnore", T_INT, &rc); break;
        case 145: set_marked(m, a, "IISLBForce", T_INT, &rc); break;
        case 146: set_marked(m, a, "IISUBForce", T_INT, &rc); break;
        case 147: set_marked(m, a, "IISConstrForce", T_INT, &rc); break;
        case 148: set_marked(m, a, "IISSOSForce", T_INT, &rc); break;
        case 149: set_marked(m, a, "IISQConstrForce", T_INT, &rc); break;
        case 132:
        case 133:
        case 134:
        case 143:
        case 150:
        case 152:
        case 142:
        case 151:
        case 153:
        case 154:
        case 155:
        case 156:
        case 157:
        case 158: rc = decoded_routine(m, rest, c.routine); break;
        default:
            rc = KSM_ERROR_NOT_SUPPORTED;
            job->error_text = "Update routine " + std::to_string(c.routine) +
                              " is not served by the loopback worker";
            // The function returns here because the text for routine 15 is already set; going on
            // to noted() would replace it with a message of the library.
            if (job->update_status == 0) job->update_status = rc;
            return;
    }
    // noted() is called for the first failure alone, so status and text stay a pair. If routine
    // 101 fails and routine 102 after it, the summary reports the status of 101.
    if (rc != 0 && job->update_status == 0) job->update_status = noted(job, m, rc);
}

// ---- Attributes ----

// Reply 1 of an attribute read: the value of a scalar attribute.
void add_scalar(Reply &r, KSMmodel *m, int type, const std::string &name, int *status) {
    // One argument is added whatever happens: on failure it is the zero the variable began with,
    // or an empty text. Callers rely on this when they take v.args[0] without a test.
    if (type == T_CHAR) {
        char v = 0;
        *status = KSMgetcharattrelement(m, name.c_str(), 0, &v);
        r.c(v);
    } else if (type == T_INT) {
        int v = 0;
        *status = KSMgetintattr(m, name.c_str(), &v);
        r.i(v);
    } else if (type == T_DOUBLE) {
        double v = 0;
        *status = KSMgetdblattr(m, name.c_str(), &v);
        r.d(v);
    } else {
        char *v = nullptr;
        *status = KSMgetstrattr(m, name.c_str(), &v);
        // A failed read may leave the pointer unset and a text may be null; both are sent as an
        // empty text.
        r.s(*status == 0 && v != nullptr ? v : "");
    }
}

// Reply 1 of an array read: count elements from start, or those of the
// list; `drop` elements fewer for the fault of a short reply.
void add_array(Reply &r, KSMmodel *m, int type, const std::string &name, int start, int count,
               const std::vector<int> &list, int drop, int *status) {
    // An empty list selects the range from start. *status must be 0 on entry, because nothing sets
    // it when there are no elements to read, and it decides the size of the reply.
    const bool by_list = !list.empty();
    const int n = count < 0 ? 0 : count;
    const char *a = name.c_str();
    if (type == T_CHAR) {
        std::vector<char> v(n);
        if (n > 0)
            *status = by_list ? KSMgetcharattrlist(m, a, n, list.data(), v.data())
                              : KSMgetcharattrarray(m, a, start, n, v.data());
        // A failed read sends no elements. Otherwise drop is limited to n, so that with drop 1
        // five elements become four and an empty array stays empty instead of getting a negative
        // size.
        v.resize(*status == 0 ? n - std::min(drop, n) : 0);
        r.ba(v);
    } else if (type == T_INT) {
        std::vector<int> v(n);
        if (n > 0)
            *status = by_list ? KSMgetintattrlist(m, a, n, list.data(), v.data())
                              : KSMgetintattrarray(m, a, start, n, v.data());
        v.resize(*status == 0 ? n - std::min(drop, n) : 0);
        r.ia(v);
    } else if (type == T_DOUBLE) {
        std::vector<double> v(n);
        if (n > 0)
            *status = by_list ? KSMgetdblattrlist(m, a, n, list.data(), v.data())
                              : KSMgetdblattrarray(m, a, start, n, v.data());
        v.resize(*status == 0 ? n - std::min(drop, n) : 0);
        r.da(v);
    } else {
        std::vector<char *> v(n, nullptr);
        if (n > 0)
            *status = by_list ? KSMgetstrattrlist(m, a, n, list.data(), v.data())
                              : KSMgetstrattrarray(m, a, start, n, v.data());
        // Texts travel as one block, each closed by its NUL. The values "ab", null and "c" give
        // the six bytes a, b, NUL, NUL, c, NUL: a null text keeps its place as an empty one.
        std::vector<char> block;
        const int keep = *status == 0 ? n - std::min(drop, n) : 0;
        for (int j = 0; j < keep; j++) {
            if (v[j] != nullptr) block.insert(block.end(), v[j], v[j] + std::strlen(v[j]));
            block.push_back('\0');
        }
        r.ba(block);
    }
}

// Routine 73: every attribute of the list, one reply of two arguments each.
void fetch_list(Exec &x, KSMmodel *m, const std::vector<int> &indices) {
    // Each index gets its own reply in the order of the list. A failure is reported in that reply,
    // with an empty int array as its second argument, and the loop goes on with the next
    // attribute.
    for (int idx : indices) {
        const char *name = nullptr;
        int type = 0, kind = 0, status = KSMgetattrname(m, idx, &name);
        if (status == 0) status = KSMgetattrinfo(m, name, &type, &kind, nullptr);
        Reply r(73);
        if (status != 0) {
            r.i(status).ia({});
        } else if (kind == 0) {
            // The value is built in a separate Reply because the status comes first on the wire
            // but is known just after the read.
            Reply v(73);
            add_scalar(v, m, type, name, &status);
            r.i(status);
            r.args.push_back(v.args[0]);
        } else {
            Reply v(73);
            // An attribute of a kind other than 0 is read whole: from element 0, with as many
            // elements as the model has of that kind.
            add_array(v, m, type, name, 0, kind_count(m, kind), {}, 0, &status);
            r.i(status);
            r.args.push_back(v.args[0]);
        }
        x.replies.push_back(r);
    }
}

// ---- Files ----

// Routine 10: the model's file written to a folder of the worker (without
// a compression suffix: the client compresses by the name it gives), kept
// for the stream that the client fetches next.
int write_file(Exec &x, KSMmodel *m, const std::string &name) {
    // When the name has no slash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole
    // name is kept. The folders of the client's path are dropped, as the file goes to the job's
    // folder.
    std::string base = name.substr(name.find_last_of('/') + 1);
    for (const char *z : {".gz", ".bz2", ".zip", ".7z", ".xz"}) {
        const size_t n = std::strlen(z);
        // The name "plan.mps.gz" becomes "plan.mps". A name that is nothing but a suffix stays as
        // it is, or there would be no file name left.
        if (base.size() > n && base.compare(base.size() - n, n, z) == 0)
            base.resize(base.size() - n);
    }
    const std::string path = x.job->folder + "/" + x.job->id + "_" + base;
    int rc = noted(x.job, m, KSMwrite(m, path.c_str()));
    // The path and its status change together under the job's lock. After a failure the path is
    // emptied, so that the file of an earlier write is not taken for this one.
    std::lock_guard<std::mutex> g(x.job->m);
    x.job->stream_path = rc == 0 ? path : std::string();
    x.job->stream_status = rc;
    return rc;
}

// The stream of a written file: frames of code 6 of at most 65,536 bytes,
// then the closing frame of a single zero byte.
std::string stream_body(const std::string &path) {
    std::string out;
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    size_t pos = 0;
    // The body runs at least once, so an empty file gives one frame of count 0 before the closing
    // one. A file of 65,537 bytes gives a frame of 65,536 bytes, one of a single byte, and then
    // the closing frame.
    do {
        const size_t n = std::min<size_t>(65536, text.size() - pos);
        put_frame(&out, A_BYTES, n, Bytes(text.begin() + pos, text.begin() + pos + n));
        pos += n;
    } while (pos < text.size());
    put_frame(&out, A_BYTES, 1, Bytes(1, 0));
    return out;
}

// ---- Derived models and copies ----

int derived_model(Exec &x, KSMmodel *m, int kind, Reply *r) {
    KSMmodel *made = nullptr;
    int rc = 0;
    // Copying reports failure by a null pointer alone, which is given a status here; the other
    // calls return one themselves. A kind without a case, 3 for example, is answered as an invalid
    // argument.
    switch (kind) {
        case 0: made = KSMcopymodel(m); rc = made == nullptr ? KSM_ERROR_OUT_OF_MEMORY : 0; break;
        case 1: rc = KSMfixmodel(m, &made); break;
        case 2: rc = KSMrelaxmodel(m, &made); break;
        case 4: rc = KSMfeasibility(m, &made); break;
        case 5: rc = KSMlinearizemodel(m, &made); break;
        case 6: rc = KSMiismodel(m, &made); break;
        case 7: rc = KSMsinglescenariomodel(m, &made); break;
        case 8: rc = KSMdualmodel(m, &made); break;
        default: rc = KSM_ERROR_INVALID_ARGUMENT; break;
    }
    noted(x.job, m, rc);
    int handle = 0;
    // The handle stays 0 unless the call succeeded and also gave a model.
    if (rc == 0 && made != nullptr) {
        handle = adopt_model(x.job, made);
    }
    r->i(rc).i(handle).i(1);
    if (made != nullptr && rc == 0) {
        add_counts_11(*r, made, x.job->faults->copy().negative_summary);
    } else {
        // The reply keeps its length without a model: status, handle, the fixed 1 and eleven zeros
        // in place of the counts.
        for (int k = 0; k < 11; k++) r->i(0);
    }
    return rc;
}

// Routine 46: the whole model data, then its SOS constraints, then its
// general constraints (none are sent: a model that has some answers a
// status of 10024 at the end).
void copy_model(Exec &x, KSMmodel *m) {
    const int nv = int_attr(m, "NumVars"), nc = int_attr(m, "NumConstrs");
    size_t nnz = 0;
    // A first call with null arrays asks for the number of nonzeros alone, by which the arrays
    // below are sized; the second call fills them.
    int rc = KSMXgetvars(m, &nnz, nullptr, nullptr, nullptr, 0, nv);
    std::vector<size_t> beg(nv + 1, 0);
    std::vector<int> ind(nnz), len(nv);
    std::vector<double> val(nnz), obj(nv), lb(nv), ub(nv), rhs(nc);
    std::vector<char> vtype(nv), sense(nc);
    if (rc == 0 && nv > 0)
        rc = KSMXgetvars(m, &nnz, beg.data(), ind.data(), val.data(), 0, nv);
    // The closing begin is put in by hand so that the last column's length comes from the same
    // subtraction as the others. Begins {0, 2, 5} with 6 nonzeros give the lengths 2, 3 and 1.
    beg[nv] = nnz;
    std::vector<int64_t> b(nv);
    for (int j = 0; j < nv; j++) {
        b[j] = static_cast<int64_t>(beg[j]);
        len[j] = static_cast<int>(beg[j + 1] - beg[j]);
    }
    // From here on each read is made if all before it have succeeded, so rc ends up as the first
    // failure. Reads of no elements are left out.
    if (rc == 0 && nv > 0) rc = KSMgetdblattrarray(m, "Obj", 0, nv, obj.data());
    if (rc == 0 && nv > 0) rc = KSMgetdblattrarray(m, "LB", 0, nv, lb.data());
    if (rc == 0 && nv > 0) rc = KSMgetdblattrarray(m, "UB", 0, nv, ub.data());
    if (rc == 0 && nv > 0) rc = KSMgetcharattrarray(m, "VType", 0, nv, vtype.data());
    if (rc == 0 && nc > 0) rc = KSMgetcharattrarray(m, "Sense", 0, nc, sense.data());
    if (rc == 0 && nc > 0) rc = KSMgetdblattrarray(m, "RHS", 0, nc, rhs.data());
    int nq = 0;
    if (rc == 0) rc = KSMgetq(m, &nq, nullptr, nullptr, nullptr);
    std::vector<int> qr(nq), qc(nq);
    std::vector<double> qv(nq);
    if (rc == 0 && nq > 0) rc = KSMgetq(m, &nq, qr.data(), qc.data(), qv.data());
    noted(x.job, m, rc);
    Reply r(46);
    // These 18 arguments are the fixed form of the first reply. model_routine sends the same 18
    // codes, with empty arrays, when the wanted model does not exist; the two must be changed
    // together.
    r.i(rc).i(nc).i(nv).i(int_attr(m, "ModelSense")).d(dbl_attr(m, "ObjCon"));
    r.la(b).ia(len).ia(ind).da(val).da(obj).da(lb).da(ub).ba(vtype).ba(sense).da(rhs);
    r.ia(qr).ia(qc).da(qv);
    x.replies.push_back(r);
    // A failed copy consists of the first reply alone; the SOS, general-constraint and closing
    // replies follow a success.
    if (rc != 0) return;
    int ns = int_attr(m, "NumSOS"), members = 0;
    if (ns > 0) KSMgetsos(m, &members, nullptr, nullptr, nullptr, nullptr, 0, ns);
    std::vector<int> st(ns), sb(ns + 1), si(members);
    std::vector<double> sw(members);
    if (ns > 0)
        KSMgetsos(m, &members, st.data(), sb.data(), si.data(), sw.data(), 0, ns);
    // The entry after the last set's begin is the total number of members, so that each set ends
    // where the next begins.
    if (ns > 0) sb[ns] = members;
    Reply s(46);
    s.i(ns).ia(st).ia(sb).ia(si).da(sw);
    x.replies.push_back(s);
    const int ng = int_attr(m, "NumGenConstrs");
    Reply g(46);
    g.i(0);
    x.replies.push_back(g);
    Reply end(46);
    end.i(ng > 0 ? KSM_ERROR_NOT_SUPPORTED : 0);
    x.replies.push_back(end);
}

// ---- Model queries ----

// Routines 19 and 20: numnz, then begins, indices and values when wanted.
void xget_rows_or_columns(Exec &x, KSMmodel *m, const Args &a, uint32_t routine) {
    // The size is asked for first and the arrays are fetched by a second call when the client
    // wants them. Otherwise the reply has the same five arguments with the arrays empty.
    const int start = a.i(1), len = a.i(2), wanted = a.i(3);
    size_t nnz = 0;
    int status = routine == 20 ? KSMXgetvars(m, &nnz, nullptr, nullptr, nullptr, start, len)
                               : KSMXgetconstrs(m, &nnz, nullptr, nullptr, nullptr, start, len);
    std::vector<size_t> beg(len > 0 && wanted ? len : 0);
    std::vector<int> ind(wanted ? nnz : 0);
    std::vector<double> val(wanted ? nnz : 0);
    if (status == 0 && wanted && len > 0)
        status = routine == 20 ? KSMXgetvars(m, &nnz, beg.data(), ind.data(), val.data(), start, len)
                               : KSMXgetconstrs(m, &nnz, beg.data(), ind.data(), val.data(), start,
                                                len);
    // One call after both reads is enough, because the second read is skipped when the first has
    // failed.
    noted(x.job, m, status);
    Reply r(routine);
    const int64_t n = static_cast<int64_t>(nnz);
    r.i(status).raw(A_LONG, 1, &n, 8);
    r.la(std::vector<int64_t>(beg.begin(), beg.end())).ia(ind).da(val);
    x.replies.push_back(r);
}

void get_sos(Exec &x, KSMmodel *m, const Args &a) {
    // Follows the same pattern as the rows and columns: count the members, then fetch them when
    // wanted. The begins have one entry for each set, with no closing one.
    const int start = a.i(1), len = a.i(2), wanted = a.i(3);
    int members = 0;
    int status = KSMgetsos(m, &members, nullptr, nullptr, nullptr, nullptr, start, len);
    std::vector<int> types(wanted && len > 0 ? len : 0), beg(types.size()),
        ind(wanted ? members : 0);
    std::vector<double> w(ind.size());
    if (status == 0 && wanted && len > 0)
        status = KSMgetsos(m, &members, types.data(), beg.data(), ind.data(), w.data(), start, len);
    noted(x.job, m, status);
    Reply r(21);
    r.i(status).i(members).ia(types).ia(beg).ia(ind).da(w);
    x.replies.push_back(r);
}

void get_q(Exec &x, KSMmodel *m, const Args &a) {
    // The three term arrays are sized by the first call when wanted and stay empty otherwise; the
    // count n is sent either way.
    const int wanted = a.i(1);
    int n = 0;
    int status = KSMgetq(m, &n, nullptr, nullptr, nullptr);
    std::vector<int> rows(wanted ? n : 0), cols(rows.size());
    std::vector<double> vals(rows.size());
    if (status == 0 && wanted && n > 0) status = KSMgetq(m, &n, rows.data(), cols.data(), vals.data());
    noted(x.job, m, status);
    Reply r(22);
    r.i(status).i(n).ia(rows).ia(cols).da(vals);
    x.replies.push_back(r);
}

void get_qconstr(Exec &x, KSMmodel *m, const Args &a) {
    const int index = a.i(1), wanted = a.i(2);
    // Linear and quadratic terms are counted separately, and each count stands in the reply before
    // its own arrays.
    int nl = 0, nq = 0;
    int status = KSMgetqconstr(m, index, &nl, nullptr, nullptr, &nq, nullptr, nullptr, nullptr);
    std::vector<int> lind(wanted ? nl : 0), qrow(wanted ? nq : 0), qcol(qrow.size());
    std::vector<double> lval(lind.size()), qval(qrow.size());
    if (status == 0 && wanted)
        status = KSMgetqconstr(m, index, &nl, lind.data(), lval.data(), &nq, qrow.data(),
                               qcol.data(), qval.data());
    noted(x.job, m, status);
    Reply r(23);
    r.i(status).i(nl).ia(lind).da(lval).i(nq).ia(qrow).ia(qcol).da(qval);
    x.replies.push_back(r);
}

void get_pwl(Exec &x, KSMmodel *m, const Args &a) {
    const int var = a.i(1), wanted = a.i(2);
    int n = 0;
    int status = KSMgetpwlobj(m, var, &n, nullptr, nullptr);
    // The second call depends on px having a size, which covers both a client that wants just the
    // count and a variable without points.
    std::vector<double> px(wanted && n > 0 ? n : 0), py(px.size());
    if (status == 0 && !px.empty()) status = KSMgetpwlobj(m, var, &n, px.data(), py.data());
    noted(x.job, m, status);
    Reply r(56);
    r.i(status).i(n).da(px).da(py);
    x.replies.push_back(r);
}

// Routines 86 and 87: the expression tree of the nonlinear objective or
// of one nonlinear constraint.
void get_nl(Exec &x, KSMmodel *m, const Args &a, uint32_t routine) {
    // Routine 87 has the constraint's index before the flag, so its flag is argument 2; routine 86
    // has no index and its flag is argument 1.
    const int index = routine == 87 ? a.i(1) : 0, wanted = a.i(routine == 87 ? 2 : 1);
    int n = 0;
    int status = routine == 87 ? KSMgetnlconstr(m, index, &n, nullptr, nullptr, nullptr)
                               : KSMgetnlobj(m, &n, nullptr, nullptr, nullptr);
    // The tree is sent as three parallel arrays with an operation, a value and a parent for each
    // of its n nodes.
    std::vector<int> op(wanted && n > 0 ? n : 0), parent(op.size());
    std::vector<double> data(op.size());
    if (status == 0 && !op.empty())
        status = routine == 87
                     ? KSMgetnlconstr(m, index, &n, op.data(), data.data(), parent.data())
                     : KSMgetnlobj(m, &n, op.data(), data.data(), parent.data());
    noted(x.job, m, status);
    Reply r(routine);
    r.i(status).i(n).ia(op).da(data).ia(parent);
    x.replies.push_back(r);
}

// Routines 34, 60, 71 and 82: a child environment, given a handle.
void child_env(Exec &x, const Args &a, uint32_t routine) {
    Job *job = x.job;
    KSMenv *child = nullptr;
    const int index = a.i(1);
    // The first argument is a model's handle for routines 34 and 60, but an environment's handle
    // for 71 and 82.
    if (routine == 34) child = KSMgetconcurrentenv(model_of(job, a.i(0)), index);
    if (routine == 60) child = KSMgetmultiobjenv(model_of(job, a.i(0)), index);
    if (routine == 71 || routine == 82) child = KSMgettuneenv(env_of(job, a.i(0)), index);
    int handle = 0;
    // An environment that already has a handle keeps it, so asking twice for the same child gives
    // the same answer and sets up its logging once.
    for (auto &e : job->children)
        if (e.second == child) handle = e.first;
    if (child != nullptr && handle == 0) {
        // Numbering starts at 1000001, well above the job's handle 1. Using the map's size works
        // because the map grows by one here and the discarding routines below empty it as a whole.
        handle = CHILD_ENV + static_cast<int>(job->children.size()) + 1;
        job->children[handle] = child;
        KSMsetintparam(child, "LogToConsole", 0);
        KSMsetlogcallbackfuncenv(child, &run_log, job);
    }
    Reply r(routine);
    r.i(child != nullptr ? 0 : KSM_ERROR_INVALID_ARGUMENT).i(handle);
    x.replies.push_back(r);
}

// Routines 83 to 85: attribute values read from a data file on the
// client, by element name.
int file_data(Exec &x, KSMmodel *m, const Args &a, uint32_t routine) {
    const std::string attr = a.s(1);
    const int n = a.i(3);
    std::vector<std::string> names = a.texts(4, n);
    // A negative n is refused by this check, before n is used as a size below.
    need(names, n, "element names");
    int type = 0, kind = 0;
    int status = KSMgetattrinfo(m, attr.c_str(), &type, &kind, nullptr);
    std::vector<int> ivals;
    std::vector<double> dvals;
    std::vector<std::string> svals;
    // Ints and doubles arrive as one block of bytes, 4 or 8 for each name, and are copied into
    // typed vectors; texts arrive packed like the names. Two names with routine 84 need 16 bytes.
    if (routine == 83) {
        std::vector<char> b = a.bytes(5);
        need(b, 4 * static_cast<int64_t>(n), "int values");
        ivals.resize(n);
        if (n > 0) memcpy(ivals.data(), b.data(), 4 * static_cast<size_t>(n));
    } else if (routine == 84) {
        std::vector<char> b = a.bytes(5);
        need(b, 8 * static_cast<int64_t>(n), "double values");
        dvals.resize(n);
        if (n > 0) memcpy(dvals.data(), b.data(), 8 * static_cast<size_t>(n));
    } else {
        svals = a.texts(5, n);
        need(svals, n, "text values");
    }
    for (int j = 0; j < n && status == 0; j++) {
        int index = -1;
        // Kind 1 means an attribute of variables; the names of any other kind are looked up among
        // the linear constraints.
        status = kind == 1 ? KSMgetvarbyname(m, names[j].c_str(), &index)
                           : KSMgetconstrbyname(m, names[j].c_str(), &index);
        // A name that the model does not have is passed over and the remaining entries are still
        // applied.
        if (status == 0 && index < 0) continue;
        if (status == 0 && routine == 83)
            status = KSMsetintattrelement(m, attr.c_str(), index, ivals[j]);
        if (status == 0 && routine == 84)
            status = KSMsetdblattrelement(m, attr.c_str(), index, dvals[j]);
        if (status == 0 && routine == 85)
            status = KSMsetstrattrelement(m, attr.c_str(), index, svals[j].c_str());
    }
    return noted(x.job, m, status);
}

// Routine 38: the entries of a basis file read on the client, by name,
// applied as a local read applies them: every variable at a bound (free
// ones -3) and every constraint basic, then each entry.
int basis_entries(Exec &x, KSMmodel *m, const Args &a) {
    const int n = a.i(1);
    std::vector<int> codes = a.ints(2);
    // Both name lists have n texts. An entry without a second name carries an empty text there,
    // which the loop below uses to tell the two forms apart.
    std::vector<std::string> first = a.texts(3, n), second = a.texts(5, a.i(4));
    need(codes, n, "status codes");
    need(first, n, "first names");
    need(second, n, "second names");
    const int nv = int_attr(m, "NumVars"), nc = int_attr(m, "NumConstrs");
    std::vector<double> lb(nv), ub(nv);
    int status = KSMgetdblattrarray(m, "LB", 0, nv, lb.data());
    if (status == 0) status = KSMgetdblattrarray(m, "UB", 0, nv, ub.data());
    std::vector<int> vstat(nv), cstat(nc, 0);
    // A variable with bounds [-1e100, 1e100] starts as -3, and one with a finite bound on either
    // side as -1. The constraints start at 0, which is basic.
    for (int j = 0; j < nv; j++) vstat[j] = lb[j] <= -1e100 && ub[j] >= 1e100 ? -3 : -1;
    for (int k = 0; k < n && status == 0; k++) {
        int j = -1, i = -1;
        status = KSMgetvarbyname(m, first[k].c_str(), &j);
        // An unknown name ends the read with an error, in contrast to the data files of routines
        // 83 to 85, where it is passed over.
        if (status == 0 && j < 0) status = KSM_ERROR_FILE_READ;
        if (status == 0 && !second[k].empty()) {
            status = KSMgetconstrbyname(m, second[k].c_str(), &i);
            if (status == 0 && i < 0) status = KSM_ERROR_FILE_READ;
        }
        if (status != 0) break;
        // An entry with two names makes the variable basic and gives its code to the constraint,
        // as if they changed places; an entry with one name gives the code to the variable itself.
        if (i >= 0) {
            vstat[j] = 0;
            cstat[i] = codes[k];
        } else {
            vstat[j] = codes[k];
        }
    }
    // The model is not touched until every entry has been understood, so a bad name leaves its
    // former basis in place.
    if (status == 0) status = KSMsetintattrarray(m, "VBasis", 0, nv, vstat.data());
    if (status == 0) status = KSMsetintattrarray(m, "CBasis", 0, nc, cstat.data());
    if (status == 0) status = KSMupdatemodel(m);
    return noted(x.job, m, status);
}

// Routine 59: the status, then general constraint `index` of the model in
// the list form of its update command (132).
void get_genconstr(Exec &x, KSMmodel *m, int index) {
    const ModelData *d = m->data;
    // The index is checked here because the record is read directly from the model's data below,
    // not through a call that would check it.
    const bool known = d != nullptr && index >= 0 && index < d->num_gen_constrs;
    Reply status(59);
    status.i(noted(x.job, m, known ? 0 : KSM_ERROR_INDEX_OUT_OF_RANGE));
    x.replies.push_back(status);
    // An unknown index is answered with the status reply alone; a known one brings a second reply
    // with the constraint.
    if (!known) return;
    GenConstrWire wire{};
    RemoteArgs a{};
    if (genconstr_record_to_args(d->nl.gen_constrs[index], &wire, &a) != 0)
        throw ProtocolError("routine 59: the constraint does not fit a reply");
    Reply r(59);
    // The record's arguments are copied into the reply one by one with their codes, so the second
    // reply has as many arguments as the constraint needs.
    for (int k = 0; k < a.nargs; k++)
        r.raw(static_cast<uint32_t>(a.arg[k].type), static_cast<uint64_t>(a.arg[k].count),
              a.arg[k].data, remote_arg_size(a.arg[k].type, a.arg[k].count));
    x.replies.push_back(r);
}

// Takes one command, does its work on the job's models and appends the replies to x.replies in the
// order they are to be sent. Outcomes of the library go into a status word, while a bad handle or
// argument leaves as a ProtocolError. The result says whether the routine was known, not whether
// it succeeded.
bool model_routine(Exec &x, const Command &c) {
    Job *job = x.job;
    if (distributed_routine(x, c)) return true;
    Args a{c.args, c.routine};
    int status = 0;
    switch (c.routine) {
        case 3: {
            Reply r(3);
            load_model(x, a, &r);
            x.replies.push_back(r);
            return true;
        }
        case 8: {
            KSMmodel *m = model_of(job, a.i(0));
            // The update ends here: the first failure of its routines is taken over and both
            // fields are cleared, so the next update starts clean. After such a failure
            // KSMupdatemodel is not called, and the status kept from then is the answer.
            status = job->update_status;
            job->update_status = 0;
            job->update_model = 0;
            if (status == 0) status = noted(job, m, KSMupdatemodel(m));
            forced_status(x, 8, &status);
            x.replies.push_back(summary(x, m, status));
            return true;
        }
        case 5: {
            // Unlike the other routines this one accepts a handle it does not know and sends the
            // same empty reply. The entry is erased along with the model so that no pointer to
            // freed memory stays in the map.
            auto it = job->models.find(a.i(0));
            if (it != job->models.end()) {
                KSMfreemodel(it->second);
                job->models.erase(it);
            }
            x.replies.push_back(Reply(5));
            return true;
        }
        case 26: {
            KSMmodel *m = model_of(job, a.i(0));
            status = noted(job, m, KSMconverttofixed(m));
            Reply r(26);
            r.i(status);
            x.replies.push_back(r);
            return true;
        }
        case 13: {
            KSMmodel *m = model_of(job, a.i(0));
            Reply r(13);
            // The value goes into a helper reply first, since the status that precedes it on the
            // wire is known after the read and may still be forced.
            Reply v(13);
            add_scalar(v, m, a.i(1), a.s(2), &status);
            noted(job, m, status);
            forced_status(x, 13, &status);
            r.i(status);
            r.args.push_back(v.args[0]);
            x.replies.push_back(r);
            return true;
        }
        case 14: {
            KSMmodel *m = model_of(job, a.i(0));
            std::vector<int> list = a.ints(5);
            // The fault of a short reply takes one element off the array while the status stays
            // that of the read.
            const int drop = job->faults->copy().short_attribute ? 1 : 0;
            Reply v(14);
            add_array(v, m, a.i(1), a.s(2), a.i(3), a.i(4), list, drop, &status);
            noted(job, m, status);
            forced_status(x, 14, &status);
            Reply r(14);
            r.i(status);
            r.args.push_back(v.args[0]);
            x.replies.push_back(r);
            return true;
        }
        case 58: {
            // The core counts of the model's environment, with no status word.
            KSMmodel *m = model_of(job, a.i(0));
            Reply r(58);
            r.i(m->env->machine.logical_cores).i(m->env->machine.physical_cores);
            x.replies.push_back(r);
            return true;
        }
        case 74: {
            // The counts a client asks the model's runs to assume; no reply.
            KSMmodel *m = model_of(job, a.i(0));
            m->env->machine.logical_cores = a.i(1);
            m->env->machine.physical_cores = a.i(2);
            return true;
        }
        case 32: {
            KSMmodel *m = model_of(job, a.i(0));
            Reply r(32);
            r.i(KSMisattravailable(m, a.s(1).c_str()));
            x.replies.push_back(r);
            return true;
        }
        case 73: {
            KSMmodel *m = model_of(job, a.i(0));
            std::vector<int> list = a.ints(2);
            // The announced number of attributes must be there; fetch_list then answers for each
            // entry of the list.
            need(list, a.i(1), "attribute list");
            fetch_list(x, m, list);
            return true;
        }
        case 10: {
            KSMmodel *m = model_of(job, a.i(0));
            // The status here covers the writing alone. The path is left in the job for the
            // stream, and a forced status does not take it away.
            status = write_file(x, m, a.s(1));
            forced_status(x, 10, &status);
            Reply r(10);
            r.i(status);
            x.replies.push_back(r);
            return true;
        }
        case 24:
        case 25:
        case 70: {
            KSMmodel *m = model_of(job, a.i(0));
            int index = -1;
            const std::string name = a.s(1);
            status = c.routine == 24   ? KSMgetvarbyname(m, name.c_str(), &index)
                     : c.routine == 25 ? KSMgetconstrbyname(m, name.c_str(), &index)
                                       : KSMgetqconstrbyname(m, name.c_str(), &index);
            noted(job, m, status);
            Reply r(c.routine);
            r.i(status).i(index);
            x.replies.push_back(r);
            return true;
        }
        case 18: {
            KSMmodel *m = model_of(job, a.i(0));
            double v = 0;
            status = noted(job, m, KSMgetcoeff(m, a.i(1), a.i(2), &v));
            Reply r(18);
            r.i(status).d(v);
            x.replies.push_back(r);
            return true;
        }
        case 6: {
            KSMmodel *m = model_of(job, a.i(0));
            Reply r(6);
            derived_model(x, m, a.i(2), &r);
            x.replies.push_back(r);
            return true;
        }
        case 46: {
            // Which model: 0 the model itself, 1 its presolved model, 2 the
            // working model of the search it keeps (loopback_worker_distributed.cpp).
            KSMmodel *m = model_of(job, a.i(0));
            // A command without the second argument copies the model itself.
            KSMmodel *which = a.size() > 1 ? search_stage_model(m, a.i(1)) : m;
            if (which == nullptr) {
                // The reply of a failed copy: its status and empty data.
                Reply r(46);
                r.i(KSM_ERROR_DATA_NOT_AVAILABLE).i(0).i(0).i(1).d(0.0);
                r.la({}).ia({}).ia({}).da({}).da({}).da({}).da({}).ba({}).ba({}).da({});
                r.ia({}).ia({}).da({});
                x.replies.push_back(r);
                return true;
            }
            copy_model(x, which);
            return true;
        }
        case 4: {
            KSMmodel *m = model_of(job, a.i(0));
            status = noted(job, m, KSMreset(m, a.i(1)));
            Reply r(4);
            r.i(status);
            x.replies.push_back(r);
            return true;
        }
        case 81: {
            KSMmodel *m = model_of(job, a.i(0));
            KSMmodel *made = nullptr;
            status = noted(job, m, KSMpresolvemodel(m, &made));
            // Two replies are sent: the status alone, then the handle and the eleven counts. The
            // second follows a failure too, with a handle of 0.
            Reply fin(81);
            fin.i(status);
            x.replies.push_back(fin);
            int handle = 0;
            if (status == 0 && made != nullptr) {
                handle = adopt_model(job, made);
            }
            Reply r(81);
            r.i(handle).i(1);
            if (made != nullptr) add_counts_11(r, made, false);
            else
                for (int k = 0; k < 11; k++) r.i(0);
            x.replies.push_back(r);
            return true;
        }
        case 12: {
            KSMmodel *m = model_of(job, a.i(0));
            // An empty array of penalties goes as a null pointer, so that kind of relaxation is
            // left out of the call's input.
            std::vector<double> lbp = a.dbls(4), ubp = a.dbls(5), rhsp = a.dbls(6);
            double feasobj = 0;
            status = noted(job, m, KSMfeasrelax(m, a.i(2), a.i(3), lbp.empty() ? nullptr : lbp.data(),
                                             ubp.empty() ? nullptr : ubp.data(),
                                             rhsp.empty() ? nullptr : rhsp.data(), &feasobj));
            // The relaxation changes this model in place, and the counts in the second reply are
            // those of the last update, so the changes have to be applied first.
            if (status == 0) status = noted(job, m, KSMupdatemodel(m));
            Reply fin(12);
            fin.i(status);
            x.replies.push_back(fin);
            Reply r(12);
            r.d(feasobj);
            add_counts_11(r, m, false);
            x.replies.push_back(r);
            return true;
        }
        case 19:
        case 20: xget_rows_or_columns(x, model_of(job, a.i(0)), a, c.routine); return true;
        case 21: get_sos(x, model_of(job, a.i(0)), a); return true;
        case 22: get_q(x, model_of(job, a.i(0)), a); return true;
        case 23: get_qconstr(x, model_of(job, a.i(0)), a); return true;
        case 56: get_pwl(x, model_of(job, a.i(0)), a); return true;
        case 86:
        case 87: get_nl(x, model_of(job, a.i(0)), a, c.routine); return true;
        case 88: {
            int index = -1;
            status = noted(job, KSMgetnlconstrbyname(model_of(job, a.i(0)), a.s(1).c_str(), &index));
            Reply r(88);
            r.i(status).i(index);
            x.replies.push_back(r);
            return true;
        }
        case 69: {
            char *text = nullptr;
            status = noted(job, KSMgetjsonsolution(model_of(job, a.i(0)), &text));
            Reply r(69);
            // The text is copied into the reply before the library's buffer is released on the
            // next line.
            r.i(status).s(status == 0 && text != nullptr ? text : "");
            KSMfree(text);
            x.replies.push_back(r);
            return true;
        }
        case 34:
        case 60:
        case 71:
        case 82: child_env(x, a, c.routine); return true;
        case 35:
        case 61:
        case 72:
            if (c.routine == 35) KSMdiscardconcurrentenvs(model_of(job, a.i(0)));
            if (c.routine == 61) KSMdiscardmultiobjenvs(model_of(job, a.i(0)));
            if (c.routine == 72) KSMdiscardtuneenvs(env_of(job, a.i(0)));
            // All child handles of the job are dropped, whichever routine gave them, so env_of
            // refuses them from now on and child_env numbers from 1000001 again.
            job->children.clear();
            x.replies.push_back(Reply(c.routine));
            return true;
        case 59: get_genconstr(x, model_of(job, a.i(0)), a.i(1)); return true;
        case 38: {
            Reply r(38);
            r.i(basis_entries(x, model_of(job, a.i(0)), a));
            x.replies.push_back(r);
            return true;
        }
        case 83:
        case 84:
        case 85: {
            Reply r(c.routine);
            r.i(file_data(x, model_of(job, a.i(0)), a, c.routine));
            x.replies.push_back(r);
            return true;
        }
        // No reply has been added at this point, so the caller is free to try the routine
        // elsewhere.
        default: return false;
    }
}

}  // namespace detail
}  // namespace loopback
