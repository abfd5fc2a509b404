# Installs a build to prefixes whose broker path systemd would not start (a
# quote, a backslash, a control character) and checks that each install fails
# saying so, and writes nothing.
#   cmake -DBUILD=<build dir> -P InstallRefusesUnsafePrefix.cmake
if(NOT BUILD)
  message(FATAL_ERROR "usage: cmake -DBUILD=<build dir> -P InstallRefusesUnsafePrefix.cmake")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ScratchDirectory.cmake)
orvane_scratch_directory(scratch orvane-refused-install)

string(ASCII 9 tab)
set(cases "double\"quote" "single'quote" "back\\slash" "new\nline" "tab${tab}ulator")
set(failures)
foreach(case IN LISTS cases)
  file(MAKE_DIRECTORY ${scratch})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix "${scratch}/${case}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(GLOB written LIST_DIRECTORIES true ${scratch}/*)
  file(REMOVE_RECURSE ${scratch})
  string(FIND "${output}" "systemd starts no executable whose path holds" explained)
  if(result EQUAL 0)
    list(APPEND failures "installed to [${case}]")
  elseif(explained LESS 0)
    list(APPEND failures "[${case}]: no reason given in: ${output}")
  endif()
  if(written)
    list(APPEND failures "[${case}]: the refused install wrote ${written}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
