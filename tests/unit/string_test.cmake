target_sources(${QEL_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/AllocTrace.cpp)
