# The program without its page (an empty asset table and a driver for commands on standard
# input), a helper that sends a window manager's close request, and the scripts that run both
# under dbus-run-session and xvfb-run.
add_executable(lifecycle_host ${CMAKE_CURRENT_LIST_DIR}/lifecycle_host.cpp)
target_link_libraries(lifecycle_host PRIVATE quorvanta::gtk_shell quorvanta::loopback_shell
                      quorvanta::app)

pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(x_close_request ${CMAKE_CURRENT_LIST_DIR}/x_close_request.c)
target_link_libraries(x_close_request PRIVATE PkgConfig::X11)
# A panel's tray as the session bus shows it (the status-notifier watcher with a host), beside
# x_close_request where lifecycle.sh looks for it.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(status_notifier_watcher ${CMAKE_CURRENT_LIST_DIR}/status_notifier_watcher.c)
target_link_libraries(status_notifier_watcher PRIVATE PkgConfig::GIO)
add_dependencies(${QUORVANTA_TEST_TARGET} lifecycle_host x_close_request status_notifier_watcher)

foreach(scenario signal_term signal_int window no_tray tray bad_database restart)
  add_test(NAME lifecycle_${scenario}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/lifecycle.sh ${scenario} $<TARGET_FILE:lifecycle_host>
                   $<TARGET_FILE:x_close_request> ${CMAKE_SOURCE_DIR}/tests/fakes/fake_llama_server.py)
  set_tests_properties(lifecycle_${scenario} PROPERTIES TIMEOUT 180 LABELS native)
endforeach()
