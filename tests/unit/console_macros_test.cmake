# The three programs of tests/build/macros/, each an application entry defined by one macro,
# linked into this one program: each entry is renamed so that they do not clash.
set(macro_dir ${PROJECT_SOURCE_DIR}/tests/build/macros)
target_sources(${QEL_TEST_TARGET} PRIVATE
  ${macro_dir}/console_application.cpp
  ${macro_dir}/console_server_application.cpp
  ${macro_dir}/console_tcp_server_application.cpp)
set_source_files_properties(${macro_dir}/console_application.cpp
  PROPERTIES COMPILE_DEFINITIONS ConsoleAppMain=PlainAppMain)
set_source_files_properties(${macro_dir}/console_server_application.cpp
  PROPERTIES COMPILE_DEFINITIONS ConsoleAppMain=ServerAppMain)
set_source_files_properties(${macro_dir}/console_tcp_server_application.cpp
  PROPERTIES COMPILE_DEFINITIONS ConsoleAppMain=TcpServerAppMain)
