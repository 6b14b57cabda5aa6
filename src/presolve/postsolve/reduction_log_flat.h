// The flat form of a reduction log: one self-contained byte block that
// carries the log's header values, its maps and its records, from which a
// copy of the log is rebuilt in another search or process.  All integers
// little-endian, no alignment:
//
//     0  u64 L (the whole length)
//     8  seven i32 (group A): status, orig_num_vars, orig_num_constrs,
//        C = num_cols (column-map length), P = num_rows (row-map length),
//        R = num_inverse_cols (third-map length), num_cols of presolve's
//        kept columns (num_kept_cols)
//    36  two 8-byte values (group B): fixing_state, obj_constant
//    52  nine i32 (group C): presolved_num_vars, presolved_num_constrs,
//        has_quadratic, presolved_num_cols, num_semicont, num_qlin_cols,
//        num_range_slacks, num_pwl_expansion_cols, num_makeeq_slacks
//    88  four i32 (group D): reform_added_vars, perspective_moved,
//        q_factor, replaced_model
//   104  i32 (E): presolve_steps      108  i32 (F): primal_only
//   112  P i32 row map; C i32 column map; i32 flag and R i32 third map
//        (the inverse column map) when the flag is 1; i32 flag and C i32
//        fourth map when 1 (not written; read and dropped); i32 record-
//        array count; 8-byte record total; f64 infinity bound; then one
//        entry per record, newest first, up to L.
//
// A record entry is its i32 type and the payload of its primal-only form
// (reduction_log_flat.cpp lists each type's layout).  Types 5, 6, 7, 8,
// 12, 22 and 23 travel as the type word alone and are not rebuilt: the
// copy serves the primal uncrush.
#pragma once

#include <cstdint>

struct Env;
struct ReductionLog;

// L of the log's flat form; 0 for a null log.
uint64_t reduction_log_flat_size(const ReductionLog *log);

// Writes the flat form (reduction_log_flat_size bytes) into dest.  0;
// 10005 for a log that holds a full-form substitution (only the
// primal-only form travels).
int reduction_log_flatten(const ReductionLog *log, uint8_t *dest);

// Builds a new log from a flat form of `bytes` bytes.  L, every count,
// map length, record length and index is checked against the bytes left
// and the log's own dimensions before it is read; an unknown record type,
// a length other than L or anything that does not fit gives 10022 with
// *out null and nothing left behind; 10001.
int reduction_log_unflatten(Env *env, const uint8_t *flat, uint64_t bytes, ReductionLog **out);
