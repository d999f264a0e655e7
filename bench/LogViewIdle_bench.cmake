# The idle benchmark runs the whole client (offscreen) against the demo world in-process.
target_link_libraries(LogViewIdle_bench PRIVATE karvel_mainwindow_widgets karvel_skingen karvel_demoworld)
