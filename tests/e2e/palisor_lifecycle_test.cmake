add_test(NAME PalisorExportsItsEntry
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROGRAM=$<TARGET_FILE:palisor> -P ${CMAKE_CURRENT_SOURCE_DIR}/e2e/CheckExports.cmake)
