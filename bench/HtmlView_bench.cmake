# The HTML view's benchmarks draw with the Qt widget (offscreen).
target_link_libraries(HtmlView_bench PRIVATE karvel_log_widgets Qt6::Widgets)
