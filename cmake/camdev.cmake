# Build helpers shared by every module.

# Our own code builds warning-free; third-party headers come in as SYSTEM. The presets (and so CI
# and every developer) turn warnings into errors; a plain configure does not, so that a newer
# compiler's new warnings cannot stop a user's build (-DCAMDEV_WERROR=OFF does the same for a preset).
option(CAMDEV_WERROR "Treat compiler warnings in our own code as errors" OFF)
function(camdev_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${CAMDEV_WERROR}>:-Werror>)
endfunction()

# GCC 12's optimiser warns inside libstdc++'s <regex> ("may be used uninitialized", a known false
# report) in optimised builds such as the sanitizer presets; a target that matches text with
# std::regex drops that one warning.
function(camdev_uses_std_regex target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# A listed module must exist: a missing one is a broken checkout or a stale list, never skipped.
function(camdev_add_module dir)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    message(FATAL_ERROR "module ${dir} is listed but ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt does not exist")
  endif()
  add_subdirectory(${dir})
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, so that
# new test, bench or fuzz folders join without editing a shared list.
function(camdev_add_children)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Adds a target `name` that builds every executable defined in the current folder and below it,
# so that the benchmark or fuzz programs build without everything else.
function(camdev_group_executables name)
  add_custom_target(${name})
  set(pending ${CMAKE_CURRENT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        add_dependencies(${name} ${target})
      endif()
    endforeach()
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${children})
  endwhile()
endfunction()

# camdev_test(NAME name SOURCES ... LIBS ... [LABELS ...] [KERNELS]): one GoogleTest binary.
# Label "soak" marks long runs that CI leaves out; they run with `ctest -L soak`.
# KERNELS: the tests run through the image kernels (colour paths, defect detection, frame
# decoder), so they are registered a second time, prefixed "scalar.", with CAMDEV_SIMD=scalar:
# every suite that reaches a kernel passes on the scalar reference as well as on the best set.
function(camdev_test)
  cmake_parse_arguments(T "KERNELS" "NAME;ENVIRONMENT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  camdev_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set(environment "")
  if(T_ENVIRONMENT)
    set(environment ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${labels}" ${environment} DISCOVERY_TIMEOUT 60)
  if(T_KERNELS)
    # One label: gtest_discover_tests would split a list among its properties. Soak runs stay soak.
    set(scalar_label scalar)
    if(soak IN_LIST labels)
      set(scalar_label soak)
    endif()
    gtest_discover_tests(${T_NAME} TEST_PREFIX "scalar." DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${scalar_label} ENVIRONMENT CAMDEV_SIMD=scalar)
  endif()
endfunction()

# camdev_umockdev_test(NAME name SOURCES ... LIBS ...): a GoogleTest binary whose tests reach an
# emulated USB device through umockdev; ctest runs it (and lists its tests) under umockdev-wrapper.
# Without the wrapper the binary runs plainly and its tests skip, saying why.
function(camdev_umockdev_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  camdev_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
  if(UMOCKDEV_WRAPPER)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/umockdev-run)
  endif()
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # Prefixed, as several of these programs run the same tests as a direct-path program does.
  gtest_discover_tests(${T_NAME} TEST_PREFIX "libusb." PROPERTIES LABELS "${labels}" DISCOVERY_TIMEOUT 60)
endfunction()
