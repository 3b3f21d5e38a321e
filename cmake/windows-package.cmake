# The Windows package: `cpack -G ZIP` in the build directory makes
# firma-<version>-windows-x86_64.zip of what `cmake --install` installs: bin/ (firma.exe and the
# DLLs of the compiler's runtime that what is there imports), include/firma/ (the public
# headers), lib/ (the static libraries, or the import libraries of shared ones, the CMake and
# pkg-config packages) and share/doc/firma/ (the README, docs/, the licence, the changes, the
# manual pages as text).

# The runtime DLLs come from the compiler's own directories, as the programs were linked.
set(FIRMA_RUNTIME_DIRS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(NOT failed AND IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    get_filename_component(dir ${path} DIRECTORY)
    get_filename_component(dir ${dir} REALPATH)
    list(APPEND FIRMA_RUNTIME_DIRS ${dir})
  endif()
endforeach()
list(REMOVE_DUPLICATES FIRMA_RUNTIME_DIRS)
if(NOT CMAKE_OBJDUMP)
  message(FATAL_ERROR "the Windows package needs objdump of the cross tools (CMAKE_OBJDUMP)")
endif()
# After every other rule: what bin/ holds is installed by then.
install(CODE "set(FIRMA_RUNTIME_OBJDUMP \"${CMAKE_OBJDUMP}\")
set(FIRMA_RUNTIME_DIRS \"${FIRMA_RUNTIME_DIRS}\")
set(FIRMA_RUNTIME_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/windows-runtime.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME firma)
set(CPACK_PACKAGE_VENDOR firma)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Company library of a small-business accounting application, and its headless host")
set(CPACK_PACKAGE_FILE_NAME firma-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Everything in one folder of the package's name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
