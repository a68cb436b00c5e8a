# Provides the target Kov::SQLite: SQLite >= 3.43 with FTS5.
# The system library is used when it is new enough; otherwise the amalgamation that
# scripts/setup places in .deps/sqlite3 is built as a static library.
set(KOV_SQLITE_MIN_VERSION 3.43)
set(KOV_SQLITE_AMALGAMATION_DIR "${CMAKE_SOURCE_DIR}/.deps/sqlite3" CACHE PATH
    "Folder with sqlite3.c and sqlite3.h")

pkg_check_modules(SYSTEM_SQLITE IMPORTED_TARGET sqlite3>=${KOV_SQLITE_MIN_VERSION})
if(SYSTEM_SQLITE_FOUND)
  add_library(Kov::SQLite ALIAS PkgConfig::SYSTEM_SQLITE)
  message(STATUS "SQLite: system ${SYSTEM_SQLITE_VERSION}")
elseif(EXISTS "${KOV_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
  add_library(kov_sqlite3 STATIC "${KOV_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
  target_include_directories(kov_sqlite3 SYSTEM PUBLIC "${KOV_SQLITE_AMALGAMATION_DIR}")
  target_compile_definitions(kov_sqlite3 PRIVATE
    SQLITE_ENABLE_FTS5 SQLITE_DQS=0 SQLITE_OMIT_LOAD_EXTENSION SQLITE_THREADSAFE=1
    SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_OMIT_DEPRECATED SQLITE_LIKE_DOESNT_MATCH_BLOBS)
  set_target_properties(kov_sqlite3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
  find_package(Threads REQUIRED)
  target_link_libraries(kov_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
  add_library(Kov::SQLite ALIAS kov_sqlite3)
  message(STATUS "SQLite: amalgamation in ${KOV_SQLITE_AMALGAMATION_DIR}")
else()
  message(FATAL_ERROR "SQLite ${KOV_SQLITE_MIN_VERSION} or newer not found: run scripts/setup")
endif()
