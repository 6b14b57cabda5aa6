// The MIP symmetry detection: its entry and its stages
// (symmetry_detection.h).
#include "mip/symmetry/symmetry_detection.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/symmetry_aux_model.h"
#include "mip/symmetry/symmetry_install.h"
#include "mip/symmetry/symmetry_work_limit.h"
#include "mip/symmetry/symmetry_work.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/errors.h"
#include "runtime/limits.h"

namespace {

// Most nonzeros the search's own model may have.
constexpr int64_t SYMM_NONZERO_LIMIT = 1999999999;

// Parts of a model that the detection cannot encode: a symmetry found
// without them could break them.
bool has_unencoded_parts(const Model *model) {
    const ModelData *d = model->data;
    return model_has_nl_constraints(model) || model_has_nl_objective(model) ||
           d->num_gen_constrs > 0 || d->num_cones > 0 || d->num_norm2_constrs > 0 ||
           d->num_pwl_obj_vars > 0 || d->scen.sel_count > 0 || d->num_scenarios > 0 ||
           d->num_obj > 1;
}

// True when the linear matrix alone does not describe the model, that is with an SOS constraint or
// a quadratic part. mip_detect_symmetry then works on an auxiliary linear model, since a
// permutation compared on the linear rows only could break the rest.
bool needs_aux_model(const Model *model) {
    const ModelData *d = model->data;
    return d->num_sos > 0 || model_is_qp(model) || model_has_q_or_nl_constraints(model) ||
           d->num_qnzs > 0 || d->num_qconstrs > 0 || d->num_bilinear > 0;
}

// Status 1 stands for "not run", so a later plain return of 0 already reports that. orbit_labels
// is left untouched, so a caller has to look at the generator count before reading it.
void write_defaults(const SymmetryDetectOutputs *out) {
    if (out->status != nullptr) *out->status = 1;
    if (out->generators != nullptr) *out->generators = 0;
    if (out->orbit_count != nullptr) *out->orbit_count = 0;
    if (out->orbit_columns != nullptr) *out->orbit_columns = 0;
    if (out->record_out != nullptr) *out->record_out = nullptr;
}

// The column bounds of the detection: the caller's, else those of the
// search domain (the model's tightened by every global change), else the
// model's.
void choose_bounds(SymmWork *w) {
    const SymmetryDetectRequest *r = w->request;
    w->lower = r->lower;
    w->upper = r->upper;
    // Each side falls back by itself. The root fixing passes hand in lower bounds only, and their
    // run pairs these with the upper bounds of the search domain.
    if (w->lower == nullptr) w->lower = mip_domain_lb(w->search);
    if (w->upper == nullptr) w->upper = mip_domain_ub(w->search);
    if (w->lower == nullptr) w->lower = w->data->lin.lb;
    if (w->upper == nullptr) w->upper = w->data->lin.ub;
}

// The expected work of all colouring stages (8 r log2 r + 22 r + 12 c
// log2 c + 22 c + 18 nz).
double colouring_estimate(const SymmWork *w) {
    const double r = w->m, c = w->n;
    // The guard keeps empty models out of log2: log2(0) is minus infinity, and 0 times that is
    // NaN. With r = 1024 the row share is 8 * 1024 * 10 + 22 * 1024 = 104448.
    const double lr = r > 1.0 ? std::log2(r) : 0.0, lc = c > 1.0 ? std::log2(c) : 0.0;
    return 8.0 * r * lr + 22.0 * r + 12.0 * c * lc + 22.0 * c + 18.0 * double(w->nz);
}

// The tail is cleared along with the nodes, as it would otherwise point at a freed one.
void free_generator_list(Env *env, SymmGeneratorList *list) {
    symmetry_list_free(env, &list->head);
    list->tail = nullptr;
}

}  // namespace

int mip_limit_reached(MipSearch *search, MipNode *node, WorkCounter *work) {
    (void)node;
    MipSearch *root = mip_root_search(search);
    return check_limits(root->header.env, work) != 0;
}

// Sets the limit of w->timer anew from the cells, colours and generators counted so far, then
// tells whether the work done already reaches it. Counts that are still 0 go in as 1.
int symm_stage_limit(SymmWork *w, int32_t all_binary) {
    const SymmProgress &p = w->progress;
    symm_detection_set_limit(w->env, w->search, w->request->reduced_budget, all_binary,
                             p.col_cells > 0 ? p.col_cells : 1, p.row_cells > 0 ? p.row_cells : 1,
                             p.coef_colours > 0 ? p.coef_colours : 1, p.generator_count,
                             p.estimate, &w->timer);
    return timer_limit_reached(&w->timer, w->work) != 0;
}

int mip_symmetry_compute(Model *model, MipSearch *search, const SymmetryDetectRequest *request,
                         int32_t base_rows, const SymmetryDetectOutputs *out, WorkCounter *work) {
    write_defaults(out);
    SymmWork w;
    w.env = search->header.env;
    w.search = search;
    w.request = request;
    w.model = model;
    w.data = model->data;
    w.n = w.data->num_vars;
    w.m = w.data->num_constrs;
    w.nz = w.data->num_nzs;
    w.base_rows = base_rows;
    w.work = work;
    w.start_work = work != nullptr ? work->work : 0.0;
    timer_init_start(&w.timer, work, 0);
    choose_bounds(&w);
    // Holds only for a run that neither installs a record nor hands one out, while the search
    // already has one.
    w.from_record = search->symmetry.symmetry != nullptr && request->install == 0 &&
                    out->record_out == nullptr;
    // Such a small model counts as completed with no generators (status 0), not as skipped.
    if (w.nz < 10) {
        if (out->status != nullptr) *out->status = 0;
        return 0;
    }
    // The product is taken in 64 bits, as 3000000 rows times 1000 exceeds 32. With 5 rows, 5000
    // columns are still examined and 5001 are skipped.
    if (search->settings.strategy.symmetry == -1 && int64_t(w.m) * 1000 < w.n) {
        if (out->status != nullptr) *out->status = 2;
        return 0;
    }
    w.progress.estimate = colouring_estimate(&w);
    // A stage reports errors through rc and an early end through w.outcome, so both must be clear
    // before the next stage starts.
    int rc = symm_colour_model(&w);
    if (rc == 0 && w.outcome == SYMM_GO_ON) rc = symm_search_generators(&w);
    MipSymmetry *record = nullptr;
    if (rc == 0 && w.outcome == SYMM_GO_ON) {
        // Without a taker for the record only the counts and labels are reported, and no record is
        // assembled.
        const bool keep = request->install != 0 || out->record_out != nullptr;
        if (w.progress.generator_count > 0 && keep) rc = symm_assemble_record(&w, &record);
        if (rc == 0 && record != nullptr && request->propagate != 0)
            rc = symm_propagate_new_record(&w, record);
        if (rc == 0) symm_report_orbits(&w, out);
        if (rc == 0 && record != nullptr) {
            if (request->install != 0) {
                // Installing is a swap: the old record and the old generator list land in the
                // local variables, and the cleanup at the end frees them.
                MipSymmetry *old = search->symmetry.symmetry;
                search->symmetry.symmetry = record;
                record = old;
                SymmGenerator *old_list = search->symmetry.symmetry_list;
                search->symmetry.symmetry_list = w.stored.head;
                w.stored.head = old_list;
                // The old tail belongs to the list the search now owns, so it must not stay behind
                // in w.stored.
                w.stored.tail = nullptr;
                // The implication store repeats global changes on the
                // orbits of the record it points at.
                mip_symmetry_share_orbits(search);
            } else {
                *out->record_out = record;
                // The caller owns the record from here on; the null keeps the cleanup below from
                // freeing it.
                record = nullptr;
            }
        }
    }
    if (rc == 0) {
        // After an error the status stays at the 1 written at the start.
        if (out->status != nullptr)
            *out->status = w.outcome == SYMM_END_LIMIT || (w.outcome == SYMM_GO_ON && w.limit_hit)
                               ? 1
                               : 0;
        // The orbit propagation may have emptied the search domain; the node it ran for is then
        // marked.
        const ImplicationTable *table = search->parts.implications;
        if (request->node != nullptr && table != nullptr && table->domain != nullptr &&
            domain_is_infeasible(table->domain) != 0)
            mip_node_set_state(request->node, NODE_INFEASIBLE);
    }
    // Reached after errors too, so whatever was neither installed nor handed out is released here.
    mip_symmetry_data_free(w.env, &record);
    free_generator_list(w.env, &w.generators);
    free_generator_list(w.env, &w.stored);
    symm_search_state_free(&w);
    return rc;
}

int mip_detect_symmetry(MipSearch *search, const SymmetryDetectRequest *request,
                        const SymmetryDetectOutputs *out, WorkCounter *work) {
    write_defaults(out);
    Model *model = search->header.model;
    const ModelData *d = model->data;
    if (d->num_vars < 5 || d->num_nzs > SYMM_NONZERO_LIMIT || has_unencoded_parts(model)) return 0;
    if (needs_aux_model(model)) {
        if (d->scaling.col_scale != nullptr) return 0;
        Model *symm = nullptr;
        int32_t base_rows = 0;
        // A null model with return code 0 means that none was built; the status then stays 1.
        KSM_TRY(symm_build_aux_model(model, &symm, &base_rows, work));
        if (symm == nullptr) return 0;
        // The result is held in rc so that the auxiliary model is destroyed after a failure as
        // well.
        const int rc = mip_symmetry_compute(symm, search, request, base_rows, out, work);
        model_destroy(&symm);
        return rc;
    }
    // Tested only after the auxiliary branch, because a quadratic model may have no linear rows
    // and still be examined. Here every row is a base row.
    if (d->num_constrs == 0) return 0;
    return mip_symmetry_compute(model, search, request, d->num_constrs, out, work);
}
