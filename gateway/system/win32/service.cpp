#include "gateway/system/service.h"

#include <windows.h>

#include <cstdio>

#include "gateway/system/process.h"
#include "gateway/system/win32/service_account.h"
#include "gateway/system/win32/service_log.h"
#include "gateway/system/win32/wide_text.h"

namespace gw {

namespace {

using sys::win32::wide;

const wchar_t kServiceName[] = L"zorv_gateway";
// Its virtual account: an account of its own, made by the service control
// manager with the service, with no password and no rights of LocalSystem.
const wchar_t kServiceAccount[] = L"NT SERVICE\\zorv_gateway";
const wchar_t kDisplayName[] = L"ZORV-MPI gateway for S7 clients";

// One argument as CreateProcess splits it again.
std::wstring quotedArgument(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

int failed(const char* what) {
  std::fprintf(stderr, "zorv_gateway: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

struct Running {
  SERVICE_STATUS_HANDLE handle = nullptr;
  SERVICE_STATUS status{};
  HANDLE stop = nullptr;
  HANDLE job = nullptr;
  const std::function<int()>* serve = nullptr;
};
Running running;

void report(DWORD state, DWORD exitCode = NO_ERROR) {
  running.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  running.status.dwCurrentState = state;
  running.status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  running.status.dwWin32ExitCode = exitCode;
  running.status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 5000;
  SetServiceStatus(running.handle, &running.status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
  if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
    report(SERVICE_STOP_PENDING);
    SetEvent(running.stop);
    return NO_ERROR;
  }
  return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD WINAPI serveThread(void*) {
  const int status = (*running.serve)();
  // The gateway only returns when it cannot serve (its port is taken, its
  // driver does not load): its reason is in the log before the end.
  sys::lastServiceLine("zorv_gateway[" + std::to_string(sys::processId()) +
                       "]: service ended, it cannot serve (exit " + std::to_string(status) + ")");
  running.status.dwServiceSpecificExitCode = static_cast<DWORD>(status);
  report(SERVICE_STOPPED, status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
  ExitProcess(static_cast<UINT>(status));
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  sys::openServiceLog(sys::besideProgram("zorv_gateway.log"));
  std::fprintf(stderr, "zorv_gateway[%d]: service starting as %s\n", sys::processId(),
               sys::processAccount().c_str());
  running.handle = RegisterServiceCtrlHandlerExW(kServiceName, control, nullptr);
  if (!running.handle) return;
  running.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The workers are started in this job and end with it: a stopped service
  // leaves no worker holding a client or a converter channel.
  running.job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!running.job ||
      !SetInformationJobObject(running.job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits) ||
      !AssignProcessToJobObject(running.job, GetCurrentProcess())) {
    std::fprintf(stderr, "zorv_gateway: no job for the workers (error %lu)\n", GetLastError());
    report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  report(SERVICE_START_PENDING);
  if (!CreateThread(nullptr, 0, serveThread, nullptr, 0, nullptr)) {
    report(SERVICE_STOPPED, GetLastError());
    return;
  }
  report(SERVICE_RUNNING);
  WaitForSingleObject(running.stop, INFINITE);
  sys::lastServiceLine("zorv_gateway[" + std::to_string(sys::processId()) + "]: service stopped");
  report(SERVICE_STOPPED);
  // Ends every worker and this process with them.
  TerminateJobObject(running.job, 0);
  ExitProcess(0);
}

// A setting the service control manager does not know (Wine's keeps
// neither a SID type nor a privilege list) is said and passed over; it is
// no failure of the install. true when set or passed over.
bool setOrSay(SC_HANDLE service, DWORD level, void* value, const char* what) {
  if (ChangeServiceConfig2W(service, level, value)) return true;
  if (GetLastError() != ERROR_INVALID_LEVEL) return false;
  std::printf("note: this service control manager cannot keep %s (error %ld): not set\n", what,
              ERROR_INVALID_LEVEL);
  return true;
}

// Its description; its own SID in its token, so that the grants to the
// account hold; and no privilege but the one every process has (it listens
// above nothing privileged and starts its workers as itself). 0, or the
// exit status after saying what failed.
int narrowService(SC_HANDLE service) {
  std::wstring text =
      L"Lets S7 clients speaking ISO-on-TCP reach the controllers behind the "
      L"Ethernet-to-MPI converter.";
  SERVICE_DESCRIPTIONW description{text.data()};
  SERVICE_SID_INFO sidType{SERVICE_SID_TYPE_UNRESTRICTED};
  wchar_t privileges[] = L"SeChangeNotifyPrivilege\0";
  SERVICE_REQUIRED_PRIVILEGES_INFOW required{privileges};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description))
    return failed("describing the service");
  if (!setOrSay(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sidType, "the service's SID type"))
    return failed("giving the service its SID");
  if (!setOrSay(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &required,
                "the service's privilege list"))
    return failed("limiting the service's privileges");
  return 0;
}

}  // namespace

int installService(const std::vector<std::string>& args) {
  std::wstring command = quotedArgument(wide(sys::executablePath())) + L" --run-service";
  for (const std::string& a : args)
    if (a != "--install-service") command += L" " + quotedArgument(wide(a));
  const std::vector<unsigned char> sid = sys::serviceSid(kServiceName);
  if (sid.empty()) return failed("deriving the service account's SID");
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!manager) return failed("opening the service control manager");
  SC_HANDLE service =
      CreateServiceW(manager, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     command.c_str(), nullptr, nullptr, nullptr, kServiceAccount, nullptr);
  if (!service) {
    const int status = failed("creating the service zorv_gateway");
    CloseServiceHandle(manager);
    return status;
  }
  int status = narrowService(service);
  const std::string denied =
      status ? "" : sys::grantServiceAccess(sid, sys::besideProgram("zorv_gateway.log"), false);
  if (status || !denied.empty()) {
    if (!denied.empty())
      std::fprintf(stderr, "zorv_gateway: granting %ls: %s\n", kServiceAccount, denied.c_str());
    DeleteService(service);
    status = 1;
  } else {
    std::printf("service zorv_gateway installed (starts at boot) as %ls (%s): %ls\n",
                kServiceAccount, sys::sidText(sid).c_str(), command.c_str());
    std::printf("its log: zorv_gateway.log beside the program\n");
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return status;
}

int uninstallService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return failed("opening the service control manager");
  SC_HANDLE service =
      OpenServiceW(manager, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (!service) {
    const int status = failed("opening the service zorv_gateway");
    CloseServiceHandle(manager);
    return status;
  }
  SERVICE_STATUS status{};
  if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    for (int i = 0; i < 100 && QueryServiceStatus(service, &status) &&
                    status.dwCurrentState != SERVICE_STOPPED;
         ++i)
      Sleep(100);
  }
  const bool deleted = DeleteService(service);
  const int result = deleted ? 0 : failed("removing the service zorv_gateway");
  if (deleted) {
    // The account goes with the service: its rights would name no one.
    const std::string kept = sys::grantServiceAccess(sys::serviceSid(kServiceName),
                                                     sys::besideProgram("zorv_gateway.log"), true);
    if (!kept.empty())
      std::fprintf(stderr, "zorv_gateway: taking back %ls's rights: %s\n", kServiceAccount,
                   kept.c_str());
    std::printf("service zorv_gateway removed\n");
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

int runService(const std::function<int()>& serve) {
  running.serve = &serve;
  wchar_t name[] = L"zorv_gateway";
  SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table))
    return failed("--run-service is for the service control manager; connecting to it");
  return 0;
}

}  // namespace gw
