// Name-value list files: the line format shared by solution, MIP start,
// hint and branching priority files and by the sections of attribute files.
// '#' at the start of a line makes a comment, white space separates tokens,
// and every line pairs a name (or an index) with its value or values.  The
// list readers collect a whole list before they hand it to the attribute
// interface, so a file with an error leaves the attribute as it was.
#pragma once

#include <cstdio>

struct Env;
struct Model;
struct OutFile;

// Longest line, line end included, that a list reader accepts.
constexpr int LIST_LINE_LIMIT = 20750;
// Most tokens on one line.
constexpr int LIST_MAX_TOKENS = 256;

// Object kinds, numbered as in the attribute table.
enum : int {
    LIST_KIND_VAR = 1,
    LIST_KIND_CONSTR = 2,
    LIST_KIND_SOS = 3,
    LIST_KIND_QCONSTR = 4,
    LIST_KIND_GENCONSTR = 5,
    LIST_KIND_NLCONSTR = 6,
};

// One line of input.  Tokens point into text; each ends with a NUL written
// over the white space after it.
struct ListLine {
    char text[LIST_LINE_LIMIT + 1];
    size_t length;
    int token_count;  // -1 at end of file, 0 for a comment or empty line
    int scan;         // scan position used while splitting
    char *tokens[LIST_MAX_TOKENS];
    long line_number;  // lines read so far from the file; start it at 0
};

// A new ListLine (from the environment's allocator, zeroed), or null when out
// of memory.  Free it with env_free.
ListLine *list_line_new(Env *env);

// Reads the next line of file into line and splits it.  With token_limit
// n > 0 the n-th token runs to the end of the line.  A line longer than the
// limit, with more than LIST_MAX_TOKENS tokens or holding a NUL byte, and a
// failing read (a folder, for one) give 10012 with the line number in the
// message.  0 or 10012.
int list_read_line(Env *env, ListLine *line, FILE *file, int token_limit);

// Splits the text of line again, as list_read_line does (used to re-split a
// line read with a token limit).  0 or 10012.
int list_split_line(Env *env, ListLine *line, int token_limit);

// Sets the environment error "Expected format '...', found ..." (with what
// the line held and its line number) under code and returns code.
int list_format_error(Env *env, int code, const ListLine *line, const char *format);

// Sets the error for a list of more than 2 billion entries; returns 10025.
int list_count_error(Model *model, const char *attr_name, int kind);

// Collects one list of lines with tokens_per_line tokens each.  Reads to the
// end of the file, or, with stop_at_section, up to a line whose first token
// is SECTION (left in line).  checks, when not null, holds one letter per
// token: 'd' the token must be a number, 'i' a number with an integral value
// in the int range, any other letter no check; a failed check is a 10012
// error naming the line.  On success *count holds the entry count and
// buffers[0..tokens_per_line-1] the tokens laid end to end, each ending with
// a NUL (the caller frees them with env_free, also after a failure).  0,
// 10001, 10012 or 10025.
int list_collect(Model *model, FILE *file, ListLine *line, const char *attr_name, int kind,
                 const char *format, int tokens_per_line, int token_limit, int stop_at_section,
                 const char *checks, int *count, char *buffers[3], size_t sizes[3]);

// Name-value lists of two tokens set through the double or int attribute
// setters; hint lists of three tokens set VarHintVal and VarHintPri; tag
// lists set a string attribute from double-quoted texts.  Numbers are
// checked while the list is read: a value that is not a number is an error
// naming its line.  Models of a remote server are refused (10024).
int list_read_doubles(Model *model, FILE *file, ListLine *line, const char *attr_name, int kind,
                      const char *format, int stop_at_section);
// The same two-token list read to the end of the file, where a value that
// is not a number does not fail the read: it is skipped with "Warning: <attr>
// attribute must be numerical value - ignoring value '<value>' for '<name>'"
// and the other pairs are set.
int list_read_doubles_skipping(Model *model, FILE *file, ListLine *line, const char *attr_name,
                               int kind, const char *format);
int list_read_ints(Model *model, FILE *file, ListLine *line, const char *attr_name, int kind,
                   const char *format, int stop_at_section);
int list_read_hints(Model *model, FILE *file, ListLine *line, int stop_at_section);
int list_read_tags(Model *model, FILE *file, ListLine *line, const char *attr_name, int kind,
                   const char *format);

// Reads the lines of an open list file into the model.  0 or an error code.
using ListReader = int (*)(Model *model, FILE *file, ListLine *line);

// Opens a list file (compressed or not) in the C locale, reads it with
// reader and closes it.  problem is the message added when the file does
// not open or the reader fails; a failing close adds problem too, or with
// name_file_on_close "Unable to read file '<filename>'".  0 or an error
// code.
int list_read_file(Model *model, const char *filename, ListReader reader, const char *problem,
                   int name_file_on_close);

// Attribute setters by name: count names with their value texts, handed to
// attr_apply_by_name_list (model/attr_apply_by_name.h), which logs and skips
// names that are not found and values that do not read, and first returns
// the attributes a file replaces as a whole to their defaults.  Values go
// through the attribute interface (pending until the next update).  0 or an
// error code.
int attr_set_dbl_by_names(Model *model, const char *attr_name, int kind, int count,
                          const char *const *names, const char *const *values);
int attr_set_int_by_names(Model *model, const char *attr_name, int kind, int count,
                          const char *const *names, const char *const *values);
int attr_set_str_by_names(Model *model, const char *attr_name, int kind, int count,
                          const char *const *names, const char *const *values);

// The object index of a name (or of an index text for SOS and general
// constraints) of a kind; -1 in *index when not found.  0 or an error code.
int attr_object_index_by_name(Model *model, int kind, const char *text, int *index);

// Ends a data-file writer that opened out: on success closes the stream (a
// write or close failure gives 10013 with "Unable to write to file '%s'");
// on failure discards what was written, so an existing file keeps its
// content.  Returns the writer's final status.  Nothing for a null out.
int list_outfile_finish(Model *model, OutFile *out, const char *filename, int status);
