# The shipped programs as built, and the release made from them.
add_dependencies(${t} KRV.CameraMod preview)
target_link_libraries(${t} PRIVATE version)
target_compile_definitions(${t} PRIVATE KRV_PLUGIN_PATH="$<TARGET_FILE:KRV.CameraMod>"
                           KRV_PREVIEW_PATH="$<TARGET_FILE:preview>")
# Two builds from copies of the source in two other folders, then the archive itself.
add_test(NAME ${t}_dist COMMAND bash ${d}/dist_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(${t}_dist PROPERTIES TIMEOUT 600)
