# The preview's analysis is tested in-process; its command line and chart by tools/preview.
target_link_libraries(${t} PRIVATE krv_preview)
