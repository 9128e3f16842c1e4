# The settling drive, cross-built: the same updates must give the same bits in the win32 build
# and hand back the game's float environment there too. The other control tests lean on the
# native platform stand-ins.
target_sources(${t} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/control/settling_test.cpp)
