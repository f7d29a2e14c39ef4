# start_pipeline against spawning its three interpreters bare, and the per-segment overhead of the whole
# application core, with the fake workers of app/testing; both need the sound server (PULSE_SERVER).
zt_benchmark(zt_app_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_bench.cpp
  DEPS zt_app_core)
target_compile_definitions(zt_app_bench PRIVATE
  ZT_FAKE_APP_WORKER="${PROJECT_SOURCE_DIR}/app/testing/fake_app_worker.py")
