#include "gdb/target_description.hpp"

#include <cstring>

namespace Vqsim::Gdb_regs {

namespace {

std::string make_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>aarch64</architecture>\n"
      "<feature name=\"org.gnu.gdb.aarch64.core\">\n";
  for (unsigned i = 0; i < 31; ++i)
    x += "<reg name=\"x" + std::to_string(i) + "\" bitsize=\"64\"/>\n";
  x += "<reg name=\"sp\" bitsize=\"64\" type=\"data_ptr\"/>\n"
       "<reg name=\"pc\" bitsize=\"64\" type=\"code_ptr\"/>\n"
       "<flags id=\"cpsr_flags\" size=\"4\">\n"
       "<field name=\"SP\" start=\"0\" end=\"0\"/><field name=\"EL\" start=\"2\" end=\"3\"/>"
       "<field name=\"nRW\" start=\"4\" end=\"4\"/><field name=\"F\" start=\"6\" end=\"6\"/>"
       "<field name=\"I\" start=\"7\" end=\"7\"/><field name=\"A\" start=\"8\" end=\"8\"/>"
       "<field name=\"D\" start=\"9\" end=\"9\"/><field name=\"V\" start=\"28\" end=\"28\"/>"
       "<field name=\"C\" start=\"29\" end=\"29\"/><field name=\"Z\" start=\"30\" end=\"30\"/>"
       "<field name=\"N\" start=\"31\" end=\"31\"/>\n</flags>\n"
       "<reg name=\"cpsr\" bitsize=\"32\" type=\"cpsr_flags\"/>\n"
       "</feature>\n"
       "<feature name=\"org.gnu.gdb.aarch64.fpu\">\n"
       "<vector id=\"v2d\" type=\"ieee_double\" count=\"2\"/><vector id=\"v2u\" type=\"uint64\" count=\"2\"/>"
       "<vector id=\"v2i\" type=\"int64\" count=\"2\"/><vector id=\"v4f\" type=\"ieee_single\" count=\"4\"/>"
       "<vector id=\"v4u\" type=\"uint32\" count=\"4\"/><vector id=\"v4i\" type=\"int32\" count=\"4\"/>"
       "<vector id=\"v8u\" type=\"uint16\" count=\"8\"/><vector id=\"v8i\" type=\"int16\" count=\"8\"/>"
       "<vector id=\"v16u\" type=\"uint8\" count=\"16\"/><vector id=\"v16i\" type=\"int8\" count=\"16\"/>"
       "<vector id=\"v1u\" type=\"uint128\" count=\"1\"/><vector id=\"v1i\" type=\"int128\" count=\"1\"/>\n"
       "<union id=\"vnd\"><field name=\"f\" type=\"v2d\"/><field name=\"u\" type=\"v2u\"/>"
       "<field name=\"s\" type=\"v2i\"/></union>\n"
       "<union id=\"vns\"><field name=\"f\" type=\"v4f\"/><field name=\"u\" type=\"v4u\"/>"
       "<field name=\"s\" type=\"v4i\"/></union>\n"
       "<union id=\"vnh\"><field name=\"u\" type=\"v8u\"/><field name=\"s\" type=\"v8i\"/></union>\n"
       "<union id=\"vnb\"><field name=\"u\" type=\"v16u\"/><field name=\"s\" type=\"v16i\"/></union>\n"
       "<union id=\"vnq\"><field name=\"u\" type=\"v1u\"/><field name=\"s\" type=\"v1i\"/></union>\n"
       "<union id=\"aarch64v\"><field name=\"d\" type=\"vnd\"/><field name=\"s\" type=\"vns\"/>"
       "<field name=\"h\" type=\"vnh\"/><field name=\"b\" type=\"vnb\"/><field name=\"q\" type=\"vnq\"/></union>\n";
  for (unsigned i = 0; i < 32; ++i)
    x += "<reg name=\"v" + std::to_string(i) + "\" bitsize=\"128\" type=\"aarch64v\"/>\n";
  x += "<reg name=\"fpsr\" bitsize=\"32\"/>\n<reg name=\"fpcr\" bitsize=\"32\"/>\n</feature>\n"
       "<feature name=\"org.gnu.gdb.aarch64.tls\">\n<reg name=\"tpidr\" bitsize=\"64\" type=\"data_ptr\"/>\n"
       "</feature>\n</target>\n";
  return x;
}

}  // namespace

std::string_view target_xml() {
  static std::string const xml = make_xml();
  return xml;
}

unsigned size_of(unsigned reg) {
  if (reg == cpsr || reg == fpsr || reg == fpcr)
    return 4;
  if (reg >= v0 && reg < v0 + 32)
    return 16;
  return 8;
}

std::string get(Cpu_context const& c, unsigned reg) {
  std::uint64_t w[2] = {0, 0};
  if (reg < 31)
    w[0] = c.x[reg];
  else if (reg == sp)
    w[0] = c.sp;
  else if (reg == pc)
    w[0] = c.pc;
  else if (reg == cpsr)
    w[0] = c.pstate;
  else if (reg >= v0 && reg < v0 + 32)
    w[0] = c.v[reg - v0][0], w[1] = c.v[reg - v0][1];
  else if (reg == fpsr)
    w[0] = c.fpsr;
  else if (reg == fpcr)
    w[0] = c.fpcr;
  else if (reg == tpidr)
    w[0] = c.tpidr_el0;
  return std::string(reinterpret_cast<char const*>(w), size_of(reg));  // the host is little-endian
}

void set(Cpu_context& c, unsigned reg, std::string_view bytes) {
  std::uint64_t w[2] = {0, 0};
  std::memcpy(w, bytes.data(), std::min<std::size_t>(bytes.size(), sizeof w));
  if (reg < 31)
    c.x[reg] = w[0];
  else if (reg == sp)
    c.sp = w[0];
  else if (reg == pc)
    c.pc = w[0];
  else if (reg == cpsr)
    c.pstate = std::uint32_t(w[0]);
  else if (reg >= v0 && reg < v0 + 32)
    c.v[reg - v0] = {w[0], w[1]};
  else if (reg == fpsr)
    c.fpsr = std::uint32_t(w[0]);
  else if (reg == fpcr)
    c.fpcr = std::uint32_t(w[0]);
  else if (reg == tpidr)
    c.tpidr_el0 = w[0];
}

}  // namespace Vqsim::Gdb_regs
