// A compute-server worker for the remote-client tests, in the process of the
// test: an HTTP server on 127.0.0.1 that takes job requests, opens one
// local environment of the library per job and carries out the commands of
// the remote protocol on local models of that environment, answering with
// the replies and the progress messages a compute server sends.  It reads
// every command body with a frame reader of its own (not the library's
// decoder), so a fault of the client's encoding shows as a frame error
// instead of being read back the same wrong way.
//
// Point a session at it with ComputeServer = worker.host(), or with
// CSManager = "http://" + worker.host() and a CSAuthToken (it answers the
// job requests of a manager too); a manager of loopback_service.py may
// name it as the address of a job.  Every request is logged as
// "METHOD <path>?<query>" (for instance
// "PUT /api/v1/jobs/w1/worker?cmd=67-7,117,8"); requests() reads the log.
//
// Served: the session (66, 65, 16, 17, 31, 15, 2), batches (67), loads,
// summaries and frees (3, 7, 8, 5, 26), the update routines 100 to 137
// and 139 to 158 (the general constraints, 132 to 134, 143 and 150, the
// function-constraint list, 152, and the nonlinear ones, 142, 151 and 153
// to 158, through the library's own decoders), optimize and IIS on a thread whose callback points
// become messages 1001 to 1011 (9, 11) with the requests of a run (30, 31,
// 62, 64, 76, 77, 80), attribute reads (13, 14, 32, 73), the model
// queries, written files and their stream (10), derived models, the
// presolved model, the feasibility relaxation, the reset and the copy to
// a local environment (6, 81, 12, 4, 46), child environments and data-file
// values, and tuning (39 on a run's thread; its results 36, logs 37 and trial
// measures 42; the
// tuning specifications 79), and the distributed exchange (43 to 45, 47 to
// 55) on the job's local search.  Refused as not served: bilinear constraints (138: status 10024
// in the update's summary); the general-constraint query (59) and basis
// files (38) are protocol errors.  A command other than a run's requests while a run is
// in progress is a fault of the client: refused with 409 and listed in
// frame_errors().  Faults for the tests of the client's checks, and a hold
// that keeps runs in progress, are set with faults().
//
// Test code only: it stands in for a compute server and is never linked
// into the libraries.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace loopback {

// Misbehaviour asked of the worker; each applies to every later occasion
// until it is cleared.
struct WorkerFaults {
    // A new-solution message (1005) whose solution has NumVars - 1 values.
    bool short_solution = false;
    // An array attribute reply (routine 14) with one element fewer than
    // asked.
    bool short_attribute = false;
    // A model summary (routine 8 or the summary of a load) with NumVars -1.
    bool negative_summary = false;
    // A message of routine id 1099, which no client knows, sent before the
    // final reply of an optimize.
    bool unknown_message = false;
    // Every run (routine 9 or 11) parks at its first callback point until
    // this is cleared or a terminate (routine 30) arrives, so that a test
    // can act while a run is surely in progress; runs_held() counts the
    // runs parked.
    bool hold_runs = false;
    // A tuning result (routine 36) whose set rows point past its value
    // matrix, and a trial result (routine 42) of more values than a run
    // measure holds.
    bool bad_tune_result = false;
    bool long_trial_result = false;
    // A tuning result (routine 36) with only a few base values and no
    // columns (every set row 0, no value matrix).
    bool short_tune_result = false;
    // Damaged replies of the distributed exchange: routine 43 claims one
    // node more than it packed, routine 50 sends one counter too few, and
    // every flat reduction log of routine 55 loses its last 4 bytes.
    bool damaged_exchange = false;
    // Routine 48 sends its column count as the double 1e300.
    bool huge_stats = false;
    // A machine that stopped answering: every request to a job (commands,
    // fetches, keep-alives) waits without a byte of answer while this is
    // set, its connection held open, until the fault is cleared or the
    // worker stops.  Runs in progress stay as they are.
    bool silent = false;
    // When status_routine is above 0, that routine answers status_code and
    // the error text of the job (routine 15) becomes status_text.
    int status_routine = 0;
    int status_code = 0;
    std::string status_text;
};

// Settings of the worker's answer to the session opening (routine 66).
struct WorkerLimits {
    int threads = 1024;
    double time_limit = 1e100;
    double mem_limit = 1e100;
    double soft_mem_limit = 1e100;
};

class Worker {
  public:
    Worker();
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Listens on a port of 127.0.0.1 that the system picks; false when
    // it could not.
    bool start(const WorkerLimits &limits = WorkerLimits());
    // Stops the server, ends every run and frees every job's environment.
    void stop();
    // The worker is gone at once, as a machine that went away: every later
    // request to a job is answered 503 (a lost connection to the client)
    // and nothing of a run in progress (its end included) reaches the
    // client any more.  stop() ends the runs.
    void lose();

    int port() const;
    std::string host() const;  // "127.0.0.1:<port>"

    void faults(const WorkerFaults &f);

    // The request lines in the order they arrived.
    std::vector<std::string> requests() const;
    // The request lines that hold the text.
    std::vector<std::string> matching(const std::string &text) const;
    // The routine ids of the commands in order, with the calls of a batch
    // (routine 67) listed one by one after the 67 itself.
    std::vector<int> routines() const;
    // Commands that the frame reader refused, with the reason.
    std::vector<std::string> frame_errors() const;
    // Number of jobs started, and of those whose environment is still
    // open (routine 2 ends one).
    int jobs_started() const;
    int jobs_open() const;
    int runs_held() const;

    // Sends a request of its own to the worker, for the tests of the frame
    // reader: the HTTP status, with the reply body in *reply.
    int send(const std::string &method, const std::string &target, const std::string &body,
             std::string *reply) const;

    struct State;

  private:
    std::unique_ptr<State> s_;
};

}  // namespace loopback
