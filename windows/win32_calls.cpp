// The real Win32 call table and the process-wide choice of table.
#include "windows/win32_calls.h"

namespace {

// Entries are matched to Win32Calls members by position, so this order must follow the struct's
// member order exactly.
const Win32Calls realCalls = {
    &CreateFileW,
    &ReadFile,
    &SetFilePointerEx,
    &GetFileSizeEx,
    &CloseHandle,
    &DeviceIoControl,
    &GetLastError,
    &GetFileInformationByHandle,
    &GetFileType,
    &SetupDiGetClassDevsW,
    &SetupDiEnumDeviceInfo,
    &SetupDiEnumDeviceInterfaces,
    &SetupDiGetDeviceRegistryPropertyW,
    &SetupDiGetDeviceInterfaceDetailW,
    &SetupDiDestroyDeviceInfoList,
    &GetVersionExW,
    &OpenProcessToken,
    &GetCurrentProcess,
    &GetTokenInformation,
    &GetStdHandle,
    &GetConsoleScreenBufferInfo,
    &SetConsoleWindowInfo,
    &GetConsoleMode,
    &WriteConsoleW,
    &MultiByteToWideChar,
    &WideCharToMultiByte,
};

// Only ScopedWin32Override moves this pointer; otherwise it stays on realCalls.
const Win32Calls *currentCalls = &realCalls;

}  // namespace

const Win32Calls &realWin32Calls()
{
    return realCalls;
}

const Win32Calls &win32()
{
    return *currentCalls;
}

// Saves the active table before swapping in calls, so overrides nest: ending the inner one
// restores the outer one.
ScopedWin32Override::ScopedWin32Override(const Win32Calls &calls) : previous_(currentCalls)
{
    currentCalls = &calls;
}

ScopedWin32Override::~ScopedWin32Override()
{
    // Restores the table active at construction, which may be another override rather than the
    // real table.
    currentCalls = previous_;
}
