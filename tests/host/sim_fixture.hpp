// Shared helpers for host tests that boot guest programs in the simulator.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vqrun.hpp"

namespace Vqtest {

inline Vqsim::Options guest(std::string program, std::vector<std::string> args = {}) {
  Vqsim::Options o;
  o.rom_dirs = {VQ_ROM};
  o.program = "rom/" + program;
  o.args = std::move(args);
  o.keep_trace = true;
  o.time_limit_s = 30;
  return o;
}

inline Vqsim::Result run_guest(std::string program, std::vector<std::string> args = {}) {
  Vqsim::Simulator sim(guest(std::move(program), std::move(args)));
  return sim.run();
}

// The trace records sent to objects of `kind` ("log", "parent", ...).
inline std::vector<Vqsim::Trace_record> to_kind(Vqsim::Result const& r, std::string const& kind) {
  std::vector<Vqsim::Trace_record> out;
  for (auto const& t : r.trace)
    if (t.dest_kind == kind)
      out.push_back(t);
  return out;
}

}  // namespace Vqtest
