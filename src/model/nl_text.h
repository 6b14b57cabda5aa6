// The readable infix text of a nonlinear expression (NLExpr arrays in
// prefix order, model/nl_store.h) with operator symbols, function names and
// variable names, optionally wrapped between tokens into lines that start
// with a prefix; and a diagnostic dump of one expression to the log.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct NLExpr;

// The name of variable j as the file writers print it, or its default
// name; buf holds at least 256 bytes.  10002 for a null buffer, 10006 for a
// column out of range.
int var_name_or_default(const Model *model, int32_t j, char *buf);

// Writes the expression of n nodes into *out, a new text the caller frees
// with env_free.  env may be null (the model's environment is used), model
// may be null (variables are written "x<j>"), prefix may be null; a width
// below 0 writes one line, 0 to 4 count as 4.  0, 10001, 10003 (an opcode
// outside the table, or arrays that are no prefix tree) or 10025 (more than
// 1e9 nodes).
int nl_expr_to_text(Env *env, const Model *model, const char *prefix, int width, int32_t n,
                    const int32_t *opcode, const double *data, const int32_t *parent,
                    char **out);

// Logs one expression: with `with_text` its text in pieces broken at the
// first blank at or after 85 characters, with `with_table` one line per
// node.  The status of the text conversion, or 0.
int nl_expr_dump(Env *env, const NLExpr *expr, int with_text, int with_table);
