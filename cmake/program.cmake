# The program's executables and their install layout. Each executable carries its own version
# and update feed (cmake/update_settings.cpp.in); the shipped one takes them from the cache
# settings below, the update tests build copies pointed at a loopback feed.

set(QUORVANTA_UPDATE_HOST "" CACHE STRING
    "The update feed's host and optional port (the manifest is https://<host>/quorvanta/releases/latest/latest.json); empty: no updates")
set(QUORVANTA_UPDATE_PUBKEY "" CACHE STRING
    "Base64 of the minisign public-key file that update packages must verify against")
set(QUORVANTA_UPDATE_CA_FILE "" CACHE FILEPATH
    "Certificate authorities trusted for the update feed; empty: the system's")

# quorvanta_program(<target> VERSION <v> [HOST <h> PUBKEY <k> CA_FILE <f>])
function(quorvanta_program target)
  cmake_parse_arguments(QV "" "VERSION;HOST;PUBKEY;CA_FILE" "" ${ARGN})
  if(QV_HOST MATCHES "[/ ]" OR (QV_HOST AND NOT QV_PUBKEY) OR (QV_PUBKEY AND NOT QV_HOST))
    message(FATAL_ERROR "${target}: the update host (a host name and port, no URL) and the "
                        "public key are set together or not at all")
  endif()
  set(QV_PROGRAM ${target})
  set(QV_UPDATE_HOST "${QV_HOST}")
  set(QV_UPDATE_PUBKEY "${QV_PUBKEY}")
  set(QV_UPDATE_CA_FILE "${QV_CA_FILE}")
  set(settings ${CMAKE_BINARY_DIR}/generated/${target}_update_settings.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/update_settings.cpp.in ${settings} @ONLY)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/main.cpp ${settings})
  target_link_libraries(${target} PRIVATE quorvanta::gtk_shell quorvanta::loopback_shell
                        quorvanta::app quorvanta::embedded_assets)
endfunction()

# Installs <target> (whose file is named quorvanta) as version <version> of the layout the
# updater switches:
#   <prefix>/lib/quorvanta/<version>/quorvanta (and llama-server/llama-server with SERVER)
#   <prefix>/lib/quorvanta/current -> <version>
#   <prefix>/bin/quorvanta -> ../lib/quorvanta/current/quorvanta
# quorvanta_install_layout(<target> <version> <component> [SERVER <file>] [EXCLUDE_FROM_ALL])
function(quorvanta_install_layout target version component)
  cmake_parse_arguments(QV "EXCLUDE_FROM_ALL" "SERVER" "" ${ARGN})
  set(exclude)
  if(QV_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  set(dir lib/quorvanta/${version})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name STREQUAL "quorvanta" AND NOT target STREQUAL "quorvanta")
    message(FATAL_ERROR "${target} must have the output name quorvanta to be installed")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${dir} COMPONENT ${component} ${exclude})
  if(QV_SERVER)
    install(PROGRAMS ${QV_SERVER} DESTINATION ${dir}/llama-server RENAME llama-server
            COMPONENT ${component} ${exclude})
  endif()
  install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${root}/bin\")
    file(REMOVE \"\${root}/lib/quorvanta/current\" \"\${root}/bin/quorvanta\")
    file(CREATE_LINK ${version} \"\${root}/lib/quorvanta/current\" SYMBOLIC)
    file(CREATE_LINK ../lib/quorvanta/current/quorvanta \"\${root}/bin/quorvanta\" SYMBOLIC)
    message(STATUS \"Installed Quorvanta ${version}: \${root}/bin/quorvanta\")"
    COMPONENT ${component} ${exclude})
endfunction()
