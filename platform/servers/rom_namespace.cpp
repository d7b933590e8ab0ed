#include "servers/rom_namespace.hpp"
#include "kernel/errors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "kernel/kernel.hpp"
#include "launcher/host_file.hpp"

namespace Vqsim {

namespace {

constexpr long label_partial = Rom_namespace::label_partial;
constexpr std::size_t max_component = 255;
constexpr std::string_view listing_name = ".dirinfo";
// Rights on the capabilities this server hands out: everything here is read-only.
constexpr unsigned cap_rights = VQ_FPAGE_R;
// A partial answer carries the rest of the name behind the flags and count words, and the
// namespace item behind that: the rest may take what is left of the message registers.
constexpr std::size_t max_rest_bytes = (max_words - 2) * 8 - 16;

// A name component as it comes from a client. Names are counted byte strings; this server
// only holds plain names, so navigation components and anything that could reach outside a
// host directory are refused before the host file system is touched.
long check_component(std::string_view c) {
  if (c.empty())
    return Err::inval;
  if (c.size() > max_component)
    return Err::nametoolong;
  if (c.find('\0') != std::string_view::npos)
    return Err::inval;
  if (c == "." || c == "..")
    return Err::noent;
  return 0;
}

std::string canonical(std::string const& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r)
    return {};
  std::string s(r);
  std::free(r);
  return s;
}

bool inside(std::string const& root, std::string const& path) {
  if (root == "/")
    return !path.empty() && path[0] == '/';
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty())
    return std::string(b);
  std::string s(a);
  s += '/';
  s += b;
  return s;
}

}  // namespace

struct Rom_namespace::Impl {
  enum class Kind : std::uint8_t { None, File, Dir };
  struct Entry {
    Kind kind = Kind::None;
    std::string host;  // canonical host path
  };

  std::vector<std::string> roots;  // canonical host directories, in priority order
  // Each file is read once: a name always yields the same dataspace, so clients comparing
  // capabilities see one object per file.
  std::map<std::string, Dataspace_ptr> files;                  // by canonical host path
  std::map<std::string, std::weak_ptr<Rom_namespace>> dirs;    // by path below the roots
  std::map<std::string, std::pair<std::string, Dataspace_ptr>> listings;  // rel -> (text, ds)

  // Host directory `rel` in root `r`, if it is a directory that stays inside that root.
  std::string dir_in_root(std::string const& r, std::string const& rel) const {
    std::string c = canonical(rel.empty() ? r : r + "/" + rel);
    struct stat st;
    if (c.empty() || !inside(r, c) || ::stat(c.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return {};
    return c;
  }

  // The first root holding `comp` in directory `rel` as a regular file or a directory.
  // Entries that resolve outside their root (symbolic links) or are anything else (devices,
  // sockets, pipes) do not exist for clients.
  Entry find(std::string const& rel, std::string_view comp) const {
    for (auto const& r : roots) {
      std::string c = canonical(r + "/" + join(rel, comp));
      if (c.empty() || !inside(r, c))
        continue;
      struct stat st;
      if (::stat(c.c_str(), &st) != 0)
        continue;
      if (S_ISREG(st.st_mode))
        return {Kind::File, std::move(c)};
      if (S_ISDIR(st.st_mode))
        return {Kind::Dir, std::move(c)};
    }
    return {};
  }

  long file(std::string const& host, Dataspace_ptr& out) {
    auto it = files.find(host);
    if (it != files.end()) {
      out = it->second;
      return 0;
    }
    // Not through a link, and without waiting: a file replaced by a link or a pipe since the
    // lookup cannot lead outside the roots or stall the simulator.
    std::string bytes;
    switch (read_bounded(host, bytes, max_file, false).status) {
    case Host_read::ok: break;
    case Host_read::too_large: return Err::fbig;
    case Host_read::no_memory: return Err::nomem;
    default: return Err::io;
    }
    Dataspace_ptr ds = Dataspace::create_from(bytes, ds_flags_ro);
    if (!ds)
      return Err::nomem;
    files.emplace(host, ds);
    out = std::move(ds);
    return 0;
  }

  std::string listing_text(std::string const& rel) const {
    std::set<std::string> names;
    for (auto const& r : roots) {
      std::string d = dir_in_root(r, rel);
      if (d.empty())
        continue;
      DIR* dir = ::opendir(d.c_str());
      if (!dir)
        continue;
      while (dirent* e = ::readdir(dir)) {
        std::string_view n(e->d_name);
        if (check_component(n) == 0 && n != listing_name)
          names.emplace(n);
      }
      ::closedir(dir);
    }
    std::string text;
    for (auto const& n : names)
      if (find(rel, n).kind != Kind::None) {
        text += std::to_string(n.size());
        text += ':';
        text += n;
        text += '\n';
      }
    return text;
  }

  // The listing is regenerated on every query (the host directory may change) but keeps its
  // object while the text stays the same.
  long listing(std::string const& rel, Dataspace_ptr& out) {
    std::string text = listing_text(rel);
    auto& slot = listings[rel];
    if (!slot.second || slot.first != text) {
      Dataspace_ptr ds = Dataspace::create_from(text, ds_flags_ro);
      if (!ds)
        return Err::nomem;
      slot = {std::move(text), std::move(ds)};
    }
    out = slot.second;
    return 0;
  }
};

Rom_namespace::Rom_namespace(std::vector<std::string> host_dirs) : impl_(std::make_shared<Impl>()) {
  for (auto const& d : host_dirs) {
    std::string c = canonical(d);
    struct stat st;
    if (!c.empty() && ::stat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      impl_->roots.push_back(std::move(c));
  }
}

Rom_namespace::Rom_namespace(std::shared_ptr<Impl> impl, std::string rel)
    : impl_(std::move(impl)), rel_(std::move(rel)) {}

Invoke_result Rom_namespace::invoke(Invocation& inv) {
  Message const& rq = inv.request;
  if (rq.label != VQ_PROTO_NAMESPACE)
    return answer(inv, Err::badproto);
  if (rq.words > max_words)
    return answer(inv, Err::msg_long);
  if (rq.words < 1)
    return answer(inv, Err::msg_short);
  switch (rq.get<std::uint32_t>(0)) {
  case ns_op_query:
    break;
  case ns_op_register:
  case ns_op_unlink:
    return answer(inv, Err::access);  // the rom is read-only
  default:
    return answer(inv, Err::badop);
  }

  if (rq.words < 2)
    return answer(inv, Err::msg_short);
  std::uint64_t count = rq.get<std::uint64_t>(8);
  if (count > rq.words * 8u - 16)
    return answer(inv, Err::msg_short);
  std::string_view name(reinterpret_cast<char const*>(rq.bytes()) + 16, std::size_t(count));
  if (name.empty())
    return answer(inv, Err::inval);

  // Resolve one component per answer and let the client come back for the rest; only a rest
  // too long to send back is resolved further here.
  std::string rel = rel_;
  for (;;) {
    std::size_t slash = name.find('/');
    std::string_view comp = name.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    bool more = slash != std::string_view::npos;
    if (long e = check_component(comp))
      return answer(inv, e);

    Kobject_ptr obj;
    if (comp == listing_name) {
      if (more)
        return answer(inv, Err::notdir);
      Dataspace_ptr ds;
      if (long e = impl_->listing(rel, ds))
        return answer(inv, e);
      obj = ds;
    } else {
      Impl::Entry e = impl_->find(rel, comp);
      if (e.kind == Impl::Kind::None)
        return answer(inv, Err::noent);
      if (e.kind == Impl::Kind::File) {
        if (more)
          return answer(inv, Err::notdir);
        Dataspace_ptr ds;
        if (long err = impl_->file(e.host, ds))
          return answer(inv, err);
        obj = ds;
      } else {
        std::string sub = join(rel, comp);
        if (more && !rest.empty() && rest.size() > max_rest_bytes) {
          rel = std::move(sub);
          name = rest;
          continue;
        }
        auto& w = impl_->dirs[sub];
        std::shared_ptr<Rom_namespace> ns = w.lock();
        if (!ns) {
          ns = std::shared_ptr<Rom_namespace>(new Rom_namespace(impl_, sub));
          w = ns;
        }
        obj = ns;
        if (more && !rest.empty()) {
          Message& rp = inv.reply;
          rp.put<std::uint32_t>(0, 0);
          rp.put<std::uint64_t>(8, rest.size());
          std::memcpy(rp.bytes() + 16, rest.data(), rest.size());
          rp.words = unsigned((16 + rest.size() + 7) / 8);
          Msg_item& it = rp.add_item();
          it.kind = Msg_item::Kind::Object;
          it.object = std::move(obj);
          it.rights = cap_rights;
          return answer(inv, label_partial);
        }
      }
    }

    // Fully resolved: flags and an empty remaining name, then the object.
    Message& rp = inv.reply;
    rp.put<std::uint32_t>(0, 0);
    rp.put<std::uint64_t>(8, 0);
    Msg_item& it = rp.add_item();
    it.kind = Msg_item::Kind::Object;
    it.object = std::move(obj);
    it.rights = cap_rights;
    return answer(inv, 0);
  }
}

std::string Rom_namespace::host_path(std::string_view path) const {
  std::string rel = rel_;
  for (;;) {
    std::size_t slash = path.find('/');
    std::string_view comp = path.substr(0, slash);
    if (check_component(comp) != 0 || comp == listing_name)
      return {};
    Impl::Entry e = impl_->find(rel, comp);
    if (slash == std::string_view::npos)
      return e.kind == Impl::Kind::File ? e.host : std::string{};
    if (e.kind != Impl::Kind::Dir)
      return {};
    rel = join(rel, comp);
    path = path.substr(slash + 1);
  }
}

Dataspace_ptr Rom_namespace::open_file(std::string_view path) {
  std::string rel = rel_;
  for (;;) {
    std::size_t slash = path.find('/');
    std::string_view comp = path.substr(0, slash);
    if (check_component(comp) != 0 || comp == listing_name)
      return nullptr;
    Impl::Entry e = impl_->find(rel, comp);
    if (slash == std::string_view::npos) {
      Dataspace_ptr ds;
      if (e.kind != Impl::Kind::File || impl_->file(e.host, ds) != 0)
        return nullptr;
      return ds;
    }
    if (e.kind != Impl::Kind::Dir)
      return nullptr;
    rel = join(rel, comp);
    path = path.substr(slash + 1);
  }
}

}  // namespace Vqsim
