# The loader's calls of open go through the test's wrapper first, which can put a FIFO in the
# place of the file between the loader's stat and its open.
target_link_options(${QEL_TEST_TARGET} PRIVATE -Wl,--wrap=open)
