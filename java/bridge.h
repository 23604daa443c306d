// What the native methods of com.quorra.lumapi share: Java string arguments copied to the stack,
// results handed to the caller's holder objects, and the status returned to Java.
//
// The native methods use six JNI functions to convert and deliver (GetObjectClass, GetMethodID,
// CallVoidMethod, NewStringUTF, GetStringUTFChars, ReleaseStringUTFChars), ExceptionCheck after
// running Java code (a holder's constructor, which may throw), and to tell a holder of the JVM's
// own classes: CallObjectMethod (Class.getName, Class.getClassLoader), DeleteLocalRef for what
// that made, and FindClass with ThrowNew to refuse it. No JNI function but DeleteLocalRef and
// ReleaseStringUTFChars is called while an exception is pending: that is undefined behaviour in
// the JVM.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

namespace orvex::java {

// Overwrites `size` bytes with zeros through volatile stores, which the compiler must keep even
// when the buffer is never read again (a plain memset before the end of a lifetime may go).
void wipe(void* buffer, size_t size);

// Replaces every byte of the zero-terminated `text` that is not part of a well-formed modified
// UTF-8 sequence with '?', in place. Modified UTF-8 is what NewStringUTF reads: one byte for
// 0x01-0x7F, two bytes for 0x80-0x7FF and for the character 0 (C0 80), three bytes for 0x800-0xFFFF
// (surrogates included, which carry the characters above 0xFFFF); no four-byte forms, no other
// overlong forms. A sequence cut by the terminator or by an unexpected byte is invalid byte by
// byte. Returns the number of bytes replaced.
size_t sanitize_modified_utf8(char* text);

// What became of a Java string argument.
enum class TextState { kAbsent, kUnreadable, kCopied };

// Fills `bytes` (limit + 2 bytes) with a length byte, the string's first min(length, limit) bytes
// and a zero, and gives the VM's bytes back. A null string gives kAbsent; kUnreadable when the VM
// cannot give the bytes (it then has an OutOfMemoryError pending). Either leaves a zero length byte
// and an empty text.
TextState copy_java_text(JNIEnv* env, jstring string, char* bytes, size_t limit);

// A Java string argument as a private zero-terminated copy of at most `Limit` bytes of its
// modified UTF-8 form, cut by bytes (a cut may fall inside a character). The copy sits behind a
// length byte, so it is also the length-prefixed text that KeyMessage takes. The VM's bytes are
// given back at once; the copy is wiped when it goes out of scope.
template <size_t Limit>
class JavaText {
  static_assert(Limit <= 255, "the length byte holds at most 255");

 public:
  JavaText(JNIEnv* env, jstring string) { state_ = copy_java_text(env, string, bytes_, Limit); }
  ~JavaText() { wipe(bytes_, sizeof bytes_); }
  JavaText(const JavaText&) = delete;
  JavaText& operator=(const JavaText&) = delete;

  // The string was null.
  bool absent() const { return state_ == TextState::kAbsent; }
  // The VM could not give the string's bytes; it has an OutOfMemoryError pending.
  bool unreadable() const { return state_ == TextState::kUnreadable; }
  // The zero-terminated copy, or null when there is none.
  const char* c_str() const { return state_ == TextState::kCopied ? bytes_ + 1 : nullptr; }
  // The length-prefixed copy (length byte, then the bytes), or null when there is none.
  const uint8_t* prefixed() const {
    return state_ == TextState::kCopied ? reinterpret_cast<const uint8_t*>(bytes_) : nullptr;
  }

 private:
  TextState state_;
  char bytes_[Limit + 2];  // length byte, up to Limit bytes, zero byte
};

// Hands the results of one successful call to the caller's holders, in order. A null holder is
// skipped. A result is delivered by running the holder's own constructor "(I)V" or
// "(Ljava/lang/String;)V" on it, looked up for every result. A holder whose class the JVM defines
// itself (a bootstrap class, or one of java.*: Integer, String, Long, ...) is refused with an
// IllegalArgumentException: its constructor would change an object the whole JVM shares. Once a
// holder is refused, a lookup fails, a string cannot be made, or a constructor throws, the VM has
// an exception pending; nothing more is delivered and the exception reaches the Java caller when
// the native method returns.
class Delivery {
 public:
  explicit Delivery(JNIEnv* env) : env_(env) {}

  // An integer result: the 32 bits as a Java int (a 16-bit number arrives zero-extended).
  void integer(jobject holder, uint32_t value);
  // A text result from a zero-terminated buffer of the wrapper's; invalid bytes become '?'.
  void text(jobject holder, char* buffer);

  bool stopped() const { return stopped_; }

 private:
  jmethodID constructor(jobject holder, const char* signature);
  bool refused(jclass type);
  void refuse(const char* class_name);
  bool stop();
  template <class Value>
  void call_constructor(jobject holder, jmethodID init, Value value);
  void after_constructor();

  JNIEnv* env_;
  bool stopped_ = false;
};

// The status the Java caller sees: the 16-bit status, sign-extended (0xD8F0 arrives as -10000).
inline jint java_status(int16_t status) {
  return static_cast<jint>(status);
}

}  // namespace orvex::java
