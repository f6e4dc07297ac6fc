target_link_libraries(${QUORVANTA_TEST_TARGET} PRIVATE SQLiteCpp)
# The migration files, to check the embedded texts against them.
target_compile_definitions(${QUORVANTA_TEST_TARGET}
                           PRIVATE QUORVANTA_MIGRATIONS_DIR="${CMAKE_SOURCE_DIR}/src/database/migrations")
