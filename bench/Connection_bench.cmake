# The line framing lives in the characters library.
target_link_libraries(${_name} PRIVATE karvel_characters karvel_config)
