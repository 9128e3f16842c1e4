# The views to blend come from the preview's host look-at.
target_link_libraries(${t} PRIVATE krv_preview)
# Whole traces through the replay tool, and its answers to bad traces.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME unit_control_replay
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/replay_check.py
                 $<TARGET_FILE:replay> ${PROJECT_SOURCE_DIR}/tests/data/traces)
add_test(NAME unit_control_replay_ini_at
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/ini_at_check.py
                 $<TARGET_FILE:replay> ${PROJECT_SOURCE_DIR}/tests/data)
