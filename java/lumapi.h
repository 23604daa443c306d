// The native methods of the Java class com.quorra.lumapi, under the names the JVM binds them by.
// Each wraps one agent API function of keyapi.h: the Java arguments follow its parameter order,
// a holder object stands in the place of each output, and the int returned is its status,
// sign-extended. The class argument is never used.
#pragma once

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

// Delivers two 16-bit results to the two holders, zero-extended, and only on a zero status.
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyVersion(JNIEnv* env, jclass, jobject version,
                                                         jobject servers);
// name is cut to 63 bytes and password to 255; a null string is passed on as null.
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyLogon(JNIEnv* env, jclass, jint session,
                                                       jstring name, jstring password);
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyAuthenticate(JNIEnv* env, jclass, jint session);
// Delivers two 32-bit results, so values of 0x80000000 and above appear negative in Java.
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetTransport(JNIEnv* env, jclass,
                                                              jobject transport, jobject flags);
// transport is taken as an unsigned 32-bit pattern and host is cut to 255 bytes.
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeySetTransport(JNIEnv* env, jclass, jint transport,
                                                              jstring host);
// user and host receive strings and srvr an integer. Holders of the JVM's own classes are refused
// with an IllegalArgumentException.
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetSession(JNIEnv* env, jclass, jint session,
                                                            jobject user, jobject host,
                                                            jobject srvr);
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetSessionEx(JNIEnv* env, jclass, jint session,
                                                              jobject user, jobject host,
                                                              jobject zone, jobject maid,
                                                              jobject srvr);
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetSessionStatus(JNIEnv* env, jclass, jint session,
                                                                  jobject flags, jobject addr,
                                                                  jobject link);
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetSessionState(JNIEnv* env, jclass, jint session,
                                                                 jobject state);
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetSessionTrust(JNIEnv* env, jclass, jint session,
                                                                 jobject trust);
// index selects the session, and the session holder receives its number before the texts.
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetIndSession(JNIEnv* env, jclass, jint index,
                                                               jobject session, jobject user,
                                                               jobject host, jobject srvr);
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetIndSessionEx(JNIEnv* env, jclass, jint index,
                                                                 jobject session, jobject user,
                                                                 jobject host, jobject zone,
                                                                 jobject maid, jobject srvr);
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetOptions(JNIEnv* env, jclass, jint session,
                                                            jobject flags, jobject mask);
// Takes no holders: both ints go to the agent as bit patterns.
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeySetOptions(JNIEnv* env, jclass, jint session,
                                                            jint flags, jint mask);
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeySupported(JNIEnv* env, jclass, jint session,
                                                           jint id, jobject name, jobject number);
// A null text returns PARAM_ERROR without calling the agent, and a longer text is cut to 255
// bytes.
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyMessage(JNIEnv* env, jclass, jstring text);

#ifdef __cplusplus
}
#endif
