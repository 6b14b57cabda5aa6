// File types: the table that maps the end of a file name to the type of
// the file, and so to its reader and writer.
#pragma once

#include <cstdint>

// Type codes (the values KSMfiletype returns).
enum {
    FILE_TYPE_UNKNOWN = -1,
    FILE_TYPE_NONE = 0,
    FILE_TYPE_MPS = 1,
    FILE_TYPE_REW = 2,
    FILE_TYPE_LP = 3,
    FILE_TYPE_RLP = 4,
    FILE_TYPE_ILP = 5,
    FILE_TYPE_MST = 6,
    FILE_TYPE_SOL = 7,
    FILE_TYPE_BAS = 8,
    FILE_TYPE_PRM = 9,
    FILE_TYPE_QPS = 10,
    FILE_TYPE_ORD = 11,
    FILE_TYPE_SUM = 12,
    FILE_TYPE_OPB = 13,
    FILE_TYPE_HNT = 14,
    FILE_TYPE_ATTR = 15,
    FILE_TYPE_JSON = 16,
    FILE_TYPE_DUA = 17,
    FILE_TYPE_DLP = 18,
    FILE_TYPE_SCL = 19,
    FILE_TYPE_NRM = 20,
};

struct FileTypeEntry {
    int32_t code;
    const char *lower;  // extension with its dot, lower case
    const char *upper;  // the same in upper case
    int32_t is_model;
};

constexpr int FILE_TYPE_ROWS = 21;
// Row order decides which type wins when a file could be found under
// several names; row 0 is the empty entry.
extern const FileTypeEntry FILE_TYPE_TABLE[FILE_TYPE_ROWS];

// Index 0 empty, then the suffixes in compression_suffix_index order.
constexpr int NUM_COMPRESSION_SUFFIXES = 7;
extern const char *const COMPRESSION_SUFFIXES[NUM_COMPRESSION_SUFFIXES];

// Words of the read log line, indexed by type code minus FILE_TYPE_MST;
// null for types without one.
constexpr int NUM_DATA_FILE_KINDS = FILE_TYPE_JSON - FILE_TYPE_MST + 1;
extern const char *const DATA_FILE_KINDS[NUM_DATA_FILE_KINDS];

// The DATA_FILE_KINDS word of a type code, or null.
const char *file_type_kind_word(int code);
// Families of type codes.
int file_type_is_model(int code);
int file_type_is_mps(int code);
int file_type_is_lp(int code);
int file_type_is_attr_like(int code);
