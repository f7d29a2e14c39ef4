/*
 * Wraps a sound server client context and a private pa_mainloop that the caller turns by hand.
 * open connects and turns the loop until the context is ready. run_until turns it until a
 * predicate holds, a deadline passes or the context fails. await builds on run_until to wait for
 * one pa_operation and then release it. Each wait checks the context's state before every turn, so
 * a broken connection ends the wait with the server's own error text.
 */
#include "core/audio-capture/pulse/pulse_connection.hpp"

#include "core/support/time.hpp"

namespace zt::pulse {

Result<std::unique_ptr<Connection>> Connection::open(std::chrono::milliseconds limit) {
  std::unique_ptr<Connection> c(new Connection());
  c->loop_ = pa_mainloop_new();
  if (!c->loop_) return Error("failed to create the sound server client loop");
  c->context_ = pa_context_new(pa_mainloop_get_api(c->loop_), "zorvikTranslator");
  if (!c->context_) return Error("failed to create the sound server client");
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    return c->error("failed to connect to the sound server");
  }
  // run_until needs a predicate; a raw pointer is enough because c outlives the wait and is only
  // moved out afterwards.
  Connection* raw = c.get();
  auto ready = [raw] { return pa_context_get_state(raw->context_) == PA_CONTEXT_READY; };
  if (Status s = c->run_until(ready, "failed to connect to the sound server", limit); !s) {
    return std::move(s).error();
  }
  return c;
}

// The context is disconnected and unreferenced before the loop whose API it was created on is
// freed.
Connection::~Connection() {
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

bool Connection::usable() const {
  pa_context_state_t state = pa_context_get_state(context_);
  // Any other state, including the ones still connecting, counts as usable, so run_until keeps
  // turning the loop while the connection is being set up.
  return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
}

Error Connection::error(std::string what) const {
  return Error::wrap(std::move(what), Error(pa_strerror(pa_context_errno(context_))));
}

int Connection::iterate(std::chrono::milliseconds limit) {
  auto usec = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  // The limit is narrowed to int microseconds for pa_mainloop_prepare: the default 10000 ms
  // becomes 10,000,000, well inside int range.
  if (pa_mainloop_prepare(loop_, static_cast<int>(usec)) < 0) return -1;
  if (pa_mainloop_poll(loop_) < 0) return -1;
  return pa_mainloop_dispatch(loop_);
}

Status Connection::run_until(const std::function<bool()>& done, std::string_view what,
                             std::chrono::milliseconds limit) {
  // The deadline covers the whole wait, not one turn: with a 10 s limit and 3 s already spent, the
  // next turn may block for at most 7 s.
  const MonoInstant deadline = MonoClock::now() + limit;
  while (!done()) {
    if (!usable()) return error(std::string(what));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MonoClock::now());
    // duration_cast truncates, so less than one millisecond left counts as none and the wait ends
    // as timed out.
    if (left.count() <= 0) {
      return Error::wrap(std::string(what), Error("the sound server did not answer in time"));
    }
    if (iterate(left) < 0)
      return Error::wrap(std::string(what), Error("the sound server client loop failed"));
  }
  return {};
}

Status Connection::await(pa_operation* op, std::string_view what, std::chrono::milliseconds limit) {
  if (!op) return error(std::string(what));
  auto finished = [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; };
  Status s = run_until(finished, what, limit);
  // A request given up must not call back into its caller's state later.
  if (!s && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  // The final state is read before the operation is released, since op must not be touched after
  // pa_operation_unref.
  bool cancelled = pa_operation_get_state(op) == PA_OPERATION_CANCELLED;
  pa_operation_unref(op);
  if (!s) return s;
  // An operation that ended cancelled rather than done is still a failure, reported with the
  // context's last error.
  if (cancelled) return error(std::string(what));
  return {};
}

}  // namespace zt::pulse
