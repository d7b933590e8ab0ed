// tmpfs: a writable file system in memory, the plugin liborvelvfs-fs-tmpfs.so.
//
// Each mount is a tree of nodes: directories, regular files and symbolic links. An open
// file or directory is a handle (a Be_file) over a node, with its own position and status
// flags; nodes are counted by the directory entries and handles that name them, so an
// unlinked file lives on while it is open. A regular file's bytes live in one dataspace of
// the memory allocator, replaced by a larger one as the file grows, so the whole file is
// always one dataspace that mmap can map. One recursive lock per mount serialises every
// operation on it.
#pragma once

#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vq/orvel_vfs/vfs.h>

inline void *operator new(size_t, void *where) noexcept { return where; }

namespace Tmpfs {

using File_ref = cxx::Ref_ptr<Orvel::Vfs::File>;

struct Fs;
class Dir_node;

// The bytes of a regular file: one dataspace of `capacity` bytes, mapped read-write here.
class Storage
{
public:
  // Room for `need` bytes: 0, or -ENOSPC when the mount's limit or the memory allocator
  // does not give it, or when a mapping still holds the dataspace the bytes would have to
  // leave (the file keeps its old dataspace and contents).
  int reserve(Fs &fs, size_t need) noexcept;
  // The most this file could have under the mount's limit (its capacity when unlimited).
  size_t max_capacity(Fs const &fs) const noexcept;
  // Zeroes [from, to) as far as bytes may have been written there.
  void clear(size_t from, size_t to) noexcept;
  void release(Fs &fs) noexcept;
  // The dataspace for a mapping: from now on anything may have been written through it.
  vq_cap_idx_t expose() noexcept;
  void note_written(size_t end) noexcept { if (end > _dirty_end) _dirty_end = end; }

  char *data() const noexcept { return _addr; }
  size_t capacity() const noexcept { return _capacity; }
  vq_cap_idx_t ds() const noexcept { return _ds; }

private:
  vq_cap_idx_t _ds = VQ_INVALID_CAP;
  char *_addr = nullptr;
  size_t _capacity = 0;
  size_t _dirty_end = 0;  // no byte at or beyond this was ever written
};

class Node
{
public:
  enum Kind { Directory, Regular, Symlink };

  Node(Fs &fs, Kind kind, mode_t mode) noexcept;
  virtual ~Node() = default;

  void add_ref() noexcept { ++_refs; }
  void drop() noexcept;  // deletes the node with its last reference

  Kind kind() const noexcept { return _kind; }
  bool is_dir() const noexcept { return _kind == Directory; }
  Dir_node *as_dir() noexcept;
  Fs &fs() const noexcept { return _fs; }

  virtual off64_t size() const noexcept = 0;
  virtual long long blocks() const noexcept { return 0; }  // 512-byte units held
  int stat(struct stat64 *st) const noexcept;

  // Owner permission bits: whether `want` (R_OK 4, W_OK 2, X_OK 1) is granted.
  bool allows(int want) const noexcept { return int((_mode >> 6) & unsigned(want)) == want; }
  void set_mode(mode_t mode) noexcept;
  // Null for the current time; tv_nsec UTIME_NOW or UTIME_OMIT as utimensat takes them.
  void set_times(struct timespec const times[2]) noexcept;
  void touch_access() noexcept;
  void touch_change() noexcept;          // status change
  void touch_modify() noexcept;          // contents and status
  // A change of status by `op` (set_mode, set_times) under the mount's lock: 0, or -EROFS
  // on a read-only mount.
  template <class... A, class... B> int change(void (Node::*op)(A...), B... args) noexcept;

  unsigned nlink = 0;

protected:
  Fs &_fs;

private:
  Kind _kind;
  mode_t _mode;
  unsigned long _ino;
  struct timespec _atime, _mtime, _ctime;
  int _refs = 0;
};

class Regular_node final : public Node
{
public:
  explicit Regular_node(Fs &fs, mode_t mode) noexcept : Node(fs, Regular, mode) {}
  ~Regular_node() override;

  off64_t size() const noexcept override { return _size; }
  long long blocks() const noexcept override;

  ssize_t read(void *buf, size_t len, off64_t offset) noexcept;
  // All of buf, or as much as fits; -ENOSPC when nothing does.
  ssize_t write(void const *buf, size_t len, off64_t offset) noexcept;
  int truncate(off64_t length) noexcept;
  vq_cap_idx_t backing_ds() noexcept;

private:
  Storage _storage;
  off64_t _size = 0;
};

class Symlink_node final : public Node
{
public:
  Symlink_node(Fs &fs, char *target) noexcept : Node(fs, Symlink, 0777), _target(target) {}
  ~Symlink_node() override;

  off64_t size() const noexcept override;
  char const *target() const noexcept { return _target; }
  // readlink: at most `size` bytes of the target, without a terminator.
  ssize_t read_target(char *buf, size_t size) const noexcept;

private:
  char *_target;  // heap copy
};

class Dir_node final : public Node
{
public:
  struct Entry
  {
    Entry *next;
    Node *node;  // holds a reference
    char name[];
  };

  Dir_node(Fs &fs, mode_t mode, Dir_node *parent) noexcept;
  ~Dir_node() override;

  off64_t size() const noexcept override;

  Node *find(char const *name, size_t len) const noexcept;
  // Adds an entry for node (a reference taken): 0 or -ENOMEM.
  int insert(char const *name, size_t len, Node *node) noexcept;
  // Points the existing entry `name` at node (a reference taken) and returns the old
  // node's reference to the caller; null when there is no such entry.
  Node *replace(char const *name, size_t len, Node *node) noexcept;
  // Removes the entry and returns its reference to the caller; null when there is none.
  Node *remove(char const *name, size_t len) noexcept;
  bool empty() const noexcept { return !_first; }
  // The entry at listing position `index` ("." and ".." are 0 and 1), or null.
  Entry const *entry_at(long index) const noexcept;

  Dir_node *parent() const noexcept { return _parent; }
  void set_parent(Dir_node *p) noexcept { _parent = p; }
  bool removed() const noexcept { return _removed; }
  void mark_removed() noexcept { _removed = true; _parent = nullptr; }
  // Whether `d` is this directory or lies below it.
  bool contains(Dir_node const *d) const noexcept;

private:
  Entry *_first = nullptr;
  Entry **_last = &_first;
  Dir_node *_parent;  // the root is its own parent; null once removed
  bool _removed = false;
};

// One mount: its tree, its identity in stat records, its limit and what it uses.
struct Fs
{
  Fs() noexcept;

  pthread_mutex_t lock;
  Dir_node *root = nullptr;
  unsigned long long dev;
  unsigned long next_ino = 1;
  size_t limit = 0;  // bytes of file data; 0: whatever the memory allocator gives
  size_t used = 0;
  bool read_only = false;
};

// Holds the mount's lock for a scope.
class Guard
{
public:
  explicit Guard(Fs &fs) noexcept : _fs(fs) { pthread_mutex_lock(&_fs.lock); }
  ~Guard() { pthread_mutex_unlock(&_fs.lock); }
  Guard(Guard const &) = delete;

private:
  Fs &_fs;
};

template <class... A, class... B> int Node::change(void (Node::*op)(A...), B... args) noexcept
{
  Guard g(_fs);
  if (_fs.read_only)
    return -EROFS;
  (this->*op)(args...);
  return 0;
}

// ---- paths ---------------------------------------------------------------------------

enum : size_t { Max_name = 255 };
enum : int { Max_links = 8 };  // symbolic links followed in one resolution

// Where a path leads: its directory and last component (name empty for the directory
// itself), and the node of that name when there is one.
struct Place
{
  Dir_node *dir = nullptr;
  char const *name = nullptr;
  size_t len = 0;
  bool trailing_slash = false;
  Node *node = nullptr;  // not counted; valid while the lock is held
};

// Resolves every component of path but the last, following symbolic links on the way.
// 0, or -ENOENT, -ENOTDIR, -ELOOP, -ENAMETOOLONG, -EACCES.
int locate(Dir_node *start, char const *path, Place *out, int depth = 0) noexcept;
// The node a path names, following a symbolic link at its end as well: 0 with *node set,
// or a negative error.
int resolve(Dir_node *start, char const *path, Node **node, int depth = 0) noexcept;

// ---- changes of entries ------------------------------------------------------------

// The steps of the calls that change entries, at the places locate found for their paths
// (the mount's lock held): 0 or a negative error, nothing changed on failure.
int make_dir(Place &p, mode_t mode) noexcept;                // mkdir
int remove_dir(Place &p) noexcept;                           // rmdir
int remove_entry(Place &p) noexcept;                         // unlink
int add_link(Place &a, Place &b) noexcept;                   // link: b names a's node
int add_symlink(Place &p, char const *target) noexcept;      // symlink
int move_entry(Place &a, Place &b) noexcept;                 // rename

// ---- handles -------------------------------------------------------------------------

// What handles on directories and regular files share: the node and the link it was
// opened through (both counted), and the calls on the node's status.
class Node_handle : public Orvel::Vfs::Be_file
{
public:
  Node_handle(Node *node, Node *via) noexcept;
  ~Node_handle() override;

  int fstat64(struct stat64 *st) const override;
  int fchmod(mode_t mode) override;
  int utime(struct utimbuf const *times) override;
  int utimes(struct timeval const *times) override;
  // The target of the link the node was opened through; -EINVAL without one.
  ssize_t readlink(char *buf, size_t size) override;
  // Reads and writes never wait; there are no exceptional conditions.
  int check_ready(Ready_type type) override;
  // The bytes are in memory already: nothing to write back.
  int fsync() const override;
  int fdatasync() const override;

protected:
  Fs &fs() const noexcept { return _node->fs(); }

  Node *const _node;

private:
  Node *const _via;
};

// Opens `path` below dir as get_entry does: creating, truncating, following links.
int open_entry(Dir_node *dir, char const *path, int flags, mode_t mode, File_ref *out) noexcept;
// A handle on a directory, on a regular file, or on a link that leads nowhere; via names
// the link the file was opened through (what readlink reports). Null without memory.
Orvel::Vfs::File *new_dir_handle(Dir_node *dir, Node *via) noexcept;
Orvel::Vfs::File *new_file_handle(Regular_node *file, int flags, Node *via) noexcept;
Orvel::Vfs::File *new_link_handle(Symlink_node *link) noexcept;

// ---- shared helpers ------------------------------------------------------------------

// A new T from the C library's heap, or null.
template <class T, class... A> T *make(A &&...args) noexcept
{
  void *p = malloc(sizeof(T));
  return p ? new (p) T(static_cast<A &&>(args)...) : nullptr;
}

struct timespec now() noexcept;
char *copy_text(char const *s, size_t len) noexcept;  // heap, NUL-terminated; null: no memory

}  // namespace Tmpfs
