# The test of a stop during start-up runs against the build whose policy load never ends.
palisor_use_test_build(${QEL_TEST_TARGET} palisor_hanging_load)
