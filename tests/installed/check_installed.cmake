# Installs a build tree into a scratch prefix, builds the example and the
# name-clash consumer (tests/installed) against the installed package, makes a
# table with the installed generator and runs the example, the consumer and the
# installed tarvolin_dump.
#
#   cmake -DBUILD_DIR=<build tree> -DSOURCE_DIR=<source tree> -DWORK_DIR=<scratch>
#         [-DCXX_COMPILER=<c++>] [-DEXAMPLE_FLAGS=<compile and link flags>]
#         -P tests/installed/check_installed.cmake
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_installed.cmake needs -D${var}=...")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("installing ${BUILD_DIR}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f bin/tarvolin_tab bin/tarvolin_accurate bin/tarvolin_dump include/tarvolin/read_bin.h
         include/tarvolin/e_nfwg.h include/tarvolin/gnfw.h include/tarvolin/table_lookup.h
         include/tarvolin/nrutil.h include/tarvolin/qromo.h include/tarvolin/midpnt.h include/tarvolin/polint.h
         include/tarvolin/grid.h include/tarvolin/parameters.h include/tarvolin/text.h
         include/tarvolin/gnfw_potential.h include/tarvolin/gauss_legendre.h include/tarvolin/gnfw_lens.h
         include/tarvolin/simd_path.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "the installation lacks ${f}")
  endif()
endforeach()
file(GLOB_RECURSE libraries ${prefix}/lib*/libtarvolin.a)
file(GLOB_RECURSE configs ${prefix}/lib*/tarvolinConfig.cmake)
if(NOT libraries OR NOT configs)
  message(FATAL_ERROR "the installation lacks libtarvolin.a or tarvolinConfig.cmake")
endif()

# Builds the project in `dir` against the installed package, into build/`name`.
function(build_against_install name dir)
  set(configure ${CMAKE_COMMAND} -S ${dir} -B ${WORK_DIR}/build/${name} -DCMAKE_PREFIX_PATH=${prefix})
  if(CXX_COMPILER)
    list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
  endif()
  if(EXAMPLE_FLAGS)
    list(APPEND configure -DCMAKE_CXX_FLAGS=${EXAMPLE_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${EXAMPLE_FLAGS})
  endif()
  run("configuring ${name}" ${configure})
  run("building ${name}" ${CMAKE_COMMAND} --build ${WORK_DIR}/build/${name})
endfunction()
build_against_install(example ${SOURCE_DIR}/examples)
build_against_install(name_clash ${SOURCE_DIR}/tests/installed)

# Names of the library defined again by the consumer change nothing.
run("the name-clash consumer" ${WORK_DIR}/build/name_clash/name_clash)
message(STATUS "name_clash:\n${run_output}")

# A table of 3 slopes and 3 radii from the installed generator.
file(MAKE_DIRECTORY ${WORK_DIR}/run/table_src)
file(WRITE ${WORK_DIR}/run/grid.par "0 1 0.5 0.1 10 10\n")
run("the installed tarvolin_tab"
    ${CMAKE_COMMAND} -E chdir ${WORK_DIR}/run
    ${CMAKE_COMMAND} -E env TARVOLIN_DIR=${WORK_DIR}/run ${prefix}/bin/tarvolin_tab grid.par)
set(table ${WORK_DIR}/run/table_src/tarvolin.tab)

# read_bin() looks in the current directory; the path form is checked too.
run("the example" ${CMAKE_COMMAND} -E chdir ${WORK_DIR}/run/table_src ${WORK_DIR}/build/example/tarvolin_lookup 0.5 1)
message(STATUS "tarvolin_lookup 0.5 1:\n${run_output}")
if(NOT run_output MATCHES "nearest node to alpha 0.5, x 1: alpha 0.5, x 1\n.*nfwg_kappa at the node: [^\n]*, the same double as the table \\(the rule's table\\)\ntable_lookup at alpha 0.5, x 1: kappa ")
  message(FATAL_ERROR "unexpected output of the example")
endif()
run("the example with a path" ${WORK_DIR}/build/example/tarvolin_lookup ${table} 1 10)
if(NOT run_output MATCHES "alpha 1, x 10\n.*the same double as the table")
  message(FATAL_ERROR "unexpected output of the example with a path:\n${run_output}")
endif()
# The accurate table of the same grid holds gnfw_kappa's doubles.
run("the installed tarvolin_accurate" ${prefix}/bin/tarvolin_accurate -o ${WORK_DIR}/run/accurate.tab ${WORK_DIR}/run/grid.par)
run("the example on the accurate table" ${WORK_DIR}/build/example/tarvolin_lookup ${WORK_DIR}/run/accurate.tab 0.5 1)
if(NOT run_output MATCHES "alpha 0.5, x 1\n.*gnfw_kappa at the node: [^\n]*, the same double as the table \\(an accurate table\\)\ntable_lookup at")
  message(FATAL_ERROR "unexpected output of the example on the accurate table:\n${run_output}")
endif()
run("the installed tarvolin_dump" ${prefix}/bin/tarvolin_dump ${table})
if(NOT run_output MATCHES "The table is consistent.")
  message(FATAL_ERROR "unexpected output of tarvolin_dump:\n${run_output}")
endif()
message(STATUS "installed package, example and tools work")
