# The test of a stop during start-up runs against the build whose policy load never ends.
palisor_use_test_build(${QEL_TEST_TARGET} palisor_hanging_load)
# The test of a terminal with no thread to write it runs against the build whose thread
# creation fails on demand.
palisor_use_test_build(${QEL_TEST_TARGET} palisor_failing_threads)
