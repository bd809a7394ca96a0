# The test of a server out of descriptors runs against the build whose workers wait long for a
# client's end, so that clients hold the descriptors until they close.
palisor_use_test_build(${QEL_TEST_TARGET} palisor_long_linger)
