// Debug objects: one word, the function number; the reply's label is the result.
#include <orvel/debug_obj.hpp>

namespace Orvel {

long Debug_obj::debug(unsigned long function) const noexcept {
  return Proto::Debug_obj::debug::call(*this, function, vq_utcb_wrap());
}

}  // namespace Orvel
