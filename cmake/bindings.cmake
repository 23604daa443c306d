# The Python and .NET bindings in the package: the Python package's source folder (installable
# offline with pip install share/orvex/python), the C# sources and, when Mono's mcs is at hand,
# Orvex.dll with its XML documentation. Ordinary install() rules, so every CPack generator takes
# them.
include(GNUInstallDirs)

set(ORVEX_BINDINGS_DATADIR ${CMAKE_INSTALL_DATADIR}/orvex)

install(DIRECTORY bindings/python/ DESTINATION ${ORVEX_BINDINGS_DATADIR}/python
  PATTERN tests EXCLUDE
  PATTERN build EXCLUDE
  PATTERN "*.egg-info" EXCLUDE
  PATTERN __pycache__ EXCLUDE)
install(DIRECTORY bindings/dotnet/src/ DESTINATION ${ORVEX_BINDINGS_DATADIR}/dotnet/src
  FILES_MATCHING PATTERN "*.cs")

find_program(ORVEX_MCS mcs)
if(ORVEX_MCS)
  file(GLOB orvex_dotnet_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bindings/dotnet/src/*.cs)
  set(orvex_dotnet_dll ${CMAKE_BINARY_DIR}/dotnet/Orvex.dll)
  set(orvex_dotnet_xml ${CMAKE_BINARY_DIR}/dotnet/Orvex.xml)
  add_custom_command(
    OUTPUT ${orvex_dotnet_dll} ${orvex_dotnet_xml}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dotnet
    COMMAND ${ORVEX_MCS} -nologo -warn:4 -warnaserror+ -target:library -out:${orvex_dotnet_dll}
            -doc:${orvex_dotnet_xml} ${orvex_dotnet_sources}
    DEPENDS ${orvex_dotnet_sources}
    COMMENT "Building Orvex.dll with mcs"
    VERBATIM)
  add_custom_target(orvex_dotnet ALL DEPENDS ${orvex_dotnet_dll})
  install(FILES ${orvex_dotnet_dll} ${orvex_dotnet_xml} DESTINATION ${ORVEX_BINDINGS_DATADIR}/dotnet)
else()
  message(STATUS "No mcs (Debian: mono-mcs): Orvex.dll is not built; its sources are installed")
endif()
