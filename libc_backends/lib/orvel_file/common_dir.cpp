// The one directory that serves a call with two paths when the paths end in two different
// directory objects of one file system.
//
// rename and link hand both rests to one directory. From a working directory below a mount
// point, a relative path ends at the working directory and an absolute one at the directory
// mounted there: two objects, one file system. A file system is told by its device in the
// status records, a directory by its inode as well. When one of the two directories lies
// above the other (for a mount point, the file system's root does), the lower one receives
// the call, and the upper one's rest is reached from it by a "../" for each step up.
#include "file_calls.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace Orvel::Libc::Files {

namespace {

// The status record of a directory that names itself: a directory with an inode.
bool dir_identity(File *f, struct stat64 *st)
{
  return stat_file(f, st) == 0 && S_ISDIR(st->st_mode) && st->st_ino != 0;
}

// Each step adds three bytes to the path; a directory further up than this is not looked for.
constexpr long Max_steps = PATH_MAX / 3;

// The ".." steps from `dir` (whose record is st) up to the directory whose record is *to:
// their count, or -1 when the walk reaches the root of the file system (the directory that
// is its own "..") before, a step fails, leaves the device or goes on beyond Max_steps.
long steps_up(File_ref dir, struct stat64 st, struct stat64 const *to)
{
  for (long n = 0; n <= Max_steps; ++n)
    {
      if (st.st_ino == to->st_ino)
        return n;
      File_ref up;
      struct stat64 up_st;
      if (op_or_default(dir.get(), &Dir_file::get_entry, ENOTDIR, "..", 0, mode_t(0), &up) < 0
          || !up || !dir_identity(up.get(), &up_st) || up_st.st_dev != st.st_dev
          || up_st.st_ino == st.st_ino)
        return -1;
      dir = static_cast<File_ref &&>(up);
      st = up_st;
    }
  return -1;
}

// "../" `steps` times, then `rest`; the final separator goes when rest is empty. Null when
// there is no memory.
char *climbed(long steps, char const *rest)
{
  size_t const len = strlen(rest);
  char *p = static_cast<char *>(malloc(size_t(steps) * 3 + len + 1));
  if (!p)
    return nullptr;
  char *q = p;
  for (long i = 0; i < steps; ++i, q += 3)
    memcpy(q, "../", 3);
  if (!len && steps)
    --q;
  memcpy(q, rest, len + 1);
  return p;
}

}  // namespace

int common_dir(File_ref *dir, char const **rest, File_ref const &other, char const **other_rest,
               char **held)
{
  struct stat64 a, b;
  if (!dir_identity(dir->get(), &a) || !dir_identity(other.get(), &b) || a.st_dev != b.st_dev)
    return -EXDEV;

  char const **moved = other_rest;
  long n = steps_up(*dir, a, &b);
  if (n < 0)
    {
      n = steps_up(other, b, &a);
      if (n < 0)
        return -EXDEV;
      *dir = other;
      moved = rest;
    }
  *held = climbed(n, *moved);
  if (!*held)
    return -ENOMEM;
  *moved = *held;
  return 0;
}

}  // namespace Orvel::Libc::Files
