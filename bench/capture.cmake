# CPU time of the capture thread per second of captured audio (whole mix), against a bare recorder of the
# same monitor in the same run. Needs a sound server (PULSE_SERVER); skips with a message without one.
zt_benchmark(zt_capture_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp
  DEPS zt_audio_capture)
