# The mixer's cost in the output callback per second of 48 kHz stereo output, with one and with four players
# (one of them at speed 1.6), against copying the same frames; and the cost of preparing one second of a
# speech clip (decoding and resampling on the caller's thread) at speed 1.0 and 1.6.
zt_benchmark(zt_playback_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_bench.cpp
  DEPS zt_audio_output)
