// fresh_process_windows.cpp — Windows has no fork: the test program starts itself again for the
// current test only, told by FAKE_FRESH_RUN which of the test's calls to run and where to write
// the bytes (an inherited pipe). The child passes over the calls before that one, runs it, and
// exits.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "fresh_process.h"

namespace {

const wchar_t kVariable[] = L"FAKE_FRESH_RUN";

// The index of this call among the current test's calls.
int call_index() {
    static std::string test;
    static int count = 0;
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        info == nullptr ? std::string() : std::string(info->test_suite_name()) + "." + info->name();
    if (name != test) {
        test = name;
        count = 0;
    }
    return count++;
}

std::wstring widen(const std::string &text) {
    return std::wstring(text.begin(), text.end());  // test names are ASCII
}

}  // namespace

std::optional<std::string> in_fresh_process(const std::function<std::string()> &work) {
    const int index = call_index();
    if (const char *setting = std::getenv("FAKE_FRESH_RUN")) {
        char *end = nullptr;
        if (std::strtol(setting, &end, 10) != index) {
            return std::nullopt;
        }
        const auto pipe =
            reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(end, nullptr, 10)));
        const std::string bytes = work();
        DWORD written = 0;
        const bool sent =
            WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
        ExitProcess(sent ? 0 : 120);
    }

    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) {
        throw std::runtime_error("no pipe");
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    // The child's own test output goes nowhere; its standard error stays the parent's.
    HANDLE nowhere =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
    HANDLE errors = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(),
                    &errors, 0, TRUE, DUPLICATE_SAME_ACCESS);

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" +
                           widen(info->test_suite_name()) + L"." + widen(info->name());
    const std::wstring setting = std::to_wstring(index) + L" " +
                                 std::to_wstring(reinterpret_cast<std::uintptr_t>(write_end));
    SetEnvironmentVariableW(kVariable, setting.c_str());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nowhere;
    startup.hStdOutput = nowhere;
    startup.hStdError = errors != nullptr ? errors : nowhere;
    PROCESS_INFORMATION child{};
    const bool started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &child);
    SetEnvironmentVariableW(kVariable, nullptr);
    CloseHandle(write_end);
    CloseHandle(nowhere);
    if (errors != nullptr) {
        CloseHandle(errors);
    }
    if (!started) {
        CloseHandle(read_end);
        throw std::runtime_error("the test program could not start itself again");
    }
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(read_end);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD exit_code = 1;
    GetExitCodeProcess(child.hProcess, &exit_code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    if (exit_code != 0) {
        throw std::runtime_error("the program's child process failed");
    }
    return bytes;
}
