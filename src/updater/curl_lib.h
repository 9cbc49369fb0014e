#pragma once
// libcurl, loaded when the updater first fetches: the app's start-up does not pay for loading it and the
// libraries it pulls in (TLS, LDAP, SSH).

#include <curl/curl.h>

#include <string>

#include "result.h"

namespace updater {

struct CurlLib {
  CURLcode (*global_init)(long);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*url_cleanup)(CURLU*);
  void (*free)(void*);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
};

/// The loaded library, initialised once; the error names what could not be loaded.
Result<const CurlLib*> curl_lib();

}  // namespace updater
