/*
 * Constant tables give names to protocols and operations and say where each argument lies in a
 * message, and four small lookups search them. For a request, find_protocol maps the label to a
 * Protocol, whose Op_code tells the caller how to extract the operation number for Protocol::find.
 * The Operation found lists the request fields first and the reply fields second. protocol_name is
 * a separate lookup, for labels that appear as values inside messages. Nothing here compares the
 * offsets with the servers' layouts, so a change to a message must be repeated in its row.
 */
#include "trace/protocols.hpp"

#include <vq/sys/msgtag.h>

#include "kernel/fault_protocol.hpp"
#include "kernel/kernel.hpp"
#include "kernel/kernel_objects.hpp"
#include "kernel/semaphore.hpp"
#include "kernel/thread.hpp"
#include "servers/console.hpp"
#include "servers/dataspace.hpp"
#include "servers/parent.hpp"
#include "servers/region_manager.hpp"
#include "servers/rom_namespace.hpp"
#include "servers/signal_server.hpp"

namespace Vqsim {

namespace {

using K = Field_kind;

// ---------------------------------------------------------------- the runtime's services

constexpr Operation dataspace_ops[] = {
    {ds_op_map, "map", {{"offset", K::Hex, 8}, {"hot_spot", K::Hex, 16}, {"flags", K::Rights, 24}}, {{"mem", K::Cap, 0}}},
    {ds_op_clear, "clear", {{"offset", K::Hex, 8}, {"size", K::Hex, 16}}, {}},
    {ds_op_info, "info", {}, {{"size", K::Hex, 0}, {"flags", K::Rights, 8}}},
    {ds_op_copy_in,
     "copy_in",
     {{"dst_offset", K::Hex, 8}, {"src", K::Cap, 0}, {"src_offset", K::Hex, 16}, {"size", K::Hex, 24}},
     {}},
    {ds_op_allocate, "allocate", {{"offset", K::Hex, 8}, {"size", K::Hex, 16}}, {}},
    {ds_op_map_info, "map_info", {}, {{"start", K::Hex, 0}, {"end", K::Hex, 8}}},
};

// A Str at 8 has its byte count at 8 and its characters from 16. The register flags at 4 share the
// first word with the 32-bit operation number. In the query reply, Partial comes from the label,
// and "rest" is left out when empty.
constexpr Operation namespace_ops[] = {
    {ns_op_query,
     "query",
     {{nullptr, K::Str, 8}},
     {{nullptr, K::Partial, 0}, {"rest", K::Str, 8, true}, {"cap", K::Cap, 0}}},
    {ns_op_register, "register", {{nullptr, K::Str, 8}, {"flags", K::Hex32, 4}, {"obj", K::Cap, 0}}, {}},
    {ns_op_unlink, "unlink", {{nullptr, K::Str, 8}}, {}},
};

// Request arguments start at 8, behind the operation number, while replies carry none and start at
// 0. Alignment is a single byte: attach has it at 40 after the offset, but reserve_area has it at
// 28, directly behind the 4-byte flags. The offset 0 given for Detached and Ranges has no effect,
// as both start from the label.
constexpr Operation rm_ops[] = {
    {rm_op_attach,
     "attach",
     {{"start", K::Hex, 8},
      {"size", K::Hex, 16},
      {"flags", K::Rm_flags, 24},
      {"offset", K::Hex, 32},
      {"align", K::Dec8, 40},
      {"ds", K::Cap, 0}},
     {{"start", K::Hex, 0}}},
    {rm_op_detach,
     "detach",
     {{"addr", K::Hex, 8}, {"size", K::Hex, 16}, {"flags", K::Hex32, 24}},
     {{nullptr, K::Detached, 0}, {"start", K::Hex, 0}, {"size", K::Hex, 8}, {"ds", K::Hex, 16}}},
    {rm_op_find,
     "find",
     {{"addr", K::Hex, 8}, {"size", K::Hex, 16}},
     {{"start", K::Hex, 0}, {"size", K::Hex, 8}, {"flags", K::Rm_flags, 16}, {"offset", K::Hex, 24}, {"ds", K::Hex, 32}}},
    {rm_op_reserve_area,
     "reserve_area",
     {{"start", K::Hex, 8}, {"size", K::Hex, 16}, {"flags", K::Rm_flags, 24}, {"align", K::Dec8, 28}},
     {{"start", K::Hex, 0}}},
    {rm_op_free_area, "free_area", {{"addr", K::Hex, 8}}, {}},
    {rm_op_get_regions, "get_regions", {{"from", K::Hex, 8}}, {{nullptr, K::Ranges, 0}}},
    {rm_op_get_areas, "get_areas", {{"from", K::Hex, 8}}, {{nullptr, K::Ranges, 0}}},
};

// The region manager's debug interface: print its lists.
constexpr Operation debug_ops[] = {{0, "dump", {}, {}}};

// Both values are shown as signed decimals, so a negative one keeps its sign.
constexpr Operation parent_ops[] = {
    {parent_op_signal, "signal", {{"sig", K::Dec, 8}, {"value", K::Dec, 16}}, {}},
};

// The first word holds the operation in its low half and the signal, `how` or timer in its high
// half; Param, How and Timer read it there and ignore their offset. Cap numbers are item
// positions, so register expects the creator first and the thread second. For sigaltstack only the
// low 32 bits of the requested flags are shown, but the whole word of the returned ones.
constexpr Operation itas_ops[] = {
    {itas_op_register, "register", {{"creator", K::Cap, 0}, {"thread", K::Cap, 1}, {"utcb", K::Hex, 8}}, {}},
    {itas_op_unregister, "unregister", {{"thread", K::Cap, 0}}, {}},
    {itas_op_sigaction,
     "sigaction",
     {{"sig", K::Param, 0}, {"handler", K::Hex, 8}, {"flags", K::Hex, 16}, {"restorer", K::Hex, 24}, {"mask", K::Hex, 32}},
     {{"handler", K::Hex, 0}, {"flags", K::Hex, 8}, {"restorer", K::Hex, 16}, {"mask", K::Hex, 24}}},
    {itas_op_sigaltstack,
     "sigaltstack",
     {{"thread", K::Cap, 0}, {"sp", K::Hex, 8}, {"flags", K::Hex32, 16}, {"size", K::Hex, 24}},
     {{"sp", K::Hex, 0}, {"flags", K::Hex, 8}, {"size", K::Hex, 16}}},
    {itas_op_sigprocmask, "sigprocmask", {{"how", K::How, 0}, {"thread", K::Cap, 0}, {"set", K::Hex, 8}}, {{"old", K::Hex, 0}}},
    {itas_op_sigpending, "sigpending", {{"thread", K::Cap, 0}}, {{"pending", K::Hex, 0}}},
    {itas_op_setitimer,
     "setitimer",
     {{"which", K::Timer, 0},
      {"interval_s", K::Dec, 8},
      {"interval_us", K::Dec, 16},
      {"value_s", K::Dec, 24},
      {"value_us", K::Dec, 32}},
     {{"interval_s", K::Dec, 0}, {"interval_us", K::Dec, 8}, {"value_s", K::Dec, 16}, {"value_us", K::Dec, 24}}},
    {itas_op_getitimer,
     "getitimer",
     {{"which", K::Timer, 0}},
     {{"interval_s", K::Dec, 0}, {"interval_us", K::Dec, 8}, {"value_s", K::Dec, 16}, {"value_us", K::Dec, 24}}},
};

// ---------------------------------------------------------------- the console

constexpr Operation log_ops[] = {
    {log_op_write, "write", {{nullptr, K::Str, 8}}, {}},
    {log_op_read, "read", {{"max", K::Read_max, 0}}, {{nullptr, K::Read_text, 0}}},
    {log_op_set_attr, "set_attr", {{"iflag", K::Hex, 8}, {"oflag", K::Hex, 16}, {"lflag", K::Hex, 24}}, {}},
    {log_op_get_attr, "get_attr", {}, {{"iflag", K::Hex, 8}, {"oflag", K::Hex, 16}, {"lflag", K::Hex, 24}}},
};

// ---------------------------------------------------------------- kernel objects

// The factory's operation is the protocol of the object to make; the memory allocator's
// dataspaces take (descriptor, value) arguments: size, flags, alignment.
constexpr Operation factory_ops[] = {
    {std::uint64_t(VQ_PROTO_THREAD), "create", {{nullptr, K::Proto, 0}}, {{"cap", K::Cap, 0}}},
    {std::uint64_t(VQ_PROTO_SEMAPHORE), "create", {{nullptr, K::Proto, 0}}, {{"cap", K::Cap, 0}}},
    {std::uint64_t(VQ_PROTO_IRQ), "create", {{nullptr, K::Proto, 0}}, {{"cap", K::Cap, 0}}},
    {std::uint64_t(VQ_PROTO_DATASPACE), "create", {{nullptr, K::Proto, 0}, {nullptr, K::Args, 8}}, {{"cap", K::Cap, 0}}},
};

// The operation is only the low 16 bits of the first word, and "flags" at 0 prints that whole
// word, operation number included. The control words at 24 and 32 are not shown.
constexpr Operation thread_ops[] = {
    {thread_op_control,
     "control",
     {{"flags", K::Hex, 0}, {"pager", K::Hex, 8}, {"exc_handler", K::Hex, 16}, {"utcb", K::Hex, 40}, {"task", K::Cap, 0}},
     {}},
    {thread_op_ex_regs,
     "ex_regs",
     {{"flags", K::Hex, 0}, {"pc", K::Hex, 8}, {"sp", K::Hex, 16}},
     {{"flags", K::Hex, 0}, {"pc", K::Hex, 8}, {"sp", K::Hex, 16}}},
};

// The flexpages of unmap run from 16 to the end of the message, so their number follows from its
// length. cap_equal lists no reply fields: its line shows just the result label.
constexpr Operation task_ops[] = {
    {task_op_unmap, "unmap", {{"mask", K::Hex, 8}, {nullptr, K::Fpages, 16}}, {}},
    {task_op_cap_equal, "cap_equal", {{"a", K::Hex, 8}, {"b", K::Hex, 16}}, {}},
    {task_op_add_ku_mem, "add_ku_mem", {{nullptr, K::Fpage, 8}}, {}},
};

// The word at 24, between the quantum and the CPU set, is not shown.
constexpr Operation scheduler_ops[] = {
    {scheduler_op_run_thread,
     "run_thread",
     {{"thread", K::Cap, 0}, {"prio", K::Dec, 8}, {"quantum", K::Dec, 16}, {"cpus", K::Hex, 32}},
     {}},
};

constexpr Operation semaphore_ops[] = {{semaphore_op_down, "down", {}, {}}};

// no_words is what the decoder looks up for a message without words. It must differ from the real
// operation numbers in this table, or a trigger would be shown under the wrong name.
constexpr Operation irq_ops[] = {
    {no_words, "trigger", {}, {}},
    {irq_op_bind, "bind", {{"sem", K::Cap, 0}}, {}},
    {irq_op_wait, "wait", {}, {}},
};

// Has its own label and table but prints under the same "irq" prefix as the protocol above.
constexpr Operation irq_sender_ops[] = {{irq_sender_op_attach, "attach", {{"thread", K::Cap, 0}}, {}}};

// The answer to supports is in the reply label, so no reply field is listed.
constexpr Operation meta_ops[] = {
    {1, "interface", {{"index", K::Dec, 8}}, {{"protocol", K::Proto, 0}, {"name", K::Str, 8}}},
    {2, "supports", {{nullptr, K::Proto, 8}}, {}},
};

// enter and print send a counted string, with the count at 8 and the text from 16. set_name sends
// a zero-terminated one whose text starts at 8 itself, hence Cstr. An empty enter message is left
// out of the line.
constexpr Operation debugger_ops[] = {
    {debugger_op_enter, "enter", {{nullptr, K::Str, 8, true}}, {}},
    {debugger_op_print, "print", {{nullptr, K::Str, 8}}, {}},
    {debugger_op_set_name, "set_name", {{"thread", K::Cap, 0}, {nullptr, K::Cstr, 8}}, {}},
};

// ---------------------------------------------------------------- messages the kernel sends

constexpr Operation page_fault_ops[] = {
    {0, "page_fault", {{"addr", K::Hex, 0}, {"access", K::Access, 8}, {"pc", K::Hex, 16}}, {{"mem", K::Cap, 0}}},
};
// The code 0 is never compared, because Op_code::Single takes the first row whatever the words
// hold. The reply has no kind word, so its pc and sp lie one word earlier than in the request.
constexpr Operation exception_ops[] = {
    {0,
     "exception",
     {{"kind", K::Exc_kind, 0}, {"pc", K::Hex, 8}, {"sp", K::Hex, 16}, {"insn", K::Hex32, 24}},
     {{"pc", K::Hex, 0}, {"sp", K::Hex, 8}}},
};

// Searched from the top by label, so each label may appear only once. The Op_code must fit the
// first word: where upper bits carry arguments, Mr0 would compare those too and find nothing. The
// factory does need Mr0, since its codes are labels widened to 64 bits. The kinds in braces are
// those whose name is not repeated before a call; with none listed, the kind is shown if known. An
// empty name gives plain "page_fault(...)" without a prefix.
constexpr Protocol protocols[] = {
    {VQ_PROTO_DATASPACE, "ds", {"dataspace"}, Op_code::U32_at_0, dataspace_ops},
    {VQ_PROTO_NAMESPACE, "ns", {"namespace"}, Op_code::U32_at_0, namespace_ops},
    {VQ_PROTO_RM, "rm", {"rm"}, Op_code::U32_at_0, rm_ops},
    {VQ_PROTO_DEBUG, "debug", {}, Op_code::Mr0, debug_ops},
    {VQ_PROTO_PARENT, "parent", {"parent"}, Op_code::Low32, parent_ops},
    {VQ_PROTO_ITAS, "itas", {"itas"}, Op_code::Low32, itas_ops},
    {VQ_PROTO_LOG, "log", {"log"}, Op_code::Low16, log_ops},
    {VQ_PROTO_FACTORY, "factory", {"factory", "mem_alloc"}, Op_code::Mr0, factory_ops},
    {VQ_PROTO_THREAD, "thread", {"thread", "-"}, Op_code::Low16, thread_ops},
    {VQ_PROTO_TASK, "task", {"task"}, Op_code::Mr0, task_ops},
    {VQ_PROTO_SCHEDULER, "scheduler", {"scheduler"}, Op_code::Mr0, scheduler_ops},
    {VQ_PROTO_SEMAPHORE, "semaphore", {"semaphore"}, Op_code::Low32, semaphore_ops},
    {VQ_PROTO_IRQ, "irq", {"irq"}, Op_code::Irq, irq_ops},
    {VQ_PROTO_IRQ_SENDER, "irq", {"irq"}, Op_code::Mr0, irq_sender_ops},
    {VQ_PROTO_META, "meta", {}, Op_code::Low32, meta_ops},
    {VQ_PROTO_DEBUGGER, "debugger", {"debugger"}, Op_code::Mr0, debugger_ops},
    {Fault_protocol::page_fault_label, "", {"thread"}, Op_code::Single, page_fault_ops},
    {Fault_protocol::exception_label, "", {"thread"}, Op_code::Single, exception_ops},
};

struct Protocol_name {
  long label;
  char const* name;
};
// Wider than the table above: goos, event, inhibitor and dma_space have a name here but no
// operations. The names differ too, as calls use the short "ds" and "ns" where values read
// "dataspace" and "namespace".
constexpr Protocol_name protocol_names[] = {
    {VQ_PROTO_IRQ, "irq"},           {VQ_PROTO_IRQ_SENDER, "irq_sender"}, {VQ_PROTO_TASK, "task"},
    {VQ_PROTO_THREAD, "thread"},     {VQ_PROTO_LOG, "log"},               {VQ_PROTO_SCHEDULER, "scheduler"},
    {VQ_PROTO_FACTORY, "factory"},   {VQ_PROTO_SEMAPHORE, "semaphore"},   {VQ_PROTO_META, "meta"},
    {VQ_PROTO_DEBUGGER, "debugger"}, {VQ_PROTO_DEBUG, "debug"},           {VQ_PROTO_DATASPACE, "dataspace"},
    {VQ_PROTO_NAMESPACE, "namespace"}, {VQ_PROTO_PARENT, "parent"},       {VQ_PROTO_GOOS, "goos"},
    {VQ_PROTO_RM, "rm"},             {VQ_PROTO_EVENT, "event"},           {VQ_PROTO_INHIBITOR, "inhibitor"},
    {VQ_PROTO_DMA_SPACE, "dma_space"}, {VQ_PROTO_ITAS, "itas"},
};

}  // namespace

// Compares all 64 bits, so the caller must already have masked off any argument bits. The result
// points into a constant table and must not be freed.
Operation const* Protocol::find(std::uint64_t c) const {
  for (auto const& op : ops)
    if (op.code == c)
      return &op;
  return nullptr;
}

bool Protocol::is_home(std::string_view kind) const {
  // Unused places in the list are null and must be skipped, because comparing a string_view with a
  // null pointer is undefined. The comparison is by text, not by address.
  for (char const* k : home_kinds)
    if (k && kind == k)
      return true;
  return false;
}

// Null means the protocol has no operation table, even if protocol_name knows its label; the
// decoder then keeps the raw form.
Protocol const* find_protocol(long label) {
  for (auto const& p : protocols)
    if (p.label == label)
      return &p;
  return nullptr;
}

// Null for a label not listed; the caller then prints the number.
char const* protocol_name(long label) {
  for (auto const& p : protocol_names)
    if (p.label == label)
      return p.name;
  return nullptr;
}

}  // namespace Vqsim
