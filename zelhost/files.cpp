/* Path ids mapped to real folders, text files, and handles. */
#include "internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

// Gives folders numeric ids, writes text files inside registered folders, and keeps
// zero-terminated byte blocks behind handles. A folder is made canonical before it is registered,
// and later calls find it by its id. A file is created by folder id and name, filled from a
// handle, cut to length at its position, and closed. One mutex guards the folder table, the
// application path and the set of live handles, while the count of open files is atomic. That
// mutex is not recursive, so a function holding it must not call another that takes it.
struct HostFile {
    int fd;
    uint32_t type;
};

namespace zh {
namespace {

// The size host_path_to_name takes the caller's buffer to have, closing zero included: a name of
// 2047 bytes fits, one of 2048 is refused.
constexpr size_t NAME_BUFFER = 2048;

/* The folders, the application path and the handles, for every thread. */
std::mutex &files_mutex() {
    // Allocated once and never deleted, so it still exists while other static objects are
    // destroyed at exit. The folder table and the handle set are kept the same way.
    static auto *m = new std::mutex();
    return *m;
}

/* folders[id - 1] is the real folder of path id; a deque, so that the
 * names handed out stay where they are. */
std::deque<std::string> &folders() {
    static auto *v = new std::deque<std::string>();
    return *v;
}

// Zero means not chosen yet, since real ids start at 1.
int16_t g_app_path = 0;

// A pointer is looked up here by address alone, so an unknown handle is refused without reading
// the memory behind it.
std::unordered_set<const void *> &live_handles() {
    static auto *s = new std::unordered_set<const void *>();
    return *s;
}

// Atomic because files are opened and closed without holding files_mutex.
std::atomic<int64_t> g_open_files{0};

/* A handle is the address of its first field, the data pointer. */
struct HandleRec {
    char *data;
    int64_t size;
};

// The cast works because data is the first field and shares the record's address. The lock covers
// only the lookup, so one thread must not free or refill a handle while another is using it.
HandleRec *handle_rec(HostHandle h) {
    std::lock_guard<std::mutex> hold(files_mutex());
    if (!h || !live_handles().count(h)) return nullptr;
    return reinterpret_cast<HandleRec *>(h);
}

bool is_folder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* Canonical absolute form of an existing folder, or "". */
std::string canonical(const char *path) {
    if (!path || !*path) return std::string();
    char *real = realpath(path, nullptr);
    if (!real) return std::string();
    std::string r(real);
    free(real);
    // realpath succeeds for ordinary files too, so the result still has to be tested.
    return is_folder(r) ? r : std::string();
}

// Equal canonical names share one id, and entries are only ever appended: the first folder gets 1,
// the second 2, and a repeat of the first gets 1 again.
int16_t register_canonical(const std::string &folder) {
    std::lock_guard<std::mutex> hold(files_mutex());
    auto &v = folders();
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == folder) return static_cast<int16_t>(i + 1);
    // Ids must fit int16_t. Once 32767 folders are registered, known ones still get their id and
    // new ones get 0.
    if (v.size() >= INT16_MAX) return 0;
    v.push_back(folder);
    return static_cast<int16_t>(v.size());
}

// The pointer may be used after the lock is released, because entries are never changed or removed
// and push_back does not move a deque's elements.
const std::string *folder_of(int16_t id) {
    std::lock_guard<std::mutex> hold(files_mutex());
    auto &v = folders();
    if (id <= 0 || static_cast<size_t>(id) > v.size()) return nullptr;
    return &v[static_cast<size_t>(id) - 1];
}

/* A name that stays inside its folder: not empty, no '/', not "." or "..". */
bool leaf_name(const char *name) {
    return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

/* Whether a canonical path lies strictly below a canonical folder. */
bool inside(const std::string &path, const std::string &folder) {
    // The closing slash keeps siblings apart: "/a/bc" does not start with "/a/b/". The root
    // already ends in a slash and gets no second one. The folder must not be empty, as back()
    // needs a character.
    std::string prefix = folder.back() == '/' ? folder : folder + '/';
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

std::string join(const std::string &folder, const char *name) {
    std::string r = folder;
    if (r.empty() || r.back() != '/') r += '/';
    return r + name;
}

std::string program_folder() {
    char buf[PATH_MAX];
    // readlink adds no closing zero, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return canonical(".");
    buf[n] = 0;
    std::string exe(buf);
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return canonical(".");
    // For a program directly in the root the slash is at 0, and substr would give an empty string.
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

} // namespace
} // namespace zh

using namespace zh;

ZELHOST_API int16_t zelhost_register_folder(const char *folder) {
    std::string c = canonical(folder);
    return c.empty() ? 0 : register_canonical(c);
}

ZELHOST_API HostError zelhost_set_app_folder(const char *folder) {
    // Registered before the lock below is taken, because registering locks the same mutex.
    int16_t id = zelhost_register_folder(folder);
    if (!id) return HOST_ERR_GENERIC;
    std::lock_guard<std::mutex> hold(files_mutex());
    g_app_path = id;
    return HOST_ERR_NONE;
}

ZELHOST_API const char *zelhost_folder_of(int16_t path) {
    const std::string *f = folder_of(path);
    return f ? f->c_str() : nullptr;
}

ZELHOST_API int64_t zelhost_live_handles(void) {
    std::lock_guard<std::mutex> hold(files_mutex());
    return static_cast<int64_t>(live_handles().size());
}
ZELHOST_API int64_t zelhost_open_files(void) { return g_open_files; }

HOST_API int16_t host_app_path(void) {
    {
        std::lock_guard<std::mutex> hold(files_mutex());
        if (g_app_path) return g_app_path;
    }
    // Done with the mutex free, since register_canonical takes it. Another thread may set the path
    // meanwhile, so it is tested again below and the first id stored wins. If no folder is found
    // it stays 0 and the next call tries again.
    std::string f = canonical(program_folder().c_str());
    int16_t id = f.empty() ? 0 : register_canonical(f);
    std::lock_guard<std::mutex> hold(files_mutex());
    if (!g_app_path) g_app_path = id;
    return g_app_path;
}

HOST_API HostError host_path_to_name(int16_t path, const char *filename, char *buffer) {
    if (!buffer) return HOST_ERR_INVALID_PTR;
    // From here on, a failing call leaves an empty string in the buffer.
    buffer[0] = 0;
    const std::string *f = folder_of(path);
    if (!f) return HOST_ERR_GENERIC;
    std::string name = std::string(ZELHOST_VOLUME ":") + (filename && *filename ? join(*f, filename) : *f);
    if (name.size() >= NAME_BUFFER) return HOST_ERR_GENERIC; /* would not fit: nothing written */
    memcpy(buffer, name.c_str(), name.size() + 1);
    return HOST_ERR_NONE;
}

HOST_API HostError host_path_make_folder(int16_t path, const char *name, int16_t *newpath) {
    if (!newpath) return HOST_ERR_INVALID_PTR;
    const std::string *f = folder_of(path);
    if (!f || !leaf_name(name)) return HOST_ERR_GENERIC;
    std::string target = join(*f, name);
    // Creating first and sorting out EEXIST afterwards leaves no gap between a test and the
    // creation. A folder that already exists counts as success.
    if (mkdir(target.c_str(), 0777) != 0) {
        if (errno != EEXIST) return HOST_ERR_GENERIC;
        struct stat st;
        if (!is_folder(target)) {
            // is_folder follows links while lstat looks at the entry itself, which tells a link to
            // nowhere from an ordinary file of that name.
            if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                host_post_error(nullptr, "host_path_make_folder: %s is a symbolic link that leads to no folder",
                                target.c_str());
            return HOST_ERR_GENERIC;
        }
    }
    std::string c = canonical(target.c_str());
    /* A symbolic link may lead anywhere: the folder must stay below its parent. */
    if (!c.empty() && !inside(c, *f)) {
        host_post_error(nullptr, "host_path_make_folder: %s leads to %s, outside %s", target.c_str(), c.c_str(),
                        f->c_str());
        return HOST_ERR_GENERIC;
    }
    // newpath is written only once there is an id; on failure it keeps the caller's value.
    int16_t id = c.empty() ? 0 : register_canonical(c);
    if (!id) return HOST_ERR_GENERIC;
    *newpath = id;
    return HOST_ERR_NONE;
}

HOST_API HostError host_path_create_file(const char *name, int16_t path, uint32_t type, HostFile **file) {
    if (!file) return HOST_ERR_INVALID_PTR;
    const std::string *f = folder_of(path);
    if (!f || !leaf_name(name)) return HOST_ERR_GENERIC;
    std::string target = join(*f, name);
    /* Opened at its start and not truncated: the writer sets the end.  A
     * symbolic link, dangling or not, is not followed out of the folder. */
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        // With O_NOFOLLOW, open reports ELOOP when the name itself is a symbolic link.
        if (errno == ELOOP)
            host_post_error(nullptr, "host_path_create_file: %s is a symbolic link and is not followed",
                            target.c_str());
        return HOST_ERR_GENERIC;
    }
    *file = new HostFile{fd, type};
    g_open_files++;
    return HOST_ERR_NONE;
}

HOST_API HostError host_file_write_text(HostFile *file, HostHandle handle, int64_t flags) {
    (void)flags; /* text is written as it stands: lines already end in '\n' */
    HandleRec *h = handle_rec(handle);
    if (!file || !h) return HOST_ERR_INVALID_PTR;
    // Text ends at the first zero byte or at the handle's size, whichever comes first. Empty text
    // writes nothing and succeeds.
    size_t len = h->data ? strnlen(h->data, static_cast<size_t>(h->size)) : 0;
    const char *p = h->data;
    while (len > 0) {
        // write may take less than asked: if it takes 6 of 10 bytes, the next round offers the
        // last 4. On an error the bytes already written stay in the file.
        ssize_t n = write(file->fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return HOST_ERR_GENERIC;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return HOST_ERR_NONE;
}

HOST_API HostError host_file_position(HostFile *file, int64_t *position) {
    if (!file || !position) return HOST_ERR_INVALID_PTR;
    // Moving by 0 from the current place reports the position without changing it.
    off_t pos = lseek(file->fd, 0, SEEK_CUR);
    if (pos < 0) return HOST_ERR_GENERIC;
    *position = pos;
    return HOST_ERR_NONE;
}

// Drops what is left of an older, longer text: after writing 5 bytes over 8, an end of 5 removes
// the last 3. The write position does not move.
HOST_API HostError host_file_set_end(HostFile *file, int64_t position) {
    if (!file) return HOST_ERR_INVALID_PTR;
    if (position < 0 || ftruncate(file->fd, position) != 0) return HOST_ERR_GENERIC;
    return HOST_ERR_NONE;
}

HOST_API HostError host_file_close(HostFile *file) {
    if (!file) return HOST_ERR_INVALID_PTR;
    // The record is deleted even if close reports an error, so the caller must not use the pointer
    // again either way.
    int rc = close(file->fd);
    delete file;
    g_open_files--;
    return rc == 0 ? HOST_ERR_NONE : HOST_ERR_GENERIC;
}

HOST_API HostHandle host_handle_new(int64_t size) {
    if (size < 0) return nullptr;
    auto *h = new HandleRec{nullptr, size};
    h->data = static_cast<char *>(calloc(1, static_cast<size_t>(size) + 1)); /* a spare zero byte */
    if (!h->data) {
        delete h;
        return nullptr;
    }
    // Inserting can throw. Both blocks are then freed before the exception goes on, as no handle
    // has reached the caller.
    try {
        std::lock_guard<std::mutex> hold(files_mutex());
        live_handles().insert(&h->data);
    } catch (...) {
        free(h->data);
        delete h;
        throw;
    }
    return &h->data;
}

HOST_API HostError host_handle_from_bytes(const void *bytes, HostHandle handle, int64_t length) {
    HandleRec *h = handle_rec(handle);
    if (!h || length < 0 || (length > 0 && !bytes)) return HOST_ERR_INVALID_PTR;
    // The copy is complete before the old block is freed, so bytes may point into the handle's own
    // data, and running out of memory leaves the old content in place.
    auto *fresh = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (!fresh) return HOST_ERR_OUT_OF_MEM;
    if (length > 0) memcpy(fresh, bytes, static_cast<size_t>(length));
    fresh[length] = 0;
    free(h->data);
    // The handle is the address of this field, so it stays the same while the data moves. Data
    // pointers read earlier are no longer valid.
    h->data = fresh;
    h->size = length;
    return HOST_ERR_NONE;
}

ZELHOST_API int64_t host_handle_size(HostHandle handle) {
    HandleRec *h = handle_rec(handle);
    return h ? h->size : 0;
}

HOST_API void host_handle_free(HostHandle handle) {
    HandleRec *h = handle_rec(handle);
    if (!h) return;
    {
        std::lock_guard<std::mutex> hold(files_mutex());
        // Removed from the set before the memory is freed, so a later call with this handle is
        // refused until the address is given out again.
        live_handles().erase(handle);
    }
    free(h->data);
    delete h;
}
