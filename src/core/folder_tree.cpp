/*
 * Deletes a directory tree depth first through two functions that call each other. empty_folder
 * lists an open folder and unlinks whatever is no directory, while remove_folder_at opens a
 * subfolder, hands its descriptor to empty_folder and then removes the emptied name. Errors travel
 * up as errno values, and the first nonzero one ends the loop at each level above.
 */
#include "core/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumra::core {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

int empty_folder(int dir_fd) {
    DIR* d = ::fdopendir(dir_fd);
    if (d == nullptr) {
        // errno is saved first because close may overwrite it.
        const int e = errno;
        ::close(dir_fd);
        return e;
    }
    int err = 0;
    for (;;) {
        // readdir tells its end from a failure only through errno.
        errno = 0;
        const dirent* entry = ::readdir(d);
        if (entry == nullptr) {
            err = errno;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            err = errno;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            if ((err = remove_folder_at(::dirfd(d), name)) != 0) break;
        } else if (::unlinkat(::dirfd(d), name, 0) != 0 && errno != ENOENT) {
            err = errno;
            break;
        }
    }
    ::closedir(d);
    return err;
}

int remove_folder_at(int parent_fd, const char* name) {
    const int fd = ::openat(parent_fd, name, kFolderFlags);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    // fd belongs to empty_folder from here on, even when that fails, so it must not be closed
    // here.
    if (const int err = empty_folder(fd); err != 0) return err;
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    return 0;
}

}  // namespace lumra::core
