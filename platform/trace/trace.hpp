// The IPC trace: one record per IPC, formatted as one stable line (see platform/README.md):
// raw (label, words, items) or decoded as the protocol's operation where it is known.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vqsim {

struct Trace_item {
  std::uint64_t w0 = 0, w1 = 0;  // the two words as they stood in the message registers
};

struct Trace_record {
  std::uint64_t time_us = 0;      // kernel clock when the IPC was entered
  std::uint64_t duration_us = 0;  // until it completed (0 if it did not block)
  unsigned thread = 0;
  std::string op;                 // send, call, recv, wait, reply, reply_wait, sleep
  std::uint64_t dest = 0;         // destination selector (operation bits cleared)
  std::string dest_kind;          // kind of the object named, "-" if none
  long label = 0;
  unsigned flags = 0;
  std::vector<std::uint64_t> words;
  std::vector<Trace_item> items;
  std::uint64_t timeout = 0;      // the timeout word
  // Outcome.
  // Done: an `ipc` without send, receive or reply returned at once.
  enum class Result : std::uint8_t { Reply, Sent, Received, Error, Ended, Done } result = Result::Sent;
  unsigned error = 0;             // IPC error code when result is Error
  long reply_label = 0;
  unsigned reply_flags = 0;
  std::vector<std::uint64_t> reply_words;
  std::vector<Trace_item> reply_items;
  std::string abi;                // how the call broke the system-call ABI ("" when it did not)

  std::string format() const;          // the raw line
  std::string format_decoded() const;  // the operation and its arguments; the raw line if unknown

  // Pieces of the raw line.
  std::string raw_prefix() const;   // time, thread, operation, destination
  std::string raw_request() const;  // label, flags, words, items
  std::string raw_outcome() const;  // sent / reply ... / error / ended
  std::string raw_suffix() const;   // the time blocked
};

class Trace {
public:
  bool enabled() const { return enabled_; }
  void enable(bool on) { enabled_ = on; }
  void set_sink(std::function<void(std::string const&)> sink) { sink_ = std::move(sink); }
  // Lines for the sink: decoded (the default) or raw.
  void set_decoded(bool on) { decoded_ = on; }
  // Only IPCs to objects of these kinds (all when empty).
  void set_kinds(std::vector<std::string> kinds) { kinds_ = std::move(kinds); }
  void record(Trace_record&& r);
  std::vector<Trace_record> const& records() const { return records_; }
  void keep_records(bool keep) { keep_ = keep; }

private:
  bool enabled_ = false;
  bool keep_ = false;
  bool decoded_ = true;
  std::vector<std::string> kinds_;
  std::function<void(std::string const&)> sink_;
  std::vector<Trace_record> records_;
};

char const* ipc_error_text(unsigned e);

}  // namespace Vqsim
