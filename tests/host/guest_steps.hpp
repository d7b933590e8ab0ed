// The IPC trace of a guest test cut into steps: a guest prints "== <name>[ sel=0x<hex>]" on
// the log before each step, and every IPC up to the next such line belongs to that step.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vqrun.hpp"

namespace Vqtest {

// Text of a console write (log or kernel console), or "" for any other record.
// A console write: a log request with operation 0 (the text may be empty).
inline bool is_console_write(Vqsim::Trace_record const& t) {
  return t.dest_kind == "log" && t.label == VQ_PROTO_LOG && t.words.size() >= 2 && (t.words[0] & 0xffff) == 0;
}

inline std::string console_text(Vqsim::Trace_record const& t) {
  if (t.dest_kind != "log" || t.label != VQ_PROTO_LOG || t.words.size() < 2 || (t.words[0] & 0xffff) != 0)
    return {};
  std::size_t n = t.words[1];
  if (n > (t.words.size() - 2) * 8)
    return {};
  std::string s(n, '\0');
  std::memcpy(s.data(), t.words.data() + 2, n);
  return s;
}

struct Step {
  std::uint64_t sel = 0;                    // the selector the marker named, if any
  std::vector<Vqsim::Trace_record> ipcs;    // everything but console writes
};

inline std::map<std::string, Step> steps(Vqsim::Result const& r) {
  std::map<std::string, Step> out;
  Step* cur = nullptr;
  for (auto const& t : r.trace) {
    std::string text = console_text(t);
    if (text.rfind("== ", 0) == 0) {
      std::string name = text.substr(3, text.find_first_of(" \n", 3) - 3);
      cur = &out[name];
      if (auto p = text.find("sel=0x"); p != std::string::npos)
        cur->sel = std::strtoull(text.c_str() + p + 6, nullptr, 16);
      continue;
    }
    if (cur && text.empty())
      cur->ipcs.push_back(t);
  }
  return out;
}

// A run with its steps; a step the guest never marked is a test failure (and empty).
struct Stepped_run {
  Vqsim::Result r;
  std::map<std::string, Step> steps;

  Step const& step(std::string const& name) const {
    auto it = steps.find(name);
    if (it == steps.end()) {
      ADD_FAILURE() << "no step " << name << "\n" << r.console;
      static Step const none;
      return none;
    }
    return it->second;
  }
};

// The IPCs of a step sent to objects of `kind` ("rm", "task", "mem_alloc", "fake", ...).
inline std::vector<Vqsim::Trace_record> of_kind(Step const& s, std::string const& kind) {
  std::vector<Vqsim::Trace_record> out;
  for (auto const& t : s.ipcs)
    if (t.dest_kind == kind)
      out.push_back(t);
  return out;
}

// What the region manager was asked between the console lines holding `begin` and `end`
// (answered requests only): attaches and detaches, area reservations and frees. `found` is
// false when the markers are missing or out of order.
struct Region_balance {
  bool found = false;
  int attached = 0, detached = 0, reserved = 0, freed = 0;
};

inline Region_balance region_balance(Vqsim::Result const& r, std::string const& begin,
                                     std::string const& end) {
  long b = -1, e = -1;
  for (std::size_t i = 0; i < r.trace.size(); ++i) {
    if (!is_console_write(r.trace[i]))
      continue;
    std::string text = console_text(r.trace[i]);
    if (text.find(begin) != std::string::npos)
      b = long(i);
    if (text.find(end) != std::string::npos)
      e = long(i);
  }
  Region_balance out;
  out.found = b >= 0 && e > b;
  for (long i = b; out.found && i < e; ++i) {
    auto const& t = r.trace[i];
    if (t.dest_kind != "rm" || t.words.empty() || t.reply_label < 0)
      continue;
    switch (t.words[0]) {
      case 0: ++out.attached; break;
      case 1: ++out.detached; break;
      case 3: ++out.reserved; break;
      case 4: ++out.freed; break;
    }
  }
  return out;
}

}  // namespace Vqtest
