# The test of a thread that cannot be created runs against the build whose thread creation fails on demand.
palisor_use_test_build(${QEL_TEST_TARGET} palisor_failing_threads)
