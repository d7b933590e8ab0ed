/*
 * Turns IPC records into trace lines and hands them on. A raw line is put together from four
 * pieces (prefix, request, outcome, suffix), with the object kind and a nonzero timeout added in
 * between. Trace::record is the entry point: it filters by object kind, formats the record if a
 * sink is set, and stores it if keeping is on. Formatting and keeping are independent, so either
 * works without the other.
 */
#include "trace/trace.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace Vqsim {

// Codes without a case, 1 and 5 among them, give the default text. The results are string
// literals, so a caller may hold the pointer for as long as it likes.
char const* ipc_error_text(unsigned e) {
  switch (e) {
  case 0: return "OK";
  case 2: return "Send timeout";
  case 3: return "Receive timeout";
  case 4: return "Void capability invoked";
  case 6: return "Send operation canceled";
  case 7: return "Receive operation canceled";
  case 8: return "Overflow during send operation";
  case 9: return "Overflow during receive operation";
  case 10: return "Send page-fault timeout (send phase)";
  case 11: return "Send page-fault timeout (receive phase)";
  case 12: return "Receive page-fault timeout (send phase)";
  case 13: return "Receive page-fault timeout (receive phase)";
  case 14: return "Send operation aborted";
  case 15: return "Receive operation aborted";
  case 16: return "Map operation failed (send phase)";
  case 17: return "Map operation failed (receive phase)";
  default: return "unknown IPC error";
  }
}

namespace {
void append_words(std::string& s, std::vector<std::uint64_t> const& w) {
  s += '[';
  // Room for a space, 16 hex digits and the terminating NUL.
  char buf[24];
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %" PRIx64 : "%" PRIx64, w[i]);
    s += buf;
  }
  s += ']';
}
void append_items(std::string& s, std::vector<Trace_item> const& it) {
  s += '[';
  char buf[48];
  for (std::size_t i = 0; i < it.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %" PRIx64 ":%" PRIx64 : "%" PRIx64 ":%" PRIx64, it[i].w0, it[i].w1);
    s += buf;
  }
  s += ']';
}
}  // namespace

std::string Trace_record::raw_prefix() const {
  char buf[96];
  // Microseconds are split into seconds and a six-digit remainder: 1234567 prints as 1.234567,
  // with the seconds padded to six columns.
  std::snprintf(buf, sizeof buf, "[%6" PRIu64 ".%06" PRIu64 "] T%u %s %#" PRIx64, time_us / 1000000,
                time_us % 1000000, thread, op.c_str(), dest);
  return buf;
}

std::string Trace_record::raw_request() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "label=%ld flags=%#x w=", label, flags);
  std::string s = buf;
  append_words(s, words);
  s += " i=";
  append_items(s, items);
  return s;
}

std::string Trace_record::raw_outcome() const {
  char buf[96];
  switch (result) {
  case Result::Sent:
    return "sent";
  case Result::Ended:
    return "ended the run";
  case Result::Done:
    return "done";
  case Result::Error:
    std::snprintf(buf, sizeof buf, "error=%u (%s)", error, ipc_error_text(error));
    return buf;
  case Result::Reply:
  case Result::Received:
    break;
  }
  // Only Reply and Received get here; they share one layout and differ in the leading word.
  std::snprintf(buf, sizeof buf, "%s label=%ld flags=%#x w=", result == Result::Reply ? "reply" : "received",
                reply_label, reply_flags);
  std::string s = buf;
  append_words(s, reply_words);
  s += " i=";
  append_items(s, reply_items);
  return s;
}

std::string Trace_record::raw_suffix() const {
  std::string s;
  if (duration_us) {
    char buf[40];
    std::snprintf(buf, sizeof buf, " after=%" PRIu64 "us", duration_us);
    s = buf;
  }
  if (!abi.empty())
    s += " !abi(" + abi + ")";
  return s;
}

std::string Trace_record::format() const {
  std::string s = raw_prefix() + " " + dest_kind + " " + raw_request();
  if (timeout) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " to=%#" PRIx64, timeout);
    s += buf;
  }
  return s + " -> " + raw_outcome() + raw_suffix();
}

void Trace::record(Trace_record&& r) {
  // A record whose kind is filtered out is neither shown nor kept.
  if (!kinds_.empty() && std::find(kinds_.begin(), kinds_.end(), r.dest_kind) == kinds_.end())
    return;
  if (sink_)
    sink_(decoded_ ? r.format_decoded() : r.format());
  // The move comes last because the sink's line is formatted from r above.
  if (keep_)
    records_.push_back(std::move(r));
}

}  // namespace Vqsim
