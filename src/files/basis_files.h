// Basis, scaling and norm files: the basis lines shared with attribute
// files, and the line reading and name lookup shared by the three readers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/model.h"
#include "model/written_names.h"
#include "runtime/errors.h"
#include "runtime/text.h"

struct OutFile;

// Longest line the data-file readers take, and longest name token.
constexpr int DATA_LINE_LIMIT = 2000;
constexpr int DATA_TOKEN_LIMIT = 511;

// The default index of a variable token: a first character B, C, I, S, N or
// x followed by a decimal number (and nothing else but an optional
// "(count)" suffix of the default variable names) gives that number; any
// other token -1.  Constraints likewise with a first character c or R.
int default_col_index(const char *name);
int default_row_index(const char *name);

// Reads basis entries from an open stream up to a line starting with E or e
// or the end of the stream into vstat (NumVars) and cstat (NumConstrs),
// from the initial statuses (variables at a bound, constraints basic);
// names are looked up among the variable and constraint names of `names`.
// 0 or an error code (10012 for an unknown name).  The model is not
// changed.
int basis_parse_lines(Model *model, const WrittenNames *names, FILE *file, int *vstat,
                      int *cstat);
// Sets VBasis and CBasis from the statuses basis_parse_lines read.
int basis_apply(Model *model, const int *vstat, const int *cstat);
// basis_parse_lines, then basis_apply; nothing is set on failure.
int basis_read_lines(Model *model, const WrittenNames *names, FILE *file);
// Writes the lines of a basis given as status arrays, through ENDATA, with
// the model name and the variable and constraint names of `names`.
int basis_write_lines(Model *model, const WrittenNames *names, OutFile *out, const int *vbasis,
                      const int *cbasis);

// ---- Shared by the readers ----

// One input stream read line by line; every physical line is counted.
struct DataLineReader {
    FILE *file;
    unsigned long long line_no;
    unsigned long long zero_byte_line;  // the line that held a zero byte, or 0
    char line[DATA_LINE_LIMIT + 2];
};

// Reads the next physical line without its line break (cut at
// DATA_LINE_LIMIT characters).  0 at the end of the stream, else 1.  A
// line that holds a zero byte (the rest of its text would be lost) ends
// the stream as well: zero_byte_line is then its number, and the reader
// fails with data_zero_byte_error.
int data_read_line(DataLineReader *r);
// rc, or 10012 with the message of a line that held a zero byte when the
// stream ended at one (an out-of-memory failure stays what it is).
int data_zero_byte_error(Model *model, const DataLineReader *r, int rc);
// Reads the next significant line: a line starting with '*' is a comment,
// trailing white space is cut, and a line then empty or of one character is
// skipped.  0 at the end of the stream, else 1.
int data_read_significant(DataLineReader *r);

// Splits text into at most max_tokens blank-separated tokens in place.
// Returns the number found (more than max_tokens are counted but not
// stored); a token longer than DATA_TOKEN_LIMIT makes the result -1.
int data_split_tokens(char *text, char **tokens, int max_tokens);

// A number of a data file, read as MPS files read numbers (decimal text,
// or "0x" followed by the hexadecimal digits of the double's bit pattern).
// 1 when accepted.
int data_parse_number(const char *text, double *value);

// Finds elements by name: the names given (null when the kind has none)
// searched round from the last match, then, when fallback is set or the kind
// has no names, the token's default index (checked against count).
struct DataNameFinder {
    const char *const *names;
    int count;
    int last;      // last matched index, -1 before the first match
    int fallback;  // use the default index also when names exist
    int (*default_index)(const char *name);
};

int data_find_name(DataNameFinder *f, const char *token);

// The names a data-file reader or writer uses: the model name and the
// variable and constraint names of the model, a kind set aside (null) when
// the name check finds it cannot be used faithfully, with the warning
// "Warning: default variable names used to <what>\n" or its constraint
// counterpart.  A writer passes `writing`: then names are not used at all
// when they are ignored.  0 or 10001.
int data_names_check(Model *model, int writing, const char *what, WrittenNames *names);

// Runs body(names) with the names of data_names_check under the C locale,
// which is restored on every way out.  0, or the first failure.
template <typename Body>
int data_with_names(Model *model, int writing, const char *what, Body body) {
    LocaleGuard guard = {nullptr, nullptr};
    WrittenNames names = {};
    int rc = 0;
    KSM_TRY_GOTO(push_c_locale(model->env, &guard));
    KSM_TRY_GOTO(data_names_check(model, writing, what, &names));
    KSM_TRY_GOTO(body(&names));
cleanup:
    pop_c_locale(&guard);
    return rc;
}

// Opens a data file for reading, reporting a failure with 10012 as the
// readers do.  Null on failure.
FILE *data_open_for_reading(Model *model, const char *path, char *kind);
