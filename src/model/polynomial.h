// The polynomial of a POLY function constraint: its coefficients, highest
// power first, and the analysis of its part of degree at most 4 that the
// relaxation code prepares from them on first use and keeps with them
// (model/nlfunc_poly.h): stationary points, inflection points with the
// curvature of the pieces between them, and the touch points of the
// bitangent of a quartic.  The record and all its arrays come from the
// environment's allocator and belong to the function constraint holding it.
#pragma once

#include <cstdint>

struct Env;

struct PolyRecord {
    int32_t n;  // at least 1
    double *coefs;
    // Stationary points of the degree <= 4 part, ascending; -1 until
    // prepared.  Kind -1 local minimum, +1 local maximum, 0 neither.
    int32_t stationary_count;
    double *stationary_x;
    double *stationary_value;
    int32_t *stationary_kind;
    // 0, 1 or 2 inflection points, ascending; -1 until prepared.  The
    // curvature of the inflection_count + 1 pieces, left to right, is a
    // curvature class (model/nlfunc_curvature.h: convex, concave, linear).
    int32_t inflection_count;
    double *inflection_x;
    int32_t *piece_curvature;
    // With two inflection points: where the bitangent touches the quartic,
    // ascending, 1e101 for a missing one.
    double bitangent_x[2];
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
