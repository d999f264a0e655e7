# The music thread and its players on the audio output, with our generated town music.
target_link_libraries(${_name} PRIVATE karvel_sound karvel_soundgen)
