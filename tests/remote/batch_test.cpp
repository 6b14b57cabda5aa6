// Batch optimization: the request texts and status replies, the gzip upload
// stream, the submission of a model to the loopback manager, and the batch
// objects with their attributes and JSON solution.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "loopback_fixture.h"
#include "model/model.h"
#include "remote/remote_batch.h"
#include "runtime/env.h"
#include "runtime/upload_stream.h"

namespace {

using loopback::Service;

// Every gzip member of data, inflated and joined; members counts them.
std::string gunzip_all(const std::string &data, int *members = nullptr, bool *complete = nullptr) {
    std::string out;
    z_stream z{};
    // Window bits 31 are 15, the largest window, plus 16, which makes zlib expect the gzip header
    // and trailer. The zeroed z leaves the allocators null, so zlib uses its own.
    inflateInit2(&z, 31);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int count = 0;
    // Empty input counts as complete with no members, so a caller that must tell "no bytes" from
    // "an empty member" has to look at the member count as well.
    bool ended = data.empty();
    char buf[65536];
    while (z.avail_in > 0) {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        // Each round first takes the end back, and only Z_STREAM_END restores it. For two members
        // of which the second is cut, the first sets count to 1 and ended to true, then the second
        // leaves count at 1 and ended at false.
        ended = false;
        if (rc == Z_STREAM_END) {
            count++;
            ended = true;
            // The reset keeps next_in and avail_in, so the next member is read from where this one
            // stopped. Without it inflate would keep reporting the stream end without taking any
            // input, and the loop would not finish.
            inflateReset(&z);
        } else if (rc != Z_OK) {
            // Damaged or stray bytes stop the loop with ended still false. What was inflated up to
            // here stays in the result.
            break;
        }
    }
    inflateEnd(&z);
    if (members != nullptr) *members = count;
    if (complete != nullptr) *complete = ended;
    return out;
}

std::string gzip(const std::string &text) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after deflateInit2 because it depends on the settings given there,
    // the gzip wrapper included. It gives one deflate call with Z_FINISH the room to write the
    // whole member.
    std::vector<unsigned char> out(deflateBound(&z, text.size()) + 64);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    deflateEnd(&z);
    // avail_out is the part of the buffer left unused, so the difference is the length of the
    // member. The bytes may contain zeros, which is why the length is passed along.
    return std::string(reinterpret_cast<const char *>(out.data()), out.size() - z.avail_out);
}

std::string slurp(const std::string &path) { return loopback::read_file(path); }

// A small MIP with n binary columns in one knapsack row, and a tagged
// column, so that it can be submitted.
KSMmodel *knapsack(KSMenv *env, int n, const char *name) {
    KSMmodel *m = nullptr;
    if (KSMnewmodel(env, &m, name, 0, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
        return nullptr;
    std::vector<int> ind(n);
    std::vector<double> val(n);
    for (int j = 0; j < n; j++) {
        char vname[64];
        // The long names add to the size of the written model: with 3000 columns the file has to
        // exceed three upload windows, which the stream test asserts.
        std::snprintf(vname, sizeof vname, "item_with_a_long_name_%d", j);
        // The objective runs from -1 to -7 and the row weights from 1 to 5, both cycling. Column
        // 9, for example, gets -(1 + 9 % 7) = -3 and weight 1 + 9 % 5 = 5.
        KSMaddvar(m, 0, nullptr, nullptr, -(1.0 + j % 7), 0.0, 1.0, 'B', vname);
        ind[j] = j;
        val[j] = 1.0 + j % 5;
    }
    // Dividing by 2.0 keeps the half for odd n: 5 columns give a capacity of 2.5, 40 give 20.
    KSMaddconstr(m, n, ind.data(), val.data(), '<', n / 2.0, "cap");
    // The submission test reads this tag back from the uploaded attributes, so the text "x0" on
    // column 0 must stay the same in both places.
    KSMsetstrattrelement(m, "VTag", 0, "x0");
    KSMupdatemodel(m);
    return m;
}

// Reads every byte of the stream's current file, asking for `ask` bytes a
// call.
std::string drain(UploadStream *stream, size_t ask) {
    std::string out;
    std::vector<char> buf(ask);
    // The limit on the calls makes a stream that never reports its end fail a test instead of
    // hanging it.
    for (int calls = 0; calls < 1000000; calls++) {
        const size_t got = upload_stream_read(buf.data(), 1, ask, stream);
        // Zero bytes mean the end of the file or a failed writer alike. Callers tell the two apart
        // with upload_stream_error after draining.
        if (got == 0) break;
        EXPECT_LE(got, ask);
        out.append(buf.data(), got);
    }
    return out;
}

TEST(BatchRequests, SpecEndsWithTheResultFiles) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    const char *files[] = {"solution.json.gz"};
    BatchSpec spec{};
    spec.priority = 3;
    spec.host_name = "h\"ost";
    spec.app_name = "app\"name";
    spec.pid = 42;
    spec.group = "g\\1";
    spec.api_type = -1;
    spec.result_count = 1;
    spec.result_files = files;
    // batch_spec_build is given no length for the body, so this buffer has to be large enough for
    // the whole text beforehand.
    std::vector<char> body(10240);
    char error[512] = "";
    ASSERT_EQ(batch_spec_build(env, &spec, body.data(), error), 0) << error;
    const std::string text = body.data();
    // rfind with position 0 can match only at the very start, which makes this a prefix test that
    // does not search the rest of the text.
    EXPECT_EQ(text.rfind("{\"priority\": 3", 0), 0u) << text;
    // Outside texts are escaped: none can add a member of its own.
    EXPECT_NE(text.find(R"("hostname": "h\"ost")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("appName": "app\"name")"), std::string::npos) << text;
    // The group is the three characters g\1 in memory. In the request its backslash must be
    // doubled, which the raw string shows as it is sent.
    EXPECT_NE(text.find(R"("group": "g\\1")"), std::string::npos) << text;
    const std::string tail = R"(, "resultFiles": ["solution.json.gz"]})";
    // Without this check a body shorter than the tail would make the subtraction below wrap
    // around, and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    KSMfreeenv(env);
}

// Runs status replies through json_batch_parse, accepted and refused ones. The first row has two
// jobs, of which only j1 has a store: the expected result is job j2 with an empty store, so the
// last job counts and the store of an earlier one must not be carried over to it.
TEST(BatchRequests, StatusReplies) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    struct Case {
        const char *reply;
        int rc;
        const char *message;
        int status, discarded;
        const char *job, *store;
    } cases[] = {
        {R"({"id": "b1", "status": 5, "errorCode": 7, "errorMsg": "a \"b\"", "discarded": false,
            "jobs": [{"jobId": "j1", "output": {"storeId": "s1"}}, {"jobId": "j2"}]})",
         0, "", 5, 0, "j2", ""},
        {R"({"status": 2, "discarded": true, "jobs": [{"jobId": "j1", "output": {"storeId": "s9"}}]})",
         0, "", 2, 1, "j1", "s9"},
        {R"([{"status": 5}])", KSM_ERROR_DATA_NOT_AVAILABLE, "JSON is not an object", 0, 0, "", ""},
        {R"({"status": )", KSM_ERROR_DATA_NOT_AVAILABLE, "JSON parsing failed", 0, 0, "", ""},
    };
    for (const Case &c : cases) {
        BatchInfo info{};
        std::snprintf(info.id, sizeof info.id, "kept");
        char error[512] = "";
        EXPECT_EQ(json_batch_parse(env, c.reply, &info, error), c.rc) << c.reply;
        EXPECT_STREQ(error, c.message);
        // For a refused reply only the code and the message are compared. The zeros and empty
        // strings that end those rows are not expectations.
        if (c.rc != 0) continue;
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.discarded, c.discarded);
        EXPECT_STREQ(info.job_id, c.job);
        EXPECT_STREQ(info.store_id, c.store);
    }
    BatchInfo info{};
    char error[512] = "";
    // The first reply is parsed again into a zeroed record to check the id, the error code and the
    // unescaped error message, which the table has no columns for.
    ASSERT_EQ(json_batch_parse(env, cases[0].reply, &info, error), 0);
    EXPECT_STREQ(info.id, "b1");
    EXPECT_EQ(info.error_code, 7);
    EXPECT_STREQ(info.error_message, "a \"b\"");
    // A text past 511 characters is refused, not cut.
    const std::string long_id = "{\"id\": \"" + std::string(600, 'x') + "\"}";
    // The id of 600 characters sits in well-formed JSON, so the message differs from that of the
    // reply that does not parse.
    EXPECT_EQ(json_batch_parse(env, long_id.c_str(), &info, error), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(error, "JSON read failed");
    KSMfreeenv(env);
}

// The stream on a model: the model's file through the writers, read back
// in requests of several sizes.
class UploadStreamTest : public ::testing::Test {
  protected:
    // The plain file is the reference that the inflated uploads are compared with. It is written
    // before the stream is entered in the model's environment, so it comes from an ordinary write
    // to disk.
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env_), 0);
        KSMsetintparam(env_, "OutputFlag", 0);
        ASSERT_EQ(KSMstartenv(env_), 0);
        model_ = knapsack(env_, 3000, "big");
        ASSERT_NE(model_, nullptr);
        ASSERT_EQ(::KSMwrite(model_, (dir_ + "/plain.mps").c_str()), 0);
        // The stream is handed the model and the function that writes it, so the tests can choose
        // a file by name alone, or replace the function.
        ASSERT_EQ(upload_stream_create(model_->env, model_, writer, &stream_), 0);
        model_->env->shared.upload_stream = stream_;
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so the model and the stream
    // may still be null. The environment's pointer is cleared before the stream is freed, so that
    // it does not dangle, and the stream goes before the model and environment it was created
    // with.
    void TearDown() override {
        if (model_ != nullptr) model_->env->shared.upload_stream = nullptr;
        upload_stream_free(model_ != nullptr ? model_->env : env_, &stream_);
        KSMfreemodel(model_);
        KSMfreeenv(env_);
        std::remove((dir_ + "/plain.mps").c_str());
    }
    // Static, so that it can be passed as a plain function pointer. The stream hands the model
    // back as void *, and the code of KSMwrite is returned unchanged.
    static int writer(void *model, const char *name) {
        return KSMwrite(static_cast<KSMmodel *>(model), name);
    }

    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
    UploadStream *stream_ = nullptr;
    std::string dir_ = ::testing::TempDir();
};

// Reads the same model four times through one stream, with a different request size at each
// change, and expects one complete member every time. The request size may change how the bytes
// are cut up, but not the inflated text.
TEST_F(UploadStreamTest, FilesLargerThanTheWindowBecomeOneMemberEach) {
    const std::string plain = slurp(dir_ + "/plain.mps");
    ASSERT_GT(plain.size(), 3 * UPLOAD_BUFFER) << "the model must fill the window several times";
    std::string all;
    // Requests of the window's size, smaller than it, and of odd sizes.
    for (size_t ask : {size_t(65536), size_t(16384), size_t(1000), size_t(65536)}) {
        // Setting a file name starts the stream again, so one stream serves several files in a
        // row.
        ASSERT_EQ(upload_stream_set_file(stream_, "model.mps"), 0);
        const std::string bytes = drain(stream_, ask);
        EXPECT_EQ(upload_stream_error(stream_), 0);
        int members = 0;
        bool complete = false;
        EXPECT_EQ(gunzip_all(bytes, &members, &complete), plain) << "request size " << ask;
        EXPECT_EQ(members, 1);
        EXPECT_TRUE(complete);
        all += bytes;
    }
    ASSERT_EQ(upload_stream_set_file(stream_, "model.prm"), 0);
    all += drain(stream_, 65536);
    int members = 0;
    gunzip_all(all, &members);
    // Four model files and one parameter file make five members. Counting them in the joined bytes
    // shows that each file ends its own member.
    EXPECT_EQ(members, 5);
}

TEST_F(UploadStreamTest, WriterFailuresEndTheUploadWithTheirCode) {
    // A file type the writers do not know, and a compressed name.
    for (const char *name : {"model.unknown", "model.mps.gz"}) {
        ASSERT_EQ(upload_stream_set_file(stream_, name), 0);
        // The bytes are dropped on purpose: the writer's failure can be asked for once the reads
        // have come to their end.
        drain(stream_, 65536);
        EXPECT_NE(upload_stream_error(stream_), 0) << name;
    }
    // The stream serves the next file after a failure.
    ASSERT_EQ(upload_stream_set_file(stream_, "model.mps"), 0);
    EXPECT_EQ(gunzip_all(drain(stream_, 65536)), slurp(dir_ + "/plain.mps"));
}

TEST_F(UploadStreamTest, AWriterWithoutOutputEndsWithAnEmptyMember) {
    // A writer that reports success but writes nothing. The lambda captures nothing, so it
    // converts to the function pointer the stream holds.
    stream_->write_file = [](void *, const char *) { return 0; };
    ASSERT_EQ(upload_stream_set_file(stream_, "model.mps"), 0);
    int members = 0;
    bool complete = false;
    EXPECT_EQ(gunzip_all(drain(stream_, 65536), &members, &complete), "");
    // This count carries the test: no bytes at all would also inflate to "" and count as complete,
    // but with 0 members.
    EXPECT_EQ(members, 1);
    EXPECT_TRUE(complete);
}

// The manager's side of a batch: the routes of the loopback service.
// Routes given first take precedence over the ordinary answers.
std::string batch_routes(const std::string &save_dir, const std::string &first = "") {
    using loopback::route;
    // The three storage replies are given in turn, so the uploads get the ids s1, s2 and s3 in
    // order. The comma after `first` is added here, so `first` must be one route or a comma-joined
    // list without a comma at its end.
    return R"({"max_requests": 500, "save_dir": ")" + save_dir + R"(", "routes": [)" +
           (first.empty() ? "" : first + ",") +
           route("POST", "/api/v1/batches", R"([{"status": 201, "body": {"id": "b1"}}])") + "," +
           route("POST", "/api/v1/storage/objects",
                 R"([{"status": 201, "body": {"id": "s1"}}, {"status": 201, "body": {"id": "s2"}},
                     {"status": 201, "body": {"id": "s3"}}])") +
           "," + route("PUT", "/api/v1/storage/objects/*/content", R"([{"status": 204}])") + "," +
           route("POST", "/api/v1/batches/*/objects", R"([{"status": 204}])") + "," +
           route("POST", "/api/v1/batches/*/processing", R"([{"status": 204}])") + "," +
           route("DELETE", "/api/v1/batches/*", R"([{"status": 204}])") + "]}";
}

KSMenv *manager_env(const Service &svc) {
    KSMenv *env = loopback::session_env(svc);
    KSMsetstrparam(env, "CSManager", svc.url().c_str());
    KSMsetintparam(env, "CSBatchMode", 1);
    // The manager's address and the batch mode are set before the start. The caller owns the
    // environment returned and has to check for null.
    if (KSMstartenv(env) != 0) {
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // pointer, so the failure is recorded by hand. The message is read before the environment
        // that holds it is freed.
        ADD_FAILURE() << KSMgeterrormsg(env);
        KSMfreeenv(env);
        return nullptr;
    }
    return env;
}

TEST(BatchSubmit, UploadsModelParametersAndAttributes) {
    Service svc;
    const std::string save = svc.path("");
    ASSERT_TRUE(svc.start(batch_routes(save)));
    KSMenv *env = manager_env(svc);
    ASSERT_NE(env, nullptr);
    // Set so that the uploaded parameter text has a name to be searched for below.
    KSMsetintparam(env, "Threads", 3);
    KSMmodel *m = knapsack(env, 40, nullptr);
    ASSERT_NE(m, nullptr);
    char id[512];
    ASSERT_EQ(KSMoptimizebatch(m, id), 0) << KSMgeterrormsg(env);
    EXPECT_STREQ(id, "b1");

    // The closing quote in the pattern ends the path, so requests to longer paths such as
    // /api/v1/batches/b1/objects are not counted here.
    const auto create = svc.matching({"\"POST\"", "\"/api/v1/batches\""});
    ASSERT_EQ(create.size(), 1u);
    // The log holds the request body as a JSON string, so the quotes inside it appear with a
    // backslash. The patterns for the other bodies are written the same way.
    EXPECT_TRUE(create[0].has(R"(\"resultFiles\": [\"solution.json.gz\"]})")) << create[0].line;
    // The three files, each an object of the batch's folder, uploaded and
    // attached under its name; then the processing starts.
    const char *names[] = {"model.mps.gz", "model.prm.gz", "model.attr.gz"};
    const auto objects = svc.matching({"/api/v1/storage/objects\""});
    ASSERT_EQ(objects.size(), 3u);
    const auto uploads = svc.matching({"\"PUT\"", "/content"});
    ASSERT_EQ(uploads.size(), 3u);
    const auto attach = svc.matching({"/api/v1/batches/b1/objects"});
    ASSERT_EQ(attach.size(), 3u);
    std::vector<std::string> texts;
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(objects[i].has("\\\"container\\\": \\\"batches/b1\\\"")) << objects[i].line;
        EXPECT_TRUE(objects[i].has(std::string("\\\"name\\\": \\\"") + names[i])) << names[i];
        EXPECT_TRUE(attach[i].has(std::string("\\\"name\\\": \\\"") + names[i]));
        EXPECT_TRUE(attach[i].has("\\\"storeId\\\": \\\"s" + std::to_string(i + 1)));
        const std::string &line = uploads[i].line;
        const size_t at = line.find("\"saved\": \"");
        ASSERT_NE(at, std::string::npos) << line;
        // The marker `"saved": "` is 10 characters long, so the path starts at at + 10 and runs up
        // to the next quote.
        const size_t end = line.find('"', at + 10);
        int members = 0;
        bool complete = false;
        texts.push_back(gunzip_all(slurp(line.substr(at + 10, end - at - 10)), &members, &complete));
        EXPECT_EQ(members, 1);
        EXPECT_TRUE(complete);
    }
    EXPECT_EQ(svc.matching({"/api/v1/batches/b1/processing"}).size(), 1u);
    EXPECT_TRUE(svc.matching({"\"DELETE\""}).empty());

    // The uploaded texts read back as the model, its parameters and its
    // attributes.
    const std::string mps = svc.path("back.mps"), prm = svc.path("back.prm"),
                      attr = svc.path("back.attr");
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before they are read below. The order of texts follows names: model, parameters, attributes.
    std::ofstream(mps) << texts[0];
    std::ofstream(prm) << texts[1];
    std::ofstream(attr) << texts[2];
    KSMmodel *back = nullptr;
    ASSERT_EQ(KSMreadmodel(env, mps.c_str(), &back), 0) << KSMgeterrormsg(env);
    int vars = 0, constrs = 0;
    KSMgetintattr(back, "NumVars", &vars);
    KSMgetintattr(back, "NumConstrs", &constrs);
    EXPECT_EQ(vars, 40);
    EXPECT_EQ(constrs, 1);
    EXPECT_NE(texts[1].find("Threads"), std::string::npos) << texts[1];
    // The attributes are read into the model already rebuilt from the MPS text, since the tag
    // belongs to one of its columns.
    ASSERT_EQ(KSMread(back, attr.c_str()), 0) << KSMgeterrormsg(env);
    char *tag = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(back, "VTag", 0, &tag), 0);
    EXPECT_STREQ(tag, "x0");
    KSMfreemodel(back);
    KSMfreemodel(m);
    KSMfreeenv(env);
}

TEST(BatchSubmit, AFailedStepDiscardsTheBatch) {
    Service svc;
    // The attach answers 200 where 204 is the only success.
    ASSERT_TRUE(svc.start(batch_routes(
        svc.path(""), loopback::route("POST", "/api/v1/batches/b1/objects",
                                      R"([{"status": 200, "body": {}}])"))));
    KSMenv *env = manager_env(svc);
    ASSERT_NE(env, nullptr);
    KSMmodel *m = knapsack(env, 5, "mine");
    // The id starts as "x" so that the empty string expected below must have been written by the
    // failing call.
    char id[512] = "x";
    EXPECT_EQ(KSMoptimizebatch(m, id), KSM_ERROR_CSWORKER);
    EXPECT_STREQ(id, "");
    // The batch was created before the attach failed, so it has to be deleted exactly once, and
    // the processing must not have been requested.
    EXPECT_EQ(svc.matching({"\"DELETE\"", "/api/v1/batches/b1/content"}).size(), 1u);
    EXPECT_TRUE(svc.matching({"/processing"}).empty());
    KSMfreemodel(m);
    KSMfreeenv(env);
}

// A manager that knows batch b1 with the given status reply, and whose
// result object holds the given bytes.
struct BatchServer {
    Service svc;
    KSMenv *env = nullptr;
    bool start(const std::string &status_body, const std::string &result) {
        // Binary mode keeps the gzip bytes unchanged, and the temporary stream is closed before
        // the service starts and can be asked for the file.
        std::ofstream(svc.path("result.bin"), std::ios::binary) << result;
        using loopback::route;
        // The route for b1 stands before the wildcard, which would otherwise answer 404 for it
        // too. The store id out/1 appears as out%2F1 because its slash must not split the path.
        const std::string routes =
            route("GET", "/api/v1/batches/b1", "[{\"status\": 200, \"body\": " + status_body + "}]") +
            "," + route("GET", "/api/v1/batches/*", R"([{"status": 404, "body": {}}])") + "," +
            route("GET", "/api/v1/storage/objects/out%2F1/content",
                  "[{\"status\": 200, \"body_file\": \"" + svc.path("result.bin") +
                      "\", \"content_type\": \"application/octet-stream\"}]");
        if (!svc.start(batch_routes(svc.path(""), routes))) return false;
        env = manager_env(svc);
        return env != nullptr;
    }
    // The environment is freed in the destructor body, while svc still exists: members are
    // destroyed only after the body has run.
    ~BatchServer() { KSMfreeenv(env); }
};

// A status reply with which the results can be fetched: status 5, not discarded, and a last job
// that names the store served by BatchServer.
const char *kDone =
    R"({"id": "b1", "status": 5, "errorCode": 0, "errorMsg": "", "discarded": false,
        "jobs": [{"jobId": "j1", "output": {"storeId": "out/1"}}]})";

TEST(BatchObjects, AttributesAndTheirErrors) {
    BatchServer server;
    ASSERT_TRUE(server.start(kDone, gzip("{}")));
    KSMenv *env = server.env;
    EXPECT_EQ(KSMgetnumbatchattributes(env), 4);
    const char *name = nullptr;
    EXPECT_EQ(KSMgetbatchattrname(env, 0, &name), 0);
    EXPECT_STREQ(name, "BatchErrorCode");
    // With four attributes the valid indices are 0 to 3, so these are the nearest ones outside.
    // The name left by the call above must be reset to null.
    for (int bad : {-1, 4}) {
        EXPECT_EQ(KSMgetbatchattrname(env, bad, &name), KSM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(name, nullptr);
    }
    EXPECT_EQ(KSMfreebatch(nullptr), 0);

    KSMbatch *batch = nullptr;
    ASSERT_EQ(KSMgetbatch(env, "b1", &batch), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(KSMgetbatchenv(batch) != nullptr, true);
    int status = 0, code = -1;
    char *id = nullptr, *message = nullptr;
    EXPECT_EQ(KSMgetbatchintattr(batch, "BatchStatus", &status), 0);
    // The spelling with underscores and small letters must find BatchErrorCode. Since code starts
    // at -1, the 0 expected below shows that it was written.
    EXPECT_EQ(KSMgetbatchintattr(batch, "batch_error_code", &code), 0);
    EXPECT_EQ(KSMgetbatchstrattr(batch, "BatchID", &id), 0);
    EXPECT_EQ(KSMgetbatchstrattr(batch, "BatchErrorMessage", &message), 0);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(id, "b1");
    EXPECT_STREQ(message, "");
    // Errors of calls on a batch are read from the batch's own environment. A failed KSMgetbatch
    // leaves no batch, so its message is read from the environment passed in.
    KSMenv *benv = KSMgetbatchenv(batch);
    // A wrong type and an unknown name share one code, and only the message tells them apart.
    EXPECT_EQ(KSMgetbatchintattr(batch, "BatchID", &code), KSM_ERROR_UNKNOWN_ATTRIBUTE);
    EXPECT_STREQ(KSMgeterrormsg(benv), "Requested INT attribute 'BatchID' is of type STRING");
    EXPECT_EQ(KSMgetbatchintattr(batch, "Nope", &code), KSM_ERROR_UNKNOWN_ATTRIBUTE);
    EXPECT_STREQ(KSMgeterrormsg(benv), "Unknown attribute 'Nope'");
    EXPECT_EQ(KSMgetbatchintattr(batch, nullptr, &code), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(KSMgetbatchintattr(batch, "BatchStatus", nullptr), KSM_ERROR_NULL_ARGUMENT);
    int type = -1, settable = -1;
    unsigned int flags = 0;
    EXPECT_EQ(KSMgetbatchattrinfo(batch, "BatchID", &type, &settable), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(settable, 1);
    EXPECT_EQ(KSMgetbatchattrflags(batch, "BatchStatus", &flags), 0);
    EXPECT_EQ(flags, 0x11u);
    // A null result pointer gives the invalid-argument code here, unlike the integer getter above,
    // which gives the null-argument code.
    EXPECT_EQ(KSMgetbatchattrflags(batch, "BatchStatus", nullptr), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KSMfreebatch(batch), 0);

    // Unknown ids and bad arguments.
    EXPECT_EQ(KSMgetbatch(env, "b2", &batch), KSM_ERROR_INVALID_ARGUMENT);
    // batch still held the pointer freed above, so null here shows that the failed call resets it.
    EXPECT_EQ(batch, nullptr);
    EXPECT_STREQ(KSMgeterrormsg(env), "batchID b2, not found in server, status 0");
    EXPECT_EQ(KSMgetbatch(env, "", &batch), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KSMgetbatch(env, std::string(513, 'b').c_str(), &batch),
              KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KSMgetbatch(env, "b1", nullptr), KSM_ERROR_INVALID_ARGUMENT);
    // An id enters the path percent-encoded.
    EXPECT_EQ(KSMgetbatch(env, "../x?y", &batch), KSM_ERROR_INVALID_ARGUMENT);
    // The slash and the question mark are encoded while the dots stay, as the name x keeps this
    // from being a dot segment. The closing quote ties the match to the whole path.
    EXPECT_EQ(server.svc.matching({"/api/v1/batches/..%2Fx%3Fy\""}).size(), 1u);
    // An id of dots alone would be a dot segment, which moves the request to
    // another path: its dots go encoded as well.
    EXPECT_EQ(KSMgetbatch(env, "..", &batch), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(server.svc.matching({"/api/v1/batches/%2E%2E\""}).size(), 1u);
}

TEST(BatchObjects, JsonSolutionInMemoryAndInAFile) {
    // The padding shrinks to very little when compressed, so a small download inflates to more
    // than 300000 characters and the output cannot be sized from the input.
    const std::string json = "{\"SolutionInfo\": {\"Status\": 2}, \"pad\": \"" +
                             std::string(300000, 'p') + "\"}";
    BatchServer server;
    ASSERT_TRUE(server.start(kDone, gzip(json)));
    KSMbatch *batch = nullptr;
    ASSERT_EQ(KSMgetbatch(server.env, "b1", &batch), 0);
    char *text = nullptr;
    ASSERT_EQ(KSMgetbatchjsonsolution(batch, &text), 0) << KSMgeterrormsg(KSMgetbatchenv(batch));
    EXPECT_EQ(std::string(text), json);
    // The text belongs to the caller and is released with KSMfree, apart from the batch.
    KSMfree(text);

    const std::string out = server.svc.path("sol.json.gz");
    ASSERT_EQ(KSMwritebatchjsonsolution(batch, out.c_str()), 0);
    EXPECT_EQ(gunzip_all(slurp(out)), json);
    // The file has the mode the file creation mask leaves, as the files of
    // the other writers: a private mask keeps the solution private.
    const mode_t mask = umask(077);
    const std::string private_out = server.svc.path("private.json.gz");
    const int written = KSMwritebatchjsonsolution(batch, private_out.c_str());
    umask(mask);
    ASSERT_EQ(written, 0);
    struct stat st {};
    ASSERT_EQ(stat(private_out.c_str(), &st), 0);
    // The mask 077 clears the group and other bits of 0666, which leaves 0600. The & 0777 drops
    // the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A name that is no gzip-compressed JSON file fails before any file
    // exists.
    const std::string plain = server.svc.path("sol.json");
    EXPECT_EQ(KSMwritebatchjsonsolution(batch, plain.c_str()), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(KSMgetbatchenv(batch)),
                 "Can only write into a gzip-compressed JSON file, with an extension \".json.gz\"");
    EXPECT_FALSE(std::ifstream(plain).good());
    EXPECT_EQ(KSMfreebatch(batch), 0);
}

TEST(BatchObjects, UnavailableAndTruncatedResults) {
    const std::string discarded =
        R"({"id": "b1", "status": 5, "discarded": true, "jobs": [{"jobId": "j1", "output": {"storeId": "out/1"}}]})";
    const std::string running = R"({"id": "b1", "status": 2})";
    // The first reply names a store but is discarded, the second has no job at all. Both must give
    // the same code and message.
    for (const std::string &reply : {discarded, running}) {
        BatchServer server;
        ASSERT_TRUE(server.start(reply, gzip("{}")));
        KSMbatch *batch = nullptr;
        ASSERT_EQ(KSMgetbatch(server.env, "b1", &batch), 0);
        char *text = nullptr;
        EXPECT_EQ(KSMgetbatchjsonsolution(batch, &text), KSM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(text, nullptr);
        EXPECT_STREQ(KSMgeterrormsg(KSMgetbatchenv(batch)),
                     "Batch optimization results unavailable");
        // An existing output file keeps its bytes.
        const std::string out = server.svc.path("old.json.gz");
        // The old content shows whether the call refuses before it opens the output file, since
        // opening it for writing would already have emptied it.
        std::ofstream(out) << "old bytes";
        EXPECT_EQ(KSMwritebatchjsonsolution(batch, out.c_str()), KSM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(slurp(out), "old bytes");
        EXPECT_EQ(KSMfreebatch(batch), 0);
    }
    // A gzip stream cut before its end.
    const std::string whole = gzip(std::string(5000, 'q'));
    BatchServer server;
    // Half of the stream lacks at least its trailer. The batch itself is available, so the fault
    // shows only while inflating, with the worker code and no partial text handed out.
    ASSERT_TRUE(server.start(kDone, whole.substr(0, whole.size() / 2)));
    KSMbatch *batch = nullptr;
    ASSERT_EQ(KSMgetbatch(server.env, "b1", &batch), 0);
    char *text = nullptr;
    EXPECT_EQ(KSMgetbatchjsonsolution(batch, &text), KSM_ERROR_CSWORKER);
    EXPECT_EQ(text, nullptr);
    EXPECT_STREQ(KSMgeterrormsg(KSMgetbatchenv(batch)), "gzip stream did not properly end");
    EXPECT_EQ(KSMfreebatch(batch), 0);
}

}  // namespace
