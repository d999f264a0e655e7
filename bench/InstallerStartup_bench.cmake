# The installer's start-up checks on a package made from the installer program.
target_link_libraries(${_name} PRIVATE karvel_installer)
add_dependencies(${_name} vensar-installer)
target_compile_definitions(${_name} PRIVATE INSTALLER_PROGRAM="$<TARGET_FILE:vensar-installer>")
