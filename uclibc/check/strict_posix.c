/* Compile-time check of the installed headers under the POSIX feature macros alone (no
 * _GNU_SOURCE or _DEFAULT_SOURCE): struct stat has the one layout that stat() fills, with
 * the POSIX.1-2008 time fields where that edition is asked for, and mkstemp is declared. */
#include <stddef.h>
#include <stdlib.h>
#include <sys/stat.h>

_Static_assert(sizeof(struct stat) == 128, "struct stat is the 128 bytes stat() writes");
#if _POSIX_C_SOURCE >= 200809L
_Static_assert(offsetof(struct stat, st_atim) == 72, "st_atim");
_Static_assert(offsetof(struct stat, st_mtim) == 88, "st_mtim");
_Static_assert(offsetof(struct stat, st_ctim) == 104, "st_ctim");
_Static_assert(sizeof(((struct stat *)0)->st_mtim) == 16, "st_mtim is a struct timespec");
int (*const check_mkstemp)(char *) = mkstemp;
#else
_Static_assert(offsetof(struct stat, st_mtime) == 88, "st_mtime where st_mtim would be");
#endif
