# What the Windows cross build takes from this Debian machine instead of find_package: the
# header-only JSON library, copied apart so that no other header of /usr/include reaches the
# Windows compiler, and GoogleTest built from Debian's sources with the same compiler.
set(QUORVEL_WIN_INCLUDE "${CMAKE_BINARY_DIR}/windows-include")
file(COPY /usr/include/nlohmann DESTINATION "${QUORVEL_WIN_INCLUDE}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${QUORVEL_WIN_INCLUDE}")

if(QUORVEL_TESTS)
  set(QUORVEL_GTEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest sources (Debian: googletest)")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory("${QUORVEL_GTEST_SOURCES}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()
