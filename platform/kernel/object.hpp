// Kernel objects and server objects: everything a capability can name.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "kernel/message.hpp"

namespace Vqsim {

class Kernel;
class Thread;

// One invocation of an object: the request, the reply to fill in, and who asked.
struct Invocation {
  Kernel& kernel;
  Thread* caller;           // the invoking guest thread (null for kernel-internal calls)
  Message const& request;
  Message& reply;           // filled in by the object when it answers
  bool wants_reply;         // false for a send-only IPC
  unsigned op_bits;         // operation bits of the system call
  Word send_timeout = 0;    // 16-bit timeouts of the system call
  Word recv_timeout = 0;
  unsigned cap_rights = cap_rights_all;  // rights of the capability the caller invoked
};

struct Invoke_result {
  enum class Status : std::uint8_t {
    Reply,     // `reply` holds the answer
    No_reply,  // accepted a send; nothing to deliver
    Blocked,   // the caller now waits inside the object (kernel objects only)
    Ipc_error, // the IPC fails with `error`
    Ended,     // the object ended the run (exit signal, debugger stop)
  };
  Status status = Status::Reply;
  unsigned error = 0;

  static Invoke_result reply() { return {}; }
  static Invoke_result no_reply() { return {Status::No_reply, 0}; }
  static Invoke_result blocked() { return {Status::Blocked, 0}; }
  static Invoke_result ipc_error(unsigned e) { return {Status::Ipc_error, e}; }
  static Invoke_result ended() { return {Status::Ended, 0}; }
};

class Kobject : public std::enable_shared_from_this<Kobject> {
public:
  virtual ~Kobject() = default;

  // Primary protocol (interface 0 of the meta protocol) and its name.
  virtual long protocol() const = 0;
  virtual std::string_view interface_name() const = 0;
  // Short kind for traces ("log", "rm", "thread", ...).
  virtual std::string_view kind() const = 0;
  virtual bool supports(long proto) const { return proto == protocol(); }

  // Answer a request whose label is not the meta protocol.
  virtual Invoke_result invoke(Invocation& inv) = 0;

  // A thread blocked inside this object left it (timeout, cancel, deletion).
  virtual void abandon_wait(Thread&) {}
  // The object was deleted through a capability (revoke-and-delete).
  virtual void destroy() {}

  // Helper: reply with a bare label.
  static Invoke_result answer(Invocation& inv, long label) {
    inv.reply.label = label;
    return Invoke_result::reply();
  }
};

using Kobject_ptr = std::shared_ptr<Kobject>;

}  // namespace Vqsim
