// Every guest run of the host tests keeps to the system-call ABI, unless its options say it
// breaks it on purpose: a run with violations fails the test that made it, naming them.
#include <gtest/gtest.h>

#include "vqrun.hpp"

namespace {

struct Abi_check_installer {
  Abi_check_installer() {
    Vqsim::Simulator::set_abi_check([](Vqsim::Options const& o, Vqsim::Result const& r) {
      std::string notes;
      for (auto const& n : r.abi_notes)
        notes += "\n  " + n;
      ADD_FAILURE() << o.program << " broke the system-call ABI " << r.abi_violations << " time(s):" << notes;
    });
  }
} const installer;

}  // namespace
