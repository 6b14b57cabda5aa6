// Lookup of elements by name, the names that file writers print, and the
// check the writers run on names before writing.
//
// The name indexes (var_index, constr_index, qc_index of the model data) are
// built on first lookup and dropped by the model update whenever names
// change.  Keys are the names exactly as stored; for a repeated name the
// lowest index wins.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/name_lookup.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/text.h"

namespace {

constexpr double NAME_MAX_BUCKETS = 2e9;

struct NameKind {
    const char *missing;  // message when the kind has no names
    const char *failed;   // general message of the lookup
};

const NameKind NAME_KINDS[3] = {
    {"No variable names available to index", "Failed to retrieve variable"},
    {"No constraint names available to index", "Failed to retrieve constraint"},
    {"No quadratic constraint names available to index",
     "Failed to retrieve quadratic constraint"},
};

void name_kind_arrays(ModelData *d, int kind, char ***names, int32_t *count,
                      StringTable ***index) {
    switch (kind) {
    case NAME_KIND_VAR:
        *names = d->names.var_name;
        *count = d->num_vars;
        *index = &d->names.var_index;
        break;
    case NAME_KIND_CONSTR:
        *names = d->names.constr_name;
        *count = d->num_constrs;
        *index = &d->names.constr_index;
        break;
    default:
        *names = d->names.qc_name;
        *count = d->num_qconstrs;
        *index = &d->names.qc_index;
        break;
    }
}

}  // namespace

int name_index_build(Model *model, int kind) {
    Env *env = model->env;
    ModelData *d = model->data;
    char **names = nullptr;
    int32_t count = 0;
    StringTable **index = nullptr;
    if (d == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "%s", NAME_KINDS[kind].missing);
        return ERR_DATA_NOT_AVAILABLE;
    }
    name_kind_arrays(d, kind, &names, &count, &index);
    if (names == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "%s", NAME_KINDS[kind].missing);
        return ERR_DATA_NOT_AVAILABLE;
    }
    if (*index != nullptr) string_table_free(env, index);
    double wanted = 1.4 * count;
    if (wanted > NAME_MAX_BUCKETS) wanted = NAME_MAX_BUCKETS;
    if (wanted < 1) wanted = 1;
    int32_t buckets = next_prime(int32_t(wanted));
    StringTable *table = nullptr;
    int rc = 0;
    KSM_TRY(string_table_create(env, buckets, 0, 1, &table));
    for (int32_t k = 0; k < count; k++) {
        if (names[k] == nullptr) continue;
        KSM_TRY_GOTO(string_table_add(env, table, names[k], k));
    }
    *index = table;
    return 0;

cleanup:
    string_table_free(env, &table);
    return rc;
}

namespace {

int name_lookup(Model *model, int kind, const char *name, int *indexP) {
    const char *failed = NAME_KINDS[kind].failed;
    int rc = 0;
    KSM_TRY(KSMcheckmodel(model));
    if (indexP == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 0, "%s", failed);
        return ERR_NULL_ARGUMENT;
    }
    *indexP = -1;
    if (model->remote_id > 0) {
        set_model_error(model, ERR_NOT_SUPPORTED, 0, "%s", failed);
        return ERR_NOT_SUPPORTED;
    }
    if (model->data == nullptr) {
        rc = name_index_build(model, kind);
        set_model_error(model, rc, 0, "%s", failed);
        return rc;
    }
    char **names = nullptr;
    int32_t count = 0;
    StringTable **index = nullptr;
    name_kind_arrays(model->data, kind, &names, &count, &index);
    if (*index == nullptr) {
        rc = name_index_build(model, kind);
        if (rc != 0) {
            set_model_error(model, rc, 0, "%s", failed);
            return rc;
        }
    }
    if (name != nullptr) *indexP = string_table_find(*index, name);
    return 0;
}

}  // namespace

extern "C" KSM_API int KSMgetvarbyname(KSMmodel *model, const char *name, int *indexP) {
    return name_lookup(model, NAME_KIND_VAR, name, indexP);
}

extern "C" KSM_API int KSMgetconstrbyname(KSMmodel *model, const char *name, int *indexP) {
    return name_lookup(model, NAME_KIND_CONSTR, name, indexP);
}

extern "C" KSM_API int KSMgetqconstrbyname(KSMmodel *model, const char *name, int *indexP) {
    return name_lookup(model, NAME_KIND_QCONSTR, name, indexP);
}

// ---- Names for writers ----

namespace {

// Copies at most limit characters of name into buf (limit < 0: all of it)
// and makes the copy safe for the file formats: ':' and ' ' become '_'.
void name_copy_safe(char *buf, const char *name, int limit) {
    size_t n = std::strlen(name);
    if (limit >= 0 && n > size_t(limit)) n = size_t(limit);
    for (size_t k = 0; k < n; k++) buf[k] = (name[k] == ':' || name[k] == ' ') ? '_' : name[k];
    buf[n] = '\0';
}

}  // namespace

int var_name_or_default(Model *model, int col, char *buf) {
    if (buf == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1, "Failed to retrieve name for column %d", col);
        return ERR_NULL_ARGUMENT;
    }
    ModelData *d = model->data;
    if (d->names.var_name != nullptr && d->names.var_name[col] != nullptr) {
        name_copy_safe(buf, d->names.var_name[col], NAME_VAR_COPY_LIMIT);
        return 0;
    }
    if (d->lin.vtype != nullptr)
        std::sprintf(buf, "%c%d(%d)", d->lin.vtype[col], col, int(d->matrix.col_len[col]));
    else
        std::sprintf(buf, "x%d", col);
    return 0;
}

int constr_name_or_default(Model *model, int row, char *buf) {
    if (buf == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1, "Failed to retrieve name for row %d", row);
        return ERR_NULL_ARGUMENT;
    }
    ModelData *d = model->data;
    if (d->names.constr_name != nullptr && d->names.constr_name[row] != nullptr)
        name_copy_safe(buf, d->names.constr_name[row], -1);
    else
        std::sprintf(buf, "c%d", row);
    return 0;
}

int qconstr_name_or_default(Model *model, int qc, char *buf) {
    if (buf == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1,
                        "Failed to retrieve name for quadratic constraint %d", qc);
        return ERR_NULL_ARGUMENT;
    }
    ModelData *d = model->data;
    if (d->names.qc_name != nullptr && d->names.qc_name[qc] != nullptr)
        name_copy_safe(buf, d->names.qc_name[qc], -1);
    else
        std::sprintf(buf, "qc%d", qc);
    return 0;
}

int bilinear_name_or_default(Model *model, int index, char *buf) {
    if (buf == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1,
                        "Failed to retrieve name for bilinear constraint %d", index);
        return ERR_NULL_ARGUMENT;
    }
    ModelData *d = model->data;
    if (d->quad.bl_name != nullptr && d->quad.bl_name[index] != nullptr)
        name_copy_safe(buf, d->quad.bl_name[index], -1);
    else
        std::sprintf(buf, "bilin%d", index);
    return 0;
}

// ---- Duplicate names ----

int name_find_duplicate(Env *env, int count, const char *const *names, int *firstP,
                        int *secondP) {
    *firstP = -1;
    *secondP = -1;
    if (count <= 1) return 0;
    double wanted = 1.4 * count;
    int32_t buckets = wanted >= 2147483647.0 ? count : next_prime(int32_t(wanted));
    if (buckets < 1) buckets = 1;

    int32_t *bucket = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(count)));
    int32_t *size = static_cast<int32_t *>(env_calloc(env, size_t(buckets), sizeof(int32_t)));
    int32_t *start = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(buckets)));
    int32_t *placed = static_cast<int32_t *>(env_calloc(env, size_t(buckets), sizeof(int32_t)));
    int32_t *chain = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(count)));
    int rc = 0;
    if (bucket == nullptr || size == nullptr || start == nullptr || placed == nullptr ||
        chain == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
    } else {
        for (int k = 0; k < count; k++) {
            bucket[k] = int32_t(name_hash(names[k], unsigned(buckets)));
            size[bucket[k]]++;
        }
        // One chain per bucket holding two or more names.
        int32_t at = 0;
        for (int32_t b = 0; b < buckets; b++) {
            start[b] = at;
            if (size[b] >= 2) at += size[b];
        }
        for (int k = 0; k < count && *firstP < 0; k++) {
            int32_t b = bucket[k];
            if (size[b] < 2) continue;
            int32_t *list = chain + start[b];
            for (int32_t p = 0; p < placed[b]; p++) {
                if (std::strcmp(names[list[p]], names[k]) == 0) {
                    *firstP = list[p];
                    *secondP = k;
                    break;
                }
            }
            list[placed[b]++] = k;
        }
    }
    env_free(env, bucket);
    env_free(env, size);
    env_free(env, start);
    env_free(env, placed);
    env_free(env, chain);
    return rc;
}

// ---- The check before writing ----

namespace {

struct NameCheckKind {
    const char *missing;  // "... %i doesn't have a name\n"
    const char *unsafe;   // "... name \"%s\" has "
};

// The first finding among a kind's names: a missing name, a space, a colon.
// Returns 1 when a warning was logged.
int name_check_kind(Env *env, const NameCheckKind *kind, int count, const char *const *names) {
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

enum { KIND_LINEAR = 0, KIND_QUADRATIC = 1, KIND_BILINEAR = 2, KIND_GENERAL = 3 };
const char *const KIND_WORDS[4] = {"linear", "quadratic", "bilinear", "general"};

}  // namespace

int check_names_for_writing(Model *model, int vars, int constrs, int qconstrs, int bilinear,
                            int general) {
    Env *env = model->env;
    ModelData *d = model->data;
    int rc = 0;

    if (vars && d->names.var_name != nullptr) {
        int hide = name_check_kind(env, &CHECK_VARS, d->num_vars, d->names.var_name);
        if (!hide) {
            int first, second;
            KSM_TRY(name_find_duplicate(env, d->num_vars, d->names.var_name, &first, &second));
            if (first >= 0) {
                log_printf(env, "Warning: variables %d and %d have the same name \"%s\"\n", first,
                           second, d->names.var_name[first]);
                hide = 1;
            }
        }
        if (hide) d->names.var_name = nullptr;
    }
    if (constrs && d->names.constr_name != nullptr &&
        name_check_kind(env, &CHECK_CONSTRS, d->num_constrs, d->names.constr_name))
        d->names.constr_name = nullptr;
    if (qconstrs && d->names.qc_name != nullptr && d->num_qconstrs != 0 &&
        name_check_kind(env, &CHECK_QCONSTRS, d->num_qconstrs, d->names.qc_name))
        d->names.qc_name = nullptr;
    if (bilinear && d->quad.bl_name != nullptr && d->num_bilinear != 0 &&
        name_check_kind(env, &CHECK_BILINEAR, d->num_bilinear, d->quad.bl_name))
        d->quad.bl_name = nullptr;

    // General constraint names are read from their records.
    int num_gen = d->num_gen_constrs;
    bool general_used = general && num_gen > 0 && d->nl.gen_constrs != nullptr;
    const char **gen_names = nullptr;
    if (general_used) {
        gen_names = static_cast<const char **>(env_malloc(env, sizeof(char *) * size_t(num_gen)));
        if (gen_names == nullptr) return ERR_OUT_OF_MEMORY;
        for (int k = 0; k < num_gen; k++) gen_names[k] = d->nl.gen_constrs[k]->name;
        if (name_check_kind(env, &CHECK_GENERAL, num_gen, gen_names)) general_used = false;
    }

    // Duplicates across the constraint kinds still in use: the kind of the
    // later name of a pair is hidden and the search repeated.
    bool in_use[4] = {constrs && d->names.constr_name != nullptr,
                      qconstrs && d->names.qc_name != nullptr && d->num_qconstrs != 0,
                      bilinear && d->quad.bl_name != nullptr && d->num_bilinear != 0, general_used};
    int kind_count[4] = {d->num_constrs, d->num_qconstrs, d->num_bilinear, num_gen};
    int total = 0;
    for (int t = 0; t < 4; t++) total += kind_count[t];
    const char **list =
        total > 0 ? static_cast<const char **>(env_malloc(env, sizeof(char *) * size_t(total)))
                  : nullptr;
    int8_t *list_kind =
        total > 0 ? static_cast<int8_t *>(env_malloc(env, size_t(total))) : nullptr;
    int32_t *list_index =
        total > 0 ? static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(total)))
                  : nullptr;
    if (total > 0 && (list == nullptr || list_kind == nullptr || list_index == nullptr))
        rc = ERR_OUT_OF_MEMORY;
    while (rc == 0) {
        int used = 0;
        for (int t = 0; t < 4; t++) {
            if (!in_use[t]) continue;
            for (int k = 0; k < kind_count[t]; k++) {
                const char *name = t == KIND_LINEAR      ? d->names.constr_name[k]
                                   : t == KIND_QUADRATIC ? d->names.qc_name[k]
                                   : t == KIND_BILINEAR  ? d->quad.bl_name[k]
                                                         : gen_names[k];
                list[used] = name;
                list_kind[used] = int8_t(t);
                list_index[used] = k;
                used++;
            }
        }
        int first, second;
        rc = name_find_duplicate(env, used, list, &first, &second);
        if (rc != 0 || first < 0) break;
        log_printf(env, "Warning: %s constraint %d and %s constraint %d have the same name \"%s\"\n",
                   KIND_WORDS[list_kind[first]], int(list_index[first]),
                   KIND_WORDS[list_kind[second]], int(list_index[second]), list[first]);
        int hidden = list_kind[second];
        in_use[hidden] = false;
        if (hidden == KIND_LINEAR) d->names.constr_name = nullptr;
        if (hidden == KIND_QUADRATIC) d->names.qc_name = nullptr;
        if (hidden == KIND_BILINEAR) d->quad.bl_name = nullptr;
        if (hidden == KIND_GENERAL) general_used = false;
    }
    env_free(env, list);
    env_free(env, list_kind);
    env_free(env, list_index);
    env_free(env, gen_names);
    return rc;
}
