// Building a model from a read MPS file: the linear part is loaded in one
// whole-model load; SOS, quadratic and bilinear constraints, lazy flags,
// objectives, general constraints and indicators go through the model
// interface and are applied by one update at the end.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/mps_format.h"
#include "kestrum_c.h"
#include "model/genconstr.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "model/quadratic.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

// Working state shared by the build steps. env and r are borrowed; model is held here from
// model_load until build hands it to the caller. claim_rows fills claim and linear, on which the
// later steps rely to sort file rows into linear constraints, claimed rows and objectives, so it
// has to run first.
struct MpsBuild {
    Env *env;
    MpsParseResult *r;
    Model *model;
    int32_t obj_rows;  // rows 0 .. obj_rows - 1 are objective rows
    int32_t num_sections;  // quadratic sections then BILINEAR sections
    EnvArray<int32_t> claim;    // per row: -1 stays linear, else the claiming section
    EnvArray<int32_t> linear;   // per row: its linear constraint index, or -1
    int32_t num_linear;

    EnvArray<double> obj;
    EnvArray<char> sense;
    EnvArray<double> rhs;
    EnvArray<char *> row_names;
    // Column-wise matrix of the linear constraints: column j occupies vlen[j] entries from
    // vbeg[j], with linear constraint numbers, not file rows, in vind.
    EnvArray<int64_t> vbeg;
    EnvArray<int32_t> vlen;
    EnvArray<int32_t> vind;
    EnvArray<double> vval;
    EnvArray<int32_t> q_row;
    EnvArray<int32_t> q_col;
    EnvArray<double> q_val;
    int32_t num_q;

    // Entries of the claimed rows, per section (column order).
    EnvArray<int64_t> sec_start;
    // Section k owns the entries from sec_start[k] up to, but not including, sec_start[k + 1].
    EnvArray<int32_t> sec_col;
    EnvArray<double> sec_val;

    EnvArray<int32_t> lazy;  // per linear constraint, empty without lazy groups
    // Set once something is pending in the model, which tells build that an update is needed.
    bool changed;
};

// Makes a fresh zero-filled array of n elements (at least one); a failure
// is recorded in *failed, so that a run of them is checked once.
template <typename T>
void make_array(MpsBuild *b, EnvArray<T> *array, int64_t n, bool *failed) {
    if (array->reserve_zeroed(b->env, n) != 0) *failed = true;
}

// The specific message goes to the log while the environment gets a general one; returning the
// code lets callers report and leave in one statement.
int format_error(MpsBuild *b, const char *log_line) {
    log_printf(b->env, "%s", log_line);
    set_env_error(b->env, ERR_FILE_READ, 1, "Error in MPS file");
    return ERR_FILE_READ;
}

// The sense of a nonlinear function constraint from its sense code.
char nlfunc_sense_of(int32_t code) {
    // Codes other than EQ and LE come out as '>'.
    return code == MPS_SENSE_CODE_EQ ? '=' : code == MPS_SENSE_CODE_LE ? '<' : '>';
}

// Step: which rows the quadratic and BILINEAR sections take from the linear
// constraints, and the numbering of the rows that stay linear.
int claim_rows(MpsBuild *b) {
    MpsParseResult *r = b->r;
    bool failed = false;
    make_array(b, &b->claim, r->num_rows, &failed);
    make_array(b, &b->linear, r->num_rows, &failed);
    if (failed) return ERR_OUT_OF_MEMORY;
    // Zero is a valid section number, so the zero-filled array has to be reset to -1.
    std::fill(b->claim.data(), b->claim.data() + r->num_rows, -1);
    for (int32_t k = 0; k < r->num_qsections; k++) {
        int32_t row = r->qsection_row[k];
        // Row 0 is the objective; objective_terms takes its terms.
        if (row == 0) continue;
        // A row can belong to one section only, because its linear entries are gathered under a
        // single claim.
        if (b->claim[row] >= 0)
            return format_error(b, "Error, Q terms of a constraint appear in more than one section.\n");
        b->claim[row] = k;
    }
    for (int32_t k = 0; k < r->num_bilinear; k++) {
        int32_t row = r->bilinear_row[k];
        if (b->claim[row] >= 0)
            return format_error(b, "Error, Q terms of a bilinear constraint appear in more than one section.\n");
        // BILINEAR sections are numbered after the quadratic ones: with two quadratic sections the
        // first BILINEAR one is section 2.
        b->claim[row] = r->num_qsections + k;
    }
    b->num_sections = r->num_qsections + r->num_bilinear;
    b->num_linear = 0;
    for (int32_t i = 0; i < r->num_rows; i++) {
        b->linear[i] = -1;
        // With one objective row, five rows in total and row 2 claimed, linear becomes {-1, 0, -1,
        // 1, 2} and num_linear 3.
        if (i >= b->obj_rows && b->claim[i] < 0) b->linear[i] = b->num_linear++;
    }
    return 0;
}

// The objective, the constraint matrix of the linear rows and the entry
// lists of the claimed rows, in one pass over the matrix.
int split_matrix(MpsBuild *b) {
    // The first sweep writes the linear part and counts the claimed entries; a second one, needed
    // when sections exist, puts the claimed entries in their places.
    MpsParseResult *r = b->r;
    int32_t n = r->num_cols;
    int64_t nz = r->col_start[n];
    bool failed = false;
    make_array(b, &b->obj, n, &failed);
    make_array(b, &b->vbeg, n + 1, &failed);
    make_array(b, &b->vlen, n, &failed);
    make_array(b, &b->vind, nz, &failed);
    make_array(b, &b->vval, nz, &failed);
    make_array(b, &b->sense, b->num_linear, &failed);
    make_array(b, &b->rhs, b->num_linear, &failed);
    make_array(b, &b->row_names, b->num_linear, &failed);
    make_array(b, &b->sec_start, b->num_sections + 1, &failed);
    if (failed) return ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; i < r->num_rows; i++) {
        int32_t k = b->linear[i];
        if (k < 0) continue;
        b->sense[k] = r->row_sense[i];
        b->rhs[k] = r->rhs[i];
        b->row_names[k] = r->row_name[i];
    }
    int64_t at = 0;
    for (int32_t j = 0; j < n; j++) {
        b->vbeg[j] = at;
        for (int64_t e = r->col_start[j]; e < r->col_start[j + 1]; e++) {
            int32_t row = r->row_index[e];
            if (row == 0) {
                if (r->num_objectives > 0) b->obj[j] = r->coef[e];
            } else if (b->claim[row] >= 0) {
                // Counting one slot ahead lets the running sum below turn counts into starts: two
                // sections with 2 and 3 entries give {0, 2, 3}, then {0, 2, 5}.
                b->sec_start[b->claim[row] + 1]++;
            } else if (b->linear[row] >= 0) {
                // Unclaimed rows of further objectives have linear -1 and match no branch;
                // add_objectives collects them from the matrix itself.
                b->vind[at] = b->linear[row];
                b->vval[at] = r->coef[e];
                at++;
            }
        }
        b->vlen[j] = int32_t(at - b->vbeg[j]);
    }
    b->vbeg[n] = at;
    if (b->num_sections == 0) return 0;
    for (int32_t k = 0; k < b->num_sections; k++) b->sec_start[k + 1] += b->sec_start[k];
    int64_t total = b->sec_start[b->num_sections];
    make_array(b, &b->sec_col, total, &failed);
    make_array(b, &b->sec_val, total, &failed);
    EnvArray<int64_t> fill;
    make_array(b, &fill, b->num_sections, &failed);
    if (failed) return ERR_OUT_OF_MEMORY;
    // Moving write positions, kept apart from sec_start, which add_constraint_sections still needs
    // as the section bounds.
    for (int32_t k = 0; k < b->num_sections; k++) fill[k] = b->sec_start[k];
    for (int32_t j = 0; j < n; j++)
        for (int64_t e = r->col_start[j]; e < r->col_start[j + 1]; e++) {
            int32_t row = r->row_index[e];
            if (row == 0 || b->claim[row] < 0) continue;
            // Columns are visited in ascending order, so the entries of a section end up in
            // ascending column order too.
            int64_t p = fill[b->claim[row]]++;
            b->sec_col[p] = j;
            b->sec_val[p] = r->coef[e];
        }
    return 0;
}

// The quadratic objective: the terms of the objective sections (all terms
// when no section belongs to a constraint row), small ones dropped.
int objective_terms(MpsBuild *b) {
    MpsParseResult *r = b->r;
    bool failed = false;
    // Room for every term is an upper bound; dropped terms and those of constraint sections leave
    // the tail unused, and num_q tells how much counts.
    make_array(b, &b->q_row, r->num_qterms, &failed);
    make_array(b, &b->q_col, r->num_qterms, &failed);
    make_array(b, &b->q_val, r->num_qterms, &failed);
    if (failed) return ERR_OUT_OF_MEMORY;
    double zero = b->env->pv.KEST_PAR_ZERO;
    bool small = false;
    auto take = [&](int64_t from, int64_t to) {
        for (int64_t t = from; t < to; t++) {
            if (std::fabs(r->qterm_value[t]) < zero) {
                // Remembered so that one warning covers all the dropped terms. A value exactly at
                // the threshold is kept.
                small = true;
                continue;
            }
            b->q_row[b->num_q] = r->qterm_col1[t];
            b->q_col[b->num_q] = r->qterm_col2[t];
            b->q_val[b->num_q] = r->qterm_value[t];
            b->num_q++;
        }
    };
    if (r->num_qsections == 0) {
        take(0, r->num_qterms);
    } else {
        for (int32_t k = 0; k < r->num_qsections; k++)
            if (r->qsection_row[k] == 0) take(r->qsection_start[k], r->qsection_start[k + 1]);
    }
    if (small)
        log_printf(b->env, "Warning: mps file contains small (< %g) quadratic objective coefficients, ignored\n",
                   zero);
    return 0;
}

// Turns claimed rows into quadratic and bilinear constraints: the linear part comes from the lists
// made by split_matrix, the sense, right-hand side and name from the row in the file. Section
// numbers here must agree with those given in claim_rows.
int add_constraint_sections(MpsBuild *b) {
    MpsParseResult *r = b->r;
    for (int32_t k = 0; k < r->num_qsections; k++) {
        int32_t row = r->qsection_row[k];
        if (row == 0) continue;
        int64_t s = b->sec_start[k], e = b->sec_start[k + 1];
        int32_t q0 = r->qsection_start[k], q1 = r->qsection_start[k + 1];
        KSM_TRY(KSMaddqconstr(b->model, int(e - s), b->sec_col.data() + s, b->sec_val.data() + s,
                              q1 - q0, r->qterm_col1.data() + q0, r->qterm_col2.data() + q0,
                              r->qterm_value.data() + q0, r->row_sense[row], r->rhs[row],
                              r->row_name[row]));
        b->changed = true;
    }
    for (int32_t k = 0; k < r->num_bilinear; k++) {
        int32_t row = r->bilinear_row[k];
        int32_t sec = r->num_qsections + k;
        int64_t s = b->sec_start[sec], e = b->sec_start[sec + 1];
        // Carries a single product per section, unlike the term list of a quadratic one.
        KSM_TRY(pending_bilinear_add(b->env, b->model, int(e - s), b->sec_col.data() + s,
                                     b->sec_val.data() + s, r->bilinear_col1[k],
                                     r->bilinear_col2[k], r->bilinear_value[k], r->row_sense[row],
                                     r->rhs[row], r->row_name[row], 0));
        b->changed = true;
    }
    return 0;
}

// Lazy values of the linear constraints from the LAZYCONS and USERCUTS
// groups; null when no group holds a linear constraint.
int lazy_values(MpsBuild *b) {
    MpsParseResult *r = b->r;
    // Starts are counted in rows after the objective rows, and a group runs until the next one
    // begins.
    int32_t start[4] = {r->lazy1_start, r->lazy2_start, r->lazy3_start, r->usercut_start};
    int32_t value[4] = {1, 2, 3, -1};
    bool any_group = false;
    for (int k = 0; k < 4; k++) any_group |= start[k] != MPS_ABSENT_START;
    if (!any_group || b->num_linear == 0) return 0;
    // Ascending starts make the last group at or before a row the right one. With the value 1
    // group starting at 5 and the user cuts at 2, positions 1, 3 and 6 get 0, -1 and 1.
    for (int a = 0; a < 4; a++)
        for (int c = a + 1; c < 4; c++)
            if (start[c] < start[a]) {
                std::swap(start[a], start[c]);
                std::swap(value[a], value[c]);
            }
    bool failed = false;
    make_array(b, &b->lazy, b->num_linear, &failed);
    if (failed) return ERR_OUT_OF_MEMORY;
    bool any = false;
    for (int32_t i = b->obj_rows; i < r->num_rows; i++) {
        int32_t k = b->linear[i];
        if (k < 0) continue;
        // This position counts claimed rows as well, unlike k, because the group starts refer to
        // rows of the file.
        int32_t c = i - b->obj_rows;
        int32_t v = 0;
        for (int g = 0; g < 4; g++)
            if (start[g] != MPS_ABSENT_START && start[g] <= c) v = value[g];
        b->lazy[k] = v;
        any |= v != 0;
    }
    // An empty array is how build and add_indicators see that nothing is lazy.
    if (!any) b->lazy.reset();
    return 0;
}

// Gathers the objective rows from the column-wise matrix into one list per objective by counting,
// summing and filling, as split_matrix does for the sections.
int add_objectives(MpsBuild *b) {
    MpsParseResult *r = b->r;
    // A file not marked as multi-objective got its objective through model_load already.
    if (!r->multiobj || r->num_objectives < 1) return 0;
    int32_t count = r->num_objectives;
    int32_t n = r->num_cols;
    bool failed = false;
    EnvArray<int64_t> start;
    make_array(b, &start, count + 1, &failed);
    if (failed) return ERR_OUT_OF_MEMORY;
    int64_t nz = r->col_start[n];
    for (int64_t e = r->num_objectives > 0 ? r->col_start[0] : 0; e < nz; e++)
        if (r->row_index[e] < count) start[r->row_index[e] + 1]++;
    for (int32_t k = 0; k < count; k++) start[k + 1] += start[k];
    EnvArray<int32_t> ind;
    make_array(b, &ind, start[count], &failed);
    EnvArray<double> val;
    make_array(b, &val, start[count], &failed);
    EnvArray<int64_t> fill;
    make_array(b, &fill, count, &failed);
    if (failed) return ERR_OUT_OF_MEMORY;
    for (int32_t k = 0; k < count; k++) fill[k] = start[k];
    for (int32_t j = 0; j < n; j++)
        for (int64_t e = r->col_start[j]; e < r->col_start[j + 1]; e++) {
            int32_t row = r->row_index[e];
            if (row >= count) continue;
            ind[fill[row]] = j;
            val[fill[row]++] = r->coef[e];
        }
    bool names = b->env->pv.IgnoreNames == 0;
    // The constant is the negated right-hand side of the objective row: a value of 5 there gives a
    // constant of -5.
    for (int32_t k = 0; k < count; k++)
        KSM_TRY(KSMsetobjectiven(b->model, k, r->obj_priority[k], r->obj_weight[k],
                                 r->obj_abstol[k], r->obj_reltol[k],
                                 names ? r->row_name[k] : nullptr, -r->rhs[k],
                                 int(start[k + 1] - start[k]), ind.data() + start[k],
                                 val.data() + start[k]));
    b->changed = true;
    return 0;
}

int add_genconstrs(MpsBuild *b) {
    MpsParseResult *r = b->r;
    Model *m = b->model;
    bool names = b->env->pv.IgnoreNames == 0;
    for (int32_t k = 0; k < r->num_genconstrs; k++) {
        int type = r->genconstr_type[k];
        int64_t s = r->genconstr_start[k];
        // Integer and floating-point data of a constraint share one offset and length.
        int64_t len = r->genconstr_start[k + 1] - s;
        const int32_t *gi = r->genconstr_int.data() + s;
        const double *gd = r->genconstr_dbl.data() + s;
        const char *name = names ? r->genconstr_name[k] : nullptr;
        double c = r->genconstr_const[k];
        // For the types that use nops the first integer is the result column, so {7, 2, 4} means
        // result 7 with two operands, 2 and 4.
        int nops = int(len) - 1;
        int rc;
        switch (type) {
        case 0: rc = KSMaddgenconstrMax(m, name, gi[0], nops, gi + 1, c); break;
        case 1: rc = KSMaddgenconstrMin(m, name, gi[0], nops, gi + 1, c); break;
        case 2: rc = KSMaddgenconstrAbs(m, name, gi[0], gi[1]); break;
        case 3: rc = KSMaddgenconstrAnd(m, name, gi[0], nops, gi + 1); break;
        case 4: rc = KSMaddgenconstrOr(m, name, gi[0], nops, gi + 1); break;
        case 5: rc = KSMaddgenconstrNorm(m, name, gi[0], nops, gi + 1, c); break;
        case 6: {
            // The integers are the variable, a sense code, the node count, then opcodes and
            // parents. With three nodes the opcodes are gi[3..5] and the parents gi[6..8], while
            // gd holds the node data from its start.
            int nodes = gi[2];
            if (gi[1] != MPS_SENSE_CODE_NONE) {
                // With a sense it is a nonlinear function constraint.
                NLFuncArgs args{};
                args.n = nodes;
                args.opcode = gi + 3;
                args.data = gd;
                args.parent = gi + 3 + nodes;
                rc = model_add_nlfunc(m, name, GENCONSTR_NL, nlfunc_sense_of(gi[1]), gi[0], -1,
                                      &args);
                break;
            }
            rc = model_add_genconstr_nl(m, name, gi[0], nodes, gi + 3, gd, gi + 3 + nodes);
            break;
        }
        // gi[2] is the number of points; with four, x is gd[3..6] and y is gd[7..10].
        case 8: rc = KSMaddgenconstrPWL(m, name, gi[0], gi[1], gi[2], gd + 3, gd + 3 + gi[2]); break;
        default:
            // Function constraints use types 9 to 20; 7 and whatever else the cases above do not
            // name is refused.
            if (type < 9 || type > 20) {
                set_env_error(b->env, ERR_INVALID_ARGUMENT, 1, "Unknown general constraint type %d", type);
                return ERR_INVALID_ARGUMENT;
            }
            if (gi[4] <= MPS_SENSE_CODE_EQ) {
                // A sense code in the FuncNonlinear slot: y (sense) f(x).
                NLFuncArgs args{};
                args.n = gi[3];
                // Coefficients start at gd[5]; gd[0] to gd[3] hold single values, of which this
                // form takes just the first.
                args.coefs = gd + 5;
                args.a = gd[0];
                // gi[1] comes before gi[0] here, the reverse of the typed call below.
                rc = model_add_nlfunc(m, name, type, nlfunc_sense_of(gi[4]), gi[1], gi[0], &args);
                break;
            }
            rc = model_add_genconstr_typed(m, name, gi[0], gi[1], type, gd[0], gi[3], gd + 5, gi[2], gd[1],
                                           gd[2], gd[3], gi[4]);
        }
        if (rc != 0) return rc;
        b->changed = true;
    }
    return 0;
}

// Indicators: each named row becomes an indicator constraint with the row's
// entries as in the file, and the rows leave the linear constraints.
int add_indicators(MpsBuild *b, EnvArray<int32_t> *deleted, int *num_deleted) {
    MpsParseResult *r = b->r;
    int32_t count = r->num_indicators;
    if (count == 0) return 0;
    bool failed = false;
    EnvArray<int32_t> of_row;
    EnvArray<int64_t> start;
    make_array(b, &of_row, r->num_rows, &failed);
    make_array(b, &start, count + 1, &failed);
    // Filled with linear constraint numbers; *num_deleted stays as the caller set it until the
    // deletion call has succeeded.
    make_array(b, deleted, count, &failed);
    if (failed) return ERR_OUT_OF_MEMORY;
    std::fill(of_row.data(), of_row.data() + r->num_rows, -1);
    for (int32_t k = 0; k < count; k++) {
        int32_t row = r->ind_row[k];
        // Claimed rows have no linear number, so there would be no linear constraint to delete for
        // them.
        if (b->linear[row] < 0) {
            log_printf(b->env, "Error, indicator row %s has quadratic terms.\n", r->row_name[row]);
            set_env_error(b->env, ERR_FILE_READ, 1, "Error in MPS file");
            return ERR_FILE_READ;
        }
        of_row[row] = k;
    }
    for (int32_t j = 0; j < r->num_cols; j++)
        for (int64_t e = r->col_start[j]; e < r->col_start[j + 1]; e++)
            if (of_row[r->row_index[e]] >= 0) start[of_row[r->row_index[e]] + 1]++;
    for (int32_t k = 0; k < count; k++) start[k + 1] += start[k];
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    EnvArray<int64_t> fill;
    make_array(b, &ind, start[count], &failed);
    make_array(b, &val, start[count], &failed);
    make_array(b, &fill, count, &failed);
    if (failed) return ERR_OUT_OF_MEMORY;
    for (int32_t k = 0; k < count; k++) fill[k] = start[k];
    for (int32_t j = 0; j < r->num_cols; j++)
        for (int64_t e = r->col_start[j]; e < r->col_start[j + 1]; e++) {
            int32_t k = of_row[r->row_index[e]];
            if (k < 0) continue;
            ind[fill[k]] = j;
            val[fill[k]++] = r->coef[e];
        }
    bool names = b->env->pv.IgnoreNames == 0;
    for (int32_t k = 0; k < count; k++) {
        int32_t row = r->ind_row[k];
        int32_t lin = b->linear[row];
        // Warns but changes nothing; the value drops out when build closes the gaps left by the
        // deleted constraints.
        if (!b->lazy.empty() && b->lazy[lin] != 0) {
            log_printf(b->env, "Warning: indicator constraint %s cannot be lazy (lazyness removed)\n",
                       r->row_name[row]);
        }
        KSM_TRY(KSMaddgenconstrIndicator(b->model, names ? r->row_name[row] : nullptr,
                                         r->ind_col[k], r->ind_value[k],
                                         int(start[k + 1] - start[k]), ind.data() + start[k],
                                         val.data() + start[k], r->row_sense[row], r->rhs[row]));
        (*deleted)[k] = lin;
    }
    // Ascending order is what lets build walk the lazy values and the deleted numbers together.
    // The deletion itself is needed because model_load already put these rows in as plain
    // constraints.
    std::sort(deleted->data(), deleted->data() + count);
    KSM_TRY(KSMdelconstrs(b->model, count, deleted->data()));
    *num_deleted = count;
    b->changed = true;
    return 0;
}

int add_pwl_objective(MpsBuild *b) {
    MpsParseResult *r = b->r;
    // The count array is empty when the file gave no such objective, and then it must not be
    // indexed by column.
    if (r->pwl_count.empty()) return 0;
    for (int32_t j = 0; j < r->num_cols; j++) {
        if (r->pwl_count[j] <= 0) continue;
        int32_t s = r->pwl_start[j];
        KSM_TRY(
            KSMsetpwlobj(b->model, j, r->pwl_count[j], r->pwl_x.data() + s, r->pwl_y.data() + s));
        b->changed = true;
    }
    return 0;
}

// Expressions are passed as parallel opcode, data and parent arrays; those of the constraints lie
// end to end, and nlcons_start marks where one stops and the next begins.
int add_nonlinear(MpsBuild *b) {
    MpsParseResult *r = b->r;
    if (r->has_nlobj) {
        KSM_TRY(KSMsetnlobj(b->model, r->nlobj_nodes, r->nlobj_opcode.data(), r->nlobj_data.data(),
                            r->nlobj_parent.data()));
        b->changed = true;
    }
    for (int32_t k = 0; k < r->num_nlcons; k++) {
        int64_t s = r->nlcons_start[k];
        int n = int(r->nlcons_start[k + 1] - s);
        KSM_TRY(KSMaddnlconstr(b->model, n, r->nlcons_opcode.data() + s, r->nlcons_data.data() + s,
                               r->nlcons_parent.data() + s, r->nlcons_sense[k], r->nlcons_rhs[k],
                               r->nlcons_name[k]));
        b->changed = true;
    }
    return 0;
}

// The scenarios: one set of ScenN attributes per scenario, with the
// environment's ScenarioNumber pointing at it meanwhile (restored after).
int add_scenarios(MpsBuild *b) {
    MpsParseResult *r = b->r;
    if (r->num_scenarios == 0) return 0;
    // Right-hand-side changes name rows of the file: renumber them to the
    // linear constraints.
    for (int64_t k = 0; k < r->scen_rhs.count; k++) {
        // The index counts rows after the first objective row, so 0 means file row 1.
        int32_t row = r->scen_rhs.index[k] + 1;
        if (b->linear[row] < 0) {
            log_printf(b->env, "Error, scenario right-hand side for row %s, which is not a linear constraint.\n",
                       r->row_name[row]);
            set_env_error(b->env, ERR_FILE_READ, 1, "Error in MPS file");
            return ERR_FILE_READ;
        }
        // Renumbered in place: from here on the list fits the model, and the same parse result
        // must not go through a second build.
        r->scen_rhs.index[k] = b->linear[row];
    }
    // Asked from the model rather than taken from b->env, because the ScenN attributes below are
    // set through the model.
    KSMenv *env = KSMgetenv(b->model);
    int saved = 0;
    KSM_TRY(KSMgetintparam(env, "ScenarioNumber", &saved));
    // The count comes first so that the scenario numbers selected below exist.
    KSM_TRY(KSMsetintattr(b->model, "NumScenarios", r->num_scenarios));
    bool names = b->env->pv.IgnoreNames == 0;
    struct Kind {
        const char *attribute;
        const MpsChangeList *list;
    };
    const Kind kinds[] = {{"ScenNObj", &r->scen_obj}, {"ScenNRHS", &r->scen_rhs},
                          {"ScenNLB", &r->scen_lb}, {"ScenNUB", &r->scen_ub}};
    for (int32_t s = 0; s < r->num_scenarios; s++) {
        KSM_TRY(KSMsetintparam(env, "ScenarioNumber", s));
        // Room enough for the prefix, a ten-digit number and the terminator, 19 characters
        // together.
        char generated[32];
        snprintf(generated, sizeof generated, "scenario%d", s);
        KSM_TRY(KSMsetstrattr(b->model, "ScenNName", names ? r->scen_name[s] : generated));
        for (const Kind &kind : kinds) {
            // Each list is cut per scenario; a scenario without changes of this kind sets nothing.
            int64_t from = kind.list->start[s], to = kind.list->start[s + 1];
            if (to <= from) continue;
            KSM_TRY(KSMsetdblattrlist(b->model, kind.attribute, int(to - from),
                                      kind.list->index.data() + from,
                                      kind.list->value.data() + from));
        }
    }
    KSM_TRY(KSMsetintparam(env, "ScenarioNumber", saved));
    b->changed = true;
    return 0;
}

int build(MpsBuild *b, Model **out) {
    MpsParseResult *r = b->r;
    Env *env = b->env;
    // At least one, because row 0 is kept for the objective even in a file without one. With three
    // objectives the first constraint is row 3.
    b->obj_rows = r->num_objectives > 1 ? r->num_objectives : 1;
    // claim_rows makes the numbering that split_matrix sizes and sorts by; both, and
    // objective_terms, must finish before model_load takes their arrays.
    KSM_TRY(claim_rows(b));
    KSM_TRY(split_matrix(b));
    KSM_TRY(objective_terms(b));
    double objcon = r->num_objectives > 0 ? -r->rhs[0] : 0.0;
    KSM_TRY(model_load(env, &b->model, 1, 1, r->model_name, r->num_cols, b->num_linear,
                       r->obj_sense, objcon, b->obj.data(), b->sense.data(), b->rhs.data(),
                       b->vbeg.data(), b->vlen.data(), b->vind.data(), b->vval.data(), r->lb.data(),
                       r->ub.data(), r->col_type.data(), b->num_q, b->q_row.data(), b->q_col.data(),
                       b->q_val.data(), r->col_name.data(), b->row_names.data(), 1, 0));
    // Sets without any member constrain nothing; the model is given none.
    if (r->num_sos > 0 && r->num_sos_members > 0) {
        KSM_TRY(KSMaddsos(b->model, r->num_sos, r->num_sos_members, r->sos_type.data(),
                          r->sos_start.data(), r->sos_member.data(), r->sos_weight.data()));
        b->changed = true;
    }
    KSM_TRY(add_constraint_sections(b));
    KSM_TRY(add_pwl_objective(b));
    KSM_TRY(lazy_values(b));
    // With indicators the deletions will shift constraint numbers, so the values wait until the
    // update has been applied.
    if (!b->lazy.empty() && r->num_indicators == 0) {
        KSM_TRY(KSMsetintattrarray(b->model, "Lazy", 0, b->num_linear, b->lazy.data()));
        b->changed = true;
    }
    KSM_TRY(add_objectives(b));
    KSM_TRY(add_nonlinear(b));
    KSM_TRY(add_genconstrs(b));
    EnvArray<int32_t> deleted;
    int num_deleted = 0;
    KSM_TRY(add_indicators(b, &deleted, &num_deleted));
    // Uses constraint numbers from before the deletion, so it must come ahead of the update.
    KSM_TRY(add_scenarios(b));
    if (b->changed) KSM_TRY(KSMupdatemodel(b->model));
    if (!b->lazy.empty() && num_deleted > 0) {
        // Lazy values of the constraints that remain, in their order.
        int32_t kept = 0, d = 0;
        // Compacts in place, which works because kept does not pass k. Values {1, 0, 2, 3} with
        // constraint 1 deleted become {1, 2, 3}, and kept is 3.
        for (int32_t k = 0; k < b->num_linear; k++) {
            if (d < num_deleted && deleted[d] == k) {
                d++;
                continue;
            }
            b->lazy[kept++] = b->lazy[k];
        }
        bool any = false;
        for (int32_t k = 0; k < kept; k++) any |= b->lazy[k] != 0;
        if (any && kept > 0) {
            KSM_TRY(KSMsetintattrarray(b->model, "Lazy", 0, kept, b->lazy.data()));
            // The values were set after the first update, so they need one of their own.
            KSM_TRY(KSMupdatemodel(b->model));
        }
    }
    *out = b->model;
    // The model now belongs to the caller, so b gives up its pointer and the cleanup in
    // mps_build_model cannot reach it.
    b->model = nullptr;
    return 0;
}

}  // namespace

int mps_build_model(Env *env, MpsParseResult *result, Model **out) {
    *out = nullptr;
    // The steps rely on num_q starting at zero, changed at false and the model pointer at null.
    MpsBuild b{};
    b.env = env;
    b.r = result;
    int rc = build(&b, out);
    // Drops a partly built model. *out is still null then, as build writes it last.
    if (rc != 0 && b.model != nullptr) model_destroy(&b.model);
    // The steps here pass an allocation failure up as a bare code, so it is reported in this one
    // place.
    if (rc == ERR_OUT_OF_MEMORY) mps_out_of_memory(env);
    return rc;
}
