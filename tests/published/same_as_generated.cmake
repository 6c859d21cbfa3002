# Runs a generator script and fails unless what it writes on standard output is
# the committed file, byte for byte:
#   cmake -DPYTHON=... -DSCRIPT=... -DCOMMITTED=... -DOUT=... [-DNEEDS=module] -P same_as_generated.cmake
# A missing Python module named by NEEDS skips the test (ctest shows it as
# skipped, with the reason).
if(NEEDS)
  execute_process(COMMAND ${PYTHON} -c "import ${NEEDS}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    message("skipped: ${PYTHON} has no ${NEEDS} (Debian: python3-${NEEDS})")
    return()
  endif()
endif()
execute_process(COMMAND ${PYTHON} ${SCRIPT} OUTPUT_FILE ${OUT} RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} failed (status ${status}):\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COMMITTED} RESULT_VARIABLE differ)
if(differ)
  execute_process(COMMAND diff -u ${COMMITTED} ${OUT})
  message(FATAL_ERROR "${COMMITTED} is not what ${SCRIPT} writes (${OUT}): regenerate it with\n"
    "  ${SCRIPT} > ${COMMITTED}\nif the change is meant")
endif()
message("${COMMITTED} is what ${SCRIPT} writes")
