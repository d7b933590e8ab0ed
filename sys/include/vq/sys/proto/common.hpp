// What every protocol header of the runtime's services needs.
#pragma once
#include <vq/sys/cap.hpp>
#include <vq/sys/ipc/rpc.hpp>
#include <vq/sys/msgtag.h>

namespace Orvel::Proto {
namespace Ipc = Vq::Ipc;
}
namespace Vq::Proto {
namespace Ipc = Vq::Ipc;
}
