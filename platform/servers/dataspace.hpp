// A dataspace server object: a body of memory that clients map page by page.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "kernel/backing.hpp"
#include "kernel/object.hpp"

namespace Vqsim {

// Dataspace flags as reported by info: the rights a client may map with.
enum : unsigned {
  ds_flag_x = VQ_FPAGE_X,
  ds_flag_w = VQ_FPAGE_W,
  ds_flag_r = VQ_FPAGE_R,
  ds_flags_rw = VQ_FPAGE_R | VQ_FPAGE_W | VQ_FPAGE_X,
  ds_flags_ro = VQ_FPAGE_R | VQ_FPAGE_X,
};

// Operations of the dataspace protocol (32-bit code at byte 0 of the request).
enum Ds_op : unsigned {
  ds_op_map = 0,
  ds_op_clear = 1,
  ds_op_info = 2,
  ds_op_copy_in = 3,
  ds_op_allocate = 4,
  ds_op_map_info = 5,
};

class Dataspace final : public Kobject {
public:
  // `size` bytes (the backing covers them rounded up to pages); `rights` as above.
  Dataspace(Backing_ptr b, std::uint64_t size, unsigned rights);
  // Zeroed anonymous memory; null when the host cannot reserve it.
  static std::shared_ptr<Dataspace> create_anonymous(std::uint64_t size, unsigned rights = ds_flags_rw);
  // A copy of `bytes`, padded with zeros to a page.
  static std::shared_ptr<Dataspace> create_from(std::string_view bytes, unsigned rights);

  long protocol() const override { return VQ_PROTO_DATASPACE; }
  std::string_view interface_name() const override { return "Orvel::Dataspace"; }
  std::string_view kind() const override { return "dataspace"; }
  Invoke_result invoke(Invocation& inv) override;

  Backing_ptr const& backing() const { return backing_; }
  std::uint64_t size() const { return size_; }
  unsigned rights() const { return rights_; }

private:
  Backing_ptr backing_;
  std::uint64_t size_;
  unsigned rights_;
};

using Dataspace_ptr = std::shared_ptr<Dataspace>;

}  // namespace Vqsim
