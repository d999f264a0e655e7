# Connect-all runs the whole client (offscreen) against the demo world server.
target_link_libraries(ConnectAll_bench PRIVATE karvel_mainwindow_widgets karvel_skingen karvel_demoworld)
