# The two local speech engines against bare baselines in the same run: Kokoro's synthesize of a 10-second WAV
# against decoding its base64 alone (and moving the reply over a bare pipe), Piper's call against a bare
# spawn-and-wait of the same quick script.
zt_benchmark(zt_tts_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tts_bench.cpp
  DEPS zt_tts_kokoro_worker_client zt_tts_piper zt_fake_worker)
