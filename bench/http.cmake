# The chat-completion translator's call against the loopback HTTPS server: the first call of a new translator
# (TLS handshake) and calls on its kept connection, against a bare libcurl easy handle doing the same request.
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
zt_benchmark(zt_http_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp
  DEPS zt_translation_llm_client zt_https_test_server CURL::libcurl fmt::fmt)
