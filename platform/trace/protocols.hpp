// What the trace knows of each protocol the platform's objects speak: for every operation
// its name and where its arguments and results lie in the message, as the servers read and
// write them. One table per protocol (protocols.cpp).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace Vqsim {

// How a value is taken from the message and shown.
enum class Field_kind : std::uint8_t {
  None,       // end of the list
  Hex,        // 64-bit word at byte `at`
  Hex32,      // 32-bit word at byte `at`
  Dec,        // signed 64-bit word at byte `at`
  Dec8,       // byte at `at`
  Str,        // counted string: 64-bit length at byte `at`, the bytes behind it
  Cstr,       // NUL-ended string from byte `at` to the end of the message
  Cap,        // item number `at`: the selector sent, or the slot the capability arrived in
  Proto,      // 64-bit protocol number at byte `at`, by name
  Rights,     // r/w/x bits of the 64-bit word at byte `at`
  Rm_flags,   // region flags (32 bits at byte `at`)
  Access,     // page-fault access word at byte `at` (4 read, 2 write, 1 execute)
  Exc_kind,   // exception kind at byte `at`
  Fpage,      // flexpage at byte `at`
  Fpages,     // flexpages from byte `at` to the end of the message
  Args,       // factory arguments: (descriptor, value) pairs from byte `at`
  Ranges,     // reply whose label counts (start, last byte) pairs from byte 0
  Param,      // the high 32 bits of mr0, decimal (signal number)
  How,        // the high 32 bits of mr0 as sigprocmask's `how`
  Timer,      // the high 32 bits of mr0 as an interval timer
  Read_max,   // bits 16-31 of mr0 (console read)
  Read_text,  // console read reply: count in mr0 (bit 31: all that is queued), text from mr1
  Partial,    // namespace query reply: "partial" when the label says only a prefix was resolved
  Detached,   // region-manager detach reply: the label's result bits by name
};

struct Field {
  char const* name = nullptr;
  Field_kind kind = Field_kind::None;
  unsigned at = 0;
  bool omit_empty = false;  // a string or zero value that says nothing is left out
};

struct Operation {
  std::uint64_t code;
  char const* name;
  Field in[8];   // request
  Field out[6];  // reply with a label >= 0
};

// Where a request keeps its operation code.
enum class Op_code : std::uint8_t {
  U32_at_0,  // 32-bit code at byte 0 (the runtime's RPC protocols)
  Low16,     // bits 0-15 of mr0
  Low32,     // bits 0-31 of mr0
  Mr0,       // the whole of mr0
  Irq,       // a request without words is a trigger (code no_words), else mr0
  Single,    // one operation, whatever the words
};

constexpr std::uint64_t no_words = ~std::uint64_t{0};

struct Protocol {
  long label;
  char const* name;          // prefix of the operation names ("rm", "ns", ...)
  char const* home_kinds[3]; // object kinds that speak it natively (others are named in the line)
  Op_code code;
  std::span<Operation const> ops;

  Operation const* find(std::uint64_t code) const;
  bool is_home(std::string_view kind) const;
};

// The protocol of a request label, or null.
Protocol const* find_protocol(long label);
// Name of a protocol number ("dataspace", "thread", ...), or null.
char const* protocol_name(long label);

}  // namespace Vqsim
