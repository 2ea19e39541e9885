#include "core/libs.h"

#include "core/platform.h"

#include <dlfcn.h>

namespace pelkin {

namespace {

void* openFirst(const char* const* names, std::string& err) {
  std::string reasons;
  for (const char* const* n = names; *n != nullptr; ++n) {
    if (void* h = dlopen(*n, RTLD_NOW | RTLD_LOCAL)) return h;
    const char* why = dlerror();
    if (!reasons.empty()) reasons += "; ";
    reasons += why != nullptr ? why : *n;
  }
  err = "cannot load " + std::string(names[0]) + ": " + reasons;
  return nullptr;
}

template <class Fn>
bool bind(void* lib, const char* name, Fn& fn, std::string& err) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (fn == nullptr) err = std::string("missing symbol ") + name;
  return fn != nullptr;
}

struct Loaded {
  bool ok = false;
  std::string err;
};

}  // namespace

const CurlLib* curlLib(std::string& err) {
  static CurlLib lib;
  static const Loaded state = [] {
    Loaded s;
    void* h = openFirst(platform::curlLibraryNames(), s.err);
    if (h == nullptr) return s;
    s.ok = bind(h, "curl_global_init", lib.global_init, s.err) && bind(h, "curl_easy_init", lib.easy_init, s.err) &&
           bind(h, "curl_easy_setopt", lib.easy_setopt, s.err) &&
           bind(h, "curl_easy_perform", lib.easy_perform, s.err) &&
           bind(h, "curl_easy_getinfo", lib.easy_getinfo, s.err) &&
           bind(h, "curl_easy_cleanup", lib.easy_cleanup, s.err) &&
           bind(h, "curl_easy_strerror", lib.easy_strerror, s.err) &&
           bind(h, "curl_slist_append", lib.slist_append, s.err) &&
           bind(h, "curl_slist_free_all", lib.slist_free_all, s.err);
    if (s.ok && lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      s.ok = false;
      s.err = "cannot initialise libcurl";
    }
    return s;
  }();
  if (!state.ok) {
    err = state.err;
    return nullptr;
  }
  return &lib;
}

const CryptoLib* cryptoLib(std::string& err) {
  static CryptoLib lib;
  static const Loaded state = [] {
    Loaded s;
    void* h = openFirst(platform::cryptoLibraryNames(), s.err);
    if (h == nullptr) return s;
    s.ok = bind(h, "d2i_X509", lib.d2i_X509, s.err) && bind(h, "i2d_X509", lib.i2d_X509, s.err) &&
           bind(h, "X509_free", lib.X509_free, s.err);
    return s;
  }();
  if (!state.ok) {
    err = state.err;
    return nullptr;
  }
  return &lib;
}

const ZipLib* zipLib(std::string& err) {
  static ZipLib lib;
  static const Loaded state = [] {
    Loaded s;
    void* h = openFirst(platform::zipLibraryNames(), s.err);
    if (h == nullptr) return s;
    s.ok = bind(h, "zip_open", lib.open, s.err) && bind(h, "zip_get_num_entries", lib.get_num_entries, s.err) &&
           bind(h, "zip_get_name", lib.get_name, s.err) && bind(h, "zip_fopen_index", lib.fopen_index, s.err) &&
           bind(h, "zip_fread", lib.fread, s.err) && bind(h, "zip_fclose", lib.fclose, s.err) &&
           bind(h, "zip_discard", lib.discard, s.err) && bind(h, "zip_get_error", lib.get_error, s.err) &&
           bind(h, "zip_file_get_error", lib.file_get_error, s.err) &&
           bind(h, "zip_error_init_with_code", lib.error_init_with_code, s.err) &&
           bind(h, "zip_error_strerror", lib.error_strerror, s.err) &&
           bind(h, "zip_error_fini", lib.error_fini, s.err);
    return s;
  }();
  if (!state.ok) {
    err = state.err;
    return nullptr;
  }
  return &lib;
}

}  // namespace pelkin
