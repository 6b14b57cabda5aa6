// The model-file search, KSMreadmodel, KSMread, KSMwrite and
// write_model_files.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_dispatch.h"
#include "files/file_formats.h"
#include "files/unprivileged_user.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/counting_heap.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

void capture(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

class FileDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ksm_dispatch_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env_));
        route_log(env_);
        int vbeg[2] = {0, 1};
        int vlen[2] = {1, 1};
        int vind[2] = {0, 0};
        double vval[2] = {1, 2};
        char sense[1] = {'<'};
        double rhs[1] = {4};
        const char *vn[2] = {"alpha", "beta"};
        const char *cn[1] = {"limit"};
        ASSERT_EQ(KSMloadmodel(env_, &model_, "edit", 2, 1, 1, 0.0, nullptr, sense, rhs, vbeg,
                               vlen, vind, vval, nullptr, nullptr, nullptr,
                               const_cast<char **>(vn), const_cast<char **>(cn)),
                  0)
            << KSMgeterrormsg(env_);
        route_log(model_->env);
    }

    void TearDown() override {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
        fs::remove_all(dir_);
    }

    void route_log(Env *env) {
        env->pv.OutputFlag = 1;
        env->pv.LogToConsole = 0;
        env->callbacks.log_callback = capture;
        env->callbacks.log_callback_data = &log_;
    }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    void touch(const std::string &name, const std::string &text = "x\n") const {
        std::ofstream(path(name)) << text;
    }

    static std::string read_all(const std::string &name) {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        FILE *file = file_open_maybe_compressed(name.c_str(), "r", &kind, error);
        if (file == nullptr) return "<unreadable>";
        std::string text;
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
        file_close_maybe_compressed(file, kind);
        return text;
    }

    fs::path dir_;
    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
    std::string log_;
};

TEST_F(FileDispatchTest, ModelSearchFollowsTableOrder) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        const char *base;
        const char *found;  // null: nothing found
        int type;
    } cases[] = {
        {{"afiro.mps.gz"}, {}, "afiro", "afiro.mps.gz", 1},
        {{"afiro.mps", "afiro.lp"}, {}, "afiro", "afiro.mps", 1},
        {{"afiro.MPS", "afiro.mps.gz"}, {}, "afiro", "afiro.MPS", 1},
        {{"afiro.mps.xz", "afiro.MPS.gz"}, {}, "afiro", "afiro.MPS.gz", 1},
        {{"afiro.lp.bz2", "afiro.opb"}, {}, "afiro", "afiro.lp.bz2", 3},
        {{"afiro.dlp", "afiro.ilp"}, {}, "afiro", "afiro.ilp", 5},
        {{"afiro", "afiro.mps"}, {}, "afiro", "afiro", -1},
        {{"afiro.gz", "afiro.mps"}, {}, "afiro", "afiro.gz", -1},
        {{"m.lp"}, {}, "m.lp", "m.lp", 3},
        {{"m.lp.gz"}, {}, "m.lp", "m.lp.gz", 3},
        {{"afiro.lp"}, {"afiro.mps"}, "afiro", "afiro.lp", 3},
        {{"afiro.sol"}, {}, "afiro", nullptr, 0},
        {{}, {}, "afiro", nullptr, 0},
    };
    for (const Case &c : cases) {
        fs::path sub = dir_ / "case";
        fs::remove_all(sub);
        fs::create_directory(sub);
        for (const std::string &f : c.files) std::ofstream(sub / f) << "x\n";
        for (const std::string &d : c.dirs) fs::create_directory(sub / d);
        std::string base = (sub / c.base).string();
        std::vector<char> found(base.size() + FILE_SEARCH_APPEND_ROOM);
        int type = 99;
        int located = file_search_model(base.c_str(), found.data(), found.size(), &type);
        if (c.found == nullptr) {
            EXPECT_EQ(located, 0) << c.base << " with " << c.files.size() << " files";
            continue;
        }
        ASSERT_EQ(located, 1) << c.found;
        EXPECT_EQ(std::string(found.data()), (sub / c.found).string());
        EXPECT_EQ(type, c.type) << c.found;
    }
}

// afiro finds afiro.mps.gz and goes to the MPS reader.
TEST_F(FileDispatchTest, ReadModelRoutesToTheReaderOfTheType) {
    fs::path source = netlib_file("afiro");
    if (!fs::exists(source)) GTEST_SKIP() << "no " << source;
    fs::copy_file(source, dir_ / "afiro.mps.gz");
    KSMmodel *read = nullptr;
    ASSERT_EQ(KSMreadmodel(env_, path("afiro").c_str(), &read), 0) << KSMgeterrormsg(env_);
    ASSERT_NE(read, nullptr);
    int rows = 0;
    EXPECT_EQ(KSMgetintattr(read, "NumConstrs", &rows), 0);
    EXPECT_EQ(rows, 27);
    KSMfreemodel(read);
}

TEST_F(FileDispatchTest, ReadModelLogsWhatWasRead) {
    touch("small.lp", "Minimize\n obj: x + 2 y\nSubject To\n c1: x + y >= 1\n c2: x - y <= 3\nEnd\n");
    KSMmodel *read = nullptr;
    ASSERT_EQ(KSMreadmodel(env_, path("small").c_str(), &read), 0) << KSMgeterrormsg(env_);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(log_.find("Read LP format model from file " + path("small.lp") + "\n"),
              std::string::npos)
        << log_;
    EXPECT_NE(log_.find("Reading time = "), std::string::npos) << log_;
    EXPECT_NE(log_.find(": 2 rows, 2 columns, 4 nonzeros\n"), std::string::npos) << log_;
    KSMfreemodel(read);
}

// Start files are found in compressed form too; the model has the start
// and no pending edits afterwards.
TEST_F(FileDispatchTest, ReadMipStartFindsCompressedFile) {
    {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        FILE *file = file_open_maybe_compressed(path("start.mst.gz").c_str(), "w", &kind, error);
        ASSERT_NE(file, nullptr) << error;
        fputs("alpha 1\nbeta 2\n", file);
        ASSERT_EQ(file_close_maybe_compressed(file, kind), 0);
    }
    int rc = KSMread(model_, path("start.mst").c_str());
    ASSERT_EQ(rc, 0) << KSMgetmerrormsg(model_);
    EXPECT_NE(log_.find("Read MIP start from file " + path("start.mst") + "\n"), std::string::npos)
        << log_;
    double start = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(model_, "Start", 1, &start), 0);
    EXPECT_EQ(start, 2.0);
}

TEST_F(FileDispatchTest, ReadModelFailures) {
    touch("start.sol");
    touch("notes.txt");
    touch("bad.lp", "Minimize\n obj: x\nSubject To\n c1: x+y<=2\nEnd\n");
    struct Case {
        std::string name;
        int code;
        std::string message;
    } cases[] = {
        {path("bad.lp"), KSM_ERROR_FILE_READ,
         "Error reading LP format file " + path("bad.lp") + " at line 5: Incomplete constraint"},
        {path("missing"), KSM_ERROR_INVALID_ARGUMENT,
         "Unable to open file '" + path("missing") + "' for input"},
        {path("start.sol"), KSM_ERROR_FILE_READ,
         "Unknown file type for file '" + path("start.sol") + "'"},
        {path("notes.txt"), KSM_ERROR_FILE_READ,
         "Unknown file type for file '" + path("notes.txt") + "'"},
    };
    for (const Case &c : cases) {
        KSMmodel *read = nullptr;
        EXPECT_EQ(KSMreadmodel(env_, c.name.c_str(), &read), c.code) << c.name;
        EXPECT_EQ(read, nullptr);
        EXPECT_EQ(std::string(KSMgeterrormsg(env_)), c.message);
    }
    KSMmodel *read = nullptr;
    EXPECT_EQ(KSMreadmodel(env_, nullptr, &read), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(env_), "No 'filename' argument supplied");
    EXPECT_EQ(KSMreadmodel(env_, path("start.sol").c_str(), nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(env_), "No 'modelP' argument supplied");
    EXPECT_EQ(KSMreadmodel(nullptr, path("start.sol").c_str(), &read),
              KSM_ERROR_INVALID_ARGUMENT);

    KSMenv *unstarted = nullptr;
    ASSERT_EQ(KSMemptyenv(&unstarted), 0);
    EXPECT_EQ(KSMreadmodel(unstarted, path("start.sol").c_str(), &read),
              KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(KSMgeterrormsg(unstarted)),
              "Unable to open file '" + path("start.sol") + "' for input");
    KSMfreeenv(unstarted);
}

// Memory that runs out while a model is read is an out-of-memory error
// (10001) with its message, never a read error of the file, and leaves no
// model: every allocation of the read is made to fail in turn, and a
// MemLimit below what the read needs fails it the same way.
TEST_F(FileDispatchTest, ReadModelOutOfMemoryIsError10001) {
    touch("m.lp", "Minimize\n obj: x + 2 y\nSubject To\n c1: x + y >= 1\nBounds\n x <= 4\nEnd\n");
    touch("m.mps", "NAME m\nROWS\n N obj\n G c1\nCOLUMNS\n x obj 1 c1 1\n y obj 2 c1 1\n"
                   "RHS\n rhs c1 1\nBOUNDS\n UP bnd x 4\nENDATA\n");
    touch("m.opb", "min: +1 x1 +2 x2 ;\n+1 x1 +1 x2 >= 1 ;\n");
    for (const char *name : {"m.lp", "m.mps", "m.opb"}) {
        SCOPED_TRACE(name);
        CountingHeap heap;
        KSMenv *env = nullptr;
        start_counting_env(&heap, &env);
        bool read = false;
        for (long budget = 0; budget < 100000 && !read; budget++) {
            KSMmodel *model = nullptr;
            heap.budget = budget;
            int rc = KSMreadmodel(env, path(name).c_str(), &model);
            heap.budget = -1;
            if (rc == 0) {
                read = true;
                KSMfreemodel(model);
                break;
            }
            EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY) << "budget " << budget << ": "
                                                   << KSMgeterrormsg(env);
            EXPECT_NE(std::string(KSMgeterrormsg(env)).find("Out of memory"), std::string::npos)
                << "budget " << budget << ": " << KSMgeterrormsg(env);
            EXPECT_EQ(model, nullptr);
            if (rc != KSM_ERROR_OUT_OF_MEMORY) break;
        }
        EXPECT_TRUE(read);
        KSMfreeenv(env);
        EXPECT_EQ(heap.live, 0);

        env_->pv.MemLimit = 1e-6;  // 1000 bytes
        KSMmodel *model = nullptr;
        EXPECT_EQ(KSMreadmodel(env_, path(name).c_str(), &model), KSM_ERROR_OUT_OF_MEMORY)
            << KSMgeterrormsg(env_);
        EXPECT_EQ(model, nullptr);
        env_->pv.MemLimit = 1e100;
    }
    // The same for a data file read into a model.
    touch("p.prm", "Threads 2\n");
    model_->env->pv.MemLimit = 1e-9;  // 1 byte
    EXPECT_EQ(KSMread(model_, path("p.prm").c_str()), KSM_ERROR_OUT_OF_MEMORY)
        << KSMgetmerrormsg(model_);
    model_->env->pv.MemLimit = 1e100;
}

TEST_F(FileDispatchTest, ReadDataFileFailures) {
    touch("r.json");
    touch("r.sum");
    touch("r.txt");
    struct Case {
        std::string name;
        int code;
        std::string message;
    } cases[] = {
        {path("r.json"), KSM_ERROR_FILE_READ,
         "Can't import file '" + path("r.json") + "' into a model"},
        {path("r.sum"), KSM_ERROR_FILE_READ,
         "Can't import file '" + path("r.sum") + "' into a model"},
        {path("r.txt"), KSM_ERROR_FILE_READ, "Unknown file type for file '" + path("r.txt") + "'"},
        {path("none.mst"), KSM_ERROR_INVALID_ARGUMENT,
         "Unable to open file '" + path("none.mst") + "' for input"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KSMread(model_, c.name.c_str()), c.code) << c.name;
        EXPECT_EQ(std::string(KSMgetmerrormsg(model_)), c.message);
    }
    EXPECT_EQ(KSMread(model_, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_STREQ(KSMgetmerrormsg(model_), "No 'filename' argument supplied");
    EXPECT_EQ(KSMread(nullptr, path("r.json").c_str()), KSM_ERROR_NULL_ARGUMENT);
}

// p.prm is missing, so p.prm.gz is read; the log names the file as given.
TEST_F(FileDispatchTest, ReadFindsCompressedDataFile) {
    {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        FILE *file = file_open_maybe_compressed(path("p.prm.gz").c_str(), "w", &kind, error);
        ASSERT_NE(file, nullptr) << error;
        fputs("Threads 3\n", file);
        ASSERT_EQ(file_close_maybe_compressed(file, kind), 0);
    }
    ASSERT_EQ(KSMread(model_, path("p.prm").c_str()), 0) << KSMgetmerrormsg(model_);
    int threads = 0;
    ASSERT_EQ(KSMgetintparam(KSMgetenv(model_), "Threads", &threads), 0);
    EXPECT_EQ(threads, 3);
    EXPECT_NE(log_.find("Read parameters from file " + path("p.prm") + "\n"), std::string::npos)
        << log_;
}

// An existing file that cannot be read is an error of its own: the search
// never passes over it to a compressed file of the same name, which would
// silently read another model.
TEST_F(FileDispatchTest, UnreadableFileIsNotReplacedByItsCompressedSibling) {
    touch("m.lp", "Minimize\n obj: x\nSubject To\n c: x >= 1\nEnd\n");
    touch("p.prm", "Threads 2\n");
    const std::pair<const char *, const char *> siblings[] = {
        {"m.lp.gz", "Minimize\n obj: 10 x\nSubject To\n c: x >= 1\nEnd\n"},
        {"p.prm.gz", "Threads 3\n"}};
    for (const auto &sibling : siblings) {
        char kind = 0;
        char error[COMPRESSED_ERROR_TEXT];
        FILE *file = file_open_maybe_compressed(path(sibling.first).c_str(), "w", &kind, error);
        ASSERT_NE(file, nullptr) << error;
        fputs(sibling.second, file);
        ASSERT_EQ(file_close_maybe_compressed(file, kind), 0);
    }
    fs::permissions(path("m.lp"), fs::perms::none);
    fs::permissions(path("p.prm"), fs::perms::none);
    UnprivilegedUserScope scope;
    if (unprivileged_user_begin(&scope.user, dir_) != 0)
        GTEST_SKIP() << "cannot take an unprivileged file-system identity";

    const std::string models[] = {path("m.lp"), path("m")};
    for (const std::string &name : models) {
        KSMmodel *read = nullptr;
        EXPECT_EQ(KSMreadmodel(env_, name.c_str(), &read), KSM_ERROR_INVALID_ARGUMENT) << name;
        EXPECT_EQ(read, nullptr);
        if (read != nullptr) KSMfreemodel(read);
        EXPECT_EQ(std::string(KSMgeterrormsg(env_)),
                  "Unable to open file '" + path("m.lp") + "' for input");
    }
    EXPECT_EQ(KSMread(model_, path("p.prm").c_str()), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(KSMgetmerrormsg(model_)),
              "Unable to open file '" + path("p.prm") + "' for input");
    int threads = 0;
    ASSERT_EQ(KSMgetintparam(KSMgetenv(model_), "Threads", &threads), 0);
    EXPECT_EQ(threads, 0);
}

// A named pipe is opened once, by its reader: a search that opened it to
// see whether it can be read would take the writer's one pass, and the
// reader would then wait for a writer that is gone.  Whether that happens
// depends on which thread runs first, so the opens for reading are counted
// as well, by their closes (the file system's notifications merge two
// opens in a row, but never two closes with an open between them).  A
// hang becomes a failure:
// after a generous wait the test opens the pipe as a writer itself, which
// lets the waiting reader go on.
TEST_F(FileDispatchTest, NamedPipeIsReadInOnePass) {
    struct Case {
        const char *name;
        const char *text;
        int model;  // KSMreadmodel, else KSMread into the model
    } cases[] = {
        {"pipe.lp", "Minimize\n obj: 3 x\nSubject To\n c: x >= 1\nEnd\n", 1},
        {"pipe.prm", "Threads 4\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string fifo = path(c.name);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
        int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0) << strerror(errno);
        ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN | IN_CLOSE), 0) << strerror(errno);
        std::thread writer([&] {
            // A reader that goes away early must not end the test by SIGPIPE.
            sigset_t pipe_set;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
            int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            ssize_t put = write(fd, c.text, strlen(c.text));
            (void)put;
            close(fd);
        });
        std::promise<int> done;
        std::future<int> result = done.get_future();
        KSMmodel *piped = nullptr;
        std::thread reader([&] {
            done.set_value(c.model ? KSMreadmodel(env_, fifo.c_str(), &piped)
                                   : KSMread(model_, fifo.c_str()));
        });
        bool ended = result.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the read of the pipe waits for a second writer";
        if (!ended) {
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
        reader.join();
        int read_closes = 0;
        alignas(inotify_event) char events[4096];
        ssize_t got = read(watch, events, sizeof(events));
        for (ssize_t at = 0; at < got;) {
            const inotify_event *event = reinterpret_cast<const inotify_event *>(events + at);
            if (event->mask & IN_CLOSE_NOWRITE) read_closes++;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        close(watch);
        // Lets the writer go where the pipe was never opened for reading.
        int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (fd >= 0) close(fd);
        if (!ended) continue;
        EXPECT_EQ(read_closes, 1) << "the pipe was opened for reading more than once";
        ASSERT_EQ(result.get(), 0) << KSMgeterrormsg(env_) << KSMgetmerrormsg(model_);
        if (c.model) {
            ASSERT_NE(piped, nullptr);
            double obj = 0.0;
            EXPECT_EQ(KSMgetdblattrelement(piped, "Obj", 0, &obj), 0);
            EXPECT_EQ(obj, 3.0);
            KSMfreemodel(piped);
        } else {
            int threads = 0;
            ASSERT_EQ(KSMgetintparam(KSMgetenv(model_), "Threads", &threads), 0);
            EXPECT_EQ(threads, 4);
        }
    }
}

TEST_F(FileDispatchTest, WriteFailures) {
    const char *unknown[] = {"m.qps", "m.qps.gz", "m.txt", "m.lp.GZ"};
    for (const char *base : unknown) {
        std::string name = path(base);
        EXPECT_EQ(KSMwrite(model_, name.c_str()), KSM_ERROR_FILE_WRITE) << base;
        EXPECT_EQ(std::string(KSMgetmerrormsg(model_)),
                  "Unknown file type for file '" + name + "'");
        EXPECT_FALSE(fs::exists(name)) << base;
    }
    EXPECT_EQ(KSMwrite(model_, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_STREQ(KSMgetmerrormsg(model_), "No 'filename' argument supplied");
    EXPECT_EQ(KSMwrite(nullptr, path("m.prm").c_str()), KSM_ERROR_NULL_ARGUMENT);
    // A writer that fails has its own message.
    EXPECT_NE(KSMwrite(model_, path("no/such/dir/m.prm").c_str()), 0);
    EXPECT_STRNE(KSMgetmerrormsg(model_), "");
}

// A write never replaces a file the user may not write, although its
// folder is writable; it fails with 10013 and a message, and the file keeps
// its content.
TEST_F(FileDispatchTest, WriteNeverReplacesAReadOnlyFile) {
    UnprivilegedUserScope scope;
    if (unprivileged_user_begin(&scope.user, dir_) != 0)
        GTEST_SKIP() << "cannot take an unprivileged file-system identity";
    const char *names[] = {"ro.lp", "ro.mps.gz", "ro.lp.bz2"};
    for (const char *base : names) {
        std::string name = path(base);
        touch(base, "keep\n");
        fs::permissions(name, fs::perms::owner_read | fs::perms::group_read |
                                  fs::perms::others_read);
        EXPECT_EQ(KSMwrite(model_, name.c_str()), KSM_ERROR_FILE_WRITE) << base;
        EXPECT_NE(std::string(KSMgetmerrormsg(model_)).find(name), std::string::npos)
            << base << ": " << KSMgetmerrormsg(model_);
        std::ifstream in(name);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "keep\n") << base;
    }
}

// An archive name that leads to a full device ends the write with 10013
// (zip works on a file of its own; the copy into the device fails).
TEST_F(FileDispatchTest, WriteOfAnArchiveIntoAFullDeviceEnds) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    if (std::system("command -v zip > /dev/null 2>&1") != 0) GTEST_SKIP() << "zip not installed";
    std::string name = path("full.lp.zip");
    fs::create_symlink("/dev/full", name);
    EXPECT_EQ(KSMwrite(model_, name.c_str()), KSM_ERROR_FILE_WRITE);
    EXPECT_NE(std::string(KSMgetmerrormsg(model_)).find(name), std::string::npos)
        << KSMgetmerrormsg(model_);
}

// The MPS and OPB writers whose output fails only at the close (an archive
// copied into a full device) end with 10013 and their message, after the
// file was opened; the device stays in place.
TEST_F(FileDispatchTest, ModelWritersWhoseCloseFailsEndWith10013) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    if (std::system("command -v zip > /dev/null 2>&1") != 0) GTEST_SKIP() << "zip not installed";
    // Binary variables, which both formats can write.
    char binary[2] = {'B', 'B'};
    ASSERT_EQ(KSMsetcharattrarray(model_, "VType", 0, 2, binary), 0);
    ASSERT_EQ(KSMupdatemodel(model_), 0);
    struct Writer {
        const char *name;
        int (*write)(Model *, const char *, int *);
    };
    const Writer writers[] = {{"full.mps.zip", mps_write_model}, {"full.opb.zip", opb_write}};
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        const std::string name = path(w.name);
        fs::create_symlink("/dev/full", name);
        int opened = 0;
        EXPECT_EQ(w.write(model_, name.c_str(), &opened), KSM_ERROR_FILE_WRITE);
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(std::string(KSMgetmerrormsg(model_)), "Unable to write to file '" + name + "'");
        EXPECT_TRUE(fs::is_symlink(name));
    }
}

TEST_F(FileDispatchTest, WriteParameterFiles) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model_), "Threads", 2), 0);
    const char *names[] = {"w.prm", "w.prm.gz"};
    for (const char *base : names) {
        ASSERT_EQ(KSMwrite(model_, path(base).c_str()), 0) << KSMgetmerrormsg(model_);
        std::string text = read_all(path(base));
        EXPECT_NE(text.find("Threads"), std::string::npos) << base << ": " << text;
    }
}

// Under IgnoreNames the writer sees no names, and the model has them all
// back afterwards, whether the write worked or not.
TEST_F(FileDispatchTest, IgnoreNamesRestoresNames) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model_), "IgnoreNames", 1), 0);
    const std::string names[] = {path("m.lp"), path("no/such/dir/m.lp")};
    for (const std::string &name : names) {
        int rc = KSMwrite(model_, name.c_str());
        if (name == names[0]) {
            EXPECT_EQ(rc, 0) << KSMgetmerrormsg(model_);
        }
        if (rc == 0) {
            std::string text = read_all(name);
            EXPECT_EQ(text.find("alpha"), std::string::npos) << text;
            EXPECT_EQ(text.find("limit"), std::string::npos) << text;
            EXPECT_EQ(text.find("edit"), std::string::npos) << text;
        }
        char *value = nullptr;
        ASSERT_EQ(KSMgetstrattrelement(model_, "VarName", 1, &value), 0);
        EXPECT_STREQ(value, "beta");
        ASSERT_EQ(KSMgetstrattrelement(model_, "ConstrName", 0, &value), 0);
        EXPECT_STREQ(value, "limit");
        ASSERT_EQ(KSMgetstrattr(model_, "ModelName", &value), 0);
        EXPECT_STREQ(value, "edit");
    }
}

// The dump stops at the first file that fails (here the MPS file, whose
// name is taken by a folder); nothing after it is written.
TEST_F(FileDispatchTest, ModelDumpStopsAtFirstFailure) {
    WorkCounter counter;
    work_counter_init(&counter, 0);
    std::string base = path("kestrum");
    fs::create_directory(base + ".mps");
    EXPECT_EQ(write_model_files(model_, base.c_str(), &counter), KSM_ERROR_FILE_WRITE);
    EXPECT_FALSE(fs::exists(base + ".prm"));
    EXPECT_EQ(model_->run.busy, 0);

    std::string long_base = path(std::string(600, 'k'));
    EXPECT_EQ(write_model_files(model_, long_base.c_str(), &counter),
              KSM_ERROR_INVALID_ARGUMENT);
}

}  // namespace
