#include "core/runtime/wait_op.hpp"

#include <vector>

namespace zt::rt::detail {

void WaitRegistry::shutdown() {
  std::vector<WaitOp*> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (WaitOp::Hook* hook = ops_.pop_front()) pending.push_back(hook->op);
  }
  // Every op leaves its primitive before any is destroyed: destroying a waiter's frames can destroy a
  // primitive that another waiter is listed in, and a guard released there must hand the mutex to no one.
  std::erase_if(pending, [](WaitOp* op) { return !op->source().withdraw(*op); });
  for (WaitOp* op : pending) op->destroy();
}

}  // namespace zt::rt::detail
