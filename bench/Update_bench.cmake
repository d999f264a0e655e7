# The updater's benchmarks run its window (offscreen) against the loopback web fixture.
target_link_libraries(Update_bench PRIVATE karvel_update_widgets karvel_webfixture)
