// The framing of gdb's remote serial protocol: `$payload#cs` packets with a two-digit
// checksum, '+'/'-' acknowledgements, the interrupt byte 0x03, and '}' escapes for binary
// data. Pure byte handling, no I/O.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Vqsim::Rsp {

constexpr std::size_t max_packet = 0x4000;  // announced as PacketSize

// A packet ready to send: payload escaped, checksum appended.
std::string frame(std::string_view payload);

// Undo '}' escapes (binary data of X packets); nullopt if an escape is cut off.
std::optional<std::string> unescape(std::string_view data);

std::string hex(std::string_view bytes);
std::string hex_le(std::uint64_t v, unsigned bytes);  // little-endian register image
// Hex digits to bytes; nullopt on an odd count or a bad digit.
std::optional<std::string> unhex(std::string_view digits);
// A hex number filling the whole of `s` (1 to 16 digits); nullopt otherwise.
std::optional<std::uint64_t> number(std::string_view s);

// Splits the incoming byte stream into events.
class Reader {
public:
  struct Event {
    enum class Kind : std::uint8_t { Packet, Bad_packet, Ack, Nak, Interrupt } kind;
    std::string payload;  // Packet: the payload as sent (escapes still in place)
  };
  // Feeds one byte; returns an event when one is complete.
  std::optional<Event> feed(char c);

private:
  enum class State : std::uint8_t { Idle, Payload, Sum1, Sum2 } state_ = State::Idle;
  std::string payload_;
  bool overlong_ = false;
  unsigned sum_ = 0;
  int got_ = 0;
};

}  // namespace Vqsim::Rsp
