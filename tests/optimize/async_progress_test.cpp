// The live progress values that a local asynchronous optimize gives the
// host's attribute queries while the run goes on without a user callback.
// The run is held at chosen log lines (through the log callback, on the
// run's thread) while the host's thread reads the attributes, so what each
// read sees does not depend on timing.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

// Holds the run's thread at the first log line that begins with one of the
// gate texts until the host releases it.
struct LogGate {
    std::mutex mutex;
    std::condition_variable changed;
    const char *texts[2] = {nullptr, nullptr};
    int next = 0;       // index of the next gate text
    int held = -1;      // the gate at which the run waits, or -1
    bool released = false;

    static void on_line(const char *message, void *data) {
        LogGate *gate = static_cast<LogGate *>(data);
        std::unique_lock<std::mutex> lock(gate->mutex);
        if (gate->next >= 2 || gate->texts[gate->next] == nullptr) return;
        const char *text = gate->texts[gate->next];
        if (std::strncmp(message, text, std::strlen(text)) != 0) return;
        gate->held = gate->next++;
        gate->released = false;
        gate->changed.notify_all();
        gate->changed.wait(lock, [gate] { return gate->released; });
        gate->held = -1;
    }

    // Waits until the run stands at gate index i.
    void wait_held(int i) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this, i] { return held == i; });
    }

    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class AsyncProgressTest : public QuietEnvTest {};

struct Progress {
    int status = -1;
    double obj_val = 0.0, node_count = -2.0, open_nodes = 0.0, iter_count = -1.0;
};

Progress read_progress(KSMmodel *model) {
    Progress p;
    EXPECT_EQ(KSMgetintattr(model, "Status", &p.status), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &p.obj_val), 0);
    EXPECT_EQ(KSMgetdblattr(model, "NodeCount", &p.node_count), 0);
    EXPECT_EQ(KSMgetdblattr(model, "OpenNodeCount", &p.open_nodes), 0);
    EXPECT_EQ(KSMgetdblattr(model, "IterCount", &p.iter_count), 0);
    return p;
}

// stein27: a MIP whose search explores nodes; minimum 18.
TEST_F(AsyncProgressTest, CallbackLessMipRunAnswersLiveNodeCountAndObjVal) {
    std::string path = KSM_TEST_DATA_DIR;
    path += "/miplib/stein27.mps.gz";
    ASSERT_EQ(KSMreadmodel(env, path.c_str(), &model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 1), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "LogToConsole", 0), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OutputFlag", 1), 0);
    int numvars = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &numvars), 0);

    LogGate gate;
    gate.texts[0] = "Model fingerprint";  // before any progress point
    gate.texts[1] = "Explored ";         // the search is over, the run is not
    ASSERT_EQ(KSMsetlogcallbackfunc(model, &LogGate::on_line, &gate), 0);
    ASSERT_EQ(KSMoptimizeasync(model), 0);

    gate.wait_held(0);
    const Progress before = read_progress(model);
    int vars_during = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &vars_during), 0);
    double x = 0.0;
    EXPECT_EQ(KSMgetdblattrelement(model, "X", 0, &x), KSM_ERROR_OPTIMIZATION_IN_PROGRESS);
    double runtime = 0.0;
    EXPECT_EQ(KSMgetdblattr(model, "Runtime", &runtime), KSM_ERROR_OPTIMIZATION_IN_PROGRESS);
    gate.release();

    gate.wait_held(1);
    const Progress after = read_progress(model);
    gate.release();

    ASSERT_EQ(KSMsync(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    const double final_obj = objval();
    double final_nodes = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &final_nodes), 0);
    EXPECT_NEAR(final_obj, 18.0, 1e-6 * 18.0);

    EXPECT_EQ(before.status, KSM_INPROGRESS);
    EXPECT_EQ(before.obj_val, 1e100);  // minimization, nothing found yet
    EXPECT_EQ(before.node_count, 0.0);
    EXPECT_EQ(before.open_nodes, -1.0);
    EXPECT_EQ(vars_during, numvars);

    EXPECT_EQ(after.status, KSM_INPROGRESS);
    EXPECT_NEAR(after.obj_val, final_obj, 1e-6 * final_obj);
    EXPECT_GT(after.node_count, 0.0);
    EXPECT_LE(after.node_count, final_nodes);
    EXPECT_GT(after.iter_count, 0.0);
}

// A maximization starts its objective at -1e100 and its bound at +1e100.
TEST_F(AsyncProgressTest, ProgressStartsSignedByTheModelSense) {
    const double obj[2] = {1.0, 1.0};
    const double ub[2] = {4.0, 4.0};
    const char vtype[2] = {'I', 'I'};
    ASSERT_EQ(KSMnewmodel(env, &model, "max", 2, obj, nullptr, ub, vtype, nullptr), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "LogToConsole", 0), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OutputFlag", 1), 0);
    LogGate gate;
    gate.texts[0] = "Model fingerprint";
    ASSERT_EQ(KSMsetlogcallbackfunc(model, &LogGate::on_line, &gate), 0);
    ASSERT_EQ(KSMoptimizeasync(model), 0);
    gate.wait_held(0);
    double obj_val = 0.0, bound = 0.0;
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj_val), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    int wrong = 0;
    EXPECT_EQ(KSMgetintattr(model, "ObjVal", &wrong), KSM_ERROR_UNKNOWN_ATTRIBUTE);
    EXPECT_EQ(KSMgetintattr(model, "NoSuchAttribute", &wrong), KSM_ERROR_UNKNOWN_ATTRIBUTE);
    gate.release();
    ASSERT_EQ(KSMsync(model), 0);
    EXPECT_EQ(obj_val, -1e100);
    EXPECT_EQ(bound, 1e100);
    EXPECT_NEAR(objval(), 8.0, 1e-9);
}

}  // namespace
