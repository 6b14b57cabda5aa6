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
// name it as the address of a job.  Every request
// is logged as "METHOD <path>?<query>" (for instance
// "PUT /api/v1/jobs/w1/worker?cmd=67-7,117,8"); requests() reads the log.
// Faults for the tests of the client's checks are set with faults().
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
