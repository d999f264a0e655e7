# The character log lives in the log library and reaches the character's aggregate.
target_link_libraries(${_name} PRIVATE karvel_log karvel_characters karvel_config)
