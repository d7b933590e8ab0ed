/*
 * Wraps outgoing payloads as gdb remote packets, picks packets out of an incoming byte stream, and
 * converts the hex text they carry. The reader takes one byte per call and keeps its place between
 * calls, so a packet may arrive in pieces of any size. It hands a payload on still escaped, and
 * unescape is a separate step for the caller.
 */
#include "gdb/rsp_packet.hpp"

namespace Vqsim::Rsp {

namespace {
constexpr char digits[] = "0123456789abcdef";

int digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string frame(std::string_view payload) {
  std::string out = "$";
  unsigned sum = 0;
  for (char c : payload) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      out += '}';
      sum += '}';
      // '#' (0x23) goes out as '}' and 0x03. The sum covers these escaped bytes, not the original
      // one.
      c = char(c ^ 0x20);
    }
    out += c;
    sum += static_cast<unsigned char>(c);
  }
  out += '#';
  out += digits[(sum >> 4) & 0xf];
  out += digits[sum & 0xf];
  return out;
}

std::optional<std::string> unescape(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '}') {
      out += data[i];
      continue;
    }
    // A '}' at the very end has no byte to restore, so the whole input is refused.
    if (++i == data.size())
      return std::nullopt;
    out += char(data[i] ^ 0x20);
  }
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that a byte of 0x80 or more cannot become a negative index.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

// Lowest byte first, but high digit first within each byte: 0x1234 in 2 bytes gives "3412".
std::string hex_le(std::uint64_t v, unsigned bytes) {
  std::string out;
  for (unsigned i = 0; i < bytes; ++i, v >>= 8) {
    out += digits[(v >> 4) & 0xf];
    out += digits[v & 0xf];
  }
  return out;
}

std::optional<std::string> unhex(std::string_view s) {
  if (s.size() % 2)
    return std::nullopt;
  std::string out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    out += char(hi << 4 | lo);
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view s) {
  // Sixteen digits fill 64 bits, so the shift below never loses any.
  if (s.empty() || s.size() > 16)
    return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = digit(c);
    if (d < 0)
      return std::nullopt;
    v = v << 4 | unsigned(d);
  }
  return v;
}

std::optional<Reader::Event> Reader::feed(char c) {
  switch (state_) {
  case State::Idle:
    if (c == '$') {
      state_ = State::Payload;
      payload_.clear();
      overlong_ = false;
      sum_ = 0;
    } else if (c == '+') {
      return Event{Event::Kind::Ack, {}};
    } else if (c == '-') {
      return Event{Event::Kind::Nak, {}};
    } else if (c == '\x03') {
      return Event{Event::Kind::Interrupt, {}};
    }
    return std::nullopt;  // noise between packets
  case State::Payload:
    if (c == '#') {
      state_ = State::Sum1;
      return std::nullopt;
    }
    if (c == '$') {  // a new packet starts: the one before was cut off
      payload_.clear();
      overlong_ = false;
      sum_ = 0;
      return Event{Event::Kind::Bad_packet, {}};
    }
    sum_ += static_cast<unsigned char>(c);
    // Past the limit bytes are dropped but still read up to '#', which keeps the framing in step;
    // the packet is then reported as bad.
    if (payload_.size() < 2 * max_packet)
      payload_ += c;
    else
      overlong_ = true;
    return std::nullopt;
  case State::Sum1:
    got_ = digit(c) << 4;
    state_ = digit(c) < 0 ? State::Idle : State::Sum2;
    if (state_ == State::Idle)
      return Event{Event::Kind::Bad_packet, {}};
    return std::nullopt;
  case State::Sum2: {
    state_ = State::Idle;
    int lo = digit(c);
    // For "$OK#9a", 0x4f + 0x4b = 0x9a matches; only the low eight bits of the sum count.
    if (lo < 0 || unsigned(got_ | lo) != (sum_ & 0xff) || overlong_)
      return Event{Event::Kind::Bad_packet, {}};
    return Event{Event::Kind::Packet, std::move(payload_)};
  }
  }
  return std::nullopt;
}

}  // namespace Vqsim::Rsp
