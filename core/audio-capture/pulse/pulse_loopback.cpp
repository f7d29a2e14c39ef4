/*
 * Implements LoopbackSource over the sound server in two modes. Without a pid it records the
 * default sink's monitor through one stream. With a pid it subscribes to sink-input events and
 * lists the existing sink inputs. For each one whose process, named by the stream or else by its
 * client, is in the pid's tree, it looks up that sink's monitor and records just that sink input
 * from it. Every stream feeds its own StreamMixer input, and next_packet pulls the mixed frames.
 * All server callbacks run inside Connection::iterate, so they only change state on the thread
 * that turns the loop.
 */
#include "core/audio-capture/pulse/pulse_loopback.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/audio-capture/process_snapshot.hpp"
#include "core/audio-capture/pulse/pulse_connection.hpp"
#include "core/audio-capture/pulse/pulse_sessions.hpp"
#include "core/audio-capture/stream_mixer.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Interleaved float32 stereo at 48 kHz, the layout StreamMixer's kFrameBytes assumes: 8 bytes a
// frame.
constexpr pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, 48000, 2};
// Without a fragment size the server delivers in bursts of seconds.
constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;
// How far one stream of a tree may run ahead of a stalled one before the stalled one counts as silence.
constexpr std::size_t kMaxLagFrames = 48000 / 10;

class PulseLoopback;

// One record stream feeding one mixer input.
struct Capture {
  // The static stream callbacks receive only this Capture as user data and reach the mixer and
  // connection through owner.
  PulseLoopback* owner;
  std::optional<std::uint32_t> sink_input;  // none for the whole monitor
  StreamMixer::InputId input;
  pa_stream* stream = nullptr;
  // Set once the stream will feed no more; an ended capture whose stream is released is erased by
  // forget_ended_streams.
  bool ended = false;
};

class PulseLoopback final : public LoopbackSource {
 public:
  PulseLoopback(std::unique_ptr<pulse::Connection> connection, std::optional<std::uint32_t> pid)
      : connection_(std::move(connection)), pid_(pid), mixer_(kMaxLagFrames) {}

  // Callbacks are detached before the streams are released. connection_ is declared first, so the
  // context is destroyed after the streams and lookups that use it.
  ~PulseLoopback() override {
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    for (auto& capture : captures_) release(*capture);
  }

  // Turns the loop until the stream leaves the creating state; only READY counts as opened, while
  // a failed or terminated stream reports the context's error.
  Status open_whole_output() {
    Capture& capture = add_capture(std::nullopt);
    if (!capture.stream) return connection_->error("failed to open the default output's monitor");
    pa_buffer_attr attr = record_attr();
    if (pa_stream_connect_record(capture.stream, "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      return connection_->error("failed to open the default output's monitor");
    }
    auto settled = [&capture] { return pa_stream_get_state(capture.stream) != PA_STREAM_CREATING; };
    if (Status s = connection_->run_until(settled, "failed to open the default output's monitor"); !s)
      return s;
    if (pa_stream_get_state(capture.stream) != PA_STREAM_READY) {
      return connection_->error("failed to open the default output's monitor");
    }
    return {};
  }

  // The subscribe callback is installed before subscribing and listing, so a sink input that
  // appears between the two is still seen; following() keeps one reported by both from being
  // recorded twice.
  Status open_tree() {
    // open_pulse_loopback calls this only when a pid was given, so pid_ is set here.
    if (!process_exists(*pid_)) {
      return Error(fmt::format("process {} does not exist", *pid_));
    }
    pa_context* c = connection_->context();
    pa_context_set_subscribe_callback(c, &PulseLoopback::on_event, this);
    constexpr std::string_view kFollow = "failed to follow the streams of the sound server";
    if (Status s = connection_->await(
            pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr), kFollow);
        !s) {
      return s;
    }
    if (Status s = connection_->await(
            pa_context_get_sink_input_info_list(c, &PulseLoopback::on_sink_input, this), kFollow);
        !s) {
      return s;
    }
    return {};
  }

  Result<std::span<const std::byte>> next_packet() override {
    if (!connection_->usable()) return connection_->error("lost the connection to the sound server");
    // In whole-output mode the only capture is front(). Once it has ended, the stored error is
    // returned, which on_state replaced with the context's error if the stream failed.
    if (!pid_ && captures_.front()->ended) return stream_error_;
    packet_.clear();
    // The mixer may have nothing ready, and the returned span is then empty.
    mixer_.pull(packet_);
    return std::span<const std::byte>(packet_);
  }

  Status release_packet() override {
    packet_.clear();
    return {};
  }

  Wait wait_event(std::chrono::milliseconds limit) override {
    // Stream and event callbacks run inside this turn, so captures may end here; the ended ones
    // are released right after.
    int dispatched = connection_->iterate(limit);
    if (dispatched < 0) return Wait::failed;
    forget_ended_streams();
    return dispatched > 0 ? Wait::event : Wait::timeout;
  }

  Status stop() override {
    if (!connection_->usable()) return connection_->error("failed to stop the capture stream");
    for (auto& capture : captures_) {
      // A stream still being created cannot be disconnected yet; releasing it ends it.
      if (capture->ended || !capture->stream || pa_stream_get_state(capture->stream) != PA_STREAM_READY)
        continue;
      if (pa_stream_disconnect(capture->stream) < 0) {
        return connection_->error("failed to stop the capture stream");
      }
      capture->ended = true;
    }
    return {};
  }

 private:
  // Only the fragment size is set: 20 ms of kSpec is 960 frames × 8 bytes = 7680 bytes;
  // (uint32_t)-1 leaves the other fields to the server.
  static pa_buffer_attr record_attr() {
    constexpr auto kAny = static_cast<std::uint32_t>(-1);
    return pa_buffer_attr{kAny, kAny, kAny, kAny,
                          static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &kSpec))};
  }

  Capture& add_capture(std::optional<std::uint32_t> sink_input) {
    // The mixer input is added even when pa_stream_new fails; follow then ends it so that it does
    // not hold back the mix.
    auto capture = std::make_unique<Capture>(Capture{this, sink_input, mixer_.add_input()});
    capture->stream = pa_stream_new(connection_->context(), "capture", &kSpec, nullptr);
    if (capture->stream) {
      // Captures are held by unique_ptr, so the address given as callback user data stays put when
      // captures_ grows.
      pa_stream_set_state_callback(capture->stream, &PulseLoopback::on_state, capture.get());
      pa_stream_set_read_callback(capture->stream, &PulseLoopback::on_read, capture.get());
    }
    captures_.push_back(std::move(capture));
    return *captures_.back();
  }

  // Callbacks are detached first so that the state change after disconnecting is not delivered to
  // a Capture about to be erased.
  void release(Capture& capture) {
    if (!capture.stream) return;
    pa_stream_set_state_callback(capture.stream, nullptr, nullptr);
    pa_stream_set_read_callback(capture.stream, nullptr, nullptr);
    if (!capture.ended && pa_stream_get_state(capture.stream) == PA_STREAM_READY)
      pa_stream_disconnect(capture.stream);
    pa_stream_unref(capture.stream);
    capture.stream = nullptr;
  }

  // A sink input counts as followed while a live capture records it or a lookup for it is pending.
  // Ended captures do not count, so a sink input seen again after its stream ended can be followed
  // anew.
  bool following(std::uint32_t sink_input) const {
    return std::any_of(captures_.begin(), captures_.end(),
                       [sink_input](const auto& c) { return !c->ended && c->sink_input == sink_input; }) ||
           std::any_of(lookups_.begin(), lookups_.end(),
                       [sink_input](const auto& l) { return l->sink_input == sink_input; });
  }

  // A stream of the tree joins: it records only that sink input, from its sink's monitor.
  void follow(std::uint32_t sink_input, const char* monitor) {
    // The monitor stream is chosen before connecting, so the record stream takes only that sink
    // input from the sink's monitor.
    Capture& capture = add_capture(sink_input);
    pa_buffer_attr attr = record_attr();
    if (!capture.stream || pa_stream_set_monitor_stream(capture.stream, sink_input) < 0 ||
        pa_stream_connect_record(capture.stream, monitor, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      // The sink input vanished in the meantime; a later event brings it back if it still exists.
      end(capture);
    }
  }

  // Repeated ends, such as a remove event followed by the stream's terminated state, tell the
  // mixer only once.
  void end(Capture& capture) {
    if (capture.ended) return;
    capture.ended = true;
    mixer_.end_input(capture.input);
  }

  void forget_ended_streams() {
    if (!pid_) return;  // the whole monitor's end is reported by next_packet
    for (auto& capture : captures_) {
      if (capture->ended) release(*capture);
    }
    // After the loop every ended capture has a null stream, so all of them are erased; their mixer
    // inputs still drain in pull.
    std::erase_if(captures_, [](const auto& c) { return c->ended && !c->stream; });
  }

  // Drains everything readable in one call. Each peeked fragment is dropped before the next peek,
  // and a zero length means nothing is buffered, so nothing is dropped then.
  static void on_read(pa_stream* s, std::size_t, void* user) {
    auto* capture = static_cast<Capture*>(user);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
      if (data) {
        capture->owner->mixer_.push(capture->input, std::span(static_cast<const std::byte*>(data), n));
      } else {
        capture->owner->mixer_.push_silence(capture->input, n);  // a hole keeps its place in time
      }
      pa_stream_drop(s);
    }
  }

  static void on_state(pa_stream* s, void* user) {
    auto* capture = static_cast<Capture*>(user);
    pa_stream_state_t state = pa_stream_get_state(s);
    // Only the final states matter; creating and ready changes are ignored.
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    PulseLoopback* self = capture->owner;
    // Only a failed whole-output stream replaces the default error that next_packet returns; a
    // tree stream's failure just ends its mixer input.
    if (!capture->sink_input && state == PA_STREAM_FAILED) {
      self->stream_error_ = self->connection_->error("the default output's monitor failed");
    }
    self->end(*capture);
  }

  static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
    auto* self = static_cast<PulseLoopback*>(user);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    // On removal, every live capture of that index is disconnected if ready and ended; captures
    // that have already ended are left alone.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
      for (auto& capture : self->captures_) {
        if (capture->sink_input == index && !capture->ended) {
          if (capture->stream && pa_stream_get_state(capture->stream) == PA_STREAM_READY) {
            pa_stream_disconnect(capture->stream);
          }
          self->end(*capture);
        }
      }
      return;
    }
    // New or changed: it may belong to the tree now.
    if (pa_operation* op = pa_context_get_sink_input_info(c, index, &PulseLoopback::on_sink_input, self)) {
      pa_operation_unref(op);
    }
  }

  // A sink input that may belong to the tree, while its client's process or its sink's monitor is looked up.
  struct Lookup {
    PulseLoopback* owner;
    std::uint32_t sink_input;
    std::uint32_t sink;
  };

  // Starts a request for `lookup`, kept until the request's last answer.
  template <typename Request>
  void look_up(Lookup lookup, Request request) {
    // The Lookup is heap-held so its address, passed as user data, survives lookups_ growing. If
    // the request cannot be sent, it is dropped and nothing is recorded.
    auto held = std::make_unique<Lookup>(lookup);
    pa_operation* op = request(held.get());
    if (!op) return;
    pa_operation_unref(op);
    lookups_.push_back(std::move(held));
  }

  // Matched by address; called from the request's final callback, after which the pointer is not
  // used again.
  void finish(const Lookup* lookup) {
    std::erase_if(lookups_, [lookup](const auto& l) { return l.get() == lookup; });
  }

  void look_up_monitor(pa_context* c, std::uint32_t sink_input, std::uint32_t sink) {
    look_up(Lookup{this, sink_input, sink}, [c, sink](Lookup* l) {
      return pa_context_get_sink_info_by_index(c, sink, &PulseLoopback::on_sink, l);
    });
  }

  static void on_sink_input(pa_context* c, const pa_sink_input_info* info, int eol, void* user) {
    // Serves both the initial list and single-index requests; the end-of-list call carries no
    // record.
    if (eol != 0 || !info) return;
    auto* self = static_cast<PulseLoopback*>(user);
    // A sink input already recorded or being looked up is not started again.
    if (self->following(info->index)) return;
    const pulse::StreamOwner owner = pulse::stream_owner(*info);
    if (owner.pid) {
      // A stream naming its own pid is checked at once; one naming only a client needs that
      // client's properties first.
      if (in_process_tree(*owner.pid, *self->pid_)) self->look_up_monitor(c, info->index, info->sink);
      return;
    }
    if (!owner.client) return;
    self->look_up(Lookup{self, info->index, info->sink}, [c, client = *owner.client](Lookup* l) {
      return pa_context_get_client_info(c, client, &PulseLoopback::on_client, l);
    });
  }

  static void on_client(pa_context* c, const pa_client_info* info, int eol, void* user) {
    auto* lookup = static_cast<Lookup*>(user);
    PulseLoopback* self = lookup->owner;
    // A nonzero eol means the answer is complete or failed, and this lookup ends; any monitor
    // lookup it started was registered first, so following() sees the sink input throughout.
    if (eol != 0) {
      self->finish(lookup);
      return;
    }
    auto pid = info ? pulse::stream_process_id(info->proplist) : std::nullopt;
    if (pid && in_process_tree(*pid, *self->pid_)) self->look_up_monitor(c, lookup->sink_input, lookup->sink);
  }

  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* lookup = static_cast<Lookup*>(user);
    PulseLoopback* self = lookup->owner;
    // Each sink record starts a capture before the lookup finishes, so following() never sees a
    // gap for this sink input.
    if (eol == 0) {
      if (info && info->monitor_source_name) self->follow(lookup->sink_input, info->monitor_source_name);
      return;
    }
    self->finish(lookup);
  }

  std::unique_ptr<pulse::Connection> connection_;
  std::optional<std::uint32_t> pid_;
  StreamMixer mixer_;
  std::vector<std::unique_ptr<Capture>> captures_;
  std::vector<std::unique_ptr<Lookup>> lookups_;
  std::vector<std::byte> packet_;
  Error stream_error_{"the default output's monitor ended"};
};

}  // namespace

// The pid chooses the mode. A failed open destroys the source, which releases any stream already
// created.
Result<std::unique_ptr<LoopbackSource>> open_pulse_loopback(std::optional<std::uint32_t> pid) {
  auto connection = pulse::Connection::open();
  if (!connection) return std::move(connection).error();
  auto source = std::make_unique<PulseLoopback>(std::move(connection).value(), pid);
  Status opened = pid ? source->open_tree() : source->open_whole_output();
  if (!opened) return std::move(opened).error();
  return std::unique_ptr<LoopbackSource>(std::move(source));
}

}  // namespace zt
