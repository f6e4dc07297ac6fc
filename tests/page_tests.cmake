# The page's unit tests, the packer's tests, the end-to-end suite, the llama-server checks and the
# window smoke test, all under ctest so one command runs everything.
add_test(NAME page_unit COMMAND ${NPM_EXECUTABLE} run --silent test
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
add_test(NAME page_pack_assets COMMAND ${NPM_EXECUTABLE} run --silent test:scripts
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
# The end-to-end suites and the real-window chat bind 127.0.0.1:18081 (the only model port the
# page may reach): they take one lock so that two build trees on one machine never meet there.
add_test(NAME page_e2e COMMAND flock /tmp/qv-18081.lock ${NPM_EXECUTABLE} run --silent e2e
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
set_tests_properties(page_e2e PROPERTIES
  ENVIRONMENT "QUORVANTA_BIN=$<TARGET_FILE:quorvanta>;QUORVANTA_BINARY_DIR=${CMAKE_BINARY_DIR}"
  TIMEOUT 900 RUN_SERIAL TRUE)

add_test(NAME window_smoke COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/window_smoke.sh $<TARGET_FILE:quorvanta>)
set_tests_properties(window_smoke PROPERTIES TIMEOUT 120)
add_test(NAME window_deep_link COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/window_deep_link.sh
         $<TARGET_FILE:quorvanta> $<TARGET_FILE:x_close_request>)
set_tests_properties(window_deep_link PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
add_test(NAME window_persistence COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/window_persistence.sh $<TARGET_FILE:quorvanta>)
set_tests_properties(window_persistence PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
add_test(NAME window_settings COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/window_settings.sh $<TARGET_FILE:quorvanta>)
set_tests_properties(window_settings PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# A document attached through GTK's file chooser in the real window reaches the fake server's
# request; binds 18081.
add_test(NAME window_attach COMMAND flock /tmp/qv-18081.lock ${CMAKE_CURRENT_SOURCE_DIR}/app/window_attach.sh $<TARGET_FILE:quorvanta>)
set_tests_properties(window_attach PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)

add_test(NAME fake_llama_server COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/fakes/test_fake_llama_server.py)
set_tests_properties(fake_llama_server PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
  ENVIRONMENT "LLAMA_SERVER=${CMAKE_BINARY_DIR}/llama-server/llama-server")
if(QUORVANTA_LLAMA_SERVER)
  add_test(NAME real_llama_smoke COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/smoke_real_server.sh
           ${CMAKE_BINARY_DIR}/llama-server/llama-server)
  set_tests_properties(real_llama_smoke PROPERTIES TIMEOUT 300)
  # A chat in the real window with the real server beside the program; binds 18081.
  add_test(NAME window_chat COMMAND flock /tmp/qv-18081.lock ${CMAKE_CURRENT_SOURCE_DIR}/app/window_chat.sh $<TARGET_FILE:quorvanta>)
  set_tests_properties(window_chat PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endif()
