/*
 * Shows the launcher's page in a WebView2 window, on the thread that calls RunWindow. That
 * function loads the loader DLL, creates a mailbox window and the visible one, starts the core and
 * pumps messages, while createView builds environment, controller and view through callbacks.
 * Other threads reach the window's thread through post, which sends closures to the mailbox. Page
 * requests are answered from the embedded assets, page messages go to the core. A failure is kept
 * in the Run, closes the window and becomes the result after Finish and dropPosted.
 */
#include "shell/webview2_shell.hpp"

#include <windows.h>

#include <WebView2.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "shell/core.hpp"

namespace orvanta::shell {
namespace {

using Microsoft::WRL::ComPtr;

// The launcher's own origin. ".invalid" never resolves (RFC 6761), so no
// site can ever own it; https makes the page a secure context.
constexpr std::wstring_view kOrigin = L"https://orvanta.invalid";
// The closing slash matters to ownUri: without it, a longer host name that begins with the same
// text would match as well.
constexpr std::wstring_view kRoot = L"https://orvanta.invalid/";
constexpr wchar_t kWindowClass[] = L"OrvantaLauncherWindow";
constexpr wchar_t kMailboxClass[] = L"OrvantaLauncherMailbox";
// A posted closure: lParam owns a std::function<void()>.
constexpr UINT kRunClosure = WM_APP + 1;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// Without the thick frame the border cannot be dragged, and without the maximize box the size
// cannot be changed from the title bar either.
constexpr DWORD kFixedStyle = WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
// The dark title bar (DWMWA_USE_IMMERSIVE_DARK_MODE, Windows 10 20H1 on).
constexpr DWORD kDarkTitleBar = 20;

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// The first call measures, the second fills. The length is passed, so no terminating zero is
// counted, and an empty text returns early because the conversion fails for a length of 0.
std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

// The counterpart of wide, with the same two calls. An unpaired surrogate becomes U+FFFD and does
// not fail the conversion.
std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// A text the web view allocated, freed on every way out.
struct CoText {
  // Getters fill it through &p, so each object serves one call: a second would overwrite the
  // pointer and leak the first text.
  LPWSTR p = nullptr;
  ~CoText() { CoTaskMemFree(p); }
  std::wstring_view view() const { return p != nullptr ? std::wstring_view(p) : L""; }
};

// The cast makes the code print in its usual form, such as 0x80070002, and not as a negative
// number.
std::string hresult(HRESULT hr) { return fmt::format("0x{:08x}", static_cast<uint32_t>(hr)); }

// The loader's two entry points, from WebView2Loader.dll beside the program.
struct Loader {
  HMODULE dll = nullptr;
  CreateEnvironmentFn create = nullptr;
  VersionFn version = nullptr;
};

// On success the caller owns the DLL handle and has to free it after the last use of the two
// functions, which point into it.
Result<Loader> loadLoader() {
  std::wstring exe(MAX_PATH, L'\0');
  DWORD n = 0;
  // A result equal to the buffer's size means that the path was cut short, so the buffer doubles
  // and the call is repeated: 260, 520, 1040 characters and so on.
  while ((n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()))) ==
         exe.size()) {
    exe.resize(exe.size() * 2);
  }
  exe.resize(n);
  // The part up to and including the last separator is kept, so the DLL is named by its full path
  // and not searched for in other folders.
  std::wstring path = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"WebView2Loader.dll";
  Loader l;
  l.dll = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (l.dll == nullptr) {
    return Fail(fmt::format("WebView2Loader.dll cannot be loaded from the launcher's folder ({})",
                            narrow(path)));
  }
  l.create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(l.dll, "CreateCoreWebView2EnvironmentWithOptions")));
  l.version = reinterpret_cast<VersionFn>(reinterpret_cast<void*>(
      GetProcAddress(l.dll, "GetAvailableCoreWebView2BrowserVersionString")));
  if (l.create == nullptr || l.version == nullptr) {
    FreeLibrary(l.dll);
    return Fail("WebView2Loader.dll lacks the functions the launcher needs");
  }
  return l;
}

Result<std::string> runtimeVersion(const Loader& l) {
  CoText v;
  // The null folder asks for the runtime installed on the machine.
  HRESULT hr = l.version(nullptr, &v.p);
  if (FAILED(hr) || v.p == nullptr) {
    // Errc::NotFound lets a caller tell a missing runtime from other failures. A successful call
    // that gave no text is reported the same way, with the code for a file not found.
    return Fail(
        Error(fmt::format("the Microsoft Edge WebView2 runtime is not installed ({})",
                          hresult(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))),
              Errc::NotFound));
  }
  return narrow(v.view());
}

// A COM handler of one WebView2 callback interface around a function.
template <class I, class M>
struct Handler;
// Matching on the type of I::Invoke yields the callback's parameter types, so one template fits
// each callback interface used here. Objects live on the heap and delete themselves with the last
// Release.
template <class I, class... A>
struct Handler<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : I {
  // Held by reference, so the id has to outlive the handler; the callers pass the SDK's global
  // constants.
  const IID& iid;
  std::function<HRESULT(A...)> fn;
  // Starts at 1 for the creator, whose reference withHandler drops.
  std::atomic<ULONG> refs{1};

  Handler(const IID& id, std::function<HRESULT(A...)> f) : iid(id), fn(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, iid) || IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<I*>(this);
      // COM hands out an interface with a reference that the receiver releases.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first, because the member is gone after delete.
    ULONG n = --refs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn(args...); }
};

// A new handler holding one reference, which `use` passes on and then drops.
template <class I, class F, class Use>
HRESULT withHandler(const IID& iid, F f, Use use) {
  using H = Handler<I, decltype(&I::Invoke)>;
  auto* h = new H(iid, std::move(f));
  HRESULT hr = use(static_cast<I*>(h));
  // If the web view took the handler, its own reference keeps it alive; if the call failed without
  // taking it, this Release deletes it.
  h->Release();
  return hr;
}

// The state of one run, on the stack of RunWindow. The window's thread uses it freely; other
// threads come in through post, which reads over under mu and the mailbox handle, set before the
// core starts. The callbacks hold a plain pointer to it, so they must not run after RunWindow
// returns.
struct Run {
  Core& core;
  Assets assets;
  const Window& options;
  const WebView2Options& web;
  Loader loader;
  std::wstring headers;  // of every page file but its type

  HWND window = nullptr;
  HWND mailbox = nullptr;
  ComPtr<ICoreWebView2Environment> env;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  bool loaded = false;  // the page has loaded once
  std::optional<std::string> failure;

  std::mutex mu;      // guards over
  bool over = false;  // the message loop has ended
};

// The heap copy belongs to the message: mailboxProc or dropPosted deletes it, or this function
// when posting fails. Since over is tested and the message posted under one lock, no closure can
// enter the queue after dropPosted has begun to empty it.
void post(Run& run, std::function<void()> f) {
  std::lock_guard lock(run.mu);
  if (run.over) return;
  auto* owned = new std::function<void()>(std::move(f));
  if (!PostMessageW(run.mailbox, kRunClosure, 0, reinterpret_cast<LPARAM>(owned))) delete owned;
}

// Destroys the closures that will not run now that the loop has ended.
void dropPosted(Run& run) {
  {
    // The lock is released before the queue is drained: by then a concurrent post has either
    // queued its closure or will see over.
    std::lock_guard lock(run.mu);
    run.over = true;
  }
  MSG m;
  while (PeekMessageW(&m, run.mailbox, kRunClosure, kRunClosure, PM_REMOVE)) {
    delete reinterpret_cast<std::function<void()>*>(m.lParam);
  }
}

void eval(Run& run, const std::string& script) {
  // There is no view until the controller is ready and none after WM_DESTROY; a script that comes
  // then is dropped.
  if (run.view) run.view->ExecuteScript(wide(script).c_str(), nullptr);
}

void closeWindow(Run& run) {
  // Goes through the queue, so the window is destroyed from the message loop and not inside the
  // caller's own call.
  if (run.window != nullptr) PostMessageW(run.window, WM_CLOSE, 0, 0);
}

// Ends the run with an error once the callback being handled has returned.
void fail(Run& run, std::string why) {
  // The first failure is kept, because later ones are often just its consequences.
  if (!run.failure) run.failure = std::move(why);
  post(run, [&run] { closeWindow(run); });
}

// The closures go to a window and not to the thread, so they are also dispatched by the modal
// loops Windows runs, such as while the user drags the frame; thread messages would be lost there.
LRESULT CALLBACK mailboxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunClosure) {
    // Takes ownership before the call, so the closure is freed even if it throws.
    std::unique_ptr<std::function<void()>> f(reinterpret_cast<std::function<void()>*>(lp));
    (*f)();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Logical pixels at the window's DPI.
int scaled(HWND hwnd, int px) { return MulDiv(px, static_cast<int>(GetDpiForWindow(hwnd)), 96); }

// The outer size of a window whose client area is w x h logical pixels.
SIZE outerSize(HWND hwnd, int w, int h) {
  // At 144 DPI, 800 logical pixels become 800 * 144 / 96 = 1200.
  RECT r{0, 0, scaled(hwnd, w), scaled(hwnd, h)};
  // Reads the style the window really has, so resizable and fixed frames are both measured right.
  // The rectangle grows outwards to a negative left and top, hence the subtractions below.
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE, 0,
                           GetDpiForWindow(hwnd));
  return {r.right - r.left, r.bottom - r.top};
}

void fitView(Run& run) {
  // WM_SIZE arrives before the controller exists; setUpView calls this again once it does.
  if (!run.controller) return;
  RECT r;
  GetClientRect(run.window, &r);
  run.controller->put_Bounds(r);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    // lpCreateParams is the Run that newWindow passed to CreateWindowExW. Storing it in the window
    // lets later messages find it.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* run = reinterpret_cast<Run*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Windows sends WM_GETMINMAXINFO before WM_NCCREATE, when no Run is stored yet.
  if (run == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_GETMINMAXINFO: {
      // The options give the smallest client area, while Windows wants the size with the frame.
      SIZE min = outerSize(hwnd, run->options.MinWidth, run->options.MinHeight);
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize = {min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // Windows suggests a rectangle for the new DPI; taking it keeps the window's apparent size,
      // and the WM_SIZE that follows refits the view.
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      fitView(*run);
      return 0;
    case WM_MOVE:
      // The web view cannot see its parent move and would place its popups at the old position.
      if (run->controller) run->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // The controller is closed while its parent window still exists, then the references go. The
      // null window tells closeWindow and the creation callbacks that the window has gone, and the
      // quit message ends the loop.
      if (run->controller) run->controller->Close();
      run->view.Reset();
      run->controller.Reset();
      run->window = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// The second test accepts the bare origin, with no slash behind the host.
bool ownUri(std::wstring_view uri) { return uri.starts_with(kRoot) || uri == kOrigin; }

// Answers one request of the page from the embedded files; anything of
// another origin is refused, so nothing remote ever loads.
HRESULT serveAsset(Run& run, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoText uri;
  if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri.p))) return S_OK;
  std::wstring_view u = uri.view();
  std::string path;
  if (u.starts_with(kRoot)) {
    std::wstring_view rest = u.substr(kRoot.size());
    // Query and fragment are no part of an asset's name: "img/logo.svg?v=1" is looked up as
    // "img/logo.svg".
    rest = rest.substr(0, rest.find_first_of(L"?#"));
    path = narrow(rest);
  }
  if (path.empty()) path = "index.html";
  // A foreign address also has the path "index.html" by now, so the origin is tested again before
  // the lookup.
  const Asset* asset = ownUri(u) ? FindAsset(run.assets, path) : nullptr;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (asset == nullptr) {
    int status = ownUri(u) ? 404 : 403;
    run.env->CreateWebResourceResponse(nullptr, status, status == 404 ? L"Not Found" : L"Forbidden",
                                       L"Cache-Control: no-store", &response);
  } else {
    // A stream over a copy of the file, in memory only.
    IStream* body = SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->Data.data()),
                                      static_cast<UINT>(asset->Data.size()));
    if (body == nullptr) return E_OUTOFMEMORY;
    // The type goes first and brings its own line break, because run.headers has none at its end.
    std::wstring headers = L"Content-Type: " + wide(TypeOf(path)) + L"\r\n" + run.headers;
    run.env->CreateWebResourceResponse(body, 200, L"OK", headers.c_str(), &response);
    // The response keeps its own reference to the stream, so the one from its creation is given
    // back.
    body->Release();
  }
  if (response) args->put_Response(response.Get());
  return S_OK;
}

HRESULT onMessage(Run& run, ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoText source, text;
  if (FAILED(args->get_Source(&source.p)) || !ownUri(source.view())) return S_OK;
  // Fails for a message that is not a string, which is then ignored; the bridge posts strings.
  if (FAILED(args->TryGetWebMessageAsString(&text.p))) return S_OK;
  std::string message = narrow(text.view());
  // The ready mark is no call, so it is singled out before the text goes to Receive as one.
  if (message == kBridgeReady) {
    PageReady(run.core);
  } else {
    Receive(run.core, message);
  }
  return S_OK;
}

void configure(ICoreWebView2* view, bool devTools) {
  ComPtr<ICoreWebView2Settings> s;
  if (FAILED(view->get_Settings(&s))) return;
  s->put_AreDevToolsEnabled(devTools);
  s->put_AreDefaultContextMenusEnabled(devTools);
  s->put_AreDefaultScriptDialogsEnabled(TRUE);
  s->put_IsStatusBarEnabled(FALSE);
  s->put_IsZoomControlEnabled(FALSE);
  s->put_AreHostObjectsAllowed(FALSE);
  // The bridge sends its calls and its ready mark as web messages, so no call would arrive with
  // this off.
  s->put_IsWebMessageEnabled(TRUE);
}

// Wires the web view to the run and opens the page.
HRESULT setUpView(Run& run) {
  ICoreWebView2* view = run.view.Get();
  configure(view, run.web.DevTools);
  ComPtr<ICoreWebView2Controller2> c2;
  // Older runtimes lack this interface; the view then keeps its default background and the run
  // goes on.
  if (SUCCEEDED(run.controller->QueryInterface(IID_ICoreWebView2Controller2,
                                               reinterpret_cast<void**>(c2.GetAddressOf())))) {
    const Colour& bg = run.options.Background;
    // The SDK's colour starts with alpha, while Colour keeps it last.
    c2->put_DefaultBackgroundColor({bg.A, bg.R, bg.G, bg.B});
  }
  // Registered before Navigate, so that window.launcher exists when the page's own scripts start.
  std::wstring bridge = wide(BridgeScript(run.core.bindings, Transport::WebView2));
  HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), nullptr);
  // WebResourceRequested is raised for addresses that match a filter. Without this one, page files
  // would be sought on the network, at a host that does not resolve.
  if (SUCCEEDED(hr))
    hr = view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hr;

  // One token takes all the registrations in turn, since none is removed singly; they go with the
  // view.
  EventRegistrationToken token;
  Run* r = &run;
  withHandler<ICoreWebView2WebResourceRequestedEventHandler>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [r](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
        return serveAsset(*r, a);
      },
      [&](auto* h) { return view->add_WebResourceRequested(h, &token); });
  withHandler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [r](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
        CoText uri;
        // Navigation away from the embedded page is cancelled, also when its address cannot be
        // read.
        if (FAILED(a->get_Uri(&uri.p)) || !ownUri(uri.view())) return a->put_Cancel(TRUE);
        // A reload replaces the document and its bridge, so the core is told; PageReady follows
        // when the new bridge posts its ready mark.
        PageGone(r->core);
        return S_OK;
      },
      [&](auto* h) { return view->add_NavigationStarting(h, &token); });
  withHandler<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
        // Marked as handled with no window supplied, the request opens nothing.
        return a->put_Handled(TRUE);
      },
      [&](auto* h) { return view->add_NewWindowRequested(h, &token); });
  withHandler<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [r](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) { return onMessage(*r, a); },
      [&](auto* h) { return view->add_WebMessageReceived(h, &token); });
  withHandler<ICoreWebView2NavigationCompletedEventHandler>(
      IID_ICoreWebView2NavigationCompletedEventHandler,
      [r](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) {
        BOOL ok = FALSE;
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        a->get_IsSuccess(&ok);
        a->get_WebErrorStatus(&status);
        // A failure counts until the first success, because the window would have nothing to show.
        // A later failed navigation does not end the run.
        if (ok) {
          r->loaded = true;
          Note(r->core.trace.get(), "loaded");
        } else if (!r->loaded) {
          fail(*r, fmt::format("the page {} did not load (web error status {})", narrow(kRoot),
                               static_cast<int>(status)));
        }
        return S_OK;
      },
      [&](auto* h) { return view->add_NavigationCompleted(h, &token); });
  withHandler<ICoreWebView2ProcessFailedEventHandler>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [r](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        a->get_ProcessFailedKind(&kind);
        // The page is lost with its renderer or with the browser process. Other kinds, such as the
        // GPU process, are restarted by the web view itself.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
            kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
          fail(*r, "the web view's page process failed");
        }
        return S_OK;
      },
      [&](auto* h) { return view->add_ProcessFailed(h, &token); });

  // The sizes sent while the window was being shown came before the controller, so the view has no
  // bounds yet.
  fitView(run);
  run.controller->put_IsVisible(TRUE);
  return view->Navigate((std::wstring(kRoot) + L"index.html").c_str());
}

// Creates the environment, then the controller, then sets the view up; each
// step's failure ends the run.
void createView(Run& run) {
  Run* r = &run;
  // An empty path is passed on as null below, which selects WebView2's default data folder.
  std::wstring userData = run.web.UserData.wstring();
  HRESULT hr = withHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [r](HRESULT result, ICoreWebView2Environment* env) -> HRESULT {
        if (FAILED(result) || env == nullptr || r->window == nullptr) {
          fail(*r, "the WebView2 environment cannot start (" + hresult(result) + ")");
          return S_OK;
        }
        // Kept beyond this callback, because serveAsset needs it to create its responses.
        r->env = env;
        HRESULT hr = withHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [r](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
              // The user can close the window while the controller is being made; that is a normal
              // end and sets no failure.
              if (r->window == nullptr) return S_OK;
              if (FAILED(result) || controller == nullptr) {
                fail(*r, "the web view cannot be created (" + hresult(result) + ")");
                return S_OK;
              }
              r->controller = controller;
              HRESULT hr = controller->get_CoreWebView2(&r->view);
              if (SUCCEEDED(hr)) hr = setUpView(*r);
              if (FAILED(hr)) fail(*r, "the web view could not be set up (" + hresult(hr) + ")");
              return S_OK;
            },
            [&](auto* h) { return env->CreateCoreWebView2Controller(r->window, h); });
        // Creation can fail in two ways: the call is refused at once, as here, or it is accepted
        // and the callback gets a failed result. Both end in fail, so the callbacks themselves
        // return S_OK.
        if (FAILED(hr)) fail(*r, "the web view cannot be created (" + hresult(hr) + ")");
        return S_OK;
      },
      [&](auto* h) {
        return run.loader.create(nullptr, userData.empty() ? nullptr : userData.c_str(), nullptr,
                                 h);
      });
  if (FAILED(hr)) fail(run, "the WebView2 environment cannot start (" + hresult(hr) + ")");
}

Status registerClasses(HINSTANCE instance, const Colour& bg) {
  WNDCLASSEXW mailbox{.cbSize = sizeof(WNDCLASSEXW)};
  mailbox.lpfnWndProc = mailboxProc;
  mailbox.hInstance = instance;
  mailbox.lpszClassName = kMailboxClass;
  WNDCLASSEXW window{.cbSize = sizeof(WNDCLASSEXW)};
  window.lpfnWndProc = windowProc;
  window.hInstance = instance;
  window.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The window's own colour shows until, and under, the page.
  window.hbrBackground = CreateSolidBrush(RGB(bg.R, bg.G, bg.B));
  window.lpszClassName = kWindowClass;
  for (const WNDCLASSEXW* c : {&mailbox, &window}) {
    // A class that exists already is accepted, so a second run in the same process can start.
    if (RegisterClassExW(c) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return Fail(fmt::format("the window class cannot be registered (error {})", GetLastError()));
    }
  }
  return {};
}

// The top-level window, hidden, sized for its DPI.
HWND newWindow(Run& run, HINSTANCE instance) {
  const Window& o = run.options;
  // The Run goes along as the creation parameter, which windowProc picks up in WM_NCCREATE.
  HWND hwnd = CreateWindowExW(0, kWindowClass, wide(o.Title).c_str(),
                              o.Resizable ? kStyle : kFixedStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, &run);
  if (hwnd == nullptr) return nullptr;
  if (o.Dark) {
    BOOL dark = TRUE;
    // The result is ignored: where Windows does not know the attribute, the title bar just stays
    // light.
    DwmSetWindowAttribute(hwnd, kDarkTitleBar, &dark, sizeof dark);
  }
  // The DPI is known once the window stands on a monitor, so it is created at a default size and
  // resized while still hidden.
  SIZE size = outerSize(hwnd, o.Width, o.Height);
  SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return hwnd;
}

// Closes COM when the run that opened it ends.
struct ComScope {
  // WebView2 needs a single-threaded apartment with a message loop on its thread.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~ComScope() {
    // S_FALSE, for COM already open on this thread, is a success too and needs its own
    // CoUninitialize; a failed start must not have one.
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

}  // namespace

Result<std::string> WebView2Version() {
  auto loader = loadLoader();
  if (!loader) return Fail(loader.error());
  auto v = runtimeVersion(*loader);
  // The version has been copied into a std::string by now, so nothing points into the DLL.
  FreeLibrary(loader->dll);
  return v;
}

Status RunWindow(const Window& window, Assets assets, const Bindings& bindings,
                 const std::shared_ptr<Link>& link, const WebView2Options& options) {
  if (FindAsset(assets, "index.html") == nullptr) {
    return Fail("the page's files are missing: no index.html among the embedded assets");
  }
  auto loader = loadLoader();
  if (!loader) return Fail(loader.error());
  // Declared before com and run, so it is destroyed after them: the interfaces are released first,
  // then COM is closed, and the DLL is unloaded last.
  struct Unload {
    HMODULE dll;
    ~Unload() { FreeLibrary(dll); }
  } unload{loader->dll};
  if (auto v = runtimeVersion(*loader); !v) return Fail(v.error());

  ComScope com;
  if (FAILED(com.hr))
    return Fail("COM cannot start on the window's thread (" + hresult(com.hr) + ")");
  // Has to precede the first window. With it, GetDpiForWindow tells the monitor's real DPI and
  // WM_DPICHANGED arrives on a move between monitors.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (auto st = registerClasses(instance, window.Background); !st) return st;

  Core core{.bindings = bindings, .link = *link};
  Run run{.core = core, .assets = assets, .options = window, .web = options, .loader = *loader};
  // connect-src can be 'none', because the bridge reaches the shell through web messages and not
  // by fetch or an event stream.
  run.headers = wide("Content-Security-Policy: " + ContentPolicy("'none'") +
                     "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store");
  core.backend = {.Post = [&run](std::function<void()> f) { post(run, std::move(f)); },
                  .Eval = [&run](const std::string& script) { eval(run, script); }};

  // A message-only window, made before Start because threads of the core may post as soon as they
  // run.
  run.mailbox = CreateWindowExW(0, kMailboxClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                instance, nullptr);
  if (run.mailbox == nullptr) return Fail("the window's message queue cannot be set up");
  run.window = newWindow(run, instance);
  if (run.window == nullptr) {
    DestroyWindow(run.mailbox);
    return Fail(fmt::format("the window cannot be created (error {})", GetLastError()));
  }

  // The callback can be called on another thread, so it just posts; the closing then happens on
  // the window's thread.
  if (Start(core, [&run] { post(run, [&run] { closeWindow(run); }); })) {
    ShowWindow(run.window, SW_SHOWNORMAL);
    UpdateWindow(run.window);
    // The window is shown already, in its background colour, while the web view starts.
    createView(run);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  } else {
    DestroyWindow(run.window);
    // The quit message the window left would close the next message box.
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  }

  // Finish goes first, because operations that are still running can post until it returns.
  // dropPosted then frees what they left, and it needs the mailbox window to look through its
  // messages.
  Finish(core);
  dropPosted(run);
  DestroyWindow(run.mailbox);
  run.env.Reset();
  // The window closes in the same way after an error, so the stored text is what turns that end
  // into a failed result.
  if (run.failure) return Fail(*run.failure);
  return {};
}

}  // namespace orvanta::shell
