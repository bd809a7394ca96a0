# Run as `cmake -DNM=... -DPROGRAM=... -P CheckExports.cmake`: the program's dynamic symbol table
# holds the application entry under its C name and the program's own functions, and not the
# policy buffer, which is private to its source file.
execute_process(COMMAND ${NM} -D --defined-only ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)

if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${PROGRAM} failed: ${result}")
endif()

foreach(wanted " T ConsoleAppMain\n" " T _Z13Init843Server" " _ZN10WorkThread7ExecuteEv\n")
  string(FIND "${symbols}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not exported:${wanted}")
  endif()
endforeach()

if(symbols MATCHES "file_data|file_size")
  message(FATAL_ERROR "the policy buffer is exported")
endif()
