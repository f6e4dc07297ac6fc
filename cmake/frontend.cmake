# Builds the page with Vite and packs dist/ into one asset table, embedded with .incbin.
find_program(NPM_EXECUTABLE npm REQUIRED)
find_program(NODE_EXECUTABLE node REQUIRED)

set(QUORVANTA_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(QUORVANTA_DIST_DIR ${CMAKE_BINARY_DIR}/frontend-dist)
set(QUORVANTA_ASSETS_BIN ${CMAKE_BINARY_DIR}/assets.bin)

file(GLOB_RECURSE QUORVANTA_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${QUORVANTA_FRONTEND_DIR}/src/*
  ${QUORVANTA_FRONTEND_DIR}/public/*)
list(APPEND QUORVANTA_FRONTEND_SOURCES
  ${QUORVANTA_FRONTEND_DIR}/index.html
  ${QUORVANTA_FRONTEND_DIR}/package-lock.json)
file(GLOB QUORVANTA_FRONTEND_CONFIGS CONFIGURE_DEPENDS
  ${QUORVANTA_FRONTEND_DIR}/vite.config.*
  ${QUORVANTA_FRONTEND_DIR}/tsconfig*.json
  ${QUORVANTA_FRONTEND_DIR}/postcss.config.*)
list(APPEND QUORVANTA_FRONTEND_SOURCES ${QUORVANTA_FRONTEND_CONFIGS})

set(QUORVANTA_FRONTEND_ENV "" CACHE STRING "Extra VITE_* settings for test builds, as NAME=value;...")

# Vite's listing of every asset goes to a log file beside the build, shown only on failure.
set(QUORVANTA_PAGE_LOG ${CMAKE_BINARY_DIR}/page-build.log)
add_custom_command(
  OUTPUT ${QUORVANTA_ASSETS_BIN}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QUORVANTA_PAGE_LOG}
  COMMAND ${CMAKE_COMMAND} -E env ${QUORVANTA_FRONTEND_ENV}
          ${CMAKE_SOURCE_DIR}/scripts/with-progress.sh ${QUORVANTA_PAGE_LOG} "building the page"
          ${NPM_EXECUTABLE} run --silent build -- --outDir ${QUORVANTA_DIST_DIR} --emptyOutDir
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/pack-assets.mjs
          ${QUORVANTA_DIST_DIR} ${QUORVANTA_ASSETS_BIN}
  WORKING_DIRECTORY ${QUORVANTA_FRONTEND_DIR}
  DEPENDS ${QUORVANTA_FRONTEND_SOURCES} ${CMAKE_SOURCE_DIR}/scripts/pack-assets.mjs
          ${CMAKE_SOURCE_DIR}/scripts/with-progress.sh
  COMMENT "Building the page and packing its asset table"
  # The terminal's pool: Ninja shows the progress lines as they come, not all at the end.
  USES_TERMINAL
  VERBATIM)
add_custom_target(frontend_assets DEPENDS ${QUORVANTA_ASSETS_BIN})
