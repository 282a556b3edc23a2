// The fake Windows: each call checks its arguments, answers from the fake's state and keeps
// the last-error code the way the real calls do.
#include "tests/windows/fake_win32.h"

#include <algorithm>
#include <cstring>
#include <winioctl.h>

namespace {

// The object every fake call reads and changes; the constructor sets it and the destructor clears
// it, so the fake answers only while a FakeWin32 lives.
FakeWin32 *fake = nullptr;

// The class GUID that SetupDiGetClassDevsW and SetupDiEnumDeviceInterfaces compare against; any
// other GUID is counted in badRecords.
const GUID diskClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// The value fakeGetCurrentProcess hands out and fakeOpenProcessToken insists on.
const HANDLE processHandle = reinterpret_cast<HANDLE>(-1);
// Standard output's handle; it is the only handle the console calls accept.
const HANDLE consoleHandle = reinterpret_cast<HANDLE>(0xC0);
// The name newHandle records for a token. No file has this key, so fileOf gives null for a token,
// while fakeGetTokenInformation checks handleNames against it.
const std::wstring tokenName = L"<token>";

// The size fields SetupDi accepts, facts of each platform's record layout (the 64-bit records
// carry a pointer-sized field and are padded to 8 bytes).
#if defined(_WIN64)
constexpr DWORD deviceInfoSize = 32, interfaceDataSize = 32, interfaceDetailSize = 8;
#else
// The cbSize values the enumeration calls compare against; a caller that sets another value is
// counted as a bad record, and the call still answers.
constexpr DWORD deviceInfoSize = 28, interfaceDataSize = 28, interfaceDetailSize = 6;
#endif

// Lets a BOOL call end with `return fail(code)`. Handle-returning calls use it only for the code
// and then return their own invalid value.
BOOL fail(DWORD code)
{
    fake->lastError = code;
    return FALSE;
}

// A wrong argument does not fail the call; it only raises badRecords, which the tests expect to
// stay 0.
void check(bool good)
{
    if (!good) ++fake->badRecords;
}

// Handles count up from nextHandle, so each one differs from every earlier one. Its position
// starts at 0, and its name is kept even after it is closed.
HANDLE newHandle(const std::wstring &name)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(fake->nextHandle++);
    fake->openHandles.insert(handle);
    fake->handleNames[handle] = name;
    fake->positions[handle] = 0;
    return handle;
}

// The file behind an open handle, or null.
FakeFile *fileOf(HANDLE handle)
{
    // A closed handle still has its name in handleNames, so openHandles is what makes it fail
    // here.
    if (fake->openHandles.count(handle) == 0) return nullptr;
    // Two open handles to one name share the same FakeFile but keep separate positions.
    const auto file = fake->files.find(fake->handleNames[handle]);
    return file == fake->files.end() ? nullptr : &file->second;
}

// Whether the fake made `handle` (open or closed since). Any other handle is a real file's, as
// the log and CSV files the front end writes are real.
bool madeByFake(HANDLE handle)
{
    // handleNames is never pruned, so a closed fake handle still reaches the fake and fails there
    // instead of going to the real call.
    return fake->handleNames.count(handle) != 0;
}

// The answer `result` of a real call, its code kept as the fake's last error.
BOOL realAnswer(BOOL result)
{
    // The real call's code is copied because fakeGetLastError answers from the fake's lastError,
    // not from the system.
    if (!result) fake->lastError = GetLastError();
    return result;
}

// The forced answer of `step` for `index`, if the test set one.
const EnumFault *faultAt(EnumStep step, DWORD index)
{
    // The first matching fault wins; later entries for the same step and index are never seen.
    for (const EnumFault &f : fake->faults)
        if (f.step == step && f.index == index) return &f;
    return nullptr;
}

// Applies a forced answer: its code (if any) and its result.
BOOL forced(const EnumFault &f)
{
    // A zero code leaves whatever lastError the previous call set. A TRUE result makes the call
    // succeed out of turn.
    if (f.code != 0) fake->lastError = f.code;
    return f.result;
}

HANDLE WINAPI fakeCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile)
{
    // Every attempt is recorded, including those that fail; plain is true only when both the
    // security attributes and the template are null.
    fake->opens.push_back({name, access, share, disposition, flags, security == nullptr && templateFile == nullptr});
    const auto found = fake->files.find(name);
    if (found == fake->files.end()) {
        fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const FakeFile &file = found->second;
    // The caller gets an invalid handle with last error 0.
    if (file.invalidWithoutCode) {
        fake->lastError = 0;
        return INVALID_HANDLE_VALUE;
    }
    if (file.openError != 0) {
        fail(file.openError);
        // With handleDespiteError, the code is set and a working handle is returned all the same.
        return file.handleDespiteError ? newHandle(name) : INVALID_HANDLE_VALUE;
    }
    // Success clears the code, so a stale error never appears to belong to this open.
    fake->lastError = 0;
    return newHandle(name);
}

BOOL WINAPI fakeReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    // Handles the fake did not make, such as real log or CSV files, go to the real ReadFile.
    if (!madeByFake(handle)) return realAnswer(ReadFile(handle, buffer, size, got, overlapped));
    check(overlapped == nullptr && got != nullptr);
    fake->readSizes.push_back(size);
    // The count is zeroed before any failure, so a failed read reports 0 bytes.
    if (got != nullptr) *got = 0;
    FakeFile *file = fileOf(handle);
    if (file == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (file->readError != 0) return fail(file->readError);
    const int64_t position = fake->positions[handle];
    // A position at or past the end gives 0 available, which is a successful empty read. For
    // example, 8 bytes at position 4 with size 16 gives a count of 4 and a new position of 8.
    const int64_t available = std::max<int64_t>(0, int64_t(file->data.size()) - position);
    const DWORD count = DWORD(std::min<int64_t>(size, available));
    if (count > 0) std::memcpy(buffer, file->data.data() + position, count);
    fake->positions[handle] = position + count;
    if (got != nullptr) *got = count;
    return TRUE;
}

BOOL WINAPI fakeSetFilePointerEx(HANDLE handle, LARGE_INTEGER offset, PLARGE_INTEGER newPosition, DWORD method)
{
    if (!madeByFake(handle)) return realAnswer(SetFilePointerEx(handle, offset, newPosition, method));
    // Any method other than FILE_BEGIN is counted as bad, yet the offset is still applied as an
    // absolute position.
    check(newPosition == nullptr && method == FILE_BEGIN);
    if (fileOf(handle) == nullptr) return fail(ERROR_INVALID_HANDLE);
    fake->seeks.push_back(offset.QuadPart);
    // The offset is not bounded; seeking past the end makes later reads return 0 bytes.
    fake->positions[handle] = offset.QuadPart;
    return TRUE;
}

BOOL WINAPI fakeGetFileSizeEx(HANDLE handle, PLARGE_INTEGER size)
{
    // There is no real fallback here: a handle the fake did not make fails with
    // ERROR_INVALID_HANDLE.
    FakeFile *file = fileOf(handle);
    if (file == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (file->sizeFails) return fail(ERROR_INVALID_FUNCTION);
    // The size of a regular file is simply the length of its data.
    size->QuadPart = int64_t(file->data.size());
    return TRUE;
}

BOOL WINAPI fakeCloseHandle(HANDLE handle)
{
    // Closing an unknown or already closed handle counts in badCloses; the name and position are
    // kept.
    if (fake->openHandles.erase(handle) == 0) {
        ++fake->badCloses;
        return fail(ERROR_INVALID_HANDLE);
    }
    return TRUE;
}

BOOL WINAPI fakeDeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                LPDWORD returned, LPOVERLAPPED overlapped)
{
    // Both control codes take no input, and the caller must supply a returned-count pointer.
    check(in == nullptr && inSize == 0 && returned != nullptr && overlapped == nullptr);
    FakeFile *file = fileOf(handle);
    if (file == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (code == IOCTL_DISK_GET_DRIVE_GEOMETRY_EX) {
        check(outSize == 40);
        // Only a file with diskSize set answers. Only BytesPerSector and DiskSize are written;
        // other fields keep what the caller had.
        if (!file->diskSize) return fail(ERROR_NOT_SUPPORTED);
        auto *geometry = static_cast<DISK_GEOMETRY_EX *>(out);
        geometry->Geometry.BytesPerSector = 512;
        geometry->DiskSize.QuadPart = *file->diskSize;
        *returned = outSize;
        return TRUE;
    }
    if (code == IOCTL_STORAGE_GET_DEVICE_NUMBER) {
        check(outSize == 12);
        // This code differs from the geometry request's ERROR_NOT_SUPPORTED, so a test can tell
        // which request failed.
        if (!file->deviceNumber) return fail(ERROR_INVALID_FUNCTION);
        auto *number = static_cast<STORAGE_DEVICE_NUMBER *>(out);
        number->DeviceType = FILE_DEVICE_DISK;
        number->DeviceNumber = *file->deviceNumber;
        number->PartitionNumber = 0;
        *returned = 12;
        return TRUE;
    }
    // Any other control code fails.
    return fail(ERROR_INVALID_FUNCTION);
}

DWORD WINAPI fakeGetLastError()
{
    // This includes codes that realAnswer copied from real calls.
    return fake->lastError;
}

BOOL WINAPI fakeGetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION info)
{
    FakeFile *file = fileOf(handle);
    if (file == nullptr) return fail(ERROR_INVALID_HANDLE);
    // A disk without fileIndex fails here, even though it opens.
    if (!file->fileIndex) return fail(ERROR_INVALID_FUNCTION);
    *info = {};
    info->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    info->dwVolumeSerialNumber = file->volumeSerial;
    // The 64-bit index is split in two: 0x100000007 gives a high part of 1 and a low part of 7.
    info->nFileIndexHigh = DWORD(*file->fileIndex >> 32);
    info->nFileIndexLow = DWORD(*file->fileIndex);
    info->nFileSizeHigh = DWORD(uint64_t(file->data.size()) >> 32);
    info->nFileSizeLow = DWORD(file->data.size());
    fake->lastError = 0;
    return TRUE;
}

HDEVINFO WINAPI fakeSetupDiGetClassDevsW(const GUID *guid, PCWSTR enumerator, HWND window, DWORD flags)
{
    check(guid != nullptr && IsEqualGUID(*guid, diskClass) && enumerator == nullptr && window == nullptr &&
          flags == 0x12);
    // A failure returns INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER.
    if (fake->classDevsFails) {
        fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The same constant set is returned every time; it is never added to openHandles.
    return FakeWin32::deviceSet();
}

BOOL WINAPI fakeSetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info)
{
    check(set == FakeWin32::deviceSet() && info->cbSize == deviceInfoSize);
    // The fault is checked before the range, so a test can make an index past the end succeed.
    if (const EnumFault *f = faultAt(EnumStep::DeviceInfo, index)) return forced(*f);
    // With two interfaces, indices 0 and 1 succeed and index 2 ends the loop with
    // ERROR_NO_MORE_ITEMS.
    if (index >= fake->interfaces.size()) return fail(ERROR_NO_MORE_ITEMS);
    // The registry property call later reads this index back from DevInst.
    info->DevInst = index;
    return TRUE;
}

BOOL WINAPI fakeSetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID *guid, DWORD index,
                                            PSP_DEVICE_INTERFACE_DATA data)
{
    check(set == FakeWin32::deviceSet() && info == nullptr && IsEqualGUID(*guid, diskClass) && data->cbSize == interfaceDataSize);
    if (const EnumFault *f = faultAt(EnumStep::Interface, index)) return forced(*f);
    // Both enumerations stop at the same count, so device index i pairs with interface i.
    if (index >= fake->interfaces.size()) return fail(ERROR_NO_MORE_ITEMS);
    data->Reserved = index;  // which interface later calls mean
    return TRUE;
}

BOOL WINAPI fakeSetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA info, DWORD property,
                                                  PDWORD type, PBYTE buffer, DWORD size, PDWORD required)
{
    check(set == FakeWin32::deviceSet() && info->cbSize == deviceInfoSize && property == SPDRP_HARDWAREID && type == nullptr);
    const DWORD index = info->DevInst;
    // The caller must follow the two-call pattern: first a null buffer to get 40 in required, then
    // a second call with exactly 40 bytes.
    const DWORD needed = 40;
    if (buffer == nullptr) {
        check(size == 0 && required != nullptr);
        if (const EnumFault *f = faultAt(EnumStep::PropertySize, index)) return forced(*f);
        *required = needed;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    check(size == needed);
    if (const EnumFault *f = faultAt(EnumStep::Property, index)) return forced(*f);
    // The contents are zeros; only whether the call succeeds matters.
    std::memset(buffer, 0, size);
    return TRUE;
}

BOOL WINAPI fakeSetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                                 PDWORD required, PSP_DEVINFO_DATA info)
{
    check(set == FakeWin32::deviceSet() && data->cbSize == interfaceDataSize);
    // The index comes from Reserved, which fakeSetupDiEnumDeviceInterfaces set; at() throws if no
    // interface has that index.
    const DWORD index = DWORD(data->Reserved);
    const std::wstring &path = fake->interfaces.at(index);
    // Four bytes precede DevicePath. For example, a path of 10 characters needs 4 + 11 × 2 = 26
    // bytes.
    const DWORD needed = DWORD(4 + (path.size() + 1) * sizeof(WCHAR));
    if (detail == nullptr) {
        check(size == 0 && required != nullptr && info == nullptr);
        if (const EnumFault *f = faultAt(EnumStep::DetailSize, index)) return forced(*f);
        *required = needed;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // cbSize must be the platform constant, not the needed size; the buffer may be larger than
    // needed.
    check(detail->cbSize == interfaceDetailSize && size >= needed && info != nullptr &&
          info->cbSize == deviceInfoSize);
    if (const EnumFault *f = faultAt(EnumStep::Detail, index)) return forced(*f);
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    // The property call reads this index through info->DevInst.
    info->DevInst = index;
    return TRUE;
}

BOOL WINAPI fakeSetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    check(set == FakeWin32::deviceSet());
    // The set stays usable after this call; tests compare setsDestroyed with the number of sets
    // opened.
    ++fake->setsDestroyed;
    return TRUE;
}

BOOL WINAPI fakeGetVersionExW(LPOSVERSIONINFOW version)
{
    check(version->dwOSVersionInfoSize == 276);
    if (fake->versionFails) return fail(ERROR_INVALID_PARAMETER);
    version->dwMajorVersion = fake->majorVersion;
    // Only the major version can be configured.
    version->dwMinorVersion = 0;
    return TRUE;
}

HANDLE WINAPI fakeGetCurrentProcess()
{
    return processHandle;
}

BOOL WINAPI fakeOpenProcessToken(HANDLE process, DWORD access, PHANDLE token)
{
    check(process == processHandle && access == TOKEN_QUERY);
    if (fake->openTokenFails) return fail(ERROR_ACCESS_DENIED);
    // tokenOpened is set only when the open succeeds.
    fake->tokenOpened = true;
    *token = newHandle(tokenName);
    return TRUE;
}

BOOL WINAPI fakeGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID out, DWORD size,
                                    PDWORD returned)
{
    // The caller must also preset *returned to 4 before the call.
    check(fake->openHandles.count(token) == 1 && fake->handleNames[token] == tokenName && kind == TokenElevation &&
          size == 4 && returned != nullptr && *returned == 4);
    if (fake->tokenQueryFails) return fail(ERROR_INVALID_PARAMETER);
    static_cast<TOKEN_ELEVATION *>(out)->TokenIsElevated = fake->elevated ? 1 : 0;
    *returned = 4;
    return TRUE;
}

// Standard output is the console, standard error a handle of no console.
HANDLE WINAPI fakeGetStdHandle(DWORD which)
{
    check(which == STD_OUTPUT_HANDLE || which == STD_ERROR_HANDLE);
    // The second handle is not consoleHandle, so fakeGetConsoleMode fails on it; that is how
    // standard error counts as no console.
    return which == STD_OUTPUT_HANDLE ? consoleHandle : reinterpret_cast<HANDLE>(0xE0);
}

BOOL WINAPI fakeGetConsoleMode(HANDLE console, LPDWORD mode)
{
    // Any handle other than consoleHandle, or a forced failure, gives ERROR_INVALID_HANDLE.
    if (console != consoleHandle || fake->consoleQueryFails) return fail(ERROR_INVALID_HANDLE);
    *mode = ENABLE_PROCESSED_OUTPUT;
    return TRUE;
}

BOOL WINAPI fakeWriteConsoleW(HANDLE console, const VOID *text, DWORD units, LPDWORD written, LPVOID reserved)
{
    check(console == consoleHandle && written != nullptr && reserved == nullptr);
    if (fake->consoleWriteFails) return fail(ERROR_INVALID_HANDLE);
    // Zero means no limit. With a limit of 7, 20 units take three calls (7, 7 and 6), so the
    // caller must loop on *written.
    const DWORD taken = fake->consoleUnitsAtMost != 0 ? std::min(units, fake->consoleUnitsAtMost) : units;
    fake->consoleText.append(static_cast<const wchar_t *>(text), taken);
    fake->consoleWrites.push_back(taken);
    *written = taken;
    return TRUE;
}

BOOL WINAPI fakeGetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info)
{
    check(console == consoleHandle);
    if (fake->consoleQueryFails) return fail(ERROR_INVALID_HANDLE);
    *info = {};
    // Only dwMaximumWindowSize is set; the other fields stay zero.
    info->dwMaximumWindowSize = fake->maximumWindow;
    return TRUE;
}

BOOL WINAPI fakeSetConsoleWindowInfo(HANDLE console, BOOL absolute, const SMALL_RECT *window)
{
    check(console == consoleHandle && absolute == TRUE);
    // The window is recorded before the forced failure, so a refused window still appears once in
    // windowsSet.
    fake->windowsSet.push_back(*window);
    if (fake->consoleSetFails) return fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

}  // namespace

FakeWin32::FakeWin32() : calls_(), override_(calls_)
{
    // GetFileType and the two text conversions are the real functions, so those calls reach the
    // system.
    calls_ = {
        fakeCreateFileW,
        fakeReadFile,
        fakeSetFilePointerEx,
        fakeGetFileSizeEx,
        fakeCloseHandle,
        fakeDeviceIoControl,
        fakeGetLastError,
        fakeGetFileInformationByHandle,
        // The type of a handle is the real one: the files the front end writes are real.
        &GetFileType,
        fakeSetupDiGetClassDevsW,
        fakeSetupDiEnumDeviceInfo,
        fakeSetupDiEnumDeviceInterfaces,
        fakeSetupDiGetDeviceRegistryPropertyW,
        fakeSetupDiGetDeviceInterfaceDetailW,
        fakeSetupDiDestroyDeviceInfoList,
        fakeGetVersionExW,
        fakeOpenProcessToken,
        fakeGetCurrentProcess,
        fakeGetTokenInformation,
        fakeGetStdHandle,
        fakeGetConsoleScreenBufferInfo,
        fakeSetConsoleWindowInfo,
        fakeGetConsoleMode,
        fakeWriteConsoleW,
        // Text conversions are the real ones.
        &MultiByteToWideChar,
        &WideCharToMultiByte,
    };
    // From here on, the fake functions answer from this object's fields.
    fake = this;
}

FakeWin32::~FakeWin32()
{
    fake = nullptr;
}

HDEVINFO FakeWin32::deviceSet()
{
    // A fixed value that every SetupDi call compares against; it never comes from newHandle, so
    // fakeCloseHandle would count it as a bad close.
    return reinterpret_cast<HDEVINFO>(0x5E7);
}
