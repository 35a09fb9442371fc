// libcurl, loaded when the launcher first needs it rather than at process
// start. libcurl brings some twenty libraries of its own (Kerberos, LDAP,
// SSH, RTMP with GnuTLS, ...); loading and relocating them took about 30 ms
// before the window could even be created. Each function the launcher uses
// is defined here with libcurl's own signature and forwards to the library,
// opened on the first call from any thread.
//
// Without the library every call fails as libcurl reports a failure of its
// own, and the error texts name the library and why it did not load.

// The header's type-checking macros would rename the definitions below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

namespace {

struct Api {
  bool loaded = false;
  std::string error;  // why the library did not load
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  const char* (*multi_strerror)(CURLMcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  void (*free)(void*);
};

template <class F>
bool symbol(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

Api load() {
  Api a{};
  // The library's soname: the version this build was linked against.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    a.error = std::string("libcurl did not load: ") + (why != nullptr ? why : "libcurl.so.4");
    return a;
  }
  a.loaded = symbol(lib, "curl_global_init", a.global_init) &&
             symbol(lib, "curl_easy_init", a.easy_init) &&
             symbol(lib, "curl_easy_cleanup", a.easy_cleanup) &&
             symbol(lib, "curl_easy_setopt", a.easy_setopt) &&
             symbol(lib, "curl_easy_getinfo", a.easy_getinfo) &&
             symbol(lib, "curl_easy_strerror", a.easy_strerror) &&
             symbol(lib, "curl_multi_init", a.multi_init) &&
             symbol(lib, "curl_multi_cleanup", a.multi_cleanup) &&
             symbol(lib, "curl_multi_add_handle", a.multi_add_handle) &&
             symbol(lib, "curl_multi_remove_handle", a.multi_remove_handle) &&
             symbol(lib, "curl_multi_perform", a.multi_perform) &&
             symbol(lib, "curl_multi_poll", a.multi_poll) &&
             symbol(lib, "curl_multi_wakeup", a.multi_wakeup) &&
             symbol(lib, "curl_multi_info_read", a.multi_info_read) &&
             symbol(lib, "curl_multi_strerror", a.multi_strerror) &&
             symbol(lib, "curl_slist_append", a.slist_append) &&
             symbol(lib, "curl_slist_free_all", a.slist_free_all) &&
             symbol(lib, "curl_url", a.url) && symbol(lib, "curl_url_cleanup", a.url_cleanup) &&
             symbol(lib, "curl_url_set", a.url_set) && symbol(lib, "curl_url_get", a.url_get) &&
             symbol(lib, "curl_free", a.free);
  // The library stays loaded for the rest of the run: handles of it may
  // live until the process ends.
  if (!a.loaded) a.error = "libcurl.so.4 lacks a function the launcher needs";
  return a;
}

const Api& api() {
  static const Api a = load();
  return a;
}

}  // namespace

extern "C" {

// The two variadic functions take an enum as their last named parameter, as
// libcurl declares them. Clang warns that va_start after a promotable type is
// undefined in C++; the calling conventions the launcher is built for place
// the variadic part by the count of named parameters, whatever their type,
// which is also how libcurl, written in C, reads it.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

CURLcode curl_global_init(long flags) {
  return api().loaded ? api().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return api().loaded ? api().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* h) {
  if (api().loaded) api().easy_cleanup(h);
}

// The argument's type follows from the option's number, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  if (!api().loaded) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode r = CURLE_OK;
  // The branches differ in the type va_arg reads, which the check overlooks.
  // NOLINTNEXTLINE(bugprone-branch-clone)
  if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    r = api().easy_setopt(h, option, va_arg(ap, curl_off_t));
  } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
    r = api().easy_setopt(h, option, va_arg(ap, void (*)()));
  } else if (option < CURLOPTTYPE_OBJECTPOINT) {
    r = api().easy_setopt(h, option, va_arg(ap, long));
  } else {
    // Object pointers, lists and blobs.
    r = api().easy_setopt(h, option, va_arg(ap, void*));
  }
  va_end(ap);
  return r;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  if (!api().loaded) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode r = api().easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return r;
}

const char* curl_easy_strerror(CURLcode code) {
  return api().loaded ? api().easy_strerror(code) : api().error.c_str();
}

CURLM* curl_multi_init() { return api().loaded ? api().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* m) {
  return api().loaded ? api().multi_cleanup(m) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  return api().loaded ? api().multi_add_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  return api().loaded ? api().multi_remove_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  return api().loaded ? api().multi_perform(m, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra[], unsigned int count, int timeoutMs,
                          int* ready) {
  return api().loaded ? api().multi_poll(m, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* m) {
  return api().loaded ? api().multi_wakeup(m) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  return api().loaded ? api().multi_info_read(m, left) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
  return api().loaded ? api().multi_strerror(code) : api().error.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return api().loaded ? api().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (api().loaded) api().slist_free_all(list);
}

CURLU* curl_url() { return api().loaded ? api().url() : nullptr; }

void curl_url_cleanup(CURLU* u) {
  if (api().loaded) api().url_cleanup(u);
}

CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* text, unsigned int flags) {
  return api().loaded ? api().url_set(u, part, text, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** out, unsigned int flags) {
  return api().loaded ? api().url_get(u, part, out, flags) : CURLUE_BAD_HANDLE;
}

void curl_free(void* p) {
  if (api().loaded) api().free(p);
}

}  // extern "C"
