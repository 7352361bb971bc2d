# ondrava_wayland_protocols(TARGET XML...): a static library of the client code wayland-scanner generates for
# each protocol description; dependants include "<protocol-file-name>-client-protocol.h".
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)

function(ondrava_wayland_protocols target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(MAKE_DIRECTORY ${dir})
  set(srcs)
  foreach(xml ${ARGN})
    get_filename_component(base ${xml} NAME_WE)
    add_custom_command(
      OUTPUT ${dir}/${base}-client-protocol.h ${dir}/${base}-protocol.c
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${dir}/${base}-client-protocol.h
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${dir}/${base}-protocol.c
      DEPENDS ${xml}
      VERBATIM)
    list(APPEND srcs ${dir}/${base}-client-protocol.h ${dir}/${base}-protocol.c)
  endforeach()
  add_library(${target} STATIC ${srcs})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  # Generated code: the project's C++ warning flags mean nothing to it.
  target_compile_options(${target} PRIVATE -w)
  target_include_directories(${target} SYSTEM PUBLIC ${dir})
  target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND_CLIENT)
endfunction()
