# The test of a client that stops reading runs against the build whose send timeout is 10 s.
palisor_use_test_build(${QEL_TEST_TARGET} palisor_short_timeouts)
