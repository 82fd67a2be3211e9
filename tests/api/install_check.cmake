# Installs the build into a fresh prefix and builds C clients of the library from what was
# installed: once through pkg-config, once through the CMake package; runs both.
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCLIENT=<c file> -DCONSUMER=<consumer project> [-DSANITIZE=<list>]
#       -P install_check.cmake
# A sanitizer build's library needs its clients built with the same sanitizers.
set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags "-fsanitize=${SANITIZE}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(GLOB_RECURSE libraries ${prefix}/*/libzvqm5053.so.1)
file(GLOB_RECURSE pcFiles ${prefix}/*/zvqm5053.pc)
if(NOT libraries OR NOT pcFiles OR NOT EXISTS ${prefix}/include/zvqm5053.h)
  message(FATAL_ERROR "installed files missing: library ${libraries}, pkg-config ${pcFiles}")
endif()
list(GET libraries 0 library)
get_filename_component(libdir ${library} DIRECTORY)
execute_process(COMMAND readelf -d ${library} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "SONAME\\)[^\n]*\\[libzvqm5053\\.so\\.1\\]")
  message(FATAL_ERROR "SONAME is not libzvqm5053.so.1:\n${dynamic}")
endif()

# pkg-config
list(GET pcFiles 0 pcFile)
get_filename_component(pcDir ${pcFile} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcDir})
execute_process(COMMAND pkg-config --cflags --libs zvqm5053 OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know zvqm5053")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND cc -std=c99 -Wall -Werror ${sanitize_flags} ${CLIENT} ${flags} -o ${WORK_DIR}/pkgconfig_client RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building a client with pkg-config's flags failed")
endif()
set(ENV{LD_LIBRARY_PATH} ${libdir})
execute_process(COMMAND ${WORK_DIR}/pkgconfig_client RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the pkg-config client failed")
endif()

# CMake package
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK_DIR}/consumer -G Ninja -DCMAKE_PREFIX_PATH=${prefix}
                        -DCLIENT_SOURCE=${CLIENT} "-DCMAKE_C_FLAGS=${sanitize_flags}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}" OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "find_package(zvqm5053) failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the CMake consumer failed")
endif()
execute_process(COMMAND ${WORK_DIR}/consumer/consumer RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the CMake consumer failed")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "installed library, header, pkg-config file and CMake package work")
