// Opening files that may be compressed.
//
// Reading and writing .gz files happens in this process through zlib: the
// gzFile is wrapped in a C stream (fopencookie).  The other suffixes go
// through an external program connected by a pipe.  The program is started
// directly with an argument vector (posix_spawn), never through a shell, so
// nothing in a file name can change what is run; where a program can work on
// its standard streams the file itself is opened here and handed to it, so
// it never sees the name at all.
//
// Output never goes to the target name directly: it is written under a
// temporary folder next to the target and moved onto the target name when
// the stream closes successfully, so a write that fails or is discarded
// leaves an existing file as it was.  A target the user may not write is
// never replaced, although the folder would allow the move.  A target that
// is not a regular file (a device, a pipe) is written directly, except by a
// program that opens its output by name: such a program may read or seek
// what it is given (zip reads an existing archive first, and reads a device
// such as /dev/full for ever), so it always works on a fresh file of its
// own, which is copied into the target once the program has succeeded.
//
// A program that writes a file never blocks the writer for good: the
// caller's end of the pipe does not block, and a program that takes no
// input and adds nothing to its output for the stall limit is stopped.
#include "runtime/compressed_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "runtime/work.h"

extern char **environ;

namespace {

// How a compression program is run.
enum {
    PIPE_VIA_STREAMS = 0,  // the file is the program's stdin (reading) or stdout (writing)
    PIPE_VIA_NAME = 1,     // the program opens the named file itself
};

// One way of running a program; `program` "7z" stands for the 7-Zip
// program that find_7zip_tool finds.
struct PipeCommand {
    const char *program;
    const char *args[3];  // arguments before the file name (if any)
    int via;
};

struct SuffixCommands {
    const char *suffix;  // exact lower-case text
    PipeCommand read[3];  // tried in order; program null ends the list
    PipeCommand write[3];
    const char *read_missing;   // text when no program is present
    const char *write_missing;
};

const char TOOL_7ZIP[] = "7z";

// Indexed by COMPRESSION_* - 1.  gzip is handled by zlib and has no entry
// programs.
const SuffixCommands SUFFIX_COMMANDS[] = {
    {".gz", {{nullptr, {}, 0}}, {{nullptr, {}, 0}}, nullptr, nullptr},
    {".bz2",
     {{"lbzip2", {"-dc"}, PIPE_VIA_STREAMS},
      {"bzip2", {"-dc"}, PIPE_VIA_STREAMS},
      {TOOL_7ZIP, {"e", "-so"}, PIPE_VIA_NAME}},
     {{"lbzip2", {"-c"}, PIPE_VIA_STREAMS}, {"bzip2", {"-c"}, PIPE_VIA_STREAMS}, {nullptr, {}, 0}},
     "No tool found to open %s, please install \"bzip2\", \"lbzip2\" or \"7-zip\" and add it "
     "to your PATH",
     "No tool found to open %s, please install \"bzip2\" or \"lbzip2\" and add it to your PATH"},
    {".zip",
     {{"unzip", {"-p"}, PIPE_VIA_NAME}, {TOOL_7ZIP, {"e", "-so"}, PIPE_VIA_NAME}, {nullptr, {}, 0}},
     {{"zip", {"-q"}, PIPE_VIA_NAME}, {nullptr, {}, 0}},
     "No tool found to open %s, please install \"unzip\" or \"7-zip\" and add it to your PATH",
     "No tool found to open %s, please install \"zip\" and add it to your PATH"},
    {".7z",
     {{TOOL_7ZIP, {"e", "-so"}, PIPE_VIA_NAME}, {nullptr, {}, 0}},
     {{TOOL_7ZIP, {"a", "-si"}, PIPE_VIA_NAME}, {nullptr, {}, 0}},
     "No tool found to open %s, please install \"7-zip\" and add it to your PATH",
     "No tool found to open %s, please install \"7-zip\" and add it to your PATH"},
    {".rar",
     {{"unrar", {"p", "-inul"}, PIPE_VIA_NAME}, {TOOL_7ZIP, {"e", "-so"}, PIPE_VIA_NAME},
      {nullptr, {}, 0}},
     {{nullptr, {}, 0}},
     "No tool found to open %s, please install \"unrar\" or \"7-zip\" and add it to your PATH",
     nullptr},
    {".xz",
     {{"xz", {"-dc"}, PIPE_VIA_STREAMS}, {TOOL_7ZIP, {"e", "-so"}, PIPE_VIA_NAME}, {nullptr, {}, 0}},
     {{"xz", {"-c"}, PIPE_VIA_STREAMS}, {TOOL_7ZIP, {"a", "-si"}, PIPE_VIA_NAME}, {nullptr, {}, 0}},
     "No tool found to open %s, please install \"xz\" or \"7-zip\" and add it to your PATH",
     "No tool found to open %s, please install \"xz\" or \"7-zip\" and add it to your PATH"},
};

constexpr int NUM_SUFFIXES = sizeof(SUFFIX_COMMANDS) / sizeof(SUFFIX_COMMANDS[0]);

// Room for a target name, its folder's temporary folder and the file in it.
constexpr size_t TEMP_PATH_SIZE = PATH_MAX + 64;

// Every open stream that needs more than fclose: a program to reap, or an
// output to move onto its target.  The list lives on the C heap: the opener
// has no Env.
struct StreamRecord {
    FILE *file;
    pid_t pid;          // the program, or -1
    int reading;
    int replace;        // output written under temp_file, moved to target on success
    int copy_into;      // the target is no regular file: temp_file is copied into it
    int keep_mode;      // the target existed: its permission bits go to the new file
    mode_t mode;
    int stall_ms;       // the program's stall limit
    char target[PATH_MAX];
    char temp_dir[PATH_MAX + 32];
    char temp_file[TEMP_PATH_SIZE];
    StreamRecord *next;
};

pthread_mutex_t stream_list_lock = PTHREAD_MUTEX_INITIALIZER;
StreamRecord *stream_list = nullptr;

void compressed_error(char *error_text, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

void compressed_error(char *error_text, const char *format, ...) {
    if (error_text == nullptr) return;
    va_list args;
    va_start(args, format);
    vsnprintf(error_text, COMPRESSED_ERROR_TEXT, format, args);
    va_end(args);
}

// Like compressed_error with a format that is not a literal (the table's
// texts, which hold one %s for the file name).
void compressed_error_name(char *error_text, const char *format, const char *name) {
    if (error_text == nullptr) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(error_text, COMPRESSED_ERROR_TEXT, format, name);
#pragma GCC diagnostic pop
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

// The suffix of a name as the opener sees it: the exact lower-case text,
// after at least one character.  0 for a plain name.
int compressed_name_kind(const char *name) {
    size_t len = strlen(name);
    for (int i = 0; i < NUM_SUFFIXES; i++) {
        size_t suffix_len = strlen(SUFFIX_COMMANDS[i].suffix);
        if (len > suffix_len && strcmp(name + len - suffix_len, SUFFIX_COMMANDS[i].suffix) == 0) {
            return i + 1;
        }
    }
    return COMPRESSION_NONE;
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

void stream_list_add(StreamRecord *record) {
    pthread_mutex_lock(&stream_list_lock);
    record->next = stream_list;
    stream_list = record;
    pthread_mutex_unlock(&stream_list_lock);
}

StreamRecord *stream_list_remove(FILE *file) {
    pthread_mutex_lock(&stream_list_lock);
    StreamRecord **link = &stream_list;
    while (*link != nullptr && (*link)->file != file) link = &(*link)->next;
    StreamRecord *found = *link;
    if (found != nullptr) *link = found->next;
    pthread_mutex_unlock(&stream_list_lock);
    return found;
}

StreamRecord *stream_record_new(int stall_seconds) {
    StreamRecord *record = static_cast<StreamRecord *>(calloc(1, sizeof(StreamRecord)));
    if (record != nullptr) {
        record->pid = -1;
        record->stall_ms = (stall_seconds < 0 ? 0 : stall_seconds) * 1000;
    }
    return record;
}

// Removes what an output left under its temporary folder, also files a
// program made there for itself and left behind when it failed.
void stream_remove_temp(StreamRecord *record) {
    if (!record->replace) return;
    unlink(record->temp_file);
    DIR *folder = opendir(record->temp_dir);
    if (folder != nullptr) {
        const struct dirent *entry;
        while ((entry = readdir(folder)) != nullptr) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlinkat(dirfd(folder), entry->d_name, 0);
        }
        closedir(folder);
    }
    rmdir(record->temp_dir);
}

// 1 unless `path` names a file that exists and that the user may not write.
// The effective identity decides, as it does when the file is opened (root
// may write a read-only file); a missing file is left to its folder.
int stream_target_writable(const char *path) {
    if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0) return 1;
    return errno == ENOENT;
}

// Makes the temporary folder `parent`/.ksmtmp-XXXXXX (`parent` null: the
// current folder) with the output file `inner` in it.  On failure errno
// tells why.
int stream_make_temp(StreamRecord *record, const char *parent, int parent_len,
                     const char *inner) {
    if (parent == nullptr) {
        snprintf(record->temp_dir, sizeof(record->temp_dir), ".ksmtmp-XXXXXX");
    } else {
        snprintf(record->temp_dir, sizeof(record->temp_dir), "%.*s/.ksmtmp-XXXXXX", parent_len,
                 parent);
    }
    if (mkdtemp(record->temp_dir) == nullptr) return -1;
    snprintf(record->temp_file, sizeof(record->temp_file), "%s/%s", record->temp_dir, inner);
    record->replace = 1;
    return 0;
}

// Gives an output that would go directly into a target that is not a
// regular file a work file of its own instead (for a program that opens its
// output by name); it is copied into the target when the stream closes
// successfully.  The work file lives under the folder for temporary files,
// as the target's folder need not be writable (a device in /dev).
int stream_use_work_file(StreamRecord *record, const char *inner) {
    if (record->replace) return 0;
    const char *root = getenv("TMPDIR");
    if (root == nullptr || root[0] != '/' || strlen(root) > PATH_MAX / 2) root = "/tmp";
    if (stream_make_temp(record, root, static_cast<int>(strlen(root)), inner) != 0) return -1;
    record->copy_into = 1;
    return 0;
}

// Prepares the output of `name`: where the target already is something
// other than a regular file (a device, a pipe), it is written directly;
// otherwise a temporary folder is made next to the target (a symbolic link
// is followed to it) and the output goes to a file in it named `inner`.
// An existing file the user may not write is refused (EACCES).  On failure
// errno tells why.
int stream_prepare_output(StreamRecord *record, const char *name, const char *inner) {
    struct stat info;
    const char *target = name;
    char resolved[PATH_MAX];
    if (stat(name, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (!S_ISREG(info.st_mode)) {
            snprintf(record->target, sizeof(record->target), "%s", name);
            record->replace = 0;
            return 0;
        }
        if (!stream_target_writable(name)) {
            errno = EACCES;
            return -1;
        }
        record->keep_mode = 1;
        record->mode = info.st_mode & 07777;
        struct stat link_info;
        if (lstat(name, &link_info) == 0 && S_ISLNK(link_info.st_mode) &&
            realpath(name, resolved) != nullptr) {
            target = resolved;
        }
    }
    if (strlen(target) >= static_cast<size_t>(COMPRESSED_MAX_NAME)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    snprintf(record->target, sizeof(record->target), "%s", target);
    const char *slash = strrchr(target, '/');
    if (slash == nullptr) return stream_make_temp(record, nullptr, 0, inner);
    return stream_make_temp(record, target, static_cast<int>(slash - target), inner);
}

// The zlib side of a .gz stream.
struct GzCookie {
    gzFile gz;
    int failed;
};

ssize_t gz_cookie_read(void *cookie, char *buffer, size_t size) {
    GzCookie *state = static_cast<GzCookie *>(cookie);
    if (state->failed) return -1;
    unsigned want = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<unsigned>(size);
    int got = gzread(state->gz, buffer, want);
    // Data that is not in gzip format is an error, not plain text.
    if (got < 0 || (got > 0 && gzdirect(state->gz))) {
        state->failed = 1;
        return -1;
    }
    int error = Z_OK;
    gzerror(state->gz, &error);
    if (error != Z_OK) {
        state->failed = 1;
        return got > 0 ? got : -1;
    }
    return got;
}

ssize_t gz_cookie_write(void *cookie, const char *buffer, size_t size) {
    GzCookie *state = static_cast<GzCookie *>(cookie);
    size_t done = 0;
    while (done < size && !state->failed) {
        size_t part = size - done;
        if (part > static_cast<size_t>(INT_MAX)) part = INT_MAX;
        int wrote = gzwrite(state->gz, buffer + done, static_cast<unsigned>(part));
        if (wrote <= 0) {
            state->failed = 1;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    return static_cast<ssize_t>(done);
}

int gz_cookie_close(void *cookie) {
    GzCookie *state = static_cast<GzCookie *>(cookie);
    int rc = gzclose(state->gz);
    int failed = state->failed;
    free(state);
    return (rc == Z_OK && !failed) ? 0 : EOF;
}

// A C stream over zlib on the open descriptor fd (which it takes over).
FILE *gz_stream_open(int fd, int reading) {
    GzCookie *state = static_cast<GzCookie *>(calloc(1, sizeof(GzCookie)));
    if (state == nullptr) {
        close(fd);
        return nullptr;
    }
    state->gz = gzdopen(fd, reading ? "rb" : "wb");
    if (state->gz == nullptr) {
        close(fd);
        free(state);
        return nullptr;
    }
    cookie_io_functions_t functions = {};
    functions.read = reading ? gz_cookie_read : nullptr;
    functions.write = reading ? nullptr : gz_cookie_write;
    functions.close = gz_cookie_close;
    FILE *file = fopencookie(state, reading ? "r" : "w", functions);
    if (file == nullptr) {
        gzclose(state->gz);
        free(state);
    }
    return file;
}

// Opens `name` for reading as a descriptor; a directory is refused.
int compressed_open_input(const char *name, char *error_text) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        compressed_error(error_text, "Cannot read file %.300s: Is a directory", name);
        return -1;
    }
    return fd;
}

// Starts `program_path` as argv with a pipe to the caller; fd, when not
// -1, is its stdin (reading) or stdout (writing).  The pipe end of the
// caller, or -1; *pid gets the program.
int compressed_spawn(const char *program_path, const char *const *argv, int reading, int fd,
                     pid_t *pid, char *error_text, const char *name) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        compressed_error(error_text, "Unable to create a pipe for file %.300s: %s", name,
                         strerror(errno));
        return -1;
    }
    int program_end = reading ? fds[1] : fds[0];
    int our_end = reading ? fds[0] : fds[1];

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    int pipe_target = reading ? STDOUT_FILENO : STDIN_FILENO;
    int file_target = reading ? STDIN_FILENO : STDOUT_FILENO;
    posix_spawn_file_actions_adddup2(&actions, program_end, pipe_target);
    if (fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, fd, file_target);
    } else {
        posix_spawn_file_actions_addopen(&actions, file_target, "/dev/null",
                                         reading ? O_RDONLY : O_WRONLY, 0);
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

    int rc = posix_spawn(pid, program_path, &actions, &attr, const_cast<char *const *>(argv),
                         environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(program_end);
    if (rc != 0) {
        close(our_end);
        compressed_error(error_text, "Unable to start %s for file %.300s: %s", argv[0], name,
                         strerror(rc));
        return -1;
    }
    return our_end;
}

void compressed_reap(pid_t pid, int *status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// The caller's end of the pipe into a program that writes a file, opened
// non-blocking: a write waits at most the stall limit for the program to
// take more input, and a program that takes nothing for that long is
// stopped (the write fails, and the close reports the program's end).
struct PipeCookie {
    int fd;
    pid_t pid;
    int stall_ms;
};

ssize_t pipe_cookie_write(void *cookie, const char *buffer, size_t size) {
    PipeCookie *state = static_cast<PipeCookie *>(cookie);
    size_t done = 0;
    while (done < size) {
        ssize_t put = write(state->fd, buffer + done, size - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd ready = {state->fd, POLLOUT, 0};
            int n = poll(&ready, 1, state->stall_ms);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;  // the next write tells
            if (n == 0) kill(state->pid, SIGKILL);
        }
        break;  // a closed pipe (EPIPE), a stopped program or another error
    }
    return done > 0 ? static_cast<ssize_t>(done) : -1;
}

int pipe_cookie_close(void *cookie) {
    PipeCookie *state = static_cast<PipeCookie *>(cookie);
    int rc = close(state->fd);
    free(state);
    return rc == 0 ? 0 : EOF;
}

// A C stream on the non-blocking write end fd of the pipe into program pid
// (the stream takes fd over).  Null on failure, fd then still open.
FILE *pipe_writer_open(int fd, pid_t pid, int stall_ms) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
    PipeCookie *state = static_cast<PipeCookie *>(calloc(1, sizeof(PipeCookie)));
    if (state == nullptr) return nullptr;
    state->fd = fd;
    state->pid = pid;
    state->stall_ms = stall_ms;
    cookie_io_functions_t functions = {};
    functions.write = pipe_cookie_write;
    functions.close = pipe_cookie_close;
    FILE *file = fopencookie(state, "w", functions);
    if (file == nullptr) free(state);
    return file;
}

// Opens a compressed name of suffix kind `suffix` through zlib or a program.
FILE *compressed_open(const char *name, int suffix, int reading, int stall_seconds,
                      char *error_text) {
    const SuffixCommands *commands = &SUFFIX_COMMANDS[suffix - 1];
    StreamRecord *record = nullptr;
    char inner[16];
    snprintf(inner, sizeof(inner), "data%s", commands->suffix);
    if (!reading) {
        record = stream_record_new(stall_seconds);
        if (record == nullptr || stream_prepare_output(record, name, inner) != 0) {
            compressed_error(error_text, "Cannot write to file %.300s: %s", name,
                             strerror(record == nullptr ? ENOMEM : errno));
            free(record);
            return nullptr;
        }
        if (suffix == COMPRESSION_RAR) {
            stream_remove_temp(record);
            free(record);
            compressed_error(error_text, "Compression to rar files is not supported");
            return nullptr;
        }
    }
    const char *out_name = reading || !record->replace ? name : record->temp_file;

    if (suffix == COMPRESSION_GZIP) {
        int fd = reading ? compressed_open_input(name, error_text)
                         : open(out_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        FILE *file = fd >= 0 ? gz_stream_open(fd, reading) : nullptr;
        if (file == nullptr) {
            if (record != nullptr) {
                stream_remove_temp(record);
                free(record);
            }
            return nullptr;
        }
        if (record != nullptr) {
            record->file = file;
            stream_list_add(record);
        }
        return file;
    }

    // The first program of the list that is present.
    const PipeCommand *list = reading ? commands->read : commands->write;
    const PipeCommand *command = nullptr;
    char program[8];
    char program_path[4096];
    for (int i = 0; i < 3 && list[i].program != nullptr; i++) {
        if (list[i].program == TOOL_7ZIP) {
            if (find_7zip_tool(program) &&
                compressed_find_program(program, program_path, sizeof(program_path))) {
                command = &list[i];
                break;
            }
        } else if (compressed_find_program(list[i].program, program_path, sizeof(program_path))) {
            snprintf(program, sizeof(program), "%s", list[i].program);
            command = &list[i];
            break;
        }
    }
    if (command == nullptr) {
        compressed_error_name(error_text, reading ? commands->read_missing : commands->write_missing,
                              name);
        if (record != nullptr) {
            stream_remove_temp(record);
            free(record);
        }
        return nullptr;
    }

    // A program that opens its output by name never gets a device or a
    // pipe to work on.
    if (!reading && command->via == PIPE_VIA_NAME && stream_use_work_file(record, inner) != 0) {
        compressed_error(error_text, "Cannot write to file %.300s: %s", name, strerror(errno));
        free(record);
        return nullptr;
    }
    if (!reading) out_name = record->replace ? record->temp_file : name;

    // The file end: opened here when the program works on its standard
    // streams; otherwise checked, so that a file that cannot be read fails
    // here and not later in the program.
    int fd = -1;
    if (reading) {
        fd = compressed_open_input(name, error_text);
        if (fd < 0) return nullptr;
        if (command->via == PIPE_VIA_NAME) {
            close(fd);
            fd = -1;
        }
    } else if (command->via == PIPE_VIA_STREAMS) {
        fd = open(out_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            compressed_error(error_text, "Cannot write to file %.300s: %s", name, strerror(errno));
            stream_remove_temp(record);
            free(record);
            return nullptr;
        }
    }

    char name_arg[TEMP_PATH_SIZE + 2];
    compressed_name_argument(out_name, name_arg, sizeof(name_arg));
    const char *argv[8];
    int argc = 0;
    argv[argc++] = program;
    for (int i = 0; i < 3 && command->args[i] != nullptr; i++) argv[argc++] = command->args[i];
    if (command->via == PIPE_VIA_NAME) {
        argv[argc++] = name_arg;
        if (!reading && strcmp(program, "zip") == 0) argv[argc++] = "-";  // entry from stdin
    }
    argv[argc] = nullptr;

    pid_t pid = -1;
    int our_end = compressed_spawn(program_path, argv, reading, fd, &pid, error_text, name);
    if (fd >= 0) close(fd);
    FILE *file = nullptr;
    if (our_end >= 0) {
        int stall_ms = record != nullptr ? record->stall_ms : 0;
        file = reading ? fdopen(our_end, "r") : pipe_writer_open(our_end, pid, stall_ms);
        if (file == nullptr) {
            close(our_end);
            int status;
            compressed_reap(pid, &status);
            compressed_error(error_text, "Unable to open a stream for file %.300s", name);
        }
    }
    if (file == nullptr) {
        if (record != nullptr) {
            stream_remove_temp(record);
            free(record);
        }
        return nullptr;
    }
    if (record == nullptr) record = stream_record_new(stall_seconds);
    if (record == nullptr) {
        fclose(file);
        int status;
        compressed_reap(pid, &status);
        compressed_error(error_text, "Out of memory opening file %.300s", name);
        return nullptr;
    }
    record->file = file;
    record->pid = pid;
    record->reading = reading;
    stream_list_add(record);
    return file;
}

// A plain name.
FILE *plain_open(const char *name, const char *mode, int reading, char *error_text) {
    if (reading) {
        FILE *file = fopen(name, mode);
        if (file == nullptr) return nullptr;
        struct stat info;
        if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
            fclose(file);
            compressed_error(error_text, "Cannot read file %.300s: Is a directory", name);
            return nullptr;
        }
        return file;
    }
    StreamRecord *record = stream_record_new(COMPRESSED_STALL_SECONDS);
    if (record == nullptr) return nullptr;
    if (stream_prepare_output(record, name, "data") != 0) {
        if (errno == EISDIR || errno == EACCES) {
            compressed_error(error_text, "Cannot write to file %.300s: %s", name,
                             strerror(errno));
        }
        free(record);
        return nullptr;
    }
    FILE *file = fopen(record->replace ? record->temp_file : name, "w");
    if (file == nullptr) {
        stream_remove_temp(record);
        free(record);
        return nullptr;
    }
    record->file = file;
    stream_list_add(record);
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

// Copies a finished work file into a target that is not a regular file.
// 0, or -1 when the target cannot be opened or takes less than all of it
// (a full device, a pipe without a reader).
int stream_copy_into_target(const StreamRecord *record) {
    int in = open(record->temp_file, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    PipeSignalGuard guard;
    pipe_signal_block(&guard);
    int out = open(record->target, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    int rc = out >= 0 ? 0 : -1;
    char buffer[16384];
    while (rc == 0) {
        ssize_t got = read(in, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) rc = -1;
            break;
        }
        ssize_t done = 0;
        while (rc == 0 && done < got) {
            ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0)
                rc = -1;
            else
                done += put;
        }
    }
    if (out >= 0 && close(out) != 0) rc = -1;
    pipe_signal_restore(&guard);
    close(in);
    return rc;
}

// Puts a finished output in place: moved onto its target, or copied into a
// target that is not a regular file.  A target the user may no longer
// write (it became read-only meanwhile) is not replaced.  0 or -1.
int stream_commit_output(StreamRecord *record) {
    if (!record->replace) return 0;
    int rc;
    if (record->copy_into) {
        rc = stream_copy_into_target(record);
    } else if (!stream_target_writable(record->target)) {
        rc = -1;
    } else {
        if (record->keep_mode) chmod(record->temp_file, record->mode);
        rc = rename(record->temp_file, record->target) == 0 ? 0 : -1;
    }
    stream_remove_temp(record);
    return rc;
}

// ---- Programs that stall ------------------------------------------------

// Bytes a program has written so far into the temporary folder of its
// output (its output file and any file it makes there for itself); 0 when
// the output goes directly into its target.
int64_t stream_output_bytes(const StreamRecord *record) {
    if (!record->replace) return 0;
    DIR *folder = opendir(record->temp_dir);
    if (folder == nullptr) return 0;
    int64_t total = 0;
    const struct dirent *entry;
    while ((entry = readdir(folder)) != nullptr) {
        struct stat info;
        if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            total += int64_t(info.st_size);
    }
    closedir(folder);
    return total;
}

// Waits for the program of a stream whose end of the pipe is closed.  A
// program that neither ends nor adds to its output for the stall limit is
// stopped.  The result of waitpid, or -1 when the program was stopped.
pid_t stream_wait_program(const StreamRecord *record, int *status) {
    int64_t written = stream_output_bytes(record);
    double last_progress = wall_clock();
    long pause_ns = 1000000;
    for (;;) {
        pid_t waited = waitpid(record->pid, status, WNOHANG);
        if (waited < 0 && errno == EINTR) continue;
        if (waited != 0) return waited;
        double now = wall_clock();
        int64_t bytes = stream_output_bytes(record);
        if (bytes != written) {
            written = bytes;
            last_progress = now;
        } else if ((now - last_progress) * 1000.0 >= record->stall_ms) {
            kill(record->pid, SIGKILL);
            compressed_reap(record->pid, status);
            return -1;
        }
        struct timespec pause = {0, pause_ns};
        nanosleep(&pause, nullptr);
        if (pause_ns < 100000000) pause_ns *= 2;
    }
}

// Closes the stream and reaps its program.  The close status as
// file_close_maybe_compressed reports it, before the output is moved.
int stream_finish(FILE *file, StreamRecord *record) {
    PipeSignalGuard guard;
    pipe_signal_block(&guard);
    int close_rc = fclose(file);  // a writer's last bytes go out here
    pipe_signal_restore(&guard);
    if (record == nullptr || record->pid < 0) return close_rc == 0 ? 0 : -1;

    int status = 0;
    if (stream_wait_program(record, &status) < 0) return -1;
    // A reader that stops before the end closes the pipe early, and the
    // program then ends on SIGPIPE: that is no failure of the file.
    if (record->reading && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) return 0;
    if (status != 0) return status;
    return (!record->reading && close_rc != 0) ? -1 : 0;
}

}  // namespace

int find_7zip_tool(char *name_out) {
    static const char *const tools[] = {"7zzs", "7za", "7zz", "7z"};
    char path[4096];
    for (const char *tool : tools) {
        if (compressed_find_program(tool, path, sizeof(path))) {
            if (name_out != nullptr) strcpy(name_out, tool);
            return 1;
        }
    }
    if (name_out != nullptr) name_out[0] = '\0';
    return 0;
}

int compression_suffix_index(const char *name) {
    if (name == nullptr) return COMPRESSION_NONE;
    const char *dot = strrchr(name, '.');
    if (dot == nullptr) return COMPRESSION_NONE;
    for (int i = 0; i < NUM_SUFFIXES; i++) {
        if (strcasecmp(dot, SUFFIX_COMMANDS[i].suffix) == 0) return i + 1;
    }
    return COMPRESSION_NONE;
}

FILE *file_open_maybe_compressed(const char *name, const char *mode, char *kind,
                                 char *error_text) {
    return file_open_with_stall_limit(name, mode, kind, COMPRESSED_STALL_SECONDS, error_text);
}

FILE *file_open_with_stall_limit(const char *name, const char *mode, char *kind,
                                 int stall_seconds, char *error_text) {
    if (error_text != nullptr) error_text[0] = '\0';
    if (name == nullptr || mode == nullptr) return nullptr;
    if (strlen(name) >= static_cast<size_t>(COMPRESSED_MAX_NAME)) {
        compressed_error(error_text,
                         "Filename too long (>= 2048 characters), filename starts with %s", name);
        return nullptr;
    }
    int reading = mode[0] == 'r';
    int suffix = compressed_name_kind(name);
    FILE *file = suffix == COMPRESSION_NONE ? plain_open(name, mode, reading, error_text)
                                            : compressed_open(name, suffix, reading,
                                                              stall_seconds, error_text);
    if (file != nullptr && kind != nullptr) *kind = suffix == COMPRESSION_NONE ? 'f' : 'p';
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
    if (kind != 'f' && kind != 'p') return 0;
    StreamRecord *record = stream_list_remove(file);
    if (record == nullptr) {
        if (kind == 'f') return fclose(file);
        // A compressed stream that reads through zlib has nothing to reap.
        return stream_finish(file, nullptr);
    }
    int status = stream_finish(file, record);
    if (!record->reading) {
        if (status == 0) {
            status = stream_commit_output(record);
        } else {
            stream_remove_temp(record);
        }
    }
    free(record);
    return status;
}

int file_close_read_to_end(FILE *file, char kind) {
    if (file == nullptr) return 0;
    int unread = 0;
    if (kind == 'p') {
        char rest[16384];
        while (fread(rest, 1, sizeof(rest), file) > 0) {
        }
        unread = ferror(file) != 0;
    }
    int status = file_close_maybe_compressed(file, kind);
    if (status == 0 && unread) status = -1;
    return status;
}

int file_discard_maybe_compressed(FILE *file, char kind) {
    if (file == nullptr) return 0;
    if (kind != 'f' && kind != 'p') return 0;
    StreamRecord *record = stream_list_remove(file);
    if (record == nullptr) return fclose(file) == 0 ? 0 : -1;
    int status = stream_finish(file, record);
    if (!record->reading) stream_remove_temp(record);
    free(record);
    return status == 0 ? 0 : -1;
}
