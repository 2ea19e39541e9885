# pelkin_scratch_path(<stem> <out>): sets <out> to a path below the
# temporary directory named <stem>-<random>, where nothing is yet; the
# caller makes it. The path has no trailing "/" and goes through no link
# (macOS: TMPDIR ends with "/", /tmp is /private/tmp), so that paths compare
# as the programs report them.
function(pelkin_scratch_path stem out)
  set(tmp "$ENV{TMPDIR}")
  if(NOT tmp)
    set(tmp "/tmp")
  endif()
  file(REAL_PATH "${tmp}" tmp)
  string(RANDOM LENGTH 10 suffix)
  set(${out} "${tmp}/${stem}-${suffix}" PARENT_SCOPE)
endfunction()
