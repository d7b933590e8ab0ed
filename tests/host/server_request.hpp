// Building RPC requests for server objects and invoking them from the host side.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "kernel/kernel.hpp"

namespace Vqtest {

// A request of a runtime protocol: 32-bit op code at byte 0, values at byte offsets.
struct Request {
  Vqsim::Message m;

  Request(long label, std::uint32_t op) {
    m.label = label;
    m.put<std::uint32_t>(0, op);
  }
  template <typename T> Request& at(unsigned offset, T v) {
    m.put<T>(offset, v);
    return *this;
  }
  Request& words(unsigned n) {
    m.words = n;
    return *this;
  }
  // An object item as the kernel hands it to a server: the object and the sender's selector.
  Request& object(Vqsim::Kobject_ptr o, Vqsim::Word selector = 0x7000) {
    auto& it = m.add_item();
    it.kind = Vqsim::Msg_item::Kind::Object;
    it.object = std::move(o);
    it.rights = VQ_FPAGE_RWX;
    it.sender_selector = selector;
    return *this;
  }
};

// Invoke `obj` as a call and return the reply (the invocation must answer at once).
inline Vqsim::Message call(Vqsim::Kernel& k, Vqsim::Kobject& obj, Vqsim::Message const& req) {
  Vqsim::Message reply;
  Vqsim::Invoke_result r = k.invoke_object(obj, nullptr, req, reply, true);
  EXPECT_EQ(r.status, Vqsim::Invoke_result::Status::Reply);
  return reply;
}

}  // namespace Vqtest
