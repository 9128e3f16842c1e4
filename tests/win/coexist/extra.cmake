# Two mods built from our kit, for one process.
foreach(n one two)
    add_library(coexist_kit_${n} SHARED ${d}/kit_dll.cpp)
    target_link_libraries(coexist_kit_${n} PRIVATE krv_hookkit krv_flags)
    set_target_properties(coexist_kit_${n} PROPERTIES PREFIX "")
    add_dependencies(${t} coexist_kit_${n})
    target_compile_definitions(${t} PRIVATE
                               KRV_KIT_DLL_${n}="$<TARGET_FILE:coexist_kit_${n}>")
endforeach()
