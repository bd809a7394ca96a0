# A copy of the program whose sends on a client socket time out after PALISOR_TEST_SEND_TIMEOUT
# seconds instead of 60, so that the test of a client that stops reading runs in seconds. The
# constant is compiled into the engine, so this copy builds the engine's sources once more.
set(PALISOR_TEST_SEND_TIMEOUT 2)
file(GLOB palisor_engine_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/*.cpp)
add_executable(palisor_short_timeouts
  ${CMAKE_SOURCE_DIR}/src/OS/UNIX/UnixConsole.cpp
  ${CMAKE_SOURCE_DIR}/examples/network/Palisor/Palisor.cpp
  ${palisor_engine_sources})
target_link_libraries(palisor_short_timeouts PRIVATE qel_headers Threads::Threads)
target_compile_definitions(palisor_short_timeouts PRIVATE QEL_SOCKET_SEND_TIMEOUT=${PALISOR_TEST_SEND_TIMEOUT})

add_dependencies(${QEL_TEST_TARGET} palisor_short_timeouts)
target_compile_definitions(${QEL_TEST_TARGET} PRIVATE
  PALISOR_SHORT_TIMEOUTS_BINARY="$<TARGET_FILE:palisor_short_timeouts>"
  PALISOR_TEST_SEND_TIMEOUT=${PALISOR_TEST_SEND_TIMEOUT})
