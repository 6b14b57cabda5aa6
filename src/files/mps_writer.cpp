// MPS format writer: mps_write_model and the dual-form entry.
//
// The writer reads the model in the caller's form through the attribute
// interface and the model queries (objective sense, negated '>' rows and
// scaling are undone there), so the model data are never changed; the
// linear matrix is read column by column from the model's arrays, through
// the coefficient conversion of the queries, so that it is never copied
// whole.  Each
// variable's entries of every kind (objectives, linear rows, linear parts of
// quadratic, bilinear and indicator rows) are gathered column-wise first so
// that COLUMNS is written in one pass over the variables.
//
// A written file must read back as the same model: names that would not
// survive the trip (missing, repeated across any row kind, holding white
// space or a colon, empty) are replaced by default names for the call, the
// objective row gets a name no constraint uses, and an output that cannot be
// completed is discarded so that no truncated file is left behind.  The
// format has no section for second-order cones: each is written as the
// quadratic constraint that holds the same points (the members' squares
// minus the head's square at most 0, as the LP writer writes it), and
// reads back as such.  A model that the reader would refuse (several
// objectives with scenarios) is refused before a file is made.
#include "files/mps_writer.h"
#include "model/written_names.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <utility>

#include "files/file_dispatch.h"
#include "files/file_formats.h"
#include "files/file_types.h"
#include "files/mps_format.h"
#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_queries.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/hash_table.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/row_store.h"
#include "runtime/text.h"

namespace {

// Text buffers for one name and one number.  Stored names are at most 255
// characters (longer ones make their kind fall back to default names).
constexpr int MPS_NAME_SIZE = 512;
constexpr int MPS_NUMBER_SIZE = 64;
constexpr size_t MPS_NAME_LIMIT = 255;
// Room for the row name of one cone: "cone%d", with "_%d" when another row
// has that name.
constexpr int MPS_CONE_NAME_SIZE = 32;

// Characters that a name in an MPS file cannot hold: the field separators,
// line breaks and the colon.
constexpr const char *MPS_NAME_BREAKERS = " \t\n\r\v\f:";

// 1 when a name reads back as itself from a data field.
int mps_name_safe(const char *name) {
    if (name == nullptr || name[0] == '\0') return 0;
    if (strnlen(name, MPS_NAME_LIMIT + 1) > MPS_NAME_LIMIT) return 0;
    return strpbrk(name, MPS_NAME_BREAKERS) == nullptr;
}

// 1 when an objective or scenario name may be written as it is.
int mps_plain_name(const char *name) {
    return mps_name_safe(name) && strchr(name, '\\') == nullptr;
}

void mps_number(char *buf, double value) {
    format_double(buf, value);
}

// 1 when a kind of names holds one that is not safe for the format.
int mps_names_unsafe(int count, const char *const *names) {
    if (names == nullptr) return 0;
    for (int k = 0; k < count; k++)
        if (!mps_name_safe(names[k])) return 1;
    return 0;
}

// Everything one write reads, in the caller's form.  The arrays are owned
// and free themselves when the record goes.
struct MpsWriter {
    Model *model;
    Env *env;
    ModelData *d;
    OutFile *out;
    int names_in_use;
    WrittenNames names;  // the names written: null arrays get default names
    int mip_like;
    int n;
    int m;
    int sense;
    double objcon;
    EnvArray<double> obj;
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<char> vtype;
    EnvArray<double> rhs;
    EnvArray<char> rsense;
    const int32_t *lazy;     // null when absent or all zero
    EnvArray<char> pwl_var;  // n: 1 when the variable has a piecewise-linear objective
    // Linear parts of quadratic and bilinear rows, column-wise.
    EnvArray<int64_t> qb_beg;
    EnvArray<int> qb_con;  // quadratic constraint k, or num_qconstrs + bilinear index
    EnvArray<double> qb_val;
    // Linear parts of indicator constraints, column-wise.
    EnvArray<int64_t> ib_beg;
    EnvArray<int> ib_gen;
    EnvArray<double> ib_val;
    // Objectives of a multi-objective model, column-wise.
    EnvArray<int64_t> ob_beg;
    EnvArray<int> ob_obj;
    EnvArray<double> ob_val;
    char objname[MPS_NAME_SIZE];  // the single objective row
    EnvArray<char> objn_names;    // num_obj names of MPS_NAME_SIZE bytes
    EnvArray<char> cone_names;    // num_cones row names of MPS_CONE_NAME_SIZE bytes
};

// Reads the linear data, bounds and types in the caller's form.
int mps_load_view(MpsWriter *w) {
    Model *model = w->model;
    Env *env = w->env;
    ModelData *d = w->d;
    KSM_TRY(KSMgetintattr(model, "ModelSense", &w->sense));
    KSM_TRY(KSMgetdblattr(model, "ObjCon", &w->objcon));
    const int64_t n = w->n, m = w->m;
    KSM_TRY(w->obj.reserve_zeroed(env, n));
    KSM_TRY(w->lb.reserve_zeroed(env, n));
    KSM_TRY(w->ub.reserve_zeroed(env, n));
    KSM_TRY(w->vtype.reserve_zeroed(env, n));
    KSM_TRY(w->pwl_var.reserve_zeroed(env, n));
    KSM_TRY(w->rhs.reserve_zeroed(env, m));
    KSM_TRY(w->rsense.reserve_zeroed(env, m));
    if (w->n > 0) {
        if (d->multiobj_flag == 0)
            KSM_TRY(KSMgetdblattrarray(model, "Obj", 0, w->n, w->obj.data()));
        KSM_TRY(KSMgetdblattrarray(model, "LB", 0, w->n, w->lb.data()));
        KSM_TRY(KSMgetdblattrarray(model, "UB", 0, w->n, w->ub.data()));
        if (d->lin.vtype != nullptr)
            KSM_TRY(KSMgetcharattrarray(model, "VType", 0, w->n, w->vtype.data()));
        if (d->lin.vtype == nullptr) memset(w->vtype.data(), 'C', size_t(n));
        if (d->num_pwl_obj_vars > 0) {
            for (int j = 0; j < w->n; j++) {
                if (d->pwl.npts != nullptr)
                    w->pwl_var[j] = d->pwl.npts[j] > 0;
                else if (d->pwl.slope_count != nullptr)
                    w->pwl_var[j] = d->pwl.slope_count[j] > 0;
            }
        }
    }
    if (w->m > 0) {
        KSM_TRY(KSMgetdblattrarray(model, "RHS", 0, w->m, w->rhs.data()));
        KSM_TRY(KSMgetcharattrarray(model, "Sense", 0, w->m, w->rsense.data()));
    }
    w->lazy = nullptr;
    if (model->elem_attrs.lazy != nullptr)
        for (int i = 0; i < w->m && w->lazy == nullptr; i++)
            if (model->elem_attrs.lazy[i] != 0) w->lazy = model->elem_attrs.lazy;
    return 0;
}

// Counting sort of (column, owner, value) triples into column order; the
// triples come in owner order, so each column lists its owners in order.
struct MpsTriples {
    int count;
    int *col;
    int *owner;
    double *val;
};

// The outputs are set only when every array could be allocated.
int mps_columnwise(Env *env, int n, const MpsTriples *t, EnvArray<int64_t> *beg_out,
                   EnvArray<int> *owner_out, EnvArray<double> *val_out) {
    EnvArray<int64_t> beg, fill;
    EnvArray<int> owner;
    EnvArray<double> val;
    KSM_TRY(beg.reserve_zeroed(env, int64_t(n) + 1));
    KSM_TRY(owner.reserve_zeroed(env, t->count));
    KSM_TRY(val.reserve_zeroed(env, t->count));
    for (int k = 0; k < t->count; k++) beg[t->col[k] + 1]++;
    for (int j = 0; j < n; j++) beg[j + 1] += beg[j];
    KSM_TRY(fill.reserve_zeroed(env, int64_t(n) + 1));
    memcpy(fill.data(), beg.data(), sizeof(int64_t) * (size_t(n) + 1));
    for (int k = 0; k < t->count; k++) {
        int64_t p = fill[t->col[k]]++;
        owner[p] = t->owner[k];
        val[p] = t->val[k];
    }
    *beg_out = std::move(beg);
    *owner_out = std::move(owner);
    *val_out = std::move(val);
    return 0;
}

void mps_triples_free(Env *env, MpsTriples *t) {
    env_free(env, t->col);
    env_free(env, t->owner);
    env_free(env, t->val);
}

int mps_triples_alloc(Env *env, MpsTriples *t, int64_t count) {
    int rc = 0;
    t->count = 0;
    t->col = env_calloc_array<int>(env, size_t(count), &rc);
    t->owner = env_calloc_array<int>(env, size_t(count), &rc);
    t->val = env_calloc_array<double>(env, size_t(count), &rc);
    return rc;
}

void mps_triples_push(MpsTriples *t, int col, int owner, double val) {
    t->col[t->count] = col;
    t->owner[t->count] = owner;
    t->val[t->count] = val;
    t->count++;
}

// The column-wise copies of the linear parts of quadratic, bilinear and
// indicator rows, and of the objectives of a multi-objective model.
// The column-wise form of the linear terms of the quadratic and bilinear
// constraints.
int mps_build_qc_columns(MpsWriter *w) {
    Env *env = w->env;
    ModelData *d = w->d;
    MpsTriples t = {0, nullptr, nullptr, nullptr};
    int64_t total = 0;
    for (int k = 0; k < d->num_qconstrs; k++) total += d->quad.qc_lbeg[k + 1] - d->quad.qc_lbeg[k];
    for (int k = 0; k < d->num_bilinear; k++) total += d->quad.bl_beg[k + 1] - d->quad.bl_beg[k];
    int rc = 0;
    KSM_TRY_GOTO(mps_triples_alloc(env, &t, total));
    for (int k = 0; k < d->num_qconstrs; k++)
        for (int p = d->quad.qc_lbeg[k]; p < d->quad.qc_lbeg[k + 1]; p++)
            mps_triples_push(&t, d->quad.qc_lind[p], k, d->quad.qc_lval[p]);
    for (int k = 0; k < d->num_bilinear; k++)
        for (int p = d->quad.bl_beg[k]; p < d->quad.bl_beg[k + 1]; p++)
            mps_triples_push(&t, d->quad.bl_ind[p], d->num_qconstrs + k, d->quad.bl_val[p]);
    KSM_TRY_GOTO(mps_columnwise(env, w->n, &t, &w->qb_beg, &w->qb_con, &w->qb_val));
cleanup:
    mps_triples_free(env, &t);
    return rc;
}

// The column-wise form of the indicator constraints' rows.
int mps_build_indicator_columns(MpsWriter *w) {
    Env *env = w->env;
    ModelData *d = w->d;
    MpsTriples t = {0, nullptr, nullptr, nullptr};
    int64_t total = 0;
    for (int k = 0; k < d->num_gen_constrs; k++)
        if (d->nl.gen_constrs[k]->type == GENCONSTR_INDICATOR) total += d->nl.gen_constrs[k]->nvars;
    int rc = 0;
    KSM_TRY_GOTO(mps_triples_alloc(env, &t, total));
    for (int k = 0; k < d->num_gen_constrs; k++) {
        const GenConstr *g = d->nl.gen_constrs[k];
        if (g->type != GENCONSTR_INDICATOR) continue;
        for (int p = 0; p < g->nvars; p++) mps_triples_push(&t, g->vars[p], k, g->coefs[p]);
    }
    KSM_TRY_GOTO(mps_columnwise(env, w->n, &t, &w->ib_beg, &w->ib_gen, &w->ib_val));
cleanup:
    mps_triples_free(env, &t);
    return rc;
}

// The column-wise form of the objectives of a multi-objective model.
int mps_build_objective_columns(MpsWriter *w) {
    Env *env = w->env;
    ModelData *d = w->d;
    MpsTriples t = {0, nullptr, nullptr, nullptr};
    int64_t total = 0;
    int rc = 0;
    for (int i = 0; i < d->num_obj; i++) {
        int32_t len = 0;
        KSM_TRY_GOTO(row_store_get_row(env, d->objn.rows, i, &len, nullptr, nullptr));
        total += len;
    }
    KSM_TRY_GOTO(mps_triples_alloc(env, &t, total));
    for (int i = 0; i < d->num_obj; i++) {
        int32_t len = 0, *ind = nullptr;
        double *val = nullptr;
        KSM_TRY_GOTO(row_store_get_row(env, d->objn.rows, i, &len, &ind, &val));
        for (int k = 0; k < len; k++)
            if (val[k] != 0.0) mps_triples_push(&t, ind[k], i, val[k]);
    }
    KSM_TRY_GOTO(mps_columnwise(env, w->n, &t, &w->ob_beg, &w->ob_obj, &w->ob_val));
cleanup:
    mps_triples_free(env, &t);
    return rc;
}

int mps_build_columnwise(MpsWriter *w) {
    KSM_TRY(mps_build_qc_columns(w));
    KSM_TRY(mps_build_indicator_columns(w));
    if (w->d->multiobj_flag == 0) return 0;
    return mps_build_objective_columns(w);
}

// ---- Names ----

// The name of a general constraint as written: its stored name (':' and
// blanks never occur in a name that passed the checks) or "gen%d".
void mps_gen_name(const WrittenNames *names, int k, char *buf) {
    const char *name = names->gen != nullptr ? names->gen[k] : nullptr;
    if (name != nullptr)
        snprintf(buf, MPS_NAME_SIZE, "%s", name);
    else
        snprintf(buf, MPS_NAME_SIZE, "gen%d", k);
}

// Visits the name of every row the file holds (linear, indicator,
// quadratic, bilinear) and of every other general constraint, as written.
template <typename Fn>
int mps_for_each_row_name(const MpsWriter *w, Fn fn) {
    const ModelData *d = w->d;
    char name[MPS_NAME_SIZE];
    for (int i = 0; i < d->num_constrs; i++) {
        written_constr_name(&w->names, i, name);
        KSM_TRY(fn(name));
    }
    for (int k = 0; k < d->num_gen_constrs; k++) {
        mps_gen_name(&w->names, k, name);
        KSM_TRY(fn(name));
    }
    for (int k = 0; k < d->num_qconstrs; k++) {
        written_qconstr_name(&w->names, k, name);
        KSM_TRY(fn(name));
    }
    for (int k = 0; k < d->num_bilinear; k++) {
        written_bilinear_name(&w->names, k, name);
        KSM_TRY(fn(name));
    }
    return 0;
}

// Builds the table of the row names as written.  *repeated is set when two
// rows share a name.
int mps_row_name_table(const MpsWriter *w, StringTable **out, int *repeated) {
    const ModelData *d = w->d;
    Env *env = w->env;
    int64_t total = int64_t(d->num_constrs) + d->num_gen_constrs + d->num_qconstrs +
                    d->num_bilinear + d->num_cones;
    double wanted = 1.4 * double(total) + 1.0;
    if (wanted > 2e9) wanted = 2e9;
    StringTable *table = nullptr;
    KSM_TRY(string_table_create(env, next_prime(int32_t(wanted)), 0, 0, &table));
    *repeated = 0;
    int32_t count = 0;
    int rc = mps_for_each_row_name(w, [&](const char *name) {
        if (string_table_find(table, name) >= 0) *repeated = 1;
        return string_table_add(env, table, name, count++);
    });
    if (rc != 0) {
        string_table_free(env, &table);
        return rc;
    }
    *out = table;
    return 0;
}

// Picks "base", or "base_1", "base_2", ... when a row or an earlier
// objective already uses the name; the choice is added to the table.
int mps_free_row_name(Env *env, StringTable *rows, const char *base, char *buf) {
    snprintf(buf, MPS_NAME_SIZE, "%s", base);
    // The base is shortened so that the suffix always fits: a cut suffix
    // would give the same name again and again.
    const int room = int(MPS_NAME_SIZE) - 12;
    const int len = int(std::min(std::strlen(base), size_t(room)));
    for (int k = 1; string_table_find(rows, buf) >= 0; k++)
        snprintf(buf, MPS_NAME_SIZE, "%.*s_%d", len, base, k);
    return string_table_add(env, rows, buf, 0);
}

// Settles every name of the write: the checks of names in use, the
// fallbacks to default names, and the objective row names.
// w->names starts as the model's own names `own`, or none when names are
// not in use.
int mps_settle_names(MpsWriter *w, const WrittenNames *own) {
    Env *env = w->env;
    ModelData *d = w->d;
    WrittenNames *names = &w->names;
    if (w->names_in_use) {
        KSM_TRY(written_names_check(env, d, 1, 1, 1, 1, 1, names));
        // Names the check lets through but a reader would split or cut.
        if (mps_names_unsafe(d->num_vars, names->var)) names->var = nullptr;
        if (mps_names_unsafe(d->num_constrs, names->constr)) names->constr = nullptr;
        if (mps_names_unsafe(d->num_qconstrs, names->qc)) names->qc = nullptr;
        if (mps_names_unsafe(d->num_bilinear, names->bl)) names->bl = nullptr;
        int gen_ok = 1;
        for (int k = 0; names->gen != nullptr && k < d->num_gen_constrs && gen_ok; k++)
            gen_ok = mps_name_safe(names->gen[k]);
        if (!gen_ok) names->gen = nullptr;
    }

    StringTable *rows = nullptr;
    int repeated = 0;
    int rc = mps_row_name_table(w, &rows, &repeated);
    if (rc == 0 && repeated) {
        // Two rows of different kinds share a name (also a stored name
        // equal to another kind's default name): every row kind is written
        // under its default name, which differ by their prefixes.
        string_table_free(env, &rows);
        names->constr = nullptr;
        names->qc = nullptr;
        names->bl = nullptr;
        names->gen = nullptr;
        rc = mps_row_name_table(w, &rows, &repeated);
    }
    if (rc == 0 && w->names_in_use) {
        if (own->var != nullptr && names->var == nullptr)
            log_printf(env, "Warning: default variable names used to write mps file\n");
        if (own->constr != nullptr && names->constr == nullptr)
            log_printf(env, "Warning: default constraint names used to write mps file\n");
        if (own->qc != nullptr && names->qc == nullptr && d->num_qconstrs > 0)
            log_printf(env, "Warning: default Q constraint names used to write mps file\n");
        if (own->bl != nullptr && names->bl == nullptr && d->num_bilinear > 0)
            log_printf(env, "Warning: default bilinear constraint names used to write mps file\n");
    }
    if (rc == 0 && d->multiobj_flag != 0) {
        rc = w->objn_names.reserve_zeroed(env,
                                          int64_t(d->num_obj > 0 ? d->num_obj : 1) * MPS_NAME_SIZE);
        char base[MPS_NAME_SIZE];
        for (int i = 0; rc == 0 && i < d->num_obj; i++) {
            const char *name = d->objn.name != nullptr ? d->objn.name[i] : nullptr;
            if (w->names_in_use && mps_plain_name(name))
                snprintf(base, sizeof(base), "%s", name);
            else
                snprintf(base, sizeof(base), "OBJ%d", i);
            rc = mps_free_row_name(env, rows, base, &w->objn_names[int64_t(i) * MPS_NAME_SIZE]);
        }
    } else if (rc == 0) {
        rc = mps_free_row_name(env, rows, "OBJ", w->objname);
    }
    if (rc == 0 && d->num_cones > 0) {
        rc = w->cone_names.reserve_zeroed(env, int64_t(d->num_cones) * MPS_CONE_NAME_SIZE);
        char base[MPS_NAME_SIZE], name[MPS_NAME_SIZE];
        for (int c = 0; rc == 0 && c < d->num_cones; c++) {
            snprintf(base, sizeof(base), "cone%d", c);
            rc = mps_free_row_name(env, rows, base, name);
            snprintf(&w->cone_names[int64_t(c) * MPS_CONE_NAME_SIZE], MPS_CONE_NAME_SIZE, "%.*s",
                     MPS_CONE_NAME_SIZE - 1, name);
        }
    }
    string_table_free(env, &rows);
    return rc;
}

const char *mps_objn_name(const MpsWriter *w, int i) {
    return &w->objn_names[int64_t(i) * MPS_NAME_SIZE];
}

const char *mps_cone_name(const MpsWriter *w, int c) {
    return &w->cone_names[int64_t(c) * MPS_CONE_NAME_SIZE];
}

// ---- Sections ----

char mps_sense_letter(char sense) {
    return sense == '=' ? 'E' : sense == '<' ? 'L' : 'G';
}

int mps_write_rows(MpsWriter *w) {
    Model *model = w->model;
    ModelData *d = w->d;
    OutFile *out = w->out;
    char name[MPS_NAME_SIZE], num[MPS_NUMBER_SIZE];
    outfile_printf(out, "ROWS\n");
    if (d->multiobj_flag != 0) {
        for (int i = 0; i < d->num_obj; i++) {
            outfile_printf(out, " N  %s", mps_objn_name(w, i));
            outfile_printf(out, "       %d", d->objn.priority != nullptr ? d->objn.priority[i] : 0);
            mps_number(num, d->objn.weight != nullptr ? d->objn.weight[i] : 1.0);
            outfile_printf(out, "  %s", num);
            mps_number(num, d->objn.abstol != nullptr ? d->objn.abstol[i] : 0.0);
            outfile_printf(out, "  %s", num);
            mps_number(num, d->objn.reltol != nullptr ? d->objn.reltol[i] : 0.0);
            outfile_printf(out, "  %s\n", num);
        }
    } else {
        outfile_printf(out, " N  %s\n", w->objname);
    }
    for (int i = 0; i < w->m; i++) {
        if (w->lazy != nullptr && w->lazy[i] != 0) continue;
        written_constr_name(&w->names, i, name);
        outfile_printf(out, " %c  %-8s\n", mps_sense_letter(w->rsense[i]), name);
    }
    for (int k = 0; k < d->num_gen_constrs; k++) {
        const GenConstr *g = d->nl.gen_constrs[k];
        if (g->type != GENCONSTR_INDICATOR) continue;
        mps_gen_name(&w->names, k, name);
        outfile_printf(out, " %c  %-8s\n", mps_sense_letter(g->sense), name);
    }
    if (d->num_qconstrs > 0) {
        char *qsense = static_cast<char *>(env_malloc(w->env, size_t(d->num_qconstrs)));
        if (qsense == nullptr) return ERR_OUT_OF_MEMORY;
        int rc = KSMgetcharattrarray(model, "QCSense", 0, d->num_qconstrs, qsense);
        for (int k = 0; rc == 0 && k < d->num_qconstrs; k++) {
            written_qconstr_name(&w->names, k, name);
            if (rc == 0) outfile_printf(out, " %c  %-8s\n", mps_sense_letter(qsense[k]), name);
        }
        env_free(w->env, qsense);
        if (rc != 0) return rc;
    }
    for (int c = 0; c < d->num_cones; c++) outfile_printf(out, " L  %-8s\n", mps_cone_name(w, c));
    for (int k = 0; k < d->num_bilinear; k++) {
        written_bilinear_name(&w->names, k, name);
        outfile_printf(out, " %c  %-8s\n", mps_sense_letter(d->quad.bl_sense[k]), name);
    }
    if (w->lazy == nullptr) return 0;
    static const int GROUP_VALUE[4] = {1, 2, 3, -1};
    static const char *const GROUP_HEADER[4] = {"LAZYCONS", "LAZYCONS 2", "LAZYCONS 3", "USERCUTS"};
    for (int g = 0; g < 4; g++) {
        int header = 0;
        for (int i = 0; i < w->m; i++) {
            if (w->lazy[i] != GROUP_VALUE[g]) continue;
            if (!header) outfile_printf(out, "%s\n", GROUP_HEADER[g]);
            header = 1;
            written_constr_name(&w->names, i, name);
            outfile_printf(out, " %c  %-8s\n", mps_sense_letter(w->rsense[i]), name);
        }
    }
    return 0;
}

int mps_is_integer_type(char type) { return model_type_integral(type) ? 1 : 0; }

int mps_write_columns(MpsWriter *w) {
    ModelData *d = w->d;
    OutFile *out = w->out;
    char var[MPS_NAME_SIZE], row[MPS_NAME_SIZE], num[MPS_NUMBER_SIZE];
    outfile_printf(out, "COLUMNS\n");
    int in_run = 0;
    for (int j = 0; j < w->n; j++) {
        if (w->mip_like) {
            int integer = mps_is_integer_type(w->vtype[j]);
            if (integer && !in_run)
                outfile_printf(out, "    MARKER    %s                 %s\n", "'MARKER'",
                               "'INTORG'");
            if (!integer && in_run)
                outfile_printf(out, "    MARKER    %s                 %s\n", "'MARKER'",
                               "'INTEND'");
            in_run = integer;
        }
        written_var_name(w->d, &w->names, j, var);
        // The column's linear entries straight from the model's arrays, in
        // the caller's form: the matrix is never copied whole.
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        if (d->multiobj_flag != 0) {
            int64_t ob = w->ob_beg[j], oe = w->ob_beg[j + 1];
            if (b == e && ob == oe) {
                outfile_printf(out, "    %-8s  %-8s  %s\n", var, mps_objn_name(w, 0), "0");
            }
            for (int64_t p = ob; p < oe; p++) {
                mps_number(num, w->ob_val[p]);
                outfile_printf(out, "    %-8s  %-8s  %s\n", var, mps_objn_name(w, w->ob_obj[p]),
                               num);
            }
        } else {
            double v = w->pwl_var[j] ? 0.0 : w->obj[j];
            if (v != 0.0 || b == e) {
                mps_number(num, v);
                outfile_printf(out, "    %-8s  %-8s  %s\n", var, w->objname, num);
            }
        }
        for (int64_t p = b; p < e; p++) {
            const int32_t i = d->matrix.row_ind[p];
            written_constr_name(&w->names, i, row);
            mps_number(num, query_user_coef(d, i, j, d->matrix.coef[p]));
            outfile_printf(out, "    %-8s  %-8s  %s\n", var, row, num);
        }
        for (int64_t p = w->qb_beg[j]; p < w->qb_beg[j + 1]; p++) {
            int k = w->qb_con[p];
            if (k < d->num_qconstrs)
                written_qconstr_name(&w->names, k, row);
            else
                written_bilinear_name(&w->names, k - d->num_qconstrs, row);
            mps_number(num, w->qb_val[p]);
            outfile_printf(out, "    %-8s  %-8s  %s\n", var, row, num);
        }
        for (int64_t p = w->ib_beg[j]; p < w->ib_beg[j + 1]; p++) {
            mps_gen_name(&w->names, w->ib_gen[p], row);
            mps_number(num, w->ib_val[p]);
            outfile_printf(out, "    %-8s  %-8s  %s\n", var, row, num);
        }
    }
    if (in_run)
        outfile_printf(out, "    MARKER    %s                 %s\n", "'MARKER'", "'INTEND'");
    return 0;
}

int mps_write_rhs(MpsWriter *w) {
    Model *model = w->model;
    ModelData *d = w->d;
    OutFile *out = w->out;
    char name[MPS_NAME_SIZE], num[MPS_NUMBER_SIZE];
    outfile_printf(out, "RHS\n");
    if (d->multiobj_flag != 0) {
        for (int i = 0; i < d->num_obj; i++) {
            double con = d->objn.con != nullptr ? d->objn.con[i] : 0.0;
            if (con == 0.0) continue;
            mps_number(num, -con);
            outfile_printf(out, "    RHS1      %-8s  %s\n", mps_objn_name(w, i), num);
        }
    } else if (w->objcon != 0.0) {
        mps_number(num, -w->objcon);
        outfile_printf(out, "    RHS1      %-8s  %s\n", w->objname, num);
    }
    for (int i = 0; i < w->m; i++) {
        if (w->rhs[i] == 0.0) continue;
        written_constr_name(&w->names, i, name);
        mps_number(num, w->rhs[i]);
        outfile_printf(out, "    RHS1      %-8s  %s\n", name, num);
    }
    if (d->num_qconstrs > 0) {
        double *qrhs =
            static_cast<double *>(env_malloc(w->env, sizeof(double) * size_t(d->num_qconstrs)));
        if (qrhs == nullptr) return ERR_OUT_OF_MEMORY;
        int rc = KSMgetdblattrarray(model, "QCRHS", 0, d->num_qconstrs, qrhs);
        for (int k = 0; rc == 0 && k < d->num_qconstrs; k++) {
            if (qrhs[k] == 0.0) continue;
            written_qconstr_name(&w->names, k, name);
            mps_number(num, qrhs[k]);
            if (rc == 0) outfile_printf(out, "    RHS1      %-8s  %s\n", name, num);
        }
        env_free(w->env, qrhs);
        if (rc != 0) return rc;
    }
    for (int k = 0; k < d->num_bilinear; k++) {
        if (d->quad.bl_rhs[k] == 0.0) continue;
        written_bilinear_name(&w->names, k, name);
        mps_number(num, d->quad.bl_rhs[k]);
        outfile_printf(out, "    RHS1      %-8s  %s\n", name, num);
    }
    for (int k = 0; k < d->num_gen_constrs; k++) {
        const GenConstr *g = d->nl.gen_constrs[k];
        if (g->type != GENCONSTR_INDICATOR) continue;
        mps_gen_name(&w->names, k, name);
        mps_number(num, g->rhs);
        outfile_printf(out, "    RHS1      %-8s  %s\n", name, num);
    }
    return 0;
}

void mps_bound_line(OutFile *out, const char *type, const char *var, const double *value) {
    if (value == nullptr) {
        outfile_printf(out, " %s BND1      %-8s\n", type, var);
        return;
    }
    char num[MPS_NUMBER_SIZE];
    mps_number(num, *value);
    outfile_printf(out, " %s BND1      %-8s  %s\n", type, var, num);
}

int mps_write_bounds(MpsWriter *w) {
    OutFile *out = w->out;
    char var[MPS_NAME_SIZE];
    const double zero = 0.0;
    outfile_printf(out, "BOUNDS\n");
    outfile_printf(out, "* Note: variable lower bounds are 0 unless specified otherwise\n");
    for (int j = 0; j < w->n; j++) {
        char type = w->vtype[j];
        double lb = w->lb[j], ub = w->ub[j];
        int binary = w->mip_like && type == 'B';
        if (binary) {
            if (ub > 1.0) ub = 1.0;
            if (!(lb > 0.0)) lb = 0.0;
        }
        int semi = type == 'S' || type == 'N';
        written_var_name(w->d, &w->names, j, var);
        if (lb <= -1e30) {
            if (semi) {
                // FR would drop the semi-continuous type.
                mps_bound_line(out, "MI", var, nullptr);
                mps_bound_line(out, "SC", var, &ub);
            } else if (ub >= 1e30) {
                mps_bound_line(out, "FR", var, nullptr);
            } else {
                mps_bound_line(out, "MI", var, nullptr);
                mps_bound_line(out, "UP", var, &ub);
            }
            continue;
        }
        if (lb == ub && !semi) {
            mps_bound_line(out, "FX", var, &lb);
            if (binary) mps_bound_line(out, "BV", var, nullptr);
            continue;
        }
        if (binary) {
            // A reader takes BV as giving both bounds, so bounds other than
            // [0, 1] come first and BV then keeps them.
            if (lb != 0.0) mps_bound_line(out, "LO", var, &lb);
            if (ub != 1.0) mps_bound_line(out, "UP", var, &ub);
            mps_bound_line(out, "BV", var, nullptr);
            continue;
        }
        int li = 0;
        if (w->mip_like && type == 'I' && ub >= 1e30) {
            mps_bound_line(out, "LI", var, &lb);
            li = 1;
        }
        if (!li && lb != 0.0) mps_bound_line(out, "LO", var, &lb);
        if (semi) {
            mps_bound_line(out, "SC", var, &ub);
            continue;
        }
        if (ub >= 1e30) continue;
        if (ub < 0.0 && lb == 0.0) mps_bound_line(out, "LO", var, &zero);
        mps_bound_line(out, "UP", var, &ub);
    }
    return 0;
}

int mps_write_sos(MpsWriter *w) {
    Model *model = w->model;
    Env *env = w->env;
    int nsos = w->d->num_sos;
    if (nsos <= 0) return 0;
    int members = 0;
    int rc = 0;
    KSM_TRY(KSMgetsos(model, &members, nullptr, nullptr, nullptr, nullptr, 0, nsos));
    int *types = env_calloc_array<int>(env, size_t(nsos), &rc);
    int *beg = env_calloc_array<int>(env, size_t(nsos) + 1, &rc);
    int *ind = env_calloc_array<int>(env, size_t(members), &rc);
    double *wt = env_calloc_array<double>(env, size_t(members), &rc);
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(KSMgetsos(model, &members, types, beg, ind, wt, 0, nsos));
    beg[nsos] = members;
    outfile_printf(w->out, "SOS\n");
    for (int k = 0; k < nsos; k++) {
        outfile_printf(w->out, types[k] == 1 ? " S1 s%d\n" : " S2 s%d\n", k);
        for (int p = beg[k]; p < beg[k + 1]; p++) {
            char var[MPS_NAME_SIZE], num[MPS_NUMBER_SIZE];
            written_var_name(w->d, &w->names, ind[p], var);
            mps_number(num, wt[p]);
            outfile_printf(w->out, "    %-8s     %s\n", var, num);
        }
    }
cleanup:
    env_free(env, types);
    env_free(env, beg);
    env_free(env, ind);
    env_free(env, wt);
    return rc;
}

// One QUADOBJ, QCMATRIX or BILINEAR term line.
int mps_term_line(MpsWriter *w, int a, int b, double value) {
    char x[MPS_NAME_SIZE], y[MPS_NAME_SIZE], num[MPS_NUMBER_SIZE];
    written_var_name(w->d, &w->names, a, x);
    written_var_name(w->d, &w->names, b, y);
    mps_number(num, value);
    outfile_printf(w->out, "    %-8s  %-8s  %s\n", x, y, num);
    return 0;
}

// The QUADOBJ section of the nq terms of the quadratic objective.
int mps_write_quadobj(MpsWriter *w, int nq) {
    Env *env = w->env;
    int rc = 0;
    int *qrow = env_calloc_array<int>(env, size_t(nq), &rc);
    int *qcol = env_calloc_array<int>(env, size_t(nq), &rc);
    double *qval = env_calloc_array<double>(env, size_t(nq), &rc);
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(KSMgetq(w->model, &nq, qrow, qcol, qval));
    outfile_printf(w->out, "QUADOBJ\n");
    // The section holds one triangle of Q for x'Qx/2: a term q*x*x is
    // the diagonal entry 2q, a term q*x*y the off-diagonal entry q.
    for (int k = 0; k < nq; k++)
        KSM_TRY_GOTO(
            mps_term_line(w, qrow[k], qcol[k], qrow[k] == qcol[k] ? 2.0 * qval[k] : qval[k]));
cleanup:
    env_free(env, qrow);
    env_free(env, qcol);
    env_free(env, qval);
    return rc;
}

int mps_write_quadratic(MpsWriter *w) {
    ModelData *d = w->d;
    int nq = 0;
    KSM_TRY(KSMgetq(w->model, &nq, nullptr, nullptr, nullptr));
    if (nq > 0) KSM_TRY(mps_write_quadobj(w, nq));
    char name[MPS_NAME_SIZE];
    for (int k = 0; k < d->num_qconstrs; k++) {
        written_qconstr_name(&w->names, k, name);
        outfile_printf(w->out, "QCMATRIX   %-8s\n", name);
        for (int p = d->quad.qc_qbeg[k]; p < d->quad.qc_qbeg[k + 1]; p++) {
            int a = d->quad.qc_qrow[p], b = d->quad.qc_qcol[p];
            double q = d->quad.qc_qval[p];
            if (a == b) {
                KSM_TRY(mps_term_line(w, a, a, q));
            } else {
                KSM_TRY(mps_term_line(w, a, b, q / 2.0));
                KSM_TRY(mps_term_line(w, b, a, q / 2.0));
            }
        }
    }
    // A cone: -head^2 + the sum of the other members' squares <= 0, after
    // the quadratic constraints so that the quadratic sections stay
    // together.
    for (int c = 0; c < d->num_cones; c++) {
        outfile_printf(w->out, "QCMATRIX   %-8s\n", mps_cone_name(w, c));
        for (int t = d->quad.cone_beg[c]; t < d->quad.cone_beg[c + 1]; t++) {
            int j = d->quad.cone_ind[t];
            KSM_TRY(mps_term_line(w, j, j, t == d->quad.cone_beg[c] ? -1.0 : 1.0));
        }
    }
    for (int k = 0; k < d->num_bilinear; k++) {
        written_bilinear_name(&w->names, k, name);
        outfile_printf(w->out, "BILINEAR   %-8s\n", name);
        KSM_TRY(mps_term_line(w, d->quad.bl_factor[2 * k], d->quad.bl_factor[2 * k + 1],
                              d->quad.bl_coef[k]));
    }
    return 0;
}

int mps_write_indicators(MpsWriter *w) {
    ModelData *d = w->d;
    char name[MPS_NAME_SIZE], bin[MPS_NAME_SIZE], num[MPS_NUMBER_SIZE];
    int header = 0;
    for (int k = 0; k < d->num_gen_constrs; k++) {
        const GenConstr *g = d->nl.gen_constrs[k];
        if (g->type != GENCONSTR_INDICATOR) continue;
        if (!header) outfile_printf(w->out, "INDICATORS\n");
        header = 1;
        mps_gen_name(&w->names, k, name);
        written_var_name(w->d, &w->names, g->binvar, bin);
        mps_number(num, double(g->binval));
        outfile_printf(w->out, " IF %-8s  %-8s  %s\n", name, bin, num);
    }
    return 0;
}

int mps_write_pwl_points(MpsWriter *w, int j, int npts, const double *x, const double *y) {
    char var[MPS_NAME_SIZE], a[MPS_NUMBER_SIZE], b[MPS_NUMBER_SIZE];
    written_var_name(w->d, &w->names, j, var);
    for (int k = 0; k < npts; k++) {
        mps_number(a, x[k]);
        mps_number(b, y[k]);
        outfile_printf(w->out, "    %-8s  %s  %s\n", var, a, b);
    }
    return 0;
}

// The PWLOBJ lines of variable j: its stored points, or without them the
// points its segments form.
int mps_write_pwl_var(MpsWriter *w, int j, int have_points) {
    ModelData *d = w->d;
    Env *env = w->env;
    int npts = 0;
    double *x = nullptr, *y = nullptr;
    int rc = 0;
    if (have_points) {
        npts = d->pwl.npts[j];
        x = env_calloc_array<double>(env, size_t(npts), &rc);
        y = env_calloc_array<double>(env, size_t(npts), &rc);
        if (rc != 0) goto cleanup;
        KSM_TRY_GOTO(KSMgetpwlobj(w->model, j, &npts, x, y));
    } else {
        KSM_TRY_GOTO(mps_pwl_points_from_segments(env, d->pwl.slope_beg[j], d->pwl.slope_count[j],
                                                  d->pwl.slopes, d->pwl.seg_y, d->pwl.seg_x,
                                                  w->lb[j], &npts, &x, &y));
    }
    KSM_TRY_GOTO(mps_write_pwl_points(w, j, npts, x, y));
cleanup:
    env_free(env, x);
    env_free(env, y);
    return rc;
}

int mps_write_pwlobj(MpsWriter *w) {
    ModelData *d = w->d;
    if (d->num_pwl_obj_vars <= 0) return 0;
    int have_points = d->pwl.npts != nullptr;
    int have_segments = d->pwl.slope_beg != nullptr && d->pwl.slope_count != nullptr &&
                        d->pwl.seg_x != nullptr && d->pwl.slopes != nullptr &&
                        d->pwl.seg_y != nullptr;
    if (!have_points && !have_segments) return 0;
    outfile_printf(w->out, "PWLOBJ\n");
    for (int j = 0; j < w->n; j++) {
        const int count = have_points ? d->pwl.npts[j] : d->pwl.slope_count[j];
        if (count > 0) KSM_TRY(mps_write_pwl_var(w, j, have_points));
    }
    return 0;
}

// One variable name on its own line.
int mps_var_line(MpsWriter *w, int j) {
    char var[MPS_NAME_SIZE];
    written_var_name(w->d, &w->names, j, var);
    outfile_printf(w->out, "    %s\n", var);
    return 0;
}

// "    x  y\n" with the argument and the result variable of y = f(x).
int mps_var_pair_line(MpsWriter *w, int x, int y) {
    char a[MPS_NAME_SIZE], b[MPS_NAME_SIZE];
    written_var_name(w->d, &w->names, x, a);
    written_var_name(w->d, &w->names, y, b);
    outfile_printf(w->out, "    %s  %s\n", a, b);
    return 0;
}

// Writes one general constraint other than an indicator into GENCONS.
int mps_write_nl_nodes(MpsWriter *w, int32_t count, const int32_t *opcode, const double *data,
                       const int32_t *parent);

// The operand lines of a function constraint y = f(x): x and y, then the
// parameter of EXPA, LOGA, POW and SIGNPOW or the POLY terms (power and
// coefficient, from the highest power down).
int mps_write_func_operands(MpsWriter *w, int type, int x, int y, double a, int ncoef,
                            const double *coefs) {
    char num[MPS_NUMBER_SIZE];
    KSM_TRY(mps_var_pair_line(w, x, y));
    if (type == GENCONSTR_EXPA || type == GENCONSTR_LOGA || type == GENCONSTR_POW ||
        type == GENCONSTR_SIGNPOW) {
        mps_number(num, a);
        outfile_printf(w->out, "    %s\n", num);
    }
    if (type == GENCONSTR_POLY) {
        int written = 0;
        for (int k = 0; k < ncoef; k++) {
            if (coefs[k] == 0.0) continue;
            mps_number(num, coefs[k]);
            outfile_printf(w->out, "    %d  %s\n", ncoef - 1 - k, num);
            written = 1;
        }
        if (!written) outfile_printf(w->out, "    0  0\n");
    }
    return 0;
}

int mps_write_genconstr(MpsWriter *w, int index) {
    ModelData *d = w->d;
    OutFile *out = w->out;
    const GenConstr *g = d->nl.gen_constrs[index];
    char name[MPS_NAME_SIZE];
    mps_gen_name(&w->names, index, name);
    const char *gap = name[0] != '\0' ? " " : "";
    char num[MPS_NUMBER_SIZE];
    switch (g->type) {
    case GENCONSTR_MAX:
    case GENCONSTR_MIN:
    case GENCONSTR_ABS:
    case GENCONSTR_AND:
    case GENCONSTR_OR:
    case GENCONSTR_NORM: {
        outfile_printf(out, " %s ", genconstr_type_name(g->type));
        if (g->type == GENCONSTR_NORM) {
            if (g->which >= 1e100)
                outfile_printf(out, "INF ");
            else
                outfile_printf(out, "%.0f ", g->which);
        }
        outfile_printf(out, "%s\n", name);
        KSM_TRY(mps_var_line(w, g->resvar));
        if (g->type == GENCONSTR_ABS) {
            KSM_TRY(mps_var_line(w, g->argvar));
        } else {
            for (int k = 0; k < g->nvars; k++) KSM_TRY(mps_var_line(w, g->vars[k]));
        }
        if ((g->type == GENCONSTR_MAX && g->constant > -1e30) ||
            (g->type == GENCONSTR_MIN && g->constant < 1e30)) {
            mps_number(num, g->constant);
            outfile_printf(out, "    %s\n", num);
        }
        return 0;
    }
    case GENCONSTR_NL:
        outfile_printf(out, " NL%s%s\n", gap, name);
        KSM_TRY(mps_var_line(w, g->resvar));
        return mps_write_nl_nodes(w, g->nnodes, g->opcode, g->data, g->parent);
    case GENCONSTR_PWL: {
        outfile_printf(out, " PWL%s%s\n", gap, name);
        KSM_TRY(mps_var_pair_line(w, g->xvar, g->yvar));
        char a[MPS_NUMBER_SIZE];
        for (int k = 0; k < g->npts; k++) {
            mps_number(a, g->xpts[k]);
            mps_number(num, g->ypts[k]);
            outfile_printf(out, "    %s  %s\n", a, num);
        }
        return 0;
    }
    case GENCONSTR_POLY:
    case GENCONSTR_EXP:
    case GENCONSTR_EXPA:
    case GENCONSTR_LOG:
    case GENCONSTR_LOGA:
    case GENCONSTR_POW:
    case GENCONSTR_SIN:
    case GENCONSTR_COS:
    case GENCONSTR_TAN:
    case GENCONSTR_LOGISTIC: {
        outfile_printf(out, " %s%s%s\n", genconstr_function_name(g->type), gap, name);
        outfile_printf(out, "    Options  %d", g->func_pieces);
        mps_number(num, g->func_piece_length);
        outfile_printf(out, "  %s", num);
        mps_number(num, g->func_piece_error);
        outfile_printf(out, "  %s", num);
        mps_number(num, g->func_piece_ratio);
        outfile_printf(out, "  %s", num);
        outfile_printf(out, "  %d\n", g->func_nonlinear);
        return mps_write_func_operands(w, g->type, g->xvar, g->yvar, g->a, g->ncoef, g->poly);
    }
    default:
        set_model_error(w->model, ERR_INVALID_ARGUMENT, 1,
                        "General constraint %d of type %d cannot be written in MPS format", index,
                        g->type);
        return ERR_INVALID_ARGUMENT;
    }
}

// One nonlinear function constraint y (sense) f(x) in GENCONS: an
// expression as NL with the sense letter behind the resultant, a function
// with the sense code in the FuncNonlinear slot of its options line.
int mps_write_nlfunc(MpsWriter *w, const NLFuncConstr *f) {
    OutFile *out = w->out;
    char name[256];
    name[0] = '\0';
    if (w->names_in_use) nlfunc_name(f, name);
    const char *gap = name[0] != '\0' ? " " : "";
    const char sense = nlfunc_sense(f);
    if (nlfunc_is_nl(f)) {
        const NLExpr *e = nlfunc_expr(f);
        char var[MPS_NAME_SIZE];
        written_var_name(w->d, &w->names, nlfunc_resvar(f), var);
        outfile_printf(out, " NL%s%s\n", gap, name);
        outfile_printf(out, "    %-10s    %c\n", var,
                       sense == '=' ? 'E' : sense == '<' ? 'L' : 'G');
        return mps_write_nl_nodes(w, e->node_count, e->opcode, e->data, e->parent);
    }
    int32_t type = 0, ncoef = 0;
    double a = 0.0;
    const double *coefs = nullptr;
    nlfunc_get(f, &type, nullptr, nullptr, nullptr, &a, &ncoef, &coefs);
    const int code = sense == '=' ? MPS_SENSE_CODE_EQ
                     : sense == '<' ? MPS_SENSE_CODE_LE
                                    : MPS_SENSE_CODE_GE;
    outfile_printf(out, " %s%s%s\n", genconstr_function_name(type), gap, name);
    outfile_printf(out, "    Options  0  0.01  0.001  -1  %d\n", code);
    return mps_write_func_operands(w, type, nlfunc_argvar(f), nlfunc_resvar(f), a, ncoef, coefs);
}

int mps_write_gencons(MpsWriter *w) {
    ModelData *d = w->d;
    int header = 0;
    for (int k = 0; k < d->num_gen_constrs; k++) {
        if (d->nl.gen_constrs[k]->type == GENCONSTR_INDICATOR) continue;
        if (!header) outfile_printf(w->out, "GENCONS\n");
        header = 1;
        KSM_TRY(mps_write_genconstr(w, k));
    }
    const NLFuncConstrList *list = d->num_nlfunc > 0 ? d->nl.nlfunc : nullptr;
    for (int32_t k = 0; list != nullptr && k < list->len; k++) {
        if (!header) outfile_printf(w->out, "GENCONS\n");
        header = 1;
        KSM_TRY(mps_write_nlfunc(w, list->items[k]));
    }
    return 0;
}

// The bound changes of one scenario, variables merged in index order.
int mps_write_scenario_bounds(MpsWriter *w, int s) {
    ModelData *d = w->d;
    Env *env = w->env;
    OutFile *out = w->out;
    int32_t nl = 0, nu = 0, *il = nullptr, *iu = nullptr;
    double *vl = nullptr, *vu = nullptr;
    int rc = 0;
    if (d->scen.lb != nullptr) rc = row_store_get_row(env, d->scen.lb, s, &nl, &il, &vl);
    if (rc == 0 && d->scen.ub != nullptr) rc = row_store_get_row(env, d->scen.ub, s, &nu, &iu, &vu);
    if (rc != 0) return rc;
    int any = 0;
    for (int k = 0; k < nl && !any; k++) any = vl[k] != MODEL_UNDEFINED;
    for (int k = 0; k < nu && !any; k++) any = vu[k] != MODEL_UNDEFINED;
    if (!any) return 0;
    outfile_printf(out, " BOUNDS\n");
    outfile_printf(out, "* Note: variable lower bounds are 0 unless specified otherwise\n");
    char var[MPS_NAME_SIZE], num[MPS_NUMBER_SIZE];
    int p = 0, q = 0;
    while (p < nl || q < nu) {
        int col = p < nl && (q >= nu || il[p] <= iu[q]) ? il[p] : iu[q];
        double h = p < nl && il[p] == col ? vl[p] : MODEL_UNDEFINED;
        double u = q < nu && iu[q] == col ? vu[q] : MODEL_UNDEFINED;
        if (p < nl && il[p] == col) p++;
        if (q < nu && iu[q] == col) q++;
        int has_h = h != MODEL_UNDEFINED, has_u = u != MODEL_UNDEFINED;
        if (!has_h && !has_u) continue;
        written_var_name(w->d, &w->names, col, var);
        if (has_h && has_u && h <= -1e30 && u >= 1e30) {
            outfile_printf(out, "    FR BND1   %-8s\n", var);
            continue;
        }
        if (has_h && has_u && h == u) {
            mps_number(num, h);
            outfile_printf(out, "    FX BND1   %-8s  %s\n", var, num);
            continue;
        }
        if (has_h) {
            if (h <= -1e30) {
                outfile_printf(out, "    MI BND1   %-8s\n", var);
            } else {
                mps_number(num, h);
                outfile_printf(out, "    LO BND1   %-8s  %s\n", var, num);
            }
        }
        if (has_u) {
            if (u >= 1e30) {
                outfile_printf(out, "    PL BND1   %-8s\n", var);
            } else {
                mps_number(num, u);
                outfile_printf(out, "    UP BND1   %-8s  %s\n", var, num);
            }
        }
    }
    return 0;
}

// A scenario's sparse changes of one kind (objective or right-hand side).
int mps_write_scenario_values(MpsWriter *w, RowStore *store, int s, const char *header,
                              int objective) {
    if (store == nullptr) return 0;
    int32_t len = 0, *ind = nullptr;
    double *val = nullptr;
    KSM_TRY(row_store_get_row(w->env, store, s, &len, &ind, &val));
    int written = 0;
    char name[MPS_NAME_SIZE], num[MPS_NUMBER_SIZE];
    for (int k = 0; k < len; k++) {
        if (val[k] == MODEL_UNDEFINED) continue;
        if (!written) outfile_printf(w->out, "%s", header);
        written = 1;
        if (objective)
            written_var_name(w->d, &w->names, ind[k], name);
        else
            written_constr_name(&w->names, ind[k], name);
        mps_number(num, val[k]);
        if (objective)
            outfile_printf(w->out, "    %-8s  %-8s  %s\n", name, w->objname, num);
        else
            outfile_printf(w->out, "    RHS1      %-8s  %s\n", name, num);
    }
    return 0;
}

int mps_write_scenarios(MpsWriter *w) {
    ModelData *d = w->d;
    if (d->num_scenarios <= 0) return 0;
    outfile_printf(w->out, "%s %d\n", "SCENARIOS", d->num_scenarios);
    for (int s = 0; s < d->num_scenarios; s++) {
        const char *name = d->scen.name != nullptr ? d->scen.name[s] : nullptr;
        if (w->names_in_use && mps_plain_name(name))
            outfile_printf(w->out, " NAME %s\n", name);
        else
            outfile_printf(w->out, " NAME %d\n", s);
        KSM_TRY(mps_write_scenario_values(w, d->scen.obj, s, " COLUMNS\n", 1));
        KSM_TRY(mps_write_scenario_values(w, d->scen.rhs, s, " RHS\n", 0));
        KSM_TRY(mps_write_scenario_bounds(w, s));
    }
    return 0;
}

// The node lines of one expression: opcode, operand (a variable's name, or
// the node's value) and the parent's index.
int mps_write_nl_nodes(MpsWriter *w, int32_t count, const int32_t *opcode, const double *data,
                       const int32_t *parent) {
    char var[MPS_NAME_SIZE], num[MPS_NUMBER_SIZE];
    for (int32_t k = 0; k < count; k++) {
        int32_t op = opcode[k];
        const char *op_name = op >= 0 && op < NL_NUM_OPCODES ? NL_OPCODE_TABLE[op].name : "?";
        outfile_printf(w->out, "    %-10s", op_name);
        if (op == NL_OP_VARIABLE) {
            int col = int(data[k]);
            if (!(data[k] >= 0.0) || col >= w->n) {
                set_model_error(w->model, ERR_INVALID_ARGUMENT, 1,
                                "Nonlinear expression refers to variable %.17g", data[k]);
                return ERR_INVALID_ARGUMENT;
            }
            written_var_name(w->d, &w->names, col, var);
            outfile_printf(w->out, "    %-10s", var);
        } else if (std::isfinite(data[k])) {
            mps_number(num, data[k]);
            outfile_printf(w->out, "    %-10s", num);
        } else {
            outfile_printf(w->out, "    %-10g", data[k]);
        }
        outfile_printf(w->out, "  %d\n", int(parent[k]));
    }
    return 0;
}

// NLOBJ and NLCONS.
int mps_write_nonlinear(MpsWriter *w) {
    ModelData *d = w->d;
    const NLStore *store = d->nl.store;
    if (store == nullptr) return 0;
    int32_t count = 0, *opcode = nullptr, *parent = nullptr;
    double *data = nullptr;
    nl_store_get_objective(store, &count, &opcode, &data, &parent);
    if (count > 0) {
        outfile_printf(w->out, "NLOBJ\n");
        KSM_TRY(mps_write_nl_nodes(w, count, opcode, data, parent));
    }
    if (store->num_constrs <= 0) return 0;
    outfile_printf(w->out, "NLCONS\n");
    char name[MPS_NAME_SIZE], num[MPS_NUMBER_SIZE];
    for (int32_t i = 0; i < store->num_constrs; i++) {
        char sense = 0;
        double rhs = 0.0;
        nl_store_get_constr(store, i, &count, &opcode, &data, &parent, &sense, &rhs, nullptr);
        written_nlconstr_name(&w->names, i, name);
        char letter = sense == '<' ? 'L' : sense == '=' ? 'E' : sense == '>' ? 'G' : sense;
        mps_number(num, rhs);
        outfile_printf(w->out, " %s %c %s\n", name, letter, num);
        KSM_TRY(mps_write_nl_nodes(w, count, opcode, data, parent));
    }
    return 0;
}

int mps_write_body(MpsWriter *w) {
    ModelData *d = w->d;
    // Every file starts with a NAME line, also without a name: other readers
    // take a file without one for an empty model.  A name the reader would
    // cut (at white space) or refuse is left out.
    const char *name = w->names_in_use ? d->model_name : nullptr;
    if (name != nullptr && name[0] != '\0' &&
        (strnlen(name, MPS_NAME_LIMIT + 1) > MPS_NAME_LIMIT || strpbrk(name, " \t\n\r\v\f"))) {
        log_printf(w->env, "Warning: model name not written to mps file\n");
        name = nullptr;
    }
    if (name != nullptr && name[0] != '\0')
        outfile_printf(w->out, "NAME %s\n", name);
    else
        outfile_printf(w->out, "NAME\n");
    if (w->sense == -1) outfile_printf(w->out, "OBJSENSE MAX\n");
    KSM_TRY(mps_write_rows(w));
    KSM_TRY(mps_write_columns(w));
    KSM_TRY(mps_write_rhs(w));
    KSM_TRY(mps_write_bounds(w));
    KSM_TRY(mps_write_sos(w));
    KSM_TRY(mps_write_quadratic(w));
    KSM_TRY(mps_write_indicators(w));
    KSM_TRY(mps_write_pwlobj(w));
    KSM_TRY(mps_write_nonlinear(w));
    KSM_TRY(mps_write_gencons(w));
    KSM_TRY(mps_write_scenarios(w));
    outfile_printf(w->out, "ENDATA\n");
    return 0;
}

// 1 when the file name asks for the generic-names form (.rew, also with a
// compression suffix).
int mps_generic_name(const char *filename) {
    return KSMfiletype(filename) == FILE_TYPE_REW;
}

}  // namespace

int mps_pwl_points_from_segments(Env *env, int first, int count, const double *slope,
                                 const double *intercept, const double *right, double lower,
                                 int *npts, double **x, double **y) {
    *npts = 0;
    *x = nullptr;
    *y = nullptr;
    if (count <= 0) return 0;
    int rc = 0;
    size_t cap = 2 * size_t(count) + 2;
    double *px = env_calloc_array<double>(env, cap, &rc);
    double *py = env_calloc_array<double>(env, cap, &rc);
    if (rc != 0) {
        env_free(env, px);
        env_free(env, py);
        return rc;
    }
    int s = first, e = first + count - 1;
    int k = 0;
    double x0 = lower > -1e30 ? lower : right[s] - 1.0;
    px[k] = x0;
    py[k] = slope[s] < 1e30 ? slope[s] * x0 + intercept[s] : intercept[s];
    k++;
    for (int t = s; t < e; t++) {
        double yl = slope[t] < 1e30 ? slope[t] * right[t] + intercept[t] : 1e100;
        double yr =
            slope[t + 1] < 1e30 ? slope[t + 1] * right[t] + intercept[t + 1] : intercept[t + 1];
        px[k] = right[t];
        py[k] = yl;
        k++;
        double gap = std::fabs(yl - yr);
        if (gap > 1e-10 && gap > 1e-13 * std::fabs(yl) + 1e-10) {
            px[k] = right[t];
            py[k] = yr;
            k++;
        }
    }
    double xe = right[e] < 1e30 ? right[e] : (e > s ? right[e - 1] : x0) + 1.0;
    px[k] = xe;
    py[k] = slope[e] < 1e30 ? slope[e] * xe + intercept[e] : 1e100;
    k++;
    *npts = k;
    *x = px;
    *y = py;
    return 0;
}

int mps_write_model(Model *model, const char *filename, int *opened) {
    KSM_TRY(file_write_preamble(model, filename, opened, "MPS"));
    Env *env = model->env;
    ModelData *d = model->data;
    if (d->multiobj_flag != 0 && d->num_obj >= 2 && d->num_scenarios > 0) {
        // The reader refuses scenarios in a file with several objectives.
        set_model_error(model, ERR_FILE_WRITE, 1,
                        "A model with several objectives and scenarios cannot be written in MPS "
                        "format");
        return ERR_FILE_WRITE;
    }

    MpsWriter w{};
    w.model = model;
    w.env = env;
    w.d = d;
    w.n = d->num_vars;
    w.m = d->num_constrs;
    w.mip_like = model_is_mip_like(model);
    w.names_in_use = !(env->pv.IgnoreNames != 0 || mps_generic_name(filename));

    // Without names in use, every element but a nonlinear constraint is
    // written under its default name.
    EnvArray<const char *> gen;
    WrittenNames own = {};
    KSM_TRY(written_names_of_model(env, d, &gen, &own));
    w.names = own;
    if (!w.names_in_use) {
        w.names.var = nullptr;
        w.names.constr = nullptr;
        w.names.qc = nullptr;
        w.names.bl = nullptr;
        w.names.gen = nullptr;
    }

    LocaleGuard guard = {nullptr, nullptr};
    int rc = 0;
    KSM_TRY_GOTO(mps_settle_names(&w, &own));
    KSM_TRY_GOTO(push_c_locale(env, &guard));
    KSM_TRY_GOTO(mps_load_view(&w));
    KSM_TRY_GOTO(mps_build_columnwise(&w));
    w.out = outfile_open(env, filename);
    if (w.out == nullptr) {
        rc = ERR_FILE_WRITE;
        set_model_error(model, rc, 1, "Unable to write to file '%s'", filename);
        goto cleanup;
    }
    if (opened != nullptr) *opened = 1;
    rc = mps_write_body(&w);
    // The output is closed on every way out: kept after a clean write,
    // discarded after a failed one, since an incomplete file would read
    // back as another model.
    if (rc != 0) {
        outfile_discard(env, w.out);
    } else if (outfile_close(env, w.out) != 0) {
        rc = ERR_FILE_WRITE;
        set_model_error(model, rc, 1, "Unable to write to file '%s'", filename);
    }
    w.out = nullptr;
cleanup:
    pop_c_locale(&guard);
    return rc;
}

int mps_write_dual_model(Model *model, const char *filename, int *opened) {
    if (opened != nullptr) *opened = 0;
    KSM_TRY(check_model(model, 1));
    (void)filename;
    // The dual model is formed by the LP dualisation, which this build does
    // not hold; no file is made.
    set_model_error(model, ERR_NOT_SUPPORTED, 1,
                    "Writing the dual model is not available in this build");
    return ERR_NOT_SUPPORTED;
}
