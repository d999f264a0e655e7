target_link_libraries(${_name} PRIVATE karvel_map karvel_skingen)
