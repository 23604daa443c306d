# Installing and packaging: cmake --install puts the library, its headers, the export list, the
# tools and the docs in place with a CMake package (find_package(orvex) -> orvex::orvex64) and a
# pkg-config file (orvex64.pc); CPack makes the Linux tarball and the Windows SDK zip from the
# same rules.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvex)
set(ORVEX_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/orvex)

# Consumers include <orvex/orvex.h> from the installed include folder.
target_include_directories(orvex64 INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS orvex64 EXPORT orvexTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/orvex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_BINARY_DIR}/include/orvex/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvex)
install(FILES ${ORVEX_DEF} DESTINATION ${ORVEX_INSTALL_DATADIR})
if(ORVEX_BUILD_TOOLS)
  install(TARGETS agentsim orvexctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Java bridge's jar joins the package here: the Java build names it with
#   set_property(GLOBAL PROPERTY ORVEX_LUMAPI_JAR <path of the jar>)
# (made by a target in "all", so it exists when the install runs).
get_property(orvex_lumapi_jar GLOBAL PROPERTY ORVEX_LUMAPI_JAR)
if(orvex_lumapi_jar)
  install(FILES ${orvex_lumapi_jar} DESTINATION ${CMAKE_INSTALL_DATADIR}/java)
endif()
# Its Javadoc beside it, as lumapi-javadoc.jar (ORVEX_LUMAPI_JAVADOC_JAR, set the same way).
get_property(orvex_lumapi_javadoc_jar GLOBAL PROPERTY ORVEX_LUMAPI_JAVADOC_JAR)
if(orvex_lumapi_javadoc_jar)
  install(FILES ${orvex_lumapi_javadoc_jar} DESTINATION ${CMAKE_INSTALL_DATADIR}/java)
endif()

# Windows: an MSVC-style import library (ORVEX64.lib) beside MinGW's libORVEX64.dll.a, made from
# the export list with dlltool.
if(WIN32)
  find_program(ORVEX_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
  set(ORVEX_MSVC_LIB ${CMAKE_BINARY_DIR}/ORVEX64.lib)
  add_custom_command(OUTPUT ${ORVEX_MSVC_LIB}
    COMMAND ${ORVEX_DLLTOOL} --machine i386:x86-64 --input-def ${ORVEX_DEF} --dllname ORVEX64.DLL
            --output-lib ${ORVEX_MSVC_LIB}
    DEPENDS ${ORVEX_DEF}
    COMMENT "MSVC-style import library ORVEX64.lib")
  add_custom_target(orvex64_msvc_lib ALL DEPENDS ${ORVEX_MSVC_LIB})
  install(FILES ${ORVEX_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The CMake package.
install(EXPORT orvexTargets NAMESPACE orvex:: DESTINATION ${ORVEX_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/orvexConfig.cmake.in
  ${CMAKE_BINARY_DIR}/orvexConfig.cmake INSTALL_DESTINATION ${ORVEX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/orvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/orvexConfig.cmake ${CMAKE_BINARY_DIR}/orvexConfigVersion.cmake
  DESTINATION ${ORVEX_INSTALL_CMAKEDIR})

# The pkg-config file. On Windows the library links as -lORVEX64 (through libORVEX64.dll.a).
if(WIN32)
  set(ORVEX_PC_LIBS "-lORVEX64")
else()
  set(ORVEX_PC_LIBS "-lorvex64")
endif()
# The file is relocatable: its prefix is found from its own folder, as many levels up as
# lib/pkgconfig or lib/x86_64-linux-gnu/pkgconfig is deep. Folders given as absolute paths are
# written as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ORVEX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(ORVEX_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
else()
  file(RELATIVE_PATH orvex_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" orvex_pc_to_prefix "${orvex_pc_to_prefix}")
  set(ORVEX_PC_PREFIX "\${pcfiledir}/${orvex_pc_to_prefix}")
  set(ORVEX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ORVEX_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
else()
  set(ORVEX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/orvex64.pc.in ${CMAKE_BINARY_DIR}/orvex64.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orvex64.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Archives: cpack in the build folder.
set(CPACK_PACKAGE_NAME orvex64)
set(CPACK_PACKAGE_VENDOR "ORVEX64")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client library for the local metering agent Meterlink")
set(CPACK_PACKAGE_CONTACT "ORVEX64 maintainers <orvex64@localhost>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME orvex64-${PROJECT_VERSION}-windows-x64-sdk)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME orvex64-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
endif()

# The Debian package (cpack -G DEB): everything the install rules put in place (rules added later
# join it by themselves), under /usr (CPack's default for it), its dependencies worked out by
# dpkg-shlibdeps, the licence as /usr/share/doc/orvex64/copyright. Configure the build with
# -DCMAKE_INSTALL_LIBDIR=lib/<multiarch triplet> for Debian's layout.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Client library for the local metering agent Meterlink\n"
    "liborvex64 with its C headers, CMake package and pkg-config file, the Java bridge\n"
    "(lumapi.jar), the agent simulator agentsim and the command-line tool orvexctl.")
set(orvex_deb_copyright ${CMAKE_BINARY_DIR}/deb/copyright)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE orvex_license_text)
file(CONFIGURE OUTPUT ${orvex_deb_copyright} CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: orvex64

Files: *
License: MIT
${orvex_license_text}")
if(NOT WIN32)
  install(FILES ${orvex_deb_copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
include(CPack)
