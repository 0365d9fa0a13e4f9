// Work on the squashfs image appended to the runtime: unpacking it into a
// folder and serving it read-only through FUSE.
#ifndef ORVANTIDE_APPIMAGE_IMAGE_H
#define ORVANTIDE_APPIMAGE_IMAGE_H

#include <stdbool.h>
#include <stddef.h>
#include <sys/types.h>

// Writes every directory, regular file and symbolic link of the image at
// `offset` in `appimage` under `dest` (made if absent), keeping permission
// bits. A file or link already there is replaced. False after one line on
// standard error.
bool appimage_extract(const char* appimage, size_t offset, const char* dest);

// Removes the tree at `path` without following links.
void appimage_remove_tree(const char* path);

// Mounts the image at `mountpoint` and serves it from a child process in its
// own process group. Returns the child's pid once the mount is in place, or
// -1 when it could not be mounted (FUSE missing or refused).
pid_t appimage_mount(const char* appimage, size_t offset, const char* mountpoint);

// Ends the serving child, which unmounts first, and waits for it.
void appimage_unmount(pid_t server);

#endif
