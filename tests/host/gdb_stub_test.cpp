// The GDB remote stub at the packet level: a tiny client scripts exact packets against a
// guest program held by vqrun (in-process) and checks the stub's exact answers, its framing
// (acknowledgements, checksum errors, resends) and what the program then does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "gdb/gdb_stub.hpp"
#include "gdb/rsp_packet.hpp"
#include "kernel/clock.hpp"
#include "launcher/symbols.hpp"
#include "sim_fixture.hpp"

namespace {

using Vqsim::Rsp::frame;
using Vqsim::Rsp::hex;

// vqrun running a program for the stub, and a client connected to it.
class Stub_session {
public:
  explicit Stub_session(std::string program, std::vector<std::string> args = {}, double time_limit = 30) {
    opt_ = Vqtest::guest(std::move(program), std::move(args));
    opt_.keep_trace = false;
    opt_.time_limit_s = time_limit;
    opt_.gdb_port = 0;
    opt_.gdb_listening = [this](int port) { port_.set_value(port); };
    sim_ = std::make_unique<Vqsim::Simulator>(opt_);
    runner_ = std::thread([this] { result_ = sim_->run(); });
    int port = port_.get_future().get();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Stub_session() { finish(); }

  bool connected() const { return connected_; }
  void raw(std::string const& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }

  // The next thing the stub sends: "+", "-" or a whole "$...#cs" packet; "" after 10 s.
  std::string next() {
    for (;;) {
      if (!buf_.empty() && (buf_[0] == '+' || buf_[0] == '-')) {
        std::string r(1, buf_[0]);
        buf_.erase(0, 1);
        return r;
      }
      auto hash = buf_.find('#');
      if (!buf_.empty() && buf_[0] == '$' && hash != std::string::npos && buf_.size() >= hash + 3) {
        std::string r = buf_.substr(0, hash + 3);
        buf_.erase(0, hash + 3);
        return r;
      }
      if (!buf_.empty() && buf_[0] != '$') {
        buf_.erase(0, 1);  // nothing else may come from the stub
        ADD_FAILURE() << "stray byte from the stub";
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      char b[65536];
      if (::poll(&p, 1, 10000) <= 0)
        return "";
      ssize_t n = ::read(fd_, b, sizeof b);
      if (n <= 0)
        return "";
      buf_.append(b, std::size_t(n));
    }
  }

  // A packet's payload (checked and acknowledged), or "<none>".
  std::string reply() {
    std::string p = next();
    if (p.size() < 4 || p[0] != '$') {
      ADD_FAILURE() << "expected a packet, got '" << p << "'";
      return "<none>";
    }
    std::string payload = p.substr(1, p.size() - 4);
    EXPECT_EQ(p, frame(*Vqsim::Rsp::unescape(payload))) << "checksum or escapes of the stub's packet";
    raw("+");
    return *Vqsim::Rsp::unescape(payload);
  }

  std::string ask(std::string const& payload) {
    raw(frame(payload));
    std::string ack = next();
    EXPECT_EQ(ack, "+") << "for " << payload;
    return reply();
  }

  Vqsim::Result finish() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    if (runner_.joinable())
      runner_.join();
    return result_;
  }

private:
  Vqsim::Options opt_;
  std::promise<int> port_;
  std::unique_ptr<Vqsim::Simulator> sim_;
  std::thread runner_;
  Vqsim::Result result_;
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

std::uint64_t symbol(std::string const& file, std::string const& name) {
  std::ifstream f(file, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string bytes = ss.str();
  Vqsim::Symbols s;
  s.add(file, bytes, 0, 0, ~std::uint64_t{0} >> 1);
  return s.address_of(name);
}

std::string const debuggee = VQ_ROM "/tests/libc/debuggee";

std::string hex_addr(std::uint64_t v) {
  std::ostringstream o;
  o << std::hex << v;
  return o.str();
}

// Where the launcher enters the loader: its ELF entry at the interpreter's base.
std::uint64_t loader_entry() {
  std::ifstream f(VQ_ROM "/libloader.so", std::ios::binary);
  std::uint64_t entry = 0;
  f.seekg(24);
  f.read(reinterpret_cast<char*>(&entry), 8);
  return entry + Vqsim::Layout::interpreter_base;
}

// A little-endian register image as the `p` packet shows it.
std::string le(std::uint64_t v) { return Vqsim::Rsp::hex_le(v, 8); }

// Continues until a stop that is not the loader's library report.
std::string continue_past_libraries(Stub_session& s) {
  std::string r = s.ask("vCont;c");
  while (r.find("library:") != std::string::npos)
    r = s.ask("vCont;c");
  return r;
}

TEST(GdbStub, RefusesWhatItCannotDoWithExactErrors) {
  Stub_session s("tests/libc/debuggee");
  ASSERT_TRUE(s.connected());
  struct Case {
    std::string request, reply;
  } const cases[] = {
      {"m0,4", "E14"},                     // nothing mapped at 0
      {"mfffffffffffffff0,20", "E14"},     // wraps around
      {"m1000000000,4", "E14"},            // beyond the 36-bit address space
      {"mzz,4", "E01"},                    // not a number
      {"m10", "E01"},                      // no length
      {"M0,1:00", "E14"},
      {"M400000,2:00", "E01"},             // fewer bytes than announced
      {"p45", "E01"},                      // register 69 does not exist
      {"P0=00", "E01"},                    // 1 byte for a 64-bit register
      {"G00", "E01"},
      {"Z0,0,4", "E14"},                   // breakpoint where nothing is mapped
      {"Z0,400002,4", "E01"},              // not on an instruction
      {"Z0,400000,2", "E01"},              // not the AArch64 kind
      {"Z1,400000,4", ""},                 // hardware breakpoints: not supported
      {"Z2,400000,4", ""},                 // watchpoints: not supported
      {"Hg63", "E01"},                     // no thread 0x63
      {"Hx1", "E01"},
      {"T63", "E01"},
      {"T0", "E01"},
      {"qThreadExtraInfo,63", "E01"},
      {"qXfer:features:read:other.xml:0,100", "E00"},
      {"qXfer:features:read:target.xml:zz", "E01"},
      {"qXfer:nosuch:read::0,100", ""},
      {"qXfer:features:write:target.xml:0:00", ""},
      {"vFile:open:" + hex("/etc/passwd") + ",0,0", "F-1,2"},          // not a file of the program
      {"vFile:open:" + hex("rom/../../etc/passwd") + ",0,0", "F-1,2"},  // not in the rom
      {"vFile:open:" + hex("rom/libc.so") + ",1,0", "F-1,d"},          // read-only
      {"vFile:open:zz,0,0", "F-1,16"},
      {"vFile:pread:63,10,0", "F-1,9"},
      {"vFile:close:63", "F-1,9"},
      {"vCont;q", "E01"},
      {"vCont;s:63", "E01"},
      {"c zz", "E01"},
      {"xyzzy", ""},
      {"?", "T05thread:1;"},  // still where it was: nothing above moved it
  };
  for (auto const& c : cases)
    EXPECT_EQ(s.ask(c.request), c.reply) << c.request;

  // Binary data whose escape is cut off (sent without the client's own escaping).
  std::string cut = "X400000,1:}";
  unsigned sum = 0;
  for (char c : cut)
    sum += static_cast<unsigned char>(c);
  char cs[3];
  std::snprintf(cs, sizeof cs, "%02x", sum & 0xff);
  s.raw("$" + cut + "#" + cs);
  EXPECT_EQ(s.next(), "+");
  EXPECT_EQ(s.reply(), "E01");

  // Framing: a wrong checksum is refused with '-', a packet cut off by the next '$' too; a
  // '-' from the client repeats the last packet; noise between packets is ignored.
  s.raw("$g#00");
  EXPECT_EQ(s.next(), "-");
  s.raw("$m0$?#3f");
  EXPECT_EQ(s.next(), "-");
  EXPECT_EQ(s.next(), "+");
  EXPECT_EQ(s.reply(), "T05thread:1;");
  s.raw("-");
  EXPECT_EQ(s.reply(), "T05thread:1;");
  s.raw("xx\x03" + frame("qC"));
  EXPECT_EQ(s.next(), "+");
  EXPECT_EQ(s.reply(), "QC1");
  s.raw("$" + std::string(40000, 'a') + "#00");
  EXPECT_EQ(s.next(), "-");

  // And after all that the program still runs to its end.
  EXPECT_EQ(continue_past_libraries(s), "W18");
  auto r = s.finish();
  EXPECT_EQ(r.exit_status, 24);
  EXPECT_NE(r.console.find("debug me: 1 18 1"), std::string::npos);
}

TEST(GdbStub, BreaksStepsAndSeesItsCodeRewritten) {
  std::uint64_t main_at = symbol(debuggee, "main"), scale = symbol(debuggee, "scale");
  ASSERT_NE(main_at, 0u);
  ASSERT_NE(scale, 0u);
  Stub_session s("tests/libc/debuggee");
  ASSERT_TRUE(s.connected());
  EXPECT_NE(s.ask("qSupported:swbreak+").find("PacketSize=4000;"), std::string::npos);
  // Before the first instruction: at the loader's entry, the stack as the launcher built it.
  EXPECT_EQ(s.ask("p20"), le(loader_entry()));
  std::string code = s.ask("m" + hex_addr(main_at) + ",10");
  ASSERT_EQ(code.size(), 32u);

  EXPECT_EQ(s.ask("Z0," + hex_addr(main_at) + ",4"), "OK");
  EXPECT_EQ(s.ask("m" + hex_addr(main_at) + ",10"), code) << "the breakpoint is invisible in memory";
  EXPECT_EQ(continue_past_libraries(s), "T05thread:1;swbreak:;");
  EXPECT_EQ(s.ask("p20"), le(main_at));
  EXPECT_EQ(s.ask("z0," + hex_addr(main_at) + ",4"), "OK");
  EXPECT_EQ(s.ask("vCont;s:1"), "T05thread:1;");
  EXPECT_EQ(s.ask("p20"), le(main_at + 4));

  // Stop in scale's first call, then at its return: by now its code has been translated.
  EXPECT_EQ(s.ask("Z0," + hex_addr(scale) + ",4"), "OK");
  EXPECT_EQ(s.ask("c"), "T05thread:1;swbreak:;");
  EXPECT_EQ(s.ask("p0"), le(0));  // scale(0)
  std::string lr = s.ask("p1e");
  std::uint64_t ret = 0;
  for (int i = 7; i >= 0; --i)
    ret = ret << 8 | std::stoul(lr.substr(std::size_t(i) * 2, 2), nullptr, 16);
  EXPECT_EQ(s.ask("z0," + hex_addr(scale) + ",4"), "OK");
  EXPECT_EQ(s.ask("Z0," + hex_addr(ret) + ",4"), "OK");
  EXPECT_EQ(s.ask("c"), "T05thread:1;swbreak:;");
  EXPECT_EQ(s.ask("z0," + hex_addr(ret) + ",4"), "OK");
  // scale becomes "mov w0, #100; ret": the next two calls must run the new code.
  EXPECT_EQ(s.ask("M" + hex_addr(scale) + ",8:800c8052c0035fd6"), "OK");
  EXPECT_EQ(s.ask("m" + hex_addr(scale) + ",8"), "800c8052c0035fd6");
  EXPECT_EQ(s.ask("c"), "Wda");  // 18 + 0 + 100 + 100 = 218
  EXPECT_EQ(s.finish().exit_status, 218);
}

TEST(GdbStub, ReportsLibrariesThreadsAndTheirRegisters) {
  std::uint64_t worker = symbol(debuggee, "worker");
  ASSERT_NE(worker, 0u);
  Stub_session s("tests/libc/debuggee", {"thread"});
  ASSERT_TRUE(s.connected());
  // Before the loader has run, its rendezvous record does not exist yet.
  EXPECT_EQ(s.ask("qXfer:libraries-svr4:read::0,fff"), "l<library-list-svr4 version=\"1.0\"/>");
  EXPECT_EQ(s.ask("qfThreadInfo"), "m1");
  EXPECT_EQ(s.ask("qsThreadInfo"), "l");
  EXPECT_EQ(s.ask("qXfer:threads:read::0,fff"), "l<threads><thread id=\"1\" name=\"main\"/></threads>");
  // The loader's rendezvous with its list complete is the first stop, once.
  EXPECT_EQ(s.ask("Z0," + hex_addr(worker) + ",4"), "OK");
  EXPECT_EQ(s.ask("vCont;c"), "T05thread:1;library:;");
  std::string libs = s.ask("qXfer:libraries-svr4:read::0,fff");
  EXPECT_TRUE(std::regex_search(libs, std::regex("^l<library-list-svr4 version=\"1.0\" main-lm=\"0x[0-9a-f]+\">"
                                                 "<library name=\"/[^\"]*/rom/libc.so\" lm=\"0x[0-9a-f]+\" "
                                                 "l_addr=\"0x[0-9a-f]+\" l_ld=\"0x[0-9a-f]+\" lmid=\"0x0\"/>"
                                                 "<library name=\"/[^\"]*/rom/libloader.so\" ")))
      << libs;
  // gdb may read those files through the stub; only reading, from where the list points.
  std::string name = libs.substr(libs.find("<library name=\"") + 15);
  name = name.substr(0, name.find('"'));
  std::string fd = s.ask("vFile:open:" + hex(name) + ",0,0");
  ASSERT_EQ(fd.substr(0, 1), "F");
  EXPECT_EQ(s.ask("vFile:pread:" + fd.substr(1) + ",4,0"), "F4;\x7f" "ELF");
  EXPECT_EQ(s.ask("vFile:close:" + fd.substr(1)), "F0");

  std::string stop = s.ask("vCont;c");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(stop, m, std::regex("T05thread:([0-9a-f]+);swbreak:;"))) << stop;
  std::string id = m[1];
  EXPECT_NE(id, "1");
  std::string list = s.ask("qfThreadInfo");
  EXPECT_TRUE(std::regex_match(list, std::regex("m1(,[0-9a-f]+)+"))) << list;
  EXPECT_NE(list.find("," + id), std::string::npos);
  EXPECT_EQ(s.ask("qC"), "QC" + id);
  EXPECT_EQ(s.ask("T" + id), "OK");
  EXPECT_EQ(s.ask("p20"), le(worker));
  // Thread 1 waits in a call, its registers are its own.
  EXPECT_EQ(s.ask("Hg1"), "OK");
  EXPECT_NE(s.ask("p20"), le(worker));
  EXPECT_EQ(s.ask("Hg" + id), "OK");
  EXPECT_EQ(s.ask("p20"), le(worker));
  // A register written through the stub is what the thread runs with: worker's argument
  // points at main's counter, which would go from 41 to 42 (exit 25); moved to `calls`, it
  // stays (exit 24).
  std::uint64_t calls = symbol(debuggee, "calls");
  ASSERT_NE(calls, 0u);
  EXPECT_EQ(s.ask("P0=" + le(calls)), "OK");
  EXPECT_EQ(s.ask("p0"), le(calls));
  EXPECT_EQ(s.ask("z0," + hex_addr(worker) + ",4"), "OK");
  EXPECT_EQ(continue_past_libraries(s), "W18");
  EXPECT_EQ(s.finish().exit_status, 24);
}

TEST(GdbStub, InterruptStopsTheRunAndKillEndsIt) {
  Stub_session s("greeter", {}, 0);
  ASSERT_TRUE(s.connected());
  EXPECT_EQ(s.ask("vCont;c"), "T05thread:1;library:;");
  s.raw(frame("vCont;c"));
  EXPECT_EQ(s.next(), "+");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // greeting away, forever
  s.raw("\x03");
  std::string stop = s.reply();
  EXPECT_TRUE(std::regex_match(stop, std::regex("T02thread:[0-9a-f]+;"))) << stop;
  EXPECT_EQ(s.ask("vKill;1"), "OK");
  auto r = s.finish();
  EXPECT_EQ(r.end.kind, Vqsim::Run_end::Kind::Killed);
  EXPECT_EQ(r.exit_status, Vqsim::exit_debugger_kill);
  EXPECT_NE(r.console.find("Hi World! (shared)"), std::string::npos);
}

TEST(GdbStub, FaultStopsBeforeTheRunEnds) {
  Stub_session s("tests/libc/fault_in_libc");
  ASSERT_TRUE(s.connected());
  EXPECT_EQ(continue_past_libraries(s), "T0bthread:1;");
  EXPECT_EQ(s.ask("m10,1"), "E14");  // the address it read
  EXPECT_EQ(s.ask("c"), "X0b");
  auto r = s.finish();
  EXPECT_EQ(r.exit_status, Vqsim::exit_page_fault);
  EXPECT_NE(r.end.report.find("strlen"), std::string::npos) << r.end.report;
}

// Mangled requests of every reading kind get an answer and change nothing.
TEST(GdbStub, AnswersMangledRequests) {
  Stub_session s("tests/libc/debuggee");
  ASSERT_TRUE(s.connected());
  char const* kinds[] = {"m", "p", "g", "H", "T", "Z0,", "z0,", "Z", "qXfer:", "qXfer:features:read:",
                         "qXfer:libraries-svr4:read:", "qThreadExtraInfo,", "vFile:", "vFile:open:",
                         "vFile:pread:", "vFile:fstat:", "vCont", "q", "v", "Q"};
  char const alphabet[] = "0123456789abcdefxyz,:;-=+}*#$ \x01\xff";
  std::uint32_t seed = 12345;
  auto next_random = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
  for (int i = 0; i < 500; ++i) {
    std::string req = kinds[next_random() % (sizeof kinds / sizeof *kinds)];
    for (unsigned n = next_random() % 24; n > 0; --n)
      req += alphabet[next_random() % (sizeof alphabet - 1)];
    std::string r = s.ask(req);
    ASSERT_NE(r, "<none>") << req;
  }
  EXPECT_EQ(s.ask("?"), "T05thread:1;");
  EXPECT_EQ(continue_past_libraries(s), "W18");
  EXPECT_EQ(s.finish().exit_status, 24);
}

// Stops, steps and breakpoints leave the program's instruction count (and so the virtual
// clock) exactly as without the debugger.
TEST(GdbStub, CountsNoInstructionTwice) {
  std::uint64_t scale = symbol(debuggee, "scale");
  Vqsim::Result plain = Vqtest::run_guest("tests/libc/debuggee");
  ASSERT_EQ(plain.exit_status, 24);
  Stub_session s("tests/libc/debuggee");
  ASSERT_TRUE(s.connected());
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(s.ask("s"), "T05thread:1;");
  EXPECT_EQ(s.ask("Z0," + hex_addr(scale) + ",4"), "OK");
  EXPECT_EQ(continue_past_libraries(s), "T05thread:1;swbreak:;");
  EXPECT_EQ(s.ask("c"), "T05thread:1;swbreak:;");
  EXPECT_EQ(s.ask("z0," + hex_addr(scale) + ",4"), "OK");
  EXPECT_EQ(s.ask("vCont;s:1"), "T05thread:1;");
  EXPECT_EQ(s.ask("c"), "W18");
  Vqsim::Result r = s.finish();
  EXPECT_EQ(r.instructions, plain.instructions);
  EXPECT_EQ(r.ipcs, plain.ipcs);
}

TEST(GdbStub, DetachLetsTheProgramFinish) {
  std::uint64_t main_at = symbol(debuggee, "main");
  Stub_session s("tests/libc/debuggee");
  ASSERT_TRUE(s.connected());
  EXPECT_EQ(s.ask("Z0," + hex_addr(main_at) + ",4"), "OK");
  EXPECT_EQ(s.ask("D"), "OK");
  auto r = s.finish();
  EXPECT_EQ(r.end.kind, Vqsim::Run_end::Kind::Exit);
  EXPECT_EQ(r.exit_status, 24);  // the breakpoint went with the debugger
}

TEST(GdbStub, ListensOnlyOnAFreeLoopbackPort) {
  std::string why;
  int port = 0;
  int fd = Vqsim::Gdb_stub::listen_on(0, port, why);
  ASSERT_GE(fd, 0) << why;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
  int again = 0;
  EXPECT_LT(Vqsim::Gdb_stub::listen_on(port, again, why), 0);
  EXPECT_EQ(why, "Address already in use");
  ::close(fd);

  Vqsim::Options o = Vqtest::guest("tests/libc/debuggee");
  o.gdb_port = port;
  int held = Vqsim::Gdb_stub::listen_on(port, again, why);
  ASSERT_GE(held, 0) << why;
  auto r = Vqtest::run(o);
  ::close(held);
  EXPECT_EQ(r.exit_status, Vqsim::exit_launch_error);
  EXPECT_EQ(r.end.report, "cannot listen for gdb on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
}

TEST(GdbStub, RealClockStandsStillWhileStopped) {
  Vqsim::Clock c(Vqsim::Clock_mode::Real);
  c.pause();
  std::uint64_t at = c.now_us();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(c.now_us(), at);
  c.resume();
  EXPECT_LT(c.now_us() - at, 10000u);
}

}  // namespace
