// The loopback worker of the remote-client tests (loopback_worker.h).
//
// This file: the run of an optimize or IIS on its thread with its progress
// messages, the dispatch of commands (the session and environment routines
// here, the routines on models in loopback_model.cpp), and the HTTP
// endpoints.  The frames are read and written by loopback_frames.h.
//
// Commands arrive little-endian (the client's own order); replies, messages
// and file streams go big-endian.  A command sent with "sync=true" is
// answered in the body of its PUT; the replies of other commands wait in
// the job's outbox for the client's fetch ("all=true"), which takes every
// message waiting.
#include "loopback_worker.h"

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "loopback_job.h"
#include "model/model.h"
#include "model/tune_result.h"
#include "runtime/tune_params.h"
#include "tuning/tune_internal.h"

namespace loopback {

struct Worker::State {
    httplib::Server server;
    std::thread listener;
    int port = 0;
    WorkerLimits limits;
    std::string folder;
    detail::FaultBox faults;
    std::atomic<bool> gone{false};      // lose(): every job request is answered 503
    std::atomic<bool> stopping{false};  // stop() has begun: silent requests end

    mutable std::mutex m;  // guards the fields below
    std::vector<std::string> log;
    std::vector<int> routines;
    std::vector<std::string> frame_errors;
    std::map<std::string, std::unique_ptr<detail::Job>> jobs;
    int jobs_started = 0;

    detail::Job *job(const std::string &id) {
        std::lock_guard<std::mutex> g(m);
        auto it = jobs.find(id);
        return it == jobs.end() ? nullptr : it->second.get();
    }
};

namespace detail {

// The environment's log lines during a run become messages 1001.
void run_log(const char *message, void *logdata) {
    Job *job = static_cast<Job *>(logdata);
    if (job->in_run.load(std::memory_order_acquire) == 0 || message == nullptr) return;
    Reply r(1001);
    r.d(0).d(0).d(0).s(message);
    job->post_run(encode(r));
}

namespace {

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
bool progress_message(Job *job, KSMmodel *m, void *cb, int where, Reply *r, bool *damaged) {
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
            if (job->faults->copy().short_solution && !x.empty()) {
                x.pop_back();
                *damaged = true;
            }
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

// With hold_runs: the run's first callback point waits until the hold is
// cleared or the run is terminated.
void hold_here(Job *job) {
    std::unique_lock<std::mutex> g(job->m);
    if (job->hold_done) return;
    job->hold_done = true;
    job->held = true;
    job->cv.notify_all();
    job->cv.wait(g, [&] { return job->stopping || !job->faults->copy().hold_runs; });
    job->held = false;
}

int run_callback(KSMmodel *m, void *cb, int where, void *usrdata) {
    Job *job = static_cast<Job *>(usrdata);
    hold_here(job);
    apply_requests(job, m, cb, where);
    if ((job->run_mask & (1 << where)) == 0) return 0;
    Reply r;
    bool damaged = false;
    if (!progress_message(job, m, cb, where, &r, &damaged)) return 0;
    if (damaged) {
        job->post_fault(encode(r));
        return 0;
    }
    job->post_run(encode(r));
    if (where == CB_WHERE_MIPSOL) {
        int lazy = 0;
        KSMgetintparam(KSMgetenv(m), "LazyConstraints", &lazy);
        if (lazy != 0) take_lazy(job, cb);
        apply_requests(job, m, cb, where);
    }
    return 0;
}


// The TuneResult of a tuned model as routine 36 answers it.
Reply tune_result_reply(KSMmodel *m, bool bad, bool short_result) {
    Reply r(36);
    const TuneResult *t = m != nullptr ? m->tune_result : nullptr;
    r.i(t != nullptr ? 0 : 10005);
    std::vector<double> base, values;
    std::vector<int> cols, rows;
    if (t != nullptr) {
        if (t->base_values != nullptr) base.assign(t->base_values, t->base_values + t->num_base_values);
        if (t->column_params != nullptr) cols.assign(t->column_params, t->column_params + t->columns);
        if (t->set_rows != nullptr) rows.assign(t->set_rows, t->set_rows + t->count);
        if (t->values != nullptr)
            values.assign(t->values, t->values + size_t(t->rows) * size_t(t->columns));
    }
    if (bad) rows.push_back(t != nullptr ? t->rows : 0);
    if (short_result) {
        if (base.size() > 5) base.resize(5);
        cols.clear();
        values.clear();
        rows.assign(rows.size(), 0);
    }
    r.da(base).ia(cols).ia(rows).da(values);
    return r;
}

// The body of a run's thread: the long command, its final message, then
// the environment is given back.
void run_thread(Job *job, KSMmodel *m, uint32_t routine) {
    int rc = 0;
    // The points where the client's requests are carried out, besides those
    // of its messages; every point but the log's while runs are held.
    int mask = job->run_mask | (1 << CB_WHERE_MIP) | (1 << CB_WHERE_MIPSOL) |
               (1 << CB_WHERE_MIPNODE) | (1 << CB_WHERE_MULTIOBJ);
    if (job->faults->copy().hold_runs) mask |= 0xfff & ~(1 << CB_WHERE_MESSAGE);
    KSMsetcallbackfuncadv(m, &run_callback, job, mask);
    if (routine == 39)
        rc = KSMtunemodels(job->env, int(job->tune_models.size()), job->tune_models.data());
    else
        rc = routine == 9 ? KSMoptimize(m) : KSMcomputeIIS(m);
    job->in_run.store(0, std::memory_order_release);
    KSMsetcallbackfunc(m, nullptr, nullptr);
    noted(job, m, rc);
    if (job->faults->copy().unknown_message) {
        Reply u(1099);
        u.i(0);
        job->post_fault(encode(u));
    }
    Reply fin(routine);
    fin.i(rc);
    {
        std::lock_guard<std::mutex> g(job->m);
        job->run_model = nullptr;
        if (!job->abandoned) job->outbox.push_back(encode(fin));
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
        job->hold_done = false;
        job->abandoned = false;
        job->params.clear();
        job->solution.clear();
        job->lazy.clear();
        job->stopping = false;
    }
    job->in_run.store(1, std::memory_order_release);
    job->run = std::thread(run_thread, job, m, routine);
    x.keep_busy = true;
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
            if (!session_param(name)) status = set_param(job, a.i(0), name, a.s(2));
            forced_status(x, 16, &status);
            Reply r(16);
            r.i(status);
            x.replies.push_back(r);
            return;
        }
        case 17: {
            status = reset_params(job, a.i(0));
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
            if (!session_param(a.s(1))) set_param(job, a.i(0), a.s(1), a.s(2));
            return;
        case 62:
        case 64:
        case 76:
        case 77:
        case 80:
            // Requests for a run that has ended.
            return;
        case 7:
            job->update_model = model_of(job, a.i(0)) != nullptr ? a.i(0) : 0;
            job->update_status = 0;
            return;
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
        case 39: {
            // Tuning: the signal model carries the run, the models are tuned.
            KSMmodel *m = model_of(job, a.i(1));
            std::vector<int> handles = a.ints(4);
            job->tune_models.clear();
            for (int h : handles) job->tune_models.push_back(model_of(job, h));
            start_run(x, m, c.routine, 0);
            return;
        }
        case 36:
            x.replies.push_back(
                tune_result_reply(model_of(job, a.i(0)), job->faults->copy().bad_tune_result,
                                  job->faults->copy().short_tune_result));
            return;
        case 42: {
            // The measures of the model's last run, computed here.
            std::vector<double> measure(MEASURE_SLOTS, 0.0);
            KSMmodel *m = model_of(job, a.i(0));
            const int rc = m != nullptr ? tune_read_run_measures(m, measure.data()) : 10005;
            if (job->faults->copy().long_trial_result) measure.resize(MEASURE_SLOTS + 20, 7.0);
            Reply r(42);
            r.i(rc).da(measure);
            x.replies.push_back(r);
            return;
        }
        case 37: {
            char *text = nullptr;
            Reply r(37);
            const int rc = KSMgettunelog(model_of(job, a.i(0)), a.i(1), &text);
            r.i(rc);
            const std::string log = text != nullptr ? text : "";
            r.ba(std::vector<char>(log.begin(), log.end()));
            x.replies.push_back(r);
            return;
        }
        case 79: {
            std::vector<double> values = a.dbls(6), weights = a.dbls(7);
            Reply r(79);
            r.i(tune_param_set(job->env, a.s(1).c_str(), a.d(2), a.d(3), a.d(4), a.i(5),
                               values.empty() ? nullptr : values.data(),
                               weights.empty() ? nullptr : weights.data()));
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
            if (model_routine(x, c)) return;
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
    job->faults = &s->faults;
    job->folder = s->folder;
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

// The routine id of a message as encoded (the head's bytes 8 to 11,
// big-endian).
uint32_t message_routine(const std::string &message) {
    if (message.size() < 12) return 0;
    uint32_t id = 0;
    for (int k = 8; k < 12; k++) id = (id << 8) | static_cast<unsigned char>(message[k]);
    return id;
}

// The long poll of a fetch during a run (called with the job's lock held).
// Log lines wait to travel with what follows them: the fetch is answered
// once the run has ended, or a message other than a log line is waiting
// (progress for the client's callback, a solution that the run waits on),
// or the run is parked with messages waiting; else after the poll window,
// with whatever is waiting then (nothing: 204).  A parked run with nothing
// waiting answers after a short window, so that the client's loop can send
// its requests.
void wait_for_messages(Job *job, std::unique_lock<std::mutex> &g) {
    constexpr auto POLL_WINDOW = std::chrono::milliseconds(1000);
    constexpr auto PARKED_WINDOW = std::chrono::milliseconds(50);
    auto answer_now = [&] {
        if (job->run_model == nullptr || job->abandoned) return true;
        if (job->held && !job->outbox.empty()) return true;
        for (const std::string &msg : job->outbox)
            if (message_routine(msg) != 1001) return true;
        return false;
    };
    auto parked_and_empty = [&] { return job->held && job->outbox.empty(); };
    const auto deadline = std::chrono::steady_clock::now() + POLL_WINDOW;
    while (!answer_now()) {
        if (parked_and_empty()) {
            job->cv.wait_for(g, PARKED_WINDOW, [&] { return answer_now() || !job->held; });
            if (parked_and_empty()) return;
            continue;
        }
        if (job->cv.wait_until(g, deadline) == std::cv_status::timeout) return;
    }
}

// The silent fault and a lost worker, before any request of a job is
// looked at: false when the request gets the 503 of a worker that is gone.
bool still_answering(Worker::State *s, httplib::Response &res) {
    while (s->faults.copy().silent && !s->stopping.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!s->gone.load() && !s->stopping.load()) return true;
    json_reply(res, 503, "{\"message\": \"worker lost\"}");
    return false;
}

void worker_request(Worker::State *s, const httplib::Request &req, httplib::Response &res) {
    if (!still_answering(s, res)) return;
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
            if (job->in_run.load(std::memory_order_acquire) != 0) wait_for_messages(job, g);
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
    // While a run is in progress the client uses the connection for the
    // run's requests only (its loop holds it): any other command is a
    // fault of the client, refused instead of waiting for the run.  A run
    // abandoned after a damaged message is ending: commands wait for it.
    bool running = false;
    {
        std::lock_guard<std::mutex> g(job->m);
        running = job->run_model != nullptr && !job->abandoned;
    }
    if (running && !run_request(cmd.routine)) {
        const std::string what = "routine " + std::to_string(cmd.routine) + " during a run";
        {
            std::lock_guard<std::mutex> g(s->m);
            s->frame_errors.push_back(req.target + ": " + what);
        }
        return json_reply(res, 409, "{\"message\": " + json_text(what) + "}");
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

// Ends the job's run: terminated, and freed of every wait (a hold, a
// wait for lazy constraints).
void stop_run(Job *job) {
    std::lock_guard<std::mutex> g(job->m);
    if (job->run_model != nullptr) KSMterminate(job->run_model);
    job->stopping = true;
    job->cv.notify_all();
}

void free_job(Job *job) {
    stop_run(job);
    if (job->run.joinable()) job->run.join();
    for (auto &e : job->models) KSMfreemodel(e.second);
    job->models.clear();
    if (job->env != nullptr) KSMfreeenv(job->env);
    job->env = nullptr;
}

}  // namespace

}  // namespace detail

using namespace detail;

Worker::Worker() : s_(std::make_unique<State>()) {}

Worker::~Worker() { stop(); }

bool Worker::start(const WorkerLimits &limits) {
    State *s = s_.get();
    s->limits = limits;
    s->folder = temp_folder();
    // Replies go out at once: without it every reply, written as head and
    // body, waits for the client's delayed acknowledgement (some 40 ms).
    s->server.set_tcp_nodelay(true);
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
    auto ok = [s](const httplib::Request &, httplib::Response &res) {
        if (still_answering(s, res)) json_reply(res, 200, "{}");
    };
    for (const char *p : {R"(/api/v1/jobs/([^/]+)/keepalive)", R"(/api/v1/jobs/([^/]+)/queue)",
                          R"(/api/v1/cluster/jobs/([^/]+)/processing)", "/api/v1/ping"}) {
        s->server.Put(p, ok);
        s->server.Post(p, ok);
        s->server.Get(p, ok);
        s->server.Delete(p, ok);
    }
    // Every session keeps two connections open (commands and keep-alive),
    // each holding a thread of the server while it lives.
    s->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    s->port = s->server.bind_to_any_port("127.0.0.1");
    if (s->port <= 0) return false;
    s->listener = std::thread([s] { s->server.listen_after_bind(); });
    // The listener has bound its port already: wait until it accepts.
    for (int k = 0; k < 10000 && !s->server.is_running(); k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s->server.is_running();
}

void Worker::lose() { s_->gone.store(true); }

void Worker::stop() {
    State *s = s_.get();
    s->stopping.store(true);
    // The runs end first, so that no request waits for one while the
    // server's threads are joined.
    {
        std::lock_guard<std::mutex> g(s->m);
        for (auto &e : s->jobs) stop_run(e.second.get());
    }
    if (s->listener.joinable()) {
        s->server.stop();
        s->listener.join();
    }
    std::map<std::string, std::unique_ptr<detail::Job>> jobs;
    {
        std::lock_guard<std::mutex> g(s->m);
        jobs.swap(s->jobs);
    }
    for (auto &e : jobs) free_job(e.second.get());
    if (!s->folder.empty() && s->folder != "/tmp") {
        std::error_code ignored;
        std::filesystem::remove_all(s->folder, ignored);
        s->folder.clear();
    }
}

int Worker::port() const { return s_->port; }

std::string Worker::host() const { return "127.0.0.1:" + std::to_string(s_->port); }

void Worker::faults(const WorkerFaults &f) {
    {
        std::lock_guard<std::mutex> g(s_->faults.m);
        s_->faults.f = f;
    }
    // A cleared hold lets the parked runs go on.
    std::lock_guard<std::mutex> g(s_->m);
    for (auto &e : s_->jobs) {
        std::lock_guard<std::mutex> j(e.second->m);
        e.second->cv.notify_all();
    }
}

int Worker::runs_held() const {
    std::lock_guard<std::mutex> g(s_->m);
    int n = 0;
    for (auto &e : s_->jobs) {
        std::lock_guard<std::mutex> j(e.second->m);
        n += e.second->held ? 1 : 0;
    }
    return n;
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
