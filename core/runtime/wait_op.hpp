#pragma once

// The waiting machinery shared by AsyncMutex and Notify: a suspended coroutine is one heap-allocated op that
// a primitive keeps under its own std::mutex until it grants or withdraws it.

#include <mutex>
#include <type_traits>
#include <utility>

#include "core/runtime/net.hpp"

namespace zt::rt::detail {

// Intrusive FIFO of nodes that carry prev_, next_ and linked_.
template <class Node>
class IntrusiveList {
 public:
  bool empty() const { return head_ == nullptr; }

  void push_back(Node* n) {
    n->prev_ = tail_;
    n->next_ = nullptr;
    (tail_ ? tail_->next_ : head_) = n;
    tail_ = n;
    n->linked_ = true;
  }

  void erase(Node* n) {
    (n->prev_ ? n->prev_->next_ : head_) = n->next_;
    (n->next_ ? n->next_->prev_ : tail_) = n->prev_;
    n->prev_ = n->next_ = nullptr;
    n->linked_ = false;
  }

  void replace(Node* old_node, Node* new_node) {
    new_node->prev_ = old_node->prev_;
    new_node->next_ = old_node->next_;
    (new_node->prev_ ? new_node->prev_->next_ : head_) = new_node;
    (new_node->next_ ? new_node->next_->prev_ : tail_) = new_node;
    new_node->linked_ = true;
    old_node->prev_ = old_node->next_ = nullptr;
    old_node->linked_ = false;
  }

  Node* pop_front() {
    Node* n = head_;
    if (n) erase(n);
    return n;
  }

 private:
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

class WaitOp;

// Where an op waits. withdraw() runs when the op's cancellation fires: true means the op was still pending
// and has been removed, so the caller completes it with operation_aborted; false means it was granted
// already.
class WaitSource {
 public:
  virtual bool withdraw(WaitOp& op) = 0;

 protected:
  ~WaitSource() = default;
};

// One suspended wait. complete() hands the result to the waiter's own executor, never inline, so a primitive
// may call it from any thread; callers do so outside their lock, since a failed post destroys the waiter.
class WaitOp {
 public:
  // The op's place in its execution context's WaitRegistry.
  struct Hook {
    WaitOp* op;
    Hook* prev_ = nullptr;
    Hook* next_ = nullptr;
    bool linked_ = false;
  };

  explicit WaitOp(WaitSource& source) : source_(source) {}
  WaitOp(const WaitOp&) = delete;
  WaitOp& operator=(const WaitOp&) = delete;

  virtual void complete(boost::system::error_code ec) = 0;
  // Destroys the op, and with it the suspended waiter, without resuming it.
  virtual void destroy() = 0;

  WaitSource& source() const { return source_; }

  WaitOp* prev_ = nullptr;
  WaitOp* next_ = nullptr;
  bool linked_ = false;
  Hook hook_{this};

 protected:
  ~WaitOp() = default;

 private:
  WaitSource& source_;
};

// The ops still pending in one execution context. A suspended waiter is referenced only by the primitive it
// waits on, so the context's shutdown, which destroys every handler it holds, would never reach it, nor free
// what its frames own: this service does, at the context's shutdown.
class WaitRegistry final : public net::execution_context::service {
 public:
  static inline net::execution_context::id id;

  explicit WaitRegistry(net::execution_context& context) : service(context) {}

  void add(WaitOp& op) {
    std::lock_guard<std::mutex> lock(mutex_);
    ops_.push_back(&op.hook_);
  }
  // Harmless for an op that is no longer registered.
  void remove(WaitOp& op) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (op.hook_.linked_) ops_.erase(&op.hook_);
  }

 private:
  void shutdown() override;

  std::mutex mutex_;
  IntrusiveList<WaitOp::Hook> ops_;
};

template <class Handler>
class WaitOpImpl final : public WaitOp {
 public:
  WaitOpImpl(Handler handler, WaitSource& source, WaitRegistry& registry)
      : WaitOp(source),
        handler_(std::move(handler)),
        work_(net::prefer(net::get_associated_executor(handler_), net::execution::outstanding_work.tracked)),
        registry_(registry) {}

  void complete(boost::system::error_code ec) override {
    registry_.remove(*this);
    auto work = work_;
    net::post(work, Completion(this, ec));
  }

  void destroy() override {
    auto slot = net::get_associated_cancellation_slot(handler_);
    if (slot.is_connected()) slot.clear();
    delete this;
  }

  struct Canceller {
    explicit Canceller(WaitOpImpl* target) : op(target) {}
    void operator()(net::cancellation_type_t type) {
      constexpr auto handled =
          net::cancellation_type::terminal | net::cancellation_type::partial | net::cancellation_type::total;
      if ((type & handled) == net::cancellation_type::none) return;
      if (op->source().withdraw(*op)) op->complete(net::error::operation_aborted);
    }
    WaitOpImpl* op;
  };

 private:
  // Owns the op until it runs; if the executor drops it unrun (shutdown), the waiter is destroyed with it.
  class Completion {
   public:
    Completion(WaitOpImpl* op, boost::system::error_code ec) : op_(op), ec_(ec) {}
    Completion(Completion&& o) noexcept : op_(std::exchange(o.op_, nullptr)), ec_(o.ec_) {}
    Completion& operator=(Completion&&) = delete;
    ~Completion() {
      if (op_) op_->destroy();
    }

    void operator()() {
      WaitOpImpl* op = std::exchange(op_, nullptr);
      auto slot = net::get_associated_cancellation_slot(op->handler_);
      if (slot.is_connected()) slot.clear();
      Handler handler(std::move(op->handler_));
      delete op;
      std::move(handler)(ec_);
    }

   private:
    WaitOpImpl* op_;
    boost::system::error_code ec_;
  };

  Handler handler_;
  std::decay_t<decltype(net::prefer(net::get_associated_executor(std::declval<Handler&>()),
                                    net::execution::outstanding_work.tracked))>
      work_;
  WaitRegistry& registry_;
};

// Suspends the calling coroutine as one op of `source`. `enlist(op)` decides under the source's lock: true
// keeps the op to be granted or withdrawn later, false grants it at once.
template <class Enlist>
net::awaitable<void> async_wait(WaitSource& source, Enlist enlist) {
  auto initiate = [&source](auto handler, Enlist admit) {
    using H = std::decay_t<decltype(handler)>;
    auto slot = net::get_associated_cancellation_slot(handler);
    auto& registry = net::use_service<WaitRegistry>(
        net::query(net::get_associated_executor(handler), net::execution::context));
    auto* op = new WaitOpImpl<H>(std::move(handler), source, registry);
    // The initiation runs on the waiter's strand, where cancellation is emitted too, so installing the
    // canceller before the op becomes visible to other threads leaves no window. Registered before it is
    // admitted: a grant from another thread may follow at once, and it unregisters.
    if (slot.is_connected()) slot.template emplace<typename WaitOpImpl<H>::Canceller>(op);
    registry.add(*op);
    if (!admit(static_cast<WaitOp&>(*op))) op->complete({});
  };
  return net::async_initiate<decltype(net::use_awaitable), void(boost::system::error_code)>(
      std::move(initiate), net::use_awaitable, std::move(enlist));
}

}  // namespace zt::rt::detail
