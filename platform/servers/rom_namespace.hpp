// The rom namespace: read-only files of one or more host directories, served as
// dataspaces; subdirectories are nested namespaces reached by partial resolution.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/object.hpp"
#include "servers/dataspace.hpp"

namespace Vqsim {

// Operations of the namespace protocol (32-bit code at byte 0 of the request).
enum Ns_op : std::uint32_t {
  ns_op_query = 0,     // name as a counted string at byte 8
  ns_op_register = 1,
  ns_op_unlink = 3,
};

class Rom_namespace final : public Kobject {
public:
  // `host_dirs` are merged; for a name present in several, the first directory wins.
  explicit Rom_namespace(std::vector<std::string> host_dirs);
  // Larger files are refused (-27) rather than read into memory.
  static constexpr std::uint64_t max_file = std::uint64_t{1} << 30;

  long protocol() const override { return VQ_PROTO_NAMESPACE; }
  std::string_view interface_name() const override { return "Orvel::Namespace"; }
  std::string_view kind() const override { return "namespace"; }
  Invoke_result invoke(Invocation& inv) override;

  // Label of a query answer that resolved only a prefix: the rest of the name follows.
  static constexpr long label_partial = 0x20;

  // Host side (the launcher): the dataspace of the file at `path` ("greeter", "tests/x"),
  // null if there is no such regular file. The same file gives the same object each time.
  Dataspace_ptr open_file(std::string_view path);
  // The host file behind `path`, as open_file() would find it; empty if there is none.
  std::string host_path(std::string_view path) const;

private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::string rel_;  // this namespace's directory relative to the roots ("" at the top)
  Rom_namespace(std::shared_ptr<Impl> impl, std::string rel);
};

}  // namespace Vqsim
