# The engine, and the window list over xcb for the by-hand run under Xvfb.
target_link_libraries(WindowDock_bench PRIVATE karvel_controls karvel_platform_qt_windows)
