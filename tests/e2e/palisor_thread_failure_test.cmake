# A copy of the program whose thread creation fails on demand: the engine's calls of
# pthread_create go through the wrapper in FailingThreadStart.cpp.
add_executable(palisor_failing_threads
  ${CMAKE_SOURCE_DIR}/src/OS/UNIX/UnixConsole.cpp
  ${CMAKE_SOURCE_DIR}/examples/network/Palisor/Palisor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FailingThreadStart.cpp)
target_link_libraries(palisor_failing_threads PRIVATE qel_engine)
target_link_options(palisor_failing_threads PRIVATE -Wl,--wrap=pthread_create)

add_dependencies(${QEL_TEST_TARGET} palisor_failing_threads)
target_compile_definitions(${QEL_TEST_TARGET} PRIVATE
  PALISOR_FAILING_THREADS_BINARY="$<TARGET_FILE:palisor_failing_threads>")
