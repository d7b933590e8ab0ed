// The two built-in directories: the environment's named capabilities (the root) and
// namespaces. Both look names up as namespace queries and turn what comes back into files.
#include <orvel/dataspace.hpp>
#include <orvel/namespace.hpp>
#include <orvel/rm.hpp>
#include <vq/orvel_vfs/dirent.h>
#include <vq/orvel_vfs/vfs_impl.h>
#include <vq/sys/kobj.h>

#include "internal.h"

namespace Orvel::Vfs {

namespace {

// A capability found for a path, and the slot taken for it (invalid when none was).
struct Resolved
{
  vq_cap_idx_t cap = VQ_INVALID_CAP;
  vq_cap_idx_t slot = VQ_INVALID_CAP;
  int error = 0;
};

// Not in the shared list of error numbers and flags.
constexpr int Enametoolong = 36;
constexpr int Open_directory = 040000;  // O_DIRECTORY

// The longest name one namespace query carries: the 63 message words less the opcode and
// the length word.
constexpr size_t Max_query_name = 61 * sizeof(vq_umword_t);

// Looks `rest` up in namespace `ns` into a fresh slot: -ENAMETOOLONG for a name longer than
// one query carries, -ENOMEM without a slot, -ENOENT when the query fails (the slot is then
// given back).
Resolved query_into_slot(vq_cap_idx_t ns, char const *rest)
{
  Resolved r;
  size_t const len = Impl::str_len(rest);
  if (len > Max_query_name)
    {
      r.error = -Enametoolong;
      return r;
    }
  vq_cap_idx_t slot = Impl::alloc_slot();
  if (vq_is_invalid_cap(slot))
    {
      r.error = -Enomem;
      return r;
    }
  long q = Orvel::Namespace(ns).query_no_sleep(rest, unsigned(len), Vq::Cap<void>(slot));
  if (q < 0)
    {
      Impl::free_slot(slot);
      r.error = -Enoent;
      return r;
    }
  r.cap = r.slot = slot;
  return r;
}

// The record both directories report: a directory owned by its user.
void dir_stat(struct stat64 *st)
{
  st->st_dev = 1;
  st->st_ino = 1;
  st->st_mode = Mode_dir | 0700;
  st->st_uid = 0;
  st->st_gid = 0;
  st->st_rdev = 0;
  st->st_size = 0;
  st->st_blksize = 0;
  st->st_blocks = 0;
  st->st_atim.tv_sec = 0;
  st->st_mtim.tv_sec = 0;
  st->st_ctim.tv_sec = 0;
}

// get_entry's second half: the file for the capability, the slot back on failure.
int entry_file(Resolved const &r, cxx::Ref_ptr<File> *out)
{
  Cap_file f = cap_to_file(Vfs_impl::get(), r.cap);
  if (f.error < 0)
    {
      if (!vq_is_invalid_cap(r.slot))
        Impl::free_slot(r.slot);
      return f.error;
    }
  *out = static_cast<cxx::Ref_ptr<File> &&>(f.file);
  return 0;
}

// get_entry's error for a failed lookup: every miss is -ENOENT, but a name too long to ask
// for is not a miss.
int lookup_error(Resolved const &r)
{
  return r.error == -Enametoolong ? r.error : -Enoent;
}

// faccessat's answer once the name resolved: nothing here can be written.
int access_result(Resolved const &r, int mode)
{
  if (r.error < 0)
    return r.error;
  if (!vq_is_invalid_cap(r.slot))
    Impl::free_slot(r.slot);
  return (mode & Access_w) ? -Eacces : 0;
}

bool is_end(orvel_env_cap_entry const *e) { return e->flags == ORVEL_ENV_CAP_END_FLAGS; }

size_t entry_name_len(orvel_env_cap_entry const *e)
{
  size_t n = 0;
  while (n < ORVEL_ENV_CAP_NAME_LEN && e->name[n])
    ++n;
  return n;
}

// The label a meta-protocol "supports" question gets: non-zero for yes and for errors; a
// failed IPC leaves the label field of the returned tag.
long supports(vq_cap_idx_t cap, long proto)
{
  vq_utcb_t *u = vq_utcb_wrap();
  u->mr[0] = 2;
  u->mr[1] = vq_umword_t(proto);
  vq_no_rcv_items(u);
  return vq_msgtag_label(vq_ipc_call(cap, vq_msgtag(VQ_PROTO_META, 2, 0, 0)));
}

unsigned char entry_type(vq_cap_idx_t cap)
{
  bool dir = supports(cap, VQ_PROTO_NAMESPACE) != 0;
  bool reg = supports(cap, VQ_PROTO_DATASPACE) != 0;
  return dir ? Dt_dir : reg ? Dt_reg : Dt_unknown;
}

}  // namespace

// ------------------------------------------------------------------ Cap_root_dir

Cap_root_dir::Cap_root_dir(orvel_env_record const *env) noexcept : _env(env), _cursor(nullptr)
{
  _cursor = table();
}

orvel_env_cap_entry const *Cap_root_dir::table() const noexcept
{
  return reinterpret_cast<orvel_env_cap_entry const *>(_env ? _env->caps : 0);
}

namespace {

// The first component of `path` names a table entry; the rest, after its separators, is
// looked up in that entry's capability. Without a rest the entry's own capability is the
// result; nothing owns it here.
Resolved resolve_in_table(orvel_env_cap_entry const *table, char const *path)
{
  Resolved r;
  r.error = -Enoent;
  size_t len = 0;
  while (path[len] && path[len] != '/')
    ++len;
  if (len == 0 || len > ORVEL_ENV_CAP_NAME_LEN || !table)
    return r;
  char const *rest = path + len;
  while (*rest == '/')
    ++rest;

  for (orvel_env_cap_entry const *e = table; !is_end(e); ++e)
    {
      size_t i = 0;
      while (i < len && e->name[i] == path[i])
        ++i;
      if (i < len || (len < ORVEL_ENV_CAP_NAME_LEN && e->name[len]))
        continue;
      if (vq_is_invalid_cap(e->cap))
        return r;
      if (!*rest)
        {
          r.cap = e->cap;
          r.error = 0;
          return r;
        }
      return query_into_slot(e->cap, rest);
    }
  return r;
}

}  // namespace

int Cap_root_dir::fstat64(struct stat64 *buf) const
{
  dir_stat(buf);
  return 0;
}

int Cap_root_dir::faccessat(char const *path, int mode, int)
{
  if (!*path)
    return -Enoent;
  return access_result(resolve_in_table(table(), path), mode);
}

int Cap_root_dir::get_entry(char const *path, int flags, mode_t, cxx::Ref_ptr<File> *out)
{
  if (!*path)
    {
      // Everyone who lists the root shares this object: a listing starts at the top.
      if (flags & Open_directory)
        _cursor = table();
      *out = cxx::Ref_ptr<File>(this);
      return 0;
    }
  Resolved r = resolve_in_table(table(), path);
  if (r.error < 0)
    return lookup_error(r);
  return entry_file(r, out);
}

ssize_t Cap_root_dir::getdents(char *buf, size_t size)
{
  size_t written = 0;
  orvel_env_cap_entry const *e = _cursor;
  if (buf && e)
    for (; !is_end(e); ++e)
      {
        size_t len = entry_name_len(e);
        if (Dirent::reclen(len) > size - written)
          break;
        // d_off: the index of the entry after this one.
        written += Dirent::put(buf + written, size - written, e->name, len, entry_type(e->cap),
                               (long long)(e - table()) + 1);
      }
  if (!written)
    {
      _cursor = table();
      return 0;
    }
  _cursor = e;
  return ssize_t(written);
}

off64_t Cap_root_dir::lseek64(off64_t offset, int whence)
{
  orvel_env_cap_entry const *t = table();
  long cur = t && _cursor ? long(_cursor - t) : 0;
  long want;
  if (whence == Seek_set)
    want = offset;
  else if (whence != Seek_cur || __builtin_add_overflow(cur, offset, &want))
    return -Einval;
  if (want < 0)
    return -Einval;
  // Positions are entry indices; one past the last entry is the end of the listing.
  long at = 0;
  if (t)
    while (at < want && !is_end(t + at))
      ++at;
  _cursor = t ? t + at : t;
  return at;
}

// ------------------------------------------------------------------ Name_dir

Name_dir::~Name_dir()
{
  Impl::release_cap(_ns);
}

int Name_dir::fstat64(struct stat64 *buf) const
{
  dir_stat(buf);
  return 0;
}

int Name_dir::faccessat(char const *path, int mode, int)
{
  if (!*path)
    return -Enoent;
  return access_result(query_into_slot(_ns, path), mode);
}

int Name_dir::get_entry(char const *path, int flags, mode_t, cxx::Ref_ptr<File> *out)
{
  if (!*path)
    {
      // The same object again (the working directory, say): a listing starts at the top.
      if (flags & Open_directory)
        _cursor = 0;
      *out = cxx::Ref_ptr<File>(this);
      return 0;
    }
  Resolved r = query_into_slot(_ns, path);
  if (r.error < 0)
    return lookup_error(r);
  return entry_file(r, out);
}

ssize_t Name_dir::getdents(char *buf, size_t size)
{
  static char const listing[] = ".dirinfo";
  Resolved r = query_into_slot(_ns, listing);
  if (r.error < 0)
    return 0;

  ssize_t written = 0;
  Orvel::Dataspace ds{Vq::Cap<Orvel::Dataspace>(r.slot)};
  unsigned long text_size = ds.size();
  Orvel::Rm rm{Vq::Cap<Orvel::Rm>(Vfs_impl::get().env()->rm)};
  unsigned long addr = 0;
  if (text_size
      && rm.attach(&addr, text_size, Orvel::Rm::F::Search_addr | Orvel::Rm::F::R,
                   Vq::Ipc::Cap<Orvel::Dataspace>(Vq::Cap<Orvel::Dataspace>(r.slot), VQ_FPAGE_R)) >= 0)
    {
      Dirent::Parsed p =
          Dirent::parse_listing(reinterpret_cast<char const *>(addr), text_size, _cursor, buf, size);
      _cursor = p.cursor;
      written = ssize_t(p.bytes);
      rm.detach(addr, text_size, nullptr, Vq::Cap<Vq::Task>(VQ_BASE_TASK_CAP));
    }
  Impl::free_slot(r.slot);
  return written;
}

off64_t Name_dir::lseek64(off64_t offset, int whence)
{
  // Positions are byte offsets into the listing text; one that does not start a record
  // lists nothing, which rewinds.
  long want;
  if (whence == Seek_set)
    want = offset;
  else if (whence != Seek_cur || __builtin_add_overflow(long(_cursor), offset, &want))
    return -Einval;
  if (want < 0)
    return -Einval;
  _cursor = (unsigned long)want;
  return want;
}

}  // namespace Orvel::Vfs
