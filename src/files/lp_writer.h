// Internals of the LP writer shared by lp_writer.cpp (model, rows, bounds,
// types, SOS, piecewise-linear objective) and lp_writer_genconstr.cpp
// (multiple objectives, indicator and general constraints, scenarios).
#pragma once

#include <cstdint>
#include <cstdio>

struct Model;
struct WrittenNames;

// Size of the text buffers for one number and one name.
constexpr int LP_NUMBER_SIZE = 256;
constexpr int LP_NAME_SIZE = 256;
// Size of the buffer for one formatted piece (a term, a label, a point).
constexpr int LP_PIECE_SIZE = 1024;

// Working state of one write.
struct LpWriter {
    Model *model;
    const WrittenNames *names;  // the names written (none in generic-name mode)
    FILE *file;
    char kind;           // 'f' plain file, 'p' pipe
    int generic;         // every name is a default name (.rlp, IgnoreNames)
    int L;               // length of the current output line
    int failed;          // an output error happened
    int wrote_constant;  // the single objective wrote the "Constant" term
    int used;            // bytes in buffer
    char buffer[65536];
};

// Output: plain text, formatted text, and the buffer's flush.
void lp_out_text(LpWriter *w, const char *text);
void lp_out(LpWriter *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
void lp_out_flush(LpWriter *w);

// The number text of the LP format into dst (LP_NUMBER_SIZE bytes): the
// shortest of "%g", fixed or exponent form that reads back closely enough;
// 1 and -1 become "1"/"-1" when standalone and ""/"-" in front of a name.
void lp_format_number(char *dst, double x, int standalone);

// Writes a piece, first breaking the line ("\n  ") when L > 2 and the piece
// would take the line past 75 characters; adds its length to L.
void lp_put_piece(LpWriter *w, const char *text);
// A fixed piece that breaks the line when L > limit.
void lp_put_fixed(LpWriter *w, const char *text, int limit);
// A name of a name list: breaks with `newline` (L restarts at `restart`)
// when L plus its length reaches 75, then writes " name".
void lp_put_list_name(LpWriter *w, const char *name, const char *newline, int restart);

// One term " [sign] [coef] name".  A first term is signed "-" when coef is
// negative, or also when it is zero and first_minus_at_zero is set; a later
// term "+" when coef is positive, else "-".
void lp_put_term(LpWriter *w, int first, int first_minus_at_zero, double coef, const char *name);

// ">=", "<=" or "=".
const char *lp_sense_text(char sense);

// The written name of variable col (a default name in generic-name mode).
int lp_var_name(LpWriter *w, int col, char *buf);

// The terms of one linear row in the caller's form, then " sense rhs\n".
void lp_write_row_body(LpWriter *w, int count, const int *ind, const double *val, char sense,
                       double rhs);

// Sections of lp_writer_genconstr.cpp.
// The node list of one expression (see lp_writer.cpp).
int lp_write_nl_nodes(LpWriter *w, int32_t count, const int32_t *opcode, const double *data,
                      const int32_t *parent, const char *last);
int lp_write_multiobj(LpWriter *w, int num_vars);
int lp_write_indicators(LpWriter *w);
int lp_write_genconstrs(LpWriter *w);
int lp_write_scenarios(LpWriter *w);
