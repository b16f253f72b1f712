# cmake -DTEST=EXE -DEXCEPT=NAME,NAME... [-DEMULATOR=COMMAND,ARG...] -P run_test_functions.cmake
# Runs every test function of the Qt Test executable EXE but those named in EXCEPT, which
# CTest runs as an entry of their own. A name that EXE does not have fails the run, so that a
# renamed function cannot drop out of both entries unnoticed.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" emulator "${EMULATOR}")
string(REPLACE "," ";" except "${EXCEPT}")

execute_process(COMMAND ${emulator} ${TEST} -functions
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST} -functions failed (exit ${result})")
endif()
# One "name()" per line.
string(REPLACE "()" "" listing "${listing}")
string(REGEX REPLACE "[\r\n]+" ";" functions "${listing}")
list(REMOVE_ITEM functions "")

foreach(name IN LISTS except)
  if(NOT name IN_LIST functions)
    message(FATAL_ERROR "${TEST} has no test function ${name}")
  endif()
endforeach()
list(REMOVE_ITEM functions ${except})
if(NOT functions)
  message(STATUS "${TEST}: no test functions besides ${EXCEPT}")
  return()
endif()

execute_process(COMMAND ${emulator} ${TEST} ${functions} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST} failed (exit ${result})")
endif()
