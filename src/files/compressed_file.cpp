// Opening files that may be compressed.  A name with a compression suffix is
// read or written through an external program connected by a pipe.  The
// program is started directly with an argument vector (posix_spawn), never
// through a shell, so nothing in a file name can change what is run; where a
// program can work on its standard streams the file itself is opened here and
// handed to it, so it never sees the name at all.
#include "files/compressed_file.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// How a compression program is run for one direction.
enum {
    PIPE_VIA_STREAMS = 0,  // the file is the program's stdin (reading) or stdout (writing)
    PIPE_VIA_NAME = 1,     // the program opens the named file itself
};

struct PipeProgram {
    const char *candidates[4];  // tried in order on the search path
    const char *args[4];        // arguments before the file name (if any)
    int via;
    const char *install;        // what to tell the user to install
};

struct SuffixPrograms {
    const char *suffix;
    PipeProgram read;
    PipeProgram write;
};

// Indexed by compression_suffix_index - 1.
const SuffixPrograms SUFFIX_PROGRAMS[] = {
    {".gz",
     {{"gzip"}, {"-dc"}, PIPE_VIA_STREAMS, "gzip"},
     {{"gzip"}, {"-c"}, PIPE_VIA_STREAMS, "gzip"}},
    {".bz2",
     {{"bzip2", "lbzip2"}, {"-dc"}, PIPE_VIA_STREAMS, "bzip2 or lbzip2"},
     {{"bzip2", "lbzip2"}, {"-c"}, PIPE_VIA_STREAMS, "bzip2 or lbzip2"}},
    {".zip",
     {{"unzip"}, {"-p"}, PIPE_VIA_NAME, "unzip"},
     {{"zip"}, {"-q"}, PIPE_VIA_NAME, "zip"}},
    {".7z",
     {{"7z", "7za", "7zr"}, {"x", "-so"}, PIPE_VIA_NAME, "7z (p7zip)"},
     {{"7z", "7za", "7zr"}, {"a", "-si"}, PIPE_VIA_NAME, "7z (p7zip)"}},
    {".rar",
     {{"unrar"}, {"p", "-inul"}, PIPE_VIA_NAME, "unrar"},
     {{nullptr}, {nullptr}, PIPE_VIA_NAME, nullptr}},
    {".xz",
     {{"xz"}, {"-dc"}, PIPE_VIA_STREAMS, "xz"},
     {{"xz"}, {"-c"}, PIPE_VIA_STREAMS, "xz"}},
};

constexpr int NUM_SUFFIXES = sizeof(SUFFIX_PROGRAMS) / sizeof(SUFFIX_PROGRAMS[0]);

// Every open pipe stream with the program behind it, so that the close can
// reap the program.  The list lives on the C heap: the opener has no Env.
struct PipeRecord {
    FILE *file;
    pid_t pid;
    int reading;
    PipeRecord *next;
};

pthread_mutex_t pipe_list_lock = PTHREAD_MUTEX_INITIALIZER;
PipeRecord *pipe_list = nullptr;

void compressed_error(char *error_text, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

void compressed_error(char *error_text, const char *format, ...) {
    if (error_text == nullptr) return;
    va_list args;
    va_start(args, format);
    vsnprintf(error_text, COMPRESSED_ERROR_TEXT, format, args);
    va_end(args);
}

// Looks `program` up on the search path; writes its full path into `path`.
int compressed_find_program(const char *program, char *path, size_t size) {
    const char *search = getenv("PATH");
    if (search == nullptr || search[0] == '\0') search = "/usr/local/bin:/usr/bin:/bin";
    const char *dir = search;
    while (true) {
        const char *end = strchr(dir, ':');
        size_t dir_len = end != nullptr ? static_cast<size_t>(end - dir) : strlen(dir);
        int written;
        if (dir_len == 0) {
            written = snprintf(path, size, "./%s", program);
        } else {
            written = snprintf(path, size, "%.*s/%s", static_cast<int>(dir_len), dir, program);
        }
        if (written > 0 && static_cast<size_t>(written) < size) {
            struct stat info;
            if (stat(path, &info) == 0 && S_ISREG(info.st_mode) && access(path, X_OK) == 0) {
                return 1;
            }
        }
        if (end == nullptr) break;
        dir = end + 1;
    }
    return 0;
}

// The name as an argument: a name that begins with '-' would be taken for an
// option, so it is written as a path relative to the current directory.
void compressed_name_argument(const char *name, char *out, size_t size) {
    if (name[0] == '-') {
        snprintf(out, size, "./%s", name);
    } else {
        snprintf(out, size, "%s", name);
    }
}

// True when a file may be created in the directory that holds `name`.
int compressed_directory_writable(const char *name) {
    const char *slash = strrchr(name, '/');
    if (slash == nullptr) return access(".", W_OK | X_OK) == 0;
    if (slash == name) return access("/", W_OK | X_OK) == 0;
    char dir[COMPRESSED_MAX_NAME];
    snprintf(dir, sizeof(dir), "%.*s", static_cast<int>(slash - name), name);
    return access(dir, W_OK | X_OK) == 0;
}

void pipe_list_add(PipeRecord *record) {
    pthread_mutex_lock(&pipe_list_lock);
    record->next = pipe_list;
    pipe_list = record;
    pthread_mutex_unlock(&pipe_list_lock);
}

PipeRecord *pipe_list_remove(FILE *file) {
    pthread_mutex_lock(&pipe_list_lock);
    PipeRecord **link = &pipe_list;
    while (*link != nullptr && (*link)->file != file) link = &(*link)->next;
    PipeRecord *found = *link;
    if (found != nullptr) *link = found->next;
    pthread_mutex_unlock(&pipe_list_lock);
    return found;
}

// Starts the program of `recipe` on `name` with a pipe to the caller.
FILE *compressed_open_pipe(const char *name, int reading, const PipeProgram *recipe,
                           char *error_text) {
    const char *verb = reading ? "read" : "write";
    char program_path[4096];
    const char *program = nullptr;
    for (int i = 0; i < 4 && recipe->candidates[i] != nullptr; i++) {
        if (compressed_find_program(recipe->candidates[i], program_path, sizeof(program_path))) {
            program = recipe->candidates[i];
            break;
        }
    }
    if (program == nullptr) {
        compressed_error(error_text,
                         "Unable to %s compressed file %.300s: program not found, "
                         "please install %s",
                         verb, name, recipe->install);
        return nullptr;
    }

    // The file end of the program: opened here when the program works on its
    // standard streams; otherwise only checked, so that a file that cannot be
    // read or created fails here and not later in the program.
    int file_fd = -1;
    if (recipe->via == PIPE_VIA_STREAMS) {
        file_fd = reading ? open(name, O_RDONLY | O_CLOEXEC)
                          : open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (file_fd < 0) return nullptr;
    } else if (reading ? access(name, R_OK) != 0 : !compressed_directory_writable(name)) {
        return nullptr;
    }

    int fds[2];
    PipeRecord *record = static_cast<PipeRecord *>(calloc(1, sizeof(PipeRecord)));
    if (record == nullptr || pipe2(fds, O_CLOEXEC) != 0) {
        compressed_error(error_text, "Unable to create a pipe for file %.300s: %s", name,
                         strerror(errno));
        free(record);
        if (file_fd >= 0) close(file_fd);
        return nullptr;
    }
    int pipe_end = reading ? fds[1] : fds[0];  // the program's end
    int our_end = reading ? fds[0] : fds[1];

    char name_arg[COMPRESSED_MAX_NAME + 2];
    compressed_name_argument(name, name_arg, sizeof(name_arg));
    const char *argv[8];
    int argc = 0;
    argv[argc++] = program;
    for (int i = 0; i < 4 && recipe->args[i] != nullptr; i++) argv[argc++] = recipe->args[i];
    if (recipe->via == PIPE_VIA_NAME) {
        argv[argc++] = name_arg;
        if (!reading && strcmp(program, "zip") == 0) argv[argc++] = "-";  // entry from stdin
    }
    argv[argc] = nullptr;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (reading) {
        posix_spawn_file_actions_adddup2(&actions, pipe_end, STDOUT_FILENO);
        if (file_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, file_fd, STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
    } else {
        posix_spawn_file_actions_adddup2(&actions, pipe_end, STDIN_FILENO);
        if (file_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, file_fd, STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
    }
    // The program starts with default signal handling and nothing blocked,
    // whatever the host has set up, so that it ends when its reader goes away.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program_path, &actions, &attr, const_cast<char *const *>(argv),
                         environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(pipe_end);
    if (file_fd >= 0) close(file_fd);
    if (rc != 0) {
        close(our_end);
        free(record);
        compressed_error(error_text, "Unable to start %s to %s file %.300s: %s", program, verb,
                         name, strerror(rc));
        return nullptr;
    }

    FILE *file = fdopen(our_end, reading ? "r" : "w");
    if (file == nullptr) {
        close(our_end);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        free(record);
        compressed_error(error_text, "Unable to open a stream for file %.300s", name);
        return nullptr;
    }
    record->file = file;
    record->pid = pid;
    record->reading = reading;
    pipe_list_add(record);
    return file;
}

// Writes into a pipe raise SIGPIPE when the program has gone away, which
// would end the host process.  While the calling thread writes, the signal is
// blocked; a SIGPIPE raised meanwhile is taken off again, and the write
// itself reports the error (EPIPE).
struct PipeSignalGuard {
    sigset_t saved;
    int was_pending;
};

void pipe_signal_block(PipeSignalGuard *guard) {
    sigset_t pipe_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    guard->was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &guard->saved);
}

void pipe_signal_restore(PipeSignalGuard *guard) {
    sigset_t pipe_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    if (!guard->was_pending) {
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            struct timespec zero = {0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &guard->saved, nullptr);
}

}  // namespace

int compression_suffix_index(const char *name) {
    if (name == nullptr) return COMPRESSION_NONE;
    size_t len = strlen(name);
    for (int i = 0; i < NUM_SUFFIXES; i++) {
        size_t suffix_len = strlen(SUFFIX_PROGRAMS[i].suffix);
        if (len >= suffix_len && strcasecmp(name + len - suffix_len, SUFFIX_PROGRAMS[i].suffix) == 0) {
            return i + 1;
        }
    }
    return COMPRESSION_NONE;
}

FILE *file_open_maybe_compressed(const char *name, const char *mode, char *kind,
                                 char *error_text) {
    if (error_text != nullptr) error_text[0] = '\0';
    if (name == nullptr || mode == nullptr) return nullptr;
    if (strlen(name) >= static_cast<size_t>(COMPRESSED_MAX_NAME)) {
        compressed_error(error_text,
                         "Filename too long (>= 2048 characters), filename starts with %.255s",
                         name);
        return nullptr;
    }
    int reading = mode[0] == 'r';
    int suffix = compression_suffix_index(name);
    if (suffix == COMPRESSION_NONE) {
        FILE *file = fopen(name, mode);
        if (file != nullptr && kind != nullptr) *kind = 'f';
        return file;
    }
    if (suffix == COMPRESSION_RAR && !reading) {
        compressed_error(error_text, "Compression to rar files is not supported");
        return nullptr;
    }
    const SuffixPrograms *programs = &SUFFIX_PROGRAMS[suffix - 1];
    FILE *file = compressed_open_pipe(name, reading, reading ? &programs->read : &programs->write,
                                      error_text);
    if (file != nullptr && kind != nullptr) *kind = 'p';
    return file;
}

void compressed_pipe_vprintf(FILE *file, const char *format, va_list args) {
    PipeSignalGuard guard;
    pipe_signal_block(&guard);
    vfprintf(file, format, args);
    pipe_signal_restore(&guard);
}

int file_close_maybe_compressed(FILE *file, char kind) {
    if (file == nullptr) return 0;
    if (kind == 'f') return fclose(file);
    if (kind != 'p') return 0;

    PipeRecord *record = pipe_list_remove(file);
    PipeSignalGuard guard;
    pipe_signal_block(&guard);
    int close_rc = fclose(file);  // a writer's last bytes go out here
    pipe_signal_restore(&guard);
    if (record == nullptr) return -1;  // not a stream of ours

    int status = 0;
    pid_t waited;
    while ((waited = waitpid(record->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    int reading = record->reading;
    free(record);
    if (waited < 0) return -1;
    // A reader that stops before the end closes the pipe early, and the
    // program then ends on SIGPIPE: that is no failure of the file.
    if (reading && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) return 0;
    if (status != 0) return status;
    return (!reading && close_rc != 0) ? -1 : 0;
}
