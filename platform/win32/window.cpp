// win32: finding the agent window, sending it a message, and whether it still exists.
#include <windows.h>

#include "platform/win32/win32.h"

namespace orvex::platform::win32 {

Handle FindWindowA(const char* class_name, const char* title) {
  return ::FindWindowA(class_name, title);
}
intptr_t SendMessageA(Handle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return ::SendMessageA(static_cast<HWND>(window), message, wparam, lparam);
}
int IsWindow(Handle window) {
  return ::IsWindow(static_cast<HWND>(window));
}

}  // namespace orvex::platform::win32
