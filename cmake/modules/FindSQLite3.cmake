# find_package(SQLite3) of the project: the library built from FIRMA_SQLITE_SOURCE
# (cmake/sqlite.cmake) where there is one, else the system's, found by CMake's own module.
if(TARGET firma_sqlite3)
  set(SQLite3_FOUND TRUE)
  set(SQLite3_VERSION ${FIRMA_SQLITE_VERSION})
  set(SQLite3_INCLUDE_DIRS ${FIRMA_SQLITE_SOURCE_DIR})
  set(SQLite3_LIBRARIES SQLite::SQLite3)
  return()
endif()
include(${CMAKE_ROOT}/Modules/FindSQLite3.cmake)
