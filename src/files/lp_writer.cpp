// LP format writer: lp_write_model, and the IIS and dual-model variants.
//
// The writer reads the model in the caller's form through the attribute
// interface and the model queries (which undo the stored form: objective
// sense, doubled quadratic objective terms, negated '>' rows, scaling), so
// the model data are never changed.  Output goes through an in-memory buffer
// into the stream of file_open_maybe_compressed; a failed write discards the
// output so that an existing file keeps its content.  The general-constraint,
// multi-objective and scenario sections are in lp_writer_genconstr.cpp.
#include "files/lp_writer.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "files/file_dispatch.h"
#include "files/file_formats.h"
#include "files/lp_names.h"
#include "files/row_copy.h"
#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_queries.h"
#include "model/nl_store.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/text.h"

// ---- Output ----

namespace {

// Formatted output into a pipe, with the pipe's SIGPIPE protection.
void lp_pipe_write(FILE *file, const char *format, ...) {
    // Nothing is returned, so lp_out_flush learns of a failed pipe write only through ferror on
    // the stream.
    va_list args;
    va_start(args, format);
    compressed_pipe_vprintf(file, format, args);
    va_end(args);
}

}  // namespace

// Hands the buffered text to the stream and empties the buffer. The buffer is emptied even after a
// failure: lp_out_text loops until there is room, so a buffer left full would make it spin. The
// error is kept in w->failed, which is never cleared here, and with no open stream the text is
// dropped.
void lp_out_flush(LpWriter *w) {
    if (w->used == 0) return;
    if (w->file != nullptr) {
        if (w->kind == 'p')
            lp_pipe_write(w->file, "%.*s", w->used, w->buffer);
        else if (fwrite(w->buffer, 1, size_t(w->used), w->file) != size_t(w->used))
            w->failed = 1;
        // Catches pipe errors, for which there is no count to compare, as well as errors left on
        // the stream by earlier writes.
        if (ferror(w->file)) w->failed = 1;
    }
    w->used = 0;
}

// Copies text of any length in chunks, flushing whenever the buffer is full. The text may stay in
// the buffer after the call, so a write error can surface only at a later flush. This function
// leaves w->L, the column count used for line breaks, to its callers.
void lp_out_text(LpWriter *w, const char *text) {
    size_t n = strlen(text);
    while (n > 0) {
        size_t room = sizeof(w->buffer) - size_t(w->used);
        if (room == 0) {
            lp_out_flush(w);
            continue;
        }
        size_t k = n < room ? n : room;
        memcpy(w->buffer + w->used, text, k);
        w->used += int(k);
        text += k;
        n -= k;
    }
}

// Formats into a stack buffer first. vsnprintf returns the full length needed even when it
// truncates, so a result at or above the buffer size both signals the overflow and gives the size
// of the heap buffer for the second try. Failures are recorded in w->failed rather than returned.
// w->L is not touched.
void lp_out(LpWriter *w, const char *format, ...) {
    char text[LP_PIECE_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0) {
        w->failed = 1;
        return;
    }
    if (size_t(n) < sizeof(text)) {
        lp_out_text(w, text);
        return;
    }
    // A piece longer than the stack buffer (long names in one line).
    char *big = static_cast<char *>(malloc(size_t(n) + 1));
    if (big == nullptr) {
        w->failed = 1;
        return;
    }
    // The first vsnprintf consumed the argument list, so it has to be started again before the
    // second pass.
    va_start(args, format);
    vsnprintf(big, size_t(n) + 1, format, args);
    va_end(args);
    lp_out_text(w, big);
    free(big);
}

// Breaks the line before a piece that would run past column 75. With L = 70 and a piece of 8
// characters, 78 > 75 starts a new line, and L becomes 2 + 8 = 10. The test L > 2 prevents a break
// at the start of a line, where it would gain nothing, so a piece longer than 75 goes out whole. A
// newline inside the text does not reset L; the callers set it at the start of each line.
void lp_put_piece(LpWriter *w, const char *text) {
    int k = int(strlen(text));
    if (w->L > 2 && w->L + k > 75) {
        lp_out_text(w, "\n  ");
        w->L = 2;
    }
    lp_out_text(w, text);
    w->L += k;
}

// Breaks on the current column alone, without looking at the length of the text. The callers
// choose the limit as 75 less that length: " + [" has 4 characters and limit 71, " ] / 2 " has 7
// and limit 68.
void lp_put_fixed(LpWriter *w, const char *text, int limit) {
    if (w->L > limit) {
        lp_out_text(w, "\n  ");
        w->L = 2;
    }
    lp_out_text(w, text);
    w->L += int(strlen(text));
}

// Writes one member of a blank-separated list. The caller chooses the line break and the column it
// leads to: the type sections use a bare newline and 0, the SOS section an indented line and 4.
// The extra 1 added to L is for the leading blank.
void lp_put_list_name(LpWriter *w, const char *name, const char *newline, int restart) {
    int k = int(strlen(name));
    if (w->L + k >= 75) {
        lp_out_text(w, newline);
        w->L = restart;
    }
    lp_out(w, " %s", name);
    w->L += k + 1;
}

// ---- Numbers and terms ----

void lp_format_number(char *dst, double x, int standalone) {
    // Takes the short "%g" text when it reads back close enough to x, and otherwise a long form.
    // With standalone unset the result is meant as a coefficient before a name, so 1 becomes an
    // empty string and -1 a lone minus; with it set the digits are written out, as a right-hand
    // side or bound needs them.
    char text[LP_NUMBER_SIZE];
    snprintf(text, sizeof(text), "%g", x);
    double back = strtod(text, nullptr);
    double diff = std::fabs(back - x);
    // The short text stands if it is within 1e-10 of x or within a relative 1e-15. Infinite and
    // NaN values keep their "%g" spelling, because the digit count below takes a logarithm that
    // has no use for them.
    if (!(diff < 1e-10 || diff / (1.0 + std::fabs(x)) < 1e-15) && std::isfinite(x)) {
        double ax = std::fabs(x);
        if (ax >= 0.001 && ax < 1e6) {
            // Chooses the decimals so that about 16 significant digits are printed. For 1234.5678,
            // "%g" gives 1234.57, which is too far off; log10(12345.678) truncates to 4, so p =
            // 12, and the text 1234.567800000000 is cut back to 1234.5678.
            int p = 16 - int(std::trunc(std::log10(10.0 * ax)));
            if (p < 0) p = 0;
            snprintf(text, sizeof(text), "%.*f", p, x);
            size_t n = strlen(text);
            if (strchr(text, '.') != nullptr) {
                while (n > 0 && text[n - 1] == '0') text[--n] = '\0';
                if (n > 0 && text[n - 1] == '.') text[--n] = '\0';
            }
        } else {
            // Very large and very small values use the exponent form, with the zeros before the
            // 'e' removed. 1234567 prints as 1.2345670000000000e+06 and ends up as 1.234567e+06.
            // The memmove is needed because source and target overlap.
            snprintf(text, sizeof(text), "%.16e", x);
            char *e = strchr(text, 'e');
            if (e != nullptr) {
                char *z = e;
                while (z > text && z[-1] == '0') z--;
                memmove(z, e, strlen(e) + 1);
            }
        }
    }
    // The special cases are decided on the text, not on x, so a value that merely rounds to 1,
    // such as 1 + 1e-12, is also treated as 1.
    double v = strtod(text, nullptr);
    if (v == 1.0)
        strcpy(dst, standalone ? "1" : "");
    else if (v == -1.0)
        strcpy(dst, standalone ? "-1" : "-");
    else if (v == 0.0)
        strcpy(dst, "0");
    else {
        size_t n = strlen(text);
        if (n > 100) n = 100;
        memcpy(dst, text, n);
        dst[n] = '\0';
    }
}

// Writes a signed term as one piece, so a line never breaks between the sign, the number and the
// name. For coefficients 1, -2.5 and 1 on x, y and z the output is " x - 2.5 y + z". A zero after
// the first term takes a minus, giving " - 0 y"; for the first term first_minus_at_zero decides
// between " - 0 x" and " 0 x".
void lp_put_term(LpWriter *w, int first, int first_minus_at_zero, double coef, const char *name) {
    const char *sign;
    if (first)
        sign = (coef < 0.0 || (first_minus_at_zero && coef == 0.0)) ? "-" : "";
    else
        sign = coef > 0.0 ? "+" : "-";
    char c[LP_NUMBER_SIZE];
    // The sign is written separately, so the magnitude alone is formatted. An empty result means a
    // coefficient of 1, which is left out.
    lp_format_number(c, std::fabs(coef), 0);
    char piece[LP_PIECE_SIZE];
    if (sign[0] != '\0' && c[0] != '\0')
        snprintf(piece, sizeof(piece), " %s %s %s", sign, c, name);
    else if (sign[0] != '\0')
        snprintf(piece, sizeof(piece), " %s %s", sign, name);
    else if (c[0] != '\0')
        snprintf(piece, sizeof(piece), " %s %s", c, name);
    else
        snprintf(piece, sizeof(piece), " %s", name);
    lp_put_piece(w, piece);
}

const char *lp_sense_text(char sense) {
    return sense == '>' ? ">=" : sense == '<' ? "<=" : "=";
}

// buf needs room for LP_NAME_SIZE characters, as the callers' buffers have. The result is 0 on
// every call.
int lp_var_name(LpWriter *w, int col, char *buf) {
    written_var_name(w->model->data, w->names, col, buf);
    return 0;
}

// Completes a row whose label the caller has already written, with w->L set to the label's width.
// A row with no entries gets just the sense and the right-hand side. Errors go to w->failed, which
// the caller has to check.
void lp_write_row_body(LpWriter *w, int count, const int *ind, const double *val, char sense,
                       double rhs) {
    char name[LP_NAME_SIZE];
    for (int k = 0; k < count; k++) {
        if (lp_var_name(w, ind[k], name) != 0) {
            w->failed = 1;
            return;
        }
        lp_put_term(w, k == 0, 1, val[k], name);
    }
    char r[LP_NUMBER_SIZE];
    // Formatted as a standalone number, because a right-hand side of 1 would otherwise come out as
    // an empty string.
    lp_format_number(r, rhs, 1);
    lp_out(w, " %s %s\n", lp_sense_text(sense), r);
}

namespace {

// ---- Sections of the base model ----

struct LpModelView {
    // The model data shared by the section writers, loaded once by view_load and released by
    // view_free. The arrays belong to the view. Those indexed by variable have n entries, those
    // indexed by row have m.
    int n;
    int m;
    int sense;  // ModelSense
    double objcon;
    double *obj;
    double *lb;
    double *ub;
    char *vtype;
    double *rhs;
    char *rsense;
    // Row i occupies positions cbeg[i] up to, but not including, cbeg[i + 1] of cind and cval; the
    // extra last entry closes the final row.
    size_t *cbeg;  // m + 1
    int *cind;
    double *cval;
    // Quadratic terms of the objective: term k is qval[k] times the product of variables qrow[k]
    // and qcol[k].
    int nq;
    int *qrow;
    int *qcol;
    double *qval;
    // Quadratic objective terms also set this mark. lp_write_objective uses it to find the
    // variables it must list with a zero coefficient.
    char *used;  // per variable: 1 when it occurs outside the objective
};

// Also called after a load that stopped halfway. Pointers not yet assigned are then null, because
// lp_write_body clears the view beforehand.
void view_free(Env *env, LpModelView *v) {
    env_free(env, v->obj);
    env_free(env, v->lb);
    env_free(env, v->ub);
    env_free(env, v->vtype);
    env_free(env, v->rhs);
    env_free(env, v->rsense);
    env_free(env, v->cbeg);
    env_free(env, v->cind);
    env_free(env, v->cval);
    env_free(env, v->qrow);
    env_free(env, v->qcol);
    env_free(env, v->qval);
    env_free(env, v->used);
}

// Reads the model's linear and quadratic data in the caller's form.
int view_load(Model *model, LpModelView *v) {
    // On an error the arrays allocated so far stay in the view, and lp_write_body frees them, so
    // the early returns need no cleanup of their own.
    Env *env = model->env;
    ModelData *d = model->data;
    int rc = 0;
    v->n = d->num_vars;
    v->m = d->num_constrs;
    KSM_TRY(KSMgetintattr(model, "ModelSense", &v->sense));
    KSM_TRY(KSMgetdblattr(model, "ObjCon", &v->objcon));
    size_t n = size_t(v->n), m = size_t(v->m);
    v->obj = env_calloc_array<double>(env, n, &rc);
    v->lb = env_calloc_array<double>(env, n, &rc);
    v->ub = env_calloc_array<double>(env, n, &rc);
    v->vtype = env_calloc_array<char>(env, n, &rc);
    v->used = env_calloc_array<char>(env, n, &rc);
    v->rhs = env_calloc_array<double>(env, m, &rc);
    v->rsense = env_calloc_array<char>(env, m, &rc);
    v->cbeg = env_calloc_array<size_t>(env, m + 1, &rc);
    // One test covers the whole batch of allocations above, which all report into the same rc.
    if (rc != 0) return rc;
    if (v->n > 0) {
        rc = KSMgetdblattrarray(model, "Obj", 0, v->n, v->obj);
        if (rc != 0) return rc;
        KSM_TRY(KSMgetdblattrarray(model, "LB", 0, v->n, v->lb));
        KSM_TRY(KSMgetdblattrarray(model, "UB", 0, v->n, v->ub));
        KSM_TRY(KSMgetcharattrarray(model, "VType", 0, v->n, v->vtype));
        // A variable with at least one matrix entry will appear in some row, so the objective need
        // not mention it.
        for (int j = 0; j < v->n; j++)
            if (d->matrix.col_len[j] > 0) v->used[j] = 1;
    }
    if (v->m > 0) {
        rc = KSMgetdblattrarray(model, "RHS", 0, v->m, v->rhs);
        if (rc != 0) return rc;
        KSM_TRY(KSMgetcharattrarray(model, "Sense", 0, v->m, v->rsense));
        // The rows in the caller's form, from a row-wise copy of the
        // writer's own when the model has none.
        RowCopy rows = {};
        KSM_TRY(row_copy_load(env, d, &rows));
        // The entries are counted first so that both arrays can be allocated at their exact size.
        // The second loop then packs the rows without gaps, whatever the spacing between beg and
        // end in the row copy.
        size_t nz = 0;
        for (int i = 0; i < v->m; i++) nz += size_t(rows.end[i] - rows.beg[i]);
        v->cind = env_calloc_array<int>(env, nz, &rc);
        v->cval = env_calloc_array<double>(env, nz, &rc);
        if (rc != 0) return rc;
        size_t pos = 0;
        for (int i = 0; i < v->m; i++) {
            v->cbeg[i] = pos;
            for (int64_t k = rows.beg[i]; k < rows.end[i]; k++, pos++) {
                v->cind[pos] = rows.col[k];
                v->cval[pos] = query_user_coef(d, i, rows.col[k], rows.coef[k]);
            }
        }
        v->cbeg[m] = nz;
    }
    // The first call passes null arrays and only fetches the number of terms; the second one fills
    // arrays of that size.
    rc = KSMgetq(model, &v->nq, nullptr, nullptr, nullptr);
    if (rc != 0) return rc;
    v->qrow = env_calloc_array<int>(env, size_t(v->nq), &rc);
    v->qcol = env_calloc_array<int>(env, size_t(v->nq), &rc);
    v->qval = env_calloc_array<double>(env, size_t(v->nq), &rc);
    if (rc != 0) return rc;
    if (v->nq > 0) rc = KSMgetq(model, &v->nq, v->qrow, v->qcol, v->qval);
    if (rc != 0) return rc;
    // These variables are named inside the objective's bracket, and the loops below mark those
    // named in quadratic and bilinear rows. Members of cones, SOS sets and general constraints are
    // not marked, so without a matrix entry or a cost they are still listed in the objective with
    // coefficient 0.
    for (int k = 0; k < v->nq; k++) v->used[v->qrow[k]] = v->used[v->qcol[k]] = 1;
    for (int k = 0; k < d->num_qconstrs; k++) {
        for (int t = d->quad.qc_lbeg[k]; t < d->quad.qc_lbeg[k + 1]; t++)
            v->used[d->quad.qc_lind[t]] = 1;
        for (int t = d->quad.qc_qbeg[k]; t < d->quad.qc_qbeg[k + 1]; t++)
            v->used[d->quad.qc_qrow[t]] = v->used[d->quad.qc_qcol[t]] = 1;
    }
    for (int k = 0; k < d->num_bilinear; k++) {
        for (int t = d->quad.bl_beg[k]; t < d->quad.bl_beg[k + 1]; t++)
            v->used[d->quad.bl_ind[t]] = 1;
        v->used[d->quad.bl_factor[2 * k]] = v->used[d->quad.bl_factor[2 * k + 1]] = 1;
    }
    return 0;
}

// Writes linear terms, then the constant, then the quadratic bracket. `written` records whether
// anything precedes the current part, which decides if it needs a joining plus sign.
int lp_write_objective(LpWriter *w, const LpModelView *v) {
    ModelData *d = w->model->data;
    lp_out(w, "%s\n", v->sense == 1 ? "Minimize" : "Maximize");
    lp_out_text(w, " ");
    w->L = 0;
    char name[LP_NAME_SIZE];
    char piece[LP_PIECE_SIZE];
    int written = 0;
    for (int j = 0; j < v->n; j++) {
        int pwl = d->num_pwl_obj_vars > 0 && d->pwl.npts != nullptr && d->pwl.npts[j] > 0;
        double c = v->obj[j];
        // Leaves out a zero cost only when the variable is named elsewhere. An unused variable is
        // written as " 0 x", or " - 0 x" after other terms, since otherwise nothing might tell a
        // reader of the file that it exists. Costs up to 1e-100 in magnitude count as zero.
        if (!pwl && !(std::fabs(c) > 1e-100) && v->used[j]) continue;
        KSM_TRY(lp_var_name(w, j, name));
        // The cost of this variable is a piecewise-linear function, so a marker stands here and
        // the points follow in the PWLObj section.
        if (pwl) {
            snprintf(piece, sizeof(piece), written ? " + __pwl(%s)" : " __pwl(%s)", name);
            lp_put_piece(w, piece);
        } else {
            lp_put_term(w, !written, 0, std::fabs(c) > 1e-100 ? c : 0.0, name);
        }
        written = 1;
    }
    w->wrote_constant = 0;
    // The constant is written as a coefficient on an extra variable named LP_CONSTANT_NAME, which
    // the Bounds section fixes at 1. A constant of -5 gives " - 5" and that name, and a constant
    // of 1 just the plus sign and the name.
    if (std::fabs(v->objcon) > 1e-100) {
        char c[LP_NUMBER_SIZE];
        lp_format_number(c, std::fabs(v->objcon), 0);
        const char *sign = v->objcon > 0.0 ? "+" : "-";
        if (c[0] != '\0')
            snprintf(piece, sizeof(piece), " %s %s %s", sign, c, LP_CONSTANT_NAME);
        else
            snprintf(piece, sizeof(piece), " %s %s", sign, LP_CONSTANT_NAME);
        lp_put_piece(w, piece);
        w->wrote_constant = 1;
        written = 1;
    }
    // An objective term 3 x^2 is written as "[ 6 x ^2 ] / 2", and 0.5 x y as "[ x * y ] / 2". The
    // first term in the bracket is treated as a first term again and so has no plus sign.
    if (v->nq > 0) {
        if (written)
            lp_put_fixed(w, " + [", 71);
        else
            lp_put_fixed(w, "[", 74);
        char other[LP_NAME_SIZE];
        for (int k = 0; k < v->nq; k++) {
            KSM_TRY(lp_var_name(w, v->qrow[k], name));
            if (v->qcol[k] != v->qrow[k]) KSM_TRY(lp_var_name(w, v->qcol[k], other));
            char term[2 * LP_NAME_SIZE + 8];
            if (v->qrow[k] == v->qcol[k])
                snprintf(term, sizeof(term), "%s ^2", name);
            else
                snprintf(term, sizeof(term), "%s * %s", name, other);
            // The bracket holds twice each coefficient, halved by "/ 2".
            lp_put_term(w, k == 0, 1, 2.0 * v->qval[k], term);
        }
        lp_put_fixed(w, " ] / 2 ", 68);
    }
    lp_out_text(w, "\n");
    return w->failed ? ERR_FILE_WRITE : 0;
}

// Writes the rows whose lazy attribute equals lazy_value; a model without that attribute has all
// its rows in group 0. lp_write_sections calls this once for each group.
int lp_write_rows(LpWriter *w, const LpModelView *v, int lazy_value) {
    int *lazy = w->model->elem_attrs.lazy;
    char name[LP_NAME_SIZE];
    int header = 0;
    for (int i = 0; i < v->m; i++) {
        int value = lazy != nullptr ? lazy[i] : 0;
        if (value != lazy_value) continue;
        // The header waits for the first matching row, so an empty group leaves no trace in the
        // file. Group 0 has none, as it follows the "Subject To" line written by the caller.
        if (!header && lazy_value != 0) {
            lp_out(w, "%s\n", lazy_value == 1   ? "Lazy Constraints"
                              : lazy_value == 2 ? "Lazy Constraints 2"
                              : lazy_value == 3 ? "Lazy Constraints 3"
                                                : "User Cuts");
        }
        header = 1;
        written_constr_name(w->names, i, name);
        lp_out(w, " %s:", name);
        // The label takes a leading blank, the name and a colon, hence the 2.
        w->L = int(strlen(name)) + 2;
        size_t b = v->cbeg[i], e = v->cbeg[i + 1];
        lp_write_row_body(w, int(e - b), v->cind + b, v->cval + b, v->rsense[i], v->rhs[i]);
        if (w->failed) return ERR_FILE_WRITE;
    }
    return 0;
}

// Linear terms, then a bracket with the quadratic terms (bilinear rows: the
// one product, always signed), then the sense and right-hand side.
int lp_write_quad_row(LpWriter *w, const char *label, int nl, const int *lind, const double *lval,
                      int nq, const int *qrow, const int *qcol, const double *qval,
                      int always_signed, char sense, double rhs) {
    // Unlike the objective's bracket, this one holds the coefficients as they are, without
    // doubling or "/ 2". A row may look like " q: x + [ 2 y ^2 - x * y ] <= 4".
    lp_out(w, " %s:", label);
    w->L = int(strlen(label)) + 2;
    char name[LP_NAME_SIZE], other[LP_NAME_SIZE];
    for (int k = 0; k < nl; k++) {
        KSM_TRY(lp_var_name(w, lind[k], name));
        lp_put_term(w, k == 0, 1, lval[k], name);
    }
    if (nl > 0)
        lp_put_fixed(w, " + [", 71);
    else
        lp_put_fixed(w, " [", 73);
    for (int k = 0; k < nq; k++) {
        KSM_TRY(lp_var_name(w, qrow[k], name));
        if (qcol[k] != qrow[k]) KSM_TRY(lp_var_name(w, qcol[k], other));
        char term[2 * LP_NAME_SIZE + 8];
        if (qrow[k] == qcol[k])
            snprintf(term, sizeof(term), "%s ^2", name);
        else
            snprintf(term, sizeof(term), "%s * %s", name, other);
        // With always_signed even the first product is treated as a later term, so a bilinear row
        // reads "[ + x * y ]" where a quadratic row would read "[ x * y ]".
        lp_put_term(w, k == 0 && !always_signed, 1, qval[k], term);
    }
    lp_put_fixed(w, " ]", 73);
    char r[LP_NUMBER_SIZE];
    lp_format_number(r, rhs, 1);
    lp_out(w, " %s %s\n", lp_sense_text(sense), r);
    return w->failed ? ERR_FILE_WRITE : 0;
}

// Senses and right-hand sides are fetched through the attribute interface, while the terms are
// taken straight from the stored arrays. All exits after the allocations pass through cleanup,
// which frees both buffers.
int lp_write_qconstrs(LpWriter *w) {
    Model *model = w->model;
    ModelData *d = model->data;
    Env *env = model->env;
    int nqc = d->num_qconstrs;
    if (nqc <= 0) return 0;
    char *sense = static_cast<char *>(env_malloc(env, size_t(nqc)));
    double *rhs = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(nqc)));
    int rc = (sense == nullptr || rhs == nullptr) ? ERR_OUT_OF_MEMORY : 0;
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(KSMgetcharattrarray(model, "QCSense", 0, nqc, sense));
    KSM_TRY_GOTO(KSMgetdblattrarray(model, "QCRHS", 0, nqc, rhs));
    for (int i = 0; i < nqc; i++) {
        // Each constraint has two ranges, one for its linear and one for its quadratic terms, both
        // ended by the start of the next constraint's range.
        int lb = d->quad.qc_lbeg[i], qb = d->quad.qc_qbeg[i];
        char label[LP_NAME_SIZE];
        written_qconstr_name(w->names, i, label);
        KSM_TRY_GOTO(lp_write_quad_row(w, label, d->quad.qc_lbeg[i + 1] - lb,
                                       d->quad.qc_lind + lb, d->quad.qc_lval + lb,
                                       d->quad.qc_qbeg[i + 1] - qb, d->quad.qc_qrow + qb,
                                       d->quad.qc_qcol + qb, d->quad.qc_qval + qb, 0, sense[i],
                                       rhs[i]));
    }
cleanup:
    env_free(env, sense);
    env_free(env, rhs);
    return rc;
}

// Each of these rows has exactly one product. Its two factors lie side by side at 2 * i and 2 * i
// + 1, and pointers to them serve lp_write_quad_row as arrays of length 1.
int lp_write_bilinear(LpWriter *w) {
    ModelData *d = w->model->data;
    char label[LP_NAME_SIZE];
    for (int i = 0; i < d->num_bilinear; i++) {
        int b = d->quad.bl_beg[i];
        written_bilinear_name(w->names, i, label);
        KSM_TRY(lp_write_quad_row(w, label, d->quad.bl_beg[i + 1] - b, d->quad.bl_ind + b,
                                  d->quad.bl_val + b, 1, d->quad.bl_factor + 2 * i,
                                  d->quad.bl_factor + 2 * i + 1, d->quad.bl_coef + i, 1,
                                  d->quad.bl_sense[i], d->quad.bl_rhs[i]));
    }
    return 0;
}

// Writes each cone as a quadratic row in which the first member has the minus sign. Members x, y
// and z give "[ - x ^2 + y ^2 + z ^2 ] <= 0", which bounds y^2 + z^2 by x^2. The label is built
// from the cone's index, not from a stored name.
int lp_write_cones(LpWriter *w) {
    ModelData *d = w->model->data;
    char name[LP_NAME_SIZE];
    char piece[LP_PIECE_SIZE];
    for (int c = 0; c < d->num_cones; c++) {
        // The previous cone ended with a newline inside its last piece, which does not reset the
        // column.
        w->L = 0;
        snprintf(piece, sizeof(piece), " cone%d:", c);
        lp_put_piece(w, piece);
        for (int t = d->quad.cone_beg[c]; t < d->quad.cone_beg[c + 1]; t++) {
            KSM_TRY(lp_var_name(w, d->quad.cone_ind[t], name));
            snprintf(piece, sizeof(piece), t == d->quad.cone_beg[c] ? " [ - %s ^2" : " + %s ^2",
                     name);
            lp_put_piece(w, piece);
        }
        lp_put_piece(w, " ] <= 0\n");
    }
    return w->failed ? ERR_FILE_WRITE : 0;
}

// Lists only bounds that differ from the defaults. Magnitudes of 1e30 and above count as infinite.
int lp_write_bounds(LpWriter *w, const LpModelView *v) {
    lp_out_text(w, "Bounds\n");
    lp_out_text(w, "\\ Note: variable lower bounds are 0 unless specified otherwise\n");
    char name[LP_NAME_SIZE], a[LP_NUMBER_SIZE], b[LP_NUMBER_SIZE];
    for (int j = 0; j < v->n; j++) {
        double lb = v->lb[j], ub = v->ub[j];
        // The default range is zero to infinity, or zero to one for a binary variable. A binary
        // fixed at 0 fails the test and is written as "x = 0".
        if (lb == 0.0 && (ub >= 1e30 || (v->vtype[j] == 'B' && ub == 1.0))) continue;
        KSM_TRY(lp_var_name(w, j, name));
        lp_format_number(a, lb, 1);
        lp_format_number(b, ub, 1);
        // The order of the tests matters. Equality is tested before the zero lower bound, so a
        // variable fixed at 0 is not written as "x <= 0". An infinite lower bound with a finite
        // upper one has to be spelled out, because the default lower bound of 0 would apply
        // otherwise.
        if (lb <= -1e30 && ub >= 1e30)
            lp_out(w, " %s free\n", name);
        else if (lb == ub)
            lp_out(w, " %s = %s\n", name, a);
        else if (lb == 0.0)
            lp_out(w, " %s <= %s\n", name, b);
        else if (ub >= 1e30)
            lp_out(w, " %s >= %s\n", name, a);
        else if (lb <= -1e30)
            lp_out(w, " -infinity <= %s <= %s\n", name, b);
        else
            lp_out(w, " %s <= %s <= %s\n", a, name, b);
    }
    ModelData *d = w->model->data;
    if (d->multiobj_flag != 0) {
        for (int i = 0; i < d->num_obj; i++) {
            double con = d->objn.con != nullptr ? d->objn.con[i] : 0.0;
            if (std::fabs(con) > 1e-100) lp_out(w, " %s%d = 1\n", LP_CONSTANT_NAME, i);
        }
    } else if (w->wrote_constant) {
        lp_out(w, " %s = 1\n", LP_CONSTANT_NAME);
    }
    return w->failed ? ERR_FILE_WRITE : 0;
}

// Makes one pass over the variables for each section. A type may belong to two sections: 'N' is
// listed under both Generals and Semi-continuous, while a type in none of the member strings, such
// as 'C', is not listed.
int lp_write_types(LpWriter *w, const LpModelView *v) {
    static const char *const HEADERS[3] = {"Binaries\n", "Generals\n", "Semi-continuous\n"};
    static const char *const MEMBERS[3] = {"B", "IN", "SN"};
    char name[LP_NAME_SIZE];
    for (int s = 0; s < 3; s++) {
        int header = 0;
        w->L = 0;
        for (int j = 0; j < v->n; j++) {
            // The explicit test for '\0' is needed because strchr finds the terminator of the
            // string and would report a match.
            if (v->vtype[j] == '\0' || strchr(MEMBERS[s], v->vtype[j]) == nullptr) continue;
            if (!header) lp_out_text(w, HEADERS[s]);
            header = 1;
            KSM_TRY(lp_var_name(w, j, name));
            lp_put_list_name(w, name, "\n", 0);
        }
        if (header) lp_out_text(w, "\n");
    }
    return w->failed ? ERR_FILE_WRITE : 0;
}

// Asks for the member count first, then allocates and fetches the sets. A line looks like " s0:
// S1 :: x:1 y:2", with each member followed by its weight.
int lp_write_sos(LpWriter *w) {
    Model *model = w->model;
    Env *env = model->env;
    int nsos = model->data->num_sos;
    if (nsos <= 0) return 0;
    int nummembers = 0;
    int rc = 0;
    KSM_TRY(KSMgetsos(model, &nummembers, nullptr, nullptr, nullptr, nullptr, 0, nsos));
    int *types = static_cast<int *>(env_calloc(env, size_t(nsos), sizeof(int)));
    int *beg = static_cast<int *>(env_calloc(env, size_t(nsos) + 1, sizeof(int)));
    // The extra element keeps the requested size above zero even when the sets have no members.
    int *ind = static_cast<int *>(env_calloc(env, size_t(nummembers) + 1, sizeof(int)));
    double *wt = static_cast<double *>(env_calloc(env, size_t(nummembers) + 1, sizeof(double)));
    if (types == nullptr || beg == nullptr || ind == nullptr || wt == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    KSM_TRY_GOTO(KSMgetsos(model, &nummembers, types, beg, ind, wt, 0, nsos));
    // Sets the end of the last set, so that the loop below can use beg[k + 1] for every set.
    beg[nsos] = nummembers;
    lp_out_text(w, "SOS\n");
    for (int k = 0; k < nsos; k++) {
        char head[64];
        snprintf(head, sizeof(head), " s%d:  %s ::", k, types[k] == 1 ? "S1" : "S2");
        lp_out_text(w, head);
        w->L = int(strlen(head));
        for (int t = beg[k]; t < beg[k + 1]; t++) {
            char name[LP_NAME_SIZE], member[LP_NAME_SIZE + 40];
            KSM_TRY_GOTO(lp_var_name(w, ind[t], name));
            snprintf(member, sizeof(member), "%s:%g", name, wt[t]);
            lp_put_list_name(w, member, "\n    ", 4);
        }
        lp_out_text(w, "\n");
    }
    if (w->failed) rc = ERR_FILE_WRITE;
cleanup:
    env_free(env, types);
    env_free(env, beg);
    env_free(env, ind);
    env_free(env, wt);
    return rc;
}

}  // namespace

// One expression's node list: "( OPCODE , data , parent )" pieces, the
// data of a VARIABLE node being the variable's name.  `last` ends the list.
// Every expression of the file (objective, nonlinear constraints, NL
// general constraints) is written here.
int lp_write_nl_nodes(LpWriter *w, int32_t count, const int32_t *opcode, const double *data,
                      const int32_t *parent, const char *last) {
    // With a count of 0 nothing is written, not even `last`. The caller sets w->L before the call,
    // and long lists wrap between nodes, never inside one.
    char name[LP_NAME_SIZE], num[LP_NUMBER_SIZE], piece[LP_PIECE_SIZE];
    for (int32_t i = 0; i < count; i++) {
        int op = opcode[i];
        if (op == NL_OP_VARIABLE) {
            // For a variable node the data value is the column index, stored as a double.
            KSM_TRY(lp_var_name(w, int(data[i]), name));
        } else if (std::isfinite(data[i])) {
            // Constants are formatted as standalone numbers so that 1 and -1 keep their digits.
            // Infinite and NaN values take the "%g" spelling.
            lp_format_number(num, data[i], 1);
            snprintf(name, sizeof(name), "%s", num);
        } else {
            snprintf(name, sizeof(name), "%g", data[i]);
        }
        snprintf(piece, sizeof(piece), "( %s , %s , %d )%s", NL_OPCODE_TABLE[op].name, name,
                 parent[i], i + 1 < count ? " " : last);
        lp_put_piece(w, piece);
    }
    return 0;
}

namespace {

int lp_write_nl_expr(LpWriter *w, const NLExpr *e, const char *last) {
    return lp_write_nl_nodes(w, e->node_count, e->opcode, e->data, e->parent, last);
}

// "Nonlinear Objective" and "Nonlinear Constraints".
static int lp_write_nl_sections(LpWriter *w) {
    // The objective's expression ends its own line. A constraint's expression ends with a blank
    // instead, because the sense and right-hand side follow on the same line.
    Model *model = w->model;
    const NLStore *s = model->data->nl.store;
    if (s == nullptr) return 0;
    int rc = 0;
    if (s->objective != nullptr && s->objective->node_count > 0) {
        lp_out_text(w, "Nonlinear Objective\n");
        w->L = 0;
        rc = lp_write_nl_expr(w, s->objective, "\n");
    }
    if (rc == 0 && s->num_constrs > 0) lp_out_text(w, "Nonlinear Constraints\n");
    char name[LP_NAME_SIZE], num[LP_NUMBER_SIZE], piece[LP_PIECE_SIZE];
    for (int32_t i = 0; rc == 0 && i < s->num_constrs; i++) {
        // lp_write_model leaves the names empty in generic mode, and the label is then formed here
        // from the constraint's index.
        if (w->generic)
            snprintf(name, sizeof(name), "NLC%d", i);
        else
            written_nlconstr_name(w->names, i, name);
        w->L = 0;
        snprintf(piece, sizeof(piece), " %s: ", name);
        lp_put_piece(w, piece);
        rc = lp_write_nl_expr(w, s->constrs[i], " ");
        if (rc != 0) break;
        if (std::isfinite(s->rhs[i]))
            lp_format_number(num, s->rhs[i], 1);
        else
            snprintf(num, sizeof(num), "%g", s->rhs[i]);
        // The stored sense is a single character: '<' is written as "<=" and '>' as ">=", while
        // '=' stands alone.
        char sense = s->senses[i];
        if (sense == '=')
            snprintf(piece, sizeof(piece), "= %s\n", num);
        else
            snprintf(piece, sizeof(piece), "%c= %s\n", sense, num);
        lp_put_piece(w, piece);
    }
    if (rc == 0 && w->failed) rc = ERR_FILE_WRITE;
    return rc;
}

// The piecewise-linear objective line of variable j, of npts points.
int lp_write_pwl_line(LpWriter *w, int j, int npts) {
    // Writes a line such as " x: (0, 0) (1, 2)". The buffers are sized by the caller's npts before
    // KSMgetpwlobj fills them, so npts has to be the variable's stored number of points.
    Model *model = w->model;
    Env *env = model->env;
    double *x = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(npts)));
    double *y = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(npts)));
    char name[LP_NAME_SIZE], piece[LP_PIECE_SIZE], a[LP_NUMBER_SIZE], b[LP_NUMBER_SIZE];
    int rc = (x == nullptr || y == nullptr) ? ERR_OUT_OF_MEMORY : 0;
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(KSMgetpwlobj(model, j, &npts, x, y));
    KSM_TRY_GOTO(lp_var_name(w, j, name));
    w->L = 0;
    snprintf(piece, sizeof(piece), " %s: ", name);
    lp_put_piece(w, piece);
    for (int k = 0; k < npts; k++) {
        lp_format_number(a, x[k], 1);
        lp_format_number(b, y[k], 1);
        snprintf(piece, sizeof(piece), k + 1 < npts ? "(%s, %s) " : "(%s, %s)\n", a, b);
        lp_put_piece(w, piece);
    }
cleanup:
    env_free(env, x);
    env_free(env, y);
    return rc;
}

// The point counts are indexed by variable, and a count of 0 means an ordinary linear cost. The
// variables listed here are the same ones lp_write_objective marks with __pwl.
int lp_write_pwl_objective(LpWriter *w, const LpModelView *v) {
    ModelData *d = w->model->data;
    if (d->num_pwl_obj_vars <= 0 || d->pwl.npts == nullptr) return 0;
    lp_out_text(w, "PWLObj\n");
    for (int j = 0; j < v->n; j++) {
        const int npts = d->pwl.npts[j];
        if (npts > 0) KSM_TRY(lp_write_pwl_line(w, j, npts));
    }
    return w->failed ? ERR_FILE_WRITE : 0;
}

// Loads the view of the model into v and writes the sections from it; the
// caller releases the view.
int lp_write_sections(LpWriter *w, LpModelView *v) {
    // The view comes first because most of the writers below read from it. An error ends the
    // output at once, and what has been written so far is discarded by lp_write_model.
    Model *model = w->model;
    ModelData *d = model->data;
    KSM_TRY(view_load(model, v));
    // Generic mode hides the model's name along with the names of its elements.
    if (!w->generic && d->model_name != nullptr && d->model_name[0] != '\0')
        lp_out(w, "\\ Model %s\n", d->model_name);
    lp_out_text(w,
                "\\ LP format - for model browsing. Use MPS format to capture full model "
                "detail.\n");
    KSM_TRY(d->multiobj_flag != 0 ? lp_write_multiobj(w, v->n) : lp_write_objective(w, v));
    lp_out_text(w, "Subject To\n");
    // Group 0 holds the ordinary rows. The lazy rows and user cuts come after all the other
    // constraint sections, each group under a header of its own.
    KSM_TRY(lp_write_rows(w, v, 0));
    KSM_TRY(lp_write_qconstrs(w));
    KSM_TRY(lp_write_bilinear(w));
    KSM_TRY(lp_write_cones(w));
    KSM_TRY(lp_write_indicators(w));
    // The three lazy levels, then -1 for user cuts. Without the attribute, the pass for group 0
    // has already written every row.
    static const int LAZY_ORDER[4] = {1, 2, 3, -1};
    for (int k = 0; k < 4; k++)
        if (model->elem_attrs.lazy != nullptr) KSM_TRY(lp_write_rows(w, v, LAZY_ORDER[k]));
    KSM_TRY(lp_write_bounds(w, v));
    KSM_TRY(lp_write_types(w, v));
    KSM_TRY(lp_write_sos(w));
    KSM_TRY(lp_write_pwl_objective(w, v));
    KSM_TRY(lp_write_nl_sections(w));
    KSM_TRY(lp_write_genconstrs(w));
    KSM_TRY(lp_write_scenarios(w));
    lp_out_text(w, "End\n");
    return 0;
}

// Owns the view, so that it is freed on success and on every error path of lp_write_sections.
int lp_write_body(LpWriter *w) {
    Env *env = w->model->env;
    LpModelView v;
    // Has to come before the load: view_free reads every pointer, including those a failed load
    // never reached.
    memset(&v, 0, sizeof(v));
    int rc = lp_write_sections(w, &v);
    view_free(env, &v);
    // Catches a failure recorded after the last section made its own check, such as one while
    // writing the "End" line.
    if (rc == 0 && w->failed) rc = ERR_FILE_WRITE;
    return rc;
}

// 1 when the name ends in ".rlp" (any case), after one compression suffix.
int lp_generic_name(const char *filename) {
    // For "model.RLP.gz" the last dot cuts the length to 9, the end of "model.RLP", and the
    // comparison ignoring case succeeds. The length test keeps the pointer from moving before the
    // start of a short name.
    size_t len = strlen(filename);
    int suffix = compression_suffix_index(filename);
    if (suffix != COMPRESSION_NONE) {
        const char *dot = strrchr(filename, '.');
        if (dot != nullptr) len = size_t(dot - filename);
    }
    return len >= 4 && strncasecmp(filename + len - 4, ".rlp", 4) == 0;
}

// The arrays of the names the writer shows instead of the model's (the
// names are the model's; only the arrays are the writer's).
struct LpShownNames {
    EnvArray<const char *> var;
    EnvArray<const char *> constr;
    EnvArray<const char *> qc;
    EnvArray<const char *> bl;
    EnvArray<const char *> nl;    // nonlinear constraint names (of the nonlinear store)
    EnvArray<const char *> objn;  // objective names of a multi-objective model
    EnvArray<const char *> scen;  // scenario names
    EnvArray<const char *> gen;   // general-constraint names, one per constraint
};

// The check and the choice of every name the writer takes from the model:
// into *out (null when there are no names) goes a copy, held in *shown, of
// the `count` names of a kind in which each name the LP reader would not
// read back as the same name at `place` is null, so that the element's
// default name is written; a warning names the first such name and the
// count.
int lp_readable_names(Env *env, const char *const *names, int count, int place,
                      const char *kind, EnvArray<const char *> *shown, const char *const **out) {
    *out = nullptr;
    // With *out already null, a kind that has no stored names or no elements is written with
    // default names.
    if (names == nullptr || count <= 0) return 0;
    KSM_TRY(shown->reserve_zeroed(env, count));
    int replaced = 0;
    const char *first = nullptr;
    for (int k = 0; k < count; k++) {
        // A null entry already means a default name, so it is passed on and does not count as
        // replaced.
        if (names[k] == nullptr || lp_name_reads_back(names[k], place)) {
            (*shown)[k] = names[k];
        } else {
            if (first == nullptr) first = names[k];
            replaced++;
        }
    }
    if (replaced > 0)
        log_printf(env,
                   "Warning: default names written for %d %s name(s) that do not read back "
                   "from LP format, such as \"%s\"\n",
                   replaced, kind, first);
    *out = shown->data();
    return 0;
}

// Sets *repeated when two of `count` variables (constraints when `constrs`
// is set) are written under the same name, stored or default.
int lp_written_names_repeat(Env *env, const ModelData *d, const WrittenNames *names, int constrs,
                            int count, int *repeated) {
    *repeated = 0;
    // Fewer than two names cannot repeat, so no table is needed.
    if (count <= 1) return 0;
    // Sizes the table at about 1.4 slots per name, 1401 for 1000 names before rounding to a prime.
    // The cap keeps the value within the range of int32_t for the conversion below.
    double wanted = 1.4 * double(count) + 1.0;
    if (wanted > 2e9) wanted = 2e9;
    StringTable *table = nullptr;
    int rc = string_table_create(env, next_prime(int32_t(wanted)), 0, 1, &table);
    char name[LP_NAME_SIZE];
    // Goes through the names as they will be written, so a stored name that equals another
    // element's default name is found as well as two equal stored names.
    for (int k = 0; rc == 0 && k < count; k++) {
        if (constrs)
            written_constr_name(names, k, name);
        else
            written_var_name(d, names, k, name);
        rc = string_table_add(env, table, name, k);
    }
    if (rc == 0) *repeated = string_table_duplicate_seen(table);
    string_table_free(env, &table);
    return rc;
}

// Chooses into *names, from the model's names `own`, only names that read
// back (lp_readable_names) and keeps every name that the reader looks
// elements up by distinct: the variables, and the linear constraints that
// scenarios change.  A kind in which two elements would be written under
// one name (two equal names, or a default name equal to a name in use) is
// written with default names only, which are all distinct.
int lp_settle_names(Env *env, const ModelData *d, const WrittenNames *own, LpShownNames *shown,
                    WrittenNames *names) {
    // The entries of *names will point into the arrays of *shown, so *shown has to live as long as
    // *names is used.
    const NLStore *nl = d->nl.store;
    *names = *own;
    KSM_TRY(lp_readable_names(env, own->var, d->num_vars, LP_NAME_VARIABLE, "variable",
                              &shown->var, &names->var));
    KSM_TRY(lp_readable_names(env, own->constr, d->num_constrs, LP_NAME_LABEL, "constraint",
                              &shown->constr, &names->constr));
    KSM_TRY(lp_readable_names(env, own->qc, d->num_qconstrs, LP_NAME_LABEL, "Q constraint",
                              &shown->qc, &names->qc));
    KSM_TRY(lp_readable_names(env, own->bl, d->num_bilinear, LP_NAME_LABEL,
                              "bilinear constraint", &shown->bl, &names->bl));
    if (nl != nullptr)
        KSM_TRY(lp_readable_names(env, own->nl, nl->num_constrs, LP_NAME_LABEL,
                                  "nonlinear constraint", &shown->nl, &names->nl));
    if (d->multiobj_flag != 0)
        KSM_TRY(lp_readable_names(env, own->objn, d->num_obj, LP_NAME_OBJECTIVE, "objective",
                                  &shown->objn, &names->objn));
    KSM_TRY(lp_readable_names(env, own->scen, d->num_scenarios, LP_NAME_SCENARIO, "scenario",
                              &shown->scen, &names->scen));
    KSM_TRY(lp_readable_names(env, own->gen, d->num_gen_constrs, LP_NAME_LABEL,
                              "general constraint", &shown->gen, &names->gen));

    // The test for repeats comes after the replacements above, because a default name put in for
    // an unreadable one may collide with a name still in use.
    int repeated = 0;
    if (names->var != nullptr)
        KSM_TRY(lp_written_names_repeat(env, d, names, 0, d->num_vars, &repeated));
    if (repeated) {
        names->var = nullptr;
        log_printf(env, "Warning: default variable names used to write lp file\n");
    }
    // Cleared because the check below is skipped for a model without scenarios, and a repeat among
    // the variables would otherwise drop the constraint names too.
    repeated = 0;
    if (names->constr != nullptr && d->num_scenarios > 0)
        KSM_TRY(lp_written_names_repeat(env, d, names, 1, d->num_constrs, &repeated));
    if (repeated) {
        names->constr = nullptr;
        log_printf(env, "Warning: default constraint names used to write lp file\n");
    }
    return 0;
}

}  // namespace

// Settles the names, switches to the C locale, opens the file, writes the body and then closes or
// discards the output. The file is opened last, so an error in the names or the allocation never
// touches an existing file.
int lp_write_model(Model *model, const char *filename, int *opened) {
    int rc = 0;
    KSM_TRY(file_write_preamble(model, filename, opened, "LP"));
    Env *env = model->env;
    ModelData *d = model->data;

    // Names: generic mode shows none; otherwise the check warns about
    // missing, repeated, spaced and colon-bearing names, and each name that
    // the reader would not read back as the same name is written as the
    // element's default name.
    const int generic = lp_generic_name(filename) || env->pv.IgnoreNames != 0;
    // Left empty in generic mode, which makes the writer use default names for everything.
    WrittenNames names = {};
    LpShownNames shown;
    if (!generic) {
        // This array ends with the block. lp_settle_names sets names.gen either to null or to an
        // array in `shown`, which lives until the function returns, so nothing used later refers
        // to it.
        EnvArray<const char *> gen;
        WrittenNames own = {};
        KSM_TRY(written_names_of_model(env, d, &gen, &own));
        // The check only warns here: the names are settled one by one.
        WrittenNames checked = own;
        KSM_TRY(written_names_check(env, d, 1, 1, 1, 1, 1, &checked));
        KSM_TRY(lp_settle_names(env, d, &own, &shown, &names));
    }

    // Zeroed memory gives the starting state the output functions rely on: an empty buffer, column
    // 0 and no failure.
    LpWriter *w = static_cast<LpWriter *>(env_calloc(env, 1, sizeof(LpWriter)));
    if (w == nullptr) return ERR_OUT_OF_MEMORY;
    w->model = model;
    w->names = &names;
    w->generic = generic;

    // Number formatting and strtod follow the locale. Under one with a decimal comma, 0.5 would be
    // written as "0,5", so the C locale has to be in force for the whole body and is restored
    // before returning.
    LocaleGuard guard = {nullptr, nullptr};
    rc = push_c_locale(env, &guard);
    char error_text[COMPRESSED_ERROR_TEXT];
    if (rc == 0) {
        w->file = file_open_maybe_compressed(filename, "w", &w->kind, error_text);
        if (w->file == nullptr) {
            rc = ERR_FILE_WRITE;
            // A message from the opening function is preferred, as it can be more specific than
            // the general one.
            if (error_text[0] != '\0')
                set_model_error(model, rc, 0, "'%s'", error_text);
            else
                set_model_error(model, rc, 0, "Unable to write to file '%s'", filename);
        }
    }
    if (rc == 0) {
        // Set only once the stream exists, so the caller can tell a failure to open from a failure
        // while writing.
        if (opened != nullptr) *opened = 1;
        rc = lp_write_body(w);
        // The tail of the output is still in the buffer here. The flush has to come before
        // w->failed is tested and the stream closed, or an error in the last part would be missed.
        lp_out_flush(w);
        if (rc == 0 && w->failed) rc = ERR_FILE_WRITE;
        if (rc == 0) {
            // Closing can fail too, for example when the last buffered data do not fit on the
            // disk, so its result decides whether the write succeeded.
            if (file_close_maybe_compressed(w->file, w->kind) != 0) {
                rc = ERR_FILE_WRITE;
                set_model_error(model, rc, 0, "Unable to write to file '%s'", filename);
            }
        } else {
            file_discard_maybe_compressed(w->file, w->kind);
            // Only write errors get their message here; other codes are passed on as the failing
            // call left them.
            if (rc == ERR_FILE_WRITE)
                set_model_error(model, rc, 0, "Unable to write to file '%s'", filename);
        }
        w->file = nullptr;
    }
    pop_c_locale(&guard);
    env_free(env, w);
    return rc;
}

// Builds a separate model from the IIS through KSMiismodel and writes it like any other. That
// sub-model belongs to this function and is destroyed whether or not the write succeeds.
int write_iis_lp_file(Model *model, const char *filename, int *opened) {
    if (opened != nullptr) *opened = 0;
    KSM_TRY(check_model(model, 1));
    Model *sub = nullptr;
    KSM_TRY(KSMiismodel(model, &sub));
    const int rc = lp_write_model(sub, filename, opened);
    // The writer's message is on the sub-model; the caller reads the model's.
    if (rc != 0) set_model_error(model, rc, 1, "%s", KSMgetmerrormsg(sub));
    model_destroy(&sub);
    return rc;
}

// Checks the model, then reports ERR_NOT_SUPPORTED with a message on it. No file is created or
// changed, and *opened stays 0.
int write_dual_lp_file(Model *model, const char *filename, int *opened) {
    if (opened != nullptr) *opened = 0;
    KSM_TRY(check_model(model, 1));
    (void)filename;
    set_model_error(model, ERR_NOT_SUPPORTED, 1,
                    "Writing the dual model is not available in this build");
    return ERR_NOT_SUPPORTED;
}
