# The capture's lines are read with the replay's trace reader.
target_link_libraries(unit_capture PRIVATE krv_trace)
