# The stages' own cost per segment (detected to spoken, engines answering at once) against bare hand-offs
# through the same queues; the segmenter and the whole run loop over 10 minutes of 48 kHz stereo against
# copying the same blocks.
zt_benchmark(zt_pipeline_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp
  DEPS zt_pipeline)
