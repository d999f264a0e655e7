# A prompt picture beside other views' slow pictures and slow servers.
target_link_libraries(PictureShares_bench PRIVATE karvel_log_widgets karvel_webfixture karvel_test_pictures)
