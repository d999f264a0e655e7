# The connection thread lives in the characters library and writes to the log library; the
# demo world on the loopback feeds it.
target_link_libraries(${_name} PRIVATE karvel_characters karvel_log karvel_demoworld karvel_config)
