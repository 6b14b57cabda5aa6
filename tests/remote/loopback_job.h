// The records of the loopback worker shared by its files: a job (one
// environment of the library, its models, the outbox of messages and the
// run on its thread) and the command being carried out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "kestrum_c.h"
#include "loopback_frames.h"
#include "loopback_worker.h"

namespace loopback {
namespace detail {

// The faults the test asked for, read by every thread of the worker.
struct FaultBox {
    mutable std::mutex m;
    WorkerFaults f;

    WorkerFaults copy() const {
        std::lock_guard<std::mutex> g(m);
        return f;
    }
};

struct Job {
    std::string id;
    Worker::State *owner = nullptr;
    const FaultBox *faults = nullptr;
    std::string folder;  // where written files wait for their stream
    KSMenv *env = nullptr;
    std::atomic<bool> open{false};  // session opened (66), not yet ended (2)
    std::map<int, KSMmodel *> models;
    // Child environments (concurrent, multi-objective, tuning) by handle.
    std::map<int, KSMenv *> children;
    int next_model = 1;
    // The model of the update in progress (routines 7 to 8) and its first
    // failure.
    int update_model = 0;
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
    // The run sent a damaged message on request (a fault): a client stops
    // reading it there, so it is terminated and sends nothing more.
    bool abandoned = false;
    bool held = false;       // parked at its first callback point (hold_runs)
    std::vector<KSMmodel *> tune_models;  // the models of a tuning run (39)
    bool hold_done = false;  // this run has passed that point

    void post(const std::string &message) {
        std::lock_guard<std::mutex> g(m);
        outbox.push_back(message);
        cv.notify_all();
    }
    // A message of the run in progress: dropped once the run is abandoned.
    void post_run(const std::string &message) {
        std::lock_guard<std::mutex> g(m);
        if (abandoned) return;
        outbox.push_back(message);
        cv.notify_all();
    }
    // Posts the run's damaged message, the last it sends, and ends the run.
    void post_fault(const std::string &message) {
        std::lock_guard<std::mutex> g(m);
        if (abandoned) return;
        outbox.push_back(message);
        abandoned = true;
        if (run_model != nullptr) KSMterminate(run_model);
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

// Where a command is carried out: answered in the PUT (sync), or with its
// replies left in the outbox.
struct Exec {
    Job *job;
    bool sync;
    std::vector<Reply> replies;  // in order
    bool keep_busy = false;      // the run's thread gives the environment back
};

// The attribute value kinds of KSMgetattrinfo.
enum { T_CHAR = 0, T_INT = 1, T_DOUBLE = 2, T_STRING = 3 };

inline int int_attr(KSMmodel *m, const char *name) {
    int v = 0;
    if (KSMgetintattr(m, name, &v) != 0) return 0;
    return v;
}

inline double dbl_attr(KSMmodel *m, const char *name) {
    double v = 0;
    if (KSMgetdblattr(m, name, &v) != 0) return 0;
    return v;
}

// Number of elements of an attribute of kind `kind` (KSMgetattrinfo).
inline int kind_count(KSMmodel *m, int kind) {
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

inline std::string temp_folder() {
    char pattern[] = "/tmp/ksm_worker_XXXXXX";
    const char *made = mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
}

// Model handles, environment handles, statuses and texts (loopback_model.cpp).
bool forced_status(Exec &x, uint32_t routine, int *status);
int noted(Job *job, int rc);
int noted(Job *job, KSMmodel *m, int rc);
KSMenv *env_of(Job *job, int handle);
int set_param(Job *job, int handle, const std::string &name, const std::string &value);
int reset_params(Job *job, int handle);
int adopt_model(Job *job, KSMmodel *m);
KSMmodel *model_of(Job *job, int handle);

// The routines on models (loopback_model.cpp): each returns false when the
// routine is not one of its own.
bool model_routine(Exec &x, const Command &c);
// The routines of a distributed search's exchange, 43 to 55 but 46
// (loopback_worker_distributed.cpp); false for any other.
bool distributed_routine(Exec &x, const Command &c);
// Stage `which` of a model for its copy (routine 46): 0 the model, 1 its
// presolved model, 2 the working model of the innermost search it keeps;
// null when that model does not exist.
KSMmodel *search_stage_model(KSMmodel *m, int which);
// One update routine (100 to 158).
void update_routine(Exec &x, const Command &c);
// The stream of a written file (routine 10's second half).
std::string stream_body(const std::string &path);

// The environment's log lines during a run become messages 1001
// (loopback_worker.cpp).
void run_log(const char *message, void *logdata);

}  // namespace detail
}  // namespace loopback
