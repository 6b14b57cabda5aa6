// SOS constraints: the adder and deleter of the interface, the appender of
// the pending SOS buffer, the release of the model data's SOS arrays and the
// check that orders the members of every SOS by weight.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct PendingSos;

// Appends numsos SOS with nummembers members to a pending SOS buffer (made
// with room for exactly these when *buffer is null).  SOS i of the call has
// type types[i] and the members beg[i] up to beg[i + 1] (the last up to
// nummembers) of ind and weight.  Without weights member k of the call
// (counted across all its SOS) gets weight k.  The starts must already have
// been checked.  0 or 10001 (also when the buffer would outgrow 32 bits).
int pending_sos_append(Env *env, PendingSos **buffer, int numsos, int nummembers, const int *types,
                       const int *beg, const int *ind, const double *weight);

// Marks numdel existing SOS for deletion at the next update; numdel -1 marks
// every SOS of the model data.  0, 10001 or 10006 (an index outside the
// model data's SOS).  Does not empty the pending record on failure.
int pending_sos_mark_deleted(Model *model, int numdel, const int *ind);

// Releases the SOS arrays of a model data block (types, starts, members,
// weights and the per-variable SOS lists) and sets num_sos and both SOS
// capacities to 0.
void model_data_free_sos(Env *env, ModelData *data);

// Puts the members of every SOS with at least three members whose weights
// are not monotone in order of decreasing weight, and warns once when an
// SOS has equal weights.  Does nothing when the weights were examined since
// the SOS data last changed.  0 or 10001 (the SOS data is then unchanged).
int sos_check_duplicate_weights(Model *model);

// Work arrays of the weight ordering, for SOS of up to cap members.  The
// update reserves them before it changes anything, so that the ordering
// itself cannot fail.
struct SosWeightWork {
    int32_t cap;
    double *key;
    double *wt;
    int32_t *pos;
    int32_t *ind;
};
int sos_weight_work_alloc(Env *env, SosWeightWork *work, int32_t members);
void sos_weight_work_free(Env *env, SosWeightWork *work);
// The largest member count of an SOS of the model data.
int32_t sos_max_members(const ModelData *data);
// The ordering of sos_check_duplicate_weights with reserved work arrays of
// at least sos_max_members entries; cannot fail.
void sos_order_all(Model *model, SosWeightWork *work);
