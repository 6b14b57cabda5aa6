// Derived models and copies of a remote model against the loopback worker:
// the server makes them, the client's record stands for them with the
// reply's counts, and a copy into a local environment brings the model's
// data back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "loopback_worker.h"
#include "model/model.h"

namespace {

using loopback::Worker;

// The name carries its full ending: "p0033.mps.gz" gives the data folder followed by
// "/miplib/p0033.mps.gz". The string is returned by value, so a c_str() taken from it holds only
// until the end of the calling statement.
std::string miplib(const char *name) {
    std::string path = KSM_TEST_DATA_DIR;
    path += "/miplib/";
    path += name;
    return path;
}

// Opens a client session on the worker. The environment is created unstarted so that ComputeServer
// is already set when KSMstartenv runs. The checks are EXPECT because ASSERT needs a void
// function, so a failed start is recorded and the environment still goes back to the caller, who
// frees it.
KSMenv *session(const Worker &worker) {
    KSMenv *env = nullptr;
    EXPECT_EQ(KSMemptyenv(&env), 0);
    KSMsetintparam(env, "OutputFlag", 0);
    EXPECT_EQ(KSMsetstrparam(env, "ComputeServer", worker.host().c_str()), 0);
    EXPECT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    return env;
}

// Each test begins with p0033 read through env, which is tied to the worker, and with a second
// environment, local, that has no ComputeServer and gives the reference answers.
class RemoteDerived : public ::testing::Test {
protected:
    // The worker has to run first, because the session needs its host. A failed ASSERT here skips
    // the test body but TearDown still runs, which is why the pointers below start as null.
    void SetUp() override {
        ASSERT_TRUE(worker.start());
        env = session(worker);
        ASSERT_EQ(KSMreadmodel(env, miplib("p0033.mps.gz").c_str(), &model), 0)
            << KSMgeterrormsg(env);
        ASSERT_EQ(KSMemptyenv(&local), 0);
        KSMsetintparam(local, "OutputFlag", 0);
        ASSERT_EQ(KSMstartenv(local), 0);
    }
    // Models go before the environments they belong to, and made may hold models of both env and
    // local. The frame errors are checked last so that the traffic of the frees is covered too.
    void TearDown() override {
        for (KSMmodel *m : made) KSMfreemodel(m);
        KSMfreemodel(model);
        KSMfreeenv(env);
        KSMfreeenv(local);
        EXPECT_TRUE(worker.frame_errors().empty());
    }

    // Hands a model to TearDown for freeing, so a later ASSERT that leaves the test early does not
    // leak it. The argument is returned so the call can sit inside a check. A model kept here must
    // not also be freed by the test.
    KSMmodel *keep(KSMmodel *m) {
        if (m != nullptr) made.push_back(m);
        return m;
    }

    Worker worker;
    KSMenv *env = nullptr;
    KSMenv *local = nullptr;
    KSMmodel *model = nullptr;
    std::vector<KSMmodel *> made;
};

// A failed read is reported here with the attribute's name, so two failed reads that both return
// -1 still fail the test even though they compare equal.
int int_attr(KSMmodel *m, const char *name) {
    int v = -1;
    EXPECT_EQ(KSMgetintattr(m, name, &v), 0) << name;
    return v;
}

TEST_F(RemoteDerived, RelaxedAndFixedModelsAreNewServerModels) {
    KSMmodel *relaxed = nullptr;
    ASSERT_EQ(KSMrelaxmodel(model, &relaxed), 0) << KSMgeterrormsg(env);
    ASSERT_NE(keep(relaxed), nullptr);
    // A positive remote_id marks a model held by the server, and an id other than the source's
    // shows that the relaxation is a second model there and not another handle on the first.
    EXPECT_GT(relaxed->remote_id, 0);
    EXPECT_NE(relaxed->remote_id, model->remote_id);
    EXPECT_EQ(int_attr(relaxed, "NumVars"), int_attr(model, "NumVars"));
    EXPECT_EQ(int_attr(relaxed, "NumConstrs"), int_attr(model, "NumConstrs"));

    // The relaxation solves on the server as the local relaxation does.
    ASSERT_EQ(KSMoptimize(relaxed), 0) << KSMgeterrormsg(env);
    KSMmodel *lm = nullptr, *lrelaxed = nullptr;
    ASSERT_EQ(KSMreadmodel(local, miplib("p0033.mps.gz").c_str(), &lm), 0);
    keep(lm);
    ASSERT_EQ(KSMrelaxmodel(lm, &lrelaxed), 0);
    keep(lrelaxed);
    ASSERT_EQ(KSMoptimize(lrelaxed), 0);
    double robj = 0.0, lobj = 0.0;
    ASSERT_EQ(KSMgetdblattr(relaxed, "ObjVal", &robj), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMgetdblattr(lrelaxed, "ObjVal", &lobj), 0);
    // The tolerance is relative to the local value, since the two objectives come from separate
    // solves.
    EXPECT_NEAR(robj, lobj, 1e-6 * std::fabs(lobj));

    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    KSMmodel *fixed = nullptr;
    ASSERT_EQ(KSMfixmodel(model, &fixed), 0) << KSMgeterrormsg(env);
    ASSERT_NE(keep(fixed), nullptr);
    EXPECT_GT(fixed->remote_id, 0);
    EXPECT_EQ(int_attr(fixed, "NumVars"), int_attr(model, "NumVars"));
    KSMmodel *feasibility = nullptr;
    ASSERT_EQ(KSMfeasibility(model, &feasibility), 0) << KSMgeterrormsg(env);
    EXPECT_GT(keep(feasibility)->remote_id, 0);
    // A model without quadratic parts has nothing to linearize: the server
    // answers without a model, which is no error.
    KSMmodel *linear = nullptr;
    ASSERT_EQ(KSMlinearizemodel(model, &linear), 0) << KSMgeterrormsg(env);
    if (keep(linear) != nullptr) {
        EXPECT_GT(linear->remote_id, 0);
    }
    // The server's refusal comes with its text: p0033 is feasible, so it
    // has no IIS model.
    KSMmodel *iis = nullptr;
    // Which error code comes back is left open; the test asks only that the call fails, leaves the
    // output null and sets a message.
    EXPECT_NE(KSMiismodel(model, &iis), 0);
    EXPECT_EQ(iis, nullptr);
    EXPECT_NE(std::string(KSMgeterrormsg(env)), "");
}

TEST_F(RemoteDerived, ACopyIntoALocalEnvironmentHasTheSameOptimum) {
    KSMmodel *copy = nullptr;
    ASSERT_EQ(KSMcopymodeltoenv(model, local, &copy), 0) << KSMgeterrormsg(env);
    ASSERT_NE(keep(copy), nullptr);
    // A remote_id of 0 marks a model that lives in the client, so the solve below runs in local
    // and its error text is read from there.
    EXPECT_EQ(copy->remote_id, 0);
    EXPECT_EQ(int_attr(copy, "NumVars"), 33);
    EXPECT_EQ(int_attr(copy, "NumConstrs"), 16);
    // With 33 of 33 columns integer, the variable types came across as well as the counts; without
    // them the copy would solve as a plain relaxation.
    EXPECT_EQ(int_attr(copy, "NumIntVars"), 33);
    ASSERT_EQ(KSMoptimize(copy), 0) << KSMgeterrormsg(local);
    EXPECT_EQ(int_attr(copy, "Status"), KSM_OPTIMAL);
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(copy, "ObjVal", &obj), 0);
    // The allowed error is 1e-6 * 3089, about 0.0031.
    EXPECT_NEAR(obj, 3089.0, 1e-6 * 3089.0);
}

TEST_F(RemoteDerived, ACopyIntoAnotherSessionIsRefused) {
    KSMenv *other = session(worker);
    KSMmodel *copy = nullptr;
    // The copy is refused although both sessions are on the same worker, and the message is read
    // from the source model's environment, not the target's.
    EXPECT_EQ(KSMcopymodeltoenv(model, other, &copy), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(copy, nullptr);
    EXPECT_STREQ(KSMgeterrormsg(env), "Unable to copy model out of Zazariv Erodaz");
    // This session is not a fixture member, so TearDown does not know it. The checks above are
    // EXPECT, so this line is reached even when one of them fails.
    KSMfreeenv(other);
}

// The presolved model, the feasibility relaxation and the reset keep the
// server busy: they run through the client loop and end with the reply's
// counts, as the same calls on the local model give them.
TEST_F(RemoteDerived, PresolveFeasrelaxAndResetRunOnTheServer) {
    KSMmodel *lm = nullptr;
    ASSERT_EQ(KSMreadmodel(local, miplib("p0033.mps.gz").c_str(), &lm), 0);
    keep(lm);
    KSMmodel *presolved = nullptr, *lpresolved = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(keep(presolved), nullptr);
    ASSERT_EQ(KSMpresolvemodel(lm, &lpresolved), 0);
    keep(lpresolved);
    EXPECT_GT(presolved->remote_id, 0);
    EXPECT_EQ(int_attr(presolved, "NumVars"), int_attr(lpresolved, "NumVars"));
    EXPECT_EQ(int_attr(presolved, "NumConstrs"), int_attr(lpresolved, "NumConstrs"));

    // The sizes are taken before the relaxation, which adds columns to the model in place; n is
    // also the baseline for the growth check further down.
    const int n = int_attr(lm, "NumVars"), m = int_attr(lm, "NumConstrs");
    std::vector<double> colpen(size_t(n), 1.0), rowpen(size_t(m), 1.0);
    double rfeas = -2.0, lfeas = -2.0;
    ASSERT_EQ(KSMfeasrelax(model, 0, 0, colpen.data(), colpen.data(), rowpen.data(), &rfeas), 0)
        << KSMgeterrormsg(env);
    ASSERT_EQ(KSMfeasrelax(lm, 0, 0, colpen.data(), colpen.data(), rowpen.data(), &lfeas), 0);
    // Only the local model gets an update before its counts are read. The remote record is
    // compared without one, so its new counts have to come from the relaxation call itself.
    ASSERT_EQ(KSMupdatemodel(lm), 0);
    EXPECT_EQ(rfeas, lfeas);
    EXPECT_GT(int_attr(model, "NumVars"), n);  // the same record, relaxed
    EXPECT_EQ(int_attr(model, "NumVars"), int_attr(lm, "NumVars"));
    EXPECT_EQ(int_attr(model, "NumConstrs"), int_attr(lm, "NumConstrs"));

    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(int_attr(model, "Status"), KSM_OPTIMAL);
    // The count is taken right before the reset and compared before Status is read, so any
    // increase comes from the reset alone.
    const size_t before = worker.routines().size();
    ASSERT_EQ(KSMreset(model, 1), 0) << KSMgeterrormsg(env);
    EXPECT_GT(worker.routines().size(), before);
    EXPECT_EQ(int_attr(model, "Status"), KSM_LOADED);
}

// Queries answered by the server agree with the same queries on the local
// model read from the same file.
TEST_F(RemoteDerived, ModelQueriesAndNameLookupsAnswerAsLocally) {
    KSMmodel *lm = nullptr;
    ASSERT_EQ(KSMreadmodel(local, miplib("p0033.mps.gz").c_str(), &lm), 0);
    keep(lm);
    const int n = int_attr(lm, "NumVars");
    size_t rnz = 0, lnz = 0;
    // Without arrays only the count travels.
    ASSERT_EQ(KSMXgetvars(model, &rnz, nullptr, nullptr, nullptr, 0, n), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMXgetvars(lm, &lnz, nullptr, nullptr, nullptr, 0, n), 0);
    EXPECT_EQ(rnz, lnz);
    // One start per variable, while the index and value arrays take the count from the first call.
    // Each side is sized by its own count, so a mismatch shows up as a failed comparison and not
    // as a write past a vector.
    std::vector<size_t> rb(n), lb(n);
    std::vector<int> ri(rnz), li(lnz);
    std::vector<double> rv(rnz), lv(lnz);
    ASSERT_EQ(KSMXgetvars(model, &rnz, rb.data(), ri.data(), rv.data(), 0, n), 0);
    ASSERT_EQ(KSMXgetvars(lm, &lnz, lb.data(), li.data(), lv.data(), 0, n), 0);
    EXPECT_EQ(rb, lb);
    EXPECT_EQ(ri, li);
    EXPECT_EQ(rv, lv);
    // Reading all 16 rows must give as many nonzeros as reading all columns, since both walk the
    // same matrix.
    size_t cnz = 0;
    ASSERT_EQ(KSMXgetconstrs(model, &cnz, nullptr, nullptr, nullptr, 0, 16), 0);
    EXPECT_EQ(cnz, lnz);
    double rc = 0.0, lc = 0.0;
    // li[0] is the row of the first nonzero in the column-wise listing, so together with column 0
    // it names a stored coefficient as long as that column is not empty.
    ASSERT_EQ(KSMgetcoeff(model, li[0], 0, &rc), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMgetcoeff(lm, li[0], 0, &lc), 0);
    EXPECT_EQ(rc, lc);
    // Rows run from 0 to 15, so 16 is the first index past the end.
    EXPECT_EQ(KSMgetcoeff(model, 16, 0, &rc), KSM_ERROR_INDEX_OUT_OF_RANGE);

    char *name = nullptr;
    // The names come from the local model and are looked up in the remote one, so a match shows
    // that both keep the same names in the same order.
    ASSERT_EQ(KSMgetstrattrelement(lm, "VarName", 5, &name), 0);
    int index = -1;
    ASSERT_EQ(KSMgetvarbyname(model, name, &index), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(index, 5);
    ASSERT_EQ(KSMgetstrattrelement(lm, "ConstrName", 3, &name), 0);
    ASSERT_EQ(KSMgetconstrbyname(model, name, &index), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(index, 3);
    // An unknown name is not an error: the call returns 0 and sets the index to -1. The index
    // still held 3 from the lookup before, so the -1 must have been written by this call.
    ASSERT_EQ(KSMgetvarbyname(model, "no such name", &index), 0);
    EXPECT_EQ(index, -1);
    // Starts at -1 so that the expected 0 can only come from the call; nodes below does the same.
    int nq = -1;
    ASSERT_EQ(KSMgetq(model, &nq, nullptr, nullptr, nullptr), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(nq, 0);
    int nodes = -1;
    ASSERT_EQ(KSMgetnlobj(model, &nodes, nullptr, nullptr, nullptr), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(nodes, 0);

    // An SOS constraint sent with an update comes back member for member.
    const int sos_type = 1, sos_beg[1] = {0}, sos_ind[2] = {2, 7};
    const double sos_wt[2] = {1.0, 2.0};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &sos_type, sos_beg, sos_ind, sos_wt), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgeterrormsg(env);
    // The starting values differ from the expected ones, so an output that was never filled in is
    // noticed.
    int members = -1, got_type = 0, got_beg = -1, got_ind[2] = {}, count_only = -1;
    double got_wt[2] = {};
    ASSERT_EQ(KSMgetsos(model, &count_only, nullptr, nullptr, nullptr, nullptr, 0, 1), 0)
        << KSMgeterrormsg(env);
    // The count is of members, not of sets: one set with variables 2 and 7 gives 2.
    EXPECT_EQ(count_only, 2);
    ASSERT_EQ(KSMgetsos(model, &members, &got_type, &got_beg, got_ind, got_wt, 0, 1), 0)
        << KSMgeterrormsg(env);
    EXPECT_EQ(members, 2);
    EXPECT_EQ(got_type, 1);
    EXPECT_EQ(got_beg, 0);
    EXPECT_EQ(got_ind[1], 7);
    EXPECT_EQ(got_wt[1], 2.0);

    // A piecewise-linear objective sent with an update comes back point
    // for point.
    KSMmodel *pm = model;
    const double px[3] = {0.0, 1.0, 2.0}, py[3] = {0.0, 1.0, 4.0};
    ASSERT_EQ(KSMsetpwlobj(pm, 1, 3, px, py), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(pm), 0) << KSMgeterrormsg(env);
    int points = -1;
    ASSERT_EQ(KSMgetpwlobj(pm, 1, &points, nullptr, nullptr), 0) << KSMgeterrormsg(env);
    // This is an ASSERT because gx and gy hold exactly three points and the next call fills them.
    ASSERT_EQ(points, 3);
    double gx[3] = {}, gy[3] = {};
    ASSERT_EQ(KSMgetpwlobj(pm, 1, &points, gx, gy), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(gy[2], 4.0);
    EXPECT_EQ(gx[1], 1.0);
    // Variable 0 has no piecewise-linear objective, which is reported as zero points and not as an
    // error; points still held 3 before.
    ASSERT_EQ(KSMgetpwlobj(pm, 0, &points, nullptr, nullptr), 0);
    EXPECT_EQ(points, 0);

    // A quadratic constraint added to both models reads back the same,
    // first its sizes, then each array given (the linear values alone, or
    // every array).
    const int qlind[2] = {0, 3}, qrow[3] = {1, 2, 2}, qcol[3] = {1, 2, 4};
    const double qlval[2] = {1.0, -2.0}, qval[3] = {1.0, 0.5, 3.0};
    // The remote model already carries the SOS set and the piecewise objective, which the local
    // one lacks. Quadratic constraints have an index range of their own, so the new one is number
    // 0 in both.
    for (KSMmodel *m : {model, lm}) {
        ASSERT_EQ(KSMaddqconstr(m, 2, qlind, qlval, 3, qrow, qcol, qval, '<', 5.0, "qc"), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env);
    }
    int rl = -1, rq = -1, ll = -1, lq = -1;
    ASSERT_EQ(KSMgetqconstr(model, 0, &rl, nullptr, nullptr, &rq, nullptr, nullptr, nullptr), 0)
        << KSMgeterrormsg(env);
    ASSERT_EQ(KSMgetqconstr(lm, 0, &ll, nullptr, nullptr, &lq, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rl, ll);
    EXPECT_EQ(rq, lq);
    std::vector<double> rlv(static_cast<size_t>(rl), 0.0), llv(static_cast<size_t>(ll), 0.0);
    // Only the linear values are asked for, with null for the arrays around them, so the reply
    // must be matched to the arrays that were given and not to a fixed order.
    ASSERT_EQ(KSMgetqconstr(model, 0, &rl, nullptr, rlv.data(), &rq, nullptr, nullptr, nullptr),
              0)
        << KSMgeterrormsg(env);
    ASSERT_EQ(KSMgetqconstr(lm, 0, &ll, nullptr, llv.data(), &lq, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rlv, llv);
    const size_t nl = static_cast<size_t>(rl), nq2 = static_cast<size_t>(rq);
    std::vector<int> rli(nl), lli(nl), rr(nq2), lr(nq2), rc2(nq2), lc2(nq2);
    std::vector<double> rqv(nq2), lqv(nq2);
    ASSERT_EQ(KSMgetqconstr(model, 0, &rl, rli.data(), rlv.data(), &rq, rr.data(), rc2.data(),
                            rqv.data()),
              0)
        << KSMgeterrormsg(env);
    ASSERT_EQ(KSMgetqconstr(lm, 0, &ll, lli.data(), llv.data(), &lq, lr.data(), lc2.data(),
                            lqv.data()),
              0);
    EXPECT_EQ(rli, lli);
    EXPECT_EQ(rr, lr);
    EXPECT_EQ(rc2, lc2);
    EXPECT_EQ(rqv, lqv);
    // Each model has one quadratic constraint, so index 1 is already out of range, even when only
    // the sizes are asked for.
    EXPECT_EQ(KSMgetqconstr(model, 1, &rl, nullptr, nullptr, &rq, nullptr, nullptr, nullptr),
              KSM_ERROR_INDEX_OUT_OF_RANGE);
}

// KSMwrite streams the server's file into the local file, which reads back
// to the same model; a name without a known suffix is refused first.
TEST_F(RemoteDerived, WritingStreamsTheServersFile) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/ksm_remote_write_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string lp = std::string(dir) + "/out.lp";
    ASSERT_EQ(KSMwrite(model, lp.c_str()), 0) << KSMgeterrormsg(env);
    KSMmodel *back = nullptr;
    ASSERT_EQ(KSMreadmodel(local, lp.c_str(), &back), 0) << KSMgeterrormsg(local);
    keep(back);
    EXPECT_EQ(int_attr(back, "NumVars"), 33);
    EXPECT_EQ(int_attr(back, "NumConstrs"), 16);
    EXPECT_EQ(int_attr(back, "NumIntVars"), 33);
    ASSERT_EQ(KSMoptimize(back), 0);
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(back, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 3089.0, 1e-6 * 3089.0);

    const std::string odd = std::string(dir) + "/out.unknown";
    // The count of routines must stay the same over the refused write, which shows that the suffix
    // is checked in the client before anything is sent.
    const size_t sent = worker.routines().size();
    EXPECT_EQ(KSMwrite(model, odd.c_str()), KSM_ERROR_FILE_WRITE);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)), "Unknown file type for file '" + odd + "'");
    EXPECT_EQ(worker.routines().size(), sent);
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove(lp.c_str());
    rmdir(dir);
}

}  // namespace
