// What the per-element and coefficient appliers of the model update reserve
// in their prepare steps for their commit steps (UpdateContext::changes).
// Everything here is released by update_release_changes whether the update
// succeeded or not.
#pragma once

#include <cstdint>

struct Env;
struct PendingTriplets;
struct UpdateContext;

struct ChangeReservations {
    // Objective 0 of the multi-objective store after the Obj changes: its
    // entries other than the store's default, ascending by variable.
    int32_t objn_len;
    int32_t *objn_index;
    double *objn_value;
    int32_t objn_ready;

    // MIP starts: the model's new vector list (with room for the pending
    // number of vectors) and the vectors it gains, all 1e101.
    double **start_list;
    int32_t start_count;      // vectors the pending record sets
    int32_t start_first_new;  // vectors below this index exist already
    int32_t start_ready;

    // Coefficient changes (update_coefs.cpp).
    int64_t coef_count;      // kept changes after the dedup and compaction
    int64_t *coef_position;  // per change: its entry, -1 for a new nonzero
    int64_t *coef_bucket_beg;  // vars + 1, locating the changes
    int64_t *coef_bucket;      // per change
    int64_t *coef_slot;        // per change
    int64_t *coef_scratch;     // per constraint
    int32_t coef_vars;         // entries reserved per variable
    int32_t coef_constrs;      // entries reserved per constraint
    int32_t *coef_insert;      // per variable: insertions into its column
    int32_t *new_row_ind;      // the rebuilt matrix when entries move
    double *new_coef;
    int64_t new_cap_nzs;
};

// The reservations of an update, made on first use; null when memory runs
// out.
ChangeReservations *update_change_reservations(UpdateContext *uc);

// Of several changes of one coefficient only the last one stays: the
// constraint index of every earlier one becomes -1.  0 or 10001.
int update_dedup_coef_changes(Env *env, PendingTriplets *changes);
