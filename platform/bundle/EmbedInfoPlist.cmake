# orvane_embed_info_plist(<target> <plist-file>)
# Compiles the exact bytes of <plist-file> into the executable <target>, where
# Bundle::main() finds them as the information dictionary of a bare
# executable. The source is regenerated whenever the file changes.
function(orvane_embed_info_plist target plist)
  # The bytes must sit in the executable itself: the bundle layer refers to
  # them weakly, and a weak reference never pulls an object out of a library.
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "orvane_embed_info_plist: ${target} is not an executable")
  endif()
  get_filename_component(plist "${plist}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_EmbeddedInfoPlist.cpp")
  add_custom_command(
    OUTPUT "${generated}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${plist}" "-DOUTPUT=${generated}"
            -P "${ORVANE_BUNDLE_EMBED_SCRIPT}"
    DEPENDS "${plist}" "${ORVANE_BUNDLE_EMBED_SCRIPT}"
    COMMENT "Embedding ${plist} in ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${generated}")
endfunction()

set(ORVANE_BUNDLE_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/GenerateEmbeddedInfoPlist.cmake"
    CACHE INTERNAL "Script that turns an Info.plist into a C++ source")
