# One build of the camera API library from the sources of this folder.
#
# camdev_api_library(NAME <zvqm5053|zvqm5052> BUILD <5053|5052> HEADER <public header>)
# makes:
#   <NAME>_objects   the sources compiled for that build (tests link them to reach internals)
#   <NAME>           lib<NAME>.so.1 exporting exactly the names exports.txt gives that build
# and installs the library, its header, a pkg-config file and a CMake package config.
# ${CMAKE_CURRENT_BINARY_DIR}/<NAME>.exports lists the exported names, one a line, sorted.
function(camdev_api_library)
  cmake_parse_arguments(A "" "NAME;BUILD;HEADER" "" ${ARGN})
  set(sources
    src/colour_registry.cpp
    src/device_access.cpp
    src/device_handle.cpp
    src/exports_constant.cpp
    src/exports_enlarge.cpp
    src/exports_library.cpp
    src/exports_messages.cpp
    src/exports_properties.cpp
    src/exports_still.cpp
    src/library_state.cpp
    src/messages.cpp
    src/picture_resources.cpp
    src/resource_text.cpp
    src/still_command.cpp
    src/still_decode.cpp
    src/still_pipeline.cpp
    src/unplug_watch.cpp)

  # Export list and version script of this build.
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/exports.txt lines REGEX "^[A-Za-z]")
  set(names "")
  foreach(line ${lines})
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(POP_FRONT fields name)
    if(A_NAME IN_LIST fields)
      list(APPEND names ${name})
    endif()
  endforeach()
  list(SORT names)
  list(JOIN names "\n" exportList)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.exports "${exportList}\n")
  list(JOIN names ";\n    " globals)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.map "{\n  global:\n    ${globals};\n  local:\n    *;\n};\n")

  add_library(${A_NAME}_objects OBJECT ${sources})
  target_compile_definitions(${A_NAME}_objects PUBLIC ZVQM_BUILD=${A_BUILD})
  target_include_directories(${A_NAME}_objects PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  # The device-file calls' headers only: a test links the objects with a stand-in for those
  # calls instead, and an archive member of the real ones must not come along.
  target_link_libraries(${A_NAME}_objects PRIVATE imagelib camdev_user_services camdev_registry camdev_contracts)
  target_include_directories(${A_NAME}_objects PRIVATE $<TARGET_PROPERTY:camdev_user,INTERFACE_INCLUDE_DIRECTORIES>)
  camdev_warnings(${A_NAME}_objects)

  add_library(${A_NAME} SHARED $<TARGET_OBJECTS:${A_NAME}_objects>)
  target_link_libraries(${A_NAME} PRIVATE imagelib camdev_user camdev_user_services camdev_registry)
  target_include_directories(${A_NAME} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${A_NAME} PROPERTIES
    VERSION 1.0.0 SOVERSION 1
    PUBLIC_HEADER ${CMAKE_CURRENT_SOURCE_DIR}/include/${A_HEADER}
    LINK_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.map)
  target_link_options(${A_NAME} PRIVATE -Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.map)
  # Every symbol resolved at link time; clang's sanitizers leave theirs to the program's runtime.
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (CAMDEV_SANITIZE OR CAMDEV_FUZZ)))
    target_link_options(${A_NAME} PRIVATE -Wl,--no-undefined)
  endif()

  # Installation: library, header, pkg-config file, CMake package config.
  include(GNUInstallDirs)
  include(CMakePackageConfigHelpers)
  install(TARGETS ${A_NAME} EXPORT ${A_NAME}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT ${A_NAME}Targets NAMESPACE zvqm:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${A_NAME})
  set(LIBRARY_NAME ${A_NAME})
  configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/Config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}Config.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${A_NAME})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}ConfigVersion.cmake
    VERSION 1.0.0 COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}ConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${A_NAME})
  # Relocatable: the prefix is found from where the .pc file lies, so `--prefix` at install works.
  file(RELATIVE_PATH PC_PREFIX_FROM_PC_DIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
