# The snapshot of the installer's engine.
target_link_libraries(${_name} PRIVATE karvel_installer)
