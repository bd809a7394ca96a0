# The engine functions that SocketThreadServer calls go through the test's wrappers first:
# qel::logger::Log, qel::network::CloseSocket and qel::WaitTime.
target_link_options(${QEL_TEST_TARGET} PRIVATE
  -Wl,--wrap=_ZN3qel6logger3LogENS0_8LogLevelEPKci
  -Wl,--wrap=_ZN3qel7network11CloseSocketEi
  -Wl,--wrap=_ZN3qel8WaitTimeEd)
