# The installer's engine with a package made from the installer program and a test archive.
target_link_libraries(${_name} PRIVATE karvel_installer karvel_test_archive)
add_dependencies(${_name} vensar-installer)
target_compile_definitions(${_name} PRIVATE INSTALLER_PROGRAM="$<TARGET_FILE:vensar-installer>")
