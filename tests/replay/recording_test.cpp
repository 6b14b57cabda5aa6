// The recording of interface calls: file names and framing, the byte form
// of records, what each operation writes, the substitution of paths and
// opaque values, and the failure of a call whose record cannot be written.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "recording_files.h"
#include "replay/record.h"

namespace {

using namespace recording_files;

// Owns at most one environment and one model. TearDown frees whatever the two pointers still hold,
// so a test that frees either object itself must null its pointer at once, or the object is freed
// twice.
class Recording : public InTempDir {
protected:
    void TearDown() override {
        // The writer is set without a handle, so it outlives the test that set it. It is restored
        // before the frees because freeing a recorded model and environment writes records too.
        record_set_writer(nullptr);
        KSMfreemodel(model);
        KSMfreeenv(env);
        InTempDir::TearDown();
    }
    // A model of four variables and six rows x0 + x1 <= 6 - i.
    void make_model() {
        // The ASSERT macros need a void function and return only from this helper, which is why
        // callers wrap it in ASSERT_NO_FATAL_FAILURE. No objective is passed, hence the recorded
        // optimum of 0.
        ASSERT_EQ(KSMnewmodel(env, &model, "m", 4, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_line, &log), 0);
        for (int i = 0; i < 6; i++) {
            int ind[2] = {0, 1};
            double val[2] = {1, 1};
            // The right-hand sides run 6, 5, 4, 3, 2, 1, and the row indices match i. Tests that
            // delete or change rows by number rely on that order.
            ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 6.0 - i, nullptr), 0);
        }
        // Writes the first update group of the recording. A test that looks for its own changes
        // has to skip this group.
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    // Ends the session and reads it back. The environment must be gone first, because the end
    // record, routine 41, is written when it is freed. The name is fixed, so this suits only tests
    // whose recording got number 000.
    std::vector<Record> finish() {
        KSMfreemodel(model);
        model = nullptr;
        KSMfreeenv(env);
        env = nullptr;
        return read_records("recording000.ksmr");
    }
    std::string log;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

// Returns the first record of the routine at index from or later, or null if there is none, so
// callers check before they dereference. The result points into rs and lives only as long as that
// vector is unchanged.
const Record *find(const std::vector<Record> &rs, uint32_t routine, size_t from = 0) {
    for (size_t i = from; i < rs.size(); i++)
        if (rs[i].routine == routine) return &rs[i];
    return nullptr;
}

TEST_F(Recording, NamesFramingAndTheOptimizeRecord) {
    // Numbers 000 and 001 are taken by ordinary files, so the recording must move on to 002
    // instead of overwriting them.
    std::ofstream("recording000.ksmr") << "x";
    std::ofstream("recording001.ksmr") << "x";
    env = recording_env(&log);
    EXPECT_NE(log.find("*** Start recording in file recording002.ksmr\n"), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(make_model());
    // Taken while the model exists, since the pointer is nulled before the bytes are compared. The
    // recording uses the address as the model's handle.
    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(model));
    ASSERT_EQ(KSMoptimize(model), 0);
    KSMfreemodel(model);
    model = nullptr;
    KSMfreeenv(env);
    env = nullptr;
    EXPECT_NE(log.find("*** Recording complete - close file recording002.ksmr\n"), std::string::npos);
    std::vector<unsigned char> bytes = file_bytes("recording002.ksmr");
    ASSERT_GE(bytes.size(), 8u);
    const std::vector<unsigned char> end(bytes.end() - 8, bytes.end());
    // The end record is a bare record head: routine 0x29, which is 41, then an argument count of
    // 0, both as big-endian 32-bit words.
    EXPECT_EQ(end, std::vector<unsigned char>({0, 0, 0, 0x29, 0, 0, 0, 0}));
    bool complete = false;
    std::vector<Record> rs = read_records("recording002.ksmr", &complete);
    EXPECT_TRUE(complete);
    std::vector<uint32_t> ids = routines(rs);
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 58u);
    // The free of the environment, routine 2, comes just before the end record.
    EXPECT_EQ(ids[ids.size() - 2], 2u);
    EXPECT_EQ(ids.back(), 41u);
    const Record *opt = find(rs, 9);
    ASSERT_NE(opt, nullptr);
    // 24 bytes are 8 for routine and argument count, 8 for the type and count of the one argument,
    // and 8 for the handle itself.
    EXPECT_EQ(opt->size, 24u);
    const std::vector<unsigned char> head(bytes.begin() + long(opt->offset),
                                          bytes.begin() + long(opt->offset + 16));
    // Four big-endian words: routine 9, one argument, type 12 (a handle), one element. The handle
    // follows at byte 16.
    EXPECT_EQ(head, std::vector<unsigned char>({0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0x0C, 0, 0, 0, 1}));
    EXPECT_EQ(be64(&bytes[opt->offset + 16]), address);
    // After the run: its counts and results, the objective as recorded.
    const Record *counts = find(rs, 2000, size_t(opt - rs.data()));
    // The search starts at the optimize record because earlier updates write routine 2000 as well,
    // and the first of those would be the wrong one.
    const Record *results = find(rs, 2001, size_t(opt - rs.data()));
    ASSERT_NE(counts, nullptr);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(counts->args[1].i(), 6);  // rows
    EXPECT_EQ(counts->args[2].i(), 4);  // columns
    EXPECT_EQ(results->args[1].i(), KSM_OPTIMAL);
    EXPECT_EQ(results->args[2].d(), 0.0);
}

// A link planted under a free name is never followed: the recording takes
// the next name and the link's target is not made.
TEST_F(Recording, APlantedLinkIsNotFollowed) {
    // The link dangles, so an open that followed it would create target.ksmr. The existence check
    // below detects exactly that.
    ASSERT_EQ(symlink("target.ksmr", "recording000.ksmr"), 0);
    env = recording_env(&log);
    EXPECT_NE(log.find("*** Start recording in file recording001.ksmr\n"), std::string::npos) << log;
    KSMfreeenv(env);
    env = nullptr;
    EXPECT_FALSE(std::filesystem::exists("target.ksmr"));
    EXPECT_EQ(read_records("recording001.ksmr").back().routine, 41u);
}

TEST_F(Recording, ModelLoadAndEnvironmentRecords) {
    env = recording_env(&log);
    ASSERT_EQ(KSMnewmodel(env, &model, nullptr, 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::vector<Record> rs = finish();
    const Record *load = find(rs, 3);
    ASSERT_NE(load, nullptr);
    ASSERT_EQ(load->args.size(), 23u);
    EXPECT_EQ(load->args[2].type, 3u);  // a model without name: count 0
    EXPECT_EQ(load->args[2].count, 0u);
    EXPECT_EQ(load->args[3].i(), 2);
    const Record *model_env = find(rs, 40);
    ASSERT_NE(model_env, nullptr);
    // The private environment is announced only after the load, since its record refers to the
    // model handle that the load introduces.
    EXPECT_GT(model_env - rs.data(), load - rs.data());
    EXPECT_NE(find(rs, 5), nullptr);  // the free
}

TEST_F(Recording, ParameterValuesAsTheRecordingStoresThem) {
    env = recording_env(&log, false);
    // Set before the start, so it reaches the file through the parameter dump, which pads the
    // value and keeps six decimals. The same number set after the start is written as a change
    // with all its digits.
    ASSERT_EQ(KSMsetdblparam(env, "FeasibilityTol", 1.23456789e-7), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ServerPassword", "secret"), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    ASSERT_EQ(KSMsetdblparam(env, "OptimalityTol", 1.23456789e-7), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ResultFile", "a/x.sol, b/y.mst.gz"), 0);
    ASSERT_EQ(KSMsetstrparam(env, "LogFile", "/tmp/elsewhere.log"), 0);
    std::vector<Record> rs = finish();
    std::map<std::string, std::string> values;
    // A later record of the same parameter overwrites the earlier one, so the map ends with the
    // last value recorded for each name.
    for (const Record &r : rs)
        if (r.routine == 16) values[r.args[1].s()] = r.args[2].s();
    EXPECT_EQ(values["FeasibilityTol"], "    1.234568e-07");  // the dump at the start
    EXPECT_EQ(values["OptimalityTol"], "1.23456789e-07");     // a change, every digit
    EXPECT_EQ(values["ResultFile"], "result.sol,result.mst.gz");
    EXPECT_EQ(values["LogFile"], "replay.log");
    EXPECT_EQ(values["ServerPassword"], "dummy");
    EXPECT_NE(log.find("Change of opaque parameter ServerPassword not recorded"), std::string::npos);
    EXPECT_NE(log.find("Recording stores parameter ResultFile \"result.sol,result.mst.gz\""),
              std::string::npos);
    std::vector<unsigned char> bytes = file_bytes("recording000.ksmr");
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin("secret"), std::end("secret") - 1),
              bytes.end());
}

TEST_F(Recording, WrittenFileNames) {
    env = recording_env(&log);
    ASSERT_NO_FATAL_FAILURE(make_model());
    // Only the recorded name is replaced. The write itself still goes to dir/model.lp and needs
    // the directory.
    std::filesystem::create_directory("dir");
    ASSERT_EQ(KSMwrite(model, "dir/model.lp"), 0);
    EXPECT_NE(log.find("Recording stores filename \"result.lp\" instead of \"dir/model.lp\""),
              std::string::npos)
        << log;
    // Marks the end of the log so far, so that the message of the first write is not found again.
    // The second name already equals the stored one and must cause no message.
    const size_t before = log.size();
    ASSERT_EQ(KSMwrite(model, "result.lp"), 0);
    EXPECT_EQ(log.find("Recording stores filename", before), std::string::npos);
    std::vector<Record> rs = finish();
    const Record *w = find(rs, 10);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->args[1].s(), "result.lp");
    char name[64];
    // The directory part goes, with either slash as separator, the base becomes "result" and the
    // extensions stay. In "a.b/c" the dot belongs to the directory, so no extension is left.
    for (auto [given, stored] : std::vector<std::pair<const char *, const char *>>{
             {"out/model.sol.gz", "result.sol.gz"}, {"noext", "result"}, {"a.b/c", "result"},
             {"x.gz", "result.gz"}, {"..\\up\\m.mps", "result.mps"}}) {
        record_result_name(given, name, sizeof name);
        EXPECT_STREQ(name, stored) << given;
    }
}

TEST_F(Recording, UpdateRecordsInTheirOrder) {
    env = recording_env(&log);
    ASSERT_NO_FATAL_FAILURE(make_model());
    int del[2] = {3, 5};
    ASSERT_EQ(KSMdelconstrs(model, 2, del), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "RHS", 1, 9.0), 0);
    ASSERT_EQ(KSMsetstrattrelement(model, "VarName", 2, "y"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // No pending changes and no basis: no group, but the counts.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    std::vector<Record> rs = finish();
    std::vector<uint32_t> ids = routines(rs);
    // The second group: the one of the changes above.
    size_t at = 0;
    int groups = 0;
    // Routine 7 opens a group and 8 closes it. The count of exactly two also proves that the last,
    // empty update opened none.
    for (size_t i = 0; i < ids.size(); i++)
        if (ids[i] == 7 && ++groups == 2) at = i;
    ASSERT_EQ(groups, 2);
    ASSERT_GE(ids.size(), at + 6);
    EXPECT_EQ(std::vector<uint32_t>(ids.begin() + long(at), ids.begin() + long(at + 6)),
              std::vector<uint32_t>({7, 120, 107, 118, 8, 2000}));
    EXPECT_EQ(rs[at + 1].args[1].i(), 2);
    EXPECT_EQ(rs[at + 2].args[1].i(), 1);
    EXPECT_EQ(rs[at + 3].args[1].i(), 1);          // one name marked
    // Names travel as one run of zero-terminated texts: each empty name takes 1 byte and "y" takes
    // 2, so 5 in all.
    EXPECT_EQ(rs[at + 3].args[3].count, 1u + 1 + 2 + 1);  // four texts, three empty
    EXPECT_EQ(ids[at + 6], 2000u);                 // the second update: counts only
}

TEST_F(Recording, OtherCallsOfARecordedModel) {
    env = recording_env(&log);
    ASSERT_EQ(KSMresetparams(env), 0);
    ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_NO_FATAL_FAILURE(make_model());
    KSMmodel *relaxed = nullptr;
    ASSERT_EQ(KSMrelaxmodel(model, &relaxed), 0);
    ASSERT_EQ(KSMfeasrelax(model, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMreset(model, 1), 0);
    // The fixture knows only one model, so the derived one is freed here, before finish frees the
    // environment.
    KSMfreemodel(relaxed);
    std::vector<Record> rs = finish();
    const Record *derived = find(rs, 6);
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->args[2].i(), 2);
    EXPECT_EQ(rs[size_t(derived - rs.data()) + 1].routine, 40u);  // the new model records
    const Record *fr = find(rs, 12);
    ASSERT_NE(fr, nullptr);
    // The penalty arrays passed as null are recorded with a count of 0.
    for (int k = 3; k <= 5; k++) EXPECT_EQ(fr->args[size_t(k)].count, 0u);
    const Record *reset = find(rs, 4);
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->args[1].i(), 1);
    EXPECT_NE(find(rs, 17), nullptr);
}

// A stream that takes nothing stands for a full disk.
size_t full_disk(const void *, size_t, void *) { return 0; }

TEST_F(Recording, AFullDiskFailsTheRecordedCall) {
    env = recording_env(&log);
    ASSERT_NO_FATAL_FAILURE(make_model());
    // Made before the writer is replaced, so that the failing update has a change to record.
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 0, 1.0), 0);
    record_set_writer(&full_disk);
    // The record is written before the change is applied, so a failed write leaves the model as it
    // was and the call can be repeated.
    EXPECT_EQ(KSMupdatemodel(model), 10013);
    EXPECT_NE(std::string(KSMgeterrormsg(env)).find("recording000.ksmr"), std::string::npos);
    EXPECT_EQ(KSMoptimize(model), 10013);
    EXPECT_EQ(KSMsetintparam(env, "Method", 1), 10013);
    record_set_writer(nullptr);
    // Nothing was applied: the change is still pending and goes out now.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    double obj = 0;
    ASSERT_EQ(KSMgetdblattrelement(model, "Obj", 0, &obj), 0);
    EXPECT_EQ(obj, 1.0);
    // A recording whose end cannot be written is still closed with its
    // environment; every record before is whole.
    record_set_writer(&full_disk);
    KSMfreemodel(model);
    model = nullptr;
    KSMfreeenv(env);
    env = nullptr;
    record_set_writer(nullptr);
    bool complete = false;
    std::vector<Record> rs = read_records("recording000.ksmr", &complete);
    // The failed end record leaves no partial bytes: the file still parses to its end, only
    // without routine 41.
    EXPECT_TRUE(complete);
    ASSERT_FALSE(rs.empty());
    EXPECT_NE(rs.back().routine, 41u);
}

}  // namespace
