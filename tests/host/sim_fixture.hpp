// Shared helpers for host tests that boot guest programs in the simulator. Every run fails
// its test if it broke the system-call ABI (abi_check.cpp), unless its options expect that.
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

inline Vqsim::Result run(Vqsim::Options o) {
  Vqsim::Simulator sim(std::move(o));
  return sim.run();
}

// Programs started by the loader: the libraries it finds in its own directory are served
// from a second rom tree next to the build's (build/rom-ld).
inline std::string const ld_lib_rom = VQ_ROM "/../rom-ld";

inline Vqsim::Options loader_guest(std::string program, std::vector<std::string> env = {}) {
  Vqsim::Options o = guest(std::move(program));
  o.rom_dirs.push_back(ld_lib_rom);
  o.env = std::move(env);
  return o;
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
