// Cuts from the rows touched by the two probes of a binary column.  The
// core reaches the cut derivation through the search's separator table
// (the row of type SEPARATOR_PROBE_ROW), never by including the
// separators.
#include "mip/propagation/probe_row_cuts.h"

#include <algorithm>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/node_domain.h"
#include "mip/search/mip_search.h"
#include "mip/search/plugin_tables.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Mark bits of a touched row.
constexpr uint8_t TOUCHED_BY_BINARY = 1;
constexpr uint8_t TOUCHED_BY_OTHER = 2;
// Set by the second and later touches of a row, whichever column, bound or probe makes them.
constexpr uint8_t TOUCHED_AGAIN = 4;

const char *column_types(const MipSearch *search) { return mip_working_types(search); }

// Lists the model rows of every column the domain moved (lower bounds,
// then upper bounds) and marks how they were touched.
void touch_rows(ProbeRowCutScratch *s, const ModelData *d, const char *types,
                const NodeDomain *domain, int32_t *count, WorkCounter *work) {
    // Adds to the list and marks already built, so the two probes can be run through it one after
    // the other. A row reached first by a binary and then by a continuous column goes from 0 to 1
    // and then to 1 | 4 | 2 = 7.
    const LinearMatrix &mat = d->matrix;
    const int32_t n = d->num_vars;
    for (int pass = 0; pass < 2; pass++) {
        const int32_t nl = domain->trail.change_count[pass];
        const int32_t *list =
            (pass == 0 ? domain->trail.changed_lower : domain->trail.changed_upper).data();
        for (int32_t k = 0; k < nl; k++) {
            const int32_t j = list[k];
            // The trail may also name entries past the columns, which have no column list to walk.
            if (j < 0 || j >= n || mat.col_len[j] <= 0) continue;
            const uint8_t by = types[j] == 'B' ? TOUCHED_BY_BINARY : TOUCHED_BY_OTHER;
            const int64_t beg = mat.col_beg[j];
            for (int64_t q = beg; q < beg + mat.col_len[j]; q++) {
                const int32_t r = mat.row_ind[q];
                if (r < 0 || r >= s->rows) continue;
                // A zero mark means the row is not yet listed. Each row is therefore listed once,
                // and room for one entry per row is enough.
                if (s->marks[r] == 0)
                    s->touched[(*count)++] = r;
                else
                    s->marks[r] |= TOUCHED_AGAIN;
                s->marks[r] |= by;
            }
            work_counter_charge(work, 3.0 * mat.col_len[j] + 4.0);
        }
    }
}

}  // namespace

int probe_row_cut_scratch_make(MipSearch *search, ProbeRowCutScratch *scratch) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const char *types = column_types(search);
    scratch->all_binary = 1;
    for (int32_t j = 0; j < d->num_vars; j++)
        if (types == nullptr || types[j] != 'B') {
            scratch->all_binary = 0;
            break;
        }
    // Without the row-wise matrix the row count stays 0, which turns the separation into a no-op.
    scratch->rows = d->matrix.row_beg != nullptr ? d->num_constrs : 0;
    int64_t longest = 0;
    for (int32_t r = 0; r < scratch->rows; r++)
        longest = std::max<int64_t>(longest, d->matrix.row_end[r] - d->matrix.row_beg[r]);
    // The marks must start at zero, because touch_rows takes a nonzero mark for a listed row.
    KSM_TRY(scratch->marks.reserve_zeroed(env, std::max(scratch->rows, 1)));
    KSM_TRY(scratch->touched.reserve(env, std::max(scratch->rows, 1)));
    KSM_TRY(scratch->cut_cols.reserve(env, longest + 1));
    KSM_TRY(scratch->cut_coefs.reserve(env, longest + 1));
    scratch->ready = 1;
    return 0;
}

// Marks are zero on entry and are zero again on every return, so one scratch serves many binaries
// in turn.
int probe_separate_row_cuts(MipNode *node, int32_t c, const double *x, NodeDomain *const sides[2],
                            int32_t global, ProbeRowCutScratch *scratch, int32_t *added,
                            WorkCounter *work) {
    if (scratch->ready == 0 || scratch->all_binary != 0 || scratch->rows == 0) return 0;
    MipSearch *search = node->record->search;
    SeparatorPlugin *row_plugin = mip_separator_of_type(&search->plugins, SEPARATOR_PROBE_ROW);
    if (row_plugin == nullptr) return 0;
    const ModelData *d = search->header.model->data;
    const char *types = column_types(search);
    if (types == nullptr) return 0;
    int32_t count = 0;
    // One shared count lets the second probe extend the list of the first, so a row moved once by
    // each probe also gets TOUCHED_AGAIN.
    for (int s = 0; s < 2; s++) touch_rows(scratch, d, types, sides[s], &count, work);

    const LinearMatrix &mat = d->matrix;
    SeparatorCall call{};
    call.site.search = search;
    call.site.domain = sides[0];
    call.site.x = x;
    call.site.depth = node->record->depth;
    call.round = 100;
    int32_t cut_len = 0;
    double cut_rhs = 0.0;
    ProbeRowCutCall row{};
    row.binary = c;
    row.x = x;
    for (int s = 0; s < 2; s++) {
        row.lower[s] = sides[s]->bounds.lower.data();
        row.upper[s] = sides[s]->bounds.upper.data();
    }
    // The separator reports its cut through these pointers; cut_len and cut_rhs are read back
    // after each call.
    row.out_len = &cut_len;
    row.out_cols = scratch->cut_cols.data();
    row.out_coefs = scratch->cut_coefs.data();
    row.out_rhs = &cut_rhs;
    call.probe_row = &row;
    int rc = 0;
    int32_t k = 0;
    for (; k < count && rc == 0; k++) {
        const int32_t r = scratch->touched[k];
        const uint8_t mark = scratch->marks[r];
        // Cleared before any test can skip the row, so that the next binary starts from a clean
        // mark.
        scratch->marks[r] = 0;
        work_counter_charge(work, 4.0);
        // Needs a touch by a non-binary column and at least two touches in total; marks 2 and 5
        // are skipped, 6 and 7 go on.
        if ((mark & TOUCHED_BY_OTHER) == 0 || (mark & TOUCHED_AGAIN) == 0) continue;
        const int64_t beg = mat.row_beg[r];
        row.len = static_cast<int32_t>(mat.row_end[r] - beg);
        row.cols = mat.row_col + beg;
        row.coefs = mat.row_coef + beg;
        row.rhs = d->lin.rhs[r];
        // The stored coefficients read as a '<' row: a '>' row held as
        // given is negated.  An equation is tried the other way as well.
        const double first = model_row_le_sign(d, r);
        const int tries = d->lin.sense[r] == '=' ? 2 : 1;
        // Reset for each row, since a length left by the previous row would stop the loop below
        // and offer that cut again.
        cut_len = 0;
        // The second direction of an equation is tried only if the first gave no cut and no error.
        for (int t = 0; t < tries && cut_len == 0 && rc == 0; t++) {
            row.multiplier = t == 0 ? first : -first;
            PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
            rc = row_plugin->exec(row_plugin, &call, &outcome, work);
        }
        if (rc != 0 || cut_len <= 0) continue;
        // Derived from one model row: rank 1.
        const CutOffer offer{.len = cut_len, .ind = row.out_cols, .val = row.out_coefs,
                             .sense = '<', .rhs = cut_rhs, .type = CUT_LEARNED, .rank = 1};
        // A null node asks for a cut of the whole tree.
        rc = add_ranked_cut_to_pool(node, global != 0 ? nullptr : node, &offer, nullptr, work);
        if (rc == 0 && added != nullptr) (*added)++;
    }
    // Rows left listed after an error keep no mark behind.
    for (; k < count; k++) scratch->marks[scratch->touched[k]] = 0;
    return rc;
}
