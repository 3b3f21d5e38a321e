# SQLite: the system's library (Debian: libsqlite3-dev), or one built here from SQLite's
# amalgamation where the target has none of its own, such as Windows:
#
#   -DFIRMA_SQLITE_SOURCE=DIR    DIR holds sqlite3.c and sqlite3.h
#
# (scripts/sqlite-amalgamation.sh makes them from Debian's source package). Either way the
# target is SQLite::SQLite3, which every find_package(SQLite3) of the project gives: the
# project's find module (cmake/modules/FindSQLite3.cmake) names the one built here, or hands
# over to CMake's own.
set(FIRMA_SQLITE_SOURCE "" CACHE PATH
    "A directory holding SQLite's amalgamation (sqlite3.c, sqlite3.h), built in instead of the \
system's SQLite")
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/modules)
if(NOT FIRMA_SQLITE_SOURCE)
  return()
endif()

get_filename_component(FIRMA_SQLITE_SOURCE_DIR ${FIRMA_SQLITE_SOURCE} ABSOLUTE
                       BASE_DIR ${PROJECT_SOURCE_DIR})
foreach(file sqlite3.c sqlite3.h)
  if(NOT EXISTS ${FIRMA_SQLITE_SOURCE_DIR}/${file})
    message(FATAL_ERROR "FIRMA_SQLITE_SOURCE: no ${file} in ${FIRMA_SQLITE_SOURCE_DIR}")
  endif()
endforeach()
file(STRINGS ${FIRMA_SQLITE_SOURCE_DIR}/sqlite3.h FIRMA_SQLITE_VERSION
     REGEX "^#define SQLITE_VERSION +\"[0-9.]+\"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" FIRMA_SQLITE_VERSION "${FIRMA_SQLITE_VERSION}")
message(STATUS "SQLite ${FIRMA_SQLITE_VERSION} built from ${FIRMA_SQLITE_SOURCE_DIR}")

enable_language(C)
# Built only for what links it. Position-independent, for a shared libfirma that carries it.
# Installed (as firma::sqlite3) with a static libfirma that links it.
add_library(firma_sqlite3 STATIC EXCLUDE_FROM_ALL ${FIRMA_SQLITE_SOURCE_DIR}/sqlite3.c)
set_target_properties(firma_sqlite3 PROPERTIES POSITION_INDEPENDENT_CODE ON EXPORT_NAME sqlite3)
target_include_directories(firma_sqlite3 SYSTEM PUBLIC
  $<BUILD_INTERFACE:${FIRMA_SQLITE_SOURCE_DIR}>)
# Built with the options of Debian's library that change what a database does, so that one
# behaves alike on every platform: the same limits, deleted content overwritten, a LIKE that
# never matches a blob, URIs as file names, serialised use from threads, the SQL functions of
# mathematics. What only adds features (full-text search, R-trees, sessions, statistics tables)
# is left out.
target_compile_definitions(firma_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_SECURE_DELETE
  SQLITE_ALLOW_ROWID_IN_VIEW
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_USE_URI=1
  SQLITE_MAX_SCHEMA_RETRY=25
  SQLITE_MAX_VARIABLE_NUMBER=250000
  SQLITE_ENABLE_MATH_FUNCTIONS)
# What SQLite's own configure finds on a POSIX system, and its amalgamation cannot know: without
# it the Unix layer waits for a lock in whole seconds (no usleep), reads and writes by a seek
# and a call (no pread, pwrite) and flushes more than the data (no fdatasync). It is looked for
# on the target, as configure does. Windows has a layer of its own, which needs none of it.
if(NOT WIN32)
  include(CheckSymbolExists)
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  foreach(probe fdatasync:unistd.h usleep:unistd.h pread:unistd.h pwrite:unistd.h
                pread64:unistd.h pwrite64:unistd.h gmtime_r:time.h localtime_r:time.h
                isnan:math.h strchrnul:string.h utime:utime.h)
    string(REPLACE ":" ";" probe ${probe})
    list(GET probe 0 function)
    list(GET probe 1 header)
    string(TOUPPER ${function} name)
    check_symbol_exists(${function} ${header} FIRMA_SQLITE_HAVE_${name})
    if(FIRMA_SQLITE_HAVE_${name})
      target_compile_definitions(firma_sqlite3 PRIVATE HAVE_${name}=1)
    endif()
  endforeach()
  unset(CMAKE_REQUIRED_DEFINITIONS)
endif()
target_link_libraries(firma_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
if(UNIX)
  target_link_libraries(firma_sqlite3 PUBLIC m)
endif()
add_library(SQLite::SQLite3 ALIAS firma_sqlite3)
