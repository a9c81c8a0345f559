# velno_layer(<name> [DEPS <targets>...])
# Builds src/<name>/ into the static library velno_<name>. Sources are collected
# from the folder (.mm too on Apple systems); a subfolder named win32/, macos/ or
# linux/ only on that system, posix/ on every system but Windows. A simulated/
# subfolder is never part of a layer: the tests build it as a library of their own.
function(velno_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
  if(APPLE)
    file(GLOB_RECURSE objc_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.mm)
    list(APPEND sources ${objc_sources})
  endif()
  list(FILTER sources EXCLUDE REGEX "/simulated/")
  if(NOT WIN32)
    list(FILTER sources EXCLUDE REGEX "/win32/")
  else()
    list(FILTER sources EXCLUDE REGEX "/posix/")
  endif()
  if(NOT APPLE)
    list(FILTER sources EXCLUDE REGEX "/macos/")
  endif()
  if(NOT (UNIX AND NOT APPLE))
    list(FILTER sources EXCLUDE REGEX "/linux/")
  endif()
  add_library(velno_${name} STATIC ${sources})
  target_include_directories(velno_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(velno_${name} PUBLIC ${ARG_DEPS})
endfunction()
