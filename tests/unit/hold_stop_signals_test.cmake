# The engine's part of the program's entry, which no other unit test links.
target_sources(${QEL_TEST_TARGET} PRIVATE ${PALISOR_HOLD_SIGNALS_SOURCE})
