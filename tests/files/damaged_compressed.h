// Compressed copies of a text, whole or damaged the way a cut transfer or
// a bad disk damages them.  The gzip copy is made of stored blocks, so the
// text stands unchanged inside it: changing one of its bytes changes the
// text and leaves the framing intact, and only the trailer (CRC32 and
// length, its last 8 bytes) can tell.  The xz copy is made by the xz
// program.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

enum CompressedDamage {
    DAMAGE_NONE = 0,
    DAMAGE_CUT_TRAILER = 1,     // the gzip trailer or the xz stream footer is cut off
    DAMAGE_CHANGED_BYTE = 2,    // one byte of the data is changed, the trailer kept
    DAMAGE_CHANGED_AND_CUT = 3  // both
};

// `text` as one gzip member of stored blocks.
inline std::string gzip_stored(const std::string &text) {
    z_stream z{};
    if (deflateInit2(&z, 0, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&z, uLong(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : "";
}

inline bool xz_installed() { return std::system("command -v xz > /dev/null 2>&1") == 0; }

// `text` compressed by the xz program (through files next to `scratch`);
// "" when that fails.
inline std::string xz_compressed(const std::string &text, const std::string &scratch) {
    std::ofstream(scratch, std::ios::binary) << text;
    std::string command = "xz -fc '" + scratch + "' > '" + scratch + ".xz'";
    if (std::system(command.c_str()) != 0) return "";
    std::ifstream in(scratch + ".xz", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The gzip copy of `text` damaged as `damage` says; `from` is a part of
// the text whose first byte is replaced by `to`.
inline std::string gzip_damaged(const std::string &text, CompressedDamage damage,
                                const std::string &from, char to) {
    std::string bytes = gzip_stored(text);
    if (damage & DAMAGE_CHANGED_BYTE) {
        size_t at = bytes.find(from);
        if (at == std::string::npos) return "";
        bytes[at] = to;
    }
    if (damage & DAMAGE_CUT_TRAILER) bytes.resize(bytes.size() - 8);
    return bytes;
}

// The xz copy damaged as `damage` says: its 12-byte stream footer cut off,
// or one byte in the middle of its compressed data changed.
inline std::string xz_damaged(const std::string &xz, CompressedDamage damage) {
    std::string bytes = xz;
    if (damage & DAMAGE_CHANGED_BYTE) bytes[bytes.size() / 2] ^= 0x20;
    if (damage & DAMAGE_CUT_TRAILER) bytes.resize(bytes.size() - 12);
    return bytes;
}
