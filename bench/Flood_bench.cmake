# The flood benchmark runs the whole client (offscreen) against the flood server program.
target_link_libraries(Flood_bench PRIVATE karvel_mainwindow_widgets karvel_skingen karvel_test_pictures)
add_dependencies(Flood_bench karvel-flood)
