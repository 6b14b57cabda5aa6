// The MPS format: the keyword tables shared by the reader and the writer,
// the record a read file is collected into (MpsParseResult), and the
// reader's internal interface (line and field readers, name indexes,
// section readers and the model build).
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/env_array.h"

struct Env;
struct MemPool;
struct Model;

// ---- Keyword tables (reader and writer) ----

// Sections of an MPS file, in the order in which they may appear.
enum MpsSection {
    MPS_SEC_NAME = 0,
    MPS_SEC_OBJSENSE,
    MPS_SEC_OBJNAME,
    MPS_SEC_ROWS,
    MPS_SEC_LAZYCONS,
    MPS_SEC_USERCUTS,
    MPS_SEC_COLUMNS,
    MPS_SEC_RHS,
    MPS_SEC_RANGES,
    MPS_SEC_BOUNDS,
    MPS_SEC_SOS,
    MPS_SEC_SETS,
    MPS_SEC_QUADOBJ,
    MPS_SEC_QMATRIX,
    MPS_SEC_QSECTION,
    MPS_SEC_QCMATRIX,
    MPS_SEC_BILINEAR,
    MPS_SEC_INDICATORS,
    MPS_SEC_PWLOBJ,
    MPS_SEC_NLOBJ,
    MPS_SEC_NLCONS,
    MPS_SEC_GENCONS,
    MPS_SEC_SCENARIOS,
    MPS_SEC_ENDATA,
    MPS_SEC_COUNT
};

// A section keyword.  compare_length 0: the first word of the line must be
// the whole keyword; otherwise the first compare_length characters of the
// word (all of it when shorter) are compared.  Letter case is ignored.
struct MpsKeyword {
    const char *word;
    int compare_length;
};

inline constexpr MpsKeyword MPS_SECTION_KEYWORDS[MPS_SEC_COUNT] = {
    {"NAME", 0},       {"OBJSENSE", 0},  {"OBJNAME", 0},   {"ROWS", 0},
    {"LAZYCONS", 0},   {"USERCUTS", 0},  {"COLUMNS", 0},   {"RHS", 3},
    {"RANGES", 6},     {"BOUNDS", 6},    {"SOS", 6},       {"SETS", 6},
    {"QUADOBJ", 8},    {"QMATRIX", 8},   {"QSECTION", 8},  {"QCMATRIX", 8},
    {"BILINEAR", 8},   {"INDICATORS", 10}, {"PWLOBJ", 6},  {"NLOBJ", 5},
    {"NLCONS", 6},     {"GENCONS", 7},   {"SCENARIOS", 9}, {"ENDATA", 6},
};

// Bound types of the BOUNDS section.
enum MpsBoundType {
    MPS_BOUND_LO = 0,
    MPS_BOUND_UP,
    MPS_BOUND_FX,
    MPS_BOUND_FR,
    MPS_BOUND_MI,
    MPS_BOUND_PL,
    MPS_BOUND_BV,
    MPS_BOUND_LI,
    MPS_BOUND_UI,
    MPS_BOUND_SC,
    MPS_BOUND_SI,
    MPS_BOUND_COUNT
};

struct MpsBoundKeyword {
    const char *word;
    int has_value;  // 1: the line carries a value
};

inline constexpr MpsBoundKeyword MPS_BOUND_KEYWORDS[MPS_BOUND_COUNT] = {
    {"LO", 1}, {"UP", 1}, {"FX", 1}, {"FR", 0}, {"MI", 0}, {"PL", 0},
    {"BV", 0}, {"LI", 1}, {"UI", 1}, {"SC", 1}, {"SI", 1},
};

// Marker words of the COLUMNS section.
inline constexpr const char *MPS_MARKER = "'MARKER'";
inline constexpr const char *MPS_MARKER_INTORG = "'INTORG'";
inline constexpr const char *MPS_MARKER_INTEND = "'INTEND'";
inline constexpr const char *MPS_MARKER_SOSORG = "'SOSORG'";
inline constexpr const char *MPS_MARKER_SOSEND = "'SOSEND'";

// Name prefix of the column that carries a row's range.
inline constexpr const char *MPS_RANGE_PREFIX = "MPS_Rg";

// Keyword of an INDICATORS line.
inline constexpr const char *MPS_INDICATOR_IF = "IF";
// First word of the options line of a function constraint in GENCONS.
inline constexpr const char *MPS_FUNC_OPTIONS = "OPTIONS";

// Opcode names of nonlinear expression node lines, by opcode 0..19.
inline constexpr int MPS_NUM_NL_OPCODES = 20;
inline constexpr const char *MPS_NL_OPCODE_NAMES[MPS_NUM_NL_OPCODES] = {
    "CONSTANT", "VARIABLE", "PLUS", "MINUS", "MULTIPLY", "DIVIDE",   "UMINUS",
    "SQUARE",   "SQRT",     "SIN",  "COS",   "TAN",      "POW",      "EXP",
    "LOG",      "LOG2",     "LOG10", "LOGISTIC", "TANH", "SIGNPOW",
};
inline constexpr int MPS_NL_OP_VARIABLE = 1;

// Sense codes of NL and function constraints in GENCONS.  In a function
// constraint the code shares the FuncNonlinear slot (-1, 0, 1 are
// FuncNonlinear values; -2..-4 make it y (sense) f(x)).
enum {
    MPS_SENSE_CODE_NONE = -1,
    MPS_SENSE_CODE_EQ = -2,
    MPS_SENSE_CODE_LE = -3,
    MPS_SENSE_CODE_GE = -4,
};

// Type code of a GENCONS keyword (upper-cased, then looked up among the
// general-constraint type names), -1 when none.  Type code of a section keyword (MpsSection) for a first word, -1
// when none.  Opcode of a node name (without regard to case), -1 when none.
int mps_genconstr_type_by_name(const char *word);
int mps_section_by_word(const char *word);
int mps_nl_opcode_by_name(const char *word);

// ---- Sizes and limits ----

constexpr int MPS_LINE_BUFFER = 2000;  // a line is at most 1999 characters
constexpr int MPS_WORD_BUFFER = 500;   // a word is at most 499 characters
constexpr int MPS_MAX_WORD = MPS_WORD_BUFFER - 1;
constexpr int MPS_WARNING_LIMIT = 25;
constexpr int32_t MPS_ABSENT_START = 2000000000;
constexpr int64_t MPS_MAX_COUNT = 2000000000;

// ---- The parse result ----

// One list of scenario changes: (index, value) pairs, with the start of
// each scenario's part (num_scenarios + 1 entries).
struct MpsChangeList {
    EnvArray<int64_t> start;
    EnvArray<int32_t> index;
    EnvArray<double> value;
    int64_t count;
    int64_t capacity;
};

// Everything an MPS file holds, collected before a model exists.  Rows are
// numbered from 0 with the objective (N) rows first; row 0 is the first N
// row (a placeholder named " " with sense '=' when the file has none).
// The arrays own their blocks from the environment's allocator; names live
// in name_pool.  mps_parse_result_free releases all of it.
struct MpsParseResult {
    int32_t obj_sense;  // 1 minimise, -1 maximise
    int32_t num_rows;
    int32_t num_cols;
    int32_t num_sos;
    int32_t num_sos_members;
    int64_t num_qterms;
    int32_t num_qsections;  // 0: every quadratic term is an objective term
    int32_t num_bilinear;

    MemPool *name_pool;

    EnvArray<int64_t> col_start;  // num_cols + 1
    EnvArray<int32_t> row_index;
    EnvArray<double> coef;
    EnvArray<double> rhs;  // num_rows, in [-1e100, 1e100]
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<char> row_sense;  // 'N', '<', '>', '='
    EnvArray<char> col_type;   // 'C', 'I', 'B', 'S', 'N'
    EnvArray<char *> row_name;
    EnvArray<char *> col_name;
    char model_name[MPS_WORD_BUFFER];

    EnvArray<int32_t> sos_type;
    EnvArray<int32_t> sos_start;  // num_sos + 1
    EnvArray<int32_t> sos_member;
    EnvArray<double> sos_weight;

    EnvArray<int32_t> qterm_col1;  // the smaller column of each term
    EnvArray<int32_t> qterm_col2;
    EnvArray<double> qterm_value;
    EnvArray<int32_t> qsection_start;  // num_qsections + 1
    EnvArray<int32_t> qsection_row;    // 0 for an objective section

    EnvArray<int32_t> bilinear_col1;
    EnvArray<int32_t> bilinear_col2;
    EnvArray<double> bilinear_value;
    EnvArray<int32_t> bilinear_row;

    // Piecewise-linear objective: the points of column j are
    // pwl_start[j] .. pwl_start[j] + pwl_count[j] - 1; empty without PWLOBJ.
    EnvArray<int32_t> pwl_start;
    EnvArray<int32_t> pwl_count;
    EnvArray<double> pwl_x;
    EnvArray<double> pwl_y;
    int64_t num_pwl_points;

    // Constraint index (position among the rows after the objective rows)
    // of the first row of LAZYCONS 1, 2, 3 and USERCUTS; MPS_ABSENT_START
    // when absent.
    int32_t lazy1_start;
    int32_t lazy2_start;
    int32_t lazy3_start;
    int32_t usercut_start;

    int32_t num_objectives;  // 0 without an N row; k >= 2 multi-objective
    int32_t multiobj;        // 1 when the N lines carry priorities
    EnvArray<int32_t> obj_priority;
    EnvArray<double> obj_weight;
    EnvArray<double> obj_abstol;
    EnvArray<double> obj_reltol;

    // INDICATORS: one entry per line, in file order.
    int32_t num_indicators;
    EnvArray<int32_t> ind_col;
    EnvArray<char> ind_value;
    EnvArray<int32_t> ind_row;

    // GENCONS: constraint k uses genconstr_int / genconstr_dbl entries
    // genconstr_start[k] .. genconstr_start[k + 1] - 1.
    int32_t num_genconstrs;
    EnvArray<char *> genconstr_name;
    EnvArray<int32_t> genconstr_type;
    EnvArray<int64_t> genconstr_start;
    EnvArray<double> genconstr_const;
    EnvArray<int32_t> genconstr_int;
    EnvArray<double> genconstr_dbl;

    // NLOBJ: one expression in prefix order (nlobj_nodes 0: none).
    int32_t has_nlobj;
    int32_t nlobj_nodes;
    EnvArray<int32_t> nlobj_opcode;
    EnvArray<double> nlobj_data;
    EnvArray<int32_t> nlobj_parent;

    // NLCONS: constraint k has the nodes nlcons_start[k] ..
    // nlcons_start[k + 1] - 1 of the node arrays.
    int32_t num_nlcons;
    EnvArray<char *> nlcons_name;
    EnvArray<char> nlcons_sense;  // '<', '>', '='
    EnvArray<double> nlcons_rhs;
    EnvArray<int64_t> nlcons_start;
    EnvArray<int32_t> nlcons_opcode;
    EnvArray<double> nlcons_data;
    EnvArray<int32_t> nlcons_parent;

    // SCENARIOS.
    int32_t num_scenarios;
    EnvArray<char *> scen_name;  // in name_pool
    MpsChangeList scen_obj;
    MpsChangeList scen_lb;
    MpsChangeList scen_ub;
    MpsChangeList scen_rhs;  // index: constraint position (row - 1)
};

void mps_parse_result_free(Env *env, MpsParseResult *result);

// ---- Name indexes ----

// A hash index over a caller's array of names (not copied).  buckets[b] is
// -1 (empty), k >= 0 (one name, at position k) or -a (several names: their
// list is overflow[a] = length, then the positions in increasing order).
struct MpsNameIndex {
    int32_t *buckets;
    int32_t *overflow;
    uint32_t size;
};

int mps_name_index_build(Env *env, MpsNameIndex *index, const char *const *names, int32_t count);
int mps_name_index_find(const MpsNameIndex *index, const char *const *names, const char *name);
void mps_name_index_free(Env *env, MpsNameIndex *index);

// ---- Growing arrays ----

// The capacity after growing an array of the result that is full: at least
// needed + 1 and 1.5 times the old one.
int64_t mps_next_capacity(int64_t capacity, int64_t needed);

// ---- Lines, words and numbers ----

// The two names of a data line (row or column names).
struct MpsNamePair {
    char first[MPS_WORD_BUFFER];
    char second[MPS_WORD_BUFFER];
};

// Reads the next significant line into line (MPS_LINE_BUFFER bytes):
// comments, empty lines and lines of one character are skipped; trailing
// white space is removed.  *line_no counts every physical read (a line of
// more than 1999 characters counts as several).  Null at the end of file,
// and also at a line that holds a zero byte (no text format has one, and
// the rest of the line would be lost): *zero_byte is then 1, and *line_no
// that line's number.
char *mps_read_line(FILE *file, char *line, uint64_t *line_no, int *zero_byte);

// Converts a whole field to a number: a decimal number in the C locale, or
// 0x followed by up to 16 hexadecimal digits giving the IEEE bit pattern.
// 0 when the field is a number and nothing follows it; 1 otherwise.  NaN
// is returned as a value (callers judge it).
int mps_parse_number(const char *text, double *value);

// Splits a line into at most `max_words` words (blank or tab separated)
// into words[k] (MPS_WORD_BUFFER each).  Returns the number of words found
// (words beyond max_words are counted but not copied), or -1 when a copied
// word is longer than MPS_MAX_WORD characters.
int mps_split_words(const char *line, char (*words)[MPS_WORD_BUFFER], int max_words);

// Reports a line error: logs "Error at line %llu:\n%s\n" (or the given log
// text) and sets 10012 "MPS read error at line %llu:\n%s".  Returns 10012.
int mps_line_error(Env *env, uint64_t line_no, const char *line);
// A word longer than MPS_MAX_WORD characters: reported like a line error.
int mps_field_too_long(Env *env, uint64_t line_no, const char *line);
int mps_line_error_log(Env *env, uint64_t line_no, const char *shown, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Writes into out (at least 24 bytes) the line cut after column 23 with its
// trailing blanks removed, as a bound or scenario line is shown in errors.
void mps_cut_line(const char *line, char *out);

// Data line readers (see mps_lines.cpp).  Results: 0 with *count pairs,
// 1 after an error was reported; mps_read_entry_line also -1 for a marker
// line (names->first holds the third word) and -2 / -3 for an S1 / S2
// SOS start marker.
int mps_read_entry_line(Env *env, const char *line, uint64_t line_no, char *first_name,
                        MpsNamePair *names, double *values, int *count);
int mps_read_rhs_line(Env *env, int mode, const char *line, uint64_t line_no,
                      MpsNamePair *names, double *values, int *count);
// The fixed-column reading of an RHS, RANGES or valued BOUNDS line alone
// (names in columns 15-22 and 40-47, values from columns 25 and 50).
int mps_read_rhs_fixed(Env *env, const char *line, uint64_t line_no, MpsNamePair *names,
                       double *values, int *count);
// The fixed-column reading of an entry line alone (column in columns 5-12,
// names in 15-22 and 40-47, values from columns 25 and 50); a line with
// 'MARKER' in columns 15-22 is a marker line (results as
// mps_read_entry_line).
int mps_read_entry_fixed(Env *env, const char *line, uint64_t line_no, char *first_name,
                         MpsNamePair *names, double *values, int *count);
// One fixed field: the name in columns from..to (1-based) without the
// blanks at either end, or the number that starts at `column` after
// blanks.  0, or 1 when the field is blank or no number.
int mps_fixed_name(const char *line, int from, int to, char *out);
int mps_fixed_value(const char *line, int column, double *value);
int mps_read_bound_name_line(Env *env, const char *line, uint64_t line_no, MpsNamePair *names,
                             int *count);

// ---- The parser ----

// The parser's working state, shared by the section readers.
struct MpsParser {
    Env *env;
    FILE *file;
    char kind;
    char line[MPS_LINE_BUFFER];
    uint64_t line_no;
    int at_eof;  // 1 once mps_read_line returned null
    uint64_t zero_byte_line;  // the line that held a zero byte, or 0
    char first_name[MPS_WORD_BUFFER];
    MpsNamePair names;
    double values[2];
    double inf_bound;
    double zero_tol;
    MpsParseResult *r;

    MpsNameIndex row_index;
    MpsNameIndex col_index;
    int32_t col_index_cols;  // column count the column index was built for

    EnvArray<char> ranged;  // per row: 1 when RANGES gave it a range
    int warnings;  // shared warning counter (unknown names, duplicates, ranges)

    // Capacities of the growing arrays of the result.
    int64_t row_cap;
    int64_t col_cap;
    int64_t nz_cap;
    int64_t nnz;
    int64_t obj_cap;
    int64_t sos_cap;
    int64_t sos_member_cap;
    int64_t qterm_cap;
    int64_t bilinear_cap;
    int64_t pwl_cap;
    int64_t ind_cap;
    int64_t gc_cap;
    int64_t gc_slice_cap;
    int64_t gc_slice_len;
    int64_t nlcons_cap;
    int64_t nlcons_node_cap;
    int64_t nlcons_nodes;
    int64_t nlobj_cap;
};

// Advances to the next significant line (parser->line); 0, or 1 at the end
// of the file.
int mps_next_line(MpsParser *p);
// Builds the column index if it is missing or stale.  0 or 10001.
int mps_need_col_index(MpsParser *p);
// Out of memory: logs and sets 10001 "Out of memory in MPS reader".
int mps_out_of_memory(Env *env);

// Data lines read against the defined names (mps_data_lines.cpp): where the
// free reading of a line names an unknown row or column and the
// fixed-column reading names only known ones, the fixed reading is taken.
// The column index must be current where columns are looked up.
//
// Kinds of the names of an entry line: a column (not looked up) and rows
// (COLUMNS), columns only (quadratic and BILINEAR sections), a column and
// rows (the COLUMNS part of a scenario).
enum { MPS_ENTRY_ROWS = 0, MPS_ENTRY_COLUMNS = 1, MPS_ENTRY_COLUMN_ROWS = 2 };
// An entry line into p->first_name, p->names and p->values, with the
// indexes of its names in found[0] (the column; -1 for MPS_ENTRY_ROWS),
// found[1] and found[2] (the names of the pairs; -1 when unknown).
// Results as mps_read_entry_line.
int mps_read_entry(MpsParser *p, int kind, int32_t *found, int *count);
// An RHS (mode 1), RANGES (mode 2) or valued BOUNDS (mode 3) line into
// p->names and p->values.  0, or 10012 after the error was reported.
int mps_read_values(MpsParser *p, int mode, int *count);
// The column of a bound line without a value whose free reading gave
// `name`: that column, else the one named in fixed columns 15-22, else the
// one the line cut after column 23 names (counted in *resolved); -1 when
// none is known.
int mps_bound_column(MpsParser *p, const char *name, int *resolved);

// Reads the file into *result.  0, 10001 or 10012; on failure nothing but
// obj_sense is left in result.
int mps_parse_file(Env *env, const char *path, MpsParseResult *result, double inf_bound);

// Section readers.  Each starts on the line after its section line and
// returns on the first line that does not belong to the section (left in
// p->line; p->at_eof set at the end of the file).
int mps_read_indicators(MpsParser *p);
int mps_read_nlobj(MpsParser *p);
int mps_read_nlcons(MpsParser *p);
int mps_read_gencons(MpsParser *p);
int mps_read_scenarios(MpsParser *p, int count);

// Builds a new model from a parse result (mps_build.cpp).  The result is
// freed by the caller.
int mps_build_model(Env *env, MpsParseResult *result, Model **out);
