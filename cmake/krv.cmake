# Flags shared by both builds, and the conventions that pick up sources and tests by folder.

# The version, for the version resources and the tests that read it back.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/krv_version.h
               @ONLY)

# Everything of ours: warnings fatal, floats exactly as written. The resource compiler takes
# none of the compiler's options.
set(krv_cc "$<NOT:$<COMPILE_LANGUAGE:RC>>")
add_library(krv_flags INTERFACE)
target_compile_options(krv_flags INTERFACE "$<${krv_cc}:-Wall;-Wextra;-Werror;-ffp-contract=off>")
target_include_directories(krv_flags INTERFACE ${PROJECT_SOURCE_DIR}/src
                           ${PROJECT_BINARY_DIR}/generated
                           "$<$<COMPILE_LANGUAGE:RC>:${PROJECT_SOURCE_DIR}/cmake>")
if(WIN32)
    # SSE2 single precision (no x87 excess precision), and a stack realigned on every entry,
    # since the host calls us with 4-byte alignment only.
    target_compile_options(krv_flags INTERFACE "$<${krv_cc}:-msse2;-mfpmath=sse;-mstackrealign>")
    target_link_options(krv_flags INTERFACE -static -static-libgcc -static-libstdc++)
    # What we ship must not depend on who builds it, where or when: no build folder in the file
    # names the compiler records, no link time in the PE headers.
    target_compile_options(krv_flags INTERFACE
                           "$<${krv_cc}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
                           "$<${krv_cc}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
    target_link_options(krv_flags INTERFACE -Wl,--no-insert-timestamp)
elseif(EMSCRIPTEN)
    # The SSE code as WebAssembly SIMD: the same IEEE operations lane by lane.
    target_compile_options(krv_flags INTERFACE -msimd128 -msse2
                           "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                           "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
elseif(KRV_SANITIZE)
    target_compile_options(krv_flags INTERFACE -fsanitize=address,undefined
                           -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(krv_flags INTERFACE -fsanitize=address,undefined)
endif()

# The plug-in's own code: no exceptions, no RTTI, nothing thrown.
add_library(krv_plugin_flags INTERFACE)
target_link_libraries(krv_plugin_flags INTERFACE krv_flags)
target_compile_options(krv_plugin_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)

# Sources of a folder: foo.cpp in both builds, foo_win.cpp / foo_win.S in the win32 build only.
function(krv_sources out dir)
    file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.S)
    set(kept "")
    foreach(f IN LISTS all)
        get_filename_component(name ${f} NAME_WE)
        if(name MATCHES "_win$")
            if(WIN32)
                list(APPEND kept ${f})
            endif()
        else()
            list(APPEND kept ${f})
        endif()
    endforeach()
    set(${out} ${kept} PARENT_SCOPE)
endfunction()

# One test executable per folder of tests/unit (native) or tests/win (win32, run under Wine).
function(krv_test_folders root prefix)
    file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${root}/*)
    foreach(d IN LISTS dirs)
        if(NOT IS_DIRECTORY ${d})
            continue()
        endif()
        get_filename_component(area ${d} NAME)
        file(GLOB srcs CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.S)
        if(NOT srcs AND NOT EXISTS ${d}/extra.cmake)
            continue()
        endif()
        set(t ${prefix}_${area})
        add_executable(${t} ${srcs})
        target_link_libraries(${t} PRIVATE krv_core krv_hookkit krv_flags GTest::gtest GTest::gtest_main)
        target_include_directories(${t} PRIVATE ${d})
        target_compile_definitions(${t} PRIVATE KRV_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
                                   KRV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                   KRV_BINARY_DIR="${PROJECT_BINARY_DIR}")
        add_test(NAME ${t} COMMAND ${t})
        # An area may add its own extras (libraries, data, extra ctest entries).
        if(EXISTS ${d}/extra.cmake)
            include(${d}/extra.cmake)
        endif()
    endforeach()
endfunction()
