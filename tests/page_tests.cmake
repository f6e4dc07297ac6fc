# The page's unit tests, the packer's tests, the end-to-end suite, the llama-server checks and the
# window smoke test, all under ctest so one command runs everything.
add_test(NAME page_unit COMMAND ${NPM_EXECUTABLE} run --silent test
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
add_test(NAME page_pack_assets COMMAND ${NPM_EXECUTABLE} run --silent test:scripts
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
# The sizes of the entry chunk and of the first screen's scripts, against their budgets.
add_test(NAME page_budget COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/page-budget.mjs ${QUORVANTA_DIST_DIR})
# The end-to-end suite, a test per file (what `npm run e2e` runs one after another, with its node
# flags). The suites and the real-window tests bind 127.0.0.1:18081 (the only model port the page
# may reach) and 18444 (the update feed): own_network.sh gives each a loopback of its own when run
# as root, so they run side by side, else it holds them to one at a time by a lock (which ctest
# knows of, so that a test waiting for it does not hold a slot and its time limit).
set(own_network ${CMAKE_CURRENT_SOURCE_DIR}/own_network.sh)
execute_process(COMMAND ${own_network} --can-isolate RESULT_VARIABLE isolated OUTPUT_QUIET ERROR_QUIET)
set(port_lock)
if(NOT isolated EQUAL 0)
  set(port_lock RESOURCE_LOCK loopback_18081)
endif()
file(GLOB page_e2e_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/frontend
     ${CMAKE_SOURCE_DIR}/frontend/e2e/*.test.mjs)
foreach(file ${page_e2e_files})
  string(REGEX REPLACE "^e2e/(.*)\\.test\\.mjs$" "\\1" suite ${file})
  add_test(NAME page_e2e.${suite}
           COMMAND ${own_network} ${NODE_EXECUTABLE} --max-http-header-size=131072 --test ${file}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  set_tests_properties(page_e2e.${suite} PROPERTIES LABELS page_e2e TIMEOUT 900 ${port_lock}
    ENVIRONMENT "QUORVANTA_BIN=$<TARGET_FILE:quorvanta>;QUORVANTA_BINARY_DIR=${CMAKE_BINARY_DIR}")
endforeach()

add_test(NAME window_smoke COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/window_smoke.sh $<TARGET_FILE:quorvanta>)
set_tests_properties(window_smoke PROPERTIES TIMEOUT 120)
add_test(NAME window_deep_link COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/window_deep_link.sh
         $<TARGET_FILE:quorvanta> $<TARGET_FILE:x_close_request>)
set_tests_properties(window_deep_link PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
# With the fake llama-server beside the program; binds 18081.
add_test(NAME window_persistence COMMAND ${own_network} ${CMAKE_CURRENT_SOURCE_DIR}/app/window_persistence.sh $<TARGET_FILE:quorvanta>)
set_tests_properties(window_persistence PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 ${port_lock})
add_test(NAME window_settings COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/window_settings.sh $<TARGET_FILE:quorvanta>)
set_tests_properties(window_settings PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# A document attached through GTK's file chooser in the real window reaches the fake server's
# request; binds 18081.
add_test(NAME window_attach COMMAND ${own_network} ${CMAKE_CURRENT_SOURCE_DIR}/app/window_attach.sh $<TARGET_FILE:quorvanta>)
set_tests_properties(window_attach PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 ${port_lock})

add_test(NAME fake_llama_server COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/fakes/test_fake_llama_server.py)
set_tests_properties(fake_llama_server PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
  ENVIRONMENT "LLAMA_SERVER=${CMAKE_BINARY_DIR}/llama-server/llama-server")
if(QUORVANTA_LLAMA_SERVER)
  add_test(NAME real_llama_smoke COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/smoke_real_server.sh
           ${CMAKE_BINARY_DIR}/llama-server/llama-server)
  set_tests_properties(real_llama_smoke PROPERTIES TIMEOUT 300)
  # A chat in the real window with the real server beside the program; binds 18081.
  add_test(NAME window_chat COMMAND ${own_network} ${CMAKE_CURRENT_SOURCE_DIR}/app/window_chat.sh $<TARGET_FILE:quorvanta>)
  set_tests_properties(window_chat PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 ${port_lock})
endif()
