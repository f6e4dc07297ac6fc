# Copies of the program pointed at a loopback update feed, for the end-to-end update tests:
# version A (this version) and version B (one patch later), both with the feed at
# https://127.0.0.1:18444 (the end-to-end suites hold one lock, so the port is theirs), a key
# pair made here with minisign, and the feed's certificate authority in update-feed/ca.pem,
# which the tests write before they start a copy. `cmake --install <build> --component
# update-test-a|update-test-b --prefix <dir> --strip` installs either.
find_program(MINISIGN_EXECUTABLE minisign)
if(NOT MINISIGN_EXECUTABLE)
  message(STATUS "minisign not found: the end-to-end update tests are not built")
  return()
endif()

set(feed_dir ${CMAKE_BINARY_DIR}/update-feed)
file(MAKE_DIRECTORY ${feed_dir})
if(NOT EXISTS ${feed_dir}/feed.key OR NOT EXISTS ${feed_dir}/feed.pub)
  execute_process(COMMAND ${MINISIGN_EXECUTABLE} -G -f -W -p ${feed_dir}/feed.pub -s ${feed_dir}/feed.key
                  INPUT_FILE /dev/null OUTPUT_QUIET RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "minisign could not make the update tests' key pair")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${feed_dir}/feed.pub OUTPUT_VARIABLE feed_pubkey
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
set(version_b ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch})
foreach(copy a b)
  set(version ${PROJECT_VERSION})
  if(copy STREQUAL "b")
    set(version ${version_b})
  endif()
  quorvanta_program(quorvanta_update_${copy} VERSION ${version} HOST 127.0.0.1:18444
                    PUBKEY "${feed_pubkey}" CA_FILE ${feed_dir}/ca.pem)
  set_target_properties(quorvanta_update_${copy} PROPERTIES OUTPUT_NAME quorvanta
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/update-${copy})
  quorvanta_install_layout(quorvanta_update_${copy} ${version} update-test-${copy} EXCLUDE_FROM_ALL)
endforeach()
file(WRITE ${feed_dir}/versions.json "{\"a\": \"${PROJECT_VERSION}\", \"b\": \"${version_b}\"}\n")
