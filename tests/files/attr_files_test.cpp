// Attribute files: writing the per-object data of a model and reading it
// back, the version line, the fingerprint check and the reading errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_formats.h"
#include "model/attr_bind.h"
#include "model/model_edit_fixture.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

namespace fs = std::filesystem;

// Drives attr_file_write and attr_file_read against each other. A typical test sets attributes on
// the inherited model, writes them to a file in a temporary directory made for that test, and
// compares the text or reads it into a second model, other, built with the same data. Edits and
// reads are followed by KSMupdatemodel before attribute values are queried. The error tests feed
// hand-written text through read_into and check the return code and the message left on the
// target's environment. Both models log into the inherited log string, so a test clears it before
// looking for a new line.
constexpr int N = 4;
// Per-variable arrays have length N and per-constraint arrays length M. load_copy spells the same
// sizes out as 4 and 5, so the constants and its tables have to change together.
constexpr int M = 5;

class AttrFilesTest : public ModelEditTest {
public:
    // The base set-up runs first because load_copy needs the environment. mkdtemp overwrites the X
    // characters in place, so the pattern has to be a writable array and not a pointer to a
    // literal. A failed ASSERT returns early and leaves other null.
    void SetUp() override {
        ModelEditTest::SetUp();
        char pattern[] = "/tmp/ksm_attr_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(load_copy(&other), 0);
    }

    // Undoes SetUp in reverse: the copy goes while the environment it was loaded from still
    // exists. The error_code overload keeps a failed directory removal from throwing out of the
    // teardown.
    void TearDown() override {
        KSMfreemodel(other);
        std::error_code ec;
        fs::remove_all(dir, ec);
        ModelEditTest::TearDown();
    }

    // A second model with the same data as the fixture's.
    int load_copy(KSMmodel **out) {
        // Column-wise matrix: column j owns vlen[j] entries of vind and vval starting at vbeg[j].
        // x0 starts at 0 with two entries, rows 0 and 4; x1, x2 and x3 have one entry each, in
        // rows 1, 2 and 3. These values have to stay equal to the fixture's, or the fingerprint
        // test stops matching.
        int vbeg[4] = {0, 2, 3, 4};
        int vlen[4] = {2, 1, 1, 1};
        int vind[5] = {0, 4, 1, 2, 3};
        double vval[5] = {1, 1, 1, 1, 1};
        char sense[5] = {'<', '<', '<', '<', '<'};
        double rhs[5] = {1, 2, 3, 4, 5};
        const char *vn[4] = {"x0", "x1", "x2", "x3"};
        const char *cn[5] = {"c0", "c1", "c2", "c3", "c4"};
        int rc = KSMloadmodel(env, out, "edit", 4, 5, 1, 0.0, nullptr, sense, rhs, vbeg, vlen,
                              vind, vval, nullptr, nullptr, nullptr, const_cast<char **>(vn),
                              const_cast<char **>(cn));
        // Sends the copy's messages to the fixture's log and not to the console, so warnings
        // raised while reading into other can be searched. The callback keeps the address of log,
        // which outlives the copy because TearDown frees the copy first.
        if (rc == 0) {
            (*out)->env->pv.OutputFlag = 1;
            (*out)->env->pv.LogToConsole = 0;
            (*out)->env->callbacks.log_callback = &ModelEditTest::capture;
            (*out)->env->callbacks.log_callback_data = &log;
        }
        return rc;
    }

    std::string path(const char *name) { return dir + "/" + name; }

    // Replaces whatever the file held. The stream closes on return, so the text is flushed before
    // a reader opens the file.
    void write_text(const std::string &file, const std::string &text) {
        std::ofstream out(file);
        out << text;
    }

    // A file that cannot be opened gives an empty string, so a comparison with expected text fails
    // instead of the helper stopping.
    std::string read_text(const std::string &file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Reads text as an attribute file into target.
    int read_into(KSMmodel *target, const std::string &text) {
        // The name is fixed, so each call overwrites the file of the previous one.
        // MissingVersionLineWarnsAndReads builds the same path to match the warning; keep the two
        // names equal.
        const std::string file = path("in.attr");
        write_text(file, text);
        // Drops the message of an earlier read, so what a test finds afterwards comes from this
        // one. Tests that call attr_file_read directly and then check a message clear it
        // themselves.
        clear_error(target->env);
        return attr_file_read(target, file.c_str());
    }

    // The -99 filling makes an entry that the getter leaves untouched stand out in a comparison.
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    std::vector<int> ints(KSMmodel *m, const char *name, int n) {
        std::vector<int> v(size_t(n), -99);
        EXPECT_EQ(KSMgetintattrarray(m, name, 0, n, v.data()), 0) << name;
        return v;
    }

    std::vector<double> dbls(KSMmodel *m, const char *name, int n) {
        std::vector<double> v(size_t(n), -99);
        EXPECT_EQ(KSMgetdblattrarray(m, name, 0, n, v.data()), 0) << name;
        return v;
    }

    // Builds the form used in the file: 0x and eight zero-padded hex digits. The cast prints a
    // negative attribute value as its 32-bit pattern, so -1 would give 0xffffffff.
    std::string fingerprint_line(KSMmodel *m) {
        int fp = 0;
        EXPECT_EQ(KSMgetintattr(m, "Fingerprint", &fp), 0);
        char text[32];
        std::snprintf(text, sizeof text, "0x%08x", unsigned(fp));
        return text;
    }

    // Owned by the fixture: SetUp loads it and TearDown frees it. Tests must not free it.
    KSMmodel *other = nullptr;
    std::string dir;
};

// Compares the whole file, so an extra section, another order or a changed escape fails. Entries
// at their default are left out: -1 for Partition and 0 for Lazy. That is why x3 with partition 0
// gets a line while x0 with -1 does not, and why attributes left alone have no section.
TEST_F(AttrFilesTest, WritesExactSections) {
    const int part[N] = {-1, 2, -1, 0};
    const int lazy[M] = {0, 0, 1, 0, 3};
    ASSERT_EQ(KSMsetintattrarray(model, "Partition", 0, N, const_cast<int *>(part)), 0);
    ASSERT_EQ(KSMsetintattrarray(model, "Lazy", 0, M, const_cast<int *>(lazy)), 0);
    // The stored tag is a "q" \b. In the file it stands in quotes, with a backslash before each
    // inner quote and before the backslash itself.
    ASSERT_EQ(KSMsetstrattrelement(model, "VTag", 1, "a \"q\" \\b"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const std::string file = path("out.attr");
    // Starts at 0 so that the 1 checked below has to come from the writer. Other tests pass null
    // when they do not need the flag.
    int opened = 0;
    ASSERT_EQ(attr_file_write(model, file.c_str(), &opened), 0) << message();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(read_text(file), "# Attribute file for model edit\n"
                               "KSM_ATTR_FILE_VERSION 140000\n"
                               "SECTION FINGERPRINT\n" +
                                   fingerprint_line(model) +
                                   "\n"
                                   "SECTION PARTITION\n"
                                   "x1 2\n"
                                   "x3 0\n"
                                   "SECTION LAZYCONSTRS\n"
                                   "c2 1\n"
                                   "c4 3\n"
                                   "SECTION VTAG\n"
                                   "x1 \"a \\\"q\\\" \\\\b\"\n");
}

TEST_F(AttrFilesTest, UnnamedModelHeader) {
    ASSERT_EQ(KSMsetstrattr(model, "ModelName", ""), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const std::string file = path("noname.attr");
    ASSERT_EQ(attr_file_write(model, file.c_str(), nullptr), 0) << message();
    // rfind with position 0 is a prefix test. The text stops before the fingerprint value, which
    // this test does not pin down.
    EXPECT_EQ(read_text(file).rfind("# Attribute file for model [noname]\n"
                                    "KSM_ATTR_FILE_VERSION 140000\nSECTION FINGERPRINT\n",
                                    0),
              0u);
}

TEST_F(AttrFilesTest, RoundTripGivesTheSameValues) {
    const int part[N] = {1, -1, 3, -1};
    const int ignore[N] = {0, 1, 0, 0};
    // The force arrays mix -1, 0 and 1, so a forced 0 has to stay distinct from the unset -1
    // through the file.
    const int lbforce[N] = {1, -1, 0, -1};
    const int ubforce[N] = {-1, 0, -1, 1};
    const int cforce[M] = {-1, 1, -1, -1, 0};
    const int lazy[M] = {1, 0, 2, 0, 0};
    const int prio[N] = {0, 5, -2, 0};
    // 1e101 marks a value that is not set. x3 has a real hint of 0 and x1 has none, and the two
    // must not be confused. A VARHINTS line carries value and priority together, so hint and
    // hintpri belong to the same lines.
    const double hint[N] = {1.5, 1e101, -3, 0};
    const int hintpri[N] = {2, 0, 7, 0};
    const double start[N] = {1, 1e101, 0.25, 1e101};
    // Runs once, for model alone. The copy keeps its defaults, so values found there later can
    // only have come from the file.
    for (KSMmodel *m : {model}) {
        ASSERT_EQ(KSMsetintattrarray(m, "Partition", 0, N, const_cast<int *>(part)), 0);
        ASSERT_EQ(KSMsetintattrarray(m, "PoolIgnore", 0, N, const_cast<int *>(ignore)), 0);
        ASSERT_EQ(KSMsetintattrarray(m, "IISLBForce", 0, N, const_cast<int *>(lbforce)), 0);
        ASSERT_EQ(KSMsetintattrarray(m, "IISUBForce", 0, N, const_cast<int *>(ubforce)), 0);
        ASSERT_EQ(KSMsetintattrarray(m, "IISConstrForce", 0, M, const_cast<int *>(cforce)), 0);
        ASSERT_EQ(KSMsetintattrarray(m, "Lazy", 0, M, const_cast<int *>(lazy)), 0);
        ASSERT_EQ(KSMsetintattrarray(m, "BranchPriority", 0, N, const_cast<int *>(prio)), 0);
        ASSERT_EQ(KSMsetdblattrarray(m, "VarHintVal", 0, N, const_cast<double *>(hint)), 0);
        ASSERT_EQ(KSMsetintattrarray(m, "VarHintPri", 0, N, const_cast<int *>(hintpri)), 0);
        ASSERT_EQ(KSMsetdblattrarray(m, "Start", 0, N, const_cast<double *>(start)), 0);
        ASSERT_EQ(KSMsetstrattrelement(m, "VTag", 0, "first var"), 0);
        ASSERT_EQ(KSMsetstrattrelement(m, "CTag", 3, "quote\"and\\slash"), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0) << message();
    }
    const std::string file = path("round.attr");
    ASSERT_EQ(attr_file_write(model, file.c_str(), nullptr), 0) << message();
    ASSERT_EQ(attr_file_read(other, file.c_str()), 0)
        << KSMgetmerrormsg(other) << "\n" << read_text(file);
    ASSERT_EQ(KSMupdatemodel(other), 0);

    for (const char *name : {"Partition", "PoolIgnore", "IISLBForce", "IISUBForce",
                             "BranchPriority", "VarHintPri"})
        EXPECT_EQ(ints(other, name, N), ints(model, name, N)) << name;
    for (const char *name : {"IISConstrForce", "Lazy"})
        EXPECT_EQ(ints(other, name, M), ints(model, name, M)) << name;
    EXPECT_EQ(dbls(other, "VarHintVal", N), dbls(model, "VarHintVal", N));
    // The copy had no start before the read, so the file's start must arrive as exactly one.
    int num_start = 0;
    ASSERT_EQ(KSMgetintattr(other, "NumStart", &num_start), 0);
    EXPECT_EQ(num_start, 1);
    EXPECT_EQ(dbls(other, "Start", N), dbls(model, "Start", N));
    char *tag = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(other, "VTag", 0, &tag), 0);
    EXPECT_STREQ(tag, "first var");
    ASSERT_EQ(KSMgetstrattrelement(other, "CTag", 3, &tag), 0);
    EXPECT_STREQ(tag, "quote\"and\\slash");
    // Writing the copy gives the same file.
    const std::string again = path("again.attr");
    // The match includes the fingerprint line, so both models must still give the same fingerprint
    // after the read.
    ASSERT_EQ(attr_file_write(other, again.c_str(), nullptr), 0);
    EXPECT_EQ(read_text(again), read_text(file));
}

// Sets are addressed by index in the file: the line "1 0" gives set 1 the force value 0. Set 0
// stays at -1 and is not written.
TEST_F(AttrFilesTest, SosForceByIndexRoundTrip) {
    const int types[2] = {1, 1};
    const int beg[2] = {0, 2};
    const int ind[4] = {0, 1, 2, 3};
    const double weight[4] = {1, 2, 1, 2};
    // Both models need the sets, because the index in the file has to exist in the model that
    // reads it. beg {0, 2} puts x0 and x1 in set 0, x2 and x3 in set 1.
    for (KSMmodel *m : {model, other}) {
        ASSERT_EQ(KSMaddsos(m, 2, 4, types, beg, ind, weight), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
    }
    ASSERT_EQ(KSMsetintattrelement(model, "IISSOSForce", 1, 0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const std::string file = path("sos.attr");
    ASSERT_EQ(attr_file_write(model, file.c_str(), nullptr), 0) << message();
    EXPECT_NE(read_text(file).find("SECTION IISSOSFORCE\n1 0\n"), std::string::npos)
        << read_text(file);
    ASSERT_EQ(attr_file_read(other, file.c_str()), 0) << KSMgetmerrormsg(other);
    ASSERT_EQ(KSMupdatemodel(other), 0);
    EXPECT_EQ(ints(other, "IISSOSForce", 2), (std::vector<int>{-1, 0}));
}

TEST_F(AttrFilesTest, VersionLine) {
    struct Case {
        const char *version;
        int rc;
    };
    const Case cases[] = {{"80908", 10012}, {"80909", 0}, {"140000", 0},
                          {"149999", 0},    {"150000", 10012}, {"-1", 10012}};
    for (const Case &c : cases) {
        const std::string text = std::string("# comment\n\nKSM_ATTR_FILE_VERSION ") + c.version +
                                 "\nSECTION PARTITION\nx1 4\n";
        EXPECT_EQ(read_into(other, text), c.rc) << c.version;
        if (c.rc != 0) {
            EXPECT_EQ(std::string(KSMgetmerrormsg(other)),
                      std::string("Version ") + c.version + " of attribute file unsupported (line 3)");
        }
    }
    // The last two cases were refused, so the 4 seen here was left by earlier accepted reads and
    // survived the refusals.
    EXPECT_EQ(KSMupdatemodel(other), 0);
    int value = 0;
    ASSERT_EQ(KSMgetintattrelement(other, "Partition", 1, &value), 0);
    EXPECT_EQ(value, 4);
}

TEST_F(AttrFilesTest, MissingVersionLineWarnsAndReads) {
    // Removes older output, so the warning found below belongs to this read.
    log.clear();
    const std::string file = path("in.attr");
    ASSERT_EQ(read_into(other, "SECTION BRANCHPRIORITY\nx2 9\n"), 0) << KSMgetmerrormsg(other);
    EXPECT_NE(log.find("Warning: no KSM_ATTR_FILE_VERSION header in file " + file +
                       ", assuming version 140000\n"),
              std::string::npos)
        << log;
    ASSERT_EQ(KSMupdatemodel(other), 0);
    EXPECT_EQ(ints(other, "BranchPriority", N), (std::vector<int>{0, 0, 9, 0}));
}

TEST_F(AttrFilesTest, EmptyFileReadsNothing) {
    EXPECT_EQ(read_into(other, ""), 0);
    // Without any section or version line there is nothing to apply, and the read still returns 0.
    EXPECT_EQ(read_into(other, "# only a comment\n\n"), 0);
}

TEST_F(AttrFilesTest, TwoMipStartSectionsGiveTwoStarts) {
    // StartNumber is set aside for the read and put back afterwards.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(other), "StartNumber", 0), 0);
    // Each MIPSTART section becomes a start of its own; they are not merged. Variables a section
    // does not name stay at 1e101, so the first gives {1, 1e101, 2, 1e101}. The lines beginning
    // with # are skipped as comments.
    ASSERT_EQ(read_into(other, "KSM_ATTR_FILE_VERSION 140000\n"
                               "SECTION MIPSTART\n# MIP start\nx0 1\nx2 2\n"
                               "SECTION MIPSTART\n# MIP start\nx1 3\n"),
              0)
        << KSMgetmerrormsg(other);
    ASSERT_EQ(KSMupdatemodel(other), 0);
    int num_start = 0;
    ASSERT_EQ(KSMgetintattr(other, "NumStart", &num_start), 0);
    EXPECT_EQ(num_start, 2);
    // -5 is not a value the test sets, so the 0 below must come from the getter.
    int number = -5;
    ASSERT_EQ(KSMgetintparam(KSMgetenv(other), "StartNumber", &number), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(dbls(other, "Start", N), (std::vector<double>{1, 1e101, 2, 1e101}));
    // StartNumber selects which start the Start attribute shows. It is left at 1 for the write
    // below, which has to visit both starts and then return the parameter to 1.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(other), "StartNumber", 1), 0);
    EXPECT_EQ(dbls(other, "Start", N), (std::vector<double>{1e101, 3, 1e101, 1e101}));

    // Both starts are written back, one section each.
    const std::string file = path("starts.attr");
    ASSERT_EQ(attr_file_write(other, file.c_str(), nullptr), 0) << KSMgetmerrormsg(other);
    const std::string text = read_text(file);
    EXPECT_NE(text.find("SECTION MIPSTART\n# MIP start\nx0 1\nx2 2\n"
                        "SECTION MIPSTART\n# MIP start\nx1 3\n"),
              std::string::npos)
        << text;
    ASSERT_EQ(KSMgetintparam(KSMgetenv(other), "StartNumber", &number), 0);
    EXPECT_EQ(number, 1);
}

TEST_F(AttrFilesTest, SolutionSectionByModelKind) {
    // A continuous model takes the solution as a primal start.
    ASSERT_EQ(read_into(other, "SECTION SOLUTION\nx0 1.5\nx3 2\nSECTION PI\nc1 -1\n"), 0)
        << KSMgetmerrormsg(other);
    ASSERT_EQ(KSMupdatemodel(other), 0);
    EXPECT_EQ(dbls(other, "PStart", N), (std::vector<double>{1.5, 1e101, 1e101, 2}));
    EXPECT_EQ(dbls(other, "DStart", M), (std::vector<double>{1e101, -1, 1e101, 1e101, 1e101}));
    int num_start = -1;
    ASSERT_EQ(KSMgetintattr(other, "NumStart", &num_start), 0);
    EXPECT_EQ(num_start, 0);

    // A MIP takes it as a MIP start.
    ASSERT_EQ(KSMsetcharattrelement(model, "VType", 0, 'I'), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(read_into(model, "SECTION SOLUTION\nx0 1\nx3 2\n"), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMgetintattr(model, "NumStart", &num_start), 0);
    EXPECT_EQ(num_start, 1);
    EXPECT_EQ(dbls(model, "Start", N), (std::vector<double>{1, 1e101, 1e101, 2}));
}

TEST_F(AttrFilesTest, SolutionAndDualsOfAnLpAreWritten) {
    // Builds a solution by hand instead of solving. The block and its arrays come from the
    // environment's allocator and are handed to the model; the test does not free them.
    SolutionVectors *v =
        static_cast<SolutionVectors *>(env_calloc(model->env, 1, sizeof(SolutionVectors)));
    solution_vectors_reset(model->env, v);
    v->kind = 1;
    auto array = [&](std::vector<double> values) {
        double *a = static_cast<double *>(env_malloc(model->env, values.size() * sizeof(double)));
        for (size_t i = 0; i < values.size(); i++) a[i] = values[i];
        return a;
    };
    v->x = array({1, 0, 0.1, 1e10});
    v->slack = array({0, 1, 2, 3, 4});
    v->pi = array({-1, 0, 0.5, 0, 0});
    v->rc = array({0, 0, 0, 0});
    v->obj_val = 3;
    // The binding call gets only the model, so the vectors have to be stored there first.
    model->solution_vectors = v;
    model->status = KSM_OPTIMAL;
    attr_bind_solution_vectors(model);

    const std::string file = path("sol.attr");
    ASSERT_EQ(attr_file_write(model, file.c_str(), nullptr), 0) << message();
    const std::string text = read_text(file);
    // Unlike the sections that skip defaults, SOLUTION and PI list zeros too, as with x1 and c1.
    // 1e10 is written out as 10000000000.
    EXPECT_NE(text.find("SECTION SOLUTION\n# Solution for model edit\n# Objective value = 3\n"
                        "x0 1\nx1 0\nx2 0.1\nx3 10000000000\n"
                        "SECTION PI\nc0 -1\nc1 0\nc2 0.5\nc3 0\nc4 0\n"),
              std::string::npos)
        << text;

    ASSERT_EQ(attr_file_read(other, file.c_str()), 0) << KSMgetmerrormsg(other);
    ASSERT_EQ(KSMupdatemodel(other), 0);
    // The copy is continuous, so the written solution comes back as warm start vectors, zeros
    // included.
    EXPECT_EQ(dbls(other, "PStart", N), (std::vector<double>{1, 0, 0.1, 1e10}));
    EXPECT_EQ(dbls(other, "DStart", M), (std::vector<double>{-1, 0, 0.5, 0, 0}));
}

TEST_F(AttrFilesTest, WarmStartVectorsRoundTrip) {
    const double pstart[N] = {1, 1e101, -2, 0.5};
    const double dstart[M] = {1e101, 3, 1e101, 1e101, -1};
    ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, N, const_cast<double *>(pstart)), 0);
    ASSERT_EQ(KSMsetdblattrarray(model, "DStart", 0, M, const_cast<double *>(dstart)), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // A start not checked yet is written with its primal part only.
    const std::string file = path("warm.attr");
    ASSERT_EQ(attr_file_write(model, file.c_str(), nullptr), 0) << message();
    std::string text = read_text(file);
    EXPECT_NE(text.find("SECTION PSTART\nx0 1\nx2 -2\nx3 0.5\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("DSTART"), std::string::npos) << text;

    // Start kinds 2 (primal and dual), 3 (primal) and 4 (dual).
    struct Case {
        int state;
        bool primal, dual;
    };
    // Sets the state directly on the basis. Comparing "found" with the flag tests both directions:
    // state 4 must write DSTART and must also leave PSTART out.
    for (const Case &c : {Case{2, true, true}, Case{3, true, false}, Case{4, false, true}}) {
        model->basis->start_state = c.state;
        ASSERT_EQ(attr_file_write(model, file.c_str(), nullptr), 0) << message();
        text = read_text(file);
        EXPECT_EQ(text.find("SECTION PSTART\nx0 1\nx2 -2\nx3 0.5\n") != std::string::npos,
                  c.primal)
            << text;
        EXPECT_EQ(text.find("SECTION DSTART\nc1 3\nc4 -1\n") != std::string::npos, c.dual)
            << text;
    }
    // The loop ends with state 4, whose file has only the dual part. Writing again with state 2
    // puts both vectors in the file; without it the PStart comparison below would fail.
    model->basis->start_state = 2;
    ASSERT_EQ(attr_file_write(model, file.c_str(), nullptr), 0) << message();

    ASSERT_EQ(attr_file_read(other, file.c_str()), 0) << KSMgetmerrormsg(other);
    ASSERT_EQ(KSMupdatemodel(other), 0);
    EXPECT_EQ(dbls(other, "PStart", N), dbls(model, "PStart", N));
    EXPECT_EQ(dbls(other, "DStart", M), dbls(model, "DStart", M));
}

TEST_F(AttrFilesTest, StrictFingerprintCheck) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(other), "KEST_PAR_STRICTATTRFILE", 1), 0);
    const std::string file = path("fp.attr");
    ASSERT_EQ(attr_file_write(model, file.c_str(), nullptr), 0) << message();

    log.clear();
    clear_error(other->env);
    // Passes because the copy has the same data as the model that wrote the file.
    ASSERT_EQ(attr_file_read(other, file.c_str()), 0) << KSMgetmerrormsg(other);
    EXPECT_NE(log.find("Fingerprint check OK\n"), std::string::npos) << log;

    // A model changed after the file was written no longer matches.
    ASSERT_EQ(KSMsetdblattrelement(other, "UB", 2, 7.0), 0);
    // Taken from model, which has not changed since the write, so this is the fingerprint in the
    // file. The copy's own value is computed after the read.
    const std::string before = fingerprint_line(model);
    clear_error(other->env);
    EXPECT_EQ(attr_file_read(other, file.c_str()), 10003);
    const std::string mismatch = KSMgetmerrormsg(other);
    EXPECT_EQ(mismatch,
              "Attribute file fingerprint " + before + " and model fingerprint " +
                  fingerprint_line(other) + " mismatch");

    // In strict mode a missing fingerprint is refused with 10003, the mismatch code, and not with
    // the 10012 of format errors.
    EXPECT_EQ(read_into(other, "SECTION PARTITION\nx0 1\n"), 10003);
    EXPECT_STREQ(KSMgetmerrormsg(other), "Attribute file lacks fingerprint");

    // Without the parameter the fingerprint is not compared.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(other), "KEST_PAR_STRICTATTRFILE", 0), 0);
    clear_error(other->env);
    // Reads the same mismatching file as above, so success here shows that the parameter alone
    // turns the check on.
    EXPECT_EQ(attr_file_read(other, file.c_str()), 0);
}

TEST_F(AttrFilesTest, ReadingErrors) {
    struct Case {
        const char *text;
        int rc;
        const char *message;
    };
    const Case cases[] = {
        {"KSM_ATTR_FILE_VERSION 140000\nSECTION NOSUCH\nx0 1\n", 10012,
         "Unrecognized SECTION type `NOSUCH` (line 2)"},
        {"KSM_ATTR_FILE_VERSION 140000\n\nPARTITION\nx0 1\n", 10012,
         "Expected format 'SECTION [section_name]', found 'PARTITION' (line 3)"},
        {"SECTION PARTITION\nx0 1\nSECTION\n", 10012,
         "Expected format 'SECTION [section_name]', found 'SECTION' (line 3)"},
        {"KSM_ATTR_FILE_VERSION 140000\nSECTION FINGERPRINT\nabc\n", 10012,
         "Expected format 'hex_number', found 'abc' (line 3)"},
        {"KSM_ATTR_FILE_VERSION 140000\nSECTION FINGERPRINT\n0x12 0x13\n", 10012,
         "Expected format 'hex_number', found '0x12 0x13' (line 3)"},
        {"KSM_ATTR_FILE_VERSION 140000\nSECTION FINGERPRINT\n0x123456789\n", 10012,
         "Expected format 'hex_number', found '0x123456789' (line 3)"},
        {"KSM_ATTR_FILE_VERSION 140000\nSECTION FINGERPRINT\n", 10012,
         "Expected format 'hex_number', found EOF (line 2)"},
        {"KSM_ATTR_FILE_VERSION 140000\n# c\nSECTION PARTITION\nx0 1\n\nx1 2 3\n", 10012,
         "Expected format '[var_name] [integer_value]', found 'x1 2 3' (line 6)"},
        {"KSM_ATTR_FILE_VERSION 140000\nSECTION IISCONSTRFORCE\nc0\n", 10012,
         "Expected format '[constr_name] [integer_value]', found 'c0' (line 3)"},
        {"KSM_ATTR_FILE_VERSION 140000\nSECTION MIPSTART\nx0\n", 10012,
         "Expected format '[var_name] [float_value]', found 'x0' (line 3)"},
        {"KSM_ATTR_FILE_VERSION 140000\nSECTION VARHINTS\nx0 1\n", 10012,
         "Expected format '[var_name] [float_value] [integer_value]', found 'x0 1' (line 3)"},
        {"KSM_ATTR_FILE_VERSION 140000\nSECTION CTAG\nc0 abc\n", 10012,
         "Expected format '[constr_name] \"[CTag]\"', found 'c0 abc'"},
        {"KSM_ATTR_FILE_VERSION 140000\nSECTION BASIS\n XU x9 c0\nENDATA\n", 10012,
         "MPS reader: variable name x9 doesn't exist"},
    };
    // The cases share one model and nothing resets its attributes between them, so only the code
    // and the message are compared.
    for (const Case &c : cases) {
        EXPECT_EQ(read_into(other, c.text), c.rc) << c.text;
        // Starts with the expected text (the tag reader may add the line).
        EXPECT_EQ(std::string(KSMgetmerrormsg(other)).rfind(c.message, 0), 0u)
            << c.text << "-> " << KSMgetmerrormsg(other);
    }
}

TEST_F(AttrFilesTest, NumbersThatDoNotReadAreErrors) {
    // Covers trailing characters after a number, text with no number, and a fraction where an
    // integer is expected. The exact code is left open; only a failure with a message is required.
    for (const char *text : {"SECTION PARTITION\nx0 1x\n", "SECTION MIPSTART\nx0 abc\n",
                             "SECTION PARTITION\nx0 1.5\n"}) {
        EXPECT_NE(read_into(other, text), 0) << text;
        EXPECT_NE(std::string(KSMgetmerrormsg(other)), "") << text;
    }
}

TEST_F(AttrFilesTest, FailedSectionKeepsEarlierSections) {
    // The last section fails at c1, which has no value. The earlier PARTITION section is kept, but
    // the valid line c0 1 of the failing section is not applied, so Lazy stays 0 throughout.
    EXPECT_EQ(read_into(other, "SECTION PARTITION\nx0 5\nSECTION LAZYCONSTRS\nc0 1\nc1\n"), 10012);
    ASSERT_EQ(KSMupdatemodel(other), 0);
    EXPECT_EQ(ints(other, "Partition", N), (std::vector<int>{5, -1, -1, -1}));
    EXPECT_EQ(ints(other, "Lazy", M), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST_F(AttrFilesTest, OpenFailures) {
    clear_error(other->env);
    EXPECT_EQ(attr_file_read(other, path("missing.attr").c_str()), 10012);
    EXPECT_NE(std::string(KSMgetmerrormsg(other)), "");
    clear_error(other->env);
    EXPECT_NE(attr_file_read(other, dir.c_str()), 0);  // a directory
    EXPECT_NE(std::string(KSMgetmerrormsg(other)), "");

    // Starts at 5 so that the 0 below has to be written by the call. Note the differing codes: a
    // missing file to read gives 10012, an unopenable file to write 10003.
    int opened = 5;
    EXPECT_EQ(attr_file_write(model, path("no/such/dir.attr").c_str(), &opened), 10003);
    EXPECT_EQ(opened, 0);
    // The writer must not create missing parent directories.
    EXPECT_FALSE(fs::exists(path("no")));
}

TEST_F(AttrFilesTest, DefaultNamesWhenNamesCannotBeWritten) {
    // Two variables with the same name cannot be written faithfully.
    ASSERT_EQ(KSMsetstrattrelement(model, "VarName", 1, "x0"), 0);
    const int prio[N] = {0, 3, 0, 0};
    ASSERT_EQ(KSMsetintattrarray(model, "BranchPriority", 0, N, const_cast<int *>(prio)), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    log.clear();
    const std::string file = path("dup.attr");
    ASSERT_EQ(attr_file_write(model, file.c_str(), nullptr), 0) << message();
    EXPECT_NE(log.find("Warning: default variable names used to write attributes file\n"),
              std::string::npos)
        << log;
    const std::string text = read_text(file);
    EXPECT_NE(text.find("SECTION BRANCHPRIORITY\n# MIP branch priorities\nC1(1) 3\n"),
              std::string::npos)
        << text;
    // The fallback must affect the file only, so the duplicate name has to be readable from the
    // model after the write.
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "VarName", 1, &name), 0);
    EXPECT_STREQ(name, "x0");  // the names are back
}

}  // namespace
