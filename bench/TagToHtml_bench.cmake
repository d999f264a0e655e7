target_link_libraries(${_name} PRIVATE karvel_log karvel_config)
