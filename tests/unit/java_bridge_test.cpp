// The native methods of com.quorra.lumapi against a fake JVM (a JNI function table of our own) and
// the fake agent: the JVM failures a real JVM will not produce on demand (a string it cannot make
// or read, a lookup that fails mid-delivery), the exact JNI calls made, and the text check.
#include <algorithm>
#include <cstdarg>
#include <map>
#include <memory>

#include "java/bridge.h"
#include "java/lumapi.h"
#include "tests/unit/api_fixture.h"

using namespace orvex::test;
using orvex::java::sanitize_modified_utf8;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A JVM with just the JNI functions the bridge may use; every other slot of the table is null,
// so a call to any other function crashes the test. It logs every call and counts calls made
// while an exception is pending (ExceptionCheck excepted): the JNI forbids them.
class FakeJvm {
 public:
  // kBootstrap and kJavaPackage: a holder of a class the JVM defines itself (no class loader; a
  // java.* name with a loader); both have the int constructor.
  enum class Kind { kInt, kText, kThrowing, kBootstrap, kJavaPackage };

  // The table and env_ are zero-initialized, so only these eleven slots are non-null. env_ points
  // at this object's own table_ and at this object, so a FakeJvm must stay where it was built; a
  // moved one would still answer through the old one.
  FakeJvm() {
    table_.GetObjectClass = &GetObjectClass;
    table_.GetMethodID = &GetMethodID;
    table_.CallVoidMethod = &CallVoidMethod;
    table_.CallObjectMethod = &CallObjectMethod;
    table_.DeleteLocalRef = &DeleteLocalRef;
    table_.FindClass = &FindClass;
    table_.ThrowNew = &ThrowNew;
    table_.NewStringUTF = &NewStringUTF;
    table_.GetStringUTFChars = &GetStringUTFChars;
    table_.ReleaseStringUTFChars = &ReleaseStringUTFChars;
    table_.ExceptionCheck = &ExceptionCheck;
    env_.functions = &table_;
    env_.jvm = this;
  }

  // The pointer stays valid as long as this FakeJvm lives, and every static entry point finds its
  // way back here through it.
  JNIEnv* env() { return &env_; }

  // A holder object of a kind; its delivered value is read back with int_of / text_of.
  jobject holder(Kind kind) {
    // Each holder lives in its own unique_ptr, so its address, which is the jobject handed out,
    // stays fixed while holders_ grows.
    holders_.push_back(std::make_unique<Holder>());
    holders_.back()->kind = kind;
    return reinterpret_cast<jobject>(holders_.back().get());
  }
  bool delivered(jobject h) const { return as_holder(h)->delivered; }
  jint int_of(jobject h) const { return as_holder(h)->number; }
  std::string text_of(jobject h) const { return as_holder(h)->text; }

  // A Java string argument whose modified UTF-8 bytes are `bytes`; `readable` false makes
  // GetStringUTFChars fail the way a JVM out of memory does.
  jstring string(std::string bytes, bool readable = true) {
    // The JavaString's address is the jstring. GetStringUTFChars returns bytes.c_str() of this
    // same object, and ReleaseStringUTFChars checks that pointer.
    strings_.push_back(std::make_unique<JavaString>(JavaString{std::move(bytes), readable}));
    return reinterpret_cast<jstring>(strings_.back().get());
  }

  // The native method has returned: a pending exception went to the Java caller.
  void return_to_java() { pending_ = false; }

  // The n-th NewStringUTF (from 1) fails; 0: none does.
  int fail_new_string_at = 0;

  // Every JNI call in order. GetMethodID is logged with its name and signature run together, and
  // FindClass with the class name.
  std::vector<std::string> calls;
  // Counted only inside enter(). DeleteLocalRef, ReleaseStringUTFChars and ExceptionCheck log
  // themselves without it, so they never count even with an exception pending.
  int misuse = 0;
  // Goes up on each successful GetStringUTFChars and down on each release. Zero at the end shows
  // every buffer read was given back; a failed read is never counted.
  int outstanding_chars = 0;
  // Local references made by the bridge's questions about a class, not yet deleted.
  int outstanding_refs = 0;
  // The bytes given to NewStringUTF, in order, including a call that then fails.
  std::vector<std::string> new_strings;
  std::vector<std::string> thrown;  // "class: message" of every ThrowNew

 private:
  // Declared ahead because FakeClass points back at its holder.
  struct Holder;
  // A holder's class; the class of every class is `meta_` (java.lang.Class).
  struct FakeClass {
    // Set by GetObjectClass, so that GetMethodID and CallObjectMethod can find the holder's kind
    // from a class handle. It stays null for meta_.
    Holder* of = nullptr;
  };
  // CallVoidMethod writes number or text before it checks for kThrowing. A throwing holder
  // therefore keeps the argument, but delivered stays false.
  struct Holder {
    Kind kind = Kind::kInt;
    bool delivered = false;
    jint number = 0;
    std::string text;
    // Each holder has its own class object, and that object's address is the jclass the bridge
    // sees.
    FakeClass type;
  };
  struct JavaString {
    std::string bytes;
    bool readable;
  };

  // The JNIEnv the bridge sees, with a way back to its fake JVM.
  struct OwnedEnv : JNIEnv {
    // OwnedEnv derives from JNIEnv, so a JNIEnv* from env() can be cast back to reach this
    // pointer.
    FakeJvm* jvm = nullptr;
  };

  // Only meaningful for a JNIEnv* that came from env().
  static FakeJvm* self(JNIEnv* env) { return static_cast<OwnedEnv*>(env)->jvm; }
  static Holder* as_holder(jobject h) { return reinterpret_cast<Holder*>(h); }
  // Logs the call first, so even a forbidden call shows up in calls as well as in misuse.
  void enter(const std::string& call) {
    calls.push_back(call);
    if (pending_) ++misuse;
  }

  // An object is a class if it is meta_ or any holder's type. This lets GetObjectClass answer the
  // class of a class with meta_.
  bool is_class(jobject object) const {
    if (object == reinterpret_cast<jobject>(const_cast<FakeClass*>(&meta_))) return true;
    for (const auto& h : holders_) {
      if (object == reinterpret_cast<jobject>(&h->type)) return true;
    }
    return false;
  }

  // For a class object it returns meta_ and counts a reference the bridge must delete. For a
  // holder it returns the holder's own type uncounted, so outstanding_refs follows only the
  // references made by the questions about the class.
  static jclass JNICALL GetObjectClass(JNIEnv* env, jobject object) {
    FakeJvm* jvm = self(env);
    jvm->enter("GetObjectClass");
    if (jvm->is_class(object)) {
      ++jvm->outstanding_refs;
      return reinterpret_cast<jclass>(&jvm->meta_);
    }
    Holder* holder = as_holder(object);
    holder->type.of = holder;
    return reinterpret_cast<jclass>(&holder->type);
  }
  // On meta_, only getName and getClassLoader with exactly these signatures resolve, as ids 3 and
  // 4. On a holder's class, only <init> resolves: "(I)V" gives 1 for any kind but kText, and any
  // other signature gives 2 for kText. For example, a kInt holder asked for the String constructor
  // fails, with pending_ set.
  static jmethodID JNICALL GetMethodID(JNIEnv* env, jclass type, const char* name,
                                       const char* signature) {
    FakeJvm* jvm = self(env);
    jvm->enter(std::string("GetMethodID ") + name + signature);
    if (type == reinterpret_cast<jclass>(&jvm->meta_)) {
      if (std::string(name) == "getName" && std::string(signature) == "()Ljava/lang/String;") {
        return reinterpret_cast<jmethodID>(3);
      }
      if (std::string(name) == "getClassLoader" &&
          std::string(signature) == "()Ljava/lang/ClassLoader;") {
        return reinterpret_cast<jmethodID>(4);
      }
      jvm->pending_ = true;
      return nullptr;
    }
    const Kind kind = reinterpret_cast<FakeClass*>(type)->of->kind;
    const bool is_int = std::string(signature) == "(I)V";
    if (std::string(name) != "<init>" || (kind == Kind::kText) == is_int) {
      jvm->pending_ = true;  // NoSuchMethodError
      return nullptr;
    }
    return reinterpret_cast<jmethodID>(is_int ? 1 : 2);
  }
  // Id 1 pops a jint vararg; any other id pops a jstring and copies its JavaString bytes. The
  // va_list is closed before the throwing check returns.
  static void JNICALL CallVoidMethod(JNIEnv* env, jobject object, jmethodID method, ...) {
    FakeJvm* jvm = self(env);
    jvm->enter("CallVoidMethod");
    Holder* holder = as_holder(object);
    va_list args;
    va_start(args, method);
    if (method == reinterpret_cast<jmethodID>(1)) {
      holder->number = va_arg(args, jint);
    } else {
      holder->text = reinterpret_cast<JavaString*>(va_arg(args, jstring))->bytes;
    }
    va_end(args);
    if (holder->kind == Kind::kThrowing) {
      jvm->pending_ = true;
      return;
    }
    holder->delivered = true;
  }
  // The object here is a holder's class, from GetObjectClass. Id 3 (getName) returns a new counted
  // string whose name depends on the kind. Any other id is treated as getClassLoader: null for
  // kBootstrap, or loader_ counted as a reference otherwise.
  static jobject JNICALL CallObjectMethod(JNIEnv* env, jobject object, jmethodID method, ...) {
    FakeJvm* jvm = self(env);
    jvm->enter("CallObjectMethod");
    const Kind kind = reinterpret_cast<FakeClass*>(object)->of->kind;
    if (method == reinterpret_cast<jmethodID>(3)) {
      ++jvm->outstanding_refs;
      const char* name = kind == Kind::kBootstrap     ? "jdk.internal.misc.Box"
                         : kind == Kind::kJavaPackage ? "java.sql.Marker"
                                                      : "com.quorra.IntHolder";
      return jvm->string(name);
    }
    if (kind == Kind::kBootstrap) return nullptr;  // the bootstrap loader
    ++jvm->outstanding_refs;
    return reinterpret_cast<jobject>(&jvm->loader_);
  }
  // Decrements for any reference at all, so deleting the uncounted holder class would push
  // outstanding_refs below zero.
  static void JNICALL DeleteLocalRef(JNIEnv* env, jobject) {
    FakeJvm* jvm = self(env);
    jvm->calls.push_back("DeleteLocalRef");  // allowed with an exception pending
    --jvm->outstanding_refs;
  }
  // The name is kept in found_ so that ThrowNew can report which class was thrown. The returned
  // class is counted as a reference.
  static jclass JNICALL FindClass(JNIEnv* env, const char* name) {
    FakeJvm* jvm = self(env);
    jvm->enter(std::string("FindClass ") + name);
    ++jvm->outstanding_refs;
    jvm->found_ = name;
    return reinterpret_cast<jclass>(&jvm->loader_);
  }
  // The recorded class comes from the last FindClass name, not from the jclass argument. The call
  // leaves an exception pending until return_to_java.
  static jint JNICALL ThrowNew(JNIEnv* env, jclass, const char* message) {
    FakeJvm* jvm = self(env);
    jvm->enter("ThrowNew");
    jvm->thrown.push_back(jvm->found_ + ": " + message);
    jvm->pending_ = true;
    return 0;
  }
  // The bytes are recorded before the failure check, so a failing call still appears in
  // new_strings. The count starts at 1: fail_new_string_at = 1 fails the very first call.
  static jstring JNICALL NewStringUTF(JNIEnv* env, const char* bytes) {
    FakeJvm* jvm = self(env);
    jvm->enter("NewStringUTF");
    jvm->new_strings.push_back(bytes);
    if (static_cast<int>(jvm->new_strings.size()) == jvm->fail_new_string_at) {
      jvm->pending_ = true;  // OutOfMemoryError
      return nullptr;
    }
    return jvm->string(bytes);
  }
  // The bridge must pass null for is_copy. An unreadable string sets pending_ and returns null
  // without counting, so nothing needs releasing.
  static const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring string, jboolean* is_copy) {
    FakeJvm* jvm = self(env);
    jvm->enter("GetStringUTFChars");
    EXPECT_EQ(is_copy, nullptr);
    auto* s = reinterpret_cast<JavaString*>(string);
    if (!s->readable) {
      jvm->pending_ = true;  // OutOfMemoryError
      return nullptr;
    }
    ++jvm->outstanding_chars;
    return s->bytes.c_str();
  }
  // The pointer given back must be the exact c_str() that GetStringUTFChars handed out for this
  // string.
  static void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring string, const char* chars) {
    FakeJvm* jvm = self(env);
    jvm->calls.push_back("ReleaseStringUTFChars");  // allowed with an exception pending
    EXPECT_EQ(chars, reinterpret_cast<JavaString*>(string)->bytes.c_str());
    --jvm->outstanding_chars;
  }
  // Reading the pending flag is the one call allowed while an exception is pending, so it bypasses
  // enter().
  static jboolean JNICALL ExceptionCheck(JNIEnv* env) {
    FakeJvm* jvm = self(env);
    jvm->calls.push_back("ExceptionCheck");
    return jvm->pending_ ? JNI_TRUE : JNI_FALSE;
  }

  OwnedEnv env_{};
  JNINativeInterface_ table_{};
  FakeClass meta_;
  // Its address is what the fake returns for class loaders and for FindClass; the int value itself
  // is never read.
  int loader_ = 0;  // stands for any class loader, and for a class found by name
  std::string found_;
  // Set by every failing or throwing call and cleared only by return_to_java.
  bool pending_ = false;
  std::vector<std::unique_ptr<Holder>> holders_;
  std::vector<std::unique_ptr<JavaString>> strings_;
};

// Written in GetMethodID's log format, with the constructor name followed directly by its
// signature.
constexpr const char* kTextInit = "GetMethodID <init>(Ljava/lang/String;)V";
constexpr const char* kIntInit = "GetMethodID <init>(I)V";

// The questions asked of a holder's class before its constructor is looked up: its name, and
// (not being java.*) its class loader; every reference they make is deleted.
std::vector<std::string> class_questions() {
  // Trace of the counts: GetObjectClass on the holder (uncounted), then on its class (+1). After
  // that come the getName and getClassLoader lookups, and a delete of meta_ (-1). Next, the
  // getName string (+1) is read, the loader (+1) is fetched, the loader is deleted (-1), the name
  // is released and deleted (-1), and the total is back to zero.
  return {"GetObjectClass",
          "GetObjectClass",
          "GetMethodID getName()Ljava/lang/String;",
          "GetMethodID getClassLoader()Ljava/lang/ClassLoader;",
          "DeleteLocalRef",
          "CallObjectMethod",
          "ExceptionCheck",
          "GetStringUTFChars",
          "CallObjectMethod",
          "ExceptionCheck",
          "DeleteLocalRef",
          "ReleaseStringUTFChars",
          "DeleteLocalRef"};
}

// Concatenates the parts in the order given.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// jvm_ is declared before env_, so it is built before env_ takes its JNIEnv*.
class JavaBridge : public ApiTest {
 protected:
  FakeJvm jvm_;
  JNIEnv* env_ = jvm_.env();
};

// ---- Modified UTF-8 --------------------------------------------------------------------------

struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

// Each case pairs an input with the expected output, and every output has the input's length: each
// rejected byte becomes exactly one '?'.
class ModifiedUtf8 : public ::testing::TestWithParam<TextCase> {};

// The check edits the buffer in place through text.data(), relying on the NUL that std::string
// keeps after the bytes.
TEST_P(ModifiedUtf8, InvalidBytesBecomeQuestionMarks) {
  std::string text = GetParam().in;
  sanitize_modified_utf8(text.data());
  EXPECT_EQ(text, GetParam().out);
}

// The lambda makes each case's name field the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, ModifiedUtf8,
    ::testing::Values(TextCase{"ascii", "host-1.example", "host-1.example"},
                      TextCase{"two_bytes", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
                      TextCase{"three_bytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
                      TextCase{"surrogate_pair", "\xED\xA0\x80\xED\xB0\x80",
                               "\xED\xA0\x80\xED\xB0\x80"},
                      TextCase{"modified_zero", "a\xC0\x80z", "a\xC0\x80z"},
                      TextCase{"stray_continuation", "a\x80z", "a?z"},
                      TextCase{"overlong_two", "\xC1\xBF", "??"},
                      TextCase{"overlong_three", "\xE0\x9F\xBF", "???"},
                      TextCase{"cut_by_end_two", "ab\xC3", "ab?"},
                      TextCase{"cut_by_end_three", "ab\xE2\x82", "ab??"},
                      TextCase{"cut_by_byte", "\xE2\x82z\xC3\xC3\xA9", "??z?\xC3\xA9"},
                      TextCase{"four_byte_form", "\xF0\x9F\x98\x80", "????"},
                      TextCase{"lead_ff", "\xFF\xFE", "??"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Delivery ---------------------------------------------------------------------------------

TEST_F(JavaBridge, DeliversEveryResultInOrderWithTheNamedCallsOnly) {
  // sess 0xFFFFFFF0 comes back as jint -16, the same 32 bits read as signed. host, zone and maid
  // have null holders, so only three holders receive values.
  answer(ReplyBuilder()
             .long_("sess", 0xFFFFFFF0)
             .text("user", "alice")
             .text("host", "ws-1")
             .text("zone", "north")
             .text("maid", "M-1")
             .long_("srvr", 3));
  jobject session = jvm_.holder(FakeJvm::Kind::kInt);
  jobject user = jvm_.holder(FakeJvm::Kind::kText);
  jobject srvr = jvm_.holder(FakeJvm::Kind::kInt);
  EXPECT_EQ(Java_com_quorra_lumapi_KeyGetIndSessionEx(env_, nullptr, 2, session, user, nullptr,
                                                      nullptr, nullptr, srvr),
            0);
  EXPECT_EQ(jvm_.int_of(session), -16);
  EXPECT_EQ(jvm_.text_of(user), "alice");
  EXPECT_EQ(jvm_.int_of(srvr), 3);
  // For each holder: the class questions, the constructor lookup, then (for text) NewStringUTF
  // before the call, and one ExceptionCheck after it. Null holders cause no JNI call at all.
  EXPECT_EQ(jvm_.calls, joined({class_questions(),
                                {kIntInit, "CallVoidMethod", "ExceptionCheck"},
                                class_questions(),
                                {kTextInit, "NewStringUTF", "CallVoidMethod", "ExceptionCheck"},
                                class_questions(),
                                {kIntInit, "CallVoidMethod", "ExceptionCheck"}}));
  EXPECT_EQ(jvm_.misuse, 0);
  EXPECT_EQ(jvm_.outstanding_refs, 0);
  EXPECT_EQ(jvm_.outstanding_chars, 0);
}

// A holder of the JVM's own classes (a cached Integer, an interned String) would be changed for
// the whole JVM by its constructor: it is refused with an IllegalArgumentException, nothing after
// it is delivered, and the status still comes back.
TEST_F(JavaBridge, HoldersOfTheJvmsOwnClassesAreRefused) {
  // A fresh FakeJvm for each kind keeps calls, thrown and the pending flag from leaking between
  // iterations.
  for (const FakeJvm::Kind kind : {FakeJvm::Kind::kBootstrap, FakeJvm::Kind::kJavaPackage}) {
    SCOPED_TRACE(kind == FakeJvm::Kind::kBootstrap ? "bootstrap" : "java.*");
    FakeJvm jvm;
    answer(ReplyBuilder().long_("flag", 1).long_("addr", 2).long_("link", 3));
    jobject flags = jvm.holder(FakeJvm::Kind::kInt);
    jobject addr = jvm.holder(kind);
    jobject link = jvm.holder(FakeJvm::Kind::kInt);
    // The status is 0 even though an IllegalArgumentException is left pending for the Java caller.
    EXPECT_EQ(Java_com_quorra_lumapi_KeyGetSessionStatus(jvm.env(), nullptr, 7, flags, addr, link),
              0);
    EXPECT_TRUE(jvm.delivered(flags));
    EXPECT_FALSE(jvm.delivered(addr));
    EXPECT_EQ(jvm.int_of(addr), 0) << "its constructor never ran";
    EXPECT_FALSE(jvm.delivered(link));
    ASSERT_EQ(jvm.thrown.size(), 1u);
    EXPECT_THAT(jvm.thrown[0], ::testing::StartsWith("java/lang/IllegalArgumentException: "));
    EXPECT_THAT(jvm.thrown[0],
                ::testing::HasSubstr(kind == FakeJvm::Kind::kBootstrap ? "jdk.internal.misc.Box"
                                                                       : "java.sql.Marker"));
    // The single "(I)V" lookup belongs to flags: neither the refused addr nor the later link
    // reaches a constructor lookup.
    EXPECT_EQ(std::count(jvm.calls.begin(), jvm.calls.end(), kIntInit), 1)
        << "no constructor is looked up for the refused holder";
    EXPECT_EQ(jvm.misuse, 0);
    EXPECT_EQ(jvm.outstanding_refs, 0);
    EXPECT_EQ(jvm.outstanding_chars, 0);
  }
}

TEST_F(JavaBridge, VersionNumbersArriveZeroExtended) {
  // 0x0001FFFF arrives as 65535 and 0x8000 as 32768, not -32768: only the low 16 bits pass, and
  // without a sign.
  answer(ReplyBuilder().long_("vers", 0x0001FFFF).long_("svrs", 0x8000));
  jobject version = jvm_.holder(FakeJvm::Kind::kInt);
  jobject servers = jvm_.holder(FakeJvm::Kind::kInt);
  EXPECT_EQ(Java_com_quorra_lumapi_KeyVersion(env_, nullptr, version, servers), 0);
  EXPECT_EQ(jvm_.int_of(version), 65535);
  EXPECT_EQ(jvm_.int_of(servers), 32768);
}

TEST_F(JavaBridge, AFailingStatusArrivesSignExtendedWithoutAnyJniCall) {
  // The low 16 bits are sign-extended. 0xD8F0 is 55536, and 55536 - 65536 = -10000; 0x12345678
  // keeps 0x5678, and 0x7FFF stays positive. Each status is checked through two different calls.
  for (const auto& [agent, java] : std::vector<std::pair<int32_t, jint>>{
           {0xD8F0, -10000}, {0x12345678, 0x5678}, {0x7FFF, 32767}, {-1, -1}}) {
    answer(status_reply(agent));
    jobject user = jvm_.holder(FakeJvm::Kind::kText);
    jobject srvr = jvm_.holder(FakeJvm::Kind::kInt);
    EXPECT_EQ(Java_com_quorra_lumapi_KeyGetSession(env_, nullptr, 7, user, nullptr, srvr), java);
    EXPECT_EQ(Java_com_quorra_lumapi_KeyAuthenticate(env_, nullptr, 7), java);
    EXPECT_FALSE(jvm_.delivered(user));
    EXPECT_FALSE(jvm_.delivered(srvr));
  }
  // No holder was touched in any round, so the fake saw no JNI call at all.
  EXPECT_THAT(jvm_.calls, IsEmpty());
}

TEST_F(JavaBridge, AFailedLookupEndsDeliveryWithNoFurtherJniCall) {
  answer(ReplyBuilder().text("user", "u").text("host", "h").text("zone", "z").long_("srvr", 1));
  jobject user = jvm_.holder(FakeJvm::Kind::kText);
  jobject wrong = jvm_.holder(FakeJvm::Kind::kInt);
  jobject zone = jvm_.holder(FakeJvm::Kind::kText);
  jobject srvr = jvm_.holder(FakeJvm::Kind::kInt);
  // wrong is an int holder in a place where text is expected. Its String constructor lookup fails,
  // and nothing after it, not even ExceptionCheck, is called.
  EXPECT_EQ(
      Java_com_quorra_lumapi_KeyGetSessionEx(env_, nullptr, 7, user, wrong, zone, nullptr, srvr),
      0);
  EXPECT_TRUE(jvm_.delivered(user));
  EXPECT_FALSE(jvm_.delivered(wrong));
  EXPECT_FALSE(jvm_.delivered(zone));
  EXPECT_FALSE(jvm_.delivered(srvr));
  EXPECT_EQ(jvm_.calls.back(), kTextInit);
  EXPECT_EQ(jvm_.misuse, 0);
}

TEST_F(JavaBridge, AStringTheJvmCannotMakeEndsDelivery) {
  answer(ReplyBuilder().text("user", "u").text("host", "h").long_("srvr", 1));
  // The first NewStringUTF, made for user, fails, so even user's constructor is never called.
  jvm_.fail_new_string_at = 1;
  jobject user = jvm_.holder(FakeJvm::Kind::kText);
  jobject host = jvm_.holder(FakeJvm::Kind::kText);
  jobject srvr = jvm_.holder(FakeJvm::Kind::kInt);
  EXPECT_EQ(Java_com_quorra_lumapi_KeyGetSession(env_, nullptr, 7, user, host, srvr), 0);
  EXPECT_FALSE(jvm_.delivered(user) || jvm_.delivered(host) || jvm_.delivered(srvr));
  EXPECT_EQ(jvm_.calls.back(), "NewStringUTF");
  EXPECT_EQ(jvm_.misuse, 0);
}

TEST_F(JavaBridge, AThrowingConstructorEndsDelivery) {
  answer(ReplyBuilder().long_("flag", 1).long_("addr", 2).long_("link", 3));
  jobject flags = jvm_.holder(FakeJvm::Kind::kThrowing);
  jobject addr = jvm_.holder(FakeJvm::Kind::kInt);
  // The constructor of flags leaves an exception pending. The bridge's ExceptionCheck is the last
  // call, and addr is never asked about.
  EXPECT_EQ(Java_com_quorra_lumapi_KeyGetSessionStatus(env_, nullptr, 7, flags, addr, nullptr), 0);
  EXPECT_FALSE(jvm_.delivered(addr));
  EXPECT_EQ(jvm_.calls.back(), "ExceptionCheck");
  EXPECT_EQ(jvm_.misuse, 0);
}

TEST_F(JavaBridge, AgentTextsReachNewStringUtfAsWellFormedModifiedUtf8) {
  // "a\x80z" has a stray byte and becomes "a?z". host is 254 'h' followed by one lead byte cut off
  // by the end, which becomes '?', for 255 bytes.
  answer(ReplyBuilder().text("user", "a\x80z").text("host", std::string(254, 'h') + "\xE2"));
  jobject user = jvm_.holder(FakeJvm::Kind::kText);
  jobject host = jvm_.holder(FakeJvm::Kind::kText);
  EXPECT_EQ(Java_com_quorra_lumapi_KeyGetSession(env_, nullptr, 7, user, host, nullptr), 0);
  EXPECT_THAT(jvm_.new_strings, ElementsAre("a?z", std::string(254, 'h') + "?"));
}

// ---- String arguments -------------------------------------------------------------------------

TEST_F(JavaBridge, StringsAreCopiedCutAndGivenBackBeforeTheRequestGoesOut) {
  size_t released_at_send = 0;
  // The callback runs as the request goes out, so counting releases there shows that both strings
  // were given back before sending.
  answer_with([&](const FakeRequest&) {
    released_at_send = std::count(jvm_.calls.begin(), jvm_.calls.end(), "ReleaseStringUTFChars");
    return status_reply(0);
  });
  // The name of 100 bytes is sent as 63 bytes and the password of 300 as 255, as the descriptions
  // below check.
  jstring name = jvm_.string(std::string(100, 'n'));
  jstring password = jvm_.string(std::string(300, 'p'));
  EXPECT_EQ(Java_com_quorra_lumapi_KeyLogon(env_, nullptr, 7, name, password), 0);
  EXPECT_EQ(released_at_send, 2u);
  EXPECT_EQ(jvm_.outstanding_chars, 0);
  // The password is read first.
  EXPECT_THAT(jvm_.calls, ElementsAre("GetStringUTFChars", "ReleaseStringUTFChars",
                                      "GetStringUTFChars", "ReleaseStringUTFChars"));
  EXPECT_THAT(own_keywords(only_sent()), ElementsAre("name", "pass"));
  EXPECT_EQ(describe(own_params(only_sent())[0]), "name text 63");
  EXPECT_EQ(describe(own_params(only_sent())[1]), "pass text 255");
}

TEST_F(JavaBridge, MessagesAreSentLengthPrefixedUpTo255Bytes) {
  // Lengths above 255 are cut to 255; 256 and 1000 both arrive as 255, while 0 is still sent.
  for (size_t length : {0u, 1u, 255u, 256u, 1000u}) {
    jstring text = jvm_.string(std::string(length, 'm'));
    EXPECT_EQ(Java_com_quorra_lumapi_KeyMessage(env_, nullptr, text), 0);
  }
  std::vector<std::string> mesg;
  for (const ParsedRequest& r : sent()) mesg.push_back(describe(own_params(r).back()));
  EXPECT_THAT(mesg, ElementsAre("mesg text 0", "mesg text 1", "mesg text 255", "mesg text 255",
                                "mesg text 255"));
}

TEST_F(JavaBridge, NullStringsAreNotSentAndANullMessageIsRefused) {
  // Null name and password give a request with no keywords of its own. A null host still sends
  // trns, and only the null message is refused outright.
  EXPECT_EQ(Java_com_quorra_lumapi_KeyLogon(env_, nullptr, 7, nullptr, nullptr), 0);
  EXPECT_EQ(Java_com_quorra_lumapi_KeySetTransport(env_, nullptr, 4, nullptr), 0);
  EXPECT_EQ(Java_com_quorra_lumapi_KeyMessage(env_, nullptr, nullptr), PARAM_ERROR);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(own_keywords(requests[0]), IsEmpty());
  EXPECT_THAT(own_keywords(requests[1]), ElementsAre("trns"));
  EXPECT_THAT(jvm_.calls, IsEmpty());
}

TEST_F(JavaBridge, AStringTheJvmCannotReadSendsNothing) {
  // The password is read first; after it fails the name is not asked for.
  EXPECT_EQ(Java_com_quorra_lumapi_KeyLogon(env_, nullptr, 7, jvm_.string("alice"),
                                            jvm_.string("pw", false)),
            NO_MEMORY);
  // The first call left an exception pending. Clearing it keeps the second call's JNI calls from
  // counting as misuse.
  jvm_.return_to_java();
  EXPECT_EQ(Java_com_quorra_lumapi_KeyLogon(env_, nullptr, 7, jvm_.string("alice", false),
                                            jvm_.string("pw")),
            NO_MEMORY);
  EXPECT_EQ(jvm_.outstanding_chars, 0);
  EXPECT_EQ(jvm_.misuse, 0);
  EXPECT_EQ(request_count(), 0u);
  // First call: the password read fails. Second call: the password is read and released, then the
  // name read fails. No failed read needs a release, so outstanding_chars ends at zero.
  EXPECT_THAT(jvm_.calls, ElementsAre("GetStringUTFChars", "GetStringUTFChars",
                                      "ReleaseStringUTFChars", "GetStringUTFChars"));
}

TEST_F(JavaBridge, AHostOrMessageTheJvmCannotReadSendsNothing) {
  EXPECT_EQ(Java_com_quorra_lumapi_KeySetTransport(env_, nullptr, 4, jvm_.string("h", false)),
            NO_MEMORY);
  // jvm_ still has the exception from the host read pending, so the message is read through a
  // separate FakeJvm.
  FakeJvm other;
  EXPECT_EQ(Java_com_quorra_lumapi_KeyMessage(other.env(), nullptr, other.string("m", false)),
            NO_MEMORY);
  EXPECT_EQ(request_count(), 0u);
}

// The guard bytes on either side show that wipe clears exactly the 38 bytes it is given, and
// nothing beyond them.
TEST(JavaBridgeWipe, ClearsEveryByte) {
  char buffer[40];
  std::memset(buffer, 'p', sizeof buffer);
  orvex::java::wipe(buffer + 1, 38);
  EXPECT_EQ(buffer[0], 'p');
  EXPECT_EQ(buffer[39], 'p');
  for (int i = 1; i < 39; ++i) EXPECT_EQ(buffer[i], 0) << i;
}

}  // namespace
