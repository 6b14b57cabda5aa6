// The polynomial of a POLY function constraint: its coefficients, highest
// power first, and the data the relaxation code prepares from them on first
// use and keeps with them (pieces and points; their content is the
// relaxation code's).  The record and all its arrays come from the
// environment's allocator and belong to the function constraint holding it.
#pragma once

#include <cstdint>

struct Env;

struct PolyRecord {
    int32_t n;  // at least 1
    double *coefs;
    int32_t piece_count;  // -1 until prepared
    double *piece_a;      // piece_count each
    double *piece_b;
    int32_t *piece_kind;
    int32_t point_count;  // -1 until prepared
    double *point_x;      // point_count
    int32_t *point_index;  // point_count + 1
    double extra[2];       // used when point_count is 2
};

// A record with a copy of the n coefficients and nothing prepared.  n <= 0
// or no coefficients: 10003 with "empty polynomial function"; 10001 when
// memory runs out.  *out is null on failure.
int poly_record_new(Env *env, PolyRecord **out, int32_t n, const double *coefs);
// A deep copy, prepared data included; 10001 and a null *out on failure.
int poly_record_copy(Env *env, PolyRecord **out, const PolyRecord *source);
// Frees the prepared data; both counts become -1.
void poly_prepared_clear(Env *env, PolyRecord *record);
// Frees everything and nulls the slot; an empty slot is left alone.
void poly_record_free(Env *env, PolyRecord **slot);
// The coefficient count and array (owned by the record); either output may
// be null.
void poly_record_get(const PolyRecord *record, int32_t *n, const double **coefs);
