# Run as `cmake -DNM=... -DOBJECTS="a.o|b.o" -P EngineCalls.cmake`: the engine functions that the
# program's own code calls, the process entry's and the application's objects, are the ones the
# closed engine libraries supply, and each of them by the name those libraries export. Listed
# are the undefined symbols in namespace qel, demangled; virtual tables and type information are
# left aside. A function that appears or goes, or a call that binds to another name (such as a
# CreateServer of a derived class that hides its base's), fails the check.

cmake_policy(VERSION 3.25)

# Called directly, or named by the virtual tables that the program's classes inherit: always
# there.
set(required
  # The process entry
  "qel::ConsoleSystemInitInfo::ConsoleSystemInitInfo()"
  "qel::ConsoleSystemInitInfo::~ConsoleSystemInitInfo()"
  "qel::ConsoleApplication::ConsoleApplication(qel::ConsoleFlowControl*)"
  "qel::ConsoleApplication::~ConsoleApplication()"
  # The socket thread server, its listener and its pause
  "qel::ConsoleFlowObject::ConsoleFlowObject()"
  "qel::ConsoleFlowObject::~ConsoleFlowObject()"
  "qel::ConsoleObjectControl::Update()"
  "qel::network::ServerSocket::ServerSocket()"
  "qel::network::ServerSocket::CreateServer(char const*, unsigned int, unsigned int)"
  "qel::network::CloseSocket(int)"
  "qel::WaitTime(double)"
  # The worker thread
  "qel::Thread::Thread()"
  "qel::Thread::~Thread()"
  "qel::Thread::Start()"
  # The logger and the policy loader
  "qel::logger::Log(qel::logger::LogLevel, char const*, int)"
  "qel::LoadFileToMemory(qel::BaseString<char> const&, void**)"
  # Inherited unchanged and never called, named by the program's virtual tables
  "qel::Object::SetSuperObject(qel::graph::ObjectControl*)"
  "qel::Object::SetEnabled(bool)"
  "qel::Object::Destroy()"
  "qel::ConsoleFlowObject::GetNextObject()"
  "qel::ConsoleFlowObject::ObjectReturn(qel::ConsoleFlowObject*)"
  "qel::Thread::SetCancelState(bool, bool)"
  "qel::Thread::Close()"
  "qel::Thread::IsCurThread()"
  "qel::Thread::Cancel()"
  "qel::Thread::Wait(double)")

# Virtual operations that the program calls through the virtual table; an optimiser that knows
# the object's type may call one directly instead.
set(allowed
  "qel::ConsoleApplication::Init(qel::ConsoleSystemInitInfo*)"
  "qel::ConsoleApplication::SetStart(qel::ConsoleFlowObject*)"
  "qel::ConsoleApplication::Run()"
  "qel::network::TCPServer::Accept(sockaddr_in&)"
  "qel::network::TCPServer::~TCPServer()")

set(own)
string(REPLACE "|" ";" objects "${OBJECTS}")
foreach(object ${objects})
  if(object MATCHES "/(Palisor|UnixConsole)\\.cpp\\.o$")
    list(APPEND own ${object})
  endif()
endforeach()
list(LENGTH own count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "the program's own objects (Palisor.cpp, UnixConsole.cpp) not found in: ${OBJECTS}")
endif()

execute_process(COMMAND ${NM} -C -u ${own} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} -C -u failed: ${result}")
endif()

set(called)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line ${lines})
  if(line MATCHES "^ *U (qel::.*)$")
    list(APPEND called "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES called)

set(wrong)
foreach(name ${called})
  if(NOT name IN_LIST required AND NOT name IN_LIST allowed)
    string(APPEND wrong "\n  called, not the engine's: ${name}")
  endif()
endforeach()
foreach(name ${required})
  if(NOT name IN_LIST called)
    string(APPEND wrong "\n  no longer called: ${name}")
  endif()
endforeach()

if(wrong)
  message(FATAL_ERROR "what the program calls of the engine changed:${wrong}")
endif()
list(LENGTH called count)
message(STATUS "the program calls ${count} engine functions, each one the engine's")
