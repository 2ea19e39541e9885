// The C libraries pelkin loads when a command first needs them (libcurl,
// libcrypto, libzip), and simdjson where the build loads it that way too
// (see CMakeLists.txt). Loading them costs more than everything else a short
// command does, so help, version and usage texts never pay for it.
#pragma once

#include <curl/curl.h>
#include <zip.h>

#include <string>
#include <vector>

typedef struct x509_st X509;

namespace pelkin {

struct CurlLib {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  // The URL parser, by which two addresses are compared as libcurl resolves
  // them.
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*url_cleanup)(CURLU*);
  void (*free)(void*);
};

struct CryptoLib {
  X509* (*d2i_X509)(X509** out, const unsigned char** in, long len);
  int (*i2d_X509)(const X509* cert, unsigned char** out);
  void (*X509_free)(X509* cert);
};

// The loaded library (curl already globally initialised), or nullptr with
// the loader's reason in `err`. The first call loads it from the files
// platform::curlLibraryFiles() / cryptoLibraryFiles() name; later calls
// return the same result.
const CurlLib* curlLib(std::string& err);
const CryptoLib* cryptoLib(std::string& err);

// Whether the JSON parser's library is ready to use. Where the build links
// simdjson, always; where it loads it on first use, the first call loads it
// from platform::simdjsonLibraryFiles() (json_library.cpp), and a failure
// says why in `err`, then and on every later call.
bool simdjsonReady(std::string& err);

// The addresses of `names` (in that order) from the first of `files` that
// the system's loader opens and that has all of them, under the same rules
// and with the same errors as loadCurl(); `what` names the library in them.
bool loadSymbols(const char* what, const std::vector<std::string>& files, const std::vector<const char*>& names,
                 std::vector<void*>& addresses, std::string& err);

// Fills `lib` from the first of `files` that the system's loader opens and
// that has every function we use; a file forbiddenLibrary() refuses is not
// opened. When none does, false with `err` naming each file tried and why it
// failed, in order: "cannot load libcurl: /x/libcurl.so.4: cannot open shared
// object file: No such file or directory; libcurl.so: ...".
bool loadCurl(const std::vector<std::string>& files, CurlLib& lib, std::string& err);
bool loadCrypto(const std::vector<std::string>& files, CryptoLib& lib, std::string& err);

// libzip, for reading submission bundles in place. Only what reading one
// entry of an archive needs.
struct ZipLib {
  zip_t* (*open)(const char* path, int flags, int* errorp);
  zip_int64_t (*get_num_entries)(zip_t*, zip_flags_t);
  const char* (*get_name)(zip_t*, zip_uint64_t index, zip_flags_t);
  zip_file_t* (*fopen_index)(zip_t*, zip_uint64_t index, zip_flags_t);
  zip_int64_t (*fread)(zip_file_t*, void* buf, zip_uint64_t n);
  int (*fclose)(zip_file_t*);
  void (*discard)(zip_t*);
  zip_error_t* (*get_error)(zip_t*);
  zip_error_t* (*file_get_error)(zip_file_t*);
  void (*error_init_with_code)(zip_error_t*, int);
  const char* (*error_strerror)(zip_error_t*);
  void (*error_fini)(zip_error_t*);
};
const ZipLib* zipLib(std::string& err);

}  // namespace pelkin
