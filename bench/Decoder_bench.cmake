# The decoder process against decoding in the process.
target_link_libraries(Decoder_bench PRIVATE karvel_log_widgets karvel_test_pictures)
