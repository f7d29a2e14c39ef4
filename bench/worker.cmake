# transcribe of 8 s at 48 kHz against a fake worker that only reads the line and answers, against writing the
# same line to the same kind of worker over a bare pipe and reading its answer, in the same run.
zt_benchmark(zt_worker_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_bench.cpp
  DEPS zt_asr_worker_client zt_fake_worker)
