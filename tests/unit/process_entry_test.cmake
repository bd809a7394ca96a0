# The process entry (UnixConsole.cpp) with an application entry that records its arguments.
add_executable(process_entry_recorder
  ${PALISOR_ENTRY_SOURCE}
  ${CMAKE_CURRENT_LIST_DIR}/process_entry_recorder.cpp)
target_link_libraries(process_entry_recorder PRIVATE qel_engine)

add_dependencies(${QEL_TEST_TARGET} process_entry_recorder)
target_compile_definitions(${QEL_TEST_TARGET} PRIVATE
  PROCESS_ENTRY_RECORDER="$<TARGET_FILE:process_entry_recorder>")
