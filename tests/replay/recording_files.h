// The tests' own reader and writer of recording files (big-endian words,
// header then records), a working directory of its own for each test, and
// the capture of an environment's log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrum_c.h"

namespace recording_files {

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<unsigned char> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
}

inline uint32_t be32(const unsigned char *p) {
    // Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by
    // 24 would not fit a signed int. The bytes 00 00 01 02 give 258.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint64_t be64(const unsigned char *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

// One argument of a record, its payload still in big-endian order. The accessors do not look at
// type or count: i() needs at least 4 payload bytes, u64() and d() need 8, and s() needs a closing
// NUL.
struct Arg {
    uint32_t type;
    uint32_t count;
    std::vector<unsigned char> payload;  // as in the file
    int32_t i() const { return int32_t(be32(payload.data())); }
    uint64_t u64() const { return be64(payload.data()); }
    double d() const {
        uint64_t v = u64();
        double x;
        // Copies the bit pattern, since reading the integer through a double pointer would be
        // undefined.
        std::memcpy(&x, &v, 8);
        return x;
    }
    std::string s() const { return payload.empty() ? "" : std::string(reinterpret_cast<const char *>(payload.data())); }
};

// offset and size cover the whole record including its 8-byte head. A record with a single int
// takes 8 + 8 + 4 = 20 bytes.
struct Record {
    uint32_t routine;
    size_t offset;
    size_t size;
    std::vector<Arg> args;
};

// Bytes per element for a type code, used to find where a payload ends. Codes not listed count as
// 8 bytes, which covers the doubles, 64-bit integers and handles of Writer.
inline size_t element_size(uint32_t type) {
    switch (type) {
        case 0: case 3: case 6: return 1;
        case 1: case 7: return 4;
        default: return 8;
    }
}

// The records of a recording (the header is skipped); *complete false when
// the file ends inside a record.
inline std::vector<Record> read_records(const std::string &path, bool *complete = nullptr) {
    std::vector<unsigned char> b = file_bytes(path);
    std::vector<Record> out;
    size_t at = 0;
    auto need = [&](size_t n) { return at + n <= b.size(); };
    // Cleared first, so that each early return below leaves it false.
    if (complete) *complete = false;
    for (int text = 0; text < 2; text++) {
        if (!need(4)) return out;
        // Skips a text: its 4-byte length, which includes the NUL, and then the text itself.
        at += 4 + be32(&b[at]);
    }
    // The five 32-bit words that Writer::header puts after its two texts.
    at += 20;
    while (at < b.size()) {
        Record r{};
        r.offset = at;
        if (!need(8)) return out;
        r.routine = be32(&b[at]);
        uint32_t n = be32(&b[at + 4]);
        at += 8;
        for (uint32_t k = 0; k < n; k++) {
            if (!need(8)) return out;
            Arg a{be32(&b[at]), be32(&b[at + 4]), {}};
            at += 8;
            // Three elements of type 8 take 3 * 8 = 24 bytes.
            size_t size = a.count * element_size(a.type);
            if (!need(size)) return out;
            a.payload.assign(b.begin() + long(at), b.begin() + long(at + size));
            at += size;
            r.args.push_back(a);
        }
        r.size = at - r.offset;
        // Only whole records are added, so one that is cut short is left out while those before it
        // are returned.
        out.push_back(r);
    }
    if (complete) *complete = true;
    return out;
}

inline std::vector<uint32_t> routines(const std::vector<Record> &records) {
    std::vector<uint32_t> ids;
    for (const Record &r : records) ids.push_back(r.routine);
    return ids;
}

// A crafted recording, built word by word.
struct Writer {
    // The calls append to this buffer in file order: header, then for each record begin and its
    // arguments, then save. Nothing is checked, so malformed recordings can be built too.
    std::vector<unsigned char> bytes;
    void u32(uint32_t v) {
        // Highest byte first, so 258 becomes 00 00 01 02 whatever the byte order of the machine.
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<unsigned char>(v >> s));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v >> 32));
        u32(uint32_t(v));
    }
    void text(const std::string &t) {
        // The length counts the closing NUL: "linux64" is written with length 8. Unlike str, a
        // text has no type code.
        u32(uint32_t(t.size() + 1));
        bytes.insert(bytes.end(), t.begin(), t.end());
        bytes.push_back(0);
    }
    void header(int major = 14, int minor = 0, int technical = 0) {
        text("Mon Jan  4 09:00:00 2027");
        text("linux64");
        u32(uint32_t(major));
        u32(uint32_t(minor));
        u32(uint32_t(technical));
        u32(uint32_t(-1));
        u32(14 * 1024);
    }
    // nargs must equal the number of argument calls that follow, or a reader takes argument bytes
    // for the next record or the other way round.
    void begin(uint32_t routine, uint32_t nargs) {
        u32(routine);
        u32(nargs);
    }
    void handle(uint64_t h) {
        u32(12);
        u32(1);
        u64(h);
    }
    void i(int32_t v) {
        u32(1);
        u32(1);
        u32(uint32_t(v));
    }
    void d(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u32(2);
        u32(1);
        u64(bits);
    }
    void str(const std::string &s) {
        u32(3);
        u32(uint32_t(s.size() + 1));
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    }
    // type may be replaced to write another code, but the elements stay 4 bytes wide, so a reader
    // must use that width for it as well.
    void ints(const std::vector<int32_t> &v, uint32_t type = 7) {
        u32(type);
        u32(uint32_t(v.size()));
        for (int32_t x : v) u32(uint32_t(x));
    }
    void dbls(const std::vector<double> &v) {
        u32(8);
        u32(uint32_t(v.size()));
        for (double x : v) {
            uint64_t bits;
            std::memcpy(&bits, &x, 8);
            u64(bits);
        }
    }
    void longs(const std::vector<int64_t> &v, uint32_t type = 11) {
        u32(type);
        u32(uint32_t(v.size()));
        for (int64_t x : v) u64(uint64_t(x));
    }
    // The count is the number of bytes and no NUL is added, so the result reads back in step only
    // for types with 1-byte elements.
    void raw(uint32_t type, const std::string &b) {
        u32(type);
        u32(uint32_t(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    // An argument with count 0 has just its 8-byte head and no payload.
    void empty(uint32_t type) {
        u32(type);
        u32(0);
    }
    void save(const std::string &path) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
};

// Each test in a fresh working directory of its own.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ksm_recording_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Saved before the change, so that TearDown can return there. The working directory
        // belongs to the whole process, so tests in one process must not overlap.
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // Leaves the directory before removing it, so that the process is not left standing in one
        // that no longer exists.
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    std::filesystem::path old_cwd_;
};

inline void append_line(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// A recording environment (Threads 1), its log captured in *log.
inline KSMenv *recording_env(std::string *log, bool start = true) {
    // log must outlive the environment, which keeps the pointer for its callback. With start false
    // the caller can set more parameters and then has to call KSMstartenv itself.
    KSMenv *env = nullptr;
    EXPECT_EQ(KSMemptyenv(&env), 0);
    EXPECT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(KSMsetlogcallbackfuncenv(env, &append_line, log), 0);
    EXPECT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    // Record is set before the start, so recording is already asked for when the environment
    // starts.
    EXPECT_EQ(KSMsetintparam(env, "Record", 1), 0);
    if (start) {
        EXPECT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    }
    return env;
}

inline std::string data_file(const char *rel) {
    const char *dir = std::getenv("KSM_TEST_DATA_DIR");
    // The environment variable takes precedence over the path built in through the macro of the
    // same name.
    return std::string(dir != nullptr ? dir : KSM_TEST_DATA_DIR) + "/" + rel;
}

}  // namespace recording_files
