# The fake and real llama-server paths of the server-manager tests, for the exit paths' tests.
include(${CMAKE_CURRENT_LIST_DIR}/../llama_server/tests.cmake)
# The lifecycle's integration tests: the program without its page under Xvfb.
include(${CMAKE_CURRENT_LIST_DIR}/lifecycle.cmake)
