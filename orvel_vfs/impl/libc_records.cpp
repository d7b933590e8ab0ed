// Not part of the VFS core: compiled against the C library's own headers, so that the
// assertions of vq/orvel_vfs/types.h hold the records the freestanding core fills to the
// layouts libc and programs read.
#include <vq/orvel_vfs/file.h>
#include <vq/orvel_vfs/types.h>
