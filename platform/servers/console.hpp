// The console: the kernel console log and the program's log service. Output goes to the
// sink as it arrives; input is queued and announced on a bound semaphore.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kernel/object.hpp"

namespace Vqsim {

class Semaphore;

// Operations of the console log protocol (low 16 bits of mr0; read takes its maximum
// length in bits 16-31). Binding the input semaphore speaks the interrupt protocol.
enum Log_op : unsigned {
  log_op_write = 0,  // mr1 bytes of text from mr2
  log_op_read = 1,
  log_op_set_attr = 2,
  log_op_get_attr = 3,
};

class Console final : public Kobject {
public:
  using Sink = std::function<void(std::string_view)>;
  explicit Console(Sink out) : out_(std::move(out)) {}

  long protocol() const override { return VQ_PROTO_LOG; }
  std::string_view interface_name() const override { return "Vq::Log"; }
  std::string_view kind() const override { return "log"; }
  bool supports(long p) const override { return p == VQ_PROTO_LOG || p == VQ_PROTO_IRQ; }
  Invoke_result invoke(Invocation& inv) override;

  // Input arriving (on the kernel's thread): queued, and the bound semaphore is triggered.
  void add_input(Kernel& k, std::string_view text);
  // Called once when the first semaphore is bound (e.g. to start reading standard input).
  void on_first_bind(std::function<void()> f) { on_bind_ = std::move(f); }
  bool bound() const { return bound_ != nullptr; }
  std::size_t pending_input() const { return input_.size() - input_pos_; }

  // Terminal attributes as set and got through the console protocol.
  struct Attributes {
    std::uint32_t iflag = 0x500;   // ICRNL | IXON
    std::uint32_t oflag = 0x5;     // OPOST | ONLCR
    std::uint32_t lflag = 0x8a3b;  // ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN
  };
  Attributes const& attributes() const { return attrs_; }

  static constexpr unsigned max_write = 488;
  static constexpr unsigned max_read = 496;
  static constexpr Word read_ends_input = Word{1} << 31;  // read's count is all that is queued

private:
  Sink out_;
  std::string input_;
  std::size_t input_pos_ = 0;
  std::shared_ptr<Semaphore> bound_;
  std::function<void()> on_bind_;
  Attributes attrs_;
};

}  // namespace Vqsim
