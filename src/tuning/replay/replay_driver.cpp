// KSMreplay: the replay of a recording through the ordinary interface, with
// the reader of its records, the tables that map recorded handles to live
// objects, the dispatch of the records and the summary.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "remote/remote.h"
#include "replay/record.h"
#include "runtime/call_args.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "tuning/replay/replay.h"

namespace {

// Header texts longer than this are refused.
constexpr uint32_t HEADER_TEXT_BUFFER = 224;
// Payloads are read in steps of at most this many bytes, so that a damaged
// count costs no more memory than the file holds.
constexpr size_t READ_STEP = size_t(1) << 20;

// Recorded handles and the live objects they stand for.
struct HandleTable {
    int slots = 0;
    void **live = nullptr;
    uint64_t *recorded = nullptr;
};

int table_init(HandleTable *t, int slots) {
    t->live = static_cast<void **>(std::calloc(size_t(slots), sizeof(void *)));
    t->recorded = static_cast<uint64_t *>(std::calloc(size_t(slots), sizeof(uint64_t)));
    t->slots = slots;
    return t->live != nullptr && t->recorded != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

void table_free(HandleTable *t) {
    std::free(t->live);
    std::free(t->recorded);
    *t = HandleTable{};
}

int table_add(HandleTable *t, void *object, uint64_t handle) {
    for (int i = 0; i < t->slots; i++) {
        if (t->live[i] == nullptr) {
            t->live[i] = object;
            t->recorded[i] = handle;
            return 0;
        }
    }
    const int grown = int(t->slots * 1.2 + 10);
    void **live = static_cast<void **>(std::realloc(t->live, size_t(grown) * sizeof(void *)));
    if (live == nullptr) return ERR_OUT_OF_MEMORY;
    t->live = live;
    uint64_t *rec =
        static_cast<uint64_t *>(std::realloc(t->recorded, size_t(grown) * sizeof(uint64_t)));
    if (rec == nullptr) return ERR_OUT_OF_MEMORY;
    t->recorded = rec;
    for (int i = t->slots; i < grown; i++) {
        t->live[i] = nullptr;
        t->recorded[i] = 0;
    }
    const int slot = t->slots;
    t->slots = grown;
    t->live[slot] = object;
    t->recorded[slot] = handle;
    return 0;
}

int table_find(const HandleTable *t, uint64_t handle) {
    for (int i = 0; i < t->slots; i++)
        if (t->live[i] != nullptr && t->recorded[i] == handle) return i;
    return -1;
}

int table_find_live(const HandleTable *t, const void *object) {
    for (int i = 0; i < t->slots; i++)
        if (t->live[i] == object) return i;
    return -1;
}

void table_clear(HandleTable *t, int slot) {
    t->live[slot] = nullptr;
    t->recorded[slot] = 0;
}

bool read_exact(FILE *f, void *out, size_t n) { return n == 0 || std::fread(out, 1, n, f) == n; }

int read_u32s(FILE *f, int n, uint32_t *out) {
    for (int i = 0; i < n; i++) {
        uint32_t v;
        if (!read_exact(f, &v, 4)) return ERR_FILE_READ;
        out[i] = remote_swap32(v);
    }
    return 0;
}

// A payload of size bytes into a buffer that grows only as data arrive.
int read_payload(FILE *f, size_t size, void **out) {
    unsigned char *buffer = nullptr;
    size_t have = 0;
    while (have < size) {
        size_t step = size - have < READ_STEP ? size - have : READ_STEP;
        unsigned char *grown = static_cast<unsigned char *>(std::realloc(buffer, have + step));
        if (grown == nullptr) {
            std::free(buffer);
            *out = nullptr;
            return ERR_OUT_OF_MEMORY;
        }
        buffer = grown;
        *out = buffer;
        if (!read_exact(f, buffer + have, step)) return ERR_FILE_READ;
        have += step;
    }
    return 0;
}

bool is_scalar_type(int type) {
    return type == ARG_CHAR || type == ARG_INT || type == ARG_DOUBLE || type == ARG_LONG ||
           type == ARG_SIZE || type == ARG_HANDLE;
}

// Elements of 4 and 8 bytes into host order.
void to_host(int type, int64_t count, void *data) {
    if (data == nullptr) return;
    const uint64_t size = remote_arg_size(type, count);
    if (type == ARG_INT || type == ARG_INT_ARRAY) {
        uint32_t *p = static_cast<uint32_t *>(data);
        for (uint64_t k = 0; k < size / 4; k++) p[k] = remote_swap32(p[k]);
    } else if (type != ARG_CHAR && type != ARG_STRING && type != ARG_BYTES &&
               type != ARG_RAW8_ARRAY) {
        uint64_t *p = static_cast<uint64_t *>(data);
        for (uint64_t k = 0; k < size / 8; k++) p[k] = remote_swap64(p[k]);
    }
}

// ---- The replay's state and its steps ----

// Core counts recorded for an environment that has not started: its start
// counts the machine's processors, and the recorded counts are put back
// after it.
struct RecordedCores {
    Env *env;
    int logical;
    int physical;
};

struct Replay {
    std::vector<RecordedCores> cores;
    const char *filename;
    FILE *file = nullptr;
    char kind = 'f';
    HandleTable envs;
    HandleTable models;
    ReplayCall call{};
    double api_time = 0;
    double solve_time = 0;
};

int damaged(const ReplayCall *c) {
    replay_print("\n*Replay* Damaged record of routine %d\n", c->routine);
    return ERR_FILE_READ;
}

uint64_t handle_arg(const ReplayCall *c, int i) { return *static_cast<uint64_t *>(c->data[i]); }
int int_arg(const ReplayCall *c, int i) { return *static_cast<int32_t *>(c->data[i]); }

int find_env(Replay *r, int arg, Env **out) {
    if (!replay_arg_is(&r->call, arg, ARG_HANDLE, 1)) return damaged(&r->call);
    const int slot = table_find(&r->envs, handle_arg(&r->call, arg));
    if (slot < 0) {
        replay_print("*Replay* Unable to find Kestrum environment\n");
        return ERR_DATA_NOT_AVAILABLE;
    }
    *out = static_cast<Env *>(r->envs.live[slot]);
    return 0;
}

int find_model(Replay *r, int arg, Model **out, int *slot_out = nullptr) {
    if (!replay_arg_is(&r->call, arg, ARG_HANDLE, 1)) return damaged(&r->call);
    const int slot = table_find(&r->models, handle_arg(&r->call, arg));
    if (slot < 0) {
        replay_print("*Replay* Unable to find Kestrum model\n");
        return ERR_DATA_NOT_AVAILABLE;
    }
    *out = static_cast<Model *>(r->models.live[slot]);
    if (slot_out != nullptr) *slot_out = slot;
    return 0;
}

int new_env(Replay *r) {
    if (!replay_arg_is(&r->call, 0, ARG_HANDLE, 1)) return damaged(&r->call);
    replay_print("*Replay* Load new Kestrum environment\n");
    KSMenv *env = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(KSMemptyenv(&env));
    KSM_TRY_GOTO(table_add(&r->envs, env, handle_arg(&r->call, 0)));
    return 0;
cleanup:
    KSMfreeenv(env);
    return rc;
}

int free_env(Replay *r) {
    Env *env = nullptr;
    KSM_TRY(find_env(r, 0, &env));
    replay_print("*Replay* Free Kestrum environment\n");
    table_clear(&r->envs, table_find_live(&r->envs, env));
    KSMfreeenv(env);
    return 0;
}

// The packed texts of argument i as n pointers into its buffer (none when
// the argument is empty): 10012 when the block does not hold n texts.
int unpack_texts(const ReplayCall *c, int i, int n, const char ***out) {
    *out = nullptr;
    if (c->count[i] == 0 || n <= 0) return 0;
    const char *block = static_cast<const char *>(c->data[i]);
    const int64_t size = c->count[i];
    const char **texts = static_cast<const char **>(std::calloc(size_t(n), sizeof(char *)));
    if (texts == nullptr) return ERR_OUT_OF_MEMORY;
    int64_t at = 0;
    for (int k = 0; k < n; k++) {
        const void *end = at < size ? std::memchr(block + at, '\0', size_t(size - at)) : nullptr;
        if (end == nullptr) {
            std::free(texts);
            return ERR_FILE_READ;
        }
        texts[k] = block + at;
        at = static_cast<const char *>(end) - block + 1;
    }
    *out = texts;
    return 0;
}

// The variable and constraint names of a model record (arguments 21 and 22).
int unpack_names(const ReplayCall *c, int n, int m, const char ***vnames, const char ***cnames) {
    KSM_TRY(unpack_texts(c, 21, n, vnames));
    return unpack_texts(c, 22, m, cnames);
}

// Routine 3: the recorded arrays checked against the counts and the
// matrix against its rows before the model is loaded.
int load_model(Replay *r) {
    const ReplayCall *c = &r->call;
    Env *env = nullptr;
    KSM_TRY(find_env(r, 0, &env));
    if (c->nargs != 23 || !replay_arg_is(c, 1, ARG_HANDLE, 1) ||
        !replay_arg_is(c, 2, ARG_STRING, -1) || !replay_arg_is(c, 3, ARG_INT, 1) ||
        !replay_arg_is(c, 4, ARG_INT, 1) || !replay_arg_is(c, 5, ARG_INT, 1) ||
        !replay_arg_is(c, 6, ARG_DOUBLE, 1) || !replay_arg_is(c, 17, ARG_INT, 1))
        return damaged(c);
    const int n = int_arg(c, 3), m = int_arg(c, 4), q = int_arg(c, 17);
    if (n < 0 || m < 0 || q < 0) return damaged(c);
    const char *name = c->count[2] > 0 ? static_cast<const char *>(c->data[2]) : nullptr;
    if (name != nullptr && name[c->count[2] - 1] != '\0') return damaged(c);
    // Each array is absent (count 0) or of its count.
    auto sized = [c](int i, int type, int64_t want) {
        return replay_arg_is(c, i, type, -1) && (c->count[i] == 0 || c->count[i] == want);
    };
    if (!sized(7, ARG_DOUBLE_ARRAY, n) || !sized(8, ARG_BYTES, m) ||
        !sized(9, ARG_DOUBLE_ARRAY, m) || !sized(10, ARG_SIZE_ARRAY, n) ||
        !sized(11, ARG_INT_ARRAY, n) || !replay_arg_is(c, 12, ARG_INT_ARRAY, -1) ||
        !sized(13, ARG_DOUBLE_ARRAY, c->count[12]) || !sized(14, ARG_DOUBLE_ARRAY, n) ||
        !sized(15, ARG_DOUBLE_ARRAY, n) || !sized(16, ARG_BYTES, n) ||
        !sized(18, ARG_INT_ARRAY, q) || !sized(19, ARG_INT_ARRAY, q) ||
        !sized(20, ARG_DOUBLE_ARRAY, q) || !replay_arg_is(c, 21, ARG_BYTES, -1) ||
        !replay_arg_is(c, 22, ARG_BYTES, -1))
        return damaged(c);
    if (m > 0 && (c->count[8] == 0 || c->count[9] == 0)) return damaged(c);
    if (q > 0 && c->count[18] == 0) return damaged(c);
    const int64_t *beg = static_cast<const int64_t *>(c->data[10]);
    const int *len = static_cast<const int *>(c->data[11]);
    const int *ind = static_cast<const int *>(c->data[12]);
    const int64_t nz = c->count[12];
    if ((beg == nullptr) != (len == nullptr) || (nz > 0 && c->count[13] != nz)) return damaged(c);
    for (int j = 0; beg != nullptr && j < n; j++)
        if (beg[j] < 0 || len[j] < 0 || beg[j] > nz - len[j]) return damaged(c);
    for (int64_t k = 0; k < nz; k++) {
        if (ind[k] < 0 || ind[k] >= m) {
            replay_print("\n*Replay* Internal solver state mismatch (invalid row id)\n");
            return ERR_INDEX_OUT_OF_RANGE;
        }
    }
    if (!replay_env_started(env)) {
        KSM_TRY(KSMstartenv(env));
        for (const RecordedCores &c : r->cores) {
            if (c.env != env) continue;
            env->machine.logical_cores = c.logical;
            env->machine.physical_cores = c.physical;
        }
    }
    replay_print("*Replay* Create new Kestrum model (%d rows, %d cols)\n", m, n);
    const char **vnames = nullptr, **cnames = nullptr;
    Model *model = nullptr;
    int rc = unpack_names(c, n, m, &vnames, &cnames);
    if (rc == ERR_FILE_READ) rc = damaged(c);
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(model_load_forward(
            env, &model, 1, 1, name, n, m, int_arg(c, 5), *static_cast<double *>(c->data[6]),
            static_cast<const double *>(c->data[7]), static_cast<const char *>(c->data[8]),
            static_cast<const double *>(c->data[9]), beg, len, ind,
            static_cast<const double *>(c->data[13]), static_cast<const double *>(c->data[14]),
            static_cast<const double *>(c->data[15]), static_cast<const char *>(c->data[16]), q,
            static_cast<const int *>(c->data[18]), static_cast<const int *>(c->data[19]),
            static_cast<const double *>(c->data[20]), vnames, cnames, 1));
    KSM_TRY_GOTO(table_add(&r->models, model, handle_arg(c, 1)));
cleanup:
    std::free(vnames);
    std::free(cnames);
    if (rc != 0) KSMfreemodel(model);
    return rc;
}

int free_model(Replay *r) {
    Model *model = nullptr;
    int slot = 0;
    KSM_TRY(find_model(r, 0, &model, &slot));
    const int env_slot = table_find_live(&r->envs, model->env);
    if (env_slot < 0) return ERR_DATA_NOT_AVAILABLE;
    table_clear(&r->envs, env_slot);
    replay_print("*Replay* Free Kestrum model\n");
    KSMfreemodel(model);
    table_clear(&r->models, slot);
    return 0;
}

int derived_model(Replay *r) {
    const ReplayCall *c = &r->call;
    Model *model = nullptr;
    KSM_TRY(find_model(r, 0, &model));
    if (!replay_arg_is(c, 1, ARG_HANDLE, 1) || !replay_arg_is(c, 2, ARG_INT, 1)) return damaged(c);
    const int type = int_arg(c, 2);
    replay_print("*Replay* Create a derived Kestrum model (type = %d)\n", type);
    Model *built = nullptr;
    int rc = 0;
    switch (type) {
        case DERIVED_KIND_COPY: rc = copy_model_simple(model, nullptr, &built); break;
        case DERIVED_KIND_FIXED: rc = KSMfixmodel(model, &built); break;
        case DERIVED_KIND_RELAXED: rc = KSMrelaxmodel(model, &built); break;
        case 3: rc = KSMpresolvemodel(model, &built); break;
        case DERIVED_KIND_FEASIBILITY: rc = KSMfeasibility(model, &built); break;
        case DERIVED_KIND_LINEARIZED: rc = KSMlinearizemodel(model, &built); break;
        case DERIVED_KIND_IIS: rc = KSMiismodel(model, &built); break;
        case DERIVED_KIND_SCENARIO: rc = KSMsinglescenariomodel(model, &built); break;
        case DERIVED_KIND_DUAL: rc = KSMdualmodel(model, &built); break;
        default: return 0;  // no model for an unknown type
    }
    if (rc == 0 && built != nullptr) rc = table_add(&r->models, built, handle_arg(c, 1));
    if (rc != 0 && built != nullptr) KSMfreemodel(built);
    return rc;
}

// Routine 10: the last part of the recorded name, in the current directory.
int write_file(Replay *r) {
    const ReplayCall *c = &r->call;
    Model *model = nullptr;
    KSM_TRY(find_model(r, 0, &model));
    if (!replay_arg_is(c, 1, ARG_STRING, -1) || c->count[1] == 0) return damaged(c);
    const char *recorded = static_cast<const char *>(c->data[1]);
    if (recorded[c->count[1] - 1] != '\0') return damaged(c);
    const char *name = recorded;
    if (const char *slash = std::strrchr(name, '/')) name = slash + 1;
    if (const char *back = std::strrchr(name, '\\')) name = back + 1;
    if (std::strcmp(name, recorded) != 0)
        replay_print("*Replay* Use current directory to write file '%s' (original value was %s)\n",
                     name, recorded);
    replay_print("*Replay* Write to file '%s'\n", name);
    return KSMwrite(model, name);
}

int feasrelax(Replay *r) {
    const ReplayCall *c = &r->call;
    Model *model = nullptr;
    KSM_TRY(find_model(r, 0, &model));
    if (c->nargs != 6 || !replay_arg_is(c, 1, ARG_INT, 1) || !replay_arg_is(c, 2, ARG_INT, 1))
        return damaged(c);
    const int n = model->data->num_vars, m = model->data->num_constrs;
    const int64_t want[3] = {n, n, m};
    for (int i = 0; i < 3; i++)
        if (!replay_arg_is(c, 3 + i, ARG_DOUBLE_ARRAY, -1) ||
            (c->count[3 + i] != 0 && c->count[3 + i] != want[i]))
            return damaged(c);
    replay_print("*Replay* FeasRelax\n");
    double objective = 0;
    return KSMfeasrelax(model, int_arg(c, 1), int_arg(c, 2), static_cast<double *>(c->data[3]),
                        static_cast<double *>(c->data[4]), static_cast<double *>(c->data[5]),
                        &objective);
}

int tune(Replay *r) {
    const ReplayCall *c = &r->call;
    Env *env = nullptr;
    KSM_TRY(find_env(r, 0, &env));
    if (!replay_arg_is(c, 1, ARG_INT, 1) || !replay_arg_is(c, 2, ARG_HANDLE_ARRAY, -1))
        return damaged(c);
    const int count = int_arg(c, 1);
    replay_print("*Replay* Tune\n");
    if (count <= 0) return KSMtunemodels(env, 0, nullptr);
    if (c->count[2] != count) return damaged(c);
    Model **models = static_cast<Model **>(std::calloc(size_t(count), sizeof(Model *)));
    if (models == nullptr) return ERR_OUT_OF_MEMORY;
    const uint64_t *handles = static_cast<const uint64_t *>(c->data[2]);
    int rc = 0;
    for (int i = 0; i < count; i++) {
        const int slot = table_find(&r->models, handles[i]);
        if (slot < 0) {
            replay_print("*Replay* Unable to find Kestrum model\n");
            KSM_TRY_GOTO(ERR_DATA_NOT_AVAILABLE);
        }
        models[i] = static_cast<Model *>(r->models.live[slot]);
    }
    KSM_TRY_GOTO(KSMtunemodels(env, count, models));
cleanup:
    std::free(models);
    return rc;
}

int set_cores(Replay *r) {
    const ReplayCall *c = &r->call;
    Env *env = nullptr;
    KSM_TRY(find_env(r, 0, &env));
    if (!replay_arg_is(c, 1, ARG_INT, 1) || !replay_arg_is(c, 2, ARG_INT, 1)) return damaged(c);
    const int logical = int_arg(c, 1), physical = int_arg(c, 2);
    // The thread counts of the environment's runs derive from these.
    if (logical < 1 || physical < 1) return damaged(c);
    EnvMachine *machine = &env->machine;
    if (logical != machine->logical_cores || physical != machine->physical_cores)
        replay_print("*Replay* Change core count (from %d/%d to %d/%d)\n", machine->physical_cores,
                     machine->logical_cores, physical, logical);
    machine->logical_cores = logical;
    machine->physical_cores = physical;
    if (!replay_env_started(env)) r->cores.push_back({env, logical, physical});
    return 0;
}

int check_counts(Replay *r) {
    const ReplayCall *c = &r->call;
    Model *model = nullptr;
    KSM_TRY(find_model(r, 0, &model));
    if (c->nargs != 8) return damaged(c);
    for (int i = 1; i < 8; i++)
        if (!replay_arg_is(c, i, ARG_INT, 1)) return damaged(c);
    const ModelData *d = model->data;
    const int now[7] = {d->num_constrs,  d->num_vars,     d->num_sos,        d->num_qconstrs,
                        d->num_bilinear, d->num_gen_constrs, d->num_nl_constrs};
    static const char *const messages[7] = {
        "\n*Replay* Row count mismatch (%d vs %d)\n",
        "\n*Replay* Col count mismatch (%d vs %d)\n",
        "\n*Replay* SOS count mismatch (%d vs %d)\n",
        "\n*Replay* QConstr count mismatch (%d vs %d)\n",
        "\n*Replay* bilinear count mismatch (%d vs %d)\n",
        "\n*Replay* GenConstr count mismatch (%d vs %d)\n",
        "\n*Replay* nonlinear count mismatch (%d vs %d)\n",
    };
    for (int i = 0; i < 7; i++) {
        const int recorded = int_arg(c, 1 + i);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (now[i] != recorded) replay_print(messages[i], now[i], recorded);
#pragma GCC diagnostic pop
    }
    return 0;
}

int check_results(Replay *r) {
    const ReplayCall *c = &r->call;
    Model *model = nullptr;
    KSM_TRY(find_model(r, 0, &model));
    if (!replay_arg_is(c, 1, ARG_INT, 1) || !replay_arg_is(c, 2, ARG_DOUBLE, 1) ||
        !replay_arg_is(c, 3, ARG_DOUBLE, 1))
        return damaged(c);
    int status = 1;
    double obj = 1e100, work = 0;
    if (KSMgetintattr(model, "Status", &status) != 0) status = 1;
    if (KSMgetdblattr(model, "ObjVal", &obj) != 0) obj = 1e100;
    if (KSMgetdblattr(model, "RunVTime", &work) != 0) work = 0;
    const int rec_status = int_arg(c, 1);
    const double rec_obj = *static_cast<double *>(c->data[2]);
    const double rec_work = *static_cast<double *>(c->data[3]);
    if (status != rec_status) replay_print("\n*Replay* Status mismatch (%d vs %d)\n", status, rec_status);
    if (!(obj == rec_obj))
        replay_print("\n*Replay* Objective value mismatch (%.16g vs %.16g)\n", obj, rec_obj);
    if (work != rec_work) replay_print("\n*Replay* Internal solver state mismatch\n");
    return 0;
}

// One record (not 7, 41): its step.  *done set for the end of the replay.
int dispatch(Replay *r) {
    ReplayCall *c = &r->call;
    Model *model = nullptr;
    Env *env = nullptr;
    switch (c->routine) {
        case RECORD_ENV_CREATED: return new_env(r);
        case RECORD_ENV_FREED: return free_env(r);
        case RECORD_LOAD_MODEL: return load_model(r);
        case RECORD_MODEL_RESET:
            KSM_TRY(find_model(r, 0, &model));
            if (!replay_arg_is(c, 1, ARG_INT, 1)) return damaged(c);
            replay_print("*Replay* Reset Kestrum model (clearall = %d)\n", int_arg(c, 1));
            return KSMreset(model, int_arg(c, 1));
        case RECORD_MODEL_FREED: return free_model(r);
        case RECORD_DERIVED_MODEL: return derived_model(r);
        case RECORD_OPTIMIZE:
            KSM_TRY(find_model(r, 0, &model));
            // A server runs the model with the core counts the recording
            // gave its environment.
            if (model->remote_id > 0)
                KSM_TRY(remote_set_core_counts(model, model->env->machine.logical_cores,
                                               model->env->machine.physical_cores));
            replay_print("*Replay* Optimize\n");
            return KSMoptimize(model);
        case RECORD_WRITE: return write_file(r);
        case RECORD_COMPUTE_IIS:
            KSM_TRY(find_model(r, 0, &model));
            replay_print("*Replay* Compute IIS\n");
            return KSMcomputeIIS(model);
        case RECORD_FEASRELAX: return feasrelax(r);
        case RECORD_PARAM: {
            KSM_TRY(find_env(r, 0, &env));
            if (!replay_arg_is(c, 1, ARG_STRING, -1) || !replay_arg_is(c, 2, ARG_STRING, -1) ||
                c->count[1] == 0 || c->count[2] == 0)
                return damaged(c);
            const char *name = static_cast<const char *>(c->data[1]);
            const char *value = static_cast<const char *>(c->data[2]);
            if (name[c->count[1] - 1] != '\0' || value[c->count[2] - 1] != '\0') return damaged(c);
            return replay_set_param(env, name, value);
        }
        case RECORD_RESET_PARAMS:
            KSM_TRY(find_env(r, 0, &env));
            replay_print("*Replay* Reset parameters\n");
            return KSMresetparams(env);
        case RECORD_TUNE: return tune(r);
        case RECORD_MODEL_ENV:
            KSM_TRY(find_model(r, 0, &model));
            // One slot per environment: the model's free clears it, and a
            // second one would outlive the environment.
            if (!replay_arg_is(c, 1, ARG_HANDLE, 1) || table_find_live(&r->envs, model->env) >= 0)
                return damaged(c);
            return table_add(&r->envs, model->env, handle_arg(c, 1));
        case RECORD_CORE_COUNTS: return set_cores(r);
        case RECORD_COUNTS: return check_counts(r);
        case RECORD_RESULTS: return check_results(r);
        default: return 0;  // read and skipped
    }
}

// An update group (routine 7) of the model its call names: the call's
// arguments are released before the group's records are read.
int update_group(Replay *r) {
    Model *model = nullptr;
    const int rc = find_model(r, 0, &model);
    replay_call_free(&r->call);
    KSM_TRY(rc);
    return replay_update_model(r->file, model);
}

// The main loop: 0 when the replay ran to its end.
int replay_loop(Replay *r) {
    for (;;) {
        const int next = std::fgetc(r->file);
        if (next == EOF) {
            replay_print("*Replay* Reached end of replay file\n");
            return 0;
        }
        std::ungetc(next, r->file);
        replay_call_free(&r->call);
        KSM_TRY(replay_read_call(r->file, &r->call));
        const int routine = r->call.routine;
        if (routine == RECORD_END) return 0;
        const double start = wall_clock();
        int rc = 0;
        if (routine == 7) {
            rc = update_group(r);
        } else {
            rc = dispatch(r);
        }
        const double spent = wall_clock() - start;
        if (routine == RECORD_OPTIMIZE || routine == RECORD_COMPUTE_IIS)
            r->solve_time += spent;
        else
            r->api_time += spent;
        if (rc != 0) return rc;
    }
}

int read_header_text(FILE *f, char *out) {
    uint32_t len = 0;
    KSM_TRY(read_u32s(f, 1, &len));
    if (len == 0 || len > HEADER_TEXT_BUFFER) return ERR_FILE_READ;
    if (!read_exact(f, out, len)) return ERR_FILE_READ;
    out[len - 1] = '\0';
    return 0;
}

// Opening, header and version check; *replay 1 when records follow.
int replay_start(Replay *r, int *replay) {
    *replay = 0;
    char error_text[COMPRESSED_ERROR_TEXT];
    error_text[0] = '\0';
    r->file = file_open_maybe_compressed(r->filename, "rb", &r->kind, error_text);
    if (r->file == nullptr) {
        if (error_text[0] != '\0')
            replay_print("Error: %s\n", error_text);
        else
            replay_print("Error: Unable to open file %s\n", r->filename);
        return ERR_FILE_READ;
    }
    KSM_TRY(table_init(&r->envs, 10));
    KSM_TRY(table_init(&r->models, 10));
    char date[HEADER_TEXT_BUFFER], platform[HEADER_TEXT_BUFFER];
    KSM_TRY(read_header_text(r->file, date));
    KSM_TRY(read_header_text(r->file, platform));
    uint32_t v[5];
    KSM_TRY(read_u32s(r->file, 5, v));
    std::puts("\n");
    replay_print("*Replay* Replay of file '%s'\n", r->filename);
    replay_print("*Replay* Recording captured %s\n", date);
    replay_print("*Replay* Recording captured with Kestrum version %d.%d.%d (%s)\n", int(v[0]),
                 int(v[1]), int(v[2]), platform);
    const int api_type = int(v[3]), api_version = int(v[4]);
    if (api_type != -1) {
        char type_name[64];
        api_type_name(api_type, type_name);
        replay_print("*Replay* Recording captured with Kestrum %s version %d.%d.%d\n", type_name,
                     api_version / 1024, (api_version % 1024) / 32, api_version % 32);
    }
    std::puts("\n");
    if (int(v[0]) != RECORD_VERSION_MAJOR || int(v[1]) != RECORD_VERSION_MINOR) {
        replay_print("\n*Replay* Version mismatch (current version is %d.%d)\n",
                     RECORD_VERSION_MAJOR, RECORD_VERSION_MINOR);
        return 0;
    }
    *replay = 1;
    return 0;
}

// The end: what is left is destroyed and counted.
void replay_end(Replay *r, int rc) {
    if (rc != 0) replay_print("*Replay* Error during replay\n");
    std::puts("\n");
    int models = 0, envs = 0;
    for (int i = 0; i < r->models.slots; i++) {
        Model *m = static_cast<Model *>(r->models.live[i]);
        if (m == nullptr) continue;
        const int env_slot = table_find_live(&r->envs, m->env);
        if (env_slot >= 0) table_clear(&r->envs, env_slot);
        KSMfreemodel(m);
        table_clear(&r->models, i);
        models++;
    }
    for (int i = 0; i < r->envs.slots; i++) {
        Env *e = static_cast<Env *>(r->envs.live[i]);
        if (e == nullptr) continue;
        KSMfreeenv(e);
        table_clear(&r->envs, i);
        envs++;
    }
    if (models > 0)
        replay_print("\n*Replay* Models leaked: %d\n", models);
    else if (envs > 0)
        replay_print("\n*Replay* Environments leaked: %d\n", envs);
    if (rc == 0) {
        replay_print("*Replay* Replay complete\n");
        replay_print("*Replay* Kestrum API routine runtime: %.2fs\n", r->api_time);
        replay_print("*Replay* Kestrum solve routine runtime: %.2fs\n", r->solve_time);
        std::puts("\n");
    } else {
        replay_print("*Replay* Replay terminated unexpectedly\n");
    }
}

}  // namespace

bool replay_env_started(const Env *env) { return env->context.state >= ENV_STATE_STARTED; }

void replay_print(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

bool replay_arg_is(const ReplayCall *call, int i, int type, int64_t count) {
    if (i < 0 || i >= call->nargs || call->type[i] != type) return false;
    if (count >= 0 && call->count[i] != count) return false;
    return call->count[i] == 0 || call->data[i] != nullptr;
}

bool replay_call_args(const ReplayCall *call, int first, RemoteArgs *out) {
    *out = RemoteArgs{};
    for (int i = first; i < call->nargs; i++)
        if (remote_args_add(out, call->type[i], call->count[i], call->data[i]) != 0) return false;
    return true;
}

void replay_call_free(ReplayCall *call) {
    for (int i = 0; i < REPLAY_MAX_ARGS; i++) {
        std::free(call->data[i]);
        call->data[i] = nullptr;
    }
    call->nargs = 0;
}

int replay_read_call(FILE *stream, ReplayCall *call) {
    replay_call_free(call);
    uint32_t head[2];
    KSM_TRY(read_u32s(stream, 2, head));
    call->routine = int(head[0]);
    if (head[1] > uint32_t(REPLAY_MAX_ARGS)) return ERR_FILE_READ;
    const int nargs = int(head[1]);
    for (int i = 0; i < nargs; i++) {
        uint32_t tc[2];
        KSM_TRY(read_u32s(stream, 2, tc));
        const int type = int(tc[0]);
        const int64_t count = int32_t(tc[1]);
        if (tc[0] > uint32_t(ARG_TYPE_MAX) || count < 0 || (is_scalar_type(type) && count > 1))
            return ERR_FILE_READ;
        call->type[i] = type;
        call->count[i] = count;
        call->nargs = i + 1;
        // An argument without data has no payload, a scalar too.
        const uint64_t size = count > 0 ? remote_arg_size(type, count) : 0;
        if (size == 0) continue;
        KSM_TRY(read_payload(stream, size_t(size), &call->data[i]));
        to_host(type, count, call->data[i]);
    }
    call->nargs = nargs;
    return 0;
}

extern "C" KSM_API int KSMreplay(const char *filename) {
    Replay r{};
    r.filename = filename != nullptr ? filename : "";
    int replay = 0;
    int rc = replay_start(&r, &replay);
    if (rc == ERR_FILE_READ && r.file != nullptr) replay_print("*Replay* Header of the recording is damaged\n");
    if (rc == 0 && replay) rc = replay_loop(&r);
    replay_end(&r, rc);
    replay_call_free(&r.call);
    table_free(&r.envs);
    table_free(&r.models);
    if (r.file != nullptr) file_close_maybe_compressed(r.file, r.kind);
    return rc;
}
