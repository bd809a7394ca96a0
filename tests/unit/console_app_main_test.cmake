# The application's entry itself, without the process entry (GoogleTest brings main).
target_sources(${QEL_TEST_TARGET} PRIVATE ${PALISOR_APP_SOURCE})
