# The native INI stand-in, compiled beside Wine's real reader for the differential test, and the
# native settings tests, which here run the loader over the real kernel32 reader.
target_sources(${t} PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/ini_standin.cpp
                           ${PROJECT_SOURCE_DIR}/src/platform/ansi_text.cpp)
file(GLOB shared_settings_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/settings/*.cpp)
target_sources(${t} PRIVATE ${shared_settings_tests})
target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/settings)
