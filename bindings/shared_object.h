// Native extensions: shared objects loaded from the game's virtual file
// system. A file in a plain folder is loaded where it lies; one inside an
// archive, which the system loader cannot reach, is first copied to a real
// file under a name no other process can take, loaded from there, and the
// copy removed right after loading (the loaded code stays mapped).
#ifndef MLK_BINDINGS_SHARED_OBJECT_H
#define MLK_BINDINGS_SHARED_OBJECT_H

#ifdef __cplusplus
extern "C" {
#endif

// Folder of the write directory that holds copies while they are loaded
// (removed again when it is empty).
#define SHARED_OBJECT_COPY_FOLDER "marrowlark-sharedobjs"

typedef struct SharedObject SharedObject;

// Loads "<name>.so" from the virtual file system; null (SDL error set, logged)
// when it is missing, cannot be copied or the loader refuses it.
SharedObject *dlopenfile(const char *name);
// Address of an exported symbol; null when absent or object is null.
void *dlsymfile(SharedObject *object, const char *symbol);
// Unloads the object and frees the record; null is ignored.
void dlclosefile(SharedObject *object);

#ifdef __cplusplus
}
#endif

#endif
