#include "util/file_watch.h"

#include <SDL.h>
#include <errno.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A save ends in one of these: the writer closed the file, a new copy was
// renamed over it, its times were set, or it was removed. Writes in
// progress are not reported, so a half-written file is never read.
const uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_ONLYDIR;

struct Signature {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    time_t mtime = 0;
    long mtime_ns = 0;

    bool operator==(const Signature &o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime == o.mtime &&
               mtime_ns == o.mtime_ns;
    }
};

Signature signature_of(const std::string &path) {
    Signature s;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        s.exists = true;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtime = st.st_mtim.tv_sec;
        s.mtime_ns = st.st_mtim.tv_nsec;
    }
    return s;
}

struct Entry {
    std::string key;
    std::string path;    // the real file
    std::string folder;  // its folder, which is watched
    std::string name;    // its name in the folder
    int wd = -1;         // the folder's watch, -1 when the system has none
    Signature seen;
    bool dirty = false;    // a notification named it since the last poll
    bool changed = false;  // changed, not taken yet
};

void split_path(const std::string &path, std::string *folder, std::string *name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

}  // namespace

struct FileWatch {
    int fd = -1;
    std::vector<Entry> entries;
    std::string taken;  // the key last handed out
};

extern "C" {

FileWatch *filewatch_new(void) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        SDL_SetError("inotify_init1 failed: %s", strerror(errno));
        return nullptr;
    }
    FileWatch *watch = new (std::nothrow) FileWatch;
    if (!watch) {
        close(fd);
        SDL_OutOfMemory();
        return nullptr;
    }
    watch->fd = fd;
    return watch;
}

void filewatch_delete(FileWatch *watch) {
    if (!watch) {
        return;
    }
    close(watch->fd);  // drops every watch with it
    delete watch;
}

int filewatch_watching(const FileWatch *watch, const char *key, const char *real_path) {
    if (!watch || !key || !real_path) {
        return 0;
    }
    for (const Entry &e : watch->entries) {
        if (e.key == key) {
            return e.path == real_path && e.wd >= 0;
        }
    }
    return 0;
}

int filewatch_add(FileWatch *watch, const char *key, const char *real_path) {
    if (!watch || !key || !real_path || !*real_path) {
        SDL_InvalidParamError("real_path");
        return 0;
    }
    Entry *entry = nullptr;
    for (Entry &e : watch->entries) {
        if (e.key == key) {
            entry = &e;
            break;
        }
    }
    if (entry && entry->path == real_path && entry->wd >= 0) {
        return 1;
    }
    std::string folder, name;
    split_path(real_path, &folder, &name);
    // A folder watched already gets the same descriptor back.
    const int wd = inotify_add_watch(watch->fd, folder.c_str(), kMask);
    if (wd < 0) {
        SDL_SetError("Couldn't watch '%s': %s", folder.c_str(), strerror(errno));
        return 0;
    }
    if (!entry) {
        watch->entries.emplace_back();
        entry = &watch->entries.back();
        entry->key = key;
    }
    const bool moved = entry->path != real_path;
    entry->path = real_path;
    entry->folder = folder;
    entry->name = name;
    entry->wd = wd;
    if (moved) {
        // What the file is now is the starting point; changes are told from here on.
        entry->seen = signature_of(entry->path);
        entry->dirty = false;
    } else {
        entry->dirty = true;  // it may have changed while nothing watched it
    }
    return 1;
}

int filewatch_poll(FileWatch *watch) {
    if (!watch) {
        return 0;
    }
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(watch->fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EAGAIN: nothing more has arrived
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                for (Entry &e : watch->entries) e.dirty = true;  // some were lost: look at every file
                continue;
            }
            if (event->mask & IN_IGNORED) {
                // The folder went away; the next filewatch_add of its files watches it again.
                for (Entry &e : watch->entries) {
                    if (e.wd == event->wd) {
                        e.wd = -1;
                        e.dirty = true;
                    }
                }
                continue;
            }
            if (event->len == 0) {
                continue;
            }
            for (Entry &e : watch->entries) {
                if (e.wd == event->wd && e.name == event->name) {
                    e.dirty = true;
                }
            }
        }
    }
    int changed = 0;
    for (Entry &e : watch->entries) {
        if (e.dirty) {
            e.dirty = false;
            const Signature now = signature_of(e.path);
            if (!(now == e.seen)) {
                e.seen = now;
                e.changed = true;
            }
        }
        changed += e.changed ? 1 : 0;
    }
    return changed;
}

const char *filewatch_next_change(FileWatch *watch) {
    if (!watch) {
        return nullptr;
    }
    for (Entry &e : watch->entries) {
        if (e.changed) {
            e.changed = false;
            watch->taken = e.key;
            return watch->taken.c_str();
        }
    }
    return nullptr;
}

}  // extern "C"
