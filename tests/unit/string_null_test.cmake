# Compiled at the release build's optimisation level whatever the preset, the string code it
# inlines included: the optimiser deletes a plain null test of `this` only when it optimises,
# so a test at -O0 would pass with a check that the release build drops.
string(REGEX MATCH "-O[0-9sz]*" release_level "${CMAKE_CXX_FLAGS_RELEASE}")
if(NOT release_level)
  set(release_level -O3)    # CMake's own default for a release build
endif()
target_compile_options(${QEL_TEST_TARGET} PRIVATE ${release_level})
