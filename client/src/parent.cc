/*
 * Sends the parent a signal and value in one call; exit status travels this way.
 */
#include <orvel/parent.hpp>
#include <vq/sys/proto/parent.hpp>

namespace Orvel {

long Parent::signal(unsigned long sig, unsigned long value) const noexcept {
  return Proto::Parent::signal::inline_call(*this, sig, value, vq_utcb_wrap());
}

void exit_notify(orvel_env_record const* env, int status) noexcept {
  if (!env || vq_is_invalid_cap(env->parent))
    return;
  // Going through long sign-extends: -1 arrives as all ones.
  Parent(env->parent).signal(Parent::Sig_exit, (unsigned long)(long)status);
}

}  // namespace Orvel
