#pragma once

// libcurl, loaded the first time a request needs it rather than with the program: libcurl
// and the libraries it brings (TLS, LDAP, SSH, HTTP/2 and more) cost every start several
// milliseconds, while the S3 store and the update check run well after the first screen.
// The HTTP client (orvan/cloud/http.hpp) is its one user; only libcurl's header is used to
// build.

#include <curl/curl.h>

namespace orvan::cloud {

// The functions of the loaded library. They are called through pointers, so the header's
// checks of each option's type do not apply: give each value in the type the option takes
// (long, a C string, a function pointer, a void*, a curl_off_t).
struct CurlLibrary {
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// The library, loaded and globally set up once (thread-safe) and never unloaded; null when
// it cannot be loaded or lacks one of the functions. Later calls give the same answer.
const CurlLibrary* curl_library();

}  // namespace orvan::cloud
