# Builds one include probe and judges the outcome. Run with cmake -P and
#   BUILD_DIR  the build tree holding the probe's target
#   TARGET     the probe's target
#   HEADER     the header it includes, as "layer/name.h"
#   SOURCE_DIR the project's source tree
#   VERDICT    SEES (it must compile) or CANNOT_SEE (it must fail, and only
#              because the compiler cannot find HEADER)
# A probe that cannot see fails for the right reason only if the header is
# there in the source tree and the compiler names it as missing: a misspelt
# header, or any other error, fails the test.
foreach(variable BUILD_DIR TARGET HEADER SOURCE_DIR VERDICT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "include_probe.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT EXISTS ${SOURCE_DIR}/src/${HEADER})
  message(FATAL_ERROR "${HEADER} is no header of the source tree")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)

if(VERDICT STREQUAL "SEES")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TARGET} should see ${HEADER} but did not compile:\n${output}")
  endif()
elseif(VERDICT STREQUAL "CANNOT_SEE")
  if(status EQUAL 0)
    message(FATAL_ERROR "${TARGET} should not see ${HEADER} but compiled")
  endif()
  # GCC's and Clang's words for an include they cannot find.
  string(FIND "${output}" "fatal error: ${HEADER}: No such file or directory" gcc)
  string(FIND "${output}" "fatal error: '${HEADER}' file not found" clang)
  if(gcc EQUAL -1 AND clang EQUAL -1)
    message(FATAL_ERROR "${TARGET} failed, but not for want of ${HEADER}:\n${output}")
  endif()
else()
  message(FATAL_ERROR "VERDICT is SEES or CANNOT_SEE, not '${VERDICT}'")
endif()
