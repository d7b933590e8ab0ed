// The memory allocator: creates anonymous dataspaces over the factory protocol.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/object.hpp"

namespace Vqsim {

class Mem_alloc final : public Kobject {
public:
  // Largest single dataspace and the most the allocator can hand out (address space).
  static constexpr std::uint64_t max_dataspace = std::uint64_t{16} << 30;
  static constexpr std::uint64_t max_total = std::uint64_t{48} << 30;
  // The default limit: half the host's physical memory (within max_total), since every
  // byte of a dataspace the guest touches is host memory.
  static std::uint64_t host_default_limit();

  // `limit`: the bytes of dataspaces alive at once (page-rounded); past it, out of memory.
  explicit Mem_alloc(std::uint64_t limit = host_default_limit()) : limit_(limit) {}
  std::uint64_t limit() const { return limit_; }

  long protocol() const override { return VQ_PROTO_FACTORY; }
  std::string_view interface_name() const override { return "Orvel::Mem_alloc"; }
  std::string_view kind() const override { return "mem_alloc"; }
  Invoke_result invoke(Invocation& inv) override;

private:
  std::uint64_t limit_;
  std::uint64_t handed_out_ = 0;  // bytes of the dataspaces still alive
  // Dataspaces handed out with their sizes; the dead ones no longer count against the limit.
  std::vector<std::pair<std::weak_ptr<Kobject>, std::uint64_t>> live_;
};

}  // namespace Vqsim
