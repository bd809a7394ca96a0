# The engine's calls of getrlimit and setrlimit go through the fakes in descriptor_limit_test.cpp.
target_link_options(${QEL_TEST_TARGET} PRIVATE -Wl,--wrap=getrlimit,--wrap=setrlimit)
