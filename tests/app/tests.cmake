# The lifecycle's integration tests: the program without its page under Xvfb.
include(${CMAKE_CURRENT_LIST_DIR}/lifecycle.cmake)
