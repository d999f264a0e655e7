# Copies SOURCE to TARGET unless TARGET exists: a file the programs write to after it was staged
# (unew.ini keeps the dates of installed updates) is never replaced by a rebuild.
if(NOT EXISTS "${TARGET}")
  get_filename_component(_dir "${TARGET}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  file(COPY_FILE "${SOURCE}" "${TARGET}")
endif()
