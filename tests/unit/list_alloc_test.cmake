# The list's calls of memalign and realloc go through the wrappers in list_alloc_test.cpp,
# which can refuse a block or force realloc to move it.
target_link_options(${QEL_TEST_TARGET} PRIVATE -Wl,--wrap=memalign,--wrap=realloc)
