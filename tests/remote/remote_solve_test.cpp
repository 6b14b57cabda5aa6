// Remote models on the loopback worker: models read from files and solved
// on the worker give the local run's answer, and a remote MIP's callbacks,
// requests and failures work as for a local one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "loopback_worker.h"
#include "remote/remote_connection.h"
#include "remote_local_fixture.h"
#include "runtime/env.h"

namespace {

using loopback::Worker;
using loopback::WorkerFaults;

std::string data_file(const char *dir, const char *name) {
    std::string path = KSM_TEST_DATA_DIR;
    path += '/';
    path += dir;
    path += '/';
    path += name;
    return path;
}

class RemoteSolve : public loopback::RemoteAndLocal {
protected:

    // Reads the file into both environments and optimizes both with
    // Threads 1.
    void solve_both(const std::string &path) {
        ASSERT_EQ(KSMreadmodel(remote, path.c_str(), &rm), 0) << KSMgeterrormsg(remote) << [&] {
            std::string all;
            for (const std::string &r : worker.requests()) all += r + "\n";
            return all;
        }();
        ASSERT_EQ(KSMreadmodel(local, path.c_str(), &lm), 0) << KSMgeterrormsg(local);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(rm), "Threads", 1), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lm), "Threads", 1), 0);
        ASSERT_EQ(KSMoptimize(rm), 0) << KSMgeterrormsg(remote);
        ASSERT_EQ(KSMoptimize(lm), 0) << KSMgeterrormsg(local);
    }
};

// Status, objective and every primal value bit for bit as the local run.
TEST_F(RemoteSolve, ModelsFromFilesSolveAsLocally) {
    for (auto [dir, name] : {std::pair{"netlib", "afiro.mps.gz"}, std::pair{"miplib", "p0033.mps.gz"}}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(solve_both(data_file(dir, name)));
        int rstatus = 0, lstatus = 0, n = 0;
        ASSERT_EQ(KSMgetintattr(rm, "Status", &rstatus), 0) << KSMgeterrormsg(remote);
        ASSERT_EQ(KSMgetintattr(lm, "Status", &lstatus), 0);
        EXPECT_EQ(rstatus, 2);
        EXPECT_EQ(lstatus, 2);
        ASSERT_EQ(KSMgetintattr(rm, "NumVars", &n), 0);
        std::vector<double> rx(static_cast<size_t>(n)), lx(static_cast<size_t>(n));
        ASSERT_EQ(KSMgetdblattrarray(rm, "X", 0, n, rx.data()), 0) << KSMgeterrormsg(remote);
        ASSERT_EQ(KSMgetdblattrarray(lm, "X", 0, n, lx.data()), 0);
        for (int j = 0; j < n; j++) EXPECT_EQ(rx[size_t(j)], lx[size_t(j)]) << j;
        double robj = 0, lobj = 0;
        ASSERT_EQ(KSMgetdblattr(rm, "ObjVal", &robj), 0);
        ASSERT_EQ(KSMgetdblattr(lm, "ObjVal", &lobj), 0);
        EXPECT_EQ(robj, lobj);
        KSMfreemodel(rm);
        KSMfreemodel(lm);
        rm = lm = nullptr;
    }
}

// What the host's callback saw of a remote MIP run.
struct Seen {
    KSMmodel *model = nullptr;
    std::vector<double> obj;  // objective coefficients of the model
    int mip_calls = 0;
    int mipsol_calls = 0;
    int message_calls = 0;
    double nodes = -1;
    std::vector<std::string> problems;
    int fail_at_mip = 0;          // > 0: the nth MIP call returns 10011
    bool post_solution = false;  // post the first solution again at the first MIP call
    std::vector<double> first_solution;
    std::vector<std::string> log_lines;
};

int record_callback(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    Seen *s = static_cast<Seen *>(usrdata);
    if (where == CB_WHERE_MIP) {
        s->mip_calls++;
        double nodes = -1, best = 0, bound = 0;
        if (KSMcbget(cbdata, where, CB_MIP_NODES, &nodes) != 0) s->problems.push_back("nodes");
        if (KSMcbget(cbdata, where, CB_MIP_BEST_OBJ, &best) != 0) s->problems.push_back("best");
        if (KSMcbget(cbdata, where, CB_MIP_BEST_BOUND, &bound) != 0) s->problems.push_back("bound");
        if (best < 1e100 && bound > best + 1e-6) s->problems.push_back("bound above incumbent");
        int count = -1;
        if (KSMcbget(cbdata, where, CB_MIP_SOL_COUNT, &count) != 0 || count < 0)
            s->problems.push_back("solution count");
        // A code of another where point is refused.
        double wrong = 0;
        if (KSMcbget(cbdata, where, CB_MIPSOL_OBJ, &wrong) != KSM_ERROR_CALLBACK)
            s->problems.push_back("a MIPSOL code answered at MIP");
        s->nodes = nodes;
        if (s->post_solution && !s->first_solution.empty()) {
            double objective = 0;
            if (KSMcbsolution(cbdata, s->first_solution.data(), &objective) != 0)
                s->problems.push_back("cbsolution");
            s->post_solution = false;
        }
        if (s->fail_at_mip > 0 && s->mip_calls == s->fail_at_mip) return KSM_ERROR_CALLBACK;
    } else if (where == CB_WHERE_MIPSOL) {
        s->mipsol_calls++;
        std::vector<double> x(s->obj.size());
        double reported = 0;
        if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data()) != 0) s->problems.push_back("sol");
        if (KSMcbget(cbdata, where, CB_MIPSOL_OBJ, &reported) != 0) s->problems.push_back("obj");
        double value = 0;
        for (size_t j = 0; j < x.size(); j++) value += s->obj[j] * x[j];
        if (std::fabs(value - reported) > 1e-6 * (1 + std::fabs(value)))
            s->problems.push_back("solution objective " + std::to_string(value) + " vs " +
                                  std::to_string(reported));
        if (s->first_solution.empty()) s->first_solution = x;
    } else if (where == CB_WHERE_MESSAGE) {
        s->message_calls++;
    }
    (void)model;
    return 0;
}

void record_log(const char *message, void *data) {
    static_cast<Seen *>(data)->log_lines.push_back(message);
}

class RemoteMipCallbacks : public RemoteSolve {
protected:
    void load_p0033() {
        ASSERT_EQ(KSMreadmodel(remote, data_file("miplib", "p0033.mps.gz").c_str(), &rm), 0)
            << KSMgeterrormsg(remote);
        int n = 0;
        ASSERT_EQ(KSMgetintattr(rm, "NumVars", &n), 0);
        seen.obj.resize(static_cast<size_t>(n));
        ASSERT_EQ(KSMgetdblattrarray(rm, "Obj", 0, n, seen.obj.data()), 0);
        seen.model = rm;
        ASSERT_EQ(KSMsetcallbackfunc(rm, &record_callback, &seen), 0);
    }
    int count(int routine) const {
        int k = 0;
        for (int r : worker.routines()) k += r == routine;
        return k;
    }
    Seen seen;
};

TEST_F(RemoteMipCallbacks, ProgressSolutionsAndLogLinesReachTheHost) {
    ASSERT_NO_FATAL_FAILURE(load_p0033());
    ASSERT_EQ(KSMsetintparam(KSMgetenv(rm), "OutputFlag", 1), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(rm), "LogToConsole", 0), 0);
    ASSERT_EQ(KSMsetlogcallbackfunc(rm, &record_log, &seen), 0);
    seen.post_solution = true;
    ASSERT_EQ(KSMoptimize(rm), 0) << KSMgeterrormsg(remote);
    for (const std::string &p : seen.problems) ADD_FAILURE() << p;
    EXPECT_GT(seen.mip_calls, 0);
    EXPECT_GT(seen.mipsol_calls, 0);
    EXPECT_GE(seen.nodes, 0);
    EXPECT_GT(seen.message_calls, 0);
    EXPECT_FALSE(seen.log_lines.empty());
    // The solution posted from the MIP callback went out as routine 80.
    EXPECT_EQ(count(80), 1);
    double obj = 0;
    ASSERT_EQ(KSMgetdblattr(rm, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 3089.0, 1e-6 * 3089.0);
}

TEST_F(RemoteMipCallbacks, WithLazyConstraintsEverySolutionIsAnsweredByRoutine64) {
    ASSERT_NO_FATAL_FAILURE(load_p0033());
    ASSERT_EQ(KSMsetintparam(KSMgetenv(rm), "LazyConstraints", 1), 0);
    ASSERT_EQ(KSMoptimize(rm), 0) << KSMgeterrormsg(remote);
    ASSERT_GT(seen.mipsol_calls, 0);
    EXPECT_EQ(count(64), seen.mipsol_calls);
    // Each 64 follows a solution message's callback: none before the first.
    const std::vector<int> r = worker.routines();
    EXPECT_GT(std::find(r.begin(), r.end(), 64) - r.begin(),
              std::find(r.begin(), r.end(), 9) - r.begin());
}

TEST_F(RemoteMipCallbacks, ACallbackErrorStopsTheRunAndIsReturned) {
    ASSERT_NO_FATAL_FAILURE(load_p0033());
    seen.fail_at_mip = 1;
    EXPECT_EQ(KSMoptimize(rm), KSM_ERROR_CALLBACK);
    EXPECT_EQ(count(30), 1);
    EXPECT_EQ(seen.mip_calls >= 1, true);
}

TEST_F(RemoteSolve, AServerErrorBringsItsTextReplacingAnOlderOne) {
    ASSERT_EQ(KSMreadmodel(remote, data_file("netlib", "afiro.mps.gz").c_str(), &rm), 0);
    KSMsetintparam(remote, "NoSuchParameterAtAll", 1);
    WorkerFaults f;
    f.status_routine = 9;
    f.status_code = KSM_ERROR_INVALID_ARGUMENT;
    f.status_text = "Worker refused the optimization";
    worker.faults(f);
    EXPECT_EQ(KSMoptimize(rm), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(KSMgetenv(rm)), "Worker refused the optimization");
    worker.faults(WorkerFaults());
}

// A worker that pauses in the middle of a run for longer than the stall
// time (cut to 1 s here) but well inside ServerTimeout is not lost: the
// looks that found no byte are cut and tried again, and once it answers
// again the run ends as usual and later requests are answered.
TEST_F(RemoteSolve, AWorkerThatPausesPastTheStallTimeIsNotLost) {
    ASSERT_EQ(KSMreadmodel(remote, data_file("miplib", "p0033.mps.gz").c_str(), &rm), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(rm), "Threads", 1), 0);
    remote->owner.remote_connection->transfer.dynamic_timeout = 1;
    WorkerFaults f;
    f.hold_runs = true;
    worker.faults(f);
    ASSERT_EQ(KSMoptimizeasync(rm), 0) << KSMgeterrormsg(remote);
    for (int i = 0; i < 3000 && worker.runs_held() == 0; i++) usleep(10000);
    f.silent = true;
    worker.faults(f);
    usleep(3000000);
    worker.faults(WorkerFaults());
    ASSERT_EQ(KSMsync(rm), 0) << KSMgeterrormsg(remote);
    int status = 0;
    double obj = 0.0;
    ASSERT_EQ(KSMgetintattr(rm, "Status", &status), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMgetdblattr(rm, "ObjVal", &obj), 0) << KSMgeterrormsg(remote);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_NEAR(obj, 3089.0, 1e-6 * 3089.0);
}

// Replies and messages that are not the shape the client reads are
// protocol failures, and nothing is read past them.
TEST_F(RemoteSolve, MalformedMessagesAndSummariesAre10022) {
    ASSERT_EQ(KSMreadmodel(remote, data_file("miplib", "p0033.mps.gz").c_str(), &rm), 0);
    Seen seen;
    int n = 0;
    ASSERT_EQ(KSMgetintattr(rm, "NumVars", &n), 0);
    seen.obj.assign(static_cast<size_t>(n), 0.0);
    ASSERT_EQ(KSMsetcallbackfunc(rm, &record_callback, &seen), 0);

    WorkerFaults shorter;
    shorter.short_solution = true;
    worker.faults(shorter);
    EXPECT_EQ(KSMoptimize(rm), KSM_ERROR_NETWORK);
    EXPECT_EQ(seen.mipsol_calls, 0);

    WorkerFaults unknown;
    unknown.unknown_message = true;
    worker.faults(unknown);
    EXPECT_EQ(KSMoptimize(rm), KSM_ERROR_NETWORK);

    WorkerFaults negative;
    negative.negative_summary = true;
    worker.faults(negative);
    KSMmodel *bad = nullptr;
    const double obj[2] = {1.0, 2.0};
    EXPECT_EQ(KSMnewmodel(remote, &bad, "bad", 2, obj, nullptr, nullptr, nullptr, nullptr),
              KSM_ERROR_NETWORK);
    EXPECT_EQ(bad, nullptr);
    worker.faults(WorkerFaults());
}

// A read takes the load command, one batch of routine 7 and the summary
// with its fetch, and one log message for the server; the counts the
// summary brought are read without a request.  With KEST_PAR_CSREMOTEMSG
// 0 no log message goes.
TEST_F(RemoteSolve, AReadAndItsCountsTakeFourRequests) {
    for (int remote_msg : {1, 0}) {
        SCOPED_TRACE(remote_msg);
        ASSERT_EQ(KSMsetintparam(remote, "KEST_PAR_CSREMOTEMSG", remote_msg), 0);
        const size_t first = worker.requests().size();
        ASSERT_EQ(KSMreadmodel(remote, data_file("netlib", "afiro.mps.gz").c_str(), &rm), 0)
            << KSMgeterrormsg(remote);
        int rows = 0, cols = 0, nzs = 0;
        ASSERT_EQ(KSMgetintattr(rm, "NumConstrs", &rows), 0);
        ASSERT_EQ(KSMgetintattr(rm, "NumVars", &cols), 0);
        ASSERT_EQ(KSMgetintattr(rm, "NumNZs", &nzs), 0);
        EXPECT_EQ(rows, 27);
        EXPECT_EQ(cols, 32);
        EXPECT_EQ(nzs, 83);
        std::vector<std::string> sent = worker.requests();
        sent.erase(sent.begin(), sent.begin() + long(first));
        std::vector<std::string> want = {"PUT /api/v1/jobs/w1/worker?sync=true&cmd=3",
                                          "PUT /api/v1/jobs/w1/worker?cmd=67-7,8",
                                          "GET /api/v1/jobs/w1/worker?all=true&call="};
        if (remote_msg) want.push_back("PUT /api/v1/jobs/w1/worker?sync=true&cmd=78");
        ASSERT_EQ(sent.size(), want.size());
        for (size_t k = 0; k < want.size(); k++)
            EXPECT_EQ(sent[k].compare(0, want[k].size(), want[k]), 0) << sent[k];
        // After an optimize (which drops the fetched values) too.
        ASSERT_EQ(KSMoptimize(rm), 0) << KSMgeterrormsg(remote);
        const size_t before = worker.requests().size();
        ASSERT_EQ(KSMgetintattr(rm, "NumVars", &cols), 0);
        EXPECT_EQ(worker.requests().size(), before);
        KSMfreemodel(rm);
        rm = nullptr;
    }
}

// A reset of a model's own environment (a copy of the session's) resets
// the server's parameters too: an iteration limit of 0 set there and
// reset no longer stops the run.
TEST_F(RemoteSolve, AResetOfAModelsEnvironmentReachesTheServer) {
    ASSERT_EQ(KSMreadmodel(remote, data_file("netlib", "afiro.mps.gz").c_str(), &rm), 0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(rm), "IterationLimit", 0), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMoptimize(rm), 0) << KSMgeterrormsg(remote);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(rm, "Status", &status), 0);
    EXPECT_EQ(status, 7);
    ASSERT_EQ(KSMresetparams(KSMgetenv(rm)), 0) << KSMgeterrormsg(remote);
    EXPECT_EQ(worker.matching("cmd=17").size(), 1u);
    ASSERT_EQ(KSMoptimize(rm), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMgetintattr(rm, "Status", &status), 0);
    EXPECT_EQ(status, 2);
}

// The JSON solution of a remote model is the server's text, in one
// request, with the same solution as the local run's text.
TEST_F(RemoteSolve, TheJsonSolutionIsTheServersInOneRequest) {
    ASSERT_NO_FATAL_FAILURE(solve_both(data_file("miplib", "p0033.mps.gz")));
    const size_t before = worker.requests().size();
    char *rtext = nullptr, *ltext = nullptr;
    ASSERT_EQ(KSMgetjsonsolution(rm, &rtext), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMgetjsonsolution(lm, &ltext), 0);
    const std::vector<std::string> sent = worker.requests();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_NE(sent.back().find("cmd=69"), std::string::npos) << sent.back();
    ASSERT_NE(rtext, nullptr);
    // The solution part (everything from the variables on) is the same.
    const char *rvars = std::strstr(rtext, "\"Vars\"");
    const char *lvars = std::strstr(ltext, "\"Vars\"");
    ASSERT_NE(rvars, nullptr) << rtext;
    ASSERT_NE(lvars, nullptr) << ltext;
    EXPECT_STREQ(rvars, lvars);
    KSMfree(rtext);
    KSMfree(ltext);
}

// Concurrent environments of a remote model are the server's, with their
// own settings: a run with two of them gives the local run's answer, and a
// discard reaches the server.
TEST_F(RemoteSolve, ConcurrentEnvironmentsOfARemoteModelSolveAsLocally) {
    const std::string path = data_file("netlib", "afiro.mps.gz");
    ASSERT_EQ(KSMreadmodel(remote, path.c_str(), &rm), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMreadmodel(local, path.c_str(), &lm), 0);
    for (KSMmodel *m : {rm, lm}) {
        for (int k = 0; k < 2; k++) {
            KSMenv *child = KSMgetconcurrentenv(m, k);
            ASSERT_NE(child, nullptr) << KSMgeterrormsg(KSMgetenv(m));
            ASSERT_EQ(KSMsetintparam(child, "Method", k), 0) << KSMgeterrormsg(child);
        }
        ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(KSMgetenv(m));
    }
    EXPECT_EQ(worker.matching("cmd=34").size(), 2u);
    int rstatus = 0, lstatus = 0;
    double robj = 0, lobj = 0;
    ASSERT_EQ(KSMgetintattr(rm, "Status", &rstatus), 0);
    ASSERT_EQ(KSMgetintattr(lm, "Status", &lstatus), 0);
    EXPECT_EQ(rstatus, 2);
    EXPECT_EQ(lstatus, 2);
    ASSERT_EQ(KSMgetdblattr(rm, "ObjVal", &robj), 0);
    ASSERT_EQ(KSMgetdblattr(lm, "ObjVal", &lobj), 0);
    EXPECT_NEAR(robj, lobj, 1e-6 * std::fabs(lobj));
    ASSERT_EQ(KSMdiscardconcurrentenvs(rm), 0);
    EXPECT_EQ(worker.matching("cmd=35").size(), 1u);
}

// A hint file and a priority file read into a remote model send their
// values with the element names, one command per attribute, and give the
// local model's values (an unknown name is left out on both).
TEST_F(RemoteSolve, DataFilesReachTheServerByName) {
    const std::string path = data_file("miplib", "p0033.mps.gz");
    ASSERT_EQ(KSMreadmodel(remote, path.c_str(), &rm), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMreadmodel(local, path.c_str(), &lm), 0);
    char *v0 = nullptr, *v5 = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(lm, "VarName", 0, &v0), 0);
    ASSERT_EQ(KSMgetstrattrelement(lm, "VarName", 5, &v5), 0);
    char dir[] = "/tmp/ksm_datafiles_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string hints = std::string(dir) + "/h.hnt", order = std::string(dir) + "/p.ord";
    FILE *f = std::fopen(hints.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%s 1 3\n%s 0.5 2\nno_such_var 1 1\n", v0, v5);
    std::fclose(f);
    f = std::fopen(order.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%s 7\n%s 2\n", v5, v0);
    std::fclose(f);
    for (KSMmodel *m : {rm, lm}) {
        ASSERT_EQ(KSMread(m, hints.c_str()), 0) << KSMgeterrormsg(KSMgetenv(m));
        ASSERT_EQ(KSMread(m, order.c_str()), 0) << KSMgeterrormsg(KSMgetenv(m));
    }
    EXPECT_EQ(worker.matching("cmd=84").size(), 1u);
    EXPECT_EQ(worker.matching("cmd=83").size(), 2u);
    EXPECT_EQ(worker.matching("cmd=24").size(), 0u);
    const int n = 33;
    std::vector<double> rh(n), lh(n);
    std::vector<int> rp(n), lp(n), rb(n), lb(n);
    ASSERT_EQ(KSMgetdblattrarray(rm, "VarHintVal", 0, n, rh.data()), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMgetdblattrarray(lm, "VarHintVal", 0, n, lh.data()), 0);
    ASSERT_EQ(KSMgetintattrarray(rm, "VarHintPri", 0, n, rp.data()), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMgetintattrarray(lm, "VarHintPri", 0, n, lp.data()), 0);
    ASSERT_EQ(KSMgetintattrarray(rm, "BranchPriority", 0, n, rb.data()), 0)
        << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMgetintattrarray(lm, "BranchPriority", 0, n, lb.data()), 0);
    EXPECT_EQ(rh, lh);
    EXPECT_EQ(rp, lp);
    EXPECT_EQ(rb, lb);
    EXPECT_EQ(lh[5], 0.5);
    EXPECT_EQ(lb[5], 7);
    EXPECT_EQ(lb[0], 2);
    std::remove(hints.c_str());
    std::remove(order.c_str());
    rmdir(dir);
}

// A basis file read into a remote model goes to the server by name (one
// command) and starts its run where the local model's run with the same
// file starts: the optimal basis of a first local run, no iterations.
TEST_F(RemoteSolve, ABasisFileReachesTheServerByName) {
    const std::string path = data_file("netlib", "afiro.mps.gz");
    ASSERT_EQ(KSMreadmodel(remote, path.c_str(), &rm), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMreadmodel(local, path.c_str(), &lm), 0);
    ASSERT_EQ(KSMoptimize(lm), 0);
    char dir[] = "/tmp/ksm_basis_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string basis = std::string(dir) + "/afiro.bas";
    ASSERT_EQ(KSMwrite(lm, basis.c_str()), 0) << KSMgeterrormsg(local);
    ASSERT_EQ(KSMreset(lm, 1), 0);
    for (KSMmodel *m : {rm, lm}) {
        ASSERT_EQ(KSMread(m, basis.c_str()), 0) << KSMgeterrormsg(KSMgetenv(m));
        ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(KSMgetenv(m));
    }
    EXPECT_EQ(worker.matching("cmd=38").size(), 1u);
    double riter = -1, liter = -1, robj = 0, lobj = 0;
    ASSERT_EQ(KSMgetdblattr(rm, "IterCount", &riter), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMgetdblattr(lm, "IterCount", &liter), 0);
    EXPECT_EQ(riter, liter);
    EXPECT_EQ(liter, 0.0);
    ASSERT_EQ(KSMgetdblattr(rm, "ObjVal", &robj), 0);
    ASSERT_EQ(KSMgetdblattr(lm, "ObjVal", &lobj), 0);
    EXPECT_NEAR(robj, lobj, 1e-6 * std::fabs(lobj));
    // A name the server does not know fails the read.
    FILE *f = std::fopen(basis.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "NAME afiro\n XU no_such_var R09\nENDATA\n");
    std::fclose(f);
    EXPECT_NE(KSMread(rm, basis.c_str()), 0);
    std::remove(basis.c_str());
    rmdir(dir);
}

TEST_F(RemoteSolve, ANewNameAndAnUpdateAreOneRequest) {
    ASSERT_EQ(KSMreadmodel(remote, data_file("netlib", "afiro.mps.gz").c_str(), &rm), 0);
    ASSERT_EQ(KSMsetstrattr(rm, "ModelName", "renamed"), 0);
    ASSERT_EQ(KSMupdatemodel(rm), 0) << KSMgeterrormsg(remote) << [&] {
        std::string all;
        for (const std::string &r : worker.requests()) all += r + "\n";
        for (const std::string &r : worker.frame_errors()) all += r + "\n";
        return all;
    }();
    EXPECT_EQ(worker.matching("?cmd=67-7,117,8").size(), 1u);
    size_t before = worker.requests().size();
    ASSERT_EQ(KSMupdatemodel(rm), 0);
    EXPECT_EQ(worker.requests().size(), before);
}

// An asynchronous remote run: the loop runs on its own thread, the host's
// terminate reaches it as a request, and KSMsync returns the run's result.
TEST_F(RemoteSolve, AnAsynchronousRunIsTerminatedThroughItsLoopAndSynced) {
    ASSERT_EQ(KSMreadmodel(remote, data_file("miplib", "p0033.mps.gz").c_str(), &rm), 0);
    ASSERT_EQ(KSMoptimizeasync(rm), 0) << KSMgeterrormsg(remote);
    KSMterminate(rm);
    EXPECT_EQ(KSMsync(rm), 0) << KSMgeterrormsg(remote);
    const std::vector<int> r = worker.routines();
    auto nine = std::find(r.begin(), r.end(), 9);
    ASSERT_NE(nine, r.end());
    // Either the run ended before the request or the loop sent routine 30
    // after the optimize; no other thread sent anything meanwhile.
    EXPECT_LE(std::count(nine, r.end(), 30), 1);

    // A second run to its end gives the local answer.
    ASSERT_EQ(KSMoptimizeasync(rm), 0) << KSMgeterrormsg(remote);
    EXPECT_EQ(KSMsync(rm), 0) << KSMgeterrormsg(remote);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(rm, "Status", &status), 0);
    EXPECT_EQ(status, 2);
    double obj = 0;
    ASSERT_EQ(KSMgetdblattr(rm, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 3089.0, 1e-6 * 3089.0);
}

// KSMconverttofixed of a remote MIP after its solve: the server fixes the
// integers, the fresh summary has none, and the fixed LP solves to the
// same optimum.
TEST_F(RemoteSolve, AConvertedRemoteMipSolvesAsAnLpToTheSameOptimum) {
    ASSERT_EQ(KSMreadmodel(remote, data_file("miplib", "p0033.mps.gz").c_str(), &rm), 0);
    ASSERT_EQ(KSMoptimize(rm), 0) << KSMgeterrormsg(remote);
    ASSERT_EQ(KSMconverttofixed(rm), 0) << KSMgeterrormsg(remote);
    int ints = -1, is_mip = -1;
    ASSERT_EQ(KSMgetintattr(rm, "NumIntVars", &ints), 0);
    EXPECT_EQ(ints, 0);
    ASSERT_EQ(KSMgetintattr(rm, "IsMIP", &is_mip), 0);
    EXPECT_EQ(is_mip, 0);
    ASSERT_EQ(KSMoptimize(rm), 0) << KSMgeterrormsg(remote);
    double obj = 0;
    ASSERT_EQ(KSMgetdblattr(rm, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 3089.0, 1e-6 * 3089.0);
}

}  // namespace
