# Helpers that keep every subsystem's build description to one line.

set(KELVO_SRC_DIR "${CMAKE_SOURCE_DIR}/src")
set_property(GLOBAL PROPERTY KELVO_LIBS "")

# kelvo_subsystem(<folder> [DEPENDS <libs>...])
# One static library per folder of src/, from every .cpp below it. The
# DEPENDS list names the lower layers the subsystem builds on.
function(kelvo_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${KELVO_SRC_DIR}/${name}/*.cpp" "${KELVO_SRC_DIR}/${name}/*.c")
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${KELVO_SRC_DIR}")
  # A lower layer with no sources yet has no library to link.
  set(deps "")
  foreach(dep IN LISTS ARG_DEPENDS)
    if(TARGET ${dep})
      list(APPEND deps ${dep})
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ${deps} ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY KELVO_LIBS ${name})
endfunction()

# kelvo_link_engine(<target>): links every subsystem library. The engine's
# start-up reaches every subsystem, so the group is rescanned until all
# references between the libraries resolve.
function(kelvo_link_engine target)
  get_property(libs GLOBAL PROPERTY KELVO_LIBS)
  list(JOIN libs "," joined)
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${joined}>")
  foreach(lib IN LISTS libs)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_link_libraries(${target} PRIVATE PkgConfig::SDL2 Threads::Threads ${CMAKE_DL_LIBS})
endfunction()
