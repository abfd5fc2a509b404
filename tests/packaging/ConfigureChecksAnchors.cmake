# Configures the project's smallest part with trust anchors that can't serve
# and checks that each configuration fails with a message naming
# ORVANE_CODESIGN_ANCHORS, then with a CA certificate, which succeeds.
#   cmake -DSOURCE=<source dir> -DWORK=<scratch dir> -DCA=<PEM CA certificate>
#         -DGENERATOR=<generator> -DOPENSSL=<openssl> -P ConfigureChecksAnchors.cmake
foreach(variable IN ITEMS SOURCE WORK CA GENERATOR OPENSSL)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/files)
set(files ${WORK}/files)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed:\n${errors}")
  endif()
endfunction()

file(READ ${CA} pem)
string(LENGTH "${pem}" length)
math(EXPR half "${length} / 2")
string(SUBSTRING "${pem}" 0 ${half} truncated)
file(WRITE ${files}/empty.pem "")
file(WRITE ${files}/truncated.pem "${truncated}")
run(${OPENSSL} x509 -in ${CA} -outform DER -out ${files}/der.crt)
run(${OPENSSL} x509 -in ${CA} -noout -pubkey -out ${files}/public-key.pem)

# <file>: the expected failure ("" for success).
set(cases
  "${files}/missing.pem:names no file"
  "${files}:names no file"
  "${files}/empty.pem:can't be read or holds no certificate"
  "${files}/truncated.pem:can't be read or holds no certificate"
  "${files}/public-key.pem:can't be read or holds no certificate"
  "${files}/der.crt:holds no PEM certificate"
  "${CA}:")
set(failures)
foreach(case IN LISTS cases)
  string(FIND "${case}" ":" colon REVERSE)
  string(SUBSTRING "${case}" 0 ${colon} anchors)
  math(EXPR colon "${colon} + 1")
  string(SUBSTRING "${case}" ${colon} -1 expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR}
            -DORVANE_ONLY=platform/support -DORVANE_CODESIGN_ANCHORS=${anchors}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "${anchors}: configuring failed: ${errors}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${anchors}: configuring succeeded")
  else()
    string(FIND "${errors}" "ORVANE_CODESIGN_ANCHORS" named)
    string(FIND "${errors}" "${expected}" explained)
    if(named LESS 0 OR explained LESS 0)
      list(APPEND failures "${anchors}: no \"${expected}\" about ORVANE_CODESIGN_ANCHORS in: ${errors}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
