/*
 * Boots one guest program on a simulated kernel and gathers what the run produced. The constructor
 * builds the kernel first, then the servers around it; named objects, fake servers and input are
 * added before run(). run() sets up tracing, launches the program, waits for gdb if asked, queues
 * the input and lets the kernel run, then turns the ending and the counters into a Result. Console
 * and debugger text collect in one string, which run() also searches for the loader's last
 * message.
 */
#include "vqrun.hpp"

#include <algorithm>
#include <map>

#include <cstdio>
#include <thread>
#include <unistd.h>

#include "gdb/gdb_stub.hpp"
#include "kernel/kernel_objects.hpp"
#include "kernel/thread.hpp"
#include "servers/console.hpp"
#include "servers/mem_alloc.hpp"
#include "servers/parent.hpp"
#include "servers/region_manager.hpp"
#include "servers/rom_namespace.hpp"
#include "servers/signal_server.hpp"
#include "trace/fault_report.hpp"

namespace Vqsim {

Simulator::Simulator(Options o) : opt_(std::move(o)) {
  Kernel::Config cfg;
  cfg.clock = opt_.clock;
  cfg.time_limit_us = std::uint64_t(opt_.time_limit_s * 1e6);
  cfg.profile_interval = opt_.profile_interval;
  cfg.host_arena = opt_.host_arena;
  kernel_ = std::make_unique<Kernel>(cfg);
  // Text is collected whether or not a sink is set, so the result holds it either way.
  console_ = std::make_shared<Console>([this](std::string_view s) {
    console_text_.append(s);
    if (opt_.console_sink)
      opt_.console_sink(s);
  });
  kernel_->set_debug_sink([this](std::string_view s) {
    console_text_.append(s);
    if (opt_.console_sink)
      opt_.console_sink(s);
  });
  rm_ = std::make_shared<Region_manager>(*kernel_);
  // The default goes into opt_ itself, so the ABI check sees it among the options too.
  if (opt_.rom_dirs.empty())
    opt_.rom_dirs.push_back(VQ_DEFAULT_ROM);
  rom_ = std::make_shared<Rom_namespace>(opt_.rom_dirs);
  itas_ = std::make_shared<Signal_server>();
  parent_ = std::make_shared<Parent>();
  named_.emplace_back("rom", rom_);
}

Simulator::~Simulator() = default;

void Simulator::add_named(std::string name, Kobject_ptr obj) { named_.emplace_back(std::move(name), std::move(obj)); }

std::shared_ptr<Fake_server> Simulator::add_fake_server(std::string name, long protocol, Fake_server::Handler h) {
  // The server gets a copy of the name, because the next line moves the original into the table.
  // Table and caller share the server, so a test can read its recorded requests after the run.
  auto f = std::make_shared<Fake_server>(protocol, name, std::move(h));
  add_named(std::move(name), f);
  return f;
}

void Simulator::feed_input(std::string text) { initial_input_ += text; }
void Simulator::feed_input_at(std::uint64_t us, std::string text) { timed_input_.emplace_back(us, std::move(text)); }

namespace {
// A function-local static is built on first use, so a static initializer elsewhere can set the
// check before main.
std::function<void(Options const&, Result const&)>& abi_check() {
  static std::function<void(Options const&, Result const&)> check;
  return check;
}
}  // namespace

void Simulator::set_abi_check(std::function<void(Options const&, Result const&)> check) {
  abi_check() = std::move(check);
}

Result Simulator::run() {
  Result res;
  Kernel& k = *kernel_;
  if (opt_.trace_ipc || opt_.keep_trace) {
    k.trace().enable(true);
    k.trace().keep_records(opt_.keep_trace);
    k.trace().set_decoded(!opt_.trace_raw);
    k.trace().set_kinds(opt_.trace_kinds);
    // With keep_trace alone no sink is set here, so records are stored without being formatted.
    if (opt_.trace_ipc)
      k.trace().set_sink(opt_.trace_sink ? opt_.trace_sink
                                         : [](std::string const& l) { std::fprintf(stderr, "%s\n", l.c_str()); });
  }
  k.task_object = std::make_shared<Task_object>();
  Launch_objects objs;
  objs.task = k.task_object;
  objs.parent = parent_;
  objs.rm = rm_;
  objs.mem_alloc = std::make_shared<Mem_alloc>(opt_.memory_limit ? opt_.memory_limit : Mem_alloc::host_default_limit());
  objs.log = console_;
  objs.factory = std::make_shared<Factory_object>();
  objs.scheduler = std::make_shared<Scheduler_object>();
  objs.itas = no_itas_ ? nullptr : itas_;
  objs.debugger = std::make_shared<Debugger_object>();

  Launch_request req;
  req.program = opt_.program;
  req.argv.push_back(opt_.program);
  req.argv.insert(req.argv.end(), opt_.args.begin(), opt_.args.end());
  req.envp = opt_.env;
  req.ids = opt_.ids;
  req.named = named_;

  Launcher launcher(k, *rm_, *rom_);
  // An empty string means success; otherwise it is the text that follows "cannot start".
  std::string err = launcher.launch(req, objs, res.launch);
  if (!err.empty()) {
    res.end = Run_end{Run_end::Kind::Launch_error, exit_launch_error, "cannot start " + err};
    res.exit_status = exit_launch_error;
    return res;
  }

  std::unique_ptr<Gdb_stub> gdb;
  if (opt_.gdb_port >= 0) {
    int port = 0;
    std::string why;
    // port receives the port in use, which the caller cannot know when it asked for 0.
    int fd = Gdb_stub::listen_on(opt_.gdb_port, port, why);
    if (fd < 0) {
      res.end = Run_end{Run_end::Kind::Launch_error, exit_launch_error,
                        "cannot listen for gdb on 127.0.0.1:" + std::to_string(opt_.gdb_port) + ": " + why};
      res.exit_status = exit_launch_error;
      return res;
    }
    // The port is announced before accept_from, which waits for the very connection this callback
    // may set up.
    if (opt_.gdb_listening)
      opt_.gdb_listening(port);
    Gdb_program gp;
    gp.exec_file = launcher.host_file(opt_.program);
    gp.auxv = res.launch.auxv;
    gp.debug_record_slot = launcher.symbols().address_of("_dl_debug_addr");
    gp.debug_state = launcher.symbols().address_of("_dl_debug_state");
    // Refers to launcher, a local declared before gdb and therefore destroyed after it.
    gp.host_file = [&launcher](std::string const& name) { return launcher.host_file(name); };
    gdb = std::make_unique<Gdb_stub>(k, std::move(gp));
    if (!gdb->accept_from(fd)) {
      res.end = Run_end{Run_end::Kind::Launch_error, exit_launch_error, "no gdb connected"};
      res.exit_status = exit_launch_error;
      return res;
    }
    k.set_debug_monitor(gdb.get());
  }

  if (!initial_input_.empty())
    console_->add_input(k, initial_input_);
  for (auto& [us, text] : timed_input_)
    k.at(us, [this, &k, t = text] { console_->add_input(k, t); });

  if (opt_.stdin_input) {
    // Standard input is read once a program first binds the console for input.
    console_->on_first_bind([this, &k] {
      // Registered before the thread starts, so the source is known from the moment of binding;
      // the thread removes it at end of input or on a read error.
      k.add_event_source();
      std::thread([this, &k] {
        char buf[4096];
        for (;;) {
          ssize_t n = ::read(0, buf, sizeof buf);
          if (n <= 0)
            break;
          std::string s(buf, std::size_t(n));
          // The text is posted to the kernel instead of being added to the console from this
          // thread. The closure carries its own copy, since the next read overwrites buf.
          k.post([this, &k, s] { console_->add_input(k, s); });
        }
        k.remove_event_source();
      }).detach();
    });
  }

  k.set_abi_sink(opt_.abi_sink);
  res.end = k.run();
  // The kernel must let go of the stub before the reset destroys it, or it would be left with a
  // dangling pointer.
  k.set_debug_monitor(nullptr);
  gdb.reset();
  // The loader ends a failed start by waiting for good right after its message: that is the
  // loader's stop, not a deadlock of the program, and its message says why.
  if (res.end.kind == Run_end::Kind::Deadlock)
    for (auto const& t : k.threads())
      if (t->state == Thread::State::Blocked && k.describe_pc(t->ctx.pc).find("<_dl_halt+") != std::string::npos) {
        // Trailing newlines go first, then everything up to the last newline that remains:
        // "a\nb\n" yields "b".
        std::string text = console_text_;
        while (!text.empty() && text.back() == '\n')
          text.pop_back();
        std::string last = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        res.end = Run_end{Run_end::Kind::Loader_stop, exit_loader_stop,
                          "the loader stopped: " + (last.empty() ? std::string("(no message)") : last)};
        break;
      }
  // An exit status keeps its low eight bits: 256 becomes 0 and -1 becomes 255. Other endings pass
  // their status on uncut.
  res.exit_status = res.end.kind == Run_end::Kind::Exit ? (res.end.status & 0xff) : res.end.status;
  bool fault = res.end.kind == Run_end::Kind::Page_fault || res.end.kind == Run_end::Kind::Undefined_instruction ||
               res.end.kind == Run_end::Kind::Exception;
  if (fault && res.end.thread)
    for (auto const& t : k.threads())
      if (t->id() == res.end.thread)
        res.fault_detail = fault_details(k, *t, res.end.pc);
  res.console = console_text_;
  res.instructions = k.total_instructions();
  res.ipcs = k.total_ipcs();
  res.abi_violations = k.abi_violations();
  res.abi_notes = k.abi_notes();
  if (opt_.keep_trace)
    res.trace = k.trace().records();
  if (opt_.profile_interval) {
    // Samples grouped by function: the symbol without its offset.
    std::map<std::string, std::uint64_t> by_symbol;
    for (auto const& [pc, n] : k.profile()) {
      std::string d = k.describe_pc(pc);
      auto lt = d.find('<');
      // Takes what stands between the angle brackets: "<f+0x8 in lib>" gives "f+0x8 in lib", and
      // the erase below leaves "f in lib". Samples without a "<" are pooled under "?".
      std::string name = lt == std::string::npos ? "?" : d.substr(lt + 1, d.size() - lt - 2);
      auto plus = name.find('+');
      auto in = name.find(" in ");
      if (plus != std::string::npos && in != std::string::npos && plus < in)
        name.erase(plus, in - plus);
      by_symbol[name] += n;
    }
    std::vector<std::pair<std::uint64_t, std::string>> sorted;
    for (auto const& [name, n] : by_symbol)
      sorted.emplace_back(n, name);
    // Sorting through reverse iterators puts the largest count first; equal counts come in
    // descending name order.
    std::sort(sorted.rbegin(), sorted.rend());
    for (auto const& [n, name] : sorted)
      res.profile.push_back(std::to_string(n) + " " + name);
  }
  if (opt_.count) {
    for (auto const& t : k.threads()) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "count: %s instructions=%llu ipcs=%llu", t->label().c_str(),
                    (unsigned long long)t->instructions, (unsigned long long)t->ipcs);
      res.counts.push_back(buf);
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "count: total instructions=%llu ipcs=%llu switches=%llu",
                  (unsigned long long)k.total_instructions(), (unsigned long long)k.total_ipcs(),
                  (unsigned long long)k.total_switches());
    res.counts.push_back(buf);
  }
  // Comes last so that the check sees the finished result; launch and gdb failures return earlier
  // and do not reach it.
  if (res.abi_violations && !opt_.abi_violations_expected && abi_check())
    abi_check()(opt_, res);
  return res;
}

}  // namespace Vqsim
