// Buffered changes of existing elements: bounds, right-hand sides and senses
// of linear and quadratic constraints, tags, names, the model name and the
// objective sense.  Each routine records the new values in the model's
// pending record and marks the changed elements; the model update copies
// them into the model data.
//
// None of these routines checks element indices: the callers (the attribute
// layer, model copies and the library's own sub-model code) do, against the
// visible counts for variables and linear constraints and against
// num_qconstrs for quadratic constraints.
//
// The array setters take (model, start, count, ind or null, values): with
// ind, element i of the call is ind[i]; without it, start + i.  A negative
// count means every element of the model data starting at 0 (ind is then
// not used); a count of 0 does nothing.  Unless said otherwise a failure
// empties the whole pending record (pending_update_clear).
#pragma once

#include <cstdint>

// The elements of one setter or getter call: the listed indices, or count
// consecutive elements from first.
struct ElementList {
    int first;
    int count;
    const int *ind;
};

inline int element_at(const ElementList &list, int i) {
    return list.ind != nullptr ? list.ind[i] : list.first + i;
}

// A negative count stands for every element of the model data (`total`),
// starting at 0.
inline ElementList element_list(int first, int count, const int *ind, int32_t total) {
    if (count < 0) return ElementList{0, total, nullptr};
    return ElementList{first, count, ind};
}

struct Model;
struct PendingQConstrs;

// Longest accepted tag.
constexpr int MODEL_MAX_TAG_LENGTH = 10240;

// 1 for a null tag or one made only of printable characters (32 to 126) with
// at most 10240 of them, else 0.
int tag_is_valid(const char *tag);

// LB and UB changes of count variables ind[i] to values[i].  kinds[i] is 0
// or '>' for the lower bound, 1 or '<' for the upper bound, any other
// character for both (fixes the variable).  Bounds at or beyond 1e20 in
// magnitude are stored as +-KEST_PAR_INFBOUND.  0 or 10001; a failure does
// not empty the pending record.
int pending_bounds_change(Model *model, int count, const int *ind, const double *values,
                          const char *kinds);

// RHS of linear constraints, clamped to +-1e100.  0 or 10001.
int pending_rhs_change(Model *model, int start, int count, const int *ind, const double *values);
// Sense of linear constraints ('<', '=', '>', or L, E, G in either case).  0,
// 10001 or 10003 ("Invalid constraint sense: '%c'", forced).
int pending_sense_change(Model *model, int start, int count, const int *ind, const char *values);
// QCRHS of quadratic constraints, stored unchanged.  0 or 10001.
int pending_qc_rhs_change(Model *model, int start, int count, const int *ind,
                          const double *values);
// QCSense of quadratic constraints; as pending_sense_change.
int pending_qc_sense_change(Model *model, int start, int count, const int *ind,
                            const char *values);

// Tags of variables, linear constraints and quadratic constraints, copied
// into the model data's tag pool; a null or empty tag removes the element's
// tag at the update.  0, 10001 or 10003 (an invalid tag, no message of its
// own).  A negative count does nothing for variable tags.
int pending_vtag_change(Model *model, int start, int count, const int *ind,
                        const char *const *values);
int pending_ctag_change(Model *model, int start, int count, const int *ind,
                        const char *const *values);
int pending_qctag_change(Model *model, int start, int count, const int *ind,
                         const char *const *values);

// Names of linear and quadratic constraints, copied into the model data's
// name pool; a null or empty name stands for the default "R%d" or "QC%d" of
// the element.  Nothing when the model keeps no names.  0, 10001 or 10003
// ("Name too long (maximum name length is 255 characters)", forced).
int pending_constr_name_change(Model *model, int start, int count, const int *ind,
                               const char *const *values);
int pending_qc_name_change(Model *model, int start, int count, const int *ind,
                           const char *const *values);

// ModelName (null: the empty name).  Skipped under IgnoreNames.  0, 10001 or
// 10003 (name too long); no failure empties the pending record.
int pending_set_model_name(Model *model, const char *name);
// ModelSense: 1 for a positive value, -1 otherwise.  0 or 10001; a failure
// does not empty the pending record.
int pending_set_model_sense(Model *model, int value);

// Copies the names of count elements (element i is ind[i], or start + i
// without ind) into one block of the model data's name pool, which must
// exist: copies[i] points to name i, or to prefix followed by the element's
// index for a null or empty name.  Every name is checked before anything is
// copied.  0, 10001 or 10003 (name too long, forced message).
int pending_copy_names(Model *model, int start, int count, const int *ind,
                       const char *const *values, const char *prefix, char **copies);

// The changes of existing quadratic constraints in the pending record: makes
// the pending record, its quadratic-constraint buffer and the buffer's flag
// array (zero-filled, one entry per quadratic constraint of the model data)
// when absent.  0 or 10001; empties nothing.
int pending_qc_changes_ensure(Model *model, PendingQConstrs **out);
