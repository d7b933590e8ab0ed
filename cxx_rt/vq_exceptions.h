// The runtime's exception classes, as far as the C++ runtime relies on their layout: the
// first virtual function returns the message; Runtime_error's detail text lies 184 bytes
// into the object. Their code is compiled into the modules that use them; libsupc++ holds
// the (weak) type records, so that every module throwing or catching them shares one.
#pragma once

namespace Vq {

// Room for the return addresses of the throw site, filled by whoever records them.
class Exception_tracer {
public:
  void *pc_array[21];
  int frame_count;
};

class Base_exception : public Exception_tracer {
public:
  virtual char const *str() const noexcept { return "Vq::Base_exception"; }
  virtual ~Base_exception() noexcept {}
};

class Runtime_error : public Base_exception {
public:
  char const *str() const noexcept override { return "runtime error"; }
  ~Runtime_error() noexcept override {}
  char extra[80];
};

}  // namespace Vq
