# orvane_scratch_directory(<variable> <stem>): sets <variable> to a path below
# $TMPDIR (else /tmp) named <stem>-<random> that does not exist yet, where a
# packaging test installs outside the build tree.
function(orvane_scratch_directory variable stem)
  set(temporary "$ENV{TMPDIR}")
  if(NOT temporary)
    set(temporary /tmp)
  endif()
  string(RANDOM LENGTH 12 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 name)
  set(directory ${temporary}/${stem}-${name})
  if(EXISTS ${directory})
    message(FATAL_ERROR "${directory} exists already")
  endif()
  set(${variable} ${directory} PARENT_SCOPE)
endfunction()
