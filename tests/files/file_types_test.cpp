// The file-type table and the exported questions about file names.
#include <gtest/gtest.h>

#include <cstring>

#include "files/file_types.h"
#include "kestrum_c.h"

namespace {

// Drives the file-name questions from tables of names and expected answers; no environment or
// model is needed, since each call depends on its argument alone. One test runs the other way: it
// walks the extension table itself and feeds each row's extension back through the lookup, so
// table and lookup can't drift apart. The rest cover the model and attribute families, recording
// names and the words for data files.
TEST(FileType, MapsNamesToTypeCodes) {
    // The extension matches in either case, but a compression suffix only in lower case:
    // "MODEL.MPS" gives 1, "model.mps.BZ2" gives -1. One suffix at most is stripped, a stem is
    // required, and a dot in a folder name doesn't count.
    struct Case {
        const char *name;
        int expected;
    } cases[] = {
        {"model.mps", 1},        {"MODEL.MPS", 1},       {"model.mps.bz2", 1},
        {"model.mps.BZ2", -1},   {"model.txt", -1},      {"x.attr", 15},
        {"m.LP.gz", 3},          {"m.lp.GZ", -1},        {".lp", -1},
        {"a.lp", 3},             {"a.rew", 2},           {"a.qps.xz", 10},
        {"a.dua", 17},           {"a.rlp.7z", 4},        {"a.ilp.zip", 5},
        {"a.dlp.rar", 18},       {"a.opb", 13},          {"a.mst", 6},
        {"a.sol", 7},            {"a.bas", 8},           {"a.prm", 9},
        {"a.ord", 11},           {"a.sum", 12},          {"a.hnt", 14},
        {"a.scl", 19},           {"a.nrm", 20},          {"a.json", 16},
        {"a.Json.gz", 16},       {".lp.gz", -1},         {"x.lp.gz.gz", -1},
        {"model", -1},           {"", -1},               {"a.mps.tar", -1},
        {"dir.lp/model", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(KSMfiletype(c.name), c.expected) << c.name;
    EXPECT_EQ(KSMfiletype(nullptr), -1);
}

// Row 0 is checked apart from the loop: its extension is empty, so "m" plus it would be a name
// without extension, which maps to -1 and not to code 0.
TEST(FileType, TableHoldsEveryTypeOnceWithMatchingCase) {
    EXPECT_EQ(FILE_TYPE_TABLE[0].code, 0);
    EXPECT_STREQ(FILE_TYPE_TABLE[0].lower, "");
    EXPECT_EQ(FILE_TYPE_TABLE[0].is_model, 1);
    int seen[21] = {};
    for (int row = 1; row < FILE_TYPE_ROWS; row++) {
        const FileTypeEntry &e = FILE_TYPE_TABLE[row];
        // These must be ASSERTs: the code indexes seen, whose 21 slots let codes 1 to 20 be used
        // directly.
        ASSERT_GE(e.code, 1);
        ASSERT_LE(e.code, 20);
        seen[e.code]++;
        // Equal lengths keep the loop below from running past the end of upper.
        ASSERT_EQ(strlen(e.lower), strlen(e.upper));
        for (size_t i = 0; e.lower[i] != '\0'; i++) {
            EXPECT_EQ(e.upper[i], static_cast<char>(toupper(e.lower[i]))) << e.lower;
        }
        EXPECT_EQ(e.is_model, file_type_is_model(e.code)) << e.lower;
        std::string name = std::string("m") + e.lower;
        EXPECT_EQ(KSMfiletype(name.c_str()), e.code) << name;
    }
    for (int code = 1; code <= 20; code++) EXPECT_EQ(seen[code], 1) << code;
}

TEST(FileType, ModelAndAttributeFamilies) {
    struct Case {
        const char *name;
        int model;
        int attr;
    } cases[] = {
        {"a.mps", 1, 0}, {"a.rew", 1, 0}, {"a.qps", 1, 0}, {"a.dua", 1, 0}, {"a.lp", 1, 0},
        {"a.rlp", 1, 0}, {"a.ilp", 1, 0}, {"a.dlp", 1, 0}, {"a.opb.gz", 1, 0},
        {"a.mst", 0, 1}, {"a.sol", 0, 1}, {"a.bas", 0, 1}, {"a.ord", 0, 1}, {"a.hnt", 0, 1},
        {"a.attr", 0, 1}, {"a.json", 0, 1}, {"a.prm", 0, 0}, {"a.sum", 0, 0}, {"a.scl", 0, 0},
        {"a.nrm", 0, 0}, {"a.txt", 0, 0}, {"a.lp.GZ", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KSMismodelfile(c.name), c.model) << c.name;
        EXPECT_EQ(KSMisattrfile(c.name), c.attr) << c.name;
    }
    EXPECT_EQ(KSMismodelfile(nullptr), 0);
    EXPECT_EQ(KSMisattrfile(nullptr), 0);
}

// Unlike the typed files above, a compression suffix counts here in any case:
// "recording000.KSMR.GZ" is accepted while "m.lp.GZ" is not.
TEST(FileType, RecordingFiles) {
    struct Case {
        const char *name;
        int expected;
    } cases[] = {
        {"recording000.ksmr", 1}, {"recording000.KSMR.GZ", 1}, {"r.ksmr.bz2", 1},
        {"a.KsMr.Xz", 1},         {".ksmr", 0},               {"ksmr", 0},
        {".ksmr.gz", 0},          {"a.ksmr.txt", 0},          {"a.ksm", 0},
        {"a.ksmr.gz.gz", 0},      {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(KSMisrecordfile(c.name), c.expected) << c.name;
    EXPECT_EQ(KSMisrecordfile(nullptr), 0);
}

TEST(FileType, DataFileWords) {
    EXPECT_STREQ(file_type_kind_word(FILE_TYPE_MST), "MIP start");
    EXPECT_STREQ(file_type_kind_word(FILE_TYPE_SOL), "solution");
    EXPECT_STREQ(file_type_kind_word(FILE_TYPE_BAS), "basis");
    EXPECT_STREQ(file_type_kind_word(FILE_TYPE_PRM), "parameters");
    EXPECT_STREQ(file_type_kind_word(FILE_TYPE_ORD), "branching order");
    EXPECT_STREQ(file_type_kind_word(FILE_TYPE_HNT), "hints");
    EXPECT_STREQ(file_type_kind_word(FILE_TYPE_ATTR), "attributes");
    // Having no word isn't the same as being unknown: 16 (.json) is an attribute file and still
    // gives null, as do -1 and 21, which lie outside the table.
    const int silent[] = {-1, 0, 1, 5, 10, 12, 13, 16, 17, 19, 20, 21};
    for (int code : silent) EXPECT_EQ(file_type_kind_word(code), nullptr) << code;
}

}  // namespace
