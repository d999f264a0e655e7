# The scans live in the log library.
target_link_libraries(${_name} PRIVATE karvel_log)
