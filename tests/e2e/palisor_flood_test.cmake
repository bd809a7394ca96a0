# The test of a server out of descriptors runs against the build whose workers wait long for a
# client's end, so that clients hold the descriptors until they close.
palisor_use_test_build(${QEL_TEST_TARGET} palisor_long_linger)

# The clients in flight are the engine's listen count, from its headers.
target_link_libraries(${QEL_TEST_TARGET} PRIVATE qel_headers)
