// The system layer on Windows: descriptors, files, child processes, stop signals.
//
// Descriptors are the C runtime's (0 to 2 the standard streams), each over a Windows handle, so
// that a child started with some at given numbers (ffmpeg's pipe:3) finds them there: the runtime
// hands its descriptors to a child through the startup information's reserved block, which the
// child's runtime reads back. Pipes are anonymous pipes; a non-blocking end is one in the pipes'
// no-wait mode. Anonymous pipes cannot be waited on: a wait asks each pipe in turn, and an end
// that last refused a write is tried again after a moment. Paths go to the system as UTF-16
// throughout.
//
// The program's arguments come from the wide command line, and a window program without a console
// says what it has to say in a message box.
//
// Stop signals are console control events, numbered as the POSIX signals they stand for:
// Ctrl+C and Ctrl+Break are SIGINT, closing the console is SIGHUP, logging off and shutting down
// are SIGTERM.
#include <windows.h>
// windows.h names its own ReplaceFile (a macro for ReplaceFileA or ReplaceFileW).
#undef ReplaceFile

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/system/descriptor.h"
#include "host/system/files.h"
#include "host/system/process.h"
#include "host/system/program.h"
#include "host/system/stop_signals.h"

namespace intro::host {

namespace {

// The POSIX numbers the stop events are reported as.
constexpr int SignalHangUp = 1;
constexpr int SignalInterrupt = 2;
constexpr int SignalTerminate = 15;

// What every pipe holds: a capture's frames and sound, which the POSIX side asks for per pipe,
// are given it when the pipe is made (a Windows pipe's size cannot change afterwards).
constexpr DWORD PipeBytes = 1u << 20;

std::error_code WindowsError(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return std::make_error_code(std::errc::permission_denied);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::make_error_code(std::errc::file_exists);
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            return std::make_error_code(std::errc::broken_pipe);
        case ERROR_PIPE_BUSY:
            return std::make_error_code(std::errc::no_such_device_or_address);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::make_error_code(std::errc::no_space_on_device);
        case ERROR_DIRECTORY:
            return std::make_error_code(std::errc::not_a_directory);
        default:
            return {static_cast<int>(code), std::system_category()};
    }
}

std::error_code LastError() {
    return WindowsError(::GetLastError());
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A descriptor over a handle it then owns; -1 (the handle closed) when the runtime has no room.
int DescriptorOf(HANDLE handle, int flags) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        ::CloseHandle(handle);
    return fd;
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Utf8(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();  // the terminating zero
    return out;
}

std::wstring Wide(const std::string& text) {
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// What the layer keeps of each descriptor: whether it is non-blocking, and since when a write to
// it last found the pipe full.
struct DescriptorState {
    bool NonBlocking = false;
    std::int64_t BlockedAtMs = 0;  // 0: the last write was taken
};
std::mutex statesMutex;
std::map<int, DescriptorState> states;

DescriptorState StateOf(int fd) {
    const std::lock_guard<std::mutex> lock(statesMutex);
    const auto it = states.find(fd);
    return it == states.end() ? DescriptorState{} : it->second;
}

void NoteWrite(int fd, bool blocked) {
    const std::lock_guard<std::mutex> lock(statesMutex);
    const auto it = states.find(fd);
    if (it != states.end())
        it->second.BlockedAtMs = blocked ? std::max<std::int64_t>(NowMs(), 1) : 0;
}

// A pipe end's state: whether the other end has gone, and what waits to be read.
struct PipeState {
    bool Pipe = false;
    bool Closed = false;
    std::size_t Readable = 0;
};

PipeState PipeStateOf(HANDLE handle) {
    PipeState state;
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_PIPE)
        return state;
    state.Pipe = true;
    DWORD available = 0;
    if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
        const DWORD error = ::GetLastError();
        state.Closed =
            error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
    }
    state.Readable = available;
    return state;
}

// How long an end that refused a write waits before a wait calls it writable again: no-wait
// pipes cannot tell whether a write would fit without making it.
constexpr std::int64_t RetryWriteMs = 2;
// The most one write to a no-wait pipe offers: such a write is taken whole or not at all, so it
// must fit in the pipe.
constexpr std::size_t MaxNoWaitWrite = PipeBytes / 4;

// One argument as the C runtime's parser reads it back: quoted where it has spaces, tabs or
// quotes, with backslashes doubled only before a quote.
void AppendArgument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty())
        line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

namespace system {

// Descriptors

std::error_code Descriptor::Close() {
    if (fd_ < 0)
        return {};
    const int fd = Release();
    {
        const std::lock_guard<std::mutex> lock(statesMutex);
        states.erase(fd);
    }
    return ::_close(fd) == 0 ? std::error_code() : std::make_error_code(std::errc::io_error);
}

std::error_code MakePipe(Pipe& pipe) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, PipeBytes))
        return LastError();
    const int readFd = DescriptorOf(read, _O_RDONLY);
    const int writeFd = DescriptorOf(write, _O_WRONLY);
    pipe.Read = Descriptor(readFd);
    pipe.Write = Descriptor(writeFd);
    if (readFd < 0 || writeFd < 0)
        return std::make_error_code(std::errc::too_many_files_open);
    return {};
}

Transfer Write(int fd, const void* data, std::size_t size) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return Transfer{0, false, std::make_error_code(std::errc::bad_file_descriptor)};
    const bool noWait = StateOf(fd).NonBlocking && ::GetFileType(handle) == FILE_TYPE_PIPE;
    const DWORD ask =
        static_cast<DWORD>(std::min<std::size_t>(size, noWait ? MaxNoWaitWrite : std::size_t{1} << 30));
    DWORD wrote = 0;
    if (!::WriteFile(handle, data, ask, &wrote, nullptr)) {
        // A no-wait pipe whose reader has gone says ERROR_NO_DATA too.
        return Transfer{0, false, WindowsError(::GetLastError())};
    }
    if (noWait) {
        NoteWrite(fd, wrote == 0 && size > 0);
        if (wrote == 0 && size > 0)
            return Transfer{0, true, {}};
    }
    return Transfer{wrote, false, {}};
}

Transfer WriteParts(int fd, std::span<const std::span<const std::uint8_t>> parts) {
    // Part by part, stopping where one is taken short: what a single vectored write would report.
    Transfer total;
    for (const std::span<const std::uint8_t>& part : parts) {
        if (part.empty())
            continue;
        const Transfer t = Write(fd, part.data(), part.size());
        total.Bytes += t.Bytes;
        if (t.Bytes < part.size()) {
            if (total.Bytes == 0) {
                total.WouldBlock = t.WouldBlock;
                total.Error = t.Error;
            }
            break;
        }
    }
    return total;
}

Transfer Read(int fd, void* data, std::size_t size) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return Transfer{0, false, std::make_error_code(std::errc::bad_file_descriptor)};
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
    DWORD got = 0;
    if (::ReadFile(handle, data, ask, &got, nullptr))
        return Transfer{got, false, {}};
    const DWORD error = ::GetLastError();
    // The writer gone: the end of the stream; an empty no-wait pipe: nothing yet.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
        return Transfer{};
    if (error == ERROR_NO_DATA)
        return Transfer{0, true, {}};
    return Transfer{0, false, WindowsError(error)};
}

std::optional<bool> NonBlocking(int fd) {
    if (HandleOf(fd) == INVALID_HANDLE_VALUE)
        return std::nullopt;
    return StateOf(fd).NonBlocking;
}

void SetNonBlocking(int fd, bool on) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    if (::GetFileType(handle) == FILE_TYPE_PIPE) {
        DWORD mode = DWORD{PIPE_READMODE_BYTE} | (on ? DWORD{PIPE_NOWAIT} : DWORD{PIPE_WAIT});
        if (!::SetNamedPipeHandleState(handle, &mode, nullptr, nullptr))
            return;
    }
    const std::lock_guard<std::mutex> lock(statesMutex);
    states[fd] = DescriptorState{on, 0};
}

void SetPipeBytes(int, int) {
    // Every pipe is made with room for a capture's frames (PipeBytes).
}

bool IsTerminal(int fd) {
    DWORD mode = 0;
    const HANDLE handle = HandleOf(fd);
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

std::FILE* StreamOf(int fd, const char* mode) {
    std::string binary(mode);
    if (binary.find('b') == std::string::npos)
        binary += 'b';
    return ::_fdopen(fd, binary.c_str());
}

Waited WaitFor(std::span<Watch> watches, int timeoutMs) {
    Waited waited;
    const std::int64_t until = NowMs() + std::max(timeoutMs, 0);
    for (;;) {
        waited.Ready = 0;
        const std::int64_t now = NowMs();
        for (Watch& watch : watches) {
            watch.Ready = false;
            if (watch.Fd < 0 || (!watch.Read && !watch.Write))
                continue;
            const HANDLE handle = HandleOf(watch.Fd);
            const PipeState pipe = PipeStateOf(handle);
            if (!pipe.Pipe) {
                watch.Ready = handle != INVALID_HANDLE_VALUE;  // files and consoles do not wait
            } else {
                const std::int64_t blockedAt = StateOf(watch.Fd).BlockedAtMs;
                watch.Ready = pipe.Closed || (watch.Read && pipe.Readable > 0) ||
                              (watch.Write && (blockedAt == 0 || now - blockedAt >= RetryWriteMs));
            }
            waited.Ready += watch.Ready ? 1 : 0;
        }
        waited.StopSignal = PendingStopSignal();
        if (waited.Ready > 0 || waited.StopSignal != 0 || now >= until)
            return waited;
        ::Sleep(1);
    }
}

// Files

namespace {

// A handle on what path names, for questions only.
HANDLE OpenToAsk(const std::filesystem::path& path, bool followLinks) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         flags, nullptr);
}

// Whether path is in the named pipes' namespace (\\.\pipe\NAME), what stands for a FIFO.
bool IsPipeName(const std::filesystem::path& path) {
    std::wstring name = path.wstring();
    for (wchar_t& c : name) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
    return name.rfind(L"\\\\.\\pipe\\", 0) == 0 || name.rfind(L"\\\\?\\pipe\\", 0) == 0;
}

}  // namespace

namespace {

// What an open handle is.
FileInfo InfoOf(HANDLE handle, bool followLinks) {
    FileInfo info;
    switch (::GetFileType(handle)) {
        case FILE_TYPE_CHAR:
            info.Kind = FileKind::CharacterDevice;
            break;
        case FILE_TYPE_PIPE:
            info.Kind = FileKind::Fifo;
            break;
        case FILE_TYPE_DISK: {
            BY_HANDLE_FILE_INFORMATION file{};
            if (!::GetFileInformationByHandle(handle, &file)) {
                info.Kind = FileKind::Other;
                break;
            }
            const DWORD attributes = file.dwFileAttributes;
            info.Kind = !followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileKind::Link
                        : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0                   ? FileKind::Directory
                                                                                         : FileKind::Regular;
            // The volume and the file's index on it name one file, whatever the path.
            info.Device = file.dwVolumeSerialNumber;
            info.Inode = (std::uint64_t{file.nFileIndexHigh} << 32) | file.nFileIndexLow;
            info.Permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
            break;
        }
        default:
            info.Kind = FileKind::Other;
            break;
    }
    return info;
}

}  // namespace

FileInfo QueryFile(const std::filesystem::path& path, bool followLinks) {
    FileInfo info;
    if (IsPipeName(path)) {
        // Asked without opening it: an open would take the instance its reader waits with.
        if (::WaitNamedPipeW(path.c_str(), 1) || ::GetLastError() == ERROR_SEM_TIMEOUT)
            info.Kind = FileKind::Fifo;
        return info;
    }
    const HANDLE handle = OpenToAsk(path, followLinks);
    if (handle == INVALID_HANDLE_VALUE)
        return info;
    info = InfoOf(handle, followLinks);
    ::CloseHandle(handle);
    return info;
}

FileInfo QueryDescriptor(int fd) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr)
        return FileInfo{};
    return InfoOf(handle, true);
}

std::optional<int> DescriptorNamed(const std::filesystem::path&) {
    return std::nullopt;  // Windows has no names for a process's own descriptors
}

Descriptor Duplicate(int fd, std::error_code& error) {
    const HANDLE self = ::GetCurrentProcess();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(self, HandleOf(fd), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        error = LastError();
        return Descriptor();
    }
    Descriptor duplicate(DescriptorOf(copy, 0));
    error = duplicate.IsOpen() ? std::error_code() : std::make_error_code(std::errc::too_many_files_open);
    return duplicate;
}

Descriptor OpenForWriting(const std::filesystem::path& path, WriteMode mode, std::error_code& error) {
    const DWORD disposition = mode == WriteMode::Truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return Descriptor();
    }
    Descriptor fd(DescriptorOf(handle, _O_WRONLY));
    error = fd.IsOpen() ? std::error_code() : std::make_error_code(std::errc::too_many_files_open);
    return fd;
}

Descriptor CreateUniqueFile(const std::filesystem::path& prefix, std::filesystem::path& made,
                            std::error_code& error) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}() ^ static_cast<unsigned>(::GetCurrentProcessId())};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof Letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tail(6, 'x');
        for (char& c : tail) c = Letters[pick(random)];
        std::filesystem::path name = prefix;
        name += tail;
        // Others may read it and it may be renamed while open; it is hidden like a dot file.
        const HANDLE handle =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
                continue;
            error = WindowsError(code);
            return Descriptor();
        }
        Descriptor fd(DescriptorOf(handle, _O_RDWR));
        if (!fd.IsOpen()) {
            ::DeleteFileW(name.c_str());
            error = std::make_error_code(std::errc::too_many_files_open);
            return fd;
        }
        made = std::move(name);
        error.clear();
        return fd;
    }
    error = std::make_error_code(std::errc::file_exists);
    return Descriptor();
}

std::error_code SetPermissions(int fd, unsigned permissions) {
    // Windows keeps one bit of it: whether the file may be written.
    const HANDLE handle = HandleOf(fd);
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return LastError();
    const DWORD before = basic.FileAttributes;
    DWORD after = (permissions & 0200u) != 0 ? (before & ~DWORD{FILE_ATTRIBUTE_READONLY})
                                             : (before | FILE_ATTRIBUTE_READONLY);
    if (after == 0)
        after = FILE_ATTRIBUTE_NORMAL;
    if (after == before)
        return {};
    basic.FileAttributes = after;
    return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) ? std::error_code()
                                                                                     : LastError();
}

std::error_code ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // MoveFileEx replaces an existing file in one step (a plain rename refuses to); written
    // through, so the new name is on the disk when this returns.
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? std::error_code()
               : LastError();
}

void RemoveFile(const std::filesystem::path& path) {
    if (!::DeleteFileW(path.c_str()) && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // A read-only file is deleted too, as unlink would.
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
    }
}

std::filesystem::path ProgramPath(std::error_code& error) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) {
            error = LastError();
            return {};
        }
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(name.size() * 2);
    }
    return std::filesystem::weakly_canonical(std::filesystem::path(name), error);
}

// The program's start

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(Utf8(wide[i]));
    ::LocalFree(wide);
    if (::GetConsoleWindow() != nullptr)
        ::SetConsoleOutputCP(CP_UTF8);
    return args;
}

bool HasStandardStreams() {
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = ::GetStdHandle(which);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            return false;
    }
    return true;
}

bool ShowMessageBox(const std::string& title, const std::string& text, bool error) {
    const UINT icon = error ? MB_ICONERROR : MB_ICONINFORMATION;
    return ::MessageBoxW(nullptr, Wide(text).c_str(), Wide(title).c_str(), MB_OK | icon) != 0;
}

std::string FfmpegInstallAdvice() {
    return "put ffmpeg.exe beside tidewater.exe or in a folder on PATH";
}

// Processes

bool ExitStatus::Succeeded() const {
    return Raw == 0;
}

std::string ExitStatus::Describe() const {
    return "exit status " + std::to_string(static_cast<unsigned>(Raw));
}

namespace {

HANDLE ProcessHandle(int id) {
    return ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                         static_cast<DWORD>(id));
}

// The process handles of the children, by process id: the id alone would not keep an ended
// child's status.
std::mutex childrenMutex;
std::vector<std::pair<int, HANDLE>> children;

HANDLE ChildHandle(int id) {
    const std::lock_guard<std::mutex> lock(childrenMutex);
    for (const auto& [childId, handle] : children) {
        if (childId == id)
            return handle;
    }
    return nullptr;
}

void ForgetChild(int id) {
    const std::lock_guard<std::mutex> lock(childrenMutex);
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->first == id) {
            ::CloseHandle(it->second);
            children.erase(it);
            return;
        }
    }
}

void KillAndWait(int id) {
    HANDLE handle = ChildHandle(id);
    if (handle == nullptr)
        handle = ProcessHandle(id);
    if (handle != nullptr) {
        ::TerminateProcess(handle, 1);
        ::WaitForSingleObject(handle, INFINITE);
    }
    ForgetChild(id);
}

}  // namespace

Process::~Process() {
    if (id_ > 0)
        KillAndWait(id_);
}

std::error_code Process::Start(const std::vector<std::string>& args,
                               std::span<const ChildDescriptor> descriptors) {
    if (args.empty())
        return std::make_error_code(std::errc::invalid_argument);
    // The child's descriptors, in the block its C runtime reads them from: their count, a flag
    // byte for each, then each one's handle. The handles are copies the child may inherit; only
    // they are passed to it.
    int count = 3;
    for (const ChildDescriptor& d : descriptors) count = std::max(count, d.Number + 1);
    std::vector<unsigned char> flags(static_cast<std::size_t>(count), 0);
    std::vector<HANDLE> handles(static_cast<std::size_t>(count), INVALID_HANDLE_VALUE);
    std::vector<HANDLE> inherited;
    const auto release = [&inherited] {
        for (HANDLE h : inherited) ::CloseHandle(h);
    };
    const HANDLE self = ::GetCurrentProcess();
    for (int number = 0; number < count; ++number) {
        int from = number <= 2 ? number : -1;  // the standard streams are this program's own by default
        for (const ChildDescriptor& d : descriptors) {
            if (d.Number == number)
                from = d.From;
        }
        const HANDLE source = from >= 0 ? HandleOf(from) : INVALID_HANDLE_VALUE;
        if (source == INVALID_HANDLE_VALUE || source == nullptr)
            continue;
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(self, source, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            const std::error_code failed = LastError();
            release();
            return failed;
        }
        inherited.push_back(copy);
        const DWORD type = ::GetFileType(copy);
        constexpr unsigned char Open = 0x01;
        constexpr unsigned char IsPipe = 0x08;
        constexpr unsigned char IsDevice = 0x40;
        flags[static_cast<std::size_t>(number)] = static_cast<unsigned char>(
            Open | (type == FILE_TYPE_PIPE ? IsPipe : 0) | (type == FILE_TYPE_CHAR ? IsDevice : 0));
        handles[static_cast<std::size_t>(number)] = copy;
    }
    std::vector<unsigned char> block(sizeof(int) + flags.size() + handles.size() * sizeof(HANDLE));
    std::memcpy(block.data(), &count, sizeof(int));
    std::memcpy(block.data() + sizeof(int), flags.data(), flags.size());
    std::memcpy(block.data() + sizeof(int) + flags.size(), handles.data(), handles.size() * sizeof(HANDLE));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles[0];
    startup.StartupInfo.hStdOutput = handles[1];
    startup.StartupInfo.hStdError = handles[2];
    startup.StartupInfo.cbReserved2 = static_cast<WORD>(block.size());
    startup.StartupInfo.lpReserved2 = block.data();
    // Only these handles go to the child, whatever else this program holds inheritable.
    SIZE_T attributeBytes = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
    std::vector<unsigned char> attributes(attributeBytes);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    DWORD creation = CREATE_UNICODE_ENVIRONMENT;
    if (!inherited.empty() && ::InitializeProcThreadAttributeList(list, 1, 0, &attributeBytes)) {
        if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                        inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            startup.lpAttributeList = list;
            creation |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    // A program without a console (the window's) gives its console children none either, rather
    // than a console window of their own.
    if (::GetConsoleWindow() == nullptr)
        creation |= CREATE_NO_WINDOW;

    // The program is looked for as Windows does for a command: beside this program first, then in
    // the current folder, the system's folders and PATH.
    std::wstring line;
    for (const std::string& arg : args) AppendArgument(line, Wide(arg));
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, creation, nullptr, nullptr,
                                     &startup.StartupInfo, &started);
    const DWORD code = ::GetLastError();
    if (startup.lpAttributeList != nullptr)
        ::DeleteProcThreadAttributeList(list);
    release();
    if (!ok)
        return WindowsError(code);
    ::CloseHandle(started.hThread);
    id_ = static_cast<int>(started.dwProcessId);
    const std::lock_guard<std::mutex> lock(childrenMutex);
    children.emplace_back(id_, started.hProcess);
    return {};
}

bool Process::Ended(ExitStatus& status) {
    if (id_ <= 0)
        return true;
    const HANDLE handle = ChildHandle(id_);
    if (handle == nullptr) {
        id_ = -1;
        return true;
    }
    if (::WaitForSingleObject(handle, 0) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    if (::GetExitCodeProcess(handle, &code))
        status.Raw = static_cast<int>(code);
    ForgetChild(id_);
    id_ = -1;
    return true;
}

void Process::Stop(int graceMs) {
    if (id_ <= 0)
        return;
    // A console program has no request to end but its console's events, which it shares with
    // this one: the child is given graceMs to end by itself (its input closed, or the same
    // Ctrl+C), then ended.
    const std::int64_t until = NowMs() + graceMs;
    ExitStatus ignored;
    while (!Ended(ignored)) {
        if (NowMs() >= until) {
            KillAndWait(id_);
            id_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace system

// Stop signals

namespace {

std::atomic<int> pendingSignal{0};
std::atomic<int> holders{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    int s = 0;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            s = SignalInterrupt;
            break;
        case CTRL_CLOSE_EVENT:
            s = SignalHangUp;
            break;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            s = SignalTerminate;
            break;
        default:
            return FALSE;
    }
    if (holders.load() == 0)
        return FALSE;  // no run to stop: the system's own handling ends the program
    int none = 0;
    pendingSignal.compare_exchange_strong(none, s);
    if (s != SignalInterrupt) {
        // Windows ends the process as soon as this returns: it returns never, and the run has the
        // seconds the system allows to reach its safe point, leave whole files, say why it stopped
        // and exit.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

struct HeldStopSignals::Masks {
    bool Installed = false;
};

HeldStopSignals::HeldStopSignals() : masks_(std::make_unique<Masks>()) {
    if (holders.fetch_add(1) == 0) {
        pendingSignal.store(0);
        masks_->Installed = ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
    }
}

HeldStopSignals::~HeldStopSignals() {
    if (holders.fetch_sub(1) == 1) {
        ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
        pendingSignal.store(0);
    }
}

int PendingStopSignal() {
    return pendingSignal.load();
}

const char* StopSignalName(int s) {
    switch (s) {
        case SignalInterrupt:
            return "SIGINT";
        case SignalTerminate:
            return "SIGTERM";
        case SignalHangUp:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void IgnoreWriteSignals() {
    // A write to a pipe whose reader has gone fails with ERROR_NO_DATA, and Windows has no file-size
    // limit that would send a signal: nothing ends the program.
}

}  // namespace intro::host
