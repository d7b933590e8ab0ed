// A message as the kernel carries it between a sender's and a receiver's UTCB.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <vq/sys/ipc.h>
#include <vq/sys/msgtag.h>
#include <vq/sys/utcb.h>

namespace Vqsim {

using Word = std::uint64_t;
class Kobject;
class Backing;

// Memory that a sender offers in a map item: pages of a backing store.
struct Mem_offer {
  std::shared_ptr<Backing> backing;
  std::uint64_t offset = 0;  // byte offset of the block in the backing (page aligned)
  unsigned order = 12;       // log2 of the block size
  unsigned rights = 0;       // VQ_FPAGE_R/W/X
  std::uint64_t hot_spot = 0;  // where in the receive window the block goes (aligned down)
};

// A typed item in transit.
// Rights of an object capability (bits 0-3 of an object flexpage): read 4, write 1, and
// 2 for the special right. Objects check the write right where an operation modifies the
// object or grants writing; reading is always allowed (a plain selector sends no rights).
enum Cap_rights : unsigned {
  cap_right_write = 0x1,
  cap_right_special = 0x2,
  cap_right_read = 0x4,
  cap_rights_all = 0x7,
};

struct Msg_item {
  enum class Kind : std::uint8_t {
    Object,    // a capability: the receiver gets `object` in its receive slot
    Memory,    // pages mapped into the receiver's window
    Local_id,  // a local identifier delivered instead of a mapping
    Raw,       // two words copied verbatim (test servers scripting malformed replies)
  };
  Kind kind = Kind::Raw;
  std::shared_ptr<Kobject> object;
  unsigned rights = 0;         // object rights (bits 0-3) or memory rights
  unsigned map_flags = 0;      // bits 4-7 of the send item's word 0
  Word sender_selector = 0;    // selector value as the sender named it (bits 0-7 cleared)
  Mem_offer mem;
  Word local_id = 0;
  Word raw[2] = {0, 0};
  bool from_guest = false;     // sent by a guest thread: `rights` are exact

  // Rights of an object item: exactly what a guest sent; items that host code composes
  // without rights carry all of them.
  unsigned object_rights() const { return from_guest || rights ? rights & 0xf : unsigned(cap_rights_all); }

  void reset() {
    object.reset();
    mem.backing.reset();
    kind = Kind::Raw;
    from_guest = false;
  }
};

constexpr unsigned max_words = VQ_UTCB_MR_COUNT;  // 63
constexpr unsigned max_items = 31;                // 2 words each must fit behind the words

struct Message {
  long label = 0;
  unsigned flags = 0;
  unsigned words = 0;
  unsigned items = 0;
  // When set, the tag reports this many items regardless of `items` (scripting bad replies).
  int tag_items_override = -1;
  std::array<Word, max_words> mr{};
  std::array<Msg_item, max_items> item;

  void clear() {
    for (unsigned i = 0; i < items; ++i)
      item[i].reset();
    label = 0;
    flags = 0;
    words = 0;
    items = 0;
    tag_items_override = -1;
  }
  vq_msgtag_t tag() const {
    unsigned n = tag_items_override >= 0 ? unsigned(tag_items_override) : items;
    return vq_msgtag(label, words, n, flags);
  }
  // Helpers for servers composing replies.
  void set_word(unsigned i, Word v) {
    mr[i] = v;
    if (i + 1 > words)
      words = i + 1;
  }
  Msg_item& add_item() { return item[items++]; }
  // Byte view of the message registers (RPC layouts use byte offsets).
  std::uint8_t const* bytes() const { return reinterpret_cast<std::uint8_t const*>(mr.data()); }
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(mr.data()); }
  template <typename T> T get(unsigned byte_offset) const {
    T v{};
    if (byte_offset + sizeof(T) <= words * 8u)
      __builtin_memcpy(&v, bytes() + byte_offset, sizeof(T));
    return v;
  }
  template <typename T> void put(unsigned byte_offset, T v) {
    __builtin_memcpy(bytes() + byte_offset, &v, sizeof(T));
    unsigned end = (byte_offset + unsigned(sizeof(T)) + 7) / 8;
    if (end > words)
      words = end;
  }
};

}  // namespace Vqsim
