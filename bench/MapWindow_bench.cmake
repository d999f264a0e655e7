# The map window's benchmarks: the whole client (offscreen) against the demo world, and the
# painters alone.
target_link_libraries(MapWindow_bench PRIVATE karvel_mainwindow_widgets karvel_skingen karvel_demoworld)
