// Orbital fixing at the nodes of a MIP search and the symmetry mode of
// its nodes.
#include "mip/search/mip_codes.h"
#include "mip/symmetry/orbital_fixing.h"

#include "mip/branching/mip_node.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/stabilizer_orbits.h"
#include "mip/symmetry/symmetry_detection.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double FIX_MARGIN = 1e-6;     // a bound moves only when off its orbit's by more
constexpr double NO_BOUND = 1e100;

int32_t model_columns(const MipSearch *search) {
    const Model *model = search->header.model;
    return model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
}

// Whether the symmetry detection is cheap enough to repeat at nodes: its
// Timer within a share of the search's total work plus 1e9.
bool detection_cheap(MipSearch *search, WorkCounter *work) {
    Timer *t = mip_timer_at(search, MIP_TIMER_SYMMETRY);
    const double share = search->settings.strategy.symmetry == -2 ? 0.5 : 0.1;
    const double limit = (search->timing.timer_total + 1e9) * share;
    return t == nullptr || timer_elapsed(t, work) <= limit;
}

// The work buffer: per column an orbit extreme, and the changes found.
struct FixingBuffer {
    EnvArray<double> extreme;
    EnvArray<double> values;
    EnvArray<int32_t> columns;
    EnvArray<char> senses;
};

int fixing_buffer_make(Env *env, FixingBuffer *b, int32_t n) {
    KSM_TRY(b->extreme.reserve(env, n));
    KSM_TRY(b->values.reserve(env, n));
    KSM_TRY(b->columns.reserve(env, n));
    return b->senses.reserve(env, n);
}

// The orbits of the group that keeps the node's branching vector, found
// by a detection on the search's model with that vector as its only bound
// vector; nothing of the search's symmetry is replaced.  The node's mode
// becomes 1, or 2 while the group still moves a fifth of the columns and
// the detection stays cheap.  *generators is the number the detection
// found; the labels reach orbits only when it found one.  On an error
// *changes is 0 when generators were found and -1 otherwise.
int node_orbits_by_detection(MipNode *node, bool raise_lower, const double *branching,
                             int32_t *orbits, int32_t *generators, int32_t *changes,
                             WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    SymmetryDetectRequest request;
    request.node = node;
    if (raise_lower)
        request.upper = branching;
    else
        request.lower = branching;
    int32_t status = 0, orbit_count = 0, orbit_columns = 0;
    SymmetryDetectOutputs out;
    out.status = &status;
    out.generators = generators;
    out.orbit_count = &orbit_count;
    out.orbit_columns = &orbit_columns;
    out.orbit_labels = orbits;
    const int rc = mip_detect_symmetry(search, &request, &out, work);
    if (rc != 0) {
        *changes = *generators > 0 ? 0 : -1;
        return rc;
    }
    rec->orbital_mode = 1;
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    if (symmetry != nullptr && symmetry->orbit_generator_count > 0 &&
        orbit_columns >= 0.2 * model_columns(search) && detection_cheap(search, work))
        rec->orbital_mode = 2;
    return 0;
}

}  // namespace

int orbital_fixing_redetect_check(const MipSearch *search, const MipNode *node) {
    const int32_t mode = search->settings.strategy.symmetry;
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    const bool has_node = node != nullptr && node->record != nullptr;
    const int node_mode = has_node ? node->record->orbital_mode : 0;
    if (mode >= 2) return 1;
    if (mode == -1 && symmetry != nullptr && symmetry->whole_set_symmetric == 2) return 1;
    if (mode == -2 && (!has_node || node_mode >= 2) && symmetry != nullptr &&
        symmetry->cycle_generator_count > 0)
        return 1;
    return mode < 0 && has_node && node_mode == 2 ? 1 : 0;
}

void orbital_fixing_set_node_mode(MipSearch *search, MipNode *root, int32_t orbit_columns,
                                  WorkCounter *work) {
    if (root == nullptr || root->record == nullptr) return;
    root->record->orbital_mode = 1;
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    if (symmetry == nullptr || symmetry->orbit_generator_count <= 0) return;
    if (orbit_columns < 0.2 * model_columns(search)) return;
    if (detection_cheap(search, work)) root->record->orbital_mode = 2;
}

int orbital_fixing(MipNode *node, NodeRelaxation *relaxation, int32_t *orbits, int32_t *changes,
                   WorkCounter *work) {
    *changes = -1;
    MipNodeRecord *rec = node->record;
    if (rec == nullptr || rec->orbital_mode == 0) return 0;
    MipSearch *search = rec->search;
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    if (symmetry == nullptr || symmetry->orbit_generator_count <= 0) return 0;
    const int32_t n = model_columns(search);
    if (n <= 0) {
        *changes = 0;
        return 0;
    }
    if (rec->lower == nullptr || rec->upper == nullptr) return 0;
    Env *env = search->header.env;
    EnvArray<int32_t> own_orbits;
    FixingBuffer buffer;
    if (orbits == nullptr) {
        if (own_orbits.reserve(env, n) != 0) return ERR_OUT_OF_MEMORY;
        orbits = own_orbits.data();
    }
    if (fixing_buffer_make(env, &buffer, n) != 0) return ERR_OUT_OF_MEMORY;

    // The branching state: lower bounds, or upper bounds when fixing
    // raises lower bounds.
    const bool raise_lower = symmetry->lower_bound_fixing != 0;
    const double *branching = raise_lower ? rec->upper : rec->lower;
    if (orbital_fixing_redetect_check(search, node) != 0) {
        int32_t generators = 0;
        KSM_TRY(node_orbits_by_detection(node, raise_lower, branching, orbits, &generators,
                                         changes, work));
        if (generators == 0) return 0;
    } else {
        // The stored group's stabiliser of the vector: it finds at most the
        // orbits a detection at the node would, so its fixings hold
        // wherever those would.
        int32_t elements = 0;
        KSM_TRY(symm_stabilizer_orbits(env, symmetry, n, orbits, branching, symmetry->orbit_first,
                                       symmetry->orbit_order, &elements, nullptr, work));
        if (elements == 0) return 0;
    }

    // The tightest bound of each orbit over its integer columns, then the
    // columns off it by more than the margin.
    const char *types = search->header.model->data->lin.vtype;
    double *extreme = buffer.extreme.data();
    const double start = raise_lower ? -NO_BOUND : NO_BOUND;
    for (int32_t j = 0; j < n; j++) extreme[j] = start;
    work_counter_charge(work, n);
    for (int32_t j = 0; j < n; j++) {
        if (types != nullptr && types[j] == 'C') continue;
        double &e = extreme[orbits[j]];
        if (raise_lower ? rec->lower[j] > e : rec->upper[j] < e)
            e = raise_lower ? rec->lower[j] : rec->upper[j];
    }
    work_counter_charge(work, 4.0 * n);
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (types != nullptr && types[j] == 'C') continue;
        const double e = extreme[orbits[j]];
        const bool moves =
            raise_lower ? rec->lower[j] < e - FIX_MARGIN : rec->upper[j] > e + FIX_MARGIN;
        if (!moves) continue;
        buffer.columns[count] = j;
        buffer.values[count] = e;
        buffer.senses[count] = raise_lower ? '>' : '<';
        count++;
    }
    work_counter_charge(work, 6.0 * n);
    *changes = count;
    if (count == 0) return 0;
    return mip_node_apply_bound_changes(node, relaxation, count, buffer.columns.data(),
                                        buffer.values.data(), buffer.senses.data(), 1, work);
}
