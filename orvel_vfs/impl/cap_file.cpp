// From a capability to a file: ask the object for its protocol, and let the factory
// registered for that protocol make the file. The three built-in factories live here.
#include <orvel/dataspace.hpp>
#include <vq/orvel_vfs/log_stream.h>
#include <vq/orvel_vfs/vfs_impl.h>
#include <vq/sys/kobj.h>

#include "internal.h"
#include "startup.h"

namespace Orvel::Vfs {

namespace {

enum : unsigned long { Max_proto_name = 256 };

}  // namespace

Cap_file cap_to_file(Fs &fs, vq_cap_idx_t cap) noexcept
{
  vq_utcb_t *u = vq_utcb_wrap();
  u->mr[0] = 1;  // interface ...
  u->mr[1] = 0;  // ... 0: the primary protocol
  vq_no_rcv_items(u);
  vq_msgtag_t t = vq_ipc_call(cap, vq_msgtag(VQ_PROTO_META, 2, 0, 0));
  unsigned words = vq_msgtag_words(t);
  if (vq_msgtag_has_error(t) || vq_msgtag_label(t) < 0 || words < 2)
    return {nullptr, -Enoprotoopt};
  unsigned long len = u->mr[1];
  if (len == 0 || len > Max_proto_name || len > (words - 2) * 8ul)
    return {nullptr, -Enoprotoopt};

  long proto = long(u->mr[0]);
  char name[Max_proto_name + 1];
  Impl::copy_bytes(name, &u->mr[2], len);
  name[len] = '\0';

  cxx::Ref_ptr<Proto_factory> f;
  // A number beyond 32 bits names no registered protocol.
  if (proto != 0 && proto == long(int(proto)))
    f = fs.find_factory(int(proto));
  if (!f)
    f = fs.find_factory(name);
  if (!f)
    return {nullptr, -Eproto};
  cxx::Ref_ptr<File> file = f->create(cap);
  if (!file)
    return {nullptr, -Enomem};
  return {static_cast<cxx::Ref_ptr<File> &&>(file), 0};
}

namespace {

// New files come from the VFS object's heap, with count 1 for the caller.
template <class T, class... A>
cxx::Ref_ptr<File> make_file(A... args)
{
  void *m = Vfs_impl::get().malloc(sizeof(T));
  if (!m)
    return nullptr;
  return cxx::Ref_ptr<File>(new (m, Impl::In_place{}) T(args...));
}

// The built-in factories are static and never freed.
class Builtin_factory : public Proto_factory
{
public:
  using Proto_factory::Proto_factory;
  static void operator delete(void *) noexcept {}
};

class Namespace_factory final : public Builtin_factory
{
public:
  Namespace_factory() : Builtin_factory(VQ_PROTO_NAMESPACE, nullptr) {}
  cxx::Ref_ptr<File> create(vq_cap_idx_t cap) override { return make_file<Name_dir>(cap); }
};

class Dataspace_factory final : public Builtin_factory
{
public:
  Dataspace_factory() : Builtin_factory(VQ_PROTO_DATASPACE, nullptr) {}
  cxx::Ref_ptr<File> create(vq_cap_idx_t cap) override
  {
    void *m = Vfs_impl::get().malloc(sizeof(Ds_file));
    if (!m)
      return nullptr;
    unsigned long size = Orvel::Dataspace(Vq::Cap<Orvel::Dataspace>(cap)).size();
    return cxx::Ref_ptr<File>(new (m, Impl::In_place{}) Ds_file(cap, size));
  }
};

class Log_factory final : public Builtin_factory
{
public:
  Log_factory() : Builtin_factory(VQ_PROTO_LOG, nullptr) {}
  cxx::Ref_ptr<File> create(vq_cap_idx_t cap) override
  {
    return make_file<Log_stream>(cap, Vfs_impl::get().env()->factory);
  }
};

template <class T>
struct Static
{
  alignas(T) unsigned char bytes[sizeof(T)];
  T *make() { return new (bytes, Impl::In_place{}) T(); }
};

Static<Namespace_factory> namespace_factory;
Static<Dataspace_factory> dataspace_factory;
Static<Log_factory> log_factory;

}  // namespace

void Startup::register_factories(Fs &fs) noexcept
{
  fs.add_factory(cxx::Ref_ptr<Proto_factory>(namespace_factory.make()));
  fs.add_factory(cxx::Ref_ptr<Proto_factory>(dataspace_factory.make()));
  fs.add_factory(cxx::Ref_ptr<Proto_factory>(log_factory.make()));
}

}  // namespace Orvel::Vfs
