// Reading and writing whole files: the file-name search of KSMreadmodel,
// the routing of data files to their readers and of models to their
// writers, and the model dump of write_model_files.
#include "files/file_dispatch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_formats.h"
#include "files/file_types.h"
#include "files/model_permute.h"
#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "remote/remote.h"
#include "remote/remote_ops.h"
#include "replay/record_model.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/param_files.h"
#include "runtime/run_settings.h"
#include "runtime/text.h"
#include "runtime/work.h"

namespace {

// Buffer of the names write_model_files forms.
constexpr size_t DUMP_NAME_BUFFER = 518;

// Whether a candidate name is there, and whether it may be read.  A
// regular file is opened and closed again; anything else (a named pipe, a
// device) is only looked at, since opening it would take a writer's one
// pass or wait for a writer, and its reader must be the one to open it.  A
// compressed file is not run through its program here, so that a missing
// program is reported by the reader that needs it.  A folder does not
// count; a name that exists but cannot be read, or cannot be reached, ends
// the search all the same, so that another file is never read in its
// place.
int dispatch_candidate(const char *name) {
    struct stat info;
    if (stat(name, &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return FILE_SEARCH_NONE;
        return FILE_SEARCH_UNREADABLE;
    }
    if (S_ISDIR(info.st_mode)) return FILE_SEARCH_NONE;
    if (!S_ISREG(info.st_mode)) {
        return faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) == 0 ? FILE_SEARCH_FOUND
                                                                  : FILE_SEARCH_UNREADABLE;
    }
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FILE_SEARCH_UNREADABLE;
    close(fd);
    return FILE_SEARCH_FOUND;
}

// Tries base + ext, then base + ext + each compression suffix, writing each
// candidate into `found`, until one exists.  The upper-case extension is
// tried right after the lower-case one, without and with each suffix.
int dispatch_search_row(const char *base, const FileTypeEntry *row, char *found, size_t size) {
    for (int s = 0; s < NUM_COMPRESSION_SUFFIXES; s++) {
        const char *exts[2] = {row->lower, row->upper};
        int count = row->lower[0] == '\0' ? 1 : 2;
        for (int e = 0; e < count; e++) {
            snprintf(found, size, "%s%s%s", base, exts[e], COMPRESSION_SUFFIXES[s]);
            int candidate = dispatch_candidate(found);
            if (candidate != FILE_SEARCH_NONE) return candidate;
        }
    }
    return FILE_SEARCH_NONE;
}

const char *dispatch_format_word(int type) {
    if (file_type_is_mps(type)) return "MPS";
    if (file_type_is_lp(type)) return "LP";
    if (type == FILE_TYPE_OPB) return "OPB";
    return nullptr;
}

// The log lines after a model was read.
int dispatch_log_read_model(Env *env, Model *model, const char *word, const char *found,
                            double start) {
    log_printf(env, "Read %s format model from file %s\n", word, found);
    log_printf(env, "Reading time = %.2f seconds\n", wall_clock() - start);
    char *name = nullptr;
    int rows = 0, cols = 0, nzs = 0;
    // A remote model's record holds the name its load sent and the counts
    // of the server's summary: the line asks the server for nothing.
    if (model->remote_id > 0)
        name = model->data != nullptr ? model->data->model_name : nullptr;
    else
        KSM_TRY(KSMgetstrattr(model, "ModelName", &name));
    KSM_TRY(KSMgetintattr(model, "NumConstrs", &rows));
    KSM_TRY(KSMgetintattr(model, "NumVars", &cols));
    KSM_TRY(KSMgetintattr(model, "NumNZs", &nzs));
    const char *shown = name != nullptr ? name : "";
    unsigned long nonzeros = static_cast<unsigned long>(nzs);
    log_printf(env, "%s: %d rows, %d columns, %lu nonzeros\n", shown, rows, cols, nonzeros);
    if (remote_log_wanted(env)) {
        // Both lines for the server's log, in one message when they fit.
        char received[REMOTE_LOG_MESSAGE_SIZE], size_line[REMOTE_LOG_MESSAGE_SIZE];
        snprintf(received, sizeof received, "Received %s format model from file %s\n", word,
                 found);
        snprintf(size_line, sizeof size_line, "%s: %d rows, %d columns, %lu nonzeros\n", shown,
                 rows, cols, nonzeros);
        KSM_TRY(remote_log_lines(env, received, size_line));
    }
    if (env->pv.KEST_PAR_LOGMODELS != 0)
        log_printf(env, "MODEL LOG: KSMreadmodel %p\n", static_cast<void *>(model));
    return 0;
}

// The file of KSMreadmodel found and read by its format, the model then
// permuted and its read reported.  The model read, if any, is in *model
// also on failure, for the caller to free; *found holds the path found.
int dispatch_read_model(Env *env, const char *filename, KSMmodel **modelP, double start,
                        char **found, Model **model) {
    if (filename == nullptr) {
        set_env_error(env, ERR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
        return ERR_NULL_ARGUMENT;
    }
    if (modelP == nullptr) {
        set_env_error(env, ERR_NULL_ARGUMENT, 1, "No 'modelP' argument supplied");
        return ERR_NULL_ARGUMENT;
    }
    size_t size = strlen(filename) + FILE_SEARCH_APPEND_ROOM;
    *found = static_cast<char *>(env_malloc(env, size));
    if (*found == nullptr) {
        set_env_error(env, ERR_OUT_OF_MEMORY, 1, "Out of memory");
        return ERR_OUT_OF_MEMORY;
    }
    int type = FILE_TYPE_UNKNOWN;
    int located = file_search_model(filename, *found, size, &type);
    if (located != FILE_SEARCH_FOUND) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Unable to open file '%s' for input",
                      located == FILE_SEARCH_UNREADABLE ? *found : filename);
        return ERR_INVALID_ARGUMENT;
    }
    const char *word = dispatch_format_word(type);
    if (word == nullptr) {
        set_env_error(env, ERR_FILE_READ, 1, "Unknown file type for file '%s'", filename);
        return ERR_FILE_READ;
    }
    int rc = 0;
    if (file_type_is_mps(type)) {
        rc = mps_read_model(env, *found, model);
    } else if (file_type_is_lp(type)) {
        rc = lp_read_model(env, *found, model);
    } else {
        rc = opb_read(env, *found, model);
    }
    if (*model == nullptr && rc == ERR_OUT_OF_MEMORY) {
        // Memory that ran out is no fault of the file.
        set_env_error(env, ERR_OUT_OF_MEMORY, 0, "Out of memory");
        return ERR_OUT_OF_MEMORY;
    }
    if (*model == nullptr) {
        // The reader's own message stays.
        set_env_error(env, ERR_FILE_READ, 0, "Unable to read file '%s'", *found);
        return ERR_FILE_READ;
    }
    // A model with an environment of its own has that one inside this call
    // while it is permuted and reported, and outside it again on every way
    // out, whether or not the read succeeded.
    if ((*model)->env != env) (*model)->env->run.in_api_call = 1;
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(model_permute_after_read(*model));
    KSM_TRY_GOTO(dispatch_log_read_model(env, *model, word, *found, start));
cleanup:
    if ((*model)->env != env) (*model)->env->run.in_api_call = 0;
    return rc;
}

// Calls the writer of `type`.
int dispatch_call_writer(Model *model, int type, const char *filename, int *opened) {
    switch (type) {
    case FILE_TYPE_MPS:
    case FILE_TYPE_REW: return mps_write_model(model, filename, opened);
    case FILE_TYPE_DUA: return mps_write_dual_model(model, filename, opened);
    case FILE_TYPE_LP:
    case FILE_TYPE_RLP: return lp_write_model(model, filename, opened);
    case FILE_TYPE_ILP: return write_iis_lp_file(model, filename, opened);
    case FILE_TYPE_DLP: return write_dual_lp_file(model, filename, opened);
    case FILE_TYPE_OPB: return opb_write(model, filename, opened);
    case FILE_TYPE_MST: return write_mip_start_file(model, filename, opened);
    case FILE_TYPE_SOL: {
        int solution = model_is_mip_like(model) ? model->env->pv.SolutionNumber : 0;
        return sol_file_write(model, filename, solution, opened);
    }
    case FILE_TYPE_BAS: return write_basis_file(model, filename, opened);
    case FILE_TYPE_PRM: return write_param_file(model->env, filename, opened);
    case FILE_TYPE_ORD: return priority_file_write(model, filename, opened);
    case FILE_TYPE_SUM: return summary_file_write(model, filename, opened);
    case FILE_TYPE_HNT: return hint_file_write(model, filename, opened);
    case FILE_TYPE_SCL: return write_scaling_file(model, filename, opened);
    case FILE_TYPE_NRM: return write_norms_file(model, filename, opened);
    case FILE_TYPE_ATTR: return attr_file_write(model, filename, opened);
    case FILE_TYPE_JSON: return write_json_solution(model, filename, opened);
    default: return ERR_FILE_WRITE;
    }
}

}  // namespace

int file_search_model(const char *filename, char *found, size_t size, int *type) {
    for (int row = 0; row < FILE_TYPE_ROWS; row++) {
        const FileTypeEntry *entry = &FILE_TYPE_TABLE[row];
        if (!entry->is_model) continue;
        int candidate = dispatch_search_row(filename, entry, found, size);
        if (candidate != FILE_SEARCH_NONE) {
            *type = row == 0 ? KSMfiletype(found) : entry->code;
            return candidate;
        }
    }
    return FILE_SEARCH_NONE;
}

int file_read_dispatch(Model *model, const char *filename) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    if (filename == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
        return ERR_NULL_ARGUMENT;
    }
    int type = KSMfiletype(filename);

    size_t size = strlen(filename) + FILE_SEARCH_APPEND_ROOM;
    char *found = static_cast<char *>(env_malloc(env, size));
    if (found == nullptr) {
        set_model_error(model, ERR_OUT_OF_MEMORY, 1, "Out of memory");
        return ERR_OUT_OF_MEMORY;
    }
    int located = FILE_SEARCH_NONE;
    for (int s = 0; s < NUM_COMPRESSION_SUFFIXES && !located; s++) {
        snprintf(found, size, "%s%s", filename, COMPRESSION_SUFFIXES[s]);
        located = dispatch_candidate(found);
    }
    if (located != FILE_SEARCH_FOUND) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Unable to open file '%s' for input",
                        located == FILE_SEARCH_UNREADABLE ? found : filename);
        env_free(env, found);
        return ERR_INVALID_ARGUMENT;
    }

    int rc;
    switch (type) {
    case FILE_TYPE_MST:
    case FILE_TYPE_SOL: rc = read_mip_start_file(model, found); break;
    case FILE_TYPE_BAS: rc = read_basis_file(model, found); break;
    case FILE_TYPE_PRM: rc = read_param_file(env, found); break;
    case FILE_TYPE_ORD: rc = priority_file_read(model, found); break;
    case FILE_TYPE_HNT: rc = hint_file_read(model, found); break;
    case FILE_TYPE_ATTR: rc = attr_file_read(model, found); break;
    case FILE_TYPE_SCL: rc = read_scaling_file(model, found); break;
    case FILE_TYPE_NRM: rc = read_norms_file(model, found); break;
    case FILE_TYPE_UNKNOWN:
        set_model_error(model, ERR_FILE_READ, 1, "Unknown file type for file '%s'", filename);
        rc = ERR_FILE_READ;
        break;
    default:
        set_model_error(model, ERR_FILE_READ, 1, "Can't import file '%s' into a model", filename);
        rc = ERR_FILE_READ;
        break;
    }
    env_free(env, found);

    if (rc > 32000) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Unable to open file '%s' for input",
                        filename);
        return ERR_INVALID_ARGUMENT;
    }
    if (rc != 0) return rc;
    const char *word = file_type_kind_word(type);
    if (word != nullptr) {
        log_printf(env, "Read %s from file %s\n", word, filename);
        KSM_TRY(remote_log_message(env, "Received %s from file %s\n", word, filename));
    }
    return model_update_apply(model);
}

int file_write_dispatch(Model *model, const char *filename) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (filename == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
        return ERR_NULL_ARGUMENT;
    }
    int type = KSMfiletype(filename);
    int rc = 0;
    if (file_type_is_model(type) || file_type_is_attr_like(type)) rc = model_update_apply(model);
    if (rc != 0) return rc;

    if (model->remote_id > 0) {
        // The server writes a remote model's file and streams it back; the
        // file is made here first, so that a name that cannot be written
        // fails before the server is asked.
        if (remote_busy(model->env)) return ERR_IN_PROGRESS;
        if (type == FILE_TYPE_UNKNOWN) {
            set_model_error(model, ERR_FILE_WRITE, 1, "Unknown file type for file '%s'", filename);
            return ERR_FILE_WRITE;
        }
        char kind = 'f';
        char why[COMPRESSED_ERROR_TEXT];
        why[0] = '\0';
        FILE *probe = file_open_maybe_compressed(filename, "w", &kind, why);
        if (probe == nullptr) {
            if (why[0] != '\0')
                set_model_error(model, ERR_FILE_WRITE, 1, "'%s'", why);
            else
                set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
            return ERR_FILE_WRITE;
        }
        file_close_maybe_compressed(probe, kind);
        return remote_write(model, filename);
    }
    if (type == FILE_TYPE_UNKNOWN || type == FILE_TYPE_QPS) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unknown file type for file '%s'", filename);
        return ERR_FILE_WRITE;
    }

    // Each writer leaves out the model's names itself under IgnoreNames.
    int opened = 0;
    rc = dispatch_call_writer(model, type, filename, &opened);

    if (rc != 0) {
        if (rc == ERR_FILE_WRITE) {
            set_model_error(model, rc, 0, "Unable to open file '%s' for output", filename);
        } else {
            set_model_error(model, rc, 0, "Failed to write '%s'", filename);
        }
        set_model_default_error_message(model, rc);
    }
    return rc;
}

int write_model_files(Model *model, const char *base, WorkCounter *counter) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (base == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
        return ERR_NULL_ARGUMENT;
    }
    Env *env = model->env;
    int busy = model->run.busy;
    model->run.busy = 0;
    // The written parameters show the virtual time the run has left; the
    // limit is raised by as much again afterwards.
    double lowered = 0.0;
    if (env->pv.KEST_PAR_VTIMELIMIT != 1e100 && counter != nullptr) {
        lowered = counter->work;
        RunSettings left = run_settings_keep();
        left.limit.vtime_limit = env->pv.KEST_PAR_VTIMELIMIT - lowered;
        run_settings_apply(env, &left, nullptr);
    }

    static const char *const extensions[] = {"mps", "prm", "attr"};
    int rc = 0;
    for (const char *ext : extensions) {
        if (ext == extensions[2] && model->attr_table == nullptr) break;
        char name[DUMP_NAME_BUFFER];
        int length = snprintf(name, sizeof(name), "%s.%s", base, ext);
        if (length < 0 || static_cast<size_t>(length) >= sizeof(name)) {
            // A cut name would write somewhere else than asked.
            set_model_error(model, ERR_INVALID_ARGUMENT, 1, "File name too long: %.300s", base);
            rc = ERR_INVALID_ARGUMENT;
            break;
        }
        rc = file_write_dispatch(model, name);
        if (rc == ERR_DATA_NOT_AVAILABLE && ext == extensions[2]) rc = 0;
        if (rc != 0) break;
    }

    if (lowered != 0.0) {
        RunSettings back = run_settings_keep();
        back.limit.vtime_limit = env->pv.KEST_PAR_VTIMELIMIT + lowered;
        run_settings_apply(env, &back, nullptr);
    }
    model->run.busy = busy;
    return rc;
}

extern "C" KSM_API int KSMreadmodel(KSMenv *env, const char *filename, KSMmodel **modelP) {
    double start = wall_clock();
    if (check_env(env) != 0) return ERR_INVALID_ARGUMENT;
    clear_error(env);
    if (env->context.state != ENV_STATE_STARTED) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Unable to open file '%s' for input",
                      filename != nullptr ? filename : "");
        return ERR_INVALID_ARGUMENT;
    }
    LocaleGuard locale{};
    int rc = push_c_locale(env, &locale);
    if (rc != 0) {
        set_default_error_message(env, rc);
        return rc;
    }
    int outer_call = env->run.in_api_call;
    env->run.in_api_call = 1;

    Model *model = nullptr;
    char *found = nullptr;
    rc = dispatch_read_model(env, filename, modelP, start, &found, &model);
    if (rc != 0 && model != nullptr) {
        KSMfreemodel(model);  // no half-reported model is handed out
        model = nullptr;
    }
    env_free(env, found);
    if (modelP != nullptr) *modelP = model;
    set_default_error_message(env, rc);
    pop_c_locale(&locale);
    env->run.in_api_call = outer_call;
    return rc;
}

extern "C" KSM_API int KSMread(KSMmodel *model, const char *filename) {
    KSM_TRY(KSMcheckmodel(model));
    KSM_TRY(callback_refuse_busy_model(model, "read a file into the model"));
    Env *env = model->env;
    LocaleGuard locale{};
    int rc = push_c_locale(env, &locale);
    if (rc != 0) {
        set_model_default_error_message(model, rc);
        return rc;
    }
    int outer_call = env->run.in_api_call;
    env->run.in_api_call = 1;
    rc = file_read_dispatch(model, filename);
    set_model_default_error_message(model, rc);
    pop_c_locale(&locale);
    env->run.in_api_call = outer_call;
    return rc;
}

namespace {

// KSMwrite inside its call: a recording model brought up to date before a
// model or attribute file, then the file written by its type.
int dispatch_write(Model *model, const char *filename) {
    if (filename == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
        return ERR_NULL_ARGUMENT;
    }
    if (model->recording) {
        int type = KSMfiletype(filename);
        if (file_type_is_model(type) || file_type_is_attr_like(type))
            KSM_TRY(record_update_model(model));
        KSM_TRY(record_write(model, filename));
    }
    return file_write_dispatch(model, filename);
}

}  // namespace

extern "C" KSM_API int KSMwrite(KSMmodel *model, const char *filename) {
    KSM_TRY(KSMcheckmodel(model));
    Env *env = model->env;
    LocaleGuard locale{};
    int rc = push_c_locale(env, &locale);
    if (rc != 0) {
        set_model_default_error_message(model, rc);
        return rc;
    }
    int outer_call = env->run.in_api_call;
    env->run.in_api_call = 1;
    rc = dispatch_write(model, filename);
    set_model_default_error_message(model, rc);
    pop_c_locale(&locale);
    env->run.in_api_call = outer_call;
    return rc;
}

int file_write_preamble(Model *model, const char *filename, int *opened, const char *format) {
    if (opened != nullptr) *opened = 0;
    KSM_TRY(check_model(model, 1));
    if (filename == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 0, "No file name given for the %s file", format);
        return ERR_NULL_ARGUMENT;
    }
    ModelData *d = model->data;
    if (d == nullptr) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Model has no data to write");
        return ERR_INVALID_ARGUMENT;
    }
    return 0;
}
