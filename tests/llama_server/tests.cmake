# The fake and real servers and the tiny model generator, handed to the tests by path. Tests
# that need the real server skip when it is absent.
if(QUORVANTA_LLAMA_SERVER)
  set(quorvanta_real_llama "${QUORVANTA_LLAMA_SERVER}")
elseif(DEFINED ENV{QUORVANTA_CACHE})
  set(quorvanta_real_llama "$ENV{QUORVANTA_CACHE}/llama-server-3.21.1/llama-server")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(quorvanta_real_llama "$ENV{XDG_CACHE_HOME}/quorvanta/llama-server-3.21.1/llama-server")
else()
  set(quorvanta_real_llama "$ENV{HOME}/.cache/quorvanta/llama-server-3.21.1/llama-server")
endif()
list(APPEND QUORVANTA_TEST_ENV
     "QUORVANTA_FAKE_LLAMA=${CMAKE_SOURCE_DIR}/tests/fakes/fake_llama_server.py"
     "QUORVANTA_TINY_GGUF=${CMAKE_SOURCE_DIR}/tests/fixtures/make_tiny_gguf.py"
     "QUORVANTA_REAL_LLAMA=${quorvanta_real_llama}")
# The same paths compiled in: the discovered tests' ENVIRONMENT keeps only the list's first entry.
target_compile_definitions(
  ${QUORVANTA_TEST_TARGET}
  PRIVATE "QUORVANTA_DEFAULT_FAKE_LLAMA=\"${CMAKE_SOURCE_DIR}/tests/fakes/fake_llama_server.py\""
          "QUORVANTA_DEFAULT_TINY_GGUF=\"${CMAKE_SOURCE_DIR}/tests/fixtures/make_tiny_gguf.py\""
          "QUORVANTA_DEFAULT_REAL_LLAMA=\"${quorvanta_real_llama}\"")
