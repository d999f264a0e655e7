# Writes the list of what the build put into the stage: every regular file below it but
# the folders a run of the programs makes (Config/, character folders *.chara/).

# `make run` writes the demo's update sources into the stage's unew.ini and marks it: the package
# ships a fresh installation's file instead (the next `make run` writes the demo's again).
if(FRESH_UNEW AND EXISTS "${STAGE}/.karvel-demo-unew")
  file(COPY_FILE "${FRESH_UNEW}" "${STAGE}/unew.ini")
  file(REMOVE "${STAGE}/.karvel-demo-unew")
endif()
file(GLOB_RECURSE _files RELATIVE "${STAGE}" LIST_DIRECTORIES false "${STAGE}/*")
list(SORT _files)
set(_out "")
foreach(_f IN LISTS _files)
  if(_f MATCHES "^Config/" OR _f MATCHES "(^|/)[^/]*\\.chara/" OR IS_SYMLINK "${STAGE}/${_f}")
    continue()
  endif()
  string(APPEND _out "${_f}\n")
endforeach()
file(WRITE "${MANIFEST}" "${_out}")
