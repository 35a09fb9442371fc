// Child processes on Windows: the handles a child inherits.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/process.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/support/support.hpp"

namespace orvanta::process {

namespace {

// Whether the process holds a handle with the same value as `h` in ours, as
// an inherited handle would.
bool holds(HANDLE process, HANDLE h) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(process, h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  CloseHandle(copy);
  return true;
}

TEST(Process, ChildrenInheritOnlyTheirStandardHandles) {
  const orvanta::testing::TempDir tmp("orvanta-proc");
  auto program = orvanta::testing::InstallFakeJava(tmp.path, {.printArgs = false});
  ASSERT_TRUE(program) << program.error().What();
  // A handle the launcher left inheritable, as libraries sometimes do.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE leak = CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_NE(leak, nullptr);

  // Control: a child started the plain way does hold it.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + program->native() + L"\"";
  ASSERT_TRUE(CreateProcessW(program->c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  EXPECT_TRUE(holds(pi.hProcess, leak)) << "the check cannot see inherited handles";
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  auto child = Start({.program = *program});
  ASSERT_TRUE(child) << child.error().What();
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(child->Pid()));
  ASSERT_NE(process, nullptr);
  EXPECT_FALSE(holds(process, leak)) << "the child inherited a handle it was not given";
  CloseHandle(process);
  child->Kill();
  (void)child->Wait();
  CloseHandle(leak);
}

}  // namespace
}  // namespace orvanta::process
