// The file-type table and the exported questions about a file name.
#include "files/file_types.h"

#include <cstring>

#include "kestrum_c.h"
#include "runtime/compressed_file.h"

// Tells the type of a file from the end of its name alone; the file is never opened. KSMfiletype
// finds the compression suffix, then walks the table and returns the code of the first row whose
// extension stands just before that suffix. The family predicates and the exported yes/no
// questions work on that code. Rows are not in code order (.qps has code 10 in row 3), so a row
// number must not be used as a type code.
const FileTypeEntry FILE_TYPE_TABLE[FILE_TYPE_ROWS] = {
    {FILE_TYPE_NONE, "", "", 1},
    {FILE_TYPE_MPS, ".mps", ".MPS", 1},
    {FILE_TYPE_REW, ".rew", ".REW", 1},
    {FILE_TYPE_QPS, ".qps", ".QPS", 1},
    {FILE_TYPE_DUA, ".dua", ".DUA", 1},
    {FILE_TYPE_LP, ".lp", ".LP", 1},
    {FILE_TYPE_RLP, ".rlp", ".RLP", 1},
    {FILE_TYPE_ILP, ".ilp", ".ILP", 1},
    {FILE_TYPE_DLP, ".dlp", ".DLP", 1},
    {FILE_TYPE_OPB, ".opb", ".OPB", 1},
    {FILE_TYPE_MST, ".mst", ".MST", 0},
    {FILE_TYPE_SOL, ".sol", ".SOL", 0},
    {FILE_TYPE_BAS, ".bas", ".BAS", 0},
    {FILE_TYPE_PRM, ".prm", ".PRM", 0},
    {FILE_TYPE_ORD, ".ord", ".ORD", 0},
    {FILE_TYPE_SUM, ".sum", ".SUM", 0},
    {FILE_TYPE_HNT, ".hnt", ".HNT", 0},
    {FILE_TYPE_SCL, ".scl", ".SCL", 0},
    {FILE_TYPE_NRM, ".nrm", ".NRM", 0},
    {FILE_TYPE_ATTR, ".attr", ".ATTR", 0},
    {FILE_TYPE_JSON, ".json", ".JSON", 0},
};

// Entry 0 is the empty string, so an uncompressed name goes through the same matching with a
// suffix of length 0.
const char *const COMPRESSION_SUFFIXES[NUM_COMPRESSION_SUFFIXES] = {
    "", ".gz", ".bz2", ".zip", ".7z", ".rar", ".xz",
};

const char *const DATA_FILE_KINDS[NUM_DATA_FILE_KINDS] = {
    "MIP start",        // 6
    "solution",         // 7
    "basis",            // 8
    "parameters",       // 9
    nullptr,            // 10 .qps
    "branching order",  // 11
    nullptr,            // 12 .sum
    nullptr,            // 13 .opb
    "hints",            // 14
    "attributes",       // 15
    nullptr,            // 16 .json
};

namespace {

char file_types_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `name` (of length len) is strictly longer than ext + suffix and
// ends in it: the extension part compared with the name's capitals
// lowered, the suffix part byte for byte.
int file_types_ends_in(const char *name, size_t len, const char *ext, const char *suffix) {
    size_t ext_len = strlen(ext);
    size_t suffix_len = strlen(suffix);
    // Keeps tail from pointing before the name, and rejects a bare ".mps" that has nothing in
    // front of the extension.
    if (len <= ext_len + suffix_len) return 0;
    const char *tail = name + len - ext_len - suffix_len;
    for (size_t i = 0; i < ext_len; i++) {
        if (file_types_lower(tail[i]) != ext[i]) return 0;
    }
    // With an empty suffix memcmp compares 0 bytes and yields 0, so the extension match alone
    // decides.
    return memcmp(tail + ext_len, suffix, suffix_len) == 0;
}

}  // namespace

// The range check keeps the index inside the array: code 11 reads entry 5, "branching order",
// while code 19 gives null. Codes inside the range can give null too.
const char *file_type_kind_word(int code) {
    if (code < FILE_TYPE_MST || code > FILE_TYPE_JSON) return nullptr;
    return DATA_FILE_KINDS[code - FILE_TYPE_MST];
}

// Decides by code without reading the table's is_model column, so a new model type has to be
// entered in both places.
int file_type_is_model(int code) {
    switch (code) {
    case FILE_TYPE_MPS: case FILE_TYPE_REW: case FILE_TYPE_LP: case FILE_TYPE_RLP:
    case FILE_TYPE_ILP: case FILE_TYPE_QPS: case FILE_TYPE_OPB: case FILE_TYPE_DUA:
    case FILE_TYPE_DLP:
        return 1;
    default:
        return 0;
    }
}

int file_type_is_mps(int code) {
    return code == FILE_TYPE_MPS || code == FILE_TYPE_REW || code == FILE_TYPE_QPS ||
           code == FILE_TYPE_DUA;
}

int file_type_is_lp(int code) {
    return code == FILE_TYPE_LP || code == FILE_TYPE_RLP || code == FILE_TYPE_ILP ||
           code == FILE_TYPE_DLP;
}

// Parameter, summary, scaling and norm files are not in this family and give 0.
int file_type_is_attr_like(int code) {
    switch (code) {
    case FILE_TYPE_MST: case FILE_TYPE_SOL: case FILE_TYPE_BAS: case FILE_TYPE_ORD:
    case FILE_TYPE_HNT: case FILE_TYPE_ATTR: case FILE_TYPE_JSON:
        return 1;
    default:
        return 0;
    }
}

extern "C" KSM_API int KSMfiletype(const char *filename) {
    if (filename == nullptr) return FILE_TYPE_UNKNOWN;
    size_t len = strlen(filename);
    const char *suffix = COMPRESSION_SUFFIXES[compression_suffix_index(filename)];
    // Row 0 is skipped because its empty extension would match any name longer than its suffix.
    for (int row = 1; row < FILE_TYPE_ROWS; row++) {
        if (file_types_ends_in(filename, len, FILE_TYPE_TABLE[row].lower, suffix)) {
            return FILE_TYPE_TABLE[row].code;
        }
    }
    return FILE_TYPE_UNKNOWN;
}

extern "C" KSM_API int KSMismodelfile(const char *filename) {
    return file_type_is_model(KSMfiletype(filename));
}

extern "C" KSM_API int KSMisattrfile(const char *filename) {
    return file_type_is_attr_like(KSMfiletype(filename));
}

// Record files have no type code, so ".ksmr" is matched here: "run.ksmr.gz" has 11 characters and
// its last 8 are compared. Unlike file_types_ends_in, this lowers the suffix part of the name as
// well.
extern "C" KSM_API int KSMisrecordfile(const char *filename) {
    if (filename == nullptr) return 0;
    size_t len = strlen(filename);
    if (len <= 5) return 0;
    const char *suffix = COMPRESSION_SUFFIXES[compression_suffix_index(filename)];
    size_t suffix_len = strlen(suffix);
    size_t tail_len = 5 + suffix_len;
    if (len <= tail_len) return 0;
    const char *tail = filename + len - tail_len;
    const char *expected = ".ksmr";
    for (size_t i = 0; i < tail_len; i++) {
        char want = i < 5 ? expected[i] : suffix[i - 5];
        if (file_types_lower(tail[i]) != want) return 0;
    }
    return 1;
}
