// The names file writers print, and the check they run on names before
// writing: both read the name arrays a writer chose and never the model's
// name fields, so that no writer has to change the model to print other
// names.
#include "files/written_names.h"

#include <cstdio>
#include <cstring>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/name_lookup.h"
#include "model/nl_store.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

int written_names_ignored(const Model *model) { return model->env->pv.IgnoreNames != 0; }

int written_names_of_model(Env *env, const ModelData *d, EnvArray<const char *> *gen,
                           WrittenNames *names) {
    *names = WrittenNames{};
    // Only pointers are taken over. The strings remain the model's and must outlive names, while
    // setting a member of names to null later leaves the model as it is.
    names->model_name = d->model_name;
    names->var = d->names.var_name;
    names->constr = d->names.constr_name;
    names->qc = d->names.qc_name;
    names->bl = d->quad.bl_name;
    names->nl = d->nl.store != nullptr ? d->nl.store->names : nullptr;
    names->objn = d->objn.name;
    names->scen = d->scen.name;
    if (d->num_gen_constrs > 0 && d->nl.gen_constrs != nullptr) {
        // These names sit in separate records, so they are gathered into one array first.
        // names->gen points into gen, which the caller has to keep alive while names is in use;
        // without general constraints names->gen stays null.
        KSM_TRY(gen->reserve(env, d->num_gen_constrs));
        for (int k = 0; k < d->num_gen_constrs; k++) (*gen)[k] = d->nl.gen_constrs[k]->name;
        names->gen = gen->data();
    }
    return 0;
}

namespace {

// Copies at most limit characters of name into buf (limit < 0: all of it)
// and makes the copy safe for the file formats: ':' and ' ' become '_'.
void name_copy_safe(char *buf, const char *name, int limit) {
    // buf needs room for n characters and the closing 0; with a negative limit that depends on the
    // name alone. The name "x:1 a" becomes x_1_a, or x_1 with a limit of 3.
    size_t n = std::strlen(name);
    if (limit >= 0 && n > size_t(limit)) n = size_t(limit);
    for (size_t k = 0; k < n; k++) buf[k] = (name[k] == ':' || name[k] == ' ') ? '_' : name[k];
    buf[n] = '\0';
}

// Longest nonlinear constraint name copied, without the NUL.
constexpr int NL_NAME_COPY_LIMIT = 255;

}  // namespace

// A default name is used when the whole array is null or just this entry is. Column 3 with type
// 'C' and a col_len of 2 becomes C3(2), or x3 when there is no vtype array.
void written_var_name(const ModelData *d, const WrittenNames *names, int col, char *buf) {
    if (names->var != nullptr && names->var[col] != nullptr) {
        name_copy_safe(buf, names->var[col], NAME_VAR_COPY_LIMIT);
        return;
    }
    if (d->lin.vtype != nullptr)
        std::sprintf(buf, "%c%d(%d)", d->lin.vtype[col], col, int(d->matrix.col_len[col]));
    else
        std::sprintf(buf, "x%d", col);
}

// A name is copied at its full length, so buf has to fit the longest constraint name. Row 7
// without a name becomes c7.
void written_constr_name(const WrittenNames *names, int row, char *buf) {
    if (names->constr != nullptr && names->constr[row] != nullptr)
        name_copy_safe(buf, names->constr[row], -1);
    else
        std::sprintf(buf, "c%d", row);
}

void written_qconstr_name(const WrittenNames *names, int qc, char *buf) {
    if (names->qc != nullptr && names->qc[qc] != nullptr)
        name_copy_safe(buf, names->qc[qc], -1);
    else
        std::sprintf(buf, "qc%d", qc);
}

void written_bilinear_name(const WrittenNames *names, int index, char *buf) {
    if (names->bl != nullptr && names->bl[index] != nullptr)
        name_copy_safe(buf, names->bl[index], -1);
    else
        std::sprintf(buf, "bilin%d", index);
}

void written_nlconstr_name(const WrittenNames *names, int32_t i, char *buf) {
    // An empty name counts as missing here, while the methods above test for null only. buf must
    // hold 256 bytes: that is the size given to snprintf, and also 255 copied characters with
    // their closing 0.
    const char *name = names->nl != nullptr ? names->nl[i] : nullptr;
    if (name == nullptr || name[0] == '\0')
        std::snprintf(buf, 256, "NLC%d", i);
    else
        name_copy_safe(buf, name, NL_NAME_COPY_LIMIT);
}

// ---- The check before writing ----

namespace {

// Both texts are used as printf formats: missing must take one int and unsafe one string. unsafe
// ends in mid-sentence because name_check_kind logs the rest in a second call.
struct NameCheckKind {
    const char *missing;  // "... %i doesn't have a name\n"
    const char *unsafe;   // "... name \"%s\" has "
};

// The first finding among a kind's names: a missing name, a space, a colon.
// Returns 1 when a warning was logged.
int name_check_kind(Env *env, const NameCheckKind *kind, int count, const char *const *names) {
    // The search for nulls covers the whole array first, since strchr in the later loops cannot
    // take one. The order also decides what is reported: with "a:b" at 0 and "c d" at 5, the
    // warning is about the space at 5.
    for (int k = 0; k < count; k++) {
        if (names[k] == nullptr) {
            log_printf(env, kind->missing, k);
            return 1;
        }
    }
    for (int k = 0; k < count; k++) {
        if (std::strchr(names[k], ' ') != nullptr) {
            log_printf(env, kind->unsafe, names[k]);
            log_printf(env, "a space\n");
            return 1;
        }
    }
    for (int k = 0; k < count; k++) {
        if (std::strchr(names[k], ':') != nullptr) {
            log_printf(env, kind->unsafe, names[k]);
            log_printf(env, "a colon\n");
            return 1;
        }
    }
    return 0;
}

const NameCheckKind CHECK_VARS = {"Warning: variable %i doesn't have a name\n",
                                  "Warning: variable name \"%s\" has "};
const NameCheckKind CHECK_CONSTRS = {"Warning: constraint %i doesn't have a name\n",
                                     "Warning: constraint name \"%s\" has "};
const NameCheckKind CHECK_QCONSTRS = {"Warning: Q constraint %i doesn't have a name\n",
                                      "Warning: Q constraint name \"%s\" has "};
const NameCheckKind CHECK_BILINEAR = {"Warning: bilinear constraint %i doesn't have a name\n",
                                      "Warning: bilinear constraint name \"%s\" has "};
const NameCheckKind CHECK_GENERAL = {"Warning: general constraint %d doesn't have a name\n",
                                     "Warning: general constraint name \"%s\" has "};

// These values index KIND_WORDS here and in_use, kind_count and kind_names in written_names_check,
// so all of them must keep the same order.
enum { KIND_LINEAR = 0, KIND_QUADRATIC = 1, KIND_BILINEAR = 2, KIND_GENERAL = 3 };
const char *const KIND_WORDS[4] = {"linear", "quadratic", "bilinear", "general"};

}  // namespace

// A finding is logged and is not an error: the array of that kind in names becomes null, and the
// name methods above then produce defaults for the whole kind. A nonzero result means that a
// helper failed.
int written_names_check(Env *env, const ModelData *d, int vars, int constrs, int qconstrs,
                        int bilinear, int general, WrittenNames *names) {
    if (vars && names->var != nullptr) {
        int hide = name_check_kind(env, &CHECK_VARS, d->num_vars, names->var);
        if (!hide) {
            int first, second;
            // The search runs only on names that passed name_check_kind, so no null reaches it.
            // Variables are compared among themselves, so a variable and a constraint may share a
            // name without a warning. A negative first means no pair was found.
            KSM_TRY(name_find_duplicate(env, d->num_vars, names->var, &first, &second));
            if (first >= 0) {
                log_printf(env, "Warning: variables %d and %d have the same name \"%s\"\n", first,
                           second, names->var[first]);
                hide = 1;
            }
        }
        if (hide) names->var = nullptr;
    }
    // Duplicate rows are not looked for yet; they come up in the loop below, together with pairs
    // across kinds.
    if (constrs && names->constr != nullptr &&
        name_check_kind(env, &CHECK_CONSTRS, d->num_constrs, names->constr))
        names->constr = nullptr;
    if (qconstrs && names->qc != nullptr && d->num_qconstrs != 0 &&
        name_check_kind(env, &CHECK_QCONSTRS, d->num_qconstrs, names->qc))
        names->qc = nullptr;
    if (bilinear && names->bl != nullptr && d->num_bilinear != 0 &&
        name_check_kind(env, &CHECK_BILINEAR, d->num_bilinear, names->bl))
        names->bl = nullptr;

    // General constraint names take part in the comparison only.  A writer
    // that shows none of them has every one missing.
    int num_gen = d->num_gen_constrs;
    bool general_used = general && num_gen > 0 && d->nl.gen_constrs != nullptr;
    if (general_used && names->gen == nullptr) {
        log_printf(env, CHECK_GENERAL.missing, 0);
        general_used = false;
    }
    if (general_used && name_check_kind(env, &CHECK_GENERAL, num_gen, names->gen))
        general_used = false;

    // Duplicates across the constraint kinds still in use: the kind of the
    // later name of a pair is hidden and the search repeated.
    bool in_use[4] = {constrs && names->constr != nullptr,
                      qconstrs && names->qc != nullptr && d->num_qconstrs != 0,
                      bilinear && names->bl != nullptr && d->num_bilinear != 0, general_used};
    int kind_count[4] = {d->num_constrs, d->num_qconstrs, d->num_bilinear, num_gen};
    // The sum takes in kinds that are not in use as well, so it bounds used in every round and the
    // arrays need to be reserved only once.
    int64_t total = 0;
    for (int t = 0; t < 4; t++) total += kind_count[t];
    EnvArray<const char *> list;
    EnvArray<int8_t> list_kind;
    EnvArray<int32_t> list_index;
    if (total > 0) {
        KSM_TRY(list.reserve(env, total));
        KSM_TRY(list_kind.reserve(env, total));
        KSM_TRY(list_index.reserve(env, total));
    }
    // This keeps the old pointers even after the loop has cleared a member of names; the in_use
    // test is what keeps a hidden kind out of the list.
    const char *const *kind_names[4] = {names->constr, names->qc, names->bl, names->gen};
    // Each round either finds no pair and ends, or switches off one of the four kinds, so there
    // are at most five searches.
    for (;;) {
        int used = 0;
        for (int t = 0; t < 4; t++) {
            if (!in_use[t]) continue;
            for (int k = 0; k < kind_count[t]; k++) {
                // list_kind and list_index lead from a position in the joined list back to the
                // constraint. With 3 linear constraints in use, position 4 is quadratic constraint
                // 1.
                list[used] = kind_names[t][k];
                list_kind[used] = int8_t(t);
                list_index[used] = k;
                used++;
            }
        }
        int first, second;
        KSM_TRY(name_find_duplicate(env, used, list.data(), &first, &second));
        if (first < 0) break;
        log_printf(env, "Warning: %s constraint %d and %s constraint %d have the same name \"%s\"\n",
                   KIND_WORDS[list_kind[first]], int(list_index[first]),
                   KIND_WORDS[list_kind[second]], int(list_index[second]), list[first]);
        // If position 4 repeats the name at position 0, the quadratic names are hidden and the
        // linear ones stay. A pair within one kind hides that kind.
        int hidden = list_kind[second];
        in_use[hidden] = false;
        // KIND_GENERAL has no line of its own: in_use alone drops it, and names->gen stays as the
        // caller set it.
        if (hidden == KIND_LINEAR) names->constr = nullptr;
        if (hidden == KIND_QUADRATIC) names->qc = nullptr;
        if (hidden == KIND_BILINEAR) names->bl = nullptr;
    }
    return 0;
}

int written_var_names_checked(Model *model, const char *what, WrittenNames *names) {
    const ModelData *d = model->data;
    *names = WrittenNames{};
    // All members stay null, the model name included, so defaults are written and no warning is
    // logged.
    if (written_names_ignored(model)) return 0;
    names->model_name = d->model_name;
    names->var = d->names.var_name;
    KSM_TRY(written_names_check(model->env, d, 1, 0, 0, 0, 0, names));
    // written_names_check returns 0 for a finding too, so a cleared names->var is the sign that
    // the model's names were turned down. A model that has no variable names gets no warning.
    if (d->names.var_name != nullptr && names->var == nullptr)
        log_printf(model->env, "Warning: default variable names used to write %s\n", what);
    return 0;
}
