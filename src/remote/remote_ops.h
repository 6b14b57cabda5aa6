// The remote interface operations of a model that lives on a server: one
// routine each, with a fixed argument list and a fixed reply whose
// arguments are copied into the caller's outputs.  Each follows the frame
// of remote_model.h (refused with 10017 while the session's run is busy,
// the connection's lock from the first command to the last reply read, the
// server's message fetched for a non-zero status) unless it says otherwise.
//
// Every reply is read by its shape: a reply whose arguments differ in type
// or count from what the operation copies is 10022 and nothing is copied.
//
// Routines of the attribute family:
//   13  remote_attr_get: handle; ARG_INT type (0 char, 1 int, 2 double,
//       3 string); ARG_STRING name.  Reply status and the value (ARG_CHAR,
//       ARG_INT, ARG_DOUBLE, or a text kept as the connection's held string
//       result).  During a busy run nothing is sent: Status answers 14 from
//       the run and every other attribute 10017.
//   14  remote_attr_get_array: handle; ARG_INT type; ARG_STRING name;
//       ARG_INT start; ARG_INT count; ARG_INT_ARRAY list (count entries, or
//       none for a range).  Reply status and count elements (ARG_BYTES,
//       ARG_INT_ARRAY, ARG_DOUBLE_ARRAY, or a packed block of count texts).
//   73  remote_attr_fetch_list: handle; ARG_INT n; ARG_INT_ARRAY n slots of
//       the model's attribute table; then one reply of status and value per
//       attribute, each handed to the cache.
#pragma once

#include <cstddef>
#include <cstdint>

struct Env;
struct GenConstrOutputs;
struct Model;
struct RemoteConnection;

int remote_attr_get(Model *model, int type, const char *name, void *out);
int remote_attr_get_array(Model *model, int type, const char *name, int start, int count,
                          const int *list, void *out);
int remote_attr_fetch_list(Model *model, int n, const int32_t *slots);
// Routines 83, 84, 85: the values of one attribute read from a data file
// (ATTR_TYPE_INT: int32 values, ATTR_TYPE_DOUBLE: doubles, ATTR_TYPE_STRING:
// texts), for the elements of object kind `kind` named in `names`, which
// the server resolves (handle; ARG_STRING attribute; ARG_INT kind; ARG_INT
// count; ARG_BYTES packed names; ARG_BYTES values or packed texts; reply
// status).  The model's pending record is made, so that the update after
// the read refreshes the record.  No error report.
int remote_send_file_data(Model *model, const char *attr_name, int kind, int type, int count,
                          const char *const *names, const void *values);
// Routine 38: the entries of a basis file (handle; ARG_INT count;
// ARG_INT_ARRAY the entries' status codes; ARG_BYTES the packed first
// names; ARG_INT the number of second names, one per entry; ARG_BYTES the
// packed second names, empty but for the two-name lines; reply status).
// A one-name entry's code is its variable's status (0, -1, -2), a
// two-name entry's the constraint's (-1, -2) with the variable basic; the
// server starts from every variable at a bound (free ones -3) and every
// constraint basic, as a local read does.  No error report.
int remote_send_basis(Model *model, int count, const int32_t *codes, const char *first,
                      size_t first_size, const char *second, size_t second_size);
// Routine 32 (KSMisattravailable): handle; ARG_STRING name; the reply's
// status word is the answer.  A busy run, a null name or a failed call
// answer 0, without an error report.
int remote_attr_available(Model *model, const char *name);
// Routine 10: handle; ARG_STRING file name; status, then the file the
// server writes comes through the byte stream into file_name, then the
// final status.  The caller has checked the file type and that the file
// can be written.
int remote_write(Model *model, const char *file_name);

// Model queries (remote_ops_queries.cpp): routine 18 the coefficient; 19
// and 20 rows and columns (handle; start; len; arrays wanted; reply status,
// numnz as ARG_LONG, then begins, indices and values when wanted); 22 the
// quadratic objective terms; 24, 25, 70 and 88 the index of a name (kind 0
// variable, 1 constraint, 2 quadratic constraint, 3 nonlinear constraint).
int remote_get_coeff(Model *model, int row, int col, double *value);
int remote_xget(Model *model, int rows, size_t *numnz, size_t *beg, int *ind, double *val,
                int start, int len);
int remote_get_q(Model *model, int *numqnz, int *qrow, int *qcol, double *qval);
int remote_index_by_name(Model *model, int kind, const char *name, int *index);
// Routine 56: the piecewise-linear objective of a variable (handle; var;
// arrays wanted; reply status, points, x and y when wanted).  Routines 86
// and 87: the expression tree of the nonlinear objective (index -1) or of a
// nonlinear constraint (handle; [index;] arrays wanted; reply status, node
// count, opcodes, data, parents when wanted); with arrays *n must be the
// node count, as for a local model.
int remote_get_pwl_obj(Model *model, int var, int *npts, double *x, double *y);
// Routine 21: the SOS constraints start .. start + len - 1 (handle; start;
// len; arrays wanted when all four arrays are given; reply status, member
// count, types, begins, members, weights).
int remote_get_sos(Model *model, int *members, int *types, int *beg, int *ind, double *weight,
                   int start, int len);
int remote_get_nl(Model *model, int index, int *n, int *opcode, double *data, int *parent);
// Routine 23: quadratic constraint index (handle; index; any output array
// given; reply status, linear count, linear indices and values, quadratic
// count, rows, columns and values, the arrays only when asked for).  Each
// array given is filled.
int remote_get_qconstr(Model *model, int index, int *numlnz, int *lind, double *lval,
                       int *numqnz, int *qrow, int *qcol, double *qval);
// Routine 59: general constraint index (handle; index; reply status, then
// a second reply: the constraint in the list form of routine 132, decoded
// into the caller's outputs as for a local model).
int remote_get_genconstr(Model *model, int index, int type, const GenConstrOutputs *q);
// A query with output arrays is bounded by what the caller's size query
// (the same query without arrays) answered: the SOS members of the range
// (21), the points of the variable (56), the terms of the quadratic
// constraint (23), the elements of the general constraint (59).  A reply claiming more is 10022 with nothing copied.
// When the caller made no size query the operation makes one first.

// Routine 69 (KSMgetjsonsolution): handle; reply status and the JSON text,
// copied into a buffer of the C allocator for the caller to free; an empty
// text gives no buffer (*text null).
int remote_get_json_solution(Model *model, char **text);

// Splits a packed block of count texts (each closed by its NUL) into
// pointers into the block, an empty text giving a null pointer: 10022 when
// the block does not hold exactly count texts.
int remote_unpack_texts(RemoteConnection *conn, const char *block, uint64_t size, int64_t count,
                        const char **out);
// Hands the text block of reply argument k to the connection as its held
// string result (freeing the one held before).
void remote_hold_reply_text(RemoteConnection *conn, int k);
