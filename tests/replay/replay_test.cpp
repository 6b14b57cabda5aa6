// KSMreplay: a recorded session played back in a fresh directory, and
// recordings that are cut short, damaged or crafted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "recording_files.h"

namespace {

using namespace recording_files;

// The replay's standard output and status.
struct ReplayRun {
    int status;
    std::string out;
};

// Runs the replay between the start and the end of gtest's capture. The status is stored first
// because the capture must stay open during the call and be closed before the next one. Relative
// names, of the recording and of the files the replay writes, refer to the current directory.
ReplayRun replay(const std::string &file) {
    testing::internal::CaptureStdout();
    const int rc = KSMreplay(file.c_str());
    return {rc, testing::internal::GetCapturedStdout()};
}

bool has(const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
}

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened reads as an
// empty text.
std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tests open recording000.ksmr by name, which holds because each makes one recording in a
// directory that starts without any.
class Replay : public InTempDir {};

// A function that returns a value cannot use the ASSERT macros, so a failed query is reported and
// 0 is returned.
double objective(KSMmodel *m) {
    double v = 0;
    EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &v), 0);
    return v;
}

// The returned point of a model satisfies its rows, bounds and
// integrality (tolerance 1e-6).
void expect_feasible(KSMmodel *m) {
    int n = 0, rows = 0;
    ASSERT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(m, "NumConstrs", &rows), 0);
    // The sizes come first, because the array queries below fill buffers of exactly n and rows
    // elements.
    const size_t nn = static_cast<size_t>(n), nr = static_cast<size_t>(rows);
    std::vector<double> x(nn), lb(nn), ub(nn), rhs(nr);
    std::vector<char> vtype(nn), sense(nr);
    ASSERT_EQ(KSMgetdblattrarray(m, "X", 0, n, x.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(m, "LB", 0, n, lb.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(m, "UB", 0, n, ub.data()), 0);
    ASSERT_EQ(KSMgetcharattrarray(m, "VType", 0, n, vtype.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(m, "RHS", 0, rows, rhs.data()), 0);
    ASSERT_EQ(KSMgetcharattrarray(m, "Sense", 0, rows, sense.data()), 0);
    // Row activities are summed column by column with one coefficient query per row and column.
    // That costs n times rows calls, which is acceptable only for small models like these.
    std::vector<double> act(nr, 0.0);
    for (int j = 0; j < n; j++) {
        EXPECT_GE(x[size_t(j)], lb[size_t(j)] - 1e-6);
        EXPECT_LE(x[size_t(j)], ub[size_t(j)] + 1e-6);
        // A variable of a type other than 'C' must be within 1e-6 of a whole number.
        if (vtype[size_t(j)] != 'C') {
            EXPECT_NEAR(x[size_t(j)], std::round(x[size_t(j)]), 1e-6);
        }
        for (int i = 0; i < rows; i++) {
            double a = 0;
            ASSERT_EQ(KSMgetcoeff(m, i, j, &a), 0);
            act[size_t(i)] += a * x[size_t(j)];
        }
    }
    for (int i = 0; i < rows; i++) {
        // The tolerance grows with the right-hand side: 1e-6 for a row with 0, about 1e-3 for the
        // row "cap" with 1000.
        const double tol = 1e-6 * (1 + std::fabs(rhs[size_t(i)]));
        // An equality row passes through both tests, as its sense is neither '>' nor '<'. An
        // inequality is checked on one side only.
        if (sense[size_t(i)] != '>') {
            EXPECT_LE(act[size_t(i)], rhs[size_t(i)] + tol) << i;
        }
        if (sense[size_t(i)] != '<') {
            EXPECT_GE(act[size_t(i)], rhs[size_t(i)] - tol) << i;
        }
    }
}

// A recorded session over afiro and p0033: parameters, reads, structural
// and value changes, a MIP start, optimize, writes, a relaxed model, a
// feasibility relaxation of an infeasible copy, an IIS, a short tuning run,
// frees.
TEST_F(Replay, ARecordedSessionReplaysToTheSameResults) {
    std::string log;
    KSMenv *env = recording_env(&log);
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 1), 0);
    KSMmodel *afiro = nullptr, *p0033 = nullptr;
    ASSERT_EQ(KSMreadmodel(env, data_file("netlib/afiro.mps.gz").c_str(), &afiro), 0);
    ASSERT_EQ(KSMreadmodel(env, data_file("miplib/p0033.mps.gz").c_str(), &p0033), 0);
    ASSERT_EQ(KSMoptimize(afiro), 0);
    // The tolerance is relative, about 4.6e-4 here and 3.1e-3 for p0033 below.
    EXPECT_NEAR(objective(afiro), -464.7531428571, 1e-6 * 464.75);
    ASSERT_EQ(KSMoptimize(p0033), 0);
    EXPECT_NEAR(objective(p0033), 3089.0, 1e-6 * 3089.0);
    ASSERT_NO_FATAL_FAILURE(expect_feasible(p0033));
    // afiro: a new column and row, one row deleted and renamed rows and
    // columns, a bound, a right-hand side and an objective change.
    int ind[2] = {0, 1};
    double val[2] = {1.0, 1.0};
    // The same two arrays serve twice: here they give the new column's entries in rows 0 and 1, in
    // the next call the new row's entries in columns 0 and 1.
    ASSERT_EQ(KSMaddvar(afiro, 2, ind, val, 0.0, 0.0, 10.0, 'C', "extra"), 0);
    ASSERT_EQ(KSMaddconstr(afiro, 2, ind, val, '<', 1e3, "cap"), 0);
    // Puts the additions into a group of their own. The deletion and the value changes that follow
    // are left pending and go out with the next optimize call.
    ASSERT_EQ(KSMupdatemodel(afiro), 0);
    int del = 5;
    ASSERT_EQ(KSMdelconstrs(afiro, 1, &del), 0);
    ASSERT_EQ(KSMsetstrattrelement(afiro, "VarName", 0, "first"), 0);
    ASSERT_EQ(KSMsetstrattrelement(afiro, "ConstrName", 0, "row0"), 0);
    ASSERT_EQ(KSMsetdblattrelement(afiro, "UB", 1, 500.0), 0);
    ASSERT_EQ(KSMsetdblattrelement(afiro, "RHS", 2, 0.5), 0);
    ASSERT_EQ(KSMsetdblattrelement(afiro, "Obj", 3, -0.5), 0);
    ASSERT_EQ(KSMoptimize(afiro), 0);
    ASSERT_NO_FATAL_FAILURE(expect_feasible(afiro));
    // p0033: a column deleted, a MIP start.
    int gone = 32;
    // Index 32 is the last of the 33 columns of p0033, so no other column moves, and the start
    // values below still mean the first two columns.
    ASSERT_EQ(KSMdelvars(p0033, 1, &gone), 0);
    ASSERT_EQ(KSMupdatemodel(p0033), 0);
    // A partial start: only two columns get a value.
    ASSERT_EQ(KSMsetdblattrelement(p0033, "Start", 0, 1.0), 0);
    ASSERT_EQ(KSMsetdblattrelement(p0033, "Start", 1, 0.0), 0);
    ASSERT_EQ(KSMoptimize(p0033), 0);
    // The deleted column makes this a different problem, so the point is checked for feasibility
    // instead of against the known optimum.
    ASSERT_NO_FATAL_FAILURE(expect_feasible(p0033));
    std::filesystem::create_directory("out");
    // The recording stores this as result.sol and the next write as result.lp. Two writes with the
    // same extension would share one name in the replay, and the second would overwrite the first.
    ASSERT_EQ(KSMwrite(afiro, "out/afiro.sol"), 0);
    ASSERT_EQ(KSMwrite(p0033, "out/p0033.lp"), 0);
    KSMmodel *relaxed = nullptr;
    ASSERT_EQ(KSMrelaxmodel(p0033, &relaxed), 0);
    // An infeasible copy: x0 + x1 <= 1 and >= 3.
    KSMmodel *bad = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &bad, "bad", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(bad, 2, ind, val, '<', 1.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(bad, 2, ind, val, '>', 3.0, nullptr), 0);
    // The rows must be in the model before it is copied, or the copy would not be infeasible.
    ASSERT_EQ(KSMupdatemodel(bad), 0);
    // The relaxation works on a copy, so that the IIS is computed on a model it has not touched.
    KSMmodel *bad_copy = KSMcopymodel(bad);
    ASSERT_NE(bad_copy, nullptr);
    ASSERT_EQ(KSMcomputeIIS(bad), 0);
    double relax_obj = 0;
    ASSERT_EQ(KSMfeasrelax(bad_copy, 0, 0, nullptr, nullptr, nullptr, &relax_obj), 0);
    ASSERT_EQ(KSMoptimize(bad_copy), 0);
    // Last, a short tuning run of afiro.
    KSMenv *afiro_env = KSMgetenv(afiro);
    ASSERT_EQ(KSMsetintparam(afiro_env, "KEST_PAR_TUNENUMPARAMSETS", 2), 0);
    ASSERT_EQ(KSMsetintparam(afiro_env, "TuneTrials", 1), 0);
    ASSERT_EQ(KSMsetdblparam(afiro_env, "TuneTimeLimit", 5.0), 0);
    ASSERT_EQ(KSMtunemodel(afiro), 0);
    // Every model and the environment are freed, because the replay reports those left over and
    // the test demands that "leaked" does not appear.
    KSMfreemodel(bad_copy);
    KSMfreemodel(bad);
    KSMfreemodel(relaxed);
    KSMfreemodel(afiro);
    KSMfreemodel(p0033);
    KSMfreeenv(env);

    // The replay, in a directory of its own.
    std::filesystem::create_directory("replay");
    // The replay writes into the current directory, so it gets a separate one, and its results
    // cannot be confused with the files of the recorded session.
    std::filesystem::current_path("replay");
    ReplayRun r = replay("../recording000.ksmr");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Replay complete")) << r.out;
    // A result that differs from the recorded one is only reported and leaves the status at 0, so
    // the output has to be searched as well.
    EXPECT_FALSE(has(r.out, "mismatch")) << r.out;
    EXPECT_FALSE(has(r.out, "leaked")) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Delete 1 rows")) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Tune")) << r.out;
    // The replayed session must end in the same bytes as the files the recorded session wrote
    // itself.
    EXPECT_EQ(file_text("result.sol"), file_text("../out/afiro.sol"));
    EXPECT_EQ(file_text("result.lp"), file_text("../out/p0033.lp"));
    EXPECT_TRUE(has(r.out, "*Replay* Use current directory to write file 'result.sol'") ||
                has(r.out, "*Replay* Write to file 'result.sol'"));
}

// General, function-option and nonlinear changes travel in the update
// groups and rebuild the same model.
TEST_F(Replay, GeneralAndNonlinearChangesReplay) {
    std::string log;
    KSMenv *env = recording_env(&log);
    KSMmodel *m = nullptr;
    double obj[4] = {1, 1, 1, 1};
    ASSERT_EQ(KSMnewmodel(env, &m, "gn", 4, obj, nullptr, nullptr, nullptr, nullptr), 0);
    int vars[2] = {1, 2};
    // Column 0 becomes the maximum of columns 1 and 2 and the constant 1. The constraint has index
    // 0, "gone" gets 1 and "sine" gets 2.
    ASSERT_EQ(KSMaddgenconstrMax(m, "mx", 0, 2, vars, 1.0), 0);
    ASSERT_EQ(KSMaddgenconstrMax(m, "gone", 3, 2, vars, 0.0), 0);
    ASSERT_EQ(KSMaddgenconstrSin(m, "sine", 0, 3, nullptr), 0);
    // sin(x2) as the objective, x1 * x2 <= 3 as a constraint.
    const int op[2] = {9, 1};
    // An expression is a tree in three parallel arrays. Node 0 is the sine (9) with parent -1 for
    // the root and an unused data entry of -1; node 1 is a variable (1) whose data entry is column
    // 2 and whose parent is node 0.
    const double data[2] = {-1, 2};
    const int parent[2] = {-1, 0};
    ASSERT_EQ(KSMsetnlobj(m, 2, op, data, parent), 0);
    const int pop[3] = {4, 1, 1};
    // Node 0 is the product (4), and nodes 1 and 2 are the variables x1 and x2, both children of
    // node 0.
    const double pdata[3] = {-1, 1, 2};
    const int pparent[3] = {-1, 0, 0};
    ASSERT_EQ(KSMaddnlconstr(m, 3, pop, pdata, pparent, '<', 3.0, "prod"), 0);
    ASSERT_EQ(KSMaddnlconstr(m, 3, pop, pdata, pparent, '<', 5.0, "spare"), 0);
    // The constraints must exist before the deletions and changes below can name them by index.
    ASSERT_EQ(KSMupdatemodel(m), 0);
    int one = 1;
    // Index 1 is "gone" among the general constraints and, in the next call, "spare" among the
    // nonlinear ones. Each kind is numbered on its own.
    ASSERT_EQ(KSMdelgenconstrs(m, 1, &one), 0);
    ASSERT_EQ(KSMdelnlconstrs(m, 1, &one), 0);
    ASSERT_EQ(KSMsetstrattrelement(m, "GenConstrName", 0, "renamed"), 0);
    ASSERT_EQ(KSMsetstrattrelement(m, "NLCName", 0, "product"), 0);
    // The sine constraint still has index 2, because the deletion of index 1 is pending until the
    // update.
    ASSERT_EQ(KSMsetintattrelement(m, "FuncNonlinear", 2, 1), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    int count = 0;
    ASSERT_EQ(KSMgetintattr(m, "NumGenConstrs", &count), 0);
    // Three were added and one deleted. Of the two nonlinear constraints one is left; the
    // objective does not count as one.
    EXPECT_EQ(count, 2);
    ASSERT_EQ(KSMgetintattr(m, "NumNLConstrs", &count), 0);
    EXPECT_EQ(count, 1);
    KSMfreemodel(m);
    KSMfreeenv(env);
    std::vector<Record> records = read_records("recording000.ksmr");
    std::vector<uint32_t> ids = routines(records);
    // Only the presence of these routines is required here, not their order.
    for (uint32_t id : {132u, 133u, 134u, 143u, 153u, 154u, 155u, 158u})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    for (const Record &rec : records) {
        if (rec.routine != 143) continue;
        EXPECT_EQ(rec.args[1].i(), 4);  // FuncNonlinear
        // One constraint is changed. The value is compared as a double, the form in which this
        // record carries even an integer option.
        EXPECT_EQ(rec.args[2].i(), 1);
        EXPECT_EQ(rec.args[4].d(), 1.0);
    }
    std::filesystem::create_directory("replay");
    std::filesystem::current_path("replay");
    ReplayRun r = replay("../recording000.ksmr");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "mismatch")) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Delete 1 general constraints")) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Change 1 NLC names")) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Change 1 general constraint option FuncNonlinear")) << r.out;
}

// A model read from an LP file with quadratic, general and SOS constraints
// replays with the same counts and result.
TEST_F(Replay, AModelReadFromAnLpFileReplays) {
    // The LP file is written from an environment that does not record, so the recorded session
    // starts with the read alone.
    KSMenv *plain = nullptr;
    ASSERT_EQ(KSMemptyenv(&plain), 0);
    ASSERT_EQ(KSMsetintparam(plain, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(plain), 0);
    KSMmodel *m = nullptr;
    double obj[3] = {1, 1, 1};
    double ub[3] = {3, 3, 10};
    ASSERT_EQ(KSMnewmodel(plain, &m, "lp", 3, obj, nullptr, ub, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double val[2] = {1, 1};
    ASSERT_EQ(KSMaddconstr(m, 2, ind, val, '>', 1.0, "c1"), 0);
    // Both index arrays are the same, so the terms are the squares: x0^2 + x1^2 <= 4.
    ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 2, ind, ind, val, '<', 4.0, "q1"), 0);
    // Column 2 is the maximum of columns 0 and 1. The constant -1e100 lies far below both and
    // never decides it.
    ASSERT_EQ(KSMaddgenconstrMax(m, "g1", 2, 2, ind, -1e100), 0);
    int type = 1, beg = 0;
    double weights[2] = {1, 2};
    // One set of type 1 with two members, starting at position 0 of the index and weight arrays.
    ASSERT_EQ(KSMaddsos(m, 1, 2, &type, &beg, ind, weights), 0);
    ASSERT_EQ(KSMwrite(m, "m.lp"), 0);
    KSMfreemodel(m);
    KSMfreeenv(plain);

    std::string log;
    KSMenv *env = recording_env(&log);
    ASSERT_EQ(KSMreadmodel(env, "m.lp", &m), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetstrattrelement(m, "QCName", 0, "renamed"), 0);
    // Raising the limit from 4 to 5 leaves the optimum alone, as x0^2 + x1^2 is 1 there. The
    // change is there to be recorded.
    ASSERT_EQ(KSMsetdblattrelement(m, "QCRHS", 0, 5.0), 0);
    ASSERT_EQ(KSMoptimize(m), 0);
    // SOS1 keeps one of x, y: x + y >= 1 puts it at 1, and z = max(x, y) = 1.
    EXPECT_NEAR(objective(m), 2.0, 1e-6);
    KSMfreemodel(m);
    KSMfreeenv(env);
    std::filesystem::create_directory("replay");
    std::filesystem::current_path("replay");
    ReplayRun r = replay("../recording000.ksmr");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "mismatch")) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Change 1 QC names")) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Change 1 QC RHS values")) << r.out;
}

TEST_F(Replay, AnEmptyRecordingAndOneOfAnotherVersion) {
    // A header with no record after it, not even the end record, is a complete recording and
    // replays with status 0.
    Writer w;
    w.header();
    w.save("empty.ksmr");
    ReplayRun r = replay("empty.ksmr");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "*Replay* Reached end of replay file")) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Kestrum API routine runtime: 0.00s")) << r.out;
    Writer old;
    // The version is compared before the first record is read. A recording of another major
    // version ends the replay with a message, yet not with an error.
    old.header(13);
    old.begin(99999, 0);  // never read
    old.save("old.ksmr");
    r = replay("old.ksmr");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "*Replay* Version mismatch (current version is 14.0)")) << r.out;
    Writer later;
    // Only the third number differs from a plain 14.0 header, and that is accepted.
    later.header(14, 0, 5);
    later.begin(1, 1);
    later.handle(77);
    later.begin(41, 0);
    later.begin(1, 1);  // after the end: not read
    later.handle(78);
    later.save("later.ksmr");
    r = replay("later.ksmr");
    EXPECT_EQ(r.status, 0) << r.out;
    // Environment 77 is never freed and counts as leaked. Had the replay read past the end record,
    // 78 would make it two.
    EXPECT_TRUE(has(r.out, "*Replay* Environments leaked: 1")) << r.out;
    // A compressed recording is read through its decompression program.
    ASSERT_EQ(std::system("gzip -k later.ksmr"), 0);
    r = replay("later.ksmr.gz");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Load new Kestrum environment")) << r.out;
}

// Routine 3 of a model (handle 2) of two variables and one row, loaded
// into environment 1, with the column starts, lengths and row indices
// given (x0 + x1 <= 4 by default) and q quadratic objective terms.
void load_record(Writer *w, const std::vector<int64_t> &beg = {0, 1},
                 const std::vector<int32_t> &len = {1, 1}, const std::vector<int32_t> &ind = {0, 0},
                 int q = 0, const std::vector<int32_t> &qrow = {},
                 const std::vector<int32_t> &qcol = {}, const std::vector<double> &qval = {}) {
    // Writes the arguments in a fixed order, as the replay tells them apart by position. An array
    // the model does not have is still written, with a count of 0.
    w->begin(3, 23);
    w->handle(1);
    w->handle(2);
    w->empty(3);
    w->i(2);
    w->i(1);
    w->i(1);
    w->d(0.0);
    w->dbls({1.0, 1.0});
    w->raw(6, "<");
    w->dbls({4.0});
    // Column j takes len[j] entries from position beg[j] on. By default column 0 has entry 0 and
    // column 1 has entry 1, both in row 0.
    w->longs(beg);
    w->ints(len);
    w->ints(ind);
    // Sized after the row indices, so a case that changes them still has one coefficient for each.
    w->dbls(std::vector<double>(ind.size(), 1.0));
    w->empty(8);
    w->empty(8);
    w->empty(6);
    // The number of terms is written independently of the three arrays, so that a case can make
    // them disagree.
    w->i(q);
    w->ints(qrow);
    w->ints(qcol);
    w->dbls(qval);
    w->empty(6);
    w->empty(6);
}

// An environment (handle 1) with a model (handle 2, private environment 3)
// of two variables and one row x0 + x1 <= 4.
void session_start(Writer *w) {
    w->header();
    w->begin(1, 1);
    w->handle(1);
    load_record(w);
    // Binds environment 3 to model 2. Parameters meant for the model are then recorded under
    // handle 3, not 1.
    w->begin(40, 2);
    w->handle(2);
    w->handle(3);
}

TEST_F(Replay, RefusedRecordings) {
    // Each case is an otherwise well-formed recording with one defect. A null line means that only
    // the status and the general message are checked. The builders capture nothing, so they
    // convert to plain function pointers.
    struct Case {
        const char *name;
        int status;
        const char *line;
        void (*build)(Writer *);
    } cases[] = {
        {"cut in a record", 10012, nullptr,
         [](Writer *w) {
             session_start(w);
             w->begin(9, 1);
             // The file ends after the argument's type; its count and the handle are absent.
             w->u32(12);
         }},
        {"26 arguments", 10012, nullptr,
         [](Writer *w) {
             session_start(w);
             w->begin(16, 26);
             // The arguments themselves are valid integers, so it is their number that is refused.
             for (int i = 0; i < 26; i++) w->i(0);
         }},
        {"a long header text", 10012, nullptr,
         [](Writer *w) {
             // The header is written by hand, because its first text is the defect.
             w->text(std::string(300, 'x'));
             w->text("linux64");
         }},
        {"an unknown type", 10012, nullptr,
         [](Writer *w) {
             session_start(w);
             w->begin(9, 1);
             // With a count of 0 there is no payload to misread, so the type itself must be what
             // fails.
             w->u32(14);
             w->u32(0);
         }},
        {"a row beyond the rows", 10006,
         "*Replay* Internal solver state mismatch (invalid row id)",
         [](Writer *w) {
             session_start(w);
             w->begin(7, 1);
             w->handle(2);
             w->begin(101, 11);
             w->handle(2);
             w->i(1);
             // One nonzero, its number written as a 64-bit scalar of type 5. The starts 0 and 1
             // then give the new column that single entry.
             w->longs({1}, 5);
             w->longs({0, 1});
             w->ints({7});  // one row only
             w->dbls({1.0});
             w->empty(6);
             w->empty(8);
             w->empty(8);
             w->empty(8);
             w->empty(6);
             w->begin(8, 1);
             w->handle(2);
         }},
        {"a model freed before", 10005, "*Replay* Unable to find Kestrum model",
         [](Writer *w) {
             session_start(w);
             w->begin(5, 1);
             w->handle(2);
             // The free took handle 2 out of use, so the optimize finds no model.
             w->begin(9, 1);
             w->handle(2);
         }},
        {"a driver routine inside an update", 10005, "*Replay* Unknown routine call",
         [](Writer *w) {
             session_start(w);
             w->begin(7, 1);
             w->handle(2);
             // Routine 9 is valid on its own, but between 7 and 8 only the records of changes are
             // accepted.
             w->begin(9, 1);
             w->handle(2);
         }},
        {"a nonlinear objective over a column the model lacks", 10006, nullptr,
         [](Writer *w) {
             session_start(w);
             w->begin(7, 1);
             w->handle(2);
             w->begin(153, 6);
             w->handle(2);
             w->i(0);
             w->i(1);
             // A tree of a single node: type 1, a variable, with the column number in the data
             // array and no parent.
             w->ints({1});
             w->dbls({9.0});  // column 9 of 2
             w->ints({-1});
             w->begin(8, 1);
             w->handle(2);
         }},
        {"a record without its handle", 10012, nullptr,
         [](Writer *w) {
             session_start(w);
             // The free of an environment needs a handle as its first argument.
             w->begin(2, 0);
         }},
        // Counts, starts and indices the file does not back.
        {"an array count far beyond the file", 10012, nullptr,
         [](Writer *w) {
             session_start(w);
             // The replay skips this routine, but it still has to parse the arguments to find the
             // next record, so the count matters.
             w->begin(13, 1);
             w->u32(8);
             // Claims 2147483647 elements where 16 bytes follow. The count must be held against
             // the rest of the file before memory is reserved for it.
             w->u32(0x7fffffff);
             w->u64(0);
             w->u64(0);
         }},
        {"a negative array count", 10012, nullptr,
         [](Writer *w) {
             session_start(w);
             w->begin(13, 1);
             w->u32(7);
             // As a signed 32-bit number this is -2147483648.
             w->u32(0x80000000u);
         }},
        {"a column start at the end of the 64-bit range", 10012, nullptr,
         [](Writer *w) {
             w->header();
             w->begin(1, 1);
             w->handle(1);
             // Start plus length would exceed the 64-bit range, so a range check that simply adds
             // the two cannot catch this start.
             load_record(w, {0, INT64_MAX}, {1, 1}, {0, 0});
         }},
        {"a loaded column with a negative row", 10006,
         "*Replay* Internal solver state mismatch (invalid row id)",
         [](Writer *w) {
             w->header();
             w->begin(1, 1);
             w->handle(1);
             // Column 1 has its only entry in row -1, while column 0 is valid. A test against the
             // upper limit alone would let -1 through.
             load_record(w, {0, 1}, {1, 1}, {0, -1});
         }},
        {"a coefficient change in a negative row", 10006,
         "*Replay* Internal solver state mismatch (invalid row id)",
         [](Writer *w) {
             session_start(w);
             w->begin(7, 1);
             w->handle(2);
             w->begin(104, 5);
             w->handle(2);
             // One changed coefficient: its count, then row, column and new value. Only the row is
             // out of range.
             w->longs({1}, 5);
             w->ints({-1});
             w->ints({0});
             w->dbls({2.0});
             w->begin(8, 1);
             w->handle(2);
         }},
        {"a negative column deleted", 10006,
         "*Replay* Internal solver state mismatch (invalid column id)",
         [](Writer *w) {
             session_start(w);
             w->begin(7, 1);
             w->handle(2);
             w->begin(121, 3);
             w->handle(2);
             w->i(1);
             w->ints({-1});
             w->begin(8, 1);
             w->handle(2);
         }},
        {"a negative MIP start number", 10006,
         "*Replay* Internal solver state mismatch (invalid MIP start id)",
         [](Writer *w) {
             session_start(w);
             w->begin(7, 1);
             w->handle(2);
             w->begin(136, 5);
             w->handle(2);
             w->i(1);
             // The start number is -1; the column 0 and the value 1.0 that go with it are valid.
             w->ints({-1});
             w->ints({0});
             w->dbls({1.0});
             w->begin(8, 1);
             w->handle(2);
         }},
        {"an SOS deleted from a model without any", 10006,
         "*Replay* Internal solver state mismatch (invalid sos id)",
         [](Writer *w) {
             session_start(w);
             w->begin(7, 1);
             w->handle(2);
             w->begin(122, 3);
             w->handle(2);
             w->i(1);
             // Index 0 would be the first set, but the model has none, so even the lowest index is
             // out of range.
             w->ints({0});
             w->begin(8, 1);
             w->handle(2);
         }},
        {"an integer function option beyond the integers", 10003, nullptr,
         [](Writer *w) {
             session_start(w);
             w->begin(7, 1);
             w->handle(2);
             w->begin(143, 5);
             w->handle(2);
             w->i(0);  // FuncPieces
             w->i(1);
             w->ints({0});
             // Option values travel as doubles, and 1e300 has no integer counterpart, so the value
             // must be checked before it is converted.
             w->dbls({1e300});
             w->begin(8, 1);
             w->handle(2);
         }},
        {"core counts below one", 10012, nullptr,
         [](Writer *w) {
             w->header();
             w->begin(1, 1);
             w->handle(1);
             w->begin(58, 3);
             w->handle(1);
             // Both counts are below one. The load and the optimize after them are valid, so the
             // failure comes from this record.
             w->i(0);
             w->i(-3);
             load_record(w);
             w->begin(9, 1);
             w->handle(2);
         }},
        {"a bilinear constraint of an unknown sense", 10003, nullptr,
         [](Writer *w) {
             session_start(w);
             w->begin(7, 1);
             w->handle(2);
             w->begin(138, 12);
             w->handle(2);
             w->i(1);
             w->i(1);
             w->ints({0, 1});
             w->ints({0});
             w->dbls({1.0});
             w->ints({0});
             w->ints({1});
             w->dbls({1.0});
             // The sense is none of '<', '>' and '='. The indices and values around it are valid.
             w->raw(6, "X");
             w->dbls({1.0});
             w->empty(6);
             w->begin(8, 1);
             w->handle(2);
             w->begin(9, 1);
             w->handle(2);
         }},
        {"a range row of an unknown sense", 10003, nullptr,
         [](Writer *w) {
             session_start(w);
             w->begin(7, 1);
             w->handle(2);
             w->begin(102, 11);
             w->handle(2);
             w->i(1);
             w->i(1);
             w->longs({1}, 5);
             w->longs({0});
             w->ints({0});
             w->dbls({1.0});
             // The limits 1.0 and 2.0 form a proper range, so only the sense can be the cause.
             w->raw(6, "X");
             w->dbls({1.0});
             w->dbls({2.0});
             w->empty(6);
             w->begin(8, 1);
             w->handle(2);
         }},
        {"quadratic objective terms without their columns", 10002, nullptr,
         [](Writer *w) {
             w->header();
             w->begin(1, 1);
             w->handle(1);
             // One term is announced, its row is given, and the arrays of columns and values are
             // empty.
             load_record(w, {0, 1}, {1, 1}, {0, 0}, 1, {0}, {}, {});
         }},
        // Handles the recording never made, or made twice.
        {"an update of an unknown model", 10005, "*Replay* Unable to find Kestrum model",
         [](Writer *w) {
             session_start(w);
             w->begin(7, 1);
             // Handle 99 was never introduced, neither as a model nor as an environment.
             w->handle(99);
             w->begin(8, 1);
             w->handle(99);
         }},
        {"a parameter of an unknown environment", 10005,
         "*Replay* Unable to find Kestrum environment",
         [](Writer *w) {
             session_start(w);
             w->begin(16, 4);
             w->handle(99);
             // Name and value are an ordinary parameter setting, which leaves the handle as the
             // only defect.
             w->str("Threads");
             w->str("1");
             w->i(0);
         }},
        {"a tuning run over an unknown model", 10005, "*Replay* Unable to find Kestrum model",
         [](Writer *w) {
             session_start(w);
             w->begin(39, 3);
             w->handle(1);
             w->i(1);
             // Type 13 is a list of handles, here with the single unknown handle 99.
             w->longs({99}, 13);
         }},
        {"a tuning count beyond its models", 10012, nullptr,
         [](Writer *w) {
             session_start(w);
             w->begin(39, 3);
             w->handle(1);
             // Two models are announced, but the list holds one. The one given, 2, does exist.
             w->i(2);
             w->longs({2}, 13);
         }},
        {"a second environment for a model, used after the model's free", 10012, nullptr,
         [](Writer *w) {
             session_start(w);
             w->begin(40, 2);
             w->handle(2);
             // The model already has environment 3 from session_start. If 9 were accepted as well,
             // it would outlive the model's free and the parameter below would reach an
             // environment that is gone.
             w->handle(9);
             w->begin(5, 1);
             w->handle(2);
             w->begin(16, 4);
             w->handle(9);
             w->str("Threads");
             w->str("1");
             w->i(0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty writer and replaces the file of the case before.
        Writer w;
        c.build(&w);
        w.save("crafted.ksmr");
        ReplayRun r = replay("crafted.ksmr");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(has(r.out, "*Replay* Replay terminated unexpectedly")) << r.out;
        if (c.line != nullptr) {
            EXPECT_TRUE(has(r.out, c.line)) << r.out;
        }
    }
    // A recording that cannot be opened has the same status as a damaged one, but prints an error
    // line.
    ReplayRun missing = replay("no_such_file.ksmr");
    EXPECT_EQ(missing.status, 10012);
    EXPECT_TRUE(has(missing.out, "Error: ")) << missing.out;
}

TEST_F(Replay, RecordedValuesAndLeftovers) {
    Writer w;
    session_start(&w);
    // A recorded ResultFile naming a path outside: set as result.sol.
    w.begin(16, 4);
    // Handle 3 is the environment of model 2, so the setting applies to the optimize below, which
    // then writes result.sol.
    w.handle(3);
    w.str("ResultFile");
    w.str("../outside.sol");
    w.i(0);
    // Replaying this setting would start a recording of the replay itself, which the last check
    // rules out by its file name.
    w.begin(16, 4);
    w.handle(1);
    w.str("Record");
    w.str("1");
    w.i(0);
    w.begin(16, 4);
    w.handle(1);
    w.str("CloudSecretKey");
    // The text "dummy" is what a recording stores in place of an opaque value, so there is nothing
    // usable to set.
    w.str("dummy");
    w.i(0);
    // A second model (handle 4, environment 5), both left unreleased.
    w.begin(6, 3);
    w.handle(2);
    w.handle(4);
    // The last argument is 0 for this derived model; a relaxed one is recorded with 2.
    w.i(0);
    w.begin(9, 1);
    w.handle(2);
    w.begin(2001, 4);
    w.handle(2);
    w.i(KSM_OPTIMAL);
    w.d(-1.0);  // the replay's optimum is 0
    w.d(0.0);
    w.save("values.ksmr");
    // The variable must be absent, so that the outcome does not depend on the shell that runs the
    // test.
    unsetenv("KSM_CLOUDSECRETKEY");
    ReplayRun r = replay("values.ksmr");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Set parameter 'ResultFile' to value 'result.sol'")) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Ignore CloudSecretKey")) << r.out;
    // A differing objective is reported, but the replay carries on and ends with status 0.
    EXPECT_TRUE(has(r.out, "*Replay* Objective value mismatch (0 vs -1)")) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Models leaked: 2")) << r.out;
    // No record frees environment 1 either, yet with models left over only the models are
    // reported.
    EXPECT_FALSE(has(r.out, "Environments leaked")) << r.out;
    EXPECT_TRUE(std::filesystem::exists("result.sol"));
    EXPECT_FALSE(std::filesystem::exists("../outside.sol"));
    EXPECT_FALSE(std::filesystem::exists("recording000.ksmr"));  // Record is never replayed
}

// One recorded parameter of a recorded environment, replayed with the
// variables of the replaying process.
TEST_F(Replay, ParametersFromTheEnvironment) {
    // The variables that the cases depend on. Any of them set in the calling shell would change
    // the expected lines, so all four are cleared around each case.
    const char *const variables[] = {"KSM_COMPUTESERVER", "KSM_OUTPUTFLAG", "KSM_WORKERPOOL",
                                     "KSM_CLOUDACCESSID"};
    // A null variable means that none is set for the case, and a null line that only the status is
    // checked.
    struct Case {
        const char *name;
        const char *value;
        const char *variable;  // set to variable_value for the case
        const char *variable_value;
        int status;
        const char *line;
    } cases[] = {
        {"ComputeServer", "recorded.example:61000", nullptr, nullptr, 0,
         "*Replay* Set Zazariv Erodaz to localhost:61000 instead of recorded.example:61000"},
        {"ComputeServer", "recorded.example:61000", "KSM_COMPUTESERVER", "here:1", 0,
         "*Replay* Set Zazariv Erodaz to here:1 instead of recorded.example:61000"},
        {"CSManager", "http://manager", "KSM_COMPUTESERVER", "here:1", 0,
         "*Replay* Set Zazariv Erodaz to here:1 instead of running via Cluster Manager "
         "http://manager"},
        {"OutputFlag", "0", "KSM_OUTPUTFLAG", "1", 0, "*Replay* Set Outputflag to 1 instead of 0"},
        {"OutputFlag", "0", nullptr, nullptr, 0, "*Replay* Set Outputflag to 0 instead of 0"},
        {"WorkerPool", "pool:1", nullptr, nullptr, 10003,
         "*Replay* Ignore WorkerPool pool:1, environment 'KSM_WORKERPOOL' needs to be set"},
        {"CloudAccessID", "dummy", nullptr, nullptr, 10003,
         "environment variable 'KSM_CLOUDACCESSID' or 'KSM_COMPUTESERVER' needs to be set"},
        {"JobID", "j1", nullptr, nullptr, 0, "*Replay* Ignore setting parameter JobID to j1"},
        {"LogFile", "/tmp/elsewhere.log", nullptr, nullptr, 0,
         "*Replay* Set parameter 'LogFile' to value 'replay.log'"},
        {"Threads", "70000", nullptr, nullptr, 10008, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.variable ? c.variable : ""));
        for (const char *v : variables) unsetenv(v);
        // Set after the clearing, so that this is the only one of the four present during the
        // replay. The last argument lets it overwrite.
        if (c.variable != nullptr) setenv(c.variable, c.variable_value, 1);
        Writer w;
        w.header();
        w.begin(1, 1);
        w.handle(1);
        w.begin(16, 4);
        w.handle(1);
        w.str(c.name);
        w.str(c.value);
        w.i(0);
        // The environment is freed in the recording, so the parameter is the only thing in it that
        // can fail or be remarked on.
        w.begin(2, 1);
        w.handle(1);
        w.save("param.ksmr");
        ReplayRun r = replay("param.ksmr");
        // Cleared again right after the replay, before a check can fail, so that nothing carries
        // over into later tests.
        for (const char *v : variables) unsetenv(v);
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.line != nullptr) {
            EXPECT_TRUE(has(r.out, c.line)) << r.out;
        }
    }
}

}  // namespace

// An argument without data has a count of 0 and no payload, scalars too.
TEST_F(Replay, ArgumentsWithoutDataHaveNoPayload) {
    Writer w;
    w.header();
    w.begin(13, 2);  // a routine the replay skips
    // The argument takes 8 bytes, type and count, and nothing more. A reader that expected a value
    // for a scalar regardless of its count would eat into the next record, and environment 77
    // would not be loaded.
    w.empty(1);
    w.empty(2);
    w.begin(1, 1);
    w.handle(77);
    w.begin(41, 0);
    w.save("scalars.ksmr");
    ReplayRun r = replay("scalars.ksmr");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "*Replay* Load new Kestrum environment")) << r.out;
}

class ReplayTruncated : public InTempDir {};

// A genuine recording cut at each record boundary and inside each record:
// a cut between records replays what comes before it (a failure only when
// it falls inside an update group), a cut inside one fails with 10012.
TEST_F(ReplayTruncated, EveryRecordBoundaryAndInsideEachRecord) {
    std::string log;
    KSMenv *env = recording_env(&log);
    KSMmodel *m = nullptr;
    double obj[2] = {1.0, 2.0}, ub[2] = {4.0, 4.0};
    ASSERT_EQ(KSMnewmodel(env, &m, "cut", 2, obj, nullptr, ub, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double val[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(m, 2, ind, val, '>', 1.0, "r0"), 0);
    ASSERT_EQ(KSMoptimize(m), 0);
    // The two changes go out with the second optimize call, which gives the recording a further
    // update group to cut into.
    ASSERT_EQ(KSMsetdblattrelement(m, "RHS", 0, 2.0), 0);
    ASSERT_EQ(KSMsetstrattrelement(m, "VarName", 1, "y"), 0);
    ASSERT_EQ(KSMoptimize(m), 0);
    ASSERT_EQ(KSMwrite(m, "cut.lp"), 0);
    KSMfreemodel(m);
    KSMfreeenv(env);
    const std::vector<unsigned char> whole = file_bytes("recording000.ksmr");
    bool complete = false;
    const std::vector<Record> records = read_records("recording000.ksmr", &complete);
    ASSERT_TRUE(complete);
    // Guards the loop below: with few or no records it would pass without having tested much.
    ASSERT_GT(records.size(), 10u);
    std::filesystem::create_directory("replay");
    std::filesystem::current_path("replay");
    // Tells whether a cut before the current record falls inside an update group that has been
    // opened but not closed.
    bool in_group = false;
    for (const Record &rec : records) {
        // Lengths of the part that is kept. The first ends just before the record, the second
        // keeps its routine number but not its argument count, the third lacks only its last byte.
        // Even a record of 8 bytes gives three different cuts, at 0, 4 and 7.
        const size_t cuts[3] = {rec.offset, rec.offset + 4, rec.offset + rec.size - 1};
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE("routine " + std::to_string(rec.routine) + " cut " + std::to_string(k));
            // The stream is a temporary, so the file is closed and complete before the replay
            // opens it, and each cut replaces the one before.
            std::ofstream(std::string("../cut.ksmr"), std::ios::binary)
                .write(reinterpret_cast<const char *>(whole.data()), std::streamsize(cuts[k]));
            ReplayRun r = replay("../cut.ksmr");
            // Only a cut between records and outside a group succeeds. Cut just before routine 7
            // the replay gives 0; cut just before routine 8 it gives 10012, since the group was
            // opened and never closed.
            const int want = k == 0 && !in_group ? 0 : 10012;
            EXPECT_EQ(r.status, want) << r.out;
            EXPECT_TRUE(has(r.out, want == 0 ? "*Replay* Replay complete"
                                             : "*Replay* Replay terminated unexpectedly"))
                << r.out;
        }
        // Updated after the cuts of this record, because a cut in front of routine 7 is still
        // outside the group and one in front of routine 8 is still inside.
        if (rec.routine == 7) in_group = true;
        if (rec.routine == 8) in_group = false;
    }
}
