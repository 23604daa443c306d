/*
 * Checks the table of named system calls behind platform::sys. get_call and set_call read and
 * replace one entry by its name, and set_call with nullptr puts back the default. next_call walks
 * every name in table order.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace orvex::platform {
namespace {

// A fixed result makes the replaced GetTickCount recognisable.
uint32_t fake_tick() { return 1234; }

TEST(CallTable, ReplacesOneCallByNameAndRestoresIt) {
  const AnyFn original = get_call("GetTickCount");
  ASSERT_NE(original, nullptr);
  ASSERT_TRUE(set_call("GetTickCount", reinterpret_cast<AnyFn>(&fake_tick)));
  EXPECT_EQ(sys.GetTickCount(), 1234u);
  EXPECT_EQ(sys.GetProcessHeap, default_calls().GetProcessHeap) << "others stay as they were";
  // Setting nullptr restores the original pointer, which get_call then returns again.
  ASSERT_TRUE(set_call("GetTickCount", nullptr));
  EXPECT_EQ(get_call("GetTickCount"), original);
}

TEST(CallTable, RefusesUnknownNames) {
  EXPECT_FALSE(set_call("NoSuchCall", reinterpret_cast<AnyFn>(&fake_tick)));
  // A null name is refused like an unknown one.
  EXPECT_FALSE(set_call(nullptr, nullptr));
  EXPECT_EQ(get_call("NoSuchCall"), nullptr);
  EXPECT_EQ(next_call("NoSuchCall"), nullptr);
}

TEST(CallTable, NamesEveryCallOnceInTableOrder) {
  int count = 0;
  const char* last = nullptr;
  // next_call(nullptr) gives the first name, each later call the following one, and nullptr after
  // the last.
  for (const char* name = next_call(nullptr); name != nullptr; name = next_call(name)) {
    EXPECT_NE(get_call(name), nullptr) << name;
    ++count;
    last = name;
  }
  // The count equals the number of AnyFn-sized slots in CallTable, so every slot is named exactly
  // once; "HeapFree" is the last.
  EXPECT_EQ(count, static_cast<int>(sizeof(CallTable) / sizeof(AnyFn)));
  EXPECT_STREQ(last, "HeapFree");
}

}  // namespace
}  // namespace orvex::platform
