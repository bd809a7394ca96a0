# A copy of the program with short timeouts, so that the tests of clients that hold a worker up
# run in seconds: its sends on a client socket time out after PALISOR_TEST_SEND_TIMEOUT seconds
# instead of 60, and after the file a worker waits PALISOR_TEST_LINGER_MSEC milliseconds instead
# of 5000 for the client's end. The send timeout is compiled into the engine, so this copy builds
# the engine's sources once more.
set(PALISOR_TEST_SEND_TIMEOUT 2)
set(PALISOR_TEST_LINGER_MSEC 1000)
file(GLOB palisor_engine_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/*.cpp)
add_executable(palisor_short_timeouts
  ${CMAKE_SOURCE_DIR}/src/OS/UNIX/UnixConsole.cpp
  ${CMAKE_SOURCE_DIR}/examples/network/Palisor/Palisor.cpp
  ${palisor_engine_sources})
target_link_libraries(palisor_short_timeouts PRIVATE qel_headers Threads::Threads)
target_compile_definitions(palisor_short_timeouts PRIVATE
  QEL_SOCKET_SEND_TIMEOUT=${PALISOR_TEST_SEND_TIMEOUT}
  PALISOR_LINGER_MSEC=${PALISOR_TEST_LINGER_MSEC})

add_dependencies(${QEL_TEST_TARGET} palisor_short_timeouts)
target_compile_definitions(${QEL_TEST_TARGET} PRIVATE
  PALISOR_SHORT_TIMEOUTS_BINARY="$<TARGET_FILE:palisor_short_timeouts>"
  PALISOR_TEST_SEND_TIMEOUT=${PALISOR_TEST_SEND_TIMEOUT}
  PALISOR_TEST_LINGER_MSEC=${PALISOR_TEST_LINGER_MSEC})
