# Installs a build into a fresh temporary prefix outside its build tree, runs
# a command with that prefix (absolute) in ORVANE_INSTALL_PREFIX, removes the
# prefix and fails when the install or the command fails. The prefix is given
# to `cmake --install` relative to its working directory, and holds a space
# and a %, which the broker's service unit must quote and escape, and a ${...},
# which systemd must not expand in the executable's path.
#   cmake -DBUILD=<build dir> -P WithInstalledBuild.cmake -- <command> [arguments...]
set(command)
set(collecting FALSE)
foreach(index RANGE 1 ${CMAKE_ARGC})
  if(collecting AND DEFINED CMAKE_ARGV${index})
    list(APPEND command "${CMAKE_ARGV${index}}")
  elseif("${CMAKE_ARGV${index}}" STREQUAL "--")
    set(collecting TRUE)
  endif()
endforeach()
if(NOT BUILD OR NOT command)
  message(FATAL_ERROR "usage: cmake -DBUILD=<build dir> -P WithInstalledBuild.cmake -- <command> [arguments...]")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ScratchDirectory.cmake)
orvane_scratch_directory(scratch orvane-install)
file(MAKE_DIRECTORY ${scratch})
set(relative_prefix "installed here/with space %h \${HOME}")
set(prefix "${scratch}/${relative_prefix}")

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${relative_prefix} WORKING_DIRECTORY ${scratch}
  RESULT_VARIABLE installed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(installed EQUAL 0)
  set(ENV{ORVANE_INSTALL_PREFIX} ${prefix})
  execute_process(COMMAND ${command} RESULT_VARIABLE result)
endif()
file(REMOVE_RECURSE ${scratch})
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} --prefix '${relative_prefix}' in ${scratch} failed:\n${output}")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${command} failed: ${result}")
endif()
