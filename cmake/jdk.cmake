# The JDK on the build machine: jni.h for the Java bridge, and javac, jar, javadoc and java for the
# Java package and its tests.
#
# The JDK's home is, in this order: ORVEX_JDK_HOME (cache), $JAVA_HOME, the JDK that the javac on
# PATH belongs to (symbolic links resolved), the first /usr/lib/jvm/* with a jni.h. Its programs
# run on the build machine, so the search ignores a cross build's root path.
#
# Sets ORVEX_JDK_FOUND, ORVEX_JDK_HOME, ORVEX_JNI_INCLUDE_DIRS (jni.h's folder and the one with the machine-dependent
# jni_md.h: the JDK's own for this platform, or java/windows for the mingw-w64 build), and
# ORVEX_JAVAC, ORVEX_JAR, ORVEX_JAVADOC, ORVEX_JAVA (empty when the JDK lacks them).

function(orvex_jdk_home_ok dir result)
  if(dir AND EXISTS "${dir}/include/jni.h")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(ORVEX_JDK_HOME "" CACHE PATH "The JDK whose jni.h and tools the build uses (found when empty)")
set(_jdk_candidates "${ORVEX_JDK_HOME}" "$ENV{JAVA_HOME}")
find_program(_orvex_javac_on_path javac NO_CMAKE_FIND_ROOT_PATH)
if(_orvex_javac_on_path)
  file(REAL_PATH "${_orvex_javac_on_path}" _javac_real)
  get_filename_component(_javac_bin "${_javac_real}" DIRECTORY)
  get_filename_component(_javac_home "${_javac_bin}" DIRECTORY)
  list(APPEND _jdk_candidates "${_javac_home}")
endif()
file(GLOB _jvm_homes LIST_DIRECTORIES true /usr/lib/jvm/*)
list(SORT _jvm_homes)
list(APPEND _jdk_candidates ${_jvm_homes})

set(_jdk_home "")
foreach(candidate IN LISTS _jdk_candidates)
  orvex_jdk_home_ok("${candidate}" _ok)
  if(_ok)
    set(_jdk_home "${candidate}")
    break()
  endif()
endforeach()
set(ORVEX_JNI_INCLUDE_DIRS "")
if(NOT _jdk_home)
  set(ORVEX_JDK_FOUND FALSE)
  return()
endif()
set(ORVEX_JDK_FOUND TRUE)
set(ORVEX_JDK_HOME "${_jdk_home}" CACHE PATH "The JDK whose jni.h and tools the build uses" FORCE)

if(WIN32)
  # The JDK on this machine is for Linux; the Windows x64 types and linkage are our own.
  set(_jni_md_dir "${CMAKE_SOURCE_DIR}/java/windows")
else()
  file(GLOB _jni_md_headers "${ORVEX_JDK_HOME}/include/*/jni_md.h")
  if(NOT _jni_md_headers)
    message(FATAL_ERROR "${ORVEX_JDK_HOME}/include has no platform folder with jni_md.h")
  endif()
  list(GET _jni_md_headers 0 _jni_md_header)
  get_filename_component(_jni_md_dir "${_jni_md_header}" DIRECTORY)
endif()
set(ORVEX_JNI_INCLUDE_DIRS "${ORVEX_JDK_HOME}/include" "${_jni_md_dir}")

foreach(tool javac jar javadoc java)
  string(TOUPPER "${tool}" _upper)
  find_program(ORVEX_${_upper} ${tool} PATHS "${ORVEX_JDK_HOME}/bin" NO_DEFAULT_PATH
               NO_CMAKE_FIND_ROOT_PATH)
endforeach()
message(STATUS "JDK: ${ORVEX_JDK_HOME} (jni_md.h from ${_jni_md_dir})")
