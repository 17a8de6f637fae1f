/*
 * Runs the soft controller as a child process for a test and, separately, registers the router's
 * class object in the test's own process. The configuration goes to a temporary file, the child
 * gets the paths of that file and of a ready file, and the port it took is read back from the
 * ready file. A job object ties the child's life to the test. Start first ends a former child, so
 * one object can restart its controller with the same configuration.
 */
#include "tests/router/controller_process.h"

#include <cstdio>

#include "DeviceRouter.h"

namespace dzt {

namespace {

// The process id and the counter keep the names of parallel programs and of repeated calls apart.
std::wstring TempPath(const wchar_t* name)
{
    static LONG counter = 0;
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    wchar_t path[MAX_PATH];
    std::swprintf(path, MAX_PATH, L"%lsdz-reliability-%lu-%ld-%ls", dir, GetCurrentProcessId(),
                  InterlockedIncrement(&counter), name);
    return path;
}

}  // namespace

ControllerProcess::ControllerProcess(const std::string& configJson)
{
    m_config = TempPath(L"controller.json");
    m_ready = TempPath(L"ready.txt");
    FILE* f = _wfopen(m_config.c_str(), L"wb");
    if (f) {
        std::fwrite(configJson.data(), 1, configJson.size(), f);
        std::fclose(f);
    }
    m_job.Reset(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // When the last handle to the job closes, even because the test crashed, Windows ends the
    // processes in it.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (m_job.IsValid())
        SetInformationJobObject(m_job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

ControllerProcess::~ControllerProcess()
{
    Kill();
    DeleteFileW(m_config.c_str());
    DeleteFileW(m_ready.c_str());
}

bool ControllerProcess::IsBuilt()
{
    return GetFileAttributesW(L"DaZozozoController.exe") != INVALID_FILE_ATTRIBUTES;
}

bool ControllerProcess::Start(uint16_t tcpPort)
{
    Kill();
    // A ready file left by the former child would give the loop below an old port.
    DeleteFileW(m_ready.c_str());
    std::wstring command = L"DaZozozoController.exe --config \"" + m_config + L"\" --port " +
                           std::to_wstring(tcpPort) + L" --ready-file \"" + m_ready + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    dz::UniqueFileHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul.Get();
    PROCESS_INFORMATION pi{};
    // The child starts suspended so that it is in the job before it runs any code.
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    nul.Reset();
    if (!started) return false;
    if (m_job.IsValid()) AssignProcessToJobObject(m_job.Get(), pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    {
        dz::CriticalSection::Scope lock(m_lock);
        m_process.Reset(pi.hProcess);
    }

    // 600 waits of 50 ms make the 30 seconds. A child that exits early ends the loop at once.
    for (int i = 0; i < 600; ++i) {
        if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) return false;
        FILE* f = _wfopen(m_ready.c_str(), L"rb");
        if (!f) continue;
        unsigned port = 0;
        const int n = std::fscanf(f, "%u", &port);
        std::fclose(f);
        // A file that exists but holds no number yet leads to another round.
        if (n == 1 && port != 0) {
            m_port = static_cast<uint16_t>(port);
            return true;
        }
    }
    return false;
}

void ControllerProcess::Kill()
{
    dz::UniqueHandle process;
    {
        dz::CriticalSection::Scope lock(m_lock);
        // Taking the handle out under the lock gives it to one caller; the wait of up to 10
        // seconds then runs without the lock.
        process.Reset(m_process.Detach());
    }
    if (!process.IsValid()) return;
    TerminateProcess(process.Get(), 0);
    WaitForSingleObject(process.Get(), 10000);
}

RealRouterRegistration::RealRouterRegistration()
{
    HMODULE module = LoadLibraryW(L"DaZozozoRouter.dll");
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject = module ? reinterpret_cast<GetClassObjectFn>(
                                       reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")))
                                 : nullptr;
    // Status() keeps its initial E_FAIL on this path.
    if (!getClassObject) return;
    m_hr = getClassObject(CLSID_DeviceRouterClass, IID_IClassFactory, m_factory.PutVoid());
    if (FAILED(m_hr)) return;
    m_hr = m_registration.Register(CLSID_DeviceRouterClass, m_factory.Get());
}

}  // namespace dzt
