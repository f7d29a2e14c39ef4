#pragma once

#include <cstddef>
#include <memory>

#include "core/runtime/runtime.hpp"

namespace zt {

// A run holds two of the runtime's worker threads for long stretches: its audio-block wait (up to 200 ms at a
// time, for the whole run) and the speaker's Play wait (a plain sleep of up to 30 s per clip). The three
// stage tasks, the jump-to-live watcher, the event callbacks and the page's commands need threads beside
// those two, so the application never runs on fewer than six.
inline constexpr std::size_t kAppWorkerThreads = 6;
// The blocking pool serves the audio-source listing, the HTTP transfers of the cloud engines, the reading of
// Piper's output and the updater's transfers; an update's download can hold one of its threads for minutes.
inline constexpr std::size_t kAppBlockingThreads = 4;

// The runtime of the application's asynchronous commands and of every pipeline task.
std::unique_ptr<rt::Runtime> make_app_runtime();

}  // namespace zt
