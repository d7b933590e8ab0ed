// The parent: told when the program ends (signal 0 with the exit status), which ends the run.
#pragma once
#include <vector>

#include "kernel/object.hpp"

namespace Vqsim {

// The parent protocol's one operation (low 32 bits of mr0): signal mr1 with value mr2.
enum Parent_op : std::uint32_t { parent_op_signal = 0 };

class Parent final : public Kobject {
public:
  long protocol() const override { return VQ_PROTO_PARENT; }
  std::string_view interface_name() const override { return "Orvel::Parent"; }
  std::string_view kind() const override { return "parent"; }
  Invoke_result invoke(Invocation& inv) override;

  // Signals other than the exit signal: recorded, answered with 0.
  struct Signal {
    Word sig, value;
  };
  std::vector<Signal> const& signals() const { return signals_; }

private:
  std::vector<Signal> signals_;
};

}  // namespace Vqsim
