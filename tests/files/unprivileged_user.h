// File access as an ordinary user, also when the tests run as root: root
// may write any file whatever its mode, so a test of what a user may not
// write switches the file-system identity of the calling thread to the
// unprivileged user "nobody" (setfsuid), which drops root's override of the
// permission bits for that thread's file operations.  The folder the test
// works in is opened to everyone so that "nobody" can create files in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/fsuid.h>
#include <unistd.h>

// While `active`, the calling thread accesses files as uid 65534.
struct UnprivilegedUser {
    int active;
};

// Opens `folder` to every user and, when the process runs as root, takes
// the unprivileged file-system identity.  0, or 1 when root cannot change
// its file-system identity here (the caller then skips).
inline int unprivileged_user_begin(UnprivilegedUser *user, const std::filesystem::path &folder) {
    user->active = 0;
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    if (geteuid() != 0) return 0;
    const uid_t nobody = 65534;
    setfsuid(nobody);
    // setfsuid reports the identity before the call: a second call shows
    // whether the first one took.
    if (static_cast<uid_t>(setfsuid(nobody)) != nobody) return 1;
    user->active = 1;
    return 0;
}

inline void unprivileged_user_end(UnprivilegedUser *user) {
    if (user->active) setfsuid(0);
    user->active = 0;
}

// Ends the unprivileged access when the test leaves its scope.
struct UnprivilegedUserScope {
    UnprivilegedUser user;
    ~UnprivilegedUserScope() { unprivileged_user_end(&user); }
};
