/*
 * Serves gdb's remote protocol over one TCP connection, so that gdb can inspect, stop and resume
 * the guest program. A reader thread only collects bytes into inbox_ and turns an interrupt byte
 * or a lost connection into a kernel interrupt; commands are handled on the thread that calls
 * stopped(), inside command_loop(), while the program stands still. mutex_ guards what the two
 * threads share: inbox_, closed_ and running_. The order of calls is listen_on(), accept_from(),
 * then stopped() for each stop, whose return value says how to go on, and ended() at the end.
 * running_ is true from begin_resume() until the next reported stop, and tells whether gdb is
 * waiting for a stop reply.
 */
#include "gdb/gdb_stub.hpp"

#include <ldso/dl_core.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gdb/target_description.hpp"
#include "kernel/kernel.hpp"
#include "kernel/thread.hpp"

namespace Vqsim {

namespace {

constexpr std::uint64_t page = 0x1000;
constexpr std::size_t max_inbox = 1 << 20;  // bytes from gdb not yet handled

// gdb's own signal numbers (the remote protocol's, not the host's).
enum Gdb_signal : int { sig_int = 2, sig_ill = 4, sig_trap = 5, sig_kill = 9, sig_segv = 11,
                        sig_stop = 17, sig_xcpu = 24 };

// The default also takes in a normal exit, so ended() tests for Exit before it asks for a signal
// here.
int signal_of(Run_end const& e) {
  switch (e.kind) {
  case Run_end::Kind::Page_fault: return sig_segv;
  case Run_end::Kind::Undefined_instruction: return sig_ill;
  case Run_end::Kind::Exception: return sig_trap;
  case Run_end::Kind::Deadlock: return sig_stop;
  case Run_end::Kind::Time_limit: return sig_xcpu;
  default: return sig_kill;
  }
}

// Lower-case hex without prefix or leading zeros, as the protocol writes numbers: 255 gives "ff",
// 0 gives "0".
std::string hexnum(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

// Control characters below 0x20 are dropped, newlines and tabs included. The cast to unsigned char
// keeps bytes from 0x80 up, such as UTF-8 names, which a signed char would make negative and so
// drop.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '&': out += "&amp;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    default:
      if (static_cast<unsigned char>(c) >= 0x20)
        out += c;
    }
  }
  return out;
}

// "a,b" as two hex numbers.
bool two_numbers(std::string_view s, std::uint64_t& a, std::uint64_t& b) {
  // Both numbers must parse before either output is written; callers pass uninitialised variables
  // and may use them only after a true result.
  auto comma = s.find(',');
  if (comma == std::string_view::npos)
    return false;
  auto x = Rsp::number(s.substr(0, comma)), y = Rsp::number(s.substr(comma + 1));
  if (!x || !y)
    return false;
  a = *x, b = *y;
  return true;
}

// A thread id of the protocol: hex, "-1" (all) or "0" (any); -1 comes back as ~0.
std::optional<std::uint64_t> thread_id(std::string_view s) {
  if (s == "-1")
    return ~std::uint64_t{0};
  return Rsp::number(s);
}

// send() may take only part of the data, so the rest is sent in further turns. MSG_NOSIGNAL turns
// a vanished peer into an error return instead of a SIGPIPE that would end the process.
bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    s.remove_prefix(std::size_t(n));
  }
  return true;
}

}  // namespace

// Port 0 lets the system pick a free port, which is why the real one is read back with
// getsockname(). The returned descriptor is meant for accept_from(), which closes it; on failure
// -1 is returned and error holds the reason.
int Gdb_stub::listen_on(int port, int& bound_port, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  // Lets a new run bind the same port while connections of the last one are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  // Only programs on this machine can connect, since the socket is bound to the loopback address.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The range test comes first and keeps bind() from being reached with a truncated number: 65536
  // cut to 16 bits is 0 and would bind some arbitrary port.
  if (port < 0 || port > 65535 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // The text is taken before close(), which may overwrite errno.
    error = port < 0 || port > 65535 ? "not a port number" : std::strerror(errno);
    ::close(fd);
    return -1;
  }
  bound_port = ntohs(a.sin_port);
  return fd;
}

// The loader's rendezvous address goes into internal_, apart from gdb's breakpoints_, so that gdb
// can neither remove it nor be told of it as its own. An address of 0 means that there is none.
Gdb_stub::Gdb_stub(Kernel& k, Gdb_program program) : k_(k), program_(std::move(program)) {
  if (program_.debug_state) {
    internal_.insert(program_.debug_state);
    k_.cpu().set_breakpoint(program_.debug_state, true);
  }
}

// The connection goes first, because that joins the reader thread, which uses the members of this
// object. Files that gdb opened and never closed are closed after it.
Gdb_stub::~Gdb_stub() {
  close_connection();
  for (int fd : files_)
    ::close(fd);
}

// Takes exactly one client: the listening socket is closed whether or not the accept succeeded.
bool Gdb_stub::accept_from(int listen_fd) {
  int fd;
  do
    fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  ::close(listen_fd);
  if (fd < 0)
    return false;
  // The protocol is a ping-pong of tiny packets, which Nagle's algorithm would hold back.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Set before the thread starts, because reader() uses fd_ without the lock.
  fd_ = fd;
  closed_ = false;
  reader_ = std::thread([this] { reader(); });
  return true;
}

// Bytes from gdb. While the program runs, gdb sends nothing but the interrupt byte.
void Gdb_stub::reader() {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    // Decided under the lock but acted on after its release, so the kernel is not called with
    // mutex_ held.
    bool interrupt = false;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (n <= 0) {
        closed_ = true;
        interrupt = running_;  // the run stops, and the stub lets it go on without gdb
      } else {
        for (ssize_t i = 0; i < n; ++i) {
          // Only while the program runs is 0x03 an interrupt. At a stop it goes into the inbox
          // like any other byte, since it may be part of a packet's binary data, and the framing
          // sorts it out.
          if (running_ && buf[i] == '\x03')
            interrupt = true;
          else if (inbox_.size() < max_inbox)  // a client that floods loses its bytes
            inbox_.push_back(buf[i]);
        }
      }
    }
    cv_.notify_all();
    if (interrupt)
      k_.interrupt_for_debugger();
    if (n <= 0)
      return;
  }
}

// The order matters: shutdown() wakes the reader from its blocking read(), join() waits until it
// has left, and only then is the descriptor closed, so the reader can never read from a reused
// number. The caller must not hold mutex_, which the reader needs in order to finish. A second
// call does no harm, as fd_ is -1 by then.
void Gdb_stub::close_connection() {
  if (fd_ >= 0)
    ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable())
    reader_.join();
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  std::lock_guard<std::mutex> g(mutex_);
  closed_ = true;
}

// The framed packet is kept so that command_loop() can repeat it when gdb answers with a Nak.
void Gdb_stub::send(std::string const& payload) {
  last_sent_ = Rsp::frame(payload);
  if (fd_ >= 0)
    write_all(fd_, last_sent_);
}

// Both 0 (any) and ~0 (all) mean the thread of the last stop. Null if the thread is dead or
// unknown; the pointer belongs to the kernel.
Thread* Gdb_stub::thread(std::uint64_t id) const {
  if (id == 0 || id == ~std::uint64_t{0})
    id = stop_thread_;
  for (auto const& t : k_.threads())
    if (t->id() == id && t->state != Thread::State::Dead)
      return t.get();
  return nullptr;
}

// Falls back to the stopped thread when the one gdb selected is gone. The result can still be
// null, if that one is dead too.
Thread* Gdb_stub::selected(unsigned which) const {
  Thread* t = thread(which);
  return t ? t : thread(0);
}

// Signal 5 in thread 1 at a breakpoint gives "T05thread:1;swbreak:;". The extra part must bring
// its own colon and semicolon.
std::string Gdb_stub::stop_reply(int signal, Thread* t, char const* extra) {
  char b[48];
  std::snprintf(b, sizeof b, "T%02x", signal & 0xff);
  std::string r = b;
  if (t)
    r += "thread:" + hexnum(t->id()) + ";";
  return r + extra;
}

// Reports a stop and serves gdb until it resumes the program. Three cases return without a word to
// gdb: the connection is closed, a hidden step over the internal breakpoint has ended, or the
// loader stopped with an unchanged module list.
Debug_resume Gdb_stub::stopped(Debug_stop const& s) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (closed_)
      return {Debug_resume::How::Detach, 0};
  }
  // A stop without a thread is charged to the first living one, so that gdb has registers to look
  // at.
  Thread* t = s.thread;
  if (!t)
    for (auto const& th : k_.threads())
      if (!t && th->state != Thread::State::Dead)
        t = th.get();
  stop_thread_ = t ? t->id() : 0;
  // Thread selections made with H last for one stop; 0 stands for the stopped thread again.
  g_thread_ = c_thread_ = 0;

  // The breakpoint goes back in whatever ended the step, a fault or an interrupt included;
  // otherwise later module loads would be missed.
  if (stepping_over_) {
    stepping_over_ = false;
    if (internal_.count(step_over_addr_) || breakpoints_.count(step_over_addr_))
      k_.cpu().set_breakpoint(step_over_addr_, true);
    // Only a completed step on behalf of a continue stays hidden. If gdb itself asked for a step,
    // this was that step and is reported below.
    if (s.why == Debug_stop::Why::Step && after_step_over_.how == Debug_resume::How::Continue)
      return begin_resume(after_step_over_);
  }

  int sig = sig_trap;
  char const* extra = "";
  switch (s.why) {
  case Debug_stop::Why::Start:
  case Debug_stop::Why::Step:
    break;
  case Debug_stop::Why::Breakpoint: {
    std::uint64_t pc = t ? t->ctx.pc : 0;
    // gdb's own breakpoints are looked up first, so one that it set on the rendezvous address is
    // reported as a normal hit.
    if (breakpoints_.count(pc)) {
      extra = "swbreak:;";
    } else if (internal_.count(pc)) {
      // The loader's rendezvous: gdb hears of it only when the module list has changed,
      // and then reloads its library list and goes on by itself.
      std::vector<std::uint64_t> now = module_list();
      // The thread still stands on the internal breakpoint, so begin_resume() turns this continue
      // into a step over it first.
      if (now == reported_modules_)
        return begin_resume({Debug_resume::How::Continue, 0});
      reported_modules_ = std::move(now);
      extra = "library:;";
    }
    break;
  }
  case Debug_stop::Why::Interrupt:
    sig = sig_int;
    break;
  case Debug_stop::Why::Fault:
    sig = s.end ? signal_of(*s.end) : sig_kill;
    break;
  }
  // Kept even when it is not sent, because gdb asks for it with "?", as it does right after
  // connecting.
  last_stop_ = stop_reply(sig, t, extra);
  bool report;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // A reply is due only if gdb resumed the program. At the first stop it has not, and an unasked
    // packet would be taken as the answer to some other command.
    report = running_;
    running_ = false;
  }
  if (report)
    send(last_stop_);
  return command_loop();
}

// An exit is sent as W with the low eight bits of the status (256 gives "W00", -1 gives "Wff"),
// any other end as X with a signal, such as "X0b" for a page fault. Nothing is sent if gdb was not
// waiting for a stop or is gone.
void Gdb_stub::ended(Run_end const& e) {
  bool report;
  {
    std::lock_guard<std::mutex> g(mutex_);
    report = running_ && !closed_;
    running_ = false;
  }
  if (report) {
    char b[8];
    std::snprintf(b, sizeof b, e.kind == Run_end::Kind::Exit ? "W%02x" : "X%02x",
                  e.kind == Run_end::Kind::Exit ? e.status & 0xff : signal_of(e));
    send(b);
    // gdb acknowledges the last word before it lets go; do not wait long for that.
    std::unique_lock<std::mutex> g(mutex_);
    cv_.wait_for(g, std::chrono::seconds(1), [&] { return !inbox_.empty() || closed_; });
  }
  close_connection();
}

// Takes one byte at a time from the inbox and feeds it to the framing, until a packet resumes the
// program or the connection ends. The lock is held only to fetch the byte, so the reader can go on
// storing while a command is handled.
Debug_resume Gdb_stub::command_loop() {
  for (;;) {
    char c;
    {
      std::unique_lock<std::mutex> g(mutex_);
      cv_.wait(g, [&] { return !inbox_.empty() || closed_; });
      // A closed connection counts only once the inbox is empty: commands that arrived before the
      // close are still carried out.
      if (inbox_.empty()) {
        // close_connection() joins the reader and locks mutex_ itself, so holding the lock here
        // would deadlock.
        g.unlock();
        close_connection();
        return {Debug_resume::How::Detach, 0};  // gdb went away: the program goes on
      }
      c = inbox_.front();
      inbox_.pop_front();
    }
    auto ev = framing_.feed(c);
    if (!ev)
      continue;
    using K = Rsp::Reader::Event::Kind;
    switch (ev->kind) {
    case K::Ack:
    case K::Interrupt:  // already stopped
      break;
    case K::Nak:
      if (fd_ >= 0 && !last_sent_.empty())
        write_all(fd_, last_sent_);
      break;
    case K::Bad_packet:
      if (fd_ >= 0)
        write_all(fd_, "-");
      break;
    case K::Packet: {
      if (fd_ >= 0)
        write_all(fd_, "+");
      Debug_resume r;
      if (handle(ev->payload, r) == Command_result::Resume) {
        // Neither case passes begin_resume(), so running_ stays false and ended() sends no exit
        // packet. After a detach, closed_ makes each later stop return at once.
        if (r.how == Debug_resume::How::Detach || r.how == Debug_resume::How::Kill) {
          if (r.how == Debug_resume::How::Detach)
            close_connection();
          return r;
        }
        return begin_resume(r);
      }
      break;
    }
    }
  }
}

// The program goes on. A thread that stands on the stub's own breakpoint first steps over it
// (with the breakpoint out of the way), then does what gdb asked for.
Debug_resume Gdb_stub::begin_resume(Debug_resume r) {
  unsigned id = r.how == Debug_resume::How::Step ? r.thread : stop_thread_;
  Thread* t = thread(id);
  // If gdb also has a breakpoint here, the stub leaves the step to gdb, which removes its own
  // breakpoint before stepping; with that gone from breakpoints_, this branch applies.
  if (t && internal_.count(t->ctx.pc) && !breakpoints_.count(t->ctx.pc)) {
    stepping_over_ = true;
    step_over_addr_ = t->ctx.pc;
    // stopped() picks the original request up again when the step is done.
    after_step_over_ = r;
    k_.cpu().set_breakpoint(step_over_addr_, false);
    r = {Debug_resume::How::Step, t->id()};
  }
  bool interrupt = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Set under the same lock as the search of the inbox. An interrupt byte stored before this is
    // found below, one that arrives after it is recognised by the reader, so none falls between
    // the two.
    running_ = true;
    // An interrupt that came right behind the resume packet.
    auto it = std::find(inbox_.begin(), inbox_.end(), '\x03');
    if (it != inbox_.end()) {
      inbox_.erase(it);
      interrupt = true;
    }
  }
  if (interrupt)
    k_.interrupt_for_debugger();
  return r;
}

// The engine keeps a single breakpoint per address. On the internal address it must outlast gdb's
// removal, so there only breakpoints_ changes, which decides how stopped() reports the hit.
void Gdb_stub::set_breakpoint(std::uint64_t addr, bool on) {
  if (on)
    breakpoints_.insert(addr);
  else
    breakpoints_.erase(addr);
  if (!internal_.count(addr))
    k_.cpu().set_breakpoint(addr, on);
}

// Goes page by page and stops at the first one it cannot read, so the result may be short or
// empty. The length is capped at half a packet because each byte becomes two hex digits. Reading
// 0x20 bytes at 0x1ff0 takes 0x10 from page 0x1000 and 0x10 from page 0x2000.
std::string Gdb_stub::read_memory(std::uint64_t addr, std::uint64_t len) {
  std::string out;
  len = std::min<std::uint64_t>(len, Rsp::max_packet / 2);
  while (out.size() < len) {
    std::uint64_t va = addr + out.size();
    if (va < addr)
      break;  // wrapped around
    std::uint8_t* p = k_.space().host_page(va & ~(page - 1), Access::Read);
    if (!p)
      break;
    std::uint64_t n = std::min<std::uint64_t>(len - out.size(), page - (va & (page - 1)));
    out.append(reinterpret_cast<char const*>(p + (va & (page - 1))), n);
  }
  return out;
}

// Like ptrace's poke: any mapped page may be written, code included; the CPU engine drops
// what it translated from the bytes.
bool Gdb_stub::write_memory(std::uint64_t addr, std::string const& bytes) {
  if (bytes.empty())
    return true;
  // The last byte rather than the end, so that a range reaching the very top of the address space
  // does not count as wrapped.
  std::uint64_t last = addr + bytes.size() - 1;
  if (last < addr)
    return false;
  // Every page is checked before the first byte is copied, so a write that fails for an unmapped
  // page changes nothing. The second condition ends the loop when p wraps past the top.
  for (std::uint64_t p = addr & ~(page - 1); p <= last && p >= (addr & ~(page - 1)); p += page)
    if (!k_.space().host_page(p, Access::Read))
      return false;
  for (std::size_t done = 0; done < bytes.size();) {
    std::uint64_t va = addr + done;
    std::uint8_t* p = k_.space().host_page(va & ~(page - 1), Access::Read);
    std::size_t n = std::min<std::uint64_t>(bytes.size() - done, page - (va & (page - 1)));
    std::memcpy(p + (va & (page - 1)), bytes.data() + done, n);
    done += n;
  }
  k_.cpu().invalidate(addr, bytes.size());
  return true;
}

// The loader's module list through its rendezvous record, read from guest memory: every
// read is checked, the walk is bounded and stops at a loop.
std::vector<std::uint64_t> Gdb_stub::module_list() {
  // Follows the slot to the record and the record to the first module, and returns the address of
  // each module in list order. The result is empty while the loader has not filled in the slot.
  // stopped() compares these addresses to see whether the list has changed.
  std::vector<std::uint64_t> out;
  std::uint64_t rec = 0;
  dl_r_debug r{};
  if (!program_.debug_record_slot || !k_.space().read(program_.debug_record_slot, &rec, sizeof rec) || !rec ||
      !k_.space().read(rec, &r, sizeof r))
    return out;
  std::unordered_set<std::uint64_t> seen;
  for (auto at = reinterpret_cast<std::uint64_t>(r.r_map); at && out.size() < 512 && seen.insert(at).second;) {
    dl_module m;
    if (!k_.space().read(at, &m, sizeof m))
      break;
    out.push_back(at);
    at = reinterpret_cast<std::uint64_t>(m.next);
  }
  return out;
}

// Has two side effects: the list becomes the one gdb is known to have, so the next rendezvous
// reports only a later change, and each host file named here may then be opened through host_io().
std::string Gdb_stub::libraries_xml() {
  std::vector<std::uint64_t> mods = module_list();
  reported_modules_ = mods;
  std::string x = "<library-list-svr4 version=\"1.0\"";
  if (mods.empty())
    return x + "/>";
  x += " main-lm=\"0x" + hexnum(mods.front()) + "\">";
  // The first module is the program itself, which gdb knows already.
  for (std::size_t i = 1; i < mods.size(); ++i) {
    dl_module m;
    std::string name;
    // A module whose record or name cannot be read is left out rather than failing the whole list.
    if (!k_.space().read(mods[i], &m, sizeof m) ||
        !k_.space().read_string(reinterpret_cast<std::uint64_t>(m.name), name, 4096))
      continue;
    std::string host = program_.host_file ? program_.host_file(name) : std::string{};
    x += "<library name=\"" + xml_escape(host.empty() ? name : host) + "\" lm=\"0x" + hexnum(mods[i]) +
         "\" l_addr=\"0x" + hexnum(m.load_base) + "\" l_ld=\"0x" +
         hexnum(reinterpret_cast<std::uint64_t>(m.dynamic)) + "\" lmid=\"0x0\"/>";
    if (!host.empty())
      served_.insert(host);
  }
  return x + "</library-list-svr4>";
}

// The document behind a qXfer read: the reply itself when the object is unknown ("") or the
// annex is not one of its documents ("E00").
std::optional<std::string> Gdb_stub::xfer(std::string_view object, std::string_view annex, std::string& reply) {
  if (object == "features" && annex == "target.xml")
    return std::string(Gdb_regs::target_xml());
  if (object == "libraries-svr4" && annex.empty())
    return libraries_xml();
  if (object == "auxv" && annex.empty())
    return std::string(reinterpret_cast<char const*>(program_.auxv.data()), program_.auxv.size() * 8);
  if (object == "exec-file" && !program_.exec_file.empty()) {  // any annex: the one process
    served_.insert(program_.exec_file);
    return program_.exec_file;
  }
  if (object == "threads" && annex.empty()) {
    std::string x = "<threads>";
    for (auto const& t : k_.threads()) {
      if (t->state == Thread::State::Dead)
        continue;
      x += "<thread id=\"" + hexnum(t->id()) + "\"";
      if (!t->name().empty())
        x += " name=\"" + xml_escape(t->name()) + "\"";
      x += "/>";
    }
    return x + "</threads>";
  }
  bool known = object == "features" || object == "libraries-svr4" || object == "auxv" || object == "threads" ||
               object == "exec-file";
  reply = known ? "E00" : "";
  return std::nullopt;
}

// gdb's host I/O: it reads the program, the interpreter and the libraries through the stub,
// read-only, and only files the program can reach: rom names and the files the stub named.
std::string Gdb_stub::host_io(std::string_view req) {
  constexpr int e_noent = 2, e_badf = 9, e_acces = 13, e_inval = 22;  // the protocol's errno values
  // Error numbers go out in hex like all others: 22 becomes "F-1,16".
  auto fail = [](int e) { return "F-1," + hexnum(unsigned(e)); };
  auto colon = req.find(':');
  std::string_view op = req.substr(0, colon), args = colon == req.npos ? std::string_view{} : req.substr(colon + 1);
  std::vector<std::string_view> a;
  while (!args.empty()) {
    auto comma = args.find(',');
    a.push_back(args.substr(0, comma));
    args = comma == args.npos ? std::string_view{} : args.substr(comma + 1);
  }
  if (op == "setfs")
    return "F0";
  if (op == "open") {
    auto name = a.size() == 3 ? Rsp::unhex(a[0]) : std::nullopt;
    auto flags = a.size() == 3 ? Rsp::number(a[1]) : std::nullopt;
    if (!name || !flags)
      return fail(e_inval);
    // The low two bits hold the access mode, and 0 is read-only.
    if (*flags & 3)
      return fail(e_acces);  // read-only
    std::string host;
    // host_file() gets the name without a leading slash: "/rom/a" is looked up as "rom/a". Other
    // names must match exactly one that the stub has told gdb itself.
    if (name->rfind("rom/", 0) == 0 || name->rfind("/rom/", 0) == 0)
      host = program_.host_file ? program_.host_file(name->substr(name->find("rom/"))) : std::string{};
    else if (served_.count(*name))
      host = *name;
    if (host.empty())
      return fail(e_noent);
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return fail(errno == ENOENT ? e_noent : e_acces);
    files_.insert(fd);
    return "F" + hexnum(unsigned(fd));
  }
  auto fd = !a.empty() ? Rsp::number(a[0]) : std::nullopt;
  // Only descriptors opened for gdb are accepted, which keeps other numbers, such as that of the
  // socket, out of its reach. Operations not served here get an empty reply, which means
  // unsupported.
  if (!fd || !files_.count(int(*fd)))
    return op == "close" || op == "pread" || op == "fstat" ? fail(e_badf) : std::string{};
  if (op == "close") {
    ::close(int(*fd));
    files_.erase(int(*fd));
    return "F0";
  }
  if (op == "pread") {
    auto count = a.size() == 3 ? Rsp::number(a[1]) : std::nullopt;
    auto off = a.size() == 3 ? Rsp::number(a[2]) : std::nullopt;
    if (!count || !off)
      return fail(e_inval);
    // A shorter read than asked for is allowed, and gdb asks again from the new offset. At the end
    // of the file the answer is "F0;" with no data.
    std::string buf(std::min<std::uint64_t>(*count, Rsp::max_packet / 2), '\0');
    ssize_t n = ::pread(int(*fd), buf.data(), buf.size(), off_t(*off));
    if (n < 0)
      return fail(e_inval);
    buf.resize(std::size_t(n));
    return "F" + hexnum(std::uint64_t(n)) + ";" + buf;
  }
  if (op == "fstat") {
    struct stat st;
    if (::fstat(int(*fd), &st) != 0)
      return fail(e_badf);
    // gdb's stat record: big-endian fields, 64 bytes.
    std::string rec;
    // Writes the low n bytes of v, highest first: 0x1234 in 4 bytes is 00 00 12 34. Larger values
    // lose their upper part.
    auto be = [&rec](std::uint64_t v, unsigned n) {
      for (unsigned i = n; i-- > 0;)
        rec += char(v >> (8 * i));
    };
    // Seven fields of 4 bytes, three of 8 and three of 4 make the 64 bytes. The zeros stand for
    // user, group and device.
    be(st.st_dev, 4), be(st.st_ino, 4), be(st.st_mode, 4), be(st.st_nlink, 4), be(0, 4), be(0, 4), be(0, 4);
    be(std::uint64_t(st.st_size), 8), be(std::uint64_t(st.st_blksize), 8), be(std::uint64_t(st.st_blocks), 8);
    be(std::uint64_t(st.st_atime), 4), be(std::uint64_t(st.st_mtime), 4), be(std::uint64_t(st.st_ctime), 4);
    return "F" + hexnum(rec.size()) + ";" + rec;
  }
  return {};
}

// The signal of C and S is skipped and not delivered: from "C05;1000" only the address 1000 is
// used. A continue works without a living thread, a step needs one.
bool Gdb_stub::resume_request(std::string const& p, Debug_resume& r) {
  // c [addr], s [addr], C sig[;addr], S sig[;addr]
  char op = p[0];
  std::string_view rest = std::string_view(p).substr(1);
  if (op == 'C' || op == 'S') {
    auto semi = rest.find(';');
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
  }
  Thread* t = selected(c_thread_);
  if (!rest.empty()) {
    auto a = Rsp::number(rest);
    if (!a || !t)
      return false;
    t->ctx.pc = *a;
    t->ctx_dirty = true;
  }
  bool step = op == 's' || op == 'S';
  r = {step ? Debug_resume::How::Step : Debug_resume::How::Continue, t ? t->id() : 0};
  return !step || t;
}

// Sends exactly one reply for each packet that leaves the program stopped. A continue or step
// sends none, because the next stop reply is its answer. An empty reply tells gdb that a packet is
// not supported.
Gdb_stub::Command_result Gdb_stub::handle(std::string const& p, Debug_resume& resume) {
  auto starts = [&](char const* s) { return p.rfind(s, 0) == 0; };
  if (p.empty()) {
    send("");
    return Command_result::Stay;
  }
  switch (p[0]) {
  case '?':
    send(last_stop_);
    return Command_result::Stay;
  case 'g': {
    Thread* t = selected(g_thread_);
    if (!t) {
      send("E01");
      return Command_result::Stay;
    }
    std::string all;
    for (unsigned r = 0; r < Gdb_regs::count; ++r)
      all += Gdb_regs::get(t->ctx, r);
    send(Rsp::hex(all));
    return Command_result::Stay;
  }
  case 'G': {
    Thread* t = selected(g_thread_);
    auto bytes = Rsp::unhex(std::string_view(p).substr(1));
    std::size_t need = 0;
    for (unsigned r = 0; r < Gdb_regs::count; ++r)
      need += Gdb_regs::size_of(r);
    // The whole register block must have the right size before the first register is set, so a
    // malformed packet changes nothing.
    if (!t || !bytes || bytes->size() != need) {
      send("E01");
      return Command_result::Stay;
    }
    std::size_t off = 0;
    // The offset is advanced before r, so it grows by the size of the register just written.
    for (unsigned r = 0; r < Gdb_regs::count; off += Gdb_regs::size_of(r), ++r)
      Gdb_regs::set(t->ctx, r, std::string_view(*bytes).substr(off, Gdb_regs::size_of(r)));
    t->ctx_dirty = true;
    send("OK");
    return Command_result::Stay;
  }
  case 'p': {
    Thread* t = selected(g_thread_);
    auto n = Rsp::number(std::string_view(p).substr(1));
    if (!t || !n || *n >= Gdb_regs::count)
      send("E01");
    else
      send(Rsp::hex(Gdb_regs::get(t->ctx, unsigned(*n))));
    return Command_result::Stay;
  }
  case 'P': {
    Thread* t = selected(g_thread_);
    auto eq = p.find('=');
    auto n = Rsp::number(std::string_view(p).substr(1, eq == std::string::npos ? 0 : eq - 1));
    auto v = eq == std::string::npos ? std::nullopt : Rsp::unhex(std::string_view(p).substr(eq + 1));
    if (!t || !n || *n >= Gdb_regs::count || !v || v->size() != Gdb_regs::size_of(unsigned(*n))) {
      send("E01");
      return Command_result::Stay;
    }
    Gdb_regs::set(t->ctx, unsigned(*n), *v);
    t->ctx_dirty = true;
    send("OK");
    return Command_result::Stay;
  }
  case 'm': {
    std::uint64_t a, n;
    if (!two_numbers(std::string_view(p).substr(1), a, n)) {
      send("E01");
      return Command_result::Stay;
    }
    std::string bytes = read_memory(a, n);
    // A partly readable range is answered with the bytes that were read; the error is only for a
    // range whose first byte is already out of reach.
    send(bytes.empty() && n ? "E14" : Rsp::hex(bytes));
    return Command_result::Stay;
  }
  case 'M':
  case 'X': {
    auto colon = p.find(':');
    std::uint64_t a, n;
    if (colon == std::string::npos || !two_numbers(std::string_view(p).substr(1, colon - 1), a, n)) {
      send("E01");
      return Command_result::Stay;
    }
    std::string_view data = std::string_view(p).substr(colon + 1);
    auto bytes = p[0] == 'M' ? Rsp::unhex(data) : Rsp::unescape(data);
    // The count is compared after decoding, as hex digits and escapes make the text longer than
    // the data. An X with no data, gdb's probe for binary writes, passes and gets OK.
    if (!bytes || bytes->size() != n)
      send("E01");
    else
      send(write_memory(a, *bytes) ? "OK" : "E14");
    return Command_result::Stay;
  }
  case 'Z':
  case 'z': {
    // Z0,addr,kind: software breakpoints only; other kinds are not supported here.
    std::uint64_t a, kind;
    if (p.size() < 2 || p[1] != '0') {
      send("");
      return Command_result::Stay;
    }
    auto rest = std::string_view(p).substr(2);
    auto semi = rest.find(';');  // conditions are not evaluated here
    // For ",1000,4;X..." the numbers are "1000,4". The kind is the instruction length, 4 in
    // AArch64 code, where instructions are also aligned to 4.
    if (rest.empty() || rest[0] != ',' || !two_numbers(rest.substr(1, semi == std::string_view::npos ? rest.npos : semi - 1), a, kind) ||
        kind != 4 || (a & 3)) {
      send("E01");
      return Command_result::Stay;
    }
    // Only setting needs a mapped page; a breakpoint can still be removed after its page is gone.
    if (p[0] == 'Z' && !k_.space().host_page(a & ~(page - 1), Access::Read)) {
      send("E14");
      return Command_result::Stay;
    }
    set_breakpoint(a, p[0] == 'Z');
    send("OK");
    return Command_result::Stay;
  }
  case 'H': {
    auto id = p.size() > 2 ? thread_id(std::string_view(p).substr(2)) : std::nullopt;
    if (p.size() < 3 || (p[1] != 'g' && p[1] != 'c') || !id || !thread(*id)) {
      send("E01");
      return Command_result::Stay;
    }
    // "All threads" is stored as 0, the stopped thread, since registers can only be shown for one.
    unsigned sel = *id == ~std::uint64_t{0} ? 0 : unsigned(*id);
    (p[1] == 'g' ? g_thread_ : c_thread_) = sel;
    send("OK");
    return Command_result::Stay;
  }
  case 'T': {
    auto id = Rsp::number(std::string_view(p).substr(1));
    // 0 is refused here because thread(0) would answer for the stopped thread.
    send(id && *id && thread(*id) ? "OK" : "E01");
    return Command_result::Stay;
  }
  case 'c':
  case 's':
  case 'C':
  case 'S':
    if (!resume_request(p, resume)) {
      send("E01");
      return Command_result::Stay;
    }
    return Command_result::Resume;
  case 'D':
    send("OK");
    resume = {Debug_resume::How::Detach, 0};
    return Command_result::Resume;
  case 'k':
    resume = {Debug_resume::How::Kill, 0};
    return Command_result::Resume;
  default:
    break;
  }

  if (p == "vCont?") {
    send("vCont;c;C;s;S");
    return Command_result::Stay;
  }
  if (starts("vCont;")) {
    // The first step action wins (its thread steps, the rest may run meanwhile); otherwise
    // every thread continues.
    std::string_view rest = std::string_view(p).substr(6);
    bool any = false, ok = true;
    Debug_resume r{Debug_resume::How::Continue, 0};
    while (ok && !rest.empty()) {
      auto semi = rest.find(';');
      std::string_view act = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      auto colon = act.find(':');
      std::string_view verb = act.substr(0, colon);
      // An action without a thread id gets 0, which below means the thread chosen with Hc, or else
      // the stopped one.
      std::optional<std::uint64_t> id = colon == std::string_view::npos ? std::optional<std::uint64_t>(0)
                                                                         : thread_id(act.substr(colon + 1));
      if (!id || verb.empty()) {
        ok = false;
        break;
      }
      // Once a step is chosen, further steps pass as valid but have no effect: "vCont;s:2;c" and
      // "vCont;c;s:2;s:3" both step thread 2.
      if ((verb[0] == 's' || verb[0] == 'S') && r.how != Debug_resume::How::Step) {
        Thread* t = *id ? thread(*id) : selected(c_thread_);
        if (!t) {
          ok = false;
          break;
        }
        r = {Debug_resume::How::Step, t->id()};
      } else if (verb[0] != 'c' && verb[0] != 'C' && verb[0] != 's' && verb[0] != 'S') {
        ok = false;
        break;
      }
      any = true;
    }
    if (!ok || !any) {
      send("E01");
      return Command_result::Stay;
    }
    resume = r;
    return Command_result::Resume;
  }
  if (starts("vKill")) {
    send("OK");
    resume = {Debug_resume::How::Kill, 0};
    return Command_result::Resume;
  }
  if (starts("qSupported")) {
    send("PacketSize=" + hexnum(Rsp::max_packet) +
         ";qXfer:features:read+;qXfer:libraries-svr4:read+;qXfer:threads:read+;qXfer:auxv:read+"
         ";qXfer:exec-file:read+;swbreak+;vContSupported+");
    return Command_result::Stay;
  }
  if (starts("qXfer:")) {
    // qXfer:object:read:annex:offset,length
    std::string_view rest = std::string_view(p).substr(6);
    auto c1 = rest.find(':');
    auto c2 = c1 == rest.npos ? rest.npos : rest.find(':', c1 + 1);
    auto c3 = c2 == rest.npos ? rest.npos : rest.find(':', c2 + 1);
    // In "features:read:target.xml:0,fff" the colons are at 8, 13 and 24, which leaves the object,
    // the verb, the annex and the range.
    if (c3 == rest.npos || rest.substr(c1 + 1, c2 - c1 - 1) != "read") {
      send(c2 == rest.npos || rest.substr(c1 + 1, c2 - c1 - 1) == "read" ? "E01" : "");  // writes: not supported
      return Command_result::Stay;
    }
    std::uint64_t off, len;
    if (!two_numbers(rest.substr(c3 + 1), off, len)) {
      send("E01");
      return Command_result::Stay;
    }
    std::string refusal;
    auto data = xfer(rest.substr(0, c1), rest.substr(c2 + 1, c3 - c2 - 1), refusal);
    if (!data) {
      send(refusal);
      return Command_result::Stay;
    }
    len = std::min<std::uint64_t>(len, Rsp::max_packet / 2);
    std::string part = off < data->size() ? data->substr(off, len) : std::string{};
    // "m" means that more follows, "l" that this is the last piece. An offset at or past the end
    // gives a bare "l".
    send((off + part.size() < data->size() ? "m" : "l") + part);
    return Command_result::Stay;
  }
  if (p == "qC") {
    send("QC" + hexnum(stop_thread_));
    return Command_result::Stay;
  }
  if (p == "qfThreadInfo") {
    // All living threads fit one reply, such as "m1,2", so qsThreadInfo has nothing to add and
    // ends the list with "l".
    std::string r = "m";
    for (auto const& t : k_.threads())
      if (t->state != Thread::State::Dead)
        r += (r.size() > 1 ? "," : "") + hexnum(t->id());
    send(r.size() > 1 ? r : "l");
    return Command_result::Stay;
  }
  if (p == "qsThreadInfo") {
    send("l");
    return Command_result::Stay;
  }
  if (starts("qThreadExtraInfo,")) {
    auto id = Rsp::number(std::string_view(p).substr(17));
    Thread* t = id && *id ? thread(*id) : nullptr;
    if (!t) {
      send("E01");
      return Command_result::Stay;
    }
    char const* state = t->state == Thread::State::Ready     ? "ready"
                        : t->state == Thread::State::Blocked ? "blocked"
                                                              : "not started";
    send(Rsp::hex(t->label() + ", " + state));
    return Command_result::Stay;
  }
  if (p == "qAttached" || starts("qAttached:")) {
    send("0");  // vqrun started the program: gdb kills it when it quits
    return Command_result::Stay;
  }
  if (starts("vFile:")) {
    send(host_io(std::string_view(p).substr(6)));
    return Command_result::Stay;
  }
  if (starts("qSymbol")) {
    // gdb offers to look up symbols; OK says that the stub wants none.
    send("OK");
    return Command_result::Stay;
  }
  send("");
  return Command_result::Stay;
}

}  // namespace Vqsim
