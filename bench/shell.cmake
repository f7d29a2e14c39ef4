# Start of the program to the page's first command call, and the resident memory then: the shell (bridge,
# permission check, plugins, events) against a bare WebKitGTK window loading the same embedded page.
if(TARGET zt_shell AND TARGET zt_page_assets)
  zt_benchmark(zt_shell_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp
    DEPS zt_shell zt_page_assets zt_runtime zt_fake_worker GTest::gtest)
endif()
