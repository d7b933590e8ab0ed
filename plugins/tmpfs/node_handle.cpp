// What handles on directories and regular files share: their counts on the node and on the
// link it was opened through, and the calls on the node's status.
#include <sys/time.h>
#include <utime.h>

#include "tmpfs.h"

namespace Tmpfs {

Node_handle::Node_handle(Node *node, Node *via) noexcept : _node(node), _via(via)
{
  node->add_ref();
  if (via)
    via->add_ref();
}

Node_handle::~Node_handle()
{
  Guard g(fs());
  if (_via)
    _via->drop();
  _node->drop();
}

int Node_handle::fstat64(struct stat64 *st) const
{
  Guard g(fs());
  return _node->stat(st);
}

int Node_handle::fchmod(mode_t mode) { return _node->change(&Node::set_mode, mode); }

int Node_handle::utime(struct utimbuf const *times)
{
  if (!times)
    return _node->change(&Node::set_times, nullptr);
  struct timespec t[2] = {{times->actime, 0}, {times->modtime, 0}};
  return _node->change(&Node::set_times, t);
}

int Node_handle::utimes(struct timeval const *times)
{
  if (!times)
    return _node->change(&Node::set_times, nullptr);
  struct timespec t[2] = {{times[0].tv_sec, times[0].tv_usec * 1000},
                          {times[1].tv_sec, times[1].tv_usec * 1000}};
  return _node->change(&Node::set_times, t);
}

ssize_t Node_handle::readlink(char *buf, size_t size)
{
  return _via ? static_cast<Symlink_node *>(_via)->read_target(buf, size) : -EINVAL;
}

int Node_handle::check_ready(Ready_type type) { return type != Ready_except; }
int Node_handle::fsync() const { return 0; }
int Node_handle::fdatasync() const { return 0; }

}  // namespace Tmpfs
