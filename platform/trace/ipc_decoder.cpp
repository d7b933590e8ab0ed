// Trace lines decoded as protocol operations, the way strace shows system calls:
//   [     0.001234] T1 call 0x3000 rm.attach(start=0, size=0x2000, flags=0x20004 (r|search), ...) -> 0 {start=0x10000}
// The values are read from the recorded words exactly where the servers read them; a value
// that lies outside the message is left out, and a request of an unknown protocol or
// operation keeps its raw form.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <vq/sys/err.h>
#include <vq/sys/ipc.h>

#include "servers/console.hpp"
#include "servers/region_manager.hpp"
#include "servers/rom_namespace.hpp"
#include "servers/signal_server.hpp"
#include "trace/protocols.hpp"
#include "trace/trace.hpp"

namespace Vqsim {

namespace {

// The limit counts input bytes, not printed characters: 96 zero bytes come out as 96
// four-character escapes.
constexpr std::size_t max_shown_bytes = 96;  // longer strings end in "..."

// One side of an IPC: label, words and items.
struct Side {
  // In a request this selects the protocol; in a reply it is the result, which Ranges, Partial and
  // Detached decode instead of a word.
  long label;
  // A Side only refers to the vectors of the record it is built from, so it must not outlive that
  // Trace_record.
  std::vector<std::uint64_t> const& words;
  std::vector<Trace_item> const& items;

  std::size_t bytes() const { return words.size() * 8; }
  // Reads a T at byte offset `at`, or returns false and leaves `v` alone when it would run past
  // the last word. An 8-byte value at 8 needs two words, 16 bytes. The memcpy also allows reads
  // inside a word, such as the 4-byte flags at offset 4 of a namespace register request.
  template <typename T> bool get(unsigned at, T& v) const {
    if (at + sizeof(T) > bytes())
      return false;
    std::memcpy(&v, reinterpret_cast<unsigned char const*>(words.data()) + at, sizeof(T));
    return true;
  }
  // Does no bounds check: callers first have to show that `at` lies within the message or exactly
  // at its end.
  char const* data(unsigned at) const { return reinterpret_cast<char const*>(words.data()) + at; }
};

std::string hex(std::uint64_t v) {
  char b[24];
  // The # flag adds 0x except for zero, which prints as plain 0. The longest result, 0x and 16
  // digits, fits the buffer.
  std::snprintf(b, sizeof b, "%#" PRIx64, v);
  return b;
}

// A quoted string with C escapes, cut at max_shown_bytes.
std::string quoted(char const* p, std::size_t n) {
  std::string s = "\"";
  std::size_t shown = n < max_shown_bytes ? n : max_shown_bytes;
  for (std::size_t i = 0; i < shown; ++i) {
    // Where plain char is signed, a byte like 0xff would reach %02x as a negative int and print as
    // ffffffff; the cast keeps it at two digits.
    unsigned char c = static_cast<unsigned char>(p[i]);
    switch (c) {
    case '\n': s += "\\n"; break;
    case '\t': s += "\\t"; break;
    case '\r': s += "\\r"; break;
    case '"': s += "\\\""; break;
    case '\\': s += "\\\\"; break;
    default:
      if (c >= 0x20 && c < 0x7f) {
        s += char(c);
      } else {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        s += b;
      }
    }
  }
  s += '"';
  if (shown < n)
    s += "...";
  return s;
}

// Takes any word that has rights in its low bits and ignores the other bits, so whole flexpages
// can be passed in.
std::string rights(std::uint64_t r) {
  std::string s;
  s += r & VQ_FPAGE_R ? 'r' : '-';
  s += r & VQ_FPAGE_W ? 'w' : '-';
  s += r & VQ_FPAGE_X ? 'x' : '-';
  return s;
}

std::string rm_flags(std::uint32_t f) {
  struct Bit {
    std::uint32_t bit;
    char const* name;
  };
  static constexpr Bit bits[] = {{rm_reserved, "reserved"},      {rm_search_addr, "search"},
                                 {rm_in_area, "in_area"},        {rm_eager_map, "eager_map"},
                                 {rm_no_eager_map, "no_eager_map"}};
  // The full hex value comes first, so bits without a name in the table can still be seen.
  std::string s = hex(f) + " (" + rights(f & rm_rights_mask);
  for (auto const& b : bits)
    if (f & b.bit)
      s += std::string("|") + b.name;
  return s + ")";
}

std::string fpage(std::uint64_t fp) {
  if (vq_fpage_type(fp) == VQ_FPAGE_TYPE_OBJECT)
    return "caps:" + hex(vq_fpage_addr(fp)) + "/" + std::to_string(vq_fpage_order(fp)) + ":" + rights(fp);
  return "mem:" + hex(vq_fpage_addr(fp)) + "/" + std::to_string(vq_fpage_order(fp)) + ":" + rights(fp);
}

// An item as sent (word 1 a flexpage) or as received (word 0 says what arrived).
std::string item(Trace_item const& it) {
  // Has to come before the flexpage tests: here word 1 is an identifier, and its bits must not be
  // taken for a flexpage type.
  if ((it.w0 & VQ_ITEM_LOCAL_ID_MASK) == VQ_ITEM_LOCAL_ID)
    return "id:" + hex(it.w1);
  // Either word may mark the item as an object, and this is tested before memory, so an item whose
  // two words disagree is shown as a capability.
  bool object = (it.w0 & VQ_FPAGE_TYPE_MASK) == VQ_FPAGE_TYPE_OBJECT || vq_fpage_type(it.w1) == VQ_FPAGE_TYPE_OBJECT;
  if (object)
    return hex(vq_fpage_addr(it.w1));
  if (vq_fpage_type(it.w1) == VQ_FPAGE_TYPE_MEMORY || (it.w0 & VQ_FPAGE_TYPE_MASK) == VQ_FPAGE_TYPE_MEMORY)
    return fpage(it.w1);
  return hex(it.w0) + ":" + hex(it.w1);
}

std::string proto(std::int64_t p) {
  // A label without a name stays a signed number, so a negative one reads as -5 rather than as a
  // huge unsigned value.
  char const* n = protocol_name(long(p));
  return n ? std::string(n) : std::to_string(p);
}

// The value of one field, or false when the message does not hold it.
bool value(Field const& f, Side const& m, std::string& out) {
  std::uint64_t w = 0;
  std::uint32_t w32 = 0;
  std::uint8_t w8 = 0;
  // Zero also stands for a message without words, so the cases that decode mr0 must test
  // words.empty() before they report success.
  std::uint64_t mr0 = m.words.empty() ? 0 : m.words[0];
  switch (f.kind) {
  case Field_kind::None:
    return false;
  case Field_kind::Hex:
    if (!m.get(f.at, w) || (f.omit_empty && !w))
      return false;
    out = hex(w);
    return true;
  case Field_kind::Hex32:
    if (!m.get(f.at, w32))
      return false;
    out = hex(w32);
    return true;
  case Field_kind::Dec:
    if (!m.get(f.at, w))
      return false;
    out = std::to_string(std::int64_t(w));
    return true;
  case Field_kind::Dec8:
    if (!m.get(f.at, w8))
      return false;
    out = std::to_string(w8);
    return true;
  case Field_kind::Str: {
    if (!m.get(f.at, w))
      return false;
    // Cannot wrap, because the read above proved that f.at + 8 is within the message. With the
    // count at 8 in a 3-word message, room is 24 - 8 - 8 = 8; a count of 20 then gives "<20 bytes,
    // 8 sent>" and the text is not read.
    std::size_t room = m.bytes() - f.at - 8;
    if (w > room)  // a count past the message: show what is there, and the count
      return out = "<" + std::to_string(w) + " bytes, " + std::to_string(room) + " sent>", true;
    if (f.omit_empty && !w)
      return false;
    out = quoted(m.data(f.at + 8), std::size_t(w));
    return true;
  }
  case Field_kind::Cstr: {
    if (f.at >= m.bytes())
      return false;
    // The length is bounded by the message, so a string without a terminating zero ends at the
    // last word.
    std::size_t n = strnlen(m.data(f.at), m.bytes() - f.at);
    out = quoted(m.data(f.at), n);
    return true;
  }
  case Field_kind::Cap:
    // For this kind `at` is an index into the items, not a byte offset.
    if (f.at >= m.items.size())
      return false;
    out = item(m.items[f.at]);
    return true;
  case Field_kind::Proto:
    if (!m.get(f.at, w))
      return false;
    out = proto(std::int64_t(w));
    return true;
  case Field_kind::Rights:
    if (!m.get(f.at, w))
      return false;
    out = rights(w);
    return true;
  case Field_kind::Rm_flags:
    if (!m.get(f.at, w32))
      return false;
    out = rm_flags(w32);
    return true;
  case Field_kind::Access:
    if (!m.get(f.at, w))
      return false;
    // The value is compared as a whole, so a combination such as 6 prints as 0x6.
    out = w == 4 ? "read" : w == 2 ? "write" : w == 1 ? "execute" : hex(w);
    return true;
  case Field_kind::Exc_kind:
    if (!m.get(f.at, w))
      return false;
    out = w == 1 ? "breakpoint" : w == 2 ? "undefined_instruction" : w == 3 ? "raised" : hex(w);
    return true;
  case Field_kind::Fpage:
    if (!m.get(f.at, w))
      return false;
    out = fpage(w);
    return true;
  case Field_kind::Fpages:
    // The list has no count and runs to the end of the message: from offset 16 in a 5-word message
    // it takes the words at 16, 24 and 32. Appending relies on `out` being empty on entry, as it
    // does for Args and Ranges.
    for (unsigned at = f.at; m.get(at, w); at += 8)
      out += (out.empty() ? "" : ", ") + fpage(w);
    return !out.empty();
  case Field_kind::Args: {
    // (descriptor, value) pairs; the memory allocator takes size, flags and alignment.
    static constexpr char const* names[] = {"size", "flags", "align", "paddr"};
    std::uint64_t d = 0;
    unsigned i = 0;
    // The descriptor is read only to show that the pair is complete and is not printed; a last
    // descriptor without a value is dropped. From offset 8 in a 5-word message this gives two
    // pairs, named size and flags.
    for (unsigned at = f.at; m.get(at, d) && m.get(at + 8, w); at += 16, ++i) {
      out += out.empty() ? "" : ", ";
      out += (i < 4 ? std::string(names[i]) : "arg" + std::to_string(i)) + "=" + hex(w);
    }
    return !out.empty();
  }
  case Field_kind::Ranges: {
    if (m.label < 0)
      return false;
    std::uint64_t s = 0, e = 0;
    // The label is the number of ranges, but the loop also stops where the words end, so a count
    // that is too large shows only the ranges present.
    for (unsigned i = 0; i < unsigned(m.label) && m.get(16 * i, s) && m.get(16 * i + 8, e); ++i)
      out += (out.empty() ? "" : " ") + std::string("[") + hex(s) + "-" + hex(e) + "]";
    return !out.empty();
  }
  case Field_kind::Param:
    // The high half of mr0 is the parameter and the low half the operation: 0xb00000002 is
    // operation 2, sigaction, for signal 11.
    out = std::to_string(mr0 >> 32);
    return !m.words.empty();
  case Field_kind::How: {
    std::uint32_t h = std::uint32_t(mr0 >> 32);
    out = h == Signal_server::how_block     ? "block"
          : h == Signal_server::how_unblock ? "unblock"
          : h == Signal_server::how_setmask ? "setmask"
          : h == Signal_server::how_query   ? "query"
                                            : hex(h);
    return !m.words.empty();
  }
  case Field_kind::Timer: {
    std::uint32_t t = std::uint32_t(mr0 >> 32);
    out = t == 0 ? "real" : t == 1 ? "virtual" : t == 2 ? "prof" : std::to_string(t);
    return !m.words.empty();
  }
  case Field_kind::Read_max:
    // Bits 16 to 31 hold the limit, above the 16-bit operation number; 0x50 there means 80 bytes.
    out = std::to_string((mr0 >> 16) & 0xffff);
    return !m.words.empty();
  case Field_kind::Read_text: {
    if (m.words.empty())
      return false;
    // One word carries both the byte count and the end-of-input flag, so the flag must be cleared
    // before the count is compared or used.
    std::uint64_t n = mr0 & ~Console::read_ends_input;
    std::size_t room = m.bytes() - 8;
    out = n > room ? "<" + std::to_string(n) + " bytes, " + std::to_string(room) + " sent>" : quoted(m.data(8), n);
    if (mr0 & Console::read_ends_input)
      out += ", all";
    return true;
  }
  case Field_kind::Partial:
    if (m.label != Rom_namespace::label_partial)
      return false;
    out = "partial";
    return true;
  case Field_kind::Detached:
    if (m.label < 0)
      return false;
    // The label is a set of flags. Kept wins over split, neither means gone, and again is added to
    // whichever was chosen, as in "split|again".
    out = m.label & detach_kept ? "kept" : m.label & detach_split ? "split" : "gone";
    if (m.label & detach_again)
      out += "|again";
    return true;
  }
  return false;
}

// "name=value, ..." for the fields the message holds.
template <std::size_t N> std::string fields(Field const (&fs)[N], Side const& m) {
  std::string s;
  for (Field const& f : fs) {
    // The field arrays have a fixed size, and the first None entry marks the end of those in use.
    if (f.kind == Field_kind::None)
      break;
    // Must be a new string for each field, since some kinds append to it and a failed one may
    // leave text behind.
    std::string v;
    if (!value(f, m, v))
      continue;
    if (!s.empty())
      s += ", ";
    if (f.name)
      s += std::string(f.name) + "=";
    s += v;
  }
  return s;
}

// The operation of a request, or null when the protocol or the operation is unknown.
Operation const* operation_of(Side const& m, Protocol const*& p) {
  p = find_protocol(m.label);
  if (!p)
    return nullptr;
  std::uint64_t mr0 = m.words.empty() ? 0 : m.words[0];
  std::uint32_t u32 = 0;
  switch (p->code) {
  case Op_code::U32_at_0:
    // Only four bytes are compared, because the rest of the first word may hold an argument.
    if (!m.get(0, u32))
      return nullptr;
    return p->find(u32);
  case Op_code::Low16:
    return m.words.empty() ? nullptr : p->find(mr0 & 0xffff);
  case Op_code::Low32:
    return m.words.empty() ? nullptr : p->find(mr0 & 0xffffffff);
  case Op_code::Mr0:
    return m.words.empty() ? nullptr : p->find(mr0);
  case Op_code::Irq:
    // An interrupt message without words is an operation of its own, so it is looked up as
    // no_words instead of being rejected as elsewhere.
    return p->find(m.words.empty() ? no_words : mr0);
  case Op_code::Single:
    return p->ops.empty() ? nullptr : &p->ops[0];
  }
  return nullptr;
}

// "rm.attach(...)", with the object's kind before it where the protocol is not its own.
std::string call_text(Protocol const& p, Operation const& op, Side const& m, std::string const& kind) {
  std::string s;
  // A meta request to a region manager thus reads "rm meta.supports(...)", while the manager's own
  // calls start with just "rm.".
  if (!kind.empty() && !p.is_home(kind))
    s += kind + " ";
  if (*p.name)
    s += std::string(p.name) + ".";
  return s + op.name + "(" + fields(op.in, m) + ")";
}

// One 16-bit timeout: "0", "999424us", "at br4" (an absolute deadline in a buffer register).
std::string timeout_half(std::uint64_t to) {
  if (to & VQ_TIMEOUT_ABS_BIT)
    return "at br" + std::to_string(to & 0x3f);
  // A relative timeout is mantissa times two to the exponent, in microseconds: 976 << 10 = 999424.
  // A zero mantissa is zero whatever the exponent.
  std::uint64_t m = to & VQ_TIMEOUT_REL_MANT_MASK, e = (to >> VQ_TIMEOUT_REL_EXP_SHIFT) & VQ_TIMEOUT_REL_EXP_MASK;
  return m ? std::to_string(m << e) + "us" : "0";
}

// The timeout word's halves that are not "never": " to=(send 0, receive 999424us)".
std::string timeouts(std::uint64_t word) {
  // The send timeout is in the upper 16 bits and the receive timeout in the lower 16.
  std::uint64_t snd = (word >> 16) & 0xffff, rcv = word & 0xffff;
  if (snd == VQ_TIMEOUT_NEVER && rcv == VQ_TIMEOUT_NEVER)
    return {};
  std::string s = " to=(";
  if (snd != VQ_TIMEOUT_NEVER)
    s += "send " + timeout_half(snd);
  if (rcv != VQ_TIMEOUT_NEVER)
    s += std::string(snd != VQ_TIMEOUT_NEVER ? ", " : "") + "receive " + timeout_half(rcv);
  return s + ")";
}

// Result label: a negative one with the runtime's text for it.
std::string label_text(long label) {
  if (label >= 0)
    return std::to_string(label);
  char const* t = vqsys_errtostr(label);
  return std::to_string(label) + " (" + (t ? t : "unknown error") + ")";
}

}  // namespace

// Decodes the request and the outcome separately and falls back to format() when neither is known
// and the operation is not a pure receive. `p` and `rp` may be set without an operation, so they
// are used only after `o` or `ro` has been checked.
std::string Trace_record::format_decoded() const {
  Side req{label, words, items};
  Side rep{reply_label, reply_words, reply_items};
  bool sends_request = op == "call" || op == "send" || op == "page_fault" || op == "exception";
  bool receives_only = op == "recv" || op == "wait" || op == "sleep";
  Protocol const* p = nullptr;
  Operation const* o = sends_request ? operation_of(req, p) : nullptr;
  Protocol const* rp = nullptr;
  // A received message is itself a request from someone else: its label names a protocol, not a
  // result, so it goes through operation_of rather than label_text.
  Operation const* ro = result == Result::Received ? operation_of(rep, rp) : nullptr;
  if (!o && !ro && !receives_only)
    return format();

  // A receive sends nothing: its line has no request part.
  std::string s = raw_prefix() + " ";
  s += o ? call_text(*p, *o, req, dest_kind) : receives_only ? dest_kind : dest_kind + " " + raw_request();
  s += timeouts(timeout);
  s += " -> ";
  if (ro) {
    // Passing the protocol's own first kind, or an empty string, keeps call_text from putting an
    // object kind in front.
    s += "received " + call_text(*rp, *ro, rep, std::string(rp->home_kinds[0] ? rp->home_kinds[0] : ""));
  } else if (o && result == Result::Reply) {
    s += label_text(reply_label);
    // An error reply is not searched for output fields; its line ends with the error text.
    std::string out = reply_label >= 0 ? fields(o->out, rep) : std::string();
    if (!out.empty())
      s += " {" + out + "}";
  } else {
    s += raw_outcome();
  }
  return s + raw_suffix();
}

}  // namespace Vqsim
