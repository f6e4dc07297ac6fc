# PDF text is read by the program itself in a child process: the tests run the built one.
if(QUORVANTA_TEST_PROGRAM)
  add_dependencies(${QUORVANTA_TEST_TARGET} quorvanta)
endif()
target_compile_definitions(${QUORVANTA_TEST_TARGET} PRIVATE
                           QUORVANTA_PROGRAM="$<TARGET_FILE:quorvanta>")
# The hostile documents are compressed by the tests themselves.
find_package(ZLIB REQUIRED)
target_link_libraries(${QUORVANTA_TEST_TARGET} PRIVATE ZLIB::ZLIB)
