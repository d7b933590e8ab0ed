// Result codes that kernel objects and servers answer with (negative labels).
#pragma once

namespace Vqsim::Err {
constexpr long perm = -1;            // operation not permitted
constexpr long noent = -2;           // no such object
constexpr long io = -5;
constexpr long again = -11;
constexpr long nomem = -12;
constexpr long access = -13;
constexpr long busy = -16;
constexpr long exist = -17;
constexpr long nodev = -19;
constexpr long notdir = -20;
constexpr long inval = -22;
constexpr long fbig = -27;
constexpr long range = -34;
constexpr long nametoolong = -36;
constexpr long badop = -38;          // unknown operation ("Invalid request")
constexpr long badproto = -39;       // wrong protocol label
constexpr long addrnotavail = -99;
constexpr long msg_short = -1001;    // request shorter than its operation needs
constexpr long msg_long = -1002;     // request or reply larger than the registers
constexpr long msg_missing = -1003;  // a required capability is missing
}  // namespace Vqsim::Err
