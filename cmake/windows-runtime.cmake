# Run by the installation of a Windows build (cmake/windows-package.cmake): puts beside the
# programs and DLLs in bin/ the DLLs of the compiler's runtime they import (libstdc++-6,
# libgcc_s_seh-1, libwinpthread-1; none for programs linked statically), from the compiler's
# directories. Imports found nowhere there are the system's own and stay out.
#
# FIRMA_RUNTIME_OBJDUMP  the cross tools' objdump, which reads the imports
# FIRMA_RUNTIME_DIRS     the compiler's directories holding its runtime DLLs
# FIRMA_RUNTIME_BINDIR   bin/, relative to the prefix
set(bindir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${FIRMA_RUNTIME_BINDIR}")
file(GLOB programs "${bindir}/*.exe")
file(GLOB libraries "${bindir}/*.dll")
if(NOT programs AND NOT libraries)
  return()
endif()
set(binaries "")
if(programs)
  list(APPEND binaries EXECUTABLES ${programs})
endif()
if(libraries)
  list(APPEND binaries LIBRARIES ${libraries})
endif()
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${FIRMA_RUNTIME_OBJDUMP})
file(GET_RUNTIME_DEPENDENCIES ${binaries}
  RESOLVED_DEPENDENCIES_VAR runtime
  UNRESOLVED_DEPENDENCIES_VAR system
  DIRECTORIES ${FIRMA_RUNTIME_DIRS})
file(REAL_PATH "${bindir}" bindir_real)
foreach(dll ${runtime})
  get_filename_component(dir ${dll} DIRECTORY)
  file(REAL_PATH "${dir}" dir)
  # One of the package's own DLLs, already there.
  if(dir STREQUAL bindir_real)
    continue()
  endif()
  file(INSTALL ${dll} DESTINATION ${bindir})
endforeach()
