// The wire form of the remote protocol as the loopback worker reads and
// writes it, apart from the library's own frame code: command bodies are
// read little-endian (the client's order), with every rule of the framing
// checked; replies, messages and file streams are written big-endian.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace loopback {
namespace detail {

using Bytes = std::vector<unsigned char>;

// Argument codes of the protocol.
enum : uint32_t {
    A_CHAR = 0,
    A_INT = 1,
    A_DOUBLE = 2,
    A_STRING = 3,
    A_LONG = 4,
    A_SIZE = 5,
    A_BYTES = 6,
    A_INTS = 7,
    A_DOUBLES = 8,
    A_RAW8 = 9,
    A_LONGS = 10,
    A_SIZES = 11,
    A_HANDLE = 12,
    A_HANDLES = 13,
};

inline bool scalar_code(uint32_t code) {
    return code == A_CHAR || code == A_INT || code == A_DOUBLE || code == A_LONG ||
           code == A_SIZE || code == A_HANDLE;
}

inline size_t element_bytes(uint32_t code) {
    if (code == A_CHAR || code == A_STRING || code == A_BYTES) return 1;
    if (code == A_INT || code == A_INTS) return 4;
    return 8;
}

// A command as read from its body.
struct Arg {
    uint32_t code = 0;
    uint64_t count = 0;
    Bytes data;
};

struct Command {
    uint32_t routine = 0;
    std::vector<Arg> args;
};

// A fault of a command: the reader's refusal of its frames, or arguments
// that do not fit the routine.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline uint64_t le64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

inline uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads a little-endian command body: the header frame, then one frame per
// argument, nothing after the last.  Refuses what the client must never
// send: codes 5 and 11 (rewritten to 4 and 10 before framing), codes above
// 13, a scalar with more than one element, a payload whose size does not
// follow from code and count, a compressed payload of 16 bytes or less or
// one that does not inflate to that size.
inline Command read_command(const std::string &text) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    if (n < 20) throw ProtocolError("body of " + std::to_string(n) + " bytes");
    if (le64(b) != 12) throw ProtocolError("header length " + std::to_string(le64(b)));
    Command cmd;
    cmd.routine = le32(b + 8);
    const uint64_t nargs = le64(b + 12);
    if (nargs > 30) throw ProtocolError("header count " + std::to_string(nargs));
    size_t pos = 20;
    for (uint64_t i = 0; i < nargs; i++) {
        const std::string where = "argument " + std::to_string(i) + ": ";
        if (n - pos < 20) throw ProtocolError(where + "head past the body");
        const uint64_t length = le64(b + pos);
        uint32_t code = le32(b + pos + 8);
        const uint64_t count = le64(b + pos + 12);
        if (length < 12 || length - 12 > n - pos - 20)
            throw ProtocolError(where + "length " + std::to_string(length));
        const bool compressed = code >= 100;
        if (compressed) code -= 100;
        if (code > 13 || code == A_SIZE || code == A_SIZES)
            throw ProtocolError(where + "code " + std::to_string(code));
        if (scalar_code(code) && count > 1)
            throw ProtocolError(where + "scalar of count " + std::to_string(count));
        const uint64_t want = scalar_code(code) ? element_bytes(code) : element_bytes(code) * count;
        if (count > (uint64_t(1) << 40)) throw ProtocolError(where + "count too large");
        Arg a;
        a.code = code;
        a.count = count;
        const unsigned char *payload = b + pos + 20;
        const size_t got = length - 12;
        if (compressed) {
            if (want <= 16) throw ProtocolError(where + "compressed payload of " +
                                                std::to_string(want) + " bytes");
            a.data.resize(want + 1);
            uLongf out_len = static_cast<uLongf>(a.data.size());
            if (uncompress(a.data.data(), &out_len, payload, static_cast<uLong>(got)) != Z_OK ||
                out_len != want)
                throw ProtocolError(where + "payload does not inflate to " +
                                    std::to_string(want) + " bytes");
            a.data.resize(want);
        } else {
            // A scalar always carries its element; an empty array carries
            // nothing.
            if (got != (count == 0 && !scalar_code(code) ? 0 : want))
                throw ProtocolError(where + "payload of " + std::to_string(got) +
                                    " bytes for code " + std::to_string(code) + " count " +
                                    std::to_string(count));
            a.data.assign(payload, payload + got);
        }
        cmd.args.push_back(std::move(a));
        pos += 20 + got;
    }
    if (pos != n) throw ProtocolError(std::to_string(n - pos) + " bytes after the last argument");
    return cmd;
}

// Typed access to the arguments of a command; a missing argument or one of
// another code is a protocol error.
struct Args {
    const std::vector<Arg> &a;
    uint32_t routine;

    const Arg &at(size_t i, std::initializer_list<uint32_t> codes) const {
        if (i >= a.size())
            throw ProtocolError("routine " + std::to_string(routine) + ": no argument " +
                                std::to_string(i));
        for (uint32_t c : codes)
            if (a[i].code == c) return a[i];
        throw ProtocolError("routine " + std::to_string(routine) + ": argument " +
                            std::to_string(i) + " has code " + std::to_string(a[i].code));
    }
    size_t size() const { return a.size(); }
    int i(size_t k) const {
        const Arg &x = at(k, {A_INT});
        int v = 0;
        if (x.count == 1) memcpy(&v, x.data.data(), 4);
        return v;
    }
    double d(size_t k) const {
        const Arg &x = at(k, {A_DOUBLE});
        double v = 0;
        if (x.count == 1) memcpy(&v, x.data.data(), 8);
        return v;
    }
    int64_t l(size_t k) const {
        const Arg &x = at(k, {A_LONG});
        int64_t v = 0;
        if (x.count == 1) memcpy(&v, x.data.data(), 8);
        return v;
    }
    std::string s(size_t k) const {
        const Arg &x = at(k, {A_STRING});
        if (x.count == 0) return std::string();
        if (x.data.back() != '\0')
            throw ProtocolError("routine " + std::to_string(routine) + ": text " +
                                std::to_string(k) + " without its closing NUL");
        return std::string(reinterpret_cast<const char *>(x.data.data()));
    }
    // Whether argument k is a null text (count 0).
    bool null_text(size_t k) const { return at(k, {A_STRING}).count == 0; }
    template <typename T>
    std::vector<T> arr(size_t k, uint32_t code) const {
        const Arg &x = at(k, {code});
        std::vector<T> out(x.count);
        if (x.count > 0) memcpy(out.data(), x.data.data(), x.count * sizeof(T));
        return out;
    }
    std::vector<int> ints(size_t k) const { return arr<int>(k, A_INTS); }
    std::vector<double> dbls(size_t k) const { return arr<double>(k, A_DOUBLES); }
    std::vector<int64_t> longs(size_t k) const { return arr<int64_t>(k, A_LONGS); }
    std::vector<char> bytes(size_t k) const { return arr<char>(k, A_BYTES); }
    // A pack_strings block split into n texts (an empty text stays empty).
    std::vector<std::string> texts(size_t k, int n) const {
        std::vector<char> block = bytes(k);
        std::vector<std::string> out;
        if (block.empty()) return out;
        size_t p = 0;
        for (int j = 0; j < n; j++) {
            size_t e = p;
            while (e < block.size() && block[e] != '\0') e++;
            if (e >= block.size())
                throw ProtocolError("routine " + std::to_string(routine) + ": packed texts " +
                                    std::to_string(k) + " hold fewer than " + std::to_string(n));
            out.emplace_back(block.data() + p, e - p);
            p = e + 1;
        }
        return out;
    }
};

// Elements of an array the count says must be there: a shorter array is a
// protocol error.
template <typename T>
inline void need(const std::vector<T> &v, int64_t n, const char *what) {
    if (n < 0 || static_cast<int64_t>(v.size()) < n)
        throw ProtocolError(std::string(what) + ": " + std::to_string(v.size()) +
                            " elements for " + std::to_string(n));
}

// A reply or message under construction: arguments in the machine's
// order, swapped to big-endian when it is encoded.
struct Reply {
    uint32_t routine = 0;
    std::vector<Arg> args;

    explicit Reply(uint32_t r = 0) : routine(r) {}
    Reply &raw(uint32_t code, uint64_t count, const void *p, size_t bytes) {
        Arg a;
        a.code = code;
        a.count = count;
        const unsigned char *c = static_cast<const unsigned char *>(p);
        if (bytes > 0) a.data.assign(c, c + bytes);
        args.push_back(std::move(a));
        return *this;
    }
    Reply &i(int v) { return raw(A_INT, 1, &v, 4); }
    Reply &d(double v) { return raw(A_DOUBLE, 1, &v, 8); }
    Reply &c(char v) { return raw(A_CHAR, 1, &v, 1); }
    Reply &s(const std::string &t) { return raw(A_STRING, t.size() + 1, t.c_str(), t.size() + 1); }
    Reply &ia(const std::vector<int> &v) { return raw(A_INTS, v.size(), v.data(), 4 * v.size()); }
    Reply &da(const std::vector<double> &v) {
        return raw(A_DOUBLES, v.size(), v.data(), 8 * v.size());
    }
    Reply &la(const std::vector<int64_t> &v) {
        return raw(A_LONGS, v.size(), v.data(), 8 * v.size());
    }
    Reply &ba(const std::vector<char> &v) { return raw(A_BYTES, v.size(), v.data(), v.size()); }
};

inline void put_be(std::string *out, uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; k--) out->push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}

// One frame, big-endian head, elements swapped by their code (codes 9, 12
// and 13 travel as they are).
inline void put_frame(std::string *out, uint32_t code, uint64_t count, const Bytes &data) {
    put_be(out, 12 + data.size(), 8);
    put_be(out, code, 4);
    put_be(out, count, 8);
    const size_t e = element_bytes(code);
    const bool swap = e > 1 && code != A_RAW8 && code != A_HANDLE && code != A_HANDLES;
    for (size_t k = 0; k < data.size(); k += e)
        for (size_t j = 0; j < e && k + j < data.size(); j++)
            out->push_back(static_cast<char>(data[k + (swap ? e - 1 - j : j)]));
}

inline std::string encode(const Reply &r) {
    std::string out;
    put_be(&out, 12, 8);
    put_be(&out, r.routine, 4);
    put_be(&out, r.args.size(), 8);
    for (const Arg &a : r.args) put_frame(&out, a.code, a.count, a.data);
    return out;
}

// The routine-67 reply that gathers the replies of a batch's calls.
inline std::string encode_batch(const std::vector<Reply> &replies) {
    std::vector<int> routines, nargs, types;
    std::vector<int64_t> counts, longs;
    std::vector<char> bytes;
    std::vector<int> ints;
    std::vector<double> dbls;
    for (const Reply &r : replies) {
        routines.push_back(static_cast<int>(r.routine));
        nargs.push_back(static_cast<int>(r.args.size()));
        for (const Arg &a : r.args) {
            types.push_back(static_cast<int>(a.code));
            counts.push_back(static_cast<int64_t>(a.count));
            const size_t n = a.data.size();
            if (a.code == A_CHAR || a.code == A_STRING || a.code == A_BYTES) {
                bytes.insert(bytes.end(), a.data.begin(), a.data.end());
            } else if (a.code == A_INT || a.code == A_INTS) {
                for (size_t k = 0; k + 4 <= n; k += 4) {
                    int v;
                    memcpy(&v, &a.data[k], 4);
                    ints.push_back(v);
                }
            } else if (a.code == A_DOUBLE || a.code == A_DOUBLES) {
                for (size_t k = 0; k + 8 <= n; k += 8) {
                    double v;
                    memcpy(&v, &a.data[k], 8);
                    dbls.push_back(v);
                }
            } else {
                for (size_t k = 0; k + 8 <= n; k += 8) {
                    int64_t v;
                    memcpy(&v, &a.data[k], 8);
                    longs.push_back(v);
                }
            }
        }
    }
    Reply b(67);
    b.i(0).ia(routines).ia(nargs).ia(types).la(counts).ba(bytes).ia(ints).da(dbls).la(longs);
    b.la(std::vector<int64_t>());
    return encode(b);
}

}  // namespace detail
}  // namespace loopback
