// The Windows side of the entry: the WebView2 window; when the WebView2
// runtime is missing, an offer to install it or to use the browser mode; the
// browser mode ended by Ctrl-C.
//
// The program is a GUI one: it has no console of its own. What it prints
// goes to the standard handles it inherited (a pipe, a file), else to the
// console it was started from, else, for messages, to a message box.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/context.hpp"
#include "base/files.hpp"
#include "base/files_windows.hpp"
#include "base/http.hpp"
#include "main.hpp"
#include "shell/http_shell.hpp"
#include "shell/webview2_shell.hpp"

namespace orvanta::entry {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kTitle[] = L"Orvanta Launcher";
// Microsoft's Evergreen bootstrapper of the WebView2 runtime.
constexpr std::string_view kBootstrapper = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
constexpr std::wstring_view kBootstrapperSigner = L"Microsoft Corporation";
constexpr auto kDownloadLimit = std::chrono::seconds(300);
constexpr int64_t kBootstrapperMaxSize = 64 << 20;

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// Set by the browser mode, read by the console's control handler.
HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleControl(DWORD) {
  SetEvent(stopEvent);
  return TRUE;
}

// A standard handle to write to: the inherited one, else the console of the
// process that started this one; null when there is neither.
HANDLE output(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) return h;
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
    return nullptr;
  }
  h = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  SetStdHandle(which, h);
  return h;
}

bool write(DWORD which, std::string_view text) {
  HANDLE h = output(which);
  DWORD n = 0;
  return h != nullptr && WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

int ask(const std::wstring& text, UINT buttons) {
  return MessageBoxW(nullptr, text.c_str(), kTitle, buttons | MB_SETFOREGROUND);
}

// The web view's profile: machine-local cache and storage, so under
// %LocalAppData% (it must not roam with %AppData%) and never beside the
// program, whose folder may be read-only; under the launcher's home when
// ORVANTA_LAUNCHER_HOME moves it.
Result<fs::path> userData() {
  if (const wchar_t* home = _wgetenv(L"ORVANTA_LAUNCHER_HOME"); home != nullptr && *home != 0) {
    return fs::path(home) / L"WebView2";
  }
  PWSTR local = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
  fs::path dir = SUCCEEDED(hr) ? fs::path(local) / L"Orvanta" / L"WebView2" : fs::path();
  CoTaskMemFree(local);
  if (dir.empty()) return Fail("the local application data folder is unknown");
  return dir;
}

// Succeeds when `file` carries a valid Authenticode signature whose signer
// is Microsoft: a downloaded installer runs only then.
Status checkSignature(const fs::path& file) {
  std::wstring path = file.wstring();
  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG trust = WinVerifyTrust(nullptr, &action, &data);
  std::wstring signer;
  if (trust == ERROR_SUCCESS) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* sgnr =
        provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* cert = sgnr != nullptr ? WTHelperGetProvCertFromChain(sgnr, 0) : nullptr;
    if (cert != nullptr) {
      wchar_t name[256] = {};
      CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
      signer = name;
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  if (trust != ERROR_SUCCESS) {
    return Fail(fmt::format("the downloaded installer's signature is not valid (0x{:08x})",
                            static_cast<uint32_t>(trust)));
  }
  if (signer != kBootstrapperSigner) return Fail("the downloaded installer is not Microsoft's");
  return {};
}

// Downloads Microsoft's bootstrapper into a temporary folder, checks its
// signature, runs it and waits for it.
Status installRuntime() {
  wchar_t temp[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, temp) == 0) return Fail("the temporary folder is unknown");
  fs::path dir = fs::path(temp) / fmt::format("orvanta-webview2-{}", GetCurrentProcessId());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("cannot create " + dir.string() + ": " + ec.message());
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { (void)files::RemoveTree(dir); }
  } cleanup{dir};
  fs::path setup = dir / L"MicrosoftEdgeWebview2Setup.exe";

  std::ofstream out(setup, std::ios::binary);
  http::Client client({.timeout = kDownloadLimit,
                       .checkRedirect = [](const std::string&, const std::string& to) -> Status {
                         if (!to.starts_with("https://")) return Fail("a redirect off HTTPS");
                         return {};
                       }});
  auto got = client.Do(Context::Background(),
                       {.url = std::string(kBootstrapper),
                        .maxBody = kBootstrapperMaxSize,
                        .sink = [&out](std::string_view block) -> Status {
                          out.write(block.data(), static_cast<std::streamsize>(block.size()));
                          if (!out) return Fail("cannot write the installer");
                          return {};
                        }});
  out.close();
  if (!got) return Fail(Wrap("the WebView2 installer cannot be downloaded", got.error()));
  if (got->status != 200 || got->truncated) {
    return Fail(fmt::format("the WebView2 installer cannot be downloaded (HTTP {})", got->status));
  }
  if (auto st = checkSignature(setup); !st) return st;

  std::wstring file = setup.wstring();
  SHELLEXECUTEINFOW run{.cbSize = sizeof(SHELLEXECUTEINFOW)};
  run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  run.lpVerb = L"open";
  run.lpFile = file.c_str();
  run.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&run) || run.hProcess == nullptr) {
    return Fail(fmt::format("the WebView2 installer did not start (error {})", GetLastError()));
  }
  WaitForSingleObject(run.hProcess, INFINITE);
  CloseHandle(run.hProcess);
  return {};
}

enum class Choice { Install, Browser, Quit };

Choice offer(const std::string& problem) {
  std::wstring text = files::Widen(
      "Для окна лаунчера нужен компонент Microsoft Edge WebView2 Runtime, а он не найден (" +
      problem +
      ").\n\n"
      "Да — скачать его с сайта Microsoft и установить.\n"
      "Нет — открыть лаунчер в браузере.\n"
      "Отмена — выйти.");
  switch (ask(text, MB_YESNOCANCEL | MB_ICONWARNING)) {
    case IDYES:
      return Choice::Install;
    case IDNO:
      return Choice::Browser;
    default:
      return Choice::Quit;
  }
}

int serveBrowser(shell::Assets assets, const shell::Bindings& bindings,
                 const std::shared_ptr<shell::Link>& link, bool open) {
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent == nullptr) {
    Say("cannot create an event");
    return 1;
  }
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  std::jthread waiter([&] {
    WaitForSingleObject(stopEvent, INFINITE);
    // Ctrl-C or the end of the run: either way the run ends.
    shell::Quit(*link);
  });
  auto listening = [open](const std::string& url) {
    write(STD_OUTPUT_HANDLE, "Orvanta Launcher: open " + url + " in a browser\n");
    if (open) {
      ShellExecuteW(nullptr, L"open", files::Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
  };
  Status served;
  if (!open) {
    served = shell::RunHttp(assets, bindings, link, {.OnListening = listening});
  } else {
    // Opened for a player, who may have no console: a message box is the
    // way to end it, and it goes away by itself when the App ends the run.
    DWORD ui = GetCurrentThreadId();
    std::jthread serving([&] {
      served = shell::RunHttp(assets, bindings, link, {.OnListening = listening});
      PostThreadMessageW(ui, WM_QUIT, 0, 0);
    });
    ask(L"Лаунчер открыт в браузере. Не закрывайте это окно, пока пользуетесь лаунчером.\n\n"
        L"ОК — закрыть лаунчер.",
        MB_OK | MB_ICONINFORMATION);
    shell::Quit(*link);
    serving = {};
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  }
  SetEvent(stopEvent);
  waiter = {};
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  CloseHandle(stopEvent);
  stopEvent = nullptr;
  if (!served) {
    Say(served.error().What());
    return 1;
  }
  return 0;
}

}  // namespace

const std::string_view kWindowShell = "webview2";

std::string NoWindow() { return {}; }

void Say(std::string_view text) {
  std::string line = "orvanta-launcher: " + std::string(text) + "\n";
  if (write(STD_ERROR_HANDLE, line)) return;
  ask(files::Widen(text), MB_OK | MB_ICONERROR);
}

int ShowWindow(const shell::Window& window, shell::Assets assets, const shell::Bindings& bindings,
               const std::shared_ptr<shell::Link>& link) {
  // Tests under wine, which has no runtime: take the browser mode without
  // asking.
  const char* forced = std::getenv("ORVANTA_WEBVIEW2_MISSING");
  if (forced != nullptr && std::string_view(forced) == "browser") {
    return serveBrowser(assets, bindings, link, false);
  }
  auto version = shell::WebView2Version();
  while (!version) {
    if (!version.error().Is(Errc::NotFound)) {
      Say(version.error().What());
      return 1;
    }
    switch (offer(version.error().What())) {
      case Choice::Install:
        if (auto st = installRuntime(); !st) {
          ask(files::Widen("Не удалось установить WebView2 Runtime: " + st.error().What()),
              MB_OK | MB_ICONERROR);
        }
        version = shell::WebView2Version();
        break;
      case Choice::Browser:
        return serveBrowser(assets, bindings, link, true);
      case Choice::Quit:
        Say("the window needs the Microsoft Edge WebView2 runtime, which is not installed, and "
            "neither installing it nor the browser mode was chosen");
        return 1;
    }
  }
  auto profile = userData();
  if (!profile) {
    Say(profile.error().What());
    return 1;
  }
  const char* devtools = std::getenv("ORVANTA_DEVTOOLS");
  auto shown = shell::RunWindow(
      window, assets, bindings, link,
      {.UserData = *profile,
       .DevTools = kDebugBuild && devtools != nullptr && std::string_view(devtools) == "1"});
  if (!shown) {
    Say(shown.error().What());
    return 1;
  }
  return 0;
}

int ServeBrowser(shell::Assets assets, const shell::Bindings& bindings,
                 const std::shared_ptr<shell::Link>& link) {
  return serveBrowser(assets, bindings, link, false);
}

}  // namespace orvanta::entry
