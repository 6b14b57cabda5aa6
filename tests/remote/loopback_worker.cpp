// The loopback worker of the remote-client tests (loopback_worker.h).
//
// Layout: the frame reader of command bodies and the writer of replies;
// the job record (environment, models, outbox of messages, the run on its
// thread); the routines of the protocol, grouped as the session, loading
// and summaries, updates, attributes, optimize with its messages, files and
// derived models; and the HTTP endpoints.
//
// Commands arrive little-endian (the client's own order); replies, messages
// and file streams go big-endian.  A command sent with "sync=true" is
// answered in the body of its PUT; the replies of other commands wait in
// the job's outbox for the client's fetch ("all=true"), which takes every
// message waiting.
#include "loopback_worker.h"

#include <httplib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"

namespace loopback {

namespace {

using Bytes = std::vector<unsigned char>;

// Argument codes of the protocol.
enum : uint32_t {
    A_CHAR = 0,
    A_INT = 1,
    A_DOUBLE = 2,
    A_STRING = 3,
    A_LONG = 4,
    A_SIZE = 5,
    A_BYTES = 6,
    A_INTS = 7,
    A_DOUBLES = 8,
    A_RAW8 = 9,
    A_LONGS = 10,
    A_SIZES = 11,
    A_HANDLE = 12,
    A_HANDLES = 13,
};

bool scalar_code(uint32_t code) {
    return code == A_CHAR || code == A_INT || code == A_DOUBLE || code == A_LONG ||
           code == A_SIZE || code == A_HANDLE;
}

size_t element_bytes(uint32_t code) {
    if (code == A_CHAR || code == A_STRING || code == A_BYTES) return 1;
    if (code == A_INT || code == A_INTS) return 4;
    return 8;
}

// A command as read from its body.
struct Arg {
    uint32_t code = 0;
    uint64_t count = 0;
    Bytes data;
};

struct Command {
    uint32_t routine = 0;
    std::vector<Arg> args;
};

// A fault of a command: the reader's refusal of its frames, or arguments
// that do not fit the routine.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

uint64_t le64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads a little-endian command body: the header frame, then one frame per
// argument, nothing after the last.  Refuses what the client must never
// send: codes 5 and 11 (rewritten to 4 and 10 before framing), codes above
// 13, a scalar with more than one element, a payload whose size does not
// follow from code and count, a compressed payload of 16 bytes or less or
// one that does not inflate to that size.
Command read_command(const std::string &text) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    if (n < 20) throw ProtocolError("body of " + std::to_string(n) + " bytes");
    if (le64(b) != 12) throw ProtocolError("header length " + std::to_string(le64(b)));
    Command cmd;
    cmd.routine = le32(b + 8);
    const uint64_t nargs = le64(b + 12);
    if (nargs > 30) throw ProtocolError("header count " + std::to_string(nargs));
    size_t pos = 20;
    for (uint64_t i = 0; i < nargs; i++) {
        const std::string where = "argument " + std::to_string(i) + ": ";
        if (n - pos < 20) throw ProtocolError(where + "head past the body");
        const uint64_t length = le64(b + pos);
        uint32_t code = le32(b + pos + 8);
        const uint64_t count = le64(b + pos + 12);
        if (length < 12 || length - 12 > n - pos - 20)
            throw ProtocolError(where + "length " + std::to_string(length));
        const bool compressed = code >= 100;
        if (compressed) code -= 100;
        if (code > 13 || code == A_SIZE || code == A_SIZES)
            throw ProtocolError(where + "code " + std::to_string(code));
        if (scalar_code(code) && count > 1)
            throw ProtocolError(where + "scalar of count " + std::to_string(count));
        const uint64_t want = scalar_code(code) ? element_bytes(code) : element_bytes(code) * count;
        if (count > (uint64_t(1) << 40)) throw ProtocolError(where + "count too large");
        Arg a;
        a.code = code;
        a.count = count;
        const unsigned char *payload = b + pos + 20;
        const size_t got = length - 12;
        if (compressed) {
            if (want <= 16) throw ProtocolError(where + "compressed payload of " +
                                                std::to_string(want) + " bytes");
            a.data.resize(want + 1);
            uLongf out_len = static_cast<uLongf>(a.data.size());
            if (uncompress(a.data.data(), &out_len, payload, static_cast<uLong>(got)) != Z_OK ||
                out_len != want)
                throw ProtocolError(where + "payload does not inflate to " +
                                    std::to_string(want) + " bytes");
            a.data.resize(want);
        } else {
            // A scalar always carries its element; an empty array carries
            // nothing.
            if (got != (count == 0 && !scalar_code(code) ? 0 : want))
                throw ProtocolError(where + "payload of " + std::to_string(got) +
                                    " bytes for code " + std::to_string(code) + " count " +
                                    std::to_string(count));
            a.data.assign(payload, payload + got);
        }
        cmd.args.push_back(std::move(a));
        pos += 20 + got;
    }
    if (pos != n) throw ProtocolError(std::to_string(n - pos) + " bytes after the last argument");
    return cmd;
}

// Typed access to the arguments of a command; a missing argument or one of
// another code is a protocol error.
struct Args {
    const std::vector<Arg> &a;
    uint32_t routine;

    const Arg &at(size_t i, std::initializer_list<uint32_t> codes) const {
        if (i >= a.size())
            throw ProtocolError("routine " + std::to_string(routine) + ": no argument " +
                                std::to_string(i));
        for (uint32_t c : codes)
            if (a[i].code == c) return a[i];
        throw ProtocolError("routine " + std::to_string(routine) + ": argument " +
                            std::to_string(i) + " has code " + std::to_string(a[i].code));
    }
    size_t size() const { return a.size(); }
    int i(size_t k) const {
        const Arg &x = at(k, {A_INT});
        int v = 0;
        if (x.count == 1) memcpy(&v, x.data.data(), 4);
        return v;
    }
    double d(size_t k) const {
        const Arg &x = at(k, {A_DOUBLE});
        double v = 0;
        if (x.count == 1) memcpy(&v, x.data.data(), 8);
        return v;
    }
    int64_t l(size_t k) const {
        const Arg &x = at(k, {A_LONG});
        int64_t v = 0;
        if (x.count == 1) memcpy(&v, x.data.data(), 8);
        return v;
    }
    std::string s(size_t k) const {
        const Arg &x = at(k, {A_STRING});
        if (x.count == 0) return std::string();
        if (x.data.back() != '\0')
            throw ProtocolError("routine " + std::to_string(routine) + ": text " +
                                std::to_string(k) + " without its closing NUL");
        return std::string(reinterpret_cast<const char *>(x.data.data()));
    }
    // Whether argument k is a null text (count 0).
    bool null_text(size_t k) const { return at(k, {A_STRING}).count == 0; }
    template <typename T>
    std::vector<T> arr(size_t k, uint32_t code) const {
        const Arg &x = at(k, {code});
        std::vector<T> out(x.count);
        if (x.count > 0) memcpy(out.data(), x.data.data(), x.count * sizeof(T));
        return out;
    }
    std::vector<int> ints(size_t k) const { return arr<int>(k, A_INTS); }
    std::vector<double> dbls(size_t k) const { return arr<double>(k, A_DOUBLES); }
    std::vector<int64_t> longs(size_t k) const { return arr<int64_t>(k, A_LONGS); }
    std::vector<char> bytes(size_t k) const { return arr<char>(k, A_BYTES); }
    // A pack_strings block split into n texts (an empty text stays empty).
    std::vector<std::string> texts(size_t k, int n) const {
        std::vector<char> block = bytes(k);
        std::vector<std::string> out;
        if (block.empty()) return out;
        size_t p = 0;
        for (int j = 0; j < n; j++) {
            size_t e = p;
            while (e < block.size() && block[e] != '\0') e++;
            if (e >= block.size())
                throw ProtocolError("routine " + std::to_string(routine) + ": packed texts " +
                                    std::to_string(k) + " hold fewer than " + std::to_string(n));
            out.emplace_back(block.data() + p, e - p);
            p = e + 1;
        }
        return out;
    }
};

// Elements of an array the count says must be there: a shorter array is a
// protocol error.
template <typename T>
void need(const std::vector<T> &v, int64_t n, const char *what) {
    if (n < 0 || static_cast<int64_t>(v.size()) < n)
        throw ProtocolError(std::string(what) + ": " + std::to_string(v.size()) +
                            " elements for " + std::to_string(n));
}

// A reply or message under construction: arguments in the machine's
// order, swapped to big-endian when it is encoded.
struct Reply {
    uint32_t routine = 0;
    std::vector<Arg> args;

    explicit Reply(uint32_t r = 0) : routine(r) {}
    Reply &raw(uint32_t code, uint64_t count, const void *p, size_t bytes) {
        Arg a;
        a.code = code;
        a.count = count;
        const unsigned char *c = static_cast<const unsigned char *>(p);
        if (bytes > 0) a.data.assign(c, c + bytes);
        args.push_back(std::move(a));
        return *this;
    }
    Reply &i(int v) { return raw(A_INT, 1, &v, 4); }
    Reply &d(double v) { return raw(A_DOUBLE, 1, &v, 8); }
    Reply &c(char v) { return raw(A_CHAR, 1, &v, 1); }
    Reply &s(const std::string &t) { return raw(A_STRING, t.size() + 1, t.c_str(), t.size() + 1); }
    Reply &ia(const std::vector<int> &v) { return raw(A_INTS, v.size(), v.data(), 4 * v.size()); }
    Reply &da(const std::vector<double> &v) {
        return raw(A_DOUBLES, v.size(), v.data(), 8 * v.size());
    }
    Reply &la(const std::vector<int64_t> &v) {
        return raw(A_LONGS, v.size(), v.data(), 8 * v.size());
    }
    Reply &ba(const std::vector<char> &v) { return raw(A_BYTES, v.size(), v.data(), v.size()); }
};

void put_be(std::string *out, uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; k--) out->push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}

// One frame, big-endian head, elements swapped by their code (codes 9, 12
// and 13 travel as they are).
void put_frame(std::string *out, uint32_t code, uint64_t count, const Bytes &data) {
    put_be(out, 12 + data.size(), 8);
    put_be(out, code, 4);
    put_be(out, count, 8);
    const size_t e = element_bytes(code);
    const bool swap = e > 1 && code != A_RAW8 && code != A_HANDLE && code != A_HANDLES;
    for (size_t k = 0; k < data.size(); k += e)
        for (size_t j = 0; j < e && k + j < data.size(); j++)
            out->push_back(static_cast<char>(data[k + (swap ? e - 1 - j : j)]));
}

std::string encode(const Reply &r) {
    std::string out;
    put_be(&out, 12, 8);
    put_be(&out, r.routine, 4);
    put_be(&out, r.args.size(), 8);
    for (const Arg &a : r.args) put_frame(&out, a.code, a.count, a.data);
    return out;
}

// The routine-67 reply that gathers the replies of a batch's calls.
std::string encode_batch(const std::vector<Reply> &replies) {
    std::vector<int> routines, nargs, types;
    std::vector<int64_t> counts, longs;
    std::vector<char> bytes;
    std::vector<int> ints;
    std::vector<double> dbls;
    for (const Reply &r : replies) {
        routines.push_back(static_cast<int>(r.routine));
        nargs.push_back(static_cast<int>(r.args.size()));
        for (const Arg &a : r.args) {
            types.push_back(static_cast<int>(a.code));
            counts.push_back(static_cast<int64_t>(a.count));
            const size_t n = a.data.size();
            if (a.code == A_CHAR || a.code == A_STRING || a.code == A_BYTES) {
                bytes.insert(bytes.end(), a.data.begin(), a.data.end());
            } else if (a.code == A_INT || a.code == A_INTS) {
                for (size_t k = 0; k + 4 <= n; k += 4) {
                    int v;
                    memcpy(&v, &a.data[k], 4);
                    ints.push_back(v);
                }
            } else if (a.code == A_DOUBLE || a.code == A_DOUBLES) {
                for (size_t k = 0; k + 8 <= n; k += 8) {
                    double v;
                    memcpy(&v, &a.data[k], 8);
                    dbls.push_back(v);
                }
            } else {
                for (size_t k = 0; k + 8 <= n; k += 8) {
                    int64_t v;
                    memcpy(&v, &a.data[k], 8);
                    longs.push_back(v);
                }
            }
        }
    }
    Reply b(67);
    b.i(0).ia(routines).ia(nargs).ia(types).la(counts).ba(bytes).ia(ints).da(dbls).la(longs);
    b.la(std::vector<int64_t>());
    return encode(b);
}

// The attribute value kinds of KSMgetattrinfo.
enum { T_CHAR = 0, T_INT = 1, T_DOUBLE = 2, T_STRING = 3 };

int int_attr(KSMmodel *m, const char *name) {
    int v = 0;
    if (KSMgetintattr(m, name, &v) != 0) return 0;
    return v;
}

double dbl_attr(KSMmodel *m, const char *name) {
    double v = 0;
    if (KSMgetdblattr(m, name, &v) != 0) return 0;
    return v;
}

// Number of elements of an attribute of kind `kind` (KSMgetattrinfo).
int kind_count(KSMmodel *m, int kind) {
    switch (kind) {
        case 0: return 1;
        case 1: return int_attr(m, "NumVars");
        case 2: return int_attr(m, "NumConstrs");
        case 3: return int_attr(m, "NumSOS");
        case 4: return int_attr(m, "NumQConstrs");
        case 5: return int_attr(m, "NumGenConstrs");
        case 6: return int_attr(m, "NumNLConstrs");
        default: return 0;
    }
}

std::string temp_folder() {
    char pattern[] = "/tmp/ksm_worker_XXXXXX";
    const char *made = mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
}

}  // namespace

// ---- The job record ----

struct Job {
    std::string id;
    Worker::State *owner = nullptr;
    KSMenv *env = nullptr;
    std::atomic<bool> open{false};  // session opened (66), not yet ended (2)
    std::map<int, KSMmodel *> models;
    int next_model = 1;
    // The first failure of the update in progress (routines 7 to 8).
    int update_status = 0;
    std::string error_text;  // what routine 15 answers after a failure

    // Messages waiting for the client's fetch, and the file of the last
    // routine 10 waiting for its stream.
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::string> outbox;
    std::string stream_path;
    int stream_status = 0;

    // One command at a time on the environment: taken by a command, given
    // back at its end, or by the run's thread at the end of the run.
    bool exec_busy = false;

    // The run in progress on its thread, and the requests the client sends
    // meanwhile (guarded by m).
    std::thread run;
    KSMmodel *run_model = nullptr;
    int run_mask = 0;
    std::atomic<int> in_run{0};
    bool proceed = false;
    int stop_objective = -1;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<double> solution;  // from routine 80
    std::deque<Command> lazy;  // routine 64, one per new-solution message
    bool stopping = false;

    void post(const std::string &message) {
        std::lock_guard<std::mutex> g(m);
        outbox.push_back(message);
        cv.notify_all();
    }
    void acquire() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return !exec_busy; });
        exec_busy = true;
    }
    void release() {
        std::lock_guard<std::mutex> g(m);
        exec_busy = false;
        cv.notify_all();
    }
};

struct Worker::State {
    httplib::Server server;
    std::thread listener;
    int port = 0;
    WorkerLimits limits;
    std::string folder;

    mutable std::mutex m;  // guards the fields below
    WorkerFaults faults;
    std::vector<std::string> log;
    std::vector<int> routines;
    std::vector<std::string> frame_errors;
    std::map<std::string, std::unique_ptr<Job>> jobs;
    int jobs_started = 0;

    WorkerFaults fault_copy() const {
        std::lock_guard<std::mutex> g(m);
        return faults;
    }
    Job *job(const std::string &id) {
        std::lock_guard<std::mutex> g(m);
        auto it = jobs.find(id);
        return it == jobs.end() ? nullptr : it->second.get();
    }
};

namespace {

// Where a command is carried out: answered in the PUT (sync), or with its
// replies left in the outbox.
struct Exec {
    Job *job;
    bool sync;
    std::vector<Reply> replies;  // in order
    bool keep_busy = false;      // the run's thread gives the environment back
};

// A status the test asked a routine to answer, with its text for routine 15.
bool forced_status(Exec &x, uint32_t routine, int *status) {
    WorkerFaults f = x.job->owner->fault_copy();
    if (f.status_routine <= 0 || static_cast<uint32_t>(f.status_routine) != routine) return false;
    *status = f.status_code;
    x.job->error_text = f.status_text;
    return true;
}

// Keeps the text of a failure for routine 15.
int noted(Job *job, int rc) {
    if (rc != 0) {
        const char *msg = KSMgeterrormsg(job->env);
        job->error_text = msg != nullptr ? msg : "";
    }
    return rc;
}

void run_log(const char *message, void *logdata);

// Environment handles: 1 for the job's environment, MODEL_ENV + k for the
// environment of model k (a model has an environment of its own, a copy
// of the job's made when it was created).
constexpr int MODEL_ENV = 1000;

// The environment of an environment handle.
KSMenv *env_of(Job *job, int handle) {
    if (handle == 1) return job->env;
    auto it = job->models.find(handle - MODEL_ENV);
    if (handle <= MODEL_ENV || it == job->models.end())
        throw ProtocolError("no environment of handle " + std::to_string(handle));
    return KSMgetenv(it->second);
}

// Gives a model of the job its handle; its environment's log lines become
// messages during a run, like the job's.
int adopt_model(Job *job, KSMmodel *m) {
    const int handle = job->next_model++;
    job->models[handle] = m;
    KSMsetlogcallbackfuncenv(KSMgetenv(m), &run_log, job);
    return handle;
}

KSMmodel *model_of(Job *job, int handle) {
    auto it = job->models.find(handle);
    if (it == job->models.end())
        throw ProtocolError("no model of handle " + std::to_string(handle));
    return it->second;
}

// ---- Summaries ----

// The 22 values of the model summary after the status word.
void add_counts_summary(Reply &r, KSMmodel *m, bool negative) {
    const int nobj = int_attr(m, "NumObj");
    r.i(int_attr(m, "NumConstrs"));
    r.i(negative ? -1 : int_attr(m, "NumVars"));
    r.i(int_attr(m, "ModelSense"));
    r.i(int_attr(m, "NumSOS"));
    r.i(int_attr(m, "NumQConstrs"));
    r.i(0);  // bilinear constraints
    r.i(int_attr(m, "NumGenConstrs"));
    r.i(0);  // nonlinear function constraints
    r.i(nobj);
    r.i(nobj);
    r.i(int_attr(m, "IsMultiObj"));
    r.i(int_attr(m, "NumScenarios"));
    r.i(nobj);
    r.i(0);
    r.i(int_attr(m, "NumIntVars"));
    r.i(int_attr(m, "NumBinVars"));
    r.i(int_attr(m, "NumQNZs"));
    r.i(0);
    r.d(dbl_attr(m, "ObjCon"));
    r.d(0.0);
    r.i(0);
    r.i(int_attr(m, "NumNLConstrs"));
}

// The 11 counts of a derived model (routines 6, 81, 12).
void add_counts_11(Reply &r, KSMmodel *m, bool negative) {
    r.i(int_attr(m, "NumConstrs"));
    r.i(negative ? -1 : int_attr(m, "NumVars"));
    r.i(int_attr(m, "NumSOS"));
    r.i(int_attr(m, "NumQConstrs"));
    r.i(0);
    r.i(int_attr(m, "NumGenConstrs"));
    r.i(0);
    r.i(int_attr(m, "NumObj"));
    r.i(int_attr(m, "NumScenarios"));
    r.i(0);
    r.i(int_attr(m, "NumNLConstrs"));
}

Reply summary(Exec &x, KSMmodel *m, int status) {
    WorkerFaults f = x.job->owner->fault_copy();
    Reply r(8);
    r.i(status);
    add_counts_summary(r, m, f.negative_summary);
    return r;
}

// ---- Model load and updates ----

int load_model(Exec &x, const Args &a, Reply *out) {
    Job *job = x.job;
    const std::string name = a.s(1);
    const int nv = a.i(2), nc = a.i(3);
    if (nv < 0 || nc < 0) throw ProtocolError("load of negative size");
    std::vector<double> obj = a.dbls(6), rhs = a.dbls(8), vval = a.dbls(12), lb = a.dbls(13),
                        ub = a.dbls(14), qval = a.dbls(19);
    std::vector<char> sense = a.bytes(7), vtype = a.bytes(15);
    std::vector<int64_t> vbeg = a.longs(9);
    std::vector<int> vlen = a.ints(10), vind = a.ints(11), qrow = a.ints(17), qcol = a.ints(18);
    const int nq = a.i(16);
    std::vector<std::string> vn = a.texts(20, nv), cn = a.texts(21, nc);
    if (!vbeg.empty()) need(vbeg, nv, "vbeg");
    if (!vlen.empty()) need(vlen, nv, "vlen");
    std::vector<size_t> beg(vbeg.begin(), vbeg.end());
    std::vector<char *> vnames, cnames;
    for (std::string &s : vn) vnames.push_back(s.data());
    for (std::string &s : cn) cnames.push_back(s.data());
    KSMmodel *m = nullptr;
    int status = KSMXloadmodel(job->env, &m, a.null_text(1) ? nullptr : name.c_str(), nv, nc,
                               a.i(4), a.d(5), obj.empty() ? nullptr : obj.data(),
                               sense.empty() ? nullptr : sense.data(),
                               rhs.empty() ? nullptr : rhs.data(), beg.empty() ? nullptr : beg.data(),
                               vlen.empty() ? nullptr : vlen.data(),
                               vind.empty() ? nullptr : vind.data(),
                               vval.empty() ? nullptr : vval.data(), lb.empty() ? nullptr : lb.data(),
                               ub.empty() ? nullptr : ub.data(),
                               vtype.empty() ? nullptr : vtype.data(),
                               vnames.empty() ? nullptr : vnames.data(),
                               cnames.empty() ? nullptr : cnames.data());
    if (status == 0 && nq > 0) {
        need(qrow, nq, "qrow");
        need(qcol, nq, "qcol");
        need(qval, nq, "qval");
        status = KSMaddqpterms(m, nq, qrow.data(), qcol.data(), qval.data());
        if (status == 0) status = KSMupdatemodel(m);
    }
    int handle = 0;
    noted(job, status);
    if (status == 0) {
        handle = adopt_model(job, m);
    } else if (m != nullptr) {
        KSMfreemodel(m);
    }
    forced_status(x, 3, &status);
    out->i(status).i(handle).i(handle > 0 ? MODEL_ENV + handle : 1);
    return 0;
}

// Marked doubles, chars or ints: k, k indices, k values set as a list.
void set_marked(KSMmodel *m, const Args &a, const char *attr, int kind, int *rc) {
    const int k = a.i(0);
    if (k <= 0 || *rc != 0) return;
    std::vector<int> ind = a.ints(1);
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
    const int n = int_attr(m, count_attr);
    std::vector<std::string> all = a.texts(2, n);
    need(all, n, attr);
    std::vector<std::string> names;
    for (int j = 0; j < k; j++) {
        if (ind[j] < 0 || ind[j] >= n) throw ProtocolError(std::string(attr) + " index out of range");
        names.push_back(all[ind[j]]);
    }
    std::vector<char *> p;
    for (std::string &s : names) p.push_back(s.data());
    *rc = KSMsetstrattrlist(m, attr, k, ind.data(), p.data());
}

void delete_marked(KSMmodel *m, const Args &a, uint32_t routine, int *rc) {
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
    if (nnz > 0) need(beg, n, "variable begins");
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
    if (nnz > 0) need(beg, n, "row begins");
    std::vector<size_t> b(beg.begin(), beg.end());
    std::vector<char *> p;
    for (std::string &s : names) p.push_back(s.data());
    if (ranges > 0 && static_cast<int>(upper.size()) >= n) {
        // Range rows: rhs holds their lower ends and the range values
        // their upper ends; the other rows are turned into the same form.
        std::vector<double> lo(n), hi(n);
        need(sense, n, "row senses");
        for (int j = 0; j < n; j++) {
            const char s = sense[j];
            lo[j] = s == '<' ? -1e100 : rhs[j];
            hi[j] = s == '>' ? 1e100 : (s == '=' ? upper[j] : rhs[j]);
        }
        *rc = KSMXaddrangeconstrs(m, n, static_cast<size_t>(nnz), b.empty() ? nullptr : b.data(),
                                  ind.empty() ? nullptr : ind.data(),
                                  val.empty() ? nullptr : val.data(), lo.data(), hi.data(),
                                  p.empty() ? nullptr : p.data());
        return;
    }
    *rc = KSMXaddconstrs(m, n, static_cast<size_t>(nnz), b.empty() ? nullptr : b.data(),
                         ind.empty() ? nullptr : ind.data(), val.empty() ? nullptr : val.data(),
                         sense.empty() ? nullptr : sense.data(), rhs.data(),
                         p.empty() ? nullptr : p.data());
}

void add_qconstrs(KSMmodel *m, const Args &a, int *rc) {
    const int q = a.i(0);
    std::vector<int> lbeg = a.ints(3), qbeg = a.ints(4), lind = a.ints(7), qrow = a.ints(9),
                     qcol = a.ints(10);
    std::vector<char> sense = a.bytes(5);
    std::vector<double> rhs = a.dbls(6), lval = a.dbls(8), qval = a.dbls(11);
    std::vector<std::string> names = a.texts(12, q);
    if (q <= 0) return;
    need(lbeg, q + 1, "linear begins");
    need(qbeg, q + 1, "quadratic begins");
    need(sense, q, "senses");
    need(rhs, q, "right-hand sides");
    need(lind, lbeg[q], "linear indices");
    need(lval, lbeg[q], "linear values");
    need(qrow, qbeg[q], "rows");
    need(qcol, qbeg[q], "columns");
    need(qval, qbeg[q], "values");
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
    need(beg, s, "SOS begins");
    need(ind, nnz, "SOS members");
    need(w, nnz, "SOS weights");
    *rc = KSMaddsos(m, s, nnz, types.data(), beg.data(), ind.data(), w.data());
}

void change_bounds(KSMmodel *m, const Args &a, int *rc) {
    const int nlb = a.i(0), nub = a.i(1);
    std::vector<int> li = a.ints(2), ui = a.ints(3);
    std::vector<double> lv = a.dbls(4), uv = a.dbls(5);
    need(li, nlb, "lower-bound indices");
    need(lv, nlb, "lower bounds");
    need(ui, nub, "upper-bound indices");
    need(uv, nub, "upper bounds");
    if (nlb > 0 && *rc == 0) *rc = KSMsetdblattrlist(m, "LB", nlb, li.data(), lv.data());
    if (nub > 0 && *rc == 0) *rc = KSMsetdblattrlist(m, "UB", nub, ui.data(), uv.data());
}

void set_pwl(KSMmodel *m, const Args &a, int *rc) {
    std::vector<int> start = a.ints(1), count = a.ints(2);
    std::vector<double> x = a.dbls(3), y = a.dbls(4);
    for (size_t j = 0; j < count.size() && j < start.size() && *rc == 0; j++) {
        if (count[j] <= 0) continue;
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
    if (num.size() != var.size() || var.size() != val.size())
        throw ProtocolError("start entries of unequal counts");
    int count = 0;
    KSMgetintattr(m, "NumStart", &count);
    if (count < t && *rc == 0) *rc = KSMsetintattr(m, "NumStart", t);
    for (size_t k = 0; k < var.size() && *rc == 0; k++) {
        *rc = KSMsetintparam(KSMgetenv(m), "StartNumber", num[k]);
        if (*rc == 0) *rc = KSMsetdblattrelement(m, "Start", var[k], val[k]);
    }
    (void)env;
}

// The stored basis or start (129 and 130): variables' values first, then
// the constraints'.
void set_basis(KSMmodel *m, const Args &a, uint32_t routine, int *rc) {
    if (a.i(0) == 0 || *rc != 0) return;
    const int nv = int_attr(m, "NumVars"), nc = int_attr(m, "NumConstrs");
    if (routine == 129) {
        std::vector<int> v = a.ints(1);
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

// One update routine (100 to 158) on the model whose handle is argument 0;
// the first failure of an update is kept for its summary.
void update_routine(Exec &x, const Command &c) {
    Job *job = x.job;
    KSMmodel *m = model_of(job, Args{c.args, c.routine}.i(0));
    std::vector<Arg> rest(c.args.begin() + 1, c.args.end());
    Args a{rest, c.routine};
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
        default:
            // The multi-objective and scenario data, bilinear, general,
            // function and nonlinear constraints are not carried out here.
            rc = KSM_ERROR_NOT_SUPPORTED;
            job->error_text = "Update routine " + std::to_string(c.routine) +
                              " is not served by the loopback worker";
            if (job->update_status == 0) job->update_status = rc;
            return;
    }
    if (rc != 0 && job->update_status == 0) job->update_status = noted(job, rc);
}

// ---- Attributes ----

// Reply 1 of an attribute read: the value of a scalar attribute.
void add_scalar(Reply &r, KSMmodel *m, int type, const std::string &name, int *status) {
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
        r.s(*status == 0 && v != nullptr ? v : "");
    }
}

// Reply 1 of an array read: count elements from start, or those of the
// list; `drop` elements fewer for the fault of a short reply.
void add_array(Reply &r, KSMmodel *m, int type, const std::string &name, int start, int count,
               const std::vector<int> &list, int drop, int *status) {
    const bool by_list = !list.empty();
    const int n = count < 0 ? 0 : count;
    const char *a = name.c_str();
    if (type == T_CHAR) {
        std::vector<char> v(n);
        if (n > 0)
            *status = by_list ? KSMgetcharattrlist(m, a, n, list.data(), v.data())
                              : KSMgetcharattrarray(m, a, start, n, v.data());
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
    for (int idx : indices) {
        const char *name = nullptr;
        int type = 0, kind = 0, status = KSMgetattrname(m, idx, &name);
        if (status == 0) status = KSMgetattrinfo(m, name, &type, &kind, nullptr);
        Reply r(73);
        if (status != 0) {
            r.i(status).ia({});
        } else if (kind == 0) {
            Reply v(73);
            add_scalar(v, m, type, name, &status);
            r.i(status);
            r.args.push_back(v.args[0]);
        } else {
            Reply v(73);
            add_array(v, m, type, name, 0, kind_count(m, kind), {}, 0, &status);
            r.i(status);
            r.args.push_back(v.args[0]);
        }
        x.replies.push_back(r);
    }
}

// ---- Optimize and its messages ----

struct Values {
    void *cb;
    int where;
    Reply *r;
    void d(int what) {
        double v = 0;
        KSMcbget(cb, where, what, &v);
        r->d(v);
    }
    void i(int what) {
        int v = 0;
        KSMcbget(cb, where, what, &v);
        r->i(v);
    }
    void head() {
        d(CB_WORK);
        d(CB_MEM_USED);
        d(CB_MEM_PEAK);
    }
};

// The message of a where point, as the client's loop reads it.
bool progress_message(Job *job, KSMmodel *m, void *cb, int where, Reply *r) {
    Values v{cb, where, r};
    const int nv = int_attr(m, "NumVars");
    switch (where) {
        case CB_WHERE_POLLING: r->routine = 1006; return true;
        case CB_WHERE_PRESOLVE:
            r->routine = 1011;
            v.head();
            for (int w = 1000; w <= 1004; w++) v.i(w);
            return true;
        case CB_WHERE_SIMPLEX:
            r->routine = 1003;
            v.head();
            for (int w = 2000; w <= 2003; w++) v.d(w);
            v.i(2004);
            return true;
        case CB_WHERE_MIP:
            r->routine = 1002;
            v.d(3000);
            v.d(3001);
            v.d(3507);
            v.d(3500);
            v.d(CB_MEM_USED);
            v.d(CB_MEM_PEAK);
            v.d(3002);
            v.i(3003);
            v.i(3004);
            v.d(3005);
            v.d(3502);
            v.d(3006);
            v.d(3501);
            v.i(3503);
            v.d(3504);
            v.i(3505);
            v.i(3506);
            v.i(3008);
            v.i(3007);
            return true;
        case CB_WHERE_MIPSOL: {
            r->routine = 1005;
            v.d(4002);
            v.d(4003);
            v.d(4004);
            v.d(4502);
            v.d(4501);
            v.d(CB_MEM_USED);
            v.d(CB_MEM_PEAK);
            v.d(4005);
            v.i(4006);
            v.i(4008);
            v.i(4007);
            v.i(4500);
            std::vector<double> x(nv > 0 ? nv : 0);
            if (nv > 0) KSMcbget(cb, where, CB_MIPSOL_SOL, x.data());
            if (job->owner->fault_copy().short_solution && !x.empty()) x.pop_back();
            r->da(x);
            return true;
        }
        case CB_WHERE_BARRIER:
            r->routine = 1004;
            v.head();
            v.i(7001);
            for (int w = 7002; w <= 7006; w++) v.d(w);
            return true;
        case CB_WHERE_MULTIOBJ: {
            r->routine = 1007;
            v.head();
            v.i(8001);
            v.i(8002);
            for (int w = 8004; w <= 8006; w++) v.d(w);
            v.i(8007);
            for (int w = 8008; w <= 8012; w++) v.d(w);
            std::vector<double> x(nv > 0 ? nv : 0);
            if (nv > 0) KSMcbget(cb, where, 8003, x.data());
            r->da(x);
            return true;
        }
        case CB_WHERE_IIS: {
            r->routine = 1008;
            v.head();
            std::vector<int> c(6);
            for (int w = 0; w < 6; w++) KSMcbget(cb, where, 9001 + w, &c[w]);
            r->ia(c);
            return true;
        }
        case CB_WHERE_PDHG:
            r->routine = 1009;
            v.head();
            for (int w = 10001; w <= 10006; w++) v.d(w);
            return true;
        case CB_WHERE_NLBAR:
            r->routine = 1010;
            v.head();
            v.i(11001);
            for (int w = 11002; w <= 11005; w++) v.d(w);
            return true;
        default: return false;
    }
}

// The requests the client sent during the run, carried out at a callback
// point that allows them.
void apply_requests(Job *job, KSMmodel *m, void *cb, int where) {
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<double> solution;
    bool proceed = false;
    int stop = -1;
    {
        std::lock_guard<std::mutex> g(job->m);
        if (where != CB_WHERE_POLLING && where != CB_WHERE_MESSAGE && where != CB_WHERE_IIS)
            params.swap(job->params);
        if (where == CB_WHERE_MIP || where == CB_WHERE_MIPSOL || where == CB_WHERE_MIPNODE)
            solution.swap(job->solution);
        proceed = job->proceed;
        job->proceed = false;
        if (where == CB_WHERE_MULTIOBJ) {
            stop = job->stop_objective;
            job->stop_objective = -1;
        }
    }
    for (auto &p : params) KSMcbsetparam(cb, p.first.c_str(), p.second.c_str());
    if (!solution.empty()) {
        double obj = 0;
        KSMcbsolution(cb, solution.data(), &obj);
    }
    if (proceed) KSMcbproceed(cb);
    if (stop >= 0) KSMcbstoponemultiobj(m, cb, stop);
}

// At a new solution with LazyConstraints set: waits for the client's
// routine 64 (sent after its callback) and adds its constraints.
void take_lazy(Job *job, void *cb) {
    Command c;
    {
        std::unique_lock<std::mutex> g(job->m);
        job->cv.wait_for(g, std::chrono::seconds(20),
                         [&] { return !job->lazy.empty() || job->stopping; });
        if (job->lazy.empty()) return;
        c = std::move(job->lazy.front());
        job->lazy.pop_front();
    }
    Args a{c.args, 64};
    const int n = a.i(1);
    std::vector<int64_t> beg = a.longs(3);
    std::vector<int> ind = a.ints(4);
    std::vector<double> val = a.dbls(5), rhs = a.dbls(7);
    std::vector<char> sense = a.bytes(6);
    if (n <= 0 || static_cast<int>(beg.size()) < n + 1 || static_cast<int>(sense.size()) < n ||
        static_cast<int>(rhs.size()) < n || static_cast<int64_t>(ind.size()) < beg[n] ||
        static_cast<int64_t>(val.size()) < beg[n])
        return;
    for (int j = 0; j < n; j++)
        KSMcblazy(cb, static_cast<int>(beg[j + 1] - beg[j]), ind.data() + beg[j],
                  val.data() + beg[j], sense[j], rhs[j]);
}

int run_callback(KSMmodel *m, void *cb, int where, void *usrdata) {
    Job *job = static_cast<Job *>(usrdata);
    apply_requests(job, m, cb, where);
    if ((job->run_mask & (1 << where)) == 0) return 0;
    Reply r;
    if (!progress_message(job, m, cb, where, &r)) return 0;
    job->post(encode(r));
    if (where == CB_WHERE_MIPSOL) {
        int lazy = 0;
        KSMgetintparam(KSMgetenv(m), "LazyConstraints", &lazy);
        if (lazy != 0) take_lazy(job, cb);
        apply_requests(job, m, cb, where);
    }
    return 0;
}

// The environment's log lines during a run become messages 1001.
void run_log(const char *message, void *logdata) {
    Job *job = static_cast<Job *>(logdata);
    if (job->in_run.load(std::memory_order_acquire) == 0 || message == nullptr) return;
    Reply r(1001);
    r.d(0).d(0).d(0).s(message);
    job->post(encode(r));
}

// The body of a run's thread: the long command, its final message, then
// the environment is given back.
void run_thread(Job *job, KSMmodel *m, uint32_t routine) {
    int rc = 0;
    KSMsetcallbackfuncadv(m, &run_callback, job, job->run_mask | (1 << CB_WHERE_MIP) |
                                                     (1 << CB_WHERE_MIPSOL) |
                                                     (1 << CB_WHERE_MIPNODE) |
                                                     (1 << CB_WHERE_MULTIOBJ));
    rc = routine == 9 ? KSMoptimize(m) : KSMcomputeIIS(m);
    job->in_run.store(0, std::memory_order_release);
    KSMsetcallbackfunc(m, nullptr, nullptr);
    noted(job, rc);
    if (job->owner->fault_copy().unknown_message) {
        Reply u(1099);
        u.i(0);
        job->post(encode(u));
    }
    Reply fin(routine);
    fin.i(rc);
    {
        std::lock_guard<std::mutex> g(job->m);
        job->run_model = nullptr;
        job->outbox.push_back(encode(fin));
        job->exec_busy = false;
        job->cv.notify_all();
    }
}

void start_run(Exec &x, KSMmodel *m, uint32_t routine, int mask) {
    Job *job = x.job;
    if (job->run.joinable()) job->run.join();
    {
        std::lock_guard<std::mutex> g(job->m);
        job->run_model = m;
        job->run_mask = mask;
        job->proceed = false;
        job->stop_objective = -1;
        job->params.clear();
        job->solution.clear();
        job->lazy.clear();
        job->stopping = false;
    }
    job->in_run.store(1, std::memory_order_release);
    job->run = std::thread(run_thread, job, m, routine);
    x.keep_busy = true;
}

// ---- Files ----

// Routine 10: the model's file written to a folder of the worker (without
// a compression suffix: the client compresses by the name it gives), kept
// for the stream that the client fetches next.
int write_file(Exec &x, KSMmodel *m, const std::string &name) {
    std::string base = name.substr(name.find_last_of('/') + 1);
    for (const char *z : {".gz", ".bz2", ".zip", ".7z", ".xz"}) {
        const size_t n = std::strlen(z);
        if (base.size() > n && base.compare(base.size() - n, n, z) == 0)
            base.resize(base.size() - n);
    }
    const std::string path = x.job->owner->folder + "/" + x.job->id + "_" + base;
    int rc = noted(x.job, KSMwrite(m, path.c_str()));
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
    noted(x.job, rc);
    int handle = 0;
    if (rc == 0 && made != nullptr) {
        handle = adopt_model(x.job, made);
    }
    r->i(rc).i(handle).i(handle > 0 ? MODEL_ENV + handle : 1);
    if (made != nullptr && rc == 0) {
        add_counts_11(*r, made, x.job->owner->fault_copy().negative_summary);
    } else {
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
    int rc = KSMXgetvars(m, &nnz, nullptr, nullptr, nullptr, 0, nv);
    std::vector<size_t> beg(nv + 1, 0);
    std::vector<int> ind(nnz), len(nv);
    std::vector<double> val(nnz), obj(nv), lb(nv), ub(nv), rhs(nc);
    std::vector<char> vtype(nv), sense(nc);
    if (rc == 0 && nv > 0)
        rc = KSMXgetvars(m, &nnz, beg.data(), ind.data(), val.data(), 0, nv);
    beg[nv] = nnz;
    std::vector<int64_t> b(nv);
    for (int j = 0; j < nv; j++) {
        b[j] = static_cast<int64_t>(beg[j]);
        len[j] = static_cast<int>(beg[j + 1] - beg[j]);
    }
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
    noted(x.job, rc);
    Reply r(46);
    r.i(rc).i(nc).i(nv).i(int_attr(m, "ModelSense")).d(dbl_attr(m, "ObjCon"));
    r.la(b).ia(len).ia(ind).da(val).da(obj).da(lb).da(ub).ba(vtype).ba(sense).da(rhs);
    r.ia(qr).ia(qc).da(qv);
    x.replies.push_back(r);
    if (rc != 0) return;
    int ns = int_attr(m, "NumSOS"), members = 0;
    if (ns > 0) KSMgetsos(m, &members, nullptr, nullptr, nullptr, nullptr, 0, ns);
    std::vector<int> st(ns), sb(ns + 1), si(members);
    std::vector<double> sw(members);
    if (ns > 0)
        KSMgetsos(m, &members, st.data(), sb.data(), si.data(), sw.data(), 0, ns);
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

// ---- Dispatch ----

// Parameters of the client's connection and log that a client forwards
// with the others: they mean nothing to the worker's environment (and its
// log file is the client's), so the worker takes them without applying
// them, as a compute server does.
bool session_param(const std::string &name) {
    static const char *const prefixes[] = {"cs",       "cloud",    "computeserver", "serverpassword",
                                           "servertimeout", "username", "tokenserver", "logfile",
                                           "jobid",    "wls"};
    std::string low;
    for (char ch : name) low.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    for (const char *p : prefixes)
        if (low.rfind(p, 0) == 0) return true;
    return false;
}

// The routines that a client sends during a run: they reach the run's
// thread without waiting for the environment.
bool run_request(uint32_t routine) {
    return routine == 30 || routine == 31 || routine == 62 || routine == 64 || routine == 76 ||
           routine == 77 || routine == 80;
}

void run_request_exec(Job *job, const Command &c) {
    Args a{c.args, c.routine};
    std::lock_guard<std::mutex> g(job->m);
    switch (c.routine) {
        case 30:
            if (job->run_model != nullptr) KSMterminate(job->run_model);
            job->stopping = job->run_model != nullptr;
            job->cv.notify_all();
            break;
        case 31:
            if (!session_param(a.s(1))) job->params.emplace_back(a.s(1), a.s(2));
            break;
        case 62: job->stop_objective = a.i(1); break;
        case 64:
            job->lazy.push_back(c);
            job->cv.notify_all();
            break;
        case 77: job->proceed = true; break;
        case 80: job->solution = a.dbls(0); break;
        default: break;
    }
}

void execute(Exec &x, const Command &c);


// Routine 67: the calls of a batch, carried out in order.  A batch sent
// with a wait answers one status word (the first failure); one sent
// without gathers the replies of its calls in one routine-67 reply.
void execute_batch(Exec &x, const Command &c) {
    Args a{c.args, 67};
    const int needs_reply = a.i(0);
    std::vector<int> routines = a.ints(1), nargs = a.ints(2), types = a.ints(3);
    std::vector<int64_t> counts = a.longs(4);
    std::vector<char> bytes = a.bytes(5);
    std::vector<int> ints = a.ints(6);
    std::vector<double> dbls = a.dbls(7);
    std::vector<int64_t> longs = a.longs(8), sizes = a.at(9, {A_LONGS}).count > 0
                                                        ? a.longs(9)
                                                        : std::vector<int64_t>();
    if (routines.size() != nargs.size()) throw ProtocolError("batch lists of unequal length");
    size_t k = 0, pb = 0, pi = 0, pd = 0, pl = 0, ps = 0;
    Exec inner{x.job, false, {}, false};
    int status = 0;
    for (size_t call = 0; call < routines.size(); call++) {
        Command one;
        one.routine = static_cast<uint32_t>(routines[call]);
        for (int j = 0; j < nargs[call]; j++, k++) {
            if (k >= types.size() || k >= counts.size()) throw ProtocolError("batch argument list");
            Arg arg;
            int code = types[k];
            const int64_t n = counts[k];
            if (n < 0) throw ProtocolError("batch count below 0");
            auto take = [&](auto &buf, size_t &pos, size_t width) {
                if (pos + n > buf.size()) throw ProtocolError("batch buffer too short");
                arg.data.resize(n * width);
                if (n > 0) memcpy(arg.data.data(), buf.data() + pos, n * width);
                pos += n;
            };
            if (code == A_CHAR || code == A_STRING || code == A_BYTES) take(bytes, pb, 1);
            else if (code == A_INT || code == A_INTS) take(ints, pi, 4);
            else if (code == A_DOUBLE || code == A_DOUBLES) take(dbls, pd, 8);
            else if (code == A_LONG || code == A_LONGS) take(longs, pl, 8);
            else if (code == A_SIZE || code == A_SIZES) {
                take(sizes, ps, 8);
                code = code == A_SIZE ? A_LONG : A_LONGS;
            } else {
                throw ProtocolError("batch argument of code " + std::to_string(code));
            }
            arg.code = static_cast<uint32_t>(code);
            arg.count = static_cast<uint64_t>(n);
            one.args.push_back(std::move(arg));
        }
        {
            std::lock_guard<std::mutex> g(x.job->owner->m);
            x.job->owner->routines.push_back(static_cast<int>(one.routine));
        }
        size_t before = inner.replies.size();
        execute(inner, one);
        // A call answered by a status word (16, 65) counts toward the
        // batch's status and is not gathered.
        if (one.routine == 16 || one.routine == 65) {
            if (inner.replies.size() > before) {
                int s = 0;
                memcpy(&s, inner.replies.back().args[0].data.data(), 4);
                if (status == 0) status = s;
                inner.replies.pop_back();
            }
        }
    }
    if (needs_reply) {
        if (status == 0 && x.job->update_status != 0) status = x.job->update_status;
        Reply r(67);
        r.i(status);
        x.replies.push_back(r);
    } else if (!inner.replies.empty()) {
        x.job->post(encode_batch(inner.replies));
    }
}

void execute(Exec &x, const Command &c) {
    Job *job = x.job;
    Args a{c.args, c.routine};
    int status = 0;
    switch (c.routine) {
        case 66: {
            job->open = true;
            const WorkerLimits &l = job->owner->limits;
            if (!forced_status(x, 66, &status)) status = 0;
            Reply r(66);
            r.i(status).i(1).i(l.threads).d(l.time_limit).d(l.mem_limit).d(l.soft_mem_limit);
            x.replies.push_back(r);
            return;
        }
        case 65: {
            if (!forced_status(x, 65, &status)) status = 0;
            Reply r(65);
            r.i(status);
            x.replies.push_back(r);
            return;
        }
        case 16: {
            const std::string name = a.s(1);
            KSMenv *env = env_of(job, a.i(0));
            if (!session_param(name))
                status = noted(job, KSMsetparam(env, name.c_str(), a.s(2).c_str()));
            forced_status(x, 16, &status);
            Reply r(16);
            r.i(status);
            x.replies.push_back(r);
            return;
        }
        case 17: {
            status = noted(job, KSMresetparams(env_of(job, a.i(0))));
            Reply r(17);
            r.i(status);
            x.replies.push_back(r);
            return;
        }
        case 15: {
            Reply r(15);
            r.s(job->error_text);
            x.replies.push_back(r);
            return;
        }
        case 2: {
            for (auto &e : job->models) KSMfreemodel(e.second);
            job->models.clear();
            job->open = false;
            x.replies.push_back(Reply(2));
            return;
        }
        case 30:
            // The empty command after routine 2; a terminate outside a run.
            return;
        case 31:
            // A parameter change that arrives as the run ends.
            if (!session_param(a.s(1)))
                noted(job, KSMsetparam(env_of(job, a.i(0)), a.s(1).c_str(), a.s(2).c_str()));
            return;
        case 62:
        case 64:
        case 76:
        case 77:
        case 80:
            // Requests for a run that has ended.
            return;
        case 3: {
            Reply r(3);
            load_model(x, a, &r);
            x.replies.push_back(r);
            return;
        }
        case 7: job->update_status = 0; return;
        case 8: {
            KSMmodel *m = model_of(job, a.i(0));
            status = job->update_status;
            job->update_status = 0;
            if (status == 0) status = noted(job, KSMupdatemodel(m));
            forced_status(x, 8, &status);
            x.replies.push_back(summary(x, m, status));
            return;
        }
        case 5: {
            auto it = job->models.find(a.i(0));
            if (it != job->models.end()) {
                KSMfreemodel(it->second);
                job->models.erase(it);
            }
            x.replies.push_back(Reply(5));
            return;
        }
        case 26: {
            KSMmodel *m = model_of(job, a.i(0));
            status = noted(job, KSMconverttofixed(m));
            Reply r(26);
            r.i(status);
            x.replies.push_back(r);
            return;
        }
        case 9:
        case 11: {
            KSMmodel *m = model_of(job, a.i(0));
            int mask = a.i(1);
            if (forced_status(x, c.routine, &status)) {
                Reply r(c.routine);
                r.i(status);
                x.replies.push_back(r);
                return;
            }
            start_run(x, m, c.routine, mask);
            return;
        }
        case 13: {
            KSMmodel *m = model_of(job, a.i(0));
            Reply r(13);
            Reply v(13);
            add_scalar(v, m, a.i(1), a.s(2), &status);
            noted(job, status);
            forced_status(x, 13, &status);
            r.i(status);
            r.args.push_back(v.args[0]);
            x.replies.push_back(r);
            return;
        }
        case 14: {
            KSMmodel *m = model_of(job, a.i(0));
            std::vector<int> list = a.ints(5);
            const int drop = job->owner->fault_copy().short_attribute ? 1 : 0;
            Reply v(14);
            add_array(v, m, a.i(1), a.s(2), a.i(3), a.i(4), list, drop, &status);
            noted(job, status);
            forced_status(x, 14, &status);
            Reply r(14);
            r.i(status);
            r.args.push_back(v.args[0]);
            x.replies.push_back(r);
            return;
        }
        case 32: {
            KSMmodel *m = model_of(job, a.i(0));
            Reply r(32);
            r.i(KSMisattravailable(m, a.s(1).c_str()));
            x.replies.push_back(r);
            return;
        }
        case 73: {
            KSMmodel *m = model_of(job, a.i(0));
            std::vector<int> list = a.ints(2);
            need(list, a.i(1), "attribute list");
            fetch_list(x, m, list);
            return;
        }
        case 10: {
            KSMmodel *m = model_of(job, a.i(0));
            status = write_file(x, m, a.s(1));
            forced_status(x, 10, &status);
            Reply r(10);
            r.i(status);
            x.replies.push_back(r);
            return;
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
            noted(job, status);
            Reply r(c.routine);
            r.i(status).i(index);
            x.replies.push_back(r);
            return;
        }
        case 18: {
            KSMmodel *m = model_of(job, a.i(0));
            double v = 0;
            status = noted(job, KSMgetcoeff(m, a.i(1), a.i(2), &v));
            Reply r(18);
            r.i(status).d(v);
            x.replies.push_back(r);
            return;
        }
        case 6: {
            KSMmodel *m = model_of(job, a.i(0));
            Reply r(6);
            derived_model(x, m, a.i(2), &r);
            x.replies.push_back(r);
            return;
        }
        case 46: copy_model(x, model_of(job, a.i(0))); return;
        case 4: {
            KSMmodel *m = model_of(job, a.i(0));
            status = noted(job, KSMreset(m, a.i(1)));
            Reply r(4);
            r.i(status);
            x.replies.push_back(r);
            return;
        }
        case 81: {
            KSMmodel *m = model_of(job, a.i(0));
            KSMmodel *made = nullptr;
            status = noted(job, KSMpresolvemodel(m, &made));
            Reply fin(81);
            fin.i(status);
            x.replies.push_back(fin);
            int handle = 0;
            if (status == 0 && made != nullptr) {
                handle = adopt_model(job, made);
            }
            Reply r(81);
            r.i(handle).i(handle > 0 ? MODEL_ENV + handle : 1);
            if (made != nullptr) add_counts_11(r, made, false);
            else
                for (int k = 0; k < 11; k++) r.i(0);
            x.replies.push_back(r);
            return;
        }
        case 12: {
            KSMmodel *m = model_of(job, a.i(0));
            std::vector<double> lbp = a.dbls(4), ubp = a.dbls(5), rhsp = a.dbls(6);
            double feasobj = 0;
            status = noted(job, KSMfeasrelax(m, a.i(2), a.i(3), lbp.empty() ? nullptr : lbp.data(),
                                             ubp.empty() ? nullptr : ubp.data(),
                                             rhsp.empty() ? nullptr : rhsp.data(), &feasobj));
            if (status == 0) status = noted(job, KSMupdatemodel(m));
            Reply fin(12);
            fin.i(status);
            x.replies.push_back(fin);
            Reply r(12);
            r.d(feasobj);
            add_counts_11(r, m, false);
            x.replies.push_back(r);
            return;
        }
        case 78: {
            Reply r(78);
            r.i(0);
            x.replies.push_back(r);
            return;
        }
        case 67: execute_batch(x, c); return;
        default:
            if (c.routine >= 100 && c.routine <= 158) {
                update_routine(x, c);
                return;
            }
            throw ProtocolError("routine " + std::to_string(c.routine) +
                                " is not served by the loopback worker");
    }
}

// ---- HTTP ----

std::string json_text(const std::string &s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out.push_back('\\');
        if (static_cast<unsigned char>(ch) < 0x20) {
            out += ' ';
            continue;
        }
        out.push_back(ch);
    }
    return out + "\"";
}

void json_reply(httplib::Response &res, int status, const std::string &body) {
    res.status = status;
    res.set_content(body, "application/json");
}

Job *new_job(Worker::State *s) {
    auto job = std::make_unique<Job>();
    job->owner = s;
    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0) {
        if (env != nullptr) KSMfreeenv(env);
        return nullptr;
    }
    KSMsetintparam(env, "LogToConsole", 0);
    KSMsetlogcallbackfuncenv(env, &run_log, job.get());
    if (KSMstartenv(env) != 0) {
        KSMfreeenv(env);
        return nullptr;
    }
    job->env = env;
    std::lock_guard<std::mutex> g(s->m);
    s->jobs_started++;
    job->id = "w" + std::to_string(s->jobs_started);
    Job *raw = job.get();
    s->jobs[job->id] = std::move(job);
    return raw;
}

void worker_request(Worker::State *s, const httplib::Request &req, httplib::Response &res) {
    Job *job = s->job(req.matches[1]);
    if (job == nullptr) return json_reply(res, 404, "{\"message\": \"no such job\"}");
    if (req.method == "GET" && req.get_param_value("stream") == "true") {
        std::string path;
        int status = 0;
        {
            std::lock_guard<std::mutex> g(job->m);
            path.swap(job->stream_path);
            status = job->stream_status;
        }
        res.status = 200;
        res.set_content(path.empty() ? stream_body("/dev/null") : stream_body(path),
                        "application/octet-stream");
        if (!path.empty()) std::remove(path.c_str());
        Reply fin(10);
        fin.i(status);
        job->post(encode(fin));
        return;
    }
    if (req.method == "GET") {
        std::string body;
        {
            std::unique_lock<std::mutex> g(job->m);
            if (job->outbox.empty() && job->in_run.load(std::memory_order_acquire) != 0)
                job->cv.wait_for(g, std::chrono::milliseconds(50),
                                 [&] { return !job->outbox.empty(); });
            for (const std::string &msg : job->outbox) body += msg;
            job->outbox.clear();
        }
        if (body.empty()) {
            res.status = 204;
            return;
        }
        res.status = 200;
        res.set_content(body, "application/octet-stream");
        return;
    }
    Command cmd;
    try {
        cmd = read_command(req.body);
    } catch (const ProtocolError &e) {
        std::lock_guard<std::mutex> g(s->m);
        s->frame_errors.push_back(req.target + ": " + e.what());
        return json_reply(res, 400, "{\"message\": " + json_text(std::string("bad frames: ") +
                                                               e.what()) + "}");
    }
    {
        std::lock_guard<std::mutex> g(s->m);
        s->routines.push_back(static_cast<int>(cmd.routine));
    }
    const bool sync = req.get_param_value("sync") == "true";
    if (run_request(cmd.routine) && job->in_run.load(std::memory_order_acquire) != 0) {
        try {
            run_request_exec(job, cmd);
        } catch (const ProtocolError &e) {
            return json_reply(res, 400, "{\"message\": " + json_text(e.what()) + "}");
        }
        res.status = 200;
        return;
    }
    Exec x{job, sync, {}, false};
    job->acquire();
    try {
        execute(x, cmd);
    } catch (const ProtocolError &e) {
        if (!x.keep_busy) job->release();
        {
            std::lock_guard<std::mutex> g(s->m);
            s->frame_errors.push_back(req.target + ": " + e.what());
        }
        return json_reply(res, 400, "{\"message\": " + json_text(e.what()) + "}");
    }
    if (!x.keep_busy) job->release();
    // A sync command's first reply answers the PUT; the replies after it
    // (the parts of a model copy) wait for the fetch.
    size_t first = 0;
    if (sync) {
        res.set_content(x.replies.empty() ? std::string() : encode(x.replies[0]),
                        "application/octet-stream");
        first = 1;
    }
    for (size_t k = first; k < x.replies.size(); k++) job->post(encode(x.replies[k]));
    res.status = 200;
}

void free_job(Job *job) {
    {
        std::lock_guard<std::mutex> g(job->m);
        if (job->run_model != nullptr) KSMterminate(job->run_model);
        job->stopping = true;
        job->cv.notify_all();
    }
    if (job->run.joinable()) job->run.join();
    for (auto &e : job->models) KSMfreemodel(e.second);
    job->models.clear();
    if (job->env != nullptr) KSMfreeenv(job->env);
    job->env = nullptr;
}

}  // namespace

Worker::Worker() : s_(std::make_unique<State>()) {}

Worker::~Worker() { stop(); }

bool Worker::start(const WorkerLimits &limits) {
    State *s = s_.get();
    s->limits = limits;
    s->folder = temp_folder();
    s->server.set_logger([s](const httplib::Request &req, const httplib::Response &) {
        (void)req;
        (void)s;
    });
    s->server.set_pre_routing_handler([s](const httplib::Request &req, httplib::Response &) {
        std::lock_guard<std::mutex> g(s->m);
        s->log.push_back(req.method + " " + httplib::detail::decode_url(req.target, false));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s->server.Post("/api/v1/cluster/jobs", [s](const httplib::Request &, httplib::Response &res) {
        Job *job = new_job(s);
        if (job == nullptr) return json_reply(res, 503, "{\"message\": \"no environment\"}");
        json_reply(res, 200, "{\"jobId\": \"" + job->id + "\", \"address\": \"127.0.0.1:" +
                                 std::to_string(s->port) + "\"}");
    });
    const char *worker = R"(/api/v1/jobs/([^/]+)/worker)";
    auto handler = [s](const httplib::Request &req, httplib::Response &res) {
        worker_request(s, req, res);
    };
    s->server.Put(worker, handler);
    s->server.Get(worker, handler);
    auto ok = [](const httplib::Request &, httplib::Response &res) { json_reply(res, 200, "{}"); };
    for (const char *p : {R"(/api/v1/jobs/([^/]+)/keepalive)", R"(/api/v1/jobs/([^/]+)/queue)",
                          R"(/api/v1/cluster/jobs/([^/]+)/processing)", "/api/v1/ping"}) {
        s->server.Put(p, ok);
        s->server.Post(p, ok);
        s->server.Get(p, ok);
        s->server.Delete(p, ok);
    }
    s->port = s->server.bind_to_any_port("127.0.0.1");
    if (s->port <= 0) return false;
    s->listener = std::thread([s] { s->server.listen_after_bind(); });
    while (!s->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void Worker::stop() {
    State *s = s_.get();
    if (s->listener.joinable()) {
        s->server.stop();
        s->listener.join();
    }
    std::map<std::string, std::unique_ptr<Job>> jobs;
    {
        std::lock_guard<std::mutex> g(s->m);
        jobs.swap(s->jobs);
    }
    for (auto &e : jobs) free_job(e.second.get());
    if (!s->folder.empty() && s->folder != "/tmp") {
        std::system(("rm -rf '" + s->folder + "'").c_str());
        s->folder.clear();
    }
}

int Worker::port() const { return s_->port; }

std::string Worker::host() const { return "127.0.0.1:" + std::to_string(s_->port); }

void Worker::faults(const WorkerFaults &f) {
    std::lock_guard<std::mutex> g(s_->m);
    s_->faults = f;
}

std::vector<std::string> Worker::requests() const {
    std::lock_guard<std::mutex> g(s_->m);
    return s_->log;
}

std::vector<std::string> Worker::matching(const std::string &text) const {
    std::vector<std::string> out;
    for (const std::string &line : requests())
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

std::vector<int> Worker::routines() const {
    std::lock_guard<std::mutex> g(s_->m);
    return s_->routines;
}

std::vector<std::string> Worker::frame_errors() const {
    std::lock_guard<std::mutex> g(s_->m);
    return s_->frame_errors;
}

int Worker::jobs_started() const {
    std::lock_guard<std::mutex> g(s_->m);
    return s_->jobs_started;
}

int Worker::jobs_open() const {
    std::lock_guard<std::mutex> g(s_->m);
    int n = 0;
    for (auto &e : s_->jobs) n += e.second->open ? 1 : 0;
    return n;
}

int Worker::send(const std::string &method, const std::string &target, const std::string &body,
                 std::string *reply) const {
    httplib::Client client("127.0.0.1", s_->port);
    httplib::Result r = method == "PUT"    ? client.Put(target, body, "application/octet-stream")
                        : method == "POST" ? client.Post(target, body, "application/json")
                                           : client.Get(target);
    if (!r) return 0;
    if (reply != nullptr) *reply = r->body;
    return r->status;
}

}  // namespace loopback
