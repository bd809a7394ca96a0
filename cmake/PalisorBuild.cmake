# The one recipe of the engine library and of the program built on it. The server and every
# test build of it come from these two functions, so a source, a definition or a dependency
# added here reaches all of them.

# The program's own sources: the process entry and the application.
set(PALISOR_ENTRY_SOURCE ${PROJECT_SOURCE_DIR}/src/OS/UNIX/UnixConsole.cpp)
set(PALISOR_APP_SOURCE ${PROJECT_SOURCE_DIR}/examples/network/Palisor/Palisor.cpp)
# The engine's part of every program's entry: the stop signals blocked from the first moment.
# Outside the engine library, so that the unit tests that link it stay stoppable.
set(PALISOR_HOLD_SIGNALS_SOURCE ${PROJECT_SOURCE_DIR}/engine/entry/HoldStopSignals.cpp)

# palisor_engine_library(NAME [DEFINITIONS DEF...])
# The stand-in for the closed engine libraries, one source file per family. The definitions are
# public: they change constants of the engine's headers, so every program built on this library
# must see the same values as the library itself.
function(palisor_engine_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEFINITIONS")
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/engine/*.cpp)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC qel_headers Threads::Threads)
  target_compile_definitions(${name} PUBLIC ${arg_DEFINITIONS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# palisor_program(NAME ENGINE LIBRARY [DEFINITIONS DEF...] [SOURCES FILE...] [LINK_OPTIONS OPT...])
# The policy server linked with an engine library from palisor_engine_library. The definitions,
# extra sources and link options are the program's own (for example a shorter linger time, or
# a wrapper of a system call that a test build makes fail).
function(palisor_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ENGINE" "DEFINITIONS;SOURCES;LINK_OPTIONS")
  if(NOT arg_ENGINE)
    message(FATAL_ERROR "palisor_program(${name}): ENGINE names the engine library")
  endif()
  add_executable(${name} ${PALISOR_HOLD_SIGNALS_SOURCE} ${PALISOR_ENTRY_SOURCE} ${PALISOR_APP_SOURCE} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_ENGINE})
  target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  target_link_options(${name} PRIVATE ${arg_LINK_OPTIONS})
  # Every function that is not local to its source file goes into the dynamic symbol table.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# palisor_test_build(NAME [ENGINE_DEFINITIONS DEF...] [DEFINITIONS DEF...] [SOURCES FILE...]
#                    [LINK_OPTIONS OPT...] [TEST_DEFINITIONS DEF...])
# A copy of the program for the tests. With ENGINE_DEFINITIONS it gets an engine library of its
# own (NAME_engine), otherwise it links the server's. A test program takes it up with
# palisor_use_test_build, which hands it the TEST_DEFINITIONS.
function(palisor_test_build name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" ""
    "ENGINE_DEFINITIONS;DEFINITIONS;SOURCES;LINK_OPTIONS;TEST_DEFINITIONS")
  set(engine qel_engine)
  if(arg_ENGINE_DEFINITIONS)
    set(engine ${name}_engine)
    palisor_engine_library(${engine} DEFINITIONS ${arg_ENGINE_DEFINITIONS})
  endif()
  palisor_program(${name} ENGINE ${engine} DEFINITIONS ${arg_DEFINITIONS}
    SOURCES ${arg_SOURCES} LINK_OPTIONS ${arg_LINK_OPTIONS})
  set_property(TARGET ${name} PROPERTY PALISOR_TEST_DEFINITIONS ${arg_TEST_DEFINITIONS})
endfunction()

# palisor_use_test_build(TEST_TARGET BUILD)
# The test program learns the path of the test build BUILD as BUILD_BINARY in capitals (for
# palisor_short_timeouts: PALISOR_SHORT_TIMEOUTS_BINARY), with that build's test definitions,
# and the build is made before the test.
function(palisor_use_test_build test build)
  string(TOUPPER ${build} macro)
  get_property(definitions TARGET ${build} PROPERTY PALISOR_TEST_DEFINITIONS)
  add_dependencies(${test} ${build})
  target_compile_definitions(${test} PRIVATE ${macro}_BINARY="$<TARGET_FILE:${build}>" ${definitions})
endfunction()
