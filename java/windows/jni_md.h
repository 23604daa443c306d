/* The machine-dependent part of the JNI header for 64-bit Windows, for building ORVEX64.DLL with
 * mingw-w64 against a JDK's jni.h from another platform.
 *
 * jni.h takes three integer widths and the linkage of native methods from here. On Windows x64
 * (LLP64) a long is 32 bits, so jint is int and jlong is long long; there is one calling
 * convention, so JNICALL only names it. The JVM finds a native method by its plain exported name.
 */
#ifndef ORVEX_JAVA_WINDOWS_JNI_MD_H
#define ORVEX_JAVA_WINDOWS_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif /* ORVEX_JAVA_WINDOWS_JNI_MD_H */
