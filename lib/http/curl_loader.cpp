// libcurl is opened the first time a request is made, not when the program
// starts: most runs (help, settings, completion, the shell prompt's calls)
// make no request, and loading libcurl with everything it depends on (its
// TLS, Kerberos, LDAP, SSH and compression libraries) cost more than the
// rest of such a run. The program is not linked with libcurl; these
// definitions of the entry points it uses stand in for the library's, and
// each forwards to the library's own, resolved once. When libcurl cannot be
// loaded they fail the way libcurl fails without memory (no handle, an error
// code) and CurlLoadError() says why.
#include <cstdarg>

#include "lib/dynload/dynload.h"
#include "lib/http/curl.h"

#ifndef ZEVO_LIBCURL_SONAME
#define ZEVO_LIBCURL_SONAME "libcurl.so.4"
#endif

namespace zevo::http {

dynload::LazyLibrary& CurlLibrary() {
  static dynload::LazyLibrary library(ZEVO_LIBCURL_SONAME);
  return library;
}

void* CurlSymbol(const char* symbol) { return CurlLibrary().Symbol(symbol); }

std::string CurlLoadError() { return CurlLibrary().LoadError(); }

}  // namespace zevo::http

namespace {

// The library's own definition of `name`, looked up on the first call.
#define ZEVO_CURL_REAL(name) \
  static const auto real = zevo::http::CurlLibrary().Resolve<decltype(&name)>(#name)

constexpr const char* kNotLoaded = "libcurl could not be loaded";

}  // namespace

// The parentheses keep curl.h's argument-count macros off the definitions.
extern "C" {

CURLcode(curl_global_init)(long flags) {
  ZEVO_CURL_REAL(curl_global_init);
  return real != nullptr ? real(flags) : CURLE_FAILED_INIT;
}

CURL*(curl_easy_init)(void) {
  ZEVO_CURL_REAL(curl_easy_init);
  return real != nullptr ? real() : nullptr;
}

void(curl_easy_cleanup)(CURL* curl) {
  ZEVO_CURL_REAL(curl_easy_cleanup);
  if (real != nullptr) real(curl);
}

// The value's type follows from the option's number, as in libcurl itself.
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  ZEVO_CURL_REAL(curl_easy_setopt);
  if (real == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_OFF_T) {  // data and function pointers
    code = real(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = real(curl, option, va_arg(args, curl_off_t));
  } else {
    code = real(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every piece of information is written through a pointer.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  ZEVO_CURL_REAL(curl_easy_getinfo);
  if (real == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode code = real(curl, info, va_arg(args, void*));
  va_end(args);
  return code;
}

CURLcode(curl_easy_perform)(CURL* curl) {
  ZEVO_CURL_REAL(curl_easy_perform);
  return real != nullptr ? real(curl) : CURLE_FAILED_INIT;
}

const char*(curl_easy_strerror)(CURLcode code) {
  ZEVO_CURL_REAL(curl_easy_strerror);
  return real != nullptr ? real(code) : kNotLoaded;
}

void(curl_free)(void* p) {
  ZEVO_CURL_REAL(curl_free);
  if (real != nullptr) real(p);
}

curl_slist*(curl_slist_append)(curl_slist* list, const char* text) {
  ZEVO_CURL_REAL(curl_slist_append);
  return real != nullptr ? real(list, text) : nullptr;
}

void(curl_slist_free_all)(curl_slist* list) {
  ZEVO_CURL_REAL(curl_slist_free_all);
  if (real != nullptr) real(list);
}

CURLM*(curl_multi_init)(void) {
  ZEVO_CURL_REAL(curl_multi_init);
  return real != nullptr ? real() : nullptr;
}

CURLMcode(curl_multi_add_handle)(CURLM* multi, CURL* curl) {
  ZEVO_CURL_REAL(curl_multi_add_handle);
  return real != nullptr ? real(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_remove_handle)(CURLM* multi, CURL* curl) {
  ZEVO_CURL_REAL(curl_multi_remove_handle);
  return real != nullptr ? real(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_perform)(CURLM* multi, int* running) {
  ZEVO_CURL_REAL(curl_multi_perform);
  return real != nullptr ? real(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_poll)(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeout_ms,
                           int* ready) {
  ZEVO_CURL_REAL(curl_multi_poll);
  return real != nullptr ? real(multi, extra, count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_wakeup)(CURLM* multi) {
  ZEVO_CURL_REAL(curl_multi_wakeup);
  return real != nullptr ? real(multi) : CURLM_BAD_HANDLE;
}

CURLMsg*(curl_multi_info_read)(CURLM* multi, int* left) {
  ZEVO_CURL_REAL(curl_multi_info_read);
  if (real == nullptr) {
    *left = 0;
    return nullptr;
  }
  return real(multi, left);
}

CURLMcode(curl_multi_cleanup)(CURLM* multi) {
  ZEVO_CURL_REAL(curl_multi_cleanup);
  return real != nullptr ? real(multi) : CURLM_BAD_HANDLE;
}

CURLSH*(curl_share_init)(void) {
  ZEVO_CURL_REAL(curl_share_init);
  return real != nullptr ? real() : nullptr;
}

// Sharing takes a data kind (an int), the rest a pointer.
CURLSHcode(curl_share_setopt)(CURLSH* share, CURLSHoption option, ...) {
  ZEVO_CURL_REAL(curl_share_setopt);
  if (real == nullptr) return CURLSHE_INVALID;
  va_list args;
  va_start(args, option);
  CURLSHcode code;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
    code = real(share, option, va_arg(args, int));
  } else {
    code = real(share, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

CURLSHcode(curl_share_cleanup)(CURLSH* share) {
  ZEVO_CURL_REAL(curl_share_cleanup);
  return real != nullptr ? real(share) : CURLSHE_INVALID;
}

CURLU*(curl_url)(void) {
  ZEVO_CURL_REAL(curl_url);
  return real != nullptr ? real() : nullptr;
}

void(curl_url_cleanup)(CURLU* url) {
  ZEVO_CURL_REAL(curl_url_cleanup);
  if (real != nullptr) real(url);
}

CURLUcode(curl_url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  ZEVO_CURL_REAL(curl_url_set);
  return real != nullptr ? real(url, part, content, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode(curl_url_get)(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  ZEVO_CURL_REAL(curl_url_get);
  return real != nullptr ? real(url, part, content, flags) : CURLUE_BAD_HANDLE;
}

const char*(curl_url_strerror)(CURLUcode code) {
  ZEVO_CURL_REAL(curl_url_strerror);
  return real != nullptr ? real(code) : kNotLoaded;
}

}  // extern "C"
