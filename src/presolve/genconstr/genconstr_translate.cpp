// The translation pass of general constraints (genconstr_translate.h): the
// column locks, the settings of the pass, the breakpoint budget of the
// approximated function constraints, the scratch arrays, the dispatch by
// type code and the final check.
#include "presolve/genconstr/genconstr_translate.h"

#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/nl_model_data.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/pending.h"
#include "presolve/genconstr/genconstr_pwl.h"
#include "presolve/genconstr/genconstr_translators.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/mip/sos_reformulate.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// Capacities of the pending buffers at the start of the pass.
constexpr int32_t PENDING_ITEMS = 128;
constexpr int32_t PENDING_ENTRIES = 1024;

GenconSettings read_settings(Env *env, const PresolveModel *pm) {
    const ParamValues &pv = env->pv;
    GenconSettings s{};
    s.presolve_on = pv.Presolve != 0 ? 1 : 0;
    s.precrush = pv.PreCrush;
    s.func_pieces = pv.FuncPieces == 0 ? -2 : pv.FuncPieces;
    s.discrete_allowed = pm->settings.global_target != 0 ? 1 : 0;
    s.feas_tol = pv.FeasibilityTol;
    s.int_tol = pv.IntFeasTol;
    s.inf_bound = presolve_inf_bound(env);
    s.func_max_val = pv.FuncMaxVal;
    s.func_piece_length = pv.FuncPieceLength;
    s.func_piece_error = pv.FuncPieceError;
    s.func_piece_ratio = pv.FuncPieceRatio;
    sos_bigm_limits(env, &s.sos1_bigm, nullptr);
    return s;
}

// Accepts only columns whose range lies on one side of zero, because column_lock needs the sign of
// a neighbour to know which way a product pushes. An 'I' column must have exactly the bounds [0,
// 1] or [-1, 0]. Without a type array no column qualifies.
bool col_binary_or_unit(const PresolveModel *pm, int32_t j) {
    if (pm->col_type == nullptr) return false;
    if (pm->col_type[j] == 'B') return true;
    return pm->col_type[j] == 'I' &&
           ((pm->col_lb[j] == 0.0 && pm->col_ub[j] == 1.0) ||
            (pm->col_lb[j] == -1.0 && pm->col_ub[j] == 0.0));
}

// The lock byte of column j (both reductions allowed).
uint8_t column_lock(const PresolveModel *pm, int32_t j) {
    // The byte only gains bits: objective, quadratic terms, SOS membership and rows each add the
    // directions they object to. That is why the loops below may stop once both bits are set.
    uint8_t lock = 0;
    const double c = pm->col_obj[j];
    // Costs are read in the minimizing sense, so a positive cost makes an increase the harmful
    // direction.
    if (c > 0.0) lock |= LOCK_UP;
    if (c < 0.0) lock |= LOCK_DOWN;
    const uint32_t flags = pm->col_flags[j];
    if ((flags & COLFLAG_QOBJ) != 0) {
        const double d = pm->qobj.diag != nullptr ? pm->qobj.diag[j] : 0.0;
        // With d > 0 the square grows away from zero, so only a side of zero the column can reach
        // is locked: bounds [0, 5] give LOCK_UP alone, [-3, 5] give both. A negative d swaps the
        // two bits, so [0, 5] then gives LOCK_DOWN.
        if (d > 0.0) {
            if (pm->col_ub[j] > 0.0) lock |= LOCK_UP;
            if (pm->col_lb[j] < 0.0) lock |= LOCK_DOWN;
        } else if (d < 0.0) {
            if (pm->col_ub[j] > 0.0) lock |= LOCK_DOWN;
            if (pm->col_lb[j] < 0.0) lock |= LOCK_UP;
        }
        if (pm->qobj.start != nullptr && pm->qobj.count != nullptr && pm->qobj.index != nullptr) {
            const int32_t b = pm->qobj.start[j], e = b + pm->qobj.count[j];
            for (int32_t p = b; p < e && lock != LOCK_BOTH; p++) {
                const int32_t i = pm->qobj.index[p];
                const double v = pm->qobj.value[p];
                // A neighbour that is neither binary nor of unit range may take either sign, or
                // its sign is not worked out here, so the product counts against both directions.
                if (!col_binary_or_unit(pm, i)) {
                    lock = LOCK_BOTH;
                } else if (v != 0.0) {
                    // The product's slope in column j has the sign of v times the neighbour's
                    // value. With v = 2 and a neighbour in [0, 1] the slope is at least 0, which
                    // gives LOCK_UP; with the neighbour in [-1, 0] its upper bound is 0, the
                    // comparison is false, and LOCK_DOWN results.
                    const bool up = (v > 0.0) == (pm->col_ub[i] > 0.0);
                    lock |= up ? LOCK_UP : LOCK_DOWN;
                }
            }
        }
    }
    // In an SOS, leaving zero is what can break the constraint, so a direction is locked only when
    // the bounds let the column go that way from zero.
    if ((flags & (COLFLAG_SOS1 | COLFLAG_SOS2)) != 0) {
        if (pm->col_lb[j] < 0.0) lock |= LOCK_DOWN;
        if (pm->col_ub[j] > 0.0) lock |= LOCK_UP;
    }
    constexpr uint32_t BOTH_WAYS = COLFLAG_SEMICONT | COLFLAG_QC_QUAD | COLFLAG_QC_LIN |
                                   COLFLAG_PWL | COLFLAG_GENCON_MULTI | COLFLAG_NL |
                                   COLFLAG_SCENARIO;
    // These memberships are not analysed for direction, so both bits are returned whatever was
    // gathered above, and the row scan is skipped.
    if ((flags & BOTH_WAYS) != 0) return LOCK_BOTH;
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr && lock != LOCK_BOTH;
         e = e->next_in_col) {
        // Deleted entries stay linked with a negative column, and removed rows have a negative
        // length; neither restricts the column any longer.
        if (e->column < 0 || e->value == 0.0 || pm->row_len[e->row] < 0) continue;
        // An equality can be violated from either side. Any other row is read as an at-most row,
        // where a coefficient of 3 locks upward and one of -3 downward.
        if (pm->row_sense[e->row] == '=')
            lock = LOCK_BOTH;
        else
            lock |= e->value > 0.0 ? LOCK_UP : LOCK_DOWN;
    }
    return lock;
}

int compute_locks(GenconTranslate *t) {
    PresolveModel *pm = t->pm;
    const int32_t n = t->base_cols;
    KSM_TRY(env_array_resize(t->env, t->locks, std::max<int32_t>(n, 1)));
    // Leaving out a direction of a constraint is a dual argument. With presolve or dual reductions
    // off, each column gets LOCK_BOTH, so no translator finds a free direction to exploit.
    const bool reasoned = t->settings.presolve_on != 0 && pm->settings.dual_reductions != 0;
    for (int32_t j = 0; j < n; j++) t->locks[j] = reasoned ? column_lock(pm, j) : uint8_t(LOCK_BOTH);
    work_counter_charge(pm->work, double(n) + double(pm->num_nonzeros));
    return 0;
}

int create_buffers(GenconTranslate *t) {
    Env *env = t->env;
    GenconPending &p = t->pending;
    p.cols = pending_cols_new(env, PENDING_ITEMS, PENDING_ENTRIES);
    p.rows = pending_rows_new(env, PENDING_ITEMS, PENDING_ENTRIES);
    p.sos = pending_sos_new(env, PENDING_ITEMS, PENDING_ENTRIES);
    p.qconstrs = pending_qconstrs_new(env, PENDING_ITEMS, PENDING_ENTRIES, PENDING_ENTRIES);
    // The four results are tested together. When one is null, the buffers that were created stay
    // in t->pending, and free_pass releases them after run_pass has returned.
    if (p.cols == nullptr || p.rows == nullptr || p.sos == nullptr || p.qconstrs == nullptr)
        return ERR_OUT_OF_MEMORY;
    return nlfunc_list_create(env, &p.nlfuncs, PENDING_ITEMS);
}

// Called once by presolve_translate_genconstrs after run_pass, on success and failure alike, so no
// step inside the pass frees anything itself.
void free_pass(GenconTranslate *t) {
    Env *env = t->env;
    pending_cols_free(env, &t->pending.cols);
    pending_rows_free(env, &t->pending.rows);
    pending_sos_free(env, &t->pending.sos);
    pending_qconstrs_free(env, &t->pending.qconstrs);
    nlfunc_list_free(env, &t->pending.nlfuncs);
    env_free(env, t->locks);
    env_free(env, t->scratch.ind);
    env_free(env, t->scratch.val);
    env_free(env, t->scratch.op_ind);
    env_free(env, t->scratch.op_val);
    env_free(env, t->scratch.nl_count);
    env_free(env, t->scratch.sign_marks);
    t->locks = nullptr;
    t->scratch = GenconScratch{};
}

GenConstr *const *constraints(const GenconTranslate *t) {
    return t->model->data->nl.gen_constrs;
}

// Step 5: the scratch arrays and the per-column counts of NL constraints.
int size_scratch(GenconTranslate *t) {
    Env *env = t->env;
    const int32_t count = t->pm->gencon.count;
    int64_t points = 0;
    int32_t operands = 2;
    for (int32_t g = 0; g < count; g++) {
        const GenConstr *gc = constraints(t)[g];
        if (gc->type == GENCONSTR_PWL) points = std::max<int64_t>(points, gc->npts);
        // The test relies on the order of the type codes: those up to GENCONSTR_NORM are the
        // operand-list types, and ABS is left out because the initial 2 covers it.
        if (gc->type <= GENCONSTR_NORM && gc->type != GENCONSTR_ABS)
            operands = std::max(operands, gc->nvars);
    }
    GenconScratch &s = t->scratch;
    s.ind_len = std::max<int64_t>({3, int64_t(t->base_cols) + 1, points + 1});
    s.val_len = s.ind_len;
    // With 10 columns, a largest PWL of 4 points and max_points 50, both lengths start at max(3,
    // 11, 5) = 11 and end as 51 ints and 151 doubles.
    if (t->max_points > 0) {
        s.ind_len = std::max(s.ind_len, t->max_points + 1);
        s.val_len = std::max(s.val_len, 3 * t->max_points + 1);
    }
    KSM_TRY(env_array_resize(env, s.ind, s.ind_len));
    KSM_TRY(env_array_resize(env, s.val, s.val_len));
    s.op_len = operands;
    KSM_TRY(env_array_resize(env, s.op_ind, operands));
    KSM_TRY(env_array_resize(env, s.op_val, operands));
    // At least one entry is requested, so a model without columns still gets arrays.
    const int32_t n = std::max<int32_t>(t->base_cols, 1);
    KSM_TRY(env_array_resize_zeroed(env, s.nl_count, 0, n));
    KSM_TRY(env_array_resize_zeroed(env, s.sign_marks, 0, n));
    double work = 0.0;
    for (int32_t g = 0; g < count; g++) {
        const GenConstr *gc = constraints(t)[g];
        if (gc->type != GENCONSTR_NL) continue;
        // Indices outside the starting columns are skipped, which keeps the write inside nl_count.
        // Each call adds one, so a column that is the result and also fills two VARIABLE nodes
        // receives 3.
        const auto count_col = [&](int32_t j) {
            if (j >= 0 && j < t->base_cols) s.nl_count[j]++;
        };
        count_col(gc->resvar);
        for (int32_t k = 0; k < gc->nnodes; k++)
            if (gc->opcode[k] == NL_OP_VARIABLE) count_col(int32_t(gc->data[k]));
        work += gc->nnodes + 1;
    }
    work_counter_charge(t->pm->work, work);
    return 0;
}

// Step 9: local optimization takes no discrete structures; otherwise the
// marks of general constraints go.
int final_check(GenconTranslate *t) {
    PresolveModel *pm = t->pm;
    if (t->settings.discrete_allowed == 0) {
        // Runs after presolve_absorb_pending, so the SOS count and num_cols include what the
        // translators added. The scan skips removed columns (negative length) and stops at the
        // first discrete one, since only zero or nonzero matters.
        int64_t discrete = pm->sos.count;
        for (int32_t j = 0; j < pm->num_cols && discrete == 0; j++)
            if (pm->col_len[j] >= 0 && gencon_is_integer(t, j)) discrete++;
        if (discrete != 0) {
            log_printf(t->env,
                       "\nWarning: A general constraint introduced discrete structures into the "
                       "model\n");
            set_model_error(t->model, ERR_NOT_FOR_MIP, 1,
                            "Local optimization cannot be used with discrete variables or SOS "
                            "constraints");
            return ERR_NOT_FOR_MIP;
        }
    }
    // Reached only on success: after ERR_NOT_FOR_MIP the marks and gencon.count stay as they were.
    for (int32_t j = 0; j < pm->num_cols; j++)
        pm->col_flags[j] &= ~(COLFLAG_GENCON | COLFLAG_GENCON_MULTI);
    pm->gencon.count = 0;
    return 0;
}

int run_pass(GenconTranslate *t) {
    PresolveModel *pm = t->pm;
    // The locks come first, from the bounds as they stand before the prepass and the translators
    // tighten them; they are not recomputed afterwards.
    KSM_TRY(compute_locks(t));
    KSM_TRY(create_buffers(t));
    pm->gencon.phase = 1;
    KSM_TRY(gencon_function_prepass(t));
    // The prepass reports infeasibility through the flag while returning 0, so KSM_TRY alone would
    // miss it. The same holds for the translators, hence the flag in the loop condition and the
    // test after the loop.
    if (t->infeasible != 0) return KSM_INFEASIBLE;
    KSM_TRY(size_scratch(t));
    const int32_t count = pm->gencon.count;
    for (int32_t g = 0; g < count && t->infeasible == 0; g++) {
        const GenConstr *gc = constraints(t)[g];
        if (genconstr_stays_nonlinear(t->env, gc))
            KSM_TRY(presolve_keep_nonlinear(t, gc));
        else
            KSM_TRY(presolve_translate_genconstr(t, gc, g));
    }
    if (t->infeasible != 0) return KSM_INFEASIBLE;
    if (t->zero_norm_warning != 0) {
        log_printf(t->env, "Warning: Greater-than sense for 0-norm general constraint may produce\n");
        log_printf(t->env, "         unexpected results\n");
    }
    // Everything buffered enters the PresolveModel here in one step. An earlier error or
    // infeasibility returns before this point, so the matrix has then gained no rows or columns
    // from the buffers, although bound changes already applied remain.
    KSM_TRY(presolve_absorb_pending(t));
    return final_check(t);
}

}  // namespace

int presolve_translate_genconstrs(Env *env, Model *model, PresolveModel *pm) {
    if (pm->gencon.count <= 0 || model->data->nl.gen_constrs == nullptr) return 0;
    // Zero initialization matters: free_pass also runs when the pass stops early, and pointers not
    // yet set must be null by then.
    GenconTranslate t{};
    t.env = env;
    t.model = model;
    t.pm = pm;
    t.settings = read_settings(env, pm);
    // Both counts are frozen before anything is appended, because indices of new columns and rows
    // are handed out relative to them: with base_cols 10, the third buffered column is 12.
    t.base_cols = pm->num_cols;
    t.base_rows = pm->num_rows;
    const int rc = run_pass(&t);
    // Reset here rather than in run_pass, whose early returns would leave the phase at 1.
    pm->gencon.phase = 0;
    free_pass(&t);
    return rc;
}

int presolve_translate_genconstr(GenconTranslate *t, const GenConstr *gc, int32_t index) {
    (void)index;
    int rc = 0;
    switch (gc->type) {
    case GENCONSTR_MAX:
    case GENCONSTR_MIN:
    case GENCONSTR_ABS:
    case GENCONSTR_AND:
    case GENCONSTR_OR:
        rc = gencon_translate_maxmin_family(t, gc);
        break;
    case GENCONSTR_NORM:
        rc = gencon_translate_norm(t, gc);
        break;
    case GENCONSTR_NL:
        // NL constraints are always kept nonlinear; nothing is translated.
        break;
    case GENCONSTR_INDICATOR:
        rc = presolve_translate_indicator(t, gc);
        break;
    case GENCONSTR_PWL:
        rc = presolve_translate_pwl_constr(t, gc);
        break;
    case GENCONSTR_POLY:
    case GENCONSTR_EXP:
    case GENCONSTR_EXPA:
    case GENCONSTR_LOG:
    case GENCONSTR_LOGA:
    case GENCONSTR_POW:
    case GENCONSTR_SIN:
    case GENCONSTR_COS:
    case GENCONSTR_TAN:
    case GENCONSTR_LOGISTIC:
        rc = presolve_translate_function(t, gc);
        break;
    default:
        rc = ERR_INVALID_ARGUMENT;
        break;
    }
    // Reached from each case, so the counter also rises when a translator failed or the type code
    // was unknown.
    t->pm->counts.genconstrs_removed++;
    return rc;
}

// The code returned is nonzero, so a translator that passes it on ends the constraint loop in
// run_pass before the buffers are absorbed.
int gencon_refuse_untranslated(GenconTranslate *t, const GenConstr *gc) {
    set_model_error(t->model, ERR_NOT_SUPPORTED, 0,
                    "The translation of general constraints of type %s is not available in this "
                    "build",
                    genconstr_function_name(gc->type));
    return ERR_NOT_SUPPORTED;
}
