// File objects: the defaults of Be_file, recognising them, openat without a mount tree, the
// counted pointer and the fixed layout of File.
#include <vq/orvel_vfs/file.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Orvel::Vfs;
using cxx::Ref_ptr;

namespace {

// Checks the file object classes at three levels: constants and sizes at compile time, behaviour
// through small test classes, and the placement of data and virtual functions in memory. A table
// of operations, built once and shared, drives the tests of default results and of telling
// overrides from defaults. Dir stands in for a directory to show what openat passes to get_entry.
// Probe counts its references and destructions in the open, so the Ref_ptr tests can follow
// ownership step by step before the same pointer is used on real files.
static_assert(Eperm == EPERM && Enoent == ENOENT && Ebadf == EBADF && Enomem == ENOMEM &&
              Eexist == EEXIST && Enotdir == ENOTDIR && Eisdir == EISDIR && Einval == EINVAL &&
              Emfile == EMFILE && Espipe == ESPIPE && Erofs == EROFS && Enolck == ENOLCK &&
              Enotsock == ENOTSOCK, "the C library's error numbers");

// These values are passed to check_ready as the kind of readiness asked for, so they are part of
// the interface and not free to be renumbered.
static_assert(Generic_file::Ready_read == 0 && Generic_file::Ready_write == 1 &&
              Generic_file::Ready_except == 2);

// Fixed on 64-bit targets: plugins and libc reach the count and the link at these offsets.
static_assert(File_layout::ref_cnt == 40);
// The count is 4 bytes wide at 40, and the pointer behind it needs 8-byte alignment, so 4 bytes of
// padding bring it to 48.
static_assert(File_layout::mount_link == 48);
// 48 plus the 8 bytes of the link: nothing may follow it. A new data member in File would break
// this line.
static_assert(sizeof(File) == 56);

// Overrides nothing, so each call ends in Be_file. That it can be created at all shows that
// Be_file leaves no function pure virtual.
struct Bare : Be_file {};

// Supports a few operations; everything else stays at the default.
struct Partial : Be_file
{
  // One operation is overridden in each of the five parts: Generic_file, Io_file, Dir_file,
  // Ctl_file and Sock_file. The results 1 to 5 are positive while the defaults of these five are
  // negative errors, so the sign alone tells which function ran.
  int fstat64(struct stat64 *) const override { return 1; }
  ssize_t readv(struct iovec const *, int) override { return 2; }
  int get_entry(char const *, int, mode_t, Ref_ptr<File> *) override { return 3; }
  int ioctl(unsigned long, va_list) override { return 4; }
  int bind(struct sockaddr const *, socklen_t) override { return 5; }
};

// Has a table pointer and a data word, 16 bytes on a 64-bit target. Placed first in Mixed, it
// moves the File part away from the start of the object.
struct Other_base
{
  virtual ~Other_base() = default;
  long word = 0;
};

// Be_file not at the start of the object: every part's entry is reached with another offset.
struct Mixed : Other_base, Partial {};

// ioctl takes a va_list, which can be made only inside a function with variable arguments, so this
// wrapper lets a table row call it with plain values.
int call_ioctl(File &f, unsigned long request, ...)
{
  va_list ap;
  va_start(ap, request);
  // The result is kept in a variable because va_end must run before the function returns.
  int r = f.ioctl(request, ap);
  va_end(ap);
  return r;
}

// One row of the operation table. The call and the check are stored as functions of a File, so the
// same rows serve objects of different classes.
struct Op
{
  // Printed when a check fails, and also compared with the set of overridden names, so it must be
  // the exact function name.
  char const *name;
  // long long is wide enough for the different return types, from int and ssize_t to file offsets
  // and capabilities.
  std::function<long long(File &)> call;
  long long result;  // of the default
  std::function<bool(File const &)> is_default;
};

// The expression is pasted into a lambda whose parameter is called f, so each row must use that
// name for the file. part has to be the class that declares the function, since the member pointer
// is formed from it; #name turns the same word into the row's text.
#define OP(name, part, call_expr, result) \
  Op{#name, [](File &f) -> long long { return (long long)(call_expr); }, result, \
     [](File const &f) { return is_be_default(&f, &part::name); }}

// The table is built on the first call and then shared, so callers get a constant reference.
// openat is left out because it has a working implementation and tests of its own.
std::vector<Op> const &all_ops()
{
  // Buffers and structures are passed as null pointers with zero lengths. A default must therefore
  // give its answer without reading its arguments, or the test would crash.
  static std::vector<Op> const ops = {
      OP(unlock_all_locks, Generic_file, f.unlock_all_locks(), 0),
      OP(fstat64, Generic_file, f.fstat64(nullptr), -EINVAL),
      OP(fchmod, Generic_file, f.fchmod(0644), -EINVAL),
      OP(get_status_flags, Generic_file, f.get_status_flags(), 0),
      OP(set_status_flags, Generic_file, f.set_status_flags(2), 0),
      OP(utime, Generic_file, f.utime(nullptr), -EROFS),
      OP(utimes, Generic_file, f.utimes(nullptr), -EROFS),
      OP(readlink, Generic_file, f.readlink(nullptr, 0), -EINVAL),
      OP(check_ready, Generic_file, f.check_ready(Generic_file::Ready_read), 0),
      OP(backing_ds, Io_file, f.backing_ds(), (long long)VQ_INVALID_CAP),
      OP(readv, Io_file, f.readv(nullptr, 0), -EISDIR),
      OP(writev, Io_file, f.writev(nullptr, 0), -EISDIR),
      OP(preadv, Io_file, f.preadv(nullptr, 0, 0), -EISDIR),
      OP(pwritev, Io_file, f.pwritev(nullptr, 0, 0), -EISDIR),
      OP(lseek64, Io_file, f.lseek64(0, 0), -ESPIPE),
      OP(ftruncate64, Io_file, f.ftruncate64(0), -EINVAL),
      OP(fsync, Io_file, f.fsync(), -EINVAL),
      OP(fdatasync, Io_file, f.fdatasync(), -EINVAL),
      OP(lock_query, Io_file, f.lock_query(nullptr), -ENOLCK),
      OP(lock_set, Io_file, f.lock_set(nullptr, true), -ENOLCK),
      OP(faccessat, Dir_file, f.faccessat("a", 0, 0), -ENOTDIR),
      OP(mkdir, Dir_file, f.mkdir("a", 0755), -ENOTDIR),
      OP(unlink, Dir_file, f.unlink("a"), -ENOTDIR),
      OP(rename, Dir_file, f.rename("a", "b"), -ENOTDIR),
      OP(link, Dir_file, f.link("a", "b"), -ENOTDIR),
      OP(symlink, Dir_file, f.symlink("a", "b"), -EPERM),
      OP(rmdir, Dir_file, f.rmdir("a"), -ENOTDIR),
      OP(getdents, Dir_file, f.getdents(nullptr, 0), -ENOTDIR),
      OP(fchmodat, Dir_file, f.fchmodat("a", 0, 0), -ENOTDIR),
      OP(utimensat, Dir_file, f.utimensat("a", nullptr, 0), -EROFS),
      OP(get_entry, Dir_file, f.get_entry("a", 0, 0, nullptr), -ENOTDIR),
      OP(ioctl, Ctl_file, call_ioctl(f, 0x5401, 0), -EINVAL),
      OP(bind, Sock_file, f.bind(nullptr, 0), -ENOTSOCK),
      OP(connect, Sock_file, f.connect(nullptr, 0), -ENOTSOCK),
      OP(send, Sock_file, f.send(nullptr, 0, 0), -ENOTSOCK),
      OP(recv, Sock_file, f.recv(nullptr, 0, 0), -ENOTSOCK),
      OP(sendto, Sock_file, f.sendto(nullptr, 0, 0, nullptr, 0), -ENOTSOCK),
      OP(recvfrom, Sock_file, f.recvfrom(nullptr, 0, 0, nullptr, nullptr), -ENOTSOCK),
      OP(sendmsg, Sock_file, f.sendmsg(nullptr, 0), -ENOTSOCK),
      OP(recvmsg, Sock_file, f.recvmsg(nullptr, 0), -ENOTSOCK),
      OP(getsockopt, Sock_file, f.getsockopt(0, 0, nullptr, nullptr), -ENOTSOCK),
      OP(setsockopt, Sock_file, f.setsockopt(0, 0, nullptr, 0), -ENOTSOCK),
      OP(listen, Sock_file, f.listen(1), -ENOTSOCK),
      OP(accept, Sock_file, f.accept(nullptr, nullptr), -ENOTSOCK),
      OP(shutdown, Sock_file, f.shutdown(0), -ENOTSOCK),
      OP(getsockname, Sock_file, f.getsockname(nullptr, nullptr), -ENOTSOCK),
      OP(getpeername, Sock_file, f.getpeername(nullptr, nullptr), -ENOTSOCK),
  };
  return ops;
}
#undef OP

TEST(Be_file, every_operation_of_a_class_that_overrides_nothing_gives_its_default)
{
  Bare f;
  for (Op const &op : all_ops())
    {
      SCOPED_TRACE(op.name);
      EXPECT_EQ(op.call(f), op.result);
      // The returned value alone would not do: an override could return the same error. This asks
      // about the function that is installed, not about its result.
      EXPECT_TRUE(op.is_default(f));
    }
  // The table asks about Ready_read alone; this repeats the question for all three kinds.
  for (auto t : {Generic_file::Ready_read, Generic_file::Ready_write, Generic_file::Ready_except})
    EXPECT_EQ(f.check_ready(t), 0);
}

TEST(Be_file, overridden_operations_are_told_apart_from_defaults)
{
  // These strings must match the names the OP rows produce. A misspelled entry would make the row
  // of that name fail as a supposed default.
  std::set<std::string> const overridden = {"fstat64", "readv", "get_entry", "ioctl", "bind"};
  Partial partial;
  Mixed mixed;
  // The casts adjust the address for Mixed, where the File part does not start the object. Both
  // objects are then treated alike through File pointers.
  for (File *f : {static_cast<File *>(&partial), static_cast<File *>(&mixed)})
    for (Op const &op : all_ops())
      {
        SCOPED_TRACE(std::string(op.name) + (f == &partial ? " (Partial)" : " (Mixed)"));
        bool over = overridden.count(op.name) != 0;
        EXPECT_EQ(op.is_default(*f), !over);
        if (!over)
          EXPECT_EQ(op.call(*f), op.result);
        else
          EXPECT_GT(op.call(*f), 0);
      }
}

// A directory that hands out new files or fails, and records what it was asked.
struct Dir : Be_file
{
  // A negative value makes get_entry fail with it; otherwise a new file is handed out and the
  // value is returned.
  int result = 0;
  // Copies of the text, so they remain valid after the caller's path is gone.
  std::vector<std::string> paths;
  int last_flags = -1;
  mode_t last_mode = 0;

  // The request is recorded before the outcome is decided, so failing calls leave a trace too. On
  // failure *out is not touched, which the error test relies on when it expects an empty pointer.
  int get_entry(char const *path, int flags, mode_t mode, Ref_ptr<File> *out) override
  {
    paths.push_back(path);
    last_flags = flags;
    last_mode = mode;
    if (result < 0)
      return result;
    *out = Ref_ptr<File>(new Bare);
    return result;
  }
};

TEST(File_openat, a_class_without_get_entry_is_not_a_directory)
{
  // Both a normal and an empty path must fail: the empty one gets no special treatment that would
  // return the file itself.
  Bare f;
  Ref_ptr<File> out;
  EXPECT_EQ(f.openat("a", 0, 0, &out), -ENOTDIR);
  EXPECT_EQ(f.openat("", 0, 0, &out), -ENOTDIR);
  EXPECT_FALSE(out);
}

TEST(File_openat, without_a_mount_link_the_path_reaches_get_entry_unchanged)
{
  Dir d;
  // These paths contain what a path resolver would tidy up: a leading "./", a double slash,
  // nothing at all, a root slash and "..". With no mount link they must arrive letter for letter.
  for (char const *path : {"./a//b", "", ".", "/x", "../y"})
    {
      SCOPED_TRACE(path);
      Ref_ptr<File> out;
      // Stops the test on failure because out is dereferenced below.
      ASSERT_EQ(d.openat(path, 0x241, 0600, &out), 0);
      ASSERT_TRUE(out);
      EXPECT_EQ(d.paths.back(), path);
      EXPECT_EQ(d.last_flags, 0x241);
      EXPECT_EQ(d.last_mode, 0600u);
      // Bare starts at 0 and the pointer in get_entry raises it to 1. Still 1 here means that
      // openat left no extra reference behind.
      EXPECT_EQ(out->ref_cnt(), 1);
      EXPECT_FALSE(out->mount_link());
    }
}

TEST(File_openat, an_error_of_get_entry_is_the_result)
{
  Dir d;
  d.result = -ENOENT;
  Ref_ptr<File> out;
  EXPECT_EQ(d.openat("x", 0, 0, &out), -ENOENT);
  EXPECT_FALSE(out);
}

// ---- the counted pointer ----

struct Probe
{
  // The counter belongs to the test and must outlive the probe, because the destructor writes to
  // it.
  explicit Probe(int *destroyed) : destroyed(destroyed) {}
  virtual ~Probe() { ++*destroyed; }
  void add_ref() { ++count; }
  // Returns the references that remain and does not delete anything; Ref_ptr destroys the target
  // when this reaches 0.
  int remove_ref() { return --count; }

  // Starts at 0, so the first Ref_ptr built from the raw pointer brings it to 1.
  int count = 0;
  int *destroyed;
  // Lets one probe own another, which the test of a chain needs.
  Ref_ptr<Probe> next;
};

// Deleting it through a Ref_ptr to Probe works because ~Probe is virtual.
struct Derived_probe : Probe
{
  using Probe::Probe;
};

TEST(Ref_ptr, copies_count_and_the_last_drop_destroys_once)
{
  int destroyed = 0;
  Probe *p = new Probe(&destroyed);
  {
    Ref_ptr<Probe> a(p);
    EXPECT_EQ(p->count, 1);
    {
      Ref_ptr<Probe> b(a);
      Ref_ptr<Probe> c;
      c = b;
      // Construction of a gives 1, the copy b gives 2 and the assignment to c gives 3. Leaving the
      // inner block takes two away again.
      EXPECT_EQ(p->count, 3);
      EXPECT_TRUE(a == b && b == c);
    }
    EXPECT_EQ(p->count, 1);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(Ref_ptr, self_assignment_and_assigning_the_same_target_change_nothing)
{
  int destroyed = 0;
  Ref_ptr<Probe> a(new Probe(&destroyed));
  Ref_ptr<Probe> &alias = a;
  // Source and destination are the same object with a count of 1. An assignment that dropped the
  // old target first would destroy the probe and then refer to it.
  a = alias;
  EXPECT_EQ(a->count, 1);
  a = std::move(alias);
  EXPECT_EQ(a->count, 1);
  // The raw pointer equals the one already held, so the reference gained and the one given up must
  // cancel out.
  a.reset(a.get());
  EXPECT_EQ(a->count, 1);

  // Here two separate pointers share one target, so the count is 2 and must remain so after the
  // assignment.
  Ref_ptr<Probe> b(a);
  a = b;
  EXPECT_EQ(a->count, 2);
  EXPECT_EQ(destroyed, 0);
}

TEST(Ref_ptr, reassignment_drops_the_old_target_and_takes_the_new)
{
  int destroyed = 0;
  Probe *x = new Probe(&destroyed);
  Probe *y = new Probe(&destroyed);
  // keep_y holds y to the end, so y->count may still be read after a and b let go: 2 at first, 3
  // after a takes it, then back to 1.
  Ref_ptr<Probe> a(x), b(y), keep_y(y);
  a = b;
  EXPECT_EQ(destroyed, 1);  // x had no other reference
  EXPECT_EQ(y->count, 3);
  b = nullptr;
  a.reset();
  EXPECT_EQ(y->count, 1);
  EXPECT_EQ(destroyed, 1);
}

TEST(Ref_ptr, reassigning_to_a_target_only_the_old_one_keeps_alive)
{
  for (bool move : {false, true})
    {
      SCOPED_TRACE(move ? "move" : "copy");
      int destroyed = 0;
      Ref_ptr<Probe> head(new Probe(&destroyed));
      head->next = Ref_ptr<Probe>(new Probe(&destroyed));
      // Saved as a raw address, because head->next disappears together with the first probe.
      Probe *second = head->next.get();
      // The source of the assignment lives inside the object that the assignment destroys, so the
      // new target must be secured before the old one is dropped. When copying, the second probe
      // goes from 1 to 2 and back to 1 as the first one's next is destroyed; when moving, its
      // single reference just changes hands.
      if (move)
        head = std::move(head->next);
      else
        head = head->next;
      EXPECT_EQ(destroyed, 1);
      ASSERT_EQ(head.get(), second);
      EXPECT_EQ(second->count, 1);
    }
}

TEST(Ref_ptr, null_pointers_are_harmless)
{
  // Three ways to be empty: no argument, the literal nullptr and a typed null pointer.
  Ref_ptr<Probe> a, b(nullptr), c(static_cast<Probe *>(nullptr));
  Ref_ptr<Probe> d(a);
  a = b;
  c = std::move(d);
  a.reset();
  a = nullptr;
  EXPECT_FALSE(a || b || c || d);
  EXPECT_TRUE(a == nullptr && a == b);
  EXPECT_EQ(a.release(), nullptr);
}

TEST(Ref_ptr, moves_adopt_and_release_leave_the_count_alone)
{
  int destroyed = 0;
  Ref_ptr<Probe> a(new Probe(&destroyed));
  Probe *p = a.get();
  Ref_ptr<Probe> b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(p->count, 1);

  Ref_ptr<Probe> c(new Probe(&destroyed));
  c = std::move(b);  // drops c's old target, moves b's reference
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(b);
  EXPECT_EQ(p->count, 1);

  // The reference is handed out uncounted by any pointer: c is empty, the count stays 1 and
  // someone must take it over.
  Probe *raw = c.release();
  EXPECT_EQ(raw->count, 1);
  // adopt takes over that reference without adding one. The ordinary constructor would raise the
  // count to 2, and the probe would never be destroyed.
  Ref_ptr<Probe> d = Ref_ptr<Probe>::adopt(raw);
  EXPECT_EQ(raw->count, 1);
  d = nullptr;
  EXPECT_EQ(destroyed, 2);
}

TEST(Ref_ptr, converts_from_a_pointer_to_a_derived_class)
{
  int destroyed = 0;
  Ref_ptr<Derived_probe> d(new Derived_probe(&destroyed));
  Ref_ptr<Probe> copy(d);
  EXPECT_EQ(d->count, 2);
  // Copying added a reference, but moving from the derived pointer transfers one, so the count
  // stays at 2.
  Ref_ptr<Probe> moved(std::move(d));
  EXPECT_EQ(moved->count, 2);
  EXPECT_TRUE(copy == moved);
  copy = nullptr;
  moved = nullptr;
  EXPECT_EQ(destroyed, 1);
}

// A file implementation with its own state: the count at 0 must run its own destructor.
struct Tracked_file : Be_file
{
  explicit Tracked_file(int *destroyed) : destroyed(destroyed) {}
  ~Tracked_file() override { ++*destroyed; }
  int *destroyed;
  // A member that owns memory, so skipping this class's destructor would also leak it.
  std::string state = std::string(100, 'x');
};

TEST(Ref_ptr, a_file_starts_at_zero_and_is_deleted_through_its_own_destructor)
{
  int destroyed = 0;
  auto *t = new Tracked_file(&destroyed);
  EXPECT_EQ(t->ref_cnt(), 0);
  Ref_ptr<File> f(t);
  EXPECT_EQ(t->ref_cnt(), 1);
  // Both pointers use the count stored inside the file, so pointers of different types can share
  // it: 1 with f, 2 with be, then down to 0 when f is cleared last.
  Ref_ptr<Be_file> be(t);
  EXPECT_TRUE(f == be);
  be = nullptr;
  f = nullptr;
  EXPECT_EQ(destroyed, 1);
}

// ---- layout ----

TEST(File_layout, parts_follow_each_other_then_count_and_mount_link)
{
  Bare f;
  auto *base = reinterpret_cast<char *>(static_cast<File *>(&f));
  // The casts below move the pointer to the requested part before it becomes a void pointer; the
  // difference is then that part's position.
  auto offset = [&](void *part) { return static_cast<char *>(part) - base; };
  EXPECT_EQ(offset(static_cast<Generic_file *>(&f)), 0);
  // Each part holds nothing but its table pointer, so the parts are 8 bytes apart and the five of
  // them end at 40, where the count begins.
  EXPECT_EQ(offset(static_cast<Io_file *>(&f)), 8);
  EXPECT_EQ(offset(static_cast<Dir_file *>(&f)), 16);
  EXPECT_EQ(offset(static_cast<Ctl_file *>(&f)), 24);
  EXPECT_EQ(offset(static_cast<Sock_file *>(&f)), 32);

  std::int32_t count;
  f.add_ref();
  f.add_ref();
  // Reads the raw bytes as code that knows only the offset would. A count of 2 cannot be mistaken
  // for the initial 0.
  std::memcpy(&count, base + 40, sizeof count);
  EXPECT_EQ(count, 2);

  Mount_tree root;
  root.add_ref();  // static storage in the VFS object: never freed
  f.set_mount_link(Ref_ptr<Mount_tree>(&root));
  Mount_tree *link;
  std::memcpy(&link, base + 48, sizeof link);
  EXPECT_EQ(link, &root);
  // root is declared after f and so is destroyed first. Clearing the link here keeps f's
  // destructor from dropping a reference on an object that is gone.
  f.set_mount_link(nullptr);
}

#if defined(__x86_64__)
// Table index of a virtual member function (Itanium ABI on x86-64: a virtual member pointer
// holds 1 + the byte offset of its entry).
template <class Pmf>
long slot(Pmf pmf)
{
  // The two words of a member pointer: the function or table entry, and the adjustment applied to
  // the object's address.
  struct { std::uintptr_t ptr; std::ptrdiff_t adj; } rep;
  static_assert(sizeof rep == sizeof pmf);
  std::memcpy(&rep, &pmf, sizeof rep);
  // An odd value marks a virtual function: 17 means byte offset 16, which is entry 2 with 8-byte
  // pointers. An even value is the address of a non-virtual function and gives -1, which no row
  // expects.
  return (rep.ptr & 1) ? long((rep.ptr - 1) / sizeof(void *)) : -1;
}

TEST(File_layout, operations_sit_in_table_order_after_the_destructor_pair)
{
  struct Row { char const *name; long slot; long want; };
  // Counting starts again at 2 in every part, because each has its own table with the destructor
  // pair in entries 0 and 1. File shares its table with Generic_file, its first base, so
  // File::openat follows check_ready at 11, while Dir_file::openat keeps entry 9 in its own table.
  // Inserting or reordering a virtual function shifts all entries behind it.
  Row const rows[] = {
      {"unlock_all_locks", slot(&Generic_file::unlock_all_locks), 2},
      {"fstat64", slot(&Generic_file::fstat64), 3},
      {"fchmod", slot(&Generic_file::fchmod), 4},
      {"get_status_flags", slot(&Generic_file::get_status_flags), 5},
      {"set_status_flags", slot(&Generic_file::set_status_flags), 6},
      {"utime", slot(&Generic_file::utime), 7},
      {"utimes", slot(&Generic_file::utimes), 8},
      {"readlink", slot(&Generic_file::readlink), 9},
      {"check_ready", slot(&Generic_file::check_ready), 10},
      {"File::openat", slot(&File::openat), 11},
      {"backing_ds", slot(&Io_file::backing_ds), 2},
      {"readv", slot(&Io_file::readv), 3},
      {"writev", slot(&Io_file::writev), 4},
      {"preadv", slot(&Io_file::preadv), 5},
      {"pwritev", slot(&Io_file::pwritev), 6},
      {"lseek64", slot(&Io_file::lseek64), 7},
      {"ftruncate64", slot(&Io_file::ftruncate64), 8},
      {"fsync", slot(&Io_file::fsync), 9},
      {"fdatasync", slot(&Io_file::fdatasync), 10},
      {"lock_query", slot(&Io_file::lock_query), 11},
      {"lock_set", slot(&Io_file::lock_set), 12},
      {"faccessat", slot(&Dir_file::faccessat), 2},
      {"mkdir", slot(&Dir_file::mkdir), 3},
      {"unlink", slot(&Dir_file::unlink), 4},
      {"rename", slot(&Dir_file::rename), 5},
      {"link", slot(&Dir_file::link), 6},
      {"symlink", slot(&Dir_file::symlink), 7},
      {"rmdir", slot(&Dir_file::rmdir), 8},
      {"Dir_file::openat", slot(&Dir_file::openat), 9},
      {"getdents", slot(&Dir_file::getdents), 10},
      {"fchmodat", slot(&Dir_file::fchmodat), 11},
      {"utimensat", slot(&Dir_file::utimensat), 12},
      {"get_entry", slot(&Dir_file::get_entry), 13},
      {"ioctl", slot(&Ctl_file::ioctl), 2},
      {"bind", slot(&Sock_file::bind), 2},
      {"connect", slot(&Sock_file::connect), 3},
      {"send", slot(&Sock_file::send), 4},
      {"recv", slot(&Sock_file::recv), 5},
      {"sendto", slot(&Sock_file::sendto), 6},
      {"recvfrom", slot(&Sock_file::recvfrom), 7},
      {"sendmsg", slot(&Sock_file::sendmsg), 8},
      {"recvmsg", slot(&Sock_file::recvmsg), 9},
      {"getsockopt", slot(&Sock_file::getsockopt), 10},
      {"setsockopt", slot(&Sock_file::setsockopt), 11},
      {"listen", slot(&Sock_file::listen), 12},
      {"accept", slot(&Sock_file::accept), 13},
      {"shutdown", slot(&Sock_file::shutdown), 14},
      {"getsockname", slot(&Sock_file::getsockname), 15},
      {"getpeername", slot(&Sock_file::getpeername), 16},
  };
  for (Row const &r : rows)
    EXPECT_EQ(r.slot, r.want) << r.name;
}
#endif

}  // namespace
