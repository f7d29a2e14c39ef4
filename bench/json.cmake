# The request-line writer against a bare std::to_chars loop over the same floats.
zt_benchmark(zt_json_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_bench.cpp
  DEPS zt_support)
