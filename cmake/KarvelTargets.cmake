# Helpers shared by every subsystem's CMakeLists.

# karvel_library(<name> [DIR <dir>] [LINK <libs...>])
# One static library of all .cpp files in DIR (default: the current folder, not recursive).
function(karvel_library name)
  cmake_parse_arguments(ARG "" "DIR" "LINK" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  file(GLOB _hdr CONFIGURE_DEPENDS ${ARG_DIR}/*.h)
  if(_src)
    add_library(${name} STATIC ${_src} ${_hdr})
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${KARVEL_UNITY_BUILD}
                          UNITY_BUILD_BATCH_SIZE ${KARVEL_UNITY_BATCH})
    # Xlib's headers define macros such as KeyPress and None that break the Qt code compiled
    # after them: a file that includes them compiles on its own.
    foreach(_file ${_src})
      file(STRINGS ${_file} _x11 REGEX "^#include <X11/")
      if(_x11)
        set_source_files_properties(${_file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    add_library(${name} INTERFACE ${_hdr})
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# karvel_tests(LABEL <label> [DIR <dir>] LINK <libs...> [THREADED <names...>] [MAIN <target>])
# One test executable per <name>_test.cpp in DIR, each a ctest entry labelled LABEL.
# Tests listed in THREADED also get the label "threads": `make sanitize` runs those
# under ThreadSanitizer. MAIN names the library that provides main() (default: the plain
# GoogleTest main of tests/support; Qt tests use karvel_qt_test_main).
function(karvel_tests)
  cmake_parse_arguments(ARG "" "LABEL;DIR;MAIN" "LINK;THREADED" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN karvel_test_main)
  endif()
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  foreach(_file ${_tests})
    get_filename_component(_name ${_file} NAME_WE)
    set(_target ${ARG_LABEL}_${_name})
    add_executable(${_target} ${_file})
    target_link_libraries(${_target} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock ${ARG_MAIN})
    add_test(NAME ${_target} COMMAND ${_target})
    set(_labels ${ARG_LABEL})
    string(REGEX REPLACE "_test$" "" _short ${_name})
    if(_short IN_LIST ARG_THREADED OR _name IN_LIST ARG_THREADED)
      list(APPEND _labels threads)
    endif()
    # SDL_AUDIODRIVER names no driver: the client's audio output finds none and stays silent, as
    # on a machine without a sound device, but without SDL's ALSA probe. That probe's thread runs
    # at the lowest priority and the audio's shut-down waits for it: under ThreadSanitizer (about a
    # second of library loads) on busy cores it starved for minutes. The sound tests bring their
    # own sinks or driver.
    set_tests_properties(${_target} PROPERTIES LABELS "${_labels}" TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=none;KARVEL_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()
