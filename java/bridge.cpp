#include "java/bridge.h"

#include <cstdio>
#include <cstring>

namespace orvex::java {

namespace {

constexpr const char* kIntConstructor = "(I)V";
constexpr const char* kTextConstructor = "(Ljava/lang/String;)V";

bool continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the well-formed modified UTF-8 sequence at `p` (1 to 3), or 0. Reads no byte past
// a zero: a zero is never a continuation byte.
size_t sequence_length(const unsigned char* p) {
  const unsigned lead = p[0];
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    if (!continuation(p[1])) return 0;
    const unsigned value = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    // C0 80 is how modified UTF-8 writes the character 0; every other short form is overlong.
    return (value >= 0x80 || value == 0) ? 2 : 0;
  }
  if ((lead & 0xF0) == 0xE0) {
    if (!continuation(p[1]) || !continuation(p[2])) return 0;
    const unsigned value = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return value >= 0x800 ? 3 : 0;
  }
  return 0;  // a stray continuation byte, or the lead of a four-byte form
}

}  // namespace

void wipe(void* buffer, size_t size) {
  volatile auto* p = static_cast<volatile unsigned char*>(buffer);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

size_t sanitize_modified_utf8(char* text) {
  auto* p = reinterpret_cast<unsigned char*>(text);
  size_t replaced = 0;
  while (*p != 0) {
    const size_t length = sequence_length(p);
    if (length == 0) {
      *p++ = '?';
      ++replaced;
    } else {
      p += length;
    }
  }
  return replaced;
}

TextState copy_java_text(JNIEnv* env, jstring string, char* bytes, size_t limit) {
  bytes[0] = 0;
  bytes[1] = 0;
  if (string == nullptr) return TextState::kAbsent;
  const char* utf = env->GetStringUTFChars(string, nullptr);
  if (utf == nullptr) return TextState::kUnreadable;
  size_t length = 0;
  while (length < limit && utf[length] != '\0') ++length;
  std::memcpy(bytes + 1, utf, length);
  env->ReleaseStringUTFChars(string, utf);
  bytes[0] = static_cast<char>(length);
  bytes[length + 1] = '\0';
  return TextState::kCopied;
}

namespace {

bool starts_with_java_package(const char* name) {
  return std::strncmp(name, "java.", 5) == 0;
}

}  // namespace

// Running a constructor on an object of the JVM's own classes would change a value the whole JVM
// shares: the cached Integer of valueOf, an interned String. Such a class is one without a class
// loader (a bootstrap class) or one of the java.* packages, which only the JVM's loaders may
// define. Both are asked of the class object itself (getName, getClassLoader), so no class is
// looked up by name unless a holder is refused. True when nothing is to be delivered: the class
// is refused, or asking about it failed (an exception is pending either way).
bool Delivery::refused(jclass type) {
  const jclass meta = env_->GetObjectClass(type);  // java.lang.Class
  if (meta == nullptr) return stop();
  const jmethodID name_of = env_->GetMethodID(meta, "getName", "()Ljava/lang/String;");
  const jmethodID loader_of =
      name_of != nullptr ? env_->GetMethodID(meta, "getClassLoader", "()Ljava/lang/ClassLoader;")
                         : nullptr;
  env_->DeleteLocalRef(meta);
  if (loader_of == nullptr) return stop();  // NoSuchMethodError pending

  const auto name = static_cast<jstring>(env_->functions->CallObjectMethod(env_, type, name_of));
  if (env_->ExceptionCheck() || name == nullptr) return stop();
  const char* chars = env_->GetStringUTFChars(name, nullptr);
  if (chars == nullptr) {  // OutOfMemoryError pending
    env_->DeleteLocalRef(name);
    return stop();
  }
  bool jvm = starts_with_java_package(chars);
  if (!jvm) {
    const jobject loader = env_->functions->CallObjectMethod(env_, type, loader_of);
    if (env_->ExceptionCheck()) {
      env_->ReleaseStringUTFChars(name, chars);
      env_->DeleteLocalRef(name);
      return stop();
    }
    jvm = loader == nullptr;
    if (loader != nullptr) env_->DeleteLocalRef(loader);
  }
  if (jvm) refuse(chars);
  env_->ReleaseStringUTFChars(name, chars);
  env_->DeleteLocalRef(name);
  return stopped_;
}

// Leaves an IllegalArgumentException pending for the Java caller, naming the class.
void Delivery::refuse(const char* class_name) {
  stopped_ = true;
  char message[192];
  std::snprintf(message, sizeof message,
                "a holder of the JVM's own class %.100s receives no result", class_name);
  const jclass illegal = env_->FindClass("java/lang/IllegalArgumentException");
  if (illegal == nullptr) return;  // the lookup's own error is pending instead
  env_->ThrowNew(illegal, message);
  env_->DeleteLocalRef(illegal);
}

bool Delivery::stop() {
  stopped_ = true;
  return true;
}

jmethodID Delivery::constructor(jobject holder, const char* signature) {
  const jclass type = env_->GetObjectClass(holder);
  if (type == nullptr) {
    stopped_ = true;
    return nullptr;
  }
  if (refused(type)) return nullptr;
  // A failed lookup leaves an exception pending (NoSuchMethodError for a holder of another kind).
  const jmethodID id = env_->GetMethodID(type, "<init>", signature);
  if (id == nullptr) stopped_ = true;
  return id;
}

template <class Value>
void Delivery::call_constructor(jobject holder, jmethodID init, Value value) {
  // Through the table's CallVoidMethod itself: the C++ member of that name goes through
  // CallVoidMethodV.
  env_->functions->CallVoidMethod(env_, holder, init, value);
}

void Delivery::after_constructor() {
  // The constructor is the caller's Java code: if it threw, the exception is now pending.
  if (env_->ExceptionCheck()) stopped_ = true;
}

void Delivery::integer(jobject holder, uint32_t value) {
  if (stopped_ || holder == nullptr) return;
  const jmethodID init = constructor(holder, kIntConstructor);
  if (init == nullptr) return;
  call_constructor(holder, init, static_cast<jint>(value));
  after_constructor();
}

void Delivery::text(jobject holder, char* buffer) {
  if (stopped_ || holder == nullptr) return;
  const jmethodID init = constructor(holder, kTextConstructor);
  if (init == nullptr) return;
  // The text comes from the agent; NewStringUTF reads only well-formed modified UTF-8.
  sanitize_modified_utf8(buffer);
  const jstring value = env_->NewStringUTF(buffer);
  if (value == nullptr) {  // OutOfMemoryError pending
    stopped_ = true;
    return;
  }
  call_constructor(holder, init, value);
  after_constructor();
}

}  // namespace orvex::java
