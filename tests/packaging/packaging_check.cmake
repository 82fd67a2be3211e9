# Installs the build into a staging directory (DESTDIR) and checks what a packager gets: the
# tools, both camera libraries with their header, pkg-config and CMake package files, and the
# udev rule, systemd unit and sysusers file in the places udev and systemd read. The unit is
# checked with systemd-analyze and the rule with udevadm, where the machine has them.
# cmake -DBUILD_DIR= -DWORK_DIR= -DPREFIX= -DBINDIR= -DLIBDIR= -DUDEV_RULES_DIR= -DSYSTEMD_UNIT_DIR=
#       -DSYSUSERS_DIR= -DUSB_IDS= -P packaging_check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(ENV{DESTDIR} ${WORK_DIR}/root)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install with DESTDIR failed")
endif()
set(staged ${WORK_DIR}/root${PREFIX})

# A relative packaging directory lies under the prefix; an absolute one is taken as it is.
function(staged_dir out dir)
  if(IS_ABSOLUTE ${dir})
    set(${out} ${WORK_DIR}/root${dir} PARENT_SCOPE)
  else()
    set(${out} ${staged}/${dir} PARENT_SCOPE)
  endif()
endfunction()
staged_dir(rules_dir ${UDEV_RULES_DIR})
staged_dir(unit_dir ${SYSTEMD_UNIT_DIR})
staged_dir(sysusers_dir ${SYSUSERS_DIR})
staged_dir(user_unit_dir ${SYSTEMD_USER_UNIT_DIR})

set(expected
  ${staged}/${BINDIR}/camdriverd ${staged}/${BINDIR}/camcap ${staged}/${BINDIR}/camsnap ${staged}/${BINDIR}/toycam
  ${staged}/${BINDIR}/campipewire ${user_unit_dir}/campipewire.service
  ${staged}/${LIBDIR}/libzvqm5053.so.1 ${staged}/${LIBDIR}/libzvqm5052.so.1
  ${staged}/${LIBDIR}/pkgconfig/zvqm5053.pc ${staged}/${LIBDIR}/cmake/zvqm5053/zvqm5053Config.cmake
  ${staged}/include/zvqm5053.h ${staged}/share/doc/camdev/README.md
  ${rules_dir}/70-camdriver.rules ${unit_dir}/camdriverd@.service ${sysusers_dir}/camdriver.conf)
set(missing "")
foreach(path ${expected})
  if(NOT EXISTS ${path})
    list(APPEND missing ${path})
  endif()
endforeach()
if(missing)
  file(GLOB_RECURSE tree RELATIVE ${WORK_DIR}/root ${WORK_DIR}/root/*)
  string(REPLACE ";" "\n  " tree "${tree}")
  message(FATAL_ERROR "not installed: ${missing}\ninstalled:\n  ${tree}")
endif()

# The installed driver host starts from the staged tree.
execute_process(COMMAND ${staged}/${BINDIR}/camdriverd --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT help MATCHES "--usb")
  message(FATAL_ERROR "the installed camdriverd does not start (${result}):\n${help}")
endif()

# The rule: every known id, and the node given to the camdriver group.
file(READ ${rules_dir}/70-camdriver.rules rules)
foreach(id ${USB_IDS})
  string(TOLOWER ${id} id)
  string(REPLACE ":" ";" parts ${id})
  list(GET parts 0 vendor)
  list(GET parts 1 product)
  if(NOT rules MATCHES "ATTR{idVendor}==\"${vendor}\", ATTR{idProduct}==\"${product}\", GROUP=\"camdriver\"")
    message(FATAL_ERROR "the udev rule has no line for ${id}:\n${rules}")
  endif()
endforeach()
# What the machine could not check is reported as a skip at the end, not passed over in silence.
set(unchecked "")
find_program(UDEVADM udevadm PATHS /usr/bin /bin /sbin /usr/sbin)
if(UDEVADM)
  execute_process(COMMAND ${UDEVADM} verify --help OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE has_verify)
  if(has_verify EQUAL 0)
    execute_process(COMMAND ${UDEVADM} verify --resolve-names=never ${rules_dir}/70-camdriver.rules
                    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "udevadm verify refuses the rule:\n${out}")
    endif()
  else()
    list(APPEND unchecked "the udev rule (this udevadm has no verify command, its ids were checked)")
  endif()
else()
  list(APPEND unchecked "the udev rule (no udevadm here, its ids were checked)")
endif()

# The unit: it starts the installed driver host, and systemd reads every line of it. An instance
# is verified (the template alone names no device), with the staged program standing in for the
# installed one; any complaint, even one systemd only warns about, fails the check.
file(READ ${unit_dir}/camdriverd@.service unit)
set(program ${PREFIX}/${BINDIR}/camdriverd)
if(NOT unit MATCHES "ExecStart=${program} --usb %I --instance %I" OR NOT unit MATCHES "Type=notify")
  message(FATAL_ERROR "the unit does not start ${program} --usb %I --instance %I as Type=notify:\n${unit}")
endif()
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
  string(REPLACE "ExecStart=${program}" "ExecStart=${staged}/${BINDIR}/camdriverd" unit "${unit}")
  # The instance as the udev rule names it: the port path 1-1.2, escaped.
  set(instance "camdriverd@1\\x2d1.2.service")
  file(WRITE "${WORK_DIR}/verify/${instance}" "${unit}")
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no "${WORK_DIR}/verify/${instance}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify complains about the unit (${result}):\n${out}")
  endif()
else()
  list(APPEND unchecked "the systemd unit (no systemd-analyze here)")
endif()

# The user unit: it starts the installed bridge beside the user's PipeWire, and systemd reads it.
file(READ ${user_unit_dir}/campipewire.service user_unit)
set(bridge ${PREFIX}/${BINDIR}/campipewire)
if(NOT user_unit MATCHES "ExecStart=${bridge}\n" OR NOT user_unit MATCHES "WantedBy=pipewire.service")
  message(FATAL_ERROR "the user unit does not start ${bridge} with the user's PipeWire:\n${user_unit}")
endif()
if(SYSTEMD_ANALYZE)
  string(REPLACE "ExecStart=${bridge}" "ExecStart=${staged}/${BINDIR}/campipewire" user_unit "${user_unit}")
  file(WRITE ${WORK_DIR}/verify-user/campipewire.service "${user_unit}")
  # A user unit is read by a user manager, which wants a runtime directory of its own.
  file(MAKE_DIRECTORY ${WORK_DIR}/verify-user/runtime)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_RUNTIME_DIR=${WORK_DIR}/verify-user/runtime
                          ${SYSTEMD_ANALYZE} --user verify --man=no ${WORK_DIR}/verify-user/campipewire.service
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify complains about the user unit (${result}):\n${out}")
  endif()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
if(unchecked)
  list(JOIN unchecked "; " what)
  message(STATUS "the staged tree is as expected; SKIPPED, not verified: ${what}")
else()
  message(STATUS "the staged tree, the udev rule and the systemd unit are as expected")
endif()
