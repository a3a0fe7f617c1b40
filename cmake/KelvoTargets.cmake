# Helpers that keep every subsystem's build description to one line.

set(KELVO_SRC_DIR "${CMAKE_SOURCE_DIR}/src")

# kelvo_subsystem(<folder> [DEPENDS <libs>...] [LIBS <libs>...])
# One static library per folder of src/, from every .cpp below it. DEPENDS
# names the lower layers the subsystem may call; nothing else is linked, so a
# call up the layer order fails to link.
function(kelvo_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${KELVO_SRC_DIR}/${name}/*.cpp" "${KELVO_SRC_DIR}/${name}/*.c")
  # A folder's main.cpp is its program's entry, not part of its library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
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
endfunction()

# kelvo_link_engine(<target>): the whole engine, through the top library that
# knows every subsystem.
function(kelvo_link_engine target)
  target_link_libraries(${target} PRIVATE app)
endfunction()
