# Run as `cmake -DSOURCE=... -DBINARY=... -DGENERATOR=... -DCXX=... -DC=... -P Subproject.cmake`:
# a parent project (subproject/) that adds this tree with add_subdirectory configures, once as a
# user's build has it (no tests) and once with PALISOR_BUILD_TESTS=ON, so that no path in the
# tree's build assumes that it is the top project.
foreach(tests OFF ON)
  set(out ${BINARY}/tests-${tests})
  file(REMOVE_RECURSE ${out})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/build/subproject -B ${out} -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${C}
            -DPALISOR_SOURCE=${SOURCE} -DPALISOR_BUILD_TESTS=${tests}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "as a subproject with PALISOR_BUILD_TESTS=${tests}, the tree does not configure:\n${output}")
  endif()
  file(REMOVE_RECURSE ${out})
endforeach()
