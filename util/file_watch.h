// Change notifications for a set of files, each known by a key, from the
// operating system (inotify) and read without waiting. The watch is on each
// file's folder, so a file that an editor replaces by renaming a new copy
// over it stays watched. A file counts as changed when its modification time
// (to the nanosecond), size or identity differ from what was last seen, so
// the several notifications of one save report one change.
#ifndef MLK_UTIL_FILE_WATCH_H
#define MLK_UTIL_FILE_WATCH_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileWatch FileWatch;

// A new, empty watch; null (SDL error set) where notifications are unavailable.
FileWatch *filewatch_new(void);
// Stops watching and frees the record; null is fine.
void filewatch_delete(FileWatch *watch);
// Watches the real file at real_path under key. The same key with another
// path moves to it; the same key and path again re-arms a watch that the
// system dropped (its folder was removed). 1, or 0 with SDL's error set.
int filewatch_add(FileWatch *watch, const char *key, const char *real_path);
// 1 when the key is watched at real_path now.
int filewatch_watching(const FileWatch *watch, const char *key, const char *real_path);
// Reads the notifications that have arrived, without blocking, and returns
// how many watched files have changed and not been taken yet.
int filewatch_poll(FileWatch *watch);
// Takes the key of one changed file (in the order they were added), or null
// when none is left; the text stays valid until the next call on the watch.
const char *filewatch_next_change(FileWatch *watch);

#ifdef __cplusplus
}
#endif

#endif
