# The game keys through the real main window (offscreen) to the demo world server.
target_link_libraries(CommandKeys_bench PRIVATE karvel_mainwindow_widgets karvel_skingen karvel_demoworld)
