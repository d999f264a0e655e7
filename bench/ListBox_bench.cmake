# The list boxes draw with Qt (offscreen).
target_link_libraries(ListBox_bench PRIVATE karvel_controls_widgets Qt6::Widgets)
