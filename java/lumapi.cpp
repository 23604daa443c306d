// The native methods of com.quorra.lumapi: each converts its Java arguments, calls one agent API
// function with result buffers of its own, and on success hands the results to the holders.
#include "java/lumapi.h"

#include "java/bridge.h"
#include "orvex/orvex.h"

using namespace orvex::java;

namespace {

// The longest text each Java string argument is cut to, in bytes of modified UTF-8.
constexpr size_t kNameLimit = 63;
// The password, host and message limits are the most a JavaText length byte can hold, 255, while
// the name is cut shorter at 63 bytes. A longer argument reaches the agent cut, with no error.
constexpr size_t kPasswordLimit = 255;
constexpr size_t kHostLimit = 255;
constexpr size_t kMessageLimit = 255;

// Java has no unsigned int, so the argument's 32 bits are taken as they are: -1 arrives as
// 0xFFFFFFFF and 0x80000000 as 2147483648.
uint32_t unsigned_arg(jint value) {
  return static_cast<uint32_t>(value);
}

}  // namespace

extern "C" {

// Both results start at zero and reach the holders only when KeyVersion returns 0; on any other
// status the holders are left untouched. Each 16-bit result arrives zero-extended, so 0xFFFF shows
// as 65535, not -1.
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyVersion(JNIEnv* env, jclass, jobject version,
                                                         jobject servers) {
  uint16_t vers = 0;
  uint16_t svrs = 0;
  const int16_t status = KeyVersion(&vers, &svrs);
  if (status != 0) return java_status(status);
  // The status is returned even when a holder was refused or a constructor threw; Java then sees
  // the pending exception instead.
  Delivery deliver(env);
  deliver.integer(version, vers);
  deliver.integer(servers, svrs);
  return java_status(status);
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyLogon(JNIEnv* env, jclass, jint session,
                                                       jstring name, jstring password) {
  // The password first; once a string could not be read an exception is pending, so nothing
  // more is asked of the VM and nothing is sent.
  const JavaText<kPasswordLimit> password_copy(env, password);
  // Returning here leaves name unread, since no string may be fetched while an exception is
  // pending. A null password is no error: c_str() is then null and reaches KeyLogon as such.
  if (password_copy.unreadable()) return java_status(NO_MEMORY);
  const JavaText<kNameLimit> name_copy(env, name);
  if (name_copy.unreadable()) return java_status(NO_MEMORY);
  // Both copies stay on the stack until KeyLogon returns; their destructors then wipe the name
  // first and the password after it.
  return java_status(KeyLogon(session, name_copy.c_str(), password_copy.c_str()));
}

// No Java object is touched, so the env goes unused.
JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyAuthenticate(JNIEnv*, jclass, jint session) {
  return java_status(KeyAuthenticate(session));
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetTransport(JNIEnv* env, jclass,
                                                              jobject transport, jobject flags) {
  // Same shape as KeyVersion but with 32-bit results, so a value of 0x80000000 or above reaches
  // its Java int holder as a negative number.
  uint32_t trns = 0;
  uint32_t flag = 0;
  const int16_t status = KeyGetTransport(&trns, &flag);
  if (status != 0) return java_status(status);
  Delivery deliver(env);
  deliver.integer(transport, trns);
  deliver.integer(flags, flag);
  return java_status(status);
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeySetTransport(JNIEnv* env, jclass, jint transport,
                                                              jstring host) {
  // A null host is passed on as a null pointer. Only an unreadable host stops the call, returning
  // NO_MEMORY with the OutOfMemoryError left pending.
  const JavaText<kHostLimit> host_copy(env, host);
  if (host_copy.unreadable()) return java_status(NO_MEMORY);
  return java_status(KeySetTransport(unsigned_arg(transport), host_copy.c_str()));
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetSession(JNIEnv* env, jclass, jint session,
                                                            jobject user, jobject host,
                                                            jobject srvr) {
  // Zeroed buffers give a holder an empty string for any field the agent leaves unwritten.
  // Delivery::text needs them writable because it replaces invalid bytes with '?' in place.
  char user_text[ORVEX_USER_SIZE] = {};
  char host_text[ORVEX_HOST_SIZE] = {};
  uint32_t server = 0;
  const int16_t status = KeyGetSession(unsigned_arg(session), user_text, host_text, &server);
  if (status != 0) return java_status(status);
  // Results go out in the order of the Java parameters. Once one delivery stops, the later
  // holders, the server integer included, keep their old contents.
  Delivery deliver(env);
  deliver.text(user, user_text);
  deliver.text(host, host_text);
  deliver.integer(srvr, server);
  return java_status(status);
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetSessionEx(JNIEnv* env, jclass, jint session,
                                                              jobject user, jobject host,
                                                              jobject zone, jobject maid,
                                                              jobject srvr) {
  char user_text[ORVEX_USER_SIZE] = {};
  char host_text[ORVEX_HOST_SIZE] = {};
  char zone_text[ORVEX_ZONE_SIZE] = {};
  char maid_text[ORVEX_MAID_SIZE] = {};
  uint32_t server = 0;
  const int16_t status =
      KeyGetSessionEx(unsigned_arg(session), user_text, host_text, zone_text, maid_text, &server);
  if (status != 0) return java_status(status);
  Delivery deliver(env);
  deliver.text(user, user_text);
  deliver.text(host, host_text);
  deliver.text(zone, zone_text);
  deliver.text(maid, maid_text);
  deliver.integer(srvr, server);
  return java_status(status);
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetSessionStatus(JNIEnv* env, jclass, jint session,
                                                                  jobject flags, jobject addr,
                                                                  jobject link) {
  uint32_t flag = 0;
  uint32_t address = 0;
  uint32_t link_value = 0;
  const int16_t status = KeyGetSessionStatus(unsigned_arg(session), &flag, &address, &link_value);
  if (status != 0) return java_status(status);
  Delivery deliver(env);
  deliver.integer(flags, flag);
  deliver.integer(addr, address);
  deliver.integer(link, link_value);
  return java_status(status);
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetSessionState(JNIEnv* env, jclass, jint session,
                                                                 jobject state) {
  uint32_t value = 0;
  const int16_t status = KeyGetSessionState(unsigned_arg(session), &value);
  if (status != 0) return java_status(status);
  // A temporary Delivery is enough for a single result; its stopped state is not needed, since the
  // status is returned either way.
  Delivery(env).integer(state, value);
  return java_status(status);
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetSessionTrust(JNIEnv* env, jclass, jint session,
                                                                 jobject trust) {
  uint32_t value = 0;
  const int16_t status = KeyGetSessionTrust(unsigned_arg(session), &value);
  if (status != 0) return java_status(status);
  Delivery(env).integer(trust, value);
  return java_status(status);
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetIndSession(JNIEnv* env, jclass, jint index,
                                                               jobject session, jobject user,
                                                               jobject host, jobject srvr) {
  uint32_t number = 0;
  char user_text[ORVEX_USER_SIZE] = {};
  char host_text[ORVEX_HOST_SIZE] = {};
  uint32_t server = 0;
  const int16_t status =
      KeyGetIndSession(unsigned_arg(index), &number, user_text, host_text, &server);
  if (status != 0) return java_status(status);
  Delivery deliver(env);
  // The session number found at this index is delivered first, as an integer, ahead of the texts.
  deliver.integer(session, number);
  deliver.text(user, user_text);
  deliver.text(host, host_text);
  deliver.integer(srvr, server);
  return java_status(status);
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetIndSessionEx(JNIEnv* env, jclass, jint index,
                                                                 jobject session, jobject user,
                                                                 jobject host, jobject zone,
                                                                 jobject maid, jobject srvr) {
  uint32_t number = 0;
  char user_text[ORVEX_USER_SIZE] = {};
  char host_text[ORVEX_HOST_SIZE] = {};
  char zone_text[ORVEX_ZONE_SIZE] = {};
  // This buffer is sized by ORVEX_IND_MAID_SIZE, not by the ORVEX_MAID_SIZE used in
  // KeyGetSessionEx.
  char maid_text[ORVEX_IND_MAID_SIZE] = {};
  uint32_t server = 0;
  const int16_t status = KeyGetIndSessionEx(unsigned_arg(index), &number, user_text, host_text,
                                            zone_text, maid_text, &server);
  if (status != 0) return java_status(status);
  Delivery deliver(env);
  deliver.integer(session, number);
  deliver.text(user, user_text);
  deliver.text(host, host_text);
  deliver.text(zone, zone_text);
  deliver.text(maid, maid_text);
  deliver.integer(srvr, server);
  return java_status(status);
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyGetOptions(JNIEnv* env, jclass, jint session,
                                                            jobject flags, jobject mask) {
  uint32_t flag = 0;
  uint32_t mask_value = 0;
  const int16_t status = KeyGetOptions(session, &flag, &mask_value);
  if (status != 0) return java_status(status);
  Delivery deliver(env);
  deliver.integer(flags, flag);
  deliver.integer(mask, mask_value);
  return java_status(status);
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeySetOptions(JNIEnv*, jclass, jint session,
                                                            jint flags, jint mask) {
  // flags and mask reach the agent as raw bit patterns, so a Java -1 sets all 32 bits.
  return java_status(KeySetOptions(session, unsigned_arg(flags), unsigned_arg(mask)));
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeySupported(JNIEnv* env, jclass, jint session,
                                                           jint id, jobject name, jobject number) {
  char name_text[ORVEX_HOST_SIZE] = {};
  uint32_t value = 0;
  const int16_t status = KeySupported(unsigned_arg(session), unsigned_arg(id), name_text, &value);
  if (status != 0) return java_status(status);
  Delivery deliver(env);
  // The name is delivered as text before the number as an integer; a refused name holder leaves
  // the number undelivered.
  deliver.text(name, name_text);
  deliver.integer(number, value);
  return java_status(status);
}

JNIEXPORT jint JNICALL Java_com_quorra_lumapi_KeyMessage(JNIEnv* env, jclass, jstring text) {
  // KeyMessage needs a text; a null string is refused the way the C export refuses a null text.
  if (text == nullptr) return java_status(PARAM_ERROR);
  // The message is cut at 255 bytes. A 300-byte string reaches KeyMessage as a length byte of 255
  // and its first 255 bytes, because prefixed() hands over the length byte with the text behind
  // it.
  const JavaText<kMessageLimit> message(env, text);
  if (message.unreadable()) return java_status(NO_MEMORY);
  return java_status(KeyMessage(message.prefixed()));
}

}  // extern "C"
