# Code signing in the build: development certificates, signed executables and
# signed test fixtures, all made with the signing tool `orvane-codesign` (tools/).
#
# Variables
#   ORVANE_CODESIGN_ANCHORS (cache, FILEPATH)
#       PEM file of the trust anchors (CA certificates) whose text is compiled
#       into orvane_codesign; configuring fails when it can't be read or holds
#       no certificate, and runs again when it changes. Left empty, it is set
#       to the development CA generated in this build tree. A packaged build
#       names the team's CA certificate (packaging/README.md).
#   ORVANE_CODESIGN_TEAM_CERT, ORVANE_CODESIGN_TEAM_KEY (cache, FILEPATH)
#       The identity that signs with `TEAM dev`. Left empty: the development team.
#   Generated in <build>/codesign-dev/ at configure time (internal cache variables):
#   ORVANE_CODESIGN_DEV_CA                   the throwaway development CA
#   ORVANE_CODESIGN_DEV_TEAM_CERT / _KEY     team ORVANE_CODESIGN_DEV_TEAM_IDENTIFIER ("ORVDEVTEAM")
#   ORVANE_CODESIGN_OTHER_TEAM_CERT / _KEY   team ORVANE_CODESIGN_OTHER_TEAM_IDENTIFIER ("OTHERTEAM1")
#   ORVANE_CODESIGN_NO_TEAM_CERT / _KEY      code signing, no OU (no team)
#   ORVANE_CODESIGN_NO_EKU_CERT / _KEY       "ORVDEVTEAM" without the code-signing usage
#   ORVANE_CODESIGN_UNTRUSTED_CERT / _KEY    "ORVDEVTEAM" from a CA that is no anchor
#   The CAs' private keys are deleted once their certificates are issued, so
#   nothing else can ever be issued under the development CA.
#
# orvane_codesign_anchors_source(<out>)
#   Writes <out>, the C++ source that holds the anchors' PEM text for
#   TrustAnchors::compiledIn(); rewritten only when the text changes.
#
# orvane_sign_executable(<target> IDENTIFIER <id> [TEAM <team>])
#   Signs the target's output file after each link (POST_BUILD).
#
# orvane_signed_copy(<out-path> <source-target> IDENTIFIER <id> [TEAM <team>]
#                    [TAMPER <how>] [FOR <target>...])
#   Makes <out-path> (parent directories included, e.g. inside nested .app
#   bundles) at build time: a copy of the source target's file, stripped of its
#   debug information, signed, then optionally tampered with. The debug
#   information goes to <dir>/.debug/<name>.debug, named in the copy's
#   .gnu_debuglink section (where debuggers look for it) before the signature
#   is made, since the signature covers the whole file. The copy is built with
#   `all`; the FOR targets (e.g. test executables, defined before the call)
#   depend on it.
#
# Both functions need the folder tools (the signing tool) in the build, i.e. in
# ORVANE_ONLY when that is set.
#   TAMPER (needs the fixture tool orvane-codesign-tamper of tests/tools):
#     code           one byte of the code changed
#     directory      one byte of the code hash inside the code directory changed
#     cms            the CMS bytes overwritten with garbage
#     truncated-cms  the second half of the CMS cut off (trailer adjusted)
#     trailer        the file cut in the middle of its trailer
#     lengths        the trailer's CMS length set far beyond the file
#     reserved       the trailer's reserved field set (strict validation refuses it)
#
# <team>: dev (default), other, none, noeku, untrusted, adhoc, unsigned.
include_guard(GLOBAL)

set(ORVANE_CODESIGN_ANCHORS "" CACHE FILEPATH "PEM file of code-signing trust anchors (empty: a development CA in the build tree)")
set(ORVANE_CODESIGN_TEAM_CERT "" CACHE FILEPATH "Certificate (PEM) that signs the build's executables (empty: the development team)")
set(ORVANE_CODESIGN_TEAM_KEY "" CACHE FILEPATH "Private key (PEM) of ORVANE_CODESIGN_TEAM_CERT")

find_program(ORVANE_OPENSSL_EXECUTABLE openssl REQUIRED)
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "Signed copies are stripped with objcopy, which the toolchain doesn't provide")
endif()

function(_orvane_codesign_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Making the development certificates failed: ${ARGN}\n${errors}")
  endif()
endfunction()

# Issues <dir>/<name>.pem and <name>.key: a P-256 key and a certificate with
# <subject> and the extensions of section <section>, signed by <ca> (a name in
# <dir>), or self-signed when <ca> is "self".
function(_orvane_codesign_issue dir name subject section ca)
  string(RANDOM LENGTH 16 ALPHABET 0123456789abcdef serial)
  set(issuer)
  if(NOT ca STREQUAL "self")
    set(issuer -CA ${dir}/${ca}.pem -CAkey ${dir}/${ca}.key)
  endif()
  _orvane_codesign_run(${ORVANE_OPENSSL_EXECUTABLE} req -config ${dir}/openssl.cnf -x509 -new
    -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -keyout ${dir}/${name}.key
    -out ${dir}/${name}.pem -days 3650 -set_serial 0x1${serial} -subj ${subject}
    -extensions ${section} ${issuer})
  file(CHMOD ${dir}/${name}.key PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()

function(_orvane_codesign_generate dir)
  set(complete TRUE)
  foreach(file IN ITEMS dev-ca.pem dev-team.pem dev-team.key other-team.pem other-team.key no-team.pem
                        no-team.key no-eku.pem no-eku.key untrusted.pem untrusted.key)
    if(NOT EXISTS ${dir}/${file})
      set(complete FALSE)
    endif()
  endforeach()
  if(complete)
    return()
  endif()
  message(STATUS "Making throwaway code-signing certificates in ${dir}")
  set(work ${dir}.partial)
  file(REMOVE_RECURSE ${work} ${dir})
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/openssl.cnf [=[
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[codesign]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[noeku]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
]=])
  set(org "/O=Orvane Development")
  _orvane_codesign_issue(${work} dev-ca "${org}/CN=Orvane Development CA" ca self)
  _orvane_codesign_issue(${work} dev-team "${org}/OU=ORVDEVTEAM/CN=Orvane Development Signing" codesign dev-ca)
  _orvane_codesign_issue(${work} other-team "/O=Other Developer/OU=OTHERTEAM1/CN=Other Developer Signing" codesign dev-ca)
  _orvane_codesign_issue(${work} no-team "${org}/CN=Orvane Signing Without Team" codesign dev-ca)
  _orvane_codesign_issue(${work} no-eku "${org}/OU=ORVDEVTEAM/CN=Orvane Mail Only" noeku dev-ca)
  _orvane_codesign_issue(${work} untrusted-ca "${org}/CN=Orvane Untrusted CA" ca self)
  _orvane_codesign_issue(${work} untrusted "${org}/OU=ORVDEVTEAM/CN=Orvane Untrusted Signing" codesign untrusted-ca)
  file(REMOVE ${work}/dev-ca.key ${work}/untrusted-ca.key ${work}/untrusted-ca.pem)
  file(RENAME ${work} ${dir})
endfunction()

set(_orvane_codesign_dir ${CMAKE_BINARY_DIR}/codesign-dev)
_orvane_codesign_generate(${_orvane_codesign_dir})

set(ORVANE_CODESIGN_DEV_CA ${_orvane_codesign_dir}/dev-ca.pem CACHE INTERNAL "")
set(ORVANE_CODESIGN_DEV_TEAM_IDENTIFIER ORVDEVTEAM CACHE INTERNAL "")
set(ORVANE_CODESIGN_OTHER_TEAM_IDENTIFIER OTHERTEAM1 CACHE INTERNAL "")
foreach(pair IN ITEMS DEV_TEAM:dev-team OTHER_TEAM:other-team NO_TEAM:no-team NO_EKU:no-eku UNTRUSTED:untrusted)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 variable)
  list(GET pair 1 file)
  set(ORVANE_CODESIGN_${variable}_CERT ${_orvane_codesign_dir}/${file}.pem CACHE INTERNAL "")
  set(ORVANE_CODESIGN_${variable}_KEY ${_orvane_codesign_dir}/${file}.key CACHE INTERNAL "")
endforeach()
if(ORVANE_CODESIGN_ANCHORS STREQUAL "")
  set(ORVANE_CODESIGN_ANCHORS ${ORVANE_CODESIGN_DEV_CA} CACHE FILEPATH "PEM file of code-signing trust anchors" FORCE)
endif()
# Checked here, once, rather than by every signature check of the built code.
function(_orvane_codesign_check_anchors file)
  set(advice "Set ORVANE_CODESIGN_ANCHORS to the PEM file of the code-signing CA certificates (packaging/README.md), or leave it empty for this build's development CA.")
  if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "ORVANE_CODESIGN_ANCHORS names no file: '${file}'. ${advice}")
  endif()
  execute_process(COMMAND ${ORVANE_OPENSSL_EXECUTABLE} storeutl -noout -certs "${file}"
    RESULT_VARIABLE result OUTPUT_VARIABLE found ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT found MATCHES "Total found: [1-9]")
    message(FATAL_ERROR "ORVANE_CODESIGN_ANCHORS (${file}) can't be read or holds no certificate. ${advice}\n${errors}")
  endif()
  # OpenSSL reads DER too; the code-signature layer takes PEM only.
  file(READ "${file}" text)
  if(NOT text MATCHES "-----BEGIN (TRUSTED |X509 )?CERTIFICATE-----")
    message(FATAL_ERROR "ORVANE_CODESIGN_ANCHORS (${file}) holds no PEM certificate. ${advice}")
  endif()
endfunction()
_orvane_codesign_check_anchors("${ORVANE_CODESIGN_ANCHORS}")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORVANE_CODESIGN_ANCHORS}")

function(orvane_codesign_anchors_source out)
  file(READ "${ORVANE_CODESIGN_ANCHORS}" hex HEX)
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 12 row)
  string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
  file(CONFIGURE OUTPUT ${out} @ONLY CONTENT [=[
// Generated by CMake from the file that ORVANE_CODESIGN_ANCHORS names: the
// code-signing trust anchors' PEM text (TrustAnchors::compiledIn()).
#include <cstddef>

namespace orvane::codesign {

extern const unsigned char kCompiledTrustAnchorsPem[];
extern const std::size_t kCompiledTrustAnchorsPemSize;

const unsigned char kCompiledTrustAnchorsPem[] = {
    @bytes@
};
const std::size_t kCompiledTrustAnchorsPemSize = sizeof(kCompiledTrustAnchorsPem);

}  // namespace orvane::codesign
]=])
endfunction()

if(ORVANE_CODESIGN_TEAM_CERT STREQUAL "" OR ORVANE_CODESIGN_TEAM_KEY STREQUAL "")
  set(ORVANE_CODESIGN_TEAM_CERT ${ORVANE_CODESIGN_DEV_TEAM_CERT} CACHE FILEPATH "Certificate (PEM) that signs the build's executables" FORCE)
  set(ORVANE_CODESIGN_TEAM_KEY ${ORVANE_CODESIGN_DEV_TEAM_KEY} CACHE FILEPATH "Private key (PEM) of ORVANE_CODESIGN_TEAM_CERT" FORCE)
endif()

# The tool arguments that select <team>'s identity, in <out>.
function(_orvane_codesign_identity_arguments team out)
  if(team STREQUAL "dev")
    set(args --cert ${ORVANE_CODESIGN_TEAM_CERT} --key ${ORVANE_CODESIGN_TEAM_KEY})
  elseif(team STREQUAL "other")
    set(args --cert ${ORVANE_CODESIGN_OTHER_TEAM_CERT} --key ${ORVANE_CODESIGN_OTHER_TEAM_KEY})
  elseif(team STREQUAL "none")
    set(args --cert ${ORVANE_CODESIGN_NO_TEAM_CERT} --key ${ORVANE_CODESIGN_NO_TEAM_KEY})
  elseif(team STREQUAL "noeku")
    set(args --cert ${ORVANE_CODESIGN_NO_EKU_CERT} --key ${ORVANE_CODESIGN_NO_EKU_KEY})
  elseif(team STREQUAL "untrusted")
    set(args --cert ${ORVANE_CODESIGN_UNTRUSTED_CERT} --key ${ORVANE_CODESIGN_UNTRUSTED_KEY})
  elseif(team STREQUAL "adhoc")
    set(args --adhoc)
  else()
    message(FATAL_ERROR "Unknown code-signing team '${team}'")
  endif()
  set(${out} ${args} PARENT_SCOPE)
endfunction()

function(orvane_sign_executable target)
  cmake_parse_arguments(ARG "" "IDENTIFIER;TEAM" "" ${ARGN})
  if(NOT ARG_IDENTIFIER)
    message(FATAL_ERROR "orvane_sign_executable(${target}) needs an IDENTIFIER")
  endif()
  if(NOT ARG_TEAM)
    set(ARG_TEAM dev)
  endif()
  if(ARG_TEAM STREQUAL "unsigned")
    message(FATAL_ERROR "orvane_sign_executable(${target}): TEAM unsigned signs nothing")
  endif()
  _orvane_codesign_identity_arguments(${ARG_TEAM} identity)
  add_dependencies(${target} orvane-codesign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:orvane-codesign> sign --identifier ${ARG_IDENTIFIER} ${identity} --replace
            $<TARGET_FILE:${target}>
    COMMENT "Signing ${target} as ${ARG_IDENTIFIER} (${ARG_TEAM})"
    VERBATIM)
endfunction()

function(orvane_signed_copy out source)
  cmake_parse_arguments(ARG "" "IDENTIFIER;TEAM;TAMPER" "FOR" ${ARGN})
  if(NOT ARG_TEAM)
    set(ARG_TEAM dev)
  endif()
  cmake_path(ABSOLUTE_PATH out BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} NORMALIZE)
  cmake_path(GET out PARENT_PATH directory)
  cmake_path(GET out FILENAME file_name)
  set(partial ${out}.partial)
  # Checking a peer hashes its whole executable, so the signed copy carries no
  # debug information; a debugger finds it through the debug link.
  set(debug ${directory}/.debug/${file_name}.debug)
  set(commands COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}/.debug
               COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${source}> ${partial}
               COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${partial} ${debug}
               COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${debug} ${partial})
  set(depends ${source})
  if(NOT ARG_TEAM STREQUAL "unsigned")
    if(NOT ARG_IDENTIFIER)
      message(FATAL_ERROR "orvane_signed_copy(${out}) needs an IDENTIFIER")
    endif()
    _orvane_codesign_identity_arguments(${ARG_TEAM} identity)
    list(APPEND commands COMMAND $<TARGET_FILE:orvane-codesign> sign --identifier ${ARG_IDENTIFIER}
                                 ${identity} ${partial})
    list(APPEND depends orvane-codesign)
  endif()
  if(ARG_TAMPER)
    list(APPEND commands COMMAND $<TARGET_FILE:orvane-codesign-tamper> ${ARG_TAMPER} ${partial})
    list(APPEND depends orvane-codesign-tamper)
  endif()
  list(APPEND commands COMMAND ${CMAKE_COMMAND} -E rename ${partial} ${out})
  file(RELATIVE_PATH name ${CMAKE_BINARY_DIR} ${out})
  string(MAKE_C_IDENTIFIER "orvane_fixture_${name}" fixture)
  add_custom_command(OUTPUT ${out} ${debug} ${commands} DEPENDS ${depends}
    COMMENT "Making the signed fixture ${name}" VERBATIM)
  add_custom_target(${fixture} ALL DEPENDS ${out})
  foreach(consumer IN LISTS ARG_FOR)
    add_dependencies(${consumer} ${fixture})
  endforeach()
endfunction()
