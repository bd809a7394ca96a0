# The application's entry itself, without the process entry (GoogleTest brings main).
target_sources(${QEL_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/examples/network/Palisor/Palisor.cpp)
